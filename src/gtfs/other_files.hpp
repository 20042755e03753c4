#pragma once
// The files of a feed that the model does not hold: every file at the root of the source (a
// directory, or an archive's entries without a folder) that a GTFS reader takes as part of a
// feed (named *.txt, *.geojson or *.json) and is no file of the table (feed_info.txt,
// frequencies.txt, fares..., locations.geojson). They are read whole, byte
// for byte, and kept sorted by name, so that a feed written again loses no file. Their columns
// are not looked at.
//
// A file that cannot be read (no permission, an encrypted or damaged entry) is left out: a feed
// never fails to load over a file it does not model.
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "io/zip.hpp"

namespace velora_gtfs {

bool is_other_file(std::string_view name) noexcept;
std::vector<velora_core::OtherFile> other_files_of_dir(const std::string& dir);
std::vector<velora_core::OtherFile> other_files_of_archive(const velora_io::ZipArchive& zip);

}  // namespace velora_gtfs
