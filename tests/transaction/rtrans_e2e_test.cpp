// Proxy transactions across three node drivers (the server's own start up
// to the join, then test commands): a root of node 1 with a proxy on node 2
// commits and rolls back there over the wire, control messages that node 3
// sends for the same root id change nothing of node 1's proxy, a kill of
// the root asked from node 2 (remote call 8) aborts the proxy through node
// 1's kill, and a commit waiting for a node that dies ends once the
// survivors have recovered from the death.
#include <gtest/gtest.h>

#include <cstdio>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tests/support/cluster/harness.h"

namespace {

class RTransE2E : public ::testing::Test {
  protected:
    LoopCluster c;
    void up() {
        ASSERT_NO_FATAL_FAILURE(c.make(3, {}, "", 30, true));
        for (int n = 1; n <= 3; n++) ASSERT_TRUE(c.start(n));
        for (int n = 1; n <= 3; n++) ASSERT_TRUE(c.wait_text(n, "DRIVER READY", 180)) << c.dump();
        for (int n = 1; n <= 3; n++) ASSERT_EQ(c.command(n, "run"), "ok") << c.dump();
    }
    // A root of node 1 with its proxy on node 2; its id.
    std::string root_with_proxy() {
        std::string t = c.command(1, "troot 2");
        EXPECT_FALSE(t.empty() || t[0] == 'E') << t << c.dump();
        EXPECT_EQ(c.command(2, "tproxy 1 " + t), "ok") << c.dump();
        EXPECT_EQ(c.command(2, "thas 1 " + t), "1");
        return t;
    }
    // Node 2's proxy counters once they read want (a deadline, not a timing).
    bool seen(const std::string& want) {
        for (int i = 0; i < 300; i++) {
            if (c.command(2, "tseen") == want) return true;
            usleep(100 * 1000);
        }
        return false;
    }
};

TEST_F(RTransE2E, ProxiesFollowTheirRootAcrossNodes) {
    ASSERT_NO_FATAL_FAILURE(up());
    // Commit: answered only once node 2 has committed its proxy.
    std::string t = root_with_proxy();
    // Node 3 sends, for the same id, the commit, an abort and a rollback:
    // node 2 finds no proxy of node 3's root, and node 1's stays.
    for (const char* a : {"2", "9", "5"}) EXPECT_EQ(c.command(3, "tctl 2 " + t + " " + a), "ok");
    EXPECT_EQ(c.command(1, "tcommit " + t), "ok") << c.dump();
    EXPECT_EQ(c.command(2, "tseen"), "1 0") << c.dump();
    EXPECT_EQ(c.command(2, "thas 1 " + t), "0");
    // Rollback, then the end of the root: the proxy is undone, then removed.
    t = root_with_proxy();
    EXPECT_EQ(c.command(1, "trollback " + t), "ok") << c.dump();
    EXPECT_EQ(c.command(2, "tseen"), "1 1") << c.dump();
    EXPECT_EQ(c.command(2, "thas 1 " + t), "0");
    // A kill of the root asked from node 2: node 1 kills it and aborts its
    // proxy on node 2 (remote call 10) before it ends the root.
    t = root_with_proxy();
    EXPECT_EQ(c.command(2, "tkill 1 " + t), "ok") << c.dump();
    EXPECT_EQ(c.command(2, "thas 1 " + t), "0") << c.dump();
    EXPECT_EQ(c.command(2, "tseen"), "1 2") << c.dump();
    EXPECT_EQ(c.command(1, "tcommit " + t), "ok");  // ended already: nothing left
    // Killing a root that node 1 does not have fails there, and the error
    // comes back (14025).
    EXPECT_EQ(c.command(2, "tkill 1 99999999"), "E38") << c.dump();
    // Control round trips to another node (the figure is printed, never
    // judged).
    std::string ns = c.command(1, "tping 2 2000", 120);
    EXPECT_FALSE(ns.empty() || ns[0] == 'E') << ns << c.dump();
    printf("control round trip node 1 -> node 2: %s ns\n", ns.c_str());
}

TEST_F(RTransE2E, ACommitWaitingForADeadNodeEndsAfterItsRecovery) {
    ASSERT_NO_FATAL_FAILURE(up());
    std::string t = root_with_proxy();
    c.signal(2, SIGSTOP);  // node 2 answers nothing from here
    std::string answer;
    std::thread commit([&] { answer = c.command(1, "tcommit " + t, 240); });
    c.signal(2, SIGKILL);
    ASSERT_TRUE(c.wait_text(1, "On node(2) dead done.", 180)) << c.dump();
    commit.join();
    EXPECT_EQ(answer, "ok") << c.dump();
    EXPECT_EQ(c.command(3, "nodes"), "1:2 2:4 3:2 ") << c.dump();
}

}  // namespace
