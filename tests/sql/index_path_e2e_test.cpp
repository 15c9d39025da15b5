// Index access paths over the wire against the real executable: one table
// with a primary key and two secondary indexes (one descending) and a copy
// of its rows without any index; every query of the table gives the same
// rows on both. That the index serves is seen through a row that the full
// scan's condition cannot be computed on (10 / Z with Z = 0): a full scan
// fails on it, a look-up by key never reads it. SELECT, UPDATE and DELETE by
// key run through the index, key changes included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

const char* const kPassword = "Dba pass 1";
constexpr int kRows = 400;  // enough for an index look-up to beat a full scan
constexpr int kTrap = 399;  // the row whose Z is 0
constexpr int kGenRows = 1500;

std::string cell_text(DBLkResult* res, int col, LMVar* v) {
    if (var_is_null(v)) return "-";
    switch (dl_get_col_typeid(res, col)) {
    case TYPE_I2: return std::to_string(v->value.i2);
    case TYPE_I4: return std::to_string(v->value.i4);
    case TYPE_I8: return std::to_string(v->value.i8);
    default: return std::string(var_data(v), v->len);
    }
}

std::string error_of(DBLkResult* res) { return res->ok ? "" : res->err_text ? res->err_text : "?"; }

// Every "{}" of a template replaced by the table name.
std::string with_table(std::string sql, const std::string& table) {
    for (size_t p; (p = sql.find("{}")) != std::string::npos;) sql.replace(p, 2, table);
    return sql;
}

typedef std::vector<std::string> Rows;

class IndexPathE2E : public ServerTest {
  protected:
    IndexPathE2E() : ServerTest("e2e_ixpath_", kPassword) {}
    DBLkResult* ok(RDBC* r, const std::string& sql) {
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        EXPECT_EQ(res->ok, 1) << sql << ": " << error_of(res);
        return res;
    }
    // The rows of a query, each as its cells joined by "|", sorted; or the
    // error text alone (also one that ends the rows).
    Rows rows(RDBC* r, const std::string& sql, bool ordered = false) {
        Rows out;
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        if (!res->ok) return {error_of(res)};
        for (Record* row; (row = dl_next_record(res));) {
            std::string line;
            for (int i = 0; i < dl_get_col_num(res); i++)
                line += (i ? "|" : "") + cell_text(res, i, &rec_cells(row)[i]);
            out.push_back(line);
        }
        if (!res->ok) return {error_of(res)};
        if (!ordered) std::sort(out.begin(), out.end());
        return out;
    }
    // The plan text of a statement (EXPLAIN).
    std::string plan(RDBC* r, const std::string& sql) {
        Rows p = rows(r, "EXPLAIN " + sql, true);
        std::string text;
        for (auto& l : p) text += l;
        return text;
    }
    // BIG: 10,001 rows (NULL keys among them) to drive joins and links.
    void fill_big(RDBC* r) {
        ok(r, "CREATE TABLE BIG (ID INT, K INT, S VARCHAR(12))");
        for (int base = 0; base < 10001; base += 500) {
            std::string v;
            for (int i = base; i < base + 500 && i < 10001; i++)
                v += std::string(i > base ? ", (" : "(") + std::to_string(i) + ", " +
                     (i % 97 == 0 ? std::string("NULL") : std::to_string(i % 1700)) + ", 'ab')";
            ok(r, "INSERT INTO BIG VALUES " + v);
        }
    }
    // G: generated rows with NULLs and duplicates in every indexed column,
    // an ascending and a descending key; H: the same rows without an index.
    void fill_generated(RDBC* r) {
        ok(r, "CREATE TABLE G (ID INT PRIMARY KEY, A INT, B INT, S VARCHAR(12), D INT)");
        ok(r, "CREATE INDEX G_AB ON G (A, B)");
        ok(r, "CREATE INDEX G_B ON G (B)");
        ok(r, "CREATE INDEX G_S ON G (S)");
        ok(r, "CREATE INDEX G_D ON G (D DESC)");
        ok(r, "CREATE INDEX G_US ON G (UPPER(S))");
        ok(r, "CREATE INDEX G_LS ON G (LOWER(S), D)");
        ok(r, "CREATE TABLE H (ID INT, A INT, B INT, S VARCHAR(12), D INT)");
        const char* texts[] = {"'ab'", "'abc'", "'AB x'", "'b'", "'a'", "'abz'", "NULL", "'x ab'"};
        for (int base = 1; base <= kGenRows; base += 250) {
            std::string v;
            for (int i = base; i < base + 250; i++) {
                auto num = [](bool null, int x) { return null ? std::string("NULL") : std::to_string(x); };
                v += (i > base ? ", (" : "(") + std::to_string(i) + ", " + num(i % 7 == 0, i % 23) + ", " +
                     num(i % 13 == 0, i % 31) + ", " + texts[i % 8] + ", " + num(i % 17 == 0, i % 19) + ")";
            }
            ok(r, "INSERT INTO G VALUES " + v);
            ok(r, "INSERT INTO H VALUES " + v);
        }
    }
    // G's rows in partitioned tables whose B-tree indexes are local: GP by
    // RANGE over (A, B), so that its index on (A, B) routes a probe of both
    // columns to one partition and one of A alone to those its bounds let
    // hold A; GS by RANGE over A with HASH sub-partitions over B; GL by
    // LIST over A with a default partition. Their indexes on B alone lead
    // with no partition key column: probed in every partition.
    void fill_partitioned(RDBC* r) {
        const char* cols = "(ID INT PRIMARY KEY, A INT, B INT, S VARCHAR(12), D INT)";
        ok(r, std::string("CREATE TABLE GP ") + cols +
                  " PARTITION BY RANGE (A, B) PARTITIONS ((5, 0), (10, 10), (10, 20), (15, 0), (MAXVALUES))");
        ok(r, std::string("CREATE TABLE GS ") + cols +
                  " PARTITION BY RANGE (A) PARTITIONS ((8), (16), (MAXVALUES)) SUBPARTITION BY HASH (B) "
                  "SUBPARTITIONS 3");
        ok(r, std::string("CREATE TABLE GL ") + cols +
                  " PARTITION BY LIST (A) PARTITIONS (L0 VALUES (0), L3 VALUES (3), L7 VALUES (7), LO VALUES "
                  "(OTHERVALUES))");
        for (const char* t : {"GP", "GS", "GL"}) {
            std::string n(t);
            ok(r, "CREATE INDEX " + n + "_AB ON " + n + " (A, B)");
            ok(r, "CREATE INDEX " + n + "_B ON " + n + " (B)");
            ok(r, "CREATE INDEX " + n + "_D ON " + n + " (D DESC)");
            ok(r, "INSERT INTO " + n + " SELECT * FROM H");
        }
    }
    // K: the indexed table; P: the same rows without an index.
    void fill(RDBC* r) {
        ok(r, "CREATE TABLE K (ID INT PRIMARY KEY, B INT, C VARCHAR(10), D INT, Z INT)");
        ok(r, "CREATE INDEX K_BC ON K (B, C)");
        ok(r, "CREATE INDEX K_D ON K (D DESC)");
        ok(r, "CREATE TABLE P (ID INT, B INT, C VARCHAR(10), D INT, Z INT)");
        const char* texts[] = {"'a'", "'B'", "'c '", "'A'", "NULL"};
        for (int base = 1; base <= kRows; base += 100) {
            std::string v;
            for (int i = base; i < base + 100; i++) {
                std::string b = i % 50 == 0 ? "NULL" : std::to_string(i % 37);
                v += (i > base ? ", (" : "(") + std::to_string(i) + ", " + b + ", " + texts[i % 5] + ", " +
                     std::to_string(i % 11) + ", " + (i == kTrap ? "0" : "1") + ")";
            }
            ok(r, "INSERT INTO K VALUES " + v);
            ok(r, "INSERT INTO P VALUES " + v);
        }
    }
};

