// The sampling scan of table analysis and the sampling side of ANALYZE on
// this node (see sample_scan.h and catalog/analyze.h).
#include "sql/exec/sample_scan.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "catalog/analyze.h"
#include "catalog/ctl.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/log.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/ext_sort.h"
#include "sql/exec/idx_scan.h"
#include "storage/index/btidx.h"

#include <cstdint>
#include "sql/exec/tab_scan.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store.h"
#include "transaction/trans.h"
#include "types/core/ttype.h"

namespace {

// Samples rows of heap stores, and keys of index stores, into sorted value lists for statistics.
// UASrcScan walks one store at a time with its state in a SampleWork slice: set_store notes the
// store, begin resolves it and draws the first skip, and next returns taken rows until finish sets
// the end mark. sample_tablets drives that scan over several stores and feeds one sort per column.
// The index side parses a byte request, folds each entry through fold_entry and sorts the results.
// Both sides write into a string that the two rpc_ functions wrap in a BytesStream, or they pass
// the call on when the stores belong to another node.
enum { ERR_SCAN_NO_STORE = 847 };  // 19198
// Below this many rows a store is sampled row by row whatever the mode.
enum { BLOCK_MODE_MIN_ROWS = 2000 };

// Lives in the caller's work area, not in the scan object. blk and slot name the last slot looked
// at, so a walk can go on from them after its block was dropped; buf is null whenever no block is
// pinned.
struct SampleWork {
    ScanWork h;          // end_mark: done
    int32_t in_blk;      // 1 while the current row lies in the pinned block
    uint16_t node;
    uint32_t store_no;
    Store* store;
    Buffer* buf;
    Row* row;
    int16_t blk, slot, last_blk;
    uint8_t started;     // block mode: the first skip is done
    uint8_t arrived;     // block mode: the pinned block was reached by a skip
    uint64_t oldest;
    LMVar row_cell;      // a copied row (long rows, pause)
    int32_t mode;
    int32_t cursor;
    int32_t counter;
    LMVar dec_cell;      // a decompressed row
};

SampleWork* sw(Scan* s, char* work) { return (SampleWork*)s->wk(work); }

// Does nothing without a pinned block, so every exit path may call it. Clearing in_blk records
// that row no longer points into a held block.
void drop_buf(SampleWork* w, int weight = 2) {
    if (!w->buf) return;
    unlock_buff(w->buf, weight, false);
    w->buf = nullptr;
    w->in_blk = 0;
}

void clear_cells(LMVar* cells, int n) {
    for (int i = 0; i < n; i++) ResetVar(&cells[i]);
}

// Makes row the thread's current stored row (expanded when compressed).
void make_current(SampleWork* w, Row* row) {
    // blk and slot must already name the row, since the row position is built from them. For a
    // compressed row the body comes from the expanded copy in dec_cell, while the version is still
    // read from the stored image.
    Thd* t = curr_thd();
    Row* r = row;
    if (row_flags(row) & ROW_COMPRESSED) r = expanded_row(row, &w->dec_cell);
    t->cur_srow = &r->body;
    t->cur_row_ver = row_tid(row);
    t->cur_rowpos = (int64_t)make_rowpos(w->store->gsto_no, w->blk, w->slot);
}

}  // namespace

// The base constructor reserves the SampleWork slice in the thread's work area size, so the work
// area has to be allocated after the scan is built. An interval below 1 becomes 1: the pattern is
// then 0, 0 and every candidate is taken.
UASrcScan::UASrcScan(Eval** t, int n, int interval, int mode)
    : Scan(809, sizeof(SampleWork)), interval_(interval > 0 ? interval : 1), mode_(mode) {
    targets = t;
    target_num = n;
}

void UASrcScan::set_store(char* work, uint16_t node, uint32_t store_no) {
    SampleWork* w = sw(this, work);
    w->node = node;
    w->store_no = store_no;
}

int32_t UASrcScan::mode_in_force(char* work) { return sw(this, work)->mode; }

