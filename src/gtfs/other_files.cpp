#include "gtfs/other_files.hpp"

#include <algorithm>

#include "gtfs/files.hpp"
#include "io/file.hpp"

namespace velora_gtfs {

using velora_core::OtherFile;

bool is_other_file(std::string_view name) noexcept {
    // The files a GTFS reader takes as part of a feed: tables (*.txt) and GeoJSON or JSON
    // (locations.geojson), with something before the extension. A folder's other files (a
    // README.md, notes) are the user's, not the feed's.
    const bool feed_file = (name.ends_with(".txt") && name.size() > 4) ||
                           (name.ends_with(".geojson") && name.size() > 8) ||
                           (name.ends_with(".json") && name.size() > 5);
    if (!feed_file) return false;
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return false;
    return std::none_of(kFileInfo.begin(), kFileInfo.end(),
                        [&](const FileInfo& f) { return name == f.name; });
}

namespace {
void sort_by_name(std::vector<OtherFile>& files) {
    std::sort(files.begin(), files.end(),
              [](const OtherFile& a, const OtherFile& b) { return a.name < b.name; });
}
}  // namespace

std::vector<OtherFile> other_files_of_dir(const std::string& dir) {
    std::vector<OtherFile> out;
    auto names = velora_io::directory_names(dir);
    if (!names) return out;
    for (std::string& name : *names) {
        if (!is_other_file(name)) continue;
        // Regular files only (a link to one counts), as for every file a feed reads.
        auto data = velora_io::read_file(velora_io::join_path(dir, name));
        if (!data) continue;
        out.push_back({std::move(name), std::make_shared<const std::string>(data->view())});
    }
    sort_by_name(out);
    return out;
}

std::vector<OtherFile> other_files_of_archive(const velora_io::ZipArchive& zip) {
    std::vector<OtherFile> out;
    for (const velora_io::ZipArchive::Entry& e : zip.entries()) {
        if (!is_other_file(e.name)) continue;
        // An archive may name an entry twice; the first one is the one kept, as `find` gives it.
        if (zip.find(e.name) != &e) continue;
        auto data = zip.read(e);
        if (!data) continue;
        out.push_back({e.name, std::make_shared<const std::string>(data->view)});
    }
    sort_by_name(out);
    return out;
}

}  // namespace velora_gtfs
