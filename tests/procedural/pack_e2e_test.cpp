// Packages over the wire against the real executable: CREATE [OR REPLACE]
// PACKAGE and PACKAGE BODY, package variables kept per session, "$INIT"
// run once per session (and again after it failed), member calls with
// overloads, private members, constants, calls from SQL, DROP PACKAGE,
// ALTER PACKAGE ... RECOMPILE with the VALID / ALL_OK marks, and the
// errors of declarations. Each request answers through the OUT parameter
// :r (CHAR); a failed one answers "E<code>" (the external code).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <string>

#include "memory/memctx.h"
#include "storage/row.h"
#include "tests/procedural/pl_wire.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "types/core/lmvar.h"

namespace {

struct Case {
    const char* text;
    const char* expect;
};

const char* const kSpec =
    "CREATE PACKAGE PK AS V INTEGER := 5; C CONSTANT INTEGER := 7; S VARCHAR(20); "
    "PROCEDURE SETV(X INTEGER); FUNCTION GETV RETURN INTEGER; FUNCTION P(A INTEGER) RETURN VARCHAR; "
    "FUNCTION P(A VARCHAR) RETURN VARCHAR; FUNCTION INITS RETURN INTEGER; FUNCTION TWICE(X INTEGER) RETURN INTEGER; "
    "E_BAD EXCEPTION; TYPE PAIR IS RECORD (A INTEGER, B INTEGER); PROCEDURE FAIL; END;";
const char* const kBody =
    "CREATE PACKAGE BODY PK AS N INTEGER := 0; "
    "PROCEDURE SETV(X INTEGER) AS BEGIN V := X; END; "
    "FUNCTION GETV RETURN INTEGER AS BEGIN RETURN V; END; "
    "FUNCTION P(A INTEGER) RETURN VARCHAR AS BEGIN RETURN 'int'; END; "
    "FUNCTION P(A VARCHAR) RETURN VARCHAR AS BEGIN RETURN 'str'; END; "
    "FUNCTION HIDDEN RETURN INTEGER AS BEGIN RETURN 42; END; "
    "FUNCTION INITS RETURN INTEGER AS BEGIN RETURN N; END; "
    "FUNCTION TWICE(X INTEGER) RETURN INTEGER AS BEGIN RETURN X * 2 + HIDDEN() - 42; END; "
    "PROCEDURE FAIL AS BEGIN RAISE E_BAD; END; "
    "BEGIN N := N + 1; S := 'set by init'; END;";

std::string quiet(RDBC* r, const std::string& sql);

class PackE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    PackE2E() : ServerTest("e2e_pack_") {}
    void boot() {
        set_password("GUEST", "guest pw");
        ASSERT_NO_FATAL_FAILURE(start(""));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
        for (const char* s : {kSpec, kBody}) {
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
    std::string flags(RDBC* r, const char* name) {
        std::string q = std::string("DECLARE v VARCHAR(20); BEGIN SELECT CASE WHEN VALID THEN 'V' ELSE 'v' END || "
                                    "CASE WHEN ALL_OK THEN 'A' ELSE 'a' END INTO v FROM SYS_PACKAGES WHERE PACK_NAME = '") +
                        name + "'; :r := v; END;";
        return run_block(r, q).answer;
    }
};

TEST_F(PackE2E, VariablesMembersAndOverloads) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const Case cases[] = {
        // Defaults from "$INIT", which ran once in this session.
        {"BEGIN :r := PK.V; END;", "5"},
        {"BEGIN :r := PK.C; END;", "7"},
        {"BEGIN :r := PK.S; END;", "set by init"},
        {"BEGIN :r := PK.INITS(); END;", "1"},
        // Set in one request, seen by the next of the same session.
        {"BEGIN PK.V := 9; :r := PK.GETV(); END;", "9"},
        {"BEGIN :r := PK.V; END;", "9"},
        {"BEGIN PK.SETV(11); :r := PK.V; END;", "11"},
        {"BEGIN :r := PK.INITS(); END;", "1"},
        // Overloads: the exact type wins; NULL takes the first declared.
        {"BEGIN :r := PK.P(1); END;", "int"},
        {"BEGIN :r := PK.P('x'); END;", "str"},
        {"BEGIN :r := PK.P(NULL); END;", "int"},
        // A private routine is called inside the body, not from outside.
        {"BEGIN :r := PK.TWICE(4); END;", "8"},
        {"BEGIN :r := PK.HIDDEN(); END;", "E19212"},
        // A constant is read-only; an unknown member is refused.
        {"BEGIN PK.C := 1; END;", "E19212"},
        {"BEGIN :r := PK.NOPE; END;", "E19212"},
        // The header's exception and type used from a block.
        {"BEGIN PK.FAIL(); :r := 'not raised'; EXCEPTION WHEN OTHERS THEN :r := 'caught'; END;", "caught"},
        {"DECLARE p PK.PAIR; BEGIN p.A := 3; p.B := 4; :r := p.A * p.B; END;", "12"},
        // From SQL, in a block and as a statement.
        {"DECLARE x INTEGER; BEGIN SELECT PK.TWICE(ID) INTO x FROM (SELECT 21 ID FROM DUAL); :r := x; END;", "42"},
    };
    check(dba, cases, sizeof cases / sizeof cases[0]);
    EXPECT_EQ(flags(dba, "PK"), "VA");

    // A header alone: its constant has its value from "$INIT".
    ASSERT_EQ(quiet(dba, "CREATE PACKAGE K1 AS C CONSTANT INTEGER := 5; END;"), "");
    EXPECT_EQ(run_block(dba, "BEGIN :r := K1.C; END;").answer, "5");
    EXPECT_EQ(flags(dba, "K1"), "Va");

    // Another session has its own instance.
    RDBC* other = login();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(run_block(other, "BEGIN :r := PK.V; END;").answer, "5");
    EXPECT_EQ(run_block(dba, "BEGIN :r := PK.V; END;").answer, "11");
}

TEST_F(PackE2E, DeclarationErrorsDropAndRecompile) {
    ASSERT_NO_FATAL_FAILURE(boot());
    std::string many = "CREATE PACKAGE BIG AS ";
    for (int i = 0; i < 4096; i++) many += "V" + std::to_string(i) + " INT; ";
    many += "END;";
    const Case cases[] = {
        {"CREATE PACKAGE D1 AS A INT; A INT; END;", "E8005"},                                     // 511
        {"CREATE PACKAGE D2 AS PROCEDURE Q(A INT); FUNCTION Q(B INT) RETURN INT; END;", "E10017"},  // 512
        {many.c_str(), "E8018"},                                                                  // 1074
        {"CREATE PACKAGE PK AS X INT; END;", "E9016"},
        {"DROP PACKAGE NOPE", "E8002"},                                                           // 295
        {"CREATE PACKAGE BODY NOPE AS PROCEDURE Q AS BEGIN NULL; END; END;", "E8006"},                // 513
    };
    for (const Case& c : cases) {
        Reply rep = run_block(dba, c.text);
        EXPECT_EQ(rep.answer, c.expect) << std::string(c.text).substr(0, 80) << "\n" << rep.error;
    }

    // A header that does not compile is refused; with FORCE it is kept,
    // marked invalid, with a notice.
    const char* bad_header = "CREATE PACKAGE PF AS PROCEDURE Q(A NO_SUCH_TYPE); END;";
    EXPECT_EQ(run_block(dba, bad_header).answer, "E8007");
    Reply kept = run_block(dba, std::string("CREATE FORCE") + (bad_header + 6));
    EXPECT_EQ(kept.answer, "") << kept.error;
    std::string notice = kept.res && kept.res->warn_text ? kept.res->warn_text : "";
    EXPECT_NE(notice.find("8007"), std::string::npos) << notice;
    EXPECT_EQ(flags(dba, "PF"), "va");
    // The first package of a database (here a built-in one) is numbered 8192.
    EXPECT_EQ(first_text(dba, "SELECT CAST(MIN(PACK_ID) AS VARCHAR(10)) FROM SYS_PACKAGES"), "8192");
    // A replaced header keeps its comment unless the statement gives one.
    ASSERT_EQ(run_block(dba, "CREATE PACKAGE PC COMMENT 'kept' AS PROCEDURE Q; END;").error, "");
    ASSERT_EQ(run_block(dba, "CREATE OR REPLACE PACKAGE PC AS PROCEDURE Q; END;").error, "");
    EXPECT_EQ(first_text(dba, "SELECT COMMENTS FROM SYS_PACKAGES WHERE PACK_NAME = 'PC'"), "kept");

    // OR REPLACE of the header keeps the package's id, empties its body and
    // drops every session's state of it.
    RDBC* other = login();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(run_block(other, "BEGIN PK.SETV(9); :r := PK.GETV(); END;").answer, "9");
    std::string pk_id = first_text(dba, "SELECT CAST(PACK_ID AS VARCHAR(10)) FROM SYS_PACKAGES WHERE PACK_NAME = 'PK'");
    ASSERT_EQ(run_block(dba, std::string("CREATE OR REPLACE") + (kSpec + 6)).error, "");
    EXPECT_EQ(first_text(dba, "SELECT CAST(PACK_ID AS VARCHAR(10)) FROM SYS_PACKAGES WHERE PACK_NAME = 'PK'"), pk_id);
    EXPECT_EQ(first_text(dba, "SELECT CAST(COUNT(*) AS VARCHAR(10)) FROM SYS_PACKAGES WHERE PACK_NAME = 'PK' AND BODY IS NULL"), "1");
    ASSERT_EQ(run_block(dba, kBody).error, "");
    EXPECT_EQ(run_block(other, "BEGIN :r := PK.GETV(); END;").answer, "5");
    logout(other);

    // A body with one broken routine is refused, and with FORCE kept with
    // ALL_OK false; the other routines still run.
    const char* broken =
        "CREATE OR REPLACE FORCE PACKAGE BODY PK AS PROCEDURE SETV(X INTEGER) AS BEGIN V := X; END; "
        "FUNCTION GETV RETURN INTEGER AS BEGIN RETURN NO_SUCH_NAME; END; "
        "FUNCTION P(A INTEGER) RETURN VARCHAR AS BEGIN RETURN 'int'; END; "
        "FUNCTION P(A VARCHAR) RETURN VARCHAR AS BEGIN RETURN 'str'; END; "
        "FUNCTION INITS RETURN INTEGER AS BEGIN RETURN 0; END; "
        "FUNCTION TWICE(X INTEGER) RETURN INTEGER AS BEGIN RETURN X * 2; END; END;";
    std::string strict = broken;
    strict.replace(strict.find(" FORCE"), 6, "");
    EXPECT_EQ(run_block(dba, strict).answer.substr(0, 1), "E");
    EXPECT_EQ(flags(dba, "PK"), "VA");
    EXPECT_EQ(run_block(dba, "BEGIN :r := PK.GETV(); END;").answer, "5");
    Reply forced = run_block(dba, broken);
    EXPECT_EQ(forced.answer, "") << forced.error;
    EXPECT_EQ(flags(dba, "PK"), "Va");
    EXPECT_EQ(run_block(dba, "BEGIN :r := PK.TWICE(3); END;").answer, "6");
    EXPECT_EQ(run_block(dba, "BEGIN :r := PK.GETV(); END;").answer.substr(0, 1), "E");
    // RECOMPILE with a header that compiles and a body with errors: still
    // valid, not all ok, a notice only.
    Reply rc = run_block(dba, "ALTER PACKAGE PK RECOMPILE");
    EXPECT_EQ(rc.answer.substr(0, 1), "") << rc.error;
    EXPECT_EQ(flags(dba, "PK"), "Va");
    // A good body again (a body is there: only OR REPLACE replaces it):
    // everything compiles.
    EXPECT_EQ(run_block(dba, kBody + std::string()).answer, "E9029");
    EXPECT_EQ(run_block(dba, std::string("CREATE OR REPLACE") + (kBody + 6)).error, "");
    EXPECT_EQ(run_block(dba, "ALTER PACKAGE PK RECOMPILE").error, "");
    EXPECT_EQ(flags(dba, "PK"), "VA");

    // A routine that uses the package depends on it.
    EXPECT_EQ(run_block(dba, "CREATE PROCEDURE USEPK(R OUT VARCHAR) AS BEGIN R := PK.GETV(); END;").error, "");
    EXPECT_EQ(run_block(dba, "DROP PACKAGE PK").answer.substr(0, 1), "E");
    EXPECT_EQ(run_block(dba, "DROP PROCEDURE USEPK").error, "");
    EXPECT_EQ(run_block(dba, "DROP PACKAGE PK").error, "");
    EXPECT_EQ(run_block(dba, "BEGIN :r := PK.V; END;").answer.substr(0, 1), "E");
    EXPECT_EQ(run_block(dba, "DROP PACKAGE PK").answer.substr(0, 1), "E");

    // A header that no longer compiles: RECOMPILE fails, and its marks
    // survive the failed statement.
    for (const char* s : {"CREATE TABLE T2 (K INTEGER)", "CREATE PACKAGE PT AS X T2.K%TYPE; PROCEDURE Q; END;",
                          "CREATE PACKAGE BODY PT AS PROCEDURE Q AS BEGIN NULL; END; BEGIN X := 1; END;", "DROP TABLE T2"})
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    EXPECT_EQ(flags(dba, "PT"), "VA");
    Reply bad = run_block(dba, "ALTER PACKAGE PT RECOMPILE");
    EXPECT_EQ(bad.answer.substr(0, 1), "E") << bad.error;
    EXPECT_EQ(flags(dba, "PT"), "va");
    EXPECT_EQ(run_block(dba, "BEGIN :r := PT.X; END;").answer.substr(0, 1), "E");
}

TEST_F(PackE2E, InitFailureRunsOnceAndRights) {
    ASSERT_NO_FATAL_FAILURE(boot());
    for (const char* s : {"CREATE TABLE SRC (K INTEGER)",
                          "CREATE PACKAGE PI AS V INTEGER; FUNCTION GET RETURN INTEGER; END;",
                          "CREATE PACKAGE BODY PI AS FUNCTION GET RETURN INTEGER AS BEGIN RETURN V; END; "
                          "BEGIN SELECT K INTO V FROM SRC; END;"}) {
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    }
    // No row: "$INIT" fails the statement that ran it; the session keeps
    // the instance and later references do not run "$INIT" again (V stays
    // NULL), while a new session's instance runs it.
    EXPECT_EQ(run_block(dba, "BEGIN :r := PI.V; END;").answer, "E19009");
    EXPECT_EQ(run_block(dba, "INSERT INTO SRC VALUES (17)").error, "");
    EXPECT_EQ(run_block(dba, "BEGIN :r := NVL(TO_CHAR(PI.GET()), 'null'); END;").answer, "null");
    EXPECT_EQ(run_block(dba, "BEGIN :r := NVL(TO_CHAR(PI.V), 'null'); END;").answer, "null");
    RDBC* again = login();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(run_block(again, "BEGIN :r := PI.GET(); END;").answer, "17");
    logout(again);

    // Another user without EXECUTE is refused.
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(run_block(guest, "BEGIN :r := SYSDBA.PI.GET(); END;").answer.substr(0, 1), "E");
    EXPECT_EQ(run_block(guest, "DROP PACKAGE SYSDBA.PI").answer.substr(0, 1), "E");
    // ... also when a member is called from SQL: directly, from SQL in a
    // block, and as a prepared statement, which checks again after a REVOKE.
    const char* from_sql = "SELECT CAST(SYSDBA.PI.GET() AS VARCHAR(10)) FROM DUAL";
    EXPECT_EQ(first_text(guest, from_sql), "E18012");
    Reply in_block = run_block(guest, "DECLARE n INT; BEGIN SELECT SYSDBA.PI.GET() INTO n FROM DUAL; :r := n; END;");
    EXPECT_NE(in_block.error.find("E18012"), std::string::npos) << in_block.error;
    EXPECT_EQ(first_text(guest, (std::string("PREPARE PG AS ") + from_sql).c_str()), "E18012");
    ASSERT_EQ(run_block(dba, "GRANT EXECUTE ON PI TO GUEST").error, "");
    EXPECT_EQ(first_text(guest, from_sql), "17");
    EXPECT_EQ(first_text(guest, (std::string("PREPARE PG AS ") + from_sql).c_str()), "");
    EXPECT_EQ(first_text(guest, "?PG"), "17");
    ASSERT_EQ(run_block(dba, "REVOKE EXECUTE ON PI FROM GUEST").error, "");
    EXPECT_EQ(first_text(guest, "?PG"), "E18012");
    EXPECT_EQ(first_text(guest, from_sql), "E18012");
    // A routine of GUEST's own that calls the member from SQL needs the
    // right when it runs, not only when it was compiled.
    ASSERT_EQ(run_block(dba, "GRANT EXECUTE ON PI TO GUEST").error, "");
    ASSERT_EQ(run_block(dba, "GRANT CREATE PROCEDURE TO GUEST").error, "");
    ASSERT_EQ(run_block(guest, "CREATE FUNCTION GF RETURN INT AS N INT; BEGIN SELECT SYSDBA.PI.GET() INTO N FROM "
                               "DUAL; RETURN N; END;").error,
              "");
    EXPECT_EQ(run_block(guest, "BEGIN :r := GF(); END;").answer, "17");
    ASSERT_EQ(run_block(dba, "REVOKE EXECUTE ON PI FROM GUEST").error, "");
    EXPECT_EQ(run_block(guest, "BEGIN :r := GF(); END;").answer.substr(0, 1), "E");
    logout(guest);
}

}  // namespace

