// The days of each vehicle journey, for the full conversion.
#include "convert/days.hpp"

#include <algorithm>
#include <chrono>
#include <string>

namespace velora_convert {

namespace {
using namespace std::chrono;
using velora_txc::TxcDateRange;
using velora_txc::TxcDaysOfWeek;
using velora_txc::TxcDocument;
using velora_txc::TxcHoliday;
using velora_txc::TxcOperatingProfile;
using velora_txc::TxcVehicleJourney;

// Monday (bit 0) to Sunday (bit 6) of a profile's regular days.
uint8_t profile_week_bits(const TxcOperatingProfile* p) {
    // No profile, or one without regular day types, runs every day (all seven bits); a
    // holidays-only profile has no regular day, so only its bank holidays and special days can
    // switch days on.
    if (!p || !p->regular_day_type) return 0x7f;
    const auto& rdt = *p->regular_day_type;
    if (rdt.holidays_only) return 0;
    if (!rdt.days_of_week) return 0x7f;
    return week_bits(*rdt.days_of_week);
}

// A text naming a profile's content and window, equal for two profiles exactly when they give the
// same days.
void append_day(std::string& key, std::optional<Date> d) {
    // The day number since the epoch, or for an absent date a value far outside the range a
    // year_month_day can hold, so absence never matches a real date; the int's raw bytes are
    // appended.
    int n = d ? int(sys_days{*d}.time_since_epoch().count()) : -1000000000;
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
}
void append_text(std::string& key, std::string_view t) {
    // Each text is length-prefixed so joined texts cannot collide: "ab" then "c" gives a different
    // key from "a" then "bc".
    uint32_t n = uint32_t(t.size());
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    key.append(t);
}
void append_ranges(std::string& key, const std::vector<TxcDateRange>& ranges) {
    // The one-letter tag opens each section, so a list of ranges cannot be read as a list of texts
    // or holidays.
    append_text(key, std::string_view("R", 1));
    for (const auto& r : ranges) {
        append_day(key, r.start_date);
        append_day(key, r.end_date);
    }
}
void append_texts(std::string& key, const std::vector<Text>& texts) {
    append_text(key, std::string_view("T", 1));
    for (const auto& t : texts) append_text(key, t.view());
}
// Window first, then the week byte, then each section the profile has, always in the same order;
// an absent section adds nothing.
std::string profile_key(const TxcOperatingProfile* p, const DayWindow& w) {
    std::string key;
    append_day(key, w.start);
    append_day(key, w.end);
    key.push_back(char(profile_week_bits(p)));
    // Without a profile the key is just the window and the all-days week byte.
    if (!p) return key;
    if (p->bank_holidays) {
        for (const auto* list :
             {&p->bank_holidays->days_of_operation, &p->bank_holidays->days_of_non_operation}) {
            append_text(key, std::string_view("H", 1));
            for (const TxcHoliday& h : *list) {
                append_text(key, h.name.view());
                append_day(key, h.date);
            }
        }
    }
    if (p->special_days) {
        append_ranges(key, p->special_days->days_of_operation);
        append_ranges(key, p->special_days->days_of_non_operation);
    }
    if (p->serviced_organisation_days) {
        const auto& so = *p->serviced_organisation_days;
        append_texts(key, so.days_of_operation.working_days);
        append_texts(key, so.days_of_operation.holidays);
        append_texts(key, so.days_of_non_operation.working_days);
        append_texts(key, so.days_of_non_operation.holidays);
    }
    return key;
}

// The running of each day of a window, one byte per day.
struct DaySet {
    // A day d is stored at index d - start, so `on` must hold end - start + 1 entries.
    sys_days start;
    sys_days end;  // inclusive
    std::vector<uint8_t> on;

