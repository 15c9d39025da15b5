// The window operator (ops_analytic.h): partitions, frames and values.
//
// Per group the rows are sorted by the group's keys (a stable sort: equal
// rows keep their input order). A partition is a run of rows whose PARTITION
// BY keys are equal, peers a run within it whose ORDER BY keys are equal
// (the one equality rule: NUMERIC 1.0 and 1.00, or texts equal under the
// collation, are one value; NULLs are one value). A frame is a pair of
// positions (first, last) inside the partition; first > last is empty.
//
// Aggregates over frames whose start stays put while the end grows (the
// running forms) are accumulated incrementally into a partial state that is
// never finished: each row's value comes from a fresh state merged from it.
// Any other change of frame recomputes from the frame's rows.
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
#include "types/core/cast.h"
#include "types/core/registry.h"
#include "types/numeric/decimal.h"

void aggr_start(Aggre* a, char* state, List* extra, char* work);

namespace {

enum {
    AGGR_STATE_BYTES = 104,
    ERR_WIN_RANGE = 1232,   // 5255: the window clause's range is not valid
    ERR_WIN_NEG = 1248,     // 5258: negative offset
    ERR_WIN_NULL = 1249,    // 5259: NULL offset
};

struct GRow {
    int64_t idx;  // position of the input row
    LMVar cells[];
};

struct WinWork {
    ScanWork h;
    MemCtx* pool;
    int64_t nrows;
    int64_t cap;
    LMVar** pass_rows;   // per input row
    GRow*** grows;       // per group, per input row (then sorted)
    LMVar* results;      // nrows x fun_total, by input row
    int64_t* order;      // output order (input rows)
    int64_t pos;
};

void copy_in(MemCtx* pool, LMVar* dst, LMVar* src, int n) {
    for (int i = 0; i < n; i++) CopyVar(pool, &dst[i], &src[i]);
}

int32_t rows_offset(Eval* e, char* work) {
    LMVar v{};
    compute_expr(e, &v, work);
    struct F {
        LMVar* v;
        ~F() { free_temp(v); }
    } f{&v};
    if (var_is_null(&v) || e->type == TYPE_NULL) lm_raise(3, ERR_WIN_NULL);
    int64_t n = 0;
    switch (e->type) {
    case TYPE_I1: n = v.value.i1; break;
    case TYPE_I2: n = v.value.i2; break;
    case TYPE_I4: n = v.value.i4; break;
    case TYPE_I8: n = v.value.i8; break;
    case TYPE_R4:
    case TYPE_R8: {
        double d = e->type == TYPE_R4 ? v.value.r4 : v.value.r8;
        if (d != d || d != (double)(int64_t)d) lm_raise(3, ERR_WIN_RANGE);
        if (d < 0) lm_raise(3, ERR_WIN_NEG);
        if (d > 2147483647.0) lm_raise(3, ERR_WIN_RANGE);
        n = (int64_t)d;
        break;
    }
    default: {
        // NUMERIC and the rest: an integral value of 64 bits or less.
        LMVar b{};
        if (!convert_data(&v, (TypeID)e->type, &b, TYPE_I8, -1)) lm_raise(3, ERR_WIN_RANGE);
        n = b.value.i8;
        LMVar back{};
        convert_data(&b, TYPE_I8, &back, (TypeID)e->type, -1);
        TType* t = get_type((TypeID)e->type);
        bool same = t && t->cmp && t->cmp(var_data(&back), (int)back.len, var_data(&v), (int)v.len) == 0;
        free_temp(&back);
        if (!same) lm_raise(3, ERR_WIN_RANGE);
    }
    }
    if (n < 0) lm_raise(3, ERR_WIN_NEG);
    if (n > 2147483647) lm_raise(3, ERR_WIN_RANGE);
    return (int32_t)n;
}

// The offset operand of a RANGE bound: not NULL, not a negative number.
void check_range_offset(Eval* e, char* work) {
    if (!e) return;
    LMVar v{};
    compute_expr(e, &v, work);
    struct F {
        LMVar* v;
        ~F() { free_temp(v); }
    } f{&v};
    if (var_is_null(&v) || e->type == TYPE_NULL) lm_raise(3, ERR_WIN_NULL);
    if (e->type >= TYPE_I1 && e->type <= TYPE_R8) {
        LMVar d{};
        if (convert_data(&v, (TypeID)e->type, &d, TYPE_R8, -1) && d.value.r8 < 0) lm_raise(3, ERR_WIN_RANGE);
    }
}

// One partition of one group: [ps, pe] of the sorted rows.
struct Part {
    Window* op;
    WindGrp* g;
    GRow** rows;
    int64_t ps, pe;
    int64_t* peer_lo;   // per position - ps
    int64_t* peer_hi;
    int64_t nlo, nhi;   // the positions whose first ORDER BY key is not NULL
    char* work;
};

bool same_keys(WindGrp* g, GRow* a, GRow* b, int from, int to) {
    for (int k = from; k < to; k++)
        if (!keys_equal(g->key_types[k], &a->cells[k], &b->cells[k], true)) return false;
    return true;
}

// Orders a row's first ORDER BY key against a bound: the key converted to
// the bound's type when they differ.
int cmp_bound(Part& p, GRow* r, const LMVar* bound, TypeID btype) {
    int k = p.g->part_count;
    LMVar* key = &r->cells[k];
    TypeID kt = p.g->key_types[k];
    TType* t = get_type(btype);
    if (!t || !t->cmp) lm_raise(3, ERR_WIN_RANGE);
    if (kt == btype) return t->cmp(var_data(key), (int)key->len, var_data(bound), (int)bound->len);
    LMVar c{};
    if (!convert_data(key, kt, &c, btype, -1)) lm_raise(3, ERR_WIN_RANGE);
    int r2 = t->cmp(var_data(&c), (int)c.len, var_data(bound), (int)bound->len);
    free_temp(&c);
    return r2;
}

// The frame bound of a RANGE offset clause for position c: the first
// (start) or last (end) row whose first ORDER BY key lies within the bound.
int64_t range_bound(Part& p, WindFun* f, int64_t c, bool start) {
    Eval* b = start ? f->start_bound : f->end_bound;
    GRow* cur = p.rows[c];
    int k = p.g->part_count;
    // A NULL key's frame is the NULL rows (its peers).
    if (var_is_null(&cur->cells[k])) return start ? p.ps + p.peer_lo[c - p.ps] : p.ps + p.peer_hi[c - p.ps];
    check_range_offset(start ? f->start_off : f->end_off, p.work);
    // The bound reads the current key through the operator's key column.
    LMVar* keycell = &p.op->wk(p.work)->cells[p.op->key_col];
    ReleaseVar(keycell);
    *keycell = cur->cells[k];
    keycell->buf = nullptr;
    keycell->buf_size = 0;
    keycell->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    LMVar v{};
    compute_expr(b, &v, p.work);
    memset(keycell, 0, sizeof *keycell);
    struct F {
        LMVar* v;
        ~F() { free_temp(v); }
    } fr{&v};
    if (var_is_null(&v)) lm_raise(3, ERR_WIN_NULL);
    bool desc = false;
    {
        CmpItem* it = p.g->keys;
        for (int i = 0; i < k && it; i++) it = it->next;
        desc = it && it->direction < 0;
    }
    TypeID bt = (TypeID)b->type;
    int64_t lo = p.nlo, hi = p.nhi;
    if (lo > hi) return start ? lo : hi;
    // Ascending: start = first key >= bound, end = last key <= bound.
    // Descending: start = first key <= bound, end = last key >= bound.
    auto before = [&](int64_t i) {  // the row lies before the bound's range
        int r = cmp_bound(p, p.rows[i], &v, bt);
        return desc ? r > 0 : r < 0;
    };
    auto within_end = [&](int64_t i) {  // the row does not lie past the bound
        int r = cmp_bound(p, p.rows[i], &v, bt);
        return desc ? r >= 0 : r <= 0;
    };
    if (start) {
        int64_t a = lo, z = hi + 1;
        while (a < z) {
            int64_t m = a + (z - a) / 2;
            if (before(m)) a = m + 1;
            else z = m;
        }
        return a;
    }
    int64_t a = lo - 1, z = hi;  // last i with within_end(i)
    while (a < z) {
        int64_t m = z - (z - a) / 2;
        if (within_end(m)) a = m;
        else z = m - 1;
    }
    return a;
}

void frame_of(Part& p, WindFun* f, int64_t c, int64_t& first, int64_t& last) {
    int32_t fl = f->frame_flags;
    int64_t ps = p.ps, pe = p.pe;
    int64_t plo = ps + p.peer_lo[c - ps], phi = ps + p.peer_hi[c - ps];
    if (fl & WIN_ROWS) {
        if (fl & WIN_S_UNB_PREC) first = ps;
        else if (fl & WIN_S_CURRENT) first = c;
        else if (f->start_bound) {
            int64_t n = rows_offset(f->start_bound, p.work);
            first = (fl & WIN_S_FOLL) ? c + n : c - n;
        } else first = c - f->frame_start;
        if (fl & WIN_E_UNB_FOLL) last = pe;
        else if (fl & WIN_E_UNB_PREC) last = ps - 1;
        else if (fl & WIN_E_CURRENT) last = c;
        else if (f->end_bound) {
            int64_t n = rows_offset(f->end_bound, p.work);
            last = (fl & WIN_E_PREC) ? c - n : c + n;
        } else last = c + f->frame_end;
    } else if (fl & WIN_RANGE) {
        if (p.g->order_count == 0) {
            first = ps;
            last = pe;
            return;
        }
        if (fl & WIN_S_UNB_PREC) first = ps;
        else if (fl & WIN_S_CURRENT) first = plo;
        else if (f->start_bound) first = range_bound(p, f, c, true);
        else first = ps;
        if (fl & WIN_E_UNB_FOLL) last = pe;
        else if (fl & WIN_E_UNB_PREC) last = ps - 1;
        else if (fl & WIN_E_CURRENT) last = phi;
        else if (f->end_bound) last = range_bound(p, f, c, false);
        else last = pe;
    } else {
        // No frame clause: the whole partition, or up to the last peer of
        // the current row under ORDER BY.
        first = ps;
        last = f->peers ? phi : pe;
    }
    if (first < ps) first = ps;
    if (last > pe) last = pe;
}

// The state of one aggregate function across the rows of a partition.
struct AggRun {
    char* acc;     // partial state of rows [af, al]
    char* tmp;
    int64_t af = -1, al = -2;
    bool valid = false;
    int64_t pf = -1, pl = -2;  // the frame of the cached result
    LMVar* cached = nullptr;
    RowTab seen{};
};

void feed(WindFun* f, char* state, GRow* r, RowTab* seen, TypeID at) {
    LMVar one{};
    LMVar* v = &one;
    if (f->arg_col < 0) set_i4(&one, 1);
    else v = &r->cells[f->arg_col];
    if (var_is_null(v) && !aggr_takes_nulls(f->aggre)) return;
    if (seen) {
        uint32_t h = row_hash(v, &at, 1);
        for (RowEnt* e = seen->buckets[h % seen->nbuckets]; e; e = e->next)
            if (e->hash == h && rows_equal(e->cells, v, &at, 1, true)) return;
        rt_add(seen, h, v, 1, 0);
    }
    f->aggre->accum(state, v);
}

// The aggregate's value over [first, last] into `out`, a cell of the kept
// results (in `pool`); the last value's cell serves as the cache of an
// unchanged frame.
void aggr_value(Part& p, WindFun* f, AggRun& run, int64_t first, int64_t last, TypeID at, LMVar* out, MemCtx* pool) {
    Aggre* a = f->aggre;
    char* work = p.work;
    if (run.cached && first == run.pf && last == run.pl) {
        if (!var_is_null(run.cached)) CopyVar(pool, out, run.cached);
        return;
    }
    bool incremental = !f->distinct && a->merge;
    if (first > last) {
        aggr_start(a, run.tmp, f->extra_args, work);
    } else if (incremental) {
        if (!run.valid || run.af != first || last < run.al) {
            a->ini(run.acc);
            aggr_start(a, run.acc, f->extra_args, work);
            run.af = first;
            run.al = first - 1;
            run.valid = true;
        }
        for (int64_t i = run.al + 1; i <= last; i++) feed(f, run.acc, p.rows[i], nullptr, at);
        run.al = last;
        aggr_start(a, run.tmp, f->extra_args, work);
        a->merge(run.tmp, run.acc);
    } else {
        aggr_start(a, run.tmp, f->extra_args, work);
        if (f->distinct) {
            rt_free(&run.seen);
            rt_init(&run.seen, 64);
        }
        for (int64_t i = first; i <= last; i++) feed(f, run.tmp, p.rows[i], f->distinct ? &run.seen : nullptr, at);
    }
    if (a->final) a->final(run.tmp);
    LMVar r{};
    a->result(run.tmp, &r);
    if (!var_is_null(&r)) CopyVar(pool, out, &r);
    ReleaseVar(&r);
    a->ini(run.tmp);
    run.cached = out;
    run.pf = first;
    run.pl = last;
}

// Rows kept for the execution: carved from large blocks of the pool.
struct Carver {
    MemCtx* pool;
    char* at = nullptr;
    size_t left = 0;
    void* take(size_t n) {
        n = (n + 15) & ~(size_t)15;
        if (n > left) {
            size_t b = n > 65536 ? n : 65536;
            at = (char*)mc_alloc_size(pool, b);
            left = b;
        }
        void* p = at;
        memset(p, 0, n);
        at += n;
        left -= n;
        return p;
    }
};

}  // namespace

