// AFTER LOGON triggers over the wire against the real executable: CREATE
// TRIGGER ... ON DATABASE and its right, the triggers run at each login and
// at a switch of user (USE), ENABLE, DISABLE, RECOMPILE and DROP of such a
// trigger, a body that no longer compiles passed over with an ERROR.LOG
// line, a failing trigger refusing every login but an administrator's (a
// refused login tried once, its work rolled back, no session left, a
// refused switch leaving the session as it was; the administrator let in
// whatever the error), a trigger's lock wait ended by the login time-out,
// the DBA right for every change of such a trigger, a restore into another
// database bringing them as its own, nothing reaching the client before
// the login's reply, and the triggers of a read-only session run read only.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <sys/stat.h>
#include <string>
#include <thread>

#include "tests/procedural/pl_wire.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_rows.h"

namespace {

constexpr const char* kPass = "Pass_word1";

// One server for the program: each test drops the triggers it made, and
// SetUp finds the users and the log table of an earlier test or makes them.
// LA holds the DBA right through its role. Loops may run past the count at
// which the loop guard reports to the client; the login time-out is the
// shortest the server takes.
class LogonE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    LogonE2E() : ServerTest("e2e_logon_") {
        set_password("SYSAUDITOR", "Aud pass 3");
        share_server();
    }
    // Lines added to the server's lumo.ini.
    virtual const char* more_ini() const { return ""; }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start(std::string("max_loop_num = 2000000;\r\nlogin_timeout = 10;\r\n"
                                                  "enable_audit = true;\r\n") + more_ini()));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
        // The administrator's own session reads and writes whatever the
        // server's default isolation level.
        ASSERT_EQ(wire_run(dba, "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"), 0) << wire_last().error;
        if (wire_run(dba, "CREATE TABLE LOGLOG (WHO VARCHAR(40), WHAT VARCHAR(20))") == 0) {
            for (const char* s : {"CREATE USER LU IDENTIFIED BY 'Pass_word1'",
                                  "CREATE USER LU2 IDENTIFIED BY 'Pass_word1'",
                                  "CREATE USER LA IDENTIFIED BY 'Pass_word1'", "GRANT ROLE DB_ADMIN TO LA"})
                ASSERT_EQ(wire_run(dba, s), 0) << s << ": " << wire_last().error;
        }
        ASSERT_EQ(wire_run(dba, "DELETE FROM LOGLOG"), 0) << wire_last().error;
        ASSERT_EQ(wire_one(dba, "SELECT COUNT(*) FROM SYS_TRIGGERS WHERE OBJ_ID = CURRENT_DB_ID"), "0");
    }
    void run(const std::string& sql) { ASSERT_EQ(wire_run(dba, sql), 0) << sql << ": " << wire_last().error; }
    // A login of a created user, closed by the caller; null when refused.
    RDBC* user_login(const char* user) {
        return dl_login("127.0.0.1", (short)srv.port, "SYSTEM", user, kPass, "UTF8", nullptr, nullptr, 0, true, true);
    }
    // Logs in as user and out again; whether the login was accepted.
    bool logs_in(const char* user) {
        RDBC* r = user_login(user);
        bool ok = r && wire_one(r, "SELECT 7") == "7";
        if (r) dl_close(r);
        return ok;
    }
    std::string rows_of(const char* who, const char* what) {
        return wire_one(dba, std::string("SELECT COUNT(*) FROM LOGLOG WHERE WHO = '") + who + "' AND WHAT = '" +
                                 what + "'");
    }
    // How often text stands in ERROR.LOG.
    int logged(const std::string& text) { return count_of(read_file(srv.root + "/LMLOG/ERROR.LOG", ""), text); }
};

