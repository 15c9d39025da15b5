// LOB store replica ops (52 to 56): the senders the LOB store operations
// call on the major copy inside the store's change mutex (allocation map
// byte, meta piece, LobCtl save, index entries, data piece), and their
// receivers on the copies, which check the payload against the merged
// length and hand the change to the LOB store's appliers
// (storage/lob_sync.cpp).
//
// The LobCtl save and the data piece carry the sender's transaction
// identity: the receiver binds the data-sync thread to that transaction (its
// proxy here) for the apply, binds it back after, and acknowledges when
// asked (a save always asks, a write on its last piece). The map, meta and
// index ops travel outside any transaction and ask for nothing; they too
// reach the nodes building a duplicate of the store, whose pieces would
// otherwise differ from the major copy's.
//
// A message names its copy by the target store, which must exist and
// belong to the message's global store (847); one for a duplicate node
// (target 0) goes to this node's duplicate from the cached global store, or
// is dropped when there is none. A payload that is short, longer than its
// fields, or whose counts disagree (a LobCtl that is not 120 bytes, an index
// run whose byte count is not 8 per entry or that leaves its piece) raises
// ERR_DATA_FORMAT before anything is changed.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>
#include <vector>

#include "cluster/rfc.h"
#include "cluster/sync/dsync.h"
#include "cluster/sync/sync_rows.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/lob.h"
#include "storage/store.h"
#include "storage/store_int.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"

// ---- senders ----

void sync_lob_alloc_info(Store* s, int free, int byte_index, unsigned char value) {
    SyncWriter w(s, SYNC_OP_LOB_ALLOC_INFO, false, false, true);
    if (!w.sending()) return;
    w.i4(free);
    w.i4(byte_index);
    w.u1(value);
    w.post();
}

void sync_loblet_init_meta(Store* s, uint64_t pos) {
    SyncWriter w(s, SYNC_OP_LOB_INIT_META, false, false, true);
    if (!w.sending()) return;
    w.u8(pos);
    w.post();
}

void sync_loblet_save_lob_ctl(Store* s, const LobCtl* ctl, int flags) {
    SyncWriter w(s, SYNC_OP_LOB_SAVE_CTL, true, true);
    if (!w.sending()) return;
    w.trans_id();
    w.i2((int16_t)flags);
    w.u2((uint16_t)sizeof(LobCtl));
    w.bytes(ctl, sizeof(LobCtl));
    w.post();
}

void sync_set_lob_idx(Store* s, uint64_t pos, int first, const uint64_t* entries, int n) {
    SyncWriter w(s, SYNC_OP_LOB_SET_IDX, false, false, true);
    if (!w.sending()) return;
    w.u8(pos);
    w.i4(first);
    w.i4(n);
    w.u2((uint16_t)(8 * n));
    if (n > 0) w.bytes(entries, 8 * (uint32_t)n);
    w.post();
}

void sync_write_lob_data(Store* s, uint64_t pos, const void* data, int len, int flags, bool ack) {
    // A piece holds less than a block; a longer one cannot be a piece.
    if (len < 0 || len > 0xFFFF) lm_raise(7, ERR_LOB_WRITE);
    SyncWriter w(s, SYNC_OP_LOB_WRITE_DATA, true, ack);
    if (!w.sending()) return;
    w.trans_id();
    w.i4(flags);
    w.u8(pos);
    w.u2((uint16_t)len);
    if (len) w.bytes(data, (uint32_t)len);
    w.post();
}

// ---- receivers ----

namespace {

static_assert(sizeof(LobCtl) == 120, "a LobCtl travels as 120 bytes");

// Binds the data-sync thread to the sender's transaction for one apply and
// back to its own block when the scope ends (the line's error path binds
// back too when the apply raises).
struct TransBind {
    explicit TransBind(const SyncTransId& id) {
        touch_proxy_trans(id.r_node, id.r_tid, id.parent_tid, id.sp_level, id.curr_cid, id.iso_level, id.ro_begin != 0,
                          id.ro_cmd != 0, id.snap_clock);
    }
    ~TransBind() {
        Thd* t = curr_thd();
        if (t && t->own_trans && t->curr_trans != t->own_trans) bind_trans_thd(t, t->own_trans);
    }
    TransBind(const TransBind&) = delete;
    TransBind& operator=(const TransBind&) = delete;
};

// Nothing may follow the op's fields.
void at_end(const SyncReader& r) {
    if (r.left() != 0) lm_raise(7, ERR_DATA_FORMAT);
}

}  // namespace

