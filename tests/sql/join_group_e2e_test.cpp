// Two shapes of valid SQL that were refused, over the wire against the real
// executable: a qualified column of a system view that is a member of a
// JOIN ... ON (its name was not seen through the join), and a grouped
// select-list item given an alias (the alias made a copy of the shared key
// node, so the item, or an ORDER BY naming it, no longer matched the key).
// Each is run with every kind of select-list expression. And a nested-loop
// join that runs long over one outer row leaves the outer row's block free
// for writers. A grouping over a wide row reads the columns it names.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "links/native.h"
#include "storage/row.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"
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
    if (!res->ok) out += "E?";
    return out;
}

class JoinGroupE2E : public ServerTest {
  protected:
    RDBC* r = nullptr;
    JoinGroupE2E() : ServerTest("e2e_join_group_") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
        ASSERT_EQ(run(r, "CREATE TABLE ORDERS (ID INT PRIMARY KEY, D DATE, QTY INT)"), "");
        ASSERT_EQ(run(r, "INSERT INTO ORDERS VALUES (1, DATE '2024-03-05', 2), (2, DATE '2024-03-20', -3), "
                         "(3, DATE '2024-04-01', NULL), (4, DATE '2024-11-30', 2)"),
                  "");
        // A second base table, its FIELD_NUM-like column matching the
        // views' column counts.
        ASSERT_EQ(run(r, "CREATE TABLE KINDS (N INT PRIMARY KEY, LABEL VARCHAR(10))"), "");
        ASSERT_EQ(run(r, "INSERT INTO KINDS VALUES (2, 'two'), (3, 'three')"), "");
    }
};

struct Case {
    const char* sql;
    const char* want;
};

void check(RDBC* r, const Case* cases, size_t n) {
    for (size_t i = 0; i < n; i++) EXPECT_EQ(rows(r, cases[i].sql), cases[i].want) << cases[i].sql;
}

TEST_F(JoinGroupE2E, AliasedGroupKeysInTheSelectListAndOrderBy) {
    const Case cases[] = {
        // Function call: EXTRACT and ABS, by alias, by position, unordered.
        {"SELECT EXTRACT(MONTH FROM D) AS M, COUNT(*) FROM ORDERS GROUP BY EXTRACT(MONTH FROM D) ORDER BY M",
         "3,2;4,1;11,1;"},
        {"SELECT EXTRACT(MONTH FROM D), COUNT(*) FROM ORDERS GROUP BY EXTRACT(MONTH FROM D) ORDER BY 1 DESC",
         "11,1;4,1;3,2;"},
        {"SELECT EXTRACT(MONTH FROM D) M, COUNT(*) FROM ORDERS GROUP BY EXTRACT(MONTH FROM D) ORDER BY 1 DESC",
         "11,1;4,1;3,2;"},
        {"SELECT ABS(QTY) AS A, MAX(ID) FROM ORDERS GROUP BY ABS(QTY) ORDER BY A", "2,4;3,2;-,3;"},
        // CASE (its ELSE a constant), by alias and by position.
        {"SELECT CASE WHEN QTY > 1 THEN 'big' ELSE 'small' END AS K, COUNT(*) FROM ORDERS "
         "GROUP BY CASE WHEN QTY > 1 THEN 'big' ELSE 'small' END ORDER BY K",
         "big,2;small,2;"},
        {"SELECT CASE QTY WHEN 2 THEN 1 ELSE 0 END, COUNT(*) FROM ORDERS GROUP BY CASE QTY WHEN 2 THEN 1 ELSE 0 END "
         "ORDER BY 1",
         "0,2;1,2;"},
        // Arithmetic, named twice; an expression over the key.
        {"SELECT QTY * 2 AS A, QTY * 2 AS B, ABS(QTY) + 1 AS C FROM ORDERS GROUP BY QTY ORDER BY B DESC",
         "-,-,-;4,4,3;-6,-6,4;"},
        {"SELECT ABS(QTY) AS A, ABS(QTY) AS B FROM ORDERS GROUP BY ABS(QTY) ORDER BY B", "2,2;3,3;-,-;"},
        // Aggregate, by alias and by position, with HAVING.
        {"SELECT ABS(QTY) AS A, COUNT(*) AS C FROM ORDERS GROUP BY ABS(QTY) HAVING COUNT(*) > 1 ORDER BY C",
         "2,2;"},
        {"SELECT EXTRACT(MONTH FROM D) AS M, MAX(ID) AS X FROM ORDERS GROUP BY EXTRACT(MONTH FROM D) ORDER BY 2 DESC",
         "11,4;4,3;3,2;"},
        // Still refused: an item or an ORDER BY that is not grouped.
        {"SELECT ABS(ID) AS A, COUNT(*) FROM ORDERS GROUP BY QTY", "E19039"},
        {"SELECT QTY AS Q, COUNT(*) FROM ORDERS GROUP BY QTY ORDER BY ABS(ID)", "E19045"},
        {"SELECT CASE WHEN QTY > 1 THEN 1 ELSE 0 END AS K FROM ORDERS GROUP BY CASE WHEN QTY > 1 THEN 1 ELSE 2 END",
         "E19039"},
    };
    check(r, cases, sizeof cases / sizeof cases[0]);
}

