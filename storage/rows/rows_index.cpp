// Index maintenance of the table row operations: a row's entries added
// after an insert, removed after a delete, moved when an update changes a
// column their key reads; an index in an online build logs the change.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <algorithm>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet.h"
#include "storage/index/idx_kinds.h"
#include "storage/row.h"
#include "storage/rows/rows_int.h"
#include "storage/rows/table_row.h"
#include "types/core/lmvar.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "transaction/trans.h"

namespace {

// Index states: 1 valid, 2 online build (changes logged), 3 log merging.
enum { IDX_VALID = 1, IDX_ONLINE = 2, IDX_MERGING = 3 };

// The index kinds other than the B-tree, and the log of an online build,
// come with their own units: an index that needs one that is not linked is
// refused rather than left without the row's entry.
template <class F>
void linked(F* fn) {
    if (!fn) lm_raise(3, ERR_NO_SUPPORT);
}

void add_entry(Index* x, Record* rec, long long pos, bool check) {
    switch (x->index_type) {
        case IDX_BTREE:
            insert_btidx(x, rec, pos, check);
            break;
        case IDX_RTREE:
            linked(insert_rtidx);
            insert_rtidx(x, rec, pos);
            break;
        case IDX_FULLTEXT:
            linked(insert_ftidx);
            insert_ftidx(x, rec, pos);
            break;
        default:
            linked(insert_bmpidx);
            insert_bmpidx(x, rec, pos);
            break;
    }
}

void del_entry(Index* x, Record* rec, long long pos) {
    switch (x->index_type) {
        case IDX_BTREE:
            delete_btidx(x, rec, pos);
            break;
        case IDX_RTREE:
            linked(delete_rtidx);
            delete_rtidx(x, rec, pos);
            break;
        case IDX_FULLTEXT:
            linked(delete_ftidx);
            delete_ftidx(x, rec, pos);
            break;
        default:
            linked(delete_bmpidx);
            delete_bmpidx(x, rec, pos);
            break;
    }
}

// One log row of an online index build.
void log_online(Index* x, Record* rec, long long pos, int op) {
    Table* log = open_table(x->db_id, x->onlinelog_id, 0);
    // A change that cannot be logged would be missing from the index.
    if (!log) lm_raise(3, ERR_IDX_12022);
    insert_heap_table(log, make_onlinelog_rec(log, x, rec, pos, op), 0);
}

// True when the index's key reads a column marked changed in nw.
bool key_changed(Index* x, Record* nw) {
    LMVar* cells = rec_cells(nw);
    auto chg = [&](int col) { return col >= 0 && col < nw->col_num && (cells[col].flags2 & 0x02); };
    for (int k = 0; k < x->key_num; k++) {
        IndexKeyPart* p = &x->keys[k];
        if (!p->expr) {
            if (chg(p->col_no)) return true;
            continue;
        }
        for (int j = 0; j < p->ref_num && j < 8; j++)
            if (chg(p->ref_cols[j])) return true;
    }
    return false;
}

}  // namespace

void add_index_rows(Table* t, Record* rec, uint64_t rowpos, int flags) {
    for (List* l = t->indexes; l; l = l->next) {
        Index* x = (Index*)l->datum.ptr;
        if (x->valid == IDX_VALID || x->valid == IDX_MERGING)
            add_entry(x, rec, (long long)rowpos, !(flags & INS_NO_UK_CHECK));
        else if (x->valid == IDX_ONLINE)
            log_online(x, rec, (long long)rowpos, 1);
    }
}

