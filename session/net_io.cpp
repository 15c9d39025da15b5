// Buffered send and receive of a TCP session and the stream cipher of an
// RSA-keyed connection. Input and output share the record's 2048-byte buffer:
// the receive thread leaves the start of a request there, the request reader
// consumes it, and replies then fill it from its start.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/mono_clock.h"
#include "runtime/msg_trans.h"
#include "session/dbc.h"
#include "session/manager.h"
#include "session/net_int.h"
#include "sources/crypto/crypto.h"
#include "sources/crypto/turing.h"

// The server's client byte counters (SYS_RUN_INFO, SYS_MONITORS): every
// byte a client socket gives or takes, whatever the network mode. Relaxed
// adds: figures for a monitor, not an order between threads.
int64_t all_req_num = 0;
int64_t net_r_n = 0;
int64_t net_w_n = 0;

void count_net_read(long n) {
    if (n > 0) __atomic_fetch_add(&net_r_n, (int64_t)n, __ATOMIC_RELAXED);
}

enum { SEND_DIRECT_MIN = 1537 };  // a part above 1536 bytes bypasses the buffer
// A reply larger than the record's buffer (a result of many rows) is
// written in pieces of this size rather than of the buffer's: the same
// bytes in the same order, in a few system calls instead of one per 2 KB.
enum { TCP_STREAM_SIZE = 65536 };

