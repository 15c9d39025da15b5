// SELECT over the wire against the real executable: SYSDBA logs in through
// the client library and reads the built-in users back; the description names
// the columns, the rows decode, a statement kind with no handler answers
// 19067.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
    res = dl_direct_execute(r, "LISTEN Z1");
    EXPECT_EQ(res->ok, 0);
    ASSERT_NE(res->err_text, nullptr);
    EXPECT_EQ(std::string(res->err_text).rfind("[E19067]", 0), 0u) << res->err_text;
    logout(r);
    EXPECT_EQ(srv.stop(), 4);
}

}  // namespace
