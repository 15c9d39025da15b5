// The fan-out of catalog and storage events to the nodes that listen on
// the changed key (cluster/listen.cpp holds the registry).
//
// Road of a DDL notice: the changing node keeps its own caches right and
// calls ddl_notify; the active master of the key's group (the node itself,
// or asked by RFC 22) collects the listeners other than the changing node
// and sends them multi-node operation 34, waiting for every alive one, so
// the statement goes on only after every caching node applied it.
//
// Let and global-store events run on the master inside the split, append
// and store protocols: operations 35 to 45 go to the alive listeners other
// than this node; a let event is then applied here (to the table when this
// node holds it).
//
// Invariants:
//  1. No lock of the registry is held while a call waits: the listeners
//     are collected first, then the call is made.
//  2. Bytes from another node are checked before they are used: a notice
//     counts only from the active master of its key (34) or of its
//     store's group (35 to 45), every length is checked against what
//     arrived, and a value over 65,535 bytes is refused before sending.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "catalog/cache.h"
#include "cluster/clu_config.h"
#include "cluster/ddl_notice.h"
#include "cluster/listen.h"
#include "cluster/marshal.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/rbc.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rmc.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/index/idx_kinds.h"
#include "storage/store.h"
#include "types/core/lmvar.h"

namespace {

enum {
    RFC_DDL_NOTIFY = 22,
    RMC_DDL_NOTIFY = 34,
    RMC_SPLIT_BMPLET = 35,
    RMC_SPLIT_BTLET = 36,
    RMC_SPLIT_FTLET = 37,
    RMC_SPLIT_RTLET = 38,
    RMC_APPEND_BTLET = 39,
    RMC_APPEND_BMPLET = 40,
    RMC_APPEND_FTLET = 41,
    RMC_APPEND_GSTORE = 42,
    RMC_ALTER_GSTORE = 43,
    RMC_DROP_GSTORE = 44,
    RMC_CLR_GSTORES = 45,
    NOTICE_HEAD = 20,
    LET_HEAD = 6,      // u32 gstore number, i16 length
    RTLET_BYTES = 40,
    GSTORE_BYTES = 72,
};
static_assert(sizeof(GStore) == GSTORE_BYTES, "global-store record");

// ---- collecting listeners ----

struct Nodes {
    int32_t* ids = nullptr;
    int32_t n = 0;
    explicit Nodes(int32_t cap) {
        ids = (int32_t*)mc_alloc(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(cap > 0 ? cap : 1)));
    }
    ~Nodes() { mc_free(ids); }
    Nodes(const Nodes&) = delete;
    Nodes& operator=(const Nodes&) = delete;
};

int32_t node_cap() { return max_node_num > 0 ? max_node_num : 1; }

bool alive_other(uint16_t node) {
    return clu_nodes && node != 0 && node != my_node_id && node <= max_node_num && clu_nodes[node - 1].node_id == node &&
           clu_nodes[node - 1].state == NODE_ALIVE;
}

// The alive listeners of (db, obj) other than this node.
void collect_others(int32_t db, int32_t obj, Nodes& out) {
    uint16_t* all = (uint16_t*)mc_alloc(curr_mem(), (uint32_t)(sizeof(uint16_t) * (size_t)node_cap()));
    int32_t k = get_listen_tab(0, db, obj, all, node_cap());
    for (int32_t i = 0; i < k; i++)
        if (alive_other(all[i])) out.ids[out.n++] = all[i];
    mc_free(all);
}

inline int32_t key_db(uint64_t key) { return (int32_t)(uint32_t)(key >> 32); }
inline int32_t key_obj(uint64_t key) { return (int32_t)(uint32_t)key; }

void notice_call(const Nodes& to, uint16_t op, const void* p, int32_t len) {
    if (to.n == 0) return;
    rmc_call(to.ids, to.n, op, p, len, nullptr, 0, 0, RMC_NOTICE);
}

// ---- the DDL notice payload ----

// The payload of 22 and 34: the four integers, the presence flag and the
// value cell as MsgWriter::put_var writes it.
void put_notice(MsgWriter& w, int32_t db, int32_t obj, int32_t action, int32_t arg, LMVar* value) {
    w.put_i4(db);
    w.put_i4(obj);
    w.put_i4(action);
    w.put_i4(arg);
    w.put_i4(value ? 1 : 0);
    if (value) w.put_var(value);
}