namespace {

// The one row of DISASSEMBLE, or "E<code>".
std::string listing(RDBC* r, const char* sql) { return first_text(r, sql); }

size_t count_of(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
    return n;
}

}  // namespace

TEST_F(PackE2E, Disassemble) {
    ASSERT_NO_FATAL_FAILURE(boot());
    for (const char* s : {"CREATE PROCEDURE DP(A INTEGER) AS X INTEGER; BEGIN X := A + 1; "
                          "EXCEPTION WHEN OTHERS THEN X := 0; END;",
                          "CREATE PROCEDURE NESTED AS BEGIN PROCEDURE N1 IS BEGIN NULL; END; "
                          "PROCEDURE N2 IS BEGIN N1; END; N2; END;",
                          "CREATE PROCEDURE LOOPS(R OUT VARCHAR) AS S VARCHAR(100) := ''; BEGIN "
                          "FOR I IN 1 .. 3 LOOP S := S || UPPER('a'); END LOOP; R := S; END;"})
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    // The exact listing of a small body with a handler.
    std::string dp = listing(dba, "DISASSEMBLE DP");
    EXPECT_EQ(dp,
              "\r\nProcedure DP \r\nVarriables:\r\n"
              "\taddr:[0,0] tid:[5] name:[A]\r\n"
              "\taddr:[0,1] tid:[5] name:[X]\r\n"
              "Codes:\r\n"
              "\t2\tADJ_SP LVAR_NUM(1) ARG_NUM(1)\r\n"
              "\t5\tLOAD_VAR 0\r\n"
              "\t7\tCONST_I 1\r\n"
              "\t9\tADD_I\r\n"
              "\t10\tSTO 1\r\n"
              "\t12\tRET_NULL(1)\r\n"
              "\t14\tEND_CODE_SEGMENT\r\n\r\n"
              "\t15\tEXTAB: SIZE(1)\r\n"
              "\t16\tWHEN EX -1 THEN 18\r\n"
              "\t18\tCONST_I 0\r\n"
              "\t20\tSTO 1\r\n"
              "\t22\tGOTO 25 0\r\n"
              "\t25\tCLR_EX\r\n"
              "\t26\tRET_NULL(1)\r\n"
              "\t28\tEND_CODE_SEGMENT\r\n\r\n");

    // Two nested procedures: the table of sub-procedures, then each one's
    // own segment; calls by code address and procedure number.
    std::string nested = listing(dba, "DISASSEMBLE NESTED");
    EXPECT_EQ(nested,
              "\r\nProcedure NESTED \r\nVarriables:\r\nCodes:\r\n"
              "\t2\tADJ_SP LVAR_NUM(0) ARG_NUM(0)\r\n"
              "\t5\tLCALL  ADDR[27]  PROC_NO[2]\r\n"
              "\t8\tPOP\r\n"
              "\t9\tRET_NULL(1)\r\n"
              "\t11\tEND_CODE_SEGMENT\r\n\r\n"
              "\t12\tSUBPROC_TAB: SIZE(2)\r\n"
              "\t13\tSUBPROC[1]:19 N1\r\n"
              "\t16\tSUBPROC[2]:27 N2\r\n"
              "\t18\tSUBPROC_TAB: END\r\n\r\n"
              "\t19\tSUBPROC[1]:N1\r\n"
              "\t21\tADJ_SP LVAR_NUM(0) ARG_NUM(0)\r\n"
              "\t24\tRET_NULL(1)\r\n"
              "\t26\tEND_CODE_SEGMENT\r\n\r\n"
              "\t27\tSUBPROC[2]:N2\r\n"
              "\t29\tADJ_SP LVAR_NUM(0) ARG_NUM(0)\r\n"
              "\t32\tLCALL  ADDR[19]  PROC_NO[1]\r\n"
              "\t35\tPOP\r\n"
              "\t36\tRET_NULL(1)\r\n"
              "\t38\tEND_CODE_SEGMENT\r\n\r\n");

    // A FOR loop with a built-in: the built-in is named, never shown by its
    // address.
    std::string loops = listing(dba, "DISASSEMBLE LOOPS");
    EXPECT_EQ(loops,
              "\r\nProcedure LOOPS \r\nVarriables:\r\n"
              "\taddr:[0,2] tid:[5] name:[I]\r\n"
              "\taddr:[0,0] tid:[30] name:[R]\r\n"
              "\taddr:[0,1] tid:[30] name:[S]\r\n"
              "Codes:\r\n"
              "\t2\tADJ_SP LVAR_NUM(3) ARG_NUM(1)\r\n"
              "\t5\tCONST_STR ''\r\n"
              "\t7\tSTO_STR TO(1) PRECI(100)\r\n"
              "\t10\tCONST_I 1\r\n"
              "\t12\tSTO 2\r\n"
              "\t14\tCONST_I 3\r\n"
              "\t16\tSTO 3\r\n"
              "\t18\tLOAD_VAR 3\r\n"
              "\t20\tLOAD_VAR 2\r\n"
              "\t22\tCMPJGEI 25 ELSE 49\r\n"
              "\t25\tLOAD_VAR 1\r\n"
              "\t27\tCONST_STR 'a'\r\n"
              "\t29\tSYS_CALL UCASE PN(1) TYPE(30)\r\n"
              "\t34\tADD_STR\r\n"
              "\t35\tSTO_STR TO(1) PRECI(100)\r\n"
              "\t38\tLOAD_VAR 2\r\n"
              "\t40\tLOAD_VAR 3\r\n"
              "\t42\tCMPJGEI 49 ELSE 45\r\n"
              "\t45\tINC_I 2\r\n"
              "\t47\tREP 18\r\n"
              "\t49\tLOAD_VAR 1\r\n"
              "\t51\tSTO_STR TO(0) PRECI(-1)\r\n"
              "\t54\tRET_NULL(1)\r\n"
              "\t56\tEND_CODE_SEGMENT\r\n\r\n");

    // A package of three members: the header's in order, then the body's
    // private one; a call of a member of the same package by name.
    for (const char* s : {"CREATE PACKAGE PK3 AS PROCEDURE A; FUNCTION B RETURN INTEGER; END;",
                          "CREATE PACKAGE BODY PK3 AS PROCEDURE A AS BEGIN NULL; END; "
                          "FUNCTION C(X INTEGER) RETURN INTEGER AS BEGIN RETURN X + 1; END; "
                          "FUNCTION B RETURN INTEGER AS BEGIN RETURN C(1); END; END;"})
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    EXPECT_EQ(listing(dba, "DISASSEMBLE PK3"),
              "\r\nProcedure A \r\nVarriables:\r\nCodes:\r\n"
              "\t3\tADJ_SP LVAR_NUM(0) ARG_NUM(0)\r\n"
              "\t6\tRET_NULL(1)\r\n"
              "\t8\tEND_CODE_SEGMENT\r\n\r\n"
              "\r\nProcedure B \r\nVarriables:\r\nCodes:\r\n"
              "\t26\tADJ_SP LVAR_NUM(0) ARG_NUM(0)\r\n"
              "\t29\tCONST_I 1\r\n"
              "\t31\tPACK_CALL  C\r\n"
              "\t34\tRET(1)\r\n"
              "\t36\tRET_NULL(1)\r\n"
              "\t38\tEND_CODE_SEGMENT\r\n\r\n"
              "\r\nProcedure C \r\nVarriables:\r\n"
              "\taddr:[0,0] tid:[5] name:[X]\r\n"
              "Codes:\r\n"
              "\t11\tADJ_SP LVAR_NUM(0) ARG_NUM(1)\r\n"
              "\t14\tLOAD_VAR 0\r\n"
              "\t16\tCONST_I 1\r\n"
              "\t18\tADD_I\r\n"
              "\t19\tRET(1)\r\n"
              "\t21\tRET_NULL(1)\r\n"
              "\t23\tEND_CODE_SEGMENT\r\n\r\n");

    // A member whose body does not compile is invalid; DISASSEMBLE inside
    // a trigger is refused (1273) and the firing statement fails.
    for (const char* s : {"CREATE PACKAGE PKB AS PROCEDURE A; END;", "CREATE TABLE DT (A INTEGER)",
                          "CREATE TRIGGER DTR BEFORE INSERT ON DT FOR EACH ROW BEGIN EXECUTE IMMEDIATE 'DISASSEMBLE DP'; END;",
                          "CREATE TRIGGER DTR2 AFTER DELETE ON DT FOR EACH ROW DECLARE N INTEGER; BEGIN N := 1; END;"})
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    EXPECT_EQ(run_block(dba, "CREATE PACKAGE BODY PKB AS PROCEDURE A AS BEGIN NO_SUCH_PROC; END; END;").answer, "E8007");
    EXPECT_EQ(listing(dba, "DISASSEMBLE PKB"), "\r\nProcedure A: Invalid\r\n");
    // A trigger lists its compiled body: the row images and event flags as
    // its parameters, then its own variables, named as declared although
    // the request that compiled it is long over.
    EXPECT_EQ(listing(dba, "DISASSEMBLE DTR2"),
              "\r\nProcedure @TRIG_DT_DTR2 \r\nVarriables:\r\n"
              "\taddr:[0,0] tid:[1003] name:[NEW]\r\n"
              "\taddr:[0,1] tid:[1003] name:[OLD]\r\n"
              "\taddr:[0,2] tid:[2] name:[INSERTING]\r\n"
              "\taddr:[0,3] tid:[2] name:[UPDATING]\r\n"
              "\taddr:[0,4] tid:[2] name:[DELETING]\r\n"
              "\taddr:[0,5] tid:[5] name:[N]\r\n"
              "Codes:\r\n"
              "\t2\tADJ_SP LVAR_NUM(1) ARG_NUM(5)\r\n"
              "\t5\tCONST_I 1\r\n"
              "\t7\tSTO 5\r\n"
              "\t9\tRET_NULL(1)\r\n"
              "\t11\tEND_CODE_SEGMENT\r\n\r\n");
    EXPECT_EQ(run_block(dba, "INSERT INTO DT VALUES (1)").answer, "E11013");

    std::string pk = listing(dba, "DISASSEMBLE PK");

    // Seven header members and the private HIDDEN, each listed whole.
    EXPECT_EQ(count_of(pk, "\r\nProcedure "), 8u) << pk;
    EXPECT_NE(pk.find("\r\nProcedure HIDDEN \r\n"), std::string::npos) << pk;
    EXPECT_NE(pk.find("\r\nProcedure GETV \r\n"), std::string::npos) << pk;
    for (const std::string* s : {&dp, &nested, &loops, &pk}) EXPECT_EQ(s->find("0x"), std::string::npos) << *s;

    // A missing routine, and no EXECUTE right.
    EXPECT_EQ(listing(dba, "DISASSEMBLE NO_SUCH"), "E10012");
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(listing(guest, "DISASSEMBLE SYSDBA.DP"), "E18012");
    // A trigger's code only to its table's owner or an administrator.
    EXPECT_EQ(listing(guest, "DISASSEMBLE SYSDBA.DTR2"), "E18012");
}

