// B-tree index rows of table rows (insert with split-and-retry, deferred
// and immediate delete) and the unique and foreign-key checks.
//
// Retries are bounded: an insert asks for at most 100 let splits (error
// 47 after that), and a let that answers "not the major copy" (1132) to an
// insert or a delete is routed again at most major_retry_num times, 50 ms
// apart, before the error is raised.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <algorithm>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "catalog/constraint.h"
#include "catalog/partition.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "cluster/rfc_row.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/msg_trans.h"
#include "runtime/thd.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet.h"
#include "storage/index/btlet_build.h"
#include "storage/index/btlet_int.h"
#include "storage/index/let_form.h"
#include "storage/index/rtlet.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "storage/store_int.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "sql/exec/eval.h"

// Partition routing is the table catalog's (catalog/partition.h).

void eval_key_over_record(Eval* e, Record* rec, LMVar* out) {
    if (!compute_expr) lm_raise(3, ERR_NO_SUPPORT);
    // Column nodes read the stored-row register before the record: it is
    // cleared, or a statement's scanned row (the old row of an UPDATE, a
    // source row of INSERT ... SELECT) would be keyed instead of rec.
    struct Registers {
        Thd* t;
        SRow* srow;
        Record* rec;
        ~Registers() {
            if (!t) return;
            t->cur_srow = srow;
            t->cur_record = rec;
        }
    } saved{curr_thd(), nullptr, nullptr};
    if (saved.t) {
        saved.srow = saved.t->cur_srow;
        saved.rec = saved.t->cur_record;
        saved.t->cur_srow = nullptr;
        saved.t->cur_record = rec;
    }
    compute_expr(e, out, nullptr);
}

namespace {

enum { MAX_SPLIT_REQUESTS = 100, ERR_1132 = 1132 };

// The table's automatic-partitioning lock (kind 12) in S mode while a row
// is routed, released only by the holder that took it.
struct AutoPartiLock {
    uint64_t id = 0;
    bool took = false;
    explicit AutoPartiLock(Index* ix) {
        Table* t = ix->table;
        if (!t || !t->auto_parti_type) return;
        id = 0xC000000000000000ull | (uint64_t)(uint32_t)ix->db_id << 32 | (uint32_t)ix->table_id;
        took = glock(id, LOCK_S, -1) != LOCK_HELD;
    }
    void release() {
        if (took) gunlock(id, LOCK_S);
        took = false;
    }
    ~AutoPartiLock() { release(); }
};

bool partitioned(Index* ix) { return ix->parti.parti_type != 0 && ix->parti.parti_num > 1; }
bool auto_parti_table(Index* ix) { return ix->table && ix->table->auto_parti_type; }

int slot_of(Index* ix, Record* rec) {
    if (!partitioned(ix)) return 0;
    int (*by_rec)(Index*, Record*) = get_parti_no;
    int p = by_rec ? by_rec(ix, rec) : -1;
    if (p < 0) lm_raise(3, ERR_NO_PARTI);
    int s = 0;
    if (ix->parti.subparti_num > 1) {
        // Partitioned indexes are refused at CREATE; absent, the row fits no sub-partition and is refused.
        int (*sub_by_rec)(Index*, Record*) = get_subparti_no;
        s = sub_by_rec ? sub_by_rec(ix, rec) : -1;
        if (s < 0) lm_raise(3, ERR_NO_SUBPARTI);
    }
    return p * (ix->parti.subparti_num > 0 ? ix->parti.subparti_num : 1) + s;
}

// The value of key part j of a record: the column's cell, or the function
// key computed over the record into tmp.
const LMVar* key_value(Index* ix, int j, Record* rec, LMVar* tmp) {
    IndexKeyPart& k = ix->keys[j];
    if (k.eval && compute_expr) {
        eval_key_over_record(k.eval, rec, tmp);
        return tmp;
    }
    if (k.col_no < 0 || k.col_no >= rec->col_num) lm_raise(3, ERR_IDX_DATA, def_index_row_length);
    return &rec_cells(rec)[k.col_no];
}

// Key part j's value over rec copied into out (the current context).
void copy_key_value(Index* ix, int j, Record* rec, LMVar* out) {
    LMVar tmp{};
    try {
        CopyVar(curr_mem(), out, key_value(ix, j, rec, &tmp));
    } catch (...) {
        ReleaseVar(&tmp);
        throw;
    }
    ReleaseVar(&tmp);
}

BtLRow* lay_out(int n, const char** data, const int* lens, long long rowpos, MemCtx* mem) {
    return (BtLRow*)let_lay_out(bt_form, def_index_row_length, n, data, lens, rowpos, mem);
}

}  // namespace

BtLRow* make_bt_irow(Index* ix, Record* rec, long long rowpos, MemCtx* mem) {
    int n = ix->key_num;
    const char* data[64];
    int lens[64];
    LMVar tmp[64];
    if (n > 64) lm_raise(3, ERR_IDX_DATA, def_index_row_length);
    memset(tmp, 0, sizeof(LMVar) * (size_t)n);
    BtLRow* r = nullptr;
    try {
        for (int j = 0; j < n; j++) {
            const LMVar* v = key_value(ix, j, rec, &tmp[j]);
            data[j] = var_is_null(v) ? nullptr : var_data(v);
            lens[j] = var_is_null(v) ? 0 : (int)v->len;
        }
        r = lay_out(n, data, lens, rowpos, mem);
    } catch (...) {
        for (int j = 0; j < n; j++) ReleaseVar(&tmp[j]);
        throw;
    }
    for (int j = 0; j < n; j++) ReleaseVar(&tmp[j]);
    return r;
}

BtLRow* make_bt_irow(Index* ix, Row* row, long long rowpos, MemCtx* mem) {
    int n = ix->key_num;
    if (n > 64) lm_raise(3, ERR_IDX_DATA, def_index_row_length);
    const char* data[64];
    int lens[64];
    int cols = srow_cols(&row->body);
    for (int j = 0; j < n; j++) {
        int c = ix->keys[j].col_no;
        if (c < 0 || c >= cols || (row->body.head[2 + c / 8] & (1u << (c % 8)))) {
            data[j] = nullptr;
            lens[j] = 0;
            continue;
        }
        int l;
        data[j] = (const char*)srow_col_at(&row->body, c, l);
        lens[j] = l;
    }
    return lay_out(n, data, lens, rowpos, mem);
}

bool idx_has_func_key(Index* ix) {
    for (int j = 0; j < ix->key_num; j++)
        if (ix->keys[j].eval) return true;
    return false;
}

void idx_row_key(Index* ix, Row* row, LMVar* vals, int n) {
    if (n > ix->key_num) lm_raise(3, ERR_IDX_DATA, def_index_row_length);
    if (!row_to_record) lm_raise(3, ERR_NO_SUPPORT);
    int cols = ix->table ? ix->table->field_num : srow_cols(&row->body);
    Record* rec = row_to_record(curr_mem(), row, cols);
    for (int j = 0; j < n; j++) copy_key_value(ix, j, rec, &vals[j]);
}

// ---- splits requested by an insert ----

int idx_slot_of(Index* ix, Record* rec) { return slot_of(ix, rec); }

// A temporary table's let splits on this node: a fresh store takes the
// lower rows, a new temporary gstore after the old one the upper rows.
static void split_tmp_btlet(Index* ix, int slot, uint32_t let_gstore) { split_tmp_let(&bt_form, ix, slot, let_gstore); }

void split_tmp_let(const LetForm* f, Index* ix, int slot, uint32_t let_gstore) {
    GStore* old = get_tmp_gstore(let_gstore);
    if (!old) bt_no_store();
    uint32_t old_store = old->store_nos[0];
    LetTab* t = &ix->let_tabs[slot];
    GStore* nw = create_tmp_gstore(old->obj_key, t->head_gsto, gs_type(*old), old->encry_id);
    Store* fresh = create_tmp_store(old->gsto_no, gs_type(*old) | 1, old->encry_id, 0, 0, -1);
    GStore lower = *old;
    lower.store_nos[0] = fresh->store_no;
    Btlet* let = f ? (Btlet*)split_let(*f, old_store, lower, *nw, ix->key_num)
                   : (Btlet*)split_rtlet((uint16_t)my_node_id, old_store, lower, *nw);
    old->store_nos[0] = fresh->store_no;
    nw->next_no = old->next_no;
    old->next_no = nw->gsto_no;
    GStore* head = get_tmp_gstore(t->head_gsto);
    if (head && head->head_or_tail_no == let_gstore) head->head_or_tail_no = nw->gsto_no;
    GStore o = *old, w = *nw;
    add_new_split_btlet(ix, slot, let_gstore, let, o, w);
    mc_free(let);
    drop_tmp_store(old_store);
}