void UASrcScan::init(char* work) {
    // The cells and both row copies are released before the memset, which would otherwise wipe the
    // only pointers to them. This also means the area must be zeroed before the very first init.
    free_cells(work);
    SampleWork* w = sw(this, work);
    ReleaseVar(&w->row_cell);
    ReleaseVar(&w->dec_cell);
    memset(w, 0, sizeof *w);
    init_cells(work);
    w->mode = mode_;
}

bool UASrcScan::begin(char* work) {
    SampleWork* w = sw(this, work);
    w->h.end_mark = 0;
    w->h.row_cnt = 0;
    w->mode = mode_;
    // A start anywhere in 0 .. 2k-1 keeps repeated runs from taking the same rows. For k = 3 the
    // skips are 0, 1, 2, 2, 3, 4, mean 2, so about one candidate in three is taken.
    w->cursor = rand() % (2 * interval_);
    w->counter = 0;
    if (w->node != (uint16_t)my_node_id) lm_raise(3, ERR_SCAN_NO_STORE, (int)w->store_no);
    drop_buf(w);
    w->store = get_store(w->store_no);
    if (!w->store) lm_raise(7, ERR_SCAN_NO_STORE, (int)w->store_no);
    w->blk = w->slot = -1;
    // The end of the walk is fixed here: blocks added to the store later are not visited. A
    // negative number means there is no block, and both walks then finish at once.
    w->last_blk = w->store->hot_blk_no;
    w->started = w->arrived = 0;
    // With no active transaction the next transaction number is the limit, so rows deleted under
    // any lower number are passed over.
    w->oldest = min_act_trans_id ? min_act_trans_id : g_ctl_var.next_tid;
    // In a small store one skip in whole blocks could pass the end: with interval 100 the first
    // skip may be up to 198 blocks. Only the work area changes, so the next begin starts again
    // from mode_.
    if (w->store->row_num < BLOCK_MODE_MIN_ROWS) w->mode = 1;
    return true;
}

// Returns false so that a walk can end with it directly. The cells are emptied but stay allocated
// for the next begin, and the end mark keeps later calls of next at false.
bool UASrcScan::finish(char* work) {
    SampleWork* w = sw(this, work);
    drop_buf(w);
    w->row = nullptr;
    w->h.end_mark = 1;
    clear_cells(w->h.cells, target_num);
    return false;
}

// Expects the block pinned and slot below its tuple count. Slots and rows that are no candidates
// leave before the counter is touched, so they never use up part of a skip.
bool UASrcScan::take_slot(char* work) {
    SampleWork* w = sw(this, work);
    Block* b = (Block*)w->buf->frame;
    uint32_t entry = *blk_slot(b, w->slot);
    if ((entry & (SLOT_OVERFLOW | SLOT_DELETED)) || blk_tup_len(b, w->slot) <= 0) return false;
    Row* row = (Row*)blk_tup(b, w->slot);
    // Equality counts as still visible: only a deleting transaction strictly below oldest rules
    // the row out.
    if ((row_flags(row) & ROW_DELETED) && row_tid(row) < w->oldest) return false;
    // With a skip of 3 and the counter at 0, three candidates raise it to 3 and the fourth is
    // taken. The count carries over from one call and one block to the next.
    if (w->counter < pattern(w->cursor)) {
        w->counter++;
        return false;
    }
    w->counter = 0;
    if (++w->cursor >= 2 * interval_) w->cursor = 0;
    w->in_blk = 1;
    if (row_flags(row) & ROW_OVERFLOW) {
        // The whole row is assembled in row_cell. in_blk goes back to 0 because the row no longer
        // depends on the pinned block, so pause need not copy it again.
        copy_ai_row(w->store, w->buf, w->slot, &w->row_cell);
        row = (Row*)var_data(&w->row_cell);
        w->in_blk = 0;
    }
    w->row = row;
    make_current(w, row);
    eval_targets(work);
    w->h.row_cnt++;
    return true;
}

bool UASrcScan::next(char* work) {
    SampleWork* w = sw(this, work);
    if (w->h.end_mark) return false;
    // init zeroes the store pointer, so this catches a next that had no successful begin before
    // it.
    if (!w->store) lm_raise(7, ERR_SCAN_NO_STORE, (int)w->store_no);
    // On a cancel this calls stop, which drops the pinned block and the row copies, before it
    // raises the error.
    check_cancel(work);
    return w->mode == 1 ? next_row_mode(work) : next_blk_mode(work);
}

