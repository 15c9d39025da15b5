// The hash sub-query link (hash_link.h): build, probe, marking pass, walk
// and the partition mode.
#include "sql/exec/hash_link.h"

#include <cstring>

#include "catalog/table.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/exec/eval.h"
#include "sql/exec/idx_scan.h"
#include "storage/row.h"
#include "storage/vfile.h"

namespace {

enum { ERR_SUBQ_CANDIDATES = 960, POOL_ENTRIES = 2000 };


struct HLWork {
    ScanWork h;
    SGACtl sga;
    int32_t parti_mode;
    LMVar* key_cells;
    uint8_t prepared;
    uint8_t walk_started;
    LMVar* own_cells;
    LMVar probe_row;
    Spill sp;
    HashRow* walk_head;
    HashRow* walk_pos;
    HashRow** buckets;
    uint32_t bucket_count;
    LMVar* cmp_cells;    // the outer operands
    LMVar* other_cells;  // the sub-query's compared values
    AsideRow* partial;
    uint64_t build_rows;  // NOT IN: sub-query rows seen (is the sub-query empty?)
    uint64_t entries;
    uint8_t never;        // NOT IN over a row of NULLs: no row is ever delivered
    uint8_t outer_more;   // the index link: outer rows beyond the stored batch are left
    // The hashed input is begun and not yet read to its end, and the other
    // input is begun by the marking or partition pass: an error on the way
    // leaves them so, and stop ends them (a begun scan may hold a block).
    uint8_t build_open;
    uint8_t other_open;
    uint32_t batches;     // the index link: batches stored in this pass
};

inline HLWork* hw(Scan* s, char* work) { return (HLWork*)s->wk(work); }


// Column i of a stored image into each of the scan's current-row cells.
void decode(const void* image, Scan* s, char* work) {
    LMVar* cells = s->wk(work)->cells;
    for (int i = 0; i < s->target_num; i++) srow_get_col(image, i, &cells[i]);
}

SRow* image_of(Scan* s, char* work, int& len) {
    return make_srow(s->wk(work)->cells, s->target_num, len);
}

}  // namespace

HashLink::HashLink(MemCtx*, SubLkT kind, ROp op, Scan* o, Scan* sq, int cc, Eval** ce, int* cols, TypeID* ct,
                   CmpFunc* cf, bool kac, int kc, Eval** ke, Eval* f, Eval* pf, int parser_int, int spare,
                   uint16_t s, uint16_t in)
    : Scan(K_HASH_LINK, sizeof(HLWork)),
      keys_are_cmps(kac),
      kind9_byte((int8_t)parser_int),
      spare_byte((int8_t)spare),
      link_kind(kind),
      cmp_op(op),
      outer(o),
      subquery(sq),
      cmp_count(cc),
      cmp_exprs(ce),
      cmp_types(ct),
      cmp_fns(cf),
      cmp_cols(cols),
      key_count(kc),
      key_exprs(ke),
      pair_filter(pf),
      input_no(in) {
    target_num = o->target_num;
    filter = f;
    step = s;
    row_num = o->row_num;
    dir = sq->row_num > 1.5 * o->row_num ? 1 : 0;
    // NOT IN compares NULL-holding rows with every row of the other side:
    // only the normal direction reads each side once for that.
    if (kind == LK_ALL && keys_are_cmps) dir = 0;
}

static bool not_in(const HashLink* l) { return l->link_kind == LK_ALL && l->keys_are_cmps; }

void HashLink::init(char* work) {
    HLWork* w = hw(this, work);
    if (w->own_cells) clean(work);
    memset(w, 0, sizeof *w);
    w->sp.cur_parti = -1;
    init_sga_ctl(w->sga);
    w->own_cells = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * (target_num + 1));
    w->h.cells = w->own_cells;
    if (key_count) w->key_cells = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * key_count);
    w->cmp_cells = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * (cmp_count + 1));
    w->other_cells = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar) * (cmp_count + 1));
    outer->init(work);
    subquery->init(work);
}

// ---- keys, candidates, the comparison ---------------------------------------------

static void compute_keys(HashLink* l, char* work) {
    LMVar* k = hw(l, work)->key_cells;
    for (int i = 0; i < l->key_count; i++) compute_expr(l->key_exprs[i], &k[i], work);
}

