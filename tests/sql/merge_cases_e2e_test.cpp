// MERGE cases against the real executable: a 0 given to an identity column
// in the NOT MATCHED branch draws the next value under
// def_identity_mode = 2 (ZERO_AS_AUTO_INCREMENT), and a row failing in the
// middle of the source ends the statement with that error and no change.
#include <gtest/gtest.h>

#include <string>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

namespace {

class MergeE2E : public ServerTest {
  protected:
    MergeE2E() : ServerTest("e2e_merge_", "Dba pass 1") {}
};

TEST_F(MergeE2E, ZeroIdentityAndErrorInTheMiddle) {
    start("def_identity_mode = 2;");
    RDBC* s = login();
    ASSERT_TRUE(s) << srv.out();
    for (const char* sql : {"CREATE TABLE T (ID INT IDENTITY(1, 1), V INT)", "CREATE TABLE S (ID INT, V INT)",
                            "INSERT INTO T (V) VALUES (1)", "INSERT INTO S VALUES (0, 7)"})
        ASSERT_EQ(run(s, sql), "") << sql;
    ASSERT_EQ(run(s, "MERGE INTO T USING S ON (T.V = S.V) WHEN NOT MATCHED THEN INSERT (ID, V) VALUES (S.ID, S.V)"),
              "");
    EXPECT_EQ(run(s, "SELECT ID FROM T WHERE V = 7"), "2");
    EXPECT_EQ(run(s, "SELECT COUNT(*) FROM T WHERE ID = 0"), "0");

    // The second source row divides by zero: that error, as the value
    // error of the column (19230), reaches the client and the row inserted
    // before it is undone.
    for (const char* sql : {"DELETE FROM S", "INSERT INTO S VALUES (10, 1)", "INSERT INTO S VALUES (11, 0)",
                            "INSERT INTO S VALUES (12, 3)"})
        ASSERT_EQ(run(s, sql), "") << sql;
    std::string got = run(s,
                          "MERGE INTO T USING (SELECT ID, V FROM S ORDER BY ID) Z ON (T.ID = Z.ID) "
                          "WHEN NOT MATCHED THEN INSERT (ID, V) VALUES (Z.ID, 100 / Z.V)");
    EXPECT_EQ(got, "E19230");
    EXPECT_EQ(run(s, "SELECT COUNT(*) FROM T"), "2");
}

}  // namespace
