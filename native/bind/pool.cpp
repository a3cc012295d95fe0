#include "bind/pool.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "bind/package_state.hpp"
#include "bind/pool_end.hpp"
#include "bind/pool_start.hpp"
#include "bind/py_ops.hpp"

namespace kv::bind {

namespace {

using namespace nb::literals;

// "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return out;
}

// The tasks in chunks of `size`, each a list of argument tuples.
std::vector<nb::list> chunked(const std::vector<nb::object>& tasks, std::size_t size) {
  std::vector<nb::list> chunks;
  for (std::size_t i = 0; i < tasks.size(); i += size) {
    nb::list chunk;
    for (std::size_t k = i; k < std::min(tasks.size(), i + size); ++k) chunk.append(nb::tuple(tasks[k]));
    chunks.push_back(chunk);
  }
  return chunks;
}

// The task's error `error` as it can cross back to the caller: itself where it pickles; else a new
// instance of its class made from its arguments alone, without the state that does not pickle
// (a lock, an open file), where that one travels and unpickles to its class; else a RuntimeError
// that names its type and carries its text. The transport's own error never stands in for it.
nb::object travelling(nb::handle error) {
  nb::module_ pickle = nb::module_::import_("pickle");
  std::string why;
  try {
    pickle.attr("dumps")(error);
    return nb::borrow(error);
  } catch (nb::python_error& e) {
    why = py_str(e.value());
  }
  nb::handle cls = error.type();
  try {
    nb::object args = error.attr("args");
    nb::object bare = nb::handle(PyExc_BaseException).attr("__new__")(cls, *args);
    bare.attr("args") = args;
    nb::object back = pickle.attr("loads")(pickle.attr("dumps")(bare));
    if (back.type().is(cls)) {
      bare.attr("__traceback__") = error.attr("__traceback__");
      return bare;
    }
  } catch (nb::python_error&) {
  }
  const std::string name = py_str(nb::getattr(cls, "__module__", nb::str("?"))) + "." +
                           py_str(nb::getattr(cls, "__qualname__", nb::str("?")));
  std::string text = py_str(error);
  return nb::handle(PyExc_RuntimeError)(name + ": " + text + " (the error could not be sent from the worker process: " +
                                        why + ")");
}

// A worker's run of one chunk: fn(*task) for each task; where one raises, the rest still run and
// the first error is raised at the end, in a form that travels (travelling). An error that is not
// an Exception (SystemExit) ends the chunk at once.
nb::object run_chunk(nb::handle fn, nb::handle tasks) {
  nb::list out;
  nb::object first_error;
  for (nb::handle task : tasks) {
    nb::object args = nb::tuple(task);
    PyObject* r = PyObject_Call(fn.ptr(), args.ptr(), nullptr);
    if (r) {
      out.append(nb::steal(r));
      continue;
    }
    nb::object error = nb::steal(PyErr_GetRaisedException());
    if (!PyErr_GivenExceptionMatches(error.ptr(), PyExc_Exception)) {
      PyErr_SetRaisedException(error.release().ptr());
      throw nb::python_error();
    }
    if (!first_error.is_valid()) first_error = error;
    out.append(nb::none());
  }
  if (first_error.is_valid()) {
    PyErr_SetRaisedException(travelling(first_error).release().ptr());
    throw nb::python_error();
  }
  return out;
}

// Inside a handler: raises `interrupt` (a KeyboardInterrupt) unless the error being handled is a
// KeyboardInterrupt already; returns otherwise, and the handler rethrows its own error.
void raise_unless_interrupted(nb::handle interrupt) {
  try {
    throw;
  } catch (nb::python_error& e) {
    if (e.matches(PyExc_KeyboardInterrupt)) return;
  } catch (...) {
  }
  PyErr_SetRaisedException(nb::borrow(interrupt).release().ptr());
  throw nb::python_error();
}

}  // namespace

std::string parallel_rule() {
  return "With `parallel` > 0 the worker processes start by the start method set with "
         "multiprocessing.set_start_method where it is not the platform's default (\"forkserver\" or \"spawn\" "
         "on Linux). Otherwise (\"fork\" set included: it cannot be told from the default, which any use of "
         "multiprocessing fixes) they start by fork while this process runs one thread, else by a fork "
         "server of kelvane's own, so that a process with other threads running is never forked. They run "
         "nothing of the caller's main script, so a script read from standard input or one without the "
         "`if __name__ == \"__main__\":` guard works too. Fork-server and spawned workers import the package "
         "afresh: where an attribute of one of its modules or classes has been replaced in this process since "
         "it was loaded (a stand-in model, a patched method or service) and the workers are not forked, the "
         "evaluations run serially instead, with a warning naming it, and give the serial result. A failing "
         "evaluation's error is raised once every submitted evaluation has finished; an interrupt (Ctrl-C) "
         "ends the workers at once.";
}

