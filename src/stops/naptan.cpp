// The NaPTAN readers: the CSV export and the XML document. See load.hpp for what they take.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "core/ascii.hpp"
#include "io/csv.hpp"
#include "io/file.hpp"
#include "io/str_cat.hpp"
#include "io/utf8.hpp"
#include "stops/load.hpp"
#include "stops/positions.hpp"

namespace velora_stops {

using velora_core::ParseError;
using velora_core::ParseResult;
using velora_io::CsvReader;

namespace {

// A record longer than this, read in pieces, ends the read: a NaPTAN row is a few hundred bytes,
// and a file of one endless record (a damaged or hostile archive entry) must not fill memory.
constexpr size_t kMaxRecord = size_t(8) << 20;

}  // namespace

ParseResult<void> read_naptan_csv(velora_gtfs::CsvSource csv, StopLocations& out) {
    velora_io::FileChunks* file = csv.file;
    CsvReader rd(file ? file->view() : csv.text,
                 velora_io::CsvOptions{',', true, true, true, kMaxRecord, true},
                 file ? file->eof() : true);
    const uint64_t total = file ? file->size_hint() : csv.text.size();

    enum Column { Atco, Name, Lat, Lon, East, North, Grid, kColumns };
    static constexpr std::string_view kNames[kColumns] = {
        "ATCOCode", "CommonName", "Latitude", "Longitude", "Easting", "Northing", "GridType"};
    size_t col[kColumns];
    bool indexed = false;
    std::string lossy;  // the name of a record whose bytes are not all UTF-8, repaired
    uint64_t records = 0;
    size_t chars = 0;
    for (;;) {
        auto st = rd.next();
        if (st == CsvReader::Status::NeedMore) {
            if (auto r = file->advance(rd.consumed()); !r) return r;
            rd.feed(file->view(), file->eof(), file->offset());
            continue;
        }
        if (!indexed) {
            if (rd.header_failed()) return std::unexpected(ParseError::csv(rd.error()));
            const auto& header = rd.header();
            for (int c = 0; c < kColumns; ++c) {
                auto it = std::find_if(header.begin(), header.end(), [&](const std::string& h) {
                    return velora_core::equals_nocase(h, kNames[c]);
                });
                col[c] = it == header.end() ? SIZE_MAX : size_t(it - header.begin());
            }
            if (col[Atco] == SIZE_MAX)
                return std::unexpected(
                    ParseError::missing_field("no ATCOCode column in the NaPTAN CSV header"));
            if ((col[Lat] == SIZE_MAX || col[Lon] == SIZE_MAX) &&
                (col[East] == SIZE_MAX || col[North] == SIZE_MAX))
                return std::unexpected(ParseError::missing_field(
                    "the NaPTAN CSV header has neither Latitude and Longitude nor Easting and "
                    "Northing columns"));
            indexed = true;
        }
        if (st == CsvReader::Status::End) return {};
        // A stray quote that swallows every later row, and a row whose fields do not line up
        // with the header, are faults of the file, not rows to make the best of.
        if (st == CsvReader::Status::Error && (rd.failed() || rd.unterminated()))
            return std::unexpected(ParseError::csv(rd.error()));
        if (rd.size() != rd.header().size()) {
            const auto& at = rd.position();
            return std::unexpected(ParseError::csv(
                velora_io::str_cat("CSV error: record ", at.record, " (line: ", at.line,
                                   ", byte: ", at.byte, "): found record with ", rd.size(),
                                   " fields, but the header has ", rd.header().size(), " fields")));
        }
        // A record of a flexible read fails only on bytes that are not UTF-8: its fields are
        // still there, and the stop is kept with its texts repaired below.
        const bool faulty = st == CsvReader::Status::Error;
        const size_t n = rd.size();
        auto field = [&](Column c) -> std::string_view {
            return col[c] < n ? rd[col[c]] : std::string_view();
        };
        std::string_view code = field(Atco);
        if (faulty && !velora_io::is_valid_utf8(code)) continue;  // no code to find it by
        std::string_view name = field(Name);
        if (faulty && !velora_io::is_valid_utf8(name)) {
            lossy.clear();
            velora_io::append_utf8_lossy(lossy, name);
            name = lossy;
        }
        LatLon p{0, 0};
        PositionSource src = position_from_texts(field(Lat), field(Lon), field(East), field(North),
                                                 field(Grid) != "I", p);
        out.add(code, name, src, p);
        // Once a sample of records shows their average length, room for the whole file is
        // reserved at once instead of the arrays doubling their way up.
        chars += code.size() + name.size();
        if (++records == 1024 && total > 0) {
            uint64_t done = rd.position().byte + 1;
            size_t expect = size_t(double(total) / double(done) * 1024 * 1.05) + 16;
            out.reserve(expect, size_t(double(chars) / 1024 * double(expect)));
        }
    }
}

ParseResult<void> read_naptan_xml(velora_io::XmlReader& xml, StopLocations& out) {
    // Elements below an open StopPoint, by their level under it (1 for its children). Deeper
    // levels than tracked hold nothing wanted.
    enum Tag : uint8_t {
        Other,
        AtcoCode,
        Descriptor,
        CommonName,
        Place,
        Location,
        Translation,
        Latitude,
        Longitude,
        Easting,
        Northing,
        GridType
    };
    constexpr size_t kLevels = 4;
    auto classify = [](std::string_view n) {
        // A prefix names the namespace; the local name is what counts.
        if (size_t colon = n.rfind(':'); colon != std::string_view::npos)
            n.remove_prefix(colon + 1);
        static constexpr std::pair<std::string_view, Tag> kTags[] = {
            {"AtcoCode", AtcoCode}, {"Descriptor", Descriptor}, {"CommonName", CommonName},
            {"Place", Place},       {"Location", Location},     {"Translation", Translation},
            {"Latitude", Latitude}, {"Longitude", Longitude},   {"Easting", Easting},
            {"Northing", Northing}, {"GridType", GridType},
        };
        for (const auto& [name, tag] : kTags)
            if (n == name) return tag;
        return Other;
    };
    auto is_stop_point = [](std::string_view n) {
        if (size_t colon = n.rfind(':'); colon != std::string_view::npos)
            n.remove_prefix(colon + 1);
        return n == "StopPoint";
    };

    size_t stop_depth = 0;  // depth of the open StopPoint; 0 outside one
    Tag path[kLevels] = {};
    // The texts of the open stop point; reused from one to the next.
    std::string code, name, lat, lon, east, north, grid;
    for (;;) {
        auto ev = xml.next();
        if (!ev) return std::unexpected(ParseError::xml(ev.error().display()));
        switch (*ev) {
            case velora_io::XmlEvent::Eof:
                return {};
            case velora_io::XmlEvent::Empty:
                break;  // carries no text
            case velora_io::XmlEvent::Start: {
                if (stop_depth == 0) {
                    if (!is_stop_point(xml.name())) break;
                    stop_depth = xml.depth();
                    for (std::string* s : {&code, &name, &lat, &lon, &east, &north, &grid})
                        s->clear();
                    break;
                }
                size_t level = xml.depth() - stop_depth;  // the new element counts in depth()
                if (level > kLevels) break;
                // Only where a wanted element may stand is the name compared; the levels above
                // hold their own tags, set when they opened.
                const bool in_location = level >= 3 && path[0] == Place && path[1] == Location;
                const bool wanted = level == 1 ||
                                    (level == 2 && (path[0] == Descriptor || path[0] == Place)) ||
                                    (in_location && (level == 3 || path[2] == Translation));
                path[level - 1] = wanted ? classify(xml.name()) : Other;
                break;
            }
            case velora_io::XmlEvent::End:
                if (stop_depth != 0 && xml.depth() + 1 == stop_depth) {
                    LatLon p{0, 0};
                    PositionSource src =
                        position_from_texts(lat, lon, east, north, grid != "IrishOS", p);
                    out.add(code, name, src, p);
                    stop_depth = 0;
                }
                break;
            case velora_io::XmlEvent::Text: {
                if (stop_depth == 0) break;
                size_t level = xml.depth() - stop_depth;  // of the element holding the text
                if (level == 0 || level > kLevels) break;
                std::string_view t = xml.text();
                std::string* into = nullptr;
                if (level == 1 && path[0] == AtcoCode) {
                    into = &code;
                } else if (level == 2 && path[0] == Descriptor && path[1] == CommonName) {
                    into = &name;
                } else if (level >= 3 && path[0] == Place && path[1] == Location &&
                           (level == 3 || path[2] == Translation)) {
                    switch (path[level - 1]) {
                        case Latitude:
                            into = &lat;
                            break;
                        case Longitude:
                            into = &lon;
                            break;
                        case Easting:
                            into = &east;
                            break;
                        case Northing:
                            into = &north;
                            break;
                        case GridType:
                            into = &grid;
                            break;
                        default:
                            break;
                    }
                }
                if (into) into->assign(t);
                break;
            }
        }
    }
}

}  // namespace velora_stops
