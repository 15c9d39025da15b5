// An index-organised table on three real servers with rotating major copies
// (major_control_mode 0): its iotlets' major copies lie on different nodes,
// and rows are inserted, updated (in place and by key, which moves them),
// deleted and checked for duplicates from every node, so that each node
// reaches iotlets whose major copy is elsewhere through the remote row
// calls, also while the iotlets split. The same statements on a heap table
// give the answers every node must read back; a duplicate key from two
// nodes at once is refused exactly once; a table of one copy is opened,
// written and read on the nodes that keep none; after a clean stop the
// store comparator finds every copy equal. Every wait has a deadline.
#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <string>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/cluster/store_compare_dirs.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

class ClusterIotRowsE2E : public ClusterE2E {
  protected:
    // The statement on the index-organised table IO and on its heap twin H.
    void both(int n, const std::string& sql_io) {
        std::string sql_h = sql_io;
        for (size_t at; (at = sql_h.find(" IO")) != std::string::npos;) sql_h.replace(at, 3, " H");
        ASSERT_EQ(run(n, sql_io), "") << "node " << n << ": " << sql_io << "\n" << c.dump();
        ASSERT_EQ(run(n, sql_h), "") << "node " << n << ": " << sql_h;
    }
    int gstore_count() {
        int n = 0;
        for (char ch : rows(1, "SHOW GSTORES")) n += ch == ';';
        return n;
    }
};

