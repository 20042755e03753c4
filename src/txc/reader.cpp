#include "txc/reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/date.hpp"
#include "io/xml.hpp"

namespace velora_txc {

using velora_core::ParseError;
using velora_core::ParseResult;
using velora_core::TextPool;
using velora_io::XmlEvent;
using velora_io::XmlReader;

namespace {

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

// Tags of the open elements below a record's own element, by depth (0: its children). A record
// reads a few levels only; deeper elements are counted but keep no tag (they read as 0, "other").
class Path {
  public:
    void clear() noexcept { depth_ = 0; }
    size_t depth() const noexcept { return depth_; }
    uint8_t at(size_t i) const noexcept { return i < depth_ && i < kMax ? tags_[i] : 0; }
    uint8_t top() const noexcept { return depth_ ? at(depth_ - 1) : 0; }
    void push(uint8_t tag) noexcept {
        if (depth_ < kMax) tags_[depth_] = tag;
        ++depth_;
    }
    void pop() noexcept {
        if (depth_) --depth_;
    }

  private:
    static constexpr size_t kMax = 6;
    std::array<uint8_t, kMax> tags_{};
    size_t depth_ = 0;
};

class Parser;

// A text field of a record: the element whose text fills it, and how.
template <class R>
struct Field {
    std::string_view name;
    void (*set)(Parser&, R&);
};

class Parser {
  public:
    explicit Parser(XmlReader& xml) : xml_(xml) {}

    ParseResult<TxcDocument> run();

    // The reader's one event loop. Hands every event up to the end tag named `until` (or the end
    // of input) to `h`, which has `start(name)`, `empty(name)`, `end(name)` and `text()`; the end
    // tag of `until` itself is consumed and not handed on. Every end tag clears the current
    // element before `h` sees it. False on an error of the XML parser or of a nested loop (a
    // section read from `h.start`), which is then in `error_`.
    template <class Handler>
    bool pump(Handler& h, std::string_view until) {
        has_current_ = false;
        for (;;) {
            auto ev = xml_.next();
            if (!ev) {
                error_ = ParseError::xml(ev.error().display());
                return false;
            }
            switch (*ev) {
                case XmlEvent::Eof:
                    return true;
                case XmlEvent::Start:
                    h.start(xml_.name());
                    break;
                case XmlEvent::Empty:
                    h.empty(xml_.name());
                    break;
                case XmlEvent::End:
                    has_current_ = false;
                    if (xml_.name() == until) return true;
                    h.end(xml_.name());
                    break;
                case XmlEvent::Text:
                    h.text();
                    break;
            }
            if (error_) return false;
        }
    }

    // Texts that repeat across records (references, codes, times, durations) go through the pool;
    // texts that are as good as unique to their record (journey codes, names, descriptions, ids
    // nothing refers to) are copied directly, which spares the pool's lookup and entry.
    Text text() { return pool_.intern(xml_.text()); }
    Text own_text() { return Text(xml_.text()); }
    Text shared(std::string_view s) { return pool_.intern(s); }
    std::string_view raw() const noexcept { return xml_.text(); }
    Text get_attr(bool shared = true) {
        auto id = xml_.attributes().find("id");
        if (!id) return Text();
        return shared ? pool_.intern(*id) : Text(*id);
    }
    void root_attrs(TxcDocument& doc);

    // The current element: the most recent start tag (or empty element, where a section says so)
    // that a section did not treat as structural. Text belongs to it; after a child's end tag
    // (mixed content) there is none, so that text is ignored.
    void set_current(std::string_view name) {
        current_.assign(name);
        has_current_ = true;
    }
    bool is_current(std::string_view name) const noexcept {
        return has_current_ && current_ == name;
    }
    // Fills the field of `table` that the current element names, if any: the last text wins.
    template <class R, size_t N>
    void fill(const Field<R> (&table)[N], R& record) {
        if (!has_current_) return;
        // A dozen names at most, and string_view equality compares lengths first, so a linear
        // search is cheaper than hashing here.
        for (const Field<R>& f : table)
            if (f.name == current_) return f.set(*this, record);
    }

