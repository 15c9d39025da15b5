// Remote calls on the transactions and sessions of another node (ops 7 to
// 12, 15 and 16): a participant recorded with a root, the kill of a root,
// of the worker threads and of the proxy that a node runs for a root, the
// kill of a session or of its transaction, the commit of a multi-node
// transaction recorded and asked for during recovery, and (op 16 with the
// root's node) whether a node committed its proxy of a root that died. The work is the
// transaction and session layers'; the handlers identify a proxy by the
// requesting node (the transport's checked sender) and the root id, so a
// node reaches only the proxies of its own roots.
//
// Stubs: ops 7, 8, 11 and 12 raise every error (1125 for a dead or
// unreachable node); ops 9, 10 and 15 swallow errors up to level 3; op 16
// answers false for them.
#include <cstring>

#include "cluster/msg.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "runtime/error.h"
#include "session/manager.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

namespace {

enum {
    OP_CREATE_RTRANS_STUB = 7,
    OP_KILL_ROOT_TRANS = 8,
    OP_KILL_PROXY_THDS = 9,
    OP_KILL_PROXY_TRANS = 10,
    OP_KILL_SESSION = 11,
    OP_KILL_SESSION_TRANS = 12,
    OP_SET_MTRANS_COMMIT = 15,
    OP_CHK_MTRANS_COMMIT = 16,
};

uint16_t requester(MsgBuff* req) { return req->head.src; }

// One call with a u64 argument (a u16 after it when extra is set); the
// reply is freed.
void call_u8(uint16_t node, uint16_t op, uint64_t v, bool extra = false, uint16_t e = 0) {
    MsgWriter w;
    w.begin(46);
    w.put_u8(v);
    if (extra) w.put_u2(e);
    free_udp_buff(rfc_call(node, op, w));
}

void call_u4(uint16_t node, uint16_t op, uint32_t v) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(v);
    free_udp_buff(rfc_call(node, op, w));
}

// ---- handlers ----

// The participant is recorded only with an active root of this node, and
// never this node itself.
void _rfc_create_rtrans_stub(MsgReader& in, MsgWriter&, MsgBuff*) {
    uint64_t t = in.u8();
    uint16_t participant = in.u2();
    TransCtl* ctl = get_trans_ctl(t);
    if (!ctl || ctl->is_proxy || !ctl->active) return;
    create_rtrans_stub(ctl, participant, 0);
}

void _rfc_kill_root_trans(MsgReader& in, MsgWriter&, MsgBuff*) { kill_root_trans(in.u8()); }

void _rfc_kill_proxy_thds(MsgReader& in, MsgWriter&, MsgBuff* req) { kill_xtrans_thds(requester(req), in.u8()); }

void _rfc_kill_proxy_trans(MsgReader& in, MsgWriter&, MsgBuff* req) { abort_proxy_trans(requester(req), in.u8()); }

void _rfc_kill_session(MsgReader& in, MsgWriter&, MsgBuff*) { kill_session((int32_t)in.u4()); }

void _rfc_kill_session_trans(MsgReader& in, MsgWriter&, MsgBuff*) { kill_session_trans((int32_t)in.u4()); }

void _rfc_set_mtrans_commit(MsgReader& in, MsgWriter&, MsgBuff*) {
    uint64_t t = in.u8();
    set_mtrans_commit(t);
    remove_act_trans(t);
}

// With the root's node after the id (a survivor of that node's death asks):
// whether this node committed its proxy of that root, and the clock.
void _rfc_chk_mtrans_commit(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint64_t t = in.u8();
    if (in.left() == 0) {
        out.put_u1(chk_mtrans_commit(t) ? 1 : 0);
        return;
    }
    uint16_t root = in.u2();
    uint64_t clock = 0;
    bool seen = proxy_commit_seen(root, t, &clock);
    out.put_u1(seen ? 1 : 0);
    out.put_u8(seen ? clock : 0);
}

}  // namespace

void init_rfc_trans() {
    set_rfc_op(OP_CREATE_RTRANS_STUB, _rfc_create_rtrans_stub);
    set_rfc_op(OP_KILL_ROOT_TRANS, _rfc_kill_root_trans);
    set_rfc_op(OP_KILL_PROXY_THDS, _rfc_kill_proxy_thds);
    set_rfc_op(OP_KILL_PROXY_TRANS, _rfc_kill_proxy_trans);
    set_rfc_op(OP_KILL_SESSION, _rfc_kill_session);
    set_rfc_op(OP_KILL_SESSION_TRANS, _rfc_kill_session_trans);
    set_rfc_op(OP_SET_MTRANS_COMMIT, _rfc_set_mtrans_commit);
    set_rfc_op(OP_CHK_MTRANS_COMMIT, _rfc_chk_mtrans_commit);
}

// ---- stubs ----

void rfc_create_rtrans_stub(uint16_t root_node, uint64_t root_tid, uint16_t participant) {
    call_u8(root_node, OP_CREATE_RTRANS_STUB, root_tid, true, participant);
}

void rfc_kill_root_trans(uint16_t root_node, uint64_t tid) { call_u8(root_node, OP_KILL_ROOT_TRANS, tid); }

void rfc_kill_proxy_thds(uint16_t node, uint64_t root_tid) {
    try {
        call_u8(node, OP_KILL_PROXY_THDS, root_tid);
    } catch (const LMEx1&) {
        clear_thd_error();
    }
}

void rfc_kill_proxy_trans(uint16_t node, uint64_t root_tid) {
    try {
        call_u8(node, OP_KILL_PROXY_TRANS, root_tid);
    } catch (const LMEx1&) {
        clear_thd_error();
    }
}

void rfc_kill_session(uint16_t node, uint32_t session_id) { call_u4(node, OP_KILL_SESSION, session_id); }

void rfc_kill_session_trans(uint16_t node, uint32_t session_id) { call_u4(node, OP_KILL_SESSION_TRANS, session_id); }

void rfc_set_mtrans_commit(uint16_t node, uint64_t tid) {
    try {
        call_u8(node, OP_SET_MTRANS_COMMIT, tid);
    } catch (const LMEx1&) {
        clear_thd_error();
    }
}

// Operation 16: the commit of tid asked of node, with the root's node
// after the id when root_node is not 0 (then the answer carries the commit
// clock too); false when it did not commit or cannot be reached.
static bool chk_commit_call(uint16_t node, uint16_t root_node, uint64_t tid, uint64_t* clock) {
    try {
        MsgWriter w;
        w.begin(46);
        w.put_u8(tid);
        if (root_node) w.put_u2(root_node);
        MsgBuff* r = rfc_call(node, OP_CHK_MTRANS_COMMIT, w);
        bool committed = false;
        try {
            MsgReader in = MsgReader::of(r);
            committed = in.u1() == 1;
            if (root_node) {
                uint64_t c = in.u8();
                if (committed && clock) *clock = c;
            }
        } catch (const LMEx1&) {
            free_udp_buff(r);
            throw;
        }
        free_udp_buff(r);
        return committed;
    } catch (const LMEx1&) {
        clear_thd_error();
        return false;
    }
}

bool rfc_chk_mtrans_commit(uint16_t node, uint64_t tid) { return chk_commit_call(node, 0, tid, nullptr); }

bool rfc_chk_proxy_commit(uint16_t node, uint16_t root_node, uint64_t tid, uint64_t* clock) {
    return chk_commit_call(node, root_node, tid, clock);
}
