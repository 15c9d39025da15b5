// Stored procedures and functions over the wire against the real
// executable: CREATE [OR REPLACE] [FORCE] PROCEDURE and FUNCTION, EXECUTE
// and CALL with positional and named arguments and OUT parameters, calls
// from blocks and from SQL (select list and WHERE clause, twenty
// arguments), a routine calling itself, DROP, the rights of another user,
// and a restart that keeps a stored routine. Each request answers through
// the OUT parameter :r (CHAR); a failed one answers "E<code>".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

#include "memory/memctx.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "tests/procedural/pl_wire.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"
#include "types/core/lmvar.h"

namespace {

struct Case {
    const char* text;
    const char* expect;
};

// Makes 24 procedures <prefix>0.. that log 'z' || K into `log` and calls
// each: new routines that take whatever memory a freed one left.
void make_log_procedures(RDBC* r, const std::string& prefix, const std::string& log) {
    for (int i = 0; i < 24; i++) {
        std::string name = prefix + std::to_string(i);
        ASSERT_EQ(run_block(r, "CREATE OR REPLACE PROCEDURE " + name + "(K INT) AS BEGIN INSERT INTO " + log +
                                   " VALUES ('z' || K); END;")
                      .answer,
                  "");
        ASSERT_EQ(run_block(r, "BEGIN " + name + "(" + std::to_string(i) + "); END;").answer, "");
    }
}

// Makes 24 functions <prefix>i returning K + i (`create` is the statement's
// verb) and calls each, for the same reuse of freed memory.
void make_functions(RDBC* r, const std::string& create, const std::string& prefix) {
    for (int i = 0; i < 24; i++) {
        std::string name = prefix + std::to_string(i);
        ASSERT_EQ(run_block(r, create + " " + name + "(K INT) RETURN INT AS BEGIN RETURN K + " + std::to_string(i) +
                                   "; END;")
                      .answer,
                  "");
        ASSERT_EQ(run_block(r, "BEGIN :r := " + name + "(1); END;").answer, std::to_string(i + 1));
    }
}

class PlProcE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    PlProcE2E() : ServerTest("e2e_plproc_") {}
    void boot(const char* conf = "") {
        set_password("GUEST", "guest pw");
        set_password("SYSAUDITOR", "auditor pw");
        ASSERT_NO_FATAL_FAILURE(start(conf));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
        for (const char* s : {"CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME VARCHAR(20))",
                              "INSERT INTO T VALUES (1, 'one')", "INSERT INTO T VALUES (2, 'two')",
                              "INSERT INTO T VALUES (3, 'three')",
                              "CREATE PROCEDURE P1(A INTEGER, B OUT VARCHAR) AS BEGIN B := 'got' || A; END;",
                              "CREATE PROCEDURE P2(A INTEGER, B INTEGER DEFAULT 10, C OUT VARCHAR) AS "
                              "BEGIN C := A * 100 + B; END;",
                              "CREATE FUNCTION F1(X INTEGER) RETURN INTEGER AS BEGIN RETURN X * 2; END;",
                              "CREATE FUNCTION FACT(N INTEGER) RETURN BIGINT AS BEGIN "
                              "IF N <= 1 THEN RETURN 1; END IF; RETURN N * FACT(N - 1); END;",
                              "CREATE FUNCTION NAME_OF(K INTEGER) RETURN VARCHAR AS S VARCHAR(20); BEGIN "
                              "SELECT NAME INTO S FROM T WHERE ID = K; RETURN S; END;",
                              "CREATE FUNCTION SUM20(A1 INT, A2 INT, A3 INT, A4 INT, A5 INT, A6 INT, A7 INT, A8 INT, "
                              "A9 INT, A10 INT, A11 INT, A12 INT, A13 INT, A14 INT, A15 INT, A16 INT, A17 INT, "
                              "A18 INT, A19 INT, A20 INT) RETURN INT AS BEGIN RETURN A1 + A2 + A3 + A4 + A5 + A6 + "
                              "A7 + A8 + A9 + A10 + A11 + A12 + A13 + A14 + A15 + A16 + A17 + A18 + A19 + A20; END;",
                              "CREATE PROCEDURE ADD_ROW(K INTEGER, S VARCHAR) AS BEGIN INSERT INTO T VALUES (K, S); "
                              "END;",
                              "CREATE FUNCTION WRITER(K INT) RETURN INT AS BEGIN INSERT INTO T VALUES (K, 'w'); "
                              "RETURN 1; END;"}) {
            Reply rep = run_block(dba, s);
            ASSERT_EQ(rep.error, "") << s;
        }
    }
    void check(RDBC* r, const Case* cases, size_t n) {
        for (size_t i = 0; i < n; i++) {
            Reply rep = run_block(r, cases[i].text);
            EXPECT_EQ(rep.answer, cases[i].expect) << cases[i].text << "\n" << rep.error;
            if (rep.answer.rfind("connection lost", 0) == 0) {
                ADD_FAILURE() << srv.out();
                return;
            }
        }
    }
};