struct Notice {
    int32_t db, obj, action, arg;
    bool present;
    LMVar value;
};

void get_notice(MsgReader& in, Notice& n) {
    n.db = in.i4();
    n.obj = in.i4();
    n.action = in.i4();
    n.arg = in.i4();
    int32_t present = in.i4();
    if (present != 0 && present != 1) lm_raise(3, ERR_DATA_FORMAT);
    n.present = present == 1;
    memset(&n.value, 0, sizeof n.value);
    if (n.present) in.var(&n.value);
    if (in.left() != 0) lm_raise(3, ERR_DATA_FORMAT);
}

void free_notice_value(Notice& n) {
    if (n.value.buf) mc_free(n.value.buf);
    n.value.buf = nullptr;
}

// ---- handlers ----

void _rfc_ddl_notify(MsgReader& in, MsgWriter&, MsgBuff* req) {
    Notice n;
    get_notice(in, n);
    // A node that is not (or no longer) the active master holds no
    // registry to fan out from: the sender looks for the master again.
    if (!own_active_master()) {
        free_notice_value(n);
        lm_raise(3, ERR_CLU_NODE_LOST);
    }
    try {
        sys_ddl_notify(req->head.src, n.db, n.obj, n.action, n.arg, n.present ? &n.value : nullptr);
    } catch (...) {
        free_notice_value(n);
        throw;
    }
    free_notice_value(n);
}

void _rmc_ddl_notify(MsgBuff* req, const uint8_t* p, int32_t len, uint8_t*, int32_t*) {
    MsgReader in(p, len);
    Notice n;
    get_notice(in, n);
    // Only the active master of the key fans notices out.
    if (req->head.src != key_master(n.db, n.obj)) {
        free_notice_value(n);
        lm_raise(3, ERR_NO_SUPPORT);
    }
    try {
        // The catalog's receiver; a node without it cannot apply the notice.
        if (!on_ddl_notify) lm_raise(3, ERR_NO_SUPPORT);
        // An absent value arrives as a NULL cell.
        on_ddl_notify(n.db, n.obj, n.action, n.arg, &n.value);
    } catch (...) {
        free_notice_value(n);
        throw;
    }
    free_notice_value(n);
}

// A let record as it arrived: its own length field must give the bytes
// that came (40 for an R-tree let).
const void* take_let(MsgReader& in, uint16_t op, int32_t* len) {
    int32_t n = in.u2();
    in.need(n);
    const uint8_t* let = in.p + in.pos;
    in.pos += n;
    if (n < LET_HEAD) lm_raise(3, ERR_DATA_FORMAT);
    int16_t own;
    memcpy(&own, let + 4, 2);
    if (std::abs((int)own) != n) lm_raise(3, ERR_DATA_FORMAT);
    if (op == RMC_SPLIT_RTLET && n != RTLET_BYTES) lm_raise(3, ERR_DATA_FORMAT);
    *len = n;
    return let;
}

void take_gstore(MsgReader& in, GStore& g) {
    if (in.u2() != GSTORE_BYTES) lm_raise(3, ERR_DATA_FORMAT);
    in.get(&g, GSTORE_BYTES);
}

// A let or global-store notice counts only from the active master of the
// store's group.
void check_store_sender(MsgBuff* req, uint32_t gsto_no) {
    if (gsto_no == 0 || req->head.src != gstore_master(gsto_no)) lm_raise(3, ERR_NO_SUPPORT);
}

int let_kind_of(uint16_t op) {
    switch (op) {
    case RMC_SPLIT_BMPLET:
    case RMC_APPEND_BMPLET: return LET_NOTICE_BMP;
    case RMC_SPLIT_FTLET:
    case RMC_APPEND_FTLET: return LET_NOTICE_FT;
    case RMC_SPLIT_RTLET: return LET_NOTICE_RT;
    default: return LET_NOTICE_BT;
    }
}

uint16_t op_of(MsgBuff* req) { return *(const uint16_t*)(req->data() + sizeof(MsgHead)); }