TEST_F(LogonE2E, RunAtEachLoginAndKeptByTheirStatements) {
    ASSERT_NO_FATAL_FAILURE(run("CREATE TRIGGER LG AFTER LOGON ON DATABASE BEGIN "
                                "INSERT INTO LOGLOG VALUES (USERENV('SESSION_USER'), 'in'); END;"));
    // The row: the database as its object, AFTER, LOGON.
    EXPECT_EQ(wire_one(dba, "SELECT COUNT(*) FROM SYS_TRIGGERS WHERE TRIG_NAME = 'LG' AND OBJ_ID = CURRENT_DB_ID "
                            "AND TRIG_TIME = 4 AND TRIG_EVENT = 8"),
              "1");
    EXPECT_EQ(wire_one(dba, "SELECT COUNT(*) FROM SYS_OBJECTS WHERE OBJ_NAME = 'LG' AND OBJ_TYPE = 11"), "1");
    // A body that does not compile is refused with nothing stored.
    EXPECT_EQ(wire_run(dba, "CREATE TRIGGER LGX AFTER LOGON ON DATABASE BEGIN INSERT INTO NO_SUCH VALUES (1); END;"),
              19212);
    EXPECT_EQ(wire_one(dba, "SELECT COUNT(*) FROM SYS_TRIGGERS WHERE TRIG_NAME = 'LGX'"), "0");

    RDBC* lu = user_login("LU");
    ASSERT_NE(lu, nullptr) << srv.out();
    EXPECT_EQ(rows_of("LU", "in"), "1");
    // Only an administrator of the database creates one.
    EXPECT_EQ(wire_run(lu, "CREATE TRIGGER LG2 AFTER LOGON ON DATABASE BEGIN NULL; END;"), 18012);
    // A switch of user runs them for the new login.
    EXPECT_EQ(wire_run(lu, std::string("USE SYSTEM USER=LU2 PASSWORD='") + kPass + "'"), 0) << wire_last().error;
    EXPECT_EQ(rows_of("LU2", "in"), "1");
    dl_close(lu);

    struct Step {
        const char* sql;  // run by SYSDBA before LU logs in again
        const char* rows;  // LU's rows after that login
    } steps[] = {
        {"COMMIT", "2"},
        {"ALTER TRIGGER LG DISABLE", "2"},
        {"ALTER TRIGGER LG DISABLE", "2"},
        {"ALTER TRIGGER LG ENABLE", "3"},
        {"ALTER TRIGGER LG RECOMPILE", "4"},
        {"DROP TRIGGER LG", "4"},
    };
    for (const Step& s : steps) {
        ASSERT_NO_FATAL_FAILURE(run(s.sql));
        EXPECT_TRUE(logs_in("LU")) << s.sql;
        EXPECT_EQ(rows_of("LU", "in"), s.rows) << s.sql;
    }
    EXPECT_EQ(wire_run(dba, "DROP TRIGGER LG"), 11002);
}

// A trigger whose body no longer compiles is passed over with an ERROR.LOG
// line and marked invalid; once it compiles again a login runs it and marks
// it valid.
TEST_F(LogonE2E, ABodyThatNoLongerCompilesIsPassedOver) {
    ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE LOGT (N INTEGER)"));
    ASSERT_NO_FATAL_FAILURE(run("CREATE TRIGGER LGT AFTER LOGON ON DATABASE BEGIN INSERT INTO LOGT VALUES (1); END;"));
    ASSERT_NO_FATAL_FAILURE(run("DROP TABLE LOGT CASCADE"));
    EXPECT_EQ(wire_one(dba, "SELECT COUNT(*) FROM SYS_TRIGGERS WHERE TRIG_NAME = 'LGT'"), "1");
    EXPECT_TRUE(logs_in("LU"));
    EXPECT_EQ(logged("logon trigger LGT does not compile"), 1);
    EXPECT_EQ(wire_one(dba, "SELECT CASE WHEN VALID THEN 'valid' ELSE 'invalid' END FROM SYS_TRIGGERS "
                            "WHERE TRIG_NAME = 'LGT'"),
              "invalid");
    ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE LOGT (N INTEGER)"));
    EXPECT_TRUE(logs_in("LU"));
    EXPECT_EQ(wire_one(dba, "SELECT COUNT(*) FROM LOGT"), "1");
    EXPECT_EQ(wire_one(dba, "SELECT CASE WHEN VALID THEN 'valid' ELSE 'invalid' END FROM SYS_TRIGGERS "
                            "WHERE TRIG_NAME = 'LGT'"),
              "valid");
    EXPECT_EQ(logged("logon trigger LGT does not compile"), 1);
    ASSERT_NO_FATAL_FAILURE(run("DROP TRIGGER LGT"));
    ASSERT_NO_FATAL_FAILURE(run("DROP TABLE LOGT"));
}

