// Grouping sets (ops_analytic.h): finest groups hashed once, then each core
// sorted and swept, every set of the core folding the partial states of
// consecutive finest groups and completing when its prefix of keys changes.
//
// Sweep state per core: `pos` is the next finest group to fold; the sets
// fold it only after those whose prefix differs between entries[pos - 1]
// and entries[pos] have completed and been emitted (one row per call, in
// their order in the core: finer sets first). After the last group every
// accumulating set completes, the grand total last.
#include <algorithm>
#include <cstring>

#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops_analytic.h"
#include "sql/exec/row_tab.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "types/core/registry.h"

void aggr_start(Aggre* a, char* state, List* extra, char* work);

namespace {

enum { AGGR_STATE_BYTES = 104, ERR_SGA_ALLOC = 1040 };
enum : uint8_t { SET_IDLE = 0, SET_ACCUM = 1, SET_DONE = 2 };

struct GSWork {
    ScanWork h;
    RowTab tab;
    RowEnt** entries;
    int64_t entry_count;
    int64_t pos;          // next entry to fold
    int32_t cur_core;     // -1 before the first
    uint8_t prepared;
    uint8_t empty_done;   // empty input: the grand total was delivered
    char* states;         // max_sets x aggr_count states
    uint8_t* status;      // per set
    RowEnt** shows;       // per set: the finest group whose keys its row shows
    LMVar* scratch;       // key_count + carried_count + 1 cells
};

// Orders two finest groups on the first n columns of a core.
int cmp_prefix(const HashGrouping* g, const GroupingCore* c, const RowEnt* a, const RowEnt* b, int n) {
    for (int i = 0; i < n; i++) {
        int k = c->cols[i];
        const LMVar* x = &a->cells[k];
        const LMVar* y = &b->cells[k];
        bool xn = var_is_null(x), yn = var_is_null(y);
        if (xn || yn) {
            if (xn && yn) continue;
            return xn ? 1 : -1;  // the NULL group after the others
        }
        int r = g->key_cmps[k]((void*)var_data(x), (int)x->len, (void*)var_data(y), (int)y->len);
        if (r) return r < 0 ? -1 : 1;
    }
    return 0;
}

char* set_state(GSWork* w, const HashGrouping* g, int set, int a) {
    return w->states + ((int64_t)set * g->aggr_count + a) * AGGR_STATE_BYTES;
}

}  // namespace

HashGrouping::HashGrouping(MemCtx*, Scan* in, int kc, int cc, int ac, Eval** t, TypeID* kt, CmpFunc* kcmp,
                           Aggre** ag, int ncore, GroupingCore* cs, double rows, uint16_t s, uint8_t ino, List** extra)
    : Scan(K_HASH_GROUP, sizeof(GSWork)), input(in), key_count(kc), carried_count(cc), aggr_count(ac), exprs(t),
      key_types(kt), key_cmps(kcmp), aggrs(ag), extra_args(extra), core_count(ncore), cores(cs), input_no(ino) {
    target_num = kc + cc + ac + 1;
    step = s;
    row_num = rows;
    max_sets = 0;
    for (int i = 0; i < ncore; i++) max_sets = std::max(max_sets, cs[i].set_count);
}

void HashGrouping::init(char* work) {
    init_cells(work);
    GSWork* w = (GSWork*)wk(work);
    memset((char*)w + sizeof(ScanWork), 0, sizeof(GSWork) - sizeof(ScanWork));
    w->cur_core = -1;
    int ns = max_sets > 0 ? max_sets : 1;
    w->states = (char*)mc_alloc0(curr_mem(), (uint32_t)((int64_t)ns * (aggr_count + 1) * AGGR_STATE_BYTES));
    w->status = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)ns);
    w->shows = (RowEnt**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(RowEnt*) * (size_t)ns));
    w->scratch = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (key_count + carried_count + 1)));
    input->init(work);
}

