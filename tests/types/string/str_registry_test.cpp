// The string family booted into the real registries together with the
// numeric families: calls resolve to its handlers, and text casts to
// integers, NUMERIC and DOUBLE and back through the cast table.
#include "str_test.h"

#include "types/core/cast.h"
#include "types/core/registry_int.h"

// The suite hands all three families to init_type_system_for once, then reads the filled
// registries two ways: by looking up names and comparing the handler pointers, and by casting
// cells through convert_data.
extern const TypeFamily integer_family;
extern const TypeFamily numeric_family;
extern const TypeFamily string_family;

namespace {

class StrRegistry : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite, so the tests share one set of registries. The
    // array is static and outlives the call.
    static void SetUpTestSuite() {
        static const TypeFamily* const fams[] = {&integer_family, &numeric_family, &string_family};
        init_type_system_for(fams, 3);
    }
};

TEST_F(StrRegistry, CallsResolveToTheFamilyHandlers) {
    TType* c2[] = {SysTypeChar, SysTypeChar};
    Method* m = get_method("INSTR", c2, 2, false);
    // The ASSERT forms end the test on a failed lookup, before the next line dereferences the
    // pointer.
    ASSERT_NE(nullptr, m);
    EXPECT_EQ((SysFunc)str_str_p2, m->fn);
    m = get_method("CONCAT", c2, 2, false);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ((SysFunc)str_concat, m->fn);  // the variadic record wins
    Operator* op = get_operator("LIKE", SysTypeChar, SysTypeChar);
    ASSERT_NE(nullptr, op);
    EXPECT_EQ((SysFunc)str_like, op->fn);
    op = get_operator("<", SysTypeChar, SysTypeChar);
    ASSERT_NE(nullptr, op);
    ASSERT_NE(nullptr, op->negator);
    EXPECT_STREQ(">=", op->negator->name);
    Aggre* a = get_aggregate("GROUP_CONCAT", SysTypeChar);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(1, a->extra_argc);
    EXPECT_NE(nullptr, SysTypeNull);
    EXPECT_EQ((CmpFunc)str_cmp, SysTypeChar->cmp);
}

// A failure in either direction comes back as "error N", so one string comparison covers both good
// and refused casts.
std::string round_trip(const char* text, TypeID via) {
    SessCs s(&lm_charset_utf8_general_ci);
    LMVar src, mid, back;
    to_cell(Val(text), &src);
    memset(&mid, 0, sizeof mid);
    memset(&back, 0, sizeof back);
    try {
        convert_data(&src, TYPE_CHAR, &mid, via, -1);
        convert_data(&mid, via, &back, TYPE_CHAR, -1);
    } catch (LMEx& e) {
        return "error " + std::to_string(e.idx);
    }
    return var_is_null(&back) ? "NULL" : text_of(&back);
}

TEST_F(StrRegistry, TextToNumbersAndBack) {
    struct Case {
        const char* text;
        TypeID via;
        const char* want;
    } cases[] = {
        {"123", TYPE_I4, "123"},
        {" -42 ", TYPE_I8, "-42"},
        {"300", TYPE_I1, "error 73"},
        {"abc", TYPE_I4, "error 71"},
        {"-12.5", TYPE_NUM, "-12.5"},
        {"0.1", TYPE_R8, "0.1"},
        {"1e20", TYPE_R8, "1e+20"},
    };
    // The text is normalised, not preserved: " -42 " loses its blanks and "1e20" returns as
    // "1e+20". 300 exceeds the 127 a signed byte can hold.
    for (const Case& c : cases) EXPECT_EQ(c.want, round_trip(c.text, c.via)) << c.text;
}

TEST_F(StrRegistry, CastToCharOfALength) {
    SessCs s(&lm_charset_utf8_general_ci);
    LMVar src, dst;
    // Three characters in nine bytes, so a length of 2 is too short by either count.
    to_cell(Val("\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97"), &src);
    memset(&dst, 0, sizeof dst);
    Setting<bool> w(str_trunc_warning, false);
    try {
        convert_data(&src, TYPE_CHAR, &dst, TYPE_CHAR, 2);
        ADD_FAILURE() << "no error";
    } catch (LMEx& e) {
        EXPECT_EQ(963, e.idx);
    }
    set_i4(&src, 12345);
    // With the setting on, 12345 is cut to "123" and 963 becomes a notice instead of an exception.
    // Destructors run in reverse, so w2 restores false before w restores the original value.
    Setting<bool> w2(str_trunc_warning, true);
    convert_data(&src, TYPE_I4, &dst, TYPE_CHAR, 3);
    EXPECT_EQ("123", text_of(&dst));
    EXPECT_EQ(963, take_notice());
}

}  // namespace
