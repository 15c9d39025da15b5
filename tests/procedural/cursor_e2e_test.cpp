// Cursors in anonymous blocks, over the wire against the real executable:
// declarations with parameters and defaults, OPEN, FETCH into scalars,
// CLOSE, the attributes of a named cursor, cursor FOR loops over a declared
// cursor and over a SELECT, REF CURSOR variables opened FOR a SELECT and FOR
// a text with USING, the session's cursor limit and the compile errors.
// Each block writes its answer into :r; a failed block answers "E<code>".
#include <gtest/gtest.h>

#include <string>

#include "links/native.h"
#include "tests/procedural/pl_wire.h"
#include "tests/support/test_server.h"

namespace {

struct Case {
    const char* block;
    const char* expect;
};

class PlCursorE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    PlCursorE2E() : ServerTest("e2e_plcur_") {}
    void boot(const char* conf = "") {
        ASSERT_NO_FATAL_FAILURE(start(conf));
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

TEST_F(PlCursorE2E, DeclaredCursors) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const Case cases[] = {
        // OPEN, FETCH until %NOTFOUND, CLOSE.
        {"DECLARE CURSOR c IS SELECT NAME FROM T ORDER BY ID; s VARCHAR(20); a VARCHAR(100) := ''; BEGIN "
         "OPEN c; LOOP FETCH c INTO s; EXIT WHEN c%NOTFOUND; a := a || s || ','; END LOOP; "
         ":r := a || c%ROWCOUNT; CLOSE c; END;",
         "one,two,three,3"},
        // Two targets, a conversion, a NULL column.
        {"DECLARE CURSOR c IS SELECT ID, N FROM T WHERE ID = 3; i INTEGER; x VARCHAR(10) := 'x'; BEGIN "
         "OPEN c; FETCH c INTO i, x; :r := i || '/' || NVL(x, 'null'); CLOSE c; END;",
         "3/null"},
        // Parameters: one given, one by default; a variable the SELECT names
        // beside them; a formal hides a variable of the same name.
        {"DECLARE lo INTEGER := 100; k INTEGER := 0; "
         "CURSOR c(lo INTEGER, hi INTEGER DEFAULT 2) IS SELECT COUNT(*) FROM T WHERE ID BETWEEN lo AND hi + k; "
         "n INTEGER; BEGIN OPEN c(1); FETCH c INTO n; CLOSE c; :r := n; END;",
         "2"},
        {"DECLARE CURSOR c(p VARCHAR) IS SELECT ID FROM T WHERE NAME = p; n INTEGER; BEGIN "
         "OPEN c('two'); FETCH c INTO n; CLOSE c; OPEN c('three'); FETCH c INTO n; CLOSE c; :r := n; END;",
         "3"},
        // Attributes: %ISOPEN of a never-opened cursor FALSE; %FOUND and
        // %NOTFOUND NULL before the first fetch; %ROWCOUNT of an unopened
        // cursor error 13.
        {"DECLARE CURSOR c IS SELECT ID FROM T; BEGIN IF c%ISOPEN THEN :r := 'open'; ELSE :r := 'closed'; END IF; END;",
         "closed"},
        {"DECLARE CURSOR c IS SELECT ID FROM T; BEGIN OPEN c; "
         ":r := NVL(TO_CHAR(c%FOUND), 'null') || NVL(TO_CHAR(c%NOTFOUND), 'null') || c%ROWCOUNT; END;",
         "nullnull0"},
        {"DECLARE CURSOR c IS SELECT ID FROM T; n INTEGER; BEGIN n := c%ROWCOUNT; :r := n; END;", "E19012"},
        {"DECLARE CURSOR c IS SELECT ID FROM T; b BOOLEAN; BEGIN b := c%FOUND; :r := 'x'; END;", "E19012"},
        // FETCH from a cursor never opened: error 13.
        {"DECLARE CURSOR c IS SELECT ID FROM T; n INTEGER; BEGIN FETCH c INTO n; :r := n; END;", "E19012"},
        // Re-OPEN closes silently; CLOSE of a closed cursor does nothing.
        {"DECLARE CURSOR c IS SELECT ID FROM T ORDER BY ID; n INTEGER; BEGIN "
         "OPEN c; FETCH c INTO n; OPEN c; FETCH c INTO n; CLOSE c; CLOSE c; "
         "IF c%ISOPEN THEN :r := 'open'; ELSE :r := n; END IF; END;",
         "1"},
        // After the last row: FOUND false, the count kept; a FETCH that
        // finds no row stores NULL.
        {"DECLARE CURSOR c IS SELECT ID FROM T WHERE ID = 1; n INTEGER; BEGIN "
         "OPEN c; FETCH c INTO n; FETCH c INTO n; FETCH c INTO n; "
         "IF NOT c%FOUND THEN :r := n || '/' || c%ROWCOUNT; END IF; END;",
         "/1"},
        // A cursor reads what earlier statements of the block wrote.
        {"DECLARE CURSOR c IS SELECT COUNT(*) FROM E; n INTEGER; BEGIN INSERT INTO E VALUES (7); "
         "OPEN c; FETCH c INTO n; CLOSE c; ROLLBACK; :r := n; END;",
         "1"},
        // A cursor FOR UPDATE and a change at its row.
        {"DECLARE CURSOR c IS SELECT ID, NAME FROM T WHERE ID >= 2 ORDER BY ID FOR UPDATE; n INTEGER; s VARCHAR(20); "
         "BEGIN OPEN c; FETCH c INTO n, s; UPDATE T SET NAME = 'deux' WHERE CURRENT OF c; CLOSE c; "
         "SELECT NAME INTO s FROM T WHERE ID = 2; :r := s || SQL%ROWCOUNT; ROLLBACK; END;",
         "deux1"},
        {"DECLARE CURSOR c IS SELECT ID FROM T ORDER BY ID FOR UPDATE; n INTEGER; k INTEGER; "
         "BEGIN OPEN c; FETCH c INTO n; FETCH c INTO n; DELETE FROM T WHERE CURRENT OF c; CLOSE c; "
         "SELECT COUNT(*) INTO k FROM T WHERE ID = 2; :r := n || '/' || k; ROLLBACK; END;",
         "2/0"},
        // ROWID and ROWPOS in a change at the cursor's row are that row's,
        // not those of the row the block's last statement read; no current
        // row, no value.
        {"DECLARE CURSOR c IS SELECT ID FROM T ORDER BY ID FOR UPDATE; n INTEGER; k INTEGER; BEGIN "
         "OPEN c; FETCH c INTO n; FETCH c INTO n; SELECT MAX(ID) INTO k FROM T; "
         "UPDATE T SET NAME = SUBSTR(CAST(ROWID AS VARCHAR(40)), 1, 20) WHERE CURRENT OF c; CLOSE c; "
         "SELECT COUNT(*) INTO k FROM T WHERE NAME = SUBSTR(CAST(ROWID AS VARCHAR(40)), 1, 20); "
         "SELECT ID INTO n FROM T WHERE NAME = SUBSTR(CAST(ROWID AS VARCHAR(40)), 1, 20); :r := n || '/' || k; "
         "ROLLBACK; END;",
         "2/1"},
        {"DECLARE CURSOR c IS SELECT ID FROM T ORDER BY ID FOR UPDATE; n INTEGER; k INTEGER; a VARCHAR(40); "
         "b VARCHAR(40); p BIGINT; BEGIN OPEN c; FETCH c INTO n; SELECT MAX(ID) INTO k FROM T; "
         "DELETE FROM T WHERE CURRENT OF c RETURNING CAST(ROWID AS VARCHAR(40)), ROWPOS INTO a, p; CLOSE c; "
         "ROLLBACK; SELECT CAST(ROWID AS VARCHAR(40)) INTO b FROM T WHERE ID = 1; "
         ":r := CASE WHEN a = b AND p IS NOT NULL THEN 'same' ELSE a || '<>' || b END; END;",
         "same"},
        {"DECLARE CURSOR c IS SELECT ID FROM T ORDER BY ID FOR UPDATE; n INTEGER; BEGIN OPEN c; "
         "UPDATE T SET NAME = CAST(ROWID AS VARCHAR(40)) WHERE CURRENT OF c; :r := SQL%ROWCOUNT; CLOSE c; END;",
         "0"},
        // A block run from inside this one leaves this one's cursor open.
        {"DECLARE CURSOR c IS SELECT ID FROM T ORDER BY ID; n INTEGER; BEGIN OPEN c; FETCH c INTO n; "
         "EXECUTE IMMEDIATE 'DECLARE CURSOR d IS SELECT ID FROM T; BEGIN OPEN d; END;'; "
         "FETCH c INTO n; :r := n || c%ROWCOUNT; END;",
         "22"},
        // Errors of the SELECT surface when the cursor is opened or fetched.
        {"DECLARE CURSOR c IS SELECT 1 / (ID - 2) FROM T ORDER BY ID; n INTEGER; BEGIN "
         "OPEN c; FETCH c INTO n; FETCH c INTO n; :r := n; EXCEPTION WHEN OTHERS THEN :r := 'caught'; END;",
         "caught"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(PlCursorE2E, ForLoopsAndRefCursors) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const Case cases[] = {
        {"DECLARE CURSOR c IS SELECT ID, NAME FROM T ORDER BY ID; a VARCHAR(100) := ''; BEGIN "
         "FOR r IN c LOOP a := a || r.ID || r.NAME; END LOOP; :r := a; END;",
         "1one2two3three"},
        // With arguments; the cursor is closed after the loop.
        {"DECLARE CURSOR c(k INTEGER) IS SELECT NAME FROM T WHERE ID >= k ORDER BY ID; a VARCHAR(100) := ''; BEGIN "
         "FOR r IN c(2) LOOP a := a || r.NAME; END LOOP; IF c%ISOPEN THEN a := a || '!'; END IF; :r := a; END;",
         "twothree"},
        // Over a SELECT; EXIT leaves the loop; a nested loop over the same table.
        {"DECLARE a VARCHAR(100) := ''; BEGIN FOR r IN (SELECT ID FROM T ORDER BY ID) LOOP "
         "EXIT WHEN r.ID > 2; FOR q IN (SELECT ID FROM T WHERE ID <= r.ID ORDER BY ID) LOOP a := a || q.ID; END LOOP; "
         "a := a || ';'; END LOOP; :r := a; END;",
         "1;12;"},
        // An empty loop runs no iteration.
        {"DECLARE n INTEGER := 0; BEGIN FOR r IN (SELECT ID FROM T WHERE ID > 10) LOOP n := n + 1; END LOOP; :r := n; END;",
         "0"},
        // An unknown field of the loop record.
        {"BEGIN FOR r IN (SELECT ID FROM T) LOOP :r := r.NOPE; END LOOP; END;", "E19212"},
        // REF CURSOR FOR a SELECT with a variable; FOR a text with USING.
        {"DECLARE TYPE rc IS REF CURSOR; c rc; k INTEGER := 2; s VARCHAR(20); BEGIN "
         "OPEN c FOR SELECT NAME FROM T WHERE ID = k; FETCH c INTO s; CLOSE c; :r := s; END;",
         "two"},
        {"DECLARE c SYS_REFCURSOR; s VARCHAR(20); a VARCHAR(100) := ''; n INTEGER := 0; BEGIN "
         "OPEN c FOR 'SELECT NAME FROM T WHERE ID >= ? ORDER BY ID' USING 2; "
         "LOOP FETCH c INTO s; EXIT WHEN c%NOTFOUND; n := n + 1; a := a || s; END LOOP; :r := a || n; CLOSE c; END;",
         "twothree2"},
        // A text that is no query.
        {"DECLARE c SYS_REFCURSOR; BEGIN OPEN c FOR 'DELETE FROM T'; :r := 'x'; END;", "E5231"},
        // Compile errors: OPEN FOR on a declared cursor 696, OPEN of a REF
        // CURSOR without FOR 699, FETCH without INTO 683, CLOSE of no cursor
        // 684, target counts 686, arguments 537, names twice 751.
        {"DECLARE CURSOR c IS SELECT ID FROM T; BEGIN OPEN c FOR SELECT ID FROM T; END;", "E19212"},
        {"DECLARE n INTEGER; BEGIN CLOSE n; END;", "E19212"},
        {"DECLARE CURSOR c IS SELECT ID, NAME FROM T; n INTEGER; BEGIN OPEN c; FETCH c INTO n, n, n; END;", "E19212"},
        {"DECLARE CURSOR c(k INTEGER) IS SELECT ID FROM T WHERE ID = k; BEGIN OPEN c; END;", "E19212"},
        {"DECLARE CURSOR c IS SELECT ID FROM T; CURSOR c IS SELECT ID FROM T; BEGIN NULL; END;", "E19212"},
        {"DECLARE CURSOR c IS SELECT NOPE FROM T; BEGIN NULL; END;", "E19212"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(PlCursorE2E, CursorLimitAndBlockEnd) {
    ASSERT_NO_FATAL_FAILURE(boot("max_cursor_num = 3;"));
    // Cursors left open by a block are closed when it ends: the next block
    // has the whole limit again.
    for (int round = 0; round < 3; round++) {
        Reply rep = run_block(dba,
                              "DECLARE CURSOR a IS SELECT ID FROM T; CURSOR b IS SELECT ID FROM T; "
                              "CURSOR c IS SELECT ID FROM T; BEGIN OPEN a; OPEN b; OPEN c; :r := 'ok'; END;");
        EXPECT_EQ(rep.answer, "ok") << rep.error;
    }
    // The limit is passed only by more than one cursor beyond it.
    Reply rep = run_block(dba,
                          "DECLARE CURSOR a IS SELECT ID FROM T; CURSOR b IS SELECT ID FROM T; "
                          "CURSOR c IS SELECT ID FROM T; CURSOR d IS SELECT ID FROM T; "
                          "CURSOR e IS SELECT ID FROM T; BEGIN OPEN a; OPEN b; OPEN c; OPEN d; :r := 'four'; "
                          "OPEN e; :r := 'five'; END;");
    EXPECT_EQ(rep.answer, "E19243") << rep.error;
    EXPECT_EQ(run_block(dba, "BEGIN :r := 'alive'; END;").answer, "alive");
}

// Cursors as formals and results of routines (SYS_REFCURSOR): OUT opens the
// caller's variable, IN reads the caller's cursor on, IN OUT opens it again,
// and a function's RETURN hands back the cursor itself (a closed one as no
// cursor), nested and stored alike. A cursor is no column a client can
// read (535).
TEST_F(PlCursorE2E, CursorFormalsAndResults) {
    ASSERT_NO_FATAL_FAILURE(boot());
    for (const char* s :
         {"CREATE PROCEDURE OPENC(C OUT SYS_REFCURSOR) AS BEGIN OPEN C FOR SELECT ID, NAME FROM T ORDER BY ID; END;",
          "CREATE PROCEDURE READC(C IN SYS_REFCURSOR, N OUT INTEGER) AS X INTEGER; Y VARCHAR(20); BEGIN N := 0; "
          "LOOP FETCH C INTO X, Y; EXIT WHEN C%NOTFOUND; N := N + 1; END LOOP; END;",
          "CREATE FUNCTION RETC RETURN SYS_REFCURSOR AS C SYS_REFCURSOR; BEGIN "
          "OPEN C FOR SELECT NAME FROM T ORDER BY ID DESC; RETURN C; END;",
          "CREATE FUNCTION RETX RETURN SYS_REFCURSOR AS C SYS_REFCURSOR; BEGIN "
          "OPEN C FOR SELECT ID FROM T; CLOSE C; RETURN C; END;"}) {
        Reply rep = run_block(dba, s);
        ASSERT_EQ(rep.error, "") << s;
    }
    const Case cases[] = {
        {"DECLARE c SYS_REFCURSOR; x INTEGER; BEGIN PROCEDURE op(k OUT SYS_REFCURSOR) IS BEGIN "
         "OPEN k FOR SELECT ID FROM T ORDER BY ID DESC; END; op(c); FETCH c INTO x; :r := x; END;",
         "3"},
        {"DECLARE c SYS_REFCURSOR; x INTEGER; n INTEGER; s VARCHAR(10) := ''; BEGIN "
         "PROCEDURE rd(k IN SYS_REFCURSOR, m OUT INTEGER) IS y INTEGER; BEGIN m := 0; LOOP FETCH k INTO y; "
         "EXIT WHEN k%NOTFOUND; m := m + 1; END LOOP; END; OPEN c FOR SELECT ID FROM T; FETCH c INTO x; rd(c, n); "
         "FETCH c INTO x; IF c%NOTFOUND THEN s := 'nf'; END IF; IF c%ISOPEN THEN s := s || 'open'; END IF; "
         ":r := n || s; END;",
         "2nfopen"},
        {"DECLARE c SYS_REFCURSOR; x INTEGER; BEGIN PROCEDURE io(k IN OUT SYS_REFCURSOR) IS BEGIN FETCH k INTO x; "
         "OPEN k FOR SELECT 99 FROM DUAL; END; OPEN c FOR SELECT ID FROM T; io(c); FETCH c INTO x; :r := x; END;",
         "99"},
        {"DECLARE c SYS_REFCURSOR; x INTEGER; BEGIN FUNCTION rf RETURN SYS_REFCURSOR IS k SYS_REFCURSOR; BEGIN "
         "OPEN k FOR SELECT 42 FROM DUAL; RETURN k; END; c := rf(); FETCH c INTO x; :r := x; END;",
         "42"},
        {"DECLARE c SYS_REFCURSOR; BEGIN FUNCTION rf RETURN SYS_REFCURSOR IS k SYS_REFCURSOR; BEGIN "
         "OPEN k FOR SELECT 42 FROM DUAL; CLOSE k; RETURN k; END; c := rf(); "
         ":r := CASE WHEN c%ISOPEN THEN 'open' ELSE 'closed' END; END;",
         "closed"},
        {"DECLARE c SYS_REFCURSOR; n INTEGER; x INTEGER; y VARCHAR(20); BEGIN OPENC(c); FETCH c INTO x, y; "
         "READC(c, n); :r := x || y || n; END;",
         "1one2"},
        {"DECLARE c SYS_REFCURSOR; s VARCHAR(20); BEGIN c := RETC(); FETCH c INTO s; :r := s; END;", "three"},
        {"DECLARE c SYS_REFCURSOR; s VARCHAR(20); BEGIN SELECT RETC() INTO c FROM DUAL; FETCH c INTO s; :r := s; END;",
         "three"},
        {"DECLARE c SYS_REFCURSOR; BEGIN SELECT RETX() INTO c FROM DUAL; c := RETX(); "
         ":r := CASE WHEN c%ISOPEN THEN 'open' ELSE 'closed' END; END;",
         "closed"},
        // A copy closed through another variable reads as closed, also once
        // a newer cursor may stand at the freed cursor's place.
        {"DECLARE c SYS_REFCURSOR; d SYS_REFCURSOR; x INTEGER; BEGIN PROCEDURE cl(k IN SYS_REFCURSOR) IS BEGIN "
         "CLOSE k; END; OPEN c FOR SELECT 1 FROM DUAL; cl(c); OPEN d FOR SELECT 2 FROM DUAL; "
         ":r := CASE WHEN c%ISOPEN THEN 'open' ELSE 'closed' END; FETCH c INTO x; :r := x; END;",
         "E19012"},
        {"SELECT RETC() FROM DUAL", "E10022"},
        {"SELECT RETX() FROM DUAL", "E10022"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // EXECUTE of a function returning a cursor sends the cursor's rows.
    Reply rows = run_block(dba, "EXECUTE RETC");
    ASSERT_EQ(rows.error, "");
    ASSERT_NE(rows.res, nullptr);
    int n = 0;
    while (dl_next_record(rows.res)) n++;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(run_block(dba, "EXECUTE RETX").error, "");
    // A block's output parameter of cursor type sends the rows of the
    // cursor it names: one assigned from a function's result (a cursor the
    // block's end would close), or one closed before the end (none: nothing
    // is read through it).
    DlParam c{};
    c.type = 1008;
    c.kind = 1;
    c.name = (char*)"c";
    const struct {
        const char* block;
        int rows;
    } outs[] = {
        {"BEGIN :c := RETC(); END;", 3},
        {"DECLARE k SYS_REFCURSOR; BEGIN OPEN k FOR SELECT 1 FROM DUAL; :c := k; CLOSE k; END;", 0},
        // A stored procedure's OUT formal given the parameter itself.
        {"BEGIN OPENC(:c); END;", 3},
        // A block that makes a local temporary table: the cursor handed out
        // is sent before the block's cursors close and its tables go.
        {"DECLARE k SYS_REFCURSOR; BEGIN CREATE LOCAL TEMPORARY TABLE LTC (A INT); INSERT INTO LTC VALUES (7); "
         "INSERT INTO LTC VALUES (8); OPEN k FOR SELECT A FROM LTC; :c := k; END;",
         2},
        {"BEGIN CREATE LOCAL TEMPORARY TABLE LTC (A INT); OPENC(:c); END;", 3},
    };
    for (const auto& o : outs) {
        Reply out = run_block(dba, o.block, {c});
        ASSERT_EQ(out.error, "") << o.block;
        int got = 0;
        if (out.res && out.res->col_num > 0)
            while (dl_next_record(out.res)) got++;
        EXPECT_EQ(got, o.rows) << o.block;
    }
    // The block's table went once its cursor was sent.
    EXPECT_EQ(run_block(dba, "DECLARE n INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM LTC' INTO n; "
                             ":r := n; END;")
                  .answer,
              "E5021");
    EXPECT_EQ(run_block(dba, "BEGIN :r := 'alive'; END;").answer, "alive");
}

// FETCH ... BULK COLLECT INTO [LIMIT n] and name%ROWTYPE of a cursor or a
// collection variable. T holds (1, one, 1.5), (2, two, 2.5), (3, three, NULL).
TEST_F(PlCursorE2E, BulkFetchAndCursorRowtype) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const Case cases[] = {
        // Collections of scalars, one per column; a column converted to the
        // element type; the cursor's attributes after the last row.
        {"DECLARE TYPE nt IS TABLE OF INTEGER; TYPE vt IS TABLE OF VARCHAR(20); a nt; b vt; n vt; "
         "s VARCHAR(100); CURSOR c IS SELECT ID, NAME, ID FROM T ORDER BY ID; BEGIN OPEN c; "
         "FETCH c BULK COLLECT INTO a, b, n; s := a.COUNT || ',' || a(3) || b(2) || n(1) || ',' || c%ROWCOUNT; "
         "IF c%NOTFOUND THEN s := s || ',end'; END IF; CLOSE c; :r := s; END;",
         "3,3two1,3,end"},
        // LIMIT n: batches of at most n rows, each replacing the contents;
        // the batch after the last row is empty.
        {"DECLARE TYPE nt IS TABLE OF INTEGER; a nt; s VARCHAR(100) := ''; "
         "CURSOR c IS SELECT ID FROM T ORDER BY ID; BEGIN OPEN c; LOOP FETCH c BULK COLLECT INTO a LIMIT 2; "
         "s := s || a.COUNT || ':'; EXIT WHEN a.COUNT = 0; s := s || a(1) || ';'; END LOOP; :r := s; END;",
         "2:1;1:3;0:"},
        // LIMIT 0 reads every row.
        {"DECLARE TYPE nt IS TABLE OF INTEGER; a nt; CURSOR c IS SELECT ID FROM T; BEGIN OPEN c; "
         "FETCH c BULK COLLECT INTO a LIMIT 0; :r := a.COUNT; END;",
         "3"},
        // No row: the target is emptied.
        {"DECLARE TYPE nt IS TABLE OF INTEGER; a nt := nt(7, 8); CURSOR c IS SELECT ID FROM T WHERE ID > 9; "
         "BEGIN OPEN c; FETCH c BULK COLLECT INTO a; :r := a.COUNT; END;",
         "0"},
        // One collection of records, NULL fields included.
        {"DECLARE TYPE rt IS TABLE OF T%ROWTYPE; t rt; CURSOR c IS SELECT * FROM T ORDER BY ID; BEGIN OPEN c; "
         "FETCH c BULK COLLECT INTO t; :r := t.COUNT || t(2).NAME || NVL(TO_CHAR(t(3).N), 'null') || t(1).N; END;",
         "3twonull1.5"},
        // A collection of the cursor's own row type, in batches.
        {"DECLARE CURSOR c IS SELECT ID, NAME FROM T ORDER BY ID; TYPE rt IS TABLE OF c%ROWTYPE; t rt; "
         "s VARCHAR(100) := ''; BEGIN OPEN c; FETCH c BULK COLLECT INTO t LIMIT 2; s := t.COUNT || t(2).NAME; "
         "FETCH c BULK COLLECT INTO t LIMIT 2; :r := s || ',' || t.COUNT || t(1).ID || t(1).NAME; END;",
         "2two,13three"},
        // An index-by table keyed by INTEGER takes keys 1, 2, ...; what it
        // held before is gone.
        {"DECLARE TYPE it IS TABLE OF VARCHAR(20) INDEX BY INTEGER; t it; CURSOR c IS SELECT NAME FROM T ORDER BY ID; "
         "BEGIN t(100) := 'x'; OPEN c; FETCH c BULK COLLECT INTO t; :r := t.COUNT || t.FIRST || t.LAST || t(3); END;",
         "313three"},
        // A REF CURSOR opened on a text with USING.
        {"DECLARE c SYS_REFCURSOR; TYPE vt IS TABLE OF VARCHAR(20); a vt; BEGIN "
         "OPEN c FOR 'SELECT NAME FROM T WHERE ID >= ? ORDER BY ID' USING 2; FETCH c BULK COLLECT INTO a; "
         ":r := a.COUNT || a(2); CLOSE c; END;",
         "2three"},
        // A varray that fills up: error, the rows taken so far stay.
        {"DECLARE TYPE va IS VARRAY(2) OF INTEGER; v va := va(); CURSOR c IS SELECT ID FROM T ORDER BY ID; "
         "BEGIN OPEN c; FETCH c BULK COLLECT INTO v; :r := 'no error'; "
         "EXCEPTION WHEN OTHERS THEN :r := SQLCODE || ',' || v.COUNT || v(2); END;",
         "19193,22"},
        // Run-time errors: a cursor never opened (13); a REF CURSOR with
        // fewer columns than targets (1072).
        {"DECLARE TYPE nt IS TABLE OF INTEGER; a nt; CURSOR c IS SELECT ID FROM T; BEGIN "
         "FETCH c BULK COLLECT INTO a; :r := 'x'; END;",
         "E19012"},
        {"DECLARE c SYS_REFCURSOR; TYPE nt IS TABLE OF INTEGER; a nt; b nt; BEGIN OPEN c FOR SELECT ID FROM T; "
         "FETCH c BULK COLLECT INTO a, b; :r := 'x'; END;",
         "E17095"},
        // Compile errors: a target that is no collection (690), an index-by
        // table keyed by VARCHAR (691), records that do not match (692),
        // target count (686), an element that takes no column (689).
        {"DECLARE n INTEGER; CURSOR c IS SELECT ID FROM T; BEGIN OPEN c; FETCH c BULK COLLECT INTO n; END;", "E19212"},
        {"DECLARE TYPE it IS TABLE OF INTEGER INDEX BY VARCHAR(10); t it; CURSOR c IS SELECT ID FROM T; "
         "BEGIN OPEN c; FETCH c BULK COLLECT INTO t; END;",
         "E19212"},
        {"DECLARE TYPE rt IS TABLE OF T%ROWTYPE; t rt; CURSOR c IS SELECT ID FROM T; "
         "BEGIN OPEN c; FETCH c BULK COLLECT INTO t; END;",
         "E19212"},
        {"DECLARE TYPE nt IS TABLE OF INTEGER; a nt; b nt; CURSOR c IS SELECT ID FROM T; "
         "BEGIN OPEN c; FETCH c BULK COLLECT INTO a, b; END;",
         "E19212"},
        // %ROWTYPE of a cursor: a record of its row, filled by FETCH and
        // assignable field by field.
        {"DECLARE CURSOR c IS SELECT ID, NAME FROM T WHERE ID = 2; r c%ROWTYPE; BEGIN OPEN c; FETCH c INTO r; "
         "r.ID := r.ID * 10; :r := r.ID || r.NAME; END;",
         "20two"},
        {"DECLARE CURSOR c(k INTEGER) IS SELECT NAME, N FROM T WHERE ID = k; r c%ROWTYPE; BEGIN "
         "SELECT NAME, N INTO r FROM T WHERE ID = 1; :r := r.NAME || r.N; END;",
         "one1.5"},
        // %ROWTYPE of a collection of records: its element's record.
        {"DECLARE TYPE rt IS TABLE OF T%ROWTYPE; t rt; e t%ROWTYPE; BEGIN SELECT * INTO e FROM T WHERE ID = 3; "
         ":r := e.ID || e.NAME; END;",
         "3three"},
        // Nothing to take a row type from: a REF CURSOR without a row
        // type, a scalar, an unknown name (674).
        {"DECLARE c SYS_REFCURSOR; r c%ROWTYPE; BEGIN NULL; END;", "E19212"},
        {"DECLARE n INTEGER; r n%ROWTYPE; BEGIN NULL; END;", "E19212"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// Collections filled through REF CURSORs opened on a text (with and
// without USING), on a SELECT, and by a called function that returns the
// cursor: BULK COLLECT into nested tables, varrays and index-by tables of
// scalars and of records, in LIMIT batches. A row may also carry a
// procedural object or collection (a variable the query selects, bound as
// a parameter): FETCH stores it into a variable, a record's field or a
// loop record's field as SELECT ... INTO does, checked against the
// target's type; a value that fits no target is refused, never stored as
// NULL. T holds (1, one, 1.5), (2, two, 2.5), (3, three, NULL).
TEST_F(PlCursorE2E, RefCursorsFillCollections) {
    ASSERT_NO_FATAL_FAILURE(boot());
    for (const char* s :
         {"CREATE TYPE CR_P AS OBJECT (X INTEGER, S VARCHAR(20))", "CREATE TYPE CR_NI AS TABLE OF INTEGER",
          "CREATE TYPE CR_V AS VARRAY(5) OF VARCHAR(20)",
          "CREATE FUNCTION CR_ROWS(K INTEGER) RETURN SYS_REFCURSOR AS C SYS_REFCURSOR; BEGIN "
          "OPEN C FOR 'SELECT ID, NAME FROM T WHERE ID >= ? ORDER BY ID' USING K; RETURN C; END;",
          "CREATE FUNCTION CR_COLL(K INTEGER) RETURN SYS_REFCURSOR AS C SYS_REFCURSOR; N CR_NI := CR_NI(K, K + 1); "
          "BEGIN OPEN C FOR 'SELECT ?, ? FROM DUAL' USING K, N; RETURN C; END;"}) {
        Reply rep = run_block(dba, s);
        ASSERT_EQ(rep.error, "") << s;
    }
    const Case cases[] = {
        // Scalars, one collection per column, from a text without USING:
        // a nested table, a varray and an index-by table.
        {"DECLARE c SYS_REFCURSOR; TYPE it IS TABLE OF NUMERIC(10,2) INDEX BY INTEGER; a CR_NI; v CR_V := CR_V(); "
         "n it; BEGIN OPEN c FOR 'SELECT ID, NAME, N FROM T ORDER BY ID'; FETCH c BULK COLLECT INTO a, v, n; "
         ":r := a.COUNT || a(3) || v(2) || n(1) || NVL(TO_CHAR(n(3)), 'null'); END;",
         "33two1.5null"},
        // LIMIT batches from a text with USING into a varray.
        {"DECLARE c SYS_REFCURSOR; v CR_V := CR_V(); s VARCHAR(100) := ''; BEGIN "
         "OPEN c FOR 'SELECT NAME FROM T WHERE ID >= ? ORDER BY ID' USING 1; LOOP "
         "FETCH c BULK COLLECT INTO v LIMIT 2; s := s || v.COUNT || ':'; EXIT WHEN v.COUNT = 0; "
         "s := s || v(1) || ';'; END LOOP; :r := s; END;",
         "2:one;1:three;0:"},
        // Records: a nested table, a varray and an index-by table of them.
        {"DECLARE c SYS_REFCURSOR; TYPE rt IS TABLE OF T%ROWTYPE; t rt; BEGIN "
         "OPEN c FOR 'SELECT * FROM T WHERE ID <= ? ORDER BY ID' USING 2; FETCH c BULK COLLECT INTO t; "
         ":r := t.COUNT || t(2).NAME || t(1).N; END;",
         "2two1.5"},
        {"DECLARE c SYS_REFCURSOR; TYPE rec IS RECORD (i INTEGER, s VARCHAR(20)); TYPE va IS VARRAY(3) OF rec; "
         "t va := va(); s VARCHAR(100); BEGIN OPEN c FOR 'SELECT ID, NAME FROM T ORDER BY ID'; "
         "FETCH c BULK COLLECT INTO t LIMIT 2; s := t.COUNT || t(2).s; FETCH c BULK COLLECT INTO t LIMIT 2; "
         ":r := s || ',' || t.COUNT || t(1).i || t(1).s; END;",
         "2two,13three"},
        {"DECLARE c SYS_REFCURSOR; TYPE rec IS RECORD (i INTEGER, s VARCHAR(20)); "
         "TYPE it IS TABLE OF rec INDEX BY INTEGER; t it; BEGIN t(9).i := 0; "
         "OPEN c FOR 'SELECT ID, NAME FROM T ORDER BY ID DESC'; FETCH c BULK COLLECT INTO t; "
         ":r := t.COUNT || t.FIRST || t.LAST || t(1).s; END;",
         "313three"},
        // A cursor a called function opened on a text with USING and
        // returned: scalars, and records in batches.
        {"DECLARE c SYS_REFCURSOR; a CR_NI; TYPE st IS TABLE OF VARCHAR(20); b st; BEGIN c := CR_ROWS(2); "
         "FETCH c BULK COLLECT INTO a, b; :r := a.COUNT || a(1) || b(2); END;",
         "22three"},
        {"DECLARE c SYS_REFCURSOR; TYPE rec IS RECORD (i INTEGER, s VARCHAR(20)); TYPE rt IS TABLE OF rec; t rt; "
         "s VARCHAR(100) := ''; BEGIN c := CR_ROWS(1); LOOP FETCH c BULK COLLECT INTO t LIMIT 2; "
         "EXIT WHEN t.COUNT = 0; s := s || t(t.LAST).s || ';'; END LOOP; :r := s; END;",
         "two;three;"},
        // A collection or an object in the row: into a variable, through a
        // text with USING, a SELECT, a declared cursor and a function's
        // cursor; the variable holds a copy of its own.
        {"DECLARE c SYS_REFCURSOR; n CR_NI := CR_NI(1, 2, 3); m CR_NI; BEGIN "
         "OPEN c FOR 'SELECT :1 FROM DUAL' USING n; FETCH c INTO m; n(1) := 9; :r := m.COUNT || m(1) || m(3); END;",
         "313"},
        {"DECLARE c SYS_REFCURSOR; v CR_V := CR_V('x', 'y'); w CR_V; BEGIN OPEN c FOR SELECT v FROM DUAL; "
         "FETCH c INTO w; :r := w.COUNT || w(2); END;",
         "2y"},
        {"DECLARE p CR_P := CR_P(4, 'd'); q CR_P; CURSOR c IS SELECT p FROM DUAL; BEGIN OPEN c; FETCH c INTO q; "
         ":r := q.X || q.S; END;",
         "4d"},
        {"DECLARE c SYS_REFCURSOR; k INTEGER; m CR_NI; BEGIN c := CR_COLL(5); FETCH c INTO k, m; "
         ":r := k || ',' || m.COUNT || m(2); END;",
         "5,26"},
        // ... into a record's field, and read as a loop record's field.
        {"DECLARE c SYS_REFCURSOR; TYPE rec IS RECORD (i INTEGER, n CR_NI); r rec; BEGIN "
         "OPEN c FOR 'SELECT 1, :1 FROM DUAL' USING CR_NI(7, 8); FETCH c INTO r; :r := r.i || r.n.COUNT || r.n(2); END;",
         "128"},
        {"DECLARE p CR_P := CR_P(6, 'f'); q CR_P; BEGIN FOR x IN (SELECT p AS pp FROM DUAL) LOOP q := x.pp; END LOOP; "
         ":r := q.X || q.S; END;",
         "6f"},
        // ... and in bulk into a collection of records.
        {"DECLARE c SYS_REFCURSOR; TYPE rec IS RECORD (i INTEGER, n CR_NI); TYPE rt IS TABLE OF rec; t rt; BEGIN "
         "c := CR_COLL(2); FETCH c BULK COLLECT INTO t; :r := t.COUNT || t(1).i || t(1).n(2); END;",
         "123"},
        // A row into an element of a collection of records, or into an
        // element's field: SELECT INTO, EXECUTE IMMEDIATE INTO and FETCH
        // (declared and REF cursors, several targets); an element that was
        // there is replaced, one that was not is made (index-by tables).
        {"DECLARE TYPE rt IS TABLE OF T%ROWTYPE; t rt; BEGIN SELECT * BULK COLLECT INTO t FROM T ORDER BY ID; "
         "SELECT * INTO t(2) FROM T WHERE ID = 3; :r := t.COUNT || t(2).NAME || t(1).NAME; END;",
         "3threeone"},
        {"DECLARE TYPE rec IS RECORD (i INTEGER, s VARCHAR(20)); TYPE it IS TABLE OF rec INDEX BY INTEGER; t it; "
         "BEGIN EXECUTE IMMEDIATE 'SELECT ID, NAME FROM T WHERE ID = ?' INTO t(5) USING 2; "
         "SELECT ID, NAME INTO t(6) FROM T WHERE ID = 1; :r := t.COUNT || t(5).i || t(5).s || t(6).s; END;",
         "22twoone"},
        {"DECLARE CURSOR c IS SELECT ID, NAME FROM T ORDER BY ID; TYPE rt IS TABLE OF c%ROWTYPE INDEX BY INTEGER; "
         "t rt; BEGIN OPEN c; FETCH c INTO t(5); FETCH c INTO t(6); :r := t.COUNT || t(5).NAME || t(6).ID; END;",
         "2one2"},
        {"DECLARE TYPE rec IS RECORD (ID INTEGER, s VARCHAR(20)); TYPE rt IS TABLE OF rec INDEX BY INTEGER; t rt; "
         "TYPE nt IS TABLE OF VARCHAR(20) INDEX BY INTEGER; n nt; c SYS_REFCURSOR; BEGIN t(2).s := 'x'; "
         "OPEN c FOR 'SELECT ID, NAME FROM T ORDER BY ID'; FETCH c INTO t(2).ID, n(4); FETCH c INTO n(1); "
         ":r := t(2).ID || t(2).s || n(4) || n(1); END;",
         "1xone2"},
        {"DECLARE TYPE rec IS RECORD (i INTEGER, s VARCHAR(20)); r rec; p CR_P := CR_P(0, 'z'); "
         "CURSOR c IS SELECT ID, NAME FROM T WHERE ID = 3; BEGIN OPEN c; FETCH c INTO p.X, r.s; "
         ":r := p.X || p.S || r.s; END;",
         "3zthree"},
        {"DECLARE TYPE rt IS TABLE OF T%ROWTYPE; t rt; c SYS_REFCURSOR; BEGIN "
         "SELECT * BULK COLLECT INTO t FROM T ORDER BY ID; OPEN c FOR SELECT * FROM T WHERE ID = 1; "
         "FETCH c INTO t(3); :r := t(3).ID || t(3).NAME || t(3).N; END;",
         "1one1.5"},
        // A NULL subscript is refused on every store into an element, as
        // in an assignment (17098): the value is never dropped while the
        // block succeeds.
        {"DECLARE TYPE rec IS RECORD (ID INTEGER, s VARCHAR(20)); TYPE rt IS TABLE OF rec INDEX BY INTEGER; t rt; "
         "k INTEGER; c SYS_REFCURSOR; BEGIN OPEN c FOR 'SELECT ID FROM T ORDER BY ID'; FETCH c INTO t(k).ID; "
         ":r := t.COUNT; END;",
         "E17098"},
        {"DECLARE TYPE rt IS TABLE OF T%ROWTYPE INDEX BY INTEGER; t rt; k INTEGER; c SYS_REFCURSOR; BEGIN "
         "OPEN c FOR 'SELECT * FROM T ORDER BY ID'; FETCH c INTO t(k); :r := t.COUNT; END;",
         "E17098"},
        {"DECLARE TYPE rec IS RECORD (ID INTEGER, s VARCHAR(20)); TYPE rt IS TABLE OF rec INDEX BY INTEGER; t rt; "
         "k INTEGER; BEGIN t(k).ID := 1; :r := t.COUNT; END;",
         "E17098"},
        {"DECLARE TYPE rt IS TABLE OF T%ROWTYPE INDEX BY INTEGER; t rt; k INTEGER; BEGIN "
         "SELECT * INTO t(k) FROM T WHERE ID = 1; :r := t.COUNT; END;",
         "E17098"},
        {"DECLARE TYPE rec IS RECORD (ID INTEGER, s VARCHAR(20)); TYPE rt IS TABLE OF rec INDEX BY INTEGER; t rt; "
         "k INTEGER; BEGIN SELECT ID INTO t(k).ID FROM T WHERE ID = 1; :r := t.COUNT; END;",
         "E17098"},
        {"DECLARE TYPE it IS TABLE OF VARCHAR(20) INDEX BY INTEGER; n it; k INTEGER; BEGIN "
         "EXECUTE IMMEDIATE 'SELECT NAME FROM T WHERE ID = 1' INTO n(k); :r := n.COUNT; END;",
         "E17098"},
        {"DECLARE n CR_NI := CR_NI(1, 2); k INTEGER; BEGIN SELECT ID INTO n(k) FROM T WHERE ID = 3; "
         ":r := n(1) || n(2); END;",
         "E17098"},
        // A field of an element that is NULL is refused (10119), by FETCH
        // (a REF and a declared cursor) as by the assignment: the value is
        // never dropped while the block succeeds.
        {"DECLARE TYPE rec IS RECORD (ID INTEGER, s VARCHAR(20)); TYPE rt IS TABLE OF rec; t rt := rt(NULL); "
         "c SYS_REFCURSOR; BEGIN OPEN c FOR 'SELECT ID FROM T ORDER BY ID'; FETCH c INTO t(1).ID; "
         ":r := t.COUNT || NVL(TO_CHAR(t(1).ID), 'null'); END;",
         "E10119"},
        {"DECLARE TYPE rec IS RECORD (ID INTEGER, s VARCHAR(20)); TYPE rt IS TABLE OF rec; t rt := rt(NULL); "
         "CURSOR c IS SELECT ID FROM T ORDER BY ID; BEGIN OPEN c; FETCH c INTO t(1).ID; "
         ":r := t.COUNT || NVL(TO_CHAR(t(1).ID), 'null'); END;",
         "E10119"},
        {"DECLARE TYPE rec IS RECORD (ID INTEGER, s VARCHAR(20)); TYPE rt IS TABLE OF rec; t rt := rt(NULL); "
         "BEGIN t(1).ID := 1; :r := t.COUNT || NVL(TO_CHAR(t(1).ID), 'null'); END;",
         "E10119"},
        // ... refused when compiled where the record does not match: a
        // declared cursor's row, the SELECT's columns.
        {"DECLARE TYPE rec IS RECORD (i INTEGER); TYPE rt IS TABLE OF rec INDEX BY INTEGER; t rt; "
         "CURSOR c IS SELECT ID, NAME FROM T; BEGIN OPEN c; FETCH c INTO t(1); END;",
         "E19212"},
        {"DECLARE TYPE rec IS RECORD (i INTEGER, s VARCHAR(20)); TYPE rt IS TABLE OF rec INDEX BY INTEGER; t rt; "
         "BEGIN SELECT ID INTO t(1) FROM T WHERE ID = 1; END;",
         "E19212"},
        // Columns that do not match their targets: another collection type
        // (1027); a collection for a scalar, as a variable, a collection's
        // elements, a record's field or SELECT ... INTO (361); a scalar for a
        // collection (361); fewer columns than the record's fields (1072).
        {"DECLARE c SYS_REFCURSOR; m CR_NI; BEGIN OPEN c FOR 'SELECT :1 FROM DUAL' USING CR_P(1, 'a'); "
         "FETCH c INTO m; :r := m.COUNT; END;",
         "E10103"},
        {"DECLARE c SYS_REFCURSOR; m CR_V; BEGIN OPEN c FOR 'SELECT :1 FROM DUAL' USING CR_NI(1); "
         "FETCH c INTO m; :r := m.COUNT; END;",
         "E10103"},
        {"DECLARE c SYS_REFCURSOR; k INTEGER; BEGIN OPEN c FOR 'SELECT :1 FROM DUAL' USING CR_NI(1); "
         "FETCH c INTO k; :r := NVL(TO_CHAR(k), 'null'); END;",
         "E17024"},
        {"DECLARE c SYS_REFCURSOR; TYPE st IS TABLE OF VARCHAR(20); a st; BEGIN "
         "OPEN c FOR 'SELECT :1 FROM DUAL' USING CR_NI(1); FETCH c BULK COLLECT INTO a; "
         ":r := a.COUNT || NVL(a(1), 'null'); END;",
         "E17024"},
        {"DECLARE c SYS_REFCURSOR; TYPE rec IS RECORD (i INTEGER, k INTEGER); TYPE rt IS TABLE OF rec; t rt; BEGIN "
         "c := CR_COLL(2); FETCH c BULK COLLECT INTO t; :r := t.COUNT || NVL(TO_CHAR(t(1).k), 'null'); END;",
         "E17024"},
        {"DECLARE n CR_NI := CR_NI(1); k INTEGER; BEGIN SELECT n INTO k FROM DUAL; :r := NVL(TO_CHAR(k), 'null'); END;",
         "E17024"},
        {"DECLARE TYPE rec IS RECORD (k INTEGER); n CR_NI := CR_NI(1); r rec; BEGIN SELECT n INTO r FROM DUAL; "
         ":r := NVL(TO_CHAR(r.k), 'null'); END;",
         "E17024"},
        {"DECLARE c SYS_REFCURSOR; m CR_NI; BEGIN OPEN c FOR 'SELECT 5 FROM DUAL'; FETCH c INTO m; :r := 'x'; END;",
         "E17024"},
        {"DECLARE c SYS_REFCURSOR; TYPE rt IS TABLE OF T%ROWTYPE; t rt; BEGIN OPEN c FOR 'SELECT ID, NAME FROM T'; "
         "FETCH c BULK COLLECT INTO t; :r := 'x'; END;",
         "E17095"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

}  // namespace
