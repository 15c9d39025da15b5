// The native link session against a server of the build: it logs in over
// "~ssl~" (the record says so), runs a statement, and its result reports
// remote errors without raising.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "links/dblink/link.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "tests/support/test_server.h"

namespace {

class LumoSessionTest : public ServerTest {
  protected:
    LumoSessionTest() : ServerTest("e2e_lumosess_") {}
};

TEST_F(LumoSessionTest, LoginIsEncryptedAndResultsReportErrors) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto* s = new (mc_alloc0(curr_mem(), sizeof(LumoSession))) LumoSession();
    ASSERT_TRUE(s->Login("127.0.0.1", (short)srv.port, "SYSTEM", "SYSDBA", "SYSDBA", "utf8_general_ci"));
    ASSERT_NE(s->conn, nullptr);
    EXPECT_EQ(s->conn->encrypted, 1);
    // The DSN form does nothing on a native session.
    EXPECT_TRUE(s->Login((char*)"dsn", (char*)"u", (char*)"p", "utf8_general_ci", 2));
    LinkResult* r = s->DirectExcute((char*)"SELECT 1 FROM DUAL");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->ResultIsOk());
    EXPECT_EQ(r->GetFieldNumber(), 1);
    EXPECT_NE(r->GetNextRecord(), nullptr);
    EXPECT_EQ(r->GetNextRecord(), nullptr);
    EXPECT_EQ(r->GetNextRecord(), nullptr);  // after the end: no read, no wait
    EXPECT_EQ(r->GetEffectNum(), 1);
    delete r;
    r = s->DirectExcute((char*)"SELECT * FROM NO_SUCH_TABLE");
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->ResultIsOk());
    EXPECT_EQ(r->GetErrInfo(), nullptr);
    EXPECT_EQ(r->GetNextRecord(), nullptr);
    delete r;
    delete s;
    // A wrong password: no connection, no raise.
    auto* bad = new (mc_alloc0(curr_mem(), sizeof(LumoSession))) LumoSession();
    EXPECT_FALSE(bad->Login("127.0.0.1", (short)srv.port, "SYSTEM", "SYSDBA", "wrong", "utf8_general_ci"));
    EXPECT_EQ(bad->DirectExcute((char*)"SELECT 1 FROM DUAL"), nullptr);
    delete bad;
}

}  // namespace
