// The SQL runner: its statement splitting (whole and piece by piece), its
// table layout, and the program itself against the real executable (plain,
// RESULT=CHAR, "~tls~" with the server's certificate checked, "~ssl~",
// errors with their statement, -f, stopping at the first error,
// NULL against the text 'NULL', each type's text form, the prompt on a
// terminal, statuses).
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tools/sqlrun/sqlrun.h"

namespace {

TEST(SqlrunSplit, StatementsEndOutsideQuotesCommentsAndBlocks) {
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> want;
    } cases[] = {
        {"plain list", "SELECT 1; SELECT 2;\nSELECT 3", {"SELECT 1", "SELECT 2", "SELECT 3"}},
        {"quotes hold ;", "SELECT 'a;b', \"c;d\" FROM t; SELECT 'it''s;'", {"SELECT 'a;b', \"c;d\" FROM t", "SELECT 'it''s;'"}},
        {"comments hold ; and are dropped when alone",
         "-- a; b\nSELECT 1 /* x; y */;\n/* only; a comment */;\n-- tail",
         {"-- a; b\nSELECT 1 /* x; y */"}},
        {"blank statements dropped", ";;  ;\n", {}},
        {"transaction BEGIN is a statement", "BEGIN; BEGIN WORK; BEGIN TRANSACTION;", {"BEGIN", "BEGIN WORK", "BEGIN TRANSACTION"}},
        {"block up to the / line",
         "DECLARE x INT; BEGIN x := 1; END;\n/\nSELECT 2;",
         {"DECLARE x INT; BEGIN x := 1; END;", "SELECT 2"}},
        {"anonymous BEGIN block", "begin\n  insert into t values(1);\nend;\n  /  \nselect 1", {"begin\n  insert into t values(1);\nend;", "select 1"}},
        {"create or replace procedure",
         "create or replace procedure p() as begin null; end;\n/\n",
         {"create or replace procedure p() as begin null; end;"}},
        {"a / inside a line is division", "SELECT 4 / 2;", {"SELECT 4 / 2"}},
        {"create or replace force procedure",
         "CREATE OR REPLACE FORCE PROCEDURE p AS BEGIN NULL; NULL; END;\n/\nSELECT 1;",
         {"CREATE OR REPLACE FORCE PROCEDURE p AS BEGIN NULL; NULL; END;", "SELECT 1"}},
        {"create noforce editionable function", "create noforce editionable function f return int as begin return 1; end;\n/\n",
         {"create noforce editionable function f return int as begin return 1; end;"}},
        {"package body and trigger", "CREATE PACKAGE BODY K AS x INT; END K;\n/\nCREATE TRIGGER T BEFORE INSERT ON A BEGIN NULL; END;\n/\n",
         {"CREATE PACKAGE BODY K AS x INT; END K;", "CREATE TRIGGER T BEFORE INSERT ON A BEGIN NULL; END;"}},
        {"create or replace force view is a statement", "CREATE OR REPLACE FORCE VIEW V AS SELECT 1 FROM T; SELECT 2;",
         {"CREATE OR REPLACE FORCE VIEW V AS SELECT 1 FROM T", "SELECT 2"}},
        {"a / line ends a plain statement", "SELECT 1\n/\nSELECT 2", {"SELECT 1", "SELECT 2"}},
        {"an unterminated quote runs to the end", "SELECT 'a; b", {"SELECT 'a; b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_statements(c.script), c.want) << c.what;
}

// Fed a line at a time (as a terminal or a pipe gives it), the script is
// cut into the same statements as when whole, each as soon as it ends, with
// the line it starts on; what is not ended yet waits.
TEST(SqlrunSplit, PieceByPieceGivesTheSameStatementsAsTheyEnd) {
    const std::string script =
        "SELECT 1; SELECT\n"
        "  'a;\n"
        "b' FROM T;\n"
        "-- note; here\n"
        "DECLARE x INT;\n"
        "BEGIN x := 1; END;\n"
        "/\n"
        "SELECT 2\n";
    struct Ready {
        size_t after_line;  // complete once this many lines arrived (9: the end of input)
        std::string text;
        int line;
    } want[] = {
        {1, "SELECT 1", 1},
        {3, "SELECT\n  'a;\nb' FROM T", 1},
        {7, "-- note; here\nDECLARE x INT;\nBEGIN x := 1; END;", 4},
        {9, "SELECT 2", 8},
    };
    std::vector<Statement> got;
    std::vector<size_t> got_after;
    std::string pending;
    int line = 1;
    bool line_start = true;
    size_t lines = 0;
    auto take = [&](bool at_end) {
        size_t before = got.size();
        size_t used = take_statements(pending, at_end, line, line_start, &got);
        for (size_t k = 0; k < used; k++)
            if (pending[k] == '\n') line++;
        if (used) line_start = pending[used - 1] == '\n';
        pending.erase(0, used);
        for (size_t k = before; k < got.size(); k++) got_after.push_back(lines);
    };
    for (size_t at = 0; at < script.size();) {
        size_t e = script.find('\n', at) + 1;
        pending += script.substr(at, e - at);
        at = e;
        lines++;
        take(false);
    }
    lines++;
    take(true);
    ASSERT_EQ(got.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].text, want[i].text);
        EXPECT_EQ(got[i].line, want[i].line) << want[i].text;
        EXPECT_EQ(got_after[i], want[i].after_line) << want[i].text;
    }
    std::vector<std::string> whole;
    for (const Ready& w : want) whole.push_back(w.text);
    EXPECT_EQ(split_statements(script), whole);
}

TEST(SqlrunTable, NullIsNeverAText) {
    struct Case {
        const char* value;
        const char* shown;
    } cases[] = {
        {"NULL", "'NULL'"}, {"null", "null"}, {"'x'", "'''x'''"}, {"it's", "it's"}, {"", ""}, {"NULLS", "NULLS"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown_text(c.value), c.shown) << c.value;
}

TEST(SqlrunTable, ColumnsPadToTheirWidestCellInCharacters) {
    ResultTable t;
    t.heads = {"NAME", "N"};
    t.rows = {{"h\xC3\xA9llo", "7"}, {"", "1234"}};
    t.nulls = {{false, false}, {true, false}};
    EXPECT_EQ(t.render(),
              "NAME  | N\n"
              "------+-----\n"
              "h\xC3\xA9llo | 7\n"
              "NULL  | 1234\n"
              "(2 rows)\n");
    t.rows.pop_back();
    t.nulls.pop_back();
    EXPECT_NE(t.render().find("(1 row)\n"), std::string::npos);
    // A Chinese character takes two cells, a combining mark none.
    ResultTable z;
    z.heads = {"名称", "N"};
    z.rows = {{"中文字", "1"}, {"ab", "22"}, {"e\xCC\x81", "3"}};
    z.nulls = {{false, false}, {false, false}, {false, false}};
    EXPECT_EQ(z.render(),
              "名称   | N\n"
              "-------+---\n"
              "中文字 | 1\n"
              "ab     | 22\n"
              "e\xCC\x81      | 3\n"
              "(3 rows)\n");
    EXPECT_EQ(z.render_expanded().rfind("-[ RECORD 1 ]-\n名称 | 中文字\nN    | 1\n-[ RECORD 2 ]-\n", 0), 0u)
        << z.render_expanded();
}

TEST(SqlrunTable, LobCellsAndErrorPlaces) {
    EXPECT_EQ(lob_cell("abcdef", false, 4), "abcd ...(6 characters)");
    EXPECT_EQ(lob_cell("中文字", false, 2), "中文 ...(3 characters)");
    EXPECT_EQ(lob_cell("abc", false, 0), "abc");
    EXPECT_EQ(lob_cell(std::string("\x01\xAB\xFF", 3), true, 0), "01ABFF");
    EXPECT_EQ(lob_cell(std::string("\x01\xAB\xFF", 3), true, 4), "01AB ...(3 bytes)");
    struct Case {
        std::string statement, error, want;
    } cases[] = {
        {"SELECT 1\n  FROM", "[E19260 L2 C7] x", "    FROM\n        ^ at the end of the statement\n"},
        {"SELEC 2", "[E19260 L1 C6] x", "  SELEC 2\n        ^ near 2\n"},
        {"SELECT '中' x FROM", "[E19260 L1 C11] x", "  SELECT '中' x FROM\n              ^ near x\n"},
        {"SELECT 1", "no place", ""},
        {"SELECT 1", "[E1 L5 C1] past the statement", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(error_place(c.statement, c.error), c.want) << c.statement;
}

TEST(SqlrunCsv, RecordsReadBackAsWritten) {
    CsvOptions o;
    std::vector<std::vector<std::string>> values = {
        {"1", "plain", ""}, {"2", "a, b", "say \"hi\""}, {"3", "two\nlines", " lead"}, {"4", "", "x"}};
    std::vector<std::vector<bool>> nulls = {{false, false, true}, {false, false, false}, {false, false, false},
                                            {false, false, false}};
    std::string text;
    for (size_t i = 0; i < values.size(); i++) text += csv_line(values[i], nulls[i], o);
    EXPECT_EQ(text, "1,plain,\n2,\"a, b\",\"say \"\"hi\"\"\"\n3,\"two\nlines\",\" lead\"\n4,\"\",x\n");
    FILE* f = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(f, nullptr);
    CsvReader rd;
    rd.in = f;
    std::vector<std::string> got;
    std::vector<bool> gn;
    std::string bad;
    int64_t line = 0;
    std::vector<int64_t> lines;
    for (size_t i = 0; rd.next(&got, &gn, &line, &bad); i++) {
        ASSERT_LT(i, values.size());
        EXPECT_EQ(got, values[i]);
        EXPECT_EQ(gn, nulls[i]);
        EXPECT_EQ(bad, "");
        lines.push_back(line);
    }
    fclose(f);
    EXPECT_EQ(lines, (std::vector<int64_t>{1, 2, 3, 5}));
    std::string broken = "1,\"open\n";
    f = fmemopen(broken.data(), broken.size(), "r");
    rd.in = f;
    ASSERT_TRUE(rd.next(&got, &gn, &line, &bad));
    EXPECT_NE(bad, "");
    fclose(f);
}

// sqlrun on a pseudo-terminal: what it wrote so far (CR dropped), and waits
// for a text, each with a deadline.
struct PtyRun {
    int fd = -1;
    pid_t pid = -1;
    std::string out;

    bool start(const std::string& port) {
        std::string bin = std::string(getenv("LM_BIN_DIR")) + "/sqlrun";
        pid = forkpty(&fd, nullptr, nullptr, nullptr);
        if (pid == 0) {
            execl(bin.c_str(), bin.c_str(), "-p", port.c_str(), (char*)nullptr);
            _exit(127);
        }
        return pid > 0;
    }
    // Reads until `text` appears at or after `from` (60 s at most).
    bool wait_for(const std::string& text, size_t from = 0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (out.find(text, from) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, (int)left.count()) <= 0) continue;
            char b[4096];
            ssize_t n = read(fd, b, sizeof b);
            if (n <= 0) return false;
            for (ssize_t i = 0; i < n; i++)
                if (b[i] != '\r') out += b[i];
        }
        return true;
    }
    bool type(const std::string& text) { return write(fd, text.data(), text.size()) == (ssize_t)text.size(); }
    // The exit status within 60 s, else -1 (the destructor kills it).
    int wait_exit() {
        for (int i = 0; i < 600; i++) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            pollfd p{fd, POLLIN, 0};
            char b[4096];
            if (poll(&p, 1, 100) > 0 && read(fd, b, sizeof b) <= 0) usleep(100 * 1000);
        }
        return -1;
    }
    ~PtyRun() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (fd >= 0) close(fd);
    }
};

