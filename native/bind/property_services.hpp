#pragma once
// The vapour-property services of the freeze-drying modules, bound on a module as
// attributes and looked up there when a call runs, so that a caller can replace them:
// PhaseEquilibrium (kelvane.core.phase_equilibrium) and PorousMediaTransport
// (kelvane.core.porous_media). "Native unless replaced": while a service is the
// component's own function the caller takes the native correlation; a replacement
// is called through Python.
#include <functional>

#include "bind/bind.hpp"

namespace kv::bind {

// Imports both components and sets m.PhaseEquilibrium and m.PorousMediaTransport.
void bind_property_services(nb::module_& m);
// Imports phase_equilibrium and sets m.PhaseEquilibrium only.
void bind_phase_equilibrium(nb::module_& m);

// m.PhaseEquilibrium.ice_saturation_pressure as found now: a null object while it is
// the component's own, otherwise the replacement.
nb::object ice_pressure_replacement(nb::handle m);

// m.PhaseEquilibrium.ice_saturation_pressure (Pa at °C) as found now: an empty function while it
// is the component's own, so that the caller takes the native correlation; otherwise the
// replacement, called through Python.
std::function<double(double)> ice_pressure_override(nb::handle m);

// m.PorousMediaTransport.effective_vapor_permeability (m²/s at pore radius, porosity, tortuosity,
// °C, lower and upper pressure in Pa) as found now, empty while it is the component's own.
std::function<double(double, double, double, double, double, double)> permeability_override(nb::handle m);

// m.PhaseEquilibrium.ice_saturation_pressure(T_C) as the service returns it.
nb::object ice_pressure_object(nb::handle m, double T_C);

}  // namespace kv::bind
