// Benchmark tooling: a thread control block for the benchmark's thread and a
// monotonic clock.
#pragma once

#include <cstdint>

// Gives the calling thread a thread control block and builds the process-wide
// pools (call once at the start of main).
void bench_init();
// Gives another thread of the benchmark a thread control block of its own
// (a client thread that logs in, say).
void bench_attach_thread();
// Monotonic time in nanoseconds.
int64_t bench_now_ns();
// Points the server at the build tree's BIN (beside the benchmark's own
// folder) and sets the SYSDBA password of the test trees. False when the
// benchmark's own path cannot be read.
bool bench_use_tree_bin();
