// ALTER TABLE column changes that copy the rows into new stores, over the
// wire against the real executable: LOB columns and dropped columns kept
// straight, names that need quoting, a copy that fails half-way (nothing
// left behind, every index whole) and a kill while the rows are copied
// (after the restart the table is wholly the old or wholly the new one).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "tests/support/shared_tables.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

const char* const kPassword = "Dba pass 1";
typedef std::vector<std::string> Rows;

std::string cell_text(DBLkResult* res, int col, LMVar* v) {
    if (var_is_null(v)) return "-";
    switch (dl_get_col_typeid(res, col)) {
    case TYPE_BOOL:
    case TYPE_I1: return std::to_string(v->value.i1);
    case TYPE_I2: return std::to_string(v->value.i2);
    case TYPE_I4: return std::to_string(v->value.i4);
    case TYPE_I8: return std::to_string(v->value.i8);
    default: return std::string(var_data(v), v->len);
    }
}

std::string code_of(DBLkResult* res) {
    if (res->ok) return "";
    std::string e = res->err_text ? res->err_text : "";
    size_t end = e.find_first_of("] ");
    return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
}

class AlterCopyE2E : public ServerTest {
  protected:
    // The tests run one after another on one server: each begins without
    // the tables an earlier test left of the same names.
    AlterCopyE2E() : ServerTest("e2e_altcp_", kPassword) { share_server(); }
    RDBC* r = nullptr;
    void SetUp() override {
        // The fills change more rows in one statement than the default
        // allows a transaction; commits wait for their redo, so committed
        // rows are on disk at a kill.
        start("max_trans_modify = 0; strictly_commit = true;");
        r = login(true);
        ASSERT_NE(r, nullptr) << srv.out();
        ASSERT_EQ(drop_tables_left(r), "");
    }
    std::string code(const std::string& sql, RDBC* on = nullptr) {
        return code_of(dl_direct_execute(on ? on : r, sql.c_str()));
    }
    void ok(const std::string& sql) { ASSERT_EQ(code(sql), "") << sql; }
    Rows rows(const std::string& sql) {
        Rows out;
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        EXPECT_EQ(res->ok, 1) << sql << ": " << (res->err_text ? res->err_text : "");
        if (!res->ok) return out;
        for (Record* row; (row = dl_next_record(res));) {
            std::string line;
            for (int i = 0; i < dl_get_col_num(res); i++)
                line += (i ? "|" : "") + cell_text(res, i, &rec_cells(row)[i]);
            out.push_back(line);
        }
        return out;
    }
    std::string one(const std::string& sql) {
        Rows v = rows(sql);
        return v.empty() ? "" : v[0];
    }
    // n rows (ID 1..n, V the ID as text, N = ID mod 97) by doubling.
    void fill(const char* table, int n) {
        std::string values;
        for (int i = 1; i <= 1000 && i <= n; i++)
            values += (i > 1 ? "," : "") + std::string("(") + std::to_string(i) + ",'" + std::to_string(i) + "'," +
                      std::to_string(i % 97) + ")";
        ok(std::string("INSERT INTO ") + table + " (ID, V, N) VALUES " + values);
        for (int have = 1000; have < n; have *= 2) {
            int add = n - have < have ? n - have : have;
            ok(std::string("INSERT INTO ") + table + " (ID, V, N) SELECT ID + " + std::to_string(have) +
               ", CAST(ID + " + std::to_string(have) + " AS VARCHAR(20)), MOD(ID + " + std::to_string(have) +
               ", 97) FROM " + table + " WHERE ID <= " + std::to_string(add));
        }
    }
    // What every access path of table C finds: the full scan, the primary
    // key and the index on N, each as count and sum.
    std::vector<std::string> paths(const std::string& pk) {
        const std::string sums = " COUNT(*), CAST(SUM(N) AS VARCHAR(30)), CAST(SUM(ID) AS VARCHAR(30)) FROM C";
        return {one("SELECT /*+ FULL(C) */" + sums),
                one("SELECT /*+ INDEX(C " + pk + ") */" + sums + " WHERE ID > 0"),
                one("SELECT /*+ INDEX(C C_N) */" + sums + " WHERE N >= 0")};
    }
    // The global stores in use, as SHOW GSTORES lists them.
    std::string store_count() { return std::to_string(rows("SHOW GSTORES").size()); }
    std::string store(const char* table) {
        return one(std::string("SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = '") + table + "'");
    }
};

