// The node parts of the all-nodes backups and restores over the pipe
// (pipe_backup.cpp): a node writes or reads back its own part of a table
// spread over the cluster, or hands back a text read from a backup file it
// holds; and the completion
// message (kind 71) by which a node part reports its row count to the
// coordinator's waiting record.
//
// The stubs are seams of the backup layer (declared LM_UP: its callers hold
// weak references and refuse with 19067 in a program without this layer).
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct Tablet;
struct MsgBuff;

enum {
    RPC_OP_BACKUP_STORE = 64,
    RPC_OP_RESTORE_TABLE_DATA = 65,
    RPC_OP_RESTORE_SYS_TABLES = 66,
    RPC_OP_RESTORE_META_INFO = 67,
    RPC_OP_RESTORE_TABLE_DEFINE = 68,
    // RPC_OP_RESTORE_INDEX_DEFINE (71) is in cluster/rpc.h.
    MSG_BAK_FIN = 71,           // a node part's row count for a waiting record
    BAK_REQ_MAX = 1 << 20,      // bytes of one request after its transaction context
    BAK_TEXT_MAX = 4096,        // bytes of one path or name in a request
    BAK_KEY_MAX = 256,          // bytes of a backup password
    BAK_STORES_MAX = 1 << 16,   // stores of one op 64 request
    BAK_SLOTS_MAX = 1024,       // slots of one waiting record
};

// ---- the coordinator's waiting record --------------------------------------
// A waiting record is known to the nodes only by an opaque id; a completion
// message is taken only when its id names a record in the waiter list, its
// slot is pending there and its sender is the node the slot was given to.
LM_UP uint64_t bak_waiter_open(int32_t slots);
// Slot slot is pending, expected from node.
LM_UP void bak_waiter_mark(uint64_t id, int32_t slot, uint16_t node);
// The row count of a slot filled without a message (a part run on this node).
LM_UP void bak_waiter_fill(uint64_t id, int32_t slot, int64_t rows);
// Waits until slots 0 .. used - 1 are all clear and returns their total.
// A slot whose node dies, or that stays pending past wait_ms after the
// call, raises 1125; the record stays open (bak_waiter_close removes it).
LM_UP int64_t bak_waiter_wait(uint64_t id, int32_t used, int32_t wait_ms);
LM_UP void bak_waiter_close(uint64_t id);
// Posts kind 71 (waiting id, rows, slot) to node.
LM_UP void send_backup_sto_rows(uint64_t id, int64_t rows, uint16_t node, int32_t slot);
// The handler of kind 71 (the message thread).
void on_msg_backup_ret(MsgBuff* msg);

// ---- the stubs (each returns when the node's part is done) ------------------
// Op 64: node writes its data file of table table_id (database db, the
// caller's) in dir from its stores tablets[first .. first + count - 1].
LM_UP void rpc_backup_store(uint16_t node, const Tablet* tablets, int32_t first, int32_t count, const char* dir,
                            int32_t db, int32_t table_id, const char* key, int32_t compress, uint64_t waiter,
                            int32_t slot);
// Op 65: node imports its data files of dir into table name.
LM_UP void rpc_restore_table_data(uint16_t node, const char* dir, const char* name, uint64_t waiter, int32_t slot,
                                  const char* charset, const char* key);
// Op 66: node applies the catalogue of the database backup dir/META.INFO
// it holds to the caller's database, inside the caller's transaction, as
// the caller's user (who must be the database's administrator or owner
// with the restore right there too); 839 when the file is not on node.
LM_UP void rpc_restore_sys_tables(uint16_t node, const char* dir, const char* key);
// Op 67: the text of entry name of dir/META.INFO on node (null: none).
LM_UP char* rfc_restore_meta_info(uint16_t node, const char* dir, const char* name, const char* key);
// Op 68: the definition text of the file path on node (null: none).
LM_UP char* rpc_restore_table_define(uint16_t node, const char* path);
// Op 71: the index text and count of the file path on node (null: none).
LM_UP char* rpc_restore_index_define(uint16_t node, const char* path, int32_t& count);

// Registers ops 64 to 68 and 71 and the handler of kind 71
// (init_pipe_scan).
void init_pipe_backup();