  private:
    XmlReader& xml_;
    // Shares one allocation among equal texts: stop codes, references, times and durations
    // repeat throughout a document.
    TextPool pool_;
    std::string current_;
    bool has_current_ = false;
    std::optional<ParseError> error_;
};

// Setters for the field tables, from the field's member pointer.
template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
    using type = R;
};
template <auto M>
using Owner = typename MemberOf<decltype(M)>::type;

template <auto M>
void shared(Parser& p, Owner<M>& r) {
    r.*M = p.text();
}
template <auto M>
void owned(Parser& p, Owner<M>& r) {
    r.*M = p.own_text();
}
template <auto M>
void appended(Parser& p, Owner<M>& r) {
    (r.*M).push_back(p.text());
}

// Sets the flag `name` stands for; other names leave the days as they are.
void set_day(TxcDaysOfWeek& d, std::string_view name) {
    static constexpr std::pair<std::string_view, bool TxcDaysOfWeek::*> kDays[] = {
        {"Monday", &TxcDaysOfWeek::monday},
        {"Tuesday", &TxcDaysOfWeek::tuesday},
        {"Wednesday", &TxcDaysOfWeek::wednesday},
        {"Thursday", &TxcDaysOfWeek::thursday},
        {"Friday", &TxcDaysOfWeek::friday},
        {"Saturday", &TxcDaysOfWeek::saturday},
        {"Sunday", &TxcDaysOfWeek::sunday},
        {"MondayToFriday", &TxcDaysOfWeek::monday_to_friday},
        {"MondayToSaturday", &TxcDaysOfWeek::monday_to_saturday},
        {"MondayToSunday", &TxcDaysOfWeek::monday_to_sunday},
        {"Weekend", &TxcDaysOfWeek::weekend}};
    for (const auto& [n, flag] : kDays)
        if (n == name) d.*flag = true;
}

// The date range fields, shared by special days and serviced organisations.
enum RangeTag : uint8_t { kRangeOther, kRangeStart, kRangeEnd, kRangeDescription };

RangeTag range_tag(std::string_view n) noexcept {
    if (n == "StartDate") return kRangeStart;
    if (n == "EndDate") return kRangeEnd;
    if (n == "Description") return kRangeDescription;
    return kRangeOther;
}

void fill_range(Parser& p, TxcDateRange& r, uint8_t tag) {
    if (tag == kRangeStart) r.start_date = velora_core::parse_date_iso(p.raw());
    if (tag == kRangeEnd) r.end_date = velora_core::parse_date_iso(p.raw());
    if (tag == kRangeDescription) r.description = p.own_text();
}

// Reads one OperatingProfile element whole. Its owner hands it every event between the profile's
// start and end tags; each element counts only at its place in the profile's structure:
//   RegularDayType / (DaysOfWeek / day | HolidaysOnly)
//   BankHolidayOperation / DaysOf[Non]Operation / holiday [/ Date | Description]
//   SpecialDaysOperation / DaysOf[Non]Operation / DateRange / StartDate | EndDate | Description
//   ServicedOrganisationDayType / DaysOf[Non]Operation / WorkingDays | Holidays /
//       ServicedOrganisationRef
// A day or holiday counts whether written as an empty element or as a tag pair.
class ProfileReader {
  public:
    bool active() const noexcept { return active_; }
    void begin() {
        active_ = true;
        path_.clear();
        profile_ = {};
    }
    // True when an end tag is the profile's own.
    bool at_top() const noexcept { return path_.depth() == 0; }
    TxcOperatingProfile finish() {
        active_ = false;
        return std::move(profile_);
    }
    void start(Parser& p, std::string_view n) { path_.push(enter(p, n)); }
    void empty(Parser& p, std::string_view n) { enter(p, n); }
    void end() noexcept { path_.pop(); }
    void text(Parser& p);

  private:
    enum Tag : uint8_t {
        Other = kRangeDescription + 1,  // 1 to 3 are the range tags, inside a DateRange
        RegularDayType,
        DaysOfWeek,
        BankHolidayOperation,
        SpecialDaysOperation,
        ServicedOrganisationDayType,
        DaysOfOperation,
        DaysOfNonOperation,
        Holiday,
        DateRange,
        WorkingDays,
        Holidays,
        HolidayDate,
        HolidayDescription,
        OrganisationRef,
    };
    uint8_t enter(Parser& p, std::string_view n);
    std::vector<TxcHoliday>& holidays(uint8_t list) {
        auto& b = *profile_.bank_holidays;
        return list == DaysOfOperation ? b.days_of_operation : b.days_of_non_operation;
    }
    std::vector<TxcDateRange>& ranges(uint8_t list) {
        auto& s = *profile_.special_days;
        return list == DaysOfOperation ? s.days_of_operation : s.days_of_non_operation;
    }
    TxcServicedOrganisationRefs& organisations(uint8_t list) {
        auto& s = *profile_.serviced_organisation_days;
        return list == DaysOfOperation ? s.days_of_operation : s.days_of_non_operation;
    }