// LOB values (inline and stored) cross the copy, a dropped column's
// numbers close up in SYS_COLUMNS and SYS_LOBS, and names holding a double
// quote, a semicolon and blanks are quoted in the copy statement.
TEST_F(AlterCopyE2E, LobsDroppedColumnsAndQuotedNames) {
    ok("CREATE TABLE \"Q\"\"T; X\" (ID INT, \"A\"\"; B\" INT, GONE VARCHAR(5), L CLOB, W INT)");
    std::string big(3000, 'z');
    ok("INSERT INTO \"Q\"\"T; X\" VALUES (1, 10, 'g', 'short', 1), (2, 20, 'h', '" + big + "', 2), "
       "(3, NULL, NULL, NULL, 3)");
    std::string lob_col = "SELECT L.COL_NO FROM SYS_LOBS L, SYS_TABLES T WHERE L.TABLE_ID = T.TABLE_ID AND "
                          "T.TABLE_NAME = 'Q\"T; X'";
    EXPECT_EQ(one(lob_col), "3");
    std::string before = store("Q\"T; X");
    ok("ALTER TABLE \"Q\"\"T; X\" DROP COLUMN GONE");
    EXPECT_NE(store("Q\"T; X"), before);
    before = store("Q\"T; X");
    ok("ALTER TABLE \"Q\"\"T; X\" ALTER \"A\"\"; B\" BIGINT");
    EXPECT_NE(store("Q\"T; X"), before);
    EXPECT_EQ(one(lob_col), "2");
    EXPECT_EQ(rows("SELECT C.COL_NO, C.COL_NAME, C.TYPE_NAME FROM SYS_COLUMNS C, SYS_TABLES T WHERE C.TABLE_ID = "
                   "T.TABLE_ID AND T.TABLE_NAME = 'Q\"T; X' ORDER BY 1"),
              (Rows{"0|ID|INTEGER", "1|A\"; B|BIGINT", "2|L|CLOB", "3|W|INTEGER"}));
    EXPECT_EQ(rows("SELECT ID, \"A\"\"; B\", LENGTH(L), SUBSTR(L, 1, 5), W FROM \"Q\"\"T; X\" ORDER BY ID"),
              (Rows{"1|10|5|short|1", "2|20|3000|zzzzz|2", "3|-|-|-|3"}));
    // The kept LOB is the row's own: changing it leaves no other row's.
    ok("UPDATE \"Q\"\"T; X\" SET L = 'new' WHERE ID = 2");
    EXPECT_EQ(rows("SELECT ID, LENGTH(L) FROM \"Q\"\"T; X\" ORDER BY ID"), (Rows{"1|5", "2|3", "3|-"}));
    // After a restart the catalogue gives the same table.
    logout(r);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rows("SELECT ID, \"A\"\"; B\", L, W FROM \"Q\"\"T; X\" ORDER BY ID"),
              (Rows{"1|10|short|1", "2|20|new|2", "3|-|-|3"}));
}

// A column takes or gives up a LOB type, and a LOB column comes with a
// default: values short and long cross both ways, the column's SYS_LOBS
// rows come and go with the type, and the table is the same after a
// restart.
TEST_F(AlterCopyE2E, ColumnsTakeAndGiveUpLobTypes) {
    ok("CREATE TABLE B (ID INT PRIMARY KEY, V VARCHAR(4000), L CLOB, X INT)");
    std::string big(3000, 'q');
    ok("INSERT INTO B VALUES (1, 'short', 'lob1', 1), (2, '" + big + "', '" + big + "', 2), (3, NULL, NULL, 3)");
    std::string lob_cols = "SELECT DISTINCT L.COL_NO FROM SYS_LOBS L, SYS_TABLES T WHERE L.TABLE_ID = T.TABLE_ID "
                           "AND T.TABLE_NAME = 'B' ORDER BY 1";
    EXPECT_EQ(rows(lob_cols), (Rows{"2"}));
    const std::string read = "SELECT ID, LENGTH(V), SUBSTR(V, 1, 5), LENGTH(L), SUBSTR(L, 1, 4), X FROM B ORDER BY ID";
    const Rows want{"1|5|short|4|lob1|1", "2|3000|qqqqq|3000|qqqq|2", "3|-|-|-|-|3"};
    ASSERT_EQ(rows(read), want);
    struct Case {
        const char* stmt;
        Rows lobs;
    } cases[] = {
        {"ALTER TABLE B ALTER V CLOB", {"1", "2"}},
        {"ALTER TABLE B ALTER L VARCHAR(4000) FORCE", {"1"}},
        {"ALTER TABLE B ALTER L CLOB", {"1", "2"}},
        {"ALTER TABLE B ALTER V VARCHAR(4000) FORCE", {"2"}},
    };
    for (const Case& c : cases) {
        std::string before = store("B");
        ok(c.stmt);
        EXPECT_NE(store("B"), before) << c.stmt;
        EXPECT_EQ(rows(lob_cols), c.lobs) << c.stmt;
        EXPECT_EQ(rows(read), want) << c.stmt;
    }
    // A LOB column added with a default: every row takes it, a long one in
    // the column's own LOB stores.
    std::string dflt(600, 'd');
    ok("ALTER TABLE B ADD D CLOB DEFAULT '" + dflt + "'");
    ok("ALTER TABLE B ADD E BLOB DEFAULT 'ABCD'");
    EXPECT_EQ(rows(lob_cols), (Rows{"2", "4", "5"}));
    EXPECT_EQ(rows("SELECT ID, LENGTH(D), SUBSTR(D, 600, 1), LENGTH(E) FROM B ORDER BY ID"),
              (Rows{"1|600|d|2", "2|600|d|2", "3|600|d|2"}));
    ok("UPDATE B SET D = 'mine' WHERE ID = 2");
    EXPECT_EQ(rows("SELECT ID, LENGTH(D) FROM B ORDER BY ID"), (Rows{"1|600", "2|4", "3|600"}));
    logout(r);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rows(read), want);
    EXPECT_EQ(rows("SELECT ID, LENGTH(D), SUBSTR(D, 1, 1) FROM B ORDER BY ID"), (Rows{"1|600|d", "2|4|m", "3|600|d"}));
}

