// Bitmap, full-text and R-tree indexes on three real servers: node 1 (roles
// MSQW) masters every global store and, with major_control_mode 1, holds
// every major copy; nodes 2 and 3 hold the other copies. A workload of
// inserts, deletes, updates and a rolled-back transaction (and rows from
// the other nodes, which reach the lets through their calls) leaves every
// index store with three copies that the store comparator finds equal once
// the nodes are stopped, and the index scans answer as the full scans do,
// on node 2 too (through the cluster pipe); after a SIGKILL of node 1 the
// copies on nodes 2 and 3 answer what node 1 answered. An index-organised
// table's iotlets keep three copies and split with every copy built, also
// under an open transaction whose rollback then leaves none of its rows.
// Every wait has a deadline.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/cluster/store_compare_dirs.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

class ClusterLetsE2E : public ClusterE2E {
  protected:
    RDBC* dba = nullptr;

    void TearDown() override {
        if (dba) dl_close(dba);
        ClusterE2E::TearDown();
    }
    std::string run(const std::string& sql) { return wire_error(wire_call(dba, sql)); }
    void ok(const std::string& sql) { ASSERT_EQ(run(sql), "") << sql << "\n" << c.dump(); }
    std::string rows(const std::string& sql) { return wire_rows(wire_call(dba, sql)); }
    // SHOW GSTORES: the copy count (STORE_NUM) of each global store.
    std::map<std::string, std::string> copy_counts() {
        std::map<std::string, std::string> out;
        std::string all = rows("SHOW GSTORES");
        for (size_t at = 0, end; (end = all.find(';', at)) != std::string::npos; at = end + 1) {
            std::vector<std::string> f;
            std::string row = all.substr(at, end - at);
            for (size_t p = 0, q; p <= row.size(); p = q + 1) {
                q = row.find(',', p);
                if (q == std::string::npos) q = row.size();
                f.push_back(row.substr(p, q - p));
            }
            if (f.size() == 12) out[f[0]] = f[5];
        }
        return out;
    }
};

