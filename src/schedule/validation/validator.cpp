#include "schedule/validation/validator.hpp"

#include <cstdio>

#include "schedule/validation/message.hpp"
#include "schedule/validation/rules/business_rules.hpp"
#include "schedule/validation/rules/gtfs_integrity.hpp"

namespace velora_schedule {

using velora_core::OptText;
using velora_core::Text;

namespace {

OptText block_context(const Text& block_id, std::optional<size_t> row) {
    return row ? Text(message("block: ", block_id.view(), ", row: ", *row))
               : Text(message("block: ", block_id.view()));
}

// The code of the number-th integrity error: "E" and the number with at least three digits,
// except where that is the code of another family (E100 block continuity, E200 business rules):
// those two take four digits, E0100 and E0200, which no other code spells.
Text numbered_code(size_t number) {
    char buf[32];
    int n = number == 100 || number == 200 ? std::snprintf(buf, sizeof buf, "E%04zu", number)
                                           : std::snprintf(buf, sizeof buf, "E%03zu", number);
    return Text(std::string_view(buf, static_cast<size_t>(n)));
}

// Appends the converted errors and, when asked, warnings of one family. Returns false once the
// error limit is reached: the run ends there, with what it has.
template <class Result, class ConvertError, class ConvertWarning>
bool append_family(const ValidationConfig& config, ValidationResult& result, Result&& family,
                   ConvertError&& convert_error, ConvertWarning&& convert_warning) {
    result.errors.reserve(result.errors.size() + family.errors.size());
    for (auto& e : family.errors) {
        result.errors.push_back(convert_error(e));
        if (config.limit_reached(result.errors.size())) return false;
    }
    if (config.generate_warnings) {
        result.warnings.reserve(result.warnings.size() + family.warnings.size());
        for (auto& w : family.warnings) result.warnings.push_back(convert_warning(w));
    }
    return true;
}

}  // namespace

ValidationError Validator::convert_block_error(const BlockContinuityError& error) {
    return {Text("E100"), error.message, block_context(error.block_id, error.row),
            ErrorCategory::BlockContinuity};
}

ValidationWarning Validator::convert_block_warning(const BlockContinuityWarning& warning) {
    return {warning.code, warning.message, block_context(warning.block_id, warning.row),
            WarningCategory::BlockStructure};
}

ValidationResult Validator::validate(const Schedule& schedule,
                                     const velora_core::VeloraFeed& feed) const {
    return run(schedule, &feed);
}

ValidationResult Validator::validate_structure(const Schedule& schedule) const {
    return run(schedule, nullptr);
}

ValidationResult Validator::run(const Schedule& schedule,
                                const velora_core::VeloraFeed* feed) const {
    ValidationResult result;
    result.rows_validated = schedule.rows.size();

    if (feed) {
        GtfsIntegrityChecker checker(*feed, config_);
        auto found = checker.check_schedule(schedule);
        bool go_on = append_family(
            config_, result, found,
            [&](const GtfsIntegrityError& e) {
                return ValidationError{numbered_code(result.errors.size() + 1), e.message,
                                       Text(message("row ", e.row, ", field: ", e.field)),
                                       ErrorCategory::GtfsIntegrity};
            },
            [](const GtfsIntegrityWarning& w) {
                return ValidationWarning{w.code, w.message, Text(message("row ", w.row)),
                                         WarningCategory::GtfsReference};
            });
        if (!go_on) return result;
    }

    // Times parsed once for the three remaining families; blocks and duties grouped as row
    // indices (row_groups.hpp) rather than derived as row copies.
    const RowTimes times = RowTimes::of(schedule.rows);
    if (config_.validate_block_continuity) {
        const RowGroups blocks = group_blocks(schedule.rows, times);
        result.blocks_validated = blocks.groups.size();
        BlockContinuityChecker checker(config_);
        if (!append_family(config_, result, checker.check_blocks(schedule.rows, times, blocks),
                           &convert_block_error, &convert_block_warning))
            return result;
    }

    BusinessRuleChecker rules(config_);
    Text e200("E200");
    auto convert_error = [&](const BusinessRuleError& e) {
        return ValidationError{e200, e.message, e.context, ErrorCategory::BusinessRule};
    };
    auto convert_warning = [](const BusinessRuleWarning& w) {
        return ValidationWarning{w.code, w.message, w.context, WarningCategory::BestPractice};
    };
    if (!append_family(config_, result, rules.check_schedule(schedule, times), convert_error,
                       convert_warning))
        return result;

    if (config_.validate_duty_constraints)
        append_family(config_, result,
                      rules.check_duties(schedule.rows, times, group_duties(schedule.rows, times)),
                      convert_error, convert_warning);
    return result;
}

}  // namespace velora_schedule
