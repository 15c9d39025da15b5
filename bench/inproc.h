// The server of this build booted inside a benchmark's own process, for
// figures taken in process beside the same statements over loopback. Link
// every library whole, as the executable does.
#pragma once

#include <functional>
#include <string>

// The tree's BIN is set up first with bench_use_tree_bin (bench_support.h).

// The benchmark's own output, printf-like. Once the server is booted its
// console goes to <root>/inproc.out, not to the benchmark's output.
void inproc_say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Boots the server on the database tree at root on a thread of its own,
// as the executable's foreground start does (or through boot, when given,
// which reads the root from inproc_root()), and waits up to 300 s for it to
// run. False, said, when it does not.
bool inproc_boot(const std::string& root, void* (*boot)(void*) = nullptr);
const std::string& inproc_root();

// Runs fn on a server task thread bound to database 1 as SYSDBA in schema
// 1, inside one transaction when in_trans (committed, or rolled back when
// fn raises), and waits up to timeout_s seconds. False when fn raised
// (said, with the error) or the wait ran out (said; fn may still be
// running, so the benchmark should end).
bool inproc_run(const std::function<void()>& fn, bool in_trans = true, int timeout_s = 3600);
