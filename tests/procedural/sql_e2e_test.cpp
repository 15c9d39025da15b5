// SQL inside anonymous blocks, over the wire against the real executable:
// SELECT INTO and its row rules, DML from variables with SQL%ROWCOUNT,
// RETURNING INTO, EXECUTE IMMEDIATE with USING and INTO. Each block writes
// its answer into the request parameter :r (CHAR); a failed block answers
// "E<code>". Tables of (block, expected answer).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "tests/procedural/pl_wire.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "types/core/lmvar.h"

namespace {

struct Case {
    const char* block;
    const char* expect;  // the text of :r, "-" NULL, "E<code>" an error, "" :r not set
};

class PlSqlE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    PlSqlE2E() : ServerTest("e2e_plsql_") {}
    void boot() {
        ASSERT_NO_FATAL_FAILURE(start(""));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
        for (const char* s : {"CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME VARCHAR(20), N NUMERIC(10,2))",
                              "INSERT INTO T VALUES (1, 'one', 1.5)", "INSERT INTO T VALUES (2, 'two', 2.5)",
                              "INSERT INTO T VALUES (3, 'three', NULL)", "CREATE TABLE E (ID INTEGER)"}) {
            Reply rep = run_block(dba, s);
            ASSERT_EQ(rep.error, "") << s;
        }
    }
    void check(const Case* cases, size_t n) {
        for (size_t i = 0; i < n; i++) {
            Reply rep = run_block(dba, cases[i].block);
            EXPECT_EQ(rep.answer, cases[i].expect) << cases[i].block << "\n" << rep.error;
            if (rep.answer.rfind("connection lost", 0) == 0) {
                ADD_FAILURE() << srv.out();
                return;
            }
        }
        EXPECT_EQ(run_block(dba, "BEGIN :r := 'alive'; END;").answer, "alive");
    }
};

TEST_F(PlSqlE2E, SelectIntoAndRowRules) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const Case cases[] = {
        {"DECLARE s VARCHAR(20); BEGIN SELECT NAME INTO s FROM T WHERE ID = 2; :r := s; END;", "two"},
        // A variable in the WHERE clause, two targets, a NULL column.
        {"DECLARE k INTEGER := 3; s VARCHAR(20); x NUMERIC(10,2) := 9; BEGIN "
         "SELECT NAME, N INTO s, x FROM T WHERE ID = k; :r := s || '/' || NVL(x, -1); END;",
         "three/-1"},
        // The same variable twice is one bind.
        {"DECLARE k INTEGER := 1; c INTEGER; BEGIN SELECT COUNT(*) INTO c FROM T WHERE ID >= k AND ID <= k + 1; "
         ":r := c; END;",
         "2"},
        // Row rules: none 19009, two 19010, both catchable by name.
        {"DECLARE s VARCHAR(20); BEGIN SELECT NAME INTO s FROM T WHERE ID = 9; :r := s; END;", "E19009"},
        {"DECLARE s VARCHAR(20); BEGIN SELECT NAME INTO s FROM T; :r := s; END;", "E19010"},
        {"DECLARE s VARCHAR(20); BEGIN SELECT NAME INTO s FROM T WHERE ID = 9; "
         "EXCEPTION WHEN NO_DATA_FOUND THEN :r := 'none'; END;",
         "none"},
        {"DECLARE s VARCHAR(20); BEGIN SELECT NAME INTO s FROM T; EXCEPTION WHEN TOO_MANY_ROWS THEN :r := 'many'; END;",
         "many"},
        // A SELECT without INTO that finds nothing is a notice: the block goes on.
        {"BEGIN SELECT NAME FROM T WHERE ID = 9; :r := 'went on'; END;", "went on"},
        {"BEGIN SELECT NAME FROM T WHERE ID = 9; :r := 'went on'; "
         "EXCEPTION WHEN NO_DATA_FOUND THEN :r := 'caught'; END;",
         "caught"},
        // Target count and type refused when bound.
        {"DECLARE a INTEGER; BEGIN SELECT ID, NAME INTO a FROM T WHERE ID = 1; :r := a; END;", "E10102"},
        // Analysis errors are compile errors: nothing of the block runs.
        {"DECLARE s VARCHAR(20); BEGIN :r := 'ran'; SELECT NOSUCH INTO s FROM T; END;", "E19212"},
        // (One plain name that is no variable is a new table, below.)
        {"DECLARE s VARCHAR(20); BEGIN SELECT ID, NAME INTO s, nosuch FROM T WHERE ID = 1; END;", "E19212"},
        // A later statement naming a variable kept the earlier one's error:
        // the block compiled without the failed statement and ran.
        {"DECLARE n INTEGER := 3; BEGIN SELECT COUNT(ID) INTO n FROM NOSUCH; :r := n; INSERT INTO E VALUES (n); END;",
         "E19212"},
    };
    check(cases, sizeof cases / sizeof *cases);
}

