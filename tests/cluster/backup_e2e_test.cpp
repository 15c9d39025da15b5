// The all-nodes table backup and restore on three real servers with
// rotating major copies (major_control_mode 0 from the second start on): a
// table of three hash partitions has its stores' major copies spread over
// the nodes. BACKUP through node 2 writes each node's data file on that
// node's own disk; after a DROP, RESTORE through node 3 brings every row
// and index back, counted at once on every node, in each of several
// rounds; a backup with a password needs it again at the restore; the
// backup restored into a table of one store made beforehand sends a node
// part's rows to a third node; an index-organised table of rotating
// iotlets comes back through another node; a restore while a storage
// node is down is refused before the table is made, and with that node
// back every copy is compared. Before that, with every major copy on node
// 1, a schema of two tables backed up through node 2 comes back whole
// through node 3, which
// holds none of its directories. Every wait has a deadline; a failure shows every node's
// console and log tails.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

const int kRows = 300;

class ClusterBackupE2E : public ClusterE2E {
  protected:
    void TearDown() override {
        ClusterE2E::TearDown();
        // A skipped tool made no nodes.
        const int made = (int)c.nodes.size();
        for (int n = made; n >= 1; n--) c.signal(n, SIGTERM);
        for (int n = 1; n <= made; n++) c.wait_exit(n, 60);
    }
    // A session whose server went away answers with a failure of its own.
    std::vector<WireMsg> call(int n, const std::string& sql) {
        try {
            return wire_call(s[n], sql);
        } catch (...) {
            ADD_FAILURE() << "node " << n << " did not answer " << sql << "\n" << c.dump() << "\n---- ERROR.LOG 1\n"
                          << c.log(1, "ERROR.LOG") << "\n---- ERROR.LOG 3\n" << c.log(3, "ERROR.LOG");
            dl_close(s[n]);
            s[n] = nullptr;
            return {};
        }
    }
    std::string run(int n, const std::string& sql) {
        if (!on(n)) return "<no login on node " + std::to_string(n) + ">";
        return wire_error(call(n, sql));
    }
    std::string rows(int n, const std::string& sql) {
        if (!on(n)) return "<no login on node " + std::to_string(n) + ">";
        std::vector<WireMsg> r = call(n, sql);
        std::string e = wire_error(r);
        return e.empty() ? wire_rows(r) : "<error: " + e + ">";
    }
    std::string errors() {
        std::string out;
        for (int n = 1; n <= 3; n++) out += "---- ERROR.LOG " + std::to_string(n) + "\n" + c.log(n, "ERROR.LOG");
        return out;
    }
    bool exists(int n, const std::string& rel) {
        struct stat st;
        return stat((c.nodes[(size_t)n - 1]->srv.root + "/BACKUP/" + rel).c_str(), &st) == 0;
    }
    // Every row and (index) the index over V, read on every node.
    void expect_all_back(const std::string& table, const std::string& what, bool index = true) {
        std::string sum = std::to_string(kRows) + "," + std::to_string(kRows * (kRows + 1) / 2) + ";";
        for (int n = 1; n <= 3; n++) {
            // A node reads its own copies (enable_read_copy2): the restore's
            // commit waited for every copy of its rows, so the count holds
            // at once.
            EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID) FROM " + table), sum) << what << ", node " << n;
            EXPECT_EQ(rows(n, "SELECT ID FROM " + table + " WHERE V = 'v150'"), "150;") << what << ", node " << n;
            if (index)
                EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = '" + table + "_V'"), "1;")
                    << what << ", node " << n;
        }
    }
};

