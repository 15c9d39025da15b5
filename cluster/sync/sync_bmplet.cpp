// Bitmap let replica ops (26 to 32): the senders the bitmap let operations
// call on the major copy while they change a page (init, insert, split
// insert, set and clear a bit), and the receivers on the copies, which hand
// the payload to the let's copy side (on_sync_bmplet,
// storage/index/bmplet_sync.cpp). There every field is checked against the
// bytes that arrived (the payload exactly as long as its fields, a descent
// path of 0 to 80 entries, rows equal to their own length field, page parts
// within the block, bit numbers 0 to 63) before a page is touched. An
// insert, split insert or bit change made for a transaction asks its
// copies to acknowledge to the transaction's root, whose statement end and
// commit wait for them as for its rows (as the B-tree let ops do): a
// committed entry is never missing on the copy that takes over when the
// major copy's node dies. The init does not ask. A message for a duplicate node (target
// store 0) is applied to this node's duplicate of the global store, or
// dropped when there is none.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "cluster/rfc.h"
#include "cluster/sync/dsync.h"
#include "cluster/sync/sync_rows.h"
#include "storage/index/bmplet.h"
#include "storage/index/btlet.h"
#include "storage/store.h"

// ---- senders ----

void sync_bmplet_init(Store* s) {
    SyncWriter w(s, SYNC_OP_BMPLET_INIT, false, false, true);
    if (!w.sending()) return;
    w.post();
}

void sync_bmplet_insert(Store* s, short page, short slot, void* row, int len) {
    SyncWriter w(s, SYNC_OP_BMPLET_INSERT, false, true, true);
    if (!w.sending()) return;
    w.i2(page);
    w.i2(slot);
    w.row(row, (uint32_t)(len < 0 ? 0 : len));
    if (sync_let_insert_lost()) return;
    w.post();
}

void sync_bmplet_split_insert(Store* s, VStack* path, short page, short slot, void* row, int len, int n) {
    SyncWriter w(s, SYNC_OP_BMPLET_SPLIT_INSERT, false, true, true);
    if (!w.sending()) return;
    sync_put_path(w, path);
    w.i2(page);
    w.i2(slot);
    w.row(row, (uint32_t)(len < 0 ? 0 : len));
    w.i2((int16_t)n);
    if (sync_let_insert_lost()) return;
    w.post();
}

void sync_bmplet_set_bit(Store* s, short page, short slot, int bit) {
    SyncWriter w(s, SYNC_OP_BMPLET_SET_BIT, false, true, true);
    if (!w.sending()) return;
    w.i2(page);
    w.i2(slot);
    w.i2((int16_t)bit);
    if (sync_let_insert_lost()) return;
    w.post();
}

void sync_bmplet_clr_bit(Store* s, short page, short slot, int bit) {
    SyncWriter w(s, SYNC_OP_BMPLET_CLR_BIT, false, true, true);
    if (!w.sending()) return;
    w.i2(page);
    w.i2(slot);
    w.i2((int16_t)bit);
    w.post();
}

// ---- receivers ----

void _sync_bmplet_op(MsgSync* m, uint32_t len) {
    SyncReader r(m, len);
    uint32_t n = r.left();
    const uint8_t* p = r.bytes(n);
    uint32_t no = sync_let_store_no(m);
    if (no) on_sync_bmplet(m->op & SYNC_OP_MASK, no, p, (int)n);
    sync_ack(m);
}

void register_sync_bmplet_ops() {
    // With these senders and receivers linked, the copies of this kind
    // are kept in step: stores of it may have more than one copy.
    __atomic_or_fetch(&gstore_synced_kinds, 1u << GSK_BITMAP, __ATOMIC_RELAXED);
    for (int op = SYNC_OP_BMPLET_INIT; op <= SYNC_OP_BMPLET_CLR_BIT; op++) set_sync_recv(op, _sync_bmplet_op);
}
