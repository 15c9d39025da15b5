// Rows changed from every node of three real servers whatever node holds
// their store's major copy: node 1 (roles MSQW) the only master, nodes 2 and
// 3 (SQW), major_control_mode 1 (every major copy on node 1: a fresh start
// with rotating major copies stops at the system packages, whose LOB cells
// wait for the remote LOB store calls; the last test goes that far),
// enable_read_copy2 on (nodes other than the master serve logins from their
// copies), transaction_model 1. Each statement on nodes 2 and 3 meets the
// major copies on node 1 and takes the remote row calls; every node then
// reads the same rows. Every wait has a deadline; a failure shows every
// node's console and log tails.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/cluster/store_compare_dirs.h"
#include "tests/support/stream_client.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"

namespace {

class ClusterRowsE2E : public ClusterE2E {
  protected:
    using ClusterE2E::ClusterE2E;
    void TearDown() override {
        ClusterE2E::TearDown();
        unsetenv("LUMO_SYSAUDITOR_PASSWORD");  // set by the audit test
    }
    // The three nodes' first start; extra goes into every node's lumo.ini.
    void start_cluster(const std::string& extra = "") {
        ClusterE2E::start_cluster(
            std::string("major_control_mode = 1;\r\ntransaction_model = 1;\r\nenable_read_copy2 = true;\r\n") + extra);
    }
};

// The cases that share one running cluster of the default settings: each
// with tables of its own, none stopping a node.
class ClusterRowsSharedE2E : public ClusterRowsE2E {
  protected:
    static inline LoopCluster* shared = nullptr;
    // The test hook's file through which a case delays the changes that
    // reach a copy on the node of their transaction's root (milliseconds;
    // none while the file is absent). The nodes read it from their start.
    static const std::string& sync_delay_file() {
        static const std::string f = "/tmp/lm_rows_sync_delay_" + std::to_string(getpid());
        return f;
    }
    ClusterRowsSharedE2E() : ClusterRowsE2E(shared) { setenv("LM_TEST_ROOT_SYNC_DELAY", sync_delay_file().c_str(), 1); }
    static void TearDownTestSuite() {
        end_shared(shared);
        unlink(sync_delay_file().c_str());
        unsetenv("LM_TEST_ROOT_SYNC_DELAY");
    }
    // The datagrams every node has sent, less those sent again.
    int64_t datagrams_sent() {
        int64_t sum = 0;
        for (int n = 1; n <= 3; n++)
            sum += atoll(rows(n, "SELECT SUM(CASE TARG_NAME WHEN 'SEND_MSG_NUM' THEN 1 ELSE -1 END * "
                                 "CAST(TARG_VALUE AS BIGINT)) FROM SYS_MONITORS WHERE TARG_NAME IN "
                                 "('SEND_MSG_NUM', 'RESEND_MSG_NUM')")
                              .c_str());
        return sum;
    }
};

// The nodes that hold the major copies of the global stores SHOW GSTORES
// lists (its NODE_ID1 is the major's node).
std::vector<int> major_nodes(const std::string& stores) {
    std::vector<int> out;
    for (const auto& f : wire_split_rows(stores))
        if (f.size() == 12) out.push_back(atoi(f[6].c_str()));
    return out;
}

TEST_F(ClusterRowsSharedE2E, RowsInsertedFromEveryNodeReadTheSameEverywhere) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    for (int n = 1; n <= 3; n++) ASSERT_NE(on(n), nullptr) << "node " << n << "\n" << c.dump();
    ok(1, "CREATE TABLE R1 (ID INT, V VARCHAR(20))");
    // Each node inserts its own rows.
    for (int n = 1; n <= 3; n++)
        for (int i = 0; i < 4; i++)
            ASSERT_NO_FATAL_FAILURE(ok(n, "INSERT INTO R1 VALUES (" + std::to_string(n * 10 + i) + ", 'n" +
                                              std::to_string(n) + "')"))
                << c.dump();
    for (int n = 1; n <= 3; n++)
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID) FROM R1"), "12," + std::to_string(4 * 60 + 3 * 6) + ";")
            << "node " << n << "\n" << c.dump();
    // A transaction of node 2 rolled back leaves nothing anywhere; one of
    // node 3 committed shows everywhere (the proxies on node 1 end with
    // their roots).
    ASSERT_NO_FATAL_FAILURE(ok(2, "BEGIN"));
    ASSERT_NO_FATAL_FAILURE(ok(2, "INSERT INTO R1 VALUES (500, 'gone')"));
    ASSERT_NO_FATAL_FAILURE(ok(2, "INSERT INTO R1 VALUES (501, 'gone')"));
    ASSERT_NO_FATAL_FAILURE(ok(2, "ROLLBACK"));
    ASSERT_NO_FATAL_FAILURE(ok(3, "BEGIN"));
    ASSERT_NO_FATAL_FAILURE(ok(3, "INSERT INTO R1 VALUES (600, 'kept')"));
    ASSERT_NO_FATAL_FAILURE(ok(3, "COMMIT"));
    for (int n = 1; n <= 3; n++)
        EXPECT_EQ(rows(n, "SELECT COUNT(*), MAX(ID) FROM R1 WHERE ID >= 500"), "1,600;") << "node " << n << "\n"
                                                                                          << c.dump();
    // The major copies on node 1 took changes from every node; the copies
    // on nodes 2 and 3 got them (the reads above are the nodes' own
    // copies).
    for (int m : major_nodes(rows(1, "SHOW GSTORES"))) EXPECT_EQ(m, 1);
}

// A statement that starts after a COMMIT returned sees every row of that
// commit on every node: rows inserted through node 2 into stores whose
// major copy is on node 1 are counted at once on node 3, which reads its
// own copies. Rounds go on until 300 are done or 40 s passed.
TEST_F(ClusterRowsSharedE2E, CommittedRowsAreSeenAtOnceOnEveryCopy) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    for (int n = 1; n <= 3; n++) ASSERT_NE(on(n), nullptr) << "node " << n << "\n" << c.dump();
    ok(1, "CREATE TABLE R4 (ID INT, V VARCHAR(20))");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    int total = 0;
    for (int round = 0; round < 300 && std::chrono::steady_clock::now() < until; round++) {
        std::string sql = "INSERT INTO R4 VALUES ";
        for (int k = 0; k < 10; k++) sql += (k ? ", (" : "(") + std::to_string(total + k) + ", 'r')";
        ASSERT_NO_FATAL_FAILURE(ok(2, sql));
        total += 10;
        ASSERT_EQ(rows(3, "SELECT COUNT(*) FROM R4"), std::to_string(total) + ";") << "round " << round;
        ASSERT_EQ(rows(1, "SELECT COUNT(*) FROM R4"), std::to_string(total) + ";") << "round " << round;
    }
    for (int m : major_nodes(rows(1, "SHOW GSTORES"))) EXPECT_EQ(m, 1);
}

TEST_F(ClusterRowsSharedE2E, SequenceValuesComeFromTheNodeOfTheirRow) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    for (int n = 1; n <= 3; n++) ASSERT_NE(on(n), nullptr) << "node " << n << "\n" << c.dump();
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE SEQUENCE RS START WITH 1 INCREMENT BY 1 CACHE 5"));
    std::map<std::string, int> seen;
    for (int round = 0; round < 4; round++)
        for (int n = 1; n <= 3; n++) {
            std::string v = rows(n, "SELECT RS.NEXTVAL");
            ASSERT_EQ(v.find('<'), std::string::npos) << "node " << n << ": " << v << "\n" << c.dump();
            EXPECT_EQ(seen[v]++, 0) << "value " << v << " twice (node " << n << ")";
        }
}

}  // namespace

