#pragma once
// The eight GTFS files this system reads and writes, their raw records (one CSV row mapped by
// column name, before interpretation) and the conversion of each raw record into its model record.
//
// Raw records view the text of the row they were read from: they live only while that row is
// being converted. An optional column that is missing from the header or empty after trimming is
// absent; a required text column that is empty is the empty text.
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "core/text.hpp"

namespace velora_gtfs {

using OptField = std::optional<std::string_view>;

struct RawAgency {
    OptField agency_id;
    std::string_view agency_name;
    std::string_view agency_url;
    std::string_view agency_timezone;
    OptField agency_lang;
    OptField agency_phone;
    OptField agency_fare_url;
    OptField agency_email;
};

struct RawStop {
    std::string_view stop_id;
    OptField stop_code;
    OptField stop_name;
    OptField stop_desc;
    std::optional<double> stop_lat;
    std::optional<double> stop_lon;
    OptField zone_id;
    OptField stop_url;
    std::optional<uint8_t> location_type;
    OptField parent_station;
    OptField stop_timezone;
    std::optional<uint8_t> wheelchair_boarding;
    OptField platform_code;
};

struct RawRoute {
    std::string_view route_id;
    OptField agency_id;
    OptField route_short_name;
    OptField route_long_name;
    OptField route_desc;
    uint16_t route_type = 0;
    OptField route_url;
    OptField route_color;
    OptField route_text_color;
    std::optional<uint32_t> route_sort_order;
    std::optional<uint8_t> continuous_pickup;
    std::optional<uint8_t> continuous_drop_off;
    OptField network_id;
};

struct RawTrip {
    std::string_view route_id;
    std::string_view service_id;
    std::string_view trip_id;
    OptField trip_headsign;
    OptField trip_short_name;
    std::optional<uint8_t> direction_id;
    OptField block_id;
    OptField shape_id;
    std::optional<uint8_t> wheelchair_accessible;
    std::optional<uint8_t> bikes_allowed;
};

struct RawStopTime {
    std::string_view trip_id;
    OptField arrival_time;
    OptField departure_time;
    std::string_view stop_id;
    uint32_t stop_sequence = 0;
    OptField stop_headsign;
    std::optional<uint8_t> pickup_type;
    std::optional<uint8_t> drop_off_type;
    std::optional<uint8_t> continuous_pickup;
    std::optional<uint8_t> continuous_drop_off;
    std::optional<double> shape_dist_traveled;
    std::optional<uint8_t> timepoint;
};

struct RawCalendar {
    std::string_view service_id;
    uint8_t monday = 0;
    uint8_t tuesday = 0;
    uint8_t wednesday = 0;
    uint8_t thursday = 0;
    uint8_t friday = 0;
    uint8_t saturday = 0;
    uint8_t sunday = 0;
    std::string_view start_date;
    std::string_view end_date;
};

struct RawCalendarDate {
    std::string_view service_id;
    std::string_view date;
    uint8_t exception_type = 0;
};

struct RawShape {
    std::string_view shape_id;
    double shape_pt_lat = 0.0;
    double shape_pt_lon = 0.0;
    uint32_t shape_pt_sequence = 0;
    std::optional<double> shape_dist_traveled;
};

// Turns texts into shared `Text`s while a feed is loaded: equal texts share one block. The
// interner owns the blocks through one table of every text handed out so far: entries kept in
// dense arrays, one per kind of text (`Slot`) in the order the texts were first seen, found
// through one open-addressing index (flat arrays probed linearly, no node per entry, nothing
// moved when the index grows). A text's entry lives in the array of the kind that saw it first
// and serves every kind; the arrays keep the stop ids looked up on every stop time together, in
// a few hundred kilobytes that stay in the processor's caches.
//
// Three tricks keep the look-ups of a stop time inside the entries, away from the text blocks on
// the heap and away from the index:
// - An entry carries the text's length and its bytes packed into three words (the first sixteen
//   and the last eight bytes), so a text of at most 24 bytes is compared inside the entry, and a
//   longer one reads its block only for its middle bytes once all of that agreed.
// - Guesses before the index. Each kind remembers the entry it returned last: stop times repeat
//   the same trip id on consecutive rows. Each entry remembers the two entries asked for right
//   after it, most recent first: trips of one route call at the same stops in the same order,
//   and a stop served by two patterns has two followers. Only when the last text and both
//   guesses are wrong does a look-up cost a hash and a probe (a text new to the load only a
//   test of a small filter: see `pending_`). A text used by two kinds has one entry, and so
//   one pair of guesses; a wrong guess is only a slower look-up.
// - Handing out a text costs no reference count on its block: each entry holds a stock of
//   references (`credit`) counted in its block and hands them out one by one, giving back what
//   is left when the interner goes.
class Interner {
  public:
    enum Slot : uint8_t {
        kTrip,
        kStop,
        kHeadsign,
        kRoute,
        kService,
        kBlock,
        kShape,
        kOther,
        kSlots
    };
    Interner() = default;
    // An interner for a second thread reading part of a file while `base` serves the first: it
    // starts out knowing every text `base` holds, in tables of its own, so that it finds them
    // without touching `base` and hands out `base`'s own blocks (whose counts are atomic). Texts
    // new to it get blocks of its own, which a Handover moves into `base` afterwards. Made on
    // `base`'s thread; `base` must outlive it.
    struct Borrow {};
    Interner(const Interner& base, Borrow);
    // An interner for a parse that lets each record go right after reading it: every text it
    // hands out is given up uncounted (UnpublishedTexts::take) or gone before the interner goes,
    // which then frees its blocks whatever their counts say. No text of it may outlive it.
    struct Scoped {};
    explicit Interner(Scoped) noexcept : scoped_(true) {}
    Interner(const Interner&) = delete;
    Interner& operator=(const Interner&) = delete;
    ~Interner();