// Varray and nested-table types of the catalog used by blocks and stored
// routines; their errors; DROP TYPE with dependants.
TEST_F(PackE2E, PackageCursors) {
    ASSERT_NO_FATAL_FAILURE(boot());
    for (const char* s :
         {"CREATE TABLE PKC_T (V INTEGER)", "INSERT INTO PKC_T VALUES (1)", "INSERT INTO PKC_T VALUES (2)",
          "INSERT INTO PKC_T VALUES (3)",
          "CREATE PACKAGE PKC AS LIMITV INTEGER := 2; CURSOR C1 IS SELECT V FROM PKC_T ORDER BY V; "
          "CURSOR C2(LO INTEGER) IS SELECT V FROM PKC_T WHERE V >= LO ORDER BY V; "
          "PROCEDURE OPEN1; FUNCTION NEXT1 RETURN INTEGER; PROCEDURE CLOSE1; FUNCTION FROM2(LO INTEGER) RETURN INTEGER; "
          "FUNCTION HIGHER RETURN VARCHAR; FUNCTION TOTAL RETURN INTEGER; END;",
          "CREATE PACKAGE BODY PKC AS CURSOR C3 IS SELECT V FROM PKC_T WHERE V > LIMITV ORDER BY V; "
          "PROCEDURE OPEN1 AS BEGIN OPEN C1; END; "
          "FUNCTION NEXT1 RETURN INTEGER AS X INTEGER; BEGIN FETCH C1 INTO X; RETURN X; END; "
          "PROCEDURE CLOSE1 AS BEGIN CLOSE C1; END; "
          "FUNCTION FROM2(LO INTEGER) RETURN INTEGER AS X INTEGER; BEGIN OPEN C2(LO); FETCH C2 INTO X; CLOSE C2; "
          "RETURN X; END; "
          "FUNCTION HIGHER RETURN VARCHAR AS S VARCHAR(20) := ''; BEGIN FOR R IN C3 LOOP S := S || R.V; END LOOP; "
          "RETURN S; END; "
          "FUNCTION TOTAL RETURN INTEGER AS N INTEGER := 0; BEGIN OPEN C1; LOOP FETCH C1 INTO LIMITV; "
          "EXIT WHEN C1%NOTFOUND; N := N + LIMITV; END LOOP; CLOSE C1; LIMITV := 2; RETURN N; END; END;"})
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    const Case cases[] = {
        // A header cursor stays open across calls of the package's routines
        // in one session: each call fetches the next row.
        {"BEGIN PKC.OPEN1(); :r := PKC.NEXT1() || PKC.NEXT1(); PKC.CLOSE1(); END;", "12"},
        // Arguments, a package variable in the query, a cursor FOR loop over
        // a body cursor, attributes.
        {"BEGIN :r := PKC.FROM2(2) || PKC.FROM2(3); END;", "23"},
        {"BEGIN :r := PKC.HIGHER(); END;", "3"},
        {"BEGIN PKC.LIMITV := 0; :r := PKC.HIGHER(); PKC.LIMITV := 2; END;", "123"},
        {"BEGIN :r := PKC.TOTAL(); END;", "6"},
        // Fetching from a cursor that is not open is an error, not a row.
        {"BEGIN :r := PKC.NEXT1(); END;", "E?"},
    };
    for (const Case& c : cases) {
        Reply rep = run_block(dba, c.text);
        if (std::string(c.expect) == "E?") EXPECT_EQ(rep.answer.substr(0, 1), "E") << c.text << rep.answer;
        else EXPECT_EQ(rep.answer, c.expect) << c.text << "\n" << rep.error;
    }
    // The declarations are checked: a query that does not analyse (1061)
    // and a header cursor named like a variable (511).
    EXPECT_EQ(run_block(dba, "CREATE PACKAGE PKC2 AS CURSOR C IS SELECT NO_COL FROM PKC_T; END;").answer, "E8007");
    EXPECT_EQ(run_block(dba, "CREATE PACKAGE PKC3 AS X INTEGER; CURSOR X IS SELECT V FROM PKC_T; END;").answer.substr(0, 1),
              "E");
}

