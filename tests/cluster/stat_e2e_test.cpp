// Three real servers, node 1 the only master (and so the job-scheduler node
// of every database), every major copy on node 1 (major_control_mode 1),
// logins on every node: SHOW DIR of node 3 asked on node 1 lists node 3's
// directories; ANALYZE asked on node 2 samples the table's store on node 1
// and writes what the same ANALYZE on node 1 writes; a job created through
// node 2 runs on node 1 and is listed from every node. COUNT(*) asked on
// any node while a commit on node 1 ends (its counters moved, its rows not
// yet visible there) answers no row the same session's next SELECT does
// not read. Every wait has a deadline; a failure shows every node's
// console and log tails.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "links/native.h"
#include "runtime/test_hooks.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

const char* const kDbaPassword = "Cluster dba 1";

class StatE2E : public ::testing::Test {
  protected:
    LoopCluster c;
    RDBC* on[4] = {};

    void SetUp() override { setenv("LUMO_SYSDBA_PASSWORD", kDbaPassword, 1); }
    void TearDown() override {
        for (RDBC* r : on)
            if (r) dl_close(r);
        unsetenv("LUMO_SYSDBA_PASSWORD");
        for (int n = 3; n >= 1; n--) c.signal(n, SIGTERM);
        for (int n = 1; n <= 3; n++) c.wait_exit(n, 60);
    }
    // env(n), when given, goes to node n's environment.
    void start_all(const std::function<std::string(int)>& env = nullptr) {
        c.fresh = true;
        ASSERT_NO_FATAL_FAILURE(c.make(
            3, {}, "major_control_mode = 1;\r\ntransaction_model = 1;\r\nenable_read_copy2 = true;\r\n", 60));
        for (int n = 1; env && n <= 3; n++) c.nodes[(size_t)n - 1]->srv.env.push_back(env(n));
        ASSERT_TRUE(c.start_first()) << c.dump();
        for (int n = 2; n <= 3; n++) ASSERT_TRUE(c.start(n));
        int bad = c.wait_started({1, 2, 3}, 240);
        ASSERT_EQ(bad, 0) << bad << c.dump();
        for (int n = 1; n <= 3; n++) {
            on[n] = dl_login("127.0.0.1", (short)c.nodes[(size_t)n - 1]->srv.port, "SYSTEM", "SYSDBA", kDbaPassword,
                             "UTF8", nullptr, nullptr, 0, true, true);
            ASSERT_NE(on[n], nullptr) << n << c.dump();
        }
    }
    std::string rows(int n, const std::string& sql) {
        std::vector<WireMsg> r = wire_call(on[n], sql);
        std::string e = wire_error(r);
        return e.empty() ? wire_rows(r) : "<error: " + e + ">";
    }
    std::string error_of(int n, const std::string& sql) { return wire_error(wire_call(on[n], sql)); }
    void ok(int n, const std::string& sql) { ASSERT_EQ(error_of(n, sql), "") << "node " << n << ": " << sql; }
    // Column col of table t as "min|max|distinct values".
    std::string stats(int n, const char* t, int col) {
        std::string id = rows(n, std::string("SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = '") + t + "'");
        if (!id.empty()) id.pop_back();
        return rows(n, "SELECT NVL(MIN_VAL, '-') || '|' || NVL(MAX_VAL, '-') || '|' || "
                       "NVL(CAST(CAST(ROUND(DISPERSION) AS INT) AS VARCHAR(20)), '-') FROM SYS_COLUMNS "
                       "WHERE TABLE_ID = " + id + " AND COL_NO = " + std::to_string(col));
    }
    template <class F>
    bool wait_for(F cond, int seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return cond();
    }
};

