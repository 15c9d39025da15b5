// SYS_MODIFY_LOGS: the file-number rows and the transaction frame of the
// capture catalogue writers, over the real system tables.
#include <gtest/gtest.h>

#include "capture/modi_fno.h"
#include "capture/modi_subs.h"
#include "types/core/ttype.h"
#include <string>
#include "capture/modi.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "catalog/sys_tables.h"
#include "memory/list.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/idx_scan.h"
#include "storage/index/btidx.h"
#include "storage/row.h"
#include "tests/transaction/tx_support.h"
#include "tests/transaction/undo_support.h"
#include "transaction/checkpoint.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"

namespace {

// Runs the capture writers and built-ins on system tables that are created once for the suite, so
// rows committed by one test are still there in the next; tests keep apart by using different
// database numbers. Small helpers seed rows, count them by scanning, and turn a raised error into
// a number that tables of cases can compare. The current thread's db_id and user_id act as hidden
// arguments of the built-ins, so a test that changes them saves and restores them.
int rows_of(int db) {
    Table* t = get_sys_table(0, "SYS_MODIFY_LOGS");
    CScan scan(db, t, nullptr, nullptr, false);
    int n = 0;
    if (scan.begin())
        while (scan.next()) n++;
    return n;
}

// The table definition is taken from database 0, while the scan reads the rows of db.
int rows_in(const char* table, int db) {
    CScan scan(db, get_sys_table(0, table), nullptr, nullptr, false);
    int n = 0;
    if (scan.begin())
        while (scan.next()) n++;
    return n;
}

// Sets the integer columns listed and at most one text column; the callers here hold an open
// transaction around it.
void put_row(const char* table, std::initializer_list<std::pair<const char*, int32_t>> ints, const char* col = nullptr,
             const char* text = nullptr) {
    Table* t = get_sys_table(0, table);
    Record* r = new_record(t);
    for (auto& c : ints) set_field_i4(r, t, c.first, c.second);
    if (col) set_field_str(r, t, col, text);
    insert_cata_row(t, r);
}

void put_user(int32_t id, const char* name) {
    Table* t = get_sys_table(0, "SYS_USERS");
    Record* r = new_record(t);
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "USER_ID", id);
    set_field_str(r, t, "USER_NAME", name);
    set_field_bool(r, t, "IS_ROLE", 0);
    static const char digest[16] = {1, 2, 3};
    set_field_data(r, t, "PASSWORD", digest, 16);
    insert_cata_row(t, r);
}

// Calls a built-in with two text arguments (null: NULL); the error index, 0 when none.
int call2(void (*fn)(SysFuncArgs*, LMVar*), const char* a, const char* b) {
    // Zeroed cells have no VAR_NOT_NULL flag, so an argument that is skipped below arrives as
    // NULL.
    LMVar cells[2] = {};
    if (a) SetData(&cells[0], a, (uint32_t)strlen(a));
    if (b) SetData(&cells[1], b, (uint32_t)strlen(b));
    SysFuncArgs args{2, nullptr, cells};
    LMVar result{};
    try {
        fn(&args, &result);
    } catch (const LMEx& e) {
        return e.idx;
    }
    return 0;
}

// The set-up has an order: storage and types first, then the system tables, and only then the seed
// rows, which are committed so that a rollback in a test cannot remove them. ALICE (50) and BOB
// (51) are the users whose ids tests later put in user_id.
struct ModifyLogs : testing::Test {
    static void SetUpTestSuite() {
        ud::create(4, 32);
        set_idx_let_ops(&btidx_let_ops);
        init_type_system();
        open_system_tables();
        forcibly_checkpoint(true);
        tx_model->begin_trans(false);
        put_row("SYS_DATABASES", {{"DB_ID", 1}, {"MAX_OBJ_ID", 0x100000}}, "DB_NAME", "SYSTEM");
        put_user(50, "ALICE");
        put_user(51, "BOB");
        tx_model->commit_trans(curr_trans());
    }
    static void TearDownTestSuite() { ud::close(); }
};

