// Identity built-ins: who runs the statement and where. Each reads one
// field of the running thread or its session and never fails; the thread's
// current user and the session's current user are separate fields (a
// compiling view or routine switches only the thread's), so CURRENT_USERID
// and UID can differ. FLUSH_ERROR_LOG syncs ERROR.LOG.
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "types/core/lmvar.h"
#include "types/string/str_handlers.h"

namespace {
DBC* sess() { return curr_thd() ? curr_thd()->dbc : nullptr; }
}  // namespace

void get_sys_userid(SysFuncArgs*, LMVar* r) {
    if (DBC* d = sess()) set_i4(r, d->user_id);
    else SetNull(r);
}

void get_curr_userid(SysFuncArgs*, LMVar* r) { set_i4(r, curr_thd()->user_id); }

void uid(SysFuncArgs*, LMVar* r) {
    if (DBC* d = sess()) set_i4(r, d->curr_user_id);
    else SetNull(r);
}

void is_sys_dba(SysFuncArgs*, LMVar* r) { set_bool(r, curr_thd()->user_id == 1); }

void get_curr_dbid(SysFuncArgs*, LMVar* r) { set_i4(r, curr_thd()->db_id); }

void get_curr_schema_id(SysFuncArgs*, LMVar* r) { set_i4(r, curr_thd()->schema_id); }

void flush_error_log(SysFuncArgs*, LMVar* r) { set_bool(r, sync_error_log()); }
