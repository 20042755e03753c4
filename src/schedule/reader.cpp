#include "schedule/reader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_map>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "core/number_parse.hpp"
#include "io/csv.hpp"
#include "io/csv_tail.hpp"
#include "io/file.hpp"
#include "schedule/columns.hpp"

namespace velora_schedule {

using velora_core::ParseError;
using velora_core::ParseResult;
using velora_io::CsvReader;

namespace {

// ---------------------------------------------------------------------------------------------
// Header recognition

// Header fragments accepted for each canonical field, in field order.
struct Synonyms {
    RowField field;
    std::initializer_list<std::string_view> fragments;
};
const Synonyms kSynonyms[] = {
    {RowField::RunNumber, {"run_number", "run", "run_no", "driver_id", "operator_id"}},
    {RowField::Block, {"block", "block_id", "vehicle_block", "blk"}},
    {RowField::StartPlace, {"start_place", "start_stop", "from_stop", "origin", "start_location"}},
    {RowField::EndPlace, {"end_place", "end_stop", "to_stop", "destination", "end_location"}},
    {RowField::StartTime, {"start_time", "departure_time", "depart_time", "start"}},
    {RowField::EndTime, {"end_time", "arrival_time", "arrive_time", "end"}},
    {RowField::TripId, {"trip_id", "trip", "gtfs_trip_id"}},
    {RowField::Depot, {"depot", "garage", "depot_id", "base"}},
    {RowField::VehicleClass, {"vehicle_class", "veh_class", "bus_type"}},
    {RowField::VehicleType, {"vehicle_type", "veh_type", "vehicle"}},
    {RowField::StartLat, {"start_lat", "from_lat", "origin_lat"}},
    {RowField::StartLon, {"start_lon", "from_lon", "origin_lon"}},
    {RowField::EndLat, {"end_lat", "to_lat", "dest_lat"}},
    {RowField::EndLon, {"end_lon", "to_lon", "dest_lon"}},
    {RowField::RouteShapeId, {"route_shape_id", "shape_id"}},
    {RowField::RowType, {"row_type", "type", "activity_type", "movement_type"}},
    {RowField::DutyId, {"duty_id", "duty", "crew_id"}},
    {RowField::ShiftId, {"shift_id", "shift"}},
    {RowField::RouteShortName, {"route_short_name", "route", "line"}},
    {RowField::Headsign, {"headsign", "destination", "direction"}},
};

// Lower case of a UTF-8 text as far as the vocabularies here can tell: ASCII letters, and the
// Kelvin sign, whose lower case is the ASCII "k". Every other character's lower case is outside
// ASCII (or the character itself) and so matches no fragment either way.
std::string lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') {
            out.push_back(char(c - 'A' + 'a'));
        } else if (c == '\xE2' && s.substr(i, 3) == "\xE2\x84\xAA") {
            out.push_back('k');
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// `lower` into `buf`, which has room for `s.size()` bytes (the lower case is never longer), without
// allocating: for the short cell texts of row types and coordinates.
std::string_view lower_into(std::string_view s, char* buf) noexcept {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') {
            buf[n++] = char(c - 'A' + 'a');
        } else if (c == '\xE2' && s.substr(i, 3) == "\xE2\x84\xAA") {
            buf[n++] = 'k';
            i += 2;
        } else {
            buf[n++] = c;
        }
    }
    return {buf, n};
}

