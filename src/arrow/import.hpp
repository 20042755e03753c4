#pragma once
// Tables from other Arrow producers (pyarrow, polars, DuckDB, our own tables) read back into GTFS
// files: each table of a C stream becomes the CSV text of its file, which the GTFS parser then
// reads as it reads a file, with every rule and check of a feed read from disk.
//
// A column is taken by its GTFS name; columns the model does not know are left out. Each column
// must hold what the table of that file (`table_of`) holds, or a text the file would hold:
//   texts and ids: string, large_string, string_view, or a dictionary of one of them;
//   codes and counts: any integer type; coordinates and distances: any integer or float type;
//   dates: date32, date64, or "YYYYMMDD" text; times of day: integer seconds or "HH:MM:SS" text.
// Nulls are empty fields.
#include <cstddef>
#include <expected>
#include <string>

#include "arrow/abi.hpp"

namespace velora_arrow {

// The CSV text of the GTFS file of `slot` read from `stream` (which the caller still releases), or
// a message naming the table and the column at fault: a column of a type the file's column cannot
// hold, a required column missing, or a stream that fails.
std::expected<std::string, std::string> gtfs_csv_of_stream(size_t slot, ArrowArrayStream& stream);

}  // namespace velora_arrow
