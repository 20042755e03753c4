// The full conversion's journeys: trips, stop times, shapes and blocks from each vehicle journey's
// own data, beside the basic trips and stop-times steps (which stay as they are).
//
// Times. A journey runs along the timing links of its journey pattern; its own
// VehicleJourneyTimingLinks override, link by link, the run time and the From and To wait times of
// the pattern link they name. At each stop: arrival = departure from the previous stop + run time;
// departure = arrival + the previous link's To wait + this link's From wait. DepartureDayShift +n
// adds n days. A duration that does not read is a warning and leaves the journey out, never 0 s.
// A journey that only references another (VehicleJourneyRef) takes that one's pattern and timing
// links. A Frequency makes one trip per departure, unless it only annotates journeys already
// listed (another journey of the same pattern and service departs inside its window).
//
// Blocks. Operational/Block/BlockNumber (else BlockRef) qualified by operator and service (the
// days the trips run) is the block id, kept only where that block's trips never overlap in time.
//
// Shapes. The tracks of the route links the pattern's timing links name, in the pattern's order
// (else those of the pattern's route, section by section), one shape per pattern.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "convert/steps.hpp"
#include "core/time.hpp"
#include "io/str_cat.hpp"

namespace velora_convert {

namespace {
using velora_core::StopTime;
using velora_core::WarningSink;
using velora_io::str_cat;
using velora_txc::TxcJourneyPattern;
using velora_txc::TxcJourneyPatternSection;
using velora_txc::TxcJourneyPatternTimingLink;
using velora_txc::TxcRouteLink;
using velora_txc::TxcVehicleJourney;
using velora_txc::TxcVehicleJourneyTimingLink;

// A journey's time of day as TXC writes it, H:M[:S]; pieces after the third are not looked at.
std::optional<uint64_t> time_of_day(const velora_core::Text& t) {
    return velora_core::clock_seconds(t.view(), velora_core::ClockForm::RestIgnored);
}

constexpr uint64_t kDefaultRunTime = 120;

// A duration of the full reading (see `DurationGrammar::Full`), or nothing.
std::optional<uint64_t> read_duration(std::string_view s) noexcept {
    DurationScan d = scan_duration(s, DurationGrammar::Full);
    if (d.status != DurationScan::Status::Ok) return std::nullopt;
    return d.seconds;
}

// A duration field as a walk uses it: absent, or seconds, or a text that does not read.
struct Span {
    enum Kind : uint8_t { Absent, Seconds, Bad } kind = Absent;
    uint64_t seconds = 0;
    const Text* text = nullptr;  // the text as written, for a warning
};
Span span(const OptText& t) {
    if (!t) return {};
    auto d = read_duration(t->view());
    return d ? Span{Span::Seconds, *d, &*t} : Span{Span::Bad, 0, &*t};
}
// `own` where the journey gives one, else the pattern's.
const Span& either(const Span& own, const Span& pattern) {
    return own.kind == Span::Absent ? pattern : own;
}

// One timing link of a pattern, resolved once for every journey that runs it.
struct LinkPlan {
    const TxcJourneyPatternTimingLink* link;
    Text from_stop;  // stop ids
    Text to_stop;
    Span run, from_wait, to_wait;
};

struct PatternPlan {
    std::vector<LinkPlan> links;  // across its sections, in running order
    OptText shape_id;             // made on first use when shapes are asked for
    bool shape_done = false;
};

Text stop_id(const MappingContext& ctx, const Text& ref) {
    const Text* id = lookup(ctx.stop_ids, ref);
    return id ? *id : ref;
}

double haversine_m(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kRad = std::numbers::pi / 180.0;
    double dlat = (lat2 - lat1) * kRad, dlon = (lon2 - lon1) * kRad;
    double a =
        std::sin(dlat / 2) * std::sin(dlat / 2) +
        std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dlon / 2) * std::sin(dlon / 2);
    return 2 * 6371008.8 * std::asin(std::min(1.0, std::sqrt(a)));
}

class Journeys {
  public:
    Journeys(const TxcDocument& doc, const ConversionOptions& options, MappingContext& ctx,
             WarningSink& warnings, velora_core::VeloraFeed& feed)
        : doc_(doc), options_(options), ctx_(ctx), warnings_(warnings), feed_(feed) {
        for (const auto& s : doc.journey_pattern_sections)
            sections_.insert_or_assign(s.id.view(), &s);
        for (const auto& p : doc.journey_patterns) patterns_.insert_or_assign(p.id.view(), &p);
        for (const auto& svc : doc.services)
            services_.insert_or_assign(svc.service_code.view(), &svc);
        by_position_ = ctx.journey_service_ids.size() == doc.vehicle_journeys.size();
    }

