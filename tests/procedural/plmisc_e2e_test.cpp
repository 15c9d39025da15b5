// Procedural code written as users write it, over the wire: the text of a
// raised exception in SQLERRM, %TYPE and %ROWTYPE in the headers of
// stand-alone and nested routines, collection constructors in statements
// and a PIPELINED function returning TABLE OF a scalar, the length of a
// block's type alias, packages with one routine that does not compile,
// the dependencies of package variables on types, DROP TYPE CASCADE under
// a subtype, a package whose initialisation fails, and LM_SQL.BIND by the
// type number LM_SQL.DESCRIBE_COLUMNS reports, and request parameters
// read back after the block assigned them. Each request answers
// through the OUT parameter :r; a failed one answers "E<code>".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/procedural/pl_wire.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"

namespace {

struct Case {
    const char* text;
    const char* expect;
};

class PlMiscE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    PlMiscE2E() : ServerTest("e2e_plmisc_") { share_server(); }
    void boot() {
        ASSERT_NO_FATAL_FAILURE(start(""));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    void run_all(const std::vector<const char*>& stmts) {
        for (const char* s : stmts) {
            Reply rep = run_block(dba, s);
            ASSERT_EQ(rep.error, "") << s;
        }
    }
    // Blocks answer through :r; a case whose text starts with "SELECT" is
    // sent as a statement and answers with its first column.
    void check(const Case* cases, size_t n, const std::vector<DlParam>& extra = {}) {
        for (size_t i = 0; i < n; i++) {
            std::string text = cases[i].text;
            if (text.rfind("SELECT", 0) == 0) {
                EXPECT_EQ(first_text(dba, cases[i].text), cases[i].expect) << text;
                continue;
            }
            Reply rep = run_block(dba, text, extra);
            EXPECT_EQ(rep.answer, cases[i].expect) << text << "\n" << rep.error;
            if (rep.answer.rfind("connection lost", 0) == 0) {
                ADD_FAILURE() << srv.out();
                return;
            }
        }
    }
};

// SQLERRM and SQLERRM(SQLCODE) in a handler show the text the exception was
// raised with: RAISE_APPLICATION_ERROR's, a user exception's given by
// RAISE e 'text', also when it was raised in a stored routine the block
// called; a text with a per cent sign is shown as it is.
TEST_F(PlMiscE2E, SqlerrmShowsTheRaisedText) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all({
        "CREATE OR REPLACE PROCEDURE EM_FAIL(K INT) AS e EXCEPTION; BEGIN IF K = 1 THEN "
        "RAISE_APPLICATION_ERROR(-20005, 'no stock for ' || K); END IF; RAISE e 'bad ' || K; END;",
        "CREATE OR REPLACE PACKAGE EM_PK AS PROCEDURE FAIL; END;",
        "CREATE OR REPLACE PACKAGE BODY EM_PK AS PROCEDURE FAIL AS BEGIN "
        "RAISE_APPLICATION_ERROR(-20009, 'in package'); END; END;",
    }));
    const Case cases[] = {
        {"BEGIN RAISE_APPLICATION_ERROR(-20001, 'boom'); EXCEPTION WHEN OTHERS THEN "
         ":r := SQLCODE || '|' || SQLERRM || '|' || SQLERRM(SQLCODE); END;",
         "20001|boom|ERR-20001: boom"},
        {"DECLARE e EXCEPTION; BEGIN RAISE e 'text'; EXCEPTION WHEN e THEN :r := SQLERRM; END;", "text"},
        {"BEGIN RAISE_APPLICATION_ERROR(-20002, '50%s off %d'); EXCEPTION WHEN OTHERS THEN :r := SQLERRM; END;",
         "50%s off %d"},
        {"BEGIN EM_FAIL(1); EXCEPTION WHEN OTHERS THEN :r := SQLCODE || '|' || SQLERRM; END;", "20005|no stock for 1"},
        {"BEGIN EM_FAIL(2); EXCEPTION WHEN OTHERS THEN :r := SQLERRM; END;", "bad 2"},
        {"BEGIN EM_PK.FAIL; EXCEPTION WHEN OTHERS THEN :r := SQLERRM(SQLCODE); END;", "ERR-20009: in package"},
        // Raised again from a handler: the outer handler sees the same text.
        {"BEGIN BEGIN EM_FAIL(1); EXCEPTION WHEN OTHERS THEN RAISE; END; "
         "EXCEPTION WHEN OTHERS THEN :r := SQLERRM; END;",
         "no stock for 1"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // Unhandled, the client gets the same text.
    Reply rep = run_block(dba, "BEGIN EM_FAIL(1); END;");
    EXPECT_EQ(rep.answer, "E20005");
    EXPECT_NE(rep.error.find("no stock for 1"), std::string::npos) << rep.error;
}

// table.column%TYPE and table%ROWTYPE name the formals and the return type
// of stand-alone and nested routines, called from blocks and from SQL; a
// variable's %TYPE names a nested routine's formal. An anchor that names
// nothing fails the CREATE with the formal's (10048) or the type's (17002)
// error.
TEST_F(PlMiscE2E, AnchoredTypesInRoutineHeaders) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all({
        "CREATE TABLE AT_EMP (ID INT PRIMARY KEY, NAME VARCHAR(10), PAY NUMERIC(8,2))",
        "INSERT INTO AT_EMP VALUES (1, 'ann', 10.5)",
        "INSERT INTO AT_EMP VALUES (2, 'bob', 20.25)",
        "CREATE OR REPLACE FUNCTION AT_NAME(K AT_EMP.ID%TYPE) RETURN AT_EMP.NAME%TYPE AS "
        "S AT_EMP.NAME%TYPE; BEGIN SELECT NAME INTO S FROM AT_EMP WHERE ID = K; RETURN S; END;",
        "CREATE OR REPLACE FUNCTION AT_PAY(E AT_EMP%ROWTYPE) RETURN SYSDBA.AT_EMP.PAY%TYPE AS "
        "BEGIN RETURN E.PAY * 2; END;",
        "CREATE OR REPLACE FUNCTION AT_ROW(K INT) RETURN AT_EMP%ROWTYPE AS E AT_EMP%ROWTYPE; BEGIN "
        "SELECT * INTO E FROM AT_EMP WHERE ID = K; RETURN E; END;",
        "CREATE OR REPLACE PROCEDURE AT_GET(K IN AT_EMP.ID%TYPE, E OUT AT_EMP%ROWTYPE) AS BEGIN "
        "SELECT * INTO E FROM AT_EMP WHERE ID = K; END;",
    }));
    const Case cases[] = {
        {"BEGIN :r := AT_NAME(2); END;", "bob"},
        {"SELECT AT_NAME(ID) FROM AT_EMP WHERE ID = 1", "ann"},
        {"DECLARE e AT_EMP%ROWTYPE; BEGIN SELECT * INTO e FROM AT_EMP WHERE ID = 2; :r := AT_PAY(e); END;", "40.5"},
        {"DECLARE e AT_EMP%ROWTYPE; BEGIN e := AT_ROW(1); :r := e.NAME || e.PAY; END;", "ann10.5"},
        {"DECLARE e AT_EMP%ROWTYPE; BEGIN AT_GET(2, e); :r := e.ID || e.NAME; END;", "2bob"},
        // Nested routines: a column's type, a table's row, a variable's type.
        {"BEGIN FUNCTION g(k AT_EMP.ID%TYPE) RETURN AT_EMP.NAME%TYPE IS BEGIN RETURN 'g' || k; END; "
         ":r := g(3); END;",
         "g3"},
        {"DECLARE e AT_EMP%ROWTYPE; BEGIN FUNCTION g(x AT_EMP%ROWTYPE) RETURN AT_EMP%ROWTYPE IS y AT_EMP%ROWTYPE; "
         "BEGIN y := x; y.ID := x.ID + 10; RETURN y; END; e.ID := 5; e := g(e); :r := e.ID; END;",
         "15"},
        {"DECLARE v NUMERIC(4,1) := 2.5; BEGIN FUNCTION g(x v%TYPE) RETURN v%TYPE IS BEGIN RETURN x + 1; END; "
         ":r := g(v); END;",
         "3.5"},
        // Anchors that name nothing.
        {"CREATE OR REPLACE FUNCTION AT_BAD1(K AT_EMP.NOSUCH%TYPE) RETURN INT AS BEGIN RETURN 1; END;", "E10048"},
        {"CREATE OR REPLACE FUNCTION AT_BAD2(K AT_NOSUCH%ROWTYPE) RETURN INT AS BEGIN RETURN 1; END;", "E10048"},
        {"CREATE OR REPLACE FUNCTION AT_BAD3(K INT) RETURN AT_NOSUCH%ROWTYPE AS BEGIN RETURN NULL; END;",
         "E17002"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// A collection type's constructor in a statement builds the packed value
// rows hold: shown to the client, passed to a routine, stored in a column,
// compared, selected into a variable. Its elements are fitted to the
// element type; too many or of another type are refused (10055, 10054). A
// PIPELINED function may return TABLE OF a scalar type.
TEST_F(PlMiscE2E, CollectionConstructorsInSql) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all({
        "CREATE OR REPLACE TYPE CC_LIST AS VARRAY(4) OF INT",
        "CREATE OR REPLACE TYPE CC_WORDS AS TABLE OF VARCHAR(3)",
        "CREATE OR REPLACE TYPE CC_PT AS OBJECT (X INT, S VARCHAR(5))",
        "CREATE OR REPLACE TYPE CC_PTS AS TABLE OF CC_PT",
        "CREATE OR REPLACE FUNCTION CC_SUM(L CC_LIST) RETURN INT AS S INT := 0; BEGIN "
        "FOR i IN 1..L.COUNT LOOP S := S + NVL(L(i), 0); END LOOP; RETURN S; END;",
        "CREATE OR REPLACE FUNCTION CC_CAT(L CC_PTS) RETURN VARCHAR AS S VARCHAR(100) := ''; BEGIN "
        "FOR i IN 1..L.COUNT LOOP S := S || L(i).X || L(i).S; END LOOP; RETURN S; END;",
        "CREATE TABLE CC_T (ID INT, L CC_LIST, P CC_PTS)",
        "INSERT INTO CC_T VALUES (1, CC_LIST(1, 2), CC_PTS(CC_PT(1, 'a'), CC_PT(2, 'b')))",
        "CREATE OR REPLACE FUNCTION CC_SEQ(N INT) RETURN TABLE OF INTEGER PIPELINED AS BEGIN "
        "FOR i IN 1..N LOOP PIPE ROW(i * i); END LOOP; RETURN; END;",
        "CREATE OR REPLACE FUNCTION CC_NAMES RETURN TABLE OF VARCHAR(10) PIPELINED AS BEGIN "
        "PIPE ROW('x'); PIPE ROW('yz'); RETURN; END;",
    }));
    const Case cases[] = {
        {"SELECT CC_LIST(1, 2, 3)", "[1,2,3]"},
        {"SELECT CC_LIST()", "[]"},
        {"SELECT CC_LIST(1, NULL)", "[1,]"},
        {"SELECT CC_WORDS('ab', 'cd ')", "[ab,cd]"},
        {"SELECT CC_PTS(CC_PT(1, 'a'), CC_PT(2, 'b'))", "[[1,a],[2,b]]"},
        {"SELECT CAST(CC_SUM(CC_LIST(1, 2, 39)) AS VARCHAR(10))", "42"},
        {"SELECT CAST(CC_SUM(CC_LIST()) AS VARCHAR(10))", "0"},
        {"SELECT CC_CAT(CC_PTS(CC_PT(1, 'a'), CC_PT(2, 'b')))", "1a2b"},
        {"SELECT L FROM CC_T WHERE ID = 1", "[1,2]"},
        {"SELECT P FROM CC_T WHERE ID = 1", "[[1,a],[2,b]]"},
        {"SELECT CAST(COUNT(*) AS VARCHAR(10)) FROM CC_T WHERE L = CC_LIST(1, 2)", "1"},
        {"SELECT CAST(COUNT(*) AS VARCHAR(10)) FROM CC_T WHERE L = CC_LIST(2, 1)", "0"},
        {"SELECT CC_WORDS('abcd')", "E17090"},
        {"SELECT CC_LIST(1, 2, 3, 4, 5)", "E10055"},
        {"SELECT CC_LIST('x')", "E10054"},
        {"DECLARE l CC_LIST; BEGIN SELECT CC_LIST(4, 5) INTO l; :r := l.COUNT || '/' || l(2); END;", "2/5"},
        {"DECLARE n INT; BEGIN SELECT CC_SUM(CC_LIST(1, 2)) INTO n; :r := n; END;", "3"},
        {"DECLARE n INT; BEGIN UPDATE CC_T SET L = CC_LIST(7) WHERE ID = 1; SELECT CC_SUM(L) INTO n FROM CC_T; "
         "ROLLBACK; :r := n; END;",
         "7"},
        {"SELECT CAST(SUM(COLUMN_VALUE) AS VARCHAR(10)) FROM TABLE(CC_SEQ(3))", "14"},
        {"SELECT MAX(COLUMN_VALUE) FROM TABLE(CC_NAMES())", "yz"},
        // TABLE(v) over a collection variable of the block: a catalogue
        // type, a type of the block, a varray, after a DELETE, in a
        // sub-query, a FOR loop and an OPEN ... FOR.
        {"DECLARE v CC_LIST := CC_LIST(4, 5, 6); n INT; BEGIN SELECT COUNT(*) INTO n FROM TABLE(v); :r := n; END;",
         "3"},
        {"DECLARE TYPE lt IS TABLE OF INT; v lt := lt(4, NULL, 6); s VARCHAR(20); BEGIN "
         "SELECT COUNT(*) || '/' || SUM(COLUMN_VALUE) INTO s FROM TABLE(v); :r := s; END;",
         "3/10"},
        {"DECLARE TYPE va IS VARRAY(5) OF VARCHAR(10); v va := va('b', 'a'); s VARCHAR(20); BEGIN "
         "SELECT LISTAGG(COLUMN_VALUE, ',') WITHIN GROUP (ORDER BY COLUMN_VALUE) INTO s FROM TABLE(v); :r := s; END;",
         "a,b"},
        {"DECLARE TYPE lt IS TABLE OF INT; v lt := lt(1, 2, 3); n INT; BEGIN v.DELETE(2); "
         "SELECT SUM(COLUMN_VALUE) INTO n FROM TABLE(v); :r := n; END;",
         "4"},
        {"DECLARE v CC_LIST := CC_LIST(1, 9); n INT; BEGIN "
         "SELECT COUNT(*) INTO n FROM CC_T WHERE ID IN (SELECT COLUMN_VALUE FROM TABLE(v)); :r := n; END;",
         "1"},
        {"DECLARE v CC_PTS := CC_PTS(CC_PT(2, 'b'), CC_PT(1, 'a')); s VARCHAR(20) := ''; BEGIN "
         "FOR x IN (SELECT X, S FROM TABLE(v) ORDER BY X) LOOP s := s || x.X || x.S; END LOOP; :r := s; END;",
         "1a2b"},
        {"DECLARE TYPE lt IS TABLE OF INT; v lt := lt(7, 8); c SYS_REFCURSOR; n INT; BEGIN "
         "OPEN c FOR SELECT MAX(COLUMN_VALUE) FROM TABLE(v); FETCH c INTO n; CLOSE c; :r := n; END;",
         "8"},
        // A collection of a record type of the block: its fields are the
        // columns, by name, with their types (a sum, a text compared, a
        // date compared), in a join with a table, from a %ROWTYPE
        // record, a varray of records, and in a nested routine.
        {"DECLARE TYPE rt IS RECORD (ID INT, NAME VARCHAR(10)); TYPE tt IS TABLE OF rt; v tt := tt(); "
         "s VARCHAR(40); BEGIN v.EXTEND(3); v(1).ID := 3; v(1).NAME := 'c'; v(2).ID := 1; v(2).NAME := 'a'; "
         "v(3).ID := 2; v(3).NAME := 'b'; "
         "SELECT COUNT(*) || '/' || SUM(ID) || '/' || LISTAGG(NAME, ',') WITHIN GROUP (ORDER BY ID) INTO s "
         "FROM TABLE(v) WHERE NAME <> 'zz'; :r := s; END;",
         "3/6/a,b,c"},
        {"DECLARE TYPE rt IS RECORD (ID INT, D DATE); TYPE tt IS TABLE OF rt; v tt := tt(); n INT; m INT; BEGIN "
         "v.EXTEND(2); v(1).ID := 1; v(1).D := DATE '2020-01-01'; v(2).ID := 5; v(2).D := DATE '2020-01-11'; "
         "SELECT ID INTO n FROM TABLE(v) WHERE D > DATE '2020-01-05'; "
         "SELECT COUNT(*) INTO m FROM TABLE(v) x JOIN CC_T t ON t.ID = x.ID; :r := n || '/' || m; END;",
         "5/1"},
        {"DECLARE TYPE tt IS TABLE OF CC_T%ROWTYPE; v tt; s VARCHAR(40) := ''; BEGIN "
         "SELECT * BULK COLLECT INTO v FROM CC_T; "
         "FOR x IN (SELECT ID, L FROM TABLE(v)) LOOP s := s || x.ID || ':' || x.L(2); END LOOP; :r := s; END;",
         "1:2"},
        {"DECLARE TYPE rt IS RECORD (K INT, W VARCHAR(5)); TYPE va IS VARRAY(3) OF rt; v va := va(); "
         "s VARCHAR(20) := ''; BEGIN v.EXTEND(2); v(1).K := 2; v(1).W := 'y'; v(2).K := 1; v(2).W := 'x'; "
         "FOR x IN (SELECT W FROM TABLE(v) ORDER BY K) LOOP s := s || x.W; END LOOP; :r := s; END;",
         "xy"},
        {"DECLARE TYPE rt IS RECORD (K INT); TYPE tt IS TABLE OF rt; v tt := tt(); BEGIN "
         "FUNCTION f RETURN INT IS n INT; BEGIN SELECT SUM(K) INTO n FROM TABLE(v); RETURN n; END; "
         "v.EXTEND(2); v(1).K := 20; v(2).K := 22; :r := f; END;",
         "42"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// A TYPE alias of a scalar type keeps the length, precision and scale it
// was declared with, in a block, in a record field and in a package header
// used from outside; an alias of an object type is the object type.
TEST_F(PlMiscE2E, TypeAliasesKeepTheirModifier) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all({
        "CREATE OR REPLACE TYPE TA_PT AS OBJECT (X INT, S VARCHAR(5))",
        "CREATE OR REPLACE PACKAGE TA_PK AS TYPE CODE_T IS VARCHAR(4); FUNCTION F RETURN CODE_T; END;",
        "CREATE OR REPLACE PACKAGE BODY TA_PK AS FUNCTION F RETURN CODE_T AS C CODE_T; BEGIN C := 'abcd'; "
        "RETURN C; END; END;",
    }));
    const Case cases[] = {
        {"DECLARE TYPE short_t IS VARCHAR(3); s short_t; BEGIN s := 'ab'; :r := s; END;", "ab"},
        {"DECLARE TYPE short_t IS VARCHAR(3); s short_t; BEGIN s := 'abc'; :r := s; END;", "abc"},
        {"DECLARE TYPE short_t IS VARCHAR(3); s short_t; BEGIN s := 'abcd'; :r := s; END;", "E17090"},
        {"DECLARE SUBTYPE short_t IS VARCHAR(3); s short_t := 'xy'; BEGIN :r := s; END;", "xy"},
        {"DECLARE TYPE amount IS NUMERIC(6,2); a amount := 1.235; BEGIN :r := a; END;", "1.24"},
        {"DECLARE TYPE c2 IS CHAR(2); a c2 := 'xy'; BEGIN :r := a; END;", "xy"},
        {"DECLARE TYPE c2 IS CHAR(2); a c2 := 'xyz'; BEGIN :r := a; END;", "E17090"},
        {"DECLARE TYPE short_t IS VARCHAR(3); TYPE rec IS RECORD (a short_t); r rec; BEGIN r.a := 'xy'; "
         ":r := r.a; END;",
         "xy"},
        {"DECLARE TYPE pt IS TA_PT; p pt := TA_PT(1, 'q'); BEGIN :r := p.X || p.S; END;", "1q"},
        {"BEGIN :r := TA_PK.F; END;", "abcd"},
        {"DECLARE c TA_PK.CODE_T; BEGIN c := 'wxyz'; :r := c; END;", "wxyz"},
        {"DECLARE c TA_PK.CODE_T; BEGIN c := 'wxyzq'; :r := c; END;", "E17090"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// A package body stored under FORCE with one routine that does not compile:
// the other routines are called from blocks, from SQL, by EXECUTE and by
// their siblings' statements (by bare name, a private one too); the broken
// one answers 793 (8012). A body whose initialisation does not compile
// never runs it: its variables refuse with 870 (8013) at every reference,
// and its routines that do not touch them still run.
TEST_F(PlMiscE2E, PackagesWithOneBrokenPart) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all({
        "CREATE TABLE BR_T (A INT)",
        "INSERT INTO BR_T VALUES (10)",
        "CREATE OR REPLACE PACKAGE BR_PK AS FUNCTION GOOD RETURN INT; FUNCTION BAD RETURN INT; "
        "FUNCTION VIA_SQL RETURN INT; FUNCTION VIA_PRIVATE RETURN INT; END;",
        "CREATE OR REPLACE FORCE PACKAGE BODY BR_PK AS "
        "FUNCTION HELPER(X INT) RETURN INT AS BEGIN RETURN X * 3; END; "
        "FUNCTION BAD RETURN INT AS BEGIN RETURN NOSUCH; END; "
        "FUNCTION GOOD RETURN INT AS BEGIN RETURN 1; END; "
        "FUNCTION VIA_SQL RETURN INT AS N INT; BEGIN SELECT GOOD + A INTO N FROM BR_T; RETURN N; END; "
        "FUNCTION VIA_PRIVATE RETURN INT AS N INT; BEGIN SELECT HELPER(A) INTO N FROM BR_T; RETURN N; END; END;",
        "CREATE OR REPLACE PACKAGE BR_INIT AS V INT; FUNCTION PLAIN RETURN INT; FUNCTION READS RETURN INT; END;",
        "CREATE OR REPLACE FORCE PACKAGE BODY BR_INIT AS FUNCTION PLAIN RETURN INT AS BEGIN RETURN 7; END; "
        "FUNCTION READS RETURN INT AS BEGIN RETURN V; END; BEGIN V := NOSUCH; END;",
    }));
    const Case cases[] = {
        {"BEGIN :r := BR_PK.GOOD; END;", "1"},
        {"SELECT CAST(BR_PK.GOOD AS VARCHAR(5))", "1"},
        {"BEGIN :r := BR_PK.VIA_SQL; END;", "11"},
        {"SELECT CAST(BR_PK.VIA_SQL AS VARCHAR(5))", "11"},
        {"BEGIN :r := BR_PK.VIA_PRIVATE; END;", "30"},
        {"BEGIN :r := BR_PK.BAD; END;", "E8012"},
        {"BEGIN :r := BR_INIT.PLAIN; END;", "7"},
        {"BEGIN :r := BR_INIT.V; END;", "E8013"},
        {"BEGIN :r := BR_INIT.READS; END;", "E8013"},
        {"BEGIN :r := BR_INIT.V; END;", "E8013"},
        {"BEGIN :r := 'alive'; END;", "alive"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    EXPECT_EQ(run_block(dba, "EXECUTE BR_PK.GOOD").error, "");
    // A sibling's bare name means nothing outside procedural code.
    EXPECT_EQ(first_text(dba, "SELECT CAST(GOOD AS VARCHAR(5))"), "E10049");
}

// A package depends on the user-defined types its header names (a
// variable's, a formal's), with or without a body, a body stored under
// FORCE too, as on the types its body names: DROP TYPE is refused (362)
// until the package no longer names the type.
TEST_F(PlMiscE2E, PackagesHoldTheTypesTheyName) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all({
        "CREATE OR REPLACE TYPE PD_L1 AS VARRAY(5) OF INT",
        "CREATE OR REPLACE TYPE PD_L2 AS VARRAY(5) OF INT",
        "CREATE OR REPLACE TYPE PD_L3 AS VARRAY(5) OF INT",
        "CREATE OR REPLACE TYPE PD_L4 AS VARRAY(5) OF INT",
        "CREATE OR REPLACE TYPE PD_O5 AS OBJECT (X INT)",
        "CREATE OR REPLACE PACKAGE PD_P1 AS V PD_L1; END;",
        "CREATE OR REPLACE PACKAGE PD_P2 AS V PD_L2; FUNCTION F RETURN INT; END;",
        "CREATE OR REPLACE PACKAGE BODY PD_P2 AS FUNCTION F RETURN INT AS BEGIN RETURN 1; END; END;",
        "CREATE OR REPLACE PACKAGE PD_P3 AS FUNCTION F(X PD_L3) RETURN INT; END;",
        "CREATE OR REPLACE PACKAGE PD_P4 AS V PD_L4; FUNCTION F RETURN INT; END;",
        "CREATE OR REPLACE FORCE PACKAGE BODY PD_P4 AS FUNCTION F RETURN INT AS BEGIN RETURN NOSUCH; END; END;",
        "CREATE OR REPLACE PACKAGE PD_P5 AS FUNCTION F RETURN INT; END;",
        "CREATE OR REPLACE PACKAGE BODY PD_P5 AS W PD_O5; FUNCTION F RETURN INT AS BEGIN RETURN 1; END; END;",
    }));
    for (const char* t : {"PD_L1", "PD_L2", "PD_L3", "PD_L4", "PD_O5"})
        EXPECT_EQ(run_block(dba, std::string("DROP TYPE ") + t).answer, "E17025") << t;
    // Recompiled, the package still holds it; replaced without it, not.
    ASSERT_NO_FATAL_FAILURE(run_all({"ALTER PACKAGE PD_P2 RECOMPILE"}));
    EXPECT_EQ(run_block(dba, "DROP TYPE PD_L2").answer, "E17025");
    ASSERT_NO_FATAL_FAILURE(run_all({"CREATE OR REPLACE PACKAGE PD_P2 AS V INT; END;", "DROP TYPE PD_L2"}));
    EXPECT_EQ(run_block(dba, "BEGIN :r := PD_P2.V; END;").answer, "-");
}

// DROP TYPE ... CASCADE drops the types built on the type (subtypes, a
// collection of it, an object with an attribute of a subtype) and leaves
// code that used them invalid; a table holding one of them refuses it
// (362) and nothing is dropped.
TEST_F(PlMiscE2E, DropTypeCascadeTakesTheTypesBuiltOnIt) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all({
        "CREATE OR REPLACE TYPE DC_A AS OBJECT (X INT) NOT FINAL",
        "CREATE OR REPLACE TYPE DC_B UNDER DC_A (Y INT) NOT FINAL",
        "CREATE OR REPLACE TYPE DC_C UNDER DC_B (Z INT)",
        "CREATE OR REPLACE TYPE DC_AL AS TABLE OF DC_A",
        "CREATE OR REPLACE TYPE DC_H AS OBJECT (P DC_B)",
        "CREATE OR REPLACE FUNCTION DC_F(K INT) RETURN INT AS V DC_C; BEGIN RETURN K; END;",
        "CREATE OR REPLACE TYPE DC_T1 AS OBJECT (X INT) NOT FINAL",
        "CREATE OR REPLACE TYPE DC_T2 UNDER DC_T1 (Y INT)",
        "CREATE TABLE DC_TAB (V DC_T2)",
    }));
    const char* count_a = "SELECT CAST(COUNT(*) AS VARCHAR(5)) FROM SYS_TYPES WHERE TYPE_NAME LIKE 'DC\\_%' ESCAPE '\\' "
                          "AND TYPE_NAME NOT LIKE 'DC\\_T%' ESCAPE '\\'";
    EXPECT_EQ(first_text(dba, count_a), "5");
    EXPECT_EQ(run_block(dba, "DROP TYPE DC_A").answer, "E17025");
    EXPECT_EQ(run_block(dba, "BEGIN :r := DC_F(3); END;").answer, "3");
    EXPECT_EQ(run_block(dba, "DROP TYPE DC_A CASCADE").answer, "");
    EXPECT_EQ(first_text(dba, count_a), "0");
    EXPECT_EQ(run_block(dba, "BEGIN :r := DC_F(3); END;").answer, "E19212");
    // A table's column holds a subtype: refused, both types stay.
    EXPECT_EQ(run_block(dba, "DROP TYPE DC_T1 CASCADE").answer, "E17025");
    EXPECT_EQ(first_text(dba, "SELECT CAST(COUNT(*) AS VARCHAR(5)) FROM SYS_TYPES WHERE TYPE_NAME IN ('DC_T1', 'DC_T2')"),
              "2");
    ASSERT_NO_FATAL_FAILURE(run_all({"DROP TABLE DC_TAB", "DROP TYPE DC_T1 CASCADE"}));
    EXPECT_EQ(first_text(dba, "SELECT CAST(COUNT(*) AS VARCHAR(5)) FROM SYS_TYPES WHERE TYPE_NAME IN ('DC_T1', 'DC_T2')"),
              "0");
}

