// The catalog cache: key texts, hashes and stripes, the typed operations of
// databases, schemas, objects, synonyms, temporary and opening tables, the
// cached resolutions and notify items, and add/remove races.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cache.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "tests/support/test_files.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

// The listener registry of the cluster, counted.
static std::atomic<int> listens{0}, unlistens{0};
// These two stand in for the cluster's functions and just count. The counters are not reset
// between tests, so a test saves their values first and compares differences.
void reg_listener(int32_t, int32_t) { listens++; }
void unreg_listener(int32_t, int32_t) { unlistens++; }

namespace {

// The cache is set up once for the suite and its entries outlive a test, so each test removes what
// it adds. saved_caps is read when gtest builds the fixture object for a test, and TearDown puts
// it back even after a failed ASSERT.
struct Cache : ::testing::Test {
    static void SetUpTestSuite() { init_catalog_cache(8192); }
    int32_t saved_caps = g_cata_caps;
    void TearDown() override { g_cata_caps = saved_caps; }
};

// The record is zeroed and its name is a second allocation, so both have to be freed. Owner 7 is
// what the object test later expects as user_id.
LMDBObj* new_obj(int32_t db, int32_t schema, int32_t id, const char* name, int32_t type = OBJ_TABLE) {
    LMDBObj* o = (LMDBObj*)mc_alloc0(cata_mem, sizeof(LMDBObj));
    o->db_id = db;
    o->schema_id = schema;
    o->obj_id = id;
    o->obj_type = type;
    o->owner_id = 7;
    o->name = mc_strdup(cata_mem, name);
    return o;
}
// Takes null, as a cache removal that finds nothing returns it. Synonyms are passed here too:
// their head is read as the object record, so it must stay at the start of Synonym.
void free_obj_rec(void* p) {
    if (!p) return;
    mc_free(((LMDBObj*)p)->name);
    mc_free(p);
}
// The name lies inside the record and is cut to its size, so unlike an object the record is one
// allocation.
DBInfo* new_db(int32_t id, const char* name) {
    DBInfo* d = (DBInfo*)mc_alloc0(cata_mem, sizeof(DBInfo));
    d->db_id = id;
    snprintf(d->db_name, sizeof d->db_name, "%s", name);
    return d;
}
Schema* new_schema(int32_t db, int32_t id, const char* name, int32_t owner = 3) {
    Schema* s = (Schema*)mc_alloc0(cata_mem, sizeof(Schema));
    s->db_id = db;
    s->schema_id = id;
    s->owner_id = owner;
    snprintf(s->name, sizeof s->name, "%s", name);
    return s;
}
// Keeps the caller's pointer instead of a copy, so the text must outlive the type; the callers
// pass literals.
TType* named_type(const char* name) {
    TType* t = (TType*)mc_alloc0(cata_mem, sizeof(TType));
    t->name = name;
    return t;
}

TEST(CacheKeys, HashBucketAndStripe) {
    // This suite does not use the fixture, so it has to set up the table itself; the expected
    // buckets hold for 8192 of them.
    init_catalog_cache(8192);
    struct Case {
        const char* key;
        int32_t hash;
        uint32_t bucket, stripe;
    } cases[] = {
        {"T1|SYSTEM||", -2024625260, 90, 90},
        {"T3|1|5|EMP", 514624571, 7893, 213},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cata_key_hash(c.key), c.hash) << c.key;
        EXPECT_EQ(cata_key_bucket(c.key), c.bucket) << c.key;
        // In both cases the stripe is the bucket modulo 256: 7893 - 30 * 256 = 213, and 90 stays
        // 90.
        EXPECT_EQ(cata_key_stripe(c.key), c.stripe) << c.key;
    }
    // Bytes above 0x7F count as negative.
    EXPECT_EQ(cata_key_hash("\xff"), -1);
}

