// The global-timestamp model on three real servers (transaction_model 2):
// every node draws its clocks from the clock master, node 1, so a snapshot
// taken on any node after a commit of another sees it, and a repeatable-read
// reader keeps its snapshot while another node commits. Node 1 killed, the
// standby (node 2, the master pair's partner) continues the clock above
// every value node 1 handed out.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"

namespace {

class ClusterGtsE2E : public ClusterE2E {
  protected:
    RDBC* rr = nullptr;  // node 2's reader, committing by hand

    void TearDown() override {
        close_all();
        if (rr) dl_close(rr);
        ClusterE2E::TearDown();
    }
    // The rows of a statement, or "E..." for its error.
    std::string q(RDBC* r, const std::string& sql) {
        std::vector<WireMsg> m;
        try {
            m = wire_call(r, sql);
        } catch (...) {
            return "lost the connection";
        }
        std::string err = wire_error(m);
        return err.empty() ? wire_rows(m) : "E" + err;
    }
};

TEST_F(ClusterGtsE2E, SnapshotsOfEveryNodeFollowTheCommitsOfTheOthers) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(
        c.make(3, {"MSQW", "MSQW", "SQW"}, "major_control_mode = 1;\r\ntransaction_model = 2;\r\n", 60));
    c.nodes[1]->srv.args = {"--key-signal=a"};
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n = 2; n <= 3; n++) ASSERT_TRUE(c.start(n));
    int bad = c.wait_started({1, 2, 3}, 240);
    ASSERT_EQ(bad, 0) << "node " << bad << "\n" << c.dump();
    for (int n = 1; n <= 3; n++) {
        s[n] = login(n, true);
        ASSERT_NE(s[n], nullptr) << c.dump();
    }
    ASSERT_EQ(q(s[1], "CREATE TABLE G (A INT PRIMARY KEY)"), "");

    // Each commit on one node, then a repeatable-read snapshot on the next
    // one, taken once the reading node's local clock block has lapsed (a
    // start clock may come from a block up to a millisecond old).
    for (int r = 0; r < 12; r++) {
        int w = r % 3 + 1, rd = (r + 1) % 3 + 1;
        SCOPED_TRACE("round " + std::to_string(r));
        ASSERT_EQ(q(s[w], "INSERT INTO G VALUES (" + std::to_string(r) + ")"), "");
        usleep(20 * 1000);
        RDBC* t = login(rd, false);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(q(t, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), "");
        EXPECT_EQ(q(t, "SELECT COUNT(*) FROM G"), std::to_string(r + 1) + ";") << c.dump();
        q(t, "COMMIT");
        dl_close(t);
    }

    // A reader on node 2 keeps its snapshot while node 3 commits.
    rr = login(2, false);
    ASSERT_NE(rr, nullptr);
    ASSERT_EQ(q(rr, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), "");
    EXPECT_EQ(q(rr, "SELECT COUNT(*) FROM G"), "12;");
    ASSERT_EQ(q(s[3], "INSERT INTO G VALUES (100)"), "");
    EXPECT_EQ(q(rr, "SELECT COUNT(*) FROM G"), "12;");
    EXPECT_EQ(q(s[2], "SELECT COUNT(*) FROM G"), "13;");  // read committed sees it
    ASSERT_EQ(q(rr, "COMMIT"), "");
    usleep(20 * 1000);
    ASSERT_EQ(q(rr, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), "");
    EXPECT_EQ(q(rr, "SELECT COUNT(*) FROM G"), "13;");
    q(rr, "COMMIT");

    // The clock master killed while every node commits: node 2 takes over
    // and its clocks continue above node 1's, so commits through node 3
    // stay visible to new snapshots of node 2 and node 3. The recovery
    // ends the proxies node 1's transactions left on the others, and
    // each end takes a clock: a clock request made before the take-over
    // must not wait for the whole recovery (both waited for ever).
    ASSERT_EQ(q(s[1], "CREATE TABLE GW (ID INT PRIMARY KEY)"), "");
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::vector<std::thread> writers;
    for (int n = 1; n <= 3; n++)
        for (int k = 0; k < 2; k++)
            writers.emplace_back([&, n, k] {
                lm_test_attach_thread(1);
                RDBC* w = login(n, true);
                for (int i = 0; w && !stop; i++) {
                    try {
                        if (q(w, "INSERT INTO GW VALUES (" + std::to_string((n * 10 + k) * 1000000 + i) + ")")
                                .empty())
                            commits++;
                    } catch (...) {
                        break;
                    }
                }
                if (w) dl_close(w);
                lm_test_detach_thread();
            });
    for (int i = 0; i < 300 && commits < 300; i++) usleep(20 * 1000);
    dl_close(s[1]);
    s[1] = nullptr;
    c.signal(1, SIGKILL);
    c.wait_exit(1, 60);
    bool recovered = c.wait_text(2, "Switch master from node 1 to node 2.", 120) &&
                     c.wait_text(2, "On node(1) dead done.", 90) && c.wait_text(3, "On node(1) dead done.", 60);
    stop = true;
    for (auto& t : writers) t.join();
    ASSERT_TRUE(recovered) << c.dump();
    for (int r = 0; r < 4; r++) {
        SCOPED_TRACE("after the take-over, round " + std::to_string(r));
        std::string ins;
        for (int i = 0; i < 300; i++) {
            ins = q(s[3], "INSERT INTO G VALUES (" + std::to_string(200 + r) + ")");
            if (ins.empty()) break;
            usleep(100 * 1000);
        }
        ASSERT_EQ(ins, "") << c.dump();
        usleep(20 * 1000);
        for (int n : {2, 3}) {
            RDBC* t = login(n, false);
            ASSERT_NE(t, nullptr) << c.dump();
            ASSERT_EQ(q(t, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), "");
            EXPECT_EQ(q(t, "SELECT COUNT(*) FROM G"), std::to_string(14 + r) + ";") << "node " << n;
            q(t, "COMMIT");
            dl_close(t);
        }
    }
    for (int n = 3; n >= 2; n--) c.signal(n, SIGTERM);
    for (int n = 2; n <= 3; n++) c.wait_exit(n, 60);
}

}  // namespace
