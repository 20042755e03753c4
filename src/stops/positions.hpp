#pragma once
// The position rule shared by the readers of stop sources.
#include <optional>
#include <string_view>

#include "stops/locations.hpp"

namespace velora_stops {

// A decimal number (no sign '+', no white space) that is finite, or nothing.
std::optional<double> read_number(std::string_view s) noexcept;

// A latitude and longitude both in range (|lat| <= 90, |lon| <= 180) and not both 0.
bool usable_lat_lon(double lat, double lon) noexcept;
// An easting and northing on the National Grid's sheet (0 to 800 km east, 0 to 1400 km north)
// and not both 0.
bool usable_grid(double easting, double northing) noexcept;

// The position of a record from its texts: latitude and longitude when both read and are
// usable; else, when `grid_allowed`, the easting and northing (same rule) converted to WGS84;
// else none. `out` is set unless the result is None.
PositionSource position_from_texts(std::string_view lat, std::string_view lon,
                                   std::string_view easting, std::string_view northing,
                                   bool grid_allowed, LatLon& out) noexcept;

}  // namespace velora_stops
