// Sequences over the in-memory catalog, with each SYS_SEQUENCES row also
// written to a real heap store so that batches are reserved in place:
// definitions and their defaults, values and limits, batches shared by
// sessions, the session's last value, serial sequences, TRUNCATE's restart,
// ALTER and DROP, and many threads drawing from one sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cache.h"
#include "catalog/cscan.h"
#include "catalog/registry.h"
#include "catalog/sequence.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store.h"
#include "tests/catalog/table_fixture.h"
#include "tests/storage/st_support.h"
#include "tests/storage/store_env.h"
#include "tests/support/test_thd.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/string/str_sess.h"

// ---- services around the catalog, as one node with every right ----
int glock(uint64_t, int32_t, int32_t) { return 1; }
void gunlock(uint64_t, int32_t) {}
int lock(uint64_t, int32_t, int32_t) { return 1; }
void unlock(uint64_t, int32_t) {}
LockOwner* trans_get_owner(uint64_t) { return nullptr; }
// Every right check in this program gets this flag as its answer. CurrvalAndNextvalBuiltins clears
// it for one call and must set it back, since the other tests share it.
static bool g_allow = true;
bool sys_check_auth(int32_t, int32_t, int32_t, int32_t, int32_t, int8_t, int32_t) { return g_allow; }
bool schema_exists(int32_t, int32_t) { return true; }
void modi_send_ddl(int, int, int, int, int, const char*, const Table*, bool) {}
// Runs on from 200 across all tests of the program and is not reset by the fixture, so an id given
// in one test does not come back in the next.
static int32_t next_oid = 200;
int32_t alloc_oid(int32_t) { return next_oid++; }

namespace {
// Set by SetUp for each test; insert_cata_row, stored and carry_update work on this store, so none
// of them can run before it.
Store* seq_store = nullptr;
uint32_t seq_gsto = 0;
// The cells of a sequence row that go to the heap: the columns SetUp lists from DB_ID to
// RESERVED2. ROWID is the nineteenth and stays in memory only.
enum { SEQ_COLS = 18 };
}  // namespace

// The catalog writes SYS_SEQUENCES rows through here: the in-memory row for
// the scans, and the same cells as a heap row of the sequence store, whose
// address goes into the in-memory row's ROWID.
ROWID insert_cata_row(Table* t, Record* rec) {
    // This comes first because the ROWID is patched below into rows.back(), which has to be the
    // row just added.
    ROWID mem = insert_table_row(t, rec, 0);
    FxTable* ft = (FxTable*)t;
    // Other catalog tables have no heap copy, and their in-memory address is the result.
    if (ft->name != "SYS_SEQUENCES") return mem;
    Record* r = (Record*)mc_alloc0(curr_mem(), sizeof(Record) + SEQ_COLS * sizeof(LMVar));
    r->col_num = SEQ_COLS;
    // The cells lie directly behind the Record header, hence the size allocated above. They are
    // copied bit by bit, so string cells still refer to the caller's data.
    memcpy(rec_cells(r), rec_cells(rec), SEQ_COLS * sizeof(LMVar));
    ROWID pos{};
    EXPECT_EQ(0, insert_heap_row(seq_store, make_heap_row(curr_mem(), r, false), 0, pos, INS_NO_UNDO));
    // The upper 32 bits of the first word carry the global store number and the lower ones the
    // place of the row. With store number 3, a place of 0x10001 becomes 0x300010001. The upper
    // half has to be zero before the OR.
    pos.w[0] |= (uint64_t)seq_gsto << 32;
    FxCell& c = ft->rows.back()[ft->col("ROWID")];
    c.null = false;
    c.i = (int64_t)pos.w[0];
    return pos;
}
// Only the first word of the address was kept in the ROWID column, so the second is filled with 0.
ROWID cata_scan_rowid(CScan* scan) { return ROWID{{(uint64_t)get_field_i8(scan, "ROWID"), 0}}; }

namespace {

const int64_t MAX = INT64_MAX, MIN = INT64_MIN;

// Gives each test an open store database, a transaction and a session on the current thread, and
// an empty SYS_SEQUENCES table backed by seq_store. The helpers below read and write both copies
// of a sequence row.
struct Seqs : TableTest {
    TransCtl* ctl = nullptr;
    DBC dbc{};
    // Ids whose cached sequences TearDown closes. An id may stay here after its sequence was
    // dropped, because TearDown looks each one up first.
    std::vector<int32_t> made;

