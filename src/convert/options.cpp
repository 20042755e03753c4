/*
 * Turns option texts into regions, fidelities and dates, and regions and fidelities back into
 * text. Region names match after ASCII lower-casing, while fidelity names and the date layout must
 * match exactly. Each parser reports failure as an empty optional or, for dates, a message.
 */
#include "convert/options.hpp"

namespace velora_convert {

std::string_view display_name(UkRegion r) noexcept {
    switch (r) {
        case UkRegion::Scotland:
            return "Scotland";
        case UkRegion::Wales:
            return "Wales";
        case UkRegion::NorthernIreland:
            return "NorthernIreland";
        case UkRegion::England:
            break;
    }
    // England, and any value outside the four named ones, reach this return.
    return "England";
}

std::optional<UkRegion> parse_region(std::string_view text) {
    std::string lower(text);
    // ASCII folding only: no region name has other letters, so any other text stays unmatched.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (lower == "england") return UkRegion::England;
    if (lower == "wales") return UkRegion::Wales;
    if (lower == "scotland") return UkRegion::Scotland;
    if (lower == "northernireland" || lower == "northern_ireland") return UkRegion::NorthernIreland;
    return std::nullopt;
}

bool is_auto_region(std::string_view text) noexcept {
    if (text.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i)
        if ((text[i] | 0x20) != "auto"[i]) return false;  // ASCII letters: | 0x20 lower-cases
    return true;
}

UkRegion region_from_text(std::string_view text) {
    // Unknown names, "auto" among them, fall back to England.
    return parse_region(text).value_or(UkRegion::England);
}

std::optional<Fidelity> parse_fidelity(std::string_view text) {
    if (text == "basic") return Fidelity::Basic;
    if (text == "full") return Fidelity::Full;
    return std::nullopt;
}

std::string_view text(Fidelity f) noexcept {
    return f == Fidelity::Full ? "full" : "basic";
}

std::expected<Date, std::string> parse_option_date(std::string_view t) {
    // Reads the fields in order, like a strftime-style parser would: 4 digits, '-', 2, '-', 2.
    size_t pos = 0;
    int fields[3] = {0, 0, 0};
    const size_t widths[3] = {4, 2, 2};
    for (int f = 0; f < 3; ++f) {
        if (f > 0) {
            // Separators are checked only between fields: "1234" alone fails here with premature
            // end.
            if (pos == t.size()) return std::unexpected("premature end of input");
            if (t[pos] != '-') return std::unexpected("input contains invalid characters");
            ++pos;
        }
        for (size_t i = 0; i < widths[f]; ++i, ++pos) {
            if (pos == t.size()) return std::unexpected("premature end of input");
            char c = t[pos];
            if (c < '0' || c > '9') return std::unexpected("input contains invalid characters");
            fields[f] = fields[f] * 10 + (c - '0');
        }
    }
    // Widths are exact: a fifth year digit or a third day digit is left over and rejected here.
    if (pos != t.size()) return std::unexpected("trailing input");
    Date d{std::chrono::year(fields[0]), std::chrono::month(unsigned(fields[1])),
           std::chrono::day(unsigned(fields[2]))};
    // Every field fits its digits, but a month of 13 or day 31 of a 30-day month fails here.
    if (!d.ok()) return std::unexpected("input is out of range");
    return d;
}

}  // namespace velora_convert
