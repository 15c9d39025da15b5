// Build pipe 30 and the iotlet scans of ops 20 and 21 (at the end). Build
// pipe 30: one half of an index-organised let's split for a copy on
// this node (storage/index/iot.h has the stream). The rows come in key
// order; a row of a writer still running at the split brings the writer's
// identity and its undo items of the row, which are linked again here
// under the writer's proxy (made when missing, after the writer's root
// learned of this node), so that the writer's commit or rollback, which
// reaches the proxy, ends the moved rows too; each item keeps the savepoint
// level of its change, so that a rollback to a savepoint the writer took
// before the split undoes only the changes made since it. A row of no running writer is
// stored as a row of transaction 1, seen by everyone.
//
// Outside input: a store this node does not hold (847), more than 32 key
// columns, a marker below -1, a writer id 0, an item's savepoint level
// below 0 or above its writer's, a row that is not a well-formed image of at most 1024 bytes or that comes below the row
// before it, more than 4,096 undo items of a row, an item that is not an
// index-organised kind of its own length, names another row, another
// writer or a version before it other than its writer's or an ended one's,
// an insert's item that is not the oldest of its list, and more rows than
// four chunks' bytes are refused (ERR_DATA_FORMAT) before a block or an
// undo log is touched.
#define LM_CALL_UP  // the index layer is above this layer's lower half
#include <cstring>
#include <string>
#include <vector>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/pipe/pexpr.h"
#include "cluster/pipe/pipe_scan.h"
#include "cluster/rpc.h"
#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "memory/memctx.h"
#include "sql/exec/iot_scan.h"
#include "storage/index/iot.h"
#include "storage/block.h"
#include "storage/ext.h"
#include "storage/store.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

namespace {

enum { MAX_ROW_UNDO = 4096, ERR_NO_STORE = 847 };

struct Writer {
    uint16_t root = 0;
    uint64_t id = 0;
    int16_t sp = 0, iso = 0;
    uint32_t cid = 0;
    bool operator==(const Writer& o) const { return root == o.root && id == o.id; }
};

void refuse() { lm_raise(3, ERR_DATA_FORMAT); }

void read_writer(RpcPipe* p, Writer& w, bool with_root) {
    uint8_t b[18];
    int at = with_root ? 2 : 0;
    rpc_read(p, b, at + 16);
    if (with_root) memcpy(&w.root, b, 2);
    memcpy(&w.id, b + at, 8);
    memcpy(&w.sp, b + at + 8, 2);
    memcpy(&w.iso, b + at + 10, 2);
    memcpy(&w.cid, b + at + 12, 4);
}

// The transaction that stands for w here: the proxy of w (made when
// missing) or w itself when its root is this node; null when w has ended.
TransCtl* bind_writer(const Writer& w) {
    touch_proxy_trans(w.root, w.id, 0, w.sp, w.cid, w.iso, false, false, 0);
    TransCtl* c = curr_trans();
    bool ok = c && (c->is_proxy ? c->r_nid == w.root && c->r_tid == w.id
                                : w.root == (uint16_t)my_node_id && c->l_tid == w.id);
    rebind_own_trans();
    return ok ? c : nullptr;
}

}  // namespace

