// The owner calls of global stores: a node asks the active master of a
// global store's group to initialise, create, extend, drop, truncate,
// re-encrypt, read or duplicate global stores on its behalf. Each operation
// is a caller stub and a handler of the same name with a leading underscore;
// the handler runs the master's routine (storage/gstore_master.cpp) on a
// task thread of the master.
//
// A global-store record crosses the wire as its 72-byte image in host order.
// The requests come from another node, so a handler reads exactly the bytes
// its operation defines (a short or longer request is refused with
// ERR_DATA_FORMAT before anything changes), refuses numbers no caller may
// send (0, temporary global stores, copy counts and kinds out of range) and
// acts only while this node is the group's active master: a node that is not
// answers 1125, which the callers take as a master lost and ask the active
// master again. A reply image is checked on arrival the same way.
#define LM_CALL_UP  // storage and the lock manager are above this layer
#include <cstring>

#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rfc_stub.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "storage/store.h"
#include "transaction/lock.h"

namespace {

using rfc_stub::call;
using rfc_stub::end_of;
using rfc_stub::group_of_no;
using rfc_stub::need;
using rfc_stub::no_reply;
using rfc_stub::store_no;

enum {
    OP_INIT = 23,
    OP_CREATE = 24,
    OP_APPEND = 25,
    OP_APPEND_IMP = 26,
    OP_DROP = 27,
    OP_DROP_DUP = 28,
    OP_TRUNC = 29,
    OP_GET = 31,
    OP_BUILD_DUP = 32,
    OP_REMOVE_DUP = 33,
    OP_STORE_USED = 38,
    OP_REGET = 39,
    OP_ENCRY = 129,
    // A bulk load's own chain: made marked, and linked behind the table's.
    OP_CREATE_LOAD = 161,
    OP_ATTACH_LOAD = 162,
};
enum { GSTORE_IMG = 72, MODE_IX = 4 };

uint16_t source_of(MsgBuff* req) { return req->head.src; }

int32_t group_of_key(uint64_t key) { return (int32_t)((key - 1) % (uint64_t)master_grp_num) + 1; }

// The records of a group are changed and read only on its active master.
void must_master(int32_t grp) {
    if (master_grp_num < 1 || grp < 1 || grp > master_grp_num || active_master(grp - 1) != my_node_id)
        lm_raise(3, ERR_CLU_NODE_LOST);
}

void check_copy_args(int32_t copy_num, int32_t type) {
    if (copy_num < 0 || copy_num > 3 || type < 0 || type > 7 || (type & 1)) lm_raise(3, ERR_DATA_FORMAT);
}

// A reply image: an absent record comes back whole zero; a present one names
// the number asked for (when the caller knows it) and valid copy nodes. A
// copy the master could place on no node (fewer nodes alive than copies, as
// after a node's death) has no node and is marked invalid.
void read_image(MsgReader& in, GStore* out, uint32_t want) {
    GStore g;
    in.get(&g, GSTORE_IMG);
    if (g.gsto_no == 0) {
        memset(&g, 0, sizeof g);
    } else {
        if (g.gsto_no >= TMP_STORE_BASE || (want && g.gsto_no != want)) lm_raise(3, ERR_DATA_FORMAT);
        for (int i = 0; i < gs_copy_num(g); i++) {
            if (g.node_ids[i] == 0 && gs_state(g, i) == COPY_INVALID) continue;
            if (g.node_ids[i] < 1 || g.node_ids[i] > max_node_num) lm_raise(3, ERR_DATA_FORMAT);
        }
    }
    if (out) *out = g;
}

// ---- handlers (the active master) ----

void _rfc_init_gstore(MsgReader& in, MsgWriter&, MsgBuff*) {
    uint64_t key = in.u8();
    uint32_t n = store_no(in);
    int32_t copy_num = in.i4();
    int32_t type = in.i4();
    end_of(in);
    check_copy_args(copy_num, type);
    int32_t grp = group_of_no(n);
    must_master(grp);
    need(sys_init_gstore);
    need(gstore_tab_pages);
    // Only a record of the group's table: numbers past it have no entry.
    if (gsto_index(n, master_grp_num) / 65536u >= (uint32_t)gstore_tab_pages(grp)) lm_raise(3, ERR_DATA_FORMAT);
    sys_init_gstore(key, n, copy_num, type);
}

void _rfc_create_gstore(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    uint64_t key = in.u8();
    int32_t copy_num = in.i4();
    int32_t type = in.i4();
    int32_t encry_id = in.i4();
    int32_t zone_id = in.i4();
    end_of(in);
    check_copy_args(copy_num, type);
    if (encry_id < 0 || encry_id > 255 || zone_id < 0 || zone_id > 127) lm_raise(3, ERR_DATA_FORMAT);
    int32_t grp = group_of_key(key);
    must_master(grp);
    need(sys_create_gstore);
    need(lock);
    uint64_t lock_id = 0xB000000000000000ull | (uint32_t)grp;
    GStore g;
    memset(&g, 0, sizeof g);
    lock(lock_id, MODE_IX, -1);
    uint32_t n;
    try {
        n = sys_create_gstore(source_of(req), key, 0, copy_num, type, &g, encry_id, zone_id);
    } catch (...) {
        unlock(lock_id, MODE_IX);
        throw;
    }
    unlock(lock_id, MODE_IX);
    out.put_any(&g, GSTORE_IMG);
    out.put_u4(n);
}

void append_handler(MsgReader& in, MsgWriter& out, bool imp) {
    uint32_t head = store_no(in);
    uint32_t after = imp ? 0 : in.u4();
    end_of(in);
    if (after >= TMP_STORE_BASE) lm_raise(3, ERR_DATA_FORMAT);
    must_master(group_of_no(head));
    GStore g;
    memset(&g, 0, sizeof g);
    if (imp) {
        need(sys_append_imp_gstore);
        sys_append_imp_gstore(head, &g, true);
    } else {
        need(sys_append_gstore);
        sys_append_gstore(head, after, &g, true);
    }
    out.put_any(&g, GSTORE_IMG);
}

// A load's mark names the node that asks: no node makes or links another's.
uint32_t load_mark_of(MsgReader& in, MsgBuff* req) {
    uint32_t mark = in.u4();
    if ((mark & 0xFFFF) != source_of(req) || !(mark >> 16)) lm_raise(3, ERR_DATA_FORMAT);
    return mark;
}

void _rfc_create_load_gstore(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    uint32_t head = store_no(in);
    uint32_t mark = load_mark_of(in, req);
    end_of(in);
    must_master(group_of_no(head));
    need(sys_create_load_gstore);
    GStore g;
    memset(&g, 0, sizeof g);
    sys_create_load_gstore(head, mark, &g);
    out.put_any(&g, GSTORE_IMG);
}

void _rfc_attach_load_gstores(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    uint32_t head = store_no(in);
    uint32_t load_head = store_no(in);
    uint32_t mark = load_mark_of(in, req);
    end_of(in);
    must_master(group_of_no(head));
    need(sys_attach_load_gstores);
    out.put_u4(sys_attach_load_gstores(head, load_head, mark) ? 1 : 0);
}

void _rfc_append_gstore(MsgReader& in, MsgWriter& out, MsgBuff*) { append_handler(in, out, false); }
void _rfc_append_imp_gstore(MsgReader& in, MsgWriter& out, MsgBuff*) { append_handler(in, out, true); }

// Drop, truncation and re-encryption first drop the chain's duplicates.
void drop_dups_first(uint32_t head) {
    must_master(group_of_no(head));
    need(sys_drop_gstores_dups);
    sys_drop_gstores_dups(head);
}

void _rfc_drop_gstores(MsgReader& in, MsgWriter&, MsgBuff*) {
    uint32_t head = store_no(in);
    uint64_t key = in.u8();
    end_of(in);
    need(sys_drop_gstores);
    drop_dups_first(head);
    sys_drop_gstores(head, key);
}

void _rfc_drop_gstores_dup(MsgReader& in, MsgWriter&, MsgBuff*) {
    uint32_t head = store_no(in);
    end_of(in);
    drop_dups_first(head);
}

void _rfc_trunc_gstores(MsgReader& in, MsgWriter&, MsgBuff*) {
    uint32_t head = store_no(in);
    end_of(in);
    need(sys_trunc_gstores);
    drop_dups_first(head);
    sys_trunc_gstores(head);
}

void _rfc_encry_gstores(MsgReader& in, MsgWriter&, MsgBuff*) {
    uint32_t head = store_no(in);
    int32_t encry_id = in.i4();
    end_of(in);
    if (encry_id < 0 || encry_id > 255) lm_raise(3, ERR_DATA_FORMAT);
    need(sys_encry_gstores);
    drop_dups_first(head);
    sys_encry_gstores(head, encry_id);
}

// The master's record; a record the master does not hold (or holds without
// copies) answers all zero, so that the caller reports the store absent.
void master_record(uint32_t n, GStore& g) {
    must_master(group_of_no(n));
    need(lock_cache_get_gstore);
    if (!lock_cache_get_gstore(n, g)) memset(&g, 0, sizeof g);
}

void _rfc_get_gstore(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t n = store_no(in);
    end_of(in);
    GStore g;
    master_record(n, g);
    out.put_any(&g, GSTORE_IMG);
}

void dup_handler(MsgReader& in, MsgWriter& out, bool build) {
    uint32_t n = store_no(in);
    uint16_t node = in.u2();
    end_of(in);
    if (node < 1 || node > max_node_num) lm_raise(3, ERR_DATA_FORMAT);
    must_master(group_of_no(n));
    int32_t res;
    if (build) {
        need(sys_build_gstore_dup);
        res = sys_build_gstore_dup(n, node);
    } else {
        need(sys_remove_gstore_dup);
        res = sys_remove_gstore_dup(n, node);
    }
    out.put_u1(res ? 1 : 0);
}

void _rfc_build_gstore_dup(MsgReader& in, MsgWriter& out, MsgBuff*) { dup_handler(in, out, true); }
void _rfc_remove_gstore_dup(MsgReader& in, MsgWriter& out, MsgBuff*) { dup_handler(in, out, false); }

// Whether a store of the asking node holds a copy of the global store: the
// request names no node, so a node asks only about its own stores.
void _rfc_check_store_used(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    uint32_t n = store_no(in);
    uint32_t store = in.u4();
    end_of(in);
    GStore g;
    master_record(n, g);
    uint16_t src = source_of(req);
    uint32_t used = 0;
    for (int i = 0; i < gs_copy_num(g); i++)
        if (g.node_ids[i] == src && g.store_nos[i] == store) used = 1;
    out.put_u4(used);
}

// A duplicate request goes to the active master of the number's group.
int32_t dup_call(uint16_t op, uint32_t n, uint16_t node) {
    if (n == 0 || n >= TMP_STORE_BASE || master_grp_num < 1) lm_raise(3, ERR_DATA_FORMAT);
    MsgWriter w;
    w.begin(46);
    w.put_u4(n);
    w.put_u2(node);
    uint8_t res = 0;
    call(active_master(group_of_no(n) - 1), op, w, [&](MsgReader& in) { res = in.u1(); });
    return res ? 1 : 0;
}

void get_call(GStore* out, int32_t node, uint32_t n, uint16_t op) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(n);
    GStore g;
    call(node, op, w, [&](MsgReader& in) { read_image(in, &g, n); });
    if (out) *out = g;
}

}  // namespace

