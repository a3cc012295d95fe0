#include "bind/pool.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "bind/py_ops.hpp"

namespace kv::bind {

namespace {

bool process_alive(long long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// The mark of a process that runs the parent watch of pool_worker_start, a thread the
// interpreter does not count: an attribute of sys, seen by every extension module (each has
// its own copy of this library).
constexpr const char* kWatchMark = "_kelvane_watching_parent";

// Adds `module` to the modules the fork server loads when it starts, keeping any the caller set.
void preload_in_fork_server(nb::handle context, nb::handle module) {
  nb::object server = nb::getattr(nb::module_::import_("multiprocessing.forkserver"), "_forkserver", nb::none());
  nb::object set = nb::getattr(server, "_preload_modules", nb::none());
  nb::list preload = set.is_none() ? nb::list() : nb::list(set);
  if (set.is_none()) preload.append("__main__");
  if (contains(preload, module)) return;
  preload.append(module);
  context.attr("set_forkserver_preload")(preload);
}

// The multiprocessing context of a pool whose worker is `fn` (pool.hpp): "fork" while this
// process runs one thread, else "forkserver" (the worker's module loaded by the server) or "spawn".
nb::object pool_context(nb::handle fn) {
  nb::module_ mp = nb::module_::import_("multiprocessing");
  nb::object methods = mp.attr("get_all_start_methods")();
  nb::module_ sys = nb::module_::import_("sys");
  const bool lone = !nb::hasattr(sys, kWatchMark) &&
                    to_int(nb::module_::import_("threading").attr("active_count")(), "threads") == 1;
  // macOS has fork, but its system libraries are not safe in a forked child (the interpreter's
  // own default there is spawn).
  const bool macos = sys.attr("platform").equal(nb::str("darwin"));
  if (lone && !macos && contains(methods, nb::str("fork"))) return mp.attr("get_context")("fork");
  if (!contains(methods, nb::str("forkserver"))) return mp.attr("get_context")("spawn");
  nb::object context = mp.attr("get_context")("forkserver");
  nb::object module = nb::getattr(fn, "__module__", nb::none());
  if (nb::isinstance<nb::str>(module)) preload_in_fork_server(context, module);
  return context;
}

}  // namespace

void pool_worker_start(long long parent_pid) {
  const pid_t ppid = ::getppid();
#if defined(__linux__)
  // Started by the parent itself (fork, spawn): the kernel ends the worker with it.
  if (ppid == static_cast<pid_t>(parent_pid)) ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  if (!process_alive(parent_pid) || ::getppid() != ppid) ::_exit(1);
  nb::module_::import_("sys").attr(kWatchMark) = true;
  // Any start method (a fork server's child too): a watch that needs no interpreter.
  std::thread([parent_pid, ppid] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (::getppid() != ppid || !process_alive(parent_pid)) ::_exit(1);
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

nb::list run_in_pool(long long workers, nb::handle fn, const std::vector<nb::object>& tasks, nb::handle init,
                     nb::handle init_arg) {
  const long long n_workers = std::max(1LL, std::min(workers, static_cast<long long>(tasks.size())));
  nb::object pool_class = nb::module_::import_("concurrent.futures").attr("ProcessPoolExecutor");
  nb::object context = pool_context(fn);
  nb::object executor;
  if (init.is_valid()) {
    nb::object parent = nb::module_::import_("os").attr("getpid")();
    executor = pool_class(n_workers, nb::arg("mp_context") = context, nb::arg("initializer") = init,
                          nb::arg("initargs") = nb::make_tuple(parent, init_arg.is_valid() ? init_arg : nb::none()));
  } else {
    executor = pool_class(n_workers, nb::arg("mp_context") = context);
  }
  // One task per call, in order, through the pool's own batched transport (executor.map with
  // a chunk size): about 16 batches per worker keep the parent's cost per task small and the
  // workers evenly loaded. map submits every task before the first result is awaited, yields
  // the results in submission order and raises a task's error when its result is reached.
  const std::size_t n_tasks = tasks.size(), arity = n_tasks ? nb::len(tasks[0]) : 0;
  const long long chunk = std::max(1LL, static_cast<long long>(n_tasks) / (16 * n_workers));
  nb::list results;
  nb::object it;
  try {
    std::vector<nb::list> columns(arity);
    for (const auto& args : tasks) {
      if (nb::len(args) != arity) throw kv::ValueError("Pool tasks must all take the same number of arguments.");
      for (std::size_t i = 0; i < arity; ++i) columns[i].append(args[i]);
    }
    nb::list call;
    call.append(fn);
    for (auto& c : columns) call.append(c);
    nb::dict kw;
    kw["chunksize"] = chunk;
    PyObject* gen = PyObject_Call(executor.attr("map").ptr(), nb::tuple(call).ptr(), kw.ptr());
    if (!gen) throw nb::python_error();
    it = nb::steal(gen);
    for (std::size_t k = 0; k < n_tasks; ++k) {
      PyObject* r = PyIter_Next(it.ptr());
      if (!r) {
        if (PyErr_Occurred()) throw nb::python_error();
        break;
      }
      results.append(nb::steal(r));
    }
  } catch (...) {
    // The queued tasks are cancelled and nothing is awaited: the error (a task's, an
    // interrupt) reaches the caller now; running tasks end on their own.
    try {
      nb::error_scope keep;
      if (it.is_valid()) it.attr("close")();
      executor.attr("shutdown")(nb::arg("wait") = false, nb::arg("cancel_futures") = true);
    } catch (...) {
    }
    throw;
  }
  executor.attr("shutdown")(true);
  return results;
}

}  // namespace kv::bind
