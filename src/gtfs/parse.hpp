#pragma once
// Parsing of one GTFS file: CSV text to model records. Shared by the eager reader and by any
// reader that loads files one at a time.
//
// The CSV settings are those of every GTFS file: a header row naming the columns (matched exactly,
// in any order, unknown ones ignored), white space trimmed around names and fields, and every
// record as long as the header unless `lenient`. A record that cannot be read or mapped fails the
// file; with `lenient` it is skipped with a warning line on standard error instead. Conversion
// faults (a bad calendar date or exception type) fail the file in either mode, but only once the
// whole file has been read without a CSV fault: the CSV text is judged first, as a whole.
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "gtfs/types.hpp"
#include "io/file.hpp"

namespace velora_gtfs {

enum class GtfsFile : uint8_t {
    Agency,
    Stops,
    Routes,
    Trips,
    StopTimes,
    Calendar,
    CalendarDates,
    Shapes,
};
inline constexpr const char* kFileNames[] = {
    "agency.txt",     "stops.txt",    "routes.txt",         "trips.txt",
    "stop_times.txt", "calendar.txt", "calendar_dates.txt", "shapes.txt",
};
constexpr const char* file_name(GtfsFile f) noexcept {
    return kFileNames[static_cast<int>(f)];
}

template <class T>
using ParseList = velora_core::ParseResult<std::vector<T>>;

// The text of one file: all of it in memory (a ZIP entry), or a file read piece by piece.
struct CsvSource {
    CsvSource(std::string_view whole) : text(whole) {}
    CsvSource(velora_io::FileChunks& f) : file(&f) {}
    std::string_view text;
    velora_io::FileChunks* file = nullptr;
};

ParseList<velora_core::Agency> parse_agencies(CsvSource csv, bool lenient, Interner& in);
ParseList<velora_core::Stop> parse_stops(CsvSource csv, bool lenient, Interner& in);
ParseList<velora_core::Route> parse_routes(CsvSource csv, bool lenient, Interner& in);
ParseList<velora_core::Trip> parse_trips(CsvSource csv, bool lenient, Interner& in);
ParseList<velora_core::StopTime> parse_stop_times(CsvSource csv, bool lenient, Interner& in);
ParseList<velora_core::Calendar> parse_calendars(CsvSource csv, bool lenient, Interner& in);
ParseList<velora_core::CalendarDate> parse_calendar_dates(CsvSource csv, bool lenient,
                                                          Interner& in);
// Rows grouped by shape_id, shapes in order of first appearance, points sorted by sequence
// (stable: equal sequence numbers keep their file order).
ParseList<velora_core::Shape> parse_shapes(CsvSource csv, bool lenient, Interner& in);

// The number of records after the header row, faulty ones included, without mapping any.
uint64_t count_records(std::string_view csv);

}  // namespace velora_gtfs