// A grouping over a table scan has the scan fetch only the columns its keys
// and aggregates read; every other column of the row stays unfetched. Each
// case reads a different set of columns through another kind of
// expression, and the forms whose reads the planner cannot name to the end
// (an IN list of columns, a sub-query) still see every column.
TEST_F(JoinGroupE2E, GroupingOverAWideRowReadsTheColumnsItsExpressionsName) {
    ASSERT_EQ(run(r, "CREATE TABLE W (ID INT, G INT, S VARCHAR(20), C CHAR(5), N NUMERIC(10,2), B BIGINT)"), "");
    ASSERT_EQ(run(r, "INSERT INTO W VALUES (1, 1, 'a', 'x', 1.50, 10), (2, 1, 'bb', NULL, 2.25, NULL), "
                     "(3, 2, NULL, 'y', NULL, 30), (4, 2, 'dddd', 'z', 4.00, 40), (5, NULL, 'e', 'x', 5.00, 50)"),
              "");
    const Case cases[] = {
        {"SELECT G, MAX(B), COUNT(*) FROM W GROUP BY G ORDER BY G", "1,10,2;2,40,2;-,50,1;"},
        {"SELECT C, MAX(S) FROM W GROUP BY C ORDER BY C", "x,e;y,-;z,dddd;-,bb;"},
        {"SELECT G, MIN(CASE WHEN N > 2 THEN S ELSE 'k' END) FROM W GROUP BY G ORDER BY G", "1,bb;2,dddd;-,e;"},
        {"SELECT G, MIN(COALESCE(B, ID)) FROM W GROUP BY G ORDER BY G", "1,2;2,30;-,50;"},
        {"SELECT LENGTH(S), COUNT(*) FROM W GROUP BY LENGTH(S) ORDER BY 1", "1,2;2,1;4,1;-,1;"},
        // The columns in an IN list, the outer column in a sub-query.
        {"SELECT G, MAX(CASE WHEN 30 IN (B, ID) THEN 1 ELSE 0 END) FROM W GROUP BY G ORDER BY G", "1,0;2,1;-,0;"},
        {"SELECT G, MAX((SELECT K.LABEL FROM KINDS K WHERE K.N = W.ID)) FROM W GROUP BY G ORDER BY G",
         "1,two;2,three;-,-;"},
        // An aggregate read only by HAVING; DISTINCT (grouped by sorting).
        {"SELECT G FROM W GROUP BY G HAVING MAX(B) > 20 ORDER BY G", "2;-;"},
        {"SELECT G, COUNT(DISTINCT C) FROM W GROUP BY G ORDER BY G", "1,1;2,2;-,1;"},
        // Without keys; through a derived table.
        {"SELECT COUNT(S), MAX(B), MIN(C) FROM W", "4,50,x;"},
        {"SELECT G, MAX(L) FROM (SELECT G, LENGTH(S) L FROM W) X GROUP BY G ORDER BY G", "1,2;2,4;-,1;"},
    };
    check(r, cases, sizeof cases / sizeof cases[0]);
}

