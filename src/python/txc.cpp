// TxcDocument: a parsed TransXChange document, read-only from Python.
#include "python/classes.hpp"
#include "python/frame.hpp"
#include "txc/reader.hpp"

namespace velora_py {

using velora_txc::TxcDocument;
using velora_txc::TxcReader;

namespace {

// Parses from the given path; any read or parse failure is raised as OSError.
PyObject* from_path(const Args& a) {
    auto [path] = a.bind<Path>({"path"});
    return wrap(unwrap(TxcReader::read_path(path.value), PyExc_OSError));
}

// Takes the `data` argument as Bytes; a document that fails to parse also raises OSError.
PyObject* from_bytes(const Args& a) {
    auto [data] = a.bind<Bytes>({"data"});
    return wrap(unwrap(TxcDocument::from_bytes(data.data), PyExc_OSError));
}

// The `xml` argument is converted to a string view, which is valid only for this call and is
// parsed at once.
PyObject* from_string(const Args& a) {
    auto [xml] = a.bind<std::string_view>({"xml"});
    return wrap(unwrap(TxcDocument::from_str(xml), PyExc_OSError));
}

// Maps each item through `field` and converts the result with `to_py`. `field` is captured by
// reference and used only while the list is being built.
template <class Range, class F>
PyObject* text_list(const Range& items, F&& field) {
    return to_py_list(items, [&](const auto& item) { return to_py(field(item)); });
}

// Gives one name per operator in document order, taken from each operator's `display_name()`, with
// no de-duplication.
PyObject* get_operator_names(TxcDocument& d, const Args& a) {
    a.none();
    return text_list(d.operators, [](const auto& o) { return o.display_name(); });
}

PyObject* get_service_codes(TxcDocument& d, const Args& a) {
    a.none();
    return text_list(d.services, [](const auto& s) { return s.service_code; });
}

PyObject* get_stop_codes(TxcDocument& d, const Args& a) {
    a.none();
    return text_list(d.stop_points, [](const auto& s) { return s.atco_code; });
}

// The helper keeps every count property's conversion to an unsigned integer in one place.
PyObject* count(size_t n) {
    return to_py_uint(n);
}

}  // namespace

// Registers no constructor; in this code the three static methods are the only ways a document is
// built. Every property and method only reads the parsed document.
void add_txc_document(PyObject* m) {
    ClassDef<TxcDocument>("TxcDocument", "Python wrapper for TXC document.")
        .static_method<"from_path", &from_path>(
            "from_path(path)\n--\n\nParse a TXC document from a file path.")
        .static_method<"from_bytes", &from_bytes>(
            "from_bytes(data)\n--\n\nParse a TXC document from bytes.")
        .static_method<"from_string", &from_string>(
            "from_string(xml)\n--\n\nParse a TXC document from a string.")
        .property(
            "schema_version", [](const TxcDocument& d) { return to_py(d.schema_version); },
            "Schema version of the document.")
        .property(
            "filename", [](const TxcDocument& d) { return to_py(d.filename); },
            "Filename (if loaded from file).")
        .property(
            "operator_count", [](const TxcDocument& d) { return count(d.operators.size()); },
            "Number of operators.")
        .property(
            "service_count", [](const TxcDocument& d) { return count(d.services.size()); },
            "Number of services.")
        .property(
            "stop_point_count", [](const TxcDocument& d) { return count(d.stop_points.size()); },
            "Number of stop points.")
        .property(
            "vehicle_journey_count",
            [](const TxcDocument& d) { return count(d.vehicle_journeys.size()); },
            "Number of vehicle journeys.")
        .property(
            "journey_pattern_section_count",
            [](const TxcDocument& d) { return count(d.journey_pattern_sections.size()); },
            "Number of journey pattern sections.")
        .method<"get_operator_names", &get_operator_names>(
            "get_operator_names($self)\n--\n\nGet operator names.")
        .method<"get_service_codes", &get_service_codes>(
            "get_service_codes($self)\n--\n\nGet service codes.")
        .method<"get_stop_codes", &get_stop_codes>(
            "get_stop_codes($self)\n--\n\nGet stop ATCO codes.")
        .repr([](const TxcDocument& d) {
            // Shows the schema version and four collection sizes; the journey pattern section
            // count appears only as a property.
            return Repr("TxcDocument")
                .text("version", d.schema_version)
                .integer("operators", d.operators.size())
                .integer("services", d.services.size())
                .integer("stops", d.stop_points.size())
                .integer("journeys", d.vehicle_journeys.size())
                .finish();
        })
        .add_to(m);
}

}  // namespace velora_py