static void request_split(Index* ix, int slot, uint32_t let_gstore, unsigned version) {
    if (is_tmp_index(ix)) {
        split_tmp_btlet(ix, slot, let_gstore);
        return;
    }
    LetTab* t = &ix->let_tabs[slot];
    split_btlet_at_master(ix->db_id, ix->table_id, ix->index_id, slot, t->head_gsto, let_gstore, version,
                          ix->copy_num, ix->key_num, ix->key_types);
}

// The leaf where this thread's last unique check of an index before the
// insert (the constraint pass's, own -1) ended in a let here: the insert of
// the same row starts there when the leaf still holds its place
// (BtLeafHint). Only a guess checked against the page: one left from
// another statement costs the check and the descent from the root.
struct CheckLeaf {
    Index* ix = nullptr;
    BtLeafHint at;
};
thread_local CheckLeaf check_leaf;

// prior (may be null): the entries before the row with its key, when the
// let is here and the leaf tells them (BtPrior); else left unknown. hint (may
// be null): a leaf to start at (BtLeafHint).
static void insert_row(Index* ix, int slot, BtLRow* row, const char* msg, BtPrior* prior = nullptr,
                       const BtLeafHint* hint = nullptr) {
    int splits = 0, tries = 0;
    bool refresh = false;
    for (;;) {
        unsigned gstore = 0, version = 0;
        Tablet t = route_btidx_row(ix, slot, row, gstore, version, refresh);
        int r;
        if ((prior || hint) && t.node == my_node_id) {
            r = btlet_insert_prior(let_major_store(t), row, ix->key_types, (uint8_t)ix->key_num, prior, hint);
        } else if (prior) {
            // The let's major node reads the entries before the row off the
            // leaf it writes, as here, and says them in its answer: the
            // duplicate check then needs no search of the index there, a
            // second call to the same node.
            if (!rfc_btlet_insert_rows) lm_raise(3, ERR_NO_SUPPORT);
            BtLRow* one[1] = {row};
            *prior = BtPrior{};
            r = BT_OK;
            rfc_btlet_insert_rows(t.node, t.store, one, 1, ix->key_types, (unsigned char)ix->key_num, prior, &r);
        } else {
            r = btlet_row_at(t, true, row, ix->key_types, ix->key_num, false);
        }
        if (r == BT_OK) return;
        if (r == BT_FULL) {
            if (++splits > MAX_SPLIT_REQUESTS) lm_raise(3, ERR_DISK_SPACE);
            request_split(ix, slot, gstore, version);
            refresh = false;
            continue;
        }
        if (r == BT_NOT_MAJOR) {
            retry_after_not_major(tries);
            refresh = true;
            continue;
        }
        printf(get_xmsg(msg, false), r);
        fflush(stdout);
        lm_raise(3, r);
    }
}

static int count_live(Index* ix, XVector1K<long long>& cand, Key* key, int* table_cols, bool fkey,
                      XVector1K<long long>* keep);

static int check_core(Index* ix, Key* key, int* table_cols, long long own, bool fkey,
                      XVector1K<long long>* keep = nullptr, const long long* skip = nullptr, int nskip = 0);

namespace {
bool in_list(long long v, const long long* list, int n) {
    for (int i = 0; i < n; i++)
        if (list[i] == v) return true;
    return false;
}
}  // namespace

// The duplicate check of an entry just inserted: it counts the live rows
// among the entries with the key that stand before it (prior, when the
// insert could read them off its leaf; else the index is searched), the
// entries at the row positions skip (rows of the statement that follow
// this one, whose entries went in before this check) left out. A conflict
// takes the entry out again and raises 13001.
static void check_inserted(Index* ix, Record* rec, long long rowpos, const BtPrior& prior, const long long* skip,
                           int nskip) {
    if (ix->valid <= 0) return;
    if (prior.known) {
        bool any = false;
        for (int i = 0; i < prior.num && !any; i++) any = !in_list(prior.pos[i], skip, nskip);
        if (!any) return;
    }
    int n = ix->key_num;
    Key* key = (Key*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key) + sizeof(KeyCell) * (size_t)n));
    LMVar* vals = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)n));
    int* cols = (int*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int) * (size_t)n));
    int conflicts = 0;
    try {
        key->num = n;
        for (int j = 0; j < n; j++) {
            key->cells[j].type_id = ix->key_types[j];
            key->cells[j].val = &vals[j];
            CopyVar(curr_mem(), &vals[j], key_value(ix, j, rec, &vals[j]));
            cols[j] = ix->keys[j].col_no;
        }
        if (prior.known) {
            XVector1K<long long> cand;
            for (int i = 0; i < prior.num; i++)
                if (!in_list(prior.pos[i], skip, nskip)) cand.add(prior.pos[i]);
            try {
                conflicts = count_live(ix, cand, key, cols, false, nullptr);
            } catch (...) {
                cand.clear();
                throw;
            }
            cand.clear();
        } else {
            conflicts = check_core(ix, key, cols, rowpos, false, nullptr, skip, nskip);
        }
    } catch (...) {
        for (int j = 0; j < n; j++) ReleaseVar(&vals[j]);
        mc_free(vals);
        mc_free(key);
        mc_free(cols);
        throw;
    }
    for (int j = 0; j < n; j++) ReleaseVar(&vals[j]);
    mc_free(vals);
    mc_free(key);
    mc_free(cols);
    if (conflicts) {
        delete_btidx_immediate(ix, rec, rowpos);
        lm_raise(3, ERR_DUP_VAL_ON_INDEX);
    }
}

bool btidx_checks_duplicates(const Index* ix, bool check) { return check && (ix->is_primary || ix->is_unique); }

void insert_btidx(Index* ix, Record* rec, long long rowpos, bool check) {
    bool eff = btidx_checks_duplicates(ix, check);
    int slot = slot_of(ix, rec);
    BtLRow* row = make_bt_irow(ix, rec, rowpos, curr_mem());
    // The duplicate check below counts the entries with the key that stand
    // before this one (a later inserter of the key lands after it and is
    // refused by its own check). Where the index search would look in this
    // slot alone, the insert reads them off the leaf it writes, and the
    // search from the root is needed only when the leaf cannot tell.
    BtPrior prior;
    bool one_slot = !partitioned(ix) && !auto_parti_table(ix);
    BtLeafHint hint;
    if (check_leaf.ix == ix) hint = check_leaf.at;
    check_leaf.ix = nullptr;
    try {
        insert_row(ix, slot, row, "insert_btidx err_no=%d\r\n", eff && one_slot ? &prior : nullptr,
                   hint.page > 0 ? &hint : nullptr);
    } catch (...) {
        mc_free(row);
        throw;
    }
    mc_free(row);
    if (eff) check_inserted(ix, rec, rowpos, prior, nullptr, 0);
}

// ---- the entries of a statement's rows, let by let ----

int btidx_cmp_keys(Index* ix, const BtLRow* a, const BtLRow* b) {
    return bt_cmp_views(lview(a), lview(b), ix->key_types, ix->key_num);
}

bool btidx_key_has_null(Index* ix, Record* rec) {
    bool null = false;
    for (int j = 0; j < ix->key_num && !null; j++) {
        LMVar tmp{};
        null = var_is_null(key_value(ix, j, rec, &tmp));
        ReleaseVar(&tmp);
    }
    return null;
}

namespace {
// The first pieces of a round's lets on other nodes, posted before the
// round's lets are gone through (rfc_btlet_insert_rows_post), at most one
// call a node at a time: each node serves its piece while this node does
// its own lets and waits for the others. A call still posted when the
// routine leaves (an error) is dropped: its answer is waited for and its
// acknowledgements counted.
struct LetPosts {
    LetRowsCall** call = nullptr;  // by let of the round, null when none
    int* k = nullptr;              // the posted piece's row count
    int nlets = 0;
    ~LetPosts() { drop(); }
    void drop() {
        for (int l = 0; l < nlets; l++)
            if (call[l]) {
                LetRowsCall* c = call[l];
                call[l] = nullptr;
                rfc_btlet_insert_rows_drop(c);
            }
    }
};
}  // namespace

