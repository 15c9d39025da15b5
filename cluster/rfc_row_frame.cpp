// The remote row-operation frame (rfc_row.h): the caller transaction
// identity and its binding on the serving node, the replica report, the
// update's new values and the search keys on the wire.
#include "cluster/rfc_row.h"

#include <cstring>

#include "catalog/table.h"
#include "charset/charset.h"
#include "cluster/clu_config.h"
#include "cluster/marshal.h"
#include "cluster/msg.h"
#include "cluster/sync/dsync.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "transaction/lock.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "types/binary/binary.h"
#include "types/core/lmvar.h"

namespace {

enum { ASSIGNED = 0x02, KEY_HEAD = 8, KEY_COL = 40 };

// A pointer to the next n bytes of the joined request, used in place.
const uint8_t* take(MsgReader& in, int32_t n) {
    if (n < 0) lm_raise(3, ERR_ROW_ARG);
    in.need(n);
    const uint8_t* p = in.p + in.pos;
    in.pos += n;
    return p;
}

bool node_listed(uint32_t n) { return n >= 1 && (int32_t)n <= max_node_num; }

}  // namespace

// ---- caller transaction identity ----

RTransInfo rtrans_info_of(const TransCtl* t) {
    RTransInfo ri{};
    ri.node = (uint16_t)my_node_id;
    if (!t) return ri;
    ri.tid = t->l_tid;
    ri.parent_tid = t->parent ? t->parent->l_tid : 0;
    ri.savepoints = (int16_t)(t->savepoint_level > 32767 ? 32767 : t->savepoint_level < 0 ? 0 : t->savepoint_level);
    ri.cid = (int32_t)t->curr_cid;
    ri.iso_level = (int16_t)t->iso_level;
    // Above read committed a begin is never deferred and no command is
    // read-only for the proxy.
    bool strict = t->iso_level >= 2;
    ri.ro_trans = (uint8_t)(!strict && t->no_begin_rec ? 1 : 0);
    ri.ro_command = (uint8_t)(!strict && t->cmd_read_only ? 1 : 0);
    ri.snap_clock = t->snap_clock;
    return ri;
}

void put_rtrans_info(MsgWriter& w, const RTransInfo& ri) {
    // Field by field, so that a chained request breaks between two fields.
    w.put_u8(ri.tid);
    w.put_u8(ri.parent_tid);
    w.put_u2(ri.node);
    w.put_i2(ri.savepoints);
    w.put_i4(ri.cid);
    w.put_i2(ri.iso_level);
    w.put_u1(ri.ro_trans);
    w.put_u1(ri.ro_command);
    w.put_u8(ri.snap_clock);
}

RTransInfo get_rtrans_info(MsgReader& in, const MsgBuff* req, bool framed) {
    RTransInfo ri{};
    ri.tid = in.u8();
    ri.parent_tid = in.u8();
    ri.node = in.u2();
    ri.savepoints = in.i2();
    ri.cid = in.i4();
    ri.iso_level = in.i2();
    ri.ro_trans = in.u1();
    ri.ro_command = in.u1();
    ri.snap_clock = in.u8();
    if (framed) {
        // A node that sends no lock time-out after the identity does not
        // mark it: refused before its fields are misread.
        if (!(ri.ro_command & RTRANS_WAIT_FOLLOWS)) lm_raise(3, ERR_DATA_FORMAT);
        ri.ro_command &= (uint8_t)~RTRANS_WAIT_FOLLOWS;
    }
    if (ri.iso_level < 0 || ri.iso_level > 3 || ri.ro_trans > 1 || ri.ro_command > 1 || ri.savepoints < 0)
        lm_raise(3, ERR_ROW_ARG);
    // A node speaks only for its own transactions: the identity names the
    // node the transport saw send the request.
    if (req && ri.node != req->head.src) lm_raise(3, ERR_ROW_ARG);
    return ri;
}

TransCtl* put_rtrans_frame(MsgWriter& w, uint16_t node, bool prepare_with) {
    TransCtl* t = curr_trans();
    // The serving node acts in a proxy of t, a proxy here included (a proxy
    // of that proxy): t's prepare, commit and rollback reach it as t's own
    // participant (transaction/rtrans.cpp), and the copies of its changes
    // acknowledge to this node (apply_rsync_info with own_call).
    // Registered before the node is tested for life: a participant may be
    // listed for a call that then fails with 1125, which the commit skips.
    if (t && t->l_tid) {
        create_rtrans_stub_as(t, node, 0, prepare_with ? STUB_PREPARE_WITH : STUB_PROXY);
        if (prepare_with) {
            count_stub_prepare(t, node, true, false);
            w.first->head.kind_spec |= RFC_SPEC_PREPARE;
        }
    }
    RTransInfo ri = rtrans_info_of(t && t->l_tid ? t : nullptr);
    ri.ro_command |= RTRANS_WAIT_FOLLOWS;
    put_rtrans_info(w, ri);
    Thd* thd = curr_thd();
    w.put_i4(thd ? thd->lock_wait_ms : 0);
    return t;
}

