// SQL inside anonymous blocks, over the wire against the real executable:
// SELECT INTO and its row rules, DML from variables with SQL%ROWCOUNT,
// RETURNING INTO, EXECUTE IMMEDIATE with USING and INTO. Each block writes
// its answer into the request parameter :r (CHAR); a failed block answers
// "E<code>". Tables of (block, expected answer).
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "tests/procedural/pl_wire.h"
#include "tests/support/test_server.h"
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
        {"DECLARE s VARCHAR(20); BEGIN SELECT NAME INTO nosuch FROM T WHERE ID = 1; END;", "E19212"},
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

}  // namespace