    TxcOperatingProfile profile_;
    Path path_;
    bool active_ = false;
};

uint8_t ProfileReader::enter(Parser& p, std::string_view n) {
    const uint8_t parent = path_.top();
    switch (path_.depth()) {
        case 0:
            if (n == "RegularDayType") {
                if (!profile_.regular_day_type) profile_.regular_day_type.emplace();
                return RegularDayType;
            }
            if (n == "BankHolidayOperation") {
                if (!profile_.bank_holidays) profile_.bank_holidays.emplace();
                return BankHolidayOperation;
            }
            if (n == "SpecialDaysOperation") {
                if (!profile_.special_days) profile_.special_days.emplace();
                return SpecialDaysOperation;
            }
            if (n == "ServicedOrganisationDayType") {
                if (!profile_.serviced_organisation_days)
                    profile_.serviced_organisation_days.emplace();
                return ServicedOrganisationDayType;
            }
            return Other;
        case 1:
            if (parent == RegularDayType) {
                if (n == "DaysOfWeek") {
                    profile_.regular_day_type->days_of_week.emplace();
                    return DaysOfWeek;
                }
                if (n == "HolidaysOnly") profile_.regular_day_type->holidays_only = true;
                return Other;
            }
            if (parent == BankHolidayOperation || parent == SpecialDaysOperation ||
                parent == ServicedOrganisationDayType) {
                if (n == "DaysOfOperation") return DaysOfOperation;
                if (n == "DaysOfNonOperation") return DaysOfNonOperation;
            }
            return Other;
        case 2: {
            if (parent == DaysOfWeek) {
                set_day(*profile_.regular_day_type->days_of_week, n);
                return Other;
            }
            if (parent != DaysOfOperation && parent != DaysOfNonOperation) return Other;
            const uint8_t kind = path_.at(0);
            if (kind == BankHolidayOperation) {
                holidays(parent).push_back({p.shared(n), std::nullopt, std::nullopt});
                return Holiday;
            }
            if (kind == SpecialDaysOperation && n == "DateRange") {
                ranges(parent).emplace_back();
                return DateRange;
            }
            if (kind == ServicedOrganisationDayType) {
                if (n == "WorkingDays") return WorkingDays;
                if (n == "Holidays") return Holidays;
            }
            return Other;
        }
        case 3:
            if (parent == Holiday) {
                if (n == "Date") return HolidayDate;
                if (n == "Description") return HolidayDescription;
            } else if (parent == DateRange) {
                return range_tag(n);
            } else if ((parent == WorkingDays || parent == Holidays) &&
                       n == "ServicedOrganisationRef") {
                return OrganisationRef;
            }
            return Other;
        default:
            return Other;
    }
}

void ProfileReader::text(Parser& p) {
    if (path_.depth() != 4) return;  // every leaf sits four levels down
    const uint8_t list = path_.at(1);
    switch (uint8_t tag = path_.top()) {
        case HolidayDate:
            holidays(list).back().date = velora_core::parse_date_iso(p.raw());
            break;
        case HolidayDescription:
            holidays(list).back().description = p.own_text();
            break;
        case kRangeStart:
        case kRangeEnd:
        case kRangeDescription:
            fill_range(p, ranges(list).back(), tag);
            break;
        case OrganisationRef: {
            auto& refs = organisations(list);
            (path_.at(2) == WorkingDays ? refs.working_days : refs.holidays).push_back(p.text());
            break;
        }
        default:
            break;
    }
}

// ---- sections ---------------------------------------------------------------------------------
//
// Every section below follows the same rules. It sees the events up to its own end tag, or the
// end of input, and gives the records it finished to the document; a record still open then is
// dropped. A record is appended only at its own end tag. A text for a known current element
// replaces the field's earlier value: the last occurrence wins.

constexpr Field<TxcOperator> kOperatorFields[] = {
    {"NationalOperatorCode", shared<&TxcOperator::national_operator_code>},
    {"OperatorShortName", shared<&TxcOperator::operator_short_name>},
    {"OperatorNameOnLicence", shared<&TxcOperator::operator_name_on_licence>},
    {"TradingName", shared<&TxcOperator::trading_name>},
    {"LicenceNumber", shared<&TxcOperator::licence_number>},
};

struct OperatorsSection {
    Parser& p;
    std::vector<TxcOperator> out{};
    Slot<TxcOperator> open{};

    static bool opens(std::string_view n) { return n == "Operator" || n == "LicensedOperator"; }
    void start(std::string_view n) {
        if (opens(n)) {
            open.start();
            open->id = p.get_attr();
        } else {
            p.set_current(n);
        }
    }
    void empty(std::string_view) {}
    void end(std::string_view n) {
        if (opens(n) && open) {
            out.push_back(std::move(*open));
            open.reset();
        }
    }
    void text() {
        if (open) p.fill(kOperatorFields, *open);
    }
    void finish(TxcDocument& doc) { doc.operators = std::move(out); }
};

constexpr Field<TxcService> kServiceFields[] = {
    {"ServiceCode", shared<&TxcService::service_code>},
    {"PrivateCode", shared<&TxcService::private_code>},
    {"RegisteredOperatorRef", shared<&TxcService::registered_operator_ref>},
    {"Description", owned<&TxcService::description>},
    {"Origin", owned<&TxcService::origin>},
    {"Destination", owned<&TxcService::destination>},
};
constexpr Field<TxcLine> kLineFields[] = {
    {"LineName", shared<&TxcLine::line_name>},
    {"OutboundDescription", owned<&TxcLine::outbound_description>},
    {"InboundDescription", owned<&TxcLine::inbound_description>},
};
constexpr Field<TxcJourneyPattern> kPatternFields[] = {
    {"RouteRef", shared<&TxcJourneyPattern::route_ref>},
    {"Direction", shared<&TxcJourneyPattern::direction>},
    {"Description", owned<&TxcJourneyPattern::description>},
    {"DestinationDisplay", shared<&TxcJourneyPattern::destination_display>},
    {"JourneyPatternSectionRefs", appended<&TxcJourneyPattern::section_refs>},
};

// Services and their journey patterns. The service's `operating_profile` is the lenient reading
// (the days of the last RegularDayType anywhere in the service); the profiles of the service and
// of each journey pattern are also read whole, each from its own OperatingProfile element.
struct ServicesSection {
    Parser& p;
    std::vector<TxcService> services{};
    std::vector<TxcJourneyPattern> patterns{};
    Slot<TxcService> service{};
    Slot<TxcLine> line{};
    Slot<TxcJourneyPattern> pattern{};
    TxcDaysOfWeek days{};
    bool in_line = false, in_pattern = false, in_days = false, in_period = false;
    std::optional<std::string> start_date{}, end_date{};
    ProfileReader profile{};
    // Elements open inside the open service (1: one of its children): its Description is a child
    // of its own, not that of a holiday, a booking arrangement or a pattern inside it.
    size_t service_depth = 0;