// A failing trigger refuses the login of a user without the DBA right: once,
// without a reply, its triggers' work rolled back and no session left.
// SYSDBA and a holder of the DBA right are let in (an ERROR.LOG line says
// so), so that the trigger can be mended. A switch of user that the trigger
// refuses leaves the session as the login it was, even where a block
// catches the error.
TEST_F(LogonE2E, AFailingTriggerLetsOnlyAnAdministratorIn) {
    ASSERT_NO_FATAL_FAILURE(run("CREATE TRIGGER LG_OK AFTER LOGON ON DATABASE BEGIN "
                                "INSERT INTO LOGLOG VALUES (USERENV('SESSION_USER'), 'ok'); END;"));
    ASSERT_NO_FATAL_FAILURE(run("CREATE TRIGGER LG_NO AFTER LOGON ON DATABASE BEGIN "
                                "RAISE_APPLICATION_ERROR(-20001, 'closed'); END;"));
    EXPECT_EQ(user_login("LU"), nullptr);
    EXPECT_EQ(logged("logon trigger failed for user LU of"), 1);  // tried once
    EXPECT_EQ(rows_of("LU", "ok"), "0");
    EXPECT_EQ(wire_one(dba, "SELECT COUNT(*) FROM SYS_SESSIONS WHERE USER_NAME = 'LU'"), "0");

    for (const char* admin : {"SYSDBA", "LA"}) {
        RDBC* r = admin == std::string("SYSDBA") ? connect() : user_login(admin);
        ASSERT_NE(r, nullptr) << admin;
        EXPECT_EQ(wire_one(r, "SELECT USERENV('SESSION_USER')"), admin);
        dl_close(r);
        EXPECT_EQ(logged(std::string("logon trigger failed for user ") + admin + " of"), 1) << admin;
    }
    EXPECT_EQ(logged("the administrator is let in"), 2);

    const std::string to_lu = std::string("USE SYSTEM USER=LU PASSWORD='") + kPass + "'";
    EXPECT_NE(wire_run(dba, to_lu), 0);
    EXPECT_EQ(wire_one(dba, "SELECT USERENV('SESSION_USER')"), "SYSDBA");
    std::string quoted;
    for (char c : to_lu) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    wire_run(dba, "BEGIN EXECUTE IMMEDIATE '" + quoted + "'; EXCEPTION WHEN OTHERS THEN NULL; END;");
    EXPECT_EQ(wire_one(dba, "SELECT USERENV('SESSION_USER')"), "SYSDBA");
    EXPECT_EQ(wire_run(dba, "CHECKPOINT"), 0) << wire_last().error;
    EXPECT_EQ(wire_one(dba, "SELECT COUNT(*) FROM SYS_SESSIONS WHERE USER_NAME = 'LU'"), "0");

    ASSERT_NO_FATAL_FAILURE(run("DROP TRIGGER LG_NO"));
    EXPECT_TRUE(logs_in("LU"));
    EXPECT_EQ(rows_of("LU", "ok"), "1");
    ASSERT_NO_FATAL_FAILURE(run("DROP TRIGGER LG_OK"));
}

// Lines and loop counts the triggers would send are not sent: the first
// byte the client reads is the login's reply, and its first request is
// answered as its own.
TEST_F(LogonE2E, NothingReachesTheClientBeforeTheReply) {
    ASSERT_NO_FATAL_FAILURE(run("CREATE FUNCTION PUT_LINE(S VARCHAR) RETURN BOOLEAN AS LANGUAGE C NAME BLDIN_PUTLINE"));
    ASSERT_NO_FATAL_FAILURE(run("CREATE TRIGGER LG_TALK AFTER LOGON ON DATABASE DECLARE B BOOLEAN; N INTEGER := 0; "
                                "BEGIN B := PUT_LINE('hello'); FOR I IN 1 .. 1000100 LOOP N := N + 1; END LOOP; "
                                "INSERT INTO LOGLOG VALUES (USERENV('SESSION_USER'), 'talk'); END;"));
    RDBC* lu = user_login("LU");
    ASSERT_NE(lu, nullptr);
    Reply rep = run_block(lu, "BEGIN :r := 'mine'; END;");
    EXPECT_EQ(rep.answer, "mine") << rep.error;
    EXPECT_TRUE(rep.msgs.empty());
    dl_close(lu);
    EXPECT_EQ(rows_of("LU", "talk"), "1");
    ASSERT_NO_FATAL_FAILURE(run("DROP TRIGGER LG_TALK"));
}

