#pragma once
// A light-weight view of a schedule's blocks or duties for the checks and the deadhead
// inference: row indices instead of row copies, and every time parsed once.
//
// A `Block` or `Duty` of the model holds copies of its rows (160-odd bytes each); deriving both
// for a million-row schedule copies the whole schedule twice. The checks only read rows, so they
// group indices into the schedule's own rows instead: the same groups, in the same order, with
// the same members in the same order as `derive_blocks` and `derive_duties` give (a stable sort
// by start seconds, an unparseable start counting as 0), at four bytes per row.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/text.hpp"
#include "schedule/model.hpp"

namespace velora_schedule {

// The start and end seconds of every row, by row index.
struct RowTimes {
    std::vector<std::optional<uint32_t>> start;
    std::vector<std::optional<uint32_t>> end;

    static RowTimes of(const std::vector<ScheduleRow>& rows);
};

struct RowGroup {
    const velora_core::Text* id;  // the key text of one of the members
    uint32_t begin;               // members: RowGroups::rows[begin, end)
    uint32_t end;
};

struct RowGroups {
    std::vector<uint32_t> rows;    // row indices, group after group, each group in block order
    std::vector<RowGroup> groups;  // in ascending byte order of their identifiers

    std::span<const uint32_t> members(const RowGroup& g) const {
        return std::span<const uint32_t>(rows).subspan(g.begin, g.end - g.begin);
    }
};

// Rows grouped by their `block`.
RowGroups group_blocks(const std::vector<ScheduleRow>& rows, const RowTimes& times);
// Rows grouped by their duty key (`duty_key`).
RowGroups group_duties(const std::vector<ScheduleRow>& rows, const RowTimes& times);

}  // namespace velora_schedule
