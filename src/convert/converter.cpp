#include "convert/converter.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <type_traits>

#include "convert/days.hpp"
#include "convert/steps.hpp"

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

// The steps in their fixed order: the trips step reads the route and service ids the routes and
// calendars steps recorded, the stop-times step the stop and trip ids. Full fidelity shares the
// agencies, stops and routes steps, decides each journey's days in its own calendars step, then
// maps the journeys in one step (trips, stop times, shapes, blocks); its warnings name their
// document. `stop_warnings`, when given, is set to the number of warnings the stops step raised.
void convert_into(const TxcDocument& doc, const ConversionOptions& options, MappingContext& ctx,
                  ConversionResult& r, size_t* stop_warnings = nullptr) {
    auto& feed = r.feed;
    const TextMarks first = marks(feed);
    const size_t first_warning = r.warnings.size();
    velora_core::WarningSink warnings(r.warnings);
    append(feed.agencies, map_agencies(doc, options));
    // Stop locations apply in basic mode too when given; without them basic stops are unchanged.
    const StopRules stop_rules{options.fidelity == Fidelity::Full, options.stop_locations.get()};
    append(feed.stops, map_stops(doc, ctx, stop_rules, warnings));
    if (stop_warnings) *stop_warnings = r.warnings.size() - first_warning;
    append(feed.routes, map_routes(doc, ctx));
    auto [calendars, dates] =
        options.fidelity == Fidelity::Full
            ? map_calendars_full(doc, options, document_region(doc, options, warnings), ctx,
                                 warnings)
            : map_calendars(doc, options, ctx);
    append(feed.calendars, std::move(calendars));
    append(feed.calendar_dates, std::move(dates));
    if (options.fidelity == Fidelity::Basic) {
        append(feed.trips, map_trips(doc, ctx));
        append_stop_times(doc, ctx, warnings, feed.stop_times);
        if (options.include_shapes) append(feed.shapes, map_shapes(doc, ctx));
        clean_texts(feed, first);
        return;
    }
    map_journeys_full(doc, options, ctx, warnings, feed);
    clean_texts(feed, first);
    ctx.journey_service_ids.clear();  // they belong to this document only
    name_warnings(doc.filename, r.warnings, first_warning);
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
    : options_(&converter.options_), ctx_(MappingContext::new_()) {}

void TxcToGtfsConverter::Batch::add(const velora_txc::TxcDocument& document) {
    convert_into(document, *options_, ctx_, result_);
}

PreparedDocument TxcToGtfsConverter::prepare(const velora_txc::TxcDocument& document) const {
    PreparedDocument p;
    MappingContext ctx = MappingContext::new_();
    ctx.record_misses = true;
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
            p.stop_time_runs.push_back({size_t(id_number(st.trip_id, 4) - 1), 0});
        }
        ++p.stop_time_runs.back().second;
        st.trip_id = Text();
    }
    p.route_ids = std::move(ctx.route_ids);
    p.service_ids = std::move(ctx.service_ids);
    p.route_misses = std::move(ctx.route_misses);
    p.service_misses = std::move(ctx.service_misses);
    if (options_.fidelity == Fidelity::Full) p.filename = document.filename;
    return p;
}

