#pragma once
// The columns of each GTFS file, one row each: the GTFS name, the kind of value it holds, whether
// GTFS requires it, the member of the raw record the parser fills, the value of a model record
// the writer writes and the Arrow table shows. The parser (parse.cpp), the writer (writer.cpp)
// and the table builder (arrow/tables.cpp) all take their columns from here, in this order, so a
// column read is a column written and shown. Adding a GTFS column the model has a member for is
// one row here (plus its raw member and its line in `from_raw`).
//
// A column is read when the row names a raw member; a row without one (`NotRead`) is a member
// of the model that is no GTFS column (a stop's ATCO code): shown by the table, neither read nor
// written. Columns a file has beyond these are kept as text (velora_core::ExtraColumns).
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/records.hpp"
#include "gtfs/files.hpp"
#include "gtfs/types.hpp"

namespace velora_gtfs {

// What a column's values are, as GTFS describes them: what "does not read" means for a value,
// and what a reader of the column may expect.
enum class Kind : uint8_t {
    Id,
    Text,
    Url,
    Email,
    Phone,
    Color,
    Timezone,
    Language,
    Code,       // a small enumeration number
    RouteType,  // a route type: the model holds the basic ones (0 to 7, 11, 12)
    Integer,
    Number,
    Latitude,
    Longitude,
    Time,
    Date,
};

// Whether GTFS requires the column in the file (conditionally required ones that the model cannot
// do without count as required).
enum class Need : bool { Optional, Required };

// How a text column shows in a table: dictionary-encoded (ids and repeated texts) or plain utf8.
// Columns of other values show as their value's type.
enum class Shown : uint8_t { Dictionary, Plain, Value };

// The raw member of a column that is not read.
struct NotRead {};
// The written value of a column that writes what it shows.
struct AsShown {};

// One shape point with its shape, as the writer writes and the table shows shapes.txt's rows.
struct ShapeRow {
    const velora_core::Text* id;
    const velora_core::ShapePoint* point;
};

template <class RawMember, class Get, class Put = AsShown>
struct Column {
    const char* name;
    Kind kind;
    Need need;
    RawMember raw;  // the raw record's member the parser fills, or NotRead
    Get get;        // the value of a record (a model record, a ShapeRow)
    Shown shown;
    uint16_t limit;          // for a code: the largest number GTFS defines (0: not checked)
    const char* if_missing;  // what a file without this required column gets, for the warning
    Put put;                 // the value written, when it is not `get`'s