// A trigger that waits on a row another session holds holds only its own
// login: other sessions go on meanwhile, and the login ends once the row is
// free.
TEST_F(LogonE2E, AWaitingTriggerHoldsOnlyItsLogin) {
    ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE LOGLOCK (N INTEGER)"));
    ASSERT_NO_FATAL_FAILURE(run("INSERT INTO LOGLOCK VALUES (1)"));
    RDBC* holder = login(false);
    ASSERT_NE(holder, nullptr);
    ASSERT_NO_FATAL_FAILURE(
        run("CREATE TRIGGER LG_WAIT AFTER LOGON ON DATABASE BEGIN UPDATE SYSDBA.LOGLOCK SET N = N + 1; END;"));
    ASSERT_EQ(wire_run(holder, "UPDATE LOGLOCK SET N = 100"), 0) << wire_last().error;
    bool late = false;
    std::thread t([&] {
        // The client library allocates in the thread's memory context.
        lm_test_attach_thread(1);
        late = logs_in("LU");
        lm_test_detach_thread();
    });
    struct Join {
        std::thread& t;
        ~Join() {
            if (t.joinable()) t.join();
        }
    } join{t};
    bool waiting = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !waiting && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        waiting = wire_one(dba, "SELECT COUNT(*) FROM SYS_SESSIONS WHERE USER_NAME = 'LU'") == "1";
    EXPECT_TRUE(waiting) << "the login never waited";
    EXPECT_EQ(wire_one(holder, "SELECT N FROM LOGLOCK"), "100");
    EXPECT_EQ(wire_run(holder, "COMMIT"), 0) << wire_last().error;
    t.join();
    EXPECT_TRUE(late);
    EXPECT_EQ(wire_one(dba, "SELECT N FROM LOGLOCK"), "101");
    logout(holder);
    ASSERT_NO_FATAL_FAILURE(run("DROP TRIGGER LG_WAIT"));
    ASSERT_NO_FATAL_FAILURE(run("DROP TABLE LOGLOCK"));
}

// A trigger waiting on a row another session holds waits no longer than the
// login time-out, though the session's lock time-out (0) sets no limit: the
// login then fails as a failing trigger does, the administrator let in and
// anyone else refused, its work rolled back. The holder lets the row go
// only after both logins ended or a bound far past the time-out.
TEST_F(LogonE2E, AWaitEndsAtTheLoginTimeOut) {
    ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE LOGHOLD (N INTEGER)"));
    ASSERT_NO_FATAL_FAILURE(run("INSERT INTO LOGHOLD VALUES (1)"));
    // With the session's lock time-out, and with a WAIT without a limit.
    for (const char* wait : {"", " WAIT"}) {
        RDBC* holder = login(false);
        ASSERT_NE(holder, nullptr);
        ASSERT_NO_FATAL_FAILURE(run(std::string("CREATE OR REPLACE TRIGGER LG_HOLD AFTER LOGON ON DATABASE BEGIN "
                                    "UPDATE SYSDBA.LOGHOLD SET N = N + 1") + wait + "; END;"));
        ASSERT_EQ(wire_run(holder, "UPDATE LOGHOLD SET N = 100"), 0) << wire_last().error;
        std::atomic<int> ended{0};
        bool in[2] = {false, false};
        const char* users[2] = {"LU", "LA"};
        std::thread t[2];
        for (int i = 0; i < 2; i++)
            t[i] = std::thread([&, i] {
                lm_test_attach_thread(1);
                in[i] = logs_in(users[i]);
                lm_test_detach_thread();
                ended++;
            });
        struct Join {
            std::thread* t;
            ~Join() {
                for (int i = 0; i < 2; i++)
                    if (t[i].joinable()) t[i].join();
            }
        } join{t};
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             ended < 2 && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
        }
        EXPECT_EQ(ended, 2) << "a login still waits past the login time-out" << wait;
        EXPECT_EQ(wire_run(holder, "COMMIT"), 0) << wire_last().error;
        for (int i = 0; i < 2; i++) t[i].join();
        EXPECT_FALSE(in[0]);
        EXPECT_TRUE(in[1]);
        EXPECT_EQ(wire_one(dba, "SELECT N FROM LOGHOLD"), "100") << wait;
        logout(holder);
        ASSERT_NO_FATAL_FAILURE(run("DROP TRIGGER LG_HOLD"));
        ASSERT_NO_FATAL_FAILURE(run("UPDATE LOGHOLD SET N = 1"));
    }
    ASSERT_NO_FATAL_FAILURE(run("DROP TABLE LOGHOLD"));
}

