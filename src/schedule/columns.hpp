#pragma once
// The rows of a schedule as the reader finds them, before any row is built: for each row a slot
// per field read (a text cell, a coordinate, a row type) and the bytes of the texts beside them.
// Reading a schedule into this form costs a copy of each new cell text and no allocation per
// row; the `ScheduleRow`s are built from it when they are asked for, and an Arrow table can be
// built from it directly (see arrow/schedule_columns.hpp).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/model.hpp"

namespace velora_schedule {

// Whether the `n` bytes at `a` and at `b` are equal. Texts of up to 32 bytes (identifiers, times,
// places, headsigns) are compared a word at a time inline instead of through a call.
inline bool same_bytes(const char* a, const char* b, size_t n) noexcept {
    using velora_core::detail::load_upto8;
    using velora_core::detail::load_word;
    if (n <= 8) return load_upto8(a, n) == load_upto8(b, n);
    if (n > 32) return std::memcmp(a, b, n) == 0;
    // Whole words from the start, then the last word, which overlaps the one before it unless n
    // is a multiple of 8: every word lies inside the n bytes.
    for (size_t i = 0; i + 8 < n; i += 8)
        if (load_word(a + i) != load_word(b + i)) return false;
    return load_word(a + n - 8) == load_word(b + n - 8);
}

// A hash of a cell's text for the readers' tables of repeated texts: eight bytes at a time,
// multiply and fold; short identifiers take one or two rounds.
inline uint64_t cell_hash(std::string_view s) noexcept {
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ s.size();
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
    }
    if (i < s.size()) {
        uint64_t w = velora_core::detail::load_upto8(s.data() + i, s.size() - i);
        h = (h ^ w) * 0xC4CEB9FE1A85EC53ULL;
        h ^= h >> 29;
    }
    return h * 0x9E3779B97F4A7C15ULL;
}

// Which slots of a row hold each canonical field. Text fields take one slot (an offset into the
// part's bytes, 0 when absent), coordinates two (the bits of an OptDouble), the row type one.
struct ColumnLayout {
    static constexpr int kNotRead = -1;
    int slot[kRowFieldCount];
    size_t width = 0;  // slots per row

    // The layout of the fields that `read[f]` says are read, in field order.
    static ColumnLayout of(const bool (&read)[kRowFieldCount]);
    bool is_read(RowField f) const noexcept { return slot[size_t(f)] != kNotRead; }
};

// The texts of a part: each is its length (LEB128, one byte below 128) followed by its bytes, at
// an offset below 2^32. Offset 0 holds no text, so that slot value 0 means absent. Grown with
// realloc, which moves a large buffer by remapping its pages instead of copying them.
class CellBytes {
  public:
    // The most bytes a part holds: its offsets are 32 bits.
    static constexpr uint64_t kLimit = uint64_t(UINT32_MAX);

    // `limit`: where a part is full, below kLimit only for tests (see ReadOptions).
    explicit CellBytes(uint64_t limit = kLimit) noexcept : limit_(std::min(limit, kLimit)) {}
    CellBytes(CellBytes&& o) noexcept
        : data_(o.data_), size_(o.size_), cap_(o.cap_), limit_(o.limit_) {
        o.data_ = nullptr;
        o.size_ = o.cap_ = 0;
    }
    CellBytes& operator=(CellBytes&& o) noexcept {
        if (this != &o) {
            std::free(data_);
            data_ = o.data_;
            size_ = o.size_;
            cap_ = o.cap_;
            limit_ = o.limit_;
            o.data_ = nullptr;
            o.size_ = o.cap_ = 0;
        }
        return *this;
    }
    CellBytes(const CellBytes&) = delete;
    CellBytes& operator=(const CellBytes&) = delete;
    ~CellBytes() { std::free(data_); }

