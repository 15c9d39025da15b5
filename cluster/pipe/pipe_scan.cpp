// Remote update-scans: a storage-level scan of a store whose copy lives on
// another node runs there, over a pipe (cluster/rpc.h), and streams its rows
// back as if it had read them locally; op 36 streams a node's own rows of a
// cluster-wide virtual table (the SYS_ALL_ tables).
//
// Ops 18 and 19 add to each row the row the heap scan published on its
// thread: u16 length and the stored image (0: none), u64 writer, i64 global
// position, which the caller publishes on its own thread in turn.
//
// Request, after the u16 operation number:
//   ops 18, 19, 22: the transaction context (below)
//   every op: u32 character set (registry number); u32 local store number
//   18  i16 n; n targets; filter; lock, keep-latch, uncommitted-read bytes
//   19  i16 n; n targets; i32 m; m row positions (LPos); filter; the three
//       flag bytes
//   22  i16 n; n targets
//   23  nothing more
//   24  i16 n; n targets; u64 low mark; u64 high mark; filter (the
//       statement's WHERE, over the row the scan publishes)
//   36  (no store number) i32 table id; i32 kind (0 a virtual table);
//       i16 n; n targets; filter
//   72  (the store is a B-tree let's) low key; high key; u16 key columns
//       compared; index-entry filter; i32 the caller's copy-pick mode (0
//       to 7); i32 the most rows to fetch here; then op 19's fields from
//       its targets on, without the positions. Reply: a byte 0 and op 9's
//       reply (u32 c, c global positions) unless the positions are 1 to
//       that many rows of one store that this node's store cache knows as
//       the major copy here (the copy every read may read: the caller's
//       own copy rules need not hold here); else a byte 1, i32 m, m local
//       positions in order, and op 19's reply
// Expressions travel in the pipe expression format (pexpr.h) with the
// freeze flag set. Reply: ops 18 and 19 first send a begin byte (1: rows
// follow; 0: then op 18 an i32 status, op 19 the u32 global store and the
// i32 status, and nothing else: 1148 when the store is no copy the read
// may read, 372 when a read without locks has its clock below the stamp of
// the store's image shipped here whole); then rows, each a u16 length L and an L-
// byte row image of the n targets, ops 22 and 24 adding a u64 row mark and a
// row-flag byte (22: both 0); then u16 0; then the dispatcher's status.
// Op 23's rows are the stored images themselves, each followed by its u64
// writer stamp and its i64 row position, and its end marker by a byte, 1
// when a running change was met: a row cache built from the rows needs all
// three.
//
// Transaction context: u64 transaction id (0: no transaction, and nothing
// more), else the 28 further bytes of the transaction identity
// (cluster/sync/dsync.h's SyncTransId) and the i32 lock time-out of the
// caller's thread (its lock_wait_ms), under which the serving thread's lock
// waits for the request (a locking scan's wait for a row's holder) end as
// they would on the caller's node (a request without a transaction locks
// nothing). Sending it records the serving node
// among the transaction's proxies (through the root when this node is a
// proxy itself), so that its commit and rollback reach the serving node.
// A committed, non-locking positional read (ops 19 and 72 without their
// lock flag) at read committed or below (no snapshot: the serving node judges
// by its live state) of a root that has no proxy on the serving node is
// the exception:
// its context carries PIPE_READ_ONCE in the ro_begin byte, the serving node
// reads under a proxy of that request alone (outside its proxy table,
// ended when the request ends), and the root records nothing, so a
// read-only transaction's commit posts no control message for it. The
// snapshot travels in the context as for any request; nothing else of
// such a transaction lives on the serving node. A snapshot reader keeps
// one proxy per node for the whole transaction.
//
// Outside input: every count is checked before it sizes anything (578),
// an unknown store is 847 before any row is read, a position list must
// name this node and the requested store.
#include "cluster/pipe/pipe_scan.h"
#include "cluster/pipe/pipe_pick.h"

#include <cstring>
#include <new>

