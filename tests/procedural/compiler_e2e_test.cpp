// Anonymous blocks over the wire against the real executable: each block
// writes its answer into the request parameter :r (CHAR), which comes back
// as a P reply read through the client library; a failed block answers
// "E<code>". Tables of (block, expected answer) per area of the compiler.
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

// One table row: check() runs the block and compares the whole answer with expect. A row expecting
// "E19212" therefore shows that compilation was refused, not for which reason;
// ErrorsOfDeclarations looks at the code underneath.
struct Case {
    const char* block;
    const char* expect;  // the text of :r, "-" NULL, "E<code>" an error, "" :r not set
};

// Each test calls boot() first, as there is no connection before it. The call is wrapped in
// ASSERT_NO_FATAL_FAILURE because a fatal assertion inside a helper returns from that helper
// alone, and the test would otherwise go on with a null dba.
class PlCompilerE2E : public ServerTest {
  protected:
    // Null until boot() has logged in. GoogleTest builds a new fixture object for every test, so a
    // connection is not carried from one test to the next through this field.
    RDBC* dba = nullptr;
    // The tests run one after another on one server (one per lumo.ini);
    // their objects have names of their own.
    PlCompilerE2E() : ServerTest("e2e_plc_") { share_server(); }
    // Starts the server with the given settings text, such as "max_loop_num = 1000;", and logs in.
    // It has to return void, since the ASSERT macros contain a plain return.
    void boot(const std::string& ini = "") {
        ASSERT_NO_FATAL_FAILURE(start(ini));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    // Runs the rows in order on the one session, so a row that ends in an error is also a test
    // that the next row still works. The closing block covers the case where the last row is the
    // failing one.
    void check(const Case* cases, size_t n) {
        for (size_t i = 0; i < n; i++) {
            Reply rep = run_block(dba, cases[i].block);
            // EXPECT rather than ASSERT, so one wrong row does not hide the results of the rows
            // after it. The block's text goes into the message because the rows have no names.
            EXPECT_EQ(rep.answer, cases[i].expect) << cases[i].block << "\n" << rep.error;
            // rfind with position 0 is a prefix test. Once the connection is gone each later row
            // would fail for the same reason, so the loop ends here with the server's output
            // instead of a long list of repeats.
            if (rep.answer.rfind("connection lost", 0) == 0) {
                ADD_FAILURE() << srv.out();
                return;
            }
        }
        // The session goes on after every failure.
        EXPECT_EQ(run_block(dba, "BEGIN :r := 'alive'; END;").answer, "alive");
    }
};

TEST_F(PlCompilerE2E, Declarations) {
    ASSERT_NO_FATAL_FAILURE(boot());
    // The stage of an error decides its answer. NOT NULL without an initial value is refused by
    // the compiler and answers E19212, while assigning NULL to an initialised NOT NULL variable
    // fails as the block runs and answers E16005 directly. In the concatenation row '12.5' goes
    // through NUMERIC(10,2) and comes back as 12.5, with no padding zero.
    const Case cases[] = {
        {"DECLARE x INTEGER := 41; BEGIN x := x + 1; :r := x; END;", "42"},
        {"DECLARE x INTEGER; BEGIN :r := x; END;", "-"},
        {"DECLARE x CONSTANT INTEGER := 5; y x%TYPE := 7; BEGIN :r := x + y; END;", "12"},
                {"DECLARE x INTEGER; x INTEGER; BEGIN :r := 1; END;", "E19212"},
        {"BEGIN y := 1; END;", "E19212"},
        {"DECLARE x NOSUCHTYPE; BEGIN :r := 1; END;", "E19212"},
        {"DECLARE d DATE := TRUE; BEGIN :r := 1; END;", "E19212"},
        {"DECLARE x INTEGER NOT NULL; BEGIN :r := 1; END;", "E19212"},
        {"DECLARE x INTEGER NOT NULL := 1; BEGIN x := NULL; :r := x; END;", "E16005"},
        {"DECLARE x INTEGER NOT NULL := 1; BEGIN x := x + 1; :r := x; END;", "2"},
        {"DECLARE x INTEGER := 1; BEGIN BEGIN :r := x; END; END;", "1"},
        {"DECLARE s VARCHAR(10) := 'abc'; n NUMERIC(10,2) := '12.5'; BEGIN :r := s || n; END;", "abc12.5"},
        {"DECLARE TYPE t IS RECORD (a INTEGER); BEGIN :r := 'typed'; END;", "typed"},
    };
    // The count has to be taken here, where cases is still an array; inside check() it is a
    // pointer and sizeof would give the pointer's size.
    check(cases, sizeof cases / sizeof *cases);
}

// Compile errors share the answer E19212, and the specific reason stands in the error text. These
// rows pin that inner code, so that a block refused for another reason than the intended one does
// not pass.
TEST_F(PlCompilerE2E, ErrorsOfDeclarations) {
    ASSERT_NO_FATAL_FAILURE(boot());
    // A type of its own instead of Case, because the second string is not the answer but a code to
    // look for in rep.error.
    struct {
        const char* block;
        const char* code;  // the collected error's code in the reply's lines
    } cases[] = {
        {"DECLARE x INTEGER; x INTEGER; BEGIN :r := 1; END;", "E19173"},
        {"DECLARE x CONSTANT INTEGER := 5; BEGIN x := 6; :r := x; END;", "E19174"},
        {"BEGIN FOR i IN 1 .. 2 LOOP i := 5; END LOOP; END;", "E19174"},
        {"BEGIN y := 1; END;", "E19156"},
        {"DECLARE x NOSUCHTYPE; BEGIN :r := 1; END;", "E17002"},
        {"DECLARE d DATE := TRUE; BEGIN :r := 1; END;", "E17075"},
        {"DECLARE x INTEGER NOT NULL; BEGIN :r := 1; END;", "E16005"},
        {"DECLARE t TINYINT := 300; BEGIN :r := 1; END;", "E17005"},
        {"DECLARE i INTEGER := 'abc'; BEGIN :r := 1; END;", "E17003"},
        {"DECLARE b BOOLEAN := 2; BEGIN :r := 1; END;", "E19076"},
        {"DECLARE e EXCEPTION 50000; BEGIN :r := 1; END;", "E19152"},
        {"BEGIN FUNCTION f(a INTEGER, b INTEGER) RETURN INTEGER IS BEGIN RETURN a; END; :r := f(1, b => 2); END;", "E9030"},
        {"BEGIN FUNCTION f(a INTEGER, b INTEGER) RETURN INTEGER IS BEGIN RETURN a; END; :r := f(1); END;", "E9031"},
        {"BEGIN FUNCTION f(a INTEGER) RETURN INTEGER IS BEGIN RETURN a; END; :r := f(1, 2); END;", "E10019"},
        {"DECLARE x INTEGER; BEGIN PROCEDURE p(o OUT BIGINT) IS BEGIN o := 1; END; p(x); END;", "E10074"},
    };
    for (auto& c : cases) {
        Reply rep = run_block(dba, c.block);
        EXPECT_EQ(rep.answer, "E19212") << c.block;
        // A substring search, so the text may hold further lines and positions. The argument rows
        // differ by it: f(1) for two parameters gives E9031, f(1, 2) for one gives E10019, and a
        // positional argument followed by a named one gives E9030.
        EXPECT_NE(rep.error.find(c.code), std::string::npos) << c.block << "\n" << rep.error;
    }
}

// Many rows pin three-valued logic, where ELSE is taken for unknown as well as for false. With x =
// 2, x IN (1, NULL) is unknown because 2 = NULL is unknown, and NOT keeps it unknown, so both
// tests fail and ELSE answers. A null b still gives a definite result in b AND FALSE (false) and b
// OR TRUE (true). CASE x WHEN NULL differs from 1 = NULL: it does match a null x.
TEST_F(PlCompilerE2E, Expressions) {
    ASSERT_NO_FATAL_FAILURE(boot());
    // The arithmetic rows fix the edges: INTEGER 2147483647 + 1 wraps to -2147483648, 7 / 2 keeps
    // its fraction as 3.5, MOD(-7, 2) takes the sign of the dividend, and 2.7 assigned to an
    // INTEGER is cut to 2. LEAST and GREATEST are null as soon as one argument is null, whereas
    // 300 for a TINYINT is an error, not a wrap.
    const Case cases[] = {
        {"DECLARE i INTEGER := 2147483647; BEGIN i := i + 1; :r := i; END;", "-2147483648"},
        {"BEGIN :r := 7 / 2; END;", "3.5"},
        {"DECLARE i INTEGER := 0; BEGIN :r := 1 / i; END;", "E19005"},
        {"BEGIN :r := MOD(-7, 2); END;", "-1"},
        {"DECLARE i INTEGER; BEGIN :r := NVL(TO_CHAR(i + 1), 'null'); END;", "null"},
        {"BEGIN IF 'ab' < 'ab ' THEN :r := 'lt'; ELSE :r := 'ge'; END IF; END;", "lt"},
        {"DECLARE b BOOLEAN; BEGIN IF b AND FALSE THEN :r := 't'; ELSIF NOT (b OR TRUE) THEN :r := 'x'; ELSE :r := 'f'; END IF; END;", "f"},
        {"BEGIN IF 1 = NULL THEN :r := 't'; ELSE :r := 'unknown'; END IF; END;", "unknown"},
        {"DECLARE b BOOLEAN; BEGIN IF NOT (b AND TRUE) THEN :r := 't'; ELSE :r := 'unknown'; END IF; END;", "unknown"},
        {"DECLARE b BOOLEAN; BEGIN IF NOT (b OR FALSE) THEN :r := 't'; ELSE :r := 'unknown'; END IF; END;", "unknown"},
        {"DECLARE b BOOLEAN; BEGIN IF NOT (b AND FALSE) THEN :r := 't'; END IF; END;", "t"},
        {"DECLARE b BOOLEAN; BEGIN IF NOT (b OR TRUE) THEN :r := 't'; ELSE :r := 'f'; END IF; END;", "f"},
        {"DECLARE x INTEGER; BEGIN IF NOT x > 1 THEN :r := 't'; ELSE :r := 'unknown'; END IF; END;", "unknown"},
        {"DECLARE x INTEGER; BEGIN IF NOT (NOT x > 1) THEN :r := 't'; ELSE :r := 'unknown'; END IF; END;", "unknown"},
        {"DECLARE x INTEGER := 0; BEGIN IF NOT x > 1 THEN :r := 't'; END IF; END;", "t"},
        {"DECLARE x INTEGER := 3; BEGIN :r := CASE x WHEN 1 THEN 'one' END; END;", "-"},
        {"DECLARE x INTEGER; BEGIN :r := CASE x WHEN NULL THEN 'null' ELSE 'other' END; END;", "null"},
        {"DECLARE x INTEGER := 2; BEGIN :r := CASE WHEN x > 1 THEN 'big' ELSE 'small' END; END;", "big"},
        {"DECLARE x INTEGER; BEGIN :r := COALESCE(x, NULL, 3); END;", "3"},
        {"DECLARE x INTEGER; BEGIN :r := NVL2(x, 'set', 'unset'); END;", "unset"},
        {"BEGIN :r := LEAST(3, 1.5, 2); END;", "1.5"},
        {"BEGIN :r := GREATEST(3, 7, 2); END;", "7"},
        {"DECLARE x INTEGER; BEGIN :r := LEAST(1, x); END;", "-"},
        {"DECLARE x INTEGER; BEGIN :r := GREATEST(x, 2, 1); END;", "-"},
        {"DECLARE x INTEGER; BEGIN :r := NVL(x, 0) + NVL2(x, 1, 2); END;", "2"},
        {"BEGIN :r := CAST('12' AS INTEGER) + 1; END;", "13"},
        {"DECLARE x INTEGER := 2; BEGIN IF x NOT IN (1, 3) THEN :r := 'out'; END IF; END;", "out"},
        {"DECLARE x INTEGER; BEGIN IF x NOT IN (1, 3) THEN :r := 'out'; ELSE :r := 'not'; END IF; END;", "not"},
        {"DECLARE x INTEGER := 3; BEGIN IF x IN (1, 3) THEN :r := 'in'; END IF; END;", "in"},
        {"DECLARE x INTEGER := 2; BEGIN IF x IN (1, NULL) THEN :r := 'in'; ELSIF NOT x IN (1, NULL) THEN :r := 'out'; "
         "ELSE :r := 'unknown'; END IF; END;", "unknown"},
        {"DECLARE x INTEGER := 2; BEGIN IF NOT x IN (1, 3) THEN :r := 'out'; END IF; END;", "out"},
        {"DECLARE x INTEGER := 2; BEGIN IF x BETWEEN 1 AND 3 THEN :r := 'in'; END IF; END;", "in"},
        {"DECLARE x INTEGER := 5; BEGIN IF NOT x BETWEEN 1 AND 3 THEN :r := 'out'; END IF; END;", "out"},
        {"DECLARE x INTEGER := 2; BEGIN IF x BETWEEN NULL AND 3 THEN :r := 'in'; ELSE :r := 'unknown'; END IF; END;", "unknown"},
        {"DECLARE b BOOLEAN := 'T'; BEGIN IF b THEN :r := 'T'; END IF; END;", "T"},
        {"DECLARE b BOOLEAN := 'UNKNOW'; BEGIN IF NOT b THEN :r := 'F'; END IF; END;", "F"},
        {"DECLARE b BOOLEAN := 1; BEGIN IF b THEN :r := '1'; END IF; END;", "1"},
        {"DECLARE b BOOLEAN := 0; BEGIN IF NOT b THEN :r := '0'; END IF; END;", "0"},
        {"DECLARE b BOOLEAN := 2; BEGIN :r := 'x'; END;", "E19212"},
        {"BEGIN IF (1 = NULL) IS UNKNOWN THEN :r := 'null'; END IF; END;", "null"},
        {"DECLARE i INTEGER := 2.7; BEGIN :r := i; END;", "2"},
        {"DECLARE t TINYINT := 300; BEGIN :r := t; END;", "E19212"},
        {"BEGIN :r := SUBSTR('abcdef', 2, 3); END;", "bcd"},
        {"BEGIN :r := TO_CHAR(12); END;", "12"},
        {"DECLARE d DATE := DATE '2024-01-02'; BEGIN IF d = DATE '2024-01-02' THEN :r := 'eq'; END IF; END;", "eq"},
        {"BEGIN :r := -(3); END;", "-3"},
    };
    check(cases, sizeof cases / sizeof *cases);
}

// Jumps have to leave inner blocks properly: EXIT l goes through a block with WHEN OTHERS without
// being caught, and GOTO done skips the rest of the inner block, so :r is still null for COALESCE.
// An answer of "" means the block ended normally without assigning :r, as with a CASE statement
// that has no matching branch and no ELSE.
TEST_F(PlCompilerE2E, ControlFlow) {
    // The limit is there for the endless LOOP row, which must stop with E21092 instead of never
    // returning. The other rows stay far below 1000 passes.
    ASSERT_NO_FATAL_FAILURE(boot("max_loop_num = 1000;"));
    // FOR bounds are taken once: n := 10 inside the loop leaves 1 .. n at 3 passes. The ranges
    // touching the ends of INTEGER must stop without stepping past them: 2147483640 .. 2147483647
    // is 8 passes, and a counter that wrapped would never finish. CONTINUE at i = 2 gives 1 + 3 +
    // 4 + 5 = 13.
    const Case cases[] = {
        {"DECLARE n INTEGER := 0; BEGIN FOR i IN 1 .. 0 LOOP n := n + 1; END LOOP; :r := n; END;", "0"},
        {"DECLARE s VARCHAR(20) := ''; BEGIN FOR i IN REVERSE 1 .. 3 LOOP s := s || i; END LOOP; :r := s; END;", "321"},
        {"DECLARE n INTEGER := 3; c INTEGER := 0; BEGIN FOR i IN 1 .. n LOOP n := 10; c := c + 1; END LOOP; :r := c; END;", "3"},
        {"DECLARE c INTEGER := 0; BEGIN FOR i IN 2147483640 .. 2147483647 LOOP c := c + 1; END LOOP; :r := c; END;", "8"},
        {"DECLARE c INTEGER := 0; BEGIN FOR i IN REVERSE -2147483648 .. -2147483646 LOOP c := c + 1; END LOOP; :r := c; END;", "3"},
        {"DECLARE c BIGINT := 0; b BIGINT := 5000000000; BEGIN FOR i IN b .. b + 2 LOOP c := i; END LOOP; :r := c; END;", "5000000002"},
        {"BEGIN FOR i IN 1 .. 2 LOOP i := 5; END LOOP; END;", "E19212"},
        {"DECLARE n INTEGER := 0; BEGIN WHILE n < 5 LOOP n := n + 1; END LOOP; :r := n; END;", "5"},
        {"DECLARE n INTEGER := 0; BEGIN LOOP n := n + 1; EXIT WHEN n = 4; END LOOP; :r := n; END;", "4"},
        {"DECLARE n INTEGER := 0; BEGIN <<outer>> LOOP LOOP n := n + 1; EXIT outer WHEN n > 2; END LOOP; END LOOP; :r := n; END;", "3"},
        {"DECLARE s INTEGER := 0; BEGIN FOR i IN 1 .. 5 LOOP IF i = 2 THEN CONTINUE; END IF; s := s + i; END LOOP; :r := s; END;", "13"},
        {"DECLARE s INTEGER := 0; BEGIN <<outer>> FOR i IN 1 .. 3 LOOP FOR j IN 1 .. 3 LOOP IF j = 2 THEN CONTINUE outer; END IF; "
         "s := s + 1; END LOOP; END LOOP; :r := s; END;", "3"},
        {"DECLARE n INTEGER := 0; BEGIN <<again>> n := n + 1; IF n < 3 THEN GOTO again; END IF; :r := n; END;", "3"},
        {"DECLARE n INTEGER := 0; BEGIN GOTO done; n := 9; <<done>> :r := n; END;", "0"},
        {"BEGIN :r := 'before'; RETURN; :r := 'after'; END;", "before"},
        {"BEGIN BEGIN GOTO done; :r := 'inside'; END; <<done>> :r := COALESCE(:r, 'out'); END;", "out"},
        {"DECLARE n INTEGER := 0; BEGIN <<l>> LOOP BEGIN n := n + 1; EXIT l WHEN n = 3; EXCEPTION WHEN OTHERS THEN NULL; END; "
         "END LOOP; :r := n; END;", "3"},
        {"DECLARE n INTEGER := 0; BEGIN LOOP BEGIN n := n + 1; IF n = 2 THEN RETURN; END IF; END; END LOOP; END;", ""},
        {"DECLARE x INTEGER := 2; BEGIN CASE x WHEN 1 THEN :r := 'one'; WHEN 2 THEN :r := 'two'; END CASE; END;", "two"},
        {"DECLARE x INTEGER := 5; BEGIN CASE x WHEN 1 THEN :r := 'one'; END CASE; END;", ""},
        {"DECLARE x INTEGER := 5; BEGIN CASE WHEN x > 3 THEN :r := 'big'; ELSE :r := 'small'; END CASE; END;", "big"},
        {"DECLARE n INTEGER := 0; BEGIN LOOP n := n + 1; END LOOP; END;", "E21092"},
        {"BEGIN GOTO nowhere; END;", "E19212"},
        {"BEGIN EXIT; END;", "E19212"},
    };
    check(cases, sizeof cases / sizeof *cases);
}

TEST_F(PlCompilerE2E, Calls) {
    ASSERT_NO_FATAL_FAILURE(boot());
    // Defaults and named arguments: f(2) is 2 * 10 and f(b => 3, a => 1) is 1 * 3, together 23. In
    // p(x, x) both parameters stand for the same variable: o := 7 sets x to 7, then io + 1 reads
    // that 7 and leaves 8; separate copies would give 7 or 2. Function a calls b, which is
    // declared after it. Endless recursion in d must end in E19007 with the session intact.
    const Case cases[] = {
        {"DECLARE x INTEGER; BEGIN FUNCTION f(a INTEGER, b INTEGER := 10) RETURN INTEGER IS BEGIN RETURN a * b; END; "
         ":r := f(2) + f(b => 3, a => 1); END;", "23"},
        {"DECLARE x INTEGER := 1; BEGIN PROCEDURE p(o OUT INTEGER, io IN OUT INTEGER) IS BEGIN o := 7; io := io + 1; END; "
         "p(x, x); :r := x; END;", "8"},
        {"DECLARE x INTEGER; y INTEGER := 5; BEGIN PROCEDURE p(o OUT INTEGER) IS BEGIN o := y * 2; END; p(x); :r := x; END;", "10"},
        {"BEGIN FUNCTION a(n INTEGER) RETURN INTEGER IS BEGIN RETURN b(n) + 1; END; "
         "FUNCTION b(n INTEGER) RETURN INTEGER IS BEGIN RETURN n * 10; END; :r := a(4); END;", "41"},
        {"BEGIN FUNCTION fact(n INTEGER) RETURN BIGINT IS BEGIN IF n <= 1 THEN RETURN 1; END IF; RETURN n * fact(n - 1); END; "
         ":r := fact(10); END;", "3628800"},
        {"BEGIN FUNCTION f(a INTEGER, b INTEGER) RETURN INTEGER IS BEGIN RETURN a; END; :r := f(1, b => 2); END;", "E19212"},
        {"BEGIN FUNCTION f(a INTEGER, b INTEGER) RETURN INTEGER IS BEGIN RETURN a; END; :r := f(1); END;", "E19212"},
        {"BEGIN FUNCTION f(a INTEGER) RETURN INTEGER IS BEGIN RETURN a; END; :r := f(1, 2); END;", "E19212"},
        {"DECLARE x INTEGER; BEGIN PROCEDURE p(o OUT BIGINT) IS BEGIN o := 1; END; p(x); END;", "E19212"},
        {"BEGIN FUNCTION d(n INTEGER) RETURN INTEGER IS BEGIN RETURN d(n + 1); END; :r := d(1); END;", "E19007"},
    };
    check(cases, sizeof cases / sizeof *cases);
}

TEST_F(PlCompilerE2E, Exceptions) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const Case cases[] = {
        {"DECLARE i INTEGER := 0; BEGIN i := 1 / i; EXCEPTION WHEN ZERO_DIVIDE THEN :r := 'zd'; END;", "zd"},
        {"BEGIN RAISE NO_DATA_FOUND; EXCEPTION WHEN NO_DATA_FOUND THEN :r := 'ndf'; END;", "ndf"},
        {"BEGIN RAISE TOO_MANY_ROWS; EXCEPTION WHEN OTHERS THEN :r := 'others'; END;", "others"},
        {"BEGIN RAISE DUP_VAL_ON_INDEX; EXCEPTION WHEN DUP_VAL_ON_INDEX THEN :r := 'dup'; END;", "dup"},
        {"DECLARE e1 EXCEPTION; e2 EXCEPTION; BEGIN RAISE e2; EXCEPTION WHEN e1 THEN :r := 'e1'; WHEN e2 THEN :r := 'e2'; END;", "e2"},
        {"DECLARE e1 EXCEPTION; e2 EXCEPTION; BEGIN RAISE e2; END;", "E50002"},
        {"DECLARE e EXCEPTION 50000; BEGIN :r := 1; END;", "E19212"},
        {"DECLARE e EXCEPTION; PRAGMA EXCEPTION_INIT(e, -20001); BEGIN RAISE e; EXCEPTION WHEN e THEN :r := 'init'; END;", "init"},
        {"DECLARE e EXCEPTION; PRAGMA EXCEPTION_INIT(e, 0); BEGIN :r := 1; END;", "E10114"},
        {"DECLARE e EXCEPTION; PRAGMA EXCEPTION_INIT(e, 100000); BEGIN :r := 1; END;", "E10114"},
        {"DECLARE PRAGMA EXCEPTION_INIT(nosuch, 20001); BEGIN :r := 1; END;", "E19236"},
        {"BEGIN PROCEDURE p IS e EXCEPTION; PRAGMA EXCEPTION_INIT(e, 0); BEGIN NULL; END; p; END;", "E10114"},
        {"BEGIN PROCEDURE p IS PRAGMA EXCEPTION_INIT(e, 1); BEGIN NULL; END; p; END;", "E19236"},
        {"DECLARE s VARCHAR(10); BEGIN PROCEDURE p IS e EXCEPTION; PRAGMA EXCEPTION_INIT(e, 20002); BEGIN RAISE e; "
         "EXCEPTION WHEN e THEN s := 'nested'; END; p; :r := s; END;", "nested"},
        {"DECLARE i INTEGER := 0; BEGIN BEGIN i := 1 / i; EXCEPTION WHEN ZERO_DIVIDE THEN RAISE NO_DATA_FOUND; END; "
         "EXCEPTION WHEN NO_DATA_FOUND THEN :r := 'outer'; END;", "outer"},
        {"DECLARE s VARCHAR(20) := ''; BEGIN BEGIN RAISE NO_DATA_FOUND; EXCEPTION WHEN OTHERS THEN s := s || 'h'; FINALLY s := s || 'f'; END; "
         "BEGIN s := s || 'n'; EXCEPTION WHEN OTHERS THEN s := s || 'x'; FINALLY s := s || 'y'; END; :r := s; END;", "hfn"},
        {"BEGIN BEGIN RAISE NO_DATA_FOUND; EXCEPTION WHEN OTHERS THEN RAISE; END; EXCEPTION WHEN NO_DATA_FOUND THEN :r := 're'; END;", "re"},
        {"BEGIN RAISE nosuch; END;", "E19212"},
    };
    check(cases, sizeof cases / sizeof *cases);
}

