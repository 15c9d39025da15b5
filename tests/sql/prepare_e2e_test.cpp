// Prepared statements, cursors and EXECUTE IMMEDIATE over the wire against
// the real executable: the replies' bytes, calls with parameter blocks, the
// limits and errors, and a cursor that outlives its prepared statement.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "links/native.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

class PrepareE2E : public ServerTest {
  protected:
    RDBC* r = nullptr;
    PrepareE2E() : ServerTest("e2e_prepare_") {}
    void boot(const std::string& ini = "") {
        ASSERT_NO_FATAL_FAILURE(start(ini));
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
    }
    // The reply of a statement that must succeed.
    std::vector<WireMsg> ok(const std::string& text, const std::vector<std::vector<WireParam>>& groups = {}) {
        std::vector<WireMsg> reply = wire_call(r, text, groups);
        EXPECT_EQ(wire_error(reply), "") << text;
        return reply;
    }
};

std::string code_of(const std::string& err) { return err.substr(0, err.find(']') + 1); }

TEST_F(PrepareE2E, PrepareDescribesAndCallsRunWithParameterBlocks) {
    ASSERT_NO_FATAL_FAILURE(boot());
    std::vector<WireMsg> reply = ok("PREPARE p1 AS SELECT USER_NAME FROM SYS_USERS WHERE USER_ID = ?");
    ASSERT_EQ(wire_tags(reply), "A$K");
    // One unnamed parameter: name length 1 and a zero byte, position 0, the
    // type of USER_ID (INTEGER) and its modifier.
    std::string dollar = reply[1].body;
    ASSERT_EQ(dollar.size(), 4u + 4 + 1 + 12);
    EXPECT_EQ(dollar.substr(0, 13), be32(1) + be32(1) + std::string(1, '\0') + be32(0));
    EXPECT_EQ(dollar.substr(13, 4), be32(5));

    // Calls with different parameter values read different rows.
    EXPECT_EQ(wire_rows(ok("?p1", {{wire_int(1)}})), "SYSDBA;");
    EXPECT_EQ(wire_rows(ok("?p1", {{wire_int(3)}})), "SYSAUDITOR;");
    EXPECT_EQ(wire_rows(ok("?p1", {{wire_int(999)}})), "");

    // Values sent with the PREPARE type its parameters but stay parameters.
    ok("PREPARE p4 AS SELECT USER_NAME FROM SYS_USERS WHERE USER_ID = ?", {{wire_int(1)}});
    EXPECT_EQ(wire_rows(ok("?p4", {{wire_int(2)}})), "SYSSSO;");

    // A SELECT without parameters sends its description and no "$".
    EXPECT_EQ(wire_tags(ok("PREPARE p2 AS SELECT USER_ID FROM SYS_USERS WHERE USER_ID <= 2 ORDER BY USER_ID")),
              "AK");
    EXPECT_EQ(wire_rows(ok("?p2")), "1;2;");

    // A statement other than DML sends nothing; given parameters it refuses.
    EXPECT_EQ(wire_tags(ok("PREPARE p3 AS CHECKPOINT")), "K");
    EXPECT_EQ(code_of(wire_error(wire_call(r, "?p3", {{wire_int(1)}}))), "[E10111]");
    EXPECT_EQ(wire_tags(ok("?p3")), "K");

    // EXECUTE IMMEDIATE runs the text its expression computes.
    EXPECT_EQ(wire_rows(ok("EXECUTE IMMEDIATE 'SELECT USER_NAME FROM SYS_USERS WHERE USER_ID = ' || '2'")), "SYSSSO;");
    EXPECT_EQ(wire_tags(ok("EXECUTE IMMEDIATE NULL")), "K");
    EXPECT_EQ(code_of(wire_error(wire_call(r, "EXECUTE IMMEDIATE 'SELECT FROM'"))), "[E19132]");
    // A prepared statement made by the computed text is the session's.
    ok("EXECUTE IMMEDIATE 'PREPARE x AS SELECT USER_ID FROM SYS_USERS WHERE USER_ID = 3'");
    EXPECT_EQ(wire_rows(ok("?x")), "3;");
}

