// SELECT ... FOR SNAPSHOT against the real executable: the rows of one table
// changed since a transaction mark, each behind its marker ("-" deleted,
// "+" current) sent as a value of length 2; the WHERE condition filters the
// scan; LIMIT; one base table only; and another session's uncommitted
// changes never show (the row is judged by the version the reader sees).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

class SnapshotE2E : public ServerTest {
  protected:
    SnapshotE2E() : ServerTest("e2e_snap_", "Dba pass 1") {}

    // The next transaction id: every change made later is at or above it.
    std::string mark(RDBC* r) { return run(r, "SELECT TRANS_ID FROM SYS_CTL_VARS"); }
    std::string snap(const std::string& after, const std::string& tail = "") {
        return "SELECT * FROM T " + tail + " FOR SNAPSHOT OF 1 AFTER " + after + " START AT 0";
    }
};

// The row cases on a heap table and on an index-organised one (keyed on A:
// its rows come in key order, which here is the heap's insertion order).
class SnapshotOrgE2E : public SnapshotE2E, public testing::WithParamInterface<bool> {
  protected:
    std::string create() {
        return GetParam() ? "CREATE TABLE T (A INT PRIMARY KEY, B VARCHAR(10)) ORGANIZATION INDEX"
                          : "CREATE TABLE T (A INT, B VARCHAR(10))";
    }
};
INSTANTIATE_TEST_SUITE_P(Org, SnapshotOrgE2E, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Iot" : "Heap"; });

const std::string kPlus("+\0", 2);
const std::string kMinus("-\0", 2);

TEST_P(SnapshotOrgE2E, ChangedRowsWithTheirMarkers) {
    start();
    RDBC* s = login();
    ASSERT_TRUE(s) << srv.out();
    for (std::string sql : {create(), std::string("INSERT INTO T VALUES (1, 'a')"),
                            std::string("INSERT INTO T VALUES (2, 'b')")})
        ASSERT_EQ(run(s, sql), "") << sql;
    std::string m = mark(s);
    ASSERT_FALSE(m.empty());
    for (const char* sql : {"UPDATE T SET B = 'c' WHERE A = 2", "INSERT INTO T VALUES (3, 'x')",
                            "DELETE FROM T WHERE A = 3"})
        ASSERT_EQ(run(s, sql), "") << sql;

    // Golden bytes: the description has the marker column "#F" (CHAR) first;
    // a row is the marker as length 2 and two bytes, then the columns
    // exactly as an ordinary SELECT sends them.
    std::vector<WireMsg> r = wire_call(s, snap(m, "WHERE A = 2"));
    ASSERT_EQ(wire_tags(r), "ARK") << wire_error(r) << wire_rows(r) << " mark " << m;
    std::vector<WireMsg> plain = wire_call(s, "SELECT A, B FROM T WHERE A = 2");
    ASSERT_EQ(wire_tags(plain), "ARK");
    EXPECT_EQ(r[1].body, be32(2) + kPlus + plain[1].body);
    EXPECT_EQ(r[0].body.substr(0, 4), be32(3));
    EXPECT_NE(r[0].body.find("#F"), std::string::npos);

    // Unchanged since the mark: absent; inserted and deleted inside the
    // interval: once, deleted.
    EXPECT_EQ(wire_rows(wire_call(s, snap(m))), kPlus + ",2,c;" + kMinus + ",3,x;");
    // From the beginning every row is there.
    EXPECT_EQ(wire_rows(wire_call(s, snap("0"))), kPlus + ",1,a;" + kPlus + ",2,c;" + kMinus + ",3,x;");
    // A start mark newer than every row: no row.
    std::vector<WireMsg> none = wire_call(s, snap("2147483647"));
    EXPECT_EQ(wire_tags(none), "AK") << wire_error(none);
    // LIMIT over the scan.
    EXPECT_EQ(wire_count(wire_call(s, snap("0") + " LIMIT 1"), 'R'), 1);
    // The WHERE condition filters the scan (it was once planned and dropped).
    EXPECT_EQ(wire_rows(wire_call(s, snap("0", "WHERE B = 'a' OR A = 3"))), kPlus + ",1,a;" + kMinus + ",3,x;");
    // A select list other than the star reads the columns it names.
    EXPECT_EQ(wire_rows(wire_call(s, "SELECT B, A + 10 FROM T WHERE A = 1 FOR SNAPSHOT OF 1 AFTER 0 START AT 0")),
              kPlus + ",a,11;");
}

TEST_F(SnapshotE2E, OneBaseTableOnly) {
    start();
    RDBC* s = login();
    ASSERT_TRUE(s) << srv.out();
    ASSERT_EQ(run(s, "CREATE TABLE T (A INT)"), "");
    ASSERT_EQ(run(s, "CREATE TABLE U (A INT)"), "");
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT * FROM T, U FOR SNAPSHOT OF 1 AFTER 0 START AT 0", "E5141"},
        {"SELECT * FROM T JOIN U ON T.A = U.A FOR SNAPSHOT OF 1 AFTER 0 START AT 0", "E5142"},
        {"SELECT * FROM (SELECT A FROM T) X FOR SNAPSHOT OF 1 AFTER 0 START AT 0", "E5142"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(s, c.sql), c.want) << c.sql;
}

// Another session's open insert and update: the new row is absent and the
// updated row comes back as its committed image.
TEST_P(SnapshotOrgE2E, UncommittedChangesOfOthersNotSeen) {
    start();
    RDBC* s = login();
    RDBC* o = login(false);
    ASSERT_TRUE(s && o) << srv.out();
    for (std::string sql : {create(), std::string("INSERT INTO T VALUES (1, 'a')"),
                            std::string("INSERT INTO T VALUES (2, 'b')")})
        ASSERT_EQ(run(s, sql), "") << sql;
    ASSERT_EQ(run(o, "INSERT INTO T VALUES (9, 'u')"), "");
    ASSERT_EQ(run(o, "UPDATE T SET B = 'zz' WHERE A = 1"), "");
    ASSERT_EQ(run(o, "DELETE FROM T WHERE A = 2"), "");
    EXPECT_EQ(wire_rows(wire_call(s, snap("0"))), kPlus + ",1,a;" + kPlus + ",2,b;");
    // The writer sees its own changes.
    EXPECT_EQ(wire_rows(wire_call(o, snap("0"))), kPlus + ",1,zz;" + kMinus + ",2,b;" + kPlus + ",9,u;");
    ASSERT_EQ(run(o, "ROLLBACK"), "");
    // A rolled-back insert never existed.
    EXPECT_EQ(wire_rows(wire_call(s, snap("0"))), kPlus + ",1,a;" + kPlus + ",2,b;");
}

}  // namespace