// A user message reaches the client cut at 255 bytes on a character
// boundary; an unhandled error points at the failing statement's line.
TEST_F(PlCompilerE2E, MessagesAndPositions) {
    ASSERT_NO_FATAL_FAILURE(boot());
    std::string msg;
    for (int i = 0; i < 100; i++) msg += "\xE4\xB8\xAD";  // 300 bytes of 3-byte characters
    Reply rep = run_block(dba, "DECLARE e EXCEPTION; BEGIN RAISE e '" + msg + "'; END;");
    // Fatal, because the lines below take the error text apart and rely on its layout.
    ASSERT_EQ(rep.answer, "E50001") << rep.error;
    // The first "] " closes the prefix with code and position; what follows is the user's message.
    size_t at = rep.error.find("] ");
    ASSERT_NE(at, std::string::npos);
    std::string text = rep.error.substr(at + 2);
    // 255 bytes are exactly 85 characters of 3 bytes, so the plain substr ends on a character
    // boundary too.
    EXPECT_EQ(text, msg.substr(0, 255)) << text.size();

    rep = run_block(dba, "DECLARE i INTEGER := 0;\nBEGIN\n  i := i + 1;\n  i := 1 / (i - 1);\nEND;");
    EXPECT_EQ(rep.answer, "E19005");
    // The prefix stops at "C", which fixes the line and leaves the column open.
    EXPECT_EQ(rep.error.rfind("[E19005 L4 C", 0), 0u) << rep.error;

    // Three errors on three lines: one reply, one line each.
    rep = run_block(dba, "DECLARE x INTEGER;\nBEGIN\n  y := 1;\n  x := 'abc' + TRUE;\n  GOTO nowhere;\n  :r := 'ran';\nEND;");
    EXPECT_EQ(rep.answer, "E19212") << rep.error;
    size_t lines = 0;
    // Each collected error begins with "\r\n\t"; moving p past these 3 characters keeps find from
    // returning the same place forever.
    for (size_t p = 0; (p = rep.error.find("\r\n\t", p)) != std::string::npos; p += 3) lines++;
    EXPECT_EQ(lines, 3u) << rep.error;
    // The compiler has to go on after an error to report all three: the undeclared y, the sum with
    // TRUE and the missing label. The space after the number keeps "L3 " from matching a longer
    // line number.
    for (const char* line : {"L3 ", "L4 ", "L5 "}) EXPECT_NE(rep.error.find(line), std::string::npos) << rep.error;
}

