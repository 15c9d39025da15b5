// Native built-in procedures over the wire against the server of this
// build: calls per second of a native function (RAW_LENGTH) beside a
// procedural function doing the same work, and PUT_LINE of 100,000 lines
// in lines per second (each line an "M" message flushed to the client).
// Usage: bldin_bench [calls [lines]]
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "tests/support/test_server.h"

// Seconds for one statement, or -1 when it fails; a real time is not negative, so main tests the
// sign.
static double timed(RDBC* r, MemCtx* mem, const std::string& sql, const char* who) {
    int64_t t0 = bench_now_ns();
    if (wire_run(r, mem, sql, who) < 0) return -1;
    return (bench_now_ns() - t0) / 1e9;
}

int main(int argc, char** argv) {
    bench_init();
    int calls = argc > 1 ? bench_number<int>(argv[1]) : 1000000;
    if (calls < 1) calls = 1000000;
    int lines_n = argc > 2 ? bench_number<int>(argv[2]) : 100000;
    if (lines_n < 1) lines_n = 100000;
    TestServer srv;
    if (!wire_bench_server(srv, "bench_bldin_", "max_loop_num = 0;\r\n")) return 1;
    RDBC* r = wire_login(srv.port, true, "bldin");
    MemCtx* mem = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    // P_LEN gets the length from the hex text, two digits a byte: the 5-byte argument used below
    // gives 10 digits and the result 5. Setup stops at the first failure, since the timed blocks
    // call all three functions.
    for (const char* s : {"CREATE FUNCTION R_LEN(R BINARY) RETURN INTEGER AS LANGUAGE C NAME BLDIN_RAW_LENGTH",
                          "CREATE FUNCTION P_LEN(R BINARY) RETURN INTEGER AS BEGIN IF R IS NULL THEN RETURN NULL; "
                          "END IF; RETURN LENGTH(RAWTOHEX(R)) / 2; END;",
                          "CREATE FUNCTION PUT_LINE(S VARCHAR) RETURN BOOLEAN AS LANGUAGE C NAME BLDIN_PUTLINE"})
        if (wire_run(r, mem, s, "create") < 0) return 1;
    std::string n = std::to_string(calls);
    // The whole loop is one statement, so the client sends it once and does not pay a round trip
    // per call.
    auto loop = [&](const char* fn) {
        return "DECLARE R BINARY(16) := HEXTORAW('0102030405'); K INTEGER := 0; BEGIN FOR I IN 1 .. " + n +
               " LOOP K := K + " + fn + "(R); END LOOP; END;";
    };
    // The same loop adding the constant 5, the length of this R in bytes. It shows how much of the
    // other two times is the loop itself; the rates printed below do not subtract it.
    double empty = timed(r, mem,
                         "DECLARE R BINARY(16) := HEXTORAW('0102030405'); K INTEGER := 0; BEGIN FOR I IN 1 .. " + n +
                             " LOOP K := K + 5; END LOOP; END;",
                         "empty");
    double native = timed(r, mem, loop("R_LEN"), "native");
    double proc = timed(r, mem, loop("P_LEN"), "procedural");
    if (empty < 0 || native < 0 || proc < 0) return 1;
    printf("%d calls: native RAW_LENGTH %.3f s (%.0f calls/s), procedural function %.3f s (%.0f calls/s), "
           "loop alone %.3f s\n",
           calls, native, calls / native, proc, calls / proc, empty);
    double lines = timed(r, mem,
                         "DECLARE B BOOLEAN; BEGIN FOR I IN 1 .. " + std::to_string(lines_n) +
                             " LOOP B := PUT_LINE('line ' || I); END LOOP; END;",
                         "put_line");
    if (lines < 0) return 1;
    printf("PUT_LINE %d lines: %.3f s (%.0f lines/s)\n", lines_n, lines, lines_n / lines);
    dl_close(r);
    srv.stop();
    return 0;
}
