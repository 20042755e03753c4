// Stops from the stop points of a document: positions from the document, else from the stop
// locations the caller loaded; names from the document, else from those locations.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "io/str_cat.hpp"
#include "stops/positions.hpp"

#include "convert/steps.hpp"

namespace velora_convert {

namespace {

// Where the document puts a stop point. Basic: latitude and longitude as given, else easting and
// northing by the plain projection (OSGB36 values). Full: only usable values (in range, not 0,0),
// and easting and northing shifted to WGS84.
std::optional<LatLon> document_position(const velora_txc::TxcStopPoint& sp, bool full) {
    if (!full) {
        if (sp.latitude && sp.longitude) return LatLon{*sp.latitude, *sp.longitude};
        if (sp.easting && sp.northing)
            return bng_to_lat_lon(double(*sp.easting), double(*sp.northing));
        return std::nullopt;
    }
    if (sp.latitude && sp.longitude && velora_stops::usable_lat_lon(*sp.latitude, *sp.longitude))
        return LatLon{*sp.latitude, *sp.longitude};
    if (sp.easting && sp.northing &&
        velora_stops::usable_grid(double(*sp.easting), double(*sp.northing)))
        return velora_stops::grid_to_wgs84(double(*sp.easting), double(*sp.northing));
    return std::nullopt;
}

// A present, non-empty common name or short common name.
bool has_own_name(const velora_txc::TxcStopPoint& sp) {
    return (sp.common_name && !sp.common_name->empty()) ||
           (sp.short_common_name && !sp.short_common_name->empty());
}

// `base` followed by the indicator in parentheses, as the document's display name is built.
velora_core::Text name_with_indicator(std::string_view base,
                                      const velora_core::OptText& indicator) {
    if (!indicator) return velora_core::Text(base);
    return velora_core::Text(velora_io::str_cat(base, " (", indicator->view(), ")"));
}

}  // namespace

std::vector<velora_core::Stop> map_stops(const TxcDocument& doc, MappingContext& ctx) {
    velora_core::WarningSink unused;  // basic rules without locations never warn
    return map_stops(doc, ctx, StopRules{}, unused);
}

std::vector<velora_core::Stop> map_stops(const TxcDocument& doc, MappingContext& ctx,
                                         const StopRules& rules,
                                         velora_core::WarningSink& warnings) {
    const velora_stops::StopLocations* table = rules.locations;
    // Whether a stop left without a position is reported: whenever the caller asked for the new
    // rules or supplied locations; the basic rules alone keep their silent 0,0.
    const bool report = rules.full || table;
    std::vector<velora_core::Stop> out;
    out.reserve(doc.stop_points.size());

    // Sets the position of `s` (from the document's `pos`, else the locations), and its name from
    // the locations when the document gives it none; reports a stop left without a position.
    auto place = [&](velora_core::Stop& s, std::optional<LatLon> pos, bool named,
                     const velora_core::OptText& indicator, bool report) {
        // A document position of exactly 0,0 is the placeholder of a stop without one, whenever
        // locations can give a better answer.
        if (table && pos && pos->latitude == 0 && pos->longitude == 0) pos.reset();
        if (table && (!pos || !named)) {
            if (auto found = table->find(s.id.view())) {
                if (!pos) pos = found->position;
                if (!named && !found->name.empty())
                    s.name = name_with_indicator(found->name, indicator);
            }
        }
        if (pos) {
            s.latitude = pos->latitude;
            s.longitude = pos->longitude;
        } else if (report) {
            warnings.add(
                codes::kMissingStopLocation,
                velora_io::str_cat("No location for stop ", s.id.view(), ", written at 0,0"),
                s.id.str());
        }
        s.location_type = velora_core::LocationType::Stop;
        s.atco_code = s.id;
        s.naptan_code = s.id;
    };

    for (const auto& sp : doc.stop_points) {
        // The stop id is the ATCO code, so a code already in the map is a stop already emitted.
        if (!ctx.stop_ids.try_emplace(sp.atco_code, sp.atco_code).second) continue;
        velora_core::Stop s;
        s.id = sp.atco_code;
        s.code = sp.atco_code;
        s.name = sp.display_name();
        s.desc = sp.street;
        s.platform_code = sp.indicator;
        place(s, document_position(sp, rules.full), has_own_name(sp), sp.indicator, report);
        out.push_back(std::move(s));
    }

    // Full, or when asked: a stop that journeys call at without the document listing it is
    // written too, in the order of first call, so that no stop time refers to a stop the feed
    // lacks; one left without a position is reported whatever the rules.
    if (rules.full || rules.called) {
        // The reader gives one text (one block) to every occurrence of a code, so a code met
        // before is mostly known by the address of its bytes, without hashing them: a small
        // table remembers the addresses of codes already in the map (they were there or were
        // put there), each in the slot its address picks, a later one taking the slot over.
        // A code whose address is not there is looked up as usual.
        // Twice the listed stops' number of slots, a power of two: most codes keep their slot.
        const size_t slots =
            std::bit_ceil(std::clamp<size_t>(2 * doc.stop_points.size(), 64, 1 << 18));
        std::vector<const char*> known(slots, nullptr);
        for (const auto& section : doc.journey_pattern_sections) {
            for (const auto& link : section.timing_links) {
                for (const velora_txc::TxcJourneyPatternStopUsage* u : {&link.from, &link.to}) {
                    const Text& code = u->stop_point_ref;
                    if (code.empty()) continue;
                    const char*& slot = known[(uintptr_t(code.data()) >> 4) & (slots - 1)];
                    if (slot == code.data()) continue;
                    slot = code.data();  // the document outlives the step
                    if (!ctx.stop_ids.try_emplace(code, code).second) continue;
                    velora_core::Stop s;
                    s.id = code;
                    s.code = code;
                    s.name = code;
                    place(s, std::nullopt, false, std::nullopt, true);
                    out.push_back(std::move(s));
                }
            }
        }
    }
    return out;
}

}  // namespace velora_convert
