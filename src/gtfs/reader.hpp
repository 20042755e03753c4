#pragma once
// Loads a whole GTFS feed, from a directory, a ZIP file or ZIP bytes in memory.
//
// The five required files (agency, stops, routes, trips, stop times) must be present; the three
// optional ones (calendar, calendar dates, shapes) give empty lists when absent, and fail the read
// like any other file when present but unreadable or malformed. Nothing is checked across files.
#include <cstdint>
#include <span>
#include <string>

#include "core/error.hpp"
#include "core/records.hpp"
#include "core/warnings.hpp"
#include "gtfs/parse.hpp"

namespace velora_gtfs {

class GtfsReader {
  public:
    GtfsReader() = default;
    // `lenient`: skip malformed records instead of failing, and accept records whose length
    // differs from the header's. Each skipped record is a warning (code MALFORMED_RECORD, message
    // "skipping malformed record: {}"), collected by `warnings` when given, else written to
    // standard error as the line "Warning: skipping malformed record: {}".
    explicit GtfsReader(bool lenient, velora_core::WarningSink* warnings = nullptr)
        : lenient_(lenient), warnings_(warnings) {}
    bool lenient() const noexcept { return lenient_; }

    velora_core::ParseResult<velora_core::VeloraFeed> read_path(const std::string& dir) const;
    velora_core::ParseResult<velora_core::VeloraFeed> read_zip(const std::string& path) const;
    velora_core::ParseResult<velora_core::VeloraFeed> read_bytes(
        std::span<const uint8_t> data) const;

  private:
    FileOptions options() const noexcept { return {lenient_, FaultOrder::CsvFirst, warnings_}; }

    bool lenient_ = false;
    velora_core::WarningSink* warnings_ = nullptr;
};

// A feed from ZIP bytes (strict reading); GtfsWriter::write_bytes makes them.
velora_core::ParseResult<velora_core::VeloraFeed> feed_from_bytes(std::span<const uint8_t> data);

}  // namespace velora_gtfs
