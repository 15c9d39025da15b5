// Foreign-key actions over the wire against the real executable: every
// action on DELETE and on key UPDATE of the referenced row, with and
// without an index on the referencing columns; a self-referencing table; a
// three-level chain; rollback of the parent's statement and transaction; a
// referring row locked by another session; a cascade over 100,000 rows; and
// a kill in the middle of a cascading delete.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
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
    case TYPE_I2: return std::to_string(v->value.i2);
    case TYPE_I4: return std::to_string(v->value.i4);
    case TYPE_I8: return std::to_string(v->value.i8);
    default: return std::string(var_data(v), v->len);
    }
}

// "" for success, else "E<code>" of the error ("?<text>" when it has none).
std::string code_of(DBLkResult* res) {
    if (res->ok) return "";
    std::string e = res->err_text ? res->err_text : "";
    size_t end = e.find_first_of("] ");
    return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
}

class FkActionE2E : public ServerTest {
  protected:
    // The tests run one after another on one server (one per lumo.ini),
    // each dropping the tables an earlier test left before it makes its own.
    FkActionE2E() : ServerTest("e2e_fk_", kPassword) { share_server(); }
    DBLkResult* ok(RDBC* r, const std::string& sql) {
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        EXPECT_EQ(res->ok, 1) << sql << ": " << (res->err_text ? res->err_text : "");
        return res;
    }
    std::string code(RDBC* r, const std::string& sql) { return code_of(dl_direct_execute(r, sql.c_str())); }
    // The rows of a query, each as its cells joined by "|".
    Rows rows(RDBC* r, const std::string& sql) {
        Rows out;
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
    std::string one(RDBC* r, const std::string& sql) {
        Rows v = rows(r, sql);
        return v.empty() ? "" : v[0];
    }
    // Runs sql on its own session on another thread; the caller collects
    // the error code with finish().
    std::future<std::string> later(RDBC* r, const std::string& sql) {
        return std::async(std::launch::async, [r, sql] {
            // The client library allocates in the thread's memory context.
            lm_test_attach_thread(1);
            std::string got;
            try {
                got = code_of(dl_direct_execute(r, sql.c_str()));
            } catch (...) {
                got = "lost";  // the server went away (a kill)
            }
            lm_test_detach_thread();
            return got;
        });
    }
    std::string finish(std::future<std::string>& f, int seconds) {
        if (f.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
            // The future's end would wait for the statement for ever.
            ADD_FAILURE() << "the statement never ended";
            abort();
        }
        return f.get();
    }
};

// Parent P (ID, V) with rows 1, 2, 3; child C (ID, PID) whose rows 1 and 2
// refer to parent 1 and row 3 to parent 2; each case deletes parent 1 or
// changes its key to 10, and reads both tables back.
TEST_F(FkActionE2E, EveryActionOnDeleteAndUpdate) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    ASSERT_EQ(drop_tables_left(r), "");
    const char* del = "DELETE FROM P WHERE ID = 1";
    const char* upd = "UPDATE P SET ID = 10 WHERE ID = 1";
    const Rows kept_p{"1", "2", "3"}, kept_c{"1|1", "2|1", "3|2"};
    struct Case {
        const char* what;
        const char* column;  // the referencing column and its actions
        const char* stmt;
        const char* err;
        Rows parents, children;
    } cases[] = {
        {"no action refuses a delete", "PID INT REFERENCES P(ID)", del, "E5058", kept_p, kept_c},
        {"restrict refuses a delete", "PID INT REFERENCES P(ID) ON DELETE RESTRICT", del, "E5058", kept_p, kept_c},
        {"no action lets an unreferenced row go", "PID INT REFERENCES P(ID)", "DELETE FROM P WHERE ID = 3", "",
         {"1", "2"}, kept_c},
        {"delete cascades", "PID INT REFERENCES P(ID) ON DELETE CASCADE", del, "", {"2", "3"}, {"3|2"}},
        {"delete sets null", "PID INT REFERENCES P(ID) ON DELETE SET NULL", del, "", {"2", "3"},
         {"1|-", "2|-", "3|2"}},
        {"delete sets the default", "PID INT DEFAULT 3 REFERENCES P(ID) ON DELETE SET DEFAULT", del, "", {"2", "3"},
         {"1|3", "2|3", "3|2"}},
        {"a default without a parent refuses", "PID INT DEFAULT 7 REFERENCES P(ID) ON DELETE SET DEFAULT", del,
         "E13005", kept_p, kept_c},
        {"set null refuses a NOT NULL column", "PID INT NOT NULL REFERENCES P(ID) ON DELETE SET NULL", del, "E16005",
         kept_p, kept_c},
        {"no action refuses a key update", "PID INT REFERENCES P(ID)", upd, "E5058", kept_p, kept_c},
        {"restrict refuses a key update", "PID INT REFERENCES P(ID) ON UPDATE RESTRICT", upd, "E5058", kept_p,
         kept_c},
        {"update cascades the key", "PID INT REFERENCES P(ID) ON UPDATE CASCADE", upd, "", {"2", "3", "10"},
         {"1|10", "2|10", "3|2"}},
        {"update sets null", "PID INT REFERENCES P(ID) ON UPDATE SET NULL", upd, "", {"2", "3", "10"},
         {"1|-", "2|-", "3|2"}},
        {"update sets the default", "PID INT DEFAULT 2 REFERENCES P(ID) ON UPDATE SET DEFAULT", upd, "",
         {"2", "3", "10"}, {"1|2", "2|2", "3|2"}},
        {"a key set to itself is no change", "PID INT REFERENCES P(ID)", "UPDATE P SET ID = 1 WHERE ID = 1", "",
         kept_p, kept_c},
        {"another column is no key change", "PID INT REFERENCES P(ID)", "UPDATE P SET V = 5 WHERE ID = 1", "",
         kept_p, kept_c},
        {"a delete action leaves updates alone", "PID INT REFERENCES P(ID) ON DELETE CASCADE", upd, "E5058", kept_p,
         kept_c},
    };
    for (const Case& c : cases) {
        for (bool indexed : {false, true}) {
            std::string what = std::string(c.what) + (indexed ? ", indexed" : ", full scan");
            ok(r, "CREATE TABLE P (ID INT PRIMARY KEY, V INT)");
            ok(r, std::string("CREATE TABLE C (ID INT PRIMARY KEY, ") + c.column + ")");
            if (indexed) ok(r, "CREATE INDEX C_PID ON C (PID)");
            ok(r, "INSERT INTO P VALUES (1, 0), (2, 0), (3, 0)");
            ok(r, "INSERT INTO C VALUES (1, 1), (2, 1), (3, 2)");
            EXPECT_EQ(code(r, c.stmt), c.err) << what;
            EXPECT_EQ(rows(r, "SELECT ID FROM P ORDER BY 1"), c.parents) << what;
            EXPECT_EQ(rows(r, "SELECT ID, PID FROM C ORDER BY ID"), c.children) << what;
            if (indexed) {
                // The index follows the rows the action changed.
                Rows by_key = rows(r, "SELECT ID FROM C WHERE PID = 1 ORDER BY ID");
                Rows want;
                for (const std::string& row : c.children)
                    if (row.substr(row.find('|') + 1) == "1") want.push_back(row.substr(0, row.find('|')));
                EXPECT_EQ(by_key, want) << what;
            }
            ok(r, "DROP TABLE C");
            ok(r, "DROP TABLE P");
        }
    }
}