static uint32_t hash_cells(HashLink* l, const LMVar* cells) {
    int32_t h = 0;
    for (int i = 0; i < l->key_count; i++) h = key_hash(h, l->key_exprs[i]->type, &cells[i]);
    return (uint32_t)h;
}

// The outer key cells against the sub-query's first key_count columns.
static bool keys_eq(HashLink* l, char* work) {
    LMVar* k = hw(l, work)->key_cells;
    LMVar* s = l->subquery->wk(work)->cells;
    for (int i = 0; i < l->key_count; i++)
        if (!keys_equal(l->key_exprs[i]->type, &k[i], &s[i], false)) return false;
    return true;
}

static bool pair_ok(HashLink* l, char* work) { return !l->pair_filter || cond_true(l->pair_filter, work); }

int HashLink::link_test(char* work) {
    HLWork* w = hw(this, work);
    LMVar* s = subquery->wk(work)->cells;
    for (int i = 0; i < cmp_count; i++) {
        compute_expr(cmp_exprs[i], &w->cmp_cells[i], work);
        w->other_cells[i] = s[cmp_cols[i]];
    }
    return row_compare(cmp_op, cmp_count, w->cmp_cells, w->other_cells, cmp_fns) == 1;
}

// The comparison of a single-value link whose sub-query gave no row, under
// the COUNT rule: the operand against 0.
static bool zero_test(HashLink* l, char* work) {
    if (!l->zero_when_empty || l->cmp_count != 1) return false;
    HLWork* w = hw(l, work);
    compute_expr(l->cmp_exprs[0], &w->cmp_cells[0], work);
    LMVar zero{};
    zero.len = 8;
    zero.flags = VAR_NOT_NULL;
    return row_compare(l->cmp_op, 1, w->cmp_cells, &zero, l->cmp_fns) == 1;
}

// The answer for an outer row without any candidate.
static bool no_candidate(HashLink* l, char* work) {
    switch (l->link_kind) {
        case LK_NOT_EXISTS:
        case LK_ALL:
        case LK_UNIQUE: return true;
        case LK_SINGLE: return zero_test(l, work);
        default: return false;
    }
}

// ---- the table ------------------------------------------------------------------------

void HashLink::build_hash_table(char* work, HashRow* e, uint64_t n) {
    HLWork* w = hw(this, work);
    uint64_t nb = n <= 9999 ? n + 10 : n / 2 + 10;
    uint64_t cap = max_hash_size > 0 ? (uint64_t)max_hash_size : 3000000;
    if (nb > cap) nb = cap;
    w->bucket_count = (uint32_t)nb;
    w->buckets = (HashRow**)mc_alloc0(curr_mem(), sizeof(HashRow*) * nb);
    // The collection list holds the newest entry first: pushing each at the
    // head of its bucket leaves the chains in input order.
    while (e) {
        HashRow* next = e->next;
        HashRow** b = &w->buckets[e->hash % nb];
        e->next = *b;
        *b = e;
        e = next;
    }
}

void HashLink::start_parti_mode(char* work, HashRow* e, uint64_t, uint64_t) {
    HLWork* w = hw(this, work);
    spill_start(&w->sp, true);
    for (; e; e = e->next) spill_put(&w->sp, 1, e->hash, (SRow*)e->row);
    w->parti_mode = 1;
}

void HashLink::load_inner_rows(char* work, VFile* file, uint32_t rows) {
    HLWork* w = hw(this, work);
    uint32_t nb = rows / 2 > 10 ? rows / 2 : 10;
    w->bucket_count = nb;
    w->buckets = (HashRow**)mc_alloc0(curr_mem(), sizeof(HashRow*) * nb);
    vf_seek(file, 0, 0);
    uint32_t h;
    LMVar img{};
    while (spill_read(file, &h, &img)) {
        HashRow* e = (HashRow*)alloc_sga_mem(w->sga, (int32_t)(img.len + offsetof(HashRow, row)));
        if (!e) {
            ReleaseVar(&img);
            free_sga_mems(w->sga);
            lm_raise(3, ERR_MEM_ALLOC);
        }
        e->hash = h;
        memcpy(e->row, var_data(&img), img.len);
        HashRow** b = &w->buckets[h % nb];
        e->next = *b;
        *b = e;
    }
    ReleaseVar(&img);
    vf_release_buff(file);
}