namespace {

// The error code of a reply text "[E13001] ..." (0 for none, -1 otherwise).
int code_of_text(const std::string& e) {
    if (e.empty()) return 0;
    return e.rfind("[E", 0) == 0 ? atoi(e.c_str() + 2) : -1;
}

// A table with a primary key and a secondary index whose stores all have
// their major copies on node 1, changed from nodes 2 and 3: each statement
// takes the remote row, key-check and let calls; every node reads the
// result from its own copies.
// Keys whose values are arrays (values with a body of their own, held by
// a descriptor) are checked on the node of the major copy with the body
// carried in the call: a duplicate is refused from any node, a new key and
// a child whose parent exists go through, and a missing parent refuses.
TEST_F(ClusterRowsSharedE2E, ArrayKeysAreCheckedOnTheMajorsNode) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE KA (A INT[] PRIMARY KEY, N INT)"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE KS (S VARCHAR(40)[] PRIMARY KEY)"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE KAC (ID INT, P INT[] REFERENCES KA (A))"));
    const std::string long_text = "ARRAY['" + std::string(30, 'x') + "', '" + std::string(30, 'y') + "']";
    const struct {
        int node;
        std::string sql;
        int code;
    } steps[] = {
        {2, "INSERT INTO KA VALUES (ARRAY[1, 2], 1)", 0},
        {3, "INSERT INTO KA VALUES (ARRAY[1, 2], 2)", 13001},
        {2, "INSERT INTO KA VALUES (ARRAY[1, 2, 3], 3)", 0},
        {3, "UPDATE KA SET A = ARRAY[1, 2] WHERE N = 3", 13001},
        {3, "INSERT INTO KAC VALUES (1, ARRAY[1, 2, 3])", 0},
        {2, "INSERT INTO KAC VALUES (2, ARRAY[9])", 13005},
        {2, "INSERT INTO KS VALUES (" + long_text + ")", 0},
        {3, "INSERT INTO KS VALUES (" + long_text + ")", 13001},
    };
    for (const auto& st : steps) {
        std::string e = run(st.node, st.sql);
        ASSERT_EQ(code_of_text(e), st.code) << "node " << st.node << ": " << st.sql << "\n" << e << "\n" << c.dump();
    }
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(N) FROM KA"), "2,4;") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM KAC"), "1;") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM KS"), "1;") << "node " << n;
    }
}

// A unique index on a function of a column, every row's store major on
// node 1: through nodes 2 and 3 a candidate row is compared on node 1 by
// the function over the stored row, found by the index's ids in node 1's
// catalogue (the column the key part records is not the key). A value
// equal under the function is refused from any node by INSERT, INSERT ...
// SELECT and UPDATE, the row's own key kept is no conflict, NULL results
// never conflict, and in a transaction through node 2 a row's old key is
// free again once the row changed while its new one is taken.
TEST_F(ClusterRowsSharedE2E, FunctionKeysAreComparedByTheFunctionOnTheMajorsNode) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE FU (ID INT, S VARCHAR(10))"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE UNIQUE INDEX FU_U ON FU (UPPER(S))"));
    const struct {
        int node;
        const char* sql;
        int code;
    } steps[] = {
        {2, "INSERT INTO FU VALUES (1, 'a')", 0},
        {2, "INSERT INTO FU VALUES (1, 'a')", 13001},
        {3, "INSERT INTO FU VALUES (2, 'A')", 13001},
        {3, "INSERT INTO FU SELECT 2, 'A' FROM DUAL", 13001},
        {2, "INSERT INTO FU VALUES (3, 'b')", 0},
        {3, "UPDATE FU SET S = 'B' WHERE ID = 1", 13001},
        {2, "UPDATE FU SET S = 'A' WHERE ID = 1", 0},
        {2, "INSERT INTO FU VALUES (5, NULL)", 0},
        {3, "INSERT INTO FU VALUES (6, NULL)", 0},
    };
    for (const auto& st : steps) {
        std::string e = run(st.node, st.sql);
        ASSERT_EQ(code_of_text(e), st.code) << "node " << st.node << ": " << st.sql << "\n" << e << "\n" << c.dump();
    }
    RDBC* two = on(2);
    ASSERT_NE(two, nullptr) << c.dump();
    const struct {
        const char* sql;
        int code;
    } tx[] = {
        {"BEGIN", 0},
        {"UPDATE FU SET S = 'c' WHERE ID = 1", 0},
        {"INSERT INTO FU VALUES (7, 'A')", 0},
        {"INSERT INTO FU VALUES (8, 'C')", 13001},
        {"COMMIT", 0},
    };
    for (const auto& st : tx) {
        std::string e = wire_error(wire_call(two, st.sql));
        ASSERT_EQ(code_of_text(e), st.code) << st.sql << "\n" << e << "\n" << c.dump();
    }
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT ID, S FROM FU ORDER BY ID"), "1,c;3,b;5,-;6,-;7,A;") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT ID FROM FU WHERE UPPER(S) IN ('A', 'B', 'C') ORDER BY ID"), "1;3;7;") << "node " << n;
    }
    EXPECT_EQ(code_of_text(run(3, "INSERT INTO FU VALUES (9, 'C')")), 13001);
}

// Tables of one copy (COPY NUMBER 1): every let of their indexes lies on
// node 1 alone, so nodes 2 and 3, which keep no copy, load each let record
// from node 1 when they open the table (one batch of let reads per
// partition). Through them, index reads give the rows the full scan gives,
// a key is refused and a freed one taken, and a new index and an index of
// eight hash partitions load the same way.
TEST_F(ClusterRowsSharedE2E, LetsWithoutACopyHereLoadFromTheirMajorsNode) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE LN (ID INT PRIMARY KEY, V INT, W VARCHAR(20)) COPY NUMBER 1"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE INDEX LN_V ON LN (V)"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE LP (ID INT PRIMARY KEY, V INT) PARTITION BY HASH (ID) PARTITIONS 8 "
                                  "COPY NUMBER 1"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "INSERT INTO LN SELECT LEVEL, LEVEL * 2, 'w' || LEVEL FROM DUAL CONNECT BY LEVEL <= 300"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "INSERT INTO LP SELECT LEVEL, LEVEL FROM DUAL CONNECT BY LEVEL <= 300"));
    // No copy of the tables' stores outside node 1.
    for (const auto& f : wire_split_rows(rows(1, "SHOW GSTORES")))
        if (f.size() == 12 && atoi(f[5].c_str()) == 1) EXPECT_EQ(atoi(f[6].c_str()), 1);
    const struct {
        int node;
        std::string sql;
        int code;
    } steps[] = {
        {2, "INSERT INTO LN VALUES (5, 1, 'dup')", 13001},
        {3, "INSERT INTO LP VALUES (17, 0)", 13001},
        {3, "DELETE FROM LN WHERE ID = 7", 0},
        {2, "INSERT INTO LN VALUES (7, 15, 'again')", 0},
        {2, "INSERT INTO LN VALUES (301, 602, 'n2')", 0},
        {3, "INSERT INTO LP VALUES (301, 301)", 0},
        {3, "CREATE INDEX LN_W ON LN (W)", 0},
    };
    for (const auto& st : steps) {
        std::string e = run(st.node, st.sql);
        ASSERT_EQ(code_of_text(e), st.code) << "node " << st.node << ": " << st.sql << "\n" << e << "\n" << c.dump();
    }
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID), SUM(V) FROM LN"), "301,45451,90903;") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT ID, W FROM LN WHERE ID IN (5, 7, 301) ORDER BY ID"), "5,w5;7,again;301,n2;")
            << "node " << n << " (primary key)";
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID) FROM LN WHERE V BETWEEN 10 AND 20"), "6,45;")
            << "node " << n << " (index on V)";
        EXPECT_EQ(rows(n, "SELECT ID FROM LN WHERE W = 'again'"), "7;") << "node " << n << " (new index)";
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(V) FROM LP WHERE ID BETWEEN 1 AND 1000"), "301,45451;")
            << "node " << n << " (partitioned key)";
        EXPECT_EQ(rows(n, "SELECT V FROM LP WHERE ID = 299"), "299;") << "node " << n;
    }
}

