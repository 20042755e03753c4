#pragma once
// The Arrow table of a schedule read as columns (velora_schedule::ScheduleColumns), built from
// the cell texts without building a row: the same columns, types and values as the table of the
// schedule's rows (table_of in tables.hpp).
#include "arrow/table.hpp"
#include "schedule/columns.hpp"

namespace velora_arrow {

Table table_of(const velora_schedule::ScheduleColumns& columns);

}  // namespace velora_arrow
