// Analytic queries over the wire against the real executable: grouping
// sets, CONNECT BY hierarchies, window functions and WITH queries read by
// several references. Where a plain rewrite gives the expected rows (a
// UNION ALL of GROUP BYs for grouping sets, a self-join for a two-level
// hierarchy, a correlated sub-query for a running sum) both are run over
// the same table and must agree; each feature's EXPLAIN shape is checked.
#include <gtest/gtest.h>

#include <string>

#include "links/native.h"
#include "storage/row.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"

namespace {

// Every row of a result as "a,b;c,d;" (NULL as "-"), or "E<code>".
std::string rows(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (!res->ok) {
        std::string e = res->err_text ? res->err_text : "";
        size_t end = e.find(']');
        return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
    }
    int n = dl_get_col_num(res);
    std::string out;
    for (Record* row; (row = dl_next_record(res));) {
        for (int i = 0; i < n; i++) {
            LMVar* c = &rec_cells(row)[i];
            if (i) out += ",";
            if (var_is_null(c)) {
                out += "-";
                continue;
            }
            switch (dl_get_col_typeid(res, i)) {
            case 3: out += std::to_string(c->value.i1); break;
            case 4: out += std::to_string(c->value.i2); break;
            case 5: out += std::to_string(c->value.i4); break;
            case 6: out += std::to_string(c->value.i8); break;
            default: out += std::string(var_data(c), c->len); break;
            }
        }
        out += ";";
    }
    if (!res->ok) {
        std::string e = res->err_text ? res->err_text : "";
        size_t end = e.find(']');
        out += e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
    }
    return out;
}

// The plan text of EXPLAIN.
std::string plan_of(RDBC* r, const std::string& sql) { return run(r, "EXPLAIN " + sql); }

struct Case {
    const char* sql;
    const char* want;
};

class AnalyticE2E : public ServerTest {
  protected:
    RDBC* r = nullptr;
    AnalyticE2E() : ServerTest("e2e_analytic_") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
    }
    // The server ends cleanly: no sanitizer report of a leak or a fault
    // left behind by the statements of the test.
    void TearDown() override {
        if (r) logout(r);
        srv.stop();
        std::string out = srv.out();
        EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out.substr(0, 4000);
        ServerTest::TearDown();
    }
    void exec(const std::string& sql) { ASSERT_EQ(run(r, sql), "") << sql; }
    void check(const Case* cases, size_t n) {
        for (size_t i = 0; i < n; i++) EXPECT_EQ(rows(r, cases[i].sql), cases[i].want) << cases[i].sql;
    }
    void same(const std::string& a, const std::string& b) {
        std::string x = rows(r, a), y = rows(r, b);
        EXPECT_EQ(x, y) << a << "\n  vs\n" << b;
        EXPECT_FALSE(x.empty() || x[0] == 'E' || x[0] == '?') << a << ": " << x;
    }
};

// ---- grouping sets ------------------------------------------------------------------