void insert_btidx_entries(Index* ix, Record** recs, const long long* pos, int n, BtPrior* priors, MemCtx* mem) {
    if (n <= 0) return;
    bool one_slot = !partitioned(ix) && !auto_parti_table(ix);
    int* slots = (int*)mc_alloc0(mem, (uint32_t)(sizeof(int) * (size_t)n));
    BtLRow** rows = (BtLRow**)mc_alloc0(mem, (uint32_t)(sizeof(BtLRow*) * (size_t)n));
    Tablet* at = (Tablet*)mc_alloc0(mem, (uint32_t)(sizeof(Tablet) * (size_t)n));
    int* todo = (int*)mc_alloc0(mem, (uint32_t)(sizeof(int) * (size_t)n));
    int* next = (int*)mc_alloc0(mem, (uint32_t)(sizeof(int) * (size_t)n));
    bool* sent = (bool*)mc_alloc0(mem, (uint32_t)n);
    BtLRow** part = (BtLRow**)mc_alloc0(mem, (uint32_t)(sizeof(BtLRow*) * RFC_BTLET_ROWS_MAX));
    int* part_of = (int*)mc_alloc0(mem, (uint32_t)(sizeof(int) * RFC_BTLET_ROWS_MAX));
    BtPrior* got = (BtPrior*)mc_alloc0(mem, (uint32_t)(sizeof(BtPrior) * RFC_BTLET_ROWS_MAX));
    // The round's lets in the order of their first rows (let_at: that
    // row's place in todo).
    int* let_at = (int*)mc_alloc0(mem, (uint32_t)(sizeof(int) * (size_t)n));
    const bool posting =
        rfc_btlet_insert_rows_post && rfc_btlet_insert_rows_take && rfc_btlet_insert_rows_drop;
    LetPosts posts;
    if (posting) {
        posts.call = (LetRowsCall**)mc_alloc0(mem, (uint32_t)(sizeof(LetRowsCall*) * (size_t)n));
        posts.k = (int*)mc_alloc0(mem, (uint32_t)(sizeof(int) * (size_t)n));
    }
    // A let here gone through ahead, while the other nodes serve their
    // pieces (posting): ahead[l] 1 every row of it in, 2 stopped at
    // todo[ahead_b[l]] with status ahead_st[l], 3 an error held (held).
    // A let on another node whose posted piece's answer was taken between
    // the lets here (take_ahead): 4, ahead_b[l] of its rows in, stopped by
    // ahead_st[l] when fewer than posts.k[l], their priors in taken[l]; 3
    // when the take raised.
    int* ahead = nullptr;
    int* ahead_b = nullptr;
    int* ahead_st = nullptr;
    BtPrior** taken = nullptr;
    int* waiting = nullptr;
    ErrSlot* held = nullptr;
    if (posting) {
        ahead = (int*)mc_alloc0(mem, (uint32_t)(sizeof(int) * (size_t)n));
        ahead_b = (int*)mc_alloc0(mem, (uint32_t)(sizeof(int) * (size_t)n));
        ahead_st = (int*)mc_alloc0(mem, (uint32_t)(sizeof(int) * (size_t)n));
        taken = (BtPrior**)mc_alloc0(mem, (uint32_t)(sizeof(BtPrior*) * (size_t)n));
        waiting = (int*)mc_alloc0(mem, (uint32_t)(sizeof(int) * (size_t)n));
    }
    for (int i = 0; i < n; i++) {
        slots[i] = slot_of(ix, recs[i]);
        rows[i] = make_bt_irow(ix, recs[i], pos[i], mem);
        priors[i] = BtPrior{};
        todo[i] = i;
    }
    auto same_let = [](const Tablet& x, const Tablet& y) { return x.node == y.node && x.store == y.store; };
    // Row i went in with the entries before it p (for a partitioned index
    // kept for the check to judge, BtPrior::in_slot).
    auto keep_prior = [&](int i, const BtPrior& p) {
        BtPrior& pr = priors[i];
        pr = p;
        if (!one_slot) {
            pr.in_slot = pr.known && !auto_parti_table(ix);
            pr.slot = slots[i];
            pr.known = false;
        }
    };
    // Posts let l's first piece (the rows a piece from its first row on
    // takes, as the loop below gathers them) unless another call to its
    // node is posted. A post that fails is left to the loop, whose own
    // call then meets the failure at that let, in the lets' order.
    auto post_first = [&](int l, int ntodo) {
        const Tablet tab = at[todo[let_at[l]]];
        if (posts.call[l] || ahead[l]) return;  // posted already, or its answer taken
        for (int m = 0; m < posts.nlets; m++)
            if (posts.call[m] && at[todo[let_at[m]]].node == tab.node) return;
        int k = 0, bytes = 0;
        for (int b = let_at[l]; b < ntodo && k < RFC_BTLET_ROWS_MAX && bytes < 24000; b++) {
            int i = todo[b];
            if (sent[b] || !same_let(at[i], tab)) continue;
            part[k++] = rows[i];
            bytes += std::abs((int)rows[i]->len) + 2;
        }
        try {
            posts.call[l] = rfc_btlet_insert_rows_post(tab.node, tab.store, part, k, ix->key_types,
                                                       (unsigned char)ix->key_num);
            posts.k[l] = k;
        } catch (LMEx1&) {
            clear_thd_error();
        }
    };
    // The answers of the pieces posted so far, taken between the lets here
    // (in the lets' order), so that each of those nodes gets its next let's
    // piece at once and serves it while this node does its next let, not
    // only once the loop below meets the first. What an answer says is
    // kept for the loop, which meets it in the lets' order (ahead 4); a
    // take that raised holds its error as a let here does (3), and the
    // lets here stop after it (false).
    auto take_ahead = [&](int ntodo) {
        int nw = 0;
        for (int r = 0; r < posts.nlets; r++)
            if (posts.call[r]) waiting[nw++] = r;
        for (int w = 0; w < nw; w++) {
            const int r = waiting[w];
            LetRowsCall* c = posts.call[r];
            posts.call[r] = nullptr;
            BtPrior* pr = (BtPrior*)mc_alloc0(mem, (uint32_t)(sizeof(BtPrior) * (size_t)posts.k[r]));
            try {
                int st = BT_OK;
                ahead_b[r] = rfc_btlet_insert_rows_take(c, pr, &st);
                ahead_st[r] = st;
            } catch (LMEx1&) {
                if (!held) held = new (mc_alloc_size(mem, sizeof(ErrSlot))) ErrSlot();
                else *held = ErrSlot();
                clear_thd_error();
                ahead[r] = 3;
                return false;
            }
            taken[r] = pr;
            ahead[r] = 4;
            const uint16_t node = at[todo[let_at[r]]].node;
            for (int m = r + 1; m < posts.nlets; m++)
                if (at[todo[let_at[m]]].node == node) {
                    post_first(m, ntodo);
                    break;
                }
        }
        return true;
    };
    // Each round routes the rows still to go and sends each let's rows in
    // their order; a row its let cannot take now (full: a split; or no
    // longer the major copy) goes in singly as insert_btidx puts it, and
    // the let's rows after it wait for the next round, routed again. The
    // first pieces of lets on other nodes are posted first; the lets are
    // then gone through in their order, taking a posted piece's answer
    // where the piece would have been sent, so that every answer and error
    // is met where it was met one piece after the other.
    int ntodo = n;
    while (ntodo > 0) {
        int nlets = 0;
        for (int a = 0; a < ntodo; a++) {
            unsigned g = 0, v = 0;
            at[todo[a]] = route_btidx_row(ix, slots[todo[a]], rows[todo[a]], g, v, false);
            sent[a] = false;
            int l = 0;
            while (l < nlets && !same_let(at[todo[let_at[l]]], at[todo[a]])) l++;
            if (l == nlets) let_at[nlets++] = a;
        }
        int nnext = 0;
        if (posting) {
            posts.drop();
            posts.nlets = nlets;
            bool remote = false;
            for (int l = 0; l < nlets; l++) {
                ahead[l] = 0;
                if (at[todo[let_at[l]]].node != my_node_id) {
                    post_first(l, ntodo);
                    remote = remote || posts.call[l];
                }
            }
            // The lets here, in their order, while the posted pieces are
            // served. A let's first row it cannot take (a status other
            // than BT_OK) is left to the loop below, which meets it where it
            // met it before; an error is held and raised there, in the
            // lets' order, and stops the lets here after it.
            for (int l = 0; remote && l < nlets; l++) {
                const int a = let_at[l];
                const Tablet tab = at[todo[a]];
                if (tab.node != my_node_id) continue;
                int b = a;
                try {
                    Store* st_let = let_major_store(tab);
                    for (; b < ntodo; b++) {
                        int i = todo[b];
                        if (sent[b] || !same_let(at[i], tab)) continue;
                        BtPrior p{};
                        int st = btlet_insert_prior(st_let, rows[i], ix->key_types, (uint8_t)ix->key_num, &p);
                        if (st != BT_OK) {
                            ahead[l] = 2;
                            ahead_b[l] = b;
                            ahead_st[l] = st;
                            break;
                        }
                        sent[b] = true;
                        keep_prior(i, p);
                    }
                    if (!ahead[l]) ahead[l] = 1;
                } catch (LMEx1&) {
                    if (!held) held = new (mc_alloc_size(mem, sizeof(ErrSlot))) ErrSlot();
                    else *held = ErrSlot();
                    clear_thd_error();
                    ahead[l] = 3;
                    break;
                }
                if (ahead[l] == 2 && ahead_st[l] != BT_FULL && ahead_st[l] != BT_NOT_MAJOR) break;
                if (!take_ahead(ntodo)) break;
            }
        }
        for (int l = 0; l < nlets; l++) {
            const int a = let_at[l];
            const Tablet tab = at[todo[a]];
            bool stopped = false;
            if (posting && ahead[l] && ahead[l] != 4) {
                if (ahead[l] == 3) {
                    held->restore();
                    lm_raise0();
                }
                if (ahead[l] == 1) continue;
                // Stopped: that row goes in singly, the let's rows after it
                // wait for the next round, as a stop in the loop does.
                int st = ahead_st[l], i = todo[ahead_b[l]];
                if (st != BT_FULL && st != BT_NOT_MAJOR) {
                    printf(get_xmsg("insert_btidx err_no=%d\r\n", false), st);
                    fflush(stdout);
                    lm_raise(3, st);
                }
                sent[ahead_b[l]] = true;
                insert_row(ix, slots[i], rows[i], "insert_btidx err_no=%d\r\n", one_slot ? &priors[i] : nullptr);
                for (int b = ahead_b[l] + 1; b < ntodo; b++)
                    if (!sent[b] && same_let(at[todo[b]], tab)) {
                        sent[b] = true;
                        next[nnext++] = todo[b];
                    }
                continue;
            }
            for (int b = a; b < ntodo;) {
                const bool first = b == a;
                // The next piece: this let's rows from b on, at most
                // RFC_BTLET_ROWS_MAX rows or 24,000 bytes.
                int k = 0, bytes = 0;
                for (; b < ntodo && k < RFC_BTLET_ROWS_MAX && bytes < 24000; b++) {
                    int i = todo[b];
                    if (sent[b] || !same_let(at[i], tab)) continue;
                    sent[b] = true;
                    if (stopped) {
                        next[nnext++] = i;
                        continue;
                    }
                    part[k] = rows[i];
                    part_of[k++] = i;
                    bytes += std::abs((int)rows[i]->len) + 2;
                }
                if (!k) continue;
                int st = BT_OK, done = 0;
                if (tab.node == my_node_id) {
                    Store* s = let_major_store(tab);
                    for (; done < k; done++) {
                        got[done] = BtPrior{};
                        st = btlet_insert_prior(s, part[done], ix->key_types, (uint8_t)ix->key_num, &got[done]);
                        if (st != BT_OK) break;
                    }
                } else if (first && posting && ahead[l] == 4) {
                    // Its answer taken ahead (take_ahead), met here.
                    if (posts.k[l] != k) lm_raise(3, ERR_DATA_FORMAT);
                    done = ahead_b[l];
                    st = ahead_st[l];
                    for (int d = 0; d < done; d++) got[d] = taken[l][d];
                } else if (first && posting && posts.call[l]) {
                    LetRowsCall* c = posts.call[l];
                    posts.call[l] = nullptr;
                    if (posts.k[l] != k) {
                        rfc_btlet_insert_rows_drop(c);
                        lm_raise(3, ERR_DATA_FORMAT);
                    }
                    done = rfc_btlet_insert_rows_take(c, got, &st);
                } else {
                    if (!rfc_btlet_insert_rows) lm_raise(3, ERR_NO_SUPPORT);
                    done = rfc_btlet_insert_rows(tab.node, tab.store, part, k, ix->key_types,
                                                 (unsigned char)ix->key_num, got, &st);
                }
                for (int d = 0; d < done; d++) keep_prior(part_of[d], got[d]);
                if (done == k) continue;
                if (st != BT_FULL && st != BT_NOT_MAJOR) {
                    printf(get_xmsg("insert_btidx err_no=%d\r\n", false), st);
                    fflush(stdout);
                    lm_raise(3, st);
                }
                int i = part_of[done];
                insert_row(ix, slots[i], rows[i], "insert_btidx err_no=%d\r\n", one_slot ? &priors[i] : nullptr);
                for (int d = done + 1; d < k; d++) next[nnext++] = part_of[d];
                stopped = true;
            }
            // This node's next let in the order gets its piece posted.
            if (posting && tab.node != my_node_id)
                for (int m = l + 1; m < nlets; m++)
                    if (at[todo[let_at[m]]].node == tab.node) {
                        post_first(m, ntodo);
                        break;
                    }
        }
        // The rows left keep their order.
        std::sort(next, next + nnext);
        memcpy(todo, next, sizeof(int) * (size_t)nnext);
        ntodo = nnext;
    }
}

