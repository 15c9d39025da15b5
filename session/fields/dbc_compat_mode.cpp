// The session's compatible mode (0 none, 1 ORACLE, 2 MYSQL, 3 POSTGRESQL).
#include "session/dbc.h"

int32_t dbc_compat_mode(DBC* dbc) { return dbc ? dbc->compatible_mode : 0; }
