// Block padding: the four rules, the refusals, and the unpadding checks that
// keep a wrong key or damaged data from being returned cut.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/error.h"
#include "sources/crypto/crypto.h"

namespace {

// Runs pad_data and unpad_data over tables of literal byte strings, one row for each rule or kind
// of damage. Both functions return 1 on success and 0 on refusal and give the length through a
// pointer; input that is not whole blocks under PAD_NONE raises LMEx instead. This helper turns a
// refusal into an empty string, so its caller also has to look at rc.
std::string padded(const std::string& in, int kind, int mode, int* rc) {
    uint8_t out[64];
    uint32_t n = 0;
    *rc = pad_data((const uint8_t*)in.data(), (int)in.size(), out, &n, kind, mode);
    return *rc ? std::string((char*)out, n) : std::string();
}

}  // namespace

TEST(Pad, TheFourRules) {
    // Input that already fills its blocks still gains a whole block, except under PAD_NONE. PAD_FF
    // stores the count in the last byte: 5 bytes in a 16-byte block need 11 more, ten 0xff and
    // then 0x0b.
    struct Case {
        std::string in;
        int kind, mode;
        std::string out;
    } cases[] = {
        {"12345678", CK_DES, PAD_PKCS5, "12345678" + std::string(8, '\x08')},
        {"12345678", CK_DES, PAD_ZERO, "12345678" + std::string(8, '\0')},
        {"12345678", CK_DES, PAD_FF, "12345678" + std::string(7, '\xff') + "\x08"},
        {"12345", CK_AES128, PAD_FF, "12345" + std::string(10, '\xff') + "\x0b"},
        {"", CK_3DES, PAD_PKCS5, std::string(8, '\x08')},
        {std::string(16, 'x'), CK_AES, PAD_NONE, std::string(16, 'x')},
    };
    for (const Case& c : cases) {
        int rc;
        EXPECT_EQ(padded(c.in, c.kind, c.mode, &rc), c.out) << c.kind << " " << c.mode;
        EXPECT_EQ(rc, 1);
        // What pad_data made always unpads to the input.
        uint32_t n = 0;
        // For PAD_ZERO this way back works because the input does not itself end in a zero byte;
        // such a byte would be removed with the padding.
        EXPECT_EQ(unpad_data((const uint8_t*)c.out.data(), (int)c.out.size(), &n, c.kind, c.mode), 1);
        EXPECT_EQ(n, c.in.size());
    }
}

TEST(Pad, RefusalsAndTheUnalignedNoPaddingError) {
    uint8_t out[64];
    uint32_t n = 0;
    EXPECT_EQ(pad_data((const uint8_t*)"abc", 3, out, &n, 9, PAD_PKCS5), 0);
    EXPECT_EQ(pad_data(nullptr, 3, out, &n, CK_DES, PAD_PKCS5), 0);
    EXPECT_EQ(pad_data((const uint8_t*)"abc", -1, out, &n, CK_DES, PAD_PKCS5), 0);
    // An unknown rule still reports the padded length.
    EXPECT_EQ(pad_data((const uint8_t*)"abc", 3, out, &n, CK_DES, 0x5000), 0);
    // 3 bytes round up to one 8-byte DES block, although the call itself returned 0.
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(unpad_data((const uint8_t*)"abc", 3, &n, CK_DES, 0x5000), 0);
    EXPECT_EQ(unpad_data((const uint8_t*)"abc", 3, &n, 9, PAD_PKCS5), 0);
    try {
        pad_data((const uint8_t*)"123456789012", 12, out, &n, CK_AES, PAD_NONE);
        // Reached only when the call returns normally; without it a missing exception would let
        // the test pass.
        ADD_FAILURE() << "no error";
    } catch (LMEx& e) {
        EXPECT_EQ(e.idx, 578);
    }
}

TEST(Pad, UnpaddingChecksEveryPaddingByte) {
    struct Case {
        std::string data;
        int kind, mode;
        int rc;
        uint32_t len;
    } cases[] = {
        {"abcdefgh" + std::string(8, '\x08'), CK_DES, PAD_PKCS5, 1, 8},
        {std::string(15, 'a') + "\x11", CK_AES128, PAD_PKCS5, 0, 0},          // 17 is above a block
        {std::string(15, 'a') + std::string(1, '\0'), CK_AES128, PAD_PKCS5, 0, 0},  // 0 counts no padding
        {"abcde\x03\x02\x03", CK_DES, PAD_PKCS5, 0, 0},                      // a padding byte differs
        {"\x03\x03", CK_DES, PAD_PKCS5, 0, 0},                               // longer than the data
        {"", CK_DES, PAD_PKCS5, 0, 0},
        {"abcde\xff\xff\x03", CK_DES, PAD_FF, 1, 5},
        {"abcde\xff\xfe\x03", CK_DES, PAD_FF, 0, 0},
        {"abcde\x03\x03\x03", CK_DES, PAD_FF, 0, 0},
        {std::string("ab\0c\0\0\0\0", 8), CK_DES, PAD_ZERO, 1, 4},           // data zeros at the end go too
        {std::string(8, '\0'), CK_DES, PAD_ZERO, 1, 0},
        {"abcdefgh", CK_DES, PAD_NONE, 1, 8},
    };
    for (const Case& c : cases) {
        // 999 matches no expected length, so a successful call that forgot to write n is caught,
        // even where the right length is 0.
        uint32_t n = 999;
        EXPECT_EQ(unpad_data((const uint8_t*)c.data.data(), (int)c.data.size(), &n, c.kind, c.mode), c.rc)
            << testing::PrintToString(c.data);
        // After a refusal the length is not checked, so the 0 in those rows is only a filler.
        if (c.rc) {
            EXPECT_EQ(n, c.len) << testing::PrintToString(c.data);
        }
    }
}