class SqlrunE2E : public testing::Test {
  protected:
    TestServer srv;
    std::string certs;
    std::string port;  // "-p N"
    // Starts a server whose SYSDBA password is also sqlrun's.
    void start_server() {
        setenv("LUMO_SYSDBA_PASSWORD", "Sysdba_1", 1);
        srv.make("e2e_sqlrun_");
        ASSERT_TRUE(srv.start()) << srv.out();
        setenv("LUMO_PASSWORD", "Sysdba_1", 1);
        port = "-p " + std::to_string(srv.port);
    }
    void TearDown() override {
        unsetenv("LUMO_PASSWORD");
        srv.remove();
        if (!certs.empty()) (void)!system(("rm -rf '" + certs + "'").c_str());
    }
};

const std::string kSyntax = "\xE8\xAF\xAD\xE6\xB3\x95\xE9\x94\x99\xE8\xAF\xAF";  // the syntax error's text
const std::string kExpect = "\xE6\x9C\x9F\xE5\xBE\x85\xE7\xAC\xA6\xE5\x8F\xB7";  // its detail's opening

// The syntax error of "SELECT 1 FROM" ending at line `l`, column `c`,
// then the statement's line with the caret under the place (`line`, the
// caret's column from 0 and what stands there).
std::string syntax_error(int l, int c, const std::string& line, int caret, const std::string& unexpected = "end of file",
                         const std::string& near = "at the end of the statement") {
    return "ERROR [E19132 ERR_PARSE] " + kSyntax + "\n\t[E19260 L" + std::to_string(l) + " C" + std::to_string(c) +
           "] " + kExpect + ": syntax error, unexpected " + unexpected + "\n  " + line + "\n  " +
           std::string((size_t)caret, ' ') + "^ " + near + "\n";
}

