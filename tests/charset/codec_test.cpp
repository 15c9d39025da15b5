// Base64, CRC-16, the hash functions and the MD5 digests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "charset/codec.h"
#include "charset/hash.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"

namespace {

// Checks the codecs and hashes against fixed expected results and, for line-broken Base64, by
// decoding what was just encoded. Where edge cases matter, a table row holds an input and its
// expected output, and a loop feeds the rows to the function; plain Base64 runs each row through
// both the caller-buffer and the allocating overload. MD5 digests arrive as raw bytes, so they
// pass through hex, which writes two lowercase digits a byte, high half first, before they are
// compared as text.
std::string hex(const uint8_t* d, size_t n) {
    static const char* x = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += x[d[i] >> 4];
        s += x[d[i] & 15];
    }
    return s;
}

TEST(Base64, PlainEncode) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},    {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        char buf[16];
        int n = base64_encode(c.in, (int)strlen(c.in), buf);
        EXPECT_STREQ(buf, c.out);
        // The returned length leaves out the closing NUL: "foobar" gives 8 but takes 9 bytes of
        // buf.
        EXPECT_EQ(n, (int)strlen(c.out));
        int outlen = -1;
        char* a = base64_encode(c.in, (int)strlen(c.in), &outlen);
        EXPECT_STREQ(a, c.out);
        EXPECT_EQ(outlen, n);
    }
}

TEST(Base64, PlainDecode) {
    struct Case {
        const char* in;
        const char* out;     // caller-buffer result
        // In these rows that is an "=" with fewer than two characters of its group before it:
        // "Z===" and "Zm9vYmFy=xyz" are refused, "Zg=" is accepted.
        bool alloc_null;     // allocating overload refuses the "="
    } cases[] = {
        {"Zm9vYmFy", "foobar", false},  {"Zm9v\nYmFy", "foobar", false},
        {"Zm9v*YmFy", "foobar", false}, {"Zg", "f", false},
        {"Zg=", "f", false},            {"Zh==", "f", false},
        {"Z===", "", true},             {"Zm9vYmFy=xyz", "foobar", true},
    };
    // This decoder is lenient: it skips characters outside the alphabet, stops at "=" and drops
    // leftover bits. "Zg" carries 12 bits, so 8 make "f" and 4 are lost, which is why "Zh=="
    // decodes to the same byte.
    for (const Case& c : cases) {
        uint8_t buf[32];
        int n = base64_decode(c.in, (int)strlen(c.in), buf);
        EXPECT_EQ(std::string((char*)buf, (size_t)n), c.out) << c.in;
        // A NUL follows the decoded bytes, so the buffer needs one byte more than the result.
        EXPECT_EQ(buf[n], 0);
        int outlen = -1;
        uint8_t* a = base64_decode(c.in, (int)strlen(c.in), &outlen);
        if (c.alloc_null) {
            EXPECT_EQ(a, nullptr) << c.in;
            // A refusal leaves the caller's length untouched.
            EXPECT_EQ(outlen, -1);
        } else {
            ASSERT_NE(a, nullptr) << c.in;
            EXPECT_EQ(std::string((char*)a, (size_t)outlen), c.out);
        }
    }
    // The given length bounds the read: no NUL needed within it.
    char raw[4] = {'Z', 'm', '9', 'v'};
    uint8_t buf[8];
    EXPECT_EQ(base64_decode(raw, 4, buf), 3);
}

TEST(Base64, LineBroken) {
    struct Case {
        size_t in, out;
        int lfs;
    } cases[] = {{0, 0, 0}, {56, 76, 0}, {57, 77, 1}, {58, 81, 1}, {114, 154, 2}};
    // A line feed follows each full 57 input bytes, even at the very end. 56 and 57 bytes both
    // encode to 19 groups, 76 characters, but 57 adds the line feed and gives 77; 58 starts a
    // second line: 76 + 1 + 4 = 81.
    for (const Case& c : cases) {
        std::string data(c.in, '\x5A');
        std::string out(200, '?');
        uint64_t n = base64_encode_lf((const uint8_t*)data.data(), c.in, out.data());
        EXPECT_EQ(n, c.out) << c.in;
        // The length is computed from the byte count alone, so a null data pointer will do.
        EXPECT_EQ(base64_encode_lf_len(nullptr, c.in), n) << c.in;
        out.resize(n);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.lfs);
        if (c.in >= 57) {
            EXPECT_EQ(out[76], '\n');
        }
        std::string back(200, 0);
        uint64_t m = base64_decode_lf(out.data(), n, (uint8_t*)back.data());
        EXPECT_EQ(back.substr(0, m), data);
        // The decode length is an upper bound for sizing a buffer, not the exact result.
        EXPECT_LE(m, base64_decode_lf_len(nullptr, n));
    }
    uint8_t buf[16];
    const char* t = "Zm9v\r\n YmFy";
    EXPECT_EQ(base64_decode_lf(t, strlen(t), buf), 6u);
    EXPECT_EQ(std::string((char*)buf, 6), "foobar");
}

