// The index source scan (see isrc_scan.h for the states and invariants).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "cluster/rfc.h"
#include "sql/exec/isrc_scan.h"

#include <cstring>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

// Feeds an index build with a table's visible rows, one call at a time, each with its position and
// the columns the index needs. The table-level scan finds a store, turns its number into a node
// and a local store number, and lets its inner store scan read it; when that runs dry it stops it
// and moves on. The store scan reads blocks itself when the store is on this node and otherwise
// takes finished rows from a pipe. Both keep their run state in the caller's work area and share
// one set of target cells, so init must come first, and the store must be set before the inner
// begin.
enum {
    ERR_ISRC_NO_STORE = 847,  // 19198
    ERR_ISRC_NO_BI = 565,     // 17039: the before image is no longer kept
    ERR_ISRC_REOPEN = 1126,   // 5235
};


namespace {

struct UISrcWork {
    ScanWork h;  // end_mark: the done flag
    uint16_t node;
    uint32_t store_no;
    Store* store;
    // Null whenever no block is held; blk and slot keep the place, so the block can be taken again
    // later.
    Buffer* buf;
    Row* row;
    int16_t blk, slot, last_blk;
    RpcPipe* pipe;
    LMVar row_cell;  // the copied current row
    LMVar dec_cell;  // its decompressed body
    int64_t remote8;
    uint8_t remote1;
};

struct ISrcWork {
    ScanWork h;
    Table* table;
    int32_t parti, subparti;
    uint32_t gsto;
    int64_t remote8;
    uint8_t remote1;
};

// Clears the pointer after unlocking, so pause, stop and the error path may each call it without a
// second unlock.
void drop_buf(UISrcWork* w) {
    if (!w->buf) return;
    unlock_buff(w->buf, 2, false);
    w->buf = nullptr;
}

// With no transaction model linked no tid counts as visible, and each row then goes the
// before-image way.
bool tid_visible(uint64_t tid) { return tx_model && tx_model->is_visible_trans(tid); }

}  // namespace

// ---- the store half ----

UISrcScan::UISrcScan(Eval** t, int n, Eval* f) : Scan(802, sizeof(UISrcWork)) {
    targets = t;
    target_num = n;
    filter = f;
}

void UISrcScan::set_store(char* work, uint16_t node, uint32_t store_no) {
    UISrcWork* w = (UISrcWork*)wk(work);
    w->node = node;
    w->store_no = store_no;
}

void UISrcScan::init(char* work) {
    UISrcWork* w = (UISrcWork*)wk(work);
    // Both cells are released before the memset wipes their pointers, so the work area must hold
    // zeroes or the cells of an earlier pass on entry.
    ReleaseVar(&w->row_cell);
    ReleaseVar(&w->dec_cell);
    free_cells(work);
    memset(w, 0, sizeof *w);
    init_cells(work);
}

bool UISrcScan::begin(char* work) {
    UISrcWork* w = (UISrcWork*)wk(work);
    w->h.end_mark = 0;
    w->h.row_cnt = 0;
    if (w->node != (uint16_t)my_node_id) {
        if (!rpc_uisrc_scan) lm_raise(3, ERR_NO_SUPPORT);
        w->pipe = rpc_uisrc_scan(work, w->node, w->store_no, target_num, targets);
        return true;
    }
    drop_buf(w);
    w->row = nullptr;
    w->store = get_store(w->store_no);
    if (!w->store) lm_raise(7, ERR_ISRC_NO_STORE, (int)w->store_no);
    w->blk = w->slot = -1;
    // The end is fixed here: with 4 noted, blocks 0 to 4 are read, even if the store grows
    // meanwhile.
    w->last_blk = w->store->hot_blk_no;
    return true;
}

bool UISrcScan::next(char* work) {
    UISrcWork* w = (UISrcWork*)wk(work);
    if (w->h.end_mark) return false;
    // The pipe alone picks the path, and begin does not clear it, so stop must run between a
    // remote store and a local one.
    return w->pipe ? next_remote(work) : next_local(work);
}