    void start(std::string_view n) {
        if (profile.active()) profile.start(p, n);
        if (n == "Service") {
            service.start();
            service_depth = 0;
            return;
        }
        if (service) ++service_depth;
        if (n == "Line") {
            line.start();
            line->id = p.get_attr();
            in_line = true;
        } else if (n == "JourneyPattern") {
            pattern.start();
            pattern->id = p.get_attr();
            in_pattern = true;
        } else if (n == "DaysOfWeek") {
            days = {};
            in_days = true;
        } else if (n == "OperatingPeriod") {
            // The dates collected so far stay: they are discarded when a period ends.
            in_period = true;
        } else if (n == "RegularDayType") {
            // A day type without days of its own has no days: flags collected for an earlier
            // service must not carry over to this one.
            days = {};
        } else if (n == "OperatingProfile") {
            // structural: the current element stays as it is
            if (!profile.active()) profile.begin();
        } else {
            // `<Monday></Monday>` is the same XML as `<Monday/>` and sets the day too.
            if (in_days) set_day(days, n);
            p.set_current(n);
        }
    }
    void empty(std::string_view n) {
        if (profile.active()) profile.empty(p, n);
        if (in_days) set_day(days, n);
    }
    void end(std::string_view n) {
        if (service && n != "Service" && service_depth) --service_depth;
        if (profile.active()) {
            if (n == "OperatingProfile" && profile.at_top()) {
                TxcOperatingProfile whole = profile.finish();
                if (in_pattern && pattern)
                    pattern->operating_profile = std::move(whole);
                else if (service)
                    service->declared_profile = std::move(whole);
            } else {
                profile.end();
            }
        }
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
                service->operating_profile->regular_day_type = TxcRegularDayType{false, days};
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
            // Both dates belong to this period only: a later open-ended period must not inherit
            // this one's end.
            start_date.reset();
            end_date.reset();
        }
    }
    void text() {
        if (profile.active()) profile.text(p);
        if (in_pattern) {
            if (pattern) p.fill(kPatternFields, *pattern);
        } else if (!in_line) {
            if (in_period) {
                if (p.is_current("StartDate")) start_date = std::string(p.raw());
                if (p.is_current("EndDate")) end_date = std::string(p.raw());
            } else if (service && (service_depth == 1 || !p.is_current("Description"))) {
                p.fill(kServiceFields, *service);
            }
        } else if (line) {
            p.fill(kLineFields, *line);
        }
    }
    void finish(TxcDocument& doc) {
        doc.services = std::move(services);
        doc.journey_patterns = std::move(patterns);
    }
};

constexpr Field<TxcStopPoint> kStopFields[] = {
    {"AtcoCode", shared<&TxcStopPoint::atco_code>},
    {"StopPointRef", shared<&TxcStopPoint::atco_code>},
    {"CommonName", owned<&TxcStopPoint::common_name>},
    {"ShortCommonName", owned<&TxcStopPoint::short_common_name>},
    {"Landmark", owned<&TxcStopPoint::landmark>},
    {"Street", owned<&TxcStopPoint::street>},
    {"Indicator", shared<&TxcStopPoint::indicator>},
    {"Bearing", shared<&TxcStopPoint::bearing>},
    {"LocalityName", shared<&TxcStopPoint::locality_name>},
    {"LocalityQualifier", shared<&TxcStopPoint::locality_qualifier>},
    {"ParentLocalityRef", shared<&TxcStopPoint::parent_locality_ref>},
    {"NaptanStopType", shared<&TxcStopPoint::naptan_stop_type>},
};
// At any depth below Location; a failed parse replaces an earlier good value with absence.
constexpr Field<TxcStopPoint> kStopLocationFields[] = {
    {"Easting", [](Parser& p, TxcStopPoint& s) { s.easting = parse_i32(p.raw()); }},
    {"Northing", [](Parser& p, TxcStopPoint& s) { s.northing = parse_i32(p.raw()); }},
    {"Latitude", [](Parser& p, TxcStopPoint& s) { s.latitude = parse_f64(p.raw()); }},
    {"Longitude", [](Parser& p, TxcStopPoint& s) { s.longitude = parse_f64(p.raw()); }},
};

