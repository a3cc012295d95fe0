#pragma once
// Sizes asked for by a caller (a point count, a number of steps), checked before
// anything of that size is allocated, with the errors NumPy gives for an array
// of that many values.
#include <cstddef>
#include <string>
#include <vector>

#include "common/errors.hpp"

namespace kv {

// The count `n` (a real, possibly huge or not finite) of values of `elem_size`
// bytes that `what` asks for ("n_points", "the P_range grid"), as a size:
// a count beyond the largest index raises ValueError("Maximum allowed size
// exceeded"), a byte size beyond the address space or one the allocator refuses
// MemoryError("Unable to allocate 72.8 TiB for the 10000000000000 values of
// n_points."). Negative or NaN counts are the caller's to refuse first.
std::size_t checked_count(double n, std::size_t elem_size, const std::string& what);

// "72.8 TiB": a byte count in binary units, three significant digits.
std::string byte_size_text(double bytes);

// v.resize(n), an allocation failure raising the MemoryError text above.
template <class T>
void resize_checked(std::vector<T>& v, std::size_t n, const std::string& what) {
  try {
    v.resize(n);
  } catch (const std::exception&) {  // std::bad_alloc, std::length_error
    throw MemoryError("Unable to allocate " + byte_size_text(static_cast<double>(n) * sizeof(T)) + " for the " +
                      std::to_string(n) + " values of " + what + ".");
  }
}

}  // namespace kv
