#include "schedule/validation/rules/block_continuity.hpp"

#include "schedule/block_order.hpp"
#include "schedule/validation/message.hpp"

namespace velora_schedule {

using velora_core::OptText;
using velora_core::Text;

namespace {

std::optional<uint32_t> seconds_of(const OptText& t) {
    return t ? parse_time_to_seconds(t->view()) : std::nullopt;
}

}  // namespace

BlockContinuityChecker::BlockContinuityChecker(const ValidationConfig& config)
    : config_(config),
      w101_("W101"),
      w102_("W102"),
      w103_("W103"),
      w104_("W104"),
      no_pull_out_("Block has no explicit pull-out row"),
      no_pull_in_("Block has no explicit pull-in row") {}

BlockContinuityResult BlockContinuityChecker::check_schedule(Schedule& schedule) const {
    BlockContinuityResult out;
    for (const Block* block : blocks_in_id_order(schedule)) {
        check_block_into(*block, out);
        if (config_.limit_reached(out.errors.size())) break;
    }
    return out;
}

BlockContinuityResult BlockContinuityChecker::check_block(const Block& block) const {
    BlockContinuityResult out;
    check_block_into(block, out);
    return out;
}

// One pass parses every time once; the gap, place and span tests below are those of the block's
// find_gaps, find_location_discontinuities, start_time_seconds and end_time_seconds, written
// out here so that a million-row schedule is not parsed six times over.
void BlockContinuityChecker::check_block_into(const Block& block,
                                              BlockContinuityResult& out) const {
    const auto& rows = block.rows;
    const Text& id = block.block_id;
    const size_t n = rows.size();
    std::vector<std::optional<uint32_t>> starts(n), ends(n);
    std::optional<uint32_t> first_start, last_end;
    for (size_t i = 0; i < n; ++i) {
        starts[i] = seconds_of(rows[i].start_time);
        ends[i] = seconds_of(rows[i].end_time);
        if (starts[i] && (!first_start || *starts[i] < *first_start)) first_start = starts[i];
        if (ends[i] && (!last_end || *ends[i] > *last_end)) last_end = ends[i];
    }

    // 1. Overlaps: a row that starts before its predecessor ends. Equal times are fine.
    for (size_t i = 1; i < n; ++i)
        if (starts[i] && ends[i - 1] && *starts[i] < *ends[i - 1])
            out.errors.push_back({id, i,
                                  message("Row ", i, " starts at ", *starts[i],
                                          " but previous row ends at ", *ends[i - 1])});

    // 2. Jumps in place between consecutive rows (exact comparison).
    for (size_t i = 0; i + 1 < n; ++i) {
        const OptText& here = rows[i].end_place;
        const OptText& next = rows[i + 1].start_place;
        if (here && next && here->view() != next->view())
            out.warnings.push_back(
                {w101_, id, i,
                 message("Location discontinuity: row ", i, " ends at '", here->view(),
                         "' but row ", i + 1, " starts at '", next->view(), "'")});
    }

    // 3. Idle gaps longer than ten minimum layovers (64-bit: ten times a 32-bit value).
    const uint64_t large_gap = uint64_t{10} * config_.min_layover_seconds;
    for (size_t i = 0; i + 1 < n; ++i) {
        if (!ends[i] || !starts[i + 1] || *starts[i + 1] <= *ends[i]) continue;
        uint32_t gap = *starts[i + 1] - *ends[i];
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

    // 5, 6. Depot movements written out explicitly.
    if (config_.generate_warnings) {
        bool pull_out = false, pull_in = false;
        for (const auto& row : rows) {
            pull_out |= row.row_type == RowType::PullOut;
            pull_in |= row.row_type == RowType::PullIn;
        }
        if (!pull_out) out.warnings.push_back({w103_, id, std::nullopt, no_pull_out_});
        if (!pull_in) out.warnings.push_back({w104_, id, std::nullopt, no_pull_in_});
    }
}

}  // namespace velora_schedule
