// Session and configuration reads of the temporal types.
#include "types/datetime/dt_priv.h"

#include <sys/time.h>

#include "charset/charset.h"
#include "runtime/config.h"
#include "runtime/thd.h"
#include "types/core/seams.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dtfmt.h"

int dt_compat_mode() {
    Thd* t = curr_thd();
    if (!t || !t->dbc) return DT_COMPAT_NONE;
    return dbc_compat_mode(t->dbc);
}

const CharSet* dt_sess_cs() {
    Thd* t = curr_thd();
    return t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
}

int64_t dt_local_now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
}

int32_t dt_local_year() {
    int64_t us = dt_local_now();
    int64_t days = us / 86400000000LL;
    if (us < 0 && days * 86400000000LL != us) days--;
    tagDateTime tm{};
    date2tm((int32_t)days, &tm);
    return tm.year;
}

const char* dt_curr_format() {
    Thd* t = curr_thd();
    if (t && t->dbc) {
        const char* f = dbc_time_format(t->dbc);
        if (f && *f) return f;
    }
    return dt_def_format();
}

const char* dt_def_format() {
    return def_timefmt && *def_timefmt ? def_timefmt : "YYYY-MM-DD HH24:MI:SS";
}
