// Hash join and nested-loop join.
//
// Outer rows without a partner (left and full joins) and inner rows without
// one (right and full joins) are delivered with the other side's null-row
// flag set, so every column reference to that side reads NULL. A NULL join
// key never matches: such rows can only come out as unmatched rows.
//
// MERGE mode: the join of a MERGE statement joins the target (first input)
// with the source (second input) and tells per delivered row how often the
// source row has matched so far (Scan::matched): the source row's entry
// counts its partners, or, when the inputs changed places, the loop over
// the outer (source) row does. Unmatched source rows come with 0.
#include <cstring>

#include "memory/memctx.h"
#include "sql/exec/eval.h"
#include "sql/exec/row_tab.h"
#include "sql/exec/spill.h"
#include "storage/row.h"
#include "storage/vfile.h"

// ---- hash join ------------------------------------------------------------------------

namespace {
struct HJWork {
    ScanWork h;
    RowTab tab;
    LMVar* okeys;       // key values of the current outer row
    RowEnt* cand;       // next candidate of the outer row's bucket
    uint32_t ohash;
    uint8_t built;
    uint8_t have_outer;
    uint8_t outer_matched;
    uint8_t outer_null;  // the outer row has a NULL key: no candidate
    uint8_t phase;       // 0 probing, 1 unmatched inner rows, 2 ended
    uint8_t outer_open;  // the outer input is begun and not stopped
    uint32_t walk_bucket;
    RowEnt* walk;
    // Partition mode: the inner rows (images of their cells and keys) in
    // file1, the outer rows in file2, joined one partition at a time.
    Spill sp;
    uint8_t parti_mode;
    LMVar img;          // a record read back
    LMVar* scratch;     // cells of an inner record being reloaded
};
}  // namespace

HashJoin::HashJoin(MemCtx*, int n, Eval** t, Scan* o, Scan* i, int kc, Eval** ok, Eval** ik,
                   Eval* jf, Eval* f, JType jt, uint16_t s, uint16_t ino)
    : Scan(K_HASH_JOIN, sizeof(HJWork)), outer(o), inner(i), key_count(kc), outer_keys(ok),
      inner_keys(ik), jtype(jt), input_no(ino) {
    target_num = n;
    targets = t;
    join_cond = jf;
    filter = f;
    step = s;
    matched = 0;
}

void HashJoin::init(char* work) {
    init_cells(work);
    HJWork* w = (HJWork*)wk(work);
    memset((char*)w + sizeof(ScanWork), 0, sizeof(HJWork) - sizeof(ScanWork));
    w->sp.cur_parti = -1;
    outer->init(work);
    inner->init(work);
}

static int32_t key_hash_of(Eval** keys, const LMVar* cells, int n, bool* has_null) {
    int32_t h = 0;
    *has_null = false;
    for (int i = 0; i < n; i++) {
        if (var_is_null(&cells[i])) *has_null = true;
        h = key_hash(h, keys[i]->type, &cells[i]);
    }
    return h;
}

// A row of n cells written to file `which` of its partition.
static void spill_cells(Spill* sp, int which, uint32_t h, LMVar* cells, int n) {
    int len = 0;
    SRow* img = make_srow(cells, n, len);
    spill_put(sp, which, h, img);
    mc_free(img);
}

// Reloads partition p's inner rows into the table; its outer rows are read
// back from the start of its second file.
static void load_parti(HashJoin* j, HJWork* w, int p) {
    int width = j->inner->target_num + j->key_count;
    rt_free(&w->tab);
    HashParti* hp = &w->sp.partis[p];
    rt_init(&w->tab, hp->rows1 / 2 > 10 ? hp->rows1 / 2 : 10);
    vf_seek(hp->file1, 0, 0);
    uint32_t h;
    while (spill_read(hp->file1, &h, &w->img)) {
        rt_image_cells(var_data(&w->img), w->scratch, width);
        rt_add(&w->tab, h, w->scratch, width, 0);
    }
    vf_release_buff(hp->file1);
    vf_seek(hp->file2, 0, 0);
    w->sp.cur_parti = p;
}

