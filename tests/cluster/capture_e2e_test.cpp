// Change capture on three real servers: node 1 (MSQW) masters the catalog,
// nodes 2 and 3 (SQWG) are the two change-log nodes, two log partitions
// (node 2 the major of partition 0, node 3 of partition 1). Rows changed
// through nodes 2 and 3 reach both log nodes, whose partition files hold
// the same records in the same order; a log node killed while clients on
// the other nodes commit loses no committed item on the other one, and no
// commit waits for the dead node's acknowledgement.
//
// LM_CAPTURE_E2E_JOIN=1 adds the dead log node's restart while the clients
// go on: it aligns with the running one, and afterwards both hold the same
// records again in the files the join started (not in CI: about 30 s more).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "tests/capture/dmf_files.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"

namespace {

enum { DB = 1, PARTIS = 2, ROW_ACTIONS = 8 };
using Clock = std::chrono::steady_clock;

class ClusterCaptureE2E : public ClusterE2E {
  protected:
    std::string q(RDBC* r, const std::string& sql) {
        std::vector<WireMsg> m;
        try {
            m = wire_call(r, sql);
        } catch (...) {
            return "Elost the connection";
        }
        std::string err = wire_error(m);
        return err.empty() ? wire_rows(m) : "E" + err;
    }
    std::string dir(int n) const { return c.nodes[(size_t)n - 1]->srv.root + "/LHOME/LMODI"; }
    // Every record of a partition on node n from file number `from` on, in
    // file order (the end-of-file markers left out).
    std::vector<dmf::Rec> records(int n, int parti, unsigned from = 0) const {
        std::vector<dmf::Rec> out;
        for (unsigned f = from; f < from + 1000; f++) {
            dmf::File file = dmf::read_file(dmf::data_path(dir(n), DB, (unsigned)parti, f));
            if (!file.exists) {
                if (f > from + 3) break;  // a number may be skipped by a start that ended no file
                continue;
            }
            out.insert(out.end(), file.recs.begin(), file.recs.end());
        }
        return out;
    }
    // The row records of both partitions whose data holds the text.
    static int holding(const std::vector<dmf::Rec>& recs, const std::string& text) {
        int k = 0;
        for (const dmf::Rec& r : recs)
            if (r.action < ROW_ACTIONS && r.data.find(text) != std::string::npos) k++;
        return k;
    }
    std::vector<dmf::Rec> all_records(int n, unsigned from = 0) const {
        std::vector<dmf::Rec> out;
        for (int p = 0; p < PARTIS; p++) {
            std::vector<dmf::Rec> r = records(n, p, from);
            out.insert(out.end(), r.begin(), r.end());
        }
        return out;
    }
    static std::string key(const dmf::Rec& r) {
        return std::to_string(r.tran_id) + "/" + std::to_string(r.action) + "/" + std::to_string(r.src_nid) + "/" +
               std::to_string(r.commit_time) + "/" + std::to_string(r.obj_id) + "/" + r.data;
    }
    // Both log nodes hold the same records of each partition in the same
    // order (a mirror writes after the major: waits up to 30 s).
    bool same_on_both(std::string& why, unsigned from2 = 0, unsigned from3 = 0) {
        auto deadline = Clock::now() + std::chrono::seconds(30);
        for (;;) {
            why.clear();
            for (int p = 0; p < PARTIS; p++) {
                std::vector<dmf::Rec> a = records(2, p, from2), b = records(3, p, from3);
                size_t i = 0;
                while (i < a.size() && i < b.size() && key(a[i]) == key(b[i])) i++;
                if (i != a.size() || i != b.size())
                    why += "partition " + std::to_string(p) + ": node 2 " + std::to_string(a.size()) +
                           " records, node 3 " + std::to_string(b.size()) + ", first difference at " +
                           std::to_string(i) + "; ";
            }
            if (why.empty()) return true;
            if (Clock::now() > deadline) return false;
            usleep(200 * 1000);
        }
    }
};

TEST_F(ClusterCaptureE2E, ChangesReachBothLogNodesAndSurviveTheDeathOfOne) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {"MSQW", "SQWG", "SQWG"},
                                   "major_control_mode = 1;\r\ntransaction_model = 1;\r\nnode_dead_delay = 3;\r\n"
                                   "modify_log_parti_num = 2;\r\nmodify_log_pice_len = 10;\r\n",
                                   60));
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n = 2; n <= 3; n++) ASSERT_TRUE(c.start(n));
    int bad = c.wait_started({1, 2, 3}, 240);
    ASSERT_EQ(bad, 0) << "node " << bad << "\n" << c.dump();
    for (int n = 1; n <= 3; n++) {
        s[n] = login(n);
        ASSERT_NE(s[n], nullptr) << c.dump();
    }
    ASSERT_EQ(q(s[1], "BEGIN LM_CAPTURE.CREATE_MODIFY_SOURCE(NULL, NULL); END;"), "") << c.dump();
    ASSERT_EQ(q(s[1], "CREATE TABLE CT (ID INT PRIMARY KEY, V VARCHAR(30))"), "");

    // Inserts, updates and deletes through nodes 2 and 3; one transaction
    // rolled back, whose rows no log holds.
    for (int n = 2; n <= 3; n++) {
        for (int i = 0; i < 12; i++) {
            std::string v = "'r" + std::to_string(n) + "_" + std::to_string(i) + "x'";
            ASSERT_EQ(q(s[n], "INSERT INTO CT VALUES (" + std::to_string(n * 100 + i) + ", " + v + ")"), "");
        }
        ASSERT_EQ(q(s[n], "UPDATE CT SET V = 'u" + std::to_string(n) + "x' WHERE ID = " + std::to_string(n * 100)),
                  "");
        ASSERT_EQ(q(s[n], "DELETE FROM CT WHERE ID = " + std::to_string(n * 100 + 1)), "");
    }
    RDBC* rb = dl_login("127.0.0.1", (short)c.nodes[1]->srv.port, "SYSTEM", "SYSDBA", kClusterDbaPassword, "UTF8", nullptr,
                        nullptr, 0, false, true);
    ASSERT_NE(rb, nullptr);
    ASSERT_EQ(q(rb, "INSERT INTO CT VALUES (999, 'gonex')"), "");
    ASSERT_EQ(q(rb, "ROLLBACK"), "");
    dl_close(rb);
    ASSERT_EQ(q(s[1], "INSERT INTO CT VALUES (998, 'lastx')"), "");

    std::string why;
    ASSERT_TRUE(same_on_both(why)) << why << "\n" << c.dump();
    for (int n = 2; n <= 3; n++) {
        SCOPED_TRACE("log node " + std::to_string(n));
        std::vector<dmf::Rec> all = all_records(n);
        for (int w = 2; w <= 3; w++)
            for (int i = 0; i < 12; i++)
                EXPECT_EQ(holding(all, "r" + std::to_string(w) + "_" + std::to_string(i) + "x"), 1)
                    << "row " << w << "_" << i;
        EXPECT_EQ(holding(all, "u2x"), 1);
        EXPECT_EQ(holding(all, "u3x"), 1);
        EXPECT_EQ(holding(all, "gonex"), 0);
        EXPECT_EQ(holding(all, "lastx"), 1);
        // The CREATE TABLE made through node 1, no log node itself, is in
        // every partition's log of both log nodes, once.
        for (int p = 0; p < PARTIS; p++) {
            int ddl = 0;
            for (const dmf::Rec& r : records(n, p))
                if (r.action == 8 && r.data.find("CREATE TABLE CT") != std::string::npos) ddl++;
            EXPECT_EQ(ddl, 1) << "partition " << p;
        }
        // Rows of both partitions came (the key spreads them).
        EXPECT_GT(holding(records(n, 0), "x"), 0);
        EXPECT_GT(holding(records(n, 1), "x"), 0);
    }

    // Node 3 killed while clients on nodes 1 and 2 commit: each commit
    // ends (none waits for the dead node's answer), and node 2's log
    // holds every committed row.
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::vector<std::string> committed;
    std::atomic<int> count{0}, ended{0};
    std::vector<std::thread> ts;
    for (int n = 1; n <= 2; n++)
        for (int k = 0; k < 2; k++)
            ts.emplace_back([&, n, k] {
                lm_test_attach_thread(1);
                RDBC* w = login(n);
                for (int i = 0; w && !stop; i++) {
                    int id = (n * 10 + k) * 100000 + i;
                    std::string v = "k" + std::to_string(id) + "x";
                    if (q(w, "INSERT INTO CT VALUES (" + std::to_string(id) + ", '" + v + "')") == "") {
                        std::lock_guard<std::mutex> g(mu);
                        committed.push_back(v);
                        count++;
                    }
                }
                if (w) dl_close(w);
                lm_test_detach_thread();
                ended++;
            });
    auto wait_count = [&](int more, int secs) {
        int want = count + more;
        auto d = Clock::now() + std::chrono::seconds(secs);
        while (count < want && Clock::now() < d) usleep(20 * 1000);
        return count >= want;
    };
    EXPECT_TRUE(wait_count(40, 30));
    c.signal(3, SIGKILL);
    // Commits go on once the death is handled.
    bool went_on = wait_count(80, 60);
    bool rejoin = getenv("LM_CAPTURE_E2E_JOIN") && atoi(getenv("LM_CAPTURE_E2E_JOIN")) == 1;
    bool rejoined = false;
    unsigned from = 0;
    if (rejoin && went_on) {
        // The files the join starts: one past the last of node 2 now.
        for (unsigned f = 0; f < 1000; f++)
            if (dmf::read_file(dmf::data_path(dir(2), DB, 0, f)).exists) from = f + 1;
        ASSERT_TRUE(c.start(3));
        rejoined = c.wait_started({3}, 240) == 0;
        EXPECT_TRUE(rejoined) << c.dump();
        EXPECT_TRUE(wait_count(80, 60));
    }
    stop = true;
    // A commit left waiting for the dead node's answer never returns: the
    // clients get 30 s, then their nodes are killed so that they end.
    auto d = Clock::now() + std::chrono::seconds(30);
    while (ended < (int)ts.size() && Clock::now() < d) usleep(50 * 1000);
    if (ended < (int)ts.size()) {
        ADD_FAILURE() << (ts.size() - ended) << " clients still wait for a commit\n" << c.dump();
        for (int n = 1; n <= 3; n++) c.signal(n, SIGKILL);
    }
    for (auto& t : ts) t.join();
    ASSERT_TRUE(went_on) << "commits stopped after the log node's death (" << count << ")\n" << c.dump();
    std::string last;
    {
        std::lock_guard<std::mutex> g(mu);
        last = committed.back();
    }
    auto deadline = Clock::now() + std::chrono::seconds(30);
    std::vector<dmf::Rec> all;
    std::string missing;
    do {
        all = all_records(2);
        missing.clear();
        for (const std::string& v : committed)
            if (holding(all, v) != 1) missing += v + " ";
        if (missing.empty()) break;
        usleep(200 * 1000);
    } while (Clock::now() < deadline);
    EXPECT_EQ(missing, "") << "committed rows the surviving log node does not hold once (of " << committed.size()
                           << ")";
    if (rejoined) {
        // After the join both write the same records from the new files on.
        EXPECT_TRUE(same_on_both(why, from, from)) << why << "\n" << c.dump();
        EXPECT_GT(holding(all_records(3, from), "k"), 0);
    }
}

}  // namespace
