// GtfsFeed: a whole GTFS feed loaded into memory, with its lists converted to Python on first use.
#include "gtfs/reader.hpp"
#include "gtfs/writer.hpp"
#include "python/classes.hpp"
#include "python/frame.hpp"
#include "python/gtfs_feed.hpp"

namespace velora_py {

using namespace velora_core;

namespace {

template <int Slot, auto Member>
PyObject* cached_list(GtfsFeedValue& self) {
    return self.lists.get(Slot, [&] { return build_list(self.feed.*Member); });
}

template <auto Member>
PyObject* count(const GtfsFeedValue& self) {
    return to_py_uint((self.feed.*Member).size());
}

PyObject* from_path(const Args& a) {
    auto [path] = a.bind<Path>({"path"});
    return wrap_feed(unwrap(velora_gtfs::GtfsReader(false).read_path(path.value), PyExc_OSError));
}

PyObject* from_zip(const Args& a) {
    auto [path] = a.bind<Path>({"path"});
    return wrap_feed(unwrap(velora_gtfs::GtfsReader(false).read_zip(path.value), PyExc_OSError));
}

PyObject* from_bytes(const Args& a) {
    auto [data] = a.bind<Bytes>({"data"});
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data.data()),
                                   data.data.size());
    return wrap_feed(unwrap(velora_gtfs::feed_from_bytes(bytes), PyExc_OSError));
}

PyObject* to_path(GtfsFeedValue& self, const Args& a) {
    auto [path] = a.bind<Path>({"path"});
    unwrap(velora_gtfs::GtfsWriter().write_path(self.feed, path.value), PyExc_OSError);
    return none();
}

PyObject* to_zip(GtfsFeedValue& self, const Args& a) {
    auto [path] = a.bind<Path>({"path"});
    unwrap(velora_gtfs::GtfsWriter().write_zip(self.feed, path.value), PyExc_OSError);
    return none();
}

PyObject* to_bytes(GtfsFeedValue& self, const Args& a) {
    a.none();
    return to_py_bytes(unwrap(velora_gtfs::feed_to_bytes(self.feed), PyExc_OSError));
}

}  // namespace

void add_gtfs_feed(PyObject* m) {
    using F = VeloraFeed;
    ClassDef<GtfsFeedValue>("GtfsFeed",
                            "Python wrapper for GTFS feed.\n\nThe lists are converted to Python "
                            "objects on first access and cached, so that later accesses do not "
                            "convert the native data again.")
        .constructor("()",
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
        .method<"to_path", &to_path>(
            "to_path($self, path)\n--\n\nWrite the GTFS feed to a directory.")
        .method<"to_zip", &to_zip>("to_zip($self, path)\n--\n\nWrite the GTFS feed to a ZIP file.")
        .method<"to_bytes", &to_bytes>("to_bytes($self)\n--\n\nExport the GTFS feed as ZIP bytes.")
        .property<Access::exclusive>(
            "agencies", [](GtfsFeedValue& v) { return cached_list<0, &F::agencies>(v); },
            "Get all agencies.")
        .property<Access::exclusive>(
            "stops", [](GtfsFeedValue& v) { return cached_list<1, &F::stops>(v); },
            "Get all stops.")
        .property<Access::exclusive>(
            "routes", [](GtfsFeedValue& v) { return cached_list<2, &F::routes>(v); },
            "Get all routes.")
        .property<Access::exclusive>(
            "trips", [](GtfsFeedValue& v) { return cached_list<3, &F::trips>(v); },
            "Get all trips.")
        .property<Access::exclusive>(
            "stop_times", [](GtfsFeedValue& v) { return cached_list<4, &F::stop_times>(v); },
            "Get all stop times.")
        .property<Access::exclusive>(
            "calendars", [](GtfsFeedValue& v) { return cached_list<5, &F::calendars>(v); },
            "Get all calendars.")
        .property<Access::exclusive>(
            "calendar_dates",
            [](GtfsFeedValue& v) { return cached_list<6, &F::calendar_dates>(v); },
            "Get all calendar dates.")
        .property<Access::exclusive>(
            "shapes", [](GtfsFeedValue& v) { return cached_list<7, &F::shapes>(v); },
            "Get all shapes.")
        .property(
            "agency_count", [](GtfsFeedValue& v) { return count<&F::agencies>(v); },
            "Number of agencies.")
        .property(
            "stop_count", [](GtfsFeedValue& v) { return count<&F::stops>(v); }, "Number of stops.")
        .property(
            "route_count", [](GtfsFeedValue& v) { return count<&F::routes>(v); },
            "Number of routes.")
        .property(
            "trip_count", [](GtfsFeedValue& v) { return count<&F::trips>(v); }, "Number of trips.")
        .property(
            "stop_time_count", [](GtfsFeedValue& v) { return count<&F::stop_times>(v); },
            "Number of stop times.")
        .property(
            "calendar_count", [](GtfsFeedValue& v) { return count<&F::calendars>(v); },
            "Number of calendars.")
        .property(
            "calendar_date_count", [](GtfsFeedValue& v) { return count<&F::calendar_dates>(v); },
            "Number of calendar dates.")
        .property(
            "shape_count", [](GtfsFeedValue& v) { return count<&F::shapes>(v); },
            "Number of shapes.")
        .gc()
        .repr([](const GtfsFeedValue& v) {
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
