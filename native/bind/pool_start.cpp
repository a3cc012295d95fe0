#include "bind/pool_start.hpp"

#include <pthread.h>

#include "bind/mp_private.hpp"
#include "bind/py_ops.hpp"

namespace kv::bind::pool {

namespace {

using namespace nb::literals;

nb::module_ import(const char* name) { return nb::module_::import_(name); }

// Whether this process runs one thread, as the interpreter counts them when it warns that a
// fork may deadlock (the threads of the threading module, starting ones included), and is
// not a pool worker that runs the native watch of its parent.
bool runs_one_thread() {
  return !nb::hasattr(import("sys"), kWatchMark) &&
         to_int(import("threading").attr("active_count")(), "threads") == 1 &&
         to_int(import("_thread").attr(priv::kThreadCount)(), "threads") == 0;
}

// Blocks SIGINT in this thread, again: the interpreter's resource tracker unblocks it in the
// thread that starts the tracker, and a process started from here must inherit it blocked.
void block_sigint() { mask_sigint(SIG_BLOCK); }

// The fork server of kelvane's pools, apart from the interpreter's own (which the caller's own
// pools go on using as they had it): one per process, an attribute of sys so that every
// extension module uses the same. It starts with SIGINT blocked (its children unblock it once
// they ignore it) and loads the pools' worker modules once, not the caller's main module.
// The attribute holds (the process id of its owner, the server). A fork's child owns none of its
// parent's: the child drops the parent's entry (after_fork_in_child) and makes its own.
constexpr const char* kForkServer = "_kelvane_fork_server";

// Drops this process's entry; in a fork's child, also closes the child's copy of the descriptor
// whose open write ends keep the parent's server running.
void forget_fork_server() {
  nb::module_ sys = import("sys");
  nb::object entry = nb::getattr(sys, kForkServer, nb::none());
  if (entry.is_none()) return;
  nb::delattr(sys, kForkServer);
  if (entry[0].equal(import("os").attr("getpid")())) return;
  nb::object fd = nb::getattr(entry[1], priv::kForkServerAliveFd, nb::none());
  if (nb::isinstance<nb::int_>(fd)) {
    try {
      import("os").attr("close")(fd);
    } catch (nb::python_error& e) {
      if (!e.matches(PyExc_OSError)) throw;
    }
  }
}

nb::object fork_server() {
  nb::module_ sys = import("sys");
  nb::object pid = import("os").attr("getpid")();
  nb::object entry = nb::getattr(sys, kForkServer, nb::none());
  if (!entry.is_none() && !entry[0].equal(pid)) {
    forget_fork_server();  // a child forked without the interpreter's fork hooks
    entry = nb::none();
  }
  if (entry.is_none()) {
    nb::object server = import("multiprocessing.forkserver").attr("ForkServer")();
    server.attr("set_forkserver_preload")(nb::list());
    entry = nb::make_tuple(pid, server);
    sys.attr(kForkServer) = entry;
  }
  return entry[1];
}

// Adds `module` to the modules the fork server loads when it starts.
void preload_in_fork_server(nb::handle module) {
  nb::object server = fork_server();
  nb::list preload = nb::list(server.attr(priv::kForkServerPreload));
  if (contains(preload, module)) return;
  preload.append(module);
  server.attr("set_forkserver_preload")(preload);
}

// Set when a worker about to be forked found another thread running (launch_forked).
bool fork_refused = false;

// The start of a worker process by fork, for a pool whose start method was chosen because
// this process ran one thread: refused (RuntimeError, with fork_refused set) where a thread
// has started since, so that the pool turns to the fork server.
nb::object launch_forked(nb::handle process) {
  nb::delattr(process, priv::kProcessPopen);
  if (!runs_one_thread()) {
    fork_refused = true;
    throw kv::RuntimeError("A thread started while the pool's workers were forked.");
  }
  block_sigint();
  return process.attr(priv::kProcessPopen)(process);
}

// What a fork-server or spawned child is prepared with before it unpickles its process: what
// the interpreter's own preparation gives, without the caller's main module (neither its
// name nor its path: the child does not import or run the caller's script) and with the
// pool's start method (so that reading it here fixes no default).
nb::dict preparation_data(nb::handle process, const std::string& method) {
  nb::module_ util = import("multiprocessing.util"), mp_process = import("multiprocessing.process");
  nb::dict d;
  d["log_to_stderr"] = util.attr(priv::kLogToStderr);
  d["authkey"] = mp_process.attr("current_process")().attr("authkey");
  nb::object logger = util.attr(priv::kLogger);
  if (!logger.is_none()) d["log_level"] = logger.attr("getEffectiveLevel")();
  nb::object original_dir = mp_process.attr("ORIGINAL_DIR");
  nb::list path = nb::list(import("sys").attr("path"));
  // The empty entry stands for the directory the process started in.
  for (std::size_t i = 0; i < nb::len(path); ++i)
    if (path[i].equal(nb::str(""))) {
      path[i] = original_dir;
      break;
    }
  d["name"] = process.attr("name");
  d["sys_path"] = path;
  d["sys_argv"] = import("sys").attr("argv");
  d["orig_dir"] = original_dir;
  d["dir"] = import("os").attr("getcwd")();
  d["start_method"] = method;
  return d;
}

// A Popen of `cls` (the interpreter's class for the start method) set up as its constructor
// does, before its launch.
nb::object new_popen(const char* module) {
  nb::object cls = import(module).attr("Popen");
  nb::object popen = cls.attr("__new__")(cls);
  popen.attr(priv::kPopenFds) = nb::list();
  import("multiprocessing.util").attr(priv::kFlushStdStreams)();
  popen.attr("returncode") = nb::none();
  popen.attr("finalizer") = nb::none();
  return popen;
}

// The preparation data and the process, pickled for the child while `popen` is the spawning
// one (the pool's queues duplicate their descriptors for it).
nb::object pickled_for_child(nb::handle popen, nb::handle process, const std::string& method) {
  nb::module_ context = import("multiprocessing.context");
  nb::object reduction = context.attr("reduction");
  nb::object buffer = import("io").attr("BytesIO")();
  nb::object prep = preparation_data(process, method);
  context.attr("set_spawning_popen")(popen);
  try {
    reduction.attr("dump")(prep, buffer);
    reduction.attr("dump")(process, buffer);
  } catch (...) {
    nb::error_scope keep;
    context.attr("set_spawning_popen")(nb::none());
    throw;
  }
  context.attr("set_spawning_popen")(nb::none());
  return buffer;
}

// Writes the pickled data to descriptor `fd`, closing it when `close` (as the child's pipe).
void write_to_child(nb::handle fd, nb::handle buffer, bool close) {
  nb::object file = import("io").attr("open")(fd, "wb", "closefd"_a = close);
  try {
    file.attr("write")(buffer.attr("getbuffer")());
  } catch (...) {
    nb::error_scope keep;
    try {
      file.attr("close")();
    } catch (nb::python_error&) {
    }
    throw;
  }
  file.attr("close")();
}

// Runs `step` and sets multiprocessing's default context back to unset where the step fixed it
// (the fork server reads the start method when it starts).
template <class Step>
void leaving_default_unset(Step&& step) {
  nb::module_ mp = import("multiprocessing");
  const bool unset = mp.attr("get_start_method")("allow_none"_a = true).is_none();
  try {
    step();
  } catch (...) {
    nb::error_scope keep;
    if (unset) mp.attr("set_start_method")(nb::none(), "force"_a = true);
    throw;
  }
  if (unset) mp.attr("set_start_method")(nb::none(), "force"_a = true);
}

// A fork-server worker: the interpreter's launch, with the preparation data above.
nb::object launch_by_fork_server(nb::handle process) {
  nb::delattr(process, priv::kProcessPopen);
  nb::object popen = new_popen("multiprocessing.popen_forkserver");
  nb::object data = pickled_for_child(popen, process, "forkserver");
  nb::object server = fork_server();
  import("multiprocessing.resource_tracker").attr("ensure_running")();
  block_sigint();
  leaving_default_unset([&] { server.attr("ensure_running")(); });
  auto [sentinel, w] = unpack2(server.attr("connect_to_new_process")(popen.attr(priv::kPopenFds)));
  popen.attr("sentinel") = sentinel;
  // A duplicate of the data pipe's write end: the child's sign that its parent lives.
  nb::object parent_w = import("os").attr("dup")(w);
  nb::module_ util = import("multiprocessing.util");
  popen.attr("finalizer") = util.attr("Finalize")(popen, util.attr("close_fds"), nb::make_tuple(parent_w, sentinel));
  write_to_child(w, data, true);
  popen.attr("pid") = import("multiprocessing.forkserver").attr("read_signed")(sentinel);
  return popen;
}

// A spawned worker: the interpreter's launch, with the preparation data above.
nb::object launch_by_spawn(nb::handle process) {
  nb::delattr(process, priv::kProcessPopen);
  nb::object popen = new_popen("multiprocessing.popen_spawn_posix");
  nb::object fds = popen.attr(priv::kPopenFds);
  nb::object tracker_fd = import("multiprocessing.resource_tracker").attr("getfd")();
  fds.attr("append")(tracker_fd);
  nb::object data = pickled_for_child(popen, process, "spawn");
  nb::module_ os = import("os"), spawn = import("multiprocessing.spawn"), util = import("multiprocessing.util");
  nb::list parent_fds, child_fds;
  auto close_child_ends = [&] {
    nb::error_scope keep;
    popen.attr("finalizer") = util.attr("Finalize")(popen, util.attr("close_fds"), parent_fds);
    for (nb::handle fd : child_fds) os.attr("close")(fd);
  };
  try {
    auto [parent_r, child_w] = unpack2(os.attr("pipe")());
    parent_fds.append(parent_r);
    child_fds.append(child_w);
    auto [child_r, parent_w] = unpack2(os.attr("pipe")());
    parent_fds.append(parent_w);
    child_fds.append(child_r);
    nb::object cmd = spawn.attr("get_command_line")("tracker_fd"_a = tracker_fd, "pipe_handle"_a = child_r);
    fds.attr("extend")(nb::make_tuple(child_r, child_w));
    block_sigint();
    popen.attr("pid") = util.attr("spawnv_passfds")(spawn.attr("get_executable")(), cmd, fds);
    popen.attr("sentinel") = parent_r;
    write_to_child(parent_w, data, false);
  } catch (...) {
    close_child_ends();
    throw;
  }
  close_child_ends();
  return popen;
}

// The mark of a worker process of kelvane's pools (an attribute of its Process object).
constexpr const char* kPoolWorker = "_kelvane_pool_worker";

// In a fork's child: the parent's fork server and worker processes are not the child's. Its
// entry of the server is dropped, and the parent's workers are taken off the processes the
// child's multiprocessing would join at its exit (which it cannot: "can only join a child
// process").
void after_fork_in_child() {
  forget_fork_server();
  PyObject* mp_process = PyImport_GetModule(nb::str("multiprocessing.process").ptr());
  if (!mp_process) {
    if (PyErr_Occurred()) throw nb::python_error();
    return;
  }
  nb::object children = nb::getattr(nb::steal(mp_process), priv::kChildren, nb::none());
  if (children.is_none()) return;
  for (nb::handle p : nb::list(children))
    if (nb::hasattr(p, kPoolWorker)) children.attr("discard")(p);
}

// Registers after_fork_in_child with the interpreter's fork hooks, once per extension (a second
// run finds nothing left to do).
void ensure_fork_hook() {
  static bool hooked = false;
  if (hooked) return;
  import("os").attr("register_at_fork")("after_in_child"_a = nb::cpp_function(&after_fork_in_child));
  hooked = true;
}

// A multiprocessing context of the start method of `base` whose processes are marked as the
// pools' workers and start through `launch(process)` (which takes the process's own launcher
// back off before it runs), or by the context's own launcher where `launch` is null.
nb::object launching_context(nb::handle base, nb::object (*launch)(nb::handle)) {
  nb::object context = base.type()();
  nb::object make = base.attr("Process");
  nb::object start = launch ? nb::cpp_function(launch) : nb::object();
  context.attr("Process") = nb::cpp_function([make, start](nb::args args, nb::kwargs kwargs) {
    nb::object process = make(*args, **kwargs);
    process.attr(kPoolWorker) = true;
    if (start.is_valid()) process.attr(priv::kProcessPopen) = start;
    return process;
  });
  return context;
}

// The platform's default start method ("fork" on Linux with CPython 3.12), read without fixing it.
std::string platform_default(nb::handle mp) {
  nb::object context = nb::getattr(nb::getattr(mp.attr("context"), priv::kDefaultContext, nb::none()),
                                   priv::kDefaultContext, nb::none());
  if (context.is_none()) return "";
  return nb::cast<std::string>(nb::str(context.attr("get_start_method")()));
}

}  // namespace

void mask_sigint(int how) {
  sigset_t sigint;
  sigemptyset(&sigint);
  sigaddset(&sigint, SIGINT);
  pthread_sigmask(how, &sigint, nullptr);
}

bool take_fork_refusal() {
  const bool refused = fork_refused;
  fork_refused = false;
  return refused;
}

bool in_main_thread() {
  nb::module_ threading = import("threading");
  return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

// A start method other than the platform's default is the caller's choice. The default itself is
// treated as no choice: any use of multiprocessing's default context (a Queue, a Lock, another
// library's pool) fixes it, and that cannot be told apart from setting it.
StartMethod start_method(nb::handle fn, bool fork_allowed) {
  nb::module_ mp = import("multiprocessing");
  nb::object set = mp.attr("get_start_method")("allow_none"_a = true);
  std::string name = set.is_none() ? "" : nb::cast<std::string>(nb::str(set));
  bool revisable = false;
  if (name == platform_default(mp)) name.clear();
  if (name.empty()) {
    nb::object methods = mp.attr("get_all_start_methods")();
    // macOS has fork, but its system libraries are not safe in a forked child (the
    // interpreter's own default there is spawn).
    const bool macos = import("sys").attr("platform").equal(nb::str("darwin"));
    if (fork_allowed && !macos && contains(methods, nb::str("fork")) && runs_one_thread()) {
      name = "fork";
      revisable = true;
    } else {
      name = contains(methods, nb::str("forkserver")) ? "forkserver" : "spawn";
    }
  }
  nb::object base = mp.attr("get_context")(name);
  ensure_fork_hook();
  if (name == "fork") return {launching_context(base, revisable ? launch_forked : nullptr), name, revisable};
  if (name == "forkserver") {
    nb::object module = nb::getattr(fn, "__module__", nb::none());
    if (nb::isinstance<nb::str>(module)) preload_in_fork_server(module);
    return {launching_context(base, launch_by_fork_server), name, false};
  }
  return {launching_context(base, launch_by_spawn), name, false};
}

// ------------------------------------------------------------ holding the interrupt back

LaunchGuard::LaunchGuard() {
  pthread_sigmask(SIG_SETMASK, nullptr, &old_mask_);
  block_sigint();
  try {
    if (!in_main_thread()) return;
    nb::module_ signal = import("signal");
    nb::object current = signal.attr("getsignal")(signal.attr("SIGINT"));
    // SIG_IGN and SIG_DFL are integers, a handler installed from C is None: nothing to hold back.
    if (current.is_none() || nb::isinstance<nb::int_>(current) || !PyCallable_Check(current.ptr())) return;
    std::shared_ptr<bool> interrupted = interrupted_;
    nb::object recorder = nb::cpp_function([interrupted](nb::args) { *interrupted = true; });
    signal.attr("signal")(signal.attr("SIGINT"), recorder);
    handler_ = current;
    recorder_ = recorder;
  } catch (...) {
    restore(false);
    throw;
  }
}

LaunchGuard::~LaunchGuard() {
  nb::error_scope keep;
  restore(false);
}

namespace {
// A pending call (run by the main thread at its next check): the held-back interrupt delivered to
// the handler `arg` (a new reference), whose error then leaves from the code running there.
int deliver_interrupt(void* arg) {
  PyObject* handler = static_cast<PyObject*>(arg);
  PyObject* r = PyObject_CallFunction(handler, "iO", SIGINT, Py_None);
  Py_DECREF(handler);
  if (!r) return -1;
  Py_DECREF(r);
  return 0;
}
}  // namespace

void LaunchGuard::restore(bool raise) {
  if (restored_) return;
  restored_ = true;
  nb::object error;  // what a pending handler or the held-back interrupt raised
  if (handler_.is_valid()) {
    // signal.signal runs the pending handlers before it sets one (the recorder for SIGINT);
    // one of another signal may raise (SystemExit), and the caller's handler is set again. A
    // handler the caller installed during the launch stays.
    for (int attempt = 0; attempt < 4; ++attempt) {
      try {
        nb::module_ signal = import("signal");
        if (!signal.attr("getsignal")(signal.attr("SIGINT")).is(recorder_)) break;
        signal.attr("signal")(signal.attr("SIGINT"), handler_);
        break;
      } catch (nb::python_error& e) {
        if (!error.is_valid()) error = nb::borrow(e.value());
      }
    }
  }
  // A SIGINT held pending by the mask reaches the caller's handler from here on.
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  // The interrupt held back reached the interpreter already (its wakeup descriptor, where one
  // is set, among others): it is delivered once more only to the handler it was held back from.
  if (*interrupted_ && handler_.is_valid()) {
    if (raise) {
      try {
        handler_(SIGINT, nb::none());
      } catch (nb::python_error& e) {
        if (!error.is_valid()) error = nb::borrow(e.value());
      }
    } else {
      // An error leaves the launch: the handler runs at the main thread's next check.
      Py_AddPendingCall(&deliver_interrupt, nb::object(handler_).release().ptr());
    }
  }
  if (raise && error.is_valid()) {
    PyErr_SetRaisedException(error.release().ptr());
    throw nb::python_error();
  }
}

void LaunchGuard::release() {
  restore(true);
  if (PyErr_CheckSignals() != 0) throw nb::python_error();
}

}  // namespace kv::bind::pool
