#pragma once
// The general sparse solve of a step (general_step.cpp).
#include <optional>
#include <vector>

#include "common/sinks.hpp"
#include "core/plate_conduction_2d/plate_conduction_2d.hpp"
#include "core/plate_conduction_2d/symmetric_system.hpp"
#include "core/plate_conduction_2d/theta_system.hpp"

namespace kv::plate2d {

// The general solve of a run: the symmetric system where it serves, else LU of the whole
// system, each made when a step first needs it.
class GeneralStep {
 public:
  GeneralStep(const Grid& g, const CsrView& A, const Options& opt, const WarnSink& singular, Timings& tm)
      : g_(g), A_(A), always_(!opt.reuse_factorization), singular_(singular), tm_(tm), rhs_(g.nx * g.ny) {
    if (A.n != g.nx * g.ny) lu_.emplace(g, A);  // refuses the Laplacian of another grid
  }

  // T_new from T with the face rows `rows` (the corner's x-face row left out). A singular
  // system is reported through `singular` and gives NaN everywhere; false then.
  bool step(const std::vector<double>& alpha, double c1, double c2, const std::vector<double>& T,
            const std::vector<FaceRow>& rows, std::vector<double>& T_new);

  double held_bytes() const { return sym_ ? sym_->held_bytes() : 0.0; }

 private:
  const Grid& g_;
  const CsrView& A_;
  const bool always_;  // factorise every step
  const WarnSink& singular_;
  Timings& tm_;
  std::optional<SymmetricSystem> sym_;
  std::optional<ThetaSystem> lu_;
  std::vector<double> rhs_;
};

}  // namespace kv::plate2d
