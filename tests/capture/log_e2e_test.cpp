// The capture service of a server that runs alone, over the wire: the boot
// opens the change-log directory and the receiver's pool, and statements of a
// database that is not captured commit at once and write no change-log file,
// and a registered table's committed changes reach the change-log files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "tests/capture/dmf_files.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

namespace {

class CaptureLogE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    CaptureLogE2E() : ServerTest("e2e_modi_") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start("modify_log_parti_num = 8;\nmodify_log_pice_len = 10;"));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    std::string dir() const { return srv.root + "/LHOME/LMODI"; }
    int entries() const {
        DIR* d = opendir(dir().c_str());
        if (!d) return -1;
        int n = 0;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') n++;
        closedir(d);
        return n;
    }
};

TEST_F(CaptureLogE2E, TheServiceStartsAndUncapturedStatementsWriteNothing) {
    struct stat st;
    ASSERT_EQ(stat(dir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The receiver's pool and its counters show in the monitor table.
    std::string mem = run(dba, "SELECT TARG_VALUE FROM SYS_MONITORS WHERE TARG_NAME='MODI_MEM'");
    EXPECT_GT(atoll(mem.c_str()), 0) << mem;
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_MONITORS WHERE TARG_NAME IN ('ALL_MODI_NUM', 'CMIT_MODI_NUM', "
                       "'UNDO_MODI_NUM')"),
              "3");
    ASSERT_EQ(run(dba, "CREATE TABLE T1(ID INT)"), "");
    ASSERT_EQ(run(dba, "INSERT INTO T1 VALUES(1)"), "");
    ASSERT_EQ(run(dba, "DROP TABLE T1"), "");  // commits at once: no log node waits
    EXPECT_EQ(entries(), 0);
    // The flush marker goes only to a captured database's logs.
    EXPECT_EQ(run(dba, "SELECT FLUSH_MODIFY_LOG() FROM DUAL"), "F");
    EXPECT_EQ(entries(), 0);
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_MODIFY_LOGS"), "0");
    // A restart opens the (empty) logs again.
    logout(dba);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    ASSERT_NE(dba, nullptr);
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM DBA_MODIFY_LOGS"), "0");
}

// A registered table's committed changes reach its key partition's file.
// No SQL statement calls the registration built-in yet (its package rows
// are not built), so the test sets the catalogue flag the built-in writes
// and restarts: the flag is read back into the caches when the table loads.
TEST_F(CaptureLogE2E, ARegisteredTablesCommittedChangesReachTheFiles) {
    ASSERT_EQ(run(dba, "CREATE TABLE T(K VARCHAR(10) PRIMARY KEY, V VARCHAR(60))"), "");
    ASSERT_EQ(run(dba, "CREATE TABLE U(K VARCHAR(10) PRIMARY KEY)"), "");
    std::string reg = run(dba, "UPDATE SYS_TABLES SET REG_MODIFY = TRUE WHERE TABLE_NAME = 'T'");
    ASSERT_EQ(reg, "") << reg;
    std::string tid = run(dba, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'T'");
    std::string db = run(dba, "SELECT DB_ID FROM SYS_TABLES WHERE TABLE_NAME = 'T'");
    logout(dba);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    ASSERT_NE(dba, nullptr);
    ASSERT_EQ(run(dba, "INSERT INTO T VALUES('A', 'it''s; DROP TABLE T; --')"), "");
    ASSERT_EQ(run(dba, "INSERT INTO U VALUES('A')"), "");  // not registered
    ASSERT_EQ(run(dba, "UPDATE T SET V = 'second' WHERE K = 'A'"), "");
    ASSERT_EQ(run(dba, "INSERT INTO T VALUES('\xff', 'other partition')"), "");
    ASSERT_EQ(run(dba, "SET AUTOCOMMIT OFF"), "");
    ASSERT_EQ(run(dba, "INSERT INTO T VALUES('B', 'rolled back')"), "");
    ASSERT_EQ(run(dba, "ROLLBACK"), "");
    ASSERT_EQ(run(dba, "DELETE FROM T WHERE K = 'A'"), "");
    ASSERT_EQ(run(dba, "INSERT INTO T VALUES('A', 'again')"), "");
    ASSERT_EQ(run(dba, "COMMIT"), "");
    ASSERT_EQ(run(dba, "SELECT FLUSH_MODIFY_LOG() FROM DUAL"), "T");

    int dbid = atoi(db.c_str()), obj = atoi(tid.c_str());
    dmf::File p1 = dmf::read_file(dmf::data_path(dir(), dbid, 1, 0));
    dmf::File p7 = dmf::read_file(dmf::data_path(dir(), dbid, 7, 0));
    // Row records only: flush markers and other items are skipped here.
    auto rows = [&](const dmf::File& f) {
        std::vector<dmf::Rec> out;
        for (const dmf::Rec& r : f.recs)
            if (r.action >= 1 && r.action <= 3) out.push_back(r);
        return out;
    };
    std::vector<dmf::Rec> r1 = rows(p1), r7 = rows(p7);
    struct Case {
        int action;
        const char* bytes;  // a value the data part carries
    } want1[] = {{1, "it's; DROP TABLE T; --"}, {2, "second"}, {3, "A"}, {1, "again"}};
    ASSERT_EQ(r1.size(), 4u) << p1.recs.size();
    for (size_t i = 0; i < r1.size(); i++) {
        EXPECT_EQ(r1[i].action, want1[i].action) << i;
        EXPECT_EQ(r1[i].obj_id, obj) << i;
        EXPECT_EQ(r1[i].db_id, dbid) << i;
        EXPECT_EQ(r1[i].parti, 1) << i;
        EXPECT_EQ((int)r1[i].data.size(), r1[i].dat_len) << i;
        EXPECT_NE(r1[i].data.find(want1[i].bytes), std::string::npos) << i;
        EXPECT_NE(r1[i].data.find("SYSDBA.T"), std::string::npos) << i;
    }
    // The delete and the insert after it were one transaction.
    EXPECT_EQ(r1[2].tran_id, r1[3].tran_id);
    EXPECT_NE(r1[1].tran_id, r1[2].tran_id);
    ASSERT_EQ(r7.size(), 1u);
    EXPECT_NE(r7[0].data.find("other partition"), std::string::npos);
    // Nothing of the rolled-back row nor of the unregistered table, anywhere.
    for (unsigned p = 0; p < 8; p++)
        for (const dmf::Rec& r : rows(dmf::read_file(dmf::data_path(dir(), dbid, p, 0)))) {
            EXPECT_EQ(r.data.find("rolled back"), std::string::npos) << p;
            EXPECT_EQ(r.obj_id, obj) << p;
        }
}

}  // namespace
