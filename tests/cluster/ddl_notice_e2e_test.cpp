// Three real servers, one master: DDL run through node 2 tells the other
// nodes to reload what they cached, and node 3, which cached the old
// definition first, uses the new one right after the statement's commit; a
// statement that fails leaves node 3 as it was. Every wait has a deadline;
// a failure shows every node's console and log tails. A DROP whose global
// stores the master refuses to drop after the catalogue change committed
// answers success, and its stores are dropped once the master serves again.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

const char* const kDbaPassword = "Cluster dba 1";
const char* const kUserPassword = "Notice user 1";

// One case: set up through node 2, node 3 caches the old definition (warm),
// the DDL runs through node 2 (and succeeds or fails), then each check
// runs on node 3: a statement and the rows it must answer ("" for a
// statement that must succeed without rows, "!" for one that must fail).
// A check marked as_user runs in the session of user NU on node 3.
struct Check {
    const char* sql;
    const char* want;
    bool as_user = false;
};
enum Outcome { SUCCEEDS, FAILS };
struct Case {
    const char* name;
    std::vector<const char*> setup;
    std::vector<Check> warm;
    const char* ddl;
    Outcome outcome;
    std::vector<Check> checks;
};

const Case kCases[] = {
    {"create trigger",
     {"CREATE TABLE CT (A INT)", "CREATE TABLE CT_LOG (S VARCHAR(10))"},
     {{"INSERT INTO CT VALUES (0)", ""}},
     "CREATE TRIGGER CT_T AFTER INSERT ON CT FOR EACH ROW BEGIN INSERT INTO CT_LOG VALUES ('new'); END;",
     SUCCEEDS,
     {{"INSERT INTO CT VALUES (1)", ""}, {"SELECT S FROM CT_LOG", "new;"}}},
    {"replace trigger",
     {"CREATE TABLE RT (A INT)", "CREATE TABLE RT_LOG (S VARCHAR(10))",
      "CREATE TRIGGER RT_T AFTER INSERT ON RT FOR EACH ROW BEGIN INSERT INTO RT_LOG VALUES ('old'); END;"},
     {{"INSERT INTO RT VALUES (0)", ""}},
     "CREATE OR REPLACE TRIGGER RT_T AFTER INSERT ON RT FOR EACH ROW BEGIN INSERT INTO RT_LOG VALUES ('new'); END;",
     SUCCEEDS,
     {{"INSERT INTO RT VALUES (1)", ""}, {"SELECT S FROM RT_LOG ORDER BY S", "new;old;"}}},
    {"disable trigger",
     {"CREATE TABLE DT (A INT)", "CREATE TABLE DT_LOG (S VARCHAR(10))",
      "CREATE TRIGGER DT_T AFTER INSERT ON DT FOR EACH ROW BEGIN INSERT INTO DT_LOG VALUES ('on'); END;"},
     {{"INSERT INTO DT VALUES (0)", ""}},
     "ALTER TRIGGER DT_T DISABLE",
     SUCCEEDS,
     {{"INSERT INTO DT VALUES (1)", ""}, {"SELECT COUNT(*) FROM DT_LOG", "1;"}}},
    {"drop trigger",
     {"CREATE TABLE XT (A INT)", "CREATE TABLE XT_LOG (S VARCHAR(10))",
      "CREATE TRIGGER XT_T AFTER INSERT ON XT FOR EACH ROW BEGIN INSERT INTO XT_LOG VALUES ('on'); END;"},
     {{"INSERT INTO XT VALUES (0)", ""}},
     "DROP TRIGGER XT_T",
     SUCCEEDS,
     {{"INSERT INTO XT VALUES (1)", ""}, {"SELECT COUNT(*) FROM XT_LOG", "1;"}}},
    // The table's reload compiles its trigger again (while the statement
    // that sent it still holds the table), and the trigger stays valid.
    {"alter a table with a trigger",
     {"CREATE TABLE AT (A INT)", "CREATE TABLE AT_LOG (S VARCHAR(10))",
      "CREATE TRIGGER AT_T AFTER INSERT ON AT FOR EACH ROW BEGIN INSERT INTO AT_LOG VALUES ('on'); END;"},
     {{"INSERT INTO AT VALUES (0)", ""}},
     "ALTER TABLE AT ADD B INT",
     SUCCEEDS,
     {{"INSERT INTO AT VALUES (1, 2)", ""}, {"SELECT COUNT(*) FROM AT_LOG", "2;"}, {"SELECT B FROM AT WHERE A = 1", "2;"}}},
    {"replace procedure",
     {"CREATE TABLE PT (S VARCHAR(10))",
      "CREATE OR REPLACE PROCEDURE PT_P AS BEGIN INSERT INTO PT VALUES ('old'); END;"},
     {{"CALL PT_P()", ""}},
     "CREATE OR REPLACE PROCEDURE PT_P AS BEGIN INSERT INTO PT VALUES ('new'); END;",
     SUCCEEDS,
     {{"CALL PT_P()", ""}, {"SELECT S FROM PT ORDER BY S", "new;old;"}}},
    {"replace function",
     {"CREATE OR REPLACE FUNCTION FT_F RETURN INT AS BEGIN RETURN 1; END;"},
     {{"SELECT FT_F() FROM DUAL", "1;"}},
     "CREATE OR REPLACE FUNCTION FT_F RETURN INT AS BEGIN RETURN 2; END;",
     SUCCEEDS,
     {{"SELECT FT_F() FROM DUAL", "2;"}}},
    {"replace view",
     {"CREATE TABLE VT (A INT)", "INSERT INTO VT VALUES (1), (2)", "CREATE OR REPLACE VIEW VT_V AS SELECT A FROM VT"},
     {{"SELECT A FROM VT_V ORDER BY A", "1;2;"}},
     "CREATE OR REPLACE VIEW VT_V AS SELECT A * 10 AS A FROM VT",
     SUCCEEDS,
     {{"SELECT A FROM VT_V ORDER BY A", "10;20;"}}},
    {"create index",
     {"CREATE TABLE IT (A INT, B INT)", "INSERT INTO IT VALUES (1, 1)"},
     {{"SELECT COUNT(*) FROM IT WHERE B = 1", "1;"}},
     "CREATE INDEX IT_B ON IT (B)",
     SUCCEEDS,
     // A row written through node 3 enters the new index: read through it.
     {{"INSERT INTO IT VALUES (2, 2)", ""}, {"SELECT A FROM IT WHERE B = 2", "2;"}}},
    {"truncate",
     {"CREATE TABLE TT (A INT)", "INSERT INTO TT VALUES (1), (2)"},
     {{"SELECT COUNT(*) FROM TT", "2;"}},
     "TRUNCATE TABLE TT",
     SUCCEEDS,
     {{"INSERT INTO TT VALUES (3)", ""}, {"SELECT A FROM TT", "3;"}}},
    // The statistics built-ins write catalog rows that another node reads
    // back when told: told before the commit, it kept the old statistics.
    {"set statistics",
     {"CREATE TABLE ST (A INT)", "INSERT INTO ST VALUES (1), (5)"},
     {{"SELECT COUNT(*) FROM ST", "2;"}},
     "BEGIN IF LM_STATS.SET_STAT_INFO('SYSDBA.ST', 'A', '9', '1', NULL, NULL, NULL) THEN NULL; END IF; END;",
     SUCCEEDS,
     {{"SELECT CASE WHEN LM_STATS.GET_STAT_INFO('SYSDBA.ST') LIKE '%max_val:9%' THEN 'Y' ELSE 'N' END FROM DUAL",
       "Y;"}}},
    {"grant",
     {"CREATE TABLE GT (A INT)", "INSERT INTO GT VALUES (7)"},
     {{"SELECT A FROM SYSDBA.GT", "!", true}},
     "GRANT SELECT ON GT TO NU",
     SUCCEEDS,
     {{"SELECT A FROM SYSDBA.GT", "7;", true}}},
    {"revoke",
     {"CREATE TABLE KT (A INT)", "INSERT INTO KT VALUES (8)", "GRANT SELECT ON KT TO NU"},
     {{"SELECT A FROM SYSDBA.KT", "8;", true}},
     "REVOKE SELECT ON KT FROM NU",
     SUCCEEDS,
     {{"SELECT A FROM SYSDBA.KT", "!", true}}},
    // The grant to NU is made, then the missing grantee fails the statement:
    // its rollback leaves NU without the right on every node.
    {"failed grant",
     {"CREATE TABLE FT (A INT)", "INSERT INTO FT VALUES (9)"},
     {{"SELECT A FROM SYSDBA.FT", "!", true}},
     "GRANT SELECT ON FT TO NU, NO_SUCH_USER",
     FAILS,
     {{"SELECT A FROM SYSDBA.FT", "!", true}}},
    // A rebuild moves the rows to new stores: node 3 reads and writes the
    // new ones.
    {"rebuild heap",
     {"CREATE TABLE BT (A INT)", "INSERT INTO BT VALUES (1), (2)"},
     {{"SELECT COUNT(*) FROM BT", "2;"}},
     "ALTER TABLE BT REBUILD HEAP",
     SUCCEEDS,
     {{"INSERT INTO BT VALUES (3)", ""}, {"SELECT A FROM BT ORDER BY A", "1;2;3;"}}},
};

