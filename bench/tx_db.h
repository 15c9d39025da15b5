// A scratch database for the benchmarks that need transactions: a directory
// (argv[1], or a new temporary one in the working directory) with CATA, REDO,
// SETUP, BIN and LMLOG, mapped and made the working directory; the error
// manager, control file, transaction managers and a new redo log.
#pragma once

#include <string>

struct Thd;

// redo_mb > 0 sets the redo file size first. Returns the directory, or an
// empty string when it cannot be entered.
std::string bench_tx_db_open(int argc, char** argv, const char* name, int redo_mb);
// Closes the redo log and the control file; removes a temporary directory.
void bench_tx_db_close(int argc, const std::string& dir);
// A new thread record for the calling thread (its own memory, cleanup list
// and transaction), made current.
Thd* bench_tx_attach();
