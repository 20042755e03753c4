// The TXC to GTFS conversion seen natively, for tests/test_convert.py (the Python classes show the
// warnings' messages only, and documents read from XML never carry tracks or bank-holiday
// operations).
//
//   convert_checks tables
//       table checks of the parsers, the grid conversion, holidays, day flags, windows, shapes and
//       the agency merge; one line per failure, non-zero exit on any
//   convert_checks convert [--batch] [--shapes] [--full] [--start DATE] [--end DATE] FILE...
//       converts FILE (or, with --batch, all FILEs as one batch) and prints the result as JSON:
//       {"feed": {...eight lists...}, "warnings": [[code, message], ...], "stats": {...}}
//   convert_checks timing FILE [REPEAT]
//       best-of-REPEAT seconds to read FILE, to copy the document and to convert a copy, as JSON
//       (used by bench/bench_convert.py)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.hpp"
#include "convert/converter.hpp"
#include "convert/steps.hpp"
#include "core/date.hpp"
#include "core/time.hpp"
#include "feed/merge.hpp"
#include "txc/reader.hpp"

using namespace velora_convert;
using namespace velora_core;
using velora_txc::TxcDocument;

namespace {

// Builds a calendar date from plain numbers, so the tables can write ymd(2025, 3, 1) instead of
// spelling out the std::chrono types.
Date ymd(int y, unsigned m, unsigned d) {
    return Date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}
// Renders a date as text, so expected values in the tables can be written as strings such as
// "2024-12-25" and compared directly.
std::string iso(Date d) {
    return format_date_iso(d);
}

// Pins three duration readers and one clock-time reader against tables of text and expected
// seconds. An empty optional in a row means the text must be rejected.
void check_parsers() {
    struct Case {
        const char* text;
        std::optional<uint32_t> seconds;
    };
    // The table fixes how parse_duration behaves. Units add up when repeated (PT1H1H is 7200).
    // Trailing digits without a unit are dropped (PT2M30 is 120, PT99999999999 is 0). A bare PT or
    // PT5 is zero. Lowercase, fractions, days and signs are rejected. The limit is 4294967295:
    // PT1193047H is 1193047 × 3600 = 4294969200 seconds, which is 1905 over that limit, so it
    // fails.
    const Case durations[] = {
        {"PT2M", 120},
        {"PT1H30M", 5400},
        {"PT45S", 45},
        {"PT1M30S", 90},
        {"PT1.5M", {}},
        {"P1D", {}},
        {"PT", 0},
        {"pt2m", {}},
        {"PT5", 0},
        {"P", {}},
        {"", {}},
        {"PTM", {}},
        {"PT1X", {}},
        {"PT0S", 0},
        {"PT+1M", {}},
        {"PT2M30", 120},
        {"PT1H1H", 7200},
        {"XT2M", {}},
        {"PT4294967295S", 4294967295u},
        {"PT4294967296S", {}},
        {"PT1193047H", {}},
        {"PT4294967295S1S", {}},
        {"PT99999999999", 0},
    };
    // The input text also serves as the failure label, so a failing line names the input that
    // broke.
    for (const auto& c : durations)
        expect_eq(parse_duration(c.text), c.seconds, std::string("parse_duration ") + c.text);

    // scan_duration reports why a text failed, which separates overflow from bad syntax.
    struct Scan {
        const char* text;
        DurationScan::Status status;
    };
    using S = DurationScan::Status;
    // A huge number followed by an unknown unit (PT99999999999X) is expected as Malformed, not
    // TooLarge, so here the syntax error is reported ahead of the overflow.
    const Scan scans[] = {
        {"PT2M", S::Ok},
        {"PT1.5M", S::Malformed},
        {"PT4294967296S", S::TooLarge},
        {"PT1193047H", S::TooLarge},
        {"PT99999999999X", S::Malformed},
    };
    for (const auto& c : scans)
        expect(scan_duration(c.text).status == c.status, std::string("scan_duration ") + c.text);

    // The full reading: days, fractions of seconds, a minus sign on zero; nothing trailing.
    struct Full {
        const char* text;
        std::optional<uint64_t> seconds;
    };
    // Here a day counts as 86400 seconds (P1DT2H is 86400 + 7200 = 93600). A fraction of a second
    // is cut off, whether written with a point or a comma. A minus sign passes only on a zero
    // value. A unit in the wrong half (PT1D, P1H) or a bare number fails. The ceiling is one below
    // 4294967295: P49710DT6H28M14S is 49710 × 86400 + 21600 + 1680 + 14 = 4294967294 and passes,
    // while PT4294967295S fails.
    const Full full[] = {
        {"PT2M", 120},
        {"P1DT2H", 93600},
        {"P2D", 172800},
        {"PT1.5S", 1},
        {"PT1,9S", 1},
        {"PT.5S", 0},
        {"PT-0M", 0},
        {"PT-0.0S", 0},
        {"PT-1M", {}},
        {"PT-0.5S", {}},
        {"PT1.5M", {}},
        {"PT2M30", {}},
        {"PT5", {}},
        {"PT", {}},
        {"P", {}},
        {"PTT1M", {}},
        {"PT1D", {}},
        {"P1H", {}},
        {"P1DT", 86400},  // a T with nothing after it is let through
        {"PT1H30M15S", 5415},
        {"PT4294967294S", 4294967294u},
        {"PT4294967295S", {}},
        {"P49710DT6H28M14S", 4294967294u},
        {"P49711D", {}},
        {"PT99999999999S", {}},
    };
    for (const auto& c : full)
        expect_eq(parse_full_duration(c.text), c.seconds, std::string("parse_full_duration ") + c.text);

    // With ClockForm::RestIgnored, a third colon and what follows are dropped (08:00:00:99 is
    // 28800). Seconds may be left out, and single digits and leading plus signs are read. Hours
    // pass 24 (25:10:00 is 90600). A trailing colon, a trailing space or a minus sign fails. The
    // top is 1193046:28:15 = 1193046 × 3600 + 1680 + 15 = 4294967295; one second more fails.
    const Case times[] = {
        {"08:00:00", 28800},
        {"8:00", 28800},
        {"7:5", 25500},
        {"25:10:00", 90600},
        {"08:00:00:99", 28800},
        {"+8:+0", 28800},
        {"08:00:", {}},
        {"0800", {}},
        {"", {}},
        {":00", {}},
        {"08:", {}},
        {"08:x0:00", {}},
        {"-1:00", {}},
        {"08:00:00 ", {}},
        {"1193046:28:15", 4294967295u},
        {"1193046:28:16", {}},
        {"4294967296:00", {}},
    };
    for (const auto& c : times)
        expect_eq(clock_seconds_u32(c.text, ClockForm::RestIgnored), c.seconds,
                  std::string("departure time ") + c.text);
}

// Checks the British National Grid conversion three ways: exactly at the projection's true origin,
// as six-place text for one point, and within a tolerance for points spread across the grid.
void check_grid() {
    // Easting 400000, northing -100000 is the grid's true origin, 49°N 2°W, so the result is
    // compared with == rather than a tolerance.
    LatLon origin = bng_to_lat_lon(400000, -100000);
    expect(origin.latitude == 49.0 && origin.longitude == -2.0, "true origin to the last bit");

    // A tolerance of 5e-7 degrees is half of the last place that %.6f prints.
    auto near = [](double a, double b) { return std::fabs(a - b) < 5e-7; };
    LatLon p = bng_to_lat_lon(651409, 313177);
    char buf[64];
    // Comparing six-place text checks the rounding as well as the value.
    std::snprintf(buf, sizeof buf, "%.6f %.6f", p.latitude, p.longitude);
    expect_eq(std::string(buf), std::string("52.657568 1.717908"), std::string("grid ") + buf);

    // Points across the grid against the Ordnance Survey formulae evaluated independently (Python,
    // same constants): within a millionth of a degree.
    struct Case {
        double e, n, lat, lon;
    };
    const Case cases[] = {
        {530000, 180000, 51.50348004, -0.12674768},
        {325000, 673000, 55.94422407, -3.20096358},
        {100000, 1200000, 60.57153709, -7.47803119},
    };
    for (const auto& c : cases) {
        LatLon q = bng_to_lat_lon(c.e, c.n);
        expect(near(q.latitude, c.lat) && near(q.longitude, c.lon),
               "grid " + std::to_string(c.e) + " " + std::to_string(c.n));
    }
}

// Each row gives a year range and the dates bank_holidays returns, in the order it returns them.
// That order is 1 January, 25 and 26 December, then the two May Mondays and the August Monday, not
// sorted by date.
void check_holidays() {
    struct Case {
        int from, to;
        std::vector<std::string> dates;
    };
    // In these rows the fixed dates stay on their day even at weekends (1 January 2022 is a
    // Saturday). A range whose start year is after its end year gives no dates.
    const Case cases[] = {
        {2024,
         2024,
         {"2024-01-01", "2024-12-25", "2024-12-26", "2024-05-06", "2024-05-27", "2024-08-26"}},
        // 1 May on a Monday (2023), a Sunday (2022), a Saturday (2021); 31 May on a Monday (2021).
        {2023,
         2023,
         {"2023-01-01", "2023-12-25", "2023-12-26", "2023-05-01", "2023-05-29", "2023-08-28"}},
        {2022,
         2022,
         {"2022-01-01", "2022-12-25", "2022-12-26", "2022-05-02", "2022-05-30", "2022-08-29"}},
        {2021,
         2021,
         {"2021-01-01", "2021-12-25", "2021-12-26", "2021-05-03", "2021-05-31", "2021-08-30"}},
        {2025, 2024, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (Date d : bank_holidays(c.from, c.to)) got.push_back(iso(d));
        expect_eq(got, c.dates, "holidays " + std::to_string(c.from));
    }
    // Six dates a year over 2024 to 2026 make 18, so joining years adds no duplicates and drops
    // none.
    expect_eq(bank_holidays(2024, 2026).size(), size_t(18), "holidays of three years");
}

// Makes a service with the given code and an empty operating profile. map_calendars numbers only
// services that have a profile, so a test that wants none must reset it.
velora_txc::TxcService service(std::string code) {
    velora_txc::TxcService s;
    s.service_code = Text(code);
    s.operating_profile.emplace();
    return s;
}

// Checks how day flags, date windows and bank-holiday operation become calendar rows and calendar
// dates.
void check_calendars() {
    using velora_txc::TxcDaysOfWeek;
    // Each row sets its day flags through a function pointer and gives the expected days as seven
    // characters.
    struct DayCase {
        const char* name;
        void (*set)(TxcDaysOfWeek&);
        const char* days;  // Monday..Sunday
    };
    // Flags combine as a union: MondayToFriday with Weekend gives every day, and Saturday adds
    // nothing to MondayToSaturday. With no flag set, the calendar runs on no day at all.
    const DayCase day_cases[] = {
        {"MondayToFriday", [](TxcDaysOfWeek& d) { d.monday_to_friday = true; }, "1111100"},
        {"MondayToFriday+Weekend", [](TxcDaysOfWeek& d) { d.monday_to_friday = d.weekend = true; },
         "1111111"},
        {"Saturday+MondayToSaturday",
         [](TxcDaysOfWeek& d) { d.saturday = d.monday_to_saturday = true; }, "1111110"},
        {"Weekend", [](TxcDaysOfWeek& d) { d.weekend = true; }, "0000011"},
        {"MondayToSunday", [](TxcDaysOfWeek& d) { d.monday_to_sunday = true; }, "1111111"},
        {"Tuesday+Sunday", [](TxcDaysOfWeek& d) { d.tuesday = d.sunday = true; }, "0100001"},
        {"none", [](TxcDaysOfWeek&) {}, "0000000"},
    };
    // A fresh document and context per row make the row's single service the first calendar, read
    // with at(0).
    for (const auto& c : day_cases) {
        TxcDocument doc;
        auto s = service("S");
        s.operating_profile->regular_day_type.emplace();
        s.operating_profile->regular_day_type->days_of_week.emplace();
        c.set(*s.operating_profile->regular_day_type->days_of_week);
        doc.services.push_back(s);
        MappingContext ctx;
        auto [cals, dates] = map_calendars(doc, ConversionOptions{}, ctx);
        const Calendar& k = cals.at(0);
        std::string got;
        for (bool b :
             {k.monday, k.tuesday, k.wednesday, k.thursday, k.friday, k.saturday, k.sunday})
            got += b ? '1' : '0';
        expect_eq(got, std::string(c.days), std::string("days ") + c.name);
    }
    {  // no regular day type: every day
        TxcDocument doc;
        doc.services.push_back(service("S"));
        MappingContext ctx;
        auto cals = map_calendars(doc, ConversionOptions{}, ctx).first;
        expect(cals.at(0).monday && cals.at(0).sunday, "no day type runs every day");
    }

    // The opt_ fields are the converter options and the period_ fields are the service's operating
    // period. has_period separates a missing period from a period with no end.
    struct WindowCase {
        const char* name;
        std::optional<Date> opt_start, opt_end, period_start, period_end;
        bool has_period;
        const char* start;
        const char* end;
    };
    // The rows pin the precedence: an option overrides the period on its own side only, and with
    // neither the window is the year 2024. An open end becomes 31 December 2024 for a start in
    // 2024. Otherwise it becomes one day short of a year later: 2025-03-01 gives 2026-02-28, and
    // 2028-02-29 gives 2029-02-28. Options are taken as given even when the end comes before the
    // start.
    const WindowCase windows[] = {
        {"period", {}, {}, ymd(2025, 3, 1), ymd(2025, 9, 30), true, "2025-03-01", "2025-09-30"},
        {"option start",
         ymd(2025, 1, 1),
         {},
         ymd(2025, 3, 1),
         ymd(2025, 9, 30),
         true,
         "2025-01-01",
         "2025-09-30"},
        {"defaults", {}, {}, {}, {}, false, "2024-01-01", "2024-12-31"},
        {"open period in 2024", {}, {}, ymd(2024, 6, 1), {}, true, "2024-06-01", "2024-12-31"},
        {"open period after 2024", {}, {}, ymd(2025, 3, 1), {}, true, "2025-03-01", "2026-02-28"},
        {"open period on 29 February",
         {},
         {},
         ymd(2028, 2, 29),
         {},
         true,
         "2028-02-29",
         "2029-02-28"},
        {"option start after 2024", ymd(2026, 1, 1), {}, {}, {}, false, "2026-01-01", "2026-12-31"},
        {"options kept as given",
         ymd(2026, 1, 1),
         ymd(2025, 1, 1),
         {},
         {},
         false,
         "2026-01-01",
         "2025-01-01"},
        {"option end", {}, ymd(2030, 1, 1), ymd(2025, 3, 1), {}, true, "2025-03-01", "2030-01-01"},
    };
    for (const auto& c : windows) {
        ConversionOptions o;
        o.calendar_start = c.opt_start;
        o.calendar_end = c.opt_end;
        std::optional<velora_txc::TxcOperatingPeriod> period;
        // Only a row with has_period builds a period, and its start is dereferenced, so such rows
        // must give period_start.
        if (c.has_period) period = velora_txc::TxcOperatingPeriod{*c.period_start, c.period_end};
        CalendarWindow w = calendar_window(o, period);
        expect_eq(iso(w.start) + " " + iso(w.end), std::string(c.start) + " " + c.end,
                  std::string("window ") + c.name);
    }

    // Bank-holiday operation: added dates before removed ones, within the window only; service
    // numbers skip services without a profile.
    TxcDocument doc;
    // Service A runs from 2024-06-01 to 2025-06-30 and does not run on bank holidays, so its
    // removed dates come only from holidays inside that window, across both years.
    auto s1 = service("A");
    s1.operating_period = velora_txc::TxcOperatingPeriod{ymd(2024, 6, 1), ymd(2025, 6, 30)};
    s1.operating_profile->bank_holiday_operation.emplace();
    s1.operating_profile->bank_holiday_operation->days_of_non_operation = {1};
    // B loses its profile, so it gets no calendar and its code gets no service id.
    auto s2 = service("B");
    s2.operating_profile.reset();
    // C has no period, so the default 2024 window applies. Its operation set and its non-operation
    // set each give all six 2024 holidays, as type 1 and type 2.
    auto s3 = service("C");
    s3.operating_profile->bank_holiday_operation.emplace();
    s3.operating_profile->bank_holiday_operation->days_of_operation = {1};
    s3.operating_profile->bank_holiday_operation->days_of_non_operation = {2};
    doc.services = {s1, s2, s3};
    MappingContext ctx;
    auto [cals, dates] = map_calendars(doc, ConversionOptions{}, ctx);
    std::vector<std::string> ids;
    for (const auto& c : cals) ids.push_back(c.service_id.str());
    expect_eq(ids, std::vector<std::string>{"SVC000001", "SVC000002"}, "service numbers");
    std::vector<std::string> got;
    for (const auto& d : dates)
        got.push_back(d.service_id.str() + " " + iso(d.date) + " " +
                      std::to_string(number(d.exception_type)));
    // A's dates follow bank_holidays' order year by year. 2024 keeps 25 and 26 December and 26
    // August. 2025 keeps 1 January and the two May Mondays. The rest of 2025 falls outside the
    // window.
    std::vector<std::string> want = {
        "SVC000001 2024-12-25 2", "SVC000001 2024-12-26 2", "SVC000001 2024-08-26 2",
        "SVC000001 2025-01-01 2", "SVC000001 2025-05-05 2", "SVC000001 2025-05-26 2",
    };
    for (const char* t :
         {"2024-01-01", "2024-12-25", "2024-12-26", "2024-05-06", "2024-05-27", "2024-08-26"})
        want.push_back(std::string("SVC000002 ") + t + " 1");
    for (const char* t :
         {"2024-01-01", "2024-12-25", "2024-12-26", "2024-05-06", "2024-05-27", "2024-08-26"})
        want.push_back(std::string("SVC000002 ") + t + " 2");
    expect_eq(got, want, "bank holiday dates");
    // lookup gives the id mapped from a service code, and nothing for a code that got no calendar.
    expect_eq(*lookup(ctx.service_ids, "C"), std::string_view("SVC000002"), "service id map");
    expect(!lookup(ctx.service_ids, "B"), "no calendar, no entry");
}

// Builds route sections with tracks by hand, then checks which sections become shapes and how
// their points are numbered and measured.
void check_shapes() {
    TxcDocument doc;
    // RS0's only link has no track, so it yields no points and no shape.
    velora_txc::TxcRouteSection plain{Text("RS0"), {velora_txc::TxcRouteLink{}}};
    velora_txc::TxcRouteSection tracked{Text("RS1"), {}};
    velora_txc::TxcRouteLink l1, l2;
    l1.track = std::vector<std::pair<double, double>>{{51.0, -1.0}, {51.1, -1.1}};
    l1.distance = 120;
    l2.track = std::vector<std::pair<double, double>>{{51.2, -1.2}, {51.3, -1.3}, {51.4, -1.4}};
    l2.distance = 80;
    tracked.route_links = {l1, l2};
    // The same tracked section is listed twice and gives two shapes with distinct ids, so sections
    // are not merged by their code.
    doc.route_sections = {plain, tracked, tracked};
    MappingContext ctx;
    auto shapes = map_shapes(doc, ctx);
    expect_eq(shapes.size(), size_t(2), "one shape per section with points");
    // Stops here when the count is wrong, so the indexing below stays inside the vector.
    if (shapes.size() != 2) return;
    expect_eq(shapes[0].id.str() + " " + shapes[1].id.str(), std::string("SHAPE000001 SHAPE000002"),
              "shape ids");
    std::string got;
    // Each point carries the distance travelled before its link began: l1's two points get 0 and
    // l2's three get l1's 120. The sequence runs from 0 to 4 across both links. dist_traveled is
    // dereferenced, so every point must have one.
    for (const auto& p : shapes[0].points)
        got += std::to_string(p.sequence) + ":" + std::to_string(int(*p.dist_traveled)) + " ";
    expect_eq(got, std::string("0:0 1:0 2:120 3:120 4:120 "), "shape sequence and distances");
    // Track pairs are read as latitude, then longitude. The fifth point is l2's last pair.
    expect(shapes[0].points[4].latitude == 51.4 && shapes[0].points[4].longitude == -1.4,
           "shape point position");
}

// Feeds ten agencies with repeated, absent, empty, upper-case and non-ASCII ids to merge_agencies,
// then reads back the order of the names.
void check_agency_merge() {
    auto agency = [](OptText id, const char* name) {
        Agency a;
        a.id = id;
        a.name = Text(name);
        return a;
    };
    // The two absent ids collapse to the first, so none2 goes. The empty id is kept apart from the
    // absent ones. B sorts before a because ids compare by byte value.
    std::vector<Agency> v = {
        agency(Text("b"), "b1"),    agency(Text("ab"), "ab1"),  agency(OptText(), "none1"),
        agency(Text("B"), "B1"),    agency(Text("a"), "a1"),    agency(Text("b"), "b2"),
        agency(OptText(), "none2"), agency(Text(""), "empty1"), agency(Text("\xc3\xa9"), "e-acute"),
        agency(Text("z"), "z1")};
    merge_agencies(v);
    std::string got;
    for (const auto& a : v) got += a.name.str() + " ";
    // Absent first, then bytes in ascending order (UTF-8 lead bytes after ASCII), first of each id.
    expect_eq(got, std::string("none1 empty1 B1 a1 ab1 b1 z1 e-acute "), "agency merge");
}

// Checks IdSpace, which hands out an id per identity and qualifies an id that another identity
// already holds.
void check_id_space() {
    using velora_feed::IdSpace;
    using O = IdSpace::Outcome;
    IdSpace ids;
    // Wraps claim so each step reads as the id handed out plus how it was reached.
    auto claim = [&](const char* id, const char* identity, const char* qualifier) {
        auto c = ids.claim(id, identity, qualifier);
        const char* outcome = c.outcome == O::Kept   ? "kept"
                              : c.outcome == O::Same ? "same"
                                                     : "qualified";
        return c.id + " " + outcome;
    };
    expect_eq(claim("O1", "cardiff", "CBUS"), std::string("O1 kept"), "free id");
    // An identity that already holds an id gets it back as Same, whatever qualifier it passes.
    expect_eq(claim("O1", "cardiff", "X"), std::string("O1 same"), "same record, same id");
    // A clash prefixes the qualifier and a colon. If that id is taken too, ":2" is appended, as
    // for bath. An id that is itself taken is prefixed again, so wells gets F:F:O1:2.
    expect_eq(claim("O1", "bristol", "F"), std::string("F:O1 qualified"), "clash");
    expect_eq(claim("O1", "bristol", "F"), std::string("F:O1 same"), "same record, qualified id");
    expect_eq(claim("O1", "bath", "F"), std::string("F:O1:2 qualified"), "qualified id taken too");
    expect_eq(claim("F:O1:2", "wells", "F"), std::string("F:F:O1:2 qualified"), "a taken id");
    expect_eq(std::string(ids.id_of("bath").value_or("")), std::string("F:O1:2"), "id of identity");
    expect(!ids.id_of("york"), "unknown identity");
    expect_eq(std::string(ids.identity_at("F:O1").value_or("")), std::string("bristol"),
              "identity");
    // Four ids are held, one per identity: O1, F:O1, F:O1:2 and F:F:O1:2.
    expect_eq(ids.size(), size_t(4), "ids held");
}

void check_missing_trip() {
    // The stop-times step alone, without the trips step: no trip to attach the journey to.
    TxcDocument doc;
    doc.vehicle_journeys.push_back(
        velora_txc::TxcVehicleJourney::new_(Text("VJ7"), Text("S"), Text("L"), Text("08:00:00")));
    MappingContext ctx;
    velora_core::WarningSink sink;
    // With a fresh MappingContext no trip is registered, so the journey cannot be attached. It is
    // reported through the sink, and the result is an empty list.
    auto st = map_stop_times(doc, ctx, sink);
    const std::vector<Warning>& warnings = sink.warnings();
    expect(st.empty() && warnings.size() == 1, "missing trip: one warning, no stop times");
    if (warnings.size() == 1)
        expect(warnings[0].code == "MISSING_TRIP" &&
                   warnings[0].message == "No trip found for vehicle journey: VJ7" &&
                   !warnings[0].context,
               "missing trip warning");
}

// ---- convert: the result as JSON --------------------------------------------------------------

std::string out;

void str(std::string_view s) {
    out.push_back('"');
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(char(c));
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.push_back(char(c));
        }
    }
    out.push_back('"');
}
// Writes a member name, with a comma before it unless an object has just opened. out must not be
// empty, which dump ensures by writing { first. Each list element opens with {, so its first key
// gets no comma.
void key(const char* k) {
    if (out.back() != '{') out.push_back(',');
    str(k);
    out.push_back(':');
}
void field(const char* k, const Text& t) {
    key(k), str(t.view());
}
void field(const char* k, const OptText& t) {
    key(k);
    if (t)
        str(t->view());
    else
        out += "null";
}
// %.17g gives enough digits to read back the same double.
void field(const char* k, double v) {
    key(k);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    out += buf;
}
// An absent time becomes null; a present one is written as whole seconds.
void field(const char* k, OptSeconds v) {
    key(k);
    out += v ? std::to_string(*v) : "null";
}
void field(const char* k, uint64_t v) {
    key(k);
    out += std::to_string(v);
}
void field(const char* k, bool v) {
    key(k);
    out += v ? "true" : "false";
}
// An optional enum value is written as the integer that number() gives, or as null when absent.
template <class E>
void field(const char* k, std::optional<E> v) {
    key(k);
    out += v ? std::to_string(number(*v)) : "null";
}
void field(const char* k, Date d) {
    key(k), str(iso(d));
}
// Writes a named array of objects, calling each to fill one object per item. Commas go between
// elements only.
template <class T, class F>
void list(const char* k, const std::vector<T>& items, F&& each) {
    key(k);
    out.push_back('[');
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        out.push_back('{');
        each(items[i]);
        out.push_back('}');
    }
    out.push_back(']');
}

