// The client's cancel ('.') noticed while a statement works without sending
// rows: a long scan, sort, join, INSERT ... SELECT or procedural loop reads
// the session's socket from its interrupt check, a few times a second at
// most, and turns a waiting '.' into the thread's abort signal (101), which
// the check then handles as a kill's.
#pragma once

struct Thd;

// Looks (at most every 20 ms of the calling thread) for the client's cancel
// on the session whose request the thread runs; sets intr_code to 101 when
// it came. A keep-alive byte ('>') is read and dropped. Nothing is read
// while the request's own input streams in (ClientStreamIn).
void poll_client_cancel(Thd* t);

// Held while a statement reads its client's stream (IMPORT, LOAD): bytes
// waiting on the socket are rows then, not a cancel.
struct ClientStreamIn {
    ClientStreamIn();
    ~ClientStreamIn();
};
