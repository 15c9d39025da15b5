// The hierarchy of CONNECT BY (ops_analytic.h).
//
// begin: every input row is kept once (its stored columns copied into the
// operator's pool) and hashed on the child keys; the roots are the rows
// START WITH accepts (all rows without it). Level d is built from the rows
// of level d - 1 in order: for each parent P, the rows R of the bucket of
// P's parent-key hash are candidates; with ltree_srow = R (its LEVEL set to
// d) and prior_srow = P the whole CONNECT BY condition decides. A candidate
// equal to P or to one of P's ancestors (same input row number) is a cycle.
// Each attached child is a copy of R under P; siblings are sorted by the
// ORDER SIBLINGS BY keys. The result is then laid out depth first.
#include <algorithm>
#include <cstring>

#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops_analytic.h"

namespace {

// Level 1024 is never searched: the deepest hierarchy has level 1022 rows
// whose children (level 1023) would need it.
enum { ERR_HIER_CYCLE = 1152, ERR_HIER_DEPTH = 1153, MAX_LEVEL = 1023 };

struct LTWork {
    ScanWork h;
    MemCtx* pool;       // every row of the hierarchy
    HierRow* inputs;    // the input rows, newest first (their owned objects)
    HierRow** result;   // depth-first order
    int64_t count;
    int64_t cap;
    int64_t read;       // index of the row delivered last
};

// A growable array of row pointers in the current context.
struct Rows {
    HierRow** v = nullptr;
    int64_t n = 0;
    int64_t cap = 0;
    void push(HierRow* r) {
        if (n == cap) {
            cap = cap ? cap * 2 : 64;
            v = (HierRow**)mc_realloc_size(curr_mem(), v, sizeof(HierRow*) * (size_t)cap);
        }
        v[n++] = r;
    }
    void free() {
        mc_free(v);
        v = nullptr;
        n = cap = 0;
    }
};

HierRow* new_row(MemCtx* pool, int ncols) {
    auto* r = (HierRow*)mc_alloc0(pool, (uint32_t)(sizeof(HierRow) + sizeof(LMVar) * (size_t)ncols));
    r->ncols = ncols;
    return r;
}

// A place of an input row in the hierarchy: its own bookkeeping cells, its
// stored cells referring to the input row's values.
HierRow* copy_row(MemCtx* pool, const HierRow* src) {
    HierRow* r = new_row(pool, src->ncols);
    r->hash = src->hash;
    memcpy(r->cells, src->cells, sizeof(LMVar) * (size_t)src->ncols);
    for (int i = HIER_COLS; i < r->ncols; i++) {
        r->cells[i].flags2 &= (uint8_t)~VAR_OWN_OBJ;
        r->cells[i].buf = nullptr;
        r->cells[i].buf_size = 0;
    }
    return r;
}

bool holds(Eval* cond, char* work) { return cond_true(cond, work); }

void sort_siblings(CmpItem* keys, HierRow** v, int64_t n) {
    if (!keys || n < 2) return;
    std::stable_sort(v, v + n, [keys](const HierRow* a, const HierRow* b) {
        return cmp_rows(keys, a->cells, b->cells) < 0;
    });
}

// The thread's hierarchy rows as they were when the operator was entered,
// put back when it returns: a hierarchy run inside one of its expressions
// (a sub-query) does not leave its own rows behind for the outer one.
struct SlotGuard {
    Thd* t;
    void* ltree;
    void* prior;
    explicit SlotGuard(Thd* th) : t(th), ltree(th->ltree_srow), prior(th->prior_srow) {}
    ~SlotGuard() {
        t->ltree_srow = ltree;
        t->prior_srow = prior;
    }
};

void check_cancel_building() {
    Thd* t = curr_thd();
    int32_t code = t->intr_code;
    if (!code) return;
    t->intr_code = 0;
    if (code == 101) lm_raise(4, ERR_ABORT);
}

}  // namespace