// Stop points: start tags and empty elements alike.
struct StopPointsSection {
    Parser& p;
    std::vector<TxcStopPoint> out{};
    Slot<TxcStopPoint> open{};
    bool in_location = false;

    static bool opens(std::string_view n) {
        return n == "StopPoint" || n == "AnnotatedStopPointRef";
    }
    void tag(std::string_view n, bool empty) {
        if (opens(n)) {
            // in-location stays as it is: it follows the Location elements alone.
            open.start();
        } else if (n == "Location") {
            // An empty `<Location/>` has nothing inside and opens no location scope.
            if (!empty) in_location = true;
        } else {
            p.set_current(n);
        }
    }
    void start(std::string_view n) { tag(n, false); }
    void empty(std::string_view n) { tag(n, true); }
    void end(std::string_view n) {
        if (n == "Location") {
            in_location = false;
        } else if (opens(n)) {
            if (open && !open->atco_code.empty()) out.push_back(std::move(*open));
            open.reset();
        }
    }
    void text() {
        if (!open) return;
        if (in_location)
            p.fill(kStopLocationFields, *open);
        else
            p.fill(kStopFields, *open);
    }
    void finish(TxcDocument& doc) { doc.stop_points = std::move(out); }
};

constexpr Field<TxcRoute> kRouteFields[] = {
    {"RouteSectionRef", appended<&TxcRoute::route_section_refs>},
    {"PrivateCode", shared<&TxcRoute::private_code>},
    {"Description", owned<&TxcRoute::description>},
};

struct RoutesSection {
    Parser& p;
    std::vector<TxcRoute> out{};
    Slot<TxcRoute> open{};

    void start(std::string_view n) {
        if (n == "Route") {
            open.start();
            open->id = p.get_attr();
        } else {
            p.set_current(n);
        }
    }
    void empty(std::string_view) {}
    void end(std::string_view n) {
        if (n == "Route" && open) {
            out.push_back(std::move(*open));
            open.reset();
        }
    }
    void text() {
        if (open) p.fill(kRouteFields, *open);
    }
    void finish(TxcDocument& doc) { doc.routes = std::move(out); }
};

constexpr Field<TxcRouteLink> kRouteLinkFields[] = {
    // In the usual form `From` and `To` each hold a StopPointRef: the first reference is the
    // start, the second the end.
    {"StopPointRef",
     [](Parser& p, TxcRouteLink& l) {
         (l.from_stop.empty() ? l.from_stop : l.to_stop) = p.text();
     }},
    {"From",
     [](Parser& p, TxcRouteLink& l) {
         if (l.from_stop.empty()) l.from_stop = p.text();
     }},
    {"To", shared<&TxcRouteLink::to_stop>},
    {"Direction", shared<&TxcRouteLink::direction>},
    {"Distance", [](Parser& p, TxcRouteLink& l) { l.distance = parse_u32(p.raw()); }},
};
// At any depth below a track's Location (Translation included).
constexpr Field<TxcTrackPoint> kTrackPointFields[] = {
    {"Latitude", [](Parser& p, TxcTrackPoint& t) { t.latitude = parse_f64(p.raw()); }},
    {"Longitude", [](Parser& p, TxcTrackPoint& t) { t.longitude = parse_f64(p.raw()); }},
    {"Easting", [](Parser& p, TxcTrackPoint& t) { t.easting = parse_f64(p.raw()); }},
    {"Northing", [](Parser& p, TxcTrackPoint& t) { t.northing = parse_f64(p.raw()); }},
};

// Route sections and their links, with the points of each link's Track.
struct RouteSectionsSection {
    Parser& p;
    std::vector<TxcRouteSection> out{};
    Slot<TxcRouteSection> section{};
    Slot<TxcRouteLink> link{};
    Slot<TxcTrackPoint> point{};  // a Location of the link's Track
    bool in_track = false;

    void start(std::string_view n) {
        if (n == "RouteSection") {
            section.start();
            section->id = p.get_attr();
        } else if (n == "RouteLink") {
            link.start();
            link->id = p.get_attr(false);
            in_track = false;
        } else {
            if (n == "Track") in_track = true;
            if (n == "Location" && in_track) point.start();
            p.set_current(n);
        }
    }
    void empty(std::string_view) {}
    void end(std::string_view n) {
        if (n == "RouteLink") {
            if (link && section) section->route_links.push_back(std::move(*link));
            link.reset();
        } else if (n == "RouteSection" && section) {
            out.push_back(std::move(*section));
            section.reset();
        } else if (n == "Track") {
            in_track = false;
        } else if (n == "Location" && point) {
            if (link && in_track) link->track_points.push_back(*point);
            point.reset();
        }
    }
    void text() {
        // The two tables share no name, so a track's texts never reach the link's fields.
        if (point) p.fill(kTrackPointFields, *point);
        if (link) p.fill(kRouteLinkFields, *link);
    }
    void finish(TxcDocument& doc) { doc.route_sections = std::move(out); }
};