// Every typed adder puts its record under the key text it is documented to
// build; folding follows g_cata_caps, except the argument types of T5.
TEST_F(Cache, TypedOperationsBuildTheirKeyTexts) {
    // The type records do double duty: their names go into the T5 keys, and their addresses serve
    // as the cached method pointers, which are compared but not read as methods.
    TType* integer = named_type("INTEGER");
    TType* chr = named_type("CHAR");
    TType* lower = named_type("integer");
    // A case adds one record and lists the key texts that must lead to it. Its undo removes the
    // record through one route, by id or by name, after which every listed key must be empty.
    struct Case {
        int32_t caps;
        // std::function is needed because some of the lambdas capture the local types.
        std::function<void*()> add;  // returns the record cached
        std::vector<std::string> keys;
        std::function<void()> undo;
    } cases[] = {
        {1, [] { DBInfo* d = new_db(1, "system"); cache_add_dbinfo("system", d); return (void*)d; },
         {"T1|SYSTEM||", "T01|0|??|1"}, [] { cache_del_dbinfo(1); }},
        {1, [] { Schema* s = new_schema(1, 5, "sysdba"); cache_add_schema(1, "sysdba", s); return (void*)s; },
         {"T2|1|SYSDBA|", "T02|1|??|5"}, [] { cache_del_schema(1, 5); }},
        {1, [] { LMDBObj* o = new_obj(1, 5, 77, "emp"); cache_add_obj(1, 5, "emp", o); return (void*)o; },
         {"T3|1|5|EMP", "T03|1|??|77"}, [] { free_obj_rec(cache_remove_obj(1, 77)); }},
        {0, [] { LMDBObj* o = new_obj(1, 5, 78, "emp"); cache_add_obj(1, 5, "emp", o); return (void*)o; },
         {"T3|1|5|emp", "T03|1|??|78"}, [] { free_obj_rec(cache_remove_obj(1, 78)); }},
        // The widest ids: the id key is written in one step, not by the parts.
        {1, [] { LMDBObj* o = new_obj(2147483647, 5, INT32_MIN, "w"); cache_add_obj(2147483647, 5, "w", o); return (void*)o; },
         {"T3|2147483647|5|W", "T03|2147483647|??|-2147483648"}, [] { free_obj_rec(cache_remove_obj(2147483647, INT32_MIN)); }},
        {1, [] { LMDBObj* o = new_obj(1, 5, -1073741824, "tmp"); cache_add_temp_tab(1, 5, "tmp", o); return (void*)o; },
         {"T0B|1|??|-1073741824"}, [] { free_obj_rec(cache_remove_temp_tab(1, -1073741824)); }},
        {1, [] { LMDBObj* o = new_obj(1, 5, 9, "t"); cache_add_opening_tab(1, 5, "t", o); return (void*)o; },
         {"T0C|1|??|9"}, [] { LMDBObj* o = (LMDBObj*)cache_get_opening_tab(1, 9); cache_remove_opening_tab(1, 9); free_obj_rec(o); }},
        {1, [] { Synonym* s = (Synonym*)mc_alloc0(cata_mem, sizeof(Synonym)); s->head.obj_id = 11;
                 s->head.schema_id = 5; s->head.name = mc_strdup(cata_mem, "syn");
                 cache_add_synonym(1, 5, "syn", s); return (void*)s; },
         {"TA|1|5|SYN", "T0A|1|??|11"}, [] { free_obj_rec(cache_remove_synonym(1, 11)); }},
        {1, [&] { List* a = lappend(lappend(nullptr, integer), chr); cache_add_method("f", a, (Method*)integer);
                  // The list can go right after the add, since the entry is found by its key text;
                  // undo builds an equal list to reach the same key.
                  freeList(a); return (void*)integer; },
         {"T5|F(INTEGER,CHAR,)"}, [&] { List* a = lappend(lappend(nullptr, integer), chr); cache_del_method("F", a); freeList(a); }},
        {1, [&] { List* a = lappend(nullptr, lower); cache_add_method("f", a, (Method*)lower); freeList(a);
                  return (void*)lower; },
         {"T5|F(integer,)"}, [&] { List* a = lappend(nullptr, lower); cache_del_method("f", a); freeList(a); }},
        {0, [] { cache_add_method("f", nullptr, (Method*)8); return (void*)8; }, {"T5|f()"},
         [] { cache_del_method("f", nullptr); }},
        {1, [] { cache_add_operator("", "-", "integer", (Operator*)16); return (void*)16; }, {"T6||-|INTEGER"},
         [] { cache_del_operator("", "-", "INTEGER"); }},
        {1, [] { cache_add_convert("a", "b", (void*)24); return (void*)24; }, {"T7|A|B|"},
         [] { cache_del_convert("a", "b"); }},
        {1, [] { cache_add_aggr("sum", "int", (Aggre*)32); return (void*)32; }, {"T8|SUM|INT|"},
         [] { cache_del_aggr("sum", "int"); }},
    };
    for (Case& c : cases) {
        // Set before both add and undo, because each builds its key under the current folding:
        // "emp" is keyed as EMP with 1 and as emp with 0.
        g_cata_caps = c.caps;
        void* rec = c.add();
        // Looks the literal key up in the plain table. Going through the typed getters would hide
        // a wrong key that adder and getter build alike.
        for (const std::string& k : c.keys) EXPECT_EQ(cata_hash_get(k.c_str()), rec) << k;
        c.undo();
        for (const std::string& k : c.keys) EXPECT_EQ(cata_hash_get(k.c_str()), nullptr) << k;
    }
    // Argument type names are not folded: another spelling is another key.
    g_cata_caps = 1;
    // Two lists that differ just in the spelling of the type name. The function name is folded, so
    // "f" is found as "F", yet the second list must miss.
    List* a = lappend(nullptr, integer);
    List* b = lappend(nullptr, lower);
    cache_add_method("f", a, (Method*)integer);
    EXPECT_EQ(cache_get_method("F", a), (Method*)integer);
    EXPECT_EQ(cache_get_method("F", b), nullptr);
    cache_del_method("f", a);
    freeList(a);
    freeList(b);
}