TEST_F(PlCompilerE2E, OutParametersByIndex) {
    ASSERT_NO_FATAL_FAILURE(boot());
    // Value-initialised, so the fields not set below are zero or null; a and b carry no input
    // data, only a place for the result.
    DlParam a{};
    a.type = 5;
    a.kind = 1;
    a.name = (char*)"a";
    DlParam b{};
    b.type = 6;
    b.kind = 1;
    b.name = (char*)"b";
    // 5000000000 does not fit in 32 bits, so b comes back right only if the full 64-bit value
    // travels.
    Reply rep = run_block(dba, "BEGIN :a := 40 + 2; :b := 5000000000; :r := 'x'; END;", {a, b});
    ASSERT_EQ(rep.answer, "x") << rep.error;
    int32_t type = 0;
    // Positions start at 1 and follow the order of the list given to run_block: a is 1, b is 2.
    // The type returned tells which member of the value to read, i4 for 5 and i8 for 6.
    LMVar* v = dl_get_out_param(rep.res, 1, &type);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(type, 5);
    EXPECT_EQ(v->value.i4, 42);
    v = dl_get_out_param(rep.res, 2, &type);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(type, 6);
    EXPECT_EQ(v->value.i8, 5000000000LL);
    // A request parameter read as a constant, and one passed as OUT.
    DlParam c{};
    c.type = 5;
    c.kind = 1;
    c.name = (char*)"c";
    // c.data points at this local, so it has to live until run_block has sent the request.
    int32_t seven = 7;
    c.len = 4;
    c.data = (char*)&seven;
    // One request parameter goes in and another out: :c is 7, p stores 7 * 3 = 21 in :a, and :r
    // shows that :c itself is unchanged.
    rep = run_block(dba, "BEGIN PROCEDURE p(o OUT INTEGER, i INTEGER) IS BEGIN o := i * 3; END; p(:a, :c); :r := :c; END;", {a, c});
    ASSERT_EQ(rep.answer, "7") << rep.error;
    v = dl_get_out_param(rep.res, 1, &type);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->value.i4, 21);
}

