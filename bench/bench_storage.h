// Benchmark tooling: a scratch database for the benchmarks that drive the
// storage layer in-process. A directory (LM_BENCH_DIR, else the build
// directory the benchmark was built with, else TMPDIR or /tmp) holding
// /DATA and /CATA mapped in SETUP/mount.ini, one node, the space, file and
// buffer managers with their write-back thread, GSYS1, LSYS1 and DATA1 (and
// TEMP1 on request), and the store managers up to init_stores.
#pragma once

#include <cstdint>

struct Tablespace;

struct BenchStorageOpts {
    int32_t chunk_mb = 64;      // g_chunk_size
    int32_t data_mb = 512;      // DATA1's initial size
    bool temp = false;          // TEMP1 too, as large as DATA1
    bool buff_threads = false;  // the buffer memory and background writer threads
    bool lbuff_thread = false;  // the swap buffers' write-behind thread
};

struct BenchStorage {
    Tablespace* lsys;
    Tablespace* data1;
};

// Builds the scratch database in <dir>/<name>_data (any earlier one is
// removed) and makes it the working directory. Exits the process with a
// message when it cannot.
BenchStorage bench_storage_open(const char* name, const BenchStorageOpts& opts = {});
// Stops the threads it started, leaves the directory and removes it.
void bench_storage_close();