    // Sets days [from, to] cut to the window to `value`.
    void set(sys_days from, sys_days to, uint8_t value) {
        // Clipping to the window keeps indexes in range; if the range lies wholly outside, from
        // ends up after to and nothing is set. With a window of one year, a range from its last
        // two days to five days after sets only those last two days.
        if (from < start) from = start;
        if (end < to) to = end;
        for (sys_days d = from; d <= to; d += days(1)) on[size_t((d - start).count())] = value;
    }
    void set(Date d, uint8_t value) { set(sys_days{d}, sys_days{d}, value); }
};

// One per document: the lookups the journeys need and the warnings given once.
class DaysBuilder {
  public:
    DaysBuilder(const TxcDocument& doc, const ConversionOptions& options, UkRegion region,
                MappingContext& ctx, velora_core::WarningSink& warnings)
        : doc_(doc), options_(options), region_(region), ctx_(ctx), warnings_(warnings) {
        // With duplicate codes the later entry wins, since insert_or_assign overwrites.
        for (size_t i = 0; i < doc.services.size(); ++i)
            services_.insert_or_assign(doc.services[i].service_code, i);
        for (size_t i = 0; i < doc.journey_patterns.size(); ++i)
            patterns_.insert_or_assign(doc.journey_patterns[i].id, i);
        for (size_t i = 0; i < doc.serviced_organisations.size(); ++i)
            organisations_.insert_or_assign(doc.serviced_organisations[i].code, i);
    }

    // Gives one service id per vehicle journey, in document order, so index i matches
    // doc_.vehicle_journeys[i]; an absent id means the journey is left out.
    JourneyDays run() {
        JourneyDays out;
        out.journey_service_ids.reserve(doc_.vehicle_journeys.size());
        for (const TxcVehicleJourney& vj : doc_.vehicle_journeys) {
            bool described = true;
            OptText id = service_id_of(vj, out, described);
            // A journey with no profile was already warned about as having no calendar, so only
            // one whose profile switched every day off is warned about here.
            if (!id && described)
                warnings_.add(codes::kNoOperatingDays,
                              "Vehicle journey " + std::string(vj.vehicle_journey_code.view()) +
                                  " runs on no day of its operating period; left out");
            out.journey_service_ids.push_back(std::move(id));
        }
        return out;
    }

  private:
    template <class V>
    static const V* find(const TextMap<size_t>& map, const std::vector<V>& list,
                         const OptText& key) {
        if (!key) return nullptr;
        auto it = map.find(key->view());
        return it == map.end() ? nullptr : &list[it->second];
    }

    // `described` is set false for a journey without any profile (warned about here).
    OptText service_id_of(const TxcVehicleJourney& vj, JourneyDays& out, bool& described) {
        // The journey and those it references in turn (a chain cut short when it loops).
        const TxcVehicleJourney* chain[8];
        // Follows vehicle_journey_ref for at most eight journeys, stopping at an unknown reference
        // or at one already in the chain: A refs B refs A gives the chain A, B.
        size_t n = 0;
        chain[n++] = &vj;
        while (n < std::size(chain) && chain[n - 1]->vehicle_journey_ref) {
            if (journeys_.empty())  // made on first need: most documents reference no journey
                for (size_t i = 0; i < doc_.vehicle_journeys.size(); ++i)
                    journeys_.insert_or_assign(doc_.vehicle_journeys[i].vehicle_journey_code, i);
            const auto* next =
                find(journeys_, doc_.vehicle_journeys, chain[n - 1]->vehicle_journey_ref);
            if (!next || std::find(chain, chain + n, next) != chain + n) break;
            chain[n++] = next;
        }
        const TxcOperatingProfile* profile = nullptr;
        const velora_txc::TxcService* service = nullptr;
        // The journey's own profile wins, then the first one found along its chain of references.
        for (size_t i = 0; i < n && !profile; ++i)
            if (chain[i]->operating_profile) profile = &*chain[i]->operating_profile;
        // Otherwise the first journey in the chain whose pattern is known decides: its pattern's
        // profile if it has one, and the search stops there even when that pattern has none.
        for (size_t i = 0; i < n && !profile; ++i)
            if (const auto* jp =
                    find(patterns_, doc_.journey_patterns, chain[i]->journey_pattern_ref)) {
                if (jp->operating_profile) profile = &*jp->operating_profile;
                break;
            }
        // The service is that of the first journey in the chain whose service code is known.
        for (size_t i = 0; i < n && !service; ++i) {
            auto it = services_.find(chain[i]->service_ref.view());
            if (it != services_.end()) service = &doc_.services[it->second];
        }
        // The service's declared profile is the last resort.
        if (!profile && service && service->declared_profile) profile = &*service->declared_profile;
        if (!profile) {
            described = false;
            // Nothing says when it runs: no calendar, and the journey is left out.
            warnings_.add(codes::kNoCalendar,
                          "No calendar for service '" + std::string(vj.service_ref.view()) +
                              "' of journey " + std::string(vj.vehicle_journey_code.view()) +
                              ": left out");
            return std::nullopt;
        }

        // The profile and the service decide the days: journeys sharing both share the answer
        // without building the key of the profile's content.
        auto [known, first] = by_source_.try_emplace({profile, service});
        if (!first) return known->second;
        known->second = service_id_of(profile, service, out);
        return known->second;
    }

