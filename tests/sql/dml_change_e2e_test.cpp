// UPDATE and DELETE over the wire against the real executable: the counts
// the client reads from the U and D replies (DML with RETURNING too), a multi-column SET from a
// sub-query, ROLLBACK bringing the rows back, and a writer that waits on a
// row lock and goes on over the committed row once the holder commits.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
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

class DmlChangeE2E : public ServerTest {
  protected:
    DmlChangeE2E() : ServerTest("e2e_dmlu_", kPassword) {}
    // Runs a statement that must succeed; its result.
    DBLkResult* ok(RDBC* r, const std::string& sql) {
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        EXPECT_EQ(res->ok, 1) << sql << ": " << error_of(res);
        return res;
    }
    // The rows of a query, each as its cells joined by "|".
    std::vector<std::string> rows(RDBC* r, const std::string& sql) {
        std::vector<std::string> out;
        DBLkResult* res = ok(r, sql);
        if (!res->ok) return out;
        for (Record* row; (row = dl_next_record(res));) {
            std::string line;
            for (int i = 0; i < dl_get_col_num(res); i++)
                line += (i ? "|" : "") + cell_text(res, i, &rec_cells(row)[i]);
            out.push_back(line);
        }
        return out;
    }
    void fill(RDBC* r) {
        ok(r, "CREATE TABLE T (A INT PRIMARY KEY, B INT, C VARCHAR(10))");
        ok(r, "CREATE TABLE S (A INT, X INT, Y VARCHAR(10))");
        ok(r, "INSERT INTO T VALUES (1, 10, 'a'), (2, 20, 'b'), (3, 30, 'c'), (4, NULL, 'd')");
        ok(r, "INSERT INTO S VALUES (1, 100, 'one'), (3, 300, 'three')");
    }
};

typedef std::vector<std::string> Rows;

TEST_F(DmlChangeE2E, CountsSubQueriesAndRollback) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    fill(r);
    struct Case {
        const char* sql;
        int kind;
        int count;
        Rows want;  // SELECT A, B, C FROM T ORDER BY A afterwards
    } cases[] = {
        {"UPDATE T SET B = B + 1 WHERE A <= 2", DL_KIND_UPDATE, 2, {"1|11|a", "2|21|b", "3|30|c", "4|-|d"}},
        {"UPDATE T SET B = 0 WHERE A > 9", DL_KIND_UPDATE, 0, {"1|11|a", "2|21|b", "3|30|c", "4|-|d"}},
        {"UPDATE T SET (B, C) = (SELECT X, Y FROM S WHERE S.A = T.A) WHERE A IN (1, 2, 3)", DL_KIND_UPDATE, 3,
         {"1|100|one", "2|-|-", "3|300|three", "4|-|d"}},
        {"DELETE FROM T WHERE B IS NULL", DL_KIND_DELETE, 2, {"1|100|one", "3|300|three"}},
        {"DELETE FROM T WHERE A = 7", DL_KIND_DELETE, 0, {"1|100|one", "3|300|three"}},
    };
    for (auto& c : cases) {
        DBLkResult* res = ok(r, c.sql);
        EXPECT_EQ(res->kind, c.kind) << c.sql;
        EXPECT_EQ(c.kind == DL_KIND_UPDATE ? res->update_count : res->delete_count, c.count) << c.sql;
        EXPECT_EQ(rows(r, "SELECT A, B, C FROM T ORDER BY A"), c.want) << c.sql;
    }

    // System tables change only through the catalog.
    EXPECT_EQ(error_of(dl_direct_execute(r, "UPDATE SYS_USERS SET USER_NAME = 'X' WHERE USER_ID = 4")).rfind("[E5038]", 0),
              0u);
    EXPECT_EQ(error_of(dl_direct_execute(r, "DELETE FROM SYS_USERS WHERE USER_ID = 4")).rfind("[E5037]", 0), 0u);

    // A key that another row holds: the statement fails and leaves the row.
    DBLkResult* dup = dl_direct_execute(r, "UPDATE T SET A = 3, C = 'dup' WHERE A = 1");
    EXPECT_EQ(error_of(dup).rfind("[E13001]", 0), 0u) << error_of(dup);
    EXPECT_EQ(rows(r, "SELECT A, B, C FROM T ORDER BY A"), (Rows{"1|100|one", "3|300|three"}));

    // Changes of a transaction that rolls back are gone; its key changes
    // too (the primary key's index gives the row back under its old key).
    RDBC* t = login(false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ok(t, "UPDATE T SET A = A + 10, C = 'x'")->update_count, 2);
    EXPECT_EQ(ok(t, "DELETE FROM T WHERE A = 11")->delete_count, 1);
    EXPECT_EQ(rows(t, "SELECT A, C FROM T ORDER BY A"), (Rows{"13|x"}));
    ok(t, "ROLLBACK");
    EXPECT_EQ(rows(t, "SELECT A, B, C FROM T ORDER BY A"), (Rows{"1|100|one", "3|300|three"}));
    EXPECT_EQ(rows(t, "SELECT C FROM T WHERE A = 3"), (Rows{"three"}));
    ok(t, "COMMIT");

    // DML with RETURNING sent as a plain statement answers at once with its
    // count, and the reply is read to its end: the next statement's reply is
    // its own. The read deadline makes a reply that never comes a failure,
    // not a hang of the suite.
    timeval deadline{20, 0};
    ASSERT_EQ(setsockopt(r->sock, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline), 0);
    ok(r, "CREATE TABLE RT (ID INT PRIMARY KEY, V INT)");
    ok(r, "INSERT INTO RT VALUES (1, 5), (2, 6)");
    struct Ret {
        const char* sql;
        int kind;
        Rows want;  // SELECT ID, V FROM RT ORDER BY ID afterwards
    } rets[] = {
        {"UPDATE RT SET V = V + 1 WHERE ID = 1 RETURNING V", DL_KIND_UPDATE, {"1|6", "2|6"}},
        {"UPDATE RT SET V = V + 1 WHERE ID = 1 RETURNING ROWID", DL_KIND_UPDATE, {"1|7", "2|6"}},
        {"UPDATE RT SET V = V * 2 RETURNING ID, V", DL_KIND_UPDATE, {"1|14", "2|12"}},
        {"DELETE FROM RT WHERE ID = 2 RETURNING V, ROWID", DL_KIND_DELETE, {"1|14"}},
        {"INSERT INTO RT VALUES (3, 9) RETURNING V", DL_KIND_INSERT, {"1|14", "3|9"}},
    };
    for (auto& c : rets) {
        auto t0 = std::chrono::steady_clock::now();
        DBLkResult* res = ok(r, c.sql);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << c.sql;
        EXPECT_EQ(res->kind, c.kind) << c.sql;
        EXPECT_EQ(rows(r, "SELECT ID, V FROM RT ORDER BY ID"), c.want) << c.sql;
    }
    std::vector<WireMsg> raw = wire_call(r, "UPDATE RT SET V = 0 WHERE ID = 3 RETURNING V");
    EXPECT_EQ(wire_error(raw), "");
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw.back().tag, 'K') << wire_tags(raw);
}