RowTransScope::RowTransScope(MsgReader& in, MsgBuff* req) {
    info = get_rtrans_info(in, req, true);
    // Any value is a time-out the caller's statement may have (> 0
    // milliseconds, 0 without limit, < 0 no wait).
    lock_wait_ms = in.i4();
    clear_thd_rsync();
    lock_seq_ = lock_seq_now();
    if (info.tid) {
        bound_ = true;
        try {
            touch_proxy_trans(info.node, info.tid, info.parent_tid, info.savepoints, (uint32_t)info.cid,
                              info.iso_level, info.ro_trans != 0, info.ro_command != 0, info.snap_clock);
        } catch (...) {
            rebind_own_trans();
            throw;
        }
    }
    // Last, so that nothing can raise between it and the destructor's
    // restore.
    if (Thd* t = curr_thd()) {
        own_wait_ms_ = t->lock_wait_ms;
        t->lock_wait_ms = lock_wait_ms;
        waits_ = true;
    }
}

RowTransScope::~RowTransScope() {
    if (waits_) curr_thd()->lock_wait_ms = own_wait_ms_;
    if (bound_) rebind_own_trans();
    // A caller that had not begun a transaction (a read's LOB open takes its
    // store's IX) could never release what the call took here: it would
    // block every strong lock of the store, a copy's repair included, for
    // the serving thread's life.
    else release_unbound_locks_since(lock_seq_);
}

// ---- replica report ----

RSyncInfo thd_rsync_info() {
    SyncTargets& t = last_sync_targets();
    RSyncInfo s;
    s.count = t.count > 2 ? 2 : t.count;
    s.nodes[0] = s.count >= 1 ? t.nodes[0] : 0;
    s.nodes[1] = s.count >= 2 ? t.nodes[1] : 0;
    s.mask = t.dup_mask;
    return s;
}

void clear_thd_rsync() {
    SyncTargets& t = last_sync_targets();
    t.count = 0;
    t.nodes[0] = t.nodes[1] = 0;
    t.dup_mask = 0;
}

void put_rsync_info(MsgWriter& w, const RSyncInfo& s) {
    w.put_i4(s.count);
    if (s.count) {
        w.put_u2(4);
        w.put_u2(s.nodes[0]);
        w.put_u2(s.count >= 2 ? s.nodes[1] : 0);
    }
    w.put_u8(s.mask);
}

RSyncInfo get_rsync_info(MsgReader& in) {
    RSyncInfo s;
    s.count = in.i4();
    if (s.count < 0 || s.count > 2) lm_raise(3, ERR_DATA_FORMAT);
    if (s.count) {
        if (in.u2() != 4) lm_raise(3, ERR_DATA_FORMAT);
        s.nodes[0] = in.u2();
        s.nodes[1] = in.u2();
        if (!node_listed(s.nodes[0]) || (s.count == 2 && !node_listed(s.nodes[1]))) lm_raise(3, ERR_DATA_FORMAT);
        if (s.count == 1) s.nodes[1] = 0;
    }
    s.mask = in.u8();
    if (max_node_num < 64 && (s.mask >> max_node_num) != 0) lm_raise(3, ERR_DATA_FORMAT);
    return s;
}

void apply_rsync_info(TransCtl* t, const RSyncInfo& s, bool own_call, bool prepare_with) {
    if (!t) return;
    // A proxy's changes made through its root's identity (the pipe calls)
    // are acknowledged to its root's node: a request that tallies them
    // hands them back to the root (SyncTally); otherwise none comes here,
    // so none is expected.
    int32_t expected = 1;
    if (t->is_proxy && !own_call) {
        if (sync_tally()) {
            for (int i = 0; i < s.count && i < 2; i++) sync_tally_add(s.nodes[i], true);
            for (int b = 0; b < 64; b++)
                if (s.mask & (1ull << b)) sync_tally_add((uint16_t)(b + 1), true);
            return;
        }
        expected = 0;
    }
    // Changes of a call that asked to be prepared with it: flagged, as far
    // as this node can tell (a serving node that did not flag them leaves
    // acknowledgements that do not say prepared, and the node is asked in
    // the round).
    StubUse use = prepare_with && !t->is_proxy ? STUB_PREPARE_WITH : STUB_PROXY;
    for (int i = 0; i < s.count && i < 2; i++) create_rtrans_stub_as(t, s.nodes[i], expected, use);
    for (int b = 0; b < 64; b++)
        if (s.mask & (1ull << b)) create_rtrans_stub_as(t, (uint16_t)(b + 1), expected, use);
}

