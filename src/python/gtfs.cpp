// GtfsFeed: a whole GTFS feed loaded into memory, with its lists converted to Python on first use.
#include "gtfs/reader.hpp"
#include "gtfs/writer.hpp"
#include "python/arrow_table.hpp"
#include "python/classes.hpp"
#include "python/feed_analysis.hpp"
#include "python/frame.hpp"
#include "python/gtfs_feed.hpp"

namespace velora_py {

using namespace velora_core;

namespace {

using velora_gtfs::kFile;

template <size_t I>
PyObject* cached_list(GtfsFeedValue& self) {
    return self.lists.get<I>([&] { return build_list(self.feed.*kFile<I>.list); });
}

// Reads the size of the native list directly, so asking for a count never builds or caches the
// Python list of records.
template <size_t I>
PyObject* count(const GtfsFeedValue& self) {
    return to_py_uint((self.feed.*kFile<I>.list).size());
}

// The names of the files the model does not hold; a name that is not UTF-8 (from a directory)
// comes out as os.fsdecode gives it.
PyObject* other_files(const GtfsFeedValue& self) {
    // The list is created at its final length and filled by index, so i runs from 0 to size-1 in
    // the order of other_files. Each name is decoded with the file-system encoding, so bytes that
    // are not UTF-8 still give a str.
    const auto& files = self.feed.other_files;
    Ref list = Ref::checked(PyList_New(static_cast<Py_ssize_t>(files.size())));
    Py_ssize_t i = 0;
    for (const OtherFile& f : files) {
        Ref name = Ref::checked(PyUnicode_DecodeFSDefaultAndSize(
            f.name.data(), static_cast<Py_ssize_t>(f.name.size())));
        // PyList_SetItem takes over the reference, so the Ref must give it up with release rather
        // than drop it again.
        PyList_SetItem(list.get(), i++, name.release());  // steals the name
    }
    return list.release();
}

// A failed read comes back from unwrap as an OSError; otherwise the loaded feed is moved into a
// new GtfsFeed with empty caches.
PyObject* from_path(const Args& a) {
    auto [path] = a.bind<Path>({"path"});
    return wrap_feed(unwrap(velora_gtfs::GtfsReader(false).read_path(path.value), PyExc_OSError));
}

PyObject* from_zip(const Args& a) {
    auto [path] = a.bind<Path>({"path"});
    return wrap_feed(unwrap(velora_gtfs::GtfsReader(false).read_zip(path.value), PyExc_OSError));
}

// The span only views the bound bytes, with no copy, and reinterprets them as unsigned bytes for
// feed_from_bytes.
PyObject* from_bytes(const Args& a) {
    auto [data] = a.bind<Bytes>({"data"});
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data.data()),
                                   data.data.size());
    return wrap_feed(unwrap(velora_gtfs::feed_from_bytes(bytes), PyExc_OSError));
}

PyObject* to_path(GtfsFeedValue& self, const Args& a) {
    auto [path] = a.bind<Path>({"path"});
    // The SignalCheck lives until the function returns, so it spans the whole write of every file.
    SignalCheck stop_on_signal;
    unwrap(velora_gtfs::GtfsWriter().write_path(self.feed, path.value), PyExc_OSError);
    return none();
}

// How the archive is compressed: `fast` trades a larger archive for a shorter write.
velora_gtfs::GtfsWriter archive_writer(const std::optional<bool>& fast) {
    // An absent fast counts as false. to_zip(path) gives ZipLevel::Small, and to_zip(path,
    // fast=True) gives ZipLevel::Fast.
    return velora_gtfs::GtfsWriter(fast.value_or(false) ? velora_io::ZipLevel::Fast
                                                        : velora_io::ZipLevel::Small);
}

PyObject* to_zip(GtfsFeedValue& self, const Args& a) {
    auto [path, fast] = a.bind<Path, std::optional<bool>>({"path", "fast"});
    SignalCheck stop_on_signal;
    unwrap(archive_writer(fast).write_zip(self.feed, path.value), PyExc_OSError);
    return none();
}

PyObject* to_bytes(GtfsFeedValue& self, const Args& a) {
    auto [fast] = a.bind<std::optional<bool>>({"fast"});
    SignalCheck stop_on_signal;
    // The whole archive is built in memory, then returned as one Python bytes object; a write
    // failure raises OSError.
    return to_py_bytes(unwrap(archive_writer(fast).write_bytes(self.feed), PyExc_OSError));
}

PyObject* table(GtfsFeedValue& self, const Args& a) {
    auto [name] = a.bind<std::string_view>({"name"});
    // Checking the table name and building the table are left entirely to feed_table.
    return feed_table(self.feed, name);
}

}  // namespace