LevelTree::LevelTree(Scan* c, Eval** f, int fc, Eval** pk, Eval** ck, int kc, Eval* cb, Eval* sw, Eval* hf,
                     CmpItem* sk, Eval** t, int tc, Eval* bf, bool nc, uint16_t s, uint16_t ino)
    : Scan(846, sizeof(LTWork)), child(c), fields(f), field_count(fc), parent_keys(pk), child_keys(ck),
      key_count(kc), connect_by(cb), start_with(sw), hier_filter(hf), sibling_keys(sk), nocycle(nc), input_no(ino) {
    targets = t;
    target_num = tc;
    filter = bf;
    step = s;
}

void LevelTree::init(char* work) {
    init_cells(work);
    LTWork* w = (LTWork*)wk(work);
    memset((char*)w + sizeof(ScanWork), 0, sizeof(LTWork) - sizeof(ScanWork));
    child->init(work);
}

void LevelTree::build(char* work) {
    LTWork* w = (LTWork*)wk(work);
    Thd* t = curr_thd();
    MemCtx* pool = w->pool;
    int ncols = HIER_COLS + field_count;
    Rows all, roots, level, next_level;
    struct Guard {
        Rows *a, *b, *c, *d;
        HierRow*** buckets;
        ~Guard() {
            a->free();
            b->free();
            c->free();
            d->free();
            mc_free(*buckets);
        }
    };
    HierRow** buckets = nullptr;
    Guard g{&all, &roots, &level, &next_level, &buckets};
    LMVar* rec = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)ncols));
    struct RecFree {
        LMVar* r;
        int n;
        ~RecFree() {
            for (int i = 0; i < n; i++) ReleaseVar(&r[i]);
            mc_free(r);
        }
    } rf{rec, ncols};
    // 1. The input rows, hashed on the child keys; the roots.
    try {
        if (child->begin(work))
            while (child->next(work)) {
                for (int i = 0; i < field_count; i++) compute_expr(fields[i], &rec[HIER_COLS + i], work);
                HierRow* r = new_row(pool, ncols);
                set_i4(&r->cells[HIER_LEVEL], 0);
                set_i4(&r->cells[HIER_ISCYCLE], 0);
                set_i4(&r->cells[HIER_ISLEAF], 1);
                set_i4(&r->cells[HIER_SIBLINGS], 0);
                set_i8(&r->cells[HIER_ROWNO], all.n + 1);
                for (int i = HIER_COLS; i < ncols; i++) CopyVar(pool, &r->cells[i], &rec[i]);
                r->first_child = w->inputs;  // input rows own their objects: released from this list
                w->inputs = r;
                all.push(r);
                t->ltree_srow = r;
                int32_t h = 0;
                for (int k = 0; k < key_count; k++) {
                    LMVar v{};
                    compute_expr(child_keys[k], &v, work);
                    h = key_hash(h, child_keys[k]->type, &v);
                    free_temp(&v);
                }
                r->hash = (uint32_t)h;
                // START WITH reads the input row itself.
                if (!start_with || holds(start_with, work)) roots.push(r);
            }
        child->stop(work);
    } catch (...) {
        child->stop(work);
        throw;
    }
    // 2. Buckets, each chain in input order.
    int64_t nb = all.n < 10 ? 10 : all.n > 100000 ? 100000 : all.n;
    buckets = (HierRow**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(HierRow*) * (size_t)nb * 2));
    HierRow** tails = buckets + nb;
    for (int64_t i = 0; i < all.n; i++) {
        HierRow* r = all.v[i];
        int64_t b = (int64_t)(r->hash % (uint32_t)nb);
        if (tails[b]) tails[b]->next = r;
        else buckets[b] = r;
        tails[b] = r;
    }
    // 3. Level 1: the roots, sorted as siblings.
    for (int64_t i = 0; i < roots.n; i++) {
        HierRow* c = copy_row(pool, roots.v[i]);
        set_i4(&c->cells[HIER_LEVEL], 1);
        level.push(c);
    }
    sort_siblings(sibling_keys, level.v, level.n);
    Rows top;
    for (int64_t i = 0; i < level.n; i++) top.push(level.v[i]);
    struct TopFree {
        Rows* r;
        ~TopFree() { r->free(); }
    } tf{&top};
    Rows kids;
    struct KidsFree {
        Rows* r;
        ~KidsFree() { r->free(); }
    } kf{&kids};
    for (int d = 2; level.n > 0; d++) {
        check_cancel_building();
        if (d > MAX_LEVEL) lm_raise(3, ERR_HIER_DEPTH);
        next_level.n = 0;
        for (int64_t p = 0; p < level.n; p++) {
            HierRow* P = level.v[p];
            t->prior_srow = P;
            int32_t h = 0;
            for (int k = 0; k < key_count; k++) {
                LMVar v{};
                compute_expr(parent_keys[k], &v, work);
                h = key_hash(h, parent_keys[k]->type, &v);
                free_temp(&v);
            }
            kids.n = 0;
            for (HierRow* R = buckets[(uint32_t)h % (uint32_t)nb]; R; R = R->next) {
                if (R->hash != (uint32_t)h) continue;
                t->ltree_srow = R;
                t->prior_srow = P;
                set_i4(&R->cells[HIER_LEVEL], d);
                if (!holds(connect_by, work)) continue;
                if (has_prior) {
                    int64_t id = R->cells[HIER_ROWNO].value.i8;
                    bool cycle = false;
                    for (HierRow* a = P; a && !cycle; a = a->parent) cycle = a->cells[HIER_ROWNO].value.i8 == id;
                    if (cycle) {
                        if (!nocycle) lm_raise(3, ERR_HIER_CYCLE);
                        set_i4(&P->cells[HIER_ISCYCLE], 1);
                        continue;
                    }
                }
                set_i4(&P->cells[HIER_ISLEAF], 0);
                HierRow* c = copy_row(pool, R);
                c->parent = P;
                kids.push(c);
            }
            sort_siblings(sibling_keys, kids.v, kids.n);
            for (int64_t i = 0; i < kids.n; i++) {
                HierRow* c = kids.v[i];
                if (P->last_child) P->last_child->next = c;
                else P->first_child = c;
                P->last_child = c;
                next_level.push(c);
            }
        }
        std::swap(level, next_level);
    }
    // 4. Depth first: every root followed by its subtree.
    for (int64_t i = 0; i < top.n; i++) {
        HierRow* r = top.v[i];
        while (r) {
            if (w->count == w->cap) {
                w->cap = w->cap ? w->cap * 2 : 256;
                w->result = (HierRow**)mc_realloc_size(curr_mem(), w->result, sizeof(HierRow*) * (size_t)w->cap);
            }
            w->result[w->count++] = r;
            if (r->first_child) {
                r = r->first_child;
                continue;
            }
            while (r && r != top.v[i] && !r->next) r = r->parent;
            r = (r && r != top.v[i]) ? r->next : nullptr;
        }
    }
}