// A row on the pipe is a 2-byte length, that many bytes of row, then 8 bytes and 1 byte; a zero
// length ends the stream. All parts must be read in this order, or the next length would be taken
// from the middle of a row. Column i of the row goes straight to target cell i, so nothing is
// evaluated here.
bool UISrcScan::next_remote(char* work) {
    UISrcWork* w = (UISrcWork*)wk(work);
    uint16_t len = 0;
    rpc_read(w->pipe, &len, 2);
    if (!len) {
        w->h.end_mark = 1;
        return false;
    }
    char* p = var_reserve(&w->row_cell, len);
    rpc_read(w->pipe, p, len);
    w->row_cell.len = len;
    for (int i = 0; i < target_num; i++) srow_get_col(p, i, &w->h.cells[i]);
    rpc_read(w->pipe, &w->remote8, 8);
    rpc_read(w->pipe, &w->remote1, 1);
    w->h.row_cnt++;
    return true;
}

static void clear_cells(LMVar* cells, int n) {
    for (int i = 0; i < n; i++) ResetVar(&cells[i]);
}

bool UISrcScan::next_local(char* work) {
    UISrcWork* w = (UISrcWork*)wk(work);
    if (!w->store) lm_raise(7, ERR_ISRC_NO_STORE, (int)w->store_no);
    Thd* t = curr_thd();
    for (;;) {
        // Checked per slot, so a long run of skipped rows can still be cancelled.
        check_cancel(work);
        // True at the start, after a finished block and after a pause. Since slot survives a
        // pause, a scan paused at block 2, slot 5 locks block 2 again and goes on with slot 6.
        if (!w->buf) {
            if (w->blk < 0) {
                w->blk = 0;
                w->slot = -1;
            }
            if (w->blk > w->last_blk) {
                w->h.end_mark = 1;
                clear_cells(w->h.cells, target_num);
                return false;
            }
            w->buf = lock_store_blk(w->store, w->blk, LOCK_S);
        }
        Block* b = (Block*)w->buf->frame;
        w->slot++;
        // With 3 slots, 0 to 2 are examined and 3 leaves the block; an empty block is left at
        // once.
        if (w->slot >= b->tup_num) {
            // The next block with slots, or the end.
            drop_buf(w);
            w->blk++;
            w->slot = -1;
            continue;
        }
        uint32_t entry = *blk_slot(b, w->slot);
        if ((entry & (SLOT_OVERFLOW | SLOT_DELETED)) || blk_tup_len(b, w->slot) <= 0) continue;
        Row* row = (Row*)blk_tup(b, w->slot);
        uint64_t ver = row_tid(row);
        if (tid_visible(ver)) {
            if (row_flags(row) & ROW_DELETED) continue;
            if (row_flags(row) & ROW_OVERFLOW)
                copy_ai_row(w->store, w->buf, w->slot, &w->row_cell);
            else
                SetData(&w->row_cell, row, (uint32_t)heap_row_len(row));
        } else {
            // The current version is not visible and no earlier one is linked, so this reader has
            // no row here.
            if (row_bimg(row) == ~0ull) continue;
            int r = copy_bi_row(w->store, w->buf, w->slot, &w->row_cell);
            if (r < 0) {
                // The lock is given back before the raise leaves the function.
                drop_buf(w);
                clear_cells(w->h.cells, target_num);
                lm_raise(3, ERR_ISRC_NO_BI);
            }
            if (r == 0 || var_is_null(&w->row_cell)) continue;
        }
        // The row now lies in the row cell: the pin can go at any time.
        w->row = (Row*)var_data(&w->row_cell);
        Row* body = w->row;
        // The flag is read from the copy, as a before image may be stored differently from the row
        // in the block.
        if (row_flags(body) & ROW_COMPRESSED) body = expanded_row(body, &w->dec_cell);
        // The evaluator gets just the work area, so the row, its version and its position reach it
        // through the thread; they must be set before the filter and the targets run. The version
        // is that of the row in the block, even when a before image is shown.
        t->cur_srow = &body->body;
        t->cur_row_ver = ver;
        t->cur_rowpos = (int64_t)make_rowpos(w->store->gsto_no, w->blk, w->slot);
        if (filter && !cond_true(filter, work)) continue;
        eval_targets(work);
        w->h.row_cnt++;
        return true;
    }
}