// A dotted INTO or assignment target that names no package variable and
// no field: a variable of a scalar type has no parts (expression error
// 17021 with the name), an unknown first part is an undefined variable;
// neither is the "not supported" refusal. Package variables and record
// fields still take their values.
TEST_F(PlSqlE2E, DottedTargetsThatNameNothingAssignable) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_EQ(run_block(dba, "CREATE OR REPLACE PACKAGE PKD AS v INTEGER; END;").error, "");
    struct Target {
        const char* block;
        const char* detail;  // the compile error's own code; null: the block runs and sets :r
        const char* answer;
    } cases[] = {
        {"DECLARE x INTEGER; BEGIN SELECT 1 INTO x.b FROM DUAL; END;", "E17021", nullptr},
        {"DECLARE x INTEGER; BEGIN x.b := 1; END;", "E17021", nullptr},
        {"DECLARE x INTEGER; BEGIN SELECT 1, 2 INTO x, x.b FROM DUAL; END;", "E17021", nullptr},
        {"DECLARE x INTEGER; BEGIN SELECT 1 INTO nosuch.b FROM DUAL; END;", "!E19067", nullptr},
        {"DECLARE x INTEGER; BEGIN SELECT 1 INTO PKD.w FROM DUAL; END;", "!E19067", nullptr},
        {"BEGIN SELECT 7 INTO PKD.v FROM DUAL; :r := PKD.v; END;", nullptr, "7"},
        {"DECLARE TYPE rt IS RECORD(f INTEGER); q rt; BEGIN SELECT 8 INTO q.f FROM DUAL; :r := q.f; END;", nullptr, "8"},
    };
    for (const Target& c : cases) {
        Reply rep = run_block(dba, c.block);
        if (!c.detail) {
            EXPECT_EQ(rep.answer, c.answer) << c.block << "\n" << rep.error;
            continue;
        }
        EXPECT_EQ(rep.answer, "E19212") << c.block << "\n" << rep.error;
        if (c.detail[0] == '!') EXPECT_EQ(rep.error.find(c.detail + 1), std::string::npos) << c.block << "\n" << rep.error;
        else EXPECT_NE(rep.error.find(c.detail), std::string::npos) << c.block << "\n" << rep.error;
    }
}

