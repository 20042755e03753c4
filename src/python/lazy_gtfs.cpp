// LazyGtfsFeed: a GTFS feed opened without parsing; each file is parsed on first use, and its
// Python list built once and kept.
#include <cstring>
#include <memory>

#include "gtfs/lazy.hpp"
#include "python/classes.hpp"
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
    ListCache<8> lists;

    int traverse(visitproc visit, void* arg) const { return lists.traverse(visit, arg); }
    void clear() noexcept { lists.clear(); }
};

template <int Slot, class Model>
PyObject* cached_list(LazyFeedValue& self) {
    return self.lists.get(Slot, [&] {
        // The native list is shared, not copied: each record is copied once, into its object.
        auto records = unwrap(self.feed.shared<Model>(), PyExc_OSError);
        return build_list(*records);
    });
}

template <ParseResult<uint64_t> (LazyFeed::*Count)() const>
PyObject* count(const LazyFeedValue& self) {
    return to_py_uint(unwrap((self.feed.*Count)(), PyExc_OSError));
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

}  // namespace

void add_lazy_gtfs_feed(PyObject* m) {
    using L = LazyFeedValue;
    ClassDef<L>(
        "LazyGtfsFeed",
        "Python wrapper for lazy-loading GTFS feed.\n\nThis provides fast initial load times "
        "by deferring CSV parsing\nuntil first access.")
        .static_method<"from_path", &from_path>(
            "from_path(path)\n--\n\nLoad a lazy GTFS feed from a directory path.\n\nThis only "
            "scans the directory structure - no CSV parsing happens until\nyou access a specific "
            "property like `stops` or `stop_times`.")
        .static_method<"from_zip", &from_zip>(
            "from_zip(path)\n--\n\nLoad a lazy GTFS feed from a ZIP file.\n\nThis reads the ZIP "
            "into memory and scans entries - no CSV parsing\nhappens until you access a specific "
            "property.")
        .static_method<"from_bytes", &from_bytes>(
            "from_bytes(data)\n--\n\nLoad a lazy GTFS feed from bytes (ZIP format).")
        .property(
            "agency_count", [](L& v) { return count<&LazyFeed::agency_count>(v); },
            "Number of agencies (fast, counts CSV rows without full parse).")
        .property(
            "stop_count", [](L& v) { return count<&LazyFeed::stop_count>(v); },
            "Number of stops (fast, counts CSV rows without full parse).")
        .property(
            "route_count", [](L& v) { return count<&LazyFeed::route_count>(v); },
            "Number of routes (fast, counts CSV rows without full parse).")
        .property(
            "trip_count", [](L& v) { return count<&LazyFeed::trip_count>(v); },
            "Number of trips (fast, counts CSV rows without full parse).")
        .property(
            "stop_time_count", [](L& v) { return count<&LazyFeed::stop_time_count>(v); },
            "Number of stop_times (fast, counts CSV rows without full parse).")
        .property(
            "calendar_count", [](L& v) { return count<&LazyFeed::calendar_count>(v); },
            "Number of calendars (fast, counts CSV rows without full parse).")
        .property(
            "calendar_date_count", [](L& v) { return count<&LazyFeed::calendar_date_count>(v); },
            "Number of calendar dates (fast, counts CSV rows without full parse).")
        .property(
            "shape_count", [](L& v) { return count<&LazyFeed::shape_count>(v); },
            "Number of shapes (requires full parse of shapes.txt).")
        .property<Access::exclusive>(
            "agencies", [](L& v) { return cached_list<0, Agency>(v); },
            "Get all agencies (parses agency.txt on first access).")
        .property<Access::exclusive>(
            "stops", [](L& v) { return cached_list<1, Stop>(v); },
            "Get all stops (parses stops.txt on first access).")
        .property<Access::exclusive>(
            "routes", [](L& v) { return cached_list<2, Route>(v); },
            "Get all routes (parses routes.txt on first access).")
        .property<Access::exclusive>(
            "trips", [](L& v) { return cached_list<3, Trip>(v); },
            "Get all trips (parses trips.txt on first access).")
        .property<Access::exclusive>(
            "stop_times", [](L& v) { return cached_list<4, StopTime>(v); },
            "Get all stop_times (parses stop_times.txt on first access).")
        .property<Access::exclusive>(
            "calendars", [](L& v) { return cached_list<5, Calendar>(v); },
            "Get all calendars (parses calendar.txt on first access).")
        .property<Access::exclusive>(
            "calendar_dates", [](L& v) { return cached_list<6, CalendarDate>(v); },
            "Get all calendar_dates (parses calendar_dates.txt on first access).")
        .property<Access::exclusive>(
            "shapes", [](L& v) { return cached_list<7, Shape>(v); },
            "Get all shapes (parses shapes.txt on first access).")
        .method<"materialize", &materialize>(
            "materialize($self)\n--\n\nMaterialize the lazy feed into a regular "
            "GtfsFeed.\n\nThis parses all files and returns a fully-loaded "
            "GtfsFeed.")
        .gc()
        .repr([](const L& v) {
            // A count that fails shows as 0: a repr never raises for a fault of the feed.
            auto n = [](ParseResult<uint64_t> r) { return r ? *r : 0; };
            const LazyFeed& f = v.feed;
            std::string out = "LazyGtfsFeed(agencies~" + std::to_string(n(f.agency_count()));
            out += ", stops~" + std::to_string(n(f.stop_count()));
            out += ", routes~" + std::to_string(n(f.route_count()));
            out += ", trips~" + std::to_string(n(f.trip_count()));
            out += ", stop_times~" + std::to_string(n(f.stop_time_count())) + ")";
            return out;
        })
        .add_to(m);
}

}  // namespace velora_py
