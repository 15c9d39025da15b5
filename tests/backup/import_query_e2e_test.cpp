// IMPORT TABLE ... FROM a query over the wire against the real executable:
// the refusals before any row is written, rows and indexes equal to those
// of INSERT ... SELECT (appended row by row, or replaced in bulk with the
// indexes built again), and a bulk copy that fails half-way leaves every
// index covering the rows it stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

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

class ImportQueryE2E : public ServerTest {
  protected:
    ImportQueryE2E() : ServerTest("e2e_impq_", "Dba pass 1") {}
    RDBC* r = nullptr;
    void SetUp() override {
        start("max_trans_modify = 0;");
        r = login(true);
        ASSERT_NE(r, nullptr) << srv.out();
    }
    std::string code(const std::string& sql) { return code_of(dl_direct_execute(r, sql.c_str())); }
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
    // S: n rows, ID 1..n, V the ID as text, N = ID mod 13 (NULL every 7th).
    void source(int n) {
        ok("CREATE TABLE S (ID INT, V VARCHAR(20), N INT)");
        std::string values;
        for (int i = 1; i <= n; i++) {
            values += (values.empty() ? "(" : ",(") + std::to_string(i) + ",'" + std::to_string(i) + "'," +
                      (i % 7 ? std::to_string(i % 13) : "NULL") + ")";
            if (i % 500 == 0 || i == n) {
                ok("INSERT INTO S VALUES " + values);
                values.clear();
            }
        }
    }
    void target(const char* name) {
        ok(std::string("CREATE TABLE ") + name + " (ID INT PRIMARY KEY, V VARCHAR(20), N INT)");
        ok(std::string("CREATE INDEX ") + name + "_N ON " + name + " (N)");
    }
    // Every access path of the table: the full scan, the primary key and
    // the index on N (the NULLs of N counted apart).
    std::vector<std::string> paths(const std::string& t) {
        std::string pk = one("SELECT INDEX_NAME FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID AND "
                             "T.TABLE_NAME = '" + t + "' AND I.IS_PRIMARY");
        const std::string sums = " COUNT(*), CAST(SUM(ID) AS VARCHAR(30)), CAST(SUM(N) AS VARCHAR(30)) FROM " + t;
        return {one("SELECT /*+ FULL(" + t + ") */" + sums + " WHERE N IS NOT NULL"),
                one("SELECT /*+ INDEX(" + t + " " + pk + ") */" + sums + " WHERE ID > 0 AND N IS NOT NULL"),
                one("SELECT /*+ INDEX(" + t + " " + t + "_N) */" + sums + " WHERE N >= 0"),
                one("SELECT /*+ FULL(" + t + ") */ COUNT(*) FROM " + t),
                one("SELECT /*+ INDEX(" + t + " " + pk + ") */ COUNT(*) FROM " + t + " WHERE ID > 0")};
    }
};

// Refusals before any row is written.
TEST_F(ImportQueryE2E, Refusals) {
    source(10);
    target("T");
    ok("INSERT INTO T VALUES (100, 'kept', 1)");
    struct Case {
        const char* stmt;
        const char* err;
    } cases[] = {
        {"IMPORT TABLE T FROM SELECT * FROM T", "E5014"},                   // reads its own target
        {"IMPORT TABLE T FROM SELECT * FROM S UNION SELECT * FROM T", "E5014"},
        {"IMPORT REPLACE TABLE T FROM SELECT * FROM S WHERE ID IN (SELECT ID FROM T)", "E5014"},
        {"IMPORT TABLE T (ID, V, N) FROM SELECT ID, V FROM S", "E16002"},    // a name without a value
        {"IMPORT TABLE T FROM SELECT ID, V FROM S", "E16002"},               // fewer values than columns
        {"IMPORT TABLE T (ID, NOSUCH) FROM SELECT ID, V FROM S", "E16007"},
        {"IMPORT TABLE NOSUCH FROM SELECT * FROM S", "E5021"},
        {"IMPORT TABLE SYS_TABLES FROM SELECT * FROM S", "E5072"},
    };
    for (const Case& c : cases) EXPECT_EQ(code(c.stmt), c.err) << c.stmt;
    EXPECT_EQ(rows("SELECT ID, V, N FROM T"), (Rows{"100|kept|1"}));
    // Surplus values are left out; columns without one take their default.
    ok("CREATE TABLE D (ID INT, W INT DEFAULT 7)");
    ok("IMPORT TABLE D (ID) FROM SELECT ID, V, N FROM S WHERE ID <= 2");
    EXPECT_EQ(rows("SELECT ID, W FROM D ORDER BY ID"), (Rows{"1|7", "2|7"}));
}