TEST_F(SqlrunE2E, LoginsResultsErrorsAndStatuses) {
    certs = make_test_certs();
    ASSERT_FALSE(certs.empty());
    setenv("LUMO_SYSDBA_PASSWORD", "Sysdba_1", 1);
    // Three refused logins below; the address must stay open after them.
    srv.make("e2e_sqlrun_", "conn_fail_cnt = 10;\r\n");
    ASSERT_EQ(mkdir((srv.root + "/BIN/tls").c_str(), 0700), 0);
    for (const char* f : {"cacert.pem", "crl.pem", "database.crt", "database.key"})
        write_file(srv.root + "/BIN/tls/" + f, read_file(certs + "/" + f));
    ASSERT_TRUE(srv.start()) << srv.out();
    setenv("LUMO_PASSWORD", "Sysdba_1", 1);
    port = "-p " + std::to_string(srv.port);
    const std::string who = "(user SYSDBA at 127.0.0.1:" + std::to_string(srv.port) + ", ";
    const std::string users =
        "USER_NAME  | ID\n"
        "-----------+---\n"
        "SYSAUDITOR | 3\n"
        "SYSSSO     | 2\n"
        "SYSDBA     | 1\n"
        "(3 rows)\n";
    const std::string query = "SELECT USER_NAME, USER_ID AS ID FROM SYS_USERS WHERE USER_ID <= 3 ORDER BY USER_ID DESC";

    // Statements from standard input; an error is its code, the code's name
    // and its text, then the statement's number, line and first line; the
    // session goes on; one failed statement makes the status 1.
    SqlRunOut r = run_sqlrun(port, query + ";\nSELECT 1\n  FROM;\nBEGIN;\n" + query + ";\nCOMMIT;\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, users + syntax_error(2, 7, "  FROM", 6) + "  in statement 2 (line 2): SELECT 1\nOK\n" + users + "OK\n");

    // Arguments; RESULT=CHAR sends every value as text and prints the same;
    // "~tls~" checks the server's certificate against the CA. A failed
    // login says whom it tried, and with which password.
    struct Case {
        const char* what;
        std::string args;
        int status;
        std::string out;  // empty: not compared
    } cases[] = {
        {"plain, an argument", port + " '" + query + "'", 0, users},
        {"RESULT=CHAR", port + " -k RESULT=CHAR '" + query + "'", 0, users},
        {"~tls~ with the CA", port + " -e '~tls~' --ca '" + certs + "/cacert.pem' '" + query + "'", 0, users},
        {"~tls~ without a CA", port + " -e '~tls~' 'SELECT 1'", 2,
         "sqlrun: login failed: ~tls~ checks the server's certificate: give --ca <file> (or --no-verify) " + who +
             "the password from LUMO_PASSWORD)\n"},
        {"~ssl~", port + " -e '~ssl~' '" + query + "'", 0, users},
        {"wrong password", port + " -w nope 'SELECT 1'", 2,
         "sqlrun: login failed: Illegal user. " + who + "the password from -w)\n"},
        // One attempt: a second refusal would not yet close the address.
        {"~ssl~ with a wrong password", port + " -e '~ssl~' -w nope 'SELECT 1'", 2,
         "sqlrun: login failed: the ~ssl~ login failed " + who + "the password from -w)\n"},
        {"~ssl~ after it", port + " -e '~ssl~' '" + query + "'", 0, users},
        {"empty password", port + " -w '' 'SELECT 1'", 2,
         "sqlrun: login failed: Illegal user. " + who + "an empty password from -w)\n"},
        {"a login value that would add keys", port + " -k \"X=a' user='B\" 'SELECT 1'", 2,
         "sqlrun: login failed: a login value holds a quote or a control byte, or a -k pair is not KEY=VALUE " + who +
             "the password from LUMO_PASSWORD)\n"},
        {"statements numbered across arguments", port + " 'SELECT 1 AS A; SELEC 2' 'SELECT 3 AS C'", 1,
         "A\n-\n1\n(1 row)\n" + syntax_error(1, 6, "SELEC 2", 6, "ICONST, expecting end of file", "near 2") +
             "  in statement 2: SELEC 2\nC\n-\n3\n(1 row)\n"},
        {"statements and a file", port + " -f x 'SELECT 1'", 2, ""},
        {"a file that is not there", port + " -f '" + srv.root + "/none.sql'", 2, ""},
    };
    for (const Case& c : cases) {
        SqlRunOut k = run_sqlrun(c.args);
        EXPECT_EQ(k.status, c.status) << c.what << "\n" << k.out;
        if (!c.out.empty()) EXPECT_EQ(k.out, c.out) << c.what;
    }
    EXPECT_EQ(srv.stop(), 4);
}

// -f, stopping at the first error, --help, NULL against the text 'NULL',
// and each value in its type's text form (typed or sent as text alike).
TEST_F(SqlrunE2E, FilesStopsAndValues) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    SqlRunOut h = run_sqlrun("--help");
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out.rfind("usage: sqlrun", 0), 0u) << h.out;
    EXPECT_NE(h.out.find("--stop-on-error"), std::string::npos) << h.out;

    std::string file = srv.root + "/script.sql";
    write_file(file, "SELECT 1 AS A;\n\nSELECT 1\n  FROM;\nSELECT 2 AS B;\n");
    const std::string err = syntax_error(2, 7, "  FROM", 6) + "  in statement 2 (line 3): SELECT 1\n";
    struct Case {
        const char* what;
        std::string args;
        std::string input;
        int status;
        std::string out;
    } cases[] = {
        {"a file, going on after the error", port + " -f '" + file + "'", "", 1,
         "A\n-\n1\n(1 row)\n" + err + "B\n-\n2\n(1 row)\n"},
        {"a file, stopping", port + " -s -f '" + file + "'", "", 1, "A\n-\n1\n(1 row)\n" + err},
        {"arguments, stopping", port + " --stop-on-error 'SELECT 1 AS A; SELECT 1 FROM' 'SELECT 2'", "", 1,
         "A\n-\n1\n(1 row)\n" + syntax_error(1, 14, "SELECT 1 FROM", 13) + "  in statement 2: SELECT 1 FROM\n"},
        {"standard input, stopping", port + " -s", "SELECT 1 FROM;\nSELECT 2;\n", 1,
         syntax_error(1, 14, "SELECT 1 FROM", 13) + "  in statement 1 (line 1): SELECT 1 FROM\n"},
    };
    for (const Case& c : cases) {
        SqlRunOut k = run_sqlrun(c.args, c.input);
        EXPECT_EQ(k.status, c.status) << c.what << "\n" << k.out;
        EXPECT_EQ(k.out, c.out) << c.what;
    }

    SqlRunOut k = run_sqlrun(port, "CREATE TABLE V (I INT, S VARCHAR(10), D DATE, T TIMESTAMP, N DECIMAL(6,2));\n"
                                   "INSERT INTO V VALUES (1, 'NULL', DATE '2024-02-29', "
                                   "TIMESTAMP '2024-02-29 23:59:58', 1.5);\n"
                                   "INSERT INTO V VALUES (2, NULL, NULL, NULL, NULL);\n"
                                   "INSERT INTO V VALUES (3, '''x''', DATE '1999-12-31', "
                                   "TIMESTAMP '2000-01-01 00:00:00', -0.25);\n"
                                   "INSERT INTO V VALUES (4, '', NULL, NULL, 0);\n");
    ASSERT_EQ(k.status, 0) << k.out;
    const std::string want =
        "I | S       | D          | T                       | N\n"
        "--+---------+------------+-------------------------+------\n"
        "1 | 'NULL'  | 2024-02-29 | 2024-02-29 23:59:58.000 | 1.5\n"
        "2 | NULL    | NULL       | NULL                    | NULL\n"
        "3 | '''x''' | 1999-12-31 | 2000-01-01 00:00:00.000 | -0.25\n"
        "4 |         | NULL       | NULL                    | 0\n"
        "(4 rows)\n";
    for (const char* mode : {"", " -k RESULT=CHAR"}) {
        SqlRunOut v = run_sqlrun(port + mode + " 'SELECT * FROM V ORDER BY I'");
        EXPECT_EQ(v.status, 0) << v.out;
        EXPECT_EQ(v.out, want) << mode;
    }
    // A function's return value prints alike both ways too.
    k = run_sqlrun(port, "CREATE FUNCTION FV(K INT) RETURN DECIMAL(6,2) AS X DECIMAL(6,2); BEGIN "
                         "SELECT N INTO X FROM V WHERE I = K; RETURN X; END;\n"
                         "CREATE FUNCTION FT RETURN TIMESTAMP AS BEGIN RETURN TIMESTAMP '2024-02-29 23:59:58'; END;\n");
    ASSERT_EQ(k.status, 0) << k.out;
    for (const char* mode : {"", " -k RESULT=CHAR"}) {
        SqlRunOut v = run_sqlrun(port + mode + " 'EXECUTE FV(3)' 'EXECUTE FT'");
        EXPECT_EQ(v.status, 0) << v.out;
        EXPECT_EQ(v.out, "RETURN = -0.25\nRETURN = 2024-02-29 23:59:58.000\n") << mode;
    }
    EXPECT_EQ(srv.stop(), 4);
}