// With a start-up cost far below nothing every condition an index can serve
// reads through it (ranges and descending keys included), while P is read
// whole.
TEST_F(IndexPathE2E, IndexAndFullScanGiveTheSameRows) {
    start("iscan_ini_cost = -10000;");
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    fill(r);
    struct Case {
        const char* sql;
        size_t count;  // rows expected
    } cases[] = {
        {"SELECT ID, B, C FROM {} WHERE ID = 17", 1},
        {"SELECT ID FROM {} WHERE 17 = ID", 1},
        {"SELECT ID FROM {} WHERE ID = 0", 0},
        {"SELECT ID FROM {} WHERE ID = 17 AND B = 3", 0},
        {"SELECT ID, D FROM {} WHERE ID IN (3, 5, 400, 999)", 3},
        {"SELECT ID FROM {} WHERE ID > 390", 10},
        {"SELECT ID FROM {} WHERE ID >= 10 AND ID < 20", 10},
        {"SELECT ID FROM {} WHERE ID BETWEEN 100 AND 105", 6},
        {"SELECT ID FROM {} WHERE ID > 395 AND ID > 397 AND ID <= 399", 2},
        {"SELECT ID FROM {} WHERE ID < 4 OR ID > 397", 6},
        {"SELECT ID FROM {} WHERE ID < 4 OR ID = 3", 3},
        {"SELECT ID, C FROM {} WHERE B = 5", 11},
        {"SELECT ID FROM {} WHERE B = 5 AND C = 'A'", 5},
        {"SELECT ID FROM {} WHERE B = 5 AND C = 'c '", 2},
        {"SELECT ID FROM {} WHERE B = 5 AND C = 'c'", 2},
        {"SELECT ID FROM {} WHERE B > 34 AND C = 'a'", 8},
        {"SELECT ID FROM {} WHERE B IN (1, 2) AND C <> 'B'", 12},
        {"SELECT ID FROM {} WHERE C = 'B'", 80},
        {"SELECT ID FROM {} WHERE B IS NULL", 8},
        {"SELECT ID FROM {} WHERE D = 3", 37},
        {"SELECT ID FROM {} WHERE D > 8", 72},
        {"SELECT ID FROM {} WHERE D <= 1 AND ID < 30", 5},
        {"SELECT COUNT(*) FROM {} WHERE ID > 100", 1},
        {"SELECT a.ID, b.ID FROM {} a, {} b WHERE a.ID = 5 AND b.ID = a.B", 1},
        {"SELECT ID FROM {} WHERE ID IN (SELECT ID + 1 FROM {} WHERE ID < 4)", 3},
        {"SELECT ID FROM {} WHERE EXISTS (SELECT 1 FROM {} x WHERE x.ID = 7) AND ID < 3", 2},
        // Correlated sub-links pulled up: over K the primary key makes a
        // comparison with the scalar sub-query an existence test, over P it
        // compares with the single row; COUNT over no row (a NULL key
        // included) is 0.
        {"SELECT ID FROM {} t WHERE B = (SELECT x.B FROM {} x WHERE x.ID = t.ID + 37) AND ID < 50", 48},
        {"SELECT ID FROM {} t WHERE t.D = (SELECT x.D FROM {} x WHERE x.ID = t.ID - 11)", 389},
        {"SELECT ID FROM {} t WHERE NOT EXISTS (SELECT 1 FROM {} x WHERE x.ID = t.ID * 2)", 200},
        {"SELECT ID FROM {} t WHERE 11 = (SELECT COUNT(*) FROM {} x WHERE x.B = t.B) AND ID < 40", 23},
        {"SELECT ID FROM {} t WHERE 0 = (SELECT COUNT(*) FROM {} x WHERE x.B = t.B)", 8},
    };
    for (auto& c : cases) {
        Rows k = rows(r, with_table(c.sql, "K"));
        Rows p = rows(r, with_table(c.sql, "P"));
        EXPECT_EQ(k, p) << c.sql;
        EXPECT_EQ(k.size(), c.count) << c.sql;
    }
    // Each index serves: the trap row lies outside every range below, so
    // only a scan through the index computes no 10 / 0 (an exclusive bound
    // still reads its key: the index ranges are inclusive).
    for (const char* q : {"SELECT ID FROM {} WHERE 10 / Z > 0 AND ID > 390 AND ID < 398",
                          "SELECT ID FROM {} WHERE 10 / Z > 0 AND D >= 9",
                          "SELECT ID FROM {} WHERE 10 / Z > 0 AND B = 5 AND C = 'A'",
                          "SELECT ID FROM {} WHERE 10 / Z > 0 AND B > 35",
                          // The trap row's key (29, NULL) is in the range of
                          // B but fails C <> 'zz' on its index entry.
                          "SELECT ID FROM {} WHERE 10 / Z > 0 AND B BETWEEN 29 AND 30 AND C <> 'zz'"}) {
        Rows k = rows(r, with_table(q, "K"));
        Rows p = rows(r, with_table(q, "P"));
        ASSERT_FALSE(k.empty()) << q;
        EXPECT_NE(k[0].rfind("[E", 0), 0u) << q << ": " << k[0];
        ASSERT_EQ(p.size(), 1u) << q;
        EXPECT_EQ(p[0].rfind("[E", 0), 0u) << q << ": " << p[0];
    }
    // Overlapping ranges give their rows once each.
    EXPECT_EQ(rows(r, "SELECT ID FROM K WHERE ID < 4 OR ID = 3"), (Rows{"1", "2", "3"}));
}

// Under the default costs a look-up by key (equality or an IN list on a
// unique key) beats the full scan of a few hundred rows.
TEST_F(IndexPathE2E, LookUpsByKeyReadOnlyTheirRows) {
    start();
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    fill(r);
    // The full scan computes the condition on the trap row and fails.
    Rows full = rows(r, "SELECT ID FROM P WHERE 10 / Z > 0 AND ID = 17");
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].rfind("[E", 0), 0u) << full[0];
    EXPECT_EQ(rows(r, "UPDATE P SET B = 0 WHERE 10 / Z > 0 AND ID = 20"), full);
    EXPECT_EQ(rows(r, "DELETE FROM P WHERE 10 / Z > 0 AND ID = 20"), full);
    struct Case {
        const char* sql;
        Rows want;
    } cases[] = {
        {"SELECT ID, B FROM K WHERE 10 / Z > 0 AND ID = 17", {"17|17"}},
        {"SELECT ID FROM K WHERE 10 / Z > 0 AND ID IN (1, 2, 398)", {"1", "2", "398"}},
        {"SELECT ID FROM K WHERE ID = 398 AND 10 / Z > 0", {"398"}},
    };
    for (auto& c : cases) EXPECT_EQ(rows(r, c.sql), c.want) << c.sql;

    // UPDATE and DELETE find their rows through the key too.
    EXPECT_EQ(ok(r, "UPDATE K SET B = 1000 WHERE 10 / Z > 0 AND ID = 20")->update_count, 1);
    EXPECT_EQ(ok(r, "DELETE FROM K WHERE 10 / Z > 0 AND ID = 21")->delete_count, 1);
    EXPECT_EQ(ok(r, "UPDATE K SET ID = ID + 1000 WHERE 10 / Z > 0 AND ID IN (30, 31, 32)")->update_count, 3);
    EXPECT_EQ(rows(r, "SELECT ID, B FROM K WHERE ID IN (20, 21, 30, 1030, 1031, 1032)"),
              (Rows{"1030|30", "1031|31", "1032|32", "20|1000"}));
    // The old keys are gone from the index's answers, the new ones there.
    EXPECT_EQ(rows(r, "SELECT ID FROM K WHERE ID IN (29, 30, 31, 32, 33)"), (Rows{"29", "33"}));
    EXPECT_EQ(ok(r, "DELETE FROM K WHERE 10 / Z > 0 AND ID IN (1030, 1031, 1032)")->delete_count, 3);
    EXPECT_EQ(rows(r, "SELECT COUNT(*) FROM K"), (Rows{std::to_string(kRows - 4)}));
    // A statement that fails on the trap row through the full scan fails the
    // same way when the key leads to it.
    Rows trap = rows(r, "SELECT ID FROM K WHERE 10 / Z > 0 AND ID = 399");
    ASSERT_EQ(trap.size(), 1u);
    EXPECT_EQ(trap[0], full[0]);

    // Another transaction's key change: until it commits, a look-up by the
    // old key still finds the row as it was and the new key finds nothing.
    RDBC* w = login(false);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ok(w, "UPDATE K SET ID = 5040, B = 7 WHERE ID = 40")->update_count, 1);
    EXPECT_EQ(rows(r, "SELECT ID, B FROM K WHERE ID = 40"), (Rows{"40|3"}));
    EXPECT_EQ(rows(r, "SELECT ID FROM K WHERE ID = 5040"), Rows{});
    EXPECT_EQ(rows(w, "SELECT ID, B FROM K WHERE ID IN (40, 5040)"), (Rows{"5040|7"}));
    ok(w, "COMMIT");
    EXPECT_EQ(rows(r, "SELECT ID, B FROM K WHERE ID IN (40, 5040)"), (Rows{"5040|7"}));
}