bool HashLink::read_outer_row(char* work) {
    HLWork* w = hw(this, work);
    VFile* f = w->sp.partis[w->sp.cur_parti].file2;
    uint32_t h;
    if (!spill_read(f, &h, &w->probe_row)) {
        vf_release_buff(f);
        return false;
    }
    decode(var_data(&w->probe_row), dir ? subquery : outer, work);
    return true;
}

void HashLink::prepare_outer_rows(char* work) {
    HLWork* w = hw(this, work);
    Scan* q = dir ? subquery : outer;
    w->other_open = 1;
    if (q->begin(work))
        while (q->next(work)) {
            uint32_t h;
            if (dir) {
                h = hash_cells(this, q->wk(work)->cells);
            } else {
                compute_keys(this, work);
                h = hash_cells(this, w->key_cells);
            }
            int len;
            SRow* img = image_of(q, work, len);
            spill_put(&w->sp, 2, h, img);
            mc_free(img);
        }
    q->stop(work);
    w->other_open = 0;
}

// ---- reversed direction: marks ------------------------------------------------------

// The current sub-query row marks the stored outer rows it concerns.
static void mark_with(HashLink* l, char* work) {
    HLWork* w = hw(l, work);
    LMVar* s = l->subquery->wk(work)->cells;
    if (cells_have_null(s, l->key_count)) return;  // a NULL key concerns no row
    uint32_t h = hash_cells(l, s);
    for (HashRow* e = w->buckets[h % w->bucket_count]; e; e = e->next) {
        if (e->hash != h) continue;
        uint8_t& m = hr_marks(e);
        if ((l->link_kind == LK_EXISTS || l->link_kind == LK_NOT_EXISTS) && (m & HR_MATCHED)) continue;
        decode(e->row, l->outer, work);
        compute_keys(l, work);
        if (!keys_eq(l, work) || !pair_ok(l, work)) continue;
        switch (l->link_kind) {
            case LK_EXISTS:
            case LK_NOT_EXISTS: m |= HR_MATCHED; break;
            case LK_EXISTS_OP:
                if (m & HR_MATCHED) lm_raise(3, ERR_SUBQ_CANDIDATES);
                m |= HR_MATCHED;
                break;
            case LK_ALL:
                if (!l->link_test(work)) m |= HR_MATCHED;
                break;
            case LK_ANY:
            case LK_MULTI_IN:
                if (l->link_test(work)) m |= HR_MATCHED;
                break;
            case LK_SINGLE:  // the single row of the sub-query: a second one fails
            case LK_ROW:
                if (m & HR_TWICE) lm_raise(3, ERR_SUBQ_CANDIDATES);
                m |= HR_TWICE;
                if (l->link_test(work)) m |= HR_MATCHED;
                break;
            case LK_UNIQUE:
                m |= (m & HR_MATCHED) ? HR_TWICE : HR_MATCHED;
                break;
            default: break;
        }
    }
}

static void chain_walk(HashLink* l, char* work) {
    HLWork* w = hw(l, work);
    HashRow* head = nullptr;
    HashRow** tail = &head;
    for (uint32_t b = 0; b < w->bucket_count; b++) {
        *tail = w->buckets[b];
        while (*tail) tail = &(*tail)->next;
        w->buckets[b] = nullptr;
    }
    w->walk_head = head;
    w->walk_pos = nullptr;
    w->walk_started = 0;
}

static bool deliverable(HashLink* l, char* work, HashRow* e) {
    uint8_t m = hr_marks(e);
    switch (l->link_kind) {
        case LK_EXISTS:
        case LK_EXISTS_OP:
        case LK_ANY:
        case LK_MULTI_IN:
        case LK_ROW: return m & HR_MATCHED;
        case LK_SINGLE:
            if (m & HR_MATCHED) return true;
            if (m & HR_TWICE) return false;
            decode(e->row, l->outer, work);
            return zero_test(l, work);
        case LK_NOT_EXISTS:
        case LK_ALL: return !(m & HR_MATCHED);
        case LK_UNIQUE: return !(m & HR_TWICE);
        default: return false;
    }
}

// ---- normal direction: one outer row --------------------------------------------------

