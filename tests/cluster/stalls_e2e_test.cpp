// One node's fault must not stall the cluster, on three real servers with a
// short death delay: a deadlock of sessions on two nodes is broken about one
// check period after it closed, with one victim; while one node is paused,
// autocommit changes through the other two of a table that has no copy on it
// go on before its death, through its recovery and after, and the view of
// the nodes answers; it is declared dead within the death delay; a row lock its open transaction held is
// released when its death is handled; a table with a copy on it changed
// meanwhile. The pause ends with the node started again: its own view holds
// no copy that missed the change valid, its copies are repaired, and the
// copies, COUNT(*) and the sums are checked on every node. A row call of a
// node's transaction served after that node's death, or after its death
// and its rejoin, makes nothing; nor does a parallel read's job run then.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "runtime/err_names.h"
#include "runtime/test_hooks.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/test_files.h"
#include "tests/support/wire_request.h"

namespace {

using Clock = std::chrono::steady_clock;

double secs_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

constexpr int kDeadDelay = 3;  // heartbeat periods of 2 s

// Puts word in a hook's file whole, as a new file in its place: a server
// reads the file while the test writes it, and a held request that read
// the file emptied by the test's write, before the word, went on early,
// its "refused" then overwritten in part by the test's "go" ("gofused").
void put_hook_word(const std::string& path, const std::string& word) {
    const std::string next = path + ".next";
    write_file(next, word);
    ASSERT_EQ(rename(next.c_str(), path.c_str()), 0) << path;
}

// The cases keep one cluster between them while they end with every node
// stopped cleanly (each with tables of its own, its log checks on what was
// written since it began): the next case of the same kind starts the nodes
// again from their trees. The parameterised suite below takes it over, so
// the cluster is ended when the program's cases are done.
class ClusterStallsE2E : public ClusterE2E {
  public:
    static void end_kept() { end_shared(kept); }

