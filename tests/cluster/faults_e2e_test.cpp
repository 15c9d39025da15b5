// The UDP transport between three node drivers over real loopback sockets,
// with the datagram fault library preloaded into every node: through loss,
// duplicates, reordering and corrupted datagrams the sequenced test messages
// (1 to 5 buffers, from 3 posting threads) arrive exactly once and in order
// per sender and thread; malformed, forged-source and bad-MAC datagrams are
// dropped and counted, and a node with another cluster key is never admitted.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cluster/harness.h"
#include "tests/support/test_files.h"

namespace {

constexpr int FLOOD = 100000;

// "<messages> <order faults> <chain faults>"
struct Arrived {
    long num = -1, order = -1, chain = -1;
};
Arrived arrived(LoopCluster& c, int n) {
    Arrived a;
    std::istringstream in(c.command(n, "arrived"));
    in >> a.num >> a.order >> a.chain;
    return a;
}

// Waits (bounded) until node n has had want test messages.
Arrived wait_arrived(LoopCluster& c, int n, long want, int secs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
    Arrived a;
    while (std::chrono::steady_clock::now() < end) {
        a = arrived(c, n);
        if (a.num >= want) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return a;
}

TEST(ClusterFaultsE2E, SequencedMessagesArriveOnceAndInOrderThroughFaults) {
    LoopCluster c;
    // Deaths are judged after 5 silent rounds here: one in ten heartbeats is
    // lost on purpose.
    ASSERT_NO_FATAL_FAILURE(c.make(3, {}, "node_dead_delay = 5;\r\n", 30, true));
    // The nodes join cleanly; the faults act once the switch file exists.
    std::string on = c.nodes[0]->srv.root + "/faults.on";
    for (int n = 1; n <= 3; n++)
        c.faults(n, {"DROP=10", "DUP=10", "REORDER=10", "FLIP=1", "TRUNC=1", "SEED=" + std::to_string(n),
                     "SWITCH=" + on});
    for (int n = 1; n <= 3; n++) ASSERT_TRUE(c.start(n));
    for (int n = 1; n <= 3; n++) ASSERT_TRUE(c.wait_text(n, "DRIVER READY", 180)) << c.dump();
    for (int n = 1; n <= 3; n++) ASSERT_EQ(c.command(n, "run"), "ok") << c.dump();
    long drops0 = atol(c.command(1, "drops").c_str());
    write_file(on, "");
    // Node 2 floods node 1 while node 3 floods node 1 and node 2.
    std::string r3a, r3b;
    std::thread other([&] {
        r3a = c.command(3, "flood 1 " + std::to_string(FLOOD / 10), 600);
        r3b = c.command(3, "flood 2 " + std::to_string(FLOOD / 10), 600);
    });
    std::string r2 = c.command(2, "flood 1 " + std::to_string(FLOOD), 900);
    other.join();
    EXPECT_EQ(r2.substr(0, 2), "ok") << c.dump();
    EXPECT_EQ(r3a.substr(0, 2), "ok") << c.dump();
    EXPECT_EQ(r3b.substr(0, 2), "ok") << c.dump();
    Arrived a1 = wait_arrived(c, 1, FLOOD + FLOOD / 10, 300);
    Arrived a2 = wait_arrived(c, 2, FLOOD / 10, 120);
    printf("%d messages 2->1: %s; %d 3->1: %s; %d 3->2: %s\n", FLOOD, r2.c_str(), FLOOD / 10, r3a.c_str(), FLOOD / 10,
           r3b.c_str());
    unlink(on.c_str());
    EXPECT_EQ(a1.num, FLOOD + FLOOD / 10) << c.dump();
    EXPECT_EQ(a1.order, 0);
    EXPECT_EQ(a1.chain, 0);
    EXPECT_EQ(a2.num, FLOOD / 10) << c.dump();
    EXPECT_EQ(a2.order, 0);
    EXPECT_EQ(a2.chain, 0);
    // The corrupted and cut datagrams were refused before dispatch, and no
    // node was taken for dead.
    EXPECT_GT(atol(c.command(1, "drops").c_str()), drops0);
    EXPECT_EQ(c.command(1, "nodes"), "1:2 2:2 3:2 ") << c.dump();
    // Nothing more arrives later (no late duplicate counts).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(arrived(c, 1).num, FLOOD + FLOOD / 10);
}

// One datagram to node 1's gate from the test's own socket bound to ip
// (port 0: any).
void send_to_gate(const std::string& ip, int gate, const std::vector<uint8_t>& d) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &from.sin_addr);
    ASSERT_EQ(bind(fd, (sockaddr*)&from, sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.11", &to.sin_addr);
    to.sin_port = htons((uint16_t)gate);
    ASSERT_EQ(sendto(fd, d.data(), d.size(), 0, (sockaddr*)&to, sizeof to), (ssize_t)d.size());
    close(fd);
}

// A header-shaped datagram (kind, source, target, one fragment, the length
// field) with a trailer's room of zeros behind it.
std::vector<uint8_t> datagram(uint8_t kind, uint16_t src, uint16_t dst, uint32_t len_field, size_t bytes) {
    std::vector<uint8_t> d(bytes, 0);
    d[2] = kind;
    memcpy(&d[6], &src, 2);
    memcpy(&d[8], &dst, 2);
    uint16_t one = 1;
    memcpy(&d[12], &one, 2);
    memcpy(&d[16], &len_field, 4);
    return d;
}

TEST(ClusterFaultsE2E, BadDatagramsAreDroppedAndAnotherKeyIsNeverAdmitted) {
    LoopCluster c;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {}, "", 10, true));
    // Node 3 has a key of its own.
    std::string other = c.key;
    for (char& ch : other) ch = (char)(ch ^ 0x5A);
    write_file(c.nodes[2]->srv.root + "/SETUP/cluster.key", other, 0600);
    for (int n = 1; n <= 3; n++) ASSERT_TRUE(c.start(n));
    ASSERT_TRUE(c.wait_text(1, "DRIVER READY", 180)) << c.dump();
    ASSERT_TRUE(c.wait_text(2, "DRIVER READY", 180)) << c.dump();
    // Node 3 is never admitted (its handshakes are dropped with the event);
    // when its rounds run out it stops with status 3 instead of waiting in
    // the join for ever.
    EXPECT_TRUE(c.wait_log(1, "EVENT.LOG", "cluster key mismatch", 60)) << c.dump();
    EXPECT_TRUE(c.wait_log(2, "EVENT.LOG", "cluster key mismatch", 60)) << c.dump();
    EXPECT_EQ(c.wait_exit(3, 120), 3) << c.dump();
    EXPECT_EQ(c.out(3).find("DRIVER READY"), std::string::npos) << c.dump();
    EXPECT_NE(c.out(3).find("Handshake failed"), std::string::npos) << c.dump();
    ASSERT_EQ(c.command(1, "run"), "ok") << c.dump();
    ASSERT_EQ(c.command(2, "run"), "ok") << c.dump();
    EXPECT_EQ(c.command(1, "nodes").find("3:2"), std::string::npos) << c.dump();
    EXPECT_EQ(c.command(2, "nodes").find("3:2"), std::string::npos) << c.dump();
    // Node 3's datagrams have stopped; from here every refusal is one of
    // these.
    long drops0 = atol(c.command(1, "drops").c_str());
    const size_t mac = 16;
    std::vector<std::vector<uint8_t>> bad = {
        std::vector<uint8_t>(5, 0xEE),                       // shorter than a header
        datagram(62, 2, 1, 100, 80 + mac),                   // length field above the bytes
        datagram(62, 2, 1, 56, 40 + mac),                    // shorter than its kind's fields
        datagram(3, 7, 1, 24, 24 + mac),                     // a source not in cluster.ini
        datagram(3, 2, 2, 24, 24 + mac),                     // another target
        datagram(3, 2, 1, 24, 24 + mac),                     // node 2's name, not its address
    };
    for (const auto& d : bad) ASSERT_NO_FATAL_FAILURE(send_to_gate("127.0.0.1", c.gate, d));
    // Node 2's address but not its send port.
    ASSERT_NO_FATAL_FAILURE(send_to_gate("127.0.0.12", c.gate, datagram(3, 2, 1, 24, 24 + mac)));
    long want = drops0 + (long)bad.size() + 1;
    long drops = 0;
    for (int i = 0; i < 100 && drops < want; i++) {
        drops = atol(c.command(1, "drops").c_str());
        if (drops < want) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(drops, want) << c.dump();
    // The cluster of two goes on.
    ASSERT_EQ(c.command(2, "flood 1 1000").substr(0, 2), "ok") << c.dump();
    Arrived a = wait_arrived(c, 1, 1000, 60);
    EXPECT_EQ(a.num, 1000);
    EXPECT_EQ(a.order, 0);
    EXPECT_EQ(a.chain, 0);
}

}  // namespace