    // Inlined into the record conversions: a stop time makes three calls.
    [[gnu::always_inline]] velora_core::Text text(std::string_view s, Slot slot = kOther) {
        if (s.empty()) return velora_core::Text();
        const Key k = Key::of(s);
        Ref& last = last_[slot];
        if (last != kNone) {
            Entry& prev = at(last);
            if (prev.holds(k, s)) return lend(prev);
            if (prev.next != kNone) {
                Entry& guess = at(prev.next);
                if (guess.holds(k, s)) {
                    last = prev.next;
                    return lend(guess);
                }
            }
            if (prev.next2 != kNone) {
                Entry& guess = at(prev.next2);
                if (guess.holds(k, s)) {
                    std::swap(prev.next, prev.next2);  // most recent first
                    last = prev.next;
                    return lend(guess);
                }
            }
        }
        Ref r = find_or_add(k, s, slot);  // may move entries: no reference kept across
        if (last != kNone) {
            Entry& prev = at(last);
            prev.next2 = prev.next;
            prev.next = r;
        }
        last = r;
        return lend(at(r));
    }
    [[gnu::always_inline]] velora_core::OptText opt(const OptField& s, Slot slot = kOther) {
        if (!s) return std::nullopt;
        return text(*s, slot);
    }
    // Room for `n` more texts of `slot`, for a file that brings a new one on about every record
    // (the trip ids of trips.txt): its entries and the index then grow once instead of doubling
    // their way up, copying and touching twice the memory. Entries not used are never written.
    void reserve(Slot slot, size_t n);
    // How many texts it holds.
    size_t size() const noexcept { return used_; }

  private:
    // An entry's place: the kind whose array holds it in the top three bits, its number there in
    // the others. kNone is no entry (no array reaches that number: see find_or_add).
    using Ref = uint32_t;
    static constexpr unsigned kKindShift = 29;
    static_assert(kSlots <= 8);
    static constexpr Ref kNumberMask = (Ref(1) << kKindShift) - 1;
    static constexpr Ref kNone = UINT32_MAX;
    // References an entry takes from its block in one step. Invariant: the block counts `credit`
    // references on the entry's behalf besides those of the texts handed out, and `credit` never
    // drops below one while the interner lives, so the block lives as long as the entry whatever
    // becomes of the texts handed out. Small enough that a block's count stays far from its limit
    // however many copies of its texts are made.
    static constexpr uint32_t kCredit = 1u << 24;