constexpr Field<TxcJourneyPatternStopUsage> kUsageFields[] = {
    {"StopPointRef", shared<&TxcJourneyPatternStopUsage::stop_point_ref>},
    {"WaitTime", shared<&TxcJourneyPatternStopUsage::wait_time>},
};
constexpr Field<TxcJourneyPatternTimingLink> kTimingLinkFields[] = {
    {"RunTime", shared<&TxcJourneyPatternTimingLink::run_time>},
    {"RouteLinkRef", shared<&TxcJourneyPatternTimingLink::route_link_ref>},
};

struct JourneyPatternSectionsSection {
    Parser& p;
    std::vector<TxcJourneyPatternSection> out{};
    Slot<TxcJourneyPatternSection> section{};
    Slot<TxcJourneyPatternTimingLink> link{};
    TxcJourneyPatternStopUsage from{}, to{};
    bool in_from = false, in_to = false;

    void start(std::string_view n) {
        if (n == "JourneyPatternSection") {
            section.start();
            section->id = p.get_attr();
        } else if (n == "JourneyPatternTimingLink") {
            link.start();
            link->id = p.get_attr(false);
        } else if (n == "From") {
            from = {};
            in_from = true;
        } else if (n == "To") {
            to = {};
            in_to = true;
        } else {
            p.set_current(n);
        }
    }
    void empty(std::string_view) {}
    void end(std::string_view n) {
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
    }
    void text() {
        if (in_from || in_to)
            p.fill(kUsageFields, in_from ? from : to);
        else if (link)
            p.fill(kTimingLinkFields, *link);
    }
    void finish(TxcDocument& doc) { doc.journey_pattern_sections = std::move(out); }
};

// Anywhere in a journey, as the lenient reading has always taken them.
constexpr Field<TxcVehicleJourney> kJourneyFields[] = {
    {"VehicleJourneyCode", owned<&TxcVehicleJourney::vehicle_journey_code>},
    {"ServiceRef", shared<&TxcVehicleJourney::service_ref>},
    {"LineRef", shared<&TxcVehicleJourney::line_ref>},
    {"DepartureTime", shared<&TxcVehicleJourney::departure_time>},
    {"PrivateCode", owned<&TxcVehicleJourney::private_code>},
    {"JourneyPatternRef", shared<&TxcVehicleJourney::journey_pattern_ref>},
    {"DestinationDisplay", shared<&TxcVehicleJourney::destination_display>},
    {"Direction", shared<&TxcVehicleJourney::direction>},
    {"BlockRef", shared<&TxcVehicleJourney::block_ref>},
    {"Note", owned<&TxcVehicleJourney::note>},
};

// Vehicle journeys. Besides the fields above, read anywhere in the journey, each journey's
// structure is read by place (tags relative to the VehicleJourney element):
//   OperatorRef, VehicleJourneyRef, DepartureDayShift, OperatingProfile (read whole)
//   VehicleJourneyTimingLink / JourneyPatternTimingLinkRef | RunTime | (From | To) / WaitTime
//   Frequency / EndTime | FrequentService | Interval / *Frequency | MinutesPastTheHour / ...
//   Operational / Block / BlockNumber | Description
struct VehicleJourneysSection {
    Parser& p;
    std::vector<TxcVehicleJourney> out{};
    Slot<TxcVehicleJourney> open{};
    Path path{};
    ProfileReader profile{};
    uint64_t flexible = 0;  // FlexibleVehicleJourney elements, counted only

    enum Tag : uint8_t {
        Other,
        OperatorRef,
        JourneyRef,
        DayShift,
        Profile,
        Link,
        LinkRef,
        RunTime,
        From,
        To,
        WaitTime,
        Frequency,
        EndTime,
        FrequentService,
        Interval,
        ScheduledFrequency,
        MinimumFrequency,
        MaximumFrequency,
        MinutesPastTheHour,
        Operational,
        Block,
        BlockNumber,
        BlockDescription,
    };

    // The tag of element `n` opening at the current depth of the journey.
    uint8_t enter(std::string_view n) {
        const uint8_t parent = path.top();
        switch (path.depth()) {
            case 0:
                if (n == "OperatorRef") return OperatorRef;
                if (n == "VehicleJourneyRef") return JourneyRef;
                if (n == "DepartureDayShift") return DayShift;
                if (n == "OperatingProfile") return Profile;
                if (n == "VehicleJourneyTimingLink") {
                    open->timing_links.emplace_back();
                    if (auto id = p.get_attr(false); !id.empty())
                        open->timing_links.back().id = std::move(id);
                    return Link;
                }
                if (n == "Frequency") {
                    open->frequency.emplace();
                    return Frequency;
                }
                if (n == "Operational") return Operational;
                return Other;
            case 1:
                if (parent == Link) {
                    if (n == "JourneyPatternTimingLinkRef") return LinkRef;
                    if (n == "RunTime") return RunTime;
                    if (n == "From") return From;
                    if (n == "To") return To;
                } else if (parent == Frequency) {
                    if (n == "EndTime") return EndTime;
                    if (n == "FrequentService") return FrequentService;
                    if (n == "Interval") return Interval;
                    if (n == "MinutesPastTheHour") return MinutesPastTheHour;
                } else if (parent == Operational && n == "Block") {
                    if (!open->block) open->block.emplace();
                    return Block;
                }
                return Other;
            case 2:
                if ((parent == From || parent == To) && n == "WaitTime") return WaitTime;
                if (parent == Interval) {
                    if (n == "ScheduledFrequency") return ScheduledFrequency;
                    if (n == "MinimumFrequency") return MinimumFrequency;
                    if (n == "MaximumFrequency") return MaximumFrequency;
                }
                if (parent == Block) {
                    if (n == "BlockNumber") return BlockNumber;
                    if (n == "Description") return BlockDescription;
                }
                return Other;
            default:
                return Other;
        }
    }

