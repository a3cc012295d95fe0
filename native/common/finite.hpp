#pragma once
// Results that must be finite numbers: when a formula leaves the double range, the error
// names the input that drove it there.
#include <cmath>
#include <initializer_list>
#include <utility>

namespace kv {

// One named input of a calculation: (name as the caller knows it, value).
using NamedValue = std::pair<const char*, double>;

// Keeps in `largest` whichever of it and `v` is larger in magnitude (a NaN `v` wins): the
// most extreme value seen, to name in an error.
inline void keep_largest_magnitude(double& largest, double v) {
  if (!(std::fabs(v) <= std::fabs(largest))) largest = v;
}

// The input farthest from 1 in magnitude (zeros left out): the one that drove a product, a
// quotient or an exponential out of the floating-point range.
const NamedValue& most_extreme(std::initializer_list<NamedValue> inputs);

// How a range error is worded: `text` formats the culprit's name, its value, `what` left the
// range and the result; `nan_input_excuses` says whether a NaN among the inputs raises nothing
// (NaN in, NaN out is the arithmetic's, not an overflow) or is no excuse (inputs a caller has
// already refused NaN for).
struct RangeWording {
  const char* text;
  bool nan_input_excuses;
};
inline constexpr RangeWording kFloatingPointRange{"{} = {} takes {} out of the floating-point range ({}).", true};

namespace detail {
// The error of require_in_range once `ok` is false, out of line so that the check stays a
// comparison on a per-step path.
[[gnu::cold]] void report_out_of_range(double result, const char* what, std::initializer_list<NamedValue> inputs,
                                       const RangeWording& wording);
}  // namespace detail

// Unless `ok`: ValueError "{name} = {value} takes {what} out of the floating-point range
// ({result})." naming the most extreme of `inputs`. `what` carries its article ("a flow").
// A NaN among `inputs` raises nothing: NaN in, NaN out is the arithmetic's, not an overflow.
// A caller's own `wording` replaces the text and the NaN rule.
inline void require_in_range(bool ok, double result, const char* what, std::initializer_list<NamedValue> inputs,
                             const RangeWording& wording = kFloatingPointRange) {
  if (!ok) [[unlikely]]
    detail::report_out_of_range(result, what, inputs, wording);
}

// The same error unless `result` is finite.
inline void require_finite(double result, const char* what, std::initializer_list<NamedValue> inputs,
                           const RangeWording& wording = kFloatingPointRange) {
  require_in_range(std::isfinite(result), result, what, inputs, wording);
}

}  // namespace kv