bool HashJoin::begin(char* work) {
    HJWork* w = (HJWork*)wk(work);
    w->h.row_cnt = 0;
    w->have_outer = 0;
    w->phase = 0;
    w->walk_bucket = 0;
    w->walk = nullptr;
    w->h.end_mark = 0;
    int ni = inner->target_num;
    if (w->built && w->parti_mode) {
        // A new pass: the partitions are joined again from the first.
        if (w->outer_open) outer->stop(work);
        w->outer_open = 0;
        load_parti(this, w, 0);
        return true;
    }
    if (w->built) {
        // A new pass over the same inner rows: the matched marks start over.
        for (uint32_t b = 0; b < w->tab.nbuckets; b++)
            for (RowEnt* e = w->tab.buckets[b]; e; e = e->next) e->matched = 0;
    } else {
        rt_init(&w->tab, 1024);
        w->okeys = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * (key_count > 0 ? key_count : 1));
        LMVar* row = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * (ni + key_count));
        try {
            if (inner->begin(work)) {
                while (inner->next(work)) {
                    // The inner row's output cells, then its key values.
                    ref_cells(row, inner->wk(work)->cells, ni);
                    for (int k = 0; k < key_count; k++) compute_expr(inner_keys[k], &row[ni + k], work);
                    bool nul;
                    uint32_t h = (uint32_t)key_hash_of(inner_keys, row + ni, key_count, &nul);
                    if (!w->parti_mode && rt_full(&w->tab)) {
                        // Past the memory budget: every inner row so far and
                        // every later one goes to its partition's first file.
                        spill_start(&w->sp, true);
                        for (uint32_t b = 0; b < w->tab.nbuckets; b++)
                            for (RowEnt* e = w->tab.buckets[b]; e; e = e->next)
                                spill_cells(&w->sp, 1, e->hash, e->cells, ni + key_count);
                        rt_free(&w->tab);
                        w->parti_mode = 1;
                    }
                    if (w->parti_mode)
                        spill_cells(&w->sp, 1, h, row, ni + key_count);
                    else
                        rt_add(&w->tab, h, row, ni + key_count, 0);
                }
            }
            inner->stop(work);
            if (w->parti_mode) {
                spill_release(&w->sp, 1);
                // Every outer row to its partition's second file.
                if (outer->begin(work))
                    while (outer->next(work)) {
                        for (int k = 0; k < key_count; k++) compute_expr(outer_keys[k], &w->okeys[k], work);
                        bool nul;
                        uint32_t h = (uint32_t)key_hash_of(outer_keys, w->okeys, key_count, &nul);
                        spill_cells(&w->sp, 2, h, outer->wk(work)->cells, outer->target_num);
                    }
                outer->stop(work);
                spill_release(&w->sp, 2);
                w->scratch = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * (ni + key_count + 1));
            }
        } catch (...) {
            for (int k = 0; k < key_count; k++) ReleaseVar(&row[ni + k]);
            mc_free(row);
            throw;
        }
        for (int k = 0; k < key_count; k++) ReleaseVar(&row[ni + k]);
        mc_free(row);
        w->built = 1;
    }
    if (w->parti_mode) {
        load_parti(this, w, 0);
        return true;
    }
    if (w->tab.count == 0 && (jtype == J_INNER || jtype == J_RIGHT)) {
        w->phase = 2;  // nothing can match: the outer input is not read
        return true;
    }
    w->outer_open = 1;
    if (!outer->begin(work)) {
        outer->stop(work);
        w->outer_open = 0;
        w->phase = (jtype == J_RIGHT || jtype == J_FULL) ? 1 : 2;
    }
    return true;
}

// Loads an inner entry into the inner side's output cells.
static void load_inner(Scan* inner, char* work, RowEnt* e) {
    ScanWork* iw = inner->wk(work);
    iw->null_row = 0;
    ref_cells(iw->cells, e->cells, inner->target_num);
}

// The next outer row: from the outer input, or read back from the current
// partition's second file into the outer input's cells.
static bool next_outer(HashJoin* j, HJWork* w, char* work) {
    if (!w->parti_mode) {
        if (j->outer->next(work)) return true;
        j->outer->stop(work);
        w->outer_open = 0;
        return false;
    }
    uint32_t h;
    VFile* f = w->sp.partis[w->sp.cur_parti].file2;
    if (!spill_read(f, &h, &w->img)) {
        vf_release_buff(f);
        return false;
    }
    rt_image_cells(var_data(&w->img), j->outer->wk(work)->cells, j->outer->target_num);
    return true;
}