TEST_F(PlProcE2E, CallsAndErrors) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const Case cases[] = {
        // EXECUTE and CALL, positional and named, defaults.
        {"EXECUTE P1(5, :r)", "got5"},
        {"CALL P1(6, :r)", "got6"},
        {"EXECUTE P1(B => :r, A => 7)", "got7"},
        {"EXECUTE P2(3, C => :r)", "E9030"},
        {"EXECUTE P2(A => 3, C => :r)", "310"},
        {"EXECUTE P2(3, 4, :r)", "304"},
        // From a block: a procedure with an OUT argument, functions, a
        // function calling itself.
        {"BEGIN P1(3, :r); END;", "got3"},
        {"DECLARE s VARCHAR(20); BEGIN P1(4, s); :r := s || '!'; END;", "got4!"},
        {"BEGIN :r := F1(21); END;", "42"},
        {"BEGIN :r := FACT(10); END;", "3628800"},
        {"BEGIN :r := NAME_OF(2); END;", "two"},
        // From SQL: the select list, the WHERE clause, twenty arguments, a
        // function that reads a table.
        {"DECLARE n INTEGER; BEGIN SELECT SUM(F1(ID)) INTO n FROM T; :r := n; END;", "12"},
        {"DECLARE n INTEGER; BEGIN SELECT COUNT(*) INTO n FROM T WHERE F1(ID) > 3; :r := n; END;", "2"},
        {"DECLARE n INTEGER; BEGIN SELECT SUM20(ID, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1) INTO n "
         "FROM T WHERE ID = 3; :r := n; END;",
         "22"},
        {"DECLARE s VARCHAR(100) := ''; BEGIN FOR r IN (SELECT NAME_OF(ID) N FROM T ORDER BY ID) LOOP "
         "s := s || r.N; END LOOP; :r := s; END;",
         "onetwothree"},
        // A procedure that changes data, called from a block.
        {"DECLARE s VARCHAR(20); BEGIN ADD_ROW(9, 'nine'); SELECT NAME INTO s FROM T WHERE ID = 9; ROLLBACK; "
         ":r := s; END;",
         "nine"},
        // Errors: no such routine 330, too many arguments 532, a formal
        // without value 1077, a procedure where a value is wanted.
        {"EXECUTE NOSUCH(1)", "E10012"},
        {"EXECUTE P1(1, :r, 3)", "E10019"},
        {"EXECUTE P1(B => :r)", "E9031"},
        {"BEGIN P1(1, 2, :r); END;", "E19212"},
        {"BEGIN :r := 'alive'; END;", "alive"},
    };
    check(dba, cases, sizeof cases / sizeof cases[0]);

    // A function run by EXECUTE sends its value as "O"; NULL sends none.
    Reply f = run_block(dba, "EXECUTE F1(21)");
    ASSERT_EQ(f.error, "");
    ASSERT_NE(f.res->ret_val, nullptr);
    EXPECT_EQ(f.res->ret_type, 5);
    EXPECT_EQ(f.res->ret_val->value.i4, 42);
    Reply s = run_block(dba, "EXECUTE NAME_OF(3)");
    ASSERT_EQ(s.error, "");
    ASSERT_NE(s.res->ret_val, nullptr);
    EXPECT_EQ(s.res->ret_type, 30);
    EXPECT_EQ(std::string(var_data(s.res->ret_val), s.res->ret_val->len), "three");
    EXPECT_EQ(run_block(dba, "EXECUTE NAME_OF(99)").answer, "E19009");  // its SELECT INTO found no row
    Reply n = run_block(dba, "EXECUTE F1(NULL)");
    EXPECT_EQ(n.error, "");
    EXPECT_EQ(n.res->ret_val, nullptr);

    // Interval OUT parameters (DAY TO SECOND held in 8 bytes, YEAR TO
    // MONTH in 4) before an INTEGER one: the reply to a statement with a
    // parameter block (a block) sends their P header and no value, EXECUTE
    // their values; the client reads each by the table of the request it
    // sent, the parameters after them and the next reply in step.
    ASSERT_EQ(run_block(dba, "CREATE PROCEDURE PIV(A OUT INTERVAL DAY TO SECOND, B OUT INTERVAL YEAR TO MONTH, "
                             "C OUT INTEGER) AS BEGIN A := INTERVAL '1 02:03:04' DAY TO SECOND; "
                             "B := INTERVAL '2-3' YEAR TO MONTH; C := 77; END;")
                  .error,
              "");
    DlParam outs[3] = {};
    const char* names[3] = {"a", "b", "c"};
    const int32_t types[3] = {24, 16, 5};
    for (int i = 0; i < 3; i++) {
        outs[i].type = types[i];
        outs[i].kind = 1;
        outs[i].name = (char*)names[i];
    }
    for (const char* call : {"EXECUTE PIV(:a, :b, :c)", "BEGIN PIV(:a, :b, :c); :r := 'block'; END;"}) {
        Reply rep = run_block(dba, call, {outs[0], outs[1], outs[2]});
        ASSERT_EQ(rep.error, "") << call;
        for (int i = 0; i < 3; i++) {
            int32_t type = 0;
            LMVar* v = dl_get_out_param(rep.res, i + 1, &type);
            ASSERT_NE(v, nullptr) << call << " " << i;
            EXPECT_EQ(type, types[i]) << call << " " << i;
            bool call_table = call[0] == 'E';
            if (i == 0 && call_table) EXPECT_EQ(v->value.i8, 93784LL * 1000000) << call;
            else if (i == 1 && call_table) EXPECT_EQ(v->value.i4, 27) << call;
            else if (i < 2) EXPECT_TRUE(var_is_null(v)) << call << " " << i;
            else EXPECT_EQ(v->value.i4, 77) << call;
        }
        EXPECT_EQ(run_block(dba, "BEGIN :r := 'next'; END;").answer, "next") << call;
    }
    // A stored procedure's OUT and IN OUT formals given request parameters
    // from a block, of the types a parameter's value is never read as a
    // constant of as well: the call runs and writes the parameter (the
    // zoned time's P carries its header alone).
    const struct {
        const char* formal;
        const char* body;
        int32_t type;
        const char* in;  // the value sent, or null
        const char* out;  // the text received, "" the header alone
    } kinds[] = {
        {"X OUT CLOB", "X := 'abc';", 32, nullptr, "abc"},
        {"X IN OUT VARCHAR", "X := X || '!';", 30, "hi", "hi!"},
        {"X OUT TIME WITH TIME ZONE", "X := '03:04:05 +08:00';", 12, nullptr, ""},
        {"X OUT DATETIME WITH TIME ZONE", "X := '2020-01-02 03:04:05 +08:00';", 14, nullptr, ""},
    };
    for (const auto& k : kinds) {
        std::string create = std::string("CREATE OR REPLACE PROCEDURE PK(") + k.formal + ") AS BEGIN " + k.body + " END;";
        ASSERT_EQ(run_block(dba, create).error, "") << create;
        DlParam x{};
        x.type = k.type;
        x.kind = 1;
        x.name = (char*)"x";
        if (k.in) {
            x.len = (int32_t)strlen(k.in);
            x.data = (char*)k.in;
        }
        Reply rep = run_block(dba, "BEGIN PK(:x); :r := 'ran'; END;", {x});
        EXPECT_EQ(rep.answer, "ran") << k.formal << " " << rep.error;
        int32_t type = 0;
        LMVar* v = dl_get_out_param(rep.res, 1, &type);
        ASSERT_NE(v, nullptr) << k.formal;
        EXPECT_EQ(type, k.type) << k.formal;
        std::string got = var_is_null(v) ? "" : std::string(var_data(v), v->len);
        EXPECT_EQ(got, k.out) << k.formal;
    }
    EXPECT_EQ(run_block(dba, "BEGIN :r := 'next'; END;").answer, "next");
    // A function's value always follows its O header, an interval's as its
    // row form: the width and the value (1 day 2:03:04 in microseconds).
    ASSERT_EQ(run_block(dba, "CREATE FUNCTION FIV(D INTEGER) RETURN INTERVAL DAY TO SECOND AS BEGIN "
                             "RETURN INTERVAL '1 02:03:04' DAY TO SECOND * D; END;")
                  .error,
              "");
    Reply iv = run_block(dba, "EXECUTE FIV(2)");
    ASSERT_EQ(iv.error, "");
    ASSERT_NE(iv.res->ret_val, nullptr);
    EXPECT_EQ(iv.res->ret_type, 24);
    EXPECT_EQ(iv.res->ret_val->value.i8, 2 * (93784LL * 1000000));
    EXPECT_EQ(run_block(dba, "BEGIN :r := 'next'; END;").answer, "next");
}

// The first column of each row of a query sent as text (with rows), or
// "E<code>".
std::string column0(RDBC* r, const char* sql) {
    DBLkResult* res = dl_direct_execute(r, sql);
    if (!res->ok) return error_code(res->err_text);
    std::string out;
    for (Record* row; (row = dl_next_record(res));) {
        LMVar* c = &rec_cells(row)[0];
        if (var_is_null(c)) out += "-;";
        else if (dl_get_col_typeid(res, 0) == 5) out += std::to_string(c->value.i4) + ";";
        else if (dl_get_col_typeid(res, 0) == 6) out += std::to_string(c->value.i8) + ";";
        else out += std::string(var_data(c), c->len) + ";";
    }
    // An error met while the rows were read ends them.
    if (!res->ok) return error_code(res->err_text);
    return out;
}

TEST_F(PlProcE2E, FunctionsInQueries) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const Case cases[] = {
        {"SELECT F1(ID) FROM T ORDER BY ID", "2;4;6;"},
        {"SELECT ID FROM T WHERE F1(ID) = 4", "2;"},
        {"SELECT NAME_OF(ID) FROM T WHERE ID < 3 ORDER BY ID", "one;two;"},
        // A statement's own function.
        {"WITH FUNCTION TWICE(X INT) RETURN INT AS BEGIN RETURN X * 2 + F1(X); END; "
         "SELECT TWICE(ID) FROM T ORDER BY ID",
         "4;8;12;"},
        {"WITH FUNCTION BROKEN(X INT) RETURN INT AS BEGIN RETURN NOPE; END; SELECT BROKEN(ID) FROM T", "E19212"},
        // A function called from SQL may not change data.
        {"SELECT WRITER(10) FROM DUAL", "E14021"},
        {"SELECT COUNT(*) FROM T", "3;"},
    };
    for (const Case& c : cases) EXPECT_EQ(column0(dba, c.text), c.expect) << c.text;
}