TEST_F(ClusterRowsSharedE2E, IndexedRowsChangedFromEveryNode) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    for (int n = 1; n <= 3; n++) ASSERT_NE(on(n), nullptr) << "node " << n << "\n" << c.dump();
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE K1 (ID INT PRIMARY KEY, V INT, W VARCHAR(20))"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE INDEX K1_V ON K1 (V)"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE KC (ID INT PRIMARY KEY, P INT REFERENCES K1 (ID))"));
    struct Step {
        int node;
        const char* sql;
        int code;           // the statement's error code
        const char* reads;  // when set, the rows "SELECT ID, V, W FROM K1 ORDER BY ID" gives on every node
    };
    const Step steps[] = {
        {2, "INSERT INTO K1 VALUES (1, 10, 'a')", 0, nullptr},
        {2, "INSERT INTO K1 VALUES (2, 20, 'b')", 0, nullptr},
        {1, "INSERT INTO K1 VALUES (3, 30, 'c')", 0, "1,10,a;2,20,b;3,30,c;"},
        {3, "UPDATE K1 SET V = 11, W = 'x' WHERE ID = 1", 0, nullptr},
        {3, "DELETE FROM K1 WHERE ID = 2", 0, "1,11,x;3,30,c;"},
        // A key taken from another node; a key freed by the delete is free
        // again everywhere.
        {2, "INSERT INTO K1 VALUES (3, 31, 'd')", 13001, nullptr},
        {3, "INSERT INTO K1 VALUES (2, 21, 'e')", 0, "1,11,x;2,21,e;3,30,c;"},
        {2, "UPDATE K1 SET ID = 3 WHERE ID = 1", 13001, "1,11,x;2,21,e;3,30,c;"},
        // A foreign-key child on node 3 finds its parent through the remote
        // key check; a missing parent refuses.
        {3, "INSERT INTO KC VALUES (1, 3)", 0, nullptr},
        {3, "INSERT INTO KC VALUES (2, 99)", 13005, nullptr},
        {2, "DELETE FROM K1 WHERE ID = 3", 5058, "1,11,x;2,21,e;3,30,c;"},
    };
    for (const Step& st : steps) {
        std::string e = run(st.node, st.sql);
        ASSERT_EQ(code_of_text(e), st.code) << "node " << st.node << ": " << st.sql << "\n" << e << "\n" << c.dump();
        if (st.reads)
            for (int n = 1; n <= 3; n++) {
                EXPECT_EQ(rows(n, "SELECT ID, V, W FROM K1 ORDER BY ID"), st.reads) << "node " << n << " after " << st.sql;
                EXPECT_EQ(rows(n, "SELECT ID, V, W FROM K1 WHERE V > 0 ORDER BY V"), st.reads)
                    << "node " << n << " (index on V) after " << st.sql;
            }
    }
    EXPECT_EQ(rows(1, "SELECT COUNT(*) FROM KC"), "1;");
    for (int m : major_nodes(rows(1, "SHOW GSTORES"))) EXPECT_EQ(m, 1);

    // Two nodes insert one key at once, many times: exactly one of each
    // pair succeeds, the other answers 13001, and no index row is left
    // without its table row.
    RDBC* other[4] = {nullptr, nullptr, login(2), login(3)};
    ASSERT_TRUE(other[2] && other[3]) << c.dump();
    for (int k = 100; k < 120; k++) {
        int codes[2] = {-2, -2};
        std::thread t([&] {
            lm_test_attach_thread(1);
            codes[0] = code_of_text(wire_error(wire_call(other[2], "INSERT INTO K1 VALUES (" + std::to_string(k) +
                                                                       ", " + std::to_string(k) + ", 'two')")));
            lm_test_detach_thread();
        });
        codes[1] = code_of_text(wire_error(
            wire_call(other[3], "INSERT INTO K1 VALUES (" + std::to_string(k) + ", " + std::to_string(k) + ", 'three')")));
        t.join();
        EXPECT_TRUE((codes[0] == 0 && codes[1] == 13001) || (codes[0] == 13001 && codes[1] == 0))
            << "key " << k << ": " << codes[0] << ", " << codes[1];
    }
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM K1 WHERE ID >= 100"), "20;") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM K1 WHERE V >= 100"), "20;") << "node " << n << " (index on V)";
    }

    // Two sessions on two nodes update one row: the second waits for the
    // first's commit and then changes the committed value (no lost update).
    ASSERT_NO_FATAL_FAILURE(ok(2, "BEGIN"));
    ASSERT_NO_FATAL_FAILURE(ok(2, "UPDATE K1 SET V = V + 1 WHERE ID = 1"));
    std::atomic<bool> second_done{false};
    std::string second;
    std::thread t([&] {
        lm_test_attach_thread(1);
        second = wire_error(wire_call(other[3], "UPDATE K1 SET V = V + 10 WHERE ID = 1"));
        lm_test_detach_thread();
        second_done = true;
    });
    // The second must not end while the first is open; a while is given it
    // to show that (its ending early fails whatever the timing).
    for (int i = 0; i < 20 && !second_done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second_done) << "the second update did not wait: " << second;
    ASSERT_NO_FATAL_FAILURE(ok(2, "COMMIT"));
    t.join();
    EXPECT_EQ(second, "");
    for (int n = 1; n <= 3; n++) EXPECT_EQ(rows(n, "SELECT V FROM K1 WHERE ID = 1"), "22;") << "node " << n;

    // A row held by a transaction through node 2: an UPDATE and a locking
    // read of it through node 3 (its major copy on node 1) under a 300 ms
    // lock time-out end with the error the row's own node gives under it,
    // within the bound, and take the row once the holder has ended.
    RDBC* timed[4] = {nullptr, login(1), nullptr, login(3)};
    ASSERT_TRUE(timed[1] && timed[3]) << c.dump();
    ASSERT_NO_FATAL_FAILURE(ok(2, "BEGIN"));
    ASSERT_NO_FATAL_FAILURE(ok(2, "UPDATE K1 SET W = 'held' WHERE ID = 1"));
    for (int n : {1, 3}) setConnect(timed[n], (char*)"LOCK_TIMEOUT", (char*)"300");
    const char* const waits[] = {"UPDATE K1 SET V = V + 100 WHERE ID = 1", "SELECT ID FROM K1 WHERE ID = 1 FOR UPDATE"};
    for (const char* sql : waits) {
        int code[4] = {};
        for (int n : {1, 3}) {
            auto from = std::chrono::steady_clock::now();
            auto waited = std::async(std::launch::async, [&] {
                lm_test_attach_thread(1);
                std::string e = wire_error(wire_call(timed[n], sql));
                lm_test_detach_thread();
                return e;
            });
            ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready)
                << "node " << n << ": a lock wait past its time-out: " << sql;
            code[n] = code_of_text(waited.get());
            EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(20)) << "node " << n << ": " << sql;
        }
        EXPECT_NE(code[1], 0) << "the row is held by node 2's transaction: " << sql;
        EXPECT_EQ(code[3], code[1]) << "node 3 answers as the row's own node: " << sql;
    }
    ASSERT_NO_FATAL_FAILURE(ok(2, "ROLLBACK"));
    EXPECT_EQ(wire_error(wire_call(timed[3], waits[0])), "");
    EXPECT_EQ(wire_rows(wire_call(timed[3], waits[1])), "1;");
    for (int n = 1; n <= 3; n++) EXPECT_EQ(rows(n, "SELECT V, W FROM K1 WHERE ID = 1"), "122,x;") << "node " << n;
    for (int n : {1, 3}) dl_close(timed[n]);
    for (int n : {2, 3}) dl_close(other[n]);
}

// A single row's entry in a let of another node says, with its answer,
// the entries with its key that stood before it, and the duplicate check
// reads their rows instead of searching the let: an uncommitted holder of
// the key through node 2, of the primary key or of a second unique index,
// makes an insert through node 3 wait for its end, then go in after a
// rollback and answer 13001 after a commit; a key freed by a committed
// delete is free again.
TEST_F(ClusterRowsSharedE2E, KeysHeldOnALetOfAnotherNodeWaitForTheirHolder) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE KU (ID INT PRIMARY KEY, V INT)"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE UNIQUE INDEX KU_V ON KU (V)"));
    ASSERT_NO_FATAL_FAILURE(ok(2, "INSERT INTO KU VALUES (9, 90)"));
    ASSERT_NO_FATAL_FAILURE(ok(2, "DELETE FROM KU WHERE ID = 9"));
    RDBC* three = login(3);
    ASSERT_NE(three, nullptr) << c.dump();
    const struct {
        const char* held;   // node 2's, in an open transaction
        const char* other;  // node 3's, on the same key
        const char* end;    // how node 2's transaction ends
        int code;           // what node 3's insert answers then
    } cases[] = {
        {"INSERT INTO KU VALUES (1, 10)", "INSERT INTO KU VALUES (2, 10)", "ROLLBACK", 0},
        {"INSERT INTO KU VALUES (3, 30)", "INSERT INTO KU VALUES (3, 31)", "COMMIT", 13001},
        {"INSERT INTO KU VALUES (4, 40)", "INSERT INTO KU VALUES (5, 40)", "COMMIT", 13001},
        {"INSERT INTO KU VALUES (9, 91)", "INSERT INTO KU VALUES (9, 92)", "ROLLBACK", 0},
    };
    for (const auto& k : cases) {
        ASSERT_NO_FATAL_FAILURE(ok(2, "BEGIN"));
        ASSERT_NO_FATAL_FAILURE(ok(2, k.held));
        std::atomic<bool> done{false};
        std::string e;
        std::thread t([&] {
            lm_test_attach_thread(1);
            e = wire_error(wire_call(three, k.other));
            lm_test_detach_thread();
            done = true;
        });
        // Its ending while the holder is open fails whatever the timing.
        for (int i = 0; i < 20 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done) << k.other << " did not wait for " << k.held << ": " << e;
        ASSERT_NO_FATAL_FAILURE(ok(2, k.end));
        t.join();
        EXPECT_EQ(code_of_text(e), k.code) << k.other << " after " << k.end << ": " << e;
    }
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT ID, V FROM KU ORDER BY ID"), "2,10;3,30;4,40;9,92;") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT ID, V FROM KU WHERE V > 0 ORDER BY V"), "2,10;3,30;4,40;9,92;")
            << "node " << n << " (unique index on V)";
    }
    dl_close(three);
}

