/*
 * Holds the table linking each tabulated bridge type to its data-set key, and the warning texts
 * for an unavailable 2-D solver and for a failed computation.
 */
#include "suites/thermal/building_hvac/junction_loss/junction_loss.hpp"

namespace kv::bridges {

const std::array<DefaultKey, 3> kDefaultKeys = {{
    {"window_frame", "psi_window_frame"},
    {"balcony_slab", "psi_balcony_slab"},
    {"beam_column", "psi_beam_column"},
}};

const char* const kUnavailableWarning =
    "use_fem_junction_loss=true but FEniCSx is unavailable: using EN ISO 14683 default Psi values";

const char* const kFailedWarningFormat = "FEM Psi failed for '%S' (%S); using EN ISO 14683 default";

}  // namespace kv::bridges
