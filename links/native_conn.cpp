// The connection layer of the native link: login (plain, with the RSA key
// exchange and the stream cipher, or over TLS), the buffered byte stream and
// closing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "charset/charset.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/big_endian.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "sources/crypto/crypto.h"
#include "sources/crypto/mpi.h"
#include "sources/crypto/turing.h"

// What a session keeps for its life (the record, its texts, its cipher
// states) comes from the shared locked context, not from the opening
// thread's own: a session opened on one thread may be used and closed on
// another, and a free into another thread's unlocked context, or a session
// that outlives the thread that opened it, corrupted or lost that memory.
static MemCtx* link_mem() { return g_mem ? g_mem : curr_mem(); }

static char* dup_text(const char* s) { return s ? mc_strdup(link_mem(), s) : nullptr; }

// Sends all n bytes; false when the connection fails first.
static bool send_all(int sock, const void* data, int n) {
    const char* p = (const char*)data;
    while (n > 0) {
        long k = send(sock, p, (size_t)n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= (int)k;
    }
    return true;
}

static bool recv_all(int sock, void* buf, int n) {
    char* p = (char*)buf;
    while (n > 0) {
        long k = recv(sock, p, (size_t)n, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= (int)k;
    }
    return true;
}

// The record's byte stream: through TLS once its handshake is done, else
// the socket itself. A TLS read or write that fails or times out (the
// socket's time-outs bound both) ends the stream as a socket error does.
static bool stream_send(RDBC* r, const void* data, int n) {
    if (!r->tls) return send_all(r->sock, data, n);
    const char* p = (const char*)data;
    while (n > 0) {
        int64_t k = lm_ssl.ssl_write(r->tls, p, (uint64_t)n);
        if (k <= 0) return false;
        p += k;
        n -= (int)k;
    }
    return true;
}

// A wait for the server that also watches the record's wake descriptor:
// true once the socket is readable (or failed: recv then says so); false
// when the socket's read deadline (SO_RCVTIMEO, none after
// dl_wait_unbounded) passes first, as a recv that timed out would.
static bool wait_readable(RDBC* r) {
    timeval tv{};
    socklen_t tl = sizeof tv;
    int64_t limit_ms = -1;
    if (getsockopt(r->sock, SOL_SOCKET, SO_RCVTIMEO, &tv, &tl) == 0 && (tv.tv_sec > 0 || tv.tv_usec > 0))
        limit_ms = (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
    timespec t0{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (;;) {
        int wait_ms = -1;
        if (limit_ms >= 0) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            int64_t gone = (int64_t)(now.tv_sec - t0.tv_sec) * 1000 + (now.tv_nsec - t0.tv_nsec) / 1000000;
            if (gone >= limit_ms) return false;
            wait_ms = (int)(limit_ms - gone);
        }
        pollfd p[2] = {{r->sock, POLLIN, 0}, {r->wake_fd, POLLIN, 0}};
        int k = poll(p, 2, wait_ms);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return true;
        if (k == 0) continue;  // the deadline is looked at above
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (r->on_wake) r->on_wake(r);
            if (!r->sock) return false;
            continue;
        }
        if (p[0].revents) return true;
    }
}

static int64_t ms_since(const timespec& t0) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)(now.tv_sec - t0.tv_sec) * 1000 + (now.tv_nsec - t0.tv_nsec) / 1000000;
}