TEST_F(AnalyticE2E, GroupingSetsRowsAndMasks) {
    exec("CREATE TABLE S (A INT, B VARCHAR(8), C INT, V INT)");
    exec("INSERT INTO S VALUES (1, 'x', 1, 10), (1, 'x', 2, 20), (1, 'y', 1, 30), (2, 'x', 1, 40), "
         "(2, NULL, 2, 50), (2, '', 2, 60)");
    const Case cases[] = {
        // ROLLUP in sweep order: (a, b) rows, then (a), the grand total last.
        {"SELECT A, B, CAST(SUM(V) AS INT), GROUPING_ID(A, B) FROM S GROUP BY ROLLUP(A, B)",
         "1,x,30,0;1,y,30,0;1,-,60,1;2,x,40,0;2,-,110,0;2,-,150,1;-,-,210,3;"},
        // A NULL and an empty key are one group with mask bit 0.
        {"SELECT B, COUNT(*), GROUPING(B) FROM S GROUP BY ROLLUP(B) ORDER BY 3, 1",
         "x,3,0;y,1,0;-,2,0;-,6,1;"},
        // GROUPING and GROUPING_ID bit order: the first key the high bit.
        // GROUPING_ID numbers its arguments in written order.
        {"SELECT A, C, GROUPING(A), GROUPING(C), GROUPING_ID(A, C), GROUPING_ID(C, A) FROM S "
         "GROUP BY CUBE(A, C) ORDER BY 5, 1, 2",
         "1,1,0,0,0,0;1,2,0,0,0,0;2,1,0,0,0,0;2,2,0,0,0,0;1,-,0,1,1,2;2,-,0,1,1,2;"
         "-,1,1,0,2,1;-,2,1,0,2,1;-,-,1,1,3,3;"},
        // GROUPING in a plain GROUP BY is 0, also when only HAVING or ORDER
        // BY names it.
        {"SELECT A, GROUPING(A), COUNT(*) FROM S GROUP BY A ORDER BY A", "1,0,3;2,0,3;"},
        {"SELECT A FROM S GROUP BY A HAVING GROUPING(A) = 0 ORDER BY GROUPING(A), A", "1;2;"},
        {"SELECT A FROM S GROUP BY A HAVING GROUPING(C) = 0", "E5239"},
        // GROUP BY a, ROLLUP(b): the sets (a, b) and (a).
        {"SELECT A, B, COUNT(*) FROM S GROUP BY A, ROLLUP(B) ORDER BY A, GROUPING(B), B",
         "1,x,2;1,y,1;1,-,3;2,x,1;2,-,2;2,-,3;"},
        // Duplicate sets are produced once.
        {"SELECT A, C, COUNT(*) FROM S GROUP BY GROUPING SETS ((A, C), (A, C)) ORDER BY A, C",
         "1,1,2;1,2,1;2,1,1;2,2,2;"},
        // HAVING on an aggregate and on GROUPING.
        {"SELECT A, CAST(SUM(V) AS INT) FROM S GROUP BY ROLLUP(A) HAVING SUM(V) > 60 ORDER BY 2", "2,150;-,210;"},
        {"SELECT A, CAST(SUM(V) AS INT) FROM S GROUP BY ROLLUP(A) HAVING GROUPING(A) = 1", "-,210;"},
        // GROUP BY () is the grand total.
        {"SELECT COUNT(*), MAX(V) FROM S GROUP BY GROUPING SETS (())", "6,60;"},
        // Partial states of text aggregates merge.
        {"SELECT MIN(B), MAX(B) FROM S WHERE B <> '' GROUP BY ROLLUP(A) ORDER BY 1, 2", "x,x;x,y;x,y;"},
    };
    check(cases, sizeof cases / sizeof *cases);
    // CUBE(a, b, c): the eight sets, compared with a UNION ALL of GROUP BYs
    // (over a copy without the empty text, which plain grouping keeps apart
    // from NULL).
    exec("CREATE TABLE S2 (A INT, B VARCHAR(8), C INT, V INT)");
    exec("INSERT INTO S2 VALUES (1, 'x', 1, 10), (1, 'x', 2, 20), (1, 'y', 1, 30), (2, 'x', 1, 40), "
         "(2, NULL, 2, 50), (2, NULL, 2, 60)");
    same("SELECT A, B, C, SUM(V), COUNT(*) FROM S2 GROUP BY CUBE(A, B, C) ORDER BY 1, 2, 3, 4, 5",
         "SELECT * FROM (SELECT A, B, C, SUM(V) SV, COUNT(*) N FROM S2 GROUP BY A, B, C "
         "UNION ALL SELECT A, B, NULL, SUM(V), COUNT(*) FROM S2 GROUP BY A, B "
         "UNION ALL SELECT A, NULL, C, SUM(V), COUNT(*) FROM S2 GROUP BY A, C "
         "UNION ALL SELECT NULL, B, C, SUM(V), COUNT(*) FROM S2 GROUP BY B, C "
         "UNION ALL SELECT A, NULL, NULL, SUM(V), COUNT(*) FROM S2 GROUP BY A "
         "UNION ALL SELECT NULL, B, NULL, SUM(V), COUNT(*) FROM S2 GROUP BY B "
         "UNION ALL SELECT NULL, NULL, C, SUM(V), COUNT(*) FROM S2 GROUP BY C "
         "UNION ALL SELECT NULL, NULL, NULL, SUM(V), COUNT(*) FROM S2) X ORDER BY 1, 2, 3, 4, 5");
    EXPECT_EQ(rows(r, "SELECT COUNT(*) FROM (SELECT A FROM S GROUP BY CUBE(A, B, C)) X"), "25;");
    EXPECT_NE(plan_of(r, "SELECT A, SUM(V) FROM S GROUP BY ROLLUP(A)").find("HashGroup"), std::string::npos);
}

TEST_F(AnalyticE2E, GroupingSetsOverEmptyInputGiveTheGrandTotalOnly) {
    exec("CREATE TABLE E (A INT, V INT)");
    const Case cases[] = {
        {"SELECT A, COUNT(*), SUM(V), GROUPING(A) FROM E GROUP BY ROLLUP(A)", "-,0,-,1;"},
        {"SELECT A, COUNT(V) FROM E GROUP BY CUBE(A)", "-,0;"},
        {"SELECT A, COUNT(*) FROM E GROUP BY GROUPING SETS ((A))", ""},
    };
    check(cases, sizeof cases / sizeof *cases);
}

