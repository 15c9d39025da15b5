// The parser: statement lists, raw trees of the grammar, the errors its
// actions record and the syntax-error reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "charset/charset.h"
#include "memory/list.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/gram_gen.h"
#include "sql/node_copy.h"
#include "sql/node_print.h"
#include "sql/parse_entry.h"
#include "sql/parser.h"
#include "sql/raw_nodes.h"
#include "tests/sql/raw_dump.h"

namespace {

// The outcome of one parse, with trees and errors already rendered to text. The strings stay
// usable after the next parse clears the session's error list; stmts still points at the parser's
// own nodes, and nothing here frees them.
struct Parsed {
    // The return value of raw_parse. 0 does not mean a clean text: after a recovered error it is
    // still 0 and errors is not empty. 1 is a syntax error the parser could not recover from, and
    // 2 is stack exhaustion, as in DeepNestingExhaustsTheStacks.
    int result;
    // Null when the text holds no statement, as for "" or " ; ;". An element is normally a Node,
    // but the name-list form tested in AssistantForms puts a bare List here.
    List* stmts;
    std::string dump;    // the statements' dumps separated by " ; "
    std::string errors;  // "code@line:col text" per recorded error, separated by " | "
};

// Runs the grammar directly, without the checks parse_str adds, and collects what it left in two
// places: the statement list it returns and the error list hanging off the session. It leaves the
// session's errors in place, so codes can walk them again afterwards.
Parsed parse(const char* text) {
    // Expected error strings are compared whole, so an error left by an earlier text must not be
    // in the list read below.
    clear_thd_error();
    Parsed p{0, nullptr, "", ""};
    p.result = raw_parse(text, &lm_charset_utf8_general_ci, true, &p.stmts);
    for (List* c = p.stmts; c; c = c->next) {
        // The separator depends on the cell, not on whether dump is still empty, so a statement
        // that dumped to nothing would still show as a gap between separators.
        if (c != p.stmts) p.dump += " ; ";
        p.dump += raw_dump((Node*)c->datum.ptr);
    }
    for (ParseError* e = (ParseError*)curr_thd()->parse_errors; e; e = e->next) {
        // Testing the string is enough here, because an entry has at least its code and "@" and so
        // is never empty.
        if (!p.errors.empty()) p.errors += " | ";
        p.errors += std::to_string(e->code) + "@" + std::to_string(src_pos_line(e->pos)) + ":" +
                    std::to_string(src_pos_col(e->pos)) + " " + e->text;
    }
    // stmts is handed on as it is, so the caller can also check offsets or copy the trees.
    return p;
}

// The SQL text of a tree, or the error printing it raises.
std::string sql_of(Node* n) {
    // A raw tree may be one that the printer refuses. Turning the exception into text lets
    // expect_whole_copies compare outcomes: a tree and its copy that both raise the same error
    // agree, while one that prints and one that raises differ.
    try {
        return strof(n);
    } catch (LMEx& e) {
        return "error " + std::to_string(e.idx);
    }
}

// Every statement of the grammar's tables survives a deep copy: the copy
// prints and dumps as its source and is equal to it (unless it holds a NULL
// literal, which equals no other constant).
void expect_whole_copies(List* stmts, const char* text) {
    // A null list runs the loop zero times, so a text without statements passes here; its empty
    // dump is then left to the caller's comparison.
    for (List* c = stmts; c; c = c->next) {
        auto* stmt = (Node*)c->datum.ptr;
        try {
            // The clone is a second tree in the current memory context. The checks below look at
            // it in three ways, since a field that cloning dropped might show in only one of them:
            // the printed SQL, the raw dump or the field comparison.
            Node* copy = clone_node(curr_mem(), stmt);
            EXPECT_EQ(sql_of(copy), sql_of(stmt)) << text;
            EXPECT_EQ(raw_dump(copy), raw_dump(stmt)) << text;
            // The search finds a NULL literal at any depth, because a dump contains the dumps of
            // its children. The pattern has no closing bracket, so a NULL constant with further
            // fields is found too. For "SELECT 'ab' 'cd', NULL, TRUE" only the equal check is
            // skipped; the text and dump checks have already run.
            if (raw_dump(stmt).find("(Const kind=157") == std::string::npos) {
                EXPECT_TRUE(equal(copy, stmt)) << text;
            }
        } catch (LMEx& e) {
            // ADD_FAILURE does not return, so a copy that raises is reported with its text and the
            // loop goes on with the next statement.
            ADD_FAILURE() << text << ": the copy raised " << e.idx;
        }
    }
}

// The dump of a text holding one statement that parses without error.
std::string tree(const char* text) {
    // Used for texts that must be accepted: result, errors and copies are checked on the way, so a
    // table row needs to state only the dump. The checks are EXPECTs, so the dump is still
    // returned and compared after one fails, which shows the wrong tree next to the error.
    Parsed p = parse(text);
    EXPECT_EQ(p.result, 0) << text;
    EXPECT_EQ(p.errors, "") << text;
    // The dump was taken before the copies are made, so what is returned describes the tree as the
    // parser left it.
    expect_whole_copies(p.stmts, text);
    return p.dump;
}

// The codes of the errors a text records.
std::string codes(const char* text) {
    // parse is called for what it leaves in the session: its error list is walked below for the
    // bare codes, without positions or message texts.
    Parsed p = parse(text);
    std::string out;
    // Codes are joined by one blank in list order, so both number and order count. "SELECT CAST(a
    // AS INTERVAL YEAR(11))" gives "19207 2032", and a text without errors gives the empty string.
    for (ParseError* e = (ParseError*)curr_thd()->parse_errors; e; e = e->next)
        out += (out.empty() ? "" : " ") + std::to_string(e->code);
    return out;
}

// One accepted text and its complete dump. The dump is compared as a whole string, so a field that
// turns up without being expected fails the row just as a missing one does.
struct Case {
    const char* text;
    const char* dump;
};

// The row count is passed separately because the array decays to a pointer; callers compute it
// from the array's size, so an added row is picked up without another edit.
void check(const Case* cases, size_t n) {
    // tree yields a std::string, so the comparison is by content and not by pointer. A failing row
    // prints its text and does not stop the rows after it.
    for (size_t i = 0; i < n; i++) EXPECT_EQ(tree(cases[i].text), cases[i].dump) << cases[i].text;
}

// Texts and the codes of the errors each records.
struct ErrCase {
    const char* text;
    // The codes in the form the function codes returns, separated by blanks. An empty string
    // demands that nothing was recorded, which is how accepted values next to a limit are written.
    const char* codes;
};

// Looks only at recorded errors and ignores the parser's return value and tree, so it also fits
// texts that are recovered from. An error raised as an exception does not belong in such a table;
// PivotErrorsEndTheParse shows how those are caught.
void check_errors(const ErrCase* cases, size_t n) {
    for (size_t i = 0; i < n; i++) EXPECT_EQ(codes(cases[i].text), cases[i].codes) << cases[i].text;
}

// Offsets are bytes from 0 with an exclusive end. In ";SELECT 1;;SELECT 2;" the first SELECT
// starts at 1 and its ';' is byte 9, so it spans 1 to 9. The second follows the ';' at byte 10 and
// spans 11 to 19. Empty statements between separators leave no element in the list.
TEST(StatementList, EmptyStatementsAndLocations) {
    Parsed p = parse("");
    EXPECT_EQ(p.stmts, nullptr);
    p = parse(" ; ;");
    EXPECT_EQ(p.stmts, nullptr);
    p = parse(";SELECT 1;;SELECT 2;");
    // An ASSERT, because the nth calls and the dereferences after it need both elements to exist.
    ASSERT_EQ(length(p.stmts), 2);
    RawNode* a = (RawNode*)nth(0, p.stmts);
    RawNode* b = (RawNode*)nth(1, p.stmts);
    EXPECT_EQ(a->start_off, 1);  // the first keeps its own location
    EXPECT_EQ(a->end_off, 9);
    EXPECT_EQ(b->start_off, 11);  // one past its ';'
    EXPECT_EQ(b->end_off, 19);
    EXPECT_EQ(b->start_pos, 1);  // the start position of the whole list
}

// The expected dump has three statements, so recovery must resume at the ';' after the broken
// expression and must not discard the COMMIT already reduced.
TEST(StatementList, ABadExpressionLeavesTheOtherStatements) {
    // The error operand stands in for the bad expression; the statements
    // around it are parsed and the error is recorded.
    Parsed p = parse("COMMIT; SELECT 1 +; ROLLBACK");
    // Recovery makes the parser return 0 although an error was recorded, so a caller that looked
    // only at the result would take the tree with the @Error@ operand for good input.
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.dump,
              "(Trans kind=7) ; (Select par=1 targets=[(Target value=(Op op=+ l=(Const kind=152 1) r=(Ident "
              "name=@Error@)))]) ; (Trans kind=8)");
    EXPECT_EQ(p.errors, "19260@1:19 期待符号: syntax error, unexpected ';'");
}

// A request that is only a prepared call ("?name") is not scanned; whatever
// path it takes, it gives exactly the statement the grammar gives, name,
// offsets and positions included, and a text the grammar refuses is refused.
TEST(StatementList, PreparedCallTextsGiveTheGrammarsStatement) {
    // Names of 127 and 128 bytes sit on either side of the longest name expected to pass. The test
    // does not state the outcome for either; it demands that both paths agree on it.
    const std::string long_name(127, 'n'), too_long(128, 'n');
    // Besides plain names the list holds near misses of the simple form, where a shortcut is most
    // likely to go its own way: keywords, a blank after '?', a trailing ';' or blank, a quoted
    // name, an argument list, a leading digit, no name at all, and bytes above 127 inside the
    // name.
    const std::string texts[] = {"?sel", "?Sel_1", "?a", "?ABC9", "?select", "?from", "?a$b", "? sel",
                                 "?sel;", "?sel ", "?\"q\"", "?sel(1)", "?" + long_name, "?" + too_long,
                                 "?1a", "?", "?s\xc3\xa9l"};
    for (const std::string& text : texts) {
        // The grammar, in the character set a request is read in.
        Parsed p{};
        // The grammar can turn a text down in several ways: by a non-zero result, an empty list, a
        // recorded error or an exception. They are folded into one flag, because a request has
        // just two outcomes to compare: statements or a raise.
        bool refused = false;
        clear_thd_error();
        // The flag computed below reads this pointer, so a leftover error would make an accepted
        // text look refused.
        curr_thd()->parse_errors = nullptr;
        try {
            p.result = raw_parse(text.c_str(), request_charset(), true, &p.stmts);
            refused = p.result != 0 || !p.stmts || curr_thd()->parse_errors;
        } catch (...) {
            // Which exception arrives does not matter here, only that the text was not accepted.
            refused = true;
        }
        // The second path has to start without the errors the grammar run may have left, or it
        // would not be an independent measurement.
        clear_thd_error();
        List* fast = nullptr;
        bool raised = false;
        try {
            // The entry that requests go through. For a text that is only a prepared call it need
            // not scan, and its list is held against the one the grammar produced above.
            fast = parse_request(nullptr, text.c_str());
        } catch (...) {
            raised = true;
        }
        clear_thd_error();
        curr_thd()->parse_errors = nullptr;
        // An ASSERT, because after a disagreement one of the two lists is missing and there is
        // nothing to compare.
        ASSERT_EQ(raised, refused) << text;
        // Both sides refused the text, which is agreement enough; neither list is looked at.
        if (refused) continue;
        // The loop below tests only a, so lists of different length would run b past its end.
        ASSERT_EQ(length(fast), length(p.stmts)) << text;
        for (List *a = fast, *b = p.stmts; a; a = a->next, b = b->next) {
            auto* x = (RawNode*)a->datum.ptr;
            auto* y = (RawNode*)b->datum.ptr;
            EXPECT_TRUE(equal(x, y)) << text;
            EXPECT_EQ(raw_dump((Node*)x), raw_dump((Node*)y)) << text;
            // The four location fields are compared one by one, since the dumps in this file show
            // no offsets and the test should not rely on equal looking at them.
            EXPECT_EQ(x->start_off, y->start_off) << text;
            EXPECT_EQ(x->end_off, y->end_off) << text;
            EXPECT_EQ(x->start_pos, y->start_pos) << text;
            EXPECT_EQ(x->end_pos, y->end_pos) << text;
        }
    }
}

