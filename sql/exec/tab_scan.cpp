// Table scans: partition key ranges, the heap store scan and the sequential
// table scan (see tab_scan.h for the states and invariants).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "catalog/partition.h"
#include "cluster/rfc.h"
#include "sql/exec/tab_scan.h"

#include <cstring>
#include <unistd.h>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/sublink.h"
#include "sql/exec_change.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/core/ttype.h"

// Error rows raised here that have no generated name.
enum {
    ERR_SCAN_NO_STORE = 847,    // 19198
    ERR_TRANS_SERIAL = 372,     // 14008: changed since the snapshot
    ERR_SCAN_NO_BI = 565,       // 17039: the before image is no longer kept
    ERR_ROW_LOCK_WAIT = 874,    // 14011
    ERR_TAB_REOPEN = 1126,      // 5235
    ERR_STORE_MOVED = 1148,     // 3109
};

// Partition pruning is catalog/partition.h's, the remote pipe cluster/rfc.h's.

namespace {

inline uint64_t store_lock_id(uint32_t store_no) { return 6ull << 60 | store_no; }


bool tid_visible(uint64_t tid) { return tx_model && tx_model->is_visible_trans(tid); }

}  // namespace

// ---- partition key ranges -----------------------------------------------------------

int key_range_cmp(const Key* a, const Key* b) {
    for (int i = 0; i < a->num; i++) {
        const KeyCell& x = a->cells[i];
        const KeyCell& y = b->cells[i];
        int r;
        if (x.bound)
            r = x.bound;
        else if (y.bound)
            r = -y.bound;
        else {
            bool xn = !x.val || var_is_null(x.val), yn = !y.val || var_is_null(y.val);
            TType* tt = get_type((TypeID)(x.type_id & 0x7FFF));
            if (!tt || !tt->cmp)
                r = xn == yn ? 0 : (xn ? -1 : 1);
            else
                r = tt->cmp(xn ? nullptr : var_data(x.val), xn ? 0 : (int)x.val->len, yn ? nullptr : var_data(y.val),
                            yn ? 0 : (int)y.val->len);
        }
        if (r) return (x.type_id & 0x8000) ? -r : r;
    }
    return 0;
}

void add_key_range(KeyRanges& r, Key* low, Key* high) {
    int i = 0;
    for (;; i++) {
        if (i == r.num) {
            r.low[i] = low;
            r.high[i] = high;
            r.num++;
            return;
        }
        if (key_range_cmp(low, r.low[i]) < 0) {
            memmove(&r.low[i + 1], &r.low[i], sizeof(Key*) * (size_t)(r.num - i));
            memmove(&r.high[i + 1], &r.high[i], sizeof(Key*) * (size_t)(r.num - i));
            r.low[i] = low;
            r.high[i] = high;
            r.num++;
            break;
        }
        if (key_range_cmp(low, r.high[i]) > 0) continue;
        if (key_range_cmp(high, r.high[i]) > 0) r.high[i] = high;
        break;
    }
    // Absorb the ranges that now meet range i.
    while (i + 1 < r.num && key_range_cmp(r.low[i + 1], r.high[i]) <= 0) {
        if (key_range_cmp(r.high[i + 1], r.high[i]) > 0) r.high[i] = r.high[i + 1];
        memmove(&r.low[i + 1], &r.low[i + 2], sizeof(Key*) * (size_t)(r.num - i - 2));
        memmove(&r.high[i + 1], &r.high[i + 2], sizeof(Key*) * (size_t)(r.num - i - 2));
        r.num--;
    }
}

Key* eval_ikey(IKey* e, char* work) {
    MemCtx* m = curr_mem();
    int n = e->num > 0 ? e->num : 0;
    Key* k = (Key*)mc_alloc0(m, (uint32_t)(sizeof(Key) + sizeof(KeyCell) * (size_t)(n > 0 ? n - 1 : 0)));
    k->num = n;
    for (int i = 0; i < n; i++) {
        void* c = e->cols[i];
        KeyCell& kc = k->cells[i];
        if (c == IKEY_MAX || c == IKEY_MIN) {
            kc.bound = c == IKEY_MAX ? 1 : -1;
            continue;
        }
        Eval* ev = (Eval*)c;
        kc.val = (LMVar*)mc_alloc0(m, sizeof(LMVar));
        compute_expr(ev, kc.val, work);
        kc.type_id = ev->type;
    }
    return k;
}

