#include "gtfs/lazy.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "gtfs/other_files.hpp"
#include "gtfs/source.hpp"
#include "io/file.hpp"
#include "io/zip.hpp"

namespace velora_gtfs {

using namespace velora_core;

struct LazyFeed::State {
    // The source: a directory (bytes empty) or the bytes of an archive. Never changed after
    // opening, so read without locking.
    bool is_archive = false;
    // The directory; for an archive, its path when it has one (naming it in errors).
    std::string dir;
    std::string bytes_string;
    velora_io::FileData bytes_file;
    std::span<const uint8_t> bytes;
    // Whether each file was found at opening (the required ones always were).
    bool present[kFileCount] = {};
    // One file's records: absent until the file has been parsed successfully, then never changed.
    struct Slot {
        std::mutex lock;
        Kept kept;
        // The problems of the file, once it has been read whole (kept or not).
        std::optional<std::vector<ReadWarning>> warnings;
    };
    Slot slots[kFileCount];

    // The texts handed out so far, shared by the parses of all files as in the eager reader: a
    // trip id read in trips.txt is the same block in stop_times.txt, and the interner's memory of
    // which id follows which carries over from one file to the next. A parse uses it when it is
    // free and otherwise interns on its own, so that files can still be parsed at the same time.
    std::mutex texts_lock;
    Interner interner;

    // Runs `use(CsvSource)` on the text of one file, opened afresh. A file of a directory that
    // cannot be opened is an I/O error. An archive's entry is looked up by its exact name at the
    // root, the index being read again from the bytes: an entry that is absent or cannot be
    // opened at all (encrypted, unknown method) makes the file missing, while damaged content is
    // the archive fault it is, as in the eager reader.
    template <class F>
    auto with_file(size_t slot, F&& use) const -> decltype(use(std::declval<CsvSource>())) {
        if (!is_archive) return with_dir_file(dir, slot, use);
        const char* name = file_name(slot);
        auto zip = velora_io::ZipArchive::open_memory(bytes);
        if (!zip) return std::unexpected(ParseError::zip(zip.error().display()).in_feed(dir, name));
        const velora_io::ZipArchive::Entry* e = zip->find(name);
        if (!e) return std::unexpected(ParseError::missing_field(name).in_feed(dir, name));
        auto r = with_archive_entry(*zip, *e, use, [&](const velora_io::ZipError& err) {
            if (err.kind == velora_io::ZipError::Kind::Unsupported)
                return ParseError::missing_field(name);
            return ParseError::zip(err.display());
        });
        if (!r) r.error().in_feed(dir, name);
        return r;
    }

