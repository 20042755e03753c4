#pragma once
// Working rules: trip length, breaks, layovers, duty length and continuous driving, and revenue
// trips without coordinates or block.
#include <vector>

#include "core/text.hpp"
#include "schedule/model.hpp"
#include "schedule/row_groups.hpp"
#include "schedule/validation/config.hpp"

namespace velora_schedule {

struct BusinessRuleError {
    velora_core::Text context;
    velora_core::Text message;
};

struct BusinessRuleWarning {
    velora_core::Text code;
    velora_core::Text message;
    velora_core::OptText context;
};

struct BusinessRuleResult {
    std::vector<BusinessRuleError> errors;
    std::vector<BusinessRuleWarning> warnings;
};

class BusinessRuleChecker {
  public:
    explicit BusinessRuleChecker(const ValidationConfig& config);

    BusinessRuleResult check_row(const ScheduleRow& row, size_t index) const;
    BusinessRuleResult check_layover(const ScheduleRow& previous, const ScheduleRow& row,
                                     size_t index) const;
    // Rows and layovers in file order, then the unassigned revenue trips. Stops after the row
    // with which the error limit is reached.
    BusinessRuleResult check_schedule(const Schedule& schedule) const;
    BusinessRuleResult check_schedule(const Schedule& schedule, const RowTimes& times) const;
    BusinessRuleResult check_duty(const Duty& duty) const;
    // Every duty in ascending byte order of its identifier (the duty map has no order of its
    // own; this one makes every run report alike). Nothing unless duty constraints are on.
    BusinessRuleResult check_duties(const Schedule& schedule) const;
    // The same over duties already grouped (see row_groups.hpp).
    BusinessRuleResult check_duties(const std::vector<ScheduleRow>& rows, const RowTimes& times,
                                    const RowGroups& duties) const;

  private:
    using Seconds = std::optional<uint32_t>;
    void row_findings(const ScheduleRow& row, size_t index, Seconds start, Seconds end,
                      BusinessRuleResult& out) const;
    void layover_findings(const ScheduleRow& previous, Seconds previous_end, const ScheduleRow& row,
                          Seconds start, size_t index, BusinessRuleResult& out) const;
    // Duty length and continuous driving over one duty: `row(i)`, `start(i)` and `end(i)` give
    // the i-th row in duty order and its parsed times.
    template <class Row, class Start, class End>
    void duty_findings(const velora_core::Text& id, size_t n, Row row, Start start, End end,
                       BusinessRuleResult& out) const;

    const ValidationConfig& config_;
    velora_core::Text w201_, w202_, w203_, missing_start_, missing_end_, unassigned_;
};

}  // namespace velora_schedule
