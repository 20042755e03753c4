#pragma once
// The seven mapping steps of a conversion, one GTFS list each, run in this order by the converter:
// agencies, stops, routes, calendars, trips, stop times, shapes. Each walks its part of the
// document once, in document order, and resolves every cross-reference with one hash lookup in
// the mapping context. None fails: problems become warnings, defaults or omissions.
#include <utility>
#include <vector>

#include "convert/mapping.hpp"
#include "convert/options.hpp"
#include "core/error.hpp"
#include "core/records.hpp"
#include "core/warnings.hpp"
#include "txc/model.hpp"

namespace velora_convert {

using velora_txc::TxcDocument;

// One agency per operator; a document without operators gives one "DEFAULT" agency.
std::vector<velora_core::Agency> map_agencies(const TxcDocument& doc,
                                              const ConversionOptions& options);

// One stop per stop point, except that a stop whose id the context already holds (a stop point
// listed twice, or a stop shared with an earlier document of a batch) is not emitted again.
std::vector<velora_core::Stop> map_stops(const TxcDocument& doc, MappingContext& ctx);

// One route per line of each service, except that a route id already emitted is not emitted again.
std::vector<velora_core::Route> map_routes(const TxcDocument& doc, MappingContext& ctx);

// One calendar per service with an operating profile, with bank-holiday exceptions.
std::pair<std::vector<velora_core::Calendar>, std::vector<velora_core::CalendarDate>> map_calendars(
    const TxcDocument& doc, const ConversionOptions& options, MappingContext& ctx);

// One trip per vehicle journey.
std::vector<velora_core::Trip> map_trips(const TxcDocument& doc, MappingContext& ctx);

// The timed calls of each vehicle journey; problems go to `warnings`.
std::vector<velora_core::StopTime> map_stop_times(const TxcDocument& doc, MappingContext& ctx,
                                                  velora_core::WarningSink& warnings);
// The same, appending to `out`.
void append_stop_times(const TxcDocument& doc, MappingContext& ctx,
                       velora_core::WarningSink& warnings, std::vector<velora_core::StopTime>& out);

// One shape per route section whose links carry tracks.
std::vector<velora_core::Shape> map_shapes(const TxcDocument& doc, MappingContext& ctx);

// Full conversion: the trips, stop times, shapes (when asked for) and block ids of the document's
// journeys, appended to `feed`; see journeys_full.cpp for the rules.
void map_journeys_full(const TxcDocument& doc, const ConversionOptions& options, MappingContext& ctx,
                       velora_core::WarningSink& warnings, velora_core::VeloraFeed& feed);

// ---- parts of the steps, exposed for checking ---------------------------------------------------

// "outbound"/"out" and "inbound"/"in", in any case; nothing for any other text.
std::optional<velora_core::Direction> direction_of(const OptText& text);

// An ISO 8601 duration of days and time as the full conversion reads it: "PT1H30M", "P1DT2H",
// "PT1.5S" (fractions of seconds rounded down), "PT-0M" (a minus sign on a zero component);
// nothing for anything else or a total past 32 bits.
std::optional<uint64_t> parse_full_duration(std::string_view text) noexcept;

struct LatLon {
    double latitude;
    double longitude;
};
// Ordnance Survey inverse Transverse Mercator for the National Grid on the Airy 1830 ellipsoid;
// the result is on that ellipsoid (no datum shift).
LatLon bng_to_lat_lon(double easting, double northing) noexcept;

// For each year of [from_year, to_year]: 1 January, 25 and 26 December, the first and last Monday
// of May, the last Monday of August, in that order. Empty when to_year < from_year.
std::vector<Date> bank_holidays(int from_year, int to_year);

struct CalendarWindow {
    Date start;
    Date end;
};
// The window of a service's calendar: the options' dates when set, else the operating period's,
// else 2024-01-01 to 2024-12-31. When no end is given and that default end would fall before the
// start, the window ends the day before the start's first anniversary instead.
CalendarWindow calendar_window(const ConversionOptions& options,
                               const std::optional<velora_txc::TxcOperatingPeriod>& period);

// Warning codes of the stop-times step.
namespace codes {
inline constexpr const char* kMissingTrip = "MISSING_TRIP";
inline constexpr const char* kInvalidTime = "INVALID_TIME";
inline constexpr const char* kMissingJpRef = "MISSING_JP_REF";
inline constexpr const char* kMissingJp = "MISSING_JP";
inline constexpr const char* kMissingSection = "MISSING_SECTION";
inline constexpr const char* kDefaultRunTime = "DEFAULT_RUN_TIME";
// Full conversion only.
inline constexpr const char* kNoCalendar = "NO_CALENDAR";
inline constexpr const char* kBadDuration = "BAD_DURATION";
inline constexpr const char* kNoStops = "NO_STOPS";
inline constexpr const char* kBlockOverlap = "BLOCK_OVERLAP";
}  // namespace codes

}  // namespace velora_convert
