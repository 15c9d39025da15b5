// Whether the session asked for results as text (login key RESULT=CHAR).
#include "session/dbc.h"

bool dbc_result_as_text(DBC* dbc) { return dbc && dbc->result_as_char; }