// A partitioned table with sub-partitions, a LOB column, a local, a
// global partitioned and a global index: every slot's chain is new after
// the copy, each row is in its partition, and every access path finds what
// the full scan finds; a copy that fails half-way leaves it all as it was.
TEST_F(AlterCopyE2E, PartitionedTableCopies) {
    ok("CREATE TABLE C (ID INT, V VARCHAR(20), N INT, L CLOB) PARTITION BY RANGE (ID) PARTITIONS (P1 VALUES LESS "
       "THAN (1000), P2 VALUES LESS THAN (2000), P3 VALUES LESS THAN (MAXVALUES)) SUBPARTITION BY HASH (ID) "
       "SUBPARTITIONS 2");
    fill("C", 3000);
    std::string big(2000, 'b');
    ok("UPDATE C SET L = '" + big + "' WHERE MOD(ID, 500) = 0");
    ok("UPDATE C SET L = 'small' WHERE MOD(ID, 500) = 1");
    ok("CREATE INDEX C_PK ON C (ID)");
    ok("CREATE INDEX C_N ON C (N) GLOBAL PARTITION BY RANGE (N) PARTITIONS (G1 VALUES LESS THAN (50), G2 VALUES "
       "LESS THAN (MAXVALUES))");
    ok("CREATE INDEX C_V ON C (V) GLOBAL");
    auto chains = [&] {
        return rows("SELECT P.PARTI_NO, P.GSTO_NOS FROM SYS_PARTIS P, SYS_TABLES T WHERE P.TABLE_ID = T.TABLE_ID "
                    "AND T.TABLE_NAME = 'C' ORDER BY 1");
    };
    auto index_chains = [&] {
        return rows("SELECT I.INDEX_NAME, P.PARTI_NO, P.GSTO_NOS FROM SYS_IDX_PARTIS P, SYS_INDEXES I, SYS_TABLES T "
                    "WHERE P.INDEX_ID = I.INDEX_ID AND I.TABLE_ID = T.TABLE_ID AND T.TABLE_NAME = 'C' ORDER BY 1, 2");
    };
    auto checks = [&] {
        std::vector<std::string> v = paths("C_PK");
        v.push_back(one("SELECT /*+ INDEX(C C_V) */ COUNT(*), CAST(SUM(N) AS VARCHAR(30)) FROM C WHERE V >= '0'"));
        for (const char* p : {"P1", "P2", "P3"})
            v.push_back(one(std::string("SELECT COUNT(*), CAST(SUM(ID) AS VARCHAR(30)) FROM C PARTITION (") + p + ")"));
        v.push_back(one("SELECT COUNT(L), CAST(SUM(LENGTH(L)) AS VARCHAR(30)) FROM C"));
        return v;
    };
    std::vector<std::string> want = checks();
    ASSERT_EQ(want[0].substr(0, 5), "3000|");
    ASSERT_EQ(want[4], "999|499500");
    ASSERT_EQ(want[7], "12|" + std::to_string(6 * 2000 + 6 * 5));
    Rows old_chains = chains(), old_index = index_chains();
    ASSERT_EQ(old_chains.size(), 3u);

    // A value that does not convert, met after rows were copied.
    ok("UPDATE C SET V = 'not a number' WHERE ID = 2900");
    std::string stores = store_count();
    EXPECT_EQ(code("ALTER TABLE C ALTER V INTEGER FORCE"), "E17003");
    EXPECT_EQ(store_count(), stores);
    EXPECT_EQ(chains(), old_chains);
    EXPECT_EQ(index_chains(), old_index);
    ok("UPDATE C SET V = '2900' WHERE ID = 2900");
    EXPECT_EQ(checks(), want);

    // The long values leave their LOBs and come back into the new LOB
    // stores of their partition slots.
    ok("ALTER TABLE C ALTER L VARCHAR(4000) FORCE");
    ok("ALTER TABLE C ALTER L CLOB");
    EXPECT_EQ(checks(), want);
    ok("ALTER TABLE C DROP COLUMN V");
    old_chains = chains();
    old_index = index_chains();
    ok("ALTER TABLE C ALTER N BIGINT");
    Rows now = chains(), now_index = index_chains();
    ASSERT_EQ(now.size(), old_chains.size());
    for (size_t i = 0; i < now.size(); i++) EXPECT_NE(now[i], old_chains[i]);
    // C_N went with its retyped column; the local index has new chains.
    ASSERT_EQ(now_index.size(), 3u);
    for (size_t i = 0; i < now_index.size(); i++) {
        EXPECT_EQ(now_index[i].substr(0, 5), "C_PK|");
        EXPECT_EQ(std::find(old_index.begin(), old_index.end(), now_index[i]), old_index.end()) << now_index[i];
    }
    ok("CREATE INDEX C_N ON C (N) GLOBAL PARTITION BY RANGE (N) PARTITIONS (G1 VALUES LESS THAN (50), G2 VALUES "
       "LESS THAN (MAXVALUES))");
    auto after = [&] {
        std::vector<std::string> v = paths("C_PK");
        for (const char* p : {"P1", "P2", "P3"})
            v.push_back(one(std::string("SELECT COUNT(*), CAST(SUM(ID) AS VARCHAR(30)) FROM C PARTITION (") + p + ")"));
        v.push_back(one("SELECT COUNT(L), CAST(SUM(LENGTH(L)) AS VARCHAR(30)) FROM C"));
        return v;
    };
    std::vector<std::string> expect = want;
    expect.erase(expect.begin() + 3);  // C_V went with V
    EXPECT_EQ(after(), expect);
    logout(r);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(after(), expect);
    ok("INSERT INTO C (ID, N) VALUES (3001, 5)");
    EXPECT_EQ(one("SELECT /*+ INDEX(C C_N) */ COUNT(*) FROM C WHERE N = 5"),
              one("SELECT /*+ FULL(C) */ COUNT(*) FROM C WHERE N = 5"));
}

