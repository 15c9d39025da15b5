// The virtual system tables and the built-in system views over the wire,
// against the real executable: every table and view answers, the views
// filter by the reader's database and user, and the DBA_, SSO_ and AUDIT_
// families need their rights.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/sys_tables.h"
#include "catalog/view.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

namespace {

class SysTablesE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    SysTablesE2E() : ServerTest("e2e_systab_") {
        set_password("GUEST", "Guest_pass1");
        set_password("SYSSSO", "Sso_pass1");
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
};

// Every virtual table answers COUNT(*) without an error; the tables whose
// data this node has show rows.
TEST_F(SysTablesE2E, EveryVirtualTableCounts) {
    struct Want {
        const char* name;
        const char* count;  // exact, or "+" for at least one row
    } wants[] = {
        {"DUAL", "1"},         {"SYS_ERR_DEFS", "1447"}, {"SYS_CHARSETS", "20"},   {"SYS_CLUSTERS", "1"},
        {"SYS_STORES", "+"},   {"SYS_ALL_STORES", "+"},  {"SYS_LGSTORES", "+"},   {"SYS_FREE_GSTORES", "+"},
        {"SYS_VARS", "+"},     {"SYS_RUN_INFO", "1"},    {"SYS_MEM_STATUS", "1"}, {"SYS_CTL_VARS", "+"},
        {"SYS_SESSIONS", "+"}, {"SYS_KEYWORDS", "+"},
    };
    for (const SysTabDef& d : sys_tab_defs) {
        if (d.table_id <= 100) continue;
        std::string name = d.name;
        std::string got = run(dba, "SELECT COUNT(*) FROM " + name);
        // The encryptors are the security officer's.
        if (name == "SYS_ENCRYPTORS") {
            EXPECT_EQ(got, "E18012");
            continue;
        }
        EXPECT_TRUE(!got.empty() && got[0] != 'E' && got[0] != '?') << d.name << ": " << got;
        for (const Want& w : wants) {
            if (std::string(w.name) != d.name) continue;
            if (std::string(w.count) == "+") EXPECT_GT(atoll(got.c_str()), 0) << d.name;
            else EXPECT_EQ(got, w.count) << d.name;
        }
    }
    EXPECT_EQ(run(dba, "SELECT ERR_CODE FROM SYS_ERR_DEFS WHERE ERR_NO = 245"), "19067");
    EXPECT_EQ(run(dba, "SELECT ERR_NAME FROM SYS_ERR_DEFS WHERE ERR_NO = 245"), "ERR_NO_SUPPORT");
    EXPECT_EQ(run(dba, "SELECT ERR_STR FROM SYS_ERR_DEFS WHERE ERR_NO = 168"), "权限不够");
    EXPECT_EQ(run(dba, "SELECT FLUSH_ERROR_LOG() FROM DUAL"), "T");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_LGSTORES WHERE HEAD_NO = GSTO_NO AND NEXT_NO = 0 AND TAIL_NO = 0"),
              run(dba, "SELECT COUNT(*) FROM SYS_LGSTORES WHERE NEXT_NO = 0 AND TAIL_NO = 0 AND HEAD_NO = GSTO_NO"));
    EXPECT_EQ(srv.stop(), 4);
}

