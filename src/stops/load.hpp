#pragma once
// Loading stop locations from a file: a NaPTAN CSV or XML file, plain or inside a ZIP archive, or
// a GTFS feed (a directory or a ZIP holding stops.txt, or a lone stops.txt).
//
// What a file is comes from its content, never its name: a ZIP archive starts with "PK", an XML
// document with "<" (after a byte-order mark and white space), and anything else is read as CSV,
// whose header row tells a NaPTAN file (an `ATCOCode` column) from a GTFS stops file (a `stop_id`
// column). Inside a ZIP, a `stops.txt` entry makes it a GTFS feed; otherwise the NaPTAN stops are
// the entry named `Stops.csv` (in any folder, any case), else the first `.csv` entry, else the
// first `.xml` entry.
//
// NaPTAN CSV: columns matched by name in any order and any case, all others ignored. A stop's
// position is its `Latitude` and `Longitude` when both read as numbers in range and not both 0,
// else its `Easting` and `Northing` (same rule) converted from OSGB36 to WGS84; rows whose
// `GridType` is `I` hold Irish Grid values, which are not National Grid ones and are not used.
// `CommonName` is the name. Numbers that do not read are taken as absent, and a record whose
// bytes are not UTF-8 keeps its stop with the faulty bytes of its name replaced by U+FFFD.
//
// NaPTAN XML: each `StopPoint` with its `AtcoCode`, `Descriptor/CommonName`, and
// `Place/Location` holding `Longitude`/`Latitude` and/or `Easting`/`Northing`, either directly or
// inside `Translation` (with the same preference as the CSV). Namespace prefixes are ignored; a
// `GridType` of `IrishOS` rules the easting and northing out. Alternative descriptors and the
// locations of stop areas are not stop positions and are skipped.
//
// GTFS: every stop of stops.txt is found under its `stop_id`, and under its `stop_code` where no
// stop has that id; a stop at 0,0 counts as one without a position. The file is read strictly: a
// malformed stops.txt is an error.
#include <cstdint>
#include <expected>
#include <string>

#include "core/error.hpp"
#include "gtfs/parse.hpp"
#include "io/xml.hpp"
#include "stops/locations.hpp"

namespace velora_stops {

struct LoadError {
    // NotFound: nothing at the path. Io: it could not be read. Format: it was read but is not a
    // stop source, or its content is malformed.
    enum class Kind : uint8_t { NotFound, Io, Format };
    Kind kind;
    // "Cannot load stop locations from {path}: {what went wrong}".
    std::string message;
    const std::string& display() const noexcept { return message; }
};

// Loads the stops of the file or directory at `path`.
std::expected<StopLocations, LoadError> load_stop_locations(const std::string& path);

// The readers, adding to `out`; their errors are the content's faults.
// A NaPTAN CSV (header row first).
velora_core::ParseResult<void> read_naptan_csv(velora_gtfs::CsvSource csv, StopLocations& out);
// A NaPTAN XML document.
velora_core::ParseResult<void> read_naptan_xml(velora_io::XmlReader& xml, StopLocations& out);
// A GTFS stops.txt.
velora_core::ParseResult<void> read_gtfs_stops(velora_gtfs::CsvSource csv, StopLocations& out);

}  // namespace velora_stops
