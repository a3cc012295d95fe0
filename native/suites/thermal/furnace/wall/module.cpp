// Python face of the furnace wall: WallResult, FurnaceWall with its flat,
// cylindrical and two-dimensional section paths, wall_heat_loss.
#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/number_protocol.hpp"
#include "bind/plain_class.hpp"
#include "bind/py_ops.hpp"
#include "common/constants.hpp"
#include "common/temperature.hpp"
#include "wall.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace kb = kv::bind;
namespace kf = kv::furnace;

namespace {

// The Python path under which WallResult and the static method `_fem_available` are registered in
// NB_MODULE.
constexpr const char* kModule = "kelvane.suites.thermal.furnace.wall";
// NB_MODULE does not import this solver itself; fem_available and fem_analysis resolve it by name
// when they are called.
constexpr const char* kSectionSolver = "kelvane.core.fem_thermal_2d";

// What one wall path hands back to Python. The length of temp_profile depends on the path: for n
// layers the flat and section paths give n + 1 temperatures, the cylindrical path n + 2 because it
// also appends the outer surface. used_fem is true only when the section solver's own result was
// used, not when its failure led back to the flat path.
struct WallResultData {
  double outer_surface_temp = 0.0;
  double heat_flux = 0.0;
  double inner_surface_temp = 0.0;
  std::vector<double> temp_profile;
  bool used_fem = false;
};

// Set once by NB_MODULE and not freed here; make_result dereferences it unchecked, so it must be
// set before a path can finish.
kb::Record<WallResultData>* g_result = nullptr;
// The names passed to it must match the attributes NB_MODULE sets. A misspelt one would show up
// only when the path that uses it runs.
kb::Collaborators collaborator;  // looked up on this module when a call runs
// The Python WallError class, which run raises directly. NB_MODULE gives it a reference that is
// kept rather than dropped.
PyObject* g_error = nullptr;

void check_list(nb::handle layers) {
  kb::check_exact_type(layers, reinterpret_cast<PyObject*>(&PyList_Type), "layers", "list");
}

// The entry checks of every wall path: the layer list, then the three numbers.
kf::PathValues path_arguments(nb::handle layers, nb::handle t_inner, nb::handle t_amb, nb::handle h_outer) {
  // All three numbers are converted before either temperature is range-checked, so an h_outer that
  // cannot be converted is reported ahead of a t_inner below absolute zero. The range of h_outer
  // is checked in run, not here.
  check_list(layers);
  const double ti = kb::to_float(t_inner, "t_inner");
  const double ta = kb::to_float(t_amb, "t_amb");
  return kf::checked_path_values(ti, ta, kb::to_float(h_outer, "h_outer"));
}

double layer_value(nb::handle layer, const char* key) { return kb::float_of(layer[key]); }

// Every layer's thickness and conductivity, read in layer order (thickness first).
std::vector<kf::Layer> read_layers(nb::handle layers) {
  // The current size of `out` doubles as the index of the layer being read, so an error in the
  // second layer is reported as wall_layers[1].
  std::vector<kf::Layer> out;
  for (nb::handle layer : nb::iter(layers)) {
    // Read in its own statement because C++ leaves the evaluation order of function arguments
    // open; inside the call below, conductivity could be read first.
    const double thickness = layer_value(layer, "thickness_m");
    out.push_back(kf::checked_layer(out.size(), thickness, layer_value(layer, "k_W_mK")));
  }
  return out;
}

// The stack thickness, each layer's thickness checked as it is read.
double total_thickness(nb::handle layers) {
  // Only thicknesses are read, so a bad conductivity does not surface here but in a later
  // read_layers. As there, the size before the push is the layer's index.
  std::vector<double> d;
  for (nb::handle layer : nb::iter(layers))
    d.push_back(kf::checked_thickness(d.size(), layer_value(layer, "thickness_m")));
  return kf::stack_thickness(d);
}

// None and zero count as `fallback`.
double optional_float(nb::handle value, double fallback, const char* name) {
  // Truth is tested on the Python object before conversion, so a wall length of None or 0 becomes
  // 1 m, and a diameter of None becomes 0, which inner_radius then refuses for any stack of
  // positive thickness.
  if (value.is_none() || !kb::truth(value)) return fallback;
  return kb::to_float(value, name);
}

// The profile is moved into the record, so the caller's vector must not be used after the call.
nb::object make_result(double outer, double flux, double inner, std::vector<double>&& profile, bool used_fem) {
  WallResultData r;
  r.outer_surface_temp = outer;
  r.heat_flux = flux;
  r.inner_surface_temp = inner;
  r.temp_profile = std::move(profile);
  r.used_fem = used_fem;
  return g_result->to_py(r);
}

// Goes through the module attribute rather than calling the C++ function of the same purpose, so a
// replacement set on the Python module takes effect in all three paths.
double inner_h(nb::handle t_inner, nb::handle emissivity) {
  return kb::float_of(collaborator("_inner_combined_h")(t_inner, emissivity));
}

// ------------------------------------------------------------ module functions

double inner_combined_h(nb::handle t_inner, nb::handle emissivity) {
  const double t = kb::to_float(t_inner, "T_inner");
  kv::require_above_absolute_zero("T_inner", t);  // its radiative term takes T_K cubed
  const double e = kb::to_float(emissivity, "emissivity");
  // The convection part is read from the module at each call, so a changed _H_CONV_INNER applies
  // from the next call on.
  return kf::inner_combined_h(t, e, kb::float_of(collaborator("_H_CONV_INNER")));
}

double flat_resistances(nb::handle layers) { return kf::flat_resistances(read_layers(layers)); }

// The list and the radius are checked before any layer is read, so their errors come ahead of
// those of a layer.
double cyl_resistances(nb::handle layers, nb::handle r_inner) {
  check_list(layers);
  const double r = kb::to_float(r_inner, "r_inner");
  return kf::cyl_resistances(read_layers(layers), r);
}

// ------------------------------------------------------------ FurnaceWall

void init(nb::handle self, nb::handle design_input) { self.attr("_input") = design_input; }

// Checks the design, then picks one path: the section solver if requested and available, else
// cylindrical, else flat. The original Python objects are passed on, not the doubles converted
// here, so each path converts and checks them again and also works when called directly. Calls go
// through `self`, so a subclass can override a path.
nb::object run(nb::handle self) {
  nb::object inp = self.attr("_input");
  nb::object layers = inp.attr("wall_layers");
  nb::object t_inner = inp.attr("operating_temperature");
  nb::object t_amb = inp.attr("ambient_temp");
  nb::object h_outer = inp.attr("outer_heat_transfer_coeff");
  // The comparison is made in Python on the unconverted value, so the message shows it as the
  // design wrote it: a coefficient of 0 gives "outer_heat_transfer_coeff = 0 <= 0".
  if (kb::compare(h_outer, nb::int_(0), Py_LE))
    kb::raise(g_error, "outer_heat_transfer_coeff = " + kb::py_str(h_outer) + " <= 0");
  // A NaN passes that comparison; it is refused here, by the range rule, before any path.
  kf::require_in_wall_range(kb::to_float(h_outer, "outer_heat_transfer_coeff"), "outer_heat_transfer_coeff",
                            kv::above(0.0), "W/(m²·K)");
  // Every path works between these two temperatures, named as the design has them.
  kv::require_above_absolute_zero("operating_temperature", kb::to_float(t_inner, "operating_temperature"));
  kv::require_above_absolute_zero("ambient_temp", kb::to_float(t_amb, "ambient_temp"));
  // The short circuit matters: availability is tested only when the flag is set, so a design that
  // does not ask for the solver never triggers its import. This test also precedes the geometry
  // test, so an available solver is used whatever wall_geometry says.
  if (kb::truth(inp.attr("use_fem_wall")) && kb::truth(self.attr("_fem_available")()))
    return self.attr("_fem_analysis")(layers, t_inner, t_amb, h_outer);
  // Reached with the flag set only when the solver reported itself unavailable. The warning does
  // not end the call; the geometry below still decides between the two 1-D paths.
  if (kb::truth(inp.attr("use_fem_wall")))
    kb::warn(
        "use_fem_wall=true but FEniCSx is unavailable: falling back to 1D wall analysis "
        "(install kelvane[fem] for 2D FEM)");
  // Any geometry other than exactly "cylindrical" takes the flat path; no unknown value is refused
  // here.
  if (kb::compare(inp.attr("wall_geometry"), nb::str("cylindrical"), Py_EQ))
    return self.attr("_cylindrical")(layers, t_inner, t_amb, h_outer);
  return self.attr("_flat")(layers, t_inner, t_amb, h_outer);
}

// The film coefficient and the conduction resistance must both be known before flat_wall can give
// the flux, and the profile needs that flux and the inner surface temperature.
nb::object flat(nb::handle self, nb::handle layers, nb::handle t_inner_h, nb::handle t_amb_h, nb::handle h_outer_h) {
  const auto [t_inner, t_amb, h_outer] = path_arguments(layers, t_inner_h, t_amb_h, h_outer_h);
  const double h_inner = inner_h(nb::float_(t_inner), self.attr("_input").attr("inner_emissivity"));
  const double r_cond = kb::float_of(collaborator("_flat_resistances")(layers));
  const kf::FlatFilms f = kf::flat_wall(h_inner, r_cond, t_inner, t_amb, h_outer);
  // Starts below the inner film, at the surface temperature. As the same flux crosses every layer,
  // the last entry agrees with f.t_outer to rounding when r_cond belongs to these layers.
  std::vector<double> profile = kb::to_vector(self.attr("_flat_profile")(layers, f.t_surf_inner, f.q));
  return make_result(f.t_outer, f.q, f.t_surf_inner, std::move(profile), false);
}

nb::object cylindrical(nb::handle self, nb::handle layers, nb::handle t_inner_h, nb::handle t_amb_h,
                       nb::handle h_outer_h) {
  const auto [t_inner, t_amb, h_outer] = path_arguments(layers, t_inner_h, t_amb_h, h_outer_h);
  nb::object inp = self.attr("_input");
  const double diameter = optional_float(inp.attr("wall_diameter_m"), 0.0, "wall_diameter_m");
  // A 2.0 m outer diameter round a 0.3 m stack leaves a bore radius of 0.7 m. This comes before
  // the film and resistance calls, so a cylinder that is too small is refused first.
  const double r_in = kf::inner_radius(diameter, total_thickness(layers));
  const double h_inner = inner_h(nb::float_(t_inner), inp.attr("inner_emissivity"));
  const double r_cond = kb::float_of(collaborator("_cyl_resistances")(layers, r_in));
  // `layers` is a live Python list that is read afresh here and by read_layers below. While it is
  // unchanged, this is the stack that gave r_in, and r_in + stack is half the diameter.
  const double stack = total_thickness(layers);
  const double length = optional_float(inp.attr("wall_length_m"), 1.0, "wall_length_m");
  // A length of zero has already become 1 m, so what this refuses is a negative, infinite or NaN
  // length.
  kf::require_in_wall_range(length, "wall_length_m", kv::finite(kv::at_least(0.0)), "m");
  kf::CylWall w = kf::cylindrical_wall(read_layers(layers), r_in, stack, h_inner, r_cond, t_inner, t_amb,
                                       h_outer, length);
  // front() is valid even without layers, because cylindrical_wall always puts t_inner first.
  const double first = w.profile.front();
  return make_result(w.t_outer, w.q_flux, first, std::move(w.profile), false);
}

// Returns a numpy array, which flat and fem_analysis turn back into a vector. They call it through
// `self`, so an override feeds their results too.
nb::object flat_profile(nb::handle, nb::handle layers, nb::handle t_surf_inner, nb::handle q) {
  const double t = kb::to_float(t_surf_inner, "t_surf_inner");
  const double flux = kb::to_float(q, "q");
  return kb::to_numpy(kf::flat_profile(read_layers(layers), t, flux));
}

// The section solver is imported at every test; a failure to import it reaches the caller.
nb::object fem_available() { return kb::import_name(kSectionSolver, "JunctionLoss2D").attr("is_available")(); }

// The key that ties a layer of the geometry to its material. Numbering by position keeps two
// layers of equal conductivity apart.
std::string layer_name(size_t i) { return "__layer_" + std::to_string(i) + "__"; }

nb::object fem_analysis(nb::handle self, nb::handle layers, nb::handle t_inner_h, nb::handle t_amb_h,
                        nb::handle h_outer_h) {
  const auto [t_inner, t_amb, h_outer] = path_arguments(layers, t_inner_h, t_amb_h, h_outer_h);
  // Imported outside the try block below, so an import failure reaches the caller instead of
  // falling back to the flat wall.
  nb::object solver_cls = kb::import_name(kSectionSolver, "JunctionLoss2D");
  const double h_inner = inner_h(nb::float_(t_inner), self.attr("_input").attr("inner_emissivity"));

  std::vector<double> thicknesses;
  nb::list geo_layers, materials;
  for (nb::handle layer : nb::iter(layers)) {
    const double d = layer_value(layer, "thickness_m");
    nb::dict g;
    g["thickness"] = d;
    // The size before the push is this layer's position; the name must equal the one the materials
    // loop builds for the same layer.
    g["material"] = layer_name(thicknesses.size());
    geo_layers.append(g);
    thicknesses.push_back(d);
  }
  const double stack = kf::stack_thickness(thicknesses);
  // Restarts the numbering at 0 for the second pass, so that each material name matches its
  // geometry layer.
  size_t i = 0;
  for (nb::handle layer : nb::iter(layers)) {
    nb::dict mat;
    mat["name"] = layer_name(i++);
    mat["k"] = layer_value(layer, "k_W_mK");
    materials.append(mat);
  }
  nb::dict geometry;
  geometry["width"] = kf::kSectionWidth;
  // Python sum() semantics: the integer 0 for an empty stack.
  geometry["thickness"] = thicknesses.empty() ? nb::object(nb::int_(0)) : nb::object(nb::float_(stack));
  geometry["nx"] = kf::kSectionCells;
  geometry["ny"] = kf::kSectionCells;
  geometry["wall_layers"] = geo_layers;

  nb::object result;
  try {
    result = solver_cls().attr("compute_psi_value")(geometry, materials, "T_indoor"_a = t_inner,
                                                    "T_outdoor"_a = t_amb, "h_inner"_a = h_inner,
                                                    "h_outer"_a = h_outer, "use_fem"_a = true);
  } catch (nb::python_error& e) {
    // KeyboardInterrupt and SystemExit do not derive from Exception, so they are rethrown and an
    // interrupted solve really stops. Every other Python error from the solver becomes a warning
    // and a flat result.
    if (!e.matches(PyExc_Exception)) throw;
    const std::string text = kb::py_str(e.value());
    kb::warn("2D FEM wall analysis failed (" + text + "); falling back to 1D");
    // _flat repeats the whole calculation from the converted numbers, including the inner film,
    // and its result has used_fem false.
    return self.attr("_flat")(nb::handle(layers), nb::float_(t_inner), nb::float_(t_amb), nb::float_(h_outer));
  }
  const kf::SectionWall w = kf::section_wall(kb::float_of(result.attr("heat_flux_2d")), stack, t_amb, h_outer);
  // This profile is the 1-D march through the layers at the section's mean flux, starting from
  // t_inner; it is not sampled from the solver's temperature field.
  std::vector<double> profile = kb::to_vector(self.attr("_flat_profile")(layers, t_inner, w.q_flux));
  return make_result(w.t_outer, w.q_flux, t_inner, std::move(profile), true);
}

}  // namespace

