// What the benchmarks that talk to the real executable over loopback share:
// starting the server of the build, logging in as SYSDBA, running a
// statement with a flat memory footprint, and reading command-line numbers.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "links/native.h"
#include "memory/memctx.h"
#include "tests/support/test_server.h"

// Makes and starts the server of this build (BIN beside the benchmark's
// folder) in a temporary directory under `prefix`, SYSDBA's password
// "SYSDBA"; false (after printing its output) when it does not start.
bool wire_bench_server(TestServer& srv, const char* prefix, const char* ini = "");

// A SYSDBA login to the server on `port`; the program ends when it fails.
RDBC* wire_login(int port, bool auto_commit, const char* who);

// Runs a statement in `scratch`, reset afterwards, so that a client thread's
// memory stays flat however many statements and rows it reads; the rows
// read, or -1 on an error (the first few printed under `who`).
int64_t wire_run(RDBC* r, MemCtx* scratch, const std::string& sql, const char* who);

// The mean time of one run of a statement that reads rows, in microseconds,
// over at least three runs and `secs` seconds; rows (may be null) gets the
// rows the last run read. The program ends when a run reads none.
double wire_timed(RDBC* r, MemCtx* scratch, double secs, const std::string& sql, const char* who,
                  int64_t* rows = nullptr);

// A command-line number in the C locale's form whatever the locale (0 when
// it is not one).
template <class T>
T bench_number(const char* text) {
    T v{};
    const char* end = text + strlen(text);
    auto [p, ec] = std::from_chars(text, end, v);
    return ec == std::errc() && p == end ? v : T{};
}
