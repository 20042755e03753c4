#pragma once
// Block continuity: overlapping rows, jumps in place, long idle gaps, implausible block length and
// missing depot movements, block by block.
#include <optional>
#include <vector>

#include "core/text.hpp"
#include "schedule/model.hpp"
#include "schedule/row_groups.hpp"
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

    // Every block, in ascending byte order of the identifiers. Stops after the block with which
    // the error limit is reached.
    BlockContinuityResult check_schedule(const Schedule& schedule) const;
    // The same over blocks already grouped (see row_groups.hpp).
    BlockContinuityResult check_blocks(const std::vector<ScheduleRow>& rows, const RowTimes& times,
                                       const RowGroups& blocks) const;
    BlockContinuityResult check_block(const Block& block) const;

  private:
    // The six checks over one block: `row(i)`, `start(i)` and `end(i)` give the i-th row in
    // block order and its parsed times.
    template <class Row, class Start, class End>
    void check_rows(const velora_core::Text& id, size_t n, Row row, Start start, End end,
                    BlockContinuityResult& out) const;

    const ValidationConfig& config_;
    // Shared texts of the fixed codes and messages.
    velora_core::Text w101_, w102_, w103_, w104_, no_pull_out_, no_pull_in_;
};

}  // namespace velora_schedule
