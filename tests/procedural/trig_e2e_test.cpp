// Table triggers over the wire against the real executable: row and
// statement triggers on INSERT, UPDATE and DELETE writing audit rows,
// BEFORE triggers changing NEW, WHEN conditions, a failing trigger rolling
// its statement back, the nesting limit, DROP TRIGGER, the colon forms
// (:NEW.x) of a body, and the compile errors a refused trigger answers.
// Each check runs a block whose answer is :r (CHAR); a failed one answers
// "E<code>".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/procedural/pl_wire.h"
#include "tests/support/shared_tables.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_rows.h"

namespace {

struct Case {
    const char* text;
    const char* expect;
};

class TrigE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    // The tests run one after another on one server: each begins without
    // the tables (and their triggers) an earlier test left of the same names.
    TrigE2E() : ServerTest("e2e_trig_") { share_server(); }
    void boot() {
        ASSERT_NO_FATAL_FAILURE(start(""));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
        ASSERT_EQ(drop_tables_left(dba), "");
    }
    void run(const char* s) {
        Reply rep = run_block(dba, s);
        EXPECT_EQ(rep.error, "") << s;
    }
    void check(const Case* cases, size_t n) {
        for (size_t i = 0; i < n; i++) {
            Reply rep = run_block(dba, cases[i].text);
            EXPECT_EQ(rep.answer, cases[i].expect) << cases[i].text << "\n" << rep.error;
            if (rep.answer.rfind("connection lost", 0) == 0) {
                ADD_FAILURE() << srv.out();
                return;
            }
        }
    }
};

// The audit rows as one text: "what:id:value;" in insertion order.
constexpr const char* kAudit =
    "DECLARE s VARCHAR(400) := ''; BEGIN FOR c IN (SELECT WHAT, K, V FROM AUD ORDER BY N) LOOP "
    "s := s || c.WHAT || ':' || c.K || ':' || NVL(c.V, '-') || ';'; END LOOP; :r := s; END;";