// The plain table neither rejects nor replaces an equal key. With 1 and then 2 added, a lookup
// gives 2, and removing 2 uncovers 1. Typed adders that want one entry per key must therefore
// check for themselves.
TEST_F(Cache, PlainTableKeepsDuplicatesNewestFirst) {
    cata_hash_add("K|x", (void*)1);
    cata_hash_add("K|x", (void*)2);
    EXPECT_EQ(cata_hash_get("K|x"), (void*)2);
    EXPECT_EQ(cata_hash_remove("K|x"), (void*)2);
    EXPECT_EQ(cata_hash_get("K|x"), (void*)1);
    EXPECT_EQ(cata_hash_remove("K|x"), (void*)1);
    EXPECT_EQ(cata_hash_remove("K|x"), nullptr);
    // A null key is a miss for lookup and removal alike.
    EXPECT_EQ(cata_hash_get(nullptr), nullptr);
    EXPECT_EQ(cata_hash_remove(nullptr), nullptr);
}

TEST_F(Cache, LongKeysAndSixArgumentMethods) {
    std::vector<TType*> types;
    List* args = nullptr;
    for (int i = 0; i < 6; i++) {
        types.push_back(named_type(i % 2 ? "VARCHAR" : "INTEGER"));
        args = lappend(args, types.back());
    }
    // With six argument types of seven letters and a comma each, the key is 3 + 400 + 1 + 48 + 1 =
    // 453 characters long, so key building must not depend on a short fixed buffer.
    std::string long_name(400, 'm');
    cache_add_method(long_name.c_str(), args, (Method*)48);
    EXPECT_EQ(cache_get_method(long_name.c_str(), args), (Method*)48);
    EXPECT_EQ(cache_del_method(long_name.c_str(), args), (Method*)48);
    EXPECT_EQ(cache_get_method(long_name.c_str(), args), nullptr);
    freeList(args);
}