TEST_F(PlProcE2E, CreateReplaceDropAndRestart) {
    ASSERT_NO_FATAL_FAILURE(boot());
    auto answer = [&](const char* text) { return run_block(dba, text).answer; };
    std::string sel = "DECLARE v VARCHAR(40); BEGIN SELECT CAST(PROC_ID AS VARCHAR(20)) || CASE WHEN VALID THEN "
                      "'/valid' ELSE '/invalid' END INTO v FROM SYS_PROCEDURES WHERE PROC_NAME = 'P3'; :r := v; END;";
    EXPECT_EQ(answer("CREATE PROCEDURE P3(X OUT VARCHAR) AS BEGIN X := 'first'; END;"), "");
    std::string first = answer(sel.c_str());
    EXPECT_NE(first.find("/valid"), std::string::npos) << first;
    EXPECT_EQ(answer("EXECUTE P3(:r)"), "first");
    // Twice without OR REPLACE: 364 (9016); with IF NOT EXISTS a notice.
    EXPECT_EQ(answer("CREATE PROCEDURE P3(X OUT VARCHAR) AS BEGIN X := 'again'; END;"), "E9016");
    EXPECT_EQ(answer("CREATE PROCEDURE IF NOT EXISTS P3(X OUT VARCHAR) AS BEGIN X := 'again'; END;"), "");
    EXPECT_EQ(answer("EXECUTE P3(:r)"), "first");
    // OR REPLACE keeps the id and the cached copy is replaced.
    EXPECT_EQ(answer("CREATE OR REPLACE PROCEDURE P3(X OUT VARCHAR) AS BEGIN X := 'second'; END;"), "");
    EXPECT_EQ(answer(sel.c_str()), first);
    EXPECT_EQ(answer("EXECUTE P3(:r)"), "second");
    // A body that does not compile: 597 (19212) and nothing stored; with
    // FORCE stored invalid, and an open answers 896 (8014) without
    // compiling.
    EXPECT_EQ(answer("CREATE PROCEDURE BAD(X OUT VARCHAR) AS BEGIN X := NOPE; END;"), "E19212");
    EXPECT_EQ(answer("EXECUTE BAD(:r)"), "E10012");
    EXPECT_EQ(answer("CREATE FORCE PROCEDURE BAD(X OUT VARCHAR) AS BEGIN X := NOPE; END;"), "");
    const char* valid_of = "DECLARE v VARCHAR(10); BEGIN SELECT CASE WHEN VALID THEN 'valid' ELSE 'invalid' END "
                           "INTO v FROM SYS_PROCEDURES WHERE PROC_NAME = 'BAD'; :r := v; END;";
    EXPECT_EQ(answer(valid_of), "invalid");
    // Names and the types of the formals and of the result.
    const std::pair<std::string, const char*> refused[] = {
        {"CREATE PROCEDURE BP(A NO_SUCH_TYPE) AS BEGIN NULL; END;", "E10048"},
        {"CREATE FUNCTION BF RETURN NO_SUCH_TYPE AS BEGIN RETURN 1; END;", "E17002"},
        {"CREATE PROCEDURE A.B.C.D AS BEGIN NULL; END;", "E5043"},
        {"CREATE PROCEDURE NO_SCHEMA.BP AS BEGIN NULL; END;", "E4002"},
        // 127 bytes are a name (128 stop at the lexer).
        {"CREATE PROCEDURE \"" + std::string(127, 'P') + "\" AS BEGIN NULL; END;", ""},
    };
    for (auto& [sql, code] : refused) EXPECT_EQ(answer(sql.c_str()), code) << sql;
    // In ORACLE compatible mode the same is kept invalid with a notice.
    ASSERT_EQ(answer("SET COMPATIBLE_MODE TO ORACLE"), "");
    Reply oracle = run_block(dba, "CREATE PROCEDURE BAD2(X OUT VARCHAR) AS BEGIN X := NOPE; END;");
    ASSERT_EQ(answer("SET COMPATIBLE_MODE TO NONE"), "");
    EXPECT_EQ(oracle.answer, "") << oracle.error;
    std::string notice = oracle.res && oracle.res->warn_text ? oracle.res->warn_text : "";
    EXPECT_NE(notice.find("19212"), std::string::npos) << notice;
    EXPECT_EQ(answer("DECLARE v VARCHAR(10); BEGIN SELECT CASE WHEN VALID THEN 'valid' ELSE 'invalid' END "
                     "INTO v FROM SYS_PROCEDURES WHERE PROC_NAME = 'BAD2'; :r := v; END;"),
              "invalid");
    std::string bad_call = answer("EXECUTE BAD(:r)");
    EXPECT_EQ(bad_call.substr(0, 1), "E") << bad_call;
    EXPECT_NE(bad_call, "E10012");
    // The rights of another user: GUEST may not run SYSDBA's routine.
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr) << srv.out();
    EXPECT_EQ(run_block(guest, "EXECUTE SYSDBA.P3(:r)").answer, "E18012");
    // ... neither from a block nor from SQL, also as a prepared statement.
    Reply in_block = run_block(guest, "DECLARE n INT; BEGIN SELECT SYSDBA.F1(1) INTO n FROM DUAL; :r := n; END;");
    EXPECT_NE(in_block.error.find("E18012"), std::string::npos) << in_block.error;
    EXPECT_EQ(column0(guest, "SELECT SYSDBA.F1(1) FROM DUAL"), "E18012");
    EXPECT_EQ(column0(guest, "PREPARE PF AS SELECT SYSDBA.F1(1) FROM DUAL"), "E18012");
    // Granted, the prepared call runs; revoked, it is checked again.
    EXPECT_EQ(answer("GRANT EXECUTE ON F1 TO GUEST"), "");
    EXPECT_EQ(column0(guest, "PREPARE PF AS SELECT SYSDBA.F1(1) FROM DUAL"), "");
    EXPECT_EQ(column0(guest, "?PF"), "2;");
    EXPECT_EQ(answer("REVOKE EXECUTE ON F1 FROM GUEST"), "");
    EXPECT_EQ(column0(guest, "?PF"), "E18012");
    logout(guest);
    // A routine whose table goes (with CASCADE) is marked invalid and
    // answers 896 (8014), also once the table is back, until it is replaced.
    EXPECT_EQ(answer("CREATE TABLE U (K INTEGER)"), "");
    EXPECT_EQ(answer("INSERT INTO U VALUES (7)"), "");
    EXPECT_EQ(answer("CREATE PROCEDURE PU(X OUT VARCHAR) AS BEGIN SELECT K INTO X FROM U; END;"), "");
    EXPECT_EQ(answer("EXECUTE PU(:r)"), "7");
    EXPECT_EQ(answer("DROP TABLE U"), "E5025");  // a routine depends on it
    EXPECT_EQ(answer("DROP TABLE U CASCADE"), "");
    EXPECT_EQ(answer("EXECUTE PU(:r)"), "E8014");
    EXPECT_EQ(answer("CREATE TABLE U (K INTEGER)"), "");
    EXPECT_EQ(answer("EXECUTE PU(:r)"), "E8014");
    EXPECT_EQ(answer("CREATE OR REPLACE PROCEDURE PU(X OUT VARCHAR) AS BEGIN SELECT COUNT(*) INTO X FROM U; END;"),
              "");
    EXPECT_EQ(answer("EXECUTE PU(:r)"), "0");
    // DROP of a routine another one calls: 218 (9002); with CASCADE the
    // caller is marked invalid.
    EXPECT_EQ(answer("CREATE PROCEDURE CALLER(X OUT VARCHAR) AS BEGIN P3(X); END;"), "");
    EXPECT_EQ(answer("EXECUTE CALLER(:r)"), "second");
    EXPECT_EQ(answer("DROP PROCEDURE P3"), "E9002");
    // A restart keeps the routines.
    logout(dba);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login(true);
    ASSERT_NE(dba, nullptr);
    EXPECT_EQ(answer("EXECUTE P3(:r)"), "second");
    EXPECT_EQ(answer("BEGIN :r := FACT(5); END;"), "120");
    // DROP: the routine goes; IF EXISTS of a missing one is a notice; a
    // missing one 509 (8003).
    EXPECT_EQ(answer("DROP PROCEDURE P3 CASCADE"), "");
    EXPECT_EQ(answer("EXECUTE CALLER(:r)"), "E8014");
    EXPECT_EQ(answer("EXECUTE P3(:r)"), "E10012");
    EXPECT_EQ(answer("DROP PROCEDURE IF EXISTS P3"), "");
    EXPECT_EQ(answer("DROP PROCEDURE P3"), "E8003");
    EXPECT_EQ(answer("DROP FUNCTION FACT"), "");
    EXPECT_EQ(answer("BEGIN :r := FACT(5); END;"), "E19212");
    EXPECT_EQ(answer("BEGIN :r := 'alive'; END;"), "alive");
}

// Routines named with their schema, and package members named with their
// package (and its schema), from blocks and by EXECUTE and CALL. A routine
// created with its schema's name calls itself by either name: the stored
// text names it S2.F, and a call must find the routine being compiled, not
// open its row again (which compiled the same text without end).
TEST_F(PlProcE2E, QualifiedNames) {
    ASSERT_NO_FATAL_FAILURE(boot());
    for (const char* s :
         {"CREATE SCHEMA S2", "CREATE FUNCTION S2.TRIPLE(X INTEGER) RETURN INTEGER AS BEGIN RETURN X * 3; END;",
          "CREATE PROCEDURE S2.PQ(A INTEGER, B OUT VARCHAR) AS BEGIN B := 'q' || A; END;",
          "CREATE FUNCTION S2.FACT_Q(N INTEGER) RETURN INTEGER AS BEGIN IF N <= 1 THEN RETURN 1; END IF; "
          "RETURN N * S2.FACT_Q(N - 1); END;",
          "CREATE FUNCTION S2.FACT_U(N INTEGER) RETURN INTEGER AS BEGIN IF N <= 1 THEN RETURN 1; END IF; "
          "RETURN N * FACT_U(N - 1); END;",
          "CREATE PACKAGE PKQ AS PROCEDURE P(B OUT VARCHAR); FUNCTION F(X INTEGER) RETURN INTEGER; END;",
          "CREATE PACKAGE BODY PKQ AS PROCEDURE HIDDEN(B OUT VARCHAR) AS BEGIN B := 'hidden'; END; "
          "PROCEDURE P(B OUT VARCHAR) AS BEGIN HIDDEN(B); B := B || '+p'; END; "
          "FUNCTION F(X INTEGER) RETURN INTEGER AS BEGIN RETURN X + 100; END; END;"}) {
        Reply rep = run_block(dba, s);
        ASSERT_EQ(rep.error, "") << s;
    }
    const Case cases[] = {
        {"BEGIN :r := S2.TRIPLE(4); END;", "12"},
        {"BEGIN S2.PQ(1, :r); END;", "q1"},
        {"DECLARE s VARCHAR(10); t VARCHAR(10); BEGIN EXECUTE S2.PQ(2, s); CALL S2.PQ(3, t); :r := s || t; END;",
         "q2q3"},
        {"DECLARE s VARCHAR(10); BEGIN FORALL i IN 4 .. 5 EXECUTE S2.PQ(i, s); :r := s; END;", "q5"},
        {"BEGIN :r := S2.FACT_Q(5) || '/' || S2.FACT_U(4); END;", "120/24"},
        {"BEGIN EXECUTE PKQ.P(:r); END;", "hidden+p"},
        {"DECLARE s VARCHAR(20); BEGIN CALL SYSDBA.PKQ.P(s); :r := s || SYSDBA.PKQ.F(1); END;", "hidden+p101"},
        {"EXECUTE S2.PQ(6, :r)", "q6"},
        {"EXECUTE PKQ.P(:r)", "hidden+p"},
        {"CALL SYSDBA.PKQ.P(:r)", "hidden+p"},
        {"EXECUTE S2.FACT_Q(4)", ""},
        // A private member 925 (8016); no such member, schema or routine.
        {"EXECUTE PKQ.HIDDEN(:r)", "E8016"},
        {"EXECUTE PKQ.NOSUCH(:r)", "E10012"},
        {"EXECUTE NOSUCH.PQ(1, :r)", "E10012"},
        {"BEGIN :r := NOSUCH.TRIPLE(1); END;", "E19212"},
        {"BEGIN :r := S2.NOSUCH(1); END;", "E19212"},
    };
    check(dba, cases, sizeof cases / sizeof cases[0]);
    Reply f = run_block(dba, "EXECUTE SYSDBA.PKQ.F(7)");
    ASSERT_EQ(f.error, "");
    ASSERT_NE(f.res->ret_val, nullptr);
    EXPECT_EQ(f.res->ret_val->value.i4, 107);
    // EXECUTE on the package decides for its members, by any name.
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr) << srv.out();
    EXPECT_EQ(run_block(guest, "EXECUTE SYSDBA.PKQ.P(:r)").answer, "E18012");
    EXPECT_NE(run_block(guest, "BEGIN SYSDBA.PKQ.P(:r); END;").error.find("E18012"), std::string::npos);
    EXPECT_EQ(run_block(dba, "GRANT EXECUTE ON PKQ TO GUEST").answer, "");
    EXPECT_EQ(run_block(guest, "EXECUTE SYSDBA.PKQ.P(:r)").answer, "hidden+p");
    EXPECT_EQ(run_block(guest, "BEGIN SYSDBA.PKQ.P(:r); END;").answer, "hidden+p");
    logout(guest);
}

