// ALTER CONNECT POLICY over the wire: the statement's checks, and a black
// entry that turns a login away on this node, whether applied here or
// through the multi-node call of ON ALL NODE / ON NODE n.
#include <gtest/gtest.h>

#include <string>

#include "links/native.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_rows.h"

namespace {

class ConnPolicyE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    ConnPolicyE2E() : ServerTest("e2e_conn_policy_") {
        set_password("SYSDBA", "Dba pass 1");
        set_password("GUEST", "Guest pass 4");
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    int run(const std::string& sql, RDBC* r = nullptr) { return wire_run(r ? r : dba, sql); }
    bool guest_gets_in() {
        RDBC* g = connect("GUEST");
        if (!g) return false;
        dl_close(g);
        return true;
    }
};

TEST_F(ConnPolicyE2E, ABlackEntryTurnsALoginAwayWhereverItIsApplied) {
    ASSERT_TRUE(guest_gets_in());
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    struct Case {
        std::string sql;
        int code;
        int guest_in;  // 1 / 0 afterwards, -1 not checked
    } cases[] = {
        {"ALTER CONNECT POLICY ADD DISABLE 'SYSTEM' LOGIN 'GUEST' FROM '127.0.0.300'", 18058, -1},
        {"ALTER CONNECT POLICY ADD DISABLE 'SYSTEM' LOGIN 'GUEST' FROM '127.0.0.9' TO '127.0.0.1'", 18058, -1},
        {"ALTER CONNECT POLICY ADD DISABLE '' LOGIN 'GUEST' FROM '127.0.0.1'", 18058, -1},
        {"ALTER CONNECT POLICY ADD DISABLE 'NODB' LOGIN 'GUEST' FROM '127.0.0.1'", 2006, -1},
        // A node above the cluster's largest, before anything is sent.
        {"ALTER CONNECT POLICY ADD DISABLE 'SYSTEM' LOGIN 'GUEST' FROM '127.0.0.1' ON NODE 2", 22008, 1},
        {"ALTER CONNECT POLICY ADD DISABLE 'SYSTEM' LOGIN 'GUEST' FROM '127.0.0.1'", 0, 0},
        {"ALTER CONNECT POLICY DROP DISABLE 'SYSTEM' LOGIN 'GUEST' FROM '127.0.0.1' ON ALL NODE", 0, 1},
        {"ALTER CONNECT POLICY ADD DISABLE 'SYSTEM' LOGIN 'GUEST' FROM '127.0.0.1' TO '127.0.0.2' ON NODE 1", 0, 0},
        {"ALTER CONNECT POLICY DROP ALL DISABLE LOGIN 'GUEST' ON ALL NODE", 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.sql), c.code) << c.sql << ": " << wire_last().error;
        if (c.guest_in >= 0) EXPECT_EQ(guest_gets_in(), c.guest_in == 1) << c.sql;
    }
    // Without the right: refused before anything changes.
    EXPECT_EQ(run("ALTER CONNECT POLICY ADD DISABLE 'SYSTEM' LOGIN 'SYSDBA' FROM '10.0.0.1' ON ALL NODE", guest),
              18012);
    logout(guest);
}

}  // namespace