TEST_F(Cache, DatabasesAndSchemas) {
    g_cata_caps = 1;
    // Baselines for the differences taken below, as earlier tests have already moved the counters.
    int l0 = listens, u0 = unlistens;
    // A record the cache accepts is left to it: the test does not free this one after the delete,
    // while it does free the schema that is turned down below.
    DBInfo* d = new_db(4, "shop");
    d->encry_id = 2;
    cache_add_dbinfo("shop", d);
    DBInfo out{};
    ASSERT_TRUE(cache_get_dbinfo("SHOP", out));
    EXPECT_EQ(out.encry_id, 2);
    // The lookup filled out with a copy, so the new value 9 shows up there after the next lookup
    // and not before.
    cache_set_db_encry(4, 9);
    cache_set_db_reg_modify(4, 1);
    ASSERT_TRUE(cache_get_dbinfo(4, out));
    EXPECT_EQ(out.encry_id, 9);
    EXPECT_EQ(cache_get_db_reg_modify(4), 1);
    // One add registers one listener although the record stands under two keys.
    EXPECT_EQ(listens - l0, 1);
    cache_del_dbinfo(4);  // by id: the listener stays
    EXPECT_FALSE(cache_get_dbinfo("shop", out));
    EXPECT_FALSE(cache_get_dbinfo(4, out));
    EXPECT_EQ(unlistens - u0, 0);
    cache_add_dbinfo("shop", new_db(4, "shop"));
    cache_del_dbinfo("Shop");  // by name: unregistered
    EXPECT_EQ(unlistens - u0, 1);
    EXPECT_FALSE(cache_get_dbinfo(4, out));

    l0 = listens;
    Schema* s = new_schema(4, 6, "SYSDBA", 12);
    ASSERT_TRUE(cache_add_schema(4, "SYSDBA", s));
    // The duplicate has the same name but id 66, so a wrongly added id key would show in the
    // lookup by 66.
    Schema* dup = new_schema(4, 66, "SYSDBA");
    EXPECT_FALSE(cache_add_schema(4, "sysdba", dup));  // no id key, no listener
    mc_free(dup);
    EXPECT_EQ(cache_get_schema_name(4, 66), nullptr);
    EXPECT_EQ(listens - l0, 1);
    EXPECT_EQ(cache_get_schema_id(4, "sysdba"), 6);
    EXPECT_EQ(cache_get_schema_owner(4, 6), 12);
    char* name = cache_get_schema_name(4, 6);
    // Fatal on null, because the next step writes through the pointer.
    ASSERT_NE(name, nullptr);
    name[0] = 'x';  // a copy
    EXPECT_STREQ(cache_get_schema_name(4, 6), "SYSDBA");
    cache_set_schema_reg_modify(4, 6, 1);
    EXPECT_EQ(cache_get_schema_reg_modify(4, 6), 1);
    cache_del_schema(4, "sysdba");
    // Deleting by name must take the id key along. A missing schema reads as id 0 and owner 0.
    EXPECT_EQ(cache_get_schema_id(4, "SYSDBA"), 0);
    EXPECT_EQ(cache_get_schema_owner(4, 6), 0);
}