static void eval_ranges(char* work, int k, IKey* start, IKey* end, KeyRanges& out) {
    out.num = 0;
    out.low = out.high = nullptr;
    if (k <= 0) return;
    out.low = (Key**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key*) * (size_t)k));
    out.high = (Key**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key*) * (size_t)k));
    IKey* s = start;
    IKey* e = end;
    for (int j = 0; j < k; j++, s = ikey_next(s), e = ikey_next(e)) add_key_range(out, eval_ikey(s, work), eval_ikey(e, work));
}

void TabScan::init_parti_keys(char* work, KeyRanges& parti, KeyRanges& subparti) {
    eval_ranges(work, pkey_num, pkey_low, pkey_high, parti);
    eval_ranges(work, spkey_num, spkey_low, spkey_high, subparti);
}

Table* TabScan::exec_table() {
    if (table) return table;
    Table* t = open_table(db_id, table_id, LOCK_NONE);
    if (!t) lm_raise(3, ERR_TAB_REOPEN, table_id);
    return t;
}

bool TabScan::next_in_groups(char* work, USeqScan& half) {
    ScanWork* w = wk(work);
    if (w->end_mark) return false;
    check_cancel(work);
    w->row_cnt++;
    for (;;) {
        if (!half.next(work)) {
            half.stop(work);
            if (!next_group(work)) {
                w->end_mark = 1;
                return false;
            }
            continue;
        }
        w->cells = half.wk(work)->cells;
        if (filter2 && !cond_true(filter2, work)) continue;
        return true;
    }
}

void choose_copy(uint32_t gsto, bool lock, bool dirty, bool slow_modify, uint16_t& node, uint32_t& store) {
    // A read that takes no lock passes by a local copy shipped here after
    // its clock; a locking one reads the latest where it is.
    int pick = (lock ? 0 : !dirty ? 1 : PICK_DIRTY) | (slow_modify ? 2 : 0);
    pick_read_copy(gsto, pick, node, store);
}

// ---- the heap store scan --------------------------------------------------------------

namespace {
enum : uint8_t { RS_NONE = 0, RS_IN_BUF = 1, RS_BEFORE = 2, RS_AFTER = 3 };

struct USeqWork {
    ScanWork h;         // end_mark (offset 9) is the ended byte
    int32_t status;
    uint8_t row_state;
    uint8_t store_locked;
    uint16_t node;
    uint32_t store_no;
    Store* store;
    int16_t blk, slot, last_blk, last_slot;
    Buffer* buf;
    RpcPipe* pipe;
    RpcPipe* adopted;   // asked already: the next remote positional begin reads it
    Row* row;           // the current row (in the buffer or a cell)
    LMVar row_cell;     // copied images
    LMVar dec_cell;     // decompressed images
    const XVector1K<LPos>* pos;  // positional pass: the list, else null
    int32_t first, last, cur;
    const chg::PosSet* skip;     // positions passed over, or null
    uint32_t moved_gsto;         // status 1148: the moved store's global store
    int16_t range_from;          // the walk's first block (0: the store's start)
    int16_t range_to;            // its last block, -1: the store's end at begin
};
}  // namespace

USeqScan::USeqScan() : Scan(800, sizeof(USeqWork)) {}

USeqScan::USeqScan(Eval** t, int n, Eval* f, bool lock, bool ip) : Scan(800, sizeof(USeqWork)) {
    targets = t;
    target_num = n;
    filter = f;
    lock_flag = lock;
    in_place = ip;
}

void USeqScan::set_store(char* work, uint16_t node, uint32_t store_no) {
    USeqWork* w = (USeqWork*)wk(work);
    w->node = node;
    w->store_no = store_no;
    w->range_from = 0;
    w->range_to = -1;
}

void USeqScan::set_block_range(char* work, int16_t first, int16_t last) {
    USeqWork* w = (USeqWork*)wk(work);
    w->range_from = first > 0 ? first : 0;
    w->range_to = last >= 0 ? last : -1;
}

int32_t USeqScan::walk_at(char* work) {
    USeqWork* w = (USeqWork*)wk(work);
    return (int32_t)((uint32_t)(uint16_t)w->blk << 16 | (uint16_t)w->slot);
}

void USeqScan::set_positions(char* work, const XVector1K<LPos>* list, int32_t first, int32_t last, uint16_t node) {
    USeqWork* w = (USeqWork*)wk(work);
    w->pos = list;
    w->first = first;
    w->last = last;
    w->node = node;
    w->store_no = list && first >= 0 && first < list->count ? lpos_store((*list)[first]) : 0;
}

int32_t USeqScan::list_at(char* work) { return ((USeqWork*)wk(work))->cur; }

int32_t USeqScan::status(char* work) { return ((USeqWork*)wk(work))->status; }

uint32_t USeqScan::moved_gstore(char* work) { return ((USeqWork*)wk(work))->moved_gsto; }

