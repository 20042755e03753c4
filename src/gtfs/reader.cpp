#include "gtfs/reader.hpp"

#include <optional>

#include "gtfs/parse.hpp"
#include "gtfs/source.hpp"
#include "gtfs/writer.hpp"
#include "io/file.hpp"
#include "io/zip.hpp"

namespace velora_gtfs {

using namespace velora_core;

namespace {

// Fills one list of the feed from the text of its file.
ParseResult<void> parse_into(VeloraFeed& feed, GtfsFile f, CsvSource csv, const FileOptions& opt,
                             Interner& in) {
    auto put = [](auto& list, auto&& r) -> ParseResult<void> {
        if (!r) return std::unexpected(std::move(r.error()));
        list = std::move(*r);
        return {};
    };
    switch (f) {
        case GtfsFile::Agency:
            return put(feed.agencies, parse_agencies(csv, opt, in));
        case GtfsFile::Stops:
            return put(feed.stops, parse_stops(csv, opt, in));
        case GtfsFile::Routes:
            return put(feed.routes, parse_routes(csv, opt, in));
        case GtfsFile::Trips:
            return put(feed.trips, parse_trips(csv, opt, in));
        case GtfsFile::StopTimes:
            return put(feed.stop_times, parse_stop_times(csv, opt, in));
        case GtfsFile::Calendar:
            return put(feed.calendars, parse_calendars(csv, opt, in));
        case GtfsFile::CalendarDates:
            return put(feed.calendar_dates, parse_calendar_dates(csv, opt, in));
        case GtfsFile::Shapes:
            return put(feed.shapes, parse_shapes(csv, opt, in));
    }
    return {};
}

constexpr GtfsFile kRequired[] = {GtfsFile::Agency, GtfsFile::Stops, GtfsFile::Routes,
                                  GtfsFile::Trips, GtfsFile::StopTimes};
constexpr GtfsFile kOptional[] = {GtfsFile::Calendar, GtfsFile::CalendarDates, GtfsFile::Shapes};

// Looks one file up at the top level of the archive by its exact name (a feed inside a folder of
// the archive is not found) and parses it into the feed. An absent optional file is no error.
ParseResult<void> read_csv_from_zip(const velora_io::ZipArchive& zip, GtfsFile f, bool required,
                                    VeloraFeed& feed, const FileOptions& opt, Interner& in) {
    const char* name = file_name(f);
    const velora_io::ZipArchive::Entry* e = zip.find(name);
    if (!e) {
        if (required) return std::unexpected(ParseError::missing_field(name));
        return {};
    }
    // An entry that cannot be opened at all (encrypted, unknown method) counts as absent for a
    // required file; damaged content, and any fault of a present optional file, is reported as
    // the archive fault it is.
    auto fault = [&](const velora_io::ZipError& err) {
        if (required && err.kind == velora_io::ZipError::Kind::Unsupported)
            return ParseError::missing_field(name);
        return ParseError::zip(err.display());
    };
    return with_archive_entry(
        zip, *e, [&](CsvSource csv) { return parse_into(feed, f, csv, opt, in); }, fault);
}

ParseResult<VeloraFeed> read_archive(const velora_io::ZipArchive& zip, const FileOptions& opt) {
    VeloraFeed feed;
    Interner in;
    for (GtfsFile f : kRequired)
        if (auto r = read_csv_from_zip(zip, f, true, feed, opt, in); !r)
            return std::unexpected(std::move(r.error()));
    for (GtfsFile f : kOptional)
        if (auto r = read_csv_from_zip(zip, f, false, feed, opt, in); !r)
            return std::unexpected(std::move(r.error()));
    return feed;
}

// A file of a directory, read in pieces.
ParseResult<void> read_csv_from_dir(const std::string& dir, GtfsFile f, VeloraFeed& feed,
                                    const FileOptions& opt, Interner& in) {
    return with_dir_file(dir, f, [&](CsvSource csv) { return parse_into(feed, f, csv, opt, in); });
}

// An optional file of a directory: absent when the file system has no metadata for it (a missing
// file, or one that cannot be examined); once present, any failure to read it is the result.
ParseResult<void> read_optional(const std::string& dir, GtfsFile f, VeloraFeed& feed,
                                const FileOptions& opt, Interner& in) {
    if (!velora_io::path_exists(velora_io::join_path(dir, file_name(f)))) return {};
    return read_csv_from_dir(dir, f, feed, opt, in);
}

}  // namespace

ParseResult<VeloraFeed> GtfsReader::read_path(const std::string& dir) const {
    if (auto r = velora_io::check_path(dir); !r) return std::unexpected(std::move(r.error()));
    VeloraFeed feed;
    Interner in;
    for (GtfsFile f : kRequired)
        if (auto r = read_csv_from_dir(dir, f, feed, options(), in); !r)
            return std::unexpected(std::move(r.error()));
    for (GtfsFile f : kOptional)
        if (auto r = read_optional(dir, f, feed, options(), in); !r)
            return std::unexpected(std::move(r.error()));
    return feed;
}

ParseResult<VeloraFeed> GtfsReader::read_zip(const std::string& path) const {
    // The archive layer reads the file as needed; opening it here reports a missing, unreadable
    // or special file as the operating-system error it is.
    if (auto r = velora_io::check_path(path); !r) return std::unexpected(std::move(r.error()));
    auto file = velora_io::open_regular(path);
    if (!file) return std::unexpected(std::move(file.error()));
    auto zip = velora_io::ZipArchive::open_file(std::move(*file));
    if (!zip) return std::unexpected(ParseError::zip(zip.error().display()));
    return read_archive(*zip, options());
}

ParseResult<VeloraFeed> GtfsReader::read_bytes(std::span<const uint8_t> data) const {
    auto zip = velora_io::ZipArchive::open_memory(data);
    if (!zip) return std::unexpected(ParseError::zip(zip.error().display()));
    return read_archive(*zip, options());
}

ParseResult<VeloraFeed> feed_from_bytes(std::span<const uint8_t> data) {
    return GtfsReader(false).read_bytes(data);
}

ParseResult<std::string> feed_to_bytes(const VeloraFeed& feed) {
    return GtfsWriter().write_bytes(feed);
}

}  // namespace velora_gtfs