TEST_F(PackE2E, CollectionTypes) {
    ASSERT_NO_FATAL_FAILURE(boot());
    for (const char* s : {"CREATE TYPE VA AS VARRAY(3) OF INTEGER", "CREATE TYPE NT AS TABLE OF VARCHAR(10)",
                          "CREATE TYPE NN AS TABLE OF VA",
                          "CREATE PROCEDURE USEVA(R OUT VARCHAR) AS V VA := VA(7, 8); BEGIN R := V.COUNT || V(2); END;"})
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    const Case cases[] = {
        {"DECLARE v VA := VA(1, 2, 3); BEGIN :r := v.COUNT || ':' || v(2); END;", "3:2"},
        {"DECLARE t NT := NT('a', 'b'); BEGIN t.EXTEND; t(3) := 'c'; :r := t(1) || t(3) || t.COUNT; END;", "ac3"},
        {"DECLARE v VA := VA(1, 2, 3, 4); BEGIN :r := v.COUNT; END;", "E19212"},
        {"DECLARE v VA := VA(1); BEGIN :r := v.LIMIT; END;", "3"},
        {"EXECUTE USEVA(:r)", "28"},
        {"CREATE TYPE V0 AS VARRAY(0) OF INTEGER", "E17096"},       // 1265
        {"CREATE TYPE VB AS VARRAY(2) OF CLOB", "E9007"},           // 345
        {"CREATE TYPE VX AS VARRAY(2) OF NO_SUCH_TYPE", "E9019"},   // 486
        {"CREATE TYPE VR AS VARRAY(2) OF INTEGER[]", "E17031"},     // 485
        {"CREATE TYPE VA AS VARRAY(5) OF INTEGER", "E9016"},
        {"CREATE TYPE OT AS OBJECT (A INTEGER)", ""},
        {"DROP TYPE NO_SUCH", "E17026"},  // 363
    };
    for (const Case& c : cases) {
        Reply rep = run_block(dba, c.text);
        EXPECT_EQ(rep.answer, c.expect) << c.text << "\n" << rep.error;
    }
    // RECOMPILE rebuilds a type; the routine that uses it compiles again,
    // and a type of its elements still holds it.
    for (const char* s : {"CREATE TYPE VI AS VARRAY(2) OF INTEGER", "CREATE TYPE NI AS TABLE OF VI",
                          "ALTER TYPE VA RECOMPILE", "ALTER TYPE NI RECOMPILE"})
        EXPECT_EQ(run_block(dba, s).error, "") << s;
    EXPECT_EQ(run_block(dba, "EXECUTE USEVA(:r)").answer, "28");
    EXPECT_EQ(run_block(dba, "DECLARE n NI := NI(VI(4, 5)); BEGIN :r := n(1)(2); END;").answer, "5");
    EXPECT_EQ(run_block(dba, "DROP TYPE VI").answer, "E17025");  // 362
    EXPECT_EQ(run_block(dba, "ALTER TYPE NO_SUCH RECOMPILE").answer, "E17026");
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(run_block(guest, "ALTER TYPE SYSDBA.VA RECOMPILE").answer, "E18012");
    logout(guest);
    // Used by a routine and by another type: refused; CASCADE lets the
    // routine go invalid, the type NN still holds it.
    EXPECT_EQ(run_block(dba, "DROP TYPE VA").answer, "E17025");  // 362
    EXPECT_EQ(run_block(dba, "DROP TYPE NN").error, "");
    EXPECT_EQ(run_block(dba, "DROP TYPE VA CASCADE").error, "");
    EXPECT_EQ(run_block(dba, "EXECUTE USEVA(:r)").answer.substr(0, 1), "E");
    EXPECT_EQ(run_block(dba, "DECLARE v VA; BEGIN NULL; END;").answer.substr(0, 1), "E");
    EXPECT_EQ(run_block(dba, "DROP TYPE NT").error, "");
    // Package collections: read, subscripted, assigned, extended, built by
    // their header type's name and filled by BULK COLLECT in one request
    // and read in the next (their members live in the package's memory;
    // texts are longer than a cell holds inline).
    for (const char* s : {"CREATE TABLE PCB (ID INTEGER, NAME VARCHAR(30))",
                          "INSERT INTO PCB SELECT LEVEL, 'the name of row ' || LEVEL FROM DUAL CONNECT BY LEVEL <= 5",
                          "CREATE PACKAGE PC AS TYPE NT IS TABLE OF INTEGER; TYPE ST IS TABLE OF VARCHAR(30); "
                          "TYPE RT IS TABLE OF PCB%ROWTYPE; TYPE IT IS TABLE OF VARCHAR(30) INDEX BY INTEGER; "
                          "TYPE REC IS RECORD (L ST, K INTEGER); G NT; S ST; GR RT; H IT; R REC; V NT := NT(7, 8); "
                          "C CONSTANT NT := NT(1); FUNCTION CNT RETURN INTEGER; END;",
                          "CREATE PACKAGE BODY PC AS FUNCTION CNT RETURN INTEGER AS BEGIN RETURN G.COUNT; END; END;"})
        ASSERT_EQ(run_block(dba, s).error, "") << s;
    const Case pc[] = {
        {"BEGIN :r := PC.V(2) || PC.V.COUNT; END;", "82"},
        {"BEGIN SELECT ID BULK COLLECT INTO PC.G FROM PCB ORDER BY ID; :r := PC.CNT(); END;", "5"},
        {"BEGIN :r := PC.G(5) || PC.G.COUNT; END;", "55"},
        {"BEGIN SELECT NAME BULK COLLECT INTO PC.S FROM PCB ORDER BY ID; END;", ""},
        {"BEGIN PC.S(2) := 'a second text, replaced'; PC.S.EXTEND; PC.S(6) := 'a sixth text, added'; END;", ""},
        {"BEGIN :r := PC.S(1) || ',' || PC.S(2) || ',' || PC.S(6) || ',' || PC.S.COUNT; END;",
         "the name of row 1,a second text, replaced,a sixth text, added,6"},
        {"BEGIN SELECT * BULK COLLECT INTO PC.GR FROM PCB ORDER BY ID; END;", ""},
        {"BEGIN :r := PC.GR(4).NAME || PC.GR(5).ID; END;", "the name of row 45"},
        {"BEGIN PC.H(10) := 'the value of key ten'; PC.H(-3) := 'the value of minus three'; END;", ""},
        {"BEGIN :r := PC.H(-3) || ',' || PC.H(10) || ',' || PC.H.COUNT; END;",
         "the value of minus three,the value of key ten,2"},
        // A collection field of a package record, given a collection first.
        {"BEGIN PC.R.L := PC.ST(); PC.R.K := 4; END;", ""},
        {"BEGIN SELECT NAME BULK COLLECT INTO PC.R.L FROM PCB WHERE ID > 2 ORDER BY ID; END;", ""},
        {"BEGIN :r := PC.R.L(3) || PC.R.L.COUNT || PC.R.K; END;", "the name of row 534"},
        // FETCH and dynamic SQL too; FETCH ... LIMIT replaces the rows.
        {"DECLARE CURSOR c IS SELECT ID FROM PCB ORDER BY ID; BEGIN OPEN c; FETCH c BULK COLLECT INTO PC.G LIMIT 2; "
         "FETCH c BULK COLLECT INTO PC.G LIMIT 2; END;",
         ""},
        {"BEGIN :r := PC.G.COUNT || PC.G(1) || PC.G(2); END;", "234"},
        {"BEGIN EXECUTE IMMEDIATE 'SELECT ID FROM PCB WHERE ID > 3' BULK COLLECT INTO PC.G; END;", ""},
        {"BEGIN :r := PC.G.COUNT || PC.G(1); END;", "24"},
        {"DECLARE k PC.NT := PC.NT(1, 2, 3); BEGIN FORALL i IN 1 .. 3 UPDATE PCB SET ID = ID WHERE ID = k(i) "
         "RETURNING ID BULK COLLECT INTO PC.G; END;",
         ""},
        {"BEGIN :r := PC.G.COUNT || PC.G(3); END;", "33"},
        // A constant stays read-only (756, code 19174, inside the compile
        // error).
        {"BEGIN PC.C(1) := 5; END;", "E19212"},
        {"BEGIN SELECT ID BULK COLLECT INTO PC.C FROM PCB; END;", "E19212"},
    };
    for (const Case& c : pc) {
        Reply rep = run_block(dba, c.text);
        EXPECT_EQ(rep.answer, c.expect) << c.text << "\n" << rep.error;
        if (std::string(c.expect) == "E19212") EXPECT_NE(rep.error.find("E19174"), std::string::npos) << rep.error;
    }
    // Another session has its own package state.
    RDBC* other = login();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(run_block(other, "BEGIN :r := PC.G.COUNT || PC.S.COUNT; END;").answer, "00");
    logout(other);
}