// The administrator is let in whatever the level of the trigger's error,
// here a missing store (the most severe a statement raises); anyone else is
// refused.
TEST_F(LogonE2E, TheAdministratorIsLetInOnASevereError) {
    ASSERT_NO_FATAL_FAILURE(
        run("CREATE PROCEDURE LG_INV(S INTEGER, M INTEGER) AS LANGUAGE C NAME BLDIN_INVALID_STORE"));
    ASSERT_NO_FATAL_FAILURE(run("CREATE TRIGGER LG_SEV AFTER LOGON ON DATABASE BEGIN LG_INV(999999, 1); END;"));
    int before = logged("the administrator is let in");
    EXPECT_EQ(user_login("LU"), nullptr);
    RDBC* r = connect();
    ASSERT_NE(r, nullptr) << srv.out();
    EXPECT_EQ(wire_one(r, "SELECT USERENV('SESSION_USER')"), "SYSDBA");
    dl_close(r);
    EXPECT_EQ(logged("the administrator is let in"), before + 1);
    ASSERT_NO_FATAL_FAILURE(run("DROP TRIGGER LG_SEV"));
    ASSERT_NO_FATAL_FAILURE(run("DROP PROCEDURE LG_INV"));
}

// A database restored into another database brings its logon triggers as
// triggers of the target: they run at its logins and are dropped there.
TEST_F(LogonE2E, ARestoredTriggerBelongsToItsNewDatabase) {
    mkdir((srv.root + "/BACKUP").c_str(), 0750);
    RDBC* d = login(false);
    ASSERT_NE(d, nullptr);
    for (const char* sql : {"CREATE DATABASE LGD1", "CREATE DATABASE LGD2", "USE LGD1",
                            "CREATE TABLE LOGT2 (WHO VARCHAR(40))",
                            "CREATE TRIGGER LG_DB AFTER LOGON ON DATABASE BEGIN "
                            "INSERT INTO LOGT2 VALUES (USERENV('SESSION_USER')); END;",
                            "BACKUP DATABASE TO '/BACKUP/lgd1.bak'", "USE LGD2",
                            "RESTORE DATABASE LGD2 FROM '/BACKUP/lgd1.bak'"})
        ASSERT_EQ(wire_run(d, sql), 0) << sql << ": " << wire_last().error;
    auto login_lgd2 = [&] {
        RDBC* in = dl_login("127.0.0.1", (short)srv.port, "LGD2", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0,
                            true, true);
        EXPECT_NE(in, nullptr);
        if (in) dl_close(in);
    };
    login_lgd2();
    EXPECT_EQ(wire_one(d, "SELECT COUNT(*) FROM LOGT2"), "1");
    EXPECT_EQ(wire_run(d, "DROP TRIGGER LG_DB"), 0) << wire_last().error;
    login_lgd2();
    EXPECT_EQ(wire_one(d, "SELECT COUNT(*) FROM LOGT2"), "1");
    logout(d);
}

// Every change of a trigger on the database needs the DBA right, as its
// creation does: its owner, once without that right, may not disable,
// enable, recompile or drop it, nor replace it by a trigger of its table.
TEST_F(LogonE2E, EveryChangeOfADatabaseTriggerNeedsTheDbaRight) {
    ASSERT_NO_FATAL_FAILURE(run("CREATE USER LO IDENTIFIED BY 'Pass_word1'"));
    ASSERT_NO_FATAL_FAILURE(run("GRANT ROLE DB_ADMIN TO LO"));
    RDBC* lo = user_login("LO");
    ASSERT_NE(lo, nullptr);
    for (const char* sql :
         {"CREATE TABLE LOT (N INTEGER)", "CREATE TRIGGER LG_OWN AFTER LOGON ON DATABASE BEGIN NULL; END;"})
        EXPECT_EQ(wire_run(lo, sql), 0) << sql << ": " << wire_last().error;
    dl_close(lo);
    ASSERT_NO_FATAL_FAILURE(run("REVOKE ROLE DB_ADMIN FROM LO"));
    lo = user_login("LO");
    ASSERT_NE(lo, nullptr);
    for (const char* sql :
         {"ALTER TRIGGER LG_OWN DISABLE", "ALTER TRIGGER LG_OWN ENABLE", "ALTER TRIGGER LG_OWN RECOMPILE",
          "DROP TRIGGER LG_OWN", "CREATE OR REPLACE TRIGGER LG_OWN AFTER INSERT ON LOT BEGIN NULL; END;"})
        EXPECT_EQ(wire_run(lo, sql), 18012) << sql;
    dl_close(lo);
    EXPECT_EQ(wire_one(dba, "SELECT CASE WHEN ENABLE THEN 'on' ELSE 'off' END FROM SYS_TRIGGERS "
                            "WHERE TRIG_NAME = 'LG_OWN' AND OBJ_ID = CURRENT_DB_ID"),
              "on");
    ASSERT_NO_FATAL_FAILURE(run("DROP TRIGGER LO.LG_OWN"));
    EXPECT_EQ(wire_run_after_close(dba, "DROP USER LO CASCADE"), 0) << wire_last().error;
}

