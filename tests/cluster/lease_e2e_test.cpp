// The masters' leases on three real servers: node 1 (MSQW) the active
// master, node 2 (MSQW) its standby, node 3 (SQW), under the datagram fault
// library once its switch file exists. Nobody hears node 1, which still
// hears them: the standby takes over (node 3 has lost node 1 too, so at the
// death delay; the test prints how long that took and how long a read of
// the view of the nodes through nodes 2 and 3 took meanwhile). Or the masters no longer hear each
// other while node 3 hears both, or only node 2 no longer hears node 1:
// node 1 declares the standby dead (the test prints when). Either
// way a change commits without the cut master, and a read through it from
// then on is refused or waits, never answering the value the change
// replaced; it stops (status 2), rejoins from its own installation, and the
// copies, COUNT(*) and a snapshot read agree at the end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/wire_request.h"

namespace {

using Clock = std::chrono::steady_clock;

class ClusterLeaseE2E : public ClusterE2E {
  protected:
    RDBC* cut_session = nullptr;  // a session of the cut master opened before the cut
    std::string cut_on;
    // The standby cut off from the active master both ways, or one way (it
    // does not hear the active master, which hears it).
    void standby_cut(bool one_way);

    void TearDown() override {
        if (cut_session) dl_close(cut_session);
        if (!cut_on.empty()) unlink(cut_on.c_str());
        ClusterE2E::TearDown();
    }
    // The rows of a statement, "E..." for its error, "lost" for a session
    // the node closed.
    static std::string q(RDBC* r, const std::string& sql) {
        std::vector<WireMsg> m;
        try {
            m = wire_call(r, sql);
        } catch (...) {
            return "lost";
        }
        std::string err = wire_error(m);
        return err.empty() ? wire_rows(m) : "E" + err;
    }
    // The node of table t's major copy in SHOW GSTORES on node 1 (0: none).
    int major_node(const std::string& t) {
        const std::string g = q(s[1], "SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'");
        for (const auto& f : wire_split_rows(q(s[1], "SHOW GSTORES"))) {
            if (f.size() != 12 || f[0] + ";" != g) continue;
            int sta = atoi(f[4].c_str());
            for (int k = 0; k < atoi(f[5].c_str()) && k < 3; k++)
                if ((sta >> (2 * k) & 3) == 1) return atoi(f[6 + k].c_str());
        }
        return 0;
    }
};

TEST_F(ClusterLeaseE2E, AnActiveMasterNoOneHearsAnswersNoReadOlderThanTheTakeOver) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cut_on = std::string(cwd) + "/lease_cut_" + std::to_string(getpid()) + ".on";
    unlink(cut_on.c_str());
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(
        c.make(3, {"MSQW", "MSQW", "SQW"}, "major_control_mode = 0;\r\nnode_dead_delay = 3;\r\n", 60));
    c.nodes[1]->srv.args = {"--key-signal=a"};
    for (int n : {2, 3}) c.faults(n, {"CUT_NODE=1", "CUT_WAY=in", "SWITCH=" + cut_on});
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n : {2, 3}) ASSERT_TRUE(c.start(n));
    ASSERT_EQ(c.wait_started({1, 2, 3}, 240), 0) << c.dump();
    s[1] = login(1, true);
    ASSERT_NE(s[1], nullptr) << c.dump();

    // A table with a copy on every node, its major copy node 1's: node 1
    // reads it from its own copy.
    std::string t;
    for (int i = 0; i < 12 && t.empty(); i++) {
        std::string name = "L" + std::to_string(i);
        ASSERT_EQ(q(s[1], "CREATE TABLE " + name + " (ID INT, V INT) COPY NUMBER 3"), "");
        ASSERT_EQ(q(s[1], "INSERT INTO " + name + " VALUES (1, 0)"), "");
        if (major_node(name) == 1) t = name;
    }
    ASSERT_FALSE(t.empty()) << q(s[1], "SHOW GSTORES");
    cut_session = login(1, true);
    ASSERT_NE(cut_session, nullptr);
    ASSERT_EQ(q(cut_session, "SELECT V FROM " + t), "0;");
    dl_close(s[1]);
    s[1] = nullptr;

    // The view of the nodes read again and again through nodes 2 and 3
    // from the cut until a few seconds after the take-over: the longest
    // read and the last answer of each.
    RDBC* viewers[2] = {login(2, true), login(3, true)};
    ASSERT_NE(viewers[0], nullptr);
    ASSERT_NE(viewers[1], nullptr);
    std::atomic<bool> view_stop{false};
    long longest_ms[2] = {0, 0};
    std::string last_view[2];
    std::vector<std::thread> view_ts;
    const Clock::time_point cut_at = Clock::now();
    FILE* f = fopen(cut_on.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    for (int i = 0; i < 2; i++)
        view_ts.emplace_back([&, i] {
            while (!view_stop) {
                const Clock::time_point t = Clock::now();
                last_view[i] = q(viewers[i], "SELECT COUNT(*) FROM SYS_CLUSTERS");
                longest_ms[i] = std::max(longest_ms[i], (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                                            Clock::now() - t).count());
                if (last_view[i] == "lost") return;
                usleep(100 * 1000);
            }
        });
    const bool took_over = c.wait_text(2, "Switch master from node 1 to node 2.", 120);
    const long take_ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cut_at).count();
    usleep(5000 * 1000);
    view_stop = true;
    for (auto& x : view_ts) x.join();
    for (RDBC* v : viewers) dl_close(v);
    ASSERT_TRUE(took_over) << c.dump();
    printf("lease figures: node_dead_delay 3 (6 to 8 s of silence); the standby took over %ld ms after the cut of "
           "the active master; the longest read of SYS_CLUSTERS meanwhile: %ld ms through node 2 (the standby), "
           "%ld ms through node 3\n",
           take_ms, longest_ms[0], longest_ms[1]);
    for (int i = 0; i < 2; i++) EXPECT_EQ(last_view[i], "3;") << "through node " << i + 2;
    // The change, through the new active master, once the stores switched.
    RDBC* w = login(2, true);
    ASSERT_NE(w, nullptr) << c.dump();
    std::string upd = "not run";
    for (auto end = Clock::now() + std::chrono::seconds(120); Clock::now() < end && !upd.empty();) {
        upd = q(w, "UPDATE " + t + " SET V = 1");
        if (!upd.empty()) usleep(200 * 1000);
    }
    dl_close(w);
    ASSERT_EQ(upd, "") << c.dump();
    // Every read through node 1 from here is refused or waits; none
    // answers the replaced value. Node 1 stops on its own meanwhile.
    std::vector<std::string> answers;
    for (int i = 0; i < 4 && (answers.empty() || answers.back() != "lost"); i++)
        answers.push_back(q(cut_session, "SELECT V FROM " + t));
    for (const std::string& a : answers) {
        EXPECT_NE(a, "0;") << "node 1 answered the value before the change committed through node 2";
        EXPECT_NE(a, "1;") << "node 1 cannot have heard the change";
    }
    EXPECT_EQ(c.wait_exit(1, 120), 2) << c.dump();
    dl_close(cut_session);
    cut_session = nullptr;

    // Healed, node 1 starts again from its own installation and rejoins as
    // the standby.
    unlink(cut_on.c_str());
    ASSERT_TRUE(c.start(1));
    ASSERT_TRUE(c.wait_text(1, "Join cluster ok.", 240)) << c.dump();
    ASSERT_EQ(c.wait_started({1}, 240), 0) << c.dump();
    ASSERT_NO_FATAL_FAILURE(check_table_then_stop(t, "1;", "1;", 2, 180, 3));
}

