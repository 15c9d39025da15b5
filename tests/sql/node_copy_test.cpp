// Deep copy and equality of raw trees beyond the grammar tables (whose every
// statement the parser test copies): the kinds with records of their own,
// copies that outlive their source, one changed field, kinds without a copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/node_copy.h"
#include "sql/node_print.h"
#include "sql/parser.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "tests/sql/raw_dump.h"

namespace {

Node* parse_one(const char* text) {
    clear_thd_error();
    List* stmts = nullptr;
    EXPECT_EQ(raw_parse(text, &lm_charset_utf8_general_ci, true, &stmts), 0) << text;
    EXPECT_EQ(curr_thd()->parse_errors, nullptr) << text;
    return stmts ? (Node*)stmts->datum.ptr : nullptr;
}

int32_t raised_by(Node* n) {
    try {
        clone_node(curr_mem(), n);
    } catch (LMEx& e) {
        return e.idx;
    }
    return 0;
}

// Statements whose nodes hold records, untyped pointers or lists with a rule
// of their own, and kinds the grammar tables do not reach.
const char* const special_texts[] = {
    "CREATE SEQUENCE s INCREMENT BY 2 START WITH 5 NOMAXVALUE",
    "ALTER SEQUENCE s MAXVALUE 9",
    "CREATE TABLESPACE s DATAFILE 'f', 'g' SIZE 10 M AUTO EXTEND OFF",
    "CREATE PROFILE p LIMIT SESSION_PER_USER 3 CPU_PER_CALL 7",
    "LEXER a - (b | [c])",
    "DECLARE e EXCEPTION; PRAGMA EXCEPTION_INIT(e, -20001); PRAGMA AUTONOMOUS_TRANSACTION; BEGIN NULL; END",
    "INSERT ALL WHEN d > 1 THEN INTO t (a) VALUES (d) ELSE INTO w (a) VALUES (e) SELECT d, e FROM u",
    "SELECT * FROM t PIVOT (SUM(b) AS s FOR a IN (1 AS q, 2)) p, u UNPIVOT (v FOR k IN (d AS 'x', e))",
    "SELECT f(a) WITHIN GROUP (ORDER BY b) FROM t",
    "CREATE TABLE t (a INT) PARTITION BY HASH (a) PARTITIONS (p1, p2)",
    "CREATE UNIQUE INDEX i ON t (f(a), b DESC)",
    "GRANT SELECT, INSERT ON TABLE t TO ROLE r WITH GRANT OPTION",
    "CREATE USER u IDENTIFIED BY 'pw' DEFAULT ROLE r1, r2 QUOTA 2 M ON MEMORY",
};

// A copy made into another context stays whole when the source's context is
// emptied: nothing of it points into the source (the sanitizer reports any
// read of the freed blocks) and it equals a fresh parse of its text.
TEST(NodeCopy, CopiesOutliveTheirSource) {
    Thd* thd = curr_thd();
    MemCtx* keep = thd->curr_mem;
    for (const char* text : special_texts) {
        LinkMem scratch;
        init_link_mem(&scratch, false, nullptr);
        thd->curr_mem = &scratch.head;
        Node* copy = nullptr;
        std::string dump, sql;
        try {
            Node* src = parse_one(text);
            ASSERT_NE(src, nullptr) << text;
            dump = raw_dump(src);
            copy = clone_node(keep, src);
            EXPECT_TRUE(equal(copy, src)) << text;
        } catch (LMEx& e) {
            ADD_FAILURE() << text << ": error " << e.idx;
        }
        clear_link_mem(&scratch.head);
        thd->curr_mem = keep;
        EXPECT_EQ(raw_dump(copy), dump) << text;
        EXPECT_TRUE(equal(copy, parse_one(text))) << text;
    }
}

TEST(NodeCopy, CopyKeepsNullCellsAndDropsThePosition) {
    Node* src = parse_one("DECRYPT ALL");
    Node* copy = clone_node(curr_mem(), src);
    List* cells = ((DecryptStmt*)copy)->tables;
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells->datum.ptr, nullptr);
    EXPECT_EQ(cells->next, nullptr);
    src = parse_one("  SELECT 1");
    copy = clone_node(curr_mem(), src);
    EXPECT_NE(((RawNode*)src)->end_off, 0);
    EXPECT_EQ(((RawNode*)copy)->start_off, 0);
    EXPECT_EQ(((RawNode*)copy)->end_off, 0);
    EXPECT_EQ(((RawNode*)copy)->start_pos, 0);
}