// An autonomous routine that meets a row its caller's transaction holds
// cannot wait for it (the caller waits for the routine): it ends with a
// deadlock instead of waiting, or spinning, for ever; the caller's change
// stays and its session goes on. A row nobody holds is written and kept.
TEST_F(PlProcE2E, AutonomousRoutineMeetingItsCallersRow) {
    ASSERT_NO_FATAL_FAILURE(boot());
    RDBC* s = login(false);
    ASSERT_NE(s, nullptr);
    const Case cases[] = {
        {"CREATE PROCEDURE BUMP(K INT) AS PRAGMA AUTONOMOUS_TRANSACTION; BEGIN "
         "UPDATE T SET NAME = NAME || '+' WHERE ID = K; COMMIT; END;", ""},
        {"COMMIT", ""},
        {"UPDATE T SET NAME = 'mine' WHERE ID = 1", ""},
        {"EXECUTE BUMP(1)", "E14001"},
        {"EXECUTE BUMP(2)", ""},
        {"DECLARE V VARCHAR(20); BEGIN SELECT NAME INTO V FROM T WHERE ID = 1; :r := V; END;", "mine"},
        {"ROLLBACK", ""},
        {"DECLARE V VARCHAR(20); BEGIN SELECT NAME INTO V FROM T WHERE ID = 1; :r := V; END;", "one"},
        {"DECLARE V VARCHAR(20); BEGIN SELECT NAME INTO V FROM T WHERE ID = 2; :r := V; END;", "two+"},
    };
    check(s, cases, sizeof cases / sizeof cases[0]);
}

// A routine whose text no longer compiles when it is opened answers 896
// (8014) and is soon marked invalid by a task of its own; from then on it
// answers 896 without being compiled, until RECOMPILE succeeds. A RECOMPILE
// that fails raises the compile error and leaves VALID false. (The routine
// reads its table through a synonym, which it does not depend on: dropping
// the synonym breaks its text without marking it.) Two functions calling
// each other, the first made to call a synonym's name that the second then
// takes: opening the first compiles the second, which finds the first
// being built; when the first's text no longer compiles the second must not
// stay cached calling the freed first.
TEST_F(PlProcE2E, InvalidMarkAndRecompile) {
    ASSERT_NO_FATAL_FAILURE(boot());
    auto answer = [&](const char* text) { return run_block(dba, text).answer; };
    auto valid = [&] {
        return answer("DECLARE v VARCHAR(10); BEGIN SELECT CASE WHEN VALID THEN 'valid' ELSE 'invalid' END INTO v "
                      "FROM SYS_PROCEDURES WHERE PROC_NAME = 'PC'; :r := v; END;");
    };
    for (const char* s : {"CREATE TABLE TA (K INT, C VARCHAR(10))", "INSERT INTO TA VALUES (1, 'c')",
                          "CREATE SYNONYM SA FOR TA",
                          "CREATE PROCEDURE PC(X OUT VARCHAR) AS BEGIN SELECT C INTO X FROM SA; END;"})
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    EXPECT_EQ(answer("EXECUTE PC(:r)"), "c");
    // A valid routine stays valid and runs the recompiled text.
    EXPECT_EQ(answer("ALTER PROCEDURE PC RECOMPILE"), "");
    EXPECT_EQ(valid(), "valid");
    EXPECT_EQ(answer("EXECUTE PC(:r)"), "c");
    for (const char* s : {"CREATE FUNCTION MX(N INT) RETURN INT AS BEGIN RETURN 0; END;", "CREATE SYNONYM MB FOR MX",
                          "CREATE FUNCTION MA(N INT) RETURN INT AS X INT; BEGIN IF N <= 0 THEN RETURN 0; END IF; "
                          "X := MB(N - 1); SELECT K + X INTO X FROM SA; RETURN X; END;",
                          "DROP SYNONYM MB",
                          "CREATE FUNCTION MB(N INT) RETURN INT AS BEGIN IF N <= 0 THEN RETURN 100; END IF; "
                          "RETURN MA(N - 1) + 1000; END;"})
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    EXPECT_EQ(answer("BEGIN :r := MA(3); END;"), "1102");
    EXPECT_EQ(answer("BEGIN :r := MB(3); END;"), "2001");
    // Without the synonym the text no longer compiles; a restart empties
    // the cache, so the next open compiles it and fails.
    EXPECT_EQ(answer("DROP SYNONYM SA"), "");
    logout(dba);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login(true);
    ASSERT_NE(dba, nullptr);
    EXPECT_EQ(valid(), "valid");
    EXPECT_EQ(answer("EXECUTE PC(:r)"), "E8014");
    EXPECT_EQ(answer("BEGIN :r := MA(3); END;"), "E19212");
    EXPECT_EQ(answer("BEGIN :r := MB(3); END;"), "E19212");
    std::string now = valid();
    for (int i = 0; i < 200 && now == "valid"; i++) {
        usleep(50 * 1000);  // the mark is written by a task thread
        now = valid();
    }
    EXPECT_EQ(now, "invalid");
    // With the synonym back the text would compile, but an invalid routine
    // is not compiled by an open.
    EXPECT_EQ(answer("CREATE SYNONYM SA FOR TA"), "");
    EXPECT_EQ(answer("EXECUTE PC(:r)"), "E8014");
    EXPECT_EQ(answer("ALTER FUNCTION PC RECOMPILE"), "");
    EXPECT_EQ(valid(), "valid");
    EXPECT_EQ(answer("EXECUTE PC(:r)"), "c");
    // A RECOMPILE that fails: its error with the compile's (no view shows
    // them), and VALID false although the statement was rolled back.
    EXPECT_EQ(answer("DROP SYNONYM SA"), "");
    Reply failed = run_block(dba, "ALTER PROCEDURE PC RECOMPILE");
    EXPECT_EQ(failed.answer, "E19212");
    size_t listed = failed.error.find("\r\n\t[E");
    EXPECT_NE(listed, std::string::npos) << failed.error;
    if (listed != std::string::npos) {
        EXPECT_NE(failed.error.find("SA", listed), std::string::npos) << failed.error;
    }
    EXPECT_EQ(valid(), "invalid");
    EXPECT_EQ(answer("EXECUTE PC(:r)"), "E8014");
    // An unknown routine 509 (8003); another user without the right 168.
    EXPECT_EQ(answer("ALTER PROCEDURE NOPE RECOMPILE"), "E8003");
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(run_block(guest, "ALTER PROCEDURE SYSDBA.PC RECOMPILE").answer, "E18012");
    logout(guest);
}

