#pragma once
// The blocks of a schedule in ascending byte order of their identifiers: the order of
// `Schedule::block_ids`, taken from the derived block map, whose keys are already the distinct
// identifiers, instead of collecting and sorting the identifier of every row.
#include <algorithm>
#include <vector>

#include "schedule/model.hpp"

namespace velora_schedule {

inline std::vector<const Block*> blocks_in_id_order(Schedule& schedule) {
    if (!schedule.blocks) schedule.derive_blocks();
    std::vector<const Block*> blocks;
    blocks.reserve(schedule.blocks->size());
    for (const auto& entry : *schedule.blocks) blocks.push_back(&entry.second);
    std::sort(blocks.begin(), blocks.end(), [](const Block* a, const Block* b) {
        return a->block_id.view() < b->block_id.view();
    });
    return blocks;
}

}  // namespace velora_schedule