// A value held as a LOB is taken by a BLOB target as it is, as SQL's CAST
// to BLOB takes it: a CLOB selected into a BLOB variable, a BLOB
// collection's elements, a record's BLOB field and the field of a
// collection of records; FETCH takes it alike, from a declared cursor and a
// REF cursor.
TEST_F(PlSqlE2E, AClobSelectedIntoABlobTargetIsTakenAsCastTakesIt) {
    ASSERT_NO_FATAL_FAILURE(boot());
    for (const char* s : {"CREATE TABLE ZL (ID INTEGER, C CLOB)", "INSERT INTO ZL VALUES (1, 'abc')"}) {
        Reply rep = run_block(dba, s);
        ASSERT_EQ(rep.error, "") << s;
    }
    const Case cases[] = {
        {"DECLARE n INTEGER; BEGIN SELECT LENGTH(CAST(C AS BLOB)) INTO n FROM ZL; :r := n; END;", "3"},
        {"DECLARE b BLOB; BEGIN SELECT C INTO b FROM ZL; :r := NVL(TO_CHAR(LENGTH(b)), 'null'); END;", "3"},
        {"DECLARE TYPE bt IS TABLE OF BLOB; t bt; BEGIN SELECT C BULK COLLECT INTO t FROM ZL; "
         ":r := t.COUNT || ':' || NVL(TO_CHAR(LENGTH(t(1))), 'null'); END;",
         "1:3"},
        {"DECLARE TYPE rec IS RECORD (i INTEGER, b BLOB); r rec; BEGIN SELECT ID, C INTO r FROM ZL; "
         ":r := r.i || ':' || NVL(TO_CHAR(LENGTH(r.b)), 'null'); END;",
         "1:3"},
        {"DECLARE TYPE rec IS RECORD (i INTEGER, b BLOB); TYPE rt IS TABLE OF rec; t rt; BEGIN "
         "SELECT ID, C BULK COLLECT INTO t FROM ZL; :r := t.COUNT || ':' || NVL(TO_CHAR(LENGTH(t(1).b)), 'null'); END;",
         "1:3"},
        {"DECLARE b BLOB; CURSOR c IS SELECT C FROM ZL; BEGIN OPEN c; FETCH c INTO b; CLOSE c; "
         ":r := NVL(TO_CHAR(LENGTH(b)), 'null'); END;",
         "3"},
        {"DECLARE b BLOB; c SYS_REFCURSOR; BEGIN OPEN c FOR SELECT C FROM ZL; FETCH c INTO b; CLOSE c; "
         ":r := NVL(TO_CHAR(LENGTH(b)), 'null'); END;",
         "3"},
        {"DECLARE TYPE rec IS RECORD (i INTEGER, b BLOB); r rec; c SYS_REFCURSOR; BEGIN "
         "OPEN c FOR 'SELECT ID, C FROM ZL'; FETCH c INTO r; CLOSE c; "
         ":r := r.i || ':' || NVL(TO_CHAR(LENGTH(r.b)), 'null'); END;",
         "1:3"},
    };
    check(cases, sizeof cases / sizeof *cases);
}

