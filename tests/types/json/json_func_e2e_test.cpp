// The SQL JSON functions over the wire against one fresh server: path
// syntax errors with their offsets, the query functions (JSON_EXTRACT, ->
// and ->>, JSON_VALUE with its RETURNING, ON EMPTY and ON ERROR rules, MEMBER
// OF, JSON_KEYS, JSON_LENGTH, JSON_DEPTH, JSON_TYPE), each folded over
// constants and computed over a JSON column, with NULL and error cases.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "links/native.h"
#include "storage/row.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "types/core/lmvar.h"

namespace {

// A statement and what it has to give. PathErrors compares want with the whole error text; the
// tables run through TABLE compare it with run's short form, where "-" is NULL and an error is "E"
// and its code.
struct Case {
    const char* sql;
    const char* want;
};

// One server and one session serve all the tests here, because starting a server for each would
// cost far more than the statements do. What a test leaves behind is therefore seen by the next:
// tables carry names of their own, a changed database is switched back, and the row added to jf is
// deleted again.
class JsonFuncE2E : public testing::Test {
  protected:
    // Made in SetUpTestSuite and deleted in TearDownTestSuite; the tests only borrow it.
    static TestServer* srv;
    // The shared session. Its state, such as the current database, carries over from one test to
    // the next.
    static RDBC* r;

    static void SetUpTestSuite() {
        // Set before the server is made and started, with the same value that the login below
        // passes, and taken back in TearDownTestSuite.
        setenv("LUMO_SYSDBA_PASSWORD", "SYSDBA", 1);
        srv = new TestServer;
        srv->from_template = true;
        srv->make("e2e_jsonfn_");
        // A failed assertion here leaves only this function. r is then still null, and SetUp
        // checks for that before a test body can use it.
        ASSERT_TRUE(srv->start()) << srv->out();
        r = dl_login("127.0.0.1", (short)srv->port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0, true,
                     true);
        ASSERT_NE(r, nullptr) << srv->out();
        // The four rows the tests count on: an object, an array, an SQL NULL and a plain string.
        // Queries over the whole table expect four results in id order. The doubled backslashes
        // send JSON escapes to the server, so member s of row 1 is ité"q.
        for (const char* sql : {
                 "CREATE TABLE jf(id INTEGER, v JSON)",
                 "INSERT INTO jf VALUES(1, '{\"a\": 1, \"b\": [1, 2, {\"c\": \"x\"}], \"s\": \"it\\u00e9\\\"q\"}')",
                 "INSERT INTO jf VALUES(2, '[10, 20, 30]')",
                 "INSERT INTO jf VALUES(3, NULL)",
                 "INSERT INTO jf VALUES(4, '\"12:30:05\"')",
             })
            ASSERT_EQ(run(r, sql), "") << sql;
    }
    // Each step checks its pointer because the setup may have stopped halfway. The session is
    // closed before its server is removed, and both pointers go back to null.
    static void TearDownTestSuite() {
        if (r) dl_close(r);
        r = nullptr;
        if (srv) srv->remove();
        delete srv;
        srv = nullptr;
        unsetenv("LUMO_SYSDBA_PASSWORD");
    }
    void SetUp() override { ASSERT_NE(r, nullptr); }

