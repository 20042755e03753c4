#pragma once
// Block continuity: overlapping rows, jumps in place, long idle gaps, implausible block length and
// missing depot movements, block by block.
#include <optional>
#include <vector>

#include "core/text.hpp"
#include "schedule/model.hpp"
#include "schedule/validation/config.hpp"

namespace velora_schedule {

struct BlockContinuityError {
    velora_core::Text block_id;
    std::optional<size_t> row;  // position in block order; absent for whole-block findings
    velora_core::Text message;
};

struct BlockContinuityWarning {
    velora_core::Text code;
    velora_core::Text block_id;
    std::optional<size_t> row;
    velora_core::Text message;
};

struct BlockContinuityResult {
    std::vector<BlockContinuityError> errors;
    std::vector<BlockContinuityWarning> warnings;
};

class BlockContinuityChecker {
  public:
    explicit BlockContinuityChecker(const ValidationConfig& config);

    // Every block, in ascending byte order of the identifiers; derives the block cache if needed.
    BlockContinuityResult check_schedule(Schedule& schedule) const;
    BlockContinuityResult check_block(const Block& block) const;
    // Appends the findings of one block to `out`.
    void check_block_into(const Block& block, BlockContinuityResult& out) const;

  private:
    const ValidationConfig& config_;
    // Shared texts of the fixed codes and messages.
    velora_core::Text w101_, w102_, w103_, w104_, no_pull_out_, no_pull_in_;
};

}  // namespace velora_schedule
