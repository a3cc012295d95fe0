#pragma once
// Tabulated EN ISO 14683 Psi values of building thermal bridges: which data-set
// key holds the default of each bridge type, and the value for other types.
#include <array>

namespace kv::bridges {

// Psi in W/(m·K) of a bridge type without a tabulated default.
constexpr double kFallbackPsi = 0.1;

struct DefaultKey {
  const char* type;  // bridge type
  const char* key;   // key of its default in "junction_loss_psi_defaults"
};

// The tabulated bridge types in table order.
extern const std::array<DefaultKey, 3> kDefaultKeys;

// "use_fem_junction_loss=true but ..." text, and the format of the "FEM Psi failed
// for ..." text: two str() placeholders (%S), the bridge type and the error.
extern const char* const kUnavailableWarning;
extern const char* const kFailedWarningFormat;

}  // namespace kv::bridges