TEST_F(ModifyLogs, NumbersAreCreatedRaisedAndRead) {
    // A missing row also reads as 0, so the tests count rows to tell it from a stored 0.
    EXPECT_EQ(get_modify_log_max_fn(5, 2), 0);
    EXPECT_EQ(get_modify_log_min_fn(5, 2), 0);
    // Storing 0 changes nothing a reader would see, yet it must create the row.
    set_modify_log_max_fn(5, 2, 0);
    EXPECT_EQ(rows_of(5), 1);
    set_modify_log_max_fn(5, 2, 3);
    set_modify_log_max_fn(6, 2, 9);  // another database: its own row
    EXPECT_EQ(get_modify_log_max_fn(5, 2), 3);
    EXPECT_EQ(get_modify_log_min_fn(5, 2), 0);
    EXPECT_EQ(rows_of(5), 1);
    // Unlike the maximum, the minimum does not create a row: partition 7 has none and gets none.
    set_modify_log_min_fn(5, 7, 4);  // no row: nothing written
    EXPECT_EQ(rows_of(5), 1);
    set_modify_log_min_fn(5, 2, 1);
    EXPECT_EQ(get_modify_log_min_fn(5, 2), 1);
    // One entry per database that has partition 2, packed as database << 32 | highest number:
    // database 5 with 3, database 6 with 9. The flags are used because the order of the list is
    // not part of the check.
    List* l = modify_log_rows(2);
    ASSERT_EQ(length(l), 2);
    bool seen5 = false, seen6 = false;
    for (List* c = l; c; c = c->next) {
        if (c->datum.lval == (5ll << 32 | 3)) seen5 = true;
        if (c->datum.lval == (6ll << 32 | 9)) seen6 = true;
    }
    EXPECT_TRUE(seen5 && seen6);
}

TEST_F(ModifyLogs, TheFrameCommitsTheCallersWorkAndRefusesInsideATrigger) {
    tx_model->begin_trans(false);
    set_modify_log_max_fn(8, 0, 0);  // the caller's open work...
    TransCtl* ctl = curr_trans();
    uint64_t before = ctl->l_tid;
    set_modify_log_max_fn(8, 1, 0);  // ...is committed by the next frame
    ctl = curr_trans();
    EXPECT_TRUE(ctl->active);  // the caller goes on in a new transaction
    EXPECT_NE(ctl->l_tid, before);
    // Only the new transaction is undone. Both rows were committed by then, the first by the
    // second call's frame, so the count below is 2.
    tx_model->rollback_trans(ctl);
    EXPECT_EQ(rows_of(8), 2);

    Thd* t = curr_thd();
    // Makes the thread look as if it were inside a trigger. It is reset after the try block, on
    // both outcomes, or later catalogue writes on this thread would be refused as well.
    t->trig_depth = 1;
    int err = 0;
    try {
        set_modify_log_max_fn(9, 0, 0);
    } catch (const LMEx& e) {
        err = e.idx;
    }
    t->trig_depth = 0;
    EXPECT_EQ(err, ERR_TRIG_NO_DDL);
    EXPECT_EQ(rows_of(9), 0);
}

