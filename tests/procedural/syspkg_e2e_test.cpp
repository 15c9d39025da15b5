// The system packages over the wire: installed when the system database is
// created and checked at every start, found from every database, their
// native members bound to the built-in rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/procedural/pl_wire.h"
#include "tests/support/test_server.h"

namespace {

class SysPkgE2E : public ServerTest {
  protected:
    SysPkgE2E() : ServerTest("e2e_syspkg_") {}

    // One line through LM_OUTPUT, a count through LM_SQL, a digest length
    // through LM_CRYPTO: each answers in :r, the line comes as an M message.
    void calls(RDBC* r, const char* where, const std::string& table) {
        Reply rep = run_block(r, "DECLARE B BOOLEAN; BEGIN B := LM_OUTPUT.PUTLINE('hello from ' || 'pkg'); "
                                 ":r := 'ok'; END;");
        EXPECT_EQ(rep.answer, "ok") << where << ": " << rep.error;
        EXPECT_EQ(rep.msgs, std::vector<std::string>{"hello from pkg"}) << where;
        struct Case {
            std::string text;
            const char* expect;
        } cases[] = {
            // Dynamic SQL acts in the caller's database, not the package's.
            {"DECLARE N INTEGER; BEGIN "
             "N := LM_SQL.EXEC_SQL('CREATE TABLE " + table + " (A INTEGER)'); "
             "N := LM_SQL.EXEC_SQL('INSERT INTO " + table + " VALUES (7)'); "
             "EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM " + table + "' INTO N; :r := N; END;",
             "1"},
            {"BEGIN :r := LENGTH(LM_CRYPTO.RAW_HASH(CAST('abc' AS BINARY), 5)); END;", "32"},
        };
        for (const Case& c : cases) {
            Reply one = run_block(r, c.text);
            EXPECT_EQ(one.answer, c.expect) << where << ": " << c.text << "\n" << one.error;
        }
    }
};

TEST_F(SysPkgE2E, InstalledCallableFromEveryDatabaseAndKeptOverRestart) {
    ASSERT_NO_FATAL_FAILURE(start());
    RDBC* dba = login();
    ASSERT_NE(dba, nullptr) << srv.out();
    // Every package of the server (LM_OUTPUT, LM_SQL, LM_RAW, LM_CRYPTO,
    // LM_STATS, LM_SESSION, LM_ADMIN, LM_TEST, LM_CAPTURE, LM_JOB, LM_DDL, LM_BACKUP,
    // LM_POLICY)
    // compiled and is stored as a system one.
    Reply rep = run_block(dba,
                          "DECLARE N INTEGER; BEGIN SELECT COUNT(*) INTO N FROM SYS_PACKAGES "
                          "WHERE IS_SYS AND VALID AND ALL_OK AND SCHEMA_ID = 1 AND PACK_NAME LIKE 'LM\\_%' ESCAPE '\\'; "
                          ":r := N; END;");
    EXPECT_EQ(rep.answer, "13") << rep.error;
    ASSERT_NO_FATAL_FAILURE(calls(dba, "system database", "SP_T1"));

    Reply cre = run_block(dba, "CREATE DATABASE SP_D1");
    ASSERT_EQ(cre.error, "");
    RDBC* other = login();
    ASSERT_NE(other, nullptr);
    Reply use = run_block(other, "USE SP_D1");
    ASSERT_EQ(use.error, "");
    ASSERT_NO_FATAL_FAILURE(calls(other, "second database", "SP_T2"));
    Reply only_there = run_block(dba, "DECLARE N INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM SP_T2' INTO N; END;");
    EXPECT_EQ(only_there.answer, "E5021") << only_there.error;
    // A package whose stored text was changed by hand (maintenance mode) is
    // made again at the next start.
    for (const char* s : {"SET MAINTENANCE_MODE ON",
                          "CREATE OR REPLACE PACKAGE BODY LM_RAW AS FUNCTION RAW_LENGTH(R BINARY) RETURN INTEGER AS "
                          "BEGIN RETURN 99; END; END LM_RAW;",
                          "SET MAINTENANCE_MODE OFF"}) {
        Reply hand = run_block(dba, s);
        EXPECT_EQ(hand.error, "") << s;
    }
    Reply changed = run_block(dba, "BEGIN :r := LM_RAW.RAW_LENGTH(CAST('abcd' AS BINARY)); END;");
    EXPECT_EQ(changed.answer, "99") << changed.error;
    const char* stamp_q =
        "DECLARE S VARCHAR; BEGIN SELECT CAST(CREATE_TIME AS VARCHAR) INTO S FROM SYS_PACKAGES "
        "WHERE PACK_NAME = 'LM_OUTPUT'; :r := S; END;";
    Reply stamp = run_block(dba, stamp_q);
    ASSERT_EQ(stamp.error, "");
    ASSERT_NE(stamp.answer, "");
    logout(other);
    logout(dba);

    // A restart finds them as they are, still callable from both.
    ASSERT_EQ(srv.stop(), 4) << srv.out();
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    ASSERT_NE(dba, nullptr) << srv.out();
    Reply again = run_block(dba, "DECLARE B BOOLEAN; BEGIN B := LM_OUTPUT.PUTLINE('again'); :r := 'ok'; END;");
    EXPECT_EQ(again.answer, "ok") << again.error;
    EXPECT_EQ(again.msgs, std::vector<std::string>{"again"});
    // An unchanged package is left as it was.
    EXPECT_EQ(run_block(dba, stamp_q).answer, stamp.answer);
    other = login();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(run_block(other, "USE SP_D1").error, "");
    Reply there = run_block(other, "BEGIN :r := LENGTH(LM_CRYPTO.RAW_HASH(CAST('abc' AS BINARY), 1)); END;");
    EXPECT_EQ(there.answer, "16") << there.error;
    Reply raw = run_block(other, "BEGIN :r := LM_RAW.RAW_LENGTH(CAST('abcd' AS BINARY)); END;");
    EXPECT_EQ(raw.answer, "2") << raw.error;
}

}  // namespace
