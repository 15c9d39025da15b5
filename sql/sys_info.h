// What the server tells about itself: the result sets of SHOW MEM_STATUS,
// SERVER_INFO, DB_INFO, SYS_VARS, CHARSETS, RUN_INFO, CTL_VARS and CLUSTERS,
// and the row makers of their virtual system tables. Senders write an "A"
// description and "R" rows into the session's output; makers append one
// serialised row per table row, made in the context they are given. Both
// read the live counters without locks: a row is a set of separate reads.
#pragma once

#include <cstdint>

struct DBC;
struct MemCtx;
struct SRow;
template <class T>
struct XVector;

// The run counters of SYS_RUN_INFO and SYS_MONITORS, read without locks.
struct RunFigures {
    int64_t req, buff_r, disk_r, disk_rb, disk_w, disk_wb, net_r, net_w, lock_req, dead_lock;
    int32_t locks[5], lock_wait, act_trans;
    int64_t min_tid, max_tid, xlog_wpos, xlog_ckpt, send_msg, recv_msg;
    int32_t delay_sto, dropped_sto, free_sto;
};
RunFigures run_figures();

// SHOW GSTORES: "A" with 12 INTEGER columns (GSTO_NO, HEAD_NO, NEXT_NO,
// SPLIT_NUM, STORE_STA, STORE_NUM, NODE_ID1..3, STORE_NO1..3), then one "R"
// per global-store record in use that the active master of the session's
// database's group keeps. 19067 on a node that is not that master (the
// cluster's store report pipe is not built).
void send_gstores_info(DBC* dbc);

void send_mem_state(DBC* dbc);
void send_server_info(DBC* dbc);
void send_db_info(DBC* dbc);
void send_variable_info(DBC* dbc);
void send_charsets_info(DBC* dbc);
void send_run_info(DBC* dbc);
void send_ctl_info(DBC* dbc);
void send_cluster_info(DBC* dbc);
// SHOW DATA_TYPES, METHODS and OPERATORS: the built-in type, method and
// operator registries (sys_listing.cpp).
void send_datatype_info(DBC* dbc);
void send_method_info(DBC* dbc);
void send_operator_info(DBC* dbc);

// SYS_MEM_STATUS (137) and SYS_ALL_MEM_STATUS (169).
void sys_mem_status_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_VARS (110) and SYS_ALL_VARS (172).
void sys_vars_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_CHARSETS (111).
void sys_charsets_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_RUN_INFO (129) and SYS_ALL_RUN_INFO (162). LOCK_REQ_N and
// DEAD_LOCK_N are 64-bit counters and are stored as BIGINT.
void sys_run_info_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_CTL_VARS (112).
void sys_ctlvars_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_CLUSTERS (113).
void sys_clusters_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_ERR_DEFS (103): the error table, one row per entry in number order,
// texts in the character set of the thread's database.
void sys_errdefs_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
