// The client side of the cluster benchmarks that time statements through
// the client library (milestone_bench, remote_rows_bench): logins, one
// statement with its reply read, timed rounds of a statement on a number
// of sessions at once, and the steps the bulk benchmarks share (a value
// read back, a table's rows checked, a loopback cluster started and
// stopped). RPC_WINDOW=n in the environment gives a started cluster's
// pipes a window of n messages (the harness writes 8).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "links/native.h"

struct LoopCluster;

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
// Runs a GROUP BY whose second column is a BIGINT count; the rows it gave
// and the sum of their counts, or fails the benchmark on an error. A timed
// aggregate is checked with it: a wrong plan that is fast would otherwise
// read as a figure.
void groups_of(RDBC* r, const std::string& sql, int64_t& groups, int64_t& counted);

// The BIGINT value in the first column of a query's first row (-1 for no
// row or NULL); an error fails the benchmark.
int64_t value_of(RDBC* r, const std::string& sql);
// The machine's load averages (the first three fields of /proc/loadavg).
std::string load_avg();
// The table holds rows rows whose BIGINT-castable ID column sums to
// 1 + ... + rows, or the benchmark fails (what names the step).
void check_ids(RDBC* r, const std::string& table, int64_t rows, const char* what);
// c made as a fresh loopback cluster of nodes nodes (extra in every
// lumo.ini), node 1 started first and every node waited for (300 s); one
// that does not start fails the benchmark. stop_cluster stops the last
// node first.
void start_cluster(LoopCluster& c, int nodes, const std::string& extra);
void stop_cluster(LoopCluster& c);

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
