// The store calls: the master of a global store's group (and the store
// maintenance thread) creates, empties, delay-drops, inspects and re-mirrors
// the stores that hold the copies of a global store on other nodes, and has
// a major copy's node build a duplicate or a node drop the duplicate it
// holds. Each operation is a caller stub and a handler of the same name with
// a leading underscore; the handler runs the node's own store routine
// (storage/store_life.cpp, store_tab.cpp, gstore_master.cpp).
//
// A store control record crosses the wire as its 80-byte image. A handler
// reads exactly the bytes its operation defines (anything shorter or longer
// is refused with ERR_DATA_FORMAT before anything changes) and refuses the
// numbers no caller sends: 0 and temporary stores, which live only in their
// own node's memory. A reply image is checked on arrival.
#define LM_CALL_UP  // storage is above this layer
#include <cstring>
#include <unistd.h>

#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rfc_stub.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/store.h"
#include "storage/store_int.h"

namespace {

using rfc_stub::call;
using rfc_stub::end_of;
using rfc_stub::need;
using rfc_stub::no_reply;
using rfc_stub::store_no;

enum {
    OP_DELAY_DROP = 30,
    OP_CREATE = 40,
    OP_DROP_SPLIT_LEFTOVERS = 41,
    OP_ZERO = 42,
    OP_GET_LSN = 43,
    OP_SET_MIRROR = 45,
    OP_REPLICATE = 46,
    OP_GET = 47,
    OP_BUILD_DUP = 48,
    OP_DROP_DUP = 50,
};
enum { STORE_IMG = 80 };

bool alive(int32_t node) {
    return node >= 1 && node <= max_node_num && clu_nodes && clu_nodes[node - 1].node_id == node &&
           (node == my_node_id || clu_nodes[node - 1].state == NODE_ALIVE);
}

// ---- handlers (the node that holds the store) ----

void _rfc_delay_drop_store(MsgReader& in, MsgWriter&, MsgBuff*) {
    uint32_t n = store_no(in);
    end_of(in);
    need(delay_drop_store);
    delay_drop_store(n);
}

// A copy store is made only once the node's boot has opened its spaces
// (stage 2); the caller waits meanwhile. A node alone never leaves stage 0
// and has no start-up to wait for.
void _rfc_create_store(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t gsto = in.u4();
    int32_t type = in.i4();
    int32_t state = in.i4();
    int32_t encry_id = in.i4();
    end_of(in);
    const bool fresh = state & CREATE_FRESH_NUMBER;
    state &= ~CREATE_FRESH_NUMBER;
    if (gsto == 0 || gsto >= TMP_STORE_BASE || type < 0 || type > 7 || (type & 1) ||
        (state != COPY_MAJOR && state != COPY_COPY) || encry_id < 0 || encry_id > 255)
        lm_raise(3, ERR_DATA_FORMAT);
    need(create_store);
    if (fresh) need(drop_stale_stores);
    while (clu_node_num > 1 && my_proc_stage < 2) usleep(10000);
    Store* s;
    {
        // The control records go to disk through the redo, flushed once when
        // the scope ends, before the answer: as durable then as when each
        // record's block is written through, for one flush instead of a
        // flush and two block writes (free-list head and store) or more.
        CtlWritesDeferred deferred;
        s = create_store(gsto, type, state, encry_id, 0, 0, -1);
        // A fresh number: a store of it left here by an earlier creation that
        // its master's death cut short is named by no record.
        if (s && fresh) drop_stale_stores(gsto, s->store_no);
    }
    out.put_u4(s ? s->store_no : 0);
}

void _rfc_zero_store(MsgReader& in, MsgWriter&, MsgBuff*) {
    uint32_t n = store_no(in);
    end_of(in);
    need(zero_store);
    zero_store(n);
}

// The store's change number, 0 when there is no such store. While this
// node's start has not ended its rollback may still change its stores: the
// call is refused (ERR_NO_MAJOR, the copy not ready), so that the master's
// repair takes nothing from them meanwhile and tells that wait from a store
// at number 0.
void _rfc_get_store_lsn(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t n = store_no(in);
    end_of(in);
    need(get_store_lsn);
    if (clu_node_num > 1 && my_proc_stage < 3) lm_raise(3, ERR_NO_MAJOR);
    out.put_u8(get_store_lsn(n));
}

// A copy of a local store made on (or brought up to date at) the target
// node by the store shipping; 0 when it failed, shipped when blocks went.
void _rfc_replicate_store(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t n = store_no(in);
    uint16_t targ_node = in.u2();
    uint32_t targ_store = in.u4();
    end_of(in);
    if (targ_node < 1 || targ_node > max_node_num || targ_store >= TMP_STORE_BASE) lm_raise(3, ERR_DATA_FORMAT);
    need(replicate_store);
    bool shipped = false;
    uint32_t res = replicate_store(n, targ_node, targ_store, shipped);
    out.put_u1(shipped ? 1 : 0);
    out.put_u4(res);
}

// The node and store arrays travel with their u16 byte lengths, which must
// be exactly three entries each.
void _rfc_set_store_mirror(MsgReader& in, MsgWriter&, MsgBuff*) {
    uint32_t n = store_no(in);
    int32_t states = in.i4();
    uint16_t nodes[3], nl = in.u2();
    if (nl != sizeof nodes) lm_raise(3, ERR_DATA_FORMAT);
    in.get(nodes, sizeof nodes);
    uint32_t stores[3];
    uint16_t sl = in.u2();
    if (sl != sizeof stores) lm_raise(3, ERR_DATA_FORMAT);
    in.get(stores, sizeof stores);
    uint64_t mask = in.u8();
    end_of(in);
    if (states < 0 || states > 0x3F) lm_raise(3, ERR_DATA_FORMAT);
    for (uint16_t node : nodes)
        if (node > max_node_num) lm_raise(3, ERR_DATA_FORMAT);
    need(set_store_mirror);
    set_store_mirror(n, states, nodes, stores, mask);
}

void _rfc_get_store(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t n = store_no(in);
    end_of(in);
    void (*copy)(uint32_t, Store&) = get_store;
    need(copy);
    Store s;
    copy(n, s);
    out.put_any(&s, STORE_IMG);
}

// Without the store shipping a duplicate is not built: the answer is 0,
// which the master takes as a failed build.
void _rfc_build_store_dup(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t n = store_no(in);
    uint16_t node = in.u2();
    end_of(in);
    if (node < 1 || node > max_node_num) lm_raise(3, ERR_DATA_FORMAT);
    int32_t res = build_store_dup ? build_store_dup(n, node) : 0;
    out.put_u1(res ? 1 : 0);
}

// The number is a global store's: the duplicate this node holds of it, if
// any, is dropped.
void _rfc_drop_dup_store(MsgReader& in, MsgWriter&, MsgBuff*) {
    uint32_t gsto = store_no(in);
    end_of(in);
    need(sys_drop_dup_store);
    sys_drop_dup_store(gsto);
}

// A let split's image is saved: the other copies of its number here but
// the image's and the old record's are left-overs of a split cut short.
void _rfc_drop_split_leftovers(MsgReader& in, MsgWriter&, MsgBuff*) {
    uint32_t gsto = store_no(in);
    uint32_t keep_image = in.u4();
    uint32_t keep_old = in.u4();
    end_of(in);
    if (!keep_image || keep_image >= TMP_STORE_BASE || keep_old >= TMP_STORE_BASE) lm_raise(3, ERR_DATA_FORMAT);
    need(drop_split_leftovers);
    drop_split_leftovers(gsto, keep_image, keep_old);
}

}  // namespace