void USeqScan::skip_positions(char* work, const chg::PosSet* skip) { ((USeqWork*)wk(work))->skip = skip; }

void USeqScan::adopt_pipe(char* work, RpcPipe* pipe) { ((USeqWork*)wk(work))->adopted = pipe; }

// A pipe adopted but never read (the scan ended before its begin).
static void drop_adopted(USeqWork* w) {
    if (!w->adopted) return;
    RpcPipe* p = w->adopted;
    w->adopted = nullptr;
    rpc_abort(p);
}

void USeqScan::init(char* work) {
    free_cells(work);
    USeqWork* w = (USeqWork*)wk(work);
    memset(w, 0, sizeof *w);
    w->range_to = -1;
    init_cells(work);
}

static Buffer* lock_blk(Store* s, int16_t b, LockT mode) { return lock_store_blk(s, b, mode); }

static void drop_buf(USeqWork* w, int weight = 2) {
    if (!w->buf) return;
    unlock_buff(w->buf, weight, false);
    w->buf = nullptr;
}

bool USeqScan::begin(char* work) {
    USeqWork* w = (USeqWork*)wk(work);
    w->status = 0;
    w->h.end_mark = 0;
    w->h.row_cnt = 0;
    if (w->node != (uint16_t)my_node_id) {
        // A store on another node is read there through the cluster pipe
        // (a program without it refuses). The positions passed over are
        // global ones, which the serving node does not check: a pass with
        // them stays on the node of its rows.
        if (w->skip && w->skip->count) lm_raise(3, ERR_NO_SUPPORT);
        if (!w->pos && (w->range_from > 0 || w->range_to >= 0)) lm_raise(3, ERR_NO_SUPPORT);
        if (w->pos) {
            if (w->last < w->first || w->first < 0 || w->last >= w->pos->count) {
                w->h.end_mark = 1;
                return false;
            }
            if (w->adopted) {
                w->pipe = w->adopted;
                w->adopted = nullptr;
            } else {
                if (!rpc_uidx_scan) lm_raise(3, ERR_NO_SUPPORT);
                w->pipe = rpc_uidx_scan(work, w->node, w->store_no, target_num, targets, w->pos, w->first,
                                        w->last, filter, lock_flag, in_place, dirty_read);
            }
        } else {
            if (!rpc_useq_scan) lm_raise(3, ERR_NO_SUPPORT);
            w->pipe = rpc_useq_scan(work, w->node, w->store_no, target_num, targets, filter, lock_flag, in_place,
                                    dirty_read);
        }
        uint8_t more = 0;
        rpc_read(w->pipe, &more, 1);
        if (more) return true;
        int32_t st = 0;
        uint32_t gsto = 0;
        if (w->pos) rpc_read(w->pipe, &gsto, 4);
        rpc_read(w->pipe, &st, 4);
        w->moved_gsto = gsto;
        rpc_stop(w->pipe);
        w->pipe = nullptr;
        w->h.end_mark = 1;
        w->status = st;
        return false;
    }
    w->row_state = RS_NONE;
    drop_buf(w);
    if (w->pos && (w->last < w->first || w->first < 0 || w->last >= w->pos->count)) {
        w->h.end_mark = 1;
        return false;
    }
    if (lock_flag && !w->store_locked) {
        lock(store_lock_id(w->store_no), LOCK_IX, -1);
        w->store_locked = 1;
    }
    w->store = get_store(w->store_no);
    if (!w->store) lm_raise(7, ERR_SCAN_NO_STORE, (int)w->store_no);
    // A locking pass changes rows, which only the major copy may; a
    // committed read may be given another copy of this node (committed reads
    // of copies, enable_read_copy2) and reads it as it stands, unless it is
    // no copy any more (invalid, or an old store waiting for its delayed drop
    // that a stale record still named): that store moved too.
    int st = store_state(w->store);
    if (st != COPY_MAJOR &&
        (lock_flag || st != COPY_COPY || (w->store->store_flags & STO_DELAY_DROP))) {
        if (w->store_locked) {
            unlock(store_lock_id(w->store_no), LOCK_IX);
            w->store_locked = 0;
        }
        w->h.end_mark = 1;
        w->status = ERR_STORE_MOVED;
        w->moved_gsto = w->store->gsto_no;
        return false;
    }
    w->blk = w->slot = -1;
    if (w->pos) {
        w->cur = w->first - 1;
        return true;
    }
    w->last_blk = w->store->hot_blk_no;
    w->last_slot = -1;
    if (w->range_to >= 0 && w->range_to < w->last_blk) {
        // A block range that ends before the store's last block: its blocks
        // are read whole, each as the walk reaches it.
        w->last_blk = w->range_to;
        w->last_slot = INT16_MAX;
    } else if (w->last_blk >= 0) {
        Buffer* b = lock_blk(w->store, w->last_blk, LOCK_S);
        w->last_slot = (int16_t)(((Block*)b->frame)->tup_num - 1);
        unlock_buff(b, 2, false);
    }
    if (w->range_from > w->last_blk) w->last_blk = -1;  // nothing of the range is in use
    w->blk = w->slot = -1;
    return true;
}