void check_btidx_entry(Index* ix, Record* rec, long long rowpos, const BtPrior& prior, const long long* skip,
                       int nskip) {
    check_inserted(ix, rec, rowpos, prior, skip, nskip);
}

void insert_btidx(Index* ix, Row* row, long long rowpos, bool) {
    // Rows of a bulk import: unpartitioned slot unless the catalog routes it.
    int slot = 0;
    if (partitioned(ix)) lm_raise(3, ERR_NO_PARTI);
    BtLRow* irow = make_bt_irow(ix, row, rowpos, curr_mem());
    try {
        insert_row(ix, slot, irow, "ERR_NO=%d\r\n");
    } catch (...) {
        mc_free(irow);
        throw;
    }
    mc_free(irow);
}

// ---- delete ----

namespace {
struct BtDel {
    Index* ix;
    BtLRow* row;
};
int bt_del_in(Store* s, void* arg, bool in_full) {
    BtDel* d = (BtDel*)arg;
    return btlet_delete(s, d->row, d->ix->key_types, (uint8_t)d->ix->key_num, in_full);
}
}  // namespace

void btidx_del_irow(Index* ix, int slot, BtLRow* row) {
    bool refresh = false;
    int tries = 0;
    BtDel d{ix, row};
    for (;;) {
        int count = 0;
        Tablet* lets = get_del_btlets(ix, slot, row, count, refresh);
        int r = BT_NOT_MAJOR;
        try {
            for (int i = 0; i < count; i++) {
                if (lets[i].node == my_node_id) {
                    Store* s = let_major_store(lets[i]);
                    r = bt_del_in(s, &d, false);
                    if (r == BT_FULL) r = delete_in_full_let(ix, s, bt_del_in, &d);
                } else if (!node_alive(lets[i].node)) {
                    // Skipped, the entry would stay behind (a unique key
                    // refusing its re-insert, the copies differing). Its
                    // major copy may have moved to a survivor: the lets are
                    // looked up again; a node still not alive refuses the
                    // statement, as a row change there does.
                    if (refresh) lm_raise(3, ERR_NODE_FAILED);
                    r = BT_NOT_MAJOR;
                } else {
                    // A let on another node that a split may be copying
                    // (47) is looked up again once the split is over.
                    r = btlet_row_at(lets[i], false, row, ix->key_types, ix->key_num, false);
                    if (r == BT_FULL) r = BT_NOT_MAJOR;
                }
                if (r == BT_OK || r == BT_NOT_MAJOR) break;
            }
        } catch (...) {
            if (lets) mc_free(lets);
            throw;
        }
        if (lets) mc_free(lets);
        if (r != BT_NOT_MAJOR || count == 0) return;
        retry_after_not_major(tries);
        refresh = true;
    }
}

