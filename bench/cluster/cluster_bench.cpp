// The cluster transport beside the kernel's own loopback paths: a
// multi-node call and a remote function call round trip between two node
// drivers (real processes on 127.0.0.11 and .12) beside a bare UDP
// ping-pong; the sequenced stream of 8 KB buffers beside a plain sendto loop
// of 8 KB datagrams; the remote pipe beside a loopback TCP stream; and the
// MAC of one 8 KB datagram.
//   cluster_bench [round trips] [messages] [pipe MiB]   (default 20000 20000 200)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "cluster/clu_key.h"
#include "sources/crypto/crypto.h"
#include "tests/support/cluster/harness.h"

namespace {

sockaddr_in loop_addr(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    return a;
}

int bound_udp(sockaddr_in* a) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    *a = loop_addr(0);
    socklen_t l = sizeof *a;
    bind(fd, (sockaddr*)a, sizeof *a);
    getsockname(fd, (sockaddr*)a, &l);
    return fd;
}

// µs per round trip of a 64-byte datagram between two threads.
double udp_ping_us(int n) {
    sockaddr_in a, b;
    int fa = bound_udp(&a), fb = bound_udp(&b);
    std::thread echo([&] {
        char buf[64];
        for (int i = 0; i < n; i++) {
            ssize_t r = recv(fb, buf, sizeof buf, 0);
            sendto(fb, buf, (size_t)r, 0, (sockaddr*)&a, sizeof a);
        }
    });
    char buf[64] = {};
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < n; i++) {
        sendto(fa, buf, sizeof buf, 0, (sockaddr*)&b, sizeof b);
        recv(fa, buf, sizeof buf, 0);
    }
    int64_t ns = bench_now_ns() - t0;
    echo.join();
    close(fa);
    close(fb);
    return (double)ns / n / 1000.0;
}

// MB/s received of a plain sendto loop of 8 KB datagrams (what the kernel
// drops on a full receive buffer is not counted).
double sendto_mbs(int n) {
    sockaddr_in a, b;
    int fa = bound_udp(&a), fb = bound_udp(&b);
    int big = 8 << 20;
    setsockopt(fb, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    timeval tv{0, 200 * 1000};
    setsockopt(fb, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::atomic<int64_t> got{0}, last_ns{0};
    std::thread rx([&] {
        std::vector<char> buf(8192);
        for (;;) {
            ssize_t r = recv(fb, buf.data(), buf.size(), 0);
            if (r <= 0) break;
            got += r;
            last_ns = bench_now_ns();
        }
    });
    std::vector<char> d(8192, 'u');
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < n; i++) sendto(fa, d.data(), d.size(), 0, (sockaddr*)&b, sizeof b);
    rx.join();
    close(fa);
    close(fb);
    return (double)got.load() / 1e6 / ((double)(last_ns.load() - t0) / 1e9);
}

// MB/s of a loopback TCP stream of mib MiB in 64 KiB writes.
double tcp_mbs(int mib) {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loop_addr(0);
    socklen_t l = sizeof a;
    bind(ls, (sockaddr*)&a, sizeof a);
    getsockname(ls, (sockaddr*)&a, &l);
    listen(ls, 1);
    int64_t total = (int64_t)mib << 20;
    std::thread rx([&] {
        int c = accept(ls, nullptr, nullptr);
        std::vector<char> buf(1 << 16);
        int64_t got = 0;
        while (got < total) {
            ssize_t r = recv(c, buf.data(), buf.size(), 0);
            if (r <= 0) break;
            got += r;
        }
        close(c);
    });
    int s = socket(AF_INET, SOCK_STREAM, 0);
    connect(s, (sockaddr*)&a, sizeof a);
    std::vector<char> d(1 << 16, 't');
    int64_t t0 = bench_now_ns();
    for (int64_t sent = 0; sent < total;) {
        ssize_t w = send(s, d.data(), d.size(), 0);
        if (w <= 0) break;
        sent += w;
    }
    rx.join();
    int64_t ns = bench_now_ns() - t0;
    close(s);
    close(ls);
    return (double)total / 1e6 / ((double)ns / 1e9);
}

// ns of the MAC of one 8 KB datagram.
double mac_ns(int n) {
    load_dl_func();
    load_crypto_alg();
    uint8_t key[CLU_KEY_LEN];
    for (int i = 0; i < CLU_KEY_LEN; i++) key[i] = (uint8_t)i;
    set_cluster_key(key);
    std::vector<uint8_t> d(8192 + MSG_MAC_LEN + 8, 'm');
    uint8_t out[MSG_MAC_LEN];
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < n; i++) msg_mac(d.data(), 8192, 12345, out);
    return (double)(bench_now_ns() - t0) / n;
}

long field(const std::string& s, int k) {
    std::istringstream in(s);
    std::string w;
    for (int i = 0; i <= k && in >> w; i++) {
    }
    return atol(w.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int trips = argc > 1 ? atoi(argv[1]) : 20000;
    int msgs = argc > 2 ? atoi(argv[2]) : 20000;
    int pipe_mib = argc > 3 ? atoi(argv[3]) : 200;
    bench_init();
    if (!bench_use_tree_bin()) return 1;
    printf("MAC of an 8 KB datagram: %.0f ns\n", mac_ns(20000));
    printf("UDP ping-pong (64 B):    %.1f us per round trip\n", udp_ping_us(trips));
    printf("plain sendto, 8 KB:      %.0f MB/s received\n", sendto_mbs(msgs * 3));
    printf("loopback TCP stream:     %.0f MB/s\n", tcp_mbs(pipe_mib * 4));
    fflush(stdout);

    LoopCluster c;
    c.make(2, {}, "node_dead_delay = 30;\r\n", 30, true);
    if (c.nodes.size() != 2) return 1;
    for (int n = 1; n <= 2; n++) c.start(n);
    for (int n = 1; n <= 2; n++)
        if (!c.wait_text(n, "DRIVER READY", 300)) {
            fprintf(stderr, "%s", c.dump().c_str());
            return 1;
        }
    for (int n = 1; n <= 2; n++) c.command(n, "run");
    std::string rmc = c.command(1, "rmcping 2 " + std::to_string(trips), 600);
    std::string rfc = c.command(1, "rfcping 2 " + std::to_string(trips), 600);
    printf("RMC round trip:          %.1f us\n", (double)atol(rmc.c_str()) / 1000.0);
    printf("RFC round trip:          %.1f us\n", (double)atol(rfc.c_str()) / 1000.0);
    // Sequenced: 8 KB buffers, 1 to 5 per message; timed until the last has
    // arrived on node 2.
    int64_t t0 = bench_now_ns();
    std::string fl = c.command(1, "flood 2 " + std::to_string(msgs) + " 8192", 600);
    long bytes = field(fl, 2);
    for (int i = 0; i < 6000; i++) {
        if (field(c.command(2, "arrived"), 0) >= msgs) break;
        usleep(10000);
    }
    double secs = (double)(bench_now_ns() - t0) / 1e9;
    printf("sequenced, 8 KB buffers: %.0f MB/s (%d messages, %.0f MB)\n", (double)bytes / 1e6 / secs, msgs,
           (double)bytes / 1e6);
    std::string pp = c.command(1, "pipe 2 " + std::to_string(pipe_mib), 600);
    double pipe_ms = (double)field(pp, 1);
    printf("remote pipe:             %.0f MB/s (%d MiB)\n", (double)pipe_mib * 1.048576 / (pipe_ms / 1000.0), pipe_mib);
    return 0;
}