// NOT IN: every sub-query row must compare TRUE (under pair_filter).
static bool all_rows_true(HashLink* l, char* work) {
    HLWork* w = hw(l, work);
    auto test = [&](const void* image) {
        decode(image, l->subquery, work);
        return !pair_ok(l, work) || l->link_test(work);
    };
    for (AsideRow* a = w->partial; a; a = a->next)
        if (!test(a->row)) return false;
    if (!w->parti_mode) {
        for (uint32_t b = 0; b < w->bucket_count; b++)
            for (HashRow* e = w->buckets[b]; e; e = e->next)
                if (!test(e->row)) return false;
        return true;
    }
    // Spilled: the rows of every partition, read from their files.
    LMVar img{};
    bool ok = true;
    for (int p = 0; p < w->sp.parti_num && ok; p++) {
        VFile* f = w->sp.partis[p].file1;
        vf_seek(f, 0, 0);
        uint32_t h;
        while (ok && spill_read(f, &h, &img)) ok = test(var_data(&img));
        vf_release_buff(f);
    }
    ReleaseVar(&img);
    return ok;
}

static bool judge_not_in(HashLink* l, char* work, bool keynull) {
    HLWork* w = hw(l, work);
    if (w->build_rows == 0) return true;  // x NOT IN (empty) is TRUE, even for NULL
    if (keynull || l->cmp_op != R_NE) return all_rows_true(l, work);
    uint32_t h = hash_cells(l, w->key_cells);
    for (HashRow* e = w->buckets[h % w->bucket_count]; e; e = e->next) {
        if (e->hash != h) continue;
        decode(e->row, l->subquery, work);
        if (keys_eq(l, work) && pair_ok(l, work)) return false;
    }
    for (AsideRow* a = w->partial; a; a = a->next) {
        decode(a->row, l->subquery, work);
        if (pair_ok(l, work) && !l->link_test(work)) return false;
    }
    return true;
}

static bool judge(HashLink* l, char* work) {
    HLWork* w = hw(l, work);
    compute_keys(l, work);
    bool keynull = cells_have_null(w->key_cells, l->key_count);
    if (not_in(l)) return judge_not_in(l, work, keynull);
    if (keynull) return no_candidate(l, work);
    uint32_t h = hash_cells(l, w->key_cells);
    SubLkT k = l->link_kind;
    bool remembered = k == LK_NOT_EXISTS || k == LK_ALL || k == LK_UNIQUE;
    bool seen = false;
    for (HashRow* e = w->buckets[h % w->bucket_count]; e; e = e->next) {
        if (e->hash != h) continue;
        decode(e->row, l->subquery, work);
        if (!keys_eq(l, work) || !pair_ok(l, work)) continue;
        switch (k) {
            case LK_EXISTS: return true;
            case LK_EXISTS_OP:
                if (seen) lm_raise(3, ERR_SUBQ_CANDIDATES);
                seen = remembered = true;
                break;
            case LK_NOT_EXISTS: return false;
            case LK_ALL:
                if (!l->link_test(work)) return false;
                break;
            case LK_ANY:
            case LK_MULTI_IN:
                if (l->link_test(work)) return true;
                break;
            case LK_SINGLE:  // the single row of the sub-query: a second one fails
            case LK_ROW:
                if (seen) lm_raise(3, ERR_SUBQ_CANDIDATES);
                seen = true;
                remembered = l->link_test(work);
                break;
            case LK_UNIQUE:
                if (seen) return false;
                seen = true;
                break;
            default: break;
        }
    }
    if (k == LK_SINGLE && !seen) return zero_test(l, work);
    return remembered;
}

// ---- build ------------------------------------------------------------------------------

static void preset_probe(HashLink* l, char* work);
static void preset_outer_probe(HashLink* l, char* work);

void HashLink::prepare(char* work) {
    HLWork* w = hw(this, work);
    Scan* b = dir ? outer : subquery;
    w->outer_more = 0;
    w->batches = 1;
    w->build_open = 1;
    if (!b->begin(work)) {
        w->build_open = 0;
        w->bucket_count = 10;
        w->buckets = (HashRow**)mc_alloc0(curr_mem(), sizeof(HashRow*) * 10);
        w->prepared = 1;
        return;
    }
    fill(work);
}

