#pragma once
// British National Grid (OSGB36) positions to latitude and longitude.
//
// Two steps, both the Ordnance Survey's published formulae: the inverse Transverse Mercator
// projection of the National Grid on the Airy 1830 ellipsoid, which gives OSGB36 latitude and
// longitude; then the OSGB36 to WGS84 datum shift, a seven-parameter Helmert transformation of
// Earth-centred coordinates. The Helmert transformation is good to a few metres across Great
// Britain (about 5 m at worst); OSGB36 itself is some 100 m away from WGS84 in places, which is
// why the plain projection alone is not a WGS84 position.
namespace velora_stops {

struct LatLon {
    double latitude;
    double longitude;
};

// OSGB36 latitude and longitude (degrees, on the Airy 1830 ellipsoid) of a National Grid easting
// and northing in metres. The footpoint latitude is refined a fixed ten times, so the result is
// the same bit for bit on every call.
LatLon grid_to_osgb36(double easting, double northing) noexcept;

// WGS84 latitude and longitude of an OSGB36 position at height 0 on the Airy ellipsoid.
LatLon osgb36_to_wgs84(LatLon osgb36) noexcept;

// WGS84 latitude and longitude of a National Grid easting and northing: both steps above.
inline LatLon grid_to_wgs84(double easting, double northing) noexcept {
    return osgb36_to_wgs84(grid_to_osgb36(easting, northing));
}

}  // namespace velora_stops
