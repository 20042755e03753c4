// The tables of each record type. Column names are the GTFS column names in the order of the
// GTFS files; members that are not GTFS columns come last. Types:
//   ids and repeated texts: dictionary-encoded utf8 (int32 indices); free texts: utf8
//   codes (location_type, route_type, pickup_type, timepoint, weekdays, ...): int8 (int16 for
//     route_type), the GTFS numbers; continuous_pickup/continuous_drop_off: uint8, as read
//   sequence numbers and route_sort_order: uint32
//   times of day: int32 seconds since the start of the service day
//   dates: date32; coordinates and distances: float64
// Optional members give nulls; members the records always hold (a stop's coordinates, a stop
// time's pickup type) never do.
#include "arrow/tables.hpp"

#include <cstring>
#include <optional>

#include "arrow/build.hpp"

namespace velora_arrow {

using namespace velora_core;
using namespace build;

namespace {

// The member as it lies in the record (a reference, so texts are read without being copied).
template <auto Member>
constexpr auto member = [](const auto& r) -> const auto& { return r.*Member; };

// The GTFS number of an enumeration value, in the column's integer type.
template <class T, class E>
T code(E e) noexcept {
    return static_cast<T>(number(e));
}
template <class T, class E>
std::optional<T> code(const std::optional<E>& e) noexcept {
    if (!e) return std::nullopt;
    return static_cast<T>(number(*e));
}

// Lets `b` share the buffers of `a` when the two columns of fixed-width values hold the same values
// and nulls (arrival and departure times mostly do): the memory of one is given back.
void share_if_equal(const Column& a, Column& b, size_t value_width) {
    if (a.format != b.format || a.length != b.length || a.null_count != b.null_count) return;
    const size_t n = size_t(a.length);
    auto same = [](const Buffer& x, const Buffer& y, size_t bytes) {
        if (!x || !y) return !x && !y;
        return std::memcmp(x->data(), y->data(), bytes) == 0;
    };
    if (same(a.buffers[0], b.buffers[0], (n + 7) / 8) &&
        same(a.buffers[1], b.buffers[1], n * value_width))
        b.buffers = a.buffers;
}

}  // namespace

Table table_of(std::span<const Agency> rows) {
    return build_table(
        rows,                                       //
        dict("agency_id", member<&Agency::id>),     //
        str("agency_name", member<&Agency::name>),  //
        str("agency_url", member<&Agency::url>), dict("agency_timezone", member<&Agency::timezone>),
        dict("agency_lang", member<&Agency::lang>), str("agency_phone", member<&Agency::phone>),
        str("agency_fare_url", member<&Agency::fare_url>),
        str("agency_email", member<&Agency::email>));
}

namespace {

// The builders of the tables that are also built straight from a file (see TableSink).
auto columns_of(std::type_identity<Stop>) {
    return std::make_tuple(
        dict("stop_id", member<&Stop::id>), str("stop_code", member<&Stop::code>),
        str("stop_name", member<&Stop::name>), str("stop_desc", member<&Stop::desc>),
        num<double>("stop_lat", member<&Stop::latitude>),
        num<double>("stop_lon", member<&Stop::longitude>), dict("zone_id", member<&Stop::zone_id>),
        str("stop_url", member<&Stop::url>),
        num<int8_t>("location_type", [](const Stop& r) { return code<int8_t>(r.location_type); }),
        dict("parent_station", member<&Stop::parent_station>),
        dict("stop_timezone", member<&Stop::timezone>),
        num<int8_t>("wheelchair_boarding",
                    [](const Stop& r) { return code<int8_t>(r.wheelchair_boarding); }),
        dict("platform_code", member<&Stop::platform_code>),
        str("atco_code", member<&Stop::atco_code>), str("naptan_code", member<&Stop::naptan_code>));
}

}  // namespace

Table table_of(std::span<const Route> rows) {
    return build_table(
        rows, dict("route_id", member<&Route::id>), dict("agency_id", member<&Route::agency_id>),
        str("route_short_name", member<&Route::short_name>),
        str("route_long_name", member<&Route::long_name>), str("route_desc", member<&Route::desc>),
        num<int16_t>("route_type", [](const Route& r) { return code<int16_t>(r.route_type); }),
        str("route_url", member<&Route::url>), dict("route_color", member<&Route::color>),
        dict("route_text_color", member<&Route::text_color>),
        num<uint32_t>("route_sort_order", member<&Route::sort_order>),
        num<uint8_t>("continuous_pickup", member<&Route::continuous_pickup>),
        num<uint8_t>("continuous_drop_off", member<&Route::continuous_drop_off>),
        dict("network_id", member<&Route::network_id>));
}

namespace {

auto columns_of(std::type_identity<Trip>) {
    return std::make_tuple(
        dict("route_id", member<&Trip::route_id>), dict("service_id", member<&Trip::service_id>),
        dict("trip_id", member<&Trip::id>), dict("trip_headsign", member<&Trip::headsign>),
        str("trip_short_name", member<&Trip::short_name>),
        num<int8_t>("direction_id", [](const Trip& r) { return code<int8_t>(r.direction_id); }),
        dict("block_id", member<&Trip::block_id>), dict("shape_id", member<&Trip::shape_id>),
        num<int8_t>("wheelchair_accessible",
                    [](const Trip& r) { return code<int8_t>(r.wheelchair_accessible); }),
        num<int8_t>("bikes_allowed", [](const Trip& r) { return code<int8_t>(r.bikes_allowed); }),
        str("vehicle_journey_code", member<&Trip::vehicle_journey_code>));
}

auto columns_of(std::type_identity<StopTime>) {
    return std::make_tuple(
        dict("trip_id", member<&StopTime::trip_id>),
        num<int32_t>("arrival_time",
                     [](const StopTime& r) { return seconds_of_day(r.arrival_time); }),
        num<int32_t>("departure_time",
                     [](const StopTime& r) { return seconds_of_day(r.departure_time); }),
        dict("stop_id", member<&StopTime::stop_id>),
        num<uint32_t>("stop_sequence", member<&StopTime::stop_sequence>),
        dict("stop_headsign", member<&StopTime::stop_headsign>),
        num<int8_t>("pickup_type", [](const StopTime& r) { return code<int8_t>(r.pickup_type); }),
        num<int8_t>("drop_off_type",
                    [](const StopTime& r) { return code<int8_t>(r.drop_off_type); }),
        num<uint8_t>("continuous_pickup", member<&StopTime::continuous_pickup>),
        num<uint8_t>("continuous_drop_off", member<&StopTime::continuous_drop_off>),
        num<double>("shape_dist_traveled", member<&StopTime::shape_dist_traveled>),
        num<int8_t>("timepoint", [](const StopTime& r) { return int8_t(r.timepoint); }));
}

// What a table gets once built, however it was built.
void polish(std::type_identity<Stop>, Table&) {}
void polish(std::type_identity<Trip>, Table&) {}
void polish(std::type_identity<StopTime>, Table& t) {
    share_if_equal(t.columns[1], t.columns[2], sizeof(int32_t));  // arrival_time, departure_time
}

template <class Model>
Table built(std::span<const Model> rows) {
    Table t = build_table(rows, columns_of(std::type_identity<Model>{}));
    polish(std::type_identity<Model>{}, t);
    return t;
}

template <class Model>
class StreamedSink final : public TableSink<Model> {
  public:
    StreamedSink()
        : table_(std::in_place, streamed<Model>(columns_of(std::type_identity<Model>{}))) {
        // A sink's texts come from one interner (see RecordSink).
        table_->trust_addresses();
    }
    void expect(size_t records) override { table_->expect(records); }
    void add(std::span<const Model> records) override { table_->add(records); }
    std::unique_ptr<velora_gtfs::RecordSink<Model>> fork() const override {
        return std::make_unique<StreamedSink>();
    }
    // The records of `later` become a batch of their own, with dictionaries of their own: none
    // of its columns is copied, and no text looked up again.
    void append(velora_gtfs::RecordSink<Model>& later) override {
        later_.push_back(std::move(*static_cast<StreamedSink&>(later).table_));
    }
    void finish() override {
        done_ = batch(*table_);
        for (auto& t : later_) add_batch(done_, batch(t));
        // The builders' look-up tables name texts that are about to go: they go first.
        table_.reset();
        later_.clear();
    }
    Table take() override { return std::move(done_); }