    void table(const Case* c, size_t n) {
        // Statements run in table order, which matters where one row inserts and a later one
        // reads. A mismatch is reported and the loop goes on.
        for (size_t i = 0; i < n; i++) EXPECT_EQ(run(r, c[i].sql), c[i].want) << c[i].sql;
    }
    // The whole error text of a failing statement.
    static std::string err_text(const std::string& sql) {
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        // An error can also come while rows are fetched: the rows are drained and ok is then read
        // a second time.
        if (res->ok)
            while (dl_next_record(res)) {
            }
        return res->ok ? "" : (res->err_text ? res->err_text : "?");
    }
    // Every row's first column, joined by '|'.
    static std::string all(const std::string& sql) {
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        if (!res->ok) return run_error(res);
        std::string out;
        while (Record* row = dl_next_record(res)) {
            LMVar* c = &rec_cells(row)[0];
            if (!out.empty()) out += "|";
            // Columns of type 5 carry their value in i4 and have to be converted; the other
            // columns these tests read arrive as characters. NULL is tested before either, since a
            // NULL cell has no value to read.
            int t = dl_get_col_typeid(res, 0);
            if (var_is_null(c)) out += "-";
            else if (t == 5) out += std::to_string(c->value.i4);
            else out += std::string(var_data(c), c->len);
        }
        return out;
    }
};
TestServer* JsonFuncE2E::srv = nullptr;
RDBC* JsonFuncE2E::r = nullptr;
// Counts the elements with sizeof, so it needs the array itself, not a pointer.
#define TABLE(cases) table(cases, sizeof cases / sizeof cases[0])

TEST_F(JsonFuncE2E, PathErrors) {
    // In "$.é-" the é takes two bytes, so the hyphen ends at 5, not 4. The JSON_KEYS case is a
    // different error without an offset: its path is well formed, but a wildcard is not allowed
    // there.
    const Case cases[] = {
        {"SELECT JSON_EXTRACT('[1]', '')", "[E17101] JSON路径解析失败，位置：0"},
        {"SELECT JSON_EXTRACT('[1]', 'x')", "[E17101] JSON路径解析失败，位置：1"},
        {"SELECT JSON_EXTRACT('[1]', '$.a b')", "[E17101] JSON路径解析失败，位置：4"},
        {"SELECT JSON_EXTRACT('[1]', '$[3 to 1]')", "[E17101] JSON路径解析失败，位置：8"},
        {"SELECT JSON_EXTRACT('[1]', '$**')", "[E17101] JSON路径解析失败，位置：3"},
        // Offsets count the UTF-8 bytes of the path.
        {"SELECT JSON_EXTRACT('[1]', '$.é-')", "[E17101] JSON路径解析失败，位置：5"},
        {"SELECT JSON_KEYS('{\"a\": 1}', '$.*')", "[E10121] 在此情况下，路径表达式不能包含* 和 **标识符或数组范围"},
    };
    for (const Case& c : cases) EXPECT_EQ(err_text(c.sql), c.want) << c.sql;
}

// The arrow -> gives JSON, so a string keeps its quotes and escapes, while ->> gives the plain
// text of a string: "x" against x. Arrays and numbers look the same through both.
TEST_F(JsonFuncE2E, ExtractAndArrows) {
    // One path without a wildcard gives the value itself. Several paths, or one with a wildcard or
    // range, give an array even for a single hit: "$[1 to 1]" gives [2]. Paths without a hit are
    // skipped, and no hit at all is NULL. In '$**[0]' over [[1, 2], [3]] the root yields [1, 2],
    // that array yields 1, the scalar 1 yields itself and is not repeated, then 2 yields itself
    // and [3] yields 3.
    const Case cases[] = {
        {"SELECT JSON_EXTRACT('{\"a\": {\"b\": \"x\"}}', '$.a.b')", "\"x\""},
        {"SELECT JSON_EXTRACT('{\"b\": 2, \"a\": 1}', '$.*')", "[1, 2]"},
        {"SELECT JSON_EXTRACT('{\"a\": 1}', '$.*')", "[1]"},
        {"SELECT JSON_EXTRACT('[1, 2, 3]', '$[1 to 1]')", "[2]"},
        {"SELECT JSON_EXTRACT('{\"a\": 1, \"b\": 2}', '$.b', '$.a', '$.b')", "[2, 1, 2]"},
        {"SELECT JSON_EXTRACT('{\"a\": 1}', '$.a', '$.z')", "[1]"},
        {"SELECT JSON_EXTRACT('{\"a\": 1}', '$.z')", "-"},
        {"SELECT JSON_EXTRACT('{\"a\": 1}', '$.z', '$.y')", "-"},
        {"SELECT JSON_EXTRACT('{\"a\": 1}', '$.a', NULL)", "-"},
        {"SELECT JSON_EXTRACT(NULL, '$.a')", "-"},
        {"SELECT JSON_EXTRACT('[1, [2, 3]]', '$[1][last]')", "3"},
        // Ellipsis order: a node before its descendants, members in key
        // order; with auto wrap each scalar is also its own element 0, and
        // a node reached twice is reported once.
        {"SELECT JSON_EXTRACT('[[1, 2], [3]]', '$**[0]')", "[[1, 2], 1, 2, 3]"},
        {"SELECT JSON_EXTRACT('{\"b\": {\"a\": 1}, \"a\": 2}', '$**.a')", "[2, 1]"},
        {"SELECT JSON_EXTRACT('{\"a\": {\"a\": {\"b\": 1}}}', '$**.a**.b')", "[1]"},
        {"SELECT JSON_EXTRACT('{\"a\": 1}', '$[0].a')", "1"},
        {"SELECT JSON_EXTRACT(5, '$')", "5"},
        {"SELECT JSON_EXTRACT(5, '$[0]')", "5"},
        {"SELECT JSON_EXTRACT('{\"a\": 1}')", "E10035"},
        {"SELECT JSON_EXTRACT(CAST('2020-01-01' AS DATE), '$')", "E17007"},
        {"SELECT JSON_EXTRACT('[1,', '$')", "E17099"},
        {"SELECT v -> '$.b[2].c' FROM jf WHERE id = 1", "\"x\""},
        {"SELECT v ->> '$.b[2].c' FROM jf WHERE id = 1", "x"},
        {"SELECT v ->> '$.s' FROM jf WHERE id = 1", "ité\"q"},
        {"SELECT v -> '$.s' FROM jf WHERE id = 1", "\"ité\\\"q\""},
        {"SELECT v ->> '$.b' FROM jf WHERE id = 1", "[1, 2, {\"c\": \"x\"}]"},
        {"SELECT v -> '$.b[*]' FROM jf WHERE id = 1", "[1, 2, {\"c\": \"x\"}]"},
        {"SELECT v ->> '$.a' FROM jf WHERE id = 1", "1"},
        {"SELECT v -> '$.zz' FROM jf WHERE id = 1", "-"},
        {"SELECT v -> '$.a' FROM jf WHERE id = 3", "-"},
        {"SELECT JSON_EXTRACT(v, '$[last]', '$[0]') FROM jf WHERE id = 2", "[30, 10]"},
    };
    TABLE(cases);
    // Only row 2 has an element 1. An object or a scalar is its own element 0 and nothing more, so
    // rows 1 and 4 give NULL like the NULL document in row 3.
    EXPECT_EQ(all("SELECT v -> '$[1]' FROM jf ORDER BY id"), "-|20|-|-");
}

// In a GBK database `->>` gives its text in GBK (two bytes a character
// here) and the client still reads UTF-8; the document itself stays UTF-8.
TEST_F(JsonFuncE2E, ArrowsInGbkDatabase) {
    ASSERT_EQ(run(r, "CREATE DATABASE JSON_GBK CHARACTER SET gbk"), "");
    // Changes the shared session, so the test has to switch back at its end.
    ASSERT_EQ(run(r, "USE JSON_GBK"), "");
    for (const char* sql : {"CREATE TABLE jg(id INTEGER, v JSON)",
                            "INSERT INTO jg VALUES(1, '{\"s\": \"中\\u56fd\", \"n\": [\"国\"]}')"})
        ASSERT_EQ(run(r, sql), "") << sql;
    // The byte counts show the encoding: 中国 takes 4 bytes in GBK where UTF-8 needs 6. The whole
    // document as VARCHAR has 20 ASCII characters and three Chinese ones, so 20 + 3*2 = 26 bytes.
    const Case cases[] = {
        {"SELECT v ->> '$.s' FROM jg", "中国"},
        {"SELECT LENGTHB(v ->> '$.s') FROM jg", "4"},
        {"SELECT v -> '$.s' FROM jg", "\"中国\""},
        {"SELECT v ->> '$.n' FROM jg", "[\"国\"]"},
        {"SELECT LENGTHB(v ->> '$.n[0]') FROM jg", "2"},
        {"SELECT v ->> '$.n[0]' = '国' FROM jg", "T"},
        {"SELECT CAST(v AS VARCHAR(100)) FROM jg", "{\"n\": [\"国\"], \"s\": \"中国\"}"},
        {"SELECT LENGTHB(CAST(v AS VARCHAR(100))) FROM jg", "26"},
    };
    TABLE(cases);
    // The table jf of the other tests is in the database the login opened, so leaving the session
    // here would make their queries fail.
    ASSERT_EQ(run(r, "USE SYSTEM"), "");
}

// ON EMPTY applies when the path finds nothing. ON ERROR applies when it finds several values,
// when the document cannot be read, or when the value does not convert. Without a clause both give
// NULL. A faulty path is outside both rules and is raised before the document is read: with '[1,'
// and '$[' together the path error wins.
TEST_F(JsonFuncE2E, JsonValue) {
    // A JSON null is found, so it is not empty: ERROR ON EMPTY stays silent and the result is an
    // SQL NULL. RETURNING checks ranges instead of cutting bits: 300 is no TINYINT, -128 is, and
    // 3000000000 needs BIGINT. 256 is true as BOOLEAN although its low byte is zero. NUMERIC(5,2)
    // rounds 1.256 to 1.26.
    const Case cases[] = {
        {"SELECT JSON_VALUE('{\"a\": \"x\"}', '$.a')", "x"},
        {"SELECT JSON_VALUE('{\"a\": [1]}', '$.a')", "[1]"},
        {"SELECT JSON_VALUE('{\"a\": null}', '$.a' ERROR ON EMPTY)", "-"},
        {"SELECT JSON_VALUE('{\"a\": null}', '$.a' RETURNING JSON)", "-"},
        {"SELECT JSON_VALUE('{\"a\": 1}', '$.z')", "-"},
        {"SELECT JSON_VALUE('{\"a\": 1}', '$.z' DEFAULT 'd' ON EMPTY)", "d"},
        {"SELECT JSON_VALUE('{\"a\": 1}', '$.z' ERROR ON EMPTY)", "E10124"},
        {"SELECT JSON_VALUE('[1, 2]', '$[*]')", "-"},
        {"SELECT JSON_VALUE('[1, 2]', '$[*]' DEFAULT 'm' ON ERROR)", "m"},
        {"SELECT JSON_VALUE('[1, 2]', '$[*]' ERROR ON ERROR)", "E10125"},
        {"SELECT JSON_VALUE('[1,', '$[0]')", "-"},
        {"SELECT JSON_VALUE('[1,', '$[0]' DEFAULT 'e' ON ERROR)", "e"},
        {"SELECT JSON_VALUE('[1,', '$[0]' ERROR ON ERROR)", "E17099"},
        {"SELECT JSON_VALUE('[1]', '$[')", "E17101"},
        {"SELECT JSON_VALUE('[1,', '$[')", "E17101"},
        {"SELECT JSON_VALUE('{\"a\": \"abc\"}', '$.a' RETURNING INTEGER)", "-"},
        {"SELECT JSON_VALUE('{\"a\": \"abc\"}', '$.a' RETURNING INTEGER ERROR ON ERROR)", "E17028"},
        {"SELECT JSON_VALUE('{\"a\": 256}', '$.a' RETURNING BOOLEAN)", "T"},
        {"SELECT JSON_VALUE('{\"a\": 300}', '$.a' RETURNING TINYINT)", "-"},
        {"SELECT JSON_VALUE('{\"a\": 300}', '$.a' RETURNING TINYINT ERROR ON ERROR)", "E17028"},
        {"SELECT JSON_VALUE('{\"a\": -128}', '$.a' RETURNING TINYINT)", "-128"},
        {"SELECT JSON_VALUE('{\"a\": 300}', '$.a' RETURNING SMALLINT)", "300"},
        {"SELECT JSON_VALUE('{\"a\": 70000}', '$.a' RETURNING SMALLINT DEFAULT 5 ON ERROR)", "5"},
        {"SELECT JSON_VALUE('{\"a\": 3000000000}', '$.a' RETURNING INTEGER ERROR ON ERROR)", "E17028"},
        {"SELECT JSON_VALUE('{\"a\": 3000000000}', '$.a' RETURNING BIGINT)", "3000000000"},
        {"SELECT JSON_VALUE('{\"a\": \"x\"}', '$.a' RETURNING TIME ERROR ON ERROR)", "E17028"},
        {"SELECT JSON_VALUE('{\"a\": \"x\"}', '$.a' RETURNING TIME)", "-"},
        {"SELECT CAST(JSON_VALUE('{\"a\": \"12:30:05\"}', '$.a' RETURNING TIME) AS VARCHAR)", "12:30:05"},
        {"SELECT CAST(JSON_VALUE('{\"a\": \"2021-02-03\"}', '$.a' RETURNING DATE) AS VARCHAR)", "2021-02-03 00:00:00"},
        {"SELECT CAST(JSON_VALUE('{\"a\": 1.256}', '$.a' RETURNING NUMERIC(5,2)) AS VARCHAR)", "1.26"},
        {"SELECT CAST(JSON_VALUE('{\"a\": 0.25}', '$.a' RETURNING DOUBLE) AS VARCHAR)", "0.25"},
        {"SELECT JSON_VALUE('{\"a\": {\"b\": 1}}', '$.a' RETURNING JSON)", "{\"b\": 1}"},
        {"SELECT JSON_VALUE(1, '$')", "E10048"},
        {"SELECT JSON_VALUE('[1]', '$[0]' RETURNING BLOB)", "E10002"},
        // Over a column: computed per row, not folded.
        {"SELECT JSON_VALUE(v, '$.a' RETURNING INTEGER) FROM jf WHERE id = 1", "1"},
        {"SELECT JSON_VALUE(v, '$.b[2].c') FROM jf WHERE id = 1", "x"},
        {"SELECT JSON_VALUE(v, '$.zz' DEFAULT 'none' ON EMPTY) FROM jf WHERE id = 1", "none"},
        {"SELECT JSON_VALUE(v, '$.zz' ERROR ON EMPTY) FROM jf WHERE id = 1", "E10124"},
        {"SELECT JSON_VALUE(v, '$.b[*]' ERROR ON ERROR) FROM jf WHERE id = 1", "E10125"},
        {"SELECT JSON_VALUE(v, '$.s' RETURNING INTEGER DEFAULT 7 ON ERROR) FROM jf WHERE id = 1", "7"},
        {"SELECT JSON_VALUE(v, '$[0]') FROM jf WHERE id = 3", "-"},
        {"SELECT CAST(JSON_VALUE(v, '$' RETURNING TIME) AS VARCHAR) FROM jf WHERE id = 4", "12:30:05"},
    };
    TABLE(cases);
    // The default is used where the path finds nothing, in the object of row 1 and the string of
    // row 4. Row 3 is NULL as a document, which gives NULL before the question of empty comes up.
    EXPECT_EQ(all("SELECT JSON_VALUE(v, '$[1]' RETURNING INTEGER DEFAULT 0 ON EMPTY) FROM jf ORDER BY id"),
              "0|20|-|0");
    // Rows without an element 2 give NULL, and a comparison with NULL does not select them.
    EXPECT_EQ(all("SELECT id FROM jf WHERE JSON_VALUE(v, '$[2]' RETURNING INTEGER) = 30"), "2");
}

// MEMBER OF looks at the top-level elements only, so 'a' is not in [["a"]]. A scalar document
// counts as an array of one, and numbers compare by value, so 1.0 is found as 1.
TEST_F(JsonFuncE2E, MemberOfKeysLengthDepthType) {
    // JSON_KEYS lists keys by length and then by bytes and gives NULL for anything but an object.
    // A scalar has length 1, and a scalar or an empty array has depth 1. JSON_LENGTH over '$[*]'
    // counts the array of hits. JSON_TYPE changes its name for whole numbers between 4294967295
    // (INTEGER) and 4294967296 (UNSIGNED INTEGER).
    const Case cases[] = {
        {"SELECT 1 MEMBER OF('[1, 2]')", "1"},
        {"SELECT 3 MEMBER OF('[1, 2]')", "0"},
        {"SELECT 1.0 MEMBER OF('[1, 2]')", "1"},
        {"SELECT 'a' MEMBER OF('[\"a\"]')", "1"},
        {"SELECT 'a' MEMBER OF('[[\"a\"]]')", "0"},
        {"SELECT 1 MEMBER OF('1')", "1"},
        {"SELECT 1 MEMBER OF('[]')", "0"},
        {"SELECT NULL MEMBER OF('[1]')", "-"},
        {"SELECT 1 MEMBER OF(NULL)", "-"},
        {"SELECT 2 MEMBER OF(v -> '$.b') FROM jf WHERE id = 1", "1"},
        {"SELECT 20 MEMBER OF(v) FROM jf WHERE id = 2", "1"},
        {"SELECT 21 MEMBER OF(v) FROM jf WHERE id = 2", "0"},
        {"SELECT JSON_KEYS('{\"b\": 1, \"a\": 2, \"aa\": 3}')", "[\"a\", \"b\", \"aa\"]"},
        {"SELECT JSON_KEYS('[1]')", "-"},
        {"SELECT JSON_KEYS('1')", "-"},
        {"SELECT JSON_KEYS('{\"a\": {\"x\": 1}}', '$.a')", "[\"x\"]"},
        {"SELECT JSON_KEYS('{\"a\": 1}', '$.z')", "-"},
        {"SELECT JSON_KEYS('{\"a\": 1}', NULL)", "-"},
        {"SELECT JSON_KEYS(NULL)", "-"},
        {"SELECT JSON_KEYS('{}')", "[]"},
        {"SELECT JSON_KEYS(v) FROM jf WHERE id = 1", "[\"a\", \"b\", \"s\"]"},
        {"SELECT JSON_LENGTH('1')", "1"},
        {"SELECT JSON_LENGTH('[1, 2, 3]', '$[*]')", "3"},
        {"SELECT JSON_LENGTH('[[1, 2, 3]]', '$[0]')", "3"},
        {"SELECT JSON_LENGTH('{\"a\": [1, 2]}', '$.a')", "2"},
        {"SELECT JSON_LENGTH('{\"a\": 1, \"b\": 2}')", "2"},
        {"SELECT JSON_LENGTH('{\"a\": 1}', '$.z')", "-"},
        {"SELECT JSON_LENGTH(NULL)", "-"},
        {"SELECT JSON_LENGTH(v, '$.b') FROM jf WHERE id = 1", "3"},
        {"SELECT JSON_DEPTH('[]')", "1"},
        {"SELECT JSON_DEPTH('[1]')", "2"},
        {"SELECT JSON_DEPTH('{\"a\": [1]}')", "3"},
        {"SELECT JSON_DEPTH('1')", "1"},
        {"SELECT JSON_DEPTH(NULL)", "-"},
        {"SELECT JSON_TYPE('4294967296')", "UNSIGNED INTEGER"},
        {"SELECT JSON_TYPE('4294967295')", "INTEGER"},
        {"SELECT JSON_TYPE('true')", "BOOLEAN"},
        {"SELECT JSON_TYPE('1.5')", "DOUBLE"},
        {"SELECT JSON_TYPE('\"x\"')", "STRING"},
        {"SELECT JSON_TYPE('null')", "NULL"},
        {"SELECT JSON_TYPE('{}')", "OBJECT"},
        {"SELECT JSON_TYPE(v) FROM jf WHERE id = 2", "ARRAY"},
        {"SELECT JSON_TYPE(NULL)", "-"},
        {"SELECT JSON_TYPE('[1,')", "E17099"},
    };
    TABLE(cases);
}

// JSON_SEARCH visits members in stored key order, so 'one' finds $.a first although b is written
// before it. One hit is a string, several are an array. Letter case is ignored, and only strings
// are searched: [1, "1"] gives $[1]. Overlapping start paths such as $.a and $.a.b report a hit
// once.
TEST_F(JsonFuncE2E, SearchAndContainment) {
    // % stands for a run of characters and _ for exactly one. The fourth argument names a one-byte
    // escape: with '|', the pattern 10|% finds only the literal 10%. An escape at the end or
    // before an ordinary letter is error 19209, but only once a string is matched, so the document
    // [1] gives NULL with the same bad pattern.
    const Case cases[] = {
        {"SELECT JSON_SEARCH('{\"b\": [\"y\", \"x\"], \"a\": \"x\"}', 'all', 'x')", "[\"$.a\", \"$.b[1]\"]"},
        {"SELECT JSON_SEARCH('{\"b\": [\"y\", \"x\"], \"a\": \"x\"}', 'one', 'x')", "\"$.a\""},
        {"SELECT JSON_SEARCH('{\"a b\": \"x\"}', 'one', 'x')", "\"$.\\\"a b\\\"\""},
        {"SELECT JSON_SEARCH('[\"abc\"]', 'one', 'ABC')", "\"$[0]\""},
        {"SELECT JSON_SEARCH('[\"abc\", \"Abd\", \"xa\"]', 'all', 'a%')", "[\"$[0]\", \"$[1]\"]"},
        {"SELECT JSON_SEARCH('[\"abc\", \"ac\"]', 'all', 'a_c')", "\"$[0]\""},
        {"SELECT JSON_SEARCH('[\"10%\", \"100\"]', 'all', '10|%', '|')", "\"$[0]\""},
        {"SELECT JSON_SEARCH('[\"100\", \"10%\"]', 'all', '10%', NULL)", "[\"$[0]\", \"$[1]\"]"},
        {"SELECT JSON_SEARCH('[\"x\"]', 'all', 'x', '||')", "E19208"},
        {"SELECT JSON_SEARCH('[\"x\"]', 'all', 'x', 'é')", "E19208"},
        {"SELECT JSON_SEARCH('[\"x\"]', 'all', 'x|', '|')", "E19209"},
        {"SELECT JSON_SEARCH('[\"x\"]', 'all', 'x|a', '|')", "E19209"},
        {"SELECT JSON_SEARCH('[1]', 'all', 'x|', '|')", "-"},
        {"SELECT JSON_SEARCH('[\"x\"]', 'ONE', 'x')", "\"$[0]\""},
        {"SELECT JSON_SEARCH('[\"x\"]', 'All', 'x')", "\"$[0]\""},
        {"SELECT JSON_SEARCH('[\"x\"]', 'any', 'x')", "E10123"},
        {"SELECT JSON_SEARCH('[1, \"1\"]', 'all', '1')", "\"$[1]\""},
        {"SELECT JSON_SEARCH('{\"a\": {\"b\": \"x\"}}', 'all', 'x', NULL, '$.a', '$.a.b')", "\"$.a.b\""},
        {"SELECT JSON_SEARCH('{\"a\": \"x\"}', 'all', 'x', NULL, NULL)", "-"},
        {"SELECT JSON_SEARCH('{\"a\": \"x\"}', 'all', 'x', NULL, '$.a', NULL)", "-"},
        {"SELECT JSON_SEARCH('{\"a\": [\"x\", \"y\"], \"b\": [\"x\"]}', 'all', 'x', NULL, '$.*')",
         "[\"$.a[0]\", \"$.b[0]\"]"},
        {"SELECT JSON_SEARCH('{\"a\": [\"x\", \"y\"], \"b\": [\"x\"]}', 'one', 'x', NULL, '$.*')", "\"$.a[0]\""},
        {"SELECT JSON_SEARCH('{\"a\": 1}', 'all')", "E10035"},
        {"SELECT JSON_SEARCH(NULL, 'all', 'x')", "-"},
        {"SELECT JSON_SEARCH('[\"x\"]', 'all', 'z')", "-"},
        {"SELECT JSON_SEARCH(v, 'all', 'x') FROM jf WHERE id = 1", "\"$.b[2].c\""},

        {"SELECT JSON_CONTAINS('[1, 2, [3, 4]]', '[1, [3]]')", "1"},
        {"SELECT JSON_CONTAINS('[[1, 2]]', '1')", "1"},
        {"SELECT JSON_CONTAINS('{\"a\": 1, \"b\": 2}', '{\"a\": 1}')", "1"},
        {"SELECT JSON_CONTAINS('{\"a\": 1}', '{\"a\": 1, \"b\": 2}')", "0"},
        {"SELECT JSON_CONTAINS('{\"a\": 1}', '{\"a\": 2}')", "0"},
        {"SELECT JSON_CONTAINS('[]', '[]')", "1"},
        {"SELECT JSON_CONTAINS('1', '1.0')", "1"},
        {"SELECT JSON_CONTAINS('1', '2')", "0"},
        {"SELECT JSON_CONTAINS('[1, 2]', '[1, 3]')", "0"},
        {"SELECT JSON_CONTAINS('[1, 2]', '[2, 2, 1]')", "1"},
        {"SELECT JSON_CONTAINS('[{\"a\": 1, \"b\": 2}]', '{\"a\": 1}')", "1"},
        {"SELECT JSON_CONTAINS('[true, [1]]', '[[1]]')", "1"},
        {"SELECT JSON_CONTAINS('[\"a\", [1]]', '[[2]]')", "0"},
        {"SELECT JSON_CONTAINS('{\"a\": [1, 2]}', '2', '$.a')", "1"},
        {"SELECT JSON_CONTAINS('{\"a\": 1}', '1', '$.z')", "-"},
        {"SELECT JSON_CONTAINS('[1]', '1', '$[*]')", "E10121"},
        {"SELECT JSON_CONTAINS('[1]', NULL)", "-"},
        {"SELECT JSON_CONTAINS('[1]', '1', NULL)", "-"},
        {"SELECT JSON_CONTAINS(v, '{\"c\": \"x\"}', '$.b') FROM jf WHERE id = 1", "1"},

        {"SELECT JSON_CONTAINS_PATH('{\"a\": 1}', 'all', '$.a', NULL)", "1"},
        {"SELECT JSON_CONTAINS_PATH('{\"a\": 1}', 'all', NULL, NULL)", "-"},
        {"SELECT JSON_CONTAINS_PATH('{\"a\": 1}', 'all', '$.z', NULL)", "0"},
        {"SELECT JSON_CONTAINS_PATH('{\"a\": 1}', 'one', '$.z', '$.a')", "1"},
        {"SELECT JSON_CONTAINS_PATH('{\"a\": 1}', 'one', '$.z')", "0"},
        {"SELECT JSON_CONTAINS_PATH('{\"a\": 1}', 'all', '$.a', '$.z')", "0"},
        {"SELECT JSON_CONTAINS_PATH('{\"a\": [1, 2]}', 'all', '$.a[*]')", "1"},
        {"SELECT JSON_CONTAINS_PATH('{\"a\": 1}', 'al', '$.a')", "E10123"},
        {"SELECT JSON_CONTAINS_PATH('{\"a\": 1}', NULL, '$.a')", "-"},
        {"SELECT JSON_CONTAINS_PATH('{\"a\": 1}', 'all')", "E10035"},
        {"SELECT JSON_CONTAINS_PATH(NULL, 'all', '$')", "-"},
        {"SELECT JSON_CONTAINS_PATH('{\"a\": 1}', 'all', '$.')", "E17101"},

        {"SELECT JSON_OVERLAPS('[1, 3, 5]', '[2, 5]')", "1"},
        {"SELECT JSON_OVERLAPS('[1, 3, 5]', '[2, 4]')", "0"},
        {"SELECT JSON_OVERLAPS('{\"a\": 1}', '{\"a\": 2}')", "0"},
        {"SELECT JSON_OVERLAPS('{\"a\": 1, \"b\": 2}', '{\"b\": 2}')", "1"},
        {"SELECT JSON_OVERLAPS('[1, 2]', '2')", "1"},
        {"SELECT JSON_OVERLAPS('2', '[1, 2]')", "1"},
        {"SELECT JSON_OVERLAPS('{\"a\": 1}', '[{\"a\": 1}]')", "1"},
        {"SELECT JSON_OVERLAPS('{\"a\": 1}', '[1]')", "0"},
        {"SELECT JSON_OVERLAPS('5', '5')", "1"},
        {"SELECT JSON_OVERLAPS('[]', '[]')", "0"},
        {"SELECT JSON_OVERLAPS('[1]', NULL)", "-"},
    };
    // JSON_CONTAINS asks that every element of the candidate be found, not that counts agree: [1,
    // 2] contains [2, 2, 1]. An object needs the same key with a contained value. JSON_OVERLAPS is
    // content with one shared element or one equal member, so two empty arrays do not overlap.
    // JSON_CONTAINS_PATH passes over a NULL path while another path can decide, and is NULL when
    // there are only NULLs.
    TABLE(cases);
}

// Changes are applied from left to right, each on the result of the one before. JSON_REMOVE of
// '$[0]' and '$[1]' from [1, 2, 3] first leaves [2, 3] and then [2], not [3].
TEST_F(JsonFuncE2E, ModificationAndConstruction) {
    // JSON_SET writes present and missing targets, JSON_REPLACE only present ones, JSON_INSERT
    // only missing ones. A missing parent changes nothing. An index past the end appends, and one
    // before the start puts the value in front. A scalar is treated as a one-element array: index
    // 1 on 1 makes [1, 2], while index 0 replaces the scalar itself. SQL text goes in as a string
    // unless it is cast to JSON. The argument count is checked before the path is parsed.
    const Case cases[] = {
        {R"(SELECT JSON_SET('{"a": 1}', '$.b', 2))", R"({"a": 1, "b": 2})"},
        {R"(SELECT JSON_REPLACE('{"a": 1}', '$.b', 2))", R"({"a": 1})"},
        {R"(SELECT JSON_REPLACE('{"a": 1}', '$.a', 2))", R"({"a": 2})"},
        {R"(SELECT JSON_INSERT('{"a": 1}', '$.b', 2, '$.a', 3))", R"({"a": 1, "b": 2})"},
        {R"(SELECT JSON_SET('{"a": 1}', '$', 2))", "2"},
        {R"(SELECT JSON_SET('{"a": 1}', '$.a[1]', 2))", R"({"a": [1, 2]})"},
        {R"(SELECT JSON_SET('{"a": 1}', '$.a[0]', 2))", R"({"a": 2})"},
        {R"(SELECT JSON_SET('{"a": 1}', '$.a[last-3]', 2))", R"({"a": [2, 1]})"},
        {R"(SELECT JSON_SET('[1, 2]', '$[5]', 3))", "[1, 2, 3]"},
        {R"(SELECT JSON_SET('[1, 2]', '$[last-5]', 0))", "[0, 1, 2]"},
        {R"(SELECT JSON_SET('[1]', '$[0]', 2))", "[2]"},
        {R"(SELECT JSON_SET('7', '$[1]', 8))", "[7, 8]"},
        {R"(SELECT JSON_SET('{}', '$.a', '[1]'))", R"({"a": "[1]"})"},
        {R"(SELECT JSON_SET('{}', '$.a', CAST('[1]' AS JSON)))", R"({"a": [1]})"},
        {R"(SELECT JSON_SET('{}', '$.a', NULL))", R"({"a": null})"},
        {R"(SELECT JSON_SET('{}', '$.a', 1.5, '$.b', TRUE))", R"({"a": 1.5, "b": true})"},
        {R"(SELECT JSON_SET('{"a": {"b": 1}}', '$.a.c.d', 1))", R"({"a": {"b": 1}})"},
        {R"(SELECT JSON_SET('{}', NULL, 1))", "-"},
        {R"(SELECT JSON_SET(NULL, '$.a', 1))", "-"},
        {R"(SELECT JSON_SET('{}', '$.*', 1))", "E10121"},
        {R"(SELECT JSON_SET('{}', '$.a'))", "E10035"},
        {R"(SELECT JSON_SET('{}', '$.'))", "E10035"},
        {R"(SELECT JSON_SET('{}', '$.', 1))", "E17101"},

        {R"(SELECT JSON_ARRAY_INSERT('[1, 2, 3]', '$[1]', 9))", "[1, 9, 2, 3]"},
        {R"(SELECT JSON_ARRAY_INSERT('[1, 2, 3]', '$[9]', 9))", "[1, 2, 3, 9]"},
        {R"(SELECT JSON_ARRAY_INSERT('[1, 2, 3]', '$[last]', 9))", "[1, 2, 9, 3]"},
        {R"(SELECT JSON_ARRAY_INSERT('[1, 2, 3]', '$.a', 9))", "E10122"},
        {R"(SELECT JSON_ARRAY_INSERT('[1, 2, 3]', '$', 9))", "E10122"},
        {R"(SELECT JSON_ARRAY_INSERT('{"a": 1}', '$.a[0]', 9))", R"({"a": 1})"},
        {R"(SELECT JSON_ARRAY_APPEND('1', '$', 2))", "[1, 2]"},
        {R"(SELECT JSON_ARRAY_APPEND('{"a": [1]}', '$.a', 2))", R"({"a": [1, 2]})"},
        {R"(SELECT JSON_ARRAY_APPEND('{"a": [1]}', '$.z', 2))", R"({"a": [1]})"},
        {R"(SELECT JSON_ARRAY_APPEND('{"a": 1}', '$.a', 'x'))", R"({"a": [1, "x"]})"},
        {R"(SELECT JSON_REMOVE('{"a": 1}', '$'))", "E10128"},
        {R"(SELECT JSON_REMOVE('{"a": 1}', '$.z'))", R"({"a": 1})"},
        {R"(SELECT JSON_REMOVE('{"a": 1, "b": 2}', '$.a'))", R"({"b": 2})"},
        {R"(SELECT JSON_REMOVE('[1, 2, 3]', '$[5]'))", "[1, 2, 3]"},
        {R"(SELECT JSON_REMOVE('[1, 2, 3]', '$[0]', '$[1]'))", "[2]"},
        {R"(SELECT JSON_REMOVE('[1, 2, 3]', '$[last]'))", "[1, 2]"},
        {R"(SELECT JSON_REMOVE('[1, 2, 3]', '$[0]', NULL))", "-"},
        {R"(SELECT JSON_REMOVE('[1]'))", "E10035"},

        {R"(SELECT JSON_MERGE('{"a": 1}', '{"a": 2}'))", R"({"a": [1, 2]})"},
        {R"(SELECT JSON_MERGE('1', '2'))", "[1, 2]"},
        {R"(SELECT JSON_MERGE_PRESERVE('[1]', '{"a": 1}', '3'))", R"([1, {"a": 1}, 3])"},
        {R"(SELECT JSON_MERGE('1', NULL))", "-"},
        {R"(SELECT JSON_MERGE('1'))", "E10035"},
        {R"(SELECT JSON_MERGE_PATCH('{"a": 1, "b": 2}', '{"a": null}'))", R"({"b": 2})"},
        {R"(SELECT JSON_MERGE_PATCH(NULL, '{"a": 1}'))", "-"},
        {R"(SELECT JSON_MERGE_PATCH(NULL, '1'))", "1"},
        {R"(SELECT JSON_MERGE_PATCH('{"a": 1}', '[1]'))", "[1]"},
        {R"(SELECT JSON_MERGE_PATCH('[1]', '{"a": 1}'))", R"({"a": 1})"},
        {R"(SELECT JSON_MERGE_PATCH('{"a": {"x": 1}}', '{"a": {"y": 2}}'))", R"({"a": {"x": 1, "y": 2}})"},
        {R"(SELECT JSON_MERGE_PATCH('{"a": 1}', NULL, '{"b": 1}'))", "-"},

        {R"(SELECT JSON_OBJECT('b', 1, 'a', 2))", R"({"a": 2, "b": 1})"},
        {R"(SELECT JSON_OBJECT('a', 1, 'a', 2))", R"({"a": 2})"},
        {R"(SELECT JSON_OBJECT(NULL, 1))", "E17102"},
        {R"(SELECT JSON_OBJECT(TRUE, 1))", R"({"true": 1})"},
        {R"(SELECT JSON_OBJECT(1, 'x'))", R"({"1": "x"})"},
        {R"(SELECT JSON_OBJECT())", "{}"},
        {R"(SELECT JSON_OBJECT('a'))", "E10035"},
        {R"(SELECT JSON_ARRAY())", "[]"},
        {R"(SELECT JSON_ARRAY(NULL))", "[null]"},
        {R"(SELECT JSON_ARRAY(1, 'a', 1.5, CAST('{"x": 1}' AS JSON), '{"y": 2}'))", R"([1, "a", 1.5, {"x": 1}, "{\"y\": 2}"])"},
        {R"(SELECT JSON_ARRAY(CAST('2020-01-02' AS DATE)))", R"(["2020-01-02 00:00:00"])"},
        // An infinite DOUBLE (the cast gives one) has no JSON text: error 4,
        // never a document that no later read could parse.
        {R"(SELECT CAST(CAST('inf' AS DOUBLE) AS VARCHAR))", "Infinity"},
        {R"(SELECT JSON_ARRAY(CAST('inf' AS DOUBLE)))", "E19004"},
        {R"(SELECT JSON_SET('{}', '$.a', CAST('-inf' AS DOUBLE)))", "E19004"},
        {R"(SELECT JSON_OBJECT('a', CAST('nan' AS DOUBLE)))", "E19004"},
        {R"(SELECT JSON_ARRAY(CAST(0.1 AS DOUBLE) + CAST(0.2 AS DOUBLE)))", "[0.30000000000000004]"},
        {"SELECT JSON_QUOTE('a\"b\tc')", R"("a\"b\tc")"},
        {R"(SELECT JSON_QUOTE(NULL))", "-"},
        {R"(SELECT JSON_UNQUOTE('"a\tb"'))", "a\tb"},
        {R"(SELECT JSON_UNQUOTE('{"a": 1}'))", R"({"a": 1})"},
        {R"(SELECT JSON_UNQUOTE('[1,'))", "E17099"},
        {R"(SELECT JSON_UNQUOTE(NULL))", "-"},
        {R"(SELECT JSON_PRETTY('{"a": 1}'))", "{\n  \"a\": 1\n}"},
        {R"(SELECT JSON_PRETTY(NULL))", "-"},

        {R"(INSERT INTO jf VALUES(9, '{"a": 1}'))", ""},
        {R"(UPDATE jf SET v = JSON_SET(v, '$.b', JSON_ARRAY(v -> '$.a', 2)) WHERE id = 9)", ""},
        {R"(SELECT v FROM jf WHERE id = 9)", R"({"a": 1, "b": [1, 2]})"},
        {R"(DELETE FROM jf WHERE id = 9)", ""},
    };
    // JSON_MERGE keeps both sides by joining them into arrays, while JSON_MERGE_PATCH lets the
    // right side win and drops members set to null. A NULL makes the patch result NULL until a
    // later patch that is not an object replaces everything: NULL and '1' give 1. The last rows
    // work on a real table row and depend on their order; the final DELETE gives jf back its four
    // rows.
    TABLE(cases);
}

TEST_F(JsonFuncE2E, Aggregates) {
    // Group 1 has a NULL in several columns and the key b twice. In group 2 only the key and the
    // JSON column are filled, the latter with the JSON value null, which is not an SQL NULL.
    for (const char* sql : {
             "CREATE TABLE ja(g INTEGER, n INTEGER, d DOUBLE, c VARCHAR(20), b BOOLEAN, j JSON, k VARCHAR(10), "
             "m NUMERIC(6,2))",
             R"(INSERT INTO ja VALUES(1, 1, 0.1, 'a"b', TRUE, '{"x": 1}', 'b', 1.5))",
             R"(INSERT INTO ja VALUES(1, NULL, 1e300, NULL, FALSE, '[1, 2]', 'a', NULL))",
             R"(INSERT INTO ja VALUES(1, 3, NULL, 'c', NULL, NULL, 'b', -2))",
             R"(INSERT INTO ja VALUES(2, NULL, NULL, NULL, NULL, 'null', 'z', NULL))",
         })
        ASSERT_EQ(run(r, sql), "") << sql;
    // An SQL NULL becomes a null element instead of being skipped, so a group with one NULL row
    // gives [null], while no rows at all give NULL. Elements are expected in the order of
    // insertion. For a repeated key the last row wins: b gets 3 from n, and null from j, because
    // its last row has no document there.
    const Case cases[] = {
        {"SELECT JSON_ARRAYAGG(n) FROM ja WHERE g = 1", "[1, null, 3]"},
        {"SELECT JSON_ARRAYAGG(n) FROM ja WHERE g = 99", "-"},
        {"SELECT JSON_ARRAYAGG(n) FROM ja WHERE g = 2", "[null]"},
        {"SELECT JSON_ARRAYAGG(m) FROM ja WHERE g = 1", "[1.5, null, -2]"},
        {"SELECT JSON_ARRAYAGG(d) FROM ja WHERE g = 1", "[0.1, 1e+300, null]"},
        {"SELECT JSON_ARRAYAGG(c) FROM ja WHERE g = 1", R"(["a\"b", null, "c"])"},
        {"SELECT JSON_ARRAYAGG(b) FROM ja WHERE g = 1", "[true, false, null]"},
        {"SELECT JSON_ARRAYAGG(j) FROM ja WHERE g = 1", R"([{"x": 1}, [1, 2], null])"},
        {"SELECT JSON_ARRAYAGG(j) FROM ja", R"([{"x": 1}, [1, 2], null, null])"},
        {"SELECT JSON_OBJECTAGG(k, n) FROM ja WHERE g = 1", R"({"a": null, "b": 3})"},
        {"SELECT JSON_OBJECTAGG(k, j) FROM ja", R"({"a": [1, 2], "b": null, "z": null})"},
        {"SELECT JSON_OBJECTAGG(k, n) FROM ja WHERE g = 99", "-"},
        {"SELECT MAX(j) FROM ja WHERE g = 1", "[1, 2]"},
        {"SELECT MIN(j) FROM ja WHERE g = 1", R"({"x": 1})"},
        {"SELECT MIN(j) FROM ja", "null"},
        {"SELECT MAX(j) FROM ja WHERE g = 99", "-"},
    };
    // MIN and MAX follow the JSON order, in which an array is above an object. The JSON null is a
    // value and the lowest of all, so it is the MIN of the whole table, whereas SQL NULLs are
    // passed over.
    TABLE(cases);
    // MAX skips a NULL value with notice 964 (code 17091).
    DBLkResult* res = dl_direct_execute(r, "SELECT MAX(j) FROM ja WHERE g = 1");
    ASSERT_TRUE(res->ok) << (res->err_text ? res->err_text : "");
    // The notice is looked at only after the rows have been fetched.
    while (dl_next_record(res)) {
    }
    // Has to stop the test on failure, since the next line builds a string from this pointer.
    ASSERT_NE(res->warn_text, nullptr);
    EXPECT_NE(std::string(res->warn_text).find("17091"), std::string::npos) << res->warn_text;
    EXPECT_EQ(all("SELECT JSON_ARRAYAGG(n) FROM ja GROUP BY g ORDER BY g"), "[1, null, 3]|[null]");
    // The aggregate's result is used directly as the argument of another JSON function. Its NULL
    // elements count, so group 1 has length 3.
    EXPECT_EQ(all("SELECT JSON_LENGTH(JSON_ARRAYAGG(j)) FROM ja GROUP BY g ORDER BY g"), "3|1");
    // As a window aggregate, over each partition.
    EXPECT_EQ(all("SELECT JSON_ARRAYAGG(n) OVER (PARTITION BY g) FROM ja ORDER BY g"),
              "[1, null, 3]|[1, null, 3]|[1, null, 3]|[null]");
    // The window form gives one result per input row: group 2 comes first with its single row,
    // then group 1 repeats its object three times, with its two rows of key b merged into one
    // member.
    EXPECT_EQ(all("SELECT JSON_OBJECTAGG(k, g) OVER (PARTITION BY g) FROM ja ORDER BY g DESC"),
              R"({"z": 2}|{"a": 1, "b": 1}|{"a": 1, "b": 1}|{"a": 1, "b": 1})");
}