// The index entries of INSERT ... SELECT through node 2 go to node 1 let
// by let, each row's unique checks after its entries: every statement
// answers as it would row by row. A row that repeats an earlier row's key
// and also fails a later check answers the key's 13001, as does a check
// failing after an earlier row's repeated key; a second unique index, NULL
// keys (any number of them), a two-column key with one NULL part, keys
// taken by committed rows, and a table of eight hash partitions (whose
// checks search the index). A refused statement leaves nothing; the
// accepted ones read the same on every node, through each index. The
// entries of a DELETE through node 2, which leave the indexes let by let at
// the commit, are gone then and not after a rollback.
TEST_F(ClusterRowsSharedE2E, KeyedInsertSelectChecksEachRowAsRowByRow) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE QS (ID INT, U INT, A INT, B INT)"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "INSERT INTO QS SELECT LEVEL, CASE WHEN MOD(LEVEL, 3) = 0 THEN NULL ELSE LEVEL END, "
                                  "MOD(LEVEL, 7), CASE WHEN MOD(LEVEL, 5) = 0 THEN NULL ELSE LEVEL END FROM DUAL "
                                  "CONNECT BY LEVEL <= 600"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE QU (ID INT PRIMARY KEY, U INT UNIQUE, A INT, B INT, "
                                  "CHECK (A < 100), UNIQUE (A, B))"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE QH (ID INT PRIMARY KEY, U INT) PARTITION BY HASH (ID) PARTITIONS 8"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "INSERT INTO QH VALUES (5000, 1)"));
    const struct {
        const char* sql;
        int code;
        const char* reads;  // COUNT(*), SUM(ID) of the table after, on every node
    } cases[] = {
        // Row 450 repeats row 20's key and fails the check: the key's error.
        {"INSERT INTO QU SELECT CASE WHEN ID = 450 THEN 20 ELSE ID END, U, CASE WHEN ID = 450 THEN 100 ELSE A END, B "
         "FROM QS",
         13001, "0,-;"},
        // Row 30 repeats row 10's key; the check fails later, at row 150
        // (in the same batch) and at row 550.
        {"INSERT INTO QU SELECT CASE WHEN ID = 30 THEN 10 ELSE ID END, U, CASE WHEN ID = 150 THEN 100 ELSE A END, B "
         "FROM QS",
         13001, "0,-;"},
        {"INSERT INTO QU SELECT CASE WHEN ID = 30 THEN 10 ELSE ID END, U, CASE WHEN ID = 550 THEN 100 ELSE A END, B "
         "FROM QS",
         13001, "0,-;"},
        // The check alone.
        {"INSERT INTO QU SELECT ID, U, CASE WHEN ID = 550 THEN 100 ELSE A END, B FROM QS", 13008, "0,-;"},
        // The second unique index, late and early in the rows.
        {"INSERT INTO QU SELECT ID, CASE WHEN ID = 580 THEN 1 ELSE U END, A, B FROM QS", 13001, "0,-;"},
        {"INSERT INTO QU SELECT ID, CASE WHEN ID = 2 THEN 1 ELSE U END, A, B FROM QS", 13001, "0,-;"},
        // The two-column key: (A, NULL) rows repeat freely, (A, B) not.
        {"INSERT INTO QU SELECT ID, U, A, CASE WHEN ID = 350 THEN 1 ELSE B END FROM QS WHERE ID <> 1", 0,
         "599,180299;"},
        // Keys taken by the committed rows, at the first row and the last.
        {"INSERT INTO QU SELECT ID + 599, NULL, NULL, NULL FROM QS WHERE ID <= 2", 13001, "599,180299;"},
        {"INSERT INTO QU SELECT CASE WHEN ID = 1 THEN 1 ELSE 5 END, NULL, NULL, NULL FROM QS WHERE ID <= 2", 13001,
         "599,180299;"},
        {"INSERT INTO QU SELECT 1, 1, 1, 1 FROM DUAL", 0, "600,180300;"},
        // Eight partitions: repeats inside the statement and of a committed key.
        {"INSERT INTO QH SELECT CASE WHEN ID = 500 THEN 17 ELSE ID END, U FROM QS", 13001, "1,5000;"},
        {"INSERT INTO QH SELECT CASE WHEN ID = 500 THEN 5000 ELSE ID END, U FROM QS", 13001, "1,5000;"},
        {"INSERT INTO QH SELECT ID, U FROM QS", 0, "601,185300;"},
    };
    for (const auto& k : cases) {
        std::string e = run(2, k.sql);
        ASSERT_EQ(code_of_text(e), k.code) << k.sql << "\n" << e << "\n" << c.dump();
        const std::string table = strstr(k.sql, "INTO QH") ? "QH" : "QU";
        for (int n = 1; n <= 3; n++) {
            EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID) FROM " + table), k.reads) << "node " << n << " after " << k.sql;
            EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM " + table + " WHERE ID BETWEEN 1 AND 100000"),
                      std::string(k.reads).substr(0, std::string(k.reads).find(',')) + ";")
                << "node " << n << " (primary key) after " << k.sql;
        }
    }
    // Every unique key of QU holds each of its rows once, on every node.
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT COUNT(*), COUNT(DISTINCT U) FROM QU WHERE U > 0"), "400,400;") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM QU WHERE A = 1 AND B = 1"), "1;") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT ID FROM QU WHERE A = 0 AND B = 1"), "350;") << "node " << n;
    }
    // DELETE through node 2: the deleted rows' entries leave every index at
    // the commit (their keys are taken again after), none at a rollback.
    ASSERT_NO_FATAL_FAILURE(ok(2, "BEGIN"));
    ASSERT_NO_FATAL_FAILURE(ok(2, "DELETE FROM QU WHERE ID > 100"));
    ASSERT_NO_FATAL_FAILURE(ok(2, "ROLLBACK"));
    EXPECT_EQ(code_of_text(run(2, "INSERT INTO QU VALUES (600, NULL, NULL, NULL)")), 13001);
    EXPECT_EQ(code_of_text(run(2, "INSERT INTO QU VALUES (700, 599, NULL, NULL)")), 13001);
    ASSERT_NO_FATAL_FAILURE(ok(2, "DELETE FROM QU WHERE ID > 100"));
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM QU WHERE ID BETWEEN 1 AND 100000"), "100;") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM QU WHERE U > 0"), "67;") << "node " << n;
    }
    ASSERT_NO_FATAL_FAILURE(ok(2, "INSERT INTO QU SELECT ID, U, A, B FROM QS WHERE ID > 100"));
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID) FROM QU"), "600,180300;") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID) FROM QU WHERE ID BETWEEN 1 AND 100000"), "600,180300;")
            << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM QU WHERE U > 0"), "400;") << "node " << n;
    }
}

