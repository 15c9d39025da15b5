// Hash grouping, hash DISTINCT and set operations: rows kept once per key,
// NULL keys being one value.
#include <cstring>

#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "sql/exec/eval.h"
#include "sql/exec/row_tab.h"
#include "sql/exec/spill.h"
#include "storage/row.h"
#include "storage/vfile.h"
#include "types/core/cast.h"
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

// ---- SUM over integers ----------------------------------------------------------------
//
// The 64-bit sum of an integer SUM (ops.h) lies in the aggregate's slot,
// past its NUMERIC state.

namespace {
constexpr int INT_SUM_AT = 80;  // past the NUMERIC state; SUM has no further arguments
static_assert(INT_SUM_AT + sizeof(IntSum) <= AGGR_STATE_BYTES, "within the aggregate's slot");

int64_t int_cell(const LMVar* v, int32_t type) {
    const char* d = var_data(v);
    switch (type) {
        case TYPE_I1: return (int8_t)d[0];
        case TYPE_I2: { int16_t x; memcpy(&x, d, 2); return x; }
        case TYPE_I4: { int32_t x; memcpy(&x, d, 4); return x; }
        default: { int64_t x; memcpy(&x, d, 8); return x; }
    }
}
}  // namespace

Eval* int_sum_arg(const Aggre* a, Eval* e) {
    if (!e || e->tag != EV_CAST || strcmp(a->name, "SUM") != 0 || !a->arg_type || strcmp(a->arg_type, "NUMERIC") != 0 ||
        a->extra_argc != 0 || aggr_takes_nulls(a))
        return nullptr;
    auto* c = (CastNode*)e;
    if (c->to_type != TYPE_NUM || c->typmod >= 0) return nullptr;
    if (c->from_type != TYPE_I1 && c->from_type != TYPE_I2 && c->from_type != TYPE_I4 && c->from_type != TYPE_I8)
        return nullptr;
    return c->arg;
}

void int_sum_fold(Aggre* a, char* state, IntSum* s) {
    if (!s->any) return;
    LMVar i{}, n{};
    set_i8(&i, s->sum);
    s->sum = 0;
    s->any = 0;
    try {
        convert_data(&i, TYPE_I8, &n, TYPE_NUM, -1);
        a->accum(state, &n);
    } catch (...) {
        ReleaseVar(&n);
        throw;
    }
    ReleaseVar(&n);
}

void int_sum_add(Aggre* a, char* state, IntSum* s, const LMVar* v, int32_t type) {
    int64_t x = int_cell(v, type), r;
    if (__builtin_add_overflow(s->sum, x, &r)) {
        int_sum_fold(a, state, s);
        r = x;
    }
    s->sum = r;
    s->any = 1;
}

