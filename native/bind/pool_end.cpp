#include "bind/pool_end.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "bind/pool_start.hpp"
#include "bind/py_ops.hpp"

namespace kv::bind::pool {

namespace {

using namespace nb::literals;

[[noreturn]] void park_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Runs `wait` (which must not throw) without the interpreter lock. A thread other than the main
// one does not take the lock back once the interpreter has begun to finalise: it parks instead.
template <class Wait>
void without_lock(bool main_thread, Wait&& wait) {
  PyThreadState* state = PyEval_SaveThread();
  wait();
  if (!main_thread && _Py_IsFinalizing()) park_forever();
  PyEval_RestoreThread(state);
}

// Set where ignore_errors swallowed a KeyboardInterrupt (a second Ctrl-C while a pool ends).
bool interrupt_swallowed = false;

void ignore_errors(const std::function<void()>& step) {
  try {
    step();
  } catch (nb::python_error& e) {
    if (e.matches(PyExc_KeyboardInterrupt)) interrupt_swallowed = true;
  } catch (kv::Error&) {
  }
}

// The native ids of a pool's own threads (its manager thread and the feeder thread of its
// call queue), read before the pool is shut down.
std::vector<long long> pool_threads(nb::handle executor) {
  std::vector<long long> ids;
  nb::object queue = nb::getattr(executor, "_call_queue", nb::none());
  for (nb::handle t : {nb::getattr(executor, "_executor_manager_thread", nb::none()),
                       queue.is_none() ? nb::none() : nb::getattr(queue, "_thread", nb::none())}) {
    nb::object id = t.is_none() ? nb::none() : nb::getattr(t, "native_id", nb::none());
    if (!id.is_none()) ids.push_back(to_int(id, "native_id"));
  }
  return ids;
}

// Waits, at most `seconds`, until the threads `ids` have left the process (Linux; elsewhere
// there is nothing to read). Returns whether they have.
bool await_threads_gone(const std::vector<long long>& ids, double seconds) {
#if defined(__linux__)
  bool gone = true;
  without_lock(in_main_thread(), [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (long long id : ids) {
      const std::string task = "/proc/self/task/" + std::to_string(id);
      while (::access(task.c_str(), F_OK) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
          gone = false;
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  });
  return gone;
#else
  (void)ids;
  (void)seconds;
  return false;
#endif
}

// ------------------------------------------------------------ pools tracked for the exit

struct Entry {
  PyObject* executor;
  bool daemon;  // waited on by a thread the interpreter does not wait for at its exit
  std::shared_ptr<Completion> completion;
};

// The pools waited on now, read and written with the interpreter lock held. Never freed: a
// thread parked at the exit still refers to its entry when the process ends.
std::vector<Entry>* live = new std::vector<Entry>();
bool hook_registered = false;
bool interpreter_exiting = false;

// Kills the worker processes of `executor` by pid, touching nothing else of the pool.
void kill_workers(nb::handle executor) {
  ignore_errors([&] {
    nb::object processes = nb::getattr(executor, "_processes", nb::none());
    if (processes.is_none()) return;
    for (nb::handle pid : nb::list(processes.attr("keys")())) ::kill(static_cast<pid_t>(to_int(pid, "pid")), SIGKILL);
  });
}

// The interpreter's exit, before the process pools' own exit handler waits for every task: the
// pools of daemon threads are ended without waking their threads (pool_end.hpp).
void end_daemon_pools() {
  interpreter_exiting = true;
  const std::vector<Entry> now = *live;
  for (const Entry& e : now) {
    if (!e.daemon || !e.completion->abandon()) continue;
    // A thread still starting the pool's processes finishes that first, then parks.
    e.completion->await_parked(10.0);
    kill_workers(e.executor);
  }
}

}  // namespace

// ------------------------------------------------------------ Completion

nb::object Completion::callback() {
  return nb::cpp_function([self = shared_from_this()](nb::handle) {
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (self->remaining_ > 0) --self->remaining_;
    self->changed_.notify_all();
  });
}

void Completion::park(std::unique_lock<std::mutex>& lock) {
  parked_ = true;
  changed_.notify_all();
  lock.unlock();
  park_forever();
}

void Completion::wait(bool main_thread) {
  if (main_thread) {
    for (;;) {
      bool done = false;
      without_lock(true, [&] {
        std::unique_lock<std::mutex> lock(mutex_);
        done = changed_.wait_for(lock, std::chrono::milliseconds(20), [&] { return remaining_ == 0; });
      });
      if (done) return;
      if (PyErr_CheckSignals() != 0) throw nb::python_error();
    }
  }
  without_lock(false, [&] {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return remaining_ == 0 || abandoned_; });
    if (abandoned_) park(lock);
  });
}

bool Completion::abandon() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (remaining_ == 0) return false;
  abandoned_ = true;
  changed_.notify_all();
  return true;
}

