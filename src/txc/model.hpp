#pragma once
// The TransXChange document model: a plain tree of value records built by the reader in one pass.
//
// Nothing points to anything else: cross-references are the identifier texts found in the
// document (a vehicle journey names its journey pattern by id, a timing link names its stops by
// ATCO code) and are resolved only by the converter. Texts are immutable and shared, so copying a
// document copies the tree and shares the text blocks; a copy is still independent of its source.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "core/text.hpp"

namespace velora_txc {

using velora_core::Date;
using velora_core::OptText;
using velora_core::Text;

struct TxcOperator {
    Text id;
    OptText national_operator_code;
    OptText operator_short_name;
    OptText operator_name_on_licence;
    OptText trading_name;
    OptText licence_number;

    // Trading name, else short name, else name on licence, else the id.
    Text display_name() const;
};

struct TxcLine {
    Text id;
    Text line_name;
    OptText outbound_description;
    OptText inbound_description;
};

struct TxcOperatingPeriod {
    Date start_date{};
    std::optional<Date> end_date;  // absent: open-ended
};

// Bank-holiday codes are two-byte values; nothing in the reader creates them.
using TxcBankHolidayCode = uint16_t;

struct TxcBankHolidayOperation {
    std::vector<TxcBankHolidayCode> days_of_operation;
    std::vector<TxcBankHolidayCode> days_of_non_operation;
};

// One flag per TXC day element, stored as read: the aggregates are not expanded here.
struct TxcDaysOfWeek {
    bool monday = false;
    bool tuesday = false;
    bool wednesday = false;
    bool thursday = false;
    bool friday = false;
    bool saturday = false;
    bool sunday = false;
    bool monday_to_friday = false;
    bool monday_to_saturday = false;
    bool monday_to_sunday = false;
    bool weekend = false;
};

struct TxcRegularDayType {
    bool holidays_only = false;
    std::optional<TxcDaysOfWeek> days_of_week;
};

struct TxcOperatingProfile {
    std::optional<TxcBankHolidayOperation> bank_holiday_operation;
    std::optional<TxcRegularDayType> regular_day_type;
};

struct TxcService {
    Text service_code;
    std::vector<TxcLine> lines;
    OptText private_code;
    OptText registered_operator_ref;
    OptText description;
    std::optional<TxcOperatingProfile> operating_profile;
    std::optional<TxcOperatingPeriod> operating_period;
};

struct TxcStopPoint {
    Text atco_code;
    OptText naptan_stop_type;
    OptText common_name;
    OptText short_common_name;
    OptText landmark;
    OptText street;
    OptText indicator;
    OptText bearing;
    OptText locality_name;
    OptText locality_qualifier;
    OptText parent_locality_ref;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<int32_t> easting;
    std::optional<int32_t> northing;

    // The common name (else the short common name, else the ATCO code), followed by the indicator
    // in parentheses when there is one: "Market Place (Stand 3)".
    Text display_name() const;
};

struct TxcRoute {
    Text id;
    std::vector<Text> route_section_refs;
    OptText private_code;
    OptText description;
};

struct TxcRouteLink {
    Text id;
    Text from_stop;
    Text to_stop;
    OptText direction;
    std::optional<std::vector<std::pair<double, double>>> track;  // (latitude, longitude)
    std::optional<uint32_t> distance;                             // metres
};

struct TxcRouteSection {
    Text id;
    std::vector<TxcRouteLink> route_links;
};

enum class TxcActivity : uint8_t { PickUp, SetDown, PickUpAndSetDown, Pass };
enum class TxcTimingStatus : uint8_t { PrincipalTimingPoint, TimeInfoPoint, OtherPoint };

struct TxcJourneyPatternStopUsage {
    Text stop_point_ref;
    OptText wait_time;  // ISO 8601 duration as written
    std::optional<TxcTimingStatus> timing_status;
    std::optional<TxcActivity> activity;
};

struct TxcJourneyPatternTimingLink {
    Text id;
    TxcJourneyPatternStopUsage from;
    TxcJourneyPatternStopUsage to;
    OptText route_link_ref;
    OptText run_time;  // ISO 8601 duration as written, e.g. PT2M
};

struct TxcJourneyPatternSection {
    Text id;
    std::vector<TxcJourneyPatternTimingLink> timing_links;
};

struct TxcJourneyPattern {
    Text id;
    std::vector<Text> section_refs;
    OptText destination_display;
    OptText direction;
    OptText description;
    OptText route_ref;
};

struct TxcVehicleJourney {
    Text vehicle_journey_code;
    Text service_ref;
    Text line_ref;
    Text departure_time;  // as written, normally HH:MM:SS
    OptText private_code;
    OptText journey_pattern_ref;
    OptText destination_display;
    OptText direction;
    OptText block_ref;
    OptText note;

    static TxcVehicleJourney new_(Text vehicle_journey_code, Text service_ref, Text line_ref,
                                  Text departure_time) {
        TxcVehicleJourney j;
        j.vehicle_journey_code = std::move(vehicle_journey_code);
        j.service_ref = std::move(service_ref);
        j.line_ref = std::move(line_ref);
        j.departure_time = std::move(departure_time);
        return j;
    }
};

enum class TxcSchemaVersion : uint8_t { V2_4, V2_5, Unknown };

// "2.4", "2.5" or "unknown".
std::string_view text(TxcSchemaVersion v) noexcept;
// The version an `xsi:schemaLocation` value names: "2.5" anywhere wins over "2.4".
TxcSchemaVersion from_schema_location(std::string_view location) noexcept;

struct TxcDocument {
    Text schema_version;  // empty when the document states none
    std::vector<TxcOperator> operators;
    std::vector<TxcService> services;
    std::vector<TxcStopPoint> stop_points;
    std::vector<TxcRouteSection> route_sections;
    std::vector<TxcRoute> routes;
    std::vector<TxcJourneyPatternSection> journey_pattern_sections;
    std::vector<TxcJourneyPattern> journey_patterns;  // of all services, in document order
    std::vector<TxcVehicleJourney> vehicle_journeys;
    OptText creation_date_time;
    OptText modification_date_time;
    OptText filename;  // final path component; absent for documents parsed from memory

    static velora_core::ParseResult<TxcDocument> from_bytes(std::string_view data);
    static velora_core::ParseResult<TxcDocument> from_str(std::string_view xml);
};

}  // namespace velora_txc
