// The parse entry asks the session for its procedural dialect (LANGUAGE:
// 0 PL/SQL, 1 TSQL).
#include "session/dbc.h"

int dbc_pl_dialect(DBC* session) { return session ? session->language : 0; }