// The case of a new user: a plain child and a cascading child of one
// parent row. The delete is refused by the plain child and changes
// nothing; once that child's row is gone, the delete takes the cascading
// child's row with it.
TEST_F(FkActionE2E, ARowStillReferencedIsNotDeleted) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    ASSERT_EQ(drop_tables_left(r), "");
    ok(r, "CREATE TABLE P (ID INT PRIMARY KEY)");
    ok(r, "CREATE TABLE C1 (ID INT, PID INT REFERENCES P(ID))");
    ok(r, "CREATE TABLE C2 (ID INT, PID INT REFERENCES P(ID) ON DELETE CASCADE)");
    ok(r, "INSERT INTO P VALUES (1), (2)");
    ok(r, "INSERT INTO C1 VALUES (1, 1)");
    ok(r, "INSERT INTO C2 VALUES (1, 1), (2, 2)");
    DBLkResult* res = dl_direct_execute(r, "DELETE FROM P WHERE ID = 1");
    EXPECT_EQ(code_of(res), "E5058");
    EXPECT_NE(std::string(res->err_text ? res->err_text : "").find("记录的键被其它表引用作为外键,不能更改或删除"),
              std::string::npos);
    EXPECT_EQ(rows(r, "SELECT ID FROM P ORDER BY ID"), (Rows{"1", "2"}));
    EXPECT_EQ(rows(r, "SELECT ID, PID FROM C1"), (Rows{"1|1"}));
    EXPECT_EQ(rows(r, "SELECT ID, PID FROM C2 ORDER BY ID"), (Rows{"1|1", "2|2"}));
    ok(r, "DELETE FROM C1");
    EXPECT_EQ(ok(r, "DELETE FROM P WHERE ID = 1")->delete_count, 1);
    EXPECT_EQ(rows(r, "SELECT ID FROM P"), (Rows{"2"}));
    EXPECT_EQ(rows(r, "SELECT ID, PID FROM C2"), (Rows{"2|2"}));
}

