// The merge join (see merge_join.h for its walk and invariants).
#include "sql/exec/merge_join.h"

#include <cstring>

#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/exec/eval.h"
#include "sql/exec/row_tab.h"

namespace {

enum : int32_t {
    S_START,
    S_CMP,
    S_ADV_INNER,
    S_UNMATCHED,     // the current outer row has no partner
    S_NEXT_OUTER,
    S_GROUP_TEST,    // the current pair has equal keys
    S_GROUP_NEXT,
    S_GROUP_OUTER,   // the group is done for the current outer row
    S_TAIL,
    S_DONE,
};

struct MJWork {
    ScanWork h;
    LMVar* saved;  // the outer keys of the current group (own copies)
    LMVar* okv;    // key values of the current outer row
    LMVar* ikv;    // key values of the current inner row
    int32_t state;
    uint8_t inner_done;
    uint8_t outer_matched;  // a pair of the group passed the join filter
};

bool any_null(const LMVar* v, int n) {
    for (int i = 0; i < n; i++)
        if (var_is_null(&v[i])) return true;
    return false;
}

void release_cells(LMVar*& v, int n) {
    if (!v) return;
    for (int i = 0; i < n; i++) ReleaseVar(&v[i]);
    mc_free(v);
    v = nullptr;
}

}  // namespace

MergeJoin::MergeJoin(MemCtx*, int n, Eval** t, Scan* o, Scan* i, int kc, Eval** ok, Eval** ik, MergeCmp* c,
                     Eval* jf, Eval* f, JType jt)
    : Scan(K_MERGE_JOIN, sizeof(MJWork)), outer(o), inner(i), key_count(kc), outer_keys(ok), inner_keys(ik),
      cmps(c), jtype(jt) {
    target_num = n;
    targets = t;
    join_cond = jf;
    filter = f;
}

void MergeJoin::init(char* work) {
    init_cells(work);
    MJWork* w = (MJWork*)wk(work);
    memset((char*)w + sizeof(ScanWork), 0, sizeof(MJWork) - sizeof(ScanWork));
    w->h.end_mark = 0;
    inner->init(work);
    outer->init(work);
}

bool MergeJoin::begin(char* work) {
    MJWork* w = (MJWork*)wk(work);
    w->h.row_cnt = 0;
    w->h.end_mark = 0;
    if (jtype != J_INNER && jtype != J_LEFT && jtype != J_FULL && jtype != J_RIGHT) lm_raise(3, ERR_NO_SUPPORT);
    if ((filter && filter->tag == EV_CONST && !cond_true(filter, work)) ||
        (jtype == J_INNER && join_cond && join_cond->tag == EV_CONST && !cond_true(join_cond, work))) {
        w->h.end_mark = 1;
        return false;
    }
    size_t room = sizeof(LMVar) * (size_t)(key_count > 0 ? key_count : 1);
    if (!w->saved) w->saved = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)room);
    if (!w->okv) w->okv = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)room);
    if (!w->ikv) w->ikv = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)room);
    outer->begin(work);
    inner->begin(work);
    w->state = S_START;
    w->inner_done = 0;
    w->outer_matched = 0;
    return true;
}

