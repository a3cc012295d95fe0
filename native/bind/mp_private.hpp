#pragma once
// The interpreter's private names that the pools and the exit rely on, in one place, each with
// why no public name serves. kNames lists them with an owner to look them up on, and
// tests/test_private_names.py checks every one on the running interpreter (CI runs it on each
// interpreter the package supports), so that a release that renames one fails there rather
// than in a caller's pool.
#include <array>

namespace kv::bind::priv {

// threading._register_atexit(fn): the only hook that runs before the interpreter joins its
// threads and before the process pools' own exit handler (which waits for every task); atexit
// handlers run after both.
inline constexpr const char* kRegisterAtexit = "_register_atexit";
// _thread._count(): threads started by _thread.start_new_thread, which threading.active_count
// does not count, and which a fork would copy as a stopped thread all the same.
inline constexpr const char* kThreadCount = "_count";
// Process._Popen: the one seam through which Process.start launches a process; set on a process
// it makes that process start through a launcher of ours.
inline constexpr const char* kProcessPopen = "_Popen";
// Popen._fds: the descriptors a launch passes to the child; the pool's queues add theirs through
// Popen.duplicate_for_child, which writes here, while our launcher bypasses Popen.__init__.
inline constexpr const char* kPopenFds = "_fds";
// multiprocessing.util._log_to_stderr and _logger: what spawn.get_preparation_data puts into a
// child's preparation data, which we build without the caller's main module (the public
// function always adds it).
inline constexpr const char* kLogToStderr = "_log_to_stderr";
inline constexpr const char* kLogger = "_logger";
// multiprocessing.util._flush_std_streams(): what Popen.__init__ runs before a launch.
inline constexpr const char* kFlushStdStreams = "_flush_std_streams";
// multiprocessing.context._default_context._default_context: the platform's default start
// method, read without fixing it (get_start_method() fixes the default as it reads it).
inline constexpr const char* kDefaultContext = "_default_context";
// ForkServer._preload_modules: the modules a server loads at its start; set_forkserver_preload
// replaces the list, and there is no getter to add to it.
inline constexpr const char* kForkServerPreload = "_preload_modules";
// ForkServer._forkserver_alive_fd: the write end whose copies keep a server running; a fork's
// child closes its copy (ForkServer's own stop would wait for and unlink the parent's server).
inline constexpr const char* kForkServerAliveFd = "_forkserver_alive_fd";
// multiprocessing.process._children: the processes a process started, which multiprocessing's
// exit handler joins; in a fork's child the parent's pool workers are taken off it, since the
// child cannot join them (the public active_children() gives a copy).
inline constexpr const char* kChildren = "_children";
// ProcessPoolExecutor._processes, _executor_manager_thread and _call_queue, and the queue's
// feeder thread Queue._thread: ending a pool at once (terminating its workers, joining its
// threads) and waiting for its threads to leave the process; shutdown() only asks them to end.
inline constexpr const char* kPoolProcesses = "_processes";
inline constexpr const char* kPoolManagerThread = "_executor_manager_thread";
inline constexpr const char* kPoolCallQueue = "_call_queue";
inline constexpr const char* kQueueFeederThread = "_thread";
// ModuleSpec._initializing: whether a module is still being executed (a module recorded as
// loaded must be whole).
inline constexpr const char* kSpecInitializing = "_initializing";

// Each name with a Python expression for an object that has it (an instance where the name is
// an instance's), for the check above.
struct Name {
  const char* owner;
  const char* name;
};
inline constexpr std::array<Name, 19> kNames{{
    {"threading", kRegisterAtexit},
    {"_thread", kThreadCount},
    {"multiprocessing.get_context('fork').Process", kProcessPopen},
    {"multiprocessing.get_context('forkserver').Process", kProcessPopen},
    {"multiprocessing.get_context('spawn').Process", kProcessPopen},
    {"popen_with_fds('multiprocessing.popen_forkserver')", kPopenFds},
    {"popen_with_fds('multiprocessing.popen_spawn_posix')", kPopenFds},
    {"multiprocessing.util", kLogToStderr},
    {"multiprocessing.util", kLogger},
    {"multiprocessing.util", kFlushStdStreams},
    {"multiprocessing.context._default_context", kDefaultContext},
    {"multiprocessing.forkserver.ForkServer()", kForkServerPreload},
    {"multiprocessing.forkserver.ForkServer()", kForkServerAliveFd},
    {"multiprocessing.process", kChildren},
    {"started_pool()", kPoolProcesses},
    {"started_pool()", kPoolManagerThread},
    {"started_pool()", kPoolCallQueue},
    {"started_pool()._call_queue", kQueueFeederThread},
    {"importlib.import_module('json').__spec__", kSpecInitializing},
}};

}  // namespace kv::bind::priv
