// Resolution of built-in calls (through the catalog cache and without it) and
// integer add / compare through the registered handlers, in ns per operation.
#include <cstdio>
#include <cstring>

#include "bench/bench_support.h"
#include "memory/list.h"
#include "types/core/registry.h"

// A small stand-in for the catalog cache of resolved methods, so the cached
// path can be measured: (name, argument types) -> record, open addressing.
namespace {
struct Slot {
    const char* name;
    TType* types[4];
    int n;
    Method* m;
};
Slot slots[256];
uint32_t key_hash(const char* name, List* args, TType** types, int* n) {
    uint32_t h = 2166136261u;
    for (const char* p = name; *p; p++) h = (h ^ (uint8_t)*p) * 16777619u;
    *n = 0;
    for (List* c = args; c && *n < 4; c = c->next) {
        types[(*n)++] = (TType*)c->datum.ptr;
        h = (h ^ (uint32_t)(uintptr_t)c->datum.ptr) * 16777619u;
    }
    return h;
}
}  // namespace

Method* cache_get_method(const char* name, List* args) {
    TType* types[4];
    int n;
    uint32_t h = key_hash(name, args, types, &n);
    for (uint32_t i = 0; i < 256; i++) {
        Slot& s = slots[(h + i) & 255];
        if (!s.name) return nullptr;
        if (s.n == n && strcmp(s.name, name) == 0 && memcmp(s.types, types, sizeof(TType*) * n) == 0)
            return s.m;
    }
    return nullptr;
}

void cache_add_method(const char* name, List* args, Method* m) {
    TType* types[4];
    int n;
    uint32_t h = key_hash(name, args, types, &n);
    for (uint32_t i = 0; i < 256; i++) {
        Slot& s = slots[(h + i) & 255];
        if (s.name) continue;
        s = {name, {}, n, m};
        memcpy(s.types, types, sizeof(TType*) * n);
        return;
    }
}

template <class F>
static double per_op(int64_t n, F f) {
    int64_t t0 = bench_now_ns();
    for (int64_t i = 0; i < n; i++) f(i);
    return (double)(bench_now_ns() - t0) / (double)n;
}

static volatile int64_t sink;

int main() {
    bench_init();
    init_type_system();
    const int64_t N = 2000000;
    TType* i4 = SysTypeI4;
    TType* two[] = {SysTypeI8, SysTypeI4};

    double uncached = per_op(N, [&](int64_t) { sink += (intptr_t)get_method("ABS", &i4, 1, false); });
    double uncached2 = per_op(N, [&](int64_t) {
        sink += (intptr_t)get_method("BIT_SET", two, 2, false);
    });
    List* args = lappend(nullptr, i4);
    get_method("ABS", args, false);  // fills the cache
    double cached = per_op(N, [&](int64_t) { sink += (intptr_t)get_method("ABS", args, false); });
    double op_res = per_op(N, [&](int64_t) {
        sink += (intptr_t)get_operator("+", SysTypeI4, SysTypeI4);
    });

    Operator* add = get_operator("+", SysTypeI8, SysTypeI8);
    Operator* lt = get_operator("<", SysTypeI8, SysTypeI8);
    LMVar cells[2] = {};
    SysFuncArgs a{2, nullptr, cells};
    LMVar r{};
    double add_ns = per_op(N * 10, [&](int64_t i) {
        set_i8(&cells[0], i);
        set_i8(&cells[1], 7);
        add->fn(&a, &r);
        sink += r.value.i8;
    });
    double cmp_ns = per_op(N * 10, [&](int64_t i) {
        set_i8(&cells[0], i);
        set_i8(&cells[1], 1000);
        lt->fn(&a, &r);
        sink += r.value.i1;
    });
    printf("method resolution, uncached ABS(INTEGER): %.1f ns/op\n", uncached);
    printf("method resolution, uncached BIT_SET(BIGINT,INTEGER): %.1f ns/op\n", uncached2);
    printf("method resolution, cached ABS(INTEGER): %.1f ns/op\n", cached);
    printf("operator resolution, uncached INTEGER + INTEGER: %.1f ns/op\n", op_res);
    printf("BIGINT + BIGINT through the registered handler: %.2f ns/op\n", add_ns);
    printf("BIGINT < BIGINT through the registered handler: %.2f ns/op\n", cmp_ns);
    return 0;
}