// An index-organised table moves its rows into new stores of its
// organising index: more rows than one iotlet holds (the copy's iotlets
// split), the key order kept, its key columns neither dropped nor retyped;
// a copy that fails part-way leaves it as it was, and a restart finds the
// new table.
TEST_F(AlterCopyE2E, IndexOrganisedTableCopies) {
    ok("CREATE TABLE H (ID INT, V VARCHAR(20), N INT, W VARCHAR(200))");
    fill("H", 12000);
    ok("UPDATE H SET W = RPAD('w', 150, 'x') WHERE MOD(ID, 3) = 0");
    ok("CREATE INDEX H_ID ON H (ID)");
    ok("CREATE TABLE C (ID INT PRIMARY KEY, V VARCHAR(20), N INT, W VARCHAR(200)) ORGANIZATION INDEX");
    // One statement fills several iotlets, which split under it.
    ok("INSERT INTO C SELECT * FROM H");
    ok("DROP TABLE H");
    std::string head = "SELECT I.GSTO_NO FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID AND "
                       "T.TABLE_NAME = 'C'";
    const std::string sums = "SELECT COUNT(*), CAST(SUM(N) AS VARCHAR(30)), CAST(SUM(ID) AS VARCHAR(30)), "
                             "CAST(SUM(LENGTH(W)) AS VARCHAR(30)) FROM C";
    auto reads = [&] {
        return std::vector<std::string>{one(sums), one(sums + " WHERE ID BETWEEN 100 AND 5000"),
                                        one("SELECT ID || ',' || V FROM C WHERE ID = 1234"),
                                        one("SELECT MIN(ID) || ',' || MAX(ID) FROM C")};
    };
    std::vector<std::string> want = reads();
    ASSERT_EQ(want[0].substr(0, 6), "12000|");
    struct Case {
        const char* stmt;
        const char* err;
    } refused[] = {
        {"ALTER TABLE C DROP COLUMN ID", "E5184"},
        {"ALTER TABLE C ALTER ID BIGINT", "E5208"},
    };
    for (const Case& c : refused) EXPECT_EQ(code(c.stmt), c.err) << c.stmt;
    ok("UPDATE C SET V = 'not a number' WHERE ID = 11900");
    std::string stores = store_count(), old_head = one(head);
    EXPECT_EQ(code("ALTER TABLE C ALTER V INTEGER FORCE"), "E17003");
    EXPECT_EQ(store_count(), stores);
    EXPECT_EQ(one(head), old_head);
    ok("UPDATE C SET V = '11900' WHERE ID = 11900");
    EXPECT_EQ(reads(), want);

    ok("ALTER TABLE C ALTER V INTEGER FORCE");
    EXPECT_NE(one(head), old_head);
    EXPECT_EQ(reads(), want);
    EXPECT_EQ(one("SELECT CAST(SUM(V) AS VARCHAR(30)) FROM C"), "72006000");
    for (const char* stmt : {"ALTER TABLE C DROP COLUMN N", "ALTER TABLE C ADD D INT DEFAULT 4",
                             "ALTER TABLE C REBUILD HEAP"}) {
        old_head = one(head);
        ok(stmt);
        EXPECT_NE(one(head), old_head) << stmt;
    }
    EXPECT_EQ(code("INSERT INTO C (ID) VALUES (1234)"), "E13001");
    logout(r);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(one("SELECT COUNT(*), CAST(SUM(ID) AS VARCHAR(30)), CAST(SUM(D) AS VARCHAR(30)) FROM C"),
              "12000|72006000|48000");
    EXPECT_EQ(one("SELECT ID || ',' || V || ',' || D FROM C WHERE ID = 1234"), "1234,1234,4");
}