  protected:
    static LoopCluster* kept;
    ClusterStallsE2E() : ClusterE2E(kept, true) {}
    // Every node's role the default, a death after one heartbeat period of
    // silence; the case adds its environment, then calls boot().
    void quick_deaths() {
        ASSERT_NO_FATAL_FAILURE(cluster_as({}, "major_control_mode = 0;\r\nnode_dead_delay = 1;\r\n"));
    }
    // Tables of the given copies (rows as given) until one's major copy
    // lies on node a or b: its name.
    std::string table_major_on(const std::string& prefix, int copies, const std::string& values, int a, int b,
                               const std::string& cols = "(ID INT, V INT)") {
        for (int i = 0; i < 12; i++) {
            const std::string t = prefix + std::to_string(i);
            if (!run(1, "CREATE TABLE " + t + " " + cols + " COPY NUMBER " + std::to_string(copies)).empty())
                return "";
            if (!run(1, "INSERT INTO " + t + " VALUES " + values).empty()) return "";
            const std::string g = rows(1, "SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'");
            for (const auto& f : wire_split_rows(rows(1, "SHOW GSTORES"))) {
                if (f.size() != 12 || f[0] + ";" != g || atoi(f[5].c_str()) != copies) continue;
                int sta = atoi(f[4].c_str());
                for (int k = 0; k < copies; k++) {
                    int node = atoi(f[6 + k].c_str());
                    if ((sta >> (2 * k) & 3) == 1 && (node == a || node == b)) return t;
                }
            }
        }
        return "";
    }
    // The copies of the tables (global stores from 200 up) that node n holds
    // valid with another change number than their major copy's: node n is
    // asked first, so a repair meanwhile makes them equal, not different.
    std::string stale_valid_copies(int n) {
        const std::string mine =
            rows(n, "SELECT STORE_NO, GSTO_NO, STORE_STA, LSN FROM SYS_STORES WHERE GSTO_NO >= 200 AND DELAY_DROP = 0");
        const auto records = wire_split_rows(rows(1, "SHOW GSTORES"));
        std::string out;
        for (const auto& m : wire_split_rows(mine)) {
            if (m.size() != 4 || (m[2] != "1" && m[2] != "2")) continue;
            for (const auto& f : records) {
                if (f.size() != 12 || f[0] != m[1]) continue;
                int sta = atoi(f[4].c_str());
                for (int k = 0; k < atoi(f[5].c_str()) && k < 3; k++) {
                    if ((sta >> (2 * k) & 3) != 1) continue;
                    const std::string major =
                        rows(atoi(f[6 + k].c_str()), "SELECT LSN FROM SYS_STORES WHERE STORE_NO = " + f[9 + k]);
                    if (major != m[3] + ";")
                        out += "gstore " + m[1] + ": store " + m[0] + " state " + m[2] + " lsn " + m[3] +
                               ", its major's " + major + " ";
                }
            }
        }
        return out;
    }
    // The closing checks of a test that ends with table t holding rows 1 to
    // 3 (V 10) and 100 (V 7): every copy valid and equal, the rows, COUNT(*)
    // with and without a filter and a snapshot's sum on every node.
    void closing_checks(const std::string& t) {
        std::string why;
        EXPECT_TRUE(copies_valid(1, 180, &why)) << why << "\n" << c.dump();
        for (int n = 1; n <= 3; n++) {
            SCOPED_TRACE("node " + std::to_string(n));
            EXPECT_EQ(rows(n, "SELECT ID, V FROM " + t + " ORDER BY ID"), "1,10;2,10;3,10;100,7;");
            EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM " + t), "4;");
            EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM " + t + " WHERE ID > 0"), "4;");
            EXPECT_EQ(snapshot_sum(n, t), "37;");
        }
        ASSERT_NO_FATAL_FAILURE(stop_and_compare());
    }
};
LoopCluster* ClusterStallsE2E::kept = nullptr;

struct EndKeptCluster : ::testing::Environment {
    void TearDown() override { ClusterStallsE2E::end_kept(); }
};
::testing::Environment* const end_kept_cluster = ::testing::AddGlobalTestEnvironment(new EndKeptCluster);

// A statement on its own session in a thread of its own: its error text.
struct Async {
    std::thread th;
    std::string error = "<not done>";
    std::atomic<bool> done{false};
    Clock::time_point at;
    void start(RDBC* r, const std::string& sql) {
        th = std::thread([this, r, sql] {
            try {
                error = wire_error(wire_call(r, sql));
            } catch (...) {
                error = "<session closed>";
            }
            at = Clock::now();
            done = true;
        });
    }
    bool wait(int secs) {
        for (int i = 0; i < secs * 20 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return done;
    }
    ~Async() {
        if (th.joinable()) th.join();
    }
};

TEST_F(ClusterStallsE2E, APausedNodeStallsOnlyWhatNeedsItAndADeadlockIsBrokenInAboutOnePeriod) {
    ASSERT_NO_FATAL_FAILURE(start_cluster("major_control_mode = 0;\r\nnode_dead_delay = " +
                                          std::to_string(kDeadDelay) + ";\r\n"));
    // ---- a deadlock of sessions on nodes 1 and 2 (dlock_check_delay 3000 ms)
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE DL (ID INT PRIMARY KEY, V INT)"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "INSERT INTO DL VALUES (1, 0), (2, 0)"));
    RDBC* a = login(1, false);
    RDBC* b = login(2, false);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(wire_error(wire_call(a, "UPDATE DL SET V = 1 WHERE ID = 1")), "");
    ASSERT_EQ(wire_error(wire_call(b, "UPDATE DL SET V = 2 WHERE ID = 2")), "");
    {
        Async wa, wb;
        wa.start(a, "UPDATE DL SET V = 1 WHERE ID = 2");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Clock::time_point closed = Clock::now();
        wb.start(b, "UPDATE DL SET V = 2 WHERE ID = 1");
        ASSERT_TRUE(wa.wait(60) || wb.wait(60)) << "no deadlock victim in 60 s" << c.dump();
        const std::string victim = "E" + std::to_string(14001);
        Async& first = wa.done ? wa : wb;
        Async& other = wa.done ? wb : wa;
        EXPECT_NE(first.error.find(victim), std::string::npos) << first.error;
        // Found within about one check period and a pass: far below the two
        // to four periods a first report took (9.7-12.4 s).
        double found = std::chrono::duration<double>(first.at - closed).count();
        EXPECT_LT(found, 7.5) << "deadlock broken after " << found << " s";
        printf("stalls figures: a deadlock across two nodes broken %.2f s after it closed\n", found);
        // The victim's transaction was rolled back: the other goes on.
        ASSERT_TRUE(other.wait(30)) << c.dump();
        EXPECT_EQ(other.error, "");
        RDBC* winner = &other == &wa ? a : b;
        EXPECT_EQ(wire_error(wire_call(winner, "COMMIT")), "");
        EXPECT_EQ(wire_error(wire_call(&first == &wa ? a : b, "ROLLBACK")), "");
    }
    dl_close(a);
    dl_close(b);
    EXPECT_EQ(rows(3, "SELECT COUNT(*) FROM DL WHERE V > 0"), "2;");

    // ---- node 3 paused past its death delay
    // A copy on every node, its major copy on node 1 or 2: changed while
    // node 3 is paused.
    const std::string all3 = table_major_on("ALL", 3, "(1, 0)", 1, 2);
    ASSERT_FALSE(all3.empty()) << rows(1, "SHOW GSTORES");
    // Two copies, the major one on node 3: once node 3 is declared dead the
    // other copy takes its place and is changed; resumed, node 3 must not
    // answer from what it still holds as its major copy.
    const std::string on3 = table_major_on("MAJ", 2, "(1, 0)", 3, 3);
    ASSERT_FALSE(on3.empty()) << rows(1, "SHOW GSTORES");
    RDBC* reader3 = login(3);
    ASSERT_TRUE(reader3);
    ASSERT_EQ(wire_rows(wire_call(reader3, "SELECT V FROM " + on3)), "0;");
    // One copy, on node 1 or 2 (no copy anywhere else).
    const std::string t = table_major_on("ONE", 1, "(1, 0), (2, 0)", 1, 2);
    ASSERT_FALSE(t.empty()) << rows(1, "SHOW GSTORES");
    // Node 3's open transaction holds row 2 of the table (its store on node
    // 1 or 2).
    RDBC* holder = login(3, false);
    ASSERT_TRUE(holder);
    ASSERT_EQ(wire_error(wire_call(holder, "UPDATE " + t + " SET V = V WHERE ID = 2")), "");
    // Writers on nodes 1 and 2: autocommit increments of row 1, each
    // completion's time kept.
    std::atomic<bool> stop{false};
    struct Writer {
        std::thread th;
        std::vector<Clock::time_point> done;
        std::vector<std::string> errors;
    } w[2];
    for (int i = 0; i < 2; i++) {
        RDBC* r = login(i + 1);
        ASSERT_TRUE(r);
        w[i].th = std::thread([&, i, r] {
            while (!stop) {
                std::string e;
                try {
                    e = wire_error(wire_call(r, "UPDATE " + t + " SET V = V + 1 WHERE ID = 1"));
                } catch (...) {
                    e = "<session closed>";
                }
                if (e.empty())
                    w[i].done.push_back(Clock::now());
                else
                    w[i].errors.push_back(e);
                if (!e.empty() && e[0] == '<') break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            dl_close(r);
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    RDBC* waiter_s = login(1);
    ASSERT_TRUE(waiter_s);
    Async waiter;
    waiter.start(waiter_s, "UPDATE " + t + " SET V = V + 100 WHERE ID = 2");
    RDBC* view_s = login(2);
    ASSERT_TRUE(view_s);
    const Clock::time_point paused = Clock::now();
    c.signal(3, SIGSTOP);
    // The view of the nodes asks every node for its load: it answers with a
    // bounded wait, long before the paused node's death (it waited for it).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Async view;
    view.start(view_s, "SELECT COUNT(*) FROM SYS_CLUSTERS");
    // declared: when a look at node 1's output first found the death;
    // unseen: when the last look that did not find it began (the death was
    // printed after that).
    double declared = -1, recovered = -1, unseen = 0;
    while (secs_since(paused) < 90 && recovered < 0) {
        const double look = secs_since(paused);
        const std::string out = c.out(1);
        if (declared < 0 && out.find("Node 3 deaded.") != std::string::npos) declared = secs_since(paused);
        if (declared < 0) unseen = look;
        if (out.find("On node(3) dead done.") != std::string::npos) recovered = secs_since(paused);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stop = true;
    for (auto& x : w) x.th.join();
    const Clock::time_point until = Clock::now();
    // A change of the table with a copy on node 3, once its death is
    // handled and before it resumes: that copy misses it.
    if (recovered >= 0) EXPECT_EQ(run(1, "UPDATE " + all3 + " SET V = 1"), "");
    if (recovered >= 0) EXPECT_EQ(run(1, "UPDATE " + on3 + " SET V = 1"), "");
    c.signal(3, SIGCONT);
    // The read through node 3's open session, sent as it resumes: an error
    // or the session lost with the node, never the value it missed.
    {
        std::string got;
        try {
            std::vector<WireMsg> m = wire_call(reader3, "SELECT V FROM " + on3);
            got = wire_error(m).empty() ? wire_rows(m) : "E" + wire_error(m);
        } catch (...) {
            got = "<session closed>";
        }
        EXPECT_NE(got, "0;") << "node 3 answered from its major copy after its death";
        dl_close(reader3);
    }
    ASSERT_GE(declared, 0) << c.dump();
    ASSERT_TRUE(view.wait(30)) << c.dump();
    EXPECT_EQ(view.error, "");
    // (A wait ended by the death ends a moment before the death is printed.)
    EXPECT_LT(std::chrono::duration<double>(view.at - paused).count(), declared - 1.0)
        << "SYS_CLUSTERS answered only at the paused node's death";
    dl_close(view_s);
    ASSERT_GE(recovered, 0) << c.dump();
    // Declared dead within its delay (silent for more than kDeadDelay
    // periods of 2 s, counted on the master's even ticks) and a margin.
    EXPECT_LT(declared, 2 * (kDeadDelay + 1) + 4) << c.dump();
    // The changes that do not need node 3 went on all along: before its
    // death, through its recovery and after, no completion waited a death
    // delay (kDeadDelay periods of 2 s) for the next: a fixed hold of new
    // transactions in the recovery stalled them 7 s. Below that the wait is
    // the recovery's own work: on a loaded 2-core machine its flush of the
    // master's system space alone took 5 s.
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE("writer on node " + std::to_string(i + 1));
        EXPECT_TRUE(w[i].errors.empty()) << w[i].errors[0];
        std::vector<Clock::time_point> d = w[i].done;
        int before_death = 0;
        double gap = 0, gap_at = 0;
        Clock::time_point last = paused;
        for (const auto& x : d) {
            if (x < paused) continue;
            if (std::chrono::duration<double>(x - paused).count() < declared) before_death++;
            double g = std::chrono::duration<double>(x - last).count();
            if (g > gap) gap = g, gap_at = std::chrono::duration<double>(last - paused).count();
            last = x;
        }
        gap = std::max(gap, std::chrono::duration<double>(until - last).count());
        printf("stalls figures: writer on node %d: longest wait %.2f s from %.2f s after the pause; node 3 declared "
               "dead at %.2f s, recovered at %.2f s\n",
               i + 1, gap, gap_at, declared, recovered);
        EXPECT_GT(before_death, 0);
        EXPECT_LT(gap, 2.0 * kDeadDelay) << "longest wait between two changes: " << gap << " s from " << gap_at
                            << " s after the pause; declared dead at " << declared << " s, recovered at "
                            << recovered << " s\n"
                            << new_log(i + 1, "EVENT.LOG");
    }
    // The dead node's row lock went with its death.
    ASSERT_TRUE(waiter.wait(60)) << c.dump();
    EXPECT_EQ(waiter.error, "");
    // Not before the death was printed. The recovery that releases it may
    // end between two looks at the output (50 ms apart, and a look reads
    // the whole output), so the bound is the last look that did not find
    // the death yet (a run released it 6.97 s after the pause, its recovery
    // done 50 ms after the death, and found the death at 6.98 s).
    EXPECT_GE(std::chrono::duration<double>(waiter.at - paused).count(), unseen) << "death found at " << declared;
    printf("stalls figures: the paused node's row lock released %.2f s after the pause\n",
           std::chrono::duration<double>(waiter.at - paused).count());
    dl_close(waiter_s);
    dl_close(holder);  // its node is gone

    // ---- node 3 again, then every copy, COUNT(*) and the sums
    ASSERT_EQ(c.wait_exit(3, 120), 2) << c.dump();
    if (s[3]) dl_close(s[3]), s[3] = nullptr;  // a session of the node's last life
    ASSERT_NO_FATAL_FAILURE(up({3}));
    ASSERT_TRUE(c.wait_text(1, "Node 3 joined.", 60)) << c.dump();
    // Node 3's own view of its copies, before their repair: none it holds
    // valid lacks a change its major copy has (its copy of all3 missed the
    // change made while it was paused; when it said valid all the same, the
    // comparator found that copy differing).
    EXPECT_EQ(stale_valid_copies(3), "") << rows(1, "SHOW GSTORES");
    const std::string acked = std::to_string(w[0].done.size() + w[1].done.size());
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE("node " + std::to_string(n));
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM " + t), "2;");
        EXPECT_EQ(rows(n, "SELECT ID, V FROM " + t + " ORDER BY ID"), "1," + acked + ";2,100;");
        EXPECT_EQ(rows(n, "SELECT SUM(V) FROM " + t), std::to_string(std::stoi(acked) + 100) + ";");
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(V) FROM " + all3), "1,1;");
    }
    // Its copies repaired, every copy is valid and equal to the others.
    std::string why;
    EXPECT_TRUE(copies_valid(1, 120, &why)) << why << "\n" << c.dump();
    ASSERT_NO_FATAL_FAILURE(stop_and_compare());
}

// A row call of node 3's transaction reaches node 1, which holds the
// table's major copy, and waits there before it makes the transaction's
// proxy while node 3 is killed and its death is handled on every survivor,
// and, in the second case, while node 3 starts again and joins (alive
// again, under a new incarnation). Served then, it makes no proxy: one made
// after the death's sweep held its row lock and its uncommitted row, and
// nothing ended it but the check of old transactions half a minute on. The
// key it would have taken is free at once; node 3 is back, and the copies,
// COUNT(*) and the sums agree.
//
// The job case: a parallel read of a table whose one copy lies on node 1
// leaves a job there, built while its creation call was served and run
// later as a task; the job is held where it would make the proxy, across
// the same death and rejoin.
struct RootGone {
    const char* name;
    bool back;          // the root's node restarted and joined before the call is served
    const char* trace;  // node 1's trace of the refusal
    int copies;         // of the table (1: only node 1's, so the read's jobs run there)
    const char* sql;    // node 3's statement whose request is held on node 1
};

class ClusterStallsRootGone : public ClusterStallsE2E, public ::testing::WithParamInterface<RootGone> {};

TEST_P(ClusterStallsRootGone, ARequestOfTheRootsEndedLifeMakesNoProxy) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    const RootGone& k = GetParam();
    ASSERT_NO_FATAL_FAILURE(quick_deaths());
    const std::string pause = c.nodes[0]->srv.root + "/proxy_pause";
    c.nodes[0]->srv.env.push_back("LM_TEST_PROXY_MAKE_PAUSE=" + pause);
    ASSERT_NO_FATAL_FAILURE(boot());
    const std::string t =
        table_major_on(std::string("PX") + k.name, k.copies, "(1, 10), (2, 10), (3, 10)", 1, 1,
                       "(ID INT PRIMARY KEY, V INT)");
    ASSERT_FALSE(t.empty()) << rows(1, "SHOW GSTORES");
    const std::string sql = std::string(k.sql).replace(std::string(k.sql).find("$T"), 2, t);
    if (sql.find("PARALLEL") != std::string::npos) {
        const std::string plan = rows(3, "EXPLAIN " + sql);
        ASSERT_NE(plan.find("EjCollector"), std::string::npos) << plan;
        close_all();  // node 3's session would die with it
    }

    RDBC* r3 = login(3);
    ASSERT_NE(r3, nullptr) << c.dump();
    ASSERT_NO_FATAL_FAILURE(put_hook_word(pause, "3"));
    Async cut;
    cut.start(r3, sql);
    bool paused = false;
    for (int i = 0; i < 600 && !paused && !cut.done; i++) {
        paused = read_file(pause) == "paused";
        if (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(paused) << sql << " through node 3 answered " << cut.error << "\n" << c.dump();
    c.signal(3, SIGKILL);
    c.wait_exit(3, 60);
    for (int n = 1; n <= 2; n++)
        ASSERT_TRUE(c.wait_text(n, "On node(3) dead done.", 120)) << "node " << n << "\n" << c.dump();
    if (k.back) {
        // Node 3 alive again under a new incarnation: the call, delivered
        // in its previous life, passes the check of a dead root.
        ASSERT_NO_FATAL_FAILURE(up({3}));
        ASSERT_TRUE(c.wait_text(1, "Node 3 joined.", 60)) << c.dump();
    }
    ASSERT_NO_FATAL_FAILURE(put_hook_word(pause, "go"));
    std::string served;
    for (int i = 0; i < 600 && served != "made" && served != "refused"; i++) {
        served = read_file(pause);
        if (served != "made" && served != "refused") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(served, "refused") << "the call of node 3's ended life made its proxy on node 1";
    // No proxy of node 3 is left on node 1 (its new life's own, if any, end
    // within seconds; an orphan would stay half a minute).
    std::string proxies;
    for (int i = 0; i < 100 && proxies != "0;"; i++) {
        proxies = rows(1, "SELECT COUNT(*) FROM SYS_TRANS WHERE R_NODE = 3");
        if (proxies != "0;") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(proxies, "0;") << c.dump();
    EXPECT_NE(new_log(1, "TRACE.LOG").find(k.trace), std::string::npos);
    unlink(pause.c_str());
    ASSERT_TRUE(cut.wait(60));
    dl_close(r3);  // its node was killed under it

    // The key is free: a session that waits 2 s at most for a lock takes it.
    RDBC* r1 = login(1);
    ASSERT_NE(r1, nullptr) << c.dump();
    setConnect(r1, (char*)"LOCK_TIMEOUT", (char*)"2000");
    EXPECT_EQ(wire_error(wire_call(r1, "INSERT INTO " + t + " VALUES (100, 7)")), "");
    dl_close(r1);

    if (!k.back) {
        ASSERT_NO_FATAL_FAILURE(up({3}));
        ASSERT_TRUE(c.wait_text(1, "Node 3 joined.", 60)) << c.dump();
    }
    ASSERT_NO_FATAL_FAILURE(closing_checks(t));
}

INSTANTIATE_TEST_SUITE_P(, ClusterStallsRootGone,
                         ::testing::Values(RootGone{"RootDead", false, "of a node dead here: no proxy made", 3,
                                                    "INSERT INTO $T VALUES (100, 5)"},
                                           RootGone{"RootDeadAndBack", true, "of a past life of its node: no proxy made",
                                                    3, "INSERT INTO $T VALUES (100, 5)"},
                                           RootGone{"JobOfRootDeadAndBack", true,
                                                    "of a past life of its node: no proxy made", 1,
                                                    "SELECT ID, V FROM $T WHERE V > 0 PARALLEL 2"}),
                         [](const ::testing::TestParamInfo<RootGone>& i) { return std::string(i.param.name); });

// Node 3 is killed; node 2 (not a master) is held at the end of its
// recovery, past every step but the last, while node 3 starts again and the
// active master, whose own recovery is done, admits it and tells node 2 of
// the join. Released, node 2's recovery ends with node 3 alive there: it
// wrote its "not alive, recovery done" over the notice, so node 3, which
// hands its handshake to the masters alone, stayed dead on node 2 for good
// and its changes of a table whose major copy lies there were refused.
TEST_F(ClusterStallsE2E, AJoinNoticedBeforeTheRecoveryOfTheDeathEndsIsKept) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    ASSERT_NO_FATAL_FAILURE(quick_deaths());
    const std::string pause = c.nodes[1]->srv.root + "/dead_done_pause";
    c.nodes[1]->srv.env.push_back("LM_TEST_DEAD_DONE_PAUSE=" + pause);
    ASSERT_NO_FATAL_FAILURE(boot());
    const std::string t = table_major_on("PJ", 3, "(1, 10), (2, 10), (3, 10)", 2, 2, "(ID INT PRIMARY KEY, V INT)");
    ASSERT_FALSE(t.empty()) << rows(1, "SHOW GSTORES");

    ASSERT_NO_FATAL_FAILURE(put_hook_word(pause, "pause"));
    c.signal(3, SIGKILL);
    c.wait_exit(3, 60);
    ASSERT_TRUE(c.wait_text(1, "On node(3) dead done.", 120)) << c.dump();
    std::string held;
    for (int i = 0; i < 600 && held != "paused"; i++) {
        held = read_file(pause);
        if (held != "paused") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(held, "paused") << c.dump();
    close_all();  // node 3's session died with it
    ASSERT_NO_FATAL_FAILURE(up({3}));
    ASSERT_TRUE(c.wait_text(2, "Node 3 joined.", 60)) << c.dump();
    ASSERT_NO_FATAL_FAILURE(put_hook_word(pause, "go"));
    ASSERT_TRUE(c.wait_text(2, "On node(3) dead done.", 60)) << c.dump();
    unlink(pause.c_str());

    for (int n = 1; n <= 3; n++)
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM SYS_CLUSTERS WHERE NODE_STATE = 2"), "3;") << "node " << n;
    // A change through node 3 of the table whose major copy node 2 holds.
    EXPECT_EQ(run(3, "INSERT INTO " + t + " VALUES (100, 7)"), "") << c.dump();
    ASSERT_NO_FATAL_FAILURE(closing_checks(t));
}

}  // namespace
