#include "gtfs/lazy.hpp"

#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "gtfs/source.hpp"
#include "io/file.hpp"
#include "io/zip.hpp"

namespace velora_gtfs {

using namespace velora_core;

namespace {

template <class Model>
constexpr GtfsFile kFileOf = GtfsFile::Agency;
template <>
constexpr GtfsFile kFileOf<Stop> = GtfsFile::Stops;
template <>
constexpr GtfsFile kFileOf<Route> = GtfsFile::Routes;
template <>
constexpr GtfsFile kFileOf<Trip> = GtfsFile::Trips;
template <>
constexpr GtfsFile kFileOf<StopTime> = GtfsFile::StopTimes;
template <>
constexpr GtfsFile kFileOf<Calendar> = GtfsFile::Calendar;
template <>
constexpr GtfsFile kFileOf<CalendarDate> = GtfsFile::CalendarDates;
template <>
constexpr GtfsFile kFileOf<Shape> = GtfsFile::Shapes;

// One file's records: absent until the file has been parsed successfully, then never changed.
template <class Model>
struct Slot {
    std::mutex lock;
    LazyFeed::Shared<Model> list;
};

constexpr GtfsFile kRequired[] = {GtfsFile::Agency, GtfsFile::Stops, GtfsFile::Routes,
                                  GtfsFile::Trips, GtfsFile::StopTimes};

}  // namespace

struct LazyFeed::State {
    // The source: a directory (bytes empty) or the bytes of an archive. Never changed after
    // opening, so read without locking.
    bool is_archive = false;
    std::string dir;
    std::string bytes_string;
    velora_io::FileData bytes_file;
    std::span<const uint8_t> bytes;
    // Whether each file was found at opening (the required ones always were).
    bool present[8] = {};

    std::tuple<Slot<Agency>, Slot<Stop>, Slot<Route>, Slot<Trip>, Slot<StopTime>, Slot<Calendar>,
               Slot<CalendarDate>, Slot<Shape>>
        slots;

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
    auto with_file(GtfsFile f, F&& use) const -> decltype(use(std::declval<CsvSource>())) {
        if (!is_archive) return with_dir_file(dir, f, use);
        const char* name = file_name(f);
        auto zip = velora_io::ZipArchive::open_memory(bytes);
        if (!zip) return std::unexpected(ParseError::zip(zip.error().display()));
        const velora_io::ZipArchive::Entry* e = zip->find(name);
        if (!e) return std::unexpected(ParseError::missing_field(name));
        return with_archive_entry(*zip, *e, use, [&](const velora_io::ZipError& err) {
            if (err.kind == velora_io::ZipError::Kind::Unsupported)
                return ParseError::missing_field(name);
            return ParseError::zip(err.display());
        });
    }