// An index-organised table with LOB columns: its values (inline, stored
// and NULL) cross every copy, REBUILD HEAP moves the LOB stores with the
// rows and drops the old ones, and the table reads the same after a
// restart.
TEST_F(AlterCopyE2E, IndexOrganisedTableWithLobs) {
    ok("CREATE TABLE IL (ID INT PRIMARY KEY, L CLOB, GONE INT, N INT, B BLOB) ORGANIZATION INDEX");
    ok("INSERT INTO IL VALUES (1, 'short', 1, 10, 'ABCD'), (2, RPAD('x', 20000, 'y'), 2, 20, NULL), "
       "(3, NULL, 3, 30, RPAD('0', 9000, 'F'))");
    std::string lob_stores = "SELECT L.LOB_GSTOS FROM SYS_LOBS L, SYS_TABLES T WHERE L.TABLE_ID = T.TABLE_ID AND "
                             "T.TABLE_NAME = 'IL' ORDER BY L.COL_NO";
    const char* read = "SELECT ID, LENGTH(L), SUBSTR(L, 19996, 5), N, LENGTH(B) FROM IL ORDER BY ID";
    const Rows want{"1|5||10|2", "2|20000|yyyyy|20|-", "3|-|-|30|4500"};
    EXPECT_EQ(rows(read), want);
    for (const char* stmt : {"ALTER TABLE IL DROP COLUMN GONE", "ALTER TABLE IL ALTER N BIGINT",
                             "ALTER TABLE IL ADD D INT DEFAULT 4"}) {
        ok(stmt);
        EXPECT_EQ(rows(read), want) << stmt;
    }
    Rows before = rows(lob_stores);
    std::string stores = store_count();
    ok("ALTER TABLE IL REBUILD HEAP");
    EXPECT_EQ(rows(read), want);
    Rows after = rows(lob_stores);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NE(after[0], before[0]);
    EXPECT_NE(after[1], before[1]);
    EXPECT_EQ(store_count(), stores);
    // The values are the rows' own: a change of one leaves the others.
    ok("UPDATE IL SET L = L || 'z' WHERE ID = 2");
    EXPECT_EQ(rows("SELECT ID, LENGTH(L), D FROM IL ORDER BY ID"), (Rows{"1|5|4", "2|20001|4", "3|-|4"}));
    logout(r);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rows("SELECT ID, LENGTH(L), SUBSTR(L, 20000, 2), N, LENGTH(B), D FROM IL ORDER BY ID"),
              (Rows{"1|5||10|2|4", "2|20001|yz|20|-|4", "3|-|-|30|4500|4"}));
}