TEST_F(ClusterBackupE2E, TableSpreadOverThreeNodesComesBackWhole) {
    // The system database is made with every major copy on node 1 (its
    // making is the start path the other tests take); the nodes then start
    // again with rotating major copies, which the table's stores get.
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(
        c.make(3, {}, "major_control_mode = 1;\r\ntransaction_model = 1;\r\nenable_read_copy2 = true;\r\n", 60));
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n = 2; n <= 3; n++) ASSERT_TRUE(c.start(n));
    ASSERT_EQ(c.wait_started({1, 2, 3}, 240), 0) << c.dump();
    // A schema of two tables, every major copy on node 1: backed up through
    // node 2 (the definition files there, the data files on node 1),
    // dropped, restored through node 3, whose own tree has none of the
    // schema's directories.
    ASSERT_EQ(run(1, "CREATE SCHEMA BS"), "");
    ASSERT_EQ(run(1, "CREATE TABLE BS.P (ID INT PRIMARY KEY, V VARCHAR(20)) PARTITION BY HASH (ID) PARTITIONS 3"),
              "");
    ASSERT_EQ(run(1, "CREATE TABLE BS.Q (ID INT PRIMARY KEY, W VARCHAR(20))"), "");
    ASSERT_EQ(run(1, "INSERT INTO BS.P SELECT LEVEL, 'p' || LEVEL FROM DUAL CONNECT BY LEVEL <= 120"), "");
    ASSERT_EQ(run(2, "INSERT INTO BS.Q SELECT LEVEL, 'q' || LEVEL FROM DUAL CONNECT BY LEVEL <= 40"), "");
    mkdir((c.nodes[1]->srv.root + "/BACKUP/bk3").c_str(), 0750);
    ASSERT_EQ(run(2, "BACKUP SCHEMA BS TO '/BACKUP/bk3' ALL NODE"), "") << c.dump();
    EXPECT_TRUE(exists(2, "bk3/SCHEMA$BS/TABLE$Q/table.sql"));
    ASSERT_EQ(run(1, "DROP SCHEMA BS CASCADE"), "");
    ASSERT_EQ(run(3, "RESTORE SCHEMA BS FROM '/BACKUP/bk3/SCHEMA$BS' ALL NODE"), "") << errors();
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID) FROM BS.P"), "120,7260;") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID) FROM BS.Q"), "40,820;") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT V FROM BS.P WHERE ID = 77"), "p77;") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT W FROM BS.Q WHERE ID = 33"), "q33;") << "node " << n;
    }
    // A schema the tree does not hold restores nothing.
    EXPECT_NE(run(3, "RESTORE SCHEMA BS FROM '/BACKUP/bk3/SCHEMA$NONE' ALL NODE"), "");

    for (RDBC*& x : s)
        if (x) dl_close(x), x = nullptr;
    for (int n = 3; n >= 1; n--) c.signal(n, SIGTERM);
    for (int n = 1; n <= 3; n++) c.wait_exit(n, 60);
    for (int n = 1; n <= 3; n++) {
        std::string path = c.nodes[(size_t)n - 1]->srv.root + "/SETUP/lumo.ini";
        std::string ini = read_file(path);
        size_t at = ini.find("major_control_mode = 1;");
        ASSERT_NE(at, std::string::npos) << ini;
        ini.replace(at, 23, "major_control_mode = 0;");
        write_file(path, ini, 0644);
    }
    for (int n = 1; n <= 3; n++) ASSERT_TRUE(c.start(n));
    ASSERT_EQ(c.wait_started({1, 2, 3}, 240), 0) << c.dump();
    for (int n = 1; n <= 3; n++) ASSERT_NE(on(n), nullptr) << "node " << n << "\n" << c.dump();

    ASSERT_EQ(run(1, "CREATE TABLE BK1 (ID INT PRIMARY KEY, V VARCHAR(20)) PARTITION BY HASH (ID) PARTITIONS 3"), "")
        << c.dump();
    ASSERT_EQ(run(1, "CREATE INDEX BK1_V ON BK1(V)"), "");
    for (int i = 1; i <= kRows; i += 50) {
        std::string sql = "INSERT INTO BK1 VALUES ";
        for (int k = i; k < i + 50; k++)
            sql += (k > i ? ", (" : "(") + std::to_string(k) + ", 'v" + std::to_string(k) + "')";
        ASSERT_EQ(run(1 + i % 3, sql), "") << c.dump();
    }

    // The statement's directory is there on the node it runs on; each node
    // that holds major copies writes its own data file under its own copy.
    mkdir((c.nodes[1]->srv.root + "/BACKUP/bk").c_str(), 0750);
    mkdir((c.nodes[2]->srv.root + "/BACKUP/bk2").c_str(), 0750);
    ASSERT_EQ(run(2, "BACKUP TABLE BK1 TO '/BACKUP/bk' ALL NODE"), "") << c.dump();
    EXPECT_TRUE(exists(2, "bk/TABLE$BK1/META.INFO"));
    EXPECT_TRUE(exists(2, "bk/TABLE$BK1/table.sql"));
    EXPECT_TRUE(exists(2, "bk/TABLE$BK1/index.sql"));
    int parts = 0;
    for (int n = 1; n <= 3; n++) {
        char name[64];
        snprintf(name, sizeof name, "bk/TABLE$BK1/data_%04d_000000.exp", n);
        parts += exists(n, name) ? 1 : 0;
    }
    EXPECT_EQ(parts, 3) << "every node holds major copies of a partition";

    ASSERT_EQ(run(1, "DROP TABLE BK1"), "");
    // Several rounds: a copy left behind by the commit shows in some
    // rounds only (a node part's rows were once not waited for).
    const int kRounds = 6;
    for (int round = 0; round < kRounds; round++) {
        ASSERT_EQ(run(3, "RESTORE TABLE BK1 FROM '/BACKUP/bk/TABLE$BK1' WITH REINDEX ALL NODE"), "") << errors();
        expect_all_back("BK1", "restored through node 3, round " + std::to_string(round));
        if (round + 1 < kRounds) ASSERT_EQ(run(1, "DROP TABLE BK1"), "");
    }

    // With a password: the restore needs it, and a wrong one changes nothing.
    ASSERT_EQ(run(3, "BACKUP TABLE BK1 TO '/BACKUP/bk2' ENCRYPTOR IS 'Pass word 9' ALL NODE"), "") << c.dump();
    ASSERT_EQ(run(1, "DROP TABLE BK1"), "");
    EXPECT_NE(run(2, "RESTORE TABLE BK1 FROM '/BACKUP/bk2/TABLE$BK1' ENCRYPTOR IS 'other' WITH REINDEX ALL NODE"),
              "");
    EXPECT_NE(rows(1, "SELECT COUNT(*) FROM BK1").find("<error"), std::string::npos);
    ASSERT_EQ(run(2, "RESTORE TABLE BK1 FROM '/BACKUP/bk2/TABLE$BK1' ENCRYPTOR IS 'Pass word 9' WITH REINDEX ALL NODE"),
              "")
        << c.dump();
    expect_all_back("BK1", "restored with its password");

    // Into a table of one store, made before the restore (an existing table
    // takes the rows as it stands): every node's data file holds rows whose
    // major copy is now on that store's node. Restored through two nodes in
    // turn, so at least once the part of a node that is neither the
    // statement's nor the store's sends its rows to a third node.
    for (int via : {1, 2}) {
        ASSERT_EQ(run(1, "DROP TABLE BK1"), "");
        ASSERT_EQ(run(1, "CREATE TABLE BK1 (ID INT PRIMARY KEY, V VARCHAR(20))"), "");
        ASSERT_EQ(run(1, "CREATE INDEX BK1_V ON BK1(V)"), "");
        ASSERT_EQ(run(via, "RESTORE TABLE BK1 FROM '/BACKUP/bk/TABLE$BK1' ALL NODE"), "") << errors();
        expect_all_back("BK1", "into one store, restored through node " + std::to_string(via));
    }

    // An index-organised table whose iotlets' major copies rotate over the
    // nodes (its key its only index): the statement's node writes every
    // row into its own data file, read through the iotlets' nodes; the
    // restore through another node puts each row in its iotlet wherever
    // that iotlet's major copy now lives.
    ASSERT_EQ(run(1, "CREATE TABLE BI (ID INT PRIMARY KEY, V VARCHAR(20)) ORGANIZATION INDEX "
                     "PARTITION BY HASH (ID) PARTITIONS 3"), "") << c.dump();
    for (int i = 1; i <= kRows; i += 50) {
        std::string sql = "INSERT INTO BI SELECT LEVEL + " + std::to_string(i - 1) + ", 'v' || (LEVEL + " +
                          std::to_string(i - 1) + ") FROM DUAL CONNECT BY LEVEL <= 50";
        ASSERT_EQ(run(1 + i % 3, sql), "") << c.dump();
    }
    mkdir((c.nodes[0]->srv.root + "/BACKUP/bki").c_str(), 0750);
    ASSERT_EQ(run(1, "BACKUP TABLE BI TO '/BACKUP/bki' ALL NODE"), "") << errors();
    EXPECT_TRUE(exists(1, "bki/TABLE$BI/data_0001_000000.exp"));
    ASSERT_EQ(run(2, "DROP TABLE BI"), "");
    ASSERT_EQ(run(3, "RESTORE TABLE BI FROM '/BACKUP/bki/TABLE$BI' WITH REINDEX ALL NODE"), "") << errors();
    expect_all_back("BI", "index-organised, restored through node 3", false);
    for (int n = 1; n <= 3; n++)
        EXPECT_NE(run(n, "INSERT INTO BI VALUES (" + std::to_string(10 * n) + ", 'again')").find("13001"),
                  std::string::npos)
            << "the restored keys are checked on node " << n;

    // A storage node down: refused before the table is made.
    ASSERT_EQ(run(1, "DROP TABLE BK1"), "");
    if (s[3]) dl_close(s[3]), s[3] = nullptr;
    c.signal(3, SIGKILL);
    c.wait_exit(3, 60);
    // Once node 1 counts node 3 dead (the cluster tables then show the
    // others only), the restore is refused before the table is made.
    bool seen = false;
    for (int i = 0; i < 120 && !seen; i++) {
        seen = rows(1, "SELECT DISTINCT NODEID FROM SYS_ALL_VARS ORDER BY 1") == "1;2;";
        if (!seen) usleep(500000);
    }
    ASSERT_TRUE(seen) << c.dump();
    std::string err = run(1, "RESTORE TABLE BK1 FROM '/BACKUP/bk/TABLE$BK1' ALL NODE");
    EXPECT_NE(err.find("E22001"), std::string::npos) << err;
    EXPECT_NE(err, "") << c.dump();
    EXPECT_NE(rows(1, "SELECT COUNT(*) FROM BK1").find("<error"), std::string::npos);
    // Node 3 back: every copy of what the restores wrote equal to the others.
    ASSERT_TRUE(c.start(3));
    ASSERT_EQ(c.wait_started({3}, 240), 0) << c.dump();
    stop_and_compare();
}