    OptText service_id_of(const TxcOperatingProfile* profile, const velora_txc::TxcService* service,
                          JourneyDays& out) {
        const auto& period =
            service ? service->operating_period : std::optional<velora_txc::TxcOperatingPeriod>{};
        // With no known service the window comes from the options alone.
        DayWindow w = full_day_window(options_, period);
        // An open period ends on the document's horizon, the same for every journey.
        if (!(period && period->end_date) && !options_.calendar_end) {
            const sys_days h = horizon();
            w.end = std::max(h, sys_days{w.end});
        }
        // The window is part of the key, so one profile under two windows gives two calendars,
        // while two profiles of equal content and window share one.
        std::string key = profile_key(profile, w);
        auto [it, fresh] = calendars_.try_emplace(std::move(key));
        if (fresh) it->second = make_calendar(profile, w, out);
        return it->second;
    }

    // The calendar of a profile over a window, appended to `out`; its id, or nothing when the
    // profile runs on no day of the window.
    OptText make_calendar(const TxcOperatingProfile* p, const DayWindow& w, JourneyDays& out) {
        // A window ending before it starts, for instance an end from the options before a later
        // period start, runs on no day.
        if (sys_days{w.end} < sys_days{w.start}) return std::nullopt;
        DaySet days_on{sys_days{w.start}, sys_days{w.end}, {}};
        // Inclusive count: a window from a Monday to the following Sunday has 6 days between and 7
        // entries.
        days_on.on.resize(size_t((days_on.end - days_on.start).count()) + 1);
        const uint8_t week = profile_week_bits(p);
        auto regular = [&](sys_days d) -> uint8_t {
            // iso_encoding counts Monday as 1 to Sunday as 7, so a Wednesday (3) reads bit 2.
            return (week >> (weekday(d).iso_encoding() - 1)) & 1;
        };
        for (sys_days d = days_on.start; d <= days_on.end; d += days(1))
            days_on.on[size_t((d - days_on.start).count())] = regular(d);

        // Order sets precedence: regular days, then serviced organisations, then bank holidays,
        // then special days of operation, and last special days of non-operation, which override
        // everything before.
        if (p && p->serviced_organisation_days) apply_organisations(*p, days_on);
        if (p && p->bank_holidays) apply_bank_holidays(*p, w, days_on);
        if (p && p->special_days) {
            for (const auto& r : p->special_days->days_of_operation)
                if (r.start_date)
                    days_on.set(sys_days{*r.start_date},
                                sys_days{r.end_date.value_or(*r.start_date)}, 1);
            for (const auto& r : p->special_days->days_of_non_operation)
                if (r.start_date)
                    days_on.set(sys_days{*r.start_date},
                                sys_days{r.end_date.value_or(*r.start_date)}, 0);
        }
        // A profile running on no day makes no calendar and uses up no service number.
        if (std::find(days_on.on.begin(), days_on.on.end(), 1) == days_on.on.end())
            return std::nullopt;

        // The counter lives in the shared mapping context, so service ids keep rising across every
        // builder using that context.
        Text id = numbered_id("SVC", ++ctx_.service_counter, 6);
        velora_core::Calendar c;
        c.service_id = id;
        set_week(c, week);
        c.start_date = w.start;
        c.end_date = w.end;
        out.calendars.push_back(std::move(c));
        // Each day that differs from the weekly pattern becomes an exception: with a
        // Monday-to-Friday week, a special Saturday becomes Added and a removed Tuesday becomes
        // Removed.
        for (sys_days d = days_on.start; d <= days_on.end; d += days(1)) {
            uint8_t on = days_on.on[size_t((d - days_on.start).count())];
            if (on == regular(d)) continue;
            out.calendar_dates.push_back(
                {id, Date{d},
                 on ? velora_core::ExceptionType::Added : velora_core::ExceptionType::Removed});
        }
        return id;
    }