// CREATE OR REPLACE of a function that calls itself from SQL in its body:
// the replaced text runs, in this session and in another. Compiling the
// new text must not load the old row's text into the cache, and a first
// CREATE of such a function compiles. A FORCE function stored invalid
// answers 896 (8014) at every call, never compiled by an open, until it is
// replaced.
TEST_F(PlProcE2E, ReplacedRoutineCallingItselfFromSql) {
    ASSERT_NO_FATAL_FAILURE(boot());
    auto answer = [&](RDBC* r, const char* text) { return run_block(r, text).answer; };
    const char* first = "CREATE OR REPLACE FUNCTION RF(N INT) RETURN INT AS R INT; BEGIN IF N <= 0 THEN RETURN 0; "
                        "END IF; SELECT RF(N - 1) INTO R FROM DUAL; RETURN R + 1; END;";
    const char* second = "CREATE OR REPLACE FUNCTION RF(N INT) RETURN INT AS R INT; BEGIN IF N <= 0 THEN RETURN 0; "
                         "END IF; SELECT RF(N - 1) INTO R FROM DUAL; RETURN R + 10; END;";
    const char* call = "BEGIN :r := RF(3); END;";
    ASSERT_EQ(answer(dba, first), "");
    EXPECT_EQ(answer(dba, call), "3");
    ASSERT_EQ(answer(dba, second), "");
    EXPECT_EQ(answer(dba, call), "30");
    EXPECT_EQ(column0(dba, "SELECT RF(2) FROM DUAL"), "20;");
    RDBC* other = login();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(answer(other, call), "30");
    logout(other);
    ASSERT_EQ(answer(dba, first), "");
    EXPECT_EQ(answer(dba, call), "3");
    // Invalid at creation: 896 at every call, without compiling.
    ASSERT_EQ(answer(dba, "CREATE OR REPLACE FORCE FUNCTION RF(N INT) RETURN INT AS BEGIN RETURN NOPE; END;"), "");
    for (int i = 0; i < 2; i++) EXPECT_EQ(column0(dba, "SELECT RF(3) FROM DUAL"), "E8014");
    ASSERT_EQ(answer(dba, second), "");
    EXPECT_EQ(answer(dba, call), "30");
}

// A table's trigger and a package compiled for the first time while a
// routine is built go to the cache on their own, so they must never call
// what that build throws away. After a restart, ALTER PROCEDURE MA
// RECOMPILE opens BT (its trigger calls MC, and MA itself) and the package
// BP (its body calls MC), and MB, which MA calls, finds MA being built (MA
// was made calling a synonym's name that MB then takes); the recompiled MA
// is then thrown away; or a call loads MA, and the trigger's call of MA
// loads it from the catalog meanwhile. New routines made afterwards take
// any memory a freed routine left, and the trigger and the package must
// still run MC and MA.
TEST_F(PlProcE2E, CachedObjectsCompiledDuringABuild) {
    ASSERT_NO_FATAL_FAILURE(boot());
    auto answer = [&](const char* text) { return run_block(dba, text).answer; };
    for (const char* s :
         {"CREATE TABLE BLOG (S VARCHAR(20))", "CREATE TABLE BT (K INT)",
          "CREATE PROCEDURE MC(K INT) AS BEGIN INSERT INTO BLOG VALUES ('c' || K); END;",
          "CREATE PACKAGE BP AS PROCEDURE Q(K INT); END;",
          "CREATE PACKAGE BODY BP AS PROCEDURE Q(K INT) AS BEGIN MC(K + 100); END; END;",
          "CREATE PROCEDURE MX(N INT) AS BEGIN NULL; END;", "CREATE SYNONYM MB FOR MX",
          "CREATE PROCEDURE MA(N INT) AS BEGIN IF N <= 0 THEN INSERT INTO BLOG VALUES ('a'); RETURN; END IF; "
          "INSERT INTO BT VALUES (N); BP.Q(N); MB(N - 1); END;",
          "CREATE TRIGGER BTRG AFTER INSERT ON BT FOR EACH ROW BEGIN MC(NEW.K); IF NEW.K > 1000 THEN MA(0); END IF; "
          "END;",
          "DROP SYNONYM MB", "CREATE PROCEDURE MB(N INT) AS BEGIN MA(N); END;"})
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    // After a restart MA is first compiled by a RECOMPILE (thrown away), then
    // by a call (a load, which the trigger's own load of MA from the catalog
    // meets); last, a RECOMPILE while BT is cached with its trigger calling
    // the cached MA, which the RECOMPILE closes.
    struct Round {
        const char* text;
        bool restart;
        const char* expect;
    } rounds[] = {{"ALTER PROCEDURE MA RECOMPILE", true, "a;c103;c2;c2000;"},
                  {"BEGIN MA(1); END;", true, "a;a;c1;c101;c103;c2;c2000;"},
                  {"ALTER PROCEDURE MA RECOMPILE", false, "a;c103;c2;c2000;"}};
    for (const Round& round : rounds) {
        if (round.restart) {
            logout(dba);
            srv.stop();
            ASSERT_TRUE(srv.start()) << srv.out();
            dba = login(true);
            ASSERT_NE(dba, nullptr);
        }
        ASSERT_EQ(answer(round.text), "") << round.text;
        ASSERT_NO_FATAL_FAILURE(make_log_procedures(dba, "MZ", "BLOG"));
        EXPECT_EQ(answer("INSERT INTO BT VALUES (2)"), "") << round.text;
        EXPECT_EQ(answer("INSERT INTO BT VALUES (2000)"), "") << round.text;
        EXPECT_EQ(answer("BEGIN BP.Q(3); END;"), "") << round.text;
        EXPECT_EQ(column0(dba, "SELECT S FROM BLOG WHERE S NOT LIKE 'z%' ORDER BY S"), round.expect) << round.text;
        ASSERT_EQ(answer("DELETE FROM BLOG"), "");
    }
    // CREATE OR REPLACE of MD, whose new body opens BT2 whose trigger calls
    // MD: the trigger's compile must neither take the statement's shell nor
    // cache the old text; once recompiled it runs the new one.
    for (const char* s : {"CREATE TABLE BT2 (K INT)",
                          "CREATE PROCEDURE MD(K INT) AS BEGIN INSERT INTO BLOG VALUES ('old' || K); END;",
                          "CREATE TRIGGER BTRG2 AFTER INSERT ON BT2 FOR EACH ROW BEGIN MD(NEW.K); END;"})
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    logout(dba);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login(true);
    ASSERT_NE(dba, nullptr);
    ASSERT_EQ(answer("CREATE OR REPLACE PROCEDURE MD(K INT) AS BEGIN IF K > 0 THEN INSERT INTO BT2 VALUES (-K); END IF; "
                     "INSERT INTO BLOG VALUES ('new' || K); END;"),
              "");
    ASSERT_EQ(answer("ALTER TRIGGER BTRG2 RECOMPILE"), "");
    EXPECT_EQ(answer("INSERT INTO BT2 VALUES (0)"), "");
    EXPECT_EQ(answer("BEGIN MD(0); END;"), "");
    EXPECT_EQ(column0(dba, "SELECT S FROM BLOG WHERE S NOT LIKE 'z%' ORDER BY S"), "new0;new0;");
}

// A view is cached with its INSTEAD OF triggers, which hold the code they
// call: a RECOMPILE of that routine or package closes the view too, so once
// new routines have taken the freed memory, a change through the view still
// runs the recompiled code.
TEST_F(PlProcE2E, RecompileClosesViewWithInsteadOfTrigger) {
    ASSERT_NO_FATAL_FAILURE(boot());
    auto answer = [&](const char* text) { return run_block(dba, text).answer; };
    for (const char* s :
         {"CREATE TABLE IVT (K INT)", "CREATE TABLE IVLOG (S VARCHAR(20))", "CREATE VIEW IVV AS SELECT K FROM IVT",
          "CREATE PROCEDURE IVP(K INT) AS BEGIN INSERT INTO IVLOG VALUES ('p' || K); END;",
          "CREATE PACKAGE IVK AS PROCEDURE Q(K INT); END;",
          "CREATE PACKAGE BODY IVK AS PROCEDURE Q(K INT) AS BEGIN INSERT INTO IVLOG VALUES ('k' || K); END; END;",
          "CREATE TRIGGER IVTRG INSTEAD OF INSERT ON IVV FOR EACH ROW BEGIN IVP(NEW.K); IVK.Q(NEW.K); END;"})
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    int k = 0;
    for (const char* recompile : {"ALTER PROCEDURE IVP RECOMPILE", "ALTER PACKAGE IVK RECOMPILE"}) {
        k++;
        ASSERT_EQ(answer(("INSERT INTO IVV VALUES (" + std::to_string(k) + ")").c_str()), "") << recompile;
        ASSERT_EQ(answer(recompile), "") << recompile;
        ASSERT_NO_FATAL_FAILURE(make_log_procedures(dba, "IVZ", "IVLOG"));
        EXPECT_EQ(answer("INSERT INTO IVV VALUES (9)"), "") << recompile;
        EXPECT_EQ(column0(dba, "SELECT S FROM IVLOG WHERE S NOT LIKE 'z%' ORDER BY S"),
                  "k" + std::to_string(k) + ";k9;p" + std::to_string(k) + ";p9;")
            << recompile;
        ASSERT_EQ(answer("DELETE FROM IVLOG"), "");
    }
    EXPECT_EQ(column0(dba, "SELECT COUNT(*) FROM IVT"), "0;");
}

