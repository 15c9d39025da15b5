// Heap rows of a store held on another node: the store's own row operation
// runs on its node, on the local copy, under the caller's transaction, and
// the node answers what it produced.
//
// Request, after the u16 operation number: op 44 u32 store, u32 pctfree,
// then rows as u16 length L and L bytes of image, ended by u16 0; the
// others the transaction context (pipe_scan.cpp), u32 store, then
//   46, 47, 48  i16 block; i16 slot
//   49          u32 L; L bytes of the row image; i16 pctfree; i16 flags
//   50          i16 block; i16 slot; i16 flags; u16 column count c; u16 m;
//               m times u16 column (ascending, below c), then byte 0 and the
//               new value's record, or byte 1 and a u16 length field (NULL)
//   51          i16 block; i16 slot; i16 flags
// Op 44 with the mode word 0x80000000 in pctfree's place is the cut of a
// batch's surplus: i16 block, i16 slot (a row head), u32 rows, the count of
// rows from there to the store's end, all of which are removed (0: none),
// u64 the change number the store takes, above its own.
// Reply: 44 u32 rows and u32 bytes imported (this copy only, without undo
// or replica messages, durable before the reply), rows times i16 block, i16
// slot, each row's position, and the store's u64 change number after the
// batch (the cut: u32 rows removed); 46 to 48 the row's value record (NULL when there is none); 49 the
// sync report, the 16-byte ROWID, i32 result; 50 the sync report, i32
// result; 51 the sync report, the row's record as before the delete, i32
// result. Results 1132 (not the major copy here) and 47 (no room) are
// answered, not raised.
//
// Sync report: u32 n (0 to 2), n times u16 copy node, u64 mask of further
// nodes (bit i: node i + 1): the nodes the change was shipped to, which
// acknowledge to the caller's transaction. The caller records each as a
// node of its transaction and waits for one acknowledgement from each.
//
// Outside input: a negative block, slot, pctfree or flag word, an image
// whose own header gives another length, a column at or above the count or
// out of order, and counts above what a row holds are refused (578) before
// the store is touched; a store not held here is 847, a block beyond it 329.
#include <cstdlib>
#include <cstring>

#include "catalog/cscan.h"
#include "cluster/clu_config.h"
#include "cluster/pipe/pexpr.h"
#include "cluster/pipe/pipe_scan.h"
#include "cluster/rfc.h"
#include "cluster/rfc_row.h"
#include "cluster/rpc.h"
#include "cluster/sync/dsync.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store.h"
#include "storage/store_int.h"
#include "transaction/lock_mode.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

void send_sync_report(RpcPipe* p) {
    RSyncInfo r = thd_rsync_info();
    uint32_t n = (uint32_t)r.count;
    rpc_send(p, &n, 4);
    for (uint32_t i = 0; i < n; i++) rpc_send(p, &r.nodes[i], 2);
    rpc_send(p, &r.mask, 8);
}

// Each node is checked against the node table first, as the row calls'
// report is (a stub for a node that does not exist would hold the commit).
void take_sync_report(RpcPipe* p) {
    RSyncInfo r;
    uint32_t n = 0;
    rpc_read(p, &n, 4);
    if (n > 2) lm_raise(3, ERR_DATA_FORMAT);
    r.count = (int32_t)n;
    for (uint32_t i = 0; i < n; i++) {
        rpc_read(p, &r.nodes[i], 2);
        if (r.nodes[i] < 1 || r.nodes[i] > max_node_num) lm_raise(3, ERR_DATA_FORMAT);
    }
    rpc_read(p, &r.mask, 8);
    if (max_node_num < 64 && (r.mask >> max_node_num) != 0) lm_raise(3, ERR_DATA_FORMAT);
    apply_rsync_info(curr_trans(), r);
}

