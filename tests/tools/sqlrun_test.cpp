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

// The syntax error of "SELECT 1 FROM" ending at line `l`, column `c`.
std::string syntax_error(int l, int c, const std::string& unexpected = "end of file") {
    return "ERROR [E19132 ERR_PARSE] " + kSyntax + "\n\t[E19260 L" + std::to_string(l) + " C" + std::to_string(c) +
           "] " + kExpect + ": syntax error, unexpected " + unexpected + "\n";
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
    EXPECT_EQ(r.out, users + syntax_error(2, 7) + "  in statement 2 (line 2): SELECT 1\nOK\n" + users + "OK\n");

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
         "A\n-\n1\n(1 row)\n" + syntax_error(1, 6, "ICONST, expecting end of file") +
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
    const std::string err = syntax_error(2, 7) + "  in statement 2 (line 3): SELECT 1\n";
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
         "A\n-\n1\n(1 row)\n" + syntax_error(1, 14) + "  in statement 2: SELECT 1 FROM\n"},
        {"standard input, stopping", port + " -s", "SELECT 1 FROM;\nSELECT 2;\n", 1,
         syntax_error(1, 14) + "  in statement 1 (line 1): SELECT 1 FROM\n"},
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

}  // namespace
