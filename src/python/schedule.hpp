#pragma once
// The values the Schedule and ScheduleRow classes wrap, for binding code that works on them.
#include <optional>
#include <utility>

#include "schedule/columns.hpp"
#include "schedule/model.hpp"

namespace velora_py {

struct ScheduleValue {
    // A schedule read from CSV is held as its read (`columns`) until something needs its rows;
    // `schedule` then gets the rows and the mapping, and the columns go. The rows never change
    // afterwards, so both forms always describe the same schedule.
    velora_schedule::Schedule schedule;
    std::optional<velora_schedule::ScheduleColumns> columns;

    // The schedule, its rows built first when they are not yet.
    velora_schedule::Schedule& with_rows() {
        if (columns) {
            schedule = columns->to_schedule();
            columns.reset();
        }
        return schedule;
    }
};

struct ScheduleRowValue {
    velora_schedule::ScheduleRow row;
};

}  // namespace velora_py
