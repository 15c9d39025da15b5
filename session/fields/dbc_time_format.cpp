// The session's date-time format; null without a session.
#include "session/dbc.h"

const char* dbc_time_format(DBC* dbc) { return dbc ? dbc->time_format : nullptr; }
