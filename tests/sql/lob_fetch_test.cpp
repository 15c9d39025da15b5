// GET LOB refuses a negative offset or length (17005) before it reads the
// locator or allocates anything; the grammar cannot write such a statement,
// so the raw statement is built here.
#include <gtest/gtest.h>

#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/lob_fetch.h"
#include "sql/raw_nodes.h"

TEST(LobFetch, NegativeRangeRefusedFirst) {
    struct Case {
        int32_t offset, limit;
    } cases[] = {{-1, 10}, {0, -1}, {-5, -5}};
    for (const Case& c : cases) {
        GetLobStmt s{};
        s.ref = nullptr;  // never looked at
        s.offset = c.offset;
        s.limit = c.limit;
        int err = 0;
        try {
            get_lob_data(&s);
        } catch (LMEx1& e) {
            err = e.idx;
            clear_thd_error();
        }
        EXPECT_EQ(err, ERR_DATA_LEN) << c.offset << " " << c.limit;
    }
}
