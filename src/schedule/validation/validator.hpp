#pragma once
// The validator: runs the GTFS, block, business-rule and duty families in this order, converts
// their findings into the common records and applies the error limit.
#include "core/records.hpp"
#include "schedule/model.hpp"
#include "schedule/validation/config.hpp"
#include "schedule/validation/rules/block_continuity.hpp"

namespace velora_schedule {

class Validator {
  public:
    explicit Validator(ValidationConfig config) : config_(std::move(config)) {}

    // All families, against `feed`. The schedule is only read: blocks and duties are grouped
    // as row indices for the run (row_groups.hpp), the schedule's caches are left alone.
    ValidationResult validate(const Schedule& schedule, const velora_core::VeloraFeed& feed) const;
    // The same without the GTFS family.
    ValidationResult validate_structure(const Schedule& schedule) const;

    static ValidationError convert_block_error(const BlockContinuityError& error);
    static ValidationWarning convert_block_warning(const BlockContinuityWarning& warning);

  private:
    ValidationResult run(const Schedule& schedule, const velora_core::VeloraFeed* feed) const;
    ValidationConfig config_;
};

}  // namespace velora_schedule