// IMPORT ... FROM SELECT through node 2 into tables whose major copies are
// on node 1: each row is checked as an INSERT checks it (a key the table
// holds, a key repeated in the rows, an orphan, a NULL, a failed check),
// each refused row is named by its place and left out, the rest stored on
// every copy, and the counts told; the rows go to node 1 in batches, not a
// call each (the datagrams the nodes send stay far below the rows).
TEST_F(ClusterRowsSharedE2E, ImportFromSelectThroughNode2ChecksEachRowAndGoesInBatches) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE IP (ID INT PRIMARY KEY)"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "INSERT INTO IP SELECT LEVEL FROM DUAL CONNECT BY LEVEL <= 1000"));
    ASSERT_NO_FATAL_FAILURE(
        ok(1, "CREATE TABLE IC (ID INT PRIMARY KEY, P INT REFERENCES IP(ID), V INT NOT NULL CHECK (V < 5000))"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "INSERT INTO IC VALUES (7, 1, 1)"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE IN2 (ID INT, V INT CHECK (V >= 0))"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE ISRC (N INT)"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "INSERT INTO ISRC SELECT LEVEL FROM DUAL CONNECT BY LEVEL <= 1000"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "INSERT INTO ISRC SELECT N + 1000 FROM ISRC"));
    RDBC* two = on(2);
    ASSERT_NE(two, nullptr) << c.dump();
    auto import = [&](const char* sql) {
        DBLkResult* res = dl_direct_execute(two, sql);
        EXPECT_EQ(res->ok, 1) << sql << "\n" << (res->err_text ? res->err_text : "");
        std::string msgs;
        for (int i = 0; i < res->msg_num; i++) msgs += std::string(res->msgs[i]) + "\n";
        return msgs;
    };
    // Row 7 repeats the stored key, row 900 row 899's, row 1100's parent is
    // missing, row 300 has no V and row 1150's fails the check. The copies
    // on node 2 get each row's changes late: a row's command must end with
    // them, or the refusal of a later row undid them there (node 2 kept 417
    // of the 1,196 rows).
    write_file(sync_delay_file(), "5");
    int64_t before = datagrams_sent();
    std::string msgs = import(
        "IMPORT TABLE IC FROM SELECT CASE WHEN N = 900 THEN 899 ELSE N END, "
        "CASE WHEN N = 1100 THEN 5000 ELSE MOD(N, 1000) + 1 END, "
        "CASE WHEN N = 300 THEN NULL WHEN N = 1150 THEN 5000 ELSE N END FROM (SELECT N FROM ISRC WHERE N <= 1200 "
        "ORDER BY N)");
    for (const char* want : {"row 7 refused: ", "row 300 refused: ", "row 900 refused: ", "row 1100 refused: ",
                             "row 1150 refused: ", "import 1195 rows stored, 5 rows refused"})
        EXPECT_NE(msgs.find(want), std::string::npos) << want << "\n" << msgs;
    unlink(sync_delay_file().c_str());
    EXPECT_EQ(msgs.find("row 8 refused"), std::string::npos) << msgs;
    // Row by row about 21 datagrams a row; batched about 7, most of them the
    // lookups of the foreign key, which go a row at a time. How many
    // messages share a datagram depends on the timing: on two busy cores
    // the batched import sent up to 13 a row.
    int64_t after = datagrams_sent();
    EXPECT_LT(after - before, 15 * 1200) << "datagrams sent by the keyed import";
    // 1..1200 less 300, 900, 1100, 1150 (7 is the row stored before).
    const std::string want = "1196,717150;";
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID) FROM IC"), want) << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID) FROM IC WHERE ID BETWEEN 1 AND 100000"), want) << "node " << n;
    }
    EXPECT_EQ(code_of_text(run(2, "INSERT INTO IC VALUES (899, 1, 1)")), 13001);
    // Without keys: 2,000 rows, one failing its check. The nodes' datagrams
    // stay below one a row (a call a row sends at least two): 230 to 800
    // were seen, the fewer the faster the machine, as more of the copies'
    // changes then share a datagram.
    before = datagrams_sent();
    msgs = import("IMPORT TABLE IN2 FROM SELECT N, CASE WHEN N = 1500 THEN -1 ELSE N END FROM (SELECT N FROM ISRC "
                  "ORDER BY N)");
    after = datagrams_sent();
    EXPECT_NE(msgs.find("row 1500 refused: "), std::string::npos) << msgs;
    EXPECT_NE(msgs.find("import 1999 rows stored, 1 rows refused"), std::string::npos) << msgs;
    EXPECT_LT(after - before, 2000) << "datagrams sent by the import";
    for (int n = 1; n <= 3; n++)
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID) FROM IN2"), "1999,1999500;") << "node " << n;
}

// IMPORT FROM STREAM (both modes) and LOAD through node 2 into keyed tables
// whose major copies are on node 1: 1,500 rows, six of which an INSERT
// refuses (a key the table holds, a key repeated in the rows, within a
// thousand rows and farther, an orphan, a NULL, a failed check). Each
// refused row is answered with its own warning naming it and left out, the
// others are stored on every copy with their index entries, and the rows go
// to node 1 in batches (the datagrams stay far below a call a row).
TEST_F(ClusterRowsSharedE2E, StreamLoadsThroughNode2CheckEachRowAndGoInBatches) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE LDP (ID INT PRIMARY KEY)"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "INSERT INTO LDP SELECT LEVEL FROM DUAL CONNECT BY LEVEL <= 1000"));
    auto row = [](int i, bool load) {
        int id = i == 10 ? 1600 : i == 900 ? 899 : i == 1200 ? 5 : i;
        std::string p = i == 1100 ? "5000" : std::to_string(i % 1000 + 1);
        std::string v = i == 300 ? "NULL" : i == 1150 ? "5000" : std::to_string(i);
        return std::to_string(id) + "," + p + "," + v + (load ? "," : "");
    };
    const std::set<int> refused = {10, 300, 900, 1100, 1150, 1200};
    std::string frames;
    for (int i = 1; i <= 1500; i++) frames += import_frame(row(i, false));
    frames += stream_end();
    std::string pieces;
    for (int p = 0; p < 15; p++) {
        std::vector<std::string> piece;
        for (int i = p * 100 + 1; i <= p * 100 + 100; i++) piece.push_back(row(i, true));
        pieces += load_piece(piece);
    }
    pieces += stream_end();
    const char* fields = " FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ','";
    struct Load {
        std::string table, sql, body;
    } loads[] = {{"LK1", std::string("IMPORT TABLE LK1") + fields + " USE MODE 1", frames},
                 {"LK2", std::string("IMPORT TABLE LK2") + fields + " USE MODE 2", frames},
                 {"LK3", std::string("LOAD TABLE LK3") + fields + " PARALLEL 4, 2", pieces}};
    for (const Load& l : loads) {
        ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE " + l.table +
                                          " (ID INT PRIMARY KEY, P INT REFERENCES LDP(ID), V INT NOT NULL CHECK "
                                          "(V < 5000))"));
        ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE INDEX " + l.table + "_V ON " + l.table + " (V)"));
        ASSERT_NO_FATAL_FAILURE(ok(1, "INSERT INTO " + l.table + " VALUES (1600, 1, 1)"));
        ASSERT_NE(on(2), nullptr) << c.dump();
        int64_t before = datagrams_sent();
        StreamRun r = run_stream(s[2], l.sql, 0, l.body);
        int64_t sent = datagrams_sent() - before;
        ASSERT_FALSE(r.closed) << l.sql << "\n" << c.dump();
        EXPECT_EQ(wire_error(r.reply), "") << l.sql;
        std::set<std::string> named, want;
        for (int i : refused) want.insert(row(i, l.table == "LK3"));
        std::vector<std::string> texts = r.warnings();
        for (size_t i = 0; i < texts.size(); i++) named.insert(r.warning_row(i));
        EXPECT_EQ(named, want) << l.sql;
        EXPECT_EQ(texts.size(), refused.size()) << l.sql;
        // Row by row about 28 datagrams a row; batched about 7, most of them
        // the lookups of the foreign key, which go a row at a time.
        EXPECT_LT(sent, 10 * 1500) << "datagrams sent by " << l.sql;
        // 1..1500 less the refused rows' places, and the key stored before.
        for (int n = 1; n <= 3; n++) {
            const std::string t = l.table;
            EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID), SUM(V) FROM " + t), "1495,1122690,1121091;")
                << "node " << n << " " << t;
            EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM " + t + " WHERE ID BETWEEN 1 AND 100000"), "1495;")
                << "node " << n << " " << t;
            EXPECT_EQ(rows(n, "SELECT /*+ INDEX(" + t + " " + t + "_V) */ COUNT(*) FROM " + t + " WHERE V >= 0"),
                      "1495;")
                << "node " << n << " " << t;
        }
        EXPECT_EQ(code_of_text(run(2, "INSERT INTO " + l.table + " VALUES (5, 1, 1)")), 13001);
    }
}

