// A node's admission while the masters do not reach each other, on four
// real servers: node 1 (MSQW) the active master, node 2 (MSQW) its
// standby, nodes 3 and 4 (SQW). Node 4 is killed and its death handled;
// then nodes 2 and 3 no longer hear node 1 nor reach it (the datagram
// fault library, once its switch file exists), and node 4 starts again
// from its own installation (cut off from node 1 until the masters' cut
// has lasted two seconds, so that its handshake reaches node 1 then and
// not before). The standby, which node 3 tells it has lost
// node 1, takes over at the death delay. Node 1 must not admit node 4
// meanwhile: the standby would not know it, so node 4's word that it still
// hears node 1 would hold node 1 on one side only, and node 1 would declare
// the others dead beside a second active master. Node 4 is told to ask
// again, node 1 finds everyone silent and stops (status 2), node 4 joins
// the new active master; node 1 rejoins once healed, and the copies,
// COUNT(*) and a snapshot read agree at the end.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/wire_request.h"

namespace {

using Clock = std::chrono::steady_clock;

class ClusterLeaseJoinE2E : public ClusterE2E {
  protected:
    std::string cut_on, held_off;
    void TearDown() override {
        if (!cut_on.empty()) unlink(cut_on.c_str());
        if (!held_off.empty()) unlink(held_off.c_str());
        ClusterE2E::TearDown();
    }
};

TEST_F(ClusterLeaseJoinE2E, ANodeIsNotAdmittedWhileTheMastersDoNotReachEachOther) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cut_on = std::string(cwd) + "/lease_join_cut_" + std::to_string(getpid()) + ".on";
    held_off = std::string(cwd) + "/lease_join_held_" + std::to_string(getpid()) + ".on";
    unlink(cut_on.c_str());
    unlink(held_off.c_str());
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(
        c.make(4, {"MSQW", "MSQW", "SQW", "SQW"}, "major_control_mode = 0;\r\nnode_dead_delay = 3;\r\n", 60));
    c.nodes[1]->srv.args = {"--key-signal=a"};
    for (int n : {2, 3}) c.faults(n, {"CUT_NODE=1", "SWITCH=" + cut_on});
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n : {2, 3, 4}) ASSERT_TRUE(c.start(n));
    ASSERT_EQ(c.wait_started({1, 2, 3, 4}, 240), 0) << c.dump();
    ok(1, "CREATE TABLE J (ID INT, V INT) COPY NUMBER 3");
    ok(1, "INSERT INTO J VALUES (1, 5), (2, 7)");
    close_all();

    c.signal(4, SIGKILL);
    ASSERT_TRUE(c.wait_text(1, "On node(4) dead done.", 120)) << c.dump();
    auto touch = [](const std::string& path) {
        FILE* f = fopen(path.c_str(), "w");
        if (f) fclose(f);
        return f != nullptr;
    };
    ASSERT_TRUE(touch(held_off));
    c.faults(4, {"CUT_NODE=1", "SWITCH=" + held_off});
    ASSERT_TRUE(c.start(4));
    ASSERT_TRUE(c.wait_text(4, "Handshaking...", 120)) << c.dump();
    ASSERT_TRUE(touch(cut_on));
    const auto cut_at = Clock::now();
    // Past the second and a half after which node 1 counts its standby
    // unanswered: node 4's handshakes reach node 1 from now on.
    usleep(2000 * 1000);
    unlink(held_off.c_str());
    ASSERT_TRUE(c.wait_text(4, "Handshake refused for now: the masters do not reach each other", 120)) << c.dump();
    ASSERT_TRUE(c.wait_text(2, "Switch master from node 1 to node 2.", 120)) << c.dump();
    EXPECT_EQ(c.wait_exit(1, 120), 2) << c.dump();
    ASSERT_TRUE(c.wait_text(4, "Join cluster ok.", 240)) << c.dump();
    printf("lease figures: node_dead_delay 3; node 4 joined the new active master %ld ms after the cut of node 1\n",
           (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cut_at).count());
    ASSERT_EQ(c.wait_started({4}, 240), 0) << c.dump();
    EXPECT_EQ(c.out(1).find("Node 4 joined."), std::string::npos) << "node 1 counted node 4 alive\n" << c.out(1);

    unlink(cut_on.c_str());
    ASSERT_TRUE(c.start(1));
    ASSERT_TRUE(c.wait_text(1, "Join cluster ok.", 240)) << c.dump();
    ASSERT_EQ(c.wait_started({1}, 240), 0) << c.dump();
    ok(2, "UPDATE J SET V = V + 1 WHERE ID = 1");
    ASSERT_NO_FATAL_FAILURE(check_table_then_stop("J", "2;", "13;", 2, 180, 4));
}

}  // namespace
