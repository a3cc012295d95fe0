#include "recovery.hpp"

#include <algorithm>
#include <utility>

#include "common/errors.hpp"
#include "common/temperature.hpp"
#include "common/text.hpp"

namespace kv::furnace {

RecuperatorResult air_preheater(const RecuperatorInput& in) {
  // The preheated air lies between the two inlet temperatures, so neither may be impossible.
  for (const auto& [name, t] : {std::pair{"ambient_temp", in.t_air}, std::pair{"flue_gas_temp", in.t_flue}})
    require_above_absolute_zero(name, t);
  const double c_air = in.mdot_fuel * in.actual_air * in.cp_air;  // kW/K
  const double c_gas = in.mdot_flue * in.cp_flue;                 // kW/K
  RecuperatorResult r{};
  r.heat = std::max(0.0, in.effectiveness * std::min(c_air, c_gas) * (in.t_flue - in.t_air));
  if (c_air > 0.0) r.air_preheat_temp = in.t_air + r.heat / c_air;
  if (c_gas > 0.0) r.flue_exit_temp = in.t_flue - r.heat / c_gas;
  return r;
}

}  // namespace kv::furnace
