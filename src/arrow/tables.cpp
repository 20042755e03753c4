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

#include <algorithm>
#include <cstring>
#include <optional>

#include "arrow/build.hpp"
#include "gtfs/columns.hpp"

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

namespace {

using velora_gtfs::kColumn;
using velora_gtfs::kColumnCount;
using velora_gtfs::ShapeRow;

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <class T>
struct Inner {
    using type = T;
};
template <class T>
struct Inner<std::optional<T>> {
    using type = T;
};

// The record a table row shows: the element itself, or for a shape the point with its shape.
template <class Model>
using RowOf = std::conditional_t<std::is_same_v<Model, Shape>, ShapeRow, Model>;

// The builder of column I of `Model`'s file, by the type of the value the column shows: texts
// dictionary-encoded or plain as the column table says, codes as the signed integer of their
// enumeration's width, flags as int8, times as int32 seconds, dates as date32, other numbers as
// they are.
template <class Model, size_t I>
auto builder_of() {
    constexpr const auto& c = kColumn<Model, I>;
    using R = RowOf<Model>;
    using V = std::remove_cvref_t<decltype(c.get(std::declval<const R&>()))>;
    using U = typename Inner<V>::type;
    const auto get = c.get;
    if constexpr (std::is_same_v<V, Text> || std::is_same_v<V, OptText>) {
        if constexpr (c.shown == velora_gtfs::Shown::Dictionary)
            return dict(c.name, get);
        else
            return str(c.name, get);
    } else if constexpr (std::is_enum_v<U>) {
        using T = std::make_signed_t<std::underlying_type_t<U>>;
        return num<T>(c.name, [get](const R& r) { return code<T>(get(r)); });
    } else if constexpr (std::is_same_v<V, bool>) {
        return num<int8_t>(c.name, [get](const R& r) { return int8_t(get(r)); });
    } else if constexpr (std::is_same_v<V, OptSeconds>) {
        return num<int32_t>(c.name, [get](const R& r) { return seconds_of_day(get(r)); });
    } else if constexpr (std::is_same_v<V, Date>) {
        return date(c.name, get);
    } else if constexpr (std::is_same_v<V, OptDouble>) {
        return num<double>(c.name, get);
    } else {
        static_assert(std::is_arithmetic_v<U>);
        return num<U>(c.name, get);
    }
}

// The builders of a file's table, one per column of its column table, in order.
template <class Model>
auto columns_of(std::type_identity<Model>) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
        return std::make_tuple(builder_of<Model, I>()...);
    }(std::make_index_sequence<kColumnCount<Model>>());
}

// What a table gets once built, however it was built.
template <class Model>
void polish(std::type_identity<Model>, Table&) {}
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

// The extra columns' fields of rows [from, from + n) as utf8 columns ("U", with int64 offsets,
// for a column past what int32 offsets reach), empty fields null. Two passes over the rows: the
// sizes first, so that each buffer is made once at its size and written in place.
std::vector<Column> extra_columns(const ExtraColumns& x, size_t from, size_t n) {
    const size_t m = x.names.size();
    std::vector<uint64_t> bytes(m, 0), nulls(m, 0);
    for (size_t i = 0; i < n; ++i)
        x.each_field(from + i, [&](size_t k, std::string_view f) {
            bytes[k] += f.size();
            nulls[k] += f.empty();
        });
    // Where each column's next offset, text and validity bit go.
    struct Out {
        bool wide;
        void* offsets;
        char* data;
        uint8_t* valid;
        uint64_t at = 0;
    };
    std::vector<Column> columns;
    std::vector<Out> out;
    for (size_t k = 0; k < m; ++k) {
        const bool wide = bytes[k] > uint64_t(INT32_MAX);
        Column c{x.names[k], wide ? "U" : "u", true, int64_t(n), int64_t(nulls[k]), {}, nullptr};
        auto valid = nulls[k] ? Memory::zeroed((n + 7) / 8) : nullptr;
        auto offsets = Memory::zeroed((n + 1) * (wide ? 8 : 4));
        auto data = Memory::zeroed(bytes[k]);
        out.push_back(
            {wide, offsets->data(), data->as<char>(), valid ? valid->as<uint8_t>() : nullptr});
        c.buffers = {std::move(valid), std::move(offsets), std::move(data)};
        columns.push_back(std::move(c));
    }
    // Offsets start at 0 (the buffers are zero-filled); row i's end goes at i + 1.
    for (size_t i = 0; i < n; ++i)
        x.each_field(from + i, [&](size_t k, std::string_view f) {
            Out& o = out[k];
            if (!f.empty()) std::memcpy(o.data + o.at, f.data(), f.size());  // null when empty
            o.at += f.size();
            if (o.wide)
                static_cast<int64_t*>(o.offsets)[i + 1] = int64_t(o.at);
            else
                static_cast<int32_t*>(o.offsets)[i + 1] = int32_t(o.at);
            if (o.valid && !f.empty()) o.valid[i >> 3] |= uint8_t(1u << (i & 7));
        });
    return columns;
}

}  // namespace

Table table_of(std::span<const Agency> rows) {
    return built(rows);
}
Table table_of(std::span<const Stop> rows) {
    return built(rows);
}
Table table_of(std::span<const Route> rows) {
    return built(rows);
}
Table table_of(std::span<const Trip> rows) {
    return built(rows);
}
Table table_of(std::span<const StopTime> rows) {
    return built(rows);
}
Table table_of(std::span<const Calendar> rows) {
    return built(rows);
}
Table table_of(std::span<const CalendarDate> rows) {
    return built(rows);
}

Table table_of(std::span<const Shape> rows) {
    std::vector<ShapeRow> points;
    size_t n = 0;
    for (const Shape& s : rows) n += s.points.size();
    points.reserve(n);
    bool numbered = true;
    for (const Shape& s : rows)
        for (const ShapePoint& p : s.points) {
            points.push_back({&s.id, &p});
            numbered = numbered && p.row != 0;
        }
    // Points read from a file come in the file's order, whatever the grouping of the shapes.
    if (numbered)
        std::sort(points.begin(), points.end(),
                  [](const ShapeRow& a, const ShapeRow& b) { return a.point->row < b.point->row; });
    Table t =
        build_table(std::span<const ShapeRow>(points), columns_of(std::type_identity<Shape>{}));
    return t;
}

template <class Model>
    requires velora_gtfs::kSinkable<Model>
std::unique_ptr<TableSink<Model>> table_sink() {
    return std::make_unique<StreamedSink<Model>>();
}
template std::unique_ptr<TableSink<Stop>> table_sink();
template std::unique_ptr<TableSink<Trip>> table_sink();
template std::unique_ptr<TableSink<StopTime>> table_sink();

void add_extra_columns(Table& t, const ExtraColumns* x) {
    if (!x || x->names.empty() || int64_t(x->rows()) != t.total_rows()) return;
    size_t from = 0;
    auto add = [&](Table& batch) {
        const size_t n = size_t(batch.num_rows);
        for (Column& c : extra_columns(*x, from, n)) batch.columns.push_back(std::move(c));
        from += n;
    };
    add(t);
    for (Table& later : t.later) add(later);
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