// The key forms, the union, ROWID and index-ordered scans: every query
// gives the rows of the full scan of an identical table without indexes,
// and EXPLAIN shows the access path it took; before and after a restart.
TEST_F(IndexPathE2E, KeyFormsUnionRowidAndOrderedScans) {
    start("iscan_ini_cost = -10000;\nuse_index_order = true;");
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    fill_generated(r);
    struct Case {
        const char* sql;
        const char* path;  // the scan EXPLAIN shows on G
        bool ordered;      // rows compared in the order they come
    } cases[] = {
        {"SELECT ID FROM {} WHERE A = 3", "BtIdxScan", false},
        {"SELECT ID FROM {} WHERE A > 20", "BtIdxScan", false},
        {"SELECT ID FROM {} WHERE A >= 2 AND A < 4", "BtIdxScan", false},
        {"SELECT ID FROM {} WHERE A BETWEEN 5 AND 6", "BtIdxScan", false},
        {"SELECT ID FROM {} WHERE D > 16", "BtIdxScan", false},
        {"SELECT ID FROM {} WHERE D <= 2", "BtIdxScan", false},
        {"SELECT ID FROM {} WHERE D BETWEEN 3 AND 5", "BtIdxScan", false},
        {"SELECT ID FROM {} WHERE A IN (1, 3, 22, 99)", "BtIdxScan", false},
        {"SELECT ID FROM {} WHERE A = 2 AND B IN (2, 25, 7)", "BtIdxScan", false},
        {"SELECT ID FROM {} WHERE A IN (2, 4) AND B = 25", "BtIdxScan", false},
        {"SELECT ID, S FROM {} WHERE S LIKE 'ab%'", "BtIdxScan", false},
        {"SELECT ID, S FROM {} WHERE S LIKE 'AB%'", "BtIdxScan", false},
        {"SELECT ID, S FROM {} WHERE S LIKE 'a_z%'", "BtIdxScan", false},
        {"SELECT ID, S FROM {} WHERE S LIKE 'ab'", "BtIdxScan", false},
        {"SELECT ID, S FROM {} WHERE S LIKE '%ab'", "SeqScan", false},
        {"SELECT ID FROM {} WHERE A IS NULL", "BtIdxScan", false},
        // A widening integer cast of the first key column keeps its order
        // and equality: constants the column's type holds bound it.
        {"SELECT ID FROM {} WHERE CAST(ID AS BIGINT) = 17", "(index=", false},
        {"SELECT ID FROM {} WHERE CAST(ID AS BIGINT) IN (3, 1500, 9)", "(index=", false},
        {"SELECT ID FROM {} WHERE CAST(ID AS BIGINT) BETWEEN 10 AND 14", "(index=", false},
        {"SELECT ID FROM {} WHERE CAST(ID AS BIGINT) > 1490 AND CAST(ID AS BIGINT) <= 1495", "(index=", false},
        {"SELECT ID FROM {} WHERE 1497 < CAST(ID AS BIGINT)", "(index=", false},
        {"SELECT ID, B FROM {} WHERE CAST(A AS BIGINT) = 5 AND B > 3", "(index=G_AB)", false},
        // Beyond the column's range, or a cast that changes the order: the
        // whole table.
        {"SELECT ID FROM {} WHERE CAST(ID AS BIGINT) < 3000000000", "SeqScan", false},
        {"SELECT ID FROM {} WHERE CAST(ID AS BIGINT) > -3000000000", "SeqScan", false},
        {"SELECT ID FROM {} WHERE CAST(ID AS VARCHAR(8)) = '17'", "SeqScan", false},
        {"SELECT ID FROM {} WHERE CAST(B AS BIGINT) = 5", "(index=G_B)", false},
        // A function key part serves the same call over the same column.
        {"SELECT ID, S FROM {} WHERE UPPER(S) = 'AB'", "(index=G_US)", false},
        {"SELECT ID, S FROM {} WHERE UPPER(S) IN ('ABC', 'B', 'Q')", "(index=G_US)", false},
        {"SELECT ID, S FROM {} WHERE UPPER(S) > 'AB' AND UPPER(S) <= 'B'", "(index=G_US)", false},
        {"SELECT ID, S FROM {} WHERE LOWER(S) = 'ab'", "(index=G_LS)", false},
        {"SELECT ID, S FROM {} WHERE LOWER(S) IN ('ab x', 'b') AND D > 3", "(index=G_LS)", false},
        {"SELECT ID, S FROM {} WHERE LOWER(S) BETWEEN 'a' AND 'abc'", "(index=G_LS)", false},
        {"SELECT ID, S FROM {} WHERE LOWER(S) LIKE 'ab%'", "(index=G_LS)", false},
        // The call must be the key's own: LOWER does not serve UPPER's key
        // nor UPPER LOWER's.
        {"SELECT ID, S FROM {} WHERE LOWER(UPPER(S)) = 'ab'", "SeqScan", false},
        {"SELECT ID FROM {} WHERE A = 1 AND B > 3", "BtIdxScan", false},
        // The second key column beyond a range on the first: tested on the
        // index entries (NULLs there never pass).
        {"SELECT ID FROM {} WHERE A > 20 AND B IN (3, 5, 8)", "BtIdxScan", false},
        {"SELECT ID FROM {} WHERE A BETWEEN 2 AND 4 AND B BETWEEN 3 AND 9", "BtIdxScan", false},
        {"SELECT ID FROM {} WHERE A < 3 AND B <> 4 AND B >= 0", "BtIdxScan", false},
        {"SELECT ID FROM {} WHERE A = 1 OR A > 20", "BtIdxScan", false},
        {"SELECT ID FROM {} WHERE A = 3 OR B = 7", "BtUniScan", false},
        {"SELECT ID FROM {} WHERE A = 3 OR B = 7 OR B IS NULL", "BtUniScan", false},
        {"SELECT ID FROM {} WHERE (A = 3 OR B = 7) AND S = 'b'", "BtIdxScan", false},
        // More than 1024 positions: a read from a random start.
        {"SELECT ID FROM {} WHERE ID > 100", "BtIdxScan", false},
        // ORDER BY served by the index, both directions, NULLs where the
        // sort puts them, with DISTINCT and with LIMIT.
        {"SELECT ID FROM {} WHERE ID > 1400 ORDER BY ID", "BtIdxScan", true},
        {"SELECT ID FROM {} WHERE ID < 100 ORDER BY ID DESC", "BtIdxScan", true},
        {"SELECT A, B FROM {} WHERE A > 15 ORDER BY A, B", "BtIdxScan", true},
        {"SELECT A, B FROM {} ORDER BY A DESC, B DESC", "BtIdxScan", true},
        {"SELECT A, B FROM {} WHERE A = 4 ORDER BY B", "BtIdxScan", true},
        {"SELECT D FROM {} ORDER BY D DESC", "BtIdxScan", true},
        {"SELECT D FROM {} WHERE D > 2 ORDER BY D", "BtIdxScan", true},
        {"SELECT DISTINCT A FROM {} ORDER BY A", "BtIdxScan", true},
        {"SELECT DISTINCT D FROM {} WHERE D < 10 ORDER BY D DESC", "BtIdxScan", true},
        {"SELECT ID FROM {} WHERE ID > 5 ORDER BY ID LIMIT 10", "BtIdxScan", true},
        {"SELECT A, B FROM {} ORDER BY A DESC, B DESC LIMIT 7", "BtIdxScan", true},
        // NULLS FIRST on an ascending key is not the index's order: sorted.
        {"SELECT A FROM {} WHERE A < 3 ORDER BY A NULLS FIRST", "", true},
    };
    auto check_all = [&](const char* when) {
        for (auto& c : cases) {
            Rows g = rows(r, with_table(c.sql, "G"), c.ordered);
            Rows h = rows(r, with_table(c.sql, "H"), c.ordered);
            EXPECT_EQ(g, h) << c.sql << " " << when;
            EXPECT_FALSE(g.empty()) << c.sql;
            if (!g.empty()) EXPECT_NE(g[0].rfind("[E", 0), 0u) << c.sql << ": " << g[0];
            std::string p = plan(r, with_table(c.sql, "G"));
            if (*c.path) EXPECT_NE(p.find(c.path), std::string::npos) << c.sql << "\n" << p;
            // An index that delivers the ORDER BY leaves no sort to plan.
            // A DISTINCT is applied whatever serves the order, and keeps its
            // sort (its hash table may give rows back in another order once it
            // spills).
            bool distinct = strstr(c.sql, "DISTINCT");
            if (distinct) EXPECT_NE(p.find("Distinct"), std::string::npos) << c.sql << "\n" << p;
            if (c.ordered)
                EXPECT_EQ(p.find(" Sort[") == std::string::npos, *c.path && !distinct) << c.sql << "\n" << p;
        }
    };
    check_all("before the restart");

    // Parameters against a constant on one column: the tighter bound is
    // computed at each call.
    for (const char* t : {"G", "H"})
        EXPECT_EQ(wire_error(wire_call(r, std::string("PREPARE pb") + t + " AS SELECT ID FROM " + t +
                                              " WHERE A > ? AND A > 3 AND A <= ? AND A < 20 ORDER BY ID")),
                  "")
            << t;
    for (auto vals : {std::pair<int, int>{1, 9}, {10, 30}, {15, 12}, {4, 4}}) {
        std::vector<std::vector<WireParam>> g = {{wire_int(vals.first), wire_int(vals.second)}};
        std::string gi = wire_rows(wire_call(r, "?pbG", g)), hi = wire_rows(wire_call(r, "?pbH", g));
        EXPECT_EQ(gi, hi) << vals.first << " " << vals.second;
        EXPECT_EQ(gi.empty(), vals.first >= vals.second || vals.second <= 4) << gi;
    }

    // A temporary table's index serves its session's rows.
    ok(r, "CREATE TEMPORARY TABLE TT (ID INT, A INT)");
    ok(r, "INSERT INTO TT SELECT ID, A FROM H");
    ok(r, "CREATE INDEX TT_ID ON TT (ID)");
    ok(r, "CREATE INDEX TT_A ON TT (A)");
    for (const char* q : {"SELECT ID FROM {} WHERE A = 3", "SELECT ID FROM {} WHERE ID BETWEEN 7 AND 90",
                          "SELECT ID FROM {} WHERE A IN (4, 5) OR ID < 9"}) {
        EXPECT_EQ(rows(r, with_table(q, "TT")), rows(r, with_table(q, "H"))) << q;
        std::string p = plan(r, with_table(q, "TT"));
        EXPECT_EQ(p.find("SeqScan"), std::string::npos) << q << "\n" << p;
    }

    // ROWID = and IN with a ROWID twice: the rows named, each once.
    Rows r5 = rows(r, "SELECT ROWID FROM G WHERE ID = 5");
    Rows r9 = rows(r, "SELECT ROWID FROM G WHERE ID = 9");
    ASSERT_EQ(r5.size(), 1u);
    ASSERT_EQ(r9.size(), 1u);
    std::string eq = "SELECT ID, A FROM G WHERE ROWID = '" + r5[0] + "'";
    auto rid = [](const std::string& text) { return "CAST('" + text + "' AS ROWID)"; };
    std::string in = "SELECT ID FROM G WHERE ROWID IN (" + rid(r5[0]) + ", " + rid(r9[0]) + ", " + rid(r5[0]) + ")";
    auto check_rowids = [&](const char* when) {
        EXPECT_EQ(rows(r, eq), (Rows{"5|5"})) << when;
        EXPECT_EQ(rows(r, in), (Rows{"5", "9"})) << when;
        EXPECT_EQ(rows(r, in + " AND ID > 5"), (Rows{"9"})) << when;
        EXPECT_NE(plan(r, eq).find("TidScan"), std::string::npos) << plan(r, eq);
        EXPECT_NE(plan(r, in).find("TidScan"), std::string::npos) << plan(r, in);
    };
    check_rowids("before the restart");

    logout(r);
    ASSERT_EQ(srv.stop(), 4);
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    check_all("after the restart");
    check_rowids("after the restart");
    // A ROWID of H names no row of G; a deleted row's ROWID names none.
    Rows h5 = rows(r, "SELECT ROWID FROM H WHERE ID = 5");
    ASSERT_EQ(h5.size(), 1u);
    EXPECT_EQ(rows(r, "SELECT ID FROM G WHERE ROWID = '" + h5[0] + "'"), Rows{});
    ok(r, "DELETE FROM G WHERE ID = 9");
    EXPECT_EQ(rows(r, in), (Rows{"5"}));
}

