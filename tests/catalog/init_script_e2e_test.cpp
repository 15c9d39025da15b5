// lumo_init.sql beside the executable runs as the system at the first start,
// but only when the server's own user owns it and neither group nor others
// may write it; otherwise it is skipped with an event.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"

namespace {

class InitScript : public ServerTest {
  protected:
    InitScript() : ServerTest("e2e_init_", "Dba pass 1") {}
};

TEST_F(InitScript, RunsOnlyWhenNoOneElseMayWriteIt) {
    struct Case {
        mode_t mode;
        const char* table;  // what SELECT COUNT(*) FROM INIT_T answers
        bool skipped;
    } cases[] = {{0644, "1", false}, {0620, "E5021", true}, {0602, "E5021", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_NO_FATAL_FAILURE(make());
        std::string path = srv.root + "/BIN/lumo_init.sql";
        write_file(path, "CREATE TABLE INIT_T (K INT)\r\n/\r\nINSERT INTO INIT_T VALUES (1)\r\n/\r\n");
        ASSERT_EQ(0, chmod(path.c_str(), c.mode));
        ASSERT_TRUE(srv.start()) << srv.out();
        RDBC* s = login();
        ASSERT_NE(s, nullptr) << srv.out();
        EXPECT_EQ(run(s, "SELECT COUNT(*) FROM INIT_T"), c.table);
        std::string ev = read_file(srv.root + "/LMLOG/EVENT.LOG", "");
        EXPECT_EQ(c.skipped, ev.find("init script") != std::string::npos) << ev;
        logout(s);
        srv.remove();
    }
}

}  // namespace
