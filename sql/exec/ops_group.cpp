// Hash grouping, hash DISTINCT and set operations: rows kept once per key,
// NULL keys being one value.
#include <cstring>

#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "sql/exec/eval.h"
#include "sql/exec/row_tab.h"
#include "types/core/registry.h"

void aggr_start(Aggre* a, char* state, List* extra, char* work);

enum { AGGR_STATE_BYTES = 104 };

static TypeID* types_of(Eval** exprs, int n) {
    TypeID* t = (TypeID*)mc_alloc0(curr_mem(), sizeof(TypeID) * (n > 0 ? n : 1));
    for (int i = 0; i < n; i++) t[i] = exprs && exprs[i] ? exprs[i]->type : 0;
    return t;
}

// Bucket walk over a table: the next entry after `at` in bucket order.
static RowEnt* walk_next(RowTab* t, uint32_t* bucket, RowEnt* at) {
    RowEnt* e = at ? at->next : nullptr;
    while (!e && *bucket < t->nbuckets) e = t->buckets[(*bucket)++];
    return e;
}

// ---- hash grouping --------------------------------------------------------------------

namespace {
struct HGWork {
    ScanWork h;
    RowTab tab;
    uint32_t bucket;
    RowEnt* at;
    uint8_t built;
    uint8_t started;
};
}  // namespace

HashGroup::HashGroup(MemCtx*, Scan* in, int kc, int cc, int ac, Eval** t, TypeID* kt, CmpFunc*,
                     Aggre** ag, double rows, uint16_t s, uint16_t ino, List**)
    : Scan(K_HASH_GROUP, sizeof(HGWork)), input(in), key_count(kc), carried_count(cc), aggr_count(ac),
      exprs(t), key_types(kt), aggrs(ag), input_no(ino) {
    target_num = kc + cc + ac;
    step = s;
    row_num = rows;
}

void HashGroup::init(char* work) {
    init_cells(work);
    HGWork* w = (HGWork*)wk(work);
    memset((char*)w + sizeof(ScanWork), 0, sizeof(HGWork) - sizeof(ScanWork));
    input->init(work);
}

bool HashGroup::begin(char* work) {
    HGWork* w = (HGWork*)wk(work);
    w->h.row_cnt = 0;
    w->bucket = 0;
    w->at = nullptr;
    w->started = 0;
    if (w->built) return true;  // a new pass over the same groups
    rt_init(&w->tab, 1024);
    int kc = key_count + carried_count;
    LMVar* row = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * (kc + 1));
    LMVar* v = &row[kc];
    try {
        if (input->begin(work))
            while (input->next(work)) {
                for (int k = 0; k < key_count; k++) {
                    compute_expr(exprs[k], &row[k], work);
                    if (def_empty_str_as_null && row[k].len == 0) SetNull(&row[k]);
                }
                uint32_t h = row_hash(row, key_types, key_count);
                RowEnt* g = w->tab.buckets[h % w->tab.nbuckets];
                for (; g; g = g->next)
                    if (g->hash == h && rows_equal(g->cells, row, key_types, key_count, true)) break;
                if (!g) {
                    for (int c = key_count; c < kc; c++) compute_expr(exprs[c], &row[c], work);
                    g = rt_add(&w->tab, h, row, kc, AGGR_STATE_BYTES * aggr_count);
                    for (int a = 0; a < aggr_count; a++)
                        aggr_start(aggrs[a], rt_extra(g) + AGGR_STATE_BYTES * a, nullptr, work);
                }
                for (int a = 0; a < aggr_count; a++) {
                    compute_expr(exprs[kc + a], v, work);
                    if (!var_is_null(v)) aggrs[a]->accum(rt_extra(g) + AGGR_STATE_BYTES * a, v);
                }
            }
        input->stop(work);
    } catch (...) {
        for (int i = 0; i <= kc; i++) ReleaseVar(&row[i]);
        mc_free(row);
        throw;
    }
    for (int i = 0; i <= kc; i++) ReleaseVar(&row[i]);
    mc_free(row);
    for (uint32_t b = 0; b < w->tab.nbuckets; b++)
        for (RowEnt* g = w->tab.buckets[b]; g; g = g->next)
            for (int a = 0; a < aggr_count; a++)
                if (aggrs[a]->final) aggrs[a]->final(rt_extra(g) + AGGR_STATE_BYTES * a);
    w->built = 1;
    return true;
}