void Completion::await_parked(double seconds) {
  without_lock(true, [&] {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return parked_; });
  });
}

void Completion::park_if_abandoned() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!abandoned_) return;
  PyEval_SaveThread();
  park(lock);
}

// ------------------------------------------------------------ tracking and ending

void ensure_exit_hook() {
  if (interpreter_exiting) throw kv::RuntimeError("The interpreter is exiting: no pool of worker processes starts now.");
  if (hook_registered) return;
  // The hook the interpreter runs before it joins the threads, where the process pools' own exit
  // handler is registered too; it runs the later registrations first.
  nb::module_ threading = nb::module_::import_("threading");
  nb::object hook = nb::cpp_function(&end_daemon_pools);
  if (nb::hasattr(threading, "_register_atexit")) threading.attr("_register_atexit")(hook);
  else nb::module_::import_("atexit").attr("register")(hook);
  hook_registered = true;
}

Tracked::Tracked(nb::handle executor, std::shared_ptr<Completion> completion) : executor_(executor.ptr()) {
  const bool daemon = truth(nb::module_::import_("threading").attr("current_thread")().attr("daemon"));
  Py_INCREF(executor_);
  live->push_back({executor_, daemon, std::move(completion)});
}

Tracked::~Tracked() {
  for (auto it = live->begin(); it != live->end(); ++it)
    if (it->executor == executor_) {
      live->erase(it);
      break;
    }
  Py_DECREF(executor_);
}

void end_pool(nb::handle executor) {
  nb::error_scope keep;
  interrupt_swallowed = false;
  nb::list workers;
  nb::object manager = nb::none();
  std::vector<long long> threads;
  ignore_errors([&] {
    nb::object processes = nb::getattr(executor, "_processes", nb::none());
    if (!processes.is_none()) workers = nb::list(processes.attr("values")());
    manager = nb::getattr(executor, "_executor_manager_thread", nb::none());
    threads = pool_threads(executor);
  });
  ignore_errors([&] { executor.attr("shutdown")("wait"_a = false, "cancel_futures"_a = true); });
  for (nb::handle p : workers)
    ignore_errors([&] {
      if (truth(p.attr("is_alive")())) p.attr("terminate")();
    });
  for (nb::handle p : workers)
    ignore_errors([&] {
      p.attr("join")(1.0);
      if (truth(p.attr("is_alive")())) {
        p.attr("kill")();
        p.attr("join")(1.0);
      }
    });
  if (!manager.is_none()) ignore_errors([&] { manager.attr("join")(5.0); });
  await_threads_gone(threads, 1.0);
  // An interrupt that came while the pool ended is the caller's still.
  if (interrupt_swallowed) PyErr_SetInterruptEx(SIGINT);
  interrupt_swallowed = false;
}

void shut_down_finished(nb::handle executor) {
  const std::vector<long long> threads = pool_threads(executor);
  executor.attr("shutdown")("wait"_a = false);
  // The manager thread ends once it has joined the workers; waiting for it here rather than in
  // Thread.join keeps a daemon thread out of the interpreter while it waits.
  await_threads_gone(threads, 60.0);
  executor.attr("shutdown")("wait"_a = true);
}

bool process_running(long long pid) {
#if defined(__linux__)
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[512];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // "pid (name) S ...": the state follows the name's closing parenthesis.
    const char* close = std::strrchr(buf, ')');
    if (close && close[1] == ' ') return close[2] != 'Z' && close[2] != 'X';
  } else if (errno == ENOENT && ::access("/proc/self/stat", F_OK) == 0) {
    return false;
  }
#endif
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace kv::bind::pool
