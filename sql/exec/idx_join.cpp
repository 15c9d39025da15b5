// The index nested-loop join (see idx_join.h for its states and invariants).
#include "sql/exec/idx_join.h"

#include <cstring>

#include "catalog/table.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/exec/eval.h"
#include "sql/exec_change.h"
#include "sql/exec/idx_scan.h"
#include "sql/exec/row_tab.h"

namespace {

enum { ERR_SGA_ALLOC = 1040 };  // 19213

struct IJWork {
    ScanWork h;
    RowTab tab;        // the batch: each outer row's cells, then its hash values
    LMVar* hvals;      // hash values of the current inner row
    RowEnt* cand;      // next candidate of the inner row's bucket
    uint32_t ihash;
    uint8_t loaded;    // a batch is loaded and the inner scan begun over it
    uint8_t sweep;     // right join: the batch's unmatched outer rows
    uint8_t outer_open;
    uint8_t outer_done;
    uint32_t walk_bucket;
    RowEnt* walk;
    uint8_t tail;        // left and full joins: inner_all begun, its rows read
    uint8_t tail_open;
    chg::PosSet seen;    // heap positions of the inner rows a pair matched
};

int32_t hash_of(Eval** exprs, const LMVar* vals, int n, bool& has_null) {
    int32_t h = 0;
    has_null = false;
    for (int i = 0; i < n; i++) {
        if (var_is_null(&vals[i])) has_null = true;
        h = key_hash(h, exprs[i]->type, &vals[i]);
    }
    return h;
}

}  // namespace

IndexJoin::IndexJoin(MemCtx*, int n, Eval** t, BtIdxScan* in, Scan* out, int kc, Eval** ke, int hc, Eval** ih,
                     Eval** oh, Eval* jc, Eval* f, JType jt, uint16_t s, uint16_t ino)
    : Scan(K_IDX_JOIN, sizeof(IJWork)), inner(in), outer(out), key_count(kc), key_exprs(ke), hash_count(hc),
      inner_hash(ih), outer_hash(oh), jtype(jt), input_no(ino) {
    target_num = n;
    targets = t;
    join_cond = jc;
    filter = f;
    step = s;
    matched = 0;
}

void IndexJoin::init(char* work) {
    init_cells(work);
    IJWork* w = (IJWork*)wk(work);
    memset((char*)w + sizeof(ScanWork), 0, sizeof(IJWork) - sizeof(ScanWork));
    w->h.end_mark = 0;
    outer->init(work);
    inner->init(work);
    if (inner_all) inner_all->init(work);
}

bool IndexJoin::begin(char* work) {
    IJWork* w = (IJWork*)wk(work);
    // A pass starts from nothing: a join begun again gives its rows again.
    stop(work);
    w->h.row_cnt = 0;
    w->h.end_mark = 0;
    matched = 0;
    // Left and full joins keep index-side rows no look-up meets: without a
    // pass over the inner table they are refused rather than answered
    // without them.
    bool keep_inner = jtype == J_LEFT || jtype == J_FULL;
    if (jtype != J_INNER && jtype != J_RIGHT && !keep_inner) lm_raise(3, ERR_NO_SUPPORT);
    if (keep_inner && (!inner_all || !inner_rowid || inner_all->target_num != inner->target_num))
        lm_raise(3, ERR_NO_SUPPORT);
    if ((filter && filter->tag == EV_CONST && !cond_true(filter, work)) ||
        (jtype == J_INNER && join_cond && join_cond->tag == EV_CONST && !cond_true(join_cond, work))) {
        w->h.end_mark = 1;
        return false;
    }
    if (!w->hvals) w->hvals = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * (size_t)(hash_count > 0 ? hash_count : 1));
    w->outer_open = 1;
    if (!outer->begin(work) || (!prepare(work) && !start_tail(work))) {
        w->h.end_mark = 1;
        return false;
    }
    return true;
}

// Left and full joins, once the outer rows are done: begins the pass over
// the inner table; false for the other kinds or when it has no row.
bool IndexJoin::start_tail(char* work) {
    if (jtype != J_LEFT && jtype != J_FULL) return false;
    IJWork* w = (IJWork*)wk(work);
    inner->stop(work);
    w->tail_open = 1;
    w->tail = 1;
    if (inner_all->begin(work)) return true;
    w->tail = 0;
    return false;
}

