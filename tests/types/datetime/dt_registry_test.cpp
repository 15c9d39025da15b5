// The date and time family booted into the real registries with the integer,
// numeric and string families: every row names types that exist, calls and
// operators resolve to the family's handlers, and text casts go both ways.
#include <cstring>
#include <string>

#include "tests/types/datetime/dt_test.h"
#include "types/core/cast.h"
#include "types/core/registry_int.h"
#include "types/datetime/dt_funcs.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/time_types.h"

// Only these four families are booted, so a type name owned by another one does not resolve in
// these tests.
extern const TypeFamily integer_family;
extern const TypeFamily numeric_family;
extern const TypeFamily string_family;
extern const TypeFamily datetime_family;

namespace {

// Registry contents are shared by the tests of this suite, which only look things up and convert.
class DtRegistry : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite. The list is static so that it outlives this
    // call, and the count passed must equal its length.
    static void SetUpTestSuite() {
        static const TypeFamily* const fams[] = {&integer_family, &numeric_family, &string_family,
                                                 &datetime_family};
        init_type_system_for(fams, 4);
    }
};

// BOOLEAN belongs to a later family; every other name must resolve.
bool known(const char* name) { return !*name || !strcmp(name, "BOOLEAN") || get_type(name); }

TEST_F(DtRegistry, EveryRowNamesExistingTypes) {
    const TypeFamily& f = datetime_family;
    for (int i = 0; i < f.method_num; i++) {
        const MethodDef& m = f.methods[i];
        EXPECT_TRUE(known(m.ret_type)) << m.name << " returns " << m.ret_type;
        // Parameter types are one comma-separated string. For "DATE,CHAR" the comma at 4 ends the
        // first name, start moves to 5, and the last name runs to the end of the string. An empty
        // string skips the loop.
        std::string params = m.params;
        size_t start = 0;
        while (start < params.size()) {
            size_t end = params.find(',', start);
            if (end == std::string::npos) end = params.size();
            std::string p = params.substr(start, end - start);
            EXPECT_TRUE(known(p.c_str())) << m.name << " takes " << p;
            start = end + 1;
        }
    }
    for (int i = 0; i < f.op_num; i++) {
        const OperatorDef& o = f.ops[i];
        // known accepts an empty name, which lets an operator leave a side blank.
        EXPECT_TRUE(known(o.left_name) && known(o.right_name) && known(o.ret_name))
            << o.left_name << " " << o.name << " " << o.right_name;
    }
    for (int i = 0; i < f.aggr_num; i++) EXPECT_TRUE(known(f.aggrs[i].arg_type)) << f.aggrs[i].arg_type;
    // The casts match the handlers to the signatures of the type's slots, so the addresses can be
    // compared.
    EXPECT_EQ(SysTypeDate->cmp, (CmpFunc)date_cmp);
    EXPECT_EQ(SysTypeDtz->restore, (RestoreFunc)datetimez_restore);
    EXPECT_EQ(SysTypeTz->length, 6);
}

TEST_F(DtRegistry, CallsAndOperatorsResolve) {
    TType* dt_char[] = {SysTypeDt, SysTypeChar};
    Method* m = get_method("TO_CHAR", dt_char, 2, false);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ((SysFunc)dt_fn::dt2char, m->fn);
    TType* t1[] = {SysTypeTime};
    m = get_method("HOUR", t1, 1, false);
    ASSERT_NE(nullptr, m);
    // dt_fn also has a get_hour; comparing addresses proves that a TIME argument selects the one
    // in time_fn.
    EXPECT_EQ((SysFunc)time_fn::get_hour, m->fn);
    Operator* op = get_operator("-", SysTypeDt, SysTypeDt);
    ASSERT_NE(nullptr, op);
    // Subtracting two datetimes must give the decimal number of days, not the microseconds of
    // datetime_sub_dt.
    EXPECT_EQ((SysFunc)dt_fn::datetime_sub_dt_day, op->fn);
    op = get_operator("<", SysTypeDate, SysTypeDate);
    ASSERT_NE(nullptr, op);
    ASSERT_NE(nullptr, op->negator);
    EXPECT_STREQ(">=", op->negator->name);
    EXPECT_NE(nullptr, get_aggregate("MAX", SysTypeDtz));
}

TEST_F(DtRegistry, TextCastsBothWays) {
    struct Case {
        TypeID type;
        const char* in;
        // The text need not come back as it went in: a DATE prints with a midnight time, and a
        // TIME prints three decimals, so .5 becomes .500.
        const char* out;
    } cases[] = {
        {TYPE_DATE, "2024-05-06", "2024-05-06 00:00:00"},
        {TYPE_DATETIME, "2024-05-06 07:08:09", "2024-05-06 07:08:09"},
        {TYPE_TIME, "07:08:09.5", "07:08:09.500"},
    };
    for (const Case& c : cases) {
        LMVar src = text_cell(c.in), mid{}, back{};
        ASSERT_TRUE(convert_data(&src, TYPE_CHAR, &mid, c.type, -1)) << c.in;
        ASSERT_TRUE(convert_data(&mid, c.type, &back, TYPE_CHAR, -1)) << c.in;
        EXPECT_EQ(std::string(var_data(&back), back.len), c.out);
        // Only the two converted cells are released; src merely points at the literal.
        ReleaseVar(&mid);
        ReleaseVar(&back);
    }
}

}  // namespace
