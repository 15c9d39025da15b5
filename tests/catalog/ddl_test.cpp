// Dropping indexes and tables, and the object dependencies DDL consults:
// the errors and notices of DROP INDEX and DROP TABLE, the catalog rows they
// remove, the stores they queue (never drop), and the dependants walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/depend.h"
#include "catalog/index.h"
#include "catalog/registry.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/view.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "tests/catalog/table_fixture.h"
#include "tests/transaction/tx_support.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {
// Answer of the sys_check_auth double below. A test that sets it to false has to set it back
// before it expects any later call to get past the privilege check.
bool g_allow = true;
std::vector<std::string> g_log;  // notices, serial drops, shipped DDL
// Each entry pairs a store number with a key made of the database id in the high 32 bits and the
// table id in the low 32, so table 710 of database 1 gives 1ull << 32 | 710.
std::vector<std::pair<uint32_t, uint64_t>> g_queued;
void log(const std::string& s) { g_log.push_back(s); }
}  // namespace

// The services around the DDL, recorded.
bool open_btidx_parti(Index*, int32_t, uint32_t) { return true; }
// The arguments are ignored, so one flag decides every privilege question. A test can show that a
// refusal is passed on, but not which privilege was asked for.
bool sys_check_auth(int32_t, int32_t, int32_t, int32_t, int32_t, int8_t, int32_t) { return g_allow; }
// The value cell is left out of the record. The text is object, action, argument: closing index
// 711 of table 710 reads "notify 710 13 711".
void ddl_notify(int32_t, int32_t obj, int32_t action, int32_t arg, LMVar*) {
    log("notify " + std::to_string(obj) + " " + std::to_string(action) + " " + std::to_string(arg));
}
void cata_drop_serial(int32_t, int32_t seq) { log("drop serial " + std::to_string(seq)); }
// Doubles of the real ones (the link allows them to win).
void delay_drop_gstores(uint32_t n, uint64_t key) { g_queued.push_back({n, key}); }
// Keeps the action and the statement text, which is enough to check how names are quoted. The
// table and the other numbers are dropped.
void modi_send_ddl(int action, int, int, int, int, const char* sql, const Table*, bool) {
    log("modi " + std::to_string(action) + " " + sql);
}