bool UASrcScan::next_row_mode(char* work) {
    SampleWork* w = sw(this, work);
    if (w->last_blk < 0) return finish(work);
    if (w->blk < 0) {
        w->blk = 0;
        w->slot = -1;
    }
    for (;;) {
        // The block stays pinned between calls while its rows are returned. After a pause it is
        // locked again here, and the walk goes on behind the slot it had reached.
        if (!w->buf) w->buf = lock_store_blk(w->store, w->blk, LOCK_S);
        w->in_blk = 0;
        Block* b = (Block*)w->buf->frame;
        if (++w->slot >= b->tup_num) {
            drop_buf(w);
            if (++w->blk > w->last_blk) return finish(work);
            w->slot = -1;
            continue;
        }
        if (take_slot(work)) return true;
    }
}

// Skips count candidates inside a block and whole blocks between blocks, so most blocks of a large
// store need not be read when the interval is large.
bool UASrcScan::next_blk_mode(char* work) {
    SampleWork* w = sw(this, work);
    if (w->last_blk < 0) return finish(work);
    if (!w->started) {
        w->started = 1;
        // The first skip is spent on whole blocks from block 0.
        int32_t first = pattern(w->cursor);
        // With a first skip of 5 the walk starts at block 5; if the last block is 3, the store
        // gives no row at all.
        if (first > w->last_blk) return finish(work);
        w->blk = (int16_t)first;
        w->counter = 0;
        if (++w->cursor >= 2 * interval_) w->cursor = 0;
        w->slot = -1;
        w->arrived = 1;
    }
    for (;;) {
        if (!w->buf) w->buf = lock_store_blk(w->store, w->blk, LOCK_S);
        w->in_blk = 0;
        Block* b = (Block*)w->buf->frame;
        if (++w->slot < b->tup_num) {
            // Once a slot has been seen the block counts as used, so its end leads to the skip in
            // blocks below and not to the plain step forward.
            w->arrived = 0;
            if (take_slot(work)) return true;
            continue;
        }
        drop_buf(w);
        w->slot = -1;
        if (++w->blk > w->last_blk) return finish(work);
        // A block without slots reached by a skip: the walk goes on to the
        // next block with slots, without another skip.
        if (w->arrived) continue;
        // A pending skip that did not end inside the block is finished in
        // whole blocks.
        while (w->counter < pattern(w->cursor)) {
            // Suppose the skip is 7, the counter stands at 4 and block 2 has just ended. The walk
            // is already on block 3, passes three more blocks and lands on block 6.
            if (++w->blk > w->last_blk) return finish(work);
            w->counter++;
        }
        // Landing on a block completes the skip without taking a row; the next skip then counts
        // candidates from the block's first slot. The same holds when the skip was already
        // complete at the block's end.
        w->counter = 0;
        if (++w->cursor >= 2 * interval_) w->cursor = 0;
        w->arrived = 1;
    }
}

// Gives up the block while keeping the current row usable. blk and slot stay as they are, so next
// resumes at the following slot.
void UASrcScan::pause(char* work) {
    SampleWork* w = sw(this, work);
    if (!w->buf) return;
    if (w->in_blk && w->row) {
        // The copy has to be made while the block is still locked. The thread's current row
        // pointed into the block, so it is set again from the copy, which also expands a
        // compressed row anew.
        SetData(&w->row_cell, w->row, (uint32_t)heap_row_len(w->row));
        w->row = (Row*)var_data(&w->row_cell);
        make_current(w, w->row);
    }
    drop_buf(w);
}

void UASrcScan::stop(char* work) {
    SampleWork* w = sw(this, work);
    ReleaseVar(&w->row_cell);
    ReleaseVar(&w->dec_cell);
    w->row = nullptr;
    drop_buf(w, 3);
    // The current row may have pointed into the released copies or the dropped block, so the
    // thread must not keep it.
    Thd* t = curr_thd();
    if (t) t->cur_srow = nullptr;
}

