// Execution jobs between three node drivers over real sockets: stand-in
// producers made on other nodes by a creation call stream their rows (also
// rows over several datagrams) to a result job in their order; a job's
// error reaches the reader with its code; a cancel ends the jobs on every
// node; a node killed mid-query ends the read with 1125 and leaves no job on
// the others; the jobs of a query whose root node died end too.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/cluster/harness.h"

namespace {

// Polls a node's registered-job count until it is "0" (90 s at most).
bool no_jobs_left(LoopCluster& c, int n) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < until) {
        if (c.command(n, "ejcount") == "0") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(ClusterEjobE2E, JobsStreamAcrossNodesAndEndWithTheirQuery) {
    LoopCluster c;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {}, "", 30, true));
    for (int n = 1; n <= 3; n++) ASSERT_TRUE(c.start(n));
    for (int n = 1; n <= 3; n++) ASSERT_TRUE(c.wait_text(n, "DRIVER READY", 180)) << c.dump();
    for (int n = 1; n <= 3; n++) ASSERT_EQ(c.command(n, "run"), "ok") << c.dump();
    // Many small rows from two nodes, then rows of 50,000 bytes (several
    // datagrams each), from another node too.
    EXPECT_EQ(c.command(1, "ejrun 3000 30 2 3", 120), "6000 1") << c.dump();
    EXPECT_EQ(c.command(2, "ejrun 40 50000 1 3", 120), "80 1") << c.dump();
    EXPECT_EQ(c.command(3, "ejerr 2 200", 120), "E245") << c.dump();
    EXPECT_EQ(c.command(1, "ejcancel 2 3", 120), "ok 0") << c.dump();
    EXPECT_TRUE(no_jobs_left(c, 2)) << c.dump();
    EXPECT_TRUE(no_jobs_left(c, 3)) << c.dump();
    // Node 3 dies while node 1 reads from 2 and 3.
    std::string held;
    std::thread reader([&] { held = c.command(1, "ejhold 2 3", 240); });
    bool holding = c.wait_text(1, "EJ HOLD", 120);
    c.signal(3, SIGKILL);
    reader.join();
    ASSERT_TRUE(holding) << c.dump();
    EXPECT_EQ(held, "E1125") << c.dump();
    EXPECT_TRUE(no_jobs_left(c, 2)) << c.dump();
    // The next death only after this one's recovery (the master's last step
    // asks every alive node).
    ASSERT_TRUE(c.wait_text(1, "On node(3) dead done.", 120)) << c.dump();
    ASSERT_TRUE(c.wait_text(2, "On node(3) dead done.", 60)) << c.dump();
    // Node 2 starts a query on node 1 and dies: node 1 ends its job.
    EXPECT_EQ(c.command(2, "ejhang 1", 120), "ok") << c.dump();
    EXPECT_EQ(c.command(1, "ejcount"), "1") << c.dump();
    c.signal(2, SIGKILL);
    ASSERT_TRUE(c.wait_text(1, "On node(2) dead done.", 120)) << c.dump();
    EXPECT_TRUE(no_jobs_left(c, 1)) << c.dump();
}

}  // namespace