TEST_F(PrepareE2E, NamesLimitsAndDeallocate) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ok("PREPARE dup AS SELECT USER_ID FROM SYS_USERS");
    struct Case {
        const char* text;
        const char* code;
    } cases[] = {
        {"PREPARE DUP AS SELECT USER_ID FROM SYS_USERS", "[E19104]"},  // names compare without case
        {"DEALLOCATE nothing", "[E19105]"},
        {"?nothing", "[E19106]"},
        {"FETCH nothing", "[E19065]"},
        {"OPEN nothing", "[E19099]"},
        {"DECLARE c1 CURSOR FOR nothing", "[E19096]"},
        {"EXECUTE some_proc(1)", "[E10012]"},  // no such routine
    };
    for (const Case& c : cases) EXPECT_EQ(code_of(wire_error(wire_call(r, c.text))), c.code) << c.text;
    ok("DEALLOCATE Dup");
    EXPECT_EQ(code_of(wire_error(wire_call(r, "?dup"))), "[E19106]");

    // max_prepare_num (100): the 101st PREPARE fails and names the limit.
    const std::string q = " AS SELECT USER_ID FROM SYS_USERS WHERE USER_ID = ";
    for (int i = 0; i < 100; i++) ok("PREPARE s" + std::to_string(i) + q + std::to_string(i));
    std::string err = wire_error(wire_call(r, "PREPARE s100" + q + "1"));
    EXPECT_EQ(code_of(err), "[E19218]");
    EXPECT_NE(err.find("100"), std::string::npos) << err;
    ok("DEALLOCATE s7");
    ok("PREPARE s100" + q + "2");
    EXPECT_EQ(wire_rows(ok("?s100")), "2;");
}

TEST_F(PrepareE2E, FetchReadsInPortionsAndClosesAtTheEnd) {
    ASSERT_NO_FATAL_FAILURE(boot());
    // 27 rows of the three built-in users joined three times, cut to 25.
    const std::string q =
        "SELECT a.USER_ID, b.USER_ID, c.USER_ID FROM SYS_USERS a, SYS_USERS b, SYS_USERS c WHERE a.USER_ID <= 3 "
        "AND b.USER_ID <= 3 AND c.USER_ID <= 3 ORDER BY 1, 2, 3 LIMIT 25";
    std::vector<WireMsg> reply = ok("DECLARE c CURSOR FOR " + q);
    EXPECT_EQ(wire_tags(reply), "AK");
    ok("OPEN c");
    ok("OPEN c");  // an open cursor: nothing happens
    std::string all;
    for (int want : {10, 10, 5}) {
        reply = ok("FETCH 10 FROM c");
        EXPECT_EQ(reply.front().tag, 'A');
        EXPECT_EQ(wire_count(reply, 'R'), want);
        all += wire_rows(reply);
    }
    EXPECT_EQ(code_of(wire_error(wire_call(r, "FETCH 10 FROM c"))), "[E19065]");
    EXPECT_EQ(all, wire_rows(ok(q)));
    EXPECT_EQ(all.substr(0, 18), "1,1,1;1,1,2;1,1,3;");

    // FETCH without a count reads the rest; a declared cursor that is not
    // open refuses FETCH.
    ok("DECLARE d CURSOR FOR " + q);
    EXPECT_EQ(code_of(wire_error(wire_call(r, "FETCH d"))), "[E19102]");
    EXPECT_EQ(code_of(wire_error(wire_call(r, "DECLARE d CURSOR FOR " + q))), "[E19066]");
    EXPECT_EQ(code_of(wire_error(wire_call(r, "OPEN d(1)"))), "[E10023]");
    ok("OPEN d");
    ok("FETCH 3 FROM d");
    EXPECT_EQ(wire_count(ok("FETCH d"), 'R'), 22);
    EXPECT_EQ(code_of(wire_error(wire_call(r, "CLOSE d; FETCH d"))), "[E19065]");

    // A session that ends with an open cursor and a prepared statement
    // gives them back; the server goes on and stops cleanly.
    ok("PREPARE left_p AS " + q);
    ok("DECLARE left_c CURSOR FOR left_p");
    ok("OPEN left_c");
    EXPECT_EQ(wire_count(ok("FETCH 1 FROM left_c"), 'R'), 1);
    logout(r);
    r = login();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(wire_count(ok(q), 'R'), 25);
    logout(r);
    EXPECT_EQ(srv.stop(), 4);
}