namespace {
struct DelItem {
    Index* index;
    BtLRow* row;
    int slot;
    Key* parti_key;  // a local index of an auto-partitioned table: the row's partition key
};

bool auto_parti(Index* ix) { return ix->table && ix->table->auto_parti_type; }

// The row's partition key values, copied into mem.
Key* parti_key_of(Index* ix, Record* rec, MemCtx* mem) {
    int n = ix->parti.parti_key_num;
    Key* k = (Key*)mc_alloc0(mem, (uint32_t)(sizeof(Key) + sizeof(KeyCell) * (size_t)(n > 0 ? n : 1)));
    LMVar* vals = (LMVar*)mc_alloc0(mem, (uint32_t)(sizeof(LMVar) * (size_t)(n > 0 ? n : 1)));
    k->num = n;
    for (int i = 0; i < n; i++) {
        int c = ix->parti.parti_keys[i];
        k->cells[i].val = &vals[i];
        if (c >= 0 && c < rec->col_num) {
            k->cells[i].type_id = ix->table && c < ix->table->field_num && ix->table->fields[c].type
                                      ? ix->table->fields[c].type->type_id
                                      : 0;
            CopyVar(mem, &vals[i], &rec_cells(rec)[c]);
        }
    }
    return k;
}
}  // namespace

Key* idx_parti_key_of(Index* ix, Record* rec, MemCtx* mem) { return parti_key_of(ix, rec, mem); }

void idx_run_in_parti(Index* ix, Key* parti_key, int slot, void (*run)(Index*, int, void*), void* arg) {
    AutoPartiLock apl(ix);
    if (partitioned(ix)) {
        int (*by_key)(Index*, Key*) = get_parti_no;
        slot = by_key ? by_key(ix, parti_key) : -1;
        if (slot < 0) lm_raise(3, ERR_NO_PARTI);
    }
    run(ix, slot, arg);
}

void delete_btidx_immediate(Index* ix, Record* rec, long long rowpos) {
    AutoPartiLock apl(ix);
    int slot = slot_of(ix, rec);
    BtLRow* row = make_bt_irow(ix, rec, rowpos, curr_mem());
    try {
        btidx_del_irow(ix, slot, row);
    } catch (...) {
        mc_free(row);
        throw;
    }
    mc_free(row);
}

static bool join_del_run(TransCtl* ctl, MemCtx* mem, DelItem* item);

void delete_btidx(Index* ix, Record* rec, long long rowpos) {
    TransCtl* ctl = curr_trans();
    if (is_tmp_index(ix) || !ctl) {
        BtLRow* row = make_bt_irow(ix, rec, rowpos, curr_mem());
        try {
            btidx_del_irow(ix, 0, row);
        } catch (...) {
            mc_free(row);
            throw;
        }
        mc_free(row);
        return;
    }
    int slot = partitioned(ix) && !auto_parti(ix) ? slot_of(ix, rec) : 0;
    MemCtx* mem = &ctl->mem.head;
    DelItem* item;
    bool joined = false;
    {
        SpinGuard g(trans_op_mutex(ctl));
        item = (DelItem*)mc_alloc0(mem, sizeof(DelItem));
        item->index = ix;
        item->row = make_bt_irow(ix, rec, rowpos, mem);
        item->slot = slot;
        if (auto_parti(ix) && ix->is_local) item->parti_key = parti_key_of(ix, rec, mem);
        // In a cluster the command's deletes of one index (its partition
        // slot known now) run as one run, whose entries go let by let.
        if (!item->parti_key && clu_node_num > 1) joined = join_del_run(ctl, mem, item);
    }
    if (!joined) on_cmd_idx_delay(delay_del_btidx, item);
}

// ---- the deferred deletes of one index and command, let by let ----

namespace {
struct DelRun {
    Index* index;
    int32_t n, cap;
    DelItem** items;
};
const int RUN_LOOK_BACK = 8;
}  // namespace

static void delay_del_btidx_run(void* data, bool);

// Joins item to a run of its index among the command's last few deferred
// deletes, or starts one there; false when the item goes alone.
static bool join_del_run(TransCtl* ctl, MemCtx* mem, DelItem* item) {
    int looked = 0;
    for (TransCb* cb = ctl->on_idx_delay_list; cb && looked < RUN_LOOK_BACK; cb = cb->next, looked++) {
        if (cb->fn != delay_del_btidx_run) continue;
        DelRun* run = (DelRun*)cb->data;
        if (run->index != item->index) continue;
        if (run->n == run->cap) {
            int32_t cap = 2 * run->cap;
            DelItem** grown = (DelItem**)mc_alloc(mem, (uint32_t)(sizeof(DelItem*) * (size_t)cap));
            memcpy(grown, run->items, sizeof(DelItem*) * (size_t)run->n);
            mc_free(run->items);
            run->items = grown;
            run->cap = cap;
        }
        run->items[run->n++] = item;
        return true;
    }
    DelRun* run = (DelRun*)mc_alloc0(mem, sizeof(DelRun));
    run->index = item->index;
    run->cap = 64;
    run->items = (DelItem**)mc_alloc(mem, (uint32_t)(sizeof(DelItem*) * (size_t)run->cap));
    run->items[run->n++] = item;
    // The list is the thread's transaction's; the caller holds its lock.
    TransCb* cb = (TransCb*)mc_alloc(mem, sizeof(TransCb));
    cb->fn = delay_del_btidx_run;
    cb->data = run;
    cb->level = ctl->savepoint_level;
    cb->next = ctl->on_idx_delay_list;
    ctl->on_idx_delay_list = cb;
    return true;
}