// The finest groups: every key of a row hashed together; partial states.
void HashGrouping::prepare(char* work) {
    GSWork* w = (GSWork*)wk(work);
    rt_init(&w->tab, 1024);
    int kc = key_count + carried_count;
    LMVar* row = w->scratch;
    LMVar* v = &row[kc];
    try {
        if (input->begin(work))
            while (input->next(work)) {
                for (int k = 0; k < key_count; k++) {
                    compute_expr(exprs[k], &row[k], work);
                    // A NULL and a zero-length key are one group, shown NULL.
                    if (!var_is_null(&row[k]) && row[k].len == 0) SetNull(&row[k]);
                }
                uint32_t h = row_hash(row, key_types, key_count);
                RowEnt* g = w->tab.buckets[h % w->tab.nbuckets];
                for (; g; g = g->next)
                    if (g->hash == h && rows_equal(g->cells, row, key_types, key_count, true)) break;
                if (!g) {
                    if (rt_full(&w->tab)) lm_raise(3, ERR_SGA_ALLOC);
                    for (int c = key_count; c < kc; c++) compute_expr(exprs[c], &row[c], work);
                    g = rt_add(&w->tab, h, row, kc, AGGR_STATE_BYTES * aggr_count);
                    // The order the groups began in: their first rows' in
                    // the scan.
                    g->cnt[0] = w->tab.count;
                    for (int a = 0; a < aggr_count; a++)
                        aggr_start(aggrs[a], rt_extra(g) + AGGR_STATE_BYTES * a, extra_of(a), work);
                }
                for (int a = 0; a < aggr_count; a++) {
                    compute_expr(exprs[kc + a], v, work);
                    if (!var_is_null(v) || aggr_takes_nulls(aggrs[a])) aggrs[a]->accum(rt_extra(g) + AGGR_STATE_BYTES * a, v);
                }
            }
        input->stop(work);
    } catch (...) {
        input->stop(work);
        throw;
    }
    w->entry_count = w->tab.count;
    w->entries = (RowEnt**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(RowEnt*) * (w->entry_count + 1)));
    int64_t n = 0;
    for (uint32_t b = 0; b < w->tab.nbuckets; b++)
        for (RowEnt* g = w->tab.buckets[b]; g; g = g->next) w->entries[n++] = g;
    w->prepared = 1;
}

bool HashGrouping::next_core(char* work) {
    GSWork* w = (GSWork*)wk(work);
    if (w->cur_core >= core_count - 1) return false;
    w->cur_core++;
    GroupingCore* c = &cores[w->cur_core];
    if (w->entry_count > 1)
        std::sort(w->entries, w->entries + w->entry_count, [this, c](const RowEnt* a, const RowEnt* b) {
            return cmp_prefix(this, c, a, b, (int)c->col_count) < 0;
        });
    for (int s = 0; s < c->set_count; s++) {
        for (int a = 0; a < aggr_count; a++) aggr_start(aggrs[a], set_state(w, this, s, a), extra_of(a), work);
        w->status[s] = SET_IDLE;
    }
    w->pos = 0;
    return true;
}

bool HashGrouping::begin(char* work) {
    GSWork* w = (GSWork*)wk(work);
    w->h.row_cnt = 0;
    if (!w->prepared) prepare(work);
    // Every pass starts again from the first core.
    if (w->cur_core >= 0 && w->cur_core < core_count) {
        GroupingCore* c = &cores[w->cur_core];
        for (int s = 0; s < c->set_count; s++)
            for (int a = 0; a < aggr_count; a++) aggrs[a]->ini(set_state(w, this, s, a));
    }
    w->cur_core = -1;
    w->empty_done = 0;
    return next_core(work);
}

