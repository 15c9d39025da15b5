// The numeric family as the registries see it after boot: descriptors by
// number, methods, operators and aggregates by name and types, casts.
#include <gtest/gtest.h>

#include <cstring>

#include "types/core/cast.h"
#include "types/core/registry.h"
#include "types/numeric/decimal.h"
#include "types/numeric/double.h"
#include "types/numeric/numeric.h"

// Starts the type system, then looks up samples of descriptors, methods, operators, aggregates and
// casts, and checks that each leads to the expected numeric code. The descriptors fetched first
// serve as keys for the later lookups, so init_type_system has to come first.
TEST(NumericRegistry, ResolvesThroughTheCore) {
    init_type_system();
    TType* num = get_type(TYPE_NUM);
    TType* r8 = get_type(TYPE_R8);
    TType* r4 = get_type(TYPE_R4);
    ASSERT_TRUE(num && r8 && r4);
    EXPECT_STREQ(num->name, "NUMERIC");
    // -1 marks a type of varying length; a stored NUMERIC takes as many bytes as its magnitude
    // needs.
    EXPECT_EQ(num->length, -1);
    EXPECT_EQ(r8->length, 8);
    EXPECT_EQ(r4->length, 4);
    EXPECT_TRUE(num->import && num->modify && num->restore && r8->restore && r4->restore);

    TType* one[] = {num};
    Method* m = get_method("ROUND", one, 1, false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->fn, numeri_round);
    TType* two[] = {num, get_type(TYPE_I4)};
    m = get_method("ROUND", two, 2, false);
    ASSERT_NE(m, nullptr);
    // The argument list selects the overload: the same name with a second INTEGER argument leads
    // to another handler.
    EXPECT_EQ(m->fn, numeri_round1);
    TType* dd[] = {r8};
    m = get_method("SQRT", dd, 1, false);
    ASSERT_NE(m, nullptr);

    Operator* op = get_operator("/", num, num);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->fn, numeric_div_n);
    op = get_operator("<", r8, r8);
    ASSERT_NE(op, nullptr);
    ASSERT_NE(op->negator, nullptr);
    EXPECT_STREQ(op->negator->name, ">=");

    Aggre* a = get_aggregate("SUM", num);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->state_size, 18);
    a = get_aggregate("MEDIAN", num);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->option & 0x01, 0x01);
    a = get_aggregate("VAR_POP", r8);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->state_size, 24);

    // CHAR to NUMERIC under a type modifier through the cast table.
    LMVar src = {}, dst = {};
    SetRef(&src, "123.456", 7);
    // The modifier packs precision 5 above scale 2, so 123.456 is rounded to 123.46.
    ASSERT_TRUE(convert_data(&src, TYPE_CHAR, &dst, TYPE_NUM, (5 << 16) | 2));
    char buf[DEC_MAX_TEXT];
    numeric2str((const uint8_t*)var_data(&dst), (int)dst.len, buf);
    EXPECT_STREQ(buf, "123.46");
    LMVar d = {};
    ASSERT_TRUE(convert_data(&dst, TYPE_NUM, &d, TYPE_R8, -1));
    EXPECT_EQ(d.value.r8, 123.46);
}
