#pragma once
// Seasonal performance of heat pumps and chillers by the bin method:
// integrated part-load value (GB 50189-2015, AHRI 550/590), EN 14825 SCOP with
// the Regulation (EU) 626/2011 heating energy class, and AHRI 210/240-style
// SEER and HSPF in Btu/(W·h). Loads in kW, energies in kWh, COPs in kW/kW.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kv::seasonal {

// One temperature bin: outdoor temperature °C, hours, part-load ratio (capacity
// ratio CR) and the COP at the bin, when it has one.
struct SeasonalBin {
  double t_out = 0.0;
  double hours = 0.0;
  double load_fraction = 0.0;
  std::optional<double> cop_at_bin;
};

// A bin counts when hours > 0, load_fraction > 0 and it has a COP > 0.
bool qualifies(const SeasonalBin& b);

// Heating energy class of Regulation (EU) 626/2011 Annex II (average season):
// "A+++" for SCOP >= 5.10 down to "F" for >= 1.90, "G" below (and for NaN).
const char* eu_energy_label(double scop);

// IPLV weights of the COPs at 100, 75, 50 and 25 % load.
struct IplvWeights {
  double w100, w75, w50, w25;
};
// "gb": GB 50189-2015 §4.2.13 (0.012, 0.328, 0.397, 0.263); "ahri": AHRI 550/590
// (0.01, 0.42, 0.45, 0.12); any other standard raises ValueError.
const IplvWeights& iplv_weights(std::string_view standard);
// Σ w·COP, summed from full load down.
double iplv(const IplvWeights& w, double cop100, double cop75, double cop50, double cop25);

struct SeasonalResult {
  double scop_h = 0.0;
  double scop_c = 0.0;
  std::string eu_energy_label;
  double q_heat_kwh = 0.0;
  double e_heat_kwh = 0.0;
  double q_cool_kwh = 0.0;
  double e_cool_kwh = 0.0;
};

// EN 14825 bin method. Per qualifying bin, Ph = design_capacity_kw·CR and
// COP_PL = cop·CR/(Cd·CR + 1 − Cd) (cop itself when CR >= 1), Cd = part_load_factor;
// Q += hours·Ph, E += hours·Ph/COP_PL in bin order. SCOP = (Q/E)·controls_factor,
// 0 when E = 0. The label is that of the heating SCOP. ValueError for a negative
// capacity, Cd outside [0, 1] or a controls factor outside (0, 1], NaN included.
SeasonalResult scop(std::span<const SeasonalBin> heating, std::span<const SeasonalBin> cooling,
                    double design_capacity_kw, double part_load_factor, double controls_factor);

// 3.412142·Σ(h·CR)/Σ(h·CR/(cop·PLF)) with PLF = 1 − 0.25·(1 − min(CR, 1)) over the
// qualifying bins, 0 when none qualify: (SEER of the cooling bins, HSPF of the heating bins).
std::pair<double, double> seer_hspf(std::span<const SeasonalBin> cooling, std::span<const SeasonalBin> heating);

}  // namespace kv::seasonal
