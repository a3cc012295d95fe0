#include "common/sizes.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kv {

std::string byte_size_text(double bytes) {
  static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
  int u = 0;
  while (bytes >= 1024.0 && u < 8) {
    bytes /= 1024.0;
    ++u;
  }
  char buf[64];
  if (u == 0) std::snprintf(buf, sizeof buf, "%.0f %s", bytes, units[0]);
  else std::snprintf(buf, sizeof buf, "%.3g %s", bytes, units[u]);
  return buf;
}

std::size_t checked_count(double n, std::size_t elem_size, const std::string& what) {
  // The largest index NumPy takes (intp), as a double: 2**63.
  constexpr double kMaxIndex = 9223372036854775808.0;
  if (!(n < kMaxIndex)) throw ValueError("Maximum allowed size exceeded");
  const double bytes = n * static_cast<double>(elem_size);
  const auto count = static_cast<std::size_t>(n);
  auto fail = [&] {
    char num[32];
    std::snprintf(num, sizeof num, "%.0f", n);
    throw MemoryError("Unable to allocate " + byte_size_text(bytes) + " for the " + num + " values of " + what + ".");
  };
  if (!(bytes < kMaxIndex))
    throw ValueError("array is too big; `arr.size * arr.dtype.itemsize` is larger than the maximum possible size.");
  // Ask the allocator once without touching the memory: a refusal is reported now, not midway.
  if (bytes > static_cast<double>(std::size_t{1} << 30)) {
    void* probe = std::malloc(static_cast<std::size_t>(bytes));
    if (!probe) fail();
    std::free(probe);
  }
  return count;
}

}  // namespace kv
