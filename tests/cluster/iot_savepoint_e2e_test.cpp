// A transaction whose inserts split an iotlet, on three real servers with
// every major copy on node 1 (major_control_mode 1) and three copies of
// every store: the split builds the copies on nodes 2 and 3 through build
// pipe 30, their running writer's undo items linked there again, after a
// savepoint the writer took before the split.
// - ROLLBACK TO that savepoint, then COMMIT: every node reads exactly the
//   rows inserted before the savepoint, by key range and in full (the same
//   statements on a heap twin give the answer), also after a SIGKILL of
//   node 1, when the copies on nodes 2 and 3 serve the reads; once node 1
//   is back and repaired the store comparator finds every copy equal.
// - A split inside a transaction, then ROLLBACK: none of its rows is left.
// Both with the session on node 1 (the major copies' node) and on node 2
// (a node of plain copies). A locking read through a node without the
// major copy holds the row against another node's locking read, which waits
// up to its lock time-out. Every wait has a deadline.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/cluster/store_compare_dirs.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

using Clock = std::chrono::steady_clock;

int count_of(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
    return n;
}

class ClusterIotSavepointE2E : public ClusterE2E {
  protected:
    // A read, asked again while it meets a store moved under it (1148).
    std::string rows(int n, const std::string& sql) {
        std::string out;
        for (int i = 0; i < 20; i++) {
            auto r = wire_call(s[n], sql);
            std::string e = wire_error(r);
            out = e.empty() ? wire_rows(r) : "<error: " + e + ">";
            if (out.find("[E3109]") == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return out;
    }
    int gstore_count(int n) {
        int k = 0;
        for (char ch : rows(n, "SHOW GSTORES")) k += ch == ';';
        return k;
    }
    // Every copy on node n of a global store of two or more copies is valid
    // (SHOW GSTORES asked on node ask).
    bool repaired(int ask, int n, int secs) {
        auto end = Clock::now() + std::chrono::seconds(secs);
        while (Clock::now() < end) {
            bool all = true;
            int held = 0;
            for (const auto& f : wire_split_rows(rows(ask, "SHOW GSTORES"))) {
                if (f.size() != 12) continue;
                int sta = atoi(f[4].c_str()), num = atoi(f[5].c_str());
                if (num < 2) continue;
                for (int i = 0; i < num && i < 3; i++)
                    if (atoi(f[6 + i].c_str()) == n) {
                        int st = (sta >> (2 * i)) & 3;
                        held++;
                        all &= st == 1 || st == 2;
                    }
            }
            if (all && held) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return false;
    }
};

// Rows of 10 * i + off for i below n, about 270 bytes wide, into table t.
std::string rows_of(const std::string& t, int off, int n) {
    std::string id = "(q0.K * 1000 + q1.K * 100 + q2.K * 10 + q3.K)";
    return "INSERT INTO " + t + " SELECT 10 * " + id + " + " + std::to_string(off) + ", " + std::to_string(off) +
           ", RPAD('x', 250, 'x') FROM D q0, D q1, D q2, D q3 WHERE " + id + " < " + std::to_string(n);
}

const char* const kReads[] = {
    "SELECT COUNT(*), SUM(ID), SUM(N), MIN(ID), MAX(ID) FROM %",
    "SELECT COUNT(*), SUM(ID), SUM(N) FROM % WHERE ID BETWEEN 1000 AND 20000",
    "SELECT COUNT(*), SUM(ID) FROM % WHERE ID > 29000",
    "SELECT ID, N FROM % WHERE ID IN (5, 1001, 9995, 19995, 29993)",
};

TEST_F(ClusterIotSavepointE2E, RollbackToASavepointBeforeASplitKeepsTheEarlierRowsOnEveryCopy) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {"MSQW", "MSQW", "SQW"},
                                   "major_control_mode = 1;\r\ntransaction_model = 1;\r\n", 60));
    c.nodes[1]->srv.args = {"--key-signal=a"};
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n : {2, 3}) ASSERT_TRUE(c.start(n));
    ASSERT_EQ(c.wait_started({1, 2, 3}, 240), 0) << c.dump();
    for (int n = 1; n <= 3; n++) ASSERT_NE(s[n] = login(n), nullptr) << "node " << n << "\n" << c.dump();
    ASSERT_EQ(run(1, "CREATE TABLE D (K INT)"), "");
    for (int i = 0; i < 10; i++) ASSERT_EQ(run(1, "INSERT INTO D VALUES(" + std::to_string(i) + ")"), "");
    struct Case {
        int session;
        const char* io;
        const char* heap;
    } cases[] = {{1, "IO1", "H1"}, {2, "IO2", "H2"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string("session on node ") + std::to_string(k.session));
        const int n = k.session;
        const std::string io = k.io, h = k.heap;
        ASSERT_EQ(run(1, "CREATE TABLE " + io + " (ID INT PRIMARY KEY, N INT, TX VARCHAR(300)) ORGANIZATION INDEX"),
                  "");
        ASSERT_EQ(run(1, "CREATE TABLE " + h + " (ID INT PRIMARY KEY, N INT, TX VARCHAR(300))"), "");
        const std::string gone = io + "R";
        ASSERT_EQ(run(1, "CREATE TABLE " + gone + " (ID INT PRIMARY KEY, N INT, TX VARCHAR(300)) ORGANIZATION INDEX"),
                  "");
        const int before = gstore_count(1);
        // A split inside a transaction, then ROLLBACK: nothing is left.
        ASSERT_EQ(run(n, "BEGIN"), "");
        ASSERT_EQ(run(n, rows_of(gone, 7, 3000)), "") << c.dump();
        ASSERT_EQ(run(n, "ROLLBACK"), "");
        EXPECT_GT(gstore_count(1), before) << "the iotlet split";
        for (int m = 1; m <= 3; m++) {
            EXPECT_EQ(rows(m, "SELECT COUNT(*) FROM " + gone), "0;") << "node " << m;
            EXPECT_EQ(rows(m, "SELECT COUNT(*) FROM " + gone + " WHERE ID BETWEEN 100 AND 20000"), "0;")
                << "node " << m;
        }
        // Rows before the savepoint (spread over both halves of the split),
        // the split's rows after it, more rows, ROLLBACK TO, COMMIT: the
        // table's only iotlet splits after the savepoint.
        const int split_before = gstore_count(1);
        for (const std::string& t : {io, h}) {
            ASSERT_EQ(run(n, "BEGIN"), "");
            ASSERT_EQ(run(n, rows_of(t, 5, 300)), "") << c.dump();
            ASSERT_EQ(run(n, "UPDATE " + t + " SET N = N + 100 WHERE ID < 1000"), "");
            if (t == io) {
                ASSERT_EQ(run(n, "SAVEPOINT SP1"), "");
                ASSERT_EQ(run(n, rows_of(t, 1, 3000)), "") << c.dump();
                ASSERT_EQ(run(n, "UPDATE " + t + " SET N = N + 1000 WHERE ID < 2000"), "");
                ASSERT_EQ(run(n, "DELETE FROM " + t + " WHERE ID BETWEEN 2000 AND 2500"), "");
                ASSERT_EQ(run(n, rows_of(t, 3, 300)), "");
                ASSERT_EQ(run(n, "ROLLBACK TO SAVEPOINT SP1"), "") << c.dump();
            }
            ASSERT_EQ(run(n, "COMMIT"), "");
        }
        EXPECT_GT(gstore_count(1), split_before) << "the iotlet split after the savepoint";
        for (const char* r : kReads) {
            std::string q(r);
            size_t at = q.find('%');
            std::string want = rows(1, q.substr(0, at) + h + q.substr(at + 1));
            for (int m = 1; m <= 3; m++)
                EXPECT_EQ(rows(m, q.substr(0, at) + io + q.substr(at + 1)), want) << "node " << m << ": " << r;
        }
        EXPECT_EQ(rows(1, "SELECT COUNT(*) FROM " + h), "300;");
    }
    // A locking read through node 2, which holds no major copy: another
    // transaction's locking read through node 3 waits for the row up to its
    // lock time-out, and takes it once the first transaction has ended.
    ASSERT_EQ(run(2, "BEGIN"), "");
    ASSERT_EQ(rows(2, "SELECT ID, N FROM IO1 WHERE ID = 5 FOR UPDATE"), "5,105;");
    setConnect(s[3], (char*)"LOCK_TIMEOUT", (char*)"300");
    ASSERT_EQ(run(3, "BEGIN"), "");
    {
        auto waited = std::async(std::launch::async, [&] { return rows(3, "SELECT ID FROM IO1 WHERE ID = 5 FOR UPDATE"); });
        ASSERT_EQ(waited.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a lock wait past its time-out";
        EXPECT_NE(waited.get().find("<error"), std::string::npos) << "the row is held by node 2's transaction";
    }
    ASSERT_EQ(run(3, "ROLLBACK"), "");
    ASSERT_EQ(run(2, "ROLLBACK"), "");
    ASSERT_EQ(run(3, "BEGIN"), "");
    EXPECT_EQ(rows(3, "SELECT ID, N FROM IO1 WHERE ID = 5 FOR UPDATE"), "5,105;");
    ASSERT_EQ(run(3, "ROLLBACK"), "");
    // Node 1 (every major copy) killed: the copies on nodes 2 and 3 serve
    // the same rows.
    close_all();
    const std::string done = "On node(1) dead done.";
    int done_before[4] = {};
    for (int m : {2, 3}) done_before[m] = count_of(c.out(m), done);
    c.signal(1, SIGKILL);
    for (int m : {2, 3}) {
        auto end = Clock::now() + std::chrono::seconds(180);
        while (count_of(c.out(m), done) <= done_before[m] && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_GT(count_of(c.out(m), done), done_before[m]) << "node " << m << "\n" << c.dump();
    }
    c.wait_exit(1, 60);
    for (int m : {2, 3}) ASSERT_NE(s[m] = login(m), nullptr) << "node " << m << "\n" << c.dump();
    for (const Case& k : cases)
        for (const char* r : kReads) {
            std::string q(r);
            size_t at = q.find('%');
            std::string want = rows(2, q.substr(0, at) + k.heap + q.substr(at + 1));
            for (int m : {2, 3})
                EXPECT_EQ(rows(m, q.substr(0, at) + k.io + q.substr(at + 1)), want)
                    << "node " << m << " without node 1: " << k.io << ": " << r;
        }
    // Node 1 back and repaired, then a clean stop: every copy equal.
    ASSERT_TRUE(c.start(1));
    ASSERT_EQ(c.wait_started({1}, 300), 0) << c.dump();
    EXPECT_TRUE(repaired(2, 1, 240)) << rows(2, "SHOW GSTORES") << "\n" << c.dump();
    close_all();
    RDBC* r = login(2);
    ASSERT_NE(r, nullptr) << c.dump();
    try {
        wire_call(r, "SHUTDOWN IMMEDIATE");
    } catch (...) {
    }
    dl_close(r);
    for (int m = 1; m <= 3; m++) EXPECT_EQ(c.wait_exit(m, 120), 3) << "node " << m << "\n" << c.dump();
    std::vector<std::string> roots;
    for (int m = 1; m <= 3; m++) roots.push_back(c.nodes[(size_t)m - 1]->srv.root);
    StoreComparison cmp = compare_stopped_nodes(roots);
    ASSERT_TRUE(cmp.ok) << cmp.error;
    for (const std::string& p : cmp.problems()) ADD_FAILURE() << p;
}

}  // namespace
