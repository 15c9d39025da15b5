// The client side of the cluster benchmarks that time statements through
// the client library (milestone_bench, remote_rows_bench): logins, one
// statement with its reply read, and timed rounds of a statement on a
// number of sessions at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "links/native.h"

namespace client_rounds {

// The benchmark's name in its messages, and the seconds each figure runs.
extern const char* prog;
extern double secs;

[[noreturn]] void fail(const std::string& what);

RDBC* try_login(int port);  // null when the server refuses
RDBC* login(int port);      // fails the benchmark when the server refuses

// Runs one statement and reads its reply; false on an error (the first
// five printed).
bool run(RDBC* r, const std::string& sql);
void must(RDBC* r, const std::string& sql);

struct Figure {
    double per_sec = 0;  // rounds per second, all threads together
    double p50_us = 0, p99_us = 0;
    int64_t failed = 0;  // rounds that answered an error (timed_spread only)
};

// threads sessions on port each call round(session, thread, i) until secs
// have passed; a failed round (false) or a lost link fails the benchmark.
using RoundFn = bool (*)(void* ctx, RDBC* r, int thread, int64_t i);
Figure timed_rounds(int port, int threads, RoundFn fn, void* ctx);

// The same with session c on ports[c % ports], logged in with auto-commit
// on or off; a failed round is counted (rounds per second counts the good
// ones), a lost link fails the benchmark.
Figure timed_spread(const std::vector<int>& ports, int threads, bool auto_commit, RoundFn fn, void* ctx);

template <class Round>
Figure spread(const std::vector<int>& ports, int threads, bool auto_commit, Round round) {
    return timed_spread(
        ports, threads, auto_commit, [](void* ctx, RDBC* r, int c, int64_t i) { return (*(Round*)ctx)(r, c, i); },
        &round);
}

template <class Round>
Figure timed(int port, int threads, Round round) {
    return timed_rounds(
        port, threads, [](void* ctx, RDBC* r, int c, int64_t i) { return (*(Round*)ctx)(r, c, i); }, &round);
}

}  // namespace client_rounds
