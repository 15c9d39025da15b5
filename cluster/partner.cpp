// The calls of the active master to its partner master (mirror_nid): the
// registrations of multi-step global-store operations (ops 1, 4, 5, 6), the
// syncs of completed changes (34 to 37, 130), the database-id counter (153)
// and, served elsewhere, a global-lock ownership (152, transaction layer).
// Also the small node calls of this family: the role word of a node (13) and
// the growth of a system tablespace (17, served by storage).
//
// Every partner call is best effort toward the caller: nothing is sent while
// the partner is absent or not alive; a registration returns its id even
// when the call failed (errors up to level 3 are dropped, higher ones reach
// the caller), a sync drops every error. On the serving side a partner call
// counts only when it comes from this node's own partner master: from any
// other node it is dropped (traced "PARTNER_FORGED") and changes nothing.
#define LM_CALL_UP  // storage and the catalog are above this layer
#include <atomic>
#include <cstring>

#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "cluster/partner.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rfc_stub.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "storage/store.h"

std::atomic<uint64_t> sys_op_id_gen{0};

namespace {

using rfc_stub::end_of;
using rfc_stub::need;

enum { GSTORE_IMG = 72 };

bool partner_alive() {
    return mirror_nid >= 1 && mirror_nid <= max_node_num && clu_nodes &&
           clu_nodes[mirror_nid - 1].node_id == mirror_nid && clu_nodes[mirror_nid - 1].state == NODE_ALIVE;
}

// Posts w to the partner and waits for its empty reply; raises as rfc_call.
void post_partner(uint16_t op, MsgWriter& w) {
    if (!partner_alive()) {
        w.discard();
        lm_raise(3, ERR_CLU_NODE_LOST);
    }
    rfc_stub::call(mirror_nid, op, w, rfc_stub::no_reply);
}

// A sync: every error is dropped.
void sync_call(uint16_t op, MsgWriter& w) {
    try {
        post_partner(op, w);
    } catch (const LMEx&) {
    }
}

// A registration: errors up to level 3 are dropped.
void reg_call(uint16_t op, MsgWriter& w) {
    try {
        post_partner(op, w);
    } catch (const LMEx1&) {
    }
}

uint32_t draw_op_id() { return (uint32_t)(sys_op_id_gen.fetch_add(1) + 1); }

GStore image(MsgReader& in) {
    GStore g;
    in.get(&g, GSTORE_IMG);
    return g;
}

// ---- handlers (the partner master) ----

void _rfc_reg_append_gstore(MsgReader& in, MsgWriter&, MsgBuff* req) {
    GStore fh = image(in), head = image(in), tail = image(in), g = image(in);
    uint32_t id = in.u4();
    end_of(in);
    if (!from_partner(req, "reg append gstore")) return;
    need(on_reg_append_gstore);
    on_reg_append_gstore(id, fh, head, tail, g);
}

void _rfc_reg_modify_gstore(MsgReader& in, MsgWriter&, MsgBuff* req) {
    GStore g = image(in);
    uint32_t id = in.u4();
    end_of(in);
    if (!from_partner(req, "reg modify gstore")) return;
    need(on_reg_modify_gstore);
    on_reg_modify_gstore(id, g);
}

void _rfc_rereg_modify_gstore(MsgReader& in, MsgWriter&, MsgBuff* req) {
    GStore g = image(in);
    uint32_t id = in.u4();
    end_of(in);
    if (!from_partner(req, "rereg modify gstore")) return;
    need(on_rereg_modify_gstore);
    on_rereg_modify_gstore(id, g);
}

void _rfc_unreg_sys_oper(MsgReader& in, MsgWriter&, MsgBuff* req) {
    uint32_t id = in.u4();
    end_of(in);
    if (!from_partner(req, "unreg sys oper")) return;
    need(on_unreg_sys_oper);
    on_unreg_sys_oper(id);
}

void _rfc_sync_create_gstore(MsgReader& in, MsgWriter&, MsgBuff* req) {
    GStore fh = image(in), g = image(in);
    end_of(in);
    if (!from_partner(req, "sync create gstore")) return;
    need(on_sync_create_gstore);
    on_sync_create_gstore(fh, g);
}

void _rfc_sync_drop_gstores(MsgReader& in, MsgWriter&, MsgBuff* req) {
    uint32_t first = in.u4();
    end_of(in);
    if (!from_partner(req, "sync drop gstores")) return;
    need(on_sync_drop_gstores);
    on_sync_drop_gstores(first);
}

void _rfc_sync_save_gstore(MsgReader& in, MsgWriter&, MsgBuff* req) {
    GStore g = image(in);
    end_of(in);
    if (!from_partner(req, "sync save gstore")) return;
    need(on_sync_save_gstore);
    on_sync_save_gstore(g);
}

void _rfc_sync_dupli_gstore(MsgReader& in, MsgWriter&, MsgBuff* req) {
    uint32_t n = in.u4();
    uint64_t mask = in.u8();
    end_of(in);
    if (!from_partner(req, "sync dupli gstore")) return;
    need(on_sync_dupli_gstore);
    on_sync_dupli_gstore(n, mask);
}

void _rfc_sync_encry_gstores(MsgReader& in, MsgWriter&, MsgBuff* req) {
    uint32_t head = in.u4();
    int32_t encry_id = in.i4();
    end_of(in);
    if (!from_partner(req, "sync encry gstores")) return;
    need(on_sync_encry_gstores);
    on_sync_encry_gstores(head, encry_id);
}

void _rfc_get_node_type(MsgReader& in, MsgWriter& out, MsgBuff*) {
    end_of(in);
    if (!clu_nodes || my_node_id < 1 || my_node_id > max_node_num) lm_raise(3, ERR_CLU_NODE_LOST);
    out.put_u4(clu_nodes[my_node_id - 1].roles);
}

}  // namespace