void pool_worker_start(long long parent_pid) {
  const pid_t ppid = ::getppid();
#if defined(__linux__)
  // Started by the parent itself (fork, spawn): the kernel ends the worker with it.
  if (ppid == static_cast<pid_t>(parent_pid)) ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  if (!pool::process_running(parent_pid) || ::getppid() != ppid) ::_exit(1);
  // Ctrl-C is the caller's to answer: it ends the workers itself. The worker started with SIGINT
  // blocked; ignored now, it is unblocked and one held pending is discarded.
  nb::module_ signal = nb::module_::import_("signal");
  signal.attr("signal")(signal.attr("SIGINT"), signal.attr("SIG_IGN"));
  pool::mask_sigint(SIG_UNBLOCK);
  nb::module_::import_("sys").attr(pool::kWatchMark) = true;
  // Any start method (a fork server's child too): a watch that needs no interpreter.
  std::thread([parent_pid, ppid] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (::getppid() != ppid || !pool::process_running(parent_pid)) ::_exit(1);
    }
  }).detach();
}

void def_worker_init(nb::module_& m) {
  m.attr("_worker_state") = nb::none();
  nb::handle mod = m;
  def_function(
      m, "_worker_init", "parent_pid, base_dict",
      [mod](nb::handle pid, nb::handle d) {
        pool_worker_start(to_int(pid, "parent_pid"));
        mod.attr("_worker_state") = nb::make_tuple(d, nb::list());
        return nb::none();
      },
      nb::dict(), "Worker-process start of a pooled run: ends the worker with its parent, keeps the input mapping.");
  def_function(m, "_worker_tasks", "fn, tasks", &run_chunk, nb::dict(),
               "Worker-process run of a chunk of a pooled call's tasks: fn(*task) for each, every one run, the "
               "first error raised at the end.");
}

nb::object worker_record(const Collaborators& collaborator, const char* name) {
  nb::object state = collaborator.module().attr("_worker_state");
  if (state.is_none()) throw kv::RuntimeError("Pool worker used before _worker_init.");
  nb::list built = nb::borrow<nb::list>(state[1]);
  if (nb::len(built) == 0) built.append(collaborator.current(name).attr("model_validate")(state[0]));
  return built[0];
}

ScanRecord scan_record(nb::handle record, nb::handle cls) {
  PyObject* fields = PySet_New(nb::object(cls.attr("model_fields")).ptr());
  if (!fields) throw nb::python_error();
  nb::object mapping = record.attr("model_dump")(nb::arg("mode") = "json", nb::arg("include") = nb::steal(fields));
  return {cls.attr("model_validate")(mapping), mapping};
}

std::optional<nb::list> run_in_pool(const Collaborators& owner, long long workers, nb::handle fn,
                                    const std::vector<nb::object>& tasks, nb::handle init_arg) {
  const std::size_t n_tasks = tasks.size();
  for (const auto& args : tasks)
    if (nb::len(args) != nb::len(tasks[0])) throw kv::ValueError("Pool tasks must all take the same number of arguments.");
  const long long n_workers = std::max(1LL, std::min(workers, static_cast<long long>(n_tasks)));
  // About 16 chunks per worker keep the parent's cost per task small and the workers evenly loaded.
  const std::vector<nb::list> chunks =
      chunked(tasks, static_cast<std::size_t>(std::max(1LL, static_cast<long long>(n_tasks) / (16 * n_workers))));
  nb::object runner = owner("_worker_tasks"), init = owner("_worker_init");
  nb::object pool_class = nb::module_::import_("concurrent.futures").attr("ProcessPoolExecutor");
  const bool main_thread = pool::in_main_thread();

  bool fork_allowed = true;
  for (;;) {
    pool::ensure_exit_hook();
    const pool::StartMethod method = pool::start_method(fn, fork_allowed);
    if (!method.forked()) {
      const std::vector<std::string> replaced = replaced_since_load();
      if (!replaced.empty()) {
        const bool several = replaced.size() > 1;
        warn(joined(replaced) + (several ? " are" : " is") + " replaced in this process, and worker processes started by '" +
             method.name + "' would not see " + (several ? "them" : "it") +
             ": the evaluations run serially here instead.");
        return std::nullopt;
      }
    }
    pool::take_fork_refusal();
    auto completion = std::make_shared<pool::Completion>(chunks.size());
    nb::object executor;
    std::vector<nb::object> futures;
    try {
      {
        pool::LaunchGuard launching;
        nb::object parent = nb::module_::import_("os").attr("getpid")();
        executor = pool_class(n_workers, "mp_context"_a = method.context, "initializer"_a = init,
                              "initargs"_a = nb::make_tuple(parent, init_arg.is_valid() ? init_arg : nb::none()));
        nb::object done = completion->callback();
        for (const nb::list& chunk : chunks) {
          nb::object future = executor.attr("submit")(runner, fn, chunk);
          future.attr("add_done_callback")(done);
          futures.push_back(future);
        }
        launching.release();
      }
      completion->wait(main_thread);
    } catch (...) {
      // An interrupt, an error while the pool started, or the interpreter's exit: nothing of the
      // pool is left running when the error reaches the caller.
      nb::object interrupt = executor.is_valid() ? pool::end_pool(executor) : nb::object();
      if (pool::take_fork_refusal() && method.revisable) {
        fork_allowed = false;
        continue;
      }
      // A second Ctrl-C while the pool ended is the caller's, where the error is not one already.
      if (interrupt.is_valid()) raise_unless_interrupted(interrupt);
      throw;
    }
    pool::shut_down_finished(executor);
    // Every task has finished: the earliest failing one's error leaves from here.
    nb::list results;
    for (const nb::object& future : futures)
      for (nb::handle value : future.attr("result")()) results.append(value);
    return results;
  }
}

}  // namespace kv::bind
