#include "gtfs/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "gtfs/parse.hpp"
#include "gtfs/writer.hpp"
#include "io/file.hpp"
#include "io/zip.hpp"

namespace velora_gtfs {

using namespace velora_core;

namespace {

// Fills one list of the feed from the text of its file.
ParseResult<void> parse_into(VeloraFeed& feed, GtfsFile f, CsvSource csv, bool lenient,
                             Interner& in) {
    auto put = [](auto& list, auto&& r) -> ParseResult<void> {
        if (!r) return std::unexpected(std::move(r.error()));
        list = std::move(*r);
        return {};
    };
    switch (f) {
        case GtfsFile::Agency:
            return put(feed.agencies, parse_agencies(csv, lenient, in));
        case GtfsFile::Stops:
            return put(feed.stops, parse_stops(csv, lenient, in));
        case GtfsFile::Routes:
            return put(feed.routes, parse_routes(csv, lenient, in));
        case GtfsFile::Trips:
            return put(feed.trips, parse_trips(csv, lenient, in));
        case GtfsFile::StopTimes:
            return put(feed.stop_times, parse_stop_times(csv, lenient, in));
        case GtfsFile::Calendar:
            return put(feed.calendars, parse_calendars(csv, lenient, in));
        case GtfsFile::CalendarDates:
            return put(feed.calendar_dates, parse_calendar_dates(csv, lenient, in));
        case GtfsFile::Shapes:
            return put(feed.shapes, parse_shapes(csv, lenient, in));
    }
    return {};
}

constexpr GtfsFile kRequired[] = {GtfsFile::Agency, GtfsFile::Stops, GtfsFile::Routes,
                                  GtfsFile::Trips, GtfsFile::StopTimes};
constexpr GtfsFile kOptional[] = {GtfsFile::Calendar, GtfsFile::CalendarDates, GtfsFile::Shapes};

ParseResult<VeloraFeed> read_archive(const velora_io::ZipArchive& zip, bool lenient) {
    VeloraFeed feed;
    TextPool pool;
    Interner in(pool);
    auto one = [&](GtfsFile f, bool required) -> ParseResult<void> {
        const char* name = file_name(f);
        // Exact name at the top level: a feed inside a folder of the archive is not found.
        const velora_io::ZipArchive::Entry* e = zip.find(name);
        if (!e) {
            if (required) return std::unexpected(ParseError::missing_field(name));
            return {};
        }
        auto data = zip.read(*e);
        if (!data) {
            // An entry that cannot be opened at all (encrypted, unknown method) counts as absent
            // for a required file; damaged content is reported as the archive fault it is.
            if (required && data.error().kind == velora_io::ZipError::Kind::Unsupported)
                return std::unexpected(ParseError::missing_field(name));
            return std::unexpected(ParseError::zip(data.error().display()));
        }
        return parse_into(feed, f, CsvSource(data->view), lenient, in);
    };
    for (GtfsFile f : kRequired)
        if (auto r = one(f, true); !r) return std::unexpected(std::move(r.error()));
    for (GtfsFile f : kOptional)
        if (auto r = one(f, false); !r) return std::unexpected(std::move(r.error()));
    return feed;
}

}  // namespace

ParseResult<VeloraFeed> GtfsReader::read_path(const std::string& dir) const {
    VeloraFeed feed;
    TextPool pool;
    Interner in(pool);
    for (GtfsFile f : kRequired) {
        auto data = velora_io::FileChunks::open(velora_io::join_path(dir, file_name(f)));
        if (!data) return std::unexpected(std::move(data.error()));
        if (auto r = parse_into(feed, f, *data, lenient_, in); !r)
            return std::unexpected(std::move(r.error()));
    }
    for (GtfsFile f : kOptional) {
        std::string path = velora_io::join_path(dir, file_name(f));
        if (!velora_io::path_exists(path)) continue;
        auto data = velora_io::FileChunks::open(path);
        if (!data) return std::unexpected(std::move(data.error()));
        if (auto r = parse_into(feed, f, *data, lenient_, in); !r)
            return std::unexpected(std::move(r.error()));
    }
    return feed;
}

ParseResult<VeloraFeed> GtfsReader::read_zip(const std::string& path) const {
    // The archive layer reads the file as needed; opening it here first reports a missing or
    // unreadable file as the operating-system error it is.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ParseError::io_errno(errno));
    struct stat st;
    int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    ::close(fd);
    if (err) return std::unexpected(ParseError::io_errno(err));
    auto zip = velora_io::ZipArchive::open_file(path);
    if (!zip) return std::unexpected(ParseError::zip(zip.error().display()));
    return read_archive(*zip, lenient_);
}

ParseResult<VeloraFeed> GtfsReader::read_bytes(std::span<const uint8_t> data) const {
    auto zip = velora_io::ZipArchive::open_memory(data);
    if (!zip) return std::unexpected(ParseError::zip(zip.error().display()));
    return read_archive(*zip, lenient_);
}

ParseResult<VeloraFeed> GtfsFeed::from_bytes(std::span<const uint8_t> data) {
    return GtfsReader(false).read_bytes(data);
}

ParseResult<std::string> GtfsFeed::to_bytes(const VeloraFeed& feed) {
    return GtfsWriter().write_bytes(feed);
}

}  // namespace velora_gtfs
