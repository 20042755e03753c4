#pragma once
// The in-memory model of a bus operations schedule: the rows exactly as read, and the vehicle
// blocks and driver duties derived from them on demand.
//
// Rows keep their times as text; every computation that needs a time converts it with
// `parse_time_to_seconds` at that moment. Nothing here reports errors: a text that cannot be
// interpreted simply yields no value.
//
// Texts are `velora_core::Text`s: immutable and shared, so the copies of rows that blocks and
// duties hold (and any other derived structure) share the texts of the schedule's rows instead of
// duplicating them; copying a row costs a few counter increments.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/optional.hpp"
#include "core/text.hpp"

namespace velora_schedule {

using velora_core::OptDouble;
using velora_core::OptText;
using velora_core::Text;

// ---------------------------------------------------------------------------------------------
// Row types

enum class RowType : uint8_t { Revenue, PullOut, PullIn, Deadhead, Break, Relief, Layover };
inline constexpr size_t kRowTypeCount = 7;

// "Revenue", "PullOut", ...: the value names.
std::string_view row_type_name(RowType t) noexcept;
// "revenue", "pullout", ...: the texts of the exporter and of the Python property.
std::string_view row_type_text(RowType t) noexcept;

// ---------------------------------------------------------------------------------------------
// Time texts

// Seconds after midnight of a schedule time text: a plain unsigned number of seconds ("3600"), or
// H:M or H:M:S with unsigned decimal parts (hours not limited, minutes and seconds not
// range-checked); a single leading "+" is allowed on the number and on each part. A total beyond
// 32 bits, like anything else, gives no value (core/time.hpp).
std::optional<uint32_t> parse_time_to_seconds(std::string_view text) noexcept;

// ---------------------------------------------------------------------------------------------
// Rows

// The twenty fields of a row, in declaration order; their names are the canonical column names.
enum class RowField : uint8_t {
    RunNumber,
    Block,
    StartPlace,
    EndPlace,
    StartTime,
    EndTime,
    TripId,
    Depot,
    VehicleClass,
    VehicleType,
    StartLat,
    StartLon,
    EndLat,
    EndLon,
    RouteShapeId,
    RowType,
    DutyId,
    ShiftId,
    RouteShortName,
    Headsign,
};
inline constexpr size_t kRowFieldCount = 20;

// "run_number", "block", ...
std::string_view field_name(RowField f) noexcept;
// The field of a canonical name (exact text), or none.
std::optional<RowField> field_from_name(std::string_view name) noexcept;
// For the names among `names` that are no field name, in their order: "Unknown {what}: a" for
// one, "Unknown {what}s: a, b" for several. None when every name is a field name.
std::optional<std::string> unknown_fields(std::string_view what,
                                          const std::vector<std::string>& names);

struct ScheduleRow {
    OptText run_number;
    OptText block;
    OptText start_place;
    OptText end_place;
    OptText start_time;
    OptText end_time;
    OptText trip_id;
    OptText depot;
    OptText vehicle_class;
    OptText vehicle_type;
    OptDouble start_lat;
    OptDouble start_lon;
    OptDouble end_lat;
    OptDouble end_lon;
    OptText route_shape_id;
    RowType row_type = RowType::Revenue;
    OptText duty_id;
    OptText shift_id;
    OptText route_short_name;
    OptText headsign;

    // A passenger trip for every check and count: type Revenue and a trip identifier.
    bool is_revenue() const noexcept { return row_type == RowType::Revenue && trip_id.has_value(); }
    bool is_deadhead() const noexcept {
        return row_type == RowType::PullOut || row_type == RowType::PullIn ||
               row_type == RowType::Deadhead;
    }
    bool is_break_or_relief() const noexcept {
        return row_type == RowType::Break || row_type == RowType::Relief;
    }
    // A move out of the depot: typed so, or a row that is no passenger trip, break or relief and
    // leaves from its own depot (the way exports without a row type write them).
    bool is_pull_out() const noexcept {
        return row_type == RowType::PullOut ||
               (names_depot() && start_place && *start_place == *depot);
    }
    // A move into the depot, alike.
    bool is_pull_in() const noexcept {
        return row_type == RowType::PullIn || (names_depot() && end_place && *end_place == *depot);
    }
    std::optional<uint32_t> start_seconds() const noexcept;
    std::optional<uint32_t> end_seconds() const noexcept;
    // End minus start when both parse and the end is not before the start.
    std::optional<uint32_t> duration_seconds() const noexcept;

  private:
    // A row that names its depot and is neither a passenger trip nor typed as anything but a
    // deadhead (a row without a trip identifier reads as type Revenue).
    bool names_depot() const noexcept {
        return depot && !is_revenue() &&
               (row_type == RowType::Revenue || row_type == RowType::Deadhead);
    }

  public:
    // The text field of `f`, or null for the coordinates and the row type.
    OptText* text_field(RowField f) noexcept;
    const OptText* text_field(RowField f) const noexcept;
    // The coordinate field of `f`, or null for every other field.
    OptDouble* coordinate_field(RowField f) noexcept;
    const OptDouble* coordinate_field(RowField f) const noexcept;
};

// ---------------------------------------------------------------------------------------------
// Blocks, duties, pieces of work

// Stable sort by parsed start time, a missing or unparseable start counting as 0.
void sort_rows_by_start(std::vector<ScheduleRow>& rows);

struct Block {
    Text block_id;
    std::vector<ScheduleRow> rows;
    OptText depot;
    OptText vehicle_class;
    OptText vehicle_type;