TEST_F(AnalyticE2E, MoreThanThirtyTwoGroupingKeysAreRefused) {
    std::string cols, vals;
    for (int i = 1; i <= 33; i++) {
        cols += (i > 1 ? ", C" : "C") + std::to_string(i) + " INT";
        vals += (i > 1 ? ", " : "") + std::to_string(i);
    }
    exec("CREATE TABLE W (" + cols + ")");
    exec("INSERT INTO W VALUES (" + vals + ")");
    auto keys = [](int n) {
        std::string k;
        for (int i = 1; i <= n; i++) k += (i > 1 ? ", C" : "C") + std::to_string(i);
        return k;
    };
    EXPECT_EQ(rows(r, "SELECT COUNT(*) FROM W GROUP BY ROLLUP(" + keys(33) + ")"), "E19067");
    EXPECT_EQ(rows(r, "SELECT GROUPING(C1) FROM W GROUP BY " + keys(33)), "E19067");
    // 32 keys: 33 rollup rows; the grand total has every bit set.
    EXPECT_EQ(rows(r, "SELECT COUNT(*) FROM (SELECT C1 FROM W GROUP BY ROLLUP(" + keys(32) + ")) X"), "33;");
    EXPECT_EQ(rows(r, "SELECT GROUPING_ID(" + keys(32) + ") FROM W GROUP BY ROLLUP(" + keys(32) +
                          ") HAVING GROUPING(C1) = 1"),
              "-1;");
    // A plain GROUP BY has no masks and no such bound.
    EXPECT_EQ(rows(r, "SELECT COUNT(*) FROM W GROUP BY " + keys(33)), "1;");
}

// ---- hierarchies ----------------------------------------------------------------------

TEST_F(AnalyticE2E, HierarchyOrderLevelsAndPseudoColumns) {
    exec("CREATE TABLE H (ID INT, PARENT INT, NAME VARCHAR(8))");
    exec("INSERT INTO H VALUES (1, NULL, 'a'), (2, 1, 'b'), (3, 1, NULL), (4, 2, 'd')");
    const Case cases[] = {
        {"SELECT ID, LEVEL, CONNECT_BY_ISLEAF FROM H START WITH PARENT IS NULL CONNECT BY PRIOR ID = PARENT",
         "1,1,0;2,2,0;4,3,1;3,2,1;"},
        // The PRIOR side may be written on the right.
        {"SELECT ID FROM H START WITH PARENT IS NULL CONNECT BY PARENT = PRIOR ID", "1;2;4;3;"},
        {"SELECT ID FROM H START WITH PARENT IS NULL CONNECT BY PRIOR ID = PARENT ORDER SIBLINGS BY ID DESC",
         "1;3;2;4;"},
        // Sibling keys need not be selected.
        {"SELECT NAME FROM H START WITH ID = 1 CONNECT BY PRIOR ID = PARENT ORDER SIBLINGS BY ID DESC", "a;-;b;d;"},
        // Without START WITH every row is a root, followed by its subtree.
        {"SELECT ID, LEVEL FROM H CONNECT BY PRIOR ID = PARENT",
         "1,1;2,2;4,3;3,2;2,1;4,2;3,1;4,1;"},
        // A NULL in the middle of the path gives the separator alone.
        {"SELECT ID, SYS_CONNECT_BY_PATH(NAME, '/') FROM H START WITH ID = 1 CONNECT BY PRIOR ID = PARENT",
         "1,/a;2,/a/b;4,/a/b/d;3,/a/;"},
        {"SELECT ID, CONNECT_BY_ROOT(NAME), PRIOR NAME FROM H START WITH ID = 2 CONNECT BY PRIOR ID = PARENT",
         "2,b,-;4,b,b;"},
        // WHERE removing a middle row keeps its children, their LEVEL unchanged.
        {"SELECT ID, LEVEL FROM H WHERE ID <> 2 START WITH ID = 1 CONNECT BY PRIOR ID = PARENT", "1,1;4,3;3,2;"},
        // ROWNUM numbers the rows the WHERE lets through.
        {"SELECT ID, ROWNUM FROM H WHERE ROWNUM <= 2 START WITH ID = 1 CONNECT BY PRIOR ID = PARENT", "1,1;2,2;"},
        // Keys come from the AND conjuncts only: the OR branch finds its child.
        {"SELECT ID FROM H START WITH ID = 1 CONNECT BY PRIOR ID = PARENT OR (PRIOR ID = 1 AND ID = 4)",
         "1;2;4;3;4;"},
        {"SELECT COUNT(*), MAX(LEVEL) FROM H START WITH ID = 1 CONNECT BY PRIOR ID = PARENT", "4,3;"},
        {"SELECT LEVEL, COUNT(*) FROM H START WITH ID = 1 CONNECT BY PRIOR ID = PARENT GROUP BY LEVEL ORDER BY 1",
         "1,1;2,2;3,1;"},
        // An empty input.
        {"SELECT ID FROM H WHERE 1 = 0 START WITH ID = 99 CONNECT BY PRIOR ID = PARENT", ""},
        // A hierarchy inside a sub-query of another leaves the outer one's
        // rows in place.
        {"SELECT ID, (SELECT COUNT(*) FROM H X START WITH X.ID = 2 CONNECT BY PRIOR X.ID = X.PARENT), LEVEL "
         "FROM H START WITH ID = 1 CONNECT BY PRIOR ID = PARENT",
         "1,2,1;2,2,2;4,2,3;3,2,2;"},
        // Windows over the hierarchy's rows and pseudo columns.
        {"SELECT ID, ROW_NUMBER() OVER (PARTITION BY LEVEL ORDER BY ID DESC) FROM H START WITH ID = 1 "
         "CONNECT BY PRIOR ID = PARENT ORDER BY ID",
         "1,1;2,2;3,1;4,1;"},
    };
    check(cases, sizeof cases / sizeof *cases);
    // Two levels, the same rows as a self-join.
    same("SELECT ID, PRIOR ID FROM H WHERE LEVEL = 2 START WITH PARENT IS NULL CONNECT BY PRIOR ID = PARENT "
         "ORDER BY 1",
         "SELECT C.ID, P.ID FROM H P JOIN H C ON C.PARENT = P.ID WHERE P.PARENT IS NULL ORDER BY 1");
    EXPECT_NE(plan_of(r, "SELECT ID FROM H START WITH ID = 1 CONNECT BY PRIOR ID = PARENT").find("ConnectBy"),
              std::string::npos);
}

