// Collections of procedural code in the process: appending 10 million
// INTEGERs to a nested table (the bulk append BULK COLLECT uses), and 1
// million lookups in an index-by table with INTEGER and with VARCHAR keys,
// each beside std::vector and std::map over the same keys.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "procedural/pl_value.h"
#include "runtime/thd.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

static double ms(int64_t a, int64_t b) { return (double)(b - a) / 1e6; }

int main() {
    bench_init();
    init_type_system();
    MemCtx* mem = create_bin_mem(curr_mem(), 1 << 20, false, 0);
    curr_thd()->curr_mem = mem;
    curr_thd()->pl_exec.mem = mem;

    const int N = 10000000;
    int64_t t0 = bench_now_ns();
    PlsObj* t = make_pls_tab(-1, false, TYPE_I4);
    LMVar v{};
    for (int i = 0; i < N; i++) {
        set_i4(&v, i);
        append_tab_with_data(t, &v, false);
    }
    int64_t t1 = bench_now_ns();
    std::vector<int32_t> vec;
    // There is no reserve, so the vector's regrowth and copying are part of its time.
    for (int i = 0; i < N; i++) vec.push_back(i);
    int64_t t2 = bench_now_ns();
    printf("append %d INTEGERs: nested table %.1f ms, std::vector %.1f ms\n", N, ms(t0, t1), ms(t1, t2));
    free_obj(t);

    const int K = 100000, L = 1000000;
    PlsObj* it = make_pls_itab(TYPE_I4, false, TYPE_I4);
    std::map<int32_t, int32_t> m;
    for (int i = 0; i < K; i++) {
        LMVar k{};
        // 7919 and 100,000 share no factor, so the keys are 0 to 99,999 once each in scattered
        // order: i = 1 gives 7919 and i = 13 gives 2947. No entry overwrites another.
        set_i4(&k, (int32_t)((i * 7919LL) % K));
        set_i4(&v, i);
        set_itab_member(it, &k, &v, 0);
        m[k.value.i4] = i;
    }
    // Ten visits to each of the values 0 to 99,999 add up to 49,999,500,000, which needs 64 bits.
    int64_t sum = 0;
    t0 = bench_now_ns();
    LMVar r{};
    for (int i = 0; i < L; i++) {
        LMVar k{};
        // 31 shares no factor with K either, so the million lookups visit every key ten times and
        // ask for no absent one.
        set_i4(&k, (int32_t)((i * 31LL) % K));
        get_itab_member(it, &k, &r);
        sum += r.value.i4;
    }
    t1 = bench_now_ns();
    // The same keys are subtracted in the same order, so the printed check is 0 when both
    // containers agree. The result of find is used without a test because every key was inserted
    // above.
    for (int i = 0; i < L; i++) sum -= m.find((int32_t)((i * 31LL) % K))->second;
    t2 = bench_now_ns();
    printf("%d lookups, %d INTEGER keys: index-by table %.1f ms, std::map %.1f ms (check %lld)\n", L, K, ms(t0, t1),
           ms(t1, t2), (long long)sum);
    free_obj(it);

    PlsObj* st = make_pls_itab(TYPE_CHAR, false, TYPE_I4);
    std::map<std::string, int32_t> sm;
    std::vector<std::string> keys;
    // The key texts are built beforehand, so the timed loops do not include formatting them.
    for (int i = 0; i < K; i++) keys.push_back("key-" + std::to_string((i * 7919LL) % K));
    for (int i = 0; i < K; i++) {
        LMVar k{};
        SetData(&k, keys[i].data(), (uint32_t)keys[i].size());
        set_i4(&v, i);
        set_itab_member(st, &k, &v, 0);
        ReleaseVar(&k);
        sm[keys[i]] = i;
    }
    sum = 0;
    t0 = bench_now_ns();
    for (int i = 0; i < L; i++) {
        // For i = 1 this is keys[31], the text key-45489. The cell is made from the bytes held in
        // keys, so that vector must not change while the lookups run.
        const std::string& s = keys[(size_t)((i * 31LL) % K)];
        LMVar k{};
        SetRef(&k, s.data(), (uint32_t)s.size());
        get_itab_member(st, &k, &r);
        sum += r.value.i4;
    }
    t1 = bench_now_ns();
    for (int i = 0; i < L; i++) sum -= sm.find(keys[(size_t)((i * 31LL) % K)])->second;
    t2 = bench_now_ns();
    printf("%d lookups, %d VARCHAR keys: index-by table %.1f ms, std::map %.1f ms (check %lld)\n", L, K, ms(t0, t1),
           ms(t1, t2), (long long)sum);
    free_obj(st);
    return 0;
}