// Writes the whole result as one object holding feed, warnings and stats. The feed's eight lists
// come in a fixed order, and each shape gives only its id and point count.
void dump(const ConversionResult& r) {
    const VeloraFeed& f = r.feed;
    out += "{";
    key("feed");
    out += "{";
    list("agencies", f.agencies, [](const Agency& a) {
        field("id", a.id), field("name", a.name), field("url", a.url),
            field("timezone", a.timezone), field("lang", a.lang);
    });
    list("stops", f.stops, [](const Stop& s) {
        field("id", s.id), field("code", s.code), field("name", s.name), field("desc", s.desc),
            field("lat", s.latitude), field("lon", s.longitude),
            field("platform_code", s.platform_code);
    });
    list("routes", f.routes, [](const Route& r) {
        field("id", r.id), field("agency_id", r.agency_id), field("short_name", r.short_name),
            field("long_name", r.long_name), field("route_type", uint64_t(number(r.route_type)));
    });
    list("trips", f.trips, [](const Trip& t) {
        field("id", t.id), field("route_id", t.route_id), field("service_id", t.service_id),
            field("headsign", t.headsign), field("direction_id", t.direction_id),
            field("block_id", t.block_id), field("vehicle_journey_code", t.vehicle_journey_code),
            field("shape_id", t.shape_id);
    });
    list("stop_times", f.stop_times, [](const StopTime& s) {
        field("trip_id", s.trip_id), field("stop_id", s.stop_id), field("arr", s.arrival_time),
            field("dep", s.departure_time), field("seq", uint64_t(s.stop_sequence)),
            field("pickup", uint64_t(number(s.pickup_type))),
            field("drop_off", uint64_t(number(s.drop_off_type))), field("timepoint", s.timepoint);
    });
    list("calendars", f.calendars, [](const Calendar& c) {
        field("service_id", c.service_id);
        // Days are written as one seven-character string, Monday first, in the same form the
        // calendar checks above compare.
        key("days");
        out.push_back('"');
        for (bool b :
             {c.monday, c.tuesday, c.wednesday, c.thursday, c.friday, c.saturday, c.sunday})
            out.push_back(b ? '1' : '0');
        out.push_back('"');
        field("start", c.start_date), field("end", c.end_date);
    });
    list("calendar_dates", f.calendar_dates, [](const CalendarDate& d) {
        field("service_id", d.service_id), field("date", d.date),
            field("type", uint64_t(number(d.exception_type)));
    });
    list("shapes", f.shapes,
         [](const Shape& s) { field("id", s.id), field("points", uint64_t(s.points.size())); });
    out += "}";
    key("warnings");
    out.push_back('[');
    // Each warning becomes an array of code, message and context, with null when there is no
    // context.
    for (size_t i = 0; i < r.warnings.size(); ++i) {
        if (i) out.push_back(',');
        out.push_back('[');
        str(r.warnings[i].code);
        out.push_back(',');
        str(r.warnings[i].message);
        out.push_back(',');
        if (r.warnings[i].context)
            str(*r.warnings[i].context);
        else
            out += "null";
        out.push_back(']');
    }
    out.push_back(']');
    key("stats");
    const ConversionStats& s = r.stats;
    out += "{";
    // The stats reuse the feed's list names as keys, each holding a count.
    field("agencies", s.agencies_converted), field("stops", s.stops_converted),
        field("routes", s.routes_converted), field("trips", s.trips_converted),
        field("stop_times", s.stop_times_generated), field("calendars", s.calendar_entries),
        field("calendar_dates", s.calendar_exceptions), field("shapes", s.shapes_generated);
    out += "}}";
}

