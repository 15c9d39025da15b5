// Table descriptors: columns loaded from SYS_COLUMNS, look-up by name with
// the catalog case rule, deleted and pseudo-columns, index look-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/catalog/table_fixture.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

// Checks what a loaded table descriptor holds and how look-ups, defaults and catalog updates
// behave on it. Most tests put rows in the fixture catalog with table_row and column, have load
// turn them into a Table, compare its fields and hand it back with free_table; the index and
// default-value tests build the Table by hand instead. Name quoting and stored-row decoding are
// checked without the fixture. Tests that change the globals g_cata_caps or auto_set_timestamp
// save them first and put them back at the end, because those settings outlive the test.
struct TableDesc : TableTest {};

TEST_F(TableDesc, LoadsColumnsByNumber) {
    table_row(100, "T1", 3);
    // The rows go in as 2, 0, 1, so the name checks below pass only if each column is placed by
    // its COL_NO and not by the order of arrival.
    column(100, 2, "NOTE", "CHAR", {{"SCALE", "20"}, {"VARYING", "1"}});
    // NOT_NULL is stored as 0 here, yet the loaded flag must be true: IS_SERIAL overrides the
    // stored value.
    column(100, 0, "ID", "INTEGER", {{"IS_SERIAL", "1"}, {"NOT_NULL", "0"}});
    // ON_NULL 5 is 4 + 1. The loader must strip the 4 and hand out option 1, and the 4 alone must
    // not make the column NOT NULL.
    column(100, 1, "QTY", "INTEGER", {{"MAX_VAL", "500"}, {"MIN_VAL", "not a number"}, {"ON_NULL", "5"}});
    Table* t = load(100, "T1");
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(3, t->field_num);
    EXPECT_STREQ("ID", t->fields[0].name);
    EXPECT_STREQ("QTY", t->fields[1].name);
    EXPECT_STREQ("NOTE", t->fields[2].name);
    EXPECT_EQ(SysTypeI4, t->fields[0].type);
    EXPECT_TRUE(t->fields[0].not_null) << "a serial column is NOT NULL";
    EXPECT_FALSE(t->fields[1].not_null);
    // INTEGER has a fixed width of 4 bytes, while NOTE gives 0 in spite of its SCALE of 20 because
    // VARYING is set.
    EXPECT_EQ(4, t->fields[1].preset_len);
    EXPECT_EQ(0, t->fields[2].preset_len) << "varying";
    EXPECT_EQ('n', t->fields[0].timestamp_t);
    ASSERT_NE(nullptr, t->fields[1].max_val);
    EXPECT_EQ(500, t->fields[1].max_val->value.i4);
    EXPECT_EQ(nullptr, t->fields[1].min_val) << "a bound that no longer converts is dropped";
    EXPECT_EQ(1, t->fields[1].on_null) << "bit value 4 records NOT NULL only";
    free_table(t);
}

// FIELD_NUM is 3 in each case, so valid numbers are 0 to 2, each used once. The last case has
// correct numbers and fails on the type name alone.
TEST_F(TableDesc, RowsThatDoNotMatchTheFieldCountFail) {
    struct Case {
        const char* what;
        std::vector<int> col_nos;
        const char* type;
    } cases[] = {
        {"fewer rows than FIELD_NUM", {0, 1}, "INTEGER"},
        {"COL_NO at FIELD_NUM", {0, 1, 3}, "INTEGER"},
        {"negative COL_NO", {0, 1, -1}, "INTEGER"},
        {"one COL_NO twice", {0, 1, 1}, "INTEGER"},
        {"unknown type", {0, 1, 2}, "NO_SUCH_TYPE"},
    };
    // A fresh id per case keeps the rows of one broken table from being counted for the next.
    int32_t id = 200;
    for (const Case& c : cases) {
        table_row(id, "BAD" + std::to_string(id), 3);
        // Adding 10 keeps the generated name a plain identifier even for a negative number: -1
        // gives C9, 3 gives C13.
        for (int no : c.col_nos) column(id, no, "C" + std::to_string(no + 10), c.type, {});
        // A mismatch must give null and not a partly filled descriptor, so there is nothing to
        // free here.
        EXPECT_EQ(nullptr, load(id, "BAD" + std::to_string(id))) << c.what;
        id++;
    }
}