namespace {

struct Ddl : OpenedTables {
    // The recorders are globals and outlive a test, so each test starts by clearing them.
    // Otherwise exact comparisons of g_log and g_queued would see entries of the test before.
    void SetUp() override {
        OpenedTables::SetUp();
        g_allow = true;
        g_log.clear();
        g_queued.clear();
    }
    // Counts the catalog rows whose column holds v; 0 after a drop means that the row is gone.
    size_t rows(const char* table, const char* col, int64_t v) { return fx.table(table).find(col, v).size(); }
    // Object 2 is the one that depends on object 1: dep(OBJ_TABLE, 801, OBJ_VIEW, 850) says that
    // view 850 needs table 801. Swapping the pairs reverses the dependants walk.
    void dep(int32_t t1, int32_t id1, int32_t t2, int32_t id2) {
        fx.table("SYS_DEPENDS").add({{"DB_ID", "1"}, {"OBJ_TYPE1", std::to_string(t1)}, {"OWNER_ID1", "7"},
                                     {"OBJ_ID1", std::to_string(id1)}, {"OBJ_TYPE2", std::to_string(t2)},
                                     {"OWNER_ID2", "7"}, {"OBJ_ID2", std::to_string(id2)}});
    }
    // Opens the table on another thread, which ends with its locks released,
    // so the descriptor stays cached without this transaction using it.
    Table* cache_it(const char* name) {
        tx::Worker w;
        // The worker sets schema 5 itself before it opens the table, since the name passed in has
        // no schema part.
        w.start([name] {
            curr_thd()->schema_id = 5;
            open_table(1, name, LOCK_S, -1);
        });
        // The join has to come before the cache lookup: only then has the other thread finished
        // opening the table and let go of its locks. A result other than 0 means that the worker
        // failed.
        EXPECT_EQ(0, w.join());
        ObjInfo i = get_obj_info(1, 0, name);
        return (Table*)cache_get_obj(1, i.obj_id);
    }
    // Returns the error number the drop raised, or 0 when it raised none. The name is copied first
    // because drop_index takes a writable char*, while the tests pass literals.
    int drop_index_named(const char* name, bool if_exists = false) {
        char* text = mc_strdup(curr_mem(), name);
        return raised_by([&] { drop_index(1, text, if_exists); });
    }
};

TEST_F(Ddl, DropIndexRefusals) {
    make(700, "T", {"A", "B"});
    index(700, 701, "IX_PK", "\"A\"", 1, {{"IS_PRIMARY", "1"}, {"IS_UNIQUE", "1"}});
    index(700, 702, "IX_B", "\"B\"", 1);
    struct Case {
        const char* name;
        bool if_exists, allow;
        int err;
    } cases[] = {
        {"IX_B", false, true, ERR_IDX_TAB_NAME},      // no table part
        {"T.NOPE", false, true, ERR_IDX_NO_EXIST},
        {"NOPE.IX_B", false, true, ERR_TAB_NO_EXIST},
        {"T.IX_B", false, false, ERR_NO_AUTH},
    };
    // Each case sets the privilege answer for itself. The last one leaves it false, which is why
    // it is set back to true after the loop.
    for (const Case& c : cases) {
        g_allow = c.allow;
        EXPECT_EQ(c.err, drop_index_named(c.name, c.if_exists)) << c.name;
    }
    g_allow = true;
    // IF EXISTS: a notice, and nothing changes.
    size_t before = fx.table("SYS_INDEXES").find("TABLE_ID", 700).size();
    // The return value 0 shows that nothing was raised, while err_index still carries the "no such
    // index" number as the notice.
    EXPECT_EQ(0, drop_index_named("T.NOPE", true));
    EXPECT_EQ(ERR_IDX_NO_EXIST, curr_thd()->err_index);
    EXPECT_EQ(before, rows("SYS_INDEXES", "TABLE_ID", 700));
    // The primary key's index: refused once the table is open.
    EXPECT_EQ(415, drop_index_named("T.IX_PK"));
    // Covers all the attempts above at once: no refused drop may have queued a store, because a
    // queued store would be lost although its index stays.
    EXPECT_TRUE(g_queued.empty());
    EXPECT_EQ(before, rows("SYS_INDEXES", "TABLE_ID", 700));
}

TEST_F(Ddl, DropIndexOfATableThisTransactionUses) {
    make(705, "U", {"A"});
    index(705, 706, "IX_A", "\"A\"", 1);
    // open() uses the table in this test's own transaction, unlike cache_it(), and that use is
    // what makes the drop fail with 1115.
    ASSERT_NE(nullptr, open("U"));
    EXPECT_EQ(1115, drop_index_named("U.IX_A"));
}

TEST_F(Ddl, DropUniqueIndexRemovesItsKeyRowsOnly) {
    make(710, "V", {"A", "B"}, {{"REG_MODIFY", "1"}});
    // IX_U has the same key text as constraint UK_A, and that text is what links the index to the
    // constraint row that has to go with it.
    index(710, 711, "IX_U", "\"A\"", 1, {{"IS_UNIQUE", "1"}});
    index(710, 712, "IX_B", "\"B\"", 1);
    cons(710, "UK_A", "U", "\"A\"");
    cons(710, "CK_A", "C", "\"A\"");  // a CHECK whose text happens to be equal stays
    fx.table("SYS_DEPENDS").add({{"DB_ID", "1"}, {"OBJ_TYPE1", "7"}, {"OBJ_ID1", "50"}, {"OBJ_TYPE2", "10"}, {"OBJ_ID2", "711"}});
    // Schema 5 gets a name with a double quote inside, so that the statement text sent to change
    // capture has something to escape.
    fx.schemas["S\"5"] = 5;
    fx.schemas.erase("S5");
    Table* t = cache_it("V");
    ASSERT_NE(nullptr, t);
    // Makes sure that the cached descriptor holds the index beforehand; without this the null
    // result after the drop would prove nothing.
    ASSERT_NE(nullptr, get_index(t, 711));
    EXPECT_EQ(0, drop_index_named("S\"5.V.IX_U"));
    // The descriptor t stays in the cache and loses just this index. On this node that happens
    // during the statement, before the visible step.
    EXPECT_EQ(nullptr, get_index(t, 711));
    EXPECT_NE(nullptr, get_index(t, 712));
    EXPECT_EQ(0u, rows("SYS_INDEXES", "INDEX_ID", 711));
    EXPECT_EQ(1u, rows("SYS_INDEXES", "INDEX_ID", 712));
    auto& c = fx.table("SYS_CONSTRAINTS");
    size_t left = 0;
    // Adds 1 for a row named CK_A and 0 for another name. Together with the total of one row
    // checked below, this proves that UK_A went and CK_A stayed.
    for (size_t r : c.find("TABLE_ID", 710)) left += c.rows[r][c.col("CONS_NAME")].s == "CK_A";
    EXPECT_EQ(1u, left);
    EXPECT_EQ(1u, c.find("TABLE_ID", 710).size());
    // The first int32 of a constraint entry is its kind, and 0 is the unique kind. The cached list
    // has to lose the entry along with the catalog row.
    for (auto* l = t->constraints; l; l = l->next) EXPECT_NE(0, ((int32_t*)l->datum.ptr)[0]) << "no unique entry left";
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint64_t>>{{9711, 1ull << 32 | 710}}), g_queued);
    EXPECT_EQ(0u, rows("SYS_DEPENDS", "OBJ_ID2", 711));
    // Change capture gets a text whose names cannot change the statement;
    // the other nodes close the index once the statement commits.
    const std::string modi = "modi 12 DROP INDEX \"S\"\"5\".\"V\".\"IX_U\";";
    // An exact comparison, so it also shows that no notice has gone out yet: other nodes must not
    // close an index whose drop could still be rolled back.
    EXPECT_EQ((std::vector<std::string>{modi}), g_log);
    do_all_on_visible(curr_trans());  // the commit's visible step
    EXPECT_EQ((std::vector<std::string>{modi, "notify 710 13 711"}), g_log);
}

