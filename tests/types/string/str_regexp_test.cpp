// Regular-expression functions: results, options, positions in multi-byte
// sessions, and the errors 1075, 1436, 702 and 578.
#include "str_test.h"

namespace {

const std::string ZH = "\xE4\xB8\xAD";

// The digit in a function name is its number of arguments. The functions disagree on bad
// positions: count raises 702 for 0, replace raises 578 for 0 and for NULL, and instr moves -5 up
// to the first character. Checks also come in a fixed order: a NULL subject hides the bad option
// letter in regexp_like3, but a negative occurrence in regexp_replace5 is an error even when the
// subject is NULL.
TEST(StrRegexp, Functions) {
    SessCs s(&lm_charset_utf8_general_ci);
    // This makes a NULL or empty option text mean caseless matching. The two-argument regexp_like2
    // stays case-sensitive all the same.
    Setting<bool> cs(cata_case_sensitive, false);
    // A reference in the replacement takes one digit, so \12 is group 1 followed by a 2, and \n
    // and \0 are copied as written. After an empty match the search moves on by a whole character:
    // x* matches "abc" four times, at each character and at the end, and ZH + ZH gets three
    // dashes, none inside a character. The dot matches a newline by default in replace, but not
    // with option c.
    run_cases({
        {"like 2 case-sensitive", regexp_like2, {"ABC", "abc"}, "#0"},
        {"like null mp", regexp_like3, {"ABC", "abc", NUL()}, "#1"},
        {"like empty mp", regexp_like3, {"ABC", "abc", ""}, "#1"},
        {"like c", regexp_like3, {"ABC", "abc", "c"}, "#0"},
        {"like ci", regexp_like3, {"ABC", "abc", "ci"}, "#1"},
        {"like bad letter", regexp_like3, {"abc", "a", "k"}, "error 578"},
        {"like upper I", regexp_like3, {"abc", "a", "I"}, "error 578"},
        {"like null first", regexp_like3, {NUL(), "a", "k"}, "NULL"},
        {"like empty", regexp_like2, {"", "^$"}, "#1"},
        {"like bad pattern", regexp_like2, {"abc", "a("}, "error 1075"},
        {"count", regexp_count2, {"aaa", "a"}, "#3"},
        {"count empty matches", regexp_count2, {"abc", "x*"}, "#4"},
        {"count empty src", regexp_count2, {"", "a"}, "NULL"},
        {"count empty pattern", regexp_count2, {"abc", ""}, "NULL"},
        {"count pos 0", regexp_count3, {"abc", "a", 0}, "error 702"},
        {"count pos null", regexp_count3, {"abc", "a", NUL()}, "NULL"},
        {"count pos 2", regexp_count3, {"aaa", "a", 2}, "#2"},
        {"instr", regexp_instr4, {"abcabc", "b", 1, 2}, "#5"},
        // an empty match is found again by every pass: no 2^31 searches
        {"instr empty huge occurrence", regexp_instr4, {"abc", "", 2, 2147483647}, "#2"},
        {"instr none", regexp_instr2, {"abc", "z"}, "#0"},
        {"instr pos low", regexp_instr3, {"abc", "b", -5}, "#2"},
        {"instr pos far", regexp_instr3, {"abc", "b", 10}, "#0"},
        {"instr mb", regexp_instr2, {ZH + "b", "b"}, "#2"},
        {"instr empty", regexp_instr2, {"", "x*"}, "#1"},
        {"substr", regexp_substr4, {"abcabc", "b.", 1, 2}, "'bc'"},
        {"substr empty match", regexp_substr2, {"abc", "x*"}, "NULL"},
        {"substr empty src", regexp_substr2, {"", "x*"}, "NULL"},
        {"replace 2", regexp_replace2, {"a1b2", "[0-9]"}, "'ab'"},
        {"replace occ", regexp_replace5, {"aaa", "a", "b", 1, 2}, "'aba'"},
        {"replace null rep", regexp_replace3, {"abc", "b", NUL()}, "NULL"},
        {"replace null pos", regexp_replace4, {"abc", "b", "x", NUL()}, "error 578"},
        {"replace pos 0", regexp_replace4, {"abc", "b", "x", 0}, "error 578"},
        {"replace neg occ", regexp_replace5, {NUL(), "b", "x", 1, -1}, "error 578"},
        {"replace empty src", regexp_replace3, {"", "a", "b"}, "NULL"},
        {"replace all away", regexp_replace3, {"aaa", "a", ""}, "''"},
        {"replace refs", regexp_replace3, {"abc", "(b)", "[\\1\\1]"}, "'a[bb]c'"},
        {"replace backslash", regexp_replace3, {"abc", "b", "\\\\"}, "'a\\c'"},
        {"replace \\n", regexp_replace3, {"abc", "b", "\\n"}, "'a\\nc'"},
        {"replace \\0", regexp_replace3, {"abc", "b", "\\0"}, "'a\\0c'"},
        {"replace swap", regexp_replace3, {"abc", "(b)(c)", "\\2\\1"}, "'acb'"},
        {"replace one digit", regexp_replace3, {"abc", "(b)", "\\12"}, "'ab2c'"},
        {"replace empty matches", regexp_replace3, {"ab", "x*", "-"}, "'-a-b-'"},
        {"replace mb empty", regexp_replace3, {ZH + ZH, "x*", "-"}, "'-" + ZH + "-" + ZH + "-'"},
        {"replace dotall default", regexp_replace3, {"a\nb", ".", "x"}, "'xxx'"},
        {"replace dot c", regexp_replace6, {"a\nb", ".", "x", 1, 0, "c"}, "'x\nx'"},
        {"replace from pos", regexp_replace4, {"aaa", "a", "b", 2}, "'abb'"},
    });
}

// The same call answers 1 in the Functions table, so the default must be read from the setting on
// each call and not fixed once.
TEST(StrRegexp, CaseSensitiveCatalogTurnsDefaultCaselessOff) {
    SessCs s(&lm_charset_utf8_general_ci);
    Setting<bool> cs(cata_case_sensitive, true);
    run_cases({{"like null mp", regexp_like3, {"ABC", "abc", NUL()}, "#0"}});
}

TEST(StrRegexp, GbkSessionSearchesConvertedText) {
    SessCs s(&lm_charset_gbk_chinese_ci);
    // GBK bytes of two characters, kept local so they are not mixed up with the UTF-8 constant ZH
    // above.
    const std::string zh = "\xD6\xD0", wen = "\xCE\xC4";
    // Positions count session characters, not bytes: the b after two characters is at 3, although
    // it is the fifth byte. Texts have to come back in GBK.
    run_cases({
        {"instr", regexp_instr2, {zh + wen + "b", "b"}, "#3"},
        {"substr", regexp_substr2, {"a" + zh + wen, "[^a]+"}, "'" + zh + wen + "'"},
        {"replace", regexp_replace3, {zh + "a" + wen, "a", zh}, "'" + zh + zh + wen + "'"},
        {"like", regexp_like2, {zh, "^.$"}, "#1"},
        // A lead byte before a blank forms no character: it is carried
        // through and counts as one session character.
        {"stray instr", regexp_instr2, {"\x81 xb", "b"}, "#4"},
        {"stray substr", regexp_substr2, {"a\x81 b", "a. "}, "'a\x81 '"},
        {"stray replace", regexp_replace3, {"\x81 a" + zh, "a", "b"}, "'\x81 b" + zh + "'"},
        {"stray in pattern", regexp_instr2, {"xx\x81 ", "\x81"}, "#3"},
    });
}

// The whole match and 30 groups need 31 pairs of offsets, more than a small fixed array would
// hold.
TEST(StrRegexp, ManyGroupsStillMatch) {
    // 30 capturing groups that all take part: the offset vector is sized
    // from the pattern, so every function sees the match.
    SessCs s(&lm_charset_utf8_general_ci);
    std::string pat, src;
    // Pattern and subject grow together, so one match uses up the whole text; that is why count
    // gives 1 and replace leaves a single x.
    for (int i = 0; i < 30; i++) {
        pat += "(a)";
        src += "a";
    }
    run_cases({
        {"like", regexp_like2, {src, pat}, "#1"},
        {"count", regexp_count2, {src, pat}, "#1"},
        {"instr", regexp_instr2, {src, pat}, "#1"},
        {"substr", regexp_substr2, {src, pat}, "'" + src + "'"},
        {"replace", regexp_replace3, {src, pat, "x"}, "'x'"},
    });
}

// An answer of 0, or the unchanged text from replace, would look like a finished search without a
// match.
TEST(StrRegexp, ResourceLimitsRaiseInsteadOfNoMatch) {
    // Catastrophic backtracking runs into the match or recursion limit: the
    // search did not finish, so no function may answer as if nothing matched.
    SessCs s(&lm_charset_utf8_general_ci);
    std::string src(40, 'a');
    // The b makes the final $ fail. Without it the first attempt would match and no limit would be
    // reached.
    src += "b";
    // The nested plus signs can divide a run of 40 letters in 2^39 ways, and each of them fails
    // only at the b.
    const char* pat = "^(a+)+$";
    run_cases({
        {"like", regexp_like2, {src, pat}, "error 1436"},
        {"count", regexp_count2, {src, pat}, "error 1436"},
        {"instr", regexp_instr2, {src, pat}, "error 1436"},
        {"substr", regexp_substr2, {src, pat}, "error 1436"},
        {"replace", regexp_replace3, {src, pat, "x"}, "error 1436"},
    });
}

}  // namespace