namespace {
IntSum* int_sum_of(char* state) { return (IntSum*)(state + INT_SUM_AT); }
}  // namespace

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
                     Aggre** ag, double rows, uint16_t s, uint16_t ino, List** extra)
    : Scan(K_HASH_GROUP, sizeof(HGWork)), input(in), key_count(kc), carried_count(cc), aggr_count(ac),
      exprs(t), key_types(kt), aggrs(ag), extra_args(extra), input_no(ino) {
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
    Eval** isum = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)(aggr_count + 1)));
    for (int a = 0; a < aggr_count; a++) isum[a] = int_sum_arg(aggrs[a], exprs[kc + a]);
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
                        aggr_start(aggrs[a], rt_extra(g) + AGGR_STATE_BYTES * a,
                                   extra_args ? extra_args[a] : nullptr, work);
                }
                for (int a = 0; a < aggr_count; a++) {
                    char* state = rt_extra(g) + AGGR_STATE_BYTES * a;
                    if (isum[a]) {
                        compute_expr(isum[a], v, work);
                        if (!var_is_null(v)) int_sum_add(aggrs[a], state, int_sum_of(state), v, ((CastNode*)exprs[kc + a])->from_type);
                        continue;
                    }
                    compute_expr(exprs[kc + a], v, work);
                    if (!var_is_null(v) || aggr_takes_nulls(aggrs[a])) aggrs[a]->accum(state, v);
                }
            }
        input->stop(work);
    } catch (...) {
        // The input may hold a pinned block; this operator's own stop does
        // not reach it.
        input->stop(work);
        for (int i = 0; i <= kc; i++) ReleaseVar(&row[i]);
        mc_free(row);
        mc_free(isum);
        throw;
    }
    for (int i = 0; i <= kc; i++) ReleaseVar(&row[i]);
    mc_free(row);
    for (uint32_t b = 0; b < w->tab.nbuckets; b++)
        for (RowEnt* g = w->tab.buckets[b]; g; g = g->next)
            for (int a = 0; a < aggr_count; a++) {
                char* state = rt_extra(g) + AGGR_STATE_BYTES * a;
                if (isum[a]) int_sum_fold(aggrs[a], state, int_sum_of(state));
                if (aggrs[a]->final) aggrs[a]->final(state);
            }
    mc_free(isum);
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
                for (int a = 0; a < aggr_count; a++) {
                    char* state = rt_extra(g) + AGGR_STATE_BYTES * a;
                    aggrs[a]->ini(state);
                    for (int k = 0; k < aggrs[a]->extra_argc; k++) ReleaseVar((LMVar*)(state + 32 + 32 * k));
                }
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
    // Partition mode: rows delivered before the switch (marked) and every
    // later row go to partition files by key hash; each partition is then
    // deduplicated and its unmarked survivors delivered.
    uint8_t parti_mode;
    Spill sp;
    uint32_t bucket;
    RowEnt* at;
    LMVar img;
    LMVar* scratch;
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
    if (w->parti_mode) {
        spill_drop(&w->sp);
        w->parti_mode = 0;
    }
    w->h.row_cnt = 0;
    if (!w->types) w->types = types_of(targets, key_count);
    rt_init(&w->tab, bucket_num < 200 ? 200 : bucket_num);
    w->open = input->begin(work);
    return w->open;
}

enum : uint8_t { IMG_DELIVERED = 0x01 };  // bit 0 of an image's first byte is free

static void spill_row(Spill* sp, uint32_t h, LMVar* cells, int n, bool delivered) {
    int len = 0;
    SRow* img = make_srow(cells, n, len);
    if (delivered) ((uint8_t*)img)[0] |= IMG_DELIVERED;
    spill_put(sp, 1, h, img);
    mc_free(img);
}

// Deduplicates partition p: the first copy of each key stays; a copy
// delivered before the switch keeps its key from being delivered again.
static void distinct_parti(Distinct* d, DWork* w, int p) {
    rt_free(&w->tab);
    HashParti* hp = &w->sp.partis[p];
    rt_init(&w->tab, hp->rows1 > 10 ? hp->rows1 : 10);
    vf_seek(hp->file1, 0, 0);
    uint32_t h;
    while (spill_read(hp->file1, &h, &w->img)) {
        const uint8_t* image = (const uint8_t*)var_data(&w->img);
        rt_image_cells(image, w->scratch, d->target_num);
        RowEnt* e = w->tab.buckets[h % w->tab.nbuckets];
        for (; e; e = e->next)
            if (e->hash == h && rows_equal(e->cells, w->scratch, w->types, d->key_count, true)) break;
        if (e) continue;
        e = rt_add(&w->tab, h, w->scratch, d->target_num, 0);
        e->matched = (image[0] & IMG_DELIVERED) ? 1 : 0;
    }
    vf_release_buff(hp->file1);
    w->sp.cur_parti = p;
    w->bucket = 0;
    w->at = nullptr;
}

