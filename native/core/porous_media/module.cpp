// Python face of the effective vapour permeability: the plain class PorousMediaTransport
// whose attribute is a static method over the native function.
#include "bind/bind.hpp"
#include "bind/import_name.hpp"
#include "bind/plain_class.hpp"
#include "core/porous_media/porous_media.hpp"

namespace nb = nanobind;
namespace kb = kv::bind;

NB_MODULE(porous_media, m) {
  kb::init_module(m, "Vapour transport through the porous dried cake of freeze-drying: effective vapour permeability from pore radius, porosity and tortuosity.");
  using namespace nb::literals;

  // A Python function over the native one, so that inspect.signature and the stub see it.
  nb::object keff = kb::py_function(
      "effective_vapor_permeability",
      "r_pore_m: float, porosity: float, tortuosity: float, T_C: float, P_low_Pa: float, P_up_Pa: float -> float",
      kb::impl_function([](nb::handle r, nb::handle eps, nb::handle tau, nb::handle T_C, nb::handle P_low,
                           nb::handle P_up) {
        const double r_ = kb::to_float(r, "r_pore_m");
        const double eps_ = kb::to_float(eps, "porosity");
        const double tau_ = kb::to_float(tau, "tortuosity");
        const double T_ = kb::to_float(T_C, "T_C");
        const double lo = kb::to_float(P_low, "P_low_Pa");
        const double up = kb::to_float(P_up, "P_up_Pa");
        return kv::porous_media::effective_vapor_permeability(r_, eps_, tau_, T_, lo, up);
      }),
      "kelvane.core.porous_media", "PorousMediaTransport.effective_vapor_permeability", nb::dict(),
      "Effective vapour permeability of the dried cake, m²/s (Knudsen plus viscous flow).");
  m.attr("effective_vapor_permeability") = keff;

  kb::PlainClass cls(m, "PorousMediaTransport", "Vapour transport through the porous cake, called on the class.");
  cls.add("effective_vapor_permeability", kb::static_method(keff));
  cls.build();
  m.attr("_NATIVE_EFFECTIVE_VAPOR_PERMEABILITY") = keff;
  kb::set_all(m, {"PorousMediaTransport"});
}