// The standby cut off from the active master (node 2 drops node 1's
// datagrams, and sends it none, or only drops them: node 1 still hears node
// 2) while node 3 still hears both: node 1 declares node 2 dead and moves
// its major copies, and a change commits without it (one way, node 1 hears
// node 2 no more once node 2 answers none of its probes, and node 3 holds
// it, so the standby, whose limit is longer, cannot take over first). A
// read through node 2 from then on is refused or waits; it never answers
// the value the change replaced. Under transaction_model 1,
// where a read committed statement draws no clock from node 1 (which would
// stall it too): the standby's lease alone keeps it from reading its copy.
// That model refuses the snapshot levels on a cluster, so the final sum is
// read committed.
void ClusterLeaseE2E::standby_cut(bool one_way) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cut_on = std::string(cwd) + "/lease_cut_" + std::to_string(getpid()) + ".on";
    unlink(cut_on.c_str());
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(
        c.make(3, {"MSQW", "MSQW", "SQW"}, "major_control_mode = 0;\r\nnode_dead_delay = 3;\r\ntransaction_model = 1;\r\n", 60));
    c.nodes[1]->srv.args = {"--key-signal=a"};
    if (one_way)
        c.faults(2, {"CUT_NODE=1", "CUT_WAY=in", "SWITCH=" + cut_on});
    else
        c.faults(2, {"CUT_NODE=1", "SWITCH=" + cut_on});
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n : {2, 3}) ASSERT_TRUE(c.start(n));
    ASSERT_EQ(c.wait_started({1, 2, 3}, 240), 0) << c.dump();
    s[1] = login(1, true);
    ASSERT_NE(s[1], nullptr) << c.dump();

    // A table with a copy on every node, its major copy node 2's.
    std::string t;
    for (int i = 0; i < 12 && t.empty(); i++) {
        std::string name = "S" + std::to_string(i);
        ASSERT_EQ(q(s[1], "CREATE TABLE " + name + " (ID INT, V INT) COPY NUMBER 3"), "");
        ASSERT_EQ(q(s[1], "INSERT INTO " + name + " VALUES (1, 0)"), "");
        if (major_node(name) == 2) t = name;
    }
    ASSERT_FALSE(t.empty()) << q(s[1], "SHOW GSTORES");
    cut_session = login(2, true);  // here the standby's session
    ASSERT_NE(cut_session, nullptr);
    ASSERT_EQ(q(cut_session, "SELECT V FROM " + t), "0;");

    FILE* f = fopen(cut_on.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    const auto cut_at = Clock::now();
    ASSERT_TRUE(c.wait_text(1, "On node(2) dead done.", 120)) << c.dump();
    printf("lease figures: node_dead_delay 3 (6 to 8 s of silence); node 1 declared the standby dead %ld ms after "
           "the %s cut\n",
           (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cut_at).count(),
           one_way ? "one-way" : "two-way");
    std::string upd = "not run";
    for (auto end = Clock::now() + std::chrono::seconds(120); Clock::now() < end && !upd.empty();) {
        upd = q(s[1], "UPDATE " + t + " SET V = 1");
        if (!upd.empty()) usleep(200 * 1000);
    }
    ASSERT_EQ(upd, "") << c.dump();
    std::vector<std::string> answers;
    for (int i = 0; i < 4 && (answers.empty() || answers.back() != "lost"); i++)
        answers.push_back(q(cut_session, "SELECT V FROM " + t));
    for (const std::string& a : answers) {
        EXPECT_NE(a, "0;") << "node 2 answered the value before the change committed without it";
        EXPECT_NE(a, "1;") << "node 2 cannot have heard the change";
    }
    EXPECT_EQ(c.wait_exit(2, 120), 2) << c.dump();
    dl_close(cut_session);
    cut_session = nullptr;

    unlink(cut_on.c_str());
    ASSERT_TRUE(c.start(2));
    ASSERT_TRUE(c.wait_text(2, "Join cluster ok.", 240)) << c.dump();
    ASSERT_EQ(c.wait_started({2}, 240), 0) << c.dump();
    std::string why;
    ASSERT_TRUE(copies_valid(1, 180, &why)) << why << "\n" << c.dump();
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM " + t), "1;") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM " + t + " WHERE ID > 0"), "1;") << "node " << n;
    }
    for (int n = 1; n <= 3; n++) EXPECT_EQ(rows(n, "SELECT SUM(V) FROM " + t), "1;") << "node " << n;
    ASSERT_NO_FATAL_FAILURE(stop_and_compare());
}

TEST_F(ClusterLeaseE2E, AStandbyTheActiveMasterNoLongerHearsAnswersNoReadOlderThanItsDeath) { standby_cut(false); }

TEST_F(ClusterLeaseE2E, AStandbyThatNoLongerHearsTheActiveMasterIsDeclaredDeadByIt) { standby_cut(true); }

}  // namespace
