/*
 * Derives display texts for TransXChange records, and converts schema versions to and from text.
 */
#include "txc/model.hpp"

#include <string>

namespace velora_txc {

Text TxcOperator::display_name() const {
    if (trading_name) return *trading_name;
    if (operator_short_name) return *operator_short_name;
    if (operator_name_on_licence) return *operator_name_on_licence;
    return id;
}

Text TxcStopPoint::display_name() const {
    // A present but empty name is used as it is.
    const Text& base = common_name         ? *common_name
                       : short_common_name ? *short_common_name
                                           : atco_code;
    // Given a base "High Street" and an indicator "opp", the result is "High Street (opp)"; the
    // reserve covers the three added characters.
    if (!indicator) return base;
    std::string out;
    out.reserve(base.size() + indicator->size() + 3);
    out.append(base.view()).append(" (").append(indicator->view()).append(")");
    return Text(out);
}

std::string_view text(TxcSchemaVersion v) noexcept {
    switch (v) {
        case TxcSchemaVersion::V2_4:
            return "2.4";
        case TxcSchemaVersion::V2_5:
            return "2.5";
        case TxcSchemaVersion::Unknown:
            // Unknown falls through to the shared "unknown" return, which also covers any value
            // outside the enumerators.
            break;
    }
    return "unknown";
}

TxcSchemaVersion from_schema_location(std::string_view location) noexcept {
    // A plain substring search with 2.5 tried first, so a location containing both "2.5" and "2.4"
    // yields V2_5.
    if (location.find("2.5") != std::string_view::npos) return TxcSchemaVersion::V2_5;
    if (location.find("2.4") != std::string_view::npos) return TxcSchemaVersion::V2_4;
    return TxcSchemaVersion::Unknown;
}

}  // namespace velora_txc