#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "cluster/pipe/pexpr.h"
#include "cluster/pipe/pipe_backup.h"
#include "cluster/pipe/pipe_capture.h"
#include "cluster/rfc.h"
#include "cluster/rpc.h"
#include "cluster/sync/dsync.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/hash_scan.h"
#include "sql/exec/isrc_scan.h"
#include "sql/exec/rowpos.h"
#include "sql/exec/sync_scan.h"
#include "sql/exec/tab_scan.h"
#include "sql/exec/vt_scan.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "transaction/lock_mode.h"
#include "storage/index/btlet.h"
#include "storage/row.h"
#include "storage/store.h"
#include "transaction/gts.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"

namespace {

enum {
    ERR_SCAN_NO_STORE = 847,  // 19198
    ERR_TRANS_SERIAL = 372,   // 14008: a status here, the reader picks again
    OP_USEQ_SCAN = 18,
    OP_UIDX_SCAN = 19,
    OP_UISRC_SCAN = 22,
    OP_USROW_SCAN = 23,
    OP_USYNC_SCAN = 24,
    OP_VTAB_USCAN = 36,
    ERR_TAB_GONE = 1126,      // 5235: no such table (any more)
    POS_MAX = 1 << 24,        // positions of one op 19 request
};

void put2(RpcPipe* p, int v) {
    uint16_t x = (uint16_t)v;
    rpc_send(p, &x, 2);
}
void put1(RpcPipe* p, int v) {
    uint8_t x = (uint8_t)v;
    rpc_send(p, &x, 1);
}
uint8_t get1(RpcPipe* p) {
    uint8_t x = 0;
    rpc_read(p, &x, 1);
    return x;
}

// ---- the caller's side -----------------------------------------------------------

void send_targets(char* work, RpcPipe* p, int n, Eval** targets) {
    if (n < 0) n = 0;
    if (n > MAX_ROW_COLS) lm_raise(3, ERR_NO_SUPPORT);
    put2(p, n);
    for (int i = 0; i < n; i++) rpc_send_eval(work, p, targets[i], true);
}

// Opens the pipe and runs fill; an error on the way aborts the pipe before
// it reaches the caller.
template <class F>
RpcPipe* open_scan(uint16_t node, uint16_t op, F fill) {
    RpcPipe* p = rpc_begin(node, op);
    try {
        fill(p);
        rpc_flush(p);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    return p;
}

// ---- the serving side ------------------------------------------------------------

Eval** read_targets(RpcPipe* p, int& n) {
    int16_t k = 0;
    rpc_read(p, &k, 2);
    if (k < 0 || k > MAX_ROW_COLS) lm_raise(3, ERR_PEXPR_BAD);
    n = k;
    Eval** t = (Eval**)mc_alloc0(curr_mem(), (uint32_t)sizeof(Eval*) * (n > 0 ? n : 1));
    for (int i = 0; i < n; i++) t[i] = rpc_read_eval(p);
    return t;
}

// Builds an operator in the current context with its own work area: the
// thread's work-area counter counts from 0 for it and is restored.
template <class S, class... A>
S* build(char*& work, A... args) {
    Thd* t = curr_thd();
    int32_t saved = t->work_area_size;
    t->work_area_size = 0;
    S* s = new (mc_alloc0(curr_mem(), sizeof(S))) S(args...);
    int32_t size = t->work_area_size;
    t->work_area_size = saved;
    work = (char*)mc_alloc0(curr_mem(), (uint32_t)(size > 0 ? size : 8));
    s->init(work);
    return s;
}

// Streams the operator's rows; extra adds the row-mark fields of a row.
// published: each row also carries the row the scan published on the
// thread (u16 length and the stored image, u64 writer, i64 position), which
// the callers of a heap scan read beside its targets (catalog reads take
// the whole row, changes its position).
template <class F>
void stream_rows(RpcPipe* p, Scan* s, char* work, F extra, bool published = false) {
    // Image buffers for the whole stream: no allocation per row.
    char* img = (char*)mc_alloc(curr_mem(), MAX_ROW_LEN + 8);
    char* row = published ? (char*)mc_alloc(curr_mem(), MAX_ROW_LEN + 8) : nullptr;
    Thd* t = curr_thd();
    while (s->next(work)) {
        int len = MAX_ROW_LEN + 8;
        // A row above the buffer is refused inside (230), so the image is
        // always built in it.
        char* at = (char*)make_srow(s->wk(work)->cells, s->target_num, img, len);
        if (at != img || len <= 0 || len > 0xFFFF) lm_raise(3, ERR_REC_LEN, len, (int)MAX_ROW_LEN);
        int rlen = 0;
        uint64_t writer = 0;
        int64_t pos = 0;
        if (published) {
            // Copied before a pause moves the row.
            rlen = t->cur_srow ? srow_len(t->cur_srow) : 0;
            if (rlen < 0 || rlen > MAX_ROW_LEN) lm_raise(3, ERR_REC_LEN, rlen, (int)MAX_ROW_LEN);
            if (rlen) memcpy(row, t->cur_srow, (size_t)rlen);
            writer = t->cur_row_ver;
            pos = t->cur_rowpos;
        }
        // A send that may wait for a receipt keeps no block latched.
        if (rpc_send_may_wait(p, len + rlen + 2 + 2 + 16 + 9)) s->pause(work);
        put2(p, len);
        rpc_send(p, img, len);
        if (published) {
            put2(p, rlen);
            if (rlen) rpc_send(p, row, rlen);
            rpc_send(p, &writer, 8);
            rpc_send(p, &pos, 8);
        }
        extra(s, work);
    }
    put2(p, 0);
}

// Runs a built operator to its end; stop and clean run on every path, the
// error raised by the scan staying the one the caller gets.
template <class F>
void serve(Scan* s, char* work, F body) {
    try {
        body();
    } catch (...) {
        Thd* t = curr_thd();
        int lv = t ? t->err_level : 0, ix = t ? t->err_index : 0;
        try {
            s->stop(work);
            s->clean(work);
        } catch (...) {
        }
        if (t) {
            t->err_level = lv;
            t->err_index = ix;
        }
        throw;
    }
    s->stop(work);
    s->clean(work);
}

uint32_t read_store(RpcPipe* p) {
    uint32_t store = 0;
    rpc_read(p, &store, 4);
    return store;
}

// A read without locks of a store shipped here whole after the reader's
// clock: its rows have no version that old. Only this node knows the
// image's stamp, so it refuses before any row with the scan's status 372,
// and the reader's node picks another valid copy (pick_copy_past).
bool image_refused(uint32_t store, bool lock) {
    if (lock || !image_newer_than_snapshot(store)) return false;
    reg_sys_trace("TRANS", "a read of store %u shipped here after its clock is refused", store);
    return true;
}

void _rpc_useq_scan(RpcPipe* p) {
    PipeTransBind bind(p);
    rpc_read_charset(p);
    uint32_t store = read_store(p);
    if (!get_store(store)) lm_raise(7, ERR_SCAN_NO_STORE, (int)store);
    int n = 0;
    Eval** targets = read_targets(p, n);
    Eval* filter = rpc_read_eval(p);
    bool lock = get1(p) != 0, keep = get1(p) != 0, dirty = get1(p) != 0;
    if (image_refused(store, lock)) {
        put1(p, 0);
        int32_t st = ERR_TRANS_SERIAL;
        rpc_send(p, &st, 4);
        return;
    }
    char* work = nullptr;
    USeqScan* s = build<USeqScan>(work, targets, n, filter, lock, keep);
    s->dirty_read = dirty;
    s->set_store(work, (uint16_t)my_node_id, store);
    serve(s, work, [&] {
        if (!s->begin(work)) {
            put1(p, 0);
            int32_t st = s->status(work);
            rpc_send(p, &st, 4);
            return;
        }
        put1(p, 1);
        stream_rows(p, s, work, [](Scan*, char*) {}, true);
    });
}

// Op 19's reply from its begin byte on: the rows of this node's store at
// pos (all of it).
void send_position_rows(RpcPipe* p, uint32_t store, Eval** targets, int n, XVector1K<LPos>& pos, Eval* filter,
                        bool lock, bool keep, bool dirty) {
    int32_t m = pos.count;
    Store* st = get_store(store);
    if (!st) lm_raise(7, ERR_SCAN_NO_STORE, (int)store);
    uint32_t gsto = st->gsto_no;
    if (m > 0 && image_refused(store, lock)) {
        put1(p, 0);
        int32_t code = ERR_TRANS_SERIAL;
        rpc_send(p, &gsto, 4);
        rpc_send(p, &code, 4);
        return;
    }
    char* work = nullptr;
    USeqScan* s = build<USeqScan>(work, targets, n, filter, lock, keep);
    s->dirty_read = dirty;
    s->set_positions(work, &pos, 0, m - 1, (uint16_t)my_node_id);
    serve(s, work, [&] {
        if (m == 0 || !s->begin(work)) {
            if (m == 0) {
                // Nothing asked: no row, and no store moved.
                put1(p, 1);
                put2(p, 0);
                return;
            }
            put1(p, 0);
            int32_t code = s->status(work);
            rpc_send(p, &gsto, 4);
            rpc_send(p, &code, 4);
            return;
        }
        put1(p, 1);
        stream_rows(p, s, work, [](Scan*, char*) {}, true);
    });
}

void _rpc_uidx_scan(RpcPipe* p) {
    PipeTransBind bind(p);
    rpc_read_charset(p);
    uint32_t store = read_store(p);
    int n = 0;
    Eval** targets = read_targets(p, n);
    int32_t m = 0;
    rpc_read(p, &m, 4);
    if (m < 0 || m > POS_MAX) lm_raise(3, ERR_PEXPR_BAD);
    XVector1K<LPos> pos;
    try {
        for (int32_t i = 0; i < m; i++) {
            LPos x = 0;
            rpc_read(p, &x, 8);
            // Every position names this node and the requested store.
            if (lpos_node(x) != (uint16_t)(my_node_id & 0xFFF) || lpos_store(x) != store)
                lm_raise(3, ERR_PEXPR_BAD);
            pos.add(x);
        }
        Eval* filter = rpc_read_eval(p);
        bool lock = get1(p) != 0, keep = get1(p) != 0, dirty = get1(p) != 0;
        send_position_rows(p, store, targets, n, pos, filter, lock, keep, dirty);
    } catch (...) {
        pos.clear();
        throw;
    }
    pos.clear();
}

// The local positions of gpos when every one names a row of one store
// that this node's store cache knows as the major copy here (the copy any
// read may read, whatever the caller's copy rules); else false. Nothing
// is asked of the master: an unknown or moved store is the caller's to
// convert. The caller's fetch still checks that the store is the major
// copy (1148 and a relocation when it moved meanwhile).
bool major_rows_here(XVector1K<long long>& gpos, int32_t max, XVector1K<LPos>& out) {
    if (gpos.count < 1 || gpos.count > max) return false;
    // In position order, each once, as the caller's conversion gives them
    // (one store: the global order is the local one).
    sort_rowpos_tab(gpos);
    distinct_rowpos_tab(gpos);
    uint32_t last = 0, store = 0;
    for (int32_t i = 0; i < gpos.count; i++) {
        uint64_t g = (uint64_t)gpos[i];
        uint32_t gsto = (uint32_t)(g >> 32);
        if (!gsto) return false;
        if (gsto != last) {
            uint8_t num = 0, states = 0;
            uint16_t nodes[3] = {0, 0, 0};
            uint32_t stores[3] = {0, 0, 0}, split = 0;
            cache_pick_copy_info(gsto, num, states, nodes, stores, split);
            uint32_t major = 0;
            for (int k = 0; k < 3 && k < num; k++)
                if (((states >> (2 * k)) & 3) == COPY_MAJOR && nodes[k] == (uint16_t)my_node_id) major = stores[k];
            if (!major || (store && major != store)) return false;
            store = major;
            last = gsto;
        }
        out.add(make_lpos((uint16_t)my_node_id, store, (uint32_t)(g >> 16) & 0xFFFF, (uint32_t)g & 0xFFFF));
    }
    return true;
}

// Op 72: op 9's lookup, then op 19's fetch here when the rows are this
// node's major copy's (one store); else op 9's reply.
void _rpc_bt_fetch(RpcPipe* p) {
    PipeTransBind bind(p);
    rpc_read_charset(p);
    uint32_t let_no = read_store(p);
    Key* low = rpc_read_key(p);
    Key* high = rpc_read_key(p);
    int16_t ncols = 0;
    rpc_read(p, &ncols, 2);
    if (ncols < 0 || ncols > PEXPR_KEY_MAX) lm_raise(3, ERR_PEXPR_BAD);
    Eval* ifilter = rpc_read_eval(p);
    int32_t mode = 0, max = 0;
    rpc_read(p, &mode, 4);
    rpc_read(p, &max, 4);
    if (mode < 0 || mode > 7 || max < 0 || max > POS_MAX) lm_raise(3, ERR_PEXPR_BAD);
    int n = 0;
    Eval** targets = read_targets(p, n);
    Eval* filter = rpc_read_eval(p);
    bool lock = get1(p) != 0, keep = get1(p) != 0, dirty = get1(p) != 0;
    // Row locks may wait: not on a receive thread.
    if (lock) rpc_refuse_in_place(p);
    Store* let = get_store(let_no);
    if (!let) lm_raise(7, ERR_SCAN_NO_STORE, (int)let_no);
    XVector1K<long long> gpos;
    XVector1K<LPos> pos;
    try {
        btlet_get_rowposs(let, low, high, ncols, ifilter, gpos);
        // A key of a unique index names one row at most (the opener's word,
        // checked): more is work for a task thread.
        if (gpos.count > 1) rpc_refuse_in_place(p);
        bool here = major_rows_here(gpos, max, pos);
        if (!here) pos.clear();
        uint32_t store = here ? lpos_store(pos[0]) : 0;
        put1(p, here ? 1 : 0);
        if (!here) {
            pipe_send_positions(p, gpos);
        } else {
            int32_t m = pos.count;
            rpc_send(p, &m, 4);
            for (int32_t i = 0; i < m; i++) {
                LPos x = pos[i];
                rpc_send(p, &x, 8);
            }
            send_position_rows(p, store, targets, n, pos, filter, lock, keep, dirty);
        }
    } catch (...) {
        gpos.clear();
        pos.clear();
        throw;
    }
    gpos.clear();
    pos.clear();
}

void _rpc_uisrc_scan(RpcPipe* p) {
    PipeTransBind bind(p);
    rpc_read_charset(p);
    uint32_t store = read_store(p);
    int n = 0;
    Eval** targets = read_targets(p, n);
    char* work = nullptr;
    UISrcScan* s = build<UISrcScan>(work, targets, n, (Eval*)nullptr);
    s->set_store(work, (uint16_t)my_node_id, store);
    serve(s, work, [&] {
        s->begin(work);
        stream_rows(p, s, work, [p](Scan*, char*) {
            // The index source scan keeps no row marks.
            uint64_t mark = 0;
            rpc_send(p, &mark, 8);
            put1(p, 0);
        });
    });
}

void _rpc_usrow_scan(RpcPipe* p) {
    rpc_read_charset(p);
    uint32_t store = read_store(p);
    char* work = nullptr;
    USRowScan* s = build<USRowScan>(work);
    s->set_store(work, (uint16_t)my_node_id, store);
    Thd* t = curr_thd();
    serve(s, work, [&] {
        s->begin(work);
        while (s->next(work)) {
            const SRow* img = t->cur_srow;
            int32_t len = srow_len(img);
            if (len <= 0 || len > 0xFFFF) lm_raise(3, ERR_REC_LEN, len, (int)MAX_ROW_LEN);
            put2(p, len);
            rpc_send(p, img, len);
            uint64_t writer = t->cur_row_ver;
            int64_t pos = t->cur_rowpos;
            rpc_send(p, &writer, 8);
            rpc_send(p, &pos, 8);
        }
        put2(p, 0);
        put1(p, s->uncommitted(work) ? 1 : 0);
    });
}

void _rpc_usync_scan(RpcPipe* p) {
    rpc_read_charset(p);
    uint32_t store = read_store(p);
    int n = 0;
    Eval** targets = read_targets(p, n);
    uint64_t low = 0, high = 0;
    rpc_read(p, &low, 8);
    rpc_read(p, &high, 8);
    Eval* filter = rpc_read_eval(p);
    char* work = nullptr;
    USyncScan* s = build<USyncScan>(work, targets, n, low, high);
    s->filter = filter;
    s->set_store(work, (uint16_t)my_node_id, store);
    serve(s, work, [&] {
        s->begin(work);
        stream_rows(p, s, work, [p](Scan* sc, char* w) {
            auto* u = (USyncScan*)sc;
            uint64_t mark = u->version(w);
            rpc_send(p, &mark, 8);
            put1(p, u->deleted(w) ? 1 : 0);
        });
    });
}

// Op 36: the table is opened by id (loaded when this node has not cached
// it); a table this node does not know is an error, never an empty part.
void _rpc_vtab_uscan(RpcPipe* p) {
    rpc_read_charset(p);
    int32_t id = 0, kind = 0;
    rpc_read(p, &id, 4);
    rpc_read(p, &kind, 4);
    // Heap and text file tables are read by their own scans, not built.
    if (kind == 1 || kind == 2) lm_raise(3, ERR_NO_SUPPORT);
    int n = 0;
    Eval** targets = read_targets(p, n);
    Eval* filter = rpc_read_eval(p);
    Table* t = id > 0 && id < 256 ? open_table(1, id, LOCK_NONE) : nullptr;
    if (!t) lm_raise(3, ERR_TAB_GONE);
    char* work = nullptr;
    VTScan* s = build<VTScan>(work, curr_mem(), id, targets, n, filter, (uint16_t)0);
    s->local_only = true;
    serve(s, work, [&] {
        if (s->begin(work)) stream_rows(p, s, work, [](Scan*, char*) {});
        else put2(p, 0);
    });
}

}  // namespace

PipeTransBind::PipeTransBind(RpcPipe* p) {
    SyncTransId id{};
    rpc_read(p, &id.r_tid, 8);
    if (!id.r_tid) return;
    rpc_read(p, (char*)&id + 8, (int)sizeof id - 8);
    // Any value is a time-out the caller's statement may have.
    int32_t wait_ms = 0;
    rpc_read(p, &wait_ms, 4);
    bind(id);
    // Last, so that nothing raises between it and the destructor's restore.
    if (Thd* t = curr_thd()) {
        own_wait_ms_ = t->lock_wait_ms;
        t->lock_wait_ms = wait_ms;
        waits_ = true;
    }
}

void PipeTransBind::bind(const SyncTransId& id) {
    // The root node is this node or another listed node; the fields copied
    // into the proxy are in their ranges (isolation levels 0 to 3). A proxy
    // made for a node outside the table, or one whose recovery already ran,
    // would never be ended by its root.
    const uint16_t root = id.r_node;
    const bool listed = root >= 1 && root <= max_node_num && clu_nodes[root - 1].node_id == root;
    const bool once = (id.ro_begin & PIPE_READ_ONCE) != 0;
    const int ro_begin = id.ro_begin & ~PIPE_READ_ONCE;
    if (!listed || id.iso_level < 0 || id.iso_level > 3 || id.sp_level < 0 || ro_begin > 1 || id.ro_cmd > 1 ||
        (once && id.iso_level > 1))
        lm_raise(3, ERR_PEXPR_BAD);
    const bool here = root == (uint16_t)my_node_id;
    if (!here && clu_nodes[root - 1].state != NODE_ALIVE) lm_raise(3, ERR_CLU_NODE_LOST);
    if (once && !here) {
        // The root recorded no proxy here: this request's own, ended by the
        // destructor.
        read_proxy_ = begin_read_proxy(root, id.r_tid, id.sp_level, id.curr_cid, id.iso_level, id.snap_clock);
        return;
    }
    touch_proxy_trans(root, id.r_tid, id.parent_tid, id.sp_level, id.curr_cid, id.iso_level, id.ro_begin != 0,
                      id.ro_cmd != 0, id.snap_clock);
    bound_ = true;
    // A root here binds only while it is active: the request must not run in
    // the serving thread's own transaction instead.
    if (here) {
        TransCtl* t = curr_trans();
        if (!t || t->is_proxy || t->l_tid != id.r_tid || !t->active) {
            Thd* thd = curr_thd();
            if (thd && thd->own_trans && thd->curr_trans != thd->own_trans) bind_trans_thd(thd, thd->own_trans);
            bound_ = false;
            lm_raise(3, ERR_PEXPR_BAD);
        }
    }
}

PipeTransBind::~PipeTransBind() {
    Thd* t = curr_thd();
    if (waits_) t->lock_wait_ms = own_wait_ms_;
    if (read_proxy_) {
        // Rebinds the thread to its own block.
        end_read_proxy(read_proxy_);
        return;
    }
    if (bound_ && t && t->own_trans && t->curr_trans != t->own_trans) bind_trans_thd(t, t->own_trans);
}

void rpc_send_trans_ctx(RpcPipe* p, uint16_t node, bool read_once) {
    TransCtl* ctl = curr_trans();
    // A thread whose transaction ended still points at it: no context then
    // (the serving node refuses one naming a transaction not running).
    if (!ctl || !ctl->r_tid || !ctl->active) {
        uint64_t none = 0;
        rpc_send(p, &none, 8);
        return;
    }
    SyncTransId id;
    fill_sync_trans_id(id, ctl);
    // The serving node gets a proxy: the root must know it before the proxy
    // exists, so that its end reaches it. A read that needs no proxy beyond
    // itself (the root has none there: nothing of this transaction on that
    // node to see) leaves none.
    if (read_once && ctl->iso_level <= 1 && !ctl->is_proxy && node != (uint16_t)my_node_id &&
        !has_rtrans_stub(ctl, node)) {
        id.ro_begin |= PIPE_READ_ONCE;
    } else if (ctl->is_proxy) {
        rfc_create_rtrans_stub(ctl->r_nid, ctl->r_tid, node);
    } else {
        create_rtrans_stub(ctl, node, 0);
    }
    rpc_send(p, &id, (int)sizeof id);
    Thd* thd = curr_thd();
    int32_t wait_ms = thd ? thd->lock_wait_ms : 0;
    rpc_send(p, &wait_ms, 4);
}

RpcPipe* rpc_useq_scan(char* work, uint16_t node, uint32_t store, int n, Eval** targets, Eval* filter, bool lock,
                       bool in_place, bool dirty) {
    return open_scan(node, OP_USEQ_SCAN, [&](RpcPipe* p) {
        rpc_send_trans_ctx(p, node);
        rpc_send_charset(p);
        rpc_send(p, &store, 4);
        send_targets(work, p, n, targets);
        rpc_send_eval(work, p, filter, true);
        put1(p, lock);
        put1(p, in_place);
        put1(p, dirty);
    });
}

RpcPipe* rpc_uidx_scan(char* work, uint16_t node, uint32_t store, int n, Eval** targets,
                       const XVector1K<LPos>* list, int32_t first, int32_t last, Eval* filter, bool lock,
                       bool in_place, bool dirty) {
    int32_t m = list && first >= 0 && last >= first && last < list->count ? last - first + 1 : 0;
    if (m > POS_MAX) lm_raise(3, ERR_NO_SUPPORT);
    return open_scan(node, OP_UIDX_SCAN, [&](RpcPipe* p) {
        rpc_send_trans_ctx(p, node, !lock);
        rpc_send_charset(p);
        rpc_send(p, &store, 4);
        send_targets(work, p, n, targets);
        rpc_send(p, &m, 4);
        for (int32_t i = 0; i < m; i++) {
            LPos x = (*list)[first + i];
            rpc_send(p, &x, 8);
        }
        rpc_send_eval(work, p, filter, true);
        put1(p, lock);
        put1(p, in_place);
        put1(p, dirty);
    });
}

RpcPipe* rpc_bt_fetch(char* work, uint16_t node, uint32_t let_store, Key* low, Key* high, int ncols, Eval* ifilter,
                      int mode, int32_t max, int n, Eval** targets, Eval* filter, bool lock, bool in_place, bool dirty,
                      bool point, XVector1K<LPos>& lpos, XVector1K<long long>& gpos) {
    if (ncols < 0 || ncols > PEXPR_KEY_MAX || mode < 0 || mode > 7) lm_raise(3, ERR_NO_SUPPORT);
    if (max < 0 || max > POS_MAX) max = POS_MAX;
    RpcPipe* p = open_scan(node, RPC_OP_BT_FETCH, [&](RpcPipe* p) {
        rpc_send_trans_ctx(p, node, !lock);
        rpc_send_charset(p);
        rpc_send(p, &let_store, 4);
        rpc_send_key(p, low);
        rpc_send_key(p, high);
        put2(p, ncols);
        rpc_send_eval(work, p, ifilter, true);
        int32_t md = mode;
        rpc_send(p, &md, 4);
        rpc_send(p, &max, 4);
        send_targets(work, p, n, targets);
        rpc_send_eval(work, p, filter, true);
        put1(p, lock);
        put1(p, in_place);
        put1(p, dirty);
        // One key of a unique index, read without locks: bounded work the
        // serving node may do on its receive thread.
        if (point && !lock) rpc_mark_short(p);
    });
    try {
        if (!get1(p)) {
            pipe_read_positions(p, gpos);
            rpc_stop(p);
            return nullptr;
        }
        int32_t m = 0;
        rpc_read(p, &m, 4);
        // The serving node's positions name its rows of one store, at most
        // as many as asked for.
        if (m < 1 || m > max) lm_raise(3, ERR_DATA_FORMAT);
        for (int32_t i = 0; i < m; i++) {
            LPos x = 0;
            rpc_read(p, &x, 8);
            if (lpos_node(x) != (node & 0xFFF) || (i && lpos_store(x) != lpos_store(lpos[0])))
                lm_raise(3, ERR_DATA_FORMAT);
            lpos.add(x);
        }
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    return p;
}

RpcPipe* rpc_uisrc_scan(char* work, uint16_t node, uint32_t store, int n, Eval** targets) {
    return open_scan(node, OP_UISRC_SCAN, [&](RpcPipe* p) {
        rpc_send_trans_ctx(p, node);
        rpc_send_charset(p);
        rpc_send(p, &store, 4);
        send_targets(work, p, n, targets);
    });
}

RpcPipe* rpc_usrow_scan(char* work, uint16_t node, uint32_t store) {
    return open_scan(node, OP_USROW_SCAN, [&](RpcPipe* p) {
        rpc_send_charset(p);
        rpc_send(p, &store, 4);
    });
}

RpcPipe* rpc_usync_scan(char* work, uint16_t node, uint32_t store, int n, Eval** targets, uint64_t low,
                        uint64_t high, Eval* filter) {
    return open_scan(node, OP_USYNC_SCAN, [&](RpcPipe* p) {
        rpc_send_charset(p);
        rpc_send(p, &store, 4);
        send_targets(work, p, n, targets);
        rpc_send(p, &low, 8);
        rpc_send(p, &high, 8);
        rpc_send_eval(work, p, filter, true);
    });
}

RpcPipe* rpc_vtab_uscan(char* work, uint16_t node, int32_t table_id, int32_t kind, int n, Eval** targets,
                        Eval* filter) {
    return open_scan(node, OP_VTAB_USCAN, [&](RpcPipe* p) {
        rpc_send_charset(p);
        rpc_send(p, &table_id, 4);
        rpc_send(p, &kind, 4);
        send_targets(work, p, n, targets);
        rpc_send_eval(work, p, filter, true);
    });
}

void init_pipe_scan() {
    init_pipe_rowpos();
    init_pipe_heap();
    init_pipe_lob();
    init_pipe_lets();
    init_pipe_backup();
    init_pipe_stat();
    init_pipe_capture();
    init_pipe_pick();
    init_pipe_iot();
    set_rpc_op(OP_VTAB_USCAN, _rpc_vtab_uscan);
    set_rpc_op(OP_USEQ_SCAN, _rpc_useq_scan);
    set_rpc_op(OP_UIDX_SCAN, _rpc_uidx_scan);
    set_rpc_op(RPC_OP_BT_FETCH, _rpc_bt_fetch);
    set_rpc_op_short(RPC_OP_BT_FETCH);
    set_rpc_op(OP_UISRC_SCAN, _rpc_uisrc_scan);
    set_rpc_op(OP_USROW_SCAN, _rpc_usrow_scan);
    set_rpc_op(OP_USYNC_SCAN, _rpc_usync_scan);
}