    void run();

  private:
    struct Resolved {
        const TxcJourneyPattern* pattern = nullptr;
        PatternPlan* plan = nullptr;
        const std::vector<TxcVehicleJourneyTimingLink>* links = nullptr;
        const TxcVehicleJourney* base = nullptr;  // the journey referenced, if any
        Text service_id;
        uint64_t departure = 0;
    };

    void warn(const char* code, std::string message) { warnings_.add(code, std::move(message)); }
    std::optional<Resolved> resolve(size_t i);
    PatternPlan& plan(const TxcJourneyPattern& p);
    bool walk(const TxcVehicleJourney& vj, const Resolved& r, const PatternPlan& plan,
              std::vector<std::pair<uint64_t, uint64_t>>& times);
    std::vector<uint64_t> departures(size_t i, const Resolved& r);
    OptText shape(PatternPlan& plan, const TxcJourneyPattern& p);

    const TxcDocument& doc_;
    const ConversionOptions& options_;
    MappingContext& ctx_;
    WarningSink& warnings_;
    velora_core::VeloraFeed& feed_;
    // Keys are views of texts held by the document, which outlives the step.
    std::unordered_map<std::string_view, const TxcJourneyPatternSection*> sections_;
    std::unordered_map<std::string_view, const TxcJourneyPattern*> patterns_;
    std::unordered_map<std::string_view, size_t> journeys_;
    std::unordered_map<std::string_view, const velora_txc::TxcService*> services_;
    std::unordered_map<const TxcJourneyPattern*, PatternPlan> plans_;
    std::unordered_map<std::string_view, const TxcRouteLink*> route_links_;  // for shapes
    std::vector<BlockUse> blocks_;
    bool by_position_ = false;
    // Journeys by (pattern, service id): their departures, for telling a Frequency that only
    // annotates listed journeys; made on first need.
    std::unordered_map<std::string, std::vector<uint64_t>> listed_;
    bool listed_done_ = false;
};

std::optional<Journeys::Resolved> Journeys::resolve(size_t i) {
    const TxcVehicleJourney& vj = doc_.vehicle_journeys[i];
    Resolved r;
    if (vj.vehicle_journey_ref) {
        if (journeys_.empty())  // made on first need: most documents reference no journey
            for (size_t k = 0; k < doc_.vehicle_journeys.size(); ++k)
                journeys_.insert_or_assign(doc_.vehicle_journeys[k].vehicle_journey_code.view(), k);
        auto it = journeys_.find(vj.vehicle_journey_ref->view());
        if (it != journeys_.end() && it->second != i) r.base = &doc_.vehicle_journeys[it->second];
    }
    const OptText* pattern_ref = &vj.journey_pattern_ref;
    if (!*pattern_ref && r.base) pattern_ref = &r.base->journey_pattern_ref;
    r.links = vj.timing_links.empty() && r.base ? &r.base->timing_links : &vj.timing_links;

    auto start = time_of_day(vj.departure_time);
    if (!start || *start > kMaxSeconds) {
        warn(codes::kInvalidTime, str_cat("Invalid departure time '", vj.departure_time.view(),
                                          "' for journey ", vj.vehicle_journey_code.view()));
        return std::nullopt;
    }
    r.departure = *start;
    if (vj.departure_day_shift) {
        if (*vj.departure_day_shift < 0) {
            warn(codes::kInvalidTime, str_cat("Negative day shift for journey ",
                                              vj.vehicle_journey_code.view(), ": left out"));
            return std::nullopt;
        }
        r.departure += uint64_t(*vj.departure_day_shift) * kDaySeconds;
    }
    if (!*pattern_ref) {
        warn(codes::kMissingJpRef, str_cat("No journey pattern reference for vehicle journey: ",
                                           vj.vehicle_journey_code.view()));
        return std::nullopt;
    }
    auto p = patterns_.find((*pattern_ref)->view());
    if (p == patterns_.end()) {
        warn(codes::kMissingJp, str_cat("Journey pattern not found: ", (*pattern_ref)->view()));
        return std::nullopt;
    }
    r.pattern = p->second;

    if (by_position_) {
        // The full calendars step decided each journey's days; a journey without any was left
        // out there, with its warning.
        if (!ctx_.journey_service_ids[i]) return std::nullopt;
        r.service_id = *ctx_.journey_service_ids[i];
    } else {
        const Text* id = lookup(ctx_.service_ids, vj.service_ref);
        if (!id) {
            warn(codes::kNoCalendar,
                 str_cat("No calendar for service '", vj.service_ref.view(), "' of journey ",
                         vj.vehicle_journey_code.view(), ": left out"));
            return std::nullopt;
        }
        r.service_id = *id;
    }
    return r;
}

PatternPlan& Journeys::plan(const TxcJourneyPattern& p) {
    auto [it, fresh] = plans_.try_emplace(&p);
    if (!fresh) return it->second;
    PatternPlan& plan = it->second;
    for (const Text& ref : p.section_refs) {
        auto s = sections_.find(ref.view());
        if (s == sections_.end()) {
            warn(codes::kMissingSection,
                 str_cat("Journey pattern section not found: ", ref.view()));
            continue;
        }
        for (const TxcJourneyPatternTimingLink& link : s->second->timing_links)
            plan.links.push_back({&link, stop_id(ctx_, link.from.stop_point_ref),
                                  stop_id(ctx_, link.to.stop_point_ref), span(link.run_time),
                                  span(link.from.wait_time), span(link.to.wait_time)});
    }
    return plan;
}

// The (arrival, departure) offsets of each call, from the journey's departure. False, with a
// warning, when a duration does not read or a time passes the largest storable one.
bool Journeys::walk(const TxcVehicleJourney& vj, const Resolved& r, const PatternPlan& plan,
                    std::vector<std::pair<uint64_t, uint64_t>>& times) {
    times.clear();
    const auto& own = *r.links;
    size_t next_own = 0;  // own links usually follow the pattern's order: try the next one first
    auto own_link =
        [&](const TxcJourneyPatternTimingLink& link) -> const TxcVehicleJourneyTimingLink* {
        if (own.empty() || link.id.empty()) return nullptr;
        if (next_own < own.size() && own[next_own].journey_pattern_timing_link_ref == link.id)
            return &own[next_own++];
        for (size_t k = 0; k < own.size(); ++k)
            if (own[k].journey_pattern_timing_link_ref == link.id) {
                next_own = k + 1;
                return &own[k];
            }
        return nullptr;
    };
    auto bad = [&](const Span& s) {
        warn(codes::kBadDuration, str_cat("Malformed duration '", s.text->view(), "' in journey ",
                                          vj.vehicle_journey_code.view(), ": left out"));
        return false;
    };

    uint64_t t = r.departure;
    bool open = false;  // the last call's departure still takes the next link's From wait
    for (size_t k = 0; k < plan.links.size(); ++k) {
        const LinkPlan& lp = plan.links[k];
        const TxcVehicleJourneyTimingLink* o = own_link(*lp.link);
        Span run = lp.run, from_wait = lp.from_wait, to_wait = lp.to_wait;
        if (o) {
            run = either(span(o->run_time), lp.run);
            from_wait = either(span(o->from_wait_time), lp.from_wait);
            to_wait = either(span(o->to_wait_time), lp.to_wait);
        }
        for (const Span* s : {&run, &from_wait, &to_wait})
            if (s->kind == Span::Bad) return bad(*s);
        // The link leaves from where the last one arrived, or starts afresh (the first link, or
        // a section that does not continue the last).
        if (!open || plan.links[k - 1].to_stop != lp.from_stop) times.push_back({t, t});
        t += from_wait.seconds;
        times.back().second = t;
        uint64_t run_s = run.seconds;
        if (run.kind == Span::Absent) {
            run_s = kDefaultRunTime;
            warn(codes::kDefaultRunTime,
                 str_cat("No run time for link ", lp.link->id.view(), ", using default 2 minutes"));
        }
        t += run_s;
        uint64_t arrival = t;
        t += to_wait.seconds;
        times.push_back({arrival, t});
        open = true;
        if (t > kMaxSeconds) {
            warn(codes::kInvalidTime, str_cat("Times of journey ", vj.vehicle_journey_code.view(),
                                              " pass the largest time: left out"));
            return false;
        }
    }
    return true;
}

// The departures of journey `i`: its own, or one per departure of its Frequency.
std::vector<uint64_t> Journeys::departures(size_t i, const Resolved& r) {
    const TxcVehicleJourney& vj = doc_.vehicle_journeys[i];
    std::vector<uint64_t> out{r.departure};
    const auto& f = vj.frequency;
    if (!f || !f->end_time) return out;
    auto end_of_day = time_of_day(*f->end_time);
    if (!end_of_day) return out;
    uint64_t end = *end_of_day + (r.departure / kDaySeconds) * kDaySeconds;
    if (end < r.departure) end += kDaySeconds;  // a window past midnight

    std::optional<uint64_t> interval;
    if (f->scheduled_frequency) interval = read_duration(f->scheduled_frequency->view());
    if ((!interval || *interval == 0) && f->minutes_past_the_hour.empty()) return out;

    // Only annotates the journeys listed: another one of the same pattern and days departs in
    // the window.
    if (!listed_done_) {
        listed_done_ = true;
        for (size_t k = 0; k < doc_.vehicle_journeys.size(); ++k) {
            const auto& other = doc_.vehicle_journeys[k];
            if (!other.journey_pattern_ref) continue;
            auto t = time_of_day(other.departure_time);
            if (!t) continue;
            std::string key =
                str_cat(other.journey_pattern_ref->view(), "\x1f", other.service_ref.view());
            listed_[key].push_back(
                *t + uint64_t(std::max(0, other.departure_day_shift.value_or(0))) * kDaySeconds);
        }
    }
    if (vj.journey_pattern_ref) {
        auto it =
            listed_.find(str_cat(vj.journey_pattern_ref->view(), "\x1f", vj.service_ref.view()));
        if (it != listed_.end())
            for (uint64_t d : it->second)
                if (d > r.departure && d <= end) return out;
    }
    out.clear();
    if (interval && *interval > 0) {
        for (uint64_t d = r.departure; d <= end; d += *interval) out.push_back(d);
    } else {
        for (uint64_t h = r.departure / 3600; h * 3600 <= end; ++h)
            for (uint32_t m : f->minutes_past_the_hour)
                if (m < 60 && h * 3600 + m * 60 >= r.departure && h * 3600 + m * 60 <= end)
                    out.push_back(h * 3600 + m * 60);
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        if (out.empty()) out.push_back(r.departure);
    }
    return out;
}

OptText Journeys::shape(PatternPlan& plan, const TxcJourneyPattern& p) {
    if (plan.shape_done) return plan.shape_id;
    plan.shape_done = true;
    if (route_links_.empty())
        for (const auto& s : doc_.route_sections)
            for (const auto& l : s.route_links) route_links_.insert_or_assign(l.id.view(), &l);

    std::vector<const TxcRouteLink*> links;
    for (const LinkPlan& lp : plan.links)
        if (lp.link->route_link_ref) {
            auto it = route_links_.find(lp.link->route_link_ref->view());
            if (it != route_links_.end()) links.push_back(it->second);
        }
    if (links.empty() && p.route_ref) {
        // No link named: the pattern's route, section by section.
        for (const auto& route : doc_.routes) {
            if (route.id != *p.route_ref) continue;
            for (const Text& ref : route.route_section_refs)
                for (const auto& s : doc_.route_sections)
                    if (s.id == ref)
                        for (const auto& l : s.route_links) links.push_back(&l);
            break;
        }
    }
    std::vector<velora_core::ShapePoint> points;
    double distance = 0;
    for (const TxcRouteLink* l : links)
        for (const auto& tp : l->track_points) {
            double lat, lon;
            if (tp.latitude && tp.longitude) {
                lat = *tp.latitude;
                lon = *tp.longitude;
            } else if (tp.easting && tp.northing) {
                LatLon ll = bng_to_lat_lon(*tp.easting, *tp.northing);
                lat = ll.latitude;
                lon = ll.longitude;
            } else {
                continue;
            }
            // A point off the globe, or within a degree of 0,0 (in the ocean off Africa, far from
            // any UK route: a track written in other units or left blank), makes the whole track
            // unusable: no shape is better than one drawn elsewhere.
            if (!(std::abs(lat) <= 90 && std::abs(lon) <= 180) ||
                (std::abs(lat) < 1 && std::abs(lon) < 1)) {
                warn(
                    codes::kBadTrack,
                    str_cat("Track of route link ", l->id.view(),
                            " has a point near 0,0 or off the globe; no shape for journey pattern ",
                            p.id.view()));
                return std::nullopt;
            }
            if (!points.empty()) {
                const auto& last = points.back();
                if (last.latitude == lat && last.longitude == lon) continue;  // a link's joint
                distance += haversine_m(last.latitude, last.longitude, lat, lon);
            }
            points.push_back({lat, lon, uint32_t(points.size()), std::round(distance * 10) / 10});
        }
    if (points.size() < 2) return std::nullopt;
    Text id = numbered_id("SHAPE", ++ctx_.shape_counter, 6);
    feed_.shapes.push_back({id, std::move(points)});
    plan.shape_id = id;
    return plan.shape_id;
}

void Journeys::run() {
    // Each journey resolved first, so that the calls can be counted and the output grow once
    // instead of doubling its way up (a frequency's extra trips still grow it).
    const size_t n = doc_.vehicle_journeys.size();
    std::vector<std::optional<Resolved>> resolved(n);
    size_t calls = 0;
    for (size_t i = 0; i < n; ++i) {
        resolved[i] = resolve(i);
        if (!resolved[i]) continue;
        resolved[i]->plan = &plan(*resolved[i]->pattern);  // node-based map: the address stays
        calls += resolved[i]->plan->links.size() + 1;
    }
    // In a batch the feed already holds earlier documents': grow geometrically, never to the
    // exact size, or each document would copy all of them again.
    auto& st = feed_.stop_times;
    if (size_t need = st.size() + calls; need > st.capacity())
        st.reserve(std::max(need, st.empty() ? 0 : 2 * st.capacity()));
    if (size_t need = feed_.trips.size() + n; need > feed_.trips.capacity())
        feed_.trips.reserve(std::max(need, feed_.trips.empty() ? 0 : 2 * feed_.trips.capacity()));

    std::vector<std::pair<uint64_t, uint64_t>> times;
    std::vector<uint64_t> repeated;
    for (size_t i = 0; i < n; ++i) {
        const TxcVehicleJourney& vj = doc_.vehicle_journeys[i];
        auto& r = resolved[i];
        if (!r) continue;
        PatternPlan& pattern_plan = *r->plan;
        if (pattern_plan.links.empty()) {
            warn(codes::kNoStops, str_cat("Journey ", vj.vehicle_journey_code.view(),
                                          " has no timing links: left out"));
            continue;
        }
        if (!walk(vj, *r, pattern_plan, times)) continue;
        OptText shape_id;
        if (options_.include_shapes) shape_id = shape(pattern_plan, *r->pattern);

        // The block this journey belongs to, qualified by operator and days.
        OptText block;
        if (vj.block && !vj.block->block_number.empty())
            block = vj.block->block_number;
        else if (vj.block_ref)
            block = vj.block_ref;
        const OptText* op = &vj.operator_ref;
        if (block && !*op)
            if (auto s = services_.find(vj.service_ref.view()); s != services_.end())
                op = &s->second->registered_operator_ref;

        const Text* route = lookup(ctx_.route_ids, vj.line_ref);
        const OptText& headsign = vj.destination_display || !r->base ? vj.destination_display
                                                                     : r->base->destination_display;
        const OptText& direction = vj.direction || !r->base ? vj.direction : r->base->direction;
        const uint64_t once[1] = {r->departure};
        std::span<const uint64_t> deps(once);
        if (vj.frequency) {
            repeated = departures(i, *r);
            deps = repeated;
        }
        for (uint64_t dep : deps) {
            uint64_t shift = dep - r->departure;
            if (times.back().second + shift > kMaxSeconds) break;
            velora_core::Trip t;
            t.id = numbered_id("TRIP", ++ctx_.trip_counter, 8);
            record(ctx_.trip_ids, vj.vehicle_journey_code, t.id);
            t.route_id = route ? *route : vj.line_ref;
            if (!route) ctx_.unresolved_trips = true;
            t.service_id = r->service_id;
            t.headsign = headsign;
            t.direction_id = direction_of(direction);
            t.shape_id = shape_id;
            t.vehicle_journey_code = vj.vehicle_journey_code;
            if (block)
                blocks_.push_back({*op, r->service_id, *block, feed_.trips.size(),
                                   times.front().first + shift, times.back().second + shift});
            uint32_t seq = 0;
            size_t k = 0;
            for (const LinkPlan& lp : pattern_plan.links) {
                // The calls are the from-stops where a run starts afresh, then every to-stop;
                // `times` holds them in that order.
                bool fresh =
                    &lp == &pattern_plan.links.front() || (&lp)[-1].to_stop != lp.from_stop;
                for (const Text* stop : {fresh ? &lp.from_stop : nullptr, &lp.to_stop}) {
                    if (!stop) continue;
                    StopTime st;
                    st.trip_id = t.id;
                    st.stop_id = *stop;
                    st.arrival_time = uint32_t(times[k].first + shift);
                    st.departure_time = uint32_t(times[k].second + shift);
                    st.stop_sequence = seq++;
                    st.timepoint = false;
                    feed_.stop_times.push_back(std::move(st));
                    ++k;
                }
            }
            feed_.trips.push_back(std::move(t));
        }
    }
    if (ctx_.deferred_blocks)
        *ctx_.deferred_blocks = std::move(blocks_);
    else
        finish_blocks(blocks_, feed_.trips, warnings_);
}
}  // namespace