TEST_F(ClusterLetsE2E, IndexStoresOfEveryKindKeepThreeEqualCopies) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {}, "major_control_mode = 1;\r\ntransaction_model = 1;\r\n", 60));
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n : {2, 3}) ASSERT_TRUE(c.start(n));
    int bad = c.wait_started({1, 2, 3}, 240);
    ASSERT_EQ(bad, 0) << c.dump();
    dba = login(1);
    ASSERT_NE(dba, nullptr) << c.dump();

    ok("CREATE TABLE D (K INT)");
    for (int i = 0; i < 10; i++) ok("INSERT INTO D VALUES(" + std::to_string(i) + ")");
    ok("CREATE TABLE W (ID INT PRIMARY KEY, C VARCHAR(300), TX VARCHAR(400), P POINT)");
    const std::map<std::string, std::string> before = copy_counts();
    ASSERT_FALSE(before.empty());
    ok("CREATE INDEX WC ON W(C) INDEXTYPE IS BITMAP");
    ok("CREATE INDEX WT ON W(TX) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE");
    ok("CREATE INDEX WP ON W(P) INDEXTYPE IS RTREE");
    // 2000 rows: 40 wide bitmap keys, texts of a few words each, scattered
    // points; enough to split pages of every let.
    ok("INSERT INTO W SELECT q0.K * 1000 + q1.K * 100 + q2.K * 10 + q3.K, "
       "'key ' || MOD(q0.K * 7 + q1.K * 3 + q3.K, 40) || RPAD('x', 200, 'x'), "
       "'word' || q1.K || ' text' || q2.K || ' item' || MOD(q0.K * 1000 + q1.K * 100 + q2.K * 10 + q3.K, 97), "
       "POINT('(' || (q1.K * 100 + q3.K * 7) || ',' || (q2.K * 100 + q0.K * 9) || ')') "
       "FROM D q0, D q1, D q2, D q3 WHERE q0.K < 2");
    ok("DELETE FROM W WHERE MOD(ID, 7) = 3");
    ok("UPDATE W SET C = 'changed', TX = 'changed words', P = POINT('(5,5)') WHERE MOD(ID, 11) = 4");
    ok("BEGIN");
    ok("INSERT INTO W VALUES(50000, 'rolled back', 'rolled back words', POINT('(1,1)'))");
    ok("DELETE FROM W WHERE ID < 100");
    ok("ROLLBACK");
    // From the other nodes too: their rows reach the lets' major copies on
    // node 1 through the remote let calls (rows without a point: an R-tree
    // delete has no remote call).
    for (int n : {2, 3}) {
        RDBC* other = login(n);
        ASSERT_NE(other, nullptr) << c.dump();
        for (int i = 0; i < 30; i++) {
            std::string id = std::to_string(100000 * n + i);
            EXPECT_EQ(wire_error(wire_call(other, "INSERT INTO W VALUES(" + id + ", 'node key " + std::to_string(i % 3) +
                                                      "', 'remote" + std::to_string(n) + " words', " +
                                                      (i % 2 ? "POINT('(7,7)')" : "NULL") + ")")),
                      "")
                << "node " << n;
        }
        EXPECT_EQ(wire_error(wire_call(other, "DELETE FROM W WHERE ID >= " + std::to_string(100000 * n) +
                                                  " AND ID < " + std::to_string(100000 * n + 10) + " AND P IS NULL")),
                  "")
            << "node " << n;
        dl_close(other);
    }
    const std::string count = rows("SELECT COUNT(*) FROM W");
    ASSERT_NE(count, "0;") << count;
    // The index scans against the same conditions over an unindexed copy
    // of the rows (the full-text words against LIKE: a pattern word matches
    // the words it begins).
    ok("CREATE TABLE WN (ID INT, C VARCHAR(300), TX VARCHAR(400), P POINT)");
    ok("INSERT INTO WN SELECT * FROM W");
    ASSERT_EQ(rows("SELECT COUNT(*) FROM WN"), count);
    struct Probe {
        const char* indexed;
        const char* plain;  // over WN
    } probes[] = {
        {"C = 'changed'", "C = 'changed'"},
        {"C = 'key 17' || RPAD('x', 200, 'x')", "C = 'key 17' || RPAD('x', 200, 'x')"},
        {"CONTAINS(TX, 'word3')", "TX LIKE 'word3%'"},
        {"CONTAINS(TX, 'text7')", "TX LIKE '% text7%'"},
        {"CONTAINS(TX, 'changed')", "TX LIKE 'changed %'"},
        {"P <@ BOX('(100,100),(400,300)')", "P <@ BOX('(100,100),(400,300)')"},
        {"P <@ BOX('(5,5),(5,5)')", "P <@ BOX('(5,5),(5,5)')"},
        {"P <@ BOX('(7,7),(7,7)')", "P <@ BOX('(7,7),(7,7)')"},
        {"C = 'node key 1'", "C = 'node key 1'"},
        {"CONTAINS(TX, 'remote2')", "TX LIKE 'remote2%'"},
        {"CONTAINS(TX, 'remote3')", "TX LIKE 'remote3%'"},
    };
    std::vector<std::string> answers;
    for (const Probe& p : probes) {
        std::string a = rows(std::string("SELECT COUNT(*) FROM W WHERE ") + p.indexed);
        std::string b = rows(std::string("SELECT COUNT(*) FROM WN WHERE ") + p.plain);
        EXPECT_EQ(a, b) << p.indexed;
        EXPECT_NE(a, "0;") << p.indexed;
        answers.push_back(a);
    }
    // The same index scans from node 2 read the lets on node 1 through the
    // cluster pipe.
    {
        RDBC* other = login(2);
        ASSERT_NE(other, nullptr) << c.dump();
        for (size_t i = 0; i < answers.size(); i++)
            EXPECT_EQ(wire_rows(wire_call(other, std::string("SELECT COUNT(*) FROM W WHERE ") + probes[i].indexed)),
                      answers[i])
                << "node 2: " << probes[i].indexed;
        // They are the index scans.
        struct Plan {
            const char* cond;
            const char* scan;
        } plans[] = {{"CONTAINS(TX, 'word3')", "FTIdxScan"},
                     {"P <@ BOX('(100,100),(400,300)')", "RtdxScan"},
                     {"C = 'changed'", "BitmapScan"}};
        for (const Plan& p : plans) {
            std::string plan = wire_rows(wire_call(other, std::string("EXPLAIN SELECT COUNT(*) FROM W WHERE ") + p.cond));
            EXPECT_NE(plan.find(p.scan), std::string::npos) << p.cond << "\n" << plan;
        }
        dl_close(other);
    }
    // An index-organised table: its iotlets keep three copies and split on
    // node 1 with their halves built on every node (the copies on nodes 2
    // and 3 through the build pipe), also while a transaction whose rows
    // move with the split is open; its rollback leaves none of them on any
    // copy. 2,000 committed rows fill about one iotlet, the transaction's
    // 3,000 more split it at least once.
    const int gstores_before_iot = (int)copy_counts().size();
    ok("CREATE TABLE IO (ID INT PRIMARY KEY, TX VARCHAR(300)) ORGANIZATION INDEX");
    ok("INSERT INTO IO SELECT q0.K * 1000 + q1.K * 100 + q2.K * 10 + q3.K, 'kept ' || RPAD('k', 280, 'k') "
       "FROM D q0, D q1, D q2, D q3 WHERE q0.K < 2");
    ok("BEGIN");
    ok("INSERT INTO IO SELECT 10000 + q0.K * 1000 + q1.K * 100 + q2.K * 10 + q3.K, 'gone ' || RPAD('g', 280, 'g') "
       "FROM D q0, D q1, D q2, D q3 WHERE q0.K < 3");
    ok("UPDATE IO SET TX = 'changed in the transaction' WHERE MOD(ID, 10) = 3 AND ID < 2000");
    const int split_gstores = (int)copy_counts().size() - gstores_before_iot;
    EXPECT_GE(split_gstores, 2) << "the iotlet split while the transaction was open";
    ok("ROLLBACK");
    // Read through node 1, which holds the major copies, and through nodes
    // 2 and 3, which hold none (the scan jobs read each iotlet on the node
    // of its major copy): a full scan, a key lookup and a key range answer
    // node 1's rows.
    const struct Read {
        const char* sql;
        const char* want;
    } reads[] = {{"SELECT COUNT(*) FROM IO", "2000;"},
                 {"SELECT COUNT(*) FROM IO WHERE ID >= 10000 OR TX NOT LIKE 'kept %'", "0;"},
                 {"SELECT ID, SUBSTR(TX, 1, 6) FROM IO WHERE ID = 1234", "1234,kept k;"},
                 {"SELECT COUNT(*), MIN(ID), MAX(ID) FROM IO WHERE ID >= 1000 AND ID < 1010", "10,1000,1009;"},
                 {"SELECT COUNT(*) FROM IO PARALLEL 2", "2000;"}};
    for (int n = 1; n <= 3; n++) {
        RDBC* via = n == 1 ? dba : login(n);
        ASSERT_NE(via, nullptr) << "node " << n << "\n" << c.dump();
        for (const Read& r : reads) {
            // A key range stays serial (its residual filter does not travel
            // to the scan jobs): the serial scan reads each iotlet on the
            // node of its major copy.
            auto got = wire_call(via, r.sql);
            EXPECT_EQ(wire_rows(got), r.want) << "node " << n << ": " << r.sql << "\n" << wire_error(got);
        }
        if (via != dba) dl_close(via);
    }
    // Every store made since (the indexes' lets, the copy table, the
    // iotlets) has three copies.
    int made = 0;
    for (const auto& [g, n] : copy_counts())
        if (!before.count(g)) {
            made++;
            EXPECT_EQ(n, "3") << "global store " << g;
        }
    EXPECT_GE(made, 4) << "a let for each index, the copy table";
    // SHUTDOWN through node 1 stops every node together.
    wire_call(dba, "SHUTDOWN IMMEDIATE");
    dl_close(dba);
    dba = nullptr;
    for (int n = 1; n <= 3; n++) EXPECT_EQ(c.wait_exit(n, 120), 3) << "node " << n << "\n" << c.dump();
    std::vector<std::string> roots;
    for (int n = 1; n <= 3; n++) roots.push_back(c.nodes[(size_t)n - 1]->srv.root);
    StoreComparison cmp = compare_stopped_nodes(roots);
    ASSERT_TRUE(cmp.ok) << cmp.error;
    EXPECT_GT(cmp.compared, made);
    for (const std::string& p : cmp.problems()) ADD_FAILURE() << p;
}