bool HashGroup::next(char* work) {
    HGWork* w = (HGWork*)wk(work);
    w->h.row_cnt++;
    check_cancel(work);
    int kc = key_count + carried_count;
    for (;;) {
        w->at = walk_next(&w->tab, &w->bucket, w->at);
        if (!w->at) return false;
        LMVar* out = w->h.cells;
        ref_cells(out, w->at->cells, kc);
        for (int a = 0; a < aggr_count; a++) aggrs[a]->result(rt_extra(w->at) + AGGR_STATE_BYTES * a, &out[kc + a]);
        // HAVING keeps a group only when TRUE.
        if (having) {
            LMVar t{};
            compute_expr(having, &t, work);
            bool keep = !var_is_null(&t) && var_data(&t)[0] == 1;
            free_temp(&t);
            if (!keep) continue;
        }
        return true;
    }
}

void HashGroup::stop(char* work) {
    HGWork* w = (HGWork*)wk(work);
    if (w->built)
        for (uint32_t b = 0; b < w->tab.nbuckets; b++)
            for (RowEnt* g = w->tab.buckets[b]; g; g = g->next)
                for (int a = 0; a < aggr_count; a++) aggrs[a]->ini(rt_extra(g) + AGGR_STATE_BYTES * a);
    rt_free(&w->tab);
    memset((char*)w + sizeof(ScanWork), 0, sizeof(HGWork) - sizeof(ScanWork));
}

void HashGroup::clean(char* work) {
    stop(work);
    input->clean(work);
    free_cells(work);
}

// ---- hash DISTINCT ------------------------------------------------------------------

namespace {
struct DWork {
    ScanWork h;
    RowTab tab;
    TypeID* types;
    uint8_t open;
};
}  // namespace

Distinct::Distinct(MemCtx*, Scan* in, Eval** t, int n, uint32_t nb, uint16_t s, uint16_t ino, int kc)
    : Scan(K_DISTINCT, sizeof(DWork)), input(in), bucket_num(nb), key_count(kc), input_no(ino) {
    targets = t;
    target_num = n;
    step = s;
}

void Distinct::init(char* work) {
    init_cells(work);
    DWork* w = (DWork*)wk(work);
    memset((char*)w + sizeof(ScanWork), 0, sizeof(DWork) - sizeof(ScanWork));
    input->init(work);
}

bool Distinct::begin(char* work) {
    DWork* w = (DWork*)wk(work);
    // A new pass starts from an empty table, whether or not stop came first.
    if (w->open) input->stop(work);
    rt_free(&w->tab);
    w->h.row_cnt = 0;
    if (!w->types) w->types = types_of(targets, key_count);
    rt_init(&w->tab, bucket_num < 200 ? 200 : bucket_num);
    w->open = input->begin(work);
    return w->open;
}

bool Distinct::next(char* work) {
    DWork* w = (DWork*)wk(work);
    w->h.row_cnt++;
    check_cancel(work);
    if (!w->open) return false;
    while (input->next(work)) {
        eval_targets(work);
        LMVar* c = w->h.cells;
        uint32_t h = row_hash(c, w->types, key_count);
        RowEnt* e = w->tab.buckets[h % w->tab.nbuckets];
        for (; e; e = e->next)
            if (e->hash == h && rows_equal(e->cells, c, w->types, key_count, true)) break;
        if (e) continue;
        rt_add(&w->tab, h, c, key_count, 0);
        return true;
    }
    input->stop(work);
    w->open = 0;
    return false;
}

void Distinct::stop(char* work) {
    DWork* w = (DWork*)wk(work);
    if (w->open) input->stop(work);
    rt_free(&w->tab);
    mc_free(w->types);
    memset((char*)w + sizeof(ScanWork), 0, sizeof(DWork) - sizeof(ScanWork));
}

void Distinct::clean(char* work) {
    stop(work);
    input->clean(work);
    free_cells(work);
}

// ---- set operations -----------------------------------------------------------------
//
// UNION keeps one copy of every distinct row of both inputs; INTERSECT the
// rows found on both sides, EXCEPT the left rows not found on the right.
// With ALL, INTERSECT gives min(m, n) copies of a row seen m times on the
// left and n times on the right, EXCEPT max(m - n, 0); UNION ALL streams
// both inputs unchanged.