static bool distinct_from_partis(Distinct* d, DWork* w, char* work) {
    for (;;) {
        w->at = w->at ? w->at->next : nullptr;
        while (!w->at && w->bucket < w->tab.nbuckets) w->at = w->tab.buckets[w->bucket++];
        if (w->at) {
            if (w->at->matched) continue;
            ref_cells(w->h.cells, w->at->cells, d->target_num);
            return true;
        }
        if (w->sp.cur_parti >= w->sp.parti_num - 1) return false;
        distinct_parti(d, w, w->sp.cur_parti + 1);
    }
    (void)work;
}

bool Distinct::next(char* work) {
    DWork* w = (DWork*)wk(work);
    w->h.row_cnt++;
    check_cancel(work);
    if (w->parti_mode && !w->open) return distinct_from_partis(this, w, work);
    if (!w->open) return false;
    while (input->next(work)) {
        eval_targets(work);
        LMVar* c = w->h.cells;
        uint32_t h = row_hash(c, w->types, key_count);
        if (w->parti_mode) {
            spill_row(&w->sp, h, c, target_num, false);
            continue;
        }
        RowEnt* e = w->tab.buckets[h % w->tab.nbuckets];
        for (; e; e = e->next)
            if (e->hash == h && rows_equal(e->cells, c, w->types, key_count, true)) break;
        if (e) continue;
        if (rt_full(&w->tab)) {
            // Past the memory budget: the keys delivered so far and every
            // later row go to the partition files.
            spill_start(&w->sp, false);
            for (uint32_t b = 0; b < w->tab.nbuckets; b++)
                for (RowEnt* k = w->tab.buckets[b]; k; k = k->next) spill_row(&w->sp, k->hash, k->cells, key_count, true);
            rt_free(&w->tab);
            w->parti_mode = 1;
            w->scratch = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * (target_num + 1));
            spill_row(&w->sp, h, c, target_num, false);
            continue;
        }
        rt_add(&w->tab, h, c, key_count, 0);
        return true;
    }
    input->stop(work);
    w->open = 0;
    if (!w->parti_mode) return false;
    spill_release(&w->sp, 1);
    distinct_parti(this, w, 0);
    return distinct_from_partis(this, w, work);
}

// Rows go out as they come from the input while it is open: the input
// gives up its block (its row copied) and the row handed out is made again
// from the copy, so a paused cursor keeps no block locked.
void Distinct::pause(char* work) {
    DWork* w = (DWork*)wk(work);
    if (!w->open || w->parti_mode) return;
    input->pause(work);
    if (w->h.row_cnt > 0) eval_targets(work);
}

void Distinct::stop(char* work) {
    DWork* w = (DWork*)wk(work);
    if (w->open) input->stop(work);
    rt_free(&w->tab);
    mc_free(w->types);
    if (w->parti_mode) spill_drop(&w->sp);
    ReleaseVar(&w->img);
    mc_free(w->scratch);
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
    // Partition mode: left rows in file1, right rows in file2, one copy per
    // row seen; each partition is counted and walked in its turn.
    uint8_t parti_mode;
    Spill sp;
    LMVar img;
    LMVar* scratch;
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

static void spill_copies(Spill* sp, int which, uint32_t h, LMVar* cells, int n, int64_t copies) {
    if (copies <= 0) return;
    int len = 0;
    SRow* img = make_srow(cells, n, len);
    for (int64_t i = 0; i < copies; i++) spill_put(sp, which, h, img);
    mc_free(img);
}

// Counts one row of a side into the table (a new entry only when insert).
static void count_row(RowTab* t, uint32_t h, LMVar* c, const TypeID* types, int n, int side, bool insert) {
    RowEnt* e = t->buckets[h % t->nbuckets];
    for (; e; e = e->next)
        if (e->hash == h && rows_equal(e->cells, c, types, n, true)) break;
    if (!e) {
        if (!insert) return;
        e = rt_add(t, h, c, n, 0);
    }
    e->cnt[side]++;
}

static void add_side(SOWork* w, Scan* in, char* work, int n, int side, bool insert) {
    RowTab* t = &w->tab;
    if (in->begin(work))
        while (in->next(work)) {
            LMVar* c = in->wk(work)->cells;
            uint32_t h = row_hash(c, w->types, n);
            if (!w->parti_mode && insert && rt_full(t)) {
                // Past the memory budget: every row counted so far, as
                // many copies as were seen on each side, and every later
                // row go to the partition files.
                spill_start(&w->sp, true);
                for (uint32_t b = 0; b < t->nbuckets; b++)
                    for (RowEnt* e = t->buckets[b]; e; e = e->next) {
                        spill_copies(&w->sp, 1, e->hash, e->cells, n, e->cnt[0]);
                        spill_copies(&w->sp, 2, e->hash, e->cells, n, e->cnt[1]);
                    }
                rt_free(t);
                w->parti_mode = 1;
                w->scratch = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * (n + 1));
            }
            if (w->parti_mode)
                spill_copies(&w->sp, side ? 2 : 1, h, c, n, 1);
            else
                count_row(t, h, c, w->types, n, side, insert);
        }
    in->stop(work);
}

