// CHAR comparison under the session collation, LIKE with its escape rules,
// BETWEEN, ISNULL and concatenation.
#include "str_test.h"

namespace {

// Checks how CHAR values compare, match and join under several session character sets. Most cases
// go through run(), which calls an operator on a list of values and hands back its result, NULL
// flag and error index; the table loops turn these into short strings such as "T" or "NULL".
// SessCs and Setting objects choose the collation and options for the scope they are declared in,
// so they must exist before the call they affect. The last tests work on cells directly, to look
// at buffer sizes and at which cell owns a buffer.
TEST(CharCompare, OperatorsUnderSessionCollation) {
    struct Case {
        CharSet* cs;
        SysFunc op;
        Val a, b;
        const char* want;  // "T", "F" or "NULL"
    } cases[] = {
        {&lm_charset_utf8_general_ci, str_e_cmp, "abc", "abc  ", "T"},
        {&lm_charset_utf8_general_ci, str_e_cmp, "abc", "ABC", "T"},
        {&lm_charset_utf8_bin, str_e_cmp, "abc", "ABC", "F"},
        {&lm_charset_utf8_general_ci, str_e_cmp, "", "", "T"},
        {&lm_charset_utf8_general_ci, str_e_cmp, NUL(), NUL(), "NULL"},
        {&lm_charset_utf8_general_ci, str_l_cmp, "abc\t", "abc", "T"},  // tab sorts below the pad
        {&lm_charset_utf8_general_ci, str_g_cmp, "b", "a", "T"},
        {&lm_charset_utf8_general_ci, str_ne_cmp, "a", "b", "T"},
        {&lm_charset_utf8_general_ci, str_ge_cmp, "a", "A", "T"},
        {&lm_charset_utf8_general_ci, str_le_cmp, "b", "a", "F"},
        {&lm_charset_utf8_general_ci, str_e_cmp, std::string("ab\0", 3), "ab", "F"},
        {&lm_charset_gbk_chinese_ci, str_e_cmp, "\xD6\xD0", "\xD6\xD0 ", "T"},
    };
    for (const Case& c : cases) {
        SessCs s(c.cs);
        // The shorter text compares as if padded with blanks: "abc" equals "abc  ", and "abc"
        // followed by a tab is less than "abc", because a tab (0x09) sorts below a blank (0x20). A
        // trailing zero byte is not padding here, so it makes the values differ.
        Out o = run(c.op, {c.a, c.b});
        std::string got = o.null ? "NULL" : (o.i ? "T" : "F");
        EXPECT_EQ(c.want, got) << c.a.s << " vs " << c.b.s << " in " << c.cs->collate_name;
    }
}

// This is the ordering function, not the = operator: two NULLs give 0 here, where = gives NULL. A
// null pointer stands for NULL and sorts after a value.
TEST(CharCompare, ComparatorIgnoresTrailingZeroBytesAndSortsNullLast) {
    SessCs s(&lm_charset_utf8_general_ci);
    EXPECT_EQ(0, str_cmp("ab\0\0", 4, "ab", 2));
    EXPECT_EQ(0, str_cmp(nullptr, 0, nullptr, 0));
    EXPECT_EQ(1, str_cmp(nullptr, 0, "a", 1));
    EXPECT_EQ(-1, str_cmp("a", 1, nullptr, 0));
    // By byte value 'a' (0x61) would come after 'B' (0x42); -1 shows that the collation's order is
    // used.
    EXPECT_EQ(-1, str_cmp("a", 1, "B", 1));
}

TEST(CharCompare, CatalogNameEquality) {
    SessCs s(&lm_charset_utf8_general_ci);
    {
        // With 1 catalog names match regardless of case; with 0 cata_str_e_cmp tells cases apart,
        // while cata_istr_e_cmp still ignores them.
        Setting<int32_t> caps(g_cata_caps, 1);
        EXPECT_EQ(1, run(cata_str_e_cmp, {"abc", "ABC"}).i);
        EXPECT_EQ(0, run(cata_str_e_cmp, {"abc", "abcd"}).i);
    }
    {
        Setting<int32_t> caps(g_cata_caps, 0);
        EXPECT_EQ(0, run(cata_str_e_cmp, {"abc", "ABC"}).i);
        EXPECT_EQ(1, run(cata_istr_e_cmp, {"abc", "ABC"}).i);
        EXPECT_EQ(1, run(cata_str_e_cmp, {"abc", "abc"}).i);
    }
    EXPECT_TRUE(run(cata_istr_e_cmp, {NUL(), "a"}).null);
    // GBK 81 61 and 81 41 are two characters, not one in two cases.
    SessCs gbk(&lm_charset_gbk_chinese_ci);
    EXPECT_EQ(0, run(cata_istr_e_cmp, {"\x81\x61", "\x81\x41"}).i);
    // A real letter after the two-byte character is still folded. The literals are split because a
    // hex escape takes in every hex digit that follows, and "a" is one.
    EXPECT_EQ(1, run(cata_istr_e_cmp, {"\x81\x61" "a", "\x81\x61" "A"}).i);
}

TEST(CharLike, PatternsEscapesAndErrors) {
    struct Case {
        Val s, p, esc;
        bool backslash;
        const char* want;  // "T", "F", "NULL" or "error N"
    } cases[] = {
        {"abc", "a%", NUL(), false, "T"},
        {"ABC", "a_c", NUL(), false, "T"},  // caseless collation
        {"abc", "abc ", NUL(), false, "F"},  // trailing spaces count
        {"\xE4\xB8\xAD", "_", NUL(), false, "T"},
        {"ab%", "ab\\%", "\\", false, "T"},
        {"abx", "ab\\%", "\\", false, "F"},
        {"a", "a\\", "\\", false, "error 973"},
        {"a", "\\a", "\\", false, "error 973"},
        {"a", "a", "xy", false, "error 962"},
        {"a", "a", "\xE4\xB8\xAD", false, "error 962"},
        {"a%", "a\\%", NUL(), true, "T"},
        {"ab", "a\\%", NUL(), true, "F"},
        {"a\\x", "a\\%", NUL(), false, "T"},  // no escape: the backslash is a plain byte
        {"ab", "a\\%", NUL(), false, "F"},
        {NUL(), "a", NUL(), false, "NULL"},
        {"a", NUL(), NUL(), false, "NULL"},
        {"a\xFF" "b", "a_b", NUL(), false, "F"},  // not a valid character
    };
    SessCs s(&lm_charset_utf8_general_ci);
    // An escape must be a single byte, otherwise error 962. In the pattern it may stand before a
    // wildcard, but before a plain character or at the end it gives error 973. When ESCAPE is
    // NULL, the backslash_escapes setting decides whether a backslash escapes.
    for (const Case& c : cases) {
        Setting<bool> be(backslash_escapes, c.backslash);
        Out o = run(str_like, {c.s, c.p, c.esc});
        // The error is looked at first and NULL second, since o.i is a truth value only when
        // neither applies.
        std::string got = o.err ? "error " + std::to_string(o.err) : o.null ? "NULL" : (o.i ? "T" : "F");
        EXPECT_EQ(c.want, got) << c.s.s << " LIKE " << c.p.s << " ESCAPE " << c.esc.s;
        // NOT LIKE is the opposite only where LIKE gives true or false; NULL and errors have no
        // opposite to compare.
        if (!o.err && !o.null) {
            EXPECT_EQ(!o.i, run(str_notlike, {c.s, c.p, c.esc}).i);
        }
    }
}

TEST(CharLike, GbkWildcardsTakeWholeCharacters) {
    SessCs s(&lm_charset_gbk_chinese_ci);
    // Four bytes are two characters here, so two underscores match and three do not.
    EXPECT_EQ(1, run(str_like, {"\xD6\xD0\xCE\xC4", "__", NUL()}).i);
    EXPECT_EQ(0, run(str_like, {"\xD6\xD0\xCE\xC4", "___", NUL()}).i);
    // A trail byte 0x5C is part of its character, not an ESCAPE (GBK 81 5C,
    // Big5 許 B3 5C).
    EXPECT_EQ(1, run(str_like, {"\x81\x5C" "ab", "\x81\x5C%", "\\"}).i);
    // The pattern is the bytes 81 5C 5C followed by %. The first 5C completes the character, the
    // second is the escape, so the % has to match a literal percent sign.
    EXPECT_EQ(1, run(str_like, {"\x81\x5C%", "\x81\x5C\\%", "\\"}).i);
    EXPECT_EQ(973, run(str_like, {"a", "\x81\x5C\\", "\\"}).err);
    SessCs b(&lm_charset_big5_chinese_ci);
    EXPECT_EQ(1, run(str_like, {"\xB3\x5C", "\xB3\x5C", "\\"}).i);
}

TEST(CharBetween, BoundsAndNull) {
    SessCs s(&lm_charset_utf8_general_ci);
    // The two digits tell whether the lower and the upper bound belong to the range. "b" in b..c
    // is refused by 00 and accepted by 10; "c" is refused by 10 and accepted by 01 and 11.
    EXPECT_EQ(0, run(str_between00, {"b", "b", "c"}).i);
    EXPECT_EQ(1, run(str_between10, {"b", "b", "c"}).i);
    EXPECT_EQ(0, run(str_between10, {"c", "b", "c"}).i);
    EXPECT_EQ(1, run(str_between11, {"c", "b", "c"}).i);
    EXPECT_EQ(1, run(str_between01, {"c", "b", "c"}).i);
    EXPECT_TRUE(run(str_between11, {"x", NUL(), "z"}).null);
    EXPECT_EQ(1, run(str_isnull, {NUL()}).i);
    EXPECT_EQ(0, run(str_isnull, {""}).i);
}

TEST(CharConcat, NullRuleZeroBytesAndBufferHandOver) {
    SessCs s(&lm_charset_utf8_general_ci);
    // A NULL operand counts as empty text unless both are NULL. Zero bytes at the end of the left
    // operand are dropped before joining, while those at the start of the right one are kept.
    EXPECT_EQ("'x'", show(run(str_link_opt, {NUL(), "x"})));
    EXPECT_EQ("'x'", show(run(str_link_opt, {"x", NUL()})));
    EXPECT_EQ("NULL", show(run(str_link_opt, {NUL(), NUL()})));
    EXPECT_EQ("''", show(run(str_link_opt, {"", ""})));
    EXPECT_EQ("'ab'", show(run(str_link_opt, {std::string("a\0\0", 3), "b"})));
    EXPECT_EQ(std::string("'b\0a'", 5), show(run(str_link_opt, {"b", std::string("\0a", 2)})));

    LMVar cells[2], r;
    memset(cells, 0, sizeof cells);
    memset(&r, 0, sizeof r);
    SetData(&cells[1], "abcdefghij", 10);
    // Remembered before the call, because str_link clears the argument's pointer when it hands the
    // buffer over.
    char* owned = cells[1].buf;
    str_link(cells, &r);
    EXPECT_EQ("abcdefghij", text_of(&r));
    EXPECT_EQ(owned, r.buf);            // moved, not copied
    EXPECT_EQ(nullptr, cells[1].buf);   // the argument no longer owns it
    EXPECT_EQ(0u, cells[1].buf_size);
    // After the move r is the sole owner, so this one release covers the buffer.
    ReleaseVar(&r);
}

TEST(CharBuilders, InlineAndBufferLimits) {
    LMVar c;
    memset(&c, 0, sizeof c);
    SetData(&c, "12345678", 8);
    EXPECT_FALSE(c.flags & VAR_OUT_LINE);
    // Eight bytes stay inside the cell with SetData, but SetStr puts the same eight in a buffer,
    // here of 8 + 3 bytes.
    SetStr(&c, "12345678", 8);
    EXPECT_TRUE(c.flags & VAR_OUT_LINE);
    EXPECT_EQ(11u, c.buf_size);
    ReleaseVar(&c);
    appendStr(&c, "ab", 2);
    c.flags |= VAR_NOT_NULL;
    appendStr(&c, "cd", 2);
    EXPECT_EQ("abcd", text_of(&c));
    // t is the new total length of 4: 2 * 4 + 41 = 49.
    EXPECT_EQ(49u, c.buf_size);  // 23 at first, regrown to 2t + 41
    ReleaseVar(&c);
}

}  // namespace