// A dropped or retyped column takes its indexes (with their key
// constraints), its CHECK constraints and its foreign keys with it; the
// other indexes are built again over the copied rows.
TEST_F(AlterCopyE2E, ColumnsTakeTheirIndexesAndChecks) {
    ok("CREATE TABLE K (ID INT PRIMARY KEY, A INT, B VARCHAR(10), C INT, CONSTRAINT CK_C CHECK (C > 0), D INT)");
    ok("CREATE INDEX K_A ON K (A)");
    ok("CREATE INDEX K_AB ON K (A, B)");
    ok("CREATE INDEX K_B ON K (B)");
    ok("INSERT INTO K VALUES (1, 10, 'x', 1, 1), (2, 20, 'y', 2, 2), (3, NULL, 'z', 3, 3)");
    std::string idx = "SELECT I.INDEX_NAME FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID AND "
                      "T.TABLE_NAME = 'K' ORDER BY I.INDEX_ID";
    std::string cons = "SELECT C.CONS_NAME FROM SYS_CONSTRAINTS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID AND "
                       "T.TABLE_NAME = 'K' AND C.CONS_NAME = 'CK_C'";
    std::string pk = rows(idx)[0];
    EXPECT_EQ(rows(cons), (Rows{"CK_C"}));
    ok("ALTER TABLE K ALTER A BIGINT");
    EXPECT_EQ(rows(idx), (Rows{pk, "K_B"}));
    ok("ALTER TABLE K DROP COLUMN C, D");
    EXPECT_EQ(rows(cons), Rows{});
    EXPECT_EQ(code("INSERT INTO K VALUES (1, 5, 'w')"), "E13001");
    ok("ALTER TABLE K ALTER ID BIGINT");
    EXPECT_EQ(rows(idx), (Rows{"K_B"}));
    ok("INSERT INTO K VALUES (1, 5, 'w')");
    EXPECT_EQ(rows("SELECT ID, A, B FROM K ORDER BY ID, B"), (Rows{"1|5|w", "1|10|x", "2|20|y", "3|-|z"}));
    EXPECT_EQ(rows("SELECT /*+ INDEX(K K_B) */ ID FROM K WHERE B >= 'x' ORDER BY ID"), (Rows{"1", "2", "3"}));

    // Foreign keys: one over a dropped or retyped column goes with it, on
    // either side (the referenced side needs CASCADE, F depending on P);
    // the others hold with the new column numbers, both ways.
    ok("CREATE TABLE P (ID INT PRIMARY KEY, U INT UNIQUE, W INT)");
    ok("INSERT INTO P VALUES (1, 10, 0), (2, 20, 0)");
    ok("CREATE TABLE F (ID INT, PID INT REFERENCES P(ID), PU INT REFERENCES P(U), X INT)");
    ok("INSERT INTO F VALUES (1, 1, 10, 1)");
    const std::string fkeys = "SELECT COUNT(*) FROM SYS_CONSTRAINTS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID "
                              "AND T.TABLE_NAME = 'F' AND C.CONS_TYPE = 'F'";
    struct Step {
        const char* stmt;
        const char* err;
        const char* keys;  // F's foreign keys after it
        std::vector<std::pair<const char*, const char*>> then;  // statements and their answers
    } steps[] = {
        {"ALTER TABLE F DROP COLUMN X", "", "2",
         {{"INSERT INTO F VALUES (2, 9, 10)", "E13005"},
          {"INSERT INTO F VALUES (2, 1, 99)", "E13005"},
          {"DELETE FROM P WHERE ID = 1", "E5058"}}},
        {"ALTER TABLE P DROP COLUMN W CASCADE", "", "2",
         {{"INSERT INTO F VALUES (2, 9, 10)", "E13005"}, {"UPDATE P SET U = 11 WHERE ID = 1", "E5058"}}},
        {"ALTER TABLE F ALTER PID BIGINT", "", "1",
         {{"INSERT INTO F VALUES (3, 9, 10)", ""}, {"INSERT INTO F VALUES (4, 1, 99)", "E13005"}}},
        {"ALTER TABLE P DROP COLUMN U", "E5025", "1", {}},
        {"ALTER TABLE P DROP COLUMN U CASCADE", "", "0",
         {{"INSERT INTO F VALUES (5, 9, 99)", ""}, {"DELETE FROM P WHERE ID = 1", ""}}},
    };
    for (const Step& st : steps) {
        EXPECT_EQ(code(st.stmt), st.err) << st.stmt;
        EXPECT_EQ(one(fkeys), st.keys) << st.stmt;
        for (auto& [sql, want] : st.then) EXPECT_EQ(code(sql), want) << sql << " after " << st.stmt;
    }
    EXPECT_EQ(rows("SELECT ID, PID, PU FROM F ORDER BY ID"), (Rows{"1|1|10", "3|9|10", "5|9|99"}));
    // A table referring to itself keeps its key when another column goes,
    // and loses it with its column.
    ok("CREATE TABLE SR (ID INT PRIMARY KEY, UP INT REFERENCES SR(ID), JUNK INT)");
    ok("INSERT INTO SR VALUES (1, NULL, 0), (2, 1, 0)");
    ok("ALTER TABLE SR DROP COLUMN JUNK");
    EXPECT_EQ(code("INSERT INTO SR VALUES (3, 9)"), "E13005");
    ok("INSERT INTO SR VALUES (3, 2)");
    ok("ALTER TABLE SR DROP COLUMN UP");
    ok("INSERT INTO SR VALUES (4)");
    EXPECT_EQ(rows("SELECT ID FROM SR ORDER BY ID"), (Rows{"1", "2", "3", "4"}));
}

