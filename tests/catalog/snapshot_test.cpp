// The snapshot registry over the in-memory catalog: registration and its
// name rule across schemas, source rows, and removal with every source.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog/snapshot.h"
#include "runtime/error.h"
#include "tests/catalog/cata_fixture.h"

// Ids of the system database's counter, recorded by the database asked for.
static std::vector<int32_t> oid_dbs;
static int32_t next_oid = 500;
int32_t alloc_oid(int32_t db) {
    oid_dbs.push_back(db);
    return next_oid++;
}
// The fixture's tables are written as they are (the real writer checks a
// real table's indexes first).
ROWID insert_cata_row(Table* t, Record* r) { return insert_table_row(t, r, 0); }

namespace {

int raised(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const LMEx1& e) {
        return e.idx;
    }
    return 0;
}

struct Snapshots : ::testing::Test {
    CataFixture fx;
    void SetUp() override {
        oid_dbs.clear();
        FxTable& s = fx.table("SYS_SNAPSHOTS");
        s.name = "SYS_SNAPSHOTS";
        s.cols = {{"DB_ID", 'i'},        {"SCHEMA_ID", 'i'}, {"USER_ID", 'i'},  {"SNAPSHOT_ID", 'i'},
                  {"SNAPSHOT_NAME", 's'}, {"TABLE_ID", 'i'},  {"REFRESH_MODE", 'i'}, {"PERIOD", 'i'},
                  {"START_T", 'l'},      {"CREATE_TIME", 'l'}, {"VALID", 'b'},   {"COMMENTS", 's'}};
        FxTable& r = fx.table("SYS_SNAPSRCS");
        r.name = "SYS_SNAPSRCS";
        r.cols = {{"SNAPSHOT_ID", 'i'},  {"DBLINK_NAME", 's'}, {"SRC_SITE_ID", 'i'},   {"QUERY_STR", 's'},
                  {"REFRESH_MODE", 'i'}, {"REDUCE_PRECI", 'b'}, {"LAST_SYNC_POS", 'l'}, {"LAST_TRANS_ID", 'l'}};
    }
    size_t live(const char* table, const std::string& column, int64_t v) {
        return fx.table(table).find(column, v).size();
    }
};

TEST_F(Snapshots, RegisterSourcesAndDrop) {
    int32_t a = reg_snapshot(2, 5, "SNAP", 300, 1000000, 60, 1);
    FxTable& s = fx.table("SYS_SNAPSHOTS");
    ASSERT_EQ(1u, s.rows.size());
    const std::vector<FxCell>& row = s.rows[0];
    EXPECT_EQ(a, s.get_i(0, "SNAPSHOT_ID"));
    EXPECT_EQ(2, s.get_i(0, "DB_ID"));
    EXPECT_EQ(300, s.get_i(0, "TABLE_ID"));
    EXPECT_EQ(1000000, s.get_i(0, "START_T"));
    EXPECT_EQ(60, s.get_i(0, "PERIOD"));
    EXPECT_EQ(1, s.get_i(0, "REFRESH_MODE"));
    EXPECT_TRUE(row[s.col("USER_ID")].null);
    EXPECT_TRUE(row[s.col("VALID")].null);
    EXPECT_FALSE(row[s.col("CREATE_TIME")].null);

    // The same name in another schema of the database is refused; another
    // database may use it, and its id comes from the one shared counter.
    EXPECT_EQ(ERR_SNAP_EXIST, raised([] { reg_snapshot(2, 6, "snap", 301, 0, 60, 1); }));
    int32_t b = reg_snapshot(3, 5, "SNAP", 302, 0, 60, 1);
    EXPECT_NE(a, b);
    EXPECT_EQ((std::vector<int32_t>{1, 1}), oid_dbs);

    for (int i = 0; i < 3; i++) reg_snap_source(2, a, "LINK", ("SELECT " + std::to_string(i)).c_str());
    reg_snap_source(3, b, "LINK", "SELECT 9");
    FxTable& src = fx.table("SYS_SNAPSRCS");
    ASSERT_EQ(4u, src.rows.size());
    EXPECT_EQ(0, src.get_i(0, "LAST_TRANS_ID"));
    EXPECT_EQ(0, src.get_i(0, "LAST_SYNC_POS"));
    EXPECT_FALSE(src.rows[0][src.col("LAST_SYNC_POS")].null);
    for (const char* c : {"SRC_SITE_ID", "REFRESH_MODE", "REDUCE_PRECI"}) EXPECT_TRUE(src.rows[0][src.col(c)].null) << c;

    // Unknown names and tables change nothing.
    drop_snapshot(2, "NOSUCH");
    drop_snapshot(2, 999);
    drop_snapshot(2, 302);  // database 3's table id
    EXPECT_EQ(2u, s.find("TABLE_ID", 300).size() + s.find("TABLE_ID", 302).size());
    EXPECT_EQ(4u, live("SYS_SNAPSRCS", "SNAPSHOT_ID", a) + live("SYS_SNAPSRCS", "SNAPSHOT_ID", b));

    // By table: the row and its three sources go, the other database's stay.
    drop_snapshot(2, 300);
    EXPECT_EQ(0u, live("SYS_SNAPSHOTS", "SNAPSHOT_ID", a));
    EXPECT_EQ(0u, live("SYS_SNAPSRCS", "SNAPSHOT_ID", a));
    EXPECT_EQ(1u, live("SYS_SNAPSRCS", "SNAPSHOT_ID", b));
    // By name, in its own database.
    drop_snapshot(3, "snap");
    EXPECT_EQ(0u, live("SYS_SNAPSHOTS", "SNAPSHOT_ID", b));
    EXPECT_EQ(0u, live("SYS_SNAPSRCS", "SNAPSHOT_ID", b));
}

TEST_F(Snapshots, MissingTablesAnswer5021) {
    int32_t a = reg_snapshot(2, 5, "S", 300, 0, 1, 1);
    fx.tables.erase("SYS_SNAPSRCS");
    EXPECT_EQ(ERR_TAB_NO_EXIST, raised([&] { reg_snap_source(2, a, "L", "Q"); }));
    EXPECT_EQ(ERR_TAB_NO_EXIST, raised([] { drop_snapshot(2, 300); }));
    fx.tables.erase("SYS_SNAPSHOTS");
    EXPECT_EQ(ERR_TAB_NO_EXIST, raised([] { reg_snapshot(2, 5, "T", 301, 0, 1, 1); }));
    EXPECT_EQ(ERR_TAB_NO_EXIST, raised([] { drop_snapshot(2, "S"); }));
}

}  // namespace
