// JSON_VALUE and MEMBER OF inside procedural expressions, over the wire:
// each block writes its answer into :r (CHAR); "-" is NULL, "E<code>" the
// error the block ended with. The values come from the same routines SQL
// calls, so the cases aim at what the instructions add: operands taken from
// variables, results of every width handed back into the block, the stack
// left balanced in loops, and errors leaving the block.
#include <gtest/gtest.h>

#include <string>

#include "tests/procedural/pl_wire.h"
#include "tests/support/test_server.h"

namespace {

struct Case {
    const char* block;
    const char* expect;
};

class PlJsonE2E : public ServerTest {
  protected:
    PlJsonE2E() : ServerTest("e2e_pljson_") {}
};

TEST_F(PlJsonE2E, JsonValueAndMemberOf) {
    ASSERT_NO_FATAL_FAILURE(start());
    RDBC* dba = login();
    ASSERT_NE(dba, nullptr) << srv.out();
    const Case cases[] = {
        // RETURNING types, the default being a character value.
        {"BEGIN :r := JSON_VALUE('{\"a\":42}', '$.a' RETURNING INTEGER) + 1; END;", "43"},
        {"BEGIN :r := JSON_VALUE('{\"a\":\"x\"}', '$.a'); END;", "x"},
        {"BEGIN :r := JSON_VALUE('{\"a\":\"abcdefghijklmnopqrstuvwxyz\"}', '$.a'); END;",
         "abcdefghijklmnopqrstuvwxyz"},
        {"BEGIN :r := JSON_VALUE('{\"a\":12.25}', '$.a' RETURNING NUMERIC(10,2)) * 2; END;", "24.5"},
        {"BEGIN :r := JSON_VALUE('{\"a\":1e3}', '$.a' RETURNING BIGINT); END;", "1000"},
        {"DECLARE b BOOLEAN; BEGIN b := JSON_VALUE('[true]', '$[0]' RETURNING BOOLEAN);"
         " IF b THEN :r := 'yes'; ELSE :r := 'no'; END IF; END;",
         "yes"},
        // The document from variables of character and JSON type.
        {"DECLARE j VARCHAR(100) := '{\"a\":[1,2,3]}'; BEGIN"
         " :r := JSON_VALUE(j, '$.a[2]' RETURNING SMALLINT); END;",
         "3"},
        {"DECLARE j JSON; BEGIN :r := JSON_VALUE(j, '$.k'); END;", "-"},
        // A text literal given to a JSON variable is checked and made a JSON
        // value when it runs, as a text variable assigned to it is.
        {"DECLARE j JSON := '{\"a\": [7, 8]}'; BEGIN :r := JSON_VALUE(j, '$.a[1]'); END;", "8"},
        {"DECLARE j JSON; BEGIN j := '[1, 2]'; :r := CAST(j AS VARCHAR(20)); END;", "[1, 2]"},
        {"DECLARE j JSON := '{bad'; BEGIN :r := 'ran'; END;", "E17099"},
        {"DECLARE x XML := '<a>1</a>'; BEGIN :r := CAST(x AS VARCHAR(20)); END;", "<a>1</a>"},
        // NULL operands and JSON null.
        {"DECLARE j VARCHAR(10); BEGIN :r := JSON_VALUE(j, '$.a'); END;", "-"},
        {"BEGIN :r := JSON_VALUE('{\"a\":null}', '$.a' RETURNING INTEGER); END;", "-"},
        // ON EMPTY.
        {"BEGIN :r := JSON_VALUE('{\"a\":1}', '$.b'); END;", "-"},
        {"BEGIN :r := JSON_VALUE('{\"a\":1}', '$.b' RETURNING INTEGER DEFAULT 7 ON EMPTY) * 2; END;", "14"},
        {"BEGIN :r := JSON_VALUE('{\"a\":1}', '$.b' NULL ON EMPTY DEFAULT 5 ON ERROR); END;", "-"},
        {"BEGIN :r := JSON_VALUE('{\"a\":1}', '$.b' ERROR ON EMPTY); END;", "E10124"},
        // ON ERROR: narrowing, several values, a document that does not parse.
        {"BEGIN :r := JSON_VALUE('{\"a\":300}', '$.a' RETURNING TINYINT); END;", "-"},
        {"BEGIN :r := JSON_VALUE('{\"a\":300}', '$.a' RETURNING TINYINT DEFAULT 9 ON ERROR); END;", "9"},
        {"BEGIN :r := JSON_VALUE('{\"a\":300}', '$.a' RETURNING TINYINT ERROR ON ERROR); END;", "E17028"},
        {"BEGIN :r := JSON_VALUE('[1,2]', '$[*]' RETURNING INTEGER ERROR ON ERROR); END;", "E10125"},
        {"BEGIN :r := JSON_VALUE('{\"a\":', '$.a' DEFAULT 'bad' ON ERROR); END;", "bad"},
        {"BEGIN :r := JSON_VALUE('{\"a\":', '$.a' ERROR ON ERROR); END;", "E17099"},
        // A path that does not parse is an error whatever the clauses say.
        {"BEGIN :r := JSON_VALUE('{\"a\":1}', '$.' NULL ON ERROR); END;", "E17101"},
        // The block's own handler does not see an error of the routine.
        {"BEGIN :r := JSON_VALUE('{\"a\":1}', '$.b' ERROR ON EMPTY);"
         " EXCEPTION WHEN OTHERS THEN :r := 'caught'; END;",
         "E10124"},
        // Refused when the block is compiled: an unknown or a non-scalar
        // RETURNING type, a default that cannot take the RETURNING type.
        {"BEGIN :r := JSON_VALUE('{\"a\":1}', '$.a' RETURNING NOSUCHTYPE); END;", "E17002"},
        {"BEGIN :r := JSON_VALUE('{\"a\":1}', '$.a' RETURNING BLOB); END;", "E10002"},
        // MEMBER OF: 1 or 0, a NULL operand giving 0.
        {"BEGIN :r := 2 MEMBER OF ('[1,2,3]'); END;", "1"},
        {"BEGIN :r := 5 MEMBER OF ('[1,2,3]'); END;", "0"},
        {"BEGIN :r := 'b' MEMBER OF ('[\"a\",\"b\"]'); END;", "1"},
        {"BEGIN :r := 3 MEMBER OF ('3'); END;", "1"},
        {"DECLARE x INTEGER; BEGIN :r := x MEMBER OF ('[1]'); END;", "0"},
        {"DECLARE j JSON; BEGIN :r := 1 MEMBER OF (j); END;", "0"},
        {"BEGIN :r := 1 MEMBER OF ('[1,'); END;", "E17099"},
        // Loops: each instruction leaves one cell, so long runs stay balanced.
        {"DECLARE j VARCHAR(100) := '[2,4,6,8]'; n INTEGER := 0; BEGIN"
         " FOR i IN 1 .. 2000 LOOP n := n + MOD(i, 10) MEMBER OF (j); END LOOP; :r := n; END;",
         "800"},
        {"DECLARE j VARCHAR(100) := '{\"a\":\"abcdefghijklmnop\"}'; s VARCHAR(4000) := ''; BEGIN"
         " FOR i IN 1 .. 500 LOOP s := JSON_VALUE(j, '$.a') || SUBSTR(s, 1, 20); END LOOP; :r := s; END;",
         "abcdefghijklmnopabcdefghijklmnopabcd"},
    };
    for (const Case& c : cases) {
        Reply rep = run_block(dba, c.block);
        EXPECT_EQ(rep.answer, c.expect) << c.block << "\n" << rep.error;
        if (rep.answer.rfind("connection lost", 0) == 0) {
            ADD_FAILURE() << srv.out();
            return;
        }
    }
    // The session goes on after every failure.
    EXPECT_EQ(run_block(dba, "BEGIN :r := 'alive'; END;").answer, "alive");
    // Procedural objects, varrays and nested tables as JSON values: the
    // array of their members in order (an object's without names), nested
    // for members of such types; a nested table's deleted members left out.
    // Records and index-by tables have no JSON form (75); an object SQL
    // built is packed and names no member types, but a CAST to JSON or a
    // JSON builder's argument reads it as a value of its type (a
    // constructor's, or a table column's).
    for (const char* s : {"CREATE TYPE JP AS OBJECT (X INTEGER, Y VARCHAR(20))", "CREATE TYPE JV AS VARRAY(5) OF INTEGER",
                          "CREATE FUNCTION JVN(X JV) RETURN INTEGER IS BEGIN RETURN X.COUNT; END;",
                          "CREATE TABLE JT (ID INT, P JP, V JV)", "INSERT INTO JT VALUES (1, JP(2, 'c'), JV(4, 5))",
                          "INSERT INTO JT VALUES (2, NULL, NULL)"})
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    const Case colls[] = {
        {"DECLARE TYPE nt IS TABLE OF INTEGER; v nt := nt(1, 2, 3); s VARCHAR(200); BEGIN "
         "SELECT JSON_ARRAY(v) INTO s FROM DUAL; :r := s; END;",
         "[[1, 2, 3]]"},
        {"DECLARE TYPE nt IS TABLE OF VARCHAR(10); v nt := nt('a', 'b', NULL, 'd'); s VARCHAR(200); BEGIN v.DELETE(2); "
         "SELECT JSON_ARRAY(v, 5) INTO s FROM DUAL; :r := s; END;",
         "[[\"a\", null, \"d\"], 5]"},
        {"DECLARE p JP := JP(1, 'a'); s VARCHAR(200); BEGIN SELECT JSON_ARRAY(p) INTO s FROM DUAL; :r := s; END;",
         "[[1, \"a\"]]"},
        {"DECLARE v JV := JV(7, 8); s VARCHAR(200); BEGIN SELECT JSON_OBJECT('k', v) INTO s FROM DUAL; :r := s; END;",
         "{\"k\": [7, 8]}"},
        {"DECLARE TYPE nt IS TABLE OF JV; v nt := nt(JV(1), JV(2, 3), JV()); s VARCHAR(200); BEGIN "
         "SELECT JSON_ARRAY(v) INTO s FROM DUAL; :r := s; END;",
         "[[[1], [2, 3], []]]"},
        {"DECLARE TYPE nt IS TABLE OF NUMERIC(10, 2); v nt := nt(1.5, 2.25); s VARCHAR(200); BEGIN "
         "SELECT JSON_ARRAY(v) INTO s FROM DUAL; :r := s; END;",
         "[[1.5, 2.25]]"},
        {"DECLARE TYPE it IS TABLE OF INTEGER INDEX BY INTEGER; v it; s VARCHAR(200); BEGIN v(1) := 1; "
         "SELECT JSON_ARRAY(v) INTO s FROM DUAL; :r := s; END;",
         "E17007"},
        {"DECLARE TYPE rt IS RECORD (A INTEGER); v rt; s VARCHAR(200); BEGIN v.A := 1; "
         "SELECT JSON_ARRAY(v) INTO s FROM DUAL; :r := s; END;",
         "E17007"},
        // A packed value (a constructor's, a table column's) as a JSON
        // builder's argument is read as a value of its type.
        {"DECLARE s VARCHAR(200); BEGIN SELECT JSON_ARRAY(JP(1, 'b')) INTO s FROM DUAL; :r := s; END;", "[[1, \"b\"]]"},
        {"DECLARE s VARCHAR(200); BEGIN SELECT JSON_ARRAY(P, V, ID) INTO s FROM JT WHERE ID = 1; :r := s; END;",
         "[[2, \"c\"], [4, 5], 1]"},
        {"DECLARE s VARCHAR(200); BEGIN SELECT JSON_ARRAY(P, V) INTO s FROM JT WHERE ID = 2; :r := s; END;",
         "[null, null]"},
        {"DECLARE s VARCHAR(200); BEGIN SELECT JSON_OBJECT('v', V) INTO s FROM JT WHERE ID = 1; :r := s; END;",
         "{\"v\": [4, 5]}"},
        {"DECLARE s VARCHAR(200); BEGIN SELECT JSON_ARRAY_APPEND(JSON_ARRAY(1), '$', JV(3)) INTO s FROM DUAL; :r := s; END;",
         "[1, [3]]"},
        {"DECLARE s VARCHAR(200); BEGIN SELECT CAST(CAST(JP(1, 'b') AS JSON) AS VARCHAR(200)) INTO s FROM DUAL; :r := s; END;",
         "[1, \"b\"]"},
        {"DECLARE s VARCHAR(200); BEGIN SELECT CAST(CAST(P AS JSON) AS VARCHAR(99)) || CAST(CAST(V AS JSON) AS VARCHAR(99)) "
         "INTO s FROM JT WHERE ID = 1; :r := s; END;",
         "[2, \"c\"][4, 5]"},
        {"DECLARE s VARCHAR(200); BEGIN SELECT NVL(CAST(CAST(P AS JSON) AS VARCHAR(99)), 'none') INTO s FROM JT WHERE ID = 2; "
         ":r := s; END;",
         "none"},
        // CAST to JSON gives the same arrays, in embedded SQL and in an
        // assignment.
        {"DECLARE TYPE nt IS TABLE OF INTEGER; v nt := nt(1, 2); j JSON; BEGIN SELECT CAST(v AS JSON) INTO j FROM DUAL; "
         ":r := CAST(j AS VARCHAR(50)); END;",
         "[1, 2]"},
        {"DECLARE TYPE nt IS TABLE OF INTEGER; v nt := nt(1, 2); j JSON; BEGIN j := CAST(v AS JSON); "
         ":r := CAST(j AS VARCHAR(50)); END;",
         "[1, 2]"},
        {"DECLARE TYPE nt IS TABLE OF INTEGER; v nt := nt(1, 2); s VARCHAR(200); BEGIN "
         "SELECT JSON_ARRAY(CAST(v AS JSON)) INTO s FROM DUAL; :r := s; END;",
         "[[1, 2]]"},
        {"DECLARE v JV := JV(7, 8); s VARCHAR(200); BEGIN SELECT JSON_OBJECT('k', CAST(v AS JSON)) INTO s FROM DUAL; :r := s; END;",
         "{\"k\": [7, 8]}"},
        {"DECLARE TYPE nt IS TABLE OF INTEGER; v nt := nt(1, 2); s VARCHAR(200); BEGIN "
         "SELECT JSON_ARRAY(v, CAST(v AS JSON)) INTO s FROM DUAL; :r := s; END;",
         "[[1, 2], [1, 2]]"},
        {"DECLARE TYPE nt IS TABLE OF INTEGER; v nt := nt(1, 2); s VARCHAR(200); BEGIN "
         "SELECT JSON_ARRAY(CAST(v AS JSON), v) INTO s FROM DUAL; :r := s; END;",
         "[[1, 2], [1, 2]]"},
        {"DECLARE v JV := JV(7, 8); s VARCHAR(200); BEGIN SELECT JSON_ARRAY(JVN(v)) INTO s FROM DUAL; :r := s; END;",
         "[2]"},
        {"DECLARE v JV := JV(7, 8); s VARCHAR(200); BEGIN SELECT JSON_ARRAY(CAST(v AS JSON), JVN(v)) INTO s FROM DUAL; :r := s; END;",
         "[[7, 8], 2]"},
        {"DECLARE p JP := JP(1, 'a'); s VARCHAR(200); BEGIN "
         "SELECT JSON_ARRAY(JSON_ARRAY(CAST(p AS JSON)), p) INTO s FROM DUAL; :r := s; END;",
         "[[[1, \"a\"]], [1, \"a\"]]"},
        {"DECLARE v JV := JV(7, NULL); j JSON; BEGIN j := CAST(v AS JSON); :r := CAST(j AS VARCHAR(50)); END;",
         "[7, null]"},
        {"DECLARE p JP := JP(1, 'a'); j JSON; BEGIN j := CAST(p AS JSON); :r := CAST(j AS VARCHAR(50)); END;",
         "[1, \"a\"]"},
        {"DECLARE TYPE nt IS TABLE OF INTEGER; v nt := nt(); j JSON; BEGIN j := CAST(v AS JSON); "
         ":r := CAST(j AS VARCHAR(50)); END;",
         "[]"},
    };
    for (const Case& c : colls) {
        Reply rep = run_block(dba, c.block);
        EXPECT_EQ(rep.answer, c.expect) << c.block << "\n" << rep.error;
    }
    // A block's variables bound into its SQL have no value while the block
    // is compiled: the request's parameter at a bind's position is not
    // read as the bind's value (the text 'abc' stood for b).
    DlParam s{};
    s.type = 30;
    s.kind = 0;
    s.name = (char*)"s";
    s.data = (char*)"abc";
    s.len = 3;
    Reply rep = run_block(dba,
                          "DECLARE a INTEGER := 1; b INTEGER := 2; n INTEGER; BEGIN SELECT a + (b + 1) INTO n FROM DUAL; "
                          ":r := n || :s; END;",
                          {s});
    EXPECT_EQ(rep.answer, "4abc") << rep.error;
}

}  // namespace