// Delivers the row of a completed set: e the last finest group of it, the
// states final. False when HAVING rejects it.
bool HashGrouping::emit(char* work, int set, RowEnt* e, char* states) {
    GSWork* w = (GSWork*)wk(work);
    GroupingCore* c = &cores[w->cur_core];
    LMVar* out = w->h.cells;
    int n = target_num;
    for (int i = 0; i < n; i++) ReleaseVar(&out[i]);
    uint32_t mask = key_count >= 32 ? 0xFFFFFFFFu : ((1u << key_count) - 1);
    int in_set = c->set_cols[set];
    for (int i = 0; i < in_set; i++) {
        int k = c->cols[i];
        mask &= ~(1u << (key_count - 1 - k));
        if (e) ref_cells(&out[k], &e->cells[k], 1);
    }
    if (e) ref_cells(&out[key_count], &e->cells[key_count], carried_count);
    int base = key_count + carried_count;
    for (int a = 0; a < aggr_count; a++) {
        char* st = states + (int64_t)a * AGGR_STATE_BYTES;
        LMVar tmp{};
        aggrs[a]->result(st, &tmp);
        // The state is restarted below: the row keeps a copy of its value.
        CopyVar(curr_mem(), &out[base + a], &tmp);
        ReleaseVar(&tmp);
        aggrs[a]->ini(st);
        aggr_start(aggrs[a], st, extra_of(a), work);
    }
    set_i4(&out[n - 1], (int32_t)mask);
    if (!having) return true;
    LMVar t{};
    compute_expr(having, &t, work);
    bool keep = !var_is_null(&t) && var_data(&t)[0] == 1;
    free_temp(&t);
    return keep;
}

bool HashGrouping::next(char* work) {
    GSWork* w = (GSWork*)wk(work);
    w->h.row_cnt++;
    check_cancel(work);
    for (;;) {
        if (w->cur_core < 0 || w->cur_core >= core_count) return false;
        GroupingCore* c = &cores[w->cur_core];
        if (w->entry_count == 0) {
            // An empty input gives the grand total alone (COUNT 0, other
            // aggregates NULL), once over all cores.
            for (int s = 0; s < c->set_count; s++) {
                if (c->set_cols[s] != 0 || w->empty_done) continue;
                w->empty_done = 1;
                char* st = set_state(w, this, s, 0);
                for (int a = 0; a < aggr_count; a++)
                    if (aggrs[a]->final) aggrs[a]->final(st + (int64_t)a * AGGR_STATE_BYTES);
                if (emit(work, s, nullptr, st)) return true;
            }
            if (!next_core(work)) return false;
            continue;
        }
        // 1. A completed set is emitted first, finer sets before coarser.
        bool emitted = false;
        for (int s = 0; s < c->set_count; s++) {
            if (w->status[s] != SET_DONE) continue;
            w->status[s] = SET_IDLE;
            emitted = true;
            if (emit(work, s, w->shows[s], set_state(w, this, s, 0))) return true;
            break;
        }
        if (emitted) continue;
        // 2. After the last group every accumulating set completes.
        if (w->pos >= w->entry_count) {
            bool any = false;
            for (int s = 0; s < c->set_count; s++)
                if (w->status[s] == SET_ACCUM) {
                    for (int a = 0; a < aggr_count; a++)
                        if (aggrs[a]->final) aggrs[a]->final(set_state(w, this, s, a));
                    w->status[s] = SET_DONE;
                    any = true;
                }
            if (any) continue;
            if (!next_core(work)) return false;
            continue;
        }
        // 3. The sets whose prefix changes at the next group complete.
        RowEnt* f = w->entries[w->pos];
        if (w->pos > 0) {
            RowEnt* e = w->entries[w->pos - 1];
            bool any = false;
            for (int s = 0; s < c->set_count; s++)
                if (w->status[s] == SET_ACCUM && cmp_prefix(this, c, e, f, c->set_cols[s]) != 0) {
                    for (int a = 0; a < aggr_count; a++)
                        if (aggrs[a]->final) aggrs[a]->final(set_state(w, this, s, a));
                    w->status[s] = SET_DONE;
                    any = true;
                }
            if (any) continue;
        }
        // 4. Every set folds the next group's partial states. Its row shows
        //    the keys of the group that began first (keys equal under
        //    their collation may differ in bytes: the set's first row in
        //    the scan decides, whatever the order of the sort).
        for (int s = 0; s < c->set_count; s++) {
            for (int a = 0; a < aggr_count; a++)
                aggrs[a]->merge(set_state(w, this, s, a), rt_extra(f) + (int64_t)a * AGGR_STATE_BYTES);
            if (w->status[s] != SET_ACCUM || f->cnt[0] < w->shows[s]->cnt[0]) w->shows[s] = f;
            w->status[s] = SET_ACCUM;
        }
        w->pos++;
    }
}

