// Sessions: login handshakes per second against the real executable (1 and
// 16 clients) plain, over "~ssl~" (a fresh RSA key per connection and the
// Turing stream) and over "~tls~"; the bytes per second of a stream over a
// socket pair plain, through the Turing stream rule at both ends and through
// TLS, and the Turing keystream alone; and request round trips through the
// request handler over socket pairs (1 and 16 threads). Every login is
// refused at the database look-up (no such database): the figures measure
// the handshake up to the login check. Every request is answered with an
// error and "K": the figures measure the request framing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "runtime/config.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/login.h"
#include "links/native.h"
#include "sources/crypto/crypto.h"
#include "sources/crypto/mpi.h"
#include "sources/crypto/turing.h"

// Measures the session layer from outside and from inside. main first starts the server and lets
// logins drive one_login from several threads over loopback, then stops it and times the stream
// ciphers within this process. Last it sets up a session manager of its own, and requests calls
// the request handler directly. The TLS client context is made once in main and shared by the
// login threads and stream. Rates are work done divided by the wall time that really passed, not
// by the nominal RUN_SECS.
static const double RUN_SECS = 2.0;

// recv may deliver less than asked, so it loops until n bytes are in. A closed peer, an error or a
// receive timeout all give false.
static bool read_all(int fd, char* b, int n) {
    while (n > 0) {
        long k = recv(fd, b, (size_t)n, 0);
        if (k <= 0) return false;
        b += k;
        n -= (int)k;
    }
    return true;
}

// Loops because send may take only part of the buffer; MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE.
static void send_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        long k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return;
        p += k;
        n -= (size_t)k;
    }
}

// Builds by hand the Thd that the handler code finds through curr_thd(), with its own memory
// context. It must run on the worker thread itself, since os_tid is read from the caller.
static void attach_thd() {
    Thd* t = (Thd*)calloc(1, sizeof(Thd));
    pthread_mutex_init(&t->mutex, nullptr);
    sem_init(&t->sem, 0, 0);
    t->in_use = 1;
    t->thd_type = 9;
    t->os_tid = (uint32_t)syscall(SYS_gettid);
    init_bin_mem(&t->mem, 64 * 1024, false, nullptr, 101);
    t->curr_mem = &t->mem.head;
    xlist_init(&t->cleanup_list);
    _curr_thd = t;
}

// The values index kind_name, so both must keep the same order.
enum { PLAIN = 0, SSL = 1, TLS = 2 };
static const char* const kind_name[] = {"plain", "~ssl~", "~tls~"};
// Stays null when the certificate or the crypto library is lacking; main then leaves out the TLS
// figures.
static CryptoCtx* tls_client_ctx;

// Turns 32 bytes into eight 32-bit digits, least significant first: bytes 01 02 03 04 become
// 0x04030201 in w[0].
static void le_words(const uint8_t* b, DIGIT_T* w) {
    for (int i = 0; i < 8; i++)
        w[i] = (DIGIT_T)b[4 * i] | (DIGIT_T)b[4 * i + 1] << 8 | (DIGIT_T)b[4 * i + 2] << 16 | (DIGIT_T)b[4 * i + 3] << 24;
}
// The inverse of le_words, used to put each encrypted block back in its place.
static void le_bytes(const DIGIT_T* w, uint8_t* b) {
    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 4; k++) b[4 * i + k] = (uint8_t)(w[i] >> (8 * k));
}