  private:
    using Builders = decltype(streamed<Model>(columns_of(std::type_identity<Model>{})));
    static Table batch(Builders& b) {
        Table t = b.finish();
        polish(std::type_identity<Model>{}, t);
        return t;
    }
    std::optional<Builders> table_;
    std::vector<Builders> later_;
    Table done_;
};

}  // namespace

Table table_of(std::span<const Stop> rows) {
    return built(rows);
}
Table table_of(std::span<const Trip> rows) {
    return built(rows);
}
Table table_of(std::span<const StopTime> rows) {
    return built(rows);
}

template <class Model>
    requires velora_gtfs::kSinkable<Model>
std::unique_ptr<TableSink<Model>> table_sink() {
    return std::make_unique<StreamedSink<Model>>();
}
template std::unique_ptr<TableSink<Stop>> table_sink();
template std::unique_ptr<TableSink<Trip>> table_sink();
template std::unique_ptr<TableSink<StopTime>> table_sink();

Table table_of(std::span<const Calendar> rows) {
    auto day = [](const char* name, bool Calendar::*flag) {
        return num<int8_t>(name, [flag](const Calendar& r) { return int8_t(r.*flag); });
    };
    return build_table(rows, dict("service_id", member<&Calendar::service_id>),
                       day("monday", &Calendar::monday), day("tuesday", &Calendar::tuesday),
                       day("wednesday", &Calendar::wednesday), day("thursday", &Calendar::thursday),
                       day("friday", &Calendar::friday), day("saturday", &Calendar::saturday),
                       day("sunday", &Calendar::sunday),
                       date("start_date", member<&Calendar::start_date>),
                       date("end_date", member<&Calendar::end_date>));
}

Table table_of(std::span<const CalendarDate> rows) {
    return build_table(rows, dict("service_id", member<&CalendarDate::service_id>),
                       date("date", member<&CalendarDate::date>),
                       num<int8_t>("exception_type", [](const CalendarDate& r) {
                           return code<int8_t>(r.exception_type);
                       }));
}

Table table_of(std::span<const Shape> rows) {
    struct Point {
        const Text* id;
        const ShapePoint* p;
    };
    std::vector<Point> points;
    size_t n = 0;
    for (const Shape& s : rows) n += s.points.size();
    points.reserve(n);
    for (const Shape& s : rows)
        for (const ShapePoint& p : s.points) points.push_back({&s.id, &p});
    return build_table(
        std::span<const Point>(points),
        dict("shape_id", [](const Point& r) -> const Text& { return *r.id; }),
        num<double>("shape_pt_lat", [](const Point& r) { return r.p->latitude; }),
        num<double>("shape_pt_lon", [](const Point& r) { return r.p->longitude; }),
        num<uint32_t>("shape_pt_sequence", [](const Point& r) { return r.p->sequence; }),
        num<double>("shape_dist_traveled", [](const Point& r) { return r.p->dist_traveled; }));
}

Table table_of(std::span<const velora_schedule::ScheduleRow> rows) {
    using velora_schedule::ScheduleRow;
    using R = ScheduleRow;
    return build_table(
        rows, dict("run_number", member<&R::run_number>), dict("block", member<&R::block>),
        dict("start_place", member<&R::start_place>), dict("end_place", member<&R::end_place>),
        num<int32_t>("start_time", [](const R& r) { return seconds_of_day(r.start_seconds()); }),
        num<int32_t>("end_time", [](const R& r) { return seconds_of_day(r.end_seconds()); }),
        dict("trip_id", member<&R::trip_id>), dict("depot", member<&R::depot>),
        dict("vehicle_class", member<&R::vehicle_class>),
        dict("vehicle_type", member<&R::vehicle_type>),
        num<double>("start_lat", member<&R::start_lat>),
        num<double>("start_lon", member<&R::start_lon>),
        num<double>("end_lat", member<&R::end_lat>), num<double>("end_lon", member<&R::end_lon>),
        dict("route_shape_id", member<&R::route_shape_id>),
        dict("row_type", [](const R& r) { return velora_schedule::row_type_text(r.row_type); }),
        dict("duty_id", member<&R::duty_id>), dict("shift_id", member<&R::shift_id>),
        dict("route_short_name", member<&R::route_short_name>),
        dict("headsign", member<&R::headsign>));
}

// ---- CSV documents -----------------------------------------------------------------------------

namespace {

using velora_docs::ColumnType;
using velora_io::JsonKind;
using velora_io::JsonValue;

// Whether every cell of the column is null or of the kind its type reads into.
bool cells_fit(std::span<const JsonValue> rows, std::string_view name, ColumnType type) {
    for (const JsonValue& row : rows) {
        const JsonValue* v = row.find(name);
        if (!v || v->is_null()) continue;
        JsonKind k = v->kind();
        bool fits = false;
        switch (type) {
            case ColumnType::Integer:
                fits = k == JsonKind::UInt || k == JsonKind::Int;
                break;
            case ColumnType::Float:
                fits = k == JsonKind::Float || k == JsonKind::UInt || k == JsonKind::Int;
                break;
            case ColumnType::Boolean:
                fits = k == JsonKind::Bool;
                break;
            case ColumnType::String:
                fits = k == JsonKind::String;
                break;
        }
        if (!fits) return false;
    }
    return true;
}

template <class Builder>
Column build_column(std::span<const JsonValue> rows, Builder b) {
    Table t = build_table(rows, std::move(b));
    return std::move(t.columns[0]);
}

}  // namespace

Table table_of(const velora_docs::CsvDocument& doc) {
    std::span<const JsonValue> rows = doc.rows();
    Table t;
    t.num_rows = int64_t(rows.size());
    for (const auto& def : doc.schema().columns) {
        const std::string& name = def.name;
        auto cell = [&name](const JsonValue& row) -> const JsonValue* {
            const JsonValue* v = row.find(name);
            return v && !v->is_null() ? v : nullptr;
        };
        ColumnType type = def.column_type;
        if (!cells_fit(rows, name, type)) type = ColumnType::String;
        Column c;
        switch (type) {
            case ColumnType::Integer:
                c = build_column(rows, num<int64_t>(name.c_str(), [&](const JsonValue& row) {
                                     const JsonValue* v = cell(row);
                                     return v ? std::optional(v->as_int()) : std::nullopt;
                                 }));
                break;
            case ColumnType::Float:
                c = build_column(rows, num<double>(name.c_str(), [&](const JsonValue& row) {
                                     const JsonValue* v = cell(row);
                                     if (!v) return std::optional<double>();
                                     if (v->kind() == JsonKind::UInt)
                                         return std::optional(double(v->as_uint()));
                                     if (v->kind() == JsonKind::Int)
                                         return std::optional(double(v->as_int()));
                                     return std::optional(v->as_float());
                                 }));
                break;
            case ColumnType::Boolean:
                c = build_column(rows, boolean(name.c_str(), [&](const JsonValue& row) {
                                     const JsonValue* v = cell(row);
                                     return v ? std::optional(v->as_bool()) : std::nullopt;
                                 }));
                break;
            case ColumnType::String:
                c = build_column(
                    rows, str(name.c_str(), [&](const JsonValue& row) {
                        const JsonValue* v = cell(row);
                        if (!v) return std::optional<std::string>();
                        if (v->is_string()) return std::optional(std::string(v->as_string()));
                        return std::optional(velora_docs::CsvWriter::value_to_string(v));
                    }));
                break;
        }
        t.columns.push_back(std::move(c));
    }
    return t;
}

}  // namespace velora_arrow