TEST_F(JoinGroupE2E, SystemViewsOnEitherSideOfJoinOn) {
    const Case cases[] = {
        // view JOIN view, qualified by alias, with a function call.
        {"SELECT UPPER(T.TABLE_NAME), U.FIELD_NUM FROM USER_TABLES T JOIN USER_TABLES U ON T.TABLE_ID = U.TABLE_ID "
         "ORDER BY 1",
         "KINDS,2;ORDERS,3;"},
        // view JOIN base table, with CASE; base JOIN view, with arithmetic.
        {"SELECT T.TABLE_NAME, CASE WHEN K.N > 2 THEN K.LABEL ELSE 'few' END FROM USER_TABLES T "
         "JOIN KINDS K ON T.FIELD_NUM = K.N ORDER BY 1",
         "KINDS,few;ORDERS,three;"},
        {"SELECT K.N * 10 + T.FIELD_NUM FROM KINDS K LEFT JOIN USER_TABLES T ON T.FIELD_NUM = K.N "
         "AND T.TABLE_NAME = 'ORDERS' ORDER BY 1",
         "33;-;"},
        // An aggregate over a join of a view and a base table, qualified by
        // the view's own name.
        {"SELECT COUNT(*), MAX(USER_COLUMNS.COL_NAME) FROM USER_COLUMNS JOIN ORDERS "
         "ON USER_COLUMNS.COL_NO = ORDERS.ID",
         "3,QTY;"},
        // base JOIN base, and a view in the middle of three.
        {"SELECT O.ID FROM ORDERS O JOIN KINDS K ON O.QTY = K.N ORDER BY O.ID", "1;4;"},
        {"SELECT O.ID, T.TABLE_NAME, C.COL_NAME FROM ORDERS O JOIN USER_TABLES T ON T.FIELD_NUM = O.ID "
         "JOIN USER_COLUMNS C ON C.TABLE_ID = T.TABLE_ID AND C.COL_NO = 0 ORDER BY 1",
         "2,KINDS,N;3,ORDERS,ID;"},
        // Grouped by a view's column through the join, by alias.
        {"SELECT LOWER(T.TABLE_NAME) AS N, COUNT(*) FROM USER_TABLES T JOIN USER_COLUMNS C ON C.TABLE_ID = T.TABLE_ID "
         "GROUP BY LOWER(T.TABLE_NAME) ORDER BY N",
         "kinds,2;orders,3;"},
        // A view inside a derived table stays hidden behind its alias.
        {"SELECT USER_TABLES.TABLE_NAME FROM (SELECT * FROM USER_TABLES) X JOIN ORDERS O ON 1 = 1", "E10049"},
    };
    check(r, cases, sizeof cases / sizeof cases[0]);
}

TEST_F(JoinGroupE2E, WriterOfTheOuterRowsBlockDoesNotWaitForTheJoin) {
    ASSERT_EQ(run(r, "CREATE TABLE T (ID INT PRIMARY KEY, V INT)"), "");
    for (int i = 0; i < 1000; i += 100) {
        std::string sql = "INSERT INTO T VALUES ";
        for (int k = i; k < i + 100; k++) sql += (k > i ? ", (" : "(") + std::to_string(k) + ", " + std::to_string(k) + ")";
        ASSERT_EQ(run(r, sql), "");
    }
    // About 10^9 inner rows: many minutes, while the outer scan stays on the
    // table's first block for a long time.
    RawConn scan;
    ASSERT_TRUE(scan.open(srv.port));
    scan.put(std::string("login database=SYSTEM user='SYSDBA' password='SYSDBA' version='303'") +
             std::string(1, '\0'));
    ASSERT_EQ(scan.get(6), std::string("N\0\0\0\0K", 6));
    scan.put(wire_request("SELECT COUNT(*) FROM T X, T Y, T Z WHERE X.V + Y.V + Z.V < 0", {}));
    // Time for the join to start; had it not, the update below would pass
    // without showing anything, never fail.
    usleep(1000 * 1000);
    // A row of the first block: the update ends while the join still runs.
    // When the outer scan kept its block over the inner loop, the update
    // waited for minutes; the deadline is far above the fraction of a
    // second it takes.
    std::atomic<bool> done{false};
    std::string res = "?";
    std::thread upd([&] {
        lm_test_attach_thread(10);
        res = run(r, "UPDATE T SET V = V + 1 WHERE ID = 1");
        lm_test_detach_thread();
        done = true;
    });
    for (int i = 0; i < 3000 && !done; i++) usleep(20 * 1000);
    EXPECT_TRUE(done.load()) << "the update waited for the join";
    if (!done) srv.stop();  // ends the wait: the thread's call then fails
    upd.join();
    if (srv.pid <= 0) return;
    EXPECT_EQ(res, "");
    EXPECT_EQ(scan.get(1, 0), "") << "the join ended first";
    linger l{1, 0};
    setsockopt(scan.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    scan.close();
}

}  // namespace

