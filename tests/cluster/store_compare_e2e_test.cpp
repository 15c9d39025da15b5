// The store comparator against real trees: a server's tree stopped after a
// table was filled is compared with itself (every copy equal) and with a
// copy of it taken before one row was updated (that table's store differs,
// nothing else does); the trees are left as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/sql/e2e_run.h"
#include "tests/support/cluster/store_compare_dirs.h"
#include "tests/support/test_server.h"

namespace {

class StoreCompareE2E : public ServerTest {
  protected:
    StoreCompareE2E() : ServerTest("e2e_stocmp_") {}
};

TEST_F(StoreCompareE2E, EqualTreesMatchAndAChangedRowIsFound) {
    ASSERT_NO_FATAL_FAILURE(start());
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    EXPECT_EQ(run(r, "CREATE TABLE CMP_T(ID INT PRIMARY KEY, V VARCHAR(40))"), "");
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(run(r, "INSERT INTO CMP_T VALUES(" + std::to_string(i) + ", 'row " + std::to_string(i) + "')"), "");
    logout(r);
    srv.stop();
    std::string before = srv.root + "_before";
    ASSERT_EQ(system(("rm -rf '" + before + "' && cp -a '" + srv.root + "' '" + before + "'").c_str()), 0);

    StoreComparison same = compare_stopped_nodes({srv.root, srv.root});
    ASSERT_TRUE(same.ok) << same.error;
    EXPECT_GT(same.compared, 2);
    EXPECT_TRUE(same.differences.empty()) << same.differences[0];

    ASSERT_TRUE(srv.start()) << srv.out();
    r = login();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(run(r, "UPDATE CMP_T SET V = 'changed' WHERE ID = 7"), "");
    logout(r);
    srv.stop();
    StoreComparison diff = compare_stopped_nodes({before, srv.root});
    ASSERT_TRUE(diff.ok) << diff.error;
    // Only the table's heap store differs, at the slot of row 7 (the
    // eighth row of its first block).
    ASSERT_EQ(diff.differences.size(), 1u) << diff.differences[0];
    EXPECT_NE(diff.differences[0].find("first at 0/7 "), std::string::npos) << diff.differences[0];
    // The trees were not changed by the reading.
    StoreComparison again = compare_stopped_nodes({srv.root, srv.root});
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_TRUE(again.differences.empty());
    EXPECT_EQ(system(("rm -rf '" + before + "'").c_str()), 0);
}

}  // namespace