// The index link (reversed, the sub-query read through its index): the outer
// rows come in batches of kIdxLinkBatch, each stored, probed and walked before
// the next is read. An outer row's candidates are the sub-query rows with its
// keys, which the probe of its own batch finds, so the verdicts are those of
// one table of all rows.
bool HashLink::next_batch(char* work) {
    HLWork* w = hw(this, work);
    if (!w->outer_more) return false;
    free_sga_mems(w->sga);
    mc_free(w->buckets);
    w->buckets = nullptr;
    w->bucket_count = 0;
    w->entries = 0;
    w->walk_head = w->walk_pos = nullptr;
    w->walk_started = 0;
    w->outer_more = 0;
    w->batches++;
    fill(work);
    return true;
}

void HashLink::fill(char* work) {
    HLWork* w = hw(this, work);
    Scan* b = dir ? outer : subquery;
    bool batched = dir && probe;
    uint64_t taken = 0;
    HashRow* chain = nullptr;
    for (;;) {
        if (batched && !w->parti_mode && taken == (uint64_t)kIdxLinkBatch) {
            w->outer_more = 1;
            break;
        }
        if (!b->next(work)) break;
        taken++;
        // An input may deliver each row in other cells (a table scan
        // delivers its current store's).
        LMVar* cells = b->wk(work)->cells;
        uint32_t h;
        if (dir) {
            // Outer rows are all stored: a NULL key only means no candidate.
            compute_keys(this, work);
            h = hash_cells(this, w->key_cells);
        } else {
            if (not_in(this)) {
                bool all_null = true, some_null = false;
                for (int i = 0; i < cmp_count; i++) {
                    bool n = var_is_null(&cells[cmp_cols[i]]);
                    all_null = all_null && n;
                    some_null = some_null || n;
                }
                if (cmp_count == 0 || all_null) {
                    // NOT IN over a row of NULLs is never TRUE: nothing is delivered.
                    w->never = 1;
                    break;
                }
                w->build_rows++;
                if (some_null) {
                    int len;
                    SRow* img = image_of(b, work, len);
                    AsideRow* a = (AsideRow*)mc_alloc(curr_mem(), (uint32_t)(sizeof(AsideRow) + len));
                    memcpy(a->row, img, (size_t)len);
                    mc_free(img);
                    a->next = w->partial;
                    w->partial = a;
                    continue;
                }
            } else if (cells_have_null(cells, key_count)) {
                continue;  // can be no row's candidate
            }
            h = hash_cells(this, cells);
        }
        int D = count_vars_len(cells, b->target_num);
        int width = D >= 256 ? 2 : 1;
        int head = 2 + (b->target_num + 7) / 8 + b->target_num * width;
        int L = head + D;
        if (w->parti_mode) {
            int len;
            SRow* img = image_of(b, work, len);
            spill_put(&w->sp, 1, h, img);
            mc_free(img);
            continue;
        }
        HashRow* e;
        if (w->entries < POOL_ENTRIES)
            e = (HashRow*)mc_alloc(&w->sga.aux_mem.head, (uint32_t)(L + offsetof(HashRow, row)));
        else
            e = (HashRow*)alloc_sga_mem(w->sga, (int32_t)(L + offsetof(HashRow, row)));
        if (!e) {
            start_parti_mode(work, chain, w->entries, 0);
            chain = nullptr;
            free_sga_mems(w->sga);
            int len;
            SRow* img = image_of(b, work, len);
            spill_put(&w->sp, 1, h, img);
            mc_free(img);
            continue;
        }
        build_srow(cells, b->target_num, (SRow*)e->row, head, D);
        e->hash = h;
        e->next = chain;
        chain = e;
        w->entries++;
    }
    if (!w->outer_more) {
        b->stop(work);
        w->build_open = 0;
    }
    if (!w->parti_mode) {
        build_hash_table(work, chain, w->entries);
        if (dir) {
            Scan* s = subquery;
            w->other_open = 1;
            if (probe) preset_probe(this, work);
            if (s->begin(work))
                while (s->next(work)) mark_with(this, work);
            s->stop(work);
            w->other_open = 0;
            chain_walk(this, work);
        }
    } else {
        spill_release(&w->sp, 1);
        prepare_outer_rows(work);
        spill_release(&w->sp, 2);
    }
    w->prepared = 1;
}