TEST_F(Ddl, IndexOnlyInTheCatalogAndPartitionedIndexes) {
    make(720, "W", {"A", "B"});
    index(720, 721, "IX_A", "\"A\"", 1);
    // Caching the table here fixes its index list. IX_LATE, added afterwards, can then be found in
    // the catalog rows alone, and the drop has to work from those.
    Table* t = cache_it("W");
    ASSERT_NE(nullptr, t);
    // Registered after the table was cached: not in the descriptor.
    index(720, 722, "IX_LATE", "\"B\"", 1, {{"PARTI_TYPE", "1"}, {"SUBPARTI_TYPE", "3"}, {"SUBPARTI_NUM", "2"}, {"GSTO_NO", "0"}});
    // GSTO_NOS is a packed array of 32-bit store numbers, one for each of the two subpartitions,
    // so the cell takes the 8 raw bytes of this array.
    uint32_t stores[2] = {31, 32};
    fx.table("SYS_IDX_PARTIS").add({{"DB_ID", "1"}, {"INDEX_ID", "722"}, {"PARTI_NO", "0"}, {"GSTO_NOS", std::string((char*)stores, 8)}});
    stores[0] = 33;
    // Store number 0 stands for no store. The second partition therefore adds 33 alone to the
    // queue, and the index row's own GSTO_NO of 0 adds nothing.
    stores[1] = 0;
    fx.table("SYS_IDX_PARTIS").add({{"DB_ID", "1"}, {"INDEX_ID", "722"}, {"PARTI_NO", "1"}, {"GSTO_NOS", std::string((char*)stores, 8)}});
    fx.table("SYS_IDX_SUBPARTIS").add({{"DB_ID", "1"}, {"INDEX_ID", "722"}, {"SUBPARTI_NO", "0"}});
    EXPECT_EQ(0, drop_index_named("W.IX_LATE"));
    EXPECT_EQ(0u, rows("SYS_INDEXES", "INDEX_ID", 722));
    EXPECT_EQ(0u, rows("SYS_IDX_PARTIS", "INDEX_ID", 722));
    EXPECT_EQ(0u, rows("SYS_IDX_SUBPARTIS", "INDEX_ID", 722));
    uint64_t k = 1ull << 32 | 720;
    // The order is by partition and then by position in the array: 31 and 32 from partition 0,
    // then 33 from partition 1.
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint64_t>>{{31, k}, {32, k}, {33, k}}), g_queued);
    EXPECT_NE(nullptr, get_index(t, 721));
}

