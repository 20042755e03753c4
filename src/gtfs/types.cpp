/*
 * Implements the interner's tables and the conversion of each raw GTFS record into its model
 * record. A text is found through the per-kind guesses in the header, then a filter that flags
 * surely new texts, then the linearly probed index; new entries wait in a pending batch until
 * `flush` puts them in the index. A borrowing interner starts from a copy of its base's tables,
 * and a Handover later moves its new texts into the base. The destructor gives back each entry's
 * unused credit. The conversions intern texts by kind, default absent values and map out-of-range
 * codes to fixed choices; only calendar dates and exception types can fail.
 */
#include "gtfs/types.hpp"

#include "io/str_cat.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/date.hpp"

namespace velora_gtfs {

using namespace velora_core;

Interner::~Interner() {
    // A scoped interner frees every block outright, whatever its count, since no text it handed
    // out may outlive it.
    if (scoped_) {
        for (const auto& entries : entries_)
            for (const Entry& e : entries) std::free(e.block);
        return;
    }
    for (size_t slot = 0; slot < kSlots; ++slot) {
        const auto& entries = entries_[slot];
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            // A borrowed entry's first credit was never counted by the block, so it is not given
            // back. For example, a borrowed entry at credit 1 that lends once refills to 1 +
            // kCredit and drops to kCredit; after four more lends it is at kCredit - 4 and gives
            // back kCredit - 5, which is what the block still counts on its behalf.
            const uint32_t owned = i < borrowed_[slot] ? e.credit - 1 : e.credit;
            if (owned) detail::release_block(e.block, owned);
        }
    }
}

Interner::Interner(const Interner& base, Borrow)
    : index_(base.index_),
      pending_(base.pending_),
      filter_(base.filter_),
      filter_shift_(base.filter_shift_),
      used_(base.used_) {
    // The copied pending batch keeps its order; room for kBatch keeps find_or_add's push_back from
    // reallocating.
    pending_.reserve(kBatch);
    for (size_t slot = 0; slot < kSlots; ++slot) {
        entries_[slot].reserve(base.entries_[slot].size() + 256);
        for (const Entry& e : base.entries_[slot]) {
            // Entries are copied in order into the same slot and number, so the copied index and
            // pending Refs point at the matching entries here, their follower guesses included.
            Entry& mine = entries_[slot].emplace_back(e);
            mine.credit = 1;  // not counted by the block: see borrowed_
        }
        borrowed_[slot] = entries_[slot].size();
    }
}

Interner::Handover::Handover(Interner& to, Interner& part) : to_(to), part_(part) {
    for (size_t slot = 0; slot < kSlots; ++slot) {
        const auto& entries = part.entries_[slot];
        // Only entries past the borrowed ones are new to `part`, taken kind by kind in the order
        // `part` first saw them.
        for (size_t i = part.borrowed_[slot]; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            std::string_view s(e.block->data, e.block->size);
            to_refs_.push_back(to.find_or_add(Key::of(s), s, Slot(slot)));
            from_.push_back(e.block);
        }
    }
    // Numbered only once every text has its entry here: nothing above reads a count.
    for (uint32_t n = 0; n < from_.size(); ++n) from_[n]->refs.store(n, std::memory_order_relaxed);
}

Interner::Handover::~Handover() {
    for (detail::TextBlock* b : from_) std::free(b);  // made by make_block, with malloc
    for (size_t slot = 0; slot < kSlots; ++slot) {
        // The counts go back to the borrowed entries alone, so `part` holds only `base`'s texts
        // again.
        part_.used_ -= part_.entries_[slot].size() - part_.borrowed_[slot];
        part_.entries_[slot].resize(part_.borrowed_[slot]);
    }
}