// Plan choice under the default costs and the index hints: FULL refuses
// every index of the table (a union over several indexes may remain), INDEX
// takes the named one whatever it costs, NOINDEX refuses the named one; a
// hint names the table by its alias when it has one. Each choice still
// gives the full scan's rows.
TEST_F(IndexPathE2E, HintsAndCostsChooseThePath) {
    start();
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    fill_generated(r);
    struct Case {
        const char* sql;
        const char* path;     // EXPLAIN shows it on G
        const char* not_path; // and not this
    } cases[] = {
        // A point look-up beats the full scan; a range of most rows does not.
        {"SELECT ID FROM {} WHERE ID = 5", "BtIdxScan", "SeqScan"},
        {"SELECT ID FROM {} WHERE A > 0", "SeqScan", "BtIdxScan"},
        {"SELECT /*+ INDEX(G G_AB) */ ID FROM {} WHERE A > 0", "(index=G_AB)", "SeqScan"},
        {"SELECT /*+ INDEX(x G_AB) */ ID FROM {} x WHERE A > 0", "(index=G_AB)", "SeqScan"},
        {"SELECT /*+ INDEX(x G_AB) */ ID FROM {} WHERE A > 0", "SeqScan", "BtIdxScan"},
        {"SELECT /*+ INDEX(G G_B) */ ID FROM {} WHERE A = 3 AND B = 4", "(index=G_B)", "SeqScan"},
        {"SELECT /*+ FULL(G) */ ID FROM {} WHERE ID = 5", "SeqScan", "BtIdxScan"},
        {"SELECT /*+ NOINDEX(G G_AB) */ ID FROM {} WHERE A = 3 AND B = 3", "(index=G_B)", "G_AB"},
        {"SELECT /*+ NOINDEX(G G_B) */ ID FROM {} WHERE A = 3 AND B = 3", "(index=G_AB)", "SeqScan"},
        {"SELECT /*+ FULL(G) */ ID FROM {} WHERE A = 3 OR B = 7", "BtUniScan", "BtIdxScan"},
    };
    for (auto& c : cases) {
        std::string g = with_table(c.sql, "G");
        EXPECT_EQ(rows(r, g), rows(r, with_table(c.sql, "H"))) << c.sql;
        std::string p = plan(r, g);
        EXPECT_NE(p.find(c.path), std::string::npos) << c.sql << "\n" << p;
        EXPECT_EQ(p.find(c.not_path), std::string::npos) << c.sql << "\n" << p;
    }
}