// With caps on, a name matches whatever its case, so MIXED finds the column Mixed; with caps off
// it must match exactly. Pseudo-columns obey the same rule, and OLD must skip the deleted column 1
// and give 3.
TEST_F(TableDesc, FieldNumbersByName) {
    table_row(300, "T3", 4);
    column(300, 0, "ID", "INTEGER", {});
    column(300, 1, "OLD", "INTEGER", {{"DELETED", "1"}});
    column(300, 2, "Mixed", "INTEGER", {});
    column(300, 3, "OLD", "INTEGER", {});  // a live column may take a deleted one's name
    Table* t = load(300, "T3");
    ASSERT_NE(nullptr, t);
    struct Case {
        const char* name;
        bool caps;
        int32_t no;
    } cases[] = {
        {"ID", true, 0},      {"id", true, 0},          {"id", false, NO_SUCH_FIELD}, {"OLD", true, 3},
        {"MIXED", true, 2},   {"MIXED", false, NO_SUCH_FIELD}, {"Mixed", false, 2},   {"rowid", true, PSEUDO_ROWID},
        {"rowid", false, NO_SUCH_FIELD}, {"ROWID", false, PSEUDO_ROWID}, {"ROWVER", true, PSEUDO_ROWVER},
        {"ROWPOS", true, PSEUDO_ROWPOS}, {"TRANID", true, PSEUDO_TRANID}, {"ISDEL", true, PSEUDO_ISDEL},
        {"#f", true, PSEUDO_F},   {"NOPE", true, NO_SUCH_FIELD},
    };
    int32_t saved = g_cata_caps;
    // The same cases run before and after build_name2fno_tab, since the sorted table may change
    // how a name is found but not the answer.
    for (bool sorted : {false, true}) {
        if (sorted) build_name2fno_tab(t);
        for (const Case& c : cases) {
            // The setting flips while the descriptor stays as it is, so a table sorted once has to
            // serve both case rules.
            g_cata_caps = c.caps;
            EXPECT_EQ(c.no, get_field_no(t, c.name)) << c.name << " caps " << c.caps << " sorted " << sorted;
        }
    }
    g_cata_caps = saved;
    EXPECT_EQ(NO_SUCH_FIELD, get_field_no(t, nullptr));
    EXPECT_EQ(NO_SUCH_FIELD, get_field_no(nullptr, "ID"));
    EXPECT_EQ(NO_SUCH_FIELD, get_pseudo_field_no(nullptr));
    free_table(t);
}

// Builds the descriptor by hand. The indexes, their names and the list come from the table's own
// memory context, and free_table is the one release at the end.
TEST_F(TableDesc, IndexesByNameAndId) {
    Table* t = alloc_table(1, 5, 400, "T4", false);
    Index* a = (Index*)mc_alloc0(t->head.mem, sizeof(Index));
    a->index_id = 41;
    a->name = mc_strdup(t->head.mem, "IDX_A");
    Index* b = (Index*)mc_alloc0(t->head.mem, sizeof(Index));
    b->index_id = 42;
    b->name = mc_strdup(t->head.mem, "IDX_B");
    // The inner call starts a list from null with a, the outer one appends b, so the list holds 41
    // and then 42.
    t->indexes = mc_lappend(t->head.mem, mc_lappend(t->head.mem, nullptr, a), b);
    EXPECT_EQ(b, get_index(t, "idx_b"));
    EXPECT_EQ(a, get_index(t, 41));
    EXPECT_EQ(nullptr, get_index(t, 43));
    EXPECT_EQ(nullptr, get_index(t, "IDX_C"));
    // The cast gives the null a Table* type, so that overload resolution has a definite first
    // argument.
    EXPECT_EQ(nullptr, get_index((Table*)nullptr, 41));
    // Index 41 is still in the list after this switch, so the null expected for it shows that
    // org_index replaces the list and is not merely searched first.
    t->org_kind = ORG_INDEX;
    t->org_index = b;
    EXPECT_EQ(nullptr, get_index(t, 41)) << "an index-organised table has only its own index";
    EXPECT_EQ(b, get_index(t, 42));
    free_table(t);
}

}  // namespace

