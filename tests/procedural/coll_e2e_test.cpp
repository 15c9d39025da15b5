// Records and collections in anonymous blocks, over the wire against the
// real executable: the methods of nested tables, varrays and index-by
// tables, subscripts and their errors, copies, records, BULK COLLECT and
// session variables. Each block writes its answer into the request
// parameter :r (CHAR); a failed block answers "E<code>".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "links/native.h"
#include "tests/procedural/pl_wire.h"
#include "tests/support/test_server.h"

namespace {

struct Case {
    const char* block;
    const char* expect;  // the text of :r, "-" NULL, "E<code>" an error
};

// Declarations shared by the cases: a nested table, a varray of limit 5 and
// index-by tables keyed by INTEGER and VARCHAR.
const char* const kTypes =
    "TYPE nt IS TABLE OF INTEGER; TYPE va IS VARRAY(5) OF INTEGER; "
    "TYPE it IS TABLE OF VARCHAR(20) INDEX BY INTEGER; TYPE st IS TABLE OF INTEGER INDEX BY VARCHAR(20); ";

class PlCollE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    // The tests run one after another on one server (one per lumo.ini);
    // their objects have names of their own.
    PlCollE2E() : ServerTest("e2e_plcoll_") { share_server(); }
    void boot() {
        ASSERT_NO_FATAL_FAILURE(start(""));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    void exec(const char* sql) {
        Reply rep = run_block(dba, sql);
        ASSERT_EQ(rep.error, "") << sql;
    }
    // Each case's block is "DECLARE <types> <block>".
    void check(const Case* cases, size_t n, bool with_types = true) {
        for (size_t i = 0; i < n; i++) {
            std::string b = std::string("DECLARE ") + (with_types ? kTypes : "") + cases[i].block;
            Reply rep = run_block(dba, b);
            EXPECT_EQ(rep.answer, cases[i].expect) << b << "\n" << rep.error;
            if (rep.answer.rfind("connection lost", 0) == 0) {
                ADD_FAILURE() << srv.out();
                return;
            }
        }
        EXPECT_EQ(run_block(dba, "BEGIN :r := 'alive'; END;").answer, "alive");
    }
};

TEST_F(PlCollE2E, NestedTableMethods) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const Case cases[] = {
        {"t nt := nt(10, 20, 30); BEGIN :r := t.COUNT || ',' || t.FIRST || ',' || t.LAST || ',' || t(2); END;",
         "3,1,3,20"},
        // Uninitialised (atomically NULL): COUNT 1258, EXISTS false, NEXT(NULL) NULL, stores 1258.
        {"t nt; BEGIN t := NULL; :r := t.COUNT; END;", "E10119"},
        {"t nt; BEGIN t := NULL; IF t.EXISTS(1) THEN :r := 'y'; ELSE :r := 'n'; END IF; END;", "n"},
        {"t nt; BEGIN t := NULL; :r := NVL(TO_CHAR(t.NEXT(NULL)), 'null'); END;", "null"},
        {"t nt; BEGIN t := NULL; t(1) := 5; END;", "E10119"},
        {"t nt := nt(); BEGIN t.EXTEND; t(1) := 5; t(NULL) := 6; END;", "E17098"},
        {"t nt := nt(1, 2, 3); BEGIN :r := t(4); END;", "E5210"},
        {"t nt := nt(1, 2, 3); BEGIN :r := t(0); END;", "E5210"},
        {"t nt := nt(1, 2, 3); BEGIN :r := NVL(TO_CHAR(t(NULL)), 'null'); END;", "null"},
        // DELETE(i), reading the deleted member, reviving it.
        {"t nt := nt(1, 2, 3, 4, 5); s VARCHAR(60); BEGIN t.DELETE(3); s := t.COUNT || ',' || t.LAST || ',' || "
         "t.NEXT(2) || ',' || t.PRIOR(4); IF NOT t.EXISTS(3) THEN s := s || ',gone'; END IF; t(3) := 5; "
         ":r := s || ',' || t.COUNT || ',' || t(3); END;",
         "4,5,4,2,gone,5,5"},
        {"t nt := nt(1, 2, 3); BEGIN t.DELETE(2); :r := t(2); END;", "E5149"},
        {"t nt := nt(1, 2, 3, 4, 5); BEGIN t.DELETE(2, 4); :r := t.COUNT || ',' || t.FIRST || ',' || t.NEXT(1); END;",
         "2,1,5"},
        {"t nt := nt(1, 2, 3); BEGIN t.DELETE(-5, 2); t.DELETE(0); t.DELETE(3, 1); :r := t.COUNT || ',' || t.FIRST; END;",
         "1,3"},
        {"t nt := nt(1, 2, 3); s VARCHAR(60); BEGIN t.DELETE; s := t.COUNT || ',' || NVL(TO_CHAR(t.FIRST), 'null'); "
         "t.EXTEND; :r := s || ',' || t.COUNT || ',' || t.FIRST; END;",
         "0,null,1,4"},
        {"t nt := nt(1, 2, 3); BEGIN :r := t.NEXT(-10) || ',' || NVL(TO_CHAR(t.NEXT(3)), 'null') || ',' || "
         "t.PRIOR(100) || ',' || NVL(TO_CHAR(t.PRIOR(1)), 'null'); END;",
         "1,null,3,null"},
        // EXTEND forms, TRIM, LIMIT.
        {"t nt := nt(7, 8); BEGIN t.EXTEND(2); t.EXTEND(2, 1); :r := t.COUNT || ',' || NVL(TO_CHAR(t(3)), 'null') || ','"
         " || t(6); END;",
         "6,null,7"},
        {"t nt := nt(1); BEGIN t.EXTEND(-1); END;", "E17005"},
        {"t nt := nt(1, 2, 3); BEGIN t.EXTEND(2, 5); END;", "E5210"},
        {"t nt := nt(1, 2, 3, 4, 5); s VARCHAR(60); BEGIN t.TRIM(2); s := t.COUNT || ',' || t.LAST; t.EXTEND(1); "
         ":r := s || ',' || NVL(TO_CHAR(t(4)), 'null'); END;",
         "3,3,null"},
        {"t nt := nt(1, 2, 3); BEGIN t.TRIM(4); END;", "E5210"},
        {"t nt := nt(); BEGIN t.TRIM; END;", "E5210"},
        {"t nt := nt(1); BEGIN t.TRIM(-1); END;", "E17005"},
        {"t nt := nt(1); BEGIN :r := NVL(TO_CHAR(t.LIMIT), 'null'); END;", "null"},
        // A member too long for the element type.
        {"TYPE ct IS TABLE OF VARCHAR(3); c ct := ct('abc'); BEGIN c(1) := 'abcd'; END;", "E17090"},
        {"TYPE ct IS TABLE OF VARCHAR(3); c ct := ct('abc'); BEGIN c(1) := '中文字'; :r := c(1); END;", "中文字"},
        // Past the first block of 1,000 cells.
        {"t nt := nt(); BEGIN t.EXTEND(2500); t(2500) := 9; t(1001) := 8; :r := t.COUNT || ',' || t(2500) || ',' || "
         "t(1001); END;",
         "2500,9,8"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(PlCollE2E, VarrayMethods) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const Case cases[] = {
        {"v va := va(1, 2, 3); BEGIN :r := v.COUNT || ',' || v.LIMIT || ',' || v.FIRST || ',' || v.LAST || ',' || v(3); END;",
         "3,5,1,3,3"},
        // Uninitialised: COUNT NULL.
        {"v va; BEGIN v := NULL; :r := NVL(TO_CHAR(v.COUNT), 'null'); END;", "null"},
        {"v va; BEGIN v := NULL; v(1) := 1; END;", "E10119"},
        {"v va := va(1, 2); BEGIN :r := v(NULL); END;", "E17098"},
        {"v va := va(1, 2); BEGIN v(NULL) := 3; END;", "E17098"},
        {"v va := va(1, 2); BEGIN :r := v(3); END;", "E5210"},
        {"v va := va(1, 2, 3, 4); BEGIN v.EXTEND(2); END;", "E5210"},
        {"v va := va(1, 2, 3, 4, 5); BEGIN v.EXTEND; END;", "E19193"},
        {"v va := va(1, 2, 3, 4, 5, 6); BEGIN NULL; END;", "E19212"},
        {"v va := va(1); BEGIN v.EXTEND(-1); END;", "E17005"},
        {"v va := va(); BEGIN v.TRIM; :r := v.COUNT; END;", "0"},
        {"v va := va(1, 2, 3); BEGIN v.TRIM(2); v.EXTEND(2, 1); :r := v.COUNT || ',' || v(3); END;", "3,1"},
        {"v va := va(1); BEGIN v.TRIM(-1); END;", "E17005"},
        // DELETE empties; a later EXTEND continues after the old last; an
        // assignment revives a deleted slot, and EXISTS follows the slot.
        {"v va := va(1, 2, 3); s VARCHAR(60); BEGIN v.DELETE; s := v.COUNT || ',' || NVL(TO_CHAR(v.FIRST), 'null'); "
         "IF NOT v.EXISTS(1) THEN s := s || ',no1'; END IF; v(3) := 7; IF v.EXISTS(3) THEN s := s || ',has3'; END IF; "
         ":r := s || ',' || v(3) || ',' || v.COUNT; END;",
         "0,null,no1,has3,7,1"},
        {"v va := va(1, 2, 3); BEGIN v.DELETE; :r := v(2); END;", "E17088"},
        {"v va := va(1, 2); BEGIN v.DELETE(1); END;", "E19212"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(PlCollE2E, IndexByTables) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const Case cases[] = {
        {"t it; BEGIN t(5) := 'five'; t(-3) := 'minus'; t(10) := 'ten'; :r := t.COUNT || ',' || t.FIRST || ',' || "
         "t.LAST || ',' || t.NEXT(-3) || ',' || t.PRIOR(5) || ',' || t(10); END;",
         "3,-3,10,5,-3,ten"},
        {"t it; BEGIN t(1) := 'a'; :r := t(2); END;", "E19009"},
        {"t it; BEGIN t(1) := 'a'; :r := NVL(TO_CHAR(t.NEXT(0)), 'null') || ',' || NVL(TO_CHAR(t.PRIOR(7)), 'null'); END;",
         "null,null"},
        {"t it; BEGIN :r := NVL(TO_CHAR(t.FIRST), 'null') || ',' || t.COUNT || ',' || NVL(TO_CHAR(t.LIMIT), 'null'); END;",
         "null,0,null"},
        {"t it; BEGIN t := NULL; :r := NVL(TO_CHAR(t.COUNT), 'null'); END;", "null"},
        // Keys 1, 5, 8, 12: DELETE(10, 3) nothing, DELETE(2, 9) 5 and 8.
        {"t it; s VARCHAR(60); BEGIN t(1) := 'a'; t(5) := 'b'; t(8) := 'c'; t(12) := 'd'; t.DELETE(10, 3); "
         "s := t.COUNT; t.DELETE(2, 9); s := s || ',' || t.COUNT || ',' || t.NEXT(1); t.DELETE(12); "
         "s := s || ',' || t.COUNT; t.DELETE; :r := s || ',' || t.COUNT; END;",
         "4,2,12,1,0"},
        // VARCHAR keys iterate in the collation's order; case folds to one key.
        {"t st; k VARCHAR(20); s VARCHAR(60); BEGIN t('pear') := 1; t('Apple') := 2; t('fig') := 3; t('APPLE') := 4; "
         "k := t.FIRST; WHILE k IS NOT NULL LOOP s := s || k || '=' || t(k) || ';'; k := t.NEXT(k); END LOOP; "
         ":r := t.COUNT || ':' || s; END;",
         "3:Apple=4;fig=3;pear=1;"},
        {"t st; BEGIN t('b') := 1; IF t.EXISTS('B') AND NOT t.EXISTS('c') THEN :r := 'ok'; END IF; END;", "ok"},
        {"t it; BEGIN t.EXTEND; END;", "E19212"},
        {"TYPE bt IS TABLE OF INTEGER INDEX BY BLOB; t bt; BEGIN NULL; END;", "E19212"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// Random inserts and deletes in an index-by table, compared with a sorted
// reference kept here: the block prints the keys in order.
TEST_F(PlCollE2E, IndexByMatchesSortedReference) {
    ASSERT_NO_FATAL_FAILURE(boot());
    std::mt19937 gen(76);
    std::map<int, int> ref;
    std::string ops;
    for (int i = 0; i < 10000; i++) {
        int k = (int)(gen() % 2001) - 1000;
        if (gen() % 3 == 0) {
            ops += "t.DELETE(" + std::to_string(k) + ");";
            ref.erase(k);
        } else {
            ops += "t(" + std::to_string(k) + "):=" + std::to_string(i) + ";";
            ref[k] = i;
        }
    }
    std::string block = "DECLARE TYPE it IS TABLE OF INTEGER INDEX BY INTEGER; t it; k INTEGER; n INTEGER := 0; "
                        "h BIGINT := 0; BEGIN " + ops +
                        " k := t.FIRST; WHILE k IS NOT NULL LOOP n := n + 1; h := MOD(h * 31 + k * 7 + t(k), 1000000007); "
                        "k := t.NEXT(k); END LOOP; :r := t.COUNT || ',' || n || ',' || h; END;";
    // C++'s % keeps the sign of a negative sum, as MOD does in the block.
    int64_t h = 0;
    for (auto& kv : ref) h = (h * 31 + kv.first * 7 + kv.second) % 1000000007;
    Reply rep = run_block(dba, block);
    EXPECT_EQ(rep.answer, std::to_string(ref.size()) + "," + std::to_string(ref.size()) + "," + std::to_string(h))
        << rep.error;
}

TEST_F(PlCollE2E, RecordsAndCopies) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(exec("CREATE TABLE EMP (ID INTEGER, NAME VARCHAR(20), SAL NUMERIC(10,2))"));
    ASSERT_NO_FATAL_FAILURE(exec("INSERT INTO EMP VALUES (1, 'ann', 10.5)"));
    ASSERT_NO_FATAL_FAILURE(exec("INSERT INTO EMP VALUES (2, 'bob', 20)"));
    const Case cases[] = {
        {"TYPE pt IS RECORD (x INTEGER := 3, y VARCHAR(10)); p pt; q pt; BEGIN p.y := 'a'; q := p; q.x := 4; "
         ":r := p.x || p.y || ',' || q.x || q.y; END;",
         "3a,4a"},
        {"TYPE pt IS RECORD (x INTEGER, y VARCHAR(10)); p pt; BEGIN p := pt(1, 'b'); :r := p.x || p.y; END;", "1b"},
        {"TYPE pt IS RECORD (x INTEGER); p pt; BEGIN :r := p.z; END;", "E19212"},
        {"TYPE pt IS RECORD (x INTEGER); p pt; BEGIN p := pt(1, 2); END;", "E19212"},
        // Copies: changing one collection leaves the other as it was.
        {"TYPE nt IS TABLE OF VARCHAR(20); a nt := nt('x', 'y'); b nt; BEGIN b := a; b(1) := 'changed'; b.EXTEND; "
         ":r := a(1) || a.COUNT || ',' || b(1) || b.COUNT; END;",
         "x2,changed3"},
        // A table of records: fields through subscripts, EXTEND makes empty records.
        {"TYPE pt IS RECORD (x INTEGER, y VARCHAR(10)); TYPE pts IS TABLE OF pt; t pts := pts(); BEGIN t.EXTEND(2); "
         "t(2).x := 7; t(2).y := 'q'; t(1).x := 1; :r := t(1).x || ',' || t(2).x || t(2).y; END;",
         "1,7q"},
        // Index-by tables of records make the member on a new key.
        {"TYPE pt IS RECORD (x INTEGER); TYPE pti IS TABLE OF pt INDEX BY INTEGER; t pti; BEGIN t(7).x := 70; "
         "t(3).x := 30; :r := t.COUNT || ',' || t.FIRST || ',' || t(7).x; END;",
         "2,3,70"},
        // %ROWTYPE of a table, SELECT INTO a record, INTO a field and an element.
        {"e EMP%ROWTYPE; BEGIN SELECT * INTO e FROM EMP WHERE ID = 2; :r := e.ID || e.NAME || e.SAL; END;", "2bob20"},
        {"e EMP%ROWTYPE; BEGIN e.NAME := 'z'; SELECT NAME INTO e.NAME FROM EMP WHERE ID = 1; :r := e.NAME; END;", "ann"},
        {"TYPE nt IS TABLE OF VARCHAR(20); t nt := nt('a', 'b'); BEGIN SELECT NAME INTO t(2) FROM EMP WHERE ID = 2; "
         ":r := t(1) || t(2); END;",
         "abob"},
        {"e EMP%ROWTYPE; f EMP%ROWTYPE; BEGIN SELECT * INTO e FROM EMP WHERE ID = 1; f := e; "
         "IF f.NAME = e.NAME AND f.SAL = e.SAL THEN :r := 'same'; END IF; END;",
         "same"},
        {"e NOPE%ROWTYPE; BEGIN NULL; END;", "E19212"},
        // A field read inside the statement is a bind.
        {"e EMP%ROWTYPE; BEGIN e.ID := 2; SELECT NAME INTO e.NAME FROM EMP WHERE ID = e.ID; :r := e.NAME; END;", "bob"},
        {"TYPE nt IS TABLE OF INTEGER; k nt := nt(2); s VARCHAR(20); BEGIN SELECT NAME INTO s FROM EMP WHERE ID = k(1); "
         ":r := s; END;",
         "bob"},
    };
    check(cases, sizeof cases / sizeof cases[0], false);
    // A stored routine depends on the table and the view whose %ROWTYPE it
    // declares: a change of their rows' shape reaches it.
    ASSERT_NO_FATAL_FAILURE(exec("CREATE VIEW EMPV AS SELECT ID, NAME FROM EMP"));
    ASSERT_NO_FATAL_FAILURE(exec("CREATE PROCEDURE EMP_RT AS e EMP%ROWTYPE; v EMPV%ROWTYPE; BEGIN NULL; END;"));
    const Case deps[] = {
        {"n INT; BEGIN SELECT COUNT(*) INTO n FROM SYS_DEPENDS D, SYS_OBJECTS P, SYS_OBJECTS O WHERE "
         "D.OBJ_ID2 = P.OBJ_ID AND P.OBJ_NAME = 'EMP_RT' AND D.OBJ_ID1 = O.OBJ_ID AND O.OBJ_NAME IN ('EMP', 'EMPV'); "
         ":r := n; END;",
         "2"},
        // It asks for no right of its own: the routine still runs.
        {"BEGIN EMP_RT; :r := 'ran'; END;", "ran"},
    };
    check(deps, sizeof deps / sizeof deps[0], false);
}

// Collection declarations prefix every block of these cases.
TEST_F(PlCollE2E, BulkCollect) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(exec("CREATE TABLE B (ID INTEGER, NAME VARCHAR(20))"));
    ASSERT_NO_FATAL_FAILURE(exec("DECLARE i INTEGER := 1; BEGIN WHILE i <= 10000 LOOP INSERT INTO B VALUES (i, 'n' || i); "
                                 "i := i + 1; END LOOP; END;"));
    const Case cases[] = {
        {"TYPE nt IS TABLE OF INTEGER; TYPE vt IS TABLE OF VARCHAR(20); a nt; b vt; BEGIN "
         "SELECT ID, NAME BULK COLLECT INTO a, b FROM B ORDER BY ID; :r := a.COUNT || ',' || a(10000) || ',' || b(5); END;",
         "10000,10000,n5"},
        {"TYPE rt IS TABLE OF B%ROWTYPE; t rt; BEGIN SELECT * BULK COLLECT INTO t FROM B ORDER BY ID; "
         ":r := t.COUNT || ',' || t(300).ID || t(300).NAME || ',' || t(10000).NAME; END;",
         "10000,300n300,n10000"},
        {"TYPE it IS TABLE OF VARCHAR(20) INDEX BY INTEGER; t it; BEGIN t(100) := 'x'; "
         "SELECT NAME BULK COLLECT INTO t FROM B WHERE ID BETWEEN 5 AND 7 ORDER BY ID; "
         ":r := t.COUNT || ',' || t.FIRST || ',' || t(3); END;",
         "3,1,n7"},
        // No row: the targets are emptied, nothing raised.
        {"TYPE nt IS TABLE OF INTEGER; a nt := nt(1, 2); BEGIN SELECT ID BULK COLLECT INTO a FROM B WHERE ID < 0; "
         ":r := a.COUNT; END;",
         "0"},
        {"TYPE va IS VARRAY(2) OF INTEGER; v va := va(); BEGIN SELECT ID BULK COLLECT INTO v FROM B; END;", "E19193"},
        // The limit holds for every way in: a FETCH with a LIMIT above it,
        // RETURNING of more rows; the rows up to the limit stay.
        {"TYPE va IS VARRAY(2) OF INTEGER; v va := va(); CURSOR c IS SELECT ID FROM B ORDER BY ID; BEGIN OPEN c; "
         "FETCH c BULK COLLECT INTO v LIMIT 2; :r := v.COUNT || v(2); FETCH c BULK COLLECT INTO v LIMIT 3; END;",
         "E19193"},
        {"TYPE va IS VARRAY(2) OF INTEGER; v va := va(); CURSOR c IS SELECT ID FROM B ORDER BY ID; BEGIN OPEN c; "
         "FETCH c BULK COLLECT INTO v LIMIT 2; :r := v.COUNT || v(2); END;",
         "22"},
        {"TYPE va IS VARRAY(1) OF INTEGER; v va := va(); BEGIN UPDATE B SET NAME = NAME WHERE ID <= 2 "
         "RETURNING ID BULK COLLECT INTO v; END;",
         "E19193"},
        // An uninitialised collection is no target (1060), as the rule says:
        // nothing is fetched into it.
        {"TYPE va IS VARRAY(2) OF INTEGER; v va; BEGIN v := NULL; SELECT ID BULK COLLECT INTO v FROM B; END;", "E19214"},
        {"TYPE st IS TABLE OF INTEGER INDEX BY VARCHAR(10); t st; BEGIN SELECT ID BULK COLLECT INTO t FROM B; END;",
         "E19212"},
        {"n INTEGER; BEGIN SELECT ID BULK COLLECT INTO n FROM B; END;", "E19212"},
        // Dynamic SQL and RETURNING collect too.
        {"TYPE nt IS TABLE OF INTEGER; a nt; BEGIN EXECUTE IMMEDIATE 'SELECT ID FROM B WHERE ID > :1 ORDER BY ID' "
         "BULK COLLECT INTO a USING 9990; :r := a.COUNT || ',' || a(1); END;",
         "10,9991"},
        {"TYPE rt IS TABLE OF B%ROWTYPE; t rt; BEGIN EXECUTE IMMEDIATE 'SELECT * FROM B WHERE ID <= 2 ORDER BY ID' "
         "BULK COLLECT INTO t; :r := t.COUNT || t(2).NAME; END;",
         "2n2"},
        {"TYPE nt IS TABLE OF INTEGER; a nt; BEGIN UPDATE B SET NAME = NAME WHERE ID <= 5 RETURNING ID BULK COLLECT INTO a; "
         ":r := a.COUNT; END;",
         "5"},
        // Into a record field and into collection elements that hold a
        // collection; an uninitialised one is no target (1060).
        {"TYPE nt IS TABLE OF INTEGER; TYPE rt IS RECORD (A nt, K INTEGER); x rt; BEGIN x.A := nt(); x.K := 1; "
         "SELECT ID BULK COLLECT INTO x.A FROM B WHERE ID <= 4 ORDER BY ID; :r := x.A.COUNT || x.A(4) || x.K; END;",
         "441"},
        {"TYPE nt IS TABLE OF INTEGER; TYPE tt IS TABLE OF nt; TYPE it IS TABLE OF nt INDEX BY VARCHAR(5); "
         "x tt := tt(nt(), nt(9)); y it; CURSOR c IS SELECT ID FROM B ORDER BY ID DESC; BEGIN y('k') := nt(); "
         "SELECT ID BULK COLLECT INTO x(2) FROM B WHERE ID <= 3 ORDER BY ID; OPEN c; FETCH c BULK COLLECT INTO y('k') LIMIT 2; "
         ":r := x(1).COUNT || x(2).COUNT || x(2)(3) || y('k')(2); END;",
         "0339999"},
        {"TYPE nt IS TABLE OF INTEGER; TYPE rt IS RECORD (A nt); x rt; BEGIN SELECT ID BULK COLLECT INTO x.A FROM B; END;",
         "E19214"},
        {"TYPE nt IS TABLE OF INTEGER; TYPE tt IS TABLE OF nt; x tt := tt(nt()); BEGIN "
         "SELECT ID BULK COLLECT INTO x(2) FROM B; END;",
         "E5210"},
    };
    check(cases, sizeof cases / sizeof cases[0], false);
}

TEST_F(PlCollE2E, Forall) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(exec("CREATE TABLE F (ID INTEGER, V VARCHAR(20))"));
    ASSERT_NO_FATAL_FAILURE(exec("CREATE PROCEDURE F_ADD(K INTEGER, S VARCHAR) AS BEGIN INSERT INTO F VALUES (K, S); END;"));
    ASSERT_NO_FATAL_FAILURE(exec("CREATE PROCEDURE F_NOP(K INTEGER) AS BEGIN NULL; END;"));
    const Case cases[] = {
        // RETURNING ... BULK COLLECT collects the rows of every element, in
        // element order; the collection's earlier contents are replaced.
        {"TYPE nt IS TABLE OF INTEGER; TYPE vt IS TABLE OF VARCHAR(20); k nt := nt(3, 1, 2); a nt := nt(99); "
         "b vt; BEGIN DELETE FROM F; INSERT INTO F VALUES (1, 'x'); INSERT INTO F VALUES (2, 'y'); "
         "INSERT INTO F VALUES (2, 'z'); b := vt(); "
         "FORALL i IN 1 .. 3 UPDATE F SET ID = ID * 10 WHERE ID = k(i) RETURNING ID, V BULK COLLECT INTO a, b; "
         ":r := a.COUNT || ':' || a(1) || ',' || a(2) || ',' || a(3) || ':' || b(1) || b(2) || b(3); END;",
         "3:10,20,20:xyz"},
        {"TYPE nt IS TABLE OF INTEGER; a nt := nt(); BEGIN DELETE FROM F; INSERT INTO F VALUES (1, 'x'); "
         "FORALL i IN 1 .. 3 DELETE FROM F WHERE ID = i RETURNING ID BULK COLLECT INTO a; "
         "FORALL i IN 1 .. 2 INSERT INTO F VALUES (i, 'n') RETURNING ID BULK COLLECT INTO a; "
         ":r := a.COUNT || ',' || a(1) || ',' || a(2); END;",
         "2,1,2"},
        // Into a collection of records, an index-by table and through a dynamic statement.
        {"TYPE rt IS TABLE OF F%ROWTYPE; TYPE nt IS TABLE OF INTEGER; t rt := rt(); k nt := nt(4, 5); "
         "BEGIN DELETE FROM F; FORALL i IN INDICES OF k INSERT INTO F VALUES (k(i), 'r' || k(i)) "
         "RETURNING ID, V BULK COLLECT INTO t; :r := t.COUNT || t(1).V || t(2).ID; END;",
         "2r45"},
        {"TYPE it IS TABLE OF INTEGER INDEX BY INTEGER; a it; BEGIN DELETE FROM F; "
         "FORALL i IN 1 .. 3 INSERT INTO F VALUES (i * 7, 'i') RETURNING ID BULK COLLECT INTO a; "
         ":r := a.COUNT || ',' || a(3); END;",
         "3,21"},
        {"TYPE nt IS TABLE OF INTEGER; a nt := nt(); BEGIN DELETE FROM F; "
         "FORALL i IN 1 .. 2 EXECUTE IMMEDIATE 'INSERT INTO F VALUES (:1, ''d'') RETURNING ID INTO :2' "
         "USING i + 40 RETURNING BULK COLLECT INTO a; :r := a.COUNT || ',' || a(2); END;",
         "2,42"},
        // The block runs twice through a loop: the second FORALL starts empty.
        {"TYPE nt IS TABLE OF INTEGER; a nt := nt(); BEGIN DELETE FROM F; FOR j IN 1 .. 2 LOOP "
         "FORALL i IN 1 .. 2 INSERT INTO F VALUES (i + j * 10, 'l') RETURNING ID BULK COLLECT INTO a; END LOOP; "
         ":r := a.COUNT || ',' || a(1); END;",
         "2,21"},
        // Without BULK COLLECT the last element's row stays.
        {"n INTEGER; BEGIN DELETE FROM F; FORALL i IN 1 .. 3 INSERT INTO F VALUES (i, 's') RETURNING ID INTO n; "
         ":r := n; END;",
         "3"},
        // Into something other than a collection: the block does not compile.
        {"n INTEGER; BEGIN FORALL i IN 1 .. 2 DELETE FROM F WHERE ID = i RETURNING ID BULK COLLECT INTO n; END;",
         "E19212"},
        // Over a procedure call: one call per element.
        {"TYPE nt IS TABLE OF INTEGER; t nt := nt(6, 7, 8); s VARCHAR(40); BEGIN DELETE FROM F; t.DELETE(2); "
         "FORALL i IN INDICES OF t EXECUTE F_ADD(t(i), 'p' || i); "
         "SELECT SUM(ID) || MIN(V) || MAX(V) || COUNT(*) INTO s FROM F; :r := s; END;",
         "14p1p32"},
        {"BEGIN FORALL i IN 1 .. 0 EXECUTE F_ADD(i, 'none'); :r := 'zero'; END;", "zero"},
        // Each call leaves the operand stack as it found it.
        {"BEGIN FORALL i IN 1 .. 20000 EXECUTE F_NOP(i); :r := 'calls'; END;", "calls"},
        {"BEGIN FORALL i IN 1 .. 2 EXECUTE NO_SUCH_PROC(i); END;", "E19212"},
        {"TYPE nt IS TABLE OF VARCHAR(20); t nt := nt('a', 'b', 'c', 'd'); n INTEGER; BEGIN DELETE FROM F; "
         "FORALL i IN 2 .. 3 INSERT INTO F VALUES (i, t(i)); SELECT COUNT(*) INTO n FROM F; "
         ":r := n || ',' || SQL%ROWCOUNT; END;",
         "2,1"},
        // INDICES OF skips deleted members; VALUES OF takes the members as subscripts.
        {"TYPE nt IS TABLE OF VARCHAR(20); t nt := nt('a', 'b', 'c', 'd'); s VARCHAR(20); BEGIN DELETE FROM F; "
         "t.DELETE(2); FORALL i IN INDICES OF t INSERT INTO F VALUES (i, t(i)); "
         "SELECT MIN(V) || MAX(V) || SUM(ID) || COUNT(*) INTO s FROM F; :r := s; END;",
         "ad83"},
        {"TYPE nt IS TABLE OF VARCHAR(20); TYPE ix IS TABLE OF INTEGER; t nt := nt('a', 'b', 'c', 'd'); "
         "x ix := ix(4, 1); s VARCHAR(20); BEGIN DELETE FROM F; FORALL i IN VALUES OF x INSERT INTO F VALUES (i, t(i)); "
         "SELECT MIN(V) || MAX(V) || SUM(ID) INTO s FROM F; :r := s; END;",
         "ad5"},
        {"TYPE nt IS TABLE OF INTEGER; t nt := nt(1, 2, 3, 4, 5, 6); n INTEGER; BEGIN DELETE FROM F; "
         "FORALL i IN INDICES OF t BETWEEN 2 AND 4 INSERT INTO F VALUES (t(i), NULL); "
         "SELECT SUM(ID) INTO n FROM F; :r := n; END;",
         "9"},
        {"TYPE nt IS TABLE OF INTEGER; t nt := nt(1, 2); BEGIN DELETE FROM F; "
         "FORALL i IN 1 .. 2 UPDATE F SET ID = t(i) WHERE ID = 0; :r := 'ran'; END;",
         "ran"},
        {"n INTEGER := 3; BEGIN FORALL i IN INDICES OF n DELETE FROM F; END;", "E19212"},
        // A dynamic statement: its text once, its USING values per iteration;
        // 10,000 runs inside a loop leave the operand stack as they found it.
        {"TYPE nt IS TABLE OF INTEGER; t nt := nt(5, 6, 7); n INTEGER; BEGIN DELETE FROM F; "
         "FORALL i IN 1 .. 3 EXECUTE IMMEDIATE 'INSERT INTO F VALUES (:1, :2)' USING t(i), 'd'; "
         "SELECT SUM(ID) INTO n FROM F; :r := n; END;",
         "18"},
        {"TYPE nt IS TABLE OF INTEGER; t nt := nt(1); BEGIN FOR k IN 1 .. 10000 LOOP "
         "FORALL i IN 1 .. 1 EXECUTE IMMEDIATE 'UPDATE F SET ID = ID WHERE ID = :1' USING t(i); END LOOP; "
         ":r := 'done'; END;",
         "done"},
    };
    check(cases, sizeof cases / sizeof cases[0], false);
}

// ARRAY[...] in a block: element types brought to the highest one, nested
// constructors as dimensions, NULL elements, and the refusals.
TEST_F(PlCollE2E, ArrayConstructor) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(exec("CREATE TABLE AR (ID INTEGER, A INTEGER[])"));
    const Case cases[] = {
        {"BEGIN :r := ARRAY[1, 2, 3]; END;", "{1,2,3}"},
        {"a INTEGER[]; BEGIN a := ARRAY[3, NULL, 5]; :r := a; END;", "{3,NULL,5}"},
        {"n INTEGER := 7; BEGIN :r := ARRAY[n, n * 2, 1.5]; END;", "{7,14,1.5}"},
        {"BEGIN :r := ARRAY[1, 'ab']; END;", "{1,ab}"},
        {"BEGIN :r := ARRAY[ARRAY[1, 2], ARRAY[3, 4], ARRAY[5, 6]]; END;", "{{1,2},{3,4},{5,6}}"},
        {"i INTEGER := 5; BEGIN :r := ARRAY[[i]]; END;", "{{5}}"},
        {"a INTEGER[]; BEGIN a := ARRAY[4, 5]; INSERT INTO AR VALUES (1, a); SELECT A INTO a FROM AR WHERE ID = 1; "
         ":r := a; END;",
         "{4,5}"},
        // A loop builds one array per turn (each freed with its cell).
        {"a INTEGER[]; BEGIN FOR i IN 1 .. 20000 LOOP a := ARRAY[i, i + 1]; END LOOP; :r := a; END;", "{20000,20001}"},
        // Ragged and empty constructors, and an element type without an array type.
        {"BEGIN :r := ARRAY[ARRAY[1, 2], ARRAY[3]]; END;", "E19212"},
        {"BEGIN :r := ARRAY[ARRAY[1, 2], 3]; END;", "E19212"},
        {"BEGIN :r := ARRAY[1, ARRAY[2]]; END;", "E19212"},
        {"BEGIN :r := ARRAY[]; END;", "E19212"},
        {"BEGIN :r := ARRAY[[[[[[[1]]]]]]]; END;", "E19212"},
        // A NULL element of another type stays NULL when the others are converted.
        {"BEGIN :r := ARRAY[NULL, 1.5, 2]; END;", "{NULL,1.5,2}"},
        // Returned by a function, passed as an argument and copied between variables.
        {"a INTEGER[]; b INTEGER[]; BEGIN FUNCTION f(k INTEGER) RETURN INTEGER[] IS BEGIN RETURN ARRAY[k, k * 3]; END; "
         "FUNCTION g(x INTEGER[]) RETURN VARCHAR IS BEGIN RETURN x; END; a := f(2); b := a; a := f(5); "
         ":r := g(b) || g(a); END;",
         "{2,6}{5,15}"},
    };
    check(cases, sizeof cases / sizeof cases[0], false);
}

TEST_F(PlCollE2E, SessionVariables) {
    ASSERT_NO_FATAL_FAILURE(boot());
    Reply a = run_block(dba, "BEGIN SET @x = 42; END;");
    ASSERT_EQ(a.error, "");
    Reply b = run_block(dba, "BEGIN :r := @x; END;");
    EXPECT_EQ(b.answer, "42") << b.error;
    // Read twice; a local copy changed leaves the variable.
    Reply c = run_block(dba, "DECLARE v INTEGER; BEGIN v := @X; v := v + 1; :r := v || ',' || @x || ',' || @x; END;");
    EXPECT_EQ(c.answer, "43,42,42") << c.error;
    // Another session does not see it.
    RDBC* other = connect();
    ASSERT_NE(other, nullptr);
    Reply d = run_block(other, "BEGIN IF @x IS NULL THEN :r := 'none'; END IF; END;");
    EXPECT_EQ(d.answer, "none") << d.error;
    dl_close(other);
}

// Collections and records through parameters, results and nesting.
TEST_F(PlCollE2E, ParametersAndNesting) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const Case cases[] = {
        {"t nt := nt(1, 2); BEGIN PROCEDURE p(x IN OUT nt) IS BEGIN x.EXTEND; x(x.LAST) := 9; END; p(t); "
         ":r := t.COUNT || ',' || t(3); END;",
         "3,9"},
        {"t nt := nt(1, 2); BEGIN FUNCTION s(x nt) RETURN INTEGER IS n INTEGER := 0; i INTEGER; BEGIN i := x.FIRST; "
         "WHILE i IS NOT NULL LOOP n := n + x(i); i := x.NEXT(i); END LOOP; RETURN n; END; :r := s(t) || ',' || t.COUNT; END;",
         "3,2"},
        {"TYPE pt IS RECORD (x INTEGER, y VARCHAR(10)); BEGIN FUNCTION f RETURN pt IS v pt; BEGIN v.x := 5; v.y := 'five'; "
         "RETURN v; END; :r := f().x || f().y; END;",
         "5five"},
        // An index-by table of nested tables: the inner table is made on a new key.
        {"TYPE tt IS TABLE OF nt INDEX BY INTEGER; o tt; BEGIN o(1) := nt(1, 2); o(1).EXTEND; o(1)(3) := 7; "
         "o(2)(1) := 5; END;",
         "E5210"},
        {"TYPE tt IS TABLE OF nt INDEX BY INTEGER; o tt; BEGIN o(1) := nt(1, 2); o(1).EXTEND; o(1)(3) := 7; "
         ":r := o.COUNT || ',' || o(1).COUNT || ',' || o(1)(3); END;",
         "1,3,7"},
        // A loop that rebuilds a collection each time frees the old one (no growth of the session).
        {"t nt; n INTEGER := 0; BEGIN FOR i IN 1 .. 2000 LOOP t := nt(i, i + 1, i + 2); n := n + t(3); END LOOP; "
         ":r := n; END;",
         "2005000"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(PlCollE2E, FunctionResultSubscriptedAtOnce) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const Case cases[] = {
        {"BEGIN FUNCTION f RETURN nt IS BEGIN RETURN nt('first', 'second'); END; :r := f()(2); END;", "second"},
        {"BEGIN FUNCTION f RETURN nt IS BEGIN RETURN nt('a', 'b', 'c'); END; :r := f().COUNT || f().LAST; END;", "33"},
    };
    for (const Case& k : cases) {
        std::string b = std::string("DECLARE TYPE nt IS TABLE OF VARCHAR(20); ") + k.block;
        Reply rep = run_block(dba, b);
        EXPECT_EQ(rep.answer, k.expect) << b << "\n" << rep.error;
    }
}

}  // namespace