TEST_F(Ddl, KeyTextsOfRemovedConstraints) {
    make(730, "X", {"A", "B"});
    index(730, 731, "IX_PK", "\"A\"", 1, {{"IS_PRIMARY", "1"}, {"IS_UNIQUE", "1"}});
    index(730, 732, "IX_U", "\"B\"", 1, {{"IS_UNIQUE", "1"}});
    Table* t = cache_it("X");
    ASSERT_NE(nullptr, t);
    // A key text that matches no index must leave the rows alone; the checks below run after both
    // calls and would show a change to the primary key's row.
    set_index_not_uk(t, "\"NOPE\"");
    set_index_not_uk(t, "\"B\"");
    auto& ix = fx.table("SYS_INDEXES");
    size_t r = ix.find("INDEX_ID", 732)[0];
    EXPECT_EQ(0, ix.get_i(r, "IS_UNIQUE"));
    EXPECT_EQ(1, ix.get_i(ix.find("INDEX_ID", 731)[0], "IS_PRIMARY"));
    EXPECT_EQ(1, get_index(t, 732)->is_unique) << "the descriptor is not changed";
    // The lookup goes by key text, and here it reaches the primary key's index, which drop_index
    // refuses. The index leaves the catalog and the descriptor, and column A loses its key mark.
    drop_uk_index(t, "\"A\"");
    EXPECT_EQ(nullptr, get_index(t, 731));
    EXPECT_FALSE(t->fields[0].is_pkey);
    EXPECT_EQ(0u, rows("SYS_INDEXES", "INDEX_ID", 731));
    // Table 740 is never made, so recyclebin_drop_index has just the index row to go by. The
    // IS_PRIMARY flag in it is enough for the refusal, and the row stays.
    index(740, 741, "IX_GONE", "\"A\"", 1, {{"IS_PRIMARY", "1"}});
    EXPECT_EQ(DROP_PK_IDX, raised_by([] { recyclebin_drop_index(1, 741); }));
    EXPECT_EQ(1u, rows("SYS_INDEXES", "INDEX_ID", 741));
    // Returns the name now in use, or null when the table has no index with that id, so a caller
    // can tell the two apart.
    EXPECT_STREQ("IX_NEW", rename_table_index(t, 732, "IX_NEW"));
    EXPECT_EQ(nullptr, rename_table_index(t, 999, "IX_NEW"));
}

// ---- DROP TABLE --------------------------------------------------------------------

TEST_F(Ddl, DropTableRefusals) {
    make(800, "D1", {"A"});
    make(801, "D2", {"A"});
    make(802, "DSYS", {"A"});
    // rows.back() is the object row that make() added last, that of DSYS. Another make() in
    // between would mark the wrong table as a system table.
    fx.table("SYS_OBJECTS").rows.back()[fx.table("SYS_OBJECTS").col("IS_SYS")].i = 1;
    dep(OBJ_TABLE, 801, OBJ_VIEW, 850);
    // D1 has to be in use by this very transaction to give 1114; a table cached through another
    // thread would not be refused for that reason.
    ASSERT_NE(nullptr, open("D1"));
    struct Case {
        const char* name;
        int32_t behaviour;
        bool allow;
        int err;
    } cases[] = {
        {"D1", 1, true, 1114},                 // this transaction uses it
        {"D2", 0, true, ERR_TAB_DEPEND},       // a view depends on it
        {"D2", 1, false, ERR_NO_AUTH},
        {"DSYS", 1, true, 1001},
        {"NOPE", 1, true, ERR_TAB_NO_EXIST},
    };
    for (const Case& c : cases) {
        g_allow = c.allow;
        // The last two arguments are IF EXISTS and PURGE. With behaviour 0 a dependent view stops
        // the drop of D2; with behaviour 1 the case gets as far as the refused privilege.
        EXPECT_EQ(c.err, raised_by([&] { drop_table(1, c.name, c.behaviour, false, true); })) << c.name;
    }
    EXPECT_EQ(1u, rows("SYS_TABLES", "TABLE_ID", 801));
    EXPECT_EQ(0, raised_by([] { drop_table(1, "NOPE", 0, true, true); }));
    EXPECT_EQ(ERR_TAB_NO_EXIST, curr_thd()->err_index) << "IF EXISTS leaves a notice";
}

// With enable_recycle on, a DROP without PURGE must keep the table in the
// recycle bin, which this program lacks: refused with "not supported" and
// the table stays; PURGE drops it as ever.
TEST_F(Ddl, DropWithoutPurgeNeedsTheRecycleBin) {
    make(805, "R1", {"A"});
    g_allow = true;
    // enable_recycle is a global setting, so the destructor switches it off again however the test
    // ends. Left on, it would make later drops without PURGE fail.
    struct Recycle {
        Recycle() { enable_recycle = true; }
        ~Recycle() { enable_recycle = false; }
    } on;
    EXPECT_EQ(ERR_NO_SUPPORT, raised_by([] { drop_table(1, "R1", 1, false, false); }));
    EXPECT_EQ(1u, rows("SYS_TABLES", "TABLE_ID", 805)) << "the table stays";
    EXPECT_EQ(1u, rows("SYS_OBJECTS", "OBJ_ID", 805));
    EXPECT_EQ(0, raised_by([] { drop_table(1, "R1", 1, false, true); }));
    EXPECT_EQ(0u, rows("SYS_TABLES", "TABLE_ID", 805)) << "PURGE drops it";
}

