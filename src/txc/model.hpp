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

// Bank-holiday codes are two-byte values; nothing in the reader creates them (the holidays it
// reads are named: `TxcBankHolidays`).
using TxcBankHolidayCode = uint16_t;

struct TxcBankHolidayOperation {
    std::vector<TxcBankHolidayCode> days_of_operation;
    std::vector<TxcBankHolidayCode> days_of_non_operation;
};

// One holiday named in a BankHolidayOperation, by its element name as written: a single day
// ("ChristmasDay", "LateSummerBankHolidayNotScotland", "ChristmasDayHoliday", ...), a group
// ("AllBankHolidays", "EarlyRunOffDays", ...) or "OtherPublicHoliday", which alone carries a date.
// Names are not checked: what they mean is the converter's business.
struct TxcHoliday {
    Text name;
    std::optional<Date> date;  // OtherPublicHoliday/Date; absent when missing or not a date
    OptText description;       // OtherPublicHoliday/Description
};

struct TxcBankHolidays {
    std::vector<TxcHoliday> days_of_operation;
    std::vector<TxcHoliday> days_of_non_operation;
};

// A DateRange as read. Either date is absent when missing or not a "%Y-%m-%d" date, so a range
// without a start (an empty `<DateRange/>`) is visible as such.
struct TxcDateRange {
    std::optional<Date> start_date;
    std::optional<Date> end_date;
    OptText description;
};

struct TxcSpecialDays {
    std::vector<TxcDateRange> days_of_operation;
    std::vector<TxcDateRange> days_of_non_operation;
};

// The serviced organisations named under one of DaysOfOperation or DaysOfNonOperation of a
// ServicedOrganisationDayType: those whose working days, and those whose holidays, are meant.
// Each entry is an OrganisationCode (the text of a ServicedOrganisationRef).
struct TxcServicedOrganisationRefs {
    std::vector<Text> working_days;
    std::vector<Text> holidays;
};

struct TxcServicedOrganisationDays {
    TxcServicedOrganisationRefs days_of_operation;
    TxcServicedOrganisationRefs days_of_non_operation;
};

// A school, college or works whose terms some journeys follow.
struct TxcServicedOrganisation {
    Text code;  // OrganisationCode
    OptText name;
    std::vector<TxcDateRange> working_days;  // WorkingDays/DateRange, in document order
    std::vector<TxcDateRange> holidays;      // Holidays/DateRange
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

// An OperatingProfile. Two readings fill it (see `TxcService`): the lenient one behind
// `TxcService::operating_profile` sets `regular_day_type` only, with `holidays_only` false; the
// whole one (`TxcService::declared_profile`, the profiles of journey patterns and vehicle
// journeys) sets every field the element has, each from its own scope.
struct TxcOperatingProfile {
    std::optional<TxcBankHolidayOperation> bank_holiday_operation;  // never filled by the reader
    std::optional<TxcRegularDayType> regular_day_type;
    std::optional<TxcBankHolidays> bank_holidays;
    std::optional<TxcSpecialDays> special_days;
    std::optional<TxcServicedOrganisationDays> serviced_organisation_days;
};

struct TxcService {
    Text service_code;
    std::vector<TxcLine> lines;
    OptText private_code;
    OptText registered_operator_ref;
    OptText description;  // the service's own Description element (a child of Service)
    // StandardService/Origin and Destination (or a flexible service's).
    OptText origin;
    OptText destination;
    // The lenient reading kept by the basic conversion: the days of the last RegularDayType
    // anywhere in the service, a journey pattern's included.
    std::optional<TxcOperatingProfile> operating_profile;
    // The service's own OperatingProfile element, read whole; journey patterns' profiles are
    // theirs and do not reach it.
    std::optional<TxcOperatingProfile> declared_profile;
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

// One Location of a route link's track: latitude/longitude when given, and the grid position when
// given (directly or under Translation); either pair may be absent.
struct TxcTrackPoint {
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> easting;
    std::optional<double> northing;
};

struct TxcRouteLink {
    Text id;
    Text from_stop;
    Text to_stop;
    OptText direction;
    std::optional<std::vector<std::pair<double, double>>> track;  // (latitude, longitude)
    std::optional<uint32_t> distance;                             // metres
    // Track/Mapping/Location points as read, in order. `track` above stays absent: a shape made
    // of these is the full conversion's, and the basic one keeps making none.
    std::vector<TxcTrackPoint> track_points;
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
    std::optional<TxcOperatingProfile> operating_profile;  // read whole
};

// A VehicleJourneyTimingLink: the journey's own times for one link of its journey pattern. Each
// present field overrides the link's; absent ones leave the pattern's value in place.
struct TxcVehicleJourneyTimingLink {
    OptText id;
    Text journey_pattern_timing_link_ref;  // empty when absent
    OptText run_time;                      // ISO 8601 duration as written
    OptText from_wait_time;                // From/WaitTime
    OptText to_wait_time;                  // To/WaitTime
};

// A journey's Frequency: it repeats until `end_time`, every `scheduled_frequency` or at the
// listed minutes past each hour.
struct TxcFrequency {
    OptText end_time;                          // time of day as written
    OptText scheduled_frequency;               // Interval/ScheduledFrequency, ISO 8601 duration
    OptText minimum_frequency;                 // Interval/MinimumFrequency
    OptText maximum_frequency;                 // Interval/MaximumFrequency
    std::vector<uint32_t> minutes_past_the_hour;  // every number under MinutesPastTheHour
    std::optional<bool> frequent_service;         // FrequentService "true"/"1" or "false"/"0"
};

// Operational/Block of a vehicle journey.
struct TxcBlock {
    Text block_number;  // empty when absent
    OptText description;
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
    // Read for the full conversion.
    OptText operator_ref;
    OptText vehicle_journey_ref;  // the journey whose pattern and times this one shares
    std::optional<TxcOperatingProfile> operating_profile;  // read whole
    std::vector<TxcVehicleJourneyTimingLink> timing_links;
    // DepartureDayShift: whole days after the operating day the journey departs (+1: just after
    // midnight of a journey sold as the day before). Absent when missing or not an integer.
    std::optional<int32_t> departure_day_shift;
    std::optional<TxcFrequency> frequency;
    std::optional<TxcBlock> block;  // Operational/Block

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
    std::vector<TxcServicedOrganisation> serviced_organisations;
    OptText creation_date_time;
    OptText modification_date_time;
    OptText filename;  // final path component; absent for documents parsed from memory
    // The name of the document's root element as written ("TransXChange" for a TXC document;
    // empty when the document has no element at all).
    Text root_element;
    // FlexibleVehicleJourney elements met: counted, not read.
    uint64_t flexible_journeys = 0;

    static velora_core::ParseResult<TxcDocument> from_bytes(std::string_view data);
    static velora_core::ParseResult<TxcDocument> from_str(std::string_view xml);
};

}  // namespace velora_txc