TEST_F(ModifyLogs, SubscribersAndTheirStreamPositions) {
    Thd* t = curr_thd();
    int32_t saved_db = t->db_id, saved_user = t->user_id;
    t->db_id = 1;
    t->user_id = 50;
    tx_model->begin_trans(false);
    // 130 bytes against 127 equal bytes and an "x": the two names differ only from byte 128 on, so
    // they collide once cut to 127.
    std::string long_name(130, 'n'), same_start = long_name.substr(0, 127) + "x";
    // The order counts: "again" needs the row made by "new", and the last case needs user 50 to be
    // current, since it names BOB.
    struct Case {
        const char* what;
        const char* subs;
        const char* user;
        int err;
    } cases[] = {
        {"new", "S1", "ALICE", 0},
        {"again", "S1", "ALICE", 1163},
        {"long name, cut to 127 bytes", long_name.c_str(), "ALICE", 0},
        {"same first 127 bytes", same_start.c_str(), "ALICE", 1163},
        {"NULL name", nullptr, "ALICE", 753},
        {"NULL user", "S2", nullptr, 753},
        {"no such user", "S2", "NOBODY", ERR_USER_NO_EXIST},
        {"another user's, without the DBA right", "S1", "BOB", ERR_NO_AUTH},
    };
    for (const Case& c : cases) EXPECT_EQ(call2(bldin_create_subscriber, c.subs, c.user), c.err) << c.what;
    int id = get_subscriber_id("S1");
    EXPECT_GT(id, 0);
    // The lookup takes the full 130 bytes and still finds the row stored under the cut name.
    EXPECT_GT(get_subscriber_id(long_name.c_str()), 0);
    t->user_id = 51;
    EXPECT_EQ(get_subscriber_id("S1"), 0);  // only the caller's own
    t->user_id = 50;

    // Starts at 99 so that the 0 expected below proves the call writes off even when it finds no
    // position.
    long long off = 99;
    EXPECT_EQ(get_stream_pos(id, 3, off), -1);
    EXPECT_EQ(off, 0);
    set_stream_pos(id, 3, 2, 500);
    // The later position replaces the earlier one as a pair: file 4 with offset 60, although 60 is
    // less than 500.
    set_stream_pos(id, 3, 4, 60);  // updates the one row
    set_stream_pos(id, 5, 0, 10);
    EXPECT_EQ(get_stream_pos(id, 3, off), 4);
    EXPECT_EQ(off, 60);
    // Two rows after three calls: one for 3, written twice, and one for 5.
    EXPECT_EQ(rows_in("SYS_STREAMS", 1), 2);
    EXPECT_EQ(call2(bldin_drop_subscriber, "S1", "ALICE"), 0);
    EXPECT_EQ(rows_in("SYS_STREAMS", 1), 0);  // with every position
    EXPECT_EQ(call2(bldin_drop_subscriber, "S1", "ALICE"), 1164);
    EXPECT_EQ(call2(bldin_drop_subscriber, "S1", nullptr), 753);
    tx_model->commit_trans(curr_trans());

    // DROP DATABASE's clean-up: every capture row of the database goes.
    tx_model->begin_trans(false);
    set_modify_log_max_fn(1, 0, 0);
    tx_model->begin_trans(false);
    drop_all_modify_info(1);
    EXPECT_EQ(rows_in("SYS_MODIFY_LOGS", 1), 0);
    // The subscriber with the long name was not dropped above, so it is the clean-up that brings
    // this count to 0.
    EXPECT_EQ(rows_in("SYS_SUBSCRIBERS", 1), 0);
    // These rows were committed by NumbersAreCreatedRaisedAndRead, so that test has to run earlier
    // in the same process.
    EXPECT_GT(rows_in("SYS_MODIFY_LOGS", 5), 0);  // other databases keep theirs
    tx_model->commit_trans(curr_trans());
    t->db_id = saved_db;
    t->user_id = saved_user;
}

// Reads the flag from the first row found; with a null key the scan is unfiltered, which suits
// SYS_DATABASES because the test puts one row there for database 2. A missing row gives false too.
// The value must not be null even without a key, as strlen reads it.
bool flag_of(const char* table, const char* key, const char* value) {
    LMVar v{};
    SetData(&v, value, (uint32_t)strlen(value));
    CScan scan(2, get_sys_table(0, table), key, key ? &v : nullptr, false);
    return scan.begin() && scan.next() && get_field_bool(&scan, "REG_MODIFY");
}

