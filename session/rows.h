// Row makers of the virtual system tables of sessions and of the address
// lists: SYS_SESSIONS and SYS_ALL_SESSIONS (the sessions of this node),
// SYS_FORBIDDEN_IPS and SYS_BLACK_WHITE_LIST (and their ALL forms). The
// virtual-table scan calls them; rows are made in ctx.
#pragma once

#include "runtime/seam.h"

#include "memory/xvector.h"

struct DBC;
struct MemCtx;
struct Record;
struct SRow;

enum { SYS_SESSIONS_COLS = 45 };

LM_UP void sys_sessions_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// The 45 values of one session; list_kind 0 connected list, 1 active list,
// 2 null session. The record's cells are cleared first.
void make_sessions_record(DBC* dbc, Record* row, int list_kind);
LM_UP void sys_forbidden_ips_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
LM_UP void sys_back_white_list_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