#include "catalog/ident.h"

namespace {
TEST(StdName, QuotesDoublesAndSplitsAtStops) {
    struct Case {
        const char* name;
        const char* quoted;
    } cases[] = {{"ID", "\"ID\""}, {"a\"b", "\"a\"\"b\""}, {"s.t", "\"s\".\"t\""}, {"x\".y", "\"x\"\"\".\"y\""}, {"", "\"\""}};
    for (const Case& c : cases) {
        // No size is passed to std_name, so the buffer must have room for the added quotes: the 4
        // characters of x".y grow to 9, plus the terminator.
        char buf[64];
        EXPECT_STREQ(c.quoted, std_name(c.name, buf)) << c.name;
    }
}
}  // namespace

#include "runtime/startup.h"
#include "sql/exec/eval.h"
#include "storage/row.h"

// The session label and the sequences as the default rules need them.
int64_t dbc_security_label() { return 555; }
// The argument is ignored, which lets the test below use a cast Field pointer as a non-null
// sequence.
int64_t get_next_seq_val(Sequence*) { return 7; }

namespace {
// The cases follow the precedence of the rules. A case leaves later rules switched on where it
// can, so a wrong order shows up as another rule's value: 42 is the untouched cell, 555 the label,
// 99 the default expression and 7 the sequence. The two serial cases disable the timestamp rule in
// different ways, one through the global switch and one through the column's 'n'.
TEST_F(TableDesc, DefaultRulesInOrder) {
    struct Case {
        const char* what;
        bool deleted, label, def, serial, not_null;
        char ts;
        TType** type;
        bool auto_ts;
        bool assigned, null;
        // Here -1 stands for the current time, which cannot be written down in advance; for a NULL
        // result the value is not compared.
        int64_t value;
    } cases[] = {
        {"deleted keeps its cell", true, true, true, true, true, 't', &SysTypeI4, true, true, false, 42},
        {"label column", false, true, true, true, true, 't', &SysTypeI4, true, true, false, 555},
        {"default expression", false, false, true, true, true, 't', &SysTypeI4, true, true, false, 99},
        {"timestamp", false, false, false, true, true, 't', &SysTypeI4, true, true, false, -1},
        {"serial INTEGER", false, false, false, true, true, 't', &SysTypeI4, false, true, false, 7},
        {"serial BIGINT", false, false, false, true, true, 'n', &SysTypeI8, true, true, false, 7},
        {"NOT NULL left alone", false, false, false, false, true, 'n', &SysTypeI4, true, false, false, 42},
        {"nullable becomes NULL", false, false, false, false, false, 'n', &SysTypeI4, true, true, true, 0},
    };
    bool saved = auto_set_timestamp;
    for (const Case& c : cases) {
        auto_set_timestamp = c.auto_ts;
        Table* t = alloc_table(1, 5, 1, "D", false);
        t->field_num = 1;
        t->fields = (Field*)mc_alloc0(t->head.mem, sizeof(Field));
        Field* f = &t->fields[0];
        f->deleted = c.deleted;
        f->label_pid = c.label ? 3 : 0;
        LMVar k{};
        set_i4(&k, 99);
        f->def_val = c.def ? make_const_node(t->head.mem, &k, TYPE_I4) : nullptr;
        f->is_serial = c.serial;
        f->serial_seq = c.serial ? (Sequence*)f : nullptr;
        f->not_null = c.not_null;
        f->timestamp_t = c.ts;
        f->type = *c.type;
        // One allocation holds the record header and its single cell, matching the col_num of 1
        // set next.
        Record* r = (Record*)mc_alloc0(curr_mem(), sizeof(Record) + sizeof(LMVar));
        r->col_num = 1;
        // The cell starts at 42, so finding 42 afterwards means that no rule wrote a value.
        set_i4(rec_cells(r), 42);
        // Read before the call, this is the lower limit for the timestamp case.
        int64_t before = sys_time_us;
        get_default_val(t, r, 0);
        LMVar* v = rec_cells(r);
        // Bit 0x02 is expected even for the deleted column, whose value stays 42. It must be clear
        // for the plain NOT NULL column, which received no default.
        EXPECT_EQ(c.assigned, (v->flags2 & 0x02) != 0) << c.what;
        EXPECT_EQ(c.null, var_is_null(v)) << c.what;
        if (c.value == -1) {
            EXPECT_GE(v->value.i8, before) << c.what;
        } else if (!c.null) {
            EXPECT_EQ(c.value, v->len == 8 ? v->value.i8 : v->value.i4) << c.what;
        }
        // This condition holds for the serial BIGINT case alone. The comparison above would also
        // accept a 4-byte 7, so the width needs its own check.
        if (c.type == &SysTypeI8 && !c.null && c.serial && !c.def && !c.label) {
            EXPECT_EQ(8u, v->len) << c.what;
        }
        free_table(t);
    }
    auto_set_timestamp = saved;
}
}  // namespace