// A cursor with formal parameters: OPEN's arguments (expressions, request
// parameters, NULL, a text for a number) are cast to the formals and the
// rows are those of the query with the values written in; a wrong count
// is 10023, an argument that cannot become its formal's type 10024.
TEST_F(PrepareE2E, CursorFormalsTakeOpenArguments) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ok("CREATE TABLE T (A INT, B VARCHAR(10))");
    ok("INSERT INTO T VALUES (1, 'a'), (2, 'b'), (3, NULL), (4, 'd'), (4, 'e'), (5, 'f')");
    const std::string decl =
        "DECLARE p (LO INT, HI INT) CURSOR FOR SELECT A, B FROM T WHERE A BETWEEN LO AND HI ORDER BY A, B";
    struct Case {
        std::string open;
        std::vector<WireParam> params;
        std::string plain;
    } cases[] = {
        {"OPEN p (2, 4)", {}, "SELECT A, B FROM T WHERE A BETWEEN 2 AND 4 ORDER BY A, B"},
        {"OPEN p (1 + 2, 2 * 3)", {}, "SELECT A, B FROM T WHERE A BETWEEN 3 AND 6 ORDER BY A, B"},
        {"OPEN p ('4', 4)", {}, "SELECT A, B FROM T WHERE A = 4 ORDER BY A, B"},
        {"OPEN p (NULL, 3)", {}, "SELECT A, B FROM T WHERE A < 0"},
        {"OPEN p (?, ?)", {wire_int(1), wire_int(2)}, "SELECT A, B FROM T WHERE A <= 2 ORDER BY A, B"},
    };
    for (const Case& c : cases) {
        ok(decl);
        ok(c.open, c.params.empty() ? std::vector<std::vector<WireParam>>{} : std::vector<std::vector<WireParam>>{c.params});
        std::vector<WireMsg> reply = wire_call(r, "FETCH p");
        EXPECT_EQ(wire_rows(reply), wire_rows(ok(c.plain))) << c.open;
        if (wire_error(reply).empty()) ok("CLOSE p");
    }
    // The formal names a column-free value also in the select list.
    ok("DECLARE q (K VARCHAR(5)) CURSOR FOR SELECT K, A FROM T WHERE B = K");
    ok("OPEN q ('d')");
    EXPECT_EQ(wire_rows(ok("FETCH q")), "d,4;");
    ok("CLOSE q");
    ok(decl);
    EXPECT_EQ(code_of(wire_error(wire_call(r, "OPEN p (1)"))), "[E10023]");
    EXPECT_EQ(code_of(wire_error(wire_call(r, "OPEN p (1, 2, 3)"))), "[E10023]");
    EXPECT_EQ(code_of(wire_error(wire_call(r, "OPEN p (DATE '2020-01-01', 2)"))), "[E10024]");
}