// The index link: the sub-query's index scan is begun over the keys of
// every stored outer row (a NULL key concerns no row: not looked up).
static void preset_probe(HashLink* l, char* work) {
    HLWork* w = hw(l, work);
    MemCtx* km = create_link_mem(curr_mem(), false);
    XVector<Key*> keys;
    try {
        for (uint32_t b = 0; b < w->bucket_count; b++)
            for (HashRow* e = w->buckets[b]; e; e = e->next) {
                decode(e->row, l->outer, work);
                compute_keys(l, work);
                auto* k = (Key*)mc_alloc0(km, (uint32_t)(sizeof(Key) + sizeof(KeyCell) * (size_t)l->probe_num));
                k->num = l->probe_num;
                bool null_key = false;
                for (int j = 0; j < l->probe_num; j++) {
                    LMVar* v = &w->key_cells[l->probe_key[j]];
                    null_key |= var_is_null(v);
                    k->cells[j].val = (LMVar*)mc_alloc0(km, sizeof(LMVar));
                    CopyVar(km, k->cells[j].val, v);
                    k->cells[j].type_id = l->key_exprs[l->probe_key[j]]->type;
                }
                if (!null_key) keys.add(k);
            }
        l->probe->preset_keys(work, keys);
    } catch (...) {
        keys.clear();
        clear_link_mem(km);
        mc_free(km);
        throw;
    }
    keys.clear();
    clear_link_mem(km);
    mc_free(km);
}

// The other form: the outer table's index scan is begun over the keys of
// every stored sub-query row (its first key_count columns).
static void preset_outer_probe(HashLink* l, char* work) {
    HLWork* w = hw(l, work);
    MemCtx* km = create_link_mem(curr_mem(), false);
    XVector<Key*> keys;
    try {
        for (uint32_t b = 0; b < w->bucket_count; b++)
            for (HashRow* e = w->buckets[b]; e; e = e->next) {
                decode(e->row, l->subquery, work);
                LMVar* cells = l->subquery->wk(work)->cells;
                auto* k =
                    (Key*)mc_alloc0(km, (uint32_t)(sizeof(Key) + sizeof(KeyCell) * (size_t)l->outer_probe_num));
                k->num = l->outer_probe_num;
                bool null_key = false;
                for (int j = 0; j < l->outer_probe_num; j++) {
                    LMVar* v = &cells[l->outer_probe_key[j]];
                    null_key |= var_is_null(v);
                    k->cells[j].val = (LMVar*)mc_alloc0(km, sizeof(LMVar));
                    CopyVar(km, k->cells[j].val, v);
                    k->cells[j].type_id = l->key_exprs[l->outer_probe_key[j]]->type;
                }
                if (!null_key) keys.add(k);
            }
        l->outer_probe->preset_keys(work, keys);
    } catch (...) {
        keys.clear();
        clear_link_mem(km);
        mc_free(km);
        throw;
    }
    keys.clear();
    clear_link_mem(km);
    mc_free(km);
}

bool HashLink::parti_begin(char* work, int n) {
    HLWork* w = hw(this, work);
    free_sga_mems(w->sga);
    mc_free(w->buckets);
    w->buckets = nullptr;
    w->bucket_count = 0;
    if (w->sp.cur_parti >= 0 && w->sp.cur_parti < w->sp.parti_num) {
        vf_release_buff(w->sp.partis[w->sp.cur_parti].file1);
        vf_release_buff(w->sp.partis[w->sp.cur_parti].file2);
    }
    w->sp.cur_parti = n;
    HashParti* p = &w->sp.partis[n];
    load_inner_rows(work, p->file1, p->rows1);
    vf_seek(p->file2, 0, 0);
    if (dir) {
        while (read_outer_row(work)) mark_with(this, work);
        chain_walk(this, work);
        vf_release_buff(p->file2);
    }
    return true;
}

// ---- the operator -----------------------------------------------------------------------