// Linear probing in an index kept at most half full, so every probe sequence ends at a free slot.
Interner::Ref Interner::find_or_add(const Key& k, std::string_view s, Slot slot) {
    uint32_t h = text_hash(s);
    // Growing before the add counts pending entries too. With 1024 slots, 511 used gives (512) * 2
    // = 1024, so no growth; 512 used gives 1026 > 1024, so the index doubles to 2048.
    if ((used_ + 1) * 2 > index_.size()) grow();
    auto [word, bits] = filter_bits(h);
    // A filter miss proves the text new, so the index is skipped and the entry only waits in the
    // batch.
    if ((filter_[word] & bits) != bits) {
        Ref r = add(k, s, slot, h);
        pending_.push_back(IndexSlot{r, h});  // never reallocates: room for kBatch is kept
        if (pending_.size() == kBatch) flush();
        return r;
    }
    // A filter hit may be a pending entry: the batch enters the index first so the probe sees
    // every entry.
    flush();
    size_t mask = index_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        IndexSlot& x = index_[i];
        if (x.entry == kNone) {
            x.entry = add(k, s, slot, h);
            x.hash = h;
            return x.entry;
        }
        // Comparing the stored hash first skips most unequal entries without reading them.
        if (x.hash == h && at(x.entry).holds(k, s)) return x.entry;
    }
}

Interner::Ref Interner::add(const Key& k, std::string_view s, Slot slot, uint32_t hash) {
    std::vector<Entry>& entries = entries_[slot];
    // Room first, so that nothing can fail once the block is made.
    if (entries.size() >= kNumberMask) throw std::length_error("too many texts");
    if (entries.size() == entries.capacity())
        entries.reserve(std::max<size_t>(256, entries.size() * 2));
    // The block starts with kCredit references, all held by the new entry.
    detail::TextBlock* b = detail::make_block(s, kCredit);
    entries.push_back(Entry{k.w0, k.w1, k.w2, k.size, kCredit, b});
    ++used_;
    auto [word, bits] = filter_bits(hash);
    filter_[word] |= bits;
    // For example, entry 5 of kStop (slot 1) is 1 << 29 | 5 = 0x20000005.
    return Ref(slot) << kKindShift | Ref(entries.size() - 1);
}

void Interner::flush() noexcept {
    size_t mask = index_.size() - 1;
    // All slots are requested before any is written, so the misses of up to kBatch slots overlap.
    for (const IndexSlot& p : pending_) __builtin_prefetch(&index_[p.hash & mask], 1);
    for (const IndexSlot& p : pending_) {
        size_t i = p.hash & mask;
        while (index_[i].entry != kNone) i = (i + 1) & mask;
        index_[i] = p;
    }
    pending_.clear();
}

void Interner::reserve(Slot slot, size_t n) {
    std::vector<Entry>& entries = entries_[slot];
    // Clamped so that reserving never goes past what add accepts.
    n = std::min<size_t>(n, kNumberMask - entries.size());
    entries.reserve(entries.size() + n);
    // The index is kept at most half full (see find_or_add). Unlike the entries' unused room, the
    // index is written whole, so it is sized ahead only up to a bound: a count estimated from a
    // size an archive merely declares must not cost memory that no text will use.
    constexpr size_t kAheadAtMost = size_t(1) << 19;
    size_t slots = std::max<size_t>(kFirstIndexSlots,
                                    std::bit_ceil((used_ + std::min(n, kAheadAtMost) + 1) * 2));
    if (slots > index_.size()) rebuild_index(slots);
}

// The slots carry their hashes: the index and the filter are rebuilt without reading an entry.
void Interner::rebuild_index(size_t slots) {
    std::vector<IndexSlot> index(slots);
    // Four bits per slot: 1024 slots give 64 words.
    std::vector<uint64_t> filter(index.size() * 4 / 64);
    // A default interner has no pending room until its first rebuild; reserving here keeps the
    // batch from reallocating later.
    if (pending_.capacity() < kBatch) pending_.reserve(kBatch);
    // Pending entries enter the old index first, so the loop below moves them along with the rest.
    flush();
    index_.swap(index);  // `index` is now the old one
    filter_.swap(filter);
    // With 64 words the shift is 58, so the top six bits of the product pick one of 64 words.
    filter_shift_ = 64 - std::countr_zero(filter_.size());
    size_t mask = index_.size() - 1;
    for (const IndexSlot& x : index) {
        if (x.entry == kNone) continue;
        size_t i = x.hash & mask;
        while (index_[i].entry != kNone) i = (i + 1) & mask;
        index_[i] = x;
        auto [word, bits] = filter_bits(x.hash);
        filter_[word] |= bits;
    }
}

