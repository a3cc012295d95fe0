#pragma once
// Plant sizing of one building design.
namespace kv::design {

// Recommended plant capacity kW for a design peak load kW and the sizing margin:
// max(peak, 0) x margin, so a peak that never calls for the plant (a heat surplus
// in every design-day hour) gives no capacity rather than a negative one. A NaN
// peak gives NaN.
double recommended_capacity_kw(double peak_kw, double margin);

}  // namespace kv::design