// The reported column lies just after the last token accepted, not at the offending one. "SELECT 1
// FROM" has 13 characters and reports column 14. In "DROP TABLE IF t" the t is at column 15, yet
// the report says 14, where IF has ended.
TEST(SyntaxErrors, Messages) {
    Parsed p = parse("SELECT 1 FROM");
    EXPECT_EQ(p.errors, "19260@1:14 期待符号: syntax error, unexpected end of file");
    p = parse("SELECT 1 FROM t WHERE");
    // A search, not an equality, so whatever follows the phrase, such as a list of expected
    // tokens, is left open.
    EXPECT_NE(p.errors.find("19260@1:22 期待符号: syntax error, unexpected end of file"), std::string::npos);
    // Up to four expected tokens are listed, in the order of their codes; of five or more, none.
    const struct {
        const char* text;
        const char* errors;
    } listed[] = {
        {"DROP TABLE IF t", "19260@1:14 期待符号: syntax error, unexpected IDENT, expecting EXISTS"},
        {"ALTER POLICY p x",
         "19260@1:15 期待符号: syntax error, unexpected IDENT, expecting ADD or ALTER or DROP or RENAME"},
        {"ALTER ZONE z x", "19260@1:13 期待符号: syntax error, unexpected IDENT"},
    };
    // These texts go through parse alone, since tree would demand that they record no error.
    for (const auto& c : listed) EXPECT_EQ(parse(c.text).errors, c.errors) << c.text;
    // Two bad statements record two errors; the same text is recorded once.
    p = parse("SELECT 1 +; SELECT 2 +; COMMIT AND");
    // The result is 1 because the last statement breaks off at the end of the text, and no ';'
    // follows at which to resume. The two bad SELECTs before it were recovered from. The second
    // one's error, at column 23, has the same text as the first at column 11 and so is missing
    // from the list.
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.errors,
              "19260@1:11 期待符号: syntax error, unexpected ';' | "
              "19260@1:35 期待符号: syntax error, unexpected end of file, expecting CHAIN or NO");
}

// Input that nests without limit has to end in an ordinary error return; the test passes only if
// the parser gives up by itself before the process runs out of stack.
TEST(SyntaxErrors, DeepNestingExhaustsTheStacks) {
    std::string text = "SELECT ";
    // 6000 opening brackets must all be held before the first can be reduced, so the parser's
    // stack grows with each of them.
    for (int i = 0; i < 6000; i++) text += "(";
    text += "1";
    for (int i = 0; i < 6000; i++) text += ")";
    Parsed p = parse(text.c_str());
    // 2 is what a Bison parser returns when its stacks cannot grow further, as opposed to 1 for a
    // syntax error.
    EXPECT_EQ(p.result, 2);
    EXPECT_NE(p.errors.find("memory exhausted"), std::string::npos) << p.errors;
}