Window::Window(Scan* c, Eval** ps, int pc, WindGrp* gs, int gc, uint16_t s, uint16_t ino)
    : Scan(845, sizeof(WinWork)), child(c), pass(ps), pass_count(pc), groups(gs), group_count(gc), input_no(ino) {
    fun_total = 0;
    for (int g = 0; g < gc; g++) fun_total += gs[g].fun_count;
    key_col = fun_total + pc;
    target_num = key_col + 1;
    step = s;
}

void Window::init(char* work) {
    init_cells(work);
    WinWork* w = (WinWork*)wk(work);
    memset((char*)w + sizeof(ScanWork), 0, sizeof(WinWork) - sizeof(ScanWork));
    child->init(work);
}

bool Window::begin(char* work) {
    WinWork* w = (WinWork*)wk(work);
    stop(work);
    w->h.row_cnt = 0;
    w->pool = create_link_mem(curr_mem(), false);
    MemCtx* pool = w->pool;
    int width = pass_count;
    for (int g = 0; g < group_count; g++) width = std::max(width, groups[g].expr_count);
    LMVar* tmp = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (width + 1)));
    struct TmpFree {
        LMVar* t;
        int n;
        ~TmpFree() {
            for (int i = 0; i < n; i++) ReleaseVar(&t[i]);
            mc_free(t);
        }
    } tf{tmp, width + 1};
    w->grows = (GRow***)mc_alloc0(curr_mem(), (uint32_t)(sizeof(GRow**) * (group_count + 1)));
    Carver carve{pool};
    // 1. Every input row: its pass-through values and its group rows.
    try {
        if (child->begin(work))
            while (child->next(work)) {
                if (w->nrows == w->cap) {
                    w->cap = w->cap ? w->cap * 2 : 256;
                    w->pass_rows = (LMVar**)mc_realloc_size(curr_mem(), w->pass_rows, sizeof(LMVar*) * (size_t)w->cap);
                    for (int g = 0; g < group_count; g++)
                        w->grows[g] = (GRow**)mc_realloc_size(curr_mem(), w->grows[g], sizeof(GRow*) * (size_t)w->cap);
                }
                for (int i = 0; i < pass_count; i++) compute_expr(pass[i], &tmp[i], work);
                auto* pr = (LMVar*)carve.take(sizeof(LMVar) * (size_t)(pass_count + 1));
                copy_in(pool, pr, tmp, pass_count);
                w->pass_rows[w->nrows] = pr;
                for (int g = 0; g < group_count; g++) {
                    WindGrp* gr = &groups[g];
                    for (int i = 0; i < gr->expr_count; i++) compute_expr(gr->exprs[i], &tmp[i], work);
                    auto* r = (GRow*)carve.take(sizeof(GRow) + sizeof(LMVar) * (size_t)(gr->expr_count + 1));
                    r->idx = w->nrows;
                    copy_in(pool, r->cells, tmp, gr->expr_count);
                    w->grows[g][w->nrows] = r;
                }
                w->nrows++;
                check_cancel(work);
            }
        child->stop(work);
    } catch (...) {
        child->stop(work);
        throw;
    }
    int64_t n = w->nrows;
    w->results = (LMVar*)mc_alloc_size(pool, sizeof(LMVar) * (size_t)(n * fun_total + 1));
    memset(w->results, 0, sizeof(LMVar) * (size_t)(n * fun_total + 1));
    w->order = (int64_t*)mc_alloc_size(curr_mem(), sizeof(int64_t) * (size_t)(n + 1));
    // 2. Per group: sort, then every partition.
    int base = 0;
    for (int g = 0; g < group_count; g++) {
        WindGrp* gr = &groups[g];
        GRow** rows = w->grows[g];
        if (gr->keys && n > 1)
            std::stable_sort(rows, rows + n, [gr](const GRow* a, const GRow* b) {
                return cmp_rows(gr->keys, a->cells, b->cells) < 0;
            });
        if (g == 0)
            for (int64_t i = 0; i < n; i++) w->order[i] = group_count == 1 ? rows[i]->idx : i;
        AggRun* runs = (AggRun*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(AggRun) * (gr->fun_count + 1)));
        TypeID* arg_types = (TypeID*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TypeID) * (gr->fun_count + 1)));
        for (int j = 0; j < gr->fun_count; j++) {
            WindFun* f = &gr->funs[j];
            if (f->kind != WIN_AGGR) continue;
            runs[j] = AggRun{};
            runs[j].acc = (char*)mc_alloc0(curr_mem(), AGGR_STATE_BYTES + 32 * (f->aggre->extra_argc + 1));
            runs[j].tmp = (char*)mc_alloc0(curr_mem(), AGGR_STATE_BYTES + 32 * (f->aggre->extra_argc + 1));
            aggr_start(f->aggre, runs[j].acc, f->extra_args, work);
            aggr_start(f->aggre, runs[j].tmp, f->extra_args, work);
            arg_types[j] = f->arg_col >= 0 ? gr->exprs[f->arg_col]->type : TYPE_I4;
        }
        struct RunFree {
            WindGrp* gr;
            AggRun* runs;
            TypeID* types;
            ~RunFree() {
                for (int j = 0; j < gr->fun_count; j++) {
                    WindFun* f = &gr->funs[j];
                    if (f->kind != WIN_AGGR) continue;
                    if (runs[j].acc) f->aggre->ini(runs[j].acc);
                    if (runs[j].tmp) f->aggre->ini(runs[j].tmp);
                    for (int k = 0; k < f->aggre->extra_argc; k++) {
                        if (runs[j].acc) ReleaseVar((LMVar*)(runs[j].acc + 32 + 32 * k));
                        if (runs[j].tmp) ReleaseVar((LMVar*)(runs[j].tmp + 32 + 32 * k));
                    }
                    mc_free(runs[j].acc);
                    mc_free(runs[j].tmp);
                    rt_free(&runs[j].seen);
                }
                mc_free(runs);
                mc_free(types);
            }
        } rfree{gr, runs, arg_types};
        int64_t* peer_lo = (int64_t*)mc_alloc_size(curr_mem(), sizeof(int64_t) * (size_t)(n + 1));
        int64_t* peer_hi = (int64_t*)mc_alloc_size(curr_mem(), sizeof(int64_t) * (size_t)(n + 1));
        struct PeerFree {
            int64_t *a, *b;
            ~PeerFree() {
                mc_free(a);
                mc_free(b);
            }
        } pf{peer_lo, peer_hi};
        int nk = gr->part_count + gr->order_count;
        for (int64_t ps = 0; ps < n;) {
            check_cancel(work);
            int64_t pe = ps;
            while (pe + 1 < n && same_keys(gr, rows[ps], rows[pe + 1], 0, gr->part_count)) pe++;
            // Peers, and the rows whose first ORDER BY key is not NULL.
            Part p{this, gr, rows, ps, pe, peer_lo, peer_hi, ps, pe, work};
            for (int64_t i = ps; i <= pe;) {
                int64_t e = i;
                while (e + 1 <= pe && same_keys(gr, rows[i], rows[e + 1], gr->part_count, nk)) e++;
                for (int64_t x = i; x <= e; x++) {
                    peer_lo[x - ps] = i - ps;
                    peer_hi[x - ps] = e - ps;
                }
                i = e + 1;
            }
            if (gr->order_count) {
                int k = gr->part_count;
                p.nlo = ps;
                p.nhi = pe;
                while (p.nlo <= p.nhi && var_is_null(&rows[p.nlo]->cells[k])) p.nlo++;
                while (p.nhi >= p.nlo && var_is_null(&rows[p.nhi]->cells[k])) p.nhi--;
            }
            for (int j = 0; j < gr->fun_count; j++) {
                runs[j].valid = false;
                runs[j].pf = -1;
                runs[j].pl = -2;
                runs[j].cached = nullptr;
            }
            int64_t dense = 0;
            for (int64_t c = ps; c <= pe; c++) {
                GRow* r = rows[c];
                if (peer_lo[c - ps] == c - ps) dense++;
                for (int j = 0; j < gr->fun_count; j++) {
                    WindFun* f = &gr->funs[j];
                    LMVar* out = &w->results[r->idx * fun_total + base + j];
                    LMVar v{};
                    switch (f->kind) {
                    case WIN_ROW_NUMBER: set_i4(&v, (int32_t)(c - ps + 1)); break;
                    case WIN_RANK: set_i4(&v, (int32_t)(peer_lo[c - ps] + 1)); break;
                    case WIN_DENSE_RANK: set_i4(&v, (int32_t)dense); break;
                    case WIN_NTILE: {
                        int64_t size = pe - ps + 1, nt = f->ntile, q = size / nt, rem = size % nt;
                        int64_t m = c - ps + 1, b = 0;
                        while (m > 0 && b < nt) {
                            m -= b < rem ? q + 1 : q;
                            b++;
                        }
                        set_i4(&v, (int32_t)b);
                        break;
                    }
                    case WIN_LEAD:
                    case WIN_LAG: {
                        int64_t t = f->kind == WIN_LEAD ? c + f->offset : c - f->offset;
                        const LMVar* src;
                        if (t >= ps && t <= pe) src = &rows[t]->cells[f->arg_col];
                        else if (f->default_col >= 0) src = &r->cells[f->default_col];
                        else src = &f->const_default;
                        if (!var_is_null(src)) CopyVar(pool, out, src);
                        continue;
                    }
                    case WIN_FIRST_VALUE:
                    case WIN_LAST_VALUE: {
                        int64_t first, last;
                        frame_of(p, f, c, first, last);
                        if (first <= last) {
                            const LMVar* src = &rows[f->kind == WIN_FIRST_VALUE ? first : last]->cells[f->arg_col];
                            if (!var_is_null(src)) CopyVar(pool, out, src);
                        }
                        continue;
                    }
                    case WIN_AGGR: {
                        int64_t first, last;
                        frame_of(p, f, c, first, last);
                        aggr_value(p, f, runs[j], first, last, (TypeID)arg_types[j], out, pool);
                        continue;
                    }
                    default: lm_raise(3, ERR_NO_SUPPORT);
                    }
                    CopyVar(pool, out, &v);
                }
            }
            ps = pe + 1;
        }
        base += gr->fun_count;
    }
    w->pos = -1;
    return true;
}