void _rmc_notify_let_split(MsgBuff* req, const uint8_t* p, int32_t len, uint8_t*, int32_t*) {
    uint16_t op = op_of(req);
    MsgReader in(p, len);
    int32_t db = in.i4(), table = in.i4(), index = in.i4(), slot = in.i4();
    uint32_t gsto = in.u4();
    int32_t let_len = 0;
    const void* let = take_let(in, op, &let_len);
    GStore old{}, nw{};
    take_gstore(in, old);
    take_gstore(in, nw);
    if (in.left() != 0) lm_raise(3, ERR_DATA_FORMAT);
    check_store_sender(req, gsto);
    if (!on_let_split_notice) lm_raise(3, ERR_NO_SUPPORT);
    on_let_split_notice(let_kind_of(op), db, table, index, slot, gsto, let, let_len, old, nw);
}

void _rmc_notify_let_append(MsgBuff* req, const uint8_t* p, int32_t len, uint8_t*, int32_t*) {
    uint16_t op = op_of(req);
    MsgReader in(p, len);
    int32_t db = in.i4(), table = in.i4(), index = in.i4(), slot = in.i4();
    int32_t let_len = 0;
    const void* let = take_let(in, op, &let_len);
    if (in.left() != 0) lm_raise(3, ERR_DATA_FORMAT);
    uint32_t gsto;
    memcpy(&gsto, let, 4);
    check_store_sender(req, gsto);
    if (!on_let_append_notice) lm_raise(3, ERR_NO_SUPPORT);
    on_let_append_notice(let_kind_of(op), db, table, index, slot, let, let_len);
}

// Whether this node is a master of the store's group: its records are kept
// by the master protocol, never by notices.
bool master_of_group(uint32_t gsto_no) {
    if (master_grp_num <= 0 || !masters) return true;
    const MasterGrp& g = masters[(gsto_no - 1) % (uint32_t)master_grp_num];
    return g.primary == my_node_id || g.partner == my_node_id;
}

void _rmc_notify_gstore(MsgBuff* req, const uint8_t* p, int32_t len, uint8_t*, int32_t*) {
    uint16_t op = op_of(req);
    GStore recs[3];
    int32_t count = 0;
    uint32_t no = 0;
    if (op == RMC_APPEND_GSTORE || op == RMC_ALTER_GSTORE) {
        count = op == RMC_APPEND_GSTORE ? 3 : 1;
        if (len != count * GSTORE_BYTES) lm_raise(3, ERR_DATA_FORMAT);
        memcpy(recs, p, (size_t)len);
        no = recs[0].gsto_no;
    } else {
        if (len != 4) lm_raise(3, ERR_DATA_FORMAT);
        memcpy(&no, p, 4);
    }
    check_store_sender(req, no);
    if (master_of_group(no)) return;
    if (!on_gstore_notice) lm_raise(3, ERR_NO_SUPPORT);
    switch (op) {
    case RMC_APPEND_GSTORE:
        // The new member first, then the head and the old tail that now
        // point at it.
        on_gstore_notice(GSTORE_NOTICE_RENEW, &recs[2], 0);
        on_gstore_notice(GSTORE_NOTICE_RENEW, &recs[0], 0);
        on_gstore_notice(GSTORE_NOTICE_RENEW, &recs[1], 0);
        break;
    case RMC_ALTER_GSTORE: on_gstore_notice(GSTORE_NOTICE_RENEW, &recs[0], 0); break;
    case RMC_DROP_GSTORE: on_gstore_notice(GSTORE_NOTICE_CLEAR, nullptr, no); break;
    default: on_gstore_notice(GSTORE_NOTICE_CLEAR_CHAIN, nullptr, no); break;
    }
}

// ---- the let events on the master ----

int32_t abs_let_len(const void* let) {
    int16_t l;
    memcpy(&l, (const uint8_t*)let + 4, 2);
    return std::abs((int)l);
}

