// Node death, pause, halt, calls and late joins on three node drivers (the
// server's own start up to the join, then test commands): a killed plain
// node and a killed active master are recovered by the 24 steps on every
// survivor, the standby takes over, a paused node is declared dead and
// stops with status 2 once resumed, a restarted node joins late, calls and
// pipes cross nodes and a call to a dead node fails with 1125, and a halt
// asked on a plain node stops every node. And with real servers: a paused
// node in daemon mode stops with status 2 once resumed, its watchdog starts
// it again and it rejoins.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <string>
#include <vector>

#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"

namespace {

// The recovery's events in order on one node.
void expect_recovery_events(const std::string& events, int dead, const std::string& who) {
    static const char* const steps[] = {
        "-------1 set sta_err.", "-------3 msg op end ,goto barrier.", "-------5 sync barrie end ,goto barrier.",
        "-------6 store switch end ,goto barrier.", "-------8 mark_dead_proxy end goto barrier.",
        "------10 pending new trans.", "------16 rmc_on_node_dead.", "------21 trans_on_node_dead end,goto barrier.",
        "------23 IsActMaster rebuild_pe_tab.", "------24 end all,goto barrier."};
    size_t at = events.find("Node " + std::to_string(dead) + " deaded.");
    ASSERT_NE(at, std::string::npos) << who << events;
    for (const char* s : steps) {
        size_t next = events.find(s, at);
        ASSERT_NE(next, std::string::npos) << who << ": " << s;
        at = next;
    }
    EXPECT_NE(events.find("Node " + std::to_string(dead) + " deaded done.", at), std::string::npos) << who;
}

// A node's EVENT.LOG once it holds the end of the recovery of node dead:
// "deaded done." is written after one more barrier than the console's
// "On node(n) dead done.", so it may come a moment later.
std::string recovered_events(LoopCluster& c, int node, int dead) {
    const std::string done = "Node " + std::to_string(dead) + " deaded done.";
    std::string events = c.log(node, "EVENT.LOG");
    for (int i = 0; i < 600 && events.find(done) == std::string::npos; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        events = c.log(node, "EVENT.LOG");
    }
    return events;
}

class ClusterDeathE2E : public ::testing::Test {
  protected:
    LoopCluster c;
    void up(const std::vector<std::string>& roles = {}) {
        ASSERT_NO_FATAL_FAILURE(c.make(3, roles, "", 30, true));
        for (int n = 1; n <= 3; n++) ASSERT_TRUE(c.start(n));
        for (int n = 1; n <= 3; n++) ASSERT_TRUE(c.wait_text(n, "DRIVER READY", 180)) << c.dump();
        for (int n = 1; n <= 3; n++) ASSERT_EQ(c.command(n, "run"), "ok") << c.dump();
    }
};

TEST_F(ClusterDeathE2E, CallsCrossNodesAndAPlainNodesDeathIsRecoveredEverywhere) {
    ASSERT_NO_FATAL_FAILURE(up());
    EXPECT_EQ(c.command(1, "nodes"), "1:2 2:2 3:2 ") << c.dump();
    std::string load = c.command(2, "load");
    EXPECT_NE(load.find("1:50/"), std::string::npos) << load;
    EXPECT_NE(load.find("3:50/"), std::string::npos) << load;
    // A remote function call (a job created, 118) answers as the same call
    // to the own node does, its error included.
    std::string local = c.command(1, "job 1");
    EXPECT_FALSE(local.empty());
    EXPECT_EQ(c.command(2, "job 1"), local) << c.dump();
    EXPECT_EQ(c.command(3, "pipe 1 20").substr(0, 2), "ok") << c.dump();
    EXPECT_EQ(c.command(1, "pipe 2 20").substr(0, 2), "ok") << c.dump();
    const std::string ini = c.nodes[1]->srv.root + "/SETUP/cluster.ini";
    struct stat before {};
    ASSERT_EQ(stat(ini.c_str(), &before), 0);
    c.signal(3, SIGKILL);
    // A call to the dead node fails with the node-lost error once the master
    // has judged it (1125), and nothing waits for ever.
    ASSERT_TRUE(c.wait_text(1, "On node(3) dead done.", 120)) << c.dump();
    ASSERT_TRUE(c.wait_text(2, "On node(3) dead done.", 60)) << c.dump();
    EXPECT_EQ(c.command(1, "pipe 3 1"), "E1125") << c.dump();
    EXPECT_EQ(c.command(2, "nodes"), "1:2 2:2 3:4 ") << c.dump();
    EXPECT_EQ(c.command(1, "deading"), "0");
    EXPECT_NO_FATAL_FAILURE(expect_recovery_events(recovered_events(c, 1, 3), 3, "node 1"));
    EXPECT_NO_FATAL_FAILURE(expect_recovery_events(recovered_events(c, 2, 3), 3, "node 2"));
    // The recovery rewrote the survivors' cluster.ini (its step 22).
    struct stat after {};
    ASSERT_EQ(stat(ini.c_str(), &after), 0);
    EXPECT_TRUE(after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
                after.st_ino != before.st_ino);
    // Restarted, node 3 joins the running cluster late.
    ASSERT_TRUE(c.start(3));
    ASSERT_TRUE(c.wait_text(3, "Join cluster ok.", 120)) << c.dump();
    EXPECT_TRUE(c.wait_text(1, "Node 3 joined.", 30)) << c.dump();
    EXPECT_EQ(c.command(1, "nodes"), "1:2 2:2 3:2 ") << c.dump();
    // A halt asked on a plain node stops every node.
    EXPECT_EQ(c.command(2, "halt"), "ok");
    for (int n = 1; n <= 3; n++) EXPECT_EQ(c.wait_exit(n, 60), 3) << "node " << n << c.dump();
}

TEST_F(ClusterDeathE2E, TheStandbyTakesOverFromAKilledActiveMaster) {
    ASSERT_NO_FATAL_FAILURE(up({"MSQW", "MSQW", "SQW"}));
    c.signal(1, SIGKILL);
    ASSERT_TRUE(c.wait_text(2, "Switch master from node 1 to node 2.", 120)) << c.dump();
    ASSERT_TRUE(c.wait_text(3, "Switch master from node 1 to node 2.", 60)) << c.dump();
    ASSERT_TRUE(c.wait_text(3, "On node(1) dead done.", 60)) << c.dump();
    EXPECT_EQ(c.command(3, "nodes"), "1:4 2:2 3:2 ") << c.dump();
    EXPECT_NO_FATAL_FAILURE(expect_recovery_events(recovered_events(c, 3, 1), 1, "node 3"));
    // The new active master answers the others' calls.
    EXPECT_EQ(c.command(3, "pipe 2 4").substr(0, 2), "ok") << c.dump();
    // Restarted, the former master joins the cluster node 2 masters now
    // (about a minute more: run with LM_MASTER_REJOIN=1).
    if (!getenv("LM_MASTER_REJOIN")) return;
    ASSERT_TRUE(c.start(1));
    ASSERT_TRUE(c.wait_text(1, "Join cluster ok.", 120)) << c.dump();
    EXPECT_TRUE(c.wait_text(2, "Node 1 joined.", 30)) << c.dump();
    EXPECT_EQ(c.command(3, "nodes"), "1:2 2:2 3:2 ") << c.dump();
}

// A paused plain node, then the paused standby master, then the paused
// active master: each declared dead by the others stops with status 2 once
// resumed, whatever its role, declares nobody dead, and joins again when
// restarted. A master must not take the silence of nodes that gave it up for
// their deaths: it would switch masters (or stay one) and declare the others
// dead.
TEST_F(ClusterDeathE2E, APausedNodeIsDeclaredDeadAndStopsWithStatusTwoWhenResumed) {
    ASSERT_NO_FATAL_FAILURE(up({"MSQW", "MSQW", "SQW"}));
    struct Case {
        int paused, judge;  // the paused node; a survivor asked
        const char* nodes;  // the survivor's node table after the recovery
    } cases[] = {{3, 1, "1:2 2:2 3:4 "}, {2, 1, "1:2 2:4 3:2 "}, {1, 3, "1:4 2:2 3:2 "}};
    auto count = [](const std::string& s, const char* what) {
        size_t k = 0;
        for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at++) k++;
        return k;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("paused node " + std::to_string(k.paused));
        const std::string done = "On node(" + std::to_string(k.paused) + ") dead done.";
        size_t declared = count(c.out(k.paused), "deaded.");
        c.signal(k.paused, SIGSTOP);
        ASSERT_TRUE(c.wait_text(k.judge, done, 120)) << c.dump();
        c.signal(k.paused, SIGCONT);
        ASSERT_EQ(c.wait_exit(k.paused, 120), 2) << c.dump();
        EXPECT_EQ(count(c.out(k.paused), "deaded."), declared) << "the resumed node declared a death" << c.dump();
        EXPECT_EQ(c.command(k.judge, "nodes"), k.nodes) << c.dump();
        ASSERT_TRUE(c.start(k.paused));
        ASSERT_TRUE(c.wait_text(k.paused, "Join cluster ok.", 120)) << c.dump();
        ASSERT_TRUE(c.wait_text(k.paused, "DRIVER READY", 60)) << c.dump();
        ASSERT_EQ(c.command(k.paused, "run"), "ok") << c.dump();
    }
    EXPECT_EQ(c.command(3, "nodes"), "1:2 2:2 3:2 ") << c.dump();
    // Only the active master's pause moved the mastership.
    const std::string ev = c.log(3, "EVENT.LOG");
    EXPECT_EQ(count(ev, "Switch master"), 1u) << ev;
    EXPECT_NE(ev.find("Switch master from node 1 to node 2."), std::string::npos) << ev;
    // The rejoined nodes take part in the cluster's halt.
    EXPECT_EQ(c.command(3, "halt"), "ok");
    for (int n = 1; n <= 3; n++) EXPECT_EQ(c.wait_exit(n, 60), 3) << "node " << n << c.dump();
}

