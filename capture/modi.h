// Change capture: the change items and controls that the senders post to the
// change-log nodes, the table of those nodes, and the receiver's delivery.
// Before the capture service starts (the change-log files are not opened
// yet) a log node acknowledges every commit control at once and drops the
// rest, so a transaction's commit never waits for a log that is not there.
#pragma once

#include "runtime/seam.h"

#include <cstdint>

struct TransCtl;
struct Table;
struct MsgBuff;
struct MemCtx;

// The pool of the change receiver (its size shows in the monitor view).
extern MemCtx* modi_mem;

// The change item header (kind 64), 80 bytes, then the data part.
#pragma pack(push, 1)
struct MsgModiDat {
    uint8_t head[24];
    uint8_t action;
    uint8_t parti_no;
    uint16_t spare0;
    int32_t db_id;
    int32_t obj_id;
    int32_t spare1;
    uint64_t tran_id;
    int32_t sp_no;
    int32_t cmd_no;
    int32_t row_cnt;
    int32_t spare2;
    int64_t deliver_time;
    uint16_t lob_num;
    uint16_t spare3;
    uint32_t data_cnt;
};
// The control (kinds 65 and 66), 56 bytes.
struct MsgModiCtl {
    uint8_t head[24];
    uint64_t tran_id;
    uint64_t time;
    uint8_t action;
    uint8_t spare0;
    uint16_t root_nid;
    uint8_t parti_no;
    uint8_t spare1[3];
    int32_t value;
    int32_t spare2;
};
#pragma pack(pop)
static_assert(sizeof(MsgModiDat) == 80 && sizeof(MsgModiCtl) == 56, "capture messages");

struct ModiSrv {
    uint16_t node;   // 0: none
    uint8_t active;
};

enum { MODI_SRV_MAX = 2, MODI_CTL_COMMIT = 2, MODI_CTL_ROLLBACK = 5, MODI_CTL_TO_SAVEPOINT = 6,
       MODI_CTL_CMD = 7 };

LM_UP extern ModiSrv modi_srv_tab[MODI_SRV_MAX];
LM_UP extern int32_t modi_node_num;
extern uint8_t modi_srv_started;

void init_modi_sender();
// The write side of the send lock (taken and released by the write-lock
// thread only), and whether a sender would have to wait now.
void modi_send_wrlock();
void modi_send_unlock();
bool modi_send_lock_busy();

// ---- send pause while a log node joins ----------------------------------------
// The node for which this node holds the send lock for writing (0: none).
extern uint16_t modi_pausing_node;
// Takes the send lock for writing for the joining node.
void pause_modi_send(uint16_t node);
// Marks the node active; when it is the pausing node, enters it in the
// log-node list of every transaction that has sent items and releases the
// write lock.
void resume_modi_send(uint16_t node);
// Releases the write lock when the pausing node is no longer alive.
void check_unlock_wlock();
// A log node is alive but not yet active (it is joining).
LM_UP bool have_gnode_be_joining();
// The write-lock queue and thread (service type 36).
void init_modi_wlock_mgr();
// Queues a pause (call 53) or resume (call 54) from the node that sent it:
// the call number in head.kind_spec, the node in head.src.
LM_UP void deliver_wlock_msg(MsgBuff* m);
void modi_wlock_handle_daem();
// The session suppresses capture: DISABLE_BINLOG is on, or a trigger runs
// while trigger_modify_log_level is 0.
bool modi_capture_suppressed();
// Start-up on one node: the node is its own change-log node.
void modi_single_node_boot();
void init_modi_log_hash_tab(int size);
void deliver_modi_msg(MsgBuff* m);
struct ModiData;
// Files an item under its transaction and partition.
void reg_modi_item(ModiData* item);
// Applies a commit, undo or confirmation control.
void handle_modi_ctl_msg(MsgModiCtl* ctl);
// The handler thread's loop, and one pass over the queue (tests).
void modi_msg_handle_daem();
int modi_handle_queued();
// Returns once every message queued before the call has been handled.
void flush_modi_msg_queue();

// Enters a node in the transaction's list of change-log nodes (once).
void create_modify_stub(TransCtl* ctl, uint16_t node);
// Sends a control to every log node of the transaction; for a commit counts
// one awaited acknowledgement per node before posting.
LM_UP void send_modify_ctls(TransCtl* ctl, int action, int value);
// Sends a DDL text item. The schema prefix quotes the schema's name.
LM_UP void modi_send_ddl(int action, int db_id, int schema_id, int ignored, int obj_id, const char* sql,
                   const Table* table, bool force);
// The modify key of a table registered for change capture, built when force
// is set or while it is not built (catalog/modify_key.cpp).
LM_UP void build_modify_key(Table* table, bool force);
// Counters of the change tasks, read by the monitor view (weak there, so
// that programs without the capture layer read none).
LM_UP extern int64_t vtask_modi_num;
LM_UP extern int64_t vtaskcommit_modi_num;
LM_UP extern int64_t vtaskroll_modi_num;
// The "SET SCHEMA TO ..." prefix for a schema name (empty for null).
char* modi_schema_prefix(const char* schema);

// Appends bytes to the data part at the cursor buffer, chaining a new buffer
// (with a copy of the 80-byte header) when msg_data_size bytes are held.
void modi_put_bytes(MsgBuff*& cur, const void* p, uint32_t n);
// Fixed-width fields are never split: one that does not fit starts the next buffer.
void modi_put_fixed(MsgBuff*& cur, const void* p, uint32_t n);
// Closes the item: the last buffer's data count and length.
void modi_close_item(MsgBuff* last);
// A new item's first buffer on the transaction's gate.
MsgBuff* modi_new_item(int action, int db_id, int obj_id, int parti, TransCtl* ctl);

// ---- row items ------------------------------------------------------------------
struct ROWID;
struct Record;
struct LMVar;

// The log partition (0..modify_log_parti_num-1) of a row of a capture
// source table, from its capture-key values.
int key_hash(const Table* table, const ROWID& rowid, Record* row);
// The hash over raw key bytes (NUMERIC and fixed CHAR values already
// trimmed), carried across the key columns; exposed for the tests.
uint32_t modi_key_bytes_hash(uint32_t h, uint32_t* a, const uint8_t* p, uint32_t n);
// Appends one column value in the wire encoding of row items.
void modi_put_value(MsgBuff*& cur, int32_t type_id, bool is_lob, const LMVar* v);
// "schema.table" of a table.
char* get_full_name(const Table* table);
void modi_send_insert(Table* table, const ROWID& rowid, Record* row);
void modi_send_update(Table* table, const ROWID& rowid, Record* old_row, Record* new_row);
void modi_send_delete(Table* table, const ROWID& rowid, Record* old_row);
// Node-death recovery of change capture (step 20): the dead node's entry
// in the log-node table goes inactive (commits waiting for its
// acknowledgement are counted by the transactions' step 21); on a log node the partitions it was the peer of
// get this node as their major, pending entries of those partitions whose
// root committed are written, and entries of a dead root are dropped (or
// written when the major confirmed them).
LM_UP void modi_on_node_dead(uint16_t node);