// One login of the kind on a connected socket, up to the refusal's first
// five bytes; true when they came.
static bool one_login(int s, int kind, const std::string& text) {
    char r[64];
    if (kind == PLAIN) return send(s, text.data(), text.size(), 0) > 0 && read_all(s, r, 5);
    if (kind == SSL) {
        // The answer is the server's public key: 32 bytes of exponent, then 32 bytes of modulus,
        // both little-endian.
        if (send(s, "~ssl~", 5, 0) != 5 || !read_all(s, r, 64)) return false;
        char msg[32 + 1200] = {};
        // Only 31 bytes are random. Byte 31 stays 0 and is the most significant one, which keeps
        // this block's number below 2^248; RSA needs a number smaller than the modulus.
        for (int i = 0; i < 31; i++) msg[i] = (char)(rand() & 0xFF);
        memcpy(msg + 32, text.data(), text.size());
        int e = insert_c7(msg + 32, (int)text.size());
        // The text is rounded up to whole 32-byte blocks behind the key block: e = 61 gives 32 +
        // 64 = 96, three blocks. The padding is zeros from the initializer of msg.
        int total = 32 + (e + 31) / 32 * 32;
        TuringState* in = (TuringState*)calloc(1, sizeof(TuringState));
        // Keyed from the plain first block, so this has to come before the loop below, which
        // overwrites msg with its encrypted form.
        turing_start(in, (const uint8_t*)msg, 32);  // as the client keys its reading state
        DIGIT_T ex[8], mod[8], x[8], y[8];
        le_words((uint8_t*)r, ex);
        le_words((uint8_t*)r + 32, mod);
        // Each block is encrypted on its own, and the result is again 32 bytes, so it can be
        // written back over its source.
        for (int off = 0; off < total; off += 32) {
            le_words((uint8_t*)msg + off, x);
            mpModExp(y, x, ex, mod, 8);
            le_bytes(y, (uint8_t*)msg + off);
        }
        bool ok = send(s, msg, (size_t)total, 0) == total && read_all(s, r, 5);
        // The refusal arrives enciphered. Reading 'F' after turing_apply shows that both ends hold
        // the same key, so a broken exchange is not counted as a login.
        if (ok) turing_apply(in, r, 5);
        free(in);
        return ok && r[0] == 'F';
    }
    // Exactly one byte is taken before the TLS handshake begins on the same socket.
    if (send(s, "~tls~", 5, 0) != 5 || !read_all(s, r, 1) || r[0] != 'K') return false;
    CryptoConn* c = lm_ssl.ssl_new(tls_client_ctx);
    // In this function table 0 means success for ssl_set_fd and ssl_connect, while ssl_write
    // returns the byte count.
    bool ok = c && lm_ssl.ssl_set_fd(c, s) == 0 && lm_ssl.ssl_connect(c) == 0 &&
              lm_ssl.ssl_write(c, text.data(), text.size()) == (int64_t)text.size() && lm_ssl.ssl_read(c, r, 5) > 0;
    if (c) lm_ssl.ssl_free(c);
    return ok;
}

// Each client thread opens a new connection per login and counts only those that one_login
// accepts. A login under way when stop is set is still finished and counted, so the clock is read
// after the joins.
static double logins(int port, int clients, int kind) {
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    std::string text = "login database = NODB user='U' password='P' version = '201'";
    // Makes the terminating zero part of size(), so it is sent with the text.
    text.push_back(0);
    std::vector<std::thread> ts;
    for (int c = 0; c < clients; c++)
        ts.emplace_back([&] {
            while (!stop) {
                int s = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons((uint16_t)port);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                int one = 1;
                // Without this, a small write following another could be held back until the peer
                // acknowledges the first, and the delay would show in the figure.
                setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                // Bounds each receive at ten seconds, so a silent server costs one failed login
                // rather than a join that never ends.
                timeval tv{10, 0};
                setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                if (connect(s, (sockaddr*)&a, sizeof a) == 0 && one_login(s, kind, text)) done++;
                close(s);
            }
        });
    int64_t t0 = bench_now_ns();
    usleep((useconds_t)(RUN_SECS * 1e6));
    stop = true;
    for (auto& t : ts) t.join();
    return done / ((bench_now_ns() - t0) / 1e9);
}