static void clear_cells(LMVar* cells, int n) {
    for (int i = 0; i < n; i++) ResetVar(&cells[i]);
}

void USeqScan::publish(char* work, Row* row) {
    USeqWork* w = (USeqWork*)wk(work);
    Thd* t = curr_thd();
    Row* r = row;
    if (row_flags(row) & ROW_COMPRESSED) r = expanded_row(row, &w->dec_cell);
    t->cur_srow = &r->body;
    t->cur_row_ver = row_tid(row);
    t->cur_rowpos = (int64_t)make_rowpos(w->store->gsto_no, w->blk, w->slot);
}

// Copies the row of a slot of the held buffer into the row cell.
static Row* copy_in_buf(USeqWork* w, Row* r) {
    SetData(&w->row_cell, r, (uint32_t)heap_row_len(r));
    w->row_state = RS_AFTER;
    return (Row*)var_data(&w->row_cell);
}

bool USeqScan::next_remote(char* work) {
    USeqWork* w = (USeqWork*)wk(work);
    if (w->h.end_mark) return false;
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
    // The row the serving scan published: this thread's current row, as a
    // local read would publish it (catalog reads take it whole, changes
    // its position).
    uint16_t rlen = 0;
    rpc_read(w->pipe, &rlen, 2);
    Thd* t = curr_thd();
    t->cur_srow = nullptr;
    if (rlen) {
        char* r = var_reserve(&w->dec_cell, rlen);
        rpc_read(w->pipe, r, rlen);
        w->dec_cell.len = rlen;
        t->cur_srow = (SRow*)r;
    }
    uint64_t writer = 0;
    int64_t pos = 0;
    rpc_read(w->pipe, &writer, 8);
    rpc_read(w->pipe, &pos, 8);
    t->cur_row_ver = writer;
    t->cur_rowpos = pos;
    w->h.row_cnt++;
    return true;
}

bool USeqScan::next(char* work) {
    USeqWork* w = (USeqWork*)wk(work);
    if (w->pipe) return next_remote(work);
    if (w->h.end_mark) return false;
    return next_local(work);
}

// Locks a block of the walk. A block of another kind in a heap store is
// damage, never the end of the store's rows: error 329.
static Buffer* walk_blk(USeqWork* w, LMVar* cells, int ncells) {
    Buffer* b = lock_blk(w->store, w->blk, LOCK_S);
    int kind = ((Block*)b->frame)->blk_kind & 0x7F;
    if (kind != HEAP_BLK_KIND) {
        reg_sys_trace("USeqScan Scan Error", "gsto=%d sto=%d blk_no=%d blktype=%d", (int)w->store->gsto_no,
                      (int)w->store_no, (int)w->blk, kind);
        unlock_buff(b, 2, false);
        clear_cells(cells, ncells);
        lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)w->store_no, (int)w->blk);
    }
    return b;
}

// Positions the walk on the next slot that holds a row image; false at the
// end of the store (cells cleared).
bool USeqScan::step_walk(char* work) {
    USeqWork* w = (USeqWork*)wk(work);
    if (w->last_blk < 0 || (w->blk == w->last_blk && w->slot > w->last_slot)) {
        clear_cells(w->h.cells, target_num);
        return false;
    }
    for (;;) {
        if (!w->buf) {
            if (w->blk < 0) {
                w->blk = w->range_from;
                w->slot = -1;
            }
            w->buf = walk_blk(w, w->h.cells, target_num);
        }
        Block* b = (Block*)w->buf->frame;
        w->slot++;
        if (w->blk == w->last_blk && w->slot > w->last_slot) {
            drop_buf(w);
            w->row = nullptr;
            clear_cells(w->h.cells, target_num);
            return false;
        }
        while (w->slot >= b->tup_num) {
            drop_buf(w);
            w->blk++;
            if (w->blk > w->last_blk) {
                w->h.end_mark = 1;
                clear_cells(w->h.cells, target_num);
                return false;
            }
            w->buf = walk_blk(w, w->h.cells, target_num);
            w->slot = 0;
            b = (Block*)w->buf->frame;
            if (w->blk == w->last_blk && w->slot > w->last_slot) {
                drop_buf(w);
                clear_cells(w->h.cells, target_num);
                return false;
            }
        }
        uint32_t entry = *blk_slot(b, w->slot);
        if ((entry & (SLOT_OVERFLOW | SLOT_DELETED)) || blk_tup_len(b, w->slot) <= 0) continue;
        return true;
    }
}

