#pragma once
// Rounded copies of a fit's reported values, shared by the fit summary and the evidence
// report: float(value) rounded to a number of decimal places as the interpreter rounds.
#include "bind/bind.hpp"
#include "bind/number_protocol.hpp"
#include "bind/py_ops.hpp"
#include "numerics/rounding.hpp"

namespace kv::lyo::calibration {
namespace nb = nanobind;

inline nb::object rounded(nb::handle value, int places) {
  return nb::float_(kv::num::round_decimal(kv::bind::float_of(value), places));
}

// {name: round(float(v), places)} in the mapping's order.
inline nb::dict rounded_values(nb::handle mapping, int places) {
  nb::dict out;
  for (nb::handle kv : mapping.attr("items")()) out[nb::object(kv[0])] = rounded(nb::object(kv[1]), places);
  return out;
}

// {name: [round(float(lo), places), round(float(hi), places)]} from elements 0 and 1 of each interval.
inline nb::dict rounded_intervals(nb::handle mapping, int places) {
  nb::dict out;
  for (nb::handle kv : mapping.attr("items")()) {
    nb::object pair = kv[1];
    nb::list bounds;
    bounds.append(rounded(kv::bind::item_at(pair, 0), places));
    bounds.append(rounded(kv::bind::item_at(pair, 1), places));
    out[nb::object(kv[0])] = bounds;
  }
  return out;
}

}  // namespace kv::lyo::calibration
