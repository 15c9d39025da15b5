// SELECT over the wire against the real executable: SYSDBA logs in through
// the client library and reads the built-in users back; the description names
// the columns, the rows decode, a statement kind with no handler answers
// 19067.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"

namespace {

class SelectE2E : public ServerTest {
  protected:
    SelectE2E() : ServerTest("e2e_select_") {}
};

std::string text_of(LMVar* v) { return var_is_null(v) ? "-" : std::string(var_data(v), v->len); }

TEST_F(SelectE2E, SysdbaReadsTheBuiltInUsers) {
    start();
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    DBLkResult* res =
        dl_direct_execute(r, "SELECT USER_NAME, USER_ID AS ID FROM SYS_USERS WHERE USER_ID <= 3 ORDER BY USER_ID DESC");
    ASSERT_EQ(res->ok, 1) << (res->err_text ? res->err_text : "");
    ASSERT_EQ(dl_get_col_num(res), 2);
    EXPECT_STREQ(dl_get_col_name(res, 0), "USER_NAME");
    EXPECT_STREQ(dl_get_col_name(res, 1), "ID");
    std::string got;
    for (Record* row; (row = dl_next_record(res));)
        got += text_of(&rec_cells(row)[0]) + "=" + std::to_string(rec_cells(row)[1].value.i4) + ";";
    EXPECT_EQ(got, "SYSAUDITOR=3;SYSSSO=2;SYSDBA=1;");
    // A statement kind without a handler in this build.
    res = dl_direct_execute(r, "CREATE USER U1 IDENTIFIED BY 'Secret_1'");
    EXPECT_EQ(res->ok, 0);
    ASSERT_NE(res->err_text, nullptr);
    EXPECT_EQ(std::string(res->err_text).rfind("[E19067]", 0), 0u) << res->err_text;
    logout(r);
    EXPECT_EQ(srv.stop(), 4);
}

// Joins whose order and hashed side the planner chooses by the tables' row
// counts (S has fewer rows than B): outer joins keep their preserved rows
// whichever side is hashed, and a join written in any order gives the same
// rows.
TEST_F(SelectE2E, JoinsGiveTheSameRowsWhateverSideIsHashed) {
    start();
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    auto run = [&](const std::string& sql) {
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        EXPECT_EQ(res->ok, 1) << sql << ": " << (res->err_text ? res->err_text : "");
        std::vector<std::string> rows;
        if (!res->ok) return rows;
        for (Record* row; (row = dl_next_record(res));) {
            std::string line;
            for (int i = 0; i < dl_get_col_num(res); i++) {
                LMVar* v = &rec_cells(row)[i];
                line += (i ? "," : "") + (var_is_null(v) ? std::string("-") : std::to_string(v->value.i4));
            }
            rows.push_back(line);
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    run("CREATE TABLE B (K INT, V INT)");
    run("CREATE TABLE S (K INT, W INT)");
    run("INSERT INTO B VALUES (1, 10), (2, 20), (3, 30), (4, 40), (5, 50), (NULL, 60)");
    run("INSERT INTO S VALUES (2, 200), (9, 900)");
    typedef std::vector<std::string> Rows;
    EXPECT_EQ(run("SELECT S.K, B.V FROM S LEFT JOIN B ON S.K = B.K"), (Rows{"2,20", "9,-"}));
    EXPECT_EQ(run("SELECT B.K, S.W FROM B LEFT JOIN S ON S.K = B.K"),
              (Rows{"-,-", "1,-", "2,200", "3,-", "4,-", "5,-"}));
    EXPECT_EQ(run("SELECT S.K, B.V FROM S RIGHT JOIN B ON S.K = B.K"),
              (Rows{"-,10", "-,30", "-,40", "-,50", "-,60", "2,20"}));
    EXPECT_EQ(run("SELECT S.K, B.K FROM S FULL JOIN B ON S.K = B.K"),
              (Rows{"-,-", "-,1", "-,3", "-,4", "-,5", "2,2", "9,-"}));
    EXPECT_EQ(run("SELECT S.K FROM S LEFT JOIN B ON S.K = B.K WHERE B.K IS NULL"), (Rows{"9"}));
    EXPECT_EQ(run("SELECT B.K, S.W, C.V FROM B, S, B C WHERE C.K = S.K AND B.V = C.V"), (Rows{"2,200,20"}));
    EXPECT_EQ(run("SELECT B.K, S.W, C.V FROM S, B C, B WHERE B.V = C.V AND C.K = S.K"), (Rows{"2,200,20"}));
    logout(r);
    EXPECT_EQ(srv.stop(), 4);
}

}  // namespace
