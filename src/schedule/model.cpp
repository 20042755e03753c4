/*
 * Implements the schedule model: name tables indexed by enum value, time parsing, field access by
 * `RowField`, grouping of rows into blocks and duties, and distinct-value queries. `group_rows`
 * builds the `BlockMap` or `DutyMap` by calling each group's `add_row`, then sorts every group by
 * start time. `Schedule` keeps those maps in optional caches that `get_block` and `get_duty` fill
 * on first use. `summary` counts row kinds and takes its distinct counts from the `distinct`
 * lists.
 */
#include "schedule/model.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "core/time.hpp"

namespace velora_schedule {

namespace {

// Indexed by the `RowType` value, so this order must match the enum's declaration order; the array
// size is pinned to `kRowTypeCount`.
constexpr std::string_view kRowTypeNames[kRowTypeCount] = {
    "Revenue", "PullOut", "PullIn", "Deadhead", "Break", "Relief", "Layover",
};
constexpr std::string_view kRowTypeTexts[kRowTypeCount] = {
    "revenue", "pullout", "pullin", "deadhead", "break", "relief", "layover",
};
// Indexed by the `RowField` value, so the order must match the enum. `field_from_name` and
// `default_mapping` also walk it, so default mapping entries come out in this order.
constexpr std::string_view kFieldNames[kRowFieldCount] = {
    "run_number", "block",     "start_place", "end_place",        "start_time",
    "end_time",   "trip_id",   "depot",       "vehicle_class",    "vehicle_type",
    "start_lat",  "start_lon", "end_lat",     "end_lon",          "route_shape_id",
    "row_type",   "duty_id",   "shift_id",    "route_short_name", "headsign",
};

// Rows whose start is missing or unreadable are skipped; none when no row has one. For starts
// "08:00", none and "07:30" the result is 27000.
std::optional<uint32_t> min_start(const std::vector<ScheduleRow>& rows) noexcept {
    std::optional<uint32_t> best;
    for (const ScheduleRow& r : rows)
        if (auto s = r.start_seconds(); s && (!best || *s < *best)) best = s;
    return best;
}

// Same rules as `min_start`, keeping the largest parseable end instead.
std::optional<uint32_t> max_end(const std::vector<ScheduleRow>& rows) noexcept {
    std::optional<uint32_t> best;
    for (const ScheduleRow& r : rows)
        if (auto s = r.end_seconds(); s && (!best || *s > *best)) best = s;
    return best;
}

std::optional<uint32_t> seconds_of(const OptText& t) noexcept {
    if (!t) return std::nullopt;
    return parse_time_to_seconds(t->view());
}

// Distinct present values of one text field over `rows`, ascending byte order.
template <class Pick>
std::vector<std::string> distinct(const std::vector<ScheduleRow>& rows, Pick pick) {
    // Holds views into the rows' own texts, which stay alive for the whole call; the result copies
    // them into strings before returning.
    std::unordered_set<std::string_view> seen;
    std::string_view last;
    bool have_last = false;
    for (const ScheduleRow& r : rows) {
        const OptText* t = pick(r);
        if (!t || !t->has_value()) continue;
        std::string_view v = (*t)->view();
        // Rows of one block or run usually follow each other: the repeat costs no hash.
        if (have_last && v == last) continue;
        last = v;
        have_last = true;
        seen.insert(v);
    }
    std::vector<std::string_view> views(seen.begin(), seen.end());
    // Byte comparison, so "10" sorts before "9".
    std::sort(views.begin(), views.end());
    return std::vector<std::string>(views.begin(), views.end());
}

// Rows without a key are skipped. Each new group is constructed from the first row's key text.
// `add_row` takes its row by value, so every group holds copies of the schedule's rows.
template <class Map>
void group_rows(const std::vector<ScheduleRow>& rows, Map& map, auto key_of) {
    using Group = typename Map::mapped_type;
    Group* last = nullptr;
    std::string_view last_key;
    for (const ScheduleRow& r : rows) {
        const OptText& k = key_of(r);
        if (!k) continue;
        std::string_view key = k->view();
        // Consecutive rows of one group skip the hash look-up; `last` stays valid because
        // unordered_map never moves its elements.
        if (!last || key != last_key) {
            auto it = map.find(key);
            if (it == map.end()) it = map.emplace(std::string(key), Group(*k)).first;
            last = &it->second;
            // Views the map's own key string rather than the row's text; node-based keys stay put
            // while more groups are inserted.
            last_key = it->first;
        }
        last->add_row(r);
    }
    // Grouping keeps file order; this final pass reorders each group by start time, ties keeping
    // file order.
    for (auto& [id, g] : map) sort_rows_by_start(g.rows);
}

}  // namespace

std::string_view row_type_name(RowType t) noexcept {
    return kRowTypeNames[static_cast<size_t>(t)];
}

std::string_view row_type_text(RowType t) noexcept {
    return kRowTypeTexts[static_cast<size_t>(t)];
}

std::string_view field_name(RowField f) noexcept {
    return kFieldNames[static_cast<size_t>(f)];
}

// Linear search over the twenty names with exact, case-sensitive comparison.
std::optional<RowField> field_from_name(std::string_view name) noexcept {
    for (size_t i = 0; i < kRowFieldCount; ++i)
        if (kFieldNames[i] == name) return static_cast<RowField>(i);
    return std::nullopt;
}

std::optional<std::string> unknown_fields(std::string_view what,
                                          const std::vector<std::string>& names) {
    std::string list;
    size_t count = 0;
    for (const std::string& n : names) {
        if (field_from_name(n)) continue;
        // The post-increment means only the second and later unknown names get a separator. For
        // `what` "column" and names {"block","foo","bar"}, the result is "Unknown columns: foo,
        // bar".
        if (count++) list += ", ";
        list += n;
    }
    if (count == 0) return std::nullopt;
    return "Unknown " + std::string(what) + (count > 1 ? "s: " : ": ") + list;
}

std::optional<uint32_t> parse_time_to_seconds(std::string_view text) noexcept {
    // A text with a colon is never a plain number and one without is never H:M[:S], so the order
    // of the two readings does not matter; the usual H:M:S goes first.
    if (auto v = velora_core::clock_seconds_u32(text, velora_core::ClockForm::SecondsOptional))
        return v;
    return velora_core::parse_time_number(text);
}

// ---------------------------------------------------------------------------------------------
// ScheduleRow

std::optional<uint32_t> ScheduleRow::start_seconds() const noexcept {
    return seconds_of(start_time);
}

std::optional<uint32_t> ScheduleRow::end_seconds() const noexcept {
    return seconds_of(end_time);
}

std::optional<uint32_t> ScheduleRow::duration_seconds() const noexcept {
    auto s = start_seconds();
    auto e = end_seconds();
    // An end before the start gives none rather than a wrap past midnight: "23:50" to "00:10"
    // yields nothing, while "08:00" to "08:30" yields 1800.
    if (!s || !e || *e < *s) return std::nullopt;
    return *e - *s;
}

const OptText* ScheduleRow::text_field(RowField f) const noexcept {
    switch (f) {
        case RowField::RunNumber:
            return &run_number;
        case RowField::Block:
            return &block;
        case RowField::StartPlace:
            return &start_place;
        case RowField::EndPlace:
            return &end_place;
        case RowField::StartTime:
            return &start_time;
        case RowField::EndTime:
            return &end_time;
        case RowField::TripId:
            return &trip_id;
        case RowField::Depot:
            return &depot;
        case RowField::VehicleClass:
            return &vehicle_class;
        case RowField::VehicleType:
            return &vehicle_type;
        case RowField::RouteShapeId:
            return &route_shape_id;
        case RowField::DutyId:
            return &duty_id;
        case RowField::ShiftId:
            return &shift_id;
        case RowField::RouteShortName:
            return &route_short_name;
        case RowField::Headsign:
            return &headsign;
        // Reached by the four coordinates and `RowType`, which have no text storage.
        default:
            return nullptr;
    }
}

OptText* ScheduleRow::text_field(RowField f) noexcept {
    // The non-const overload reuses the const switch; casting away const is sound because `*this`
    // is itself non-const here.
    return const_cast<OptText*>(std::as_const(*this).text_field(f));
}

const OptDouble* ScheduleRow::coordinate_field(RowField f) const noexcept {
    switch (f) {
        case RowField::StartLat:
            return &start_lat;
        case RowField::StartLon:
            return &start_lon;
        case RowField::EndLat:
            return &end_lat;
        case RowField::EndLon:
            return &end_lon;
        default:
            return nullptr;
    }
}

OptDouble* ScheduleRow::coordinate_field(RowField f) noexcept {
    return const_cast<OptDouble*>(std::as_const(*this).coordinate_field(f));
}

// ---------------------------------------------------------------------------------------------
// Blocks and duties

void sort_rows_by_start(std::vector<ScheduleRow>& rows) {
    if (rows.size() < 2) return;
    // Each key is parsed once; rows already in order (the usual case) are left untouched.
    std::vector<uint32_t> keys(rows.size());
    bool sorted = true;
    for (size_t i = 0; i < rows.size(); ++i) {
        // A missing or unreadable start becomes key 0, so such rows move to the front.
        keys[i] = rows[i].start_seconds().value_or(0);
        if (i && keys[i] < keys[i - 1]) sorted = false;
    }
    if (sorted) return;
    std::vector<uint32_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0u);
    // Sorts indices rather than rows so each key is compared without reparsing. Stability keeps
    // equal keys in input order: keys [300,0,300] give order [1,0,2].
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    std::vector<ScheduleRow> out;
    out.reserve(rows.size());
    for (uint32_t i : order) out.push_back(std::move(rows[i]));
    rows = std::move(out);
}

