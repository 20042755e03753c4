// Table checks of the core value conversions and error texts that Python cannot reach directly.
// Built and run by tests/test_core.py; prints one line per failure and exits non-zero on any.
#include <cstdio>
#include <optional>
#include <string>

#include "core/date.hpp"
#include "core/error.hpp"
#include "core/number_format.hpp"
#include "core/records.hpp"
#include "check.hpp"

using namespace velora_core;


// Runs each table of the core conversions in turn, then leaves the exit status to check_exit.
int main() {
    struct TimeCase {
        const char* text;
        std::optional<uint32_t> seconds;
    };
    // As the rows fix it, parse_time needs exactly three fields and accepts one leading plus,
    // single digits and minutes over 59 (10:75:00 is 36000 + 4500 = 40500). Spaces, a second plus
    // or a minus fail. The top is 4294967294: 1193046:28:14 passes and one second more fails.
    const TimeCase times[] = {
        {"08:05:09", 29109}, {"25:30:00", 91800}, {"00:00:00", 0}, {"+08:00:00", 28800},
        {"8:5:9", 29109}, {"10:75:00", 10 * 3600 + 75 * 60}, {"100:00:00", 360000},
        {"08:00", std::nullopt}, {"08:00:00:00", std::nullopt}, {"", std::nullopt},
        {"::", std::nullopt}, {"8h:00:00", std::nullopt}, {"-1:00:00", std::nullopt},
        {" 08:00:00", std::nullopt}, {"08:00:00 ", std::nullopt}, {"++8:00:00", std::nullopt},
        {"4294967296:00:00", std::nullopt}, {"1193046:28:15", std::nullopt},
        {"1193046:28:14", 4294967294u},
    };
    for (const auto& c : times)
        expect_eq(StopTime::parse_time(c.text), c.seconds, std::string("parse_time ") + c.text);

    struct FormatCase {
        uint32_t seconds;
        const char* text;
    };
    // format_time pads hours to two digits and widens past 99 (360000 is 100:00:00). Four of these
    // rows are the inverse of parse_time rows above.
    const FormatCase formats[] = {
        {29109, "08:05:09"}, {91800, "25:30:00"}, {0, "00:00:00"}, {360000, "100:00:00"}, {59, "00:00:59"},
    };
    for (const auto& c : formats)
        expect_eq(StopTime::format_time(c.seconds), std::string(c.text), "format_time " + std::to_string(c.seconds));

    struct FloatCase {
        double value;
        const char* text;
    };
    // format_float writes no exponent: 1e21 comes out as 22 digits and 1e-7 as a plain decimal. It
    // keeps the digits needed to read back the same double, so 0.1 + 0.2 shows 17 significant
    // digits. A whole value such as -2.0 loses its fraction.
    const FloatCase floats[] = {
        {0.0, "0"}, {51.5, "51.5"}, {-2.0, "-2"}, {-0.1278, "-0.1278"}, {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"}, {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& c : floats) expect_eq(format_float(c.value), std::string(c.text), std::string("float ") + c.text);

    struct DateCase {
        const char* text;
        bool compact;
        std::optional<Date> date;
    };
    using namespace std::chrono;
    // Each date form rejects the other's text, and 20230229 fails because 2023 is not a leap year.
    const DateCase dates[] = {
        {"20240115", true, Date{year(2024), month(1), day(15)}},
        {"20240229", true, Date{year(2024), month(2), day(29)}},
        {"20230229", true, std::nullopt}, {"2024-01-15", true, std::nullopt},
        {"2024011", true, std::nullopt}, {"2024-01-15", false, Date{year(2024), month(1), day(15)}},
        {"2024-13-01", false, std::nullopt}, {"20240115", false, std::nullopt},
    };
    for (const auto& c : dates) {
        auto got = c.compact ? parse_date_compact(c.text) : parse_date_iso(c.text);
        expect_eq(got, c.date, std::string("date ") + c.text);
        // A parsed date must print back to the same text, so leading zeros and the separator style
        // survive the round trip.
        if (got) expect_eq(c.compact ? format_date_compact(*got) : format_date_iso(*got), std::string(c.text),
                           std::string("date round trip ") + c.text);
    }

    struct ErrorCase {
        std::string got;
        const char* want;
    };
    // Each display() text is a fixed phrase with the detail appended. AdapterError puts its own
    // phrase before the wrapped error's text. Quotes and newlines in a detail pass through
    // unchanged, as the last row shows.
    const ErrorCase errors[] = {
        {ParseError::missing_field("stops.txt").display(), "Missing required field: stops.txt"},
        {ParseError::invalid_date("2024-13-01").display(), "Invalid date format: 2024-13-01"},
        {ParseError::csv("x").display(), "CSV parsing error: x"},
        {ParseError::xml("x").display(), "XML parsing error: x"},
        {ParseError::json("x").display(), "JSON parsing error: x"},
        {ParseError::invalid_data("Invalid exception_type: 3").display(), "Invalid data: Invalid exception_type: 3"},
        {ParseError::invalid_time("25:xx").display(), "Invalid time format: 25:xx"},
        {ParseError::unsupported_version("3.0").display(), "Unsupported schema version: 3.0"},
        {ParseError::zip("y").display(), "Zip archive error: y"},
        {ParseError::io_errno(2).display(), "I/O error: No such file or directory (os error 2)"},
        {AdapterError(ParseError::xml("x")).display(), "Parse error: XML parsing error: x"},
        {AdapterError(AdapterError::Mapping{"stop", "bad"}).display(), "Mapping error: stop - bad"},
        {AdapterError(AdapterError::MissingReference{"route", "R1"}).display(), "Missing reference: route 'R1' not found"},
        {AdapterError(AdapterError::Conversion{"c"}).display(), "Conversion error: c"},
        {AdapterError(ValidationError::missing_file("a.txt")).display(), "Validation error: Required file missing: a.txt"},
        {ValidationError::invalid_field_value("stops.txt", "stop_lat", "x", "not a number").display(),
         "Invalid field value in stops.txt: stop_lat = 'x' - not a number"},
        {ValidationError::referential_integrity("trips.txt", "route_id", "routes.txt", "route_id", "R9").display(),
         "Referential integrity error: trips.txt.route_id references non-existent routes.txt.route_id = 'R9'"},
        {ValidationError::duplicate_id("stops.txt", "stop_id", "S1").display(), "Duplicate ID: stops.txt.stop_id = 'S1'"},
        {ParseError::csv("a \"q\": b\nc").display(), "CSV parsing error: a \"q\": b\nc"},
    };
    for (const auto& c : errors) expect_eq(c.got, std::string(c.want), std::string("error ") + c.want);

    // Shared texts: copies share one block, absent and empty stay apart.
    Text a("trip-1");
    Text b = a;
    expect_eq(b.view(), std::string_view("trip-1"), "text copy");
    OptText absent, empty(std::string_view("")), some("x");
    expect_eq(absent.has_value(), false, "absent text");
    expect_eq(empty.has_value() && empty->empty(), true, "empty text");
    expect_eq(some == std::string_view("x"), true, "some text");
    TextPool pool;
    // Interning the same characters from a literal and from a std::string gives one data pointer,
    // so the pool matches by content, whatever type the text came in as.
    Text p1 = pool.intern("S1"), p2 = pool.intern(std::string("S1"));
    expect_eq(p1.data() == p2.data(), true, "pool shares");

    return check_exit("core checks");
}