// Positions a positional pass on its next position whose slot holds a row
// image; false at the end of the pass (cells cleared).
bool USeqScan::step_pos(char* work) {
    USeqWork* w = (USeqWork*)wk(work);
    for (;;) {
        if (++w->cur > w->last) {
            drop_buf(w);
            w->row = nullptr;
            w->h.end_mark = 1;
            clear_cells(w->h.cells, target_num);
            return false;
        }
        LPos p = (*w->pos)[w->cur];
        uint32_t sto = lpos_store(p);
        int16_t blk = (int16_t)lpos_block(p), slot = (int16_t)lpos_slot(p);
        if (sto != w->store_no || !w->store) {
            drop_buf(w);
            w->store_no = sto;
            w->store = get_store(sto);
            if (!w->store) lm_raise(7, ERR_SCAN_NO_STORE, (int)sto);
        }
        if (w->buf && w->blk != blk) drop_buf(w);
        w->blk = blk;
        w->slot = slot;
        if (!w->buf) {
            w->buf = lock_blk(w->store, blk, LOCK_S);
            Block* b = (Block*)w->buf->frame;
            if ((b->blk_kind & 0x7F) != HEAP_BLK_KIND) {
                // A position that names no data block: ending the pass here
                // would return fewer rows than the full scan, so the
                // statement fails as the walk does on such a block.
                int kind = b->blk_kind & 0x7F;
                reg_sys_trace("UIdxScan Scan Error", "gsto=%d sto=%d blk_no=%d blktype=%d",
                              (int)w->store->gsto_no, (int)w->store_no, (int)blk, kind);
                drop_buf(w);
                w->h.end_mark = 1;
                clear_cells(w->h.cells, target_num);
                lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)w->store_no, (int)blk);
            }
        }
        Block* b = (Block*)w->buf->frame;
        if (slot >= b->tup_num) continue;
        uint32_t entry = *blk_slot(b, slot);
        if ((entry & (SLOT_OVERFLOW | SLOT_DELETED)) || blk_tup_len(b, slot) <= 0) continue;
        return true;
    }
}

bool USeqScan::next_local(char* work) {
    USeqWork* w = (USeqWork*)wk(work);
    if (!w->store) lm_raise(7, ERR_SCAN_NO_STORE, (int)w->store_no);
    for (;;) {
        if (!(w->pos ? step_pos(work) : step_walk(work))) return false;
        if (w->skip && w->skip->count && w->skip->has(make_rowpos(w->store->gsto_no, w->blk, w->slot))) continue;
        Block* b = (Block*)w->buf->frame;
        Row* row = (Row*)blk_tup(b, w->slot);
        w->row = row;
        w->row_state = RS_IN_BUF;
        uint64_t ver = row_tid(row);
        bool deleted = row_flags(row) & ROW_DELETED;
        if (tid_visible(ver)) {
            if (deleted) continue;
            if (row_flags(row) & ROW_OVERFLOW) {
                copy_ai_row(w->store, w->buf, w->slot, &w->row_cell);
                w->row = (Row*)var_data(&w->row_cell);
                w->row_state = RS_AFTER;
            }
        } else if (dirty_read) {
            if (deleted) continue;
            if (row_flags(row) & ROW_OVERFLOW) {
                copy_ai_row(w->store, w->buf, w->slot, &w->row_cell);
                w->row = (Row*)var_data(&w->row_cell);
                w->row_state = RS_AFTER;
            }
        } else {
            if (row_bimg(row) == ~0ull) continue;
            int r = copy_bi_row(w->store, w->buf, w->slot, &w->row_cell);
            if (r == 0 || (r > 0 && var_is_null(&w->row_cell))) continue;
            if (r > 0) {
                w->row = (Row*)var_data(&w->row_cell);
                // The rebuilt version keeps the current image's flags byte.
                w->row_state = RS_BEFORE;
            } else {
                TransCtl* ctl = curr_trans();
                if (ctl && ctl->iso_level == 1 && tid_visible(ver) && !deleted) {
                    if (row_flags(row) & ROW_OVERFLOW) {
                        copy_ai_row(w->store, w->buf, w->slot, &w->row_cell);
                        w->row = (Row*)var_data(&w->row_cell);
                        w->row_state = RS_AFTER;
                    }
                } else {
                    drop_buf(w);
                    lm_raise(3, ERR_SCAN_NO_BI);
                }
            }
        }
        publish(work, w->row);
        if (filter && !cond_true(filter, work)) continue;
        if (!lock_flag) {
            if (!in_place) {
                if (w->row_state == RS_IN_BUF) {
                    w->row = copy_in_buf(w, w->row);
                    publish(work, w->row);
                }
                drop_buf(w);
            }
        } else if (!lock_row(work)) {
            continue;
        }
        eval_targets(work);
        w->h.row_cnt++;
        return true;
    }
}

