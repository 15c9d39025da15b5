// The fault library's probe (run by udp_fault_test under LD_PRELOAD): sends
// n datagrams shaped like the cluster's (a 24-byte header naming source and
// target node, the datagram's number in the sequence field, 40 payload
// bytes) to its own socket on 127.0.0.1 and reads them back with recvmmsg,
// draining after every send so that the kernel never drops one. It stops
// when every datagram the library let through (duplicates too) has come, or
// after 5 s, and prints "got=<distinct> total=<received> inversions=<n> bad=<n> sum=<n>"
// and the library's counts: bad counts datagrams that differ from what was
// sent beyond their number, sum is a checksum of the numbers received.
//   udp_fault_probe <n> <source node> <target node>
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    int n = atoi(argv[1]);
    uint16_t src = (uint16_t)atoi(argv[2]), dst = (uint16_t)atoi(argv[3]);
    int rs = socket(AF_INET, SOCK_DGRAM, 0), ss = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    if (bind(rs, (sockaddr*)&a, sizeof a) != 0 || getsockname(rs, (sockaddr*)&a, &al) != 0) return 2;
    // Delayed datagrams come due together and leave in one burst: the
    // default receive buffer (about 270 small datagrams) would drop the
    // tail of it on a busy machine, before this loop drains them.
    int room = 4 << 20;
    if (setsockopt(rs, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        setsockopt(rs, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    enum { LEN = 64 };
    unsigned char tmpl[LEN];
    memset(tmpl, 0x5A, sizeof tmpl);
    memset(tmpl, 0, 24);
    memcpy(tmpl + 6, &src, 2);
    memcpy(tmpl + 8, &dst, 2);
    std::vector<int> seen((size_t)n, 0);
    long got = 0, total = 0, inversions = 0, bad = 0, last = -1;
    uint64_t sum = 0;
    auto drain = [&](bool wait) {
        unsigned char bufs[8][LEN + 16];
        mmsghdr mh[8];
        iovec iov[8];
        for (int i = 0; i < 8; i++) {
            iov[i] = {bufs[i], sizeof bufs[i]};
            memset(&mh[i], 0, sizeof mh[i]);
            mh[i].msg_hdr.msg_iov = &iov[i];
            mh[i].msg_hdr.msg_iovlen = 1;
        }
        timespec ts{0, 20 * 1000 * 1000};
        if (wait) {
            // A bounded wait: the socket's receive time-out.
            timeval tv{0, 20 * 1000};
            setsockopt(rs, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        }
        int r = recvmmsg(rs, mh, 8, wait ? MSG_WAITFORONE : MSG_DONTWAIT, wait ? &ts : nullptr);
        for (int i = 0; i < r; i++) {
            total++;
            uint32_t id;
            memcpy(&id, bufs[i] + 20, 4);
            bool ok = mh[i].msg_len == LEN && memcmp(bufs[i], tmpl, 20) == 0 && memcmp(bufs[i] + 24, tmpl + 24, LEN - 24) == 0;
            if (!ok) bad++;
            if (id >= (uint32_t)n) continue;
            if ((long)id < last) inversions++;
            last = id;
            if (!seen[id]++) {
                got++;
                sum = (sum * 31 + id) % 1000000007;
            }
        }
        return r;
    };
    for (int i = 0; i < n; i++) {
        unsigned char d[LEN];
        memcpy(d, tmpl, LEN);
        uint32_t id = (uint32_t)i;
        memcpy(d + 20, &id, 4);
        sendto(ss, d, LEN, 0, (sockaddr*)&a, sizeof a);
        while (drain(false) > 0) {
        }
    }
    uint64_t c[8] = {};
    auto counts = (void (*)(uint64_t*))dlsym(RTLD_DEFAULT, "lm_fault_counts");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        if (counts) counts(c);
        long expect = (long)n - (long)c[1] - (long)c[6] - (long)c[7] + (long)c[2];
        if (total >= expect || std::chrono::steady_clock::now() >= end) break;
        drain(true);
    }
    printf("got=%ld total=%ld inversions=%ld bad=%ld sum=%llu\n", got, total, inversions, bad, (unsigned long long)sum);
    printf("sent=%llu dropped=%llu duplicated=%llu reordered=%llu truncated=%llu flipped=%llu cut_out=%llu cut_in=%llu\n",
           (unsigned long long)c[0], (unsigned long long)c[1], (unsigned long long)c[2], (unsigned long long)c[3],
           (unsigned long long)c[4], (unsigned long long)c[5], (unsigned long long)c[6], (unsigned long long)c[7]);
    return 0;
}
