#pragma once
// Parsing of one GTFS file: CSV text to model records. Shared by the eager reader and by any
// reader that loads files one at a time.
//
// The CSV settings are those of every GTFS file: a header row naming the columns (matched exactly,
// in any order, unknown ones ignored), white space trimmed around names and fields, and every
// record as long as the header unless `lenient`. A record that cannot be read or mapped fails the
// file; with `lenient` it is skipped with a warning instead (see FileOptions). Conversion
// faults (a bad calendar date or exception type) fail the file in either mode; which of several
// faults a file reports is chosen by `FaultOrder`.
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "core/warnings.hpp"
#include "gtfs/files.hpp"
#include "gtfs/types.hpp"
#include "io/file.hpp"

namespace velora_gtfs {

template <class T>
using ParseList = velora_core::ParseResult<std::vector<T>>;

// The text of one file: all of it in memory (a ZIP entry), or a file read piece by piece.
struct CsvSource {
    CsvSource(std::string_view whole) : text(whole) {}
    CsvSource(velora_io::FileChunks& f) : file(&f) {}
    std::string_view text;
    velora_io::FileChunks* file = nullptr;
};

// Which fault a file with several reports.
enum class FaultOrder : uint8_t {
    // A record the CSV reader rejects anywhere in the file outranks an earlier conversion fault:
    // the CSV text is judged first, as a whole (and in lenient mode every faulty record is
    // reported). Used when a whole feed is read.
    CsvFirst,
    // The earliest fault in file order, of either kind: the file is read no further than its
    // first fault. Used when files are read one at a time on demand.
    FileOrder,
};

struct FileOptions {
    bool lenient = false;
    FaultOrder faults = FaultOrder::CsvFirst;
    // Where the warnings of skipped records go (code MALFORMED_RECORD, message "skipping malformed
    // record: " and the fault); none: each is written to standard error as "Warning: {message}".
    velora_core::WarningSink* warnings = nullptr;
    // Where the text of a file whose records are read on two threads is split: the second
    // thread reads from the first line start at or past this byte. 0: files from 8 MiB on are
    // split at their middle when the process may run on two processors or more (see
    // velora_io::split_point). The result is the same either way; this is for tests.
    uint64_t split_at = 0;
    // For tests: counts the reads whose second thread's records were used.
    uint64_t* splits_used = nullptr;
    // A quoted field the file ends inside is a fault of its record (see CsvOptions).
    bool closed_quotes = false;
    // Where the columns go that the model has no member for: their names and one row of fields
    // per record kept, in file order (none: they are dropped). Left as it was when the file has
    // no such column.
    velora_core::ExtraColumns* extra = nullptr;
    // Where the problems go that change nothing read: a column GTFS requires that is missing, a
    // column name one edit or a case away from a known one, values that do not read as their
    // column's kind, counted per column (none: not looked for).
    std::vector<velora_core::ReadWarning>* problems = nullptr;
};

// The records of one file, by its model. Shapes come grouped by shape_id, in order of first
// appearance, points sorted by sequence (stable: equal sequence numbers keep their file order).
template <class Model>
using FileParser = ParseList<Model> (*)(CsvSource csv, FileOptions opt, Interner& in);
extern const PerFile<FileParser> kParsers;  // one per file, in slot order
template <class Model>
ParseList<Model> parse_file(CsvSource csv, FileOptions opt, Interner& in) {
    return std::get<kSlotOf<Model>>(kParsers)(csv, opt, in);
}

// Where the records of a file go when no list of them is kept (a table built straight from the
// text, say): handed over a chunk at a time in file order, each chunk let go once `add` returns.
// The records' texts stay valid until `finish` has returned, and no longer. The texts handed to
// one sink (a fork is a sink of its own) come from one interner: equal texts are one block.
template <class Model>
class RecordSink {
  public:
    virtual ~RecordSink() = default;
    // About how many records will come.
    virtual void expect(size_t records) = 0;
    virtual void add(std::span<const Model> records) = 0;
    // An empty sink of the same kind, for records of a later part of the file that another
    // thread reads.
    virtual std::unique_ptr<RecordSink> fork() const = 0;
    // Takes in what `later`, a fork of this sink, was given, as if it came after this sink's own.
    virtual void append(RecordSink& later) = 0;
    // Called once, after the last record; not called after a failure.
    virtual void finish() = 0;
};

// The files whose records can go to a sink: the large ones.
template <class Model>
inline constexpr bool kSinkable =
    std::is_same_v<Model, velora_core::Stop> || std::is_same_v<Model, velora_core::Trip> ||
    std::is_same_v<Model, velora_core::StopTime>;

// Parses a file of `Model` records into `sink`, with the same result as `parse_file` (the same
// records in the same order, the same fault), large files on two threads in the same way. The
// texts are interned by the parse itself and freed when it returns.
template <class Model>
    requires kSinkable<Model>
velora_core::ParseResult<void> parse_into(CsvSource csv, FileOptions opt, RecordSink<Model>& sink);

// The number of records after the header row, faulty ones included, without reading any field
// (the CSV text of a header-only or empty file counts 0). Fails only when the text cannot be read.
velora_core::ParseResult<uint64_t> count_records(CsvSource csv);

}  // namespace velora_gtfs
