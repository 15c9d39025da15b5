// ALTER CLUSTER: add a node to the cluster description, drop an offline
// node from it, or stop a node. The change is applied on this node first
// (the node table and cluster.ini, rewritten whole) and posted to the other
// running nodes only when that succeeded; every node applies the same
// message (kind 61, operation 1) with on_msg_alter_system.
#pragma once

#include <cstddef>
#include <cstdint>

struct AlterCluStmt;
struct MsgBuff;

enum { CLU_ALT_ADD = 1, CLU_ALT_STOP = 2, CLU_ALT_DROP = 3 };
// The system-synchronisation message kind and its alter-system operation.
// Operation 2 reports a change that failed on the receiving node to its
// sender: i32 action, node, error level and error index.
enum { MSG_SYS_SYNC = 61, SYS_SYNC_ALTER = 1, SYS_SYNC_REPORT = 2, ALT_MSG_HEAD = 56 };

// The statement (the caller has checked the system database and the right).
void alter_cluster(AlterCluStmt* stmt);

// A new message buffer holding the statement's message; error 1134 when the
// description does not fit one buffer.
MsgBuff* build_alt_msg(const AlterCluStmt* stmt);

// Returns when the description is acceptable for that node number, else
// raises 1134 (22002).
void check_new_node_info(int32_t node, const char* describe);

// The payload of a received message and the read position in it.
struct AltMsgView {
    const uint8_t* p;
    uint32_t len;
    uint32_t pos;
};
// The payload view of a message built by build_alt_msg.
AltMsgView alt_msg_view(MsgBuff* m);
// Applies a message; advances the read position over the fields it reads.
// Stopping or dropping this node takes a checkpoint and ends the process
// with status 2.
void on_msg_alter_system(AltMsgView* view);

// The receiver of kind 61 (a node-message task; the buffer is freed by the
// dispatcher): op 1 from a configured, running master is applied with
// on_msg_alter_system, from any other node dropped and logged; a change
// that fails (level 3 or below) is logged and reported to its sender with
// op 2, which the sender logs. Locks the attempt took are released.
void on_msg_sys_sync(MsgBuff* m);
// Registers it (at start).
void init_sys_sync_msg();

// The next item of a node description from *pos: key and value (each cap
// bytes with the NUL); true when both are non-empty.
bool get_setup(const char* text, size_t* pos, char* key, char* value, size_t cap);
