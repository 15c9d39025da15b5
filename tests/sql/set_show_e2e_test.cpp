// SET and SHOW over the wire against the real executable: server variables,
// lumo.ini parameters and session variables, their errors as the client
// sees them, the rewrite of lumo.ini and the trace line of a change, and
// the node-wide rights (GUEST gets 168).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

namespace {

std::string file_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class SetShowE2E : public ServerTest {
  protected:
    SetShowE2E() : ServerTest("e2e_setshow_") {
        set_password("GUEST", "Guest_pass1");
        set_password("SYSSSO", "Sso_pass1");
    }
};

TEST_F(SetShowE2E, ServerVariablesParametersAndSessionVariables) {
    start("max_idle_time = 3600;\r\n");
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    struct Case {
        const char* sql;
        const char* want;  // "E<code>" or the first value shown
    } cases[] = {
        {"SHOW \"debug_print\"", "F"},
        {"SET MSG_TIMEOUT TO 5", "E1022"},  // read-only even for SYSDBA
        {"SET DEBUG_PRINT TO 1", "E17037"},
        {"SET DEBUG_PRINT TO yes", "E17037"},
        {"SET DEBUG_PRINT ON", ""},
        {"SHOW debug_print", "T"},
        {"SET EXCLUDE_ERRNO TO 168", ""},
        {"SHOW EXCLUDE_ERRNO", "168"},
        {"SET EXCLUDE_ERRNO TO -168", ""},
        {"SHOW EXCLUDE_ERRNO", ""},
        {"SET EXCLUDE_ERRNO TO 12", ""},
        {"SET EXCLUDE_ERRNO TO 0", ""},
        {"SHOW EXCLUDE_ERRNO", ""},
        {"SET EXCLUDE_ERRNO TO 'abc'", ""},
        {"SET EXCLUDE_ERRNO TO 1280", "E17028"},
        {"SET TRACE_PRINT TO -4", ""},
        {"SHOW TRACE_PRINT", "-3"},
        {"SET CLUSTER_FAULT_LEVEL TO '1a'", "E17038"},
        {"SET max_idle_time TO 60", ""},
        {"SHOW max_idle_time", "60"},
        {"SET listen_port TO 5000", "E1020"},
        {"SET size_per_chunk TO 16", "E1022"},
        {"SET max_idle_time TO 100000", "E1021"},
        {"SET max_idle_time TO 60 ON NODE 5", "E22008"},
        {"SHOW NO_SUCH_NAME", "E1004"},
        {"SET NO_SUCH_NAME TO 1", "E1004"},
        {"SHOW ENCRYPTORS", "E18012"},  // the security officer's
        {"SHOW VERSION_NUM", "1210008"},
        // Session variables, the time zone under its session name.
        {"SET TIME ZONE 'GMT+02:00'", ""},
        {"SHOW TIME ZONE", "GMT+02:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(r, c.sql), c.want) << c.sql;
    }
    DBLkResult* res = dl_direct_execute(r, "SET max_idle_time TO 100000");
    ASSERT_NE(res->err_text, nullptr);
    EXPECT_NE(std::string(res->err_text).find("[0,86400]"), std::string::npos) << res->err_text;
    logout(r);

    // Node-wide settings belong to SYSDBA of the system database.
    RDBC* g = login_as("GUEST");
    ASSERT_NE(g, nullptr) << srv.out();
    EXPECT_EQ(run(g, "SET DEBUG_PRINT OFF"), "E18012");
    EXPECT_EQ(run(g, "SET max_idle_time TO 70"), "E18012");
    EXPECT_EQ(run(g, "SHOW debug_print"), "T");
    logout(g);
    RDBC* sso = login_as("SYSSSO");
    ASSERT_NE(sso, nullptr) << srv.out();
    EXPECT_EQ(run(sso, "SHOW ENCRYPTORS"), "");  // the security officer's; none made yet
    logout(sso);
    EXPECT_EQ(srv.stop(), 4);

    std::string ini = file_text(srv.root + "/SETUP/lumo.ini");
    EXPECT_NE(ini.find("max_idle_time = 60;"), std::string::npos) << ini;
    std::string trace = file_text(srv.root + "/LMLOG/TRACE.LOG");
    EXPECT_NE(trace.find("set max_idle_time  to 60;(old: 3600, ip: 127.0.0.1)"), std::string::npos) << trace;
}

}  // namespace
