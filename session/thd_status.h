// What every server thread is doing: SHOW THD_STATUS and SHOW SESSION_CMDSTR
// sent to the asking client, and the rows of SYS_THD_STATUS and
// SYS_THD_SESSION. All walk thd_list under thd_que_lock; the SHOW replies
// copy the rows under the lock and send them after it is released, so a slow
// client never holds thread start and end back.
#pragma once

#include "runtime/seam.h"

#include <cstddef>

#include "memory/xvector.h"

struct DBC;
struct MemCtx;
struct SRow;

void send_thds_state(DBC* dbc);
// Other sessions' statements are listed only for a DBA (user 1, or one that
// holds every database-level right); the texts pass the secret masking of
// the logs.
void send_conn_sql_cmd(DBC* dbc);
LM_UP void sys_thd_status_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
LM_UP void sys_thd_session_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// True when the session may see other sessions' statements.
bool dbc_is_dba(DBC* dbc);
// The statement text with the literals of passwords and keys masked, in the
// current context.
char* masked_sql(const char* text, size_t len);