// A keyed UPDATE of 1,500 rows through node 2, whose major copies are on
// node 1, changes the key of every row and a unique column: each index's
// new entries go to their let's node in batches (the datagrams stay far
// below a call a row), every index on every node holds exactly the new
// keys, and a later statement's duplicate is still refused. Shifts of
// every key are refused exactly when row by row refuses them.
TEST_F(ClusterRowsSharedE2E, AKeyedUpdateThroughNode2SendsItsIndexEntriesInBatches) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE UK (ID INT PRIMARY KEY, U INT UNIQUE, V INT)"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE INDEX UK_V ON UK (V)"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "INSERT INTO UK SELECT LEVEL, LEVEL, MOD(LEVEL, 7) FROM DUAL CONNECT BY LEVEL <= 750"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "INSERT INTO UK SELECT ID + 750, U + 750, MOD(ID + 750, 7) FROM UK"));
    ASSERT_NE(on(2), nullptr) << c.dump();
    int64_t before = datagrams_sent();
    ASSERT_NO_FATAL_FAILURE(ok(2, "UPDATE UK SET ID = ID + 10000, U = 5000 - U, V = V + 1"));
    // Row by row about 27 datagrams a row; batched fewer than one.
    EXPECT_LT(datagrams_sent() - before, 2 * 1500) << "datagrams sent by the keyed update";
    for (int n = 1; n <= 3; n++) {
        const std::string sums = "1500,16125750,6374250,";
        EXPECT_EQ(rows(n, "SELECT /*+ FULL(UK) */ COUNT(*), SUM(ID), SUM(U), SUM(V) FROM UK"), sums + "5997;")
            << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM UK WHERE ID BETWEEN 10001 AND 11500"), "1500;") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM UK WHERE ID BETWEEN 1 AND 1500"), "0;") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM UK WHERE U BETWEEN 3500 AND 4999"), "1500;") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM UK WHERE U BETWEEN 1 AND 1500"), "0;") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT /*+ INDEX(UK UK_V) */ COUNT(*) FROM UK WHERE V = 1"), "214;") << "node " << n;
    }
    EXPECT_EQ(code_of_text(run(2, "UPDATE UK SET U = 4999 WHERE ID = 10002")), 13001);
    // Every key shifted by one, in the rows' order (ID ascending, U
    // descending), as row by row: toward the key the row before left it
    // passes (it was refused with 13001: each row was checked while the
    // queued rows before it still held their old keys), toward the next
    // row's key it is refused.
    EXPECT_EQ(run(2, "UPDATE UK SET ID = ID - 1"), "");
    EXPECT_EQ(code_of_text(run(2, "UPDATE UK SET ID = ID + 1")), 13001);
    EXPECT_EQ(run(2, "UPDATE UK SET U = U + 1"), "");
    EXPECT_EQ(code_of_text(run(2, "UPDATE UK SET U = U - 1")), 13001);
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT MIN(ID), MAX(ID), MIN(U), MAX(U) FROM UK"), "10000,11499,3501,5000;")
            << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM UK WHERE ID BETWEEN 10000 AND 11499"), "1500;") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM UK WHERE U BETWEEN 3501 AND 5000"), "1500;") << "node " << n;
    }
    // A NULL key holds nothing: rows that take a NULL another row held are
    // no duplicates.
    ASSERT_NO_FATAL_FAILURE(ok(1, "INSERT INTO UK VALUES (20001, NULL, 1), (20002, NULL, 1)"));
    EXPECT_EQ(run(2, "UPDATE UK SET U = NULL, V = V + 1 WHERE ID > 20000"), "");
}

// In one transaction through node 2, an INSERT ... SELECT of 2,000 rows
// into a heap table without indexes (sent to node 1 in batches), then at
// once one of 1,000 that fails its check on its last row, after its earlier
// batches went out, and is undone; three times, then the commit. The failed
// statement's rollback undoes only itself on every copy: each node reads
// every row of the statements that succeeded (nodes 2 and 3 from their own
// copies), the transaction itself before its commit too.
TEST_F(ClusterRowsSharedE2E, AStatementFailingLateAfterABatchedOneInATransactionUndoesOnlyItself) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    for (int n = 1; n <= 3; n++) ASSERT_NE(on(n), nullptr) << "node " << n << "\n" << c.dump();
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE RBS (N INT)"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "INSERT INTO RBS SELECT LEVEL FROM DUAL CONNECT BY LEVEL <= 1000"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "INSERT INTO RBS SELECT N + 1000 FROM RBS"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE RBT (ID INT, V INT CHECK (V >= 0))"));
    RDBC* two = on(2);
    auto step = [&](const std::string& sql, int code) {
        std::string e = wire_error(wire_call(two, sql));
        ASSERT_EQ(code_of_text(e), code) << sql << "\n" << e << "\n" << c.dump();
    };
    // Three rounds: the rolled-back rows count in the transaction's
    // changes too (max_trans_modify, 10,000).
    const int rounds = 3;
    ASSERT_NO_FATAL_FAILURE(step("BEGIN", 0));
    for (int r = 0; r < rounds; r++) {
        const std::string base = std::to_string(r * 4000);
        ASSERT_NO_FATAL_FAILURE(step("INSERT INTO RBT SELECT N + " + base + ", N FROM RBS", 0));
        ASSERT_NO_FATAL_FAILURE(step("INSERT INTO RBT SELECT N + " + base +
                                         " + 2000, CASE WHEN N = 1000 THEN -1 ELSE N END FROM (SELECT N FROM RBS "
                                         "WHERE N <= 1000 ORDER BY N)",
                                     13008));
    }
    // Rows r * 4000 + 1 .. r * 4000 + 2000 of each round.
    int64_t sum = 0;
    for (int r = 0; r < rounds; r++) sum += (int64_t)r * 4000 * 2000 + 2001000;
    const std::string want = std::to_string(rounds * 2000) + "," + std::to_string(sum) + ";";
    EXPECT_EQ(wire_rows(wire_call(two, "SELECT COUNT(*), SUM(ID) FROM RBT")), want) << "node 2 before its commit";
    ASSERT_NO_FATAL_FAILURE(step("COMMIT", 0));
    for (int n = 1; n <= 3; n++) EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID) FROM RBT"), want) << "node " << n;

    // The same with a savepoint before each failing statement and ROLLBACK
    // TO it after: only what followed the savepoint goes (it undid the whole
    // transaction, on every copy).
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE RBP (ID INT, V INT CHECK (V >= 0))"));
    ASSERT_NO_FATAL_FAILURE(step("BEGIN", 0));
    int64_t psum = 0;
    for (int r = 0; r < rounds; r++) {
        const std::string base = std::to_string(r * 1000), sp = "S" + std::to_string(r);
        ASSERT_NO_FATAL_FAILURE(step("INSERT INTO RBP SELECT N + " + base + ", N FROM RBS WHERE N <= 500", 0));
        ASSERT_NO_FATAL_FAILURE(step("SAVEPOINT " + sp, 0));
        ASSERT_NO_FATAL_FAILURE(step("INSERT INTO RBP SELECT N + " + base +
                                         " + 500, CASE WHEN N = 500 THEN -1 ELSE N END FROM (SELECT N FROM RBS "
                                         "WHERE N <= 500 ORDER BY N)",
                                     13008));
        ASSERT_NO_FATAL_FAILURE(step("ROLLBACK TO SAVEPOINT " + sp, 0));
        ASSERT_NO_FATAL_FAILURE(step("INSERT INTO RBP SELECT N + " + base + " + 500, N FROM RBS WHERE N < 500", 0));
        for (int i = 1; i <= 500; i++) psum += r * 1000 + i;
        for (int i = 1; i < 500; i++) psum += r * 1000 + 500 + i;
    }
    const std::string pwant = std::to_string(rounds * 999) + "," + std::to_string(psum) + ";";
    EXPECT_EQ(wire_rows(wire_call(two, "SELECT COUNT(*), SUM(ID) FROM RBP")), pwant) << "node 2 before its commit";
    ASSERT_NO_FATAL_FAILURE(step("COMMIT", 0));
    for (int n = 1; n <= 3; n++) EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID) FROM RBP"), pwant) << "node " << n;
}

