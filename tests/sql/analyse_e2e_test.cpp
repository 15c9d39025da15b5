// Rewrites of the analyser that run over the wire against the real
// executable: PIVOT becomes a grouping over CASE aggregates, UNPIVOT a UNION
// ALL of one branch per IN column, and their rows and column names come back
// through the client library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "links/native.h"
#include "storage/row.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"

namespace {

// The column names, then every row, "a,b;" per row ("-" for NULL);
// "E<code>" for a failed statement.
std::string rows(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (!res->ok) return res->err_text ? std::string(res->err_text).substr(0, 8) : "?";
    std::string out;
    int n = dl_get_col_num(res);
    for (int i = 0; i < n; i++) out += std::string(i ? "," : "") + dl_get_col_name(res, i);
    out += "|";
    for (Record* row; (row = dl_next_record(res));) {
        for (int i = 0; i < n; i++) {
            LMVar* c = &rec_cells(row)[i];
            std::string v;
            if (var_is_null(c)) v = "-";
            else if (dl_get_col_typeid(res, i) == 5) v = std::to_string(c->value.i4);
            else if (dl_get_col_typeid(res, i) == 6) v = std::to_string(c->value.i8);
            else v = std::string(var_data(c), c->len);
            out += (i ? "," : "") + v;
        }
        out += ";";
    }
    return out;
}

class AnalyseE2E : public ServerTest {
  protected:
    AnalyseE2E() : ServerTest("e2e_analyse_") {}
};

TEST_F(AnalyseE2E, PivotAndUnpivotRows) {
    start();
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    ASSERT_EQ(run(r, "CREATE TABLE SALES (ID INTEGER, QTR INTEGER, AMT INTEGER)"), "");
    for (const char* v : {"(1, 1, 10)", "(1, 2, 20)", "(2, 1, 5)", "(2, 1, 7)", "(3, 2, NULL)"})
        ASSERT_EQ(run(r, std::string("INSERT INTO SALES VALUES ") + v), "") << v;
    struct Case {
        const char* sql;
        const char* rows;
    } cases[] = {
        {"SELECT * FROM SALES PIVOT (MAX(AMT) AS M FOR QTR IN (1 AS Q1, 2 AS Q2)) ORDER BY ID",
         "ID,Q1_M,Q2_M|1,10,20;2,7,-;3,-,-;"},
        {"SELECT * FROM SALES PIVOT (COUNT(AMT) FOR QTR IN (1, 2)) P WHERE P.ID < 3 ORDER BY 1",
         "ID,1,2|1,1,1;2,2,0;"},
        {"SELECT ID, K, V FROM SALES UNPIVOT (V FOR K IN (QTR, AMT)) WHERE ID = 1 ORDER BY K, V",
         "ID,K,V|1,AMT,10;1,AMT,20;1,QTR,1;1,QTR,2;"},
        // Without INCLUDE NULLS the NULL amount of row 3 gives no row.
        {"SELECT K, V FROM SALES UNPIVOT (V FOR K IN (AMT)) WHERE ID = 3", "K,V|"},
        {"SELECT K, V FROM SALES UNPIVOT INCLUDE NULLS (V FOR K IN (AMT AS 'amount')) WHERE ID = 3", "K,V|amount,-;"},
    };
    for (auto& c : cases) EXPECT_EQ(rows(r, c.sql), c.rows) << c.sql;
    logout(r);
    EXPECT_EQ(srv.stop(), 4);
}

// One aggregate mentioned several times in a select list, named and
// unnamed: every mention reads the one computation, and each keeps its own
// name (an unnamed one is EXPR<n>, counting the unnamed columns).
TEST_F(AnalyseE2E, AnAggregateMentionedTwiceInTheSelectList) {
    start();
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    ASSERT_EQ(run(r, "CREATE TABLE R4 (C1 INTEGER, C2 INTEGER)"), "");
    ASSERT_EQ(run(r, "INSERT INTO R4 VALUES (1, 2), (3, 4), (5, 4)"), "");
    // SUM of INTEGER is a NUMERIC, compared as the bytes the lone SUM gives.
    std::string one = rows(r, "SELECT SUM(C1) FROM R4");
    ASSERT_EQ(one.rfind("EXPR1|", 0), 0u) << one;
    std::string sum = one.substr(6, one.size() - 7);
    EXPECT_EQ(rows(r, "SELECT SUM(C1), SUM(C1) AS B FROM R4"), "EXPR1,B|" + sum + "," + sum + ";");
    EXPECT_EQ(rows(r, "SELECT SUM(C1) AS A, SUM(C1) FROM R4"), "A,EXPR1|" + sum + "," + sum + ";");
    struct Case {
        const char* sql;
        const char* rows;
    } cases[] = {
        {"SELECT COUNT(*) AS A, COUNT(*) AS B", "A,B|1,1;"},
        {"SELECT COUNT(*) AS A, COUNT(*) AS B FROM R4", "A,B|3,3;"},
        {"SELECT MAX(C1), MAX(C1) FROM R4", "EXPR1,EXPR2|5,5;"},
        {"SELECT C2, MAX(C1) AS M, MAX(C1), MAX(C1) AS N FROM R4 GROUP BY C2 HAVING MAX(C1) > 1 ORDER BY MAX(C1)",
         "C2,M,EXPR1,N|4,5,5,5;"},
        {"SELECT C2, MIN(C1) AS M, MIN(C1) FROM R4 GROUP BY C2 ORDER BY M DESC", "C2,M,EXPR1|4,3,3;2,1,1;"},
    };
    for (auto& c : cases) EXPECT_EQ(rows(r, c.sql), c.rows) << c.sql;
}

// A call whose number argument would be narrowed by one overload and kept by
// another takes the one that keeps it: an integer base with a fractional
// exponent is the DOUBLE form of POWER.
TEST_F(AnalyseE2E, PowerOfAnIntegerKeepsAFractionalExponent) {
    start();
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT POWER(CAST(4 AS INT), CAST(1.5 AS NUMERIC(5,1))) = 8", "T"},
        {"SELECT POWER(2, 0.5) = SQRT(CAST(2 AS DOUBLE))", "T"},
        {"SELECT POW(4, 0.5) = 2", "T"},
        {"SELECT POWER(-1, 0.5) IS NULL", "T"},
        {"SELECT POWER(-8, 1.5) IS NULL", "T"},
        {"SELECT POWER(CAST(-8 AS BIGINT), CAST(1.5 AS NUMERIC(3,1))) IS NULL", "T"},
        {"SELECT POWER(2, 3) = 8", "T"},
        {"SELECT POWER(2, -1) = 0.5", "T"},
        {"SELECT POWER(CAST(4 AS FLOAT), 1.5) = 8", "T"},
    };
    for (auto& c : cases) EXPECT_EQ(run(r, c.sql), c.want) << c.sql;
    // The DOUBLE form: no FLOAT rounding of the square root of 2.
    DBLkResult* res = dl_direct_execute(r, "SELECT POWER(2, 0.5)");
    ASSERT_EQ(res->ok, 1);
    EXPECT_EQ(dl_get_col_typeid(res, 0), 9);
    while (dl_next_record(res)) {
    }
}