// A view compiled for the first time while a routine is built goes to the
// cache on its own, so it must keep nothing the build may throw away. After
// a restart, a build of VA (ALTER ... RECOMPILE, CREATE OR REPLACE, one that
// does not compile) opens VV, whose query calls VF, which calls VA through a
// synonym, so VF is loaded for that build. New routines then take any memory
// a freed routine left; the view's row type, the view, VF and VA must still
// answer, also once VA is replaced.
TEST_F(PlProcE2E, ViewCompiledDuringABuild) {
    ASSERT_NO_FATAL_FAILURE(boot());
    auto answer = [&](const char* text) { return run_block(dba, text).answer; };
    const char* va = "CREATE OR REPLACE FUNCTION VA(N INT) RETURN INT AS R INT; BEGIN IF N <= 0 THEN RETURN 7; END IF; "
                     "SELECT SUM(C) INTO R FROM VV; RETURN R + N; END;";
    const char* va2 = "CREATE OR REPLACE FUNCTION VA(N INT) RETURN INT AS R INT; BEGIN IF N <= 0 THEN RETURN 14; "
                      "END IF; SELECT SUM(C) INTO R FROM VV; RETURN R + N * 2; END;";
    for (const char* s : {"CREATE TABLE VT (K INT)", "INSERT INTO VT VALUES (1)", "INSERT INTO VT VALUES (2)",
                          "INSERT INTO VT VALUES (3)",
                          "CREATE FUNCTION VX(N INT) RETURN INT AS BEGIN RETURN 0; END;", "CREATE SYNONYM SVA FOR VX",
                          "CREATE FUNCTION VF(K INT) RETURN INT AS BEGIN IF K > 100 THEN RETURN SVA(0); END IF; "
                          "RETURN K * 10; END;",
                          "CREATE VIEW VV AS SELECT K, VF(K) C FROM VT", va, "DROP SYNONYM SVA",
                          "CREATE SYNONYM SVA FOR VA"})
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    struct Round {
        const char* text;
        const char* expect;
    } rounds[] = {{"ALTER FUNCTION VA RECOMPILE", ""},
                  {"DECLARE n INT; BEGIN SELECT SUM(C) INTO n FROM VV; END;", ""},
                  {va, ""},
                  {"CREATE OR REPLACE FUNCTION VA(N INT) RETURN INT AS R INT; BEGIN SELECT SUM(C) INTO R FROM VV; "
                   "RETURN R + NOPE; END;",
                   "E19212"}};
    for (const Round& round : rounds) {
        logout(dba);
        srv.stop();
        ASSERT_TRUE(srv.start()) << srv.out();
        dba = login(true);
        ASSERT_NE(dba, nullptr);
        ASSERT_EQ(answer(round.text), round.expect) << round.text;
        ASSERT_NO_FATAL_FAILURE(make_functions(dba, "CREATE OR REPLACE FUNCTION", "VZ"));
        const Case cases[] = {
            {"DECLARE w VV%ROWTYPE; BEGIN SELECT * INTO w FROM VV WHERE K = 2; :r := w.C; END;", "20"},
            {"DECLARE s VARCHAR(40) := ''; BEGIN FOR w IN (SELECT C FROM VV ORDER BY K) LOOP s := s || w.C || ';'; "
             "END LOOP; :r := s; END;",
             "10;20;30;"},
            {"BEGIN :r := VF(3); END;", "30"},
            {"BEGIN :r := VF(101); END;", "7"},
            {"BEGIN :r := VA(1); END;", "61"},
        };
        check(dba, cases, sizeof cases / sizeof cases[0]);
        // VA replaced: the view and the new text answer.
        Reply replaced = run_block(dba, va2);
        ASSERT_EQ(replaced.answer, "") << round.text << "\n" << replaced.error;
        const Case after[] = {
            {"BEGIN :r := VA(1); END;", "62"},
            {"DECLARE w VV%ROWTYPE; BEGIN SELECT * INTO w FROM VV WHERE K = 3; :r := w.C; END;", "30"},
            {"DECLARE n INT; BEGIN SELECT SUM(C) INTO n FROM VV; :r := n; END;", "60"},
            {"BEGIN :r := VF(101); END;", "14"},
        };
        check(dba, after, sizeof after / sizeof after[0]);
        ASSERT_EQ(run_block(dba, va).error, "") << round.text;
    }
}

// Code compiled after a restart calls what a synonym names then, which the
// dependency rows written at its creation do not name: a function, a
// package body, a type's method, a table's trigger and a view's INSTEAD OF
// trigger call SS, made for SX and then pointed at SG. Replacing SG must
// close them all; once new routines have taken the freed memory, each runs
// the new SG.
TEST_F(PlProcE2E, CallThroughARetargetedSynonym) {
    ASSERT_NO_FATAL_FAILURE(boot());
    auto answer = [&](const char* text) { return run_block(dba, text).answer; };
    for (const char* s :
         {"CREATE TABLE SLOG (S VARCHAR(20))", "CREATE TABLE ST (K INT)", "CREATE VIEW SV AS SELECT K FROM ST",
          "CREATE FUNCTION SX(N INT) RETURN INT AS BEGIN RETURN N; END;", "CREATE SYNONYM SS FOR SX",
          "CREATE FUNCTION SF(K INT) RETURN INT AS BEGIN RETURN SS(K); END;",
          "CREATE FUNCTION SH2(K INT) RETURN INT AS BEGIN RETURN SF(K) + 1000; END;",
          "CREATE PACKAGE SP AS FUNCTION Q(K INT) RETURN INT; FUNCTION R(K INT) RETURN INT; END;",
          "CREATE PACKAGE BODY SP AS FUNCTION Q(K INT) RETURN INT AS BEGIN RETURN SS(K); END; "
          "FUNCTION R(K INT) RETURN INT AS BEGIN RETURN K * 3; END; END;",
          "CREATE FUNCTION SPC(K INT) RETURN INT AS BEGIN RETURN SP.R(K); END;",
          "CREATE TRIGGER STRG AFTER INSERT ON ST FOR EACH ROW BEGIN INSERT INTO SLOG VALUES ('t' || SS(NEW.K)); "
          "END;",
          "CREATE TRIGGER SVTRG INSTEAD OF INSERT ON SV FOR EACH ROW BEGIN INSERT INTO SLOG VALUES ('v' || "
          "SS(NEW.K)); END;",
          "CREATE TYPE STY AS OBJECT (X INT, MEMBER FUNCTION F RETURN INT)",
          "CREATE TYPE BODY STY AS MEMBER FUNCTION F RETURN INT AS BEGIN RETURN SS(X); END; END;",
          "CREATE TABLE TT (C STY)", "INSERT INTO TT VALUES (STY(5))",
          "DROP SYNONYM SS", "CREATE FUNCTION SG(N INT) RETURN INT AS BEGIN RETURN N + 1; END;",
          "CREATE SYNONYM SS FOR SG"})
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    logout(dba);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login(true);
    ASSERT_NE(dba, nullptr);
    // What binds SG at the load, and what points into those: a caller of a
    // binder (SH2), a caller of another member of a bound package (SPC) and
    // a table whose column is a bound type (TT).
    auto all = [&]() {
        std::string got = answer("BEGIN :r := SF(1); END;") + ";" + answer("BEGIN :r := SP.Q(1); END;") + ";" +
                          answer("DECLARE o STY := STY(1); BEGIN :r := o.F(); END;") + ";" +
                          answer("BEGIN :r := SH2(1); END;") + ";" + answer("BEGIN :r := SPC(1); END;") + ";";
        EXPECT_EQ(answer("INSERT INTO TT VALUES (STY(7))"), "");
        got += column0(dba, "SELECT T.C.X FROM TT T ORDER BY 1");
        EXPECT_EQ(answer("DELETE FROM TT T WHERE T.C.X = 7"), "");
        EXPECT_EQ(answer("INSERT INTO ST VALUES (1)"), "");
        EXPECT_EQ(answer("INSERT INTO SV VALUES (1)"), "");
        got += column0(dba, "SELECT S FROM SLOG ORDER BY S");
        EXPECT_EQ(answer("DELETE FROM SLOG"), "");
        return got;
    };
    // New routines, compiled and run, reuse what a close freed.
    auto reuse = [&](const char* prefix) {
        make_functions(dba, "CREATE FUNCTION", prefix);
    };
    EXPECT_EQ(all(), "2;2;2;1002;3;5;7;t2;v2;");
    ASSERT_EQ(answer("CREATE OR REPLACE FUNCTION SG(N INT) RETURN INT AS BEGIN RETURN N + 100; END;"), "");
    ASSERT_NO_FATAL_FAILURE(reuse("SZ"));
    EXPECT_EQ(all(), "101;101;101;1101;3;5;7;t101;v101;");
    // A RECOMPILE frees the cached SG too.
    ASSERT_EQ(answer("ALTER FUNCTION SG RECOMPILE"), "");
    ASSERT_NO_FATAL_FAILURE(reuse("SY"));
    EXPECT_EQ(all(), "101;101;101;1101;3;5;7;t101;v101;");
    EXPECT_EQ(column0(dba, "SELECT COUNT(*) FROM ST"), "3;");
    // A DROP frees it too (and drops SS): the callers no longer compile.
    ASSERT_EQ(answer("DROP FUNCTION SG"), "");
    EXPECT_EQ(answer("BEGIN :r := SF(1); END;"), "E19212");
    EXPECT_EQ(answer("BEGIN :r := SP.Q(1); END;"), "E8012");
}

