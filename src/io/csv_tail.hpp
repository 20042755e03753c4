#pragma once
// The second half of a CSV text read on two threads. A reader splitting a large text reads from
// the start on the calling thread, and from the first line start at or past a byte a little
// before the middle on a second thread, with a `CsvTail`. A line start may fall inside a quoted
// field; the records a tail reads are therefore only of use where the calling thread meets a
// record starting exactly where the tail's first one starts (a record start leaves the reader in
// the same state whatever came before it), and only when the tail read on to the end without a
// fault: the caller compares `first_record()` with its own record's start and reads on by itself
// otherwise. Nothing a tail reads is ever reported.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "io/csv.hpp"
#include "io/file.hpp"

namespace velora_io {

// Texts smaller than this are read on one thread: a second thread would not pay for itself.
inline constexpr uint64_t kSplitFrom = uint64_t(8) << 20;

// Where a text of `size` bytes is split, the caller taking `caller_share` of it: 0 (no split) for
// a small text, and when the process may run on one processor only, where a second thread only
// adds the cost of moving its records over.
uint64_t split_point(uint64_t size, double caller_share) noexcept;

class CsvTail {
  public:
    // Made on the calling thread, before the caller reads on: for text in memory, `text` is the
    // whole text and `file` null; for a file read in pieces, `file` is the caller's (whose
    // source must outlive the tail) and `text` unused. The tail starts at the first line start
    // at or past `mid` (0 < mid). `usable()` is false when the bytes cannot be read from the
    // middle.
    CsvTail(std::string_view text, const FileChunks* file, uint64_t mid);
    CsvTail(const CsvTail&) = delete;
    CsvTail& operator=(const CsvTail&) = delete;

    bool usable() const noexcept { return mid_ != 0; }
    uint64_t mid() const noexcept { return mid_; }

    // On the second thread: finds the first line start at or past `mid` and sets up the reader
    // there, for records of `fields` fields read with `options` (the header row, when the text
    // has one, lies before the tail). False when there is no line start in the first piece or a
    // read fails: the tail has nothing to offer.
    bool open(CsvOptions options, size_t fields);
    // The next record as `CsvReader::next` gives it, more of a file read in as needed; Error
    // also when a read fails (there is no fault to report either way). Only after `open`.
    CsvReader::Status next();
    const CsvReader& reader() const noexcept { return *reader_; }
    // Where the first record read starts in the whole text (after `next` gave a record).
    uint64_t first_record() const noexcept { return first_; }

  private:
    uint64_t mid_ = 0;  // 0: unusable
    std::string_view text_;
    std::unique_ptr<ByteSource> source_;  // for a file, until `open`
    std::optional<FileChunks> chunks_;
    std::optional<CsvReader> reader_;
    uint64_t first_ = UINT64_MAX;
};

}  // namespace velora_io
