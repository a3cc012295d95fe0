/*
 * Places the sun in the sky for a latitude, day and local solar hour, and converts global
 * horizontal irradiance into what a tilted surface receives. The position is built in two steps:
 * sun_day holds the terms fixed by latitude and day, and solar_position adds the hour. Both public
 * tilted_irradiance overloads go through irradiance_on, which feeds that position to
 * tilted_irradiance_at. There is no mutable state, so callers may keep a SunDay, SunTrig or
 * SurfacePlane and reuse it across a loop.
 */
#include "suites/thermal/building_hvac/solar/solar.hpp"

#include <cmath>
#include <numbers>

#include "common/errors.hpp"
#include "common/float_text.hpp"

namespace kv::solar {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;

double radians(double x) { return x * kDegToRad; }
double degrees(double x) { return x * kRadToDeg; }

// sin and cos as the interpreter's math module has them: an infinite argument
// is a domain error rather than a NaN.
[[noreturn]] void domain_error() { throw ValueError("math domain error"); }
double dsin(double x) {
  if (std::isinf(x)) domain_error();
  return std::sin(x);
}
double dcos(double x) {
  if (std::isinf(x)) domain_error();
  return std::cos(x);
}

// Clamp to [-1, 1] with a NaN taken as 1.
double clamp_unit(double x) {
  x = x < 1.0 ? x : 1.0;
  return x > -1.0 ? x : -1.0;
}

constexpr double kDeclinationAmplitude = 23.45;  // degrees
constexpr double kDayOffset = 284.0;
constexpr double kYearDays = 365.0;
constexpr double kDegreesPerHour = 15.0;
constexpr double kZenithGuard = 1e-9;
constexpr double kBeamFraction = 0.7;
constexpr double kMinSinAltitude = 0.05;
constexpr double kDiffuseFraction = 0.3;
constexpr double kGroundReflectance = 0.2;
constexpr double kShgcAngleCoeff = 0.6;

}  // namespace

SurfacePlane surface_plane(double az_surface, double tilt) {
  // Plain cos and sin give NaN for an infinite tilt instead of raising here. The raw angle travels
  // along in tilt_r so that tilted_irradiance_at can raise for it, and only when the sun is up.
  const double tilt_r = radians(tilt);
  return {az_surface, tilt_r, std::cos(tilt_r), std::sin(tilt_r)};
}

SunTrig sun_trig(const SunPosition& sun) {
  return {std::sin(radians(sun.altitude)), std::cos(radians(sun.altitude))};
}

double tilted_irradiance_at(const SunPosition& sun, const SunTrig& st, const SurfacePlane& p, double ghi) {
  const double alt = sun.altitude, sun_az = sun.azimuth;
  if (alt <= 0.0) return 0.0;
  if (std::isinf(p.tilt_r)) domain_error();  // as sin and cos of the tilt would raise
  // A negative or NaN irradiance counts as zero.
  const double g = ghi > 0.0 ? ghi : 0.0;
  const double s = st.sin_alt;
  // The floor of 0.05 stops the beam from blowing up near the horizon: with g = 100 and s = 0.01
  // the beam is 100 / 0.05 * 0.7 = 1400, not 7000.
  const double divisor = kMinSinAltitude > s ? kMinSinAltitude : s;
  const double dni = (g / divisor) * kBeamFraction;
  const double diff = kDiffuseFraction * g;
  const double cos_tilt = p.cos_tilt;
  double cos_inc = s * cos_tilt + (st.cos_alt * p.sin_tilt) * dcos(radians(sun_az - p.azimuth));
  cos_inc = cos_inc > 0.0 ? cos_inc : 0.0;  // sun behind the surface: no beam
  // For a horizontal surface cos_inc equals s and the ground term vanishes, so above the floor the
  // parts add up to 0.7 g + 0.3 g = g.
  return dni * cos_inc + (diff * (1.0 + cos_tilt)) / 2.0 + ((kGroundReflectance * g) * (1.0 - cos_tilt)) / 2.0;
}

