// The procedural compiler: compiling a generated block of 2,000 lines (ms
// per compilation and bytes of code), in the process; and a block running a
// 10-million-iteration loop over the wire against the server of this build
// (the work of the assembled loop of interp_bench: an integer add,
// compare-and-jumps, a NUMERIC add every tenth time; the tenth time is
// counted, the language having no integer remainder operator).
// Usage: pl_compile_bench [compilations]
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "charset/charset.h"
#include "links/native.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/compiler.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/parse_entry.h"
#include "tests/support/test_server.h"
#include "types/core/registry.h"

static std::string generated_block(int lines) {
    std::string b = "DECLARE a INTEGER := 0; b BIGINT := 1; s VARCHAR(100) := 'x'; n NUMERIC(20,2) := 0;\nBEGIN\n";
    for (int i = 0; i < lines; i++) {
        switch (i % 5) {
        case 0: b += "  a := a + " + std::to_string(i) + " * 2;\n"; break;
        case 1: b += "  IF a > " + std::to_string(i) + " AND b < 100 THEN b := b + 1; ELSE n := n + 1.5; END IF;\n"; break;
        case 2: b += "  s := SUBSTR(s || 'y', 1, 50);\n"; break;
        case 3: b += "  FOR i IN 1 .. 3 LOOP a := a - i; END LOOP;\n"; break;
        default: b += "  n := COALESCE(n, 0) + NVL(a, 1);\n"; break;
        }
    }
    return b + "END;";
}

int main(int argc, char** argv) {
    bench_init();
    init_type_system();
    curr_thd()->charset = &lm_charset_utf8_general_ci;
    int rounds = argc > 1 ? bench_number<int>(argv[1]) : 20;
    if (rounds < 1) rounds = 20;
    std::string text = generated_block(2000);
    MemCtx* mem = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    int64_t best = INT64_MAX, words = 0, consts = 0;
    for (int i = 0; i < rounds; i++) {
        MemCtx* saved = curr_thd()->curr_mem;
        curr_thd()->curr_mem = mem;
        List* stmts = parse_str(text.c_str(), false, 0);
        Compiler comp;
        int64_t t0 = bench_now_ns();
        compile(mem, (ProcDef*)stmts->datum.ptr, text.c_str(), nullptr, &comp);
        int64_t t1 = bench_now_ns();
        if (curr_thd()->parse_errors) {
            fprintf(stderr, "the generated block does not compile\n");
            return 1;
        }
        words = comp.code_len;
        consts = comp.const_len;
        if (t1 - t0 < best) best = t1 - t0;
        curr_thd()->curr_mem = saved;
        clr_bin_mem_context(mem);
    }
    printf("compile 2,000 lines: %.2f ms (best of %d), %lld bytes of code, %lld bytes of constants\n", best / 1e6,
           rounds, (long long)words * 4, (long long)consts);

    TestServer srv;
    if (!wire_bench_server(srv, "bench_plc_", "max_loop_num = 0;\r\n")) return 1;
    RDBC* r = wire_login(srv.port, true, "loop");
    const char* loop =
        "DECLARE i INTEGER := 0; s INTEGER := 0; k INTEGER := 0; n NUMERIC := 0; BEGIN "
        "WHILE i < 10000000 LOOP s := s + i; k := k + 1; IF k = 10 THEN k := 0; n := n + 1.5; END IF; i := i + 1; "
        "END LOOP; END;";
    int64_t t0 = bench_now_ns();
    int64_t rows = wire_run(r, mem, loop, "loop");
    int64_t t1 = bench_now_ns();
    if (rows < 0) return 1;
    printf("10,000,000-iteration block over the wire: %.3f s (%.1f ns an iteration)\n", (t1 - t0) / 1e9,
           (double)(t1 - t0) / 1e7);
    dl_close(r);
    srv.stop();
    return 0;
}