void UISrcScan::pause(char* work) {
    // A returned row already lies in the row cell (invariant 1): the pin
    // is given back and the next call takes the block again.
    drop_buf((UISrcWork*)wk(work));
}

void UISrcScan::stop(char* work) {
    UISrcWork* w = (UISrcWork*)wk(work);
    if (w->pipe) {
        // A pipe read to its zero length is closed normally; one with rows still to come is
        // aborted.
        if (w->h.end_mark) {
            // A pipe exists only when rpc_uisrc_scan opened it, so these are linked whenever reached.
            if (rpc_stop) rpc_stop(w->pipe);
        } else if (rpc_abort) {
            rpc_abort(w->pipe);
        }
        w->pipe = nullptr;
    }
    drop_buf(w);
    ReleaseVar(&w->row_cell);
    ReleaseVar(&w->dec_cell);
    w->row = nullptr;
    Thd* t = curr_thd();
    // The pointer led into the row or decompression cell just released.
    if (t) t->cur_srow = nullptr;
}

void UISrcScan::clean(char* work) {
    stop(work);
    free_cells(work);
}

// ---- the table level ----

namespace {
TypeID col_type(Table* t, int c) {
    if (c < 0 || c >= t->field_num || !t->fields[c].type) return TYPE_NONE;
    return t->fields[c].type->type_id;
}
}  // namespace

// Builds the target list in the order the header gives. Partition keys bypass the duplicate check,
// which covers just the columns added through take: a table partitioned by column 2 with an index
// on columns 2 and 5 yields row position, 2, 2, 5. The caller receives the array and its length in
// count.
static Eval** index_targets(Table* t, Index* ix, int& count) {
    MemCtx* m = curr_mem();
    // An upper bound, as each key part adds at most 8 columns: one partition key and two key parts
    // of an unpartitioned index give 1 + 1 + 8 * 3 = 26 entries.
    int cap = 1 + t->parti.parti_key_num + t->parti.subparti_key_num + 8 * (ix->key_num + 1) +
              ix->parti.parti_key_num + ix->parti.subparti_key_num;
    Eval** v = (Eval**)mc_alloc0(m, (uint32_t)(sizeof(Eval*) * (size_t)cap));
    int* seen = (int*)mc_alloc0(m, (uint32_t)(sizeof(int) * (size_t)cap));
    int n = 0, ns = 0;
    v[n++] = make_field_val_col(m, PSEUDO_ROWPOS, TYPE_I8);
    for (int i = 0; i < t->parti.parti_key_num; i++) {
        int c = t->parti.parti_keys[i];
        v[n++] = make_field_val_col(m, c, col_type(t, c));
    }
    for (int i = 0; i < t->parti.subparti_key_num; i++) {
        int c = t->parti.subparti_keys[i];
        v[n++] = make_field_val_col(m, c, col_type(t, c));
    }
    auto take = [&](int c) {
        for (int i = 0; i < ns; i++)
            if (seen[i] == c) return;
        seen[ns++] = c;
        v[n++] = make_field_val_col(m, c, col_type(t, c));
    };
    for (int j = 0; j < ix->key_num; j++) {
        IndexKeyPart& k = ix->keys[j];
        // An expression key needs the columns it refers to, not a column of its own.
        if (k.expr || k.eval)
            for (int r = 0; r < k.ref_num && r < 8; r++) take(k.ref_cols[r]);
        else
            take(k.col_no);
    }
    // A global index partitioned by columns of its own routes each entry by
    // them, keys or not.
    if (!ix->is_local) {
        for (int i = 0; i < ix->parti.parti_key_num; i++) take(ix->parti.parti_keys[i]);
        for (int i = 0; ix->parti.subparti_type && i < ix->parti.subparti_key_num; i++)
            take(ix->parti.subparti_keys[i]);
    }
    mc_free(seen);
    count = n;
    return v;
}

