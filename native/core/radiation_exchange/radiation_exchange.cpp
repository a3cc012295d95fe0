#include "radiation_exchange.hpp"

#include <algorithm>
#include <cmath>

#include "common/errors.hpp"
#include "common/finite.hpp"
#include "common/range.hpp"

namespace kv::radiation {

double mean_beam_length(double volume, double area) {
  require_in_interval(area, "A", above(0.0), "m²");
  require_in_interval(volume, "V", at_least(0.0), "m³");
  const double L = 3.6 * volume / area;
  require_finite(L, "the mean beam length (m)", {{"V", volume}, {"A", area}});
  return L;
}

PressureLength flue_gas_pressure_length(double h2o, double co2, double total, double length, double p_total_atm) {
  require_in_interval(total, "sum(flue.values())", above(0.0));
  require_in_interval(length, "L", at_least(0.0), "m");
  require_in_interval(p_total_atm, "p_total_atm", at_least(0.0), "atm", "it is the flue gas's total pressure");
  PressureLength r{};
  r.p_h2o_atm = h2o / total * p_total_atm;
  r.p_co2_atm = co2 / total * p_total_atm;
  r.p_h2o_L = r.p_h2o_atm * length;
  r.p_co2_L = r.p_co2_atm * length;
  r.p_total_L = (r.p_h2o_atm + r.p_co2_atm) * length;
  require_finite(r.p_total_L, "the pressure path length", {{"p_total_atm", p_total_atm}, {"L", length}});
  return r;
}

namespace {

struct GreyGas {
  double kappa;  // (atm·m)⁻¹
  double b1, b2, b3, b4;
};

constexpr GreyGas kGreyGases[] = {
    {0.4201, 6.508, -5.551, 3.029, -5.353},
    {6.516, -0.2504, 6.112, -3.882, 6.528},
    {131.9, 2.718, -3.118, 1.221, -1.612},
};

}  // namespace

double gas_emissivity_wsgg(double t_kelvin, double p_total_L) {
  require_in_interval(t_kelvin, "T_K", above(0.0), "K");  // a temperature in kelvin: above 0 K
  require_in_interval(p_total_L, "p_total_L", at_least(0.0), "atm·m");
  if (p_total_L == 0.0) return 0.0;
  const double t = std::clamp(t_kelvin, 600.0, 2400.0);
  double eps = 0.0;
  for (const GreyGas& g : kGreyGases) {
    const double a = g.b1 * 1e-1 + g.b2 * 1e-4 * t + g.b3 * 1e-7 * t * t + g.b4 * 1e-11 * t * t * t;
    eps += a * (1.0 - std::exp(-g.kappa * p_total_L));
  }
  return eps;
}

}  // namespace kv::radiation
