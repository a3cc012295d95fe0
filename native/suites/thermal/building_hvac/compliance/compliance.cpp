/*
 * Holds the tables that the checks walk and the ranking of energy labels. A label becomes its
 * index in the scale, and two labels are compared by index, so the smaller number is the better
 * label.
 */
#include "suites/thermal/building_hvac/compliance/compliance.hpp"

namespace kv::compliance {

const std::array<Standard, 3> kStandards = {{
    {"gb50189", "gb50189-2015"},
    {"ashrae_901", "ashrae90.1-2022"},
    {"eu_erp", "eu-erp-en14825"},
}};

const std::array<EnvelopeRow, 5> kEnvelopeRows = {{
    {"wall_u_ok", "_wall_u", "wall_u_max", true},
    {"roof_u_ok", "_roof_u", "roof_u_max", false},
    {"window_u_ok", "_window_u", "window_u_max", true},
    {"window_shgc_ok", "_shgc", "window_shgc_max", true},
    {"eui_ok", "_eui", "eui_max_kwh_m2", false},
}};

const std::array<const char*, 10> kLabelScale = {"A+++", "A++", "A+", "A", "B", "C", "D", "E", "F", "G"};

int label_position(std::string_view label) {
  for (size_t i = 0; i < kLabelScale.size(); ++i)
    if (label == kLabelScale[i]) return static_cast<int>(i);
  return -1;
}

bool label_at_least(std::string_view label, std::string_view threshold) {
  const int a = label_position(label), b = label_position(threshold);
  // "A" (3) meets "B" (4), but "B" does not meet "A".
  return a >= 0 && b >= 0 && a <= b;
}

}  // namespace kv::compliance
