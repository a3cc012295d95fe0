#pragma once
// Waiting on a pool and ending it.
//
// What this guarantees. end_pool ends a pool now: its queued tasks cancelled, every worker
// process terminated (killed when still running a second later), its manager thread joined;
// nothing on the way stops it, and the caller's error is kept. A call waiting on a pool waits
// in C++ without the interpreter lock, woken by the pool's callbacks alone; in the main thread
// it breaks the wait to run the signal handlers. When the interpreter exits, a pool that a
// thread the interpreter will not wait for (a daemon thread) is waiting on has its worker
// processes killed by pid, and that thread is not woken: it stays parked, holding no
// interpreter lock and no frame to unwind, until the process is gone. (The interpreter ends a
// daemon thread that takes its lock back during finalisation by a forced unwind of its stack,
// which would release this frame's Python references without the lock.) A non-daemon thread's
// pool runs on, as the interpreter waits for that thread.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "bind/bind.hpp"

namespace kv::bind::pool {

// What a call waiting on a pool shares with the pool's done-callbacks and the exit hook.
class Completion : public std::enable_shared_from_this<Completion> {
 public:
  explicit Completion(std::size_t tasks) : remaining_(tasks) {}
  // A done-callback for one of the pool's futures.
  nb::object callback();
  // Returns once every future is done. The main thread breaks the wait every few milliseconds to
  // run the signal handlers (their error, a KeyboardInterrupt, leaves as nb::python_error); a
  // thread whose pool the interpreter's exit gave up parks for good.
  void wait(bool main_thread);
  // At the interpreter's exit: the waiting thread is never woken again and parks. False when
  // every task is done (the thread collects the results and leaves by itself).
  bool abandon();
  // Waits (without the interpreter lock, at most `seconds`) until the abandoned thread has parked.
  void await_parked(double seconds);
  // Parks the calling thread for good where its pool was abandoned (an error on the way out).
  void park_if_abandoned();

 private:
  [[noreturn]] void park(std::unique_lock<std::mutex>& lock);
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t remaining_;
  bool abandoned_ = false, parked_ = false;
};

// Registers, once per process and extension, the exit hook above; raises where the interpreter
// is already exiting (no pool starts then).
void ensure_exit_hook();

// The pool `executor` waited on through `completion` by the calling thread, for the exit hook,
// while the object lives.
class Tracked {
 public:
  Tracked(nb::handle executor, std::shared_ptr<Completion> completion);
  ~Tracked();
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;

 private:
  PyObject* executor_;
};

// Ends `executor` now (above).
void end_pool(nb::handle executor);

// Shuts a pool whose tasks have all finished down and returns once its own threads (the manager
// and the call queue's feeder) have left the process: the interpreter counts the system threads
// when it warns at a fork, and the next pool's fork must not meet them.
void shut_down_finished(nb::handle executor);

// Whether process `pid` runs: a zombie (ended, not yet reaped by its parent) does not.
bool process_running(long long pid);

}  // namespace kv::bind::pool