TEST_F(Ddl, DropTableRemovesEverythingAndQueuesItsStores) {
    make(810, "P", {"ID"});
    make(811, "C", {"ID", "PID", "S"});
    // The last column row belongs to S, the last column of C. Serial id 4242 ties it to a sequence
    // that the drop then has to remove as well.
    fx.table("SYS_COLUMNS").rows.back()[fx.table("SYS_COLUMNS").col("SERIAL_ID")] = FxCell{false, 4242, ""};
    index(810, 812, "IX_P", "\"ID\"", 1, {{"IS_PRIMARY", "1"}, {"IS_UNIQUE", "1"}});
    index(811, 813, "IX_C", "\"PID\"", 1);
    cons(810, "PK_P", "P", "\"ID\"");
    cons(811, "FK_C", "F", "(\"PID\")(\"ID\")", {{"REF_TABLE_ID", "810"}, {"DELETE_ACTION", "n"}, {"UPDATE_ACTION", "n"}});
    fx.table("SYS_LOBS").add({{"DB_ID", "1"}, {"TABLE_ID", "811"}, {"COL_NO", "2"}, {"LOB_GSTOS", "4711"}});
    dep(OBJ_TABLE, 810, OBJ_TABLE, 811);  // the foreign key
    dep(OBJ_SEQUENCE, 4242, OBJ_TABLE, 811);
    dep(OBJ_PROCEDURE, 77, OBJ_INDEX, 813);  // a function key's
    Table* c = cache_it("C");
    // The table was opened by a thread that has ended, so the drop is free to close the
    // descriptor. From then on c must not be read.
    ASSERT_NE(nullptr, c);
    // Behaviour 0 is enough here: C depends on P and on the sequence, but no object depends on C.
    EXPECT_EQ(0, raised_by([] { drop_table(1, "C", 0, false, true); }));
    EXPECT_EQ(nullptr, cache_get_obj(1, 811)) << "the descriptor is closed";
    for (const char* t : {"SYS_TABLES", "SYS_COLUMNS", "SYS_INDEXES", "SYS_LOBS", "SYS_CONSTRAINTS"})
        EXPECT_EQ(0u, rows(t, "TABLE_ID", 811)) << t;
    EXPECT_EQ(0u, rows("SYS_OBJECTS", "OBJ_ID", 811));
    EXPECT_EQ(0u, rows("SYS_DEPENDS", "OBJ_ID2", 811));
    EXPECT_EQ(0u, rows("SYS_DEPENDS", "OBJ_ID2", 813)) << "the index's own dependencies";
    // The parent table and its primary key have to survive, although a constraint row of C names
    // table 810 as its target.
    EXPECT_EQ(1u, rows("SYS_TABLES", "TABLE_ID", 810));
    EXPECT_EQ(1u, rows("SYS_CONSTRAINTS", "TABLE_ID", 810));
    uint64_t k = 1ull << 32 | 811;
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint64_t>>{{1811, k}, {4711, k}, {9813, k}}), g_queued)
        << "table, LOB and index stores wait for the end of the transaction";
    // The sequence is dropped while the statement runs; unlike the notice to the other nodes, it
    // does not wait for the visible step.
    EXPECT_NE(std::find(g_log.begin(), g_log.end(), "drop serial 4242"), g_log.end());
    // The other nodes close the table once the statement commits.
    EXPECT_EQ(std::find(g_log.begin(), g_log.end(), "notify 811 32 0"), g_log.end());
    do_all_on_visible(curr_trans());  // the commit's visible step
    EXPECT_NE(std::find(g_log.begin(), g_log.end(), "notify 811 32 0"), g_log.end());
}

// ---- dependencies -----------------------------------------------------------------------