TEST_F(StatE2E, DirectoriesStatisticsAndJobsAcrossNodes) {
    ASSERT_NO_FATAL_FAILURE(start_all());

    // SHOW DIR of node 3 from node 1: node 3's mappings, its own paths.
    std::string here = rows(3, "SHOW DIR '/'");
    std::string there = rows(1, "SHOW DIR '/' ON NODE 3");
    ASSERT_FALSE(there.empty()) << c.dump();
    EXPECT_EQ(there, here);
    EXPECT_EQ(there.substr(0, 2), "3,") << there;
    EXPECT_NE(rows(1, "SHOW DIR '/DATA' ON NODE 3"), "") << c.dump();
    EXPECT_NE(error_of(1, "SHOW DIR '/DATA/../..' ON NODE 3"), "");

    // ANALYZE from node 2 samples node 1's store and writes the statistics
    // the same statement on node 1 writes.
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE ST (A INT, B VARCHAR(10))"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE SU (A INT, B VARCHAR(10))"));
    for (const char* t : {"ST", "SU"})
        ASSERT_NO_FATAL_FAILURE(ok(1, std::string("INSERT INTO ") + t +
                                          " SELECT MOD(LEVEL, 9), 'v' || MOD(LEVEL, 5) FROM DUAL "
                                          "CONNECT BY LEVEL <= 500"));
    ASSERT_NO_FATAL_FAILURE(ok(2, "ANALYZE TABLE ST COMPUTE STATISTICS"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "ANALYZE TABLE SU COMPUTE STATISTICS"));
    for (int col = 0; col < 2; col++) EXPECT_EQ(stats(1, "ST", col), stats(1, "SU", col)) << col;
    EXPECT_EQ(stats(1, "ST", 0), "0|8|9;");

    // A job created through node 2 runs on node 1, the scheduler node, and
    // its row is listed from every node.
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE JT (N INT)"));
    ASSERT_NO_FATAL_FAILURE(ok(
        2, "BEGIN LM_JOB.CREATE_JOB('JN2', 'PLSQL_BLOCK', 'BEGIN INSERT INTO JT SELECT MAX(NODEID) FROM SYS_VARS; "
           "COMMIT; END;', 0, NOW(), 'FREQ=SECONDLY;INTERVAL=1;', NULL, NULL, TRUE, FALSE, 'c'); END;"));
    EXPECT_TRUE(wait_for([&] { return rows(1, "SELECT COUNT(*) FROM JT") != "0;"; }, 40)) << c.dump();
    EXPECT_EQ(rows(1, "SELECT DISTINCT N FROM JT"), "1;");
    for (int n = 1; n <= 3; n++)
        EXPECT_EQ(rows(n, "SELECT ENABLE FROM SYS_JOBS WHERE JOB_NAME = 'JN2'"), "T;") << n;
    // Changed, disabled and enabled again through nodes 2 and 3: once
    // enabled it runs on node 1 again.
    ASSERT_NO_FATAL_FAILURE(
        ok(2, "BEGIN LM_JOB.SET_SET_STR_ATTRIBUTE('JN2', 'REPEAT_INTERVAL', 'FREQ=SECONDLY;INTERVAL=1;'); END;"));
    ASSERT_NO_FATAL_FAILURE(ok(3, "BEGIN LM_JOB.DISABLE_JOB('JN2'); END;"));
    EXPECT_EQ(rows(1, "SELECT ENABLE FROM SYS_JOBS WHERE JOB_NAME = 'JN2'"), "F;");
    ASSERT_NO_FATAL_FAILURE(ok(1, "DELETE FROM JT"));
    ASSERT_NO_FATAL_FAILURE(ok(3, "BEGIN LM_JOB.ENABLE_JOB('JN2'); END;"));
    EXPECT_TRUE(wait_for([&] { return rows(1, "SELECT COUNT(*) FROM JT") != "0;"; }, 40)) << c.dump();
    EXPECT_EQ(rows(1, "SELECT DISTINCT N FROM JT"), "1;");
    // Dropped through node 3: its row is gone from every node.
    ASSERT_NO_FATAL_FAILURE(ok(3, "BEGIN LM_JOB.DROP_JOB('JN2'); END;"));
    for (int n = 1; n <= 3; n++)
        EXPECT_TRUE(wait_for(
            [&] { return rows(n, "SELECT COUNT(*) FROM SYS_JOBS WHERE JOB_NAME = 'JN2'") == "0;"; }, 20))
            << n;
}

// A commit on node 1 held before it ends, at its root on node 1 (after its
// record and its copies' acknowledgements) or at its copy's proxy on node
// 2 (after the proxy's record, before its acknowledgement): the counters
// of node 1 moved, the row is not visible there yet. COUNT(*) on every
// node answers no row the same session's next SELECT does not read (on
// node 1, where both read the major copy, as many), and once the commit
// ends both see every row.
TEST_F(StatE2E, CountStarAnswersNoRowTheNextReadMissesWhileACommitEnds) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    auto hold = [](int n) {
        return std::string(testing::TempDir()) + "stat_hold_" + std::to_string(getpid()) + "_" + std::to_string(n);
    };
    ASSERT_NO_FATAL_FAILURE(start_all([&](int n) { return "LM_TEST_COMMIT_HOLD=" + hold(n); }));
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE CT (N INT)"));
    // The writer's own session on node 1 (closed by the tear-down).
    RDBC* w = on[0] = dl_login("127.0.0.1", (short)c.nodes[0]->srv.port, "SYSTEM", "SYSDBA", kDbaPassword, "UTF8",
                               nullptr, nullptr, 0, true, true);
    ASSERT_NE(w, nullptr) << c.dump();
    int committed = 0;
    for (int holder : {1, 2}) {
        SCOPED_TRACE(holder);
        write_file(hold(holder), holder == 1 ? "root" : "proxy");
        std::string werr = "not run";
        std::thread writer(
            [&] { werr = wire_error(wire_call(w, "INSERT INTO CT VALUES (" + std::to_string(committed + 1) + ")")); });
        bool held = false;
        for (int i = 0; i < 600 && !held; i++) {
            held = access((hold(holder) + ".held").c_str(), F_OK) == 0;
            if (!held) usleep(100 * 1000);
        }
        EXPECT_TRUE(held) << c.dump();
        for (int n = 1; held && n <= 3; n++) {
            std::string answer = rows(n, "SELECT COUNT(*) FROM CT");
            std::string seen = rows(n, "SELECT N FROM CT");
            EXPECT_EQ((answer + seen).find('<'), std::string::npos) << "node " << n << ": " << answer << seen;
            int count = atoi(answer.c_str());
            if (n == 1) EXPECT_EQ(count, count_of(seen, ";")) << "node 1 read " << seen;
            else EXPECT_LE(count, count_of(seen, ";")) << "node " << n << " read " << seen;
        }
        unlink(hold(holder).c_str());
        writer.join();
        EXPECT_EQ(werr, "");
        committed++;
        for (int n = 1; n <= 3; n++) {
            EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM CT"), std::to_string(committed) + ";") << n;
            EXPECT_EQ(rows(n, "SELECT COUNT(N) FROM CT"), std::to_string(committed) + ";") << n;
        }
    }
}

}  // namespace