TEST_F(Cache, ObjectsByNameIdAndLoadingList) {
    g_cata_caps = 1;
    LMDBObj* t = new_obj(1, 5, 100, "emp");
    cache_add_obj(1, 5, "emp", t);
    EXPECT_GT(t->change_time, -1);
    // Objects come back as the cached record itself, not as a copy, so the tests can compare
    // pointers.
    EXPECT_EQ(cache_get_obj(1, 5, "EMP"), t);
    EXPECT_EQ(cache_get_obj(1, 100), t);
    ObjInfo info{};
    // Held in a variable because the check below compares the address of the text, not its
    // letters.
    const char* asked = "Emp";
    ASSERT_TRUE(cache_get_obj_info(1, 5, asked, &info));
    EXPECT_EQ(info.obj_name, asked);  // the caller's own text
    EXPECT_EQ(info.obj_id, 100);
    EXPECT_EQ(info.user_id, 7);
    EXPECT_EQ(info.obj_type, OBJ_TABLE);
    ObjInfo by_id{};
    ASSERT_TRUE(cache_get_obj_info(1, 100, &by_id));
    EXPECT_STREQ(by_id.obj_name, "emp");
    // A lookup by id has no caller's text to hand back, so the name must be a separate copy that
    // does not depend on the record.
    EXPECT_NE(by_id.obj_name, t->name);

    // A second record of the same name keeps the first under the name key
    // and stands under its own id key.
    int l0 = listens;
    LMDBObj* t2 = new_obj(1, 5, 101, "emp");
    cache_add_obj(1, 5, "emp", t2);
    // The listener is registered even though the name key was already taken.
    EXPECT_EQ(listens - l0, 1);
    EXPECT_EQ(cache_get_obj(1, 5, "emp"), t);
    EXPECT_EQ(cache_get_obj(1, 101), t2);
    EXPECT_EQ(cache_remove_obj(1, 101), t2);  // its name key is t's: left alone
    EXPECT_EQ(cache_get_obj(1, 5, "emp"), t);
    free_obj_rec(t2);

    // Renamed, then removed by id: both keys go.
    cache_adj_obj(1, 5, "emp", "staff");
    mc_free(t->name);
    // cache_adj_obj moved the key, and the test renews the record's own text so that record and
    // key agree before the removal by id.
    t->name = mc_strdup(cata_mem, "staff");
    EXPECT_EQ(cache_get_obj(1, 5, "emp"), nullptr);
    EXPECT_EQ(cache_get_obj(1, 5, "STAFF"), t);
    cache_adj_obj(1, 5, "staff", 8);  // moved to schema 8
    // The overload with a schema number does change the record itself, unlike the rename above.
    EXPECT_EQ(t->schema_id, 8);
    EXPECT_EQ(cache_get_obj(1, 8, "staff"), t);
    cache_set_obj_dropped(1, 100, 1);
    ASSERT_TRUE(cache_get_obj_info(1, 100, &by_id));
    EXPECT_TRUE(by_id.dropped);
    EXPECT_EQ(cache_remove_obj(1, 100), t);
    EXPECT_EQ(cache_get_obj(1, 8, "staff"), nullptr);
    EXPECT_EQ(cache_remove_obj(1, 100), nullptr);

    // An object being compiled finds itself before it is cached.
    Thd* thd = curr_thd();
    // t is out of the cache by now, so a hit can come just from this thread's list of loading
    // objects.
    thd->loading_objs = lappend(nullptr, t);
    EXPECT_EQ(cache_get_obj(1, 8, "STAFF"), t);
    EXPECT_EQ(cache_get_obj(1, 100), t);
    EXPECT_EQ(cache_get_obj(2, 100), nullptr);
    ASSERT_TRUE(cache_get_obj_info(1, 8, "staff", &info));
    EXPECT_EQ(info.open_time, t->change_time);
    // The loading list is compared under the same folding rule: without folding, "STAFF" no longer
    // matches "staff".
    g_cata_caps = 0;
    EXPECT_EQ(cache_get_obj(1, 8, "STAFF"), nullptr);
    freeList(thd->loading_objs);
    // Must be cleared along with the list, or later lookups on this thread would walk freed
    // memory.
    thd->loading_objs = nullptr;
    free_obj_rec(t);
}

