// Bitmap indexes over the wire against the real executable: CREATE INDEX
// ... INDEXTYPE IS BITMAP over an empty table and over a table of 100,000 rows (with chunks
// of 1 MB, so the lets split many times during the build), the row length
// limit, a failed build leaving no index, INSERT, UPDATE, DELETE, ROLLBACK
// and ROLLBACK TO SAVEPOINT on indexed tables with queries answering as
// before, and a SIGKILL with the bitmap lets' redo replayed at the restart.
// The contents of the lets are compared with the rows by the component
// tests (bmpidx_test); the scans that read them come with the query paths.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "links/native.h"
#include "storage/row.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"

namespace {

// The rows of a query as "v,v;v,v;..." ("-" NULL), or "E<code>" of a failed
// statement; "" for a statement without rows.
std::string run(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (!res->ok) {
        std::string e = res->err_text ? res->err_text : "";
        size_t end = e.find(']');
        return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
    }
    std::string out;
    int n = dl_get_col_num(res);
    if (n <= 0) return out;
    bool first = true;
    for (Record* row; (row = dl_next_record(res)); first = false) {
        if (!first) out += ";";
        for (int i = 0; i < n; i++) {
            if (i) out += ",";
            LMVar* c = &rec_cells(row)[i];
            int t = dl_get_col_typeid(res, i);
            if (var_is_null(c))
                out += "-";
            else if (t == 6)
                out += std::to_string(c->value.i8);
            else if (t == 30 || t == 29 || t == 31)
                out += std::string(var_data(c), c->len);
            else
                out += std::to_string(c->value.i4);
        }
    }
    return out;
}

class BmpIdxE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    BmpIdxE2E() : ServerTest("e2e_bmpidx_") {}
    void SetUp() override {
        // The kill below counts on every acknowledged commit. B-tree rows may
        // be longer than 1024 bytes here; bitmap rows never are.
        ASSERT_NO_FATAL_FAILURE(
            start("strictly_commit = true;\r\ndef_index_row_length = 4000;\r\nmax_trans_modify = 0;"));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    void restart() {
        bool ok = srv.start();
        if (!ok) (void)!system(("tail -n 60 '" + srv.root + "'/srv.err 1>&2").c_str());
        ASSERT_TRUE(ok) << srv.out();
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    // The answers every check compares: counts per key class through the
    // columns the bitmap indexes cover.
    std::string summary() {
        return run(dba, "SELECT COUNT(*), COUNT(DISTINCT C), COUNT(DISTINCT G) FROM B") + "|" +
               run(dba, "SELECT COUNT(*) FROM B WHERE C = 'c7'") + "|" +
               run(dba, "SELECT COUNT(*) FROM B WHERE G = 3");
    }
};

// One server for the whole program: the phases below run in order on it.
TEST_F(BmpIdxE2E, IndexesAreBuiltKeptThroughDmlAndReplayedAfterAKill) {
    ASSERT_EQ(run(dba, "CREATE TABLE N(K INT)"), "");
    for (int i = 0; i < 1000; i++) ASSERT_EQ(run(dba, "INSERT INTO N VALUES(" + std::to_string(i) + ")"), "");

    // Over an empty table, then rows arrive.
    ASSERT_EQ(run(dba, "CREATE TABLE E(X VARCHAR(2000), Y INT)"), "");
    ASSERT_EQ(run(dba, "CREATE INDEX EX ON E(X) INDEXTYPE IS BITMAP"), "");
    EXPECT_EQ(run(dba, "INSERT INTO E VALUES(NULL, 1)"), "");  // a NULL first key is not indexed
    EXPECT_EQ(run(dba, "INSERT INTO E VALUES('" + std::string(1004, 'a') + "', 2)"), "");
    EXPECT_EQ(run(dba, "INSERT INTO E VALUES('" + std::string(1005, 'b') + "', 3)"), "E12001");
    EXPECT_EQ(run(dba, "SELECT Y FROM E ORDER BY Y"), "1;2");
    EXPECT_EQ(run(dba, "DELETE FROM E WHERE Y = 2"), "");
    // A build that meets a row too long for the index fails and leaves no index.
    ASSERT_EQ(run(dba, "CREATE TABLE F(X VARCHAR(2000))"), "");
    ASSERT_EQ(run(dba, "INSERT INTO F VALUES('" + std::string(1005, 'f') + "')"), "");
    EXPECT_EQ(run(dba, "CREATE INDEX FX ON F(X) INDEXTYPE IS BITMAP"), "E12001");
    EXPECT_EQ(run(dba, "CREATE INDEX FX ON F(X) INDEXTYPE IS BITMAP"), "E12001");  // the name is free again
    EXPECT_EQ(run(dba, "DELETE FROM F"), "");
    EXPECT_EQ(run(dba, "CREATE INDEX FX ON F(X) INDEXTYPE IS BITMAP"), "");

    // A partitioned table: its local index keeps one let table per partition.
    ASSERT_EQ(run(dba, "CREATE TABLE P(K INT, V VARCHAR(10)) PARTITION BY HASH (K) PARTITIONS 3"), "");
    ASSERT_EQ(run(dba, "INSERT INTO P SELECT K, 'v' || MOD(K, 4) FROM N"), "");
    ASSERT_EQ(run(dba, "CREATE INDEX PV ON P(V) INDEXTYPE IS BITMAP"), "");
    EXPECT_EQ(run(dba, "UPDATE P SET V = 'w' WHERE K < 100"), "");
    EXPECT_EQ(run(dba, "DELETE FROM P WHERE V = 'v1'"), "");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM P WHERE V = 'w'"), "100");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM P"), "775");