// A table that refers to itself, and a chain of three tables: the actions
// reach every level; a refusal at the last level undoes the whole
// statement; a rollback of the transaction brings every child row back.
TEST_F(FkActionE2E, SelfReferencesChainsAndRollback) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    ASSERT_EQ(drop_tables_left(r), "");
    // A tree: 1 <- 2 <- 3, 1 <- 4, and 5 alone.
    const char* tree = "INSERT INTO T VALUES (1, NULL), (2, 1), (3, 2), (4, 1), (5, NULL)";
    struct Case {
        const char* actions;
        const char* stmt;
        Rows want;
    } self[] = {
        {"ON DELETE CASCADE", "DELETE FROM T WHERE ID = 1", {"5|-"}},
        {"ON DELETE CASCADE", "DELETE FROM T WHERE ID = 2", {"1|-", "4|1", "5|-"}},
        {"ON DELETE SET NULL", "DELETE FROM T WHERE ID = 1", {"2|-", "3|2", "4|-", "5|-"}},
        {"ON UPDATE CASCADE", "UPDATE T SET ID = 9 WHERE ID = 1", {"2|9", "3|2", "4|9", "5|-", "9|-"}},
        {"ON DELETE CASCADE", "DELETE FROM T", {}},
    };
    for (const Case& c : self) {
        for (bool indexed : {false, true}) {
            ok(r, std::string("CREATE TABLE T (ID INT PRIMARY KEY, PID INT REFERENCES T(ID) ") + c.actions + ")");
            if (indexed) ok(r, "CREATE INDEX T_PID ON T (PID)");
            ok(r, tree);
            EXPECT_EQ(code(r, c.stmt), "") << c.stmt << " " << c.actions;
            EXPECT_EQ(rows(r, "SELECT ID, PID FROM T ORDER BY ID"), c.want) << c.stmt << " " << c.actions;
            ok(r, "DROP TABLE T");
        }
    }

    // A <- B <- C, each level cascading; B's rows (1, 1) and (2, 1) and C's
    // rows refer down the chain.
    ok(r, "CREATE TABLE A (ID INT PRIMARY KEY)");
    ok(r, "CREATE TABLE B (ID INT PRIMARY KEY, AID INT REFERENCES A(ID) ON DELETE CASCADE)");
    ok(r, "CREATE TABLE C (ID INT PRIMARY KEY, BID INT REFERENCES B(ID) ON DELETE CASCADE)");
    ok(r, "CREATE TABLE D (ID INT PRIMARY KEY, CID INT REFERENCES C(ID))");
    ok(r, "INSERT INTO A VALUES (1), (2)");
    ok(r, "INSERT INTO B VALUES (1, 1), (2, 1), (3, 2)");
    ok(r, "INSERT INTO C VALUES (1, 1), (2, 2), (3, 3), (4, 2)");
    auto state = [&] {
        auto count = [&](const char* t) { return one(r, std::string("SELECT COUNT(*) FROM ") + t); };
        return "A" + count("A") + " B" + count("B") + " C" + count("C");
    };
    // A row of D under C's row 4 refuses the whole cascade from A's row 1.
    ok(r, "INSERT INTO D VALUES (1, 4)");
    EXPECT_EQ(code(r, "DELETE FROM A WHERE ID = 1"), "E5058");
    EXPECT_EQ(state(), "A2 B3 C4");
    ok(r, "DELETE FROM D");

    RDBC* t = login(false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ok(t, "DELETE FROM A WHERE ID = 1")->delete_count, 1);
    EXPECT_EQ(rows(t, "SELECT ID FROM B ORDER BY ID"), (Rows{"3"}));
    EXPECT_EQ(rows(t, "SELECT ID, BID FROM C ORDER BY ID"), (Rows{"3|3"}));
    ok(t, "ROLLBACK");
    EXPECT_EQ(state(), "A2 B3 C4");
    EXPECT_EQ(rows(r, "SELECT ID, BID FROM C ORDER BY ID"), (Rows{"1|1", "2|2", "3|3", "4|2"}));
    // The same delete committed.
    EXPECT_EQ(ok(r, "DELETE FROM A WHERE ID = 1")->delete_count, 1);
    EXPECT_EQ(rows(r, "SELECT ID, AID FROM B"), (Rows{"3|2"}));
    EXPECT_EQ(rows(r, "SELECT ID, BID FROM C"), (Rows{"3|3"}));
}

