// B-tree let replica ops (19 to 25): the senders the let operations call on
// the major copy while they change a page (init, insert, split insert,
// delete), and the receivers on the copies, which hand the payload to the
// let's copy side (on_sync_btlet, storage/index/btlet_redo.cpp), where every
// field is checked against the bytes that arrived (descent path of 0 to 80
// entries, page parts within the block) before a page is touched. An
// insert, split insert or delete made for a transaction asks its copies to
// acknowledge to the transaction's root, whose commit waits for them as for
// its rows: unacknowledged, a committed entry could be missing on the copy
// that takes over when the major copy's node dies, and the repair then
// copies that copy over the others (a row that the key scans never meet).
// The nodes building a duplicate hear every
// op too (dups); a message for a duplicate node (target store 0) is applied
// to this node's duplicate of the global store, or dropped when there is
// none.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdlib>
#include <sys/stat.h>

#include "cluster/rfc.h"
#include "cluster/sync/dsync.h"
#include "cluster/sync/sync_rows.h"
#include "storage/store.h"
#include "storage/index/btlet.h"
#include "storage/store_int.h"
#include "runtime/test_hooks.h"

// ---- senders ----

bool sync_let_insert_lost() {
#if LM_TEST_HOOKS
    static const char* path = getenv("LM_TEST_LET_SYNC_LOST");
    struct stat st;
    return path && stat(path, &st) == 0;
#else
    return false;
#endif
}

void sync_put_path(SyncWriter& w, const VStack* path) {
    int k = !path || path->n < 0 ? 0 : path->n > 80 ? 80 : path->n;
    w.i4(k);
    w.u2((uint16_t)(4 * k));
    if (k) w.bytes(path->v, (uint32_t)(4 * k));
}

void sync_btlet_init(Store* s) {
    SyncWriter w(s, SYNC_OP_BTLET_INIT, false, false, true);
    if (!w.sending()) return;
    w.post();
}

void sync_btlet_insert(Store* s, int16_t page, int16_t slot, BtLRow* row) {
    SyncWriter w(s, SYNC_OP_BTLET_INSERT, false, true, true);
    if (!w.sending()) return;
    w.i2(page);
    w.i2(slot);
    w.row(row, (uint32_t)std::abs((int)row->len));
    if (sync_let_insert_lost()) return;
    w.post();
}

void sync_btlet_split_insert(Store* s, VStack& path, int16_t page, int16_t slot, BtLRow* row, int n) {
    SyncWriter w(s, SYNC_OP_BTLET_SPLIT_INSERT, false, true, true);
    if (!w.sending()) return;
    sync_put_path(w, &path);
    w.i2(page);
    w.i2(slot);
    w.row(row, (uint32_t)std::abs((int)row->len));
    w.i4(n);
    if (sync_let_insert_lost()) return;
    w.post();
}

void sync_btlet_delete(Store* s, int16_t page, int16_t slot) {
    SyncWriter w(s, SYNC_OP_BTLET_DELETE, false, true, true);
    if (!w.sending()) return;
    w.i2(page);
    w.i2(slot);
    w.post();
}

// ---- receivers ----

uint32_t sync_let_store_no(MsgSync* m) {
    if (m->targ_sto) return m->targ_sto;
    GStore g;
    if (!cache_get_gstore(m->gsto_no, g)) return 0;
    return g.dup_store_no;
}

namespace {

void recv_btlet(MsgSync* m, uint32_t len) {
    SyncReader r(m, len);
    uint32_t n = r.left();
    const uint8_t* p = r.bytes(n);
    int op = m->op & SYNC_OP_MASK;
    // Op 20 names its store alone (a duplicate is never converted).
    uint32_t no = op == SYNC_OP_BTLET_CONVERT_FORMAT ? m->targ_sto : sync_let_store_no(m);
    if (!no) {
        if (op == SYNC_OP_BTLET_CONVERT_FORMAT) lm_raise(7, ERR_NO_MAJOR);
        sync_ack(m);
        return;
    }
    on_sync_btlet(op, m->gsto_no, no, p, (int)n);
    sync_ack(m);
}

}  // namespace

void _sync_btlet_init(MsgSync* m, uint32_t len) { recv_btlet(m, len); }
void _sync_btlet_convert_format(MsgSync* m, uint32_t len) { recv_btlet(m, len); }
void _sync_btlet_insert(MsgSync* m, uint32_t len) { recv_btlet(m, len); }
void _sync_btlet_split_insert(MsgSync* m, uint32_t len) { recv_btlet(m, len); }
void _sync_btlet_split1(MsgSync* m, uint32_t len) { recv_btlet(m, len); }
void _sync_btlet_split2(MsgSync* m, uint32_t len) { recv_btlet(m, len); }
void _sync_btlet_delete(MsgSync* m, uint32_t len) { recv_btlet(m, len); }

void register_sync_btlet_ops() {
    // With these senders and receivers linked, the copies of this kind
    // are kept in step: stores of it may have more than one copy.
    __atomic_or_fetch(&gstore_synced_kinds, 1u << GSK_BTREE, __ATOMIC_RELAXED);
    set_sync_recv(SYNC_OP_BTLET_INIT, _sync_btlet_init);
    set_sync_recv(SYNC_OP_BTLET_CONVERT_FORMAT, _sync_btlet_convert_format);
    set_sync_recv(SYNC_OP_BTLET_INSERT, _sync_btlet_insert);
    set_sync_recv(SYNC_OP_BTLET_SPLIT_INSERT, _sync_btlet_split_insert);
    set_sync_recv(SYNC_OP_BTLET_SPLIT1, _sync_btlet_split1);
    set_sync_recv(SYNC_OP_BTLET_SPLIT2, _sync_btlet_split2);
    set_sync_recv(SYNC_OP_BTLET_DELETE, _sync_btlet_delete);
}
