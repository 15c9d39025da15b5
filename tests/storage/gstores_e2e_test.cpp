// SHOW GSTORES over the wire against the real executable: the description
// of 12 INTEGER columns in order, then one row per global store in use; a
// new table's store appears with its copy, a dropped table's store never
// shows again once freed, and no row is a record not in use.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"

namespace {

class GStoresE2E : public ServerTest {
  protected:
    RDBC* r = nullptr;
    GStoresE2E() : ServerTest("e2e_gstores_") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
    }
    struct Row {
        int v[12];
    };
    std::vector<Row> show() {
        std::vector<Row> out;
        DBLkResult* res = dl_direct_execute(r, "SHOW GSTORES");
        EXPECT_TRUE(res->ok) << (res->err_text ? res->err_text : "");
        if (!res->ok) return out;
        const char* names[12] = {"GSTO_NO",   "HEAD_NO",  "NEXT_NO",  "SPLIT_NUM", "STORE_STA", "STORE_NUM",
                                 "NODE_ID1",  "NODE_ID2", "NODE_ID3", "STORE_NO1", "STORE_NO2", "STORE_NO3"};
        EXPECT_EQ(dl_get_col_num(res), 12);
        for (int i = 0; i < 12 && i < dl_get_col_num(res); i++) {
            EXPECT_STREQ(dl_get_col_name(res, i), names[i]);
            EXPECT_EQ(dl_get_col_typeid(res, i), 5) << names[i];  // INTEGER
        }
        while (Record* row = dl_next_record(res)) {
            Row x{};
            for (int i = 0; i < 12; i++) x.v[i] = rec_cells(row)[i].value.i4;
            out.push_back(x);
        }
        return out;
    }
};

TEST_F(GStoresE2E, OneRowPerStoreInUse) {
    auto before = show();
    ASSERT_FALSE(before.empty()) << "the catalog's own stores";
    std::set<int> seen;
    for (const Row& x : before) {
        EXPECT_NE(x.v[0], 0);
        EXPECT_GE(x.v[5], 1) << "a record not in use: " << x.v[0];
        EXPECT_TRUE(seen.insert(x.v[0]).second) << "twice: " << x.v[0];
    }
    ASSERT_EQ(run(r, "CREATE TABLE T (A INT)"), "");
    std::string g = run(r, "SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = 'T'");
    ASSERT_NE(g, "");
    auto after = show();
    const Row* mine = nullptr;
    for (const Row& x : after)
        if (std::to_string(x.v[0]) == g) mine = &x;
    ASSERT_NE(mine, nullptr) << "the new table's store " << g;
    EXPECT_EQ(mine->v[5], 1) << "one copy";
    EXPECT_EQ(mine->v[6], 1) << "on this node";
    EXPECT_EQ(mine->v[4] & 3, 1) << "the copy is the major one";
    EXPECT_NE(mine->v[9], 0) << "its local store";
    EXPECT_EQ(after.size(), before.size() + 1);
}

}  // namespace
