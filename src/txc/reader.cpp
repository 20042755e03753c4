#include "txc/reader.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <initializer_list>

#include "core/date.hpp"
#include "io/xml.hpp"

namespace velora_txc {

using velora_core::ParseError;
using velora_core::ParseResult;
using velora_core::TextPool;
using velora_io::XmlEvent;
using velora_io::XmlReader;

namespace {

// Index of `name` in `names`, or -1. Each section knows a dozen names at most, and string_view
// equality compares lengths first, so a linear search is cheaper than hashing here.
int lookup(std::string_view name, std::initializer_list<std::string_view> names) noexcept {
    int i = 0;
    for (std::string_view n : names) {
        if (n == name) return i;
        ++i;
    }
    return -1;
}

// One optional sign ("+" or "-"), then decimal digits only; anything else or overflow gives
// nothing.
std::optional<int32_t> parse_i32(std::string_view s) noexcept {
    bool plus = !s.empty() && s[0] == '+';
    if (plus) s.remove_prefix(1);
    // from_chars takes a "-" itself, so after a "+" it must not see one ("+-5").
    size_t first_digit = !plus && !s.empty() && s[0] == '-' ? 1 : 0;
    if (s.size() <= first_digit || s[first_digit] < '0' || s[first_digit] > '9')
        return std::nullopt;
    int32_t v;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<uint32_t> parse_u32(std::string_view s) noexcept {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
    uint32_t v;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Decimal or scientific notation with one optional sign; the whole text must be the number.
// "inf" and "nan" are not positions, so a coordinate written so reads as unparsable, like one
// too large for a double.
std::optional<double> parse_f64(std::string_view s) noexcept {
    bool plus = !s.empty() && s[0] == '+';
    if (plus) s.remove_prefix(1);
    if (s.empty() || s[0] == '+' || (plus && s[0] == '-')) return std::nullopt;
    double v;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The record currently open in a section: at most one per record kind, and starting a new one
// discards an unfinished one.
template <class T>
class Slot {
  public:
    void start(T v = T{}) {
        value_ = std::move(v);
        open_ = true;
    }
    void reset() noexcept { open_ = false; }
    explicit operator bool() const noexcept { return open_; }
    T& operator*() noexcept { return value_; }
    T* operator->() noexcept { return &value_; }

  private:
    T value_{};
    bool open_ = false;
};

class Parser {
  public:
    explicit Parser(XmlReader& xml) : xml_(xml) {}

    ParseResult<TxcDocument> run();

  private:
    // The next event, or the parser's error as a ParseError.
    ParseResult<XmlEvent> next() {
        auto ev = xml_.next();
        if (!ev) return std::unexpected(ParseError::xml(ev.error().display()));
        return *ev;
    }
    // Texts that repeat across records (references, codes, times, durations) go through the pool;
    // texts that are as good as unique to their record (journey codes, names, descriptions, ids
    // nothing refers to) are copied directly, which spares the pool's lookup and entry.
    Text text() { return pool_.intern(xml_.text()); }
    Text own_text() { return Text(xml_.text()); }
    Text get_attr(bool shared = true) {
        auto id = xml_.attributes().find("id");
        if (!id) return Text();
        return shared ? pool_.intern(*id) : Text(*id);
    }

    void parse_root_attrs(TxcDocument& doc);
    ParseResult<std::vector<TxcOperator>> parse_operators();
    ParseResult<std::pair<std::vector<TxcService>, std::vector<TxcJourneyPattern>>>
    parse_services();
    ParseResult<std::vector<TxcStopPoint>> parse_stop_points();
    ParseResult<std::vector<TxcRoute>> parse_routes();
    ParseResult<std::vector<TxcRouteSection>> parse_route_sections();
    ParseResult<std::vector<TxcJourneyPatternSection>> parse_journey_pattern_sections();
    ParseResult<std::vector<TxcVehicleJourney>> parse_vehicle_journeys();

    XmlReader& xml_;
    // Shares one allocation among equal texts: stop codes, references, times and durations
    // repeat throughout a document.
    TextPool pool_;
};

ParseResult<TxcDocument> Parser::run() {
    TxcDocument doc;
    for (;;) {
        auto ev = next();
        if (!ev) return std::unexpected(ev.error());
        if (*ev == XmlEvent::Eof) return doc;
        if (*ev != XmlEvent::Start) continue;
        std::string_view name = xml_.name();
        if (name == "TransXChange") {
            parse_root_attrs(doc);
        } else if (name == "Operators") {
            auto r = parse_operators();
            if (!r) return std::unexpected(r.error());
            doc.operators = std::move(*r);
        } else if (name == "Services") {
            auto r = parse_services();
            if (!r) return std::unexpected(r.error());
            doc.services = std::move(r->first);
            doc.journey_patterns = std::move(r->second);
        } else if (name == "StopPoints") {
            auto r = parse_stop_points();
            if (!r) return std::unexpected(r.error());
            doc.stop_points = std::move(*r);
        } else if (name == "RouteSections") {
            auto r = parse_route_sections();
            if (!r) return std::unexpected(r.error());
            doc.route_sections = std::move(*r);
        } else if (name == "Routes") {
            auto r = parse_routes();
            if (!r) return std::unexpected(r.error());
            doc.routes = std::move(*r);
        } else if (name == "JourneyPatternSections") {
            auto r = parse_journey_pattern_sections();
            if (!r) return std::unexpected(r.error());
            doc.journey_pattern_sections = std::move(*r);
        } else if (name == "VehicleJourneys") {
            auto r = parse_vehicle_journeys();
            if (!r) return std::unexpected(r.error());
            doc.vehicle_journeys = std::move(*r);
        }
    }
}

void Parser::parse_root_attrs(TxcDocument& doc) {
    auto attrs = xml_.attributes();
    velora_io::XmlAttribute a;
    while (attrs.next(a)) {
        // An explicit, non-empty SchemaVersion wins in whichever order the two come; an empty
        // one states nothing and leaves a version taken from the schema location in place.
        if (a.key == "SchemaVersion") {
            if (!a.value.empty()) doc.schema_version = Text(a.value);
        } else if (a.key == "xsi:schemaLocation") {
            if (doc.schema_version.empty())
                doc.schema_version = Text(velora_txc::text(from_schema_location(a.value)));
        } else if (a.key == "CreationDateTime") {
            doc.creation_date_time = Text(a.value);
        } else if (a.key == "ModificationDateTime") {
            doc.modification_date_time = Text(a.value);
        }
    }
}

// Every section parser below follows the same rules. It reads events up to its own end tag, or
// the end of input, and returns the records it finished; a record still open then is dropped. A
// record is appended only at its own end tag. The "current element" is the most recent start tag
// that is not structural for the section; every end tag clears it, so text after a child's end
// tag (mixed content) is ignored. A text for a known current element replaces the field's earlier
// value: the last occurrence wins.

ParseResult<std::vector<TxcOperator>> Parser::parse_operators() {
    std::vector<TxcOperator> out;
    Slot<TxcOperator> open;
    int current = -1;
    for (;;) {
        auto ev = next();
        if (!ev) return std::unexpected(ev.error());
        switch (*ev) {
            case XmlEvent::Eof:
                return out;
            case XmlEvent::Start: {
                std::string_view n = xml_.name();
                if (n == "Operator" || n == "LicensedOperator") {
                    open.start();
                    open->id = get_attr();
                } else {
                    current = lookup(n, {"NationalOperatorCode", "OperatorShortName",
                                         "OperatorNameOnLicence", "TradingName", "LicenceNumber"});
                }
                break;
            }
            case XmlEvent::End: {
                std::string_view n = xml_.name();
                if (n == "Operators") return out;
                if ((n == "Operator" || n == "LicensedOperator") && open) {
                    out.push_back(std::move(*open));
                    open.reset();
                }
                current = -1;
                break;
            }
            case XmlEvent::Text:
                if (!open) break;
                switch (current) {
                    case 0:
                        open->national_operator_code = text();
                        break;
                    case 1:
                        open->operator_short_name = text();
                        break;
                    case 2:
                        open->operator_name_on_licence = text();
                        break;
                    case 3:
                        open->trading_name = text();
                        break;
                    case 4:
                        open->licence_number = text();
                        break;
                }
                break;
            case XmlEvent::Empty:
                break;
        }
    }
}

ParseResult<std::pair<std::vector<TxcService>, std::vector<TxcJourneyPattern>>>
Parser::parse_services() {
    static constexpr std::string_view kDays[] = {
        "Monday", "Tuesday",        "Wednesday",        "Thursday",       "Friday", "Saturday",
        "Sunday", "MondayToFriday", "MondayToSaturday", "MondayToSunday", "Weekend"};
    enum Field {
        None = -1,
        ServiceCode,
        PrivateCode,
        RegisteredOperatorRef,
        Description,
        LineName,
        OutboundDescription,
        InboundDescription,
        RouteRef,
        Direction,
        DestinationDisplay,
        JourneyPatternSectionRefs,
        StartDate,
        EndDate,
    };
    std::vector<TxcService> services;
    std::vector<TxcJourneyPattern> patterns;
    Slot<TxcService> service;
    Slot<TxcLine> line;
    Slot<TxcJourneyPattern> pattern;
    TxcDaysOfWeek days;
    bool in_line = false, in_pattern = false, in_days = false, in_period = false;
    std::optional<std::string> start_date, end_date;
    int current = None;

    auto set_day = [&](std::string_view n) {
        bool* flags[] = {&days.monday,           &days.tuesday,          &days.wednesday,
                         &days.thursday,         &days.friday,           &days.saturday,
                         &days.sunday,           &days.monday_to_friday, &days.monday_to_saturday,
                         &days.monday_to_sunday, &days.weekend};
        for (int i = 0; i < 11; ++i)
            if (kDays[i] == n) *flags[i] = true;
    };

    for (;;) {
        auto ev = next();
        if (!ev) return std::unexpected(ev.error());
        std::string_view n = xml_.name();
        switch (*ev) {
            case XmlEvent::Eof:
                return std::pair(std::move(services), std::move(patterns));
            case XmlEvent::Start:
                if (n == "Service") {
                    service.start();
                } else if (n == "Line") {
                    line.start();
                    line->id = get_attr();
                    in_line = true;
                } else if (n == "JourneyPattern") {
                    pattern.start();
                    pattern->id = get_attr();
                    in_pattern = true;
                } else if (n == "DaysOfWeek") {
                    days = {};
                    in_days = true;
                } else if (n == "OperatingPeriod") {
                    // The dates collected so far stay: they are discarded when a period ends.
                    in_period = true;
                } else if (n == "RegularDayType") {
                    // A day type without days of its own has no days: flags collected for an
                    // earlier service must not carry over to this one.
                    days = {};
                } else if (n == "OperatingProfile") {
                    // structural: the current element stays as it is
                } else {
                    // `<Monday></Monday>` is the same XML as `<Monday/>` and sets the day too.
                    if (in_days) set_day(n);
                    current = lookup(
                        n, {"ServiceCode", "PrivateCode", "RegisteredOperatorRef", "Description",
                            "LineName", "OutboundDescription", "InboundDescription", "RouteRef",
                            "Direction", "DestinationDisplay", "JourneyPatternSectionRefs",
                            "StartDate", "EndDate"});
                }
                break;
            case XmlEvent::Empty:
                if (in_days) set_day(n);
                break;
            case XmlEvent::End:
                current = None;
                if (n == "Services") return std::pair(std::move(services), std::move(patterns));
                if (n == "Line") {
                    if (line && service) service->lines.push_back(std::move(*line));
                    line.reset();
                    in_line = false;
                } else if (n == "Service") {
                    if (service) services.push_back(std::move(*service));
                    service.reset();
                } else if (n == "JourneyPattern") {
                    if (pattern) patterns.push_back(std::move(*pattern));
                    pattern.reset();
                    in_pattern = false;
                } else if (n == "DaysOfWeek") {
                    in_days = false;
                } else if (n == "RegularDayType") {
                    if (service) {
                        if (!service->operating_profile) service->operating_profile.emplace();
                        service->operating_profile->regular_day_type =
                            TxcRegularDayType{false, days};
                    }
                } else if (n == "OperatingPeriod") {
                    in_period = false;
                    if (service && start_date) {
                        if (auto start = velora_core::parse_date_iso(*start_date)) {
                            std::optional<Date> end;
                            if (end_date) end = velora_core::parse_date_iso(*end_date);
                            service->operating_period = TxcOperatingPeriod{*start, end};
                        }
                    }
                    // Both dates belong to this period only: a later open-ended period must not
                    // inherit this one's end.
                    start_date.reset();
                    end_date.reset();
                }
                break;
            case XmlEvent::Text:
                if (in_pattern) {
                    if (!pattern) break;
                    switch (current) {
                        case RouteRef:
                            pattern->route_ref = text();
                            break;
                        case Direction:
                            pattern->direction = text();
                            break;
                        case Description:
                            pattern->description = own_text();
                            break;
                        case DestinationDisplay:
                            pattern->destination_display = text();
                            break;
                        case JourneyPatternSectionRefs:
                            pattern->section_refs.push_back(text());
                            break;
                    }
                } else if (!in_line) {
                    if (in_period) {
                        if (current == StartDate) start_date = std::string(xml_.text());
                        if (current == EndDate) end_date = std::string(xml_.text());
                    } else if (service) {
                        switch (current) {
                            case ServiceCode:
                                service->service_code = text();
                                break;
                            case PrivateCode:
                                service->private_code = text();
                                break;
                            case RegisteredOperatorRef:
                                service->registered_operator_ref = text();
                                break;
                            case Description:
                                service->description = own_text();
                                break;
                        }
                    }
                } else if (line) {
                    switch (current) {
                        case LineName:
                            line->line_name = text();
                            break;
                        case OutboundDescription:
                            line->outbound_description = own_text();
                            break;
                        case InboundDescription:
                            line->inbound_description = own_text();
                            break;
                    }
                }
                break;
        }
    }
}

ParseResult<std::vector<TxcStopPoint>> Parser::parse_stop_points() {
    enum Field {
        None = -1,
        AtcoCode,
        StopPointRef,
        CommonName,
        ShortCommonName,
        Landmark,
        Street,
        Indicator,
        Bearing,
        LocalityName,
        LocalityQualifier,
        ParentLocalityRef,
        NaptanStopType,
        Easting,
        Northing,
        Latitude,
        Longitude,
    };
    std::vector<TxcStopPoint> out;
    Slot<TxcStopPoint> open;
    bool in_location = false;
    int current = None;
    for (;;) {
        auto ev = next();
        if (!ev) return std::unexpected(ev.error());
        std::string_view n = xml_.name();
        switch (*ev) {
            case XmlEvent::Eof:
                return out;
            case XmlEvent::Start:
            case XmlEvent::Empty:
                if (n == "StopPoint" || n == "AnnotatedStopPointRef") {
                    // in-location stays as it is: it follows the Location elements alone.
                    open.start();
                } else if (n == "Location") {
                    // An empty `<Location/>` has nothing inside and opens no location scope.
                    if (*ev == XmlEvent::Start) in_location = true;
                } else {
                    current =
                        lookup(n, {"AtcoCode", "StopPointRef", "CommonName", "ShortCommonName",
                                   "Landmark", "Street", "Indicator", "Bearing", "LocalityName",
                                   "LocalityQualifier", "ParentLocalityRef", "NaptanStopType",
                                   "Easting", "Northing", "Latitude", "Longitude"});
                }
                break;
            case XmlEvent::End:
                current = None;
                if (n == "StopPoints") return out;
                if (n == "Location") {
                    in_location = false;
                } else if (n == "StopPoint" || n == "AnnotatedStopPointRef") {
                    if (open && !open->atco_code.empty()) out.push_back(std::move(*open));
                    open.reset();
                }
                break;
            case XmlEvent::Text: {
                if (!open) break;
                TxcStopPoint& s = *open;
                if (in_location) {
                    switch (current) {
                        case Easting:
                            s.easting = parse_i32(xml_.text());
                            break;
                        case Northing:
                            s.northing = parse_i32(xml_.text());
                            break;
                        case Latitude:
                            s.latitude = parse_f64(xml_.text());
                            break;
                        case Longitude:
                            s.longitude = parse_f64(xml_.text());
                            break;
                    }
                    break;
                }
                switch (current) {
                    case AtcoCode:
                    case StopPointRef:
                        s.atco_code = text();
                        break;
                    case CommonName:
                        s.common_name = own_text();
                        break;
                    case ShortCommonName:
                        s.short_common_name = own_text();
                        break;
                    case Landmark:
                        s.landmark = own_text();
                        break;
                    case Street:
                        s.street = own_text();
                        break;
                    case Indicator:
                        s.indicator = text();
                        break;
                    case Bearing:
                        s.bearing = text();
                        break;
                    case LocalityName:
                        s.locality_name = text();
                        break;
                    case LocalityQualifier:
                        s.locality_qualifier = text();
                        break;
                    case ParentLocalityRef:
                        s.parent_locality_ref = text();
                        break;
                    case NaptanStopType:
                        s.naptan_stop_type = text();
                        break;
                }
                break;
            }
        }
    }
}

ParseResult<std::vector<TxcRoute>> Parser::parse_routes() {
    std::vector<TxcRoute> out;
    Slot<TxcRoute> open;
    int current = -1;
    for (;;) {
        auto ev = next();
        if (!ev) return std::unexpected(ev.error());
        std::string_view n = xml_.name();
        switch (*ev) {
            case XmlEvent::Eof:
                return out;
            case XmlEvent::Start:
                if (n == "Route") {
                    open.start();
                    open->id = get_attr();
                } else {
                    current = lookup(n, {"RouteSectionRef", "PrivateCode", "Description"});
                }
                break;
            case XmlEvent::End:
                current = -1;
                if (n == "Routes") return out;
                if (n == "Route" && open) {
                    out.push_back(std::move(*open));
                    open.reset();
                }
                break;
            case XmlEvent::Text:
                if (!open) break;
                switch (current) {
                    case 0:
                        open->route_section_refs.push_back(text());
                        break;
                    case 1:
                        open->private_code = text();
                        break;
                    case 2:
                        open->description = own_text();
                        break;
                }
                break;
            case XmlEvent::Empty:
                break;
        }
    }
}

ParseResult<std::vector<TxcRouteSection>> Parser::parse_route_sections() {
    enum Field { None = -1, StopPointRef, From, To, Direction, Distance };
    std::vector<TxcRouteSection> out;
    Slot<TxcRouteSection> section;
    Slot<TxcRouteLink> link;
    int current = None;
    for (;;) {
        auto ev = next();
        if (!ev) return std::unexpected(ev.error());
        std::string_view n = xml_.name();
        switch (*ev) {
            case XmlEvent::Eof:
                return out;
            case XmlEvent::Start:
                if (n == "RouteSection") {
                    section.start();
                    section->id = get_attr();
                } else if (n == "RouteLink") {
                    link.start();
                    link->id = get_attr(false);
                } else {
                    current = lookup(n, {"StopPointRef", "From", "To", "Direction", "Distance"});
                }
                break;
            case XmlEvent::End:
                current = None;
                if (n == "RouteSections") return out;
                if (n == "RouteLink") {
                    if (link && section) section->route_links.push_back(std::move(*link));
                    link.reset();
                } else if (n == "RouteSection" && section) {
                    out.push_back(std::move(*section));
                    section.reset();
                }
                break;
            case XmlEvent::Text:
                if (!link) break;
                switch (current) {
                    // In the usual form `From` and `To` each hold a StopPointRef: the first
                    // reference is the start, the second the end.
                    case StopPointRef:
                        (link->from_stop.empty() ? link->from_stop : link->to_stop) = text();
                        break;
                    case From:
                        if (link->from_stop.empty()) link->from_stop = text();
                        break;
                    case To:
                        link->to_stop = text();
                        break;
                    case Direction:
                        link->direction = text();
                        break;
                    case Distance:
                        link->distance = parse_u32(xml_.text());
                        break;
                }
                break;
            case XmlEvent::Empty:
                break;
        }
    }
}

ParseResult<std::vector<TxcJourneyPatternSection>> Parser::parse_journey_pattern_sections() {
    enum Field { None = -1, StopPointRef, WaitTime, RunTime, RouteLinkRef };
    std::vector<TxcJourneyPatternSection> out;
    Slot<TxcJourneyPatternSection> section;
    Slot<TxcJourneyPatternTimingLink> link;
    TxcJourneyPatternStopUsage from, to;
    bool in_from = false, in_to = false;
    int current = None;
    for (;;) {
        auto ev = next();
        if (!ev) return std::unexpected(ev.error());
        std::string_view n = xml_.name();
        switch (*ev) {
            case XmlEvent::Eof:
                return out;
            case XmlEvent::Start:
                if (n == "JourneyPatternSection") {
                    section.start();
                    section->id = get_attr();
                } else if (n == "JourneyPatternTimingLink") {
                    link.start();
                    link->id = get_attr(false);
                } else if (n == "From") {
                    from = {};
                    in_from = true;
                } else if (n == "To") {
                    to = {};
                    in_to = true;
                } else {
                    current = lookup(n, {"StopPointRef", "WaitTime", "RunTime", "RouteLinkRef"});
                }
                break;
            case XmlEvent::End:
                current = None;
                if (n == "JourneyPatternSections") return out;
                if (n == "From") {
                    if (link) link->from = std::move(from);
                    in_from = false;
                } else if (n == "To") {
                    if (link) link->to = std::move(to);
                    in_to = false;
                } else if (n == "JourneyPatternTimingLink") {
                    if (link && section) section->timing_links.push_back(std::move(*link));
                    link.reset();
                } else if (n == "JourneyPatternSection" && section) {
                    out.push_back(std::move(*section));
                    section.reset();
                }
                break;
            case XmlEvent::Text:
                if (in_from || in_to) {
                    TxcJourneyPatternStopUsage& u = in_from ? from : to;
                    if (current == StopPointRef) u.stop_point_ref = text();
                    if (current == WaitTime) u.wait_time = text();
                } else if (link) {
                    if (current == RunTime) link->run_time = text();
                    if (current == RouteLinkRef) link->route_link_ref = text();
                }
                break;
            case XmlEvent::Empty:
                break;
        }
    }
}

ParseResult<std::vector<TxcVehicleJourney>> Parser::parse_vehicle_journeys() {
    std::vector<TxcVehicleJourney> out;
    Slot<TxcVehicleJourney> open;
    int current = -1;
    for (;;) {
        auto ev = next();
        if (!ev) return std::unexpected(ev.error());
        std::string_view n = xml_.name();
        switch (*ev) {
            case XmlEvent::Eof:
                return out;
            case XmlEvent::Start:
                if (n == "VehicleJourney") {
                    open.start(TxcVehicleJourney::new_({}, {}, {}, {}));
                } else {
                    current = lookup(n, {"VehicleJourneyCode", "ServiceRef", "LineRef",
                                         "DepartureTime", "PrivateCode", "JourneyPatternRef",
                                         "DestinationDisplay", "Direction", "BlockRef", "Note"});
                }
                break;
            case XmlEvent::End:
                current = -1;
                if (n == "VehicleJourneys") return out;
                if (n == "VehicleJourney" && open) {
                    out.push_back(std::move(*open));
                    open.reset();
                }
                break;
            case XmlEvent::Text:
                if (!open) break;
                switch (current) {
                    case 0:
                        open->vehicle_journey_code = own_text();
                        break;
                    case 1:
                        open->service_ref = text();
                        break;
                    case 2:
                        open->line_ref = text();
                        break;
                    case 3:
                        open->departure_time = text();
                        break;
                    case 4:
                        open->private_code = own_text();
                        break;
                    case 5:
                        open->journey_pattern_ref = text();
                        break;
                    case 6:
                        open->destination_display = text();
                        break;
                    case 7:
                        open->direction = text();
                        break;
                    case 8:
                        open->block_ref = text();
                        break;
                    case 9:
                        open->note = own_text();
                        break;
                }
                break;
            case XmlEvent::Empty:
                break;
        }
    }
}

}  // namespace

ParseResult<TxcDocument> TxcReader::read_path(const std::string& path) {
    auto xml = XmlReader::open_file(path);
    if (!xml) return std::unexpected(std::move(xml.error()));
    auto doc = Parser(*xml).run();
    if (!doc) return doc;
    std::string name = std::filesystem::path(path).filename().string();
    if (!name.empty() && name != "." && name != ".." && velora_io::is_valid_utf8(name))
        doc->filename = Text(name);
    return doc;
}

ParseResult<TxcDocument> TxcReader::read_bytes(std::string_view data) {
    auto xml = XmlReader::from_memory(data);
    return Parser(xml).run();
}

ParseResult<TxcDocument> TxcDocument::from_bytes(std::string_view data) {
    return TxcReader::read_bytes(data);
}

ParseResult<TxcDocument> TxcDocument::from_str(std::string_view xml) {
    return TxcReader::read_bytes(xml);
}

}  // namespace velora_txc
