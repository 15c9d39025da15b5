// rnt_invalid_copy: a node that found a copy of a store unusable tells the
// active master of the store's group (message kind 25, no answer). Kept
// apart so that a program may link its own (the storage tests record it).
#include <cstring>

#include "cluster/clu_config.h"
#include "cluster/listen.h"
#include "cluster/marshal.h"
#include "cluster/msg.h"
#include "cluster/rfc.h"

namespace {
enum { MSG_GSTO_NOT = 25, GSTO_NOT_INVALID = 4, GSTO_NOT_LEN = 44 };
}  // namespace

void rnt_invalid_copy(int32_t gsto_no, int32_t node_id, int32_t store_no) {
    int32_t master = gstore_master((uint32_t)gsto_no);
    if (master < 1 || master > max_node_num) return;
    if (!msg_mem) init_msg_buffs();
    MsgBuff* m = alloc_udp_lbuff(-1);
    memset(m->data(), 0, CALL_HEAD);
    MsgHead* h = (MsgHead*)m->data();
    h->kind = MSG_GSTO_NOT;
    h->frag_cnt = 1;
    h->src = (uint16_t)my_node_id;
    h->len = GSTO_NOT_LEN;
    int32_t op = GSTO_NOT_INVALID;
    uint32_t fields[3] = {(uint32_t)gsto_no, (uint32_t)node_id, (uint32_t)store_no};
    memcpy(m->data() + 0x18, &op, 4);
    memcpy(m->data() + 0x20, fields, sizeof fields);
    // Fire and forget: a master that is down misses it.
    udp_post_msg((uint16_t)master, m);
}
