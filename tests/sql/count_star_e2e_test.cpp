// COUNT(*) of a whole table over the wire against the real executable: it
// always equals what a scan returns to the same transaction (COUNT of a
// NOT NULL column and the filtered form are planned as scans), through a
// transaction's own inserts and deletes, another session's uncommitted and
// committed changes, savepoints, a failed statement, rollback, snapshot
// isolation levels, and a kill with a restart.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

namespace {

class CountStarE2E : public ServerTest {
  protected:
    CountStarE2E() : ServerTest("e2e_cnt_") {}
    RDBC* login(bool auto_commit) {
        RDBC* r = ServerTest::login(auto_commit);
        EXPECT_NE(r, nullptr) << srv.out();
        return r;
    }
    void ok(RDBC* r, const std::string& sql) { EXPECT_EQ(run(r, sql), "") << sql; }
    // The count that session r sees, checked against the two scanned forms.
    void sees(RDBC* r, const std::string& want, const char* where) {
        EXPECT_EQ(run(r, "SELECT COUNT(*) FROM T"), want) << where;
        EXPECT_EQ(run(r, "SELECT COUNT(K) FROM T"), want) << where;
        EXPECT_EQ(run(r, "SELECT COUNT(*) FROM T WHERE 1 = 1"), want) << where;
    }
};

TEST_F(CountStarE2E, EqualsAScanInEveryTransactionState) {
    start();
    RDBC* a = login(false);
    RDBC* b = login(false);
    ASSERT_TRUE(a && b);
    ok(a, "CREATE TABLE T (K INT NOT NULL, V INT)");
    ok(a, "COMMIT");
    for (int i = 1; i <= 5; i++) ok(a, "INSERT INTO T VALUES (" + std::to_string(i) + ", 0)");
    ok(a, "COMMIT");
    sees(a, "5", "committed");

    // Own uncommitted inserts and deletes count for their transaction only.
    ok(a, "INSERT INTO T VALUES (6, 1)");
    ok(a, "INSERT INTO T SELECT K + 10, 1 FROM T WHERE K <= 2");
    sees(a, "8", "own inserts");
    sees(b, "5", "another's uncommitted inserts");
    ok(a, "DELETE FROM T WHERE K = 11 OR K = 1");
    sees(a, "6", "own deletes");
    sees(b, "5", "another's uncommitted deletes");
    ok(a, "ROLLBACK");
    sees(a, "5", "after rollback");
    sees(b, "5", "after another's rollback");

    // Another session's commit is seen at READ COMMITTED.
    ok(b, "INSERT INTO T VALUES (7, 2)");
    ok(b, "INSERT INTO T VALUES (8, 2)");
    sees(a, "5", "before another's commit");
    ok(b, "COMMIT");
    sees(a, "7", "after another's commit");
    ok(a, "COMMIT");

    // Savepoints: what follows the savepoint goes, what precedes it stays.
    ok(a, "INSERT INTO T VALUES (9, 3)");
    ok(a, "SAVEPOINT S1");
    ok(a, "INSERT INTO T VALUES (10, 3)");
    ok(a, "DELETE FROM T WHERE K = 2");
    sees(a, "8", "after the savepoint");
    ok(a, "ROLLBACK TO SAVEPOINT S1");
    sees(a, "8", "back at the savepoint");
    ok(a, "DELETE FROM T WHERE K = 3");
    sees(a, "7", "delete after rolling back to the savepoint");
    ok(a, "COMMIT");
    sees(b, "7", "committed after the savepoint");

    // A statement that fails part-way leaves none of its rows.
    EXPECT_NE(run(a, "INSERT INTO T SELECT CASE WHEN K = 9 THEN NULL ELSE K + 100 END, 4 FROM T"), "");
    sees(a, "7", "after a failed statement");
    ok(a, "COMMIT");

    // A statement that fails right after a savepoint leaves the savepoint:
    // ROLLBACK TO it undoes only what followed it (it undid the whole
    // transaction).
    ok(a, "INSERT INTO T VALUES (20, 5)");
    ok(a, "SAVEPOINT S2");
    EXPECT_NE(run(a, "INSERT INTO T SELECT CASE WHEN K = 9 THEN NULL ELSE K + 200 END, 5 FROM T"), "");
    ok(a, "ROLLBACK TO SAVEPOINT S2");
    ok(a, "INSERT INTO T VALUES (21, 5)");
    sees(a, "9", "back at a savepoint after a failed statement");
    ok(a, "COMMIT");
    sees(b, "9", "committed after a failed statement and a savepoint");
}

TEST_F(CountStarE2E, SnapshotLevelsSeeTheirSnapshot) {
    start();
    RDBC* a = login(false);
    RDBC* b = login(false);
    ASSERT_TRUE(a && b);
    ok(a, "CREATE TABLE T (K INT NOT NULL)");
    ok(a, "INSERT INTO T VALUES (1)");
    ok(a, "INSERT INTO T VALUES (2)");
    ok(a, "COMMIT");
    for (const char* level : {"REPEATABLE READ", "SERIALIZABLE"}) {
        ok(a, std::string("SET TRANSACTION ISOLATION LEVEL ") + level);
        std::string before = run(a, "SELECT COUNT(K) FROM T");
        ok(b, "INSERT INTO T VALUES (3)");
        ok(b, "COMMIT");
        // The commit came after a's snapshot: a scan does not see it.
        EXPECT_EQ(run(a, "SELECT COUNT(*) FROM T"), run(a, "SELECT COUNT(K) FROM T")) << level;
        EXPECT_EQ(run(a, "SELECT COUNT(*) FROM T"), before) << level;
        ok(a, "INSERT INTO T VALUES (4)");
        EXPECT_EQ(run(a, "SELECT COUNT(*) FROM T"), run(a, "SELECT COUNT(K) FROM T")) << level;
        ok(a, "COMMIT");
        ok(a, "SET TRANSACTION ISOLATION LEVEL READ COMMITTED");
        EXPECT_EQ(run(a, "SELECT COUNT(*) FROM T"), run(a, "SELECT COUNT(K) FROM T")) << level;
        ok(a, "COMMIT");
    }
    EXPECT_EQ(run(a, "SELECT COUNT(*) FROM T"), "6");
}

TEST_F(CountStarE2E, KillAndRestartKeepTheCommittedCount) {
    // Commits wait for their redo, so the committed rows are on disk at the
    // kill.
    start("strictly_commit = true;");
    RDBC* a = login(false);
    ASSERT_TRUE(a);
    ok(a, "CREATE TABLE T (K INT NOT NULL)");
    ok(a, "COMMIT");
    for (int i = 1; i <= 4; i++) ok(a, "INSERT INTO T VALUES (" + std::to_string(i) + ")");
    ok(a, "DELETE FROM T WHERE K = 4");
    ok(a, "COMMIT");
    // An open transaction's changes at the kill are undone by the restart.
    ok(a, "INSERT INTO T VALUES (5)");
    ok(a, "INSERT INTO T VALUES (6)");
    ok(a, "DELETE FROM T WHERE K = 1");
    sees(a, "4", "before the kill");
    kill(srv.pid, SIGKILL);
    waitpid(srv.pid, nullptr, 0);
    srv.pid = -1;
    logout(a);
    ASSERT_TRUE(srv.start()) << srv.out();
    a = login(false);
    ASSERT_TRUE(a);
    sees(a, "3", "after the restart");
    ok(a, "INSERT INTO T VALUES (7)");
    ok(a, "COMMIT");
    sees(a, "4", "a commit after the restart");
}

}  // namespace
