// Index-organised let replica ops (45 to 51): the senders the index-
// organised row operations call on the major copy while they change a page,
// and the receivers on the copies, which hand the payload to the let's copy
// side (on_sync_iot, storage/index/iot_sync.cpp). There every field is
// checked against the bytes that arrived (the payload exactly as long as its
// fields, pages within the chunk, slots within the page, rows well formed
// and at most 1024 bytes, a path of whole pairs) before a page is touched.
//
// The row ops of a transaction (46 insert, 47 split insert, 48 update, 49
// delete) carry the sender's transaction identity after their own fields
// and ask for an acknowledgement: the receiver binds the data-sync thread
// to that transaction (its proxy here) for the apply, so the copy's rows
// and undo items are that transaction's, binds it back and acknowledges,
// saying the proxy is prepared when the change asked for it
// (SYNC_SPEC_PREPARE) and nothing is left to run there, as the heap rows'
// receivers do.
// The root page (45) and the bulk-load ops (50, 51) travel outside any
// transaction. A message for a duplicate node (target store 0) is applied
// to this node's duplicate of the global store, or dropped when there is
// none.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "cluster/rfc.h"
#include "cluster/sync/dsync.h"
#include "cluster/sync/sync_rows.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "storage/index/btlet.h"
#include "storage/index/iot.h"
#include "storage/store.h"

// ---- senders ----

namespace {

uint32_t row_len(int len) { return (uint32_t)(len < 0 ? 0 : len > 0xFFFF ? 0xFFFF : len); }

}  // namespace

void sync_iot_init(Store* s, int16_t block) {
    SyncWriter w(s, SYNC_OP_IOT_INIT, false, false, true);
    if (!w.sending()) return;
    w.i2(block);
    w.post();
}

void sync_iot_insert(Store* s, int16_t block, int16_t slot, BRow* row, int len, int flags) {
    SyncWriter w(s, SYNC_OP_IOT_INSERT, true, true);
    if (!w.sending()) return;
    w.i2(block);
    w.i2(slot);
    w.i2((int16_t)flags);
    w.row(row, row_len(len));
    w.trans_id();
    w.post();
}

void sync_iot_split_insert(Store* s, VStack* path, int16_t block, int16_t slot, BRow* row, int len, int n,
                           int flags) {
    SyncWriter w(s, SYNC_OP_IOT_SPLIT_INSERT, true, true);
    if (!w.sending()) return;
    sync_put_path(w, path);
    w.i2(block);
    w.i2(slot);
    w.row(row, row_len(len));
    w.i2((int16_t)n);
    w.i2((int16_t)flags);
    w.trans_id();
    w.post();
}

void sync_iot_update(Store* s, int16_t block, int16_t slot, BRow* row, int len, int flags) {
    SyncWriter w(s, SYNC_OP_IOT_UPDATE, true, true);
    if (!w.sending()) return;
    w.i2(block);
    w.i2(slot);
    w.i2((int16_t)flags);
    w.row(row, row_len(len));
    w.trans_id();
    w.post();
}

void sync_iot_delete(Store* s, int16_t block, int16_t slot, int flags) {
    SyncWriter w(s, SYNC_OP_IOT_DELETE, true, true);
    if (!w.sending()) return;
    w.i2(block);
    w.i2(slot);
    w.i2((int16_t)flags);
    w.trans_id();
    w.post();
}

void sync_iot_import(Store* s, int16_t block, int16_t slot, BRow* row, int len) {
    SyncWriter w(s, SYNC_OP_IOT_IMPORT, false, false, true);
    if (!w.sending()) return;
    w.i2(block);
    w.i2(slot);
    w.row(row, row_len(len));
    w.post();
}

void sync_iot_split_import(Store* s, VStack* path, int16_t block, int16_t slot, BRow* row, int len, int n) {
    SyncWriter w(s, SYNC_OP_IOT_SPLIT_IMPORT, false, false, true);
    if (!w.sending()) return;
    sync_put_path(w, path);
    w.i2(block);
    w.i2(slot);
    w.row(row, row_len(len));
    w.i2((int16_t)n);
    w.post();
}

// ---- receivers ----

void _sync_iot_op(MsgSync* m, uint32_t len) {
    SyncReader r(m, len);
    int op = m->op & SYNC_OP_MASK;
    uint32_t n = r.left();
    const uint8_t* p = r.bytes(n);
    bool txn = op >= SYNC_OP_IOT_INSERT && op <= SYNC_OP_IOT_DELETE;
    if (!txn) {
        uint32_t no = sync_let_store_no(m);
        if (no) on_sync_iot(op, no, p, (int)n);
        return;
    }
    // The identity stands after the op's own fields.
    if (n < sizeof(SyncTransId)) lm_raise(7, ERR_DATA_FORMAT);
    SyncTransId id;
    memcpy(&id, p + n - sizeof id, sizeof id);
    uint32_t no = sync_let_store_no(m);
    bool prepared = false;
    {
        SyncTransBind bind(id);
        if (no) on_sync_iot(op, no, p, (int)(n - sizeof id));
        prepared = bind.applied(m);
    }
    sync_ack(m, prepared);
}

void register_sync_iot_ops() {
    // With these senders and receivers linked, the copies of this kind
    // are kept in step (a split builds every live copy of both halves,
    // storage/index/iot_split.cpp): stores of it may have more than one copy.
    __atomic_or_fetch(&gstore_synced_kinds, 1u << GSK_IOT, __ATOMIC_RELAXED);
    for (int op = SYNC_OP_IOT_INIT; op <= SYNC_OP_IOT_SPLIT_IMPORT; op++) set_sync_recv(op, _sync_iot_op);
}