// ---- stubs ----

void rfc_init_gstore(int32_t node, uint64_t obj_key, uint32_t gsto_no, int32_t copy_num, int32_t store_type) {
    MsgWriter w;
    w.begin(46);
    w.put_u8(obj_key);
    w.put_u4(gsto_no);
    w.put_i4(copy_num);
    w.put_i4(store_type);
    call(node, OP_INIT, w, no_reply);
}

GStore rfc_create_gstore(int32_t node, uint64_t obj_key, int32_t copy_num, int32_t store_type, int32_t encry_id,
                         int32_t zone_id) {
    MsgWriter w;
    w.begin(46);
    w.put_u8(obj_key);
    w.put_i4(copy_num);
    w.put_i4(store_type);
    w.put_i4(encry_id);
    w.put_i4(zone_id);
    GStore g;
    call(node, OP_CREATE, w, [&](MsgReader& in) {
        read_image(in, &g, 0);
        uint32_t n = in.u4();
        if (g.gsto_no != n) lm_raise(3, ERR_DATA_FORMAT);
    });
    return g;
}

void rfc_append_gstore(GStore* out, int32_t node, uint32_t gsto_no, uint32_t after_no) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(gsto_no);
    w.put_u4(after_no);
    GStore g;
    call(node, OP_APPEND, w, [&](MsgReader& in) { read_image(in, &g, 0); });
    if (out) *out = g;
}