// Loads the next batch of outer rows and begins the inner scan over their
// keys; false when the outer input has no row left.
bool IndexJoin::prepare(char* work) {
    IJWork* w = (IJWork*)wk(work);
    if (w->loaded) inner->stop(work);
    w->loaded = 0;
    w->sweep = 0;
    w->cand = nullptr;
    w->walk = nullptr;
    w->walk_bucket = 0;
    rt_free(&w->tab);
    if (w->outer_done) return false;
    int no = outer->target_num;
    rt_init(&w->tab, 1024);
    LMVar* row = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * (size_t)(no + hash_count + 1));
    MemCtx* km = create_link_mem(curr_mem(), false);
    XVector<Key*> keys;
    int32_t taken = 0;
    try {
        while (taken < kIdxJoinBatch) {
            if (!outer->next(work)) {
                w->outer_done = 1;
                break;
            }
            taken++;
            ref_cells(row, outer->wk(work)->cells, no);
            for (int i = 0; i < hash_count; i++) compute_expr(outer_hash[i], &row[no + i], work);
            bool nul;
            uint32_t h = (uint32_t)hash_of(outer_hash, row + no, hash_count, nul);
            // The batch lives in memory: past the budget the join fails
            // rather than spill.
            if (rt_full(&w->tab)) lm_raise(3, ERR_SGA_ALLOC);
            rt_add(&w->tab, h, row, no + hash_count, 0);
            // A NULL key finds no row: no look-up for it.
            auto* k = (Key*)mc_alloc0(km, (uint32_t)(sizeof(Key) + sizeof(KeyCell) * (size_t)key_count));
            k->num = key_count;
            bool null_key = false;
            for (int i = 0; i < key_count; i++) {
                LMVar v{};
                compute_expr(key_exprs[i], &v, work);
                null_key |= var_is_null(&v);
                k->cells[i].val = (LMVar*)mc_alloc0(km, sizeof(LMVar));
                CopyVar(km, k->cells[i].val, &v);
                k->cells[i].type_id = key_exprs[i]->type;
                ReleaseVar(&v);
            }
            if (!null_key) keys.add(k);
        }
        for (int i = 0; i < hash_count; i++) ReleaseVar(&row[no + i]);
        mc_free(row);
        row = nullptr;
        if (taken == 0) {
            keys.clear();
            clear_link_mem(km);
            mc_free(km);
            return false;
        }
        // The outer input waits for the next batch without holding a block.
        outer->pause(work);
        inner->begin_keys(work, keys);
    } catch (...) {
        if (row) {
            for (int i = 0; i < hash_count; i++) ReleaseVar(&row[no + i]);
            mc_free(row);
        }
        keys.clear();
        clear_link_mem(km);
        mc_free(km);
        throw;
    }
    keys.clear();
    clear_link_mem(km);
    mc_free(km);
    w->loaded = 1;
    return true;
}