bool from_partner(MsgBuff* req, const char* what) {
    uint16_t src = req->head.src;
    if (mirror_nid >= 1 && src == mirror_nid) return true;
    reg_sys_trace("PARTNER_FORGED", "%s from node %d dropped (partner %d)", what, (int)src, (int)mirror_nid);
    return false;
}

// ---- stubs (the active master) ----

int64_t rfc_reg_append_gstore(const GStore& fh, const GStore& head, const GStore& tail, const GStore& g) {
    if (!partner_alive()) return 0;
    uint32_t id = draw_op_id();
    MsgWriter w;
    w.begin(46);
    w.put_any(&fh, GSTORE_IMG);
    w.put_any(&head, GSTORE_IMG);
    w.put_any(&tail, GSTORE_IMG);
    w.put_any(&g, GSTORE_IMG);
    w.put_u4(id);
    reg_call(PARTNER_OP_REG_APPEND, w);
    return id;
}

int32_t rfc_reg_modify_gstore(GStore& g) {
    if (!partner_alive()) return 0;
    uint32_t id = draw_op_id();
    MsgWriter w;
    w.begin(46);
    w.put_any(&g, GSTORE_IMG);
    w.put_u4(id);
    reg_call(PARTNER_OP_REG_MODIFY, w);
    return (int32_t)id;
}

void rfc_rereg_modify_gstore(uint32_t op_id, GStore& g) {
    if (!op_id || !partner_alive()) return;
    MsgWriter w;
    w.begin(46);
    w.put_any(&g, GSTORE_IMG);
    w.put_u4(op_id);
    reg_call(PARTNER_OP_REREG_MODIFY, w);
}

void rfc_unreg_sys_oper(int64_t op_id) {
    if (!op_id || !partner_alive()) return;
    MsgWriter w;
    w.begin(46);
    w.put_u4((uint32_t)op_id);
    reg_call(PARTNER_OP_UNREG, w);
}

void rfc_sync_create_gstore(const GStore& fh, const GStore& g) {
    if (!partner_alive()) return;
    MsgWriter w;
    w.begin(46);
    w.put_any(&fh, GSTORE_IMG);
    w.put_any(&g, GSTORE_IMG);
    sync_call(PARTNER_OP_SYNC_CREATE, w);
}

void rfc_sync_drop_gstores(uint32_t first_no) {
    if (!partner_alive()) return;
    MsgWriter w;
    w.begin(46);
    w.put_u4(first_no);
    sync_call(PARTNER_OP_SYNC_DROP, w);
}

