// Parsing and printing a 1,000-element INTEGER[] and VARCHAR[] text beside a
// plain std::from_chars / std::to_chars loop over the same list, and element
// fetch by subscript from a 100,000-element array of fixed-length and of
// variable-length elements, in microseconds (text) and nanoseconds (fetch).
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_support.h"
#include "memory/memctx.h"
#include "types/array/array.h"
#include "types/core/registry.h"

// Sends nothing and reports all n bytes as accepted.
int dbc_send(DBC*, const void*, int n) { return n; }

namespace {

// Volatile, so the additions to it must be carried out and the results of the timed calls count as
// used.
volatile int64_t sink;

// Mean wall time of one call of f, loop overhead included. f receives the round number from 0, and
// n must not be 0.
template <class F>
double per_op_ns(int64_t n, F f) {
    int64_t t0 = bench_now_ns();
    for (int64_t i = 0; i < n; i++) f(i);
    return (double)(bench_now_ns() - t0) / (double)n;
}

void text_bench(const char* label, TypeID elem, const std::string& text, bool numbers) {
    const int R = 300;
    LMVar t{};
    SetRef(&t, text.data(), (uint32_t)text.size());
    double parse = per_op_ns(R, [&](int64_t) {
        LMVar r{};
        array_inout(&t, elem, &r);
        sink += r.len;
        ReleaseVar(&r);
    });
    // Parsed once more outside the timing, so that the print rounds measure array_to_str alone.
    LMVar arr{};
    array_inout(&t, elem, &arr);
    double print = per_op_ns(R, [&](int64_t) {
        LMVar r{};
        array_to_str(&arr, &r);
        sink += r.len;
        ReleaseVar(&r);
    });
    double plain_parse = 0, plain_print = 0;
    if (numbers) {
        int vals[1000];
        plain_parse = per_op_ns(R, [&](int64_t) {
            const char* p = text.data() + 1;
            const char* e = text.data() + text.size();
            // p starts past the '{', and each step skips the one character after a number, a ','
            // or the final '}'. The text must hold 1,000 numbers, since vals has no initial values
            // and vals[999] is read below.
            for (int i = 0; i < 1000 && p < e; i++) {
                auto r = std::from_chars(p, e, vals[i]);
                p = r.ptr + 1;
            }
            sink += vals[999];
        });
        // No value main generates is longer than 7 characters, so with separators the output stays
        // near 8,000 bytes.
        char out[16000];
        plain_print = per_op_ns(R, [&](int64_t) {
            char* o = out;
            *o++ = '{';
            for (int i = 0; i < 1000; i++) {
                o = std::to_chars(o, out + sizeof out, vals[i]).ptr;
                *o++ = ',';
            }
            // Overwrites the comma left after the last number.
            o[-1] = '}';
            sink += o - out;
        });
    }
    printf("%-10s parse %8.1f us  print %8.1f us", label, parse / 1000, print / 1000);
    if (numbers) printf("   (from_chars %6.1f us, to_chars %6.1f us)", plain_parse / 1000, plain_print / 1000);
    printf("\n");
}

void fetch_bench(const char* label, TypeID elem) {
    const int N = 100000;
    LMVar* cells = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * N);
    for (int i = 0; i < N; i++) {
        if (elem == TYPE_I4) {
            set_i4(&cells[i], i);
        } else {
            char b[16];
            int n = snprintf(b, sizeof b, "v%d", i);
            SetStr(&cells[i], b, (uint32_t)n);
        }
    }
    LMVar arr{};
    set_arraytype_to_blob(construct_array(cells, N, elem), &arr);
    const int64_t M = elem == TYPE_I4 ? 20000 : 200;
    double ns = per_op_ns(M, [&](int64_t i) {
        // Subscripts count from 1. 7919 shares no factor with N, so the fetches jump about the
        // array without repeating an element: rounds 0, 1 and 13 give 1, 7920 and 2948 (102947 %
        // 100000 + 1).
        int sub = (int)(i * 7919 % N) + 1;
        LMVar r{};
        array_out(&arr, &sub, 1, &r);
        sink += r.len;
        ReleaseVar(&r);
    });
    printf("%-10s fetch from 100,000 elements: %10.0f ns per element\n", label, ns);
}

}  // namespace

int main() {
    bench_init();
    init_type_system();
    std::string ints = "{", strs = "{";
    for (int i = 0; i < 1000; i++) {
        // Runs from -500000 to 7411081, with the first 64 values negative, so signs and differing
        // lengths are both covered.
        ints += std::to_string(i * 7919 - 500000) + (i < 999 ? "," : "}");
        strs += "name" + std::to_string(i) + (i < 999 ? "," : "}");
    }
    text_bench("INTEGER[]", TYPE_I4, ints, true);
    text_bench("VARCHAR[]", TYPE_CHAR, strs, false);
    fetch_bench("INTEGER[]", TYPE_I4);
    fetch_bench("VARCHAR[]", TYPE_CHAR);
    return 0;
}
