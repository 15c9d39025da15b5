// Session control (ending a transaction, a session, or a session's
// transaction) and LOB reads into variables.
//
// The kill rows answer only to user 1 working in the system database. On
// this node they act directly; another node is reached through the remote
// calls of the cluster (the kill runs there and its error comes back; 1125
// when that node is not alive), 578 when no such node is configured.
#define LM_CALL_UP  // the cluster layer above is reached weakly
#include <cstring>

#include "charset/charset.h"
#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "procedural/bldin/bldin_int.h"
#include "procedural/interpreter/interp.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/manager.h"
#include "transaction/trans.h"
#include "types/binary/binary.h"
#include "types/binary/lob_internal.h"

void kill_root_trans(uint64_t t);  // transaction layer (transaction/kill.cpp)

namespace {

// Rights, arguments and the node, in the order the checks are made; the
// node the kill is for.
uint16_t kill_target(SysFuncArgs* a) {
    bl_need_sys_admin();
    if (bl_null(a, 0) || bl_null(a, 1)) lm_raise(3, 578);
    int32_t node = bl_i4(a, 0) & 0xFFFF;
    int32_t nodes = &clu_node_num ? clu_node_num : 0;
    if (nodes < my_node_id) nodes = my_node_id;
    if (node == 0 || node > nodes) lm_raise(3, 578);
    return (uint16_t)node;
}

// Another node's kill goes through its remote call; a program without the
// remote-call layer refuses it.
template <class F>
void need_remote(F fn) {
    if (!fn) lm_raise(3, ERR_NO_SUPPORT);
}

}  // namespace

void bldin_kill_trans(SysFuncArgs* a, LMVar*) {
    uint16_t node = kill_target(a);
    uint64_t id = (uint64_t)bl_arg(a, 1)->value.i8;
    if (node != (uint16_t)my_node_id) {
        need_remote(rfc_kill_root_trans);
        rfc_kill_root_trans(node, id);
        return;
    }
    TransCtl* own = curr_thd()->curr_trans;
    if (own && (own->r_tid == id || own->l_tid == id)) lm_raise(3, ERR_KILL_CURR_TRANS);
    kill_root_trans(id);
}

static void kill_session_row(SysFuncArgs* a, bool whole) {
    uint16_t node = kill_target(a);
    int32_t id = bl_i4(a, 1);
    if (node != (uint16_t)my_node_id) {
        need_remote(whole ? rfc_kill_session : rfc_kill_session_trans);
        if (whole)
            rfc_kill_session(node, (uint32_t)id);
        else
            rfc_kill_session_trans(node, (uint32_t)id);
        return;
    }
    DBC* self = bl_session();
    if (self && self->session_id == id) lm_raise(3, 55);
    if (whole) kill_session(id);
    else kill_session_trans(id);
}

void bldin_kill_session(SysFuncArgs* a, LMVar*) { kill_session_row(a, true); }
void bldin_kill_session_trans(SysFuncArgs* a, LMVar*) { kill_session_row(a, false); }

// ---- LOB reads -------------------------------------------------------------

void bldin_clob_getlength(SysFuncArgs* a, LMVar* r) {
    LMVar* v = bl_arg(a, 0);
    if (var_is_null(v)) return SetNull(r);
    SysFuncArgs one{1, nullptr, v};
    clob_len(&one, r);
}

void bldin_blob_getlength(SysFuncArgs* a, LMVar* r) {
    LMVar* v = bl_arg(a, 0);
    if (var_is_null(v)) return SetNull(r);
    SysFuncArgs one{1, nullptr, v};
    lob_length(&one, r);
}

// Reads amount units from offset (1-based) into the OUT buffer: bytes for
// a BLOB, characters of the database character set for a CLOB, on every
// path (a stored LOB is loaded first), so a CLOB read never splits a
// character.
static void lob_read(SysFuncArgs* a, LMVar* r, bool chars) {
    LMVar* lob = bl_arg(a, 0);
    set_bool(r, false);
    if (var_is_null(lob) || bl_null(a, 1) || bl_null(a, 2)) return;
    if (a->argc < 4 || !(a->args[3].flags & PL_ARG_REF)) return;
    if (!(lob->flags & VAR_DESC) || !lob_of(lob)) return;
    LMVar* buf = bl_out(a, 3);
    int64_t amount = bl_i4(a, 1);
    int64_t start = (int64_t)bl_i4(a, 2) - 1;
    if (amount <= 0) return bl_out_null(buf);
    if (start < 0) start = 0;
    LobData data;
    if (!data.load(lob_of(lob))) return;
    const char* p = data.p;
    int64_t len = p ? data.n : 0;
    CharSet* cs = curr_thd()->charset;
    if (chars && p && cs && cs->cset->charpos && cs->max_bytes > 1) {
        const char* e = p + len;
        int64_t from = (int64_t)cs->cset->charpos(cs, p, e, (size_t)start);
        if (from > len) from = len;
        int64_t n = (int64_t)cs->cset->charpos(cs, p + from, e, (size_t)amount);
        if (from + n > len) n = len - from;
        start = from;
        amount = n;
    }
    int64_t count = len - start < amount ? len - start : amount;
    if (count <= 0) return bl_out_null(buf);
    bl_out_bytes(buf, p + start, (uint32_t)count);
    set_bool(r, true);
}

void bldin_clob_read(SysFuncArgs* a, LMVar* r) { lob_read(a, r, true); }
void bldin_blob_read(SysFuncArgs* a, LMVar* r) { lob_read(a, r, false); }

// Empty entries by design: they read nothing and leave the result NULL.
void bldin_clob_trim(SysFuncArgs*, LMVar*) {}
void bldin_clob_ltrim(SysFuncArgs*, LMVar*) {}
void bldin_clob_rtrim(SysFuncArgs*, LMVar*) {}
void bldin_clob_instr(SysFuncArgs*, LMVar*) {}
void bldin_clob_substr(SysFuncArgs*, LMVar*) {}
