// BIT and VARBIT over the wire against a fresh server: the order, the
// bitwise operators and shifts, the functions, the casts and their errors,
// the client forms with and without RESULT=CHAR, the MYSQL-mode byte casts,
// and the aggregates, BIT_OR giving one answer in every row order.
#include <gtest/gtest.h>

#include <string>

#include "links/native.h"
#include "storage/row.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"

namespace {

// Starts a server in each test, logs in over the native link and compares the string that run
// returns for each statement with the expected one. In those strings "" is a statement that
// succeeded without a result, T is true, "-" is NULL and E with a number is an error. A list of
// cases runs in order on one session, so later rows rely on tables and settings left by earlier
// ones.
struct Case {
    const char* sql;
    std::string want;
};

class BitE2E : public ServerTest {
  protected:
    BitE2E() : ServerTest("e2e_bit_") {}
    void table(RDBC* r, const Case* c, size_t n) {
        // A mismatch is reported with its statement and the list goes on, so one failure does not
        // hide the rest.
        for (size_t i = 0; i < n; i++) EXPECT_EQ(run(r, c[i].sql), c[i].want) << c[i].sql;
    }
};
// Takes the array itself: with a pointer, the sizeof division would give a wrong count.
#define TABLE(r, cases) table(r, cases, sizeof cases / sizeof cases[0])

// BIT(n) and VARBIT(n) cut a bit string on the right, and BIT(n) fills with zeros on the right:
// 10110 becomes 101 or 10110000. Binary input behaves differently: it is filled on the left, so
// X'FF' as BIT(12) is 000011111111, and one too long for the type is refused with 17090 instead of
// cut.
TEST_F(BitE2E, BitStrings) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    // Bits sit at the low end of the first byte, so 1 and 01 are both the byte 01 and the shorter
    // sorts first, while 0001 (01) sorts before 11 (03). With unequal lengths, | lines operands up
    // on the right (00000101 | 11110000), but & lines them up on the left and fills with zeros
    // (1010000000). Shifts keep the length, and a negative count shifts the other way: 10110 << -1
    // is 01011. The count -2147483648 has no positive counterpart in 32 bits and must still give
    // zeros.
    const Case cases[] = {
        {"SELECT B'1' < B'01'", "T"},
        {"SELECT B'0001' < B'11'", "T"},
        {"SELECT B'011' < B'100'", "T"},
        {"SELECT B'' < B'0'", "T"},
        {"SELECT B'' = B''", "T"},
        {"SELECT B'0101' = B'0101'", "T"},
        {"SELECT B'101' <> B'0101'", "T"},
        {"SELECT (B'101' = CAST(NULL AS VARBIT)) IS NULL", "T"},
        {"SELECT BITTOCHAR(B'101' | B'11110000')", "11110101"},
        {"SELECT BITTOCHAR(B'101' & B'1111111111')", "1010000000"},
        {"SELECT BITTOCHAR(B'1100' ^ B'1010')", "0110"},
        {"SELECT BIT_LENGTH(B'' & B'')", "0"},
        {"SELECT BITTOCHAR(~B'10110')", "01001"},
        {"SELECT ~B'10110' = B'01001'", "T"},
        {"SELECT BITTOCHAR(B'10110' << 2)", "11000"},
        {"SELECT BITTOCHAR(B'10110' >> 2)", "00101"},
        {"SELECT BITTOCHAR(B'10110' << -1)", "01011"},
        {"SELECT BITTOCHAR(B'10110' << 5)", "00000"},
        {"SELECT BITTOCHAR(B'10110' >> -2147483648)", "00000"},
        {"SELECT BIT_COUNT(B'10110')", "3"},
        {"SELECT BIT_LENGTH(B'')", "0"},
        {"SELECT LENGTH(B'101100111')", "9"},
        // casts
        {"SELECT BITTOCHAR(CAST(B'10110' AS BIT(3)))", "101"},
        {"SELECT BITTOCHAR(CAST(B'10110' AS BIT(8)))", "10110000"},
        {"SELECT BITTOCHAR(CAST(B'10110' AS VARBIT(3)))", "101"},
        {"SELECT BITTOCHAR(CAST('101' AS BIT(5)))", "10100"},
        {"SELECT BIT_LENGTH(CAST('101' AS BIT))", "1"},
        {"SELECT BITTOCHAR(CAST('101' AS VARBIT))", "101"},
        {"SELECT CAST('1a' AS VARBIT)", "E19256"},
        {"SELECT CAST(B'10110' AS CHAR(8))", "10110   "},
        {"SELECT CAST(B'10110' AS BINARY(3))", std::string("\x16\0\0", 3)},
        {"SELECT CAST(X'ABCD' AS VARBIT(15))", "E17090"},
        {"SELECT BIT_LENGTH(CAST(X'ABCD' AS VARBIT(16)))", "16"},
        {"SELECT BITTOCHAR(CAST(X'FF' AS BIT(12)))", "000011111111"},
        {"SELECT CAST(X'FF' AS BIT(4))", "E17090"},
        {"SELECT BIT_LENGTH(CAST(LPAD('', 60001, '1') AS VARBIT))", "E17090"},
        // client form
        {"SELECT B'10110'", std::string("\0\0\0\x05\x16", 5)},
        {"SELECT B''", std::string("\0\0\0\0", 4)},
        // aggregates
        {"CREATE TABLE bt(g INTEGER, b VARBIT(16))", ""},
        {"INSERT INTO bt VALUES(0, B'1')", ""},
        {"INSERT INTO bt VALUES(0, B'01')", ""},
        {"INSERT INTO bt VALUES(9, NULL)", ""},
        {"SELECT BITTOCHAR(MIN(b)) FROM bt WHERE g = 0", "1"},
        {"SELECT BITTOCHAR(MAX(b)) FROM bt WHERE g = 0", "01"},
        {"SELECT BITTOCHAR(BIT_OR(b)) FROM bt WHERE g = 9", "-"},
        {"SELECT BITTOCHAR(BIT_AND(b)) FROM bt WHERE g = 99", "-"},
    };
    TABLE(r, cases);