    void reserve(size_t n) {
        if (n > cap_) grow_to(n);
    }
    // Whether a text with its length, `n` bytes, fits: when it keeps the offsets 32 bits, and
    // below the limit unless it is in the part's first row.
    bool fits(uint64_t n, bool first_row) const noexcept {
        return size_ + n + 1 <= (first_row ? kLimit : limit_);
    }
    // Appends `s` (which `fits`) and returns its offset.
    uint32_t add(std::string_view s) {
        if (size_ == 0) {
            reserve(64);
            data_[size_++] = 0;  // offset 0: no text
        }
        const size_t need = size_ + s.size() + 10;
        if (need > cap_) grow_to(need);
        const auto at = uint32_t(size_);
        size_t n = s.size();
        while (n >= 0x80) {
            data_[size_++] = char(0x80 | (n & 0x7F));
            n >>= 7;
        }
        data_[size_++] = char(n);
        if (!s.empty()) std::memcpy(data_ + size_, s.data(), s.size());  // null when empty
        size_ += s.size();
        return at;
    }
    // The text at `at` (an offset `add` returned).
    [[gnu::always_inline]] std::string_view at(uint32_t at) const noexcept {
        const auto* p = reinterpret_cast<const unsigned char*>(data_ + at);
        size_t n = p[0];
        if (n < 0x80) return {reinterpret_cast<const char*>(p + 1), n};
        n &= 0x7F;
        unsigned shift = 7;
        size_t k = 1;
        for (;; ++k, shift += 7) {
            n |= size_t(p[k] & 0x7F) << shift;
            if (p[k] < 0x80) break;
        }
        return {reinterpret_cast<const char*>(p + k + 1), n};
    }
    size_t size() const noexcept { return size_; }
    size_t capacity() const noexcept { return cap_; }
    const char* data() const noexcept { return data_; }
    // Drops the texts added since the size was `n`.
    void truncate(size_t n) noexcept { size_ = std::min(size_, n); }

  private:
    void grow_to(size_t n) {
        size_t cap = cap_ ? cap_ : 64;
        while (cap < n) cap *= 2;
        void* p = std::realloc(data_, cap);
        if (!p) throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        cap_ = cap;
    }
    char* data_ = nullptr;
    size_t size_ = 0, cap_ = 0;
    uint64_t limit_;
};

// Rows read by one thread, in order, up to the limit of their bytes.
struct ColumnPart {
    explicit ColumnPart(uint64_t limit = CellBytes::kLimit) : bytes(limit) {}
    std::vector<uint32_t> slots;  // rows × width
    CellBytes bytes;
    size_t rows = 0;
};

class ScheduleColumns {
  public:
    ColumnLayout layout{};
    std::vector<ColumnPart> parts;
    // The mapping the read used.
    std::optional<ColumnMapping> mapping;

    size_t size() const noexcept {
        size_t n = 0;
        for (const ColumnPart& p : parts) n += p.rows;
        return n;
    }

    // The cell of a text field in `row` (the row's slots) of `part`: absent or the text.
    static std::optional<std::string_view> text(const ColumnPart& part, const uint32_t* row,
                                                int slot) noexcept {
        if (slot < 0 || row[slot] == 0) return std::nullopt;
        return part.bytes.at(row[slot]);
    }
    static OptDouble coordinate(const uint32_t* row, int slot) noexcept {
        if (slot < 0) return OptDouble();
        double d;
        std::memcpy(&d, row + slot, sizeof d);
        return OptDouble(d);  // the bits of an OptDouble, its absence included
    }
    static RowType row_type(const uint32_t* row, int slot) noexcept {
        return slot < 0 ? RowType::Revenue : RowType(row[slot]);
    }

    // The rows, texts that repeat in neighbouring rows or often sharing one block.
    std::vector<ScheduleRow> rows() const;
    // A schedule with these rows and the mapping, both caches absent.
    Schedule to_schedule() const;

    // As the schedule of these rows gives them (see Schedule).
    ScheduleSummary summary() const;
    size_t revenue_trip_count() const;
    // Distinct present values of a text field, ascending byte order; trip ids only of revenue
    // trips.
    std::vector<std::string> distinct(RowField f) const;
};

}  // namespace velora_schedule