TEST(Base64, StrictDecodeErrors) {
    struct Case {
        // A std::string with an explicit length keeps the NUL inside "Zm\0v", which a plain C
        // string would end at.
        std::string in;
        const char* text;  // expected in the error message
    } cases[] = {
        {"Zm9v*YmFy", "解码序列出现无效字符"}, {"Zm9v\vYmFy", "解码序列出现无效字符"},
        {"Zm9v\x80", "解码序列出现无效字符"},  {std::string("Zm\0v", 4), "解码序列出现无效字符"},
        {"Z===", "解码序列出现意外字符\"=\""}, {"=Zm9", "解码序列出现意外字符\"=\""},
        {"Zg", "无效的结束序列"},              {"Zg=", "无效的结束序列"},
        {"Zm8==", "无效的结束序列"},           {"Zg===", "无效的结束序列"},
    };
    for (const Case& c : cases) {
        uint8_t buf[16];
        // The checks in the handler run just when something is thrown; the flag makes a silent
        // success fail too.
        bool raised = false;
        try {
            base64_decode_lf(c.in.data(), c.in.size(), buf);
        } catch (const LMEx& e) {
            raised = true;
            EXPECT_EQ(e.idx, ERR_BASE64_DEC_ERROR);
            // The exception carries the error number, while the message is read from the current
            // thread's err_text.
            EXPECT_NE(strstr(curr_thd()->err_text, c.text), nullptr)
                << c.in << ": " << curr_thd()->err_text;
        }
        EXPECT_TRUE(raised) << testing::PrintToString(c.in);
    }
}

TEST(Crc, Vectors) {
    EXPECT_EQ(crc("123456789", 9), 0x31C3);
    EXPECT_EQ(crc("A", 1), 0x58E5);
    // Empty input gives 0, and a negative length counts as empty.
    EXPECT_EQ(crc("", 0), 0);
    EXPECT_EQ(crc("A", -1), 0);
    EXPECT_EQ(crctttab[1], 0x1021u);
    // Table entries combine by XOR: entry 3 is entry 1 XOR entry 2, 0x1021 ^ 0x2042 = 0x3063.
    EXPECT_EQ(crctttab[3], 0x3063u);
}

TEST(Hash, Vectors) {
    EXPECT_EQ(tag_hash(0, "abcd", 4), 368810938);
    EXPECT_EQ(tag_hash(0, "abcde", 5), -792396025);
    // The result is signed and may be negative, so it can't serve as an array index as it stands.
    EXPECT_EQ(tag_hash(0, "\xFF", 1), -1);
    EXPECT_EQ(tag_hash(12345, "", 0), 12345);
    EXPECT_EQ(tag_hash(1315423912, "", 0), 1);
    EXPECT_EQ(RSHash("", 0), 0u);
    EXPECT_EQ(RSHash("abc", 3), 0x8A447F22B1012AACULL);
    EXPECT_EQ(hash_bytes_uint32(0), 0xEFBEC0AFu);
    uint32_t k = 0;
    // The same key by pointer and size must hash as it does by value.
    EXPECT_EQ(uint32_hash(&k, 4), 0xEFBEC0AFu);
}

TEST(Md5, Digests) {
    uint8_t d[16];
    str_md5_new("abc", 3, d);
    EXPECT_EQ(hex(d, 16), "900150983cd24fb0d6963f7d28e17f72");
    str_md5_new("", 0, d);
    EXPECT_EQ(hex(d, 16), "d41d8cd98f00b204e9800998ecf8427e");
    str_md5("", 0, d);
    EXPECT_EQ(hex(d, 16), "e4c23762ed2823a27e62a64b95c024e7");
    str_md5("abc", 3, d);
    EXPECT_EQ(hex(d, 16), "7999dc75e8da648c6727e137c5b77803");
    // Both padding cases (56 - index and 120 - index bytes).
    struct Case {
        // Lengths around the 64-byte block: 55 leaves room for one padding byte and the 8-byte bit
        // count, while 56 pushes the count into a second block, with 120 - 56 = 64 padding bytes.
        size_t n;
        const char* md5;
    } cases[] = {{55, "ef1772b6dff9a122358552954ad0df65"}, {56, "3b0c8ac703f828b04c6c197006d17218"},
                 {63, "b06521f39153d618550606be297466d5"}, {64, "014842d480b571495a4a0363793f7367"},
                 {65, "c743a45e0d2e6a95cb859adae0248435"}};
    for (const Case& c : cases) {
        std::string in(c.n, 'a');
        str_md5_new(in.data(), c.n, d);
        EXPECT_EQ(hex(d, 16), c.md5) << c.n;
        // The wide digest differs from MD5 and depends on every byte.
        uint8_t w1[16], w2[16];
        str_md5(in.data(), c.n, w1);
        in[c.n - 1] = 'b';
        str_md5(in.data(), c.n, w2);
        EXPECT_NE(hex(w1, 16), c.md5);
        EXPECT_NE(hex(w1, 16), hex(w2, 16));
    }
}

}  // namespace