// At a terminal: a prompt, a continuation prompt while a statement is open,
// and each statement's answer as soon as its ';' arrives, before the input
// ends.
TEST_F(SqlrunE2E, PromptsAndAnswersEachStatementAtATerminal) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    PtyRun t;
    ASSERT_TRUE(t.start(std::to_string(srv.port)));
    ASSERT_TRUE(t.wait_for("SQL> ")) << t.out;
    size_t mark = t.out.size();
    ASSERT_TRUE(t.type("SELECT 7 AS SEVEN\n"));
    ASSERT_TRUE(t.wait_for("  -> ", mark)) << t.out;
    EXPECT_EQ(t.out.find("(1 row)"), std::string::npos) << t.out;
    mark = t.out.size();
    ASSERT_TRUE(t.type("  ;\n"));
    ASSERT_TRUE(t.wait_for("SEVEN\n-----\n7\n(1 row)\nSQL> ", mark)) << t.out;
    mark = t.out.size();
    ASSERT_TRUE(t.type("SELECT 1 FROM; SELECT 'NULL' AS S, NULL AS N FROM DUAL;\n"));
    ASSERT_TRUE(t.wait_for("  in statement 2 (line 3): SELECT 1 FROM\n", mark)) << t.out;
    ASSERT_TRUE(t.wait_for("S      | N\n-------+-----\n'NULL' | NULL\n(1 row)\nSQL> ", mark)) << t.out;
    ASSERT_TRUE(t.type("\x04"));  // the end of input, at a line start
    EXPECT_EQ(t.wait_exit(), 1) << t.out;
    EXPECT_EQ(srv.stop(), 4);
}


