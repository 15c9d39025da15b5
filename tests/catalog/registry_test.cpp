// The object registry, the dispatch by object kind and the per-database id
// counters, over an in-memory catalog.
#include <gtest/gtest.h>

#include <string>

#include "catalog/cache.h"
#include "catalog/id.h"
#include "catalog/obj_state.h"
#include "catalog/registry.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "tests/catalog/cata_fixture.h"

// The drop of a registered table, recorded: the real one comes into this
// link with the statement dispatcher (DROP TABLE by name) and would need a
// lock table; the registry's dispatch by kind is what is tested here.
static CataFixture* registry_fx;
void drop_table(int32_t, const ObjInfo& i) { registry_fx->calls.push_back("drop_table " + std::to_string(i.obj_id)); }

namespace {

// An object of database 1, schema 5, owner 7, cached under its name.
LMDBObj* cached_obj(int32_t id, const char* name, int32_t type) {
    LMDBObj* o = (LMDBObj*)mc_alloc0(cata_mem, sizeof(LMDBObj));
    o->db_id = 1;
    o->schema_id = 5;
    o->obj_id = id;
    o->owner_id = 7;
    o->obj_type = type;
    o->name = mc_strdup(cata_mem, name);
    cache_add_obj(1, 5, name, o);
    return o;
}
void free_test_obj(LMDBObj* o) {
    mc_free(o->name);
    mc_free(o);
}

struct Registry : ::testing::Test {
    CataFixture fx;
    int32_t saved_schema = 0;
    static void SetUpTestSuite() { init_catalog_cache(8192); }
    void SetUp() override {
        registry_fx = &fx;
        saved_schema = curr_thd()->schema_id;
        curr_thd()->schema_id = 5;
    }
    void TearDown() override { curr_thd()->schema_id = saved_schema; }
    void obj(int32_t schema, int32_t id, const std::string& name, int32_t type, int32_t owner = 7) {
        fx.table("SYS_OBJECTS").add({{"DB_ID", "1"}, {"USER_ID", std::to_string(owner)},
                                     {"SCHEMA_ID", std::to_string(schema)}, {"OBJ_ID", std::to_string(id)},
                                     {"OBJ_NAME", name}, {"OBJ_TYPE", std::to_string(type)},
                                     {"IS_SYS", "0"}, {"DROPED", "0"}});
    }
};

TEST(ObjTypeNames, CodesAndUnknown) {
    struct Case {
        int32_t type;
        const char* name;
    } cases[] = {{0, "Unknow"},  {-1, "Unknow"},      {36, "Unknow"},         {4, "Shcema"},
                 {5, "Table"},   {31, "Table Parits"}, {35, "Public Synonym"}, {7, "Storaged procedure[Function]"}};
    for (const Case& c : cases) EXPECT_STREQ(obj_type_name(c.type), c.name) << c.type;
}

TEST_F(Registry, NameResolution) {
    std::string s127(127, 'P'), s128(128, 'Q');
    fx.schemas = {{"S1", 5}, {"A", 6}, {s127, 7}};
    obj(5, 100, "T", OBJ_TABLE);
    obj(5, 101, "TRG", OBJ_TRIGGER);
    obj(5, 102, "TT", OBJ_TABLE);
    obj(5, 103, "TT", OBJ_TRIGGER);  // hidden behind the table
    obj(6, 104, "b.c", OBJ_VIEW);
    obj(7, 105, "X", OBJ_TABLE);
    obj(0, 110, "PUB", OBJ_PUB_SYNONYM);
    obj(5, 111, "T2", OBJ_TABLE);
    obj(0, 112, "T2", OBJ_PUB_SYNONYM);  // hidden behind the own object
    obj(5, 113, "PS", OBJ_SYNONYM);      // its target does not exist
    obj(5, 114, "NOTARGET", OBJ_SYNONYM);
    fx.synonyms[{0, "PUB"}] = {5, "T"};
    fx.synonyms[{0, "T2"}] = {5, "T"};
    fx.synonyms[{5, "PS"}] = {5, "MISSING"};
    // A chain C0 -> C1 -> ... -> C11 -> T of private synonyms.
    for (int i = 0; i <= 11; i++) {
        obj(5, 120 + i, "C" + std::to_string(i), OBJ_SYNONYM);
        fx.synonyms[{5, "C" + std::to_string(i)}] = {5, i == 11 ? "T" : "C" + std::to_string(i + 1)};
    }
    fx.synonyms[{5, "SHORT"}] = {5, "C10"};
    obj(5, 140, "SHORT", OBJ_SYNONYM);
    fx.triggers["TRG"] = ObjInfo{5, 7, 101, nullptr, OBJ_TRIGGER, false, 0, false};

    struct Case {
        int32_t schema;
        std::string name;
        int32_t id, type;
    } cases[] = {
        {5, "T", 100, OBJ_TABLE},
        {0, "t", 100, OBJ_TABLE},  // the current schema, names without case
        {0, "S1.T", 100, OBJ_TABLE},
        {0, "a.b.c", 104, OBJ_VIEW},  // only the first full stop splits
        {0, "nosuch.T", 0, 0},
        {0, s127 + ".X", 105, OBJ_TABLE},
        {5, "TRG", 0, 0},  // triggers are not objects here
        {5, "TT", 102, OBJ_TABLE},
        {5, "PUB", 100, OBJ_TABLE},  // a public synonym behind nothing of the schema
        {5, "T2", 111, OBJ_TABLE},   // the own object hides the public synonym
        {5, "PS", 0, 0},             // its target is missing
        {5, "NOTARGET", 114, OBJ_SYNONYM},
        {5, "SHORT", 100, OBJ_TABLE},
        {5, "C0", 131, OBJ_SYNONYM},  // eleven resolutions reach C11, itself a synonym
        {5, "NONE", 0, 0},
    };
    for (const Case& c : cases) {
        ObjInfo r = get_obj_info(1, c.schema, c.name.c_str());
        EXPECT_EQ(r.obj_id, c.id) << c.name;
        EXPECT_EQ(r.obj_type, c.type) << c.name;
        if (c.type) {
            EXPECT_EQ(r.open_time, 0) << c.name;  // from the catalog
        }
    }
    try {
        get_obj_info(1, 0, (s128 + ".X").c_str());
        ADD_FAILURE() << "no error";
    } catch (const LMEx1& e) {
        EXPECT_EQ(e.idx, NAME_TOO_LONG);
    }
    EXPECT_EQ(get_all_obj_info(1, 5, "TRG").obj_id, 101);
    EXPECT_EQ(get_all_obj_info(1, 5, "TT").obj_id, 102);

    // A cached object answers from the cache with the caller's own text.
    LMDBObj* t = cached_obj(100, "T", OBJ_TABLE);
    const char* asked = "t";
    ObjInfo r = get_obj_info(1, 5, asked);
    EXPECT_EQ(r.obj_name, asked);
    EXPECT_EQ(r.open_time, t->change_time);
    EXPECT_EQ(get_obj_info(1, 5, "PUB").obj_id, 100);
    cache_remove_obj(1, 100);
    free_test_obj(t);

    EXPECT_STREQ(get_obj_name(1, 100), "S1.T");
    EXPECT_STREQ(get_obj_info(1, 104).obj_name, "b.c");
    EXPECT_EQ(get_obj_name(1, 999), nullptr);
}

TEST_F(Registry, RegisterAndDelete) {
    fx.schemas = {{"S1", 5}};
    reg_obj_info(1, 7, 5, 200, "NEWT", OBJ_TABLE, true);
    ObjInfo r = get_obj_info_nosyo(1, 5, "newt");
    EXPECT_EQ(r.obj_id, 200);
    EXPECT_EQ(r.user_id, 7);
    EXPECT_TRUE(r.is_sys);
    EXPECT_FALSE(r.dropped);
    reg_obj_info(1, 7, 5, 200, "OTHER", OBJ_VIEW, false);  // no check for the id
    delete_obj_info(1, 200);                                 // removes one row only
    EXPECT_EQ(fx.table("SYS_OBJECTS").find("OBJ_ID", 200).size(), 1u);
    delete_obj_info(1, 999);
}

TEST_F(Registry, StateOwnerCloseAndDropByKind) {
    fx.schemas = {{"S1", 5}};
    obj(5, 300, "V", OBJ_VIEW);
    obj(5, 301, "TB", OBJ_TABLE);
    obj(5, 302, "SY", OBJ_SYNONYM);
    obj(5, 303, "TR", OBJ_TRIGGER);
    fx.table("SYS_VIEWS").add({{"DB_ID", "1"}, {"VIEW_ID", "300"}, {"USER_ID", "7"}, {"VALID", "1"}});
    LMDBObj* v = cached_obj(300, "V", OBJ_VIEW);
    LMDBObj* tb = cached_obj(301, "TB", OBJ_TABLE);

    chg_obj_owner(1, 300, 9);
    FxTable& objs = fx.table("SYS_OBJECTS");
    FxTable& views = fx.table("SYS_VIEWS");
    EXPECT_EQ(objs.get_i(objs.find("OBJ_ID", 300)[0], "USER_ID"), 9);
    EXPECT_EQ(views.get_i(views.find("VIEW_ID", 300)[0], "USER_ID"), 9);
    EXPECT_EQ(v->owner_id, 9);
    EXPECT_EQ(cache_get_obj(1, 5, "V"), v);  // keeps its keys
    EXPECT_EQ(objs.get_i(objs.find("OBJ_ID", 300)[0], "DB_ID"), 1);  // other columns kept

    set_obj_valid(1, OBJ_VIEW, 300, false);
    EXPECT_EQ(views.get_i(views.find("VIEW_ID", 300)[0], "VALID"), 0);
    set_obj_valid(1, OBJ_INDEX, 300, true);    // index validity lives elsewhere
    set_obj_valid(1, OBJ_SYNONYM, 300, true);  // no table of its own
    EXPECT_EQ(views.get_i(views.find("VIEW_ID", 300)[0], "VALID"), 0);
    set_obj_dropped(1, 300, true);
    EXPECT_EQ(objs.get_i(objs.find("OBJ_ID", 300)[0], "DROPED"), 1);

    LMDBObj trig{};
    trig.obj_type = OBJ_TRIGGER;
    close_obj(&trig);  // nothing
    close_all_objs(1);  // the view, not the table
    EXPECT_EQ(fx.calls, (std::vector<std::string>{"close_view 300"}));
    EXPECT_EQ(cache_get_obj(1, 300), nullptr);
    EXPECT_EQ(cache_get_obj(1, 301), tb);

    // The undo of an open closes a cached object, and only a cached one.
    fx.calls.clear();
    cache_add_obj(1, 5, "V", v);
    UndoOpenObj item{1, 300};
    undo_open_obj(&item);
    undo_open_obj(&item);
    EXPECT_EQ(fx.calls, (std::vector<std::string>{"close_view 300"}));

    fx.calls.clear();
    drop_obj(1, 302);  // a synonym: nothing
    drop_obj(1, 999);  // unknown: nothing
    drop_obj(1, 300);
    drop_all_objs(1);
    EXPECT_EQ(fx.calls, (std::vector<std::string>{"drop_view 300", "drop_view 300", "drop_table 301"}));

    cache_remove_obj(1, 301);
    free_test_obj(v);
    free_test_obj(tb);
}

TEST_F(Registry, ChangeObjNameRekeysTheCachedObject) {
    LMDBObj* o = cached_obj(400, "OLD", OBJ_SEQUENCE);
    char* n = change_obj_name(o, "NEW");
    EXPECT_EQ(n, o->name);
    EXPECT_STREQ(o->name, "NEW");
    EXPECT_EQ(cache_get_obj(1, 5, "NEW"), o);
    EXPECT_EQ(cache_get_obj(1, 5, "OLD"), nullptr);
    EXPECT_EQ(cache_remove_obj(1, 400), o);
    EXPECT_EQ(cache_get_obj(1, 5, "NEW"), nullptr);
    free_test_obj(o);
}

TEST_F(Registry, PerDatabaseCounters) {
    FxTable& dbs = fx.table("SYS_DATABASES");
    dbs.add({{"DB_ID", "1"}, {"DB_NAME", "SYSTEM"}, {"MAX_PACK_ID", "1024"}, {"MAX_OBJ_ID", "1048576"},
             {"MAX_USER_ID", "1"}});
    dbs.add({{"DB_ID", "2"}, {"DB_NAME", "D2"}, {"MAX_PACK_ID", "1048574"}});  // MAX_OBJ_ID NULL
    EXPECT_EQ(alloc_oid(1), 1048576);
    EXPECT_EQ(dbs.get_i(0, "MAX_OBJ_ID"), 1048577);
    EXPECT_EQ(alloc_oid(1), 1048577);
    EXPECT_EQ(alloc_oid(2), 0x100000);  // a NULL reads as 0
    EXPECT_EQ(alloc_pack_id(1), 8192);
    EXPECT_EQ(alloc_pack_id(1), 8193);
    EXPECT_EQ(alloc_uid(1), 1);
    EXPECT_EQ(alloc_uid(1), 2);
    EXPECT_EQ(dbs.get_i(0, "DB_ID"), 1);  // other columns kept
    EXPECT_EQ(alloc_pack_id(2), 0xFFFFE);
    EXPECT_EQ(alloc_pack_id(2), 0xFFFFF);  // the last one is handed out
    auto raised = [](int32_t (*fn)(int32_t), int32_t db) -> int32_t {
        try {
            fn(db);
        } catch (const LMEx1& e) {
            return e.idx;
        }
        return 0;
    };
    EXPECT_EQ(raised(alloc_pack_id, 2), 1130);
    EXPECT_EQ(raised(alloc_oid, 3), OPEN_DB_ERR);

    // The counter is a catalog row: undoing the row change (a rolled-back
    // statement) hands the same id out again.
    std::vector<std::vector<FxCell>> before = dbs.rows;
    int32_t id = alloc_oid(1);
    dbs.rows = before;
    EXPECT_EQ(alloc_oid(1), id);
}

}  // namespace
