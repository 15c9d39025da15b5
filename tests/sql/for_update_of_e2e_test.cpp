// FOR UPDATE OF a column that a derived table or a join passes through:
// the base table's rows are locked (a second session cannot lock them
// without waiting) and the locks go at commit; a computed column cannot be
// locked (19151). The second session's UPDATE runs on its own thread: it
// must still be waiting while the first session holds its locks, and ends
// (within a deadline) once they go. A client's cancel ends such a wait.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"

namespace {

class ForUpdateOfE2E : public ServerTest {
  protected:
    ForUpdateOfE2E() : ServerTest("e2e_forupd_", "Dba pass 1") { share_server(); }
};

TEST_F(ForUpdateOfE2E, DerivedAndJoinColumnsLockTheBaseRows) {
    start();
    RDBC* s = login(false);
    RDBC* o = login();
    ASSERT_TRUE(s && o) << srv.out();
    for (const char* sql : {"CREATE TABLE T (K INT, A INT)", "CREATE TABLE U (K INT, B INT)",
                            "INSERT INTO T VALUES (1, 10)", "INSERT INTO U VALUES (1, 20)", "COMMIT"})
        ASSERT_EQ(run(s, sql), "") << sql;
    // Each case reads the column it locks (A, or K of the join); each
    // update adds one to A.
    struct Case {
        const char* sql;
    } cases[] = {
        {"SELECT X.A FROM (SELECT K, A FROM T) X FOR UPDATE OF X.A"},
        {"SELECT Y.A FROM (SELECT X.K, X.A FROM (SELECT K, A FROM T) X) Y FOR UPDATE OF Y.A"},
        {"SELECT K FROM T JOIN U USING (K) FOR UPDATE OF K"},
        {"WITH W AS (SELECT K, A FROM T) SELECT A FROM W FOR UPDATE OF A"},
    };
    int expect = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(run(s, c.sql), strstr(c.sql, "JOIN") ? "1" : std::to_string(expect));
        std::atomic<bool> done{false};
        auto upd = std::async(std::launch::async, [&] {
            // The client library allocates in the thread's memory context.
            lm_test_attach_thread(1);
            std::string r = run(o, "UPDATE T SET A = A + 1");
            lm_test_detach_thread();
            done = true;
            return r;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_FALSE(done) << "the update did not wait for the locked row";
        ASSERT_EQ(run(s, "COMMIT"), "");
        if (upd.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the update never ended";
            abort();  // the future's end would wait for it for ever
        }
        EXPECT_EQ(upd.get(), "");
        expect++;
        EXPECT_EQ(run(s, "SELECT A FROM T"), std::to_string(expect));
        ASSERT_EQ(run(s, "COMMIT"), "");
    }
    EXPECT_EQ(run(s, "SELECT X.B FROM (SELECT A + 1 B FROM T) X FOR UPDATE OF X.B"), "E19151");
    EXPECT_EQ(run(s, "SELECT X.N FROM (SELECT COUNT(*) N FROM T) X FOR UPDATE OF X.N"), "E19151");
}

// The client's cancel ('.') during a row-lock wait ends the waiting
// statement at once with ERR_ABORT: it changed nothing, and its
// transaction stays open (its earlier insert is still there, uncommitted)
// while the holder's commit later decides the row.
TEST_F(ForUpdateOfE2E, ACancelEndsARowLockWait) {
    start();
    RDBC* holder = login(false);
    RDBC* waiter = login(false);
    ASSERT_TRUE(holder && waiter) << srv.out();
    for (const char* sql : {"CREATE TABLE LC_T (K INT, A INT)", "INSERT INTO LC_T VALUES (1, 10)", "COMMIT"})
        ASSERT_EQ(run(holder, sql), "") << sql;
    ASSERT_EQ(run(holder, "UPDATE LC_T SET A = 11 WHERE K = 1"), "");
    ASSERT_EQ(run(waiter, "INSERT INTO LC_T VALUES (5, 50)"), "");
    std::atomic<bool> done{false};
    auto upd = std::async(std::launch::async, [&] {
        lm_test_attach_thread(1);
        std::string r = run(waiter, "UPDATE LC_T SET A = 99 WHERE K = 1");
        lm_test_detach_thread();
        done = true;
        return r;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_FALSE(done) << "the update did not wait for the locked row";
    // The cancel byte, as the SQL runner sends it from its wait.
    waiter->send(waiter, ".", 1);
    waiter->flush(waiter);
    bool ended = upd.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the cancel did not end the lock wait";
    ASSERT_EQ(run(holder, "COMMIT"), "");
    if (!ended && upd.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the update never ended";
        abort();  // the future's end would wait for it for ever
    }
    EXPECT_EQ(upd.get(), "E19001");
    EXPECT_EQ(run(waiter, "SELECT CAST(COUNT(*) AS VARCHAR(5)) FROM LC_T WHERE K = 5"), "1");
    EXPECT_EQ(run(waiter, "ROLLBACK"), "");
    EXPECT_EQ(run(holder, "SELECT CAST(SUM(A) AS VARCHAR(9)) FROM LC_T"), "11");
}

}  // namespace