TEST_F(Ddl, DependantsWalk) {
    // V2 on V1 on T; U refers to T; a view on U; A and B depend on each other.
    dep(OBJ_TABLE, 1, OBJ_VIEW, 2);
    dep(OBJ_VIEW, 2, OBJ_VIEW, 3);
    dep(OBJ_TABLE, 1, OBJ_TABLE, 4);
    dep(OBJ_TABLE, 4, OBJ_VIEW, 5);
    dep(OBJ_PROCEDURE, 10, OBJ_PROCEDURE, 11);
    dep(OBJ_PROCEDURE, 11, OBJ_PROCEDURE, 10);
    // Collects the dependants' ids in the order of the list, so the comparisons below check the
    // order of the walk as well as its members.
    auto walk = [](int32_t id) {
        std::vector<int32_t> out;
        List* l = get_depend_list(1, id);
        for (List* c = l; c; c = c->next) out.push_back(((DependObj*)c->datum.ptr)->id2);
        return out;
    };
    // From 1 the walk finds 2 and 4, then 3 through view 2. Table 4 is listed but not entered, so
    // view 5 is missing.
    EXPECT_EQ((std::vector<int32_t>{2, 4, 3}), walk(1)) << "breadth first; not past a dependent table";
    // 11 leads back to 10, where the walk began. The start is not listed as its own dependant, and
    // the walk stops there.
    EXPECT_EQ((std::vector<int32_t>{11}), walk(10)) << "a cycle ends";
    EXPECT_TRUE(walk(3).empty());

    // Three calls leave one row: an object's dependency on itself is not recorded, and the
    // repeated index dependency is not added twice.
    reg_depend(1, OBJ_TABLE, 7, 20, OBJ_TABLE, 7, 20);
    reg_depend(1, OBJ_TABLE, 7, 20, OBJ_INDEX, 7, 21);
    reg_depend(1, OBJ_TABLE, 7, 20, OBJ_INDEX, 7, 21);
    EXPECT_EQ(1u, rows("SYS_DEPENDS", "OBJ_ID1", 20));
    dep(OBJ_TABLE, 30, OBJ_VIEW, 31);
    // A view alone does not count for check_tab_depend; once index 32 depends on the table too,
    // the answer turns true.
    EXPECT_FALSE(check_tab_depend(1, 30));
    dep(OBJ_TABLE, 30, OBJ_INDEX, 32);
    EXPECT_TRUE(check_tab_depend(1, 30));
    EXPECT_TRUE(check_depend(1, 30));
    EXPECT_FALSE(check_depend(1, 31));

    // remove_depend keeps the rows on the listed types.
    for (int32_t t : {OBJ_TABLE, OBJ_PROCEDURE, OBJ_VIEW, OBJ_SEQUENCE}) dep(t, 40 + t, OBJ_PROCEDURE, 60);
    remove_depend(1, 60, lappendi(lappendi(nullptr, OBJ_PROCEDURE), OBJ_SEQUENCE));
    std::vector<int64_t> left;
    for (size_t r : fx.table("SYS_DEPENDS").find("OBJ_ID2", 60)) left.push_back(fx.table("SYS_DEPENDS").get_i(r, "OBJ_TYPE1"));
    // The rows come back in the order they were added, so the procedure stands before the
    // sequence; those on the table and the view are gone.
    EXPECT_EQ((std::vector<int64_t>{OBJ_PROCEDURE, OBJ_SEQUENCE}), left);
    // remove_depended without all keeps the foreign-key rows.
    dep(OBJ_TABLE, 70, OBJ_TABLE, 71);
    dep(OBJ_TABLE, 70, OBJ_VIEW, 72);
    remove_depended(1, 70, false);
    EXPECT_EQ(1u, rows("SYS_DEPENDS", "OBJ_ID2", 71));
    EXPECT_EQ(0u, rows("SYS_DEPENDS", "OBJ_ID2", 72));
}

TEST_F(Ddl, InvalidationNotifiesTablesAndIndexesWhateverNotifySays) {
    make(900, "IV", {"A"});
    index(900, 901, "IX_IV", "\"A\"", 1);
    Table* t = cache_it("IV");
    ASSERT_NE(nullptr, t);
    dep(OBJ_PROCEDURE, 950, OBJ_TABLE, 900);
    dep(OBJ_PROCEDURE, 950, OBJ_INDEX, 901);
    // Procedure 950 has two dependants, the table and an index on the same table. Both are handled
    // in this one call, in the order in which their rows were added.
    invalidate_depend_objs(1, OBJ_PROCEDURE, 950, 1000, false, false, true);
    // Sent in their order once the transaction commits.
    EXPECT_TRUE(g_log.empty());
    do_all_on_visible(curr_trans());  // the commit's visible step
    // Action 32 names the table with argument 0, while action 12 names the table and carries the
    // index id as its argument.
    EXPECT_EQ((std::vector<std::string>{"notify 900 32 0", "notify 900 12 901"}), g_log);
    EXPECT_EQ(nullptr, cache_get_obj(1, 900)) << "the dependent table is closed";
    // The index keeps its catalog row and is just marked not valid there, unlike after a drop.
    EXPECT_EQ(0, fx.table("SYS_INDEXES").get_i(fx.table("SYS_INDEXES").find("INDEX_ID", 901)[0], "VALID"));
}