void rfc_append_imp_gstore(GStore* out, int32_t node, uint32_t gsto_no) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(gsto_no);
    GStore g;
    call(node, OP_APPEND_IMP, w, [&](MsgReader& in) { read_image(in, &g, 0); });
    if (out) *out = g;
}

void rfc_create_load_gstore(GStore* out, int32_t node, uint32_t head_no, uint32_t mark) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(head_no);
    w.put_u4(mark);
    GStore g;
    call(node, OP_CREATE_LOAD, w, [&](MsgReader& in) { read_image(in, &g, 0); });
    // A new chain's head, or nothing.
    if (g.gsto_no && !gs_is_head(g)) lm_raise(3, ERR_DATA_FORMAT);
    if (out) *out = g;
}

bool rfc_attach_load_gstores(int32_t node, uint32_t head_no, uint32_t load_head, uint32_t mark) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(head_no);
    w.put_u4(load_head);
    w.put_u4(mark);
    uint32_t ok = 0;
    call(node, OP_ATTACH_LOAD, w, [&](MsgReader& in) { ok = in.u4(); });
    if (ok > 1) lm_raise(3, ERR_DATA_FORMAT);
    return ok == 1;
}

void rfc_drop_gstores(int32_t node, uint32_t gsto_no, uint64_t obj_key) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(gsto_no);
    w.put_u8(obj_key);
    call(node, OP_DROP, w, no_reply);
}