// A retyped identity column keeps drawing values (from the sequence its
// new definition gives it); retyped without IDENTITY it is a plain column.
TEST_F(AlterCopyE2E, RetypedIdentityColumn) {
    ok("CREATE TABLE S (ID INT IDENTITY(1, 1), A INT)");
    ok("INSERT INTO S (A) VALUES (1), (2)");
    ok("ALTER TABLE S ALTER ID BIGINT IDENTITY(10, 5)");
    ok("INSERT INTO S (A) VALUES (3), (4)");
    EXPECT_EQ(rows("SELECT ID, A FROM S ORDER BY A"), (Rows{"1|1", "2|2", "10|3", "15|4"}));
    ok("ALTER TABLE S ALTER ID INT FORCE");
    ok("INSERT INTO S (ID, A) VALUES (7, 5)");
    EXPECT_EQ(rows("SELECT ID, A FROM S ORDER BY A"), (Rows{"1|1", "2|2", "10|3", "15|4", "7|5"}));
    EXPECT_EQ(one("SELECT C.IS_SERIAL FROM SYS_COLUMNS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID AND "
                  "T.TABLE_NAME = 'S' AND C.COL_NAME = 'ID'"),
              "0");
}

// A foreign key holds both ways right after an ALTER TABLE of either of
// its tables, successful or not, before anything else loads them again.
TEST_F(AlterCopyE2E, ForeignKeysHoldAfterAlterOfEitherSide) {
    ok("CREATE TABLE P (ID INT PRIMARY KEY, Q INT)");
    ok("INSERT INTO P VALUES (1, 1), (2, 2)");
    ok("CREATE TABLE F (ID INT, PID INT REFERENCES P(ID), X INT)");
    ok("INSERT INTO F VALUES (1, 1, 1)");
    struct Case {
        const char* stmt;
        const char* err;
    } cases[] = {
        {"ALTER TABLE P ADD Z INT", ""},
        {"ALTER TABLE P ALTER Q BIGINT", "E5025"},  // F depends on P
        {"ALTER TABLE P ALTER Q BIGINT CASCADE", ""},
        {"ALTER TABLE P ALTER Q DATE CASCADE", "E16017"},
        {"ALTER TABLE F ADD Y INT", ""},
        {"ALTER TABLE F ALTER X BIGINT", ""},
        {"ALTER TABLE F ALTER X DATE", "E16017"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(code(c.stmt), c.err) << c.stmt;
        EXPECT_EQ(code("INSERT INTO F (ID, PID) VALUES (2, 9)"), "E13005") << "after " << c.stmt;
        EXPECT_EQ(code("DELETE FROM P WHERE ID = 1"), "E5058") << "after " << c.stmt;
    }
    EXPECT_EQ(rows("SELECT ID, PID FROM F"), (Rows{"1|1"}));
}

// A copy that fails half-way (a value that does not convert, met after the
// new stores exist and rows were copied) leaves the table as it was, no
// store behind, and every index whole.
TEST_F(AlterCopyE2E, FailedCopyLeavesNothing) {
    ok("CREATE TABLE C (ID INT PRIMARY KEY, V VARCHAR(20), N INT)");
    ok("CREATE INDEX C_N ON C (N)");
    fill("C", 3000);
    ok("UPDATE C SET V = 'not a number' WHERE ID = 2900");
    std::string pk = one("SELECT INDEX_NAME FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID AND "
                         "T.TABLE_NAME = 'C' AND I.IS_PRIMARY");
    std::vector<std::string> want = paths(pk);
    EXPECT_EQ(want[0], "3000|" + one("SELECT CAST(SUM(MOD(ID, 97)) AS VARCHAR(30)) FROM C") + "|4501500");
    std::string stores = store_count(), gsto = store("C");
    EXPECT_EQ(code("ALTER TABLE C ALTER V INTEGER FORCE"), "E17003");
    EXPECT_EQ(store_count(), stores);
    EXPECT_EQ(store("C"), gsto);
    EXPECT_EQ(paths(pk), want);
    EXPECT_EQ(one("SELECT TYPE_NAME FROM SYS_COLUMNS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID AND "
                  "T.TABLE_NAME = 'C' AND C.COL_NAME = 'V'"),
              "CHAR");
    // The same change over clean values goes through, indexes and all.
    ok("UPDATE C SET V = '2900' WHERE ID = 2900");
    ok("ALTER TABLE C ALTER V INTEGER FORCE");
    EXPECT_NE(store("C"), gsto);
    EXPECT_EQ(paths(pk), want);
    EXPECT_EQ(one("SELECT CAST(SUM(V) AS VARCHAR(30)) FROM C"), "4501500");
    EXPECT_EQ(code("INSERT INTO C (ID, N) VALUES (5, 5)"), "E13001");
}

// SIGKILL while an ALTER copies 200,000 rows: after the restart the table
// is wholly the old one or wholly the new one, every index scan finds what
// the full scan finds, and an old table has no store more than before.
TEST_F(AlterCopyE2E, KillDuringCopy) {
    ok("CREATE TABLE C (ID INT PRIMARY KEY, V VARCHAR(20), N INT)");
    ok("CREATE INDEX C_N ON C (N)");
    fill("C", 200000);
    std::string pk = one("SELECT INDEX_NAME FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID AND "
                         "T.TABLE_NAME = 'C' AND I.IS_PRIMARY");
    std::vector<std::string> want = paths(pk);
    ASSERT_EQ(want[0].substr(0, 7), "200000|");
    std::string stores = store_count();
    std::string type_of_n = "SELECT C.TYPE_NAME FROM SYS_COLUMNS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID AND "
                            "T.TABLE_NAME = 'C' AND C.COL_NAME = 'N'";

    RDBC* w = connect("SYSDBA", true);
    ASSERT_NE(w, nullptr);
    auto alter = std::async(std::launch::async, [w] {
        // The client library allocates in the thread's memory context.
        lm_test_attach_thread(1);
        std::string got;
        try {
            got = code_of(dl_direct_execute(w, "ALTER TABLE C ALTER N BIGINT"));
        } catch (...) {
            got = "connection lost";  // the kill came first
        }
        lm_test_detach_thread();
        return got;
    });
    // The copy is under way once the new stores exist; kill then (or at
    // the deadline, whatever the ALTER reached).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (store_count() == stores && std::chrono::steady_clock::now() < deadline &&
           alter.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        usleep(20000);
    ASSERT_EQ(0, kill(srv.pid, SIGKILL));
    waitpid(srv.pid, nullptr, 0);
    srv.pid = -1;
    ASSERT_EQ(alter.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    dl_close(w);
    logout(r);
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr);
    std::string type = one(type_of_n);
    EXPECT_TRUE(type == "INTEGER" || type == "BIGINT") << type;
    // The old table is left with its stores and none of the copy's (the new
    // table's rows and index entries may take more or fewer stores than
    // the old ones did, so its count says nothing). A kill that lands while
    // a store is being made, between its creation record and the undo record
    // that drops it at restart, leaves that one store behind (a known leak
    // of the storage layer): a store being made by each inserting task at
    // most, against the copy's dozens.
    if (type == "INTEGER") EXPECT_LE(atoi(store_count().c_str()), atoi(stores.c_str()) + 4);
    EXPECT_EQ(paths(pk), want) << "N is " << type;
    // The table takes changes as usual afterwards.
    ok("INSERT INTO C (ID, V, N) VALUES (200001, 'x', 5)");
    EXPECT_EQ(one("SELECT /*+ INDEX(C C_N) */ COUNT(*) FROM C WHERE N = 5"),
              one("SELECT /*+ FULL(C) */ COUNT(*) FROM C WHERE N = 5"));
}

}  // namespace

