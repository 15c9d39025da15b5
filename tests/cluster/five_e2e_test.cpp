// Five real servers (masters 1 and 2, every node storage and query, 4 and
// 5 the change-log nodes, three copies of every store): a forming start of
// all five; after a stop, a forming start of four with node 5 joining late
// while clients on the others commit; then node 3 and node 4 killed one
// after the other while the clients go on, and both started again. After
// each step every store has safely_copy_num valid copies again, every table
// reads the same from every node, every committed row is there, and the
// change logs of nodes 4 and 5 together hold every committed row.
//
// A test mode, not in CI: run with LM_FIVE_NODES=1 (about 4 minutes).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "tests/capture/dmf_files.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"

namespace {

const char* const kDbaPassword = "Cluster dba 1";
const char* const kTables[] = {"T_ACCT", "T_NAMES", "T_LOG"};
enum { NODES = 5, COPIES = 3, DB = 1, PARTIS = 2 };
using Clock = std::chrono::steady_clock;

class ClusterFiveE2E : public ::testing::Test {
  protected:
    LoopCluster c;

    void SetUp() override { setenv("LUMO_SYSDBA_PASSWORD", kDbaPassword, 1); }
    void TearDown() override { unsetenv("LUMO_SYSDBA_PASSWORD"); }
    RDBC* login(int n) {
        return dl_login("127.0.0.1", (short)c.nodes[(size_t)n - 1]->srv.port, "SYSTEM", "SYSDBA", kDbaPassword,
                        "UTF8", nullptr, nullptr, 0, true, true);
    }
    // One statement through a session of its own on node n: its rows, "E"
    // and the error, or "<down>" when no session could be had.
    std::string on(int n, const std::string& sql) {
        RDBC* r = login(n);
        if (!r) return "<down>";
        std::string out;
        try {
            std::vector<WireMsg> m = wire_call(r, sql);
            std::string err = wire_error(m);
            out = err.empty() ? wire_rows(m) : "E" + err;
        } catch (...) {
            out = "<lost>";
        }
        dl_close(r);
        return out;
    }
    bool up(const std::vector<int>& which, int secs = 300) {
        int bad = c.wait_started(which, secs);
        EXPECT_EQ(bad, 0) << "node " << bad << "\n" << c.dump();
        return bad == 0;
    }
    // Every global store has COPIES copies, each valid (major or copy).
    std::string wanting;
    bool copies_again(int secs) {
        auto end = Clock::now() + std::chrono::seconds(secs);
        while (Clock::now() < end) {
            std::string g = on(1, "SELECT GSTO_NO, STORE_STA, STORE_NUM FROM SYS_GSTORES");
            wanting = g.substr(0, 200);
            if (!g.empty() && g[0] != '<' && g[0] != 'E') {
                wanting.clear();
                for (const auto& r : wire_split_rows(g)) {
                    if (r.size() != 3) continue;
                    int sta = atoi(r[1].c_str()), num = atoi(r[2].c_str());
                    if (num < COPIES && wanting.size() < 400) wanting += "gstore " + r[0] + " has " + r[2] + "; ";
                    for (int i = 0; i < num && i < 3; i++) {
                        int st = (sta >> (2 * i)) & 3;
                        if (st != 1 && st != 2 && wanting.size() < 400)
                            wanting += "gstore " + r[0] + " copy " + std::to_string(i + 1) + " state " +
                                       std::to_string(st) + "; ";
                    }
                }
                if (wanting.empty()) return true;
            }
            usleep(500 * 1000);
        }
        return false;
    }
    // Every table reads the same, row for row, from every node.
    void same_everywhere(const std::string& when) {
        for (const char* t : kTables) {
            std::string sql = std::string("SELECT * FROM ") + t + " ORDER BY 1";
            std::string first = on(1, sql);
            EXPECT_TRUE(!first.empty() && first[0] != 'E' && first[0] != '<') << when << ": " << t << ": " << first;
            for (int n = 2; n <= NODES; n++)
                EXPECT_EQ(on(n, sql), first) << when << ": " << t << " on node " << n;
            // The key scan equals the full scan.
            std::string keyed = on(1 + (int)(first.size() % NODES),
                                   std::string("SELECT /*+ INDEX(") + t + ") */ * FROM " + t +
                                       " WHERE ID >= -1 ORDER BY 1");
            EXPECT_EQ(keyed, first) << when << ": " << t << " by its key";
        }
    }
    // Rows of the change logs of node n (both partitions, every file).
    std::vector<dmf::Rec> log_records(int n) {
        std::vector<dmf::Rec> out;
        std::string dir = c.nodes[(size_t)n - 1]->srv.root + "/LHOME/LMODI";
        for (int p = 0; p < PARTIS; p++)
            for (unsigned f = 0, misses = 0; misses < 4 && f < 10000; f++) {
                dmf::File file = dmf::read_file(dmf::data_path(dir, DB, (unsigned)p, f));
                if (!file.exists) {
                    misses++;
                    continue;
                }
                misses = 0;
                out.insert(out.end(), file.recs.begin(), file.recs.end());
            }
        return out;
    }
    // Clients on nodes 1 to 4 insert rows into T_LOG (a lost session logs
    // in again); the values committed.
    std::atomic<bool> stop{false};
    std::atomic<int> count{0};
    std::mutex mu;
    std::vector<std::string> committed;
    std::vector<std::thread> clients;
    void start_clients(int base) {
        stop = false;
        for (int n = 1; n <= 4; n++)
            clients.emplace_back([this, n, base] {
                lm_test_attach_thread(1);
                RDBC* w = nullptr;
                for (int i = 0; !stop; i++) {
                    if (!w) w = login(n);
                    if (!w) {
                        usleep(300 * 1000);
                        continue;
                    }
                    int id = base + n * 1000000 + i;
                    std::string v = "L" + std::to_string(id) + "x";
                    std::string err;
                    try {
                        err = wire_error(
                            wire_call(w, "INSERT INTO T_LOG VALUES (" + std::to_string(id) + ", '" + v + "')"));
                    } catch (...) {
                        dl_close(w);
                        w = nullptr;
                        continue;
                    }
                    if (err.empty()) {
                        std::lock_guard<std::mutex> g(mu);
                        committed.push_back(v);
                        count++;
                    }
                }
                if (w) dl_close(w);
                lm_test_detach_thread();
            });
    }
    void stop_clients() {
        stop = true;
        for (auto& t : clients) t.join();
        clients.clear();
    }
    bool more_commits(int k, int secs) {
        int want = count + k;
        auto d = Clock::now() + std::chrono::seconds(secs);
        while (count < want && Clock::now() < d) usleep(50 * 1000);
        return count >= want;
    }
    void kill_and_wait_dead(int n) {
        int other = n == 1 ? 2 : 1;
        std::string dead = "On node(" + std::to_string(n) + ") dead done.";
        auto times = [&] {
            std::string o = c.out(other);
            size_t k = 0;
            for (size_t at = o.find(dead); at != std::string::npos; at = o.find(dead, at + 1)) k++;
            return k;
        };
        size_t before = times();
        c.signal(n, SIGKILL);
        c.wait_exit(n, 60);
        auto d = Clock::now() + std::chrono::seconds(180);
        while (times() <= before && Clock::now() < d) usleep(200 * 1000);
        EXPECT_GT(times(), before) << "node " << n << "'s death not handled\n" << c.dump();
    }
};

TEST_F(ClusterFiveE2E, FormingLateJoinAndTwoKillsKeepEveryCopyAndRow) {
    if (!getenv("LM_FIVE_NODES") || atoi(getenv("LM_FIVE_NODES")) != 1)
        GTEST_SKIP() << "set LM_FIVE_NODES=1 to run the five-node runs";
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(NODES, {"MSQW", "MSQW", "SQW", "SQWG", "SQWG"},
                                   "major_control_mode = 1;\r\ntransaction_model = 1;\r\nnode_dead_delay = 3;\r\n"
                                   "safely_copy_num = 3;\r\nmodify_log_parti_num = 2;\r\n",
                                   30));
    c.nodes[1]->srv.args = {"--key-signal=a"};
    auto t0 = Clock::now();
    auto secs = [&] { return (long)std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t0).count(); };

    // A forming start of all five.
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n = 2; n <= NODES; n++) ASSERT_TRUE(c.start(n));
    ASSERT_TRUE(up({1, 2, 3, 4, 5}));
    printf("five nodes formed at %ld s\n", secs());
    ASSERT_EQ(on(1, "BEGIN LM_CAPTURE.CREATE_MODIFY_SOURCE(NULL, NULL); END;"), "") << c.dump();
    ASSERT_EQ(on(1, "CREATE TABLE T_ACCT (ID INT PRIMARY KEY, BAL BIGINT NOT NULL)"), "");
    ASSERT_EQ(on(2, "CREATE TABLE T_NAMES (ID INT PRIMARY KEY, NAME VARCHAR(40), K INT)"), "");
    ASSERT_EQ(on(3, "CREATE INDEX T_NAMES_K ON T_NAMES(K)"), "");
    ASSERT_EQ(on(4, "CREATE TABLE T_LOG (ID INT PRIMARY KEY, V VARCHAR(40))"), "");
    ASSERT_EQ(on(5, "INSERT INTO T_ACCT SELECT LEVEL, 1000 FROM DUAL CONNECT BY LEVEL <= 100"), "");
    ASSERT_EQ(on(3, "INSERT INTO T_NAMES SELECT LEVEL, 'n' || LEVEL, MOD(LEVEL, 17) FROM DUAL CONNECT BY LEVEL <= "
                    "1000"),
              "");
    start_clients(0);
    EXPECT_TRUE(more_commits(200, 60));
    stop_clients();
    EXPECT_TRUE(copies_again(240)) << wanting << "\n" << c.dump();
    same_everywhere("after the forming start");

    // Every node stopped, then a forming start of four: node 5 joins late
    // while the clients commit.
    {
        RDBC* r = login(1);
        ASSERT_NE(r, nullptr);
        try {
            wire_call(r, "SHUTDOWN IMMEDIATE");
        } catch (...) {
        }
        dl_close(r);
        for (int n = 1; n <= NODES; n++) EXPECT_EQ(c.wait_exit(n, 180), 3) << "node " << n << "\n" << c.dump();
    }
    for (int n = 1; n <= 4; n++) ASSERT_TRUE(c.start(n));
    ASSERT_TRUE(up({1, 2, 3, 4}));
    printf("four nodes formed again at %ld s\n", secs());
    start_clients(10000000);
    EXPECT_TRUE(more_commits(100, 60));
    ASSERT_TRUE(c.start(5));
    EXPECT_TRUE(up({5}));
    printf("node 5 joined at %ld s\n", secs());
    EXPECT_TRUE(more_commits(100, 60));
    EXPECT_TRUE(copies_again(300)) << wanting << "\n" << c.dump();

    // Node 3, then node 4 (a log node) killed while the clients commit;
    // both started again.
    kill_and_wait_dead(3);
    EXPECT_TRUE(more_commits(50, 90)) << c.dump();
    kill_and_wait_dead(4);
    EXPECT_TRUE(more_commits(50, 90)) << c.dump();
    printf("nodes 3 and 4 killed at %ld s\n", secs());
    ASSERT_TRUE(c.start(3));
    EXPECT_TRUE(up({3}));
    ASSERT_TRUE(c.start(4));
    EXPECT_TRUE(up({4}));
    printf("nodes 3 and 4 back at %ld s\n", secs());
    EXPECT_TRUE(more_commits(100, 60));
    stop_clients();
    EXPECT_TRUE(copies_again(300)) << wanting << "\n" << c.dump();
    same_everywhere("after the kills");

    // Every committed row is in T_LOG (on node 1; the others read the same),
    // and in the change logs of node 4 or node 5.
    std::string all = on(1, "SELECT V FROM T_LOG");
    std::set<std::string> have;
    for (const auto& r : wire_split_rows(all))
        if (!r.empty()) have.insert(r[0]);
    std::vector<dmf::Rec> logs = log_records(4), l5 = log_records(5);
    logs.insert(logs.end(), l5.begin(), l5.end());
    // The values "L<digits>x" the row records hold.
    std::set<std::string> logged;
    for (const dmf::Rec& r : logs) {
        if (r.action >= 8) continue;
        for (size_t at = r.data.find('L'); at != std::string::npos; at = r.data.find('L', at + 1)) {
            size_t e = at + 1;
            while (e < r.data.size() && isdigit((unsigned char)r.data[e])) e++;
            if (e > at + 1 && e < r.data.size() && r.data[e] == 'x') logged.insert(r.data.substr(at, e + 1 - at));
        }
    }
    std::string lost_rows, lost_items;
    int checked = 0;
    for (const std::string& v : committed) {
        if (!have.count(v) && lost_rows.size() < 2000) lost_rows += v + " ";
        if (!logged.count(v) && lost_items.size() < 2000) lost_items += v + " ";
        checked++;
    }
    EXPECT_EQ(lost_rows, "") << "committed rows missing";
    EXPECT_EQ(lost_items, "") << "committed rows no change log holds";
    printf("five-node runs: %d committed rows checked, %zu log records, %ld s\n", checked, logs.size(), secs());
}

}  // namespace
