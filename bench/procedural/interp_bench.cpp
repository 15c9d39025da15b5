// The interpreter's dispatch speed: an assembled loop of 10 million
// iterations (an integer add, compare-and-jumps, a NUMERIC add every tenth
// time) and a call/return pair, each beside the same work in plain C++.
#include <cstdio>
#include <cstring>

#include "bench/bench_support.h"
#include "catalog/routine.h"
#include "procedural/interpreter/interp.h"
#include "runtime/error.h"
#include "tests/procedural/pl_asm.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/numeric/decimal.h"

// Runs assembled programs straight through the interpreter, with no server, and sets the first
// beside an equivalent C++ loop. run assembles a source into a fresh Procedure and clocks only its
// execution; main turns the seconds into rates and prints them with the value left in res.
extern int32_t max_loop_num;

static const char* loop_src = R"(.header 0 0
ADJ_SP 3 0
CONST_I 0
STO 0
CONST_I 0
STO 1
CONST_N num:0
STO_N 2 -1
loop:
LOAD_VAR 0
CONST_I 10000000
CMPJLI @body @end
body:
LOAD_VAR 1
LOAD_VAR 0
ADD_I
STO 1
LOAD_VAR 0
CONST_I 10
MOD_I
CONST_I 0
CMPJEI @num @next
num:
LOAD_VAR 2
CONST_N num:1.5
ADD_N
STO_N 2 -1
next:
INC_I 0
REP @loop
end:
LOAD_VAR 1
RET 1
)";

// sub hands back its one argument and POP drops it, so the stack is level again at REP. The loop's
// own instructions are part of the time per call.
static const char* call_src = R"(.header 0 @subs
ADJ_SP 1 0
CONST_I 0
STO 0
loop:
LOAD_VAR 0
CONST_I 1000000
CMPJLI @body @end
body:
LOAD_VAR 0
LCALL @sub 1
POP
INC_I 0
REP @loop
end:
LOAD_VAR 0
RET 1
END_CODE_SEGMENT
subs:
.words 1 0 @sub
sub:
.header 0 0
ADJ_SP 0 1
LOAD_VAR 0
RET 1
END_CODE_SEGMENT
)";

// A source that does not assemble gives -1 and leaves res untouched.
static double run(const char* src, LMVar* res) {
    PlAsm as;
    Procedure p{};
    p.head.name = (char*)"BENCH";
    p.rights = 2;
    if (!as.assemble(src, &p)) {
        fprintf(stderr, "%s\n", as.error.c_str());
        return -1;
    }
    int64_t t0 = bench_now_ns();
    call_user_func(&p, res, 0);
    return (double)(bench_now_ns() - t0) / 1e9;
}

int main() {
    bench_init();
    init_type_system();
    max_loop_num = 0;
    LMVar res{};
    double s = run(loop_src, &res);
    // Fourteen instructions run on every pass and four more under num on each tenth: 1e7 * 14 +
    // 1e6 * 4 = 1.44e8. A change to loop_src must be matched here.
    const double iters = 1e7, instrs = iters * 14 + iters / 10 * 4;
    printf("interp loop: %.3f s, %.1f M instructions/s (%d)\n", s, instrs / s / 1e6, res.value.i4);

    // The same loop in C++.
    int64_t t0 = bench_now_ns();
    // volatile forces every load and store, so the compiler cannot fold the sum away.
    volatile int32_t acc = 0;
    uint8_t num[DEC_LEN + 1] = {}, one5[DEC_LEN + 1] = {}, out[DEC_LEN + 1];
    str2numeric("0", 1, num, -1);
    str2numeric("1.5", 3, one5, -1);
    for (int32_t i = 0; i < 10000000; i++) {
        // The full sum, 49,999,995,000,000, does not fit in 32 bits; unsigned addition wraps where
        // signed overflow would be undefined.
        acc = (int32_t)((uint32_t)acc + (uint32_t)i);
        if (i % 10 == 0) {
            numeric_add(num, DEC_LEN, one5, DEC_LEN, out);
            memcpy(num, out, DEC_LEN);
        }
    }
    double c = (double)(bench_now_ns() - t0) / 1e9;
    printf("C++ loop:    %.3f s (%.1fx faster)\n", c, s / c);

    s = run(call_src, &res);
    printf("interp calls: %.3f s, %.2f M call/return pairs/s (%d)\n", s, 1e6 / s / 1e6, res.value.i4);
    return 0;
}