namespace {
std::optional<Accessibility> accessibility(std::optional<uint8_t> v) {
    // Codes 0 to 2 only; anything else, like an absent value, is unknown.
    if (v && *v < 3) return static_cast<Accessibility>(*v);
    return std::nullopt;
}

PickupDropOffType pickup_drop_off(std::optional<uint8_t> v) {
    // Codes 0 to 3 only; an absent or larger code is regular service.
    if (v && *v < 4) return static_cast<PickupDropOffType>(*v);
    return PickupDropOffType::Regular;
}

RouteType route_type(uint16_t n) {
    if (n <= 7) return static_cast<RouteType>(n);
    if (n == 11) return RouteType::Trolleybus;
    if (n == 12) return RouteType::Monorail;
    // 8 to 10, and every extended code (700 and the like), are taken as buses.
    return RouteType::Bus;
}
}  // namespace

Agency from_raw(const RawAgency& r, Interner& in) {
    Agency a;
    // An absent id stays absent, while an empty required text becomes the empty Text from `text`.
    a.id = in.opt(r.agency_id);
    a.name = in.text(r.agency_name);
    a.url = in.text(r.agency_url);
    a.timezone = in.text(r.agency_timezone);
    a.lang = in.opt(r.agency_lang);
    a.phone = in.opt(r.agency_phone);
    a.fare_url = in.opt(r.agency_fare_url);
    a.email = in.opt(r.agency_email);
    return a;
}

Stop from_raw(const RawStop& r, Interner& in) {
    Stop s;
    s.id = in.text(r.stop_id, Interner::kStop);
    s.code = in.opt(r.stop_code);
    s.name = r.stop_name ? in.text(*r.stop_name) : Text();
    s.desc = in.opt(r.stop_desc);
    // Missing coordinates become 0.0 rather than a fault.
    s.latitude = r.stop_lat.value_or(0.0);
    s.longitude = r.stop_lon.value_or(0.0);
    s.zone_id = in.opt(r.zone_id);
    s.url = in.opt(r.stop_url);
    // Codes 0 to 4 only; absent or larger codes default to a plain stop.
    s.location_type = r.location_type && *r.location_type < 5
                          ? static_cast<LocationType>(*r.location_type)
                          : LocationType::Stop;
    s.parent_station = in.opt(r.parent_station);
    s.timezone = in.opt(r.stop_timezone);
    s.wheelchair_boarding = accessibility(r.wheelchair_boarding);
    s.platform_code = in.opt(r.platform_code);
    return s;
}

Route from_raw(const RawRoute& r, Interner& in) {
    Route x;
    x.id = in.text(r.route_id, Interner::kRoute);
    x.agency_id = in.opt(r.agency_id);
    x.short_name = in.opt(r.route_short_name);
    x.long_name = in.opt(r.route_long_name);
    x.desc = in.opt(r.route_desc);
    x.route_type = route_type(r.route_type);
    x.url = in.opt(r.route_url);
    x.color = in.opt(r.route_color);
    x.text_color = in.opt(r.route_text_color);
    // Passed through unchecked, unlike the trip and stop-time codes.
    x.sort_order = r.route_sort_order;
    x.continuous_pickup = r.continuous_pickup;
    x.continuous_drop_off = r.continuous_drop_off;
    x.network_id = in.opt(r.network_id);
    return x;
}

