#pragma once
// The options of a TXC to GTFS conversion.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "core/text.hpp"
#include "stops/locations.hpp"

namespace velora_convert {

using velora_core::Date;

enum class UkRegion : uint8_t { England, Scotland, Wales, NorthernIreland };

// "England", "Scotland", "Wales" or "NorthernIreland".
std::string_view display_name(UkRegion r) noexcept;
// Lower-cased, "wales", "scotland", "northernireland" and "northern_ireland" name their region;
// every other text means England.
UkRegion region_from_text(std::string_view text);
// The same names and "england", lower-cased; nothing for any other text.
std::optional<UkRegion> parse_region(std::string_view text);
// "auto" in any case: the region of each document's own stops.
bool is_auto_region(std::string_view text) noexcept;

// How closely a conversion follows the document. Basic reads services' days, journey pattern
// times and stop positions only, as it always has; full reads every journey's own profile,
// holidays, special and serviced-organisation days, its own timing links, day shift, frequency,
// tracks and blocks, and names the document in its warnings.
enum class Fidelity : uint8_t { Basic, Full };

// "basic" or "full" (exactly); nothing for any other text.
std::optional<Fidelity> parse_fidelity(std::string_view text);
// "basic" or "full".
std::string_view text(Fidelity f) noexcept;

// The web address given to every agency unless the caller names one. It lies under example.com,
// which is reserved and can never be a real operator's site.
inline constexpr std::string_view kDefaultAgencyUrl = "https://agency.example.com/";

struct ConversionOptions {
    bool include_shapes = false;
    std::optional<Date> calendar_start;
    std::optional<Date> calendar_end;
    UkRegion region = UkRegion::England;  // basic: shown only; full: decides the bank holidays
    // Full: each document's bank holidays are those of the region of its own stops (see
    // `document_region`), `region` left aside.
    bool region_auto = false;
    velora_core::Text default_timezone = "Europe/London";
    velora_core::Text default_agency_url = kDefaultAgencyUrl;
    Fidelity fidelity = Fidelity::Basic;
    // Stop positions and names by ATCO code for stops the documents leave without (see
    // `StopRules`), loaded once by the caller (stops/load.hpp) and shared, never changed, by every
    // copy of the options; null: none. `stop_locations_path` names the file they came from.
    std::shared_ptr<const velora_stops::StopLocations> stop_locations;
    std::optional<std::string> stop_locations_path;

    static ConversionOptions default_() { return {}; }
};

// A "%Y-%m-%d" date (four-digit year, two-digit month and day), or the description of why the text
// is not one: "premature end of input", "input contains invalid characters", "trailing input" or
// "input is out of range".
std::expected<Date, std::string> parse_option_date(std::string_view text);

}  // namespace velora_convert
