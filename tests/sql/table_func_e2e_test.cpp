// TABLE(...) in FROM over the wire: the rows of a collection a function
// returns (deleted members passed over, NULL scalar members kept, NULL
// records passed over, empty and NULL collections giving nothing), and the
// rows of a PIPELINED function pulled one PIPE ROW at a time: a LIMIT or an
// error above the scan stops the function where the reader stopped, the
// function runs under its own rights while the query around it keeps the
// caller's, other functions and a second pipelined function run between
// its rows, and its own errors end the statement, not the session. The
// XML table functions: XMLSEQUENCE's top-level elements and XMLTABLE's
// rows typed by their COLUMNS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "links/native.h"
#include "tests/procedural/pl_wire.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_rows.h"

namespace {

class TableFuncE2E : public testing::Test {
  protected:
    static TestServer* srv;
    static RDBC* dba;

    static RDBC* as(const char* user, const char* password) {
        return dl_login("127.0.0.1", (short)srv->port, "SYSTEM", user, password, "UTF8", nullptr, nullptr, 0, true,
                        true);
    }
    static void SetUpTestSuite() {
        setenv("LUMO_SYSDBA_PASSWORD", "SYSDBA", 1);
        srv = new TestServer;
        srv->make("e2e_tabfunc_");
        srv->from_template = true;
        ASSERT_TRUE(srv->start()) << srv->out();
        dba = as("SYSDBA", "SYSDBA");
        ASSERT_NE(dba, nullptr) << srv->out();
        const char* setup[] = {
            "CREATE TYPE NT AS TABLE OF INTEGER",
            "CREATE TYPE VA AS VARRAY(5) OF VARCHAR(10)",
            // 1, 2, 3 with 2 deleted.
            "CREATE FUNCTION F_HOLE RETURN NT AS v NT := NT(1, 2, 3); BEGIN v.DELETE(2); RETURN v; END;",
            "CREATE FUNCTION F_VA RETURN VA AS BEGIN RETURN VA('a', NULL, 'c'); END;",
            "CREATE FUNCTION F_EMPTY RETURN NT AS BEGIN RETURN NT(); END;",
            "CREATE FUNCTION F_NULL RETURN NT AS v NT; BEGIN RETURN v; END;",
            "CREATE FUNCTION F_CALLS RETURN NT AS BEGIN SET @calls = @calls + 1; RETURN NT(@calls); END;",
            "CREATE FUNCTION F_TWICE(X INTEGER) RETURN INTEGER AS BEGIN RETURN X * 2; END;",
            "CREATE FUNCTION F_CHK(X INTEGER) RETURN INTEGER AS d INTEGER := 0; BEGIN "
            "IF X = 3 THEN RETURN X / d; END IF; RETURN X; END;",
            // Pipes 1 .. N, recording the last row piped and, at its end, that
            // it ran to the end.
            "CREATE FUNCTION P(N INTEGER) RETURN NT PIPELINED AS BEGIN SET @done = 0; "
            "FOR i IN 1 .. N LOOP SET @last = i; PIPE ROW(i); END LOOP; SET @done = 1; END;",
            // Pipes from a cursor of its own, open while it waits.
            "CREATE FUNCTION P_CUR RETURN NT PIPELINED AS BEGIN "
            "FOR r IN (SELECT COLUMN_VALUE AS C FROM TABLE(F_HOLE())) LOOP PIPE ROW(r.C); END LOOP; END;",
            "CREATE FUNCTION P_FAIL RETURN NT PIPELINED AS d INTEGER := 0; BEGIN PIPE ROW(1); PIPE ROW(1 / d); END;",
            "CREATE FUNCTION P_WHO RETURN NT PIPELINED AS BEGIN PIPE ROW(CURRENT_USERID); PIPE ROW(CURRENT_USERID); END;",
            "CREATE PACKAGE PK AS TYPE R IS RECORD (A INTEGER, B VARCHAR(10)); TYPE RT IS TABLE OF R; "
            "TYPE RV IS VARRAY(4) OF R; "
            "FUNCTION RECS RETURN RT; FUNCTION RECV RETURN RV; FUNCTION ONE RETURN R; "
            "FUNCTION PRECS(N INTEGER) RETURN RT PIPELINED; END;",
            "CREATE PACKAGE BODY PK AS "
            "FUNCTION RECS RETURN RT AS v RT := RT(); r R; BEGIN "
            "v.EXTEND(3); r.A := 1; r.B := 'x'; v(1) := r; r.A := 3; r.B := NULL; v(3) := r; RETURN v; END; "
            "FUNCTION RECV RETURN RV AS v RV := RV(); r R; BEGIN "
            "v.EXTEND(2); r.A := 5; r.B := 'v'; v(1) := r; r.A := 6; v(2) := r; RETURN v; END; "
            "FUNCTION ONE RETURN R AS r R; BEGIN r.A := 7; r.B := 'o'; RETURN r; END; "
            "FUNCTION PRECS(N INTEGER) RETURN RT PIPELINED AS r R; BEGIN "
            "FOR i IN 1 .. N LOOP r.A := i; r.B := 'r' || i; PIPE ROW(r); END LOOP; END; END;",
            "CREATE USER UTF IDENTIFIED BY 'Pass_word1'",
            "GRANT EXECUTE ON P_WHO TO UTF",
        };
        for (const char* s : setup) ASSERT_EQ(wire_run(dba, s), 0) << s << "\n" << wire_last().error;
    }
    static void TearDownTestSuite() {
        if (dba) dl_close(dba);
        if (srv) srv->remove();
        delete srv;
        srv = nullptr;
    }
    // The rows as "a|b;" each; an error, also one that comes after rows,
    // as "E<code>;" at its place.
    static std::string rows(RDBC* r, const std::string& sql) {
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        std::string out;
        if (int code = wire_code(res)) return "E" + std::to_string(code) + ";";
        for (Record* row; (row = dl_next_record(res));) {
            for (int i = 0; i < dl_get_col_num(res); i++) out += (i ? "|" : "") + wire_cell(res, i, &rec_cells(row)[i]);
            out += ";";
        }
        if (int code = wire_code(res)) out += "E" + std::to_string(code) + ";";
        return out;
    }
};

TestServer* TableFuncE2E::srv = nullptr;
RDBC* TableFuncE2E::dba = nullptr;

TEST_F(TableFuncE2E, CollectionsGiveOneRowPerMember) {
    struct Case {
        const char* sql;
        const char* rows;
    } cases[] = {
        {"SELECT * FROM TABLE(F_HOLE())", "1;3;"},
        {"SELECT COLUMN_VALUE + 10 FROM TABLE(F_HOLE()) WHERE COLUMN_VALUE > 1", "13;"},
        {"SELECT * FROM TABLE(F_VA())", "a;-;c;"},
        {"SELECT X.V FROM TABLE(F_VA()) X (V) WHERE X.V IS NOT NULL ORDER BY 1 DESC", "c;a;"},
        {"SELECT COUNT(*) FROM TABLE(F_EMPTY())", "0;"},
        {"SELECT * FROM TABLE(F_NULL())", ""},
        {"SELECT * FROM TABLE(CAST(NULL AS NT))", ""},
        // A record type's fields are the columns; member 2, extended and
        // never assigned, is a record of NULL fields.
        {"SELECT A, B FROM TABLE(PK.RECS())", "1|x;-|-;3|-;"},
        {"SELECT B FROM TABLE(PK.RECS()) WHERE A = 3", "-;"},
        {"SELECT * FROM TABLE(PK.RECV())", "5|v;6|v;"},
        // A single record is one row.
        {"SELECT B, A FROM TABLE(PK.ONE())", "o|7;"},
        {"SELECT * FROM TABLE(1)", "E5021;"},
    };
    for (auto& c : cases) EXPECT_EQ(rows(dba, c.sql), c.rows) << c.sql << "\n" << wire_last().error;
    // Each execution computes the operand again.
    ASSERT_EQ(run_block(dba, "BEGIN SET @calls = 0; END;").error, "");
    EXPECT_EQ(rows(dba, "SELECT * FROM TABLE(F_CALLS())"), "1;");
    EXPECT_EQ(rows(dba, "SELECT * FROM TABLE(F_CALLS())"), "2;");
}

// An operand over the columns of an earlier FROM item, or of an enclosing
// query's row, is computed again for each of that item's rows.
TEST_F(TableFuncE2E, OperandsOverEarlierItems) {
    const char* setup[] = {
        "CREATE TABLE TF_D (ID INTEGER, N INTEGER)",
        "INSERT INTO TF_D VALUES (1, 2), (2, 0), (3, 3), (4, NULL)",
        "CREATE TABLE TF_E (ID INTEGER, TAG VARCHAR(4))",
        "INSERT INTO TF_E VALUES (1, 'a'), (3, 'c')",
        "CREATE FUNCTION F_SEQ(N INTEGER) RETURN NT AS v NT := NT(); BEGIN SET @calls = @calls + 1; "
        "IF N IS NULL THEN RETURN NULL; END IF; FOR i IN 1 .. N LOOP v.EXTEND; v(i) := i * 10; END LOOP; "
        "RETURN v; END;",
    };
    for (const char* s : setup) ASSERT_EQ(wire_run(dba, s), 0) << s << "\n" << wire_last().error;
    struct Case {
        const char* sql;
        const char* rows;
    } cases[] = {
        {"SELECT D.ID, T.COLUMN_VALUE FROM TF_D D, TABLE(F_SEQ(D.N)) T ORDER BY 1, 2", "1|10;1|20;3|10;3|20;3|30;"},
        {"SELECT D.ID, COLUMN_VALUE FROM TF_D D, TABLE(P(D.N)) ORDER BY 1, 2", "1|1;1|2;3|1;3|2;3|3;"},
        // D's column read only inside a sub-link's own FROM item.
        {"SELECT D.ID, T.COLUMN_VALUE FROM TF_D D, TABLE(F_SEQ((SELECT COUNT(*) FROM TABLE(F_SEQ(D.N))))) T "
         "ORDER BY 1, 2",
         "1|10;1|20;3|10;3|20;3|30;"},
        // Conditions between the two, and an equality that would make a
        // hash join elsewhere.
        {"SELECT D.ID FROM TF_D D, TABLE(F_SEQ(D.N)) T WHERE T.COLUMN_VALUE = D.ID * 10 ORDER BY 1", "1;3;"},
        {"SELECT D.ID, T.COLUMN_VALUE FROM TF_D D, TABLE(F_SEQ(D.N)) T WHERE T.COLUMN_VALUE > 10 AND D.ID > 1",
         "3|20;3|30;"},
        // Three items: the function between two tables, reading the first.
        {"SELECT D.ID, E.TAG, T.COLUMN_VALUE FROM TF_D D, TABLE(F_SEQ(D.N)) T, TF_E E WHERE E.ID = D.ID "
         "AND T.COLUMN_VALUE < 20 ORDER BY 1",
         "1|a|10;3|c|10;"},
        {"SELECT D.ID, T.COLUMN_VALUE FROM TF_E E, TF_D D, TABLE(F_SEQ(E.ID + D.ID)) T WHERE D.ID = 2 AND "
         "T.COLUMN_VALUE > 30 ORDER BY 2",
         "2|40;2|50;"},
        // Explicit joins.
        {"SELECT D.ID, T.COLUMN_VALUE FROM TF_D D JOIN TABLE(F_SEQ(D.N)) T ON T.COLUMN_VALUE > 20 ORDER BY 1",
         "3|30;"},
        {"SELECT D.ID, T.COLUMN_VALUE FROM TF_D D LEFT JOIN TABLE(F_SEQ(D.N)) T ON T.COLUMN_VALUE > 10 "
         "ORDER BY 1, 2",
         "1|20;2|-;3|20;3|30;4|-;"},
        // A join member reading an item before the join.
        {"SELECT E.ID, D.ID, T.COLUMN_VALUE FROM TF_E E, TF_D D JOIN TABLE(F_SEQ(E.ID)) T ON D.ID = 2 "
         "ORDER BY 1, 3",
         "1|2|10;3|2|10;3|2|20;3|2|30;"},
        // A right or full join would need the function's rows without a row
        // of what it reads.
        {"SELECT * FROM TF_D D RIGHT JOIN TABLE(F_SEQ(D.N)) T ON 1 = 1", "E19067;"},
        // An enclosing query's row.
        {"SELECT D.ID, (SELECT COUNT(*) FROM TABLE(F_SEQ(D.N))) FROM TF_D D ORDER BY 1", "1|2;2|0;3|3;4|0;"},
        {"SELECT ID FROM TF_D D WHERE EXISTS (SELECT 1 FROM TABLE(F_SEQ(D.N)) WHERE COLUMN_VALUE = 30)", "3;"},
        {"SELECT ID FROM TF_D D WHERE 20 IN (SELECT COLUMN_VALUE FROM TABLE(F_SEQ(D.N))) ORDER BY 1", "1;3;"},
        {"SELECT ID FROM TF_D D WHERE 20 NOT IN (SELECT COLUMN_VALUE FROM TABLE(F_SEQ(D.N))) ORDER BY 1", "2;4;"},
        {"SELECT ID FROM TF_D D WHERE ID IN (SELECT COLUMN_VALUE / 10 FROM TABLE(F_SEQ(D.N))) ORDER BY 1", "1;3;"},
        // An item written after the function is not known to its operand.
        {"SELECT * FROM TABLE(F_SEQ(D.N)) T, TF_D D", "E10049;"},
    };
    // Both searches of the join order keep the function after what it reads.
    for (const char* mode : {"ALL_ROWS", "FIRST_ROWS(10)"}) {
        ASSERT_EQ(wire_run(dba, std::string("ALTER SESSION SET OPTIMIZER_MODE = '") + mode + "'"), 0);
        for (auto& c : cases) EXPECT_EQ(rows(dba, c.sql), c.rows) << mode << ": " << c.sql << "\n" << wire_last().error;
    }
    ASSERT_EQ(wire_run(dba, "ALTER SESSION SET OPTIMIZER_MODE = 'ALL_ROWS'"), 0);
    // One call for each row of the item it reads.
    ASSERT_EQ(run_block(dba, "BEGIN SET @calls = 0; END;").error, "");
    EXPECT_EQ(rows(dba, "SELECT COUNT(*) FROM TF_D D, TABLE(F_SEQ(D.N))"), "5;");
    EXPECT_EQ(rows(dba, "SELECT @calls FROM DUAL"), "4;");
}

TEST_F(TableFuncE2E, PipelinedFunctionsArePulledRowByRow) {
    struct Case {
        const char* sql;
        const char* rows;
        const char* state;  // @last and @done afterwards
    } cases[] = {
        {"SELECT * FROM TABLE(P(5))", "1;2;3;4;5;", "5,1"},
        {"SELECT COLUMN_VALUE FROM TABLE(P(6)) WHERE MOD(COLUMN_VALUE, 2) = 0", "2;4;6;", "6,1"},
        // The reader stops after three rows: so does the function, before
        // its fourth row and its last statement.
        {"SELECT * FROM TABLE(P(100000)) LIMIT 3", "1;2;3;", "3,0"},
        {"SELECT COUNT(*) FROM TABLE(P(0))", "0;", "5,1"},
        // Functions called between the rows, and two pipelined functions
        // read at once.
        {"SELECT F_TWICE(COLUMN_VALUE) FROM TABLE(P(3))", "2;4;6;", "3,1"},
        {"SELECT A.COLUMN_VALUE, B.COLUMN_VALUE FROM TABLE(P(2)) A, TABLE(P(2)) B ORDER BY 1, 2",
         "1|1;1|2;2|1;2|2;", "2,1"},
        {"SELECT A, B FROM TABLE(PK.PRECS(3)) WHERE A <> 2", "1|r1;3|r3;", "5,1"},
        // An error above the scan ends the statement and the function with it.
        {"SELECT F_CHK(COLUMN_VALUE) FROM TABLE(P(50))", "1;2;E;", "3,0"},
    };
    for (auto& c : cases) {
        ASSERT_EQ(run_block(dba, "BEGIN SET @last = 5; SET @done = 1; END;").error, "");
        std::string got = rows(dba, c.sql);
        // An error: that it came is enough.
        if (size_t e = got.find('E'); e != std::string::npos) got = got.substr(0, e) + "E;";
        EXPECT_EQ(got, c.rows) << c.sql << "\n" << wire_last().error;
        EXPECT_EQ(run_block(dba, "BEGIN :r := @last || ',' || @done; END;").answer, c.state) << c.sql;
    }
}

TEST_F(TableFuncE2E, PipelinedFunctionErrorsAndRights) {
    // The function's own error ends the statement after the rows it piped;
    // the session goes on.
    std::string failed = rows(dba, "SELECT * FROM TABLE(P_FAIL())");
    EXPECT_EQ(failed.substr(0, 3), "1;E") << failed;
    EXPECT_EQ(rows(dba, "SELECT * FROM TABLE(P(2))"), "1;2;");
    // A pipelined function outside FROM is refused, and so is one computed
    // as a value inside the operand.
    EXPECT_EQ(rows(dba, "SELECT P(2) FROM DUAL"), "E19067;");
    EXPECT_EQ(rows(dba, "SELECT * FROM TABLE(NVL(P(2), F_HOLE()))"), "E19067;");
    EXPECT_EQ(rows(dba, "SELECT 1 FROM DUAL"), "1;");
    // In a block: an embedded SELECT does not read a pipelined function,
    // a dynamic one does, while the block's own frames wait.
    Reply embedded = run_block(dba, "DECLARE n INTEGER; BEGIN SELECT COUNT(*) INTO n FROM TABLE(P(3)); END;");
    EXPECT_NE(embedded.error.find("[E19067"), std::string::npos) << embedded.error;
    EXPECT_EQ(run_block(dba, "DECLARE n INTEGER; s INTEGER := 5; BEGIN "
                             "EXECUTE IMMEDIATE 'SELECT SUM(F_TWICE(COLUMN_VALUE)) FROM TABLE(P(4))' INTO n; "
                             ":r := n + s; END;")
                  .answer,
              "25");
    // The reader's cursor opened while the function waits with its own
    // cursor open stays open when the reader stops the function.
    Reply turns = run_block(dba, "DECLARE c1 SYS_REFCURSOR; c2 SYS_REFCURSOR; v INTEGER; w INTEGER; BEGIN "
                                 "OPEN c1 FOR 'SELECT COLUMN_VALUE FROM TABLE(P_CUR())'; FETCH c1 INTO v; "
                                 "OPEN c2 FOR SELECT 10 FROM DUAL; CLOSE c1; FETCH c2 INTO w; "
                                 ":r := v || ',' || w; CLOSE c2; END;");
    EXPECT_EQ(turns.answer, "1,10") << turns.error;
    EXPECT_EQ(rows(dba, "SELECT * FROM TABLE(P_CUR())"), "1;3;");
    // A definer's function pipes as its owner, the query around it reads as
    // the caller, row after row.
    RDBC* u = as("UTF", "Pass_word1");
    ASSERT_NE(u, nullptr);
    std::string owner = wire_one(dba, "SELECT USER_ID FROM SYS_USERS WHERE USER_NAME = 'SYSDBA'");
    std::string caller = wire_one(dba, "SELECT USER_ID FROM SYS_USERS WHERE USER_NAME = 'UTF'");
    ASSERT_NE(owner, caller);
    EXPECT_EQ(rows(u, "SELECT COLUMN_VALUE, CURRENT_USERID FROM TABLE(SYSDBA.P_WHO())"),
              owner + "|" + caller + ";" + owner + "|" + caller + ";")
        << wire_last().error;
    EXPECT_EQ(wire_one(u, "SELECT CURRENT_USERID"), caller);
    // Without EXECUTE on the function, no rows.
    EXPECT_EQ(rows(u, "SELECT * FROM TABLE(SYSDBA.P(2))"), "E18012;");
    dl_close(u);
}

TEST_F(TableFuncE2E, XmlTableFunctions) {
    const std::string doc = "'<r><i><n>1</n><s>a</s></i><i><n>2</n></i><i><n>3</n><s>c</s></i></r>'";
    struct Case {
        std::string sql;
        const char* rows;
    } cases[] = {
        {"SELECT * FROM TABLE(XMLSEQUENCE('<a>1</a>text<b/><c x=\"y\">z</c>'))", "<a>1</a>;<b/>;<c x=\"y\">z</c>;"},
        {"SELECT COUNT(*) FROM TABLE(XMLSEQUENCE('no elements'))", "0;"},
        {"SELECT COUNT(*) FROM TABLE(XMLSEQUENCE('<a>'))", "0;"},
        {"SELECT * FROM TABLE(XMLSEQUENCE(NULL))", ""},
        {"SELECT * FROM TABLE(XMLSEQUENCE(XMLTYPE('<a>1</a>')))", "<a>1</a>;"},
        // An empty PATH result is NULL of the column's type.
        {"SELECT * FROM XMLTABLE('/r/i' PASSING " + doc + " COLUMNS N INTEGER PATH 'n', S VARCHAR(10) PATH 's')",
         "1|a;2|-;3|c;"},
        {"SELECT X.N + 10 FROM XMLTABLE('/r/i' PASSING " + doc +
             " COLUMNS N INTEGER PATH 'n', S VARCHAR(10) PATH 's') X WHERE X.S IS NOT NULL ORDER BY 1 DESC",
         "13;11;"},
        {"SELECT COUNT(*) FROM XMLTABLE('/r/j' PASSING " + doc + " COLUMNS N INTEGER PATH 'n')", "0;"},
        // A value its column's type refuses, and a query of XQuery.
        {"SELECT * FROM XMLTABLE('/r/i' PASSING " + doc + " COLUMNS N INTEGER PATH 's')", "E;"},
        {"SELECT * FROM XMLTABLE('for $i in /r/i return $i' PASSING " + doc + " COLUMNS N INTEGER PATH 'n')",
         "E;"},
    };
    for (auto& c : cases) {
        std::string got = rows(dba, c.sql);
        // An error: that it came is enough (no expected text holds an E).
        if (size_t e = got.find('E'); e != std::string::npos) got = got.substr(0, e) + "E;";
        EXPECT_EQ(got, c.rows) << c.sql << "\n" << wire_last().error;
    }
    // A row of 100 columns is read whole.
    std::string xml = "<r><i>", cols;
    for (int i = 1; i <= 100; i++) {
        xml += "<c" + std::to_string(i) + ">" + std::to_string(i) + "</c" + std::to_string(i) + ">";
        cols += std::string(i > 1 ? ", " : "") + "C" + std::to_string(i) + " INTEGER PATH 'c" + std::to_string(i) + "'";
    }
    xml += "</i></r>";
    EXPECT_EQ(rows(dba, "SELECT C100, C1, C57 FROM XMLTABLE('/r/i' PASSING '" + xml + "' COLUMNS " + cols + ")"),
              "100|1|57;")
        << wire_last().error;
}

}  // namespace
