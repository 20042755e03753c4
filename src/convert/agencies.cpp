// Agencies from the operators of a document.
#include "convert/steps.hpp"

namespace velora_convert {

std::vector<velora_core::Agency> map_agencies(const TxcDocument& doc,
                                              const ConversionOptions& options) {
    std::vector<velora_core::Agency> out;
    auto make = [&](Text id, Text name) {
        velora_core::Agency a;
        a.id = std::move(id);  // present even when empty
        a.name = std::move(name);
        a.url = options.default_agency_url;
        a.timezone = options.default_timezone;
        a.lang = Text("en");
        out.push_back(std::move(a));
    };
    if (doc.operators.empty()) {
        make(Text("DEFAULT"), Text("Unknown Operator"));
        return out;
    }
    out.reserve(doc.operators.size());
    for (const auto& op : doc.operators) make(op.id, op.display_name());
    return out;
}

}  // namespace velora_convert
