// The messages of cluster-wide locks and of the deadlock check (kinds 26 to
// 39), the global-lock thread that handles them, and the master-side table's
// node-death step. Bodies follow the 24-byte message header, in host byte
// order.
#pragma once

#include <cstdint>

struct MsgBuff;

enum {
    MSG_GLOCK_REQ = 27,         // node to master: request a mode
    MSG_CANCEL_GLOCK = 28,      // node to master: withdraw a request
    MSG_GLOCK_GRANT = 29,       // master to node
    MSG_GLOCK_REVOKE = 30,      // master to owner node: make room for a mode
    MSG_GLOCK_CANCEL_REV = 31,  // master to owner node: that request was withdrawn
    MSG_GLOCK_RETURN = 32,      // node to master: give back a mode
    MSG_OWN_GLOCK = 33,         // master to mirror: a node holds a mode
    MSG_REL_GLOCK = 34,         // master to mirror: a node no longer holds a mode
    MSG_OWN_RES = 35,           // waiter's node to the active master: ownerships
    MSG_WAIT_RES = 36,          // waiter's node to the active master: its wait
    MSG_CANCEL_GDL = 37,        // waiter's node to the active master: the wait is over
    MSG_GDL_KILL = 38,          // active master to the victim's node
};

#pragma pack(push, 1)
// Kinds 27 to 32, 40 bytes.
struct MsgGLock {
    uint8_t head[24];
    uint64_t id;   // the global identifier (bit 59 set)
    int32_t mode;  // 1 to 5
    int32_t one;   // 1 in a grant, not read
};
// Kinds 33 and 34, 48 bytes.
struct MsgOwnGLock {
    uint8_t head[24];
    uint16_t node;
    uint8_t pad[6];
    uint64_t id;   // the global identifier (bit 59 set)
    int32_t mode;  // 1 to 5
    int32_t pad2;
};
// Kind 35: count identifiers follow (continued in chained buffers).
struct MsgOwnRes {
    uint8_t head[24];
    uint16_t node;  // of the waiting thread
    uint16_t pad;
    int32_t tid;    // the waiting thread's operating-system id
    int32_t rnode;  // node of the resources
    int32_t cursor;
    int32_t count;
    // uint64_t ids[count]
};
// Kind 36, 40 bytes.
struct MsgWaitRes {
    uint8_t head[24];
    uint16_t node;   // of the waiting thread
    uint16_t rnode;  // of the resource, 0 for a global identifier
    int32_t tid;
    uint64_t id;
};
// Kinds 37 and 38, 28 bytes.
struct MsgGdlTid {
    uint8_t head[24];
    int32_t tid;
};
#pragma pack(pop)
static_assert(sizeof(MsgGLock) == 40, "global-lock message");
static_assert(sizeof(MsgOwnRes) == 44, "ownership report");
static_assert(sizeof(MsgOwnGLock) == 48, "mirror ownership message");
static_assert(sizeof(MsgWaitRes) == 40, "wait report");
static_assert(sizeof(MsgGdlTid) == 28, "deadlock thread message");

// The node that masters global locks: the active master of the first master
// group (this node when it runs alone).
uint16_t glock_master_node();

// Called by the message dispatch for kinds 26 to 39: queues the message for
// the global-lock thread (lock messages ahead of deadlock reports). Takes
// the buffer.
void deliver_glock_msg(MsgBuff* m);
// The global-lock thread's loop (thread type 19).
void glock_msg_handle_daem(void*);
// Handles the queued messages in the calling thread without waiting;
// returns how many (the thread's step, and tests').
int glock_drain_msgs();

// Deadlock-check handlers (deadlock.cpp), run by the global-lock thread;
// each checks the message before it reads it.
void on_msg_own_res(MsgBuff* m);
void on_msg_wait_res(MsgBuff* m);
void on_msg_cancel_gdl(MsgBuff* m);
void on_msg_gdl_kill(MsgBuff* m);

// ---- the mirror of the master table (glock.cpp, glock_mirror.cpp) ----
// An ownership granted by the master (op 152, kind 33, the load at start) and
// one taken back (kind 34), applied to this node's table; false for a record
// out of range.
bool on_sync_own_glock(uint16_t node, uint64_t gid, int32_t mode);
bool on_msg_rel_glock(uint16_t node, uint64_t gid, int32_t mode);
// Every (node, identifier, mode) this node's master table holds, under
// glock_tab_spin (fn must not take it).
void each_glock_ownership(void (*fn)(uint16_t node, uint64_t gid, int32_t mode, void* arg), void* arg);
// Pipe op 1: the table's ownerships streamed to the opener, 14 bytes each
// (u16 node, u64 identifier, i32 mode), then u16 0; the opener's u16 read
// before glock_tab_spin is released.
struct RpcPipe;
void _rpc_load_glocks(RpcPipe* pipe);
// A master that joins a running cluster loads the mirror's ownerships.
void sync_all_glocks(uint16_t mirror);
// Registers op 152 and pipe op 1 (init_glock_mgr).
void init_glock_mirror();