TEST_F(AnalyticE2E, HierarchyCyclesDepthAndTwoParents) {
    exec("CREATE TABLE C2 (ID INT, PARENT INT)");
    exec("INSERT INTO C2 VALUES (1, 2), (2, 1)");
    exec("CREATE TABLE TP (ID INT, PARENT INT)");
    exec("INSERT INTO TP VALUES (1, NULL), (2, NULL), (3, 1), (3, 2), (4, 3)");
    const Case cases[] = {
        {"SELECT ID FROM C2 START WITH ID = 1 CONNECT BY PRIOR ID = PARENT", "E19228"},
        {"SELECT ID, CONNECT_BY_ISCYCLE, CONNECT_BY_ISLEAF FROM C2 START WITH ID = 1 "
         "CONNECT BY NOCYCLE PRIOR ID = PARENT",
         "1,0,0;2,1,1;"},
        // The cycle test holds without equality pairs too.
        {"SELECT ID FROM C2 START WITH ID = 1 CONNECT BY PRIOR ID <> ID AND PRIOR PARENT = ID", "E19228"},
        {"SELECT ID, LEVEL FROM C2 START WITH ID = 1 CONNECT BY NOCYCLE PRIOR ID > ID OR PRIOR ID < ID",
         "1,1;2,2;"},
        // Without PRIOR a row may be its own ancestor.
        {"SELECT LEVEL FROM DUAL CONNECT BY LEVEL <= 5", "1;2;3;4;5;"},
        {"SELECT LEVEL FROM DUAL CONNECT BY LEVEL <= 2000", "E19229"},
        // A row under two parents comes once under each.
        {"SELECT ID, LEVEL, SYS_CONNECT_BY_PATH(ID, '>') FROM TP START WITH PARENT IS NULL "
         "CONNECT BY PRIOR ID = PARENT",
         "1,1,>1;3,2,>1>3;4,3,>1>3>4;2,1,>2;3,2,>2>3;4,3,>2>3>4;"},
    };
    check(cases, sizeof cases / sizeof *cases);
    // A chain of 1022 levels passes; 1023 levels raise the depth error.
    exec("CREATE TABLE CH (ID INT, PARENT INT)");
    std::string v = "INSERT INTO CH VALUES (1, NULL)";
    for (int i = 2; i <= 1022; i++) v += ", (" + std::to_string(i) + ", " + std::to_string(i - 1) + ")";
    exec(v);
    EXPECT_EQ(rows(r, "SELECT MAX(LEVEL), COUNT(*) FROM CH START WITH ID = 1 CONNECT BY PRIOR ID = PARENT"),
              "1022,1022;");
    exec("INSERT INTO CH VALUES (1023, 1022)");
    EXPECT_EQ(rows(r, "SELECT COUNT(*) FROM CH START WITH ID = 1 CONNECT BY PRIOR ID = PARENT"), "E19229");
}

