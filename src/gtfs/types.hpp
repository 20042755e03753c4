#pragma once
// The eight GTFS files this system reads and writes, their raw records (one CSV row mapped by
// column name, before interpretation) and the conversion of each raw record into its model record.
//
// Raw records view the text of the row they were read from: they live only while that row is
// being converted. An optional column that is missing from the header or empty after trimming is
// absent; a required text column that is empty is the empty text.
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

// Turns texts into shared `Text`s while a feed is loaded: equal texts share one block, taken from
// the load's `TextPool`. In front of the pool sit open-addressing tables of the texts handed out
// so far (flat arrays probed linearly, no node per entry), one per kind of text, so that the stop
// ids looked up on every stop time stay in a table small enough for the processor's caches. Stop
// times repeat the same trip id on consecutive rows, so the last text of each kind is also
// remembered and reused without any look-up when the next row carries the same one. Trips of one
// route call at the same stops in the same order, so each entry also remembers which entry was
// asked for right after it: the next stop id is first compared with that guess, and only a wrong
// guess costs a hash and a probe.
class Interner {
  public:
    enum Slot : uint8_t { kTrip, kStop, kHeadsign, kOther, kSlots };
    explicit Interner(velora_core::TextPool& pool) : pool_(pool) {}
    velora_core::Text text(std::string_view s, Slot slot = kOther) {
        Table& t = tables_[slot];
        if (t.last != kNone) {
            Entry& prev = t.entries[t.last];
            if (same(s, prev.text.view())) return prev.text;
            if (prev.next != kNone && same(s, t.entries[prev.next].text.view())) {
                t.last = prev.next;
                return t.entries[t.last].text;
            }
        }
        if (s.empty()) return velora_core::Text();
        if (t.used * 2 >= t.entries.size()) grow(t);  // moves `t.last` along
        uint32_t prev = t.last;
        t.last = lookup(t, s);
        if (prev != kNone) t.entries[prev].next = t.last;
        return t.entries[t.last].text;
    }
    velora_core::OptText opt(const OptField& s, Slot slot = kOther) {
        if (!s) return std::nullopt;
        return text(*s, slot);
    }

  private:
    // Identifiers are short: compared eight bytes at a time without a library call.
    static bool same(std::string_view a, std::string_view b) noexcept {
        if (a.size() != b.size()) return false;
        size_t n = a.size(), i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a.data() + i, 8);
            std::memcpy(&y, b.data() + i, 8);
            if (x != y) return false;
        }
        for (; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Entry {
        uint64_t hash = 0;
        velora_core::Text text;  // the empty text marks a free entry (empty texts are not stored)
        uint32_t next = kNone;   // the entry asked for right after this one, last time
    };
    struct Table {
        std::vector<Entry> entries;
        size_t used = 0;
        uint32_t last = kNone;  // the entry returned last; entry indexes are reset when it grows
    };
    // The index of the entry holding `s`, added when new. The table must have a free entry.
    uint32_t lookup(Table& t, std::string_view s);
    static void grow(Table& t);

    velora_core::TextPool& pool_;
    Table tables_[kSlots];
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

// `StopTime::parse_time` with a fast path for the usual HH:MM:SS form; same results.
inline velora_core::OptSeconds parse_time_fast(std::string_view t) noexcept {
    if (t.size() == 8 && t[2] == ':' && t[5] == ':') {
        auto d = [&](size_t i) { return unsigned(t[i]) - unsigned('0'); };
        unsigned a = d(0), b = d(1), c = d(3), e = d(4), f = d(6), g = d(7);
        // Unsigned wrap-around makes every non-digit larger than 9.
        if (a < 10 && b < 10 && c < 10 && e < 10 && f < 10 && g < 10)
            return (a * 10 + b) * 3600 + (c * 10 + e) * 60 + f * 10 + g;
    }
    auto v = velora_core::StopTime::parse_time(t);
    return v ? velora_core::OptSeconds(*v) : velora_core::OptSeconds();
}

}  // namespace velora_gtfs