// An equality on a whole unique key reads through its index whatever the
// table's count: over an empty table, and in a procedural loop whose look-up
// is planned once, at its first run, while the rows are the transaction's
// own (not in the count). A full scan would compute the condition on the
// trap row 0 and fail; a part of the key stays decided by the costs.
TEST_F(IndexPathE2E, AWholeUniqueKeyReadsThroughItsIndexAtAnyCount) {
    start();
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    ok(r, "CREATE TABLE U (ID INT PRIMARY KEY, V INT, W INT, Z INT)");
    ok(r, "CREATE UNIQUE INDEX U_VW ON U (V, W)");
    struct Case {
        const char* sql;
        const char* path;
    } cases[] = {
        {"SELECT ID FROM U WHERE ID = 1", "PK_IDX"},
        {"SELECT ID FROM U WHERE ID IN (1, 2)", "PK_IDX"},
        {"SELECT ID FROM U WHERE V = 1 AND W = 2", "(index=U_VW)"},
        {"SELECT ID FROM U WHERE V = 1", "SeqScan"},
    };
    for (auto& c : cases) {
        std::string p = plan(r, c.sql);
        EXPECT_NE(p.find(c.path), std::string::npos) << c.sql << "\n" << p;
    }
    ok(r, "DECLARE X INT; BEGIN INSERT INTO U VALUES (0, 0, 0, 0); FOR I IN 1..50 LOOP "
          "INSERT INTO U VALUES (I, I, I, 1); SELECT ID INTO X FROM U WHERE 10 / Z > 0 AND ID = I; "
          "SELECT ID INTO X FROM U WHERE 10 / Z > 0 AND V = I AND W = I; END LOOP; END");
    EXPECT_EQ(rows(r, "SELECT COUNT(*) FROM U"), (Rows{"51"}));
}

// A BETWEEN of an integer column with constant ends, as the filter of a
// scan and of a key range (the ends of a strict bound and an inclusive one
// merged into one BETWEEN), at each width: the extremes of each type, NULL
// cells and ends, an empty range, and a BIGINT range that its low 32 bits
// alone would answer otherwise (5,000,000,000 is 705,032,704 there).
TEST_F(IndexPathE2E, IntegerBetweensKeepTheirWidthsEndsAndNulls) {
    start();
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    ok(r, "CREATE TABLE W (ID INT PRIMARY KEY, A TINYINT, B SMALLINT, C INT, D BIGINT)");
    ok(r, "CREATE INDEX W_D ON W (D)");
    ok(r, "INSERT INTO W VALUES (1, -128, -32768, -2147483648, -5000000000), (2, -1, -1, -1, -1), "
          "(3, 0, 0, 0, 0), (4, 5, 300, 70000, 5000000000), (5, 127, 32767, 2147483647, 9000000000000000000), "
          "(6, NULL, NULL, NULL, NULL)");
    struct Case {
        const char* cond;
        Rows ids;
    } cases[] = {
        {"A BETWEEN -1 AND 5", {"2", "3", "4"}},
        {"A BETWEEN -128 AND 127", {"1", "2", "3", "4", "5"}},
        {"A > -1 AND A <= 127", {"3", "4", "5"}},
        {"A >= -128 AND A < 0", {"1", "2"}},
        {"A > -128 AND A < 127", {"2", "3", "4"}},
        {"A BETWEEN 0 AND 300", {"3", "4", "5"}},
        {"B BETWEEN 0 AND 32767", {"3", "4", "5"}},
        {"B > -32768 AND B < 300", {"2", "3"}},
        {"C BETWEEN -2147483648 AND -1", {"1", "2"}},
        {"C > 0 AND C <= 2147483647", {"4", "5"}},
        {"C BETWEEN 5 AND 1", {}},
        {"C BETWEEN NULL AND 5", {}},
        {"D BETWEEN -1 AND 705032704", {"2", "3"}},
        {"D > -5000000000 AND D < 5000000000", {"2", "3"}},
        {"D >= 5000000000 AND D <= 9000000000000000000", {"4", "5"}},
    };
    for (auto& c : cases)
        for (const char* hint : {"", "/*+ INDEX(W W_D) */ "}) {
            std::string sql = std::string("SELECT ") + hint + "ID FROM W WHERE " + c.cond;
            EXPECT_EQ(rows(r, sql), c.ids) << sql;
        }
}

// Index joins give the rows of the hash join of the same tables without
// indexes: a few driving rows probe the index by cost, larger inputs when a
// hint asks for it (10,001 driving rows: two batches of keys), several
// driving rows on one inner row, an empty driving input, and a hint that
// forbids the index join.
TEST_F(IndexPathE2E, IndexJoinsGiveTheHashJoinRows) {
    start("idx_join_cost = 1;");
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    fill_generated(r);
    fill_big(r);
    fill_partitioned(r);
    struct Case {
        const char* sql;
        const char* path;  // EXPLAIN shows it on G
    } cases[] = {
        {"SELECT a.ID, b.ID, b.S FROM H a, {} b WHERE b.ID = a.A AND a.ID < 11", "IndexJoin"},
        {"SELECT a.ID, b.ID FROM H a, {} b WHERE a.ID < 30 AND b.A = a.B AND b.B = a.A", "IndexJoin"},
        {"SELECT /*+ INDEX_JOIN(b, a) */ a.ID, b.ID FROM H a, {} b WHERE b.A = a.A AND a.ID < 40 AND b.D > a.D",
         "IndexJoin"},
        {"SELECT a.ID, b.ID FROM H a, {} b WHERE b.ID = a.A AND a.ID < 0", ""},
        {"SELECT /*+ INDEX_JOIN(a, b) */ a.ID, b.ID FROM BIG a, {} b WHERE b.ID = a.K", "IndexJoin"},
        {"SELECT /*+ INDEX_JOIN(a, b) */ COUNT(*), SUM(b.A) FROM BIG a, {} b WHERE b.B = a.K AND b.A > 3",
         "IndexJoin"},
        {"SELECT /*+ USE_HASH(a, b) */ a.ID, b.ID FROM H a, {} b WHERE b.ID = a.A AND a.ID < 11", "HashJoin"},
        // Explicit joins: a LEFT join keeps every driving row, null-extended
        // when nothing matched, also when the ON condition refuses every
        // row the index found.
        {"SELECT /*+ INDEX_JOIN(a, b) */ a.ID, b.ID FROM H a JOIN {} b ON b.ID = a.A WHERE a.ID < 60", "IndexJoin"},
        {"SELECT /*+ INDEX_JOIN(a, b) */ a.ID, b.ID, b.S FROM H a LEFT JOIN {} b ON b.ID = a.A WHERE a.ID < 60",
         "IndexJoin Right Outer"},
        {"SELECT /*+ INDEX_JOIN(a, b) */ a.ID, b.ID FROM H a LEFT JOIN {} b ON b.ID = a.A AND b.S = 'zz'",
         "IndexJoin Right Outer"},
        {"SELECT /*+ INDEX_JOIN(a, b) */ a.ID, b.ID FROM H a LEFT JOIN {} b ON b.ID = a.A AND b.D > a.ID + 20",
         "IndexJoin Right Outer"},
        {"SELECT /*+ INDEX_JOIN(a, b) */ a.ID, b.ID FROM H a LEFT JOIN {} b ON b.A = a.A AND b.B > a.B "
         "WHERE a.ID < 200",
         "IndexJoin Right Outer"},
        {"SELECT /*+ INDEX_JOIN(a, b) */ a.ID FROM BIG a LEFT JOIN {} b ON b.ID = a.K WHERE b.ID IS NULL",
         "IndexJoin Right Outer"},
        // Probes of the first key column alone, of both, and of a key
        // column that leads no partition key.
        {"SELECT /*+ INDEX_JOIN(a, b) */ a.ID, b.ID FROM H a, {} b WHERE b.A = a.A AND a.ID < 90", "IndexJoin"},
        {"SELECT /*+ INDEX_JOIN(a, b) */ a.ID, b.ID FROM H a, {} b WHERE b.A = a.A AND b.B = a.B", "IndexJoin"},
        {"SELECT /*+ INDEX_JOIN(a, b) */ a.ID, b.ID FROM BIG a LEFT JOIN {} b ON b.A = a.K AND b.B = a.ID",
         "IndexJoin Right Outer"},
        {"SELECT /*+ INDEX_JOIN(a, b) */ a.ID, b.ID FROM H a, {} b WHERE b.B = a.A AND a.ID < 90", "IndexJoin"},
    };
    // The same under the first-rows search, where the hints choose as in
    // the full search (the cost may choose otherwise there).
    for (const char* mode : {"ALL_ROWS", "FIRST_ROWS(10)"}) {
        ok(r, std::string("ALTER SESSION SET OPTIMIZER_MODE = '") + mode + "'");
        bool all = !strcmp(mode, "ALL_ROWS");
        for (auto& c : cases) {
            Rows hr = rows(r, with_table(c.sql, "H"));
            for (const char* t : {"G", "GP", "GS", "GL"}) {
                std::string g = with_table(c.sql, t);
                Rows gr = rows(r, g);
                EXPECT_EQ(gr, hr) << mode << ": " << g;
                if (!gr.empty()) EXPECT_NE(gr[0].rfind("[E", 0), 0u) << g << ": " << gr[0];
                if (!all && !strstr(c.sql, "/*+")) continue;
                std::string p = plan(r, g);
                if (*c.path) EXPECT_NE(p.find(c.path), std::string::npos) << mode << ": " << g << "\n" << p;
                if (!strcmp(c.path, "HashJoin"))
                    EXPECT_EQ(p.find("IndexJoin"), std::string::npos) << mode << ": " << g << "\n" << p;
            }
        }
    }
    // Several driving rows meet one inner row; each pair once.
    EXPECT_EQ(rows(r, "SELECT a.ID, b.ID FROM H a, G b WHERE b.ID = a.A AND a.ID IN (5, 51, 74)"),
              (Rows{"51|5", "5|5", "74|5"}));
}

