// Native built-in procedures over the wire against the real executable:
// routines declared LANGUAGE "C" bind to rows of the built-in table by name
// and run their handlers. Each request answers through the OUT parameter :r
// (CHAR); a failed one answers "E<code>".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storage/row.h"
#include "types/core/lmvar.h"
#include "tests/procedural/pl_wire.h"
#include "tests/support/test_server.h"

namespace {

// Runs blocks of procedural SQL on a live server and compares the value left in :r, or the error
// code raised, with a literal expected string. A test calls boot for a server and a DBA session,
// then usually make_wrappers for table T and the callable routines; the binding tests create their
// own routines instead. The case tables are sequences, not independent samples: rows, settings and
// statistics left by one case are what later ones read, so reordering or deleting a case can
// change the answers after it. Steps that kill a session or stop the server come at the end of
// their tests.
struct Case {
    const char* text;
    // Compared whole with the reply's answer; an empty string fits a statement that succeeds and
    // sets no :r. Because check splits this text at its first slash, a plain answer that contains
    // a slash cannot be listed in a table that goes through check.
    const char* expect;
};

// The wrappers the cases call: one routine per row, declared as the
// system packages declare them.
const char* const wrappers[] = {
    "CREATE FUNCTION PUT_LINE(S VARCHAR) RETURN BOOLEAN AS LANGUAGE C NAME BLDIN_PUTLINE",
    "CREATE FUNCTION SET_CTX(N VARCHAR, A VARCHAR, V VARCHAR) RETURN BOOLEAN AS LANGUAGE C NAME BLDIN_SET_CONTEXT",
    // Dynamic SQL.
    "CREATE FUNCTION D_PARSE(T VARCHAR, H OUT VARCHAR) RETURN INTEGER AS LANGUAGE C NAME BLDIN_PARSE",
    "CREATE FUNCTION D_BIND_I(H VARCHAR, P INTEGER, T INTEGER, V INTEGER) RETURN INTEGER AS LANGUAGE C NAME BLDIN_BIND",
    "CREATE FUNCTION D_BIND_S(H VARCHAR, P INTEGER, T INTEGER, V VARCHAR) RETURN INTEGER AS LANGUAGE C NAME BLDIN_BIND",
    "CREATE FUNCTION D_BINDN_I(H VARCHAR, N VARCHAR, T INTEGER, V INTEGER) RETURN INTEGER AS LANGUAGE C NAME "
    "BLDIN_BIND_BY_NAME",
    "CREATE FUNCTION D_EXEC(H VARCHAR) RETURN INTEGER AS LANGUAGE C NAME BLDIN_EXECUTE",
    "CREATE FUNCTION D_EXECSQL(T VARCHAR) RETURN INTEGER AS LANGUAGE C NAME BLDIN_EXEC_SQL",
    "CREATE FUNCTION D_DEF(H VARCHAR, P INTEGER, T INTEGER, M INTEGER) RETURN INTEGER AS LANGUAGE C NAME "
    "BLDIN_DEFINE_COLUMN",
    "CREATE FUNCTION D_FETCH(H VARCHAR) RETURN INTEGER AS LANGUAGE C NAME BLDIN_FETCH",
    "CREATE FUNCTION D_GET_S(H VARCHAR, P INTEGER, T INTEGER, M INTEGER) RETURN VARCHAR AS LANGUAGE C NAME BLDIN_GET",
    "CREATE FUNCTION D_CLOSE(H VARCHAR) RETURN INTEGER AS LANGUAGE C NAME BLDIN_CLOSE_STMT",
    "CREATE FUNCTION D_CMP(A VARCHAR, B VARCHAR) RETURN BOOLEAN AS LANGUAGE C NAME BLDIN_PARA_NAME_CMP",
    "CREATE FUNCTION D_PRE(T VARCHAR) RETURN VARCHAR AS LANGUAGE C NAME BLDIN_PRE_PARSE",
    // RAW.
    "CREATE FUNCTION R_AND(A BINARY, B BINARY) RETURN BINARY AS LANGUAGE C NAME BLDIN_RAW_BIT_AND",
    "CREATE FUNCTION R_OR(A BINARY, B BINARY) RETURN BINARY AS LANGUAGE C NAME BLDIN_RAW_BIT_OR",
    "CREATE FUNCTION R_XOR(A BINARY, B BINARY) RETURN BINARY AS LANGUAGE C NAME BLDIN_RAW_BIT_XOR",
    "CREATE FUNCTION R_NOT(A BINARY) RETURN BINARY AS LANGUAGE C NAME BLDIN_RAW_COMPLEMENT",
    "CREATE FUNCTION I2R(X INTEGER, C INTEGER) RETURN BINARY AS LANGUAGE C NAME BLDIN_INTEGER2RAW",
    "CREATE FUNCTION R2I(R BINARY, C INTEGER) RETURN INTEGER AS LANGUAGE C NAME BLDIN_RAW2INTEGER",
    "CREATE FUNCTION D2R(X DOUBLE, C INTEGER) RETURN BINARY AS LANGUAGE C NAME BLDIN_DOUBLE2RAW",
    "CREATE FUNCTION R2D(R BINARY, C INTEGER) RETURN DOUBLE AS LANGUAGE C NAME BLDIN_RAW2DOUBLE",
    "CREATE FUNCTION N2R(X NUMERIC) RETURN BINARY AS LANGUAGE C NAME BLDIN_NUMERIC2RAW",
    "CREATE FUNCTION R2N(R BINARY) RETURN NUMERIC AS LANGUAGE C NAME BLDIN_RAW2NUMERIC",
    "CREATE FUNCTION R2V(R BINARY) RETURN VARCHAR AS LANGUAGE C NAME BLDIN_RAW2VARCHAE2",
    "CREATE FUNCTION V2R(S VARCHAR) RETURN BINARY AS LANGUAGE C NAME BLDIN_VARCHAR22RAW",
    "CREATE FUNCTION R_CMP(A BINARY, B BINARY, P BINARY) RETURN INTEGER AS LANGUAGE C NAME BLDIN_RAW_COMPARE",
    "CREATE FUNCTION R_CAT(A1 BINARY, A2 BINARY, A3 BINARY, A4 BINARY, A5 BINARY, A6 BINARY, A7 BINARY, A8 BINARY, "
    "A9 BINARY, A10 BINARY, A11 BINARY, A12 BINARY) RETURN BINARY AS LANGUAGE C NAME BLDIN_RAW_CONCAT",
    "CREATE FUNCTION R_CONV(R BINARY, F VARCHAR, T VARCHAR) RETURN BINARY AS LANGUAGE C NAME BLDIN_RAW_CONVERT",
    "CREATE FUNCTION R_COPY(R BINARY, N INTEGER) RETURN BINARY AS LANGUAGE C NAME BLDIN_RAW_COPYS",
    "CREATE FUNCTION R_LEN(R BINARY) RETURN INTEGER AS LANGUAGE C NAME BLDIN_RAW_LENGTH",
    "CREATE FUNCTION R_OVL(O BINARY, T BINARY, P INTEGER, L INTEGER, D BINARY) RETURN BINARY AS LANGUAGE C NAME "
    "BLDIN_RAW_OVERLAY",
    "CREATE FUNCTION R_REV(R BINARY) RETURN BINARY AS LANGUAGE C NAME BLDIN_RAW_REVERSE",
    "CREATE FUNCTION R_SUB(R BINARY, P INTEGER, L INTEGER) RETURN BINARY AS LANGUAGE C NAME BLDIN_RAW_SUBSTR",
    "CREATE FUNCTION R_TR(R BINARY, F BINARY, T BINARY) RETURN BINARY AS LANGUAGE C NAME BLDIN_RAW_TRANSLATE",
    "CREATE FUNCTION R_TL(R BINARY, T BINARY, F BINARY, P BINARY) RETURN BINARY AS LANGUAGE C NAME "
    "BLDIN_RAW_TRANSLITERATE",
    "CREATE FUNCTION R_XR(S BINARY, E BINARY) RETURN BINARY AS LANGUAGE C NAME BLDIN_RAW_XRANGE",
    // Crypto.
    "CREATE FUNCTION C_ENC(S BINARY, T INTEGER, K BINARY, IV BINARY) RETURN BINARY AS LANGUAGE C NAME BLDIN_ENCRYPT1",
    "CREATE FUNCTION C_DEC(S BINARY, T INTEGER, K BINARY, IV BINARY) RETURN BINARY AS LANGUAGE C NAME BLDIN_DECRYPT1",
    "CREATE FUNCTION C_HASH(S BINARY, T INTEGER) RETURN BINARY AS LANGUAGE C NAME BLDIN_RAW_HASH",
    "CREATE FUNCTION C_HMAC(S BINARY, T INTEGER, K BINARY) RETURN BINARY AS LANGUAGE C NAME BLDIN_RAW_HMAC",
    "CREATE FUNCTION C_RB(N INTEGER) RETURN BINARY AS LANGUAGE C NAME BLDIN_RANDOM_BYTES",
    "CREATE FUNCTION C_RI RETURN INTEGER AS LANGUAGE C NAME BLDIN_RANDOM_INTEGER",
    "CREATE FUNCTION C_RN RETURN NUMERIC AS LANGUAGE C NAME BLDIN_RANDOM_NUMBER",
    "CREATE PROCEDURE C_ENCL(D IN OUT BLOB, S BLOB, T INTEGER, K BINARY, IV BINARY) AS LANGUAGE C NAME "
    "BLDIN_ENCRYPT_LOB",
    "CREATE PROCEDURE C_DECL(D IN OUT BLOB, S BLOB, T INTEGER, K BINARY, IV BINARY) AS LANGUAGE C NAME "
    "BLDIN_DECRYPT_LOB",
    "CREATE FUNCTION C_LHASH(S BLOB, T INTEGER) RETURN BINARY AS LANGUAGE C NAME BLDIN_LOB_HASH",
    "CREATE FUNCTION C_LHMAC(S BLOB, T INTEGER, K BINARY) RETURN BINARY AS LANGUAGE C NAME BLDIN_LOB_HMAC",
    // Session control, LOB reads, maintenance.
    "CREATE PROCEDURE K_TRANS(N INTEGER, T BIGINT) AS LANGUAGE C NAME BLDIN_KILL_TRANS",
    "CREATE PROCEDURE K_SESS(N INTEGER, S INTEGER) AS LANGUAGE C NAME BLDIN_KILL_SESSION",
    "CREATE PROCEDURE K_STRANS(N INTEGER, S INTEGER) AS LANGUAGE C NAME BLDIN_KILL_SESSION_TRANS",
    "CREATE FUNCTION L_CLEN(L CLOB) RETURN INTEGER AS LANGUAGE C NAME BLDIN_CLOB_GETLENGTH",
    "CREATE FUNCTION L_BLEN(L BLOB) RETURN INTEGER AS LANGUAGE C NAME BLDIN_BLOB_GETLENGTH",
    "CREATE FUNCTION L_CREAD(L CLOB, A INTEGER, O INTEGER, B OUT VARCHAR) RETURN BOOLEAN AS LANGUAGE C NAME "
    "BLDIN_CLOB_READ",
    "CREATE FUNCTION L_BREAD(L BLOB, A INTEGER, O INTEGER, B OUT BINARY) RETURN BOOLEAN AS LANGUAGE C NAME "
    "BLDIN_BLOB_READ",
    "CREATE FUNCTION L_CTRIM(L CLOB) RETURN INTEGER AS LANGUAGE C NAME BLDIN_CLOB_TRIM",
    "CREATE FUNCTION M_CHK(T VARCHAR, I VARCHAR) RETURN INTEGER AS LANGUAGE C NAME BLDIN_CHECK_INDEX",
    "CREATE FUNCTION M_TIME RETURN BIGINT AS LANGUAGE C NAME BLDIN_GET_TIME",
    "CREATE FUNCTION M_FEB RETURN VARCHAR AS LANGUAGE C NAME BLDIN_FORMAT_ERROR_BACKTRACE",
    "CREATE FUNCTION M_LRU(N INTEGER) RETURN INTEGER AS LANGUAGE C NAME BLDIN_ELIMINATE_LRU_BUFFER",
    "CREATE PROCEDURE M_INV(S INTEGER, M INTEGER) AS LANGUAGE C NAME BLDIN_INVALID_STORE",
    "CREATE FUNCTION T_ANY(A INTEGER) RETURN INTEGER AS LANGUAGE C NAME BLDIN_TEST_ANY",
    // Test probes and imports.
    "CREATE FUNCTION T_ANY2(A VARCHAR, B INTEGER) RETURN INTEGER AS LANGUAGE C NAME BLDIN_TEST_ANY",
    "CREATE FUNCTION T_PING(N INTEGER, R INTEGER) RETURN INTEGER AS LANGUAGE C NAME BLDIN_TEST_PING_PONG1",
    "CREATE FUNCTION T_FX(X INTEGER, F VARCHAR, A VARCHAR) RETURN VARCHAR AS LANGUAGE C NAME "
    "BLDIN_TEST_FUNCTION_EXECUTE",
    "CREATE FUNCTION FILTER_OK(N INTEGER) RETURN VARCHAR AS BEGIN RETURN N || '=' || N; END;",
    "CREATE FUNCTION FILTER_BAD(S VARCHAR) RETURN VARCHAR AS BEGIN RETURN 'x y z ' || S; END;",
    "CREATE FUNCTION I_TXT(T VARCHAR, M INTEGER, S VARCHAR, X VARCHAR) RETURN BIGINT AS LANGUAGE C NAME "
    "BLDIN_IMPORT_TABLE_FROM_TXT",
    // Statistics and analysis settings.
    "CREATE FUNCTION S_SET(T VARCHAR, C VARCHAR, MX VARCHAR, MN VARCHAR, RP DOUBLE, DS DOUBLE, NN DOUBLE) "
    "RETURN BOOLEAN AS LANGUAGE C NAME BLDIN_SET_STAT_INFO",
    "CREATE FUNCTION S_GET(T VARCHAR) RETURN VARCHAR AS LANGUAGE C NAME BLDIN_GET_STAT_INFO",
    "CREATE FUNCTION S_SCHEME(T VARCHAR, L VARCHAR, O BOOLEAN) RETURN BOOLEAN AS LANGUAGE C NAME "
    "BLDIN_SET_ANALYZE_SCHEME",
    "CREATE FUNCTION S_PARAM(T VARCHAR, M TINYINT, TH TINYINT, LV TINYINT) RETURN BOOLEAN AS LANGUAGE C NAME "
    "BLDIN_SET_ANALYZE_PARAM",
    "CREATE FUNCTION S_OPT(T VARCHAR, P SMALLINT, L TINYINT) RETURN BOOLEAN AS LANGUAGE C NAME "
    "BLDIN_SET_ANALYZE_OPTIMIZE",
    "CREATE FUNCTION S_COLS(T VARCHAR, C VARCHAR, F TINYINT) RETURN BOOLEAN AS LANGUAGE C NAME "
    "BLDIN_SET_ANALYZE_COLUMNS",
    "CREATE PROCEDURE S_ANA(T VARCHAR, C VARCHAR, I INTEGER, B INTEGER, AD BOOLEAN, P INTEGER) AS LANGUAGE C NAME "
    "BLDIN_ANALYZE_TABLE",
};

// gtest builds a new object of this class for each TEST_F, so a session or flag kept in a member
// never carries over to the next test. The helpers here return void because the ASSERT macros they
// use leave the function with a bare return.
class PlBldinE2E : public ServerTest {
  protected:
    // Null until boot has logged in, and make_wrappers and check use it without testing it, so
    // boot has to come first. The tests run nearly all their cases on this one session, which is
    // why session state builds up from case to case.
    RDBC* dba = nullptr;
    // The GUEST password is registered in the constructor, ahead of the start call in boot.
    // MaintenanceRowsAndRights depends on it later, when it logs in as GUEST to try the rows
    // without DBA rights.
    PlBldinE2E() : ServerTest("e2e_bldin_") { set_password("GUEST", "guest pw"); }
    // The argument is extra configuration text for the server and has to be given here, since it
    // is handed to start. BindingCaseSensitive passes the catalog case setting and
    // MaintenanceRowsAndRights turns on the command log; the other tests take the empty default.
    void boot(const std::string& ini = "") {
        // A failed ASSERT inside start returns only from start. The macro turns that into a return
        // from boot as well, so no login is tried on a server that did not come up. The tests wrap
        // their own calls to boot and make_wrappers for the same reason.
        ASSERT_NO_FATAL_FAILURE(start(ini));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    // Later expectations depend on T starting with exactly the rows 1, 2 and 3: the fetch loop
    // answers "one1,two2,", the division by ID - 2 fails on the second row, and the statistics
    // report counts 3 rows. The primary key on ID also matters, as the index check expects to find
    // T in order.
    void make_wrappers() {
        for (const char* s : {"CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME VARCHAR(20))",
                              "INSERT INTO T VALUES (1, 'one')", "INSERT INTO T VALUES (2, 'two')",
                              "INSERT INTO T VALUES (3, 'three')"}) {
            // The statement goes through run_block like any block; only the error text matters,
            // since no :r is set. The ASSERT stops at the first failure, because everything after
            // a missing table or row would fail with misleading messages.
            Reply rep = run_block(dba, s);
            ASSERT_EQ(rep.error, "") << s;
        }
        // Creating the wrappers is itself a test that every built-in name listed there binds.
        // Several wrappers may share one row with different parameter lists: D_BIND_I and D_BIND_S
        // both name BLDIN_BIND but take an INTEGER or a VARCHAR value, and T_ANY and T_ANY2 pass
        // one and two arguments to BLDIN_TEST_ANY. FILTER_OK and FILTER_BAD are ordinary PL
        // functions, there as targets for the function probe T_FX.
        for (const char* s : wrappers) {
            Reply rep = run_block(dba, s);
            ASSERT_EQ(rep.error, "") << s;
        }
    }
    // The length is passed separately because the array decays to a pointer in the call. Cases run
    // in table order on dba, and a wrong answer is recorded without stopping the loop, so one run
    // shows all the mismatches that do not cost the connection.
    void check(const Case* cases, size_t n) {
        for (size_t i = 0; i < n; i++) {
            Reply rep = run_block(dba, cases[i].text);
            // "E<outer>/E<inner>": a compile error and the one it lists.
            std::string want = cases[i].expect, inner;
            // For "E19212/E10060" the slash is at index 6: inner becomes "[E10060 " and want is
            // cut to "E19212". The inner part has to be copied before resize drops it. The bracket
            // and the trailing space pin the whole code, so a longer code that merely begins with
            // the same digits does not match.
            if (size_t slash = want.find('/'); slash != std::string::npos) {
                inner = "[" + want.substr(slash + 1) + " ";
                want.resize(slash);
            }
            EXPECT_EQ(rep.answer, want) << cases[i].text << "\n" << rep.error;
            // The inner code is looked for in the error text and not in the answer, because the
            // answer carries only the outer code. Cases without a slash leave inner empty and skip
            // this search, which an empty string would pass in any case.
            if (!inner.empty()) {
                EXPECT_NE(rep.error.find(inner), std::string::npos) << rep.error;
            }
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. Once the connection is gone every later case would fail too, so the server's
            // output is reported once and the loop ends. The return leaves check only; the body of
            // the calling test carries on.
            if (rep.answer.rfind("connection lost", 0) == 0) {
                ADD_FAILURE() << srv.out();
                return;
            }
        }
    }
};

// Binding by name at CREATE: which names bind, which languages are native.
TEST_F(PlBldinE2E, Binding) {
    ASSERT_NO_FATAL_FAILURE(boot());
    // The first three spellings show that letter case does not matter by default, even in quotes.
    // BLDIN_RAW2VARCHAE2 is the name that binds, and the tidier VARCHAR2 spelling is refused, so
    // the odd one must not be corrected. One letter missing (PUTLIN) or one too many (PUTLINEX)
    // also fails, so the match covers the whole name. Language, name and extra clauses each have
    // their own inner code: E10061, E10060 and E10059. The block calling B2 and the one calling J1
    // need the earlier CREATE to have succeeded.
    const Case cases[] = {
        {"CREATE FUNCTION B1(S VARCHAR) RETURN BOOLEAN AS LANGUAGE C NAME \"BLDIN_PUTLINE\"", ""},
        {"CREATE FUNCTION B2(S VARCHAR) RETURN BOOLEAN AS LANGUAGE C NAME \"bldin_putline\"", ""},
        {"CREATE FUNCTION B3(S VARCHAR) RETURN BOOLEAN AS LANGUAGE C NAME \"Bldin_PutLine\"", ""},
        {"CREATE FUNCTION B4(S VARCHAR) RETURN BOOLEAN AS LANGUAGE \"c\" NAME BLDIN_PUTLINE", ""},
        {"CREATE FUNCTION B5(R BINARY) RETURN VARCHAR AS LANGUAGE C NAME BLDIN_RAW2VARCHAE2", ""},
        {"CREATE FUNCTION B6(R BINARY) RETURN VARCHAR AS LANGUAGE C NAME BLDIN_RAW2VARCHAR2", "E19212/E10060"},
        {"CREATE FUNCTION B7(S VARCHAR) RETURN BOOLEAN AS LANGUAGE C NAME BLDIN_PUTLIN", "E19212/E10060"},
        {"CREATE FUNCTION B8(S VARCHAR) RETURN BOOLEAN AS LANGUAGE C NAME BLDIN_PUTLINEX", "E19212/E10060"},
        {"CREATE FUNCTION B9(S VARCHAR) RETURN BOOLEAN AS LANGUAGE CX NAME BLDIN_PUTLINE", "E19212/E10061"},
        {"CREATE FUNCTION B10(S VARCHAR) RETURN BOOLEAN AS LANGUAGE C NAME BLDIN_PUTLINE LIBRARY L1 PARAMETERS (S INT)",
         "E19212/E10059"},
        // A bound routine runs; a procedure's call yields nothing.
        {"DECLARE B BOOLEAN; BEGIN B := B2('x'); :r := CASE WHEN B THEN 'T' ELSE 'F' END; END;", "T"},
        // A procedure bound to a row with arguments: MIGRATE_STORAGE of the
        // DBA queues the migration pass (on one node nothing moves).
        {"CREATE PROCEDURE J1(Z VARCHAR, N INT) AS LANGUAGE C NAME BLDIN_MIGRATE_STORAGE", ""},
        {"BEGIN J1(NULL, 0); :r := 'ran'; END;", "ran"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// With catalog names case-sensitive only the exact spelling binds.
TEST_F(PlBldinE2E, BindingCaseSensitive) {
    // The case setting must be in force before the first CREATE, so it is part of the start
    // configuration and this test needs a server of its own.
    ASSERT_NO_FATAL_FAILURE(boot("cata_case_sensitive = true;"));
    // The same three spellings all bind in the Binding test. Here the two that differ in letter
    // case give exactly the error pair of an unknown name, so a wrong case is treated as no match
    // and has no error of its own.
    const Case cases[] = {
        {"CREATE FUNCTION \"B1\"(S VARCHAR) RETURN BOOLEAN AS LANGUAGE C NAME \"BLDIN_PUTLINE\"", ""},
        {"CREATE FUNCTION \"B2\"(S VARCHAR) RETURN BOOLEAN AS LANGUAGE C NAME \"bldin_putline\"", "E19212/E10060"},
        {"CREATE FUNCTION \"B3\"(S VARCHAR) RETURN BOOLEAN AS LANGUAGE C NAME \"Bldin_PutLine\"", "E19212/E10060"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// Three things are covered: the lines a block sends back beside its answer, setting context
// values, and the character set in which a line reaches each client. The last part adds row 4 to
// T, which is harmless here because nothing later in the test counts the rows.
TEST_F(PlBldinE2E, OutputAndContext) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(make_wrappers());
    // The three direct calls fix the edge cases before the loop runs. A NULL argument is sent as
    // the word NULL, while an empty string is sent as an empty line and is not dropped, so the six
    // calls must produce six messages.
    Reply rep = run_block(dba,
                          "DECLARE B BOOLEAN; BEGIN B := PUT_LINE('first'); B := PUT_LINE(NULL); B := PUT_LINE(''); "
                          "FOR I IN 1 .. 3 LOOP B := PUT_LINE('line ' || I); END LOOP; :r := 'done'; END;");
    EXPECT_EQ(rep.answer, "done") << rep.error;
    std::vector<std::string> want = {"first", "NULL", "", "line 1", "line 2", "line 3"};
    // Comparing the whole vector checks the number and the order of the lines as well as their
    // text; a lost empty line or a line sent twice would show up here.
    EXPECT_EQ(rep.msgs, want);
    // The first two calls name the same context and attribute in different letter case, and both
    // succeed. An empty attribute name and a NULL value each raise E21071, so the CASE expression
    // never gets to produce 'F' for them.
    const Case cases[] = {
        {"BEGIN :r := CASE WHEN SET_CTX('app', 'k', 'v1') THEN 'T' ELSE 'F' END; END;", "T"},
        {"BEGIN :r := CASE WHEN SET_CTX('APP', 'K', 'v2') THEN 'T' ELSE 'F' END; END;", "T"},
        {"BEGIN :r := CASE WHEN SET_CTX('app', '', 'v') THEN 'T' ELSE 'F' END; END;", "E21071"},
        {"BEGIN :r := CASE WHEN SET_CTX('app', 'k', NULL) THEN 'T' ELSE 'F' END; END;", "E21071"},
    };
    check(cases, sizeof cases / sizeof cases[0]);

    // A line reaches each client in its own character set: the same stored
    // text arrives as UTF-8 in one session and as GBK in the other, so one of
    // them is converted whatever the database's character set is. The block
    // itself is ASCII, so only the line's own bytes can carry the difference.
    ASSERT_EQ(run_block(dba, "INSERT INTO T VALUES (4, '中文')").error, "");
    // The text comes out of row 4 through S and is not written in the block, so both sessions can
    // send byte-for-byte the same request.
    const char* block =
        "DECLARE B BOOLEAN; S VARCHAR(20); BEGIN SELECT NAME INTO S FROM T WHERE ID = 4; B := PUT_LINE(S); "
        ":r := 'done'; END;";
    // Another login to the same server, with GBK named as the client character set. It exists only
    // for the comparison below, and dba stays open beside it so that both read the same stored
    // row.
    RDBC* gbk = dl_login("127.0.0.1", (short)srv.port, "SYSTEM", "SYSDBA", "SYSDBA", "GBK", nullptr, nullptr, 0,
                         true, true);
    ASSERT_NE(gbk, nullptr);
    // The same two characters take six bytes in UTF-8 and the four bytes D6 D0 CE C4 in GBK. The
    // first literal is right only while this source file is saved as UTF-8; the second is spelled
    // in escapes so that it does not depend on the file's encoding.
    const struct {
        RDBC* session;
        const char* line;
    } clients[] = {{dba, "中文"}, {gbk, "\xD6\xD0\xCE\xC4"}};
    for (const auto& c : clients) {
        Reply line = run_block(c.session, block);
        EXPECT_EQ(line.answer, "done") << line.error;
        // A vector of exactly one line also shows that the six messages of the first block, sent
        // earlier on dba, are not delivered again with this reply.
        EXPECT_EQ(line.msgs, std::vector<std::string>{c.line});
    }
    dl_close(gbk);
}

TEST_F(PlBldinE2E, DynamicSql) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(make_wrappers());
    // In "one1,two2,0one1-1" the loop yields "one1,two2,", a further fetch after the last row
    // yields 0, a second execute starts over at "one" with the old binds still in place, and
    // closing twice yields 1 and then -1. In "110" the delete from 11 up takes one row, the rebind
    // to 10 takes the other, and running it again takes none. "3:2:2" is the INSERT kind, two rows
    // affected and two rows counted.
    const Case cases[] = {
        // Handles: 16 upper-case hex digits; the statement-kind table.
        {"DECLARE H VARCHAR(40); K INT; BEGIN K := D_PARSE('SELECT NAME FROM T WHERE ID >= ? AND ID <= ?', H); "
         ":r := K || ' ' || LENGTH(H) || ' ' || CASE WHEN H = UPPER(H) THEN 'U' ELSE 'L' END; END;",
         "1 16 U"},
        {"DECLARE H VARCHAR(40); BEGIN :r := D_PARSE('UPDATE T SET NAME = NAME WHERE ID = 0', H); END;", "2"},
        {"DECLARE H VARCHAR(40); BEGIN :r := D_PARSE('INSERT INTO T VALUES (9, ''n'')', H); END;", "3"},
        {"DECLARE H VARCHAR(40); BEGIN :r := D_PARSE('DELETE FROM T WHERE ID = 0', H); END;", "4"},
        {"DECLARE H VARCHAR(40); BEGIN :r := D_PARSE('MERGE INTO T USING (SELECT 1 A FROM DUAL) S ON (T.ID = S.A) "
         "WHEN MATCHED THEN UPDATE SET NAME = NAME', H); END;",
         "7"},
        {"DECLARE H VARCHAR(40) := 'kept'; K INT; BEGIN K := D_PARSE('CREATE TABLE X1 (A INT)', H); "
         ":r := K || H; END;",
         "0kept"},
        {"DECLARE H VARCHAR(40); BEGIN :r := D_PARSE(NULL, H); END;", "-1"},
        // Parse, bind, execute, fetch and get, close.
        {"DECLARE H VARCHAR(40); K INT; S VARCHAR(200) := ''; BEGIN "
         "K := D_PARSE('SELECT NAME, ID FROM T WHERE ID >= ? AND ID <= ? ORDER BY ID', H); "
         "K := D_BIND_I(H, 1, 5, 1); K := D_BIND_I(H, 2, 5, 2); K := D_EXEC(H); "
         "WHILE D_FETCH(H) = 1 LOOP S := S || D_GET_S(H, 1, 30, 20) || D_GET_S(H, 2, 30, 20) || ','; END LOOP; "
         "S := S || D_FETCH(H); K := D_EXEC(H); K := D_FETCH(H); S := S || D_GET_S(H, 1, 30, 20); "
         "S := S || D_CLOSE(H) || D_CLOSE(H); :r := S; END;",
         "one1,two2,0one1-1"},
        // The descriptions PARSE returns through the system package: the
        // parameters (name, position from 1, inferred type) and the columns
        // (display name, type).
        {"DECLARE H VARCHAR(40); K INT; P LM_SQL.PARA_TAB; C LM_SQL.COL_TAB; BEGIN "
         "K := LM_SQL.PARSE('SELECT NAME, ID FROM T WHERE ID = :lo AND NAME <> ?', H, P, C); "
         ":r := P.COUNT || ' ' || P(1).NAME || ' ' || P(1).POSITION || ' ' || P(1).TYPE_ID || ' ' || P(2).NAME || "
         "' ' || P(2).POSITION || ' ' || P(2).TYPE_ID || ' ' || C.COUNT || ' ' || C(1).NAME || ' ' || C(1).TYPE_ID || "
         "' ' || C(2).NAME || ' ' || C(2).TYPE_ID; K := LM_SQL.CLOSE_STMT(H); END;",
         "2 :LO 1 5 :2 2 30 2 SYSDBA.T.NAME%NAME 30 SYSDBA.T.ID%ID 5"},
        // Bind by name: a number after the colon is a position; a named
        // parameter in any letter case.
        {"DECLARE H VARCHAR(40); K INT; S VARCHAR(200) := ''; BEGIN "
         "K := D_PARSE('SELECT NAME FROM T WHERE ID = :lo', H); K := D_BINDN_I(H, ':LO', 5, 3); K := D_EXEC(H); "
         "K := D_FETCH(H); :r := D_GET_S(H, 1, 30, 20); K := D_CLOSE(H); END;",
         "three"},
        {"DECLARE H VARCHAR(40); K INT; BEGIN "
         "K := D_PARSE('SELECT NAME FROM T WHERE ID = ? OR ID = ?', H); K := D_BINDN_I(H, ':2', 5, 2); "
         "K := D_EXEC(H); K := D_FETCH(H); :r := D_GET_S(H, 1, 30, 20); K := D_CLOSE(H); END;",
         "two"},
        {"DECLARE H VARCHAR(40); K INT; BEGIN K := D_PARSE('SELECT NAME FROM T WHERE ID = :lo', H); "
         "K := D_BINDN_I(H, ':nope', 5, 3); END;",
         "E10115"},
        // DML: the affected rows, again after a new bind.
        {"DECLARE H VARCHAR(40); K INT; S VARCHAR(100); BEGIN "
         "K := D_EXECSQL('INSERT INTO T VALUES (10, ''a'')'); K := D_EXECSQL('INSERT INTO T VALUES (11, ''b'')'); "
         "K := D_PARSE('DELETE FROM T WHERE ID >= ?', H); K := D_BIND_I(H, 1, 5, 11); S := D_EXEC(H); "
         "K := D_BIND_I(H, 1, 5, 10); S := S || D_EXEC(H) || D_EXEC(H); K := D_CLOSE(H); :r := S; END;",
         "110"},
        // A multi-table INSERT runs like any other DML.
        {"DECLARE H VARCHAR(40); K INT; S VARCHAR(100); BEGIN "
         "K := D_PARSE('INSERT ALL INTO T VALUES (20, ''x'') INTO T VALUES (21, ''y'') SELECT 1 FROM DUAL', H); "
         "S := K || ':' || D_EXEC(H); K := D_CLOSE(H); "
         "SELECT COUNT(*) INTO K FROM T WHERE ID IN (20, 21); :r := S || ':' || K; "
         "DELETE FROM T WHERE ID IN (20, 21); END;",
         "3:2:2"},
        // Errors.
        {"DECLARE H VARCHAR(40); BEGIN :r := D_PARSE('SELEC NAME FROM T', H); END;", "E19132"},
        {"DECLARE H VARCHAR(40); BEGIN :r := D_PARSE('SELECT 1 FROM DUAL; SELECT 2 FROM DUAL', H); END;", "E19067"},
        {"DECLARE H VARCHAR(40); K INT; BEGIN K := D_PARSE('SELECT NAME FROM T WHERE ID = ?', H); "
         ":r := D_BIND_I(H, 0, 5, 1); END;",
         "E10115"},
        {"DECLARE H VARCHAR(40); K INT; BEGIN K := D_PARSE('SELECT NAME FROM T WHERE ID = ?', H); "
         ":r := D_BIND_I(H, 2, 5, 1); END;",
         "E10115"},
        {"BEGIN :r := D_EXEC('0000000000000BAD'); END;", "E19220"},
        {"BEGIN :r := D_EXEC(NULL); END;", "E19220"},
        {"DECLARE H VARCHAR(40); K INT; BEGIN K := D_PARSE('DELETE FROM T WHERE ID = 0', H); "
         ":r := D_FETCH(H); END;",
         "E10108"},
        {"DECLARE H VARCHAR(40); K INT; BEGIN K := D_PARSE('SELECT NAME FROM T', H); "
         ":r := D_GET_S(H, 1, 79, 0); END;",
         "E10106"},
        {"DECLARE H VARCHAR(40); K INT; BEGIN K := D_PARSE('SELECT NAME FROM T', H); "
         ":r := D_GET_S(H, 0, 30, 0); END;",
         "E10109"},
        {"BEGIN :r := D_DEF(NULL, 1, 30, 0); END;", "E10107"},
        {"DECLARE H VARCHAR(40); K INT; BEGIN K := D_PARSE('SELECT ID FROM T', H); "
         ":r := D_DEF(H, 1, 30, 20) || D_DEF(H, 1, 5, 0); END;",
         "11"},
        {"DECLARE H VARCHAR(40); K INT; BEGIN K := D_PARSE('SELECT ID FROM T', H); "
         ":r := D_DEF(H, 1, 29, 0); END;",
         "E17024"},
        {"BEGIN :r := D_CLOSE('0000000000000BAD'); END;", "-1"},
        // A fetch that fails raises the error, never ends the rows quietly.
        {"DECLARE H VARCHAR(40); K INT; S VARCHAR(100) := ''; BEGIN "
         "K := D_PARSE('SELECT 10 / (ID - 2) FROM T ORDER BY ID', H); K := D_EXEC(H); "
         "K := D_FETCH(H); S := D_GET_S(H, 1, 30, 20); K := D_FETCH(H); S := S || 'no error'; :r := S; END;",
         "E19005"},
        {"BEGIN :r := D_EXECSQL('DROP TABLE NO_SUCH_TABLE'); END;", "E5021"},
        {"BEGIN :r := CASE WHEN D_CMP('Abc', 'aBC') THEN 'T' ELSE 'F' END; END;", "T"},
        {"BEGIN :r := CASE WHEN D_CMP('Abc', 'aBd') THEN 'T' ELSE 'F' END; END;", "F"},
        {"BEGIN :r := D_PRE('SELECT 1 FROM DUAL'); END;", "TRUE"},
        {"BEGIN :r := D_PRE('SELEC 1'); END;", "E19132"},
        {"BEGIN :r := D_PRE(NULL); END;", "E19132"},
    };
    // Order matters in this table. Rows 10, 11, 20 and 21 are removed by the cases that insert
    // them, so the division case again meets IDs 1, 2 and 3: its first fetch succeeds and the
    // second divides by zero and must raise E19005. The handle 0000000000000BAD has the proper 16
    // digits but belongs to no statement; executing it raises E19220, while closing it only
    // returns -1.
    check(cases, sizeof cases / sizeof cases[0]);
}

// The edge table of the RAW functions, as hexadecimal results.
TEST_F(PlBldinE2E, RawFunctions) {
    // The bit functions treat the shorter operand as if zeros followed it: 0F0F with FF gives 0F00
    // for AND, FF0F for OR and F00F for XOR. Comparison returns 0 for equal values or the first
    // differing position from 1, after filling the shorter side with the pad byte. So 0102 against
    // 010200 is equal with pad 00 but differs at position 3 with pad FF.
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(make_wrappers());
    // SQL text, not bytes: an expression that makes 16383 bytes. Two of them come to 32766, so one
    // more byte reaches 32767 and is accepted, while two more make 32768 and raise E17090. Copying
    // a 2-byte value 16384 times crosses the same limit.
    std::string big = "R_COPY(HEXTORAW('AB'), 16383)";
    // The text is a std::string because the length cases are joined at run time; a Case would keep
    // only a pointer to a temporary. "10.1" is two results side by side: 1 from 0001000000 and 0.1
    // from 0101, where the first byte is the scale and the magnitude follows with its lowest byte
    // first. The overlay at position 5 over two bytes fills positions 3 and 4 with FF. The range
    // from FE to 01 wraps through FF and 00.
    const struct {
        std::string text;
        const char* expect;
    } cases[] = {
        {"BEGIN :r := RAWTOHEX(R_AND(HEXTORAW('0F0F'), HEXTORAW('FF'))); END;", "0F00"},
        {"BEGIN :r := RAWTOHEX(R_OR(HEXTORAW('0F0F'), HEXTORAW('FF'))); END;", "FF0F"},
        {"BEGIN :r := RAWTOHEX(R_XOR(HEXTORAW('0F0F'), HEXTORAW('FF'))); END;", "F00F"},
        {"BEGIN :r := RAWTOHEX(R_NOT(HEXTORAW('0F01'))); END;", "F0FE"},
        {"BEGIN :r := NVL(RAWTOHEX(R_AND(NULL, HEXTORAW('FF'))), 'null'); END;", "null"},
        {"BEGIN :r := RAWTOHEX(I2R(1, 1)); END;", "00000001"},
        {"BEGIN :r := RAWTOHEX(I2R(1, 2)); END;", "01000000"},
        {"BEGIN :r := RAWTOHEX(I2R(1, 3)); END;", "01000000"},
        {"BEGIN :r := RAWTOHEX(I2R(1, 7)); END;", "00000000"},
        {"BEGIN :r := R2I(HEXTORAW('00000001'), 1); END;", "1"},
        {"BEGIN :r := R2I(HEXTORAW('0102'), 1); END;", "258"},
        {"BEGIN :r := R2I(HEXTORAW('0102'), 7); END;", "0"},
        // Shorter than the width in host order: refused, never read past.
        {"BEGIN :r := R2I(HEXTORAW('0102'), 2); END;", "E10034"},
        {"BEGIN :r := R2D(HEXTORAW('01'), 3); END;", "E10034"},
        {"BEGIN :r := NVL(TO_CHAR(R2I(NULL, 1)), 'null'); END;", "null"},
        {"BEGIN :r := R2D(D2R(2.5, 1), 1); END;", "2.5"},
        {"BEGIN :r := R2N(N2R(-12.345)); END;", "-12.345"},
        {"BEGIN :r := R2N(N2R(0)); END;", "0"},
        {"BEGIN :r := R2N(HEXTORAW('0001000000')) || R2N(HEXTORAW('0101')); END;", "10.1"},
        {"BEGIN :r := NVL(TO_CHAR(R2N(NULL)), 'null'); END;", "null"},
        // Not a well-formed NUMERIC image: overflow mark, scale past 38, no
        // magnitude, negative zero, too long.
        {"BEGIN :r := R2N(HEXTORAW('4001')); END;", "E10034"},
        {"BEGIN :r := R2N(HEXTORAW('2701')); END;", "E10034"},
        {"BEGIN :r := R2N(HEXTORAW('00')); END;", "E10034"},
        {"BEGIN :r := R2N(HEXTORAW('8000')); END;", "E10034"},
        {"BEGIN :r := R2N(HEXTORAW('000102030405060708090A0B0C0D0E0F1011')); END;", "E17090"},
        {"BEGIN :r := R2V(HEXTORAW('414243')); END;", "ABC"},
        {"BEGIN :r := RAWTOHEX(V2R('ABC')); END;", "414243"},
        {"BEGIN :r := R_CMP(HEXTORAW('0102'), HEXTORAW('010200'), HEXTORAW('00')); END;", "0"},
        {"BEGIN :r := R_CMP(HEXTORAW('010200'), HEXTORAW('0102'), HEXTORAW('00')); END;", "0"},
        {"BEGIN :r := R_CMP(HEXTORAW('0102'), HEXTORAW('010200'), HEXTORAW('FF')); END;", "3"},
        {"BEGIN :r := R_CMP(HEXTORAW('01'), HEXTORAW('02'), NULL); END;", "1"},
        {"BEGIN :r := R_CMP(NULL, NULL, NULL); END;", "0"},
        {"BEGIN :r := R_CMP(NULL, HEXTORAW('01'), NULL); END;", "1"},
        {"BEGIN :r := NVL(RAWTOHEX(R_CAT(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)), "
         "'null') || R_LEN(R_CAT(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)); END;",
         "0"},
        {"BEGIN :r := R_LEN(R_CAT(" + big + ", " + big + ", HEXTORAW('01'), NULL, NULL, NULL, NULL, NULL, NULL, "
         "NULL, NULL, NULL)); END;",
         "32767"},
        {"BEGIN :r := R_LEN(R_CAT(" + big + ", " + big + ", HEXTORAW('0102'), NULL, NULL, NULL, NULL, NULL, NULL, "
         "NULL, NULL, NULL)); END;",
         "E17090"},
        {"BEGIN :r := R_LEN(R_COPY(HEXTORAW('AB'), 0)); END;", "0"},
        {"BEGIN :r := R_LEN(R_COPY(HEXTORAW('ABCD'), 16384)); END;", "E17090"},
        {"BEGIN :r := RAWTOHEX(R_CONV(HEXTORAW('E4B8AD'), 'utf8', 'gbk')); END;", "D6D0"},
        {"BEGIN :r := RAWTOHEX(R_CONV(HEXTORAW('41'), 'nosuchset', 'gbk')); END;", "E19059"},
        {"BEGIN :r := RAWTOHEX(R_OVL(HEXTORAW('AA'), HEXTORAW('0102'), 5, NULL, HEXTORAW('FF'))); END;", "0102FFFFAA"},
        {"BEGIN :r := RAWTOHEX(R_OVL(HEXTORAW('BB'), HEXTORAW('010203'), 1, 3, NULL)); END;", "BB0000"},
        {"BEGIN :r := RAWTOHEX(R_OVL(NULL, HEXTORAW('0102'), 1, 1, NULL)); END;", "E10034"},
        {"BEGIN :r := RAWTOHEX(R_REV(HEXTORAW('010203'))); END;", "030201"},
        {"BEGIN :r := RAWTOHEX(R_SUB(HEXTORAW('0102030405'), -2, NULL)); END;", "0405"},
        {"BEGIN :r := RAWTOHEX(R_SUB(HEXTORAW('0102030405'), 2, 2)); END;", "0203"},
        {"BEGIN :r := RAWTOHEX(R_SUB(HEXTORAW('0102030405'), 6, NULL)); END;", "E10034"},
        {"BEGIN :r := RAWTOHEX(R_SUB(HEXTORAW('0102030405'), 0, NULL)); END;", "E10034"},
        {"BEGIN :r := RAWTOHEX(R_SUB(HEXTORAW('0102030405'), 1, 0)); END;", "E10034"},
        {"BEGIN :r := RAWTOHEX(R_TR(HEXTORAW('010203'), HEXTORAW('0203'), HEXTORAW('FF'))); END;", "01FF"},
        {"BEGIN :r := RAWTOHEX(R_TL(HEXTORAW('010203'), HEXTORAW('FF'), HEXTORAW('0203'), HEXTORAW('00'))); END;",
         "01FF00"},
        {"BEGIN :r := RAWTOHEX(R_TL(HEXTORAW('010203'), HEXTORAW('AABB'), NULL, NULL)); END;", "BB0000"},
        {"BEGIN :r := RAWTOHEX(R_XR(HEXTORAW('FE'), HEXTORAW('01'))); END;", "FEFF0001"},
        {"BEGIN :r := R_LEN(R_XR(NULL, NULL)) || SUBSTR(RAWTOHEX(R_XR(NULL, NULL)), 1, 6); END;", "256000102"},
    };
    // TRANSLATE and TRANSLITERATE differ when the target set is shorter. Mapping 02 and 03 onto
    // the single byte FF in 010203, the first drops the unmatched 03 and answers 01FF, while the
    // second puts the pad byte in its place and answers 01FF00. With no source set a byte is its
    // own index into the target, so with AABB the 01 becomes BB, and 02 and 03, past the end,
    // become 00.
    for (const auto& c : cases) {
        Reply rep = run_block(dba, c.text);
        EXPECT_EQ(rep.answer, c.expect) << c.text << "\n" << rep.error;
        // FAIL returns from the test body itself, which is possible because the loop is written
        // out here; inside check the same situation only leaves the helper.
        if (rep.answer.rfind("connection lost", 0) == 0) FAIL() << srv.out();
    }
}

// Three groups follow. The first compares single results and refusals with fixed values, the
// second checks fixed answers in both directions, and the third only asks that decryption undoes
// encryption. A mistake made alike in both directions would pass the third group, so the fixed
// answers are what hold the ciphers to their standards.
TEST_F(PlBldinE2E, Crypto) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(make_wrappers());
    // Type words: cipher | chaining mode | padding.
    auto enc = [](const char* src, int type, const char* key, const char* iv) {
        // A null pointer becomes the bare SQL word NULL, without quotes or HEXTORAW, so that the
        // routine sees a missing IV and not an empty one.
        std::string ivs = iv ? std::string("HEXTORAW('") + iv + "')" : "NULL";
        // The first operand has to be a std::string, since two character pointers cannot be added.
        // The type word is written in decimal: 6 | 0x300 | 0x2000 is 0x2306, so the block contains
        // 8966, the number that appears literally in a later test of the crypto package.
        return std::string("BEGIN :r := RAWTOHEX(C_ENC(HEXTORAW('") + src + "'), " + std::to_string(type) +
               ", HEXTORAW('" + key + "'), " + ivs + ")); END;";
    };
    // Keys, IVs and data are all hex text, two digits to a byte, so the 32 digits here are a
    // 16-byte key. It serves the single vectors, the chaining answers and the round trips alike.
    const char* k128 = "2B7E151628AED2A6ABF7158809CF4F3C";
    const char* iv = "000102030405060708090A0B0C0D0E0F";
    // Exactly 16 bytes, one AES block. It can therefore be encrypted without padding, and it shows
    // what padding does to data that already fills a block: the PKCS5 and zero padding cases both
    // grow to 32 bytes.
    const char* p1 = "6BC1BEE22E409F96E93D7E117393172A";
    // The refusals sit right on the limits: an IV of 15 bytes for AES and 7 for DES, a 17-byte key
    // for type 6 and a 33-byte key for type 4. In the random number check the NUMERIC image is a
    // scale byte, which must be 00, and at most 15 bytes of magnitude: 32 hex digits, or 120 bits.
    // The last byte may be 00 only when the magnitude is a single byte. Fifty draws are made
    // because one would seldom reach an edge.
    struct Vec {
        std::string text;
        const char* expect;
    } vecs[] = {
        // Published vectors: AES ECB, CBC, CFB, OFB; DES ECB; RC4.
        {enc("00112233445566778899AABBCCDDEEFF", 6 | 0x300 | 0x2000, "000102030405060708090A0B0C0D0E0F", nullptr),
         "69C4E0D86A7B0430D8CDB78070B4C55A"},
        {enc("00112233445566778899AABBCCDDEEFF", 7 | 0x300 | 0x2000,
             "000102030405060708090A0B0C0D0E0F1011121314151617", nullptr),
         "DDA97CA4864CDFE06EAF70A0EC0D7191"},
        {enc("00112233445566778899AABBCCDDEEFF", 8 | 0x300 | 0x2000,
             "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", nullptr),
         "8EA2B7CA516745BFEAFC49904B496089"},
        // Type 4 sizes AES by the key: 16 bytes is AES-128.
        {enc(p1, 4 | 0x100 | 0x2000, k128, iv), "7649ABAC8119B246CEE98E9B12E9197D"},
        {enc("0123456789ABCDEF", 1 | 0x300 | 0x2000, "133457799BBCDFF1", nullptr), "85E813540F0AB405"},
        // The paddings over 5 bytes (AES-128 ECB of the padded block), and
        // zero padding of a whole block adds a block of zeros.
        {enc("0011223344", 6 | 0x300 | 0x1000, k128, nullptr), "DCFD56BB8C91504BC8E155E8E4184290"},
        {enc("0011223344", 6 | 0x300 | 0x3000, k128, nullptr), "D2FB168E83E93734C09B3A724ADEE28B"},
        {enc("0011223344", 6 | 0x300 | 0x4000, k128, nullptr), "72EB8D77B362C027822829FF33E450CE"},
        {enc(p1, 6 | 0x300 | 0x3000, k128, nullptr),
         "3AD77BB40D7A3660A89ECAF32466EF977DF76B0C1AB899B33E42F047B91B546F"},
        {enc("00000000000000000000000000000000", 129, "0102030405060708090A0B0C0D0E0F10", nullptr),
         "9AC7CC9A609D1EF7B2932899CDE41B97"},
        // PKCS5 padding adds a whole block to block-sized data.
        {"BEGIN :r := LENGTH(RAWTOHEX(C_ENC(HEXTORAW('" + std::string(p1) + "'), " + std::to_string(6 | 0x100 | 0x1000) +
             ", HEXTORAW('" + k128 + "'), NULL))) / 2; END;",
         "32"},
        // Refusals: no chaining bits for a block cipher, an IV of the wrong
        // length, a key longer than the cipher takes, AES-by-key above 32.
        {enc(p1, 1, "133457799BBCDFF1", nullptr), "E10034"},
        {enc(p1, 6 | 0x100 | 0x2000, k128, "000102030405060708090A0B0C0D0E"), "E10034"},
        {enc("0123456789ABCDEF", 1 | 0x100 | 0x2000, "133457799BBCDFF1", "01020304050607"), "E10034"},
        {enc(p1, 6 | 0x100 | 0x2000, "000102030405060708090A0B0C0D0E0F10", nullptr), "E10034"},
        {enc(p1, 4 | 0x100 | 0x2000,
             "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20", nullptr),
         "E10034"},
        {enc(p1, 99 | 0x100 | 0x2000, k128, nullptr), "E10034"},
        {"BEGIN :r := NVL(RAWTOHEX(C_ENC(NULL, 1, NULL, NULL)), 'null'); END;", "null"},
        {"BEGIN :r := 'x' || RAWTOHEX(C_ENC(HEXTORAW(''), 1, NULL, NULL)); END;", "x"},
        {"BEGIN :r := RAWTOHEX(C_ENC(HEXTORAW('01'), 1 + 256 + 4096, NULL, NULL)); END;", "E10034"},
        // Digests: lengths by type, published values, unknown type.
        {"BEGIN :r := RAWTOHEX(C_HASH(V2R('abc'), 2)); END;", "900150983CD24FB0D6963F7D28E17F72"},
        {"BEGIN :r := RAWTOHEX(C_HASH(V2R('abc'), 3)); END;", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"BEGIN :r := R_LEN(C_HASH(V2R('abc'), 1)) || ' ' || R_LEN(C_HASH(V2R('abc'), 4)) || ' ' || "
         "R_LEN(C_HASH(V2R('abc'), 5)) || ' ' || R_LEN(C_HASH(V2R('abc'), 6)) || ' ' || "
         "R_LEN(C_HASH(V2R('abc'), 7)); END;",
         "16 28 32 48 64"},
        {"BEGIN :r := RAWTOHEX(C_HASH(V2R('abc'), 8)); END;", "E10034"},
        {"BEGIN :r := RAWTOHEX(C_HMAC(V2R('what do ya want for nothing?'), 1, V2R('Jefe'))); END;",
         "750C783E6AB0B503EAA86E310A5DB738"},
        {"BEGIN :r := RAWTOHEX(C_HMAC(V2R('what do ya want for nothing?'), 2, V2R('Jefe'))); END;",
         "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79"},
        {"BEGIN :r := RAWTOHEX(C_HMAC(V2R('x'), 3, V2R('Jefe'))); END;", "E10034"},
        // LOBs: the target becomes an owned in-memory LOB holding the
        // result, whatever it held; digests and MACs of a LOB's bytes.
        {"DECLARE D BLOB := HEXTORAW('AABB'); S BLOB := HEXTORAW('00112233445566778899AABBCCDDEEFF'); BEGIN "
         "C_ENCL(D, S, " + std::to_string(6 | 0x300 | 0x2000) + ", HEXTORAW('000102030405060708090A0B0C0D0E0F'), "
         "NULL); :r := RAWTOHEX(D); END;",
         "69C4E0D86A7B0430D8CDB78070B4C55A"},
        {"DECLARE D BLOB := HEXTORAW('AABB'); E BLOB := HEXTORAW('01'); S BLOB := HEXTORAW('0011223344'); BEGIN "
         "C_ENCL(E, S, 129, HEXTORAW('0102030405060708090A0B0C0D0E0F10'), NULL); "
         "C_DECL(D, E, 129, HEXTORAW('0102030405060708090A0B0C0D0E0F10'), NULL); :r := RAWTOHEX(D); END;",
         "0011223344"},
        {"DECLARE D BLOB; S BLOB := HEXTORAW('00'); BEGIN C_ENCL(D, S, 129, HEXTORAW('01'), NULL); END;", "E10034"},
        {"DECLARE S BLOB := HEXTORAW('616263'); BEGIN :r := RAWTOHEX(C_LHASH(S, 2)); END;",
         "900150983CD24FB0D6963F7D28E17F72"},
        {"DECLARE S BLOB := HEXTORAW('616263'); BEGIN :r := R_LEN(C_LHMAC(S, 2, V2R('k'))); END;", "20"},
        {"BEGIN :r := NVL(RAWTOHEX(C_LHASH(NULL, 2)), 'null'); END;", "null"},
        // Random values.
        {"BEGIN :r := NVL(RAWTOHEX(C_RB(0)), 'null'); END;", "null"},
        {"BEGIN :r := R_LEN(C_RB(1)) || ' ' || R_LEN(C_RB(1024)); END;", "1 1024"},
        {"BEGIN :r := R_LEN(C_RB(1025)); END;", "E10034"},
        {"BEGIN :r := R_LEN(C_RB(-1)); END;", "E10034"},
        // A random number is a non-negative integer below 2^120 with no zero
        // byte at the top of its magnitude.
        {"DECLARE H VARCHAR(40); OK INT := 1; BEGIN FOR I IN 1 .. 50 LOOP H := RAWTOHEX(N2R(C_RN())); "
         "IF LENGTH(H) > 32 OR SUBSTR(H, 1, 2) <> '00' OR (LENGTH(H) > 4 AND SUBSTR(H, LENGTH(H) - 1) = '00') "
         "THEN OK := 0; END IF; END LOOP; :r := OK; END;",
         "1"},
        {"BEGIN :r := CASE WHEN C_RI() IS NOT NULL THEN 'ok' END; END;", "ok"},
    };
    for (const Vec& v : vecs) {
        Reply rep = run_block(dba, v.text);
        EXPECT_EQ(rep.answer, v.expect) << v.text << "\n" << rep.error;
        // A dead connection ends the whole test here, so the known answers and round trips below
        // are not tried against a server that is gone.
        if (rep.answer.rfind("connection lost", 0) == 0) FAIL() << srv.out();
    }
    // Known answers of the chaining modes, unpadded, over two or three
    // blocks so that each block depends on the one before: the AES examples
    // of the block-cipher modes recommendation (its first two blocks) and
    // the DES examples "Now is the time for all " of the DES modes standard;
    // triple DES over the same text with its example keys. Each decrypts
    // back to its plain text.
    const char* aes_p = "6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E51";
    // The key sizes follow from the digits: 48 digits are 24 bytes for type 7, and the 64 digits
    // of the next key are 32 bytes for type 8.
    const char* a192 = "8E73B0F7DA0E6452C810F32B809079E562F8EAD2522C6B7B";
    const char* a256 = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";
    // 24 bytes, three DES blocks of 8. Being a whole number of blocks, it can go through the
    // unpadded CBC and ECB rows, and it leaves two blocks after the first in which a chaining
    // mistake would show.
    const char* des_p = "4E6F77206973207468652074696D6520666F7220616C6C20";
    const char* des_iv = "1234567890ABCDEF";
    // The three DES keys extend one another: 8 bytes here, 16 in d2 and 24 in d3, to suit types 1,
    // 2 and 3. The first 8 bytes are the same in all of them, so a triple DES type that used only
    // that part would produce the single DES answers and fail.
    const char* d1 = "0123456789ABCDEF";
    const char* d2 = "0123456789ABCDEF23456789ABCDEF01";
    const char* d3 = "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123";
    const char* pw = "70617373776F7264";  // "password"
    // Names for the bits that the cases above write as plain numbers. NOPAD is added in the loop
    // and not in the rows, so a row states only its cipher and chaining mode.
    enum { CBC = 0x100, CFB = 0x200, ECB = 0x300, OFB = 0x400, NOPAD = 0x2000 };
    // With no padding the cipher text is as long as the plain text. For the same cipher, key and
    // IV the CFB and OFB answers share their first block, because both begin by encrypting the IV,
    // and part from the second on; AES-128 gives 3B3FD92EB72DAD20333449F8E83CFB4A in both. That
    // makes a mistyped row easier to spot.
    const struct Kat {
        int type;
        const char* key;
        // Null sends SQL NULL. ECB rows of the plain ciphers have no use for an IV, but for type 5
        // this value is the salt that goes into the key, so its ECB row passes one too, and the
        // two CBC rows that differ only here have different answers.
        const char* iv;
        const char* plain;
        const char* cipher;
    } kats[] = {
        {6 | CBC, k128, iv, aes_p, "7649ABAC8119B246CEE98E9B12E9197D5086CB9B507219EE95DB113A917678B2"},
        {6 | CFB, k128, iv, aes_p, "3B3FD92EB72DAD20333449F8E83CFB4AC8A64537A0B3A93FCDE3CDAD9F1CE58B"},
        {6 | OFB, k128, iv, aes_p, "3B3FD92EB72DAD20333449F8E83CFB4A7789508D16918F03F53C52DAC54ED825"},
        {6 | ECB, k128, nullptr, aes_p, "3AD77BB40D7A3660A89ECAF32466EF97F5D3D58503B9699DE785895A96FDBAAF"},
        {7 | CBC, a192, iv, aes_p, "4F021DB243BC633D7178183A9FA071E8B4D9ADA9AD7DEDF4E5E738763F69145A"},
        {7 | CFB, a192, iv, aes_p, "CDC80D6FDDF18CAB34C25909C99A417467CE7F7F81173621961A2B70171D3D7A"},
        {7 | OFB, a192, iv, aes_p, "CDC80D6FDDF18CAB34C25909C99A4174FCC28B8D4C63837C09E81700C1100401"},
        {7 | ECB, a192, nullptr, aes_p, "BD334F1D6E45F25FF712A214571FA5CC974104846D0AD3AD7734ECB3ECEE4EEF"},
        {8 | CBC, a256, iv, aes_p, "F58C4C04D6E5F1BA779EABFB5F7BFBD69CFC4E967EDB808D679F777BC6702C7D"},
        {8 | CFB, a256, iv, aes_p, "DC7E84BFDA79164B7ECD8486985D386039FFED143B28B1C832113C6331E5407B"},
        {8 | OFB, a256, iv, aes_p, "DC7E84BFDA79164B7ECD8486985D38604FEBDC6740D20B3AC88F6AD82A4FB08D"},
        {8 | ECB, a256, nullptr, aes_p, "F3EED1BDB5D2A03C064B5A7E3DB181F8591CCB10D410ED26DC5BA74A31362870"},
        // Type 4 picks AES-256 for a 32-byte key.
        {4 | CBC, a256, iv, aes_p, "F58C4C04D6E5F1BA779EABFB5F7BFBD69CFC4E967EDB808D679F777BC6702C7D"},
        {1 | CBC, d1, des_iv, des_p, "E5C7CDDE872BF27C43E934008C389C0F683788499A7C05F6"},
        {1 | CFB, d1, des_iv, des_p, "F3096249C7F46E51A69E839B1A92F78403467133898EA622"},
        {1 | OFB, d1, des_iv, des_p, "F3096249C7F46E5135F24A242EEB3D3F3D6D5BE3255AF8C3"},
        {1 | ECB, d1, nullptr, des_p, "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"},
        {2 | CBC, d2, des_iv, des_p, "134B98F8EEB3F6079F1A82E0640D5F2F8E090661C42864A1"},
        {2 | CFB, d2, des_iv, des_p, "8550BE9022311642C213BCCD16286E432BD51BD903480CB6"},
        {2 | OFB, d2, des_iv, des_p, "8550BE90223116423FF952E89FEE6AAF87D24740289D25D8"},
        {2 | ECB, d2, nullptr, des_p, "B7835779EE26ACB75D2731A8D9B401623DD3FC69A08CC6D9"},
        {3 | CBC, d3, des_iv, des_p, "F3C0FF026C023089656FBB169DEF7EDB30BA36075D6F0176"},
        {3 | CFB, d3, des_iv, des_p, "EE7EC75C1A101301C4AB2F10462E5DD417400B445B5F2A72"},
        {3 | OFB, d3, des_iv, des_p, "EE7EC75C1A1013019A8A610002668E0787E28AF9EC26B889"},
        {3 | ECB, d3, nullptr, des_p, "314F8327FA7A09A84362760CC13BA7DAFF55C5F80FAAAC45"},
        // Password-based DES: key and IV from 1,000 rounds of MD5 over the
        // 24-byte zero-filled password and the 8-byte salt (the IV argument,
        // zeros when NULL).
        {5 | CBC, pw, "0102030405060708", des_p, "12487B415055F120FCFEFBA4CF16BD422C9D80BA2A87A056"},
        {5 | CBC, pw, nullptr, des_p, "2D551FD4C24BF890709D0500624669C5CAFF9CDBCCDDF304"},
        {5 | ECB, pw, "0102030405060708", des_p, "D8EDACC04235A7535B2D89E44A077D51E92791BCC3311902"},
    };
    for (const Kat& k : kats) {
        std::string ivs = k.iv ? std::string("HEXTORAW('") + k.iv + "')" : "NULL";
        // The tail is built once so that encryption and decryption get the same type, key and IV.
        // It starts with the comma after the data and ends with the parenthesis that closes C_ENC
        // or C_DEC; the "); END;" added afterwards closes RAWTOHEX and the block.
        std::string args = ", " + std::to_string(k.type | NOPAD) + ", HEXTORAW('" + k.key + "'), " + ivs + ")";
        Reply e = run_block(dba, std::string("BEGIN :r := RAWTOHEX(C_ENC(HEXTORAW('") + k.plain + "')" + args +
                                     "); END;");
        // The message shows the type in hex, so a failing row reads as 106 for type 6 with CBC;
        // the NOPAD bit is not in it because the loop adds that only to the SQL text.
        EXPECT_EQ(e.answer, k.cipher) << std::hex << k.type << " " << k.key << "\n" << e.error;
        // Decryption starts from the expected cipher text and not from what the server just
        // returned. A fault in encryption therefore does not make this half fail as well, and the
        // two messages show which direction is wrong.
        Reply d = run_block(dba, std::string("BEGIN :r := RAWTOHEX(C_DEC(HEXTORAW('") + k.cipher + "')" + args +
                                     "); END;");
        EXPECT_EQ(d.answer, k.plain) << std::hex << k.type << " " << k.key << "\n" << d.error;
    }
    // Round trips of every cipher, chaining mode and padding.
    const struct {
        // Key lengths must suit the cipher number: 8 bytes for 1 and 5, 16 for 2 and 6, 24 for 3
        // and 7, and 32 for 8. Type 4 is left out, since it only selects an AES size by key length
        // and has its own rows above.
        int cipher;
        const char* key;
    } ciphers[] = {{1, "0123456789ABCDEF"},
                   {2, "0123456789ABCDEF1122334455667788"},
                   {3, "0123456789ABCDEF112233445566778899AABBCCDDEEFF00"},
                   {5, "70617373776F7264"},
                   {6, k128},
                   {7, "000102030405060708090A0B0C0D0E0F1011121314151617"},
                   {8, "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"}};
    // Seven ciphers, four chaining modes and four paddings make 112 blocks, each run on dba. The
    // combinations are generated so that a cipher added to the table is covered in every mode at
    // once.
    for (const auto& c : ciphers)
        for (int mode : {0x100, 0x200, 0x300, 0x400})
            for (int pad : {0x1000, 0x2000, 0x3000, 0x4000}) {
                // Unpadded ECB and CBC need whole blocks; the others take any
                // length.
                bool block = mode == 0x100 || mode == 0x300;
                // The whole-block text is 16 bytes, which is one AES block or two DES blocks, so
                // it suits every cipher in the table. The other text has 19 hex digits, an odd
                // number that the next line completes.
                std::string data = block && pad == 0x2000 ? "00112233445566778899AABBCCDDEEFF" : "0011223344556677889";
                // One more 9 turns the 19 digits into 20, which is 10 bytes ending in 99. That
                // length is no multiple of 8 or 16, so the padded block modes really have to pad.
                // The 32-digit text is even and stays as it is.
                if (data.size() % 2) data += "9";
                int type = c.cipher | mode | pad;
                // Both calls are nested in one block, so the encrypted bytes pass straight from
                // C_ENC to C_DEC without a trip through hex or the client. The same type word, key
                // and NULL IV are given to both.
                std::string text = "BEGIN :r := RAWTOHEX(C_DEC(C_ENC(HEXTORAW('" + data + "'), " +
                                   std::to_string(type) + ", HEXTORAW('" + c.key + "'), NULL), " +
                                   std::to_string(type) + ", HEXTORAW('" + c.key + "'), NULL)); END;";
                Reply rep = run_block(dba, text);
                // Zero and FF padding cannot tell trailing data bytes from
                // padding; data ending in 99 keeps them apart.
                EXPECT_EQ(rep.answer, data) << text << "\n" << rep.error;
            }
}

// Session control, LOB reads and maintenance, with the rights every one of
// them checks itself.
TEST_F(PlBldinE2E, SessionAndMaintenance) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(make_wrappers());
    const Case cases[] = {
        // Kills: own session, nodes that do not exist.
        {"BEGIN K_SESS(1, TO_NUMBER(USERENV('SID'))); :r := 'killed'; END;", "E14006"},
        {"BEGIN K_STRANS(1, TO_NUMBER(USERENV('SID'))); :r := 'killed'; END;", "E14006"},
        {"BEGIN K_SESS(0, 5); END;", "E10034"},
        {"BEGIN K_SESS(2, 5); END;", "E10034"},
        {"BEGIN K_SESS(NULL, 5); END;", "E10034"},
        {"BEGIN K_TRANS(1, 99999999); END;", "E14025"},
        // LOB reads count characters of a CLOB and bytes of a BLOB.
        {"DECLARE C CLOB := 'ab中文cd'; B VARCHAR(20); OK BOOLEAN; BEGIN OK := L_CREAD(C, 2, 3, B); "
         ":r := L_CLEN(C) || B; END;",
         "6中文"},
        {"DECLARE C CLOB := 'ab中文cd'; B VARCHAR(20) := 'old'; OK BOOLEAN; BEGIN OK := L_CREAD(C, 5, 4, B); "
         ":r := B || CASE WHEN OK THEN 'T' ELSE 'F' END; END;",
         "文cdT"},
        {"DECLARE L BLOB := HEXTORAW('00010203040506070809'); B BINARY(20); OK BOOLEAN; S VARCHAR(100); BEGIN "
         "OK := L_BREAD(L, 5, 3, B); S := L_BLEN(L) || RAWTOHEX(B); OK := L_BREAD(L, 5, 9, B); "
         "S := S || RAWTOHEX(B); OK := L_BREAD(L, 5, 11, B); "
         ":r := S || NVL(RAWTOHEX(B), 'null') || CASE WHEN OK THEN 'T' ELSE 'F' END; END;",
         "1002030405060809nullF"},
        {"DECLARE L BLOB := HEXTORAW('0001'); B BINARY(20) := HEXTORAW('AA'); OK BOOLEAN; BEGIN "
         "OK := L_BREAD(L, 0, 1, B); :r := NVL(RAWTOHEX(B), 'null'); OK := L_BREAD(L, 1, NULL, B); END;",
         "null"},
        {"DECLARE C CLOB := 'x'; BEGIN :r := NVL(TO_CHAR(L_CTRIM(C)), 'null'); END;", "null"},
        // Maintenance.
        {"BEGIN :r := M_CHK('T', NULL) || M_CHK('T', 'NO_SUCH') || M_CHK('NO_SUCH_TABLE', NULL); END;", "100"},
        {"BEGIN :r := CASE WHEN M_TIME() > 0 THEN 'ok' END; END;", "ok"},
        {"BEGIN :r := NVL(M_FEB(), 'null'); END;", "null"},
        {"DECLARE X INT; BEGIN\n  X := 0;\n  X := 1 / X;\nEXCEPTION WHEN OTHERS THEN :r := M_FEB(); END;",
         "ERR-19005: Line 3 Column 3"},
        {"BEGIN :r := CASE WHEN M_LRU(10) >= 0 THEN 'ok' END; END;", "ok"},
        {"BEGIN M_INV(34, 0); :r := 'ok'; END;", "ok"},
        {"BEGIN :r := T_ANY(1); END;", "0"},
    };
    // The index check answers "100": 1 for T with no index named, then 0 for an index and for a
    // table that do not exist. None of these raises an error.
    check(cases, sizeof cases / sizeof cases[0]);

    // A kill that ends another session.
    RDBC* other = connect();
    ASSERT_NE(other, nullptr);
    // The victim reports its own session number, because dba has no other sure way of telling
    // which session this connection became.
    Reply sid = run_block(other, "BEGIN :r := USERENV('SID'); END;");
    // An empty number would turn the kill below into a malformed call, and the test would then
    // blame the kill for a failure that happened here.
    ASSERT_FALSE(sid.answer.empty());
    Reply k = run_block(dba, "BEGIN K_SESS(1, " + sid.answer + "); :r := 'killed'; END;");
    EXPECT_EQ(k.answer, "killed") << k.error;
    // Only the answer 'alive' is ruled out. How the loss shows on the killed connection is left
    // open, so the test does not depend on whether an error code or a lost connection comes back.
    Reply after = run_block(other, "BEGIN :r := 'alive'; END;");
    EXPECT_NE(after.answer, "alive");
    dl_close(other);
}

// Statistics set by hand and reported, and the analysis settings with
// their clamps.
TEST_F(PlBldinE2E, Statistics) {
    // The report before any statistics is the baseline, so nothing may touch them between
    // make_wrappers and the first case. From there each report shows the sum of the settings made
    // above it.
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(make_wrappers());
    auto b = [](const char* call) {
        // Turns a BOOLEAN call into a block that answers T or F. In SQL a NULL condition also
        // falls to ELSE, so F here means "not true" and cannot tell false from NULL.
        return std::string("BEGIN :r := CASE WHEN ") + call + " THEN 'T' ELSE 'F' END; END;";
    };
    // The clamps show in the numbers: a non-null rate of 1.7 is reported as 1, a threshold of 120
    // as 100 and of -5 as 1, a level of 9 as 6, and a period of 10 is stored as 30 and of 2000 as
    // 1440. Names must be written with their schema, otherwise E4009 comes back. A call that gives
    // a rate but no bound returns F, as do unknown tables and columns, whereas text that is no
    // number for an INTEGER bound raises E17003.
    const struct {
        std::string text;
        const char* expect;
    } cases[] = {
        // The report as the descriptor holds it before any statistics.
        {"BEGIN :r := S_GET('SYSDBA.T'); END;",
         "TABLE(SYSDBA.T) TOTAL ROW NUM: 0\r\nANALYZE PARAMS: policy=>TIME/  threshold=>0  level=>0  period=>0\r\n"
         "COLUMNS ATTRIBUTES:\r\ncol_no:0  col_name:ID  type_name:INTEGER ana_flag:0  repeat:1 dist:0\r\n"
         "col_no:1  col_name:NAME  type_name:CHAR ana_flag:0  repeat:0 dist:0\r\n"},
        // Set by hand (column names in any case; the non-NULL rate clamped
        // to 0..1), then reported.
        {b("S_SET('SYSDBA.T', 'id', '10', '1', NULL, NULL, 1.7)"), "T"},
        {b("S_SET('SYSDBA.T', 'NAME', NULL, NULL, 2.5, NULL, -0.2)"), "T"},
        {"BEGIN :r := S_GET('SYSDBA.T'); END;",
         "TABLE(SYSDBA.T) TOTAL ROW NUM: 3\r\nANALYZE PARAMS: policy=>TIME/  threshold=>0  level=>0  period=>0\r\n"
         "COLUMNS ATTRIBUTES:\r\ncol_no:0  col_name:ID  type_name:INTEGER ana_flag:0  repeat:0 dist:0 min_val:1 "
         "max_val:10 non_null_rate:1\r\ncol_no:1  col_name:NAME  type_name:CHAR ana_flag:0  repeat:2.5 dist:0\r\n"},
        {b("S_SET('SYSDBA.T', 'ID', 'abc', NULL, NULL, NULL, NULL)"), "E17003"},
        {b("S_SET('SYSDBA.T', 'ID', NULL, NULL, NULL, NULL, 0.5)"), "F"},
        {b("S_SET('SYSDBA.T', 'NOPE', '1', NULL, NULL, NULL, NULL)"), "F"},
        {b("S_SET('SYSDBA.NOPE', 'ID', '1', NULL, NULL, NULL, NULL)"), "F"},
        {b("S_SET('T', 'ID', '1', NULL, NULL, NULL, NULL)"), "E4009"},
        {"BEGIN :r := S_GET('SYSDBA.NOPE'); END;", "E5021"},
        {"BEGIN :r := S_GET('T'); END;", "E4009"},
        {"BEGIN :r := NVL(S_GET(NULL), 'null'); END;", "null"},
        // Settings: schemes, mode, threshold, level, period, optimisation.
        {b("S_SCHEME('SYSDBA.T', 'time,opti', TRUE)"), "T"},
        {"BEGIN :r := SUBSTR(S_GET('SYSDBA.T'), INSTR(S_GET('SYSDBA.T'), 'ANALYZE'), 60); END;",
         "ANALYZE PARAMS: policy=>TIME/OPTI/  threshold=>0  level=>0  "},
        {b("S_OPT('SYSDBA.T', 10, 2)"), "T"},
        // TIME and OPTI (5) under optimisation level 2 are stored as 66, the
        // period 10 as 30.
        {"DECLARE P INT; D INT; BEGIN SELECT ANA_POLICY, ANA_PERIOD INTO P, D FROM SYS_TABLES WHERE TABLE_NAME = 'T' "
         "AND SCHEMA_ID = 1; :r := P || ',' || D; END;",
         "66,30"},
        {b("S_PARAM('SYSDBA.T', 1, 120, 9)"), "T"},
        {"BEGIN :r := SUBSTR(S_GET('SYSDBA.T'), INSTR(S_GET('SYSDBA.T'), 'ANALYZE'), 80); END;",
         "ANALYZE PARAMS: policy=>IMME/MODE_1/OPTIMIZE_2  threshold=>100  level=>6  period"},
        {b("S_PARAM('SYSDBA.T', 2, -5, 0)"), "T"},
        {b("S_OPT('SYSDBA.T', 2000, NULL)"), "T"},
        {"BEGIN :r := SUBSTR(S_GET('SYSDBA.T'), INSTR(S_GET('SYSDBA.T'), 'ANALYZE'), 80); END;",
         "ANALYZE PARAMS: policy=>IMME/MODE_2/OPTIMIZE_2  threshold=>1  level=>0  period=>"},
        {b("S_SCHEME('SYSDBA.T', 'ALL', FALSE)"), "T"},
        {b("S_PARAM(NULL, 1, 1, 1)"), "F"},
        {b("S_COLS('SYSDBA.T', 'ID', 3)"), "T"},
        {b("S_COLS('SYSDBA.T', 'NAME', 2)"), "T"},
        {b("S_COLS('SYSDBA.T', 'ID,NOPE', 1)"), "E16007"},
        {b("S_COLS('SYSDBA.T', 'ID, NAME', 1)"), "E16007"},
        // Analysis: interval 0 clears the statistics.
        {"BEGIN S_ANA('SYSDBA.T', 'ID', 0, NULL, NULL, NULL); :r := S_GET('SYSDBA.T'); END;",
         "TABLE(SYSDBA.T) TOTAL ROW NUM: 3\r\nANALYZE PARAMS: policy=>MODE_2/OPTIMIZE_2  threshold=>1  level=>0  "
         "period=>1440\r\nCOLUMNS ATTRIBUTES:\r\ncol_no:0  col_name:ID  type_name:INTEGER ana_flag:0  repeat:0 "
         "dist:0\r\ncol_no:1  col_name:NAME  type_name:CHAR ana_flag:2  repeat:2.5 dist:0\r\n"},
        // An analysis proper samples the rows and writes what it found.
        {"BEGIN S_ANA('SYSDBA.T', 'ALL COLUMNS', 250, 300, TRUE, 20); END;", ""},
        {"BEGIN :r := SUBSTR(S_GET('SYSDBA.T'), INSTR(S_GET('SYSDBA.T'), 'col_no:0'), 68); END;",
         "col_no:0  col_name:ID  type_name:INTEGER ana_flag:0  repeat:1 dist:3"},
        {"BEGIN S_ANA('SYSDBA.T', 'NOPE', 0, NULL, NULL, NULL); END;", "E16007"},
        {"BEGIN S_ANA('SYSDBA.T', '', 0, NULL, NULL, NULL); END;", "E16007"},
    };
    // The settings cases form one history. OPTI gives way to IMME and MODE_1 when S_PARAM is
    // called, mode 2 replaces mode 1, and removing ALL schemes takes IMME away but leaves MODE_2
    // and OPTIMIZE_2 in the report. Likewise the interval 0 run removes the bounds and the rate of
    // ID only, and NAME keeps its repeat of 2.5. Moving a case means working out the later reports
    // again.
    for (const auto& c : cases) {
        Reply rep = run_block(dba, c.text);
        EXPECT_EQ(rep.answer, c.expect) << c.text << "\n" << rep.error;
    }

    // Bounds set by hand move the planner's estimate of a range: the scan's
    // result_num in EXPLAIN follows the share of [min, max] the range covers.
    ASSERT_EQ(run_block(dba, "CREATE TABLE R (V INTEGER)").error, "");
    // One hundred rows with the values 1 to 100, so an estimated share of the table can be read
    // directly as a number of rows.
    ASSERT_EQ(run_block(dba, "BEGIN FOR I IN 1 .. 100 LOOP INSERT INTO R VALUES (I); END LOOP; END;").error, "");
    // The plan comes back as a result row and not through :r, so run_block cannot be used.
    // Failures are returned as text instead of asserted: gtest's ASSERT macros need a function
    // returning void, and this way the text appears in the comparison at the call.
    auto estimate = [&](const char* sql) {
        DBLkResult* res = dl_direct_execute(dba, sql);
        if (!res->ok) return std::string("E ") + (res->err_text ? res->err_text : "");
        Record* row = dl_next_record(res);
        if (!row) return std::string("no plan");
        // The plan text is taken from the first cell of the first record. Its length is read from
        // the cell and passed along, so nothing relies on a terminating zero.
        LMVar* c = &rec_cells(row)[0];
        std::string text(var_data(c), c->len);
        // Reads the result to its end before dba is used again. The plan text was copied into a
        // string first, so what happens to the record during these calls does not matter.
        while (dl_next_record(res)) {
        }
        // A plan can name more than one operator with its own figure, so the search first finds
        // the scan of R and then goes back to the nearest "result_num=" before it.
        size_t scan = text.find("(table=R)");
        // When no scan is found, the search must not go on. Given npos as a start, rfind would
        // look through the whole text from its end and could return the figure of some other
        // operator.
        size_t at = scan == std::string::npos ? scan : text.rfind("result_num=", scan);
        // The whole plan goes into the answer, so a change in its layout can be seen from the
        // failure message alone.
        if (at == std::string::npos) return "no scan: " + text;
        at += strlen("result_num=");
        // Takes the digits between the label and the closing bracket. The number stays text and is
        // compared as such, so "10" must match exactly and no tolerance is applied.
        return text.substr(at, text.find(']', at) - at);
    };
    // The rows build on each other. With bounds 1 and 100 the range above 90 covers 10 of 99, or
    // about 10 of the 100 rows. Raising only the maximum to 1000 gives 910 of 999, about 91 rows,
    // although the data did not change. Below 91 is then 90 of 999, about 9 rows.
    const struct {
        const char* set;  // NULL: the estimate before any bound is set
        const char* query;
        const char* rows;
    } ranges[] = {
        {"S_SET('SYSDBA.R', 'V', '100', '1', NULL, NULL, 1)", "EXPLAIN SELECT * FROM R WHERE V > 90", "10"},
        {"S_SET('SYSDBA.R', 'V', '1000', NULL, NULL, NULL, NULL)", "EXPLAIN SELECT * FROM R WHERE V > 90", "91"},
        {nullptr, "EXPLAIN SELECT * FROM R WHERE V < 91", "9"},
    };
    for (const auto& r : ranges) {
        // A null entry sets nothing, so its query is estimated under whatever bounds the rows
        // before it have left.
        if (r.set) {
            Reply set = run_block(dba, b(r.set));
            // An ASSERT, because the estimate after a failed call would be measured against the
            // wrong bounds and so would the rows that follow.
            ASSERT_EQ(set.answer, "T") << r.set << "\n" << set.error;
        }
        EXPECT_EQ(estimate(r.query), r.rows) << r.query;
    }
}

// The probes answer 0 for a node that is not there or an argument out of range, and raise no
// error, so the tests tell "refused" from "ran" by value alone. A probe that ran reports an
// elapsed time that may itself be 0; adding 1 before SIGN would still give 1 for it, so the
// positive cases mainly rule out errors and negative results.
TEST_F(PlBldinE2E, ProbesAndImports) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_NO_FATAL_FAILURE(make_wrappers());
    // 300 letters in a single part. The name is well formed apart from its length, so E19077 can
    // only come from the length check and not from the check of the name's shape, which answers
    // E10034.
    std::string long_name(300, 'F');
    // Several cases sit on a limit: a text of 30 letters gives NULL and one of 31 gives 0; a
    // message size of 31 is refused and 32 accepted; counts of 0 and 1000001 are refused. For the
    // function probe '-2.5e1' is one literal and arrives as -25, while two joined literals,
    // trailing SQL or a three-part name get E10034. FILTER_BAD is called properly, but its result
    // raises E19132, the code D_PARSE gives for misspelled SQL.
    const struct {
        std::string text;
        const char* expect;
    } cases[] = {
        {"BEGIN :r := NVL(TO_CHAR(T_ANY2(RPAD('a', 30, 'a'), 1)), 'null'); END;", "null"},
        {"BEGIN :r := T_ANY2(RPAD('a', 31, 'a'), 1); END;", "0"},
        {"BEGIN :r := T_ANY2('a', NULL); END;", "0"},
        // No such node: 0 at once; this node answers its own probes (the
        // elapsed milliseconds, 0 or more).
        {"BEGIN :r := T_PING(0, 1) || T_PING(9, 1) || T_PING(NULL, 1); END;", "000"},
        {"BEGIN :r := SIGN(T_PING(1, 3) + 1); END;", "1"},
        // Through the package, with the probes' own arguments.
        {"BEGIN :r := LM_TEST.TEST_PING_PONG2(9, 104, 1) || LM_TEST.TEST_MSG_SEND3(0, 104, 1) || "
         "LM_TEST.TEST_RPC_SEND(9, 1); END;",
         "000"},
        {"BEGIN :r := LM_TEST.TEST_PING_PONG3(9, 104, 1, 0, TRUE); END;", "0"},
        // Bad sizes, counts and modes answer 0 before this node is tried.
        {"BEGIN :r := LM_TEST.TEST_PING_PONG2(1, 31, 1) || LM_TEST.TEST_RPC_SEND(1, 0) || "
         "LM_TEST.TEST_RPC_SEND(1, 1000001) || LM_TEST.TEST_PING_PONG3(1, 104, 1, 4, FALSE); END;",
         "0000"},
        {"BEGIN :r := SIGN(LM_TEST.TEST_PING_PONG2(1, 32, 2) + 1) || SIGN(LM_TEST.TEST_MSG_SEND2(1, 32, 5) + 1) || "
         "SIGN(LM_TEST.TEST_RPC_SEND(1, 1) + 1); END;",
         "111"},
        {"BEGIN :r := SUBSTR(LM_TEST.TEST_PING_PONG3(1, 104, 2, 3, FALSE), 1, 7); END;", " rtt = "},
        {"BEGIN :r := LM_TEST.TEST_SCHED1(NULL); END;", "0"},
        {"BEGIN :r := NVL(TO_CHAR(LM_TEST.TEST_ANY(RPAD('a', 30, 'a'), 'b')), 'null'); END;", "null"},
        {"BEGIN :r := LM_TEST.TEST_FUNCTION_EXECUTE(0, 'filter_ok', '2'); END;", "2=2"},
        // The function probe: a (schema.)name quoted, one literal argument.
        {"BEGIN :r := T_FX(0, 'filter_ok', '1'); END;", "1=1"},
        {"BEGIN :r := T_FX(0, 'SYSDBA.FILTER_OK', '-2.5e1'); END;", "-25=-25"},
        {"BEGIN :r := T_FX(0, 'FILTER_BAD', '''it''''s'''); END;", "E19132"},
        {"BEGIN :r := T_FX(0, 'FILTER_OK(1)) FROM DUAL; DROP TABLE T; --', '1'); END;", "E10034"},
        {"BEGIN :r := T_FX(0, 'FILTER_OK', '1) FROM T; --'); END;", "E10034"},
        {"BEGIN :r := T_FX(0, 'FILTER_OK', '''a'' || ''b'''); END;", "E10034"},
        {"BEGIN :r := T_FX(0, 'A.B.C', '1'); END;", "E10034"},
        {"BEGIN :r := T_FX(0, '" + long_name + "', '1'); END;", "E19077"},
        // Imports: arguments checked, then the stream import (its table
        // first; the stream itself is tested with the stream client).
        {"BEGIN :r := I_TXT('T', 0, ',', NULL); END;", "0"},
        {"BEGIN :r := I_TXT('T', 3, ',', 'x'); END;", "0"},
        {"BEGIN :r := I_TXT('T', -1, ',', 'x'); END;", "0"},
        {"BEGIN :r := I_TXT('NO_SUCH_TABLE', 2, ',', 'x'); END;", "E5021"},
    };
    // T must still exist at the end of the table: two cases above carry the words DROP TABLE or
    // FROM T in an argument, and the import cases name T afterwards. The import modes 0, 3 and -1
    // return 0, and only with mode 2 does the missing table raise E5021.
    for (const auto& c : cases) {
        Reply rep = run_block(dba, c.text);
        EXPECT_EQ(rep.answer, c.expect) << c.text << "\n" << rep.error;
    }
}

// The storage maintenance rows through LM_ADMIN, the probes' task-switch
// round trip, error 45, the rights every handler checks itself (GUEST in the
// system database; SYSDBA working in a user database, that database's DBA),
// and what the command log keeps of a key. Last, marking a data tablespace
// failed, which on one node stops the server as a media error does.
TEST_F(PlBldinE2E, MaintenanceRowsAndRights) {
    // The command log has to be switched on at start, because the key check further down reads the
    // file that this setting produces.
    ASSERT_NO_FATAL_FAILURE(boot("reg_command = true;"));
    ASSERT_NO_FATAL_FAILURE(make_wrappers());
    // A directory with one file and an empty one under /DATA. (The map's
    // own entries carry the directory flag only once read from mount.ini,
    // so it is not asked of them here.)
    Reply data = run_block(dba, "DECLARE L LM_ADMIN.FILE_TAB; BEGIN L := LM_ADMIN.FILE_LIST('/'); "
                                "FOR I IN 1 .. L.COUNT LOOP IF L(I).DB_PATH = '/DATA' THEN "
                                ":r := L(I).OS_PATH; END IF; END LOOP; END;");
    // Checked before the next line looks at the first character. An empty answer would mean that
    // the listing of the root has no /DATA entry, and none of the directory cases could work.
    ASSERT_FALSE(data.answer.empty()) << data.error;
    // Relative OS paths are the server's, below its tree.
    std::string os = data.answer[0] == '/' ? data.answer : srv.root + "/" + data.answer;
    // The directories are made straight on the disk by the test process, below the path the server
    // reported for /DATA. That works because the server runs on the same machine, and it makes the
    // listing show what is on disk and not only what the server created.
    ASSERT_EQ(mkdir((os + "/MR_EMPTY").c_str(), 0755), 0) << os;
    ASSERT_EQ(mkdir((os + "/MR_FULL").c_str(), 0755), 0);
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // file is complete before the first listing is asked for.
    std::ofstream(os + "/MR_FULL/f.txt") << "x";
    // A store of this node's own numbers (35 and above).
    const std::string store_of = "DECLARE S INT; BEGIN SELECT MAX(STORE_NO) INTO S FROM SYS_STORES WHERE STORE_NO "
                                 "BETWEEN 35 AND 1000000; ";
    // One text is too long as a whole name, the other as a single part, so the two length checks
    // of OPEN_TABLE are reached separately. Both end in E19077.
    std::string too_long(392, 'A'), long_part(128, 'A');
    // A case that begins with store_of continues a block that is already open, with S declared and
    // filled, and has to supply the END itself. In "0,1" the first difference is 0 because the
    // four calls before it must change nothing, and the second is 1 for the one valid call. The
    // OPEN_TABLE cases follow the order of its checks: missing arguments, total length, number of
    // parts, length of a part, schema, table, and last the mode.
    const struct {
        std::string text;
        const char* expect;
    } cases[] = {
        // Directory listing.
        {"BEGIN :r := CASE WHEN LM_ADMIN.FILE_LIST(NULL) IS NULL THEN 'null' END; END;", "null"},
        {"BEGIN :r := CASE WHEN LM_ADMIN.FILE_LIST('/NO_SUCH_DIR') IS NULL THEN 'null' END; END;", "null"},
        {"BEGIN :r := CASE WHEN LM_ADMIN.FILE_LIST('/DATA/MR_EMPTY') IS NULL THEN 'null' END; END;", "null"},
        {"DECLARE L LM_ADMIN.FILE_TAB; BEGIN L := LM_ADMIN.FILE_LIST('/DATA/MR_FULL'); :r := L.COUNT || "
         "CASE WHEN L(1).IS_DIR THEN 'D' ELSE 'F' END || L(1).DB_PATH; END;",
         "1F/DATA/MR_FULL/f.txt"},
        // Store marking: nothing for a system store, a mode outside 0..2 or
        // a NULL; mode 1 lowers the LSN by exactly one; an unknown store.
        {"DECLARE S INT; L1 BIGINT; L2 BIGINT; L3 BIGINT; BEGIN SELECT MAX(STORE_NO) INTO S FROM SYS_STORES "
         "WHERE STORE_NO BETWEEN 35 AND 1000000; SELECT LSN INTO L1 FROM SYS_STORES WHERE STORE_NO = S; "
             "LM_ADMIN.INVALID_STORE(S, 3); LM_ADMIN.INVALID_STORE(34, 1); LM_ADMIN.INVALID_STORE(S, NULL); "
             "LM_ADMIN.INVALID_STORE(S, -1); SELECT LSN INTO L2 FROM SYS_STORES WHERE STORE_NO = S; "
             "LM_ADMIN.INVALID_STORE(S, 1); SELECT LSN INTO L3 FROM SYS_STORES WHERE STORE_NO = S; "
             ":r := (L1 - L2) || ',' || (L2 - L3); END;",
         "0,1"},
        {store_of + "LM_ADMIN.INVALID_STORE(S, 0); :r := 'ok'; END;", "ok"},
        {"BEGIN LM_ADMIN.INVALID_STORE(999999, 0); END;", "E19198"},
        // Store migration: on one node every request is refused in its text
        // (here the target already holds the copy, or the arguments are bad).
        {"DECLARE G INT; BEGIN SELECT MAX(GSTO_NO) INTO G FROM SYS_STORES WHERE STORE_NO BETWEEN 35 AND 1000000; "
         ":r := LM_ADMIN.MIGRATE_STORE(G, 0, 1) || LM_ADMIN.MIGRATE_STORE(G, 3, 1) || "
         "LM_ADMIN.MIGRATE_STORE(G, 0, 2) || LM_ADMIN.MIGRATE_STORE(1, 0, 1) || LM_ADMIN.MIGRATE_STORE(NULL, 0, 1); "
         "END;",
         "ERR:para error.ERR:para error.ERR:para error.ERR:para error.ERR:para error."},
        // The overflow walk.
        {store_of + "LM_ADMIN.GET_OV_BLK(NULL); LM_ADMIN.GET_OV_BLK(34); LM_ADMIN.GET_OV_BLK(S); :r := 'ok'; END;",
         "ok"},
        {"BEGIN LM_ADMIN.GET_OV_BLK(999999); END;", "E19198"},
        // Tablespace marking: nothing for ids that name no data space.
        {"BEGIN LM_ADMIN.INVALID_SPACE(NULL); LM_ADMIN.INVALID_SPACE(0); LM_ADMIN.INVALID_SPACE(1024); "
         "LM_ADMIN.INVALID_SPACE(1000); :r := 'ok'; END;",
         "ok"},
        // Pre-opening: the checks in their order, then the targets.
        {"BEGIN LM_ADMIN.OPEN_TABLE(NULL, 0); END;", "E21071"},
        {"BEGIN LM_ADMIN.OPEN_TABLE('', 0); END;", "E21071"},
        {"BEGIN LM_ADMIN.OPEN_TABLE('T', NULL); END;", "E21071"},
        {"BEGIN LM_ADMIN.OPEN_TABLE('" + too_long + "', 0); END;", "E19077"},
        {"BEGIN LM_ADMIN.OPEN_TABLE('A.B.C.D', 0); END;", "E5043"},
        {"BEGIN LM_ADMIN.OPEN_TABLE('A.B.C', 0); END;", "E10034"},
        {"BEGIN LM_ADMIN.OPEN_TABLE('" + long_part + ".B.C', 0); END;", "E19077"},
        {"BEGIN LM_ADMIN.OPEN_TABLE('SYSDBA." + long_part + "', 0); END;", "E19077"},
        {"BEGIN LM_ADMIN.OPEN_TABLE('NO_SUCH.T', 0); END;", "E4002"},
        {"BEGIN LM_ADMIN.OPEN_TABLE('SYSDBA.NO_SUCH', 0); END;", "E5021"},
        {"BEGIN LM_ADMIN.OPEN_TABLE('T', 0); LM_ADMIN.OPEN_TABLE('SYSDBA.T', 1); LM_ADMIN.OPEN_TABLE('*', 0); "
         "LM_ADMIN.OPEN_TABLE('SYSDBA.*', -1); :r := 'ok'; END;",
         "ok"},
        {"BEGIN LM_ADMIN.OPEN_TABLE('T', 2); END;", "E22008"},
        // The task-switch round trip (at least one repetition).
        {"BEGIN :r := SUBSTR(LM_TEST.TEST_SCHED1(-5), 1, 14); END;", "task number 1,"},
        {"BEGIN :r := SUBSTR(LM_TEST.TEST_SCHED1(200), 1, 16); END;", "task number 200,"},
        // One's own transaction cannot be ended by a kill.
        {"DECLARE X BIGINT; BEGIN INSERT INTO T VALUES (40, 'own'); SELECT MAX(TRANID) INTO X FROM SYS_TRANS "
         "WHERE MODIFY_COUNT > 0; LM_SESSION.KILL_TRANS(1, X); END;",
         "E14026"},
        // A key handed to the crypto package.
        {"BEGIN :r := LENGTH(LM_CRYPTO.ENCRYPT1(HEXTORAW('00112233445566778899AABBCCDDEEFF'), 8966, "
         "HEXTORAW('5EC12E75EC12E75EC12E75EC12E75EC1'))); END;",
         "16"},
        {"BEGIN :r := LENGTH(LM_CRYPTO.RAW_HMAC(HEXTORAW('00'), 2, HEXTORAW('4D4143C0FFEE4D4143C0FFEE'))); END;",
         "20"},
    };
    for (const auto& c : cases) {
        Reply rep = run_block(dba, c.text);
        EXPECT_EQ(rep.answer, c.expect) << c.text << "\n" << rep.error;
    }
    // No key reaches the command log.
    {
        // Reading through stream buffer iterators keeps every byte, white space included. The
        // extra parentheses around the first iterator are needed: without them the line would
        // declare a function and not a string.
        std::ifstream cmds(srv.root + "/LMLOG/COMMAND.LOG");
        std::string log((std::istreambuf_iterator<char>(cmds)), std::istreambuf_iterator<char>());
        // Proves that the log exists and holds the encryption call. Without it the two checks
        // below would pass on an empty or missing file.
        EXPECT_NE(log.find("ENCRYPT1"), std::string::npos);
        // Only the first 8 digits of the key are searched for. The key repeats them, so a
        // shortened or partly masked copy in the log would still be found.
        EXPECT_EQ(log.find("5EC12E75"), std::string::npos);
        EXPECT_EQ(log.find("4D4143C0FFEE"), std::string::npos);
    }

    // Rights: the storage rows, kills and probes want user 1 in the system
    // database; CHECK_INDEX and the statistics rows the ALTER right or DBA.
    for (const char* s : {"GRANT EXECUTE ON LM_ADMIN TO GUEST", "GRANT EXECUTE ON LM_STATS TO GUEST",
                          "GRANT EXECUTE ON LM_SESSION TO GUEST", "GRANT EXECUTE ON LM_TEST TO GUEST",
                          "GRANT SELECT ON T TO GUEST", "CREATE DATABASE MR_D1"}) {
        // With EXECUTE granted on these packages, a refusal below comes from the handler's own
        // check and not from a missing right to call the package. SELECT on T serves the same end:
        // GUEST can see the table, and being able to read it must not be enough to change its
        // statistics.
        Reply rep = run_block(dba, s);
        ASSERT_EQ(rep.error, "") << s;
    }
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    // A second DBA login, because USE in the next loop moves the whole session into MR_D1. The
    // original dba has to stay in the system database for the tablespace step at the end.
    RDBC* db_dba = login();
    ASSERT_NE(db_dba, nullptr);
    // The USE must come first, so that TD is created in MR_D1. It is the table on which the two
    // allowed calls at the end of the rights cases work.
    for (const char* s : {"USE MR_D1", "CREATE TABLE TD (A INT PRIMARY KEY)"}) {
        Reply rep = run_block(db_dba, s);
        ASSERT_EQ(rep.error, "") << s;
    }
    auto b = [](const std::string& call) { return "BEGIN :r := CASE WHEN " + call + " THEN 'T' ELSE 'F' END; END;"; };
    // GUEST gets E18012 everywhere, and the DBA of another database gets E2012 for the rows
    // reserved to the system database. Several calls would do nothing or find nothing even for the
    // DBA, such as INVALID_SPACE(NULL); that they are refused here shows that the rights are
    // checked before the arguments. The last two rows must succeed, so a handler that refused
    // everyone would be noticed.
    const struct {
        RDBC* who;
        std::string text;
        const char* expect;
    } rights[] = {
        {guest, "BEGIN LM_ADMIN.OPEN_TABLE('SYSDBA.T', 0); END;", "E18012"},
        {guest, "BEGIN LM_ADMIN.INVALID_STORE(100, 0); END;", "E18012"},
        {guest, "BEGIN LM_ADMIN.GET_OV_BLK(100); END;", "E18012"},
        {guest, "BEGIN LM_ADMIN.INVALID_SPACE(NULL); END;", "E18012"},
        {guest, "BEGIN :r := LM_ADMIN.FILE_LIST('/').COUNT; END;", "E18012"},
        {guest, "BEGIN :r := LM_ADMIN.ELIMINATE_LRU_BUFFER(1); END;", "E18012"},
        {guest, "BEGIN LM_SESSION.KILL_SESSION(1, 99999); END;", "E18012"},
        {guest, "BEGIN :r := LM_TEST.TEST_SCHED1(1); END;", "E18012"},
        {guest, "BEGIN :r := LM_ADMIN.CHECK_INDEX('SYSDBA.T'); END;", "E18012"},
        {guest, b("LM_STATS.SET_STAT_INFO('SYSDBA.T', 'ID', '9', '1', NULL, NULL, NULL)"), "E18012"},
        {guest, b("LM_STATS.SET_ANALYZE_SCHEME('SYSDBA.T', 'ALL', TRUE)"), "E18012"},
        {guest, b("LM_STATS.SET_ANALYZE_PARAM('SYSDBA.T', 1, 1, 1)"), "E18012"},
        {guest, b("LM_STATS.SET_ANALYZE_OPTIMIZE('SYSDBA.T', 60, 1)"), "E18012"},
        {guest, b("LM_STATS.SET_ANALYZE_COLUMNS('SYSDBA.T', 'ID', 1)"), "E18012"},
        {guest, "BEGIN LM_STATS.ANALYZE_TABLE('SYSDBA.T', 'ID', 0); END;", "E18012"},
        {guest, "BEGIN :r := LM_STATS.GET_STAT_INFO('SYSDBA.T'); END;", "E18012"},
        {db_dba, "BEGIN LM_ADMIN.OPEN_TABLE('TD', 0); END;", "E2012"},
        {db_dba, "BEGIN LM_ADMIN.INVALID_STORE(100, 0); END;", "E2012"},
        {db_dba, "BEGIN :r := LM_ADMIN.FILE_LIST('/').COUNT; END;", "E2012"},
        {db_dba, "BEGIN LM_SESSION.KILL_TRANS(1, 1); END;", "E2012"},
        {db_dba, "BEGIN :r := LM_TEST.TEST_ANY('a', 'b'); END;", "E2012"},
        // A database's DBA checks indexes and sets statistics there.
        {db_dba, "BEGIN :r := LM_ADMIN.CHECK_INDEX('SYSDBA.TD'); END;", "1"},
        {db_dba, b("LM_STATS.SET_ANALYZE_SCHEME('SYSDBA.TD', 'ALL', TRUE)"), "T"},
    };
    for (const auto& c : rights) {
        // The case's own session is used and not dba, so who asks is part of the test data. The
        // message names the user, since the same call may appear for both.
        Reply rep = run_block(c.who, c.text);
        EXPECT_EQ(rep.answer, c.expect) << (c.who == guest ? "GUEST: " : "MR_D1 DBA: ") << c.text << "\n"
                                        << rep.error;
    }

    // Marking the data tablespace failed: with no other copy of its data the
    // server stops as a media error stops it.
    Reply space = run_block(dba, "DECLARE S INT; BEGIN SELECT SPACE_ID INTO S FROM SYS_STORES WHERE STORE_NO = "
                                 "(SELECT MAX(STORE_NO) FROM SYS_STORES WHERE STORE_NO BETWEEN 35 AND 1000000); "
                                 ":r := S; END;");
    // An empty id would make the next call a syntax error. Its answer would also differ from
    // 'still up', and the step would seem to work without any tablespace being marked.
    ASSERT_FALSE(space.answer.empty()) << space.error;
    // The space is the one holding the highest numbered store in the range, the same store that
    // store_of picks. The block can answer 'still up' only if the server survives the call.
    Reply gone = run_block(dba, "BEGIN LM_ADMIN.INVALID_SPACE(" + space.answer + "); :r := 'still up'; END;");
    EXPECT_NE(gone.answer, "still up") << space.answer << " " << gone.error;
    // The exit status tells a deliberate stop from a crash: it must be exactly 3. Nothing can run
    // after this point, because the server that dba, guest and db_dba were connected to is gone.
    EXPECT_EQ(srv.stop(), 3) << srv.out();
}

}  // namespace