// sqlrun inside a tmux session of its own (a pseudo-terminal, keys as a
// person types them): the screen as text, and waits with deadlines.
struct Tmux {
    std::string sock;
    bool started = false;
    std::string tmux(const std::string& args) { return "tmux -L '" + sock + "' " + args; }
    bool start(const std::string& command, const std::string& name = "") {
        sock = "sqlrun_test_" + std::to_string(getpid()) + name;
        started = system(tmux("new-session -d -s s -x 200 -y 60 \"" + command + "\"").c_str()) == 0;
        return started;
    }
    void keys(const std::string& args) { (void)!system(tmux("send-keys -t s " + args).c_str()); }
    // Text typed as it is (tmux reads a ';' ending an argument as its own
    // command separator: it goes escaped; a quote is closed, escaped and
    // reopened for the shell).
    void type(const std::string& text) {
        bool semi = !text.empty() && text.back() == ';';
        std::string quoted;
        for (char c : text.substr(0, text.size() - (semi ? 1 : 0))) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        keys("-l '" + quoted + "'");
        if (semi) keys("'\\;'");
    }
    std::string screen() {
        std::string out;
        FILE* p = popen(tmux("capture-pane -p -J -S -3000 -t s 2>/dev/null").c_str(), "r");
        if (!p) return out;
        char b[4096];
        for (size_t n; (n = fread(b, 1, sizeof b, p)) > 0;) out.append(b, n);
        pclose(p);
        return out;
    }
    static size_t count(const std::string& s, const std::string& t) {
        size_t n = 0;
        for (size_t at = s.find(t); at != std::string::npos; at = s.find(t, at + 1)) n++;
        return n;
    }
    // Waits until `text` shows more than `seen` times (deadline: secs).
    bool wait_for(const std::string& text, size_t seen, int secs) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
        while (std::chrono::steady_clock::now() < end) {
            if (count(screen(), text) > seen) return true;
            usleep(50 * 1000);
        }
        return false;
    }
    bool alive() { return system(tmux("has-session -t s 2>/dev/null").c_str()) == 0; }
    ~Tmux() {
        if (started) (void)!system(tmux("kill-server 2>/dev/null").c_str());
    }
};