    void start(std::string_view n) {
        if (n == "VehicleJourney") {
            open.start(TxcVehicleJourney::new_({}, {}, {}, {}));
            path.clear();
            return;
        }
        p.set_current(n);
        if (!open) {
            flexible += n == "FlexibleVehicleJourney";
            return;
        }
        if (profile.active()) {
            profile.start(p, n);
            path.push(Other);
            return;
        }
        uint8_t tag = enter(n);
        if (tag == Profile) profile.begin();
        path.push(tag);
    }
    void empty(std::string_view n) {
        if (!open) return;
        if (profile.active())
            profile.empty(p, n);
        else
            enter(n);
    }
    void end(std::string_view n) {
        if (n == "VehicleJourney") {
            if (open) out.push_back(std::move(*open));
            open.reset();
            return;
        }
        if (!open) return;
        if (profile.active()) {
            if (profile.at_top())
                open->operating_profile = profile.finish();
            else
                profile.end();
        }
        path.pop();
    }
    void text() {
        if (!open) return;
        p.fill(kJourneyFields, *open);
        if (profile.active()) return profile.text(p);
        TxcVehicleJourney& j = *open;
        switch (path.top()) {
            case OperatorRef:
                j.operator_ref = p.text();
                break;
            case JourneyRef:
                j.vehicle_journey_ref = p.text();
                break;
            case DayShift:
                j.departure_day_shift = parse_i32(p.raw());
                break;
            case LinkRef:
                j.timing_links.back().journey_pattern_timing_link_ref = p.text();
                break;
            case RunTime:
                j.timing_links.back().run_time = p.text();
                break;
            case WaitTime:
                (path.at(1) == From ? j.timing_links.back().from_wait_time
                                    : j.timing_links.back().to_wait_time) = p.text();
                break;
            case EndTime:
                j.frequency->end_time = p.text();
                break;
            case FrequentService: {
                std::string_view v = p.raw();
                if (v == "true" || v == "1") j.frequency->frequent_service = true;
                if (v == "false" || v == "0") j.frequency->frequent_service = false;
                break;
            }
            case ScheduledFrequency:
                j.frequency->scheduled_frequency = p.text();
                break;
            case MinimumFrequency:
                j.frequency->minimum_frequency = p.text();
                break;
            case MaximumFrequency:
                j.frequency->maximum_frequency = p.text();
                break;
            case BlockNumber:
                j.block->block_number = p.text();
                break;
            case BlockDescription:
                j.block->description = p.own_text();
                break;
            default:
                // Every number anywhere under MinutesPastTheHour is one minute of the hour.
                if (path.at(1) == MinutesPastTheHour && path.at(0) == Frequency)
                    if (auto m = parse_u32(p.raw()))
                        j.frequency->minutes_past_the_hour.push_back(*m);
                break;
        }
    }
    void finish(TxcDocument& doc) {
        doc.vehicle_journeys = std::move(out);
        doc.flexible_journeys = flexible;
    }
};

// ServicedOrganisation / OrganisationCode | Name | (WorkingDays | Holidays) / DateRange / ...
struct ServicedOrganisationsSection {
    Parser& p;
    std::vector<TxcServicedOrganisation> out{};
    Slot<TxcServicedOrganisation> open{};
    Path path{};

    enum Tag : uint8_t {
        Other = kRangeDescription + 1,  // 1 to 3 are the range tags, inside a DateRange
        Code,
        Name,
        WorkingDays,
        Holidays,
        Range,
    };
    std::vector<TxcDateRange>& ranges() {
        return path.at(0) == WorkingDays ? open->working_days : open->holidays;
    }
    uint8_t enter(std::string_view n) {
        const uint8_t parent = path.top();
        switch (path.depth()) {
            case 0:
                if (n == "OrganisationCode") return Code;
                if (n == "Name") return Name;
                if (n == "WorkingDays") return WorkingDays;
                if (n == "Holidays") return Holidays;
                return Other;
            case 1:
                if ((parent == WorkingDays || parent == Holidays) && n == "DateRange") {
                    ranges().emplace_back();
                    return Range;
                }
                return Other;
            case 2:
                return parent == Range ? uint8_t(range_tag(n)) : uint8_t(Other);
            default:
                return Other;
        }
    }
    void start(std::string_view n) {
        if (n == "ServicedOrganisation") {
            open.start();
            path.clear();
        } else if (open) {
            path.push(enter(n));
        }
    }
    void empty(std::string_view n) {
        if (open) enter(n);
    }
    void end(std::string_view n) {
        if (n == "ServicedOrganisation") {
            if (open) out.push_back(std::move(*open));
            open.reset();
        } else if (open) {
            path.pop();
        }
    }
    void text() {
        if (!open) return;
        switch (uint8_t tag = path.top()) {
            case Code:
                open->code = p.text();
                break;
            case Name:
                open->name = p.own_text();
                break;
            case kRangeStart:
            case kRangeEnd:
            case kRangeDescription:
                if (path.depth() == 3) fill_range(p, ranges().back(), tag);
                break;
            default:
                break;
        }
    }
    void finish(TxcDocument& doc) { doc.serviced_organisations = std::move(out); }
};