bool LevelTree::begin(char* work) {
    LTWork* w = (LTWork*)wk(work);
    stop(work);
    w->h.row_cnt = 0;
    w->pool = create_link_mem(curr_mem(), false);
    w->read = -1;
    SlotGuard g(curr_thd());
    build(work);
    return true;
}

bool LevelTree::next(char* work) {
    LTWork* w = (LTWork*)wk(work);
    Thd* t = curr_thd();
    w->h.row_cnt++;
    check_cancel(work);
    SlotGuard g(t);
    while (w->read + 1 < w->count) {
        HierRow* r = w->result[++w->read];
        t->ltree_srow = r;
        t->prior_srow = r->parent;
        if (filter && !cond_true(filter, work)) continue;
        // A row the filter removes keeps its descendants.
        if (hier_filter && !cond_true(hier_filter, work)) continue;
        eval_targets(work);
        return true;
    }
    return false;
}

void LevelTree::stop(char* work) {
    LTWork* w = (LTWork*)wk(work);
    if (w->pool) {
        // Objects owned by the input rows' cells go with them (input rows
        // are linked through first_child).
        for (HierRow* r = w->inputs; r;) {
            for (int i = HIER_COLS; i < r->ncols; i++)
                if (r->cells[i].flags2 & VAR_OWN_OBJ) ResetVar(&r->cells[i]);
            r = r->first_child;
        }
        clear_link_mem(w->pool);
        mc_free(w->pool);
    }
    mc_free(w->result);
    memset((char*)w + sizeof(ScanWork), 0, sizeof(LTWork) - sizeof(ScanWork));
    w->read = -1;
}

void LevelTree::clean(char* work) {
    stop(work);
    child->clean(work);
    free_cells(work);
}