TEST_F(PlSqlE2E, DmlFromVariablesAndRowCount) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const Case cases[] = {
        {"DECLARE i INTEGER := 10; s VARCHAR(20) := 'ten'; BEGIN INSERT INTO T VALUES (i, s, i * 2); "
         ":r := SQL%ROWCOUNT; END;",
         "1"},
        {"DECLARE s VARCHAR(20); BEGIN SELECT NAME INTO s FROM T WHERE ID = 10; :r := s; END;", "ten"},
        {"DECLARE lo INTEGER := 2; BEGIN UPDATE T SET N = N + 1 WHERE ID >= lo; :r := SQL%ROWCOUNT; END;", "3"},
        {"DECLARE k INTEGER := 99; BEGIN UPDATE T SET N = 0 WHERE ID = k; "
         ":r := SQL%ROWCOUNT || CASE WHEN SQL%NOTFOUND THEN 'nf' ELSE 'f' END; END;",
         "0nf"},
        // RETURNING INTO reads the changed row; no row raises nothing.
        {"DECLARE k INTEGER := 10; v NUMERIC(10,2); BEGIN UPDATE T SET N = 7 WHERE ID = k RETURNING N INTO v; "
         ":r := v; END;",
         "7"},
        {"DECLARE v INTEGER := 5; BEGIN DELETE FROM T WHERE ID = 99 RETURNING ID INTO v; :r := NVL(v, -1); END;",
         "5"},
        {"DECLARE k INTEGER := 10; BEGIN DELETE FROM T WHERE ID = k; :r := SQL%ROWCOUNT; END;", "1"},
        // An insert that fails reaches the block's handlers.
        {"DECLARE i INTEGER := 1; BEGIN INSERT INTO T VALUES (i, 'dup', 0); :r := 'no'; "
         "EXCEPTION WHEN OTHERS THEN :r := 'dup'; END;",
         "dup"},
        {"BEGIN INSERT INTO NOSUCH VALUES (1); END;", "E19212"},
        // VALUES of a record: its fields in field order, also under a column
        // list and per element of a FORALL; a name that is no record is
        // refused when the block compiles.
        {"DECLARE r T%ROWTYPE; BEGIN r.ID := 40; r.NAME := 'forty'; r.N := 4.5; INSERT INTO T VALUES r; "
         ":r := SQL%ROWCOUNT; END;",
         "1"},
        {"DECLARE TYPE rt IS RECORD (a INTEGER, b VARCHAR(10)); r rt; BEGIN r.a := 41; r.b := 'x'; "
         "INSERT INTO T (ID, NAME) VALUES r; END;",
         ""},
        {"DECLARE TYPE rt IS RECORD (a INTEGER, b VARCHAR(10), c NUMERIC(10,2)); TYPE tt IS TABLE OF rt; "
         "v tt := tt(); BEGIN v.EXTEND(2); v(1).a := 42; v(1).c := 1; v(2).a := 43; v(2).b := 'y'; "
         "FORALL i IN 1 .. 2 INSERT INTO T VALUES v(i); :r := SQL%ROWCOUNT; END;",
         "1"},
        {"DECLARE s VARCHAR(200); BEGIN FOR x IN (SELECT ID, NAME, N FROM T WHERE ID >= 40 ORDER BY ID) LOOP "
         "s := s || x.ID || ':' || NVL(x.NAME, '-') || ':' || NVL(x.N, -1) || ' '; END LOOP; :r := s; END;",
         "40:forty:4.5 41:x:-1 42:-:1 43:y:-1 "},
        {"DECLARE x INTEGER := 44; BEGIN :r := 'ran'; INSERT INTO T VALUES x; END;", "E19212"},
    };
    check(cases, sizeof cases / sizeof *cases);
}

TEST_F(PlSqlE2E, ExecuteImmediate) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const Case cases[] = {
        {"DECLARE s VARCHAR(20); BEGIN EXECUTE IMMEDIATE 'SELECT NAME FROM T WHERE ID = :1' INTO s USING 2; "
         ":r := s; END;",
         "two"},
        {"DECLARE a INTEGER; b VARCHAR(20); BEGIN EXECUTE IMMEDIATE 'SELECT ID, NAME FROM T WHERE ID = ?' "
         "INTO a, b USING 3; :r := a || b; END;",
         "3three"},
        // Into a record: the columns in field order, the row rules and the
        // count of fields as for scalars.
        {"DECLARE rec T%ROWTYPE; BEGIN EXECUTE IMMEDIATE 'SELECT ID, NAME, N FROM T WHERE ID = :1' INTO rec USING 3; "
         ":r := rec.NAME || rec.ID; END;",
         "three3"},
        {"DECLARE rec T%ROWTYPE; BEGIN EXECUTE IMMEDIATE 'SELECT * FROM T WHERE ID = 9' INTO rec; END;",
         "E19009"},
        {"DECLARE rec T%ROWTYPE; BEGIN EXECUTE IMMEDIATE 'SELECT ID FROM T WHERE ID = 1' INTO rec; END;", "E10102"},
        {"DECLARE s VARCHAR(20); BEGIN EXECUTE IMMEDIATE 'SELECT NAME FROM T WHERE ID = 9' INTO s; END;", "E19009"},
        {"DECLARE s VARCHAR(20); BEGIN EXECUTE IMMEDIATE 'SELECT NAME FROM T' INTO s; END;", "E19010"},
        {"DECLARE a INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT ID, NAME FROM T WHERE ID = 1' INTO a; END;", "E10102"},
        {"DECLARE v INTEGER := 20; BEGIN EXECUTE IMMEDIATE 'INSERT INTO E VALUES (?)' USING v; "
         "EXECUTE IMMEDIATE 'INSERT INTO E VALUES (?)' USING v + 1; "
         "SELECT SUM(ID) INTO v FROM E; :r := v; END;",
         "41"},
        {"DECLARE t VARCHAR(100) := 'DELETE FROM E WHERE ID > ?'; BEGIN EXECUTE IMMEDIATE t USING 20; "
         ":r := SQL%ROWCOUNT; END;",
         "1"},
        // A text that is no query or DML plans to nothing: refused, catchable.
        {"DECLARE s VARCHAR(20); BEGIN EXECUTE IMMEDIATE 'COMMIT' INTO s; END;", "E19067"},
        {"BEGIN EXECUTE IMMEDIATE 'SELEC 1'; END;", "E19132"},
        {"BEGIN EXECUTE IMMEDIATE 'DELETE FROM NOSUCH'; EXCEPTION WHEN OTHERS THEN :r := 'caught'; END;", "caught"},
        {"BEGIN EXECUTE IMMEDIATE 42; END;", "E19212"},
    };
    check(cases, sizeof cases / sizeof *cases);
}

