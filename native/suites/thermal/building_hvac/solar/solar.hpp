#pragma once
// Simplified solar model of the building suite (load-estimation grade):
// sun position by declination and hour angle in local solar time (no equation
// of time, no longitude correction, no refraction), global horizontal
// irradiance split into beam and isotropic sky diffuse plus ground reflection
// on a tilted surface, and the angular fall-off of a window's SHGC.
// Angles in degrees, azimuths from north clockwise through east; W/m².
#include <string_view>

namespace kv::solar {

// Sun altitude (degrees above the horizon, negative at night) and azimuth
// (degrees from north, 0..360).
struct SunPosition {
  double altitude;
  double azimuth;
};

// Sun position at latitude `lat` (degrees, north positive), day of the year
// `day` (1 = 1 January, a whole number; any integer, as its nearest double) and
// local solar time `hour` (12.0 = solar noon).
// ValueError "math domain error" for an infinite latitude or hour.
SunPosition solar_position(double lat, double day, double hour);

// The same in two parts, for loops over the hours of one day: what depends on
// latitude and day only, then the position at an hour (bit for bit the above).
struct SunDay {
  double sin_lat, cos_lat, sin_dec, cos_dec;
};
SunDay sun_day(double lat, double day);
SunPosition solar_position(const SunDay& d, double hour);

// Azimuth of a surface facing `orientation`: "N", "E", "S", "W" (0, 90, 180,
// 270) or a number written as text; ValueError for any other text.
double azimuth_deg(std::string_view orientation);

// Total irradiance (W/m²) on a surface facing azimuth `az_surface` (degrees
// from north), tilted `tilt` degrees from horizontal, from the global
// horizontal irradiance `ghi` (W/m²); 0.0 while the sun is at or below the horizon.
double tilted_irradiance(double lat, double day, double hour, double az_surface, double tilt, double ghi);
// Same from an already computed sun position (the arithmetic of the overload
// above, bit for bit), so a loop over surfaces finds the sun once per hour.
double tilted_irradiance_at(const SunPosition& sun, double az_surface, double tilt, double ghi);
// The same in parts, for loops over many surfaces and hours (bit for bit the above):
// a surface's azimuth and the sine and cosine of its tilt, the sine and cosine of
// the sun's altitude, then the irradiance from both.
struct SurfacePlane {
  double azimuth, tilt_r, cos_tilt, sin_tilt;
};
SurfacePlane surface_plane(double az_surface, double tilt);
struct SunTrig {
  double sin_alt, cos_alt;
};
SunTrig sun_trig(const SunPosition& sun);
double tilted_irradiance_at(const SunPosition& sun, const SunTrig& st, const SurfacePlane& plane, double ghi);
// Same with the surface azimuth given as text (see azimuth_deg); the text is
// read before the sun position, so a bad orientation fails even at night.
double tilted_irradiance(double lat, double day, double hour, std::string_view orientation, double tilt,
                         double ghi);

// Effective SHGC in [0, 1] of a window with normal-incidence `shgc` at an
// angle of incidence `incidence_angle` degrees (clamped to 0..90).
double shgc_corrected(double shgc, double incidence_angle);

}  // namespace kv::solar