    // Global partitions of unlike sizes by K, which the key does not hold,
    // built by partitions (PARALLEL: each partition's rows routed and
    // sorted first) and row by row: each holds per partition the rows that
    // route there and answers as the full scans (V || '' keeps the index
    // out), also after an update moves rows between keys.
    ASSERT_EQ(run(dba, "DROP INDEX P.PV"), "");
    const std::string gparts = " GLOBAL PARTITION BY RANGE (K) PARTITIONS (P1 VALUES LESS THAN (300), P2 VALUES LESS "
                               "THAN (700), P3 VALUES LESS THAN (MAXVALUES))";
    const char* const ranges[] = {"K < 300", "K >= 300 AND K < 700", "K >= 700"};
    for (const char* how : {" PARALLEL", ""}) {
        size_t from = srv.out().size();
        ASSERT_EQ(run(dba, "CREATE INDEX PG ON P(V) INDEXTYPE IS BITMAP" + gparts + how), "") << how;
        std::string out = srv.out().substr(from);
        for (int p = 0; p < 3; p++) {
            std::string line = "P.PG(part:" + std::to_string(p) + ") built,index rows: ";
            size_t at = out.find(line);
            if (!*how) {
                EXPECT_EQ(at, std::string::npos) << "row by row prints no partition line";
                continue;
            }
            ASSERT_NE(at, std::string::npos) << out;
            EXPECT_EQ(std::to_string(std::stol(out.substr(at + line.size()))),
                      run(dba, std::string("SELECT COUNT(*) FROM P WHERE ") + ranges[p]))
                << "partition " << p;
        }
        for (const char* step : {"", "UPDATE P SET V = 'v3' WHERE K BETWEEN 250 AND 750 AND V = 'v2'"}) {
            if (*step) ASSERT_EQ(run(dba, step), "");
            for (const char* v : {"v2", "v3", "w"}) {
                std::string q = std::string("SELECT COUNT(*), SUM(K) FROM P WHERE V = '") + v + "'";
                EXPECT_NE(run(dba, "EXPLAIN " + q).find("BitmapScan"), std::string::npos) << q;
                EXPECT_EQ(run(dba, q), run(dba, std::string("SELECT COUNT(*), SUM(K) FROM P WHERE V || '' = '") + v + "'"))
                    << how << " " << step << ": " << q;
            }
        }
        ASSERT_EQ(run(dba, "DROP INDEX P.PG"), "");
    }

