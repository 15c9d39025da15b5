// Package variables, member calls and object methods over the wire against
// the server of this build: blocks of N iterations (default 1,000,000) that
// read and write a package variable, call a package function and a MEMBER
// function of an object, beside a local variable and a nested function
// doing the same work. Each figure is the
// block's wall time divided by N (the loop's own cost included).
// Usage: pl_pack_bench [iterations]
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "tests/support/test_server.h"

int main(int argc, char** argv) {
    bench_init();
    long n = argc > 1 ? bench_number<long>(argv[1]) : 1000000;
    if (n <= 0) n = 1000000;
    TestServer srv;
    if (!wire_bench_server(srv, "bench_plpack_", "max_loop_num = 0;\r\n")) return 1;
    RDBC* r = wire_login(srv.port, true, "pack");
    MemCtx* mem = create_bin_mem(curr_mem(), 1 << 16, false, 0);
    for (const char* s : {"CREATE PACKAGE BP AS V INTEGER := 0; FUNCTION F(X INTEGER) RETURN INTEGER; END;",
                          "CREATE PACKAGE BODY BP AS FUNCTION F(X INTEGER) RETURN INTEGER AS BEGIN RETURN X + 1; END; "
                          "END;",
                          "CREATE TYPE BO AS OBJECT (D INTEGER, MEMBER FUNCTION F(X INTEGER) RETURN INTEGER)",
                          "CREATE TYPE BODY BO AS MEMBER FUNCTION F(X INTEGER) RETURN INTEGER AS BEGIN RETURN X + D; END; "
                          "END;"}) {
        if (wire_run(r, mem, s, "setup") < 0) return 1;
    }
    std::string N = std::to_string(n);
    struct Case {
        const char* what;
        std::string block;
    } cases[] = {
        {"loop alone", "DECLARE a INTEGER := 0; BEGIN FOR i IN 1 .. " + N + " LOOP NULL; END LOOP; END;"},
        {"local variable read+write", "DECLARE a INTEGER := 0; BEGIN FOR i IN 1 .. " + N + " LOOP a := a + 1; END LOOP; END;"},
        {"package variable read+write", "BEGIN FOR i IN 1 .. " + N + " LOOP BP.V := BP.V + 1; END LOOP; END;"},
        {"nested function call", "DECLARE a INTEGER := 0; BEGIN FUNCTION F(X INTEGER) RETURN INTEGER IS BEGIN RETURN X + 1; "
                                 "END; FOR i IN 1 .. " + N + " LOOP a := F(a); END LOOP; END;"},
        {"package function call", "DECLARE a INTEGER := 0; BEGIN FOR i IN 1 .. " + N + " LOOP a := BP.F(a); END LOOP; END;"},
        {"object method call", "DECLARE a INTEGER := 0; o BO := BO(1); BEGIN FOR i IN 1 .. " + N +
                                   " LOOP a := o.F(a); END LOOP; END;"},
    };
    for (const Case& c : cases) {
        int64_t t0 = bench_now_ns();
        if (wire_run(r, mem, c.block, c.what) < 0) return 1;
        int64_t t1 = bench_now_ns();
        printf("%-30s %8.1f ns an iteration (%.3f s for %ld)\n", c.what, (double)(t1 - t0) / (double)n,
               (t1 - t0) / 1e9, n);
    }
    return 0;
}