void Block::add_row(ScheduleRow row) {
    // The first row carrying a value wins; later rows with a different depot or vehicle text do
    // not change it.
    if (!depot && row.depot) depot = row.depot;
    if (!vehicle_class && row.vehicle_class) vehicle_class = row.vehicle_class;
    if (!vehicle_type && row.vehicle_type) vehicle_type = row.vehicle_type;
    rows.push_back(std::move(row));
}

std::optional<uint32_t> Block::start_time_seconds() const noexcept {
    return min_start(rows);
}

std::optional<uint32_t> Block::end_time_seconds() const noexcept {
    return max_end(rows);
}

std::vector<std::pair<size_t, uint32_t>> Block::find_gaps() const {
    std::vector<std::pair<size_t, uint32_t>> out;
    // Compares rows in their stored order; blocks built by `derive_blocks` are already sorted by
    // start. Overlaps and back-to-back rows give no entry. A row ending at 3600 followed by one
    // starting at 4200 gives (i, 600).
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        auto end = rows[i].end_seconds();
        auto next = rows[i + 1].start_seconds();
        if (end && next && *next > *end) out.emplace_back(i, *next - *end);
    }
    return out;
}

std::vector<size_t> Block::find_location_discontinuities() const {
    std::vector<size_t> out;
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        const OptText& a = rows[i].end_place;
        const OptText& b = rows[i + 1].start_place;
        // A missing place on either side is never reported as a discontinuity.
        if (a && b && a->view() != b->view()) out.push_back(i);
    }
    return out;
}