// Registration and unregistration write REG_MODIFY of the source's own row
// and the cached flags; a rollback takes both back.
TEST_F(ModifyLogs, SourcesAreRegisteredAndUnregistered) {
    Thd* t = curr_thd();
    int32_t saved_db = t->db_id;
    int32_t saved_nodes = modi_node_num;
    t->db_id = 2;
    init_catalog_cache(256);
    // The cache entries are built by hand and must carry the same ids (2 and 70) as the rows
    // inserted below, because registration is checked in both places.
    DBInfo* d = (DBInfo*)mc_alloc0(cata_mem, sizeof(DBInfo));
    d->db_id = 2;
    snprintf(d->db_name, sizeof d->db_name, "CAP");
    cache_add_dbinfo("CAP", d);
    Schema* sc = (Schema*)mc_alloc0(cata_mem, sizeof(Schema));
    sc->db_id = 2;
    sc->schema_id = 70;
    snprintf(sc->name, sizeof sc->name, "S1");
    ASSERT_TRUE(cache_add_schema(2, "S1", sc));
    tx_model->begin_trans(false);
    put_row("SYS_DATABASES", {{"DB_ID", 2}, {"MAX_OBJ_ID", 0x100000}}, "DB_NAME", "CAP");
    put_row("SYS_SCHEMAS", {{"DB_ID", 2}, {"SCHEMA_ID", 70}, {"USER_ID", 50}}, "SCHEMA_NAME", "S1");
    tx_model->commit_trans(curr_trans());

    tx_model->begin_trans(false);
    int32_t saved_user = t->user_id;
    t->user_id = 50;  // without CREATE on REPLICATION
    EXPECT_EQ(call2(bldin_create_modify_source, nullptr, nullptr), ERR_NO_AUTH);
    EXPECT_EQ(call2(bldin_drop_modify_source, nullptr, nullptr), ERR_NO_AUTH);
    t->user_id = -1;  // the system: every right
    // With no change-log node registering fails, but unregistering must still work, even for a
    // schema that is not registered.
    modi_node_num = 0;
    EXPECT_EQ(call2(bldin_create_modify_source, nullptr, nullptr), 1165);  // no change-log node
    EXPECT_EQ(call2(bldin_drop_modify_source, "S1", nullptr), 0);           // needs none
    modi_node_num = 1;
    std::string long_name(128, 's');
    struct Case {
        const char* what;
        const char* schema;
        const char* table;
        int err;
    } refused[] = {
        {"schema name of 128 bytes", long_name.c_str(), nullptr, NAME_TOO_LONG},
        {"table name of 128 bytes", "S1", long_name.c_str(), NAME_TOO_LONG},
        {"no such schema", "NOPE", nullptr, SCHEMA_NOT_EXIST},
        {"table in no such schema", "NOPE", "T", SCHEMA_NOT_EXIST},
        {"no such table", "S1", "T", ERR_TAB_NO_EXIST},
    };
    // Each case goes through both built-ins, which must refuse a bad name with the same error.
    for (const Case& c : refused) {
        EXPECT_EQ(call2(bldin_create_modify_source, c.schema, c.table), c.err) << c.what;
        EXPECT_EQ(call2(bldin_drop_modify_source, c.schema, c.table), c.err) << c.what;
    }
    // The schema level ("*" as table name), then the database level ("*").
    EXPECT_EQ(call2(bldin_create_modify_source, "S1", "*ALL"), 0);
    EXPECT_TRUE(flag_of("SYS_SCHEMAS", "SCHEMA_NAME", "S1"));
    EXPECT_EQ(cache_get_schema_reg_modify(2, 70), 1);
    // Registering twice is no error, unlike creating a subscriber twice.
    EXPECT_EQ(call2(bldin_create_modify_source, "S1", nullptr), 0);  // already registered
    // No table "ignored" exists; with "*" as schema the second argument has no effect.
    EXPECT_EQ(call2(bldin_create_modify_source, "*", "ignored"), 0);
    EXPECT_TRUE(flag_of("SYS_DATABASES", nullptr, ""));
    EXPECT_EQ(cache_get_db_reg_modify(2), 1);
    tx_model->commit_trans(curr_trans());

    // Unregistering the database leaves the schema registered by itself.
    tx_model->begin_trans(false);
    // A null schema means the database level, like "*" above.
    EXPECT_EQ(call2(bldin_drop_modify_source, nullptr, nullptr), 0);
    EXPECT_FALSE(flag_of("SYS_DATABASES", nullptr, ""));
    EXPECT_EQ(cache_get_db_reg_modify(2), 0);
    EXPECT_TRUE(flag_of("SYS_SCHEMAS", "SCHEMA_NAME", "S1"));
    // Not committed, so the rollback below has two cleared flags to bring back, one on the
    // database and one on the schema.
    EXPECT_EQ(call2(bldin_drop_modify_source, "S1", nullptr), 0);
    EXPECT_EQ(cache_get_schema_reg_modify(2, 70), 0);
    // A rollback gives back both the rows and the cached flags.
    tx_model->rollback_trans(curr_trans());
    EXPECT_TRUE(flag_of("SYS_SCHEMAS", "SCHEMA_NAME", "S1"));
    EXPECT_EQ(cache_get_schema_reg_modify(2, 70), 1);
    EXPECT_EQ(cache_get_db_reg_modify(2), 1);
    EXPECT_TRUE(flag_of("SYS_DATABASES", nullptr, ""));

    // A registration rolled back leaves nothing registered.
    tx_model->begin_trans(false);
    // The cleared state is committed first, so that the rollback of the next registration has to
    // return to 0 and not to 1.
    EXPECT_EQ(call2(bldin_drop_modify_source, "S1", "*"), 0);
    tx_model->commit_trans(curr_trans());
    tx_model->begin_trans(false);
    EXPECT_EQ(call2(bldin_create_modify_source, "S1", nullptr), 0);
    EXPECT_EQ(cache_get_schema_reg_modify(2, 70), 1);
    tx_model->rollback_trans(curr_trans());
    EXPECT_FALSE(flag_of("SYS_SCHEMAS", "SCHEMA_NAME", "S1"));
    EXPECT_EQ(cache_get_schema_reg_modify(2, 70), 0);
    // The node number is global to the process, so it is put back along with the thread's fields.
    modi_node_num = saved_nodes;
    t->db_id = saved_db;
    t->user_id = saved_user;
}

}  // namespace