// The run's items as delay_del_btidx takes them one after another: once
// the transaction has done idx_delay_del_limit deferred deletes, those of
// an index that is neither unique nor primary are left. The entries of a
// let on another node that is alive go in one call per let (op 3); the
// rest, and an entry whose let answers 47 or 1132 (a split copying it, a
// moved major copy) and those after it, one by one as btidx_del_irow takes
// them. An error does not stop the others; the first is raised at the end.
static void delay_del_btidx_run(void* data, bool) {
    DelRun* run = (DelRun*)data;
    if (!run || !run->index || run->n <= 0) return;
    Index* ix = run->index;
    TransCtl* ctl = curr_trans();
    bool droppable = !ix->is_primary && !ix->is_unique;
    int go = 0;
    for (; go < run->n; go++) {
        if (droppable && ctl && ctl->drop_del_idx) break;
        if (ctl) {
            ctl->done_del_idx++;
            if (idx_delay_del_limit > 0 && ctl->done_del_idx > idx_delay_del_limit) ctl->drop_del_idx = 1;
        }
    }
    if (!go) return;
    MemCtx* mem = curr_mem();
    Tablet* at = (Tablet*)mc_alloc0(mem, (uint32_t)(sizeof(Tablet) * (size_t)go));
    uint8_t* state = (uint8_t*)mc_alloc0(mem, (uint32_t)go);  // 0 by let, 1 alone, 2 done
    BtLRow** part = (BtLRow**)mc_alloc0(mem, (uint32_t)(sizeof(BtLRow*) * RFC_BTLET_ROWS_MAX));
    int* part_of = (int*)mc_alloc0(mem, (uint32_t)(sizeof(int) * RFC_BTLET_ROWS_MAX));
    int* sts = (int*)mc_alloc0(mem, (uint32_t)(sizeof(int) * RFC_BTLET_ROWS_MAX));
    std::exception_ptr first;
    ErrSlot first_slot;
    auto keep_first = [&]() {
        if (!first) {
            first = std::current_exception();
            first_slot = ErrSlot();
        }
        clear_thd_error();
    };
    for (int i = 0; i < go; i++) {
        DelItem* it = run->items[i];
        int count = 0;
        Tablet* lets = nullptr;
        try {
            lets = get_del_btlets(ix, it->slot, it->row, count, false);
        } catch (LMEx&) {
            keep_first();
            count = 0;
        }
        // An entry that may lie in more than one let, or in a let here or
        // on a node not alive, goes alone.
        if (count == 1 && lets[0].node != my_node_id && node_alive(lets[0].node) && rfc_btlet_delete_rows)
            at[i] = lets[0];
        else
            state[i] = 1;
        if (lets) mc_free(lets);
    }
    for (int a = 0; a < go; a++) {
        if (state[a] != 0) continue;
        const Tablet tab = at[a];
        for (int b = a; b < go;) {
            int k = 0, bytes = 0;
            for (; b < go && k < RFC_BTLET_ROWS_MAX && bytes < 24000; b++) {
                if (state[b] != 0 || at[b].node != tab.node || at[b].store != tab.store) continue;
                state[b] = 2;
                part[k] = run->items[b]->row;
                part_of[k++] = b;
                bytes += std::abs((int)run->items[b]->row->len) + 2;
            }
            if (!k) continue;
            int tried = 0;
            try {
                tried = rfc_btlet_delete_rows(tab.node, tab.store, part, k, ix->key_types, (unsigned char)ix->key_num,
                                              sts);
            } catch (LMEx&) {
                // Taken again one by one: an entry already out answers
                // 802 there.
                clear_thd_error();
                tried = 0;
            }
            int stop = tried;
            if (tried > 0 && (sts[tried - 1] == BT_FULL || sts[tried - 1] == BT_NOT_MAJOR)) stop = tried - 1;
            for (int d = stop; d < k; d++) state[part_of[d]] = 1;
            // The let's later entries follow the one that stopped, alone.
            if (stop < k)
                for (int c = b; c < go; c++)
                    if (state[c] == 0 && at[c].node == tab.node && at[c].store == tab.store) state[c] = 1;
        }
    }
    for (int i = 0; i < go; i++) {
        if (state[i] != 1) continue;
        try {
            btidx_del_irow(ix, run->items[i]->slot, run->items[i]->row);
        } catch (LMEx&) {
            keep_first();
        }
    }
    mc_free(at);
    mc_free(state);
    mc_free(part);
    mc_free(part_of);
    mc_free(sts);
    if (first) {
        first_slot.restore();
        std::rethrow_exception(first);
    }
}

void delay_del_btidx(void* data, bool) {
    DelItem* item = (DelItem*)data;
    if (!item || !item->index || !item->row) return;
    Index* ix = item->index;
    TransCtl* ctl = curr_trans();
    if (!ix->is_primary && !ix->is_unique && ctl && ctl->drop_del_idx) return;
    if (item->parti_key) {
        // The partition set may have changed since the command: the slot is
        // found again under the automatic-partitioning lock.
        AutoPartiLock apl(ix);
        int slot = item->slot;
        if (partitioned(ix)) {
            int (*by_key)(Index*, Key*) = get_parti_no;
            slot = by_key ? by_key(ix, item->parti_key) : -1;
            if (slot < 0) lm_raise(3, ERR_NO_PARTI);
        }
        btidx_del_irow(ix, slot, item->row);
    } else {
        btidx_del_irow(ix, item->slot, item->row);
    }
    if (ctl) {
        ctl->done_del_idx++;
        if (idx_delay_del_limit > 0 && ctl->done_del_idx > idx_delay_del_limit) ctl->drop_del_idx = 1;
    }
}

// ---- unique and foreign-key checks ----

static int cmp_pos(const void* a, const void* b) {
    long long x = *(const long long*)a, y = *(const long long*)b;
    return x < y ? -1 : x > y;
}

// The rows of one global store's run runs[a .. b) that carry key, counted
// where the store's major copy lies: here, or by the remote check on its
// node under the table's character set. A node that no longer holds the
// major copy makes the check look for it again (at most 100 attempts, 10 ms
// apart), never count it as no conflict.
static int check_run(Index* ix, uint32_t g, XVector1K<long long>& runs, int a, int b, Key* key, int* table_cols,
                     bool fkey) {
    enum { NOT_MAJOR = 1132, TRIES = 100 };
    // A unique key with a function part compares each candidate row by the
    // index's key computed for it: the column the part records is none.
    Index* by = !fkey && idx_has_func_key(ix) ? ix : nullptr;
    for (int attempt = 1;; attempt++) {
        uint16_t node = 0;
        uint32_t store = 0, split = 0;
        get_major_info(g, node, store, split);
        int c;
        if (node == my_node_id) {
            Store* hs = get_store(store);
            if (!hs) lm_raise(7, ERR_STORE_SWITCHING);
            return fkey ? heap_check_fkey(hs, runs, a, b, key, table_cols)
                        : heap_check_ukey(hs, runs, a, b, key, table_cols, by);
        }
        if (!rfc_heap_chk_uk || !rfc_heap_chk_fk) lm_raise(3, ERR_STORE_SWITCHING);
        int32_t cs = ix->table ? ix->table->charset_id : 0;
        if (cs <= 0) cs = charset_number_of(nullptr);
        // The node of the store compares its rows by the index it finds in
        // its own catalogue under the index's ids.
        if (fkey)
            c = rfc_heap_chk_fk(node, store, runs, a, b, key, table_cols, cs, nullptr);
        else if (by) {
            int32_t ids[3] = {ix->db_id, ix->table_id, ix->index_id};
            c = rfc_heap_chk_uk(node, store, runs, a, b, key, table_cols, cs, ids);
        } else
            c = rfc_heap_chk_uk(node, store, runs, a, b, key, table_cols, cs, nullptr);
        if (c != -NOT_MAJOR) return c;
        if (attempt >= TRIES) lm_raise(3, NOT_MAJOR);
        usleep(10000);
        reget_gstore(g);
    }
}

namespace {
// The slots a key can be filed in: partitions p_lo .. p_hi, each with its
// sub-partitions s_lo .. s_hi of nsub (slot p x nsub + s).
struct KeySlots {
    int p_lo = 0, p_hi = 0, s_lo = 0, s_hi = 0, nsub = 1;
};

// The slots of key: one, unless a HASH (sub-)partition places keys by bytes
// that equal keys need not share (text by its collation, zoned times by
// their instant): then every member of it. 1 with ks set; 0 when no
// partition holds the key and that means no conflict (a foreign key, or
// automatic partitioning: auto_parti); else minus the error to raise.
int key_slots(Index* ix, Key* key, bool fkey, bool auto_parti, KeySlots& ks) {
    if (!partitioned(ix)) return 1;
    ks.nsub = ix->parti.subparti_num > 1 ? ix->parti.subparti_num : 1;
    if (parti_found_by_key(ix, false)) {
        int (*by_key)(Index*, Key*) = get_parti_no;
        int p = by_key ? by_key(ix, key) : -1;
        if (p < 0) {
            // No partition holds the key: no conflict with automatic
            // partitioning, no referenced row for a foreign key.
            if (fkey || auto_parti) return 0;
            return -ERR_NO_PARTI;
        }
        ks.p_lo = ks.p_hi = p;
    } else {
        ks.p_hi = ix->parti.parti_num - 1;
    }
    if (ks.nsub > 1) {
        if (parti_found_by_key(ix, true)) {
            // Partitioned indexes are refused at CREATE; absent, the key fits no sub-partition and is
            // refused.
            int s = get_subparti_no1 ? get_subparti_no1(ix, key) : -1;
            if (s < 0) return fkey ? 0 : -ERR_NO_SUBPARTI;
            ks.s_lo = ks.s_hi = s;
        } else {
            ks.s_hi = ks.nsub - 1;
        }
    }
    return 1;
}
}  // namespace

