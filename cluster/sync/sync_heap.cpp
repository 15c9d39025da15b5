// Heap row and sequence replica ops (6 to 10, 16 to 18, and 57, a run of
// op 6's rows): the senders the
// heap store calls on the major copy while it changes a block, and their
// receivers on the copies, which decode the payload, check it against what
// arrived and call the heap store's appliers (storage/heap_sync.cpp).
//
// The row ops (insert, overflow piece, update, replace, delete) carry the
// sender's transaction identity: the receiver binds the data-sync thread to
// that transaction (its proxy here) for the apply, binds it back to its own
// block after, and acknowledges when asked. Bulk-load rows and pieces and
// sequence values travel outside any transaction. A message whose store is
// missing or belongs to another global store raises 847; one for a
// duplicate node without a duplicate of the store is dropped.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "catalog/cscan.h"
#include "cluster/rfc.h"
#include "cluster/clu_config.h"
#include "runtime/test_hooks.h"
#include "cluster/sync/dsync.h"
#include "cluster/sync/sync_rows.h"
#include "storage/store.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store_int.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

// ---- senders ----

namespace {

// A row image or piece carries its length in 16 bits; a longer one cannot
// be a heap row and is refused before anything is built.
void check_wire_len(int len) {
    if (len < 0 || len > 65535) lm_raise(7, ERR_REC_LEN, len);
}

}  // namespace

void sync_heap_insert(Store* s, short block, short slot, Row* row, int len, int flags, bool ack) {
    check_wire_len(len);
    // A whole row of a run scope joins the thread's run (op 57).
    if (ack && sync_run_insert(s, block, slot, row, len, flags)) return;
    SyncWriter w(s, SYNC_OP_HEAP_INSERT, true, ack);
    if (!w.sending()) return;
    w.trans_id();
    w.i2(block);
    w.i2(slot);
    w.u2((uint16_t)flags);
    w.row(row, (uint32_t)len);
    w.post();
}

int sync_insert_heap_rows(Store* s, Row** rows, int n, int pctfree, ROWID* out, int flags, int* status) {
    int done = 0, st = 0;
    {
        // The scope's end posts the run still open, also when a row raises.
        SyncRunScope runs;
        for (; done < n; done++) {
            st = insert_heap_row(s, rows[done], pctfree, out[done], flags);
            if (st != 0) break;
        }
    }
    *status = st;
    return done;
}

void sync_heap_insert_ov(Store* s, short block, short slot, char* piece, int len, bool last) {
    check_wire_len(len);
    SyncWriter w(s, SYNC_OP_HEAP_INSERT_OV, true, last);
    if (!w.sending()) return;
    w.trans_id();
    w.i2(block);
    w.i2(slot);
    w.row(piece, (uint32_t)len);
    w.post();
}

void sync_heap_update(Store* s, short block, short slot, Record* rec, int flags) {
    LMVar* cells = rec_cells(rec);
    int changed = 0;
    for (int i = 0; i < rec->col_num; i++) {
        if (!(cells[i].flags2 & CELL_CHANGED)) continue;
        changed++;
        if (!var_is_null(&cells[i])) check_wire_len((int)cells[i].len);
    }
    SyncWriter w(s, SYNC_OP_HEAP_UPDATE, true, true);
    if (!w.sending()) return;
    w.trans_id();
    w.i2(block);
    w.i2(slot);
    w.u2((uint16_t)flags);
    w.u2((uint16_t)rec->col_num);
    w.u2((uint16_t)changed);
    for (int i = 0; i < rec->col_num; i++) {
        LMVar* c = &cells[i];
        if (!(c->flags2 & CELL_CHANGED)) continue;
        w.u2((uint16_t)i);
        bool null = var_is_null(c);
        w.u1(null ? 1 : 0);
        w.u2((uint16_t)c->len);
        if (!null && c->len) w.bytes(var_data(c), c->len);
    }
    w.post();
}