TEST_F(PrepareE2E, ACursorOutlivesItsPreparedStatement) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ok("PREPARE ps AS SELECT USER_ID FROM SYS_USERS WHERE USER_ID <= ? ORDER BY USER_ID");
    ok("DECLARE c CURSOR FOR ps", {{wire_int(3)}});
    ok("DEALLOCATE ps");
    EXPECT_EQ(code_of(wire_error(wire_call(r, "?ps"))), "[E19106]");
    ok("OPEN c");
    EXPECT_EQ(wire_rows(ok("FETCH 2 FROM c")), "1;2;");
    // The cursor keeps the values of the request that declared it.
    EXPECT_EQ(wire_rows(ok("FETCH 2 FROM c")), "3;");
    ok("CLOSE c");

    // The call into a cursor reads its first rows at once.
    ok("PREPARE ps AS SELECT USER_ID FROM SYS_USERS WHERE USER_ID <= 4 ORDER BY USER_ID");
    std::vector<WireMsg> reply = ok("?ps AS CURSOR k RETURN 2");
    EXPECT_EQ(wire_rows(reply), "1;2;");
    // SHOW CURSORS: name, kind, FOR UPDATE, open; the sessions view shows
    // the prepared statement's name and text.
    EXPECT_EQ(wire_rows(ok("SHOW CURSORS")), "K,1,F,T;");
    EXPECT_EQ(wire_rows(ok("SELECT SQL FROM SYS_SESSIONS WHERE SQL IS NOT NULL")),
              "PS:PREPARE ps AS SELECT USER_ID FROM SYS_USERS WHERE USER_ID <= 4 ORDER BY USER_ID;");
    EXPECT_EQ(wire_rows(ok("FETCH k")), "3;4;");
    EXPECT_EQ(code_of(wire_error(wire_call(r, "FETCH k"))), "[E19065]");
    EXPECT_EQ(wire_rows(ok("SHOW CURSORS")), "");
}


// CREATE TABLE ... AS SELECT makes the table from the result columns and
// fills it; nothing but "K" goes to the client.
TEST_F(PrepareE2E, SelectIntoANewTableAndPreparedChanges) {
    ASSERT_NO_FATAL_FAILURE(boot());
    EXPECT_EQ(wire_tags(ok("CREATE TABLE t1 AS SELECT USER_ID, USER_NAME AS NAME FROM SYS_USERS WHERE USER_ID <= 3")),
              "K");
    std::vector<WireMsg> reply = ok("SELECT USER_ID, NAME FROM t1 ORDER BY USER_ID");
    EXPECT_EQ(wire_rows(reply), "1,SYSDBA;2,SYSSSO;3,SYSAUDITOR;");
    // Named columns, and an empty result still makes the table.
    ok("CREATE TABLE t2 (a, b) AS SELECT USER_ID, USER_NAME FROM SYS_USERS WHERE USER_ID < 0");
    EXPECT_EQ(wire_rows(ok("SELECT a, b FROM t2")), "");
    EXPECT_EQ(code_of(wire_error(wire_call(r, "CREATE TABLE t2 AS SELECT USER_ID FROM SYS_USERS"))), "[E9016]");

    // Prepared changes run once per call, and once per parameter group.
    ok("PREPARE del AS DELETE FROM t1 WHERE USER_ID = ?");
    reply = ok("?del", {{wire_int(2)}});
    ASSERT_EQ(wire_tags(reply), "DK");
    EXPECT_EQ(reply[0].body, be32(1));
    reply = ok("?del", {{wire_int(1)}, {wire_int(2)}, {wire_int(3)}});
    ASSERT_EQ(wire_tags(reply), "DK");
    EXPECT_EQ(reply[0].body, be32(3)) << "one count per group run";
    EXPECT_EQ(wire_rows(ok("SELECT USER_ID FROM t1")), "");

    // A prepared statement other than DML runs through the dispatcher at
    // its call; a second call meets the table it made.
    EXPECT_EQ(wire_tags(ok("PREPARE mk AS CREATE TABLE t3 (a INT)")), "K");
    EXPECT_EQ(code_of(wire_error(wire_call(r, "SELECT a FROM t3"))), "[E5021]");
    ok("?mk");
    EXPECT_EQ(wire_rows(ok("SELECT a FROM t3")), "");
    EXPECT_EQ(code_of(wire_error(wire_call(r, "?mk"))), "[E9016]");

    // A prepared INSERT describes its parameter and runs once per group; a
    // group that fails ends the run after the count of those done.
    ok("CREATE TABLE t4 (a INT PRIMARY KEY)");
    reply = ok("PREPARE ins AS INSERT INTO t4 (a) VALUES (?)");
    ASSERT_EQ(wire_tags(reply), "$K");
    EXPECT_EQ(reply[0].body.substr(13, 4), be32(5)) << "the type of column a";
    reply = wire_call(r, "?ins", {{wire_int(1)}, {wire_int(2)}, {wire_int(3)}, {wire_int(1)}, {wire_int(5)}});
    std::string tags = wire_tags(reply);
    ASSERT_GE(tags.size(), 3u);
    ASSERT_EQ(tags.substr(tags.size() - 3), "UEK") << tags;
    EXPECT_EQ(reply[reply.size() - 3].body, be32(3));
    // A prepared SELECT whose table was dropped and created again is
    // planned again at its next call and reads the new table.
    ok("CREATE TABLE rt (a INT)");
    ok("INSERT INTO rt VALUES (1)");
    ok("PREPARE rq AS SELECT a FROM rt");
    EXPECT_EQ(wire_rows(ok("?rq")), "1;");
    ok("DROP TABLE rt");
    EXPECT_NE(wire_error(wire_call(r, "?rq")), "") << "no table: the call fails";
    ok("CREATE TABLE rt (b INT, a INT)");
    ok("INSERT INTO rt VALUES (5, 2)");
    EXPECT_EQ(wire_rows(ok("?rq")), "2;");

    // The failed request's implicit transaction is undone whole.
    ok("?ins", {{wire_int(7)}});
    EXPECT_EQ(wire_rows(ok("SELECT a FROM t4 ORDER BY a")), "7;");
}

