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
#include "stops/locations.hpp"
#include "stops/osgb.hpp"
#include "txc/model.hpp"

namespace velora_convert {

using velora_txc::TxcDocument;

// One agency per operator; a document without operators gives one "DEFAULT" agency.
std::vector<velora_core::Agency> map_agencies(const TxcDocument& doc,
                                              const ConversionOptions& options);

// Points every route at an agency of `agencies` (made by `map_agencies`): a route whose operator
// reference names no operator of the document takes the document's only operator, else an agency
// made for the reference (id and name the reference); a route without a reference takes the only
// operator, else the first, with a warning (UNKNOWN_OPERATOR) when there is a choice or a reference
// was wrong.
void resolve_operators(const TxcDocument& doc, const ConversionOptions& options,
                       std::vector<velora_core::Agency>& agencies,
                       std::vector<velora_core::Route>& routes, velora_core::WarningSink& warnings);

// One stop per stop point, except that a stop whose id the context already holds (a stop point
// listed twice, or a stop shared with an earlier document of a batch) is not emitted again.
std::vector<velora_core::Stop> map_stops(const TxcDocument& doc, MappingContext& ctx);

// How the stops step places stops beyond the basic rules.
struct StopRules {
    // Full fidelity: a document position must be usable (in range, not 0,0), and an easting and
    // northing is shifted from OSGB36 to WGS84 instead of kept on the Airy ellipsoid; stops that
    // journey pattern links call at without the document listing them are written too, after
    // the listed ones, in order of first call.
    bool full = false;
    // Stops looked up by ATCO code (null: none): they place the stops the document leaves
    // without a position (or at exactly 0,0) and name those without a common or short common
    // name, the indicator still appended.
    const velora_stops::StopLocations* locations = nullptr;
    // Stops that journey pattern links call at without the document listing them are written
    // too, as in full mode, each with the warning of a stop without a position.
    bool called = false;
};
// The stops step under `rules`. In full mode, or whenever locations are given, a stop left
// without a position is written at 0,0 with a warning (code MISSING_STOP_LOCATION, context its
// ATCO code). With the default rules this is `map_stops(doc, ctx)` exactly.
std::vector<velora_core::Stop> map_stops(const TxcDocument& doc, MappingContext& ctx,
                                         const StopRules& rules,
                                         velora_core::WarningSink& warnings);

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
void map_journeys_full(const TxcDocument& doc, const ConversionOptions& options,
                       MappingContext& ctx, velora_core::WarningSink& warnings,
                       velora_core::VeloraFeed& feed);

// Gives each block of `uses` its id, "operator:service:block", on the trips of the block (positions
// in `trips`); a block whose trips overlap in time cannot be one vehicle's: its id is left blank,
// with a warning. The journeys step ends with this unless its blocks are deferred.
void finish_blocks(const std::vector<BlockUse>& uses, std::vector<velora_core::Trip>& trips,
                   velora_core::WarningSink& warnings);

// ---- parts of the steps, exposed for checking ---------------------------------------------------

// "outbound"/"out" and "inbound"/"in", in any case; nothing for any other text.
std::optional<velora_core::Direction> direction_of(const OptText& text);

// An ISO 8601 duration of days and time as the full conversion reads it: "PT1H30M", "P1DT2H",
// "PT1.5S" (fractions of seconds rounded down), "PT-0M" (a minus sign on a zero component);
// nothing for anything else or a total past 32 bits.
std::optional<uint64_t> parse_full_duration(std::string_view text) noexcept;

using velora_stops::LatLon;
// Ordnance Survey inverse Transverse Mercator for the National Grid on the Airy 1830 ellipsoid;
// the result is on that ellipsoid (no datum shift). The basic rules' conversion.
inline LatLon bng_to_lat_lon(double easting, double northing) noexcept {
    return velora_stops::grid_to_osgb36(easting, northing);
}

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
inline constexpr const char* kBadTrack = "BAD_TRACK";
// Of the stops step (full conversion, or stop locations given).
inline constexpr const char* kMissingStopLocation = "MISSING_STOP_LOCATION";
// Of the converter.
inline constexpr const char* kMissingLine = "MISSING_LINE";
inline constexpr const char* kUnknownOperator = "UNKNOWN_OPERATOR";
inline constexpr const char* kFlexibleJourney = "FLEXIBLE_JOURNEY";
// Of a batch: one operator named differently by two documents; an id qualified.
inline constexpr const char* kOperatorNames = "OPERATOR_NAME_DIFFERS";
inline constexpr const char* kIdQualified = "ID_QUALIFIED";
}  // namespace codes

}  // namespace velora_convert
