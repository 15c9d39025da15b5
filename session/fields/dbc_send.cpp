// The type layer sends value bytes through the session's own send operation.
// One accessor per file: a unit test that supplies its own keeps it without a
// duplicate.
#include "session/dbc.h"

int dbc_send(DBC* dbc, const void* bytes, int count) {
    return dbc && dbc->send ? dbc->send(dbc, bytes, count) : -1;
}