    // The opening rules shared by both sources: the required files in order, then the calendar.
    ParseResult<void> check_files() const {
        for (GtfsFile f : kRequired)
            if (!present[int(f)]) return std::unexpected(ParseError::missing_field(file_name(f)));
        if (!present[int(GtfsFile::Calendar)] && !present[int(GtfsFile::CalendarDates)])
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
    // The optional files first, then the required ones: eight metadata look-ups, no file opened.
    // Any failure to get metadata counts as absent; a directory of that name counts as present.
    for (GtfsFile f :
         {GtfsFile::Calendar, GtfsFile::CalendarDates, GtfsFile::Shapes, GtfsFile::Agency,
          GtfsFile::Stops, GtfsFile::Routes, GtfsFile::Trips, GtfsFile::StopTimes})
        s->present[int(f)] =
            usable && velora_io::path_exists(velora_io::join_path(dir, file_name(f)));
    if (auto r = s->check_files(); !r) return std::unexpected(std::move(r.error()));
    s->dir = std::move(dir);
    return LazyFeed(std::move(s));
}

namespace {
ParseResult<void> index_archive(LazyFeed::State& s) {
    auto zip = velora_io::ZipArchive::open_memory(s.bytes);
    if (!zip) return std::unexpected(ParseError::zip(zip.error().display()));
    for (int f = 0; f < 8; ++f) s.present[f] = zip->find(kFileNames[f]) != nullptr;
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
    if (auto r = index_archive(*s); !r) return std::unexpected(std::move(r.error()));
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

bool LazyFeed::has_calendar() const noexcept {
    return s_->present[int(GtfsFile::Calendar)];
}
bool LazyFeed::has_calendar_dates() const noexcept {
    return s_->present[int(GtfsFile::CalendarDates)];
}
bool LazyFeed::has_shapes() const noexcept {
    return s_->present[int(GtfsFile::Shapes)];
}

ParseResult<uint64_t> LazyFeed::count_records(GtfsFile f) const {
    return s_->with_file(f, [](CsvSource csv) { return velora_gtfs::count_records(csv); });
}

template <class Model>
ParseResult<uint64_t> LazyFeed::count() const {
    constexpr GtfsFile f = kFileOf<Model>;
    if (!s_->present[int(f)]) return 0;
    {
        // Held only to look at the slot: a parse of this file in progress is waited for, and
        // then answers; the quick count runs without the lock.
        Slot<Model>& slot = std::get<Slot<Model>>(s_->slots);
        std::lock_guard<std::mutex> held(slot.lock);
        if (slot.list) return slot.list->size();
    }
    return count_records(f);
}

ParseResult<uint64_t> LazyFeed::shape_count() const {
    if (!has_shapes()) return 0;
    {
        Slot<Shape>& slot = std::get<Slot<Shape>>(s_->slots);
        std::lock_guard<std::mutex> held(slot.lock);
        if (slot.list) return slot.list->size();
    }
    // Released before parsing, which takes the lock again.
    auto r = shared<Shape>();
    if (!r) return std::unexpected(std::move(r.error()));
    return (*r)->size();
}

template <class Model>
ParseResult<LazyFeed::Shared<Model>> LazyFeed::shared() const {
    constexpr GtfsFile f = kFileOf<Model>;
    if (!s_->present[int(f)]) return std::make_shared<const std::vector<Model>>();
    Slot<Model>& slot = std::get<Slot<Model>>(s_->slots);
    // Held for the whole parse: a second request for this file waits and gets the same list.
    std::lock_guard<std::mutex> held(slot.lock);
    if (slot.list) return slot.list;
    auto parsed = s_->with_file(f, [&](CsvSource csv) -> ParseList<Model> {
        const FileOptions opt{false, FaultOrder::FileOrder};
        // Never waited for (only tried), so the order slot lock, then text lock cannot deadlock.
        std::unique_lock<std::mutex> shared_texts(s_->texts_lock, std::try_to_lock);
        if (shared_texts.owns_lock()) return parse_file<Model>(csv, opt, s_->interner);
        Interner own;
        return parse_file<Model>(csv, opt, own);
    });
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    slot.list = std::make_shared<const std::vector<Model>>(std::move(*parsed));
    return slot.list;
}

template <class Model>
ParseList<Model> LazyFeed::copy() const {
    auto r = shared<Model>();
    if (!r) return std::unexpected(std::move(r.error()));
    return **r;
}

ParseResult<VeloraFeed> LazyFeed::materialize() const {
    VeloraFeed feed;
    auto take = [&](auto& list) -> ParseResult<void> {
        using Model = typename std::remove_reference_t<decltype(list)>::value_type;
        auto r = shared<Model>();
        if (!r) return std::unexpected(std::move(r.error()));
        const std::vector<Model>& from = **r;
        if constexpr (std::is_same_v<Model, StopTime>) {
            // The longest list counts the references of its repeating texts in runs; the room is
            // made first, so no copy is released before the runs are flushed (see RetainRun).
            list.reserve(from.size());
            RetainRun trip, headsign;
            for (const StopTime& st : from) list.push_back(copy_in_runs(st, trip, headsign));
        } else {
            list = from;
        }
        return {};
    };
    ParseResult<void> r = take(feed.agencies);
    if (r) r = take(feed.stops);
    if (r) r = take(feed.routes);
    if (r) r = take(feed.trips);
    if (r) r = take(feed.stop_times);
    if (r) r = take(feed.calendars);
    if (r) r = take(feed.calendar_dates);
    if (r) r = take(feed.shapes);
    if (!r) return std::unexpected(std::move(r.error()));
    return feed;
}

#define VELORA_LAZY_MODEL(Model)                                                   \
    template ParseResult<LazyFeed::Shared<Model>> LazyFeed::shared<Model>() const; \
    template ParseResult<uint64_t> LazyFeed::count<Model>() const;                 \
    template ParseList<Model> LazyFeed::copy<Model>() const;
VELORA_LAZY_MODEL(Agency)
VELORA_LAZY_MODEL(Stop)
VELORA_LAZY_MODEL(Route)
VELORA_LAZY_MODEL(Trip)
VELORA_LAZY_MODEL(StopTime)
VELORA_LAZY_MODEL(Calendar)
VELORA_LAZY_MODEL(CalendarDate)
VELORA_LAZY_MODEL(Shape)
#undef VELORA_LAZY_MODEL

}  // namespace velora_gtfs
