// Three real servers, one master (node 1), logins on every node (committed
// reads of the local copies, enable_read_copy2): the cluster-wide system
// tables show the rows of every alive node in node order, filtered where
// they live, whichever node is asked.
// (Major copies stay on node 1, major_control_mode 1: with rotating copies
// the system database's rows would need the remote row calls.) Every wait
// has a deadline; a failure shows every node's console and log tails.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

class RemoteScanE2E : public ClusterE2E {
  protected:
    RDBC* dba = nullptr;

    void TearDown() override {
        if (dba) dl_close(dba);
        ClusterE2E::TearDown();
        for (int n = 3; n >= 1; n--) c.signal(n, SIGTERM);
        for (int n = 1; n <= 3; n++) c.wait_exit(n, 60);
    }

    // Node 1 starts first, then the others. model: the transaction model's
    // setting line ("" for the cluster's default).
    void start_all(bool read_copy2 = true, const std::string& model = "transaction_model = 1;\r\n") {
        c.fresh = true;
        ASSERT_NO_FATAL_FAILURE(c.make(3, {},
                                       "major_control_mode = 1;\r\n" + model +
                                           "max_trans_modify = 0;\r\nenable_read_copy2 = " +
                                           (read_copy2 ? "true" : "false") + ";\r\n",
                                       60));
        ASSERT_TRUE(c.start_first()) << c.dump();
        for (int n = 2; n <= 3; n++) ASSERT_TRUE(c.start(n));
        int bad = c.wait_started({1, 2, 3}, 240);
        ASSERT_EQ(bad, 0) << bad << c.dump();
        dba = login(1);
        ASSERT_NE(dba, nullptr) << c.dump();
    }
    std::string rows(const std::string& sql) { return wire_rows(wire_call(dba, sql)); }
    // The rows of a statement, or "E" and its error.
    static std::string q(RDBC* r, const std::string& sql) {
        std::vector<WireMsg> m = wire_call(r, sql);
        std::string err = wire_error(m);
        return err.empty() ? wire_rows(m) : "E" + err;
    }
    // The datagrams the three nodes sent so far, retransmissions left out
    // (SYS_MONITORS, read on each node from its sessions in r[1..3]).
    static int64_t sent(RDBC* const* r) {
        int64_t sum = 0;
        for (int n = 1; n <= 3; n++) {
            std::string v = q(r[n], "SELECT SUM(CASE TARG_NAME WHEN 'SEND_MSG_NUM' THEN 1 ELSE -1 END * "
                                    "CAST(TARG_VALUE AS BIGINT)) FROM SYS_MONITORS WHERE TARG_NAME IN "
                                    "('SEND_MSG_NUM', 'RESEND_MSG_NUM')");
            EXPECT_FALSE(v.empty() || v[0] == 'E') << v;
            sum += atoll(v.c_str());
        }
        return sum;
    }
};

TEST_F(RemoteScanE2E, ClusterTablesShowEveryNode) {
    ASSERT_NO_FATAL_FAILURE(start_all());
    // Every node's part, in node order; the filter runs on each node.
    EXPECT_EQ(rows("SELECT DISTINCT NODEID FROM SYS_ALL_VARS ORDER BY 1"), "1;2;3;") << c.dump();
    EXPECT_EQ(rows("SELECT DISTINCT NODEID FROM SYS_ALL_VARS WHERE NODEID > 1 ORDER BY 1"), "2;3;");
    // As many rows from each node as this node has.
    std::string mine = rows("SELECT COUNT(*) FROM SYS_VARS");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_ALL_VARS GROUP BY NODEID ORDER BY NODEID"), mine + mine + mine);
    // The sessions of every node, seen from node 1 and from node 3: a login
    // on nodes 2 and 3 beside node 1's.
    RDBC* on2 = login(2);
    RDBC* on3 = login(3);
    ASSERT_NE(on2, nullptr) << c.dump();
    ASSERT_NE(on3, nullptr) << c.dump();
    EXPECT_EQ(rows("SELECT DISTINCT NODEID FROM SYS_ALL_SESSIONS ORDER BY 1"), "1;2;3;") << c.dump();
    EXPECT_EQ(wire_rows(wire_call(on3, "SELECT DISTINCT NODEID FROM SYS_ALL_SESSIONS ORDER BY 1")), "1;2;3;")
        << c.dump();
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_ALL_SESSIONS WHERE NODEID NOT IN (1, 2, 3)"), "0;");
    dl_close(on2);
    dl_close(on3);
    // Unordered, the parts still come in ascending node order.
    std::string ids = rows("SELECT NODEID FROM SYS_ALL_VARS");
    std::string last = "0";
    bool ascending = true;
    for (size_t at = 0, semi; (semi = ids.find(';', at)) != std::string::npos; at = semi + 1) {
        std::string id = ids.substr(at, semi - at);
        ascending = ascending && id >= last;
        last = id;
    }
    EXPECT_TRUE(ascending) << ids;
}

