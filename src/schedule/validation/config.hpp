#pragma once
// What every schedule check shares: the configuration with its ready-made forms, the finding
// records with their categories, and the result of a validation run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace velora_schedule {

// How a reference that the GTFS feed lacks is reported: error, warning or not at all.
enum class GtfsComplianceLevel : uint8_t { Strict, Standard, Lenient };

std::string_view display_name(GtfsComplianceLevel level) noexcept;
// "strict", "standard" or "lenient", compared after lower-casing; anything else gives nothing.
std::optional<GtfsComplianceLevel> parse_compliance_level(std::string_view text);

// Every duration in seconds.
struct ValidationConfig {
    GtfsComplianceLevel gtfs_compliance = GtfsComplianceLevel::Standard;
    uint32_t min_layover_seconds = 300;
    uint32_t max_trip_duration_seconds = 14400;
    uint32_t max_duty_length_seconds = 32400;
    uint32_t max_continuous_driving_seconds = 16200;
    uint32_t min_break_duration_seconds = 1800;
    uint32_t time_tolerance_seconds = 60;  // kept for callers; no check reads it
    uint32_t min_block_duration_seconds = 0;
    uint32_t max_block_duration_seconds = 57600;
    bool warn_unassigned_trips = true;
    bool warn_missing_coordinates = false;
    std::optional<size_t> max_errors;
    bool validate_block_continuity = false;
    bool validate_duty_constraints = false;
    bool generate_warnings = false;

    // What a validation without a configuration uses: block checks, duty checks and warnings off.
    static ValidationConfig builtin_default() { return {}; }
    // The starting point of the Python constructor: the default with every family switched on.
    static ValidationConfig python_default();
    static ValidationConfig strict();
    static ValidationConfig lenient();

    // Whether `count` collected errors reach the error limit.
    bool limit_reached(size_t count) const noexcept { return max_errors && count >= *max_errors; }
};

enum class ErrorCategory : uint8_t { GtfsIntegrity, BlockContinuity, BusinessRule };
enum class WarningCategory : uint8_t { GtfsReference, BlockStructure, BestPractice };

std::string_view display_name(ErrorCategory c) noexcept;
std::string_view display_name(WarningCategory c) noexcept;

// One finding of the validator. The fixed texts (codes, most messages) are shared `Text`s, so a
// run that reports the same finding a million times allocates it once.
template <class Category>
struct Finding {
    velora_core::Text code;
    velora_core::Text message;
    velora_core::OptText context;
    Category category;
};
using ValidationError = Finding<ErrorCategory>;
using ValidationWarning = Finding<WarningCategory>;

struct ValidationResult {
    std::vector<ValidationError> errors;
    std::vector<ValidationWarning> warnings;
    size_t rows_validated = 0;
    size_t blocks_validated = 0;

    bool is_valid() const noexcept { return errors.empty(); }
};

}  // namespace velora_schedule