// Does not drop a pinned block; stop has to run first.
void UASrcScan::clean(char* work) {
    SampleWork* w = sw(this, work);
    ReleaseVar(&w->row_cell);
    ReleaseVar(&w->dec_cell);
    free_cells(work);
}

// ---- the sampling side of ANALYZE on this node ---------------------------------------

namespace {

// Numbers go out in the machine's own byte order and without alignment.
void put_u64(std::string& out, uint64_t v) { out.append((const char*)&v, 8); }
void put_u16(std::string& out, uint16_t v) { out.append((const char*)&v, 2); }

// The thread state a local call borrows from the statement it runs inside.
struct ThdSaved {
    Thd* t;
    int32_t work_area_size;
    SRow* cur_srow;
    uint64_t cur_row_ver;
    int64_t cur_rowpos;
    explicit ThdSaved(Thd* thd)
        : t(thd), work_area_size(thd->work_area_size), cur_srow(thd->cur_srow), cur_row_ver(thd->cur_row_ver),
          cur_rowpos(thd->cur_rowpos) {}
    // Runs on return and on a throw alike, after release has called stop, so the surrounding
    // statement gets back the row that stop cleared.
    ~ThdSaved() {
        t->work_area_size = work_area_size;
        t->cur_srow = cur_srow;
        t->cur_row_ver = cur_row_ver;
        t->cur_rowpos = cur_rowpos;
    }
};

// put_u64/put_u16 and ThdSaved stay private to this file.
}  // namespace

// Writes a single byte 1 if a sort ran full. Otherwise it writes a byte 0 and, for each column,
// the count of sorted values, the count of sampled rows, the values in order as 16-bit length plus
// bytes, and a zero length as end mark.
void sample_tablets(int32_t ncols, const int32_t* type_ids, Eval** exprs, int32_t interval, int32_t mode,
                    const Tablet* tablets, int32_t count, std::string& out) {
    Thd* thd = curr_thd();
    ThdSaved saved(thd);
    Sort** sorts = (Sort**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Sort*) * (size_t)(ncols > 0 ? ncols : 1)));
    UASrcScan* scan = nullptr;
    char* work = nullptr;
    bool open = false;
    // Serves the normal end, the overflow and the error path. open tells whether a store is under
    // way and needs stop before clean.
    auto release = [&]() {
        if (scan && work) {
            if (open) scan->stop(work);
            scan->clean(work);
        }
        mc_free(work);
        work = nullptr;
        for (int32_t i = 0; i < ncols; i++)
            if (sorts[i]) delete_sort(sorts[i]);
        mc_free(sorts);
    };
    try {
        for (int32_t i = 0; i < ncols; i++) {
            TType* ty = get_type((TypeID)type_ids[i]);
            if (!ty || !ty->cmp || !exprs || !exprs[i]) lm_raise(3, ERR_NO_SUPPORT);
            sorts[i] = create_sort(curr_mem(), SORT_DATA, false);
            CmpItem* k = (CmpItem*)mc_alloc0(curr_mem(), sizeof(CmpItem));
            // Each sort record is the bare bytes of one value, so one ascending key with the
            // type's own comparison orders it.
            k->column = -1;
            k->direction = 1;
            k->type = (TypeID)type_ids[i];
            k->compare = ty->cmp;
            sorts[i]->keys = k;
            sorts[i]->own_keys = true;
        }
        // Starting from zero gives the scan offset 0, so the area allocated below holds just this
        // scan and not the slices of the surrounding statement.
        thd->work_area_size = 0;
        scan = new (mc_alloc0(curr_mem(), sizeof(UASrcScan))) UASrcScan(exprs, ncols, interval, mode);
        work = (char*)mc_alloc0(curr_mem(), (uint32_t)thd->work_area_size + 8);
        scan->init(work);
        bool overflow = false;
        uint64_t rows = 0;
        for (int32_t s = 0; s < count && !overflow; s++) {
            scan->set_store(work, (uint16_t)my_node_id, tablets[s].store);
            // Set before begin, so that an error raised inside it still leads to stop.
            open = true;
            if (scan->begin(work)) {
                while (!overflow && scan->next(work)) {
                    rows++;
                    LMVar* cells = scan->wk(work)->cells;
                    for (int32_t i = 0; i < ncols; i++) {
                        LMVar* c = &cells[i];
                        // An empty value would read as the end mark in the output. Rows are
                        // counted before this test, so the gap between the two counts is the
                        // number of NULL or empty values.
                        if (var_is_null(c) || c->len == 0) continue;
                        // A value longer than a sort record is sampled by
                        // its leading bytes (its order among the others
                        // and its count stay), never by a wrapped length.
                        uint32_t len = c->len < (uint32_t)SORT_MAX_REC ? c->len : (uint32_t)SORT_MAX_REC;
                        // A refusal ends the sampling of all stores and columns, and the reply is
                        // then the lone byte 1, not a partial sample.
                        if (!sort_add_data_no_file(sorts[i], (uint16_t)len, (char*)var_data(c))) {
                            overflow = true;
                            break;
                        }
                    }
                }
            }
            scan->stop(work);
            open = false;
        }
        scan->clean(work);
        // Keeps release from calling clean a second time.
        scan = nullptr;
        if (overflow) {
            out.push_back(1);
            release();
            return;
        }
        out.push_back(0);
        for (int32_t i = 0; i < ncols; i++) {
            do_sort(sorts[i]);
            sort_begin(sorts[i]);
            put_u64(out, (uint64_t)sort_row_count(sorts[i]));
            put_u64(out, rows);
            int len;
            while (char* d = sort_next_data(sorts[i], &len)) {
                put_u16(out, (uint16_t)len);
                out.append(d, (size_t)len);
            }
            put_u16(out, 0);
        }
    } catch (LMEx&) {
        release();
        throw;
    }
    release();
}

