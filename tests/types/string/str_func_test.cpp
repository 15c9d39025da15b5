// The string functions, one table per family, in a UTF-8 session, with
// def_empty_str_as_null off and on, and the multi-byte cases in GBK and Big5.
#include "str_test.h"

namespace {

// In UTF-8 each of these three characters takes three bytes, so character and byte positions
// differ: in ZH + WEN + ZI, WEN is character 2 but starts at byte 4. They are valid input for the
// UTF-8 tables only; the GBK and Big5 tables spell out their own bytes.
const std::string ZH = "\xE4\xB8\xAD";   // 中
const std::string WEN = "\xE6\x96\x87";  // 文
const std::string ZI = "\xE5\xAD\x97";   // 字

// Sets the character set and the empty-string rule for as long as the object lives, so it has to
// be a named local declared before the calls it should affect. Where a test switches character
// sets, each Session sits in its own block and ends before the next one starts.
struct Session {
    SessCs cs;
    Setting<bool> empty;
    // Members are built in declaration order, the character set before the flag, and destroyed in
    // the reverse order, whatever order the initializer list uses.
    Session(CharSet* c, bool empty_null) : cs(c), empty(def_empty_str_as_null, empty_null) {}
};

// The optional numbers after the search text are start and occurrence. A negative start counts
// from the end and searches backwards: in "abcabc", -1 starts at character 6 and finds "bc" at 5,
// while -3 starts at character 4, so the match at 5 is out of reach and the answer is 2.
// Occurrences may overlap: "aa" in "aaaa" is found at 1, 2 and 3. Start 0 or a start outside the
// text gives 0, and occurrence 0 is an error.
TEST(StrFunc, PositionAndSubstring) {
    // With the flag off an empty search text is a real value: it matches at the start position
    // while that lies in the text, so start 3 in "abc" gives 3 and start 5 gives 0.
    Session s(&lm_charset_utf8_general_ci, false);
    // The byte variants follow other rules than the character ones. Past the end str_substr2 gives
    // '' but str_substrb2 gives NULL. Starting at byte 2 of ZH + WEN cuts ZH, and its two
    // remaining bytes come back as blanks so that the length stays 5, yet str_leftb returns the
    // cut bytes as they are. The locate functions take the search text first, unlike instr.
    run_cases({
        {"instr", str_str_p2, {"abcabc", "bc"}, "#2"},
        {"instr pos", str_str_p3, {"abcabc", "bc", 3}, "#5"},
        {"instr -1", str_str_p3, {"abcabc", "bc", -1}, "#5"},
        {"instr -3", str_str_p3, {"abcabc", "bc", -3}, "#2"},
        {"instr overlap 2", str_str_p4, {"aaaa", "aa", 1, 2}, "#2"},
        {"instr overlap 3", str_str_p4, {"aaaa", "aa", 1, 3}, "#3"},
        {"instr back", str_str_p4, {"aaaa", "aa", -1, 1}, "#3"},
        {"instr 0", str_str_p3, {"abc", "b", 0}, "#0"},
        {"instr far", str_str_p3, {"abc", "b", 5}, "#0"},
        {"instr -4", str_str_p3, {"abc", "b", -4}, "#0"},
        {"instr occ 0", str_str_p4, {"abc", "b", 1, 0}, "error 578"},
        {"instr occ null", str_str_p4, {"abc", "b", 1, NUL()}, "NULL"},
        {"instr empty", str_str_p2, {"abc", ""}, "#1"},
        {"instr empty 3", str_str_p3, {"abc", "", 3}, "#3"},
        {"instr empty 5", str_str_p3, {"abc", "", 5}, "#0"},
        {"instr both empty", str_str_p2, {"", ""}, "#1"},
        {"instr both empty 2", str_str_p3, {"", "", 2}, "#0"},
        {"instr empty src", str_str_p2, {"", "a"}, "#0"},
        {"instr mb", str_str_p2, {ZH + WEN + ZI, WEN}, "#2"},
        {"instrb mb", strb_str_p2, {ZH + WEN + ZI, WEN}, "#4"},
        {"instrb pos 2", strb_str_p3, {ZH + WEN + ZH, ZH, 2}, "#7"},
        {"instrb empty", strb_str_p2, {"", ""}, "#1"},
        {"instrb occ", strb_str_p4, {"aaaa", "aa", 1, 2}, "#3"},
        {"locate", str_locate_p2, {"b", "abc"}, "#2"},
        {"locate 0", str_locate_p3, {"b", "abc", 0}, "#0"},
        {"strpos empty", str_strpos, {"abc", ""}, "#1"},
        {"substr", str_substr3, {"abcdef", 2, 3}, "'bcd'"},
        {"substr 0", str_substr3, {"abcdef", 0, 2}, "'ab'"},
        {"substr 1", str_substr3, {"abcdef", 1, 2}, "'ab'"},
        {"substr -2", str_substr2, {"abcdef", -2}, "'ef'"},
        {"substr -7", str_substr2, {"abcdef", -7}, "''"},
        {"substr 8", str_substr2, {"abcdef", 8}, "''"},
        {"substr neg len", str_substr3, {"abcdef", 2, -1}, "''"},
        {"substr mb", str_substr3, {ZH + WEN + ZI, 2, 1}, "'" + WEN + "'"},
        {"substring_index 2", str_substr_idx, {"a.b.c", ".", 2}, "'a.b'"},
        {"substring_index -2", str_substr_idx, {"a.b.c", ".", -2}, "'b.c'"},
        {"substring_index none", str_substr_idx, {"a.b.c", "/", 1}, "'a.b.c'"},
        {"substring_index none -", str_substr_idx, {ZH + ".b", "/", -1}, "'" + ZH + ".b'"},
        {"substring_index 0", str_substr_idx, {"a.b.c", ".", 0}, "''"},
        {"substrb", str_substrb2, {"abcdef", 3}, "'cdef'"},
        {"substrb far", str_substrb2, {"abc", 4}, "NULL"},
        {"substrb mb 2 5", str_substrb2, {ZH + WEN, 2}, "'  " + WEN + "'"},
        {"left", str_left, {"abc", 5}, "'abc'"},
        {"left 0", str_left, {"abc", 0}, "''"},
        {"right", str_right, {"abcdef", 2}, "'ef'"},
        {"right mb", str_right, {ZH + WEN + ZI, 2}, "'" + WEN + ZI + "'"},
        {"leftb 0", str_leftb, {"abc", 0}, "NULL"},
        {"leftb mb", str_leftb, {ZH, 2}, "'\xE4\xB8'"},
        {"rightb", str_rightb, {"abc", 2}, "'bc'"},
        {"length", str_len, {ZH}, "#1"},
        {"length empty", str_len, {""}, "#0"},
        {"lengthb", str_blen, {ZH}, "#3"},
        {"bit_length", str_bit_length, {"ab"}, "#16"},
    });
}

// The flag does not turn every empty result into NULL, so these rows record the choice function by
// function. A zero-length left or lpad gives NULL, but strpos still finds an empty search text at
// 1, and an rtrim that removes everything, btrim and split_part still return ''. Even substr is
// split: a start past the end gives '', a negative length gives NULL. A shared helper that applied
// one rule to all of them would break this table.
TEST(StrFunc, EmptyStringAsNull) {
    // Only the flag differs from the other UTF-8 tables, so a row repeated here shows its effect:
    // instr of an empty search text in "abc" changes from 1 to NULL.
    Session s(&lm_charset_utf8_general_ci, true);
    run_cases({
        {"instr empty", str_str_p2, {"abc", ""}, "NULL"},
        {"instr both empty", str_str_p2, {"", ""}, "NULL"},
        {"instr empty src", str_str_p2, {"", "a"}, "NULL"},
        {"strpos empty", str_strpos, {"abc", ""}, "#1"},
        {"strpos empty src", str_strpos, {"", "a"}, "#0"},
        {"substr far", str_substr2, {"abcdef", 8}, "''"},
        {"substr neg len", str_substr3, {"abcdef", 2, -1}, "NULL"},
        {"substring_index 0", str_substr_idx, {"a.b.c", ".", 0}, "NULL"},
        {"left 0", str_left, {"abc", 0}, "NULL"},
        {"lpad 0", str_lpad2, {"abc", 0}, "NULL"},
        {"lpad empty pad", str_lpad3, {"abc", 5, ""}, "NULL"},
        {"ltrim empty", str_ltrim, {""}, "NULL"},
        {"rtrim all", str_rtrim, {"   "}, "''"},
        {"btrim", str_btrim, {"", "x"}, "''"},
        {"concat", str_concat, {"", ""}, "NULL"},
        {"concat_ws", str_concat_ws, {",", ""}, "NULL"},
        {"split_part", str_split_part, {"", ",", 1}, "''"},
    });
}

// Pad lengths count characters, and a longer text loses its right end even in lpad: "abcdef"
// padded to 3 is 'abc'. The pad text is repeated from its first character and cut to fit, so "ab"
// padded right to 5 with "xy" needs three characters and gets "xyx". An empty pad text cannot
// lengthen anything, so "abc" stays as it is at length 5, but it is still cut at length 2.
TEST(StrFunc, PadTrimCaseReplace) {
    Session s(&lm_charset_utf8_general_ci, false);
    // The second argument of ltrim, rtrim and btrim is a set of characters: {x, y} strips "xyx"
    // from "xyxzab" and stops at z. str_trim2 accepts a single character, which may have several
    // bytes, and raises 978 for two. Translate pairs characters by position: from "ab" to "x" maps
    // a to x and drops b. When a character is listed twice the first pair wins, and an empty
    // target list gives NULL even with the flag off. Replace with a NULL search text returns the
    // source, while a NULL replacement deletes the matches.
    run_cases({
        {"lpad", str_lpad2, {"ab", 5}, "'   ab'"},
        {"rpad xy", str_rpad3, {"ab", 5, "xy"}, "'abxyx'"},
        {"lpad xy", str_lpad3, {"ab", 6, "xy"}, "'xyxyab'"},
        {"lpad cut", str_lpad3, {"abcdef", 3, "x"}, "'abc'"},
        {"rpad cut", str_rpad3, {"abcdef", 3, "x"}, "'abc'"},
        {"lpad same", str_lpad3, {"abc", 3, "x"}, "'abc'"},
        {"lpad 0", str_lpad2, {"abc", 0}, "''"},
        {"lpad -1", str_lpad2, {"abc", -1}, "''"},
        {"lpad empty pad", str_lpad3, {"abc", 5, ""}, "'abc'"},
        {"lpad empty pad cut", str_lpad3, {"abc", 2, ""}, "'ab'"},
        {"lpad mb", str_lpad3, {ZH + WEN, 3, ZI}, "'" + ZI + ZH + WEN + "'"},
        {"lpad huge", str_lpad3, {"a", 2000000000, "xy"}, "error 578"},
        {"ltrim", str_ltrim, {"  ab  "}, "'ab  '"},
        {"rtrim", str_rtrim, {"  ab  "}, "'  ab'"},
        {"ltrim set", str_ltrim2, {"xyxzab", "xy"}, "'zab'"},
        {"rtrim set", str_rtrim2, {"abxxyy", "xy"}, "'ab'"},
        {"btrim", str_btrim, {"xxaxx", "x"}, "'a'"},
        {"btrim all", str_btrim, {"xxx", "x"}, "''"},
        {"trim", str_trim, {"  a b  "}, "'a b'"},
        {"trim c", str_trim2, {"xxaxx", "x"}, "'a'"},
        {"trim two", str_trim2, {"xxaxx", "xy"}, "error 978"},
        {"trim mb", str_trim2, {ZH + "a" + ZH, ZH}, "'a'"},
        {"lower", str_lower, {"AbC"}, "'abc'"},
        {"upper empty", str_upper, {""}, "''"},
        {"initcap", initcap, {"hello WORLD-foo1bar"}, "'Hello World-Foo1bar'"},
        {"initcap empty", initcap, {""}, "NULL"},
        {"replace case", str_replace, {"aAbA", "a", "x"}, "'xxbx'"},
        {"replace null search", str_replace, {"abc", NUL(), "x"}, "'abc'"},
        {"replace empty search", str_replace, {"abc", "", "x"}, "'abc'"},
        {"replace null rep", str_replace, {"abc", "b", NUL()}, "'ac'"},
        {"replace 2", str_replace2, {"abc", "b"}, "'ac'"},
        {"replace empty src", str_replace, {"", "a", "b"}, "''"},
        {"replace no overlap", str_replace, {"aaa", "aa", "b"}, "'ba'"},
        {"translate drop", str_translate, {"abcabc", "ab", "x"}, "'xcxc'"},
        {"translate first", str_translate, {"abc", "aa", "xy"}, "'xbc'"},
        {"translate empty", str_translate, {"abc", "a", ""}, "NULL"},
        {"translate mb", str_translate, {ZH + "a", ZH, WEN}, "'" + WEN + "a'"},
    });
}

// A byte-wise hit counts only if it begins on a character boundary, so the search has to walk the
// text by characters or check where each hit lies.
TEST(StrFunc, ReplaceNeverSplitsAMultiByteCharacter) {
    {
        // In the straddle row D0 CE does occur at the second byte, but that is the trail of the
        // first character, so the text stays unchanged. In the trail row the last A matches "a"
        // without regard to case and is replaced, while the equal byte 41 inside the pair stays.
        // The literal is split before "A" because a hex escape would otherwise swallow the letter
        // as another digit.
        Session s(&lm_charset_gbk_chinese_ci, false);
        // 中文 is D6 D0 CE C4: the bytes D0 CE straddle the two characters
        run_cases({
            {"gbk straddle", str_replace, {"\xD6\xD0\xCE\xC4", "\xD0\xCE", "x"}, "'\xD6\xD0\xCE\xC4'"},
            {"gbk whole", str_replace, {"\xD6\xD0\xCE\xC4", "\xCE\xC4", "x"}, "'\xD6\xD0x'"},
            // a trail byte in the ASCII range is not a letter of its own
            {"gbk trail", str_replace, {"\x81\x41" "A", "a", "x"}, "'\x81\x41x'"},
        });
    }
    {
        // The subject is B3 5C 5C. The first 5C belongs to the character and must survive; the
        // second is a real backslash and becomes a slash.
        Session s(&lm_charset_big5_chinese_ci, false);
        // 許 is B3 5C: its trail byte is the backslash
        run_cases({{"big5 backslash", str_replace, {"\xB3\x5C\\", "\\", "/"}, "'\xB3\x5C/'"}});
    }
}

// Multi-byte text is trimmed, matched, translated and split by whole
// characters; results grow with the characters actually present.
TEST(StrFunc, MultiByteTextByCharacters) {
    // One character of four bytes, the longest form in UTF-8, so sizes worked out from one or
    // three bytes per character come out too small.
    const std::string GRIN = "\xF0\x9F\x98\x80";  // a 4-byte UTF-8 character
    {
        Session s(&lm_charset_utf8_general_ci, false);
        // The expected text is 160 bytes made from a 40-byte subject, so a result buffer sized by
        // the source would overflow.
        std::string grins;
        for (int i = 0; i < 40; i++) grins += GRIN;
        // The lpad row asks for 600,000,000 characters, which fits in an int, but at four bytes
        // each that is about 2.4 billion bytes and does not, so the size check has to use a wider
        // type. In the stray byte row AD is the last byte of ZH; trimming by bytes would leave a
        // broken character behind.
        run_cases({
            {"translate to 4 bytes", str_translate, {std::string(40, 'a'), "a", GRIN}, "'" + grins + "'"},
            {"lpad 4-byte pad too long", str_lpad3, {"a", 600000000, GRIN}, "error 578"},
            {"rtrim stray byte", str_rtrim2, {"a" + ZH, "\xAD"}, "'a" + ZH + "'"},
            {"trim by character", str_trim2, {ZH + "a" + ZH, ZH}, "'a'"},
            {"btrim mb set", str_btrim, {WEN + ZH + "a" + ZH + WEN, ZH + WEN}, "'a'"},
        });
        // A long text without a match: no worst-case reservation.
        std::string big(1 << 20, 'x');
        // The subject has 1,048,576 bytes. In the second call below each of them matches, and
        // 1,100 bytes per match make 1,153,433,600, above the 1 GiB limit of 1,073,741,824.
        Out o = run(str_replace, {big, "y", std::string(1000, 'z')});
        // The error code is checked apart from the text, so a refused call shows up as an error
        // and not just as a wrong result.
        EXPECT_EQ(0, o.err);
        EXPECT_EQ(big, o.s);
        // Matches that would make more than 1 GiB: 963, counted before
        // anything is built.
        EXPECT_EQ(963, run(str_replace, {big, "x", std::string(1100, 'z')}).err);
    }
    {
        // The split rows cut "x", backslash, 81 5C, "y" from the right. The 5C inside the pair is
        // no delimiter, so field -1 is 81 5C y, field -2 is x and field -3 is empty. In the
        // initcap row 81 61 keeps its bytes, since raising 61 to 41 would make another character,
        // and the letter after it starts a new word. A lone lead byte in a trim set matches no
        // whole character.
        Session s(&lm_charset_gbk_chinese_ci, false);
        // 丄 is 81 41 and 乤 81 61: trail bytes in the ASCII letter range
        run_cases({
            {"gbk rtrim trail", str_rtrim2, {"\x81\x41", "A"}, "'\x81\x41'"},
            {"gbk initcap trail", initcap, {"\x81\x61" "ab \x81\x41" "CD"}, "'\x81\x61" "Ab \x81\x41" "Cd'"},
            {"gbk ltrim lead", str_ltrim2, {"\x81\x41" "b", "\x81"}, "'\x81\x41" "b'"},
            {"gbk btrim whole", str_btrim, {"\x81\x41" "b" "\x81\x41", "\x81\x41"}, "'b'"},
            {"gbk replace no fold in trail", str_replace, {"\x81\x61", "\x81\x41", "x"}, "'\x81\x61'"},
            {"gbk replace folds ascii", str_replace, {"\x81\x61" "a", "\x81\x61" "A", "x"}, "'x'"},
            {"gbk split back", str_split_part, {"x\\\x81\x5Cy", "\\", -1}, "'\x81\x5Cy'"},
            {"gbk split back 2", str_split_part, {"x\\\x81\x5Cy", "\\", -2}, "'x'"},
            {"gbk split back 3", str_split_part, {"x\\\x81\x5Cy", "\\", -3}, "''"},
        });
    }
    {
        // The four-byte characters of GB18030 have ASCII digits as their second and fourth bytes,
        // so 81 30 81 30 ends in the byte of "0".
        Session s(&lm_charset_gb18030_chinese_ci, false);
        // Looking at the last byte alone cannot tell a real zero from the tail of a character. In
        // the second row the two real zeros go and trimming stops at the character, although its
        // last byte is also 30.
        run_cases({
            {"gb18030 rtrim 0", str_rtrim2, {"a\x81\x30\x81\x30", "0"}, "'a\x81\x30\x81\x30'"},
            {"gb18030 rtrim after", str_rtrim2, {"\x81\x30\x81\x30" "00", "0"}, "'\x81\x30\x81\x30'"},
        });
    }
}

// Concat skips NULL arguments and gives NULL only when nothing else is left. In concat_ws a NULL
// item also drops its separator, while an empty item keeps it: a, NULL, b gives 'a,b' but a, '', b
// gives 'a,,b'. A NULL separator makes the whole result NULL.
TEST(StrFunc, ConcatRepeatSplice) {
    Session s(&lm_charset_utf8_general_ci, false);
    // Overlay resumes the source at start plus length, so start 3 with length -1 resumes at 2 and
    // repeats the b: 'ab', 'X', 'bcdef'. With 2 and 2147483647 that sum leaves the 32-bit range
    // and raises 73. Stuff returns the source unchanged for a start outside the text or a negative
    // length. Split_part gives '' if the delimiter does not occur, even for field 1, but the whole
    // text for an empty delimiter. Strings holding a zero byte are built with an explicit length,
    // since the plain constructor stops at the zero.
    run_cases({
        {"concat", str_concat, {"a", NUL(), "b"}, "'ab'"},
        {"concat nulls", str_concat, {NUL(), NUL()}, "NULL"},
        {"concat empty", str_concat, {"", ""}, "''"},
        {"concat none", str_concat, {}, "error 604"},
        {"concat zero kept", str_concat, {std::string("a\0", 2), "b"}, std::string("'a\0b'", 5)},
        {"concat_ws", str_concat_ws, {",", "a", NUL(), "b"}, "'a,b'"},
        {"concat_ws empty", str_concat_ws, {",", "a", "", "b"}, "'a,,b'"},
        {"concat_ws null sep", str_concat_ws, {NUL(), "a"}, "NULL"},
        {"concat_ws all null", str_concat_ws, {",", NUL()}, "NULL"},
        {"concat_ws one", str_concat_ws, {","}, "error 604"},
        {"repeat", str_replicate, {"ab", 3}, "'ababab'"},
        {"repeat 0", str_replicate, {"ab", 0}, "NULL"},
        {"repeat empty", str_replicate, {"", 5}, "''"},
        {"repeat huge", str_replicate, {"ab", 600000000}, "error 1371"},
        {"space", str_space, {3}, "'   '"},
        {"space 0", str_space, {0}, "''"},
        {"space big", str_space, {60001}, "NULL"},
        {"space null", str_space, {NUL()}, "error 578"},
        {"reverse", str_reverse, {"abc"}, "'cba'"},
        {"reverse mb", str_reverse, {ZH + WEN}, "'" + WEN + ZH + "'"},
        {"stuff", str_stuff, {"abcdef", 2, 3, "XY"}, "'aXYef'"},
        {"stuff tail", str_stuff, {"abcdef", 5, 10, "XY"}, "'abcdXY'"},
        {"stuff past", str_stuff, {"abc", 4, 1, "X"}, "'abc'"},
        {"stuff 0", str_stuff, {"abc", 0, 1, "X"}, "'abc'"},
        {"stuff neg", str_stuff, {"abc", 1, -1, "X"}, "'abc'"},
        {"stuff mb", str_stuff, {ZH + WEN + ZI, 2, 1, "X"}, "'" + ZH + "X" + ZI + "'"},
        {"overlay", str_overlay, {"abcdef", "XY", 3, 2}, "'abXYef'"},
        {"overlay 3", str_overlay1, {"abcdef", "XY", 3}, "'abXYef'"},
        {"overlay end", str_overlay, {"abcdef", "XY", 7, 1}, "'abcdefXY'"},
        {"overlay neg", str_overlay, {"abcdef", "X", 3, -1}, "'abXbcdef'"},
        {"overlay 0", str_overlay, {"abc", "X", 0, 1}, "error 1405"},
        {"overlay wrap", str_overlay, {"abc", "X", 2, 2147483647}, "error 73"},
        {"split 2", str_split_part, {"a,b,c", ",", 2}, "'b'"},
        {"split 3", str_split_part, {"a,b,c", ",", 3}, "'c'"},
        {"split 4", str_split_part, {"a,b,c", ",", 4}, "''"},
        {"split -1", str_split_part, {"a,b,c", ",", -1}, "'c'"},
        {"split -3", str_split_part, {"a,b,c", ",", -3}, "'a'"},
        {"split none", str_split_part, {"abc", ",", 1}, "''"},
        {"split empty delim", str_split_part, {"abc", "", 1}, "'abc'"},
        {"split 0", str_split_part, {"a,b", ",", 0}, "error 1341"},
    });
}

// Field and find_in_set ignore case here and report the first hit, counted from 1, with 0 for
// none. A search text containing a comma can never equal an item of a comma-separated list.
TEST(StrFunc, ListsCodesBases) {
    Session s(&lm_charset_utf8_general_ci, false);
    // Conv reads digits up to the first invalid one and works on 64 bits: -1 becomes sixteen F
    // digits, while negative bases keep the sign. Chr takes the number as bytes and wants a single
    // character: E4 B8 AD is one, but 16706 is 41 42, two letters, and fails. Inet_aton puts the
    // last part in the lowest byte, so "1.2" is 1 * 256 + 2 = 258. Contains treats its second
    // argument as a pattern, so "a_c" matches "abc".
    run_cases({
        {"field", str_field, {"b", "a", "b", "b"}, "#2"},
        {"field none", str_field, {"z", "a", "b"}, "#0"},
        {"field null", str_field, {NUL(), "a"}, "#0"},
        {"field caseless", str_field, {"B", "a", "b"}, "#2"},
        {"field few", str_field, {"a"}, "error 604"},
        {"elt", str_elt, {2, "a", "b", "c"}, "'b'"},
        {"elt 0", str_elt, {0, "a"}, "NULL"},
        {"elt 4", str_elt, {4, "a", "b", "c"}, "NULL"},
        {"elt null", str_elt, {NUL(), "a"}, "NULL"},
        {"find_in_set", find_in_set, {"B", "a,b,c"}, "#2"},
        {"find_in_set none", find_in_set, {"d", "a,b,c"}, "#0"},
        {"find_in_set empty item", find_in_set, {"", "a,,b"}, "#2"},
        {"find_in_set comma", find_in_set, {"a,b", "a,b"}, "#0"},
        {"find_in_set empty list", find_in_set, {"a", ""}, "#0"},
        {"num_nulls", num_nulls, {NUL(), "a", NUL()}, "#2"},
        {"num_nonnulls", num_nonnulls, {NUL(), "a", NUL()}, "#1"},
        {"strcmp", str_strcmp, {"a", "b"}, "#-1"},
        {"starts_with", str_starts_with, {"abc", "ab"}, "#1"},
        {"starts_with longer", str_starts_with, {"ab", "abc"}, "#0"},
        {"starts_with empty", str_starts_with, {"abc", ""}, "#1"},
        {"contains", str_contains, {"abc", "b"}, "#1"},
        {"contains wildcard", str_contains, {"abc", "a_c"}, "#1"},
        {"contains empty", str_contains, {"abc", ""}, "#1"},
        {"ascii", char_ascii, {"A"}, "#65"},
        {"ascii empty", char_ascii, {""}, "NULL"},
        {"chr", int_to_char, {Val::i8(65)}, "'A'"},
        {"chr 0", int_to_char, {Val::i8(0)}, std::string("'\0'", 3)},
        {"chr neg", int_to_char, {Val::i8(-1)}, "error 578"},
        {"chr mb", int_to_char, {Val::i8(0xE4B8AD)}, "'" + ZH + "'"},
        {"chr two", int_to_char, {Val::i8(16706)}, "error 578"},
        {"hex", vc2hex, {"AB"}, "'4142'"},
        {"unhex", hex2char, {"4142"}, "'AB'"},
        {"unhex odd", hex2char, {"141"}, "'\x01\x41'"},
        {"unhex bad", hex2char, {"4G"}, "NULL"},
        {"conv", nbase_to_nbase, {"255", Val::i1(10), Val::i1(16)}, "'FF'"},
        {"conv hex", nbase_to_nbase, {"ff", Val::i1(16), Val::i1(10)}, "'255'"},
        {"conv -1", nbase_to_nbase, {"-1", Val::i1(10), Val::i1(16)}, "'FFFFFFFFFFFFFFFF'"},
        {"conv signed", nbase_to_nbase, {"-1", Val::i1(-10), Val::i1(-16)}, "'-1'"},
        {"conv stop", nbase_to_nbase, {"12x", Val::i1(10), Val::i1(10)}, "'12'"},
        {"conv none", nbase_to_nbase, {"x", Val::i1(10), Val::i1(10)}, "'0'"},
        {"conv 37", nbase_to_nbase, {"1", Val::i1(10), Val::i1(37)}, "NULL"},
        {"conv 1", nbase_to_nbase, {"1", Val::i1(1), Val::i1(10)}, "NULL"},
        {"inet_aton", inet4_aton, {"10.0.0.1"}, "#167772161"},
        {"inet_aton 2", inet4_aton, {"1.2"}, "#258"},
        {"inet_aton dots", inet4_aton, {"1.2.3.4.5"}, "error 71"},
        {"inet_aton 256", inet4_aton, {"256.1.1.1"}, "error 71"},
        {"inet_aton space", inet4_aton, {" 1.2.3.4"}, "NULL"},
    });
    // This session is opened while s is still alive and takes over from here on, so the UTF-8
    // table has to run before it. It is destroyed first, ahead of s.
    Session g(&lm_charset_gbk_chinese_ci, false);
    // Ascii returns all bytes of the first character as one number, high byte first: B0 A1 is 176
    // * 256 + 161 = 45217.
    run_cases({{"ascii gbk", char_ascii, {"\xB0\xA1"}, "#45217"}});
}

}  // namespace