// A tool, not part of CI (LM_SCHEMA_MODE0_RUNS=n runs it n times): the
// schema round trip above with rotating major copies, each round in a
// schema of its own, backed up through node 2 and restored through node 3:
// every table back whole on every node (LM_SCHEMA_MODE0_MODEL=2 runs it
// under the global-timestamp transaction model).
TEST_F(ClusterBackupE2E, SchemaRoundTripWithRotatingMajorCopies) {
    const char* runs_env = getenv("LM_SCHEMA_MODE0_RUNS");
    int runs = runs_env ? atoi(runs_env) : 0;
    if (runs <= 0) GTEST_SKIP() << "LM_SCHEMA_MODE0_RUNS not set";
    const char* model_env = getenv("LM_SCHEMA_MODE0_MODEL");
    const std::string model = model_env && std::string(model_env) == "2" ? "2" : "1";
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(
        c.make(3, {}, "major_control_mode = 1;\r\ntransaction_model = " + model + ";\r\nenable_read_copy2 = true;\r\n", 60));
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n = 2; n <= 3; n++) ASSERT_TRUE(c.start(n));
    ASSERT_EQ(c.wait_started({1, 2, 3}, 240), 0) << c.dump();
    for (int n = 3; n >= 1; n--) c.signal(n, SIGTERM);
    for (int n = 1; n <= 3; n++) c.wait_exit(n, 60);
    for (int n = 1; n <= 3; n++) {
        std::string path = c.nodes[(size_t)n - 1]->srv.root + "/SETUP/lumo.ini";
        std::string ini = read_file(path);
        size_t at = ini.find("major_control_mode = 1;");
        ASSERT_NE(at, std::string::npos) << ini;
        ini.replace(at, 23, "major_control_mode = 0;");
        write_file(path, ini, 0644);
    }
    for (int n = 1; n <= 3; n++) ASSERT_TRUE(c.start(n));
    ASSERT_EQ(c.wait_started({1, 2, 3}, 240), 0) << c.dump();
    for (int n = 1; n <= 3; n++) ASSERT_NE(on(n), nullptr) << "node " << n << "\n" << c.dump();
    fprintf(stderr, "node 1 at %s\n", c.nodes[0]->srv.root.c_str());
    for (int round = 1; round <= runs; round++) {
        std::string sch = "RS" + std::to_string(round), dir = "rs" + std::to_string(round);
        ASSERT_EQ(run(1, "CREATE SCHEMA " + sch), "");
        ASSERT_EQ(run(1, "CREATE TABLE " + sch + ".P (ID INT PRIMARY KEY, V VARCHAR(20)) PARTITION BY HASH (ID) PARTITIONS 3"), "");
        ASSERT_EQ(run(1, "CREATE TABLE " + sch + ".Q (ID INT PRIMARY KEY, W VARCHAR(20))"), "");
        ASSERT_EQ(run(1, "INSERT INTO " + sch + ".P SELECT LEVEL, 'p' || LEVEL FROM DUAL CONNECT BY LEVEL <= 120"), "");
        ASSERT_EQ(run(2, "INSERT INTO " + sch + ".Q SELECT LEVEL, 'q' || LEVEL FROM DUAL CONNECT BY LEVEL <= 40"), "");
        mkdir((c.nodes[1]->srv.root + "/BACKUP/" + dir).c_str(), 0750);
        ASSERT_EQ(run(2, "BACKUP SCHEMA " + sch + " TO '/BACKUP/" + dir + "' ALL NODE"), "") << c.dump();
        ASSERT_EQ(run(1, "DROP SCHEMA " + sch + " CASCADE"), "");
        // A node part whose rows belong to another node's major copies
        // writes them there, in a proxy of its own proxy of the restore.
        std::string err = run(3, "RESTORE SCHEMA " + sch + " FROM '/BACKUP/" + dir + "/SCHEMA$" + sch + "' ALL NODE");
        ASSERT_EQ(err, "") << errors();
        for (int n = 1; n <= 3; n++) {
            EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID) FROM " + sch + ".P"), "120,7260;") << "node " << n;
            EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID) FROM " + sch + ".Q"), "40,820;") << "node " << n;
            EXPECT_EQ(rows(n, "SELECT V FROM " + sch + ".P WHERE ID = 77"), "p77;") << "node " << n;
        }
        fprintf(stderr, "schema round %d of %d done\n", round, runs);
        if (HasFailure()) break;
    }
}