TEST_F(AnalyticE2E, HierarchyLobKeyRefused) {
    exec("CREATE TABLE LK (ID INT, PARENT INT, DOC CLOB)");
    EXPECT_EQ(rows(r, "SELECT ID FROM LK CONNECT BY PRIOR DOC = DOC"), "E5272");
}

// ---- windows -------------------------------------------------------------------------

class WindowE2E : public AnalyticE2E {
  protected:
    void SetUp() override {
        AnalyticE2E::SetUp();
        exec("CREATE TABLE W (G INT, O INT, V INT)");
        exec("INSERT INTO W VALUES (1, 10, 1), (1, 10, 2), (1, 20, 3), (1, 30, NULL), (2, 5, 5), (2, NULL, 6), "
             "(2, 7, 7)");
        exec("CREATE TABLE NT (I INT, D DATE)");
        exec("INSERT INTO NT VALUES (1, DATE '2024-01-01'), (2, DATE '2024-01-02'), (3, DATE '2024-01-04'), "
             "(4, DATE '2024-01-05'), (5, DATE '2024-01-05'), (6, DATE '2024-02-01'), (7, DATE '2024-02-02')");
    }
};

TEST_F(WindowE2E, RankingFunctionsAndOneGroupOrder) {
    const Case cases[] = {
        // One group: rows in PARTITION BY / ORDER BY order, ties in input order.
        {"SELECT G, O, V, ROW_NUMBER() OVER (PARTITION BY G ORDER BY O), RANK() OVER (PARTITION BY G ORDER BY O), "
         "DENSE_RANK() OVER (PARTITION BY G ORDER BY O) FROM W",
         "1,10,1,1,1,1;1,10,2,2,1,1;1,20,3,3,3,2;1,30,-,4,4,3;2,5,5,1,1,1;2,7,7,2,2,2;2,-,6,3,3,3;"},
        {"SELECT I, NTILE(3) OVER (ORDER BY I) FROM NT", "1,1;2,1;3,1;4,2;5,2;6,3;7,3;"},
        {"SELECT I, NTILE(5) OVER (ORDER BY I) FROM NT WHERE I <= 3", "1,1;2,2;3,3;"},
        // LEAD with a constant default, LAG with a column default.
        {"SELECT I, LEAD(I, 2, 0) OVER (ORDER BY I), LAG(I, 1, I * 10) OVER (ORDER BY I), LAG(I) OVER (ORDER BY I) "
         "FROM NT WHERE I <= 4",
         "1,3,10,-;2,4,1,1;3,0,2,2;4,0,3,3;"},
        // FIRST_VALUE and LAST_VALUE keep NULLs; without a frame clause the
        // frame ends at the current row's last peer.
        {"SELECT O, FIRST_VALUE(V) OVER (ORDER BY O), LAST_VALUE(V) OVER (ORDER BY O) FROM W WHERE G = 1",
         "10,1,2;10,1,2;20,1,3;30,1,-;"},
        {"SELECT O, LAST_VALUE(V) OVER (ORDER BY O ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING), "
         "FIRST_VALUE(V) OVER (ORDER BY O DESC) FROM W WHERE G = 1 ORDER BY O, V",
         "10,-,-;10,-,-;20,-,-;30,-,-;"},
        {"SELECT G, COUNT(DISTINCT O) OVER (PARTITION BY G), COUNT(*) OVER (PARTITION BY G) FROM W",
         "1,3,4;1,3,4;1,3,4;1,3,4;2,2,3;2,2,3;2,2,3;"},
        // Windows over grouped rows, grouping sets included.
        {"SELECT G, COUNT(*), RANK() OVER (ORDER BY COUNT(*) DESC) FROM W GROUP BY G ORDER BY G", "1,4,1;2,3,2;"},
        {"SELECT G, COUNT(*), RANK() OVER (ORDER BY COUNT(*)) FROM W GROUP BY ROLLUP(G) ORDER BY 3",
         "2,3,1;1,4,2;-,7,3;"},
        // ORDER BY a window function that is not selected.
        {"SELECT I FROM NT WHERE I < 4 ORDER BY ROW_NUMBER() OVER (ORDER BY I DESC)", "3;2;1;"},
        // Two groups of different orderings: rows in input order.
        {"SELECT I, ROW_NUMBER() OVER (ORDER BY I DESC), ROW_NUMBER() OVER (ORDER BY I) FROM NT",
         "1,7,1;2,6,2;3,5,3;4,4,4;5,3,5;6,2,6;7,1,7;"},
        // Orders differing only in NULL placement are two groups.
        {"SELECT O, ROW_NUMBER() OVER (ORDER BY O NULLS FIRST), ROW_NUMBER() OVER (ORDER BY O NULLS LAST) "
         "FROM W WHERE G = 2",
         "5,2,1;-,1,3;7,3,2;"},
        {"SELECT I FROM NT WHERE I > 100 ORDER BY ROW_NUMBER() OVER (ORDER BY I)", ""},
    };
    check(cases, sizeof cases / sizeof *cases);
    EXPECT_NE(plan_of(r, "SELECT ROW_NUMBER() OVER (ORDER BY I) FROM NT").find("Window"), std::string::npos);
}

