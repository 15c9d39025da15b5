// The SQL runner: its statement splitting and table layout, and the program
// itself against the real executable (plain, RESULT=CHAR, "~tls~" with the
// server's certificate checked, "~ssl~", errors and statuses).
#include <sys/stat.h>

#include <gtest/gtest.h>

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

class SqlrunE2E : public testing::Test {
  protected:
    TestServer srv;
    std::string certs;
    void TearDown() override {
        srv.remove();
        if (!certs.empty()) (void)!system(("rm -rf '" + certs + "'").c_str());
    }
};

TEST_F(SqlrunE2E, LoginsResultsErrorsAndStatuses) {
    certs = make_test_certs();
    ASSERT_FALSE(certs.empty());
    setenv("LUMO_SYSDBA_PASSWORD", "Sysdba_1", 1);
    srv.make("e2e_sqlrun_");
    ASSERT_EQ(mkdir((srv.root + "/BIN/tls").c_str(), 0700), 0);
    for (const char* f : {"cacert.pem", "crl.pem", "database.crt", "database.key"})
        write_file(srv.root + "/BIN/tls/" + f, read_file(certs + "/" + f));
    ASSERT_TRUE(srv.start()) << srv.out();
    setenv("LUMO_PASSWORD", "Sysdba_1", 1);
    std::string port = "-p " + std::to_string(srv.port);
    const std::string users =
        "USER_NAME  | ID\n"
        "-----------+---\n"
        "SYSAUDITOR | 3\n"
        "SYSSSO     | 2\n"
        "SYSDBA     | 1\n"
        "(3 rows)\n";
    const std::string query = "SELECT USER_NAME, USER_ID AS ID FROM SYS_USERS WHERE USER_ID <= 3 ORDER BY USER_ID DESC";

    // Statements from standard input; an error is its code and text and the
    // session goes on; one failed statement makes the status 1.
    SqlRunOut r = run_sqlrun(port, query + ";\nSELECT 1 FROM;\nBEGIN;\n" + query + ";\nCOMMIT;\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, users +
                         "ERROR [E19132] \xE8\xAF\xAD\xE6\xB3\x95\xE9\x94\x99\xE8\xAF\xAF\n"
                         "\t[E19260 L1 C14] \xE6\x9C\x9F\xE5\xBE\x85\xE7\xAC\xA6\xE5\x8F\xB7: syntax error, "
                         "unexpected end of file\n"
                         "OK\n" +
                         users + "OK\n");

    // Arguments; RESULT=CHAR sends every value as text and prints the same;
    // "~tls~" checks the server's certificate against the CA.
    struct Case {
        const char* what;
        std::string args;
        int status;
        std::string out;
    } cases[] = {
        {"plain, an argument", port + " '" + query + "'", 0, users},
        {"RESULT=CHAR", port + " -k RESULT=CHAR '" + query + "'", 0, users},
        {"~tls~ with the CA", port + " -e '~tls~' --ca '" + certs + "/cacert.pem' '" + query + "'", 0, users},
        {"~tls~ without a CA", port + " -e '~tls~' 'SELECT 1'", 2,
         "sqlrun: login failed: ~tls~ checks the server's certificate: give --ca <file> (or --no-verify)\n"},
        {"~ssl~", port + " -e '~ssl~' '" + query + "'", 0, users},
        {"wrong password", port + " -w nope 'SELECT 1'", 2, "sqlrun: login failed: Illegal user.\n"},
        // One attempt: a second refusal would not yet close the address.
        {"~ssl~ with a wrong password", port + " -e '~ssl~' -w nope 'SELECT 1'", 2,
         "sqlrun: login failed: the ~ssl~ login failed\n"},
        {"~ssl~ after it", port + " -e '~ssl~' '" + query + "'", 0, users},
        {"a login value that would add keys", port + " -k \"X=a' user='B\" 'SELECT 1'", 2,
         "sqlrun: login failed: a login value holds a quote or a control byte, or a -k pair is not KEY=VALUE\n"},
    };
    for (const Case& c : cases) {
        SqlRunOut k = run_sqlrun(c.args);
        EXPECT_EQ(k.status, c.status) << c.what << "\n" << k.out;
        EXPECT_EQ(k.out, c.out) << c.what;
    }
    unsetenv("LUMO_PASSWORD");
    EXPECT_EQ(srv.stop(), 4);
}

}  // namespace