// A two-column key: the child's index covers one column of it (the range
// finds the rows of both parents, the filter keeps those of the deleted
// one), or both in another order, or none.
TEST_F(FkActionE2E, ATwoColumnKeyWithAPartialIndex) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    ASSERT_EQ(drop_tables_left(r), "");
    for (const char* index : {"", "CREATE INDEX C_X ON C (X)", "CREATE INDEX C_YX ON C (Y, X)"}) {
        ok(r, "CREATE TABLE P (A INT, B INT, PRIMARY KEY (A, B))");
        ok(r, "CREATE TABLE C (ID INT, X INT, Y INT, FOREIGN KEY (X, Y) REFERENCES P(A, B) ON DELETE CASCADE "
              "ON UPDATE SET NULL)");
        if (*index) ok(r, index);
        ok(r, "INSERT INTO P VALUES (1, 1), (1, 2), (2, 1)");
        ok(r, "INSERT INTO C VALUES (1, 1, 1), (2, 1, 2), (3, 2, 1), (4, 1, 1), (5, 1, NULL)");
        EXPECT_EQ(ok(r, "DELETE FROM P WHERE A = 1 AND B = 1")->delete_count, 1) << index;
        EXPECT_EQ(rows(r, "SELECT ID FROM C ORDER BY ID"), (Rows{"2", "3", "5"})) << index;
        EXPECT_EQ(ok(r, "UPDATE P SET B = 5 WHERE A = 1")->update_count, 1) << index;
        EXPECT_EQ(rows(r, "SELECT ID, X, Y FROM C ORDER BY ID"), (Rows{"2|-|-", "3|2|1", "5|1|-"})) << index;
        ok(r, "DROP TABLE C");
        ok(r, "DROP TABLE P");
    }
}

// An index of the child created after the foreign key is used by the next
// action, and one dropped is never read again: each delete takes exactly
// its parent's children.
TEST_F(FkActionE2E, AChildIndexComesAndGoes) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    ASSERT_EQ(drop_tables_left(r), "");
    ok(r, "CREATE TABLE P (ID INT PRIMARY KEY)");
    ok(r, "CREATE TABLE C (ID INT, PID INT REFERENCES P(ID) ON DELETE CASCADE)");
    ok(r, "INSERT INTO P VALUES (1), (2), (3), (4)");
    ok(r, "INSERT INTO C VALUES (1, 1), (2, 2), (3, 3), (4, 4), (5, 2), (6, 3)");
    const char* steps[][2] = {
        {"", "DELETE FROM P WHERE ID = 1"},
        {"CREATE INDEX C_PID ON C (PID)", "DELETE FROM P WHERE ID = 2"},
        {"DROP INDEX C.C_PID", "DELETE FROM P WHERE ID = 3"},
        {"CREATE INDEX C_PID2 ON C (PID, ID)", "DELETE FROM P WHERE ID = 4"},
    };
    const Rows left[] = {{"2", "3", "4", "5", "6"}, {"3", "4", "6"}, {"4"}, {}};
    for (int i = 0; i < 4; i++) {
        if (*steps[i][0]) ok(r, steps[i][0]);
        EXPECT_EQ(ok(r, steps[i][1])->delete_count, 1) << steps[i][1];
        EXPECT_EQ(rows(r, "SELECT ID FROM C ORDER BY ID"), left[i]) << steps[i][1];
    }
}

