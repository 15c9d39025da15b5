// Three real servers under a write load from their clients while nodes are
// killed: node 1 (MSQW) the active master, node 2 (MSQW, started with
// --key-signal) its partner, node 3 (SQW), major_control_mode 1 (every
// major copy on the active master while it lives). A SIGKILL of node 1,
// which holds every table's major copies, leaves the inserts of nodes 2 and
// 3 going on through the new master and the copies that became major; no
// acknowledged commit is lost, the restarted node's copies are repaired,
// and after a clean stop the store comparator finds every copy equal. The
// crash loop then kills a node drawn at random under the load, starts it
// again and checks the same after each cycle: LM_CRASH_LOOP_CYCLES cycles
// after the first kill (0 when unset: the kill of node 1 alone),
// LM_CRASH_LOOP_SEED the draw (7).
// Every wait has a deadline; a failure shows every node's console and log
// tails.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/cluster/store_compare_dirs.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"

namespace {

const char* const kDbaPassword = "Cluster dba 1";
using Clock = std::chrono::steady_clock;

RDBC* login_port(int port) {
    return dl_login("127.0.0.1", (short)port, "SYSTEM", "SYSDBA", kDbaPassword, "UTF8", nullptr, nullptr, 0, true,
                    true);
}

// Clients that insert one row each and commit it (auto-commit) into W,
// spread over the nodes: a client whose node goes away (its connection
// closed, or an error) logs in again on the next node that lets it. The
// ids whose commit was acknowledged are kept.
struct Load {
    LoopCluster* c = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::atomic<int> errors{0};
    std::mutex mu;
    std::set<int> acked;
    std::string first_error;
    std::vector<int> down;  // nodes not to log in on (set while one is killed)
    std::vector<std::thread> threads;

    bool barred(int n) {
        std::lock_guard<std::mutex> g(mu);
        for (int d : down)
            if (d == n) return true;
        return false;
    }
    void bar(int n) {
        std::lock_guard<std::mutex> g(mu);
        down.push_back(n);
    }
    void unbar() {
        std::lock_guard<std::mutex> g(mu);
        down.clear();
    }
    void start(LoopCluster* cl, const std::vector<int>& homes) {
        c = cl;
        for (size_t t = 0; t < homes.size(); t++)
            threads.emplace_back([this, t, home = homes[t]] {
                lm_test_attach_thread(1);
                int node = home;
                RDBC* r = nullptr;
                // Each client's keys are its own range of 100,000,000 (five
                // clients stay within INT): a long loop must not run out.
                for (int i = 0; !stop && i < 100000000; i++) {
                    if (!r) {
                        if (barred(node) || !(r = login_port(c->nodes[(size_t)node - 1]->srv.port))) {
                            node = node % 3 + 1;
                            std::this_thread::sleep_for(std::chrono::milliseconds(100));
                            continue;
                        }
                    }
                    int id = (int)t * 100000000 + i;
                    std::string e;
                    bool closed = false;
                    try {
                        e = wire_error(wire_call(r, "INSERT INTO W VALUES (" + std::to_string(id) + ", 'x')"));
                    } catch (...) {
                        closed = true;  // the node went away: not acknowledged
                    }
                    if (!closed && e.empty()) {
                        std::lock_guard<std::mutex> g(mu);
                        acked.insert(id);
                        commits++;
                        continue;
                    }
                    errors++;
                    {
                        std::lock_guard<std::mutex> g(mu);
                        if (first_error.empty() && !closed) first_error = e;
                    }
                    if (closed) {
                        r = nullptr;  // the library closed its end
                        node = node % 3 + 1;
                    } else if (barred(node)) {
                        dl_close(r);
                        r = nullptr;
                        node = node % 3 + 1;
                    } else {
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    }
                }
                if (r) dl_close(r);
                lm_test_detach_thread();
            });
    }
    // Waits until n more commits were acknowledged; false at the deadline.
    bool more(int n, int secs) {
        int goal = commits + n;
        auto end = Clock::now() + std::chrono::seconds(secs);
        while (commits < goal && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return commits >= goal;
    }
    void join() {
        stop = true;
        for (std::thread& t : threads) t.join();
        threads.clear();
    }
    // A test that ends early (a failed assertion) still stops its clients.
    ~Load() { join(); }
};

class ClusterMajorKillE2E : public ::testing::Test {
  protected:
    LoopCluster c;

