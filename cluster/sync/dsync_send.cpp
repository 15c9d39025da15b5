// The sending frame of replica sync: the choice of targets, the bookkeeping
// in the changing transaction, the chain of buffers and the posts.
//
// A sender runs in the thread that changes the store, inside the storage
// unit's serialisation of that store, so the messages of one store are built
// and posted in change order; all its buffers are taken on the gate of its
// global store number, on which the transport keeps posting order.
//
// Chain invariants (what the receiver's merge relies on):
//   1. every buffer repeats the 56-byte header; its length is 56 + the
//      payload bytes it holds, never more than 56 + msg_data_size;
//   2. a fixed-width field lies whole in one buffer;
//   3. no buffer but the first is empty (a string that ends exactly at a
//      buffer's end starts no new one);
//   4. the copies for mirror 2 and the duplicate nodes differ from the
//      built chain only in the target store number of their first buffer.
#include <pthread.h>

#include <cstring>
#include <new>

#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "cluster/sync/dsync.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "storage/store.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"

namespace {

thread_local SyncTargets thd_targets;
thread_local SyncTally* thd_tally;
// The root that the let changes of a served let row call acknowledge to.
thread_local uint16_t thd_ack_node;
thread_local uint64_t thd_ack_tid;
// A served row call whose root asked its proxy to be prepared with it.
thread_local bool thd_prep_with;

// The transaction whose commit waits for an untransactional change made by
// this thread: an active root of this node, or a proxy of a thread serving
// a pipe request with a tally open (its caller's root counts them).
TransCtl* acking_trans() {
    TransCtl* ctl = curr_trans();
    if (!ctl || !ctl->active || !ctl->r_tid) return nullptr;
    if (!ctl->is_proxy) return ctl;
    Thd* thd = curr_thd();
    return thd && thd->in_remote && thd_tally ? ctl : nullptr;
}

int gates() { return msg_gate_num > 0 ? msg_gate_num : 1; }

int payload_room() { return msg_data_size > 0 ? msg_data_size : 1024; }

// A mirror is a target when its node is listed, alive, and its copy is not
// broken.
bool mirror_qualifies(uint16_t node, int state) {
    if (node == 0 || node > (uint16_t)max_node_num) return false;
    if (clu_nodes[node - 1].state != NODE_ALIVE) return false;
    return state != COPY_INVALID;
}

// Step 1 of a writer: the store's mirrors that are targets, mirror 1 and
// then mirror 2, packed into nodes and stores; their count.
int mirror_targets(const Store* s, uint16_t nodes[2], uint32_t stores[2]) {
    int n = 0;
    if (mirror_qualifies(s->mirror_nid1, s->mirror_flags & 3)) {
        nodes[n] = s->mirror_nid1;
        stores[n++] = s->mirror_sto1;
    }
    if (mirror_qualifies(s->mirror_nid2, (s->mirror_flags >> 2) & 3)) {
        nodes[n] = s->mirror_nid2;
        stores[n++] = s->mirror_sto2;
    }
    return n;
}

// A copy of a chain, each buffer up to its own length, taken on the gates of
// the chain; the first buffer's target store number becomes targ.
MsgBuff* copy_chain(MsgBuff* src, uint32_t targ) {
    MsgBuff* first = nullptr;
    MsgBuff* last = nullptr;
    int gate = src->gate;
    for (MsgBuff* b = src; b; b = b->next) {
        MsgBuff* c = alloc_udp_lbuff(gate % gates());
        memcpy(c->data(), b->data(), b->head.len);
        gate = c->gate;
        if (last)
            last->next = c;
        else
            first = c;
        last = c;
    }
    ((MsgSync*)first->data())->targ_sto = targ;
    return first;
}

// ---- runs of row inserts (SyncRunScope) ----
//
// A thread has at most one open run, in its own OpenRun. An open run is
// published in the slot of its store (store number modulo RUN_SLOTS), and
// whoever closes it, its owner or another sender of the store, closes and
// posts it under that slot's mutex; the owner touches its run only under
// that mutex while it is published. Posting under the mutex keeps a
// store's runs in the transport in the order they were closed: a run
// closed at a scope's end, outside the store's change mutex, and posted
// after the mutex was let go could be overtaken by the next run of the
// store, whose rows the major made after it (a copy places a block's rows
// in the order they arrive). Lock order: a store's change mutex, then a run
// slot's, then the transport's.
struct OpenRun {
    uint32_t store_no = 0;
    uint16_t count = 0;
    uint32_t count_at = 0;  // payload offset of the count
    uint64_t next_lsn = 0;  // the store's change number its next row must find
    SyncTransId id{};
    alignas(SyncWriter) unsigned char wmem[sizeof(SyncWriter)];
    SyncWriter* w() { return (SyncWriter*)(void*)wmem; }
};

const int RUN_SLOTS = 256;
struct RunSlot {
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    OpenRun* run = nullptr;  // set under mu; read without it only to see that it is empty
};
RunSlot run_slots[RUN_SLOTS];

thread_local OpenRun thd_run;
thread_local int thd_run_slot = -1;  // the slot this thread's run was published in
thread_local bool thd_run_on;

RunSlot& run_slot_of(uint32_t store_no) { return run_slots[store_no % RUN_SLOTS]; }

struct SlotLock {
    RunSlot& rs;
    explicit SlotLock(RunSlot& r) : rs(r) { pthread_mutex_lock(&rs.mu); }
    ~SlotLock() { pthread_mutex_unlock(&rs.mu); }
    SlotLock(const SlotLock&) = delete;
    SlotLock& operator=(const SlotLock&) = delete;
};

// Under rs.mu: the slot's run closed (its count written after the
// identity), posted, and only then taken out. A sender of the store that
// finds the slot empty without the mutex (post_store_run) posts its change
// at once, so the slot may look empty only once the run is in the
// transport: emptied before the send, a run closed outside the store's
// change mutex (a scope's end) was overtaken by the next change of the
// store, made and posted by another thread meanwhile.
void post_run(RunSlot& rs) {
    OpenRun* r = rs.run;
    SyncWriter* w = r->w();
    w->patch_u2(r->count_at, r->count);
    SyncWriter::Posting p = w->close();
    w->~SyncWriter();
    r->store_no = 0;
    r->count = 0;
#if LM_TEST_HOOKS
    // Test hook: a closed run held back from its send, its slot still held.
    test_hook_pause("LM_TEST_RUN_POST_PAUSE", 10);
#endif
    p.send();
    __atomic_store_n(&rs.run, nullptr, __ATOMIC_RELEASE);
}

// Every sender of store s: the run open on s (any thread's) is posted
// before the sender's own change.
void post_store_run(const Store* s) {
    RunSlot& rs = run_slot_of(s->store_no);
    if (!__atomic_load_n(&rs.run, __ATOMIC_ACQUIRE)) return;
    SlotLock g(rs);
    if (rs.run && rs.run->store_no == s->store_no) post_run(rs);
}

// This thread's run, wherever it is published, posted (nothing when
// another sender closed it already).
void post_own_run() {
    int k = thd_run_slot;
    if (k < 0) return;
    thd_run_slot = -1;
    SlotLock g(run_slots[k]);
    if (run_slots[k].run == &thd_run) post_run(run_slots[k]);
}

}  // namespace