// ---- stubs ----

void rfc_delay_drop_store(int32_t node, uint32_t store_no) {
    if (!alive(node)) return;
    MsgWriter w;
    w.begin(46);
    w.put_u4(store_no);
    call(node, OP_DELAY_DROP, w, no_reply);
}

uint32_t rfc_create_store(int32_t node, uint32_t gsto_no, int32_t store_type, int32_t copy_state, int32_t encry_id) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(gsto_no);
    w.put_i4(store_type);
    w.put_i4(copy_state);
    w.put_i4(encry_id);
    uint32_t n = 0;
    call(node, OP_CREATE, w, [&](MsgReader& in) { n = in.u4(); });
    if (n >= TMP_STORE_BASE) lm_raise(3, ERR_DATA_FORMAT);
    return n;
}

void rfc_create_stores(int32_t n, const int32_t nodes[], const int32_t states[], uint32_t gsto_no,
                       int32_t store_type, int32_t encry_id, uint32_t nos[], int32_t errs[], void (*local)(void*),
                       void* arg) {
    if (n < 0 || n > 3) lm_raise(3, ERR_DATA_FORMAT);
    RfcPosted posted[3];
    for (int32_t i = 0; i < n; i++) {
        nos[i] = 0;
        errs[i] = 0;
        try {
            // As call() refuses: no cluster tables, or a node the transport
            // does not reach.
            int32_t node = nodes[i];
            if (!clu_nodes || !masters ||
                (node >= 1 && node <= max_node_num && node != my_node_id && clu_nodes[node - 1].node_id == node &&
                 clu_nodes[node - 1].state == NODE_ALIVE && !udp_reaches((uint16_t)node)))
                lm_raise(3, ERR_NO_SUPPORT);
            if (node < 1 || node > 0xFFFF) lm_raise(3, ERR_CLU_NODE_LOST);
            MsgWriter w;
            w.begin(46);
            w.put_u4(gsto_no);
            w.put_i4(store_type);
            w.put_i4(states[i]);
            w.put_i4(encry_id);
            rfc_call_post(posted[i], (uint16_t)node, OP_CREATE, w);
        } catch (LMEx1& e) {
            errs[i] = e.idx > 0 ? e.idx : ERR_NO_SUPPORT;
        }
    }
    // An error above level 3 here goes up once the posted calls are taken
    // (their records' ends take them).
    if (local) local(arg);
    int32_t high_level = 0, high_idx = 0;
    for (int32_t i = 0; i < n; i++) {
        if (!posted[i].untaken()) continue;
        try {
            MsgBuff* r = rfc_call_take(posted[i]);
            uint32_t no = 0;
            try {
                MsgReader in = MsgReader::of(r);
                no = in.u4();
            } catch (...) {
                free_udp_buff(r);
                throw;
            }
            free_udp_buff(r);
            if (no >= TMP_STORE_BASE) lm_raise(3, ERR_DATA_FORMAT);
            nos[i] = no;
            if (!no) errs[i] = ERR_NO_SUPPORT;
        } catch (LMEx1& e) {
            errs[i] = e.idx > 0 ? e.idx : ERR_NO_SUPPORT;
        } catch (LMEx2& e) {
            if (!high_level) high_level = e.level, high_idx = e.idx;
        }
    }
    if (high_level) lm_raise2(high_level, high_idx);
}

