#pragma once
// Tables and rules of the building compliance checks: the supported standards,
// the envelope check rows shared by GB 50189 and ASHRAE 90.1, and the EU
// energy-label scale.
#include <array>
#include <string>
#include <string_view>

namespace kv::compliance {

struct Standard {
  const char* key;      // canonical key
  const char* display;  // display name
};
// The supported standards in table order.
extern const std::array<Standard, 3> kStandards;

// One envelope check: passes when the design value (calculator attribute
// `attribute`) is at most the zone limit `limit_key`. A maximum over the walls
// or windows is absent (None) for a design without such elements, and then
// nothing exceeds the limit.
struct EnvelopeRow {
  const char* check;
  const char* attribute;
  const char* limit_key;
  bool may_be_absent;
};
extern const std::array<EnvelopeRow, 5> kEnvelopeRows;

// The EU energy-label scale of Regulation (EU) 626/2011, best first.
extern const std::array<const char*, 10> kLabelScale;

// Position of `label` on the scale counted from "A+++" at 0; -1 off the scale
// (matching is exact: no case folding, no trimming).
int label_position(std::string_view label);

// Whether `label` is at least as good as `threshold`; False when either is off the scale.
bool label_at_least(std::string_view label, std::string_view threshold);

}  // namespace kv::compliance
