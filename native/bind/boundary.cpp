#include "bind/boundary.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include <nanobind/nanobind.h>

#include "bind/mp_private.hpp"

namespace nb = nanobind;

namespace kv::bind::boundary {

// One thread that has called into native code.
struct Record {
  bool daemon = false;         // the interpreter does not wait for it at its exit
  std::atomic<int> depth{0};   // native calls of a daemon thread under way, nested ones included
  bool parked = false;         // given up by the exit hook and parked for good (with the mutex)
};

// The process's state. Every extension module uses the first one made, so its layout must not
// change without kLayout.
struct State {
  static constexpr unsigned kLayout = 1;
  unsigned layout = kLayout;
  std::mutex mutex;
  std::condition_variable changed;  // a daemon thread's call has left or parked
  std::atomic<bool> exiting{false};
  // Below: with `mutex` held.
  bool hook_ran = false;
  bool given_up = false;  // the hook has stopped waiting: calls still under way park
  pid_t owner = 0;        // the process the records belong to
  std::vector<Record*> records;
  pthread_key_t key{};
};

namespace {

constexpr const char* kStateName = "_kelvane_boundary";

[[noreturn]] void park_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// At a thread's end (the key's destructor).
void forget(void* p) {
  auto* record = static_cast<Record*>(p);
  if (State* s = detail::state) {
    std::lock_guard<std::mutex> lock(s->mutex);
    auto& all = s->records;
    all.erase(std::remove(all.begin(), all.end(), record), all.end());
    s->changed.notify_all();
  }
  delete record;
}

// In the child of a fork: only the forking thread exists, and it is the child's main thread.
void after_fork_in_child() {
  State* s = detail::state;
  if (!s) return;
  // Another thread may have held these at the fork.
  new (&s->mutex) std::mutex();
  new (&s->changed) std::condition_variable();
  s->records.clear();  // the other threads' records stay allocated: their threads are gone
  if (auto* mine = static_cast<Record*>(pthread_getspecific(s->key))) {
    mine->daemon = false;  // its calls under way end as they began
    s->records.push_back(mine);
  }
  s->exiting.store(false);
  s->hook_ran = false;
  s->given_up = false;
  s->owner = ::getpid();
}

// This thread's record, made at its first call (reads threading.current_thread().daemon; a
// thread not started by `threading` counts as a daemon thread, as the interpreter sees it).
Record* this_thread() {
  State* s = detail::state;
  if (auto* r = static_cast<Record*>(pthread_getspecific(s->key))) return r;
  auto* r = new Record();
  nb::object threading = nb::steal(PyImport_ImportModule("threading"));
  nb::object current = threading.is_valid() ? nb::steal(PyObject_CallMethod(threading.ptr(), "current_thread", nullptr))
                                            : nb::object();
  nb::object daemon = current.is_valid() ? nb::steal(PyObject_GetAttrString(current.ptr(), "daemon")) : nb::object();
  r->daemon = daemon.is_valid() && PyObject_IsTrue(daemon.ptr()) == 1;
  PyErr_Clear();
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->records.push_back(r);
  }
  pthread_setspecific(s->key, r);
  return r;
}

Record* this_thread_if_known() {
  State* s = detail::state;
  return s ? static_cast<Record*>(pthread_getspecific(s->key)) : nullptr;
}

bool calls_under_way(const State& s) {
  for (const Record* r : s.records)
    if (r->daemon && r->depth.load() > 0 && !r->parked) return true;
  return false;
}

// The exit hook (above): ends the daemon threads' calls and waits for them to leave.
void end_daemon_calls() {
  State* s = detail::state;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->hook_ran || s->owner != ::getpid()) return;
    s->hook_ran = true;
    s->exiting.store(true);
  }
  bool found = false;
  PyThreadState* saved = PyEval_SaveThread();
  {
    std::unique_lock<std::mutex> lock(s->mutex);
    found = calls_under_way(*s);
    const bool left = s->changed.wait_for(lock, std::chrono::duration<double>(kWaitSeconds),
                                          [&] { return !calls_under_way(*s); });
    if (!left) s->given_up = true;
  }
  PyEval_RestoreThread(saved);
  // The threads ended here may still hold the caller's objects in frames the interpreter ends
  // without releasing them: no leak of the caller's.
  if (found) nb::set_leak_warnings(false);
}

PyObject* run_hook(PyObject*, PyObject*) {
  end_daemon_calls();
  Py_RETURN_NONE;
}

