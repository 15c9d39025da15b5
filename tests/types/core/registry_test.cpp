// Descriptor look-ups, the registries' resolution rules, casts and common
// types, against the integer family plus a fixture family.
#include <gtest/gtest.h>

#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "tests/types/core/fixture.h"
#include "storage/row.h"
#include "types/core/cast.h"
#include "types/core/listing.h"
#include "types/core/registry_int.h"

namespace {

// The tables are global and set up once for the suite, so a test that replaces them has to
// register the fixture again before it ends.
class Registry : public testing::Test {
protected:
    static void SetUpTestSuite() { use_fixture_families(); }
    // A failed EXPECT does not stop the test, so an unknown name is reported here and null still
    // goes to the caller.
    static TType* T(const char* name) {
        TType* t = get_type(name);
        EXPECT_NE(nullptr, t) << name;
        return t;
    }
};

TEST_F(Registry, TypeByNumberAndName) {
    // 0x8005 is 0x8000 + 5, so dropping the top bit leaves 5, the identifier of INTEGER.
    EXPECT_EQ(SysTypeI4, get_type(0x8005)) << "bit 15 is ignored";
    EXPECT_EQ(SysTypeI4, get_type(5));
    EXPECT_EQ(SysTypeRefCur, get_type(1008));
    EXPECT_STREQ("REFCUR", get_type(1008)->name);
    EXPECT_EQ(nullptr, get_type(500));
    EXPECT_EQ(nullptr, get_type(10002)) << "no array descriptors are registered yet";
    EXPECT_EQ(nullptr, get_type(31));
    EXPECT_EQ(SysTypeNull, get_sys_type(1)) << "outside 2..79 gives the NULL type";
    EXPECT_EQ(SysTypeNull, get_sys_type(200));
    // The flag is global: 0 compares catalog names exactly and 1 ignores case. It is put back so
    // that later tests do not depend on this one.
    int32_t saved = g_cata_caps;
    g_cata_caps = 0;
    EXPECT_EQ(SysTypeI8, get_sys_type("BIGINT"));
    EXPECT_EQ(nullptr, get_sys_type("bigint"));
    g_cata_caps = 1;
    EXPECT_EQ(SysTypeI8, get_sys_type("bigint"));
    g_cata_caps = saved;
    EXPECT_EQ(TYPE_STREAM, get_type(TYPE_STREAM)->type_id);
    EXPECT_STREQ("", get_type(TYPE_STREAM)->name);
}

TEST_F(Registry, ImplicitScoresAndCastExistence) {
    // Scores depend on direction: INTEGER to BIGINT gets 24 but the way back only 20, with 25 for
    // the same type. Pairs with 0 or less have no implicit conversion to offer, as POINT to CHAR
    // shows below.
    struct Case {
        const char* from;
        const char* to;
        int score;
    } cases[] = {
        {"INTEGER", "BIGINT", 24}, {"BIGINT", "INTEGER", 20}, {"CHAR", "CLOB", 47},
        {"INTEGER", "INTEGER", 25}, {"BINARY", "BOOLEAN", -6}, {"POINT", "CHAR", 0},
        {"NULL", "DATE", 25},       {"CHAR", "BIGINT", 31},    {"DATE", "INTEGER", 0},
        {"CHAR", "ARRAY", 25},      {"DATETIME", "DATETIME WITH TIME ZONE", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.score, get_conver_core(T(c.from), T(c.to))) << c.from << " -> " << c.to;
    int cost;
    EXPECT_FALSE(can_convert_imp(T("POINT"), T("CHAR"), cost));
    EXPECT_TRUE(can_convert(T("POINT"), T("CHAR"))) << "explicit cast row";
    EXPECT_TRUE(can_convert(T("PATH"), T("BLOB"))) << "through the base type";
    EXPECT_TRUE(can_convert(TYPE_DATETIME, -1, TYPE_DATETIMEZ, -1));
    EXPECT_FALSE(can_convert(TYPE_DATE, -1, TYPE_I4, -1));
}

TEST_F(Registry, AlterColumnRule) {
    // A NUMERIC modifier holds the precision in the high 16 bits and the scale in the low ones.
    // 0x40000 is four digits and fits SMALLINT, 0x50000 is five digits and may pass 32767, and
    // 0x40001 has a fraction digit. INTEGER needs ten digits (2147483647), so 0xA0000 gives 1 and
    // 0x90000 gives 2. CHAR shows the same split: 10 to 20 gives 1, 10 to 5 gives 2. Pairs that
    // cannot be altered give 0.
    struct Case {
        TypeID from;
        int from_mod;
        TypeID to;
        int to_mod;
        int want;
    } cases[] = {
        {TYPE_NUM, 0x40000, TYPE_I2, -1, 1},  {TYPE_NUM, 0x50000, TYPE_I2, -1, 0},
        {TYPE_NUM, 0x40001, TYPE_I2, -1, 0},  {TYPE_CHAR, 10, TYPE_CHAR, 5, 2},
        {TYPE_CHAR, 10, TYPE_CHAR, 20, 1},    {TYPE_I4, -1, TYPE_I2, -1, 2},
        {TYPE_I4, -1, TYPE_I8, -1, 1},        {TYPE_I4, -1, TYPE_NUM, 0x90000, 2},
        {TYPE_I4, -1, TYPE_NUM, 0xA0000, 1},  {TYPE_DATE, -1, TYPE_DATETIME, -1, 1},
        {TYPE_POINT, -1, TYPE_DATE, -1, 0},   {TYPE_NUM, 0x100000, TYPE_R8, -1, 1},
        {TYPE_NUM, 0x110000, TYPE_R8, -1, 2}, {0, -1, TYPE_I4, -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, can_convert_alt(c.from, c.from_mod, c.to, c.to_mod))
            << c.from << " -> " << c.to << " mod " << c.to_mod;
}

TEST_F(Registry, CommonTypes) {
    struct Case {
        const char* a;
        const char* b;
        const char* want;  // null: none
    } cases[] = {
        {"CHAR", "INTEGER", "BIGINT"}, {"CHAR", "DATE", "DATE"},   {"SMALLINT", "DOUBLE", "DOUBLE"},
        {"BOOLEAN", "INTEGER", "BOOLEAN"}, {"NULL", "DATE", "DATE"}, {"PATH", "BLOB", "BLOB"},
        {"DATE", "ARRAY", nullptr},
    };
    for (const Case& c : cases) {
        TType* r = get_common_type(T(c.a), T(c.b));
        // A pair without a common type must give null, and the row ends here because the name
        // check below would read through that null.
        if (!c.want) {
            EXPECT_EQ(nullptr, r) << c.a << "," << c.b;
            continue;
        }
        ASSERT_NE(nullptr, r) << c.a << "," << c.b;
        EXPECT_STREQ(c.want, r->name) << c.a << "," << c.b;
    }
    // The widest type stands in the middle, so neither the first nor the last element can pass for
    // the answer.
    TType* list[] = {T("TINYINT"), T("INTEGER"), T("SMALLINT")};
    EXPECT_EQ(SysTypeI4, get_common_type(list, 3));
    TType* bad[] = {T("DATE"), T("ARRAY")};
    EXPECT_EQ(nullptr, get_common_type(bad, 2));

    // This variant widens further than the general rule: two integer types give BIGINT even when
    // both are narrower, a FLOAT operand gives DOUBLE, and DATE with BIGINT falls back to CHAR.
    EXPECT_EQ(SysTypeI8, get_common_type_for_if_ifnull(T("INTEGER"), T("SMALLINT")));
    EXPECT_EQ(SysTypeR8, get_common_type_for_if_ifnull(T("INTEGER"), T("FLOAT")));
    EXPECT_EQ(SysTypeNum, get_common_type_for_if_ifnull(T("NUMERIC"), T("BIGINT")));
    EXPECT_EQ(SysTypeChar, get_common_type_for_if_ifnull(T("DATE"), T("BIGINT")));

    DType a{0, T("NUMERIC"), (10 << 16) | 2}, b{0, T("NUMERIC"), (12 << 16) | 4};
    DType r = get_common_dtype(a, b);
    EXPECT_EQ(SysTypeNum, r.type);
    // 0x260004 is precision 38 (0x26) and scale 4: the precision goes to 38 rather than to the
    // larger input, 12, while the scale is the larger of 2 and 4.
    EXPECT_EQ(0x260004, r.typmod);
    DType n{0, T("NUMERIC"), -1}, i{0, T("INTEGER"), -1};
    // Without a modifier on either side the result is precision 38 and scale 6.
    EXPECT_EQ(0x260006, get_common_dtype(n, i).typmod);
    DType c1{0, T("CHAR"), 10}, c2{0, T("CHAR"), 40}, c3{0, T("CHAR"), -1};
    EXPECT_EQ(40, get_common_dtype(c1, c2).typmod);
    // A length of -1 means no limit, so it must win over 10 although it is the smaller number.
    EXPECT_EQ(-1, get_common_dtype(c1, c3).typmod);
    EXPECT_EQ(32, get_common_dtype_for_if_ifnull(c1, i).typmod) << "a non-CHAR side counts as 32";
}

TEST_F(Registry, MethodResolution) {
    TType* i4 = T("INTEGER");
    TType* null = T("NULL");
    TType* ch = T("CHAR");
    Method* m = get_method("ABS", &i4, 1, false);
    ASSERT_NE(nullptr, m);
    EXPECT_STREQ("INTEGER", m->params->type_name);
    // An exact match is worth 100 per argument on top of a starting 1.
    EXPECT_EQ(101, method_score(m, &i4, 1));

    // A NULL-typed argument scores 11 everywhere: six overloads tie.
    EXPECT_EQ(976, raised([&] { get_method("ABS", &null, 1, false); }));
    // The last argument set to true accepts a tie and returns one of the candidates instead of
    // raising an error.
    EXPECT_NE(nullptr, get_method("ABS", &null, 1, true));

    TType* two[] = {ch, ch};
    m = get_method("CONCAT", two, 2, false);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(fx_concat_var, m->fn) << "the variadic record after the exact one is taken";

    // The method has five parameters. The missing CHAR and BOOLEAN are covered by their defaults,
    // and three exact arguments give 3 * 100 = 300.
    TType* three[] = {T("BINARY"), i4, i4};
    m = get_method("FORMAT_BINARY_TO_NUMBER", three, 3, false);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(300, method_score(m, three, 3)) << "starts from 0 with trailing defaults";
    EXPECT_STREQ(",", m->params->next->next->next->default_text);

    // One name sorts before ABS and the other after the fixture's own names, so a miss is tried
    // towards both ends of the sorted table.
    EXPECT_EQ(nullptr, get_method("AAAA", &i4, 1, false));
    EXPECT_EQ(nullptr, get_method("ZZZZ", &i4, 1, false));
    int32_t saved = g_cata_caps;
    g_cata_caps = 0;
    EXPECT_EQ(nullptr, get_method("abs", &i4, 1, false));
    g_cata_caps = 1;
    EXPECT_NE(nullptr, get_method("abs", &i4, 1, false));
    g_cata_caps = saved;
    EXPECT_EQ(nullptr, get_method("ABS", three, 3, false)) << "too many arguments";
}

TEST_F(Registry, NumbersFromOtherNodesAreChecked) {
    // Numbers are 1-based, so 0 and count + 1 are the nearest invalid values on either side. They
    // have to raise an error, because a number that arrives inside a plan would otherwise index
    // outside the table.
    for (int n : {0, -1, buildin_mthd_num + 1})
        EXPECT_EQ(ERR_DATA_FORMAT, raised([&] { get_method(n); })) << n;
    for (int n : {0, buildin_op_num + 1, INT32_MIN})
        EXPECT_EQ(ERR_DATA_FORMAT, raised([&] { get_operator(n); })) << n;
    // Each number must lead back to the record that carries it, or a plan would run a different
    // method on the receiving node.
    for (int n = 1; n <= buildin_mthd_num; n++) ASSERT_EQ(n, get_method(n)->number);
    for (int n = 1; n <= buildin_op_num; n++) ASSERT_EQ(n, get_operator(n)->number);
}

TEST_F(Registry, OperatorResolution) {
    // The ?E row relies on a gap in the fixture's casts. Both candidates take BIGINT on the right,
    // but there is no cast from INTEGER to TIME, so only INTERVAL DAY accepts the INTEGER operand
    // on both sides. Adding that cast would remove what separates the two.
    struct Case {
        const char* sym;
        const char* left;  // null: prefix
        const char* right;
        const char* want_left;
        const char* want_right;
        const char* want_name;  // symbol of the chosen record
    } cases[] = {
        {"+", "INTEGER", "INTEGER", "INTEGER", "INTEGER", "+"},
        {"=", "CHAR", "BIGINT", "BIGINT", "BIGINT", "="},
        {"=", "NULL", "NULL", "NULL", "NULL", "NULL_OP_NULL_RET_BOOL"},
        {"+", "NULL", "NULL", "NULL", "NULL", "NULL_OP_NULL_RET_NULL"},
        {"like", "CHAR", "CHAR", "CHAR", "CHAR", "LIKE"},
        {"+", nullptr, "BIGINT", "", "NUMERIC", "+"},
        {"-", nullptr, "TINYINT", "", "TINYINT", "-"},
        // CHAR on one side: the preferred type of the category wins.
        {"?D", "NULL", "CHAR", "INTEGER", "DATETIME WITH TIME ZONE", "?D"},
        // Equal scores: the candidate whose categories match the operands.
        {"?N", "NULL", "INTEGER", "CHAR", "BIGINT", "?N"},
        // No category match: the heavier category (F over N).
        {"?W", "DATE", "INTEGER", "CHAR", "FLOAT", "?W"},
        // CHAR facing a typed operand: the side that meets a preferred type.
        {"?C", "CHAR", "INTEGER", "CHAR", "BIGINT", "?C"},
        // The CHAR side's categories conflict: the candidate that accepts a
        // cast of the typed operand on both sides.
        {"?E", "CHAR", "INTEGER", "INTERVAL DAY", "BIGINT", "?E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sym);
        // A null left type asks for a prefix operator, and T must not be called with a null name.
        Operator* o = get_operator(c.sym, c.left ? T(c.left) : nullptr, T(c.right));
        ASSERT_NE(nullptr, o);
        EXPECT_STREQ(c.want_name, o->name);
        EXPECT_STREQ(c.want_left, o->left_name);
        EXPECT_STREQ(c.want_right, o->right_name);
    }
    EXPECT_EQ(nullptr, get_operator("+", T("DATE"), T("POINT")));
    EXPECT_EQ(nullptr, get_operator("NOSUCH", T("INTEGER"), T("INTEGER")));

    // a < b equals b > a, which gives the commutator, and not (a < b) equals a >= b, which gives
    // the negator. The links must also stay on the same operand types.
    Operator* lt = get_operator("<", T("INTEGER"), T("INTEGER"));
    ASSERT_NE(nullptr, lt);
    ASSERT_NE(nullptr, lt->commutator);
    ASSERT_NE(nullptr, lt->negator);
    EXPECT_STREQ(">", lt->commutator->name);
    EXPECT_STREQ(">=", lt->negator->name);
    EXPECT_STREQ("INTEGER", lt->negator->left_name);

    EXPECT_EQ('N', TypeCategory(TYPE_I2));
    // CHAR has no category of its own here, yet the next check shows it is the preferred type of
    // category 'S'.
    EXPECT_EQ(0, TypeCategory(TYPE_CHAR));
    EXPECT_TRUE(IsPreferredType('S', TYPE_CHAR));
    EXPECT_FALSE(IsPreferredType('N', TYPE_I4));
}

TEST_F(Registry, AggregateLookup) {
    // COUNT is found for DATE, a type that neither SUM nor MAX is registered for in the fixture,
    // and the lower-case name is accepted.
    Aggre* c = get_aggregate("count", T("DATE"));
    ASSERT_NE(nullptr, c);
    EXPECT_STREQ("COUNT", c->name);
    Aggre* s = get_aggregate("SUM", T("INTEGER"));
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("NUMERIC", s->arg_type) << "the first SUM whose type accepts INTEGER";
    Aggre* m = get_aggregate("MAX", T("SMALLINT"));
    ASSERT_NE(nullptr, m);
    EXPECT_STREQ("SMALLINT", m->arg_type);
    EXPECT_EQ(nullptr, get_aggregate("MAX", T("POINT")));
    EXPECT_EQ(nullptr, get_aggregate("SUM", nullptr));
    for (int i = 0; i < buildin_aggr_num; i++) EXPECT_EQ(i + 1, buildin_aggrs[i]->number);
}

TEST_F(Registry, ParameterListScore) {
    TType *i4 = T("INTEGER"), *i8 = T("BIGINT"), *null = T("NULL");
    // The flag on B lets a call leave it out; A has to be given.
    ParamInfo ps[] = {{"A", i8, false}, {"B", i4, true}};
    struct Case {
        ArgInfo args[2];
        int n;
        int want;
    } cases[] = {
        {{{i8, nullptr}, {i4, nullptr}}, 2, 201},
        {{{i4, nullptr}}, 1, 25},
        {{{null, nullptr}}, 1, 51},
        {{{i4, "B"}, {i8, "A"}}, 2, 201},
        {{{i4, "B"}}, 1, -1},
        {{}, 0, -1},
    };
    // Two exact arguments give 1 + 100 + 100 = 201, in either order when they are named. INTEGER
    // passed for the BIGINT parameter gives 1 + 24 = 25, with B left to its default. Any call
    // without A gives -1.
    for (const Case& c : cases) EXPECT_EQ(c.want, compute_param_match_core(ps, 2, c.args, c.n));
    // An empty list called with no arguments is a match in its own right and scores 100.
    EXPECT_EQ(100, compute_param_match_core(nullptr, 0, nullptr, 0));
    ArgInfo one{i4, nullptr};
    EXPECT_EQ(-1, compute_param_match_core(nullptr, 0, &one, 1));
}

TEST_F(Registry, ListingRows) {
    XVector<SRow*> rows;
    sys_methods_rows_maker(curr_mem(), rows);
    sys_operators_rows_maker(curr_mem(), rows);
    sys_datatypes_convert_list_maker(curr_mem(), rows);
    // The makers append to the same list, so the rows of each one start where the previous ones
    // end. This is an ASSERT because the indexes below rely on these counts.
    ASSERT_EQ(buildin_mthd_num + buildin_op_num + bldin_convertor_num, rows.count);
    EXPECT_EQ(6, srow_cols(rows[0]));
    EXPECT_EQ(5, srow_cols(rows[buildin_mthd_num]));
    EXPECT_EQ(4, srow_cols(rows[buildin_mthd_num + buildin_op_num]));
    rows.clear();

    // PARAMS keeps to 127 characters: names that would pass it are left out.
    MethodParam ps[8];
    for (int i = 0; i < 8; i++) ps[i] = {"TIME WITH TIME ZONE", i < 7 ? &ps[i + 1] : nullptr, nullptr, 0};
    Method m{};
    m.params = ps;
    char text[130];
    // Each name has 19 characters, so six names and five commas take 119. A seventh would need 20
    // more and reach 139, past the limit of 127.
    EXPECT_EQ(6 * 19 + 5, method_params_text(&m, text));
    ps[6].type_name = "CHAR";
    // The seventh name now needs only 5 characters with its comma, which makes 124. The eighth is
    // long again and is left out.
    EXPECT_EQ(6 * 19 + 5 + 5, method_params_text(&m, text)) << "a shorter later name still fits";
}

// A descriptor without its restore routine stops the registration.
TType* no_restore(MemCtx* m) {
    TType* t = new_sys_type(m, 40, "BROKEN", 4);
    t->import = [](char*, int, int, int, LMVar*) {};
    t->modify = [](XString&, char*&, int) {};
    return t;
}

TEST_F(Registry, IncompleteTypeIsRefused) {
    // Static storage lets the lambda below use the list without capturing it.
    static const TypeMaker makers[] = {no_restore};
    static const TypeFamily broken = {"broken", makers, 1, nullptr, 0, nullptr, 0,
                                      nullptr, 0, nullptr, 0, nullptr, 0};
    static const TypeFamily* const list[] = {&broken};
    EXPECT_EQ(ERR_TAB_NO_RESTORE, raised([] { init_type_system_for(list, 1); }));
    // Registers the fixture again, since the refused family was meant to replace the tables the
    // other tests use.
    use_fixture_families();
}

}  // namespace