void HashGrouping::stop(char* work) {
    GSWork* w = (GSWork*)wk(work);
    if (w->prepared)
        for (int64_t i = 0; i < w->entry_count; i++)
            for (int a = 0; a < aggr_count; a++) aggrs[a]->ini(rt_extra(w->entries[i]) + AGGR_STATE_BYTES * a);
    if (w->cur_core >= 0 && w->cur_core < core_count && w->states) {
        GroupingCore* c = &cores[w->cur_core];
        for (int s = 0; s < c->set_count; s++)
            for (int a = 0; a < aggr_count; a++) aggrs[a]->ini(set_state(w, this, s, a));
    }
    rt_free(&w->tab);
    mc_free(w->entries);
    w->entries = nullptr;
    w->entry_count = 0;
    w->prepared = 0;
    w->cur_core = -1;
    w->pos = 0;
}

void HashGrouping::clean(char* work) {
    GSWork* w = (GSWork*)wk(work);
    stop(work);
    if (w->scratch)
        for (int i = 0; i <= key_count + carried_count; i++) ReleaseVar(&w->scratch[i]);
    mc_free(w->scratch);
    mc_free(w->states);
    mc_free(w->status);
    mc_free(w->shows);
    w->scratch = nullptr;
    w->states = nullptr;
    w->status = nullptr;
    w->shows = nullptr;
    input->clean(work);
    free_cells(work);
}

// ---- expansion of the GROUP BY items into cores ------------------------------------

namespace {

// Expanding many constructs (a CUBE of 20 columns has a million sets) takes
// long: the planning thread answers a cancel while it does.
void expansion_tick() {
    static thread_local uint32_t ticks = 0;
    if (++ticks & 0xFFFF) return;
    Thd* t = curr_thd();
    int32_t code = t->intr_code;
    if (!code) return;
    t->intr_code = 0;
    if (code == 101) lm_raise(4, ERR_ABORT);
}

// A grouping-set vector: masks in order, without duplicates (found through
// an open-addressing index of the masks, so adding stays constant time).
struct Vec {
    uint32_t* m = nullptr;
    int n = 0;
    int cap = 0;
    int32_t* index = nullptr;  // 2 x cap slots: position + 1, 0 free
    void add(uint32_t x) {
        expansion_tick();
        if (n == cap) grow();
        uint32_t mask = (uint32_t)(2 * cap - 1);
        uint32_t h = (x * 2654435761u) & mask;
        for (; index[h]; h = (h + 1) & mask)
            if (m[index[h] - 1] == x) return;
        m[n++] = x;
        index[h] = n;
    }
    void grow() {
        int nc = cap ? cap * 2 : 8;
        if (nc > (1 << 28)) raise_mem_err(ERR_MEM_ALLOC);
        auto* nm = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * nc));
        if (n) memcpy(nm, m, sizeof(uint32_t) * n);
        auto* ni = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * 2 * nc));
        uint32_t mask = (uint32_t)(2 * nc - 1);
        for (int i = 0; i < n; i++) {
            uint32_t h = (nm[i] * 2654435761u) & mask;
            while (ni[h]) h = (h + 1) & mask;
            ni[h] = i + 1;
        }
        mc_free(m);
        mc_free(index);
        m = nm;
        index = ni;
        cap = nc;
    }
};

Vec vec_union(const Vec& a, const Vec& b) {
    Vec r;
    for (int i = 0; i < a.n; i++) r.add(a.m[i]);
    for (int i = 0; i < b.n; i++) r.add(b.m[i]);
    return r;
}

