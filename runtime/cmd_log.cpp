// COMMAND.LOG and SLOWSQL.LOG writers. cmd_log_mutex and
// slowsql_cmd_log_mutex are leaf locks, each held for one whole row (open,
// rotation and write), so rows of different task threads never interleave.
#include "runtime/cmd_log.h"

#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "types/core/lmvar.h"

// Turns a client statement into one row of a log file. The two entry points filter what is worth a
// row, write_row collects client, time and parameters and then opens, rotates and writes under
// that log's mutex, and reg_command_paras finishes the row. A handle of zero or less means closed,
// and write_row opens such a log itself, so closing is not final: the next row opens the file
// again.
int32_t h_cmdlog;
int32_t h_slow_sql;
ParamItemFn g_param_item_fn;

namespace {

pthread_mutex_t cmd_log_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t slowsql_cmd_log_mutex = PTHREAD_MUTEX_INITIALIZER;

// Holds the address of the handle, so a file opened in write_row is the one that close_command_log
// and sync_command_log see.
const LogFile command_log = {"./LMLOG/COMMAND.LOG", "./LMLOG/COMMAND_%02d_%02d_%02d_%02d_%02d_%02d", true,
                             &h_cmdlog};
const LogFile slowsql_log = {"./LMLOG/SLOWSQL.LOG", "./LMLOG/SLOWSQL_%02d_%02d_%02d_%02d_%02d_%02d", true,
                             &h_slow_sql};

// The thread's number of parameter groups, when its control block has it.
template <class T>
int32_t param_groups_of(T* t) {
    // The test depends on T, so this compiles even if the control block lacks the field; the count
    // is then 0 and the row carries no parameters.
    if constexpr (requires { t->param_groups; }) return t->param_groups;
    else return 0;
}

void client_of(DBC* session, LogClient* cl) {
    // With no hook, or one that returns false, the row is still written, as local address, ids 0
    // and an empty user, which head_columns shows as NULL.
    if (!g_log_client_fn || !g_log_client_fn(session, cl)) {
        strcpy(cl->ip, "127.0.0.1");
        cl->user = "";
        cl->db_id = 0;
        cl->sess_id = 0;
    }
}

// NODEID, DB_ID, USER, SESSION_ID, CLIENT_IP, EX_TIME, each followed by S.
void head_columns(LogRow* row, const LogClient* cl, const struct tm* now) {
    row->fmt("%lld", (long long)my_node_id);
    row->sep();
    row->fmt("%lld", (long long)cl->db_id);
    row->sep();
    row->text(cl->user && *cl->user ? cl->user : "NULL");
    row->sep();
    row->fmt("%lld", (long long)cl->sess_id);
    row->sep();
    row->text(cl->ip);
    row->sep();
    row->time(now);
    row->sep();
}

// A negative elapsed_ms leaves out the elapsed column; reg_command passes -1 for that.
void write_row(const LogFile* f, pthread_mutex_t* mutex, DBC* session, const char* sql, size_t len,
               int64_t elapsed_ms) {
    struct tm now;
    log_now(&now);
    LogClient cl;
    client_of(session, &cl);
    // Parameters come from the calling thread's control block, not from session, so this must run
    // on the thread that executes the statement.
    Thd* t = _curr_thd;
    int32_t pn = t ? t->param_num : 0;
    int32_t gn = t ? param_groups_of(t) : 0;
    const void* params = t ? t->params : nullptr;

    pthread_mutex_lock(mutex);
    // A failed open is tried again at the next row; the present one is then skipped.
    if (*f->fd <= 0) *f->fd = open_log_file(f);
    rotate_log_if_full(f, &now);
    if (*f->fd > 0) {
        LogRow row(*f->fd);
        head_columns(&row, &cl, &now);
        if (elapsed_ms >= 0) {
            row.fmt("%lld", (long long)elapsed_ms);
            row.sep();
        }
        // Must come before the parameters: its result decides whether their text values are
        // masked.
        bool secret_param = row.sql(sql, len, false);
        row.sep();
        reg_command_paras(&row, pn, gn, params, secret_param);
    }
    pthread_mutex_unlock(mutex);
}

void param_item(LogRow* row, int32_t i, int32_t type_id, const LMVar* v, bool mask_text) {
    bool null = !v || var_is_null(v);
    const char* d = v ? var_data(v) : nullptr;
    LMValue x;
    x.u8 = 0;
    // Skipped for null cells, whose data pointer may itself be null.
    if (!null && type_id >= 2 && type_id <= 9) memcpy(&x, d, 8);  // fixed widths sit inline
    switch (type_id) {
    case 2:
        if (null) row->fmt("<%d,B,NULL>", i);
        else row->fmt("<%d,B,%s>", i, (int8_t)d[0] > 0 ? "T" : "F");
        return;
    case 3:
        if (null) row->fmt("<%d,I1,NULL>", i);
        else row->fmt("<%d,I1,%d>", i, (int)x.i1);
        return;
    case 4:
        if (null) row->fmt("<%d,I2,NULL>", i);
        else row->fmt("<%d,I2,%d>", i, (int)x.i2);
        return;
    case 5:
        if (null) row->fmt("<%d,I4,NULL>", i);
        else row->fmt("<%d,I4,%d>", i, x.i4);
        return;
    case 6:
        if (null) row->fmt("<%d,I8,NULL>", i);
        else row->fmt("<%d,I8,%lld>", i, (long long)x.i8);
        return;
    case 8:
        if (null) row->fmt("<%d,R4,NULL>", i);
        else row->fmt("<%d,R4,%f>", i, (double)x.r4);
        return;
    case 9:
        if (null) row->fmt("<%d,R8,NULL>", i);
        else row->fmt("<%d,R8,%g>", i, x.r8);
        return;
    case 30:
        // Values of CHAR parameters are logged in UTF-8, the server's own
        // character set for texts written to logs.
        row->fmt("<%d,S,", i);
        if (null) {
            row->raw("NULL", 4);
        } else {
            row->raw("'", 1);
            // The mask has a fixed width, so it does not reveal the length of the value.
            if (mask_text) row->raw("******", 6);
            else row->text(d, v->len);
            row->raw("'", 1);
        }
        row->raw(">", 1);
        return;
    default:
        // Only the type id is logged for other types: a non-null third parameter of type 7 gives
        // <3,TID:7>.
        if (null) row->fmt("<%d,TID:NULL>", i);
        else row->fmt("<%d,TID:%d>", i, type_id);
        return;
    }
}

}  // namespace