    // 100,000 rows, 50 keys of C and 7 of G; then the indexes.
    ASSERT_EQ(run(dba, "CREATE TABLE B(ID INT, C VARCHAR(200), G INT, PAD VARCHAR(100))"), "");
    ASSERT_EQ(run(dba, "INSERT INTO B SELECT a.K * 1000 + b.K, 'c' || MOD(b.K, 50), MOD(a.K, 7), 'p' "
                       "FROM N a, N b WHERE a.K < 100"),
              "");
    std::string before = summary();
    ASSERT_EQ(before, "100000,50,7|2000|14000");
    ASSERT_EQ(run(dba, "CREATE INDEX BC ON B(C) INDEXTYPE IS BITMAP"), "");
    ASSERT_EQ(run(dba, "CREATE INDEX BG ON B(G, C) INDEXTYPE IS BITMAP"), "");
    EXPECT_EQ(summary(), before);

    // DML keeps the indexes; a rolled-back transaction and a savepoint leave
    // the committed rows.
    EXPECT_EQ(run(dba, "UPDATE B SET C = 'u', G = 9 WHERE ID < 3000"), "");
    EXPECT_EQ(run(dba, "DELETE FROM B WHERE MOD(ID, 10) = 1"), "");
    EXPECT_EQ(run(dba, "INSERT INTO B SELECT 200000 + K, 'n', MOD(K, 3), 'p' FROM N"), "");
    RDBC* tx = login(false);
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(run(tx, "DELETE FROM B WHERE C = 'c7'"), "");
    EXPECT_EQ(run(tx, "INSERT INTO B VALUES(-1, 'c7', 3, 'x')"), "");
    EXPECT_EQ(run(tx, "ROLLBACK"), "");
    EXPECT_EQ(run(tx, "UPDATE B SET G = 3 WHERE ID = 5"), "");
    EXPECT_EQ(run(tx, "SAVEPOINT S1"), "");
    EXPECT_EQ(run(tx, "DELETE FROM B WHERE G = 3"), "");
    EXPECT_EQ(run(tx, "ROLLBACK TO SAVEPOINT S1"), "");
    EXPECT_EQ(run(tx, "COMMIT"), "");
    logout(tx);
    std::string after = summary();
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM B WHERE C = 'u'"), "2700");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM B WHERE C = 'n'"), "1000");

    // SIGKILL with a transaction open: the bitmap lets' records are replayed
    // at the restart, the open change is gone and the indexes go on taking
    // changes.
    RDBC* open_tx = login(false);
    ASSERT_NE(open_tx, nullptr);
    EXPECT_EQ(run(open_tx, "INSERT INTO B SELECT 300000 + K, 'k', 1, 'p' FROM N"), "");
    EXPECT_EQ(run(open_tx, "DELETE FROM B WHERE C = 'c9'"), "");
    ASSERT_EQ(kill(srv.pid, SIGKILL), 0);
    int st = 0;
    waitpid(srv.pid, &st, 0);
    srv.pid = -1;
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(summary(), after);
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM B WHERE C = 'k'"), "0");
    EXPECT_EQ(run(dba, "DELETE FROM B WHERE C = 'n'"), "");
    EXPECT_EQ(run(dba, "INSERT INTO B VALUES(7, 'c7', 3, 'y')"), "");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM B WHERE C = 'n'"), "0");
    EXPECT_EQ(run(dba, "DROP INDEX B.BG"), "");
    EXPECT_EQ(run(dba, "CREATE INDEX BG ON B(G) INDEXTYPE IS BITMAP"), "");
    ASSERT_GE(srv.stop(), 0);
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(run(dba, "INSERT INTO B VALUES(8, 'c8', 4, 'z')"), "");
    EXPECT_EQ(run(dba, "DELETE FROM B WHERE ID = 8"), "");
    // TRUNCATE empties the index with the table; it takes rows again.
    EXPECT_EQ(run(dba, "TRUNCATE TABLE E"), "");
    EXPECT_EQ(run(dba, "INSERT INTO E VALUES('z', 5)"), "");
    EXPECT_EQ(run(dba, "DELETE FROM E WHERE X = 'z'"), "");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM E"), "0");
}

}  // namespace