    // The one last day of every open-ended window of the document: a year after the latest start
    // of an open operating period, or later still, the last day any dated range of the document
    // names (special days and serviced organisations' days, of operation and of non-operation),
    // so that a journey kept off its first year by those ranges still runs after them, and the
    // journeys of one document all end together. A range ending ten years or more after the
    // earliest open start is a "for ever" marker and moves nothing.
    sys_days horizon() {
        // Computed once per document and cached, so every journey with an open window gets the
        // same end.
        if (horizon_) return *horizon_;
        std::optional<sys_days> first, end;
        // Only services whose period is absent or has no end take part; their starts go through
        // the same option clipping as their windows.
        for (const auto& svc : doc_.services) {
            const auto& period = svc.operating_period;
            if (period && period->end_date) continue;
            const Date start = full_day_window(options_, period).start;
            if (!first || sys_days{start} < *first) first = sys_days{start};
            const sys_days next{a_year_after(start)};
            if (!end || *end < next) end = next;
        }
        // With no open service, the window a journey without a service would have stands in for
        // them.
        if (!first) {  // no service with an open period: the window of a journey without one
            const Date start = full_day_window(options_, std::nullopt).start;
            first = sys_days{start};
            end = sys_days{a_year_after(start)};
        }
        const Date f{*first};
        // The cutoff lies ten years after the earliest open start: a year after the same day nine
        // years on.
        const sys_days cutoff{
            a_year_after(year_month_day{f.year() + years(9), f.month(), f.day()})};
        auto see = [&](const TxcDateRange& r) {
            if (!r.start_date) return;
            const sys_days d{r.end_date.value_or(*r.start_date)};
            // A range can only push the end later, and only when it ends before the cutoff; one
            // without an end date counts as its start day.
            if (d < cutoff && *end < d) end = d;
        };
        auto see_profile = [&](const std::optional<TxcOperatingProfile>& p) {
            if (!p || !p->special_days) return;
            for (const auto& r : p->special_days->days_of_operation) see(r);
            for (const auto& r : p->special_days->days_of_non_operation) see(r);
        };
        // All profiles and organisations of the document are seen, whether or not any journey uses
        // them.
        for (const auto& vj : doc_.vehicle_journeys) see_profile(vj.operating_profile);
        for (const auto& jp : doc_.journey_patterns) see_profile(jp.operating_profile);
        for (const auto& svc : doc_.services) see_profile(svc.declared_profile);
        for (const auto& org : doc_.serviced_organisations) {
            for (const auto& r : org.working_days) see(r);
            for (const auto& r : org.holidays) see(r);
        }
        horizon_ = *end;
        return *end;
    }

    // The union of the date ranges of the named organisations' working days and holidays.
    std::vector<std::pair<sys_days, sys_days>> organisation_ranges(
        const velora_txc::TxcServicedOrganisationRefs& refs) {
        // Ranges are returned as found, overlapping or not; marking them on a DaySet merges them.
        std::vector<std::pair<sys_days, sys_days>> out;
        auto add = [&](const std::vector<Text>& codes, bool working) {
            for (const Text& code : codes) {
                auto it = organisations_.find(code.view());
                if (it == organisations_.end()) {
                    // Each unknown organisation code is warned about once per document, however
                    // many profiles name it.
                    if (warned_organisations_.insert(code).second)
                        warnings_.add(
                            codes::kUnknownServicedOrganisation,
                            "Serviced organisation not found: " + std::string(code.view()));
                    continue;
                }
                const auto& org = doc_.serviced_organisations[it->second];
                for (const auto& r : working ? org.working_days : org.holidays)
                    if (r.start_date)
                        out.emplace_back(sys_days{*r.start_date},
                                         sys_days{r.end_date.value_or(*r.start_date)});
            }
        };
        add(refs.working_days, true);
        add(refs.holidays, false);
        return out;
    }

