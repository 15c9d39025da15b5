// INTO targets through set_dml_into and dml_into: the binding checks before
// anything runs (count, type, missing collection), the value rules at store
// time (conversion, NUMERIC precision, CHAR length with and without the
// truncation warning), scalar, BULK COLLECT, record and collection-of-record
// targets, and NULL releasing a held object. The procedural collections are
// not part of the server yet: this file gives them a small stand-in (vectors
// of cells) through their declared services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/memctx.h"
#include "procedural/interpreter/run.h"
#include "procedural/pl_objects.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/dml_into.h"
#include "sql/plan.h"
#include "types/core/cast.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/seams.h"
#include "types/core/ttype.h"

// ---- the stand-in collections: a record is its fields; a collection its
// elements (cells) or its records ----
struct PlsObj {
    std::vector<LMVar> cells;
    std::vector<PlsObj*> recs;
};
static int freed = 0;

PlsObj* make_pl_record(int n, bool) {
    auto* r = new PlsObj;
    r->cells.resize((size_t)n);
    return r;
}
LMVar* pls_rec_field(PlsObj* r, int i) { return &r->cells[(size_t)i]; }
void clr_obj(PlsObj* o) {
    for (LMVar& c : o->cells) ReleaseVar(&c);
    o->cells.clear();
    o->recs.clear();
}
static void append(PlsObj* o, LMVar* v) {
    LMVar c{};
    CopyVar(curr_mem(), &c, v);
    o->cells.push_back(c);
}
void append_varray_with_data(PlsObj* o, LMVar* v, bool) { append(o, v); }
void append_tab_with_data(PlsObj* o, LMVar* v, bool) { append(o, v); }
void append_itab_with_data(PlsObj* o, LMVar* v, bool) { append(o, v); }
PlsObj* append_set_new_rec(PlsObj* o, int, int n, bool g) {
    PlsObj* r = make_pl_record(n, g);
    o->recs.push_back(r);
    return r;
}
void* clone_obj(MemCtx*, void* p) {
    auto* o = (PlsObj*)p;
    auto* c = new PlsObj;
    for (LMVar& v : o->cells) {
        LMVar d{};
        CopyVar(curr_mem(), &d, &v);
        c->cells.push_back(d);
    }
    return c;
}
void free_obj(void* p) {
    freed++;
    delete (PlsObj*)p;
}

namespace {

LMVar i4(int32_t v) {
    LMVar c{};
    set_i4(&c, v);
    return c;
}
LMVar text(const char* s) {
    LMVar c{};
    SetData(&c, s, (uint32_t)strlen(s));
    return c;
}
std::string str(const LMVar& c) { return var_is_null(&c) ? "-" : std::string(var_data(&c), c.len); }

struct IntoTest : testing::Test {
    static void SetUpTestSuite() { init_type_system(); }
    Target cols[3]{};
    SelectNode node{};
    DMLIntoCtl ctl{};
    std::vector<LMVar*> owned;