// MB/s of 256 MiB sent over a socket pair in 64 KiB writes: plain, with the
// Turing stream rule applied by the writer and undone by the reader, or
// through a TLS connection.
static double stream(int kind, const std::string& tls_dir) {
    // total is a whole number of chunks (4096), so the writer sends exactly the amount at which
    // the reader stops.
    const size_t total = (size_t)256 << 20, chunk = 64 << 10;
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    // Both ends start from the same key, which is what makes the reader's keystream undo the
    // writer's.
    uint8_t key[32] = {1, 2, 3};
    CryptoCtx* sctx = nullptr;
    CryptoConn* sconn = nullptr;
    CryptoConn* cconn = nullptr;
    std::thread accept_side;
    if (kind == TLS) {
        sctx = lm_ssl.ssl_ctx_new(lm_ssl.ssl_method_get_tls_server());
        if (!sctx || lm_ssl.ssl_ctx_use_crt_pem_file(sctx, (tls_dir + "/database.crt").c_str()) != 0 ||
            lm_ssl.ssl_ctx_use_key_pem_file(sctx, (tls_dir + "/database.key").c_str()) != 0)
            return -1;
        sconn = lm_ssl.ssl_new(sctx);
        lm_ssl.ssl_set_fd(sconn, sv[1]);
        // A handshake needs both ends active at once on these blocking sockets, so the accepting
        // side gets its own thread. It is joined before the clock starts, leaving the handshake
        // out of the rate.
        accept_side = std::thread([&] { lm_ssl.ssl_accept(sconn); });
        cconn = lm_ssl.ssl_new(tls_client_ctx);
        lm_ssl.ssl_set_fd(cconn, sv[0]);
        lm_ssl.ssl_connect(cconn);
        accept_side.join();
    }
    int64_t t0 = bench_now_ns();
    std::thread reader([&] {
        std::vector<char> b(chunk);
        TuringState* in = (TuringState*)calloc(1, sizeof(TuringState));
        turing_start(in, key, 32);
        size_t got = 0;
        while (got < total) {
            // Pieces need not match the writer's 64 KiB chunks, so the stream position has to
            // carry over in the state from call to call.
            long n = kind == TLS ? (long)lm_ssl.ssl_read(sconn, b.data(), chunk) : recv(sv[1], b.data(), chunk, 0);
            if (n <= 0) break;
            if (kind == SSL) turing_apply(in, b.data(), (int)n);
            got += (size_t)n;
        }
        free(in);
    });
    std::vector<char> data(chunk, 'x'), copy(chunk);
    TuringState* out = (TuringState*)calloc(1, sizeof(TuringState));
    turing_start(out, key, 32);
    for (size_t sent = 0; sent < total; sent += chunk) {
        const char* p = data.data();
        if (kind == SSL) {
            // turing_apply changes its buffer in place, so each chunk starts from a fresh copy;
            // the copying is part of the measured cost.
            memcpy(copy.data(), data.data(), chunk);
            turing_apply(out, copy.data(), (int)chunk);
            p = copy.data();
        }
        if (kind == TLS) lm_ssl.ssl_write(cconn, p, chunk);
        else send_all(sv[0], p, chunk);
    }
    // The clock stops only when the reader is done, so bytes still in the socket buffer are not
    // credited early. The join also has to precede the frees below, as the reader uses sconn.
    reader.join();
    double mbs = (double)total / (1 << 20) / ((bench_now_ns() - t0) / 1e9);
    free(out);
    if (cconn) lm_ssl.ssl_free(cconn);
    if (sconn) lm_ssl.ssl_free(sconn);
    if (sctx) lm_ssl.ssl_ctx_free(sctx);
    close(sv[0]);
    close(sv[1]);
    return mbs;
}

// The keystream alone: 340-byte blocks, and the stream rule over 1 MiB
// buffers (a block generated every 3,400 bytes), in MB/s.
static void keystream_figures() {
    TuringState* st = (TuringState*)calloc(1, sizeof(TuringState));
    uint8_t key[32] = {7};
    turing_start(st, key, 32);
    uint8_t blk[TURING_BLOCK];
    long blocks = 0;
    int64_t t0 = bench_now_ns();
    while (bench_now_ns() - t0 < (int64_t)(RUN_SECS * 1e9))
        for (int i = 0; i < 1000; i++, blocks++) turing_gen(st, blk);
    // Here and in stream, MB means 2^20 bytes.
    double gen = blocks * (double)TURING_BLOCK / (1 << 20) / ((bench_now_ns() - t0) / 1e9);
    std::vector<char> buf((size_t)1 << 20, 'y');
    long mib = 0;
    t0 = bench_now_ns();
    while (bench_now_ns() - t0 < (int64_t)(RUN_SECS * 1e9)) {
        turing_apply(st, buf.data(), (int)buf.size());
        mib++;
    }
    double rule = mib / ((bench_now_ns() - t0) / 1e9);
    printf("Turing keystream, turing_gen (340-byte blocks):          %8.1f MB/s\n", gen);
    printf("Turing stream rule, turing_apply (one block per 3400 B): %8.1f MB/s\n", rule);
    free(st);
}

