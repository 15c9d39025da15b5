// Full-text let replica ops (33 to 40): the senders the full-text let
// operations call on the major copy while they change a page (init, a new
// word row, an item appended to or rotated into a word row, a split insert,
// an item marked deleted), and the receivers on the copies, which hand the
// payload to the let's copy side (on_sync_ftlet, storage/index/ftlet.cpp).
// There every field is checked against the bytes that arrived (the payload
// exactly as long as its fields, a descent path of 0 to 80 entries, word
// rows equal to their own length, item numbers within the word row, page
// parts within the block) before a page is touched. A new word row, an
// item appended or rotated in, a split insert and an item marked deleted,
// made for a transaction, ask its copies to acknowledge to the
// transaction's root, whose statement end and commit wait for them as for
// its rows (as the B-tree let ops do): a committed entry is never missing
// on the copy that takes over when the major copy's node dies. The init
// does not ask. A message for a duplicate node (target store 0) is
// applied to this node's duplicate of the global store, or dropped when
// there is none.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "cluster/rfc.h"
#include "cluster/sync/dsync.h"
#include "cluster/sync/sync_rows.h"
#include "storage/index/btlet.h"
#include "storage/index/ftidx.h"
#include "storage/store.h"

// ---- senders ----

void sync_ftlet_init(Store* s) {
    SyncWriter w(s, SYNC_OP_FTLET_INIT, false, false, true);
    if (!w.sending()) return;
    w.post();
}

void sync_ftlet_insert_row(Store* s, short page, short slot, void* row, int len) {
    SyncWriter w(s, SYNC_OP_FTLET_INSERT_ROW, false, true, true);
    if (!w.sending()) return;
    w.i2(page);
    w.i2(slot);
    w.row(row, (uint32_t)(len < 0 ? 0 : len));
    if (sync_let_insert_lost()) return;
    w.post();
}

static void item_op(Store* s, int op, short page, short slot, short item, long long rowpos, short occurs) {
    SyncWriter w(s, op, false, true, true);
    if (!w.sending()) return;
    w.i2(page);
    w.i2(slot);
    w.i2(item);
    w.i8(rowpos);
    w.i2(occurs);
    if (sync_let_insert_lost()) return;
    w.post();
}

void sync_ftlet_append_item(Store* s, short page, short slot, short item, long long rowpos, short occurs) {
    item_op(s, SYNC_OP_FTLET_APPEND_ITEM, page, slot, item, rowpos, occurs);
}

void sync_ftlet_insert_item(Store* s, short page, short slot, short item, long long rowpos, short occurs) {
    item_op(s, SYNC_OP_FTLET_INSERT_ITEM, page, slot, item, rowpos, occurs);
}

void sync_ftlet_split_insert(Store* s, VStack* path, short page, short slot, void* row, int len) {
    SyncWriter w(s, SYNC_OP_FTLET_SPLIT_INSERT, false, true, true);
    if (!w.sending()) return;
    sync_put_path(w, path);
    w.i2(page);
    w.i2(slot);
    w.row(row, (uint32_t)(len < 0 ? 0 : len));
    if (sync_let_insert_lost()) return;
    w.post();
}

void sync_ftlet_delete_item(Store* s, short page, short slot, short item) {
    SyncWriter w(s, SYNC_OP_FTLET_DELETE_ITEM, false, true, true);
    if (!w.sending()) return;
    w.i2(page);
    w.i2(slot);
    w.i2(item);
    w.post();
}

// ---- receivers ----

void _sync_ftlet_op(MsgSync* m, uint32_t len) {
    SyncReader r(m, len);
    uint32_t n = r.left();
    const uint8_t* p = r.bytes(n);
    uint32_t no = sync_let_store_no(m);
    if (no) on_sync_ftlet(m->op & SYNC_OP_MASK, no, p, (int)n);
    sync_ack(m);
}

void register_sync_ftlet_ops() {
    // With these senders and receivers linked, the copies of this kind
    // are kept in step: stores of it may have more than one copy.
    __atomic_or_fetch(&gstore_synced_kinds, 1u << GSK_FTEXT, __ATOMIC_RELAXED);
    for (int op = SYNC_OP_FTLET_INIT; op <= SYNC_OP_FTLET_DELETE_ITEM; op++) set_sync_recv(op, _sync_ftlet_op);
}