SampleStream* rpc_auto_analyze_tablets(uint16_t node, int32_t ncols, const int32_t* type_ids, Eval** exprs,
                                       int32_t interval, int32_t mode, const Tablet* tablets, int32_t count) {
    // The stores of another node are sampled there, over the pipe.
    if (node != (uint16_t)my_node_id) {
        return sample_tablets_there(node, ncols, type_ids, exprs, interval, mode, tablets, count);
    }
    std::string out;
    sample_tablets(ncols, type_ids, exprs, interval, mode, tablets, count, out);
    if (out.size() >= UINT32_MAX) out.assign(1, '\1');  // more than a reply holds: as a full sort
    char* data = (char*)mc_alloc(curr_mem(), (uint32_t)out.size() + 1);
    memcpy(data, out.data(), out.size());
    // Both live until the statement's memory goes; stop and abort have
    // nothing to release.
    return new (mc_alloc(curr_mem(), sizeof(BytesStream))) BytesStream(data, (uint32_t)out.size());
}

// ---- the index side of the fast index analysis on this node --------------------------

namespace {

// Bounds the key columns of an entry, and through c <= k also the size of the position and type
// arrays.
enum { MAX_IDX_KEYS = 64 };

// The request of the index side, checked field by field: it is the wire
// form a node will one day receive from another.
struct IdxAnaReq {
    int32_t k = 0, c = 0, mode = 0, interval = 0, n = 0;
    bool all = false;
    int32_t* pos = nullptr;
    int32_t* types = nullptr;
    int32_t* stores = nullptr;
};

// Layout: character set, k, c, c positions, c types, mode, interval, one byte for all, n, then n
// stores; everything but that byte is 4 bytes wide. With c = 2 and n = 3 this makes 53 bytes.
void read_idx_request(const char* req, int32_t len, IdxAnaReq& r) {
    const char* p = req;
    // A null request or a length of zero or less leaves nothing to read, so the first get4 raises
    // the error.
    const char* end = req + (req && len > 0 ? len : 0);
    auto get4 = [&]() {
        if (end - p < 4) lm_raise(3, ERR_PARAM);
        int32_t v;
        // Copied bytewise because the fields after the one-byte flag are not aligned.
        memcpy(&v, p, 4);
        p += 4;
        return v;
    };
    auto ints = [&](int32_t n) {
        int32_t* a = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(n > 0 ? n : 1)));
        for (int32_t i = 0; i < n; i++) a[i] = get4();
        return a;
    };
    get4();  // the caller's character set: a call on this node runs in it already
    r.k = get4();
    r.c = get4();
    if (r.k < 1 || r.k > MAX_IDX_KEYS || r.c < 0 || r.c > r.k) lm_raise(3, ERR_PARAM);
    r.pos = ints(r.c);
    r.types = ints(r.c);
    for (int32_t i = 0; i < r.c; i++) {
        TType* ty = get_type((TypeID)r.types[i]);
        // Later code relies on this: fold_entry indexes the entry's values with the positions
        // unchecked, and analyze_idx_stores uses the compare handler without a test.
        if (r.pos[i] < 0 || r.pos[i] >= r.k || !ty || !ty->cmp) lm_raise(3, ERR_PARAM);
    }
    r.mode = get4();
    r.interval = get4();
    if (end - p < 1) lm_raise(3, ERR_PARAM);
    r.all = *p++ != 0;
    r.n = get4();
    // The stores must fill the rest of the request exactly: for n = 3, 12 bytes pass and 13 fail.
    // Testing this before the array is allocated keeps a false count from asking for a huge block.
    if (r.n < 0 || (end - p) / 4 != r.n || (end - p) % 4) lm_raise(3, ERR_PARAM);
    r.stores = ints(r.n);
}