SyncTargets& last_sync_targets() { return thd_targets; }

SyncRunScope::SyncRunScope() : outer_(thd_run_on) { thd_run_on = true; }

SyncRunScope::~SyncRunScope() {
    post_own_run();
    thd_run_on = outer_;
}

bool sync_run_insert(Store* s, short block, short slot, const void* row, int len, int flags) {
    if (!thd_run_on || !s || len < 0 || len > 65535) return false;
    const uint32_t need = 8 + (uint32_t)len;
    SyncTransId id;
    fill_sync_trans_id(id, nullptr);
    RunSlot& rs = run_slot_of(s->store_no);
    auto put_row = [&](SyncWriter* w) {
        w->i2(block);
        w->i2(slot);
        w->u2((uint16_t)flags);
        w->row(row, (uint32_t)len);
    };
    {
        SlotLock g(rs);
        OpenRun* r = rs.run;
        if (r == &thd_run && r->store_no == s->store_no && r->next_lsn == s->lsn && r->count < SYNC_RUN_ROWS_MAX &&
            memcmp(&r->id, &id, sizeof id) == 0 && r->w()->same_targets(s) && r->w()->fits(need)) {
            put_row(r->w());
            r->count++;
            r->next_lsn++;
            return true;
        }
        // Whatever the slot holds goes first: this store's run (ours that
        // can take no more, or another thread's), or another store's, which
        // loses nothing by leaving early.
        if (r) post_run(rs);
    }
    post_own_run();
    // A row a buffer cannot hold with the run's fields goes as op 6.
    if (sizeof(SyncTransId) + 2 + need > (uint32_t)payload_room()) return false;
    OpenRun& n = thd_run;
    SyncWriter* w = new (n.wmem) SyncWriter(s, SYNC_OP_HEAP_INSERT_RUN, true, true);
    if (!w->sending()) {
        // No copy and no duplicate node: op 6 would have sent nothing.
        w->~SyncWriter();
        return true;
    }
    w->trans_id();
    n.count_at = w->at();
    w->u2(0);  // the count, written when the run is closed
    put_row(w);
    n.store_no = s->store_no;
    n.count = 1;
    n.next_lsn = s->lsn + 1;
    n.id = id;
    SlotLock g(rs);
    if (rs.run) post_run(rs);  // another store's, published meanwhile
    __atomic_store_n(&rs.run, &n, __ATOMIC_RELEASE);
    thd_run_slot = (int)(&rs - run_slots);
    return true;
}