void sync_heap_replace(Store* s, short block, short slot, Row* row, int len, int flags) {
    check_wire_len(len + 8);
    SyncWriter w(s, SYNC_OP_HEAP_REPLACE, true, true);
    if (!w.sending()) return;
    w.trans_id();
    w.i2(block);
    w.i2(slot);
    w.u2((uint16_t)flags);
    // The image and 8 bytes of room after it, where the copy writes the
    // link of a tail it cuts off; the room is sent as zeros, never read
    // past the caller's image.
    static const uint8_t room[8] = {};
    w.u2((uint16_t)(len + 8));
    w.bytes(row, (uint32_t)len);
    w.bytes(room, 8);
    w.post();
}

void sync_heap_delete(Store* s, short block, short slot, int flags) {
    SyncWriter w(s, SYNC_OP_HEAP_DELETE, true, true);
    if (!w.sending()) return;
    w.trans_id();
    w.i2(block);
    w.i2(slot);
    w.u2((uint16_t)flags);
    w.post();
}

// A bulk-loaded row or one of its overflow pieces: the same fields, no
// transaction.
static void send_import(Store* s, int op, short block, short slot, const void* image, int len, int flags) {
    check_wire_len(len);
    SyncWriter w(s, op, false, false);
    if (!w.sending()) return;
    w.i2(block);
    w.i2(slot);
    w.u4((uint32_t)flags);
    w.row(image, (uint32_t)len);
    w.post();
}

void sync_heap_import(Store* s, short block, short slot, Row* row, int len, int flags) {
    send_import(s, SYNC_OP_HEAP_IMPORT, block, slot, row, len, flags);
}

void sync_heap_import_ov(Store* s, short block, short slot, void* piece, int len, int flags) {
    send_import(s, SYNC_OP_HEAP_IMPORT_OV, block, slot, piece, len, flags);
}

void sync_set_seq_val(Store* s, short block, short slot, int64_t value, int64_t min_value) {
    SyncWriter w(s, SYNC_OP_SET_SEQ_VAL, false, false);
    if (!w.sending()) return;
    w.i2(block);
    w.i2(slot);
    w.i8(value);
    w.i8(min_value);
    w.post();
}

// ---- receivers ----

namespace {

Store* local_store(uint32_t no) { return no >= TMP_STORE_BASE ? get_tmp_store(no) : get_store(no); }

using TransBind = SyncTransBind;

}  // namespace

#if LM_TEST_HOOKS
namespace {

// LM_TEST_ROOT_SYNC_DELAY names a file holding a number of milliseconds:
// a change to a copy made for a transaction rooted on this node is applied
// that much later, as a loaded network delivers it, so tests can meet the
// root going on to its next command meanwhile.
void root_sync_delay_hook(const SyncTransId& id) {
    if (id.r_node != (uint16_t)my_node_id || !getenv("LM_TEST_ROOT_SYNC_DELAY")) return;
    int ms = atoi(test_hook_word("LM_TEST_ROOT_SYNC_DELAY").c_str());
    if (ms > 0 && ms <= 1000) usleep((useconds_t)ms * 1000);
}

}  // namespace
#endif

SyncTransBind::SyncTransBind(const SyncTransId& id) {
#if LM_TEST_HOOKS
    root_sync_delay_hook(id);
#endif
    touch_proxy_trans(id.r_node, id.r_tid, id.parent_tid, id.sp_level, id.curr_cid, id.iso_level, id.ro_begin != 0,
                      id.ro_cmd != 0, id.snap_clock);
}

bool SyncTransBind::applied(const MsgSync* m) {
    return proxy_prepared_with_change(curr_trans(), (m->head.kind_spec & SYNC_SPEC_PREPARE) != 0);
}

SyncTransBind::~SyncTransBind() {
    Thd* t = curr_thd();
    if (t && t->own_trans && t->curr_trans != t->own_trans) bind_trans_thd(t, t->own_trans);
}

Store* sync_heap_store(MsgSync* m) {
    if (m->targ_sto) {
        Store* s = local_store(m->targ_sto);
        if (!s || s->gsto_no != m->gsto_no) lm_raise(7, ERR_NO_MAJOR);
        return s;
    }
    GStore g;
    if (!cache_get_gstore(m->gsto_no, g) || !g.dup_store_no) return nullptr;
    Store* s = local_store(g.dup_store_no);
    return s && s->gsto_no == m->gsto_no ? s : nullptr;
}