void add_index_rows_batched(Table* t, Record** recs, const uint64_t* pos, int n, int flags, MemCtx* mem,
                            int* checking) {
    *checking = -1;
    if (n <= 0) return;
    bool check = !(flags & INS_NO_UK_CHECK);
    int nidx = 0;
    for (List* l = t->indexes; l; l = l->next) nidx++;
    // By index in the table's order: the B-tree ones whose entries go let
    // by let, with each row's duplicate check left for the pass below.
    BtPrior** priors = (BtPrior**)mc_alloc0(mem, (uint32_t)(sizeof(BtPrior*) * (size_t)(nidx ? nidx : 1)));
    const long long* at = (const long long*)pos;
    int j = 0;
    bool any = false;
    for (List* l = t->indexes; l; l = l->next, j++) {
        Index* x = (Index*)l->datum.ptr;
        if (x->index_type != IDX_BTREE || (x->valid != IDX_VALID && x->valid != IDX_MERGING)) continue;
        priors[j] = (BtPrior*)mc_alloc0(mem, (uint32_t)(sizeof(BtPrior) * (size_t)n));
        insert_btidx_entries(x, recs, at, n, priors[j], mem);
        if (btidx_checks_duplicates(x, check)) gather_btidx_checks(x, recs, at, n, priors[j], mem);
        any = true;
    }
    if (!any) {
        for (int i = 0; i < n; i++) {
            *checking = i;
            add_index_rows(t, recs[i], pos[i], flags);
        }
        *checking = -1;
        return;
    }
    // Row by row, index by index, as add_index_rows: a row's checks see
    // the entries of the rows before it and none of those after it.
    for (int i = 0; i < n; i++) {
        *checking = i;
        j = 0;
        for (List* l = t->indexes; l; l = l->next, j++) {
            Index* x = (Index*)l->datum.ptr;
            if (priors[j]) {
                if (btidx_checks_duplicates(x, check))
                    check_btidx_entry(x, recs[i], at[i], priors[j][i], at + i + 1, n - i - 1);
            } else if (x->valid == IDX_VALID || x->valid == IDX_MERGING) {
                add_entry(x, recs[i], at[i], check);
            } else if (x->valid == IDX_ONLINE) {
                log_online(x, recs[i], at[i], 1);
            }
        }
    }
    *checking = -1;
}

// Entries removed or re-keyed: snapshots older than this transaction's end
// must not read the table through its indexes (transaction/trans.h). A
// temporary table's instance is its session's alone, whose later snapshots
// begin after the remover ended.
static void note_removal(Table* t) {
    if (!t->temp_type) note_index_removal(t->head.db_id, t->head.obj_id);
}

void del_index_rows(Table* t, Record* rec, uint64_t rowpos) {
    if (t->indexes) note_removal(t);
    for (List* l = t->indexes; l; l = l->next) {
        Index* x = (Index*)l->datum.ptr;
        if (x->valid == IDX_VALID || x->valid == IDX_MERGING)
            del_entry(x, rec, (long long)rowpos);
        else if (x->valid == IDX_ONLINE)
            log_online(x, rec, (long long)rowpos, 0);
    }
}

void upd_index_rows(Table* t, Record* old, Record* nw, uint64_t rowpos) {
    bool noted = false;  // once a row, before its first entry changes
    for (List* l = t->indexes; l; l = l->next) {
        Index* x = (Index*)l->datum.ptr;
        if (!key_changed(x, nw)) continue;
        if (!noted) note_removal(t);
        noted = true;
        if (x->valid == IDX_VALID || x->valid == IDX_MERGING) {
            // A bitmap entry holds no bytes of its own row: one whose key
            // stays is not touched (see bmpidx_same_entry).
            if (x->index_type == IDX_BITMAP) {
                linked(bmpidx_same_entry);
                if (bmpidx_same_entry(x, old, nw)) continue;
            }
            AutoPartiLock lk(t, true);
            del_entry(x, old, (long long)rowpos);
            add_entry(x, nw, (long long)rowpos, true);
        } else if (x->valid == IDX_ONLINE) {
            log_online(x, old, (long long)rowpos, 0);
            log_online(x, nw, (long long)rowpos, 1);
        }
    }
}


