// GUID and ROWVERSION handlers on their own: restore and import give back
// what was stored, the client and change-record forms, the unsigned order,
// and the checks on stored bytes (restore, change record, comparison) and
// text of the wrong size or form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "memory/xstring.h"
#include "runtime/error.h"
#include "types/core/registry.h"

// Calls the GUID and ROWVERSION handlers directly, without a server and with a null connection.
// Bytes sent to the client collect in this shared string, so it is cleared before each output
// call. The first test takes one GUID and one ROWVERSION through restore, output, change record
// and import, expecting the same value back. The second wraps each bad call in err_of(), which
// turns a thrown error into its number.
static std::string sent;
int dbc_send(DBC*, const void* b, int n) {
    sent.append((const char*)b, (size_t)n);
    return n;
}
// Gives the same answer for every connection, the null one included.
bool dbc_result_as_text(DBC*) { return false; }

void guid_restore(char*, LMVar*, int, CharSet*);
void guid_import(char*, int, int, int, LMVar*);
void guid_output(LMVar*, DBC*);
void guid_modify(XString&, char*&, int);
int guid_cmp(const void*, int, const void*, int);
int rowver_cmp(const void*, int, const void*, int);
void rowver_restore(char*, LMVar*, int, CharSet*);
void rowver_import(char*, int, int, int, LMVar*);
void rowver_output(LMVar*, DBC*);
void rowver_modify(XString&, char*&, int);
void rowver_g_cmp(SysFuncArgs*, LMVar*);

