// Test tooling for the storage tests: a temporary database directory mapped
// as /DATA, /TEMP and /CATA, doubles of the services of other layers (redo
// log, control file, mount map, stores, event queue), and switches that make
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

// I/O switches (matched by file descriptor; -1: none).
extern std::atomic<int> fail_read_fd, fail_write_fd, gate_read_fd;
extern std::atomic<int> reads_waiting;
void open_read_gate();
extern std::atomic<int> pwrites;   // data-block writes seen
extern std::atomic<bool> fail_io_setup;

// Temporary directory of the running test, mapped as /DATA, /TEMP, /CATA.
extern std::string dir;

// Sets up a fresh temporary directory, small chunks (1 MiB) and an empty
// space table; pool of mem MiB in `groups` groups, synchronous write-back.
void setup(int pool_mb = 8, int groups = 1, bool aio = false);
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
std::string os_path(const char* db_path);
int64_t file_size(const std::string& path);

// Runs fn on a new thread that has a thread control block.
struct Thread;
Thread* spawn(void (*fn)(void*), void* arg);
void join(Thread* t);

// Stores created by the store double for temporary files.
extern std::vector<Store*> stores;

// Runs fn; the error index it raised, or 0.
int err_of(const std::function<void()>& fn);

}  // namespace st
