#pragma once
// The CSV tokenizer and writer shared by every CSV format of the system (GTFS files, schedules,
// generic documents).
//
// Reading follows RFC 4180 with the forgiving rules of common CSV readers: quoting is never an
// error (a quote inside an unquoted field is an ordinary character, text after a closing quote
// joins the field, an unterminated quoted field runs to the end of the input), CR, LF and CRLF all
// end a record, empty lines make no record, and a UTF-8 byte-order mark at the start is skipped.
// Every record is checked to be UTF-8; with `flexible` off every record must have as many fields
// as the first one (the header row when there is one). A faulty record is reported with its
// position and consumed, so a caller may report it and go on with the next one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/utf8.hpp"

namespace velora_io {

struct CsvOptions {
    char delimiter = ',';
    // The first record is a header row; it is record 0 and available through `header()`.
    bool has_header = true;
    // Remove white space (Unicode White_Space) around every header name and field, quoted or not.
    bool trim = false;
    // Accept records whose field count differs from the first record's.
    bool flexible = false;
    // For input given in pieces: a record that grows to this many bytes without ending is
    // refused, and reading stops there (0: no bound). Whatever the input, a field of 4 GiB or
    // more is refused.
    size_t max_record = 0;
    // A quoted field that the input ends inside is an error of its record (by default it runs to
    // the end of the input): for files where one stray quote must not swallow every later record.
    bool closed_quotes = false;
};

// Where a record starts: its index (the header row is record 0), its line (from 1) and the byte
// offset of its first byte in the input (from 0).
struct CsvPosition {
    uint64_t record = 0;
    uint64_t line = 1;
    uint64_t byte = 0;
};

class CsvReader {
  public:
    // NeedMore: only for input given in pieces (`final` false), when the rest of the input is
    // needed to finish the next record; nothing has been consumed from that record.
    enum class Status : uint8_t { Record, End, Error, NeedMore };

    // `input` must outlive the reader and every field view it hands out. With `final` false the
    // input is the first piece of a longer text, continued with `feed`.
    explicit CsvReader(std::string_view input, CsvOptions options = {}, bool final = true);

    // Continues with the next piece of the text: `input` starts with the unconsumed bytes of the
    // previous piece (from `consumed()` on), and its first byte is at offset `offset` of the text.
    void feed(std::string_view input, bool final, uint64_t offset);
    // Makes a fresh reader read on from inside a longer text, for a text split between threads:
    // its input starts at `offset` of the text, at the start of a record, past the header row and
    // any byte-order mark, and records have `fields` fields unless `flexible`. Positions then
    // count bytes from the start of the text, but records and lines from `offset`.
    void resume_at(uint64_t offset, size_t fields) noexcept;
    // How many bytes of the current piece have been consumed (whole records and empty lines).
    size_t consumed() const noexcept { return cursor_; }

    // Reads the next data record (the header row first, when there is one, is kept aside).
    // On Error the faulty record has been consumed: `error()` describes it, its fields are still
    // readable, and the next call goes on after it. A faulty header row is fatal (`header_failed`),
    // and so is a record too long to read (`failed`): every later call returns Error again.
    Status next();

    // The header names (empty without a header row or for empty input). Read on first use for
    // input given whole; for input given in pieces, available once `next()` has returned
    // something other than NeedMore.
    const std::vector<std::string>& header();
    bool header_failed() const noexcept { return header_failed_; }
    // Reading cannot go on: the header row is faulty or a record was too long to read.
    bool failed() const noexcept { return header_failed_ || too_long_; }

    // Fields of the current record; views stay valid until the next call to `next()`.
    size_t size() const noexcept { return nfields_; }
    // Always inlined: the record readers call it for every field, and the compiler otherwise
    // leaves it out of line in their larger bodies.
    [[gnu::always_inline]] std::string_view operator[](size_t i) const noexcept {
        const Field& f = fields_[i];
        return {f.text, f.length};
    }
    // Whether the eight bytes from `p` all lie in the current input, so that a field starting at
    // `p` may be read a word at a time (the bytes past its end are then input bytes). False for
    // fields copied out of the input, and near the end of the input.
    bool readable8(const char* p) const noexcept {
        return size_ >= 8 && uintptr_t(p) - uintptr_t(data_) <= size_ - 8;
    }
    const CsvPosition& position() const noexcept { return pos_; }
    const std::string& error() const noexcept { return error_; }
    // The current record ends inside a quoted field: the input ended before its closing quote.
    bool unterminated() const noexcept { return unterminated_; }

    // Counts the data records without checking or converting them: what a full read would return
    // as records or errors. Meant for quick counts; leaves the reader at the end.
    uint64_t count_remaining();

  private:
    // Where the text of a field is: in the input, or in `scratch_` for quoted fields that had to
    // be copied (their pointers are set once the record is complete, as `scratch_` may move while
    // it grows).
    struct Field {
        const char* text;
        size_t length;
    };
    // A field whose text is in `scratch_`: its index and its offset there.
    struct ScratchField {
        size_t index;
        size_t offset;
    };
    enum class Scan : uint8_t { Record, End, NeedMore, TooLong };

    Scan scan_record();
    size_t find_special(size_t p) noexcept;
    void load_block(size_t p) noexcept;
    size_t scan_quoted(size_t start);
    void count_lines(size_t from, size_t to) noexcept;
    void push(size_t offset, size_t length, bool in_scratch);
    void place_scratch_fields() noexcept;
    [[gnu::cold]] void grow_fields();
    bool check_record();
    Scan read_header();

