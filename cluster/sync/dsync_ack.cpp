// Acknowledgements of dsync messages (kind 63) and their count on the
// committing transaction (on_dsync_resp, transaction/rtrans.h). An
// acknowledgement counts only from a node the transaction expects: this
// node, or a node its senders put in RSTUBS before they sent, or, while a
// row change of the transaction waits for its answer on the node of a major
// copy, any node of the table: that store's copies may acknowledge before
// the answer names them (and on_dsync_resp lists them).
//
// A sender's own wait (SyncCopyWait) counts the acknowledgements that carry
// SYNC_SPEC_WAITER, by its token, apart from every transaction: its waits
// are linked in one list under one mutex, each on its waiting thread's
// stack, and an acknowledgement wakes them all to look at their own.
#include <pthread.h>
#include <time.h>

#include <cstring>

#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "cluster/sync/dsync.h"
#include "runtime/mono_clock.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"

namespace {

pthread_mutex_t copy_wait_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t copy_wait_cv = PTHREAD_COND_INITIALIZER;
SyncCopyWait* copy_waits;
uint64_t copy_wait_seq;

bool node_bit_ok(uint16_t node) { return node >= 1 && node <= 64 && node <= (uint16_t)max_node_num; }

bool live(uint16_t node) { return node_bit_ok(node) && clu_nodes[node - 1].state == NODE_ALIVE; }

}  // namespace

SyncCopyWait::SyncCopyWait() {
    pthread_mutex_lock(&copy_wait_mu);
    token_ = ++copy_wait_seq;
    next_ = copy_waits;
    copy_waits = this;
    pthread_mutex_unlock(&copy_wait_mu);
}

SyncCopyWait::~SyncCopyWait() {
    pthread_mutex_lock(&copy_wait_mu);
    for (SyncCopyWait** p = &copy_waits; *p; p = &(*p)->next_)
        if (*p == this) {
            *p = next_;
            break;
        }
    pthread_mutex_unlock(&copy_wait_mu);
}

void SyncCopyWait::ask(uint16_t node) {
    if (!node_bit_ok(node)) return;
    pthread_mutex_lock(&copy_wait_mu);
    asked_ |= 1ull << (node - 1);
    pthread_mutex_unlock(&copy_wait_mu);
}

uint64_t SyncCopyWait::wait(int64_t ms) {
    const int64_t end = mono_us() + ms * 1000;
    pthread_mutex_lock(&copy_wait_mu);
    uint64_t left = 0;
    for (;;) {
        // The nodes still owed: a node that is not alive any more never
        // answers (its copy is repaired when it comes back).
        left = 0;
        for (uint16_t n = 1; n <= 64; n++)
            if ((asked_ & ~got_ & (1ull << (n - 1))) && live(n)) left |= 1ull << (n - 1);
        if (!left || mono_us() >= end) break;
        // Woken by every acknowledgement, and at least every 100 ms to see
        // the nodes' deaths.
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_nsec += 100 * 1000000L;
        if (ts.tv_nsec >= 1000000000L) {
            ts.tv_sec++;
            ts.tv_nsec -= 1000000000L;
        }
        pthread_cond_timedwait(&copy_wait_cv, &copy_wait_mu, &ts);
    }
    pthread_mutex_unlock(&copy_wait_mu);
    return left;
}

bool count_copy_wait(uint16_t node, uint64_t token) {
    bool counted = false;
    if (node_bit_ok(node)) {
        pthread_mutex_lock(&copy_wait_mu);
        for (SyncCopyWait* w = copy_waits; w; w = w->next_)
            if (w->token_ == token) {
                counted = (w->asked_ & (1ull << (node - 1))) != 0;
                if (counted) w->got_ |= 1ull << (node - 1);
                break;
            }
        if (counted) pthread_cond_broadcast(&copy_wait_cv);
        pthread_mutex_unlock(&copy_wait_mu);
    }
    if (!counted) __atomic_add_fetch(&dsync_ack_drop_num, 1, __ATOMIC_RELAXED);
    return counted;
}

void sync_ack(MsgSync* m, bool prepared) {
    if (!(m->op & SYNC_ACK_BIT)) return;
    uint16_t node = m->ack_node;
    const bool to_wait = (m->head.kind_spec & SYNC_SPEC_WAITER) != 0;
    if (node == (uint16_t)my_node_id) {
        if (to_wait)
            count_copy_wait(node, m->token);
        else
            count_dsync_ack(node, m->token, prepared);
        return;
    }
    if (node == 0 || node > (uint16_t)max_node_num) return;
    MsgBuff* b = alloc_udp_lbuff(-1);
    MsgSyncAck* a = (MsgSyncAck*)b->data();
    memset(a, 0, sizeof *a);
    a->head.kind = MSG_DSYNC_ACK;
    a->head.src = (uint16_t)my_node_id;
    a->head.len = sizeof(MsgSyncAck);
    if (to_wait)
        a->head.kind_spec = SYNC_SPEC_WAITER;
    else if (prepared)
        a->head.kind_spec = SYNC_SPEC_PREPARED;
    a->token = m->token;
    udp_post_msg_batched(node, b);
}

bool dsync_ack_expected(uint16_t node, uint64_t tid) {
    TransCtl* ctl = tid ? get_trans_ctl(tid) : nullptr;
    if (!ctl) return false;
    bool expected = false;
    pthread_mutex_lock(trans_op_mutex(ctl));
    if (ctl->l_tid == tid) {
        expected = node == (uint16_t)my_node_id;
        for (RStub* s = (RStub*)ctl->rstubs; s && !expected; s = s->next)
            if (s->node == node) expected = true;
        if (!expected && ctl->rrow_calls > 0 && node >= 1 && node <= (uint16_t)max_node_num) expected = true;
    }
    pthread_mutex_unlock(trans_op_mutex(ctl));
    return expected;
}

bool count_dsync_ack(uint16_t node, uint64_t tid, bool prepared) {
    if (!dsync_ack_expected(node, tid)) {
        __atomic_add_fetch(&dsync_ack_drop_num, 1, __ATOMIC_RELAXED);
        return false;
    }
    on_dsync_resp(node, tid, prepared);
    return true;
}

void on_dsync_ack_msg(MsgBuff* b) {
    if (b->head.len < sizeof(MsgSyncAck)) {
        __atomic_add_fetch(&dsync_ack_drop_num, 1, __ATOMIC_RELAXED);
        return;
    }
    MsgSyncAck* a = (MsgSyncAck*)b->data();
    if (a->head.kind_spec & SYNC_SPEC_WAITER) {
        count_copy_wait(a->head.src, a->token);
        return;
    }
    count_dsync_ack(a->head.src, a->token, (a->head.kind_spec & SYNC_SPEC_PREPARED) != 0);
}