void _sync_lob_alloc_info(MsgSync* m, uint32_t len) {
    SyncReader r(m, len);
    int32_t free = r.i4(), index = r.i4();
    uint8_t value = r.u1();
    at_end(r);
    if (free < 0 || index < 0) lm_raise(7, ERR_DATA_FORMAT);
    Store* s = sync_heap_store(m);
    if (s) on_sync_lob_alloc_info(s, free, index, value);
}

void _sync_loblet_init_meta(MsgSync* m, uint32_t len) {
    SyncReader r(m, len);
    uint64_t pos = r.u8();
    at_end(r);
    Store* s = sync_heap_store(m);
    if (s) on_sync_loblet_init_meta(s, pos);
}

void _sync_loblet_save_lob_ctl(MsgSync* m, uint32_t len) {
    SyncReader r(m, len);
    SyncTransId id;
    r.trans_id(id);
    int16_t flags = r.i2();
    if (r.u2() != sizeof(LobCtl)) lm_raise(7, ERR_DATA_FORMAT);
    LobCtl ctl;
    memcpy(&ctl, r.bytes(sizeof ctl), sizeof ctl);
    at_end(r);
    Store* s = sync_heap_store(m);
    {
        TransBind bind(id);
        if (s) on_sync_loblet_save_lob_ctl(s, &ctl, flags);
    }
    sync_ack(m);
}

void _sync_set_lob_idx(MsgSync* m, uint32_t len) {
    SyncReader r(m, len);
    uint64_t pos = r.u8();
    int32_t first = r.i4(), n = r.i4();
    uint16_t bytes = r.u2();
    if (first < 0 || n < 0 || n > lob_fanout() || first > lob_fanout() - n || bytes != 8 * n)
        lm_raise(7, ERR_DATA_FORMAT);
    std::vector<uint64_t> entries((size_t)n);
    if (n) memcpy(entries.data(), r.bytes(bytes), bytes);
    at_end(r);
    Store* s = sync_heap_store(m);
    if (s) on_sync_reg_lob_idx(s, pos, first, n ? entries.data() : nullptr, n);
}

void _sync_write_lob_data(MsgSync* m, uint32_t len) {
    SyncReader r(m, len);
    SyncTransId id;
    r.trans_id(id);
    int32_t flags = r.i4();
    uint64_t pos = r.u8();
    uint16_t n = r.u2();
    const uint8_t* data = r.bytes(n);
    at_end(r);
    if (lpos_off(pos) + (int)n > lob_payload()) lm_raise(7, ERR_DATA_FORMAT);
    Store* s = sync_heap_store(m);
    {
        TransBind bind(id);
        if (s) on_sync_write_lob_data(s, pos, data, n, flags);
    }
    sync_ack(m);
}

void register_sync_lob_ops() {
    // With these senders and receivers linked, the copies of LOB stores are
    // kept in step: they may have more than one copy.
    __atomic_or_fetch(&gstore_synced_kinds, 1u << GSK_LOB, __ATOMIC_RELAXED);
    set_sync_recv(SYNC_OP_LOB_ALLOC_INFO, _sync_lob_alloc_info);
    set_sync_recv(SYNC_OP_LOB_INIT_META, _sync_loblet_init_meta);
    set_sync_recv(SYNC_OP_LOB_SAVE_CTL, _sync_loblet_save_lob_ctl);
    set_sync_recv(SYNC_OP_LOB_SET_IDX, _sync_set_lob_idx);
    set_sync_recv(SYNC_OP_LOB_WRITE_DATA, _sync_write_lob_data);
}