PyMethodDef hook_def = {"_kelvane_end_daemon_calls", &run_hook, METH_NOARGS, nullptr};

// Registers end_daemon_calls with the threading module's exit hooks (run by the main thread
// before it joins the other threads, later registrations first), or with atexit where there
// are none. Made with the C API alone: an extension installs this before nanobind is set up.
void register_hook() {
  nb::object hook = nb::steal(PyCFunction_New(&hook_def, nullptr));
  if (!hook.is_valid()) throw nb::python_error();
  nb::object threading = nb::steal(PyImport_ImportModule("threading"));
  if (!threading.is_valid()) throw nb::python_error();
  nb::object reg = nb::steal(PyObject_GetAttrString(threading.ptr(), priv::kRegisterAtexit));
  if (!reg.is_valid()) {
    PyErr_Clear();
    nb::object atexit = nb::steal(PyImport_ImportModule("atexit"));
    if (!atexit.is_valid()) throw nb::python_error();
    reg = nb::steal(PyObject_GetAttrString(atexit.ptr(), "register"));
    if (!reg.is_valid()) throw nb::python_error();
  }
  PyObject* r = PyObject_CallOneArg(reg.ptr(), hook.ptr());
  if (r) {
    Py_DECREF(r);
  } else if (PyErr_ExceptionMatches(PyExc_RuntimeError)) {
    PyErr_Clear();  // the interpreter is exiting already (an import from a thread meanwhile)
  } else {
    throw nb::python_error();
  }
}

}  // namespace

namespace detail {

void raise_exiting() {
  PyErr_SetString(PyExc_SystemExit,
                  "The interpreter is exiting: this call of a daemon thread ends here.");
  throw nb::python_error();
}

bool ends_this_thread() {
  const Record* r = this_thread_if_known();
  return r && r->daemon;
}

}  // namespace detail

void install() {
  if (detail::state) return;
  PyObject* found = PySys_GetObject(kStateName);  // borrowed
  State* s = nullptr;
  if (found) {
    s = static_cast<State*>(PyCapsule_GetPointer(found, kStateName));
    if (!s) throw nb::python_error();
    if (s->layout != State::kLayout) throw std::runtime_error("kelvane: extension modules of two builds in one process");
  } else {
    s = new State();  // kept for the process: parked threads and other extensions refer to it
    s->owner = ::getpid();
    if (pthread_key_create(&s->key, &forget) != 0) throw std::runtime_error("kelvane: no thread-specific key");
    nb::object capsule = nb::steal(PyCapsule_New(s, kStateName, nullptr));
    if (!capsule.is_valid() || PySys_SetObject(kStateName, capsule.ptr()) < 0) throw nb::python_error();
    detail::state = s;
    pthread_atfork(nullptr, nullptr, &after_fork_in_child);
    register_hook();
  }
  detail::state = s;
  detail::exiting = &s->exiting;
}

void install_before_pools() {
  static bool done = false;  // once per extension: a second registration of the idempotent hook
  if (done) return;
  register_hook();
  done = true;
}

Call::Call() : record_(nullptr) {
  State* s = detail::state;
  if (!s) return;
  Record* r = this_thread();
  if (!r->daemon) return;
  if (r->depth.load() > 0) {
    // Nested in a call the exit hook counts already.
    if (s->exiting.load()) detail::raise_exiting();
    ++r->depth;
    record_ = r;
    return;
  }
  {
    // The first call: counted, or refused, with the mutex held, as the hook reads both.
    std::lock_guard<std::mutex> lock(s->mutex);
    if (!s->exiting.load()) {
      ++r->depth;
      record_ = r;
      return;
    }
  }
  detail::raise_exiting();
}

Call::~Call() {
  if (!record_) return;
  auto* r = static_cast<Record*>(record_);
  if (--r->depth > 0) return;
  State* s = detail::state;
  std::lock_guard<std::mutex> lock(s->mutex);
  s->changed.notify_all();
}

void Call::leaving_with_error() const {
  if (record_ && exiting()) detail::raise_exiting();
}

void take_back(PyThreadState* saved) {
  State* s = detail::state;
  Record* r = this_thread_if_known();
  if (s && r && r->daemon) {
    std::unique_lock<std::mutex> lock(s->mutex);
    if (s->given_up) {
      r->parked = true;
      s->changed.notify_all();
      lock.unlock();
      park_forever();
    }
  }
  PyEval_RestoreThread(saved);
}

}  // namespace kv::bind::boundary