// What one let's entries are folded into: every value into its column's
// sort, or the store's smallest and largest per column.
struct IdxFold {
    // lo and hi belong to the store being read and are set and cleared together, so a NULL lo
    // means that the column has had no value there yet.
    const IdxAnaReq* r;
    Sort** sorts;
    LMVar* lo;
    LMVar* hi;
    CmpFunc* cmp;
};

// Called for each index entry with k values and lengths; the positions pick out the analyzed
// columns. NULL values and those empty after trimming are left out.
void fold_entry(void* arg, const char** vals, const int* lens) {
    IdxFold* f = (IdxFold*)arg;
    for (int32_t i = 0; i < f->r->c; i++) {
        int32_t p = f->r->pos[i];
        const char* v = vals[p];
        if (!v) continue;
        int len = lens[p];
        // Character keys may be stored padded: the padding is no part of
        // the value's order.
        if (f->r->types[i] == TYPE_CHAR)
            while (len > 0 && (v[len - 1] == ' ' || v[len - 1] == '\0')) len--;
        if (len <= 0) continue;
        if (len > SORT_MAX_REC) len = SORT_MAX_REC;
        if (f->r->all) {
            sort_add_data(f->sorts[i], (uint16_t)len, (char*)v);
            continue;
        }
        LMVar* lo = &f->lo[i];
        LMVar* hi = &f->hi[i];
        // The first value becomes both ends, so a later one can widen only one side. The values 5,
        // 3, 9 give 5/5, then 3/5, then 3/9.
        if (var_is_null(lo)) {
            SetData(lo, v, (uint32_t)len);
            SetData(hi, v, (uint32_t)len);
        } else if (f->cmp[i](v, len, var_data(lo), (int)lo->len) < 0) {
            SetData(lo, v, (uint32_t)len);
        } else if (f->cmp[i](v, len, var_data(hi), (int)hi->len) > 0) {
            SetData(hi, v, (uint32_t)len);
        }
    }
}