TEST_F(WindowE2E, FramesAndOffsets) {
    const Case cases[] = {
        // ROWS frames clamped at the partition's edges, and empty.
        {"SELECT I, COUNT(I) OVER (ORDER BY I ROWS BETWEEN 2 PRECEDING AND 1 PRECEDING), "
         "CAST(SUM(I) OVER (ORDER BY I ROWS BETWEEN 2 PRECEDING AND 1 PRECEDING) AS INT) FROM NT",
         "1,0,-;2,1,1;3,2,3;4,2,5;5,2,7;6,2,9;7,2,11;"},
        {"SELECT I, COUNT(I) OVER (ORDER BY I ROWS BETWEEN 3 FOLLOWING AND 5 FOLLOWING) FROM NT",
         "1,3;2,3;3,2;4,1;5,0;6,0;7,0;"},
        {"SELECT I, COUNT(*) OVER (ORDER BY I ROWS 1 PRECEDING) FROM NT WHERE I <= 3", "1,1;2,2;3,2;"},
        // RANGE CURRENT ROW: exactly the peers, on one or two keys.
        {"SELECT O, COUNT(*) OVER (ORDER BY O RANGE BETWEEN CURRENT ROW AND CURRENT ROW) FROM W WHERE G = 1",
         "10,2;10,2;20,1;30,1;"},
        {"SELECT G, O, COUNT(*) OVER (ORDER BY G, O RANGE BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING) FROM W",
         "1,10,7;1,10,7;1,20,5;1,30,4;2,5,3;2,7,2;2,-,1;"},
        // RANGE with an INTEGER key and a NUMERIC offset; descending keys.
        {"SELECT I, COUNT(*) OVER (ORDER BY I RANGE BETWEEN 1.5 PRECEDING AND CURRENT ROW) FROM NT",
         "1,1;2,2;3,2;4,2;5,2;6,2;7,2;"},
        {"SELECT I, COUNT(*) OVER (ORDER BY I DESC RANGE BETWEEN 1 PRECEDING AND 1 FOLLOWING) FROM NT",
         "7,2;6,3;5,3;4,3;3,3;2,3;1,2;"},
        // A DATE key: the bound is the key minus days, compared across types.
        {"SELECT I, COUNT(*) OVER (ORDER BY D RANGE BETWEEN 1 PRECEDING AND CURRENT ROW) FROM NT",
         "1,1;2,2;3,1;4,3;5,3;6,1;7,2;"},
        // Interval offsets on a DATE key: whole days as the day count does;
        // hours give a DATETIME bound, compared across the two types; a
        // month counts calendar months.
        {"SELECT I, COUNT(*) OVER (ORDER BY D RANGE BETWEEN INTERVAL '1' DAY PRECEDING AND CURRENT ROW) FROM NT",
         "1,1;2,2;3,1;4,3;5,3;6,1;7,2;"},
        {"SELECT I, COUNT(*) OVER (ORDER BY D RANGE BETWEEN INTERVAL '12' HOUR PRECEDING AND CURRENT ROW) FROM NT",
         "1,1;2,1;3,1;4,2;5,2;6,1;7,1;"},
        {"SELECT I, COUNT(*) OVER (ORDER BY D RANGE BETWEEN INTERVAL '1' MONTH PRECEDING AND CURRENT ROW) FROM NT",
         "1,1;2,2;3,3;4,5;5,5;6,6;7,6;"},
        {"SELECT I, COUNT(*) OVER (ORDER BY D RANGE BETWEEN CURRENT ROW AND INTERVAL '36' HOUR FOLLOWING) FROM NT",
         "1,2;2,1;3,3;4,2;5,2;6,2;7,1;"},
        // A NULL key's RANGE frame is the NULL rows.
        {"SELECT O, COUNT(*) OVER (ORDER BY O RANGE BETWEEN 2 PRECEDING AND 2 PRECEDING) FROM W WHERE G = 2",
         "5,0;7,1;-,1;"},
        // Offsets that are not row counts.
        {"SELECT COUNT(*) OVER (ORDER BY I ROWS BETWEEN NULL PRECEDING AND CURRENT ROW) FROM NT", "E5259"},
        {"SELECT COUNT(*) OVER (ORDER BY I ROWS BETWEEN -1 PRECEDING AND CURRENT ROW) FROM NT", "E5258"},
        {"SELECT COUNT(*) OVER (ORDER BY I ROWS BETWEEN 2.5 PRECEDING AND CURRENT ROW) FROM NT", "E5255"},
        {"SELECT COUNT(*) OVER (ORDER BY I ROWS BETWEEN 3000000000 PRECEDING AND CURRENT ROW) FROM NT", "E5255"},
        {"SELECT COUNT(*) OVER (ORDER BY I ROWS BETWEEN 2.0 PRECEDING AND CURRENT ROW) FROM NT WHERE I = 1", "1;"},
        {"SELECT COUNT(*) OVER (ORDER BY I RANGE BETWEEN NULL PRECEDING AND CURRENT ROW) FROM NT", "E5259"},
    };
    check(cases, sizeof cases / sizeof *cases);
    // A running sum is the sum of the rows up to the current one.
    same("SELECT I, CAST(SUM(I) OVER (ORDER BY I) AS INT) FROM NT ORDER BY I",
         "SELECT A.I, CAST(SUM(B.I) AS INT) FROM NT A JOIN NT B ON B.I <= A.I GROUP BY A.I ORDER BY A.I");
    same("SELECT G, O, CAST(SUM(V) OVER (PARTITION BY G ORDER BY O) AS INT) FROM W ORDER BY G, O, V",
         "SELECT A.G, A.O, CAST(SUM(B.V) AS INT) FROM W A JOIN W B ON B.G = A.G AND (B.O <= A.O OR A.O IS NULL) "
         "GROUP BY A.G, A.O, A.V ORDER BY A.G, A.O, A.V");
}