// WHERE CURRENT OF over the wire: each change reaches the row the last
// FETCH read, and replies with its count.
TEST_F(PrepareE2E, ChangesAtACursorsRow) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ok("CREATE TABLE T (A INT PRIMARY KEY, B INT, C VARCHAR(10))");
    ok("INSERT INTO T VALUES (1, 10, 'a'), (2, 20, 'b'), (3, 30, 'c'), (4, 40, 'd')");
    ok("DECLARE c CURSOR FOR SELECT A, C FROM T WHERE A >= 2 FOR UPDATE");
    ok("OPEN c");
    EXPECT_EQ(wire_rows(ok("FETCH 1 FROM c")), "2,b;");
    std::vector<WireMsg> upd = ok("UPDATE T SET C = 'cur', B = B + 1 WHERE CURRENT OF c");
    ASSERT_EQ(wire_tags(upd), "UK");
    EXPECT_EQ(upd[0].body, be32(1));
    EXPECT_EQ(wire_rows(ok("FETCH 1 FROM c")), "3,c;");
    std::vector<WireMsg> del = ok("DELETE FROM T WHERE CURRENT OF c");
    ASSERT_EQ(wire_tags(del), "DK");
    EXPECT_EQ(del[0].body, be32(1));
    ok("CLOSE c");
    EXPECT_EQ(code_of(wire_error(wire_call(r, "DELETE FROM T WHERE CURRENT OF c"))), "[E19065]");
    EXPECT_EQ(wire_rows(ok("SELECT A, B, C FROM T ORDER BY A")), "1,10,a;2,21,cur;4,40,d;");
}