void _sync_heap_insert(MsgSync* m, uint32_t len) {
    SyncReader r(m, len);
    SyncTransId id;
    r.trans_id(id);
    int16_t block = r.i2(), slot = r.i2();
    int16_t flags = r.i2();
    uint16_t n;
    Row* row = (Row*)r.row(n);
    Store* s = sync_heap_store(m);
    bool prepared = false;
    {
        TransBind bind(id);
        if (s) on_sync_insert_heap(s, block, slot, row, n, id.curr_cid, flags);
        prepared = bind.applied(m);
    }
    sync_ack(m, prepared);
}

// A run of row inserts: every row is read and checked before the first is
// applied (the payload here, each row's place in the copy's blocks by the
// applier), so a run that is short, malformed or out of step with the copy
// changes nothing here (the copy is marked broken by the error path), and
// one acknowledgement answers the whole run.
void _sync_heap_insert_run(MsgSync* m, uint32_t len) {
    SyncReader r(m, len);
    SyncTransId id;
    r.trans_id(id);
    const uint32_t n = r.u2();
    // Each row takes at least its 8 bytes of place, flags and length.
    if (n < 1 || n > (uint32_t)SYNC_RUN_ROWS_MAX || n > r.left() / 8) lm_raise(7, ERR_DATA_FORMAT);
    SyncInsRow* rows = (SyncInsRow*)mc_alloc(curr_mem(), (uint32_t)(sizeof(SyncInsRow) * n));
    struct FreeRows {
        SyncInsRow* p;
        ~FreeRows() { mc_free(p); }
    } fr{rows};
    for (uint32_t i = 0; i < n; i++) {
        rows[i].block = r.i2();
        rows[i].slot = r.i2();
        rows[i].flags = r.i2();
        rows[i].row = (Row*)r.row(rows[i].len);
    }
    if (r.left()) lm_raise(7, ERR_DATA_FORMAT);
    Store* s = sync_heap_store(m);
    bool prepared = false;
    {
        TransBind bind(id);
        if (s) on_sync_insert_heap_run(s, rows, n, id.curr_cid);
        prepared = bind.applied(m);
    }
    sync_ack(m, prepared);
}

void _sync_heap_insert_ov(MsgSync* m, uint32_t len) {
    SyncReader r(m, len);
    SyncTransId id;
    r.trans_id(id);
    int16_t block = r.i2(), slot = r.i2();
    uint16_t n;
    void* piece = (void*)r.row(n);
    Store* s = sync_heap_store(m);
    bool prepared = false;
    {
        TransBind bind(id);
        if (s) on_sync_insert_heap_ov(s, block, slot, piece, n);
        prepared = bind.applied(m);
    }
    sync_ack(m, prepared);
}

void _sync_heap_update(MsgSync* m, uint32_t len) {
    SyncReader r(m, len);
    SyncTransId id;
    r.trans_id(id);
    int16_t block = r.i2(), slot = r.i2();
    int16_t flags = r.i2();
    int cols = r.u2(), changed = r.u2();
    if (cols > MAX_ROW_COLS || changed > cols) lm_raise(7, ERR_DATA_FORMAT);
    Record* rec = make_record(curr_mem(), cols);
    struct FreeRec {
        Record* p;
        ~FreeRec() { mc_free(p); }
    } fr{rec};
    LMVar* cells = rec_cells(rec);
    for (int k = 0; k < changed; k++) {
        int i = r.u2();
        uint8_t null = r.u1();
        uint16_t l = r.u2();
        if (i >= cols || null > 1) lm_raise(7, ERR_DATA_FORMAT);
        LMVar* c = &cells[i];
        c->flags2 |= CELL_CHANGED;
        c->len = l;
        if (null) continue;
        const uint8_t* v = r.bytes(l);
        c->flags |= VAR_NOT_NULL;
        if (l <= 8) {
            c->flags &= (uint8_t)~VAR_OUT_LINE;
            if (l) memcpy(c->value.bytes, v, l);
        } else {
            c->flags |= VAR_OUT_LINE;
            c->value.ptr = (char*)v;
        }
    }
    Store* s = sync_heap_store(m);
    bool prepared = false;
    {
        TransBind bind(id);
        if (s) on_sync_part_update(s, block, slot, rec, id.curr_cid, flags);
        prepared = bind.applied(m);
    }
    sync_ack(m, prepared);
}

