#pragma once
// Worker processes through the interpreter's process pool: tasks submitted in serial order,
// results collected in submission order, so that the result equals the serial run. A pool has
// no more workers than tasks; the tasks travel in chunks (about 16 a worker), and every task of
// a chunk runs even where an earlier one failed.
//
// A task's error. The pool is waited on until every submitted task has finished, tasks after a
// failed one included (they are not cancelled); then the error of the earliest failing task in
// submission order is raised. Only an interrupt (KeyboardInterrupt, or any error a signal
// handler raises while the call waits, such as SystemExit) and the interpreter's exit end the
// workers at once (pool_end.hpp): queued tasks cancelled, workers terminated, the pool's
// threads joined before the error leaves. Workers ignore SIGINT (a Ctrl-C in a terminal reaches
// the whole process group; the caller's process alone answers it), and end, without cleanup,
// when the process that started them is gone.
//
// The start method (pool_start.hpp). One set with multiprocessing.set_start_method is used
// where it is not the platform's default. Otherwise ("fork" set explicitly included: it cannot
// be told from the default, which any use of multiprocessing fixes): fork while the calling
// process runs one thread (the workers are copies of it and start at once); else the
// interpreter's fork server, or spawn where the platform has none, so that a process with
// another thread running (a notebook kernel, a GUI, a web server) is never forked. The thread
// count is read again at each fork: a thread started after the pool chose fork turns it to the
// fork server. The fork server starts at the first such pool with the worker's module loaded
// once, so later pools start quickly. Fork-server and spawned workers start without the
// caller's main module: a script read from standard input, or one without the
// `if __name__ == "__main__":` guard, is not run again in each worker.
//
// Replaced attributes. Fork-server and spawned workers import the package afresh and see its
// modules as shipped; forked workers see what the caller set. Where an attribute of one of the
// package's modules or classes is replaced in this process since it was loaded
// (package_state.hpp) and the workers would not be forked, the call runs serially with a
// warning naming it, so that a pooled result never differs from the serial one without the
// caller being told.
#include <optional>
#include <vector>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"

namespace kv::bind {

// The rule above as a docstring paragraph for a `parallel` parameter.
std::string parallel_rule();

// fn(*task) for every task on a ProcessPoolExecutor of min(workers, len(tasks)) processes,
// as the results of the tasks in order; std::nullopt where the tasks must run serially in
// this process instead (an attribute replaced, and the workers not forked: the warning is
// given). fn must pickle by name (a module-level function). Each worker first runs the
// owner's `_worker_init(parent_pid, init_arg)` (def_worker_init) once: what every task of the
// call shares (the scan's input record) crosses once per worker instead of once per task. The
// error of the earliest failing task in submission order is raised.
std::optional<nb::list> run_in_pool(const Collaborators& owner, long long workers, nb::handle fn,
                                    const std::vector<nb::object>& tasks, nb::handle init_arg);

// Defines on m the two functions a pooled call's workers run: `_worker_init(parent_pid,
// base_dict)`, which calls pool_worker_start and keeps the mapping in the module's
// `_worker_state` for worker_record, and `_worker_tasks(fn, tasks)`, which runs a chunk.
void def_worker_init(nb::module_& m);
// The record collaborator.current(name).model_validate(base_dict) of this worker process's
// pool, built at the first call and reused (a refusal is raised again at every call, as each
// task's error).
nb::object worker_record(const Collaborators& collaborator, const char* name);

// The one input record of a scan with a serial and a pooled path, made once where the scan
// starts: `mapping` is record.model_dump(mode="json") of the fields of `cls` (the JSON mapping
// that a pool's workers receive and rebuild), and `record` is cls.model_validate(mapping),
// rebuilt here, which the serial path runs. Both paths thus check and run the same values: a
// record that no longer validates (a field set with object.__setattr__ after construction) is
// refused, with one error and text, before any run whichever path the caller chose; and a
// subclass of `cls` with fields of its own, which a model of `cls` records runs as it runs any
// of them, is scanned on the fields of `cls` on both paths rather than refused.
struct ScanRecord {
  nb::object record, mapping;
};
ScanRecord scan_record(nb::handle record, nb::handle cls);

// Called first by every worker initializer with the parent's process id: the worker ignores
// SIGINT (and unblocks it: it started with it blocked) and ends, without cleanup, when that
// process is gone, also when it was gone before the worker started. It starts a native thread
// that watches the parent, so a pool started from this process afterwards is not forked.
void pool_worker_start(long long parent_pid);

}  // namespace kv::bind