TEST(Grammar, Names) {
    // A minus before an interval string is written into the string itself. -'3' becomes '-3'; in
    // -'-3' the two signs cancel and a blank takes the place of the inner one; in -'  +3' the plus
    // is overwritten by a minus. The modifier 589824 is 9 * 65536: a leading precision of 9 in the
    // high 16 bits. Adjacent string literals are joined, and each '?' is numbered in order of
    // appearance.
    const Case cases[] = {
        {"SELECT a.b.c(1, 2).d", "(Select par=1 targets=[(Target value=(Ident name=A next=(Ident name=B next=(Ident "
                                 "name=C next=(Ident kind=5 args=[(Const kind=152 1) (Const kind=152 2)] next=(Ident "
                                 "name=D))))))])"},
        {"SELECT ?, ?, :3, :x", "(Select par=1 targets=[(Target value=(Ident kind=6 no=1)) (Target value=(Ident kind=6 "
                               "no=2)) (Target value=(Ident kind=6 no=3)) (Target value=(Ident kind=6 name=X no=3))])"},
        {"SELECT 'ab' 'cd', NULL, TRUE", "(Select par=1 targets=[(Target value=(Const kind=154 'abcd')) (Target "
                                         "value=(Const kind=157)) (Target value=(Const kind=151 1 type=BOOLEAN "
                                         "mod=-1))])"},
        {"SELECT INTERVAL -'3' DAY, INTERVAL -'-3' DAY, INTERVAL -'  +3' DAY, INTERVAL -5 MONTH",
         "(Select par=1 targets=[(Target value=(Const kind=154 '-3' type=INTERVAL DAY mod=589824)) (Target "
         "value=(Const kind=154 ' 3' type=INTERVAL DAY mod=589824)) (Target value=(Const kind=154 '  -3' "
         "type=INTERVAL DAY mod=589824)) (Target value=(Const kind=152 -5 type=INTERVAL MONTH mod=589824))])"},
        {"SELECT TIMESTAMP '2020-01-01', TIME WITH TIME ZONE '10:00:00+08'",
         "(Select par=1 targets=[(Target value=(Const kind=154 '2020-01-01' type=DATETIME mod=6)) (Target "
         "value=(Const kind=154 '10:00:00+08' type=TIME WITH TIME ZONE mod=3))])"},
        {"SELECT zone, year, error FROM t", "(Select par=1 targets=[(Target value=(Ident name=ZONE)) (Target "
                                            "value=(Ident name=YEAR)) (Target value=(Ident name=ERROR))] "
                                            "from=[(Tab name=T)])"},
        {"SELECT a AS end, b AS select, c \"x.y\"",
         "(Select par=1 targets=[(Target alias=END value=(Ident name=A)) (Target alias=SELECT value=(Ident "
         "name=B)) (Target alias=x\x01y value=(Ident name=C))])"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // A dotted name of 384 bytes with its joins is the longest.
    std::string part(100, 'a'), head = part + "." + part + "." + part;
    // head is 302 bytes long, three parts of 100 and two dots. With a fourth part of 78 bytes the
    // name is accepted, and a single byte more records 19077, so the two lines pin the limit
    // exactly.
    EXPECT_EQ(codes(("SELECT a FROM " + head + "." + std::string(78, 'b')).c_str()), "");
    EXPECT_EQ(codes(("SELECT a FROM " + head + "." + std::string(79, 'b')).c_str()), "19077");
    // A keyword is accepted as an alias after AS, as the table above shows, but not as a table
    // name. Which error results is left open; there must be one.
    EXPECT_NE(codes("SELECT 1 AS x FROM select"), "");
}

// The rows pin precedence and the rewrites done while parsing. '^' binds tighter than '*', '::'
// tighter than unary minus, and LIKE tighter than '='. "1 - - 2" stays a tree of two operators and
// is not folded. A comparison with a NULL literal on either side becomes a BOOLEAN constant at
// once, so no operator is left in the tree.
TEST(Grammar, Expressions) {
    // IN with one value becomes '=', NOT IN with one becomes '<>', and only longer lists give an
    // InList. A row comparison is spelled out by columns: (a, b) <= (x, y) turns into a < x OR (a
    // = x AND b <= y), strict on every column but the last. NULLIF(a, b) becomes a CASE giving
    // NULL when a = b. The keyword forms are reordered into plain calls: POSITION('b' IN s) gets
    // the arguments s, 'b', and TRIM likewise puts the string first.
    const Case cases[] = {
        {"SELECT a = NULL, NULL <> a", "(Select par=1 targets=[(Target value=(Const kind=151 255 type=BOOLEAN mod=-1)) "
                                      "(Target value=(Const kind=151 255 type=BOOLEAN mod=-1))])"},
        {"SELECT x IN (5), x NOT IN (5), x IN (5, 6), x IN y",
         "(Select par=1 targets=[(Target value=(Op op== l=(Ident name=X) r=(Const kind=152 5))) (Target value=(Op "
         "op=<> l=(Ident name=X) r=(Const kind=152 5))) (Target value=(InList arg=(Ident name=X) values=[(Const "
         "kind=152 5) (Const kind=152 6)])) (Target value=(Op op== l=(Ident name=X) r=(Ident name=Y)))])"},
        {"SELECT a + b * c ^ d, - a :: INT, 1 - - 2",
         "(Select par=1 targets=[(Target value=(Op op=+ l=(Ident name=A) r=(Op op=* l=(Ident name=B) r=(Op op=^ "
         "l=(Ident name=C) r=(Ident name=D))))) (Target value=(Op op=- r=(Cast arg=(Ident name=A) type=(Type "
         "name=INT mod=-1)))) (Target value=(Op op=- l=(Const kind=152 1) r=(Op op=- r=(Const kind=152 2))))])"},
        {"SELECT 1 WHERE NOT a AND b OR c",
         "(Select par=1 targets=[(Target value=(Const kind=152 1))] where=(Op kind=2 l=(Op kind=1 l=(Op kind=3 "
         "r=(Ident name=A)) r=(Ident name=B)) r=(Ident name=C)))"},
        {"SELECT 1 WHERE a = b LIKE c AND d = e (+)",
         "(Select par=1 targets=[(Target value=(Const kind=152 1))] where=(Op kind=1 l=(Op op== l=(Ident name=A) "
         "r=(Op op=LIKE l=(Ident name=B) r=(Ident name=C))) r=(Op op== outer=1 l=(Ident name=D) r=(Ident "
         "name=E))))"},
        {"SELECT 1 WHERE (a, b) <= (x, y)",
         "(Select par=1 targets=[(Target value=(Const kind=152 1))] where=(Op kind=2 l=(Op op=< l=(Ident name=A) "
         "r=(Ident name=X)) r=(Op kind=1 l=(Op op== l=(Ident name=A) r=(Ident name=X)) r=(Op op=<= l=(Ident "
         "name=B) r=(Ident name=Y)))))"},
        {"SELECT 1 WHERE x > ALL (SELECT 1) AND EXISTS (SELECT 2)",
         "(Select par=1 targets=[(Target value=(Const kind=152 1))] where=(Op kind=1 l=(SubLink kind=3 op=> "
         "lefts=[(Ident name=X)] query=(Select par=1 targets=[(Target value=(Const kind=152 1))])) r=(SubLink "
         "query=(Select par=1 targets=[(Target value=(Const kind=152 2))]))))"},
        {"SELECT 1 WHERE a BETWEEN 1 AND 2 AND b IS NOT TRUE AND c IS NULL",
         "(Select par=1 targets=[(Target value=(Const kind=152 1))] where=(Op kind=1 l=(Op kind=1 l=(Between "
         "arg=(Ident name=A) low=(Const kind=152 1) high=(Const kind=152 2)) r=(BoolTest test=1 arg=(Ident "
         "name=B))) r=(Op kind=4 l=(Ident name=C))))"},
        {"SELECT CASE a WHEN 1 THEN 'x' ELSE 'y' END, NVL2(a, b, c), NULLIF(a, b)",
         "(Select par=1 targets=[(Target value=(Case arg=(Ident name=A) whens=[(When cond=(Const kind=152 1) "
         "result=(Const kind=154 'x'))] def=(Const kind=154 'y'))) (Target value=(Nvl arg=(Ident name=A) "
         "null=(Ident name=C) notnull=(Ident name=B))) (Target value=(Case whens=[(When cond=(Op op== l=(Ident "
         "name=A) r=(Ident name=B)) result=(Const kind=157))] def=(Ident name=A)))])"},
        {"SELECT COUNT(*), SUBSTRING(s FROM 2 FOR 3), TRIM(BOTH 'x' FROM s), POSITION('b' IN s)",
         "(Select par=1 targets=[(Target value=(Ident name=COUNT next=(Ident kind=5 args=[(Const kind=152 1)] "
         "star=1))) (Target value=(Ident name=SUBSTR next=(Ident kind=5 args=[(Ident name=S) (Const kind=152 2) "
         "(Const kind=152 3)]))) (Target value=(Ident name=TRIM next=(Ident kind=5 args=[(Ident name=S) (Const "
         "kind=154 'x')]))) (Target value=(Ident name=POSITION next=(Ident kind=5 args=[(Ident name=S) (Const "
         "kind=154 'b')])))])"},
        {"SELECT SUBSTRING(s FROM 2), EXTRACT(MONTH FROM d), TIMESTAMPADD(WEEK, 1, d)",
         "(Select par=1 targets=[(Target value=(Ident name=SUBSTRING next=(Ident kind=5 args=[(Ident name=S) "
         "(Const kind=152 2)]))) (Target value=(Ident name=EXTRACT_MONTH next=(Ident kind=5 args=[(Ident "
         "name=D)]))) (Target value=(Ident name=TIMESTAMPADD next=(Ident kind=5 args=[(Const kind=152 3) (Const "
         "kind=152 1) (Ident name=D)])))])"},
        {"SELECT SUM(x) OVER (PARTITION BY a ORDER BY b ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING)",
         "(Select par=1 targets=[(Target value=(Window func=(Ident name=SUM next=(Ident kind=5 args=[(Ident "
         "name=X)])) flags=18452 part=[(Ident name=A)] order=[(Sort op=< expr=(Ident name=B))] se=(Const kind=152 "
         "1) ee=(Const kind=152 1)))])"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // The grammar reads these shapes, and its actions then refuse them: rows of different width,
    // the FROM form on an ordinary function, a frame that starts after its end ("3 FOLLOWING"
    // alone, or CURRENT ROW to 2 PRECEDING), three values before OVERLAPS, and an empty first
    // argument.
    const ErrCase errs[] = {
        {"SELECT 1 WHERE (a, b) = (1, 2, 3)", "17017"},
        {"SELECT FOO(a FROM b)", "19132"},
        {"SELECT SUM(x) OVER (ROWS 3 FOLLOWING)", "5255"},
        {"SELECT SUM(x) OVER (ROWS BETWEEN CURRENT ROW AND 2 PRECEDING)", "5255"},
        {"SELECT 1 WHERE (a, b, c) OVERLAPS (c, d)", "10004"},
        {"SELECT f(, 1)", "10034"},
    };
    check_errors(errs, sizeof errs / sizeof errs[0]);
}

TEST(Grammar, FunctionFormsOfExpressions) {
    // JSON_VALUE without clauses gets explicit defaults: a VARCHAR of 512 and NULL on both empty
    // and error. The bracket number of an array is the byte offset of its '[' in the text: the
    // first one is at byte 38, and the nested ones at 51, 52 and 57. Moving anything earlier in
    // that text therefore changes the expected numbers.
    const Case cases[] = {
        {"SELECT COALESCE(a, 1), LEAST(a, b), GREATEST(a), IF(a > 1, b, c)",
         "(Select par=1 targets=[(Target value=(Coalesce args=[(Ident name=A) (Const kind=152 1)])) (Target "
         "value=(Least args=[(Ident name=A) (Ident name=B)])) (Target value=(Greatest args=[(Ident name=A)])) "
         "(Target value=(If cond=(Op op=> l=(Ident name=A) r=(Const kind=152 1)) then=(Ident name=B) else=(Ident "
         "name=C)))])"},
        {"SELECT 1 WHERE (a, b) NOT IN ((1, 2), (3, 4)) AND PRIOR x = y AND a MEMBER OF (c)",
         "(Select par=1 targets=[(Target value=(Const kind=152 1))] where=(Op kind=1 l=(Op kind=1 l=(RowIn not=1 "
         "row=[(Ident name=A) (Ident name=B)] values=[(Const kind=152 1) (Const kind=152 2)] values=[(Const kind=152 "
         "3) (Const kind=152 4)]) r=(Op op== l=(Prior arg=(Ident name=X)) r=(Ident name=Y))) r=(MemberOf "
         "value=(Ident name=A) coll=(Ident name=C))))"},
        {"SELECT XMLCAST(a AS VARCHAR(4)), ARRAY[1, 2], ARRAY[[1], []]",
         "(Select par=1 targets=[(Target value=(XmlCast arg=(Ident name=A) type=(Type name=CHAR varying=1 mod=4))) "
         "(Target value=(Array elems=[(Const kind=152 1) (Const kind=152 2)] bracket=38)) (Target value=(Array "
         "elems=[(Array elems=[(Const kind=152 1)] bracket=52) (Array bracket=57)] bracket=51))])"},
        {"SELECT JSON_VALUE(d, '$.a'), JSON_VALUE(d, '$.b' RETURNING INT DEFAULT 0 ON EMPTY ERROR ON ERROR)",
         "(Select par=1 targets=[(Target value=(JsonValue doc=(Ident name=D) path=(Const kind=154 '$.a') ret=(Type "
         "name=CHAR varying=1 mod=512) empty=(Behavior value=(Const kind=157)) error=(Behavior value=(Const "
         "kind=157)))) (Target value=(JsonValue doc=(Ident name=D) path=(Const kind=154 '$.b') ret=(Type name=INT "
         "mod=-1) empty=(Behavior value=(Const kind=152 0)) error=(Behavior ERROR)))])"},
        {"SELECT JSON_ARRAYAGG(a), JSON_OBJECTAGG(k, v)",
         "(Select par=1 targets=[(Target value=(JsonArrayAgg arg=(Ident name=A))) (Target value=(JsonObjectAgg "
         "key=(Ident name=K) value=(Ident name=V)))])"},
        {"BEGIN x := c%ROWCOUNT; y := c%NOTFOUND; END",
         "(Proc stmts=[(Assign target=(Ident name=X) value=(CursorAttr cursor=(Ident name=C) attr=ROWCOUNT)) (Assign "
         "target=(Ident name=Y) value=(CursorAttr cursor=(Ident name=C) attr=NOFOUND))])"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// A type modifier packs two numbers as first * 65536 + second. DEC(10,2) is 10 * 65536 + 2 =
// 655362, and INTERVAL DAY(3) TO SECOND(2) is 3 * 65536 + 2 = 196610.
TEST(Grammar, TypeNames) {
    // Defaults are filled in while parsing. A bare NUMBER is 786432, precision 12 and scale 0; '*'
    // stands for precision 12 or scale 3, so DECIMAL(8, *) is 8 * 65536 + 3 = 524291. INTERVAL
    // SECOND gets 9 and 6, and TIMESTAMP gets 6. CHAR without a length keeps -1, while BIT gets 1.
    // An array dimension without a bound is -1.
    const Case cases[] = {
        {"SELECT CAST(a AS NUMBER), CAST(a AS DEC(10,2)), CAST(a AS DECIMAL(*, 4)), CAST(a AS DECIMAL(8, *))",
         "(Select par=1 targets=[(Target value=(Cast arg=(Ident name=A) type=(Type name=NUMERIC mod=786432))) "
         "(Target value=(Cast arg=(Ident name=A) type=(Type name=NUMERIC mod=655362))) (Target value=(Cast "
         "arg=(Ident name=A) type=(Type name=NUMERIC mod=786436))) (Target value=(Cast arg=(Ident name=A) "
         "type=(Type name=NUMERIC mod=524291)))])"},
        {"SELECT CAST(a AS VARCHAR2(10)), CAST(a AS CHARACTER VARYING(10)), CAST(a AS CHAR), CAST(a AS BIT)",
         "(Select par=1 targets=[(Target value=(Cast arg=(Ident name=A) type=(Type name=CHAR varying=1 mod=10))) "
         "(Target value=(Cast arg=(Ident name=A) type=(Type name=CHAR varying=1 mod=10))) (Target value=(Cast "
         "arg=(Ident name=A) type=(Type name=CHAR mod=-1))) (Target value=(Cast arg=(Ident name=A) type=(Type "
         "name=BIT mod=1)))])"},
        {"SELECT CAST(a AS TIMESTAMP), CAST(a AS TIMESTAMP(3) WITH TIME ZONE AUTO UPDATE), CAST(a AS DATE)",
         "(Select par=1 targets=[(Target value=(Cast arg=(Ident name=A) type=(Type name=DATETIME ts=1 tsmode=105 "
         "mod=6))) (Target value=(Cast arg=(Ident name=A) type=(Type name=DATETIME WITH TIME ZONE ts=1 tsmode=117 "
         "mod=3))) (Target value=(Cast arg=(Ident name=A) type=(Type name=DATE mod=-1)))])"},
        {"SELECT CAST(a AS INTERVAL DAY(3) TO SECOND(2)), CAST(a AS INTERVAL SECOND), a :: INT[3][]",
         "(Select par=1 targets=[(Target value=(Cast arg=(Ident name=A) type=(Type name=INTERVAL DAY TO SECOND "
         "mod=196610))) (Target value=(Cast arg=(Ident name=A) type=(Type name=INTERVAL SECOND mod=589830))) "
         "(Target value=(Cast arg=(Ident name=A) type=(Type name=INT mod=-1 bounds=[(Int 3) (Int -1)])))])"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // Most rows lie just beyond a limit or right at it. NUMERIC and DECIMAL report the same
    // mistakes under different codes. DECIMAL(2, *) fails because '*' means scale 3, which exceeds
    // the precision 2. INTERVAL YEAR(11) records two errors where YEAR(10) records one, so both
    // checks run.
    const ErrCase errs[] = {
        {"SELECT CAST(a AS NUMERIC(39))", "19021"},   {"SELECT CAST(a AS NUMERIC(5, 6))", "19022"},
        {"SELECT CAST(a AS DECIMAL(39))", "19023"},   {"SELECT CAST(a AS DECIMAL(39, 2))", "19023"},
        {"SELECT CAST(a AS VARCHAR(0))", "19257"},
        {"SELECT CAST(a AS DECIMAL(5, 6))", "19024"}, {"SELECT CAST(a AS DECIMAL(2, *))", "19024"},
        {"SELECT CAST(a AS FLOAT(0))", "19019"},      {"SELECT CAST(a AS FLOAT(129))", "19020"},
        {"SELECT CAST(a AS FLOAT(53))", ""},          {"SELECT CAST(a AS VARCHAR(60001))", "19258"},
        {"SELECT CAST(a AS TIME(4))", "2051"},        {"SELECT CAST(a AS INTERVAL YEAR(10))", "2032"},
        {"SELECT CAST(a AS INTERVAL YEAR(11))", "19207 2032"},
    };
    check_errors(errs, sizeof errs / sizeof errs[0]);
}

// INTERSECT binds tighter than UNION and so ends up in the right arm, while UNION ALL and MINUS
// group from the left. "LIMIT 10, 5" names the offset first and keeps a comma mark. LIMIT ALL
// leaves no limit at all, but LIMIT 0 keeps an explicit zero; treating 0 as "not set" would return
// every row.
TEST(Grammar, Queries) {
    // UNPIVOT over three columns is expanded into three SELECTs joined by UNION ALL: each arm
    // reads one column, yet carries the names of all three. PIVOT stays a single subquery. ORDER
    // SIBLINGS puts an extra key, CONNECT_BY_SIBLINGS, before the written ones. FOR UPDATE without
    // columns is a list holding one null, which differs from having no list. In GROUP BY, (a) is
    // just a, while () is an empty grouping.
    const Case cases[] = {
        {"SELECT a UNION SELECT b INTERSECT SELECT c",
         "(Select par=1 setop=1 l=(Select targets=[(Target value=(Ident name=A))]) r=(Select setop=2 l=(Select "
         "targets=[(Target value=(Ident name=B))]) r=(Select targets=[(Target value=(Ident name=C))])))"},
        {"SELECT a UNION ALL SELECT b MINUS SELECT c",
         "(Select par=1 setop=3 l=(Select setop=1 all=1 l=(Select targets=[(Target value=(Ident name=A))]) "
         "r=(Select targets=[(Target value=(Ident name=B))])) r=(Select targets=[(Target value=(Ident name=C))]))"},
        {"SELECT x FROM t ORDER BY x LIMIT 10, 5",
         "(Select par=1 targets=[(Target value=(Ident name=X))] from=[(Tab name=T)] order=[(Sort op=< "
         "expr=(Ident name=X))] offset=(Int 10) limit=(Int 5) comma=1)"},
        {"SELECT x FROM t LIMIT ALL", "(Select par=1 targets=[(Target value=(Ident name=X))] from=[(Tab name=T)])"},
        {"SELECT x FROM t LIMIT 0", "(Select par=1 targets=[(Target value=(Ident name=X))] from=[(Tab name=T)] "
                                    "limit=(Int 0))"},
        {"SELECT * FROM t START WITH p CONNECT BY NOCYCLE q KEEP k",
         "(Select par=1 targets=[(Target value=(Alias name=*))] from=[(Tab name=T)] connect=(Ident name=Q) "
         "start=(Ident name=P) nocycle=1 startfirst=1 keep=(Ident name=K))"},
        {"SELECT a FROM t ORDER SIBLINGS BY a DESC",
         "(Select par=1 targets=[(Target value=(Ident name=A))] from=[(Tab name=T)] order=[(Sort op=< "
         "expr=(Ident name=CONNECT_BY_SIBLINGS)) (Sort op=> expr=(Ident name=A))])"},
        {"SELECT a FROM t GROUP BY (), (a, b), (a), ROLLUP(a)",
         "(Select par=1 targets=[(Target value=(Ident name=A))] from=[(Tab name=T)] group=[(Grouping kind=4) "
         "(Grouping kind=4 items=[(Ident name=A) (Ident name=B)]) (Ident name=A) (Grouping kind=1 items=[(Ident "
         "name=A)])])"},
        {"SELECT a FROM t FOR UPDATE", "(Select par=1 targets=[(Target value=(Ident name=A))] from=[(Tab name=T)] "
                                       "forupdate=[null])"},
        {"SELECT t.*, u.a FROM t PARTITION (p1, p2) x, s@lnk LEFT JOIN u ON s.a = u.a",
         "(Select par=1 targets=[(Target value=(Alias name=T names=[*])) (Target value=(Ident name=U next=(Ident "
         "name=A)))] from=[(Tab name=T alias=(Alias name=X) clip=1 parts=[P1 P2]) (Join type=1 l=(Tab name=S "
         "link=LNK) r=(Tab name=U) on=(Op op== l=(Ident name=S next=(Ident name=A)) r=(Ident name=U next=(Ident "
         "name=A))))])"},
        {"WITH w (c) AS (SELECT 1) SELECT /*+ full */ DISTINCT c FROM w NATURAL JOIN (SELECT 2) s (d)",
         "(Select par=1 hint= full  distinct=1 with=[(Subqry alias=(Alias name=W names=[C]) query=(Select "
         "par=1 targets=[(Target value=(Const kind=152 1))]))] targets=[(Target value=(Ident name=C))] from=[(Join "
         "natural=1 l=(Tab name=W) r=(Subqry alias=(Alias name=S names=[D]) query=(Select par=1 targets=[(Target "
         "value=(Const kind=152 2))])))])"},
        {"SELECT * FROM t UNPIVOT (v FOR c IN (a, b, d))",
         "(Select par=1 targets=[(Target value=(Alias name=*))] from=[(Subqry query=(Select setop=1 all=1 "
         "l=(Select setop=1 all=1 l=(Select targets=[(Target value=(Alias name=*))] from=[(Tab name=T)] "
         "pivot=(Unpivot values=[(Ident name=V)] for=[(Ident name=C)] in=[(Item values=[(Ident name=A)])] "
         "names=[(Const kind=154 'A') (Const kind=154 'B') (Const kind=154 'D')])) r=(Select targets=[(Target "
         "value=(Alias name=*))] from=[(Tab name=T)] pivot=(Unpivot values=[(Ident name=V)] for=[(Ident name=C)] "
         "in=[(Item values=[(Ident name=B)])] names=[(Const kind=154 'A') (Const kind=154 'B') (Const kind=154 "
         "'D')]))) r=(Select targets=[(Target value=(Alias name=*))] from=[(Tab name=T)] pivot=(Unpivot "
         "values=[(Ident name=V)] for=[(Ident name=C)] in=[(Item values=[(Ident name=D)])] names=[(Const kind=154 "
         "'A') (Const kind=154 'B') (Const kind=154 'D')]))))])"},
        {"SELECT * FROM t PIVOT (SUM(x) FOR c IN (1 AS one, (2, 3) AS two))",
         "(Select par=1 targets=[(Target value=(Alias name=*))] from=[(Subqry query=(Select targets=[(Target "
         "value=(Alias name=*))] from=[(Tab name=T)] pivot=(Pivot aggrs=[(Target value=(Ident name=SUM "
         "next=(Ident kind=5 args=[(Ident name=X)])))] for=[(Ident name=C)] in=[(Item as=ONE values=[(Const kind=152 "
         "1)]) (Item as=TWO values=[(Const kind=152 2) (Const kind=152 3)])])))])"},
        {"SELECT * FROM XMLTABLE(r PASSING d COLUMNS a INT PATH 'p') x",
         "(Select par=1 targets=[(Target value=(Alias name=*))] from=[(Tab alias=(Alias name=X) expr=(Ident "
         "name=XMLTABLE next=(Ident kind=5 args=[(Const kind=152 3) (Ident name=R) (Ident name=D) (Const kind=154 "
         "'p') (Const kind=154 'INT')] aux=(Alias names=[(XmlCol name=A)]))))])"},
        {"SELECT a FROM t PARALLEL 4 WAIT 5 WITH NO UNDO",
         "(Select par=4 opts=2 targets=[(Target value=(Ident name=A))] from=[(Tab name=T)] wait=5)"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // A bracketed query may carry ORDER BY or LIMIT, but the same clause must not be given again
    // outside the brackets, since the tree has one place for it. TOP and LIMIT collide in the same
    // way.
    const ErrCase errs[] = {
        {"SELECT TOP 3 a FROM t LIMIT 5", "19051"},
        {"(SELECT a FROM t ORDER BY a) ORDER BY a", "19048"},
        {"(SELECT a FROM t LIMIT 1 OFFSET 1) LIMIT 2 OFFSET 3", "19050"},  // the second at the same position is dropped
    };
    check_errors(errs, sizeof errs / sizeof errs[0]);
}

// These errors are raised out of raw_parse as exceptions, not recorded, so neither check nor
// check_errors can test them.
TEST(Grammar, PivotErrorsEndTheParse) {
    struct {
        const char* text;
        int idx;
    } cases[] = {
        {"SELECT * FROM t PIVOT XML (SUM(x) FOR c IN (ANY))", ERR_UNSUPPORTED_OP},
        {"SELECT * FROM t UNPIVOT (v FOR c IN (a + 1))", 581},
    };
    for (auto& c : cases) {
        clear_thd_error();
        List* out = nullptr;
        // Stays 0 if nothing is raised, so a text that is wrongly accepted fails the comparison
        // with its expected index.
        int idx = 0;
        try {
            raw_parse(c.text, &lm_charset_utf8_general_ci, true, &out);
        } catch (LMEx1& e) {
            idx = e.idx;
        }
        EXPECT_EQ(idx, c.idx) << c.text;
        // The flag must be back at 0 even when the parse was left by an exception; otherwise the
        // next statement on this session would begin with the state of the failed one.
        EXPECT_EQ(curr_thd()->dml_flag, 0);
    }
}

// DEFAULT is represented by absence: a null in a VALUES row, and a Set without a value in UPDATE.
// Rows of VALUES may follow each other with or without a comma. A block around a single SELECT
// gives the bare Select without a Proc, and a lone WHERE clause parses to its expression.
TEST(Grammar, Dml) {
    // opts collects flags: REPLACE with WITH NO UNDO gives 258, which is 256 plus the 2 that WITH
    // NO UNDO also sets on a query. MERGE builds its own SELECT * over a join of target and
    // source. With a NOT MATCHED branch that join has type 3, so that unmatched source rows
    // survive; with only a MATCHED branch the type is left out.
    const Case cases[] = {
        {"INSERT INTO t VALUES (1,2)(3,4)",
         "(Insert rel=(Tab name=T) values=[ row=[(Const kind=152 1) (Const kind=152 2)] row=[(Const kind=152 3) "
         "(Const kind=152 4)]])"},
        {"INSERT INTO t (a, b) VALUES (DEFAULT, 1), (2, 3)",
         "(Insert rel=(Tab name=T) cols=[(Ident name=A) (Ident name=B)] values=[ row=[null (Const kind=152 1)] "
         "row=[(Const kind=152 2) (Const kind=152 3)]])"},
        {"REPLACE INTO t SELECT * FROM u WITH NO UNDO",
         "(Insert opts=258 rel=(Tab name=T) query=(Select targets=[(Target value=(Alias name=*))] from=[(Tab "
         "name=U)]))"},
        {"INSERT IGNORE INTO t DEFAULT VALUES", "(Insert opts=512 rel=(Tab name=T))"},
        {"UPDATE t SET a = 1, b = DEFAULT, c WHERE d = 2",
         "(Update targets=[(Tab name=T)] set=[(Set target=(Ident name=A) value=(Const kind=152 1)) (Set "
         "target=(Ident name=B)) (Set target=(Ident name=C))] where=(Op op== l=(Ident name=D) r=(Const kind=152 "
         "2)))"},
        {"UPDATE t SET a = 1 WHERE CURRENT OF c",
         "(Update targets=[(Tab name=T)] set=[(Set target=(Ident name=A) value=(Const kind=152 1))] cursor=C)"},
        {"DELETE FROM t x WHERE a > 1", "(Delete target=(Tab name=T alias=(Alias name=X)) where=(Op op=> l=(Ident "
                                        "name=A) r=(Const kind=152 1)))"},
        {"LOCK TABLE t, u IN ROW SHARE MODE WAIT 5", "(Lock tables=[T U] mode=3 wait=5)"},
        {"LOCK TABLE t", "(Lock tables=[T] mode=2)"},
        {"BEGIN SELECT 1 END", "(Select par=1 targets=[(Target value=(Const kind=152 1))])"},
        {"WHERE a = 1", "(Op op== l=(Ident name=A) r=(Const kind=152 1))"},
        {"MERGE INTO t USING s ON (t.a = s.a) WHEN NOT MATCHED THEN INSERT VALUES (s.a) WHEN MATCHED THEN UPDATE "
         "SET b = 1",
         "(Merge clauses=7 target=(Tab name=T) query=(Select targets=[(Target value=(Alias name=*))] from=[(Join "
         "type=3 merge=1 l=(Tab name=T) r=(Tab name=S) on=(Op op== l=(Ident name=T next=(Ident name=A)) r=(Ident "
         "name=S next=(Ident name=A))))]) update=(Update targets=[(Tab name=T)] set=[(Set target=(Ident name=B) "
         "value=(Const kind=152 1))]) insert=(Insert rel=(Tab name=T) values=[ row=[(Ident name=S next=(Ident "
         "name=A))]]))"},
        {"MERGE INTO t USING s ON (a = b) WHEN MATCHED THEN UPDATE SET c = 1 DELETE WHERE d = 2",
         "(Merge clauses=1 target=(Tab name=T) query=(Select targets=[(Target value=(Alias name=*))] from=[(Join "
         "merge=1 l=(Tab name=T) r=(Tab name=S) on=(Op op== l=(Ident name=A) r=(Ident name=B)))]) update=(Update "
         "targets=[(Tab name=T)] set=[(Set target=(Ident name=C) value=(Const kind=152 1))]) dwhere=(Op op== "
         "l=(Ident name=D) r=(Const kind=152 2)))"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// PCTUSED is stored as its complement in the same field as PCTFREE, and the later clause wins:
// "PCTFREE 10 PCTUSED 40" leaves pctfree=60. A foreign key that is INITIALLY DEFERRED becomes
// deferrable without saying so. CREATE TABLE AS is a Select with a target table, not a CreateTab.
TEST(Grammar, CreateAndDropTable) {
    // The partition interval packs unit and count as unit * 16777216 + count. 3 MONTH is 2 *
    // 16777216 + 3 = 33554435. In TRUNCATE, wait=-2 marks that no wait clause was written, which
    // is kept apart from NOWAIT. The (MAXVALUES) partition has neither name nor values, and still
    // counts.
    const Case cases[] = {
        {"CREATE GLOBAL TEMPORARY TABLE t (a INT NOT NULL, b VARCHAR(10) DEFAULT 'x') ON COMMIT PRESERVE ROWS",
         "(CreateTab temp=2 name=T elems=[(Col name=A type=(Type name=INT mod=-1) cons=[(Cons kind=2 "
         "enabled=1)]) (Col name=B type=(Type name=CHAR varying=1 mod=10) cons=[(Cons kind=3 expr=(Const kind=154 "
         "'x') enabled=1)])] oncommit=0)"},
        {"CREATE TABLE IF NOT EXISTS s.t (a INT PRIMARY KEY, CONSTRAINT f FOREIGN KEY (a) REFERENCES p ON UPDATE "
         "CASCADE ON DELETE SET NULL INITIALLY DEFERRED) PCTFREE 10 PCTUSED 40",
         "(CreateTab name=S.T ifnot=1 elems=[(Col name=A type=(Type name=INT mod=-1) cons=[(Cons kind=5 "
         "enabled=1)]) (Fk name=F ref=P match=UNSPECIFIED cols=[(Ident name=A)] actions=36 deferrable=1 "
         "deferred=1)] store=(Store pctfree=60))"},
        {"CREATE TABLE t (a INT) ZONE BY z PCTFREE 10 INITRANS 2 CACHE",
         "(CreateTab name=T elems=[(Col name=A type=(Type name=INT mod=-1))] store=(Store pctfree=10 flags=2 "
         "zonename=Z))"},
        {"CREATE TABLE t2 AS SELECT a FROM t",
         "(Select targets=[(Target value=(Ident name=A))] from=[(Tab name=T)] into=T2)"},
        {"DROP TABLE IF EXISTS s.t CASCADE PURGE", "(Drop kind=4 name=S.T cascade=1 ifexists=1 purge=1)"},
        {"DROP TABLE t", "(Drop kind=4 name=T)"},
        {"TRUNCATE TABLE t", "(Truncate name=T wait=-2)"},
        {"CREATE TABLE t (a INT) PARTITION BY RANGE (a) INTERVAL 3 MONTH PARTITIONS (p1 VALUES LESS THAN (10), (MAXVALUES)) "
         "SUBPARTITION BY HASH (a) SUBPARTITIONS (s1, s2, s3) PRIMARY KEY DISABLE NOVALIDATE",
         "(CreateTab name=T elems=[(Col name=A type=(Type name=INT mod=-1))] parti=(Parti method=1 count=2 keys=[A] "
         "items=[(Part name=P1 values=[(Const kind=152 10)]) (Part)] interval=33554435) subparti=(Parti method=3 "
         "count=3 keys=[A] hash=[S1 S2 S3]) consprops=[(ConsProp kind=5)])"},
        {"LEXER a - (b | [c])", "(Pattern ^ l=(Pattern t item=A) r=(Pattern | l=(Pattern t item=B) r=(Pattern [ "
                                "item=C)))"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // PCTUSED 0 would leave 100 percent free, and 101 a negative share, so both are refused, while
    // "PCTUSED 100 PCTFREE 99" passes. An interval of 0 is refused, and so is 16777216, the first
    // count that no longer fits the low 24 bits and would spill into the unit.
    const ErrCase errs[] = {
        {"CREATE TABLE t2 AS SELECT * INTO x FROM t", "5032"},
        {"CREATE TABLE t (a INT, FOREIGN KEY (a) REFERENCES p NOT DEFERRABLE INITIALLY DEFERRED)", "13002"},
        {"CREATE TABLE t (a INT COLLATE c)", "5031"},
        {"CREATE TABLE t (a INT) PCTFREE 100", "19014"},
        {"CREATE TABLE t (a INT) PCTUSED 0", "19015"},
        {"CREATE TABLE t (a INT) PCTUSED 101", "19015"},
        {"CREATE TABLE t (a INT) PCTUSED 100 PCTFREE 99", ""},
        {"CREATE TABLE t (a INT) PARTITION BY RANGE (a) INTERVAL 0 MONTH PARTITIONS ((1))", "5252"},
        {"CREATE TABLE t (a INT) PARTITION BY RANGE (a) INTERVAL 16777216 DAY PARTITIONS ((1))", "5252"},
    };
    check_errors(errs, sizeof errs / sizeof errs[0]);
}

TEST(Grammar, AlterTable) {
    // One ALTER TABLE can collect several changes: column alterations and dropped columns go into
    // separate lists of the same node. SET DEFAULT NULL dumps without a default expression, while
    // DROP NOT NULL is told apart by its action number. ENABLE CONSTRAINT carries keepidx=1 and
    // DROP CONSTRAINT does not.
    const Case cases[] = {
        {"ALTER TABLE t ADD c INT CASCADE",
         "(AlterTab name=T add=[(Col name=C type=(Type name=INT mod=-1))] cascade=1)"},
        {"ALTER TABLE t ADD c INT", "(AlterTab name=T add=[(Col name=C type=(Type name=INT mod=-1))])"},
        {"ALTER TABLE t ALTER c SET DEFAULT NULL, d DROP NOT NULL DROP COLUMN e, f",
         "(AlterTab name=T alter=[(AlterCol col=C) (AlterCol action=3 col=D)] drop=[E F])"},
        {"ALTER TABLE t ENABLE CONSTRAINT c", "(AlterTab action=4 name=T cons=[C] keepidx=1)"},
        {"ALTER TABLE t DROP CONSTRAINT c", "(AlterTab action=3 name=T cons=[C])"},
        // The constraint and the state asked for are kept, so that the
        // statement is carried out or refused, never taken as done.
        {"ALTER TABLE t MODIFY CONSTRAINT c DISABLE", "(AlterTab action=2 name=T cons=[C] keepidx=1 enabled=0)"},
        {"ALTER TABLE t MODIFY CONSTRAINT c ENABLE", "(AlterTab action=2 name=T cons=[C] keepidx=1 enabled=1)"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST(Grammar, TruncateDropRecycleBinProfilesAndCursors) {
    // Profile limits dump as item:value in the order written, with UNLIMITED as -1 and DEFAULT as
    // 0; "5:-1 1:3 3:0" is one of each kind and a plain number. OPEN has three shapes: arguments
    // for a declared cursor, a string with its USING values, or a query. TRUNCATE with NOWAIT
    // shows no wait, against -2 when the clause is missing.
    const Case cases[] = {
        {"TRUNCATE TABLE s.t NOWAIT", "(Truncate name=S.T)"},
        {"TRUNCATE t WAIT 5", "(Truncate name=T wait=5)"},
        {"FLASHBACK TABLE t TO BEFORE DROP RENAME TO u", "(Flashback kind=1 name=T newname=U)"},
        {"PURGE INDEX s.i", "(Purge what=2 name=S.I)"},
        {"PURGE DBA_RECYCLEBIN", "(Purge what=4)"},
        {"CREATE PROFILE p LIMIT MAX_IDLE_TIME UNLIMITED SESSION_PER_USER 3 CPU_PER_CALL DEFAULT",
         "(Profile items=[5:-1 1:3 3:0])"},
        {"OPEN c (1, 2)", "(Open name=C args=[(Const kind=152 1) (Const kind=152 2)])"},
        {"OPEN c FOR 'SELECT 1' USING x", "(Open name=C sql=(Const kind=154 'SELECT 1') args=[(Ident name=X)])"},
        {"OPEN c FOR SELECT a FROM t",
         "(Open name=C query=(Select targets=[(Target value=(Ident name=A))] from=[(Tab name=T)]))"},
        {"CLOSE", "(Close)"},
        {"CLOSE c", "(Close name=C)"},
        {"CHECK TABLE a, b", "(CheckTab tables=[A B])"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST(Grammar, FetchSessionsVocabulariesLobsRenameAndNotifications) {
    // String arguments such as a vocabulary name keep their case, while identifiers are folded to
    // upper case. A missing wait clause gives wait=-2, and NOWAIT on ALTER INDEX leaves the field
    // out of the dump. REINDEX distinguishes t.* from a single name by its scope. REVOKE builds
    // the same Acl node as GRANT, only without grant=1.
    const Case cases[] = {
        {"FETCH c BULK COLLECT INTO a, b LIMIT 10",
         "(Fetch cursor=C bulk=1 limit=10 into=[(Ident name=A) (Ident name=B)])"},
        {"FETCH 5 FROM c", "(Fetch rows=5 cursor=C)"},
        {"DROP SESSION 12 IMMEDIATE", "(DropSession session=12 immediate=1)"},
        {"ABORT SESSION 7", "(AbortSession session=7)"},
        {"LOAD VOCABLE TABLE 'v'", "(LoadVocable name=v)"},
        {"RECOMPILE VOCABLE TABLE 'v' AUTO LOAD", "(CompileVocable name=v autoload=1)"},
        {"GET LOB 'ref' OFFSET 10 LIMIT 20", "(GetLob ref=ref offset=10 limit=20)"},
        {"ALTER TABLE t RENAME COLUMN a TO b CASCADE", "(Rename table=T old=A new=B cascade=1)"},
        {"ALTER TABLE t RENAME TO u", "(Rename table=T new=U)"},
        {"NOTIFY ch 'hello'", "(Notify channel=CH payload=hello)"},
        {"LISTEN s.ch", "(Listen channel=S.CH)"},
        {"ALTER INDEX i RENAME TO j NOWAIT", "(AlterIndex action=22 name=I newname=J)"},
        {"ALTER INDEX i ADD PARTITION p VALUES LESS THAN (10)",
         "(AlterIndex action=7 name=I parti=P partikind=1 values=[(Const kind=152 10)] wait=-2)"},
        {"DROP INDEX IF EXISTS s.i", "(Drop kind=8 name=S.I ifexists=1)"},
        {"EXTEND INDEX i WHERE a > 1", "(Extend index=I cond=(Op op=> l=(Ident name=A) r=(Const kind=152 1)))"},
        {"REINDEX t.* FORCE ONLINE", "(Reindex par=1 scope=2 name=T force=1 online=1 wait=-2)"},
        {"REINDEX i PARTITION p FAST", "(Reindex par=1 scope=1 name=I parti=P fast=1 wait=-2)"},
        {"REVOKE SELECT ON t FROM u CASCADE", "(Acl privs=1 object=T to=[(Grantee U U)] cascade=1)"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST(Grammar, DomainsContextsClusterAndComments) {
    // VALUE inside a domain's CHECK is an ordinary identifier at this stage; nothing ties it to
    // the domain yet. OWNER TO accepts even a keyword such as SELECT as a user name.
    const Case cases[] = {
        {"CREATE GLOBAL DOMAIN d AS INT CHECK (VALUE > 0) COMMENT 'positive'",
         "(CreateDomain name=D comment=positive type=(Type name=INT mod=-1) cons=[(Cons kind=4 expr=(Op op=> "
         "l=(Ident name=VALUE) r=(Const kind=152 0)) enabled=1)] global=1)"},
        {"ALTER DOMAIN d SET DEFAULT 1", "(AlterDomain name=D action=1 default=(Const kind=152 1))"},
        {"ALTER DOMAIN d OWNER TO SELECT", "(AlterDomain name=D action=7 owner=SELECT)"},
        {"CREATE OR REPLACE CONTEXT ctx USING s.pk", "(CreateContext mode=1 name=CTX package=S.PK)"},
        {"DROP CONTEXT ctx", "(Drop kind=24 name=CTX)"},
        {"ALTER CLUSTER ADD NODE 3 DESCRIBE 'n3'", "(AlterCluster node=3 action=1 describe=n3)"},
        {"SHUTDOWN RESTART IMMEDIATE", "(Shutdown restart=1 immediate=1)"},
        {"COMMENT ON TABLE s.t IS 'x'", "(Comment kind=5 name=S.T text=x)"},
        {"COMMENT ON COLUMN t.c IS 'y'", "(Comment kind=6 name=T.C text=y)"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // The behaviour is the token code of CASCADE or RESTRICT.
    EXPECT_EQ(tree("ALTER DOMAIN d DROP CONSTRAINT c CASCADE"),
              "(AlterDomain name=D action=6 consname=C behavior=" + std::to_string(TK_CASCADE) + ")");
    // Without a word at the end the behaviour is not left empty but set to RESTRICT. The expected
    // text uses the token constants, because their numbers come with the generated grammar and may
    // move when it changes.
    EXPECT_EQ(tree("DROP DOMAIN d"), "(DropDomain name=D behavior=" + std::to_string(TK_RESTRICT) + ")");
}

TEST(Grammar, ViewsSpacesAndDatabases) {
    // A data file dumps as name:size/next/maximum in bytes. 10 M is 10485760 and 8 G is
    // 8589934592, so these need more than 32 bits. -1 means not given, and AUTO EXTEND OFF puts 0
    // in the middle place. A view over a bracketed join is wrapped in a SELECT *.
    const Case cases[] = {
        {"CREATE VIEW v AS (a JOIN b ON x) j WITH READ ONLY",
         "(View name=V query=(Select targets=[(Target value=(Alias name=*))] from=[(Join l=(Tab name=A) r=(Tab "
         "name=B) on=(Ident name=X) alias=(Alias name=J))]) option=1)"},
        {"CREATE TABLESPACE s DATAFILE 'f', 'g' SIZE 10 M AUTO EXTEND OFF, 'h' SIZE 3 G MAXSIZE 8 G",
         "(Createspace kind=2 name=S file=f:-1/-1/-1 file=g:10485760/0/10485760 file=h:3221225472/-1/8589934592)"},
        {"CREATE DATABASE d CHARACTER SET gbk MAX SIZE 1 G", "(Createdb name=D maxsize=1073741824 charset=GBK)"},
        {"ALTER DATABASE d MAX JOB 5", "(Alterdb name=D maxjobs=5 mask=16384)"},
        {"DROP DATABASE IF EXISTS d", "(Drop kind=1 name=D ifexists=1)"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // A maximum size that does not fit its 32-bit field is refused, never wrapped.
    const ErrCase errs[] = {
        {"CREATE DATABASE d MAX SIZE 2 G", "17028"},
        {"ALTER DATABASE d MAX SIZE 4096 M", "17028"},
        {"VACUUM x (a)", ""},
    };
    check_errors(errs, sizeof errs / sizeof errs[0]);
}

TEST(Grammar, MaterialisedViewsAndTriggers) {
    // A refresh period is converted to seconds while parsing: 2 DAY is 172800, 1 WEEK is 604800
    // and 3 HOUR is 10800. When no start is written it defaults to NOW. A trigger gathers its
    // events in one number and keeps the columns of UPDATE OF in a separate list.
    const Case cases[] = {
        {"CREATE MATERIALIZED VIEW m REFRESH FAST ON COMMIT WITH ROWID PERIOD 2 DAY AS SELECT 1",
         "(MView name=M refresh=273 start=NOW period=172800)"},
        {"CREATE SNAPSHOT m PERIOD 1 WEEK AS SELECT 1", "(MView name=M start=NOW period=604800)"},
        {"CREATE SNAPSHOT m PERIOD 30 SECOND AS SELECT 1", "(MView name=M start=NOW period=30)"},
        {"CREATE SNAPSHOT m PERIOD 3 HOUR AS SELECT 1", "(MView name=M start=NOW period=10800)"},
        {"CREATE TRIGGER g BEFORE UPDATE OF a OR INSERT ON t FOR EACH ROW BEGIN NULL; END g",
         "(Trigger name=G table=T kind=TABLE_OR_VIEW row=1 time=1 events=3 cols=[A] stmts=[(Null)])"},
        {"CREATE TRIGGER g AFTER LOGON ON DATABASE BEGIN NULL; END",
         "(Trigger name=G kind=DATABASE time=4 events=8 stmts=[(Null)])"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // 100000 DAY has a fixed length but comes to 8640000000 seconds, beyond 32 bits, so it fails
    // with the overflow code and not with the one for units. A trigger may give just one UPDATE OF
    // list, and a name after END has to be the trigger's own.
    const ErrCase errs[] = {
        // Units without a fixed length in seconds are refused, not read as seconds.
        {"CREATE SNAPSHOT m PERIOD 5 MONTH AS SELECT 1", "19067"},
        {"CREATE SNAPSHOT m PERIOD 5 QUARTER AS SELECT 1", "19067"},
        {"CREATE SNAPSHOT m PERIOD 5 YEAR AS SELECT 1", "19067"},
        {"CREATE SNAPSHOT m PERIOD 5 MICROSECOND AS SELECT 1", "19067"},
        {"CREATE SNAPSHOT m PERIOD 100000 DAY AS SELECT 1", "17028"},
        {"CREATE TRIGGER g BEFORE UPDATE OF a OR UPDATE OF b ON t BEGIN NULL; END", "11006"},
        {"CREATE TRIGGER g BEFORE INSERT ON t BEGIN NULL; END h", "11005"},
    };
    check_errors(errs, sizeof errs / sizeof errs[0]);
}

TEST(Grammar, GrantsAndIndexes) {
    // Object privileges are bits: SELECT is 1 and SELECT with INSERT is 5, so INSERT adds 4. ALL
    // is -1, with every bit set. Naming TABLE before the object sets a type, and leaving the word
    // out leaves the type out too. "PARALLEL 8, 2" fills two fields, par and par2.
    const Case cases[] = {
        {"GRANT SELECT, INSERT ON TABLE t TO ROLE r WITH GRANT OPTION",
         "(Acl grant=1 option=1 privs=5 type=5 object=T to=[(Grantee R R)])"},
        {"GRANT ALL ON t TO u", "(Acl grant=1 privs=-1 object=T to=[(Grantee U U)])"},
        {"GRANT CREATE ANY TABLE TO u", "(Acl grant=1 sys=[(SysPriv privs=256 type=5)] to=[(Grantee U U)])"},
        {"CREATE INDEX i ON t(a)", "(Index name=I table=T type=DEFAULT par=1 scope=-1 elems=[(Elem name=A)])"},
        {"CREATE INDEX i ON t(a) PARALLEL 8, 2",
         "(Index name=I table=T type=DEFAULT par=8 par2=2 scope=-1 elems=[(Elem name=A)])"},
        // A bare PARALLEL ends an index statement: the configured degree
        // (65535 and -1, both taken as the defaults by the build).
        {"CREATE INDEX i ON t(a) PARALLEL",
         "(Index name=I table=T type=DEFAULT par=65535 par2=-1 scope=-1 elems=[(Elem name=A)])"},
        {"CREATE UNIQUE INDEX i ON t(a) ONLINE PARALLEL NOWAIT",
         "(Index name=I table=T type=DEFAULT par=65535 par2=-1 scope=-1 unique=1 elems=[(Elem name=A)])"},
        {"REINDEX t PARALLEL", "(Reindex par=65535 scope=1 par2=-1 name=T wait=-2)"},
        // Where a name stands, PARALLEL is one.
        {"REINDEX parallel", "(Reindex par=1 scope=1 name=PARALLEL wait=-2)"},
        {"REINDEX t PARTITION parallel", "(Reindex par=1 scope=1 name=T parti=PARALLEL wait=-2)"},
        {"UNLISTEN *", "(Unlisten channel=*)"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST(Grammar, BackupRestoreAndEncryption) {
    // Delimiters dump as decimal bytes, each followed by a dot: x'0A0D' is 10.13. and b'1000001'
    // is 65. With an odd number of hex digits the first one stands alone, so x'90D' is 9 and 13,
    // not 144 and 13. "PARALLEL 4, 2" on LOAD packs both numbers as 2 * 65536 + 4 = 131076.
    const Case cases[] = {
        {"EXPORT DATABASE", "(Backup kind=6 par=1 range=0..-1 compress=1)"},
        {"LOAD TABLE t FROM STREAM RECORDS DELIMITED BY x'0A0D' FIELDS TERMINATED BY b'1000001' PARALLEL 4, 2",
         "(Import kind=6 par=131076 name=T delim=10.13. term=65.)"},
        {"LOAD TABLE t FROM STREAM RECORDS DELIMITED BY x'90D' FIELDS TERMINATED BY ',' ",
         "(Import kind=6 par=1 name=T delim=9.13. term=44.)"},
        {"RESTORE SYSTEM FROM 'p' UNTIL CURRENT TIME", "(Import par=1 until=NOW)"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // The number after BY must lie between 2 and 255; the four rows test both ends from either
    // side.
    const ErrCase errs[] = {
        {"ENCRYPT TABLE t BY 1", "21062"},
        {"ENCRYPT TABLE t BY 256", "21062"},
        {"ENCRYPT TABLE t BY 2", ""},
        {"ENCRYPT TABLE t BY 255", ""},
    };
    check_errors(errs, sizeof errs / sizeof errs[0]);
}

TEST(Grammar, PoliciesAuditAndZones) {
    // Audited actions are bits in a 32-bit mask that has to be treated as unsigned: STORAGE ZONE
    // is the top bit, 2147483648, and ALL is 4294967295. INSERT with DELETE is 262144 + 65536 =
    // 327680. LOGIN and CONNECT name the same action, so listing both gives one bit. cond is 3
    // when no WHENEVER clause narrows it.
    const Case cases[] = {
        {"AUDIT LOGIN, CONNECT", "(Audit scope=1 action=1 items=2 cond=3)"},
        {"AUDIT SELECT ANY TABLE, SELECT TABLE BY u1, u2 WHENEVER NO SUCCESSFUL",
         "(Audit scope=1 action=1 items=524288 users=[U1 U2] cond=2)"},
        {"AUDIT ALL ON s.t", "(Audit scope=2 action=1 items=4294967295 object=S.T cond=3)"},
        {"NOAUDIT INSERT, DELETE ON t", "(Audit scope=2 action=2 items=327680 object=T cond=3)"},
        {"AUDIT STORAGE ZONE", "(Audit scope=1 action=1 items=2147483648 cond=3)"},
        {"ALTER TABLE POLICY t ALTER c NOT HIDE", "(TabPolicy action=2 table=T name2=C)"},
        {"DROP POLICY p", "(Drop kind=20 name=P)"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

// Several spellings share one node: START TRANSACTION equals BEGIN, COMMIT AND NO CHAIN equals
// COMMIT, and the word SAVEPOINT is optional after ROLLBACK TO. A bare BEGIN must be taken as a
// transaction start although the same word opens a block.
TEST(Grammar, Transactions) {
    const Case cases[] = {
        {"BEGIN", "(Trans kind=6)"},
        {"START TRANSACTION", "(Trans kind=6)"},
        {"COMMIT WORK", "(Trans kind=7)"},
        {"COMMIT AND NO CHAIN", "(Trans kind=7)"},
        {"ROLLBACK", "(Trans kind=8)"},
        {"SAVEPOINT s", "(Trans kind=9 sp=S)"},
        {"ROLLBACK TO s", "(Trans kind=8 sp=S)"},
        {"ROLLBACK TO SAVEPOINT s", "(Trans kind=8 sp=S)"},
        {"RELEASE SAVEPOINT s", "(Trans kind=10 sp=S)"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // Chaining is understood by the grammar but refused by its action, so it gives an error of its
    // own and not a syntax error.
    EXPECT_EQ(codes("COMMIT AND CHAIN"), "19067");
}

TEST(Grammar, ProceduralBlocks) {
    // FOR i IN REVERSE 1..10 stores first=10 and last=1: the bounds are swapped while parsing, and
    // reverse=1 remains to tell the direction. FINALLY becomes a Handler without a name, placed
    // after the named ones, and a bare RAISE is a Throw without a name. Parameter modes are 1 for
    // IN and 2 for OUT. OR REPLACE with FORCE gives mode 3, while NOFORCE leaves the mode unset.
    const Case cases[] = {
        {"DECLARE x INT := 1; BEGIN x := x + 1; IF x > 1 THEN RETURN; ELSIF x < 0 THEN NULL; ELSE RAISE e 'm'; END "
         "IF; EXCEPTION WHEN OTHERS THEN RAISE; FINALLY NULL; END",
         "(Proc decls=[(Var name=X type=(Type name=INT mod=-1) def=(Const kind=152 1))] stmts=[(Assign "
         "target=(Ident name=X) value=(Op op=+ l=(Ident name=X) r=(Const kind=152 1))) (If cond=(Op op=> l=(Ident "
         "name=X) r=(Const kind=152 1)) then=[(Return)] elsif=[(Elsif cond=(Op op=< l=(Ident name=X) r=(Const "
         "kind=152 0)) stmts=[(Null)])] else=[(Throw name=E msg=(Const kind=154 'm'))])] handlers=[(Handler "
         "name=OTHERS stmts=[(Throw)]) (Handler stmts=[(Null)])])"},
        {"BEGIN FOR i IN REVERSE 1..10 LOOP EXIT WHEN i = 5; END LOOP; FOR r IN c(1) LOOP NULL; END LOOP; "
         "<<l>> WHILE a LOOP CONTINUE l; END LOOP; END",
         "(Proc stmts=[(For var=I reverse=1 first=(Const kind=152 10) last=(Const kind=152 1) stmts=[(Break "
         "cond=(Op op== l=(Ident name=I) r=(Const kind=152 5)))]) (For var=R cursor=C cursorloop=1 args=[(Const "
         "kind=152 1)] stmts=[(Null)]) (Label label=L stmt=(Loop cond=(Ident name=A) stmts=[(Continue label=L)]))])"},
        {"BEGIN p(1, x => 2); EXECUTE IMMEDIATE 'sql' USING a INTO b; SELECT 1 INTO v FROM t; END",
         "(Proc stmts=[(Exec call=(Ident name=P next=(Ident kind=5 args=[(Const kind=152 1) (RParam name=X "
         "value=(Const kind=152 2))]))) (Exec "
         "sql=(Const kind=154 'sql') using=[(Ident name=A)] into=[(Ident name=B)]) (Select par=1 "
         "targets=[(Target value=(Const kind=152 1))] from=[(Tab name=T)])])"},
        {"CREATE OR REPLACE FORCE PROCEDURE s.p (a IN INT, b OUT VARCHAR DEFAULT 'x') AUTHID definer IS BEGIN NULL; "
         "END p",
         "(CreProc mode=3 proc=(Proc name=S.P params=[(Arg name=A mode=1 type=(Type name=INT mod=-1)) (Arg name=B "
         "mode=2 type=(Type name=CHAR varying=1 mod=-1) def=(Const kind=154 'x'))] stmts=[(Null)] authid=1))"},
        {"CREATE FUNCTION f RETURN INT AS x INT; BEGIN RETURN x; END",
         "(CreProc proc=(Proc name=F ret=(Type name=INT mod=-1) decls=[(Var name=X type=(Type name=INT mod=-1))] "
         "stmts=[(Return value=(Ident name=X))]))"},
        {"CREATE PACKAGE BODY pk IS v INT; PROCEDURE p IS BEGIN NULL; END; BEGIN v := 1; END pk",
         "(PackBody name=PK decls=[(Var name=V type=(Type name=INT mod=-1))] procs=[(Proc name=P "
         "stmts=[(Null)])] inits=[(Assign target=(Ident name=V) value=(Const kind=152 1))])"},
        {"CREATE TYPE t AS OBJECT (a INT, MEMBER FUNCTION f RETURN INT) NOT FINAL NOT INSTANTIABLE",
         "(Udt name=T kind=1001 flags=2 members=[(Var name=A type=(Type name=INT mod=-1)) (ProcDecl name=F member=4 "
         "ret=(Type name=INT mod=-1))])"},
        {"DROP PROCEDURE IF EXISTS p CASCADE", "(Drop kind=7 name=P cascade=1 ifexists=1)"},
        {"CREATE NOFORCE PROCEDURE p IS BEGIN NULL; END", "(CreProc proc=(Proc name=P stmts=[(Null)]))"},
        {"DECLARE r RECORD(a INT, b VARCHAR(8) NOT NULL DEFAULT 'x'); BEGIN NULL; END",
         "(Proc decls=[(Var name=R type=(Type kind=1003 fields=[(Var name=A type=(Type name=INT mod=-1)) (Var "
         "name=B notnull=1 type=(Type name=CHAR varying=1 mod=8) def=(Const kind=154 'x'))]))] stmts=[(Null)])"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // The name after END must repeat the routine's. It is compared after case folding, so "END P"
    // closes a.p while "END q" and "END x.a.p" do not. A subquery as a parameter default is
    // refused after DEFAULT but accepted after ':='. The last row records a single error, which
    // shows that parsing resumes within the block at the next statement.
    const ErrCase errs[] = {
        {"CREATE PROCEDURE a.p IS BEGIN NULL; END q", "10033"},
        {"CREATE PROCEDURE a.p IS BEGIN NULL; END x.a.p", "10033"},
        {"CREATE PROCEDURE a.p IS BEGIN NULL; END P", ""},
        {"CREATE PACKAGE BODY pk IS PROCEDURE p IS BEGIN NULL; END; END other", "8008"},
        {"CREATE PROCEDURE p AUTHID other IS BEGIN NULL; END", "17110"},
        {"CREATE PROCEDURE p (a INT DEFAULT (SELECT 1)) IS BEGIN NULL; END", "19245"},
        {"CREATE PROCEDURE p (a INT := (SELECT 1)) IS BEGIN NULL; END", ""},
        {"BEGIN FOR r IN c.d LOOP NULL; END LOOP; END", "17040"},
        // A bad statement inside a block is dropped up to its ';'.
        {"BEGIN x := ; y := 1; END", "19260"},
    };
    check_errors(errs, sizeof errs / sizeof errs[0]);
}

TEST(Grammar, UsersAndSettings) {
    // Quotas are kept in kilobytes: 2 M is 2048, 2047 G is 2146435072, and UNLIMITED is -1.
    // ACCOUNT LOCK is 1 and UNLOCK is -1, so an ALTER USER that mentions neither can leave the
    // state alone. Special SET forms map to ordinary settings: SET NULL '' turns EMPTY_STR_AS_NULL
    // on and SET NULL NULL turns it off. node=-1 means that no node was named.
    const Case cases[] = {
        {"CREATE USER u IDENTIFIED BY 'pw' DEFAULT ROLE r1, r2 ACCOUNT LOCK QUOTA 2 M ON MEMORY QUOTA UNLIMITED ON IO "
         "QUOTA 2047 G ON TABLESPACE ZONE BY z",
         "(CreateUser name=U password=pw lock=1 roles=[R1 R2] quotas=[(Quota MEMORY 2048) (Quota IO -1) (Quota "
         "SPACE 2146435072)] zone=Z)"},
        {"ALTER USER u ACCOUNT UNLOCK", "(AlterUser name=U lock=-1)"},
        {"ALTER USER u RENAME TO v", "(AlterUser name=U newname=V)"},
        {"SET x TO -5", "(Set name=X value=-5 node=-1)"},
        {"SET x TO -1.5 ON NODE 3", "(Set name=X value=-1.5 node=3)"},
        {"SET x ON ON NODE 3", "(Set name=X value=ON node=3)"},
        {"SET AUDIT ON", "(Set name=$ENABLE_AUDIT value=ON)"},
        {"SET NULL NULL", "(Set name=EMPTY_STR_AS_NULL value=OFF)"},
        {"SET NULL ''", "(Set name=EMPTY_STR_AS_NULL value=ON)"},
        {"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", "(Set name=ISO_LEVEL value=3 scope=3)"},
        {"SET CONSTRAINTS ALL DEFERRED", "(SetConstraints deferred=1)"},
        {"DROP USER u CASCADE", "(Drop kind=12 name=U cascade=1)"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // A quota beyond 32 bits of kilobytes is refused, never wrapped.
    const ErrCase errs[] = {
        {"CREATE USER u QUOTA 2048 G ON TABLESPACE", "17028"},
        {"ALTER USER u QUOTA 4096 G ON TEMP TABLESPACE", "17028"},
    };
    check_errors(errs, sizeof errs / sizeof errs[0]);
}

// Per grammar area: the statements the tables above do not reach.
TEST(Grammar, DmlForms) {
    // INSERT ALL without conditions still uses one InsertWhen, with no cond and all targets
    // inside. With WHEN, the ELSE targets go into a list of their own. UPDATE SET (a, b) = (SELECT
    // ...) leaves the Set items without values and keeps the query once in rowsrc, so the items
    // pair with its columns by order. DECLARE ... FOR p names a prepared statement, while FOR
    // SELECT holds a query.
    const Case cases[] = {
        {"INSERT ALL INTO a INTO b (x) SELECT 1",
         "(InsertMulti kind=1 whens=[(InsertWhen targets=[(Into rel=(Tab name=A)) (Into rel=(Tab name=B) "
         "cols=[(Ident name=X)])])] query=(Select targets=[(Target value=(Const kind=152 1))]))"},
        {"INSERT WHEN c > 1 THEN INTO a VALUES (1) ELSE INTO b SELECT c FROM s",
         "(InsertMulti kind=1 whens=[(InsertWhen cond=(Op op=> l=(Ident name=C) r=(Const kind=152 1)) targets=[(Into "
         "rel=(Tab name=A) row=[(Const kind=152 1)])])] else=[(Into rel=(Tab name=B))] query=(Select "
         "targets=[(Target value=(Ident name=C))] from=[(Tab name=S)]))"},
        {"INSERT FIRST WHEN c THEN INTO a SELECT c FROM s",
         "(InsertMulti whens=[(InsertWhen cond=(Ident name=C) targets=[(Into rel=(Tab name=A))])] query=(Select "
         "targets=[(Target value=(Ident name=C))] from=[(Tab name=S)]))"},
        {"INSERT INTO t VALUES (1) RETURNING a BULK COLLECT INTO x",
         "(Insert rel=(Tab name=T) values=[ row=[(Const kind=152 1)]] returning=[(Target value=(Ident name=A))] "
         "bulk=1 into=[(Ident name=X)])"},
        {"DELETE t WHERE CURRENT OF c RETURNING a INTO x",
         "(Delete target=(Tab name=T) cursor=C returning=[(Target value=(Ident name=A))] into=[(Ident name=X)])"},
        {"UPDATE t SET (a, b) = (SELECT 1, 2) WHERE c",
         "(Update targets=[(Tab name=T)] set=[(Set target=(Ident name=A)) (Set target=(Ident name=B))] where=(Ident "
         "name=C) rowsrc=(Select par=1 targets=[(Target value=(Const kind=152 1)) (Target value=(Const kind=152 "
         "2))]))"},
        {"PREPARE p AS SELECT 1",
         "(Prepare prepared=1 name=P stmt=(Select par=1 targets=[(Target value=(Const kind=152 1))]))"},
        {"DEALLOCATE p", "(Deallocate name=P)"},
        {"DECLARE c (a INT) CURSOR FOR SELECT a FROM t PARALLEL 4",
         "(Cursor name=C kind=1 params=[(Arg name=A mode=1 type=(Type name=INT mod=-1))] query=(Select par=4 "
         "targets=[(Target value=(Ident name=A))] from=[(Tab name=T)]))"},
        {"DECLARE c CURSOR FOR p PARALLEL 4", "(Cursor name=C kind=1 prepared=P)"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST(Grammar, ProceduralStatements) {
    // User error codes are written negative but stored positive: -20001 becomes 20001 and -5
    // becomes 5. The '?' form runs a prepared statement; given a cursor, its row count is
    // 2147483647, the largest int. CALL f(1) yields the same Exec node as a plain call but with
    // limit=-1. FORALL has either a lower and an upper bound or an INDICES OF source, and its body
    // is one statement.
    const Case cases[] = {
        {"DECLARE e EXCEPTION -20001; TYPE t IS VARCHAR(8) NOT NULL; PRAGMA EXCEPTION_INIT(e, -5); CURSOR c IS "
         "SELECT 1; BEGIN NULL; END",
         "(Proc decls=[(ExceptionDef name=E code=20001) (TypeDef name=T type=(Type name=CHAR varying=1 mod=8) "
         "notnull=1) (Pragma name=EXCEPTION_INIT args=[(Handler name=E code=5)]) (Cursor name=C kind=1 query=(Select "
         "par=1 targets=[(Target value=(Const kind=152 1))]))] stmts=[(Null)])"},
        {"BEGIN CASE a WHEN 1 THEN NULL; ELSE GOTO l; END CASE; <<l>> CONTINUE; PIPE ROW (1); END",
         "(Proc stmts=[(CaseStmt sel=(Ident name=A) whens=[(WhenItem cond=(Const kind=152 1) stmts=[(Null)])] "
         "else=[(Goto label=L)]) (Label label=L stmt=(Continue)) (PipeRow row=(Const kind=152 1))])"},
        {"BEGIN FORALL i IN 1..n INSERT INTO t VALUES (i); FORALL i IN INDICES OF c DELETE FROM t; END",
         "(Proc stmts=[(Forall var=I lower=(Const kind=152 1) upper=(Ident name=N) stmt=(Insert rel=(Tab name=T) "
         "values=[ row=[(Ident name=I)]])) (Forall var=I indices=(Ident name=C) stmt=(Delete target=(Tab name=T)))])"},
        {"BEGIN ? p (1, 2); ? q AS CURSOR c; CALL f(1); EXECUTE IMMEDIATE 's' BULK COLLECT INTO a USING b; END",
         "(Proc stmts=[(ExePrepare name=P args=[(Const kind=152 1) (Const kind=152 2)]) (ExePrepare name=Q cursor=C "
         "rows=2147483647) (Exec call=(Ident name=F next=(Ident kind=5 args=[(Const kind=152 1)])) limit=-1) (Exec "
         "sql=(Const kind=154 's') using=[(Ident name=B)] into=[(Ident name=A)] bulk=1)])"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST(Grammar, PackagesAndTypeBodies) {
    // A method is a ProcDecl in a type and a Proc in a type body, with the same member mark in
    // both. Closing names are optional: the type body ends with a bare END. AUTHID CURRENT_USER
    // gives authid=2, against 1 for DEFINER in ProceduralBlocks.
    const Case cases[] = {
        {"CREATE OR REPLACE PACKAGE s.pk AUTHID CURRENT_USER COMMENT 'c' AS v INT; FUNCTION f (a INT) RETURN INT; "
         "END pk",
         "(PackDecl mode=1 authid=2 name=S.PK comment=c items=[(Var name=V type=(Type name=INT mod=-1)) (ProcDecl "
         "name=F params=[(Arg name=A mode=1 type=(Type name=INT mod=-1))] ret=(Type name=INT mod=-1))])"},
        {"CREATE TYPE BODY t AS MEMBER FUNCTION f RETURN INT IS BEGIN RETURN 1; END; END",
         "(UdtBody name=T procs=[(Proc name=F member=4 ret=(Type name=INT mod=-1) stmts=[(Return value=(Const "
         "kind=152 1))])])"},
        {"DROP PACKAGE pk CASCADE", "(Drop kind=22 name=PK cascade=1)"},
        {"DROP TYPE t", "(Drop kind=11 name=T)"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST(Grammar, DebuggingBackupAndEncryptors) {
    const Case cases[] = {
        {"TRACE RUN TO 12:3 OF s.p", "(Trace action=10 routine=S.P pos=786435)"},
        {"TRACE ADD BREAK 7 OF p", "(Trace action=14 routine=P pos=458752)"},
        // A line beyond 16 bits wraps as in the shifted form, never overflowing.
        {"TRACE DROP BREAK 65537:2 OF p", "(Trace action=15 routine=P pos=65538)"},
        {"TRACE DROP BREAK 65537 OF p", "(Trace action=15 routine=P pos=65536)"},
        {"TRACE SET x TO 5", "(Trace action=17 var=(Ident name=X) value=(Const kind=152 5))"},
        {"TRACE GET a, b", "(Trace action=18 watch=[(Ident name=A) (Ident name=B)])"},
        {"DISASSEMBLE s.p", "(Disassemble name=S.P)"},
        {"BACKUP DATABASE INCREMENT TO 'p' PARALLEL 2", "(Backup kind=1 par=2 path=p range=0..0 incr=1 compress=1)"},
        {"BACKUP TABLE s.t APPEND TO 'p' ALL NODE",
         "(Backup kind=4 name=S.T path=p range=0..0 append=1 compress=1 allnodes=1)"},
        {"EXPORT TABLE t TRANSACTION BETWEEN 5 AND 99999999999",
         "(Backup kind=7 par=1 name=T range=5..99999999999 compress=1)"},
        {"CREATE ENCRYPTOR 'e' BY 'k'", "(CreateEncrypt name=e key=k)"},
        {"DROP ENCRYPTOR", "(DropEncrypt)"},
        {"ENCRYPT USER u BY 'e' CASCADE FORCE", "(Encrypt target=2 name=U encryptor=e cascade=1 force=1)"},
        {"DECRYPT ALL", "(Decrypt tables=[null])"},
        {"DECRYPT TABLE a, s.b", "(Decrypt tables=[A S.B])"},
        {"START DATABASE WITH PASSWORD 'pw'", "(StartEncrypt password=pw)"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST(Grammar, RolesSchemasAndSessionStatements) {
    // Granting a role changes the role, so GRANT ROLE and REVOKE ROLE give an AlterRole with
    // action 1 or -1, whereas a grant of privileges to a role is an Acl. SET @a takes '=' and ':='
    // alike and gathers its items in one SetList. DISABLE on a trigger is an Enable node without
    // its flag.
    const Case cases[] = {
        {"CREATE ROLE r INIT USER a, b", "(CreateRole name=R members=[A B])"},
        {"GRANT ROLE r TO a", "(AlterRole name=R action=1 users=[A])"},
        {"REVOKE ROLE r FROM a, b", "(AlterRole name=R action=-1 users=[A B])"},
        {"DROP ROLE r", "(Drop kind=13 name=R)"},
        {"CREATE SCHEMA s AUTHORIZATION u ZONE BY z", "(CreateSchema name=S owner=U zone=Z)"},
        {"ALTER SCHEMA s RENAME TO t", "(AlterSchema name=S newname=T)"},
        {"ALTER SCHEMA s OWNER TO u", "(AlterSchema name=S owner=U)"},
        {"DROP SCHEMA s CASCADE", "(Drop kind=3 name=S cascade=1)"},
        {"SHOW TIME ZONE", "(Show name=TIMEZONE)"},
        {"SHOW x", "(Show name=X)"},
        {"SET @a = 1, @b := 'x'",
         "(SetList items=[(Item name=A value=(Const kind=152 1)) (Item name=B value=(Const kind=154 'x'))])"},
        {"ALTER VIEW s.v RECOMPILE", "(Recompile kind=9 name=S.V)"},
        {"ALTER TRIGGER g DISABLE", "(Enable kind=11 name=G)"},
        {"CHECKPOINT", "(CheckPoint)"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST(Grammar, AssistantForms) {
    // The name-list form is a bare List of names, not a node: the statement
    // list leaves it whole, first in the text or after another statement.
    for (const char* text : {"@ (a, b)", "COMMIT; @ (a, b)"}) {
        // Only the list itself is inspected. These texts cannot go through tree, which would
        // clone, print and compare the element as a Node.
        Parsed p = parse(text);
        EXPECT_EQ(p.errors, "") << text;
        // The index used next is length - 1, which needs at least one element.
        ASSERT_GE(length(p.stmts), 1) << text;
        // The name list is the last element in both texts, alone in the first and behind the
        // COMMIT in the second, so one lookup serves both.
        auto* names = (List*)nth(length(p.stmts) - 1, p.stmts);
        ASSERT_EQ(length(names), 2) << text;
        EXPECT_STREQ((const char*)nth(0, names), "A") << text;
        EXPECT_STREQ((const char*)nth(1, names), "B") << text;
    }
    const Case cases[] = {
        {"HINT INDEX (s.t i)", "(Assistant hint=7 tables=[S.T] indexes=[I])"},
        {"HINT ALL_ROWS", "(Assistant hint=1)"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST(Grammar, LinksSynonymsAndSequences) {
    // Sequence options dump as code:value in the order written: INCREMENT BY 2 is 1:2 and START
    // WITH -5 is 6:-5. Options that carry no number, CYCLE and NO CYCLE, show only their code, so
    // they are separate codes and not one code with a flag. A database link is given either by a
    // connect string or by a named source after FOR.
    const Case cases[] = {
        {"CREATE PUBLIC DATABASE LINK l CONNECT TO 'h:1' USER 'u' IDENTIFIED BY 'pw' USING 'x'",
         "(CreateLink public=1 name=L connect=h:1 user=u password=pw using=x)"},
        {"CREATE DATABASE LINK l FOR src USER 'u' IDENTIFIED BY 'pw' USING 'x'",
         "(CreateLink source=SRC name=L user=u password=pw using=x)"},
        {"DROP DATABASE LINK l", "(Drop kind=14 name=L)"},
        {"CREATE OR REPLACE PUBLIC SYNONYM s FOR u.t", "(CreateSynonym mode=1 name=S target=U.T public=1)"},
        {"DROP PUBLIC SYNONYM s", "(Drop kind=16 name=S)"},
        {"CREATE SEQUENCE IF NOT EXISTS s.q INCREMENT BY 2 START WITH -5 NOCACHE NO CYCLE COMMENT 'c'",
         "(CreateSeq name=S.Q opt=1:2 opt=6:-5 opt=10:1 opt=8 comment=c ifnot=1)"},
        {"ALTER SEQUENCE q MAXVALUE 100 CYCLE", "(AlterSeq name=Q opt=2:100 opt=7)"},
        {"DROP SEQUENCE IF EXISTS q", "(Drop kind=5 name=Q ifexists=1)"},
        {"DROP MATERIALIZED VIEW m KEEP TABLE", "(Drop kind=17 name=M keep=1)"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST(Grammar, ColumnGrantsAndIndexColumns) {
    // One privilege with a column list is enough to turn the whole statement from an Acl into an
    // AttrAcl. The privilege bits are the same as for tables: SELECT 1 plus UPDATE 2 gives 3. An
    // index element that is an expression has the function's name and a list of arguments; a plain
    // column has just the name.
    const Case cases[] = {
        {"GRANT SELECT, UPDATE (a, b) ON TABLE t TO u",
         "(AttrAcl grant=1 privs=3 object=T cols=[A B] to=[(Grantee U U)])"},
        {"REVOKE UPDATE (a) ON t FROM u", "(AttrAcl privs=2 object=T cols=[A] to=[(Grantee U U)])"},
        {"CREATE UNIQUE INDEX i ON t (a DESC, f(b))",
         "(Index name=I table=T type=DEFAULT par=1 scope=-1 unique=1 elems=[(Elem name=A desc=1) (Elem name=F "
         "args=[(Ident name=B)])])"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST(Grammar, LoginDirectoriesSpacesAndMaintenance) {
    // ON ALL NODE is node=-1 while a named node keeps its number. The data file triple is
    // size/next/maximum again: 1 M and 2 M in bytes, and here the -1 at the end comes from a
    // written UNLIMITED. EXPLAIN holds the whole statement it explains as a child node.
    const Case cases[] = {
        {"USE d USER = u PASSWORD = 'pw'", "(Login db=D user=U password=pw)"},
        {"LOGOUT DATABASE", "(Logout)"},
        {"CREATE DIR '/a' ON NODE 2", "(CreateDir path=/a node=2)"},
        {"SHOW DIR '/a'", "(ShowDir path=/a)"},
        {"DROP DIR '/a' ON ALL NODE", "(DropDir path=/a node=-1)"},
        {"ALTER TABLESPACE s ON NODE 2 ALTER DATAFILE 'f' SIZE 1 M NEXT 2 M MAXSIZE UNLIMITED",
         "(Alterspace name=S node=2 action=a file=f:1048576/2097152/-1)"},
        {"ALTER TABLE t CLUSTER BY a, b", "(Cluster table=T cols=[A B])"},
        {"ANALYZE TABLE t COMPUTE STATISTICS FOR COLUMNS (a)", "(Analyze table=T scope=1 cols=[A])"},
        {"VACUUM VERBOSE ANALYZE t (a, b)", "(Vacuum verbose=1 analyze=1 table=T cols=[A B])"},
        {"EXPLAIN VERBOSE DELETE FROM t", "(Explain verbose=1 stmt=(Delete target=(Tab name=T)))"},
        {"LOAD 'f.sql'", "(Load file=f.sql)"},
        {"ALTER CONNECT POLICY ADD ENABLE 'd' LOGIN 'u' FROM '1.2.3.4' ON NODE 1",
         "(ConnectPolicy action=1 mode=1 db=d user=u address=1.2.3.4 node=1)"},
        {"ALTER CONNECT POLICY DROP ALL DISABLE LOGIN 'u'", "(ConnectPolicy action=2 mode=2 user=u dropall=1)"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST(Grammar, SecurityPoliciesAndZones) {
    // Changes to a policy are a list of members applied to one node. A rename of the policy itself
    // is also a member, with newname, so name still holds the old name P. A zone's nodes are kept
    // as the text '1,2' on CREATE, but ALTER ZONE takes a single node number.
    const Case cases[] = {
        {"CREATE POLICY p", "(CreatePolicy name=P)"},
        {"CREATE POLICY p ADD LEVEL l AS 3, ADD CATEGORY c",
         "(CreatePolicy name=P members=[(Member action=2 level=L levelno=3) (Member action=4 category=C)])"},
        {"ALTER POLICY p RENAME TO q, ALTER LEVEL l RENAME TO m, DROP CATEGORY c",
         "(AlterPolicy name=P members=[(Member action=1 newname=Q) (Member action=3 level=L newlevel=M) (Member "
         "action=6 category=C)])"},
        {"ALTER USER POLICY p ADD u LEVEL l CATEGORY a, b",
         "(UserPolicy action=1 policy=P user=U level=L categories=[A B])"},
        {"ALTER USER POLICY p DROP u", "(UserPolicy action=4 policy=P user=U)"},
        {"CREATE ZONE z NODE '1,2' COMMENT 'c' LOCAL", "(CreateZone name=Z nodes=1,2 comment=c local=1)"},
        {"ALTER ZONE z DROP NODE 3 CASCADE", "(AlterZone action=2 name=Z node=3 cascade=1)"},
        {"ALTER ZONE z RENAME y", "(AlterZone name=Z newname=Y)"},
        {"DROP ZONE z", "(DropZone name=Z)"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST(Grammar, ClientTextsKeptAsTextsAreUtf8) {
    // Under a GBK session, the texts the server keeps (an encryptor's name
    // and key, a directory path, a link's password) are stored in UTF-8.
    CharSet* saved = curr_thd()->charset;
    // The session's character set is switched as well as the one passed to raw_parse, so both
    // agree on how the client's bytes are to be read.
    curr_thd()->charset = &lm_charset_gbk_chinese_ci;
    // Each two-byte GBK character in a text must come out as three UTF-8 bytes. ASCII characters
    // such as the '/' of the path are the same in both encodings.
    const struct {
        const char* text;
        const char* dump;
    } cases[] = {
        {"CREATE ENCRYPTOR '\xD6\xD0' BY '\xCE\xC4'", "(CreateEncrypt name=\xE4\xB8\xAD key=\xE6\x96\x87)"},
        {"CREATE DIR '/\xD6\xD0'", "(CreateDir path=/\xE4\xB8\xAD)"},
        {"CREATE DATABASE LINK l CONNECT TO 'h' USER 'u' IDENTIFIED BY '\xD6\xD0'",
         "(CreateLink name=L connect=h user=u password=\xE4\xB8\xAD)"},
    };
    for (const auto& c : cases) {
        clear_thd_error();
        List* out = nullptr;
        // Calls raw_parse itself, because the helper parse passes a UTF-8 character set.
        EXPECT_EQ(raw_parse(c.text, &lm_charset_gbk_chinese_ci, true, &out), 0) << c.text;
        // If no statement came back, the empty string makes the row fail instead of reading
        // through a null list.
        EXPECT_EQ(out ? raw_dump((Node*)out->datum.ptr) : "", c.dump) << c.text;
    }
    // Later tests share this session. The checks in the loop are EXPECTs, which do not leave the
    // function, so a failed row still reaches this line.
    curr_thd()->charset = saved;
}

// State that the parse keeps in the session must be gone once it returns, or the next text would
// be read as if it continued this one.
TEST(Grammar, DmlFlagEndsWithTheStatement) {
    // Start from a known value, so that the check after the parse does not depend on earlier
    // tests.
    curr_thd()->dml_flag = 0;
    parse("SELECT 1");
    EXPECT_EQ(curr_thd()->dml_flag, 0);
    EXPECT_EQ(curr_thd()->prev_token, 0);
}

}  // namespace

namespace {

// The index parse_str raises for a text, or 0 if it returns. It clears the session's errors before
// the parse but not after it, so the caller can look at what a refused text left behind.
int entry_error(const char* text) {
    clear_thd_error();
    try {
        parse_str(text, false, 0);
    } catch (LMEx1& e) {
        // Only LMEx1 is translated; an exception of an unrelated type passes through and fails the
        // test.
        return e.idx;
    }
    return 0;
}

TEST(ParseEntry, RefusesEmptyAndBadTexts) {
    // Here an empty text is an error, whereas raw_parse answers it with a null list and records
    // nothing. A caller of parse_str can therefore count on at least one statement when it
    // returns.
    EXPECT_EQ(entry_error(""), ERR_PARSE);
    // Comments and blanks leave no token, so this text counts as empty too.
    EXPECT_EQ(entry_error("  -- only a comment\n /* and another */ "), ERR_PARSE);
    EXPECT_EQ(entry_error("SELECT 1 FROM"), ERR_PARSE);
    EXPECT_NE(curr_thd()->parse_errors, nullptr);  // the syntax error follows error 90
    // Two good texts in a row after a failure: the refused text must not leave state that spoils
    // the next parse, and neither must a successful one.
    EXPECT_EQ(entry_error("SELECT 1"), 0);
    EXPECT_EQ(entry_error("SELECT 1"), 0);
    EXPECT_EQ(entry_error("COMMIT"), 0);
}

// parse_str can run while another statement is being handled. The inner parse must give back the
// error list and source position it found, or the outer statement's report would be lost or point
// into the wrong text.
TEST(ParseEntry, KeepsTheOuterStatementsErrors) {
    clear_thd_error();
    add_parse_error(ERR_PARSE);
    // The pointer itself is remembered, so the later check demands the very same list and not just
    // one with equal contents.
    void* outer = curr_thd()->parse_errors;
    // A marker of 196612, set by hand, so that the check below shows whether the inner parse put
    // the old position back.
    curr_thd()->src_pos = 3 << 16 | 4;
    List* stmts = parse_str("SELECT 2", false, 0);
    EXPECT_EQ(length(stmts), 1);
    EXPECT_EQ(curr_thd()->parse_errors, outer);
    EXPECT_EQ(curr_thd()->src_pos, 3 << 16 | 4);
    // entry_error clears the session first, so from here on the outer error is gone; these two
    // calls check that ordinary texts still parse afterwards.
    EXPECT_EQ(entry_error("SELECT 1"), 0);
    EXPECT_EQ(entry_error("BEGIN"), 0);
    // Leaves no recorded error behind for tests that run later in the same session.
    clear_thd_error();
}

}  // namespace