class ClusterDdlNoticeE2E : public ::testing::Test {
  protected:
    LoopCluster c;
    RDBC* s2 = nullptr;
    RDBC* s3 = nullptr;
    RDBC* u3 = nullptr;

    void SetUp() override { setenv("LUMO_SYSDBA_PASSWORD", kDbaPassword, 1); }
    void TearDown() override {
        for (RDBC* s : {s2, s3, u3})
            if (s) dl_close(s);
        unsetenv("LUMO_SYSDBA_PASSWORD");
    }
    RDBC* login(int n, const char* user, const char* password) {
        return dl_login("127.0.0.1", (short)c.nodes[(size_t)n - 1]->srv.port, "SYSTEM", user, password, "UTF8",
                        nullptr, nullptr, 0, true, true);
    }
    // Runs a check on node 3; what went wrong, or "" when it answered as it must.
    // The error of a statement through node 2 ("" for none).
    std::string on2(const std::string& sql) {
        try {
            return wire_error(wire_call(s2, sql));
        } catch (...) {
            return "lost the connection\n" + c.dump();
        }
    }
    // The client library raises when the server's end goes.
    std::string check(const Check& k) {
        std::vector<WireMsg> r;
        try {
            r = wire_call(k.as_user ? u3 : s3, k.sql);
        } catch (...) {
            return "lost the connection\n" + c.dump();
        }
        std::string err = wire_error(r);
        if (std::string(k.want) == "!") return err.empty() ? "succeeded: " + wire_rows(r) : "";
        if (!err.empty()) return "failed: " + err;
        std::string got = wire_rows(r);
        return got == k.want ? "" : "answered " + got;
    }
};