bool USeqScan::lock_row(char* work) {
    USeqWork* w = (USeqWork*)wk(work);
    TransCtl* ctl = curr_trans();
    uint32_t me = ctl ? (uint32_t)(ctl->l_tid & 0xFFFFFF) : 0;
    Row* brow = (Row*)blk_tup((Block*)w->buf->frame, w->slot);
    auto refilter = [&]() {
        publish(work, w->row);
        if (filter && !cond_true(filter, work)) {
            drop_buf(w);
            return false;
        }
        return true;
    };
    if (row_lock_owner(brow) == me && me) {
        if (row_flags(brow) & ROW_DELETED) {
            drop_buf(w);
            return false;
        }
        if (w->row_state == RS_BEFORE) {
            copy_ai_row(w->store, w->buf, w->slot, &w->row_cell);
            w->row = (Row*)var_data(&w->row_cell);
            w->row_state = RS_AFTER;
            if (!refilter()) return false;
        } else if (w->row_state == RS_IN_BUF) {
            w->row = copy_in_buf(w, brow);
            publish(work, w->row);
        }
        drop_buf(w);
        return true;
    }
    bool changed = w->row_state == RS_BEFORE;
    chg_buff_lock(w->buf, LOCK_X);
    for (;;) {
        brow = live_slot_row((Block*)w->buf->frame, w->slot);
        if (!brow) {
            drop_buf(w);
            return false;
        }
        uint32_t owner = row_lock_owner(brow);
        if (!row_lock_busy(brow, me)) break;
        drop_buf(w);
        // The wait ends at the statement's deadline (its WAIT clause or the
        // session's lock time-out); the error undoes the statement.
        if (wait_unlock(row_lock_id(owner), thd_lock_timeout()) == LOCK_REFUSED) lm_raise(3, ERR_ROW_LOCK_WAIT);
        w->buf = lock_blk(w->store, w->blk, LOCK_X);
        changed = true;
    }
    if (ctl && ctl->iso_level > 1 && !tid_visible(row_tid(brow))) {
        drop_buf(w);
        lm_raise(3, ERR_TRANS_SERIAL);
    }
    if (changed) {
        if (row_flags(brow) & ROW_DELETED) {
            drop_buf(w);
            return false;
        }
        // The row is checked again as it now stands, against what the
        // writer committed: also a sub-link's answers kept from before.
        sublinks_stale();
        copy_ai_row(w->store, w->buf, w->slot, &w->row_cell);
        w->row = (Row*)var_data(&w->row_cell);
        w->row_state = RS_AFTER;
        if (!refilter()) return false;
    }
    set_row_lock_owner(brow, me);
    if (w->row_state == RS_IN_BUF) {
        w->row = copy_in_buf(w, brow);
        publish(work, w->row);
    }
    drop_buf(w);
    return true;
}

void USeqScan::pause(char* work) {
    USeqWork* w = (USeqWork*)wk(work);
    if (!w->buf) return;
    if (w->row_state == RS_IN_BUF && w->row) {
        w->row = copy_in_buf(w, w->row);
        publish(work, w->row);
        eval_targets(work);
    }
    drop_buf(w);
}

void USeqScan::stop(char* work) {
    USeqWork* w = (USeqWork*)wk(work);
    drop_adopted(w);
    if (w->pipe) {
        RpcPipe* p = w->pipe;
        w->pipe = nullptr;
        curr_thd()->cur_srow = nullptr;
        if (w->h.end_mark)
            rpc_stop(p);
        else
            rpc_abort(p);
        return;
    }
    ReleaseVar(&w->row_cell);
    ReleaseVar(&w->dec_cell);
    w->row_state = RS_NONE;
    w->row = nullptr;
    drop_buf(w, 3);
    if (w->store_locked && w->h.row_cnt == 0) unlock(store_lock_id(w->store_no), LOCK_IX);
    w->store_locked = 0;
    Thd* t = curr_thd();
    t->cur_srow = nullptr;
}