namespace {

// Returns 0 when nothing was thrown, so a handler that accepts bad input fails the comparison with
// 71. Exceptions other than LMEx pass through.
template <class F>
int err_of(F f) {
    try {
        f();
    } catch (const LMEx& e) {
        return e.idx;
    }
    return 0;
}

TEST(GuidRowver, RestoreImportAndForms) {
    uint8_t g[16];
    // 17 is 0x11, so byte i shows its own index in both hex digits (byte 10 is 170, AA) and a byte
    // out of place is visible in the text.
    for (int i = 0; i < 16; i++) g[i] = (uint8_t)(i * 17);
    LMVar v{};
    guid_restore((char*)g, &v, 16, nullptr);
    ASSERT_EQ(v.len, 16u);
    EXPECT_EQ(memcmp(var_data(&v), g, 16), 0);
    sent.clear();
    guid_output(&v, nullptr);
    // The prefix is the text length, 0x20 or 32 digits without dashes. It is a separate literal
    // because a \x escape would swallow the hex digits that follow.
    EXPECT_EQ(sent, std::string("\0\0\0\x20", 4) + "00112233445566778899AABBCCDDEEFF");
    XString sql;
    char* cur = (char*)g;
    guid_modify(sql, cur, 16);
    EXPECT_STREQ(sql.tostr(), "'00112233445566778899AABBCCDDEEFF'");
    EXPECT_EQ(cur, (char*)g + 16);
    LMVar w{};
    char text[] = "00112233-4455-6677-8899-AABBCCDDEEFF";
    guid_import(text, -1, (int)strlen(text), 0, &w);
    EXPECT_EQ(memcmp(var_data(&w), g, 16), 0);
    // Bytes 0-7 as one little-endian word first: byte 7 decides before byte 0.
    uint8_t a[16] = {0xFF}, b[16] = {0};
    b[7] = 1;
    // As words, a is 255 and b is 1 << 56, so a sorts first although its byte 0 is larger.
    EXPECT_EQ(guid_cmp(a, 16, b, 16), -1);
    // NULL sorts after a value.
    EXPECT_EQ(guid_cmp(nullptr, 0, b, 16), 1);

    // With all 64 bits set the value is 18446744073709551615 unsigned and -1 signed, so each form
    // shows which reading it uses: the client gets the first, the change record the second.
    uint64_t big = UINT64_MAX;
    LMVar r{};
    rowver_restore((char*)&big, &r, 8, nullptr);
    EXPECT_FALSE(var_is_null(&r));
    EXPECT_EQ(r.value.u8, big);
    sent.clear();
    rowver_output(&r, nullptr);
    EXPECT_EQ(sent, std::string("\0\0\0\x14", 4) + "18446744073709551615");
    XString rs;
    cur = (char*)&big;
    rowver_modify(rs, cur, 8);
    EXPECT_STREQ(rs.tostr(), "-1");
    // Import reads both the unsigned and the change record's signed text.
    LMVar i1{}, i2{};
    char u[] = "18446744073709551615", s[] = "-1";
    rowver_import(u, -1, (int)strlen(u), 0, &i1);
    rowver_import(s, -1, (int)strlen(s), 0, &i2);
    EXPECT_EQ(i1.value.u8, big);
    EXPECT_EQ(i2.value.u8, big);
    LMVar one{};
    set_i8(&one, 1);
    LMVar args[2] = {r, one};
    SysFuncArgs fa{2, nullptr, args};
    LMVar res{};
    // The arguments are the all-ones value and 1. A result of 1 means the first counts as greater;
    // signed, it would be -1 and smaller.
    rowver_g_cmp(&fa, &res);
    EXPECT_EQ(res.value.u8, 1u);
}

TEST(GuidRowver, BadBytesAndText) {
    char bytes[16] = {0};
    // In order: too few digits, 34 digits, the right 32 characters but one of them a dash, and a
    // letter that is not hexadecimal.
    const char* texts[] = {"0011", "00112233445566778899AABBCCDDEEFF00", "0011223344556677-8899AABBCCDDEEF",
                           "G0112233445566778899AABBCCDDEEFF"};
    for (const char* t : texts) {
        std::string copy = t;
        EXPECT_EQ(err_of([&] {
                      LMVar v{};
                      guid_import(copy.data(), -1, (int)copy.size(), 0, &v);
                  }),
                  71)
            << t;
    }
    EXPECT_EQ(err_of([&] {
                  LMVar v{};
                  guid_restore(bytes, &v, 15, nullptr);
              }),
              71);
    EXPECT_EQ(err_of([&] {
                  LMVar v{};
                  rowver_restore(bytes, &v, 4, nullptr);
              }),
              71);
    // The change record and the comparison are handed stored bytes with
    // their length: a GUID of 15 or 17 bytes (or a ROWVERSION of 7) is not
    // read as one.
    for (int len : {15, 17}) {
        // The array holds 16 bytes, so for 17 the length has to be checked before the bytes are
        // read.
        EXPECT_EQ(err_of([&] {
                      XString sql;
                      char* cur = bytes;
                      guid_modify(sql, cur, len);
                  }),
                  71)
            << len;
        EXPECT_EQ(err_of([&] { guid_cmp(bytes, len, bytes, 16); }), 71) << len;
        EXPECT_EQ(err_of([&] { guid_cmp(bytes, 16, bytes, len); }), 71) << len;
    }
    // A NULL on one side does not excuse a wrong length on the other.
    EXPECT_EQ(err_of([&] { guid_cmp(nullptr, 0, bytes, 15); }), 71);
    EXPECT_EQ(err_of([&] {
                  XString sql;
                  char* cur = bytes;
                  rowver_modify(sql, cur, 7);
              }),
              71);
    EXPECT_EQ(err_of([&] { rowver_cmp(bytes, 7, bytes, 8); }), 71);
    EXPECT_EQ(err_of([&] { rowver_cmp(bytes, 8, bytes, 9); }), 71);
    // A stray letter, a sign without digits, a plus sign, and the largest 64-bit value with one
    // more digit, which overflows.
    const char* bad[] = {"12x", "-", "+5", "184467440737095516150"};
    for (const char* t : bad) {
        std::string copy = t;
        EXPECT_EQ(err_of([&] {
                      LMVar v{};
                      rowver_import(copy.data(), -1, (int)copy.size(), 0, &v);
                  }),
                  71)
            << t;
    }
}

}  // namespace
