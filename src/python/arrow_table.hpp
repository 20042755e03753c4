#pragma once
// The ArrowTable class: a table of records offered to Arrow consumers (pyarrow, polars, pandas
// through pyarrow, DuckDB) through the Arrow PyCapsule interface, and the `table` methods of the
// classes that hold records.
#include <string_view>

#include "arrow/table.hpp"
#include "core/records.hpp"
#include "gtfs/lazy.hpp"
#include "python/frame.hpp"

namespace velora_py {

// A new ArrowTable object holding `table`.
PyObject* wrap_table(velora_arrow::Table table);
// The table of one GTFS file of a loaded feed, or of a lazy feed (parsing that file only);
// ValueError for a name that is no GTFS table.
PyObject* feed_table(const velora_core::VeloraFeed& feed, std::string_view name);
PyObject* lazy_feed_table(const velora_gtfs::LazyFeed& feed, std::string_view name);

}  // namespace velora_py