void USeqScan::clean(char* work) {
    USeqWork* w = (USeqWork*)wk(work);
    drop_adopted(w);
    ReleaseVar(&w->row_cell);
    ReleaseVar(&w->dec_cell);
    free_cells(work);
}

// ---- the sequential table scan ---------------------------------------------------------

namespace {
struct SeqWork {
    ScanWork h;
    Table* table;
    KeyRanges parti;
    KeyRanges subparti;
    int32_t pidx;
    int32_t sidx;
    uint32_t gsto;
    uint32_t end_gsto;
    int32_t partis_opened;  // this execution's, counted once each
    int32_t last_opened;
};
}  // namespace

void SeqScan::setup(int32_t db, int32_t tab, Table* t, Eval** tg, int n, Eval* f, bool lock, bool dirty) {
    kind = 811;
    db_id = db;
    table_id = tab;
    table = (t && t->temp_type == 0) ? t : nullptr;
    targets = half.targets = tg;
    target_num = half.target_num = n;
    filter = half.filter = f;
    lock_flag = half.lock_flag = lock;
    dirty_read = half.dirty_read = dirty;
    in_place = half.in_place = !lock && !dirty;
    // The storage half's slice comes first, then the table scan's own.
    work_off = curr_thd()->work_area_size;
    curr_thd()->work_area_size += (int32_t)((sizeof(SeqWork) + 7) & ~7ul);
}

SeqScan::SeqScan(MemCtx*, Table* t, Eval** tg, int n, Eval* f, Eval* f2, bool lock, bool dirty)
    : TabScan(811, 0) {
    setup(t->head.db_id, t->head.obj_id, t, tg, n, f, lock, dirty);
    filter2 = f2;
}

SeqScan::SeqScan(MemCtx* m, Table* t, Eval** tg, int n, IKey* low, IKey* high, int key_num, IKey* slow, IKey* shigh,
                 int skey_num, PartiClip* c, Eval* f, Eval* f2, bool lock, uint16_t s, uint16_t d)
    : SeqScan(m, t->head.db_id, t->head.obj_id, tg, n, low, high, key_num, slow, shigh, skey_num, f, f2, lock, s, d) {
    table = (t->temp_type == 0) ? t : nullptr;
    clip = c;
}

SeqScan::SeqScan(MemCtx*, int32_t db, int32_t tab, Eval** tg, int n, IKey* low, IKey* high, int key_num, IKey* slow,
                 IKey* shigh, int skey_num, Eval* f, Eval* f2, bool lock, uint16_t s, uint16_t d)
    : TabScan(811, 0) {
    setup(db, tab, nullptr, tg, n, f, lock, false);
    pkey_low = low;
    pkey_high = high;
    pkey_num = key_num;
    spkey_low = slow;
    spkey_high = shigh;
    spkey_num = skey_num;
    filter2 = f2;
    step = half.step = s;
    dispatch = half.dispatch = d;
}

void SeqScan::init(char* work) {
    SeqWork* w = (SeqWork*)wk(work);
    memset(w, 0, sizeof *w);
    half.in_place = in_place;
    half.init(work);
    w->table = exec_table();
}

static bool has_subparti(Table* t) { return t->parti.subparti_type != 0 && t->parti.subparti_num > 0; }

static bool bit_set(const uint8_t* map, int i) { return !map || (map[i / 8] & (1u << (i % 8))); }

bool SeqScan::switch_parti(char* work) {
    SeqWork* w = (SeqWork*)wk(work);
    Table* t = w->table;
    PartiGroup& pg = t->parti;
    int nparti = pg.parti_num > 0 ? pg.parti_num : 1;
    int nsub = has_subparti(t) ? pg.subparti_num : 1;
    auto parti_ok = [&](int p) {
        if (clip) {
            // Naming partitions is the table catalog's; without it a clip
            // cannot be honoured.
            if (!test_parti_name) lm_raise(3, ERR_NO_SUPPORT);
            if (!test_parti_name(t, p, clip)) return false;
        }
        if (!bit_set(pg.parti_online, p)) return false;
        // Harmless when absent: partitions are refused at CREATE, so no table is partitioned (and skipping the
        // pruning reads more partitions, never fewer rows).
        if (pg.parti_type != 0 && w->parti.num && test_parti_cond &&
            !test_parti_cond(t, w->parti.low, w->parti.high, w->parti.num, p))
            return false;
        return true;
    };
    auto sub_ok = [&](int s) {
        // A clip reached parti_ok first, which refuses without the partition catalog; the pruning test only skips
        // partitions, as above.
        if (clip && test_subparti_name && !test_subparti_name(t, s, clip)) return false;
        if (w->subparti.num && test_subparti_cond &&
            !test_subparti_cond(t, w->subparti.low, w->subparti.high, w->subparti.num, s))
            return false;
        return true;
    };
    for (;;) {
        if (w->pidx >= 0 && nsub > 1) {
            while (++w->sidx < nsub)
                if (sub_ok(w->sidx)) goto found;
        }
        do {
            if (++w->pidx >= nparti) return false;
        } while (!parti_ok(w->pidx));
        w->sidx = nsub > 1 ? -1 : 0;
        if (nsub == 1) break;
    }
found:
    if (w->pidx != w->last_opened) {
        w->partis_opened++;
        w->last_opened = w->pidx;
    }
    w->gsto = t->gsto_nos ? t->gsto_nos[w->pidx * nsub + w->sidx] : t->gsto_no;
    w->end_gsto = w->gsto ? get_tail_gstore(w->gsto, nullptr) : 0;
    return true;
}

