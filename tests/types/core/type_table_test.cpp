// The type table: look-ups by identifier and name, the boot check of the
// data-movement handlers, and the descriptor routines (preset lengths,
// structural equality, copies).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/thd.h"
#include "charset/charset.h"
#include "tests/types/core/fixture.h"
#include "types/core/registry_int.h"
#include "types/core/udt.h"
#include "types/core/listing.h"
#include "storage/row.h"

extern const TypeFamily integer_family;

namespace {

void h_import(char*, int, int, int, LMVar*) {}
void h_modify(XString&, char*&, int) {}
void h_restore(char*, LMVar*, int, CharSet*) {}

// Gives a descriptor all three handlers, so that a test can remove one and know that its absence
// alone causes the error.
TType* full(MemCtx* m, TypeID id, const char* name, int len) {
    TType* t = new_sys_type(m, id, name, len);
    t->import = h_import;
    t->modify = h_modify;
    t->restore = h_restore;
    return t;
}

TType* t_null(MemCtx* m) { return full(m, TYPE_NULL, "NULL", 0); }
TType* t_bool(MemCtx* m) { return full(m, TYPE_BOOL, "BOOLEAN", 1); }
TType* t_r8(MemCtx* m) { return full(m, TYPE_R8, "DOUBLE", 8); }
TType* t_dt(MemCtx* m) { return full(m, TYPE_DATETIME, "DATETIME", 8); }
TType* t_dtz(MemCtx* m) { return full(m, TYPE_DATETIMEZ, "DATETIME WITH TIME ZONE", 10); }
TType* t_num(MemCtx* m) { return full(m, TYPE_NUM, "NUMERIC", -1); }
TType* t_char(MemCtx* m) { return full(m, TYPE_CHAR, "CHAR", -1); }
TType* t_bit(MemCtx* m) { return full(m, TYPE_BIT, "BIT", -1); }
TType* t_varbit(MemCtx* m) { return full(m, TYPE_VARBIT, "VARBIT", -1); }
TType* t_array(MemCtx* m) { return full(m, TYPE_ARRAY, "ARRAY", 16); }
// Array identifiers are the element's identifier plus 10000, so INTEGER, which is 5, gives 10005.
TType* t_i4arr(MemCtx* m) { return full(m, 10005, "INTEGER[]", 16); }
TType* t_chararr(MemCtx* m) { return full(m, 10030, "CHAR[]", 16); }
TType* t_dtarr(MemCtx* m) { return full(m, 10013, "DATETIME[]", 16); }
TType* t_dtzarr(MemCtx* m) { return full(m, 10014, "DATETIME WITH TIME ZONE[]", 16); }

const TypeMaker tab_makers[] = {t_null, t_bool, t_r8, t_dt,     t_dtz,     t_num,    t_char,   t_bit,  t_varbit,
                                t_array,  t_i4arr,   t_chararr, t_dtarr, t_dtzarr};
// The 14 is the length of tab_makers written out by hand, so it has to change together with that
// list.
const TypeFamily tab_family = {"table", tab_makers, 14, nullptr, 0, nullptr, 0,
                               nullptr, 0,          nullptr,    0, nullptr, 0};
const TypeFamily* const tab_list[] = {&integer_family, &tab_family};

// The suite swaps the global tables for its own and puts the server's families back at the end.
// The name-case flag is saved and restored around each test, so a test body may change it freely.
class TypeTable : public testing::Test {
protected:
    static void SetUpTestSuite() { init_type_system_for(tab_list, 2); }
    static void TearDownTestSuite() { use_server_families(); }
    void SetUp() override { saved = g_cata_caps; }
    void TearDown() override { g_cata_caps = saved; }
    int32_t saved = 0;
};

TEST_F(TypeTable, ByIdentifier) {
    // Identifiers outside 2..79 give the NULL type, here 0, 1 and 80, while 31 is in range but
    // unfilled and gives a null pointer. Callers have to tell the two results apart.
    EXPECT_EQ(SysTypeNull, get_sys_type(0));
    EXPECT_EQ(SysTypeNull, get_sys_type(1));
    EXPECT_EQ(nullptr, get_sys_type(31)) << "an empty slot";
    EXPECT_EQ(SysTypeArray, get_sys_type(65));
    EXPECT_EQ(SysTypeI4, get_sys_type(5));
    EXPECT_EQ(SysTypeNull, get_sys_type(80));

    // SYS_DATATYPES: one row of four columns per filled scalar slot, the
    // stream type included; the array types are not listed.
    int slots = 0;
    // Counting the filled slots keeps the expected number of rows right when a family gains a
    // type.
    for (TType* t : sys_dtypes) slots += t != nullptr;
    XVector<SRow*> rows;
    sys_datatypes_rows_maker(curr_mem(), rows);
    EXPECT_EQ(slots, rows.count);
    EXPECT_EQ(4, srow_cols(rows[0]));
    rows.clear();
}

TEST_F(TypeTable, ByName) {
    g_cata_caps = 1;
    EXPECT_EQ(SysTypeI4, get_type("integer"));
    EXPECT_EQ(SysTypeI4Arr, get_type("integer[]"));
    g_cata_caps = 0;
    EXPECT_EQ(nullptr, get_type("integer")) << "case-sensitive catalog";
    EXPECT_EQ(SysTypeI4, get_type("INTEGER"));
    EXPECT_EQ(SysTypeI4Arr, get_type("INTEGER[]"));
    // The scalar look-up does not fall through to the array types, unlike get_type just above.
    EXPECT_EQ(nullptr, get_sys_type("INTEGER[]")) << "arrays are not scalar slots";
    EXPECT_EQ(nullptr, get_type((const char*)nullptr));

    // The stream type has the empty name.
    TType* s = get_type("");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(TYPE_STREAM, s->type_id);
    EXPECT_EQ(s, get_sys_type(""));
    EXPECT_EQ(SysTypeStream, s);

    // The flag is still 0 here, yet "Timestamp" is accepted: after the capital T the case does not
    // matter. In "TIMESTAMP_WITH" characters 11 to 14 spell WITH, which selects the time zone
    // type, while in "TIMESTAMP(6) WITH TIME ZONE" they are "6) W" and nothing matches.
    struct Case { const char* name; TType* want; } ts[] = {
        {"TIMESTAMP", SysTypeDt},
        {"Timestamp", SysTypeDt},
        {"timestamp", nullptr},  // the first letter must be a capital T
        {"TIMESTAMP WITH TIME ZONE", SysTypeDtz},
        {"TIMESTAMP(6) WITH TIME ZONE", nullptr},
        {"TIMESTAMP_WITH", SysTypeDtz},  // only characters 11 to 14 are looked at
        {"TIMESTAMPS", nullptr},
    };
    for (const Case& c : ts) EXPECT_EQ(c.want, get_type(c.name)) << c.name;
}

TEST_F(TypeTable, GenericRecordAndTable) {
    // Building a generic record or table allocates a descriptor, and the look-up must leave the
    // caller's memory context current afterwards.
    MemCtx* before = curr_mem();
    g_cata_caps = 1;
    TType* a = get_type("Record");
    TType* b = get_type("RECORD");
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b) << "a new descriptor on every call";
    EXPECT_EQ(11, a->tag);
    EXPECT_EQ(0, a->type_id);
    TType* t = get_type("TABLE");
    ASSERT_NE(nullptr, t);
    // Tag 13 marks a generic table, and its element is in turn a generic record with tag 11.
    EXPECT_EQ(13, t->tag);
    ASSERT_NE(nullptr, ((TTable*)t)->elem);
    EXPECT_EQ(11, ((TTable*)t)->elem->tag);
    g_cata_caps = 0;
    // With exact comparison only the lower-case spelling is known, the opposite of type names such
    // as INTEGER.
    EXPECT_EQ(nullptr, get_type("RECORD"));
    EXPECT_NE(nullptr, get_type("record"));
    EXPECT_EQ(before, curr_mem());
}

