#pragma once
// Working rules: trip length, breaks, layovers, duty length and continuous driving, and revenue
// trips without coordinates or block.
#include <vector>

#include "core/text.hpp"
#include "schedule/model.hpp"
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
    // Rows and layovers in file order, then the unassigned revenue trips.
    BusinessRuleResult check_schedule(const Schedule& schedule) const;
    BusinessRuleResult check_duty(const Duty& duty) const;
    // Every duty in ascending byte order of its identifier; derives the duty cache if needed.
    BusinessRuleResult check_duties(Schedule& schedule) const;

    void check_row_into(const ScheduleRow& row, size_t index, BusinessRuleResult& out) const;
    void check_layover_into(const ScheduleRow& previous, const ScheduleRow& row, size_t index,
                            BusinessRuleResult& out) const;
    void check_duty_into(const Duty& duty, BusinessRuleResult& out) const;

  private:
    const ValidationConfig& config_;
    velora_core::Text w201_, w202_, w203_, missing_start_, missing_end_, unassigned_;
};

}  // namespace velora_schedule
