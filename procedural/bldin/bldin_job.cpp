// The job rows of the native table (package LM_JOB): each handler reads its
// arguments, converts the texts from the session's database character set
// to UTF-8 and calls the job operations (runtime/job_cata.h) for the
// calling session's database. Only the two next-run-time rows return a
// value.
#include <cstring>

#include "procedural/bldin/bldin_int.h"
#include "runtime/error.h"
#include "runtime/job.h"
#include "runtime/job_cata.h"
#include "runtime/thd.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum : int32_t { ERR_JOB_ARGS = 1112, ERR_NAME_LONG = 586, ERR_ARG = 578, NAME_MAX = 128 };

int32_t cur_db() { return curr_thd()->db_id; }

// A flag argument: true when its first byte is above 0.
bool flag_arg(SysFuncArgs* a, int i) {
    LMVar* v = bl_arg(a, i);
    return !var_is_null(v) && v->len > 0 && (int8_t)var_data(v)[0] > 0;
}

// The job name in UTF-8; null for NULL.
char* job_name(SysFuncArgs* a) { return bl_utf8_arg(a, 0); }

// A text value is handed on in UTF-8, as every text reaches the scheduler.
LMVar* arg_value(SysFuncArgs* a, int32_t type, LMVar* conv) {
    LMVar* v = bl_arg(a, 2);
    if (type != TYPE_CHAR || var_is_null(v)) return v;
    int n = 0;
    char* s = bl_utf8_arg(a, 2, &n);
    memset(conv, 0, sizeof *conv);
    SetRef(conv, s, (uint32_t)n);
    return conv;
}

void set_attr(SysFuncArgs* a, int32_t type, bool pass_null) {
    if (bl_null(a, 0) || bl_null(a, 1) || (!pass_null && bl_null(a, 2))) return;
    char* name = job_name(a);
    char* attr = bl_utf8_arg(a, 1);
    LMVar conv;
    set_job_attr(cur_db(), name, attr, type, arg_value(a, type, &conv));
}

void set_arg_by_ord(SysFuncArgs* a, int32_t type) {
    if (bl_null(a, 0) || bl_null(a, 1)) return;
    LMVar conv;
    set_job_param_by_ord(cur_db(), job_name(a), bl_i4(a, 1), type, arg_value(a, type, &conv));
}

void set_arg_by_name(SysFuncArgs* a, int32_t type) {
    if (bl_null(a, 0) || bl_null(a, 1)) return;
    LMVar conv;
    set_job_param_by_name(cur_db(), job_name(a), bl_utf8_arg(a, 1), type, arg_value(a, type, &conv));
}

}  // namespace

void bldin_create_job(SysFuncArgs* a, LMVar*) {
    if (bl_null(a, 0) || bl_arg(a, 0)->len == 0 || bl_null(a, 1) || bl_arg(a, 1)->len == 0)
        lm_raise(3, ERR_JOB_ARGS);
    char* name = bl_utf8_arg(a, 0);
    if (strlen(name) >= (size_t)NAME_MAX) lm_raise(3, ERR_NAME_LONG, NAME_MAX);
    char* kind = bl_utf8_arg(a, 1);
    char* action = bl_utf8_arg(a, 2);
    char* sched = bl_utf8_arg(a, 5);
    char* comments = bl_utf8_arg(a, 10);
    (void)bl_utf8_arg(a, 7);  // not used; converted as the others are
    // A start time is required; no end time is the open end.
    if (bl_null(a, 4)) lm_raise(3, ERR_ARG);
    int64_t begin = bl_arg(a, 4)->value.i8;
    int64_t end = JOB_END_OPEN;
    if (bl_null(a, 6)) {
        if (a->argc > 6) set_i8(bl_arg(a, 6), end);
    } else {
        end = bl_arg(a, 6)->value.i8;
    }
    int32_t arg_num = bl_null(a, 3) ? 0 : bl_i4(a, 3);
    create_job(name, kind, action ? action : "", arg_num, begin, end, sched ? sched : "", flag_arg(a, 8),
               flag_arg(a, 9), comments ? comments : "");
}

void bldin_set_str_attr(SysFuncArgs* a, LMVar*) { set_attr(a, TYPE_CHAR, false); }
void bldin_set_i4_attr(SysFuncArgs* a, LMVar*) { set_attr(a, TYPE_I4, false); }
// A NULL end date is the open end: the value is handed on.
void bldin_set_dt_attr(SysFuncArgs* a, LMVar*) { set_attr(a, TYPE_DATETIME, true); }
void bldin_set_bool_attr(SysFuncArgs* a, LMVar*) { set_attr(a, TYPE_BOOL, false); }

#define JOB_ARG_ROWS(suffix, type)                                                            \
    void bldin_set_job_##suffix##_arg_by_ord(SysFuncArgs* a, LMVar*) { set_arg_by_ord(a, type); } \
    void bldin_set_job_##suffix##_arg_by_name(SysFuncArgs* a, LMVar*) { set_arg_by_name(a, type); }
JOB_ARG_ROWS(str, TYPE_CHAR)
JOB_ARG_ROWS(i1, TYPE_I1)
JOB_ARG_ROWS(i2, TYPE_I2)
JOB_ARG_ROWS(i4, TYPE_I4)
JOB_ARG_ROWS(i8, TYPE_I8)
JOB_ARG_ROWS(r4, TYPE_R4)
JOB_ARG_ROWS(r8, TYPE_R8)
JOB_ARG_ROWS(num, TYPE_NUM)
JOB_ARG_ROWS(bool, TYPE_BOOL)
JOB_ARG_ROWS(time, TYPE_TIME)
JOB_ARG_ROWS(date, TYPE_DATE)
JOB_ARG_ROWS(dt, TYPE_DATETIME)
#undef JOB_ARG_ROWS

void bldin_run_job(SysFuncArgs* a, LMVar*) {
    if (bl_null(a, 0) || bl_null(a, 1)) return;
    run_job(cur_db(), job_name(a), flag_arg(a, 1));
}

void bldin_enable_job(SysFuncArgs* a, LMVar*) {
    if (bl_null(a, 0)) return;
    set_job_enable(cur_db(), job_name(a), true);
}

void bldin_disable_job(SysFuncArgs* a, LMVar*) {
    if (bl_null(a, 0)) return;
    set_job_enable(cur_db(), job_name(a), false);
}

void bldin_drop_job(SysFuncArgs* a, LMVar*) {
    if (bl_null(a, 0)) return;
    drop_job(cur_db(), job_name(a));
}

void bldin_get_next_runtime(SysFuncArgs* a, LMVar* r) {
    if (bl_null(a, 0) || bl_null(a, 1)) return;
    set_i8(r, get_next_schd_time(bl_utf8_arg(a, 0), bl_arg(a, 1)->value.i8));
}

void bldin_get_job_next_runtime(SysFuncArgs* a, LMVar* r) {
    if (bl_null(a, 0) || bl_null(a, 1)) return;
    set_i8(r, get_job_next_schd_time(cur_db(), job_name(a), bl_arg(a, 1)->value.i8));
}