double tilted_irradiance_at(const SunPosition& sun, double az, double tilt, double ghi) {
  if (sun.altitude <= 0.0) return 0.0;
  return tilted_irradiance_at(sun, sun_trig(sun), surface_plane(az, tilt), ghi);
}

namespace {

double irradiance_on(double lat, double day, double hour, double az, double tilt, double ghi) {
  return tilted_irradiance_at(solar_position(lat, day, hour), az, tilt, ghi);
}

}  // namespace

SunDay sun_day(double lat, double day) {
  // Day 81 makes the fraction 365 / 365, a full turn, so the declination is about 0; day 172 gives
  // nearly +23.45.
  const double decl =
      kDeclinationAmplitude * dsin(((2.0 * kPi) * (kDayOffset + day)) / kYearDays);
  const double lat_r = radians(lat), dec_r = radians(decl);
  return {dsin(lat_r), dcos(lat_r), dsin(dec_r), dcos(dec_r)};
}

SunPosition solar_position(const SunDay& d, double hour) {
  const double hour_angle = (hour - 12.0) * kDegreesPerHour;
  const double h_r = radians(hour_angle);
  const double sin_alt = d.sin_lat * d.sin_dec + (d.cos_lat * d.cos_dec) * dcos(h_r);
  // Rounding can carry the sum slightly past 1 near the zenith, where asin would return NaN
  // without the clamp.
  const double alt = std::asin(clamp_unit(sin_alt));
  // Sun straight overhead or underfoot: the azimuth is undefined and reported as 0.
  const double cos_alt = std::cos(alt);
  if (cos_alt < kZenithGuard) return {degrees(alt), 0.0};
  const double cos_az = checked_div(d.sin_dec - std::sin(alt) * d.sin_lat, cos_alt * d.cos_lat);
  // acos only covers 0 to 180, the eastern half, so it cannot tell 9:00 from 15:00. The sign of
  // the hour angle decides: at hour 15 it is +45, and 120 becomes 240.
  double az = degrees(std::acos(clamp_unit(cos_az)));
  if (hour_angle > 0.0) az = 360.0 - az;  // afternoon: the western half
  return {degrees(alt), az};
}

SunPosition solar_position(double lat, double day, double hour) { return solar_position(sun_day(lat, day), hour); }

double azimuth_deg(std::string_view orientation) {
  if (orientation == "N") return 0.0;
  if (orientation == "E") return 90.0;
  if (orientation == "S") return 180.0;
  if (orientation == "W") return 270.0;
  return kv::text::parse_float(orientation);
}

double tilted_irradiance(double lat, double day, double hour, double az_surface, double tilt, double ghi) {
  return irradiance_on(lat, day, hour, az_surface, tilt, ghi);
}

double tilted_irradiance(double lat, double day, double hour, std::string_view orientation, double tilt,
                         double ghi) {
  const double az = azimuth_deg(orientation);
  return irradiance_on(lat, day, hour, az, tilt, ghi);
}

double shgc_corrected(double shgc, double incidence_angle) {
  double a = incidence_angle < 90.0 ? incidence_angle : 90.0;  // a NaN angle becomes 90
  a = a > 0.0 ? a : 0.0;
  const double theta = radians(a);
  // The factor is 1 at normal incidence and falls to about 0 at 90 degrees. At 60 it is 0.5 * (1 +
  // 0.6 * 0.65) = 0.695, so an SHGC of 0.4 becomes 0.278.
  const double corr = std::cos(theta) * (1.0 + kShgcAngleCoeff * std::pow(std::sin(theta), 3.0));
  double p = shgc * corr;
  p = p < 1.0 ? p : 1.0;  // a NaN becomes 1
  return p > 0.0 ? p : 0.0;
}

}  // namespace kv::solar