TEST_F(Cache, TemporaryOpeningTablesAndSynonyms) {
    // Both records carry id 9, so they compete for one id key in the opening and in the temporary
    // tables.
    LMDBObj* a = new_obj(1, 5, 9, "a");
    LMDBObj* b = new_obj(1, 5, 9, "b");
    TempCwd cwd;
    // Entered before the error manager starts, because the trace file is read back at a path
    // relative to the working directory.
    cwd.enter("lm_cache_");
    init_err_mgr();
    cache_add_opening_tab(1, 5, "a", a);
    cache_add_opening_tab(1, 5, "b", b);  // replaces the first, with one trace line
    std::string trace = read_file("./LMLOG/TRACE.LOG", "");
    for (int32_t* fd : {&h_error_log, &h_event_log, &h_trace_log})
        if (*fd > 0) close(*fd);
    // The globals must not keep numbers of closed descriptors, which the system may hand out again
    // for other files.
    h_error_log = h_event_log = h_trace_log = -1;
    cwd.leave();
    size_t at = trace.find("remove last cached table(1,9,a)");
    EXPECT_NE(at, std::string::npos) << trace;
    // Searching on from at + 1 proves that there is just one such line. Had the first search
    // failed, npos + 1 would wrap to 0 and this one would scan the whole text.
    EXPECT_EQ(trace.find("remove last cached table", at + 1), std::string::npos);
    // For opening tables the last add wins, and the replaced record stays with the caller; a is
    // used again below.
    EXPECT_EQ(cache_get_opening_tab(1, 9), b);
    cache_remove_opening_tab(1, 9);
    EXPECT_EQ(cache_get_opening_tab(1, 9), nullptr);

    int l0 = listens;
    cache_add_temp_tab(1, 5, "a", a);
    // For temporary tables the first add wins, the reverse of the opening tables, and the refused
    // one registers no listener.
    cache_add_temp_tab(1, 5, "b", b);  // key present: nothing
    EXPECT_EQ(listens - l0, 1);
    EXPECT_EQ(cache_get_temp_tab(1, 9), a);
    cache_adj_temp_tab(1, 9, "renamed");
    // The temporary key holds the id and no name, so a rename changes the record's text and needs
    // no new key.
    EXPECT_STREQ(a->name, "renamed");
    EXPECT_EQ(cache_remove_temp_tab(1, 9), a);
    EXPECT_EQ(cache_remove_temp_tab(1, 9), nullptr);
    free_obj_rec(a);
    free_obj_rec(b);

    Synonym* s = (Synonym*)mc_alloc0(cata_mem, sizeof(Synonym));
    s->head.obj_id = 40;
    s->head.schema_id = 5;
    s->head.name = mc_strdup(cata_mem, "S1");
    s->targ_schema_id = 6;
    s->targ_name = mc_strdup(cata_mem, "T");
    cache_add_synonym(1, 5, "S1", s);
    // An arbitrary start value: a miss must leave the target schema as it was.
    int32_t target = -5;
    EXPECT_EQ(cache_get_synonym(1, 5, "S2", &target), nullptr);
    EXPECT_EQ(target, -5);
    // Finding S1 as "s1" needs folding. This test does not set g_cata_caps, so it relies on the
    // configured value.
    char* name = cache_get_synonym(1, 5, "s1", &target);
    EXPECT_STREQ(name, "T");
    EXPECT_NE(name, s->targ_name);
    EXPECT_EQ(target, 6);
    EXPECT_EQ(cache_remove_synonym(1, 5, "S1"), s);
    EXPECT_EQ(cache_remove_synonym(1, 40), nullptr);
    // Freed separately, since free_obj_rec releases just the name in the head and the record.
    mc_free(s->targ_name);
    free_obj_rec(s);
}

