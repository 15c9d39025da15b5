// The client stream of a LOB value (session/lob_stream.h). The bytes pass
// through one scratch buffer of fixed size, whatever length a chunk
// announces: memory follows the bytes that actually arrive.
#include "session/lob_stream.h"

#include <cstring>

#include "memory/memctx.h"
#include "runtime/big_endian.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "session/dbc.h"
#include "session/net_int.h"

namespace {

enum { STREAM_STEP = 64 * 1024 };

void read_exact(DBC* d, void* dst, int n) {
    if (n > 0 && d->read(d, dst, n) != n) {
        lm_raise(8, ERR_NET_RECV, "");
        throw_ex(8, ERR_NET_RECV);
    }
}

// A chunk or a total past the bounds: the client hears error 57 as the
// statement's reply, and since it is still sending the refused chunk its
// connection cannot be read in step again and is dropped.
[[noreturn]] void refuse(DBC* d) {
    try {
        lm_raise(3, ERR_LOB_WRITE);
    } catch (const LMEx1&) {
    }
    char* reply = nullptr;
    size_t n = build_err_reply(&reply, true);
    try {
        if (n) d->send(d, reply, (int)n);
        d->flush(d);
    } catch (const LMEx&) {
    }
    if (reply) mc_free(reply);
    net_error("LOB stream chunk too long");
}

}  // namespace

int64_t recv_client_lob(const uint8_t locator[8], LobChunkSink sink, void* arg) {
    DBC* d = curr_dbc();
    if (!d || d->conn_type != CONN_TCP || !d->alive) lm_raise(3, ERR_NO_SUPPORT);
    d->send(d, "S", 1);
    d->send(d, locator, 8);
    d->flush(d);
    const uint64_t limit = (uint64_t)(max_sql_size > 0 ? max_sql_size : 1) << 20;
    char* buf = (char*)mc_alloc(curr_mem(), STREAM_STEP);
    int64_t total = 0;
    for (;;) {
        uint8_t w[4];
        read_exact(d, w, 4);
        uint32_t n = get_be32(w);
        if (n == 0) break;
        if (n > limit || (uint64_t)total + n > UINT32_MAX) refuse(d);
        for (uint32_t left = n; left > 0;) {
            int k = left > STREAM_STEP ? STREAM_STEP : (int)left;
            read_exact(d, buf, k);
            try {
                sink(arg, buf, k);
            } catch (const LMEx&) {
                // The client goes on sending: out of step for good.
                net_error("LOB stream write failed");
            }
            left -= (uint32_t)k;
            total += k;
        }
    }
    mc_free(buf);
    return total;
}
