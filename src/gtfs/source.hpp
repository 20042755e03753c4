#pragma once
// Opening the text of one GTFS file for reading, shared by every reader of feeds: a file of a
// directory read in pieces, or an archive entry parsed in place or decompressed in pieces.
#include <memory>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "gtfs/parse.hpp"
#include "io/file.hpp"
#include "io/zip.hpp"

namespace velora_gtfs {

// Runs `use(CsvSource)` on the file of that name in the directory; a file that cannot be opened
// is the operating system's error. `use` returns a ParseResult, which is the result.
template <class Use>
auto with_dir_file(const std::string& dir, size_t slot, Use&& use)
    -> decltype(use(std::declval<CsvSource>())) {
    auto chunks = velora_io::FileChunks::open(velora_io::join_path(dir, file_name(slot)));
    if (!chunks) return std::unexpected(std::move(chunks.error()).in_feed(dir, file_name(slot)));
    auto r = use(CsvSource(*chunks));
    if (!r) r.error().in_feed(dir, file_name(slot));
    return r;
}

// Entries from this size on are decompressed ahead of their parsing (see read_ahead).
inline constexpr uint64_t kReadAheadFrom = uint64_t(8) << 20;

// Runs `use(CsvSource)` on the content of one entry of the archive: where it lies when it is
// stored uncompressed in the archive's memory, otherwise decompressed in pieces straight into
// `use`, so that the whole content is never held. A failure to open the entry is handed to
// `fault(const ZipError&)`, which gives the error to report; damaged content found while reading
// is a Zip error.
template <class Use, class Fault>
auto with_archive_entry(const velora_io::ZipArchive& zip, const velora_io::ZipArchive::Entry& e,
                        Use&& use, Fault&& fault) -> decltype(use(std::declval<CsvSource>())) {
    if (zip.in_place(e)) {
        auto data = zip.read(e);
        if (!data) return std::unexpected(fault(data.error()));
        return use(CsvSource(data->view));
    }
    auto entry = zip.open_entry(e);
    if (!entry) return std::unexpected(fault(entry.error()));
    std::unique_ptr<velora_io::ByteSource> source =
        std::make_unique<velora_io::ZipEntrySource>(std::move(*entry));
    // A large entry is decompressed on a thread of its own while its text is parsed.
    if (source->size_hint() >= kReadAheadFrom) source = velora_io::read_ahead(std::move(source));
    auto chunks = velora_io::FileChunks::open(std::move(source));
    if (!chunks) return std::unexpected(std::move(chunks.error()));
    return use(CsvSource(*chunks));
}

}  // namespace velora_gtfs