// INSERT ... SELECT through node 2 into stores whose major copies are on
// node 1 sends its rows there in batches: each statement is whole or
// nothing (a key repeated far apart in its own rows, a check that fails
// near its end, a key already stored, a rollback), it answers one 'I' per
// row stored, rows longer than a block go too, a commit's rows are on
// every copy at once (nodes 2 and 3 read their own copies), and a failed
// statement of the same session after a committed DELETE undoes only
// itself. Last of the shared cases, it ends with the store comparator.
TEST_F(ClusterRowsSharedE2E, InsertSelectThroughNode2InBatchesIsWholeOrNothing) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    for (int n = 1; n <= 3; n++) ASSERT_NE(on(n), nullptr) << "node " << n << "\n" << c.dump();
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE BS (ID INT, V INT, W VARCHAR(9000))"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "INSERT INTO BS SELECT LEVEL, LEVEL * 3, CASE WHEN MOD(LEVEL, 97) = 0 THEN "
                                  "RPAD('w', 8500, 'z') ELSE 'w' || LEVEL END FROM DUAL CONNECT BY LEVEL <= 1000"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "INSERT INTO BS SELECT ID + 1000, V + 3000, W FROM BS WHERE ID <= 500"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE BI (ID INT PRIMARY KEY, V INT CHECK (V < 100000), W VARCHAR(9000))"));
    const std::string all = "1500,1125750,";
    std::string len = rows(1, "SELECT SUM(LENGTH(W)) FROM BS");
    const std::string widened = "SUM(CASE WHEN MOD(ID, 10) = 0 THEN 3000 ELSE LENGTH(W) END)";
    std::string grown = rows(1, "SELECT " + widened + " FROM BS");
    std::string len500 = rows(1, "SELECT SUM(LENGTH(W)) FROM BS WHERE ID <= 500");
    std::string grown500 = rows(1, "SELECT " + widened + " FROM BS WHERE ID <= 500");
    struct Case {
        const char* sql;
        int code;
        int stored;        // 'I' replies; negative: the count of the 'D' reply
        std::string reads; // COUNT(*), SUM(ID), SUM(LENGTH(W)) on every node after
    } cases[] = {
        {"INSERT INTO BI SELECT CASE WHEN ID = 1400 THEN 3 ELSE ID END, V, W FROM BS", 13001, -1, "0,-,-;"},
        // ... and next to each other, in one batch.
        {"INSERT INTO BI SELECT CASE WHEN ID = 5 THEN 4 ELSE ID END, V, W FROM BS", 13001, -1, "0,-,-;"},
        {"INSERT INTO BI SELECT ID, CASE WHEN ID = 1499 THEN 100000 ELSE V END, W FROM BS", 13008, -1, "0,-,-;"},
        {"BEGIN", 0, 0, ""},
        {"INSERT INTO BI SELECT ID, V, W FROM BS", 0, 1500, ""},
        {"ROLLBACK", 0, 0, "0,-,-;"},
        {"INSERT INTO BI SELECT ID, V, W FROM BS", 0, 1500, all + len},
        {"INSERT INTO BI SELECT ID + 1499, V, W FROM BS", 13001, -1, all + len},
        // DELETE through node 2 goes in batches too: an error at a row far
        // into the statement keeps every row, a rollback brings them back
        // (the other nodes' sessions do not see the open delete), and a
        // committed delete stays done when a later statement of the same
        // session fails and is undone.
        {"DELETE FROM BI WHERE 100 / (ID - 1400) > -1000", 19005, -1, all + len},
        {"BEGIN", 0, 0, ""},
        {"DELETE FROM BI", 0, -1500, ""},
        {"ROLLBACK", 0, 0, all + len},
        {"DELETE FROM BI WHERE ID > 500", 0, -1000, "500,125250," + len500},
        {"UPDATE BI SET ID = 7 WHERE ID = 450", 13001, -1, "500,125250," + len500},
        {"INSERT INTO BI SELECT ID, V, W FROM BS WHERE ID > 500", 0, 1000, all + len},
        // UPDATE too: a key made twice far into the statement, a check that
        // fails late, rows that grow past their block's room and move, and
        // a committed change that every copy holds at once.
        {"UPDATE BI SET ID = CASE WHEN ID = 1450 THEN 1499 ELSE ID + 1500 END", 13001, -1, all + len},
        {"UPDATE BI SET V = CASE WHEN ID = 1480 THEN 100000 ELSE V END", 13008, -1, all + len},
        {"UPDATE BI SET W = RPAD(W, 3000, 'g') WHERE MOD(ID, 10) = 0", 0, -1, all + grown},
        {"UPDATE BI SET ID = ID + 1500", 0, -1, "1500,3375750," + grown},
        {"DELETE FROM BI WHERE ID > 2000", 0, -1000, "500,875250," + grown500},
        {"UPDATE BI SET ID = 1501 WHERE ID = 1950", 13001, -1, "500,875250," + grown500},
    };
    RDBC* two = on(2);
    for (const Case& k : cases) {
        std::vector<WireMsg> reply = wire_call(two, k.sql);
        std::string e = wire_error(reply);
        ASSERT_EQ(code_of_text(e), k.code) << k.sql << "\n" << e << "\n" << c.dump();
        if (k.stored >= 0) EXPECT_EQ(wire_count(reply, 'I'), k.stored) << k.sql;
        if (k.stored < -1)
            for (const WireMsg& m : reply)
                if (m.tag == 'D') EXPECT_EQ(m.body, be32((uint32_t)-k.stored)) << k.sql;
        if (!k.reads.empty())
            for (int n = 1; n <= 3; n++) {
                EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID), SUM(LENGTH(W)) FROM BI"), k.reads)
                    << "node " << n << " after " << k.sql;
                // The key's index holds every row and no other.
                EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM BI WHERE ID BETWEEN 1 AND 100000"),
                          k.reads.substr(0, k.reads.find(',')) + ";")
                    << "node " << n << " (primary key) after " << k.sql;
            }
    }
    for (int m : major_nodes(rows(1, "SHOW GSTORES"))) EXPECT_EQ(m, 1);
    // The suite's last shared case: every copy equal, every row counter
    // equal to its rows.
    ASSERT_NO_FATAL_FAILURE(stop_and_compare());
}

// Inserts from three nodes into a table whose lets are small (chunks of
// 1 MB) and keys wide: the lets split many times through the master while
// every node inserts, and afterwards every index scan on every node gives
// the rows the full scan gives.
TEST_F(ClusterRowsE2E, LetsSplitUnderInsertsFromEveryNode) {
    ASSERT_NO_FATAL_FAILURE(start_cluster("size_per_chunk = 1;\r\niscan_ini_cost = -10000;\r\n"));
    for (int n = 1; n <= 3; n++) ASSERT_NE(on(n), nullptr) << "node " << n << "\n" << c.dump();
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE S (ID INT PRIMARY KEY, K VARCHAR(600))"));
    ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE INDEX S_K ON S (K)"));
    const size_t stores_before = wire_split_rows(rows(1, "SHOW GSTORES")).size();
    // Keys spread over the whole range as they come, so that every let
    // takes rows and splits.
    auto key = [](int id) {
        std::string k = std::to_string((unsigned)id * 2654435761u % 1000003u);
        return k + std::string(480, 'k') + std::to_string(id);
    };
    constexpr int kBatches = 40, kBatch = 50;
    std::string fail[4];
    std::vector<std::thread> ts;
    for (int n = 1; n <= 3; n++)
        ts.emplace_back([&, n] {
            // The client library allocates in the thread's own context.
            lm_test_attach_thread(1);
            RDBC* r = login(n);
            if (!r) {
                fail[n] = "no login";
                return lm_test_detach_thread();
            }
            for (int b = 0; b < kBatches && fail[n].empty(); b++) {
                std::string sql = "INSERT INTO S VALUES ";
                for (int i = 0; i < kBatch; i++) {
                    int id = (n - 1) * kBatches * kBatch + b * kBatch + i;
                    sql += (i ? ", (" : "(") + std::to_string(id) + ", '" + key(id) + "')";
                }
                fail[n] = wire_error(wire_call(r, sql));
            }
            dl_close(r);
            lm_test_detach_thread();
        });
    for (std::thread& t : ts) t.join();
    for (int n = 1; n <= 3; n++) ASSERT_EQ(fail[n], "") << "inserts of node " << n << "\n" << c.dump();
    const size_t stores_after = wire_split_rows(rows(1, "SHOW GSTORES")).size();
    EXPECT_GE(stores_after, stores_before + 6) << "the lets did not split: " << stores_before << " global stores before, " << stores_after << " after";
    const int total = 3 * kBatches * kBatch;
    const std::string want = std::to_string(total) + "," + std::to_string((long long)total * (total - 1) / 2) + ";";
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID) FROM S"), want) << "node " << n << " (full scan)";
        for (const char* q : {"SELECT COUNT(*), SUM(ID) FROM S WHERE ID >= 0",
                              "SELECT COUNT(*), SUM(ID) FROM S WHERE K >= '0'"}) {
            EXPECT_NE(rows(n, std::string("EXPLAIN ") + q).find("BtIdxScan"), std::string::npos) << q;
            EXPECT_EQ(rows(n, q), want) << "node " << n << ": " << q;
        }
        // Each key found through its let.
        for (int id : {0, total / 3, total / 2, total - 1})
            EXPECT_EQ(rows(n, "SELECT ID FROM S WHERE K = '" + key(id) + "'"), std::to_string(id) + ";")
                << "node " << n << ", key of " << id;
    }
    down_all();
}

