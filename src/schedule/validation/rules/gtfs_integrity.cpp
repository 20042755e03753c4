#include "schedule/validation/rules/gtfs_integrity.hpp"

#include <algorithm>
#include <bit>
#include <functional>

#include "schedule/validation/message.hpp"

namespace velora_schedule {

using velora_core::OptText;
using velora_core::Text;

uint64_t IdSet::hash(std::string_view s) noexcept {
    return std::hash<std::string_view>{}(s);
}

void IdSet::build(const std::vector<std::string_view>& ids) {
    // At most half full, so probe runs stay short and every probe meets a free slot.
    size_t capacity = std::bit_ceil(std::max<size_t>(ids.size() * 2, 16));
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    has_empty_ = false;
    for (std::string_view id : ids) {
        if (id.empty()) {
            has_empty_ = true;
            continue;
        }
        // Identifiers longer than 4 GiB do not exist in a feed that fits in memory twice over.
        const uint64_t h = hash(id);
        const auto tag = static_cast<uint32_t>(h >> 32);
        size_t i = h & mask_;
        for (; slots_[i].data; i = (i + 1) & mask_)
            if (slots_[i].tag == tag && std::string_view(slots_[i].data, slots_[i].size) == id)
                break;
        slots_[i] = {id.data(), static_cast<uint32_t>(id.size()), tag};
    }
}

bool IdSet::contains(std::string_view id, uint64_t h) const noexcept {
    if (id.empty()) return has_empty_;
    if (slots_.empty()) return false;
    const auto tag = static_cast<uint32_t>(h >> 32);
    for (size_t i = h & mask_; slots_[i].data; i = (i + 1) & mask_)
        if (slots_[i].tag == tag && std::string_view(slots_[i].data, slots_[i].size) == id)
            return true;
    return false;
}

GtfsIntegrityChecker::GtfsIntegrityChecker(const velora_core::VeloraFeed& feed,
                                           const ValidationConfig& config)
    : config_(config), w001_("W001"), w002_("W002"), w003_("W003") {
    std::vector<std::string_view> ids;
    ids.reserve(feed.trips.size());
    for (const auto& t : feed.trips) ids.push_back(t.id.view());
    trips_.build(ids);
    ids.clear();
    for (const auto& s : feed.stops) ids.push_back(s.id.view());
    stops_.build(ids);
    ids.clear();
    for (const auto& s : feed.shapes) ids.push_back(s.id.view());
    shapes_.build(ids);
}

// The answers of the last stop and shape look-ups, by text address. Rows share their place and
// shape texts (the reader hands out one text per repeated value), so most look-ups repeat one
// made a row or two before. A text's address identifies its content for as long as the schedule
// lives, which is longer than one check; direct-mapped by address bits.
struct GtfsIntegrityChecker::Memo {
    struct Entry {
        const char* data = nullptr;
        bool found = false;
    };
    Entry stops[16];
    Entry shapes[4];

    template <size_t N>
    static bool lookup(Entry (&entries)[N], const IdSet& set, const Text& t) {
        const char* data = t.data();
        Entry& e = entries[(reinterpret_cast<uintptr_t>(data) >> 4) % N];
        if (e.data != data || t.empty()) e = {data, set.contains(t.view())};
        return e.found;
    }
};

GtfsIntegrityResult GtfsIntegrityChecker::check_row(const ScheduleRow& row, size_t index) const {
    GtfsIntegrityResult out;
    Memo memo;
    check_row_into(row, index, row.trip_id ? IdSet::hash(row.trip_id->view()) : 0, memo, out);
    return out;
}

void GtfsIntegrityChecker::check_row_into(const ScheduleRow& row, size_t index, uint64_t trip_hash,
                                          Memo& memo, GtfsIntegrityResult& out) const {
    const GtfsComplianceLevel level = config_.gtfs_compliance;
    if (row.trip_id && !trips_.contains(row.trip_id->view(), trip_hash)) {
        const Text& id = *row.trip_id;
        if (level == GtfsComplianceLevel::Strict)
            out.errors.push_back({"trip_id", id,
                                  message("Trip ID '", id.view(), "' not found in GTFS trips.txt"),
                                  index});
        else if (level == GtfsComplianceLevel::Standard)
            out.warnings.push_back(
                {w001_, message("Trip ID '", id.view(), "' not found in GTFS"), index});
    }
    if (row.is_revenue()) {
        if (row.start_place && !Memo::lookup(memo.stops, stops_, *row.start_place))
            add_stop_warning_or_error(level, out, index, "start_place", *row.start_place);
        if (row.end_place && !Memo::lookup(memo.stops, stops_, *row.end_place))
            add_stop_warning_or_error(level, out, index, "end_place", *row.end_place);
    }
    if (row.route_shape_id && !Memo::lookup(memo.shapes, shapes_, *row.route_shape_id)) {
        const Text& id = *row.route_shape_id;
        if (level == GtfsComplianceLevel::Strict)
            out.errors.push_back(
                {"route_shape_id", id,
                 message("Shape ID '", id.view(), "' not found in GTFS shapes.txt"), index});
        else
            out.warnings.push_back(
                {w003_, message("Shape ID '", id.view(), "' not found in GTFS"), index});
    }
}

void GtfsIntegrityChecker::add_stop_warning_or_error(GtfsComplianceLevel level,
                                                     GtfsIntegrityResult& out, size_t index,
                                                     std::string_view field,
                                                     const Text& stop_id) const {
    if (level == GtfsComplianceLevel::Strict)
        out.errors.push_back({field, stop_id,
                              message("Stop ID '", stop_id.view(), "' not found in GTFS stops.txt"),
                              index});
    else if (level == GtfsComplianceLevel::Standard)
        out.warnings.push_back(
            {w002_, message("Stop ID '", stop_id.view(), "' (", field, ") not found in GTFS"),
             index});
}

GtfsIntegrityResult GtfsIntegrityChecker::check_schedule(const Schedule& schedule) const {
    GtfsIntegrityResult out;
    Memo memo;
    const auto& rows = schedule.rows;
    // Trip identifiers are unique per row and the trip set is large: the rows go in batches whose
    // trip slots are all requested from memory before the first is probed, so the cache misses
    // overlap instead of following one another.
    constexpr size_t kBatch = 16;
    uint64_t hashes[kBatch];
    for (size_t base = 0; base < rows.size(); base += kBatch) {
        const size_t n = std::min(kBatch, rows.size() - base);
        for (size_t k = 0; k < n; ++k) {
            const OptText& trip = rows[base + k].trip_id;
            hashes[k] = trip ? IdSet::hash(trip->view()) : 0;
            if (trip) trips_.prefetch(hashes[k]);
        }
        for (size_t k = 0; k < n; ++k) {
            check_row_into(rows[base + k], base + k, hashes[k], memo, out);
            if (config_.limit_reached(out.errors.size())) return out;
        }
    }
    return out;
}

}  // namespace velora_schedule