ISrcScan::ISrcScan(Table* t, Index* ix, int start) : TabScan(812, sizeof(ISrcWork)), half(nullptr, 0, nullptr) {
    table = t;
    db_id = t->head.db_id;
    table_id = t->head.obj_id;
    start_parti = start;
    int n = 0;
    targets = index_targets(t, ix, n);
    target_num = n;
    // The inner scan was built empty because the list did not exist yet; both now use the same
    // array.
    half.targets = targets;
    half.target_num = n;
}

ISrcScan::ISrcScan(Table* t, Eval** tg, int n, int start) : TabScan(812, sizeof(ISrcWork)), half(tg, n, nullptr) {
    table = t;
    db_id = t->head.db_id;
    table_id = t->head.obj_id;
    start_parti = start;
    targets = tg;
    target_num = n;
}

void ISrcScan::init(char* work) {
    ISrcWork* w = (ISrcWork*)wk(work);
    memset(w, 0, sizeof *w);
    half.init(work);
    // The cells are borrowed from the inner scan, so a row evaluated there shows up here without a
    // copy.
    w->h.cells = half.wk(work)->cells;
    w->table = table ? table : open_table(db_id, table_id, LOCK_NONE);
    if (!w->table) lm_raise(3, ERR_ISRC_REOPEN, table_id);
}

bool ISrcScan::open_store(char* work) {
    ISrcWork* w = (ISrcWork*)wk(work);
    uint16_t node = 0;
    uint32_t store = 0, split = 0;
    get_major_info(w->gsto, node, store, split);
    half.set_store(work, node, store);
    return half.begin(work);
}

bool ISrcScan::begin(char* work) {
    ISrcWork* w = (ISrcWork*)wk(work);
    Table* t = w->table;
    w->h.row_cnt = 0;
    if (!t->gsto_nos) return false;
    w->parti = start_parti < 0 ? 0 : start_parti;
    w->subparti = 0;
    int subs = t->parti.subparti_num > 0 ? t->parti.subparti_num : 1;
    if (w->parti >= (t->parti.parti_num > 0 ? t->parti.parti_num : 1)) return false;
    // The numbers lie partition by partition: with 4 sub-partitions, partition 2 starts at entry
    // 8.
    w->gsto = t->gsto_nos[w->parti * subs];
    if (!w->gsto) return false;
    return open_store(work);
}

bool ISrcScan::next(char* work) {
    ISrcWork* w = (ISrcWork*)wk(work);
    Table* t = w->table;
    int parts = t->parti.parti_num > 0 ? t->parti.parti_num : 1;
    int subs = t->parti.subparti_num > 0 ? t->parti.subparti_num : 1;
    for (;;) {
        if (half.next(work)) {
            w->h.row_cnt++;
            UISrcWork* hw = (UISrcWork*)half.wk(work);
            w->remote8 = hw->remote8;
            w->remote1 = hw->remote1;
            return true;
        }
        // Gives back the block or pipe of the finished store before the next one is opened.
        half.stop(work);
        // The next store of the chain, then the next sub-partition, then the
        // next partition.
        uint32_t nx = 0;
        if (w->gsto) {
            GStore rec{};
            nx = get_next_gstore(w->gsto, &rec);
        }
        // Entries of zero have no store and are passed over. With 2 partitions of 2 sub-partitions
        // the entries are visited as 0, 1, 2, 3; with one_parti set, the wrap after the last
        // sub-partition ends the scan.
        while (!nx) {
            if (++w->subparti >= subs) {
                w->subparti = 0;
                if (one_parti || ++w->parti >= parts) return false;
            }
            nx = t->gsto_nos[w->parti * subs + w->subparti];
        }
        w->gsto = nx;
        if (!open_store(work)) return false;
    }
}

void ISrcScan::stop(char* work) { half.stop(work); }

void ISrcScan::clean(char* work) {
    ISrcWork* w = (ISrcWork*)wk(work);
    half.clean(work);
    // The inner clean has already freed these shared cells, so the borrowed pointer must not
    // outlive them.
    w->h.cells = nullptr;
}