TEST_F(PlSqlE2E, OtherStatementsRunAsWritten) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const Case cases[] = {
        {"BEGIN CREATE TABLE MADE_IN_BODY (A INTEGER /* kept */); :r := 'made'; END;", "made"},
        {"BEGIN EXECUTE IMMEDIATE 'INSERT INTO MADE_IN_BODY VALUES (7)'; END;", ""},
        {"DECLARE a INTEGER; BEGIN SELECT A INTO a FROM MADE_IN_BODY; :r := a; END;", "7"},
        {"BEGIN DROP TABLE MADE_IN_BODY; :r := 'dropped'; END;", "dropped"},
        {"BEGIN DROP TABLE MADE_IN_BODY; EXCEPTION WHEN OTHERS THEN :r := 'caught'; END;", "caught"},
        // SHOW has no place in a body: nothing of it runs.
        {"BEGIN :r := 'ran'; SHOW max_cursor_num; END;", "E19212"},
    };
    check(cases, sizeof cases / sizeof *cases);
}

TEST_F(PlSqlE2E, InListAsValueIsThreeValued) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const Case cases[] = {
        {"DECLARE b BOOLEAN; BEGIN b := (2 IN (1, 2, 3)); :r := CASE WHEN b THEN 't' ELSE 'f' END; END;", "t"},
        {"DECLARE b BOOLEAN; BEGIN b := (5 IN (1, 2)); :r := CASE WHEN b THEN 't' WHEN NOT b THEN 'f' END; END;", "f"},
        {"DECLARE b BOOLEAN; x INTEGER; BEGIN b := (x IN (1, 2)); :r := CASE WHEN b IS NULL THEN 'n' END; END;", "n"},
        {"DECLARE b BOOLEAN; x INTEGER; BEGIN b := (5 IN (1, x)); :r := CASE WHEN b IS NULL THEN 'n' END; END;", "n"},
        {"DECLARE b BOOLEAN; x INTEGER; BEGIN b := (1 IN (1, x)); :r := CASE WHEN b THEN 't' END; END;", "t"},
    };
    check(cases, sizeof cases / sizeof *cases);
}

