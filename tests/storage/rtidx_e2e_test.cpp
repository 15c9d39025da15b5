// R-tree indexes over the wire against the real executable: CREATE INDEX
// ... INDEXTYPE IS RTREE and the default kind over a geometric column,
// their refusals, spatial queries through the R-tree scan (EXPLAIN shows
// it) answering what the same query gives on a twin table without an
// index, kept through INSERT, UPDATE, DELETE and ROLLBACK, a clean restart
// and a SIGKILL whose redo is replayed at the restart. 40,000 rows over
// 1 MB chunks fill several lets, so lets split during the build, during
// the inserts and before the kill. The let store itself
// is compared with brute force by the component test (rtidx_test).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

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
            else if (t == 5)
                out += std::to_string(c->value.i4);
            else
                out += std::string(var_data(c), c->len);
        }
    }
    return out;
}

class RtIdxE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    RtIdxE2E() : ServerTest("e2e_rtidx_") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start("strictly_commit = true;\r\nmax_trans_modify = 0;"));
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
    // Each spatial condition on G (indexed) against the same on GN (not):
    // the same ids, and EXPLAIN on G shows the R-tree scan.
    void same_as_without_index(const char* phase) {
        static const char* conds[] = {
            "P <@ BOX('(100,100),(300,250)')",
            "P <@ BOX('(0,0),(0,0)')",                                 // a corner point: closed bounds
            "P <@ BOX('(-5,-5),(-1,-1)')",                             // nothing
            "P << POINT('(40,0)')",
            "P >> POINT('(950,0)')",
            "P |>> POINT('(0,960)')",
            "P <<| POINT('(0,30)')",
            "B && BOX('(500,500),(520,530)')",
            "B && BOX('(10,10),(10,10)')",
            "P <@ BOX('(0,0),(50,50)') OR P <@ BOX('(900,900),(999,999)')",
            "P <@ BOX('(0,0),(600,600)') AND P >> POINT('(550,0)')",
            "P <@ BOX('(0,0),(10,10)') AND P <@ BOX('(500,500),(600,600)')",  // disjoint: no rows
            // An AND over an OR: every pair of the two sides' boxes is searched.
            "P <@ BOX('(0,0),(999,999)') AND (P <@ BOX('(0,0),(50,50)') OR P <@ BOX('(900,900),(999,999)'))",
            "P <@ CAST(NULL AS BOX)",
        };
        for (const char* c : conds) {
            std::string q = std::string(" WHERE ") + c + " ORDER BY ID";
            std::string want = run(dba, "SELECT ID FROM GN" + q);
            ASSERT_EQ(want.rfind("E", 0), std::string::npos) << c << ": " << want;
            EXPECT_EQ(run(dba, "SELECT ID FROM G" + q), want) << phase << ": " << c;
            EXPECT_NE(run(dba, "EXPLAIN SELECT ID FROM G" + q).find("RtdxScan"), std::string::npos)
                << phase << ": " << c << "\n"
                << run(dba, "EXPLAIN SELECT ID FROM G" + q);
        }
        EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM G"), run(dba, "SELECT COUNT(*) FROM GN")) << phase;
    }
    // The global stores in use (one row each of SHOW GSTORES).
    size_t count_gstores() {
        DBLkResult* res = dl_direct_execute(dba, "SHOW GSTORES");
        size_t n = 0;
        if (res->ok)
            while (dl_next_record(res)) n++;
        return n;
    }
    // The same statement on both tables.
    void both(const std::string& sql_g, RDBC* r = nullptr) {
        RDBC* c = r ? r : dba;
        ASSERT_EQ(run(c, sql_g), "") << sql_g;
        std::string n = sql_g;
        for (size_t at = n.find(" G "); at != std::string::npos; at = n.find(" G ", at + 1)) n.replace(at, 3, " GN ");
        ASSERT_EQ(run(c, n), "") << n;
    }
};