// The batch's state takes what the document's own state held: stops and routes not given before,
// the line and service maps, the counters. Ids numbered from 1 are renumbered after the batch's;
// a reference the document's state lacked is looked up in the batch's, as `add` of the document
// would have done. The lists are in the order `add` appends them.
void TxcToGtfsConverter::Batch::add(PreparedDocument&& p) {
    auto& in = p.local.feed;
    auto& feed = result_.feed;
    auto& ctx = ctx_;
    append(feed.agencies, std::move(in.agencies));

    // A stop an earlier document gave is left out, and so is the warning it raised.
    std::vector<bool> dropped;
    for (size_t i = 0; i < in.stops.size(); ++i) {
        auto& s = in.stops[i];
        if (ctx.stop_ids.try_emplace(s.id, s.id).second) {
            feed.stops.push_back(std::move(s));
        } else if (!p.stop_warning.empty() && p.stop_warning[i] != size_t(-1)) {
            dropped.resize(p.local.warnings.size());
            dropped[p.stop_warning[i]] = true;
        }
    }
    // Every key of the document's map is recorded there: the batch's entry is replaced as `add`
    // replaces it, and the order of the records does not matter.
    for (const auto& [line, route] : p.route_ids) record(ctx.route_ids, line, route);
    for (auto& r : in.routes)
        if (ctx.emitted_route_ids.insert(r.id).second) feed.routes.push_back(std::move(r));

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
    for (const auto& [code, id] : p.service_ids) record(ctx.service_ids, code, service(id));
    append(feed.calendars, std::move(in.calendars));
    append(feed.calendar_dates, std::move(in.calendar_dates));

    // Trip k of the document is the batch's trip_counter + k, shape k its shape_counter + k.
    std::vector<Text> trips(in.trips.size());
    for (size_t k = 0; k < trips.size(); ++k)
        trips[k] = numbered_id("TRIP", ctx.trip_counter + k + 1, 8);
    std::vector<Text> shapes(in.shapes.size());
    for (size_t k = 0; k < shapes.size(); ++k)
        shapes[k] = numbered_id("SHAPE", ctx.shape_counter + k + 1, 6);
    ctx.trip_counter += trips.size();
    ctx.shape_counter += shapes.size();

    // The stop times take their trips' ids run by run, counted once a run (see RetainRun): the
    // copies stay in the feed, untouched, until `ids` is flushed at the end of the loop, and the
    // trips' ids keep the blocks alive meanwhile.
    {
        auto& out = feed.stop_times;
        const size_t need = out.size() + in.stop_times.size();
        // The feed grows geometrically, never to the exact size, or each document would copy
        // all of the earlier ones' stop times again.
        if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
        velora_core::RetainRun ids;
        auto st = in.stop_times.begin();
        const Text none;
        for (const auto& [trip, count] : p.stop_time_runs) {
            const Text& id = trip < trips.size() ? trips[trip] : none;
            for (size_t i = 0; i < count; ++i, ++st) {
                out.push_back(std::move(*st));
                out.back().trip_id = ids.copy(id);
            }
        }
        in.stop_times.clear();
    }
    auto next_miss = p.service_misses.begin();
    for (size_t k = 0; k < in.trips.size(); ++k) {
        auto& t = in.trips[k];
        t.id = std::move(trips[k]);
        if (next_miss != p.service_misses.end() && next_miss->trip == k)
            ++next_miss;  // kept as the document wrote it, unless the batch knows it (below)
        else
            t.service_id = service(t.service_id);
        if (t.shape_id) {
            uint64_t n = id_number(*t.shape_id, 5);
            if (n >= 1 && n <= shapes.size()) t.shape_id = shapes[n - 1];
        }
    }
    for (const auto& m : p.route_misses)
        if (const Text* route = lookup(ctx.route_ids, m.ref.view()))
            in.trips[m.trip].route_id = *route;
    for (const auto& m : p.service_misses)
        if (const Text* id = lookup(ctx.service_ids, m.ref.view()))
            in.trips[m.trip].service_id = *id;
    for (size_t k = 0; k < shapes.size(); ++k) in.shapes[k].id = std::move(shapes[k]);
    for (auto& u : p.blocks) u.service_id = service(u.service_id);

    const size_t trip_offset = feed.trips.size();
    append(feed.trips, std::move(in.trips));
    append(feed.shapes, std::move(in.shapes));

    auto& warnings = result_.warnings;
    for (size_t i = 0; i < p.local.warnings.size(); ++i)
        if (dropped.empty() || !dropped[i]) warnings.push_back(std::move(p.local.warnings[i]));
    if (!p.blocks.empty()) {
        for (auto& u : p.blocks) u.trip += trip_offset;
        const size_t first = warnings.size();
        velora_core::WarningSink sink(warnings);
        finish_blocks(p.blocks, feed.trips, sink);
        name_warnings(p.filename, warnings, first);
    }
}

ConversionResult TxcToGtfsConverter::Batch::finish() && {
    merge_agencies(result_.feed.agencies);
    result_.stats = ConversionStats::of(result_.feed);
    return std::move(result_);
}

}  // namespace velora_convert
