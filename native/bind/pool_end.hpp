#pragma once
// Waiting on a pool and ending it.
//
// What this guarantees. end_pool ends a pool now: its queued tasks cancelled, every worker
// process terminated (killed when still running a second later), its manager thread joined;
// nothing on the way stops it, and the caller's error is kept. A call waiting on a pool waits
// in C++ without the interpreter lock, woken by the pool's callbacks; in the main thread it
// breaks the wait to run the signal handlers. When the interpreter exits, the wait of a thread
// the interpreter does not wait for (a daemon thread) ends with the exiting SystemExit of
// boundary.hpp, and the call ends its pool on the way out, while the interpreter is still whole.
// A non-daemon thread's pool runs on, as the interpreter waits for that thread.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "bind/bind.hpp"

namespace kv::bind::pool {

// What a call waiting on a pool shares with the pool's done-callbacks.
class Completion : public std::enable_shared_from_this<Completion> {
 public:
  explicit Completion(std::size_t tasks) : remaining_(tasks) {}
  // A done-callback for one of the pool's futures.
  nb::object callback();
  // Returns once every future is done. The main thread breaks the wait every few milliseconds to
  // run the signal handlers (their error, a KeyboardInterrupt, leaves as nb::python_error); the
  // interpreter's exit ends a daemon thread's wait (boundary::checkpoint).
  void wait(bool main_thread);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t remaining_;
};

// Raises where the interpreter is exiting (no pool starts then), and makes the exit hook run
// before the pools' own exit handler.
void ensure_exit_hook();

// Ends `executor` now (above). Returns a KeyboardInterrupt that came while the pool ended (a
// second Ctrl-C), for the caller to raise where its own error is not one already.
nb::object end_pool(nb::handle executor);

// Shuts a pool whose tasks have all finished down and returns once its own threads (the manager
// and the call queue's feeder) have left the process: the interpreter counts the system threads
// when it warns at a fork, and the next pool's fork must not meet them.
void shut_down_finished(nb::handle executor);

// Whether process `pid` runs: a zombie (ended, not yet reaped by its parent) does not.
bool process_running(long long pid);

}  // namespace kv::bind::pool
