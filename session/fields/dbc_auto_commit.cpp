// The end of a command asks the session whether an implicit transaction
// commits with it (AUTO_COMMIT).
#include "session/dbc.h"

bool dbc_auto_commit(DBC* dbc) { return dbc && dbc->auto_commit; }
