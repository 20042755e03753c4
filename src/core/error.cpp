/*
 * Builds the display texts of the three error types. Each one puts a fixed label for its kind
 * before its payload. AdapterError picks the text by the alternative it holds and nests the
 * ParseError or ValidationError text inside it.
 */
#include "core/error.hpp"

#include <cstring>

namespace velora_core {

ParseError ParseError::io(std::error_code ec) {
    // An error of value 2 reads "<system message> (os error 2)".
    ParseError e{Kind::Io, ec.message() + " (os error " + std::to_string(ec.value()) + ")"};
    // Both categories hold errno values on the systems built for.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        e.errnum_ = ec.value();
    return e;
}

std::string ParseError::display() const {
    static constexpr const char* kPrefix[] = {
        "I/O error: ",           "CSV parsing error: ",   "XML parsing error: ",
        "JSON parsing error: ",  "Invalid data: ",        "Missing required field: ",
        "Invalid date format: ", "Invalid time format: ", "Unsupported schema version: ",
        "Zip archive error: ",
    };
    // Indexed by the kind's number, so kPrefix must follow the order of the Kind enumerators, and
    // a new Kind needs an entry at the same position.
    return kPrefix[static_cast<int>(kind_)] + payload_;
}

std::string ValidationError::display() const {
    const auto& f = fields_;
    // The fields are positional, in the order each factory takes them: duplicate_id("stops.txt",
    // "stop_id", "S1") gives "Duplicate ID: stops.txt.stop_id = 'S1'".
    switch (kind_) {
        case Kind::MissingFile:
            return "Required file missing: " + f[0];
        case Kind::InvalidFieldValue:
            return "Invalid field value in " + f[0] + ": " + f[1] + " = '" + f[2] + "' - " + f[3];
        case Kind::ReferentialIntegrity:
            return "Referential integrity error: " + f[0] + "." + f[1] +
                   " references non-existent " + f[2] + "." + f[3] + " = '" + f[4] + "'";
        case Kind::DuplicateId:
            return "Duplicate ID: " + f[0] + "." + f[1] + " = '" + f[2] + "'";
    }
    // Reached only for a kind value outside the listed enumerators.
    return {};
}

std::string AdapterError::display() const {
    struct Visitor {
        std::string operator()(const ParseError& e) const { return "Parse error: " + e.display(); }
        std::string operator()(const Mapping& e) const {
            return "Mapping error: " + e.what + " - " + e.problem;
        }
        std::string operator()(const MissingReference& e) const {
            return "Missing reference: " + e.kind + " '" + e.id + "' not found";
        }
        std::string operator()(const Conversion& e) const {
            return "Conversion error: " + e.message;
        }
        std::string operator()(const ValidationError& e) const {
            return "Validation error: " + e.display();
        }
    };
    // std::visit calls the operator that matches the alternative held in value_.
    return std::visit(Visitor{}, value_);
}

}  // namespace velora_core
