#pragma once
// Worker processes through the interpreter's process pool: tasks submitted in
// serial order, results collected in submission order. A pool has no more workers
// than tasks; on the first error (a task's, or KeyboardInterrupt while waiting) the
// queued tasks are cancelled and the pool is shut down without waiting for them
// before the error leaves. Workers end when the process that started them ends.
//
// The start method is chosen per pool, here alone: fork while the calling process runs
// no other thread (the workers are copies of it and start at once, with its modules
// loaded and its collaborators as the caller set them); else the interpreter's fork
// server, or spawn where the platform has none, so that a process with another thread
// running (a notebook kernel, a GUI, a web server) is never forked. Fork-server and
// spawned workers load the worker's module afresh: they see the modules as shipped,
// not attributes the caller replaced in its own process. The fork server starts at the
// first such pool with the worker's module loaded once, so later pools start quickly.
#include <vector>

#include "bind/bind.hpp"
#include "bind/import_name.hpp"

namespace kv::bind {

// fn(*task) for every task on a ProcessPoolExecutor of min(workers, len(tasks)) processes.
// fn (and init) must pickle by name (module-level functions). With `init`, each worker
// process first runs init(parent_pid, init_arg) once: what every task of the call shares
// (the scan's input record) crosses once per worker instead of once per task. The error of
// the earliest failing task in submission order is raised.
nb::list run_in_pool(long long workers, nb::handle fn, const std::vector<nb::object>& tasks,
                     nb::handle init = nb::handle(), nb::handle init_arg = nb::handle());

// Defines `_worker_init(parent_pid, base_dict)` on m, the initializer to give run_in_pool with
// the input record's JSON mapping: it calls pool_worker_start and keeps the mapping in the
// module's `_worker_state` for worker_record.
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

// Called first by every worker initializer with the parent's process id: the worker ends
// (without cleanup) when that process is gone, also when it was gone before the worker started.
// It starts a native thread that watches the parent, so a pool started from this process
// afterwards is not forked.
void pool_worker_start(long long parent_pid);

}  // namespace kv::bind
