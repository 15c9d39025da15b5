// Automatic analysis: the registration table of the active master, the
// report and check jobs, the analysis queue and thread (see
// analyze_auto.cpp).
#pragma once

#include "runtime/seam.h"

#include <cstdint>

struct AnalyzeTask {
    AnalyzeTask* next;
    int32_t db;
    int32_t table;
    uint16_t node;
    uint16_t mode;
    uint8_t interval;
    uint8_t fast;       // fast index analysis instead of a full one
    uint8_t threshold;  // the change threshold was passed
};

extern int64_t g_schedule_time;  // the last daily run's nominal time (0 before the first check)

// Creates the pool, the table and the queue; with start_thread the
// analysis thread (thread type 29) is started too.
void init_statis_analyze_mgr(int32_t size, bool start_thread);
// Queues the report job (600 s) and the two check jobs (60 s).
void schedule_statis_jobs();
void sys_reg_statis(uint16_t node, int32_t db, int32_t table, uint64_t lsn, uint64_t rows, int32_t policy,
                    int32_t period, int32_t threshold, int32_t level);
void sys_unreg_statis(int32_t db, int32_t table);
// Removes the table on the active master (errors of the remote call are
// ignored).
void unreg_statis(int32_t db, int32_t table);
// The master's side of a report (pipe operation 57's stream): count, then
// per table db, table, change counter, rows, policy, period, threshold,
// level; entries with a change counter of 0 are not registered.
void reg_statis_from(const char* data, uint32_t len, uint16_t node);
void recompute_tables_statis_info(void* arg);
void check_tables_immediate(void* arg);
void check_tables_timer(void* arg);
void add_analyze_task(uint16_t node, int32_t db, int32_t table, int32_t policy, int32_t level, bool fast,
                      bool threshold);
// Copies up to max queued tasks (test and report helper).
int32_t analyze_queue_peek(AnalyzeTask* out, int32_t max);
// The analysis thread's steps: the next queued task, and one task run
// (errors traced under ANALYZE_ERR, the entry freed for the next check).
AnalyzeTask* take_analyze_task();
void run_analyze_task(AnalyzeTask* task);
void analyze_table_daem(void* arg);
// One full automatic analysis in a transaction of its own.
void auto_analyze_table(int32_t db, int32_t table, int32_t mode, int32_t interval, bool auto_interval,
                        bool threshold);
// Applies a new analyze_time ("HH:MM:SS"): the daily reference becomes its
// most recent past occurrence.
LM_UP void alter_analyze_time(const char* text);

// The cluster's side (remote calls 126, 127, 128 and pipe operation 57 to
// another node) is cluster/rfc.h's; one node never needs it.
