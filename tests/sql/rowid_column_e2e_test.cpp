// A table column of type ROWID over the wire against the real executable:
// CREATE TABLE answers at once, and a row id taken from another table's
// pseudo-column is stored and read back. The client's network wait is cut
// to a few seconds so that a statement left without a reply fails the test
// instead of holding it.
#include <gtest/gtest.h>

#include <string>

#include "links/native.h"
#include "runtime/config.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

namespace {

class RowidColumnE2E : public ServerTest {
  protected:
    RDBC* r = nullptr;
    int32_t saved_timeout = nio_timeout;
    RowidColumnE2E() : ServerTest("e2e_rowidcol_") {}
    void SetUp() override {
        nio_timeout = 15;  // the deadline of every reply read by this test
        ASSERT_NO_FATAL_FAILURE(start());
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
    }
    void TearDown() override {
        ServerTest::TearDown();
        nio_timeout = saved_timeout;
    }
    void ok(const std::string& sql) { EXPECT_EQ(run(r, sql), "") << sql; }
};

TEST_F(RowidColumnE2E, CreateStoreAndReadBack) {
    ok("CREATE TABLE RT (R ROWID, N INT)");
    ok("CREATE TABLE SRC (K INT)");
    ok("INSERT INTO SRC VALUES (7)");
    std::string id = run(r, "SELECT ROWIDTOCHAR(ROWID) FROM SRC");
    ASSERT_EQ(id.size(), 24u) << id;

    ok("INSERT INTO RT SELECT ROWID, K FROM SRC");
    EXPECT_EQ(run(r, "SELECT COUNT(*) FROM RT"), "1");
    EXPECT_EQ(run(r, "SELECT ROWIDTOCHAR(R) FROM RT WHERE N = 7"), id);
    // Sent to the client as a column of type ROWID: the same text.
    EXPECT_EQ(run(r, "SELECT R FROM RT"), id);
    // The stored value still names the row it was taken from.
    EXPECT_EQ(run(r, "SELECT K FROM SRC WHERE ROWID = (SELECT R FROM RT)"), "7");
    // A NULL row id is kept as NULL.
    ok("INSERT INTO RT VALUES (NULL, 8)");
    EXPECT_EQ(run(r, "SELECT COUNT(*) FROM RT WHERE R IS NULL"), "1");
}

}  // namespace