// A writer meets a row another transaction changed: it waits for the
// holder, then reads the committed row again and changes that.
TEST_F(DmlChangeE2E, AWriterWaitsForTheRowLockAndGoesOnAfterTheCommit) {
    start();
    RDBC* setup = login(true);
    ASSERT_NE(setup, nullptr) << srv.out();
    fill(setup);
    RDBC* holder = login(false);
    RDBC* waiter = login(false);
    ASSERT_TRUE(holder && waiter);
    EXPECT_EQ(ok(holder, "UPDATE T SET B = 1 WHERE A = 1")->update_count, 1);
    auto pending = std::async(std::launch::async, [&] {
        // The client library allocates in the thread's memory context.
        lm_test_attach_thread(1);
        DBLkResult* res = dl_direct_execute(waiter, "UPDATE T SET B = B + 5 WHERE A <= 2");
        auto got = std::make_pair(error_of(res), res->ok ? res->update_count : -1);
        lm_test_detach_thread();
        return got;
    });
    // The pause only makes it likely that the waiter sleeps on the lock when
    // the holder commits; the outcome must be the same either way (a writer
    // that did not wait would have changed the row under the holder).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ok(holder, "COMMIT");
    if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // The future's end would wait for the waiter for ever.
        ADD_FAILURE() << "the waiter never went on";
        abort();
    }
    auto got = pending.get();
    EXPECT_EQ(got.first, "");
    EXPECT_EQ(got.second, 2);
    ok(waiter, "COMMIT");
    EXPECT_EQ(rows(setup, "SELECT A, B FROM T WHERE A <= 2 ORDER BY A"), (Rows{"1|6", "2|25"}));
}