uint64_t rfc_get_store_lsn(uint16_t node, uint32_t store_no) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(store_no);
    uint64_t lsn = 0;
    call(node, OP_GET_LSN, w, [&](MsgReader& in) {
        lsn = in.u8();
        end_of(in);
    });
    return lsn;
}

// Errors of level 3 or lower are an answer of 0, nothing shipped.
uint32_t rfc_replicate_store(uint16_t node, uint32_t store_no, uint16_t targ_node, uint32_t targ_store,
                             bool& shipped) {
    shipped = false;
    uint32_t res = 0;
    uint8_t sent = 0;
    try {
        MsgWriter w;
        w.begin(46);
        w.put_u4(store_no);
        w.put_u2(targ_node);
        w.put_u4(targ_store);
        call(node, OP_REPLICATE, w, [&](MsgReader& in) {
            sent = in.u1();
            res = in.u4();
            end_of(in);
        });
    } catch (LMEx1&) {
        clear_thd_error();
        return 0;
    }
    if (res >= TMP_STORE_BASE || sent > 1) return 0;
    shipped = sent == 1;
    return res;
}

void rfc_zero_store(int32_t node, uint32_t store_no) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(store_no);
    call(node, OP_ZERO, w, no_reply);
}

int32_t rfc_set_store_mirror(int32_t node, uint32_t store_no, int32_t states, const uint16_t nodes[3],
                             const uint32_t stores[3], uint64_t dup_mask) {
    try {
        MsgWriter w;
        w.begin(46);
        w.put_u4(store_no);
        w.put_i4(states);
        w.put_data(nodes, 3 * sizeof(uint16_t));
        w.put_data(stores, 3 * sizeof(uint32_t));
        w.put_u8(dup_mask);
        call(node, OP_SET_MIRROR, w, no_reply);
        return 1;
    } catch (LMEx1&) {
        clear_thd_error();
        return 0;
    }
}