TEST_F(WindowE2E, PartitionsAndPeersFollowTheEqualityRule) {
    exec("CREATE TABLE NU (K NUMERIC, T VARCHAR(5))");
    exec("INSERT INTO NU VALUES (1.0, 'a'), (1.00, 'b'), (2, 'c')");
    const Case cases[] = {
        {"SELECT T, COUNT(*) OVER (PARTITION BY K), RANK() OVER (ORDER BY K), DENSE_RANK() OVER (ORDER BY K) "
         "FROM NU ORDER BY T",
         "a,2,1,1;b,2,1,1;c,1,3,2;"},
    };
    check(cases, sizeof cases / sizeof *cases);
}

// LISTAGG and GROUP_CONCAT over a window: without a window ORDER BY every
// row of a partition gets the partition's whole list, in the WITHIN GROUP
// (or ORDER BY) order, NULLs left out.
TEST_F(WindowE2E, ListAggregatesOverAWindow) {
    exec("CREATE TABLE EM (D INT, N VARCHAR(10))");
    exec("INSERT INTO EM VALUES (1, 'cy'), (2, 'bo'), (1, 'al'), (1, NULL), (2, 'ann'), (3, NULL), (1, 'bea')");
    const Case cases[] = {
        {"SELECT D, N, LISTAGG(N, ',') WITHIN GROUP (ORDER BY N) OVER (PARTITION BY D) FROM EM ORDER BY D, N",
         "1,al,al,bea,cy;1,bea,al,bea,cy;1,cy,al,bea,cy;1,-,al,bea,cy;2,ann,ann,bo;2,bo,ann,bo;3,-,-;"},
        {"SELECT D, LISTAGG(N, '/') WITHIN GROUP (ORDER BY N DESC) OVER () FROM EM WHERE D = 2 ORDER BY N",
         "2,bo/ann;2,bo/ann;"},
        {"SELECT COUNT(*), MIN(L), MAX(L) FROM (SELECT LISTAGG(N, ',') WITHIN GROUP (ORDER BY N) OVER () L FROM EM)",
         "7,al,ann,bea,bo,cy,al,ann,bea,bo,cy;"},
        {"SELECT D, GROUP_CONCAT(N ORDER BY N SEPARATOR ';') OVER (PARTITION BY D) FROM EM WHERE N IS NOT NULL "
         "ORDER BY D, N",
         "1,al;bea;cy;1,al;bea;cy;1,al;bea;cy;2,ann;bo;2,ann;bo;"},
        // Beside an ordered window of another group.
        {"SELECT N, ROW_NUMBER() OVER (ORDER BY N), LISTAGG(N, '') WITHIN GROUP (ORDER BY N) OVER (PARTITION BY D) "
         "FROM EM WHERE D = 2",
         "bo,2,annbo;ann,1,annbo;"},
    };
    check(cases, sizeof cases / sizeof *cases);
}