void let_split_event(uint16_t op, int db, int table, int index, int slot, unsigned old_gstore, const void* let,
                     GStore& old, GStore& nw) {
    int32_t let_len = abs_let_len(let);
    if (let_len < LET_HEAD || let_len > MSG_DATA_MAX) lm_raise(3, ERR_DATA_FORMAT);
    Nodes to(node_cap());
    collect_others(db, table, to);
    if (to.n) {
        int32_t n = 20 + 2 + let_len + 2 * (2 + GSTORE_BYTES);
        uint8_t* p = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)n);
        int32_t h[4] = {db, table, index, slot};
        uint16_t l16 = (uint16_t)let_len, g16 = GSTORE_BYTES;
        uint8_t* at = p;
        auto put = [&at](const void* v, size_t k) {
            memcpy(at, v, k);
            at += k;
        };
        put(h, 16);
        put(&old_gstore, 4);
        put(&l16, 2);
        put(let, (size_t)let_len);
        put(&g16, 2);
        put(&old, GSTORE_BYTES);
        put(&g16, 2);
        put(&nw, GSTORE_BYTES);
        try {
            notice_call(to, op, p, n);
        } catch (...) {
            mc_free(p);
            throw;
        }
        mc_free(p);
    }
    // This node applies it whether or not it is registered: a table opened
    // here may be outside the cache, and one it does not hold is skipped.
    if (!on_let_split_notice) lm_raise(3, ERR_NO_SUPPORT);
    on_let_split_notice(let_kind_of(op), db, table, index, slot, old_gstore, let, let_len, old, nw);
}

void let_append_event(uint16_t op, int db, int table, int index, int slot, const void* let) {
    int32_t let_len = abs_let_len(let);
    if (let_len < LET_HEAD || let_len > MSG_DATA_MAX) lm_raise(3, ERR_DATA_FORMAT);
    Nodes to(node_cap());
    collect_others(db, table, to);
    if (to.n) {
        int32_t n = 16 + 2 + let_len;
        uint8_t* p = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)n);
        int32_t h[4] = {db, table, index, slot};
        memcpy(p, h, 16);
        uint16_t l16 = (uint16_t)let_len;
        memcpy(p + 16, &l16, 2);
        memcpy(p + 18, let, (size_t)let_len);
        try {
            notice_call(to, op, p, n);
        } catch (...) {
            mc_free(p);
            throw;
        }
        mc_free(p);
    }
    if (!on_let_append_notice) lm_raise(3, ERR_NO_SUPPORT);
    on_let_append_notice(let_kind_of(op), db, table, index, slot, let, let_len);
}

void gstore_event(uint64_t key, uint16_t op, const void* p, int32_t len) {
    Nodes to(node_cap());
    collect_others(key_db(key), key_obj(key), to);
    notice_call(to, op, p, len);
}

}  // namespace

// ---- DDL notices ----

void check_notice_value(const LMVar* v) {
    if (!v || var_is_null(v)) return;
    if ((v->flags & VAR_OUT_LINE) && v->len > MSG_DATA_MAX) lm_raise(3, ERR_DATA_FORMAT);
}

void rmc_ddl_notify(const uint16_t* nodes, int32_t n, int32_t db, int32_t obj, int32_t action, int32_t arg,
                    LMVar* value) {
    if (n <= 0) return;
    check_notice_value(value);
    MsgWriter w;
    w.begin(49);
    put_notice(w, db, obj, action, arg, value);
    MsgBuff* m = w.close();
    w.first = w.cur = nullptr;
    // rmc_call chains the payload itself: it is gathered here whole.
    int32_t total = 0;
    for (MsgBuff* b = m; b; b = b->next) total += (int32_t)b->head.len - CALL_HEAD;
    uint8_t* p = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)(total > 0 ? total : 1));
    int32_t at = 0;
    for (MsgBuff* b = m; b; b = b->next) {
        int32_t k = (int32_t)b->head.len - CALL_HEAD;
        memcpy(p + at, b->data() + CALL_HEAD, (size_t)k);
        at += k;
    }
    free_udp_buff(m);
    int32_t* ids = (int32_t*)mc_alloc(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)n));
    for (int32_t i = 0; i < n; i++) ids[i] = nodes[i];
    try {
        rmc_call(ids, n, RMC_DDL_NOTIFY, p, total, nullptr, 0, 0, RMC_NOTICE);
    } catch (...) {
        mc_free(ids);
        mc_free(p);
        throw;
    }
    mc_free(ids);
    mc_free(p);
}

