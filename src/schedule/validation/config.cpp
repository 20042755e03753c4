/*
 * Maps compliance levels and finding categories to their display names, reads a compliance level
 * back from text, and builds the ready-made validation configurations. The strict and lenient
 * forms start from the default and overwrite its thresholds and switches, leaving max_errors
 * unset. The Python default keeps every default threshold.
 */
#include "schedule/validation/config.hpp"

namespace velora_schedule {

std::string_view display_name(GtfsComplianceLevel level) noexcept {
    switch (level) {
        case GtfsComplianceLevel::Strict:
            return "Strict";
        case GtfsComplianceLevel::Standard:
            return "Standard";
        case GtfsComplianceLevel::Lenient:
            return "Lenient";
    }
    // Reached only when the value holds none of the three enumerators; such a value gets the
    // default level's name.
    return "Standard";
}

std::optional<GtfsComplianceLevel> parse_compliance_level(std::string_view text) {
    std::string lower(text);
    // ASCII lower-casing is enough: a text holding any other letter matches no level anyway.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The whole text must match, so surrounding spaces give nothing: " strict" is no level.
    if (lower == "strict") return GtfsComplianceLevel::Strict;
    if (lower == "standard") return GtfsComplianceLevel::Standard;
    if (lower == "lenient") return GtfsComplianceLevel::Lenient;
    return std::nullopt;
}

// Only the block, duty and warning switches differ from builtin_default; every threshold stays as
// declared.
ValidationConfig ValidationConfig::python_default() {
    ValidationConfig c;
    c.validate_block_continuity = true;
    c.validate_duty_constraints = true;
    c.generate_warnings = true;
    return c;
}

ValidationConfig ValidationConfig::strict() {
    ValidationConfig c;
    c.gtfs_compliance = GtfsComplianceLevel::Strict;
    // Ten minutes; block continuity then warns of idle gaps only past ten layovers, 6000 seconds.
    c.min_layover_seconds = 600;
    c.max_trip_duration_seconds = 10800;
    c.max_duty_length_seconds = 28800;
    c.max_continuous_driving_seconds = 14400;
    c.min_break_duration_seconds = 2700;
    c.time_tolerance_seconds = 30;
    c.min_block_duration_seconds = 3600;
    c.max_block_duration_seconds = 43200;
    c.warn_unassigned_trips = true;
    c.warn_missing_coordinates = true;
    c.validate_block_continuity = true;
    c.validate_duty_constraints = true;
    c.generate_warnings = true;
    return c;
}

ValidationConfig ValidationConfig::lenient() {
    ValidationConfig c;
    c.gtfs_compliance = GtfsComplianceLevel::Lenient;
    // With one minute, the large-gap warning starts past 600 seconds.
    c.min_layover_seconds = 60;
    c.max_trip_duration_seconds = 21600;
    c.max_duty_length_seconds = 43200;
    c.max_continuous_driving_seconds = 21600;
    c.min_break_duration_seconds = 900;
    c.time_tolerance_seconds = 300;
    // Zero makes the minimum-length error impossible, since no unsigned duration is below it.
    c.min_block_duration_seconds = 0;
    c.max_block_duration_seconds = 86400;
    c.warn_unassigned_trips = false;
    c.warn_missing_coordinates = false;
    c.validate_block_continuity = false;
    c.validate_duty_constraints = false;
    c.generate_warnings = false;
    return c;
}

std::string_view display_name(ErrorCategory c) noexcept {
    switch (c) {
        case ErrorCategory::GtfsIntegrity:
            return "GtfsIntegrity";
        case ErrorCategory::BlockContinuity:
            return "BlockContinuity";
        case ErrorCategory::BusinessRule:
            return "BusinessRule";
    }
    // Unlike the compliance level, an unknown category gets an empty name.
    return "";
}

std::string_view display_name(WarningCategory c) noexcept {
    switch (c) {
        case WarningCategory::GtfsReference:
            return "GtfsReference";
        case WarningCategory::BlockStructure:
            return "BlockStructure";
        case WarningCategory::BestPractice:
            return "BestPractice";
    }
    return "";
}

}  // namespace velora_schedule