// A kind the copy has no rule for is an error, also deep inside a tree: a
// copy with a hole would run other than written.
TEST(NodeCopy, KindsWithoutARuleRaise) {
    EXPECT_EQ(clone_node(curr_mem(), nullptr), nullptr);
    Node* query = newNode(sizeof(Query), T_Query);
    EXPECT_EQ(raised_by(query), 172);
    auto* sel = (SelectStmt*)parse_one("SELECT a FROM t WHERE b = 1");
    sel->where = newNode(sizeof(ExprField), T_ExprField);
    EXPECT_EQ(raised_by((Node*)sel), 172);
}

// Two statements that differ in one field are unequal; the same text twice is
// equal. Each pair changes a field of another rule.
TEST(NodeEqual, OneChangedFieldMakesTreesDiffer) {
    struct Case {
        const char* a;
        const char* b;
        bool eq;
    } cases[] = {
        {"CREATE TABLE t (a INT, b CHAR(2))", "CREATE TABLE t (a INT, b CHAR(2))", true},
        {"CREATE TABLE t (a INT)", "CREATE TABLE t (b INT)", false},
        {"CREATE TABLE t (a INT)", "CREATE TABLE t (a INT) PCTFREE 20", false},
        {"CREATE TABLE t (a INT) PARTITION BY HASH (a) PARTITIONS (p1, p2)",
         "CREATE TABLE t (a INT) PARTITION BY HASH (a) PARTITIONS (p1, p3)", false},
        {"ALTER TABLE t DROP COLUMN e, f", "ALTER TABLE t DROP COLUMN e, g", false},
        {"CREATE INDEX i ON t (f(a))", "CREATE INDEX i ON t (f(a))", true},
        {"CREATE INDEX i ON t (f(a))", "CREATE INDEX i ON t (f(b))", false},
        {"CREATE INDEX i ON t (a)", "CREATE INDEX i ON t (a DESC)", false},
        {"CREATE SEQUENCE s START WITH 1", "CREATE SEQUENCE s START WITH 2", false},
        {"CREATE TABLESPACE s DATAFILE 'f' SIZE 10 M AUTO EXTEND OFF",
         "CREATE TABLESPACE s DATAFILE 'f' SIZE 20 M AUTO EXTEND OFF", false},
        {"CREATE PROFILE p LIMIT SESSION_PER_USER 1", "CREATE PROFILE p LIMIT SESSION_PER_USER 2", false},
        {"GRANT SELECT ON t TO u", "GRANT SELECT ON t TO v", false},
        {"CREATE USER u QUOTA 2 M ON MEMORY", "CREATE USER u QUOTA 3 M ON MEMORY", false},
        {"LEXER a - (b | [c])", "LEXER a - (b | [d])", false},
        {"DECLARE e EXCEPTION; PRAGMA EXCEPTION_INIT(e, -20001); BEGIN NULL; END",
         "DECLARE e EXCEPTION; PRAGMA EXCEPTION_INIT(e, -20002); BEGIN NULL; END", false},
        {"BEGIN x := 1; END", "BEGIN x := 2; END", false},
        {"BEGIN IF a THEN NULL; END IF; END", "BEGIN IF a THEN NULL; ELSE NULL; END IF; END", false},
        {"CREATE TRIGGER g BEFORE UPDATE OF a ON t FOR EACH ROW BEGIN NULL; END",
         "CREATE TRIGGER g BEFORE UPDATE OF b ON t FOR EACH ROW BEGIN NULL; END", false},
        {"INSERT ALL WHEN d > 1 THEN INTO t (a) VALUES (d) SELECT d FROM u",
         "INSERT ALL WHEN d > 1 THEN INTO t (a) VALUES (e) SELECT d FROM u", false},
        {"SELECT * FROM t PIVOT (SUM(b) FOR a IN (1 AS q))", "SELECT * FROM t PIVOT (SUM(b) FOR a IN (1 AS r))", false},
        {"SELECT * FROM t UNPIVOT (v FOR k IN (d AS 'x'))", "SELECT * FROM t UNPIVOT (v FOR k IN (d AS 'y'))", false},
        {"SELECT f(a) WITHIN GROUP (ORDER BY b) FROM t", "SELECT f(a) WITHIN GROUP (ORDER BY c) FROM t", false},
        {"SET x TO 'on'", "SET x TO 'ON'", true},  // setting values ignore letter case
        {"SAVEPOINT a", "SAVEPOINT b", false},
    };
    for (auto& c : cases) {
        Node* a = parse_one(c.a);
        Node* b = parse_one(c.b);
        EXPECT_EQ(equal(a, b), c.eq) << c.a << " vs " << c.b;
        EXPECT_TRUE(equal(a, clone_node(curr_mem(), a))) << c.a;
    }
}

}  // namespace