namespace {

enum {
    OP_IMPORT_ROWS = 44,
    OP_COPY_VI = 46,
    OP_COPY_AI = 47,
    OP_COPY_BI = 48,
    OP_INSERT = 49,
    OP_UPDATE = 50,
    OP_COPY_DELETE = 51,
    ERR_HEAP_NO_STORE = 847,
    ROW_IMAGE_MAX = 65536,
    IMPORT_FLAGS = 0x44,  // this copy only: the loader writes every copy itself
};

// The mode word of a cut, in pctfree's place (a pctfree is at most 100).
constexpr uint32_t IMPORT_CUT = 0x80000000u;
// The change-number step of a broken batch's cut-back (see there).
constexpr uint64_t BROKEN_LSN_STEP = 65537;

int16_t get_i2(RpcPipe* p) {
    int16_t x = 0;
    rpc_read(p, &x, 2);
    return x;
}
void put_i2(RpcPipe* p, int v) {
    int16_t x = (int16_t)v;
    rpc_send(p, &x, 2);
}

// Binds the task thread to the caller's transaction for the request; the
// targets a change ships to are this request's alone.
struct Bind {
    PipeTransBind trans;
    explicit Bind(RpcPipe* p) : trans(p) { clear_thd_rsync(); }
};

Store* heap_store(RpcPipe* p) {
    uint32_t no = 0;
    rpc_read(p, &no, 4);
    Store* s = get_store(no);
    if (!s) lm_raise(7, ERR_HEAP_NO_STORE, (int)no);
    return s;
}

// A row address of the request: within the store's blocks.
void read_addr(RpcPipe* p, Store* s, int16_t& block, int16_t& slot) {
    block = get_i2(p);
    slot = get_i2(p);
    if (block < 0 || slot < 0) lm_raise(3, ERR_PEXPR_BAD);
    if (block > s->hot_blk_no) lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)s->store_no, (int)block);
}

int16_t read_flags(RpcPipe* p) {
    int16_t f = get_i2(p);
    if (f < 0) lm_raise(3, ERR_PEXPR_BAD);
    return f;
}

void send_cell(RpcPipe* p, LMVar* cell) {
    try {
        rpc_send_var(p, cell);
    } catch (...) {
        ReleaseVar(cell);
        throw;
    }
    ReleaseVar(cell);
}

void _rpc_copy_heap_row(RpcPipe* p, int op) {
    Bind bind(p);
    Store* s = heap_store(p);
    int16_t block = 0, slot = 0;
    read_addr(p, s, block, slot);
    LMVar cell{};
    if (op == OP_COPY_VI) {
        copy_vi_row(s, block, slot, &cell);
    } else if (op == OP_COPY_AI) {
        copy_ai_row(s, block, slot, &cell);
    } else {
        Buffer* b = lock_store_blk(s, block, LOCK_S);
        try {
            copy_bi_row(s, b, slot, &cell);
        } catch (...) {
            unlock_buff(b, 2, false);
            ReleaseVar(&cell);
            throw;
        }
        unlock_buff(b, 2, false);
    }
    send_cell(p, &cell);
}

void _rpc_copy_heap_vi(RpcPipe* p) { _rpc_copy_heap_row(p, OP_COPY_VI); }
void _rpc_copy_heap_ai(RpcPipe* p) { _rpc_copy_heap_row(p, OP_COPY_AI); }
void _rpc_copy_heap_bi(RpcPipe* p) { _rpc_copy_heap_row(p, OP_COPY_BI); }

void _rpc_insert_heap_row(RpcPipe* p) {
    Bind bind(p);
    Store* s = heap_store(p);
    uint32_t len = 0;
    rpc_read(p, &len, 4);
    if (len < (uint32_t)ROW_PREFIX + 2 || len > (uint32_t)ROW_IMAGE_MAX) lm_raise(3, ERR_PEXPR_BAD);
    // The insert zeroes the image up to its reserved length, which its
    // header may set above the stored one (up to 65536 bytes).
    Row* row = (Row*)mc_alloc(curr_mem(), ROW_IMAGE_MAX);
    rpc_read(p, row, (int)len);
    int16_t pctfree = get_i2(p);
    int16_t flags = read_flags(p);
    if (pctfree < 0 || pctfree > 100) lm_raise(3, ERR_PEXPR_BAD);
    // The image's own header must give the bytes that arrived.
    check_heap_image(row, (int)len);
    if (heap_row_len(row) != (int)len) lm_raise(3, ERR_PEXPR_BAD);
    ROWID id{{0, 0}};
    int32_t st = insert_heap_row(s, row, pctfree, id, flags);
    mc_free(row);
    send_sync_report(p);
    rpc_send(p, &id, 16);
    rpc_send(p, &st, 4);
}

