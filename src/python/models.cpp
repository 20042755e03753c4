// Read-only Python views of the feed records: Agency, Stop, Route, Trip, StopTime, Calendar,
// CalendarDate and Shape.
#include "core/date.hpp"
#include "python/classes.hpp"
#include "python/frame.hpp"

namespace velora_py {

using namespace velora_core;

namespace {

// A missing time becomes None; a present one is passed through StopTime::format_time and returned
// as a str.
PyObject* time_to_py(OptSeconds t) {
    return t ? to_py(StopTime::format_time(*t)) : none();
}

// Only Agency and Stop register a constructor in this file. Agency's id is the last parameter and
// optional: Agency("A", "u", "tz") leaves agency.id at its default value, and id="x" sets it.
void add_agency(PyObject* m) {
    ClassDef<Agency>("Agency", "Python wrapper for Agency.")
        .constructor(
            "(name, url, timezone, id=None)",
            [](const Args& a) {
                auto [name, url, timezone, id] =
                    a.bind<std::string_view, std::string_view, std::string_view,
                           std::optional<std::string_view>>({"name", "url", "timezone", "id"});
                Agency agency;
                // Set only when given, so an absent id keeps the record's default instead of being
                // assigned an empty value.
                if (id) agency.id = *id;
                agency.name = name;
                agency.url = url;
                agency.timezone = timezone;
                return agency;
            })
        .property("id", [](const Agency& r) { return to_py(r.id); })
        .property("name", [](const Agency& r) { return to_py(r.name); })
        .property("url", [](const Agency& r) { return to_py(r.url); })
        .property("timezone", [](const Agency& r) { return to_py(r.timezone); })
        .repr([](const Agency& r) {
            // id goes through opt_text because it may be absent, while name is always present.
            return Repr("Agency").opt_text("id", r.id).text("name", r.name).finish();
        })
        .add_to(m);
}

// The constructor does not take code, so a Stop made from Python keeps the record's default code,
// which the code property still returns.
void add_stop(PyObject* m) {
    ClassDef<Stop>("Stop", "Python wrapper for Stop.")
        .constructor("(id, name, latitude, longitude)",
                     [](const Args& a) {
                         auto [id, name, latitude, longitude] =
                             a.bind<std::string_view, std::string_view, double, double>(
                                 {"id", "name", "latitude", "longitude"});
                         Stop stop;
                         stop.id = id;
                         stop.name = name;
                         stop.latitude = latitude;
                         stop.longitude = longitude;
                         return stop;
                     })
        .property("id", [](const Stop& r) { return to_py(r.id); })
        .property("name", [](const Stop& r) { return to_py(r.name); })
        .property("latitude", [](const Stop& r) { return to_py(r.latitude); })
        .property("longitude", [](const Stop& r) { return to_py(r.longitude); })
        .property("code", [](const Stop& r) { return to_py(r.code); })
        .repr([](const Stop& r) {
            // The repr shows the coordinates under the short keys lat and lon, not under the
            // property names.
            return Repr("Stop")
                .text("id", r.id)
                .text("name", r.name)
                .number("lat", r.latitude)
                .number("lon", r.longitude)
                .finish();
        })
        .add_to(m);
}

void add_route(PyObject* m) {
    ClassDef<Route>("Route", "Python wrapper for Route.")
        .property("id", [](const Route& r) { return to_py(r.id); })
        .property("short_name", [](const Route& r) { return to_py(r.short_name); })
        .property("long_name", [](const Route& r) { return to_py(r.long_name); })
        .property("route_type", [](const Route& r) { return to_py_uint(number(r.route_type)); })
        .repr([](const Route& r) {
            // short_name goes through opt_text because it may be absent.
            return Repr("Route").text("id", r.id).opt_text("short_name", r.short_name).finish();
        })
        .add_to(m);
}

void add_trip(PyObject* m) {
    ClassDef<Trip>("Trip", "Python wrapper for Trip.")
        .property("id", [](const Trip& r) { return to_py(r.id); })
        .property("route_id", [](const Trip& r) { return to_py(r.route_id); })
        .property("service_id", [](const Trip& r) { return to_py(r.service_id); })
        .property("headsign", [](const Trip& r) { return to_py(r.headsign); })
        .repr([](const Trip& r) {
            return Repr("Trip").text("id", r.id).text("route_id", r.route_id).finish();
        })
        .add_to(m);
}

// Arrival and departure go through time_to_py, so a stop time without either one reports None for
// it.
void add_stop_time(PyObject* m) {
    ClassDef<StopTime>("StopTime", "Python wrapper for StopTime.")
        .property("trip_id", [](const StopTime& r) { return to_py(r.trip_id); })
        .property("stop_id", [](const StopTime& r) { return to_py(r.stop_id); })
        .property("stop_sequence", [](const StopTime& r) { return to_py_uint(r.stop_sequence); })
        .property("arrival_time", [](const StopTime& r) { return time_to_py(r.arrival_time); })
        .property("departure_time", [](const StopTime& r) { return time_to_py(r.departure_time); })
        .repr([](const StopTime& r) {
            return Repr("StopTime")
                .text("trip_id", r.trip_id)
                .text("stop_id", r.stop_id)
                .integer("seq", r.stop_sequence)
                .finish();
        })
        .add_to(m);
}

// The seven day flags are converted with to_py. The two dates go through format_date_compact and
// come out as strings.
void add_calendar(PyObject* m) {
    ClassDef<Calendar>("Calendar", "Python wrapper for Calendar.")
        .property("service_id", [](const Calendar& r) { return to_py(r.service_id); })
        .property("monday", [](const Calendar& r) { return to_py(r.monday); })
        .property("tuesday", [](const Calendar& r) { return to_py(r.tuesday); })
        .property("wednesday", [](const Calendar& r) { return to_py(r.wednesday); })
        .property("thursday", [](const Calendar& r) { return to_py(r.thursday); })
        .property("friday", [](const Calendar& r) { return to_py(r.friday); })
        .property("saturday", [](const Calendar& r) { return to_py(r.saturday); })
        .property("sunday", [](const Calendar& r) { return to_py(r.sunday); })
        .property("start_date",
                  [](const Calendar& r) { return to_py(format_date_compact(r.start_date)); })
        .property("end_date",
                  [](const Calendar& r) { return to_py(format_date_compact(r.end_date)); })
        .repr([](const Calendar& r) {
            return Repr("Calendar").text("service_id", r.service_id).finish();
        })
        .add_to(m);
}

// exception_type, like route_type, is returned as a plain unsigned integer through number().
void add_calendar_date(PyObject* m) {
    ClassDef<CalendarDate>("CalendarDate", "Python wrapper for CalendarDate.")
        .property("service_id", [](const CalendarDate& r) { return to_py(r.service_id); })
        .property("date", [](const CalendarDate& r) { return to_py(format_date_compact(r.date)); })
        .property("exception_type",
                  [](const CalendarDate& r) { return to_py_uint(number(r.exception_type)); })
        .repr([](const CalendarDate& r) {
            // The repr formats the date with Repr's date field rather than with
            // format_date_compact.
            return Repr("CalendarDate")
                .text("service_id", r.service_id)
                .date("date", r.date)
                .finish();
        })
        .add_to(m);
}

void add_shape(PyObject* m) {
    ClassDef<Shape>("Shape", "Python wrapper for Shape.")
        .property("id", [](const Shape& r) { return to_py(r.id); })
        .property("points",
                  [](const Shape& r) {
                      // A new list is built on every read of points: one (latitude, longitude,
                      // sequence) tuple per point, in stored order. Nothing is cached on the
                      // record.
                      return to_py_list(r.points, [](const ShapePoint& p) {
                          // Py_BuildValue reads its arguments by the format string, so the
                          // sequence is cast to unsigned to match "I".
                          return Py_BuildValue("(ddI)", p.latitude, p.longitude,
                                               static_cast<unsigned>(p.sequence));
                      });
                  })
        .repr([](const Shape& r) {
            // The repr shows how many points there are, so a long shape never prints its
            // coordinates.
            return Repr("Shape").text("id", r.id).integer("points", r.points.size()).finish();
        })
        .add_to(m);
}

}  // namespace

// Registers all eight record classes on the module m, one after another.
void add_model_classes(PyObject* m) {
    add_agency(m);
    add_stop(m);
    add_route(m);
    add_trip(m);
    add_stop_time(m);
    add_calendar(m);
    add_calendar_date(m);
    add_shape(m);
}

}  // namespace velora_py
