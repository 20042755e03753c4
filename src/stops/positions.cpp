/*
 * Turns the coordinate texts of a stop record into one WGS84 position. read_number parses each
 * text strictly, the usable_ checks reject out-of-range pairs and the (0, 0) pair, and
 * position_from_texts tries latitude and longitude first, falling back to easting and northing
 * only when the caller allows it.
 */
#include "stops/positions.hpp"

#include <charconv>
#include <cmath>

namespace velora_stops {

std::optional<double> read_number(std::string_view s) noexcept {
    // A sign is allowed either way ("+51.5" as well as "-1.9"); from_chars takes only the minus.
    if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Trailing text ("51.5N"), a value too large for a double, inf and nan all give nothing.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

bool usable_lat_lon(double lat, double lon) noexcept {
    return std::fabs(lat) <= 90 && std::fabs(lon) <= 180 && (lat != 0 || lon != 0);
}

bool usable_grid(double e, double n) noexcept {
    return e >= 0 && e <= 800000 && n >= 0 && n <= 1400000 && (e != 0 || n != 0);
}

PositionSource position_from_texts(std::string_view lat, std::string_view lon,
                                   std::string_view easting, std::string_view northing,
                                   bool grid_allowed, LatLon& out) noexcept {
    auto la = read_number(lat), lo = read_number(lon);
    if (la && lo && usable_lat_lon(*la, *lo)) {
        out = {*la, *lo};
        return PositionSource::LatLon;
    }
    // A bad latitude or longitude then gives None even when easting and northing would be usable.
    if (!grid_allowed) return PositionSource::None;
    auto e = read_number(easting), n = read_number(northing);
    if (e && n && usable_grid(*e, *n)) {
        out = grid_to_wgs84(*e, *n);
        return PositionSource::Grid;
    }
    return PositionSource::None;
}

}  // namespace velora_stops
