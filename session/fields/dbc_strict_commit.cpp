// The commit path asks the session whether its commits wait for the redo
// write (STRICT_COMMIT).
#include "session/dbc.h"

bool dbc_strict_commit(DBC* dbc) { return dbc && dbc->strict_commit; }