// argv here starts after the subcommand. Options and files may be mixed in any order. Each other
// argument is read as a file at once, and the first failure prints a one-line JSON error and
// returns 1.
int convert_main(int argc, char** argv) {
    ConversionOptions options;
    bool batch = false;
    std::vector<TxcDocument> docs;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--batch") {
            batch = true;
        } else if (a == "--shapes") {
            options.include_shapes = true;
        } else if (a == "--full") {
            options.fidelity = velora_convert::Fidelity::Full;
        } else if (a == "--start" || a == "--end") {
            // --start and --end take the next argument as a date. A date that fails to parse is
            // reported with the parser's message.
            auto d = parse_option_date(argv[++i]);
            if (!d) {
                std::printf("{\"error\":\"%s\"}\n", d.error().c_str());
                return 1;
            }
            (a == "--start" ? options.calendar_start : options.calendar_end) = *d;
        } else {
            auto doc = velora_txc::TxcReader::read_path(a);
            if (!doc) {
                std::printf("{\"error\":\"read\"}\n");
                return 1;
            }
            docs.push_back(std::move(*doc));
        }
    }
    TxcToGtfsConverter converter(options);
    // Without --batch only the first file is converted, so at least one file must be given. With
    // --batch all documents are moved into one batch.
    auto r = batch ? converter.convert_batch(std::move(docs)) : converter.convert(docs.at(0));
    if (!r) {
        std::printf("{\"error\":\"convert\"}\n");
        return 1;
    }
    dump(*r);
    // The JSON is written as is, with no trailing newline.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