Vec vec_cross(const Vec& a, const Vec& b) {
    Vec r;
    for (int i = 0; i < a.n; i++)
        for (int j = 0; j < b.n; j++) r.add(a.m[i] | b.m[j]);
    return r;
}

Vec one(uint32_t x) {
    Vec r;
    r.add(x);
    return r;
}

Vec grouping2vector(void* item) {
    if (nodeTag(item) == T_GroupKeyItem) return one(1u << ((GroupKeyItem*)item)->key);
    auto* g = (GroupingNode*)item;
    int n = length(g->items);
    switch (g->kind) {
    case 1: {  // ROLLUP
        Vec result = one(0), product = one(0);
        for (List* c = g->items; c; c = c->next) {
            product = vec_cross(product, grouping2vector(c->datum.ptr));
            result = vec_union(result, product);
        }
        return result;
    }
    case 2: {  // CUBE
        Vec* subs = (Vec*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Vec) * (n + 1)));
        int j = 0;
        for (List* c = g->items; c; c = c->next) subs[j++] = grouping2vector(c->datum.ptr);
        Vec result = one(0);
        if (n >= 31) lm_raise(3, ERR_NO_SUPPORT);
        for (uint32_t i = 1; i < (1u << n); i++) {
            Vec product = one(0);
            for (int k = 0; k < n; k++)
                if (i >> k & 1) product = vec_cross(product, subs[k]);
            result = vec_union(result, product);
        }
        return result;
    }
    case 3: {  // GROUPING SETS
        Vec result;
        for (List* c = g->items; c; c = c->next) result = vec_union(result, grouping2vector(c->datum.ptr));
        return result;
    }
    default: {  // a parenthesised group; () is the grand total
        Vec result = one(0);
        for (List* c = g->items; c; c = c->next) result = vec_cross(result, grouping2vector(c->datum.ptr));
        return result;
    }
    }
}

int high_bit(uint32_t x) { return 31 - __builtin_clz(x); }
uint32_t low_bits(uint32_t x, int t) { return t >= 31 ? x : x & ((2u << t) - 1); }

}  // namespace

GroupingCore* plan_grouping_sets(MemCtx* ctx, List* items, int& count) {
    Vec v = one(0);
    for (List* c = items; c; c = c->next) v = vec_cross(v, grouping2vector(c->datum.ptr));
    auto* cores = (GroupingCore*)mc_alloc0(ctx, (uint32_t)(sizeof(GroupingCore) * (v.n + 1)));
    count = 0;
    uint8_t* taken = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)(v.n + 1));
    uint32_t* chain = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (v.n + 1)));
    for (int first = 0; first < v.n; first++) {
        if (taken[first]) continue;
        taken[first] = 1;
        uint32_t d = v.m[first];
        int len = 0;
        chain[len++] = d;
        for (int i = first + 1; i < v.n; i++) {
            expansion_tick();
            if (taken[i]) continue;
            uint32_t f = v.m[i];
            bool join = false;
            if (d == 0) {
                join = true;
                d = f;
            } else if (f == 0) {
                join = true;
            } else if (f < d) {
                join = low_bits(d, high_bit(f)) == f;
            } else if (low_bits(f, high_bit(d)) == d) {
                join = true;
                d = f;
            }
            if (join) {
                taken[i] = 1;
                chain[len++] = f;
            }
        }
        std::sort(chain, chain + len, [](uint32_t a, uint32_t b) { return a > b; });
        GroupingCore* g = &cores[count++];
        g->col_count = (uint32_t)__builtin_popcount(d);
        g->cols = (int32_t*)mc_alloc0(ctx, (uint32_t)(sizeof(int32_t) * (g->col_count + 1)));
        int k = 0;
        for (int b = 0; b < 32; b++)
            if (d >> b & 1) g->cols[k++] = b;
        g->set_count = len;
        g->set_cols = (int32_t*)mc_alloc0(ctx, (uint32_t)(sizeof(int32_t) * len));
        for (int i = 0; i < len; i++) g->set_cols[i] = __builtin_popcount(chain[i]);
    }
    return cores;
}
