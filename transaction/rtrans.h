// Remote-transaction control messages (message kind 24): the message, its
// sending, the per-line queues on the receiving node and their server
// threads; and the root side of the change-capture acknowledgement.
// On one node the only action that travels is 13, the change-capture
// acknowledgement that the node's own log server sends to its own root
// transactions; the proxy-side actions come with proxy transactions.
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct TransCtl;
struct MsgBuff;

// The control message: the 24-byte header, then these fields (56 bytes).
#pragma pack(push, 1)
struct MsgRTrans {
    uint8_t head[24];
    int32_t action;
    int32_t arg;
    int32_t thread_id;
    int32_t pad;
    uint64_t tid;
    uint64_t commit_clock;
};
#pragma pack(pop)
static_assert(sizeof(MsgRTrans) == 56, "control message");

enum { RTRANS_ACK = 12, RTRANS_MODI_ACK = 13, RTRANS_LINE_MAX = 32 };

// A remote stub: a node that holds a proxy of a transaction, or a change-log
// node that must confirm its commit. State: 0 nothing outstanding, 1 a
// message awaits its acknowledgement, 2 acknowledged.
struct RStub {
    RStub* next;
    uint16_t node;
    uint16_t state;
};

extern int32_t rtrans_line_num;

// Proxy table and lines; starts one server thread per line.
void init_trans_proxy(int proxy_hash_size, int line_count);
void send_rtrans_ctl(uint16_t node, uint64_t tid, int action, int arg, int thread_id);
void deliver_rtrans_msg(MsgBuff* m);
// Root side of action 13.
void on_modi_srv_resp(uint16_t node, uint64_t tid);

// Stubs come from one shared pool and go back to it; never freed.
RStub* take_rstub();
void give_rstubs(RStub* list);
// Waits (kind 25) until every change-log node that got the commit control
// has acknowledged it, then gives the stubs back.
void wait_modify_finish(TransCtl* ctl);

// ---- proxy transactions (not built yet): seams ----
// Binds the running thread to the transaction of a remote request or a
// replica change (the local block when its root is this node, else the
// proxy of (root node, root id), made when needed).
LM_UP void touch_proxy_trans(uint16_t root_node, uint64_t root_tid, uint64_t outer_root_tid, int savepoint_level,
                             uint32_t command_id, int iso_level, bool begin_read_only, bool command_read_only,
                             uint64_t snap_clock);
// Counts one replica acknowledgement from node for transaction tid and
// wakes its committer when the count reaches want_sync.
LM_UP void on_dsync_resp(uint16_t node, uint64_t tid);