// With rotating major copies (major_control_mode 0) the system database's
// index lets get major copies on nodes 2 and 3 while node 1 creates it: a
// let read first from node 1's copy must not leave its major copy without a
// root page (node 1 then stopped with 329 on its first insert there).
// The start does not go further yet: the system packages' LOB cells need
// the remote LOB store calls (rfc_loblet_alloc_blks and the others), which
// are not bound and answer 19067.
TEST_F(ClusterRowsE2E, RotatingMajorsCreateTheSystemDatabase) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {},
                                   "major_control_mode = 0;\r\ntransaction_model = 1;\r\n"
                                   "enable_read_copy2 = true;\r\n",
                                   60));
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n = 2; n <= 3; n++) ASSERT_TRUE(c.start(n));
    EXPECT_TRUE(c.wait_text(1, "Open all system views...ok", 240)) << c.dump() << "\n---- ERROR.LOG of node 1\n"
                                                                    << c.log(1, "ERROR.LOG");
    down_all();
}

// Audit rows of statements run on nodes 2 and 3 go into trail stores whose
// major copies are on node 1 (the remote bulk insert), those of node 1
// into its own: whatever the node, a statement's row is there once, on
// every node, after the statement's transaction was rolled back as after
// it committed, and still once after every node stopped and started again.
TEST_F(ClusterRowsE2E, AuditRowsOfEveryNodeOutliveARollbackOnce) {
    setenv("LUMO_SYSAUDITOR_PASSWORD", "Cluster aud 1", 1);
    ASSERT_NO_FATAL_FAILURE(start_cluster("enable_audit = true;\r\n"));
    auto auditor = [&](int n) {
        return dl_login("127.0.0.1", (short)c.nodes[(size_t)n - 1]->srv.port, "SYSTEM", "SYSAUDITOR", "Cluster aud 1",
                        "UTF8", nullptr, nullptr, 0, true, true);
    };
    RDBC* aud = auditor(1);
    ASSERT_NE(aud, nullptr) << c.dump();
    ASSERT_EQ(wire_error(wire_call(aud, "AUDIT SELECT TABLE WHENEVER SUCCESSFUL")), "") << c.dump();
    dl_close(aud);
    ok(1, "CREATE TABLE AT1 (A INT)");
    ok(1, "INSERT INTO AT1 VALUES (1)");
    // Statement m of node n: SELECT ... WHERE A <> -(10 n + m); m 1 rolled
    // back, 2 on its own, 3 committed.
    for (int n = 1; n <= 3; n++)
        for (int m = 1; m <= 3; m++) {
            const std::string q = "SELECT COUNT(*) FROM AT1 WHERE A <> -" + std::to_string(10 * n + m);
            if (m != 2) ASSERT_NO_FATAL_FAILURE(ok(n, "BEGIN"));
            ASSERT_EQ(rows(n, q), "1;") << "node " << n << "\n" << c.dump();
            if (m == 1) ASSERT_NO_FATAL_FAILURE(ok(n, "ROLLBACK"));
            if (m == 3) ASSERT_NO_FATAL_FAILURE(ok(n, "COMMIT"));
        }
    std::string want;
    for (int n = 1; n <= 3; n++)
        for (int m = 1; m <= 3; m++)
            want += "SELECT COUNT(*) FROM AT1 WHERE A <> -" + std::to_string(10 * n + m) + "," + std::to_string(n) + ",1;";
    const std::string trail =
        "SELECT SQL_TEXT, NODEID, COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE SQL_TEXT LIKE "
        "'SELECT COUNT(*) FROM AT1 WHERE A <> -%' GROUP BY SQL_TEXT, NODEID ORDER BY SQL_TEXT";
    auto read_trail = [&](int n) {
        RDBC* r = auditor(n);
        if (!r) return std::string("<no login on node ") + std::to_string(n) + ">";
        std::vector<WireMsg> got = wire_call(r, trail);
        std::string e = wire_error(got);
        dl_close(r);
        return e.empty() ? wire_rows(got) : "<error: " + e + ">";
    };
    for (int n = 1; n <= 3; n++) EXPECT_EQ(read_trail(n), want) << "node " << n << "\n" << c.dump();
    // Killed, every node, then started again: what was written is kept.
    for (RDBC*& x : s)
        if (x) dl_close(x), x = nullptr;
    for (int n = 3; n >= 1; n--) c.signal(n, SIGKILL);
    for (int n = 1; n <= 3; n++) c.wait_exit(n, 60);
    c.fresh = false;
    ASSERT_TRUE(c.start(1)) << c.dump();
    ASSERT_NO_FATAL_FAILURE(up({2, 3}, 240, {1}));
    for (int n = 1; n <= 3; n++) EXPECT_EQ(read_trail(n), want) << "node " << n << " after the restart\n" << c.dump();
    down_all();
}

// A table of one copy whose store lies on node 3 (COPY NUMBER 1, major
// copies rotating; strictly_commit on, since no other copy keeps a commit
// whose record was not written yet): node 3 is killed and started again
// while node 1 goes on inserting into it. An insert while the store's node is away or still
// starting is refused with a code the client may retry, never half-applied:
// once node 3 is up the table holds exactly the acknowledged rows, on
// every node, and takes inserts again.
TEST_F(ClusterRowsE2E, WritesToAOneCopyStoreOfANodeStartingAreRefusedOrWhole) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {},
                                   "major_control_mode = 0;\r\ntransaction_model = 1;\r\n"
                                   "enable_read_copy2 = true;\r\nstrictly_commit = true;\r\n",
                                   60));
    ASSERT_TRUE(c.start_first()) << c.dump();
    ASSERT_NO_FATAL_FAILURE(up({2, 3}, 240, {1}));
    // Tables of one copy until one's store lies on node 3.
    std::string table;
    for (int i = 0; i < 12 && table.empty(); i++) {
        const std::string t = "ONE" + std::to_string(i);
        ASSERT_NO_FATAL_FAILURE(ok(1, "CREATE TABLE " + t + " (ID INT, V VARCHAR(20)) COPY NUMBER 1"));
        ASSERT_NO_FATAL_FAILURE(ok(1, "INSERT INTO " + t + " VALUES (0, 'first')"));
        const std::string g = rows(1, "SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'");
        const std::string all = rows(1, "SHOW GSTORES");
        for (const auto& f : wire_split_rows(all))
            if (f.size() == 12 && atoi(f[5].c_str()) == 1 && atoi(f[6].c_str()) == 3 &&
                rows(3, "SELECT COUNT(*) FROM " + t) == "1;" && f[0] + ";" == g)
                table = t;
    }
    ASSERT_FALSE(table.empty()) << rows(1, "SHOW GSTORES");
    std::set<int> acked;
    std::map<std::string, int> refused;
    int next = 1;
    auto insert = [&]() {
        const std::string e = run(1, "INSERT INTO " + table + " VALUES (" + std::to_string(next) + ", 'x')");
        if (e.empty())
            acked.insert(next);
        else
            refused[e.substr(0, e.find(']') + 1)]++;  // the code
        next++;
    };
    for (int i = 0; i < 5; i++) insert();
    if (s[3]) dl_close(s[3]), s[3] = nullptr;
    c.signal(3, SIGKILL);
    ASSERT_TRUE(c.wait_text(1, "On node(3) dead done.", 180)) << c.dump();
    for (int i = 0; i < 5; i++) insert();
    ASSERT_TRUE(c.start(3));
    while (c.wait_started({3}, 1) != 0 && next < 5000) insert();
    ASSERT_EQ(c.wait_started({3}, 240), 0) << c.dump();
    // Its copy is the major one again within the master's next repair
    // passes: the inserts are taken again.
    const size_t up_at = acked.size();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (acked.size() < up_at + 20 && std::chrono::steady_clock::now() < until) insert();
    std::string why;
    for (const auto& [e, n] : refused) why += std::to_string(n) + " refused: " + e + "\n";
    EXPECT_GE(acked.size(), up_at + 20) << why << c.dump();
    // Every refusal says the store is switching (19198), which a client
    // may retry.
    for (const auto& [e, n] : refused) EXPECT_NE(e.find("[E19198]"), std::string::npos) << e;
    std::string want = std::to_string(acked.size() + 1) + ";";
    for (int n = 1; n <= 3; n++)
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM " + table), want) << "node " << n;
    down_all();
}

}  // namespace