template <class Section>
void read_section(Parser& p, TxcDocument& doc, std::string_view name) {
    Section s{p};
    if (p.pump(s, name)) s.finish(doc);
}

struct SectionEntry {
    std::string_view name;
    void (*read)(Parser&, TxcDocument&, std::string_view);
};
// A section that occurs a second time replaces the records of the first.
constexpr SectionEntry kSections[] = {
    {"Operators", read_section<OperatorsSection>},
    {"Services", read_section<ServicesSection>},
    {"StopPoints", read_section<StopPointsSection>},
    {"RouteSections", read_section<RouteSectionsSection>},
    {"Routes", read_section<RoutesSection>},
    {"JourneyPatternSections", read_section<JourneyPatternSectionsSection>},
    {"VehicleJourneys", read_section<VehicleJourneysSection>},
    {"ServicedOrganisations", read_section<ServicedOrganisationsSection>},
};

// The document: the root's attributes, and each section read by its own handler, at any depth
// outside another section.
struct DocumentHandler {
    Parser& p;
    TxcDocument& doc;
    bool root_seen = false;

    void start(std::string_view n) {
        if (!root_seen) {
            root_seen = true;
            doc.root_element = Text(n);
        }
        if (n == "TransXChange") return p.root_attrs(doc);
        for (const SectionEntry& e : kSections)
            // The name given on is the table's: `n` is a view into the parser's window and does
            // not outlive the next event.
            if (e.name == n) return e.read(p, doc, e.name);
    }
    void empty(std::string_view n) {
        if (!root_seen) {
            root_seen = true;
            doc.root_element = Text(n);
        }
    }
    void end(std::string_view) {}
    void text() {}
};

ParseResult<TxcDocument> Parser::run() {
    TxcDocument doc;
    DocumentHandler h{*this, doc};
    if (!pump(h, {})) return std::unexpected(std::move(*error_));
    return doc;
}

void Parser::root_attrs(TxcDocument& doc) {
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

}  // namespace

ParseResult<TxcDocument> TxcReader::read_path(const std::string& path,
                                              velora_io::XmlReader::Limits limits) {
    auto xml = XmlReader::open_file(path);
    if (!xml) return std::unexpected(std::move(xml.error()));
    xml->set_limits(limits);
    auto doc = Parser(*xml).run();
    if (!doc) return reading(path, std::move(doc));
    std::string name = std::filesystem::path(path).filename().string();
    if (!name.empty() && name != "." && name != ".." && velora_io::is_valid_utf8(name))
        doc->filename = Text(name);
    return doc;
}

ParseResult<TxcDocument> TxcReader::read_bytes(std::string_view data) {
    auto xml = XmlReader::from_memory(data);
    return Parser(xml).run();
}

ParseResult<TxcDocument> TxcReader::read_source(std::unique_ptr<velora_io::ByteSource> source,
                                                velora_io::XmlReader::Limits limits) {
    auto recorder = std::make_unique<velora_io::FaultRecorder>(std::move(source));
    velora_io::FaultRecorder& rec = *recorder;
    auto xml = XmlReader::from_source(std::move(recorder));
    xml.set_limits(limits);
    auto doc = Parser(xml).run();
    if (!doc && rec.fault) return std::unexpected(std::move(*rec.fault));
    if (!doc) {
        // Malformed text may be the first sign of a faulty source (a corrupt compressed stream
        // inflates to garbage before its checksum is seen): a bounded look further tells.
        char scratch[64 << 10];
        for (uint64_t drained = 0; drained < (uint64_t(64) << 20); drained += sizeof scratch) {
            auto n = rec.source->read(scratch, sizeof scratch);
            if (!n) return std::unexpected(std::move(n.error()));
            if (*n == 0) break;
        }
    }
    return doc;
}

ParseResult<TxcDocument> TxcDocument::from_bytes(std::string_view data) {
    return TxcReader::read_bytes(data);
}

ParseResult<TxcDocument> TxcReader::read_text(std::string_view xml) {
    auto reader = XmlReader::from_memory(xml, /*declared=*/false);
    return Parser(reader).run();
}

ParseResult<TxcDocument> TxcDocument::from_str(std::string_view xml) {
    return TxcReader::read_text(xml);
}

}  // namespace velora_txc