    // A text packed for comparison: its length and the words described above. Two texts are
    // equal exactly when their keys are equal and, past 24 bytes, their bytes 16 to size - 8.
    struct Key {
        uint64_t w0, w1, w2;  // bytes 0-7 and 8-15 zero-padded; bytes size-8 .. size when longer
        uint32_t size;
        static Key of(std::string_view s) noexcept {
            using velora_core::detail::load_upto8;
            using velora_core::detail::load_word;
            const char* p = s.data();
            size_t n = s.size();
            if (n > 16) return {load_word(p), load_word(p + 8), load_word(p + n - 8), uint32_t(n)};
            if (n > 8) return {load_word(p), load_upto8(p + 8, n - 8), 0, uint32_t(n)};
            return {load_upto8(p, n), 0, 0, uint32_t(n)};
        }
    };
    struct Entry {
        uint64_t w0, w1, w2;  // the text's `Key`
        uint32_t size;
        uint32_t credit;  // references held for handing out (see kCredit)
        velora_core::detail::TextBlock* block;
        Ref next = kNone;   // the entry asked for right after this one, last time
        Ref next2 = kNone;  // the one asked for after it before that

        bool holds(const Key& k, std::string_view s) const noexcept {
            if (((w0 ^ k.w0) | (w1 ^ k.w1) | (w2 ^ k.w2) | (size ^ k.size)) != 0) return false;
            return size <= 24 || std::memcmp(block->data + 16, s.data() + 16, size - 24) == 0;
        }
    };
    static_assert(sizeof(Entry) == 48);
    struct IndexSlot {
        Ref entry = kNone;  // kNone: a free slot
        uint32_t hash = 0;  // text_hash of the entry's text: most mismatches skip the entry
    };

    Entry& at(Ref r) noexcept { return entries_[r >> kKindShift][r & kNumberMask]; }
    [[gnu::always_inline]] static velora_core::Text lend(Entry& e) noexcept {
        if (e.credit == 1) [[unlikely]] {
            velora_core::detail::retain_block(e.block, kCredit);
            e.credit += kCredit;
        }
        --e.credit;
        return velora_core::Text::adopt(e.block);
    }
    // The entry holding `s` (not empty), added to the array of `slot` when new.
    Ref find_or_add(const Key& k, std::string_view s, Slot slot);
    // A new entry for `s`, its bits set in the filter; not yet in the index.
    Ref add(const Key& k, std::string_view s, Slot slot, uint32_t hash);
    // The pending entries into the index, their slots loaded all at once first.
    void flush() noexcept;
    // The index's first size, the smallest the filter's layout allows (a word per 16 slots).
    static constexpr size_t kFirstIndexSlots = 1024;
    void grow() { rebuild_index(index_.empty() ? kFirstIndexSlots : index_.size() * 2); }
    void rebuild_index(size_t slots);
    // A hash's place in the filter: one word, and two bits in it (one cache line per look-up).
    std::pair<size_t, uint64_t> filter_bits(uint32_t hash) const noexcept {
        uint64_t m = uint64_t(hash) * 0x9e3779b97f4a7c15ULL;
        return {size_t(m >> filter_shift_), uint64_t(1) << (m & 63) | uint64_t(1) << (m >> 6 & 63)};
    }

    // Texts new to the load are not looked up in the index: a text whose filter bits are not
    // both set is surely new. Such entries wait in `pending_` and enter the index in batches, so
    // that the cache misses of a batch's slots overlap instead of costing one wait per new text
    // (trips.txt brings a new trip id on every row). Invariant: every entry is in the index or in
    // `pending_`, and has its bits set in `filter_`; the index is probed only with nothing
    // pending.
    static constexpr size_t kBatch = 32;
    std::vector<Entry> entries_[kSlots];
    std::vector<IndexSlot> index_;    // a power of two long, at most half used
    std::vector<IndexSlot> pending_;  // at most kBatch entries not yet in the index
    std::vector<uint64_t> filter_;    // four bits per index slot
    unsigned filter_shift_ = 63;      // 64 - log2 of the filter's words, set by rebuild_index()
    size_t used_ = 0;                 // entries in all arrays
    Ref last_[kSlots] = {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone};
    // Entries at the start of each array that are another interner's texts (see Borrow). Their
    // credit starts at one that the block does not count: that one is never given back.
    size_t borrowed_[kSlots] = {};
    bool scoped_ = false;

  public:
    // Texts of a file read in two parts on two threads, moved from the second part's interner
    // (made with Borrow from this one) into this one, the first part's. On construction every
    // text new to `part` (whose thread has finished) is looked up here, and added when new, kind
    // by kind in the order `part` first saw them; `adopt` then turns a text `part` handed out
    // into this interner's text of the same content, so that equal texts share one block as if
    // one interner had read the whole file. Texts `part` borrowed are this interner's already.
    // The destructor frees the blocks of `part`'s new texts, whatever references they count, and
    // drops their entries: by then every such text `part` handed out must have gone through
    // `adopt`. `any()` tells whether there were any.
    //
    // Invariant: while the handover lives, the reference count of each of `part`'s blocks holds
    // the block's number in `from_` instead; `adopt` knows a block of `part` by finding it at
    // that number, and leaves any other block (a text made elsewhere) as it is.
    class Handover {
      public:
        Handover(Interner& to, Interner& part);
        Handover(const Handover&) = delete;
        Handover& operator=(const Handover&) = delete;
        ~Handover();