bool tcp_write_all(TcpDBC* tcp, const void* src, int len) {
    const char* p = (const char*)src;
    while (len > 0) {
        long n;
        if (tcp->dbc.crypt_kind >= CRYPT_TLS) {
            n = lm_ssl.ssl_write ? (long)lm_ssl.ssl_write(tcp->dbc.ssl, p, (uint64_t)len) : -1;
        } else {
            n = send(tcp->sock, p, (size_t)len, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
        }
        if (n <= 0) return false;
        __atomic_fetch_add(&net_w_n, (int64_t)n, __ATOMIC_RELAXED);
        p += n;
        len -= (int)n;
    }
    return true;
}

// A receive that timed out on a parked session's short time-out waits on
// until the network time-out (nio_timeout seconds from the read's first
// receive, as one receive under the connection's own time-out would).
static bool wait_on(TcpDBC* tcp, int64_t* until_us) {
    if (!tcp->short_rcv || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    int64_t now = mono_us();
    if (*until_us == 0) *until_us = now + (int64_t)nio_timeout * 1000000;
    return now < *until_us;
}

int tcp_read_some(TcpDBC* tcp, void* dst, int len) {
    if (tcp->dbc.crypt_kind >= CRYPT_TLS) {
        int n = lm_ssl.ssl_read ? (int)lm_ssl.ssl_read(tcp->dbc.ssl, dst, (uint64_t)len) : -1;
        count_net_read(n);
        return n;
    }
    int64_t until_us = 0;
    for (;;) {
        long n = recv(tcp->sock, dst, (size_t)len, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && wait_on(tcp, &until_us)) continue;
        count_net_read(n);
        return (int)n;
    }
}

bool tcp_take_tls_cancel(TcpDBC* tcp) {
    if (tcp->dbc.crypt_kind < CRYPT_TLS || !lm_ssl.ssl_read || !tcp->dbc.ssl || tcp->sock <= 0) return false;
    int avail = 0;
    if (ioctl(tcp->sock, FIONREAD, &avail) != 0 || avail <= 0) return false;
    int flags = fcntl(tcp->sock, F_GETFL);
    if (flags < 0 || fcntl(tcp->sock, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    bool cancel = false;
    // A client sends nothing but these bytes while its request runs: a few
    // reads at most, each from a record already whole on the socket.
    for (int i = 0; i < 64; i++) {
        char c = 0;
        if (lm_ssl.ssl_read(tcp->dbc.ssl, &c, 1) != 1) break;
        count_net_read(1);
        if (c == '.') {
            cancel = true;
            break;
        }
        if (c == '>') continue;
        if (tcp->early_pos > 0) {
            int rest = tcp->early_len - tcp->early_pos;
            memmove(tcp->early, tcp->early + tcp->early_pos, (size_t)rest);
            tcp->early_len = (uint8_t)rest;
            tcp->early_pos = 0;
        }
        if (tcp->early_len < (int)sizeof tcp->early) tcp->early[tcp->early_len++] = c;
        break;
    }
    (void)fcntl(tcp->sock, F_SETFL, flags);
    return cancel;
}

void encrypt_buff(DBC* dbc, char* buf, int len) { turing_apply(dbc->turing_out, buf, len); }
void decrypt_buff(DBC* dbc, char* buf, int len) { turing_apply(dbc->turing_in, buf, len); }

void init_turing_key(DBC* dbc, const uint8_t* key, int len) {
    // Both states are keyed before either is published, so an allocation
    // that fails leaves the record with no cipher rather than half of one.
    TuringState* in = (TuringState*)mc_alloc0(net_mem, sizeof(TuringState));
    TuringState* out;
    try {
        out = (TuringState*)mc_alloc0(net_mem, sizeof(TuringState));
    } catch (...) {
        mc_free(in);
        throw;
    }
    turing_start(in, key, len);
    turing_start(out, key, len);
    dbc->turing_in = in;
    dbc->turing_out = out;
}

void tcp_drop_stream(TcpDBC* tcp) {
    if (!tcp->stream) return;
    // Only the bytes the block held: the block goes after every flush of a
    // reply (up to each 200 rows of a result), mostly a few KB used of its 64.
    explicit_bzero(tcp->stream, (size_t)tcp->stream_used);
    mc_free(tcp->stream);
    tcp->stream = nullptr;
    tcp->stream_len = 0;
    tcp->stream_used = 0;
}

[[noreturn]] static void send_failed(TcpDBC* tcp, const char* text) {
    tcp->dbc.alive = 0;
    tcp->out_len = 0;
    tcp_drop_stream(tcp);
    lm_raise(8, ERR_NET_SEND, get_xmsg(text, false));
    throw_ex(8, ERR_NET_SEND);
}

// The first part of a reply lands where the request was read: what the
// client sent behind the request is kept aside first. A client sends
// nothing else but cancel and keep-alive bytes while its reply runs, so a
// few bytes of room are enough; anything beyond them is not a byte a
// reply can wait for.
static void keep_early_input(TcpDBC* tcp) {
    if (tcp->early_pos > 0) {
        int rest = tcp->early_len - tcp->early_pos;
        memmove(tcp->early, tcp->early + tcp->early_pos, (size_t)rest);
        tcp->early_len = (uint8_t)rest;
        tcp->early_pos = 0;
    }
    int room = (int)sizeof tcp->early - tcp->early_len;
    int n = tcp->in_len - tcp->in_pos;
    if (n > room) n = room;
    memcpy(tcp->early + tcp->early_len, tcp->buf + tcp->in_pos, (size_t)n);
    tcp->early_len = (uint8_t)(tcp->early_len + n);
    tcp->in_pos = tcp->in_len;
}

// A part's bytes into the reply's buffer. Most parts of a reply are a
// cell's length and value, a few bytes each, sent once per cell: those are
// moved by two overlapping loads and stores, not by a call of memcpy,
// whose call cost more than the copy (3 % of a 1,000-row reply).
static inline void copy_part(char* dst, const void* src, int len) {
    const char* s = (const char*)src;
    if (len >= 8 && len <= 16) {
        uint64_t a, b;
        __builtin_memcpy(&a, s, 8);
        __builtin_memcpy(&b, s + len - 8, 8);
        __builtin_memcpy(dst, &a, 8);
        __builtin_memcpy(dst + len - 8, &b, 8);
    } else if (len >= 4 && len < 8) {
        uint32_t a, b;
        __builtin_memcpy(&a, s, 4);
        __builtin_memcpy(&b, s + len - 4, 4);
        __builtin_memcpy(dst, &a, 4);
        __builtin_memcpy(dst + len - 4, &b, 4);
    } else if (len < 4) {
        for (int i = 0; i < len; i++) dst[i] = s[i];
    } else {
        memcpy(dst, s, (size_t)len);
    }
}

// The reply outgrew buf: what buf holds (enciphered already, in order)
// moves to a stream block. False when the session has no context to take
// it from or the block cannot be had: the reply then goes on in pieces of
// buf, as it always could.
static bool start_stream(TcpDBC* tcp) {
    DBC* dbc = &tcp->dbc;
    if (!dbc->mem) return false;
    try {
        tcp->stream = (char*)mc_alloc(dbc->mem, TCP_STREAM_SIZE);
    } catch (LMEx1&) {
        clear_thd_error();
        tcp->stream = nullptr;
        return false;
    }
    memcpy(tcp->stream, tcp->buf, (size_t)tcp->out_len);
    tcp->stream_len = tcp->out_len;
    tcp->stream_used = tcp->out_len;
    tcp->out_len = 0;
    return true;
}

// tcp_send while a stream block is in use: parts are gathered in it, a
// full block is written, and a part larger than the block goes straight to
// the socket after what the block holds.
static int stream_send(TcpDBC* tcp, const void* src, int len) {
    DBC* dbc = &tcp->dbc;
    bool ok = true;
    if (len > TCP_STREAM_SIZE - tcp->stream_len) {
        if (tcp->stream_len > 0) ok = tcp_write_all(tcp, tcp->stream, tcp->stream_len);
        tcp->stream_len = 0;
    }
    if (ok && len <= TCP_STREAM_SIZE - tcp->stream_len) {
        copy_part(tcp->stream + tcp->stream_len, src, len);
        if (dbc->crypt_kind == CRYPT_RSA) encrypt_buff(dbc, tcp->stream + tcp->stream_len, len);
        tcp->stream_len += len;
        if (tcp->stream_len > tcp->stream_used) tcp->stream_used = tcp->stream_len;
        return len;
    }
    if (ok) {
        if (dbc->crypt_kind == CRYPT_RSA) {
            char* copy = (char*)mc_alloc(curr_mem(), (uint32_t)len);
            memcpy(copy, src, (size_t)len);
            encrypt_buff(dbc, copy, len);
            ok = tcp_write_all(tcp, copy, len);
            mc_free(copy);
        } else {
            ok = tcp_write_all(tcp, src, len);
        }
    }
    if (!ok) {
        dbc->close_req = CLOSE_REQ;
        send_failed(tcp, "send message error or client connect close");
    }
    return len;
}

int tcp_send(DBC* dbc, const void* src, int len) {
    TcpDBC* tcp = (TcpDBC*)dbc;
    if (!dbc->alive) return -1;
    if (len <= 0) return len;
    if (tcp->in_pos < tcp->in_len) keep_early_input(tcp);
    if (tcp->stream || (len > DBC_BUF_SIZE - tcp->out_len && start_stream(tcp))) return stream_send(tcp, src, len);
    // len may be close to INT32_MAX: compare against the room left rather
    // than summing.
    if (len <= DBC_BUF_SIZE - tcp->out_len) {
        copy_part(tcp->buf + tcp->out_len, src, len);
        if (dbc->crypt_kind == CRYPT_RSA) encrypt_buff(dbc, tcp->buf + tcp->out_len, len);
        tcp->out_len += len;
        return len;
    }
    bool ok = true;
    if (tcp->out_len > 0) ok = tcp_write_all(tcp, tcp->buf, tcp->out_len);
    tcp->out_len = 0;
    if (ok && len < SEND_DIRECT_MIN) {
        memcpy(tcp->buf, src, (size_t)len);
        if (dbc->crypt_kind == CRYPT_RSA) encrypt_buff(dbc, tcp->buf, len);
        tcp->out_len = len;
        return len;
    }
    if (ok) {
        if (dbc->crypt_kind == CRYPT_RSA) {
            char* copy = (char*)mc_alloc(curr_mem(), (uint32_t)len);
            memcpy(copy, src, (size_t)len);
            encrypt_buff(dbc, copy, len);
            ok = tcp_write_all(tcp, copy, len);
            mc_free(copy);
        } else {
            ok = tcp_write_all(tcp, src, len);
        }
    }
    if (!ok) {
        dbc->close_req = CLOSE_REQ;
        send_failed(tcp, "send message error or client connect close");
    }
    return len;
}

int tcp_flush(DBC* dbc) {
    TcpDBC* tcp = (TcpDBC*)dbc;
    if (!dbc->alive) send_failed(tcp, "invalid connect");
    if (tcp->stream) {
        // The end of a large reply: the block's bytes, and the block goes
        // (a session holds no more than buf between replies).
        bool ok = tcp->stream_len == 0 || tcp_write_all(tcp, tcp->stream, tcp->stream_len);
        tcp_drop_stream(tcp);
        if (!ok) send_failed(tcp, "send message error or client connect close");
    }
    if (tcp->out_len == 0) return 0;
    bool ok = tcp_write_all(tcp, tcp->buf, tcp->out_len);
    tcp->out_len = 0;
    if (!ok) send_failed(tcp, "send message error or client connect close");
    return 0;
}

// Copies up to len of the bytes kept from behind the request and then of
// the buffer's into out, taking them when take is set; their count.
static int copy_held(TcpDBC* tcp, char* out, int len, bool take) {
    int got = 0, e = tcp->early_pos;
    while (got < len && e < tcp->early_len) out[got++] = tcp->early[e++];
    int have = tcp->in_len - tcp->in_pos;
    if (have > len - got) have = len - got;
    if (have > 0) memcpy(out + got, tcp->buf + tcp->in_pos, (size_t)have);
    if (take) {
        tcp->early_pos = e;
        if (have > 0) tcp->in_pos += have;
    }
    return got + (have > 0 ? have : 0);
}

int tcp_peek(DBC* dbc, void* dst, int len) {
    // Only the plain socket: a cipher's state moves with every byte it
    // deciphers, so enciphered bytes are never looked at twice.
    if (dbc->read != tcp_read || !dbc->alive || dbc->crypt_kind != CRYPT_NONE || len <= 0) return 0;
    TcpDBC* tcp = (TcpDBC*)dbc;
    char* out = (char*)dst;
    int got = copy_held(tcp, out, len, false);
    int64_t until_us = 0;
    while (got < len) {
        long n = recv(tcp->sock, out + got, (size_t)(len - got), MSG_PEEK | (got > 0 ? MSG_DONTWAIT : 0));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && got == 0 && wait_on(tcp, &until_us)) continue;
        if (n > 0) got += (int)n;
        break;
    }
    return got;
}

int tcp_read(DBC* dbc, void* dst, int len) {
    TcpDBC* tcp = (TcpDBC*)dbc;
    if (!dbc->alive) return 0;
    char* out = (char*)dst;
    // The bytes kept from behind the request, then the rest of the
    // buffer, then the socket; only what the socket gives is still
    // enciphered.
    int got = copy_held(tcp, out, len, true);
    int have = got;
    while (got < len) {
        int n = tcp_read_some(tcp, out + got, len - got);
        if (n <= 0) {
            dbc->alive = 0;
            dbc->close_req = CLOSE_REQ;
            if (dbc->close) {
                NetGuard g(&net_mutex[dbc->thread_no]);
                unlink_dbc_locked(dbc);
            }
            lm_raise(8, ERR_NET_RECV, "");
            throw_ex(8, ERR_NET_RECV);
        }
        got += n;
    }
    if (dbc->crypt_kind == CRYPT_RSA && len > have) decrypt_buff(dbc, out + have, len - have);
    return len;
}