bool MergeJoin::next(char* work) {
    MJWork* w = (MJWork*)wk(work);
    w->h.row_cnt++;
    if (w->h.end_mark) return false;
    check_cancel(work);
    ScanWork* ow = outer->wk(work);
    ScanWork* iw = inner->wk(work);
    ow->null_row = 0;
    iw->null_row = 0;
    auto read_outer = [&]() {
        if (!outer->next(work)) return false;
        for (int k = 0; k < key_count; k++) compute_expr(outer_keys[k], &w->okv[k], work);
        return true;
    };
    auto inner_keys_now = [&]() {
        for (int k = 0; k < key_count; k++) compute_expr(inner_keys[k], &w->ikv[k], work);
    };
    auto read_inner = [&]() {
        if (!inner->next(work)) {
            w->inner_done = 1;
            return false;
        }
        inner_keys_now();
        return true;
    };
    // The inner key against the outer key (both not NULL): <0 inner smaller.
    auto cmp_keys = [&](const LMVar* in, const LMVar* out) {
        for (int k = 0; k < key_count; k++) {
            int c = cmps[k](var_data(&in[k]), (int)in[k].len, var_data(&out[k]), (int)out[k].len);
            if (c) return c;
        }
        return 0;
    };
    // A full or right join keeps every inner row: matched ones are marked
    // in the sort, the rest come in the tail pass with the outer side null.
    const bool keep_inner = jtype == J_FULL || jtype == J_RIGHT;
    // The outer row with the inner side null (left and full joins).
    auto unmatched_outer = [&]() {
        if (jtype != J_LEFT && jtype != J_FULL) return false;
        iw->null_row = 1;
        if (cond_true(filter, work)) {
            eval_targets(work);
            return true;
        }
        iw->null_row = 0;
        return false;
    };
    auto finish = [&]() {
        if (!keep_inner) return S_DONE;
        // The inner rows again from the first; their marks stay.
        inner->begin(work);
        return S_TAIL;
    };
    for (;;) {
        switch (w->state) {
        case S_START:
            if (!read_outer()) {
                w->state = finish();
                break;
            }
            read_inner();
            w->state = S_CMP;
            break;
        case S_CMP: {
            if (w->inner_done || any_null(w->okv, key_count)) {
                w->state = S_UNMATCHED;
                break;
            }
            if (any_null(w->ikv, key_count)) {
                w->state = S_ADV_INNER;
                break;
            }
            int c = cmp_keys(w->ikv, w->okv);
            if (c < 0) {
                w->state = S_ADV_INNER;
                break;
            }
            if (c > 0) {
                w->state = S_UNMATCHED;
                break;
            }
            for (int k = 0; k < key_count; k++) {
                ReleaseVar(&w->saved[k]);
                CopyVar(curr_mem(), &w->saved[k], &w->okv[k]);
            }
            inner->label(work);
            w->outer_matched = 0;
            w->state = S_GROUP_TEST;
            break;
        }
        case S_ADV_INNER:
            read_inner();
            w->state = S_CMP;
            break;
        case S_UNMATCHED:
            w->state = S_NEXT_OUTER;
            if (unmatched_outer()) return true;
            break;
        case S_NEXT_OUTER:
            w->state = read_outer() ? S_CMP : finish();
            break;
        case S_GROUP_TEST:
            w->state = S_GROUP_NEXT;
            if (cond_true(join_cond, work)) {
                w->outer_matched = 1;
                if (keep_inner) inner->mark(work);
                if (cond_true(filter, work)) {
                    eval_targets(work);
                    return true;
                }
            }
            break;
        case S_GROUP_NEXT:
            if (read_inner() && !any_null(w->ikv, key_count) && cmp_keys(w->ikv, w->okv) == 0) {
                w->state = S_GROUP_TEST;
                break;
            }
            // Every pair of the group failed the join filter: the outer row
            // still comes out once.
            w->state = S_GROUP_OUTER;
            if (!w->outer_matched && unmatched_outer()) return true;
            break;
        case S_GROUP_OUTER:
            if (!read_outer()) {
                w->state = finish();
                break;
            }
            if (!any_null(w->okv, key_count) && cmp_keys(w->saved, w->okv) == 0) {
                // The same key again: the group from its first inner row.
                inner->rewind(work);
                w->inner_done = 0;
                inner_keys_now();
                w->outer_matched = 0;
                w->state = S_GROUP_TEST;
                break;
            }
            w->state = S_CMP;
            break;
        case S_TAIL:
            ow->null_row = 1;
            if (!inner->next(work)) {
                w->state = S_DONE;
                break;
            }
            if (inner->marked(work)) break;
            if (cond_true(filter, work)) {
                eval_targets(work);
                return true;
            }
            break;
        default:
            ow->null_row = 0;
            null_cells(w->h.cells, target_num);
            return false;
        }
    }
}

void MergeJoin::pause(char* work) {
    inner->pause(work);
    outer->pause(work);
}

void MergeJoin::stop(char* work) {
    outer->stop(work);
    inner->stop(work);
    MJWork* w = (MJWork*)wk(work);
    release_cells(w->saved, key_count);
    release_cells(w->okv, key_count);
    release_cells(w->ikv, key_count);
    w->state = S_DONE;
}

void MergeJoin::clean(char* work) {
    inner->clean(work);
    outer->clean(work);
    free_cells(work);
}