    void apply_organisations(const TxcOperatingProfile& p, DaySet& days_on) {
        const auto& so = *p.serviced_organisation_days;
        const auto& op = so.days_of_operation;
        if (!op.working_days.empty() || !op.holidays.empty()) {
            // Starts all off, so a day outside every named organisation range is switched off.
            std::vector<uint8_t> keep(days_on.on.size(), 0);
            DaySet mask{days_on.start, days_on.end, std::move(keep)};
            for (auto [from, to] : organisation_ranges(op)) mask.set(from, to, 1);
            // Days of operation restrict rather than add: a Monday-to-Friday profile running on an
            // organisation's working days keeps only the weekdays inside its ranges.
            for (size_t i = 0; i < days_on.on.size(); ++i) days_on.on[i] &= mask.on[i];
        }
        // Days of non-operation then switch their ranges off whatever came before.
        for (auto [from, to] : organisation_ranges(so.days_of_non_operation))
            days_on.set(from, to, 0);
    }

    // The dates in the window a list of holidays names, those it names by themselves apart.
    void named_dates(const std::vector<TxcHoliday>& list, const DayWindow& w,
                     std::vector<Date>& single, std::vector<Date>& grouped) {
        for (const TxcHoliday& h : list) {
            // This name carries its own date; without a date the entry adds nothing, and the date
            // is clipped to the window only when it is set.
            if (h.name.view() == "OtherPublicHoliday") {
                if (h.date) single.push_back(*h.date);
                continue;
            }
            auto set = holiday_set_of(h.name.view());
            if (!set) {
                // Each unknown holiday name is warned about once per document.
                if (warned_holidays_.insert(h.name).second)
                    warnings_.add(codes::kUnknownHoliday,
                                  "Unknown bank holiday: " + std::string(h.name.view()));
                continue;
            }
            auto dates = holiday_dates(*set, region_, w.start, w.end);
            // A set with a single bit names one holiday by itself; more bits mean a group name
            // covering several.
            auto& into = (*set & (*set - 1)) == 0 ? single : grouped;
            into.insert(into.end(), dates.begin(), dates.end());
        }
    }

    void apply_bank_holidays(const TxcOperatingProfile& p, const DayWindow& w, DaySet& days_on) {
        std::vector<Date> op_single, op_group, non_single, non_group;
        named_dates(p.bank_holidays->days_of_operation, w, op_single, op_group);
        named_dates(p.bank_holidays->days_of_non_operation, w, non_single, non_group);
        auto has = [](const std::vector<Date>& v, Date d) {
            return std::find(v.begin(), v.end(), d) != v.end();
        };
        // Additions first, so that a removal of equal standing wins.
        for (Date d : op_single) days_on.set(d, 1);
        for (Date d : op_group)
            if (!has(non_single, d)) days_on.set(d, 1);
        for (Date d : non_single) days_on.set(d, 0);
        for (Date d : non_group)
            if (!has(op_single, d)) days_on.set(d, 0);
    }

