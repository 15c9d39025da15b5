// R-tree let replica ops (41 to 44): the senders the R-tree let insert
// calls on the major copy under the store's X lock (the first leaf, a leaf
// entry, a widened non-leaf box, a leaf split with its descent path), each
// with the change number the insert takes, and the receivers on the copies,
// which hand the payload to the let's copy side (on_sync_rtlet,
// storage/index/rtlet.cpp). There every field is checked against the bytes
// that arrived (the payload exactly as long as its fields, entries of 40
// bytes and boxes of 32, a path of whole pairs from the root's (-1, -1),
// entry numbers within the page) before a page is touched. Each op, made
// for a transaction, asks its copies to acknowledge to the transaction's
// root, whose statement end and commit wait for them as for its rows (as
// the B-tree let ops do), and so does a delete's page image (sync_rt_delete):
// a committed change is never missing on the copy that takes over when the
// major copy's node dies. A message for a duplicate node (target store 0) is
// applied to this node's duplicate of the global store, or dropped when
// there is none.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "cluster/rfc.h"
#include "cluster/sync/dsync.h"
#include "cluster/sync/sync_rows.h"
#include "storage/index/btlet.h"
#include "storage/index/rtlet.h"
#include "storage/store.h"

// ---- senders ----

void sync_rt_init(Store* s, short block, const void* entry, unsigned long long change) {
    SyncWriter w(s, SYNC_OP_RT_INIT, false, true, true);
    if (!w.sending()) return;
    w.i2(block);
    w.row(entry, RT_LENT);
    w.u8(change);
    if (sync_let_insert_lost()) return;
    w.post();
}

void sync_rt_insert(Store* s, short block, short slot, const void* entry, unsigned long long change) {
    SyncWriter w(s, SYNC_OP_RT_INSERT, false, true, true);
    if (!w.sending()) return;
    w.i2(block);
    w.i2(slot);
    w.row(entry, RT_LENT);
    w.u8(change);
    if (sync_let_insert_lost()) return;
    w.post();
}

void sync_rt_set_bound(Store* s, short block, short slot, const void* rect, unsigned long long change) {
    SyncWriter w(s, SYNC_OP_RT_SET_BOUND, false, true, true);
    if (!w.sending()) return;
    w.i2(block);
    w.i2(slot);
    w.row(rect, 32);
    w.u8(change);
    if (sync_let_insert_lost()) return;
    w.post();
}

void sync_rt_split(Store* s, VStack* path, short block, const void* entry, unsigned long long change) {
    SyncWriter w(s, SYNC_OP_RT_SPLIT, false, true, true);
    if (!w.sending()) return;
    sync_put_path(w, path);
    w.i2(block);
    w.row(entry, RT_LENT);
    w.u8(change);
    if (sync_let_insert_lost()) return;
    w.post();
}

void sync_rt_delete(Store* s, short block, Block* image) { sync_send_block(s, block, image, true, true); }

// ---- receivers ----

void _sync_rt_op(MsgSync* m, uint32_t len) {
    SyncReader r(m, len);
    uint32_t n = r.left();
    const uint8_t* p = r.bytes(n);
    uint32_t no = sync_let_store_no(m);
    if (no) on_sync_rtlet(m->op & SYNC_OP_MASK, no, p, (int)n);
    sync_ack(m);
}

void register_sync_rtlet_ops() {
    // With these senders and receivers linked, the copies of this kind
    // are kept in step: stores of it may have more than one copy.
    __atomic_or_fetch(&gstore_synced_kinds, 1u << GSK_RTREE, __ATOMIC_RELAXED);
    for (int op = SYNC_OP_RT_INIT; op <= SYNC_OP_RT_SPLIT; op++) set_sync_recv(op, _sync_rt_op);
}