namespace {

// Every cell of every row of a reply, "a,b,c;" per row, or "E<code>".
std::string all_rows(RDBC* r, const char* sql) {
    DBLkResult* res = dl_direct_execute(r, sql);
    if (!res->ok) return error_code(res->err_text);
    std::string out;
    int n = dl_get_col_num(res);
    for (Record* row; (row = dl_next_record(res));) {
        for (int i = 0; i < n; i++) {
            LMVar* c = &rec_cells(row)[i];
            if (i) out += ",";
            if (var_is_null(c)) out += "-";
            else if (dl_get_col_typeid(res, i) == 5) out += std::to_string(c->value.i4);
            else if (dl_get_col_typeid(res, i) == 6) out += std::to_string(c->value.i8);
            else out += std::string(var_data(c), c->len);
        }
        out += ";";
    }
    if (!res->ok) return error_code(res->err_text);
    return out;
}

// A statement that answers no rows: "" or "E<code>".
std::string quiet(RDBC* r, const std::string& sql) {
    Reply rep = run_block(r, sql);
    return rep.error.empty() ? "" : rep.answer;
}

}  // namespace

// Waits (at most 60 s) until the traced session has stopped: TRACE GET
// answers only then. False at once when the traced block ended instead.
static bool wait_stopped(RDBC* dbg, std::future<std::string>& run) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (all_rows(dbg, "TRACE GET 1").substr(0, 1) != "E") return true;
        if (run.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) return false;
    }
    return false;
}

// A block run by another thread of the test (with its own thread record).
static std::future<std::string> run_async(RDBC* r, const char* block) {
    return std::async(std::launch::async, [r, block] {
        lm_test_attach_thread(1);
        std::string a = run_block(r, block).answer;
        lm_test_detach_thread();
        return a;
    });
}

namespace {

// Declared after a traced block's future: a test that leaves early (a failed
// assertion) must not leave the block waiting at a stop, since the future's
// end waits for the block without a deadline. TRACE END never waits: a
// stopped block ends with an error, one not stopped yet is unbound and runs
// on. A block still running a minute later aborts the test program.
struct LetGo {
    RDBC* dbg;
    std::future<std::string>& run;
    ~LetGo() {
        if (!run.valid() || run.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return;
        quiet(dbg, "TRACE END");
        if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) abort();
    }
};

}  // namespace