bool IndexJoin::next(char* work) {
    IJWork* w = (IJWork*)wk(work);
    w->h.row_cnt++;
    if (w->h.end_mark) return false;
    check_cancel(work);
    int no = outer->target_num;
    ScanWork* ow = outer->wk(work);
    ScanWork* iw = inner->wk(work);
    for (;;) {
        if (w->tail) {
            // The inner table's rows no pair matched, the outer side null.
            ow->null_row = 1;
            iw->null_row = 0;
            while (inner_all->next(work)) {
                // The inner scan's cells are its heap half's, pointed at per
                // row: here they point at the table pass's row.
                iw->cells = inner_all->wk(work)->cells;
                LMVar rid{};
                compute_expr(inner_rowid, &rid, work);
                bool seen = !var_is_null(&rid) && rid.len >= sizeof(uint64_t) &&
                            w->seen.has(*(const uint64_t*)var_data(&rid));
                ReleaseVar(&rid);
                if (seen || !cond_true(filter, work)) continue;
                eval_targets(work);
                return true;
            }
            ow->null_row = 0;
            w->tail = 0;
            w->h.end_mark = 1;
            return false;
        }
        if (!w->loaded) {
            iw->null_row = 0;
            if (!prepare(work)) {
                if (start_tail(work)) continue;
                w->h.end_mark = 1;
                return false;
            }
        }
        if (!w->sweep) {
            while (w->cand) {
                RowEnt* e = w->cand;
                w->cand = e->next;
                if (e->hash != w->ihash) continue;
                bool eq = true;
                for (int i = 0; i < hash_count && eq; i++)
                    eq = keys_equal(inner_hash[i]->type, &e->cells[no + i], &w->hvals[i], false);
                if (!eq) continue;
                ref_cells(ow->cells, e->cells, no);
                ow->null_row = 0;
                if (!cond_true(join_cond, work)) continue;
                e->matched = 1;
                matched++;
                if (jtype == J_LEFT || jtype == J_FULL) note_matched(work);
                if (!cond_true(filter, work)) continue;
                eval_targets(work);
                return true;
            }
            if (inner->next(work)) {
                matched = 0;
                for (int i = 0; i < hash_count; i++) compute_expr(inner_hash[i], &w->hvals[i], work);
                bool nul;
                w->ihash = (uint32_t)hash_of(inner_hash, w->hvals, hash_count, nul);
                w->cand = nul || !w->tab.nbuckets ? nullptr : w->tab.buckets[w->ihash % w->tab.nbuckets];
                continue;
            }
            if (jtype != J_RIGHT && jtype != J_FULL) {
                w->loaded = 0;
                continue;
            }
            w->sweep = 1;
            w->walk = nullptr;
            w->walk_bucket = 0;
        }
        // Right join: the outer rows of the batch that matched nothing.
        matched = 0;
        for (;;) {
            if (w->walk) w->walk = w->walk->next;
            while (!w->walk && w->walk_bucket < w->tab.nbuckets) w->walk = w->tab.buckets[w->walk_bucket++];
            if (!w->walk) break;
            if (w->walk->matched) continue;
            ref_cells(ow->cells, w->walk->cells, no);
            ow->null_row = 0;
            iw->null_row = 1;
            if (!cond_true(filter, work)) continue;
            eval_targets(work);
            return true;
        }
        iw->null_row = 0;
        w->loaded = 0;
    }
}

// Keeps the heap position of the inner row just matched; the set is held
// to the hash memory budget as the batch is.
void IndexJoin::note_matched(char* work) {
    IJWork* w = (IJWork*)wk(work);
    LMVar rid{};
    compute_expr(inner_rowid, &rid, work);
    if (!var_is_null(&rid) && rid.len >= sizeof(uint64_t)) {
        uint64_t pos = *(const uint64_t*)var_data(&rid);
        ReleaseVar(&rid);
        if (w->seen.has(pos)) return;
        int64_t cap = (int64_t)(max_hash_mem > 0 ? max_hash_mem : 32) << 20;
        if ((int64_t)(w->seen.count + 1) * 16 > cap) lm_raise(3, ERR_SGA_ALLOC);
        w->seen.add(pos);
        return;
    }
    ReleaseVar(&rid);
}

void IndexJoin::pause(char* work) {
    outer->pause(work);
    inner->pause(work);
    if (inner_all && ((IJWork*)wk(work))->tail) inner_all->pause(work);
}

void IndexJoin::stop(char* work) {
    IJWork* w = (IJWork*)wk(work);
    if (w->outer_open) outer->stop(work);
    inner->stop(work);
    if (w->tail_open) inner_all->stop(work);
    w->tail_open = w->tail = 0;
    w->seen.release();
    outer->wk(work)->null_row = 0;
    inner->wk(work)->null_row = 0;
    rt_free(&w->tab);
    if (w->hvals)
        for (int i = 0; i < hash_count; i++) ReleaseVar(&w->hvals[i]);
    w->outer_open = w->outer_done = w->loaded = w->sweep = 0;
    w->cand = w->walk = nullptr;
    w->walk_bucket = 0;
    w->h.null_row = 0;
}

void IndexJoin::clean(char* work) {
    stop(work);
    IJWork* w = (IJWork*)wk(work);
    mc_free(w->hvals);
    w->hvals = nullptr;
    outer->clean(work);
    inner->clean(work);
    if (inner_all) inner_all->clean(work);
    free_cells(work);
}
