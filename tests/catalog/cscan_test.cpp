// The catalog scan over the real system tables: their stores, their B-tree
// indexes, the row writer, the transaction model and the lock table of a
// first start (the undo tests' database). The edge cases of keys, index
// choice, case rules, NULLs and write-back as one table; what a plain scan
// sees of other transactions' changes; and two transactions that change the
// same catalog row through scans for update, which run one after the other.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/database.h"
#include "catalog/id.h"
#include "catalog/index.h"
#include "catalog/schema.h"
#include "catalog/sys_tables.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/idx_scan.h"
#include "sql/exec/scan.h"
#include "storage/index/btidx.h"
#include "storage/row.h"
#include "tests/transaction/tx_support.h"
#include "tests/transaction/undo_support.h"
#include "transaction/checkpoint.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/binary/binary.h"
#include "types/binary/lob_store.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"

// The LOB store is not part of this program: its loader stands in here.
// It fails its first calls with the error set below, then gives a fixed
// text.
namespace lob {
int fails = 0;
int level = 3;
int calls = 0;
}  // namespace lob

uint32_t load_lob_data(Blob*, LMVar* out) {
    lob::calls++;
    if (lob::calls <= lob::fails) lm_raise(lob::level, lob::level > 3 ? ERR_ABORT : ERR_LOB_ALLOC);
    SetData(out, "stored text", 11);
    return 11;
}

namespace {

enum { ERR_NO_FIELD = 654 };

Table* sys(const char* name) { return get_sys_table(0, name); }

// The error index fn raises, 0 when none.
int raised(const std::function<void()>& fn) {
    try {
        fn();
    } catch (LMEx& e) {
        clear_thd_error();
        return e.idx;
    }
    return 0;
}

LMVar text(const char* s) {
    LMVar v{};
    SetRef(&v, s, (uint32_t)strlen(s));
    return v;
}
LMVar int4(int32_t i) {
    LMVar v{};
    set_i4(&v, i);
    return v;
}

void put_user(int32_t db, int32_t id, const char* name) {
    Table* t = sys("SYS_USERS");
    Record* r = new_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "USER_ID", id);
    set_field_str(r, t, "USER_NAME", name);
    insert_cata_row(t, r);
}

void put_table(int32_t db, int32_t id, const char* name, const char* comment) {
    Table* t = sys("SYS_TABLES");
    Record* r = new_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "TABLE_ID", id);
    set_field_str(r, t, "TABLE_NAME", name);
    set_field_i4(r, t, "FIELD_NUM", 0);
    set_field_str(r, t, "COMMENTS", comment);
    insert_cata_row(t, r);
}

void put_database(int32_t db, int32_t max_obj) {
    Table* t = sys("SYS_DATABASES");
    Record* r = new_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_str(r, t, "DB_NAME", db == 1 ? "SYSTEM" : "OTHER");
    set_field_i4(r, t, "MAX_OBJ_ID", max_obj);
    insert_cata_row(t, r);
}

struct CScanReal : testing::Test {
    static void SetUpTestSuite() {
        // Making the stores (the LOB stores format their bitmaps under the
        // redo barrier) writes more redo than 4 MB files allow past the
        // checkpoint, and nothing checkpoints until the set-up does.
        ud::create(4, 32);
        set_idx_let_ops(&btidx_let_ops);
        init_type_system();
        open_system_tables();
        forcibly_checkpoint(true);
        tx_model->begin_trans(false);
        put_database(1, 0x100000);
        put_database(2, 0x100000);
        put_user(1, 50, "ALICE");
        put_user(1, 51, "CAROL");
        put_user(2, 50, "BOB");
        put_table(1, 1001, "T1", "first");
        put_table(1, 1002, "t2", nullptr);
        put_table(2, 1001, "T1", "other database");
        tx_model->commit_trans(curr_trans());
    }
    static void TearDownTestSuite() { ud::close(); }
    void SetUp() override {
        saved_caps = g_cata_caps;
        saved_name_idx = enable_sys_name_idx;
        tx_model->begin_trans(false);
    }
    void TearDown() override {
        TransCtl* ctl = curr_trans();
        if (ctl && ctl->active) tx_model->abort_trans(ctl);
        g_cata_caps = saved_caps;
        enable_sys_name_idx = saved_name_idx;
    }
    int32_t saved_caps = 0;
    bool saved_name_idx = false;
};

