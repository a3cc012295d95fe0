#pragma once
// Wall-clock seconds of a run's phases (Timings).
#include <chrono>

namespace kv::plate2d {

using Clock = std::chrono::steady_clock;
inline double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace kv::plate2d
