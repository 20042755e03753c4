#include "gtfs/writer.hpp"

#include <charconv>

#include "core/date.hpp"
#include "core/number_format.hpp"
#include "gtfs/parse.hpp"
#include "io/csv.hpp"
#include "io/file.hpp"
#include "io/zip.hpp"

namespace velora_gtfs {

using namespace velora_core;
using velora_io::CsvWriter;

namespace {

void header(CsvWriter& w, std::initializer_list<std::string_view> names) {
    for (auto n : names) w.raw_field(n);
    w.end_record();
}

void opt(CsvWriter& w, const OptText& t) {
    w.field(t.view_or_empty());
}

template <class U>
void uint(CsvWriter& w, U v) {
    std::string& out = w.begin_raw();
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

template <class U>
void opt_uint(CsvWriter& w, const std::optional<U>& v) {
    if (v)
        uint(w, *v);
    else
        w.raw_field({});
}

void flt(CsvWriter& w, double v) {
    append_float(w.begin_raw(), v);
}

void opt_flt(CsvWriter& w, std::optional<double> v) {
    if (v)
        flt(w, *v);
    else
        w.raw_field({});
}

template <class E>
void opt_enum(CsvWriter& w, const std::optional<E>& v) {
    if (v)
        uint(w, unsigned(number(*v)));
    else
        w.raw_field({});
}

void time(CsvWriter& w, OptSeconds t) {
    std::string& out = w.begin_raw();
    if (!t) return;
    uint32_t s = *t;
    if (s < 100 * 3600) {
        // Hours below 100 take exactly two digits: the eight bytes are written in place.
        uint32_t h = s / 3600, m = s % 3600 / 60, x = s % 60;
        char b[8] = {char('0' + h / 10), char('0' + h % 10), ':',
                     char('0' + m / 10), char('0' + m % 10), ':',
                     char('0' + x / 10), char('0' + x % 10)};
        out.append(b, 8);
    } else {
        out += StopTime::format_time(s);
    }
}

void date(CsvWriter& w, Date d) {
    append_date_compact(w.begin_raw(), d);
}

void flag(CsvWriter& w, bool b) {
    w.raw_field(b ? "1" : "0");
}

}  // namespace

std::string agencies_to_csv(const std::vector<Agency>& v) {
    std::string out;
    CsvWriter w(out);
    header(w, {"agency_id", "agency_name", "agency_url", "agency_timezone", "agency_lang",
               "agency_phone", "agency_fare_url", "agency_email"});
    w.expect(v.size());
    for (const Agency& a : v) {
        opt(w, a.id);
        w.field(a.name);
        w.field(a.url);
        w.field(a.timezone);
        opt(w, a.lang);
        opt(w, a.phone);
        opt(w, a.fare_url);
        opt(w, a.email);
        w.end_record();
    }
    return out;
}

std::string stops_to_csv(const std::vector<Stop>& v) {
    std::string out;
    CsvWriter w(out);
    header(w, {"stop_id", "stop_code", "stop_name", "stop_desc", "stop_lat", "stop_lon", "zone_id",
               "stop_url", "location_type", "parent_station", "stop_timezone",
               "wheelchair_boarding", "platform_code"});
    w.expect(v.size());
    for (const Stop& s : v) {
        w.field(s.id);
        opt(w, s.code);
        w.field(s.name);
        opt(w, s.desc);
        flt(w, s.latitude);
        flt(w, s.longitude);
        opt(w, s.zone_id);
        opt(w, s.url);
        uint(w, unsigned(number(s.location_type)));
        opt(w, s.parent_station);
        opt(w, s.timezone);
        opt_enum(w, s.wheelchair_boarding);
        opt(w, s.platform_code);
        w.end_record();
    }
    return out;
}

std::string routes_to_csv(const std::vector<Route>& v) {
    std::string out;
    CsvWriter w(out);
    header(w, {"route_id", "agency_id", "route_short_name", "route_long_name", "route_desc",
               "route_type", "route_url", "route_color", "route_text_color", "route_sort_order"});
    w.expect(v.size());
    for (const Route& r : v) {
        w.field(r.id);
        opt(w, r.agency_id);
        opt(w, r.short_name);
        opt(w, r.long_name);
        opt(w, r.desc);
        uint(w, unsigned(number(r.route_type)));
        opt(w, r.url);
        opt(w, r.color);
        opt(w, r.text_color);
        opt_uint(w, r.sort_order);
        w.end_record();
    }
    return out;
}

std::string trips_to_csv(const std::vector<Trip>& v) {
    std::string out;
    CsvWriter w(out);
    header(w, {"route_id", "service_id", "trip_id", "trip_headsign", "trip_short_name",
               "direction_id", "block_id", "shape_id", "wheelchair_accessible", "bikes_allowed"});
    w.expect(v.size());
    for (const Trip& t : v) {
        w.field(t.route_id);
        w.field(t.service_id);
        w.field(t.id);
        opt(w, t.headsign);
        opt(w, t.short_name);
        opt_enum(w, t.direction_id);
        opt(w, t.block_id);
        opt(w, t.shape_id);
        opt_enum(w, t.wheelchair_accessible);
        opt_enum(w, t.bikes_allowed);
        w.end_record();
    }
    return out;
}

std::string stop_times_to_csv(const std::vector<StopTime>& v) {
    std::string out;
    CsvWriter w(out);
    header(w,
           {"trip_id", "arrival_time", "departure_time", "stop_id", "stop_sequence",
            "stop_headsign", "pickup_type", "drop_off_type", "shape_dist_traveled", "timepoint"});
    for (const StopTime& s : v) {
        w.field(s.trip_id);
        time(w, s.arrival_time);
        time(w, s.departure_time);
        w.field(s.stop_id);
        uint(w, s.stop_sequence);
        opt(w, s.stop_headsign);
        uint(w, unsigned(number(s.pickup_type)));
        uint(w, unsigned(number(s.drop_off_type)));
        opt_flt(w, s.shape_dist_traveled.to_std());
        flag(w, s.timepoint);
        w.end_record();
    }
    return out;
}

std::string calendars_to_csv(const std::vector<Calendar>& v) {
    std::string out;
    CsvWriter w(out);
    header(w, {"service_id", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday",
               "sunday", "start_date", "end_date"});
    w.expect(v.size());
    for (const Calendar& c : v) {
        w.field(c.service_id);
        for (bool b :
             {c.monday, c.tuesday, c.wednesday, c.thursday, c.friday, c.saturday, c.sunday})
            flag(w, b);
        date(w, c.start_date);
        date(w, c.end_date);
        w.end_record();
    }
    return out;
}

std::string calendar_dates_to_csv(const std::vector<CalendarDate>& v) {
    std::string out;
    CsvWriter w(out);
    header(w, {"service_id", "date", "exception_type"});
    w.expect(v.size());
    for (const CalendarDate& d : v) {
        w.field(d.service_id);
        date(w, d.date);
        uint(w, unsigned(number(d.exception_type)));
        w.end_record();
    }
    return out;
}

std::string shapes_to_csv(const std::vector<Shape>& v) {
    std::string out;
    CsvWriter w(out);
    header(w, {"shape_id", "shape_pt_lat", "shape_pt_lon", "shape_pt_sequence",
               "shape_dist_traveled"});
    size_t points = 0;
    for (const Shape& s : v) points += s.points.size();
    w.expect(points);
    for (const Shape& s : v) {
        for (const ShapePoint& p : s.points) {
            w.field(s.id);
            flt(w, p.latitude);
            flt(w, p.longitude);
            uint(w, p.sequence);
            opt_flt(w, p.dist_traveled);
            w.end_record();
        }
    }
    return out;
}

namespace {
// Calls `put(name, text)` for each file the feed writes, in file order, rendering one file at a
// time so that only one CSV text is held at once.
template <class Put>
ParseResult<void> each_file(const VeloraFeed& f, Put&& put) {
    auto step = [&](GtfsFile file, auto&& render, bool wanted) -> ParseResult<void> {
        if (!wanted) return {};
        return put(file_name(file), render());
    };
    ParseResult<void> r;
    if (!(r = step(
              GtfsFile::Agency, [&] { return agencies_to_csv(f.agencies); }, true)))
        return r;
    if (!(r = step(
              GtfsFile::Stops, [&] { return stops_to_csv(f.stops); }, true)))
        return r;
    if (!(r = step(
              GtfsFile::Routes, [&] { return routes_to_csv(f.routes); }, true)))
        return r;
    if (!(r = step(
              GtfsFile::Trips, [&] { return trips_to_csv(f.trips); }, true)))
        return r;
    if (!(r = step(
              GtfsFile::StopTimes, [&] { return stop_times_to_csv(f.stop_times); }, true)))
        return r;
    if (!(r = step(
              GtfsFile::Calendar, [&] { return calendars_to_csv(f.calendars); },
              !f.calendars.empty())))
        return r;
    if (!(r = step(
              GtfsFile::CalendarDates, [&] { return calendar_dates_to_csv(f.calendar_dates); },
              !f.calendar_dates.empty())))
        return r;
    return step(
        GtfsFile::Shapes, [&] { return shapes_to_csv(f.shapes); }, !f.shapes.empty());
}
}  // namespace

ParseResult<void> GtfsWriter::write_path(const VeloraFeed& feed, const std::string& dir) const {
    if (auto r = velora_io::create_directories(dir); !r) return r;
    return each_file(feed, [&](const char* name, const std::string& text) {
        return velora_io::write_file(velora_io::join_path(dir, name), text);
    });
}

ParseResult<std::string> GtfsWriter::write_bytes(const VeloraFeed& feed) const {
    velora_io::ZipWriter zip;
    auto r = each_file(feed, [&](const char* name, const std::string& text) -> ParseResult<void> {
        if (auto a = zip.add(name, text); !a)
            return std::unexpected(ParseError::zip(a.error().display()));
        return {};
    });
    if (!r) return std::unexpected(std::move(r.error()));
    auto bytes = zip.finish();
    if (!bytes) return std::unexpected(ParseError::zip(bytes.error().display()));
    return std::move(*bytes);
}

ParseResult<void> GtfsWriter::write_zip(const VeloraFeed& feed, const std::string& path) const {
    auto bytes = write_bytes(feed);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return velora_io::write_file(path, *bytes);
}

}  // namespace velora_gtfs