TEST_F(ClusterDdlNoticeE2E, DdlThroughOneNodeIsUsedByAnotherRightAfterItsCommit) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {}, "major_control_mode = 1;\r\ntransaction_model = 1;\r\n", 60));
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n = 2; n <= 3; n++) ASSERT_TRUE(c.start(n));
    int bad = c.wait_started({1, 2, 3}, 240);
    ASSERT_EQ(bad, 0) << "node " << bad << "\n" << c.dump();
    s2 = login(2, "SYSDBA", kDbaPassword);
    s3 = login(3, "SYSDBA", kDbaPassword);
    ASSERT_NE(s2, nullptr) << c.dump();
    ASSERT_NE(s3, nullptr) << c.dump();
    ASSERT_EQ(on2(std::string("CREATE USER NU IDENTIFIED BY '") + kUserPassword + "'"), "");
    u3 = login(3, "NU", kUserPassword);
    ASSERT_NE(u3, nullptr) << c.dump();

    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        for (const char* sql : k.setup) ASSERT_EQ(on2(sql), "") << sql << "\n" << c.dump();
        for (const Check& w : k.warm) ASSERT_EQ(check(w), "") << "warm: " << w.sql;
        std::string err = on2(k.ddl);
        if (k.outcome == FAILS) ASSERT_NE(err, "") << k.ddl;
        if (k.outcome == SUCCEEDS) ASSERT_EQ(err, "") << k.ddl << "\n" << c.dump();
        for (const Check& ch : k.checks) EXPECT_EQ(check(ch), "") << ch.sql << "\n" << c.dump();
    }
    // A user logged in on another node is not dropped: its session there
    // counts (it keeps working), and once it has left the drop goes through.
    EXPECT_NE(on2("DROP USER NU"), "") << "NU is logged in on node 3";
    EXPECT_EQ(wire_error(wire_call(u3, "SELECT 1 FROM DUAL")), "");
    dl_close(u3);
    u3 = nullptr;
    // Node 3 closes the session on its own time: a bounded retry.
    std::string dropped = on2("DROP USER NU");
    for (int k = 0; k < 100 && !dropped.empty(); k++) {
        usleep(100 * 1000);
        dropped = on2("DROP USER NU");
    }
    EXPECT_EQ(dropped, "") << c.dump();
    for (int n = 3; n >= 1; n--) c.signal(n, SIGTERM);
    for (int n = 1; n <= 3; n++) c.wait_exit(n, 60);
}