// ---- WITH queries read by several references -------------------------------------------

TEST_F(AnalyticE2E, WithQueryReadByTwoReferences) {
    exec("CREATE TABLE WT (I INT, S VARCHAR(20))");
    exec("INSERT INTO WT VALUES (1, 'one'), (2, NULL), (3, 'three'), (4, 'four')");
    const Case cases[] = {
        // Both references read the same rows.
        {"WITH X AS (SELECT I, S FROM WT WHERE I > 1) SELECT A.I, B.S FROM X A JOIN X B ON A.I = B.I ORDER BY 1",
         "2,-;3,three;4,four;"},
        {"WITH X AS (SELECT I, S FROM WT) SELECT COUNT(*) FROM X A, X B", "16;"},
        {"WITH X AS (SELECT I, S FROM WT) SELECT S FROM X WHERE I = 1 UNION ALL SELECT S FROM X WHERE I = 1",
         "one;one;"},
        // A reference in a sub-query reads the same materialised rows.
        {"WITH X AS (SELECT I FROM WT) SELECT I FROM X WHERE I > (SELECT AVG(I) FROM X) ORDER BY I", "3;4;"},
        // An empty WITH query.
        {"WITH X AS (SELECT I FROM WT WHERE I > 100) SELECT COUNT(*) FROM X A, X B", "0;"},
        {"WITH X AS (SELECT I FROM WT WHERE I > 100) SELECT A.I FROM X A, X B", ""},
        {"WITH X AS (SELECT I FROM WT) SELECT COUNT(*) FROM X A, X B WHERE A.I = B.I", "4;"},
    };
    check(cases, sizeof cases / sizeof *cases);
    // An error inside the WITH query fails the statement as it fails the
    // query alone; the next statement runs.
    std::string err = rows(r, "SELECT 10 / (I - 3) Q FROM WT");
    err = err.substr(err.rfind(';') + 1);  // the rows before the failing one
    ASSERT_EQ(err.substr(0, 1), "E");
    EXPECT_EQ(rows(r, "WITH X AS (SELECT 10 / (I - 3) Q FROM WT) SELECT A.Q FROM X A, X B"), err);
    same("WITH X AS (SELECT I, S FROM WT) SELECT A.I, B.I FROM X A JOIN X B ON A.I < B.I ORDER BY 1, 2",
         "SELECT A.I, B.I FROM WT A JOIN WT B ON A.I < B.I ORDER BY 1, 2");
    EXPECT_NE(plan_of(r, "WITH X AS (SELECT I FROM WT) SELECT 1 FROM X A, X B").find("WithRef"), std::string::npos);
    // INSERT ... SELECT from a WITH query read twice.
    exec("CREATE TABLE WI (I INT, J INT)");
    exec("INSERT INTO WI WITH X AS (SELECT I FROM WT WHERE I <= 2) SELECT A.I, B.I FROM X A, X B");
    EXPECT_EQ(rows(r, "SELECT COUNT(*), CAST(SUM(I * 10 + J) AS INT) FROM WI"), "4,66;");
    // A second execution of one plan computes the rows again.
    exec("PREPARE WP AS WITH X AS (SELECT I FROM WT) SELECT COUNT(*) FROM X A, X B");
    EXPECT_EQ(rows(r, "?WP"), "16;");
    exec("INSERT INTO WT VALUES (5, 'five')");
    EXPECT_EQ(rows(r, "?WP"), "25;");
}

TEST_F(AnalyticE2E, WithQueryLargerThanTheSharedAreaSpillsInOrder) {
    // About 40 MB of rows: past the hash memory budget of one table.
    const std::string with =
        "WITH X AS (SELECT A.L * 1000 + B.L N, RPAD('x', 100, 'y') P FROM "
        "(SELECT LEVEL L FROM DUAL CONNECT BY LEVEL <= 600) A, (SELECT LEVEL L FROM DUAL CONNECT BY LEVEL <= 600) B) ";
    EXPECT_EQ(rows(r, with + "SELECT COUNT(*), MIN(N), MAX(N) FROM X UNION ALL SELECT COUNT(*), MIN(N), MAX(N) FROM X"),
              "360000,1001,600600;360000,1001,600600;");
    // Arrival order is kept: the first rows and the last one.
    EXPECT_EQ(rows(r, with + "SELECT N FROM X WHERE ROWNUM <= 3 UNION ALL SELECT N FROM X WHERE ROWNUM <= 2"),
              "1001;1002;1003;1001;1002;");
}

}  // namespace
