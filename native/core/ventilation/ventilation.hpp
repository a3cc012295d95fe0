#pragma once
// ASHRAE 62.1-2022 breathing-zone outdoor air (§6.2.2.1, Table 6-1):
// Vbz = Rp·Pz + Ra·Az, and the people term of demand-controlled ventilation.
// Rates in L/s per person and L/s per m², flows in L/s and m³/h.
#include <span>
#include <string_view>

namespace kv::ventilation {

// Outdoor-air rates of one occupancy category.
struct Category {
  const char* name;
  double rp_l_s_person;
  double ra_l_s_m2;
};

// Table 6-1 categories, in table order.
std::span<const Category> occupancy_categories();
// The category of that name, or nullptr.
const Category* find_category(std::string_view name);

// Breathing-zone flow of `people` persons on `area` m² (both >= 0, else ValueError; a NaN
// is refused too).
struct BreathingZone {
  double people_term_l_s;   // Rp·people
  double area_term_l_s;     // Ra·area
  double flow_l_s;          // their sum
  double flow_m3_h;         // flow_l_s·3.6
};
BreathingZone breathing_zone(const Category& c, double people, double area);

// People term of a demand-controlled flow, L/s: rp·min(max(occupants_now, 0), design)
// when design > 0, else 0. At full occupancy it is rp·design exactly, the design
// people term. ValueError for a negative or NaN rp or design occupancy, and for a NaN
// occupants_now when design > 0.
double dcv_people_term_l_s(double occupants_now, double design_occupants, double rp);

}  // namespace kv::ventilation