// LM_SQL.BIND and BIND_BY_NAME take the value as text and the type number
// LM_SQL.PARSE's description reports: the value is converted to that type
// (INTEGER, DATE, NUMERIC), a text that does not read as it is refused
// (17003), and a parameter the description types as NULL (1) takes the
// text as it is.
TEST_F(PlMiscE2E, LmSqlBindByTheDescribedType) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all({
        "CREATE TABLE LB_T (ID INT, NAME VARCHAR(10), D DATE, P NUMERIC(6,2))",
        "INSERT INTO LB_T VALUES (7, 'seven', DATE '2024-01-02', 1.5)",
        "INSERT INTO LB_T VALUES (8, 'eight', DATE '2024-03-04', 2.25)",
    }));
    auto run = [](const std::string& sql, const std::string& binds) {
        return "DECLARE h VARCHAR(20); ps LM_SQL.PARA_TAB; cs LM_SQL.COL_TAB; k INT; BEGIN k := LM_SQL.PARSE('" + sql +
               "', h, ps, cs); " + binds + " k := LM_SQL.EXECUTE(h); k := LM_SQL.FETCH(h); "
               ":r := k || ':' || LM_SQL.GET(h, 1, cs(1).TYPE_ID, 0); k := LM_SQL.CLOSE_STMT(h); END;";
    };
    const std::string types =
        "DECLARE h VARCHAR(20); ps LM_SQL.PARA_TAB; cs LM_SQL.COL_TAB; k INT; BEGIN k := LM_SQL.PARSE("
        "'SELECT NAME FROM LB_T WHERE ID = :1 AND D = :2 AND P = :3', h, ps, cs); "
        ":r := ps(1).TYPE_ID || ',' || ps(2).TYPE_ID || ',' || ps(3).TYPE_ID; k := LM_SQL.CLOSE_STMT(h); END;";
    const std::string by_int = run("SELECT NAME FROM LB_T WHERE ID = :1", "k := LM_SQL.BIND(h, 1, ps(1).TYPE_ID, '8');");
    const std::string by_date =
        run("SELECT NAME FROM LB_T WHERE D = :d", "k := LM_SQL.BIND_BY_NAME(h, ':d', ps(1).TYPE_ID, '2024-01-02');");
    const std::string by_num = run("SELECT NAME FROM LB_T WHERE P = :1", "k := LM_SQL.BIND(h, 1, ps(1).TYPE_ID, '2.25');");
    const std::string bad = run("SELECT NAME FROM LB_T WHERE ID = :1", "k := LM_SQL.BIND(h, 1, ps(1).TYPE_ID, 'x');");
    const std::string update =
        "DECLARE h VARCHAR(20); ps LM_SQL.PARA_TAB; cs LM_SQL.COL_TAB; k INT; n VARCHAR(10); BEGIN "
        "k := LM_SQL.PARSE('UPDATE LB_T SET NAME = :n WHERE ID = :i', h, ps, cs); "
        "k := LM_SQL.BIND(h, 1, ps(1).TYPE_ID, 'sept'); k := LM_SQL.BIND(h, 2, ps(2).TYPE_ID, '7'); "
        "k := LM_SQL.EXECUTE(h); SELECT NAME INTO n FROM LB_T WHERE ID = 7; ROLLBACK; :r := k || n; END;";
    const Case cases[] = {
        {types.c_str(), "5,10,7"},
        {by_int.c_str(), "1:eight"},
        {by_date.c_str(), "1:seven"},
        {by_num.c_str(), "1:eight"},
        {bad.c_str(), "E17003"},
        {update.c_str(), "1sept"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// Dynamic SQL binds a named placeholder by its position among the
// placeholders when USING gives no name: EXECUTE IMMEDIATE with INTO,
// without INTO, through a variable of the placeholder's name, two names in
// their order, one name written twice, and OPEN ... FOR ... USING.
TEST_F(PlMiscE2E, DynamicSqlBindsNamedPlaceholdersByPosition) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all({
        "CREATE TABLE DN_T (A INT, B VARCHAR(10))",
        "INSERT INTO DN_T VALUES (1, 'x')",
        "INSERT INTO DN_T VALUES (2, 'y')",
    }));
    const Case cases[] = {
        {"DECLARE n INT; BEGIN EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM DN_T WHERE 1 = :one' INTO n USING 1; "
         ":r := n; END;",
         "2"},
        {"DECLARE n INT; one INT := 2; BEGIN EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM DN_T WHERE A = :one' INTO n "
         "USING one; :r := n; END;",
         "1"},
        {"DECLARE n INT; BEGIN EXECUTE IMMEDIATE 'SELECT :b - :a FROM DUAL' INTO n USING 10, 3; :r := n; END;", "7"},
        {"DECLARE n INT; BEGIN EXECUTE IMMEDIATE 'SELECT :x + :x FROM DUAL' INTO n USING 4; :r := n; END;", "8"},
        {"DECLARE n INT; BEGIN EXECUTE IMMEDIATE 'INSERT INTO DN_T VALUES (:id, :name)' USING 3, 'z'; "
         "SELECT COUNT(*) INTO n FROM DN_T WHERE A = 3 AND B = 'z'; ROLLBACK; :r := n; END;",
         "1"},
        {"DECLARE c SYS_REFCURSOR; v VARCHAR(10); BEGIN OPEN c FOR 'SELECT B FROM DN_T WHERE A = :k' USING 2; "
         "FETCH c INTO v; CLOSE c; :r := v; END;",
         "y"},
        // A placeholder that USING does not reach is still refused.
        {"DECLARE n INT; BEGIN EXECUTE IMMEDIATE 'SELECT :p + :q FROM DUAL' INTO n USING 1; :r := n; END;", "E10036"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// Inside an exception handler SQLCODE and SQLERRM tell of the handled
// error until the handler ends: after an UPDATE or a SELECT INTO of the
// handler, inside its statements (the logging handler's INSERT ...
// VALUES (SQLERRM)), and again after a nested block handled an error of
// its own.
TEST_F(PlMiscE2E, HandlersKeepTheErrorTheyHandle) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all({
        "CREATE TABLE EH_T (A INT)",
        "INSERT INTO EH_T VALUES (1)",
        "CREATE TABLE EH_LOG (CODE INT, MSG VARCHAR(200))",
    }));
    const std::string fail = "BEGIN RAISE_APPLICATION_ERROR(-20001, 'boom'); EXCEPTION WHEN OTHERS THEN ";
    const std::string after_update = fail + "UPDATE EH_T SET A = A; :r := SQLCODE || '|' || SQLERRM; END;";
    const std::string after_select =
        "DECLARE n INT; " + fail + "SELECT A INTO n FROM EH_T; :r := SQLCODE || '|' || SQLERRM || '|' || n; END;";
    const std::string logged = "DECLARE m VARCHAR(200); c INT; " + fail +
                               "INSERT INTO EH_LOG VALUES (SQLCODE, SQLERRM); SELECT CODE, MSG INTO c, m FROM "
                               "EH_LOG; DELETE FROM EH_LOG; :r := c || '|' || m; END;";
    const std::string nested = fail + "BEGIN RAISE_APPLICATION_ERROR(-20002, 'inner'); EXCEPTION WHEN OTHERS THEN "
                                      "NULL; END; :r := SQLCODE || '|' || SQLERRM; END;";
    const Case cases[] = {
        {after_update.c_str(), "20001|boom"},
        {after_select.c_str(), "20001|boom|1"},
        {logged.c_str(), "20001|boom"},
        {nested.c_str(), "20001|boom"},
        {"SELECT CAST(COUNT(*) AS VARCHAR(5)) FROM EH_LOG", "0"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// A cursor FOR loop's arguments given by name (p => v) go to the formal of
// that name, after positional ones too; a name that is no formal is
// refused (10023).
TEST_F(PlMiscE2E, CursorArgumentsByName) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all({
        "CREATE TABLE CA_T (A INT)",
        "BEGIN FOR i IN 1..9 LOOP INSERT INTO CA_T VALUES (i); END LOOP; END;",
    }));
    const std::string decl = "DECLARE CURSOR c(p_min INT, p_max INT) IS SELECT COUNT(*) AS n, MIN(A) AS lo FROM CA_T "
                             "WHERE A BETWEEN p_min AND p_max; BEGIN ";
    const std::string for_named = decl + "FOR r IN c(p_max => 5, p_min => 2) LOOP :r := r.n || ',' || r.lo; END LOOP; END;";
    const std::string mixed = decl + "FOR r IN c(4, p_max => 9) LOOP :r := r.n || ',' || r.lo; END LOOP; END;";
    const std::string unknown = decl + "FOR r IN c(p_max => 5, p_lo => 2) LOOP :r := r.n; END LOOP; END;";
    const Case cases[] = {
        {for_named.c_str(), "4,2"},
        {mixed.c_str(), "6,4"},
        {unknown.c_str(), "E19212"},  // the compile error lists 10023
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// The logging pattern: a trigger calls an autonomous-transaction procedure
// that commits its own row; the firing statement's transaction is not
// committed by it (a rollback takes the change back, the log row stays). A
// trigger's plain procedure still may not commit (11013).
TEST_F(PlMiscE2E, AutonomousProcedureCommitsFromATrigger) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all({
        "CREATE TABLE AU_T (A INT)",
        "CREATE TABLE AU_LOG (MSG VARCHAR(40))",
        "CREATE TABLE AU_PLAIN (A INT)",
        "CREATE OR REPLACE PROCEDURE AU_NOTE(M VARCHAR) AS PRAGMA AUTONOMOUS_TRANSACTION; BEGIN "
        "INSERT INTO AU_LOG VALUES (M); COMMIT; END;",
        "CREATE OR REPLACE PROCEDURE AU_COMMITS AS BEGIN COMMIT; END;",
        "CREATE OR REPLACE TRIGGER AU_TRG AFTER INSERT ON AU_T FOR EACH ROW BEGIN AU_NOTE('row ' || NEW.A); END;",
        "CREATE OR REPLACE TRIGGER AU_PLAIN_TRG AFTER INSERT ON AU_PLAIN FOR EACH ROW BEGIN AU_COMMITS; END;",
    }));
    const Case cases[] = {
        {"BEGIN INSERT INTO AU_T VALUES (7); ROLLBACK; :r := 'done'; END;", "done"},
        {"SELECT CAST(COUNT(*) AS VARCHAR(5)) FROM AU_T", "0"},
        {"SELECT MSG FROM AU_LOG", "row 7"},
        {"BEGIN INSERT INTO AU_PLAIN VALUES (1); :r := 'inserted'; END;", "E11013"},
        {"SELECT CAST(COUNT(*) AS VARCHAR(5)) FROM AU_PLAIN", "0"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// A NULL assigned to a NOT NULL variable is refused (16005) and the variable
// keeps its value.
TEST_F(PlMiscE2E, NotNullVariableKeepsItsValue) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const Case cases[] = {
        {"DECLARE v INTEGER NOT NULL := 1; w INTEGER; BEGIN BEGIN v := w; EXCEPTION WHEN OTHERS THEN NULL; END; "
         ":r := v; END;",
         "1"},
        {"DECLARE v VARCHAR(5) NOT NULL := 'a'; BEGIN v := 'b'; BEGIN v := NULL; EXCEPTION WHEN OTHERS THEN "
         ":r := v || SQLCODE; END; END;",
         "b16005"},
        {"DECLARE v INTEGER NOT NULL := 1; w INTEGER; BEGIN v := w; END;", "E16005"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// A request parameter the block assigns reads back what was assigned, as a
// variable does, whatever wrote it (an assignment, an OUT argument) and
// wherever it is read (a loop, a declaration, a handler, a nested
// routine); one the client sent a value for starts from that value.
TEST_F(PlMiscE2E, AssignedParameterReadsBack) {
    ASSERT_NO_FATAL_FAILURE(boot());
    DlParam s{};
    s.type = 30;
    s.kind = 1;
    s.name = (char*)"s";
    s.data = (char*)"ab";
    s.len = 2;
    DlParam n{};
    int32_t five = 5;
    n.type = 5;
    n.kind = 1;
    n.name = (char*)"n";
    n.data = (char*)&five;
    n.len = 4;
    const Case cases[] = {
        {"BEGIN :r := 'a'; :r := :r || 'x'; END;", "ax"},
        {"BEGIN :r := :r || 'x'; END;", "x"},
        {"BEGIN :r := 'a longer text'; :r := :r; :s := :s; :r := :r || :s; END;", "a longer textab"},
        {"BEGIN :r := ''; FOR i IN 1..3 LOOP :r := :r || i; END LOOP; END;", "123"},
        {"BEGIN :s := :s || 'c'; :r := :s; END;", "abc"},
        {"BEGIN :n := :n + 1; :n := :n * 2; :r := :n; END;", "12"},
        {"DECLARE v VARCHAR(10) := :s || 'd'; BEGIN :r := v; END;", "abd"},
        {"BEGIN PROCEDURE p(o OUT VARCHAR) IS BEGIN o := 'po'; END; p(:r); :r := :r || '!'; END;", "po!"},
        {"BEGIN :r := 'e'; RAISE_APPLICATION_ERROR(-20001, 'x'); EXCEPTION WHEN OTHERS THEN "
         ":r := :r || SQLCODE; END;",
         "e20001"},
        {"BEGIN FUNCTION g RETURN VARCHAR IS BEGIN RETURN :r || 'g'; END; :r := 'a'; :r := g; END;", "ag"},
    };
    check(cases, sizeof cases / sizeof cases[0], {s, n});

    // CLOB and BLOB binds (IN OUT, the client's values "ab" and 0x0102)
    // read back what the block assigned, short and long, and the client
    // gets the last value.
    std::string text = "ab", bytes = "\x01\x02";
    DlParam c{};
    c.type = 32;
    c.kind = 1;
    c.name = (char*)"c";
    c.data = text.data();
    c.len = (int32_t)text.size();
    DlParam b{};
    b.type = 34;
    b.kind = 1;
    b.name = (char*)"b";
    b.data = bytes.data();
    b.len = (int32_t)bytes.size();
    const Case lobs[] = {
        {"BEGIN :c := 'a'; :c := :c || 'x'; :r := :c; END;", "ax"},
        {"BEGIN :c := :c || 'y'; :r := LENGTH(:c) || :c; END;", "3aby"},
        {"BEGIN :c := RPAD('x', 5000, 'x'); :c := :c || 'e'; :r := LENGTH(:c) || SUBSTR(:c, 4999); END;", "5001xxe"},
        {"DECLARE v CLOB; BEGIN :c := NULL; v := :c; :r := NVL(LENGTH(v), -1); END;", "-1"},
        {"DECLARE v CLOB; BEGIN v := :c; :c := 'new'; :r := v || :c; v := :c; :c := 'x'; :r := :r || v; END;",
         "abnewnew"},
        {"BEGIN :b := :b2; :r := LENGTH(:b) || RAWTOHEX(:b); END;", "3AABBCC"},
        {"BEGIN :b := NULL; :r := NVL(LENGTH(:b), -1); END;", "-1"},
    };
    std::string three = "\xaa\xbb\xcc";
    DlParam b2 = b;
    b2.kind = 0;
    b2.name = (char*)"b2";
    b2.data = three.data();
    b2.len = 3;
    check(lobs, sizeof lobs / sizeof lobs[0], {c, b, b2});
    Reply rep = run_block(dba, "BEGIN :c := :c || 'z'; :c := :c || :c; END;", {c});
    int32_t type = 0;
    LMVar* v = rep.res ? dl_get_out_param(rep.res, 1, &type) : nullptr;
    ASSERT_NE(v, nullptr) << rep.error;
    EXPECT_EQ(std::to_string(type) + ":" + std::string((const char*)v->value.ptr, v->len), "32:abzabz");
}

// RETURNING ROWID INTO of an UPDATE, a DELETE and an INSERT gives the
// ROWID a SELECT reads for the same row (also as OLD.ROWID and qualified
// by the table), into a ROWID or a VARCHAR variable, alone or beside a
// column, one row at a time or the rows of a multi-row change through
// BULK COLLECT.
TEST_F(PlMiscE2E, ReturningRowidIntoAVariable) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(run_all({
        "CREATE TABLE RR_T(ID INT PRIMARY KEY, V INT)",
        "INSERT INTO RR_T VALUES (1, 10), (2, 20), (3, 30), (4, 40)",
    }));
    const Case cases[] = {
        {"DECLARE r VARCHAR(40); s VARCHAR(40); BEGIN "
         "UPDATE RR_T SET V = V + 1 WHERE ID = 1 RETURNING ROWID INTO r; "
         "SELECT ROWID INTO s FROM RR_T WHERE ID = 1; :r := CASE WHEN r = s THEN 'same' ELSE r || '/' || s END; END;",
         "same"},
        {"DECLARE r ROWID; n INT; k INT; BEGIN "
         "UPDATE RR_T SET V = V + 1 WHERE ID = 2 RETURNING V, ROWID INTO n, r; "
         "SELECT COUNT(*) INTO k FROM RR_T WHERE ROWID = r AND ID = 2; :r := n || '/' || k; END;",
         "21/1"},
        {"DECLARE r VARCHAR(40); s VARCHAR(40); t VARCHAR(40); BEGIN SELECT ROWID INTO t FROM RR_T WHERE ID = 1; "
         "UPDATE RR_T SET V = V + 1 WHERE ID = 1 RETURNING RR_T.ROWID, OLD.ROWID INTO r, s; "
         ":r := CASE WHEN r = t AND s = t THEN 'same' ELSE r || '/' || s || '/' || t END; END;",
         "same"},
        {"DECLARE r VARCHAR(40); s VARCHAR(40); BEGIN SELECT ROWID INTO s FROM RR_T WHERE ID = 3; "
         "DELETE FROM RR_T WHERE ID = 3 RETURNING ROWID INTO r; "
         ":r := CASE WHEN r = s THEN 'same' ELSE r || '/' || s END; END;",
         "same"},
        {"DECLARE r VARCHAR(40); s VARCHAR(40); BEGIN "
         "INSERT INTO RR_T VALUES (5, 50) RETURNING ROWID INTO r; "
         "SELECT ROWID INTO s FROM RR_T WHERE ID = 5; :r := CASE WHEN r = s THEN 'same' ELSE r || '/' || s END; END;",
         "same"},
        {"DECLARE TYPE rt IS TABLE OF ROWID; a rt; n INT := 0; k INT; BEGIN "
         "UPDATE RR_T SET V = V + 1 WHERE ID IN (1, 2, 4) RETURNING ROWID BULK COLLECT INTO a; "
         "FOR i IN 1..a.COUNT LOOP SELECT COUNT(*) INTO k FROM RR_T WHERE ROWID = a(i) AND ID IN (1, 2, 4); "
         "n := n + k; END LOOP; :r := a.COUNT || '/' || n; END;",
         "3/3"},
        // Two ROWID values compared as a condition (IF, CASE WHEN, NOT, <>),
        // which have no typed compare-and-jump: a compile error before.
        {"DECLARE r ROWID; s ROWID; t ROWID; BEGIN "
         "SELECT ROWID INTO r FROM RR_T WHERE ID = 1; SELECT ROWID INTO s FROM RR_T WHERE ID = 1; "
         "SELECT ROWID INTO t FROM RR_T WHERE ID = 2; :r := ''; "
         "IF r = s THEN :r := :r || 'eq'; END IF; IF r <> t THEN :r := :r || ',ne'; END IF; "
         "IF NOT (r = t) THEN :r := :r || ',not'; END IF; "
         ":r := :r || CASE WHEN r = t THEN ',bad' ELSE ',case' END; "
         "t := NULL; IF r = t OR NOT (r = t) THEN :r := :r || ',null'; END IF; END;",
         "eq,ne,not,case"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

}  // namespace