// A person at a terminal (no locale in the environment): a statement typed
// with arrow-key edits, recalled from the history, accented and Chinese
// text typed, a statement typed over two lines recalled whole, and Ctrl-C
// during a long join, a procedural loop, an INSERT ... SELECT and a row-lock
// wait: each time the cancel error and the prompt come back within the
// deadline (the figure is printed), the session answers the next statement
// and the INSERT left no row; the cancelled lock wait changed nothing and
// its transaction stays open. Ctrl-C at an empty prompt clears the line,
// Ctrl-D leaves, and the history file keeps the lines typed.
TEST_F(SqlrunE2E, TerminalEditingHistoryAndCancel) {
    if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
    setenv("LUMO_SYSDBA_PASSWORD", "Sysdba_1", 1);
    srv.make("e2e_sqlrun_", "max_trans_modify = 0;\r\nmax_loop_num = 0;\r\n");
    certs = make_test_certs();
    ASSERT_FALSE(certs.empty());
    ASSERT_EQ(mkdir((srv.root + "/BIN/tls").c_str(), 0700), 0);
    for (const char* f : {"cacert.pem", "crl.pem", "database.crt", "database.key"})
        write_file(srv.root + "/BIN/tls/" + f, read_file(certs + "/" + f));
    ASSERT_TRUE(srv.start()) << srv.out();
    setenv("LUMO_PASSWORD", "Sysdba_1", 1);
    port = "-p " + std::to_string(srv.port);
    SqlRunOut k = run_sqlrun(port, "CREATE TABLE N100 (I INT);\n"
                                   "BEGIN FOR I IN 1..100 LOOP INSERT INTO N100 VALUES (I); END LOOP; END;\n/\n"
                                   "CREATE TABLE BIG (ID INT, V VARCHAR(40));\n"
                                   "INSERT INTO BIG SELECT A.I * 100 + B.I, 'v' || A.I FROM N100 A, N100 B;\n"
                                   "CREATE TABLE DST (ID INT, V VARCHAR(40));\n");
    ASSERT_EQ(k.status, 0) << k.out;
    std::string bin = std::string(getenv("LM_BIN_DIR")) + "/sqlrun";
    Tmux t;
    ASSERT_TRUE(t.start("env -u LANG -u LC_ALL -u LC_CTYPE HOME='" + srv.root + "' LUMO_PASSWORD=Sysdba_1 '" + bin +
                        "' -p " + std::to_string(srv.port) + "; echo SQLRUN_EXIT=\\$?; sleep 30"));
    ASSERT_TRUE(t.wait_for("SQL> ", 0, 60)) << t.screen();
    // "SELECT 4 AS X FROM DUAL;" and, 16 places to the left, a 2.
    t.type("SELECT 4 AS X FROM DUAL;");
    for (int i = 0; i < 16; i++) t.keys("Left");
    t.keys("2 Enter");
    ASSERT_TRUE(t.wait_for("42\n(1 row)", 0, 60)) << t.screen();
    t.keys("Up Enter");
    ASSERT_TRUE(t.wait_for("42\n(1 row)", 1, 60)) << t.screen();
    // Text outside ASCII reaches the server as typed.
    t.type("SELECT 'Z\xC3\xBCrich' || '\xE7\x9F\xAD' AS W FROM DUAL;");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Z\xC3\xBCrich\xE7\x9F\xAD\n(1 row)", 0, 60)) << t.screen();
    // A statement of two lines comes back from the history as one entry.
    t.type("SELECT 6 * 7");
    t.keys("Enter");
    t.type("AS TWO_LINES FROM DUAL;");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("TWO_LINES\n---------\n42\n(1 row)", 0, 60)) << t.screen();
    t.keys("Up Enter");
    ASSERT_TRUE(t.wait_for("TWO_LINES\n---------\n42\n(1 row)", 1, 60)) << t.screen();

    struct Case {
        const char* what;
        std::vector<std::string> lines;
    } cases[] = {
        {"a long join", {"SELECT COUNT(*) FROM BIG A, BIG B WHERE A.ID + B.ID = 7;"}},
        {"a procedural loop", {"DECLARE N INT := 0; BEGIN LOOP N := N + 1; END LOOP; END;", "/"}},
        {"INSERT ... SELECT", {"INSERT INTO DST SELECT A.ID, B.V FROM BIG A, BIG B WHERE A.ID + B.ID > 7;"}},
    };
    size_t aborted = 0, answers = 0;
    for (const Case& c : cases) {
        for (const std::string& l : c.lines) {
            t.type(l);
            t.keys("Enter");
        }
        sleep(2);  // well inside the statement, which runs for minutes
        auto at = std::chrono::steady_clock::now();
        t.keys("C-c");
        ASSERT_TRUE(t.wait_for("[E19001 ERR_ABORT]", aborted, 10)) << c.what << "\n" << t.screen();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - at).count();
        printf("[ cancel   ] %s: the cancel error %.0f ms after Ctrl-C\n", c.what, ms);
        aborted++;
        t.type("SELECT COUNT(*) AS LEFT_ROWS FROM DST;");
        t.keys("Enter");
        ASSERT_TRUE(t.wait_for("LEFT_ROWS\n---------\n0\n(1 row)", answers, 30)) << c.what << "\n" << t.screen();
        answers++;
    }
    // A row-lock wait: another session holds the row; the cancel ends the
    // wait, says only the statement was undone, and the holder's commit
    // later decides the row.
    ASSERT_EQ(run_sqlrun(port, "CREATE TABLE LK (K INT, A INT);\nINSERT INTO LK VALUES (1, 10);\n").status, 0);
    Tmux holder;
    ASSERT_TRUE(holder.start("env LUMO_PASSWORD=Sysdba_1 '" + bin + "' -k AUTO_COMMIT=OFF -p " +
                                 std::to_string(srv.port) + "; sleep 30",
                             "_holder"));
    ASSERT_TRUE(holder.wait_for("SQL> ", 0, 60)) << holder.screen();
    holder.type("UPDATE LK SET A = 11 WHERE K = 1;");
    holder.keys("Enter");
    ASSERT_TRUE(holder.wait_for("UPDATE 1", 0, 60)) << holder.screen();
    t.type("UPDATE LK SET A = 99 WHERE K = 1;");
    t.keys("Enter");
    sleep(2);  // inside the wait, which lasts as long as the holder's transaction
    t.keys("C-c");
    // The three cancels above printed the same line: this one is the fourth.
    ASSERT_TRUE(t.wait_for("[E19001 ERR_ABORT] cancelled: the statement's changes are undone, the transaction stays open",
                           aborted, 10))
        << t.screen();
    aborted++;
    holder.type("COMMIT;");
    holder.keys("Enter");
    ASSERT_TRUE(holder.wait_for("OK", 0, 60)) << holder.screen();
    t.type("SELECT A AS LOCKED_A FROM LK;");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("LOCKED_A\n--------\n11\n(1 row)", 0, 30)) << t.screen();
    EXPECT_EQ(Tmux::count(t.screen(), "sqlrun: cancel sent"), 4u) << t.screen();
    // An administrator's kill of the session's transaction ends a
    // procedural loop as well (the loop guard reads the interrupt word).
    t.type("DECLARE N INT := 0; BEGIN LOOP N := N + 1; END LOOP; END;");
    t.keys("Enter");
    t.type("/");
    t.keys("Enter");
    sleep(2);
    SqlRunOut kill = run_sqlrun(port, "BEGIN FOR R IN (SELECT SESSION_ID FROM SYS_SESSIONS) LOOP BEGIN "
                                      "LM_SESSION.KILL_SESSION_TRANS(1, R.SESSION_ID); EXCEPTION WHEN OTHERS THEN "
                                      "NULL; END; END LOOP; END;\n/\n");
    EXPECT_EQ(kill.status, 0) << kill.out;
    ASSERT_TRUE(t.wait_for("[E19001 ERR_ABORT]", aborted, 10)) << "the kill\n" << t.screen();
    // Ctrl-C on a line with text drops it; on an empty line it clears the
    // line and the runner stays; Ctrl-D leaves.
    std::string before = t.screen();
    size_t rows = Tmux::count(before, "(1 row)"), prompts = Tmux::count(before, "SQL> ");
    size_t typed = Tmux::count(before, "SQL> SELECT 1");
    t.type("SELECT 1");
    // The line editor holds the text before the Ctrl-C that drops it.
    ASSERT_TRUE(t.wait_for("SQL> SELECT 1", typed, 10)) << t.screen();
    t.keys("C-c");
    ASSERT_TRUE(t.wait_for("SQL> ", prompts, 10)) << t.screen();
    t.keys("C-c");
    ASSERT_TRUE(t.wait_for("SQL> ", prompts + 1, 10)) << t.screen();
    EXPECT_EQ(Tmux::count(t.screen(), "SQLRUN_EXIT="), 0u) << t.screen();
    t.keys("C-d");
    EXPECT_TRUE(t.wait_for("SQLRUN_EXIT=1\n", 0, 20)) << t.screen();  // 1: statements failed
    EXPECT_EQ(Tmux::count(t.screen(), "(1 row)"), rows) << "the dropped line ran\n" << t.screen();
    // The history file (libedit's form: a blank is \040) keeps the lines.
    std::string history = read_file(srv.root + "/.sqlrun_history", "");
    EXPECT_NE(history.find("SELECT\\04042\\040AS\\040X\\040FROM\\040DUAL;"), std::string::npos) << history;

    // Over ~tls~ the cancel travels inside the TLS stream: Ctrl-C ends a
    // long join and a row-lock wait as it does on a plain connection, and
    // the session answers the next statement.
    Tmux tls;
    ASSERT_TRUE(tls.start("env LUMO_PASSWORD=Sysdba_1 '" + bin + "' -e '~tls~' --ca '" + certs + "/cacert.pem' -p " +
                              std::to_string(srv.port) + "; sleep 30",
                          "_tls"));
    ASSERT_TRUE(tls.wait_for("SQL> ", 0, 60)) << tls.screen();
    tls.type("SELECT COUNT(*) FROM BIG A, BIG B WHERE A.ID + B.ID = 7;");
    tls.keys("Enter");
    sleep(2);
    tls.keys("C-c");
    ASSERT_TRUE(tls.wait_for("[E19001 ERR_ABORT] cancelled", 0, 10)) << "a long join over ~tls~\n" << tls.screen();
    holder.type("UPDATE LK SET A = 12 WHERE K = 1;");
    holder.keys("Enter");
    ASSERT_TRUE(holder.wait_for("UPDATE 1", 1, 60)) << holder.screen();
    tls.type("UPDATE LK SET A = 98 WHERE K = 1;");
    tls.keys("Enter");
    sleep(2);
    tls.keys("C-c");
    ASSERT_TRUE(tls.wait_for("[E19001 ERR_ABORT] cancelled", 1, 10)) << "a lock wait over ~tls~\n" << tls.screen();
    holder.type("COMMIT;");
    holder.keys("Enter");
    ASSERT_TRUE(holder.wait_for("OK", 1, 60)) << holder.screen();
    tls.type("SELECT A AS TLS_A FROM LK;");
    tls.keys("Enter");
    ASSERT_TRUE(tls.wait_for("TLS_A\n-----\n12\n(1 row)", 0, 30)) << tls.screen();
    EXPECT_EQ(Tmux::count(tls.screen(), "sqlrun: cancel sent"), 2u) << tls.screen();
    (void)!system(("rm -rf '" + certs + "'").c_str());
    EXPECT_EQ(srv.stop(), 4);
}

