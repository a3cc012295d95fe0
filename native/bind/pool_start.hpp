#pragma once
// Starting a pool's worker processes: which start method, and how each process is launched.
//
// What this guarantees. The start method follows one rule (start_method) and is never fixed
// for the caller: a later multiprocessing.set_start_method still works. Fork-server and spawned
// workers are launched without the caller's main module, by launchers of their own whose
// preparation data leave it out; nothing the caller's other threads can see (sys.modules, the
// default context, another pool of theirs) is changed while they start. A pool that chose fork
// because the process ran one thread refuses the fork once another thread has started, and the
// caller turns it to the fork server (take_fork_refusal). While a LaunchGuard lives the
// terminal's interrupt reaches none of the processes being started and cannot cut a launch in
// two: it is held back and delivered once every process is registered with its pool, so that
// ending the pool ends every process it started.
#include <memory>
#include <string>

#include <signal.h>

#include "bind/bind.hpp"

namespace kv::bind::pool {

// The mark of a process that runs the parent watch of a pool worker, a thread the interpreter
// does not count: an attribute of sys, seen by every extension module (each has its own copy
// of this library).
inline constexpr const char* kWatchMark = "_kelvane_watching_parent";

struct StartMethod {
  nb::object context;  // the multiprocessing context the pool is made with
  std::string name;
  bool revisable;  // fork chosen for a lone thread: refused at a fork that finds another
  bool forked() const { return name == "fork"; }  // the workers are copies of this process
};

// The start method of a pool whose worker function is `fn` (pool.hpp states the rule); fork is
// not considered where `fork_allowed` is false.
StartMethod start_method(nb::handle fn, bool fork_allowed);

// SIGINT blocked (SIG_BLOCK) or unblocked (SIG_UNBLOCK) in the calling thread.
void mask_sigint(int how);

// Whether a fork was refused since the last call (a thread had started), clearing the mark.
bool take_fork_refusal();

// Whether the calling thread is the interpreter's main thread (the one that runs signal handlers).
bool in_main_thread();

// Holds the terminal's interrupt back while a pool's processes start. SIGINT is blocked in this
// thread, so that every process started from it (the fork server, the resource tracker, forked
// and spawned workers) starts with it blocked; a worker unblocks it once it ignores it. In the
// main thread, where the interpreter runs its signal handlers wherever the signal was taken, the
// SIGINT handler is replaced for the guard's life by one that only records the interrupt; other
// threads never run a handler. release() puts both back (a handler the caller installed during the
// launch stays) and delivers a recorded interrupt once, to the handler it was held back from (a
// KeyboardInterrupt raised from release()), without signalling it again; a guard left by an error
// puts them back and has the interpreter deliver it at its next check.
class LaunchGuard {
 public:
  LaunchGuard();
  ~LaunchGuard();
  LaunchGuard(const LaunchGuard&) = delete;
  LaunchGuard& operator=(const LaunchGuard&) = delete;
  void release();

 private:
  // Puts the handler and the mask back; with `raise`, raises what a pending handler raised.
  void restore(bool raise);
  sigset_t old_mask_;
  nb::object handler_;   // the caller's SIGINT handler, while replaced
  nb::object recorder_;  // the handler that replaces it
  std::shared_ptr<bool> interrupted_ = std::make_shared<bool>(false);
  bool restored_ = false;
};

}  // namespace kv::bind::pool
