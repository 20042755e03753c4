#pragma once
// Writes a feed as GTFS files: into a directory, a ZIP file or ZIP bytes. A write stops between
// pieces when the caller's interrupt check asks (core/interrupt.hpp), leaving the old directory or
// file as it was. The required files are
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
    // Creates the directory's parents when needed. The directory is replaced whole or not at all
    // (velora_io::AtomicDirectory): afterwards it holds this feed's files and, of the old
    // directory's entries, its folders and the files at its top not named *.txt, *.geojson or
    // *.json; everything else of the old directory is gone.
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
