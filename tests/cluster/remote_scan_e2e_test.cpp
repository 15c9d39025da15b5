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

    // Node 1 starts first, then the others.
    void start_all(bool read_copy2 = true) {
        c.fresh = true;
        ASSERT_NO_FATAL_FAILURE(c.make(3, {},
                                       std::string("major_control_mode = 1;\r\ntransaction_model = 1;\r\n"
                                                   "max_trans_modify = 0;\r\nenable_read_copy2 = ") +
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

}  // namespace