// Collects the row positions under key from the lets of its slot (stopping
// at own unless it is -1) and counts the live heap rows that carry it.
static int check_core(Index* ix, Key* key, int* table_cols, long long own, bool fkey, XVector1K<long long>* keep,
                      const long long* skip, int nskip) {
    if (ix->valid <= 0) lm_raise(3, ERR_INDEX_INVALID, ix->name ? ix->name : "");
    AutoPartiLock apl(ix);
    KeySlots ks;
    int in = key_slots(ix, key, fkey, apl.id != 0, ks);
    if (in < 0) lm_raise(3, -in);
    if (!in) return 0;
    const int p_lo = ks.p_lo, p_hi = ks.p_hi, s_lo = ks.s_lo, s_hi = ks.s_hi, nsub = ks.nsub;
    XVector1K<long long> local;
    XVector1K<long long>& cand = keep ? *keep : local;
    Tablet* lets = nullptr;
    // The check before an insert leaves the leaf it ended at for the insert.
    BtLeafHint* leaf = nullptr;
    if (own == -1 && !fkey && !keep) {
        check_leaf.ix = ix;
        check_leaf.at = BtLeafHint{};
        leaf = &check_leaf.at;
    }
    int sum = 0;
    try {
        for (int p = p_lo; p <= p_hi; p++)
            for (int sp = s_lo; sp <= s_hi; sp++) {
                int count = 0;
                lets = pick_btlets(ix, p * nsub + sp, key, count, 0, true);
                for (int i = 0; i < count; i++) {
                    // A let whose major copy is on another node is searched
                    // there (a program without the cluster pipe refuses).
                    bool met;
                    if (lets[i].node != my_node_id) {
                        int (*remote)(uint16_t, uint32_t, Key*, int, int64_t, XVector1K<long long>&) =
                            rpc_get_bt_rowposs;
                        if (!remote) lm_raise(3, ERR_NO_SUPPORT);
                        met = remote(lets[i].node, lets[i].store, key, ix->key_num, fkey ? -1 : own, cand) != 0;
                    } else {
                        Store* s = get_store(lets[i].store);
                        if (!s) lm_raise(7, ERR_STORE_SWITCHING);
                        met = btlet_get_rowposs(s, key, ix->key_num, fkey ? -1 : own, cand, leaf) != 0;
                    }
                    if (met && !fkey) break;
                }
                if (lets) mc_free(lets);
                lets = nullptr;
            }
        apl.release();
        if (nskip) {
            // Entries of later rows of the statement are not yet there for
            // this row's check.
            int m = 0;
            for (int i = 0; i < cand.count; i++)
                if (!in_list(cand[i], skip, nskip)) cand[m++] = cand[i];
            cand.count = m;
        }
        sum = count_live(ix, cand, key, table_cols, fkey, keep);
    } catch (...) {
        local.clear();
        if (lets) mc_free(lets);
        throw;
    }
    local.clear();
    if (lets) mc_free(lets);
    return sum;
}

// The live heap rows among the row positions cand that carry key (for a
// foreign key: whether one does), counted by global store where each
// store's major copy lies; keep, when given (it is cand), is left holding
// the distinct positions in order.
static int count_live(Index* ix, XVector1K<long long>& cand, Key* key, int* table_cols, bool fkey,
                      XVector1K<long long>* keep) {
    long long* arr = nullptr;
    int sum = 0;
    try {
        if (cand.count) {
            arr = (long long*)mc_alloc(curr_mem(), (uint32_t)(sizeof(long long) * (size_t)cand.count));
            for (int i = 0; i < cand.count; i++) arr[i] = cand[i];
            qsort(arr, (size_t)cand.count, sizeof(long long), cmp_pos);
            int m = 0;
            for (int i = 0; i < cand.count; i++)
                if (i == 0 || arr[i] != arr[m - 1]) arr[m++] = arr[i];
            XVector1K<long long> runs;
            for (int i = 0; i < m; i++) runs.add(arr[i]);
            if (keep) {
                keep->clear();
                for (int i = 0; i < m; i++) keep->add(arr[i]);
            }
            for (int a = 0; a < m;) {
                uint32_t g = (uint32_t)((uint64_t)arr[a] >> 32);
                int b = a;
                while (b < m && (uint32_t)((uint64_t)arr[b] >> 32) == g) b++;
                int c;
                try {
                    c = check_run(ix, g, runs, a, b, key, table_cols, fkey);
                } catch (...) {
                    runs.clear();
                    throw;
                }
                sum += c;
                if (fkey && sum) break;
                a = b;
            }
            runs.clear();
        }
    } catch (...) {
        if (arr) mc_free(arr);
        throw;
    }
    if (arr) mc_free(arr);
    return sum;
}

namespace {
// One slot's look-up of a row's gathered check: its lets in order, the
// next one to search.
struct CheckLook {
    int row;
    int next;
    int count;
    Tablet* lets;
};
// A row's gathered candidates; state: 0 gathering (gathered once its slots
// are searched), 1 no slot holds the key, 2 left to the row's own search
// (more candidates than a BtPrior holds, a key its check refuses, a let
// store not here), 3 the key's one slot is the one its entry went to,
// whose let's leaf told the entries before it (BtPrior::in_slot).
struct CheckGot {
    int state;
    int num;
    int64_t pos[BtPrior::MAX];
};

void add_got(CheckGot& g, long long p) {
    if (g.num == BtPrior::MAX) {
        g.state = 2;
        return;
    }
    g.pos[g.num++] = p;
}
}  // namespace

void gather_btidx_checks(Index* ix, Record** recs, const long long* pos, int n, BtPrior* priors, MemCtx* mem) {
    if (ix->valid <= 0 || n <= 0) return;
    void (*remote)(uint16_t, const KeyCheck*, int, int, XVector1K<long long>&, int32_t*, uint8_t*) =
        rpc_get_bt_rowposs;
    const int kn = ix->key_num;
    Key** keys = (Key**)mc_alloc0(mem, (uint32_t)(sizeof(Key*) * (size_t)n));
    CheckGot* got = (CheckGot*)mc_alloc0(mem, (uint32_t)(sizeof(CheckGot) * (size_t)n));
    XVector2<CheckLook> looks;
    XVector1K<long long> out;
    KeyCheck* ask = nullptr;
    int* ask_look = nullptr;
    int32_t* ends = nullptr;
    uint8_t* met = nullptr;
    auto release = [&] {
        for (int i = 0; i < n; i++)
            if (keys[i])
                for (int j = 0; j < kn; j++) ReleaseVar(keys[i]->cells[j].val);
        for (int32_t k = 0; k < looks.count; k++)
            if (looks[k].lets) mc_free(looks[k].lets);
        looks.clear();
        out.clear();
    };
    bool whole = false;
    try {
        AutoPartiLock apl(ix);
        for (int i = 0; i < n; i++) {
            if (priors[i].known) {
                got[i].state = 2;
                continue;
            }
            Key* key = (Key*)mc_alloc0(mem, (uint32_t)(sizeof(Key) + sizeof(KeyCell) * (size_t)kn));
            LMVar* vals = (LMVar*)mc_alloc0(mem, (uint32_t)(sizeof(LMVar) * (size_t)(kn ? kn : 1)));
            key->num = kn;
            for (int j = 0; j < kn; j++) {
                key->cells[j].type_id = ix->key_types[j];
                key->cells[j].val = &vals[j];
            }
            keys[i] = key;
            for (int j = 0; j < kn; j++) {
                LMVar tmp{};
                const LMVar* v = key_value(ix, j, recs[i], &tmp);
                CopyVar(mem, &vals[j], v);
                ReleaseVar(&tmp);
            }
            KeySlots ks;
            int in = key_slots(ix, key, false, apl.id != 0, ks);
            if (in <= 0) {
                got[i].state = in < 0 ? 2 : 1;
                continue;
            }
            // The search would look in the let the entry went to alone and
            // stop at the entry: what the leaf told is all it would find.
            if (priors[i].in_slot && ks.p_lo == ks.p_hi && ks.s_lo == ks.s_hi &&
                ks.p_lo * ks.nsub + ks.s_lo == priors[i].slot) {
                got[i].state = 3;
                continue;
            }
            for (int p = ks.p_lo; p <= ks.p_hi; p++)
                for (int sp = ks.s_lo; sp <= ks.s_hi; sp++) {
                    int count = 0;
                    Tablet* lets = pick_btlets(ix, p * ks.nsub + sp, key, count, 0, true);
                    looks.add(CheckLook{i, 0, count, lets});
                }
        }
        ask = (KeyCheck*)mc_alloc0(mem, (uint32_t)(sizeof(KeyCheck) * (size_t)(looks.count + 1)));
        ask_look = (int*)mc_alloc0(mem, (uint32_t)(sizeof(int) * (size_t)(looks.count + 1)));
        ends = (int32_t*)mc_alloc0(mem, (uint32_t)(sizeof(int32_t) * (size_t)(looks.count + 1)));
        met = (uint8_t*)mc_alloc0(mem, (uint32_t)(looks.count + 1));
        // Each round searches the next let of every slot still looking: the
        // lets here in place, those of each other node in one request. A
        // slot stops at the let that held the row's own entry, as the row's
        // own search stops.
        for (;;) {
            bool any = false;
            for (int32_t k = 0; k < looks.count; k++) {
                CheckLook& l = looks[k];
                if (l.next >= l.count || got[l.row].state != 0) continue;
                any = true;
                const Tablet& t = l.lets[l.next];
                if (t.node != my_node_id) continue;
                Store* st = get_store(t.store);
                if (!st) {
                    // The row's own search raises it, at that row.
                    got[l.row].state = 2;
                    continue;
                }
                out.count = 0;
                bool own_met = btlet_get_rowposs(st, keys[l.row], kn, pos[l.row], out, nullptr) != 0;
                for (int32_t q = 0; q < out.count && got[l.row].state == 0; q++) add_got(got[l.row], out[q]);
                l.next = own_met ? l.count : l.next + 1;
            }
            if (!any) break;
            for (;;) {
                // The next node with lets to search this round.
                int node = -1, m = 0;
                for (int32_t k = 0; k < looks.count; k++) {
                    CheckLook& l = looks[k];
                    if (l.next >= l.count || got[l.row].state != 0 || l.lets[l.next].node == my_node_id) continue;
                    if (node < 0) node = l.lets[l.next].node;
                    if (l.lets[l.next].node != node) continue;
                    ask[m] = KeyCheck{l.lets[l.next].store, keys[l.row], pos[l.row]};
                    ask_look[m++] = k;
                }
                if (node < 0) break;
                if (!remote) lm_raise(3, ERR_NO_SUPPORT);
                out.count = 0;
                remote((uint16_t)node, ask, m, kn, out, ends, met);
                int32_t from = 0;
                for (int a = 0; a < m; a++) {
                    CheckLook& l = looks[ask_look[a]];
                    CheckGot& g = got[l.row];
                    for (int32_t q = from; q < ends[a] && g.state == 0; q++) add_got(g, out[q]);
                    from = ends[a];
                    l.next = met[a] ? l.count : l.next + 1;
                }
            }
        }
        whole = true;
    } catch (LMEx1&) {
        // A look-up that failed is met again, at its own row, by that row's
        // search: nothing gathered is used.
        clear_thd_error();
    } catch (...) {
        release();
        throw;
    }
    release();
    if (!whole) return;
    for (int i = 0; i < n; i++) {
        if (got[i].state == 2) continue;
        priors[i].known = true;
        if (got[i].state == 3) continue;
        priors[i].num = got[i].num;
        for (int k = 0; k < got[i].num; k++) priors[i].pos[k] = got[i].pos[k];
    }
}

