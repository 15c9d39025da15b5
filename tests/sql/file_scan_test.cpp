// One text field to one value: the conversions of the text file tables,
// their NULLs and the texts a column refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "memory/shared_area.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/exec/file_scan.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

// Every test converts through one shared cell: convert returns the error index, and the cell is
// read only after a 0 has been asserted.
class Str2Var : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        init_type_system();
        // The static initializer runs once per process, so repeating the suite does not set up the
        // shared area again.
        static bool sga = (init_sga_mgr(64), true);
        (void)sga;
    }
    LMVar cell{};
    void TearDown() override { ReleaseVar(&cell); }
    // The error index raised, 0 when the text converts.
    int convert(int type, const std::string& text, int typmod = -1) {
        try {
            // The text goes in as a begin and end pointer, so a zero byte inside it does not
            // shorten what the conversion is given.
            str2var(type, typmod, text.data(), text.data() + text.size(), &cell, "YYYY-MM-DD HH24:MI:SS");
        } catch (LMEx1& e) {
            // The error is cleared here so that a refused text leaves nothing behind for the next
            // conversion in the same test.
            clear_thd_error();
            return e.idx;
        }
        return 0;
    }
};

TEST_F(Str2Var, FieldsOfEveryKind) {
    // An empty field is NULL whatever the type.
    for (int type : {TYPE_BOOL, TYPE_I4, TYPE_I8, TYPE_NUM, TYPE_R8, TYPE_DATETIME, TYPE_CHAR, TYPE_BIT}) {
        ASSERT_EQ(convert(type, ""), 0) << type;
        EXPECT_TRUE(var_is_null(&cell)) << type;
    }
    ASSERT_EQ(convert(TYPE_CHAR, "ab  "), 0);
    EXPECT_EQ(std::string(var_data(&cell), cell.len), "ab");
    ASSERT_EQ(convert(TYPE_CHAR, " "), 0);  // never the first byte
    EXPECT_EQ(cell.len, 1u);
    ASSERT_EQ(convert(TYPE_CHAR, "a longer text than eight bytes   "), 0);
    EXPECT_EQ(std::string(var_data(&cell), cell.len), "a longer text than eight bytes");
    // Trailing blanks are accepted after a number, and len is the 4 bytes of the value, not the 10
    // characters of the text.
    ASSERT_EQ(convert(TYPE_I4, "18        "), 0);
    EXPECT_EQ(cell.value.i4, 18);
    EXPECT_EQ(cell.len, 4u);
    ASSERT_EQ(convert(TYPE_I2, "-32768"), 0);
    EXPECT_EQ(cell.value.i2, -32768);
    // 32768 is one past the largest signed 16-bit value.
    EXPECT_EQ(convert(TYPE_I2, "32768"), ERR_DATA_LEN);
    EXPECT_EQ(convert(TYPE_I4, "99999999999"), ERR_DATA_LEN);
    ASSERT_EQ(convert(TYPE_I8, "9000000000"), 0);
    EXPECT_EQ(cell.value.i8, 9000000000LL);
    EXPECT_NE(convert(TYPE_I8, "12x"), 0);
    ASSERT_EQ(convert(TYPE_R8, "2.5"), 0);
    EXPECT_EQ(cell.value.r8, 2.5);
    for (const char* t : {"TRUE", "t", "True"}) {
        ASSERT_EQ(convert(TYPE_BOOL, t), 0);
        EXPECT_EQ(cell.value.u8, 1u) << t;
    }
    // An unrecognised word is not an error for this type: it converts to 0.
    ASSERT_EQ(convert(TYPE_BOOL, "yes"), 0);
    EXPECT_EQ(cell.value.u8, 0u);
    ASSERT_EQ(convert(TYPE_DATETIME, "2026-01-02 03:04:05  "), 0);
    EXPECT_FALSE(var_is_null(&cell));
    EXPECT_NE(convert(TYPE_DATETIME, "2026-13-45 99:99:99"), 0);
    // The explicit length keeps all 5 bytes in the string; the value ends at the zero byte,
    // leaving 2.
    ASSERT_EQ(convert(TYPE_BIN, std::string("ab\0cd", 5)), 0);
    EXPECT_EQ(cell.len, 2u);
}

TEST_F(Str2Var, BitTexts) {
    ASSERT_EQ(convert(TYPE_BIT, "101"), 0);
    // Four bytes hold the bit count, high byte first, then come the bits: "101" gives count 3 and
    // one byte of value 5.
    ASSERT_EQ(cell.len, 5u);
    const uint8_t* d = (const uint8_t*)var_data(&cell);
    EXPECT_EQ(d[0] << 24 | d[1] << 16 | d[2] << 8 | d[3], 3);
    EXPECT_EQ(d[4], 5);
    // Nine bits: the last eight fill the last byte, the first one the byte before.
    ASSERT_EQ(convert(TYPE_VARBIT, "111111110"), 0);
    ASSERT_EQ(cell.len, 6u);
    // The data pointer is fetched again because the second conversion may have moved the cell's
    // data.
    d = (const uint8_t*)var_data(&cell);
    EXPECT_EQ(d[4], 1);
    EXPECT_EQ(d[5], 0xFE);
    EXPECT_EQ(convert(TYPE_BIT, "1021"), ERR_BIT_STR);
}

}  // namespace
