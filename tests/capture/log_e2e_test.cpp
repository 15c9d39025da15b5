// The capture service of a server that runs alone, over the wire: the boot
// opens the change-log directory and the receiver's pool, and statements of a
// database that is not captured commit at once and write no change-log file.
// (Registered sources over the wire: source_e2e_test.cpp.)
#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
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
        ASSERT_NO_FATAL_FAILURE(start("modify_log_parti_num = 4;\nmodify_log_pice_len = 10;"));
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

}  // namespace