void upd_index_rows_batched(Table* t, Record** olds, Record** nws, const uint64_t* pos, int n, MemCtx* mem) {
    if (n <= 0) return;
    int nidx = 0;
    for (List* l = t->indexes; l; l = l->next) nidx++;
    if (!nidx) return;
    // By index in the table's order: a B-tree index whose key some rows
    // change takes their new entries let by let (their old ones go as a
    // single update's do, at the commit); at[j][i] is row i's place among
    // those rows, -1 for a row whose key stays.
    BtPrior** priors = (BtPrior**)mc_alloc0(mem, (uint32_t)(sizeof(BtPrior*) * (size_t)nidx));
    long long** subpos = (long long**)mc_alloc0(mem, (uint32_t)(sizeof(long long*) * (size_t)nidx));
    int** at = (int**)mc_alloc0(mem, (uint32_t)(sizeof(int*) * (size_t)nidx));
    int* count = (int*)mc_alloc0(mem, (uint32_t)(sizeof(int) * (size_t)nidx));
    Record** sub = (Record**)mc_alloc0(mem, (uint32_t)(sizeof(Record*) * (size_t)n));
    bool noted = false;
    AutoPartiLock lk(t, true);
    int j = 0;
    for (List* l = t->indexes; l; l = l->next, j++) {
        Index* x = (Index*)l->datum.ptr;
        if (x->index_type != IDX_BTREE || (x->valid != IDX_VALID && x->valid != IDX_MERGING)) continue;
        at[j] = (int*)mc_alloc0(mem, (uint32_t)(sizeof(int) * (size_t)n));
        subpos[j] = (long long*)mc_alloc0(mem, (uint32_t)(sizeof(long long) * (size_t)n));
        int k = 0;
        for (int i = 0; i < n; i++) {
            at[j][i] = -1;
            if (!key_changed(x, nws[i])) continue;
            if (!noted) note_removal(t);
            noted = true;
            del_entry(x, olds[i], (long long)pos[i]);
            at[j][i] = k;
            sub[k] = nws[i];
            subpos[j][k++] = (long long)pos[i];
        }
        count[j] = k;
        if (!k) continue;
        priors[j] = (BtPrior*)mc_alloc0(mem, (uint32_t)(sizeof(BtPrior) * (size_t)k));
        insert_btidx_entries(x, sub, subpos[j], k, priors[j], mem);
    }
    // Row by row, index by index, as upd_index_rows: a row's checks see the
    // entries of the rows before it and none of those after it.
    for (int i = 0; i < n; i++) {
        j = 0;
        for (List* l = t->indexes; l; l = l->next, j++) {
            Index* x = (Index*)l->datum.ptr;
            if (at[j]) {
                int k = at[j][i];
                if (k >= 0 && btidx_checks_duplicates(x, true))
                    check_btidx_entry(x, nws[i], subpos[j][k], priors[j][k], subpos[j] + k + 1, count[j] - k - 1);
                continue;
            }
            if (!key_changed(x, nws[i])) continue;
            if (!noted) note_removal(t);
            noted = true;
            if (x->valid == IDX_VALID || x->valid == IDX_MERGING) {
                if (x->index_type == IDX_BITMAP) {
                    linked(bmpidx_same_entry);
                    if (bmpidx_same_entry(x, olds[i], nws[i])) continue;
                }
                del_entry(x, olds[i], (long long)pos[i]);
                add_entry(x, nws[i], (long long)pos[i], true);
            } else if (x->valid == IDX_ONLINE) {
                log_online(x, olds[i], (long long)pos[i], 0);
                log_online(x, nws[i], (long long)pos[i], 1);
            }
        }
    }
}

void check_later_old_keys(Table* t, Record** olds, Record** nws, int n, MemCtx* mem) {
    if (n < 2) return;
    int* order = (int*)mc_alloc0(mem, (uint32_t)(sizeof(int) * (size_t)n));
    int* place = (int*)mc_alloc0(mem, (uint32_t)(sizeof(int) * (size_t)n));
    BtLRow** was = (BtLRow**)mc_alloc0(mem, (uint32_t)(sizeof(BtLRow*) * (size_t)n));
    for (List* l = t->indexes; l; l = l->next) {
        Index* x = (Index*)l->datum.ptr;
        if (x->index_type != IDX_BTREE || (x->valid != IDX_VALID && x->valid != IDX_MERGING)) continue;
        if (!btidx_checks_duplicates(x, true)) continue;
        // The rows that change this key, in their order, by their old keys.
        int k = 0;
        for (int i = 0; i < n; i++) {
            if (!key_changed(x, nws[i])) continue;
            place[k] = i;
            was[k] = make_bt_irow(x, olds[i], 0, mem);
            order[k] = k;
            k++;
        }
        if (k < 2) continue;
        auto less = [&](int a, int b) { return btidx_cmp_keys(x, was[a], was[b]) < 0; };
        std::sort(order, order + k, less);
        for (int a = 0; a < k; a++) {
            Record* nw = nws[place[a]];
            if (btidx_key_has_null(x, nw)) continue;
            BtLRow* key = make_bt_irow(x, nw, 0, mem);
            int lo = 0, hi = k;  // the first old key not below the new one
            while (lo < hi) {
                int mid = (lo + hi) / 2;
                if (btidx_cmp_keys(x, was[order[mid]], key) < 0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            for (int b = lo; b < k && btidx_cmp_keys(x, was[order[b]], key) == 0; b++)
                if (order[b] > a) lm_raise(3, ERR_DUP_VAL_ON_INDEX);
        }
    }
}