bool rfc_get_store(int32_t node, uint32_t store_no, Store& out) {
    Store s;
    try {
        MsgWriter w;
        w.begin(46);
        w.put_u4(store_no);
        call(node, OP_GET, w, [&](MsgReader& in) {
            in.get(&s, STORE_IMG);
            end_of(in);
        });
    } catch (LMEx1&) {
        clear_thd_error();
        memset(&out, 0, sizeof out);
        return false;
    }
    // An image of another store than the one asked for is no answer.
    if (s.store_no != 0 && s.store_no != store_no) {
        memset(&out, 0, sizeof out);
        return false;
    }
    out = s;
    return true;
}

int32_t rfc_build_store_dup(int32_t major_node, uint32_t store_no, uint16_t node) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(store_no);
    w.put_u2(node);
    uint8_t res = 0;
    call(major_node, OP_BUILD_DUP, w, [&](MsgReader& in) { res = in.u1(); });
    return res ? 1 : 0;
}

void rfc_drop_dup_store(int32_t node, uint32_t gsto_no) {
    try {
        MsgWriter w;
        w.begin(46);
        w.put_u4(gsto_no);
        call(node, OP_DROP_DUP, w, no_reply);
    } catch (LMEx&) {
        clear_thd_error();
    }
}

void rfc_drop_split_leftovers(int32_t node, uint32_t gsto_no, uint32_t keep_image, uint32_t keep_old) {
    try {
        MsgWriter w;
        w.begin(46);
        w.put_u4(gsto_no);
        w.put_u4(keep_image);
        w.put_u4(keep_old);
        call(node, OP_DROP_SPLIT_LEFTOVERS, w, no_reply);
    } catch (LMEx1&) {
        clear_thd_error();
    }
}

void init_rfc_store_ops() {
    set_rfc_op(OP_DELAY_DROP, _rfc_delay_drop_store);
    set_rfc_op(OP_CREATE, _rfc_create_store);
    set_rfc_op(OP_DROP_SPLIT_LEFTOVERS, _rfc_drop_split_leftovers);
    set_rfc_op(OP_ZERO, _rfc_zero_store);
    set_rfc_op(OP_GET_LSN, _rfc_get_store_lsn);
    set_rfc_op(OP_REPLICATE, _rfc_replicate_store);
    set_rfc_op(OP_SET_MIRROR, _rfc_set_store_mirror);
    set_rfc_op(OP_GET, _rfc_get_store);
    set_rfc_op(OP_BUILD_DUP, _rfc_build_store_dup);
    set_rfc_op(OP_DROP_DUP, _rfc_drop_dup_store);
}
