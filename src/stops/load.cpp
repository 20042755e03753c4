// Telling the kind of a stop source and opening it: see load.hpp.
#include "stops/load.hpp"

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/ascii.hpp"
#include "gtfs/files.hpp"
#include "gtfs/source.hpp"
#include "gtfs/types.hpp"
#include "io/file.hpp"
#include "io/str_cat.hpp"
#include "io/xml.hpp"
#include "io/zip.hpp"
#include "stops/positions.hpp"

namespace velora_stops {

using velora_core::ParseError;
using velora_core::ParseResult;
using velora_gtfs::CsvSource;

namespace {

constexpr size_t kGtfsStops = velora_gtfs::kSlotOf<velora_core::Stop>;  // stops.txt

using velora_core::contains_nocase;
using velora_core::ends_with_nocase;

enum class Kind : uint8_t { Zip, Xml, Csv };

// What the first bytes of a file say it is.
Kind sniff(std::string_view head) noexcept {
    if (head.starts_with("PK\x03\x04") || head.starts_with("PK\x05\x06")) return Kind::Zip;
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    size_t i = head.find_first_not_of(" \t\r\n");
    if (i != std::string_view::npos && head[i] == '<') return Kind::Xml;
    return Kind::Csv;
}

// A CSV text: NaPTAN or GTFS by the names of its first line.
ParseResult<void> read_csv(CsvSource csv, StopLocations& out) {
    std::string_view head = csv.file ? csv.file->view() : csv.text;
    head = head.substr(0, head.find_first_of("\r\n"));
    // UTF-16 (as some spreadsheets save "Unicode text") starts with its byte-order mark, or
    // without one shows a NUL beside every ASCII letter of the header.
    if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF") ||
        head.find('\0') != std::string_view::npos)
        return std::unexpected(ParseError::invalid_data(
            "UTF-16 stop files are not supported; save the file as UTF-8"));
    if (contains_nocase(head, "atcocode")) return read_naptan_csv(csv, out);
    if (head.find("stop_id") != std::string_view::npos) return read_gtfs_stops(csv, out);
    return std::unexpected(ParseError::invalid_data(
        "neither a NaPTAN CSV (no ATCOCode column) nor a GTFS stops file (no stop_id column)"));
}

ParseResult<void> read_zip(const std::string& path, StopLocations& out) {
    auto zip = velora_io::ZipArchive::open_file(path);
    if (!zip) return std::unexpected(ParseError::zip(zip.error().display()));
    auto fault = [](const velora_io::ZipError& e) { return ParseError::zip(e.display()); };
    if (const auto* e = zip->find(velora_gtfs::file_name(kGtfsStops)))
        return velora_gtfs::with_archive_entry(
            *zip, *e, [&](CsvSource c) { return read_gtfs_stops(c, out); }, fault);
    const velora_io::ZipArchive::Entry *stops_csv = nullptr, *first_csv = nullptr,
                                       *first_xml = nullptr;
    for (const auto& e : zip->entries()) {
        std::string_view name = e.name;
        if (name.ends_with('/')) continue;  // a folder
        std::string_view base = name.substr(name.rfind('/') + 1);
        if (ends_with_nocase(base, ".csv")) {
            if (!first_csv) first_csv = &e;
            if (!stops_csv && base.size() == 9 && contains_nocase(base, "stops.csv"))
                stops_csv = &e;
        } else if (!first_xml && ends_with_nocase(base, ".xml")) {
            first_xml = &e;
        }
    }
    if (const auto* e = stops_csv ? stops_csv : first_csv)
        return velora_gtfs::with_archive_entry(
            *zip, *e, [&](CsvSource c) { return read_csv(c, out); }, fault);
    if (first_xml) {
        // Decompressed in pieces as the parser reads on (a national NaPTAN file is hundreds of
        // megabytes of XML), a large one a few pieces ahead on a thread of its own. A fault of
        // the archive is reported as one, as it would be had the entry been decompressed first.
        auto entry = zip->open_entry(*first_xml);
        if (!entry) return std::unexpected(fault(entry.error()));
        std::unique_ptr<velora_io::ByteSource> inflated =
            std::make_unique<velora_io::ZipEntrySource>(std::move(*entry));
        if (inflated->size_hint() >= velora_gtfs::kReadAheadFrom)
            inflated = velora_io::read_ahead(std::move(inflated));
        auto source = std::make_unique<velora_io::FaultRecorder>(std::move(inflated));
        velora_io::FaultRecorder& recorder = *source;
        auto xml = velora_io::XmlReader::from_source(std::move(source));
        auto read = read_naptan_xml(xml, out);
        if (!read && recorder.fault) return std::unexpected(std::move(*recorder.fault));
        return read;
    }
    return std::unexpected(
        ParseError::invalid_data("the archive holds no stops.txt, no .csv and no .xml entry"));
}

}  // namespace