void rfc_drop_gstores_dup(int32_t node, uint32_t gsto_no) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(gsto_no);
    call(node, OP_DROP_DUP, w, no_reply);
}

void rfc_trunc_gstores(int32_t node, uint32_t gsto_no) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(gsto_no);
    call(node, OP_TRUNC, w, no_reply);
}

void rfc_encry_gstores(int32_t node, uint32_t gsto_no, int32_t encry_id) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(gsto_no);
    w.put_i4(encry_id);
    call(node, OP_ENCRY, w, no_reply);
}

void rfc_get_gstore(GStore* out, int32_t node, uint32_t gsto_no) { get_call(out, node, gsto_no, OP_GET); }
void rfc_reget_gstore(GStore* out, int32_t node, uint32_t gsto_no) { get_call(out, node, gsto_no, OP_REGET); }

int32_t rfc_build_gstore_dup(uint32_t gsto_no, uint16_t node) { return dup_call(OP_BUILD_DUP, gsto_no, node); }
int32_t rfc_remove_gstore_dup(uint32_t gsto_no, uint16_t node) { return dup_call(OP_REMOVE_DUP, gsto_no, node); }

bool rfc_check_store_used(int32_t node, uint32_t gsto_no, uint32_t store_no) {
    MsgWriter w;
    w.begin(46);
    w.put_u4(gsto_no);
    w.put_u4(store_no);
    uint32_t used = 0;
    call(node, OP_STORE_USED, w, [&](MsgReader& in) { used = in.u4(); });
    if (used > 1) lm_raise(3, ERR_DATA_FORMAT);
    return used == 1;
}

void init_rfc_gstore_ops() {
    set_rfc_op(OP_INIT, _rfc_init_gstore);
    set_rfc_op(OP_CREATE, _rfc_create_gstore);
    set_rfc_op(OP_APPEND, _rfc_append_gstore);
    set_rfc_op(OP_APPEND_IMP, _rfc_append_imp_gstore);
    set_rfc_op(OP_DROP, _rfc_drop_gstores);
    set_rfc_op(OP_DROP_DUP, _rfc_drop_gstores_dup);
    set_rfc_op(OP_TRUNC, _rfc_trunc_gstores);
    set_rfc_op(OP_GET, _rfc_get_gstore);
    set_rfc_op(OP_BUILD_DUP, _rfc_build_gstore_dup);
    set_rfc_op(OP_REMOVE_DUP, _rfc_remove_gstore_dup);
    set_rfc_op(OP_STORE_USED, _rfc_check_store_used);
    set_rfc_op(OP_REGET, _rfc_get_gstore);
    set_rfc_op(OP_ENCRY, _rfc_encry_gstores);
    set_rfc_op(OP_CREATE_LOAD, _rfc_create_load_gstore);
    set_rfc_op(OP_ATTACH_LOAD, _rfc_attach_load_gstores);
}