// A tool, not part of CI (LM_FIRST_START_MODE0_RUNS=n runs it n times): a
// fresh cluster of three nodes started for the first time with rotating
// major copies must start every node. LM_FIRST_START_PAIR=1 makes nodes 1
// and 2 a master pair (node 2 the standby).
TEST(ClusterFirstStart, RotatingMajorCopiesStartEveryNode) {
    const char* runs_env = getenv("LM_FIRST_START_MODE0_RUNS");
    int runs = runs_env ? atoi(runs_env) : 0;
    if (runs <= 0) GTEST_SKIP() << "LM_FIRST_START_MODE0_RUNS not set";
    setenv("LUMO_SYSDBA_PASSWORD", kClusterDbaPassword, 1);
    int failed = 0;
    for (int run = 1; run <= runs; run++) {
        LoopCluster c;
        c.fresh = true;
        bool pair = getenv("LM_FIRST_START_PAIR") && atoi(getenv("LM_FIRST_START_PAIR")) == 1;
        std::vector<std::string> roles;
        if (pair) roles = {"MSQW", "MSQW", "SQW"};
        ASSERT_NO_FATAL_FAILURE(
            c.make(3, roles, "major_control_mode = 0;\r\ntransaction_model = 1;\r\nenable_read_copy2 = true;\r\n", 60));
        if (pair) c.nodes[1]->srv.args = {"--key-signal=a"};
        ASSERT_TRUE(c.start_first()) << c.dump();
        for (int n = 2; n <= 3; n++) ASSERT_TRUE(c.start(n));
        int bad = c.wait_started({1, 2, 3}, 240);
        if (bad != 0) {
            failed++;
            ADD_FAILURE() << "run " << run << ": node " << bad << "\n" << c.dump();
        }
        for (int n = 3; n >= 1; n--) c.signal(n, SIGTERM);
        for (int n = 1; n <= 3; n++) c.wait_exit(n, 60);
        fprintf(stderr, "run %d of %d: %s\n", run, runs, bad ? "FAILED" : "started");
    }
    unsetenv("LUMO_SYSDBA_PASSWORD");
    EXPECT_EQ(failed, 0) << failed << " of " << runs << " first starts failed";
}

}  // namespace
