// Result descriptions, SYS_MONITORS, the tables only a DBA reads and the
// dependencies a column default registers, over the wire against the real
// executable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "links/native.h"
#include "storage/row.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"

namespace {

std::string part(const char* p) { return p ? p : "-"; }

class TargetsE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;

    TargetsE2E() : ServerTest("e2e_targets_", "Dba pass 1") { set_password("GUEST", "Guest pass 4"); }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
};

// The client logs in with each protocol: older ones get one display name
// per column, 303 the four parts; the select-list name is the same.
TEST_F(TargetsE2E, DescriptionsPerProtocol) {
    ASSERT_EQ(run(dba, "CREATE TABLE S (A INTEGER NOT NULL, B VARCHAR(10))"), "");
    struct Case {
        int version;
        const char* display[3];  // protocols up to 302
        const char* parts[3][4];  // 303
    } cases[] = {
        {201, {"SYSDBA.S.A%A", "SYSDBA.S.B%X", "EXPR1"}, {}},
        {302, {"SYSDBA.S.A%A", "SYSDBA.S.B%X", "EXPR1"}, {}},
        {303, {}, {{"SYSDBA", "S", "A", "A"}, {"SYSDBA", "S", "B", "X"}, {nullptr, nullptr, nullptr, "EXPR1"}}},
    };
    const char* names[3] = {"A", "X", "EXPR1"};
    for (auto& c : cases) {
        ASSERT_EQ(dl_set_version(dba, c.version), 1) << c.version;
        DBLkResult* res = dl_direct_execute(dba, "SELECT A, B AS X, A + 1 FROM S");
        ASSERT_EQ(res->ok, 1) << (res->err_text ? res->err_text : "");
        ASSERT_EQ(dl_get_col_num(res), 3);
        for (int i = 0; i < 3; i++) {
            auto* col = (DBLkColumn*)res->columns[i + 1];
            EXPECT_STREQ(dl_get_col_name(res, i), names[i]) << c.version;
            if (c.version < 303) {
                EXPECT_STREQ(col->display, c.display[i]) << c.version;
            } else {
                for (int k = 0; k < 4; k++) EXPECT_EQ(part(col->parts[k]), part(c.parts[i][k])) << i << " " << k;
            }
        }
        EXPECT_EQ(((DBLkColumn*)res->columns[1])->flags, 0x03) << "NOT NULL table column";
        EXPECT_EQ(((DBLkColumn*)res->columns[2])->flags, 0x401) << "varying table column";
        while (dl_next_record(res)) {
        }
    }
}

TEST_F(TargetsE2E, MonitorsAndDual) {
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_MONITORS"), "42");
    EXPECT_EQ(run(dba, "SELECT TARG_NAME FROM SYS_MONITORS"), "REQUEST_NUM");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_MONITORS WHERE NODEID <> 1"), "0");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_MONITORS WHERE TARG_NAME = 'ENCRYPTOR_MEM'"), "1");
    // Pools that exist show their size (they once read 0: the view's names
    // never bound to the pools, which were private to their files).
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_MONITORS WHERE TARG_NAME IN ('LOCK_MEM', 'GLOCK_MEM', 'MSG_MEM') "
                       "AND TARG_VALUE <> '0'"),
              "3");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM DUAL"), "1");
    EXPECT_EQ(run(dba, "SELECT ID FROM DUAL"), "1");
}

// Tables that show other sessions, statements, locks, address lists or
// encryptors are a DBA's only; other system tables are not.
TEST_F(TargetsE2E, SessionAndLockTablesNeedADba) {
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr) << srv.out();
    for (const char* t : {"SYS_SESSIONS", "SYS_THD_SESSION", "SYS_LOCKS", "SYS_FORBIDDEN_IPS", "SYS_GLOCKS"}) {
        std::string sql = std::string("SELECT COUNT(*) FROM ") + t;
        EXPECT_EQ(run(guest, sql), "E18012") << t;
        EXPECT_EQ(run(dba, sql).rfind("E", 0), std::string::npos) << t;
    }
    EXPECT_EQ(run(guest, "SELECT COUNT(*) FROM DUAL"), "1");
    logout(guest);
}

// A default that draws from a sequence makes the table depend on it: the
// sequence cannot be dropped while the table exists.
TEST_F(TargetsE2E, DefaultsRegisterWhatTheyUse) {
    ASSERT_EQ(run(dba, "CREATE SEQUENCE SQ"), "");
    ASSERT_EQ(run(dba, "CREATE TABLE D (A INTEGER DEFAULT SQ.NEXTVAL, B INTEGER CHECK (B > 0))"), "");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_DEPENDS WHERE OBJ_TYPE1 = 8 AND OBJ_TYPE2 = 5"), "1");
    EXPECT_EQ(run(dba, "DROP SEQUENCE SQ"), "E7008");
    ASSERT_EQ(run(dba, "DROP TABLE D"), "");
    EXPECT_EQ(run(dba, "DROP SEQUENCE SQ"), "");
}

}  // namespace