// One server for the program: the phases run in order on it.
TEST_F(RtIdxE2E, ScansEqualTheTableThroughDmlRollbackRestartAndKill) {
    ASSERT_EQ(run(dba, "CREATE TABLE D(K INT)"), "");
    for (int i = 0; i < 10; i++) ASSERT_EQ(run(dba, "INSERT INTO D VALUES(" + std::to_string(i) + ")"), "");
    ASSERT_EQ(run(dba, "CREATE TABLE N(K INT)"), "");
    ASSERT_EQ(run(dba, "INSERT INTO N SELECT a.K * 100 + b.K * 10 + c.K FROM D a, D b, D c"), "");
    ASSERT_EQ(run(dba, "SELECT COUNT(*) FROM N"), "1000");

    // Refusals, and the default kind over a geometric column is an R-tree.
    ASSERT_EQ(run(dba, "CREATE TABLE R(A INT, P POINT, Q POINT)"), "");
    EXPECT_NE(run(dba, "CREATE INDEX RA ON R(A) INDEXTYPE IS RTREE"), "");
    EXPECT_NE(run(dba, "CREATE INDEX RPQ ON R(P, Q) INDEXTYPE IS RTREE"), "");
    EXPECT_EQ(run(dba, "CREATE INDEX RP ON R(P)"), "");
    EXPECT_EQ(run(dba, "INSERT INTO R VALUES(1, POINT('(1,1)'), NULL)"), "");
    EXPECT_EQ(run(dba, "INSERT INTO R VALUES(2, NULL, NULL)"), "");  // a NULL value has no entry
    EXPECT_EQ(run(dba, "SELECT A FROM R WHERE P <@ BOX('(0,0),(2,2)')"), "1");

    // 40,000 points on a grid with duplicates, and boxes around them; the
    // index on P is built over the rows, the one on B before them.
    for (const char* t : {"G", "GN"})
        ASSERT_EQ(run(dba, std::string("CREATE TABLE ") + t + "(ID INT, P POINT, B BOX)"), "");
    ASSERT_EQ(run(dba, "CREATE INDEX GB ON G(B) INDEXTYPE IS RTREE"), "");
    for (const char* t : {"G", "GN"}) {
        std::string ins = std::string("INSERT INTO ") + t +
                          " SELECT a.K * 1000 + b.K, "
                          "POINT('(' || MOD(a.K * 37 + b.K * 11, 1000) || ',' || MOD(b.K * 53 + a.K, 1000) || ')'), "
                          "BOX('(' || MOD(b.K * 7, 990) || ',' || MOD(a.K * 13 + b.K, 990) || '),(' || "
                          "(MOD(b.K * 7, 990) + MOD(b.K, 9)) || ',' || (MOD(a.K * 13 + b.K, 990) + MOD(a.K, 7)) || ')') "
                          "FROM N a, N b WHERE a.K < 40";
        ASSERT_EQ(run(dba, ins), "") << ins;
    }
    for (const char* t : {"G", "GN"})
        ASSERT_EQ(run(dba, std::string("INSERT INTO ") + t + " VALUES(-1, POINT('(0,0)'), NULL)"), "");
    ASSERT_EQ(run(dba, "CREATE INDEX GP ON G(P) INDEXTYPE IS RTREE"), "");
    ASSERT_NO_FATAL_FAILURE(same_as_without_index("built"));

    // DML, committed and rolled back.
    both("UPDATE G SET P = POINT('(123,124)') WHERE MOD(ID, 17) = 0");
    both("DELETE FROM G WHERE MOD(ID, 5) = 2");
    both("INSERT INTO G SELECT 5000 + K, POINT('(' || K || ',' || K || ')'), BOX('(1,1),(2,2)') FROM N WHERE K < 300");
    RDBC* tx = login(false);
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(run(tx, "DELETE FROM G WHERE ID < 15000"), "");
    EXPECT_EQ(run(tx, "INSERT INTO G VALUES(9001, POINT('(200,200)'), BOX('(500,500),(510,510)'))"), "");
    EXPECT_EQ(run(tx, "UPDATE G SET B = BOX('(10,10),(11,11)') WHERE ID >= 5000"), "");
    EXPECT_EQ(run(tx, "ROLLBACK"), "");
    EXPECT_EQ(run(tx, "SAVEPOINT S1"), "");
    EXPECT_EQ(run(tx, "UPDATE G SET P = POINT('(999,999)') WHERE ID = 1"), "");
    EXPECT_EQ(run(tx, "ROLLBACK TO SAVEPOINT S1"), "");
    EXPECT_EQ(run(tx, "COMMIT"), "");
    logout(tx);
    ASSERT_NO_FATAL_FAILURE(same_as_without_index("after DML"));

    // A clean restart.
    ASSERT_GE(srv.stop(), 0);
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_NO_FATAL_FAILURE(same_as_without_index("after a restart"));

    // SIGKILL after committed changes and with one transaction open: the
    // R-tree records are replayed, the open change is gone. The 20,000
    // rows first split lets (each split a new global store), so the kill
    // also replays splits.
    size_t stores = count_gstores();
    both("INSERT INTO G SELECT 20000 + a.K * 1000 + b.K, POINT('(' || b.K || ',' || MOD(a.K * 31 + b.K, 1000) || ')'), "
         "BOX('(' || MOD(b.K * 3, 990) || ',' || a.K || '),(' || (MOD(b.K * 3, 990) + 2) || ',' || (a.K + 5) || ')') "
         "FROM N a, N b WHERE a.K < 20");
    ASSERT_GT(count_gstores(), stores);
    both("INSERT INTO G SELECT 7000 + K, POINT('(' || (999 - K) || ',' || K || ')'), "
         "BOX('(' || K || ',0),(' || (K + 3) || ',4)') FROM N");
    both("DELETE FROM G WHERE MOD(ID, 7) = 3");
    RDBC* open_tx = login(false);
    ASSERT_NE(open_tx, nullptr);
    EXPECT_EQ(run(open_tx, "INSERT INTO G SELECT 8000 + K, POINT('(5,5)'), BOX('(5,5),(6,6)') FROM N"), "");
    EXPECT_EQ(run(open_tx, "DELETE FROM G WHERE ID < 500"), "");
    ASSERT_EQ(kill(srv.pid, SIGKILL), 0);
    int st = 0;
    waitpid(srv.pid, &st, 0);
    srv.pid = -1;
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_NO_FATAL_FAILURE(same_as_without_index("after a kill"));
    both("INSERT INTO G VALUES(9500, POINT('(1,999)'), BOX('(0,0),(999,999)'))");
    ASSERT_NO_FATAL_FAILURE(same_as_without_index("after a kill and an insert"));
    // TRUNCATE empties the index with the table (its grown chain too); it
    // takes rows again.
    both("TRUNCATE TABLE G ");
    both("INSERT INTO G SELECT K, POINT('(' || K || ',' || (1000 - K) || ')'), BOX('(0,0),(1,1)') FROM N");
    ASSERT_NO_FATAL_FAILURE(same_as_without_index("after TRUNCATE"));
    ASSERT_EQ(run(dba, "REINDEX G.GP"), "");
    ASSERT_NO_FATAL_FAILURE(same_as_without_index("after REINDEX"));

    // A session temporary table: its index lives in the session's own stores; 20,000
    // rows grow its let chain too.
    ASSERT_EQ(run(dba, "CREATE TEMPORARY TABLE TG(K INT, P POINT)"), "");
    ASSERT_EQ(run(dba, "CREATE INDEX TGP ON TG(P) INDEXTYPE IS RTREE"), "");
    ASSERT_EQ(run(dba, "INSERT INTO TG SELECT a.K * 1000 + b.K, POINT('(' || b.K || ',' || MOD(a.K * 7 + b.K, 1000) || ')') "
                       "FROM N a, N b WHERE a.K < 20"),
              "");
    ASSERT_EQ(run(dba, "DELETE FROM TG WHERE MOD(K, 3) = 0"), "");
    for (const char* c : {"P <@ BOX('(10,10),(60,90)')", "P >> POINT('(990,0)')"}) {
        std::string want = run(dba, std::string("SELECT K FROM TG WHERE NVL(") + c + ", FALSE) ORDER BY K");
        EXPECT_EQ(run(dba, std::string("SELECT K FROM TG WHERE ") + c + " ORDER BY K"), want) << c;
        EXPECT_NE(want, "") << c;
    }

    // A local index of a partitioned table: one let table per partition.
    ASSERT_EQ(run(dba, "CREATE TABLE PG(K INT, P POINT) PARTITION BY HASH (K) PARTITIONS 3"), "");
    ASSERT_EQ(run(dba, "INSERT INTO PG SELECT K, POINT('(' || MOD(K * 7, 100) || ',' || MOD(K, 100) || ')') FROM N"),
              "");
    ASSERT_EQ(run(dba, "CREATE INDEX PGP ON PG(P) INDEXTYPE IS RTREE"), "");
    ASSERT_EQ(run(dba, "DELETE FROM PG WHERE MOD(K, 4) = 1"), "");
    for (const char* c : {"P <@ BOX('(10,10),(40,60)')", "P >> POINT('(90,0)')"}) {
        std::string q = std::string("SELECT K FROM PG WHERE ") + c + " ORDER BY K";
        std::string want = run(dba, std::string("SELECT K FROM PG WHERE NVL(") + c + ", FALSE) ORDER BY K");
        EXPECT_EQ(run(dba, q), want) << c;
        EXPECT_NE(want, "") << c;
    }
    EXPECT_EQ(run(dba, "DROP INDEX G.GP"), "");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM G WHERE P <@ BOX('(0,0),(999,999)')"),
              run(dba, "SELECT COUNT(*) FROM GN WHERE P <@ BOX('(0,0),(999,999)')"));
}

}  // namespace