// A referring row that another transaction holds: the cascade waits for
// it, then goes on over the committed row.
TEST_F(FkActionE2E, ACascadeWaitsForALockedChildRow) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    ASSERT_EQ(drop_tables_left(r), "");
    ok(r, "CREATE TABLE P (ID INT PRIMARY KEY)");
    ok(r, "CREATE TABLE C (ID INT PRIMARY KEY, PID INT REFERENCES P(ID) ON DELETE CASCADE, V INT)");
    ok(r, "INSERT INTO P VALUES (1), (2)");
    ok(r, "INSERT INTO C VALUES (1, 1, 0), (2, 1, 0), (3, 2, 0)");
    RDBC* holder = login(false);
    RDBC* waiter = connect();
    ASSERT_TRUE(holder && waiter);
    EXPECT_EQ(ok(holder, "UPDATE C SET V = 5 WHERE ID = 2")->update_count, 1);
    auto pending = later(waiter, "DELETE FROM P WHERE ID = 1");
    // The pause only makes it likely that the delete sleeps on the row lock
    // when the holder commits; the outcome is the same either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "did not wait";
    ok(holder, "COMMIT");
    EXPECT_EQ(finish(pending, 120), "");
    dl_close(waiter);
    EXPECT_EQ(rows(r, "SELECT ID FROM P"), (Rows{"2"}));
    EXPECT_EQ(rows(r, "SELECT ID, PID, V FROM C"), (Rows{"3|2|0"}));
}

// A cascade that meets a child row, or the child table, locked by another
// session under a short LOCK_TIMEOUT ends with the lock time-out error at
// the deadline and changes nothing: the parent row and every child row stay,
// those the cascade reached before the lock included (child 1 lies before
// the locked child 2 in the heap and in the index).
TEST_F(FkActionE2E, ACascadeMeetingALockPastTheTimeOutChangesNothing) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    ASSERT_EQ(drop_tables_left(r), "");
    struct Case {
        const char* what;
        const char* index;  // an index on the referencing column, or null
        const char* hold;   // what the other session holds
        const char* err;
    } cases[] = {
        {"a locked child row, heap scan", nullptr, "UPDATE C SET V = 5 WHERE ID = 2", "E14011"},
        {"a locked child row, index scan", "CREATE INDEX C_PID ON C (PID)", "UPDATE C SET V = 5 WHERE ID = 2",
         "E14011"},
        {"the child table locked", nullptr, "LOCK TABLE C IN EXCLUSIVE MODE", "E14012"},
    };
    for (const Case& c : cases) {
        ok(r, "CREATE TABLE P (ID INT PRIMARY KEY)");
        ok(r, "CREATE TABLE C (ID INT PRIMARY KEY, PID INT REFERENCES P(ID) ON DELETE CASCADE, V INT)");
        if (c.index) ok(r, c.index);
        ok(r, "INSERT INTO P VALUES (1), (2)");
        ok(r, "INSERT INTO C VALUES (1, 1, 0), (2, 1, 0), (3, 2, 0)");
        RDBC* holder = connect("SYSDBA", false);
        RDBC* waiter = connect();
        ASSERT_TRUE(holder && waiter) << c.what;
        setConnect(waiter, (char*)"LOCK_TIMEOUT", (char*)"300");
        ok(holder, c.hold);
        auto pending = later(waiter, "DELETE FROM P WHERE ID = 1");
        // The deadline is 300 ms; the bound here only stops a wait that
        // ignores it.
        EXPECT_EQ(finish(pending, 120), c.err) << c.what;
        ok(holder, "ROLLBACK");
        dl_close(holder);
        dl_close(waiter);
        EXPECT_EQ(rows(r, "SELECT ID FROM P ORDER BY ID"), (Rows{"1", "2"})) << c.what;
        EXPECT_EQ(rows(r, "SELECT ID, PID, V FROM C ORDER BY ID"), (Rows{"1|1|0", "2|1|0", "3|2|0"})) << c.what;
        ok(r, "DROP TABLE C");
        ok(r, "DROP TABLE P");
    }
}