// Locks through an index: a locking read by key waits for another
// session's row lock and, once that session commits, returns the row only
// if it still qualifies; at REPEATABLE READ the row changed since the
// snapshot fails with 14008. Every wait has a deadline.
// HASH partitions place a text by its bytes while equality follows the
// collation: a key equal to a stored one in another letter case is looked
// for in every partition, by the table's own pruning, by index-join probes
// and by the index link, through partitions and sub-partitions.
TEST_F(IndexPathE2E, HashPartitionsOfTextFindEqualKeysInAnyCase) {
    start("idx_join_cost = 1;");
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    ok(r, "CREATE TABLE HU (ID INT, S VARCHAR(12))");
    ok(r, "CREATE TABLE HT (ID INT, S VARCHAR(12)) PARTITION BY HASH (S) PARTITIONS 4");
    ok(r, "CREATE INDEX HT_S ON HT (S)");
    ok(r, "CREATE TABLE HK (ID INT, S VARCHAR(12)) PARTITION BY RANGE (ID) PARTITIONS ((4), (MAXVALUES)) "
          "SUBPARTITION BY HASH (S) SUBPARTITIONS 3");
    ok(r, "CREATE INDEX HK_IS ON HK (ID, S)");
    const char* vals = "(1, 'ABC'), (2, 'abc'), (3, 'Abc'), (4, 'xyz'), (5, 'XYZ'), (6, 'q'), (7, 'abd'), (8, 'ABD'), "
                       "(9, 'Q'), (10, 'xYZ')";
    for (const char* t : {"HU", "HT", "HK"}) ok(r, std::string("INSERT INTO ") + t + " VALUES " + vals);
    ok(r, "CREATE TABLE HD (ID INT, S VARCHAR(12))");
    ok(r, "INSERT INTO HD VALUES (1, 'aBc'), (2, 'xYz'), (3, 'abD'), (8, 'abd'), (9, 'q'), (5, 'Xyz'), (6, 'none')");
    // The collation decides what is equal; the partitioned tables agree with it.
    ASSERT_EQ(rows(r, "SELECT ID FROM HU WHERE S = 'aBC'"), (Rows{"1", "2", "3"}));
    const char* cases[] = {
        "SELECT ID FROM {} WHERE S = 'aBC'",
        "SELECT ID FROM {} WHERE S IN ('xyZ', 'Q')",
        "SELECT /*+ INDEX_JOIN(d, t) */ d.ID, t.ID FROM HD d, {} t WHERE t.S = d.S",
        "SELECT /*+ INDEX_JOIN(d, t) */ d.ID, t.ID FROM HD d, {} t WHERE t.ID = d.ID AND t.S = d.S",
        "SELECT d.ID FROM HD d WHERE d.S IN (SELECT t.S FROM {} t)",
        "SELECT d.ID FROM HD d WHERE EXISTS (SELECT 1 FROM {} t WHERE t.ID = d.ID AND t.S = d.S)",
    };
    for (const char* c : cases) {
        Rows want = rows(r, with_table(c, "HU"));
        for (const char* t : {"HT", "HK"}) EXPECT_EQ(rows(r, with_table(c, t)), want) << with_table(c, t);
    }
    EXPECT_NE(plan(r, with_table(cases[2], "HT")).find("IndexJoin"), std::string::npos);
    EXPECT_NE(plan(r, with_table(cases[3], "HK")).find("IndexJoin"), std::string::npos);
    // A unique key and a foreign key look in every partition too.
    ok(r, "CREATE TABLE UU (S VARCHAR(9) PRIMARY KEY)");
    ok(r, "CREATE TABLE UP (S VARCHAR(9) PRIMARY KEY) PARTITION BY HASH (S) PARTITIONS 4");
    ok(r, "CREATE TABLE UL (S VARCHAR(9)) PARTITION BY HASH (S) PARTITIONS 4");
    ok(r, "CREATE UNIQUE INDEX UL_S ON UL (S)");
    for (const char* t : {"UU", "UP", "UL"}) {
        std::string n(t);
        ok(r, "INSERT INTO " + n + " VALUES ('ABC'), ('xyz')");
        DBLkResult* dup = dl_direct_execute(r, ("INSERT INTO " + n + " VALUES ('abc')").c_str());
        EXPECT_EQ(dup->ok, 0) << n;
        EXPECT_EQ(rows(r, "SELECT COUNT(*) FROM " + n), (Rows{"2"})) << n;
        if (n == "UL") continue;  // a foreign key refers to a primary key
        ok(r, "CREATE TABLE C" + n + " (S VARCHAR(9) REFERENCES " + n + "(S))");
        ok(r, "INSERT INTO C" + n + " VALUES ('aBc'), ('XYZ')");
    }
}

