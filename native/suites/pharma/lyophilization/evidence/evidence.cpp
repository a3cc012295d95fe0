#include "suites/pharma/lyophilization/evidence/evidence.hpp"

#include <cmath>

#include "numerics/interp.hpp"
#include "numerics/reductions.hpp"

namespace kv::lyo::evidence {

namespace {
using kv::num::mean;

std::string row(const std::vector<std::string>& cells) {
  std::string s = "| ";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) s += " | ";
    s += cells[i];
  }
  return s + " |";
}
}  // namespace

double rmse(std::span<const double> d) {
  std::vector<double> sq(d.size());
  for (std::size_t i = 0; i < d.size(); ++i) sq[i] = d[i] * d[i];
  return std::sqrt(mean(sq));
}

double mae(std::span<const double> d) {
  std::vector<double> a(d.size());
  for (std::size_t i = 0; i < d.size(); ++i) a[i] = std::fabs(d[i]);
  return mean(a);
}

std::string identifiability_note(bool joint_h_shelf_rp, bool valvetest_available, std::optional<bool> converged) {
  const bool weak = joint_h_shelf_rp && !valvetest_available;
  if (converged && !*converged) return weak ? std::string(kNotConvergedNote) + " " + kWeakNote : kNotConvergedNote;
  return weak ? kWeakNote : kOkNote;
}

std::string render_markdown(const Document& doc) {
  std::vector<std::string> lines = {"# Calibration evidence", "", "**Method**: `" + doc.method + "`", "",
                                    "## Fitted parameters", "", "| Parameter | Value | ± stderr | 95% CI |",
                                    "|---|---|---|---|"};
  for (const auto& p : doc.parameters) {
    auto cells = p;
    if (!cells.empty()) cells[0] = "`" + cells[0] + "`";
    lines.push_back(row(cells));
  }
  for (const char* l : {"", "## Channel residuals", "", "| Channel | n | RMSE | MAE | R² |", "|---|---|---|---|---|"})
    lines.emplace_back(l);
  for (const auto& c : doc.channels) lines.push_back(row(c));
  if (doc.has_reference) {
    for (const char* l : {"", "## Reference comparison (excipient table)", "",
                          "| Field | Estimated | Reference | Δ | Source |", "|---|---|---|---|---|"})
      lines.emplace_back(l);
    for (const auto& r : doc.reference) lines.push_back(row(r));
  }
  for (const char* l : {"", "## Identifiability", ""}) lines.emplace_back(l);
  lines.push_back("- Joint heat-transfer + Rp fitted: `" + doc.joint + "`");
  lines.push_back("- Pressure-rise channel: `" + doc.valvetest + "`");
  lines.push_back("- Note: " + doc.note);
  lines.emplace_back("");
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace kv::lyo::evidence