    void SetUp() override { setenv("LUMO_SYSDBA_PASSWORD", kDbaPassword, 1); }
    void TearDown() override { unsetenv("LUMO_SYSDBA_PASSWORD"); }

    std::string rows(int n, const std::string& sql) {
        RDBC* r = login_port(c.nodes[(size_t)n - 1]->srv.port);
        if (!r) return "<no login on node " + std::to_string(n) + ">";
        std::string out;
        try {
            std::vector<WireMsg> m = wire_call(r, sql);
            std::string e = wire_error(m);
            out = e.empty() ? wire_rows(m) : "<error: " + e + ">";
        } catch (...) {
            out = "<connection closed>";
        }
        dl_close(r);
        return out;
    }
    void start_cluster() {
        c.fresh = true;
        ASSERT_NO_FATAL_FAILURE(c.make(3, {"MSQW", "MSQW", "SQW"},
                                       "major_control_mode = 1;\r\ntransaction_model = 1;\r\n"
                                       "enable_read_copy2 = true;\r\n",
                                       60));
        c.nodes[1]->srv.args = {"--key-signal=a"};
        ASSERT_TRUE(c.start_first()) << c.dump();
        for (int n : {2, 3}) ASSERT_TRUE(c.start(n));
        ASSERT_EQ(c.wait_started({1, 2, 3}, 240), 0) << c.dump();
    }
    // Every copy on node n of a global store with two or more copies is
    // valid (major or copy) in SHOW GSTORES asked on node ask. (A store of a
    // kind that keeps one copy has nothing to be repaired from.)
    bool repaired(int ask, int n, int secs, std::string* why) {
        auto end = Clock::now() + std::chrono::seconds(secs);
        while (Clock::now() < end) {
            bool all = true;
            int held = 0;
            std::string bad;
            for (const auto& f : wire_split_rows(rows(ask, "SHOW GSTORES"))) {
                if (f.size() != 12) continue;
                int sta = atoi(f[4].c_str()), num = atoi(f[5].c_str());
                if (num < 2) continue;
                for (int i = 0; i < num && i < 3; i++)
                    if (atoi(f[6 + i].c_str()) == n) {
                        int st = (sta >> (2 * i)) & 3;
                        held++;
                        if (st != 1 && st != 2) {
                            all = false;
                            for (const std::string& x : f) bad += x + ",";
                            bad += " ";
                        }
                    }
            }
            if (all && held) return true;
            *why = bad;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return false;
    }
    // Every acknowledged id is on every node, and nothing else: each
    // node's committed read of W equals the acknowledged set plus only ids
    // whose commit was never answered.
    void expect_acked_everywhere(Load& w) {
        std::set<int> acked;
        {
            std::lock_guard<std::mutex> g(w.mu);
            acked = w.acked;
        }
        for (int n = 1; n <= 3; n++) {
            std::set<int> present;
            // A scan that meets a store moved under it (a split or repair
            // just done) fails with 1148 (E3109), the retry being another
            // piece's: the read is asked again a few times.
            std::string all = rows(n, "SELECT ID FROM W");
            for (int i = 0; i < 20 && all.find("[E3109]") != std::string::npos; i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                all = rows(n, "SELECT ID FROM W");
            }
            ASSERT_EQ(all.find('<'), std::string::npos) << "node " << n << ": " << all << "\n" << c.dump();
            for (const auto& f : wire_split_rows(all)) present.insert(atoi(f[0].c_str()));
            // The stored row count (COUNT(*) alone reads the stores'
            // counters) against the rows the scan read.
            EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM W"), std::to_string(present.size()) + ";") << "node " << n;
            int lost = 0;
            std::string first;
            for (int id : acked)
                if (!present.count(id)) {
                    if (!lost) first = std::to_string(id);
                    lost++;
                }
            EXPECT_EQ(lost, 0) << "node " << n << ": " << lost << " of " << acked.size()
                               << " acknowledged rows missing, first " << first;
        }
    }
    // The global stores that keep one copy (SHOW GSTORES asked on node n).
    std::set<uint32_t> one_copy_stores(int n) {
        std::set<uint32_t> out;
        for (const auto& f : wire_split_rows(rows(n, "SHOW GSTORES")))
            if (f.size() == 12 && atoi(f[5].c_str()) == 1) out.insert((uint32_t)atoi(f[0].c_str()));
        return out;
    }
    void clean_stop_and_compare(int through) {
        const std::set<uint32_t> one_copy = one_copy_stores(through);
        // For a failure: the records and every node's local stores of the
        // user's tables as they stood, and the repairs traced.
        std::string state = "SHOW GSTORES:\n" + rows(through, "SHOW GSTORES") + "\n";
        for (int n = 1; n <= 3; n++)
            state += "node " + std::to_string(n) + " stores: " +
                     rows(n, "SELECT STORE_NO, GSTO_NO, STORE_STA, DELAY_DROP, LSN FROM SYS_STORES WHERE GSTO_NO > 200") +
                     "\n";
        RDBC* r = login_port(c.nodes[(size_t)through - 1]->srv.port);
        ASSERT_NE(r, nullptr) << c.dump();
        try {
            wire_call(r, "SHUTDOWN IMMEDIATE");
        } catch (...) {
        }
        dl_close(r);
        for (int n = 1; n <= 3; n++) EXPECT_EQ(c.wait_exit(n, 120), 3) << "node " << n << "\n" << c.dump();
        std::vector<std::string> roots;
        for (int n = 1; n <= 3; n++) roots.push_back(c.nodes[(size_t)n - 1]->srv.root);
        StoreComparison cmp = compare_stopped_nodes(roots);
        ASSERT_TRUE(cmp.ok) << cmp.error;
        EXPECT_GT(cmp.compared, 10);
        // A store of one copy whose node was killed keeps it invalid until
        // that node ends its start again.
        const std::vector<std::string> problems = cmp.problems(std::vector<uint32_t>(one_copy.begin(), one_copy.end()));
        for (const std::string& d : problems) ADD_FAILURE() << d;
        if (!problems.empty()) {
            for (int n = 1; n <= 3; n++) {
                std::string t = c.log(n, "TRACE.LOG");
                for (size_t a = 0, b; (b = t.find('\n', a)) != std::string::npos; a = b + 1)
                    for (const char* kind : {"REPGSTO", "SPLIT", "SYNC_ERR", "GSTO_NOTI", "STO_NOUSED"})
                        if (t.substr(a, b - a).find(kind) != std::string::npos) {
                            state += t.substr(a, b - a) + "\n";
                            break;
                        }
            }
            ADD_FAILURE() << state;
        }
    }
};

// How often text occurs in s.
int count_of(const std::string& s, const std::string& text) {
    int n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) n++;
    return n;
}

int env_int(const char* name, int dflt) {
    const char* v = getenv(name);
    return v && *v ? atoi(v) : dflt;
}

// Node 1, which holds the major copy of every store of W, is killed under
// the inserts of clients on every node: those of nodes 2 and 3 go on
// through the partner master (node 2) and the copies that became major, and
// node 1 comes back and has its copies repaired. Then the crash loop: a
// node drawn at random is killed under the same load each cycle; the
// others finish its death (the partner takes over when it was the active
// master) and the inserts go on; it is started again and its copies are
// repaired (a master-pair node is back in step with the active master)
// before the next cycle. At the end no acknowledged row is missing on any
// node and, after a clean stop, every copy is equal.
TEST_F(ClusterMajorKillE2E, TheMajorCopiesNodeKilledUnderLoadThenTheCrashLoop) {
    // The loop's cycles are a test mode, asked for: every run has the kill
    // of node 1.
    const int cycles = env_int("LM_CRASH_LOOP_CYCLES", 0);
    const unsigned seed = (unsigned)env_int("LM_CRASH_LOOP_SEED", 7);
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    ASSERT_EQ(rows(1, "CREATE TABLE W (ID INT PRIMARY KEY, V VARCHAR(20))"), "") << c.dump();
    for (const auto& f : wire_split_rows(rows(1, "SHOW GSTORES")))
        if (f.size() == 12) ASSERT_EQ(atoi(f[6].c_str()), 1) << "the major copy of global store " << f[0];
    Load w;
    w.start(&c, {1, 2, 3, 2, 3});
    ASSERT_TRUE(w.more(50, 120)) << w.first_error << "\n" << c.dump();
    std::mt19937 draw(seed);
    int master = 1;  // the active master
    std::string ran;
    for (int cycle = 0; cycle <= cycles; cycle++) {
        const int victim = cycle == 0 ? 1 : (int)(draw() % 3) + 1;
        ran += std::to_string(victim);
        SCOPED_TRACE("cycle " + std::to_string(cycle) + " of seed " + std::to_string(seed) + ": nodes killed " + ran);
        std::vector<int> others;
        for (int n = 1; n <= 3; n++)
            if (n != victim) others.push_back(n);
        const std::string done = "On node(" + std::to_string(victim) + ") dead done.";
        int done_before[4] = {};
        for (int n : others) done_before[n] = count_of(c.out(n), done);
        const int synced_before = count_of(c.log(victim, "TRACE.LOG"), "taken from partner master");
        w.bar(victim);
        c.signal(victim, SIGKILL);
        if (victim == master) master = 3 - master;
        for (int n : others) {
            auto end = Clock::now() + std::chrono::seconds(180);
            while (count_of(c.out(n), done) <= done_before[n] && Clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_GT(count_of(c.out(n), done), done_before[n]) << "node " << n << "\n" << c.dump();
        }
        // The inserts go on without the victim.
        EXPECT_TRUE(w.more(30, 120)) << w.first_error << "\n" << c.dump();
        ASSERT_TRUE(c.start(victim));
        ASSERT_EQ(c.wait_started({victim}, 300), 0) << c.dump();
        w.unbar();
        if (victim <= 2) {
            // The returning master-pair node took the active master's tables.
            auto end = Clock::now() + std::chrono::seconds(60);
            while (count_of(c.log(victim, "TRACE.LOG"), "taken from partner master") <= synced_before &&
                   Clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::string why;
        ASSERT_TRUE(repaired(master, victim, 240, &why)) << why << "\n" << c.dump();
        EXPECT_TRUE(w.more(30, 120)) << w.first_error << "\n" << c.dump();
    }
    printf("crash loop: node 1 then %d cycles of seed %u, nodes killed %s, %d rows acknowledged, %d statements "
           "failed\n",
           cycles, seed, ran.c_str(), w.commits.load(), w.errors.load());
    w.join();
    // Copies made while a node was away (a split's new lets) are repaired
    // once it is back: every copy on every node is valid before the stop.
    for (int n = 1; n <= 3; n++) {
        std::string why;
        EXPECT_TRUE(repaired(master, n, 240, &why)) << "node " << n << ": " << why << "\n" << c.dump();
    }
    ASSERT_NO_FATAL_FAILURE(expect_acked_everywhere(w));
    ASSERT_NO_FATAL_FAILURE(clean_stop_and_compare(master));
}

}  // namespace
