// Temporary tables over the wire against the real executable: a global
// temporary table's rows belong to the session that put them there, ON
// COMMIT DELETE ROWS empties at every transaction end, a local temporary
// table lives in its session only and goes with it, DROP and TRUNCATE take
// the temporary paths with their errors, and a restart leaves no row and
// no store of a temporary table behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

namespace {

const char* const kPassword = "Dba pass 1";

class TempE2E : public ServerTest {
  protected:
    TempE2E() : ServerTest("e2e_tmp_", kPassword) {}
    // Global temporary tables are switched on; DROP waits 200 ms for the
    // sessions that hold rows.
    void start(const std::string& ini = "support_global_tab = true;\nddl_timeout = 200;") { ServerTest::start(ini); }
    RDBC* login(bool auto_commit = true) {
        RDBC* r = ServerTest::login(auto_commit);
        EXPECT_NE(r, nullptr) << srv.out();
        return r;
    }
    // Runs each statement, which must answer as given.
    struct Step {
        const char* sql;
        const char* want;
    };
    void steps(RDBC* r, std::initializer_list<Step> list) {
        for (const Step& s : list) EXPECT_EQ(run(r, s.sql), s.want) << s.sql;
    }
    std::string catalog_rows(RDBC* r, const char* name) {
        return run(r, std::string("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME = '") + name + "'");
    }
};

TEST_F(TempE2E, GlobalTableRowsBelongToEachSession) {
    start();
    RDBC* a = login();
    RDBC* b = login();
    ASSERT_TRUE(a && b);
    steps(a, {{"CREATE GLOBAL TEMPORARY TABLE G (K INT PRIMARY KEY, V VARCHAR(10)) ON COMMIT PRESERVE ROWS", ""},
              {"SELECT TEMP_TYPE || '/' || GSTO_NO || '/' || ON_COMMIT_DEL FROM SYS_TABLES WHERE TABLE_NAME = 'G'",
               "2/0/false"},
              {"INSERT INTO G VALUES (1, 'a1')", ""},
              {"INSERT INTO G VALUES (2, 'a2')", ""},
              {"INSERT INTO G VALUES (1, 'dup')", "E13001"}});
    steps(b, {{"SELECT COUNT(*) FROM G", "0"},
              {"INSERT INTO G VALUES (1, 'b1')", ""},  // the key is unique per session
              {"SELECT V FROM G WHERE K = 1", "b1"},
              {"UPDATE G SET V = 'b1x' WHERE K = 1", ""},
              {"SELECT V FROM G", "b1x"}});
    steps(a, {{"SELECT COUNT(*) FROM G", "2"},
              {"SELECT V FROM G WHERE K = 1", "a1"},
              {"DELETE FROM G WHERE K = 2", ""},
              {"SELECT COUNT(*) FROM G", "1"},
              // B keeps rows: the definition cannot go.
              {"DROP TABLE G", "E5263"}});
    // Once B has left, the table can go.
    logout(b);
    steps(a, {{"DROP TABLE G", ""}, {"SELECT COUNT(*) FROM G", "E5021"}});
    EXPECT_EQ(catalog_rows(a, "G"), "0");
}

TEST_F(TempE2E, OnCommitDeleteRowsEmptiesAtEveryTransactionEnd) {
    start();
    RDBC* s = login(false);
    ASSERT_TRUE(s);
    steps(s, {{"CREATE GLOBAL TEMPORARY TABLE D (K INT) ON COMMIT DELETE ROWS", ""},
              {"CREATE GLOBAL TEMPORARY TABLE P (K INT) ON COMMIT PRESERVE ROWS", ""},
              {"CREATE TEMPORARY TABLE L (K INT) ON COMMIT DELETE ROWS", ""},
              {"SELECT ON_COMMIT_DEL FROM SYS_TABLES WHERE TABLE_NAME = 'D'", "T"}});
    for (const char* t : {"D", "P", "L"}) {
        std::string name(t);
        EXPECT_EQ(run(s, "INSERT INTO " + name + " VALUES (1)"), "") << t;
        EXPECT_EQ(run(s, "INSERT INTO " + name + " SELECT K + 1 FROM " + name), "") << t;
        EXPECT_EQ(run(s, "SELECT COUNT(*) FROM " + name), "2") << t;
    }
    EXPECT_EQ(run(s, "COMMIT"), "");
    struct Case {
        const char* table;
        const char* after_commit;
    } cases[] = {{"D", "0"}, {"P", "2"}, {"L", "0"}};
    for (const Case& c : cases) EXPECT_EQ(run(s, std::string("SELECT COUNT(*) FROM ") + c.table), c.after_commit);
    // A rollback undoes the transaction's rows of a table that keeps rows
    // and empties the others.
    steps(s, {{"INSERT INTO P VALUES (9)", ""},
              {"INSERT INTO D VALUES (9)", ""},
              {"ROLLBACK", ""},
              {"SELECT COUNT(*) FROM P", "2"},
              {"SELECT COUNT(*) FROM D", "0"}});
    // A table made from a query.
    steps(s, {{"CREATE TEMPORARY TABLE Q AS SELECT K FROM P", ""}, {"SELECT COUNT(*) FROM Q", "2"}});
    EXPECT_EQ(catalog_rows(s, "Q"), "0");
    // With AUTO_COMMIT every statement ends its transaction.
    RDBC* auto_s = login(true);
    steps(auto_s, {{"INSERT INTO D VALUES (1)", ""}, {"SELECT COUNT(*) FROM D", "0"}});
}

TEST_F(TempE2E, LocalTableLivesInItsSessionOnly) {
    start();
    RDBC* a = login();
    RDBC* b = login();
    ASSERT_TRUE(a && b);
    steps(a, {{"CREATE TEMPORARY TABLE L (K INT PRIMARY KEY, V INT DEFAULT 7 CHECK (V < 100), N INT NOT NULL)", ""},
              {"INSERT INTO L (K, N) VALUES (1, 0)", ""},
              {"INSERT INTO L VALUES (2, 5, 0)", ""},
              {"INSERT INTO L VALUES (2, 5, 0)", "E13001"},
              {"INSERT INTO L VALUES (3, 500, 0)", "E13008"},
              {"INSERT INTO L (K) VALUES (4)", "E16005"},
              {"SELECT COUNT(*) FROM L WHERE V = 7", "1"},
              {"CREATE TEMPORARY TABLE L (X INT)", "E5022"},
              {"CREATE TABLE L (X INT)", "E5022"}});
    EXPECT_EQ(catalog_rows(a, "L"), "0");
    EXPECT_EQ(run(b, "SELECT COUNT(*) FROM L"), "E5021");
    // Another session may make its own table of the name.
    steps(b, {{"CREATE LOCAL TEMPORARY TABLE L (X VARCHAR(5))", ""}, {"INSERT INTO L VALUES ('b')", ""}});
    EXPECT_EQ(run(a, "SELECT COUNT(*) FROM L"), "2");
    // The table goes with its session.
    logout(a);
    a = login();
    EXPECT_EQ(run(a, "SELECT COUNT(*) FROM L"), "E5021");
    EXPECT_EQ(run(b, "SELECT X FROM L"), "b");
    // A database switch closes the session's temporary tables, and is
    // refused while a transaction that may have used them runs.
    RDBC* c = login(false);
    steps(c, {{"CREATE TEMPORARY TABLE L (K INT)", ""},
              {"INSERT INTO L VALUES (1)", ""},
              {"USE SYSTEM", "E1018"},
              {"COMMIT", ""},
              {"USE SYSTEM", ""},
              {"SELECT COUNT(*) FROM L", "E5021"}});
}

TEST_F(TempE2E, DropAndTruncateTakeTheTemporaryPaths) {
    start();
    RDBC* s = login();
    RDBC* other = login();
    ASSERT_TRUE(s && other);
    steps(s, {{"CREATE TEMPORARY TABLE L (K INT)", ""},
              {"INSERT INTO L VALUES (1)", ""},
              {"INSERT INTO L VALUES (2)", ""},
              {"CREATE GLOBAL TEMPORARY TABLE G (K INT)", ""},
              {"INSERT INTO G VALUES (1)", ""}});
    // A table an open cursor reads is in use.
    steps(s, {{"DECLARE c CURSOR FOR SELECT K FROM L", ""},
              {"OPEN c", ""},
              {"TRUNCATE TABLE L", "E5234"},
              {"DROP TABLE L", "E5232"},
              {"CLOSE c", ""},
              {"TRUNCATE TABLE L", ""},
              {"SELECT COUNT(*) FROM L", "0"},
              {"INSERT INTO L VALUES (3)", ""},
              {"DROP TABLE L", ""},
              {"SELECT COUNT(*) FROM L", "E5021"},
              {"TRUNCATE TABLE L", "E5021"},
              {"DROP TABLE IF EXISTS L", ""}});
    // TRUNCATE of a global temporary table empties the session's own rows;
    // in a session that holds none it changes nothing.
    RDBC* fresh = login();
    steps(fresh, {{"TRUNCATE TABLE G", ""}});
    logout(fresh);
    steps(other, {{"INSERT INTO G VALUES (5)", ""}, {"TRUNCATE TABLE G", ""}, {"SELECT COUNT(*) FROM G", "0"}});
    steps(s, {{"SELECT COUNT(*) FROM G", "1"}, {"TRUNCATE TABLE G", ""}, {"SELECT COUNT(*) FROM G", "0"}});
    // Clauses a temporary table refuses; an ON COMMIT action needs one.
    steps(s, {{"CREATE TABLE R (K INT PRIMARY KEY)", ""},
              {"CREATE TEMPORARY TABLE F (K INT REFERENCES R(K))", "E5257"},
              {"CREATE GLOBAL TEMPORARY TABLE F (K INT) PARTITION BY HASH (K) PARTITIONS 2", "E5124"},
              {"CREATE TABLE F (K INT) ON COMMIT DELETE ROWS", "E5254"},
              {"SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME = 'F'", "0"}});
    // The other session's instance of G keeps rows over commits, even
    // emptied: the definition cannot go.
    steps(s, {{"DROP TABLE G", "E5263"}});
    // An instance whose rows go at every commit holds its table only while
    // a transaction of its session runs: afterwards the definition can go,
    // the session that dropped it may use the name again at once, and the
    // other session's instance goes at its next use.
    steps(s, {{"CREATE GLOBAL TEMPORARY TABLE D (K INT) ON COMMIT DELETE ROWS", ""}});
    steps(other, {{"INSERT INTO D VALUES (1)", ""}, {"SELECT COUNT(*) FROM D", "0"}});
    steps(s, {{"DROP TABLE D", ""}, {"CREATE TEMPORARY TABLE D (X INT)", ""}, {"DROP TABLE D", ""}});
    EXPECT_EQ(run(other, "SELECT COUNT(*) FROM D"), "E5021");
    EXPECT_EQ(catalog_rows(s, "D"), "0");
}

// CREATE INDEX on a session-local temporary table: the session's list names
// the table (it has no catalog object); the index follows the rows changed
// after it and a unique one refuses duplicates. A failed scan of the table
// leaves no block pinned: the session's end drops the table's stores and
// the server still answers.
TEST_F(TempE2E, LocalTableIndexes) {
    start();
    RDBC* s = login();
    RDBC* other = login();
    ASSERT_TRUE(s && other);
    steps(s, {{"CREATE TEMPORARY TABLE L (K INT, V INT, Z INT)", ""}});
    std::string v;
    for (int k = 1; k <= 300; k++)
        v += (k > 1 ? ", (" : "(") + std::to_string(k) + ", " + std::to_string(k % 7) + ", " + (k == 1 ? "0" : "1") + ")";
    EXPECT_EQ(run(s, "INSERT INTO L VALUES " + v), "");
    steps(s, {{"CREATE INDEX L_K ON L (K)", ""},
              {"INSERT INTO L VALUES (500, 1, 1)", ""},
              {"UPDATE L SET K = 600 WHERE K = 295", ""},
              {"DELETE FROM L WHERE K = 296", ""},
              {"SELECT COUNT(*) FROM L WHERE K > 290", "10"},
              {"SELECT COUNT(*) FROM L WHERE K IN (295, 296, 600)", "1"},
              {"CREATE INDEX L_K ON L (V)", "E12008"},
              {"CREATE UNIQUE INDEX L_V ON L (V)", "E13001"},
              {"CREATE UNIQUE INDEX L_U ON L (K)", ""},
              {"INSERT INTO L VALUES (600, 0, 1)", "E13001"},
              {"CREATE INDEX IF NOT EXISTS L_K ON L (V)", ""},
              {"CREATE GLOBAL TEMPORARY TABLE G (K INT)", ""},
              {"INSERT INTO G VALUES (1)", ""},
              {"CREATE INDEX G_K ON G (K)", ""},
              {"SELECT COUNT(*) FROM G WHERE K = 1", "1"}});
    EXPECT_EQ(run(other, "CREATE INDEX L_X ON L (K)"), "E5021");
    EXPECT_EQ(catalog_rows(s, "L"), "0");
    // Scans that fail on the row whose Z is 0, under each operator that
    // reads its whole input first.
    for (const char* q : {"SELECT COUNT(*) FROM L WHERE 10 / Z > 0", "SELECT K FROM L WHERE 10 / Z > 0 ORDER BY V",
                          "SELECT V, COUNT(*) FROM L WHERE 10 / Z > 0 GROUP BY V", "SELECT K FROM L WHERE 10 / Z > 0"}) {
        DBLkResult* res = dl_direct_execute(s, q);
        while (res->ok && dl_next_record(res)) {
        }
        EXPECT_EQ(res->ok, 0) << q;
    }
    logout(s);
    RawConn k;
    ASSERT_TRUE(k.open(srv.port));
    ASSERT_TRUE(k.put(std::string("login database=NODB user='U' password='P' version='201'") + '\0'));
    std::string want = "Cann't open database:NODB";
    EXPECT_EQ(k.get(5 + want.size()), "F" + wire32((uint32_t)want.size()) + want);
}

TEST_F(TempE2E, GlobalTablesNeedTheirSwitch) {
    start("");
    RDBC* s = login();
    ASSERT_TRUE(s);
    steps(s, {{"CREATE GLOBAL TEMPORARY TABLE G (K INT)", "E5073"}, {"CREATE TEMPORARY TABLE L (K INT)", ""}});
}

TEST_F(TempE2E, RestartLeavesNoTemporaryRowsOrStores) {
    // Commits wait for their redo, so the global table's definition is
    // surely on disk at the kill.
    start("support_global_tab = true;\nddl_timeout = 200;\nstrictly_commit = true;");
    RDBC* s = login(false);
    ASSERT_TRUE(s);
    const std::string stores = "SELECT COUNT(*) FROM SYS_STORES";
    steps(s, {{"CREATE GLOBAL TEMPORARY TABLE G (K INT PRIMARY KEY) ON COMMIT PRESERVE ROWS", ""}, {"COMMIT", ""}});
    std::string before = run(s, stores);
    steps(s, {{"CREATE TEMPORARY TABLE L (K INT PRIMARY KEY)", ""},
              {"INSERT INTO G VALUES (1)", ""},
              {"INSERT INTO L VALUES (1)", ""},
              {"COMMIT", ""},
              // An open transaction's rows in temporary stores at the kill.
              {"INSERT INTO G VALUES (2)", ""},
              {"INSERT INTO L VALUES (2)", ""}});
    EXPECT_EQ(run(s, stores), before);  // temporary stores are no stores of a global chain
    kill(srv.pid, SIGKILL);
    waitpid(srv.pid, nullptr, 0);
    srv.pid = -1;
    logout(s);
    ASSERT_TRUE(srv.start()) << srv.out();
    s = login();
    ASSERT_TRUE(s);
    steps(s, {{"SELECT COUNT(*) FROM G", "0"},
              {"SELECT COUNT(*) FROM L", "E5021"},
              {"INSERT INTO G VALUES (1)", ""},
              {"SELECT COUNT(*) FROM G", "1"}});
    EXPECT_EQ(run(s, stores), before);
}

}  // namespace
