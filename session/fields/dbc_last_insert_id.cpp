// The session's last generated identity value.
#include "session/dbc.h"

int64_t* dbc_last_insert_id(DBC* dbc) { return dbc ? &dbc->last_insert_id : nullptr; }