    // BIT_OR over B'1', B'10', B'100000000' inserted in each of the six
    // orders: one answer.
    const char* v[3] = {"B'1'", "B'10'", "B'100000000'"};
    // Group g + 1 receives the values in the order perm[g]: row {1, 2, 0} gives group 4 the values
    // 10, 100000000 and 1. Groups 0 and 9 belong to the table above and stay out of this.
    int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int i = 0; i < 3; i++)
        for (int g = 0; g < 6; g++)
            ASSERT_EQ(run(r, "INSERT INTO bt VALUES(" + std::to_string(g + 1) + ", " + v[perm[g][i]] + ")"), "");
    std::string first = run(r, "SELECT BITTOCHAR(BIT_OR(b)) FROM bt WHERE g = 1");
    EXPECT_EQ(first, "100000000");
    for (int g = 2; g <= 6; g++) {
        EXPECT_EQ(run(r, "SELECT BITTOCHAR(BIT_OR(b)) FROM bt WHERE g = " + std::to_string(g)), first);
        // BIT_XOR is checked only for agreement with group 1; no fixed value is expected.
        EXPECT_EQ(run(r, "SELECT BITTOCHAR(BIT_XOR(b)) FROM bt WHERE g = " + std::to_string(g)),
                  run(r, "SELECT BITTOCHAR(BIT_XOR(b)) FROM bt WHERE g = 1"));
    }

    // RESULT=CHAR sends the text.
    ASSERT_EQ(run(r, "SET RESULT TO 'CHAR'"), "");
    EXPECT_EQ(run(r, "SELECT B'10110'"), "10110");
    // The setting lasts for the session, so it is put back before the next statements.
    ASSERT_EQ(run(r, "SET RESULT TO 'DEFAULT'"), "");

    // MYSQL mode: the text bytes are the bits.
    if (run(r, "SET COMPATIBLE_MODE TO 'MYSQL'") == "") {
        // Leading zero bits do not count: two zero bytes before A still fit BIT(8).
        EXPECT_EQ(run(r, "SELECT CAST(CAST(CHR(0) || CHR(0) || 'A' AS BIT(8)) AS BINARY)"), "A");
        // The bytes 01 00 have nine significant bits, one too many for BIT(8).
        EXPECT_EQ(run(r, "SELECT CAST(CHR(1) || CHR(0) AS BIT(8))"), "E17090");
        // A is 0x41, or 1000001, which has seven significant bits.
        EXPECT_EQ(run(r, "SELECT BIT_LENGTH(CAST('A' AS VARBIT))"), "7");
    } else {
        // A server that refuses the mode fails the test, so these checks cannot be skipped
        // unnoticed.
        ADD_FAILURE() << "COMPATIBLE_MODE cannot be set in a session";
    }
}

