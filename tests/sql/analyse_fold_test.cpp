// Printed SQL read back under each way the lexer folds unquoted names: a
// name written without quotes must fold to itself, so print, parse,
// analyse, print gives the same text whether names fold to upper case (no
// mode, ORACLE), to lower case (POSTGRESQL) or not at all (MYSQL).
#include <gtest/gtest.h>

#include <string>

#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/analyse.h"
#include "sql/lexer.h"
#include "sql/node_copy.h"
#include "sql/node_print.h"
#include "sql/parser.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "tests/catalog/table_fixture.h"
#include "types/numeric/numeric_sess.h"

namespace {

// Runs SQL text through parse, print and analyse while the session's compatibility mode changes
// how unquoted names fold. The fixture puts a session of its own on the current thread, and each
// test sets compatible_mode on it before parsing, since the lexer takes its folding from the
// thread's session. Catalog rows for three small tables let the analyser resolve names, and the
// tables it opens are gathered into the inherited opened list. The tests go from the folding
// itself, to the quoting of stored names, to whole statements whose printed text must read back to
// the same text.
struct Fold : OpenedTables {
    int32_t saved_db = 0;
    DBC* saved_dbc = nullptr;
    DBC* dbc = nullptr;
    void SetUp() override {
        OpenedTables::SetUp();
        // Saved after the base set-up and put back in TearDown before the base tear-down, which
        // therefore runs with the thread's own session and database again.
        saved_db = curr_thd()->db_id;
        saved_dbc = curr_thd()->dbc;
        curr_thd()->db_id = 1;
        // The session starts zeroed, with only its memory context filled in. It must be on the
        // thread before anything is parsed, because ident_fold is asked about the thread and not
        // about this pointer.
        dbc = (DBC*)mc_alloc0(curr_mem(), sizeof(DBC));
        dbc->mem = curr_mem();
        curr_thd()->dbc = dbc;
        // An upper-case table, a lower-case one and one of mixed case whose
        // names read back only quoted in some mode.
        add(100, "T", {{"A", "INTEGER"}, {"B", "INTEGER"}});
        add(101, "lt", {{"a", "INTEGER"}, {"b_1$", "INTEGER"}});
        add(102, "Mx", {{"Cc", "INTEGER"}, {"select", "INTEGER"}});
    }
    void TearDown() override {
        curr_thd()->dbc = saved_dbc;
        curr_thd()->db_id = saved_db;
        OpenedTables::TearDown();
    }
    // Columns are numbered from 0 in list order, and the table row carries their count: "lt" gets
    // a count of 2, with "a" at 0 and "b_1$" at 1.
    void add(int32_t id, const char* name, std::vector<std::pair<std::string, std::string>> cols) {
        obj_row(id, name);
        table_row(id, name, (int32_t)cols.size());
        for (size_t i = 0; i < cols.size(); i++) column(id, (int32_t)i, cols[i].first, cols[i].second, {});
    }
    Node* parse(const std::string& text) {
        // Errors left by an earlier statement would otherwise fail the parse_errors check below
        // for a text that parsed well.
        clear_thd_error();
        List* stmts = nullptr;
        EXPECT_EQ(raw_parse(text.c_str(), &lm_charset_utf8_general_ci, false, &stmts), 0) << text;
        EXPECT_EQ(curr_thd()->parse_errors, nullptr) << text;
        // Only the first statement of the text is returned, or null when the list is empty. The
        // checks above record a failure but do not stop the test, so callers that go on with the
        // tree assert on the pointer themselves.
        return stmts ? (Node*)stmts->datum.ptr : nullptr;
    }
    Query* analyse(Node* raw) {
        // If the analyser throws, collect is not reached and the exception goes on to the caller's
        // catch.
        Query* q = analyse_stmt(raw, PREPARE_DIRECT, nullptr);
        collect(q);
        return q;
    }
    // Walks the relations in FROM, going down into subqueries, then the target of a DML statement
    // and its source query. The null check ends the recursion, so a query without a source needs
    // no test at the call.
    void collect(Query* q) {
        if (!q) return;
        for (List* c = q->from; c; c = c->next) {
            auto* r = (Relation*)c->datum.ptr;
            if (r->tag == T_RTable) note((Table*)r->object);
            if (r->tag == T_RSubQry) collect(r->subq);
        }
        if (q->dml_target && q->dml_target->tag == T_RTable) note((Table*)q->dml_target->object);
        collect(q->source);
    }
    void note(Table* t) {
        // Compared by pointer, so a Table met more than once, say as both target and source, is
        // listed once.
        for (Table* o : opened)
            if (o == t) return;
        opened.push_back(t);
    }
};

const char* mode_name(int32_t mode) {
    return mode == COMPAT_POSTGRESQL ? "POSTGRESQL" : mode == COMPAT_MYSQL ? "MYSQL" : mode == COMPAT_ORACLE ? "ORACLE"
                                                                                                              : "NONE";
}

// Checks the folding twice for each mode: as ident_fold reports it, and as the name the parser
// really stores. The statement is only parsed, so no table "aB" has to exist.
TEST_F(Fold, LexerFoldsUnquotedNamesByMode) {
    struct Case {
        int32_t mode;
        IdentFold fold;
        const char* name;  // the column "aB" written unquoted reads as
    } cases[] = {
        {COMPAT_NONE, FOLD_UPPER, "AB"},
        {COMPAT_ORACLE, FOLD_UPPER, "AB"},
        {COMPAT_POSTGRESQL, FOLD_LOWER, "ab"},
        {COMPAT_MYSQL, FOLD_NONE, "aB"},
    };
    for (auto& c : cases) {
        dbc->compatible_mode = c.mode;
        EXPECT_EQ(ident_fold(curr_thd()), c.fold) << mode_name(c.mode);
        auto* sel = (SelectStmt*)parse("SELECT aB FROM \"aB\"");
        auto* id = (Ident*)((TargetElNode*)sel->targets->datum.ptr)->value;
        EXPECT_STREQ(id->name, c.name) << mode_name(c.mode);
    }
}

// Names the printers write as stored are plain exactly when they fold to
// themselves; the analysed column references show it.
TEST_F(Fold, StoredNamesAreQuotedWhenFoldingWouldChangeThem) {
    // The table in FROM is printed quoted in every case, so the column references carry the test.
    // With no mode, "a" would fold to A and keeps its quotes, while under POSTGRESQL lt.a and
    // lt.b_1$ stay plain. Folding is not the only reason for quotes: under MYSQL "select" folds to
    // itself but is a keyword, giving Mx."select" beside a plain Mx.Cc.
    struct Case {
        int32_t mode;
        const char* sql;
        const char* printed;
    } cases[] = {
        {COMPAT_NONE, "SELECT A FROM T", "SELECT T.A FROM \"T\""},
        {COMPAT_NONE, "SELECT \"a\" FROM \"lt\"", "SELECT \"lt\".\"a\" FROM \"lt\""},
        {COMPAT_NONE, "SELECT \"Cc\", \"select\" FROM \"Mx\"", "SELECT \"Mx\".\"Cc\",\"Mx\".\"select\" FROM \"Mx\""},
        {COMPAT_ORACLE, "SELECT \"b_1$\" FROM \"lt\"", "SELECT \"lt\".\"b_1$\" FROM \"lt\""},
        {COMPAT_POSTGRESQL, "SELECT \"A\" FROM \"T\"", "SELECT \"T\".\"A\" FROM \"T\""},
        {COMPAT_POSTGRESQL, "SELECT a, b_1$ FROM lt", "SELECT lt.a,lt.b_1$ FROM \"lt\""},
        {COMPAT_POSTGRESQL, "SELECT \"Cc\", \"select\" FROM \"Mx\"", "SELECT \"Mx\".\"Cc\",\"Mx\".\"select\" FROM \"Mx\""},
        {COMPAT_MYSQL, "SELECT A FROM T", "SELECT T.A FROM \"T\""},
        {COMPAT_MYSQL, "SELECT a FROM lt", "SELECT lt.a FROM \"lt\""},
        {COMPAT_MYSQL, "SELECT Cc, \"select\" FROM Mx", "SELECT Mx.Cc,Mx.\"select\" FROM \"Mx\""},
    };
    // The try is the loop's body, so a statement that raises an error is reported with its mode
    // and the remaining cases still run.
    for (auto& c : cases) try {
        dbc->compatible_mode = c.mode;
        EXPECT_EQ(std::string(strof((Node*)analyse(parse(c.sql)))), c.printed) << mode_name(c.mode) << ": " << c.sql;
    } catch (LMEx& e) {
        ADD_FAILURE() << mode_name(c.mode) << ": " << c.sql << ": error " << e.idx << " " << curr_thd()->err_text;
    }
}

// Each statement, in each mode: the raw print parses back to the same
// print, and the analysed query of the printed text prints as the first.
TEST_F(Fold, PrintParseAnalysePrintIsStableUnderEachFolding) {
    const char* texts[] = {
        "SELECT \"a\", \"b_1$\" + 1 FROM \"lt\" WHERE \"a\" > 1 ORDER BY \"b_1$\"",
        "SELECT \"Mx\".\"Cc\", X.\"a\" FROM \"Mx\" JOIN \"lt\" X ON X.\"a\" = \"Mx\".\"select\"",
        "SELECT \"J\".\"a\" FROM (\"lt\" JOIN T ON \"lt\".\"a\" = T.A) \"J\"",
        "SELECT Y.\"k\" FROM (SELECT \"a\" FROM \"lt\") Y (\"k\")",
        "SELECT * FROM (\"lt\" JOIN \"Mx\" ON \"a\" = \"Cc\") AS \"jn\" (\"p\", \"q\", \"r\", \"s\")",
        "UPDATE \"Mx\" SET \"Cc\" = 1 WHERE \"select\" = 2",
        "DELETE FROM \"lt\" WHERE \"a\" IN (SELECT A FROM T)",
        "INSERT INTO \"lt\" (\"a\", \"b_1$\") VALUES (1, 2)",
        "MERGE INTO T USING \"lt\" \"Src\" ON (T.A = \"Src\".\"a\") WHEN MATCHED THEN UPDATE SET B = \"Src\".\"b_1$\"",
        "CREATE TABLE \"New\" AS SELECT \"a\" FROM \"lt\"",
    };
    for (int32_t mode : {COMPAT_NONE, COMPAT_ORACLE, COMPAT_POSTGRESQL, COMPAT_MYSQL}) {
        dbc->compatible_mode = mode;
        for (const char* text : texts) try {
            Node* s1 = parse(text);
            ASSERT_NE(s1, nullptr);
            // Copied into a string before s1 is analysed, so the later comparisons are against the
            // print of the raw tree.
            std::string p1 = strof(s1);
            Node* s2 = parse(p1);
            ASSERT_NE(s2, nullptr) << p1;
            EXPECT_EQ(std::string(strof(s2)), p1) << mode_name(mode) << ": " << text;
            // A copied tree must print the same too, which shows a name whose quoting or spelling
            // is lost in clone_node.
            EXPECT_EQ(std::string(strof(clone_node(curr_mem(), s1))), p1) << mode_name(mode) << ": " << text;
            std::string a1 = strof((Node*)analyse(s1));
            std::string a2 = strof((Node*)analyse(s2));
            // Equal raw prints alone do not show that the names still mean the same columns;
            // analysing both trees resolves them against the catalog and compares the results.
            EXPECT_EQ(a2, a1) << mode_name(mode) << ": " << text;
            // The analysed print is itself SQL that reads back.
            if (nodeTag(s1) == T_SelectStmt) {
                // Only a SELECT makes this third pass; for other statements the comparison of a1
                // and a2 is the last check. A failed ASSERT here leaves the whole test, with its
                // remaining modes, whereas a thrown error skips only the current text.
                Node* s3 = parse(a1);
                ASSERT_NE(s3, nullptr) << a1;
                EXPECT_EQ(std::string(strof((Node*)analyse(s3))), a1) << mode_name(mode) << ": " << text;
            }
        } catch (LMEx& e) {
            ADD_FAILURE() << mode_name(mode) << ": " << text << ": error " << e.idx << " " << curr_thd()->err_text;
        }
    }
}

// Raw forms that are not analysed here: the text reads back under each
// folding, and a quoted name keeps its double quotes and full stops.
TEST_F(Fold, RawTextsReadBackUnderEachFolding) {
    const char* texts[] = {
        "SELECT * FROM XMLTABLE(r PASSING d COLUMNS \"a\"\"b\" INT PATH 'p', \"x.y\" VARCHAR(10) PATH 'q', c INT PATH 'r') x",
        "SELECT * FROM (lt JOIN Mx ON a = Cc) AS jn (p, \"Q\", \"r s\")",
    };
    // ORACLE is not in the list; it folds to upper case just as no mode does. The names in these
    // texts need no catalog rows, because the trees are only parsed and printed.
    for (int32_t mode : {COMPAT_NONE, COMPAT_POSTGRESQL, COMPAT_MYSQL}) {
        dbc->compatible_mode = mode;
        for (const char* text : texts) {
            Node* s1 = parse(text);
            ASSERT_NE(s1, nullptr);
            std::string p1 = strof(s1);
            Node* s2 = parse(p1);
            ASSERT_NE(s2, nullptr) << p1;
            EXPECT_EQ(std::string(strof(s2)), p1) << mode_name(mode) << ": " << text;
        }
    }
    // The loop leaves the session in MYSQL mode, where names are not folded, and the text expected
    // below needs upper-case folding: c is printed as "C" and x as "X". The quoted names come back
    // unchanged, "a""b" with its doubled quote and "x.y" as one name and not a qualified one.
    dbc->compatible_mode = COMPAT_NONE;
    EXPECT_EQ(std::string(strof(parse(texts[0]))),
              " SELECT\r\n*\r\nFROM\r\n XMLTABLE(\"R\" PASSING \"D\" COLUMNS \"a\"\"b\" INT PATH 'p',\"x.y\" VARCHAR(10) PATH "
              "'q',\"C\" INT PATH 'r')  AS \"X\"");
}

}  // namespace