// The server's client counters move with the traffic: bytes read and sent in
// every network mode, and requests while the monitor's request bit (0x10) is
// on. Each figure is read twice around one request.
TEST_F(SysTablesE2E, RunInfoCountsRequestsAndBytes) {
    struct Case {
        const char* mode;  // extra lumo.ini lines
        bool requests;     // whether REQ_N counts
    } cases[] = {
        {"enable_monitor = 1;", false},
        {"enable_monitor = 17; use_std_nio = 0;", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        srv.stop();
        ASSERT_NO_FATAL_FAILURE(start(c.mode));
        RDBC* r = login();
        ASSERT_NE(r, nullptr) << srv.out();
        const char* q = "SELECT REQ_N || ',' || NET_R_BYTES || ',' || NET_W_BYTES FROM SYS_RUN_INFO";
        auto figures = [&](int64_t out[3]) {
            std::string got = run(r, q);
            ASSERT_EQ(sscanf(got.c_str(), "%lld,%lld,%lld", (long long*)&out[0], (long long*)&out[1],
                             (long long*)&out[2]), 3)
                << got;
        };
        int64_t a[3], b[3];
        ASSERT_NO_FATAL_FAILURE(figures(a));
        ASSERT_NO_FATAL_FAILURE(figures(b));
        if (c.requests) EXPECT_GT(b[0], a[0]);
        else EXPECT_EQ(b[0], a[0]);
        EXPECT_GE(b[1], a[1] + (int64_t)strlen(q)) << "bytes read";
        EXPECT_GT(b[2], a[2]) << "bytes sent";
    }
}

// The views are compiled at boot and serve every session; a user sees its
// own rows through the USER_ views, and the DBA_ views need the DBA right.
TEST_F(SysTablesE2E, SystemViews) {
    std::string out = srv.out();
    size_t at = out.find("Open all system views...");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.compare(at + 24, 2, "ok"), 0) << out.substr(at);
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_SYSTEM_VIEWS"), "109");
    EXPECT_EQ(run(dba, "SELECT MIN(VIEW_ID) FROM SYS_SYSTEM_VIEWS"), "0");
    EXPECT_EQ(run(dba, "SELECT MAX(VIEW_ID) FROM SYS_SYSTEM_VIEWS"), "108");
    EXPECT_EQ(run(dba, "SELECT VIEW_NAME FROM SYS_SYSTEM_VIEWS WHERE VIEW_ID = 50"), "USER_TABLES");
    // Every view answers its family's reader.
    for (const SysViewDef& d : sys_view_defs) {
        std::string name = d.name;
        std::string got = run(dba, "SELECT COUNT(*) FROM " + name);
        bool other_family = name.rfind("SSO_", 0) == 0 || name.rfind("AUDIT_", 0) == 0;
        if (other_family) EXPECT_EQ(got, "E18012") << name;
        else EXPECT_TRUE(!got.empty() && got[0] != 'E' && got[0] != '?') << name << ": " << got;
    }
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM DBA_USERS WHERE PASSWORD <> '******'"), "0");
    EXPECT_EQ(run(dba, "SELECT PASSWORD FROM ALL_USERS WHERE USER_NAME = 'SYSDBA'"), "******");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM DBA_DATABASES"), "1");
    EXPECT_EQ(run(dba, "DELETE FROM DBA_USERS WHERE USER_ID = 4"), "E6008");  // no view is updatable yet
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM DBA_USERS"), "4");

    ASSERT_EQ(run(dba, "CREATE TABLE T1 (A INT)"), "");
    EXPECT_EQ(run(dba, "SELECT TABLE_NAME FROM USER_TABLES"), "T1");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM USER_COLUMNS"), "1");
    // Locks held by an open transaction show in the lock tables.
    ASSERT_EQ(run(dba, "BEGIN"), "");
    ASSERT_EQ(run(dba, "SELECT COUNT(*) FROM T1"), "0");
    EXPECT_EQ(run(dba, "SELECT REF FROM SYS_LOCKS").rfind("[S]", 0), 0u);
    EXPECT_NE(run(dba, "SELECT COUNT(*) FROM SYS_LOWNERS WHERE LOCK_LEVEL = 'IS'"), "0");
    ASSERT_EQ(run(dba, "COMMIT"), "");
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(run(guest, "SELECT COUNT(*) FROM USER_TABLES"), "0");
    EXPECT_EQ(run(guest, "SELECT COUNT(*) FROM USER_COLUMNS"), "0");
    EXPECT_EQ(run(guest, "SELECT USER_NAME FROM USER_USERS"), "GUEST");
    EXPECT_EQ(run(guest, "SELECT COUNT(*) FROM DBA_USERS"), "E18012");
    EXPECT_EQ(run(guest, "SELECT COUNT(*) FROM SSO_LEVELS"), "E18012");
    // Other sessions, their locks and the encryptors are a DBA's to see.
    for (const char* t : {"SYS_SESSIONS", "SYS_THD_STATUS", "SYS_LOCKS", "SYS_LOWNERS", "SYS_ENCRYPTORS"})
        EXPECT_EQ(run(guest, std::string("SELECT COUNT(*) FROM ") + t), "E18012") << t;
    EXPECT_EQ(run(guest, "SELECT COUNT(*) FROM DUAL"), "1");
    logout(guest);
    EXPECT_EQ(srv.stop(), 4);
}

