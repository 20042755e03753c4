/*
 * Rebuilds, block by block, the pull-outs, pull-ins and interlinings a schedule leaves out. For
 * each block it picks a depot, collects the revenue trips in block order and notes whether the
 * block already has a pull-out or pull-in row. It then adds an inferred pull-out before the first
 * trip, a pull-in after the last, and, when enabled, an interlining between consecutive trips
 * whose places differ and whose known times leave more than the minimum gap. Running times come
 * from the great-circle distance between stop positions loaded by with_gtfs, divided by the
 * configured speed. Every time is read from RowTimes, which parses each row once before the blocks
 * are walked.
 */
#include "schedule/deadhead/inferrer.hpp"

#include <cmath>
#include <limits>

#include "schedule/row_groups.hpp"

namespace velora_schedule {

using velora_core::OptText;
using velora_core::Text;

namespace {

// Running time used when there is no feed or either place is not one of its stops.
constexpr uint32_t kUnknownDuration = 900;
// The mean Earth radius used by the haversine distance below.
constexpr double kEarthRadiusMetres = 6371000.0;
// π / 180: degrees times this give radians.
constexpr double kRadiansPerDegree = 0.017453292519943295;

// Seconds as an unsigned 32-bit count: truncated toward zero, NaN and negatives as 0, values
// beyond the range as the largest count.
uint32_t to_seconds(double v) {
    // The negated comparison also sends NaN to 0, because every comparison with NaN is false.
    if (!(v > 0)) return 0;
    // 2^32 is the first value a 32-bit count cannot hold.
    if (v >= 4294967296.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

// a + b, held at the largest count instead of wrapping: times near the top of the range are
// junk, but a pull-in must not end before it starts.
uint32_t add_saturated(uint32_t a, uint32_t b) {
    // Unsigned addition wraps, so a wrapped sum is smaller than `a`. For example, a = 4294967000
    // and b = 900 wrap to 604, which gives the largest count.
    uint32_t sum = a + b;
    return sum < a ? std::numeric_limits<uint32_t>::max() : sum;
}

}  // namespace

// Stops are keyed by views of the feed's own identifiers, so the map is only valid while the feed
// lives. insert_or_assign lets a repeated identifier take the later stop's position.
DeadheadInferrer DeadheadInferrer::with_gtfs(InferenceConfig config,
                                             const velora_core::VeloraFeed& feed) {
    DeadheadInferrer inferrer(std::move(config));
    inferrer.feed_ = &feed;
    inferrer.stops_.reserve(feed.stops.size());
    for (const auto& stop : feed.stops)
        inferrer.stops_.insert_or_assign(stop.id.view(), Position{stop.latitude, stop.longitude});
    return inferrer;
}

const DeadheadInferrer::Position* DeadheadInferrer::position(std::string_view place) const {
    // Null when the place is not the identifier of any loaded stop.
    auto it = stops_.find(place);
    return it == stops_.end() ? nullptr : &it->second;
}

uint32_t DeadheadInferrer::estimate_duration(std::string_view from, std::string_view to) const {
    // No feed, or a feed without stops: no place can have a position.
    if (stops_.empty()) return kUnknownDuration;
    const Position* a = position(from);
    const Position* b = position(to);
    if (!a || !b) return kUnknownDuration;
    // Haversine formula on the two positions. For example, two stops 1000 m apart at the default
    // 8.33 m/s give 120.05 s, which to_seconds truncates to 120.
    const double phi1 = a->lat * kRadiansPerDegree, phi2 = b->lat * kRadiansPerDegree;
    const double lambda1 = a->lon * kRadiansPerDegree, lambda2 = b->lon * kRadiansPerDegree;
    const double s_phi = std::sin((phi2 - phi1) / 2), s_lambda = std::sin((lambda2 - lambda1) / 2);
    const double h = s_phi * s_phi + std::cos(phi1) * std::cos(phi2) * s_lambda * s_lambda;
    const double distance = 2 * std::asin(std::sqrt(h)) * kEarthRadiusMetres;
    return to_seconds(distance / config_.deadhead_speed_mps);
}

DeadheadInferenceResult DeadheadInferrer::infer(const Schedule& schedule) const {
    DeadheadInferenceResult out;
    // Places that are not stops leave the deadhead's coordinates at their defaults.
    auto set_to = [&](Deadhead& d, std::string_view place) {
        if (const Position* p = position(place)) {
            d.to_lat = p->lat;
            d.to_lon = p->lon;
        }
    };
    auto set_from = [&](Deadhead& d, std::string_view place) {
        if (const Position* p = position(place)) {
            d.from_lat = p->lat;
            d.from_lon = p->lon;
        }
    };

    // Blocks as row indices in block order, with every time parsed once (row_groups.hpp).
    const auto& rows = schedule.rows;
    const RowTimes times = RowTimes::of(rows);
    const RowGroups blocks = group_blocks(rows, times);
    std::vector<uint32_t> trips;
    for (const RowGroup& block : blocks.groups) {
        const auto members = blocks.members(block);
        // The block's depot: the first one met in schedule (file) order, as Block::add_row keeps
        // it; members are in block order, so the smallest row index with a depot wins.
        uint32_t depot_row = UINT32_MAX;
        // A row without a depot is skipped, so a block with no depot on any row falls back to the
        // configured default.
        for (uint32_t i : members)
            if (rows[i].depot && i < depot_row) depot_row = i;
        const OptText& depot =
            depot_row != UINT32_MAX ? rows[depot_row].depot : config_.default_depot;
        // Without a depot a block gets no deadheads and is only listed as incomplete.
        if (!depot) {
            out.incomplete_blocks.push_back(*block.id);
            continue;
        }
        trips.clear();
        bool has_pull_out = false, has_pull_in = false;
        for (uint32_t i : members) {
            has_pull_out |= rows[i].is_pull_out();
            has_pull_in |= rows[i].is_pull_in();
            if (rows[i].is_revenue()) trips.push_back(i);
        }
        // A block with no revenue trip is neither given deadheads nor listed as incomplete.
        if (trips.empty()) continue;

        const uint32_t first_i = trips.front();
        const ScheduleRow& first = rows[first_i];
        // The block's own pull-out row, anywhere in the block, suppresses the inferred one.
        if (first.start_place && !has_pull_out) {
            Deadhead d;
            d.kind = DeadheadKind::PullOut;
            d.block_id = *block.id;
            d.from_location = *depot;
            d.to_location = *first.start_place;
            d.inferred = true;
            set_to(d, first.start_place->view());
            if (auto s = times.start[first_i]) {
                uint32_t est = estimate_duration(depot->view(), first.start_place->view());
                // Clamped at 0. For example, a first trip at 300 s with a 900 s estimate gives a
                // pull-out from 0 to 300.
                d.start_seconds = *s > est ? *s - est : 0;
                d.end_seconds = *s;
            }
            out.pull_outs.push_back(std::move(d));
        }

        const uint32_t last_i = trips.back();
        const ScheduleRow& last = rows[last_i];
        // Mirrors the pull-out: the block's own pull-in row suppresses the inferred one.
        if (last.end_place && !has_pull_in) {
            Deadhead d;
            d.kind = DeadheadKind::PullIn;
            d.block_id = *block.id;
            d.from_location = *last.end_place;
            d.to_location = *depot;
            d.inferred = true;
            set_from(d, last.end_place->view());
            if (auto e = times.end[last_i]) {
                uint32_t est = estimate_duration(last.end_place->view(), depot->view());
                d.start_seconds = *e;
                // Saturating, so a pull-in that starts near the top of the range still ends at or
                // after its start.
                d.end_seconds = add_saturated(*e, est);
            }
            out.pull_ins.push_back(std::move(d));
        }

        // Interlining needs at least two revenue trips in the block.
        if (!config_.infer_interlining) continue;
        for (size_t i = 1; i < trips.size(); ++i) {
            const ScheduleRow& p = rows[trips[i - 1]];
            const ScheduleRow& q = rows[trips[i]];
            // Consecutive trips that meet at one place need no move between them.
            if (!p.end_place || !q.start_place || *p.end_place == *q.start_place) continue;
            auto end = times.end[trips[i - 1]];
            auto start = times.start[trips[i]];
            // 64-bit sum: an end near the top of the 32-bit range must not wrap.
            if (end && start &&
                uint64_t{*start} <= uint64_t{*end} + config_.min_interlining_gap_seconds)
                continue;
            Deadhead d;
            d.kind = DeadheadKind::Interlining;
            d.block_id = *block.id;
            d.from_location = *p.end_place;
            d.to_location = *q.start_place;
            d.previous_trip_id = p.trip_id;
            d.next_trip_id = q.trip_id;
            d.inferred = true;
            set_from(d, p.end_place->view());
            set_to(d, q.start_place->view());
            // With either time unknown the interlining is still added, with its times left at
            // their defaults.
            if (end && start) {
                d.start_seconds = *end;
                d.end_seconds = *start;
            }
            out.interlinings.push_back(std::move(d));
        }
    }
    return out;
}

}  // namespace velora_schedule