static void setop_parti(SetOper* so, SOWork* w, int p) {
    int n = so->target_num;
    rt_free(&w->tab);
    HashParti* hp = &w->sp.partis[p];
    rt_init(&w->tab, hp->rows1 / 4 > 10 ? hp->rows1 / 4 : 10);
    uint32_t h;
    for (int which = 1; which <= 2; which++) {
        VFile* f = which == 1 ? hp->file1 : hp->file2;
        vf_seek(f, 0, 0);
        while (spill_read(f, &h, &w->img)) {
            rt_image_cells(var_data(&w->img), w->scratch, n);
            count_row(&w->tab, h, w->scratch, w->types, n, which - 1, which == 1 || so->op == SET_UNION);
        }
        vf_release_buff(f);
    }
    w->sp.cur_parti = p;
    w->bucket = 0;
    w->at = nullptr;
    w->copies = 0;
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
    if (w->built) {
        if (w->parti_mode) setop_parti(this, w, 0);  // a new pass from the first partition
        return true;
    }
    if (!w->types) w->types = types_of(left->targets, target_num);
    rt_init(&w->tab, 1024);
    add_side(w, left, work, target_num, 0, true);
    add_side(w, right, work, target_num, 1, op == SET_UNION);
    if (w->parti_mode) {
        spill_release(&w->sp, 1);
        spill_release(&w->sp, 2);
        setop_parti(this, w, 0);
    }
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
        if (!w->at) {
            if (w->parti_mode && w->sp.cur_parti < w->sp.parti_num - 1) {
                setop_parti(this, w, w->sp.cur_parti + 1);
                continue;
            }
            return false;
        }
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

// UNION ALL passes on the rows of the side it reads: that side gives up
// its block and the row handed out points at its copy. The other set
// operations hand out their own copies.
void SetOper::pause(char* work) {
    SOWork* w = (SOWork*)wk(work);
    if (!(op == SET_UNION && all) || w->side >= 2) return;
    Scan* in = w->side == 0 ? left : right;
    in->pause(work);
    if (w->h.row_cnt > 0) ref_cells(w->h.cells, in->wk(work)->cells, target_num);
}

void SetOper::stop(char* work) {
    SOWork* w = (SOWork*)wk(work);
    if (op == SET_UNION && all && w->side < 2) (w->side == 0 ? left : right)->stop(work);
    rt_free(&w->tab);
    mc_free(w->types);
    if (w->parti_mode) spill_drop(&w->sp);
    ReleaseVar(&w->img);
    mc_free(w->scratch);
    memset((char*)w + sizeof(ScanWork), 0, sizeof(SOWork) - sizeof(ScanWork));
}

void SetOper::clean(char* work) {
    stop(work);
    left->clean(work);
    right->clean(work);
    free_cells(work);
}