// A cascade over 100,000 referring rows. The child has no index on the
// referencing column: the cascade reads it once, and the row deletes do not
// maintain an index whose 100,000 entries share one key (the index path is
// in the table of cases above, and its cost in bench/catalog/fk_bench).
TEST_F(FkActionE2E, ACascadeOverAHundredThousandRows) {
    start("max_trans_modify = 0;");
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    ASSERT_EQ(drop_tables_left(r), "");
    ok(r, "CREATE TABLE P (ID INT PRIMARY KEY)");
    ok(r, "CREATE TABLE C (ID INT, PID INT REFERENCES P(ID) ON DELETE CASCADE)");
    ok(r, "INSERT INTO P VALUES (1), (2)");
    ok(r, "INSERT INTO C VALUES (1, 1)");
    // Doubling to 65,536 rows, then 34,464 more; and one row of parent 2.
    for (int n = 1; n < 65536; n *= 2) ok(r, "INSERT INTO C SELECT ID + " + std::to_string(n) + ", PID FROM C");
    ok(r, "INSERT INTO C SELECT ID + 65536, PID FROM C WHERE ID <= 34464");
    ok(r, "INSERT INTO C VALUES (0, 2)");
    ASSERT_EQ(one(r, "SELECT COUNT(*) FROM C WHERE PID = 1"), "100000");
    EXPECT_EQ(ok(r, "DELETE FROM P WHERE ID = 1")->delete_count, 1);
    EXPECT_EQ(rows(r, "SELECT ID, PID FROM C"), (Rows{"0|2"}));
    EXPECT_EQ(rows(r, "SELECT ID FROM P"), (Rows{"2"}));
}

// A kill in the middle of a cascading delete: the cascade has deleted most
// child rows and waits for the last one, which another transaction holds,
// when the server is killed; after the restart the parent and every child
// are back. The same cascade committed and then killed stays done (commits
// wait for their redo here: by default a commit returns before its record
// is written, and a kill may take the last ones).
TEST_F(FkActionE2E, AKillDuringACascadeLeavesParentAndChildrenConsistent) {
    start("max_trans_modify = 0;\r\nstrictly_commit = true;");
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    ASSERT_EQ(drop_tables_left(r), "");
    ok(r, "CREATE TABLE P (ID INT PRIMARY KEY)");
    ok(r, "CREATE TABLE C (ID INT, PID INT REFERENCES P(ID) ON DELETE CASCADE)");
    ok(r, "INSERT INTO P VALUES (1), (2)");
    ok(r, "INSERT INTO C VALUES (1, 1)");
    for (int n = 1; n < 16384; n *= 2) ok(r, "INSERT INTO C SELECT ID + " + std::to_string(n) + ", PID FROM C");
    ok(r, "INSERT INTO C VALUES (0, 2)");
    const std::string all = "16385";
    ASSERT_EQ(one(r, "SELECT COUNT(*) FROM C"), all);
    RDBC* holder = connect("SYSDBA", false);
    RDBC* w = connect();
    ASSERT_TRUE(holder && w);
    EXPECT_EQ(code(holder, "UPDATE C SET ID = -1 WHERE ID = 16384"), "");
    auto pending = later(w, "DELETE FROM P WHERE ID = 1");
    // The delete cannot end before the kill: it waits for the held row.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(srv.pid, SIGKILL);
    waitpid(srv.pid, nullptr, 0);
    srv.pid = -1;
    EXPECT_NE(finish(pending, 120), "");
    dl_close(w);
    dl_close(holder);
    logout(r);
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rows(r, "SELECT ID FROM P ORDER BY ID"), (Rows{"1", "2"}));
    EXPECT_EQ(one(r, "SELECT COUNT(*) FROM C"), all);
    EXPECT_EQ(one(r, "SELECT COUNT(*) FROM C WHERE ID = 16384 AND PID = 1"), "1");

    EXPECT_EQ(ok(r, "DELETE FROM P WHERE ID = 1")->delete_count, 1);
    kill(srv.pid, SIGKILL);
    waitpid(srv.pid, nullptr, 0);
    srv.pid = -1;
    logout(r);
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rows(r, "SELECT ID FROM P"), (Rows{"2"}));
    EXPECT_EQ(rows(r, "SELECT ID, PID FROM C"), (Rows{"0|2"}));
}

}  // namespace
