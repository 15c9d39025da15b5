// The lexer and the keyword table: tokens, values, positions and errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "charset/charset.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/gram_gen.h"
#include "session/dbc.h"
#include "sql/parser.h"
#include "memory/xvector.h"
#include "storage/heap.h"
#include "storage/row.h"

// The session layer's answer, as the test sets it.
static int32_t g_mode;
int32_t dbc_compat_mode(DBC*) { return g_mode; }

namespace {

// A session record with the test's keyword filter.
struct Session {
    DBC dbc{};
    Session(int32_t mode, const char* filter = nullptr) {
        g_mode = mode;
        dbc.keyword_filter = (char*)filter;
        curr_thd()->dbc = &dbc;
    }
    ~Session() {
        curr_thd()->dbc = nullptr;
        g_mode = 0;
    }
};

// The keyword of a token; of two words sharing one, the token's own.
const char* keyword_text(int tok) {
    static const char* const aliases[] = {"ANALYSE", "EXEC", "ELSEIF", "TOPOVERLAPS", "CHAR"};
    const char* found = nullptr;
    for (const ScanKeyword& k : ScanKeywords) {
        if (k.token != tok) continue;
        bool alias = false;
        for (const char* a : aliases) alias |= strcmp(a, k.text) == 0;
        if (!found || !alias) found = k.text;
    }
    return found;
}

std::string show(int tok, const PSQL_YYSTYPE& v) {
    switch (tok) {
    case TK_IDENT: return std::string("I:") + v.str;
    case TK_ICONST: return "i:" + std::to_string(v.ival);
    case TK_FCONST: return std::string("f:") + v.str;
    case TK_SCONST: return std::string("s:") + v.str;
    case TK_HEXCONST: return std::string("x:") + v.str;
    case TK_BITCONST: return std::string("b:") + v.str;
    case TK__HINT_TEXT: return std::string("hint:") + v.str;
    case TK_Op: return std::string("op:") + v.str;
    case TK_NE: return "NE";
    case TK_LE: return "LE";
    case TK_GE: return "GE";
    case TK_TYPECAST: return "::";
    case TK_ASSIGN: return ":=";
    case TK_TWO_DOT: return "..";
    case TK__O_JOIN: return "(+)";
    case TK_UNIONJOIN: return "UNIONJOIN";
    default: break;
    }
    if (tok < 256) return std::string(1, (char)tok);
    const char* k = keyword_text(tok);
    return std::string("K:") + (k ? k : "?") + "(" + (v.str ? v.str : "") + ")";
}

LexInfo start(const char* text, const CharSet* cs = &lm_charset_utf8_general_ci) {
    LexInfo info;
    memset(&info, 0, sizeof info);
    info.thd = curr_thd();
    info.client = 1;
    info.charset = cs;
    info.text = info.token = info.cursor = text;
    return info;
}

// The tokens of a text through next_token (or base_yylex), blank-separated.
std::string lex(const char* text, bool stream = false, const CharSet* cs = &lm_charset_utf8_general_ci) {
    LexInfo info = start(text, cs);
    std::string out;
    for (int n = 0; n < 100; n++) {
        PSQL_YYSTYPE v;
        v.ptr = nullptr;
        PSQL_YYLTYPE loc;
        int tok = stream ? base_yylex(&v, &loc, &info) : next_token(&info, &v, &loc);
        if (!tok) break;
        if (!out.empty()) out += ' ';
        out += show(tok, v);
    }
    curr_thd()->dml_flag = 0;
    curr_thd()->prev_token = 0;
    return out;
}

// The error index a text raises, 0 when it lexes.
int lex_error(const char* text, const CharSet* cs = &lm_charset_utf8_general_ci) {
    clear_thd_error();
    try {
        lex(text, false, cs);
    } catch (LMEx1& e) {
        return e.idx;
    }
    return 0;
}

TEST(Lexer, TokensAndValues) {
    struct Case {
        const char* text;
        const char* tokens;
    } cases[] = {
        {"SELECT a FROM t", "K:SELECT(SELECT) I:A K:FROM(FROM) I:T"},
        {"select Select SELECT", "K:SELECT(SELECT) K:SELECT(SELECT) K:SELECT(SELECT)"},
        {"ANALYSE exec ELSEIF topoverlaps", "K:ANALYZE(ANALYSE) K:EXECUTE(EXEC) K:ELSIF(ELSEIF) K:AOVERLAPS(TOPOVERLAPS)"},
        {"TRIM XMLAGG EXTRACTVALUE EXIST", "I:TRIM I:XMLAGG I:EXTRACTVALUE I:EXIST"},
        {"2147483647 2147483648 00000000001 123456789", "i:2147483647 f:2147483648 f:00000000001 i:123456789"},
        {"1.5e-3 1e 1d 1.5d 1f .5 1.", "f:1.5e-3 f:1e f:1 f:1.5 f:1 f:.5 f:1."},
        {"1..10 1...5", "i:1 .. i:10 i:1 .. i:5"},
        {"12abc", "i:12 I:ABC"},
        {"'it''s' N'a' M'b' q'[x'y]' Q'!a!'", "s:it's s:a s:b s:x'y s:a"},
        {"'ab' 'cd'", "s:ab s:cd"},
        {"x'0aFH1' X'ff' H'1' b'0101' B''", "x:0aF1 x:ff x:1 b:0101 b:"},
        {"\"a.b\" \"  sp  \" \"q\"\"x\" `bq` \"Mixed\"", "I:a\x01" "b I:sp I:q\"x I:bq I:Mixed"},
        {"a(+) b( +)", "I:A (+) I:B ( + )"},
        {"a--comment\nb a/*x*/b", "I:A I:B I:A I:B"},
        {"a--b", "I:A"},
        {"/*+ INDEX(t i) */ select", "hint: INDEX(t i)  K:SELECT(SELECT)"},
        {"<> != <= >= << <<| <-> :: := ~ ~= # ## || ->> ?-| @@ @-@ &<|",
         "NE NE LE GE < < op:<<| op:<-> :: := ~ op:~= op:# op:## op:|| op:->> op:?-| op:@@ op:@-@ op:&<|"},
        {"% ) * , ; = [ ] ^ { } \\ ? @ . :", "% ) * , ; = [ ] ^ { } \\ ? @ . :"},
        {"a$b_1 $x", "I:A$B_1 I:$X"},
        {"abN'x'", "I:AB s:x"},
    };
    for (const Case& c : cases) EXPECT_EQ(lex(c.text), c.tokens) << c.text;
}

TEST(Lexer, FoldingFollowsTheCompatibleMode) {
    EXPECT_EQ(lex("Sel a"), "I:SEL I:A");
    {
        Session s(3);  // POSTGRESQL
        EXPECT_EQ(lex("SELECT Ab FROM T"), "K:SELECT(select) I:ab K:FROM(from) I:t");
    }
    {
        Session s(2);  // MYSQL: names as typed, keywords still found
        EXPECT_EQ(lex("select Ab FROM T"), "K:SELECT(select) I:Ab K:FROM(FROM) I:T");
        EXPECT_EQ(lex("\"text\""), "s:text");  // a client's double quote is a string
    }
    {
        Session s(1);  // ORACLE
        EXPECT_EQ(lex("ab"), "I:AB");
    }
}

TEST(Lexer, BackslashEscapes) {
    EXPECT_EQ(lex("'a\\nb'"), "s:a\\nb");
    backslash_escapes = true;
    EXPECT_EQ(lex("'a\\nb' 'a\\%' 'a\\'b' 'x\\qy' 'a\\tb'"), "s:a\nb s:a\\% s:a'b s:xqy s:a\tb");
    backslash_escapes = false;
}

TEST(Lexer, IdentifierLengths) {
    std::string ok(127, 'a'), bad(128, 'a');
    EXPECT_EQ(lex_error(ok.c_str()), 0);
    EXPECT_EQ(lex_error(bad.c_str()), 586);
    // A quoted body may hold 128 bytes before conversion but not 129; the
    // name itself must still fit 127 bytes.
    EXPECT_EQ(lex_error(("\"" + std::string(127, 'a') + "\"").c_str()), 0);
    EXPECT_EQ(lex_error(("\"" + std::string(128, 'a') + "\"").c_str()), 586);
    // 127 bytes of UTF-8: a multibyte name is counted in bytes.
    std::string han;
    for (int i = 0; i < 42; i++) han += "\xE4\xB8\xAD";  // 126 bytes
    EXPECT_EQ(lex_error((han + "a").c_str()), 0);
    EXPECT_EQ(lex_error((han + "ab").c_str()), 586);
    // A GBK name is counted in the bytes it has once converted: 43 GBK
    // characters are 86 bytes as typed but 129 in UTF-8, plain or quoted.
    std::string gbk;
    for (int i = 0; i < 42; i++) gbk += "\xD6\xD0";
    EXPECT_EQ(lex_error((gbk + "a").c_str(), &lm_charset_gbk_chinese_ci), 0);
    EXPECT_EQ(lex_error((gbk + "\xD6\xD0").c_str(), &lm_charset_gbk_chinese_ci), 586);
    EXPECT_EQ(lex_error(("\"" + gbk + "\xD6\xD0\"").c_str(), &lm_charset_gbk_chinese_ci), 586);
}

TEST(Lexer, Errors) {
    struct Case {
        const char* text;
        int err;
    } cases[] = {
        {"a \x01 b", 584},       {"q'#abc#'", 584},   {"/* open", 585}, {"/*+ hint", 585},
        {"\"\"", 588},           {"\"   \"", 588},     {"\"abc", 591},   {"'abc", 592},
        {"x'ab", 592},           {"q'(abc", 592},     {"x'0g'", 93},    {"b'012'", 1368},
        {"B'0 1'", 1368},        {"\"a\nb\"", 1369},  {"\"a\rb\"", 1369}, {"\"a%b\"", 1011},
    };
    for (const Case& c : cases) EXPECT_EQ(lex_error(c.text), c.err) << c.text;
    // A GBK name whose only character has no Unicode mapping converts to
    // nothing: an empty identifier.
    EXPECT_EQ(lex_error("\xFE\x80", &lm_charset_gbk_chinese_ci), 593);
    EXPECT_EQ(lex_error("a\xFE\x80", &lm_charset_gbk_chinese_ci), 0);
    // The error of a quoted name names the token being scanned.
    lex_error("a\n  \"b%\"");
    EXPECT_EQ(curr_thd()->src_pos, 2 << 16 | 2);
    EXPECT_EQ(curr_thd()->src_off, 4);
}

TEST(Lexer, PositionsAcrossLines) {
    LexInfo info = start("SELECT\n  a,\n'x\ny' b");
    struct Want {
        int start_off, start_pos, end_off, end_pos;
    } want[] = {
        // The first token keeps a position: lines count from 1, so no
        // real position is the "none" of 0.
        {0, 1 << 16, 6, 1 << 16 | 6},       // SELECT
        {9, 2 << 16 | 2, 10, 2 << 16 | 3},  // a
        {10, 2 << 16 | 3, 11, 2 << 16 | 4}, // ,
        {12, 3 << 16, 17, 4 << 16 | 2},    // 'x\ny'
        {18, 4 << 16 | 3, 19, 4 << 16 | 4}, // b
    };
    for (const Want& w : want) {
        PSQL_YYSTYPE v;
        PSQL_YYLTYPE loc;
        ASSERT_NE(next_token(&info, &v, &loc), 0);
        EXPECT_EQ(loc.start_off, w.start_off);
        EXPECT_EQ(loc.start_pos, w.start_pos);
        EXPECT_EQ(loc.end_off, w.end_off);
        EXPECT_EQ(loc.end_pos, w.end_pos);
    }
    // The previous positions follow the tokens.
    EXPECT_EQ(info.prev_start_pos, 3 << 16);
    EXPECT_EQ(info.prev_end_pos, 4 << 16 | 2);
}

TEST(Lexer, GbkFullWidthBlankSeparates) {
    EXPECT_EQ(lex("SELECT\xA1\xA1" "a", false, &lm_charset_gbk_chinese_ci), "K:SELECT(SELECT) I:A");
    // A GBK name is converted to UTF-8 (U+4E2D is D6D0 in GBK).
    EXPECT_EQ(lex("\xD6\xD0", false, &lm_charset_gbk_chinese_ci), "I:\xE4\xB8\xAD");
}

TEST(Lexer, KeywordFilterAppliesAfterTheFirstDmlKeyword) {
    Session s(0, ",TYPE,LEVEL,");
    EXPECT_EQ(lex("TYPE SELECT type FROM t", true), "K:TYPE(TYPE) K:SELECT(SELECT) I:TYPE K:FROM(FROM) I:T");
}

TEST(Keywords, TableIsSortedAndComplete) {
    int reserved = 0;
    for (int i = 0; i < SCAN_KEYWORD_NUM; i++) {
        reserved += ScanKeywords[i].reserved;
        if (i) {
            EXPECT_LT(strcmp(ScanKeywords[i - 1].text, ScanKeywords[i].text), 0);
        }
        EXPECT_EQ(scan_keyword_lookup(ScanKeywords[i].text), &ScanKeywords[i]);
    }
    EXPECT_EQ(reserved, 169);
    EXPECT_EQ(scan_keyword_lookup("all")->reserved, 1);
    EXPECT_EQ(scan_keyword_lookup("TRUE")->reserved, 0);
    EXPECT_EQ(scan_keyword_lookup("False")->reserved, 1);
    EXPECT_EQ(scan_keyword_lookup("CHAR")->token, TK_CHARACTER);
    EXPECT_EQ(scan_keyword_lookup("CONTEXT")->token, TK__CONTXT);
    EXPECT_EQ(scan_keyword_lookup("SELECTX"), nullptr);
    EXPECT_EQ(scan_keyword_lookup("SELEC"), nullptr);
    EXPECT_EQ(scan_keyword_lookup("\xC3\xA9"), nullptr);
    init_lexer_keyword();
    EXPECT_EQ(keyword_num, 613);
    // SYS_KEYWORDS: every entry in table order, 169 reserved.
    XVector<SRow*> rows;
    sys_keywords(curr_mem(), rows);
    ASSERT_EQ(rows.count, 613);
    int reserved_rows = 0;
    for (int32_t i = 0; i < rows.count; i++) {
        int len = 0;
        uint8_t* text = srow_col_at(rows[i], 0, len);
        EXPECT_EQ(std::string((const char*)text, (size_t)len), ScanKeywords[i].text);
        reserved_rows += *srow_col_at(rows[i], 1, len);
    }
    EXPECT_EQ(reserved_rows, 169);
    keyword_num = 0;
    XVector<SRow*> none;
    sys_keywords(curr_mem(), none);
    EXPECT_EQ(none.count, 0);
    init_lexer_keyword();
}

TEST(TokenStream, MergesAndReclassifies) {
    EXPECT_EQ(lex("a UNION JOIN b UNION SELECT", true), "I:A UNIONJOIN I:B K:UNION(UNION) K:SELECT(SELECT)");
    EXPECT_EQ(lex("DOUBLE PRECISION DOUBLE x", true), "K:DOUBLE(DOUBLE) K:DOUBLE(DOUBLE) I:X");
    EXPECT_EQ(lex("PARALLEL 4 parallel x", true), "K:PARALLEL(PARALLEL) i:4 I:PARALLEL I:X");
    // A bare PARALLEL stays a keyword only at the end of an index statement.
    EXPECT_EQ(lex("SELECT * FROM t parallel", true), "K:SELECT(SELECT) * K:FROM(FROM) I:T I:PARALLEL");
    EXPECT_EQ(lex("CREATE TABLE parallel", true), "K:CREATE(CREATE) K:TABLE(TABLE) I:PARALLEL");
    EXPECT_EQ(lex("REINDEX t parallel; SELECT x parallel", true),
              "K:REINDEX(REINDEX) I:T K:PARALLEL(PARALLEL) ; K:SELECT(SELECT) I:X I:PARALLEL");
    EXPECT_EQ(lex("ACCOUNT UNLOCK ACCOUNT LOCK ACCOUNT", true),
              "K:ACCOUNT(ACCOUNT) K:UNLOCK(UNLOCK) K:ACCOUNT(ACCOUNT) K:LOCK(LOCK) I:ACCOUNT");
    EXPECT_EQ(lex("IN REVERSE REVERSE", true), "K:IN(IN) K:REVERSE(REVERSE) I:REVERSE");
}

// The locations of a text's tokens, read through next_token or base_yylex.
std::string locations(const char* text, bool stream) {
    LexInfo info = start(text);
    std::string out;
    for (int n = 0; n < 100; n++) {
        PSQL_YYSTYPE v;
        v.ptr = nullptr;
        PSQL_YYLTYPE loc;
        int tok = stream ? base_yylex(&v, &loc, &info) : next_token(&info, &v, &loc);
        if (!tok) break;
        out += std::to_string(loc.start_off) + "-" + std::to_string(loc.end_off) + "@" +
               std::to_string(loc.start_pos >> 16) + ":" + std::to_string(loc.start_pos & 0xFFFF) + "-" +
               std::to_string(loc.end_pos >> 16) + ":" + std::to_string(loc.end_pos & 0xFFFF) + " ";
    }
    curr_thd()->dml_flag = 0;
    curr_thd()->prev_token = 0;
    return out;
}

TEST(TokenStream, ALookAheadNotMergedLeavesEveryLocation) {
    // Each word that makes the stream read one token ahead, followed by a
    // token it does not merge with, across lines: the stream's locations
    // are the lexer's own.
    const char* texts[] = {
        "SELECT a UNION\n  SELECT b", "x DOUBLE\n\tPRECISIONS y", "SELECT parallel\n, x FROM t PARALLEL 4",
        "ALTER USER u ACCOUNT\n x", "ACCOUNT UNLOCK\nREVERSE", "FOR i IN REVERSE\n 1..2 LOOP",
    };
    for (const char* t : texts) EXPECT_EQ(locations(t, true), locations(t, false)) << t;
    // A merged pair is one token over both words; what follows is untouched.
    EXPECT_EQ(locations("a UNION\n JOIN b", true), "0-1@1:0-1:1 2-13@1:2-2:5 14-15@2:6-2:7 ");
}

TEST(TokenStream, LookAheadKeepsPositions) {
    LexInfo info = start("a UNION\n SELECT b");
    PSQL_YYSTYPE v;
    PSQL_YYLTYPE loc;
    base_yylex(&v, &loc, &info);
    ASSERT_EQ(base_yylex(&v, &loc, &info), TK_UNION);
    EXPECT_EQ(loc.end_off, 7);
    ASSERT_EQ(base_yylex(&v, &loc, &info), TK_SELECT);
    EXPECT_EQ(loc.start_off, 9);
    EXPECT_EQ(loc.start_pos, 2 << 16 | 1);
    // DOUBLE PRECISION: one token over both words.
    info = start("DOUBLE  PRECISION");
    ASSERT_EQ(base_yylex(&v, &loc, &info), TK__DOUBLE);
    EXPECT_EQ(loc.start_off, 0);
    EXPECT_EQ(loc.end_off, 17);
    EXPECT_STREQ(v.str, "DOUBLE");
    curr_thd()->dml_flag = 0;
}

}  // namespace
