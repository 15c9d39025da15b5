// Test tooling of the transaction layer: a temporary database directory with
// the control file, redo log and managers built, and small helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tx {

// Makes a temporary tree (CATA, REDO, ARCH, SETUP, BIN, LMLOG), maps it,
// opens a new control file, builds the managers and creates the redo log
// with files of file_mb MiB and a page pool of pool_mb MiB.
void setup(int file_mb = 1, int pool_mb = 1);
// The same in a given directory (made when missing); an existing database's
// redo log is opened at its checkpoint instead of created.
void setup_in(const std::string& dir, int file_mb, int pool_mb, bool new_db);
// Only the directory tree, its mount map, the working directory and the logs.
void map_dir(const std::string& dir);
// Closes the redo log and the control file and removes the tree.
void teardown();
std::string dir();
std::string os_path(const char* db_path);

// Runs fn in a child process; returns its exit status (-1 for a signal).
int in_child(const std::function<void()>& fn);

// Runs fn on a new thread with its own control block (and transaction
// block); waits for it to end. Errors raised by fn are returned as the
// error index (0: none).
struct Worker {
    void start(std::function<void()> fn);
    int join();  // the error index raised by fn, 0 when none
    void* impl = nullptr;
};

// Waits (bounded, 10 s) until cond holds; false on time-out.
bool wait_for(const std::function<bool()>& cond);

// Runs fn on this thread; the error index it raised, 0 when none.
int err_of(const std::function<void()>& fn);

}  // namespace tx