bool Window::next(char* work) {
    WinWork* w = (WinWork*)wk(work);
    w->h.row_cnt++;
    check_cancel(work);
    if (w->pos + 1 >= w->nrows) return false;
    int64_t r = w->order[++w->pos];
    LMVar* out = w->h.cells;
    ref_cells(out, &w->results[r * fun_total], fun_total);
    ref_cells(out + fun_total, w->pass_rows[r], pass_count);
    return true;
}

void Window::stop(char* work) {
    WinWork* w = (WinWork*)wk(work);
    if (w->pool) {
        // Objects owned by kept cells go with them.
        for (int64_t i = 0; i < w->nrows; i++) {
            for (int c = 0; c < pass_count; c++)
                if (w->pass_rows[i][c].flags2 & VAR_OWN_OBJ) ResetVar(&w->pass_rows[i][c]);
            for (int g = 0; g < group_count; g++)
                for (int c = 0; c < groups[g].expr_count; c++)
                    if (w->grows[g][i]->cells[c].flags2 & VAR_OWN_OBJ) ResetVar(&w->grows[g][i]->cells[c]);
            for (int c = 0; c < fun_total && w->results; c++)
                if (w->results[i * fun_total + c].flags2 & VAR_OWN_OBJ) ResetVar(&w->results[i * fun_total + c]);
        }
        clear_link_mem(w->pool);
        mc_free(w->pool);
    }
    if (w->grows)
        for (int g = 0; g < group_count; g++) mc_free(w->grows[g]);
    mc_free(w->grows);
    mc_free(w->pass_rows);
    mc_free(w->order);
    memset((char*)w + sizeof(ScanWork), 0, sizeof(WinWork) - sizeof(ScanWork));
    w->pos = -1;
    if (w->h.cells) memset(&w->h.cells[key_col], 0, sizeof(LMVar));
}

void Window::clean(char* work) {
    stop(work);
    child->clean(work);
    free_cells(work);
}
