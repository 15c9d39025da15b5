// BACKUP and EXPORT: the statement methods, the table entry writers, the
// list of running backups, and the GET_DDL built-ins.
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct BackupStmt;
struct Table;
class BackupFile;
struct SysFuncArgs;
struct LMVar;
struct MemCtx;
struct SRow;
template <class T>
struct XVector;

// The statement (kinds 0 to 4 BACKUP, 6 and 7 EXPORT); the dispatcher's
// entry, reached through a weak reference from the SQL layer.
LM_UP void do_backup(BackupStmt* stmt);

// The five methods, by kind.
void do_backup_sys(BackupStmt* stmt);
void do_backup_db(BackupStmt* stmt);
void do_backup_user(BackupStmt* stmt);
void do_backup_schema(BackupStmt* stmt);
void do_backup_table(BackupStmt* stmt);

// The table entry ("schema.table"): charset name, CREATE TABLE text with
// "%s", rows, a 64-bit 0, the index count and text. Returns the rows.
int64_t export_table(BackupFile* file, Table* table);
int64_t export_table_data(BackupFile* file, Table* table);
// The row records of one store of a heap table held on this node (the node
// part of an all-nodes backup); 1148 when the store is no longer the major
// copy, 19067 for a table that is not a heap.
int64_t export_store_rows(BackupFile* file, Table* table, uint32_t store);
void export_index_define(BackupFile* file, Table* table);
// "$SYS_TABLES": system tables 0 to 43 but 24 and 36, rows of the session's
// database.
void export_sys_table(BackupFile* file);
// The entry name of a table: schema and table joined by ".", a "." or "\"
// inside either name written with a "\" before it.
char* backup_entry_name(const char* schema, const char* table);
// The all-nodes forms (a directory tree under the path); this node writes
// the whole tree when it runs alone.
void backup_table_all_nodes(BackupStmt* stmt, Table* table);
void backup_schema_all_nodes(BackupStmt* stmt, int32_t schema_id);
void backup_user_all_nodes(BackupStmt* stmt, int32_t user_id);
void backup_db_all_nodes(BackupStmt* stmt, const char* db_name);
// The node part of an all-nodes table backup: this node's data file
// data_<node>_000000.exp in dir (made, with the directories above it
// inside their mapping, when missing) holding the rows of the given stores
// of the table, all on this node. Returns the rows written.
struct Tablet;
int64_t export_table_local_data(const char* dir, Table* table, const Tablet* stores, int32_t store_num,
                                const char* key, int32_t compress);
// The database's shared lock, held to the end of the statement's
// transaction so that ALTER and DROP DATABASE, which take it exclusively,
// wait for the backup (its own wait is bounded by the session's lock
// time-out, 874 past it).
void lock_backup_db(int32_t db);
// A name as a trace line may carry it: control bytes as \xNN, at most 256
// bytes (current context).
char* backup_trace_text(const char* text);
// An informational message, translated, to the session's client and the
// server's console.
void backup_tell(const char* text);
// An informational "M" reply of UTF-8 text to the session's client, flushed
// at once; nothing for a thread without a client.
void backup_send_info(const char* utf8);
// The per-table client message.
void send_export_info(const char* name, int64_t rows);

// EXPORT of changed rows.
void export_table_changes(const char* name, uint64_t from, uint64_t to);
void export_database_changes(uint64_t from, uint64_t to);

// ---- running backups and restores -------------------------------------------------
struct BackupInfo {
    int32_t node;
    int32_t type;        // 1 backup, 2 restore
    int32_t node_flags;
    int32_t model;       // 1 database, 2 user, 3 schema, 4 table, 5 node data of a table
    const char* path;    // not owned
    int64_t total;
    int64_t done;
    int64_t rows;
    int64_t start_time;  // microseconds
};
// At boot: empties the list and registers the rows of SYS_ALL_RESTORES.
LM_UP void init_backup_info();
// One row per record, in list order, under the list's lock.
void sys_restores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// Registers a record (general pool); remove it with unreg_backup_info on
// every path.
BackupInfo* reg_backup_info(int32_t type, int32_t model, const char* path, int64_t total);
void unreg_backup_info(BackupInfo* info);
// Number of records (tests and the view).
int32_t backup_info_count();

// ---- GET_DDL ----------------------------------------------------------------------
// The CREATE text of an object (kind 5 table, 10 its indexes; the other
// catalogue kinds an empty text; 245 for the rest), in the session's
// character set, as a CLOB descriptor of the current context.
void get_obj_ddl(int32_t kind, const char* name, LMVar* result);
void bldin_get_ddl(SysFuncArgs* args, LMVar* result);
void bldin_get_ddl_p3(SysFuncArgs* args, LMVar* result);
void bldin_get_ddl_index(SysFuncArgs* args, LMVar* result);

// ---- The table dump (dump_table.cpp) ----------------------------------------------
// DUMP_TABLE(table, condition, file, to client, with DDL): the rows as INSERT
// statements; needs SELECT on the table, the condition is one boolean
// expression over it, the file a new one under the mount map. The number of
// statements becomes the session's row count.
void bldin_dump_table(SysFuncArgs* args, LMVar* result);
// Appends the UTF-8 literal of a not-NULL value of the type.
struct XString;
void bin2utf8str(XString& out, int type, LMVar* value);

// ---- Backup plans (bak_plan.cpp) ---------------------------------------------------
// Built-in procedures over SYS_BACKUP_PLANS and SYS_BACKUP_ITEMS of the
// current database; each needs the BACKUP right, a system backup plan the
// administrator in the system database. None writes its result cell.
void bldin_bak_create_plan(SysFuncArgs* args, LMVar* result);
void bldin_bak_modify_plan_state(SysFuncArgs* args, LMVar* result);
void bldin_bak_drop_plan(SysFuncArgs* args, LMVar* result);
void bldin_bak_add_bak_item(SysFuncArgs* args, LMVar* result);
void bldin_bak_add_inc_item(SysFuncArgs* args, LMVar* result);
void bldin_bak_add_exp_item(SysFuncArgs* args, LMVar* result);
void bldin_bak_add_file_item(SysFuncArgs* args, LMVar* result);
void bldin_bak_drop_item_by_no(SysFuncArgs* args, LMVar* result);
void bldin_bak_drop_item_by_objname(SysFuncArgs* args, LMVar* result);
void bldin_bak_modify_plan_curr_item(SysFuncArgs* args, LMVar* result);
void bldin_bak_modify_item_run_time(SysFuncArgs* args, LMVar* result);
