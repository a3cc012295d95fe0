#include "bind/pool.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "bind/py_ops.hpp"

namespace kv::bind {

namespace {

using namespace nb::literals;

bool process_alive(long long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// The mark of a process that runs the parent watch of pool_worker_start, a thread the
// interpreter does not count: an attribute of sys, seen by every extension module (each has
// its own copy of this library).
constexpr const char* kWatchMark = "_kelvane_watching_parent";

nb::module_ multiprocessing() { return nb::module_::import_("multiprocessing"); }

// Whether this process runs one thread, as the interpreter counts them when it warns that a
// fork may deadlock (the threads of the threading module, starting ones included), and is
// not a pool worker that runs the native watch of its parent.
bool runs_one_thread() {
  return !nb::hasattr(nb::module_::import_("sys"), kWatchMark) &&
         to_int(nb::module_::import_("threading").attr("active_count")(), "threads") == 1 &&
         to_int(nb::module_::import_("_thread").attr("_count")(), "threads") == 0;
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

// Waits (at most a second) until the joined threads `ids` have left the process. A thread is
// joined once its interpreter state is released, shortly before its system thread ends; the
// interpreter's warning at a fork counts the system threads, so the next pool's fork could
// still see it (Linux; elsewhere there is nothing to wait for).
void await_threads_gone(const std::vector<long long>& ids) {
#if defined(__linux__)
  nb::gil_scoped_release unlocked;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (long long id : ids) {
    const std::string task = "/proc/self/task/" + std::to_string(id);
    while (::access(task.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
#else
  (void)ids;
#endif
}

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

// Set when a worker about to be forked found another thread running (launch_forked).
bool fork_refused = false;

// The start of a worker process by fork, for a pool whose start method was chosen because
// this process ran one thread: refused (RuntimeError, with fork_refused set) where a thread
// has started since, so that the pool turns to the fork server.
nb::object launch_forked(nb::handle process) {
  nb::delattr(process, "_Popen");
  if (!runs_one_thread()) {
    fork_refused = true;
    throw kv::RuntimeError("A thread started while the pool's workers were forked.");
  }
  return process.attr("_Popen")(process);
}

// The start of a fork-server or spawned worker process without the caller's main module: the
// preparation data the child receives is read while sys.modules holds a bare "__main__" (no
// spec, no file), so the child neither imports nor runs the caller's script. Reading it also
// fixes the default start method; where the caller had set none, it is unset again.
nb::object launch_without_main(nb::handle process) {
  nb::delattr(process, "_Popen");
  nb::module_ mp = multiprocessing();
  const bool unset = mp.attr("get_start_method")("allow_none"_a = true).is_none();
  nb::object modules = nb::module_::import_("sys").attr("modules");
  nb::object main = modules.attr("get")("__main__");
  modules["__main__"] = nb::module_::import_("types").attr("ModuleType")("__main__");
  auto restore = [&] {
    nb::error_scope keep;
    if (main.is_none()) modules.attr("pop")("__main__", nb::none());
    else modules["__main__"] = main;
    if (unset) mp.attr("set_start_method")(nb::none(), "force"_a = true);
  };
  nb::object popen;
  try {
    popen = process.attr("_Popen")(process);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return popen;
}

// A multiprocessing context of the start method of `base` whose processes start through
// `launch(process)` (which takes the process's own launcher back before it runs it).
nb::object launching_context(nb::handle base, nb::object (*launch)(nb::handle)) {
  nb::object context = base.type()();
  nb::object make = base.attr("Process");
  nb::object start = nb::cpp_function(launch);
  context.attr("Process") = nb::cpp_function([make, start](nb::args args, nb::kwargs kwargs) {
    nb::object process = make(*args, **kwargs);
    process.attr("_Popen") = start;
    return process;
  });
  return context;
}

struct StartMethod {
  nb::object context;
  std::string name;
  bool revisable;  // chosen for one thread, refused at a fork that finds another
  bool forked() const { return name == "fork"; }  // workers are copies of this process
};

// The platform's default start method ("fork" on Linux with CPython 3.12), read without fixing it.
std::string platform_default(nb::handle mp) {
  nb::object context = nb::getattr(nb::getattr(mp.attr("context"), "_default_context", nb::none()),
                                   "_default_context", nb::none());
  if (context.is_none()) return "";
  return nb::cast<std::string>(nb::str(context.attr("get_start_method")()));
}

// The start method of a pool whose worker is `fn` (pool.hpp). A start method other than the
// platform's default is the caller's choice. The default itself is treated as no choice: any use
// of multiprocessing's default context (a Queue, a Lock, another library's pool) fixes it, and
// that cannot be told apart from setting it.
StartMethod start_method(nb::handle fn, bool fork_allowed) {
  nb::module_ mp = multiprocessing();
  nb::object set = mp.attr("get_start_method")("allow_none"_a = true);
  std::string name = set.is_none() ? "" : nb::cast<std::string>(nb::str(set));
  bool revisable = false;
  if (name == platform_default(mp)) name.clear();
  if (name.empty()) {
    nb::object methods = mp.attr("get_all_start_methods")();
    // macOS has fork, but its system libraries are not safe in a forked child (the
    // interpreter's own default there is spawn).
    const bool macos = nb::module_::import_("sys").attr("platform").equal(nb::str("darwin"));
    if (fork_allowed && !macos && contains(methods, nb::str("fork")) && runs_one_thread()) {
      name = "fork";
      revisable = true;
    } else {
      name = contains(methods, nb::str("forkserver")) ? "forkserver" : "spawn";
    }
  }
  nb::object base = mp.attr("get_context")(name);
  if (name == "fork") return {revisable ? launching_context(base, launch_forked) : base, name, revisable};
  nb::object context = launching_context(base, launch_without_main);
  nb::object module = nb::getattr(fn, "__module__", nb::none());
  if (name == "forkserver" && nb::isinstance<nb::str>(module)) preload_in_fork_server(context, module);
  return {context, name, false};
}

// ------------------------------------------------------------ ending a pool

void ignore_errors(const std::function<void()>& step) {
  try {
    step();
  } catch (nb::python_error&) {
  } catch (kv::Error&) {
  }
}

// Ends `executor` now: the queued tasks cancelled, the workers terminated (killed when they
// have not ended within a second), their manager thread joined. Errors along the way (a
// worker already gone, a second Ctrl-C) do not stop it; the caller's error is kept.
void end_pool(nb::handle executor) {
  nb::error_scope keep;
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
  await_threads_gone(threads);
}

// Set when the interpreter's exit has begun (end_daemon_pools).
bool interpreter_exiting = false;

// The pools running now, with whether the thread that waits on each is a daemon thread:
// [(executor, daemon), ...], for the interpreter's exit. Kept for the process.
PyObject* live_pools = nullptr;

// At the interpreter's exit, before its own handler waits for the tasks of every pool: the
// pools waited on by daemon threads are ended (a non-daemon thread's pool finishes, as the
// interpreter waits for that thread anyway).
void end_daemon_pools() {
  if (!live_pools) return;
  interpreter_exiting = true;
  // A copy: ending a pool wakes its waiting thread, which takes it off the list.
  for (nb::handle entry : nb::list(nb::handle(live_pools)))
    if (truth(entry[1])) end_pool(entry[0]);
}

// Registers end_daemon_pools once, with the hook the interpreter runs before it joins the
// threads (where the process pools' own exit handler is registered too, and which runs the
// later registrations first).
void track(nb::handle executor) {
  if (!live_pools) {
    nb::module_ threading = nb::module_::import_("threading");
    nb::object hook = nb::cpp_function(&end_daemon_pools);
    if (nb::hasattr(threading, "_register_atexit")) threading.attr("_register_atexit")(hook);
    else nb::module_::import_("atexit").attr("register")(hook);
    live_pools = PyList_New(0);
    if (!live_pools) throw nb::python_error();
  }
  nb::object daemon = nb::module_::import_("threading").attr("current_thread")().attr("daemon");
  nb::borrow<nb::list>(live_pools).append(nb::make_tuple(executor, daemon));
}

void untrack(nb::handle executor) {
  if (!live_pools) return;
  for (Py_ssize_t i = PyList_GET_SIZE(live_pools) - 1; i >= 0; --i)
    if (nb::handle(PyList_GET_ITEM(live_pools, i))[0].is(executor)) {
      if (PySequence_DelItem(live_pools, i) != 0) throw nb::python_error();
    }
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}

}  // namespace

std::string parallel_rule(const char* names) {
  return std::string(
             "With `parallel` > 0 the worker processes start by the start method set with "
             "multiprocessing.set_start_method; where none is set, by fork while this process runs one "
             "thread, else by the interpreter's fork server. They run nothing of the caller's main script, "
             "so a script read from standard input or one without the `if __name__ == \"__main__\":` guard "
             "works too. Fork-server and spawned workers see the package's modules as shipped: where ") +
         names +
         " of this module is replaced in this process and the workers are not forked, the evaluations "
         "run serially instead, with a warning naming it, and give the serial result.";
}

void pool_worker_start(long long parent_pid) {
  const pid_t ppid = ::getppid();
#if defined(__linux__)
  // Started by the parent itself (fork, spawn): the kernel ends the worker with it.
  if (ppid == static_cast<pid_t>(parent_pid)) ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  if (!process_alive(parent_pid) || ::getppid() != ppid) ::_exit(1);
  // Ctrl-C is the caller's to answer: it ends the workers itself.
  nb::module_ signal = nb::module_::import_("signal");
  signal.attr("signal")(signal.attr("SIGINT"), signal.attr("SIG_IGN"));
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

std::optional<nb::list> run_in_pool(const Collaborators& owner, long long workers, nb::handle fn,
                                    const std::vector<nb::object>& tasks, nb::handle init, nb::handle init_arg) {
  const std::size_t n_tasks = tasks.size(), arity = n_tasks ? nb::len(tasks[0]) : 0;
  std::vector<nb::list> columns(arity);
  for (const auto& args : tasks) {
    if (nb::len(args) != arity) throw kv::ValueError("Pool tasks must all take the same number of arguments.");
    for (std::size_t i = 0; i < arity; ++i) columns[i].append(args[i]);
  }
  const long long n_workers = std::max(1LL, std::min(workers, static_cast<long long>(n_tasks)));
  // One task per call, in order, through the pool's own batched transport (executor.map with
  // a chunk size): about 16 batches per worker keep the parent's cost per task small and the
  // workers evenly loaded. map submits every task before the first result is awaited, yields
  // the results in submission order and raises a task's error when its result is reached.
  const long long chunk = std::max(1LL, static_cast<long long>(n_tasks) / (16 * n_workers));
  nb::list call;
  call.append(fn);
  for (auto& c : columns) call.append(c);
  nb::dict kw;
  kw["chunksize"] = chunk;

  bool fork_allowed = true;
  for (;;) {
    const StartMethod method = start_method(fn, fork_allowed);
    if (!method.forked()) {
      const std::vector<std::string> replaced = owner.replaced();
      if (!replaced.empty()) {
        warn(joined(replaced) + (replaced.size() > 1 ? " are" : " is") +
             " replaced in this process, and worker processes started by '" + method.name +
             "' would not see it: the evaluations run serially here instead.");
        return std::nullopt;
      }
    }
    nb::object pool_class = nb::module_::import_("concurrent.futures").attr("ProcessPoolExecutor");
    nb::object executor;
    if (init.is_valid()) {
      nb::object parent = nb::module_::import_("os").attr("getpid")();
      executor = pool_class(n_workers, "mp_context"_a = method.context, "initializer"_a = init,
                            "initargs"_a = nb::make_tuple(parent, init_arg.is_valid() ? init_arg : nb::none()));
    } else {
      executor = pool_class(n_workers, "mp_context"_a = method.context);
    }
    track(executor);
    nb::list results;
    nb::object it;
    fork_refused = false;
    try {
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
      const std::vector<long long> threads = pool_threads(executor);
      executor.attr("shutdown")(true);
      await_threads_gone(threads);
    } catch (...) {
      // The error (a task's, an interrupt, the process ending) reaches the caller once the
      // pool is gone: queued tasks cancelled, running ones ended with their workers.
      {
        nb::error_scope keep;
        ignore_errors([&] {
          if (it.is_valid()) it.attr("close")();
        });
      }
      end_pool(executor);
      ignore_errors([&] { untrack(executor); });
      if (fork_refused && method.revisable) {
        fork_allowed = false;
        continue;
      }
      if (interpreter_exiting)
        throw kv::RuntimeError("The pool's worker processes were ended: the interpreter is exiting.");
      throw;
    }
    untrack(executor);
    return results;
  }
}

}  // namespace kv::bind