void _rpc_build_iot(RpcPipe* p) {
    uint8_t head[5];
    rpc_read(p, head, 5);
    uint32_t store_no;
    memcpy(&store_no, head, 4);
    int n = head[4];
    if (n < 1 || n > 32) refuse();
    uint16_t kt[32];
    rpc_read(p, kt, 2 * n);
    Store* s = get_store(store_no);
    if (!s) lm_raise(7, ERR_NO_STORE, (int)store_no);
    std::vector<IotMovedRow> rows;
    std::vector<int> writer_of;
    std::vector<Writer> writers;
    const size_t cap = (size_t)4 * (size_t)iot_blocks() * (size_t)g_blk_size;
    size_t bytes = 0;
    for (;;) {
        int16_t marker = 0;
        rpc_read(p, &marker, 2);
        if (marker == 0) break;
        if (marker < -1) refuse();
        IotMovedRow m;
        int wi = -1;
        if (marker > 0) {
            Writer w;
            w.root = (uint16_t)marker;
            read_writer(p, w, false);
            if (!w.id) refuse();
            for (size_t i = 0; i < writers.size() && wi < 0; i++)
                if (writers[i] == w) wi = (int)i;
            if (wi < 0) {
                writers.push_back(w);
                wi = (int)writers.size() - 1;
            }
            int16_t u = 0;
            rpc_read(p, &u, 2);
            if (u > MAX_ROW_UNDO) refuse();
            for (int k = 0; k < u; k++) {
                uint16_t len = 0;
                rpc_read(p, &len, 2);
                if (len < sizeof(UndoItem) || len > IOT_MAX_ROW + 60) refuse();
                std::string it(len, '\0');
                rpc_read(p, it.data(), len);
                Writer own;
                read_writer(p, own, true);
                // The item's own savepoint level: none above its writer's.
                if (!(own == w) || own.sp < 0 || own.sp > w.sp) refuse();
                uint16_t kind;
                memcpy(&kind, it.data(), 2);
                if (kind == UNDO_IOT_MKDEL) {
                    Writer before;
                    read_writer(p, before, true);
                    uint64_t v;
                    memcpy(&v, it.data() + 36, 8);
                    bool same = before == w, ended = before.root == 0;
                    if (!(same && v == IOT_TX_SAME) && !(ended && v == IOT_TX_ENDED)) refuse();
                }
                bytes += len;
                m.undo.push_back(std::move(it));
                m.lvl.push_back(own.sp);
            }
            m.w = 1;
        }
        int16_t len = 0;
        rpc_read(p, &len, 2);
        if (len < IOT_MIN_ROW_LEN || len > IOT_MAX_ROW + IOT_MIN_STORED) refuse();
        m.img.assign((size_t)len, '\0');
        rpc_read(p, m.img.data(), len);
        const BRow* r = (const BRow*)m.img.data();
        bool min = brow_is_min(r);
        if (min ? !rows.empty() || m.w : brow_len(r) > len || brow_len(r) > IOT_MAX_ROW || !brow_sane(r, len))
            refuse();
        if (!rows.empty() && !brow_is_min((const BRow*)rows.back().img.data()) &&
            brow_cmp((const BRow*)rows.back().img.data(), r, kt, n) > 0)
            refuse();
        for (size_t k = 0; k < m.undo.size(); k++)
            if (!iot_moved_undo_ok(m.undo[k], brow_rec_id(r), k == 0)) refuse();
        bytes += (size_t)len;
        if (bytes > cap) refuse();
        rows.push_back(std::move(m));
        writer_of.push_back(wi);
    }
    if (rows.empty()) refuse();
    std::vector<TransCtl*> by_writer(writers.size(), nullptr);
    try {
        for (size_t i = 0; i < writers.size(); i++) by_writer[i] = bind_writer(writers[i]);
    } catch (...) {
        rebind_own_trans();
        throw;
    }
    std::vector<TransCtl*> ctls(rows.size(), nullptr);
    for (size_t i = 0; i < rows.size(); i++)
        if (writer_of[i] >= 0) ctls[i] = by_writer[(size_t)writer_of[i]];
    iot_build_moved(s, rows, ctls, kt, n, true);
    uint16_t done = 0;
    rpc_send(p, &done, 2);
}

// ---- the serial scan of one iotlet, ops 20 and 21 ----
//
// Request, after the u16 operation number: the transaction context
// (pipe_scan.cpp), the u32 character set, u32 local store, i32 database and
// i32 table id, the lock byte (0 or 1), the u64 pass mark (a locking scan's
// wait for a row's holder ends at the lock time-out the context carries, as
// it would on the caller's node); op 21 then the
// low and the high key (pexpr.h's key form, at most the table's key
// columns). Reply: for each row the scan hands out, u16 length L, the L
// bytes of its image and its i16 block and slot; then u16 0. A store this
// node does not hold is 847 before any row, a table that is not index-
// organised 578, an iotlet whose major copy has left this node 1148.

