// Routes from the lines of each service.
#include <string>

#include "convert/steps.hpp"

namespace velora_convert {

namespace {
// "a - b", or the one present, or nothing.
OptText joined(const OptText& a, const OptText& b) {
    if (a && b) {
        std::string s;
        s.reserve(a->size() + b->size() + 3);
        s.append(a->view()).append(" - ").append(b->view());
        return Text(s);
    }
    return a ? a : b;
}

// The service's own description, else the line's outbound and inbound descriptions, else the
// service's origin and destination.
OptText long_name(const velora_txc::TxcService& svc, const velora_txc::TxcLine& line) {
    if (svc.description) return svc.description;
    if (OptText d = joined(line.outbound_description, line.inbound_description)) return d;
    return joined(svc.origin, svc.destination);  // absent when neither is there
}
}  // namespace

std::vector<velora_core::Route> map_routes(const TxcDocument& doc, MappingContext& ctx) {
    std::vector<velora_core::Route> out;
    std::string id;
    for (const auto& svc : doc.services) {
        for (const auto& line : svc.lines) {
            id.assign(svc.service_code.view()).append("_").append(line.id.view());
            Text route_id(id);
            // The line id alone is the key: a later service with the same line id wins the entry.
            record(ctx.route_ids, line.id, route_id);
            if (!ctx.emitted_route_ids.insert(route_id).second) continue;
            velora_core::Route r;
            r.id = std::move(route_id);
            r.agency_id = svc.registered_operator_ref;
            r.short_name = line.line_name;  // present even when empty
            r.long_name = long_name(svc, line);
            r.route_type = velora_core::RouteType::Bus;
            out.push_back(std::move(r));
        }
    }
    return out;
}

}  // namespace velora_convert