// Times three stages separately and keeps the fastest run of each, so one slow run does not skew
// the figures.
int timing_main(const char* path, int repeat) {
    using clock = std::chrono::steady_clock;
    // Starting at 1e9 seconds lets the first run set each best. With a repeat of 0 or below no run
    // happens, and these starting values are printed.
    double best[3] = {1e9, 1e9, 1e9};
    size_t stop_times = 0;
    auto seconds = [](clock::time_point a, clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    TxcToGtfsConverter converter{ConversionOptions{}};
    for (int i = 0; i < repeat; ++i) {
        auto t0 = clock::now();
        auto doc = velora_txc::TxcReader::read_path(path);
        auto t1 = clock::now();
        if (!doc) return 1;
        // Converting a copy keeps the cost of copying in its own figure and out of the conversion
        // figure.
        TxcDocument copy = *doc;
        auto t2 = clock::now();
        auto r = converter.convert(std::move(copy));
        auto t3 = clock::now();
        stop_times = r->stats.stop_times_generated;
        best[0] = std::min(best[0], seconds(t0, t1));
        best[1] = std::min(best[1], seconds(t1, t2));
        best[2] = std::min(best[2], seconds(t2, t3));
    }
    std::printf("{\"read\":%.6f,\"copy\":%.6f,\"convert\":%.6f,\"stop_times\":%zu}\n", best[0],
                best[1], best[2], stop_times);
    return 0;
}

}  // namespace

// convert and timing receive only the arguments after their own name. Any other first argument, or
// none, runs every table and leaves the exit status to check_exit. A non-numeric REPEAT reads as 0
// through atoi.
int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "convert") == 0) return convert_main(argc - 2, argv + 2);
    if (argc >= 3 && std::strcmp(argv[1], "timing") == 0)
        return timing_main(argv[2], argc >= 4 ? std::atoi(argv[3]) : 3);
    check_parsers();
    check_grid();
    check_holidays();
    check_calendars();
    check_shapes();
    check_agency_merge();
    check_id_space();
    check_missing_trip();
    return check_exit("convert_checks");
}