TEST_F(IndexPathE2E, LockingReadsByKeyWaitAndRecheck) {
    start();
    RDBC* r = login(false);
    RDBC* w = login(false);
    ASSERT_TRUE(r && w) << srv.out();
    fill(r);
    ok(r, "COMMIT");
    // r's locking read, on its own thread, after w changed the rows.
    auto locked_read = [&](const std::string& sql) {
        auto f = std::async(std::launch::async, [&, sql] {
            lm_test_attach_thread(1);
            Rows out = rows(r, sql);
            lm_test_detach_thread();
            return out;
        });
        ok(w, "COMMIT");
        if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the locking read never ended: " << sql;
            abort();  // the future's end would wait for it for ever
        }
        return f.get();
    };
    struct Case {
        const char* change;  // w's uncommitted change
        const char* read;    // r's locking read through an index
        Rows want;
    } cases[] = {
        {"UPDATE K SET B = 777 WHERE ID = 5", "SELECT ID, B FROM K WHERE ID = 5 FOR UPDATE", {"5|777"}},
        {"UPDATE K SET B = 1000 WHERE ID = 6", "SELECT ID FROM K WHERE ID = 6 AND B = 6 FOR UPDATE", {}},
        {"UPDATE K SET B = 31 WHERE ID = 7", "SELECT ID FROM K WHERE B = 7 AND ID < 50 FOR UPDATE", {"44"}},
        {"DELETE FROM K WHERE ID = 8", "SELECT ID FROM K WHERE ID IN (8, 9) FOR UPDATE", {"9"}},
    };
    for (auto& c : cases) {
        ok(w, c.change);
        EXPECT_EQ(locked_read(c.read), c.want) << c.read;
        ok(r, "COMMIT");
    }
    // The rows changed through the index are exactly the keyed ones.
    EXPECT_EQ(rows(r, "SELECT ID, B FROM K WHERE ID BETWEEN 5 AND 9"), (Rows{"5|777", "6|1000", "7|31", "9|9"}));

    ok(r, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    EXPECT_EQ(rows(r, "SELECT B FROM K WHERE ID = 10"), (Rows{"10"}));
    ok(w, "UPDATE K SET B = 11 WHERE ID = 10");
    Rows got = locked_read("SELECT ID FROM K WHERE ID = 10 FOR UPDATE");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("14008"), std::string::npos) << got[0];
    ok(r, "ROLLBACK");
}

// Index links: a correlated sub-link whose sub-query's table an index
// serves on the correlation keys reads it through the index for the outer
// rows' keys (idx_join_cost below zero makes that always the cheaper way);
// every link kind gives the rows (and errors) of the hash link over the
// same tables without indexes, NULLs in keys and compared values included.
TEST_F(IndexPathE2E, IndexLinksFollowTheTruthTable) {
    start("idx_join_cost = -10000;");
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    fill_generated(r);
    fill_big(r);
    fill_partitioned(r);
    struct Case {
        const char* sql;
        bool index_link;  // EXPLAIN shows it on G
    } cases[] = {
        {"SELECT a.ID FROM H a WHERE EXISTS (SELECT 1 FROM {} b WHERE b.ID = a.A)", true},
        {"SELECT a.ID FROM H a WHERE NOT EXISTS (SELECT 1 FROM {} b WHERE b.A = a.B)", true},
        // A key of another type than the index column's: hashed.
        {"SELECT a.ID FROM H a WHERE NOT EXISTS (SELECT 1 FROM {} b WHERE b.ID = a.B * 40)", false},
        {"SELECT a.ID FROM H a WHERE EXISTS (SELECT 1 FROM {} b WHERE b.A = a.A AND b.B = a.B AND b.ID <> a.ID)",
         true},
        {"SELECT a.ID FROM H a WHERE a.B IN (SELECT b.B FROM {} b WHERE b.A = a.A AND b.D > 10)", true},
        {"SELECT a.ID FROM H a WHERE a.B NOT IN (SELECT b.B FROM {} b WHERE b.A = a.A)", true},
        {"SELECT a.ID FROM H a WHERE a.D > ALL (SELECT b.D FROM {} b WHERE b.A = a.A)", true},
        {"SELECT a.ID FROM H a WHERE a.D < ANY (SELECT b.D FROM {} b WHERE b.A = a.A)", true},
        {"SELECT a.ID FROM H a WHERE a.D = (SELECT MAX(b.D) FROM {} b WHERE b.A = a.A)", true},
        // COUNT over no row compares as 0.
        {"SELECT a.ID FROM H a WHERE 0 = (SELECT COUNT(*) FROM {} b WHERE b.A = a.B)", true},
        {"SELECT a.ID FROM H a WHERE 3 < (SELECT COUNT(*) FROM {} b WHERE b.A = a.B AND b.D IS NULL)", true},
        // A single-row comparison with two candidates: 15014.
        {"SELECT a.ID FROM H a WHERE a.ID = (SELECT b.ID FROM {} b WHERE b.A = a.A)", true},
        // 10,001 outer rows probe the sub-query's table.
        {"SELECT COUNT(*) FROM BIG a WHERE EXISTS (SELECT 1 FROM {} b WHERE b.ID = a.K)", true},
        {"SELECT COUNT(*) FROM BIG a WHERE NOT EXISTS (SELECT 1 FROM {} b WHERE b.ID = a.K AND b.D > 3)", true},
        // Stored and probed in two batches (10,000 and 1): every row once.
        {"SELECT a.ID, a.K FROM BIG a WHERE a.K IN (SELECT b.ID FROM {} b WHERE b.ID = a.K AND b.D <> 4)", true},
        {"SELECT a.ID FROM BIG a WHERE a.ID > 9990 AND NOT EXISTS (SELECT 1 FROM {} b WHERE b.ID = a.K)", true},
        // The other form: the sub-query's rows (10,001 of them) probe the
        // outer table's index, for the kinds that drop an outer row without
        // a candidate; the others keep reading the outer table whole.
        {"SELECT a.ID, a.S FROM {} a WHERE EXISTS (SELECT 1 FROM BIG b WHERE b.K = a.ID)", true},
        // An uncorrelated IN has no correlation keys: hashed.
        {"SELECT a.ID FROM {} a WHERE a.ID IN (SELECT b.K FROM BIG b WHERE b.ID < 500)", false},
        {"SELECT a.ID FROM {} a WHERE a.D < ANY (SELECT b.D FROM H b WHERE b.A = a.A AND b.B = a.B)", true},
        {"SELECT a.ID FROM {} a WHERE a.D = (SELECT b.D FROM H b WHERE b.ID = a.ID)", true},
        {"SELECT a.ID FROM {} a WHERE NOT EXISTS (SELECT 1 FROM BIG b WHERE b.K = a.ID)", false},
        {"SELECT a.ID FROM {} a WHERE a.D >= ALL (SELECT b.D FROM H b WHERE b.A = a.A)", false},
        {"SELECT a.ID FROM {} a WHERE 1 = (SELECT COUNT(*) FROM H b WHERE b.A = a.A AND b.B = a.B)", false},
    };
    for (auto& c : cases) {
        std::string g = with_table(c.sql, "G");
        Rows gr = rows(r, g);
        EXPECT_EQ(gr, rows(r, with_table(c.sql, "H"))) << c.sql;
        // Partitioned, the link probes only the partitions a key reaches.
        for (const char* t : {"GP", "GS"}) {
            std::string q = with_table(c.sql, t);
            EXPECT_EQ(rows(r, q), gr) << q;
            EXPECT_EQ(plan(r, q).find("IndexLink") != std::string::npos, c.index_link) << q << "\n" << plan(r, q);
        }
        std::string p = plan(r, g);
        EXPECT_EQ(p.find("IndexLink") != std::string::npos, c.index_link) << c.sql << "\n" << p;
        // Outer on G: the outer form reads G through its index (dir 0).
        if (!strncmp(c.sql, "SELECT a.ID, a.S FROM {}", 24) || strstr(c.sql, "FROM {} a WHERE"))
            EXPECT_EQ(p.find(",dir=0]") != std::string::npos && p.find("SeqScan[(1 0)") == std::string::npos,
                      c.index_link)
                << c.sql << "\n" << p;
        // BIG outer: its rows are stored (in batches) and probe G (dir 1).
        if (strstr(c.sql, "FROM BIG a WHERE"))
            EXPECT_NE(p.find(",dir=1]"), std::string::npos) << c.sql << "\n" << p;
        if (strstr(c.sql, "a.ID = (SELECT"))
            EXPECT_TRUE(gr.size() == 1 && gr[0].find("15014") != std::string::npos) << c.sql;
    }
}

