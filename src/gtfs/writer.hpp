#pragma once
// Writes a feed as GTFS files: into a directory, a ZIP file or ZIP bytes. The required files are
// always written (a header row alone when empty); the optional ones (calendar.txt,
// calendar_dates.txt, shapes.txt) only when the feed has records for them; then the files the model
// does not hold, byte for byte as they were read, in order of name. Fields are quoted only
// where needed, records end with a line feed, and each value has one fixed text form, so that a
// feed read and written again gives the same bytes.
#include <string>

#include "core/error.hpp"
#include "core/records.hpp"
#include "io/zip.hpp"

namespace velora_gtfs {

class GtfsWriter {
  public:
    // `level` says how an archive is compressed (see ZipLevel); a directory is written alike.
    explicit GtfsWriter(velora_io::ZipLevel level = velora_io::ZipLevel::Small) noexcept
        : level_(level) {}
    // Creates the directory (and its parents) when needed. Each file is replaced whole or not at
    // all; the model's files that this feed does not write (an optional file without records)
    // are removed, and any other file of the directory is left alone.
    velora_core::ParseResult<void> write_path(const velora_core::VeloraFeed& feed,
                                              const std::string& dir) const;
    // Builds the whole archive in memory first, then replaces the file whole: on failure the
    // previous file stays as it was. The parent directory must exist.
    velora_core::ParseResult<void> write_zip(const velora_core::VeloraFeed& feed,
                                             const std::string& path) const;
    // A ZIP archive with one Deflate entry per file, at the top level, in the order above.
    velora_core::ParseResult<std::string> write_bytes(const velora_core::VeloraFeed& feed) const;

  private:
    velora_io::ZipLevel level_;
};

}  // namespace velora_gtfs
