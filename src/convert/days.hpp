#pragma once
// The days each vehicle journey runs, for the full conversion: one calendar per distinct operating
// profile and operating period, with the exceptions its bank holidays, serviced organisations and
// special days make, and the calendar of every journey.
#include <optional>
#include <vector>

#include "convert/holidays.hpp"
#include "convert/mapping.hpp"
#include "convert/options.hpp"
#include "convert/steps.hpp"
#include "core/records.hpp"
#include "core/warnings.hpp"
#include "txc/model.hpp"

namespace velora_convert {

struct JourneyDays {
    std::vector<velora_core::Calendar> calendars;
    std::vector<velora_core::CalendarDate> calendar_dates;
    // By journey position in the document: the service id of the journey's calendar, or nothing
    // for a journey that runs on no day (it is to be left out; a warning says so).
    std::vector<OptText> journey_service_ids;
};

// Warning codes of the days step.
namespace codes {
inline constexpr const char* kNoOperatingDays = "NO_OPERATING_DAYS";
inline constexpr const char* kUnknownHoliday = "UNKNOWN_HOLIDAY";
inline constexpr const char* kUnknownServicedOrganisation = "UNKNOWN_SERVICED_ORGANISATION";
inline constexpr const char* kMixedRegions = "MIXED_REGIONS";
}  // namespace codes

// The effective profile of each journey (its own, else that of the journey it references, else
// its journey pattern's, else its service's) read over its service's operating period, and the
// bank holidays of `region`:
//   - the regular days: the days of the week, none for HolidaysOnly, all seven when the profile
//     names none;
//   - serviced organisations: the organisations' date ranges named under DaysOfOperation keep only
//     those dates, those under DaysOfNonOperation remove theirs;
//   - bank holidays: those named to operate are added, those named not to operate removed; a date
//     one list names by itself and the other only through a group follows the list naming it by
//     itself, and otherwise removal wins;
//   - special days last: operating ranges added, non-operating ones removed; a range without a
//     start is skipped, one without an end is its start day.
// Each calendar runs Monday to Sunday as the regular days say, over the window, with one
// exception per date whose running differs from that; its service id is "SVC{:06}" of the
// context's next service number. A journey without a profile anywhere has no calendar and is left
// out ("NO_CALENDAR"). A window with no end (no EndDate, no calendar_end) ends on the document's
// horizon: the latest of a year after each open period's start (see `full_day_window`) and the
// last day of any dated range of the document (special days and serviced organisations' days, of
// operation and of non-operation), ranges ending ten years or more after the earliest open start
// left aside. Every open window of a document ends on that one day.
JourneyDays map_journey_days(const velora_txc::TxcDocument& doc, const ConversionOptions& options,
                             UkRegion region, MappingContext& ctx,
                             velora_core::WarningSink& warnings);

// The same as the calendars step of the full conversion: the calendars and their dates, with each
// journey's service id left in `ctx.journey_service_ids` for the journeys step.
std::pair<std::vector<velora_core::Calendar>, std::vector<velora_core::CalendarDate>>
map_calendars_full(const velora_txc::TxcDocument& doc, const ConversionOptions& options,
                   UkRegion region, MappingContext& ctx, velora_core::WarningSink& warnings);

// The region whose bank holidays a document keeps: `options.region`, or with `options.region_auto`
// the region most of the document's stops lie in by the area prefix of their ATCO codes (6
// Scotland, 5 Wales, 7 Northern Ireland, any other England; national codes, 9 first, count only
// in a document with no other), the first of England, Scotland, Wales, Northern Ireland on a tie.
// The stops are the document's stop points, else those its timing links call at. A document whose
// stops lie in several regions is named in a warning ("MIXED_REGIONS").
UkRegion document_region(const velora_txc::TxcDocument& doc, const ConversionOptions& options,
                         velora_core::WarningSink& warnings);

struct DayWindow {
    Date start;
    Date end;  // inclusive; before `start` for a window of no day
};
// The days a service's journeys may run: its operating period cut to the options' calendar_start
// and calendar_end. An open-ended period runs to calendar_end when given, else to the same date a
// year after the window's start (28 February for 29 February). Without a period: calendar_start
// (else 2024-01-01) to calendar_end, else to a year after that start.
DayWindow full_day_window(const ConversionOptions& options,
                          const std::optional<velora_txc::TxcOperatingPeriod>& period);

}  // namespace velora_convert
