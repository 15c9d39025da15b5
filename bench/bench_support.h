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

#include <sys/types.h>

#include <string>
#include <vector>

// The server executable in a tree of its own under /tmp, on a free loopback
// port: root/BIN/server (a link to bin, else a copy), root/SETUP/lumo.ini
// with listen_port and the ini lines given, its console in root/srv.out.
struct BenchServer {
    std::string root, out;
    int port = 0;
    pid_t pid = -1;
    // Makes the tree; prefix names it (/tmp/<prefix>XXXXXX).
    bool make(const std::string& bin, const char* prefix, const std::string& ini_lines);
    // Starts the server with the "NAME=value" entries in its environment
    // and waits, at most secs, for "Listening at port".
    bool start(const std::vector<std::string>& env, int secs);
    // SIGTERM and a wait for the server to end; then the tree goes.
    void stop();
    void remove();
};
// The server of the build beside the benchmark (its BIN), or argv[1].
std::string bench_server_bin(int argc, char** argv);
