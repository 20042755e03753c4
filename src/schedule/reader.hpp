#pragma once
// Reads the CSV export of a scheduling system into a `Schedule`. Source columns are mapped onto
// the twenty canonical row fields, by an explicit mapping or by recognising header names; every
// value is trimmed, row types are read with a generous vocabulary, and whatever cannot be
// interpreted stays absent. Only an unreadable file or malformed CSV fails the read, and then no
// partial schedule is returned. A read gives columns (see columns.hpp), from which the rows of a
// `Schedule` are built.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "schedule/columns.hpp"
#include "schedule/model.hpp"

namespace velora_io {
class CsvReader;
}

namespace velora_schedule {

struct ReadOptions {
    // Used unchanged when present.
    std::optional<ColumnMapping> mapping;
    // Comma when absent.
    std::optional<char> delimiter;
    // Build the mapping from the header row when no explicit mapping is given.
    bool auto_detect = true;
    // The first record is a header row.
    bool has_headers = true;
    // Drop records whose every field is empty after trimming.
    bool skip_empty_rows = true;
    // Where a text read on two threads is split: the second thread reads from the first line
    // start at or past this byte. 0: texts from 8 MiB on are split near their middle when the
    // process may run on two processors or more (see velora_io::split_point).
    // The result is the same either way; this is for tests.
    uint64_t split_at = 0;
    // For tests: counts the reads whose second thread's rows were used.
    uint64_t* splits_used = nullptr;
    // For tests: the bytes of cell texts after which a read goes on in a new part of its columns
    // (see ScheduleColumns); 0: as many as 32-bit offsets reach.
    uint64_t part_bytes = 0;

    ReadOptions with_mapping(ColumnMapping m) const {
        ReadOptions o = *this;
        o.mapping = std::move(m);
        return o;
    }
};

// The row type of a cell text (matched lower-cased and trimmed, whole text only); Revenue for
// anything not in the vocabulary.
RowType parse_row_type(std::string_view text) noexcept;

// A coordinate cell: the text as a 64-bit float, or none when it does not parse.
std::optional<double> parse_coordinate(std::string_view text) noexcept;

// Which column of a record feeds each canonical field (a mapping resolved against a header row):
// the mapping entry, then the header's position (the last of repeated headers). -1: no column.
struct FieldColumns {
    int column[kRowFieldCount];
    static FieldColumns resolve(const ColumnMapping& mapping,
                                const std::vector<std::string>& headers);
};

class ScheduleReader {
  public:
    // The read as columns, no row built yet (see ScheduleColumns).
    velora_core::ParseResult<ScheduleColumns> read_columns_path(const std::string& path,
                                                                const ReadOptions& options) const;
    velora_core::ParseResult<ScheduleColumns> read_columns_str(std::string_view text,
                                                               const ReadOptions& options) const;
    velora_core::ParseResult<Schedule> read_path(const std::string& path,
                                                 const ReadOptions& options) const;
    velora_core::ParseResult<Schedule> read_bytes(std::span<const char> bytes,
                                                  const ReadOptions& options) const;
    velora_core::ParseResult<Schedule> read_str(std::string_view text,
                                                const ReadOptions& options) const;
    // One row from the fields of one record; never fails.
    static ScheduleRow parse_row(std::span<const std::string_view> record,
                                 const FieldColumns& columns);
};

}  // namespace velora_schedule