TEST_F(TypeTable, ArrayByElementName) {
    g_cata_caps = 1;
    EXPECT_EQ(SysTypeI4Arr, get_arr_type("INTEGER"));
    // The TIMESTAMP aliases are resolved for the element too, so the result is the array type
    // registered as "DATETIME[]".
    EXPECT_EQ(SysTypeDtArr, get_arr_type("TIMESTAMP"));
    EXPECT_EQ(SysTypeDtzArr, get_arr_type("TIMESTAMP WITH TIME ZONE"));
    EXPECT_EQ(SysTypeI8Arr, get_arr_type("BIGINT"));
    // BOOLEAN is a known type, but no "BOOLEAN[]" is registered, so the look-up gives null.
    EXPECT_EQ(nullptr, get_arr_type("BOOLEAN"));
    // An element name over 269 bytes names no type (the composed name would
    // not fit its 272-byte buffer).
    std::string longest(269, 'X'), over(270, 'X');
    // 269 characters plus "[]" and the terminating zero fill 272 bytes exactly, while 270 would
    // need 273. The first name is composed and not found; the second must be turned away before it
    // is composed.
    EXPECT_EQ(nullptr, get_arr_type(longest.c_str()));
    EXPECT_EQ(nullptr, get_arr_type(over.c_str()));
}