TEST_F(ClusterIotRowsE2E, RowsChangedFromEveryNodeUnderRotatingMajors) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {}, "major_control_mode = 0;\r\ntransaction_model = 1;\r\n", 60));
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n : {2, 3}) ASSERT_TRUE(c.start(n));
    ASSERT_EQ(c.wait_started({1, 2, 3}, 240), 0) << c.dump();
    for (int n = 1; n <= 3; n++) ASSERT_NE(s[n] = login(n), nullptr) << "node " << n << "\n" << c.dump();
    ASSERT_EQ(run(1, "CREATE TABLE D (K INT)"), "");
    for (int i = 0; i < 10; i++) ASSERT_EQ(run(1, "INSERT INTO D VALUES(" + std::to_string(i) + ")"), "");
    ASSERT_EQ(run(1, "CREATE TABLE IO (ID INT PRIMARY KEY, N INT, TX VARCHAR(300)) ORGANIZATION INDEX"), "");
    ASSERT_EQ(run(1, "CREATE TABLE H (ID INT PRIMARY KEY, N INT, TX VARCHAR(300))"), "");
    const int before = gstore_count();
    // 1,500 wide rows from each node: about two iotlets' worth in all, so
    // the iotlets split under the inserts of every node.
    for (int n = 1; n <= 3; n++) {
        std::string id = std::to_string(n * 10000) + " + q0.K * 1000 + q1.K * 100 + q2.K * 10 + q3.K";
        ASSERT_NO_FATAL_FAILURE(both(n, "INSERT INTO IO SELECT " + id + ", " + std::to_string(n) + ", 'r' || (" + id +
                                            ") || RPAD('x', 250, 'x') FROM D q0, D q1, D q2, D q3 WHERE q0.K < 1 "
                                            "OR (q0.K = 1 AND q1.K < 5)"));
    }
    EXPECT_GT(gstore_count(), before + 1) << "the iotlet split";
    for (int n = 1; n <= 3; n++) {
        const std::string nn = std::to_string(n);
        ASSERT_NO_FATAL_FAILURE(both(n, "INSERT INTO IO VALUES(" + nn + ", " + nn + ", 'one row')"));
        // In place (no key column), by key (the row moves), by a key look-up.
        ASSERT_NO_FATAL_FAILURE(both(n, "UPDATE IO SET N = N + 10 * " + nn + " WHERE MOD(ID, 3) = " + nn + " - 1"));
        ASSERT_NO_FATAL_FAILURE(both(n, "UPDATE IO SET ID = ID + 500000 WHERE MOD(ID, 11) = " + nn));
        ASSERT_NO_FATAL_FAILURE(both(n, "UPDATE IO SET TX = 'by key' WHERE ID = " + std::to_string(n * 10000 + 5)));
        ASSERT_NO_FATAL_FAILURE(both(n, "DELETE FROM IO WHERE MOD(ID, 13) = " + nn));
        ASSERT_NO_FATAL_FAILURE(both(n, "DELETE FROM IO WHERE ID = " + std::to_string(n * 10000 + 7)));
        // A key that is there (no statement moves or deletes it), from every
        // node: the unique check finds it wherever its iotlet's major copy
        // lives.
        for (int k = 1; k <= 3; k++) {
            std::string e = run(n, "INSERT INTO IO VALUES(" + std::to_string(k * 10000 + 4) + ", 0, 'twice')");
            EXPECT_NE(e.find("13001"), std::string::npos) << "node " << n << " key " << k << ": " << e;
        }
        // A rolled-back transaction leaves nothing.
        ASSERT_EQ(run(n, "BEGIN"), "");
        ASSERT_EQ(run(n, "INSERT INTO IO VALUES(" + std::to_string(900000 + n) + ", 1, 'gone')"), "");
        ASSERT_EQ(run(n, "UPDATE IO SET N = -1 WHERE MOD(ID, 17) = 0"), "");
        ASSERT_EQ(run(n, "DELETE FROM IO WHERE MOD(ID, 19) = 0"), "");
        ASSERT_EQ(run(n, "ROLLBACK"), "");
    }
    // One new key from nodes 2 and 3 at once, ten times: one insert stores
    // it, the other is refused as a duplicate.
    for (int round = 0; round < 10; round++) {
        const std::string sql = "INSERT INTO IO VALUES(" + std::to_string(700000 + round) + ", 7, 'race')";
        auto a = std::async(std::launch::async, [&] { return run(2, sql); });
        auto b = std::async(std::launch::async, [&] { return run(3, sql); });
        ASSERT_EQ(a.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        ASSERT_EQ(b.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        std::string ea = a.get(), eb = b.get();
        int refused = (ea.find("13001") != std::string::npos) + (eb.find("13001") != std::string::npos);
        EXPECT_EQ(refused, 1) << "round " << round << ": node 2 '" << ea << "', node 3 '" << eb << "'";
        EXPECT_TRUE(ea.empty() || eb.empty()) << ea << " / " << eb;
        ASSERT_EQ(run(1, "INSERT INTO H VALUES(" + std::to_string(700000 + round) + ", 7, 'race')"), "");
    }
    // Every node reads what the heap twin holds.
    const char* const reads[] = {
        "SELECT COUNT(*), SUM(ID), SUM(N) FROM %",
        "SELECT COUNT(*) FROM % WHERE TX = 'by key' OR TX = 'one row'",
        "SELECT ID, N, SUBSTR(TX, 1, 7) FROM % WHERE ID = 20005",
    };
    for (const char* r : reads) {
        std::string q(r);
        size_t at = q.find('%');
        std::string want = rows(1, q.substr(0, at) + "H" + q.substr(at + 1));
        for (int n = 1; n <= 3; n++)
            EXPECT_EQ(rows(n, q.substr(0, at) + "IO" + q.substr(at + 1)), want) << "node " << n << ": " << r;
    }
    // A table of one copy: two nodes keep no copy of its iotlet and take
    // its let entry from the node of the major copy when they open it.
    ASSERT_EQ(run(1, "CREATE TABLE IO1 (ID INT PRIMARY KEY, N INT) ORGANIZATION INDEX COPY NUMBER 1"), "");
    for (int n = 1; n <= 3; n++) {
        ASSERT_EQ(run(n, "INSERT INTO IO1 SELECT " + std::to_string(n * 100) + " + K, K FROM D"), "") << "node " << n;
        ASSERT_EQ(run(n, "UPDATE IO1 SET N = N + 1 WHERE ID >= " + std::to_string(n * 100)), "") << "node " << n;
    }
    for (int n = 1; n <= 3; n++)
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(N) FROM IO1 WHERE ID BETWEEN 100 AND 399"), "30,165;") << "node " << n;
    for (RDBC*& x : s)
        if (x) dl_close(x), x = nullptr;
    for (int n = 3; n >= 1; n--) c.signal(n, SIGTERM);
    for (int n = 1; n <= 3; n++) c.wait_exit(n, 120);
    std::vector<std::string> roots;
    for (int n = 1; n <= 3; n++) roots.push_back(c.nodes[(size_t)n - 1]->srv.root);
    StoreComparison cmp = compare_stopped_nodes(roots);
    ASSERT_TRUE(cmp.ok) << cmp.error;
    for (const std::string& p : cmp.problems()) ADD_FAILURE() << p;
}

}  // namespace