// Each worker plays both ends on one thread: it writes the request, runs the handler, then reads
// the reply. That works because these short messages fit in the socket buffers, and it keeps
// thread switches out of the figure.
static double requests(int threads) {
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> ts;
    for (int c = 0; c < threads; c++)
        ts.emplace_back([&] {
            attach_thd();
            int sv[2];
            socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
            TcpDBC* tcp = create_tcp_dbc(sv[0], 0x7F000001);
            // Set by hand in place of a login, which this measurement skips.
            tcp->dbc.logged_in = 1;
            tcp->dbc.version = 201;
            const char sql[] = "select 1";
            std::string req = {0, 0, 0, 8};
            // sizeof counts the closing zero, so the request is 4 + 9 + 4 = 17 bytes.
            req.append(sql, sizeof sql);
            req.append(4, 0);
            char reply[512];
            while (!stop) {
                (void)!write(sv[1], req.data(), req.size());
                tcp->dbc.state = DBC_BUSY;
                request_handler(&tcp->dbc);
                long k = recv(sv[1], reply, sizeof reply, 0);
                if (k > 0 && reply[k - 1] == 'K') done++;
                // Empties the thread's context after every request, so memory does not pile up
                // over the run.
                reset_bin_mem_context(curr_thd()->curr_mem);
            }
            free_tcp_dbc(tcp);
            close(sv[1]);
        });
    int64_t t0 = bench_now_ns();
    usleep((useconds_t)(RUN_SECS * 1e6));
    stop = true;
    for (auto& t : ts) t.join();
    return done / ((bench_now_ns() - t0) / 1e9);
}

int main(int argc, char** argv) {
    bench_init();
    // one_login sends without MSG_NOSIGNAL; a connection closed by the server would otherwise end
    // the whole benchmark.
    signal(SIGPIPE, SIG_IGN);
    BenchServer srv;
    if (!srv.make(bench_server_bin(argc, argv), "bench_session_", "tcp_thd_num = 4;\r\n")) return 1;
    const std::string root = srv.root;
    // A self-signed certificate for the server's TLS context.
    std::string tls = root + "/BIN/tls";
    mkdir(tls.c_str(), 0700);
    // The certificate is its own issuer, so a copy of it serves as cacert.pem. The steps are
    // chained with &&, so one failure makes have_tls false.
    std::string certs = "cd '" + tls + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                        "-keyout database.key -out database.crt -days 30 -subj /CN=database >/dev/null 2>&1 && "
                        "cp database.crt cacert.pem";
    bool have_tls = system(certs.c_str()) == 0;
    // The crypto library for the client side of "~tls~" (its binder names
    // the library on standard output).
    load_dl_func();
    load_crypto_alg();
    load_crypto_ssl();
    // The pointer is tested first because it can be null when the library did not load.
    if (have_tls && lm_ssl.ssl_ctx_new) tls_client_ctx = lm_ssl.ssl_ctx_new(lm_ssl.ssl_method_get_tls_client());
    have_tls = tls_client_ctx != nullptr;
    const int port = srv.port;
    bool up = srv.start({}, 60);
    if (up) {
        for (int kind : {PLAIN, SSL, TLS}) {
            if (kind == TLS && !have_tls) {
                printf("login handshakes (~tls~): not measured (no certificate or crypto library)\n");
                continue;
            }
            for (int c : {1, 16})
                printf("login handshakes (%s, refused at the database look-up), %2d clients: %8.0f /s\n",
                       kind_name[kind], c, logins(port, c, kind));
        }
    } else {
        printf("the server did not start\n");
    }
    srv.stop();

    // stream reads the certificate and key under srv.root, so these runs come before srv.remove().
    for (int kind : {PLAIN, SSL, TLS})
        if (kind != TLS || have_tls)
            printf("stream over a socket pair (%s, 256 MiB in 64 KiB writes): %8.1f MB/s\n", kind_name[kind],
                   stream(kind, tls));
    keystream_figures();
    srv.remove();

    // From here the handler runs inside this process. The limits are set ahead of
    // init_session_mgr, and 64 leaves room for the 16 connections used at most.
    g_max_user_num = 64;
    tcp_thd_num = 1;
    init_session_mgr();
    for (int c : {1, 16}) printf("request round trips (framing, answered with an error and K), %2d threads: %8.0f /s\n", c, requests(c));
    if (tls_client_ctx) lm_ssl.ssl_ctx_free(tls_client_ctx);
    return 0;
}
