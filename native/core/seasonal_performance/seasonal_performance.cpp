/*
 * Computes seasonal efficiencies by summing delivered and consumed energy over temperature bins
 * and dividing the sums. One predicate decides for both summing loops which bins count, so SCOP
 * and SEER/HSPF skip the same ones. SCOP first checks its three factors, then totals heating and
 * cooling separately, refuses non-finite results and labels the heating figure. The part-load
 * value is independent of the bins: weights are looked up by standard and applied to four COPs. No
 * state is kept between calls.
 */
#include "core/seasonal_performance/seasonal_performance.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/finite.hpp"
#include "common/range.hpp"
#include "common/text.hpp"

namespace kv::seasonal {

namespace {
// Multiplies a Wh/Wh ratio to give Btu per Wh.
constexpr double kBtuPerWh = 3.412142;

struct Totals {
  double q = 0.0, e = 0.0;
};

// Worked bin: 100 h, CR 0.5, COP 4, 10 kW and Cd 0.9 give ph = 5 kW and cop_pl = 2 / 0.55 = 3.636,
// so q grows by 500 kWh and e by 137.5 kWh.
Totals bin_totals(std::span<const SeasonalBin> bins, double design_kw, double cd) {
  Totals t;
  for (const SeasonalBin& b : bins) {
    if (!qualifies(b)) continue;
    const double cr = b.load_fraction;
    const double cop = *b.cop_at_bin;
    const double ph = design_kw * cr;
    // At or above full load there is no cycling penalty. Below it, Cd = 1 leaves the COP as it is
    // and Cd = 0 scales it by CR.
    const double cop_pl = cr >= 1.0 ? cop : checked_div(cop * cr, cd * cr + 1.0 - cd);
    t.q += b.hours * ph;
    t.e += checked_div(b.hours * ph, cop_pl);
  }
  return t;
}

double seasonal_ratio(std::span<const SeasonalBin> bins) {
  double num = 0.0, den = 0.0;
  // Tells "no bin counted", which returns 0, from a real sum that must go through the checked
  // division.
  bool any = false;
  for (const SeasonalBin& b : bins) {
    if (!qualifies(b)) continue;
    any = true;
    const double cr = b.load_fraction;
    // CR is capped at 1 so overload earns no bonus. CR 0.5 gives PLF 0.875; with COP 4 a lone bin
    // yields 3.412142 * 3.5 = 11.94.
    const double plf = 1.0 - 0.25 * (1.0 - (1.0 < cr ? 1.0 : cr));
    num += b.hours * cr;
    den += checked_div(b.hours * cr, *b.cop_at_bin * plf);
  }
  return any ? checked_div(kBtuPerWh * num, den) : 0.0;
}
}  // namespace

bool qualifies(const SeasonalBin& b) {
  // The optional is tested before it is dereferenced, and a NaN fails its comparison, so such a
  // bin is left out.
  return b.hours > 0.0 && b.load_fraction > 0.0 && b.cop_at_bin && *b.cop_at_bin > 0.0;
}

const char* eu_energy_label(double scop) {
  static constexpr std::pair<double, const char*> kClasses[] = {
      {5.10, "A+++"}, {4.60, "A++"}, {4.00, "A+"}, {3.40, "A"}, {3.10, "B"},
      {2.80, "C"},    {2.50, "D"},   {2.20, "E"},  {1.90, "F"},
  };
  // The limits must stay in descending order because the first one reached wins: 4.00 gives "A+",
  // 3.99 gives "A".
  for (const auto& [limit, label] : kClasses)
    if (scop >= limit) return label;
  return "G";
}

const IplvWeights& iplv_weights(std::string_view standard) {
  // Static storage keeps the returned reference valid after the call. Each set of weights sums to
  // 1, so four equal COPs give that same COP.
  static constexpr IplvWeights kGb{0.012, 0.328, 0.397, 0.263};
  static constexpr IplvWeights kAhri{0.01, 0.42, 0.45, 0.12};
  if (standard == "gb") return kGb;
  if (standard == "ahri") return kAhri;
  throw ValueError(text::format_msg("unknown IPLV standard {!r}; known: 'gb', 'ahri'", standard));
}

double iplv(const IplvWeights& w, double cop100, double cop75, double cop50, double cop25) {
  double total = 0.0;
  total += w.w100 * cop100;
  total += w.w75 * cop75;
  total += w.w50 * cop50;
  total += w.w25 * cop25;
  return total;
}

SeasonalResult scop(std::span<const SeasonalBin> heating, std::span<const SeasonalBin> cooling,
                    double design_capacity_kw, double part_load_factor, double controls_factor) {
  // A negative capacity would make every seasonal energy negative.
  require_in_interval(design_capacity_kw, "design_capacity_kw", at_least(0.0), "kW");
  // Both factors are fractions; a value in percent would give negative or absurd SCOPs.
  require_in_interval(part_load_factor, "part_load_factor", closed(0.0, 1.0), {},
                      "it is the degradation coefficient Cd, a fraction, not percent");
  // Zero is excluded because it would make the SCOP 0 whatever the bins.
  require_in_interval(controls_factor, "controls_factor", open_closed(0.0, 1.0), {},
                      "it is a correction factor, a fraction, not percent");
  const Totals h = bin_totals(heating, design_capacity_kw, part_load_factor);
  const Totals c = bin_totals(cooling, design_capacity_kw, part_load_factor);
  SeasonalResult r;
  // The energy is 0 when no bin qualifies or the capacity is 0; the ratio is then set to 0 and the
  // label becomes "G".
  r.scop_h = h.e == 0.0 ? 0.0 : (h.q / h.e) * controls_factor;
  r.scop_c = c.e == 0.0 ? 0.0 : (c.q / c.e) * controls_factor;
  // Adding the values lets one test catch an infinity or NaN in any of them. The largest hours are
  // searched for on this path alone, to name the likely cause in the error.
  if (!std::isfinite(h.q + h.e + c.q + c.e + r.scop_h + r.scop_c)) {
    double hours = 1.0;
    for (auto bins : {heating, cooling})
      for (const SeasonalBin& b : bins)
        if (qualifies(b)) keep_largest_magnitude(hours, b.hours);
    require_finite(h.q + h.e + c.q + c.e + r.scop_h + r.scop_c, "the seasonal energies and ratios",
                   {{"design_capacity_kw", design_capacity_kw}, {"part_load_factor", part_load_factor},
                    {"controls_factor", controls_factor}, {"the largest bin hours", hours}});
  }
  r.eu_energy_label = eu_energy_label(r.scop_h);
  r.q_heat_kwh = h.q;
  r.e_heat_kwh = h.e;
  r.q_cool_kwh = c.q;
  r.e_cool_kwh = c.e;
  return r;
}

std::pair<double, double> seer_hspf(std::span<const SeasonalBin> cooling, std::span<const SeasonalBin> heating) {
  return {seasonal_ratio(cooling), seasonal_ratio(heating)};
}

}  // namespace kv::seasonal