namespace {

std::string i128_text(__int128 v) {
    if (v == 0) return "0";
    bool neg = v < 0;
    unsigned __int128 u = neg ? (unsigned __int128)0 - (unsigned __int128)v : (unsigned __int128)v;
    std::string s;
    for (; u; u /= 10) s.insert(s.begin(), (char)('0' + (int)(u % 10)));
    return neg ? "-" + s : s;
}

// SUM over integer columns per group is summed in 64 bits while it fits:
// its results are those of the NUMERIC sum (here the same column cast to a
// NUMERIC with a precision, which sums as NUMERIC), through 64-bit
// overflows both ways, for every integer width, with NULLs and an all-NULL
// group, and its type stays NUMERIC.
TEST_F(JoinGroupE2E, IntegerSumsPerGroupAreTheNumericSums) {
    ASSERT_EQ(run(r, "CREATE TABLE NUMS (G INT, A TINYINT, B SMALLINT, C INT, D BIGINT)"), "");
    const int groups = 6;
    __int128 want[groups][4] = {};
    bool any[groups][4] = {};
    uint64_t x = 88172645463325252ull;
    std::string values;
    for (int i = 0; i < 1200; i++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        int g = i % groups;
        int64_t d = g == 0 ? INT64_MAX - (int64_t)(x % 1000)  // overflows upward
                    : g == 1 ? INT64_MIN + (int64_t)(x % 1000)  // downward
                    : g == 2 ? (int64_t)x                       // both ways
                             : (int64_t)(x % 2000001) - 1000000;
        int64_t v[4] = {(int8_t)(x >> 8), (int16_t)(x >> 16), (int32_t)(x >> 32), d};
        bool null = g == 5 || (g == 3 && i % 4 == 3);  // group 5 all NULL, group 3 some
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(g);
        for (int k = 0; k < 4; k++) {
            values += ", " + (null ? std::string("NULL") : std::to_string(v[k]));
            if (!null) want[g][k] += v[k], any[g][k] = true;
        }
        values += ")";
        if (i % 200 == 199) {
            ASSERT_EQ(run(r, "INSERT INTO NUMS VALUES " + values), "");
            values.clear();
        }
    }
    std::string expect;
    for (int g = 0; g < groups; g++) {
        expect += std::to_string(g);
        for (int k = 0; k < 4; k++) expect += "," + (any[g][k] ? i128_text(want[g][k]) : std::string("-"));
        expect += ";";
    }
    const char* forms[] = {
        "SELECT G, CAST(SUM(A) AS VARCHAR(50)), CAST(SUM(B) AS VARCHAR(50)), CAST(SUM(C) AS VARCHAR(50)), "
        "CAST(SUM(D) AS VARCHAR(50)) FROM NUMS GROUP BY G ORDER BY G",
        "SELECT G, CAST(SUM(CAST(A AS NUMERIC(30, 0))) AS VARCHAR(50)), CAST(SUM(CAST(B AS NUMERIC(30, 0))) AS "
        "VARCHAR(50)), CAST(SUM(CAST(C AS NUMERIC(30, 0))) AS VARCHAR(50)), CAST(SUM(CAST(D AS NUMERIC(30, 0))) "
        "AS VARCHAR(50)) FROM NUMS GROUP BY G ORDER BY G",
    };
    for (const char* sql : forms) EXPECT_EQ(rows(r, sql), expect) << sql;
    DBLkResult* res = dl_direct_execute(r, "SELECT G, SUM(C), SUM(D) FROM NUMS GROUP BY G");
    ASSERT_TRUE(res->ok);
    EXPECT_EQ(dl_get_col_typeid(res, 1), 7) << "NUMERIC";
    EXPECT_EQ(dl_get_col_typeid(res, 2), 7) << "NUMERIC";
}

}  // namespace