bool SeqScan::open_store(char* work) {
    SeqWork* w = (SeqWork*)wk(work);
    Table* t = w->table;
    for (;;) {
        if (!w->gsto) {
            if (!switch_parti(work)) return false;
            continue;
        }
        uint16_t node = 0;
        uint32_t sto = 0;
        bool skipped = false;
        try {
            choose_copy(w->gsto, lock_flag, dirty_read, t->slow_modify, node, sto);
        } catch (LMEx1& e) {
            if (e.idx != ERR_SCAN_NO_STORE || !seqscan_skip_err) throw;
            reg_sys_trace("STORE_ERR", "tab=%s,gsto=%d not have marjor", t->head.name ? t->head.name : "",
                          (int)w->gsto);
            clear_thd_error();
            skipped = true;
        }
        if (skipped) {
            uint32_t nx = w->gsto == w->end_gsto ? 0 : get_next_gstore(w->gsto, nullptr);
            w->gsto = nx;
            continue;
        }
        half.set_store(work, node, sto);
        for (int tries = 0, refusals = 0;;) {
            if (half.begin(work)) return true;
            const int32_t st = half.status(work);
            if (st == ERR_TRANS_SERIAL) {
                // The copy's node shipped it whole after the scan's clock
                // (it alone knows so): another valid copy, twice at most.
                if (++refusals > 2) lm_raise(3, ERR_TRANS_SERIAL);
                pick_copy_past(w->gsto, dirty_read ? PICK_DIRTY : 1, node, node, sto);
                half.set_store(work, node, sto);
                continue;
            }
            if (st != ERR_STORE_MOVED) return true;
            if (++tries > 1000) lm_raise(3, ERR_STORE_MOVED);
            usleep(100000);
            reget_gstore(w->gsto);
            choose_copy(w->gsto, lock_flag, dirty_read, t->slow_modify, node, sto);
            half.set_store(work, node, sto);
        }
    }
}

bool SeqScan::next_group(char* work) {
    SeqWork* w = (SeqWork*)wk(work);
    // The chain is read up to the tail recorded when the partition was
    // entered; stores appended later are not read, and the scan goes on with
    // the next partition either way.
    uint32_t nx = w->gsto == w->end_gsto ? 0 : get_next_gstore(w->gsto, nullptr);
    if (nx)
        w->gsto = nx;
    else if (!switch_parti(work))
        return false;
    if (!open_store(work)) return false;
    check_cancel(work);
    return true;
}

bool SeqScan::begin(char* work) {
    SeqWork* w = (SeqWork*)wk(work);
    w->h.row_cnt = 0;
    w->h.end_mark = 0;
    if (filter && filter->tag == EV_CONST && !cond_true(filter, work)) {
        w->h.end_mark = 1;
        return false;
    }
    w->gsto = 0;
    w->pidx = -1;
    w->sidx = has_subparti(w->table) ? -1 : 0;
    w->partis_opened = 0;
    w->last_opened = -1;
    init_parti_keys(work, w->parti, w->subparti);
    if (!switch_parti(work) || !open_store(work)) {
        w->h.end_mark = 1;
        return false;
    }
    return true;
}

bool SeqScan::next(char* work) { return next_in_groups(work, half); }

int32_t SeqScan::partitions_opened(char* work) { return ((SeqWork*)wk(work))->partis_opened; }

bool SeqScan::skip_positions(char* work, const chg::PosSet* skip) {
    half.skip_positions(work, skip);
    return true;
}

void SeqScan::pause(char* work) { half.pause(work); }
void SeqScan::stop(char* work) { half.stop(work); }

void SeqScan::clean(char* work) {
    half.clean(work);
    SeqWork* w = (SeqWork*)wk(work);
    w->h.cells = nullptr;
    w->table = nullptr;
}