TEST_F(Ddl, LockStepTimesOutBeforeClosingAnything) {
    make(960, "LK", {"A"});
    dep(OBJ_TABLE, 960, OBJ_VIEW, 961);
    std::atomic<bool> held{false}, done{false};
    tx::Worker w;
    // The worker holds its lock until done is set. It uses held and done by reference, so it has
    // to be joined before they go out of scope.
    w.start([&] {
        glock(table_obj_lock_id(1, 961), LOCK_S, -1);
        held = true;
        tx::wait_for([&] { return done.load(); });
    });
    // Waits until the lock is really held. Without this the close step could run first, find
    // nothing in its way and not time out.
    ASSERT_TRUE(tx::wait_for([&] { return held.load(); }));
    // The lock is held on dependent view 961, not on table 960. The limit of 50 runs out and 874
    // is raised, with no notice recorded.
    EXPECT_EQ(874, raised_by([] { close_depend_objs(1, OBJ_TABLE, 960, 50, true, true, 0); }));
    EXPECT_TRUE(g_log.empty());
    done = true;
    EXPECT_EQ(0, w.join());
}

}  // namespace

// ---- table and column catalog updates ------------------------------------------------

int32_t get_user_id(int32_t, const char* name) { return std::string(name) == "BOB" ? 42 : 0; }
void close_synonym(int32_t, int32_t id) { log("close synonym " + std::to_string(id)); }

