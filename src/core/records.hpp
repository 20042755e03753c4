#pragma once
// The in-memory records of a public-transport feed, shared by every subsystem. Records are plain
// values; they refer to each other by identifier text only.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/optional.hpp"
#include "core/text.hpp"

namespace velora_core {

using Date = std::chrono::year_month_day;

enum class LocationType : uint8_t {
    Stop = 0,
    Station = 1,
    EntranceExit = 2,
    GenericNode = 3,
    BoardingArea = 4
};
enum class Accessibility : uint8_t { NoInformation = 0, Yes = 1, No = 2 };
enum class RouteType : uint16_t {
    Tram = 0,
    Subway = 1,
    Rail = 2,
    Bus = 3,
    Ferry = 4,
    CableTram = 5,
    AerialLift = 6,
    Funicular = 7,
    Trolleybus = 11,
    Monorail = 12,
};
enum class Direction : uint8_t { Outbound = 0, Inbound = 1 };
enum class PickupDropOffType : uint8_t {
    Regular = 0,
    NotAvailable = 1,
    PhoneAgency = 2,
    CoordinateWithDriver = 3
};
enum class ExceptionType : uint8_t { Added = 1, Removed = 2 };

// The number of an enumeration value, for output.
template <class E>
constexpr auto number(E e) noexcept {
    return static_cast<std::underlying_type_t<E>>(e);
}

struct Agency {
    OptText id;
    Text name;
    Text url;
    Text timezone;
    OptText lang;
    OptText phone;
    OptText fare_url;
    OptText email;
};

struct Stop {
    Text id;
    OptText code;
    Text name;
    OptText desc;
    double latitude = 0.0;
    double longitude = 0.0;
    OptText zone_id;
    OptText url;
    LocationType location_type = LocationType::Stop;
    std::optional<Accessibility> wheelchair_boarding;
    OptText parent_station;
    OptText timezone;
    OptText platform_code;
    OptText atco_code;
    OptText naptan_code;
};

struct Route {
    Text id;
    OptText agency_id;
    OptText short_name;
    OptText long_name;
    OptText desc;
    RouteType route_type = RouteType::Bus;
    OptText url;
    OptText color;
    OptText text_color;
    std::optional<uint32_t> sort_order;
    std::optional<uint8_t> continuous_pickup;
    std::optional<uint8_t> continuous_drop_off;
    OptText network_id;
};

struct Trip {
    Text id;
    Text route_id;
    Text service_id;
    OptText headsign;
    OptText short_name;
    std::optional<Direction> direction_id;
    std::optional<Accessibility> wheelchair_accessible;
    std::optional<Accessibility> bikes_allowed;
    OptText block_id;
    OptText shape_id;
    OptText vehicle_journey_code;
};

// Laid out for size: a feed holds tens of millions of these (56 bytes each).
struct StopTime {
    Text trip_id;
    Text stop_id;
    OptText stop_headsign;
    OptDouble shape_dist_traveled;
    OptSeconds arrival_time;
    OptSeconds departure_time;
    uint32_t stop_sequence = 0;
    PickupDropOffType pickup_type = PickupDropOffType::Regular;
    PickupDropOffType drop_off_type = PickupDropOffType::Regular;
    std::optional<uint8_t> continuous_pickup;
    std::optional<uint8_t> continuous_drop_off;
    bool timepoint = true;

    // The value of an HH:MM:SS time-of-day text, or nothing when it is not a valid time.
    static std::optional<uint32_t> parse_time(std::string_view text) noexcept;
    // HH:MM:SS, hours padded to two digits and written in full above 99.
    static std::string format_time(uint32_t seconds);
};

// A copy of `r` whose trip id and headsign references are added by `trip` and `headsign` (see
// RetainRun): both usually repeat along a trip's stop times, while the stop id changes each time.
inline StopTime copy_in_runs(const StopTime& r, RetainRun& trip, RetainRun& headsign) noexcept {
    // Every member is listed below: a new one must be added there too.
    static_assert(sizeof(StopTime) == 56);
    return StopTime{
        .trip_id = trip.copy(r.trip_id),
        .stop_id = r.stop_id,
        .stop_headsign = headsign.copy(r.stop_headsign),
        .shape_dist_traveled = r.shape_dist_traveled,
        .arrival_time = r.arrival_time,
        .departure_time = r.departure_time,
        .stop_sequence = r.stop_sequence,
        .pickup_type = r.pickup_type,
        .drop_off_type = r.drop_off_type,
        .continuous_pickup = r.continuous_pickup,
        .continuous_drop_off = r.continuous_drop_off,
        .timepoint = r.timepoint,
    };
}

struct Calendar {
    Text service_id;
    bool monday = false;
    bool tuesday = false;
    bool wednesday = false;
    bool thursday = false;
    bool friday = false;
    bool saturday = false;
    bool sunday = false;
    Date start_date{};
    Date end_date{};
};

struct CalendarDate {
    Text service_id;
    Date date{};
    ExceptionType exception_type = ExceptionType::Added;
};

struct ShapePoint {
    double latitude = 0.0;
    double longitude = 0.0;
    uint32_t sequence = 0;
    std::optional<double> dist_traveled;
    // The point's record in shapes.txt, counted from 1 (0: not read from a file). Shapes keep
    // their points grouped and sorted; this gives the file's order back, and the point's row of
    // the file's extra columns.
    uint32_t row = 0;
};

struct Shape {
    Text id;
    std::vector<ShapePoint> points;
};

// A file of a feed that the model does not hold (feed_info.txt, frequencies.txt, fares...), kept
// byte for byte so that a feed written again loses nothing. The bytes are shared by the copies of
// a feed: they never change.
struct OtherFile {
    std::string name;
    std::shared_ptr<const std::string> bytes;
};

// The columns of a GTFS file that the model has no member for, kept as the text of each field so
// that a feed written again loses none. Row r holds the fields of the file's r-th record kept
// (counted from 0): for every file but shapes.txt the record at r in the feed's list, for
// shapes.txt the point whose `row` is r + 1. The rows line up with a list only while it has as
// many records: a list changed since it was read loses its extra columns on writing.
struct ExtraColumns {
    std::vector<std::string> names;
    // The rows in parts (a file read on two threads has two), each part row after row, each field
    // as its length (7 bits a byte, low bits first, the top bit set on every byte but the last)
    // and its bytes: one end per row, no allocation per field, and no copy to join the parts.
    struct Part {
        std::string bytes;
        std::vector<uint64_t> ends;  // where each row ends in `bytes`
    };
    std::vector<Part> parts = std::vector<Part>(1);

