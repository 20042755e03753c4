// Shapes from the tracks of route sections.

#include "convert/steps.hpp"

namespace velora_convert {

std::vector<velora_core::Shape> map_shapes(const TxcDocument& doc, MappingContext& ctx) {
    std::vector<velora_core::Shape> out;
    for (const auto& section : doc.route_sections) {
        std::vector<velora_core::ShapePoint> points;
        uint32_t sequence = 0;
        double distance = 0.0;
        for (const auto& link : section.route_links) {
            // Every point of a link carries the distance travelled up to the start of the link.
            if (link.track)
                for (const auto& [lat, lon] : *link.track)
                    points.push_back({lat, lon, sequence++, distance});
            if (link.distance) distance += double(*link.distance);
        }
        if (points.empty()) continue;  // no shape, no number used
        Text id = numbered_id("SHAPE", ++ctx.shape_counter, 6);
        out.push_back({std::move(id), std::move(points)});
    }
    return out;
}

}  // namespace velora_convert