int32_t sys_ddl_notify(uint16_t sender, int32_t db, int32_t obj, int32_t action, int32_t arg, LMVar* value) {
    uint16_t* nodes = (uint16_t*)mc_alloc(curr_mem(), (uint32_t)(sizeof(uint16_t) * (size_t)node_cap()));
    int32_t n = get_listen_tab(sender, db, obj, nodes, node_cap());
    try {
        rmc_ddl_notify(nodes, n, db, obj, action, arg, value);
    } catch (...) {
        mc_free(nodes);
        throw;
    }
    mc_free(nodes);
    return n;
}

void rfc_ddl_notify(uint16_t master, int32_t db, int32_t obj, int32_t action, int32_t arg, LMVar* value) {
    check_notice_value(value);
    MsgWriter w;
    w.begin(46);
    try {
        put_notice(w, db, obj, action, arg, value);
    } catch (...) {
        w.discard();
        throw;
    }
    free_udp_buff(rfc_call(master, RFC_DDL_NOTIFY, w));
}

// ---- let events ----

void rnt_split_btlet(int db, int table, int index, int slot, unsigned old_gstore, Btlet* let, GStore& old,
                     GStore& nw) {
    let_split_event(RMC_SPLIT_BTLET, db, table, index, slot, old_gstore, let, old, nw);
}
void rnt_split_bmplet(int db, int table, int index, int slot, unsigned old_gstore, void* let, GStore& old,
                      GStore& nw) {
    let_split_event(RMC_SPLIT_BMPLET, db, table, index, slot, old_gstore, let, old, nw);
}
void rnt_split_ftlet(int db, int table, int index, int slot, unsigned old_gstore, void* let, GStore& old,
                     GStore& nw) {
    let_split_event(RMC_SPLIT_FTLET, db, table, index, slot, old_gstore, let, old, nw);
}
void rnt_split_rtlet(int db, int table, int index, int slot, unsigned old_gstore, void* let, GStore& old,
                     GStore& nw) {
    let_split_event(RMC_SPLIT_RTLET, db, table, index, slot, old_gstore, let, old, nw);
}
void rnt_append_btlet(int db, int table, int index, int slot, Btlet* let) {
    let_append_event(RMC_APPEND_BTLET, db, table, index, slot, let);
}
void rnt_append_bmplet(int db, int table, int index, int slot, void* let) {
    let_append_event(RMC_APPEND_BMPLET, db, table, index, slot, let);
}
void rnt_append_ftlet(int db, int table, int index, int slot, void* let) {
    let_append_event(RMC_APPEND_FTLET, db, table, index, slot, let);
}

// ---- global-store events ----

void rnt_append_gstore(const GStore& head, const GStore& tail, const GStore& g) {
    GStore recs[3] = {head, tail, g};
    gstore_event(head.obj_key, RMC_APPEND_GSTORE, recs, (int32_t)sizeof recs);
}

void rnt_alter_gstore(const GStore& g) { gstore_event(g.obj_key, RMC_ALTER_GSTORE, &g, GSTORE_BYTES); }

void rnt_drop_gstore(uint32_t gsto_no, uint64_t obj_key) { gstore_event(obj_key, RMC_DROP_GSTORE, &gsto_no, 4); }

void rnt_clr_gstores(uint32_t head_no, uint64_t obj_key) { gstore_event(obj_key, RMC_CLR_GSTORES, &head_no, 4); }

void rbc_call_listens(RbcCtl& ctl, uint64_t key, int32_t id, void* arg, int32_t len) {
    Nodes to(node_cap());
    collect_others(key_db(key), key_obj(key), to);
    if (to.n == 0) return;
    for (int32_t i = 0; i < to.n; i++) rbc_add_call(ctl, (uint16_t)to.ids[i], (RbcID)id, arg, len);
}

void register_listen_ops() {
    register_listen_rfc_ops();
    set_rfc_op(RFC_DDL_NOTIFY, _rfc_ddl_notify);
    set_rmc_op(RMC_DDL_NOTIFY, _rmc_ddl_notify);
    for (int op = RMC_SPLIT_BMPLET; op <= RMC_SPLIT_RTLET; op++) set_rmc_op(op, _rmc_notify_let_split);
    for (int op = RMC_APPEND_BTLET; op <= RMC_APPEND_FTLET; op++) set_rmc_op(op, _rmc_notify_let_append);
    for (int op = RMC_APPEND_GSTORE; op <= RMC_CLR_GSTORES; op++) set_rmc_op(op, _rmc_notify_gstore);
}
