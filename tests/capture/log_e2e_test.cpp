// The capture service of a server that runs alone, over the wire: the boot
// opens the change-log directory and the receiver's pool, and statements of a
// database that is not captured commit at once and write no change-log file.
// (Registered sources over the wire: source_e2e_test.cpp.)
#include <gtest/gtest.h>

#include <dirent.h>
#include <strings.h>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "links/native.h"
#include "storage/row.h"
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

// "/MODI" lives where the mount map maps it, as every "/MODI/..." path the
// readers name maps: a mapping written "/modi" in mount.ini is that
// directory (names compare without case), so the writer neither makes
// ./LHOME/LMODI nor adds a second "/MODI" mapping beside it.
TEST(CaptureDirE2E, TheMountMapPlacesTheChangeLogs) {
    setenv("LUMO_SYSDBA_PASSWORD", "SYSDBA", 1);
    TestServer srv;
    srv.make("e2e_modidir_", "");
    {
        FILE* f = fopen((srv.root + "/SETUP/mount.ini").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs("/modi      ./CAPLOGS\r\n", f);
        fclose(f);
    }
    ASSERT_TRUE(srv.start()) << srv.out();
    RDBC* r = dl_login("127.0.0.1", (short)srv.port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0, true,
                       true);
    ASSERT_NE(r, nullptr) << srv.out();
    DBLkResult* res = dl_direct_execute(r, "SHOW DIR '/'");
    ASSERT_EQ(res->ok, 1) << (res->err_text ? res->err_text : "");
    std::vector<std::string> modi;
    for (Record* row; (row = dl_next_record(res));) {
        LMVar* c = rec_cells(row);
        std::string db(var_data(&c[1]), c[1].len), os(var_data(&c[2]), c[2].len);
        if (strcasecmp(db.c_str(), "/MODI") == 0) modi.push_back(db + " " + os);
    }
    EXPECT_EQ(modi, std::vector<std::string>{"/modi ./CAPLOGS"});
    struct stat st;
    EXPECT_EQ(stat((srv.root + "/CAPLOGS").c_str(), &st), 0);
    EXPECT_NE(stat((srv.root + "/LHOME/LMODI").c_str(), &st), 0);
    dl_close(r);
    srv.remove();
}

}  // namespace