SyncTally* sync_tally() { return thd_tally; }

void sync_tally_add(uint16_t node, bool ack) {
    SyncTally* t = thd_tally;
    if (!t || node == 0 || node > 64) return;
    t->touched |= 1ull << (node - 1);
    if (ack) t->asked[node - 1]++;
}

SyncTallyScope::SyncTallyScope() : outer_(thd_tally) {
    memset(&tally, 0, sizeof tally);
    thd_tally = &tally;
}

SyncTallyScope::~SyncTallyScope() { thd_tally = outer_; }

SyncPrepareWithScope::SyncPrepareWithScope(bool on) : outer_(thd_prep_with) { thd_prep_with = on; }

SyncPrepareWithScope::~SyncPrepareWithScope() { thd_prep_with = outer_; }

SyncAckToScope::SyncAckToScope(uint16_t node, uint64_t tid) : node_(thd_ack_node), tid_(thd_ack_tid) {
    thd_ack_node = node;
    thd_ack_tid = tid;
}

SyncAckToScope::~SyncAckToScope() {
    thd_ack_node = node_;
    thd_ack_tid = tid_;
}

void fill_sync_trans_id(SyncTransId& id, TransCtl* ctl) {
    memset(&id, 0, sizeof id);
    if (!ctl) ctl = curr_trans();
    if (!ctl) return;
    id.r_tid = ctl->r_tid;
    id.parent_tid = ctl->parent ? ctl->parent->r_tid : 0;
    id.r_node = ctl->r_nid;
    id.sp_level = (int16_t)ctl->savepoint_level;
    id.curr_cid = ctl->curr_cid;
    id.iso_level = (int16_t)ctl->iso_level;
    id.ro_begin = ctl->read_only ? 1 : 0;
    id.ro_cmd = ctl->cmd_read_only ? 1 : 0;
    id.snap_clock = ctl->snap_clock;
}