// Two parameters in one group give, for example, {PN=2,GN=1 <1,I4,7><2,S,'ab'>}. The loop asks for
// pn items whatever gn is, and an item the hook declines is left out while the later ones keep
// their numbers.
void reg_command_paras(LogRow* row, int32_t pn, int32_t gn, const void* params, bool mask_text) {
    if (pn && gn && params && g_param_item_fn) {
        row->fmt(" {PN=%d,GN=%d ", pn, gn);
        for (int32_t i = 0; i < pn; i++) {
            int32_t type_id = 0;
            const LMVar* v = nullptr;
            if (g_param_item_fn(params, i, &type_id, &v)) param_item(row, i + 1, type_id, v, mask_text);
        }
        row->raw("}", 1);
    }
    // Outside the condition, because a row without parameters needs its end too.
    row->end();
}

// Opens nothing and closes nothing: it only marks the log as closed, without the mutex.
void open_command_log() { h_cmdlog = -1; }
void open_slowsql_log() { h_slow_sql = -1; }

void close_command_log() {
    // Waits for a row in progress, so its descriptor is not closed under it.
    pthread_mutex_lock(&cmd_log_mutex);
    if (h_cmdlog > 0) close(h_cmdlog);
    h_cmdlog = -1;
    pthread_mutex_unlock(&cmd_log_mutex);
}

void close_slowsql_log() {
    pthread_mutex_lock(&slowsql_cmd_log_mutex);
    if (h_slow_sql > 0) close(h_slow_sql);
    h_slow_sql = -1;
    pthread_mutex_unlock(&slowsql_cmd_log_mutex);
}

void reg_command(DBC* session, const char* sql, int32_t len) {
    // A negative length must stop here, since the cast to size_t would make it huge.
    if (!sql || !session || len == 2 || len < 0) return;
    write_row(&command_log, &cmd_log_mutex, session, sql, (size_t)len, -1);
}

void reg_slowsql_row(DBC* session, const char* sql, int64_t elapsed_ms) {
    if (slow_sql_time <= 0 || !sql || !session) return;
    size_t len = strlen(sql);
    if (len == 2) return;
    // With slow_sql_time at 100, a run of 99 ms is skipped and one of 100 ms is logged.
    if (elapsed_ms <= 0 || elapsed_ms < slow_sql_time) return;
    write_row(&slowsql_log, &slowsql_cmd_log_mutex, session, sql, len, elapsed_ms);
}

bool sync_command_log() {
    // Held across the sync so that the descriptor cannot be closed meanwhile; new rows wait until
    // the disk is done.
    pthread_mutex_lock(&cmd_log_mutex);
    bool open = h_cmdlog > 0;
    if (open) fdatasync(h_cmdlog);
    pthread_mutex_unlock(&cmd_log_mutex);
    return open;
}