// A login that runs logon triggers is audited once they have run: as a
// success when they pass, as a failure when one refuses it.
TEST_F(LogonE2E, ALoginIsAuditedAfterItsTriggers) {
    RDBC* aud = connect("SYSAUDITOR");
    ASSERT_NE(aud, nullptr);
    ASSERT_EQ(wire_run(aud, "AUDIT LOGIN"), 0) << wire_last().error;
    auto audited = [&](const char* success) {
        return wire_one(aud, std::string("SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE AUDIT_TYPE = 1 AND "
                                         "OBJ_NAME = 'LU2' AND CASE WHEN SUCCESS THEN 'T' ELSE 'F' END = '") +
                                 success + "'");
    };
    ASSERT_NO_FATAL_FAILURE(run("CREATE TRIGGER LG_AUD AFTER LOGON ON DATABASE BEGIN "
                                "IF USERENV('SESSION_USER') = 'LU2' THEN RAISE_APPLICATION_ERROR(-20001, 'no'); "
                                "END IF; END;"));
    std::string ok = audited("T"), refused = audited("F");
    ASSERT_TRUE(isdigit((unsigned char)ok[0]) && isdigit((unsigned char)refused[0])) << ok << " " << refused;
    EXPECT_EQ(user_login("LU2"), nullptr);
    EXPECT_EQ(audited("T"), ok);
    EXPECT_EQ(audited("F"), std::to_string(std::stoi(refused) + 1));
    ASSERT_NO_FATAL_FAILURE(run("DROP TRIGGER LG_AUD"));
    ASSERT_NO_FATAL_FAILURE(run("CREATE TRIGGER LG_AUD AFTER LOGON ON DATABASE BEGIN NULL; END;"));
    EXPECT_TRUE(logs_in("LU2"));
    EXPECT_EQ(audited("T"), std::to_string(std::stoi(ok) + 1));
    EXPECT_EQ(wire_run(aud, "NOAUDIT LOGIN"), 0) << wire_last().error;
    dl_close(aud);
    ASSERT_NO_FATAL_FAILURE(run("DROP TRIGGER LG_AUD"));
}

// Sessions of a server whose default isolation level is 0 are read only:
// their logon triggers run in a read-only command. A trigger that only
// reads lets the login in (and the session stays read only); one that
// writes fails at its first write as a failing trigger does, the login of
// anyone but an administrator refused, with nothing written.
class LogonReadOnlyE2E : public LogonE2E {
  protected:
    const char* more_ini() const override { return "def_iso_level = 0;\r\n"; }
};

TEST_F(LogonReadOnlyE2E, AReadOnlySessionRunsItsTriggersReadOnly) {
    ASSERT_NO_FATAL_FAILURE(run("CREATE TRIGGER LG_RD AFTER LOGON ON DATABASE DECLARE N INTEGER; BEGIN "
                                "SELECT COUNT(*) INTO N FROM LOGLOG; END;"));
    RDBC* lu = user_login("LU");
    ASSERT_NE(lu, nullptr) << srv.out();
    EXPECT_EQ(wire_one(lu, "SELECT 7"), "7");
    EXPECT_EQ(wire_run(lu, "INSERT INTO SYSDBA.LOGLOG VALUES ('LU', 'own')"), 19200);
    dl_close(lu);

    ASSERT_NO_FATAL_FAILURE(run("CREATE TRIGGER LG_WR AFTER LOGON ON DATABASE BEGIN "
                                "INSERT INTO LOGLOG VALUES (USERENV('SESSION_USER'), 'ro'); END;"));
    int failed = logged("[E19200]");
    EXPECT_EQ(user_login("LU"), nullptr);
    EXPECT_TRUE(logs_in("LA"));
    EXPECT_EQ(logged("[E19200]"), failed + 2);
    EXPECT_EQ(logged("logon trigger failed for user LA of"), 1);
    EXPECT_EQ(wire_one(dba, "SELECT COUNT(*) FROM LOGLOG"), "0");
    ASSERT_NO_FATAL_FAILURE(run("DROP TRIGGER LG_WR"));
    EXPECT_TRUE(logs_in("LU"));
    ASSERT_NO_FATAL_FAILURE(run("DROP TRIGGER LG_RD"));
}

}  // namespace