    Block() = default;
    explicit Block(Text id) : block_id(std::move(id)) {}
    // Fills depot and vehicle class and type from the row where still absent; appends the row.
    void add_row(ScheduleRow row);
    std::optional<uint32_t> start_time_seconds() const noexcept;
    std::optional<uint32_t> end_time_seconds() const noexcept;
    // (i, gap) for adjacent rows i, i + 1 where row i + 1 starts later than row i ends.
    std::vector<std::pair<size_t, uint32_t>> find_gaps() const;
    // i for adjacent rows whose end and start places are both present and differ.
    std::vector<size_t> find_location_discontinuities() const;
};

struct PieceOfWork {
    std::vector<ScheduleRow> rows;
    std::optional<uint32_t> start_seconds;
    std::optional<uint32_t> end_seconds;
};

struct Duty {
    Text duty_id;
    std::vector<ScheduleRow> rows;
    OptText run_number;
    OptText depot;

    Duty() = default;
    explicit Duty(Text id) : duty_id(std::move(id)) {}
    // Fills run number and depot from the row where still absent; appends the row.
    void add_row(ScheduleRow row);
    std::optional<uint32_t> start_time_seconds() const noexcept;
    std::optional<uint32_t> end_time_seconds() const noexcept;
    // Stretches between Break and Relief rows, which belong to none.
    std::vector<PieceOfWork> pieces_of_work() const;
};

// ---------------------------------------------------------------------------------------------
// Deadheads

enum class DeadheadKind : uint8_t { PullOut, PullIn, Interlining };

struct Deadhead {
    DeadheadKind kind = DeadheadKind::PullOut;
    OptText block_id;
    Text from_location;
    Text to_location;
    std::optional<double> from_lat;
    std::optional<double> from_lon;
    std::optional<double> to_lat;
    std::optional<double> to_lon;
    std::optional<uint32_t> start_seconds;
    std::optional<uint32_t> end_seconds;
    OptText previous_trip_id;
    OptText next_trip_id;
    bool inferred = true;

    Deadhead with_block(Text id) const {
        Deadhead d = *this;
        d.block_id = OptText(std::move(id));
        return d;
    }
};

// ---------------------------------------------------------------------------------------------
// Column mapping

// Canonical field name -> source column header. Names other than the twenty canonical ones are
// kept but never consulted.
class ColumnMapping {
  public:
    ColumnMapping() = default;
    static ColumnMapping new_mapping() { return {}; }
    // Every canonical name mapped to the identical header.
    static ColumnMapping default_mapping();
    // Recognises the canonical fields among `headers` by name (see the reader).
    static ColumnMapping auto_detect(const std::vector<std::string>& headers);

    // Sets the entry of `canonical`, replacing an earlier one.
    void add(std::string canonical, std::string header);
    const std::string* get(std::string_view canonical) const noexcept;
    // Entries in the order they were first added.
    const std::vector<std::pair<std::string, std::string>>& entries() const noexcept {
        return entries_;
    }
    size_t size() const noexcept { return entries_.size(); }

  private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

struct ScheduleMetadata {
    std::optional<ColumnMapping> column_mapping;
};

// ---------------------------------------------------------------------------------------------
// Schedule

struct ScheduleSummary {
    uint64_t total_rows = 0;
    uint64_t revenue_trips = 0;
    uint64_t deadheads = 0;
    uint64_t breaks_and_reliefs = 0;
    uint64_t unique_blocks = 0;
    uint64_t unique_runs = 0;
    uint64_t unique_depots = 0;
};

// Hash and equality that let the maps below be searched by std::string_view without building a
// key string.
struct TextKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};
struct TextKeyEq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};
using BlockMap = std::unordered_map<std::string, Block, TextKeyHash, TextKeyEq>;
using DutyMap = std::unordered_map<std::string, Duty, TextKeyHash, TextKeyEq>;

class Schedule {
  public:
    std::vector<ScheduleRow> rows;
    ScheduleMetadata metadata;
    // Caches filled by derive_blocks and derive_duties. The rows never change once the schedule
    // is built, so a filled cache never goes stale.
    std::optional<BlockMap> blocks;
    std::optional<DutyMap> duties;

    Schedule() = default;
    explicit Schedule(std::vector<ScheduleRow> r) : rows(std::move(r)) {}

    // Rebuild the cache from the rows, replacing any earlier one.
    void derive_blocks();
    void derive_duties();
    // Derives the cache when absent, then looks the identifier up by exact text.
    const Block* get_block(std::string_view id);
    const Duty* get_duty(std::string_view id);

    // Distinct present values, ascending byte order. `trip_ids` only from revenue trips.
    std::vector<std::string> block_ids() const;
    std::vector<std::string> run_numbers() const;
    std::vector<std::string> depots() const;
    std::vector<std::string> trip_ids() const;

    ScheduleSummary summary() const;
};

// The duty key of a row: its duty id, else its run number, else none.
inline const OptText& duty_key(const ScheduleRow& r) noexcept {
    return r.duty_id.has_value() ? r.duty_id : r.run_number;
}

}  // namespace velora_schedule