    // A statement of result columns of these types (modifier -1).
    void columns(std::initializer_list<TypeID> types) {
        int n = 0;
        for (TypeID t : types) {
            cols[n].type = get_type(t);
            cols[n].len = -1;
            n++;
        }
        node.tag = T_SelectNode;
        node.targets = cols;
        node.target_num = n;
        node.into_num = 0;
    }
    // Error index raised by f, 0 when none.
    template <class F>
    int err_of(F f) {
        try {
            f();
        } catch (LMEx1& e) {
            clear_thd_error();
            return e.idx;
        }
        return 0;
    }
    void bind(LMVar* t, int n, int kind) { set_dml_into(&ctl, &node, curr_mem(), t, n, kind, -1); }
    void TearDown() override {
        thd_dml_into() = nullptr;
        str_trunc_warning = false;
    }
};

LMVar coll() {
    LMVar c{};
    c.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    c.value.ptr = new PlsObj;
    return c;
}

// Binding errors come before any target changes.
TEST_F(IntoTest, BindingChecks) {
    columns({TYPE_I4, TYPE_CHAR});
    LMVar t[9] = {text("keep"), i4(TYPE_CHAR), i4(-1), i4(1), i4(TYPE_I4), i4(-1), i4(2), i4(TYPE_I4), i4(-1)};
    EXPECT_EQ(err_of([&] { bind(t, 3, INTO_VARS); }), 1026);
    EXPECT_EQ(node.into_num, 0);
    // INTEGER into an object variable: no conversion.
    LMVar o[6] = {i4(0), i4(1001), i4(-1), i4(0), i4(TYPE_CHAR), i4(-1)};
    EXPECT_EQ(err_of([&] { bind(o, 2, INTO_VARS); }), 1027);
    // BULK COLLECT into a variable that holds no collection.
    LMVar c = coll();
    LMVar b[8] = {c, i4(1005), i4(TYPE_I4), i4(-1), i4(5), i4(1005), i4(TYPE_CHAR), i4(-1)};
    EXPECT_EQ(err_of([&] { bind(b, 2, INTO_BULK); }), 1060);
    EXPECT_EQ(thd_dml_into(), nullptr);
    delete (PlsObj*)c.value.ptr;
}

// Store-time rules, one row each.
TEST_F(IntoTest, ValueRules) {
    LMVar big{};
    LMVar k = i4(12345);
    ASSERT_TRUE(convert_data(&k, TYPE_I4, &big, TYPE_NUM, -1));
    struct Case {
        TypeID col_type;
        LMVar value;
        int32_t target_type, target_mod;
        bool warn;
        int err;
        std::string want;
    } cases[] = {
        {TYPE_CHAR, text("abcdefg"), TYPE_CHAR, 5, false, 963, "old"},
        {TYPE_CHAR, text("abcdefg"), TYPE_CHAR, 5, true, 0, "abcde"},
        {TYPE_CHAR, text("abc"), TYPE_CHAR, 5, false, 0, "abc"},
        {TYPE_NUM, big, TYPE_NUM, 3 << 16, false, ERR_DATA_LEN, "old"},
        {TYPE_I4, i4(42), TYPE_CHAR, 10, false, 0, "42"},  // converted
    };
    for (Case& c : cases) {
        columns({c.col_type});
        LMVar t[3] = {text("old"), i4(c.target_type), i4(c.target_mod)};
        str_trunc_warning = c.warn;
        bind(t, 1, INTO_VARS);
        EXPECT_EQ(node.into_num, 1);
        EXPECT_EQ(err_of([&] { dml_into(1, cols, &c.value); }), c.err) << c.want;
        EXPECT_EQ(str(t[0]), c.want);
        if (c.warn) EXPECT_EQ(curr_thd()->err_index, 963);
        clear_thd_error();
        ReleaseVar(&t[0]);
    }
    // A value whose type cannot become the target's at store time.
    columns({TYPE_I4});
    LMVar t[3] = {i4(7), i4(TYPE_I4), i4(-1)};
    bind(t, 1, INTO_VARS);
    Target odd{};
    odd.type = get_type(TYPE_DATE);
    LMVar d{};
    d.flags = VAR_NOT_NULL;
    d.len = 4;
    EXPECT_EQ(err_of([&] { dml_into(1, &odd, &d); }), 361);
    EXPECT_EQ(t[0].value.i4, 7);
    ReleaseVar(&big);
}

// Scalars keep the last row (and keep their value with no row at all); a
// NULL value releases the object a variable held; a reference cell stands
// for its variable.
TEST_F(IntoTest, ScalarTargets) {
    columns({TYPE_I4, TYPE_CHAR});
    LMVar var{};
    LMVar t[6] = {text("unchanged"), i4(TYPE_CHAR), i4(-1), {}, i4(TYPE_CHAR), i4(-1)};
    t[3].flags = VAR_NOT_NULL | VAR_OUT_LINE | PL_VAR_REF;
    t[3].value.ptr = &var;
    bind(t, 2, INTO_VARS);
    EXPECT_EQ(str(t[0]), "unchanged");  // no row: nothing stored
    for (int r = 1; r <= 3; r++) {
        LMVar row[2] = {i4(r), text(std::string(20, (char)('a' + r)).c_str())};
        dml_into(2, cols, row);
        ReleaseVar(&row[1]);
    }
    EXPECT_EQ(str(t[0]), "3");
    EXPECT_EQ(str(var), std::string(20, 'd'));

    // An object held by the variable goes when NULL arrives.
    columns({TYPE_I4});
    LMVar o[3] = {{}, i4(TYPE_I4), i4(-1)};
    bind(o, 1, INTO_VARS);
    o[0].flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    o[0].flags2 = VAR_OWN_OBJ;
    o[0].value.ptr = new PlsObj;
    freed = 0;
    LMVar null{};
    dml_into(1, cols, &null);
    EXPECT_EQ(freed, 1);
    EXPECT_TRUE(var_is_null(&o[0]));
    ReleaseVar(&t[0]);
    ReleaseVar(&var);
}

// BULK COLLECT: three rows into two collections, the values converted to
// the element types; a collection is emptied at binding.
TEST_F(IntoTest, BulkCollect) {
    columns({TYPE_I4, TYPE_I4});
    LMVar a = coll(), b = coll();
    LMVar stale = i4(99);
    append((PlsObj*)a.value.ptr, &stale);
    LMVar t[8] = {a, i4(1005), i4(TYPE_I8), i4(-1), b, i4(1004), i4(TYPE_CHAR), i4(-1)};
    bind(t, 2, INTO_BULK);
    EXPECT_TRUE(((PlsObj*)a.value.ptr)->cells.empty());
    for (int r = 1; r <= 3; r++) {
        LMVar row[2] = {i4(r), i4(10 * r)};
        dml_into(2, cols, row);
    }
    auto* pa = (PlsObj*)a.value.ptr;
    auto* pb = (PlsObj*)b.value.ptr;
    ASSERT_EQ(pa->cells.size(), 3u);
    ASSERT_EQ(pb->cells.size(), 3u);
    for (int r = 0; r < 3; r++) {
        EXPECT_EQ(pa->cells[(size_t)r].len, 8u);
        EXPECT_EQ(pa->cells[(size_t)r].value.i8, r + 1);
        EXPECT_EQ(str(pb->cells[(size_t)r]), std::to_string(10 * (r + 1)));
    }
    // A later run that keeps the contents (a FORALL's next element) appends.
    set_dml_into(&ctl, &node, curr_mem(), t, 2, INTO_BULK, -1, true);
    LMVar row[2] = {i4(4), i4(40)};
    dml_into(2, cols, row);
    ASSERT_EQ(pa->cells.size(), 4u);
    EXPECT_EQ(pa->cells[3].value.i8, 4);
    EXPECT_EQ(str(pb->cells[3]), "40");
    clr_obj(pa);
    clr_obj(pb);
    delete pa;
    delete pb;
}

// A record keeps the last row; a collection of records gets one per row.
TEST_F(IntoTest, RecordTargets) {
    columns({TYPE_I4, TYPE_CHAR});
    LMVar rec[5] = {{}, i4(TYPE_I8), i4(-1), i4(TYPE_CHAR), i4(-1)};
    bind(rec, 2, INTO_RECORD);
    for (int r = 1; r <= 2; r++) {
        LMVar row[2] = {i4(r), text(r == 1 ? "one" : "two")};
        dml_into(2, cols, row);
        ReleaseVar(&row[1]);
    }
    ASSERT_TRUE(rec[0].flags & VAR_DESC);
    auto* p = (PlsObj*)rec[0].value.ptr;
    EXPECT_EQ(p->cells[0].value.i8, 2);
    EXPECT_EQ(str(p->cells[1]), "two");
    ReleaseVar(&rec[0]);

    LMVar c = coll();
    LMVar set[5] = {c, i4(TYPE_I4), i4(-1), i4(TYPE_CHAR), i4(-1)};
    bind(set, 2, INTO_BULK_RECORDS);
    for (int r = 1; r <= 3; r++) {
        LMVar row[2] = {i4(r), text("x")};
        dml_into(2, cols, row);
        ReleaseVar(&row[1]);
    }
    auto* pc = (PlsObj*)c.value.ptr;
    ASSERT_EQ(pc->recs.size(), 3u);
    EXPECT_EQ(pc->recs[2]->cells[0].value.i4, 3);
    EXPECT_EQ(str(pc->recs[2]->cells[1]), "x");
    for (PlsObj* r : pc->recs) {
        clr_obj(r);
        delete r;
    }
    delete pc;
}

}  // namespace