    static constexpr bool kRead = !std::is_same_v<RawMember, NotRead>;
    template <class R>
    decltype(auto) written(const R& r) const {
        if constexpr (std::is_same_v<Put, AsShown>)
            return get(r);
        else
            return put(r);
    }
};

// The member as it lies in the record.
template <auto Member>
inline constexpr auto field = [](const auto& r) -> const auto& { return r.*Member; };

template <class RawMember, class Get>
constexpr Column<RawMember, Get> col(const char* name, Kind kind, Need need, RawMember raw, Get get,
                                     Shown shown = Shown::Value, uint16_t limit = 0,
                                     const char* if_missing = nullptr) {
    return {name, kind, need, raw, get, shown, limit, if_missing, {}};
}
// The same column writing `put(record)` instead of what it shows.
template <class RawMember, class Get, class Put>
constexpr Column<RawMember, Get, Put> writing(Column<RawMember, Get> c, Put put) {
    return {c.name, c.kind, c.need, c.raw, c.get, c.shown, c.limit, c.if_missing, put};
}

constexpr auto Req = Need::Required;
constexpr auto Opt = Need::Optional;
constexpr auto Dict = Shown::Dictionary;
constexpr auto Plain = Shown::Plain;
constexpr NotRead kNotRead{};

template <class Model>
struct ColumnsOf;

template <>
struct ColumnsOf<velora_core::Agency> {
    using A = velora_core::Agency;
    using R = RawAgency;
    static constexpr std::tuple value{
        col("agency_id", Kind::Id, Opt, &R::agency_id, field<&A::id>, Dict),
        col("agency_name", Kind::Text, Req, &R::agency_name, field<&A::name>, Plain),
        col("agency_url", Kind::Url, Req, &R::agency_url, field<&A::url>, Plain),
        col("agency_timezone", Kind::Timezone, Req, &R::agency_timezone, field<&A::timezone>, Dict),
        col("agency_lang", Kind::Language, Opt, &R::agency_lang, field<&A::lang>, Dict),
        col("agency_phone", Kind::Phone, Opt, &R::agency_phone, field<&A::phone>, Plain),
        col("agency_fare_url", Kind::Url, Opt, &R::agency_fare_url, field<&A::fare_url>, Plain),
        col("agency_email", Kind::Email, Opt, &R::agency_email, field<&A::email>, Plain),
    };
};

template <>
struct ColumnsOf<velora_core::Stop> {
    using S = velora_core::Stop;
    using R = RawStop;
    static constexpr std::tuple value{
        col("stop_id", Kind::Id, Req, &R::stop_id, field<&S::id>, Dict),
        col("stop_code", Kind::Text, Opt, &R::stop_code, field<&S::code>, Plain),
        col("stop_name", Kind::Text, Opt, &R::stop_name, field<&S::name>, Plain),
        col("stop_desc", Kind::Text, Opt, &R::stop_desc, field<&S::desc>, Plain),
        col("stop_lat", Kind::Latitude, Req, &R::stop_lat, field<&S::latitude>, Shown::Value, 0,
            "stops are placed at 0,0"),
        col("stop_lon", Kind::Longitude, Req, &R::stop_lon, field<&S::longitude>, Shown::Value, 0,
            "stops are placed at 0,0"),
        col("zone_id", Kind::Id, Opt, &R::zone_id, field<&S::zone_id>, Dict),
        col("stop_url", Kind::Url, Opt, &R::stop_url, field<&S::url>, Plain),
        col("location_type", Kind::Code, Opt, &R::location_type, field<&S::location_type>,
            Shown::Value, 4),
        col("parent_station", Kind::Id, Opt, &R::parent_station, field<&S::parent_station>, Dict),
        col("stop_timezone", Kind::Timezone, Opt, &R::stop_timezone, field<&S::timezone>, Dict),
        col("wheelchair_boarding", Kind::Code, Opt, &R::wheelchair_boarding,
            field<&S::wheelchair_boarding>, Shown::Value, 2),
        col("platform_code", Kind::Text, Opt, &R::platform_code, field<&S::platform_code>, Dict),
        col("atco_code", Kind::Id, Opt, kNotRead, field<&S::atco_code>, Plain),
        col("naptan_code", Kind::Id, Opt, kNotRead, field<&S::naptan_code>, Plain),
    };
};

template <>
struct ColumnsOf<velora_core::Route> {
    using X = velora_core::Route;
    using R = RawRoute;
    static constexpr std::tuple value{
        col("route_id", Kind::Id, Req, &R::route_id, field<&X::id>, Dict),
        col("agency_id", Kind::Id, Opt, &R::agency_id, field<&X::agency_id>, Dict),
        col("route_short_name", Kind::Text, Opt, &R::route_short_name, field<&X::short_name>,
            Plain),
        col("route_long_name", Kind::Text, Opt, &R::route_long_name, field<&X::long_name>, Plain),
        col("route_desc", Kind::Text, Opt, &R::route_desc, field<&X::desc>, Plain),
        col("route_type", Kind::RouteType, Req, &R::route_type, field<&X::route_type>),
        col("route_url", Kind::Url, Opt, &R::route_url, field<&X::url>, Plain),
        col("route_color", Kind::Color, Opt, &R::route_color, field<&X::color>, Dict),
        col("route_text_color", Kind::Color, Opt, &R::route_text_color, field<&X::text_color>,
            Dict),
        col("route_sort_order", Kind::Integer, Opt, &R::route_sort_order, field<&X::sort_order>),
        col("continuous_pickup", Kind::Code, Opt, &R::continuous_pickup,
            field<&X::continuous_pickup>, Shown::Value, 3),
        col("continuous_drop_off", Kind::Code, Opt, &R::continuous_drop_off,
            field<&X::continuous_drop_off>, Shown::Value, 3),
        col("network_id", Kind::Id, Opt, &R::network_id, field<&X::network_id>, Dict),
    };
};

template <>
struct ColumnsOf<velora_core::Trip> {
    using T = velora_core::Trip;
    using R = RawTrip;
    static constexpr std::tuple value{
        col("route_id", Kind::Id, Req, &R::route_id, field<&T::route_id>, Dict),
        col("service_id", Kind::Id, Req, &R::service_id, field<&T::service_id>, Dict),
        col("trip_id", Kind::Id, Req, &R::trip_id, field<&T::id>, Dict),
        col("trip_headsign", Kind::Text, Opt, &R::trip_headsign, field<&T::headsign>, Dict),
        col("trip_short_name", Kind::Text, Opt, &R::trip_short_name, field<&T::short_name>, Plain),
        col("direction_id", Kind::Code, Opt, &R::direction_id, field<&T::direction_id>,
            Shown::Value, 1),
        col("block_id", Kind::Id, Opt, &R::block_id, field<&T::block_id>, Dict),
        col("shape_id", Kind::Id, Opt, &R::shape_id, field<&T::shape_id>, Dict),
        col("wheelchair_accessible", Kind::Code, Opt, &R::wheelchair_accessible,
            field<&T::wheelchair_accessible>, Shown::Value, 2),
        col("bikes_allowed", Kind::Code, Opt, &R::bikes_allowed, field<&T::bikes_allowed>,
            Shown::Value, 2),
        col("vehicle_journey_code", Kind::Id, Opt, kNotRead, field<&T::vehicle_journey_code>,
            Plain),
    };
};

// timepoint 1 claims exact times, which a stop time without any time does not have (GTFS refuses
// the pair): such a stop time writes an empty field, which reads back as the same true.
inline constexpr auto kTimepointWritten = [](const velora_core::StopTime& s) {
    return s.timepoint && !s.arrival_time && !s.departure_time ? std::optional<bool>()
                                                               : std::optional(s.timepoint);
};

template <>
struct ColumnsOf<velora_core::StopTime> {
    using S = velora_core::StopTime;
    using R = RawStopTime;
    static constexpr std::tuple value{
        col("trip_id", Kind::Id, Req, &R::trip_id, field<&S::trip_id>, Dict),
        col("arrival_time", Kind::Time, Opt, &R::arrival_time, field<&S::arrival_time>),
        col("departure_time", Kind::Time, Opt, &R::departure_time, field<&S::departure_time>),
        col("stop_id", Kind::Id, Req, &R::stop_id, field<&S::stop_id>, Dict),
        col("stop_sequence", Kind::Integer, Req, &R::stop_sequence, field<&S::stop_sequence>),
        col("stop_headsign", Kind::Text, Opt, &R::stop_headsign, field<&S::stop_headsign>, Dict),
        col("pickup_type", Kind::Code, Opt, &R::pickup_type, field<&S::pickup_type>, Shown::Value,
            3),
        col("drop_off_type", Kind::Code, Opt, &R::drop_off_type, field<&S::drop_off_type>,
            Shown::Value, 3),
        col("continuous_pickup", Kind::Code, Opt, &R::continuous_pickup,
            field<&S::continuous_pickup>, Shown::Value, 3),
        col("continuous_drop_off", Kind::Code, Opt, &R::continuous_drop_off,
            field<&S::continuous_drop_off>, Shown::Value, 3),
        col("shape_dist_traveled", Kind::Number, Opt, &R::shape_dist_traveled,
            field<&S::shape_dist_traveled>),
        writing(
            col("timepoint", Kind::Code, Opt, &R::timepoint, field<&S::timepoint>, Shown::Value, 1),
            kTimepointWritten),
    };
};

template <>
struct ColumnsOf<velora_core::Calendar> {
    using C = velora_core::Calendar;
    using R = RawCalendar;
    static constexpr std::tuple value{
        col("service_id", Kind::Id, Req, &R::service_id, field<&C::service_id>, Dict),
        col("monday", Kind::Code, Req, &R::monday, field<&C::monday>, Shown::Value, 1),
        col("tuesday", Kind::Code, Req, &R::tuesday, field<&C::tuesday>, Shown::Value, 1),
        col("wednesday", Kind::Code, Req, &R::wednesday, field<&C::wednesday>, Shown::Value, 1),
        col("thursday", Kind::Code, Req, &R::thursday, field<&C::thursday>, Shown::Value, 1),
        col("friday", Kind::Code, Req, &R::friday, field<&C::friday>, Shown::Value, 1),
        col("saturday", Kind::Code, Req, &R::saturday, field<&C::saturday>, Shown::Value, 1),
        col("sunday", Kind::Code, Req, &R::sunday, field<&C::sunday>, Shown::Value, 1),
        col("start_date", Kind::Date, Req, &R::start_date, field<&C::start_date>),
        col("end_date", Kind::Date, Req, &R::end_date, field<&C::end_date>),
    };
};

template <>
struct ColumnsOf<velora_core::CalendarDate> {
    using C = velora_core::CalendarDate;
    using R = RawCalendarDate;
    static constexpr std::tuple value{
        col("service_id", Kind::Id, Req, &R::service_id, field<&C::service_id>, Dict),
        col("date", Kind::Date, Req, &R::date, field<&C::date>),
        col("exception_type", Kind::Code, Req, &R::exception_type, field<&C::exception_type>,
            Shown::Value, 2),
    };
};

template <>
struct ColumnsOf<velora_core::Shape> {
    using R = RawShape;
    static constexpr std::tuple value{
        col(
            "shape_id", Kind::Id, Req, &R::shape_id,
            [](const ShapeRow& r) -> const velora_core::Text& { return *r.id; }, Dict),
        col("shape_pt_lat", Kind::Latitude, Req, &R::shape_pt_lat,
            [](const ShapeRow& r) { return r.point->latitude; }),
        col("shape_pt_lon", Kind::Longitude, Req, &R::shape_pt_lon,
            [](const ShapeRow& r) { return r.point->longitude; }),
        col("shape_pt_sequence", Kind::Integer, Req, &R::shape_pt_sequence,
            [](const ShapeRow& r) { return r.point->sequence; }),
        col("shape_dist_traveled", Kind::Number, Opt, &R::shape_dist_traveled,
            [](const ShapeRow& r) { return r.point->dist_traveled; }),
    };
};

// The columns of the file holding `Model`, in order.
template <class Model>
inline constexpr const auto& kColumns = ColumnsOf<Model>::value;
template <class Model>
inline constexpr size_t kColumnCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(kColumns<Model>)>>;

// Runs `use(column)` for each column of `Model`'s file, in order; `use` gets the column as a
// constant (std::integral_constant of its index) so that it may test the row's constants.
template <class Model, class Use>
constexpr void each_column(Use&& use) {
    [&]<size_t... I>(std::index_sequence<I...>) {
        (use(std::integral_constant<size_t, I>()), ...);
    }(std::make_index_sequence<kColumnCount<Model>>());
}
template <class Model, size_t I>
inline constexpr const auto& kColumn = std::get<I>(kColumns<Model>);

// The names of the columns read, in order: the header names the parser looks for.
template <class Model>
inline constexpr auto kReadNames = [] {
    constexpr size_t n = [] {
        size_t k = 0;
        each_column<Model>(
            [&](auto i) { k += std::remove_cvref_t<decltype(kColumn<Model, i>)>::kRead; });
        return k;
    }();
    std::array<std::string_view, n> names{};
    size_t k = 0;
    each_column<Model>([&](auto i) {
        if constexpr (std::remove_cvref_t<decltype(kColumn<Model, i>)>::kRead)
            names[k++] = kColumn<Model, i>.name;
    });
    return names;
}();

// The place of column I among the columns read (valid only for a column read).
template <class Model, size_t I>
inline constexpr int kReadIndex = [] {
    int k = 0;
    each_column<Model>([&](auto i) {
        if constexpr (i < I) k += std::remove_cvref_t<decltype(kColumn<Model, i>)>::kRead;
    });
    return k;
}();

}  // namespace velora_gtfs
