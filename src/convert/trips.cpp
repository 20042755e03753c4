// Trips from vehicle journeys.

#include "convert/steps.hpp"

namespace velora_convert {

std::optional<velora_core::Direction> direction_of(const OptText& text) {
    if (!text) return std::nullopt;
    std::string_view d = text->view();
    if (d.size() > 8) return std::nullopt;  // longer than any word recognised
    // The length check above keeps this copy inside the 8-byte buffer; only ASCII A-Z are lowered,
    // so "Inbound" reads as "inbound" and gives Inbound, while "OUTWARD" gives nothing.
    char lower[8];
    for (size_t i = 0; i < d.size(); ++i)
        lower[i] = d[i] >= 'A' && d[i] <= 'Z' ? char(d[i] - 'A' + 'a') : d[i];
    std::string_view l(lower, d.size());
    if (l == "outbound" || l == "out") return velora_core::Direction::Outbound;
    if (l == "inbound" || l == "in") return velora_core::Direction::Inbound;
    return std::nullopt;
}

std::vector<velora_core::Trip> map_trips(const TxcDocument& doc, MappingContext& ctx) {
    std::vector<velora_core::Trip> out;
    out.reserve(doc.vehicle_journeys.size());
    // Cleared per document because the stop-times step treats these ids as one per journey, by
    // position, only when their count equals this document's journey count.
    ctx.journey_trip_ids.clear();
    ctx.journey_trip_ids.reserve(doc.vehicle_journeys.size());
    for (const auto& vj : doc.vehicle_journeys) {
        velora_core::Trip t;
        // The counter lives in the context, so the numbers keep rising across calls that share it.
        t.id = numbered_id("TRIP", ++ctx.trip_counter, 8);
        record(ctx.trip_ids, vj.vehicle_journey_code, t.id);
        ctx.journey_trip_ids.push_back(t.id);
        const Text* route = lookup(ctx.route_ids, vj.line_ref);
        t.route_id = route ? *route : vj.line_ref;
        const Text* service = lookup(ctx.service_ids, vj.service_ref);
        t.service_id = service ? *service : vj.service_ref;
        // A failed lookup keeps the document's raw reference and marks the context.
        if (!route || !service) ctx.unresolved_trips = true;
        t.headsign = vj.destination_display;
        t.direction_id = direction_of(vj.direction);
        t.block_id = vj.block_ref;
        t.vehicle_journey_code = vj.vehicle_journey_code;
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace velora_convert
