#pragma once
// Interrupt polling for long native loops (time steps, integrator steps): the loop calls
// poll_interrupt() once per iteration; about every 5 ms the check that the Python face
// installed runs and throws when an interrupt (Ctrl-C) is pending, so the loop unwinds
// and the caller sees KeyboardInterrupt. Without an installed check polling does nothing.
#include <chrono>

namespace kv {

// Returns normally, or throws the error that reports the pending interrupt.
using InterruptCheck = void (*)();

// The check of this extension (set once by the Python face at import).
inline InterruptCheck& interrupt_check() {
  static InterruptCheck check = nullptr;
  return check;
}

// Cheap enough for every iteration: the clock is read every 64 calls.
inline void poll_interrupt() {
  thread_local unsigned calls = 0;
  thread_local std::chrono::steady_clock::time_point last{};
  if ((++calls & 63u) != 0) return;
  const InterruptCheck check = interrupt_check();
  if (!check) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last < std::chrono::milliseconds(5)) return;
  last = now;
  check();
}

}  // namespace kv
