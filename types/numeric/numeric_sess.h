// What the numeric types read of the running session and the configuration:
// the compatibility mode and the division-by-zero rule.
#pragma once

#include <cstdint>

struct DBC;

enum { COMPAT_NONE = 0, COMPAT_ORACLE = 1, COMPAT_MYSQL = 2, COMPAT_POSTGRESQL = 3 };

// The session served by the running thread, or null.
DBC* numeric_curr_dbc();
// The running session's compatibility mode; COMPAT_NONE without a session.
int numeric_compat_mode();
// A division by zero: error 5 when error_for_division_zero is on; otherwise
// records warning 5 and returns, and the caller gives NULL.
void numeric_div_zero();
