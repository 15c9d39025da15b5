// Catalog rows of tables for the table-catalog tests.
#include "tests/catalog/table_fixture.h"

#include "catalog/cache.h"

#include <cstring>
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/event.h"
#include "runtime/task.h"
#include "tests/transaction/tx_support.h"
#include "transaction/lock.h"
#include "runtime/thd.h"
#include "types/core/registry_int.h"

// Writes catalog rows into the in-memory system tables and opens tables from them. The row writers
// start from the defaults of a plain valid object, and most let a test override or add single
// cells, so a test spells out just what differs. TableTest covers loading a descriptor directly;
// OpenedTables adds the transaction layer, the table manager and a cached database 1, then goes
// through open_table. Rows must be written before the table is first opened, since a cached
// descriptor is not read from them again.
extern const TypeFamily integer_family;
extern const TypeFamily numeric_family;
extern const TypeFamily string_family;
extern const TypeFamily binary_family;

namespace {
// An extra cell replaces the default of the same name in place, and one with a new name is
// appended. So {"DB_ID", "9"} turns the default "1" into "9", while LLS_COL_NO, which has no
// default, becomes an additional cell. If extra names a cell twice, the later value wins.
Cells merged(Cells base, const Cells& extra) {
    for (auto& [k, v] : extra) {
        bool found = false;
        for (auto& [bk, bv] : base)
            if (bk == k) {
                bv = v;
                found = true;
            }
        if (!found) base.push_back({k, v});
    }
    return base;
}
}  // namespace

void TableTest::SetUpTestSuite() {
    static const TypeFamily* const fams[] = {&integer_family, &numeric_family, &string_family, &binary_family};
    static bool done = false;
    // gtest calls this once per suite built on the fixture, so the static flag keeps the type
    // families from being registered again in the same process. The catalog cache below is
    // initialised for each suite.
    if (!done) init_type_system_for(fams, 4);
    done = true;
    init_catalog_cache(8192);
}

void TableTest::SetUp() {
    saved_schema = curr_thd()->schema_id;
    // Unqualified names are resolved in the thread's current schema. This sets it for the main
    // thread only; a worker that opens by name has to set its own.
    curr_thd()->schema_id = 5;
    fx.schemas["S5"] = 5;
}

void TableTest::TearDown() { curr_thd()->schema_id = saved_schema; }

// The store number is derived from the id, so table 500 gets GSTO_NO 1500. Tests compare against
// this and against the fixed owner 7 and ROWVER 77.
void TableTest::table_row(int32_t id, const std::string& name, int32_t field_num, const Cells& extra) {
    fx.table("SYS_TABLES")
        .add(merged({{"DB_ID", "1"},       {"SCHEMA_ID", "5"},   {"USER_ID", "7"},       {"TABLE_ID", std::to_string(id)},
                     {"TABLE_NAME", name}, {"TABLE_TYPE", "0"},  {"ONLINE", "1"},        {"VALID", "1"},
                     {"IS_SYS", "0"},      {"FIELD_NUM", std::to_string(field_num)},     {"TEMP_TYPE", "0"},
                     {"ACL_MASK", "15"},   {"PARTI_TYPE", "0"},  {"PARTI_NUM", "1"},     {"SUBPARTI_TYPE", "0"},
                     {"SUBPARTI_NUM", "1"}, {"COPY_NUM", "1"},   {"PCTFREE", "10"},      {"HOTSPOT_NUM", "1"},
                     {"RECORD_NUM", "0"},  {"GSTO_NO", std::to_string(1000 + id)},       {"ROWVER", "77"}},
                    extra));
}

void TableTest::column(int32_t table_id, int32_t col_no, const std::string& name, const std::string& type,
                       const Cells& extra) {
    fx.table("SYS_COLUMNS")
        .add(merged({{"DB_ID", "1"},
                     {"TABLE_ID", std::to_string(table_id)},
                     {"COL_NO", std::to_string(col_no)},
                     {"COL_NAME", name},
                     {"TYPE_NAME", type},
                     {"SCALE", "-1"},
                     {"NOT_NULL", "0"},
                     {"VARYING", "0"}},
                    extra));
}

void TableTest::obj_row(int32_t id, const std::string& name) {
    fx.table("SYS_OBJECTS").add({{"DB_ID", "1"}, {"USER_ID", "7"}, {"SCHEMA_ID", "5"}, {"OBJ_ID", std::to_string(id)},
                                 {"OBJ_NAME", name}, {"OBJ_TYPE", "5"}, {"IS_SYS", "0"}, {"DROPED", "0"}});
}