// Rows and indexes as INSERT ... SELECT leaves them: appended rows keep
// their index entries as they go, replaced rows are loaded in bulk and the
// indexes built again.
TEST_F(ImportQueryE2E, SameRowsAndIndexesAsInsertSelect) {
    source(5000);
    target("T");
    target("U");
    ok("INSERT INTO T VALUES (99999, 'gone', 1)");
    ok("IMPORT REPLACE TABLE T FROM SELECT * FROM S WHERE ID <= 3000");
    ok("INSERT INTO U SELECT * FROM S WHERE ID <= 3000");
    EXPECT_EQ(paths("T"), paths("U"));
    ok("IMPORT APPEND TABLE T FROM SELECT * FROM S WHERE ID > 3000");
    ok("INSERT INTO U SELECT * FROM S WHERE ID > 3000");
    std::vector<std::string> want = paths("U");
    EXPECT_EQ(want[3], "5000");
    EXPECT_EQ(paths("T"), want);
    EXPECT_EQ(rows("SELECT ID, V, N FROM T ORDER BY ID"), rows("SELECT ID, V, N FROM U ORDER BY ID"));
    // The key holds after the bulk load.
    EXPECT_EQ(code("INSERT INTO T VALUES (5, 'dup', 1)"), "E13001");
    // An appended row that repeats a key is refused by name and left out;
    // the others are stored.
    DBLkResult* res = dl_direct_execute(r, "IMPORT TABLE T FROM SELECT ID + 10000, V, N FROM S WHERE ID <= 100 "
                                           "UNION ALL SELECT * FROM S WHERE ID = 6");
    ASSERT_EQ(res->ok, 1) << (res->err_text ? res->err_text : "");
    std::string msgs;
    for (int i = 0; i < res->msg_num; i++) msgs += std::string(res->msgs[i]) + "\n";
    EXPECT_NE(msgs.find("row 101 refused: "), std::string::npos) << msgs;
    EXPECT_NE(msgs.find("100 rows stored, 1 rows refused"), std::string::npos) << msgs;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM T WHERE ID = 6 OR ID > 10000"), (Rows{"101"}));
}

// A bulk copy that fails half-way (a value that does not convert) leaves
// the rows it stored covered by every index.
TEST_F(ImportQueryE2E, FailedBulkCopyLeavesIndexesWhole) {
    source(5000);
    ok("UPDATE S SET V = 'not a number' WHERE ID = 4000");
    ok("CREATE TABLE T (ID INT PRIMARY KEY, V INT, N INT)");
    ok("CREATE INDEX T_N ON T (N)");
    ok("INSERT INTO T VALUES (1, 1, 1)");
    EXPECT_EQ(code("IMPORT REPLACE TABLE T FROM SELECT * FROM S"), "E17003");
    std::vector<std::string> got = paths("T");
    EXPECT_EQ(got[1], got[0]);
    EXPECT_EQ(got[2], got[0]);
    EXPECT_EQ(got[4], got[3]);
    // The table takes rows as usual afterwards.
    ok("UPDATE S SET V = '4000' WHERE ID = 4000");
    ok("IMPORT REPLACE TABLE T FROM SELECT * FROM S");
    got = paths("T");
    EXPECT_EQ(got[3], "5000");
    EXPECT_EQ(got[1], got[0]);
    EXPECT_EQ(got[2], got[0]);
    EXPECT_EQ(got[4], got[3]);
}

}  // namespace
