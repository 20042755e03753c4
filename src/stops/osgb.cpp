#include "stops/osgb.hpp"

#include <cmath>

namespace velora_stops {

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
constexpr double kDegrees = 57.29577951308232;     // 180 / pi
constexpr double kRadians = 0.017453292519943295;  // pi / 180
// Coefficients of the meridional arc in n = (a - b) / (a + b).
constexpr double kMa = 1.0016767257673973;     // 1 + n + 5/4 n^2 + 5/4 n^3
constexpr double kMb = 0.0050280722824740985;  // 3n + 3n^2 + 21/8 n^3
constexpr double kMc = 5.258157614724851e-6;   // 15/8 n^2 + 15/8 n^3
constexpr double kMd = 6.831502002843111e-9;   // 35/24 n^3
static_assert(kA > kB && kF0 < 1.0);

double meridional_arc(double phi) noexcept {
    double d = phi - kPhi0, s = phi + kPhi0;
    return kBF0 *
           (kMa * d - kMb * std::sin(d) * std::cos(s) + kMc * std::sin(2 * d) * std::cos(2 * s) -
            kMd * std::sin(3 * d) * std::cos(3 * s));
}

// WGS84 ellipsoid: semi-major axis and first eccentricity squared f(2 - f), f = 1/298.257223563.
constexpr double kWgsA = 6378137.0;
constexpr double kWgsE2 = 0.0066943799901413165;

// OSGB36 to WGS84: the published WGS84 to OSGB36 parameters with every sign turned, so that
// the small-angle Helmert transformation runs the other way. Translations in metres, scale in
// parts per million, rotations in arc seconds.
constexpr double kTx = 446.448;
constexpr double kTy = -125.157;
constexpr double kTz = 542.060;
constexpr double kScalePpm = -20.4894;
constexpr double kRxSec = 0.1502;
constexpr double kRySec = 0.2470;
constexpr double kRzSec = 0.8421;
constexpr double kSecToRad = kRadians / 3600.0;
}  // namespace

LatLon grid_to_osgb36(double easting, double northing) noexcept {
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

LatLon osgb36_to_wgs84(LatLon p) noexcept {
    // Earth-centred coordinates on Airy 1830, height 0 (stop positions carry none; a height of
    // 100 m would move the result by well under a metre).
    double phi = p.latitude * kRadians, lambda = p.longitude * kRadians;
    double sp = std::sin(phi), cp = std::cos(phi);
    double nu = kA / std::sqrt(1.0 - kE2 * sp * sp);
    double x = nu * cp * std::cos(lambda);
    double y = nu * cp * std::sin(lambda);
    double z = nu * (1.0 - kE2) * sp;

    // Helmert transformation: translate, scale, rotate by small angles.
    const double s1 = 1.0 + kScalePpm * 1e-6;
    const double rx = kRxSec * kSecToRad, ry = kRySec * kSecToRad, rz = kRzSec * kSecToRad;
    double x2 = kTx + s1 * x - rz * y + ry * z;
    double y2 = kTy + rz * x + s1 * y - rx * z;
    double z2 = kTz - ry * x + rx * y + s1 * z;

    // Back to latitude and longitude on WGS84. The latitude is refined until it stops moving
    // (three or four rounds on the Earth's surface); the bound only guards against a value that
    // would alternate in its last bit.
    double pr = std::sqrt(x2 * x2 + y2 * y2);
    double lat = std::atan2(z2, pr * (1.0 - kWgsE2));
    for (int i = 0; i < 10; ++i) {
        double sl = std::sin(lat);
        double n = kWgsA / std::sqrt(1.0 - kWgsE2 * sl * sl);
        double next = std::atan2(z2 + kWgsE2 * n * sl, pr);
        if (next == lat) break;
        lat = next;
    }
    return {lat * kDegrees, std::atan2(y2, x2) * kDegrees};
}

}  // namespace velora_stops
