// Test tooling for the storage tests: a temporary database directory mapped
// as /DATA, /TEMP and /CATA, doubles of the services of other layers (redo
// log, control file, mount map, event queue), and switches that make
// chosen block reads or writes fail or wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct Tablespace;
struct TFile;
struct Store;

namespace st {

// One registered redo record.
struct RedoRec {
    uint64_t pos;
    std::vector<uint8_t> body;
};

extern std::vector<RedoRec> redo_log;
extern std::mutex redo_mu;
extern uint64_t redo_written;  // position the redo writer has reached
extern bool redo_gate;         // when set, flush_redo_log waits for redo_written
extern std::condition_variable redo_cv;
extern std::vector<uint64_t> redo_flush_calls;

// Media-error and store-error reports.
extern std::vector<std::pair<int, int>> space_errors;
extern std::vector<std::string> events;  // "kind|text"
extern std::vector<std::string> traces;  // "kind|text"
extern std::mutex log_mu;
// Whether the trace (event) log has a row of that kind holding the text.
bool has_trace(const std::string& kind, const std::string& part);
bool has_event(const std::string& kind, const std::string& part);
// How many rows of the trace log are of that kind and hold the text.
int trace_count(const std::string& kind, const std::string& part);

// I/O switches (matched by file descriptor; -1: none).
extern std::atomic<int> fail_read_fd, fail_write_fd, gate_read_fd;
extern std::atomic<int> reads_waiting;
void open_read_gate();
extern std::atomic<int> pwrites;   // data-block writes seen
extern std::atomic<int> failed_pwrites;  // writes refused by fail_write_fd
extern std::atomic<bool> fail_io_setup;
// Short transfers: every pwrite to short_write_fd writes half of what it is
// asked (at least one byte); zero_write_fd writes nothing and returns 0;
// eintr_writes makes that many pwrites fail with EINTR first. Asynchronous
// writes to short_aio_fd are submitted for half their length.
extern std::atomic<int> short_write_fd, zero_write_fd, eintr_writes, short_aio_fd;
// Direct writes (descriptors opened with O_DIRECT, synchronous or submitted)
// to the file of refuse_direct_fd fail with EINVAL; direct_refusals counts
// them.
extern std::atomic<int> refuse_direct_fd, direct_refusals;
// Syncs: fsync/fdatasync of fail_sync_fd fail with EIO. sync_log records, in
// order, "sync <path>" for each sync (directories too, by path) and "ctl"
// for each save of the control file.
extern std::atomic<int> fail_sync_fd;
extern std::string fail_sync_path;  // syncs of this path (a directory) fail too
extern std::vector<std::string> sync_log;
// Called with every registered redo record (outside the redo mutex).
extern std::function<void(const RedoRec&)> on_redo;

// Deadlines: every wait in a test is bounded. wait_for polls pred until it
// holds or ms pass; join_within joins a thread spawned by spawn() unless it
// is still running after ms (then false and the thread is left).
bool wait_for(const std::function<bool()>& pred, int ms = 10000);
bool join_within(struct Thread* t, int ms = 10000);
// Fails every thread queued on the cached block (their lock calls return
// null): frees threads a broken wait left hanging, so a failing test ends.
void unstick(int space, int blk);

// Temporary directory of the running test, mapped as /DATA, /TEMP, /CATA.
extern std::string dir;

// Sets up a fresh temporary directory (below parent), small chunks (1 MiB)
// and an empty space table; pool of mem MiB in `groups` groups, synchronous
// write-back.
void setup(int pool_mb = 8, int groups = 1, bool aio = false, const std::string& parent = "/tmp");
// Whether the directory is on a memory file system (tmpfs, ramfs).
bool on_memory_fs(const std::string& path);
// A directory on a disk-backed file system for tests of what reaches the
// disk: /tmp when it is one, else the build tree (LM_BIN_DIR/..); empty
// when neither is.
std::string disk_dir();
// Stops any threads started with start_threads, drops every space without
// flushing and removes the directory.
void teardown();
// Starts the write-back thread(s), the memory thread and the background
// writer as the thread starter would.
void start_threads(bool mem_thread = true, bool writer = true);
void join_threads();

// A DATA (or other kind) space of one file of size_mb MiB (maximum max_mb,
// -1 unlimited; step step_mb).
Tablespace* make_space(const char* name, int kind, int size_mb, int max_mb = -1, int step_mb = 1);
// Sets up a pool over `parent` with a flushed DATA space D1 of size_mb MiB
// for tests of direct writes: *ts stays null (and the pool is torn down)
// when its file gets no direct descriptor. Run it under
// ASSERT_NO_FATAL_FAILURE; `what` names the case in a failure.
void direct_space(bool aio, const std::string& parent, int size_mb, Tablespace** ts, const char* what = "");
std::string os_path(const char* db_path);
int64_t file_size(const std::string& path);

// Runs fn on a new thread that has a thread control block.
struct Thread;
Thread* spawn(void (*fn)(void*), void* arg);
void join(Thread* t);

// Runs fn; the error index it raised, or 0.
int err_of(const std::function<void()>& fn);

}  // namespace st
