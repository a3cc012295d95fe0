#include "common/finite.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/text.hpp"

namespace kv {

const NamedValue& most_extreme(std::initializer_list<NamedValue> inputs) {
  const NamedValue* best = inputs.begin();
  double farthest = -1.0;
  for (const NamedValue& f : inputs) {
    if (f.second == 0.0) continue;  // a zero input is a quantity left out, not a large one
    const double d = std::fabs(std::log(std::fabs(f.second)));
    if (d > farthest) {
      farthest = d;
      best = &f;
    }
  }
  return *best;
}

void detail::report_out_of_range(double result, const char* what, std::initializer_list<NamedValue> inputs,
                                 const RangeWording& wording) {
  if (wording.nan_input_excuses)
    for (const NamedValue& f : inputs)
      if (std::isnan(f.second)) return;
  const NamedValue& f = most_extreme(inputs);
  throw ValueError(text::format_msg(wording.text, f.first, f.second, what, result));
}

}  // namespace kv
