// Snapshot scans (see sync_scan.h for the rules of one row).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "cluster/rfc.h"
#include "sql/exec/sync_scan.h"

#include <cstring>

#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

enum {
    ERR_SCAN_NO_STORE = 847,  // 19198
    ERR_SCAN_NO_BI = 565,     // 17039: the before image is no longer kept
};

namespace {

struct USyncWork {
    ScanWork h;  // end_mark is the ended byte
    uint16_t node;
    uint8_t deleted;
    uint8_t pad;
    uint32_t store_no;
    Store* store;
    RpcPipe* pipe;
    int16_t blk, slot, last_blk;
    uint64_t version;
    LMVar row_cell;  // the image returned, always a copy
    LMVar dec_cell;  // its expanded body when compressed
    LMVar tmp_cell;  // an image read from the chain of before images
};

bool tid_visible(uint64_t tid) { return tx_model && tx_model->is_visible_trans(tid); }

// A deleted image whose writer is 1 is an insert that was rolled back: a
// row that never existed.
constexpr uint64_t ROLLED_BACK_INSERT = 1;

void clear_cells(LMVar* cells, int n) {
    for (int i = 0; i < n; i++) ResetVar(&cells[i]);
}

}  // namespace

USyncScan::USyncScan() : Scan(807, sizeof(USyncWork)) {}

USyncScan::USyncScan(Eval** t, int n, uint64_t s, uint64_t e) : Scan(807, sizeof(USyncWork)) {
    targets = t;
    target_num = n;
    start = s;
    end = e;
}

void USyncScan::set_store(char* work, uint16_t node, uint32_t store_no) {
    auto* w = (USyncWork*)wk(work);
    w->node = node;
    w->store_no = store_no;
}

uint64_t USyncScan::version(char* work) { return ((USyncWork*)wk(work))->version; }

bool USyncScan::deleted(char* work) { return ((USyncWork*)wk(work))->deleted != 0; }

void USyncScan::init(char* work) {
    free_cells(work);
    auto* w = (USyncWork*)wk(work);
    memset(w, 0, sizeof *w);
    init_cells(work);
}

bool USyncScan::begin(char* work) {
    auto* w = (USyncWork*)wk(work);
    w->h.end_mark = 0;
    w->h.row_cnt = 0;
    w->deleted = 0;
    if (w->node != (uint16_t)my_node_id) {
        // A store kept on another node is read there through the cluster
        // pipe (a program without it refuses).
        if (!rpc_usync_scan || !rpc_read) lm_raise(3, ERR_NO_SUPPORT);
        w->pipe = rpc_usync_scan(work, w->node, w->store_no, target_num, targets, start, end, filter);
        return true;
    }
    w->store = get_store(w->store_no);
    if (!w->store) lm_raise(7, ERR_SCAN_NO_STORE, (int)w->store_no);
    w->last_blk = w->store->hot_blk_no;
    w->blk = w->slot = -1;
    return true;
}

bool USyncScan::next(char* work) {
    auto* w = (USyncWork*)wk(work);
    if (w->h.end_mark) return false;
    return w->pipe ? next_remote(work) : next_local(work);
}

// A frame: a 16-bit length (0 ends the stream), an SRow image of the
// target values of that length, the 64-bit version and the deleted byte.
bool USyncScan::next_remote(char* work) {
    auto* w = (USyncWork*)wk(work);
    uint16_t len = 0;
    rpc_read(w->pipe, &len, 2);
    if (!len) {
        w->h.end_mark = 1;
        return false;
    }
    char* p = var_reserve(&w->row_cell, len);
    rpc_read(w->pipe, p, len);
    w->row_cell.len = len;
    rpc_read(w->pipe, &w->version, 8);
    uint8_t del = 0;
    rpc_read(w->pipe, &del, 1);
    w->deleted = del ? 1 : 0;
    for (int i = 0; i < target_num; i++) srow_get_col(p, i, &w->h.cells[i]);
    w->h.row_cnt++;
    return true;
}