// Order matters here: load_key_values must be imported before the data table is read, and the
// error class and the record must exist before Python can call a path.
NB_MODULE(wall, m) {
  kb::init_module(m, "Heat loss through a layered furnace wall, flat or cylindrical: temperature profile, outer surface temperature and heat flux (FurnaceWall), optionally by the 2-D section solver.", collaborator);
  m.attr("np") = nb::module_::import_("numpy");
  kb::import_into(m, "kelvane.data.thermal_data_loader", {"load_key_values"});
  kb::import_into(m, "kelvane.suites.thermal.furnace.models", {"FurnaceDesignInput"});

  kb::set_all(m, {"WallResult", "FurnaceWall", "wall_heat_loss"});
  m.attr("_SIGMA") = kv::constants::kSigma;
  // Loaded once, when the module is imported. A missing convection key therefore fails the import
  // rather than a later calculation.
  nb::object data = m.attr("load_key_values")("furnace_engineering");
  m.attr("_FUR_ENG") = data;
  m.attr("_H_CONV_INNER") = kb::float_of(data["furnace_inner_h_conv_w_m2k"]);

  // It derives from ValueError, so callers that catch ValueError also catch it. release() gives up
  // the temporary's ownership without dropping the reference, which keeps the class alive for
  // g_error.
  g_error = kb::declare_error(m, "WallError", PyExc_ValueError,
                              "A wall definition that is not physical (film coefficient, cylinder size, layer values).")
                .release()
                .ptr();

  g_result = new kb::Record<WallResultData>("WallResult", kModule);
  g_result->field("outer_surface_temp", &WallResultData::outer_surface_temp, "float")
      .field("heat_flux", &WallResultData::heat_flux, "float")
      .field("inner_surface_temp", &WallResultData::inner_surface_temp, "float")
      .field("temp_profile", &WallResultData::temp_profile, "NDArray[np.float64]")
      .field("used_fem", &WallResultData::used_fem, "bool")
      .frozen();
  g_result->build(m);

  // flat, cylindrical and inner_h look these three functions up by exactly these names, so a
  // rename must be made on both sides.
  kb::def_function(m, "_flat_resistances", "layers", [](nb::handle l) { return flat_resistances(l); });
  kb::def_function(m, "_cyl_resistances", "layers, r_inner",
                   [](nb::handle l, nb::handle r) { return cyl_resistances(l, r); });
  kb::def_function(m, "_inner_combined_h", "T_inner, emissivity",
                   [](nb::handle t, nb::handle e) { return inner_combined_h(t, e); });

  kb::PlainClass cls(m, "FurnaceWall",
                     "Steady heat loss through the multilayer wall of one furnace design:\n"
                     "flat, cylindrical or two-dimensional section model.");
  cls.def("__init__", "self, design_input: FurnaceDesignInput -> None", [](nb::handle s, nb::handle d) { init(s, d); });
  cls.def("run", "self -> WallResult", [](nb::handle s) { return run(s); });
  // run and the fallback in fem_analysis reach the underscore methods by these names through
  // `self`, so they are part of the control flow and not just exposed helpers.
  cls.def("_flat", "self, layers, t_inner, t_amb, h_outer",
          [](nb::handle s, nb::handle l, nb::handle a, nb::handle b, nb::handle c) { return flat(s, l, a, b, c); });
  cls.def("_cylindrical", "self, layers, t_inner, t_amb, h_outer",
          [](nb::handle s, nb::handle l, nb::handle a, nb::handle b, nb::handle c) {
            return cylindrical(s, l, a, b, c);
          });
  cls.def("_flat_profile", "self, layers, t_surf_inner, q",
          [](nb::handle s, nb::handle l, nb::handle t, nb::handle q) { return flat_profile(s, l, t, q); });
  // Static, so run can call it through the instance without an argument.
  cls.add("_fem_available",
          kb::static_method(kb::py_function("_fem_available", "", kb::impl_function([]() { return fem_available(); }),
                                       kModule, "FurnaceWall._fem_available")));
  cls.def("_fem_analysis", "self, layers, t_inner, t_amb, h_outer",
          [](nb::handle s, nb::handle l, nb::handle a, nb::handle b, nb::handle c) {
            return fem_analysis(s, l, a, b, c);
          });
  cls.build();

  // The class is looked up when the function is called, so a FurnaceWall replaced on the module is
  // the one that runs.
  kb::def_function(m, "wall_heat_loss", "design_input: FurnaceDesignInput -> WallResult", [](nb::handle d) {
    return collaborator("FurnaceWall")(d).attr("run")();
  });

  // Comes last because the class and function it names must already exist.
  kb::set_docs(m, {
      {"FurnaceWall.run",
       "Steady conduction through the wall layers from the inner to the ambient temperature; returns a WallResult (heat flux W/m², surface temperatures °C, profile)."},
      {"wall_heat_loss",
       "FurnaceWall(design_input).run(): the wall heat loss of a furnace design as a WallResult."},
  });
}
