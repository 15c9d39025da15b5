// Wire and text forms of CHAR: client output, import, restore, the SQL
// literal printer and the restore of CHAR[] images.
#include "str_test.h"

#include "memory/xstring.h"
#include "types/core/registry.h"
#include "types/core/seams.h"

// The connection of these tests: every byte sent lands here.
static std::string g_sent;
// Stands in for the real send, so str_output can run with a null connection: the DBC pointer is
// not looked at. It appends, because a value may arrive in several sends, and returns the full
// count to report that everything went out.
int dbc_send(DBC*, const void* bytes, int count) {
    g_sent.append((const char*)bytes, count);
    return count;
}

namespace {

// Clears the capture just before the call, so the returned bytes are those of this one value.
std::string wire(const Val& v) {
    LMVar c;
    to_cell(v, &c);
    g_sent.clear();
    str_output(&c, nullptr);
    return g_sent;
}

TEST(CharForms, ClientOutput) {
    SessCs s(&lm_charset_utf8_general_ci);
    // A value goes out as a four-byte length, high byte first, then its bytes. NULL is length 0
    // alone, so an empty string has to differ: it is sent as length 1 with a single zero byte. The
    // expected strings carry explicit sizes because they contain zero bytes.
    EXPECT_EQ(std::string("\0\0\0\0", 4), wire(NUL()));
    EXPECT_EQ(std::string("\0\0\0\1\0", 5), wire(""));
    EXPECT_EQ(std::string("\0\0\0\3abc", 7), wire("abc"));
    // With a second character set in the session, the text is converted before its length is
    // counted: three UTF-8 bytes go out as two GBK bytes, under length 2.
    SessCs g(&lm_charset_utf8_general_ci, &lm_charset_gbk_chinese_ci);
    EXPECT_EQ(std::string("\0\0\0\2\xD6\xD0", 6), wire("\xE4\xB8\xAD"));
}

TEST(CharForms, ImportAndRestore) {
    SessCs s(&lm_charset_utf8_general_ci);
    LMVar r;
    memset(&r, 0, sizeof r);
    char t[] = "ab\0cd";
    // For a length of 0 the fourth argument decides the outcome: 2 gives an empty string and 1
    // gives NULL.
    str_import(t, 0, 0, 2, &r);
    EXPECT_FALSE(var_is_null(&r));
    EXPECT_EQ(0u, r.len);
    str_import(t, 0, 0, 1, &r);
    EXPECT_TRUE(var_is_null(&r));
    str_import(t, 0, 5, 1, &r);
    EXPECT_EQ("ab", text_of(&r));  // text ends at its first zero byte
    str_restore(t, &r, 0, &lm_charset_utf8_general_ci);
    EXPECT_FALSE(var_is_null(&r));
    EXPECT_EQ(0u, r.len);
    char g[] = "\xD6\xD0\xCE\xC4";
    // The last argument names the set the stored bytes are in; the result is in the session's set,
    // so 4 GBK bytes become 6 in UTF-8.
    str_restore(g, &r, 4, &lm_charset_gbk_chinese_ci);
    EXPECT_EQ("\xE4\xB8\xAD\xE6\x96\x87", text_of(&r));
    {
        SessCs c(&lm_charset_utf8_general_ci, &lm_charset_gbk_chinese_ci);
        // Import takes no character set argument: the bytes are read in the session's second set
        // and converted to its first.
        str_import(g, 0, 4, 1, &r);
        EXPECT_EQ("\xE4\xB8\xAD\xE6\x96\x87", text_of(&r));
    }
    ReleaseVar(&r);
}

std::string literal(const std::string& v) {
    // The size function gives the room to reserve, and the printer returns the bytes it really
    // wrote, so the string is cut down to that afterwards.
    std::string out(str_sql_literal_size((int)v.size()), '\0');
    out.resize(str_sql_literal(v.data(), (int)v.size(), &out[0]));
    return out;
}

TEST(CharForms, SqlLiteralReadsBackAsTheSameValue) {
    struct Case {
        std::string v;
        bool backslash;
        std::string want;
    } cases[] = {
        {"O'Brien", false, "'O''Brien'"},
        {"'", false, "''''"},
        {"a\\b", false, "'a\\b'"},
        {"a\\b", true, "'a\\\\b'"},
        {"", false, "''"},
        {"line\nbreak", false, "'line\nbreak'"},
        {std::string("ab\0cd", 5), false, "CONCAT('ab',CHR(0),'cd')"},
        {std::string("\0", 1), false, "CONCAT(CHR(0))"},
        {std::string("x\0\0", 3), false, "CONCAT('x',CHR(0),CHR(0))"},
    };
    // A zero byte cannot stand inside the quotes, so the value is split around it and joined with
    // CONCAT and CHR(0). Quotes are doubled in both modes, backslashes only when the setting makes
    // them escapes.
    for (const Case& c : cases) {
        Setting<bool> be(backslash_escapes, c.backslash);
        EXPECT_EQ(c.want, literal(c.v));
    }
    // GBK 81 5C is one character: its trail byte is no backslash.
    SessCs gbk(&lm_charset_gbk_chinese_ci);
    Setting<bool> be(backslash_escapes, true);
    EXPECT_EQ("'\x81\x5C\\\\'", literal("\x81\x5C\\"));
}

TEST(CharForms, ModifyAppendsTheLiteralAndAdvancesTheCursor) {
    XString out;
    // The row goes on after the 6 bytes of the value, so reading past the given length would put
    // "tail" into the literal.
    std::string row = std::string("it's\0x", 6) + "tail";
    char* cur = &row[0];
    str_modify(out, cur, 6);
    // The cursor is passed by reference and ends just behind the value, ready for the next column.
    EXPECT_EQ(&row[6], cur);
    EXPECT_STREQ("CONCAT('it''s',CHR(0),'x')", out.tostr());
    EXPECT_EQ(std::string("it's\0x", 6), row.substr(0, 6));  // the source is unchanged
}

void put4(std::string& s, int32_t v) { s.append((const char*)&v, 4); }

TEST(CharForms, RestoreArrayImageConvertsEachElement) {
    init_type_system();  // the image is checked against its element type's descriptor
    // one dimension of two CHAR elements: '中' and 'ab', stored in GBK
    std::string img;
    // Room for the total length, which is known only once the elements are appended; it is filled
    // in below. The six integers written first take 24 bytes, so the first element's length sits
    // at offset 24 and its bytes at 28.
    put4(img, 0);
    put4(img, 1);
    put4(img, 0);
    put4(img, 30);
    put4(img, 2);
    put4(img, 1);
    put4(img, 2);
    img += "\xD6\xD0";
    put4(img, 2);
    img += "ab";
    int32_t total_len = (int32_t)img.size();
    memcpy(&img[0], &total_len, 4);
    LMVar r;
    memset(&r, 0, sizeof r);
    {
        SessCs s(&lm_charset_utf8_general_ci);
        str_restore_array(&img[0], &r, (int)img.size(), &lm_charset_gbk_chinese_ci);
        const char* ref = (const char*)r.value.ptr;
        // The reference starts with a mark and holds the address of the array at offset 8. '+'
        // appears here, where conversion needed a new array, and '*' below, where the sets are
        // equal and the address is that of the source image. In that second case the image must
        // outlive the reference.
        ASSERT_EQ('+', ref[0]);
        const char* out;
        memcpy(&out, ref + 8, sizeof out);
        int32_t total;
        memcpy(&total, out, 4);
        // Only the first element grows, from 2 bytes in GBK to 3 in UTF-8, so the total goes from
        // 36 to 37.
        EXPECT_EQ((int32_t)img.size() + 1, total);
        EXPECT_EQ(std::string("\3\0\0\0\xE4\xB8\xAD\2\0\0\0ab", 13), std::string(out + 24, 13));
    }
    {
        SessCs s(&lm_charset_gbk_chinese_ci);
        str_restore_array(&img[0], &r, (int)img.size(), &lm_charset_gbk_chinese_ci);
        const char* ref = (const char*)r.value.ptr;
        EXPECT_EQ('*', ref[0]);
        const char* out;
        memcpy(&out, ref + 8, sizeof out);
        EXPECT_EQ(&img[0], out);
    }
    {
        // an element length that runs past the image
        SessCs s(&lm_charset_utf8_general_ci);
        std::string bad = img;
        int32_t big = 1000;
        memcpy(&bad[24], &big, 4);
        EXPECT_THROW(str_restore_array(&bad[0], &r, (int)bad.size(), &lm_charset_gbk_chinese_ci), LMEx1);
        EXPECT_EQ(ERR_DATA_FORMAT, curr_thd()->err_index);
    }
}

}  // namespace
