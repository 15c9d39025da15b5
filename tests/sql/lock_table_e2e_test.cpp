// LOCK TABLE against the real executable: the modes against each other, a
// list with a missing table keeping the locks taken before it, and the
// right asked before the lock (a user who may not touch a table cannot
// lock it, and nothing stays locked). Every wait a second session makes is
// bounded by NOWAIT or WAIT 1.
#include <gtest/gtest.h>

#include <string>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

namespace {

class LockE2E : public ServerTest {
  protected:
    LockE2E() : ServerTest("e2e_lock_", "Dba pass 1") { set_password("GUEST", "Guest_pass1"); }
};

const char* const kModes[] = {"SHARE", "EXCLUSIVE", "ROW SHARE", "ROW EXCLUSIVE"};

TEST_F(LockE2E, ModesConflictAsTheLockLayerSays) {
    start();
    RDBC* s = login(false);
    RDBC* o = login();
    ASSERT_TRUE(s && o) << srv.out();
    ASSERT_EQ(run(s, "CREATE TABLE A (K INT)"), "");
    ASSERT_EQ(run(s, "COMMIT"), "");
    // held mode, then the other session's attempts (NOWAIT) by mode.
    struct Case {
        const char* held;
        const char* want[4];  // SHARE, EXCLUSIVE, ROW SHARE, ROW EXCLUSIVE
    } cases[] = {
        {"SHARE", {"", "E14012", "", "E14012"}},
        {"EXCLUSIVE", {"E14012", "E14012", "E14012", "E14012"}},
        {"ROW SHARE", {"", "E14012", "", ""}},
        {"ROW EXCLUSIVE", {"E14012", "E14012", "", ""}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(s, std::string("LOCK TABLE A IN ") + c.held + " MODE"), "") << c.held;
        for (int m = 0; m < 4; m++) {
            EXPECT_EQ(run(o, std::string("LOCK TABLE A IN ") + kModes[m] + " MODE NOWAIT"), c.want[m])
                << c.held << " against " << kModes[m];
        }
        // The holder's transaction ends: the lock goes with it.
        ASSERT_EQ(run(s, "COMMIT"), "");
        EXPECT_EQ(run(o, "LOCK TABLE A IN EXCLUSIVE MODE NOWAIT"), "") << c.held;
    }
    // A writer waits for an exclusive lock no longer than it asked.
    ASSERT_EQ(run(s, "LOCK TABLE A"), "");
    EXPECT_EQ(run(o, "LOCK TABLE A IN ROW EXCLUSIVE MODE WAIT 1"), "E14012");
    ASSERT_EQ(run(s, "ROLLBACK"), "");
    EXPECT_EQ(run(o, "INSERT INTO A VALUES (1)"), "");
}

// WAIT n of LOCK TABLE is n milliseconds, as for every statement that
// locks: WAIT 500 gives up with 14012 (in seconds it would hang the test
// for eight minutes), and so does a lock without a clause when the
// session's lock time-out is set.
TEST_F(LockE2E, WaitCountsMilliseconds) {
    start();
    RDBC* s = login(false);
    RDBC* o = login();
    ASSERT_TRUE(s && o) << srv.out();
    ASSERT_EQ(run(s, "CREATE TABLE W (K INT)"), "");
    ASSERT_EQ(run(s, "COMMIT"), "");
    ASSERT_EQ(run(s, "LOCK TABLE W IN EXCLUSIVE MODE"), "");
    for (const char* m : kModes)
        EXPECT_EQ(run(o, std::string("LOCK TABLE W IN ") + m + " MODE WAIT 500"), "E14012") << m;
    ASSERT_EQ(run(s, "COMMIT"), "");
    EXPECT_EQ(run(o, "LOCK TABLE W IN EXCLUSIVE MODE WAIT 500"), "");
}

// LOCK TABLE a, b with b missing: 5021, and a stays locked by the session.
TEST_F(LockE2E, MissingTableKeepsEarlierLocks) {
    start();
    RDBC* s = login(false);
    RDBC* o = login();
    ASSERT_TRUE(s && o) << srv.out();
    ASSERT_EQ(run(s, "CREATE TABLE A (K INT)"), "");
    ASSERT_EQ(run(s, "COMMIT"), "");
    EXPECT_EQ(run(s, "LOCK TABLE A, NO_SUCH_TABLE IN EXCLUSIVE MODE"), "E5021");
    EXPECT_EQ(run(o, "LOCK TABLE A IN SHARE MODE WAIT 1"), "E14012");
    ASSERT_EQ(run(s, "COMMIT"), "");
    EXPECT_EQ(run(o, "LOCK TABLE A IN SHARE MODE NOWAIT"), "");
}

// GUEST holds no right on SYSDBA's table: every mode is refused before the
// lock, so SYSDBA's own exclusive lock is granted at once afterwards.
TEST_F(LockE2E, RightAskedBeforeTheLock) {
    start();
    RDBC* dba = login(false);
    ASSERT_TRUE(dba) << srv.out();
    ASSERT_EQ(run(dba, "CREATE TABLE A (K INT)"), "");
    ASSERT_EQ(run(dba, "COMMIT"), "");
    RDBC* g = login_as("GUEST", false);
    ASSERT_TRUE(g) << srv.out();
    for (const char* m : kModes) {
        EXPECT_EQ(run(g, std::string("LOCK TABLE SYSDBA.A IN ") + m + " MODE NOWAIT"), "E18012") << m;
        EXPECT_EQ(run(dba, "LOCK TABLE A IN EXCLUSIVE MODE NOWAIT"), "") << m;
        ASSERT_EQ(run(dba, "COMMIT"), "");
    }
    // SYSDBA may take every mode on its table.
    for (const char* m : kModes) EXPECT_EQ(run(dba, std::string("LOCK TABLE A IN ") + m + " MODE"), "") << m;
    ASSERT_EQ(run(dba, "COMMIT"), "");
}

}  // namespace
