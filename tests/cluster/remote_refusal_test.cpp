// A global-store operation whose group master is another node needs the
// node transport's remote calls (cluster/rfc.h). This build has none: each
// such operation is refused with "not supported" before anything is written
// (no redo record, the cached chain unchanged), never skipped as if the
// master had done it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "runtime/err_names.h"
#include "storage/store.h"
#include "tests/storage/store_env.h"

namespace {

struct RemoteMaster : testing::Test {
    void SetUp() override { se::open_db(1, 2); }
    void TearDown() override {
        se::masters_tab[0] = {1, 0};
        se::close_db();
    }
};

TEST_F(RemoteMaster, ChainOperationsAreRefusedAndWriteNothing) {
    const uint64_t key = 0x100000031ull;
    uint32_t head = create_gstore(key, 1, STYPE_ROWS, 0, 0);
    ASSERT_NE(head, 0u);
    GStore before{};
    ASSERT_TRUE(cache_get_gstore(head, before));

    // Node 2 (alive) becomes the group's active master.
    se::masters_tab[0] = {2, 0};
    struct Case {
        const char* what;
        std::function<void()> run;
    } cases[] = {
        {"create", [&] { create_gstore(key + 1, 1, STYPE_ROWS, 0, 0); }},
        {"append", [&] { append_gstore(head, head, nullptr); }},
        {"append at the tail", [&] { append_imp_gstore(head, nullptr); }},
        {"truncate", [&] { truncate_gstores(head); }},
        {"encrypt", [&] { encry_gstores(head, 3); }},
        {"drop", [&] { drop_gstores(head, key); }},
        {"init", [&] { init_gstore(key, head, 1, STYPE_ROWS); }},
    };
    for (const Case& c : cases) {
        size_t redo = st::redo_log.size();
        EXPECT_EQ(st::err_of(c.run), (int)ERR_NO_SUPPORT) << c.what;
        EXPECT_EQ(st::redo_log.size(), redo) << c.what << ": a redo record was written";
        GStore now{};
        ASSERT_TRUE(cache_get_gstore(head, now)) << c.what;
        EXPECT_EQ(memcmp(&now, &before, sizeof now), 0) << c.what << ": the cached chain changed";
    }

    // Back on this node the same chain is still whole and usable.
    se::masters_tab[0] = {1, 0};
    EXPECT_NE(append_gstore(head, head, nullptr), 0u);
}

}  // namespace
