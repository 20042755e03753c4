/*
 * Builds the Arrow table of a schedule stored as column parts, without building any row objects.
 * Each part's rows are first flattened into CellRow views, each holding a pointer to that row's
 * slots and its part. build_table then receives these rows with one column builder per field and
 * applies each builder's function to every row. Text cells become dictionary columns, times become
 * int32 seconds, coordinates become doubles, and the row type becomes a dictionary of its text.
 */
#include "arrow/schedule_columns.hpp"

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "arrow/build.hpp"

namespace velora_arrow {

using namespace build;
using velora_schedule::ColumnPart;
using velora_schedule::RowField;
using velora_schedule::ScheduleColumns;

namespace {

// One row: its slots and the part whose bytes its texts are in.
struct CellRow {
    const uint32_t* slots;
    const ColumnPart* part;
};

}  // namespace

Table table_of(const ScheduleColumns& columns) {
    std::vector<CellRow> rows;
    rows.reserve(columns.size());
    const size_t w = columns.layout.width;
    for (const ColumnPart& p : columns.parts)
        for (size_t r = 0; r < p.rows; ++r) rows.push_back({p.slots.data() + r * w, &p});

    // layout.slot maps a field to its slot within a row. Each lambda looks it up once and captures
    // it by value, not once per row.
    auto slot = [&](RowField f) { return columns.layout.slot[size_t(f)]; };
    // A text cell as a view into the part's bytes: a repeated cell is the same bytes, which the
    // dictionaries find by address (the parts outlive the build).
    auto text = [&](const char* name, RowField f) {
        return dict(name, [s = slot(f)](const CellRow& r) {
            return ScheduleColumns::text(*r.part, r.slots, s);
        });
    };
    auto time = [&](const char* name, RowField f) {
        // A missing cell gives a null time; a present one is parsed as a time of day and its
        // seconds stored.
        return num<int32_t>(name, [s = slot(f)](const CellRow& r) -> std::optional<int32_t> {
            auto t = ScheduleColumns::text(*r.part, r.slots, s);
            if (!t) return std::nullopt;
            return seconds_of_day(velora_schedule::parse_time_to_seconds(*t));
        });
    };
    auto coordinate = [&](const char* name, RowField f) {
        return num<double>(name, [s = slot(f)](const CellRow& r) {
            return ScheduleColumns::coordinate(r.slots, s);
        });
    };
    // The columns appear in the order of these arguments.
    return build_table(
        std::span<const CellRow>(rows), text("run_number", RowField::RunNumber),
        text("block", RowField::Block), text("start_place", RowField::StartPlace),
        text("end_place", RowField::EndPlace), time("start_time", RowField::StartTime),
        time("end_time", RowField::EndTime), text("trip_id", RowField::TripId),
        text("depot", RowField::Depot), text("vehicle_class", RowField::VehicleClass),
        text("vehicle_type", RowField::VehicleType), coordinate("start_lat", RowField::StartLat),
        coordinate("start_lon", RowField::StartLon), coordinate("end_lat", RowField::EndLat),
        coordinate("end_lon", RowField::EndLon), text("route_shape_id", RowField::RouteShapeId),
        dict("row_type",
             [s = slot(RowField::RowType)](const CellRow& r) {
                 // The row type is stored in the slots rather than as text, so its text is looked
                 // up here and dictionary-encoded like the other texts.
                 return velora_schedule::row_type_text(ScheduleColumns::row_type(r.slots, s));
             }),
        text("duty_id", RowField::DutyId), text("shift_id", RowField::ShiftId),
        text("route_short_name", RowField::RouteShortName), text("headsign", RowField::Headsign));
}

}  // namespace velora_arrow
