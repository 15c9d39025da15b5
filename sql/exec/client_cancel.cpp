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

#include <sys/socket.h>

#include "runtime/mono_clock.h"
#include "runtime/thd.h"
#include "session/dbc.h"

namespace {

thread_local int stream_depth = 0;
thread_local unsigned calls = 0;
thread_local int64_t last_poll_ms = 0;

}  // namespace

ClientStreamIn::ClientStreamIn() { stream_depth++; }
ClientStreamIn::~ClientStreamIn() { stream_depth--; }

bool poll_client_cancel(Thd* t) {
    if (!t || (++calls & 63) != 0 || stream_depth > 0) return false;
    DBC* d = t->dbc;
    if (!d || d->conn_type != CONN_TCP || !d->alive || d->state != DBC_BUSY || !d->test_in) return false;
    int64_t now = coarse_ms();
    if (now - last_poll_ms < 20) return false;
    last_poll_ms = now;
    TcpDBC* tcp = (TcpDBC*)d;
    // The bytes kept from behind the request first: they are plain.
    while (tcp->early_pos < tcp->early_len) {
        char c = tcp->early[tcp->early_pos];
        if (c != '.' && c != '>') return false;
        tcp->early_pos++;
        if (c == '.') return true;
    }
    // Then the socket, looked at before anything is taken: a byte that is
    // neither a cancel nor a keep-alive stays for the session's next read,
    // and the unread rest of the request in the session's buffer is never
    // touched (the session's own read would hand those bytes out first). A
    // TLS stream is read through its own layer (whole records only); the
    // older stream cipher is left alone: one byte of it cannot be told apart.
    if (tcp->sock <= 0) return false;
    if (d->crypt_kind >= CRYPT_TLS) return tcp_take_tls_cancel(tcp);
    if (d->crypt_kind != CRYPT_NONE) return false;
    for (;;) {
        char c = 0;
        ssize_t k = recv(tcp->sock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (k != 1 || (c != '.' && c != '>')) return false;
        if (recv(tcp->sock, &c, 1, MSG_DONTWAIT) != 1) return false;
        if (c == '.') return true;
    }
}