void Duty::add_row(ScheduleRow row) {
    if (!run_number && row.run_number) run_number = row.run_number;
    if (!depot && row.depot) depot = row.depot;
    rows.push_back(std::move(row));
}

std::optional<uint32_t> Duty::start_time_seconds() const noexcept {
    return min_start(rows);
}

std::optional<uint32_t> Duty::end_time_seconds() const noexcept {
    return max_end(rows);
}

std::vector<PieceOfWork> Duty::pieces_of_work() const {
    std::vector<PieceOfWork> out;
    std::optional<PieceOfWork> open;
    for (const ScheduleRow& r : rows) {
        // A break or relief closes the open piece. Consecutive breaks, or a duty that starts with
        // one, produce no empty piece.
        if (r.is_break_or_relief()) {
            if (open) out.push_back(std::move(*open));
            open.reset();
            continue;
        }
        if (!open) {
            // The start comes from the piece's first row only, even if that row's start is
            // unreadable.
            open.emplace();
            open->start_seconds = r.start_seconds();
            open->end_seconds = r.end_seconds();
        } else if (auto e = r.end_seconds()) {
            open->end_seconds = e;
        }
        open->rows.push_back(r);
    }
    if (open) out.push_back(std::move(*open));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Column mapping

ColumnMapping ColumnMapping::default_mapping() {
    ColumnMapping m;
    for (std::string_view name : kFieldNames) m.add(std::string(name), std::string(name));
    return m;
}

// Linear search; replacing an entry keeps its original position in `entries_`.
void ColumnMapping::add(std::string canonical, std::string header) {
    for (auto& e : entries_)
        if (e.first == canonical) {
            e.second = std::move(header);
            return;
        }
    entries_.emplace_back(std::move(canonical), std::move(header));
}

const std::string* ColumnMapping::get(std::string_view canonical) const noexcept {
    for (const auto& e : entries_)
        if (e.first == canonical) return &e.second;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Schedule

void Schedule::derive_blocks() {
    // The map is built first and then assigned, replacing any earlier cache wholesale; pointers
    // from earlier `get_block` calls then dangle.
    BlockMap map;
    group_rows(rows, map, [](const ScheduleRow& r) -> const OptText& { return r.block; });
    blocks = std::move(map);
}

void Schedule::derive_duties() {
    DutyMap map;
    // Keys on `duty_key`, so a row with duty id "D1" and a row with no duty id but run number "D1"
    // fall into the same duty.
    group_rows(rows, map, [](const ScheduleRow& r) -> const OptText& { return duty_key(r); });
    duties = std::move(map);
}

// Non-const because it may fill the cache. The returned pointer points into that cache.
const Block* Schedule::get_block(std::string_view id) {
    if (!blocks) derive_blocks();
    auto it = blocks->find(id);
    return it == blocks->end() ? nullptr : &it->second;
}

const Duty* Schedule::get_duty(std::string_view id) {
    if (!duties) derive_duties();
    auto it = duties->find(id);
    return it == duties->end() ? nullptr : &it->second;
}

std::vector<std::string> Schedule::block_ids() const {
    return distinct(rows, [](const ScheduleRow& r) { return &r.block; });
}

std::vector<std::string> Schedule::run_numbers() const {
    return distinct(rows, [](const ScheduleRow& r) { return &r.run_number; });
}

std::vector<std::string> Schedule::depots() const {
    return distinct(rows, [](const ScheduleRow& r) { return &r.depot; });
}

std::vector<std::string> Schedule::trip_ids() const {
    return distinct(rows, [](const ScheduleRow& r) -> const OptText* {
        // `is_revenue` already requires a trip id, so only Revenue rows with a present trip id
        // contribute.
        return r.is_revenue() ? &r.trip_id : nullptr;
    });
}

ScheduleSummary Schedule::summary() const {
    ScheduleSummary s;
    s.total_rows = rows.size();
    for (const ScheduleRow& r : rows) {
        // The three categories are disjoint by row type, so a row adds at most one. Layover rows
        // and Revenue rows without a trip id count only in `total_rows`.
        s.revenue_trips += r.is_revenue();
        s.deadheads += r.is_deadhead();
        s.breaks_and_reliefs += r.is_break_or_relief();
    }
    // Each distinct count builds and sorts the full list, so one summary scans the rows four
    // times.
    s.unique_blocks = block_ids().size();
    s.unique_runs = run_numbers().size();
    s.unique_depots = depots().size();
    return s;
}

}  // namespace velora_schedule