void _rpc_update_heap_row(RpcPipe* p) {
    Bind bind(p);
    Store* s = heap_store(p);
    int16_t block = 0, slot = 0;
    read_addr(p, s, block, slot);
    int16_t flags = read_flags(p);
    uint16_t count = 0, m = 0;
    rpc_read(p, &count, 2);
    rpc_read(p, &m, 2);
    if (count == 0 || count > MAX_ROW_COLS || m > count) lm_raise(3, ERR_PEXPR_BAD);
    Record* rec = make_record(curr_mem(), count);
    LMVar* cells = rec_cells(rec);
    auto release = [&] {
        for (int i = 0; i < count; i++) ReleaseVar(&cells[i]);
        mc_free(rec);
    };
    int32_t st = 0;
    try {
        int prev = -1;
        for (uint16_t i = 0; i < m; i++) {
            uint16_t col = 0;
            rpc_read(p, &col, 2);
            if (col >= count || (int)col <= prev) lm_raise(3, ERR_PEXPR_BAD);
            prev = col;
            uint8_t null = 0;
            rpc_read(p, &null, 1);
            LMVar& c = cells[col];
            if (null == 0) {
                rpc_read_var(p, &c);
            } else if (null == 1) {
                // A NULL cell's length is 0 (types/core/lmvar.h, invariant
                // 1): the field sent is read and not used.
                uint16_t l = 0;
                rpc_read(p, &l, 2);
            } else {
                lm_raise(3, ERR_PEXPR_BAD);
            }
            c.flags2 |= CELL_CHANGED;
        }
        st = update_heap_row(s, block, slot, rec, flags);
    } catch (...) {
        release();
        throw;
    }
    release();
    send_sync_report(p);
    rpc_send(p, &st, 4);
}

void _rpc_copy_delete_heap_row(RpcPipe* p) {
    Bind bind(p);
    Store* s = heap_store(p);
    int16_t block = 0, slot = 0;
    read_addr(p, s, block, slot);
    int16_t flags = read_flags(p);
    LMVar cell{};
    int32_t st = 0;
    try {
        copy_ai_row(s, block, slot, &cell);
        st = delete_heap_row(s, block, slot, flags);
        send_sync_report(p);
    } catch (...) {
        ReleaseVar(&cell);
        throw;
    }
    send_cell(p, &cell);
    rpc_send(p, &st, 4);
}

#if LM_TEST_HOOKS
// A test's short copy (test builds only): with LM_TEST_IMPORT_SHORT=k in a
// node's environment, its part of each batch stops after k rows as if its
// store were full, so the loader meets copies that took different counts.
uint32_t import_short_cap() {
    const char* v = getenv("LM_TEST_IMPORT_SHORT");
    if (!v || !*v) return UINT32_MAX;
    return (uint32_t)strtoul(v, nullptr, 10);
}
#else
uint32_t import_short_cap() { return UINT32_MAX; }
#endif

// The cut of a batch's surplus: the rows from a row head to the store's end,
// exactly `rows` of them, else 578 with nothing changed.
void _rpc_cut_imported_rows(RpcPipe* p, Store* s) {
    int16_t block = get_i2(p);
    int16_t slot = get_i2(p);
    uint32_t rows = 0;
    uint64_t lsn = 0;
    rpc_read(p, &rows, 4);
    rpc_read(p, &lsn, 8);
    if (block < 0 || slot < 0 || rows > (uint32_t)INT32_MAX) lm_raise(3, ERR_PEXPR_BAD);
    StoreLock guard(s->store_no, LK_IX);
    if (cut_imported_rows(s, block, slot, (int32_t)rows, lsn) != 0) lm_raise(3, ERR_PEXPR_BAD);
    guard.drop();
    rpc_send(p, &rows, 4);
}