ParseResult<void> read_gtfs_stops(CsvSource csv, StopLocations& out) {
    velora_gtfs::Interner in;
    velora_gtfs::FileOptions options;
    options.closed_quotes = true;  // one stray quote must not swallow every later stop
    auto stops = velora_gtfs::parse_file<velora_core::Stop>(csv, options, in);
    if (!stops) return std::unexpected(std::move(stops.error()));
    out.reserve(stops->size() * 2, 0);
    auto add = [&](std::string_view key, const velora_core::Stop& s) {
        bool has = usable_lat_lon(s.latitude, s.longitude);
        out.add(key, s.name.view(), has ? PositionSource::LatLon : PositionSource::None,
                {s.latitude, s.longitude});
    };
    // Ids first, so that a code equal to another stop's id never hides that stop.
    for (const auto& s : *stops) add(s.id.view(), s);
    for (const auto& s : *stops)
        if (s.code) add(s.code->view(), s);
    return {};
}

std::expected<StopLocations, LoadError> load_stop_locations(const std::string& path) {
    auto fail = [&](LoadError::Kind k, std::string_view what) {
        return std::unexpected(
            LoadError{k, velora_io::str_cat("Cannot load stop locations from ", path, ": ", what)});
    };
    if (auto ok = velora_io::check_path(path); !ok)
        return fail(LoadError::Kind::Io, ok.error().display());
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return fail(
            LoadError::Kind::NotFound,
            ParseError::io(std::make_error_code(std::errc::no_such_file_or_directory)).display());
    if (ec) return fail(LoadError::Kind::Io, ParseError::io(ec).display());

    StopLocations out;
    ParseResult<void> r;
    if (std::filesystem::is_directory(status)) {
        if (!velora_io::path_exists(velora_io::join_path(path, velora_gtfs::file_name(kGtfsStops))))
            return fail(LoadError::Kind::Format, "the directory holds no stops.txt");
        r = velora_gtfs::with_dir_file(path, kGtfsStops,
                                       [&](CsvSource c) { return read_gtfs_stops(c, out); });
    } else {
        auto chunks = velora_io::FileChunks::open(path);
        if (!chunks) return fail(LoadError::Kind::Io, chunks.error().display());
        switch (sniff(chunks->view())) {
            case Kind::Zip:
                r = read_zip(path, out);
                break;
            case Kind::Xml: {
                auto xml = velora_io::XmlReader::open_file(path);
                if (!xml) return fail(LoadError::Kind::Io, xml.error().display());
                r = read_naptan_xml(*xml, out);
                break;
            }
            case Kind::Csv:
                r = read_csv(CsvSource(*chunks), out);
                break;
        }
    }
    if (!r)
        return fail(r.error().kind() == ParseError::Kind::Io ? LoadError::Kind::Io
                                                             : LoadError::Kind::Format,
                    r.error().display());
    out.build_index();
    return out;
}

}  // namespace velora_stops