        void adopt(velora_core::Text& t) noexcept {
            velora_core::detail::TextBlock* b = velora_core::UnpublishedTexts::block(t);
            if (!b) return;
            // Immortal blocks (the absent text) count UINT32_MAX, beyond every number.
            const uint32_t n = b->refs.load(std::memory_order_relaxed);
            if (n >= from_.size() || from_[n] != b) return;
            velora_core::UnpublishedTexts::take(t);  // uncounted: the block goes with `part`
            t = lend(to_.at(to_refs_[n]));
        }
        void adopt(velora_core::OptText& t) noexcept {
            adopt(velora_core::UnpublishedTexts::inner(t));
        }
        bool any() const noexcept { return !from_.empty(); }
        // Asks for the count `adopt` will read, ahead of time: the blocks lie scattered.
        static void prefetch(velora_core::Text& t) noexcept {
            __builtin_prefetch(velora_core::UnpublishedTexts::block(t));
        }
        static void prefetch(velora_core::OptText& t) noexcept {
            prefetch(velora_core::UnpublishedTexts::inner(t));
        }

      private:
        Interner& to_;
        Interner& part_;
        std::vector<velora_core::detail::TextBlock*> from_;  // part's blocks, numbered
        std::vector<Ref> to_refs_;                           // their entries here, by number
    };
};

// Raw record to model record, following the GTFS value rules (defaults, out-of-range codes).
velora_core::Agency from_raw(const RawAgency& r, Interner& in);
velora_core::Stop from_raw(const RawStop& r, Interner& in);
velora_core::Route from_raw(const RawRoute& r, Interner& in);
velora_core::Trip from_raw(const RawTrip& r, Interner& in);
velora_core::StopTime from_raw(const RawStopTime& r, Interner& in);
velora_core::ParseResult<velora_core::Calendar> from_raw(const RawCalendar& r, Interner& in);
velora_core::ParseResult<velora_core::CalendarDate> from_raw(const RawCalendarDate& r,
                                                             Interner& in);
// One point of a shape; the grouping into shapes is done per file (see `parse_shapes`).
velora_core::ShapePoint from_raw(const RawShape& r);

// For eight bytes in a word (byte i at bits 8i..8i+7): the top bit of every byte above 9, so 0
// exactly when every byte is 0..9. A byte at most 0x7F plus 0x76 stays below 0x100 and has its
// top bit set exactly when the byte is above 9; a byte from 0x80 on is flagged by its own top bit
// and may carry into the next one, so bytes above the lowest flag may be flagged too, never
// bytes below it: the lowest flag is the first byte above 9.
inline uint64_t bytes_above_nine(uint64_t w) noexcept {
    return ((w + 0x7676'7676'7676'7676ull) | w) & 0x8080'8080'8080'8080ull;
}

// `StopTime::parse_time` with a fast path for the usual HH:MM:SS form; same results.
inline velora_core::OptSeconds parse_time_fast(std::string_view t) noexcept {
    if (std::endian::native == std::endian::little && t.size() == 8) {
        // The eight bytes as one word. XOR with "00:00:00" maps the digits, and only them, to
        // 0..9 and the colons, and only them, to 0.
        uint64_t x;
        std::memcpy(&x, t.data(), 8);
        const uint64_t y = x ^ 0x3030'3A30'303A'3030ull;
        if (bytes_above_nine(y) == 0 && (y & 0x0000'FF00'00FF'0000ull) == 0) {
            // Each byte times ten plus the next one: two-digit values, no byte overflows (at
            // most 99), read at bytes 0, 3 and 6.
            const uint64_t u = y * 10 + (y >> 8);
            return unsigned(u & 0xFF) * 3600 + unsigned((u >> 24) & 0xFF) * 60 +
                   unsigned((u >> 48) & 0xFF);
        }
    }
    auto v = velora_core::StopTime::parse_time(t);
    return v ? velora_core::OptSeconds(*v) : velora_core::OptSeconds();
}

}  // namespace velora_gtfs