// Local temporary tables the body's own statements create go when the body
// ends, on every exit (its last statement, RETURN, an error that leaves it,
// one its handler takes), and exactly those the run made: one a branch did
// not create, or the session had before, stays; one the body drops itself
// is not dropped again; one a cursor of the block still reads goes with the
// cursor. EXECUTE IMMEDIATE is no statement of the body: its table stays.
// Named routines may not use a local temporary table (1245, 19239), also
// from a nested procedure.
TEST_F(PlSqlE2E, LocalTemporaryTablesOfABody) {
    ASSERT_NO_FATAL_FAILURE(boot());
    auto count_of = [](const char* table) {
        return std::string("DECLARE n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM ") + table +
               "' INTO n; :r := n; END;";
    };
    for (const char* s : {"CREATE LOCAL TEMPORARY TABLE KEEP (A INT)", "INSERT INTO KEEP VALUES (1)",
                          "CREATE LOCAL TEMPORARY TABLE KEEP2 (A INT)"})
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    const std::string lt = count_of("LT"), keep = count_of("KEEP"), keep2 = count_of("KEEP2");
    const std::string odd = count_of("\"q'' b\""), dyn = count_of("DYN");
    // The later statements of the body compile against the table it
    // creates.
    const char* made = "DECLARE n INTEGER; BEGIN CREATE LOCAL TEMPORARY TABLE LT (A INT, B VARCHAR(10)); "
                       "INSERT INTO LT VALUES (5, 'x'); INSERT INTO LT (A) VALUES (6); "
                       "SELECT COUNT(*) INTO n FROM LT WHERE B IS NULL; :r := n; END;";
    const struct {
        std::string block;
        const char* expect;
    } cases[] = {
        {made, "1"}, {made, "1"}, {lt, "E5021"},
        // SELECT ... INTO a new table: a local temporary table of the body,
        // its columns named as the result's; a name taken is 364 (9016).
        {"DECLARE n INTEGER; k INTEGER := 2; BEGIN SELECT ID, NAME, ID * 2 INTO NEWT FROM T WHERE ID >= k; "
         "SELECT COUNT(NAME) INTO n FROM NEWT WHERE ID < 3; :r := n; END;",
         "1"},
        {"DECLARE n INTEGER; BEGIN SELECT ID, NAME INTO NEWT FROM T; SELECT COUNT(*) INTO n FROM NEWT; :r := n; END;",
         "3"},
        {"DECLARE n INTEGER; BEGIN WITH q AS (SELECT ID FROM T WHERE ID > 1) SELECT ID INTO NEWT FROM q; "
         "SELECT COUNT(*) INTO n FROM NEWT; :r := n; END;",
         "2"},
        {count_of("NEWT"), "E5021"},
        {"BEGIN SELECT ID INTO T FROM T; END;", "E19212"},
        // A body that does not compile leaves nothing listed.
        {"DECLARE x INT; BEGIN CREATE LOCAL TEMPORARY TABLE LT (A INT); SELECT NOPE INTO x FROM LT; END;", "E19212"},
        {lt, "E5021"},
        // Created in a branch that did not run: the later statement finds
        // no table when it runs.
        {"BEGIN IF 1 = 0 THEN CREATE LOCAL TEMPORARY TABLE LT (A INT); END IF; INSERT INTO LT VALUES (1); "
         "EXCEPTION WHEN OTHERS THEN :r := SQLCODE; END;",
         "5021"},
        // A permanent table made by the body is seen by its later statements
        // and stays.
        {"DECLARE n INTEGER; BEGIN CREATE TABLE PERM1 (A INT); INSERT INTO PERM1 VALUES (3); "
         "SELECT SUM(A) INTO n FROM PERM1; :r := n; END;",
         "3"},
        {count_of("PERM1"), "1"},
        {"BEGIN CREATE LOCAL TEMPORARY TABLE LT (A INT); :r := 'made'; RETURN; :r := 'no'; END;", "made"},
        {lt, "E5021"},
        {"BEGIN CREATE LOCAL TEMPORARY TABLE LT (A INT); RAISE NO_DATA_FOUND; END;", "E19009"},
        {"BEGIN CREATE LOCAL TEMPORARY TABLE LT (A INT); RAISE NO_DATA_FOUND; END;", "E19009"},
        {"BEGIN CREATE LOCAL TEMPORARY TABLE LT (A INT); RAISE NO_DATA_FOUND; "
         "EXCEPTION WHEN OTHERS THEN :r := 'caught'; END;",
         "caught"},
        {lt, "E5021"},
        // A nested procedure's statement is the body's too.
        {"BEGIN PROCEDURE mk IS BEGIN CREATE LOCAL TEMPORARY TABLE LT (A INT); END; mk; :r := 'nested'; END;", "nested"},
        {lt, "E5021"},
        {"BEGIN IF 1 = 0 THEN CREATE LOCAL TEMPORARY TABLE KEEP (B INT); END IF; :r := 'skipped'; END;", "skipped"},
        {keep, "1"},
        {"BEGIN CREATE LOCAL TEMPORARY TABLE LT (A INT); DROP TABLE LT; CREATE LOCAL TEMPORARY TABLE LT (A INT); "
         ":r := 'twice'; END;",
         "twice"},
        {lt, "E5021"},
        {"DECLARE c SYS_REFCURSOR; BEGIN CREATE LOCAL TEMPORARY TABLE LT (A INT); OPEN c FOR 'SELECT A FROM LT'; "
         ":r := 'open'; END;",
         "open"},
        {lt, "E5021"},
        {"BEGIN CREATE LOCAL TEMPORARY TABLE \"q' b\" (A INT); :r := 'odd'; END;", "odd"},
        {odd, "E5021"},
        {keep2, "0"},
        // The session's table dropped and made again by the body is the
        // body's own.
        {"BEGIN DROP TABLE KEEP; CREATE LOCAL TEMPORARY TABLE KEEP (B INT); END;", ""},
        {keep, "E5021"},
        {"BEGIN EXECUTE IMMEDIATE 'CREATE LOCAL TEMPORARY TABLE DYN (A INT)'; END;", ""},
        {dyn, "0"},
        // A stored procedure's table goes when its call ends.
        {"CREATE PROCEDURE MAKES_LT AS BEGIN CREATE LOCAL TEMPORARY TABLE LT (A INT); END;", ""},
        {"EXECUTE MAKES_LT", ""}, {"EXECUTE MAKES_LT", ""}, {lt, "E5021"},
    };
    for (const auto& c : cases) {
        Reply rep = run_block(dba, c.block);
        EXPECT_EQ(rep.answer, c.expect) << c.block << "\n" << rep.error;
    }
    // A PIPELINED function's table goes when its run ends: read to its end,
    // or closed by the reader after its first row.
    for (const char* s : {"CREATE TYPE LTNI AS TABLE OF INTEGER",
                          "CREATE FUNCTION PIPE_LT RETURN LTNI PIPELINED AS BEGIN "
                          "CREATE LOCAL TEMPORARY TABLE LT (A INT); PIPE ROW(1); PIPE ROW(2); END;"})
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    for (const char* q : {"SELECT COUNT(*) FROM TABLE(PIPE_LT())", "SELECT COUNT(*) FROM TABLE(PIPE_LT())",
                          "SELECT * FROM TABLE(PIPE_LT()) LIMIT 1"}) {
        EXPECT_NE(first_text(dba, q).substr(0, 1), "E") << q;
        EXPECT_EQ(run_block(dba, lt).answer, "E5021") << q;
    }
    ASSERT_EQ(run_block(dba, "CREATE PACKAGE PK_LT AS PROCEDURE q; END;").error, "");
    for (const char* s : {"CREATE PROCEDURE USES_DYN AS BEGIN INSERT INTO DYN VALUES (1); END;",
                          "CREATE PROCEDURE USES_DYN2 AS BEGIN PROCEDURE p IS BEGIN INSERT INTO DYN VALUES (1); END; "
                          "p; END;",
                          "CREATE FUNCTION READS_DYN RETURN INT AS n INT; BEGIN SELECT COUNT(*) INTO n FROM DYN; "
                          "RETURN n; END;",
                          "CREATE PROCEDURE ROW_OF_DYN AS r DYN%ROWTYPE; BEGIN r.A := 1; END;",
                          "CREATE PROCEDURE COL_OF_DYN AS v DYN.A%TYPE; BEGIN v := 1; END;",
                          // A package's own declarations, in its header or
                          // its body before the first member.
                          "CREATE PACKAGE PK_DYN AS r DYN%ROWTYPE; END;",
                          "CREATE PACKAGE PK_DYN AS PROCEDURE q(x DYN.A%TYPE); END;",
                          "CREATE PACKAGE BODY PK_LT AS r DYN%ROWTYPE; PROCEDURE q AS BEGIN NULL; END; END;",
                          "CREATE PACKAGE BODY PK_LT AS v DYN.A%TYPE; PROCEDURE q AS BEGIN NULL; END; END;",
                          "CREATE PACKAGE BODY PK_LT AS n INT; PROCEDURE q AS BEGIN NULL; END; "
                          "BEGIN SELECT COUNT(*) INTO n FROM DYN; END;"}) {
        Reply rep = run_block(dba, s);
        // A package that does not compile answers 8007.
        EXPECT_EQ(rep.answer, strncmp(s, "CREATE PACKAGE", 14) == 0 ? "E8007" : "E19212") << s;
        EXPECT_NE(rep.error.find("19239"), std::string::npos) << s << "\n" << rep.error;
    }
    EXPECT_EQ(run_block(dba, "BEGIN :r := 'alive'; END;").answer, "alive");
}

