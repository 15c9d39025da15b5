// Bitmap indexes at index level: the leaf rows of table rows, the insert
// with split-and-retry, the delete deferred to the command end, the let
// table of a partition and the row-by-row build.
//
// The let table, its loading and the let split protocol are the B-tree's
// (btidx_let.cpp), with two differences of routing: key columns compare
// ascending whatever the index's directions, and an insert whose key equals
// a let's low key goes to the let before it, since the rows of one key may
// lie on both sides of a let boundary. A delete therefore tries every let
// that can hold the key and clears the bit wherever it is set, so no set
// bit outlives its table row.
//
// Retries are bounded: at most 100 let splits for one insert (error 47
// after that), and a let that answers "not the major copy" (1132) is routed
// again at most major_retry_num times, 50 ms apart.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "catalog/table.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/msg_trans.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/bmplet.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet_int.h"
#include "storage/index/idx_kinds.h"
#include "storage/index/let_form.h"
#include "storage/row.h"
#include "storage/store_int.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

enum { MAX_SPLIT_REQUESTS = 100, ERR_1132 = 1132, MAX_KEYS = 64 };


// The index's key types with the descending bits cleared.
struct AscTypes {
    uint16_t t[MAX_KEYS];
    explicit AscTypes(Index* ix) {
        for (int j = 0; j < ix->key_num && j < MAX_KEYS; j++) t[j] = (uint16_t)(ix->key_types[j] & 0x7FFF);
    }
};

KView bl_view(const void* r) { return KView{(const char*)r, BMPL_HDR}; }

BmpLRow* lay_out(int n, const char** data, const int* lens, long long rowpos, MemCtx* mem) {
    return (BmpLRow*)let_lay_out(bmp_form, BMP_ROW_MAX, n, data, lens, rowpos, mem);
}

// Puts the row position back into a row the let store rewrote (its first
// word became the base, its map took the bit).
void reset_row(BmpLRow* row, long long rowpos) {
    wr64(row, rowpos);
    memset(row->map, 0, 8);
}

void request_split(Index* ix, int slot, uint32_t let_gstore, unsigned version) {
    request_let_split(bmp_form, ix, slot, let_gstore, version, ix->key_num);
}

void insert_row(Index* ix, int slot, BmpLRow* row, long long rowpos) {
    AscTypes asc(ix);
    int splits = 0, tries = 0;
    bool refresh = false;
    for (;;) {
        reset_row(row, rowpos);
        unsigned gstore = 0, version = 0;
        Tablet t = route_let_view(ix, slot, bl_view(row), asc.t, true, gstore, version, refresh);
        int r = t.node == my_node_id ? bmplet_insert(let_major_store(t), row, ix->key_types, (uint8_t)ix->key_num)
                : rfc_bmplet_insert ? rfc_bmplet_insert(t.node, t.store, row, ix->key_types, (uint8_t)ix->key_num)
                                    : remote_let_refused(refresh);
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
        printf("ERR_NO=%d\r\n", r);
        fflush(stdout);
        lm_raise(3, r);
    }
}

}  // namespace

