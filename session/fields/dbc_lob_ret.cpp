// The type layer asks the session whether LOB values go out as descriptors
// (LOB_RET).
#include "session/dbc.h"

bool dbc_lob_ret(DBC* dbc) { return dbc && dbc->lob_ret; }