// Real servers, node 3 in daemon mode: paused past its death detection and
// resumed, it learns it was declared dead and stops with status 2; its
// watchdog starts it again (status 3 alone ends a watchdog) and the new
// server joins the running cluster late. A fresh three-node cluster of real
// servers (about 30 s). Node 3 holds a copy of every store (the majors are
// node 1's) and committed reads may take a node's own copy: a change node 1
// acknowledged while node 3 stood still is never read older through node 3
// once it is resumed (it may have missed it: it reads the major copies, or
// its session ends with it).
class ClusterWatchdogE2E : public ClusterE2E {};

TEST_F(ClusterWatchdogE2E, APausedDaemonNodeStopsWithTwoIsRestartedAndRejoins) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(
        c.make(3, {}, "major_control_mode = 1;\r\ntransaction_model = 1;\r\nenable_read_copy2 = true;\r\n", 60));
    ASSERT_TRUE(c.start_first()) << c.dump();
    ASSERT_TRUE(c.start(2));
    ASSERT_TRUE(c.start_daemon(3)) << c.dump();
    ASSERT_EQ(c.wait_started({1, 2, 3}, 300), 0) << c.dump();
    pid_t first = c.server_of(3);
    ASSERT_GT(first, 0) << c.dump();
    ok(1, "CREATE TABLE WD_REG (ID INT PRIMARY KEY, V INT)");
    ok(1, "INSERT INTO WD_REG VALUES (1, 1)");
    // Node 3 reads its own copy while it is current (a bounded wait for the
    // replica sync).
    std::string before;
    for (int i = 0; i < 100 && before != "1;"; i++) {
        before = rows(3, "SELECT V FROM WD_REG WHERE ID = 1");
        if (before != "1;") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(before, "1;") << c.dump();
    kill(first, SIGSTOP);
    ASSERT_TRUE(c.wait_text(1, "On node(3) dead done.", 120)) << c.dump();
    ok(1, "UPDATE WD_REG SET V = 2 WHERE ID = 1");
    size_t joins = 0;
    for (size_t at = 0; (at = c.out(1).find("Node 3 joined.", at)) != std::string::npos; at++) joins++;
    kill(first, SIGCONT);
    // The read through the resumed node's open session: the new value, an
    // error, or the session lost with the node; never the older value.
    std::string resumed = rows(3, "SELECT V FROM WD_REG WHERE ID = 1");
    EXPECT_NE(resumed, "1;") << "a stale read through the resumed node";
    close_all();
    // Either road that tells it it was declared dead ends it with status 2.
    bool told = false;
    for (int i = 0; i < 1200 && !told; i++) {
        std::string o = c.out(3);
        told = o.find("Stopping (status 2) to rejoin.") != std::string::npos ||
               o.find("No master answers this node any more") != std::string::npos;
        if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(told) << c.dump();
    // The watchdog's second server starts and joins; node 1 sees it join.
    auto count = [](const std::string& s, const char* what) {
        size_t k = 0;
        for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at++) k++;
        return k;
    };
    bool back = false;
    for (int i = 0; i < 3000 && !back; i++) {
        pid_t now = c.server_of(3);
        back = now > 0 && now != first && count(c.out(3), "All service started.") >= 2 &&
               count(c.out(1), "Node 3 joined.") > joins;
        if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(back) << c.dump();
    EXPECT_NE(c.out(3).find("Join cluster ok."), std::string::npos) << c.dump();
}

}  // namespace