// Node 1, the active master holding every major copy, is killed; node 2,
// its partner, takes over and the copies on nodes 2 and 3 become the major
// ones: the index scans of every kind answer on nodes 2 and 3 what they
// answered on node 1.
TEST_F(ClusterLetsE2E, AfterAKillOfTheMajorNodeTheIndexScansAnswerTheSame) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {"MSQW", "MSQW", "SQW"},
                                   "major_control_mode = 1;\r\ntransaction_model = 1;\r\nenable_read_copy2 = true;\r\n",
                                   60));
    c.nodes[1]->srv.args = {"--key-signal=a"};
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n : {2, 3}) ASSERT_TRUE(c.start(n));
    ASSERT_EQ(c.wait_started({1, 2, 3}, 240), 0) << c.dump();
    dba = login(1);
    ASSERT_NE(dba, nullptr) << c.dump();
    ok("CREATE TABLE D (K INT)");
    for (int i = 0; i < 10; i++) ok("INSERT INTO D VALUES(" + std::to_string(i) + ")");
    ok("CREATE TABLE W (ID INT PRIMARY KEY, C VARCHAR(100), TX VARCHAR(200), P POINT)");
    ok("CREATE INDEX WC ON W(C) INDEXTYPE IS BITMAP");
    ok("CREATE INDEX WT ON W(TX) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE");
    ok("CREATE INDEX WP ON W(P) INDEXTYPE IS RTREE");
    ok("INSERT INTO W SELECT q1.K * 100 + q2.K * 10 + q3.K, 'key ' || MOD(q1.K + q3.K, 7), "
       "'word' || q1.K || ' text' || q2.K, POINT('(' || (q1.K * 100 + q3.K) || ',' || (q2.K * 100) || ')') "
       "FROM D q1, D q2, D q3");
    ok("DELETE FROM W WHERE MOD(ID, 9) = 2");
    const char* conds[] = {"C = 'key 3'", "CONTAINS(TX, 'word4')", "CONTAINS(TX, 'text7')",
                           "P <@ BOX('(100,100),(450,500)')"};
    std::vector<std::string> want;
    for (const char* q : conds) {
        want.push_back(rows(std::string("SELECT COUNT(*) FROM W WHERE ") + q));
        EXPECT_NE(want.back(), "0;") << q;
    }
    dl_close(dba);
    dba = nullptr;
    c.signal(1, SIGKILL);
    ASSERT_TRUE(c.wait_text(2, "Switch master from node 1 to node 2.", 120)) << c.dump();
    ASSERT_TRUE(c.wait_text(2, "On node(1) dead done.", 180)) << c.dump();
    ASSERT_TRUE(c.wait_text(3, "On node(1) dead done.", 60)) << c.dump();
    for (int n : {2, 3}) {
        RDBC* r = login(n);
        ASSERT_NE(r, nullptr) << c.dump();
        for (size_t i = 0; i < want.size(); i++)
            EXPECT_EQ(wire_rows(wire_call(r, std::string("SELECT COUNT(*) FROM W WHERE ") + conds[i])), want[i])
                << "node " << n << ": " << conds[i];
        dl_close(r);
    }
    for (int n = 3; n >= 2; n--) c.signal(n, SIGTERM);
    for (int n = 2; n <= 3; n++) c.wait_exit(n, 60);
}

