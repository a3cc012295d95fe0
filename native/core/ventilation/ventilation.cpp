#include "core/ventilation/ventilation.hpp"

#include "common/finite.hpp"
#include "common/range.hpp"

namespace kv::ventilation {

namespace {
constexpr Category kCategories[] = {
    {"office", 2.5, 0.3},
    {"reception_area", 2.5, 0.3},
    {"conference_meeting", 2.5, 0.3},
    {"classroom_age_5_8", 5.0, 0.6},
    {"classroom_age_9_plus", 3.8, 0.6},
    {"lecture_classroom", 3.8, 0.3},
    {"library", 2.5, 0.6},
    {"retail_sales", 3.8, 0.6},
    {"mall_common_area", 3.8, 0.3},
    {"restaurant_dining", 3.8, 0.9},
    {"hotel_bedroom", 2.5, 0.3},
    {"lobby", 3.8, 0.3},
    {"dwelling_unit", 2.5, 0.3},
    {"health_club_aerobics", 10.0, 0.3},
};
}  // namespace

std::span<const Category> occupancy_categories() { return kCategories; }

const Category* find_category(std::string_view name) {
  for (const Category& c : kCategories)
    if (name == c.name) return &c;
  return nullptr;
}

BreathingZone breathing_zone(const Category& c, double people, double area) {
  require_in_interval(people, "people", at_least(0.0));
  require_in_interval(area, "area", at_least(0.0), "m²");
  BreathingZone b;
  b.people_term_l_s = c.rp_l_s_person * people;
  b.area_term_l_s = c.ra_l_s_m2 * area;
  b.flow_l_s = b.people_term_l_s + b.area_term_l_s;
  b.flow_m3_h = b.flow_l_s * 3.6;
  require_finite(b.flow_m3_h, "the breathing-zone flow (m³/h)", {{"people", people}, {"area", area}});
  return b;
}

double dcv_people_term_l_s(double occupants_now, double design_occupants, double rp) {
  require_in_interval(rp, "rp", at_least(0.0), "L/s per person");
  require_in_interval(design_occupants, "design_occupants", at_least(0.0));
  if (!(design_occupants > 0.0)) return 0.0;
  require_in_interval(occupants_now, "occupants_now", any_number());
  // min(max(now, 0), design) as the interpreter's max and min pick.
  double present = 0.0 > occupants_now ? 0.0 : occupants_now;
  present = design_occupants < present ? design_occupants : present;
  const double term = rp * present;
  require_finite(term, "the people term (L/s)", {{"rp", rp}, {"design_occupants", design_occupants}});
  return term;
}

}  // namespace kv::ventilation