void add_gtfs_feed(PyObject* m) {
    using F = VeloraFeed;
    ClassDef<GtfsFeedValue> c("GtfsFeed",
                              "Python wrapper for GTFS feed.\n\nThe lists are converted to Python "
                              "objects on first access and cached, so that later accesses do not "
                              "convert the native data again.");
    // The constructor takes no arguments; a.none() rejects any that are passed. The result is an
    // empty feed with empty list caches.
    c.constructor("()",
                  [](const Args& a) {
                      a.none();
                      return GtfsFeedValue{};
                  })
        .static_method<"from_path", &from_path>(
            "from_path(path)\n--\n\nLoad a GTFS feed from a directory path.")
        .static_method<"from_zip", &from_zip>(
            "from_zip(path)\n--\n\nLoad a GTFS feed from a ZIP file.")
        .static_method<"from_bytes", &from_bytes>(
            "from_bytes(data)\n--\n\nLoad a GTFS feed from bytes (ZIP format).")
        .static_method<"from_tables", &feed_from_tables>(
            "from_tables(tables)\n--\n\nBuild a GTFS feed from Arrow tables: a dict of table names "
            "(agency, stops, routes, trips, stop_times, calendar, calendar_dates, shapes) to "
            "objects with __arrow_c_stream__ (a pyarrow table, a polars DataFrame, a DuckDB "
            "relation, an ArrowTable), with the columns table() gives. Ids and texts may also be "
            "plain strings, times \"HH:MM:SS\" text and dates \"YYYYMMDD\" text; other columns "
            "are left out. agency, stops, routes, trips and stop_times are required. A missing "
            "table or required column, or a column of the wrong type, is a ValueError naming the "
            "table and the column.")
        .method<"to_path", &to_path>(
            "to_path($self, path)\n--\n\nWrite the GTFS feed to a directory.")
        .method<"to_zip", &to_zip>(
            "to_zip($self, path, fast=False)\n--\n\nWrite the GTFS feed to a ZIP file.")
        .method<"to_bytes", &to_bytes>(
            "to_bytes($self, fast=False)\n--\n\nExport the GTFS feed as ZIP bytes.")
        .method<"table", &table>(
            "table($self, name)\n--\n\nOne GTFS file's records as an ArrowTable (name: agency, "
            "stops, routes, trips, stop_times, calendar, calendar_dates or shapes), for pyarrow, "
            "polars, pandas or DuckDB.");
    // The analysis methods read the same feed member that the list and count properties read.
    Analysis<GtfsFeedValue, velora_feed::LoadedLists, &GtfsFeedValue::feed>::add(c);
    // Each file's list, then each file's count.
    velora_gtfs::each_slot([&]<size_t I>(std::integral_constant<size_t, I>) {
        // The list getters write a cache slot on their first call and are declared
        // Access::exclusive. The count getters below only read the feed and keep the default
        // access. lasting_text keeps each generated docstring alive as long as the type that
        // points to it.
        c.property<Access::exclusive>(
            kFile<I>.list_name, [](GtfsFeedValue& v) { return cached_list<I>(v); },
            lasting_text(std::string("Get all ") + kFile<I>.noun + "."));
    });
    velora_gtfs::each_slot([&]<size_t I>(std::integral_constant<size_t, I>) {
        c.property(
            kFile<I>.count_name, [](GtfsFeedValue& v) { return count<I>(v); },
            lasting_text(std::string("Number of ") + kFile<I>.noun + "."));
    });
    // gc() lets the collector reach the cached Python lists through GtfsFeedValue::traverse and
    // clear.
    c.property(
         "other_files", [](GtfsFeedValue& v) { return other_files(v); },
         "Names of the feed's files that it does not model (feed_info.txt, fares...), in "
         "order of name.\n\nRead from the root of the source, kept byte for byte and "
         "written back by to_path, to_zip and to_bytes.")
        .property(
            "warnings", [](GtfsFeedValue& v) { return warning_list(v.feed.warnings); },
            kWarningsDoc)
        .gc()
        .repr([](const GtfsFeedValue& v) {
            // The repr reads the native list sizes, so printing a feed never builds a cached list.
            // Calendars and shapes are left out of it.
            const F& f = v.feed;
            return Repr("GtfsFeed")
                .integer("agencies", f.agencies.size())
                .integer("stops", f.stops.size())
                .integer("routes", f.routes.size())
                .integer("trips", f.trips.size())
                .integer("stop_times", f.stop_times.size())
                .finish();
        })
        .add_to(m);
}

}  // namespace velora_py
