// Stops from the stop points of a document, with National Grid positions turned into latitude and
// longitude.
#include <cmath>

#include "convert/steps.hpp"

namespace velora_convert {

namespace {
// Airy 1830 ellipsoid and the National Grid projection, with the derived values written out as the
// numbers they evaluate to.
constexpr double kA = 6377563.396;
constexpr double kB = 6356256.909;
constexpr double kF0 = 0.9996012717;
constexpr double kPhi0 = 0.8552113334772214;       // 49 degrees north
constexpr double kLambda0 = -0.03490658503988659;  // 2 degrees west
constexpr double kE0 = 400000.0;
constexpr double kN0 = -100000.0;
constexpr double kE2 = 0.006670540074149084;  // (a^2 - b^2) / a^2
constexpr double kAF0 = 6375020.480988971;
constexpr double kBF0 = 6353722.489488311;
constexpr double kDegrees = 57.29577951308232;  // 180 / pi
// Coefficients of the meridional arc in n = (a - b) / (a + b).
constexpr double kMa = 1.0016767257673973;     // 1 + n + 5/4 n^2 + 5/4 n^3
constexpr double kMb = 0.0050280722824740985;  // 3n + 3n^2 + 21/8 n^3
constexpr double kMc = 5.258157614724851e-6;   // 15/8 n^2 + 15/8 n^3
constexpr double kMd = 6.831502002843111e-9;   // 35/24 n^3

double meridional_arc(double phi) noexcept {
    double d = phi - kPhi0, s = phi + kPhi0;
    return kBF0 *
           (kMa * d - kMb * std::sin(d) * std::cos(s) + kMc * std::sin(2 * d) * std::cos(2 * s) -
            kMd * std::sin(3 * d) * std::cos(3 * s));
}
}  // namespace

LatLon bng_to_lat_lon(double easting, double northing) noexcept {
    // Footpoint latitude: a fixed ten refinements, no tolerance test.
    double phi = kPhi0;
    for (int i = 0; i < 10; ++i) phi = phi + (northing - kN0 - meridional_arc(phi)) / kAF0;

    double s = std::sin(phi), c = std::cos(phi), t = std::tan(phi), sec = 1.0 / c;
    double q = 1.0 - kE2 * s * s;
    double nu = kAF0 / std::sqrt(q);
    double rho = kAF0 * (1.0 - kE2) / std::pow(q, 1.5);
    double eta2 = nu / rho - 1.0;
    double t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
    double nu3 = nu * nu * nu, nu5 = nu3 * nu * nu, nu7 = nu5 * nu * nu;

    double vii = t / (2 * rho * nu);
    double viii = t / (24 * rho * nu3) * (5 + 3 * t2 + eta2 - 9 * t2 * eta2);
    double ix = t / (720 * rho * nu5) * (61 + 90 * t2 + 45 * t4);
    double x = sec / nu;
    double xi = sec / (6 * nu3) * (nu / rho + 2 * t2);
    double xii = sec / (120 * nu5) * (5 + 28 * t2 + 24 * t4);
    double xiia = sec / (5040 * nu7) * (61 + 662 * t2 + 1320 * t4 + 720 * t6);

    double d = easting - kE0;
    double d2 = d * d, d3 = d2 * d, d4 = d2 * d2, d5 = d4 * d, d6 = d3 * d3, d7 = d6 * d;
    double lat = phi - vii * d2 + viii * d4 - ix * d6;
    double lon = kLambda0 + x * d - xi * d3 + xii * d5 - xiia * d7;
    return {lat * kDegrees, lon * kDegrees};
}

std::vector<velora_core::Stop> map_stops(const TxcDocument& doc, MappingContext& ctx) {
    std::vector<velora_core::Stop> out;
    out.reserve(doc.stop_points.size());
    for (const auto& sp : doc.stop_points) {
        // The stop id is the ATCO code, so a code already in the map is a stop already emitted.
        if (!ctx.stop_ids.try_emplace(sp.atco_code, sp.atco_code).second) continue;
        velora_core::Stop s;
        s.id = sp.atco_code;
        s.code = sp.atco_code;
        s.name = sp.display_name();
        s.desc = sp.street;
        s.platform_code = sp.indicator;
        if (sp.latitude && sp.longitude) {
            s.latitude = *sp.latitude;
            s.longitude = *sp.longitude;
        } else if (sp.easting && sp.northing) {
            LatLon p = bng_to_lat_lon(double(*sp.easting), double(*sp.northing));
            s.latitude = p.latitude;
            s.longitude = p.longitude;
        }
        s.location_type = velora_core::LocationType::Stop;
        s.atco_code = sp.atco_code;
        s.naptan_code = sp.atco_code;
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace velora_convert
