// Python face of the mannitol crystallisation and collapse-temperature module.
#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "suites/pharma/lyophilization/crystallization/crystallization.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;
namespace cr = kv::lyo::crystallization;

namespace {
// The anneal of a recipe (None or a record with its attributes): none without an anneal temperature.
std::optional<cr::AnnealHold> read_anneal(nb::handle recipe) {
  if (recipe.is_none()) return std::nullopt;
  nb::object T = recipe.attr("anneal_temperature_C");
  if (T.is_none()) return std::nullopt;
  cr::AnnealHold a{kb::to_float(T), std::nullopt};
  nb::object hold = recipe.attr("anneal_hold_min");
  if (!hold.is_none()) a.hold_min = kb::to_float(hold);
  return a;
}

bool truth(nb::handle v) {
  int t = PyObject_IsTrue(v.ptr());
  if (t < 0) throw nb::python_error();
  return t == 1;
}
}  // namespace

NB_MODULE(crystallization, m) {
  kb::init_module(m, "Excipient crystallisation during freezing and annealing: crystallinity kinetics and the effective collapse temperature of a formulation.");

  m.attr("_R_GAS") = cr::R_GAS;
  m.attr("_MANNITOL_A") = cr::MANNITOL_A;
  m.attr("_MANNITOL_EA") = cr::MANNITOL_EA;
  m.attr("_MANNITOL_N") = cr::MANNITOL_N;
  m.attr("_T_COLLAPSE_AMORPHOUS") = cr::T_COLLAPSE_AMORPHOUS;
  m.attr("_T_COLLAPSE_CRYSTALLINE") = cr::T_COLLAPSE_CRYSTALLINE;

  nb::dict defaults;
  for (const char* n : {"_MANNITOL_A", "_MANNITOL_EA", "_MANNITOL_N", "_T_COLLAPSE_AMORPHOUS",
                        "_T_COLLAPSE_CRYSTALLINE"})
    defaults[n] = m.attr(n);

  kb::def_function(
      m, "mannitol_crystallization_fraction", "T: float, t: float, A: float = _MANNITOL_A, Ea: float = _MANNITOL_EA, "
                                              "n: float = _MANNITOL_N -> float",
      [](nb::handle T, nb::handle t, nb::handle A, nb::handle Ea, nb::handle n) {
        return cr::mannitol_crystallization_fraction(kb::to_float(T, "T"), kb::to_float(t, "t"),
                                                     kb::to_float(A, "A"), kb::to_float(Ea, "Ea"),
                                                     kb::to_float(n, "n"));
      },
      defaults, "Crystallinity fraction after an isothermal hold of t seconds at T (°C), JMAK kinetics.");

  kb::def_function(
      m, "crystallinity_after_anneal", "recipe: Optional[kelvane.config.pharma_schemas.FreezeRecipe], A: float = _MANNITOL_A, "
                                       "Ea: float = _MANNITOL_EA, n: float = _MANNITOL_N -> float",
      [](nb::handle recipe, nb::handle A, nb::handle Ea, nb::handle n) {
        const double a = kb::to_float(A, "A"), ea = kb::to_float(Ea, "Ea"), nn = kb::to_float(n, "n");
        return cr::crystallinity_after_anneal(read_anneal(recipe), a, ea, nn);
      },
      defaults, "Crystallinity reached during the anneal hold of a freeze recipe (0.0 without an anneal).");

  kb::def_function(
      m, "collapse_temperature_from_crystallinity",
      "X_cryst: float, T_collapse_amorphous: float = _T_COLLAPSE_AMORPHOUS, "
      "T_collapse_crystalline: float = _T_COLLAPSE_CRYSTALLINE -> float",
      [](nb::handle X, nb::handle Ta, nb::handle Tc) {
        return cr::collapse_temperature_from_crystallinity(kb::to_float(X, "X_cryst"),
                                                           kb::to_float(Ta, "T_collapse_amorphous"),
                                                           kb::to_float(Tc, "T_collapse_crystalline"));
      },
      defaults, "Collapse temperature (°C) at a crystallinity, linear between the amorphous and crystalline limits.");

  kb::def_function(
      m, "rp_modifier_from_crystallinity", "X_cryst: float -> float",
      [](nb::handle X) { return cr::rp_modifier_from_crystallinity(kb::to_float(X, "X_cryst")); },
      defaults, "Pore-radius multiplier of the crystalline skeleton, 1.0 to 1.5.");

  kb::def_function(
      m, "effective_collapse_temperature", "inp: kelvane.config.pharma_schemas.LyophilizationInput, X_cryst: Optional[float] = None -> float",
      [](nb::handle inp, nb::handle X_cryst) {
        if (!truth(inp.attr("crystallizing_excipient")))
          return cr::effective_collapse_temperature(false, kb::to_float(inp.attr("collapse_temperature")),
                                                    std::nullopt, std::nullopt);
        const double X = X_cryst.is_none() ? cr::crystallinity_after_anneal(read_anneal(inp.attr("freeze_recipe")))
                                           : kb::to_float(X_cryst, "X_cryst");
        const double collapse = kb::to_float(inp.attr("collapse_temperature"));
        return cr::effective_collapse_temperature(true, collapse, X, std::nullopt);
      },
      defaults, "Collapse temperature (°C) used for a lyophilization input.");

  kb::set_all(m, {"mannitol_crystallization_fraction", "crystallinity_after_anneal",
                  "collapse_temperature_from_crystallinity", "rp_modifier_from_crystallinity",
                  "effective_collapse_temperature"});
}