// A key range read through the index on nodes 2 and 3 of a table whose rows
// fill several heap stores on node 1: the positions go to node 1 one
// store a request (a request naming positions of several stores was
// refused with 10034). The reads go to the major copies (enable_read_copy2
// off).
TEST_F(RemoteScanE2E, AnIndexRangeOverSeveralStoresOfAnotherNode) {
    ASSERT_NO_FATAL_FAILURE(start_all(false));
    ASSERT_EQ(wire_error(wire_call(dba, "CREATE TABLE RS_J (TID VARCHAR(40) PRIMARY KEY, AMT INT)")), "");
    ASSERT_EQ(wire_error(wire_call(dba, "INSERT INTO RS_J SELECT 'n' || A || 'c-' || B, MOD(A * B, 100) FROM "
                                        "(SELECT LEVEL A FROM DUAL CONNECT BY LEVEL <= 1000) X, "
                                        "(SELECT LEVEL B FROM DUAL CONNECT BY LEVEL <= 45) Y")),
              "");
    EXPECT_NE(rows("SELECT COUNT(*) FROM SYS_GSTORES G, SYS_TABLES T WHERE T.TABLE_NAME = 'RS_J' AND "
                   "G.HEAD_NO = T.GSTO_NO AND G.NEXT_NO <> 0"),
              "0;")
        << "the table's rows fit one store: the case needs several";
    std::string pk = rows("SELECT INDEX_NAME FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID AND "
                          "T.TABLE_NAME = 'RS_J' AND I.IS_PRIMARY");
    ASSERT_GT(pk.size(), 1u);
    pk.pop_back();
    std::string want = rows("SELECT /*+ FULL(J) */ COUNT(*), SUM(AMT) FROM RS_J J WHERE TID > 'n5'");
    for (int n : {2, 3}) {
        RDBC* r = login(n);
        ASSERT_NE(r, nullptr) << c.dump();
        EXPECT_EQ(wire_rows(wire_call(r, "SELECT /*+ INDEX(J " + pk + ") */ COUNT(*), SUM(AMT) FROM RS_J J WHERE "
                                         "TID > 'n5'")),
                  want)
            << "node " << n;
        dl_close(r);
    }
}