// Text is held in the character set of the database a session works in:
// a session names only tables of its own database, so a user table's text
// is the session's. The catalog's tables hold UTF-8 (names, comments) and
// are read from every database, here through DBA_OBJECTS and the name index
// (DB_ID, OBJ_NAME). A GBK session reads the catalog's text converted into
// GBK, in the full scan as in the index read, whose equality bounds are
// converted into UTF-8; a range, a LIKE prefix, an index order or an index
// join's probe key cannot be converted (GBK and UTF-8 order their texts
// differently: `>= '啊'` takes GBK B0A1, whose UTF-8 E5958A lies above the
// UTF-8 of 中), so they stay off the index. Every read through an index
// gives the full scan's rows, in a GBK and in a UTF-8 database.
TEST_F(IndexPathE2E, IndexReadsEqualFullScansAcrossCharacterSets) {
    start("iscan_ini_cost = -10000;\nenable_sys_name_idx = true;");
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    const char* const conds[] = {
        "= '中文'", ">= '中'", "< '中'", ">= '啊'", "< '啊'", "BETWEEN 'A' AND '中'", "> 'B'", "IN ('中', 'AB', '文')",
        "LIKE '中%'", "LIKE 'A%'", "IS NULL",
    };
    const char* const dbs[][2] = {{"XG", "gbk"}, {"XU", "utf8"}, {"XB", "gb18030"}};
    for (const auto& db : dbs) {
        std::string name = db[0];
        ok(r, "CREATE DATABASE " + name + " CHARACTER SET " + db[1]);
        ok(r, "USE " + name);
        // U: indexed on S and on the CHAR column C; W: the same rows bare.
        ok(r, "CREATE TABLE U (ID INT PRIMARY KEY, S VARCHAR(12), C CHAR(4))");
        ok(r, "CREATE INDEX U_S ON U (S)");
        ok(r, "CREATE INDEX U_C ON U (C)");
        ok(r, "CREATE TABLE W (ID INT, S VARCHAR(12), C CHAR(4))");
        const char* texts[] = {"'中文'", "'中'", "'文'", "'AB'", "'B中'", "'中 '", "NULL", "'ab'", "'中文表'"};
        std::string v;
        for (int i = 0; i < 90; i++)
            v += std::string(i ? ", (" : "(") + std::to_string(i) + ", " + texts[i % 9] + ", " + texts[(i / 9) % 9] +
                 ")";
        ok(r, "INSERT INTO U VALUES " + v);
        ok(r, "INSERT INTO W VALUES " + v);
        for (const char* t : {"中文表", "文", "AB", "中", "B中", "ZZ", "ABC中文表"})
            ok(r, std::string("CREATE TABLE ") + t + " (ID INT)");
        std::string id = rows(r, "SELECT CURRENT_DB_ID")[0];
        for (const char* c : conds) {
            for (const char* col : {"S", "C"}) {
                std::string q = std::string("SELECT ID, S, C FROM U WHERE ") + col + " " + c;
                std::string f = std::string("SELECT ID, S, C FROM W WHERE ") + col + " " + c;
                EXPECT_EQ(rows(r, q), rows(r, f)) << name << ": " << q;
                EXPECT_NE(plan(r, q).find("BtIdxScan"), std::string::npos) << name << ": " << q;
            }
            std::string q = "SELECT OBJ_NAME FROM DBA_OBJECTS WHERE DB_ID = " + id + " AND OBJ_NAME " + c;
            std::string f = "SELECT OBJ_NAME FROM DBA_OBJECTS WHERE DB_ID + 0 = " + id + " AND OBJ_NAME || '' " + c;
            EXPECT_EQ(rows(r, q), rows(r, f)) << name << ": " << q;
            EXPECT_NE(plan(r, q).find("(index=OBJ_IDX1)"), std::string::npos) << name << ": " << q;
        }
        // OR over the two indexes: the union scan.
        for (const char* c : {"S >= '啊' OR C = 'AB'", "S = '中文' OR C < '中'"}) {
            std::string q = std::string("SELECT ID, S, C FROM U WHERE ") + c;
            EXPECT_EQ(rows(r, q), rows(r, std::string("SELECT ID, S, C FROM W WHERE ") + c)) << name << ": " << q;
            EXPECT_NE(plan(r, q).find("BtUniScan"), std::string::npos) << name << ": " << q << "\n" << plan(r, q);
        }
        // The catalog's names read as the session's text in both sets, by
        // the index (equality, IN, an OR of both: the union scan) and whole.
        std::string by_id = "SELECT OBJ_NAME FROM DBA_OBJECTS WHERE DB_ID = " + id;
        struct Named {
            const char* cond;
            Rows want;
        } named[] = {
            {" AND OBJ_NAME = '中文表'", {"中文表"}},
            {" AND OBJ_NAME IN ('中', 'AB', '文')", {"AB", "中", "文"}},
            {" AND (OBJ_NAME = '中' OR OBJ_NAME = 'B中')", {"B中", "中"}},
            {" AND OBJ_NAME LIKE '中%'", {"中", "中文表"}},
            {" AND OBJ_NAME BETWEEN '中' AND '中文表'", {"中", "中文表"}},
            // Computed bounds longer than a cell holds inline.
            {" AND OBJ_NAME = 'ABC' || '中文表'", {"ABC中文表"}},
            {" AND OBJ_NAME = UPPER('abc中文表')", {"ABC中文表"}},
        };
        for (const Named& c : named) {
            Rows want = c.want;
            std::sort(want.begin(), want.end());
            EXPECT_EQ(rows(r, by_id + c.cond), want) << name << ": " << c.cond;
            EXPECT_NE(plan(r, by_id + c.cond).find("(index=OBJ_IDX1)"), std::string::npos) << name << ": " << c.cond;
            EXPECT_EQ(rows(r, "SELECT OBJ_NAME FROM DBA_OBJECTS WHERE DB_ID + 0 = " + id + c.cond), want)
                << name << ": " << c.cond;
        }
        // In the session's order, whether or not the index could give it.
        EXPECT_EQ(rows(r, by_id + " AND OBJ_NAME IN ('中', '文', 'AB', 'ZZ') ORDER BY OBJ_NAME", true),
                  rows(r, "SELECT S FROM (SELECT DISTINCT S FROM W WHERE S IN ('中', '文', 'AB')) UNION ALL SELECT "
                          "'ZZ' ORDER BY 1", true))
            << name;
        EXPECT_EQ(rows(r, by_id + " ORDER BY OBJ_NAME", true),
                  rows(r, "SELECT OBJ_NAME FROM DBA_OBJECTS WHERE DB_ID + 0 = " + id + " ORDER BY OBJ_NAME || ''",
                       true))
            << name;
        // A join on the names: the user table's text meets the catalog's.
        std::string join = "SELECT u.ID, o.OBJ_NAME FROM U u JOIN DBA_OBJECTS o ON o.DB_ID = " + id + " AND ";
        Rows joined = rows(r, join + "o.OBJ_NAME = u.S");
        EXPECT_EQ(joined, rows(r, join + "o.OBJ_NAME || '' = u.S || ''")) << name;
        // Ten rows each of 中文表, 文, AB, B中, and twenty of 中 ('中 ' pads equal).
        EXPECT_EQ(joined.size(), 60u) << name;
        // The index entries' own test (the key DB_ID bound, the name tested
        // on each entry) reads the names converted too.
        EXPECT_EQ(rows(r, by_id + " AND OBJ_NAME >= '中' AND OBJ_NAME < '中文表'"), Rows{"中"}) << name;
        ok(r, "USE SYSTEM");
    }
}

}  // namespace
