// Python face of the solar position, tilted irradiance and SHGC correction.
#include <cmath>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "suites/thermal/building_hvac/solar/solar.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;

namespace {

// The surface azimuth of an orientation text (an exact str): a letter or a number.
double text_azimuth(nb::handle text) {
  if (!PyUnicode_IS_ASCII(text.ptr())) {
    // No letter matches; the number is read by float() itself, which also knows
    // the non-ASCII digits and spaces.
    PyObject* f = PyFloat_FromString(text.ptr());
    if (!f) throw nb::python_error();
    const double v = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    return v;
  }
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &n);
  if (!utf8) throw nb::python_error();
  return kv::solar::azimuth_deg(std::string_view(utf8, static_cast<size_t>(n)));
}

// az_surface of tilted_irradiance: a text (a str subclass first made a plain str)
// is an orientation; anything else goes through float().
double surface_azimuth(nb::handle az) {
  if (PyUnicode_CheckExact(az.ptr())) return text_azimuth(az);
  if (PyUnicode_Check(az.ptr())) {
    PyObject* plain = PyObject_Str(az.ptr());
    if (!plain) throw nb::python_error();
    nb::object text = nb::steal(plain);
    return text_azimuth(text);
  }
  PyObject* f = PyNumber_Float(az.ptr());
  if (!f) throw nb::python_error();
  const double v = PyFloat_AS_DOUBLE(f);
  Py_DECREF(f);
  return v;
}

// The day number as `284.0 + day` sees the integer argument: its value (other
// numbers truncated toward zero) as the nearest double; an integer beyond 64 bits
// is still a day, unless it is too large for a double.
double day_number(nb::handle day) {
  try {
    return static_cast<double>(kb::to_int(day, "day"));
  } catch (nb::python_error& e) {
    if (!e.matches(PyExc_OverflowError)) throw;
    PyObject* o = day.ptr();
    if (PyFloat_Check(o)) {
      if (std::isinf(PyFloat_AS_DOUBLE(o))) throw;  // int() of an infinity
      return std::trunc(PyFloat_AS_DOUBLE(o));
    }
    nb::object as_long = nb::steal(PyLong_Check(o) ? Py_NewRef(o) : PyNumber_Long(o));
    if (!as_long.is_valid()) throw nb::python_error();
    const double v = PyLong_AsDouble(as_long.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return v;
  }
}

}  // namespace

NB_MODULE(solar, m) {
  kb::init_module(m, "Sun position and irradiance on building surfaces (load-estimation grade): altitude and azimuth in local solar time, total irradiance on tilted surfaces, and the angular SHGC of windows. Angles in degrees, irradiance W/m².");
  using h = nb::handle;

  kb::def_function(m, "_azimuth_deg", "orientation", [](h orientation) {
    kb::check_exact_type(orientation, reinterpret_cast<PyObject*>(&PyUnicode_Type), "orientation", "str");
    return text_azimuth(orientation);
  });
  kb::def_function(m, "solar_position", "lat: float, day: int, hour: float -> tuple[float, float]", [](h lat, h day, h hour) {
    const double la = kb::to_float(lat, "lat");
    const double d = day_number(day);
    const double hr = kb::to_float(hour, "hour");
    const kv::solar::SunPosition sun = kv::solar::solar_position(la, d, hr);
    return nb::make_tuple(sun.altitude, sun.azimuth);
  });
  kb::def_function(m, "tilted_irradiance", "lat: float, day: int, hour: float, az_surface: float | str | bytes | bytearray, "
                                           "tilt: float, ghi: float -> float",
                   [](h lat, h day, h hour, h az_surface, h tilt, h ghi) {
                     const double la = kb::to_float(lat, "lat");
                     const double d = day_number(day);
                     const double hr = kb::to_float(hour, "hour");
                     const double ti = kb::to_float(tilt, "tilt");
                     const double g = kb::to_float(ghi, "ghi");
                     const double az = surface_azimuth(az_surface);
                     return kv::solar::tilted_irradiance(la, d, hr, az, ti, g);
                   });
  kb::def_function(m, "shgc_corrected", "shgc: float, incidence_angle: float -> float", [](h shgc, h incidence_angle) {
    const double s = kb::to_float(shgc, "shgc");
    const double a = kb::to_float(incidence_angle, "incidence_angle");
    return kv::solar::shgc_corrected(s, a);
  });

  kb::set_all(m, {"solar_position", "tilted_irradiance", "shgc_corrected"});

  kb::set_docs(m, {
      {"solar_position",
       "Sun (altitude, azimuth) in degrees (azimuth from north, clockwise; altitude negative at night) at latitude lat (degrees), day of the year and local solar time hour (12.0 = noon)."},
      {"tilted_irradiance",
       "Total irradiance on a surface facing az_surface (degrees from north, or 'N', 'E', 'S', 'W') tilted tilt degrees, from global horizontal irradiance ghi (W/m²), W/m²; 0 at night."},
      {"shgc_corrected",
       "Effective solar heat-gain coefficient (0..1) of a window with normal-incidence shgc at incidence_angle degrees."},
  });
}