// A caller loaded and cached while a replace of what it binds waits for
// its lock is closed too: the session holding SG loads SF, which binds the
// old SG, before the replace is granted its lock.
TEST_F(PlProcE2E, BinderCachedWhileTheReplaceWaits) {
    ASSERT_NO_FATAL_FAILURE(boot("ddl_timeout = 60000;\r\n"));
    for (const char* s :
         {"CREATE FUNCTION SX(N INT) RETURN INT AS BEGIN RETURN N; END;", "CREATE SYNONYM SS FOR SX",
          "CREATE FUNCTION SF(K INT) RETURN INT AS BEGIN RETURN SS(K); END;", "DROP SYNONYM SS",
          "CREATE FUNCTION SG(N INT) RETURN INT AS BEGIN RETURN N + 1; END;", "CREATE SYNONYM SS FOR SG"})
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    logout(dba);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login(true);
    ASSERT_NE(dba, nullptr);
    RDBC* b = login(false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(column0(b, "SELECT SG(1) FROM DUAL"), "2;");
    std::string replaced = "not run";
    std::thread a([&] {
        lm_test_attach_thread(10);
        replaced = run_block(dba, "CREATE OR REPLACE FUNCTION SG(N INT) RETURN INT AS BEGIN RETURN N + 100; END;")
                       .answer;
        lm_test_detach_thread();
    });
    usleep(500 * 1000);  // the replace now waits for b's lock on SG
    EXPECT_EQ(run_block(b, "BEGIN :r := SF(1); END;").answer, "2");
    EXPECT_EQ(run_block(b, "COMMIT").answer, "");
    a.join();
    ASSERT_EQ(replaced, "");
    logout(b);
    ASSERT_NO_FATAL_FAILURE(make_functions(dba, "CREATE FUNCTION", "SZ"));
    EXPECT_EQ(run_block(dba, "BEGIN :r := SF(1); END;").answer, "101");
}

// An audited call leaves one row: EXECUTE of a routine under AUDIT EXECUTE
// PROCEDURE, and a table the routine reads under AUDIT SELECT, also at the
// first call, which compiles the routine (a compile reads no table).
TEST_F(PlProcE2E, AuditedCallLeavesOneRow) {
    ASSERT_NO_FATAL_FAILURE(boot("enable_audit = true;\r\n"));
    RDBC* aud = login_as("SYSAUDITOR");
    ASSERT_NE(aud, nullptr);
    ASSERT_EQ(run_block(aud, "AUDIT EXECUTE PROCEDURE").answer, "");
    ASSERT_EQ(run_block(aud, "AUDIT SELECT ON SYSDBA.T").answer, "");
    ASSERT_EQ(run_block(dba, "CREATE PROCEDURE PA(X OUT VARCHAR) AS BEGIN SELECT NAME INTO X FROM T WHERE ID = 1; "
                             "END;")
                  .answer,
              "");
    EXPECT_EQ(run_block(dba, "EXECUTE PA(:r)").answer, "one");
    auto count = [&](const char* where) {
        std::string q = std::string("SELECT COUNT(*) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE ") + where;
        return column0(aud, q.c_str());
    };
    EXPECT_EQ(count("OBJ_NAME = 'PA'"), "1;");
    EXPECT_EQ(count("OBJ_NAME = 'T'"), "1;");
    logout(aud);
}

// CLOB and BLOB request parameters reach a call and a block whole, longer
// than a value kept in a row (511 bytes) and holding zero bytes; an IN OUT
// and an OUT LOB come back; one NUL byte is the empty LOB.
TEST_F(PlProcE2E, LobParameters) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_EQ(run_block(dba, "CREATE PROCEDURE PLOB(C IN OUT CLOB, B BLOB, N OUT VARCHAR, O OUT CLOB) AS BEGIN "
                             "N := LENGTH(C) || '/' || LENGTH(B) || '/' || SUBSTR(C, 599, 5); C := C || '!'; "
                             "O := 'out:' || C; END;")
                  .answer,
              "");
    std::string text = std::string(600, 'x') + "end";
    std::string bytes(700, '\0');
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (char)(i % 7);
    auto lob = [](int32_t type, int32_t kind, const char* name, std::string& data) {
        DlParam p{};
        p.type = type;
        p.kind = kind;
        p.name = (char*)name;
        p.len = (int32_t)data.size();
        p.data = data.data();
        return p;
    };
    std::string none;
    DlParam o{};
    o.type = 32;
    o.kind = 1;
    o.name = (char*)"o";
    Reply rep = run_block(dba, "EXECUTE PLOB(:c, :b, :r, :o)", {lob(32, 1, "c", text), lob(34, 0, "b", bytes), o});
    EXPECT_EQ(rep.answer, "603/700/xxend") << rep.error;
    auto out_text = [&](int i) {
        int32_t type = 0;
        LMVar* v = rep.res ? dl_get_out_param(rep.res, i, &type) : nullptr;
        if (!v) return std::string("none");
        return std::to_string(type) + ":" + std::string((const char*)v->value.ptr, v->len);
    };
    EXPECT_EQ(out_text(1), "32:" + text + "!");
    EXPECT_EQ(out_text(3), "32:out:" + text + "!");
    // The same call from a block.
    rep = run_block(dba, "BEGIN PLOB(:c, :b, :r, :o); END;", {lob(32, 1, "c", text), lob(34, 0, "b", bytes), o});
    EXPECT_EQ(rep.answer, "603/700/xxend") << rep.error;
    EXPECT_EQ(out_text(1), "32:" + text + "!");
    EXPECT_EQ(out_text(3), "32:out:" + text + "!");
    // Read in a block, and the empty LOB.
    rep = run_block(dba, "DECLARE c CLOB := :c; b BLOB := :b; BEGIN :r := LENGTH(c) || '/' || LENGTH(b) || '/' || "
                    "SUBSTR(c, 601, 3); END;",
                    {lob(32, 0, "c", text), lob(34, 0, "b", bytes)});
    EXPECT_EQ(rep.answer, "603/700/end") << rep.error;
    std::string nul(1, '\0');
    rep = run_block(dba, "DECLARE c CLOB := :c; b BLOB := :b; BEGIN :r := LENGTH(c) || '/' || LENGTH(b); END;", {lob(32, 0, "c", nul), lob(34, 0, "b", nul)});
    EXPECT_EQ(rep.answer, "0/0") << rep.error;
}

}  // namespace

