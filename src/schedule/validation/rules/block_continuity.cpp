#include "schedule/validation/rules/block_continuity.hpp"

#include "schedule/validation/message.hpp"

namespace velora_schedule {

using velora_core::OptText;
using velora_core::Text;

BlockContinuityChecker::BlockContinuityChecker(const ValidationConfig& config)
    : config_(config),
      w101_("W101"),
      w102_("W102"),
      w103_("W103"),
      w104_("W104"),
      no_pull_out_("Block has no explicit pull-out row"),
      no_pull_in_("Block has no explicit pull-in row") {}

BlockContinuityResult BlockContinuityChecker::check_schedule(const Schedule& schedule) const {
    RowTimes times = RowTimes::of(schedule.rows);
    return check_blocks(schedule.rows, times, group_blocks(schedule.rows, times));
}

BlockContinuityResult BlockContinuityChecker::check_blocks(const std::vector<ScheduleRow>& rows,
                                                           const RowTimes& times,
                                                           const RowGroups& blocks) const {
    BlockContinuityResult out;
    for (const RowGroup& g : blocks.groups) {
        auto members = blocks.members(g);
        check_rows(
            *g.id, members.size(), [&](size_t i) -> const ScheduleRow& { return rows[members[i]]; },
            [&](size_t i) { return times.start[members[i]]; },
            [&](size_t i) { return times.end[members[i]]; }, out);
        if (config_.limit_reached(out.errors.size())) break;
    }
    return out;
}

BlockContinuityResult BlockContinuityChecker::check_block(const Block& block) const {
    BlockContinuityResult out;
    RowTimes times = RowTimes::of(block.rows);
    check_rows(
        block.block_id, block.rows.size(),
        [&](size_t i) -> const ScheduleRow& { return block.rows[i]; },
        [&](size_t i) { return times.start[i]; }, [&](size_t i) { return times.end[i]; }, out);
    return out;
}

// The gap, place and span tests are those of the block's find_gaps,
// find_location_discontinuities, start_time_seconds and end_time_seconds, written out over the
// parsed times so that no time is parsed twice.
template <class Row, class Start, class End>
void BlockContinuityChecker::check_rows(const Text& id, size_t n, Row row, Start start, End end,
                                        BlockContinuityResult& out) const {
    std::optional<uint32_t> first_start, last_end;
    for (size_t i = 0; i < n; ++i) {
        if (auto s = start(i); s && (!first_start || *s < *first_start)) first_start = s;
        if (auto e = end(i); e && (!last_end || *e > *last_end)) last_end = e;
    }

    // 1. Overlaps: a row that starts before its predecessor ends. Equal times are fine.
    for (size_t i = 1; i < n; ++i) {
        auto s = start(i);
        auto previous_end = end(i - 1);
        if (s && previous_end && *s < *previous_end)
            out.errors.push_back({id, i,
                                  message("Row ", i, " starts at ", *s,
                                          " but previous row ends at ", *previous_end)});
    }

    // 2. Jumps in place between consecutive rows (exact comparison).
    for (size_t i = 0; i + 1 < n; ++i) {
        const OptText& here = row(i).end_place;
        const OptText& next = row(i + 1).start_place;
        // Text equality tries the shared block first: consecutive rows mostly share a place.
        if (here && next && !(*here == *next))
            out.warnings.push_back(
                {w101_, id, i,
                 message("Location discontinuity: row ", i, " ends at '", here->view(),
                         "' but row ", i + 1, " starts at '", next->view(), "'")});
    }

    // 3. Idle gaps longer than ten minimum layovers (64-bit: ten times a 32-bit value).
    const uint64_t large_gap = uint64_t{10} * config_.min_layover_seconds;
    for (size_t i = 0; i + 1 < n; ++i) {
        auto e = end(i);
        auto next = start(i + 1);
        if (!e || !next || *next <= *e) continue;
        uint32_t gap = *next - *e;
        if (gap > large_gap)
            out.warnings.push_back({w102_, id, i,
                                    message("Large time gap of ", gap, " seconds (", per(gap, 60.0),
                                            " min) between rows ", i, " and ", i + 1)});
    }

    // 4. Length of the whole block, earliest start to latest end.
    if (first_start && last_end && *last_end >= *first_start) {
        uint32_t d = *last_end - *first_start;
        if (d < config_.min_block_duration_seconds)
            out.errors.push_back({id, std::nullopt,
                                  message("Block duration ", d, " seconds (", per(d, 3600.0),
                                          " hours) is less than minimum ",
                                          config_.min_block_duration_seconds, " seconds")});
        if (d > config_.max_block_duration_seconds)
            out.errors.push_back({id, std::nullopt,
                                  message("Block duration ", d, " seconds (", per(d, 3600.0),
                                          " hours) exceeds maximum ",
                                          config_.max_block_duration_seconds, " seconds")});
    }

    // 5, 6. Depot movements written out explicitly: typed so, or rows from or to the depot.
    if (config_.generate_warnings) {
        bool pull_out = false, pull_in = false;
        for (size_t i = 0; i < n; ++i) {
            pull_out |= row(i).is_pull_out();
            pull_in |= row(i).is_pull_in();
        }
        if (!pull_out) out.warnings.push_back({w103_, id, std::nullopt, no_pull_out_});
        if (!pull_in) out.warnings.push_back({w104_, id, std::nullopt, no_pull_in_});
    }
}

}  // namespace velora_schedule