// Keys, index choice and case rules: what each scan finds and by which path.
TEST_F(CScanReal, KeysIndexChoiceAndCaseRules) {
    struct Key {
        const char* column;
        const char* str;  // a text key, else the integer
        int32_t i;
    };
    struct Case {
        const char* what;
        const char* table;
        int32_t db;
        std::vector<Key> keys;  // the first is the constructor's
        bool name_idx;
        bool caps;
        const char* index;  // the index chosen, null for none
        int32_t bound;
        int rows;
        int error;  // raised by the constructor
        bool all_added = false;  // every key through add_key, none to the constructor
    } cases[] = {
        {"all users of every database, no key", "SYS_USERS", 0, {}, false, true, nullptr, 0, 3, 0},
        {"users of one database: ALIAS_IDX with DB_ID bound", "SYS_USERS", 1, {}, false, true, "ALIAS_IDX", 1, 2, 0},
        {"name index skipped: TAB_IDX2 with DB_ID bound", "SYS_TABLES", 1, {{"TABLE_NAME", "T1", 0}}, false, true,
         "TAB_IDX2", 1, 1, 0},
        {"name index on: TAB_IDX1 binds both", "SYS_TABLES", 1, {{"TABLE_NAME", "T1", 0}}, true, true, "TAB_IDX1", 2,
         1, 0},
        {"id look-up: TAB_IDX2 binds both", "SYS_TABLES", 2, {{"TABLE_ID", nullptr, 1001}}, false, true, "TAB_IDX2",
         2, 1, 0},
        {"no keys at all: no index", "SYS_TABLES", 0, {}, false, true, nullptr, 0, 3, 0},
        {"a key not leading any index", "SYS_TABLES", 0, {{"TABLE_NAME", "T1", 0}}, false, true, nullptr, 0, 2, 0},
        {"an added key filters only", "SYS_TABLES", 1, {{"TABLE_ID", nullptr, 1001}, {"TABLE_NAME", "NONE", 0}},
         false, true, "TAB_IDX2", 2, 0, 0},
        {"an added key on a scan without a filter becomes the filter", "SYS_USERS", 0, {{"USER_NAME", "ALICE", 0}},
         false, true, nullptr, 0, 1, 0, true},
        {"two added keys and no other", "SYS_TABLES", 0, {{"TABLE_NAME", "T1", 0}, {"TABLE_ID", nullptr, 1001}},
         false, true, nullptr, 0, 2, 0, true},
        {"no matching row", "SYS_USERS", 3, {}, false, true, "ALIAS_IDX", 1, 0, 0},
        {"first column not DB_ID with a database", "SYS_SNAPSRCS", 1, {}, false, true, nullptr, 0, 0, ERR_NO_FIELD},
        {"first column not DB_ID without one", "SYS_SNAPSRCS", 0, {}, false, true, nullptr, 0, 0, 0},
        {"unknown key column", "SYS_USERS", 0, {{"NO_SUCH", "X", 0}}, false, true, nullptr, 0, 0, ERR_NO_FIELD},
        {"user names ignore case", "SYS_USERS", 1, {{"USER_NAME", "alice", 0}}, false, false, "ALIAS_IDX", 1, 1, 0},
        {"table names exact when case-sensitive", "SYS_TABLES", 1, {{"TABLE_NAME", "t1", 0}}, false, false,
         "TAB_IDX2", 1, 0, 0},
        {"table names ignore case otherwise", "SYS_TABLES", 1, {{"TABLE_NAME", "t1", 0}}, false, true, "TAB_IDX2",
         1, 1, 0},
        {"trailing blanks do not count", "SYS_TABLES", 1, {{"TABLE_NAME", "T2  ", 0}}, false, true, "TAB_IDX2", 1,
         1, 0},
        {"a column name in other case when case-sensitive", "SYS_USERS", 0, {{"user_name", "ALICE", 0}}, false,
         false, nullptr, 0, 0, ERR_NO_FIELD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        enable_sys_name_idx = c.name_idx;
        g_cata_caps = c.caps;
        std::vector<LMVar> vals;
        for (const Key& k : c.keys) vals.push_back(k.str ? text(k.str) : int4(k.i));
        int64_t idx_begins = bt_idx_scan_begins.load();
        int rows = -1;
        int err = raised([&] {
            bool first_to_ctor = !c.all_added && !c.keys.empty();
            CScan s(c.db, sys(c.table), first_to_ctor ? c.keys[0].column : nullptr,
                    first_to_ctor ? &vals[0] : nullptr, false);
            for (size_t i = first_to_ctor ? 1 : 0; i < c.keys.size(); i++) s.add_key(c.keys[i].column, &vals[i]);
            EXPECT_STREQ(c.index, s.index ? s.index->name : nullptr);
            EXPECT_EQ(c.bound, s.bound_num);
            bool any = s.begin();
            rows = 0;
            while (s.next()) rows++;
            EXPECT_EQ(any, rows > 0);
            EXPECT_FALSE(s.next());  // stays at the end
        });
        EXPECT_EQ(c.error, err);
        if (c.error) continue;
        EXPECT_EQ(c.rows, rows);
        // The chosen index is the path the rows came by.
        EXPECT_EQ(c.index ? 1 : 0, bt_idx_scan_begins.load() - idx_begins);
    }
}

// Getters, setters and write-back of the current row over a stored row.
TEST_F(CScanReal, FieldsNullsAndWriteBack) {
    Table* t = sys("SYS_TABLES");
    put_table(1, 1003, "T3", "keep me");
    LMVar id = int4(1003);
    {
        CScan s(1, t, "TABLE_ID", &id, true);
        ASSERT_TRUE(s.begin());
        // No row decoded yet: remove and update do nothing.
        s.remove();
        ASSERT_TRUE(s.next());
        EXPECT_STREQ("T3", get_field_str(&s, "TABLE_NAME"));
        EXPECT_EQ(0, get_field_i4(&s, "TABLE_TYPE"));  // NULL reads as 0
        EXPECT_TRUE(cata_test_null(&s, "TABLE_TYPE"));
        EXPECT_FALSE(cata_test_null(&s, "FIELD_NUM"));  // a stored 0
        EXPECT_EQ(0, get_field_i4(&s, "FIELD_NUM"));
        EXPECT_EQ(sizeof(ROWID), (size_t)get_field_len(&s, "ROWID"));
        EXPECT_EQ((int64_t)curr_trans()->l_tid, get_field_i8(&s, "ROWVER"));
        // One column assigned: the others keep their values; "" is a value,
        // a null text and a zero-length datum are NULL.
        Record* r = new_record(t);
        set_field_i4(r, t, "FIELD_NUM", 7);
        set_field_str(r, t, "TABLE_NAME", "");
        set_field_str(r, t, "COMMENTS", nullptr);
        set_field_data(r, t, "PARTI_KEY", "x", 0);
        s.update(r);
    }
    {
        CScan s(1, t, "TABLE_ID", &id, false);
        ASSERT_TRUE(s.begin() && s.next());
        EXPECT_EQ(7, get_field_i4(&s, "FIELD_NUM"));
        EXPECT_EQ(1003, get_field_i4(&s, "TABLE_ID"));
        EXPECT_FALSE(cata_test_null(&s, "TABLE_NAME"));
        EXPECT_EQ(0, get_field_len(&s, "TABLE_NAME"));
        EXPECT_TRUE(cata_test_null(&s, "COMMENTS"));
        EXPECT_TRUE(cata_test_null(&s, "PARTI_KEY"));
        s.remove();
    }
    CScan gone(1, t, "TABLE_ID", &id, false);
    EXPECT_FALSE(gone.begin());
    // An unknown column in a getter releases the scan before 654; the
    // owner's destructor then frees nothing twice.
    LMVar one = int4(1001);
    CScan s(1, t, "TABLE_ID", &one, false);
    ASSERT_TRUE(s.begin() && s.next());
    EXPECT_EQ(ERR_NO_FIELD, raised([&] { get_field_i4(&s, "NO_SUCH"); }));
    EXPECT_TRUE(s.released);
    EXPECT_EQ(nullptr, s.mem);
    EXPECT_FALSE(s.next());
}

// An operator under a scan that fails its first passes with an ordinary
// error (each pass another one, so the one raised tells which pass it came
// from) or with a severe one, then finds no row.
class FailingPasses : public Scan {
public:
    FailingPasses(int fails, int level) : Scan(0, 0), fails(fails), level(level) {}
    void init(char*) override {}
    bool begin(char*) override {
        static const int ordinary[] = {ERR_LOB_ALLOC, ERR_INVALID_LOB, 103};
        passes++;
        if (passes <= fails) lm_raise(level, level > 3 ? ERR_ABORT : ordinary[(passes - 1) % 3]);
        return false;
    }
    bool next(char*) override { return false; }
    void stop(char*) override {}
    void clean(char*) override {}
    int fails;
    int level;
    int passes = 0;
};

// begin reads again after an ordinary error (3 s later), at most three
// passes in all, then raises the last error; a severe error (the
// transaction aborted) is never retried.
TEST_F(CScanReal, BeginRetriesOrdinaryErrorsABoundedNumberOfTimes) {
    struct Case {
        const char* what;
        int fails;
        int level;
        int passes;
        int error;
    } cases[] = {
        {"one ordinary error: read again", 1, 3, 2, 0},
        {"ordinary errors every time: the third is raised", 1000, 3, 3, 103},
        {"a severe error at once", 1000, 4, 1, ERR_ABORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FailingPasses op(c.fails, c.level);
        CScan s(0, sys("SYS_USERS"), nullptr, nullptr, false);
        s.op = &op;  // begin runs it in place of the operator it would build
        bool any = true;
        EXPECT_EQ(c.error, raised([&] { any = s.begin(); }));
        EXPECT_EQ(c.passes, op.passes);
        if (!c.error) {
            EXPECT_FALSE(any);
        }
        EXPECT_FALSE(s.next());
    }
}

// raw: the row is written as it is, its LOB column untouched by the LOB
// store, as a row holding a descriptor that a reader must judge alone.
void put_view(int32_t id, const std::function<void(Record*, Table*)>& define, bool raw = false) {
    Table* t = sys("SYS_VIEWS");
    int32_t lob_num = t->lob_num;
    if (raw) t->lob_num = 0;
    Record* r = new_record(t);
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", 1);
    set_field_i4(r, t, "VIEW_ID", id);
    set_field_str(r, t, "VIEW_NAME", ("V" + std::to_string(id)).c_str());
    define(r, t);
    insert_cata_row(t, r);
    t->lob_num = lob_num;
}

// A CLOB column read back whole: a text kept inside the row, an empty one,
// NULL; a stored LOB loaded through the LOB store, its ordinary failures
// tried again at most three times in all, a severe one not at all; a
// descriptor whose length runs past the row is refused, not followed.
TEST_F(CScanReal, ClobTextsFromRowsAndFromTheLobStore) {
    std::string long_text(300, 'x');
    long_text += " END";
    put_view(901, [&](Record* r, Table* t) { set_field_clob1(r, t, "DEFINE", long_text.c_str()); });
    put_view(902, [](Record* r, Table* t) { set_field_clob1(r, t, "DEFINE", ""); });
    put_view(903, [](Record* r, Table* t) {
        Blob b{};
        b.kind[0] = LOB_STORED;
        b.length = 11;
        b.lob_id = 7;
        set_field_data(r, t, "DEFINE", &b, sizeof b);
    }, true);
    put_view(904, [](Record* r, Table* t) {
        char broken[11] = {LOB_INLINE, 0, 0, 0, 100, 0, 0, 0, 'a', 'b', 'c'};  // claims 100 bytes, holds 3
        set_field_data(r, t, "DEFINE", broken, sizeof broken);
    }, true);
    put_view(905, [](Record*, Table*) {});
    struct Case {
        int32_t view;
        int fails;
        int level;
        const char* text;  // null: NULL or an error
        int calls;         // of the LOB store's loader
        int error;
    } cases[] = {
        {901, 0, 3, long_text.c_str(), 0, 0},
        {902, 0, 3, "", 0, 0},
        {905, 0, 3, nullptr, 0, 0},
        {903, 0, 3, "stored text", 1, 0},
        {903, 2, 3, "stored text", 3, 0},
        {903, 1000, 3, nullptr, 3, ERR_LOB_ALLOC},
        {903, 1000, 4, nullptr, 1, ERR_ABORT},
        {904, 0, 3, nullptr, 0, ERR_INVALID_LOB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("view " + std::to_string(c.view) + ", failures " + std::to_string(c.fails));
        LMVar id = int4(c.view);
        CScan s(1, sys("SYS_VIEWS"), "VIEW_ID", &id, false);
        ASSERT_TRUE(s.begin() && s.next());
        lob::fails = c.fails;
        lob::level = c.level;
        lob::calls = 0;
        char* text = nullptr;
        EXPECT_EQ(c.error, raised([&] { text = get_field_clob(&s, "DEFINE"); }));
        EXPECT_EQ(c.calls, lob::calls);
        EXPECT_STREQ(c.text, text);
    }
}

// Texts that do not fit the cached summaries (a database name of 128 bytes
// or more, a character set name of 48, a time zone of 16; a schema name of
// 128) are refused with NAME_TOO_LONG before anything is written or
// copied, also when such a row is loaded; one byte less fits.
TEST_F(CScanReal, TextsTooLongForTheSummariesAreRefused) {
    auto db_rows = [](int32_t db) {
        LMVar v = int4(db);
        CScan s(0, sys("SYS_DATABASES"), "DB_ID", &v, false);
        int n = 0;
        s.begin();
        while (s.next()) n++;
        return n;
    };
    std::string name128(128, 'N'), cs48(48, 'C'), tz16(16, 'Z');
    struct Case {
        const char* what;
        std::string name, charset, time_zone;
        int error;
    } cases[] = {
        {"name of 128 bytes", name128, "UTF8", "+08:00", NAME_TOO_LONG},
        {"name of 127 bytes", name128.substr(1), "UTF8", "+08:00", 0},
        {"character set of 48 bytes", "D1", cs48, "+08:00", NAME_TOO_LONG},
        {"character set of 47 bytes", "D2", cs48.substr(1), "+08:00", 0},
        {"time zone of 16 bytes", "D3", "UTF8", tz16, NAME_TOO_LONG},
        {"time zone of 15 bytes", "D4", "UTF8", tz16.substr(1), 0},
    };
    int32_t db = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db++;
        EXPECT_EQ(c.error, raised([&] {
                      reg_database(db, c.name.c_str(), 1, c.charset.c_str(), c.time_zone.c_str(), nullptr, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0, false, false, false, 0, 0);
                  }));
        EXPECT_EQ(c.error ? 0 : 1, db_rows(db));
    }
    // A row written by other means with a name that does not fit: loading
    // it is refused, and nothing is cached, so a second look-up is too.
    Table* t = sys("SYS_DATABASES");
    Record* r = new_record(t);
    set_field_i4(r, t, "DB_ID", 40);
    set_field_str(r, t, "DB_NAME", name128.c_str());
    set_field_bool(r, t, "ONLINE", 1);
    insert_cata_row(t, r);
    for (int i = 0; i < 2; i++) {
        DBInfo info{};
        EXPECT_EQ(NAME_TOO_LONG, raised([&] { get_db_info(40, info); }));
    }
    // Schemas: creation refused before any row; a stored name too long for
    // the cache refused at loading.
    EXPECT_EQ(NAME_TOO_LONG, raised([&] { create_schema(1, name128.c_str(), 1, false, false, nullptr, 0); }));
    LMVar sname{};
    SetRef(&sname, name128.c_str(), (uint32_t)name128.size());
    {
        CScan s(1, sys("SYS_SCHEMAS"), "SCHEMA_NAME", &sname, false);
        EXPECT_FALSE(s.begin());
    }
    Table* st = sys("SYS_SCHEMAS");
    Record* sr = new_record(st);
    set_field_i4(sr, st, "DB_ID", 1);
    set_field_i4(sr, st, "SCHEMA_ID", 777);
    set_field_i4(sr, st, "USER_ID", 1);
    set_field_str(sr, st, "SCHEMA_NAME", name128.c_str());
    insert_cata_row(st, sr);
    EXPECT_EQ(NAME_TOO_LONG, raised([] { load_schema(1, nullptr, 777); }));
}

// A plain scan sees committed rows and the transaction's own, never another
// transaction's uncommitted insert, update or delete.
TEST_F(CScanReal, PlainScanSeesCommittedRowsOnly) {
    put_user(2, 60, "MINE");
    std::atomic<int> step{0};
    tx::Worker w;
    w.start([&] {
        tx_model->begin_trans(false);
        put_user(2, 61, "THEIRS");
        Table* t = sys("SYS_USERS");
        LMVar bob = text("BOB");
        CScan s(2, t, "USER_NAME", &bob, true);
        if (s.begin() && s.next()) {
            Record* r = new_record(t);
            set_field_str(r, t, "USER_NAME", "ROBERT");
            s.update(r);
        }
        step = 1;
        tx::wait_for([&] { return step == 2; });
        tx_model->abort_trans(curr_trans());
    });
    ASSERT_TRUE(tx::wait_for([&] { return step == 1; }));
    std::vector<std::string> names;
    {
        CScan s(2, sys("SYS_USERS"), nullptr, nullptr, false);
        s.begin();
        while (s.next()) names.push_back(get_field_str(&s, "USER_NAME"));
    }
    step = 2;
    EXPECT_EQ(0, w.join());
    EXPECT_EQ((std::vector<std::string>{"BOB", "MINE"}), names);
}

// Two transactions change the same catalog row through scans for update:
// the second waits in its scan for the first's row lock, then reads the
// first's committed change and builds on it.
TEST_F(CScanReal, ScansForUpdateOfOneRowRunOneAfterTheOther) {
    tx_model->commit_trans(curr_trans());
    tx_model->begin_trans(false);
    int32_t first = alloc_oid(2);
    std::atomic<int> second{0};
    std::atomic<bool> started{false};
    int64_t waits = __atomic_load_n(&lock_wait_n, __ATOMIC_SEQ_CST);
    tx::Worker w;
    w.start([&] {
        tx_model->begin_trans(false);
        started = true;
        second = alloc_oid(2);
        tx_model->commit_trans(curr_trans());
    });
    ASSERT_TRUE(tx::wait_for([&] { return started && __atomic_load_n(&lock_wait_n, __ATOMIC_SEQ_CST) > waits; }));
    EXPECT_EQ(0, second.load());  // still waiting for the row
    tx_model->commit_trans(curr_trans());
    EXPECT_EQ(0, w.join());
    EXPECT_EQ(first + 1, second.load());
    tx_model->begin_trans(false);
    EXPECT_EQ(first + 2, alloc_oid(2));
}

// A schema without a name is refused before any id is drawn or row written.
TEST_F(CScanReal, ASchemaWithoutANameIsRefused) {
    auto max_obj = [] {
        LMVar db = int4(1);
        CScan s(0, sys("SYS_DATABASES"), "DB_ID", &db, false);
        EXPECT_TRUE(s.begin() && s.next());
        return get_field_i4(&s, "MAX_USER_ID");
    };
    int32_t before = max_obj();
    EXPECT_EQ(103, raised([] { create_schema(1, nullptr, 1, false, false, nullptr, 0); }));  // 4008
    EXPECT_EQ(before, max_obj());
    CScan s(1, sys("SYS_SCHEMAS"), nullptr, nullptr, false);
    EXPECT_FALSE(s.begin());
}

}  // namespace