// What a statement prints besides its rows: the output package's lines as
// they arrive, before the rows of the same call and also when it fails (in
// order, all 10,000); an interval cell in binary mode as with RESULT=CHAR;
// a 50 MB CLOB as its head and its length; Chinese text aligned by cells;
// ARRAY cells; -x on a procedural unit; the meta commands' statements over
// the system views (a foreign key's table, a missing table); the way in
// from another loopback address after three failed logins.
TEST_F(SqlrunE2E, MessagesValuesAndMetaCommands) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    SqlRunOut k = run_sqlrun(port, "CREATE FUNCTION SAY(N INT) RETURN INT AS BEGIN FOR I IN 1..N LOOP "
                                   "LM_OUTPUT.PUTLINE('line ' || I); END LOOP; RETURN N; END;\n/\n"
                                   "CREATE TABLE W (ID INT PRIMARY KEY, NAME VARCHAR(20) NOT NULL DEFAULT 'x', N DECIMAL(8,2));\n"
                                   "CREATE INDEX W_N ON W (N);\n"
                                   "INSERT INTO W VALUES (1, '中文字', 1.5);\nINSERT INTO W VALUES (22, 'ab', NULL);\n"
                                   "CREATE TABLE LB (ID INT, C CLOB);\n"
                                   "INSERT INTO LB VALUES (1, REPEAT('ab', 26214400));\n"
                                   "CREATE TABLE WC (ID INT, W INT REFERENCES W (ID));\n"
                                   "CREATE TABLE AR (I INT ARRAY, D DOUBLE ARRAY, S VARCHAR(5) ARRAY);\n"
                                   "INSERT INTO AR VALUES (ARRAY[1,2,3], ARRAY[1.5,2.5], ARRAY['a','b']);\n"
                                   "CREATE TABLE JX (J JSON, X XML);\n"
                                   "INSERT INTO JX VALUES ('{\"a\": [1,2]}', '<a>1</a>');\n");
    ASSERT_EQ(k.status, 0) << k.out;
    std::string lines;
    for (int i = 1; i <= 10000; i++) lines += "line " + std::to_string(i) + "\n";
    SqlRunOut m = run_sqlrun(port + " 'SELECT SAY(10000) AS N FROM DUAL'");
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.out, lines + "N\n-----\n10000\n(1 row)\n");
    m = run_sqlrun(port + " 'DECLARE X INT; BEGIN X := SAY(10000); X := 1 / 0; END;'");
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.out.rfind(lines + "ERROR [E19005 ERR_DIV_ZERO", 0), 0u) << m.out.substr(m.out.size() - 300);

    for (const char* mode : {"", " -k RESULT=CHAR"}) {
        SqlRunOut v = run_sqlrun(port + mode +
                                 " \"SELECT INTERVAL '3' DAY AS D, INTERVAL '2-6' YEAR TO MONTH AS YM, "
                                 "DATE '2024-03-01' - DATE '2024-02-01' AS DIFF FROM DUAL\"");
        EXPECT_EQ(v.out, "D | YM   | DIFF\n--+------+------------\n3 | 2-06 | 29 00:00:00\n(1 row)\n") << mode;
    }
    SqlRunOut lob = run_sqlrun(port + " 'SELECT ID, C FROM LB'");
    EXPECT_NE(lob.out.find("1  | abababab"), std::string::npos) << lob.out.substr(0, 200);
    EXPECT_NE(lob.out.find("ab ...(52428800 characters)\n(1 row)\n"), std::string::npos);
    EXPECT_LT(lob.out.size(), 10000u);
    EXPECT_EQ(run_sqlrun(port + " --lob-max 4 -X 'SELECT ID, C FROM LB'").out,
              "-[ RECORD 1 ]-\nID | 1\nC  | abab ...(52428800 characters)\n(1 row)\n");

    // ARRAY columns of every element type print as their text.
    for (const char* mode : {"", " -k RESULT=CHAR"})
        EXPECT_EQ(run_sqlrun(port + mode + " 'SELECT * FROM AR'").out,
                  "I       | D         | S\n--------+-----------+------\n{1,2,3} | {1.5,2.5} | {a,b}\n(1 row)\n")
            << mode;
    // JSON and XML cells print as their text (they printed blank).
    for (const char* mode : {"", " -k RESULT=CHAR"})
        EXPECT_EQ(run_sqlrun(port + mode + " 'SELECT * FROM JX'").out,
                  "J             | X\n--------------+---------\n{\"a\": [1, 2]} | <a>1</a>\n(1 row)\n")
            << mode;
    // -x echoes a procedural unit as it was written, ended by its '/'.
    EXPECT_EQ(run_sqlrun(port + " -x", "BEGIN NULL; END;\n/\nSELECT 1 AS ONE;\n").out,
              "BEGIN NULL; END;\n/\nOK\nSELECT 1 AS ONE;\nONE\n---\n1\n(1 row)\n");
    // \d names a foreign key's table; a missing name is said once.
    SqlRunOut fk = run_sqlrun(port + " '\\d WC'");
    EXPECT_NE(fk.out.find("| FOREIGN KEY | (\"W\")(\"ID\") | SYSDBA.W\n"), std::string::npos) << fk.out;
    SqlRunOut none = run_sqlrun(port + " '\\d NO_SUCH_TABLE'");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "ERROR no table NO_SUCH_TABLE (\\dt lists the tables)\n");

    SqlRunOut w = run_sqlrun(port + " 'SELECT NAME, ID FROM W ORDER BY ID'");
    EXPECT_EQ(w.out, "NAME   | ID\n-------+---\n中文字 | 1\nab     | 22\n(2 rows)\n");
    SqlRunOut d = run_sqlrun(port + " '\\d w' '\\dt W%' '\\df SAY'");
    EXPECT_EQ(d.status, 0) << d.out;
    for (const char* want : {"ID     | INTEGER      | NOT NULL | NULL    | NULL\n",
                             "NAME   | VARCHAR(20)  | NOT NULL | '''x''' | NULL\n",
                             "N      | NUMERIC(8,2) |          | NULL    | NULL\n", "| PRIMARY KEY | \"ID\" |\n",
                             "SYSDBA | W     |", "SYSDBA | SAY  | FUNCTION |"})
        EXPECT_NE(d.out.find(want), std::string::npos) << want << "\n" << d.out;
    // The index lines (the key's generated name sets the column's width).
    size_t at = d.out.find("\nW_N ");
    ASSERT_NE(at, std::string::npos) << d.out;
    std::string index_line = d.out.substr(at + 1, d.out.find('\n', at + 1) - at - 1);
    EXPECT_NE(index_line.find("|         | \"N\"  |"), std::string::npos) << index_line;
    EXPECT_NE(d.out.find("| PRIMARY | \"ID\" |"), std::string::npos) << d.out;
    // Meta commands on lines of their own in a script: \x and \timing
    // change what follows, \q ends the run.
    SqlRunOut x = run_sqlrun(port, "\\x\nSELECT 1 AS A, 'b' AS BB FROM DUAL;\n\\x off\n\\timing\nSELECT 2 AS C;\n"
                                   "\\q\nSELECT 3;\n");
    EXPECT_EQ(x.status, 0) << x.out;
    EXPECT_EQ(x.out.rfind("Expanded display is on.\n-[ RECORD 1 ]-\nA  | 1\nBB | b\n(1 row)\n"
                          "Expanded display is off.\nTiming is on.\nC\n-\n2\n(1 row)\nTime: ", 0), 0u) << x.out;
    EXPECT_EQ(x.out.find("3\n"), std::string::npos) << x.out;
    // Three refused logins block the address: the next login, with the
    // right password, is closed without a word, and the runner says why.
    for (int i = 0; i < 3; i++) EXPECT_EQ(run_sqlrun(port + " -w nope 'SELECT 1'").status, 2);
    SqlRunOut blocked = run_sqlrun(port + " 'SELECT 1'");
    EXPECT_EQ(blocked.status, 2);
    EXPECT_NE(blocked.out.find("after conn_fail_cnt (3 by default) failed logins within 180 s"), std::string::npos)
        << blocked.out;
    // The way in that the advice gives: another loopback address to come
    // from (connecting to 127.0.0.2 alone still leaves from 127.0.0.1).
    EXPECT_EQ(run_sqlrun(port + " -h 127.0.0.2 'SELECT 1'").status, 2);
    SqlRunOut other = run_sqlrun(port + " -b 127.0.0.2 -h 127.0.0.2 'SELECT 1 AS IN_AGAIN'");
    EXPECT_EQ(other.status, 0) << other.out;
    EXPECT_EQ(other.out, "IN_AGAIN\n--------\n1\n(1 row)\n");
    EXPECT_EQ(run_sqlrun(port + " -b 10.255.255.254 'SELECT 1'").status, 2);
    EXPECT_EQ(srv.stop(), 4);
}

