#include "convert/converter.hpp"

#include <algorithm>
#include <iterator>

#include "convert/days.hpp"
#include "convert/steps.hpp"

namespace velora_convert {

namespace {
template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
    if (to.empty()) {
        to = std::move(from);
        return;
    }
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// The full conversion: the same agencies, stops and routes, the days of each journey, then one step
// for the journeys (trips, stop times, shapes, blocks). Its warnings name the document they come
// from.
void convert_full(const TxcDocument& doc, const ConversionOptions& options, MappingContext& ctx,
                  ConversionResult& r) {
    auto& feed = r.feed;
    const size_t first_warning = r.warnings.size();
    append(feed.agencies, map_agencies(doc, options));
    append(feed.stops, map_stops(doc, ctx));
    append(feed.routes, map_routes(doc, ctx));
    velora_core::WarningSink warnings(r.warnings);
    auto [calendars, dates] = map_calendars_full(doc, options, ctx, warnings);
    append(feed.calendars, std::move(calendars));
    append(feed.calendar_dates, std::move(dates));
    map_journeys_full(doc, options, ctx, warnings, feed);
    ctx.journey_service_ids.clear();  // they belong to this document only
    if (!doc.filename) return;
    for (size_t i = first_warning; i < r.warnings.size(); ++i) {
        auto& w = r.warnings[i];
        w.message = std::string(doc.filename->view()) + ": " + w.message;
        if (!w.context) w.context = std::string(doc.filename->view());
    }
}

// The steps in their fixed order: the trips step reads the route and service ids the routes and
// calendars steps recorded, the stop-times step the stop and trip ids.
void convert_into(const TxcDocument& doc, const ConversionOptions& options, MappingContext& ctx,
                  ConversionResult& r) {
    if (options.fidelity == Fidelity::Full) return convert_full(doc, options, ctx, r);
    auto& feed = r.feed;
    append(feed.agencies, map_agencies(doc, options));
    append(feed.stops, map_stops(doc, ctx));
    append(feed.routes, map_routes(doc, ctx));
    auto [calendars, dates] = map_calendars(doc, options, ctx);
    append(feed.calendars, std::move(calendars));
    append(feed.calendar_dates, std::move(dates));
    append(feed.trips, map_trips(doc, ctx));
    velora_core::WarningSink warnings(r.warnings);
    append_stop_times(doc, ctx, warnings, feed.stop_times);
    if (options.include_shapes) append(feed.shapes, map_shapes(doc, ctx));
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
    MappingContext ctx = MappingContext::new_();
    ConversionResult r;
    for (auto& doc : documents) {
        convert_into(doc, options_, ctx, r);
        doc = velora_txc::TxcDocument{};  // consumed: its memory goes back before the next one
    }
    merge_agencies(r.feed.agencies);
    r.stats = ConversionStats::of(r.feed);
    return r;
}

}  // namespace velora_convert