bool HashJoin::next(char* work) {
    HJWork* w = (HJWork*)wk(work);
    w->h.row_cnt++;
    check_cancel(work);
    int ni = inner->target_num;
    ScanWork* ow = outer->wk(work);
    ScanWork* iw = inner->wk(work);
    for (;;) {
        while (w->phase == 0) {
            if (!w->have_outer) {
                if (!next_outer(this, w, work)) {
                    w->phase = (jtype == J_RIGHT || jtype == J_FULL) ? 1 : 2;
                    w->walk_bucket = 0;
                    w->walk = nullptr;
                    break;
                }
                ow->null_row = 0;
                for (int k = 0; k < key_count; k++) compute_expr(outer_keys[k], &w->okeys[k], work);
                bool nul;
                w->ohash = (uint32_t)key_hash_of(outer_keys, w->okeys, key_count, &nul);
                w->outer_null = nul;
                w->cand = nul ? nullptr : w->tab.buckets[w->ohash % w->tab.nbuckets];
                w->have_outer = 1;
                w->outer_matched = 0;
            }
            while (w->cand) {
                RowEnt* e = w->cand;
                w->cand = e->next;
                if (e->hash != w->ohash) continue;
                bool eq = true;
                for (int k = 0; k < key_count && eq; k++)
                    eq = keys_equal(outer_keys[k]->type, &w->okeys[k], &e->cells[ni + k], false);
                if (!eq) continue;
                load_inner(inner, work, e);
                if (!cond_true(join_cond, work)) continue;
                w->outer_matched = 1;
                if (!merge_mode) {
                    e->matched = 1;
                } else {
                    if (e->matched < 255) e->matched++;
                    matched = e->matched;
                }
                if (!cond_true(filter, work)) continue;
                eval_targets(work);
                return true;
            }
            w->have_outer = 0;
            if (!w->outer_matched && (jtype == J_LEFT || jtype == J_FULL)) {
                iw->null_row = 1;
                if (cond_true(filter, work)) {
                    eval_targets(work);
                    return true;
                }
            }
        }
        if (w->phase == 1) {
            ow->null_row = 1;
            for (;;) {
                if (w->walk) w->walk = w->walk->next;
                while (!w->walk && w->walk_bucket < w->tab.nbuckets) w->walk = w->tab.buckets[w->walk_bucket++];
                if (!w->walk) break;
                if (w->walk->matched) continue;
                load_inner(inner, work, w->walk);
                matched = 0;
                if (!cond_true(filter, work)) continue;
                eval_targets(work);
                return true;
            }
            w->phase = 2;
        }
        // In partition mode the next partition is joined in its turn.
        if (w->parti_mode && w->sp.cur_parti < w->sp.parti_num - 1) {
            load_parti(this, w, w->sp.cur_parti + 1);
            w->phase = 0;
            w->have_outer = 0;
            continue;
        }
        w->h.end_mark = 1;
        return false;
    }
}

// The row handed out keeps its values and no input keeps a block: the
// inner rows are the join's own copies, the outer input (read as it is
// probed, its rows possibly in their block) gives its block up now, and the
// join's targets are made again from the copies. The outer row's key
// values are read again too: they pointed into the block given up, and
// the rest of its bucket is still to be compared with them. A cursor
// pauses its plan between fetches: a block kept locked would stop every
// writer of it, this session's own included, with no deadline.
void HashJoin::pause(char* work) {
    HJWork* w = (HJWork*)wk(work);
    if (!w->outer_open || w->parti_mode) return;
    outer->pause(work);
    if (w->phase != 0 || w->h.end_mark) return;
    if (w->have_outer)
        for (int k = 0; k < key_count; k++) compute_expr(outer_keys[k], &w->okeys[k], work);
    if (w->h.row_cnt > 0) eval_targets(work);
}

void HashJoin::stop(char* work) {
    HJWork* w = (HJWork*)wk(work);
    if (w->outer_open) outer->stop(work);
    if (w->okeys) {
        for (int k = 0; k < key_count; k++) ReleaseVar(&w->okeys[k]);
        mc_free(w->okeys);
    }
    rt_free(&w->tab);
    if (w->parti_mode) spill_drop(&w->sp);
    ReleaseVar(&w->img);
    mc_free(w->scratch);
    memset((char*)w + sizeof(ScanWork), 0, sizeof(HJWork) - sizeof(ScanWork));
    w->sp.cur_parti = -1;
    w->h.end_mark = 0;
}

void HashJoin::clean(char* work) {
    stop(work);
    outer->clean(work);
    inner->clean(work);
    free_cells(work);
}

// ---- nested-loop join ----------------------------------------------------------------

namespace {
struct NJWork {
    ScanWork h;
    RowTab tab;        // materialised inner rows
    RowEnt** rows;
    int64_t nrows;
    int64_t pos;
    uint8_t built;
    uint8_t have_outer;
    uint8_t outer_matched;
    uint8_t inner_open;
    uint8_t phase;     // 0 looping, 1 unmatched inner rows (full join), 2 ended
};
}  // namespace

NestJoin::NestJoin(MemCtx*, int n, Eval** t, Scan* o, Scan* i, Eval* jc, Eval* f, JType jt, bool mat,
                   uint16_t s, uint16_t sd)
    : Scan(K_NEST_JOIN, sizeof(NJWork)), outer(o), inner(i), jtype(jt), materialize(mat), side(sd) {
    target_num = n;
    targets = t;
    join_cond = jc;
    filter = f;
    step = s;
    matched = 0;
    swapped = jt == J_RIGHT;
    if (swapped) {
        // Every inner row must come out: the inputs change places.
        outer = i;
        inner = o;
        jtype = J_LEFT;
    }
    // The unmatched inner rows of a full join are found by walking the
    // materialised inner rows after the outer side ends.
    if (jtype == J_FULL) materialize = true;
}