// With max_trans_modify 2 the fourth change of a transaction is refused,
// and the failed statement changes nothing.
TEST_F(DmlChangeE2E, TheFourthChangeOfATransactionPassesTheLimit) {
    start("max_trans_modify = 2;");
    RDBC* setup = login(true);
    ASSERT_NE(setup, nullptr) << srv.out();
    // Each auto-committed statement is a transaction of its own.
    ok(setup, "CREATE TABLE T (A INT NOT NULL, B INT, C VARCHAR(10))");
    ok(setup, "INSERT INTO T VALUES (1, 10, 'a'), (2, 20, 'b')");
    ok(setup, "INSERT INTO T VALUES (3, 30, 'c'), (4, NULL, 'd')");
    RDBC* t = login(false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ok(t, "UPDATE T SET B = 0 WHERE A <= 3")->update_count, 3);
    DBLkResult* res = dl_direct_execute(t, "DELETE FROM T WHERE A = 4");
    EXPECT_EQ(res->ok, 0);
    EXPECT_EQ(error_of(res).rfind("[E14024]", 0), 0u) << error_of(res);
    EXPECT_EQ(rows(t, "SELECT A, B FROM T ORDER BY A"), (Rows{"1|0", "2|0", "3|0", "4|-"}));
    ok(t, "ROLLBACK");
}

// MERGE over the wire: ON on the primary key, both branches with a
// condition, DELETE WHERE, a source row meeting three target rows (16037,
// the statement undone), ROLLBACK, and one target row met by two source
// rows (16037 too, nothing changed).
TEST_F(DmlChangeE2E, MergeBranchesErrorsAndKeys) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    ok(r, "CREATE TABLE T (A INT PRIMARY KEY, B INT UNIQUE, C VARCHAR(10))");
    ok(r, "CREATE TABLE S (A INT, X INT, Y VARCHAR(10))");
    ok(r, "INSERT INTO T VALUES (1, 10, 'a'), (2, 20, 'b'), (3, 30, 'c')");
    ok(r, "INSERT INTO S VALUES (1, 100, 'one'), (4, 400, 'four'), (5, 500, 'five')");
    struct Case {
        const char* sql;
        int count;
        Rows want;  // SELECT A, B, C FROM T ORDER BY A afterwards
    } cases[] = {
        {"MERGE INTO T USING S ON (T.A = S.A) WHEN MATCHED THEN UPDATE SET B = S.X, C = S.Y "
         "WHEN NOT MATCHED THEN INSERT VALUES (S.A, S.X, S.Y) WHERE S.A < 5",
         2, {"1|100|one", "2|20|b", "3|30|c", "4|400|four"}},
        {"MERGE INTO T USING S ON (T.A = S.A) WHEN MATCHED THEN UPDATE SET B = B + 1 DELETE WHERE C = 'four'", 2,
         {"1|101|one", "2|20|b", "3|30|c"}},
        {"MERGE INTO T X USING (SELECT A, X FROM S WHERE A = 5) Z ON (X.A = Z.A) "
         "WHEN NOT MATCHED THEN INSERT (A, C) VALUES (Z.A, 'new')",
         1, {"1|101|one", "2|20|b", "3|30|c", "5|-|new"}},
    };
    for (auto& c : cases) {
        DBLkResult* res = ok(r, c.sql);
        EXPECT_EQ(res->kind, DL_KIND_UPDATE) << c.sql;
        EXPECT_EQ(res->update_count, c.count) << c.sql;
        EXPECT_EQ(rows(r, "SELECT A, B, C FROM T ORDER BY A"), c.want) << c.sql;
    }
    Rows before{"1|101|one", "2|20|b", "3|30|c", "5|-|new"};
    DBLkResult* many = dl_direct_execute(r, "MERGE INTO T USING S ON (T.A < S.A) WHEN MATCHED THEN UPDATE SET C = 'z'");
    EXPECT_EQ(error_of(many).rfind("[E16037]", 0), 0u) << error_of(many);
    EXPECT_EQ(rows(r, "SELECT A, B, C FROM T ORDER BY A"), before);

    RDBC* t = login(false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ok(t, "MERGE INTO T USING S ON (T.A = S.A) WHEN MATCHED THEN UPDATE SET C = 'r' "
                    "WHEN NOT MATCHED THEN INSERT VALUES (S.A, S.X, 'r')")->update_count,
              3);
    ok(t, "ROLLBACK");
    EXPECT_EQ(rows(t, "SELECT A, B, C FROM T ORDER BY A"), before);
    ok(t, "COMMIT");

    // Row 2 matched by two source rows: which value stays would hang on the
    // source's order, so the statement is refused and changes nothing.
    ok(r, "CREATE TABLE D (A INT, K INT)");
    ok(r, "INSERT INTO D VALUES (2, 50), (2, 60)");
    Rows kept = rows(r, "SELECT A, B, C FROM T ORDER BY A");
    DBLkResult* twice = dl_direct_execute(r, "MERGE INTO T USING D ON (T.A = D.A) WHEN MATCHED THEN UPDATE SET B = D.K");
    EXPECT_EQ(error_of(twice).rfind("[E16037]", 0), 0u) << error_of(twice);
    EXPECT_EQ(rows(r, "SELECT A, B, C FROM T ORDER BY A"), kept);
}

}  // namespace