// A B-tree let splits on node 1, the active master, while node 2, its
// partner, does not cache the table (no session there opened it, so the
// let notice passes it by); then node 1 is killed. Node 2 takes over with
// the records the split saved: every copy a record names on nodes 2 and 3
// is a store there that is not being dropped, and the index answers as the
// full scan does. (A partner that kept the pre-split record named the old
// copies the split had put on the delayed-drop list.)
TEST_F(ClusterLetsE2E, ASplitSavedOnTheActiveMasterHoldsAfterItsPartnerTakesOver) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {"MSQW", "MSQW", "SQW"},
                                   "major_control_mode = 1;\r\ntransaction_model = 1;\r\nenable_read_copy2 = true;\r\n",
                                   60));
    c.nodes[1]->srv.args = {"--key-signal=a"};
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n : {2, 3}) ASSERT_TRUE(c.start(n));
    ASSERT_EQ(c.wait_started({1, 2, 3}, 240), 0) << c.dump();
    dba = login(1);
    ASSERT_NE(dba, nullptr) << c.dump();
    ok("CREATE TABLE D (K INT)");
    for (int i = 0; i < 10; i++) ok("INSERT INTO D VALUES(" + std::to_string(i) + ")");
    ok("CREATE TABLE K (ID VARCHAR(300) PRIMARY KEY, N INT)");
    const size_t before = copy_counts().size();
    // 3,000 keys of about 250 bytes: more than one let of the primary key
    // holds.
    ok("INSERT INTO K SELECT RPAD('k' || (q0.K * 1000 + q1.K * 100 + q2.K * 10 + q3.K), 250, 'x'), "
       "q0.K * 1000 + q1.K * 100 + q2.K * 10 + q3.K FROM D q0, D q1, D q2, D q3 WHERE q0.K < 3");
    ASSERT_GT(copy_counts().size(), before) << "the primary key's let split";
    dl_close(dba);
    dba = nullptr;
    c.signal(1, SIGKILL);
    ASSERT_TRUE(c.wait_text(2, "Switch master from node 1 to node 2.", 120)) << c.dump();
    for (int n : {2, 3}) ASSERT_TRUE(c.wait_text(n, "On node(1) dead done.", 180)) << c.dump();
    // Each node's stores: store number -> (global store, being dropped).
    std::map<int, std::map<int, std::pair<int, bool>>> held;
    for (int n : {2, 3}) {
        RDBC* r = login(n);
        ASSERT_NE(r, nullptr) << c.dump();
        for (const auto& f : wire_split_rows(wire_rows(wire_call(r, "SELECT STORE_NO, GSTO_NO, DELAY_DROP FROM SYS_STORES"))))
            if (f.size() == 3)
                held[n][atoi(f[0].c_str())] = {atoi(f[1].c_str()), f[2] == "1" || f[2] == "true" || f[2] == "T"};
        dl_close(r);
    }
    dba = login(2);
    ASSERT_NE(dba, nullptr) << c.dump();
    const std::string gstores = rows("SHOW GSTORES");
    int named = 0;
    for (const auto& f : wire_split_rows(gstores)) {
        if (f.size() != 12) continue;
        const int g = atoi(f[0].c_str()), sta = atoi(f[4].c_str()), num = atoi(f[5].c_str());
        for (int i = 0; i < num && i < 3; i++) {
            const int node = atoi(f[6 + i].c_str()), st = (sta >> (2 * i)) & 3, sto = atoi(f[9 + i].c_str());
            if ((node != 2 && node != 3) || (st != 1 && st != 2)) continue;
            named++;
            auto it = held[node].find(sto);
            ASSERT_NE(it, held[node].end()) << "global store " << g << " names store " << sto << " of node " << node
                                            << ", which it does not hold\n" << gstores;
            EXPECT_EQ(it->second.first, g) << "store " << sto << " of node " << node;
            EXPECT_FALSE(it->second.second) << "global store " << g << " names store " << sto << " of node " << node
                                            << ", which is being dropped\n" << gstores;
        }
    }
    EXPECT_GT(named, 10);
    const std::string all = rows("SELECT COUNT(*) FROM K");
    EXPECT_EQ(all, "3000;");
    RDBC* r3 = login(3);
    ASSERT_NE(r3, nullptr) << c.dump();
    // Each bound through the index and, written over an expression, by the
    // full scan.
    for (const char* b : {">= 'k1'", "< 'k2'", "= RPAD('k2999', 250, 'x')", "> RPAD('k1499', 250, 'x')"}) {
        const std::string q = std::string("SELECT COUNT(*) FROM K WHERE ID ") + b;
        const std::string want = rows(std::string("SELECT COUNT(*) FROM K WHERE ID || '' ") + b);
        EXPECT_NE(want, "0;") << b;
        EXPECT_EQ(rows(q), want) << q;
        EXPECT_EQ(wire_rows(wire_call(r3, q)), want) << "node 3: " << q;
    }
    dl_close(r3);
    dl_close(dba);
    dba = nullptr;
    for (int n = 3; n >= 2; n--) c.signal(n, SIGTERM);
    for (int n = 2; n <= 3; n++) c.wait_exit(n, 60);
}