TEST_F(Cache, ResolutionsAndNotifyItems) {
    // The built-in types and their operators must be registered before get_operator can resolve
    // anything.
    init_type_system();
    // Resolving one operator twice leaves one entry (the second one hits).
    Operator* o = get_operator("+", SysTypeI4, SysTypeI4);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(get_operator("+", SysTypeI4, SysTypeI4), o);
    EXPECT_EQ(cache_del_operator("INTEGER", "+", "INTEGER"), o);
    // As the plain table keeps duplicates, a second entry made by the repeated lookup would turn
    // up in this second removal.
    EXPECT_EQ(cache_del_operator("INTEGER", "+", "INTEGER"), nullptr);

    Thd* t = curr_thd();
    // The thread's database is part of a notify item's identity, so the test switches it to 1 and
    // 2 and restores it at the end.
    int32_t db = t->db_id;
    t->db_id = 1;
    EXPECT_TRUE(add_notify_item("a", nullptr, "first"));
    EXPECT_FALSE(add_notify_item("a", "", "second"));  // null and "" are one text
    EXPECT_STREQ(find_notify_item("a", nullptr), "first");
    t->db_id = 2;
    EXPECT_EQ(find_notify_item("a", nullptr), nullptr);  // another database
    EXPECT_FALSE(remove_notify_item("a", nullptr));
    t->db_id = 1;
    EXPECT_TRUE(remove_notify_item("a", nullptr));
    EXPECT_FALSE(remove_notify_item("a", nullptr));
    t->db_id = db;
}

// Eight threads caching one schema leave one entry under each key; adds and
// removals racing never leave a key reachable after the last removal (the
// sanitizer sees any use of a freed record).
TEST_F(Cache, RacingAddsAndRemovalsOfOneSchema) {
    g_cata_caps = 1;
    std::atomic<int> added{0};
    std::vector<std::thread> ths;
    for (int i = 0; i < 8; i++)
        ths.emplace_back([&] {
            // Each thread brings its own record. The one whose add succeeds hands it over, and the
            // seven others free theirs.
            Schema* s = new_schema(3, 30, "RACE");
            if (cache_add_schema(3, "RACE", s))
                added++;
            else
                mc_free(s);
        });
    for (auto& th : ths) th.join();
    EXPECT_EQ(added, 1);
    // Taking the entry out by its raw key would uncover a duplicate beneath it. The record then
    // goes back under that key so that cache_del_schema can find it and clear both keys.
    Schema* first = (Schema*)cata_hash_remove("T2|3|RACE|");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cata_hash_get("T2|3|RACE|"), nullptr);  // one entry only
    cata_hash_add("T2|3|RACE|", first);
    cache_del_schema(3, "RACE");
    EXPECT_EQ(cata_hash_get("T2|3|RACE|"), nullptr);
    EXPECT_EQ(cata_hash_get("T02|3|??|30"), nullptr);

    ths.clear();
    for (int i = 0; i < 8; i++)
        ths.emplace_back([i] {
            for (int n = 0; n < 2000; n++) {
                // Threads of even and odd number take opposite roles in the same round. Thread 0
                // adds at n = 1, deletes by name at n = 2 and by id at n = 6, while thread 1 adds
                // at n = 0.
                if ((n + i) % 2) {
                    Schema* s = new_schema(3, 31, "RACE2");
                    if (!cache_add_schema(3, "RACE2", s)) mc_free(s);
                } else if (n % 3) {
                    cache_del_schema(3, "RACE2");
                } else {
                    cache_del_schema(3, 31);
                }
                (void)cache_get_schema_id(3, "RACE2");
                (void)cache_get_schema_owner(3, 31);
            }
        });
    for (auto& th : ths) th.join();
    // The last operation of the race may have been an add, so one more removal is needed before
    // both keys can be expected empty; with nothing left it has no effect.
    cache_del_schema(3, "RACE2");
    EXPECT_EQ(cata_hash_get("T2|3|RACE2|"), nullptr);
    EXPECT_EQ(cata_hash_get("T02|3|??|31"), nullptr);
}

}  // namespace