// A point read through a node without the major copy, in the cluster's
// default transaction model: the index lookup and the row fetch travel in
// one request to the let's node, and a read-only transaction leaves no
// proxy there for its commit to end, so a point SELECT in auto-commit costs
// one round trip (a request and its reply; the transport's acknowledgements
// add at most one datagram each way). It used to cost three: the positions,
// the row, and the commit of the remote proxy. The answers are node 1's;
// a snapshot, a transaction's own change on the major's node and a locking
// read keep their rules.
TEST_F(RemoteScanE2E, APointReadThroughAnotherNodeIsOneRoundTrip) {
    ASSERT_NO_FATAL_FAILURE(start_all(false, ""));
    ASSERT_EQ(q(dba, "CREATE TABLE RS_P (ID INT PRIMARY KEY, C INT, V VARCHAR(20))"), "");
    ASSERT_EQ(q(dba, "INSERT INTO RS_P SELECT LEVEL, MOD(LEVEL, 7), 'v' || LEVEL FROM DUAL CONNECT BY LEVEL <= 500"),
              "");
    RDBC* r[4] = {nullptr, dba, login(2), login(3)};
    ASSERT_NE(r[2], nullptr) << c.dump();
    ASSERT_NE(r[3], nullptr) << c.dump();

    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT C, V FROM RS_P WHERE ID = 77", "0,v77;"},
        {"SELECT C FROM RS_P WHERE ID = 501", ""},
        {"SELECT C FROM RS_P WHERE ID = 78 AND V = 'other'", ""},
        {"SELECT ID, C FROM RS_P WHERE ID BETWEEN 10 AND 12 ORDER BY ID", "10,3;11,4;12,5;"},
        {"SELECT COUNT(*), SUM(C) FROM RS_P WHERE ID > 490", "10,27;"},
        {"SELECT V FROM (SELECT V FROM RS_P WHERE ID = 5) X", "v5;"},
    };
    for (const Case& k : cases) EXPECT_EQ(q(r[2], k.sql), k.want) << k.sql;

    constexpr int kReads = 300;
    using Clock = std::chrono::steady_clock;
    auto secs_since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
    // The datagrams the nodes send a second with nothing to do (heartbeats,
    // the master's polls), for the time the reads took: the slower the
    // machine, the more of those fall among the reads (a loaded two-core
    // run counted 5.09 a read with them).
    int64_t idle_from = sent(r);
    Clock::time_point idle_at = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double idle_rate = (double)(sent(r) - idle_from) / secs_since(idle_at);
    int64_t before = sent(r);
    Clock::time_point reads_at = Clock::now();
    for (int i = 0; i < kReads; i++) {
        int id = i % 500 + 1;
        ASSERT_EQ(q(r[2], "SELECT V FROM RS_P WHERE ID = " + std::to_string(id)), "v" + std::to_string(id) + ";");
    }
    double took = secs_since(reads_at);
    double background = idle_rate * took;
    double per_read = ((double)(sent(r) - before) - background) / kReads;
    // One request and its reply, acknowledgements beside; the old three
    // round trips were six datagrams before any of those. A node's clock
    // values stay valid 1 ms after it fetched them: on a machine so loaded
    // that a read takes longer, nearly every read fetches the clock again
    // first, one more round trip (a two-core run beside other tests: 3.2
    // datagrams a read at 0.9 ms a read, 6.9 at 12.9 ms). A read in two
    // round trips with the clock's (about 9.6) still fails the higher bound.
    double ms_a_read = took * 1000 / kReads;
    double bound = ms_a_read > 1.0 ? 8.0 : 5.0;
    EXPECT_LT(per_read, bound) << "datagrams per point read through node 2 (" << background
                               << " of the nodes' idle traffic left out, " << ms_a_read << " ms a read)";

    // A repeatable-read reader on node 2 keeps its snapshot over node 1's
    // commit, read after read.
    RDBC* rr = login(2, false);
    ASSERT_NE(rr, nullptr);
    ASSERT_EQ(q(rr, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), "");
    EXPECT_EQ(q(rr, "SELECT C FROM RS_P WHERE ID = 7"), "0;");
    ASSERT_EQ(q(dba, "UPDATE RS_P SET C = 70 WHERE ID = 7"), "");
    EXPECT_EQ(q(rr, "SELECT C FROM RS_P WHERE ID = 7"), "0;");
    EXPECT_EQ(q(rr, "COMMIT"), "");
    EXPECT_EQ(q(rr, "SELECT C FROM RS_P WHERE ID = 7"), "70;");
    EXPECT_EQ(q(rr, "COMMIT"), "");

    // A transaction of node 2 that changed a row on node 1 reads its own
    // change there, and its rollback takes it away.
    EXPECT_EQ(q(rr, "UPDATE RS_P SET C = -1 WHERE ID = 9"), "");
    EXPECT_EQ(q(rr, "SELECT C FROM RS_P WHERE ID = 9"), "-1;");
    EXPECT_EQ(q(r[3], "SELECT C FROM RS_P WHERE ID = 9"), "2;");
    EXPECT_EQ(q(rr, "ROLLBACK"), "");
    EXPECT_EQ(q(rr, "SELECT C FROM RS_P WHERE ID = 9"), "2;");
    EXPECT_EQ(q(rr, "COMMIT"), "");

    // A locking point read through node 2, then the change it locked for.
    EXPECT_EQ(q(rr, "SELECT C FROM RS_P WHERE ID = 11 FOR UPDATE"), "4;");
    EXPECT_EQ(q(rr, "UPDATE RS_P SET C = 44 WHERE ID = 11"), "");
    EXPECT_EQ(q(rr, "COMMIT"), "");
    EXPECT_EQ(q(r[3], "SELECT C FROM RS_P WHERE ID = 11"), "44;");
    EXPECT_EQ(q(dba, "SELECT /*+ FULL(P) */ COUNT(*), SUM(C) FROM RS_P P"), "500,1607;");
    dl_close(rr);
    dl_close(r[2]);
    dl_close(r[3]);
}

}  // namespace