    void SetUp() override {
        // The storage has to be open before the store is created below; TearDown closes it last.
        se::open_db();
        TableTest::SetUp();
        Thd* thd = curr_thd();
        thd->db_id = 1;
        thd->user_id = 5;
        ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
        ctl->ctl_id = 1;
        ctl->cmd_undo_pos = -1;
        ctl->l_tid = 10;
        xlist_init(&ctl->lock_owner_list);
        init_link_mem(&ctl->mem, false, g_mem);
        thd->curr_trans = ctl;
        // The session's own memory. A test that plays a second session builds another DBC with its
        // own context and switches thd->dbc to it.
        dbc.mem = create_bin_mem(g_mem, 64u << 10, false, 0);
        thd->dbc = &dbc;
        seq_gsto = create_gstore(0x100000011ull, 1, STYPE_ROWS, 0, 0);
        uint16_t node;
        uint32_t sto, split;
        // Splits the global number into node, local store and split; get_store takes the local
        // store number, while row addresses carry the global one.
        get_major_info(seq_gsto, node, sto, split);
        seq_store = get_store(sto);
        FxTable& t = fx.table("SYS_SEQUENCES");
        // insert_cata_row recognizes the table by this name. Without it no heap row would be
        // written and ROWID would not lead into seq_store.
        t.name = "SYS_SEQUENCES";
        t.cols = {{"DB_ID", 'i'},     {"SCHEMA_ID", 'i'}, {"USER_ID", 'i'},  {"SEQ_ID", 'i'},     {"SEQ_NAME", 's'},
                  {"IS_CYCLE", 'b'},  {"IS_ORDER", 'b'},  {"CACHE_VAL", 'i'}, {"CURR_VAL", 'l'},  {"MAX_VAL", 'l'},
                  {"MIN_VAL", 'l'},   {"STEP_VAL", 'l'},  {"CREATE_TIME", 'l'}, {"IS_SYS", 'b'},  {"VALID", 'b'},
                  {"COMMENTS", 's'},  {"RESERVED1", 's'}, {"RESERVED2", 's'}, {"ROWID", 'l'}};
    }
    void TearDown() override {
        // Sequences are closed while the session, the transaction and the store still exist. A
        // dropped one is no longer in the cache, gives null and is passed over.
        for (int32_t id : made)
            if (auto* o = (LMDBObj*)cache_get_obj(1, id); o && o->obj_type == OBJ_SEQUENCE) close_sequence((Sequence*)o);
        Thd* thd = curr_thd();
        // The thread lets go of both before their memory is freed, so it is not left pointing at a
        // finished test's data.
        thd->dbc = nullptr;
        thd->curr_trans = nullptr;
        clr_bin_mem_context(dbc.mem);
        mc_free(dbc.mem);
        reset_link_mem(&ctl->mem.head);
        free(ctl);
        TableTest::TearDown();
        se::close_db();
    }