// Schemas the JSON library's schema builder would break on are refused
// before it sees them; the server answers every case and stays up.
TEST_F(JsonFuncE2E, SchemaValidationRefusesWhatTheLibraryBreaksOn) {
    // The raw strings use the delimiter j because patterns such as "^({2})" contain a parenthesis
    // followed by a quote, which would end a plain raw string. The codes tell the refusals apart:
    // 17103 for a pattern that cannot be taken, 19116 for one that is too large, 10126 for a
    // subschema or reference target that is no object, and 17100 for references without end.
    const Case cases[] = {
        // Patterns: repeats read as before; a pattern the reader refuses
        // without breaking constrains nothing (a{0}); one it breaks on
        // (nothing to repeat, an empty group beside an atom, a group left
        // open) is refused.
        {R"j(SELECT JSON_SCHEMA_VALID('{"pattern": "^a{3}$"}', '"aaa"'))j", "1"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"pattern": "^a{3}$"}', '"aa"'))j", "0"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"pattern": "^(ab|c){2,}$"}', '"abcab"'))j", "1"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"pattern": "^[a-c]{0,2}x$"}', '"dx"'))j", "0"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"pattern": "a{0}"}', '"b"'))j", "1"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"pattern": "{3}"}', '"aaa"'))j", "E17103"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"pattern": "^({2})"}', '"aaa"'))j", "E17103"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"pattern": "()a"}', '"a"'))j", "E17103"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"pattern": "(a"}', '"a"'))j", "E17103"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"patternProperties": {"{2}": {}}}', '{}'))j", "E17103"},
        // Found in any object of the schema, as the library builds them all.
        {R"j(SELECT JSON_SCHEMA_VALID('{"enum": [{"pattern": "(){2}"}]}', '1'))j", "E17103"},
        // A loop or a repeat over a part that matches the empty text (the
        // matcher follows empty moves by recursion), and a character the
        // reader cannot decode (it would take it for the pattern's end),
        // are refused; a loop over a part that cannot be empty is kept.
        {R"j(SELECT JSON_SCHEMA_VALID('{"pattern": "(a*)*"}', '"b"'))j", "E17103"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"pattern": "(a?)+"}', '"b"'))j", "E17103"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"pattern": "(a|b?){3000000}"}', '"b"'))j", "E17103"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"pattern": "ab\uDC00c"}', '"a"'))j", "E17103"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"pattern": "^(a?b)*$"}', '"abbab"'))j", "1"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"pattern": "^(x?){0,1}y$"}', '"xy"'))j", "1"},
        // Automata larger than one block the server grants: refused before
        // the library takes them from the C heap; so are many patterns that
        // are each under the block but together take more.
        {R"j(SELECT JSON_SCHEMA_VALID('{"anyOf": [{"pattern": "a{20000000}"}, {"pattern": "b{20000000}"}, {"pattern": "c{20000000}"}]}', '"a"'))j", "E19116"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"pattern": "a{4000000000}"}', '"a"'))j", "E19116"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"pattern": "((a{1000}){1000}){1000}"}', '"a"'))j", "E19116"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"patternProperties": {"x{99999999}": {}}}', '{}'))j", "E19116"},
        // Subschemas that must be objects.
        {R"j(SELECT JSON_SCHEMA_VALID('{"patternProperties": {"^a": {"type": "string"}}}', '{"ab": 1}'))j", "0"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"patternProperties": {"^a": {"type": "string"}}}', '{"ab": "x"}'))j", "1"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"patternProperties": 1}', '{}'))j", "E10126"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"patternProperties": {"a": 1}}', '{"a": 1}'))j", "E10126"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"allOf": [{}, 1]}', '{}'))j", "E10126"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"anyOf": [[]]}', '{}'))j", "E10126"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"oneOf": ["x"]}', '{}'))j", "E10126"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"not": 1}', '{}'))j", "E10126"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"items": [{"type": "integer"}, 2]}', '[1]'))j", "E10126"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"items": [{"type": "integer"}]}', '[1]'))j", "1"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"not": {"type": "integer"}}', '1'))j", "0"},
        // References: a chain of them is followed; one reaching a value that
        // is not an object, or one without end, is refused.
        {R"j(SELECT JSON_SCHEMA_VALID('{"definitions": {"a": {"$ref": "#/definitions/b"}, "b": {"type": "integer"}}, "properties": {"x": {"$ref": "#/definitions/a"}}}', '{"x": "s"}'))j", "0"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"definitions": {"a": 5}, "properties": {"x": {"$ref": "#/definitions/a"}}}', '{}'))j", "E10126"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"$ref": "#"}', '{}'))j", "E17100"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"definitions": {"a": {"$ref": "#/definitions/b"}, "b": {"$ref": "#/definitions/a"}}}', '{}'))j", "E17100"},
        // A reference to nothing; one back to a schema that checks the same
        // value again (without end); one that moves into the document.
        {R"j(SELECT JSON_SCHEMA_VALID('{"allOf": [{"$ref": "#/nope"}]}', '{}'))j", "E10126"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"not": {"$ref": "#/x"}}', '{}'))j", "E10126"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"anyOf": [{"$ref": "#"}]}', '1'))j", "E17100"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"definitions": {"a": {"oneOf": [{"$ref": "#/definitions/b"}]}, "b": {"not": {"$ref": "#/definitions/a"}}}, "$ref": "#/definitions/a"}', '1'))j", "E17100"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"properties": {"c": {"$ref": "#"}}, "type": "object"}', '{"c": {"c": 1}}'))j", "0"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"properties": {"c": {"$ref": "#"}}}', '{"c": {"c": {}}}'))j", "1"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"dependencies": {"x": {"$ref": "#"}}}', '1'))j", "E17100"},
        {R"j(SELECT JSON_SCHEMA_VALID('{"allOf": [{"$ref": "#name"}], "type": "integer"}', '1'))j", "1"},
    };
    // A schema may refer to itself if each round goes one level down in the value. With
    // "properties": {"c": {"$ref": "#"}} the document {"c": {"c": 1}} is followed to the inner 1
    // and stops there, failing the type. Under anyOf, not or dependencies the same value would be
    // checked again, so those loops are refused. Nested repeats multiply: ((a{1000}){1000}){1000}
    // asks for a thousand million copies.
    TABLE(cases);
    // Definitions each naming the next twice: the check looks at each once,
    // not along every path (2^40 of them); nothing validates through them.
    std::string defs;
    // Definitions d0 to d39 each name their successor twice, so the number of paths doubles with
    // every link.
    for (int i = 0; i < 40; i++)
        defs += (i ? ", " : "") + std::string("\"d") + std::to_string(i) + "\": {\"allOf\": [{\"$ref\": \"#/definitions/d" +
                std::to_string(i + 1) + "\"}, {\"$ref\": \"#/definitions/d" + std::to_string(i + 1) + "\"}]}";
    // Ends the chain. Without d40 the references in d39 would reach nothing, which is refused as
    // shown in the table above.
    defs += ", \"d40\": {\"type\": \"integer\"}";
    // Outside the definitions the schema only asks for an integer, so the value 1 passes.
    EXPECT_EQ(run(r, "SELECT JSON_SCHEMA_VALID('{\"definitions\": {" + defs + "}, \"type\": \"integer\"}', '1')"), "1");
    // The same session still answers, so the server has survived all the schemas above.
    EXPECT_EQ(run(r, "SELECT 1"), "1");
}

// A NULL schema or document gives NULL. A schema has to be an object, so even true is refused. A
// reference that leaves the schema, to a file or a web address, is refused as unsupported rather
// than followed.
TEST_F(JsonFuncE2E, SchemaValidation) {
    // Locations in the report are written as fragments: in [1, 9] the element 9 breaks the maximum
    // of 5, so the document location is #/1 and the schema location #/items. The report's members
    // come in the usual key order, shortest first. Paths have to quote "document-location" because
    // a hyphen cannot stand in a bare member name.
    const Case cases[] = {
        {R"(SELECT JSON_SCHEMA_VALID('{"type": "object"}', '{}'))", "1"},
        {R"(SELECT JSON_SCHEMA_VALID('{"type": "object"}', '[]'))", "0"},
        {R"(SELECT JSON_SCHEMA_VALID(NULL, '[]'))", "-"},
        {R"(SELECT JSON_SCHEMA_VALID('{"type": "object"}', NULL))", "-"},
        {R"(SELECT JSON_SCHEMA_VALID('{"required": ["a"], "properties": {"a": {"minimum": 2}}}', '{"a": 3}'))", "1"},
        {R"(SELECT JSON_SCHEMA_VALID('{"required": ["a"], "properties": {"a": {"minimum": 2}}}', '{"a": 1}'))", "0"},
        {R"(SELECT JSON_SCHEMA_VALID('{"required": ["a"]}', '{"b": 1}'))", "0"},
        {R"(SELECT JSON_SCHEMA_VALID('{"items": {"type": "integer"}}', '[1, 2, "x"]'))", "0"},
        {R"(SELECT JSON_SCHEMA_VALID('[]', '{}'))", "E10126"},
        {R"(SELECT JSON_SCHEMA_VALID('true', '{}'))", "E10126"},
        {R"(SELECT JSON_SCHEMA_VALID('{"$ref": "other.json#/a"}', '{}'))", "E17103"},
        {R"(SELECT JSON_SCHEMA_VALID('{"properties": {"a": {"$ref": "http://127.0.0.1:1/s.json"}}}', '{}'))", "E17103"},
        {R"(SELECT JSON_SCHEMA_VALID('{"definitions": {"p": {"type": "integer"}}, "properties": {"a": {"$ref": "#/definitions/p"}}}', '{"a": 1}'))", "1"},
        {R"(SELECT JSON_SCHEMA_VALID('{"definitions": {"p": {"type": "integer"}}, "properties": {"a": {"$ref": "#/definitions/p"}}}', '{"a": "x"}'))", "0"},
        {R"(SELECT JSON_SCHEMA_VALIDATION_REPORT('{"type": "object"}', '{}'))", R"({"valid": true})"},
        {R"(SELECT JSON_SCHEMA_VALIDATION_REPORT('{"type": "object"}', '[]'))",
         R"({"valid": false, "reason": "The JSON document location '#' failed requirement 'type' at JSON Schema location '#'", "schema-location": "#", "document-location": "#", "schema-failed-keyword": "type"})"},
        {R"(SELECT JSON_SCHEMA_VALIDATION_REPORT('{"properties": {"a": {"type": "string"}}}', '{"a": 1}') ->> '$."document-location"')", "#/a"},
        {R"(SELECT JSON_SCHEMA_VALIDATION_REPORT('{"properties": {"a": {"type": "string"}}}', '{"a": 1}') ->> '$."schema-location"')", "#/properties/a"},
        {R"(SELECT JSON_SCHEMA_VALIDATION_REPORT('{"items": {"maximum": 5}}', '[1, 9]') ->> '$.reason')",
         "The JSON document location '#/1' failed requirement 'maximum' at JSON Schema location '#/items'"},
        {R"(SELECT JSON_SCHEMA_VALIDATION_REPORT(NULL, '{}'))", "-"},
        {R"(SELECT JSON_SCHEMA_VALIDATION_REPORT('[1]', '{}'))", "E10126"},
    };
    // The table compares only codes; the two checks after it look at the full messages, including
    // the part that names the unsupported feature.
    TABLE(cases);
    EXPECT_EQ(err_text(R"(SELECT JSON_SCHEMA_VALID('{"$ref": "x.json"}', '{}'))"),
              "[E17103] 暂未支持的操作：references in JSON Schema");
    EXPECT_EQ(err_text(R"(SELECT JSON_SCHEMA_VALID('[]', '{}'))"), "[E10126] 无效的JSON类型，必须是object");
}

// A schema whose definitions each check the value twice through the next
// one (allOf) makes the validator's work double with every link, for every
// value it applies to: here 2^14 validators for each of 20000 items,
// minutes of work. The validation stops when the statement is cancelled:
// a kill of the busy session's transaction ends it at once with the
// cancel error, and the session goes on.
TEST_F(JsonFuncE2E, SchemaValidationStopsWhenCancelled) {
    // Definitions d0 .. d<links>, each but the last naming the next twice.
    auto chain = [](int links, const std::string& last) {
        // For links = 2, d0 names d1 twice and d1 names d2 twice, so the last definition is
        // reached 2*2 = 4 times for each value checked by d0.
        std::string defs;
        for (int i = 0; i < links; i++) {
            std::string next = "{\"$ref\": \"#/definitions/d" + std::to_string(i + 1) + "\"}";
            // The trailing comma is right because the last definition is added after the loop in
            // every case, also when links is 0.
            defs += "\"d" + std::to_string(i) + "\": {\"allOf\": [" + next + ", " + next + "]}, ";
        }
        return "\"definitions\": {" + defs + "\"d" + std::to_string(links) + "\": " + last + "}";
    };
    // Each of many small values builds its validators anew; one large
    // value builds them once and then sends each of its members to all.
    std::string items = "[{}", members = "{\"k0\": 0";
    // The text starts with its first element, so each further one brings its own comma: 20000
    // empty objects here and 10000 members below.
    for (int i = 1; i < 20000; i++) items += ", {}";
    for (int i = 1; i < 10000; i++) members += ", \"k" + std::to_string(i) + "\": 0";
    items += "]";
    members += "}";
    // The last definition accepts any object, and every value it is applied to is one. No check
    // fails early, so only the cancel can cut the work short. For the items this means 16384 *
    // 20000, over 300 million checks.
    const std::string schema = chain(14, "{\"type\": \"object\"}");
    // Each case pairs the part of the schema that uses the chain with the document it is applied
    // to.
    const std::string cases[][2] = {
        {"\"items\": {\"$ref\": \"#/definitions/d0\"}", items},
        {"\"allOf\": [{\"$ref\": \"#/definitions/d0\"}]", members},
    };
    // A second session runs the long statements, because r has to stay free to watch it and to
    // send the kill.
    RDBC* o = dl_login("127.0.0.1", (short)srv->port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0, true,
                       true);
    ASSERT_NE(o, nullptr);
    // The session's own id, which r needs both to see that it is busy and to name it in the kill.
    std::string sid = run(o, "SELECT USERENV('SID')");
    ASSERT_FALSE(sid.empty());
    // A statement of its own thread, which the client library needs a
    // control block for.
    // An error the client library throws (a reply that never comes) is a
    // failed case, not the end of the test with the statement still running.
    auto guarded = [](RDBC* on, const std::string& text) {
        // Returns a text in place of an exception, so a caller can compare it like any other
        // result and code placed after the call still runs.
        try {
            return run(on, text);
        } catch (...) {
            return std::string("no reply");
        }
    };
    // The statement is taken by value and copied into the thread's function, since the thread goes
    // on after this call has returned.
    auto in_thread = [guarded](RDBC* on, std::string text) {
        // The async policy is needed: under the default one the work might wait until get is
        // called, and the polling below would never see the session busy.
        return std::async(std::launch::async, [guarded, on, text] {
            // Has to run in the new thread itself, before its first client call. guarded lets no
            // exception through, so the detach below is reached as well.
            lm_test_attach_thread(10);
            std::string got = guarded(on, text);
            lm_test_detach_thread();
            return got;
        });
    };
    // Each round starts the validation on o, waits through r until it is running, kills its
    // transaction and expects the cancel error. The next round uses the same session, which shows
    // that it is usable after a cancel.
    for (const auto& k : cases) {
        SCOPED_TRACE(k[0]);
        auto validated = in_thread(o, "SELECT JSON_SCHEMA_VALID('{" + schema + ", " + k[0] + "}', '" + k[1] + "')");
        // Cancelled only once its statement runs.
        std::string busy;
        // At most 3000 polls with pauses of 10 ms, so about 30 seconds plus the time of the
        // queries.
        for (int i = 0; i < 3000 && busy != "1"; i++) {
            busy = run(r, "SELECT COUNT(*) FROM DBA_SESSIONS WHERE MOD(STATUS, 10) = 4 AND SESSION_ID = " + sid);
            if (busy != "1") std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Reported without leaving the test: the statement is still under way on o, and the kill
        // and the wait below have to happen in either case.
        EXPECT_EQ(busy, "1");
        // Well into the validation, past the reading of the statement and
        // the building of the first validators.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // A kill that comes before the statement has bound its transaction
        // reaches nothing: it is sent again until the statement ends.
        std::string killed;
        bool ended = false;
        // Up to 60 rounds of at most a second's wait each. A round ends the loop when the
        // statement has finished or when the kill itself reports an error, which would only
        // repeat.
        for (int i = 0; i < 60 && !ended && killed.empty(); i++) {
            killed = guarded(r, "BEGIN LM_SESSION.KILL_SESSION_TRANS(1, " + sid + "); END;");
            // The wait also serves as the pause between two kills, and it ends early once the
            // result is there.
            ended = validated.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
        }
        EXPECT_EQ(killed, "");
        if (!ended) {
            ADD_FAILURE() << "the validation did not stop";
            // With its server gone the statement can no longer run on. Only after the wait is it
            // certain that the thread has finished with o, so the close comes last. Returning
            // without this would hang, because the destructor of a future from std::async waits
            // for its thread.
            srv->remove();  // ends the statement's wait
            validated.wait();
            dl_close(o);
            return;
        }
        // Does not block, as the loop has seen the result ready.
        EXPECT_EQ(validated.get(), "E19001");
    }
    // After two cancels the session still takes an ordinary statement.
    EXPECT_EQ(run(o, "SELECT 1"), "1");
    // Forty links: the validators of one value outgrow the session's work
    // memory, whose error ends the validation with its validators half
    // built; the server stays up.
    EXPECT_EQ(run(o, "SELECT JSON_SCHEMA_VALID('{" + chain(40, "{}") +
                         ", \"allOf\": [{\"$ref\": \"#/definitions/d0\"}]}', '{}')"),
              "E19240");
    // Asked on the same session whose work memory ran out, so this shows that the session, and not
    // only the server, has recovered.
    EXPECT_EQ(run(o, "SELECT 1"), "1");
    dl_close(o);
}

}  // namespace