bool HashLink::begin(char* work) {
    HLWork* w = hw(this, work);
    w->h.row_cnt = 0;
    w->h.end_mark = 0;
    if (filter && filter->tag == EV_CONST && !cond_true(filter, work)) {
        w->h.end_mark = 1;
        return false;
    }
    // A new pass, whether or not stop came first: the table stays, the
    // walk and the outer input start over.
    bool again = w->prepared;
    // A link that stored its outer rows in batches holds only the last one:
    // a new pass reads them again.
    if (w->prepared && dir && probe && (w->outer_more || w->batches > 1)) {
        stop(work);
        again = false;
    }
    if (!w->prepared) prepare(work);
    w->h.end_mark = w->never;
    if (w->parti_mode) return parti_begin(work, 0);
    if (dir) {
        w->walk_pos = nullptr;
        w->walk_started = 0;
        return true;
    }
    if (again) outer->stop(work);
    if (outer_probe) preset_outer_probe(this, work);
    return outer->begin(work);
}

bool HashLink::next(char* work) {
    HLWork* w = hw(this, work);
    w->h.row_cnt++;
    check_cancel(work);
    if (w->h.end_mark) return false;
    if (dir) {
        for (;;) {
            w->walk_pos = w->walk_started ? (w->walk_pos ? w->walk_pos->next : nullptr) : w->walk_head;
            w->walk_started = 1;
            if (!w->walk_pos) {
                if (w->parti_mode && w->sp.cur_parti < w->sp.parti_num - 1) {
                    parti_begin(work, w->sp.cur_parti + 1);
                    continue;
                }
                if (!w->parti_mode && next_batch(work)) {
                    if (w->parti_mode) parti_begin(work, 0);
                    continue;
                }
                w->h.cells = w->own_cells;
                return false;
            }
            HashRow* e = w->walk_pos;
            if (!deliverable(this, work, e)) continue;
            decode(e->row, outer, work);
            if (filter && !cond_true(filter, work)) continue;
            w->h.cells = outer->wk(work)->cells;
            return true;
        }
    }
    for (;;) {
        if (w->parti_mode) {
            if (!read_outer_row(work)) {
                if (w->sp.cur_parti < w->sp.parti_num - 1) {
                    parti_begin(work, w->sp.cur_parti + 1);
                    continue;
                }
                w->h.cells = w->own_cells;
                return false;
            }
        } else if (!outer->next(work)) {
            w->h.cells = w->own_cells;
            return false;
        }
        if (!judge(this, work)) continue;
        if (filter && !cond_true(filter, work)) continue;
        // The row's cells as the outer input delivered them (they may move
        // from row to row).
        w->h.cells = outer->wk(work)->cells;
        return true;
    }
}

void HashLink::pause(char* work) {
    HLWork* w = hw(this, work);
    if (w->parti_mode && w->sp.cur_parti >= 0) vf_release_buff(w->sp.partis[w->sp.cur_parti].file2);
    if (dir) {
        subquery->pause(work);
        if (w->outer_more) outer->pause(work);  // open between batches
    } else {
        outer->pause(work);
    }
}

void HashLink::stop(char* work) {
    HLWork* w = hw(this, work);
    if (w->prepared && !w->parti_mode && !dir) outer->stop(work);
    if (w->build_open) (dir ? outer : subquery)->stop(work);
    if (w->other_open) (dir ? subquery : outer)->stop(work);
    w->build_open = w->other_open = 0;
    w->outer_more = 0;
    w->batches = 0;
    free_sga_mems(w->sga);
    if (w->parti_mode) spill_drop(&w->sp);
    w->parti_mode = 0;
    w->walk_head = w->walk_pos = nullptr;
    w->walk_started = 0;
    mc_free(w->buckets);
    w->buckets = nullptr;
    w->bucket_count = 0;
    while (w->partial) {
        AsideRow* a = w->partial;
        w->partial = a->next;
        mc_free(a);
    }
    w->build_rows = 0;
    w->entries = 0;
    w->never = 0;
    w->prepared = 0;
    ReleaseVar(&w->probe_row);
    memset(&w->probe_row, 0, sizeof w->probe_row);
}

void HashLink::clean(char* work) {
    HLWork* w = hw(this, work);
    outer->clean(work);
    subquery->clean(work);
    auto drop = [](LMVar* cells, int n) {
        if (!cells) return;
        for (int i = 0; i < n; i++) ReleaseVar(&cells[i]);
        mc_free(cells);
    };
    drop(w->own_cells, target_num);
    drop(w->key_cells, key_count);
    drop(w->cmp_cells, cmp_count);
    mc_free(w->other_cells);  // references only
    w->own_cells = w->key_cells = w->cmp_cells = w->other_cells = nullptr;
    w->h.cells = nullptr;
}