int btidx_check_unique(Index* ix, Key* key, int* table_cols, long long rowpos) {
    return check_core(ix, key, table_cols, rowpos, false);
}
int btidx_check_fkey(Index* ix, Key* key, int* table_cols) { return check_core(ix, key, table_cols, -1, true); }

namespace {
// A Key over cells of a record or a serialised row (cells reference the
// source's bytes), with the index's key directions.
struct BuiltKey {
    Key* key = nullptr;
    LMVar* vals = nullptr;
    BuiltKey(Index* ix, int count) {
        key = (Key*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key) + sizeof(KeyCell) * (size_t)(count ? count : 1)));
        vals = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(count ? count : 1)));
        key->num = count;
        for (int j = 0; j < count; j++) {
            key->cells[j].type_id = j < ix->key_num ? ix->key_types[j] : 0;
            key->cells[j].val = &vals[j];
        }
    }
    ~BuiltKey() {
        if (owned)
            for (int j = 0; j < key->num; j++) ReleaseVar(&vals[j]);
        mc_free(vals);
        mc_free(key);
    }
    bool owned = false;
    BuiltKey(const BuiltKey&) = delete;
    BuiltKey& operator=(const BuiltKey&) = delete;
    void from_record(Record* rec, int* cols, int count) {
        for (int j = 0; j < count; j++) {
            int c = cols[j];
            if (c >= 0 && c < rec->col_num) vals[j] = rec_cells(rec)[c];
            vals[j].buf = nullptr;
            vals[j].buf_size = 0;
            vals[j].flags2 &= (uint8_t)~VAR_OWN_OBJ;
        }
    }
    // The index's key of rec, built as its entries are (a function key
    // part evaluated over rec); the cells own their values.
    void from_index(Index* ix, Record* rec) {
        owned = true;
        for (int j = 0; j < key->num; j++) copy_key_value(ix, j, rec, &vals[j]);
    }
    // A key of a whole record: by the index when a part is a function.
    void of_record(Index* ix, Record* rec, int* cols, int count) {
        if (count == ix->key_num && idx_has_func_key(ix))
            from_index(ix, rec);
        else
            from_record(rec, cols, count);
    }
    void from_srow(SRow* row, int* cols, int count) {
        int n = srow_cols(row);
        for (int j = 0; j < count; j++) {
            int c = cols[j];
            if (c < 0 || c >= n || (row->head[2 + c / 8] & (1u << (c % 8)))) continue;
            int l;
            uint8_t* d = srow_col_at(row, c, l);
            SetRef(&vals[j], d, (uint32_t)l);
        }
    }
};
}  // namespace

int btidx_check_unique(Index* ix, Record* rec, int* rec_cols, int* table_cols, int count, char) {
    BuiltKey k(ix, count);
    k.of_record(ix, rec, rec_cols, count);
    return check_core(ix, k.key, table_cols, -1, false);
}
int btidx_check_unique(Index* ix, SRow* row, int* row_cols, int* table_cols, int count, char) {
    BuiltKey k(ix, count);
    k.from_srow(row, row_cols, count);
    return check_core(ix, k.key, table_cols, -1, false);
}
int btidx_check_fkey(Index* ix, Record* rec, int* rec_cols, int* table_cols, int count, char) {
    BuiltKey k(ix, count);
    k.from_record(rec, rec_cols, count);
    return check_core(ix, k.key, table_cols, -1, true);
}
int btidx_check_fkey(Index* ix, SRow* row, int* row_cols, int* table_cols, int count, char) {
    BuiltKey k(ix, count);
    k.from_srow(row, row_cols, count);
    return check_core(ix, k.key, table_cols, -1, true);
}

int get_uk_conflict_rowid(Constraint* c, Record* rec, XVector1K<long long>& rowposs) {
    UKeyCons* u = (UKeyCons*)c;
    Index* ix = u->index;
    if (!ix || ix->valid <= 0) lm_raise(3, ERR_INDEX_INVALID, ix && ix->name ? ix->name : "");
    BuiltKey k(ix, u->key_num);
    k.of_record(ix, rec, u->key_cols, u->key_num);
    return check_core(ix, k.key, u->key_cols, -1, false, &rowposs);
}

namespace {
enum { ERR_TAB_GONE = 1126, ERR_IDX_GONE = 1127, ERR_KEY_ARG = 578 };
}  // namespace

int heap_check_ukey_by_index(Store* s, XVector1K<long long>& positions, int from, int to, Key* key, int32_t db_id,
                             int32_t table_id, int32_t index_id) {
    Table* (*open_by_id)(int32_t, int32_t, int32_t) = open_table;
    if (!open_by_id) lm_raise(3, ERR_NO_SUPPORT);
    Table* t = open_by_id(db_id, table_id, 0);
    if (!t) lm_raise(3, ERR_TAB_GONE);
    Index* ix = nullptr;
    for (List* l = t->indexes; l && !ix; l = l->next)
        if (((Index*)l->datum.ptr)->index_id == index_id) ix = (Index*)l->datum.ptr;
    if (!ix) lm_raise(3, ERR_IDX_GONE);
    if (key->num != ix->key_num) lm_raise(3, ERR_KEY_ARG);
    return heap_check_ukey(s, positions, from, to, key, nullptr, idx_has_func_key(ix) ? ix : nullptr);
}