bool USyncScan::next_local(char* work) {
    auto* w = (USyncWork*)wk(work);
    if (!w->store) lm_raise(7, ERR_SCAN_NO_STORE, (int)w->store_no);
    Thd* t = curr_thd();
    for (;;) {
        if (w->last_blk < 0 || w->blk > w->last_blk) {
            w->h.end_mark = 1;
            clear_cells(w->h.cells, target_num);
            return false;
        }
        if (w->blk < 0) w->blk = 0;
        Buffer* buf = lock_store_blk(w->store, w->blk, LOCK_S);
        BlkHold hold(buf, 2);
        Block* b = (Block*)buf->frame;
        if ((b->blk_kind & 0x7F) != HEAP_BLK_KIND || ++w->slot >= b->tup_num) {
            // A block without rows of this store (or past its last slot).
            w->blk++;
            w->slot = -1;
            continue;
        }
        uint32_t entry = *blk_slot(b, w->slot);
        if ((entry & (SLOT_OVERFLOW | SLOT_DELETED)) || blk_tup_len(b, w->slot) <= 0) continue;
        Row* row = (Row*)blk_tup(b, w->slot);
        uint64_t v = row_tid(row);
        bool del = row_flags(row) & ROW_DELETED;
        if (del && v == ROLLED_BACK_INSERT) continue;
        LMVar* img = nullptr;  // the image to return, null: the current one
        if (!tid_visible(v)) {
            // Rule 4: the version this reader sees, from the chain.
            if (row_bimg(row) == ~0ull) continue;
            uint64_t seen = 0;
            int r = copy_bi_row(w->store, buf, w->slot, &w->tmp_cell, &seen);
            if (r < 0) lm_raise(3, ERR_SCAN_NO_BI);
            if (r == 0 || var_is_null(&w->tmp_cell)) continue;
            // Only one delete exists per row: an older version is a live one.
            v = seen;
            del = false;
            img = &w->tmp_cell;
        }
        if (v < start && v < end) continue;  // rule 1
        if (v >= end) {
            // Rule 3: the image at the end mark, when written in the interval
            // by a transaction this reader sees.
            uint64_t at = 0;
            int r = copy_bi_row(w->store, buf, w->slot, &w->tmp_cell, start, end, &at);
            if (r < 0) lm_raise(3, ERR_SCAN_NO_BI);
            if (r == 0 || var_is_null(&w->tmp_cell) || !tid_visible(at)) continue;
            v = at;
            del = false;
            img = &w->tmp_cell;
        }
        if (!img) {
            // Rule 2 on the current image, assembled when continued elsewhere.
            if (row_flags(row) & ROW_OVERFLOW)
                copy_ai_row(w->store, buf, w->slot, &w->row_cell);
            else
                SetData(&w->row_cell, row, (uint32_t)heap_row_len(row));
        } else {
            SetData(&w->row_cell, var_data(img), img->len);
        }
        // The copy is taken: the block goes before the row is computed.
        unlock_buff(buf, 2, false);
        buf = nullptr;
        Row* out = (Row*)var_data(&w->row_cell);
        if (row_flags(out) & ROW_COMPRESSED) out = expanded_row(out, &w->dec_cell);
        w->version = v;
        w->deleted = del ? 1 : 0;
        t->cur_srow = &out->body;
        t->cur_row_ver = v;
        t->cur_rowpos = (int64_t)make_rowpos(w->store->gsto_no, w->blk, w->slot);
        // The statement's WHERE condition, over the image returned.
        if (filter && !cond_true(filter, work)) continue;
        eval_targets(work);
        w->h.row_cnt++;
        return true;
    }
}

void USyncScan::pause(char*) {}

void USyncScan::stop(char* work) {
    auto* w = (USyncWork*)wk(work);
    if (w->pipe) {
        if (w->h.end_mark)
            rpc_stop(w->pipe);
        else
            rpc_abort(w->pipe);
        w->pipe = nullptr;
        return;
    }
    ReleaseVar(&w->row_cell);
    ReleaseVar(&w->dec_cell);
    ReleaseVar(&w->tmp_cell);
    curr_thd()->cur_srow = nullptr;
}

void USyncScan::clean(char* work) {
    auto* w = (USyncWork*)wk(work);
    ReleaseVar(&w->row_cell);
    ReleaseVar(&w->dec_cell);
    ReleaseVar(&w->tmp_cell);
    free_cells(work);
}

// ---- the table level ------------------------------------------------------------------

namespace {
struct SyncWork {
    ScanWork h;
    Table* table;
    int32_t pidx;
    int32_t sidx;
    uint32_t gsto;
    uint32_t end_gsto;
};

int sub_count(Table* t) { return t->parti.subparti_type != 0 && t->parti.subparti_num > 0 ? t->parti.subparti_num : 1; }
int parti_count(Table* t) { return t->parti.parti_num > 0 ? t->parti.parti_num : 1; }
}  // namespace