    const char* data_;
    size_t size_;
    size_t cursor_ = 0;
    uint64_t base_ = 0;  // offset in the whole text of data_[0]
    bool final_ = true;
    bool bom_checked_ = false;
    CsvOptions opt_;
    uint64_t next_record_ = 0;
    uint64_t line_ = 1;
    size_t expected_fields_ = 0;
    bool have_expected_ = false;
    bool header_read_ = false;
    bool header_failed_ = false;
    bool too_long_ = false;
    bool unterminated_ = false;  // see `unterminated`
    CsvPosition pos_;
    size_t record_end_ = 0;  // end of the current record's text, before its terminator
    // The current record may hold a byte that is not ASCII or a control byte, or a field may start
    // or end with a space: only then are its fields checked for UTF-8 and trimmed. Clear means
    // every byte of the record's text, terminator excluded, is in 0x20..0x7F and no space is the
    // first or last byte of a field, so the text is valid UTF-8 and no field starts or ends with
    // White_Space (every White_Space character is 0x09..0x0D, 0x20 or made of bytes from 0x80
    // on).
    bool marked_ = true;
    // Fields of the current record: `fields_[0, nfields_)`. The array only grows (by doubling, from
    // the header's width), so a record costs no allocation and no capacity check beyond one
    // compare.
    std::vector<Field> fields_;
    size_t nfields_ = 0;
    std::string scratch_;
    std::vector<ScratchField> scratch_fields_;
    std::string error_;
    std::vector<std::string> header_;
    // Block of structural bytes: bit i of `mask_` is set exactly when byte `mask_base_ + i` is the
    // delimiter, CR or LF, for i < min(64, size_ - mask_base_); higher bits are clear. Bit i of
    // `marks_` is set when that byte is none of those and is below 0x20 or above 0x7F, and when
    // it is a space that may be the first or last byte of a field: at least every space next to a
    // structural byte or at either end of the block (a field's first byte follows a structural
    // byte or starts its block, its last one precedes one or ends its block).
    // `kNoBlock` means no block has been computed for the current piece: `p - kNoBlock` is
    // `p + 65` modulo 2^64, never below 64 for an offset into a piece, so the cache misses.
    static constexpr size_t kNoBlock = SIZE_MAX - 64;
    size_t mask_base_ = kNoBlock;
    uint64_t mask_ = 0;
    uint64_t marks_ = 0;
};

// Counts the records a `CsvReader` with the same delimiter would return, header row included, over
// text given in pieces of any size, without reading a single field: empty lines make no record, a
// quoted field may span lines, and a record of the wrong length or with bytes that are not UTF-8
// counts like any other. The state between pieces is a handful of flags, so pieces need not end
// at a record boundary and no byte is looked at twice.
class CsvRecordCounter {
  public:
    explicit CsvRecordCounter(char delimiter = ',') noexcept : delim_(delimiter) {}
    // The next piece of the text, right after the previous one.
    void feed(std::string_view piece) noexcept;
    // The number of records once the whole text has been fed.
    uint64_t finish() noexcept;

  private:
    // Where the next byte falls: at the start of a line (CR and LF there are empty lines), at the
    // start of a field (a quote there opens a quoted field), inside an unquoted field (a quote is
    // an ordinary byte), inside a quoted field, or right after a quote inside a quoted field
    // (closing it unless another quote follows).
    enum class State : uint8_t { LineStart, FieldStart, Unquoted, Quoted, QuoteSeen };
    void run(const char* p, size_t n) noexcept;

    char delim_;
    State state_ = State::LineStart;
    uint8_t bom_matched_ = 0;  // bytes of a UTF-8 byte-order mark seen at the very start
    bool bom_done_ = false;
    uint64_t records_ = 0;
};

// `s` without Unicode White_Space at either end; `s` must be valid UTF-8.
std::string_view trim_unicode(std::string_view s) noexcept;

// Builds CSV text: fields quoted only when they hold the delimiter, a quote, CR or LF (quotes
// doubled inside), records ended by a single LF. A record made of one empty field is written as
// "" so that it reads back as a record rather than as an empty line.
class CsvWriter {
  public:
    explicit CsvWriter(std::string& out, char delimiter = ',') : out_(out), delim_(delimiter) {}
    void field(std::string_view s);
    // A field known to need no quoting (numbers, dates, times): appended as is.
    void raw_field(std::string_view s) {
        begin_field();
        out_.append(s);
    }
    // Appends the text of a field with no quoting check, for callers that format in place.
    std::string& begin_raw() {
        begin_field();
        return out_;
    }
    void end_record();
    // Announces how many more records will follow. After a sample of them the output is
    // reserved once for all, from their average length, instead of growing by doubling.
    void expect(size_t records) noexcept {
        expected_ = records;
        sample_start_ = out_.size();
        written_ = 0;
    }

  private:
    static constexpr size_t kSample = 256;
    void reserve_from_sample();
    void begin_field() {
        if (fields_++)
            out_.push_back(delim_);
        else
            record_start_ = out_.size();
    }
    std::string& out_;
    char delim_;
    size_t fields_ = 0;
    size_t record_start_ = 0;
    size_t expected_ = 0;
    size_t sample_start_ = 0;
    size_t written_ = 0;
};

}  // namespace velora_io