namespace {
// While an option is in force the column loads as NOT NULL whether it was declared so or not. The
// difference appears when the option is dropped: the nullable column returns to nullable, the
// declared one keeps its flag, and an explicit SET or DROP NOT NULL in between decides the
// outcome.
TEST_F(TableDesc, OnNullOptionInTheCatalog) {
    struct Step {
        const char* op;  // "def" set_field_def_val, "nn" set_field_not_null
        int32_t arg;     // option, or the NOT NULL flag
        bool not_null;   // stored afterwards
        int32_t on_null; // option the loader sees afterwards
    };
    struct Case {
        const char* what;
        bool declared_not_null;
        std::vector<Step> steps;
    } cases[] = {
        {"nullable: ON NULL then DROP DEFAULT", false, {{"def", 1, true, 1}, {"def", 0, false, 0}}},
        {"NOT NULL survives dropping the option", true, {{"def", 1, true, 1}, {"def", 0, true, 0}}},
        {"no option leaves NOT NULL", false, {{"def", 0, false, 0}}},
        {"option 1 to 2 changes only the option", true, {{"def", 1, true, 1}, {"def", 2, true, 2}, {"def", 0, true, 0}}},
        {"SET NOT NULL under the option is kept", false, {{"def", 1, true, 1}, {"nn", 1, true, 1}, {"def", 0, true, 0}}},
        {"DROP NOT NULL under the option", true, {{"def", 2, true, 2}, {"nn", 0, false, 2}, {"def", 0, false, 0}}},
    };
    int32_t id = 950;
    for (const Case& c : cases) {
        table_row(id, "ONNULL" + std::to_string(id), 1);
        column(id, 0, "V", "INTEGER", {{"NOT_NULL", c.declared_not_null ? "1" : "0"}, {"ON_NULL", "0"}});
        for (const Step& s : c.steps) {
            // For "def", a non-zero arg is passed as the option along with the default text "0",
            // and a zero arg passes a null text, which drops the default. For "nn", arg is just
            // the flag.
            if (!strcmp(s.op, "def"))
                set_field_def_val(1, id, 0, s.arg ? "0" : nullptr, s.arg);
            else
                set_field_not_null(1, id, 0, s.arg != 0);
            // Loading anew after each step checks what was written to the catalog, not what some
            // descriptor still remembers.
            Table* t = load(id, "ONNULL" + std::to_string(id));
            ASSERT_NE(nullptr, t) << c.what;
            EXPECT_EQ(s.not_null, t->fields[0].not_null != 0) << c.what << " after " << s.op << " " << s.arg;
            EXPECT_EQ(s.on_null, t->fields[0].on_null) << c.what << " after " << s.op << " " << s.arg;
            free_table(t);
        }
        id++;
    }
    // Id 950 belongs to the first case, whose last step dropped the default.
    EXPECT_EQ(nullptr, get_field_def_val(1, 950, 0));
    set_field_def_val(1, 950, 0, "42", 0);
    EXPECT_STREQ("42", get_field_def_val(1, 950, 0));
    EXPECT_EQ(nullptr, get_field_def_val(1, 950, 7)) << "no such column";
}
}  // namespace

#include "catalog/col_stats.h"

