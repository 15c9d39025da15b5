// Opening and closing tables over the in-memory catalog and the real lock
// table: names and their errors, offline and inconsistent catalog rows, the
// cache, the object lock time-out and one load for two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>

#include "catalog/cache.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "tests/catalog/table_fixture.h"
#include "tests/transaction/tx_support.h"
#include "transaction/lock.h"

namespace {

// Runs open_table against registered two-column tables and checks what comes back: a descriptor, a
// null, or an error index. Each test writes its rows with make, opens the table, and hands the
// descriptor to keep so that TearDown closes it. The main thread has schema 5 set by the fixture,
// while worker threads start without it. Descriptors are shared through the catalog cache, so a
// change to one is seen by every later open of that table.
struct TableOpen : OpenedTables {
    // A registered table of two columns.
    void make(int32_t id, const std::string& name, const Cells& extra = {}) {
        // This make hides the one in OpenedTables that takes a column list. The second column is a
        // varying CHAR, so the tables here are not purely INTEGER.
        obj_row(id, name);
        table_row(id, name, 2, extra);
        column(id, 0, "ID", "INTEGER", {});
        column(id, 1, "NAME", "CHAR", {{"VARYING", "1"}, {"SCALE", "30"}});
    }
    // Null passes through unrecorded, so the call can sit inside an ASSERT_NE.
    Table* keep(Table* t) {
        if (t) opened.push_back(t);
        return t;
    }
};

TEST_F(TableOpen, OpensOnceThenFromTheCache) {
    make(500, "T500");
    Table* t = keep(open_table(1, "T500", LOCK_S, -1));
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(500, t->head.obj_id);
    EXPECT_EQ(5, t->head.schema_id);
    EXPECT_EQ(7, t->head.owner_id);
    EXPECT_EQ(77, t->head.row_ver);
    EXPECT_EQ(2, t->field_num);
    EXPECT_EQ(1500u, t->gsto_no);
    // With a single partition, the array of store numbers is the descriptor's own gsto_no field
    // and not a separate allocation.
    EXPECT_EQ(&t->gsto_no, t->gsto_nos);
    EXPECT_EQ(1, t->parti.parti_num);
    EXPECT_EQ(1, get_field_no(t, "name"));
    // Cached: the catalog rows are no longer read.
    fx.table("SYS_TABLES").rows.clear();
    fx.table("SYS_TABLES").gone.clear();
    fx.table("SYS_COLUMNS").rows.clear();
    fx.table("SYS_COLUMNS").gone.clear();
    // The SYS_OBJECTS row is still there, so the name resolves to id 500; with SYS_TABLES and
    // SYS_COLUMNS emptied, the same pointer can come only from the cache.
    EXPECT_EQ(t, open_table(1, "t500", LOCK_S, -1));
    EXPECT_EQ(t, open_table(1, 500, LOCK_S));
    EXPECT_EQ(t, open_cached_table(1, 500, LOCK_S));
    EXPECT_TRUE(using_table(1, 500));
    // Id 501 was never opened, and the cache-only call answers null for it.
    EXPECT_EQ(nullptr, open_cached_table(1, 501, LOCK_S));
}

TEST_F(TableOpen, NamesAndCatalogRowsThatDoNotOpen) {
    make(510, "OFF", {{"ONLINE", "0"}});
    make(511, "BADCOL");
    // make declares FIELD_NUM 2, so the valid column numbers are 0 and 1, and COL_NO 5 falls
    // outside them.
    column(511, 5, "X", "INTEGER", {});
    make(512, "BADLABEL", {{"LLS_COL_NO", "9"}});
    make(513, "TEMP", {{"TEMP_TYPE", "1"}});
    // The registry gives MOVED the id 514 while SYS_TABLES holds it under 515. This must raise an
    // error, unlike a name that is in neither table, which gives a quiet null.
    obj_row(514, "MOVED");
    table_row(515, "MOVED", 0);
    // Neither string contains a dot, so each is a name of one part.
    std::string long_name(392, 'N'), long_part(128, 'P');
    struct Case {
        const char* what;
        std::string name;
        int err;
    } cases[] = {
        {"three parts", "a.b.c", OBJ_NAME_ERR},
        {"unknown schema", "x.t", SCHEMA_NOT_EXIST},
        {"392 bytes", long_name, NAME_TOO_LONG},
        {"part of 128 bytes", long_part, NAME_TOO_LONG},
        {"unknown name", "NOSUCH", 0},
        {"offline", "OFF", 0},
        {"COL_NO past FIELD_NUM", "BADCOL", 0},
        {"label column past FIELD_NUM", "BADLABEL", 0},
        {"temporary", "TEMP", 0},
        {"catalog id differs from the registry", "MOVED", ERR_TAB_NO_EXIST},
    };
    for (const Case& c : cases) {
        // Reset for each case: when open_table raises, the assignment never happens, and t must
        // still be null for the check below. An err of 0 means the open fails without raising.
        Table* t = nullptr;
        EXPECT_EQ(c.err, raised_by([&] { t = open_table(1, c.name.c_str(), LOCK_S, -1); })) << c.what;
        EXPECT_EQ(nullptr, t) << c.what;
    }
    EXPECT_NE(nullptr, open_table(1, "SYS_COLUMNS", LOCK_S, -1)) << "a system table answers an unregistered name";
    EXPECT_EQ(nullptr, open_table(1, 999, LOCK_S));
}

TEST_F(TableOpen, UnregisteredDatabaseAndFlaggedCache) {
    // Written directly because obj_row fixes DB_ID at 1. SetUp puts only database 1 in the cache,
    // so database 9 has catalog rows but no database entry.
    fx.table("SYS_OBJECTS").add({{"DB_ID", "9"}, {"USER_ID", "7"}, {"SCHEMA_ID", "5"}, {"OBJ_ID", "520"},
                                 {"OBJ_NAME", "ELSEWHERE"}, {"OBJ_TYPE", "5"}, {"IS_SYS", "0"}, {"DROPED", "0"}});
    table_row(520, "ELSEWHERE", 2, {{"DB_ID", "9"}});
    EXPECT_EQ(OPEN_DB_ERR, raised_by([&] { open_table(9, "ELSEWHERE", LOCK_S, -1); }));
    EXPECT_EQ(nullptr, cache_get_opening_tab(9, 520)) << "the half-built descriptor is gone";

    make(521, "FLAGGED");
    Table* t = keep(open_table(1, "FLAGGED", LOCK_S, -1));
    ASSERT_NE(nullptr, t);
    // Set on the cached descriptor itself, so the opens by name and by id must both meet the flag
    // instead of returning the table.
    t->cache_error = 1;
    EXPECT_EQ(ERR_TAB_CACHE_ERROR, raised_by([&] { open_table(1, "FLAGGED", LOCK_S, -1); }));
    EXPECT_EQ(ERR_TAB_CACHE_ERROR, raised_by([&] { open_table(1, 521, LOCK_S); }));
}

TEST_F(TableOpen, LockTimeOutNamesTheTable) {
    make(530, "BUSY");
    // The main thread holds the exclusive lock until TearDown, so the worker's shared request
    // cannot be granted and ends with error 900 once its wait of 100 runs out.
    ASSERT_NE(nullptr, keep(open_table(1, "BUSY", LOCK_X, -1)));
    tx::Worker w;
    w.start([] {
        curr_thd()->schema_id = 5;
        open_table(1, "BUSY", LOCK_S, 100);
    });
    EXPECT_EQ(900, w.join());
}

TEST_F(TableOpen, TwoThreadsMissingTheCacheLoadOnce) {
    make(540, "RACE");
    std::atomic<Table*> a{nullptr}, b{nullptr};
    tx::Worker w1, w2;
    // Opening by id needs no schema, so only the second worker, which opens by name, sets one.
    w1.start([&] { a = open_table(1, 540, LOCK_S); });
    w2.start([&] {
        curr_thd()->schema_id = 5;
        b = open_table(1, "RACE", LOCK_S, -1);
    });
    EXPECT_EQ(0, w1.join());
    EXPECT_EQ(0, w2.join());
    // Checked before the comparison, because two nulls would also compare equal.
    ASSERT_NE(nullptr, a.load());
    EXPECT_EQ(a.load(), b.load());
    keep(a.load());
}

TEST_F(TableOpen, DetachedDescriptorStaysReadable) {
    make(550, "DETACH");
    Table* t = open_table(1, "DETACH", LOCK_S, -1);
    ASSERT_NE(nullptr, t);
    // Mode 2 takes the descriptor out of the cache but leaves its memory, so the test now has to
    // free it. That is why t is not passed to keep: TearDown would read its id after free_table.
    close_table(t, 2);
    EXPECT_EQ(nullptr, cache_get_obj(1, 550));
    EXPECT_STREQ("DETACH", t->head.name);
    EXPECT_EQ(1, get_field_no(t, "NAME"));
    free_table(t);
    // The next open loads a new descriptor.
    EXPECT_NE(nullptr, keep(open_table(1, 550, LOCK_S)));
}

}  // namespace