// Op 44: one copy's part of a bulk load, or (mode word IMPORT_CUT) the cut
// of the rows its copy took beyond the smallest count of a batch. The first
// row that does not import ends the batch; the rest of the stream is read
// and dropped so that it stays in step, and the reply counts the rows
// imported before it, with each one's position. The batch is durable on
// this copy before the reply leaves; a request broken off before its end
// (the loader's node died, the stream was cut) takes back what it imported,
// so this copy never keeps part of a batch the loader never saw answered.
//
// The rows are imported a run at a time (ImportRun) under one hold of the
// store's allocation lock, the run's last block kept between its rows:
// taken through the lock manager once a row, the lock was a third of this
// node's time in a load. A run holds only rows already read, so the lock is
// never held across a read that waits for the loader's node.
struct ImportRun {
    // A run ends at RUN_ROWS rows or RUN_BYTES bytes; the buffer has room
    // behind RUN_BYTES for one more row of the largest size, and each row
    // is given its reserved length and 8 bytes behind it, which an import
    // may zero.
    static constexpr uint32_t RUN_ROWS = 128, RUN_BYTES = 16384;
    Store* s;
    uint32_t pctfree;
    char* buf;
    uint32_t fill = 0;
    Row* rows[RUN_ROWS];
    uint32_t n = 0;

    Row* next_place() const { return (Row*)(buf + fill); }
    // The row just read at next_place, checked, joins the run.
    bool add(int len) {
        Row* row = next_place();
        int rsv = heap_rsv_len(row);
        rows[n++] = row;
        fill += ((uint32_t)(rsv > len ? rsv : len) + 8 + 7) & ~7u;
        return n == RUN_ROWS || fill >= RUN_BYTES;
    }
    // Imports the run's rows into s, their positions appended to pos (grown
    // as rows come), up to the first that does not go in (false) or the
    // cap of rows a batch may take (a test's short copy).
    bool import(int16_t*& pos, uint32_t& cap, uint32_t& got, uint32_t& bytes, uint32_t most) {
        bool ok = true;
        if (n > 0) {
            AllocLock alloc(s->store_no);
            ImportKeep keep;  // released before the allocation lock
            for (uint32_t i = 0; i < n; i++) {
                ROWID id{{0, 0}};
                int len = heap_row_len(rows[i]);
                if (got >= most ||
                    import_heap_row_held(s, rows[i], (int)pctfree, id, (int)IMPORT_FLAGS | IMP_BATCH, &keep) != 0) {
                    ok = false;
                    break;
                }
                if (got == cap) {
                    cap *= 2;
                    pos = (int16_t*)mc_realloc(curr_mem(), pos, cap * 4);
                }
                pos[2 * got] = (int16_t)(id.w[0] >> 16);
                pos[2 * got + 1] = (int16_t)id.w[0];
                got++;
                bytes += (uint32_t)len;
            }
        }
        n = 0;
        fill = 0;
        return ok;
    }
};

void _rpc_import_rows(RpcPipe* p) {
    Store* s = heap_store(p);
    uint32_t word = 0;
    rpc_read(p, &word, 4);
    if (word == IMPORT_CUT) return _rpc_cut_imported_rows(p, s);
    uint32_t pctfree = word;
    if (pctfree > 100) lm_raise(3, ERR_PEXPR_BAD);
    StoreLock guard(s->store_no, LK_IX);
    ImportRun run{s, pctfree, (char*)mc_alloc(curr_mem(), ImportRun::RUN_BYTES + ROW_IMAGE_MAX + 16)};
    // The positions grow with the rows that arrived, never to a count only
    // announced.
    uint32_t cap = 256;
    int16_t* pos = (int16_t*)mc_alloc(curr_mem(), cap * 4);
    uint32_t rows = 0, bytes = 0;
    uint32_t most = import_short_cap();
    bool failed = false;
    try {
        for (;;) {
            uint16_t len = 0;
            rpc_read(p, &len, 2);
            if (!len) break;
            Row* row = run.next_place();
            rpc_read(p, row, len);
            if (failed) continue;
            if (len < (uint16_t)(ROW_PREFIX + 2)) lm_raise(3, ERR_PEXPR_BAD);
            check_heap_image(row, len);
            if (heap_row_len(row) != len) lm_raise(3, ERR_PEXPR_BAD);
            if (run.add(len)) failed = !run.import(pos, cap, rows, bytes, most);
        }
        if (!failed) run.import(pos, cap, rows, bytes, most);
        flush_imported_batch(s, (int32_t)rows);
    } catch (...) {
        if (rows > 0) {
            ErrSlot first;  // the error the caller is answered with
            try {
                // A change number no copy that took the whole batch can
                // have (a batch holds at most 8192 rows, one number each), so
                // a node-death decision never takes this copy for one of them.
                if (cut_imported_rows(s, pos[0], pos[1], (int32_t)rows, s->lsn + BROKEN_LSN_STEP) != 0)
                    reg_sys_trace("IMPORT", "store %u: broken batch of %u rows not cut back", s->store_no, rows);
            } catch (LMEx&) {
                clear_thd_error();
                reg_sys_trace("IMPORT", "store %u: broken batch of %u rows not cut back", s->store_no, rows);
            }
            first.restore();
        }
        mc_free(pos);
        mc_free(run.buf);
        throw;
    }
    mc_free(run.buf);
    guard.drop();
    uint64_t lsn = s->lsn;
    rpc_send(p, &rows, 4);
    rpc_send(p, &bytes, 4);
    if (rows) rpc_send(p, pos, (int)(rows * 4));
    rpc_send(p, &lsn, 8);
    mc_free(pos);
}