    const TxcDocument& doc_;
    const ConversionOptions& options_;
    const UkRegion region_;
    MappingContext& ctx_;
    velora_core::WarningSink& warnings_;
    TextMap<size_t> services_, patterns_, journeys_, organisations_;
    // Keyed by content, so equal profiles reached through different objects share one service id.
    std::unordered_map<std::string, OptText> calendars_;  // profile key -> service id
    struct PairHash {
        size_t operator()(const std::pair<const void*, const void*>& p) const noexcept {
            // Mixes the two pointer hashes so that swapping the pair's members gives a different
            // hash.
            return std::hash<const void*>{}(p.first) * 31 + std::hash<const void*>{}(p.second);
        }
    };
    // (effective profile, service) -> service id
    std::unordered_map<std::pair<const void*, const void*>, OptText, PairHash> by_source_;
    // Names already warned about, so each warning appears once per document.
    TextSet warned_organisations_, warned_holidays_;
    std::optional<sys_days> horizon_;
};
}  // namespace

DayWindow full_day_window(const ConversionOptions& options,
                          const std::optional<velora_txc::TxcOperatingPeriod>& period) {
    // The period's start is raised to the option's start when earlier; without a period the
    // option's start or the default applies.
    Date start = period ? period->start_date : options.calendar_start.value_or(kDefaultStart);
    if (period && options.calendar_start && sys_days{start} < sys_days{*options.calendar_start})
        start = *options.calendar_start;
    Date end;
    // A closed period's end is cut back to the option's end; an open one ends at the option's end,
    // or a year after the start, which can leave the end before the start.
    if (period && period->end_date) {
        end = *period->end_date;
        if (options.calendar_end && sys_days{*options.calendar_end} < sys_days{end})
            end = *options.calendar_end;
    } else {
        end = options.calendar_end ? *options.calendar_end : a_year_after(start);
    }
    return {start, end};
}

JourneyDays map_journey_days(const TxcDocument& doc, const ConversionOptions& options,
                             UkRegion region, MappingContext& ctx,
                             velora_core::WarningSink& warnings) {
    // A fresh builder per document: its caches and once-only warnings never cross documents, but
    // service numbers come from the shared context.
    return DaysBuilder(doc, options, region, ctx, warnings).run();
}

std::pair<std::vector<velora_core::Calendar>, std::vector<velora_core::CalendarDate>>
map_calendars_full(const TxcDocument& doc, const ConversionOptions& options, UkRegion region,
                   MappingContext& ctx, velora_core::WarningSink& warnings) {
    JourneyDays days = map_journey_days(doc, options, region, ctx, warnings);
    // Stored in the context in vehicle journey order for the later steps to read.
    ctx.journey_service_ids = std::move(days.journey_service_ids);
    return {std::move(days.calendars), std::move(days.calendar_dates)};
}

UkRegion document_region(const TxcDocument& doc, const ConversionOptions& options,
                         velora_core::WarningSink& warnings) {
    // Without automatic detection the configured region is used and nothing is counted.
    if (!options.region_auto) return options.region;
    // Stops by region, in UkRegion order, then national codes (9...), which belong to none.
    size_t count[5] = {};
    auto see = [&](std::string_view atco) {
        if (atco.empty()) return;
        switch (atco.front()) {
            case '6':
                ++count[size_t(UkRegion::Scotland)];
                break;
            case '5':
                ++count[size_t(UkRegion::Wales)];
                break;
            case '7':
                ++count[size_t(UkRegion::NorthernIreland)];
                break;
            case '9':
                ++count[4];
                break;
            default:
                ++count[size_t(UkRegion::England)];
                break;
        }
    };
    // Stop points are counted when the document lists them; otherwise the stops named by timing
    // links.
    if (!doc.stop_points.empty()) {
        for (const auto& s : doc.stop_points) see(s.atco_code.view());
    } else {
        // Each link's stops, the shared ones counted twice: the majority is what matters.
        for (const auto& section : doc.journey_pattern_sections)
            for (const auto& link : section.timing_links) {
                see(link.from.stop_point_ref.view());
                see(link.to.stop_point_ref.view());
            }
    }
    size_t best = 0, regions = 0;
    // Only the first four counts choose; national codes never do. Ties go to the lower index, and
    // with nothing counted the result is UkRegion(0).
    for (size_t r = 0; r < 4; ++r) {
        if (count[r]) ++regions;
        if (count[r] > count[best]) best = r;
    }
    const auto region = UkRegion(best);
    // The warning names each region that has stops, with its count, and the region whose bank
    // holidays are used.
    if (regions > 1) {
        std::string parts;
        for (size_t r = 0; r < 4; ++r) {
            if (!count[r]) continue;
            if (!parts.empty()) parts += ", ";
            parts += std::string(display_name(UkRegion(r))) + " " + std::to_string(count[r]);
        }
        warnings.add(codes::kMixedRegions, "Stops in several regions (" + parts +
                                               "): bank holidays of " +
                                               std::string(display_name(region)));
    }
    return region;
}

}  // namespace velora_convert