// arr must be a string literal, as it is joined to its neighbours at compile time; #p turns the
// precision into text, so -1 arrives in the SQL as written.
#define PACK(arr, p) "COMPRESS_FLOATS(CAST('" arr "' AS FLOAT[]), " #p ")"

TEST_F(BitE2E, FloatCompression) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    // A head of five bytes, whose first is the precision, then two bytes for each of the three
    // values: 5 + 6 = 11. The size is given because the literal contains zero bytes.
    const std::string packed("\x02\0\0\0\0\xF5\x01\x20\x03\x78\x05", 11);
    // Values come back in ascending order whatever the input order. The offset of UNCOMPRESS_FLOAT
    // counts bytes after the head, so 0 is the lowest value, 4 the third, and 6 lies past the end
    // and gives NULL. Precision 4 and -1 are refused on packing. Large values lose detail: at
    // precision 3 both 100000 and 200000 return as 99968. An empty array packs to the head alone,
    // and four bytes are too few to be one.
    const Case cases[] = {
        {"SELECT " PACK("{3.5,-1.25,2}", 2), packed},
        {"SELECT CAST(UNCOMPRESS_FLOATS(" PACK("{3.5,-1.25,2}", 2) ") AS VARCHAR)", "{-1.25,2,3.5}"},
        {"SELECT CAST(UNCOMPRESS_FLOAT(" PACK("{3.5,-1.25,2}", 2) ", 0) AS VARCHAR)", "-1.25"},
        {"SELECT CAST(UNCOMPRESS_FLOAT(" PACK("{3.5,-1.25,2}", 2) ", 4) AS VARCHAR)", "3.5"},
        {"SELECT CAST(UNCOMPRESS_FLOAT(" PACK("{3.5,-1.25,2}", 2) ", 6) AS VARCHAR)", "-"},
        {"SELECT " PACK("{200,300}", 0), std::string("\0\0\0\0\x88\x80\0\x48\x01", 9)},
        {"SELECT CAST(UNCOMPRESS_FLOATS(" PACK("{400,150,200}", 0) ") AS VARCHAR)", "{150,200,400}"},
        {"SELECT CAST(UNCOMPRESS_FLOATS(" PACK("{400,150,200}", 1) ") AS VARCHAR)", "{150,200,400}"},
        {"SELECT CAST(UNCOMPRESS_FLOATS(" PACK("{400,150,200}", 2) ") AS VARCHAR)", "{150,200,400}"},
        {"SELECT CAST(UNCOMPRESS_FLOATS(" PACK("{1.26,1.25,-1.26}", 1) ") AS VARCHAR)", "{-1.2,1.2,1.3}"},
        {"SELECT CAST(UNCOMPRESS_FLOATS(" PACK("{1,100000,200000}", 3) ") AS VARCHAR)", "{1,99968,99968}"},
        {"SELECT " PACK("{1}", 4), "E17114"},
        {"SELECT " PACK("{1}", -1), "E17114"},
        {"SELECT UNCOMPRESS_FLOATS(X'0700000000')", "E10065"},
        // the mended cases
        {"SELECT " PACK("{}", 2), std::string("\x02\0\0\0\0", 5)},
        {"SELECT " PACK("{1,NULL}", 2), "E10065"},
        {"SELECT " PACK("{0,40000}", 0), "E17005"},
        {"SELECT UNCOMPRESS_FLOATS(X'02000000')", "E10065"},
        {"SELECT UNCOMPRESS_FLOATS(X'02000000000600')", "E10065"},
    };
    TABLE(r, cases);
}

}  // namespace
