// LazyGtfsFeed: a GTFS feed opened without parsing; each file is parsed on first use, and its
// Python list built once and kept.
#include <cstring>
#include <memory>

#include "gtfs/lazy.hpp"
#include "python/arrow_table.hpp"
#include "python/classes.hpp"
#include "python/feed_analysis.hpp"
#include "python/frame.hpp"
#include "python/gtfs_feed.hpp"

namespace velora_py {

using namespace velora_core;
using velora_gtfs::LazyFeed;

namespace {

struct LazyFeedValue {
    LazyFeed feed;
    // The Python lists built on first access, one per list property. The native lists they are
    // built from never change once parsed, so a filled slot never goes stale.
    ListCache<velora_gtfs::kFileCount> lists;

    int traverse(visitproc visit, void* arg) const { return lists.traverse(visit, arg); }
    void clear() noexcept { lists.clear(); }
};

using velora_gtfs::kFile;

template <size_t I>
PyObject* cached_list(LazyFeedValue& self) {
    return self.lists.get<I>([&] {
        // The native list is shared, not copied: each record is copied once, into its object.
        using Model = typename velora_gtfs::FileAt<I>::Model;
        auto records = unwrap(self.feed.shared<Model>(), PyExc_OSError);
        return build_list(*records);
    });
}

template <size_t I>
PyObject* count(const LazyFeedValue& self) {
    using Model = typename velora_gtfs::FileAt<I>::Model;
    return to_py_uint(unwrap(self.feed.count<Model>(), PyExc_OSError));
}

// The docstring of a file's count: a quick pass, except where the whole file must be parsed.
template <size_t I>
std::string count_doc() {
    using Model = typename velora_gtfs::FileAt<I>::Model;
    if constexpr (std::is_same_v<Model, Shape>)
        return std::string("Number of ") + kFile<I>.noun + " (requires full parse of " +
               kFile<I>.name + ").";
    // The stop times were named by their list when these texts were first written.
    const char* noun = std::is_same_v<Model, StopTime> ? kFile<I>.list_name : kFile<I>.noun;
    return std::string("Number of ") + noun + " (fast, counts CSV rows without full parse).";
}

PyObject* wrap_lazy(LazyFeed feed) {
    return wrap<LazyFeedValue>(LazyFeedValue{std::move(feed), {}});
}

PyObject* from_path(const Args& a) {
    auto [path] = a.bind<Path>({"path"});
    return wrap_lazy(unwrap(LazyFeed::from_path(std::move(path.value)), PyExc_OSError));
}

PyObject* from_zip(const Args& a) {
    auto [path] = a.bind<Path>({"path"});
    return wrap_lazy(unwrap(LazyFeed::from_zip(path.value), PyExc_OSError));
}

PyObject* from_bytes(const Args& a) {
    auto [data] = a.bind<Bytes>({"data"});
    // The feed keeps its own copy: the bytes object may change owner or die after the call.
    return wrap_lazy(unwrap(LazyFeed::from_bytes(std::string(data.data)), PyExc_OSError));
}

PyObject* materialize(LazyFeedValue& self, const Args& a) {
    a.none();
    return wrap_feed(unwrap(self.feed.materialize(), PyExc_OSError));
}

PyObject* table(LazyFeedValue& self, const Args& a) {
    auto [name] = a.bind<std::string_view>({"name"});
    return lazy_feed_table(self.feed, name);
}

}  // namespace

void add_lazy_gtfs_feed(PyObject* m) {
    using L = LazyFeedValue;
    ClassDef<L> c(
        "LazyGtfsFeed",
        "Python wrapper for lazy-loading GTFS feed.\n\nThis provides fast initial load times "
        "by deferring CSV parsing\nuntil first access.");
    c.static_method<"from_path", &from_path>(
         "from_path(path)\n--\n\nLoad a lazy GTFS feed from a directory path.\n\nThis only "
         "scans the directory structure - no CSV parsing happens until\nyou access a specific "
         "property like `stops` or `stop_times`.")
        .static_method<"from_zip", &from_zip>(
            "from_zip(path)\n--\n\nLoad a lazy GTFS feed from a ZIP file.\n\nThis reads the ZIP "
            "into memory and scans entries - no CSV parsing\nhappens until you access a specific "
            "property.")
        .static_method<"from_bytes", &from_bytes>(
            "from_bytes(data)\n--\n\nLoad a lazy GTFS feed from bytes (ZIP format).");
    // Each file's count, then each file's list.
    velora_gtfs::each_slot([&]<size_t I>(std::integral_constant<size_t, I>) {
        c.property(
            kFile<I>.count_name, [](L& v) { return count<I>(v); }, lasting_text(count_doc<I>()));
    });
    velora_gtfs::each_slot([&]<size_t I>(std::integral_constant<size_t, I>) {
        c.property<Access::exclusive>(
            kFile<I>.list_name, [](L& v) { return cached_list<I>(v); },
            lasting_text(std::string("Get all ") + kFile<I>.list_name + " (parses " +
                         kFile<I>.name + " on first access)."));
    });
    c.method<"table", &table>(
        "table($self, name)\n--\n\nOne GTFS file's records as an ArrowTable (name: agency, stops, "
        "routes, trips, stop_times, calendar, calendar_dates or shapes), parsing that file "
        "only.\n\n"
        "stops, trips and stop_times not parsed before are read straight into the table's "
        "columns and are not kept, so each such call reads the file again; once their list "
        "property has been read, the table is built from those records.");
    Analysis<L, LazyLists, &L::feed>::add(c);
    c.method<"materialize", &materialize>(
         "materialize($self)\n--\n\nMaterialize the lazy feed into a regular "
         "GtfsFeed.\n\nThis parses all files and returns a fully-loaded "
         "GtfsFeed.")
        .property(
            "warnings", [](L& v) { return warning_list(v.feed.warnings()); },
            lasting_text(std::string(kWarningsDoc) +
                         "\n\nOnly the files read so far are looked at: those whose list or table "
                         "was asked for (materialize() reads them all)."))
        .gc()
        .repr([](const L& v) {
            // A count that fails shows as 0: a repr never raises for a fault of the feed.
            auto n = [](ParseResult<uint64_t> r) { return r ? *r : 0; };
            const LazyFeed& f = v.feed;
            std::string out = "LazyGtfsFeed(agencies~" + std::to_string(n(f.count<Agency>()));
            out += ", stops~" + std::to_string(n(f.count<Stop>()));
            out += ", routes~" + std::to_string(n(f.count<Route>()));
            out += ", trips~" + std::to_string(n(f.count<Trip>()));
            out += ", stop_times~" + std::to_string(n(f.count<StopTime>())) + ")";
            return out;
        })
        .add_to(m);
}

}  // namespace velora_py
