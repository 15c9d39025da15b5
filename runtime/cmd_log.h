// COMMAND.LOG (one row per client statement while reg_command is on, and per
// ALTER TABLE, DROP, RENAME and TRUNCATE while reg_ddl is on) and SLOWSQL.LOG
// (one row per statement that ran at least slow_sql_time ms). Same row layout
// and rotation as the other logs (runtime/log.h). Each log has its own leaf
// mutex; the files are opened on their first row.
#pragma once

#include <cstddef>
#include <cstdint>

struct DBC;
struct Thd;
struct LMVar;
struct LogRow;

extern int32_t h_cmdlog;
extern int32_t h_slow_sql;

void open_command_log();
void open_slowsql_log();
void close_command_log();
void close_slowsql_log();

void reg_command(DBC* session, const char* sql, int32_t len);
// The slow-statement row for a statement that started at sys_time_us start.
void reg_slowsql_command(DBC* session, const char* sql, int64_t start);
// The same with the elapsed time already measured (milliseconds).
void reg_slowsql_row(DBC* session, const char* sql, int64_t elapsed_ms);

// fdatasync of COMMAND.LOG under its mutex; false when it is not open.
// (The SQL function FLUSH_COMMAND_LOG answers with it.)
bool sync_command_log();

// The i-th request parameter (0-based) of a parameter array: its type id and
// value cell. Set by the session layer, which owns the parameter layout;
// while null, rows carry no SQL_PARAS.
typedef bool (*ParamItemFn)(const void* params, int32_t i, int32_t* type_id, const LMVar** value);
extern ParamItemFn g_param_item_fn;

// SQL_PARAS of a request with pn parameters per group and gn groups, then the
// row end. mask_text: the statement binds a secret to a placeholder, so the
// values of text parameters are written as '******'.
void reg_command_paras(LogRow* row, int32_t pn, int32_t gn, const void* params, bool mask_text = false);