    // Takes the options by value because the command wants a pointer to them that is not const. If
    // the command raises an error, the id is not recorded.
    int32_t create(const char* name, SeqProp p) {
        int32_t id = cmd_create_sequence(name, &p, nullptr, false);
        made.push_back(id);
        return id;
    }
    Sequence* seq(int32_t id) { return open_sequence(1, id); }
    // Stored CURR_VAL of the sequence's heap row.
    int64_t stored(int32_t id) {
        Sequence* s = seq(id);
        // The shared lock keeps the block in place while the column is read. The value is copied
        // out before the unlock, as the row pointer is good only until then.
        Buffer* buf = lock_store_blk(seq_store, pos_blk(s->row_addr), LOCK_S);
        Row* row = (Row*)blk_tup((Block*)buf->frame, pos_slot(s->row_addr));
        int l = 0;
        int64_t v = 0;
        // memcpy is used because a column inside a packed row need not lie on an 8-byte boundary.
        memcpy(&v, srow_col_at(&row->body, CURR_VAL_FNO, l), 8);
        unlock_buff(buf, 1, false);
        return v;
    }
    // The in-memory row's CURR_VAL (what the catalog wrote), and the same
    // value carried into the heap row, as the table level's row update
    // would (the in-memory catalog's update stops at its own row).
    int64_t catalog_curr(int32_t id) {
        FxTable& t = fx.table("SYS_SEQUENCES");
        return t.get_i(t.find("SEQ_ID", id).at(0), "CURR_VAL");
    }
    // Has to be called between an ALTER and the next draw, since draws reserve from the heap row
    // and would otherwise go on from the old values.
    void carry_update(int32_t id) {
        FxTable& t = fx.table("SYS_SEQUENCES");
        size_t row = t.find("SEQ_ID", id).at(0);
        Sequence* s = seq(id);
        Buffer* buf = lock_store_blk(seq_store, pos_blk(s->row_addr), LOCK_X);
        Row* r = (Row*)blk_tup((Block*)buf->frame, pos_slot(s->row_addr));
        for (auto [fno, col] : {std::pair{CURR_VAL_FNO, "CURR_VAL"}, {MIN_VAL_FNO, "MIN_VAL"},
                                {MAX_VAL_FNO, "MAX_VAL"}, {STEP_VAL_FNO, "STEP_VAL"}}) {
            int l = 0;
            int64_t v = t.get_i(row, col);
            memcpy(srow_col_at(&r->body, fno, l), &v, 8);
        }
        // The last argument is true here because the block was changed; stored, which only reads,
        // passes false.
        unlock_buff(buf, 1, true);
    }
    // Values drawn until n are drawn or an error is raised; the error index
    // (0 none) is appended as "E<index>".
    std::string draw(int32_t id, int n) {
        std::string out;
        for (int i = 0; i < n; i++) {
            int64_t v = 0;
            // The sequence is looked up anew for each value, so draw also works after it was
            // closed or reset.
            int err = st::err_of([&] { v = get_next_seq_val(seq(id)); });
            if (!out.empty()) out += ",";
            // The first error ends the drawing: four draws from 1..3 give "1,2,3,E1204".
            if (err) return out + "E" + std::to_string(err);
            out += std::to_string(v);
        }
        return out;
    }
};

char* txt(const char* s) { return (char*)s; }

TEST_F(Seqs, DefinitionsValuesAndLimits) {
    struct Case {
        const char* what;
        // In order: start, step, minimum, maximum, cache, then the cycle choice, where 1 cycles
        // and 2 does not. A null text leaves that option at its default.
        SeqProp p;
        int create_err;  // error index of CREATE, 0 none
        int64_t min, max, start;
        int n;
        // What draw returns for n draws; n is one more than the values available where the limit
        // error is wanted. With cache 5 over 1..10, two batches serve ten values and the eleventh
        // draw raises 1204. With cache 20 started at MAX - 4, the batch is cut to the five values
        // left instead of overflowing.
        const char* values;
    } cases[] = {
        {"no options", {}, 0, 1, MAX, 1, 3, "1,2,3"},
        {"descending default", {nullptr, txt("-1")}, 0, MIN, -1, -1, 3, "-1,-2,-3"},
        {"span 0", {txt("5"), nullptr, txt("5"), txt("5")}, 1262, 0, 0, 0, 0, ""},
        {"step equals span", {nullptr, nullptr, txt("1"), txt("2")}, 0, 1, 2, 1, 3, "1,2,E1204"},
        {"cycle cache 10 fits", {nullptr, nullptr, txt("1"), txt("10"), txt("10"), 1}, 0, 1, 10, 1, 0, ""},
        {"cycle cache 11", {nullptr, nullptr, txt("1"), txt("10"), txt("11"), 1}, 1259, 0, 0, 0, 0, ""},
        {"1..3 then over", {nullptr, nullptr, txt("1"), txt("3"), nullptr, 2}, 0, 1, 3, 1, 4, "1,2,3,E1204"},
        {"cache 5 over 1..10", {nullptr, nullptr, txt("1"), txt("10"), txt("5"), 2}, 0, 1, 10, 1, 11,
         "1,2,3,4,5,6,7,8,9,10,E1204"},
        {"cycle from 9", {txt("9"), nullptr, txt("1"), txt("10"), txt("3"), 1}, 0, 1, 10, 9, 6, "9,10,1,2,3,4"},
        {"30-digit bounds", {nullptr, nullptr, txt("-100000000000000000000000000000"),
                             txt("100000000000000000000000000000")}, 0, MIN, MAX, MIN, 2,
         "-9223372036854775808,-9223372036854775807"},
        {"step 0", {nullptr, txt("0")}, 1260, 0, 0, 0, 0, ""},
        {"cache 0", {nullptr, nullptr, nullptr, nullptr, txt("0")}, 1435, 0, 0, 0, 0, ""},
        {"max below min", {nullptr, nullptr, txt("5"), txt("4")}, 862, 0, 0, 0, 0, ""},
        {"start outside", {txt("50"), nullptr, txt("1"), txt("10")}, 958, 0, 0, 0, 0, ""},
        {"malformed", {txt("x1")}, ERR_DATA_FORMAT, 0, 0, 0, 0, ""},
        {"start beyond 64 bits", {txt("99999999999999999999")}, ERR_DATA_LEN, 0, 0, 0, 0, ""},
        {"5 below the largest, cache 20", {txt("9223372036854775803"), nullptr, nullptr, nullptr, txt("20")}, 0, 1,
         MAX, MAX - 4, 6,
         "9223372036854775803,9223372036854775804,9223372036854775805,9223372036854775806,"
         "9223372036854775807,E1204"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The number rises for failing cases too, so each case has a name of its own and cannot
        // meet error 307.
        std::string name = "S" + std::to_string(k++);
        int32_t id = 0;
        int err = st::err_of([&] { id = create(name.c_str(), c.p); });
        ASSERT_EQ(c.create_err, err);
        if (err) continue;
        Sequence* s = seq(id);
        ASSERT_TRUE(s);
        EXPECT_EQ(c.min, s->min_val);
        EXPECT_EQ(c.max, s->max_val);
        // Must be checked before draw, which moves curr_val on.
        EXPECT_EQ(c.start, s->curr_val);
        EXPECT_EQ(c.values, draw(id, c.n));
    }
}

TEST_F(Seqs, AnExistingNameAndTheNotice) {
    create("DUP", {});
    SeqProp p{};
    EXPECT_EQ(307, st::err_of([&] { cmd_create_sequence("DUP", &p, nullptr, false); }));
    int32_t r = 0;
    EXPECT_EQ(0, st::err_of([&] { r = cmd_create_sequence("DUP", &p, nullptr, true); }));
    // With the last argument true an existing name raises no error; -1 says that nothing was
    // created, so there is no id to record.
    EXPECT_EQ(-1, r);
    // One character over the limit for a name part.
    std::string long_name(128, 'n');
    EXPECT_EQ(305, st::err_of([&] { cmd_create_sequence(long_name.c_str(), &p, nullptr, false); }));
    EXPECT_EQ(279, st::err_of([&] { cmd_create_sequence("A.B.C.D", &p, nullptr, false); }));
}

// One batch serves every session of the node; each session keeps its own
// last value, and a session that has drawn none has no CURRVAL.
TEST_F(Seqs, BatchesAcrossSessionsAndLastValues) {
    int32_t id = create("SHARED", {nullptr, nullptr, nullptr, nullptr, txt("20")});
    DBC other{};
    other.mem = create_bin_mem(g_mem, 64u << 10, false, 0);
    ObjInfo info{};
    info.obj_id = id;
    info.obj_name = (char*)"SHARED";
    // CURRVAL belongs to the session and not to the sequence, so it fails until this session has
    // drawn.
    EXPECT_EQ(1331, st::err_of([&] { get_last_seq_val(&info); }));
    EXPECT_EQ(1, get_next_seq_val(seq(id)));
    EXPECT_EQ(21, stored(id)) << "one reservation of 20";
    // From here the thread acts as the second session. The batch is held by the shared sequence,
    // so this session goes on with 2.
    curr_thd()->dbc = &other;
    EXPECT_EQ(1331, st::err_of([&] { get_last_seq_val(&info); }));
    EXPECT_EQ(2, get_next_seq_val(seq(id)));
    EXPECT_EQ(3, get_next_seq_val(seq(id)));
    EXPECT_EQ(3, get_last_seq_val(&info));
    curr_thd()->dbc = &dbc;
    EXPECT_EQ(1, get_last_seq_val(&info));
    EXPECT_EQ(21, stored(id)) << "no second reservation within the batch";
    // A node that loads the sequence anew starts at the next batch.
    close_sequence(seq(id));
    // Values 4 to 20 of the first batch are lost with the closed object. Loading reads 21 from the
    // row, and the new batch moves the row to 21 + 20 = 41.
    EXPECT_EQ(21, get_next_seq_val(seq(id)));
    EXPECT_EQ(41, stored(id));
    clr_bin_mem_context(other.mem);
    mc_free(other.mem);
}

TEST_F(Seqs, SerialSequencesAndTruncate) {
    // Hidden sequences as CREATE TABLE makes them: ascending and descending.
    int32_t up = cmd_create_sequence(1, nullptr, 1, false, 1, 1, 2147483647, 1, 100, true, nullptr, false);
    int32_t down = cmd_create_sequence(1, nullptr, 1, false, -1, INT32_MIN, -1, -1, 100, true, nullptr, false);
    made = {up, down};
    ObjInfo info = get_obj_info(1, up);
    EXPECT_EQ(OBJ_SEQUENCE, info.obj_type);
    EXPECT_TRUE(info.is_sys);
    EXPECT_EQ(1, info.schema_id);
    EXPECT_EQ("$SYS_SEQ_" + std::to_string(up), std::string(info.obj_name));
    EXPECT_EQ(100, seq(up)->cache_val);
    EXPECT_EQ("1,2,3", draw(up, 3));
    EXPECT_EQ("-1,-2", draw(down, 2));
    // A cache of 100 starting at 1 reserves 1 to 100 at the first draw, and the row holds the next
    // free value.
    EXPECT_EQ(101, stored(up));

    // TRUNCATE: both columns restart, the descending one at its maximum.
    Field fields[2] = {};
    fields[0].is_serial = fields[1].is_serial = 1;
    fields[0].serial_seq = seq(up);
    fields[1].serial_seq = seq(down);
    Table t{};
    t.head.db_id = 1;
    t.field_num = 2;
    t.fields = fields;
    // The draws before had reached 3 and -2, so the results below show a restart and not a
    // continuation.
    reset_table_serial_field(&t);
    EXPECT_EQ("1,2", draw(up, 2));
    EXPECT_EQ("-1,-2", draw(down, 2));
    EXPECT_EQ(INT32_MIN, seq(down)->min_val) << "the minimum is kept";

    // A temporary table's sequence counts in memory and restarts at 1.
    Sequence* tmp = create_temp_sequence(curr_mem(), 5, 2);
    EXPECT_EQ(5, get_next_seq_val(tmp));
    EXPECT_EQ(7, get_next_seq_val(tmp));
    Field tf{};
    tf.is_serial = 1;
    tf.serial_seq = tmp;
    Table tt{};
    tt.field_num = 1;
    tt.fields = &tf;
    reset_table_serial_field(&tt);
    // Back to 1 although the sequence was made to start at 5.
    EXPECT_EQ(1, get_next_seq_val(tmp));

    int64_t curr = 0, step = 0;
    EXPECT_TRUE(get_sequence_attr(1, down, curr, step));
    EXPECT_EQ(-1, step);
    // The hidden sequence cannot be dropped by name; the table's drop
    // removes its rows.
    curr_thd()->schema_id = 1;
    EXPECT_EQ(880, st::err_of([&] { drop_sequence(1, info.obj_name, 0, false); }));
    cata_drop_serial(1, up);
    EXPECT_FALSE(get_sequence_attr(1, up, curr, step));
    EXPECT_TRUE(fx.table("SYS_OBJECTS").find("OBJ_ID", up).empty());
}

TEST_F(Seqs, AlterAndDrop) {
    int32_t id = create("A1", {});
    EXPECT_EQ("1", draw(id, 1));
    // Without a cache option one value is reserved at a time, so a single draw moves the row from
    // 1 to 2.
    EXPECT_EQ(2, stored(id));
    SeqProp start{txt("100")};
    EXPECT_EQ(id, cmd_alt_sequence(1, "A1", &start));
    EXPECT_EQ(100, catalog_curr(id));
    carry_update(id);
    EXPECT_EQ("100,101", draw(id, 2));
    SeqProp inc{nullptr, txt("5")};
    int64_t before = catalog_curr(id);
    cmd_alt_sequence(1, "A1", &inc);
    // The old step of 1 is taken off and the new one of 5 added. A stored 100 becomes 104, and the
    // two draws below then give 104 and 109.
    EXPECT_EQ(before + 4, catalog_curr(id)) << "the stored value follows the step";
    carry_update(id);
    EXPECT_EQ(std::to_string(before + 4) + "," + std::to_string(before + 9), draw(id, 2));
    // The new maximum of 0 is checked against the minimum of 1 the sequence already has, and gives
    // the same error as in CREATE.
    SeqProp bad{nullptr, nullptr, nullptr, txt("0")};
    EXPECT_EQ(862, st::err_of([&] { cmd_alt_sequence(1, "A1", &bad); }));
    EXPECT_EQ(199, st::err_of([&] { cmd_alt_sequence(1, "NOSUCH", &start); }));

    drop_sequence(1, "A1", 0, false);
    EXPECT_EQ(0, get_obj_info(1, 5, "A1").obj_type);
    EXPECT_EQ(nullptr, cache_get_obj(1, id));
    EXPECT_EQ(199, st::err_of([&] { drop_sequence(1, "A1", 0, false); }));
    // The last argument true turns a missing sequence into no error, as DROP IF EXISTS needs.
    EXPECT_EQ(0, st::err_of([&] { drop_sequence(1, "A1", 0, true); }));
}

// The built-ins over the same sequences: CURRVAL by name (its text's
// errors, before and after NEXTVAL), NEXTVAL by ids with its right check.
TEST_F(Seqs, CurrvalAndNextvalBuiltins) {
    int32_t id = create("B1", {});
    // Calls a built-in directly, returns its error index and puts its result in *out. A null
    // result becomes -999, a value that no sequence of this test reaches.
    auto run = [](SysFunc fn, std::vector<LMVar> args, int64_t* out) {
        LMVar r{};
        SysFuncArgs a{(int32_t)args.size(), nullptr, args.data()};
        int err = st::err_of([&] { fn(&a, &r); });
        *out = var_is_null(&r) ? -999 : r.value.i8;
        return err;
    };
    auto text = [](const std::string& s) {
        LMVar v{};
        SetData(&v, s.data(), (uint32_t)s.size());
        return v;
    };
    LMVar null{};
    int64_t v = 0;
    std::string long_schema(128, 's');
    struct Case {
        std::string name;
        int err;
    } before[] = {{"", 210}, {".B1", 103}, {"NOSUCH.B1", 280}, {long_schema + ".B1", 305}, {"B1", 1331},
                  {"S5.B1", 1331}, {"NOSEQ", 199}};
    // None of these calls draws a value. Both spellings of B1 are found and fail only because the
    // session has no last value yet.
    for (const Case& c : before) EXPECT_EQ(c.err, run(last_seq_val, {text(c.name)}, &v)) << c.name;
    EXPECT_EQ(0, run(last_seq_val, {null}, &v));
    EXPECT_EQ(-999, v);

    LMVar db{}, sid{};
    set_i4(&db, 1);
    set_i4(&sid, id);
    EXPECT_EQ(0, run(next_seq_val, {db, sid}, &v));
    EXPECT_EQ(1, v);
    // The schema part is matched without regard to case.
    EXPECT_EQ(0, run(last_seq_val, {text("s5.B1")}, &v));
    EXPECT_EQ(1, v);
    EXPECT_EQ(0, run(next_seq_val, {null, sid}, &v));
    EXPECT_EQ(-999, v);
    LMVar other{};
    set_i4(&other, 9999);
    EXPECT_EQ(0, run(next_seq_val, {db, other}, &v));
    EXPECT_EQ(-999, v) << "no such sequence";
    g_allow = false;
    EXPECT_EQ(168, run(next_seq_val, {db, sid}, &v));
    g_allow = true;
    EXPECT_EQ(0, run(next_seq_val, {db, sid}, &v));
    // The value is 2, so the calls with a null, with an unknown id and without the right used up
    // no number.
    EXPECT_EQ(2, v);
}

// Eight threads drawing from one cached sequence never see a value twice.
TEST_F(Seqs, ConcurrentDrawsAreDistinct) {
    int32_t id = create("MANY", {nullptr, nullptr, nullptr, nullptr, txt("20")});
    // Opened once before the threads start, so that all of them draw through the same object and
    // compete for its batches.
    Sequence* s = seq(id);
    enum { THREADS = 8, EACH = 2000 };
    std::vector<std::vector<int64_t>> got(THREADS);
    std::vector<std::thread> ths;
    for (int i = 0; i < THREADS; i++)
        ths.emplace_back([&, i] {
            // Each thread needs a Thd of its own before it calls into the catalog, and gives it up
            // before it ends.
            lm_test_attach_thread(9);
            // Each thread writes only its own vector, and got has its full size before the first
            // thread starts, so no lock is needed here.
            for (int k = 0; k < EACH; k++) got[i].push_back(get_next_seq_val(s));
            lm_test_detach_thread();
        });
    for (auto& t : ths) t.join();
    std::set<int64_t> all;
    for (auto& g : got) {
        // A thread's own values must rise even though other threads take numbers in between.
        EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));
        all.insert(g.begin(), g.end());
    }
    // Together the three checks leave no room for gaps: 16000 different values with smallest 1 and
    // largest 16000 are exactly 1 to 16000.
    EXPECT_EQ((size_t)THREADS * EACH, all.size());
    EXPECT_EQ(1, *all.begin());
    EXPECT_EQ(THREADS * EACH, *all.rbegin());
}

}  // namespace
