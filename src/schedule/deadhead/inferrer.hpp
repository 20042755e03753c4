#pragma once
// Deadhead inference: the pull-outs, pull-ins and interlinings a schedule leaves out, rebuilt
// block by block, with running times estimated from straight-line distance when the places are
// stops of a GTFS feed.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/records.hpp"
#include "core/text.hpp"
#include "schedule/model.hpp"

namespace velora_schedule {

struct InferenceConfig {
    velora_core::OptText default_depot;  // depot of the blocks that name none
    double deadhead_speed_mps = 8.33;
    uint32_t min_interlining_gap_seconds = 60;
    bool infer_interlining = true;
};

struct DeadheadInferenceResult {
    std::vector<Deadhead> pull_outs;
    std::vector<Deadhead> pull_ins;
    std::vector<Deadhead> interlinings;
    std::vector<velora_core::Text> incomplete_blocks;  // blocks without a known depot

    size_t total_count() const noexcept {
        return pull_outs.size() + pull_ins.size() + interlinings.size();
    }
};

class DeadheadInferrer {
  public:
    explicit DeadheadInferrer(InferenceConfig config) : config_(std::move(config)) {}
    // With the position of every stop of `feed` (the last one of a repeated identifier); the
    // feed must outlive the inferrer.
    static DeadheadInferrer with_gtfs(InferenceConfig config, const velora_core::VeloraFeed& feed);

    // Running time between two places in seconds: 900 when either position is unknown.
    uint32_t estimate_duration(std::string_view from, std::string_view to) const;
    // Every block in ascending byte order of its identifier. The schedule is only read: its
    // blocks are grouped as row indices for the call (row_groups.hpp).
    DeadheadInferenceResult infer(const Schedule& schedule) const;

  private:
    struct Position {
        double lat, lon;
    };
    const Position* position(std::string_view place) const;

    InferenceConfig config_;
    std::unordered_map<std::string_view, Position> stops_;
    const velora_core::VeloraFeed* feed_ = nullptr;
};

}  // namespace velora_schedule
