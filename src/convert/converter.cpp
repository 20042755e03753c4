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

// The steps in their fixed order: the trips step reads the route and service ids the routes and
// calendars steps recorded, the stop-times step the stop and trip ids. Full fidelity shares the
// agencies, stops and routes steps, decides each journey's days in its own calendars step, then maps
// the journeys in one step (trips, stop times, shapes, blocks); its warnings name their document.
void convert_into(const TxcDocument& doc, const ConversionOptions& options, MappingContext& ctx,
                  ConversionResult& r) {
    auto& feed = r.feed;
    const size_t first_warning = r.warnings.size();
    velora_core::WarningSink warnings(r.warnings);
    append(feed.agencies, map_agencies(doc, options));
    // Stop locations apply in basic mode too when given; without them basic stops are unchanged.
    const StopRules stop_rules{options.fidelity == Fidelity::Full, options.stop_locations.get()};
    append(feed.stops, map_stops(doc, ctx, stop_rules, warnings));
    append(feed.routes, map_routes(doc, ctx));
    auto [calendars, dates] = options.fidelity == Fidelity::Full
                                  ? map_calendars_full(doc, options, ctx, warnings)
                                  : map_calendars(doc, options, ctx);
    append(feed.calendars, std::move(calendars));
    append(feed.calendar_dates, std::move(dates));
    if (options.fidelity == Fidelity::Basic) {
        append(feed.trips, map_trips(doc, ctx));
        append_stop_times(doc, ctx, warnings, feed.stop_times);
        if (options.include_shapes) append(feed.shapes, map_shapes(doc, ctx));
        return;
    }
    map_journeys_full(doc, options, ctx, warnings, feed);
    ctx.journey_service_ids.clear();  // they belong to this document only
    if (!doc.filename) return;
    const std::string name(doc.filename->view());
    for (size_t i = first_warning; i < r.warnings.size(); ++i) {
        auto& w = r.warnings[i];
        w.message = name + ": " + w.message;
        if (!w.context) w.context = name;
    }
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

ConversionResult TxcToGtfsConverter::Batch::finish() && {
    merge_agencies(result_.feed.agencies);
    result_.stats = ConversionStats::of(result_.feed);
    return std::move(result_);
}

}  // namespace velora_convert