namespace {
struct SOWork {
    ScanWork h;
    RowTab tab;
    TypeID* types;
    uint32_t bucket;
    RowEnt* at;
    int64_t copies;   // copies of `at` still to deliver
    uint8_t side;     // UNION ALL: 0 left, 1 right, 2 ended
    uint8_t built;
};
}  // namespace

SetOper::SetOper(MemCtx*, Scan* l, Scan* r, SetOpT o, bool a, uint16_t s, uint16_t ino)
    : Scan(K_SET_OPER, sizeof(SOWork)), left(l), right(r), op(o), all(a), input_no(ino) {
    target_num = l->target_num;
    step = s;
}

void SetOper::init(char* work) {
    init_cells(work);
    SOWork* w = (SOWork*)wk(work);
    memset((char*)w + sizeof(ScanWork), 0, sizeof(SOWork) - sizeof(ScanWork));
    left->init(work);
    right->init(work);
}

static void add_side(RowTab* t, Scan* in, char* work, const TypeID* types, int n, int side, bool insert) {
    if (in->begin(work))
        while (in->next(work)) {
            LMVar* c = in->wk(work)->cells;
            uint32_t h = row_hash(c, types, n);
            RowEnt* e = t->buckets[h % t->nbuckets];
            for (; e; e = e->next)
                if (e->hash == h && rows_equal(e->cells, c, types, n, true)) break;
            if (!e) {
                if (!insert) continue;
                e = rt_add(t, h, c, n, 0);
            }
            e->cnt[side]++;
        }
    in->stop(work);
}

bool SetOper::begin(char* work) {
    SOWork* w = (SOWork*)wk(work);
    w->h.row_cnt = 0;
    w->bucket = 0;
    w->at = nullptr;
    w->copies = 0;
    if (op == SET_UNION && all) {
        w->side = 0;
        if (!left->begin(work)) {
            left->stop(work);
            w->side = 1;
            if (!right->begin(work)) {
                right->stop(work);
                w->side = 2;
            }
        }
        return true;
    }
    if (w->built) return true;
    if (!w->types) w->types = types_of(left->targets, target_num);
    rt_init(&w->tab, 1024);
    add_side(&w->tab, left, work, w->types, target_num, 0, true);
    add_side(&w->tab, right, work, w->types, target_num, 1, op == SET_UNION);
    w->built = 1;
    return true;
}

bool SetOper::next(char* work) {
    SOWork* w = (SOWork*)wk(work);
    w->h.row_cnt++;
    check_cancel(work);
    if (op == SET_UNION && all) {
        while (w->side < 2) {
            Scan* in = w->side == 0 ? left : right;
            if (in->next(work)) {
                ref_cells(w->h.cells, in->wk(work)->cells, target_num);
                return true;
            }
            in->stop(work);
            w->side++;
            if (w->side == 1 && !right->begin(work)) {
                right->stop(work);
                w->side = 2;
            }
        }
        return false;
    }
    while (w->copies == 0) {
        w->at = walk_next(&w->tab, &w->bucket, w->at);
        if (!w->at) return false;
        int64_t m = w->at->cnt[0], n = w->at->cnt[1];
        switch (op) {
            case SET_UNION: w->copies = 1; break;
            case SET_INTERSECT: w->copies = n > 0 && m > 0 ? (all ? (m < n ? m : n) : 1) : 0; break;
            case SET_EXCEPT: w->copies = all ? (m > n ? m - n : 0) : (n == 0 && m > 0); break;
        }
    }
    w->copies--;
    ref_cells(w->h.cells, w->at->cells, target_num);
    return true;
}

void SetOper::stop(char* work) {
    SOWork* w = (SOWork*)wk(work);
    if (op == SET_UNION && all && w->side < 2) (w->side == 0 ? left : right)->stop(work);
    rt_free(&w->tab);
    mc_free(w->types);
    memset((char*)w + sizeof(ScanWork), 0, sizeof(SOWork) - sizeof(ScanWork));
}

void SetOper::clean(char* work) {
    stop(work);
    left->clean(work);
    right->clean(work);
    free_cells(work);
}