// The loop guard's progress messages reach the client library in arrival
// order, beside the block's OUT value.
TEST_F(PlCompilerE2E, LoopMessagesArriveInOrder) {
    ASSERT_NO_FATAL_FAILURE(boot("max_loop_num = 0;"));
    Reply rep = run_block(dba, "DECLARE i INTEGER := 0; BEGIN WHILE i < 2000000 LOOP i := i + 1; END LOOP; :r := i; END;");
    EXPECT_EQ(rep.answer, "2000000") << rep.error;
    // Fatal, so that the two index accesses below stay in range. With max_loop_num = 0 the loop is
    // not stopped, and 2000000 passes give one message per million.
    ASSERT_EQ(rep.msgs.size(), 2u);
    EXPECT_EQ(rep.msgs[0], "LOOP_NUM(1000000)");
    EXPECT_EQ(rep.msgs[1], "LOOP_NUM(2000000)");
}

// Names of the catalog in a block: a column's type by %TYPE, a sequence's
// NEXTVAL. What a nested procedure's parameter defaults call is part of the
// block's requirements, checked before the block runs: a user without the
// right to the sequence the default takes from cannot run the block, even
// where no call uses the default.
TEST_F(PlCompilerE2E, CatalogNamesInBlocks) {
    set_password("GUEST", "Guest pass 4");
    ASSERT_NO_FATAL_FAILURE(boot());
    DBLkResult* res = dl_direct_execute(dba, "CREATE SEQUENCE S1");
    // err_text may be null, hence the fallback to an empty string in the message.
    ASSERT_EQ(res->ok, 1) << (res->err_text ? res->err_text : "");
    // p(1) supplies the argument, so the default is not needed by this call. Both users run this
    // same text; only their rights differ.
    const char* block = "BEGIN PROCEDURE p(a BIGINT := SYSDBA.S1.NEXTVAL) IS BEGIN NULL; END; p(1); :r := 'ran'; END;";
    EXPECT_EQ(run_block(dba, block).answer, "ran");
    // A column's type by table.column%TYPE.
    res = dl_direct_execute(dba, "CREATE TABLE T1 (C NUMERIC(6,2), V VARCHAR(3))");
    ASSERT_EQ(res->ok, 1) << (res->err_text ? res->err_text : "");
    // The variable takes scale 2 from the column, so 1.234 is stored as 1.23.
    EXPECT_EQ(run_block(dba, "DECLARE n T1.C%TYPE := 1.234; BEGIN :r := n; END;").answer, "1.23");
    // The length comes from the column as well: four characters do not fit VARCHAR(3), which fails
    // at run time with E17090. The unknown column in the next block is a compile error instead.
    EXPECT_EQ(run_block(dba, "DECLARE v SYSDBA.T1.V%TYPE; BEGIN v := 'abcd'; END;").answer, "E17090");
    EXPECT_EQ(run_block(dba, "DECLARE v T1.NOSUCH%TYPE; BEGIN NULL; END;").answer, "E19212");
    // NEXTVAL in a block; CURRVAL is no name of a block.
    EXPECT_EQ(run_block(dba, "DECLARE a BIGINT := S1.NEXTVAL; b BIGINT := SYSDBA.S1.NEXTVAL; BEGIN :r := b - a; END;").answer, "1");
    EXPECT_EQ(run_block(dba, "BEGIN :r := S1.CURRVAL; END;").answer, "E19212");
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    // The right to draw from the sequence is the block's requirement.
    Reply g = run_block(guest, "BEGIN :r := SYSDBA.S1.NEXTVAL; END;");
    // Direct use of the sequence without the right answers with an error code of its own. The two
    // checks together accept an E1 code but rule out the general compile error.
    EXPECT_EQ(g.answer.substr(0, 2), "E1") << g.error;
    EXPECT_NE(g.answer, "E19212") << g.error;
    Reply rep = run_block(guest, block);
    // The same missing right, reached through a parameter default, is reported as a compile error,
    // with the actual cause on a detail line starting "\t[E".
    EXPECT_EQ(rep.answer, "E19212") << rep.error;
    EXPECT_NE(rep.error.find("\t[E"), std::string::npos) << rep.error;
    EXPECT_EQ(run_block(guest, "BEGIN :r := 'alive'; END;").answer, "alive");
}