// A row count beyond the 32-bit range of LIMIT, OFFSET and TOP is refused
// with the range error (it was read as a number of another kind and refused
// as a syntax error); 2^31-1 is the largest count.
TEST_F(AnalyseE2E, LimitCountsBeyondTheirRange) {
    start();
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    ASSERT_EQ(run(r, "CREATE TABLE R7 (A INTEGER)"), "");
    ASSERT_EQ(run(r, "INSERT INTO R7 VALUES (1), (2), (3)"), "");
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT A FROM R7 ORDER BY A LIMIT 2147483647", "1"},
        {"SELECT A FROM R7 ORDER BY A LIMIT 1 OFFSET 2", "3"},
        {"SELECT TOP 2147483647 A FROM R7 ORDER BY A", "1"},
        {"SELECT A FROM R7 LIMIT 2147483648", "E17005"},
        {"SELECT A FROM R7 LIMIT 1 OFFSET 2147483648", "E17005"},
        {"SELECT A FROM R7 LIMIT 2147483648, 1", "E17005"},
        {"SELECT A FROM R7 LIMIT 1, 9223372036854775808", "E17005"},
        {"SELECT TOP 99999999999999999999999 A FROM R7", "E17005"},
        {"SELECT A FROM R7 LIMIT 1.5", "E19132"},
    };
    for (auto& c : cases) EXPECT_EQ(run(r, c.sql), c.want) << c.sql;
}

// Text that is not valid in the session's character set (UTF-8 here) in a
// string literal or a quoted name is refused with the conversion error
// before anything is written, as in an unquoted name; it used to lose the
// bad bytes in silence.
TEST_F(AnalyseE2E, InvalidTextInLiteralsIsRefused) {
    start();
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    ASSERT_EQ(run(r, "CREATE TABLE U6 (S VARCHAR(10))"), "");
    struct Case {
        std::string sql;
        const char* want;
    } cases[] = {
        {"SELECT '\xff\xfe\xc0\x80abc'", "E19119"},
        {"INSERT INTO U6 VALUES ('\xff\xff\xff')", "E19119"},
        {"INSERT INTO U6 VALUES ('ab\xe4\xb8')", "E19119"},  // a character cut short
        {"INSERT INTO U6 VALUES (q'(\x80)')", "E19119"},
        {"SELECT \"\xff\xfeS\" FROM U6", "E19119"},
        {"SELECT \xffS FROM U6", "E19119"},
        {"SELECT COUNT(*) FROM U6", "0"},
        {"SELECT '\xe4\xb8\xad'", "\xe4\xb8\xad"},
        {"SELECT \"S\" FROM U6 WHERE S = '\xe4\xb8\xad'", ""},
    };
    for (auto& c : cases) {
        std::string got = run(r, c.sql);
        EXPECT_EQ(got.substr(0, got.find(' ')), c.want) << c.sql;  // the code without its position
    }
}

}  // namespace
