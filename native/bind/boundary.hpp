#pragma once
// The boundary between the interpreter and the package's native code, and the interpreter's exit.
//
// Why. When the main thread returns, the interpreter first runs its threading exit hooks, joins
// the threads it waits for and runs the atexit handlers; then it finalises, and from that moment
// a thread it does not wait for (a daemon thread, or one started outside `threading`) that takes
// the interpreter lock is ended by pthread_exit. That forced unwind runs the destructors of every
// C++ frame on the thread's stack without the lock: a native call of this package in such a
// thread, caught while it called back into Python (a property, a log record, a model of the
// caller's) or while it took the lock back, would release Python objects without the lock and
// crash the exit.
//
// What this guarantees. Every call from Python into the package's native code (the functions
// and methods made by impl_function, an extension's first load) passes a Call. While the
// interpreter is still whole, an exit hook that runs before the process pools' own (and before
// the threads are joined and the atexit handlers run) ends every such call of a thread the
// interpreter does not wait for, and waits, without the lock, until none is left:
//  - at the call's next checkpoint (a Python callback returning to native code, the interrupt
//    poll of a native loop, a pool's wait, a new call) SystemExit("The interpreter is exiting:
//    ...") is raised, and any error that leaves the call in that thread from then on leaves as
//    that SystemExit. The thread unwinds normally, with the lock: `finally` blocks run, a
//    thread joined by an atexit handler ends, and the thread's top level ignores SystemExit
//    silently, as the interpreter would have ended the thread silently;
//  - a call that has not left after kWaitSeconds (a callback of the caller's that never
//    returns) is given up: it parks for good, holding no lock, where it next takes the lock back
//    through without_lock, and nanobind's report of objects still alive at the exit is turned
//    off (what a parked thread holds is no leak of the caller's).
// Threads the interpreter waits for (the main thread, non-daemon threads) are never touched.
// After a fork, the child process owns none of its parent's threads, calls or exit.
//
// The state is one per process, shared by every extension module of the package (each has its
// own copy of this library) through an attribute of sys.
#include <Python.h>

#include <atomic>
#include <utility>

namespace kv::bind::boundary {

// How long the exit hook waits for the calls it ends to leave.
inline constexpr double kWaitSeconds = 10.0;

struct State;
namespace detail {
// This extension's pointer to the process's state (null until install()).
inline State* state = nullptr;
// Whether the exit hook has begun to end calls (read without the lock, every checkpoint).
inline std::atomic<bool>* exiting = nullptr;
[[noreturn]] void raise_exiting();
bool ends_this_thread();
}  // namespace detail

// Makes or finds the process's state and registers the exit hook; once per extension, at load.
void install();

// Registers the exit hook again so that it runs before the handlers registered since (the
// process pools' own, which would wait for every task): the pools call it at their first start.
void install_before_pools();

// Whether the exit hook has begun.
inline bool exiting() { return detail::exiting && detail::exiting->load(std::memory_order_relaxed); }

// Raises the exiting SystemExit where the interpreter's exit ends this thread's call (with the
// interpreter lock held).
inline void checkpoint() {
  if (exiting() && detail::ends_this_thread()) detail::raise_exiting();
}

// One call from Python into native code, for the life of the object (interpreter lock held).
// Refuses the call (the exiting SystemExit) where the exit already ends this thread's calls.
class Call {
 public:
  Call();
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  // Where an error leaves the call: replaces it by the exiting SystemExit when the exit ends this
  // thread's call (raising it), else returns and the error goes on.
  void leaving_with_error() const;

 private:
  void* record_;
};

// Takes the interpreter lock back after PyEval_SaveThread, or parks the thread for good where the
// exit gave its call up (it never returns then).
void take_back(PyThreadState* saved);

// Runs `wait` (which must not throw or touch Python) without the interpreter lock, then takes the
// lock back as take_back does.
template <class Wait>
void without_lock(Wait&& wait) {
  PyThreadState* saved = PyEval_SaveThread();
  std::forward<Wait>(wait)();
  take_back(saved);
}

}  // namespace kv::bind::boundary