    size_t rows() const noexcept {
        size_t n = 0;
        for (const Part& p : parts) n += p.ends.size();
        return n;
    }
    // Calls `f(column, field)` for each field of `row`, in column order.
    template <class F>
    void each_field(size_t row, F&& f) const {
        const Part* part = parts.data();
        while (row >= part->ends.size()) row -= (part++)->ends.size();
        const char* p = part->bytes.data() + (row ? part->ends[row - 1] : 0);
        for (size_t k = 0; k < names.size(); ++k) {
            uint64_t n = 0;
            for (unsigned shift = 0;; shift += 7) {
                const uint8_t b = uint8_t(*p++);
                n |= uint64_t(b & 0x7F) << shift;
                if (!(b & 0x80)) break;
            }
            f(k, std::string_view(p, n));
            p += n;
        }
    }
    std::string_view field(size_t column, size_t row) const {
        std::string_view out;
        each_field(row, [&](size_t k, std::string_view v) {
            if (k == column) out = v;
        });
        return out;
    }
    // Appends a row of `names.size()` fields to the last part, `field(k)` giving each; `room` is
    // at least their bytes together.
    template <class Field>
    void add_row(size_t room, Field&& field) {
        Part& part = parts.back();
        const size_t at = part.bytes.size();
        // Room for the fields and the longest length of each (10 bytes).
        part.bytes.resize_and_overwrite(at + room + 10 * names.size(), [&](char* base, size_t) {
            char* p = base + at;
            for (size_t k = 0; k < names.size(); ++k) {
                const std::string_view v = field(k);
                uint64_t n = v.size();
                while (n >= 0x80) {
                    *p++ = char(uint8_t(n) | 0x80);
                    n >>= 7;
                }
                *p++ = char(n);
                std::memcpy(p, v.data(), v.size());
                p += v.size();
            }
            return size_t(p - base);
        });
        part.ends.push_back(part.bytes.size());
    }
    // The rows of `later`, a part of the same file read after these, appended to them.
    void append(ExtraColumns&& later) {
        for (Part& p : later.parts)
            if (!p.ends.empty()) parts.push_back(std::move(p));
    }
};

// A problem found while reading a feed that changed nothing of what was read: a column GTFS
// requires that is missing, a column name that looks mistyped, values that do not read as their
// column's kind. `line` is the line of the file it concerns (1: the header row).
struct ReadWarning {
    std::string file;
    uint64_t line = 0;
    std::string code;
    std::string message;
};

// The number of GTFS files a feed models, the lists below.
inline constexpr size_t kModelledFiles = 8;

struct VeloraFeed {
    std::vector<Agency> agencies;
    std::vector<Stop> stops;
    std::vector<Route> routes;
    std::vector<Trip> trips;
    std::vector<StopTime> stop_times;
    std::vector<Calendar> calendars;
    std::vector<CalendarDate> calendar_dates;
    std::vector<Shape> shapes;
    std::vector<OtherFile> other_files;  // sorted by name
    // Per file, in the order of the lists above: its columns the model has no member for (none
    // when it has no such column).
    std::array<std::shared_ptr<const ExtraColumns>, kModelledFiles> extra_columns;
    // What reading the feed found wrong without failing, in the order found.
    std::vector<ReadWarning> warnings;
};

static_assert(sizeof(StopTime) == 56, "StopTime is kept at 56 bytes");

}  // namespace velora_core