SyncScan::SyncScan(MemCtx* mem, Table* t, const SyncCtl* ctl) : TabScan(0, 0) {
    db_id = t->head.db_id;
    table_id = t->head.obj_id;
    table = t->temp_type == 0 ? t : nullptr;
    Eval** cols = nullptr;
    int k = sync_scan_columns(mem, t, &cols, &field_pos);
    targets = half.targets = cols;
    target_num = half.target_num = k;
    half.start = ctl->start;
    half.end = ctl->end;
    in_place = half.in_place = 0;
    // The storage half's slice comes first, then the table scan's own.
    work_off = curr_thd()->work_area_size;
    curr_thd()->work_area_size += (int32_t)((sizeof(SyncWork) + 7) & ~7ul);
}

int32_t sync_scan_columns(MemCtx* mem, Table* t, Eval*** cols_out, int32_t** pos_out) {
    int n = t->field_num;
    Eval** cols = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (size_t)(n + 1)));
    int32_t* pos = (int32_t*)mc_alloc0(mem, (uint32_t)(sizeof(int32_t) * (size_t)(n > 0 ? n : 1)));
    int k = 0;
    cols[k++] = make_field_val_col(mem, PSEUDO_ROWID, TYPE_ROWID);
    for (int i = 0; i < n; i++) {
        Field& f = t->fields[i];
        pos[i] = -1;
        if (f.hidden || f.deleted) continue;
        pos[i] = k;
        cols[k++] = make_field_val_col(mem, i, f.type ? (TypeID)f.type->type_id : 0);
    }
    *cols_out = cols;
    *pos_out = pos;
    return k;
}

int32_t sync_scan_column_of(const Table* t, const int32_t* pos, int32_t field) {
    if (field < 0 || !pos) return -1;
    if (t && field >= t->field_num) return -1;
    return pos[field];
}

int32_t SyncScan::column_of(int32_t field) const { return sync_scan_column_of(table, field_pos, field); }

void SyncScan::init(char* work) {
    auto* w = (SyncWork*)wk(work);
    memset(w, 0, sizeof *w);
    half.init(work);
    w->table = exec_table();
}

bool SyncScan::open_store(char* work) {
    auto* w = (SyncWork*)wk(work);
    uint16_t node = 0;
    uint32_t sto = 0;
    // The major copy, whatever its state: a snapshot reads no lock. One
    // shipped here whole after the statement's clock is passed by for a
    // valid copy on another node, which that node reads as it stands.
    pick_read_copy(w->gsto, 1 | PICK_MAJOR, node, sto);
    half.set_store(work, node, sto);
    half.begin(work);
    return true;
}

// The next store of the chain, else the next sub-partition or partition.
bool SyncScan::next_group(char* work) {
    auto* w = (SyncWork*)wk(work);
    Table* t = w->table;
    uint32_t nx = w->gsto == w->end_gsto ? 0 : get_next_gstore(w->gsto, nullptr);
    while (!nx) {
        if (++w->sidx >= sub_count(t)) {
            w->sidx = 0;
            if (++w->pidx >= parti_count(t)) return false;
        }
        nx = t->gsto_nos ? t->gsto_nos[w->pidx * sub_count(t) + w->sidx] : t->gsto_no;
        w->end_gsto = nx ? get_tail_gstore(nx, nullptr) : 0;
    }
    w->gsto = nx;
    return open_store(work);
}

bool SyncScan::begin(char* work) {
    auto* w = (SyncWork*)wk(work);
    w->h.row_cnt = 0;
    w->h.end_mark = 0;
    Table* t = w->table;
    w->pidx = 0;
    w->sidx = 0;
    w->gsto = t->gsto_nos ? t->gsto_nos[0] : t->gsto_no;
    if (!w->gsto) {
        // The first head may be empty in a partitioned table: look on.
        w->end_gsto = 0;
        if (!next_group(work)) {
            w->h.end_mark = 1;
            return false;
        }
        return true;
    }
    w->end_gsto = get_tail_gstore(w->gsto, nullptr);
    return open_store(work);
}

bool SyncScan::next(char* work) {
    auto* w = (SyncWork*)wk(work);
    if (w->h.end_mark) return false;
    check_cancel(work);
    for (;;) {
        if (half.next(work)) {
            w->h.row_cnt++;
            w->h.cells = half.wk(work)->cells;
            return true;
        }
        half.stop(work);
        if (!next_group(work)) {
            w->h.end_mark = 1;
            return false;
        }
    }
}

void SyncScan::pause(char* work) { half.pause(work); }
void SyncScan::stop(char* work) { half.stop(work); }

void SyncScan::clean(char* work) {
    half.clean(work);
    auto* w = (SyncWork*)wk(work);
    w->h.cells = nullptr;
    w->table = nullptr;
}

bool SyncScan::isdel(char* work) { return half.deleted(work); }