namespace {

// A statement reading a view holds the view's own lock (view_obj_lock_id)
// in S: the close step of a DDL on the view, or on a view it depends on,
// waits for that lock before anything is closed or freed.
TEST_F(Ddl, AViewsReaderHoldsOffTheCloseStep) {
    // View 971 depends on view 970, so closing the dependants of 970 involves both locks, and the
    // loop blocks one of them in each round.
    dep(OBJ_VIEW, 970, OBJ_VIEW, 971);
    for (int32_t held : {970, 971}) {
        std::atomic<bool> locked{false}, done{false};
        tx::Worker w;
        w.start([&] {
            glock(view_obj_lock_id(1, held), LOCK_S, -1);
            locked = true;
            tx::wait_for([&] { return done.load(); });
        });
        // Each round has its own worker and flags, so the lock of the first view is released
        // before the second is tried.
        ASSERT_TRUE(tx::wait_for([&] { return locked.load(); }));
        EXPECT_EQ(874, raised_by([] { close_depend_objs(1, OBJ_VIEW, 970, 50, true, true, 0); })) << held;
        EXPECT_TRUE(g_log.empty()) << held;
        done = true;
        EXPECT_EQ(0, w.join());
    }
}

TEST_F(Ddl, TableRowUpdaters) {
    make(1100, "UP", {"A", "B", "C"});
    fx.table("SYS_COLUMNS").rows.back()[fx.table("SYS_COLUMNS").col("DELETED")] = FxCell{false, 1, ""};
    auto& tabs = fx.table("SYS_TABLES");
    // Later checks read through this row index. It stays right because the calls below change this
    // table's row in place and add or remove none in SYS_TABLES.
    size_t row = tabs.find("TABLE_ID", 1100)[0];
    set_table_field_num(1, 1100, 0);
    EXPECT_EQ(3, tabs.get_i(row, "FIELD_NUM")) << "deleted columns counted";
    // Sets bit 16 and gives 31, which is 15 + 16. Clearing the same bit gives 15 again, so the
    // lower four bits are kept both times.
    set_table_acl(1, 1100, true, 16);
    EXPECT_EQ(31, tabs.get_i(row, "ACL_MASK"));
    set_table_acl(1, 1100, false, 16);
    EXPECT_EQ(15, tabs.get_i(row, "ACL_MASK"));
    // -100 means that there is no such column. Column numbers start at 0, so B is 1, and 0 could
    // not serve as the failure value.
    EXPECT_EQ(-100, scan_get_field_no(1, 1100, "NOPE"));
    EXPECT_EQ(1, scan_get_field_no(1, 1100, "B"));
    EXPECT_STREQ("S5.UP", get_table_name(1, 1100));
    EXPECT_EQ(nullptr, get_table_name(1, 1199));

    // ALTER TABLE ... CACHE: an unknown column writes nothing; two columns
    // are written quoted, one comma between them.
    List* cols = lappend(lappend(nullptr, (void*)"A"), (void*)"NOPE");
    EXPECT_EQ(ERR_FIELD_NO_EXIST, raised_by([&] { set_cache_heap_data(1, "UP", cols); }));
    // A is a valid column and comes first in the list, yet the cell is still null: the names are
    // all checked before the row is written.
    EXPECT_TRUE(tabs.rows[row][tabs.col("CACHE_HASH_KEY")].null);
    cols = lappend(lappend(nullptr, (void*)"A"), (void*)"B");
    EXPECT_EQ(0, raised_by([&] { set_cache_heap_data(1, "UP", cols); }));
    EXPECT_EQ("\"A\",\"B\"", tabs.rows[row][tabs.col("CACHE_HASH_KEY")].s);
    g_allow = false;
    EXPECT_EQ(ERR_NO_AUTH, raised_by([&] { set_slow_modify(1, "UP", true); }));
    g_allow = true;
    EXPECT_EQ(ERR_TAB_NO_EXIST, raised_by([&] { set_slow_modify(1, "NOPE", true); }));

    // A column registered serial, then rewritten: its old sequence goes.
    reg_attr(1, 1100, "D", 3, 0, "INTEGER", -1, false, true, true, 4300, 'n', nullptr, nullptr, "note", 0);
    auto& sc = fx.table("SYS_COLUMNS");
    // find() lists rows in the order they were added, so the last one for table 1100 is the column
    // just registered.
    size_t d = sc.find("TABLE_ID", 1100).back();
    EXPECT_EQ("D", sc.rows[d][sc.col("COL_NAME")].s);
    EXPECT_EQ("note", sc.rows[d][sc.col("COMMENTS")].s);
    EXPECT_TRUE(sc.rows[d][sc.col("DEF_VAL")].null);
    // The row is found by column number 3, since the name itself changes from D to D2. Passing
    // serial id 0 in place of 4300 is what makes the old sequence go.
    alt_attr(1, 1100, "D2", 3, 0, "BIGINT", -1, false, false, false, 0, 'n', nullptr, "1");
    EXPECT_EQ("D2", sc.rows[d][sc.col("COL_NAME")].s);
    EXPECT_EQ("1", sc.rows[d][sc.col("DEF_VAL")].s);
    EXPECT_NE(std::find(g_log.begin(), g_log.end(), "drop serial 4300"), g_log.end());
}

TEST_F(Ddl, OwnerChangeMakesTheNewOwnersSchemaFirst) {
    make(1110, "MOVE", {"A"});
    fx.table("SYS_SYNONYMS").add({{"DB_ID", "1"}, {"SCHEMA_ID", "5"}, {"SYNO_ID", "1120"}, {"SYNO_NAME", "MS"},
                                  {"TARG_SCHE_ID", "5"}, {"TARG_NAME", "MOVE"}});
    // The get_user_id double knows BOB alone and returns 0 for other names, which chg_table_owner
    // reports as an unknown user.
    EXPECT_EQ(ERR_USER_NO_EXIST, raised_by([] { chg_table_owner(1, "MOVE", "NOBODY"); }));
    fx.schemas["BOB"] = 42;  // the schema id a user without schema of its own gets
    EXPECT_EQ(0, raised_by([] { chg_table_owner(1, "MOVE", "BOB"); }));
    // Exactly one call: the refused change to NOBODY made no schema, and the change to BOB made
    // one with the user's id.
    EXPECT_EQ((std::vector<std::string>{"create_schema BOB 42"}), fx.calls);
    auto& tabs = fx.table("SYS_TABLES");
    size_t row = tabs.find("TABLE_ID", 1110)[0];
    EXPECT_EQ(42, tabs.get_i(row, "USER_ID"));
    EXPECT_EQ(42, tabs.get_i(row, "SCHEMA_ID"));
    auto& objs = fx.table("SYS_OBJECTS");
    EXPECT_EQ(42, objs.get_i(objs.find("OBJ_ID", 1110)[0], "SCHEMA_ID"));
    // The synonym points to its table by schema and name, so it has to follow the table to schema
    // 42 or it would no longer find MOVE.
    EXPECT_EQ(42, fx.table("SYS_SYNONYMS").get_i(0, "TARG_SCHE_ID"));
    // The synonym is closed as well, so that a cached copy does not go on pointing to schema 5.
    EXPECT_NE(std::find(g_log.begin(), g_log.end(), "close synonym 1120"), g_log.end());
}

}  // namespace