void NestJoin::init(char* work) {
    init_cells(work);
    NJWork* w = (NJWork*)wk(work);
    memset((char*)w + sizeof(ScanWork), 0, sizeof(NJWork) - sizeof(ScanWork));
    outer->init(work);
    inner->init(work);
}

bool NestJoin::begin(char* work) {
    NJWork* w = (NJWork*)wk(work);
    w->h.row_cnt = 0;
    w->have_outer = 0;
    w->phase = 0;
    w->pos = 0;
    if (materialize) {
        if (!w->built) {
            rt_init(&w->tab, 1);
            int64_t cap = 0;
            if (inner->begin(work))
                while (inner->next(work)) {
                    if (w->nrows == cap) {
                        cap = cap ? cap * 2 : 64;
                        w->rows = (RowEnt**)mc_realloc_size(curr_mem(), w->rows, sizeof(RowEnt*) * (size_t)cap);
                    }
                    w->rows[w->nrows++] = rt_new(&w->tab, 0, inner->wk(work)->cells, inner->target_num, 0);
                }
            inner->stop(work);
            w->built = 1;
        } else {
            for (int64_t i = 0; i < w->nrows; i++) w->rows[i]->matched = 0;
        }
    }
    if (!outer->begin(work)) w->phase = jtype == J_FULL ? 1 : 2;
    return true;
}

bool NestJoin::next(char* work) {
    NJWork* w = (NJWork*)wk(work);
    w->h.row_cnt++;
    check_cancel(work);
    ScanWork* ow = outer->wk(work);
    ScanWork* iw = inner->wk(work);
    while (w->phase == 0) {
        if (!w->have_outer) {
            if (!outer->next(work)) {
                outer->stop(work);
                w->phase = jtype == J_FULL ? 1 : 2;
                w->pos = 0;
                break;
            }
            ow->null_row = 0;
            w->have_outer = 1;
            w->outer_matched = 0;
            w->pos = 0;
            if (merge_mode) matched = 0;
            // The inner loop may run long over one outer row: the outer
            // input keeps its row but no block, so that writers to that
            // block do not wait for the whole loop (where that is cheap).
            outer->pause_row(work);
            if (!materialize) w->inner_open = inner->begin(work);
        }
        for (;;) {
            RowEnt* e = nullptr;
            if (materialize) {
                if (w->pos >= w->nrows) break;
                e = w->rows[w->pos++];
                load_inner(inner, work, e);
            } else if (!w->inner_open || !inner->next(work)) {
                break;
            } else {
                iw->null_row = 0;
            }
            if (!cond_true(join_cond, work)) continue;
            w->outer_matched = 1;
            if (!merge_mode) {
                matched++;
                if (e) e->matched = 1;
            } else if (swapped || !e) {
                matched++;  // the outer row is the source row
            } else {
                if (e->matched < 255) e->matched++;
                matched = e->matched;
            }
            if (!cond_true(filter, work)) continue;
            eval_targets(work);
            return true;
        }
        if (!materialize) inner->stop(work);
        w->have_outer = 0;
        if (!w->outer_matched && (jtype == J_LEFT || jtype == J_FULL)) {
            iw->null_row = 1;
            if (merge_mode) matched = 0;
            if (cond_true(filter, work)) {
                eval_targets(work);
                return true;
            }
        }
    }
    if (w->phase == 1) {
        ow->null_row = 1;
        while (w->pos < w->nrows) {
            RowEnt* e = w->rows[w->pos++];
            if (e->matched) continue;
            load_inner(inner, work, e);
            if (!cond_true(filter, work)) continue;
            eval_targets(work);
            return true;
        }
        w->phase = 2;
    }
    w->h.end_mark = 1;
    return false;
}

// The row handed out keeps its values, no input keeps a block: the outer
// input already gave its block up when its row was taken, the inner one
// gives it up now, and the join's own targets are made again from the
// copies.
void NestJoin::pause(char* work) {
    NJWork* w = (NJWork*)wk(work);
    if (w->phase != 0 || !w->have_outer) return;
    outer->pause(work);
    if (!materialize && w->inner_open) inner->pause(work);
    eval_targets(work);
}

void NestJoin::stop(char* work) {
    NJWork* w = (NJWork*)wk(work);
    if (w->phase == 0) outer->stop(work);
    if (w->have_outer && !materialize) inner->stop(work);
    rt_free(&w->tab);
    mc_free(w->rows);
    memset((char*)w + sizeof(ScanWork), 0, sizeof(NJWork) - sizeof(ScanWork));
}

void NestJoin::clean(char* work) {
    stop(work);
    outer->clean(work);
    inner->clean(work);
    free_cells(work);
}