TEST_F(PlCompilerE2E, BadInputLeavesTheSessionUsable) {
    ASSERT_NO_FATAL_FAILURE(boot());
    // A million brackets: a parser that recursed without a limit would run out of stack and take
    // the server down. The block must get an ordinary error reply.
    std::string deep = "BEGIN :r := " + std::string(500000, '(') + "1" + std::string(500000, ')') + "; END;";
    Reply rep = run_block(dba, deep);
    // Any error code will do. A lost connection is still caught, since that answer starts with
    // "c"; an empty answer is caught too, as index 0 then yields the null character.
    EXPECT_EQ(rep.answer[0], 'E') << rep.answer;
    // The string literal is never closed, so the text ends inside a token.
    rep = run_block(dba, "BEGIN :r := 'cut");
    EXPECT_EQ(rep.answer[0], 'E') << rep.answer;
    // 5000 declarations, v0 to v4999, are more than a block may have; the reply must be an error.
    std::string many = "DECLARE ";
    for (int i = 0; i < 5000; i++) many += "v" + std::to_string(i) + " INTEGER; ";
    rep = run_block(dba, many + "BEGIN :r := 1; END;");
    EXPECT_EQ(rep.answer[0], 'E') << rep.answer;
    // Finds the nesting limit from both sides: 100 levels run and answer "deep".
    std::string nest;
    for (int i = 0; i < 100; i++) nest += "BEGIN ";
    nest += ":r := 'deep';";
    for (int i = 0; i < 100; i++) nest += " END;";
    EXPECT_EQ(run_block(dba, nest).answer, "deep");
    // One more pair around the same text makes 101 levels, which is refused with E10010.
    nest = "BEGIN " + nest + " END;";
    EXPECT_EQ(run_block(dba, nest).answer, "E10010");
    EXPECT_EQ(run_block(dba, "BEGIN :r := 'alive'; END;").answer, "alive");
}

}  // namespace