void _sync_heap_replace(MsgSync* m, uint32_t len) {
    SyncReader r(m, len);
    SyncTransId id;
    r.trans_id(id);
    int16_t block = r.i2(), slot = r.i2();
    int16_t flags = r.i2();
    uint16_t n;
    Row* row = (Row*)r.row(n);
    // The image and its 8 bytes of room: fewer than 8 is no image at all.
    if (n < 8) lm_raise(7, ERR_DATA_FORMAT);
    Store* s = sync_heap_store(m);
    bool prepared = false;
    {
        TransBind bind(id);
        if (s) on_sync_replace_row(s, block, slot, n > 8 ? row : nullptr, n - 8, id.curr_cid, flags);
        prepared = bind.applied(m);
    }
    sync_ack(m, prepared);
}

void _sync_heap_delete(MsgSync* m, uint32_t len) {
    SyncReader r(m, len);
    SyncTransId id;
    r.trans_id(id);
    int16_t block = r.i2(), slot = r.i2();
    int16_t flags = r.i2();
    Store* s = sync_heap_store(m);
    bool prepared = false;
    {
        TransBind bind(id);
        if (s) on_sync_delete_heap_row(s, block, slot, id.curr_cid, flags);
        prepared = bind.applied(m);
    }
    sync_ack(m, prepared);
}

void _sync_heap_import(MsgSync* m, uint32_t len) {
    SyncReader r(m, len);
    int16_t block = r.i2(), slot = r.i2();
    int32_t flags = r.i4();
    uint16_t n;
    Row* row = (Row*)r.row(n);
    Store* s = sync_heap_store(m);
    if (s) on_sync_import_heap(s, block, slot, row, n, flags);
}

void _sync_heap_import_ov(MsgSync* m, uint32_t len) {
    SyncReader r(m, len);
    int16_t block = r.i2(), slot = r.i2();
    int32_t flags = r.i4();
    uint16_t n;
    void* piece = (void*)r.row(n);
    Store* s = sync_heap_store(m);
    if (s) on_sync_import_heap_ov(s, block, slot, piece, n, flags);
    sync_ack(m);
}

void _sync_set_seq_val(MsgSync* m, uint32_t len) {
    SyncReader r(m, len);
    int16_t block = r.i2(), slot = r.i2();
    int64_t first = r.i8(), second = r.i8();
    Store* s = m->targ_sto ? local_store(m->targ_sto) : nullptr;
    if (s && store_state(s) == COPY_COPY) on_sync_set_seq_val(s, block, slot, first, second);
}

void register_sync_heap_ops() {
    // With these senders and receivers linked, the copies of this kind
    // are kept in step: stores of it may have more than one copy.
    __atomic_or_fetch(&gstore_synced_kinds, 1u << GSK_HEAP, __ATOMIC_RELAXED);
    set_sync_recv(SYNC_OP_HEAP_INSERT, _sync_heap_insert);
    set_sync_recv(SYNC_OP_HEAP_INSERT_RUN, _sync_heap_insert_run);
    set_sync_recv(SYNC_OP_HEAP_INSERT_OV, _sync_heap_insert_ov);
    set_sync_recv(SYNC_OP_HEAP_UPDATE, _sync_heap_update);
    set_sync_recv(SYNC_OP_HEAP_REPLACE, _sync_heap_replace);
    set_sync_recv(SYNC_OP_HEAP_DELETE, _sync_heap_delete);
    set_sync_recv(SYNC_OP_HEAP_IMPORT, _sync_heap_import);
    set_sync_recv(SYNC_OP_HEAP_IMPORT_OV, _sync_heap_import_ov);
    set_sync_recv(SYNC_OP_SET_SEQ_VAL, _sync_set_seq_val);
}