// \copy: 100,000 CSV records with quoted fields, embedded delimiters and
// quotes, NULLs and empty texts, one bad number on line 70,001 (named with
// its column; that row is left out, the others stored, as the import
// does), then the clean file, exported back byte for byte.
TEST_F(SqlrunE2E, CopyLoadsAndExportsCsv) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    SqlRunOut k = run_sqlrun(port + " 'CREATE TABLE C (ID INT PRIMARY KEY, N INT, NAME VARCHAR(40), "
                                    "NOTE VARCHAR(40), AMOUNT DECIMAL(10,2))'");
    ASSERT_EQ(k.status, 0) << k.out;
    auto record = [](int i, bool bad) {
        std::string n = i % 13 == 0 ? "" : std::to_string(i * 7);
        if (bad) n = "x" + std::to_string(i);
        std::string name = i % 5 == 0   ? "\"say \"\"hi\"\" " + std::to_string(i) + "\""
                           : i % 3 == 0 ? "\"name, " + std::to_string(i) + "\""
                                        : "n" + std::to_string(i);
        std::string note = i % 11 == 0 ? "\"\"" : i % 17 == 0 ? "" : "note " + std::to_string(i);
        std::string amount = std::to_string(i % 100) + ".25";
        return std::to_string(i) + "," + n + "," + name + "," + note + "," + amount + "\n";
    };
    std::string bad, clean;
    for (int i = 1; i <= 100000; i++) {
        bad += record(i, i == 70001);
        clean += record(i, false);
    }
    const std::string bad_file = srv.root + "/bad.csv", clean_file = srv.root + "/clean.csv",
                      out_file = srv.root + "/out.csv";
    write_file(bad_file, bad);
    write_file(clean_file, clean);
    SqlRunOut b = run_sqlrun(port + " \"\\copy C FROM '" + bad_file + "' CSV\" 'SELECT COUNT(*) AS N FROM C' "
                                    "'SELECT COUNT(*) AS N FROM C WHERE ID = 70001'");
    EXPECT_EQ(b.status, 1) << b.out;
    EXPECT_NE(b.out.find("ERROR line 70001 (record 70001), column 2 (N), value 'x70001': [E17003]"),
              std::string::npos) << b.out;
    EXPECT_NE(b.out.find("COPY 99999 (1 rejected and left out)\n"), std::string::npos) << b.out;
    EXPECT_NE(b.out.find("N\n-----\n99999\n(1 row)\nN\n-\n0\n(1 row)\n"), std::string::npos) << b.out;

    SqlRunOut c = run_sqlrun(port + " 'TRUNCATE TABLE C' \"\\copy C FROM '" + clean_file + "'\" " +
                             "\"\\copy (SELECT * FROM C ORDER BY ID) TO '" + out_file + "'\" "
                             "'SELECT COUNT(*) AS N, COUNT(N) AS NN, COUNT(NOTE) AS NOTES FROM C'");
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("COPY 100000\nCOPY 100000\n"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("100000 | 92308 | 94652"), std::string::npos) << c.out;
    EXPECT_TRUE(read_file(out_file, "") == clean) << "the export differs from the file loaded";
    // Refusals before any row: no such table, a broken option, no file.
    SqlRunOut e = run_sqlrun(port + " \"\\copy NOPE FROM '" + clean_file + "'\" \"\\copy C FROM '" + clean_file +
                             "' DELIMITER 'ab'\" \"\\copy C FROM '" + srv.root + "/none.csv'\"");
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.out.find("ERROR [E5021"), std::string::npos) << e.out;
    EXPECT_NE(e.out.find("ERROR \\copy: DELIMITER takes one character\n"), std::string::npos) << e.out;
    EXPECT_NE(e.out.find("ERROR cannot read " + srv.root + "/none.csv"), std::string::npos) << e.out;
    EXPECT_EQ(srv.stop(), 4);
}

}  // namespace
