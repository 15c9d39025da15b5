// The client's cancel ('.') noticed while a statement works without sending
// rows: a long scan, sort, join, INSERT ... SELECT or procedural loop reads
// the session's socket from its interrupt check, a few times a second at
// most. The check then stops its operator and raises ERR_ABORT at level 3:
// the statement fails and its changes are undone (the failed statement's
// rule), the session goes on. (A kill's 101 raises at level 4, whose
// transaction the kill itself aborts.)
#pragma once

#include "runtime/seam.h"

struct Thd;

// Looks (at most every 20 ms of the calling thread) for the client's cancel
// on the session whose request the thread runs; true when it came. A
// keep-alive byte ('>') is read and dropped. Nothing is read while the
// request's own input streams in (ClientStreamIn). Reached weakly by the
// XML routines (types/xml), which link below this layer.
LM_UP bool poll_client_cancel(Thd* t);

// Held while a statement reads its client's stream (IMPORT, LOAD): bytes
// waiting on the socket are rows then, not a cancel.
struct ClientStreamIn {
    ClientStreamIn();
    ~ClientStreamIn();
};