SyncWriter::SyncWriter(Store* s, int op, bool txn, bool ack, bool dups) : s_(s), txn_(txn) {
    // A run of this store's rows still open was made before this change.
    if (s) post_store_run(s);
    SyncTargets& t = thd_targets;
    t.count = 0;
    t.nodes[0] = t.nodes[1] = 0;
    if (!s) return;
    // Step 1: mirror 1 and then mirror 2, packed.
    tcount_ = mirror_targets(s, tnodes_, tstores_);
    t.count = (uint8_t)tcount_;
    t.nodes[0] = tnodes_[0];
    t.nodes[1] = tnodes_[1];
    // Step 2: transactional changes reach the duplicate nodes, and the
    // others whose sender asks for it.
    dup_mask_ = txn || dups ? s->dup_mask : 0;
    if (max_node_num < 64) dup_mask_ &= (1ull << max_node_num) - 1;
    if (tcount_ == 0 && dup_mask_ == 0) return;
    TransCtl* ctl = txn ? curr_trans() : nullptr;
    // An untransactional change made for a root on another node: its
    // acknowledgements go there, and the served request's tally tells it.
    bool ack_to = !txn && ack && thd_ack_tid && thd_ack_node;
    if (!txn && ack && !ack_to) ctl = acking_trans();
    if (ack_to) {
        for (int i = 0; i < tcount_; i++) sync_tally_add(tnodes_[i], true);
        for (int n = 1; n <= 64; n++)
            if (dup_mask_ & (1ull << (n - 1))) sync_tally_add((uint16_t)n, true);
    }
    // An acknowledgement goes to the root of a transaction; without one
    // nothing could count it.
    if (!ctl && !ack_to) ack = false;
    // Step 3: the nodes join the transaction and its expected
    // acknowledgements, unless the thread serves a remote pipe request
    // (its caller learns the targets from the last sync targets).
    Thd* thd = curr_thd();
    // A root's change of an autocommit statement asks its copies to be
    // prepared with it (SYNC_SPEC_PREPARE): their acknowledgements then
    // stand for the prepare round's answers. The stubs record what reached
    // each node: a flagged change, a change that is not (its node is
    // prepared in the round), or a let change (no proxy made there).
    bool prep_with = false;
    // create_rtrans_stub takes the transaction's operation mutex; this node
    // never becomes a stub, but an acknowledgement asked of it counts.
    if (ctl && !(thd && thd->in_remote)) {
        prep_with = txn && root_prepares_with_change(ctl);
        StubUse use = !txn ? STUB_LET : prep_with ? STUB_PREPARE_WITH : STUB_PROXY;
        for (int i = 0; i < tcount_; i++) create_rtrans_stub_as(ctl, tnodes_[i], ack ? 1 : 0, use);
        for (int n = 1; n <= 64; n++)
            if (dup_mask_ & (1ull << (n - 1))) create_rtrans_stub_as(ctl, (uint16_t)n, ack ? 1 : 0, use);
    } else if (ctl && thd_tally) {
        // A request of many changes: its caller learns them from the tally.
        for (int i = 0; i < tcount_; i++) sync_tally_add(tnodes_[i], ack);
        for (int n = 1; n <= 64; n++)
            if (dup_mask_ & (1ull << (n - 1))) sync_tally_add((uint16_t)n, ack);
    }
    // A proxy serving a row call its root asked to be prepared with: its
    // changes ask the copies too (the root counts them from the answer).
    if (txn && ctl && ctl->is_proxy && thd && thd->in_remote && thd_prep_with) prep_with = true;
    // Step 4.
    t.x_count = 0;
    t.x_nodes[0] = t.x_nodes[1] = 0;
    if (txn || ack) t.dup_mask = dup_mask_;
    // Step 5: the first buffer.
    first_ = cur_ = alloc_udp_lbuff((int)(s->gsto_no % (uint32_t)gates()));
    MsgSync* h = cur();
    memset(h, 0, sizeof(MsgSync));
    h->head.kind = MSG_DSYNC;
    h->head.src = (uint16_t)my_node_id;
    if (prep_with) h->head.kind_spec = SYNC_SPEC_PREPARE;
    h->op = (uint16_t)((op & SYNC_OP_MASK) | (ack ? SYNC_ACK_BIT : 0));
    h->gsto_no = s->gsto_no;
    h->targ_sto = tcount_ ? tstores_[0] : 0;
    h->src_lsn = s->lsn;
    if (ack_to) {
        h->ack_node = thd_ack_node;
        h->token = thd_ack_tid;
    } else if (ctl) {
        h->ack_node = ctl->r_nid;
        h->token = ctl->r_tid;
    } else {
        h->token = (uint64_t)(uintptr_t)thd;
    }
    cursor_ = 0;
}

SyncWriter::~SyncWriter() {
    if (first_) free_udp_buff(first_);
}

void SyncWriter::next_buffer() {
    MsgBuff* n = alloc_udp_lbuff(cur_->gate % gates());
    MsgSync* h = cur();
    h->head.len = (uint32_t)(sizeof(MsgSync) + cursor_);
    h->cursor = 0;
    memcpy(n->data(), h, sizeof(MsgSync));
    cur_->next = n;
    cur_ = n;
    cursor_ = 0;
}

void SyncWriter::fixed(const void* p, uint32_t n) {
    if (!cur_) return;
    if (cursor_ + n > (uint32_t)payload_room()) next_buffer();
    memcpy(cur()->payload() + cursor_, p, n);
    cursor_ += n;
}

void SyncWriter::bytes(const void* p, uint32_t n) {
    if (!cur_) return;
    const uint8_t* src = (const uint8_t*)p;
    uint32_t room = (uint32_t)payload_room();
    while (n > 0) {
        if (cursor_ >= room) next_buffer();
        uint32_t k = room - cursor_;
        if (k > n) k = n;
        memcpy(cur()->payload() + cursor_, src, k);
        cursor_ += k;
        src += k;
        n -= k;
    }
}

