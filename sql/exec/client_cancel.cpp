// The client's cancel read from the interrupt checks of long loops.
//
// The result-row loop reads a '.' between rows (every 200 rows sent); a
// statement that sends nothing until it ends (an aggregate over a long
// join, a sort, INSERT ... SELECT, a procedural loop) never reaches it.
// Its interrupt checks call poll_client_cancel, which asks the socket (a
// cheap counter first, then the coarse clock, then one FIONREAD) and reads
// one byte only when something waits. Only the request's own thread reads:
// thd->dbc is set for it alone, and in the busy state the task thread owns
// the socket.
#include "sql/exec/client_cancel.h"

#include <time.h>

#include "runtime/thd.h"
#include "session/dbc.h"

namespace {

thread_local int stream_depth = 0;
thread_local unsigned calls = 0;
thread_local int64_t last_poll_ms = 0;

int64_t coarse_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

ClientStreamIn::ClientStreamIn() { stream_depth++; }
ClientStreamIn::~ClientStreamIn() { stream_depth--; }

bool poll_client_cancel(Thd* t) {
    if (!t || (++calls & 63) != 0 || stream_depth > 0) return false;
    DBC* d = t->dbc;
    if (!d || d->conn_type != CONN_TCP || !d->alive || d->state != DBC_BUSY || !d->test_in || !d->read) return false;
    int64_t now = coarse_ms();
    if (now - last_poll_ms < 20) return false;
    last_poll_ms = now;
    // A closed peer (below 0) is left to the session's own handling.
    while (d->test_in(d) > 0) {
        char c = 0;
        if (d->read(d, &c, 1) != 1) return false;
        if (c == '.') return true;
        if (c != '>') return false;
    }
    return false;
}