BmpLRow* make_bmp_irow(Index* ix, Record* rec, long long rowpos, MemCtx* mem) {
    int n = ix->key_num;
    if (n > MAX_KEYS) lm_raise(3, ERR_IDX_DATA, (int)BMP_ROW_MAX);
    const char* data[MAX_KEYS];
    int lens[MAX_KEYS];
    LMVar tmp[MAX_KEYS];
    memset(tmp, 0, sizeof(LMVar) * (size_t)n);
    BmpLRow* r = nullptr;
    try {
        for (int j = 0; j < n; j++) {
            IndexKeyPart& k = ix->keys[j];
            const LMVar* v;
            if (k.eval && compute_expr) {
                eval_key_over_record(k.eval, rec, &tmp[j]);
                v = &tmp[j];
            } else {
                if (k.col_no < 0 || k.col_no >= rec->col_num) lm_raise(3, ERR_IDX_DATA, (int)BMP_ROW_MAX);
                v = &rec_cells(rec)[k.col_no];
                // A row whose first plain key column is NULL is not indexed.
                if (j == 0 && var_is_null(v)) {
                    for (int i = 0; i < n; i++) ReleaseVar(&tmp[i]);
                    return nullptr;
                }
            }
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

BmpLRow* make_bmp_irow(Index* ix, SRow* row) {
    int n = ix->key_num;
    if (n > MAX_KEYS) lm_raise(3, ERR_IDX_DATA, (int)BMP_ROW_MAX);
    int cols = srow_cols(row);
    if (cols < n + 1) lm_raise(3, ERR_IDX_DATA, (int)BMP_ROW_MAX);
    const char* data[MAX_KEYS];
    int lens[MAX_KEYS];
    static const char empty = 0;
    for (int j = 0; j < n; j++) {
        int l = 0;
        const char* d = (row->head[2 + j / 8] & (1u << (j % 8))) ? nullptr : (const char*)srow_col_at(row, j, l);
        // A build row keeps every column: NULL is an empty value here.
        data[j] = d ? d : &empty;
        lens[j] = d ? l : 0;
    }
    int pl = 0;
    const uint8_t* pos = srow_col_at(row, n, pl);
    if (pl != 8) lm_raise(3, ERR_IDX_DATA, (int)BMP_ROW_MAX);
    return lay_out(n, data, lens, rd64(pos), curr_mem());
}

void insert_bmpidx(Index* ix, Record* rec, long long rowpos) {
    int slot = idx_slot_of(ix, rec);
    BmpLRow* row = make_bmp_irow(ix, rec, rowpos, curr_mem());
    if (!row) return;
    try {
        insert_row(ix, slot, row, rowpos);
    } catch (...) {
        mc_free(row);
        throw;
    }
    mc_free(row);
}

bool bmpidx_same_entry(Index* ix, Record* a, Record* b) {
    BmpLRow* x = make_bmp_irow(ix, a, 0, curr_mem());
    BmpLRow* y = nullptr;
    bool same;
    try {
        y = make_bmp_irow(ix, b, 0, curr_mem());
        AscTypes asc(ix);
        same = (!x && !y) || (x && y && bmp_cmp_lrows(x, y, asc.t, ix->key_num) == 0);
    } catch (...) {
        if (x) mc_free(x);
        throw;
    }
    if (x) mc_free(x);
    if (y) mc_free(y);
    return same;
}

namespace {
struct BmpDel {
    Index* ix;
    BmpLRow* row;
    long long rowpos;
};
int bmp_del_in(Store* s, void* arg, bool in_full) {
    BmpDel* d = (BmpDel*)arg;
    reset_row(d->row, d->rowpos);
    return bmplet_delete(s, d->row, d->ix->key_types, (uint8_t)d->ix->key_num, in_full);
}
}  // namespace

// Clears the row's bit in every let that can hold its key where it is set.
void bmpidx_del_irow(Index* ix, int slot, BmpLRow* row) {
    AscTypes asc(ix);
    long long rowpos = rd64(row);
    bool refresh = false;
    int tries = 0;
    BmpDel d{ix, row, rowpos};
    for (;;) {
        int count = 0;
        Tablet* lets = del_lets_view(ix, slot, bl_view(row), asc.t, count, refresh);
        bool moved = false;
        try {
            for (int i = 0; i < count && !moved; i++) {
                int r = BT_NOT_MAJOR;
                if (lets[i].node == my_node_id) {
                    Store* s = let_major_store(lets[i]);
                    r = bmp_del_in(s, &d, false);
                    if (r == BT_FULL) r = delete_in_full_let(ix, s, bmp_del_in, &d);
                } else if (rfc_bmplet_delete) {
                    // The major node takes a full let's split lock itself
                    // and answers 47 only while the split runs: ask again.
                    reset_row(row, rowpos);
                    r = rfc_bmplet_delete(lets[i].node, lets[i].store, row, ix->key_types, (uint8_t)ix->key_num);
                    if (r == BT_FULL) r = BT_NOT_MAJOR;
                }
                if (r == BT_NOT_MAJOR) moved = true;
            }
        } catch (...) {
            reset_row(row, rowpos);
            if (lets) mc_free(lets);
            throw;
        }
        reset_row(row, rowpos);
        if (lets) mc_free(lets);
        if (!moved) return;
        retry_after_not_major(tries);
        refresh = true;
    }
}

namespace {
struct DelItem {
    Index* index;
    BmpLRow* row;
    int slot;
    Key* parti_key;  // a local index of an auto-partitioned table: the row's partition key
};
bool auto_parti(Index* ix) { return ix->table && ix->table->auto_parti_type; }
bool partitioned(Index* ix) { return ix->parti.parti_type != 0 && ix->parti.parti_num > 1; }
void del_in_slot(Index* ix, int slot, void* row) { bmpidx_del_irow(ix, slot, (BmpLRow*)row); }
}  // namespace

void delay_del_bmpidx(void* data, bool) {
    DelItem* item = (DelItem*)data;
    if (!item || !item->index || !item->row) return;
    if (item->parti_key)
        idx_run_in_parti(item->index, item->parti_key, item->slot, del_in_slot, item->row);
    else
        bmpidx_del_irow(item->index, item->slot, item->row);
}

void delete_bmpidx(Index* ix, Record* rec, long long rowpos) {
    TransCtl* ctl = curr_trans();
    if (is_tmp_index(ix) || !ctl) {
        BmpLRow* row = make_bmp_irow(ix, rec, rowpos, curr_mem());
        if (!row) return;
        try {
            bmpidx_del_irow(ix, 0, row);
        } catch (...) {
            mc_free(row);
            throw;
        }
        mc_free(row);
        return;
    }
    int slot = partitioned(ix) && !auto_parti(ix) ? idx_slot_of(ix, rec) : 0;
    MemCtx* mem = &ctl->mem.head;
    DelItem* item;
    {
        SpinGuard g(trans_op_mutex(ctl));
        BmpLRow* row = make_bmp_irow(ix, rec, rowpos, mem);
        if (!row) return;
        item = (DelItem*)mc_alloc0(mem, sizeof(DelItem));
        item->index = ix;
        item->row = row;
        item->slot = slot;
        if (auto_parti(ix) && ix->is_local) item->parti_key = idx_parti_key_of(ix, rec, mem);
    }
    on_cmd_idx_delay(delay_del_bmpidx, item);
}

namespace {
// A let's record, made on the node of its store (op 56 elsewhere).
void* bmp_info(uint16_t node, uint32_t store, int n) {
    if (node == my_node_id) return get_bmplet_info(node, store, n);
    if (!rfc_get_bmplet_info) lm_raise(3, ERR_NO_SUPPORT);
    return rfc_get_bmplet_info(node, store, n);
}
}  // namespace

bool open_bmpidx_parti(Index* ix, int32_t slot, uint32_t head) {
    return open_let_parti(ix, slot, head, bmp_info, "bmpidx");
}

void build_bitmap_index(Index* ix, Table* t, bool online, int32_t p1, int32_t p2) {
    // By partitions as a B-tree index is.
    if (partition_build_chosen(ix, t, online, p1)) {
        build_by_partitions(ix, t, p1, p2);
        return;
    }
    build_idx_row_by_row(ix, t, insert_bmpidx);
}