void SyncWriter::ack_to_wait(uint64_t token) {
    if (!first_) return;
    MsgSync* h = (MsgSync*)first_->data();
    h->op = (uint16_t)(h->op | SYNC_ACK_BIT);
    h->ack_node = (uint16_t)my_node_id;
    h->token = token;
    h->head.kind_spec = (uint16_t)(h->head.kind_spec | SYNC_SPEC_WAITER);
}

void SyncWriter::row(const void* p, uint32_t n) {
    if (n > 0xFFFF) n = 0xFFFF;  // callers pass rows of at most 65535 bytes
    u2((uint16_t)n);
    if (n) bytes(p, n);
}

void SyncWriter::trans_id() {
    SyncTransId id;
    fill_sync_trans_id(id, nullptr);
    fixed(&id, sizeof id);
}

bool SyncWriter::fits(uint32_t n) const { return cur_ && cur_ == first_ && cursor_ + n <= (uint32_t)payload_room(); }

void SyncWriter::patch_u2(uint32_t at, uint16_t v) {
    if (!first_) return;
    // The first buffer's payload so far: its cursor while it is the last.
    const uint32_t held = first_ == cur_ ? cursor_ : first_->head.len - (uint32_t)sizeof(MsgSync);
    if (at + 2 > held) return;
    memcpy(((MsgSync*)first_->data())->payload() + at, &v, 2);
}

bool SyncWriter::same_targets(const Store* s) const {
    uint16_t nodes[2] = {0, 0};
    uint32_t stores[2] = {0, 0};
    const int n = mirror_targets(s, nodes, stores);
    uint64_t dm = txn_ ? s->dup_mask : dup_mask_;
    if (txn_ && max_node_num < 64) dm &= (1ull << max_node_num) - 1;
    return n == tcount_ && nodes[0] == tnodes_[0] && nodes[1] == tnodes_[1] && stores[0] == tstores_[0] &&
           stores[1] == tstores_[1] && dm == dup_mask_;
}

SyncWriter::Posting::Posting(Posting&& o) noexcept { *this = static_cast<Posting&&>(o); }

SyncWriter::Posting& SyncWriter::Posting::operator=(Posting&& o) noexcept {
    if (this != &o) {
        if (built) free_udp_buff(built);
        built = o.built;
        tcount = o.tcount;
        memcpy(tnodes, o.tnodes, sizeof tnodes);
        memcpy(tstores, o.tstores, sizeof tstores);
        dup_mask = o.dup_mask;
        o.built = nullptr;
    }
    return *this;
}

SyncWriter::Posting::~Posting() {
    if (built) free_udp_buff(built);
}

SyncWriter::Posting SyncWriter::close() {
    Posting p;
    if (!first_) return p;
    // Step 7: close the last buffer.
    MsgSync* h = cur();
    h->head.len = (uint32_t)(sizeof(MsgSync) + cursor_);
    h->cursor = 0;
    if (!txn_ && !(h->op & SYNC_ACK_BIT)) h->token = 0;
    p.built = first_;
    first_ = cur_ = nullptr;
    p.tcount = tcount_;
    memcpy(p.tnodes, tnodes_, sizeof tnodes_);
    memcpy(p.tstores, tstores_, sizeof tstores_);
    p.dup_mask = dup_mask_;
    return p;
}

void SyncWriter::Posting::send() {
    MsgBuff* m = built;
    if (!m) return;
    built = nullptr;
    // Step 8: the duplicate nodes first, in ascending node order, then the
    // mirrors. A one-buffer message shares its datagram with the other small
    // messages gathered for that node; they leave, in posting order, when
    // this thread next posts anything or waits for acknowledgements (the
    // commit), or at the transport's next tick.
    for (int n = 1; n <= 64; n++)
        if (dup_mask & (1ull << (n - 1))) udp_post_msg_batched((uint16_t)n, copy_chain(m, 0));
    switch (tcount) {
    case 0: free_udp_buff(m); break;
    case 1: udp_post_msg_batched(tnodes[0], m); break;
    default: {
        MsgBuff* second = copy_chain(m, tstores[1]);
        udp_post_msg_batched(tnodes[0], m);
        udp_post_msg_batched(tnodes[1], second);
        break;
    }
    }
}

void SyncWriter::post() { close().send(); }