// ---- the caller's side -----------------------------------------------------------

template <class F>
void call(uint16_t node, uint16_t op, uint32_t store, F body) {
    RpcPipe* p = rpc_begin(node, op);
    try {
        rpc_send_trans_ctx(p, node);
        rpc_send(p, &store, 4);
        body(p);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
}

void send_addr(RpcPipe* p, short block, short slot) {
    put_i2(p, block);
    put_i2(p, slot);
}

void copy_row(uint16_t op, uint16_t node, uint32_t store, short block, short slot, LMVar* cell) {
    call(node, op, store, [&](RpcPipe* p) {
        send_addr(p, block, slot);
        rpc_flush(p);
        rpc_read_var(p, cell);
    });
}

}  // namespace

void rpc_copy_heap_vi(uint16_t node, uint32_t store, short block, short slot, LMVar* cell) {
    copy_row(OP_COPY_VI, node, store, block, slot, cell);
}
void rpc_copy_heap_ai(uint16_t node, uint32_t store, short block, short slot, LMVar* cell) {
    copy_row(OP_COPY_AI, node, store, block, slot, cell);
}
void rpc_copy_heap_bi(uint16_t node, uint32_t store, short block, short slot, LMVar* cell) {
    copy_row(OP_COPY_BI, node, store, block, slot, cell);
}

int rpc_insert_heap_row(uint16_t node, uint32_t store, Row* row, int pctfree, ROWID& rowid, int flags) {
    int32_t st = 0;
    uint32_t len = (uint32_t)heap_row_len(row);
    call(node, OP_INSERT, store, [&](RpcPipe* p) {
        rpc_send(p, &len, 4);
        rpc_send(p, row, (int)len);
        put_i2(p, pctfree);
        put_i2(p, flags);
        rpc_flush(p);
        take_sync_report(p);
        rpc_read(p, &rowid, 16);
        rpc_read(p, &st, 4);
    });
    return st;
}

int rpc_update_heap_row(uint16_t node, uint32_t store, short block, short slot, Record* rec, int flags) {
    int32_t st = 0;
    call(node, OP_UPDATE, store, [&](RpcPipe* p) {
        send_addr(p, block, slot);
        put_i2(p, flags);
        uint16_t count = (uint16_t)rec->col_num, m = 0;
        LMVar* cells = rec_cells(rec);
        for (int i = 0; i < rec->col_num; i++)
            if (cells[i].flags2 & CELL_CHANGED) m++;
        rpc_send(p, &count, 2);
        rpc_send(p, &m, 2);
        for (uint16_t i = 0; i < count; i++) {
            const LMVar& c = cells[i];
            if (!(c.flags2 & CELL_CHANGED)) continue;
            rpc_send(p, &i, 2);
            uint8_t null = var_is_null(&c) ? 1 : 0;
            rpc_send(p, &null, 1);
            if (null) {
                uint16_t l = (uint16_t)c.len;
                rpc_send(p, &l, 2);
            } else {
                rpc_send_var(p, &c);
            }
        }
        rpc_flush(p);
        take_sync_report(p);
        rpc_read(p, &st, 4);
    });
    return st;
}

int rpc_copy_delete_heap_row(uint16_t node, uint32_t store, short block, short slot, LMVar* cell, int flags) {
    int32_t st = 0;
    call(node, OP_COPY_DELETE, store, [&](RpcPipe* p) {
        send_addr(p, block, slot);
        put_i2(p, flags);
        rpc_flush(p);
        take_sync_report(p);
        rpc_read_var(p, cell);
        rpc_read(p, &st, 4);
    });
    return st;
}