// Two sessions of one user: the debugging one steps through a block the
// other runs. Every wait has a deadline.
TEST_F(PackE2E, Debugger) {
    ASSERT_NO_FATAL_FAILURE(boot());
    RDBC* traced = login();
    RDBC* dbg = login();
    ASSERT_NE(traced, nullptr);
    ASSERT_NE(dbg, nullptr);
    std::string sid = run_block(traced, "BEGIN :r := USERENV('SID'); END;").answer;
    ASSERT_FALSE(sid.empty());
    std::string own = run_block(dbg, "BEGIN :r := USERENV('SID'); END;").answer;

    EXPECT_EQ(all_rows(dbg, "TRACE STEP").substr(0, 1), "E") << "no tracer";
    EXPECT_EQ(quiet(dbg, "TRACE BEGIN"), "");
    EXPECT_EQ(quiet(dbg, "TRACE SESSION " + own).substr(0, 1), "E");
    EXPECT_EQ(quiet(dbg, "TRACE SESSION 999999").substr(0, 1), "E");
    EXPECT_EQ(quiet(dbg, "TRACE SESSION " + sid), "");

    const char* block = "DECLARE x INTEGER := 1;\nBEGIN\n  x := x + 1;\n  x := x * 10;\n  :r := x;\nEND;";
    auto run = run_async(traced, block);
    LetGo let_run{dbg, run};
    // Bound, the traced session stops at its first statement; each step
    // stops at the next line (L1 is the stored line + 1).
    ASSERT_TRUE(wait_stopped(dbg, run));
    std::string s1 = all_rows(dbg, "TRACE STEP");
    std::string s2 = all_rows(dbg, "TRACE STEP");
    EXPECT_NE(s1.find(",3,"), std::string::npos) << s1;
    EXPECT_NE(s2.find(",4,"), std::string::npos) << s2;
    EXPECT_NE(s2.find(",2;"), std::string::npos) << s2;  // status 2: a step
    // GET computes in the debugging session: the traced frame's variables
    // are no names there (two empty texts), an expression of its own is.
    EXPECT_EQ(all_rows(dbg, "TRACE GET x, x * 10 + 1, 6 * 7"), "-,-;-,-;BIGINT,42;");
    EXPECT_NE(all_rows(dbg, "TRACE STEP").find(",5,"), std::string::npos);
    // The step that ends the block answers the all-zero row; the tracer is
    // then unbound, so the next step finds no traced session.
    EXPECT_EQ(all_rows(dbg, "TRACE STEP"), "0,0,0,0,0,0,0;");
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(run.get(), "20");
    EXPECT_EQ(all_rows(dbg, "TRACE STEP"), "E10028");
    EXPECT_EQ(all_rows(dbg, "TRACE GET x"), "E10028");
    EXPECT_EQ(quiet(dbg, "TRACE END"), "");

    // TRACE END before the traced session stopped once: its block runs on.
    EXPECT_EQ(quiet(dbg, "TRACE BEGIN"), "");
    EXPECT_EQ(quiet(dbg, "TRACE SESSION " + sid), "");
    EXPECT_EQ(quiet(dbg, "TRACE END"), "");
    auto free_run = run_async(traced, block);
    LetGo let_free_run{dbg, free_run};
    ASSERT_EQ(free_run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(free_run.get(), "20");

    // A debugging connection dropped: the traced session never waits for
    // it (it runs on, or its run ends when it had already stopped).
    RDBC* dbg2 = login();
    ASSERT_NE(dbg2, nullptr);
    EXPECT_EQ(quiet(dbg2, "TRACE BEGIN"), "");
    EXPECT_EQ(quiet(dbg2, "TRACE SESSION " + sid), "");
    logout(dbg2);
    auto orphan = run_async(traced, block);
    LetGo let_orphan{dbg, orphan};
    ASSERT_EQ(orphan.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::string o = orphan.get();
    EXPECT_TRUE(o == "20" || o.substr(0, 1) == "E") << o;

    // TRACE END while stopped ends the traced run with an error.
    EXPECT_EQ(quiet(dbg, "TRACE BEGIN"), "");
    EXPECT_EQ(quiet(dbg, "TRACE SESSION " + sid), "");
    auto ended = run_async(traced, block);
    LetGo let_ended{dbg, ended};
    EXPECT_EQ(all_rows(dbg, "TRACE STEP").substr(0, 2), "7,");
    EXPECT_EQ(quiet(dbg, "TRACE END"), "");
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(ended.get().substr(0, 1), "E");

    // Breakpoints in a stored routine: CONTINUE stops at one (status 4),
    // GET computes in the debugging session, RUN BREAK past the last one
    // lets the run end.
    ASSERT_EQ(quiet(dba, "CREATE PROCEDURE BRK(R OUT VARCHAR) AS X INTEGER := 1; BEGIN\n"
                         "  X := X + 1;\n  X := X * 3;\n  R := X;\nEND;"),
              "");
    EXPECT_EQ(quiet(dbg, "TRACE BEGIN"), "");
    std::string bp = all_rows(dbg, "TRACE ADD BREAK 3 OF BRK");
    EXPECT_EQ(bp.substr(0, 2), "7,") << bp;
    EXPECT_NE(bp.find(",3,"), std::string::npos) << bp;
    EXPECT_EQ(bp.substr(bp.size() - 3), ",8;") << bp;  // status 8: not bound yet
    EXPECT_EQ(all_rows(dbg, "TRACE ADD BREAK 3 OF BRK"), bp);
    EXPECT_EQ(all_rows(dbg, "TRACE ADD BREAK 99 OF BRK").substr(0, 1), "E");
    EXPECT_EQ(quiet(dbg, "TRACE SESSION " + sid), "");
    auto brk = run_async(traced, "DECLARE v VARCHAR(10); BEGIN BRK(v); :r := v; END;");
    LetGo let_brk{dbg, brk};
    ASSERT_TRUE(wait_stopped(dbg, brk));
    // BREAK while stopped answers where it stands, without waiting.
    std::string here = all_rows(dbg, "TRACE BREAK");
    EXPECT_NE(here.find(",2;"), std::string::npos) << here;
    std::string at = all_rows(dbg, "TRACE CONTINUE");
    EXPECT_NE(at.find(",3,"), std::string::npos) << at;
    EXPECT_NE(at.find(",4;"), std::string::npos) << at;
    std::string got = all_rows(dbg, "TRACE GET 20 + 22");
    EXPECT_NE(got.find(",42;"), std::string::npos) << got;
    // RUN BREAK answers the frames, innermost first (a block has no name);
    // past the last breakpoint the block ends: one row of no name and 0.
    EXPECT_EQ(all_rows(dbg, "TRACE ADD BREAK 4 OF BRK").substr(0, 2), "7,");
    EXPECT_EQ(all_rows(dbg, "TRACE RUN BREAK"), "BRK,4;_StartUp,1;");
    EXPECT_EQ(all_rows(dbg, "TRACE RUN BREAK"), "-,0;");
    ASSERT_EQ(brk.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(brk.get(), "6");
    EXPECT_EQ(quiet(dbg, "TRACE DROP BREAK 4 OF BRK"), "");
    EXPECT_EQ(quiet(dbg, "TRACE DROP BREAK 3 OF BRK"), "");
    EXPECT_EQ(quiet(dbg, "TRACE DROP BREAK 3 OF BRK").substr(0, 1), "E");
    EXPECT_EQ(quiet(dbg, "TRACE END"), "");

    // A breakpoint follows its routine through a replacement that moves
    // its line's statement to other instructions (the routine, its code and
    // its positions are new): it stops at that line of the new code, is the
    // one ADD BREAK finds again, and DROP BREAK removes it.
    auto field = [](const std::string& row, int n) {
        size_t at = 0;
        for (int i = 0; i < n && at != std::string::npos; i++) at = row.find(',', at) + 1;
        return at == std::string::npos ? std::string() : row.substr(at, row.find_first_of(",;", at) - at);
    };
    ASSERT_EQ(quiet(dba, "CREATE PROCEDURE BRR(R OUT VARCHAR) AS X INTEGER := 1; BEGIN\n"
                         "  X := X + 1;\n  X := X * 3;\n  R := X;\nEND;"),
              "");
    EXPECT_EQ(quiet(dbg, "TRACE BEGIN"), "");
    std::string rb = all_rows(dbg, "TRACE ADD BREAK 4 OF BRR");
    ASSERT_EQ(field(rb, 2), "4") << rb;
    // Replaced by the debugging session, which holds the routine's shared
    // lock from the resolution.
    ASSERT_EQ(quiet(dbg, "CREATE OR REPLACE PROCEDURE BRR(R OUT VARCHAR) AS X INTEGER := 1; BEGIN\n"
                         "  X := X + 1; X := X + 5;\n  X := X * 3;\n  R := X;\nEND;"),
              "");
    EXPECT_EQ(quiet(dbg, "TRACE SESSION " + sid), "");
    auto rr = run_async(traced, "DECLARE v VARCHAR(10); BEGIN BRR(v); :r := v; END;");
    LetGo let_rr{dbg, rr};
    ASSERT_TRUE(wait_stopped(dbg, rr));
    std::string moved = all_rows(dbg, "TRACE CONTINUE");
    EXPECT_EQ(field(moved, 2), "4") << moved;
    EXPECT_EQ(field(moved, 6), "4") << moved;  // a breakpoint's stop
    EXPECT_EQ(quiet(dbg, "TRACE RUN"), "");
    ASSERT_EQ(rr.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(rr.get(), "21");
    std::string again = all_rows(dbg, "TRACE ADD BREAK 4 OF BRR");
    EXPECT_EQ(again.substr(0, again.rfind(',')), moved.substr(0, moved.rfind(','))) << again;
    EXPECT_EQ(quiet(dbg, "TRACE DROP BREAK 4 OF BRR"), "");
    EXPECT_EQ(quiet(dbg, "TRACE DROP BREAK 4 OF BRR").substr(0, 1), "E");
    EXPECT_EQ(quiet(dbg, "TRACE SESSION " + sid), "");
    auto rr2 = run_async(traced, "DECLARE v VARCHAR(10); BEGIN BRR(v); :r := v; END;");
    LetGo let_rr2{dbg, rr2};
    ASSERT_TRUE(wait_stopped(dbg, rr2));
    EXPECT_EQ(all_rows(dbg, "TRACE CONTINUE"), "0,0,0,0,0,0,0;");
    ASSERT_EQ(rr2.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(rr2.get(), "21");
    EXPECT_EQ(quiet(dbg, "TRACE END"), "");
    // A breakpoint of a dropped routine never stops another one, not even a
    // routine of the same code made next (whose record may take the dropped
    // one's address).
    const char* brd_body = "(R OUT VARCHAR) AS X INTEGER := 1; BEGIN\n  X := X + 1;\n  X := X * 3;\n  R := X;\nEND;";
    ASSERT_EQ(quiet(dba, std::string("CREATE PROCEDURE BRD") + brd_body), "");
    EXPECT_EQ(quiet(dbg, "TRACE BEGIN"), "");
    ASSERT_EQ(all_rows(dbg, "TRACE ADD BREAK 4 OF BRD").substr(0, 1), "7");
    ASSERT_EQ(quiet(dbg, "DROP PROCEDURE BRD"), "");
    ASSERT_EQ(quiet(dbg, std::string("CREATE PROCEDURE BRE") + brd_body), "");
    EXPECT_EQ(quiet(dbg, "TRACE SESSION " + sid), "");
    auto rd = run_async(traced, "DECLARE v VARCHAR(10); BEGIN BRE(v); :r := v; END;");
    LetGo let_rd{dbg, rd};
    ASSERT_TRUE(wait_stopped(dbg, rd));
    EXPECT_EQ(all_rows(dbg, "TRACE CONTINUE"), "0,0,0,0,0,0,0;");
    ASSERT_EQ(rd.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(rd.get(), "6");
    EXPECT_EQ(quiet(dbg, "TRACE END"), "");


    // A breakpoint in a package member stops in that member (the members
    // share one position table with the package's initialisation).
    ASSERT_EQ(quiet(dba, "CREATE PACKAGE PV AS V INTEGER := 3; FUNCTION F(A INTEGER) RETURN INTEGER; END;"), "");
    ASSERT_EQ(quiet(dba, "CREATE PACKAGE BODY PV AS H INTEGER := 4;\nFUNCTION F(A INTEGER) RETURN INTEGER AS\n"
                         "BEGIN\n  RETURN A + V + H;\nEND;\nEND;"),
              "");
    EXPECT_EQ(quiet(dbg, "TRACE BEGIN"), "");
    std::string pbp = all_rows(dbg, "TRACE ADD BREAK 4 OF PV");
    EXPECT_EQ(pbp.substr(0, 3), "18,") << pbp;
    EXPECT_EQ(pbp.substr(pbp.find(',', 3)), ",4,3,4,20,8;") << pbp;
    EXPECT_EQ(quiet(dbg, "TRACE SESSION " + sid), "");
    auto pv = run_async(traced, "DECLARE y INTEGER := 1;\nBEGIN\n  PV.V := 30;\n  :r := PV.F(5);\nEND;");
    LetGo let_pv{dbg, pv};
    ASSERT_TRUE(wait_stopped(dbg, pv));
    EXPECT_EQ(all_rows(dbg, "TRACE STEP").substr(0, 2), "7,");
    EXPECT_EQ(all_rows(dbg, "TRACE CONTINUE"), pbp.substr(0, pbp.size() - 2) + "4;");
    EXPECT_EQ(quiet(dbg, "TRACE RUN"), "");
    ASSERT_EQ(pv.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(pv.get(), "39");
    EXPECT_EQ(quiet(dbg, "TRACE END"), "");
    // A member's breakpoint follows a new package body whose code before
    // the line grew: it stops at that line of the new member.
    EXPECT_EQ(quiet(dbg, "TRACE BEGIN"), "");
    EXPECT_EQ(all_rows(dbg, "TRACE ADD BREAK 4 OF PV"), pbp);
    ASSERT_EQ(quiet(dbg, "CREATE OR REPLACE PACKAGE BODY PV AS H INTEGER := 4; G INTEGER := H + 2;\n"
                         "FUNCTION F(A INTEGER) RETURN INTEGER AS\nBEGIN\n  RETURN A + V + H + G;\nEND;\nEND;"),
              "");
    EXPECT_EQ(quiet(dbg, "TRACE SESSION " + sid), "");
    auto pv2 = run_async(traced, "DECLARE y INTEGER := 1;\nBEGIN\n  PV.V := 30;\n  :r := PV.F(5);\nEND;");
    LetGo let_pv2{dbg, pv2};
    ASSERT_TRUE(wait_stopped(dbg, pv2));
    std::string pnew = all_rows(dbg, "TRACE CONTINUE");
    EXPECT_EQ(pnew.substr(0, 3), "18,") << pnew;
    EXPECT_EQ(pnew.substr(pnew.find(',', 3)), ",4,3,4,24,4;") << pnew;
    EXPECT_EQ(quiet(dbg, "TRACE RUN"), "");
    ASSERT_EQ(pv2.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(pv2.get(), "45");
    EXPECT_EQ(quiet(dbg, "TRACE END"), "");

    // Breakpoints in an object type's method and in a trigger's body, which
    // the traced block reaches through SQL.
    ASSERT_EQ(quiet(dba, "CREATE TYPE DPT AS OBJECT (X INTEGER, MEMBER FUNCTION F RETURN INTEGER);"), "");
    ASSERT_EQ(quiet(dba, "CREATE TYPE BODY DPT AS\nMEMBER FUNCTION F RETURN INTEGER AS\nBEGIN\n  RETURN X + 1;\nEND;\nEND;"),
              "");
    ASSERT_EQ(quiet(dba, "CREATE TABLE DTT (A INTEGER)"), "");
    ASSERT_EQ(quiet(dba, "CREATE TRIGGER DTTR BEFORE INSERT ON DTT FOR EACH ROW\nBEGIN\n  NEW.A := NEW.A * 2;\nEND;"), "");
    EXPECT_EQ(quiet(dbg, "TRACE BEGIN"), "");
    std::string mb = all_rows(dbg, "TRACE ADD BREAK 4 OF DPT");
    std::string tb = all_rows(dbg, "TRACE ADD BREAK 3 OF DTTR");
    EXPECT_EQ(mb.substr(mb.find(',', 2)), ",4,3,4,16,8;") << mb;
    EXPECT_EQ(tb.substr(tb.find(',', 2)), ",3,3,3,22,8;") << tb;
    EXPECT_EQ(quiet(dbg, "TRACE SESSION " + sid), "");
    auto objt = run_async(traced, "DECLARE o DPT := DPT(4); n INTEGER;\nBEGIN\n  n := o.F();\n"
                                  "  INSERT INTO DTT VALUES (n);\n  SELECT A INTO n FROM DTT;\n  :r := n;\nEND;");
    LetGo let_objt{dbg, objt};
    ASSERT_TRUE(wait_stopped(dbg, objt));
    EXPECT_EQ(all_rows(dbg, "TRACE RUN BREAK"), "F,4;_StartUp,3;");
    EXPECT_EQ(all_rows(dbg, "TRACE RUN BREAK"), "@TRIG_DTT_DTTR,3;_StartUp,4;");
    EXPECT_EQ(all_rows(dbg, "TRACE RUN BREAK"), "-,0;");
    ASSERT_EQ(objt.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(objt.get(), "10");
    EXPECT_EQ(quiet(dbg, "TRACE END"), "");

    // A kill of the stopped session ends its block with the kill's error
    // (19001) and unbinds the tracer: first its transaction's (the session
    // goes on), then the session's own. Each kill runs on a thread of its
    // own and is waited for with a deadline: a stop that ignores the kill
    // holds it, and TRACE END (LetGo) then lets both go.
    RDBC* killer = login();
    ASSERT_NE(killer, nullptr);
    for (const char* kill : {"KILL_SESSION_TRANS", "KILL_SESSION"}) {
        EXPECT_EQ(quiet(dbg, "TRACE BEGIN"), "");
        EXPECT_EQ(quiet(dbg, "TRACE SESSION " + sid), "");
        auto stopped_run = run_async(traced, "DECLARE x INTEGER := 1;\nBEGIN\n  INSERT INTO DTT VALUES (7);\n"
                                             "  x := x + 1;\n  :r := x;\nEND;");
        // Ended before the kill's future: a kill still waiting is let go.
        std::future<std::string> killing;
        LetGo let_stopped{dbg, stopped_run};
        ASSERT_TRUE(wait_stopped(dbg, stopped_run));
        EXPECT_EQ(all_rows(dbg, "TRACE STEP").substr(0, 2), "7,") << kill;  // past the INSERT
        std::string call = std::string("BEGIN LM_SESSION.") + kill + "(1, " + sid + "); END;";
        killing = std::async(std::launch::async, [killer, call] {
            lm_test_attach_thread(1);
            std::string e = run_block(killer, call).error;
            lm_test_detach_thread();
            return e;
        });
        ASSERT_EQ(killing.wait_for(std::chrono::seconds(30)), std::future_status::ready) << kill;
        EXPECT_EQ(killing.get(), "") << kill;
        ASSERT_EQ(stopped_run.wait_for(std::chrono::seconds(30)), std::future_status::ready) << kill;
        std::string a = stopped_run.get();
        EXPECT_EQ(a.substr(0, 1), "E") << kill << ": " << a;
        // No traced session any more: the next step finds none (550).
        EXPECT_EQ(all_rows(dbg, "TRACE STEP"), "E10028") << kill;
        EXPECT_EQ(quiet(dbg, "TRACE END"), "");
    }
    // The kills took the INSERTs back.
    EXPECT_EQ(all_rows(dba, "SELECT COUNT(*) FROM DTT WHERE A = 14"), "0;");
}

// The other stepping commands and the debugger's errors. A procedure calls
// another: NEXT steps over the call, RUN TO stops at a line of the callee
// (status 5), OUT returns to the caller (status 6); GET reads an
// expression; the error table, also at the 201st breakpoint; the routines
// named keep no lock of the debugger's.
TEST_F(PackE2E, DebuggerCommandsAndErrors) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_EQ(quiet(dba, "CREATE PROCEDURE TIN(R OUT INTEGER) AS BEGIN\n  R := 1;\n  R := R + 1;\n  R := R * 2;\nEND;"), "");
    ASSERT_EQ(quiet(dba, "CREATE PROCEDURE TOUT(R OUT VARCHAR) AS X INTEGER; BEGIN\n  TIN(X);\n  X := X * 10;\n"
                         "  TIN(X);\n  R := X;\nEND;"),
              "");
    std::string many = "CREATE PROCEDURE TMANY AS X INTEGER := 0; BEGIN\n";
    for (int i = 0; i < 201; i++) many += "  X := X + 1;\n";
    many += "END;";
    ASSERT_EQ(quiet(dba, many), "");
    const char* trt = "CREATE OR REPLACE PROCEDURE TRT AS X INTEGER; BEGIN\n  X := 1;\nEND;";
    ASSERT_EQ(quiet(dba, trt), "");
    RDBC* traced = login();
    RDBC* dbg = login();
    RDBC* third = login();
    ASSERT_NE(traced, nullptr);
    ASSERT_NE(dbg, nullptr);
    ASSERT_NE(third, nullptr);
    std::string sid = run_block(traced, "BEGIN :r := USERENV('SID'); END;").answer;
    std::string own = run_block(dbg, "BEGIN :r := USERENV('SID'); END;").answer;

    // Before a tracer, and the binding errors.
    const Case before[] = {
        {"TRACE NEXT", "E10028"},
        {"TRACE SESSION 1", "E10028"},
        {"TRACE ADD BREAK 2 OF TIN", "E10028"},
    };
    for (const Case& c : before) EXPECT_EQ(quiet(dbg, c.text), c.expect) << c.text;
    EXPECT_EQ(quiet(dbg, "TRACE BEGIN"), "");
    EXPECT_EQ(quiet(dbg, "TRACE SESSION 999999"), "E1015");
    EXPECT_EQ(quiet(dbg, "TRACE SESSION " + own), "E1016");
    EXPECT_EQ(all_rows(dbg, "TRACE ADD BREAK 2 OF NO_SUCH"), "E19107");
    EXPECT_EQ(all_rows(dbg, "TRACE ADD BREAK 99 OF TIN"), "E19107");
    EXPECT_EQ(quiet(dbg, "TRACE DROP BREAK 3 OF TIN"), "E19110");
    // 200 breakpoints at most.
    for (int i = 2; i <= 201; i++) {
        std::string q = "TRACE ADD BREAK " + std::to_string(i) + " OF TMANY";
        ASSERT_EQ(all_rows(dbg, q.c_str()).substr(0, 1), "7") << q;
    }
    EXPECT_EQ(all_rows(dbg, "TRACE ADD BREAK 202 OF TMANY"), "E19109");
    EXPECT_EQ(quiet(dbg, "TRACE DROP BREAK 2 OF TMANY"), "");
    EXPECT_EQ(all_rows(dbg, "TRACE ADD BREAK 202 OF TMANY").substr(0, 1), "7");
    for (int i = 3; i <= 202; i++) {
        std::string q = "TRACE DROP BREAK " + std::to_string(i) + " OF TMANY";
        ASSERT_EQ(quiet(dbg, q), "") << q;
    }
    EXPECT_EQ(quiet(dbg, ("TRACE SESSION " + sid).c_str()), "");
    // Bound once: a second binding, and another debugger on the same session.
    EXPECT_EQ(quiet(dbg, "TRACE SESSION " + sid), "E19203");
    EXPECT_EQ(quiet(third, "TRACE BEGIN"), "");
    EXPECT_EQ(quiet(third, "TRACE SESSION " + sid), "E1017");
    EXPECT_EQ(quiet(third, "TRACE END"), "");
    // Another user: without the debugging right none; with it his own
    // sessions only (168 for another user's), while an administrator of
    // the database may trace his.
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(quiet(guest, "TRACE BEGIN"), "E18012");
    ASSERT_EQ(quiet(dba, "GRANT TRACE TO GUEST"), "");
    EXPECT_EQ(quiet(guest, "TRACE BEGIN"), "");
    std::string tsid = run_block(third, "BEGIN :r := USERENV('SID'); END;").answer;
    EXPECT_EQ(quiet(guest, "TRACE SESSION " + tsid), "E18012");
    EXPECT_EQ(quiet(guest, "TRACE END"), "");
    std::string gsid = run_block(guest, "BEGIN :r := USERENV('SID'); END;").answer;
    EXPECT_EQ(quiet(third, "TRACE BEGIN"), "");
    EXPECT_EQ(quiet(third, "TRACE SESSION " + gsid), "");
    EXPECT_EQ(quiet(third, "TRACE END"), "");
    logout(guest);

    auto run = run_async(traced, "DECLARE v VARCHAR(10); BEGIN\n  TOUT(v);\n  :r := v;\nEND;");
    LetGo let_go{dbg, run};
    ASSERT_TRUE(wait_stopped(dbg, run));
    // Rows: object type (7), routine id, L1, C1, L2, C2, status. TOUT and
    // TIN are the two routines made last (TIN first).
    std::string into = all_rows(dbg, "TRACE STEP");
    ASSERT_EQ(into.substr(0, 2), "7,") << into;
    std::string tout = into.substr(2, into.find(',', 2) - 2);
    std::string tin = std::to_string(std::stoll(tout) - 1);
    const Case steps[] = {
        {"TRACE NEXT", ",3,3,3,15,2;"},           // over TIN(X): the next line of TOUT
        {"TRACE GET 20 + 22", "BIGINT,42;"},      // its type and value, computed in the debugging session
        {"TRACE RUN TO 3 OF TIN", ",3,3,3,14,5;"},  // the target line of the callee
        {"TRACE OUT", ",4,3,4,10,6;"},            // back in the caller, its next statement
        {"TRACE BREAK", ",4,3,4,10,6;"},          // where it stands, without moving
    };
    EXPECT_EQ(into, "7," + tout + ",2,3,2,10,2;");
    for (const Case& c : steps) {
        std::string got = all_rows(dbg, c.text);
        std::string want = c.expect;
        if (want[0] == ',') want = "7," + std::string(std::string(c.text).find("RUN TO") != std::string::npos ? tin : tout) + want;
        EXPECT_EQ(got, want) << c.text;
    }
    // RUN TO a line the block never reaches: it runs to its end, and the
    // reply is the all-zero row.
    EXPECT_EQ(all_rows(dbg, "TRACE RUN TO 2 OF TRT"), "0,0,0,0,0,0,0;");
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(run.get(), "4");
    // The traced block's end unbinds the tracer: stepping commands find none.
    EXPECT_EQ(all_rows(dbg, "TRACE STEP"), "E10028");
    // The routines the debugger named (ADD and DROP BREAK, found or not,
    // and RUN TO) are not kept locked by its still open transaction: another
    // session replaces and drops them at once, within the DDL lock time-out.
    EXPECT_EQ(quiet(third, trt), "");
    EXPECT_EQ(quiet(third, "CREATE OR REPLACE PROCEDURE TIN(R OUT INTEGER) AS BEGIN\n  R := 1;\n  R := R + 1;\n"
                           "  R := R * 2;\nEND;"),
              "");
    EXPECT_EQ(quiet(third, "DROP PROCEDURE TMANY"), "");
    EXPECT_EQ(quiet(dbg, "TRACE END"), "");
    logout(third);
}
