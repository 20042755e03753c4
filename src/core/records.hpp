#pragma once
// The in-memory records of a public-transport feed, shared by every subsystem. Records are plain
// values; they refer to each other by identifier text only.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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
};

static_assert(sizeof(StopTime) == 56, "StopTime is kept at 56 bytes");

}  // namespace velora_core