void finish_blocks(const std::vector<BlockUse>& uses, std::vector<velora_core::Trip>& trips,
                   WarningSink& warnings) {
    struct Keyed {
        Text key;
        const BlockUse* use;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(uses.size());
    for (const BlockUse& u : uses)
        keyed.push_back({Text(str_cat(u.operator_ref ? u.operator_ref->view() : std::string_view(),
                                      ":", u.service_id.view(), ":", u.block.view())),
                         &u});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return a.key.view() != b.key.view() ? a.key.view() < b.key.view()
                                            : a.use->start < b.use->start;
    });
    for (size_t a = 0; a < keyed.size();) {
        size_t b = a + 1;
        bool overlap = false;
        uint64_t end = keyed[a].use->end;
        for (; b < keyed.size() && keyed[b].key == keyed[a].key; ++b) {
            overlap |= keyed[b].use->start < end;
            end = std::max(end, keyed[b].use->end);
        }
        if (overlap)
            warnings.add(codes::kBlockOverlap, str_cat("Trips of block '", keyed[a].key.view(),
                                                       "' overlap in time: block_id left blank"));
        else
            for (size_t k = a; k < b; ++k) trips[keyed[k].use->trip].block_id = keyed[k].key;
        a = b;
    }
}

void map_journeys_full(const TxcDocument& doc, const ConversionOptions& options,
                       MappingContext& ctx, WarningSink& warnings, velora_core::VeloraFeed& feed) {
    Journeys(doc, options, ctx, warnings, feed).run();
}

std::optional<uint64_t> parse_full_duration(std::string_view text) noexcept {
    return read_duration(text);
}

}  // namespace velora_convert
