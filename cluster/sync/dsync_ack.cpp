// Acknowledgements of dsync messages (kind 63) and their count on the
// committing transaction (on_dsync_resp, transaction/rtrans.h). An
// acknowledgement counts only from a node the transaction expects: this
// node, or a node its senders put in RSTUBS before they sent, or, while a
// row change of the transaction waits for its answer on the node of a major
// copy, any node of the table: that store's copies may acknowledge before
// the answer names them (and on_dsync_resp lists them).
#include <cstring>

#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "cluster/sync/dsync.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"

void sync_ack(MsgSync* m, bool prepared) {
    if (!(m->op & SYNC_ACK_BIT)) return;
    uint16_t node = m->ack_node;
    if (node == (uint16_t)my_node_id) {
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
    if (prepared) a->head.kind_spec = SYNC_SPEC_PREPARED;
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
    count_dsync_ack(a->head.src, a->token, (a->head.kind_spec & SYNC_SPEC_PREPARED) != 0);
}
