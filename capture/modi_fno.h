// Change-log file numbers: the rows of SYS_MODIFY_LOGS (oldest and newest
// data-file number per database and partition) and the transaction frame in
// which every capture catalogue write runs.
#pragma once

#include <cstdint>
#include <functional>

struct List;
struct SysFuncArgs;
struct LMVar;

// MAX_FILE_NO / MIN_FILE_NO of (db, partition); 0 when there is no row.
int get_modify_log_max_fn(int db, int parti_no);
int get_modify_log_min_fn(int db, int parti_no);
// Sets MAX_FILE_NO, inserting the row (MIN_FILE_NO 0) when missing.
void set_modify_log_max_fn(int db, int parti_no, int file_no);
// Sets MIN_FILE_NO of an existing row; nothing when there is none.
void set_modify_log_min_fn(int db, int parti_no, int file_no);
// The rows of a partition, every database: datum.lval = db << 32 | MAX_FILE_NO
// (current context); empty before the system tables are open.
List* modify_log_rows(int parti_no);

// Runs write in a transaction of its own: refuses inside a trigger (1273),
// commits the caller's open work first, commits the write, and begins a
// transaction of the caller's mode again when one was open.
void modi_own_trans(const std::function<void()>& write);

// Sends the switch-file item of the current database (no right checked).
void modi_switch_file();

// BLDIN_SWITCH_FILE: the DBA right, then modi_switch_file.
void bldin_switch_file(SysFuncArgs* args, LMVar* result);