// A block whose transaction is killed while it runs leaves no table of its
// body behind either: the session goes on without it.
TEST_F(PlSqlE2E, LocalTemporaryTableOfAKilledBlock) {
    ASSERT_NO_FATAL_FAILURE(boot());
    for (const char* s : {"CREATE TABLE FLAG (K INT)",
                          "CREATE PROCEDURE MARK AS PRAGMA AUTONOMOUS_TRANSACTION; BEGIN INSERT INTO FLAG VALUES (1); "
                          "COMMIT; END;"})
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    RDBC* a = login();
    ASSERT_NE(a, nullptr);
    std::string sid = run_block(a, "BEGIN :r := USERENV('SID'); END;").answer;
    ASSERT_FALSE(sid.empty());
    // The block ends by itself after 30 s when the kill does not reach it.
    std::string killed, killed_text;
    std::thread runner([&] {
        lm_test_attach_thread(10);
        Reply rep = run_block(a, "DECLARE n INTEGER; t DATETIME := SYSDATE + INTERVAL '30' SECOND; BEGIN "
                              "CREATE LOCAL TEMPORARY TABLE LT (A INT); MARK; "
                              "WHILE SYSDATE < t LOOP SELECT COUNT(*) INTO n FROM FLAG; END LOOP; :r := 'ran out'; END;");
        killed = rep.answer;
        killed_text = rep.error;
        lm_test_detach_thread();
    });
    std::string flag;
    for (int i = 0; i < 600 && flag != "1"; i++) {
        flag = run_block(dba, "DECLARE n INTEGER; BEGIN SELECT COUNT(*) INTO n FROM FLAG; :r := n; END;").answer;
        if (flag != "1") usleep(50 * 1000);
    }
    EXPECT_EQ(flag, "1");
    EXPECT_EQ(run_block(dba, "CALL LM_SESSION.KILL_SESSION_TRANS(1, " + sid + ")").error, "");
    runner.join();
    EXPECT_EQ(killed, "E19001") << killed_text;
    EXPECT_EQ(run_block(a, "DECLARE n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM LT' INTO n; "
                           ":r := n; END;")
                  .answer,
              "E5021");
    EXPECT_EQ(run_block(a, "BEGIN CREATE LOCAL TEMPORARY TABLE LT (A INT); :r := 'again'; END;").answer, "again");
    logout(a);
}

}  // namespace