// ---- new values of an update ----

void put_rrecord(MsgWriter& w, Record* rec) {
    int m = rec ? rec->col_num : 0;
    LMVar* c = rec ? rec_cells(rec) : nullptr;
    int e = 0;
    for (int i = 0; i < m; i++)
        if ((c[i].flags2 & ASSIGNED) || c[i].len) e++;
    w.put_i2((int16_t)m);
    w.put_i2((int16_t)e);
    for (int i = 0; i < m; i++) {
        LMVar* v = &c[i];
        if (!(v->flags2 & ASSIGNED) && !v->len) continue;
        w.put_i2((int16_t)i);
        w.put_u1((v->flags2 & ASSIGNED) ? 1 : 0);
        if (var_is_null(v)) {
            w.put_u1(1);
            w.put_u2((uint16_t)(v->len & 0xFFFF));
        } else {
            w.put_u1(0);
            // A value longer than 65,535 bytes is refused (ERR_DATA_FORMAT)
            // before the request leaves.
            w.put_data(var_data(v), (int32_t)v->len);
        }
    }
}

Record* get_rrecord(MsgReader& in, MemCtx* ctx) {
    int m = in.i2();
    int e = in.i2();
    if (m < 0 || m > MAX_ROW_COLS || e < 0 || e > m) lm_raise(3, ERR_ROW_ARG);
    Record* rec = make_record(ctx, m);
    LMVar* c = rec_cells(rec);
    int last = -1;
    for (int k = 0; k < e; k++) {
        int col = in.i2();
        uint8_t assigned = in.u1();
        uint8_t null_mark = in.u1();
        // Ascending column order, each column once, inside the record.
        if (col <= last || col >= m || assigned > 1 || null_mark > 1) lm_raise(3, ERR_ROW_ARG);
        last = col;
        LMVar* v = &c[col];
        if (assigned) v->flags2 |= ASSIGNED;
        uint16_t n = in.u2();
        if (null_mark) {
            v->len = n;
            continue;
        }
        const uint8_t* d = take(in, n);
        if (n <= 8) {
            v->value.u8 = 0;
            if (n) memcpy(v->value.bytes, d, n);
            v->flags = VAR_NOT_NULL;
        } else {
            v->value.ptr = (void*)d;
            v->flags = VAR_NOT_NULL | VAR_OUT_LINE;
        }
        v->len = n;
    }
    return rec;
}

// ---- search keys ----

void put_key_image(MsgWriter& w, const Key* key) {
    int c = key ? key->num : 0;
    if (c < 0 || c > RROW_KEY_COLS_MAX) lm_raise(3, ERR_ROW_ARG);
    for (int i = 0; i < c; i++) {
        const LMVar* v = key->cells[i].val;
        if (!v || var_is_null(v)) continue;
        // A LOB-form value (an array key, say) travels with its body; an
        // object is a graph of this process's memory and does not.
        if ((v->flags & VAR_DESC) && !lob_form_cell(v)) lm_raise(3, ERR_NO_SUPPORT);
        if ((v->flags & VAR_OUT_LINE) && v->len > MSG_DATA_MAX) lm_raise(3, ERR_DATA_FORMAT);
    }
    w.put_u2((uint16_t)(KEY_COL * c + KEY_HEAD));
    w.put_i4(c);
    w.put_i4(0);
    for (int i = 0; i < c; i++) {
        w.put_i4(key->cells[i].type_id);
        w.put_i4(key->cells[i].bound);
        LMVar img{};
        if (const LMVar* v = key->cells[i].val) {
            img = *v;
            if (var_is_null(v)) img.flags &= (uint8_t)~VAR_OUT_LINE;  // nothing to send for a NULL
        }
        // The sender's addresses mean nothing to the receiver.
        if (img.flags & VAR_OUT_LINE) img.value.ptr = nullptr;
        img.buf = nullptr;
        w.put_any(&img, (int32_t)sizeof img);
    }
    for (int i = 0; i < c; i++) {
        const LMVar* v = key->cells[i].val;
        if (!v || var_is_null(v) || !(v->flags & VAR_OUT_LINE)) continue;
        if (!(v->flags & VAR_DESC)) {
            w.put_data(var_data(v), (int32_t)v->len);
            continue;
        }
        // The descriptor without this process's address (kind '+', the
        // character set, the length), then the whole body, a stored LOB's
        // read from its store; the body's length field is 16 bits wide.
        uint32_t n = 0;
        uint8_t charset = 0;
        LMVar loaded{};
        const char* body = lob_cell_body(v, &n, &charset, &loaded);
        try {
            if (n > 0xFFFF) lm_raise(3, ERR_DATA_FORMAT);
            Blob wire{};
            wire.kind[0] = LOB_OWNED;
            wire.charset = charset;
            wire.length = n;
            w.put_data(&wire, (int32_t)sizeof wire);
            w.put_data(body, (int32_t)n);
        } catch (...) {
            ReleaseVar(&loaded);
            throw;
        }
        ReleaseVar(&loaded);
    }
}