// The form in which headers and fragments are compared for equality: lower case, trimmed, without
// "_", "-" and spaces, so that "Run No", "RUN_NO" and "run-no" all read as the fragment "run_no".
std::string normalized(std::string_view s) {
    std::string l = lower(velora_io::trim_unicode(s));
    std::string out;
    out.reserve(l.size());
    for (char c : l)
        if (c != '_' && c != '-' && c != ' ') out.push_back(c);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Texts of a read

// `s` without Unicode white space at either end. Most cells start and end with a visible ASCII
// character and need no trimming at all.
inline std::string_view trimmed(std::string_view s) noexcept {
    if (s.empty()) return s;
    auto a = static_cast<unsigned char>(s.front());
    auto z = static_cast<unsigned char>(s.back());
    if (a - 0x21u < 0x5Eu && z - 0x21u < 0x5Eu) return s;  // both in '!'..'~'
    return velora_io::trim_unicode(s);
}

// Fills `row` (a new, empty row) from a record. `fields(i)` gives the i-th field of the record;
// `make(text, f)` the Text of a trimmed, non-empty value of field f.
template <class Fields, class Make>
void fill_row(ScheduleRow& row, const Fields& fields, size_t count, const FieldColumns& cols,
              Make&& make) {
    for (size_t i = 0; i < kRowFieldCount; ++i) {
        int c = cols.column[i];
        if (c < 0 || size_t(c) >= count) continue;
        std::string_view v = trimmed(fields(size_t(c)));
        if (v.empty()) continue;
        auto f = static_cast<RowField>(i);
        if (OptText* t = row.text_field(f)) {
            *t = OptText(make(v, i));
        } else if (OptDouble* d = row.coordinate_field(f)) {
            if (auto x = parse_coordinate(v)) *d = *x;
        } else {
            row.row_type = parse_row_type(v);
        }
    }
}

// Builds the slots of a part's rows (see ScheduleColumns) from records, the values `fill_row`
// gives. A text cell is first compared with the cells it most often repeats, at hand in the
// previous row of the part and in the row being built (a block's rows follow each other: the same
// block, run and depot; a row starts where and when the previous one ended; a layover starts and
// ends at one place); a repeat takes that cell's offset, so its bytes are stored once. Coordinates
// keep the previous row's cell texts with their values, and row types the last few cell texts with
// theirs, so that a repeated cell is not converted again.
class ColumnBuilder {
  public:
    ColumnBuilder(const FieldColumns& cols, const ColumnLayout& layout, size_t expected_rows)
        : width_(layout.width),
          slots_(std::bit_ceil(std::clamp(expected_rows * 4, kMinSlots, kMaxSlots))),
          mask_(slots_.size() - 1) {
        for (size_t i = 0; i < kRowFieldCount; ++i) {
            int c = cols.column[i];
            if (c < 0) continue;
            auto f = static_cast<RowField>(i);
            const int slot = layout.slot[i];
            if (f == RowField::RowType) {
                type_ = {c, slot};
            } else if (is_coordinate(f)) {
                coords_[ncoords_++] = CoordColumn{c, slot, coordinate_index(f)};
            } else {
                TextColumn& t = texts_[ntexts_++];
                t.column = c;
                t.slot = slot;
                t.field = uint8_t(i);
                if (f == RowField::StartTime) t.prev_other = layout.slot[size_t(RowField::EndTime)];
                if (f == RowField::StartPlace)
                    t.prev_other = layout.slot[size_t(RowField::EndPlace)];
                if (f == RowField::EndTime) t.this_other = layout.slot[size_t(RowField::StartTime)];
                if (f == RowField::EndPlace)
                    t.this_other = layout.slot[size_t(RowField::StartPlace)];
            }
        }
    }

    // Appends the row of the current record of `rd` to `part`. False, with nothing appended, when
    // the texts of the record do not fit in the part's bytes: the caller goes on in a new part.
    bool add(ColumnPart& part, const CsvReader& rd) {
        const size_t count = rd.size();
        const size_t base = part.slots.size();
        const size_t bytes_before = part.bytes.size();
        part.slots.resize(base + width_);  // zeroed: every text absent
        uint32_t* row = part.slots.data() + base;
        const uint32_t* prev = part.rows ? row - width_ : nullptr;
        // The offsets the table knows are those of the part it was filled from.
        if (!prev) ++generation_;
        const CellBytes& bytes = part.bytes;
        auto holds = [&](uint32_t c, std::string_view v) {
            if (!c) return false;
            std::string_view t = bytes.at(c);
            return t.size() == v.size() && same_bytes(t.data(), v.data(), v.size());
        };
        for (size_t k = 0; k < ntexts_; ++k) {
            const TextColumn& t = texts_[k];
            if (size_t(t.column) >= count) continue;
            std::string_view v = trimmed(rd[size_t(t.column)]);
            if (v.empty()) continue;
            uint32_t c;
            if (prev && holds(prev[t.slot], v)) {
                c = prev[t.slot];
            } else if (prev && t.prev_other >= 0 && holds(prev[t.prev_other], v)) {
                c = prev[t.prev_other];
            } else if (t.this_other >= 0 && holds(row[t.this_other], v)) {
                c = row[t.this_other];
            } else {
                // A text and at most 5 bytes of length (below 2^35).
                if (!part.bytes.fits(v.size() + 5, part.rows == 0)) [[unlikely]] {
                    part.slots.resize(base);
                    part.bytes.truncate(bytes_before);
                    return false;
                }
                c = intern(part, v, t.field);
            }
            row[t.slot] = c;
        }
        // Each cell of this row is compared with the memos of the previous row (`memo_[cur_ ^ 1]`)
        // and written to this row's (`memo_[cur_]`); the two swap roles after the row. A memo
        // gives what its text converts to, whichever row it came from.
        Memo* now = memo_[cur_];
        const Memo* before = memo_[cur_ ^ 1];
        for (size_t k = 0; k < kCoords; ++k) now[k].len = kNoMemo;
        for (size_t k = 0; k < ncoords_; ++k) {
            const CoordColumn& c = coords_[k];
            OptDouble out;
            std::string_view v =
                size_t(c.column) < count ? trimmed(rd[size_t(c.column)]) : std::string_view();
            if (!v.empty()) {
                bool has = false;
                double x = 0;
                // The same coordinate of the previous row, or its other end: a row starts where
                // the previous one ended (latitude 0 and 2, longitude 1 and 3).
                const Memo* m = find(before, c.index, v);
                if (!m) m = find(before, c.index ^ 2, v);
                if (m) {
                    has = m->has_value;
                    x = m->value;
                } else if (auto p = parse_coordinate(v)) {
                    has = true;
                    x = *p;
                }
                if (has) out = x;
                if (v.size() <= sizeof(Memo::text)) {
                    Memo& n = now[c.index];
                    std::memcpy(n.text, v.data(), v.size());
                    n.len = uint8_t(v.size());
                    n.has_value = has;
                    n.value = x;
                }
            }
            std::memcpy(row + c.slot, &out, sizeof out);
        }
        cur_ ^= 1;
        ++part.rows;
        if (type_.column >= 0 && size_t(type_.column) < count) {
            std::string_view v = trimmed(rd[size_t(type_.column)]);
            if (!v.empty()) row[type_.slot] = uint32_t(type_of(v));
        }
        return true;
    }

  private:
    // The offset of a text equal to `v` stored earlier in the part, else of `v` stored now. A
    // fixed-size table indexed by hash keeps the offset of the last text of each slot: a lossy
    // cache, never a growing set, so that equal texts of rows far apart (the places and times of
    // a day, the depots of many blocks) mostly share one copy, and the dictionaries of a table
    // built from the columns meet them at one address. A field whose first lookups almost never
    // hit (trip ids, unique per row) stops using the table, so that it does not evict the texts
    // that do repeat.
    uint32_t intern(ColumnPart& part, std::string_view v, size_t field) {
        FieldState& f = fields_[field];
        if (f.bypass) return part.bytes.add(v);
        const uint64_t h = cell_hash(v);
        Slot& slot = slots_[h & mask_];
        if (f.lookups < kProbe && ++f.lookups == kProbe) f.bypass = f.hits < kProbe / 8;
        // The whole hash is kept, so a slot whose hash agrees almost always holds the text.
        if (slot.generation == generation_ && slot.hash == h) {
            std::string_view t = part.bytes.at(slot.offset);
            if (t.size() == v.size() && same_bytes(t.data(), v.data(), v.size())) {
                ++f.hits;
                return slot.offset;
            }
        }
        slot.hash = h;
        slot.generation = generation_;
        slot.offset = part.bytes.add(v);
        return slot.offset;
    }
    // Powers of two: the index is a mask. About four slots per expected row, so that a small
    // read sets up a small table.
    static constexpr size_t kMinSlots = 64;
    static constexpr size_t kMaxSlots = size_t(1) << 16;
    static constexpr uint32_t kProbe = 4096;
    struct Slot {
        uint64_t hash = 0;
        uint32_t offset = 0;
        uint32_t generation = 0;  // the table's generation when filled; 0: never
    };
    struct FieldState {
        uint32_t lookups = 0;
        uint32_t hits = 0;
        bool bypass = false;
    };

    static constexpr size_t kCoords = 4;
    static constexpr uint8_t kNoMemo = 255;  // longer than any memo text
    static bool is_coordinate(RowField f) noexcept {
        return f == RowField::StartLat || f == RowField::StartLon || f == RowField::EndLat ||
               f == RowField::EndLon;
    }
    // 0 start latitude, 1 start longitude, 2 end latitude, 3 end longitude: `i ^ 2` is the same
    // coordinate at the other end.
    static size_t coordinate_index(RowField f) noexcept {
        return f == RowField::StartLat   ? 0
               : f == RowField::StartLon ? 1
               : f == RowField::EndLat   ? 2
                                         : 3;
    }

    // The type of one of the last few cells converted, when this cell has the same text (rows
    // alternate between a few types: a trip, a layover, a trip ...).
    RowType type_of(std::string_view v) {
        // A text longer than a memo's is in none (an unused memo's length, kNoMemo, is 255).
        if (v.size() <= sizeof(TypeMemo::text))
            for (const TypeMemo& m : types_seen_)
                if (m.len == v.size() && same_bytes(m.text, v.data(), v.size())) return m.type;
        const RowType t = parse_row_type(v);
        if (v.size() <= sizeof(TypeMemo::text)) {
            TypeMemo& m = types_seen_[next_type_++ % kTypeMemos];
            std::memcpy(m.text, v.data(), v.size());
            m.len = uint8_t(v.size());
            m.type = t;
        }
        return t;
    }

    // A coordinate cell text of up to 24 bytes (longer ones are not kept) and what it converts to.
    struct Memo {
        char text[24];
        uint8_t len = kNoMemo;
        bool has_value = false;
        double value = 0;
    };
    static const Memo* find(const Memo* memos, size_t i, std::string_view v) noexcept {
        const Memo& m = memos[i];
        // A text longer than a memo's is in none (an unused memo's length, kNoMemo, is 255).
        return v.size() <= sizeof(Memo::text) && m.len == v.size() &&
                       same_bytes(m.text, v.data(), v.size())
                   ? &m
                   : nullptr;
    }

    struct TextColumn {
        int column = -1;
        int slot = -1;
        uint8_t field = 0;
        int prev_other = -1;  // a slot of the previous row
        int this_other = -1;  // a slot of this row filled before this one
    };
    struct CoordColumn {
        int column;
        int slot;
        size_t index;
    };
    struct TypeColumn {
        int column = -1;
        int slot = -1;
    };
    size_t width_;
    std::vector<Slot> slots_;
    size_t mask_;  // slots_.size() - 1
    uint32_t generation_ = 0;
    FieldState fields_[kRowFieldCount];
    TextColumn texts_[kRowFieldCount];
    size_t ntexts_ = 0;
    CoordColumn coords_[kCoords];
    size_t ncoords_ = 0;
    TypeColumn type_;
    Memo memo_[2][kCoords];
    unsigned cur_ = 0;
    // Row type cell texts of up to 24 bytes (longer ones are not kept) and their types, the
    // oldest replaced first.
    static constexpr size_t kTypeMemos = 4;
    struct TypeMemo {
        char text[24];
        uint8_t len = kNoMemo;
        RowType type = RowType::Revenue;
    };
    TypeMemo types_seen_[kTypeMemos];
    size_t next_type_ = 0;
};

// How many records to reserve room for: the line feeds of the text in memory, or for a file read
// in pieces an estimate from its first piece and its size, with a margin (reserved memory that is
// never written is never backed by pages).
size_t estimate_rows(std::string_view first, bool whole, uint64_t total_size) {
    auto lines = [](std::string_view s) {
        size_t n = 0;
        for (const char* p = s.data();
             (p = static_cast<const char*>(std::memchr(p, '\n', size_t(s.data() + s.size() - p))));
             ++p)
            ++n;
        return n + 1;
    };
    if (whole) return lines(first);
    double per_line = double(first.size()) / double(lines(first));
    return size_t(double(total_size) / per_line * 1.1) + 1024;
}

// Backs the pages of a large buffer that is written front to back (the rows of a long read) a
// piece ahead of the writing, in one call per piece instead of one page fault per 4 KiB page (the
// faults of the rows were about a fifth of a long read; batched, they cost somewhat less). The
// pages backed never go more than one piece beyond the bytes written, so the memory held stays
// what the rows use. Backing a page never changes its contents, so the bytes of a first or last
// page that lie outside the buffer are unaffected too, and a refusal (older systems) just leaves
// the faults.
class Prefault {
  public:
    // `data`, `bytes`: the buffer as it is now (it may have moved since the last call, when it
    // grew); `used`: the bytes written so far.
    void ahead(const void* data, size_t bytes, size_t used) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        // A small buffer takes its few faults: a call would cost more.
        if (bytes < 4 * kPiece) return;
        auto begin = reinterpret_cast<uintptr_t>(data);
        if (begin != begin_) {
            begin_ = begin;
            done_ = begin + used;
        }
        if (failed_ || begin + used < done_) return;
        constexpr uintptr_t kPage = 4096;
        uintptr_t from = done_ & ~(kPage - 1);
        uintptr_t to = std::min(begin + bytes, done_ + kPiece) & ~(kPage - 1);
        done_ += kPiece;
        if (to > from && madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE))
            failed_ = true;
#else
        (void)data;
        (void)bytes;
        (void)used;
#endif
    }

    // `ahead` for `n` bytes written at once from `used` on (rows appended in a block).
    void ahead(const void* data, size_t bytes, size_t used, size_t n) noexcept {
        for (size_t k = 0; k <= n; k += kPiece) ahead(data, bytes, used + k);
    }

  private:
    static constexpr uintptr_t kPiece = uintptr_t(1) << 20;
    uintptr_t begin_ = 0, done_ = 0;
    bool failed_ = false;
};

