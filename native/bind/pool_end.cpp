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

#include "bind/mp_private.hpp"
#include "bind/pool_start.hpp"
#include "bind/py_ops.hpp"

namespace kv::bind::pool {

namespace {

using namespace nb::literals;

// Runs `step`, ignoring its error; a KeyboardInterrupt (a second Ctrl-C while a pool ends) is
// kept in `interrupt` when there is none yet.
void ignore_errors(const std::function<void()>& step, nb::object* interrupt = nullptr) {
  try {
    step();
  } catch (nb::python_error& e) {
    if (interrupt && !interrupt->is_valid() && e.matches(PyExc_KeyboardInterrupt)) *interrupt = nb::borrow(e.value());
  } catch (kv::Error&) {
  }
}

// The native ids of a pool's own threads (its manager thread and the feeder thread of its
// call queue), read before the pool is shut down.
std::vector<long long> pool_threads(nb::handle executor) {
  std::vector<long long> ids;
  nb::object queue = nb::getattr(executor, priv::kPoolCallQueue, nb::none());
  for (nb::handle t : {nb::getattr(executor, priv::kPoolManagerThread, nb::none()),
                       queue.is_none() ? nb::none() : nb::getattr(queue, priv::kQueueFeederThread, nb::none())}) {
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
  boundary::without_lock([&] {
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

}  // namespace

// ------------------------------------------------------------ Completion

nb::object Completion::callback() {
  return nb::cpp_function([self = shared_from_this()](nb::handle) {
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (self->remaining_ > 0) --self->remaining_;
    self->changed_.notify_all();
  });
}

void Completion::wait(bool main_thread) {
  for (;;) {
    bool done = false;
    boundary::without_lock([&] {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        done = changed_.wait_for(lock, std::chrono::milliseconds(20), [&] { return remaining_ == 0; });
        // Another thread takes the lock back only when the interpreter's exit may end its wait.
        if (done || main_thread || boundary::exiting()) return;
      }
    });
    if (done) return;
    if (main_thread && PyErr_CheckSignals() != 0) throw nb::python_error();
    boundary::checkpoint();
  }
}

// ------------------------------------------------------------ ending

void ensure_exit_hook() {
  if (boundary::exiting()) throw kv::RuntimeError("The interpreter is exiting: no pool of worker processes starts now.");
  boundary::install_before_pools();
}

nb::object end_pool(nb::handle executor) {
  nb::error_scope keep;
  nb::object interrupt;
  nb::list workers;
  nb::object manager = nb::none();
  std::vector<long long> threads;
  ignore_errors([&] {
    nb::object processes = nb::getattr(executor, priv::kPoolProcesses, nb::none());
    if (!processes.is_none()) workers = nb::list(processes.attr("values")());
    manager = nb::getattr(executor, priv::kPoolManagerThread, nb::none());
    threads = pool_threads(executor);
  }, &interrupt);
  ignore_errors([&] { executor.attr("shutdown")("wait"_a = false, "cancel_futures"_a = true); }, &interrupt);
  for (nb::handle p : workers)
    ignore_errors([&] {
      if (truth(p.attr("is_alive")())) p.attr("terminate")();
    }, &interrupt);
  for (nb::handle p : workers)
    ignore_errors([&] {
      p.attr("join")(1.0);
      if (truth(p.attr("is_alive")())) {
        p.attr("kill")();
        p.attr("join")(1.0);
      }
    }, &interrupt);
  if (!manager.is_none()) ignore_errors([&] { manager.attr("join")(5.0); }, &interrupt);
  await_threads_gone(threads, 1.0);
  return interrupt;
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