Table* TableTest::load(int32_t id, const std::string& name) {
    int32_t n = 0;
    // FIELD_NUM is taken from the row the test wrote, so a count that disagrees with the
    // SYS_COLUMNS rows reaches the loader unchanged. Without a row for the id, n stays 0.
    for (size_t r : fx.table("SYS_TABLES").find("TABLE_ID", id)) n = (int32_t)fx.table("SYS_TABLES").get_i(r, "FIELD_NUM");
    Table* t = alloc_table(1, 5, id, name.c_str(), false);
    if (load_table_fields(t, n)) return t;
    free_table(t);
    return nullptr;
}

// Atomic because the task handler stores it from the pool's thread while a test reads it. The
// fixture does not reset it between tests.
std::atomic<int32_t> last_invalid_index{0};

void OpenedTables::SetUpTestSuite() {
    TableTest::SetUpTestSuite();
    static bool started = false;
    // The pool lives for the whole process, so later suites must not start it again. The thread
    // counts are set before init_task_pool.
    if (started) return;
    started = true;
    tcp_thd_num = 1;
    task_thd_num = 1;
    ajust_task_sched_grp(1);
    init_task_pool();
    set_task_handler(TASK_OBJ_VALID, [](void* data) { last_invalid_index = ((ObjValid*)data)->obj_id; });
}

void OpenedTables::SetUp() {
    TableTest::SetUp();
    tx::setup(1, 1);
    init_table_mgr();
    DBInfo info{};
    // The cache outlives a single test, so database 1 is added only when it is not there yet.
    if (!cache_get_dbinfo(1, info)) {
        DBInfo* d = (DBInfo*)mc_alloc0(cata_mem, sizeof(DBInfo));
        d->db_id = 1;
        strcpy(d->db_name, "SYSTEM");
        cache_add_dbinfo("SYSTEM", d);
    }
}

void OpenedTables::TearDown() {
    // Tables are closed newest first, and only while the cache still holds this very descriptor;
    // one that was detached or replaced is skipped. The id is read from the descriptor itself, so
    // a table the test frees must not be left in opened. This runs before tx::teardown because the
    // locks belong to that layer.
    for (auto it = opened.rbegin(); it != opened.rend(); ++it)
        if (cache_get_obj(1, (*it)->head.obj_id) == *it) close_table(*it, 0);
    tx::teardown();
    TableTest::TearDown();
}

void OpenedTables::make(int32_t id, const std::string& name, const std::vector<std::string>& cols, const Cells& extra) {
    obj_row(id, name);
    // FIELD_NUM follows from the list: {"A", "B"} gives 2, with COL_NO 0 and 1. The extra cells go
    // to the SYS_TABLES row alone.
    table_row(id, name, (int32_t)cols.size(), extra);
    for (size_t i = 0; i < cols.size(); i++) column(id, (int32_t)i, cols[i], "INTEGER", {});
}

// The number of key parts is stored as given and not counted from keys, so the caller keeps the
// two in step. Index 600 gets store number 9600, apart from the 1000 + id range of tables with
// small ids.
void OpenedTables::index(int32_t table, int32_t id, const std::string& name, const std::string& keys, int parts,
                         const Cells& extra) {
    fx.table("SYS_INDEXES")
        .add(merged({{"DB_ID", "1"},       {"TABLE_ID", std::to_string(table)}, {"INDEX_ID", std::to_string(id)},
                     {"INDEX_NAME", name}, {"INDEX_TYPE", "0"},                 {"IS_PRIMARY", "0"},
                     {"IS_UNIQUE", "0"},   {"IS_LOCAL", "0"},                   {"PARTI_TYPE", "0"},
                     {"PARTI_NUM", "1"},   {"SUBPARTI_NUM", "1"},               {"GSTO_NO", std::to_string(9000 + id)},
                     {"COPY_NUM", "1"},    {"FIELD_NUM", std::to_string(parts)}, {"KEYS", keys},
                     {"VALID", "1"},       {"ONLINELOG_ID", "0"}},
                    extra));
}

void OpenedTables::cons(int32_t table, const std::string& name, const char* type, const std::string& define,
                        const Cells& extra) {
    fx.table("SYS_CONSTRAINTS")
        .add(merged({{"DB_ID", "1"}, {"TABLE_ID", std::to_string(table)}, {"CONS_NAME", name}, {"CONS_TYPE", type},
                     {"DEFINE", define}, {"ENABLE", "1"}, {"VALID", "1"}},
                    extra));
}

Table* OpenedTables::open(const char* name) {
    Table* t = open_table(1, name, LOCK_S, -1);
    // A failed open returns null and is not recorded. Each successful call adds an entry, even for
    // a table already in the list.
    if (t) opened.push_back(t);
    return t;
}

Table* OpenedTables::open(int32_t id) {
    Table* t = open_table(1, id, LOCK_S);
    if (t) opened.push_back(t);
    return t;
}

// Only LMEx is caught; another exception type passes through and fails the test. The thread's
// error state is left as it was raised.
int raised_by(const std::function<void()>& fn) {
    try {
        fn();
    } catch (LMEx& e) {
        return e.idx;
    }
    return 0;
}