// A TLS read that also watches the record's wake descriptor. The TLS layer
// may hold decrypted bytes the socket no longer shows, so the socket cannot
// be polled before the read as a plain stream's is: the read itself waits
// in slices of TLS_SLICE_MS (a receive time-out on the socket, after which
// the TLS read is retried as a non-blocking one is), and the wake
// descriptor is looked at between slices. The socket's own read deadline
// (none after dl_wait_unbounded) still bounds the whole wait and is put
// back after it.
enum { TLS_SLICE_MS = 100 };
static long tls_recv_watched(RDBC* r, void* buf, int n) {
    timeval tv{};
    socklen_t tl = sizeof tv;
    bool had = getsockopt(r->sock, SOL_SOCKET, SO_RCVTIMEO, &tv, &tl) == 0;
    int64_t limit_ms = had && (tv.tv_sec > 0 || tv.tv_usec > 0) ? (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000 : -1;
    timeval slice{0, TLS_SLICE_MS * 1000};
    setsockopt(r->sock, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
    timespec t0{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    long k;
    for (;;) {
        errno = 0;
        k = (long)lm_ssl.ssl_read(r->tls, buf, (uint64_t)n);
        if (k > 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
        if (limit_ms >= 0 && ms_since(t0) >= limit_ms) {
            k = -1;
            break;
        }
        pollfd p = {r->wake_fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) && r->on_wake) {
            r->on_wake(r);
            if (!r->sock) return -1;
        }
    }
    if (had) setsockopt(r->sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return k;
}

// Up to n bytes, at least one; 0 or below when the stream failed or ended.
static long stream_recv_some(RDBC* r, void* buf, int n) {
    if (r->tls) return r->wake_fd > 0 ? tls_recv_watched(r, buf, n) : (long)lm_ssl.ssl_read(r->tls, buf, (uint64_t)n);
    if (r->wake_fd > 0 && !wait_readable(r)) return -1;
    for (;;) {
        long k = recv(r->sock, buf, (size_t)n, 0);
        if (k < 0 && errno == EINTR) continue;
        return k;
    }
}

static bool stream_recv_all(RDBC* r, void* buf, int n) {
    char* p = (char*)buf;
    while (n > 0) {
        long k = stream_recv_some(r, p, n);
        if (k <= 0) return false;
        p += k;
        n -= (int)k;
    }
    return true;
}

// The TLS state of the connection goes before its socket is closed.
static void end_tls(RDBC* r) {
    if (r->tls) lm_ssl.ssl_free(r->tls);
    r->tls = nullptr;
}

// A read or a send that failed leaves the stream out of step: the socket is
// closed, and error 1 is raised at level 3. Every reader and writer of the
// record fails this one way.
[[noreturn]] static void link_failed(RDBC* r) {
    end_tls(r);
    if (r->sock) close(r->sock);
    r->sock = 0;
    r->buffered = 0;
    r->rpos = r->rlen = 0;
    lm_raise(3, ERR_ABORT);
    throw_ex(3, ERR_ABORT);
}

static void send_or_fail(RDBC* r, const void* data, int n) {
    if (!r->sock || !stream_send(r, data, n)) link_failed(r);
}

// The cipher states hold the session key's words: wiped before they go.
static void free_ciphers(RDBC* r) {
    for (TuringState* st : {r->rcipher, r->wcipher}) {
        if (!st) continue;
        turing_wipe(st);
        mc_free(st);
    }
    r->rcipher = r->wcipher = nullptr;
}

// A value the login text cannot carry: the text has no escape, so a quote or
// a control byte would end the value and add login keys of its own.
static bool unsafe_value(const char* v) {
    for (const unsigned char* p = (const unsigned char*)v; v && *p; p++)
        if (*p == '\'' || *p < 0x20) return true;
    return false;
}

int dl_login_text(const RDBC* r, char* out, int size) {
    for (const char* v : {r->database, r->user, r->password, r->charset_name, r->time_zone, r->iso_level})
        if (unsafe_value(v)) return -1;
    int n = snprintf(out, (size_t)size, "login database = %s user='%s' password='%s'", r->database ? r->database : "",
                     r->user ? r->user : "", r->password ? r->password : "");
    auto add = [&](const char* fmt, const char* v) {
        if (n >= 0 && n < size && v) n += snprintf(out + n, (size_t)(size - n), fmt, v);
    };
    add(" char_set = '%s'", r->charset_name);
    add(" time_zone = '%s'", r->time_zone);
    add(" iso_level = '%s'", r->iso_level);
    if (n >= 0 && n < size && r->lock_timeout > 0) n += snprintf(out + n, (size_t)(size - n), " lock_timeout = %d", r->lock_timeout);
    add("%s", r->auto_commit ? " auto_commit = 'on'" : " auto_commit = 'off'");
    if (n >= 0 && n < size)
        n += snprintf(out + n, (size_t)(size - n), " version = '%d' return_schema = 'on'", r->version ? r->version : 201);
    return n >= 0 && n < size ? n : -1;
}

int insert_c7(char* text, int n) {
    int b = n / 30;
    int rest = n - 30 * b;
    // The tail first, so that nothing is overwritten before it moves.
    memmove(text + 32 * b, text + 30 * b, (size_t)rest);
    for (int k = b; k >= 1; k--) {
        memmove(text + 32 * (k - 1), text + 30 * (k - 1), 30);
        text[32 * k - 2] = 0x07;
        text[32 * k - 1] = 0x07;
    }
    return n + 2 * b;
}

void lm_encrypt_buff(RDBC* r, char* bytes, int n) { turing_apply(r->wcipher, bytes, n); }
void lm_decrypt_buff(RDBC* r, char* bytes, int n) { turing_apply(r->rcipher, bytes, n); }

static void le_words(const uint8_t* b, DIGIT_T* w) {
    for (int i = 0; i < 8; i++)
        w[i] = (DIGIT_T)b[4 * i] | (DIGIT_T)b[4 * i + 1] << 8 | (DIGIT_T)b[4 * i + 2] << 16 | (DIGIT_T)b[4 * i + 3] << 24;
}
static void le_bytes(const DIGIT_T* w, uint8_t* b) {
    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 4; k++) b[4 * i + k] = (uint8_t)(w[i] >> (8 * k));
}

// The longest login text (with its zero byte) the enciphered packet can
// carry: the server reads the packet in one piece of at most 1023 bytes, a
// key block and 30 text blocks of 30 bytes each.
enum { SSL_TEXT_MAX = 30 * 30 };

// Enciphers the 32-byte blocks of msg in place with the server's public key.
static void rsa_encipher(RDBC* r, char* msg, int total) {
    DIGIT_T ex[8], mod[8], x[8], y[8];
    le_words(r->srv_exp, ex);
    le_words(r->srv_mod, mod);
    for (int off = 0; off < total; off += 32) {
        le_words((uint8_t*)msg + off, x);
        mpModExp(y, x, ex, mod, 8);
        le_bytes(y, (uint8_t*)msg + off);
    }
    explicit_bzero(x, sizeof x);
}

// The client side of "~ssl~"; the reply byte is left in *reply. The session
// key and the clear message are wiped on every way out.
static bool encrypted_login(RDBC* r, const char* text, int len, char* reply) {
    if (len + 1 > SSL_TEXT_MAX) return false;
    if (!send_all(r->sock, "~ssl~", 5)) return false;
    if (!recv_all(r->sock, r->srv_exp, 32) || !recv_all(r->sock, r->srv_mod, 32)) return false;
    uint8_t key[32];
    for (int i = 0; i < 8; i++) {
        DIGIT_T w = spPseudoRand(0, 0xFFFFFFFFu);
        memcpy(key + 4 * i, &w, 4);
    }
    size_t pl = r->password ? strlen(r->password) : 0;
    for (int i = 0; i < 32 && pl; i++) key[i] ^= (uint8_t)r->password[i % pl];
    key[31] &= 0x7F;  // below the modulus, whose bit 255 is set
    // Room: the key block, the text spread by insert_c7 (two bytes more per
    // 30), the 30 bytes insert_c7 needs beyond it, and the last block's fill.
    char msg[32 + SSL_TEXT_MAX + 2 * (SSL_TEXT_MAX / 30) + 30 + 32] = {};
    memcpy(msg, key, 32);
    memcpy(msg + 32, text, (size_t)len + 1);
    int e = insert_c7(msg + 32, len + 1);
    int total = 32 + (e + 31) / 32 * 32;
    rsa_encipher(r, msg, total);
    bool ok = send_all(r->sock, msg, total);
    explicit_bzero(msg, sizeof msg);
    if (ok) {
        TuringState* rc = (TuringState*)mc_alloc0(link_mem(), sizeof(TuringState));
        TuringState* wc = (TuringState*)mc_alloc0(link_mem(), sizeof(TuringState));
        turing_start(rc, key, 32);
        turing_start(wc, key, 32);
        r->rcipher = rc;
        r->wcipher = wc;
    }
    explicit_bzero(key, sizeof key);
    if (!ok || !recv_all(r->sock, reply, 1)) return false;
    lm_decrypt_buff(r, reply, 1);
    return true;
}

int dl_start_tls(RDBC* r, const char* ca_file) {
    if (!lm_ssl.ssl_ctx_new || !lm_ssl.ssl_method_get_tls_client || !lm_ssl.ssl_new || !lm_ssl.ssl_set_fd ||
        !lm_ssl.ssl_connect || !lm_ssl.ssl_read || !lm_ssl.ssl_write || !lm_ssl.ssl_free || !lm_ssl.ssl_ctx_free ||
        (ca_file && (!lm_ssl.ssl_ctx_load_ca_crt_pem_file || !lm_ssl.ssl_ctx_enable_peer_verify)))
        return DL_TLS_NO_LIBRARY;
    end_tls(r);
    if (r->tls_ctx) lm_ssl.ssl_ctx_free(r->tls_ctx);
    r->tls_ctx = lm_ssl.ssl_ctx_new(lm_ssl.ssl_method_get_tls_client());
    if (!r->tls_ctx) return DL_TLS_NO_LIBRARY;
    if (ca_file && (lm_ssl.ssl_ctx_load_ca_crt_pem_file(r->tls_ctx, ca_file) != 0 ||
                    lm_ssl.ssl_ctx_enable_peer_verify(r->tls_ctx) != 0))
        return DL_TLS_BAD_CA;
    char k = 0;
    if (!send_all(r->sock, "~tls~", 5) || !recv_all(r->sock, &k, 1) || k != 'K') return DL_TLS_REFUSED;
    CryptoConn* c = lm_ssl.ssl_new(r->tls_ctx);
    if (!c) return DL_TLS_HANDSHAKE;
    // With the peer check on, a certificate that does not chain to the CA
    // fails the handshake itself.
    if (lm_ssl.ssl_set_fd(c, r->sock) != 0 || lm_ssl.ssl_connect(c) != 0) {
        lm_ssl.ssl_free(c);
        return DL_TLS_HANDSHAKE;
    }
    r->tls = c;
    return DL_TLS_OK;
}

// *reached is set once the server has the connection: from then on a
// failure is the server's answer (a refusal, a close), not a missed
// connection.
static int reconnect(RDBC* r, bool* reached) {
    *reached = false;
    end_tls(r);
    if (r->sock) close(r->sock);
    free_ciphers(r);
    r->sock = 0;
    r->buffered = 0;
    r->rpos = r->rlen = 0;
    r->addr = 0xFFFFFFFFull;
    char text[1200];
    int len = dl_login_text(r, text, (int)sizeof text - 32);
    if (len < 0) return 0;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    timeval tv{nio_timeout > 0 ? nio_timeout : 100, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    in_addr a{};
    if (inet_pton(AF_INET, r->host ? r->host : "", &a) != 1) {
        addrinfo hint{}, *res = nullptr;
        hint.ai_family = AF_INET;
        if (!r->host || getaddrinfo(r->host, nullptr, &hint, &res) != 0 || !res) {
            close(s);
            return 0;
        }
        a = ((sockaddr_in*)res->ai_addr)->sin_addr;
        freeaddrinfo(res);
    }
    r->addr = ntohl(a.s_addr);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(r->port);
    sa.sin_addr = a;
    if (connect(s, (sockaddr*)&sa, sizeof sa) != 0) {
        close(s);
        return 0;
    }
    *reached = true;
    r->sock = s;
    char reply = 0;
    bool got;
    if (r->tls_ca) {
        got = dl_start_tls(r, r->tls_ca) == DL_TLS_OK && stream_send(r, text, len + 1) &&
              stream_recv_all(r, &reply, 1);
    } else if (!r->encrypted) {
        got = send_all(s, text, len + 1) && recv_all(s, &reply, 1);
    } else {
        got = encrypted_login(r, text, len, &reply);
    }
    explicit_bzero(text, sizeof text);
    if (got && reply == 'N') {
        // Protocols above 300 answer "N", four bytes, then "K".
        char more[5];
        got = stream_recv_all(r, more, 5);
        if (got && r->rcipher) lm_decrypt_buff(r, more, 5);
        reply = got ? more[4] : 0;
    }
    if (got && reply == 'K') return 1;
    end_tls(r);
    close(s);
    free_ciphers(r);
    r->sock = 0;
    r->buffered = 0;
    r->rpos = r->rlen = 0;
    return 0;
}

void dl_keep_alive(int sock) {
    int one = 1, idle = 30, every = 10, count = 3;
    setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &every, sizeof every);
    setsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

void dl_wait_unbounded(RDBC* r, int wake_fd, void (*on_wake)(RDBC* r)) {
    r->wake_fd = wake_fd;
    r->on_wake = on_wake;
    if (!r->sock) return;
    timeval none{0, 0};
    setsockopt(r->sock, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    dl_keep_alive(r->sock);
}

int dl_reconnect(RDBC* r) {
    bool reached;
    return reconnect(r, &reached);
}

static RDBC* open_link(const char* host, short port, const char* database, const char* user, const char* password,
                       const char* charset, const char* time_zone, const char* iso_level, int lock_timeout,
                       bool auto_commit, bool encrypted, const char* tls_ca = nullptr) {
    RDBC* r = (RDBC*)mc_alloc0(link_mem(), sizeof(RDBC));
    r->tls_ca = dup_text(tls_ca);
    r->host = dup_text(host);
    r->database = dup_text(database);
    r->password = dup_text(password);
    r->user = dup_text(user);
    r->charset = &lm_charset_utf8_general_ci;
    if (charset) {
        r->charset_name = dup_text(charset);
        if (CharSet* cs = load_charset(charset)) r->charset = cs;
    }
    r->time_zone = dup_text(time_zone);
    r->iso_level = dup_text(iso_level);
    r->lock_timeout = lock_timeout;
    r->port = (uint16_t)port;
    r->auto_commit = auto_commit ? 1 : 0;
    r->read = dl_read;
    r->send = dl_send;
    r->flush = dl_flush;
    r->close = dl_close;
    r->encrypted = encrypted ? 1 : 0;
    // A value that would add login keys is refused before any connection.
    char probe[1200];
    if (dl_login_text(r, probe, (int)sizeof probe - 32) >= 0) {
        // Only a connection that did not reach the server is tried again:
        // a login the server read and refused (or closed) is never sent
        // twice, since each one counts against the address and runs the
        // database's logon triggers.
        for (int i = 0; i < (encrypted || tls_ca ? 1 : 5); i++) {
            bool reached = false;
            if (reconnect(r, &reached)) return r;
            if (reached) break;
            usleep(1000);
        }
    }
    explicit_bzero(probe, sizeof probe);
    dl_close(r);
    return nullptr;
}

RDBC* dl_login(const char* host, short port, const char* database, const char* user, const char* password,
               const char* charset, const char* time_zone, const char* iso_level, int lock_timeout,
               bool auto_commit, bool) {
    return open_link(host, port, database, user, password, charset, time_zone, iso_level, lock_timeout, auto_commit,
                     false);
}

RDBC* dl_login_ssl(const char* host, short port, const char* database, const char* user, const char* password,
                   const char* charset, const char* time_zone, const char* iso_level, int lock_timeout,
                   bool auto_commit) {
    return open_link(host, port, database, user, password, charset, time_zone, iso_level, lock_timeout, auto_commit,
                     true);
}

RDBC* dl_login_tls(const char* host, short port, const char* database, const char* user, const char* password,
                   const char* charset, const char* time_zone, const char* iso_level, int lock_timeout,
                   bool auto_commit, const char* ca_file) {
    // The certificate is always checked here: no CA, no login.
    if (!ca_file || !*ca_file) return nullptr;
    return open_link(host, port, database, user, password, charset, time_zone, iso_level, lock_timeout, auto_commit,
                     false, ca_file);
}

int dl_set_version(RDBC* r, int32_t version) {
    r->version = version;
    return dl_reconnect(r);
}

int dl_read(RDBC* r, void* buffer, int n) {
    if (n <= 0) return n;
    if (!r->sock) link_failed(r);
    char* out = (char*)buffer;
    int left = n;
    while (left > 0) {
        if (r->rpos == r->rlen) {
            // A long field goes straight to the caller once the buffer is empty.
            if (left >= (int)sizeof r->rbuf) {
                if (!stream_recv_all(r, out, left)) link_failed(r);
                break;
            }
            long k = stream_recv_some(r, r->rbuf, (int)sizeof r->rbuf);
            if (k <= 0) link_failed(r);
            r->rpos = 0;
            r->rlen = (int32_t)k;
        }
        int take = std::min(left, r->rlen - r->rpos);
        memcpy(out, r->rbuf + r->rpos, (size_t)take);
        r->rpos += take;
        out += take;
        left -= take;
    }
    if (r->encrypted && r->rcipher) lm_decrypt_buff(r, (char*)buffer, n);
    return n;
}

int dl_send(RDBC* r, const void* data, int n) {
    if (n <= 0) return n;
    if (n > DL_SEND_DIRECT) {
        if (r->buffered) send_or_fail(r, r->buf, r->buffered);
        r->buffered = 0;
        if (r->wcipher) {
            char* tmp = (char*)mc_alloc(curr_mem(), (uint32_t)n);
            memcpy(tmp, data, (size_t)n);
            lm_encrypt_buff(r, tmp, n);
            bool ok = r->sock && stream_send(r, tmp, n);
            mc_free(tmp);
            if (!ok) link_failed(r);
        } else {
            send_or_fail(r, data, n);
        }
        return n;
    }
    if (r->buffered + n >= (int)sizeof r->buf) {
        send_or_fail(r, r->buf, r->buffered);
        r->buffered = 0;
    }
    memcpy(r->buf + r->buffered, data, (size_t)n);
    if (r->wcipher) lm_encrypt_buff(r, r->buf + r->buffered, n);
    r->buffered += n;
    return n;
}

int dl_flush(RDBC* r) {
    if (r->buffered) send_or_fail(r, r->buf, r->buffered);
    r->buffered = 0;
    return 0;
}

int dl_close(RDBC* r) {
    if (!r) return 0;
    for (char* t : {r->host, r->user, r->password, r->database, r->charset_name, r->time_zone, r->iso_level,
                    r->tls_ca}) {
        if (t) {
            memset(t, 0, strlen(t));
            mc_free(t);
        }
    }
    free_ciphers(r);
    end_tls(r);
    if (r->tls_ctx) lm_ssl.ssl_ctx_free(r->tls_ctx);
    if (r->sock) close(r->sock);
    mc_free(r);
    return 0;
}

int dl_recv_int(RDBC* r) {
    uint8_t b[4];
    dl_read(r, b, 4);
    return (int)get_be32(b);
}