bool all_blank(const CsvReader& rd) {
    for (size_t i = 0; i < rd.size(); ++i)
        if (!trimmed(rd[i]).empty()) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Two threads for a large text
//
// A large text is read by two threads (see io/csv_tail.hpp): the calling thread from the start,
// a second thread from the first line start at or past a byte near the middle to the end, into
// column parts of its own. When the caller's loop meets its first record at or past that byte,
// it takes the second thread's parts only if that record is where the second thread began and the
// second thread read to the end with no fault of any kind; otherwise (the line start was inside a
// quoted field, a faulty record, a failed read) the caller reads on by itself. The result is the
// one-thread read's: a row's slots are made from its record alone (the previous row and the
// builder's memos only save work), the first faulty record fails the read and only the caller
// reports it, with its own positions, and rows keep no positions that the second thread would
// have to have fixed. What differs is where the parts begin, which no value shows.

// The caller's share of the bytes. Taking the second thread's parts costs nothing (they are
// moved whole), so each thread takes about half.
constexpr double kCallerShare = 0.5;

class SplitRead {
  public:
    // Splits the text when it is large enough (or where `options.split_at` says) and its bytes
    // can be read from the middle; otherwise nothing happens.
    SplitRead(std::string_view text, const velora_io::FileChunks* file, const ReadOptions& options)
        : used_(options.splits_used),
          skip_empty_(options.skip_empty_rows),
          part_bytes_(options.part_bytes ? options.part_bytes : CellBytes::kLimit) {
        const uint64_t size = file ? file->size_hint() : text.size();
        uint64_t mid = options.split_at;
        if (!mid) mid = velora_io::split_point(size, kCallerShare);
        if (mid) tail_.emplace(text, file, mid);
        size_ = size;
        mid_ = std::min(mid, size);
        share_ = size ? double(size - mid_) / double(size) : 0;
    }
    SplitRead(const SplitRead&) = delete;
    SplitRead& operator=(const SplitRead&) = delete;
    ~SplitRead() { worker_.stop(); }  // before anything it uses goes

    // Records starting at or past this byte may be the second thread's.
    uint64_t boundary = UINT64_MAX;

    // Starts the second thread, once the caller has read its first record: records of `fields`
    // fields, read with `options`, into parts laid out as `layout`. True when it runs.
    bool start(const velora_io::CsvOptions& options, size_t fields, const FieldColumns& columns,
               const ColumnLayout& layout, size_t expected_rows) {
        if (!tail_ || !tail_->usable()) return false;
        options_ = options;
        fields_ = fields;
        columns_ = columns;
        layout_ = layout;
        expected_rows_ = size_t(double(expected_rows) * share_) + 1024;
        bytes_ = size_ - mid_ + 64;
        // Without a thread, one thread reads it all.
        if (!worker_.start([this] { return read(); })) return false;
        boundary = tail_->mid();
        running_ = true;
        return true;
    }
    // How many bytes of the text the caller reads: all of them unless the second thread runs.
    uint64_t caller_bytes() const noexcept { return (running_ ? mid_ : size_) + 64; }

    // Called once, on the first record the caller meets at or past `boundary`, starting at byte
    // `at`: appends the second thread's parts to `parts` and returns true when they are the rest
    // of the text; otherwise `parts` is left as it was.
    bool take_rest(uint64_t at, std::vector<ColumnPart>& parts) {
        boundary = UINT64_MAX;
        const size_t mine = parts.size();
        // Its first record is known before its first part is handed over.
        const bool whole = worker_.take([&] { return tail_->first_record() == at; },
                                        [&](ColumnPart& p) { parts.push_back(std::move(p)); });
        if (whole) {
            if (used_) ++*used_;
            return true;
        }
        parts.erase(parts.begin() + ptrdiff_t(mine), parts.end());
        return false;
    }

  private:
    // The second thread's read: a part handed over whenever its bytes are full, and the last at
    // the end.
    bool read() {
        velora_io::CsvTail& tail = *tail_;
        if (!tail.open(options_, fields_)) return false;
        ColumnBuilder builder(columns_, layout_, expected_rows_);
        Prefault prefault, prefault_bytes;
        ColumnPart part(part_bytes_);
        part.slots.reserve(expected_rows_ * layout_.width);
        // Its texts take no more than its share of the text: reserved, not backed by pages
        // until written.
        part.bytes.reserve(size_t(std::min<uint64_t>(bytes_, CellBytes::kLimit)));
        for (size_t n = 1;; ++n) {
            if (n % 4096 == 0 && worker_.stopping()) return false;
            const CsvReader::Status st = tail.next();
            if (st == CsvReader::Status::End) {
                worker_.hand_over(std::move(part));
                return true;
            }
            if (st == CsvReader::Status::Error) return false;
            const CsvReader& rd = tail.reader();
            if (skip_empty_ && all_blank(rd)) continue;
            prefault.ahead(part.slots.data(), part.slots.capacity() * sizeof(uint32_t),
                           part.slots.size() * sizeof(uint32_t));
            prefault_bytes.ahead(part.bytes.data(), part.bytes.capacity(), part.bytes.size());
            if (!builder.add(part, rd)) {
                worker_.hand_over(std::move(part));
                part = ColumnPart(part_bytes_);
                if (!builder.add(part, rd)) return false;  // the caller meets it too
            }
        }
    }

    uint64_t* const used_;
    const bool skip_empty_;
    const uint64_t part_bytes_;
    std::optional<velora_io::CsvTail> tail_;  // none: no split
    double share_ = 0;                        // the second thread's share of the bytes
    uint64_t size_ = 0, mid_ = 0;
    uint64_t bytes_ = 0;  // the second thread's bytes, once it runs
    bool running_ = false;
    velora_io::CsvOptions options_;
    size_t fields_ = 0;
    FieldColumns columns_{};
    ColumnLayout layout_{};
    size_t expected_rows_ = 0;
    velora_io::TailThread<ColumnPart> worker_;
};

// The read itself, over the text in memory (`file` null) or a file read in pieces.
ParseResult<ScheduleColumns> read_csv(std::string_view text, velora_io::FileChunks* file,
                                      const ReadOptions& options) {
    velora_io::CsvOptions copt;
    copt.delimiter = options.delimiter.value_or(',');
    copt.has_header = options.has_headers;
    copt.trim = false;
    copt.flexible = false;
    CsvReader rd(file ? file->view() : text, copt, file ? file->eof() : true);

    ScheduleColumns out;
    const uint64_t part_bytes = options.part_bytes ? options.part_bytes : CellBytes::kLimit;
    const size_t expected_rows = file ? estimate_rows(file->view(), file->eof(), file->size_hint())
                                      : estimate_rows(text, true, text.size());
    Prefault prefault, prefault_bytes;
    std::optional<ColumnBuilder> builder;
    SplitRead split(text, file, options);
    for (;;) {
        auto st = rd.next();
        if (st == CsvReader::Status::NeedMore) {
            if (auto r = file->advance(rd.consumed()); !r) return std::unexpected(r.error());
            rd.feed(file->view(), file->eof(), file->offset());
            continue;
        }
        if (st == CsvReader::Status::Error) return std::unexpected(ParseError::csv(rd.error()));
        if (!builder) {
            const std::vector<std::string>& headers = rd.header();
            ColumnMapping mapping = options.mapping ? *options.mapping
                                    : options.auto_detect && !headers.empty()
                                        ? ColumnMapping::auto_detect(headers)
                                        : ColumnMapping::default_mapping();
            const FieldColumns columns = FieldColumns::resolve(mapping, headers);
            bool read[kRowFieldCount];
            for (size_t i = 0; i < kRowFieldCount; ++i) read[i] = columns.column[i] >= 0;
            out.layout = ColumnLayout::of(read);
            builder.emplace(columns, out.layout, expected_rows);
            out.mapping = std::move(mapping);
            out.parts.emplace_back(part_bytes);
            // Every record has the first one's field count: the header row's, or this record's.
            size_t mine = expected_rows;
            if (st == CsvReader::Status::Record &&
                split.start(copt, options.has_headers ? headers.size() : rd.size(), columns,
                            out.layout, expected_rows))
                mine = size_t(double(expected_rows) * kCallerShare * 1.1) + 1024;
            out.parts.back().slots.reserve(mine * out.layout.width);
            // Its texts take no more than its share of the text: reserved, not backed by pages
            // until written.
            out.parts.back().bytes.reserve(
                size_t(std::min<uint64_t>(split.caller_bytes(), CellBytes::kLimit)));
        }
        if (st == CsvReader::Status::End) break;
        if (rd.position().byte >= split.boundary) [[unlikely]] {
            if (split.take_rest(rd.position().byte, out.parts)) break;
        }
        if (options.skip_empty_rows && all_blank(rd)) continue;
        ColumnPart* part = &out.parts.back();
        prefault.ahead(part->slots.data(), part->slots.capacity() * sizeof(uint32_t),
                       part->slots.size() * sizeof(uint32_t));
        prefault_bytes.ahead(part->bytes.data(), part->bytes.capacity(), part->bytes.size());
        if (!builder->add(*part, rd)) {
            part = &out.parts.emplace_back(part_bytes);
            // A new part holds any record short of 4 GiB of text.
            if (!builder->add(*part, rd)) throw std::bad_alloc();
        }
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Values

RowType parse_row_type(std::string_view text) noexcept {
    struct Word {
        std::string_view text;
        RowType type;
    };
    static constexpr Word kWords[] = {
        {"revenue", RowType::Revenue},
        {"service", RowType::Revenue},
        {"trip", RowType::Revenue},
        {"pull_out", RowType::PullOut},
        {"pull-out", RowType::PullOut},
        {"pullout", RowType::PullOut},
        {"po", RowType::PullOut},
        {"pull_in", RowType::PullIn},
        {"pull-in", RowType::PullIn},
        {"pullin", RowType::PullIn},
        {"pi", RowType::PullIn},
        {"deadhead", RowType::Deadhead},
        {"dead", RowType::Deadhead},
        {"dh", RowType::Deadhead},
        {"non_revenue", RowType::Deadhead},
        {"break", RowType::Break},
        {"brk", RowType::Break},
        {"meal", RowType::Break},
        {"relief", RowType::Relief},
        {"swap", RowType::Relief},
        {"changeover", RowType::Relief},
        {"layover", RowType::Layover},
        {"wait", RowType::Layover},
        {"dwell", RowType::Layover},
    };
    std::string_view t = velora_io::trim_unicode(text);
    // The longest word has 11 letters; a Kelvin sign takes three bytes for one letter.
    if (t.empty() || t.size() > 40) return RowType::Revenue;
    char buf[40];
    std::string_view l = lower_into(t, buf);
    for (const Word& w : kWords)
        if (w.text == l) return w.type;
    return RowType::Revenue;
}

std::optional<double> parse_coordinate(std::string_view s) noexcept {
    double v;
    if (velora_core::parse_decimal(s, v)) return v;
    // Otherwise only inf, infinity or nan in any case, after an optional sign.
    std::string_view body = s;
    bool neg = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        neg = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.size() > 8) return std::nullopt;  // longer than "infinity"
    char buf[8];
    std::string_view l = lower_into(body, buf);
    if (l == "inf" || l == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
    if (l == "nan") return std::optional<double>(NAN);
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Column mapping

ColumnMapping ColumnMapping::auto_detect(const std::vector<std::string>& headers) {
    ColumnMapping m;
    // First every field takes the first header that equals one of its fragments once case,
    // white space at either end, "_", "-" and spaces are set aside. Only then are fields still
    // unmatched given a header that contains a fragment, among the headers no field took by
    // equality: otherwise "start_time" would claim a "start_place" column for containing "start".
    std::vector<std::string> norm;
    norm.reserve(headers.size());
    for (const std::string& h : headers) norm.push_back(normalized(h));
    std::vector<bool> taken(headers.size(), false);
    bool matched[kRowFieldCount] = {};
    for (const Synonyms& s : kSynonyms) {
        for (size_t i = 0; i < headers.size() && !matched[size_t(s.field)]; ++i) {
            for (std::string_view frag : s.fragments) {
                if (norm[i] == normalized(frag)) {
                    m.add(std::string(field_name(s.field)), headers[i]);
                    matched[size_t(s.field)] = true;
                    taken[i] = true;
                    break;
                }
            }
        }
    }
    std::vector<std::string> low;
    low.reserve(headers.size());
    for (const std::string& h : headers) low.push_back(lower(h));
    for (const Synonyms& s : kSynonyms) {
        if (matched[size_t(s.field)]) continue;
        for (size_t i = 0; i < headers.size() && !matched[size_t(s.field)]; ++i) {
            if (taken[i]) continue;
            for (std::string_view frag : s.fragments) {
                if (low[i].find(frag) != std::string::npos) {
                    m.add(std::string(field_name(s.field)), headers[i]);
                    matched[size_t(s.field)] = true;
                    break;
                }
            }
        }
    }
    // Entries in field order, whichever pass found them.
    ColumnMapping ordered;
    for (size_t f = 0; f < kRowFieldCount; ++f)
        if (const std::string* h = m.get(field_name(RowField(f))))
            ordered.add(std::string(field_name(RowField(f))), *h);
    return ordered;
}

FieldColumns FieldColumns::resolve(const ColumnMapping& mapping,
                                   const std::vector<std::string>& headers) {
    std::unordered_map<std::string_view, int> index;
    // Inserted in column order, so the last of repeated headers wins.
    for (size_t i = 0; i < headers.size(); ++i) index[headers[i]] = int(i);
    FieldColumns cols;
    for (size_t f = 0; f < kRowFieldCount; ++f) {
        cols.column[f] = -1;
        if (const std::string* h = mapping.get(field_name(RowField(f)))) {
            auto it = index.find(*h);
            if (it != index.end()) cols.column[f] = it->second;
        }
    }
    return cols;
}

// ---------------------------------------------------------------------------------------------
// Reader

ScheduleRow ScheduleReader::parse_row(std::span<const std::string_view> record,
                                      const FieldColumns& columns) {
    ScheduleRow row;
    fill_row(
        row, [&](size_t i) { return record[i]; }, record.size(), columns,
        [](std::string_view v, size_t) { return Text(v); });
    return row;
}

ParseResult<ScheduleColumns> ScheduleReader::read_columns_path(const std::string& path,
                                                               const ReadOptions& options) const {
    if (auto r = velora_io::check_path(path); !r) return std::unexpected(std::move(r.error()));
    auto file = velora_io::FileChunks::open(path);
    if (!file) return std::unexpected(std::move(file.error()));
    return reading(path, read_csv({}, &*file, options));
}

ParseResult<ScheduleColumns> ScheduleReader::read_columns_str(std::string_view text,
                                                              const ReadOptions& options) const {
    return read_csv(text, nullptr, options);
}

namespace {
ParseResult<Schedule> as_schedule(ParseResult<ScheduleColumns> columns) {
    if (!columns) return std::unexpected(std::move(columns.error()));
    return columns->to_schedule();
}
}  // namespace

ParseResult<Schedule> ScheduleReader::read_path(const std::string& path,
                                                const ReadOptions& options) const {
    return as_schedule(read_columns_path(path, options));
}

ParseResult<Schedule> ScheduleReader::read_bytes(std::span<const char> bytes,
                                                 const ReadOptions& options) const {
    return as_schedule(read_csv(std::string_view(bytes.data(), bytes.size()), nullptr, options));
}

ParseResult<Schedule> ScheduleReader::read_str(std::string_view text,
                                               const ReadOptions& options) const {
    return as_schedule(read_csv(text, nullptr, options));
}

}  // namespace velora_schedule