// A hidden column of a system table (a database link's password, an
// encryptor's keys) never leaves the catalog: a star leaves it out, so the
// views over the table show every column but it, and a query naming it
// reads NULL.
TEST_F(SysTablesE2E, HiddenColumnsReadNullByName) {
    ASSERT_EQ(run(dba, "CREATE DATABASE LINK LK1 CONNECT TO 'SYSTEM@127.0.0.1:9' USER 'U1' IDENTIFIED BY 'secretpw1'"), "");
    struct Star {
        const char* query;
        const char* last;  // the star's last column
    } stars[] = {
        {"SELECT * FROM DBA_DBLINKS", "OWNER_ID"},
        {"SELECT * FROM SYS_DBLINKS", "OWNER_ID"},
        {"SELECT * FROM SYS_DBLINKS L JOIN SYS_SCHEMAS S ON S.SCHEMA_ID = 1", "RESERVED3"},
        {"SELECT L.* FROM SYS_DBLINKS L JOIN SYS_SCHEMAS S ON S.SCHEMA_ID = 1", "OWNER_ID"},
    };
    for (auto& c : stars) {
        DBLkResult* res = dl_direct_execute(dba, c.query);
        ASSERT_EQ(res->ok, 1) << c.query;
        std::string names;
        for (int i = 0; i < dl_get_col_num(res); i++) names += std::string(i ? "," : "") + dl_get_col_name(res, i);
        while (dl_next_record(res)) {
        }
        EXPECT_EQ(names.find("PASSWORD"), std::string::npos) << names;
        EXPECT_EQ(names.substr(names.rfind(',') + 1), c.last) << names;
    }
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT PASSWORD FROM SYS_DBLINKS", "-"},
        {"SELECT L.PASSWORD FROM SYS_DBLINKS L WHERE L.DBLK_NAME = 'LK1'", "-"},
        {"SELECT COUNT(*) FROM SYS_DBLINKS WHERE PASSWORD IS NULL", "1"},
        {"SELECT COUNT(*) FROM (SELECT PASSWORD P FROM SYS_DBLINKS) X WHERE X.P IS NULL", "1"},
        {"SELECT USER_NAME FROM SYS_DBLINKS WHERE PASSWORD IS NULL", "U1"},
        // Through a join too, written either way.
        {"SELECT L.PASSWORD FROM SYS_DBLINKS L JOIN SYS_USERS U ON U.USER_ID = L.OWNER_ID", "-"},
        {"SELECT PASSWORD FROM SYS_DBLINKS L, SYS_SCHEMAS S WHERE S.SCHEMA_ID = 1", "-"},
        {"SELECT COUNT(*) FROM DBA_DBLINKS WHERE PASSWORD IS NULL", "E10049"},  // no column of the view
    };
    for (const Case& c : cases) EXPECT_EQ(run(dba, c.sql), c.want) << c.sql;
    DBLkResult* res = dl_direct_execute(dba, "SELECT PASSWORD FROM SYS_DBLINKS");
    ASSERT_EQ(res->ok, 1);
    EXPECT_STREQ(dl_get_col_name(res, 0), "PASSWORD");
    while (dl_next_record(res)) {
    }
    ASSERT_EQ(run(dba, "DROP DATABASE LINK LK1"), "");
}

// The security officer reads SYS_ENCRYPTORS, which it fills with CREATE
// ENCRYPTOR; the keys read NULL. Others are refused.
TEST_F(SysTablesE2E, EncryptorsAreTheSecurityOfficers) {
    RDBC* sso = login_as("SYSSSO");
    ASSERT_NE(sso, nullptr) << srv.out();
    ASSERT_EQ(run(sso, "CREATE ENCRYPTOR 'ENC_SYSTAB' BY 'k3y_systab'"), "");
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT COUNT(*) FROM SYS_ENCRYPTORS WHERE NAME = 'ENC_SYSTAB'", "1"},
        {"SELECT KEYS FROM SYS_ENCRYPTORS WHERE NAME = 'ENC_SYSTAB'", "-"},
        {"SELECT COUNT(*) FROM SYS_ENCRYPTORS WHERE ID < 2", "0"},  // not the system one
    };
    for (const Case& c : cases) EXPECT_EQ(run(sso, c.sql), c.want) << c.sql;
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_ENCRYPTORS"), "E18012");
    logout(sso);
}