// A family whose type lacks a restore handler stops the boot naming it.
TType* t_norestore(MemCtx* m) {
    TType* t = full(m, 70, "HALFTYPE", 4);
    t->restore = nullptr;
    return t;
}
TType* t_noimport(MemCtx* m) {
    // Clears two handlers at once, so the error that comes back shows which one is checked first.
    TType* t = full(m, 71, "NOIMPORT", 4);
    t->import = nullptr;
    t->restore = nullptr;
    return t;
}

TEST_F(TypeTable, MissingHandlerStopsTheBoot) {
    struct Case { TypeMaker maker; int err; const char* name; } cases[] = {
        {t_norestore, ERR_TAB_NO_RESTORE, "HALFTYPE"},
        {t_noimport, ERR_TAB_NO_IMPORT, "NOIMPORT"},  // import is checked first
    };
    for (const Case& c : cases) {
        const TypeMaker makers[] = {c.maker};
        const TypeFamily bad = {"bad", makers, 1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};
        const TypeFamily* const list[] = {&integer_family, &bad};
        // Reset on every pass, so a boot that wrongly succeeds leaves 0 and fails the comparison
        // instead of keeping the previous error.
        int err = 0;
        std::string text;
        try {
            init_type_system_for(list, 2);
        } catch (const LMEx& e) {
            err = e.idx;
            // The exception carries only the error index, so the message with the type's name is
            // read from the thread.
            text = curr_thd()->err_text;
        }
        EXPECT_EQ(c.err, err);
        EXPECT_NE(std::string::npos, text.find(c.name)) << text;
    }
    // Puts the suite's own tables back, as the tests that follow depend on them.
    init_type_system_for(tab_list, 2);
}

TEST_F(TypeTable, PresetLength) {
    Thd* thd = curr_thd();
    // The character set belongs to the thread and the loop overwrites it for each case, so it is
    // saved here and put back at the end.
    CharSet* saved_cs = thd->charset;
    // NUMERIC without a modifier, or with precision 39, gets the same 17 bytes as the maximum of
    // 38. CHAR 10 takes 3 bytes a character in the utf8 set, so 30, and 4 when no set is given, so
    // 40; length 0 still gets 4. BIT is 4 bytes plus the bits rounded up to bytes: 1 bit gives 5
    // and 9 bits give 6. VARBIT stays at 4 whatever its length.
    struct Case { TType* type; int typmod; CharSet* cs; int want; } cases[] = {
        {SysTypeNum, 10 << 16 | 2, nullptr, 6},
        {SysTypeNum, -1, nullptr, 17},
        {SysTypeNum, 39 << 16, nullptr, 17},
        {SysTypeNum, 0, nullptr, 2},
        {SysTypeNum, 38 << 16, nullptr, 17},
        {SysTypeChar, 10, &lm_charset_utf8_general_ci, 30},
        {SysTypeChar, 10, nullptr, 40},
        {SysTypeChar, 0, nullptr, 4},
        {SysTypeBit, 1, nullptr, 5},
        {SysTypeBit, 9, nullptr, 6},
        {SysTypeVarBit, 1000, nullptr, 4},
        {SysTypeI4, -1, nullptr, 4},
        {SysTypeDtz, -1, nullptr, 10},
        {SysTypeArray, -1, nullptr, 16},
        {SysTypeNull, -1, nullptr, 0},
    };
    for (const Case& c : cases) {
        thd->charset = c.cs;
        EXPECT_EQ(c.want, get_preset_dlen(c.type, c.typmod)) << c.type->name << " " << c.typmod;
    }
    thd->charset = saved_cs;
}