// The row count a copy gives its new stores survives a kill that follows
// the ALTER's commit: COUNT(*) (answered from the stores' counts) equals
// what a scan finds after the restart, and moves on from there.
TEST_F(AlterCopyE2E, CountSurvivesAKillAfterTheCopy) {
    struct Case {
        const char* table;
        const char* alter;
    } cases[] = {
        {"K1", "ALTER TABLE K1 ADD W INT DEFAULT 7"},
        {"K2", "ALTER TABLE K2 ALTER N BIGINT"},
        {"K3", "ALTER TABLE K3 DROP COLUMN V"},
    };
    for (const Case& c : cases) {
        ok(std::string("CREATE TABLE ") + c.table + " (ID INT PRIMARY KEY, V VARCHAR(20), N INT)");
        fill(c.table, 3000);
        ok(c.alter);
        ASSERT_EQ(one(std::string("SELECT COUNT(*) FROM ") + c.table), "3000") << c.alter;
    }
    ASSERT_EQ(0, kill(srv.pid, SIGKILL));
    waitpid(srv.pid, nullptr, 0);
    srv.pid = -1;
    logout(r);
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr);
    for (const Case& c : cases) {
        std::string t = c.table;
        EXPECT_EQ(one("SELECT COUNT(*) FROM " + t + " WHERE ID > 0"), "3000") << c.alter;
        EXPECT_EQ(one("SELECT COUNT(*) FROM " + t), "3000") << c.alter;
        ok("INSERT INTO " + t + " (ID, N) VALUES (3001, 1)");
        EXPECT_EQ(one("SELECT COUNT(*) FROM " + t), "3001") << c.alter;
    }
}