// Node 3 opens a table for the first time while node 1, which holds the
// major copies of its primary key's lets, is dying: the lets that cannot
// be read then are read at their first use, and once the death is handled
// node 3's inserts are taken. (An index marked invalid for a let it could
// not read then stayed so: every insert was refused, 1246, for good.)
TEST_F(ClusterLetsE2E, ATableOpenedWhileTheMajorNodeDiesTakesInsertsOnceTheDeathIsHandled) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {"MSQW", "MSQW", "SQW"},
                                   "major_control_mode = 1;\r\ntransaction_model = 1;\r\nenable_read_copy2 = true;\r\n",
                                   60));
    c.nodes[1]->srv.args = {"--key-signal=a"};
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n : {2, 3}) ASSERT_TRUE(c.start(n));
    ASSERT_EQ(c.wait_started({1, 2, 3}, 240), 0) << c.dump();
    dba = login(1);
    ASSERT_NE(dba, nullptr) << c.dump();
    ok("CREATE TABLE P (ID INT PRIMARY KEY, V VARCHAR(20))");
    for (int i = 0; i < 20; i++) ok("INSERT INTO P VALUES (" + std::to_string(i) + ", 'before')");
    dl_close(dba);
    dba = nullptr;
    RDBC* r3 = login(3);
    ASSERT_NE(r3, nullptr) << c.dump();
    c.signal(1, SIGKILL);
    // Inserts on node 3 from the kill on (the first one opens P there),
    // until one is taken after node 3 has handled the death.
    std::map<std::string, int> refused;
    bool taken = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    for (int k = 100; !taken && std::chrono::steady_clock::now() < until; k++) {
        const bool done = c.out(3).find("On node(1) dead done.") != std::string::npos;
        std::string e;
        try {
            e = wire_error(wire_call(r3, "INSERT INTO P VALUES (" + std::to_string(k) + ", 'during')"));
        } catch (...) {
            e = "<connection closed>";
        }
        if (e.empty()) {
            taken = done;
            usleep(100000);
            continue;
        }
        refused[e.substr(0, e.find(']') + 1)]++;  // the code
        usleep(200000);
    }
    std::string why;
    for (const auto& [e, n] : refused) why += std::to_string(n) + " refused: " + e + "\n";
    EXPECT_TRUE(taken) << why << c.dump();
    for (const auto& [e, n] : refused) EXPECT_EQ(e.find("[E13097]"), std::string::npos) << why;
    EXPECT_EQ(wire_rows(wire_call(r3, "SELECT COUNT(*) FROM P WHERE ID < 100")), "20;");
    dl_close(r3);
    for (int n = 3; n >= 2; n--) c.signal(n, SIGTERM);
    for (int n = 2; n <= 3; n++) c.wait_exit(n, 60);
}

}  // namespace