void rfc_sync_save_gstore(const GStore& g) {
    if (!partner_alive()) return;
    MsgWriter w;
    w.begin(46);
    w.put_any(&g, GSTORE_IMG);
    sync_call(PARTNER_OP_SYNC_SAVE, w);
}

void rfc_sync_dupli_gstore(uint32_t gsto_no, uint64_t dup_mask) {
    if (!partner_alive()) return;
    MsgWriter w;
    w.begin(46);
    w.put_u4(gsto_no);
    w.put_u8(dup_mask);
    sync_call(PARTNER_OP_SYNC_DUPLI, w);
}

void rfc_sync_encry_gstores(uint32_t first_no, int32_t encry_id) {
    if (!partner_alive()) return;
    MsgWriter w;
    w.begin(46);
    w.put_u4(first_no);
    w.put_i4(encry_id);
    sync_call(PARTNER_OP_SYNC_ENCRY, w);
}

void rfc_sync_db_id(int32_t value) {
    if (!partner_alive()) return;
    MsgWriter w;
    w.begin(46);
    w.put_i4(value);
    sync_call(PARTNER_OP_SYNC_DB_ID, w);
}

int32_t rfc_alloc_db_id(int32_t node) {
    MsgWriter w;
    w.begin(46);
    uint32_t id = 0;
    rfc_stub::call(node, PARTNER_OP_ALLOC_DB_ID, w, [&](MsgReader& in) { id = in.u4(); });
    if (id < 2 || id > 0x7FFFFFFF) lm_raise(3, ERR_DATA_FORMAT);
    return (int32_t)id;
}

void rfc_sync_own_glock(uint16_t owner_node, uint64_t lock_id, int32_t mode) {
    if (!partner_alive()) return;
    MsgWriter w;
    w.begin(46);
    w.put_u2(owner_node);
    w.put_u8(lock_id);
    w.put_i4(mode);
    sync_call(PARTNER_OP_SYNC_OWN_GLOCK, w);
}

uint32_t rfc_get_node_type(uint16_t node) {
    MsgWriter w;
    w.begin(46);
    uint32_t roles = 0;
    rfc_stub::call(node, PARTNER_OP_NODE_TYPE, w, [&](MsgReader& in) { roles = in.u4(); });
    return roles;
}

int32_t rfc_append_sys_space(uint16_t node, int32_t space) {
    MsgWriter w;
    w.begin(46);
    w.put_i4(space);
    uint8_t done = 0;
    rfc_stub::call(node, PARTNER_OP_APPEND_SYS_SPACE, w, [&](MsgReader& in) { done = in.u1(); });
    if (done > 1) lm_raise(3, ERR_DATA_FORMAT);
    return done;
}

uint64_t rfc_get_free_gstore_lsn(uint32_t gsto_no) {
    if (!partner_alive()) return 0;
    MsgWriter w;
    w.begin(46);
    w.put_u4(gsto_no);
    uint64_t lsn = 0;
    try {
        rfc_stub::call(mirror_nid, PARTNER_OP_FREE_GSTORE_LSN, w, [&](MsgReader& in) { lsn = in.u8(); });
    } catch (const LMEx1&) {
        return 0;
    }
    return lsn;
}

void init_rfc_partner_ops() {
    set_rfc_op(PARTNER_OP_REG_APPEND, _rfc_reg_append_gstore);
    set_rfc_op(PARTNER_OP_REG_MODIFY, _rfc_reg_modify_gstore);
    set_rfc_op(PARTNER_OP_REREG_MODIFY, _rfc_rereg_modify_gstore);
    set_rfc_op(PARTNER_OP_UNREG, _rfc_unreg_sys_oper);
    set_rfc_op(PARTNER_OP_SYNC_CREATE, _rfc_sync_create_gstore);
    set_rfc_op(PARTNER_OP_SYNC_DROP, _rfc_sync_drop_gstores);
    set_rfc_op(PARTNER_OP_SYNC_SAVE, _rfc_sync_save_gstore);
    set_rfc_op(PARTNER_OP_SYNC_DUPLI, _rfc_sync_dupli_gstore);
    set_rfc_op(PARTNER_OP_SYNC_ENCRY, _rfc_sync_encry_gstores);
    set_rfc_op(PARTNER_OP_NODE_TYPE, _rfc_get_node_type);
}