    // The opening rules shared by both sources: the required files in order, then the calendar.
    ParseResult<void> check_files() const {
        for (size_t f = 0; f < kFileCount; ++f)
            if (kFileInfo[f].required && !present[f])
                return std::unexpected(ParseError::missing_field(file_name(f)));
        if (!present[kSlotOf<Calendar>] && !present[kSlotOf<CalendarDate>])
            return std::unexpected(ParseError::missing_field("calendar.txt or calendar_dates.txt"));
        return {};
    }
};

LazyFeed::LazyFeed(std::unique_ptr<State> s) noexcept : s_(std::move(s)) {}
LazyFeed::LazyFeed(LazyFeed&&) noexcept = default;
LazyFeed& LazyFeed::operator=(LazyFeed&&) noexcept = default;
LazyFeed::~LazyFeed() = default;

ParseResult<LazyFeed> LazyFeed::from_path(std::string dir) {
    auto s = std::make_unique<State>();
    // A path holding a NUL byte names no file (the system would see only the part before it), so
    // none of its files is present.
    const bool usable = dir.find('\0') == std::string::npos;
    // A folder that is missing (or a file) is said to be so, rather than its first file missing.
    if (usable)
        if (auto r = velora_io::check_folder(dir); !r)
            return std::unexpected(std::move(r.error()).reading(dir));
    // One metadata look-up per file, no file opened. Any failure to get metadata counts as
    // absent; a directory of that name counts as present.
    for (size_t f = 0; f < kFileCount; ++f)
        s->present[f] = usable && velora_io::path_exists(velora_io::join_path(dir, file_name(f)));
    if (auto r = s->check_files(); !r) return std::unexpected(std::move(r.error()).reading(dir));
    s->dir = std::move(dir);
    return LazyFeed(std::move(s));
}

namespace {
ParseResult<void> index_archive(LazyFeed::State& s) {
    auto zip = velora_io::ZipArchive::open_memory(s.bytes);
    if (!zip) return std::unexpected(ParseError::zip(zip.error().display()));
    for (size_t f = 0; f < kFileCount; ++f) s.present[f] = zip->find(file_name(f)) != nullptr;
    return s.check_files();
}
}  // namespace

ParseResult<LazyFeed> LazyFeed::from_zip(const std::string& path) {
    if (auto r = velora_io::check_path(path); !r) return std::unexpected(std::move(r.error()));
    auto data = velora_io::read_file(path);
    if (!data) return std::unexpected(std::move(data.error()));
    auto s = std::make_unique<State>();
    s->is_archive = true;
    s->bytes_file = std::move(*data);
    std::string_view v = s->bytes_file.view();
    s->bytes = {reinterpret_cast<const uint8_t*>(v.data()), v.size()};
    if (auto r = index_archive(*s); !r) return std::unexpected(std::move(r.error()).reading(path));
    // An archive's files are read from its bytes; the path names it in errors.
    s->dir = path;
    return LazyFeed(std::move(s));
}

ParseResult<LazyFeed> LazyFeed::from_bytes(std::string bytes) {
    auto s = std::make_unique<State>();
    s->is_archive = true;
    s->bytes_string = std::move(bytes);
    s->bytes = {reinterpret_cast<const uint8_t*>(s->bytes_string.data()), s->bytes_string.size()};
    if (auto r = index_archive(*s); !r) return std::unexpected(std::move(r.error()));
    return LazyFeed(std::move(s));
}

bool LazyFeed::present(size_t slot) const noexcept {
    return s_->present[slot];
}

ParseResult<uint64_t> LazyFeed::count_records(size_t slot) const {
    return s_->with_file(slot, [](CsvSource csv) { return velora_gtfs::count_records(csv); });
}

std::optional<uint64_t> LazyFeed::kept_size(size_t slot) const {
    // Held only to look at the slot: a parse of this file in progress is waited for.
    State::Slot& s = s_->slots[slot];
    std::lock_guard<std::mutex> held(s.lock);
    if (s.kept.list) return s.kept.size;
    return std::nullopt;
}

LazyFeed::Erased LazyFeed::kept_if_any(size_t slot) const {
    State::Slot& s = s_->slots[slot];
    std::lock_guard<std::mutex> held(s.lock);
    return s.kept.list;
}

std::shared_ptr<const ExtraColumns> LazyFeed::kept_extra(size_t slot) const {
    State::Slot& s = s_->slots[slot];
    std::lock_guard<std::mutex> held(s.lock);
    return s.kept.extra;
}

void LazyFeed::note_warnings(size_t slot, std::vector<ReadWarning> w) const {
    State::Slot& s = s_->slots[slot];
    std::lock_guard<std::mutex> held(s.lock);
    if (!s.warnings) s.warnings = std::move(w);
}

std::vector<ReadWarning> LazyFeed::warnings() const {
    std::vector<ReadWarning> out;
    for (size_t f = 0; f < kFileCount; ++f) {
        State::Slot& s = s_->slots[f];
        std::lock_guard<std::mutex> held(s.lock);
        if (s.warnings) out.insert(out.end(), s.warnings->begin(), s.warnings->end());
    }
    return out;
}

ParseResult<void> LazyFeed::read_file(size_t slot, ParseResult<void> (*use)(CsvSource, void*),
                                      void* context) const {
    return s_->with_file(slot, [&](CsvSource csv) { return use(csv, context); });
}

ParseResult<LazyFeed::Erased> LazyFeed::kept(size_t slot, Parse parse) const {
    if (!s_->present[slot]) return Erased();
    State::Slot& s = s_->slots[slot];
    // Held for the whole parse: a second request for this file waits and gets the same list.
    std::lock_guard<std::mutex> held(s.lock);
    if (s.kept.list) return s.kept.list;
    auto parsed = s_->with_file(slot, [&](CsvSource csv) -> ParseResult<Kept> {
        // Never waited for (only tried), so the order slot lock, then text lock cannot deadlock.
        std::unique_lock<std::mutex> shared_texts(s_->texts_lock, std::try_to_lock);
        if (shared_texts.owns_lock()) return parse(csv, s_->interner);
        Interner own;
        return parse(csv, own);
    });
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    s.kept = std::move(*parsed);
    s.warnings = std::move(s.kept.warnings);
    s.kept.warnings.clear();
    return s.kept.list;
}

ParseResult<VeloraFeed> LazyFeed::materialize() const {
    VeloraFeed feed;
    auto r = each_file([&]<size_t I>(std::integral_constant<size_t, I>) -> ParseResult<void> {
        using Model = typename FileAt<I>::Model;
        auto r = shared<Model>();
        if (!r) return std::unexpected(std::move(r.error()));
        const std::vector<Model>& from = **r;
        std::vector<Model>& list = feed.*kFile<I>.list;
        if constexpr (std::is_same_v<Model, StopTime>) {
            // The longest list counts the references of its repeating texts in runs; the room is
            // made first, so no copy is released before the runs are flushed (see RetainRun).
            list.reserve(from.size());
            RetainRun trip, headsign;
            for (const StopTime& st : from) list.push_back(copy_in_runs(st, trip, headsign));
        } else {
            list = from;
        }
        feed.extra_columns[I] = kept_extra(I);
        return {};
    });
    if (!r) return std::unexpected(std::move(r.error()));
    feed.warnings = warnings();
    feed.other_files = other_files();
    return feed;
}

std::vector<OtherFile> LazyFeed::other_files() const {
    if (!s_->is_archive) return other_files_of_dir(s_->dir);
    if (auto zip = velora_io::ZipArchive::open_memory(s_->bytes))
        return other_files_of_archive(*zip);
    return {};
}

}  // namespace velora_gtfs