TEST_F(TrigE2E, RowAndStatementTriggers) {
    ASSERT_NO_FATAL_FAILURE(boot());
    run("CREATE TABLE T (ID INTEGER PRIMARY KEY, V VARCHAR(20))");
    run("CREATE TABLE AUD (N INTEGER, WHAT VARCHAR(10), K INTEGER, V VARCHAR(20))");
    run("CREATE SEQUENCE SQ");
    run("CREATE TRIGGER T_INS AFTER INSERT ON T FOR EACH ROW BEGIN "
        "INSERT INTO AUD VALUES (SQ.NEXTVAL, 'ins', NEW.ID, NEW.V); END;");
    run("CREATE TRIGGER T_UPD AFTER UPDATE ON T FOR EACH ROW BEGIN "
        "INSERT INTO AUD VALUES (SQ.NEXTVAL, 'upd', OLD.ID, OLD.V || '>' || NEW.V); END;");
    run("CREATE TRIGGER T_DEL AFTER DELETE ON T FOR EACH ROW BEGIN "
        "INSERT INTO AUD VALUES (SQ.NEXTVAL, 'del', OLD.ID, OLD.V); END;");
    run("CREATE TRIGGER T_FIX BEFORE INSERT OR UPDATE ON T FOR EACH ROW WHEN (NEW.ID > 100) BEGIN "
        "NEW.V := 'big'; END;");
    run("CREATE TRIGGER T_STMT AFTER UPDATE ON T BEGIN "
        "INSERT INTO AUD VALUES (SQ.NEXTVAL, 'stmt', 0, NULL); END;");
    run("INSERT INTO T VALUES (1, 'a')");
    run("INSERT INTO T VALUES (200, 'b')");
    run("UPDATE T SET V = V || 'x'");
    run("DELETE FROM T WHERE ID = 1");
    const Case cases[] = {
        {kAudit, "ins:1:a;ins:200:big;upd:1:a>ax;upd:200:big>big;stmt:0:-;del:1:ax;"},
        // The BEFORE trigger's NEW.V is the stored value.
        {"DECLARE s VARCHAR(20); BEGIN SELECT V INTO s FROM T WHERE ID = 200; :r := s; END;", "big"},
        // The stored definitions.
        {"DECLARE s VARCHAR(200) := ''; BEGIN FOR c IN (SELECT TRIG_NAME, TRIG_TIME, TRIG_EVENT, TRIG_TYPE FROM "
         "SYS_TRIGGERS WHERE TRIG_NAME LIKE 'T\\_%' ESCAPE '\\' ORDER BY TRIG_NAME) LOOP "
         "s := s || c.TRIG_NAME || c.TRIG_TIME || c.TRIG_EVENT || c.TRIG_TYPE || ' '; END LOOP; :r := s; END;",
         "T_DEL441 T_FIX131 T_INS411 T_STMT422 T_UPD421 "},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(TrigE2E, FailureDepthAndDrop) {
    ASSERT_NO_FATAL_FAILURE(boot());
    run("CREATE TABLE T (ID INTEGER, V VARCHAR(20))");
    run("CREATE TABLE AUD (K INTEGER)");
    run("CREATE TRIGGER T_BAD BEFORE INSERT ON T FOR EACH ROW BEGIN "
        "INSERT INTO AUD VALUES (NEW.ID); IF NEW.ID < 0 THEN RAISE_APPLICATION_ERROR(-20001, 'no'); END IF; END;");
    // Eleven chained tables: a row in X0 fires the trigger of X0, whose
    // insert into X1 fires the trigger of X1, and so on.
    for (int i = 0; i <= 11; i++) run(("CREATE TABLE X" + std::to_string(i) + " (ID INTEGER)").c_str());
    for (int i = 0; i <= 10; i++) {
        std::string s = "CREATE TRIGGER XT" + std::to_string(i) + " AFTER INSERT ON X" + std::to_string(i) +
                        " FOR EACH ROW BEGIN INSERT INTO X" + std::to_string(i + 1) + " VALUES (NEW.ID); END;";
        run(s.c_str());
    }
    const Case cases[] = {
        {"BEGIN INSERT INTO T VALUES (1, 'a'); :r := 'ok'; END;", "ok"},
        // The failing trigger takes its statement with it.
        {"BEGIN INSERT INTO T VALUES (-1, 'a'); :r := 'ok'; END;", "E20001"},
        {"DECLARE n INT; BEGIN SELECT COUNT(*) INTO n FROM T; SELECT n * 10 + COUNT(*) INTO n FROM AUD; "
         ":r := n; END;",
         "11"},
        // Eleven nested bodies pass the limit of ten: the change fails whole.
        {"BEGIN INSERT INTO X0 VALUES (7); :r := 'ok'; END;", "E19231"},
        {"DECLARE n INT; BEGIN SELECT COUNT(*) INTO n FROM X0; :r := n; END;", "0"},
        // Ten pass.
        {"BEGIN INSERT INTO X1 VALUES (8); :r := 'ok'; END;", "ok"},
        {"DECLARE n INT; BEGIN SELECT COUNT(*) INTO n FROM X11; :r := n; END;", "1"},
        // A disabled trigger does not fire; enabled again, it does.
        {"ALTER TRIGGER T_BAD DISABLE", ""},
        {"BEGIN INSERT INTO T VALUES (-3, 'c'); :r := 'ok'; END;", "ok"},
        {"ALTER TRIGGER T_BAD ENABLE", ""},
        {"BEGIN INSERT INTO T VALUES (-4, 'c'); :r := 'ok'; END;", "E20001"},
        {"DELETE FROM T WHERE ID = -3", ""},
        {"ALTER TRIGGER NO_SUCH ENABLE", "E11002"},
        // DROP TRIGGER: the trigger no longer fires; a missing one is 204
        // unless IF EXISTS.
        {"DROP TRIGGER T_BAD", ""},
        {"BEGIN INSERT INTO T VALUES (-2, 'b'); :r := 'ok'; END;", "ok"},
        {"DECLARE n INT; BEGIN SELECT COUNT(*) INTO n FROM AUD; :r := n; END;", "1"},
        {"DROP TRIGGER T_BAD", "E11002"},
        {"DROP TRIGGER IF EXISTS T_BAD", ""},
        // Same name again: 203; a bad body: 597 with nothing stored.
        {"CREATE TRIGGER XT0 AFTER INSERT ON X0 BEGIN NULL; END;", "E11001"},
        {"CREATE TRIGGER TB AFTER INSERT ON T BEGIN NO_SUCH_PROC(1); END;", "E19212"},
        {"DECLARE n INT; BEGIN SELECT COUNT(*) INTO n FROM SYS_TRIGGERS WHERE TRIG_NAME = 'TB'; :r := n; END;", "0"},
        // WHEN on a statement trigger.
        {"CREATE TRIGGER TW AFTER INSERT ON T WHEN (1 = 1) BEGIN NULL; END;", "E11014"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// A BEFORE UPDATE trigger assigning an indexed column the statement does
// not set: the stored row and its index entries both follow.
TEST_F(TrigE2E, BeforeTriggerKeepsIndexes) {
    ASSERT_NO_FATAL_FAILURE(boot());
    run("CREATE TABLE T (ID INTEGER PRIMARY KEY, V VARCHAR(20), K INTEGER)");
    run("CREATE INDEX T_K ON T (K)");
    run("INSERT INTO T VALUES (1, 'a', 1)");
    run("INSERT INTO T VALUES (2, 'b', 2)");
    run("CREATE TRIGGER TK BEFORE UPDATE ON T FOR EACH ROW BEGIN NEW.K := NEW.ID * 100; END;");
    run("UPDATE T SET V = V || 'x'");
    const Case cases[] = {
        {"DECLARE s VARCHAR(20); BEGIN SELECT V INTO s FROM T WHERE K = 200; :r := s; END;", "bx"},
        {"DECLARE n INT; BEGIN SELECT COUNT(*) INTO n FROM T WHERE K IN (1, 2); :r := n; END;", "0"},
        {"DECLARE n INT; BEGIN SELECT SUM(K) INTO n FROM T; :r := n; END;", "300"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// A statement run before a trigger existed, run again after: the trigger
// sees the whole OLD row.
TEST_F(TrigE2E, StatementRunBeforeTheTrigger) {
    ASSERT_NO_FATAL_FAILURE(boot());
    run("CREATE TABLE T (ID INTEGER, A INTEGER, B VARCHAR(10))");
    run("CREATE TABLE AUD (S VARCHAR(20))");
    run("INSERT INTO T VALUES (1, 1, 'b')");
    const char* upd = "BEGIN UPDATE T SET A = A + 1 WHERE ID = 1; :r := 'ok'; END;";
    const Case before[] = {{upd, "ok"}};
    check(before, 1);
    run("CREATE TRIGGER TB AFTER UPDATE ON T FOR EACH ROW BEGIN INSERT INTO AUD VALUES (OLD.B || OLD.A); END;");
    const Case cases[] = {
        {upd, "ok"},
        {"DECLARE s VARCHAR(20); BEGIN SELECT S INTO s FROM AUD; :r := s; END;", "b2"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// WHEN over OLD, UPDATE OF lists, statement triggers once per statement,
// OR REPLACE, and no transaction control or DDL inside a body (1273).
TEST_F(TrigE2E, ConditionsColumnsAndReplace) {
    ASSERT_NO_FATAL_FAILURE(boot());
    run("CREATE TABLE T (ID INTEGER, A INTEGER, B INTEGER)");
    run("CREATE TABLE AUD (WHAT VARCHAR(10))");
    run("INSERT INTO T VALUES (1, 1, 1)");
    run("INSERT INTO T VALUES (2, 2, 2)");
    run("INSERT INTO T VALUES (3, 3, 3)");
    run("CREATE TRIGGER TOLD AFTER UPDATE ON T FOR EACH ROW WHEN (OLD.A = 2) BEGIN "
        "INSERT INTO AUD VALUES ('old'); END;");
    run("CREATE TRIGGER TOFB AFTER UPDATE OF B ON T FOR EACH ROW BEGIN INSERT INTO AUD VALUES ('ofb'); END;");
    run("CREATE TRIGGER TST BEFORE DELETE ON T BEGIN INSERT INTO AUD VALUES ('st'); END;");
    run("CREATE TRIGGER TTX AFTER INSERT ON T FOR EACH ROW BEGIN INSERT INTO AUD VALUES ('first'); END;");
    const char* count =
        "DECLARE s VARCHAR(200) := ''; BEGIN FOR c IN (SELECT WHAT, COUNT(*) N FROM AUD GROUP BY WHAT ORDER BY "
        "WHAT) LOOP s := s || c.WHAT || c.N || ' '; END LOOP; :r := s; END;";
    const Case cases[] = {
        // Every A changes to 10: OLD.A = 2 holds for one row, not for NEW.
        {"BEGIN UPDATE T SET A = 10; :r := 'ok'; END;", "ok"},
        {count, "old1 "},
        // B is assigned: the UPDATE OF B trigger fires for each row.
        {"BEGIN UPDATE T SET B = B + 1 WHERE ID < 3; :r := 'ok'; END;", "ok"},
        {count, "ofb2 old1 "},
        // One statement trigger run for three rows.
        {"BEGIN DELETE FROM T; :r := 'ok'; END;", "ok"},
        {count, "ofb2 old1 st1 "},
        // COMMIT inside a body is refused at CREATE (1273): the refused
        // replacement leaves the trigger it was to replace firing.
        {"CREATE OR REPLACE TRIGGER TTX AFTER INSERT ON T FOR EACH ROW BEGIN COMMIT; END;", "E11013"},
        {"BEGIN INSERT INTO T VALUES (9, 9, 9); :r := 'ok'; END;", "ok"},
        {count, "first1 ofb2 old1 st1 "},
        // OR REPLACE: the new body fires, under a new id.
        {"CREATE OR REPLACE TRIGGER TTX AFTER INSERT ON T FOR EACH ROW BEGIN INSERT INTO AUD VALUES ('new'); END;",
         ""},
        {"BEGIN INSERT INTO T VALUES (8, 8, 8); :r := 'ok'; END;", "ok"},
        {count, "first1 new1 ofb2 old1 st1 "},
        {"DECLARE n INT; BEGIN SELECT COUNT(*) INTO n FROM SYS_TRIGGERS WHERE TRIG_NAME = 'TTX'; :r := n; END;", "1"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// A trigger whose body no longer compiles stays on its table marked
// invalid and stops the changes it would fire for (899); DROP TABLE takes
// the table's triggers with it.
TEST_F(TrigE2E, InvalidTriggerAndDropTable) {
    ASSERT_NO_FATAL_FAILURE(boot());
    run("CREATE TABLE T (ID INTEGER)");
    run("CREATE TABLE AUD2 (K INTEGER)");
    run("CREATE TRIGGER TI AFTER INSERT ON T FOR EACH ROW BEGIN INSERT INTO AUD2 VALUES (NEW.ID); END;");
    run("INSERT INTO T VALUES (1)");
    run("DROP TABLE AUD2 CASCADE");
    const Case cases[] = {
        {"BEGIN INSERT INTO T VALUES (2); :r := 'ok'; END;", "E11008"},
        // A DELETE matches no trigger of T and goes on.
        {"BEGIN DELETE FROM T; :r := 'ok'; END;", "ok"},
        {"DROP TABLE T", ""},
        {"DECLARE n INT; BEGIN SELECT COUNT(*) INTO n FROM SYS_TRIGGERS WHERE TRIG_NAME = 'TI'; :r := n; END;", "0"},
        {"DECLARE n INT; BEGIN SELECT COUNT(*) INTO n FROM SYS_OBJECTS WHERE OBJ_NAME = 'TI'; :r := n; END;", "0"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// ALTER TRIGGER ... RECOMPILE: a trigger that compiles is replaced in its
// table's list (and fires once); one that no longer compiles (its synonym
// gone, which it does not depend on) fails with 899, stays listed invalid
// with VALID false although the statement rolled back, and stops its
// table's inserts until a RECOMPILE succeeds.
TEST_F(TrigE2E, Recompile) {
    set_password("GUEST", "guest pw");
    ASSERT_NO_FATAL_FAILURE(boot());
    run("CREATE TABLE T (ID INTEGER)");
    run("CREATE TABLE AUD3 (K INTEGER)");
    run("CREATE SYNONYM SAUD FOR AUD3");
    run("CREATE TRIGGER TS AFTER INSERT ON T FOR EACH ROW BEGIN INSERT INTO SAUD VALUES (NEW.ID); END;");
    const char* rows = "DECLARE n INT; BEGIN SELECT COUNT(*) INTO n FROM AUD3; :r := n; END;";
    const char* valid = "DECLARE v VARCHAR(10); BEGIN SELECT CASE WHEN VALID THEN 'valid' ELSE 'invalid' END INTO v "
                        "FROM SYS_TRIGGERS WHERE TRIG_NAME = 'TS'; :r := v; END;";
    const char* insert = "BEGIN INSERT INTO T VALUES (1); :r := 'ok'; END;";
    const Case cases[] = {
        {insert, "ok"},
        {"ALTER TRIGGER TS RECOMPILE", ""},
        {insert, "ok"},
        {rows, "2"},
        {valid, "valid"},
        {"DROP SYNONYM SAUD", ""},
        {"ALTER TRIGGER TS RECOMPILE", "E11008"},
        {valid, "invalid"},
        {insert, "E11008"},
        {"CREATE SYNONYM SAUD FOR AUD3", ""},
        {insert, "E11008"},
        {"ALTER TRIGGER TS RECOMPILE", ""},
        {valid, "valid"},
        {insert, "ok"},
        {rows, "3"},
        {"ALTER TRIGGER NO_SUCH RECOMPILE", "E11002"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(run_block(guest, "ALTER TRIGGER SYSDBA.TS RECOMPILE").answer, "E18012");
    logout(guest);
    // The refusal left the trigger firing.
    run("INSERT INTO T VALUES (5)");
    EXPECT_EQ(run_block(dba, rows).answer, "4");

    // A recompiled trigger keeps its place among the table's triggers: two
    // row triggers append their letter in firing order, before and after
    // the first one is recompiled.
    run("CREATE TABLE U (ID INTEGER)");
    run("CREATE TABLE SEEN (S VARCHAR(20))");
    run("INSERT INTO SEEN VALUES ('')");
    run("CREATE TRIGGER UA AFTER INSERT ON U FOR EACH ROW BEGIN UPDATE SEEN SET S = S || 'A'; END;");
    run("CREATE TRIGGER UB AFTER INSERT ON U FOR EACH ROW BEGIN UPDATE SEEN SET S = S || 'B'; END;");
    run("INSERT INTO U VALUES (1)");
    run("ALTER TRIGGER UA RECOMPILE");
    run("INSERT INTO U VALUES (2)");
    EXPECT_EQ(run_block(dba, "DECLARE s VARCHAR(20); BEGIN SELECT S INTO s FROM SEEN; :r := s; END;").answer,
              "ABAB");
}

TEST_F(TrigE2E, TriggersSurviveRestart) {
    ASSERT_NO_FATAL_FAILURE(boot());
    run("CREATE TABLE T (ID INTEGER)");
    run("CREATE TABLE AUD (K INTEGER)");
    run("CREATE TRIGGER TR AFTER INSERT ON T FOR EACH ROW BEGIN INSERT INTO AUD VALUES (NEW.ID * 2); END;");
    logout(dba);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    ASSERT_NE(dba, nullptr) << srv.out();
    run("INSERT INTO T VALUES (21)");
    const Case cases[] = {
        {"DECLARE n INT; BEGIN SELECT K INTO n FROM AUD; :r := n; END;", "42"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// Refusals at CREATE: a WHEN condition that does not analyse (11004), a
// body changing a table its creator may not change (11010 naming it), the
// same body once the rights are granted.
TEST_F(TrigE2E, CreationChecks) {
    ASSERT_NO_FATAL_FAILURE(boot());
    run("CREATE TABLE SECRET (S INTEGER)");
    const Case cases[] = {
        {"CREATE TABLE TC (ID INTEGER)", ""},
        {"CREATE TRIGGER TW AFTER UPDATE ON TC FOR EACH ROW WHEN (NEW.NOPE = 1) BEGIN NULL; END;", "E11004"},
        {"CREATE USER TU IDENTIFIED BY 'Pass_word1'", ""},
        {"GRANT CREATE TABLE TO TU", ""},
        {"GRANT CREATE TRIGGER TO TU", ""},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // A body that reads and assigns NEW compiles without a warning.
    EXPECT_EQ(wire_run(dba, "CREATE TRIGGER TW2 BEFORE INSERT ON TC FOR EACH ROW WHEN (NEW.ID > 0) BEGIN "
                            "NEW.ID := NEW.ID + 1; END;"),
              0)
        << wire_last().error;
    EXPECT_EQ(wire_last().warning, "");
    RDBC* tu = dl_login("127.0.0.1", (short)srv.port, "SYSTEM", "TU", "Pass_word1", "UTF8", nullptr, nullptr, 0, true,
                        true);
    ASSERT_NE(tu, nullptr);
    const char* body = "CREATE TRIGGER TU_T AFTER INSERT ON TUT FOR EACH ROW BEGIN "
                       "DELETE FROM SYSDBA.SECRET WHERE S = NEW.ID; END;";
    EXPECT_EQ(run_block(tu, "CREATE TABLE TUT (ID INTEGER)").answer, "");
    Reply r = run_block(tu, body);
    EXPECT_EQ(r.answer, "E11010") << r.error;
    EXPECT_NE(r.error.find("SECRET"), std::string::npos) << r.error;
    EXPECT_EQ(run_block(dba, "GRANT SELECT, DELETE ON SECRET TO TU").answer, "");
    EXPECT_EQ(run_block(tu, body).answer, "");
    // Replacing another's trigger over an own table moves it off its table:
    // refused without the right to remove it there.
    EXPECT_EQ(run_block(dba, "CREATE TRIGGER TS AFTER INSERT ON TC FOR EACH ROW BEGIN NULL; END;").answer, "");
    const char* moved = "CREATE OR REPLACE TRIGGER SYSDBA.TS AFTER INSERT ON TUT FOR EACH ROW BEGIN NULL; END;";
    EXPECT_EQ(run_block(tu, moved).answer, "E18012");
    const char* on_tc = "SELECT CAST(COUNT(*) AS VARCHAR(10)) FROM SYS_TRIGGERS WHERE TRIG_NAME = 'TS' AND OBJ_ID = "
                        "(SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'TC')";
    EXPECT_EQ(first_text(dba, on_tc), "1");
    // With the ALTER right on triggers it may.
    EXPECT_EQ(run_block(dba, "GRANT ALTER ANY TRIGGER TO TU").answer, "");
    EXPECT_EQ(run_block(tu, moved).answer, "");
    EXPECT_EQ(first_text(dba, on_tc), "0");
    // A table another transaction holds: the wait for its lock is bounded.
    RDBC* holder = login(false);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(run_block(holder, "LOCK TABLE TC IN EXCLUSIVE MODE").error, "");
    EXPECT_EQ(run_block(dba, "CREATE TRIGGER TL AFTER INSERT ON TC FOR EACH ROW BEGIN NULL; END;").answer, "E14012");
    logout(holder);
    dl_close(tu);
    EXPECT_EQ(wire_run_after_close(dba, "DROP USER TU CASCADE"), 0) << wire_last().error;
}

// The colon forms of a body (:NEW.x, :OLD.x, a REFERENCING name) beside
// the plain ones: assigned, selected INTO, read in conditions and in SQL,
// for BEFORE and AFTER, row and statement triggers of every event. Each
// CREATE answers neither an error nor a notice.
TEST_F(TrigE2E, ColonAndPlainForms) {
    ASSERT_NO_FATAL_FAILURE(boot());
    run("CREATE TABLE T (ID INTEGER, V VARCHAR(20), K INTEGER)");
    run("CREATE TABLE AUD (N INTEGER, WHAT VARCHAR(10), K INTEGER, V VARCHAR(40))");
    run("CREATE SEQUENCE SQ");
    const char* triggers[] = {
        "CREATE TRIGGER CB BEFORE INSERT OR UPDATE ON T FOR EACH ROW BEGIN :NEW.V := UPPER(:NEW.V); "
        "IF :NEW.ID > 10 THEN SELECT :NEW.ID * 2 INTO :NEW.K FROM DUAL; END IF; END;",
        "CREATE TRIGGER CR BEFORE INSERT ON T REFERENCING NEW AS N FOR EACH ROW WHEN (N.ID = 99) BEGIN "
        ":N.V := 'ref'; END;",
        "CREATE TRIGGER CI AFTER INSERT ON T FOR EACH ROW BEGIN "
        "INSERT INTO AUD VALUES (SQ.NEXTVAL, 'ins', :NEW.ID, :NEW.V || '/' || NEW.V || '/' || :NEW.K); END;",
        "CREATE TRIGGER CU AFTER UPDATE ON T FOR EACH ROW BEGIN "
        "INSERT INTO AUD VALUES (SQ.NEXTVAL, 'upd', :OLD.ID, :OLD.V || '>' || :NEW.V); END;",
        "CREATE TRIGGER CD BEFORE DELETE ON T FOR EACH ROW BEGIN "
        "INSERT INTO AUD VALUES (SQ.NEXTVAL, 'del', :OLD.ID, OLD.V); END;",
        "CREATE TRIGGER CS AFTER DELETE ON T BEGIN INSERT INTO AUD VALUES (SQ.NEXTVAL, 'stmt', 0, NULL); END;",
    };
    for (const char* c : triggers) {
        EXPECT_EQ(wire_run(dba, c), 0) << c << "\n" << wire_last().error;
        EXPECT_EQ(wire_last().warning, "") << c;
    }
    run("INSERT INTO T VALUES (1, 'a', NULL)");
    run("INSERT INTO T VALUES (20, 'b', NULL)");
    run("INSERT INTO T VALUES (99, 'c', NULL)");
    run("UPDATE T SET V = 'x' WHERE ID = 1");
    run("DELETE FROM T WHERE ID = 20");
    const Case cases[] = {
        {kAudit, "ins:1:A/A/;ins:20:B/B/40;ins:99:ref/ref/198;upd:1:A>X;del:20:B;stmt:0:-;"},
        {"DECLARE s VARCHAR(200) := ''; BEGIN FOR c IN (SELECT ID, V, K FROM T ORDER BY ID) LOOP "
         "s := s || c.ID || ':' || c.V || ':' || NVL(TO_CHAR(c.K), '-') || ';'; END LOOP; :r := s; END;",
         "1:X:-;99:ref:198;"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// A WHEN condition reads the row the change makes as NEW (BEFORE and AFTER
// UPDATE, an INSERT of a query's rows whose columns stand elsewhere in
// the source) and the stored row as OLD.
TEST_F(TrigE2E, WhenSeesTheNewRow) {
    ASSERT_NO_FATAL_FAILURE(boot());
    run("CREATE TABLE W (ID INTEGER, V INTEGER)");
    run("CREATE TABLE WS (A INTEGER, B INTEGER)");
    run("CREATE TABLE WL (N INTEGER, S VARCHAR(20))");
    run("CREATE SEQUENCE WQ");
    run("CREATE TRIGGER WA AFTER UPDATE ON W FOR EACH ROW WHEN (NEW.V > OLD.V) BEGIN "
        "INSERT INTO WL VALUES (WQ.NEXTVAL, 'up' || NEW.ID); END;");
    run("CREATE TRIGGER WB BEFORE UPDATE ON W FOR EACH ROW WHEN (NEW.V = 0) BEGIN NEW.V := -1; END;");
    run("CREATE TRIGGER WI BEFORE INSERT ON W FOR EACH ROW WHEN (NEW.V > 100) BEGIN "
        "INSERT INTO WL VALUES (WQ.NEXTVAL, 'big' || NEW.ID); END;");
    run("CREATE TRIGGER WD AFTER DELETE ON W FOR EACH ROW WHEN (OLD.V < 0) BEGIN "
        "INSERT INTO WL VALUES (WQ.NEXTVAL, 'neg' || OLD.ID); END;");
    run("INSERT INTO W VALUES (1, 10)");
    run("INSERT INTO W VALUES (2, 20)");
    run("INSERT INTO WS VALUES (500, 3)");
    const char* log = "DECLARE s VARCHAR(200) := ''; BEGIN FOR c IN (SELECT S FROM WL ORDER BY N) LOOP "
                      "s := s || c.S || ';'; END LOOP; :r := s; END;";
    const Case cases[] = {
        // V 500 of the source's first column becomes NEW.V.
        {"BEGIN INSERT INTO W SELECT B, A FROM WS; :r := 'ok'; END;", "ok"},
        {"BEGIN UPDATE W SET V = V + 5 WHERE ID = 1; :r := 'ok'; END;", "ok"},
        {"BEGIN UPDATE W SET V = V - 5 WHERE ID = 2; :r := 'ok'; END;", "ok"},
        {log, "big3;up1;"},
        // The BEFORE trigger's WHEN sees the 0 the statement assigns.
        {"BEGIN UPDATE W SET V = 0 WHERE ID = 2; :r := 'ok'; END;", "ok"},
        {"DECLARE n INT; BEGIN SELECT V INTO n FROM W WHERE ID = 2; :r := n; END;", "-1"},
        {"BEGIN DELETE FROM W WHERE ID = 2; :r := 'ok'; END;", "ok"},
        {log, "big3;up1;neg2;"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// The reply of a body that does not compile lists every error with its
// line, column and text, for triggers (CREATE and RECOMPILE) as for
// routines; an error that stops the compile (COMMIT or CREATE TABLE in a
// trigger: 1273) is the reply itself, and nothing is stored.
TEST_F(TrigE2E, CompileErrorsInTheReply) {
    ASSERT_NO_FATAL_FAILURE(boot());
    run("CREATE TABLE T (ID INTEGER)");
    run("CREATE TABLE AUD4 (K INTEGER)");
    struct Refusal {
        const char* text;
        const char* code;
        std::vector<std::string> listed;  // each in the reply, in this order
    };
    const Refusal refusals[] = {
        {"CREATE TRIGGER TE AFTER INSERT ON T FOR EACH ROW BEGIN\n  x := 1;\n  NULL;\n  y := :NEW.ID;\nEND;",
         "E19212", {"\r\n\t[E19156 L2 C3] 变量X未定义", "\r\n\t[E19156 L4 C3] 变量Y未定义"}},
        {"CREATE PROCEDURE PE AS BEGIN x := 1; y := 2; END;", "E19212", {"变量X未定义", "变量Y未定义"}},
        {"CREATE FUNCTION FE RETURN INT AS BEGIN RETURN; END;", "E19212", {"[E10087 L1 C40] 函数FE的RETURN语句缺少返回值"}},
        {"CREATE TRIGGER TE BEFORE INSERT ON T FOR EACH ROW BEGIN :NEW.NOPE := 1; END;", "E19212",
         {"[E15010 L1 C57] 记录中没有字段NOPE"}},
        {"CREATE TRIGGER TE BEFORE INSERT ON T FOR EACH ROW BEGIN :OLD.ID := 1; END;", "E19212",
         {"[E19174 L1 C57] 变量:\"OLD\".\"ID\"不能被赋值"}},
        {"CREATE TRIGGER TE AFTER INSERT ON T FOR EACH ROW BEGIN x := 1; COMMIT; END;", "E19212",
         {"变量X未定义", "[E11013 L1 C64] 触发器中不能执行DDL或TCL语句"}},
        {"CREATE TRIGGER TE AFTER INSERT ON T FOR EACH ROW BEGIN COMMIT; END;", "E11013", {}},
        {"CREATE TRIGGER TE AFTER INSERT ON T FOR EACH ROW BEGIN ROLLBACK; END;", "E11013", {}},
        {"CREATE TRIGGER TE BEFORE DELETE ON T BEGIN SAVEPOINT S1; END;", "E11013", {}},
        {"CREATE TRIGGER TE AFTER INSERT ON T FOR EACH ROW BEGIN CREATE TABLE ZZ (A INT); END;", "E11013", {}},
    };
    for (const Refusal& f : refusals) {
        Reply r = run_block(dba, f.text);
        EXPECT_EQ(r.answer, f.code) << f.text << "\n" << r.error;
        size_t at = 0;
        for (const std::string& part : f.listed) {
            size_t found = r.error.find(part, at);
            EXPECT_NE(found, std::string::npos) << part << " in\n" << r.error;
            if (found != std::string::npos) at = found + part.size();
        }
    }
    const Case cases[] = {
        {"DECLARE n INT; BEGIN SELECT COUNT(*) INTO n FROM SYS_TRIGGERS WHERE TRIG_NAME = 'TE'; :r := n; END;", "0"},
        {"BEGIN INSERT INTO T VALUES (1); :r := 'ok'; END;", "ok"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // A RECOMPILE that fails says why after its 899.
    run("CREATE SYNONYM SAUD4 FOR AUD4");
    run("CREATE TRIGGER TR AFTER INSERT ON T FOR EACH ROW BEGIN INSERT INTO SAUD4 VALUES (NEW.ID); END;");
    run("DROP SYNONYM SAUD4");
    Reply r = run_block(dba, "ALTER TRIGGER TR RECOMPILE");
    EXPECT_EQ(r.answer, "E11008") << r.error;
    EXPECT_NE(r.error.find("SAUD4"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("\r\n\t[E"), std::string::npos) << r.error;
    run("DROP TRIGGER TR");
}

// An INSERT through a view's INSTEAD OF row trigger answers the count of
// the rows the trigger took, as an UPDATE answers its count.
TEST_F(TrigE2E, InsteadOfInsertCount) {
    ASSERT_NO_FATAL_FAILURE(boot());
    run("CREATE TABLE T (ID INTEGER, V VARCHAR(20))");
    run("CREATE TABLE TS (ID INTEGER, V VARCHAR(20))");
    run("INSERT INTO TS VALUES (7, 'g')");
    run("INSERT INTO TS VALUES (8, 'h')");
    run("CREATE VIEW VV AS SELECT ID, V FROM T");
    run("CREATE TRIGGER VI INSTEAD OF INSERT ON VV FOR EACH ROW BEGIN INSERT INTO T VALUES (NEW.ID, :NEW.V); END;");
    // A refused replacement leaves the view's trigger in place.
    EXPECT_EQ(run_block(dba, "CREATE OR REPLACE TRIGGER VI INSTEAD OF INSERT ON VV FOR EACH ROW BEGIN "
                             "INSERT INTO T VALUES (NEW.ID, 'no'); x := 1; END;")
                  .answer,
              "E19212");
    struct Count {
        const char* text;
        int32_t rows;
    };
    const Count counts[] = {
        {"INSERT INTO VV VALUES (5, 'q')", 1},
        {"INSERT INTO VV SELECT ID, V FROM TS", 2},
    };
    for (const Count& c : counts) {
        DBLkResult* res = dl_direct_execute(dba, c.text);
        ASSERT_EQ(wire_code(res), 0) << c.text << "\n" << wire_last().error;
        EXPECT_EQ(res->kind, 3) << c.text;
        EXPECT_EQ(res->update_count, c.rows) << c.text;
    }
    EXPECT_EQ(wire_rows(dba, "SELECT ID, V FROM T ORDER BY ID"), (std::vector<std::string>{"5|q", "7|g", "8|h"}));
}

// A trigger lands on a table or view only with the right to alter it: the
// right to create triggers in one's own schema does not reach another
// user's table (the owner's, the ALTER right on it, or ALTER ANY TABLE do).
TEST_F(TrigE2E, TriggerNeedsTheRightToAlterItsObject) {
    ASSERT_NO_FATAL_FAILURE(boot());
    run("CREATE TABLE OWNED (ID INTEGER)");
    run("CREATE OR REPLACE VIEW OWNED_V AS SELECT ID FROM OWNED");
    const Case setup[] = {
        {"CREATE USER TA IDENTIFIED BY 'Pass_word1'", ""},
        {"CREATE USER TV IDENTIFIED BY 'Pass_word1'", ""},
        {"GRANT CREATE TABLE TO TA", ""},
        {"GRANT CREATE TRIGGER TO TA", ""},
        {"GRANT CREATE TABLE TO TV", ""},
        {"GRANT SELECT, INSERT ON OWNED TO TA", ""},
    };
    check(setup, sizeof setup / sizeof setup[0]);
    auto as = [this](const char* user) {
        return dl_login("127.0.0.1", (short)srv.port, "SYSTEM", user, "Pass_word1", "UTF8", nullptr, nullptr, 0, true,
                        true);
    };
    RDBC* ta = as("TA");
    RDBC* tv = as("TV");
    ASSERT_NE(ta, nullptr);
    ASSERT_NE(tv, nullptr);
    EXPECT_EQ(run_block(tv, "CREATE TABLE VT (ID INTEGER)").answer, "");
    EXPECT_EQ(run_block(ta, "CREATE TABLE OWN_T (ID INTEGER)").answer, "");
    struct Step {
        RDBC* who;
        const char* text;
        const char* expect;
    } steps[] = {
        {ta, "CREATE TRIGGER X_SYS AFTER INSERT ON SYSDBA.OWNED FOR EACH ROW BEGIN NULL; END;", "E18012"},
        {ta, "CREATE TRIGGER X_TV BEFORE INSERT ON TV.VT FOR EACH ROW BEGIN NEW.ID := 0; END;", "E18012"},
        {ta, "CREATE TRIGGER X_V INSTEAD OF INSERT ON SYSDBA.OWNED_V FOR EACH ROW BEGIN NULL; END;", "E18012"},
        {ta, "CREATE TRIGGER X_OWN AFTER INSERT ON OWN_T FOR EACH ROW BEGIN NULL; END;", ""},
        {dba, "GRANT ALTER ON TV.VT TO TA", ""},
        {ta, "CREATE TRIGGER X_TV BEFORE INSERT ON TV.VT FOR EACH ROW BEGIN NEW.ID := 0; END;", ""},
        {ta, "CREATE TRIGGER X_SYS AFTER INSERT ON SYSDBA.OWNED FOR EACH ROW BEGIN NULL; END;", "E18012"},
        {dba, "GRANT ALTER ANY TABLE TO TA", ""},
        {ta, "CREATE TRIGGER X_SYS AFTER INSERT ON SYSDBA.OWNED FOR EACH ROW BEGIN NULL; END;", ""},
    };
    for (const Step& st : steps) {
        Reply r = run_block(st.who, st.text);
        EXPECT_EQ(r.answer, st.expect) << st.text << "\n" << r.error;
    }
    const char* count = "SELECT CAST(COUNT(*) AS VARCHAR(10)) FROM SYS_TRIGGERS WHERE TRIG_NAME LIKE 'X\\_%' ESCAPE '\\'";
    EXPECT_EQ(first_text(dba, count), "3");
    dl_close(ta);
    dl_close(tv);
    run("DROP VIEW OWNED_V");
    run("DROP TABLE OWNED");
    EXPECT_EQ(wire_run_after_close(dba, "DROP USER TA CASCADE"), 0) << wire_last().error;
    EXPECT_EQ(wire_run_after_close(dba, "DROP USER TV CASCADE"), 0) << wire_last().error;
}

}  // namespace