Trip from_raw(const RawTrip& r, Interner& in) {
    // Built in one initialisation, as a stop time is: no text is first defaulted and then
    // assigned over.
    return Trip{
        .id = in.text(r.trip_id, Interner::kTrip),
        .route_id = in.text(r.route_id, Interner::kRoute),
        .service_id = in.text(r.service_id, Interner::kService),
        .headsign = in.opt(r.trip_headsign, Interner::kHeadsign),
        .short_name = in.opt(r.trip_short_name),
        .direction_id = r.direction_id == 0   ? std::optional(Direction::Outbound)
                        : r.direction_id == 1 ? std::optional(Direction::Inbound)
                                              : std::nullopt,
        .wheelchair_accessible = accessibility(r.wheelchair_accessible),
        .bikes_allowed = accessibility(r.bikes_allowed),
        .block_id = in.opt(r.block_id, Interner::kBlock),
        .shape_id = in.opt(r.shape_id, Interner::kShape),
        .vehicle_journey_code = std::nullopt,
    };
}

// Timepoint is exact unless it is given as 0: an absent value counts as exact.
StopTime from_raw(const RawStopTime& r, Interner& in) {
    // Built in one initialisation: no field is first defaulted and then assigned.
    return StopTime{
        .trip_id = in.text(r.trip_id, Interner::kTrip),
        .stop_id = in.text(r.stop_id, Interner::kStop),
        .stop_headsign = in.opt(r.stop_headsign, Interner::kHeadsign),
        .shape_dist_traveled =
            r.shape_dist_traveled ? OptDouble(*r.shape_dist_traveled) : OptDouble(),
        // An unreadable time is no error: the time is simply unknown.
        .arrival_time = r.arrival_time ? parse_time_fast(*r.arrival_time) : OptSeconds(),
        .departure_time = r.departure_time ? parse_time_fast(*r.departure_time) : OptSeconds(),
        .stop_sequence = r.stop_sequence,
        .pickup_type = pickup_drop_off(r.pickup_type),
        .drop_off_type = pickup_drop_off(r.drop_off_type),
        .continuous_pickup = r.continuous_pickup,
        .continuous_drop_off = r.continuous_drop_off,
        .timepoint = !r.timepoint || *r.timepoint != 0,
    };
}

ParseResult<Calendar> from_raw(const RawCalendar& r, Interner& in) {
    // Both dates are checked before the service id is interned, so a failing row adds no text.
    auto start = parse_date_compact(r.start_date);
    if (!start) return std::unexpected(ParseError::invalid_date(std::string(r.start_date)));
    auto end = parse_date_compact(r.end_date);
    if (!end) return std::unexpected(ParseError::invalid_date(std::string(r.end_date)));
    Calendar c;
    c.service_id = in.text(r.service_id, Interner::kService);
    // Only the value 1 means the day runs; 2 or more counts as not running.
    c.monday = r.monday == 1;
    c.tuesday = r.tuesday == 1;
    c.wednesday = r.wednesday == 1;
    c.thursday = r.thursday == 1;
    c.friday = r.friday == 1;
    c.saturday = r.saturday == 1;
    c.sunday = r.sunday == 1;
    c.start_date = *start;
    c.end_date = *end;
    return c;
}

ParseResult<CalendarDate> from_raw(const RawCalendarDate& r, Interner& in) {
    auto date = parse_date_compact(r.date);
    if (!date) return std::unexpected(ParseError::invalid_date(std::string(r.date)));
    CalendarDate d;
    // Only 1 and 2 are accepted; the fault names the value read.
    if (r.exception_type == 1)
        d.exception_type = ExceptionType::Added;
    else if (r.exception_type == 2)
        d.exception_type = ExceptionType::Removed;
    else
        return std::unexpected(ParseError::invalid_data(
            velora_io::str_cat("Invalid exception_type: ", r.exception_type)));
    d.service_id = in.text(r.service_id, Interner::kService);
    d.date = *date;
    return d;
}

// No text is kept: the shape id serves only to group the points per file.
ShapePoint from_raw(const RawShape& r) {
    return ShapePoint{r.shape_pt_lat, r.shape_pt_lon, r.shape_pt_sequence, r.shape_dist_traveled};
}

}  // namespace velora_gtfs