namespace {
// The text holds the common values as "count [{value,frequency},...]", a comma, then the bounds as
// "count [bound,...]"; a count of 0 means that part is absent. A fault in one part discards both:
// in the fourth case the bounds 1, 15, 99 are well formed, yet no histogram may remain.
TEST_F(TableDesc, HistogramTexts) {
    struct Case {
        const char* text;
        std::vector<int32_t> mcv;    // values; empty: no list
        std::vector<int32_t> bounds; // empty: no histogram
    } cases[] = {
        {"2 [{10,0.25},{20,0.125}],3 [1,15,99]", {10, 20}, {1, 15, 99}},
        {"0,3 [1,15,99]", {}, {1, 15, 99}},
        {"2 [{10,0.25},{20,0.125}],0", {10, 20}, {}},
        {"2 [{10,0.25},{x,0.125}],3 [1,15,99]", {}, {}},   // a value that does not convert
        {"2 [{10,abc},{20,0.125}],0", {}, {}},             // a frequency that is no number
        {"0,3 [1,15]", {}, {}},                            // fewer bounds than counted
        {"0,2000000000 [1]", {}, {}},                      // a count the text cannot hold
        {"0,3 [1,zz,99]", {}, {}},
    };
    int32_t id = 980;
    for (const Case& c : cases) {
        table_row(id, "H" + std::to_string(id), 1);
        column(id, 0, "V", "INTEGER", {{"HISTOGRAM", c.text}});
        Table* t = load(id, "H" + std::to_string(id));
        // Unusable statistics must not stop the table itself from loading.
        ASSERT_NE(nullptr, t) << c.text;
        Field* f = &t->fields[0];
        if (c.mcv.empty()) {
            EXPECT_EQ(nullptr, f->mcv) << c.text;
        } else {
            ASSERT_NE(nullptr, f->mcv) << c.text;
            ASSERT_EQ((int)c.mcv.size(), f->mcv->count) << c.text;
            for (size_t i = 0; i < c.mcv.size(); i++) EXPECT_EQ(c.mcv[i], f->mcv->vals[i].value.i4) << c.text;
            // Both lists that load have 0.125 as their second frequency.
            EXPECT_DOUBLE_EQ(0.125, f->mcv->freqs[1]) << c.text;
        }
        if (c.bounds.empty()) {
            EXPECT_EQ(nullptr, f->histogram) << c.text;
        } else {
            ASSERT_NE(nullptr, f->histogram) << c.text;
            ASSERT_EQ((int)c.bounds.size(), f->histogram->count) << c.text;
            for (size_t i = 0; i < c.bounds.size(); i++)
                EXPECT_EQ(c.bounds[i], f->histogram->vals[i].value.i4) << c.text;
        }
        free_table(t);
        id++;
    }
}
}  // namespace

namespace {
TEST(StoredRows, DecodedIntoCells) {
    // Element 1 is never set and stays zeroed, which makes it the NULL column of the row.
    LMVar in[4] = {};
    set_i4(&in[0], 7);
    const char* text = "a value longer than eight bytes";
    SetData(&in[2], text, (uint32_t)strlen(text));
    // This value needs more than 32 bits, so a decode that kept just four bytes would lose it.
    set_i8(&in[3], 1ll << 40);
    int len = 0;
    SRow* row = make_srow(in, 4, len);
    LMVar out[4] = {};
    set_i4(&out[1], 99);  // a NULL column only loses its not-null flag
    srow2vars(row, out);
    EXPECT_EQ(7, out[0].value.i4);
    EXPECT_TRUE(var_is_null(&out[1]));
    ASSERT_EQ(strlen(text), out[2].len);
    EXPECT_EQ(0, memcmp(text, var_data(&out[2]), out[2].len));
    // The decoded cell borrows its bytes from the row, so it is valid only as long as the row is.
    // That is why in[2] is released below and out[2] is not.
    EXPECT_TRUE(var_data(&out[2]) > (char*)row && var_data(&out[2]) < (char*)row + len) << "points into the image";
    EXPECT_EQ(1ll << 40, out[3].value.i8);
    ReleaseVar(&in[2]);
}
}  // namespace