namespace {

enum { OP_UIOT_SCAN = 20, OP_UIOT_ISCAN = 21, ERR_TAB_GONE = 1126, ERR_IDX_GONE = 1127 };

void serve_uiot(RpcPipe* p, bool ranged) {
    PipeTransBind bind(p);
    rpc_read_charset(p);
    uint32_t store = 0;
    int32_t ids[2] = {0, 0};
    uint8_t lock = 0;
    uint64_t mark = 0;
    rpc_read(p, &store, 4);
    rpc_read(p, ids, 8);
    rpc_read(p, &lock, 1);
    rpc_read(p, &mark, 8);
    if (lock > 1) lm_raise(3, ERR_PEXPR_BAD);
    if (!get_store(store)) lm_raise(7, ERR_NO_STORE, (int)store);
    Table* t = open_table(ids[0], ids[1], 0);
    if (!t) lm_raise(3, ERR_TAB_GONE, ids[1]);
    if (t->org_kind != ORG_INDEX || t->temp_type) lm_raise(3, ERR_PEXPR_BAD);
    if (!t->org_index || !t->org_index->let_tabs) lm_raise(3, ERR_IDX_GONE);
    Key* low = nullptr;
    Key* high = nullptr;
    if (ranged) {
        int cols = t->org_index->key_num;
        low = rpc_read_key(p, cols);
        high = rpc_read_key(p, cols);
    }
    // The scan and its work area in the current context, the thread's
    // work-area counter counting from 0 for it.
    Thd* th = curr_thd();
    int32_t saved = th->work_area_size;
    th->work_area_size = 0;
    IotScan* s = new (mc_alloc0(curr_mem(), sizeof(IotScan))) IotScan(curr_mem(), t, nullptr, 0, nullptr, lock, 0);
    int32_t size = th->work_area_size;
    th->work_area_size = saved;
    s->set_serving(store, mark, low, high);
    char* work = (char*)mc_alloc0(curr_mem(), (uint32_t)(size > 0 ? size : 8));
    s->init(work);
    try {
        if (s->begin(work))
            while (s->next(work)) {
                int16_t at[2] = {0, 0};
                const BRow* r = s->row_image(work, at[0], at[1]);
                uint16_t len = (uint16_t)brow_len(r);
                rpc_send(p, &len, 2);
                rpc_send(p, r, len);
                rpc_send(p, at, 4);
            }
    } catch (...) {
        int lv = th->err_level, ix = th->err_index;
        try {
            s->stop(work);
            s->clean(work);
        } catch (...) {
        }
        th->err_level = lv;
        th->err_index = ix;
        throw;
    }
    s->stop(work);
    s->clean(work);
    uint16_t end = 0;
    rpc_send(p, &end, 2);
}

void _rpc_uiot_scan(RpcPipe* p) { serve_uiot(p, false); }
void _rpc_uiot_iscan(RpcPipe* p) { serve_uiot(p, true); }

}  // namespace

void init_pipe_iot() {
    set_rpc_op(OP_UIOT_SCAN, _rpc_uiot_scan);
    set_rpc_op(OP_UIOT_ISCAN, _rpc_uiot_iscan);
}

RpcPipe* rpc_uiot_scan(char*, uint16_t node, uint32_t store, int32_t db, int32_t table, bool lock, uint64_t mark,
                       const Key* low, const Key* high) {
    bool ranged = low && high;
    RpcPipe* p = rpc_begin(node, ranged ? OP_UIOT_ISCAN : OP_UIOT_SCAN);
    try {
        rpc_send_trans_ctx(p, node);
        rpc_send_charset(p);
        int32_t ids[2] = {db, table};
        uint8_t l = lock ? 1 : 0;
        rpc_send(p, &store, 4);
        rpc_send(p, ids, 8);
        rpc_send(p, &l, 1);
        rpc_send(p, &mark, 8);
        if (ranged) {
            rpc_send_key(p, low);
            rpc_send_key(p, high);
        }
        rpc_flush(p);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    return p;
}
