// What the temporal types read of the running thread, its session and the
// configuration, and small helpers shared by the type units.
#pragma once

#include <cstdint>

struct DBC;
struct CharSet;

enum { DT_COMPAT_NONE = 0, DT_COMPAT_ORACLE = 1, DT_COMPAT_MYSQL = 2, DT_COMPAT_POSTGRESQL = 3 };

// The running session's compatibility mode; none without a session.
int dt_compat_mode();
// The character set of the running thread's text values.
const CharSet* dt_sess_cs();
// The current local time: system clock plus the server zone, microseconds
// since 1970-01-01.
int64_t dt_local_now();
// The current local year.
int32_t dt_local_year();

// def_timefmt, or its initial value while the setting is empty.
const char* dt_def_format();

// The session's date/time format as copied for the running request; null or
// empty when the session has none.
const char* dbc_time_format(DBC* dbc);
