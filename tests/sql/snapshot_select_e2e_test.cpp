// SELECT ... FOR SNAPSHOT against the real executable: the rows of one table
// changed since a transaction mark, each behind its marker ("-" deleted,
// "+" current) sent as a value of length 2; the WHERE condition filters the
// scan; LIMIT; one base table only; and another session's uncommitted
// changes never show (the row is judged by the version the reader sees).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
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
    ASSERT_EQ(wire_tags(r), "ARTK") << wire_error(r) << wire_rows(r) << " mark " << m;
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
    // A start mark above every id given: refused, since the changes below
    // it would never be answered.
    EXPECT_EQ(run(s, snap("2147483647")), "E19067");
    // LIMIT over the scan; the rows it leaves out are not passed by a
    // position.
    std::vector<WireMsg> limited = wire_call(s, snap("0") + " LIMIT 1");
    EXPECT_EQ(wire_tags(limited), "ARK") << wire_error(limited);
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

// The position an answer ends with ('T': the change mark twice): a
// transaction open while the answer was read is at or above it, so its
// changes come in the answer from that position once it commits, and no
// change comes in two answers.
std::string position(const std::vector<WireMsg>& reply) {
    for (const WireMsg& m : reply)
        if (m.tag == 'T' && m.body.size() == 16) {
            uint64_t a = 0, b = 0;
            for (int i = 0; i < 8; i++) {
                a = a << 8 | (uint8_t)m.body[i];
                b = b << 8 | (uint8_t)m.body[8 + i];
            }
            return a == b ? std::to_string(a) : "two positions";
        }
    return "none";
}

// The rows in key order (a heap gives them in its own).
std::string sorted_rows(const std::vector<WireMsg>& reply) {
    std::string all = wire_rows(reply), out;
    std::vector<std::string> v;
    for (size_t at = 0, end; (end = all.find(';', at)) != std::string::npos; at = end + 1)
        v.push_back(all.substr(at, end - at + 1));
    std::sort(v.begin(), v.end());
    for (const std::string& r : v) out += r;
    return out;
}

TEST_P(SnapshotOrgE2E, ThePositionPassesNoChange) {
    start();
    RDBC* s = login();
    RDBC* o = login(false);
    ASSERT_TRUE(s && o) << srv.out();
    for (std::string sql : {create(), std::string("INSERT INTO T VALUES (1, 'a')")})
        ASSERT_EQ(run(s, sql), "") << sql;
    // Open across the first answer.
    ASSERT_EQ(run(o, "INSERT INTO T VALUES (5, 'late')"), "");
    std::vector<WireMsg> r1 = wire_call(s, snap("0"));
    ASSERT_EQ(wire_tags(r1), "ARTK") << wire_error(r1);
    EXPECT_EQ(wire_rows(r1), kPlus + ",1,a;");
    std::string p1 = position(r1);
    ASSERT_GT(atoll(p1.c_str()), 0) << p1;
    EXPECT_LE(atoll(p1.c_str()), atoll(mark(s).c_str()));
    // Committed after the open one began, before it commits.
    ASSERT_EQ(run(s, "INSERT INTO T VALUES (2, 'b')"), "");
    ASSERT_EQ(run(s, "UPDATE T SET B = 'aa' WHERE A = 1"), "");
    ASSERT_EQ(run(o, "COMMIT"), "");
    // A background transaction of the server may hold the mark back for a
    // while: asked again from the same position, at most 50 times.
    const std::string want = kPlus + ",1,aa;" + kPlus + ",2,b;" + kPlus + ",5,late;";
    std::vector<WireMsg> r2;
    for (int i = 0; i < 50; i++) {
        r2 = wire_call(s, snap(p1));
        if (sorted_rows(r2) == want) break;
        usleep(100000);
    }
    EXPECT_EQ(sorted_rows(r2), want);
    std::string p2 = position(r2);
    EXPECT_GT(atoll(p2.c_str()), atoll(p1.c_str())) << p2;
    // Nothing since: no row, and the position does not go back.
    std::vector<WireMsg> r3 = wire_call(s, snap(p2));
    EXPECT_EQ(wire_tags(r3), "ATK") << wire_error(r3) << wire_rows(r3);
    EXPECT_GE(atoll(position(r3).c_str()), atoll(p2.c_str()));
    // Among other statements of one request the answer has no position: the
    // client reads it with the reply's end.
    std::vector<WireMsg> two = wire_call(s, snap(p2) + "; SELECT 1 FROM DUAL");
    EXPECT_EQ(wire_tags(two), "AARK") << wire_error(two);
    // A writer's own changes are answered, without a position.
    ASSERT_EQ(run(o, "DELETE FROM T WHERE A = 2"), "");
    std::vector<WireMsg> own = wire_call(o, snap(p2));
    EXPECT_EQ(wire_rows(own), kMinus + ",2,b;");
    EXPECT_EQ(position(own), "none");
    ASSERT_EQ(run(o, "ROLLBACK"), "");
}

}  // namespace