RpcPipe* rpc_import_rows_open(uint16_t node, uint32_t store, int pctfree) {
    RpcPipe* p = rpc_begin(node, OP_IMPORT_ROWS);
    try {
        uint32_t pct = (uint32_t)pctfree;
        rpc_send(p, &store, 4);
        rpc_send(p, &pct, 4);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    return p;
}

int rpc_import_rows_put(RpcPipe* p, Row* const* rows, int n, bool wait) {
    int i = 0;
    try {
        for (; i < n; i++) {
            int len = heap_row_len(rows[i]);
            if (len <= 0 || len > 0xFFFF) lm_raise(3, ERR_REC_LEN, len, 65535);
            if (!wait && rpc_send_may_wait(p, len + 2)) break;
            uint16_t l = (uint16_t)len;
            rpc_send(p, &l, 2);
            rpc_send(p, rows[i], len);
        }
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    return i;
}

void rpc_import_rows_end(RpcPipe* p) {
    try {
        uint16_t end = 0;
        rpc_send(p, &end, 2);
        rpc_flush(p);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
}

RpcPipe* rpc_import_rows_send(uint16_t node, uint32_t store, int pctfree, Row* const* rows, int n) {
    RpcPipe* p = rpc_import_rows_open(node, store, pctfree);
    rpc_import_rows_put(p, rows, n, true);
    rpc_import_rows_end(p);
    return p;
}

uint32_t rpc_import_rows_reply(RpcPipe* p, int n, uint32_t& bytes, int16_t* pos, uint64_t* lsn) {
    uint32_t got = 0;
    try {
        rpc_read(p, &got, 4);
        rpc_read(p, &bytes, 4);
        if (got > (uint32_t)n) lm_raise(3, ERR_DATA_FORMAT);
        // Positions of an appending import: ascending, each a real slot.
        int16_t* at = pos;
        int16_t none[2];
        int prev_b = -1, prev_s = -1;
        for (uint32_t i = 0; i < got; i++) {
            int16_t* q = at ? at + 2 * i : none;
            rpc_read(p, q, 4);
            if (q[0] < 0 || q[1] < 0 || q[0] < prev_b || (q[0] == prev_b && q[1] <= prev_s))
                lm_raise(3, ERR_DATA_FORMAT);
            prev_b = q[0];
            prev_s = q[1];
        }
        uint64_t l = 0;
        rpc_read(p, &l, 8);
        if (lsn) *lsn = l;
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
    return got;
}

uint32_t rpc_import_rows(uint16_t node, uint32_t store, int pctfree, Row* const* rows, int n, uint32_t& bytes,
                         int16_t* pos) {
    RpcPipe* p = rpc_import_rows_send(node, store, pctfree, rows, n);
    return rpc_import_rows_reply(p, n, bytes, pos, nullptr);
}

void rpc_cut_imported_rows(uint16_t node, uint32_t store, short block, short slot, uint32_t rows, uint64_t lsn) {
    RpcPipe* p = rpc_begin(node, OP_IMPORT_ROWS);
    try {
        uint32_t word = IMPORT_CUT;
        rpc_send(p, &store, 4);
        rpc_send(p, &word, 4);
        put_i2(p, block);
        put_i2(p, slot);
        rpc_send(p, &rows, 4);
        rpc_send(p, &lsn, 8);
        rpc_flush(p);
        uint32_t done = 0;
        rpc_read(p, &done, 4);
        if (done != rows) lm_raise(3, ERR_DATA_FORMAT);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
}

void init_pipe_heap() {
    set_rpc_op(OP_IMPORT_ROWS, _rpc_import_rows);
    set_rpc_op(OP_COPY_VI, _rpc_copy_heap_vi);
    set_rpc_op(OP_COPY_AI, _rpc_copy_heap_ai);
    set_rpc_op(OP_COPY_BI, _rpc_copy_heap_bi);
    set_rpc_op(OP_INSERT, _rpc_insert_heap_row);
    set_rpc_op(OP_UPDATE, _rpc_update_heap_row);
    set_rpc_op(OP_COPY_DELETE, _rpc_copy_delete_heap_row);
}