// EXECUTE's own reply table, byte for byte: each OUT type's value form, and
// a cursor parameter with RETURN_CURSOR_ID on (one header, the name; the
// cursor stays open for FETCH by name) and off (no P: its rows follow). The
// client library reads the same replies in step.
TEST_F(PlProcE2E, ExecuteReplyTable) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const struct {
        const char* formal;
        const char* value;
        int16_t type;
        std::string bytes;  // the value after the P header
    } cases[] = {
        {"INTEGER", "42", 5, be32(4) + be32(42)},
        {"NUMERIC(10,2)", "12.5", 7, be32(4) + "12.5"},
        // Zoned times: the UTC value (milliseconds of the day, microseconds
        // since 1970), then the zone in minutes (+08:00 is 480).
        {"TIME WITH TIME ZONE", "'03:04:05 +08:00'", 12, be32(6) + be32(68645000) + std::string{0x01, (char)0xe0}},
        {"DATETIME WITH TIME ZONE", "'2020-01-02 03:04:05 +08:00'", 14,
         be32(10) + be32(0x00059b18) + be32(0xbd89d340) + std::string{0x01, (char)0xe0}},
        // Intervals: months, microseconds.
        {"INTERVAL YEAR TO MONTH", "INTERVAL '2-3' YEAR TO MONTH", 16, be32(4) + be32(27)},
        {"INTERVAL DAY TO SECOND", "INTERVAL '1 02:03:04' DAY TO SECOND", 24, be32(8) + be32(0x15) + be32(0xd5f64600)},
        // By the output routines: the bytes, the JSON and XML texts, a bit
        // string's bit count and bits.
        {"BINARY(3)", "HEXTORAW('0A0B0C')", 33, be32(3) + "\x0a\x0b\x0c"},
        {"JSON", "'{\"a\": 1}'", 47, be32(8) + "{\"a\": 1}"},
        {"BIT(4)", "B'1011'", 62, be32(5) + be32(4) + "\x0b"},
        {"VARBIT(8)", "B'101'", 63, be32(5) + be32(3) + "\x05"},
        {"XML", "'<a>1</a>'", 64, be32(8) + "<a>1</a>"},
        {"INTERVAL DAY TO SECOND", "NULL", 24, be32(0)},
    };
    for (const auto& c : cases) {
        std::string create = std::string("CREATE OR REPLACE PROCEDURE PV(X OUT ") + c.formal + ") AS BEGIN X := " +
                             c.value + "; END;";
        ASSERT_EQ(run_block(dba, create).error, "") << create;
        // A type the parameter block does not carry is bound as CHAR: the
        // parameter takes the formal's type.
        bool carried = c.type != 7 && c.type != 45 && c.type != 47 && c.type != 64;
        WireParam x = wire_null(carried ? c.type : 30);
        x.kind = 1;
        x.name = "x";
        std::string req = wire_request("EXECUTE PV(:x)", {{x}});
        dba->send(dba, req.data(), (int)req.size());
        dba->flush(dba);
        std::string got = call_reply_bytes(dba);
        std::string want = "P" + be32(0) + be32((uint32_t)c.type) + c.bytes + "K";
        EXPECT_EQ(hex_of(got), hex_of(want)) << c.formal << " " << c.value;
        EXPECT_EQ(run_block(dba, "BEGIN :r := 'next'; END;").answer, "next") << c.formal;
    }
    // CHAR goes in the client's character set: 中文 to a GBK session.
    ASSERT_EQ(run_block(dba, "CREATE OR REPLACE PROCEDURE PV(X OUT VARCHAR(10)) AS BEGIN X := '中文'; END;").error, "");
    RDBC* gbk = dl_login("127.0.0.1", (short)srv.port, "SYSTEM", "SYSDBA", "SYSDBA", "GBK", nullptr, nullptr, 0,
                         true, true);
    ASSERT_NE(gbk, nullptr);
    {
        WireParam x = wire_null(30);
        x.kind = 1;
        x.name = "x";
        std::string req = wire_request("EXECUTE PV(:x)", {{x}});
        gbk->send(gbk, req.data(), (int)req.size());
        gbk->flush(gbk);
        EXPECT_EQ(hex_of(call_reply_bytes(gbk)), hex_of("P" + be32(0) + be32(30) + be32(4) + "\xD6\xD0\xCE\xC4K"));
    }
    dl_close(gbk);
    // A ROWID goes as its text, the one a query of it reads.
    ASSERT_EQ(run_block(dba, "CREATE OR REPLACE PROCEDURE PV(X OUT ROWID) AS BEGIN "
                             "SELECT ROWID INTO X FROM T WHERE ID = 2; END;")
                  .error,
              "");
    std::string rowid = first_text(dba, "SELECT ROWID FROM T WHERE ID = 2");
    ASSERT_FALSE(rowid.empty());
    {
        WireParam x = wire_null(30);
        x.kind = 1;
        x.name = "x";
        std::string req = wire_request("EXECUTE PV(:x)", {{x}});
        dba->send(dba, req.data(), (int)req.size());
        dba->flush(dba);
        EXPECT_EQ(call_reply_bytes(dba), "P" + be32(0) + be32(45) + be32((uint32_t)rowid.size()) + rowid + "K");
    }

    // A cursor parameter, with RETURN_CURSOR_ID on: one header and the
    // name; the cursor stays open and is fetched by that name.
    ASSERT_EQ(run_block(dba, "CREATE PROCEDURE PCUR(K INTEGER, C OUT SYS_REFCURSOR) AS BEGIN "
                             "OPEN C FOR SELECT ID FROM T WHERE ID <= K ORDER BY ID; END;")
                  .error,
              "");
    WireParam wc = wire_null(1008);
    wc.kind = 1;
    wc.name = "c";
    DlParam dc{};
    dc.type = 1008;
    dc.kind = 1;
    dc.name = (char*)"c";
    ASSERT_EQ(wire_tags(wire_call(dba, "SET RETURN_CURSOR_ID ON")), "K");
    std::string req = wire_request("EXECUTE PCUR(2, :c)", {{wc}});
    dba->send(dba, req.data(), (int)req.size());
    dba->flush(dba);
    std::string got = call_reply_bytes(dba);
    EXPECT_EQ(hex_of(got), hex_of("P" + be32(0) + be32(1008) + be32(2) + std::string("C\0", 2) + "K"));
    EXPECT_EQ(column0(dba, "FETCH C"), "1;2;");
    // The client library reads the name from the same reply.
    Reply named = run_block(dba, "EXECUTE PCUR(3, :c)", {dc});
    ASSERT_EQ(named.error, "");
    int32_t type = 0;
    LMVar* v = dl_get_out_param(named.res, 1, &type);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(type, 1008);
    EXPECT_EQ(std::string(var_data(v), v->len), "C");
    EXPECT_EQ(column0(dba, "FETCH C"), "1;2;3;");
    // A function's cursor: "O" with the name.
    ASSERT_EQ(run_block(dba, "CREATE FUNCTION FCUR RETURN SYS_REFCURSOR AS K SYS_REFCURSOR; BEGIN "
                             "OPEN K FOR SELECT NAME FROM T WHERE ID = 1; RETURN K; END;")
                  .error,
              "");
    req = wire_request("EXECUTE FCUR", {});
    dba->send(dba, req.data(), (int)req.size());
    dba->flush(dba);
    EXPECT_EQ(hex_of(call_reply_bytes(dba)), hex_of("O" + be32(1008) + be32(2) + std::string("K\0", 2) + "K"));
    EXPECT_EQ(column0(dba, "FETCH K"), "one;");
    // With it off: no P, the cursor's rows instead, and the cursor closed.
    ASSERT_EQ(wire_tags(wire_call(dba, "SET RETURN_CURSOR_ID OFF")), "K");
    std::vector<WireMsg> rows = wire_call(dba, "EXECUTE PCUR(2, :c)", {{wc}});
    EXPECT_EQ(wire_tags(rows), "ARRK");
    EXPECT_EQ(wire_rows(rows), "1;2;");
    Reply sent = run_block(dba, "EXECUTE PCUR(3, :c)", {dc});
    ASSERT_EQ(sent.error, "");
    ASSERT_EQ(sent.res->col_num, 1);
    int n = 0;
    while (dl_next_record(sent.res)) n++;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(column0(dba, "FETCH C").substr(0, 1), "E");
    std::vector<WireMsg> frows = wire_call(dba, "EXECUTE FCUR");
    EXPECT_EQ(wire_tags(frows), "ARK");
    EXPECT_EQ(wire_rows(frows), "one;");
    EXPECT_EQ(run_block(dba, "BEGIN :r := 'next'; END;").answer, "next");

    // The table a reply's OUT values take is decided by the request's text
    // alike on both sides: the call's only when its first statement is
    // EXECUTE, EXEC or CALL of a routine, the statement's for everything
    // else. An interval carries its value in the call's table and none in
    // the statement's; the client reads each in step, and the next reply.
    ASSERT_EQ(run_block(dba, "CREATE OR REPLACE PROCEDURE PIV(X OUT INTERVAL DAY TO SECOND) AS BEGIN "
                             "X := INTERVAL '1 02:03:04' DAY TO SECOND; END;")
                  .error,
              "");
    ASSERT_EQ(run_block(dba, "PREPARE PSV AS CALL PIV(:a)").error, "");
    DlParam ia{};
    ia.type = 24;
    ia.kind = 1;
    ia.name = (char*)"a";
    const struct {
        const char* text;
        bool value;          // the interval's value came
        const char* answer;  // :r
    } tables[] = {
        {"EXECUTE PIV(:a)", true, ""},
        {"EXEC PIV(:a)", true, ""},
        {"\f/* c */ -- d\n  call PIV(:a)", true, ""},
        {"EXECUTE PIV(:a); BEGIN :r := 'after'; END;", true, "after"},
        {"PIV(:a)", false, ""},
        {"EXECUTE IMMEDIATE 'CALL PIV(:a)'", false, ""},
        {"CALL IMMEDIATE 'EXECUTE PIV(:a)'", false, ""},
        {"UPDATE T SET NAME = NAME WHERE ID = 0; EXECUTE PIV(:a)", false, ""},
        {"BEGIN :r := 'first'; END; EXECUTE PIV(:a)", false, "first"},
    };
    for (const auto& c : tables) {
        Reply rep = run_block(dba, c.text, {ia});
        EXPECT_EQ(rep.error, "") << c.text;
        EXPECT_EQ(rep.answer, c.answer) << c.text;
        int32_t it = 0;
        LMVar* iv = rep.res ? dl_get_out_param(rep.res, 1, &it) : nullptr;
        EXPECT_TRUE(iv != nullptr) << c.text;
        if (iv) EXPECT_EQ(iv->len, c.value ? 8u : 0u) << c.text;
        ASSERT_EQ(run_block(dba, "BEGIN :r := 'next'; END;").answer, "next") << c.text;
    }
    // A prepared call is a statement's request.
    Reply prepared = run_block(dba, "?PSV", {ia});
    EXPECT_EQ(run_block(dba, "BEGIN :r := 'next'; END;").answer, "next") << prepared.error;
}