// Without all, each store adds two records per column, its smallest and largest value; a store
// with one distinct value adds it twice.
void analyze_idx_stores(const IdxAnaReq& r, std::string& out) {
    const IdxLetOps* ops = idx_let_ops();
    if (!ops || !ops->each_btkey) lm_raise(3, ERR_NO_SUPPORT);
    MemCtx* mem = curr_mem();
    int32_t c1 = r.c > 0 ? r.c : 1;
    IdxFold f{&r, (Sort**)mc_alloc0(mem, (uint32_t)(sizeof(Sort*) * (size_t)c1)),
              (LMVar*)mc_alloc0(mem, (uint32_t)(sizeof(LMVar) * (size_t)c1)),
              (LMVar*)mc_alloc0(mem, (uint32_t)(sizeof(LMVar) * (size_t)c1)),
              (CmpFunc*)mc_alloc0(mem, (uint32_t)(sizeof(CmpFunc) * (size_t)c1))};
    auto release = [&]() {
        for (int32_t i = 0; i < r.c; i++) {
            if (f.sorts[i]) delete_sort(f.sorts[i]);
            ReleaseVar(&f.lo[i]);
            ReleaseVar(&f.hi[i]);
        }
        mc_free(f.cmp);
        mc_free(f.hi);
        mc_free(f.lo);
        mc_free(f.sorts);
    };
    try {
        for (int32_t i = 0; i < r.c; i++) {
            TType* ty = get_type((TypeID)r.types[i]);
            f.cmp[i] = ty->cmp;
            f.sorts[i] = create_sort(mem, SORT_DATA, false);
            CmpItem* k = (CmpItem*)mc_alloc0(mem, sizeof(CmpItem));
            k->column = -1;
            k->direction = 1;
            k->type = (TypeID)r.types[i];
            k->compare = ty->cmp;
            f.sorts[i]->keys = k;
            f.sorts[i]->own_keys = true;
        }
        for (int32_t s = 0; s < r.n; s++) {
            Store* st = get_store((uint32_t)r.stores[s]);
            if (!st) continue;  // not in use on this node
            ops->each_btkey(st, r.k, fold_entry, &f);
            if (r.all) continue;
            for (int32_t i = 0; i < r.c; i++) {
                if (var_is_null(&f.lo[i])) continue;
                sort_add_data(f.sorts[i], (uint16_t)f.lo[i].len, var_data(&f.lo[i]));
                sort_add_data(f.sorts[i], (uint16_t)f.hi[i].len, var_data(&f.hi[i]));
                // Clears both ends so that the next store starts with its own range.
                SetNull(&f.lo[i]);
                SetNull(&f.hi[i]);
            }
        }
        for (int32_t i = 0; i < r.c; i++) {
            do_sort(f.sorts[i]);
            sort_begin(f.sorts[i]);
            // Unlike the heap side, this reply has no leading flag byte and no row count: just the
            // value count, the values and the zero length for each column.
            put_u64(out, (uint64_t)sort_row_count(f.sorts[i]));
            int len;
            while (char* d = sort_next_data(f.sorts[i], &len)) {
                put_u16(out, (uint16_t)len);
                out.append(d, (size_t)len);
            }
            put_u16(out, 0);
        }
    } catch (LMEx&) {
        release();
        throw;
    }
    release();
}

}  // namespace

// The request arrays are freed on both the normal and the error path; the output holds copies and
// does not refer to them.
void idx_analyze_here(const char* request, int32_t length, std::string& out) {
    IdxAnaReq r;
    read_idx_request(request, length, r);
    try {
        analyze_idx_stores(r, out);
    } catch (LMEx&) {
        mc_free(r.pos);
        mc_free(r.types);
        mc_free(r.stores);
        throw;
    }
    mc_free(r.pos);
    mc_free(r.types);
    mc_free(r.stores);
}

SampleStream* rpc_idx_analyze_tablets(uint16_t node, const char* request, int32_t length) {
    // The lets of another node are read there, over the pipe.
    if (node != (uint16_t)my_node_id) {
        return idx_analyze_there(node, request, length);
    }
    std::string out;
    idx_analyze_here(request, length, out);
    // This reply has no flag byte to report an overflow with, so too large a result is an error
    // here.
    if (out.size() >= UINT32_MAX) lm_raise(3, ERR_PARAM);
    // With no columns requested the output is empty; the extra byte keeps the allocation above
    // zero.
    char* data = (char*)mc_alloc(curr_mem(), (uint32_t)out.size() + 1);
    memcpy(data, out.data(), out.size());
    return new (mc_alloc(curr_mem(), sizeof(BytesStream))) BytesStream(data, (uint32_t)out.size());
}