// SYS_GSTORES shows the global stores in use that this node keeps as the
// master of its group: on one node the records of its own cache, with the
// replication columns 0. SYS_DATATYPES and SHOW DATA_TYPES list the 47
// scalar slots.
TEST_F(SysTablesE2E, StoresAndTypesOfOneNode) {
    std::string lg = run(dba, "SELECT COUNT(*) FROM SYS_LGSTORES");
    EXPECT_GT(atoll(lg.c_str()), 0);
    struct Case {
        const char* sql;
        std::string want;
    } cases[] = {
        {"SELECT COUNT(*) FROM SYS_GSTORES", lg},
        {"SELECT COUNT(*) FROM SYS_GSTORES WHERE REP_CLOCK = 0 AND REP_FLAG = 0 AND NODEID = 1", lg},
        {"SELECT COUNT(*) FROM SYS_GSTORES G, SYS_LGSTORES L WHERE G.GSTO_NO = L.GSTO_NO AND G.HEAD_NO = L.HEAD_NO "
         "AND G.STORE_NO1 = L.STORE_NO1",
         lg},
        {"SELECT COUNT(*) FROM SYS_DATATYPES", "47"},
        {"SELECT COUNT(*) FROM SYS_DATATYPES WHERE NAME LIKE '%[]'", "0"},
        {"SELECT TYPE_ID FROM SYS_DATATYPES WHERE NAME = 'VARBIT'", "63"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(dba, c.sql), c.want) << c.sql;
    DBLkResult* res = dl_direct_execute(dba, "SHOW DATA_TYPES");
    ASSERT_EQ(res->ok, 1);
    int n = 0;
    while (dl_next_record(res)) n++;
    EXPECT_EQ(n, 47);

    // The spaces and their files, and their SYS_ALL_ twins; an open
    // transaction shows in SYS_ALL_TRANS as in SYS_TRANS.
    RDBC* open = login(false);
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(run(open, "CREATE TABLE ST_OPEN (I INT)"), "");
    ASSERT_EQ(run(open, "INSERT INTO ST_OPEN VALUES (1)"), "");
    std::string spaces = run(dba, "SELECT COUNT(*) FROM SYS_TABLESPACES");
    std::string files = run(dba, "SELECT COUNT(*) FROM SYS_DATAFILES");
    EXPECT_GT(atoll(spaces.c_str()), 2);
    EXPECT_GT(atoll(files.c_str()), 2);
    const Case spaces_cases[] = {
        {"SELECT COUNT(*) FROM SYS_ALL_TABLESPACES", spaces},
        {"SELECT COUNT(*) FROM SYS_ALL_DATAFILES", files},
        {"SELECT CAST(SUM(DATAFILE_NUM) AS BIGINT) FROM SYS_TABLESPACES", files},
        {"SELECT COUNT(*) FROM SYS_TABLESPACES WHERE SPACE_TYPE = 'DATA_SPACE' AND TOTAL_CHUNK_NUM >= FREE_CHUNK_NUM "
         "AND NODEID = 1 AND NOT MEDIA_ERROR",
         "1"},
        {"SELECT COUNT(*) FROM SYS_TABLESPACES WHERE SPACE_TYPE = 'TEMP_SPACE'", "1"},
        {"SELECT COUNT(*) FROM SYS_DATAFILES F JOIN SYS_TABLESPACES S ON F.SPACE_ID = S.SPACE_ID "
         "WHERE F.FILE_NO >= 1 AND F.CURR_SIZE > 0 AND F.PATH IS NOT NULL",
         files},
        {"SELECT COUNT(*) FROM SYS_ALL_TRANS", run(dba, "SELECT COUNT(*) FROM SYS_TRANS")},
    };
    for (const Case& c : spaces_cases) EXPECT_EQ(run(dba, c.sql), c.want) << c.sql;
    EXPECT_GT(atoll(run(dba, "SELECT COUNT(*) FROM SYS_ALL_TRANS").c_str()), 0);
    ASSERT_EQ(run(open, "ROLLBACK"), "");
}

}  // namespace
