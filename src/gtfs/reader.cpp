#include "gtfs/reader.hpp"

#include <optional>

#include "gtfs/other_files.hpp"
#include "gtfs/parse.hpp"
#include "gtfs/source.hpp"
#include "io/file.hpp"
#include "io/zip.hpp"

namespace velora_gtfs {

using namespace velora_core;

namespace {

// Parses the file of slot I into its list of the feed.
// Parses the file of slot I into its list of the feed, with its extra columns; its problems are
// added to the feed's warnings.
template <size_t I>
ParseResult<void> parse_into(VeloraFeed& feed, CsvSource csv, FileOptions opt, Interner& in) {
    using Model = typename FileAt<I>::Model;
    ExtraColumns extra;
    opt.extra = &extra;
    opt.problems = &feed.warnings;
    auto r = parse_file<Model>(csv, opt, in);
    if (!r) return std::unexpected(std::move(r.error()));
    feed.*kFile<I>.list = std::move(*r);
    if (!extra.names.empty())
        feed.extra_columns[I] = std::make_shared<const ExtraColumns>(std::move(extra));
    return {};
}

// Looks each file up at the top level of the archive by its exact name (a feed inside a folder of
// the archive is not found) and parses it into the feed. An absent optional file is no error.
ParseResult<VeloraFeed> read_archive(const velora_io::ZipArchive& zip, const FileOptions& opt) {
    VeloraFeed feed;
    Interner in;
    auto r = each_file([&]<size_t I>(std::integral_constant<size_t, I>) -> ParseResult<void> {
        const char* name = kFile<I>.name;
        const bool required = kFile<I>.presence == Presence::Required;
        const velora_io::ZipArchive::Entry* e = zip.find(name);
        if (!e) {
            if (required)
                return std::unexpected(ParseError::missing_field(name).member_of_feed(name));
            return {};
        }
        // An entry that cannot be opened at all (encrypted, unknown method) counts as absent for
        // a required file; damaged content, and any fault of a present optional file, is
        // reported as the archive fault it is.
        auto fault = [&](const velora_io::ZipError& err) {
            if (required && err.kind == velora_io::ZipError::Kind::Unsupported)
                return ParseError::missing_field(name);
            return ParseError::zip(err.display());
        };
        auto r = with_archive_entry(
            zip, *e, [&](CsvSource csv) { return parse_into<I>(feed, csv, opt, in); }, fault);
        if (!r) r.error().member_of_feed(name);
        return r;
    });
    if (!r) return std::unexpected(std::move(r.error()));
    feed.other_files = other_files_of_archive(zip);
    return feed;
}

}  // namespace

ParseResult<VeloraFeed> GtfsReader::read_path(const std::string& dir) const {
    // A folder that is missing (or a file) is said to be so, rather than its first file missing.
    if (auto r = velora_io::check_folder(dir); !r)
        return std::unexpected(std::move(r.error()).reading(dir));
    VeloraFeed feed;
    Interner in;
    // A required file that cannot be opened is the operating system's error. An optional file is
    // absent when the file system has no metadata for it (a missing file, or one that cannot be
    // examined); once present, any failure to read it is the result.
    auto r = each_file([&]<size_t I>(std::integral_constant<size_t, I>) -> ParseResult<void> {
        if (kFile<I>.presence == Presence::Optional &&
            !velora_io::path_exists(velora_io::join_path(dir, kFile<I>.name)))
            return {};
        return with_dir_file(
            dir, I, [&](CsvSource csv) { return parse_into<I>(feed, csv, options(), in); });
    });
    if (!r) return std::unexpected(std::move(r.error()));
    feed.other_files = other_files_of_dir(dir);
    return feed;
}

ParseResult<VeloraFeed> GtfsReader::read_zip(const std::string& path) const {
    // The archive layer reads the file as needed; opening it here reports a missing, unreadable
    // or special file as the operating-system error it is.
    if (auto r = velora_io::check_path(path); !r) return std::unexpected(std::move(r.error()));
    auto file = velora_io::open_regular(path);
    if (!file) return std::unexpected(std::move(file.error()));
    auto zip = velora_io::ZipArchive::open_file(std::move(*file));
    if (!zip) return std::unexpected(ParseError::zip(zip.error().display()).reading(path));
    return reading(path, read_archive(*zip, options()));
}

ParseResult<VeloraFeed> GtfsReader::read_bytes(std::span<const uint8_t> data) const {
    auto zip = velora_io::ZipArchive::open_memory(data);
    if (!zip) return std::unexpected(ParseError::zip(zip.error().display()));
    return read_archive(*zip, options());
}

ParseResult<VeloraFeed> feed_from_bytes(std::span<const uint8_t> data) {
    return GtfsReader(false).read_bytes(data);
}

}  // namespace velora_gtfs
