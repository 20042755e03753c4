// Agencies from the operators of a document.
#include "convert/steps.hpp"
#include "io/str_cat.hpp"

namespace velora_convert {

namespace {
// Builds one agency from an id and a name; the URL and timezone come from the options and the
// language is always "en".
velora_core::Agency agency(Text id, Text name, const ConversionOptions& options) {
    velora_core::Agency a;
    a.id = std::move(id);  // present even when empty
    a.name = std::move(name);
    a.url = options.default_agency_url;
    a.timezone = options.default_timezone;
    a.lang = Text("en");
    return a;
}
}  // namespace

// Gives one agency per operator, in the document's order, so agency i matches operator i.
std::vector<velora_core::Agency> map_agencies(const TxcDocument& doc,
                                              const ConversionOptions& options) {
    std::vector<velora_core::Agency> out;
    auto make = [&](Text id, Text name) {
        out.push_back(agency(std::move(id), std::move(name), options));
    };
    // With no operators, a single "DEFAULT" agency is returned so that routes still have an agency
    // to point to.
    if (doc.operators.empty()) {
        make(Text("DEFAULT"), Text("Unknown Operator"));
        return out;
    }
    out.reserve(doc.operators.size());
    for (const auto& op : doc.operators) make(op.id, op.display_name());
    return out;
}

// Gives every route an agency that exists: either an agency made by map_agencies or one that is
// appended here.
void resolve_operators(const TxcDocument& doc, const ConversionOptions& options,
                       std::vector<velora_core::Agency>& agencies,
                       std::vector<velora_core::Route>& routes,
                       velora_core::WarningSink& warnings) {
    TextSet known;  // the operators' ids, or "DEFAULT"
    for (const auto& a : agencies)
        if (a.id) known.insert(*a.id);
    const size_t operators = doc.operators.size();
    TextSet reported;  // each reference is reported once
    for (auto& r : routes) {
        // If a route names no agency, it takes the first operator's id. When there are no
        // operators, it takes the default agency, which depends on agencies not being empty.
        if (!r.agency_id) {
            // Without operators there is the default agency alone.
            r.agency_id = operators ? doc.operators.front().id : agencies.front().id;
            // The warning is given only when more than one operator could have been meant, and
            // only once per call.
            if (operators > 1 && reported.insert(Text()).second)
                warnings.add(codes::kUnknownOperator,
                             velora_io::str_cat("A service names no operator: its routes are "
                                                "given to the first, ",
                                                r.agency_id->view()));
            continue;
        }
        if (known.contains(*r.agency_id)) continue;
        const Text ref = *r.agency_id;
        const bool first = reported.insert(ref).second;
        // With exactly one operator, any unknown reference must mean that operator, so the route
        // is reassigned to it.
        if (operators == 1) {
            r.agency_id = doc.operators.front().id;
            if (first)
                warnings.add(codes::kUnknownOperator,
                             velora_io::str_cat("Operator reference '", ref.view(),
                                                "' names no operator of the document: its routes "
                                                "are given to the only one, ",
                                                r.agency_id->view()),
                             ref.str());
        } else if (first) {
            // With several operators, the unknown reference keeps its id. The first route that
            // uses it causes an agency of that id to be appended, and later routes reuse that
            // agency because `reported` blocks a second one.
            warnings.add(codes::kUnknownOperator,
                         velora_io::str_cat("Operator reference '", ref.view(),
                                            "' names no operator of the document: an agency of "
                                            "that id is written"),
                         ref.str());
            agencies.push_back(agency(ref, ref, options));
        }
    }
}

}  // namespace velora_convert