// The master (node 1) is cut off for the drop of the table's stores
// (1210): the catalogue change committed, so the DROP through node 2
// succeeds and the table is gone; the stores stay until the master serves
// again, then the retried drop takes them.
TEST_F(ClusterDdlNoticeE2E, DropWhoseStoresTheMasterRefusesSucceedsAndTheStoresGoLater) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {}, "major_control_mode = 1;\r\ntransaction_model = 1;\r\n", 60));
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n = 2; n <= 3; n++) ASSERT_TRUE(c.start(n));
    int bad = c.wait_started({1, 2, 3}, 240);
    ASSERT_EQ(bad, 0) << "node " << bad << "\n" << c.dump();
    s2 = login(2, "SYSDBA", kDbaPassword);
    RDBC* s1 = login(1, "SYSDBA", kDbaPassword);
    ASSERT_NE(s2, nullptr) << c.dump();
    ASSERT_NE(s1, nullptr) << c.dump();
    struct Close {
        RDBC* s;
        ~Close() { dl_close(s); }
    } close1{s1};
    auto on1 = [&](const std::string& sql) {
        std::vector<WireMsg> r = wire_call(s1, sql);
        std::string err = wire_error(r);
        return err.empty() ? wire_rows(r) : "E" + err;
    };
    ASSERT_EQ(on2("CREATE TABLE DG (A INT PRIMARY KEY, B INT)"), "");
    ASSERT_EQ(on2("CREATE INDEX DG_B ON DG (B)"), "");
    ASSERT_EQ(on2("INSERT INTO DG SELECT LEVEL, LEVEL FROM DUAL CONNECT BY LEVEL <= 20"), "");
    std::string tid = on1("SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'DG'");
    ASSERT_GT(tid.size(), 1u) << tid;
    tid.pop_back();
    const std::string stores = "SELECT COUNT(*) FROM SYS_GSTORES WHERE OBJ_ID = " + tid + " AND STORE_NUM > 0";
    std::string before = on1(stores);
    ASSERT_NE(before, "0;") << before;
    ASSERT_EQ(before[0] == 'E', false) << before;

    ASSERT_EQ(on1("SET CLUSTER_FAULT_LEVEL TO '1'"), "");
    EXPECT_EQ(on2("DROP TABLE DG"), "") << c.dump();
    EXPECT_NE(on2("SELECT COUNT(*) FROM DG"), "");
    // Refused by the master: still there.
    EXPECT_EQ(on1(stores), before);
    ASSERT_EQ(on1("SET CLUSTER_FAULT_LEVEL TO '0'"), "");
    std::string now;
    for (int i = 0; i < 120 && (now = on1(stores)) != "0;"; i++) usleep(500 * 1000);
    EXPECT_EQ(now, "0;") << c.dump();
    for (int n = 3; n >= 1; n--) c.signal(n, SIGTERM);
    for (int n = 1; n <= 3; n++) c.wait_exit(n, 60);
}

}  // namespace