Key* get_key_image(MsgReader& in, MemCtx* ctx) {
    int32_t len = in.u2();
    if (len < KEY_HEAD) lm_raise(3, ERR_ROW_ARG);
    const uint8_t* img = take(in, len);
    int32_t c;
    memcpy(&c, img, 4);
    if (c < 0 || c > RROW_KEY_COLS_MAX || len != KEY_COL * c + KEY_HEAD) lm_raise(3, ERR_ROW_ARG);
    Key* key = (Key*)mc_alloc0(ctx, (uint32_t)(sizeof(Key) + sizeof(KeyCell) * (size_t)(c ? c : 1)));
    LMVar* vals = (LMVar*)mc_alloc0(ctx, (uint32_t)(sizeof(LMVar) * (size_t)(c ? c : 1)));
    key->num = c;
    for (int i = 0; i < c; i++) {
        const uint8_t* col = img + KEY_HEAD + KEY_COL * i;
        KeyCell& kc = key->cells[i];
        memcpy(&kc.type_id, col, 4);
        memcpy(&kc.bound, col + 4, 4);
        LMVar* v = &vals[i];
        memcpy(v, col + 8, sizeof(LMVar));
        v->buf = nullptr;
        v->buf_size = 0;
        v->flags2 &= (uint8_t)~VAR_OWN_OBJ;
        kc.val = v;
        if (var_is_null(v)) {
            v->flags = 0;
            v->len = 0;
            v->value.u8 = 0;
            continue;
        }
        // A descriptor's body follows in the trailer.
        if ((v->flags & VAR_DESC) && !(v->flags & VAR_OUT_LINE)) lm_raise(3, ERR_ROW_ARG);
        if (!(v->flags & VAR_OUT_LINE) && v->len > 8) lm_raise(3, ERR_ROW_ARG);
    }
    for (int i = 0; i < c; i++) {
        LMVar* v = &vals[i];
        if (!(v->flags & VAR_OUT_LINE)) continue;
        int32_t n = in.u2();
        if (!(v->flags & VAR_DESC)) {
            if ((uint32_t)n != v->len) lm_raise(3, ERR_ROW_ARG);
            v->value.ptr = n ? (void*)take(in, n) : nullptr;
            continue;
        }
        // The sender's descriptor (its address means nothing here), then
        // the body: the cell becomes a referenced descriptor over the body
        // where it lies in the request.
        if (n != (int32_t)sizeof(Blob)) lm_raise(3, ERR_ROW_ARG);
        Blob sent;
        memcpy(&sent, take(in, n), sizeof sent);
        int32_t m = in.u2();
        if ((uint32_t)m != sent.length) lm_raise(3, ERR_ROW_ARG);
        Blob* d = (Blob*)mc_alloc0(ctx, (uint32_t)sizeof(Blob));
        d->kind[0] = LOB_REF;
        d->charset = sent.charset;
        d->length = (uint32_t)m;
        d->ptr = m ? (const char*)take(in, m) : nullptr;
        v->len = sizeof(Blob);
        v->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
        v->value.ptr = d;
    }
    return key;
}

// ---- row images into a caller's value cell ----

void put_image_block(MsgWriter& w, const LMVar* cell) {
    if (!cell || var_is_null(cell)) {
        w.put_u2(0);
        return;
    }
    w.put_data(var_data(cell), (int32_t)cell->len);
}

void get_image_block(MsgReader& in, LMVar* cell) {
    int32_t n = in.u2();
    const uint8_t* d = take(in, n);
    if (n == 0) {
        ResetVar(cell);
        return;
    }
    if (cell->flags2 & VAR_OWN_OBJ) ResetVar(cell);
    SetData(cell, d, (uint32_t)n);
    cell->len = (uint32_t)n;
    cell->flags |= VAR_NOT_NULL;
}

// ---- character sets ----

int32_t charset_number_of(const void* cs) {
    const CharSet* c = (const CharSet*)cs;
    if (!c) {
        Thd* t = curr_thd();
        c = t ? t->charset : nullptr;
    }
    if (!c || c->index < 1 || c->index > SYS_CHARSET_NUM) c = &lm_charset_utf8_general_ci;  // the catalog's
    return (int32_t)c->index;
}

void* set_thd_charset_number(int32_t k) {
    CharSet* cs = k >= 1 ? get_charset((uint32_t)k) : nullptr;
    if (!cs) lm_raise(3, ERR_ROW_ARG);
    Thd* t = curr_thd();
    if (!t) return nullptr;
    CharSet* old = t->charset;
    t->charset = cs;
    return old;
}
