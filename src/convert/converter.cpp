#include "convert/converter.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <iterator>
#include <type_traits>

#include "convert/days.hpp"
#include "convert/steps.hpp"
#include "core/ascii.hpp"
#include "io/str_cat.hpp"

namespace velora_convert {

namespace {
// Full fidelity: the warnings from `first` on name the document they came from.
void name_warnings(const OptText& filename, std::vector<velora_core::Warning>& warnings,
                   size_t first) {
    if (!filename) return;
    const std::string name(filename->view());
    for (size_t i = first; i < warnings.size(); ++i) {
        auto& w = warnings[i];
        w.message = name + ": " + w.message;
        if (!w.context) w.context = name;
    }
}

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
    if (to.empty()) {
        to = std::move(from);
        return;
    }
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// The free texts of the records from `first` on (names, descriptions, headsigns) as a passenger
// reads them; ids are left as the document wrote them, since other records refer to them.
struct TextMarks {
    size_t agencies, stops, routes, trips;
};
TextMarks marks(const velora_core::VeloraFeed& f) {
    return {f.agencies.size(), f.stops.size(), f.routes.size(), f.trips.size()};
}
void clean_texts(velora_core::VeloraFeed& f, const TextMarks& from) {
    auto clean = [](auto& t) {
        if constexpr (std::is_same_v<std::decay_t<decltype(t)>, Text>) {
            if (!is_clean_text(t.view())) t = clean_text(t);
        } else {
            if (t && !is_clean_text(t->view())) t = clean_text(*t);
        }
    };
    for (size_t i = from.agencies; i < f.agencies.size(); ++i) clean(f.agencies[i].name);
    for (size_t i = from.stops; i < f.stops.size(); ++i) {
        clean(f.stops[i].name);
        clean(f.stops[i].desc);
    }
    for (size_t i = from.routes; i < f.routes.size(); ++i) {
        clean(f.routes[i].short_name);
        clean(f.routes[i].long_name);
        clean(f.routes[i].desc);
    }
    for (size_t i = from.trips; i < f.trips.size(); ++i) {
        clean(f.trips[i].headsign);
        clean(f.trips[i].short_name);
    }
}

// Basic fidelity: a service without an operating profile of its own runs on every day of its
// window, as a profile without days of the week does, so that its journeys' trips have a calendar.
// Numbered after the calendars step's services.
void add_profileless_calendars(const TxcDocument& doc, const ConversionOptions& options,
                               MappingContext& ctx, std::vector<velora_core::Calendar>& out) {
    for (const auto& svc : doc.services) {
        if (svc.operating_profile || lookup(ctx.service_ids, svc.service_code.view())) continue;
        CalendarWindow w = calendar_window(options, svc.operating_period);
        velora_core::Calendar c;
        c.service_id = numbered_id("SVC", ++ctx.service_counter, 6);
        record(ctx.service_ids, svc.service_code, c.service_id);
        c.monday = c.tuesday = c.wednesday = c.thursday = c.friday = c.saturday = c.sunday = true;
        c.start_date = w.start;
        c.end_date = w.end;
        out.push_back(std::move(c));
    }
}

// Every trip refers to a route and a service of the document: a trip whose line or service the
// document does not give (`unresolved`: the trips steps said some may not) is left out with a
// warning, and its stop times with it. A route left with no trip is not written. `blocks`
// (deferred blocks, or null) follow the trips that stay. The stop times before `first_stop_time`
// are not the document's (a batch's, appended onto).
void keep_resolved(velora_core::VeloraFeed& feed, bool unresolved, size_t first_stop_time,
                   std::vector<BlockUse>* blocks, velora_core::WarningSink& warnings) {
    auto& trips = feed.trips;
    if (unresolved) {
        TextSet routes, services;
        for (const auto& r : feed.routes) routes.insert(r.id);
        for (const auto& c : feed.calendars) services.insert(c.service_id);
        for (const auto& d : feed.calendar_dates) services.insert(d.service_id);
        constexpr size_t kGone = size_t(-1);
        std::vector<size_t> position(trips.size());  // old position -> new, kGone: left out
        TextSet gone;
        size_t kept = 0;
        for (size_t k = 0; k < trips.size(); ++k) {
            auto& t = trips[k];
            const bool route = routes.contains(t.route_id);
            if (!route || !services.contains(t.service_id)) {
                position[k] = kGone;
                std::string_view journey =
                    t.vehicle_journey_code ? t.vehicle_journey_code->view() : "";
                if (!route)
                    warnings.add(codes::kMissingLine,
                                 velora_io::str_cat("Line '", t.route_id.view(), "' of journey ",
                                                    journey, " is not in the document: left out"));
                else
                    warnings.add(
                        codes::kNoCalendar,
                        velora_io::str_cat("No calendar for service '", t.service_id.view(),
                                           "' of journey ", journey, ": left out"));
                gone.insert(t.id);
                continue;
            }
            position[k] = kept;
            if (kept != k) trips[kept] = std::move(t);
            ++kept;
        }
        if (!gone.empty()) {
            trips.resize(kept);
            auto& st = feed.stop_times;
            st.erase(std::remove_if(st.begin() + ptrdiff_t(first_stop_time), st.end(),
                                    [&](const auto& s) { return gone.contains(s.trip_id); }),
                     st.end());
            if (blocks) {
                std::erase_if(*blocks,
                              [&](const BlockUse& u) { return position[u.trip] == kGone; });
                for (auto& u : *blocks) u.trip = position[u.trip];
            }
        }
    }

    // A trip's route id is a copy of the route's own (one block: see map_routes), so the routes
    // are found by the address of their bytes, without hashing; a small table of the addresses
    // already found (one slot per address, a later one taking it over) spares most trips even
    // that search. An id whose address is no route's (a copy made some other way) is looked up
    // by its bytes.
    auto& routes = feed.routes;
    std::vector<std::pair<const char*, size_t>> by_address(routes.size());
    for (size_t i = 0; i < routes.size(); ++i) by_address[i] = {routes[i].id.data(), i};
    std::sort(by_address.begin(), by_address.end());
    std::vector<bool> used(routes.size());
    TextMap<size_t> by_id;  // made on first need
    // Twice the routes' number of slots, a power of two: most routes keep their slot.
    const size_t slots = std::bit_ceil(std::clamp<size_t>(2 * routes.size(), 16, 1 << 16));
    std::vector<const char*> found(slots, nullptr);
    for (const auto& t : trips) {
        const char* at = t.route_id.data();
        const char*& slot = found[(uintptr_t(at) >> 4) & (slots - 1)];
        if (slot == at) continue;
        slot = at;
        auto it = std::lower_bound(by_address.begin(), by_address.end(),
                                   std::pair<const char*, size_t>{at, 0});
        if (it != by_address.end() && it->first == at) {
            used[it->second] = true;
            continue;
        }
        if (by_id.empty())
            for (size_t i = 0; i < routes.size(); ++i) by_id.try_emplace(routes[i].id, i);
        if (auto found = by_id.find(t.route_id.view()); found != by_id.end())
            used[found->second] = true;
    }
    size_t kept = 0;
    for (size_t i = 0; i < routes.size(); ++i)
        if (used[i]) {
            if (kept != i) routes[kept] = std::move(routes[i]);
            ++kept;
        }
    routes.resize(kept);
}

// The steps in their fixed order, on a fresh result: the trips step reads the route and service
// ids the routes and calendars steps recorded, the stop-times step the stop and trip ids. Full
// fidelity shares the agencies, stops and routes steps, decides each journey's days in its own
// calendars step, then maps the journeys in one step (trips, stop times, shapes, blocks); its
// warnings name their document. The stops step's warnings come first; `stop_warnings`, when
// given, is set to their number. The stop times are appended to those `r` holds (a batch's, moved
// in so that the document's are not moved again); every other list of `r` starts empty.
void convert_into(const TxcDocument& doc, const ConversionOptions& options, MappingContext& ctx,
                  ConversionResult& r, size_t* stop_warnings = nullptr) {
    auto& feed = r.feed;
    const TextMarks first = marks(feed);
    const size_t first_stop_time = feed.stop_times.size();
    ctx.unresolved_trips = false;
    velora_core::WarningSink warnings(r.warnings);
    feed.agencies = map_agencies(doc, options);
    // Stop locations apply in basic mode too when given; without them basic stops are unchanged.
    // Stops journeys call at without the document listing them are written in both modes.
    const StopRules stop_rules{options.fidelity == Fidelity::Full, options.stop_locations.get(),
                               /*called=*/true};
    feed.stops = map_stops(doc, ctx, stop_rules, warnings);
    if (stop_warnings) *stop_warnings = r.warnings.size();
    feed.routes = map_routes(doc, ctx);
    resolve_operators(doc, options, feed.agencies, feed.routes, warnings);
    if (doc.flexible_journeys)
        warnings.add(
            codes::kFlexibleJourney,
            velora_io::str_cat(std::to_string(doc.flexible_journeys),
                               " flexible journeys (FlexibleVehicleJourney) not converted"));
    auto [calendars, dates] =
        options.fidelity == Fidelity::Full
            ? map_calendars_full(doc, options, document_region(doc, options, warnings), ctx,
                                 warnings)
            : map_calendars(doc, options, ctx);
    feed.calendars = std::move(calendars);
    feed.calendar_dates = std::move(dates);
    if (options.fidelity == Fidelity::Basic) {
        add_profileless_calendars(doc, options, ctx, feed.calendars);
        feed.trips = map_trips(doc, ctx);
        append_stop_times(doc, ctx, warnings, feed.stop_times);
        if (options.include_shapes) feed.shapes = map_shapes(doc, ctx);
        clean_texts(feed, first);
        keep_resolved(feed, ctx.unresolved_trips, first_stop_time, nullptr, warnings);
        return;
    }
    // The blocks are finished once the trips left out are gone, unless the caller defers them.
    std::vector<BlockUse> blocks;
    std::vector<BlockUse>* deferred = ctx.deferred_blocks;
    ctx.deferred_blocks = &blocks;
    map_journeys_full(doc, options, ctx, warnings, feed);
    ctx.deferred_blocks = deferred;
    clean_texts(feed, first);
    ctx.journey_service_ids.clear();  // they belong to this document only
    keep_resolved(feed, ctx.unresolved_trips, first_stop_time, &blocks, warnings);
    if (deferred)
        *deferred = std::move(blocks);
    else
        finish_blocks(blocks, feed.trips, warnings);
    name_warnings(doc.filename, r.warnings, 0);
}

// The number of an id made by `numbered_id(prefix, n, width)`, the prefix `prefix` long.
uint64_t id_number(const Text& id, size_t prefix) {
    std::string_view digits = id.view().substr(std::min(prefix, id.size()));
    uint64_t n = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return n;
}
}  // namespace

void merge_agencies(std::vector<velora_core::Agency>& agencies) {
    auto less = [](const velora_core::Agency& a, const velora_core::Agency& b) {
        if (!a.id || !b.id) return !a.id && b.id;
        return a.id->view() < b.id->view();  // char_traits<char> compares bytes as unsigned
    };
    std::stable_sort(agencies.begin(), agencies.end(), less);
    auto last = std::unique(agencies.begin(), agencies.end(),
                            [](const auto& a, const auto& b) { return a.id == b.id; });
    agencies.erase(last, agencies.end());
}

std::expected<ConversionResult, velora_core::AdapterError> TxcToGtfsConverter::convert(
    velora_txc::TxcDocument document) const {
    MappingContext ctx = MappingContext::new_();
    ConversionResult r;
    convert_into(document, options_, ctx, r);
    r.stats = ConversionStats::of(r.feed);
    return r;
}

std::expected<ConversionResult, velora_core::AdapterError> TxcToGtfsConverter::convert_batch(
    std::vector<velora_txc::TxcDocument> documents) const {
    Batch batch(*this);
    for (auto& doc : documents) {
        batch.add(doc);
        doc = velora_txc::TxcDocument{};  // consumed: its memory goes back before the next one
    }
    return std::move(batch).finish();
}

TxcToGtfsConverter::Batch::Batch(const TxcToGtfsConverter& converter)
    : converter_(&converter), ctx_(MappingContext::new_()) {}

void TxcToGtfsConverter::Batch::add(const velora_txc::TxcDocument& document) {
    // The document is converted on the batch's state, its maps cleared: the ids it counts follow
    // the earlier documents' and the stops they gave are not given again, while its journeys
    // see only its own lines and services.
    ctx_.begin_document();
    ConversionResult local;
    local.feed.stop_times = std::move(result_.feed.stop_times);  // `merge` moves them back
    convert_into(document, converter_->options_, ctx_, local);
    merge(std::move(local), agency_keys(document, local.feed.agencies),
          converter_->options_.fidelity == Fidelity::Full ? document.filename : OptText(),
          document.filename);
}

std::string operator_identity(const velora_txc::TxcOperator& op) {
    // The unit separator cannot occur in a code or name read from XML text that means anything.
    if (op.national_operator_code && !op.national_operator_code->empty())
        return velora_io::str_cat("noc\x1f", op.national_operator_code->view());
    return velora_io::str_cat("name\x1f", op.display_name().view(), "\x1f",
                              op.licence_number ? op.licence_number->view() : "");
}

std::optional<std::string> no_trip_reason(const PreparedDocument& p) {
    if (!p.local.feed.trips.empty()) return std::nullopt;
    if (p.vehicle_journeys == 0 && p.flexible_journeys > 0)
        return velora_io::str_cat("no trip: its ", std::to_string(p.flexible_journeys),
                                  " journeys are all flexible (FlexibleVehicleJourney), which are "
                                  "not converted");
    if (p.vehicle_journeys == 0) return std::string("no trip: the document has no vehicle journey");
    std::string reason =
        velora_io::str_cat("no trip: none of its ", std::to_string(p.vehicle_journeys),
                           " vehicle journeys could be converted");
    // The stops step's warnings come first and do not say why journeys were left out.
    const size_t first = p.stop_warning.empty()
                             ? 0
                             : size_t(std::count_if(p.stop_warning.begin(), p.stop_warning.end(),
                                                    [](size_t w) { return w != size_t(-1); }));
    for (size_t i = first; i < p.local.warnings.size(); ++i) {
        const auto& w = p.local.warnings[i];
        if (w.code == codes::kMissingStopLocation || w.code == codes::kFlexibleJourney) continue;
        reason.append(" (").append(w.code).append(": ").append(w.message).append(")");
        break;
    }
    return reason;
}

std::vector<AgencyKey> agency_keys(const velora_txc::TxcDocument& document,
                                   const std::vector<velora_core::Agency>& agencies) {
    std::vector<AgencyKey> keys;
    keys.reserve(agencies.size());
    for (size_t i = 0; i < agencies.size(); ++i) {
        if (i < document.operators.size()) {
            const auto& op = document.operators[i];
            keys.push_back({operator_identity(op), op.national_operator_code});
        } else {  // the default agency, or one made for a reference to no operator
            keys.push_back({velora_io::str_cat("name\x1f", agencies[i].name.view(), "\x1f"), {}});
        }
    }
    return keys;
}

PreparedDocument TxcToGtfsConverter::prepare(const velora_txc::TxcDocument& document) const {
    PreparedDocument p;
    MappingContext ctx = MappingContext::new_();
    ctx.deferred_blocks = &p.blocks;
    size_t stop_warnings = 0;
    convert_into(document, options_, ctx, p.local, &stop_warnings);
    // The stops step raises at most one warning per stop, in stop order, with the stop's id as its
    // context; the stops are distinct, so each warning finds its own.
    const auto& stops = p.local.feed.stops;
    if (stop_warnings) {
        p.stop_warning.assign(stops.size(), size_t(-1));
        for (size_t i = 0, w = 0; i < stops.size() && w < stop_warnings; ++i) {
            const auto& context = p.local.warnings[w].context;
            if (context && *context == stops[i].id.view()) p.stop_warning[i] = w++;
        }
    }
    // A trip's stop times follow one another, each run on the trip's id (one block): its number
    // is read once per run. The trips keep the blocks alive while the stop times let them go.
    const char* current = nullptr;
    for (auto& st : p.local.feed.stop_times) {
        if (st.trip_id.data() != current) {
            current = st.trip_id.data();
            p.stop_time_runs.push_back({size_t(id_number(st.trip_id, 4)), 0});
        }
        ++p.stop_time_runs.back().second;
        st.trip_id = Text();
    }
    p.agency_keys = agency_keys(document, p.local.feed.agencies);
    p.trip_numbers = ctx.trip_counter;
    p.filename = document.filename;
    p.name_warnings = options_.fidelity == Fidelity::Full;
    p.vehicle_journeys = document.vehicle_journeys.size();
    p.flexible_journeys = document.flexible_journeys;
    return p;
}

namespace {
// The text an id of a document is qualified by: its file name without ".xml", else its place in
// the batch.
std::string document_qualifier(const OptText& filename, uint64_t ordinal) {
    std::string_view name = filename ? filename->view() : std::string_view();
    if (velora_core::ends_with_nocase(name, ".xml")) name.remove_suffix(4);
    if (name.empty()) return velora_io::str_cat("doc", std::to_string(ordinal));
    return std::string(name);
}

// A route's identity: every field written, its agency as merged.
std::string route_identity(const velora_core::Route& r) {
    std::string out;
    auto add = [&](const OptText& t) {
        out.push_back(t ? '+' : '-');
        if (t) out.append(t->view());
        out.push_back('\x1f');
    };
    add(r.agency_id);
    add(r.short_name);
    add(r.long_name);
    add(r.desc);
    out.append(std::to_string(int(r.route_type))).push_back('\x1f');
    add(r.url);
    add(r.color);
    add(r.text_color);
    out.append(r.sort_order ? std::to_string(*r.sort_order) : "-").push_back('\x1f');
    out.append(r.continuous_pickup ? std::to_string(*r.continuous_pickup) : "-").push_back('\x1f');
    out.append(r.continuous_drop_off ? std::to_string(*r.continuous_drop_off) : "-");
    add(r.network_id);
    return out;
}
}  // namespace

// A document converted on a state of its own becomes what `add` of the document gives: the
// stops an earlier document gave are left out with their warnings, the counted ids are renumbered
// after the batch's (local number n is the batch's counter + n), the blocks are finished, then
// the document is merged.
void TxcToGtfsConverter::Batch::add(PreparedDocument&& p) {
    auto& in = p.local.feed;
    auto& feed = result_.feed;
    auto& ctx = ctx_;

    std::vector<bool> dropped;
    {
        std::vector<velora_core::Stop> kept;
        kept.reserve(in.stops.size());
        for (size_t i = 0; i < in.stops.size(); ++i) {
            auto& s = in.stops[i];
            if (ctx.stop_ids.try_emplace(s.id, s.id).second) {
                kept.push_back(std::move(s));
            } else if (!p.stop_warning.empty() && p.stop_warning[i] != size_t(-1)) {
                dropped.resize(p.local.warnings.size());
                dropped[p.stop_warning[i]] = true;
            }
        }
        in.stops = std::move(kept);
    }
    if (!dropped.empty()) {
        size_t w = 0;
        for (size_t i = 0; i < p.local.warnings.size(); ++i)
            if (!dropped[i]) p.local.warnings[w++] = std::move(p.local.warnings[i]);
        p.local.warnings.resize(w);
    }

    // Service k of the document is the batch's service_counter + k: calendar k made it.
    std::vector<Text> services(in.calendars.size());
    for (size_t k = 0; k < services.size(); ++k)
        services[k] = numbered_id("SVC", ctx.service_counter + k + 1, 6);
    ctx.service_counter += services.size();
    auto service = [&](const Text& local) -> const Text& {
        uint64_t n = id_number(local, 3);
        return n >= 1 && n <= services.size() ? services[n - 1] : local;
    };
    for (size_t k = 0; k < services.size(); ++k) in.calendars[k].service_id = services[k];
    for (auto& d : in.calendar_dates) d.service_id = service(d.service_id);

    // Trip n of the document is the batch's trip_counter + n (numbers left out stay unused, as
    // on the batch's own state), shape k its shape_counter + k.
    std::vector<Text> trips(p.trip_numbers);
    for (auto& t : in.trips) {
        uint64_t n = id_number(t.id, 4);
        if (n >= 1 && n <= trips.size()) {
            trips[n - 1] = numbered_id("TRIP", ctx.trip_counter + n, 8);
            t.id = trips[n - 1];
        }
    }
    std::vector<Text> shapes(in.shapes.size());
    for (size_t k = 0; k < shapes.size(); ++k)
        shapes[k] = numbered_id("SHAPE", ctx.shape_counter + k + 1, 6);
    ctx.trip_counter += p.trip_numbers;
    ctx.shape_counter += shapes.size();

    // The stop times take their trips' ids run by run, counted once a run (see RetainRun): the
    // copies stay in the feed, untouched, until `ids` is flushed at the end of the loop, and the
    // trips' ids keep the blocks alive meanwhile. They go straight into the feed: `merge` finds
    // none left to append.
    {
        auto& out = feed.stop_times;
        const size_t need = out.size() + in.stop_times.size();
        // The feed grows geometrically, never to the exact size, or each document would copy
        // all of the earlier ones' stop times again.
        if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
        velora_core::RetainRun ids;
        auto st = in.stop_times.begin();
        const Text none;
        for (const auto& [number, count] : p.stop_time_runs) {
            const Text& id = number >= 1 && number <= trips.size() ? trips[number - 1] : none;
            for (size_t i = 0; i < count; ++i, ++st) {
                out.push_back(std::move(*st));
                out.back().trip_id = ids.copy(id);
            }
        }
        in.stop_times.clear();
    }
    for (auto& t : in.trips) {
        t.service_id = service(t.service_id);
        if (t.shape_id) {
            uint64_t n = id_number(*t.shape_id, 5);
            if (n >= 1 && n <= shapes.size()) t.shape_id = shapes[n - 1];
        }
    }
    for (size_t k = 0; k < shapes.size(); ++k) in.shapes[k].id = std::move(shapes[k]);
    if (!p.blocks.empty()) {
        for (auto& u : p.blocks) u.service_id = service(u.service_id);
        const size_t first = p.local.warnings.size();
        velora_core::WarningSink sink(p.local.warnings);
        finish_blocks(p.blocks, in.trips, sink);
        name_warnings(p.name_warnings ? p.filename : OptText(), p.local.warnings, first);
    }
    merge(std::move(p.local), p.agency_keys, p.name_warnings ? p.filename : OptText(), p.filename);
}

// One operator is one agency: an operator met in an earlier document keeps that document's agency
// id; a new operator keeps its own id unless an earlier document gave it to another, then it is
// qualified by the operator's national code, else by the document. Routes follow their agencies;
// a route an earlier document gave identically is written once, and a route id an earlier
// document gave to another route is qualified by the document. Everything else is appended.
void TxcToGtfsConverter::Batch::merge(ConversionResult&& local, const std::vector<AgencyKey>& keys,
                                      const OptText& warning_name, const OptText& filename) {
    auto& in = local.feed;
    auto& feed = result_.feed;
    ++documents_;
    const std::string qualifier = document_qualifier(filename, documents_);
    const size_t first_merge_warning = local.warnings.size();
    velora_core::WarningSink warnings(local.warnings);

    TextMap<Text> agency_ids;  // the document's agency id -> the batch's
    for (size_t i = 0; i < in.agencies.size(); ++i) {
        auto& a = in.agencies[i];
        const AgencyKey& key = keys[i];
        const Text local_id = a.id.value_or(Text());
        if (auto earlier = agencies_.id_of(key.identity)) {
            Text id(*earlier);
            const Text* name = lookup(agency_names_, id.view());
            if (name && *name != a.name)
                warnings.add(codes::kOperatorNames,
                             velora_io::str_cat("Operator ", id.view(), " is named '", name->view(),
                                                "' in an earlier document and '", a.name.view(),
                                                "' here: the first name is kept"),
                             id.str());
            if (id != local_id) agency_ids.insert_or_assign(local_id, std::move(id));
            continue;
        }
        auto claim = agencies_.claim(local_id.view(), key.identity,
                                     key.noc && !key.noc->empty() ? key.noc->view() : qualifier);
        Text id(claim.id);
        if (claim.outcome == velora_feed::IdSpace::Outcome::Qualified) {
            warnings.add(codes::kIdQualified,
                         velora_io::str_cat("Agency id '", local_id.view(),
                                            "' belongs to another operator of an earlier "
                                            "document: written as '",
                                            id.view(), "'"),
                         id.str());
            agency_ids.insert_or_assign(local_id, id);
        }
        agency_names_.insert_or_assign(id, a.name);
        a.id = std::move(id);
        feed.agencies.push_back(std::move(a));
    }

    TextMap<Text> route_ids;  // the document's route id -> the batch's, where they differ
    size_t kept = 0;
    for (auto& r : in.routes) {
        if (r.agency_id && !agency_ids.empty())
            if (const Text* id = lookup(agency_ids, r.agency_id->view())) r.agency_id = *id;
        auto claim = routes_.claim(r.id.view(), route_identity(r), qualifier);
        using O = velora_feed::IdSpace::Outcome;
        if (claim.outcome != O::Kept) {
            Text id(claim.id);
            if (claim.outcome == O::Qualified)
                warnings.add(codes::kIdQualified,
                             velora_io::str_cat("Route id '", r.id.view(),
                                                "' belongs to another route of an earlier "
                                                "document: written as '",
                                                id.view(), "'"),
                             id.str());
            if (id != r.id) route_ids.insert_or_assign(r.id, id);
            if (claim.outcome == O::Same) continue;  // written once, by the earlier document
            r.id = std::move(id);
        }
        in.routes[kept++] = std::move(r);
    }
    in.routes.resize(kept);
    if (!route_ids.empty())
        for (auto& t : in.trips)
            if (const Text* id = lookup(route_ids, t.route_id.view())) t.route_id = *id;
    name_warnings(warning_name, local.warnings, first_merge_warning);

    append(feed.stops, std::move(in.stops));
    append(feed.routes, std::move(in.routes));
    append(feed.calendars, std::move(in.calendars));
    append(feed.calendar_dates, std::move(in.calendar_dates));
    append(feed.trips, std::move(in.trips));
    append(feed.stop_times, std::move(in.stop_times));
    append(feed.shapes, std::move(in.shapes));
    append(result_.warnings, std::move(local.warnings));
}

ConversionResult TxcToGtfsConverter::Batch::finish() && {
    merge_agencies(result_.feed.agencies);
    result_.stats = ConversionStats::of(result_.feed);
    return std::move(result_);
}

}  // namespace velora_convert