// A cursor over a prepared SELECT ... FOR UPDATE keeps its rows' positions
// for WHERE CURRENT OF, as one over the SELECT itself does, with the values
// of the request that declared it; formals written with a DECLARE over a
// prepared statement take OPEN's arguments in the placeholders' order.
TEST_F(PrepareE2E, CursorsOverPreparedStatements) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ok("CREATE TABLE T (A INT PRIMARY KEY, C VARCHAR(10))");
    ok("INSERT INTO T VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')");
    ok("PREPARE pu AS SELECT A, C FROM T WHERE A >= ? ORDER BY A FOR UPDATE");
    ok("DECLARE cu CURSOR FOR pu", {{wire_int(2)}});
    ok("OPEN cu");
    EXPECT_EQ(wire_rows(ok("FETCH 1 FROM cu")), "2,b;");
    std::vector<WireMsg> upd = ok("UPDATE T SET C = 'cur' WHERE CURRENT OF cu");
    ASSERT_EQ(wire_tags(upd), "UK");
    EXPECT_EQ(upd[0].body, be32(1));
    EXPECT_EQ(wire_rows(ok("FETCH 1 FROM cu")), "3,c;");
    std::vector<WireMsg> del = ok("DELETE FROM T WHERE CURRENT OF cu");
    EXPECT_EQ(del[0].body, be32(1));
    ok("CLOSE cu");
    // The call into a cursor positions too.
    ok("?pu AS CURSOR ck RETURN 1", {{wire_int(4)}});
    ok("UPDATE T SET C = 'k' WHERE CURRENT OF ck");
    ok("CLOSE ck");
    ok("COMMIT");
    EXPECT_EQ(wire_rows(ok("SELECT A, C FROM T ORDER BY A")), "1,a;2,cur;4,k;");

    ok("PREPARE pr AS SELECT A FROM T WHERE A BETWEEN ? AND ? ORDER BY A");
    ok("DECLARE cf (LO INT, HI INT) CURSOR FOR pr");
    ok("OPEN cf (2, 4)");
    EXPECT_EQ(wire_rows(ok("FETCH cf")), "2;4;");
    ok("DECLARE cf (LO INT, HI INT) CURSOR FOR pr");
    EXPECT_EQ(code_of(wire_error(wire_call(r, "OPEN cf (1)"))), "[E10023]");
    ok("CLOSE cf");
}

// A database switch closes the session's cursors; a cursor's plan holds
// the session's temporary table it reads, which neither DROP nor TRUNCATE
// takes until the cursor closes.
TEST_F(PrepareE2E, CursorsEndAtASwitchAndHoldTheirTemporaryTables) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ok("CREATE TEMPORARY TABLE TT (A INT)");
    ok("INSERT INTO TT VALUES (1), (2), (3)");
    ok("PREPARE pt AS SELECT A FROM TT ORDER BY A");
    for (const char* decl : {"DECLARE ct CURSOR FOR SELECT A FROM TT ORDER BY A", "DECLARE ct CURSOR FOR pt"}) {
        ok(decl);
        ok("OPEN ct");
        EXPECT_EQ(wire_rows(ok("FETCH 1 FROM ct")), "1;") << decl;
        EXPECT_EQ(code_of(wire_error(wire_call(r, "DROP TABLE TT"))), "[E5232]") << decl;
        EXPECT_EQ(code_of(wire_error(wire_call(r, "TRUNCATE TABLE TT"))), "[E5234]") << decl;
        EXPECT_EQ(wire_rows(ok("FETCH 1 FROM ct")), "2;") << decl;
        ok("CLOSE ct");
    }
    ok("TRUNCATE TABLE TT");
    ok("DROP TABLE TT");

    ok("CREATE TABLE S (A INT)");
    ok("INSERT INTO S VALUES (1), (2)");
    ok("COMMIT");
    ok("DECLARE cs CURSOR FOR SELECT A FROM S ORDER BY A");
    ok("OPEN cs");
    EXPECT_EQ(wire_rows(ok("FETCH 1 FROM cs")), "1;");
    ok("USE SYSTEM");
    EXPECT_EQ(code_of(wire_error(wire_call(r, "FETCH 1 FROM cs"))), "[E19065]");
    ok("DECLARE cs CURSOR FOR SELECT A FROM S ORDER BY A");
    ok("CLOSE cs");
}

}  // namespace