TEST_F(TypeTable, SameTypeAndClone) {
    MemCtx* m = curr_mem();
    // The memory is zeroed, so fields not set here are equal in any two descriptors and only the
    // element type and the limit can make them differ.
    auto varray = [&](TType* elem, int limit) {
        TVarray* v = (TVarray*)mc_alloc0(m, sizeof(TVarray));
        v->tag = 14;
        v->type_id = TYPE_VARRAY;
        v->name = "V";
        v->elem = elem;
        v->elem_typmod = -1;
        v->limit = limit;
        return (TType*)v;
    };
    // Builds a record of one field, enough to vary the field's name and type separately.
    auto record = [&](const char* field, TType* type) {
        TRecord* r = (TRecord*)mc_alloc0(m, sizeof(TRecord));
        r->tag = 12;
        r->type_id = TYPE_RECORD;
        r->field_num = 1;
        r->fields = (TField*)mc_alloc0(m, sizeof(TField));
        r->fields[0].name = field;
        r->fields[0].type = type;
        return (TType*)r;
    };
    TType* bigint = SysTypeI8;
    // The general ARRAY equals a typed array from either side, but two typed arrays with different
    // elements are not equal, so the relation is not transitive. Varrays need the same element and
    // the same limit. Records are compared by field types and not by field names, and null equals
    // no type.
    struct Case { TType* a; TType* b; bool want; } cases[] = {
        {SysTypeI4Arr, SysTypeArray, true},
        {SysTypeArray, SysTypeCharArr, true},
        {SysTypeI4Arr, SysTypeCharArr, false},
        {SysTypeI4, SysTypeI4, true},
        {SysTypeI4, SysTypeI8, false},
        {varray(SysTypeI4, 5), varray(SysTypeI4, 5), true},
        {varray(SysTypeI4, 5), varray(SysTypeI4, 6), false},
        {varray(SysTypeI4, 5), varray(bigint, 5), false},
        {record("A", SysTypeI4), record("B", SysTypeI4), true},
        {record("A", SysTypeI4), record("A", bigint), false},
        {SysTypeI4, nullptr, false},
    };
    // Prints the index of the failing row, since descriptors built by the lambdas have no telling
    // names.
    for (const Case& c : cases) EXPECT_EQ(c.want, is_same_type(c.a, c.b)) << &c - cases;

    MemCtx* other = create_link_mem(curr_mem(), false);
    TType* copy = clone_type(other, SysTypeI4);
    EXPECT_NE(SysTypeI4, copy);
    EXPECT_STREQ("INTEGER", copy->name);
    EXPECT_NE(SysTypeI4->name, copy->name);
    // The name must be copied into the target context as well, or the clone would still depend on
    // the memory of the original.
    EXPECT_EQ(other, mc_owner((void*)copy->name));
    EXPECT_EQ(SysTypeI4Arr, clone_type(other, SysTypeI4Arr)) << "arrays are shared";
    TType* r = record("A", SysTypeI4);
    TRecord* rc = (TRecord*)clone_type(other, r);
    ASSERT_NE(nullptr, rc);
    EXPECT_NE((TType*)rc, r);
    EXPECT_STREQ("A", rc->fields[0].name);
    // Even a built-in field type is copied, so comparing pointers would call the two records
    // different; is_same_type has to look at the structure.
    EXPECT_NE(SysTypeI4, rc->fields[0].type) << "field types are cloned too";
    EXPECT_TRUE(is_same_type(r, rc));
    TType* v = varray(SysTypeI4, 3);
    EXPECT_TRUE(is_same_type(v, clone_type(other, v)));
    EXPECT_EQ(nullptr, clone_type(other, nullptr));
    // The clones live in this context, so none of them may be used from here on.
    clear_link_mem(other);
    mc_free(other);

    DType d = get_field_dtype((TRecord*)record("Alpha", SysTypeI4), "ALPHA");
    // With the flag at 1 field names ignore case as well, so "ALPHA" finds the field "Alpha".
    g_cata_caps = 1;
    d = get_field_dtype((TRecord*)record("Alpha", SysTypeI4), "ALPHA");
    EXPECT_EQ(SysTypeI4, d.type);
    d = get_field_dtype((TRecord*)record("Alpha", SysTypeI4), "BETA");
    // An unknown field is reported through a null type in the returned value, which the caller has
    // to test before using it.
    EXPECT_EQ(nullptr, d.type);
    EXPECT_STREQ("INTEGER", get_type_full_name(SysTypeI4));
}

}  // namespace
