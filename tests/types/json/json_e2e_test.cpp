// The JSON type over the wire against a fresh server: a JSON column stores
// the normalised text of what is inserted, a long document lives in the LOB
// store across a restart, the reader's errors reach the client with their
// texts and offsets, values compare and sort in the JSON order, and the casts
// run both ways.
#include <gtest/gtest.h>

#include <string>

#include "links/native.h"
#include "storage/row.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"

namespace {

// One row of a case table. In most tables sql is a whole statement; in the tests of stored text
// and of reader errors it is the bare JSON text, which the loop wraps into a statement.
struct Case {
    const char* sql;
    // The result as run gives it: "-" for NULL, "T" or "F" for a boolean, "E" and the code for an
    // error, empty for a statement without rows. The reader-error table keeps only the tail of a
    // message here.
    const char* want;
};

// Each test starts its server and logs in by itself. Two of them create a table j and expect that
// to succeed, so the tests must not share a database.
class JsonE2E : public ServerTest {
  protected:
    JsonE2E() : ServerTest("e2e_json_") {}
    void table(RDBC* r, const Case* c, size_t n) {
        // Statements run in table order on one session. A mismatch does not stop the loop, so one
        // run shows every failing case.
        for (size_t i = 0; i < n; i++) EXPECT_EQ(run(r, c[i].sql), c[i].want) << c[i].sql;
    }
    // Every row's first column, joined by '|'.
    std::string all(RDBC* r, const std::string& sql) {
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        if (!res->ok) return run_error(res);
        std::string out;
        while (Record* row = dl_next_record(res)) {
            LMVar* c = &rec_cells(row)[0];
            // An empty result string is taken to mean that no row has been added yet. That holds
            // because a JSON text has at least one character and a NULL adds "-".
            if (!out.empty()) out += "|";
            out += var_is_null(c) ? "-" : std::string(var_data(c), c->len);
        }
        return out;
    }
    // The whole error text of a failing statement.
    std::string err_text(RDBC* r, const std::string& sql) {
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        if (res->ok) {
            // The rows are drained first and ok is read again afterwards, so an error that appears
            // only while fetching is reported too.
            while (dl_next_record(res)) {
            }
        }
        return res->ok ? "" : (res->err_text ? res->err_text : "?");
    }
};
// The count comes from sizeof, so the argument has to be the array itself, not a pointer to it.
#define TABLE(r, cases) table(r, cases, sizeof cases / sizeof cases[0])

// Nested arrays: depth n of "[" and "]".
std::string nested(int n) { return std::string(n, '[') + std::string(n, ']'); }

TEST_F(JsonE2E, StoredTextIsNormalised) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    ASSERT_EQ(run(r, "CREATE TABLE j(id INTEGER, v JSON)"), "");
    const Case cases[] = {
        {R"({"b":1, "a" : [1,2]})", R"({"a": [1, 2], "b": 1})"},
        {R"({"ab":1,"aa":2,"b":3})", R"({"b": 3, "aa": 2, "ab": 1})"},
        {R"({"x":1,"x":2})", R"({"x": 2})"},
        {R"(["\u000b","a\tb","\/","é\u00e9"])", R"(["\u000b", "a\tb", "/", "éé"])"},
        {R"([1.0, 1e20, -0.0, 0.1, -0, 0.30000000000000004, 1e17])",
         R"([1, 1e+20, -0, 0.1, 0, 0.30000000000000004, 1e+17])"},
        {"[4294967295, 4294967296, 18446744073709551615, -9223372036854775808]",
         "[4294967295, 4294967296, 18446744073709551615, -9223372036854775808]"},
        {"  [ ]  ", "[]"},
        {R"({"a":"it's"})", R"({"a": "it's"})"},
        {"\"plain\"", "\"plain\""},
    };
    int id = 0;
    for (const Case& c : cases) {
        std::string lit;
        // Single quotes are doubled for the SQL literal: it's is sent as it''s.
        for (const char* p = c.sql; *p; p++) lit += *p == '\'' ? std::string("''") : std::string(1, *p);
        // The id is raised before use, so the first case is row 1; the last check of this test
        // reads that row after the restart.
        ASSERT_EQ(run(r, "INSERT INTO j VALUES(" + std::to_string(++id) + ", '" + lit + "')"), "") << c.sql;
        EXPECT_EQ(run(r, "SELECT v FROM j WHERE id = " + std::to_string(id)), c.want) << c.sql;
    }
    // This is an SQL NULL, not the JSON value null: it prints as "-" and IS NULL counts it.
    EXPECT_EQ(run(r, "INSERT INTO j VALUES(100, NULL)"), "");
    EXPECT_EQ(run(r, "SELECT v FROM j WHERE id = 100"), "-");
    EXPECT_EQ(run(r, "SELECT COUNT(*) FROM j WHERE v IS NULL"), "1");

    // A document far past the inline limit goes to the LOB store and comes
    // back whole, also after a restart.
    std::string big = "[";
    // Written with ", " between the elements, which is already the normalised form, so what comes
    // back can be compared with the input directly. The size is 400*9 + 399*2 + 2 = 4400 bytes,
    // past the 4000 asked for below.
    for (int i = 0; i < 400; i++) big += (i ? ", " : "") + std::string("\"abcdefg\"");
    big += "]";
    ASSERT_GT(big.size(), 4000u);
    ASSERT_EQ(run(r, "INSERT INTO j VALUES(200, '" + big + "')"), "");
    EXPECT_EQ(run(r, "SELECT v FROM j WHERE id = 200"), big);
    logout(r);
    ASSERT_EQ(srv.stop(), 4) << srv.out();
    ASSERT_TRUE(srv.start()) << srv.out();
    // The old session ended with the stopped server, so r has to be replaced before the next
    // statement.
    r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    EXPECT_EQ(run(r, "SELECT v FROM j WHERE id = 200"), big);
    // A short value is checked next to the long one, so both ways of storing are read after the
    // restart.
    EXPECT_EQ(run(r, "SELECT v FROM j WHERE id = 1"), R"({"a": [1, 2], "b": 1})");
}

TEST_F(JsonE2E, ReaderErrorsAndDepth) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    // The head ends with the opening quote of the reader's message, and each wanted tail brings
    // the closing one.
    const std::string head = "[E17099] 无效的JSON文本:\"";
    // Offsets count from 0 and point to where the reader gave up: "1 2" fails at the second value,
    // offset 2, while "nul" and the three blanks fail at offset 3, the end of the text.
    const Case errors[] = {
        {"1 2", "The document root must not be followed by other values.\" ,位于位置2处"},
        {"[1,]", "Invalid value.\" ,位于位置3处"},
        {"\"a\x01\"", "Invalid escape character in string.\" ,位于位置2处"},
        {"   ", "The document is empty.\" ,位于位置3处"},
        {"{\"a\" 1}", "Missing a colon after a name of object member.\" ,位于位置5处"},
        {"[1 2]", "Missing a comma or ']' after an array element.\" ,位于位置3处"},
        {"nul", "Invalid value.\" ,位于位置3处"},
    };
    for (const Case& c : errors)
        EXPECT_EQ(err_text(r, std::string("SELECT CAST('") + c.sql + "' AS JSON)"), head + c.want) << c.sql;
    ASSERT_EQ(run(r, "CREATE TABLE j(v JSON)"), "");
    // A row value that fails its conversion is reported for its column.
    EXPECT_EQ(err_text(r, "INSERT INTO j VALUES('{\"a\":')"),
              "[E19230] 字段(col_no:0,col_name:V)值错误(无效的JSON文本:\"Invalid value.\" ,位于位置5处)");
    // One hundred levels are the deepest document accepted; the same limit holds for INSERT, CAST
    // and JSON_VALID.
    EXPECT_EQ(run(r, "INSERT INTO j VALUES('" + nested(100) + "')"), "");
    EXPECT_EQ(run(r, "SELECT v FROM j"), nested(100));
    // Through an INSERT the depth error is wrapped: the column's error 19230 is the code and the
    // inner message comes without its own. The CAST below reports 17100 itself.
    EXPECT_EQ(err_text(r, "INSERT INTO j VALUES('" + nested(101) + "')"), "[E19230] 字段(col_no:0,col_name:V)值错误(JSON文档超过最大深度100)");
    EXPECT_EQ(err_text(r, "SELECT CAST('" + nested(101) + "' AS JSON)"), "[E17100] JSON文档超过最大深度100");
    // Only the 100-level row is there; the refused inserts left nothing behind.
    EXPECT_EQ(run(r, "SELECT COUNT(*) FROM j"), "1");

    // JSON_VALID turns a reader error into 0 instead of raising it. NULL stays NULL, a number is
    // not JSON text and gives 0, and a second argument is an error.
    const Case valid[] = {
        {"SELECT JSON_VALID('{\"a\":1}')", "1"},
        {"SELECT JSON_VALID('{\"a\":')", "0"},
        {"SELECT JSON_VALID(NULL)", "-"},
        {"SELECT JSON_VALID(1)", "0"},
        {"SELECT JSON_VALID(v) FROM j", "1"},
        {"SELECT JSON_VALID('[1]', 2)", "E10035"},
    };
    TABLE(r, valid);
    EXPECT_EQ(run(r, "SELECT JSON_VALID('" + nested(100) + "')"), "1");
    // Too deep counts as invalid here, although the text is well formed.
    EXPECT_EQ(run(r, "SELECT JSON_VALID('" + nested(101) + "')"), "0");
}

TEST_F(JsonE2E, OrderAndComparison) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    // Kinds rank null, number, string, object, array, false, true. Numbers compare by value
    // whatever their spelling, also past the signed 64-bit range. Arrays compare element by
    // element, so [1,2] is above [1,1,9], and a prefix comes before the longer array. Comparing
    // with an SQL NULL gives NULL.
    const Case cmp[] = {
        {"SELECT CAST('1' AS JSON) = CAST('1.0' AS JSON)", "T"},
        {"SELECT CAST('1.00' AS JSON) = CAST('1' AS JSON)", "T"},
        {"SELECT CAST('-1' AS JSON) < CAST('18446744073709551615' AS JSON)", "T"},
        {"SELECT CAST('9223372036854775808' AS JSON) > CAST('9223372036854775807' AS JSON)", "T"},
        {"SELECT CAST('99' AS JSON) < CAST('\"0\"' AS JSON)", "T"},
        {"SELECT CAST('\"0\"' AS JSON) < CAST('{}' AS JSON)", "T"},
        {"SELECT CAST('{}' AS JSON) < CAST('[]' AS JSON)", "T"},
        {"SELECT CAST('[]' AS JSON) < CAST('false' AS JSON)", "T"},
        {"SELECT CAST('false' AS JSON) < CAST('true' AS JSON)", "T"},
        {"SELECT CAST('null' AS JSON) < CAST('-1e300' AS JSON)", "T"},
        {"SELECT CAST('{\"b\":1,\"aa\":1}' AS JSON) > CAST('{\"a\":1}' AS JSON)", "T"},
        {"SELECT CAST('{\"a\":1,\"b\":2}' AS JSON) < CAST('{\"a\":1,\"b\":3}' AS JSON)", "T"},
        {"SELECT CAST('[1,2]' AS JSON) < CAST('[1,2,0]' AS JSON)", "T"},
        {"SELECT CAST('[1,2]' AS JSON) > CAST('[1,1,9]' AS JSON)", "T"},
        {"SELECT CAST('\"ab\"' AS JSON) < CAST('\"abc\"' AS JSON)", "T"},
        {"SELECT CAST('[1]' AS JSON) <> CAST('[1.0]' AS JSON)", "F"},
        {"SELECT CAST('[1]' AS JSON) >= CAST('[1.0]' AS JSON)", "T"},
        {"SELECT CAST('[1]' AS JSON) <= CAST('[0.5]' AS JSON)", "F"},
        {"SELECT (CAST('1' AS JSON) = CAST(NULL AS JSON)) IS NULL", "T"},
    };
    TABLE(r, cmp);
    ASSERT_EQ(run(r, "CREATE TABLE o(id INTEGER, v JSON)"), "");
    // Inserted out of order so that the sort has work to do. Ids follow the position from 1, so
    // {"a": 1} is row 4, which a later query expects.
    const char* rows[] = {"true", "[1, 2, 0]", "\"b\"", "{\"a\": 1}", "2.5", "null", "[1, 2]", "false",
                          "{}", "-3", "\"a\"", "[]", "1e+20"};
    int id = 0;
    for (const char* v : rows) ASSERT_EQ(run(r, "INSERT INTO o VALUES(" + std::to_string(++id) + ", '" + v + "')"), "");
    EXPECT_EQ(all(r, "SELECT v FROM o ORDER BY v"),
              "null|-3|2.5|1e+20|\"a\"|\"b\"|{}|{\"a\": 1}|[]|[1, 2]|[1, 2, 0]|false|true");
    // The bound itself is left out, and both booleans rank above every array, so they lead the
    // descending list.
    EXPECT_EQ(all(r, "SELECT v FROM o WHERE v > CAST('[]' AS JSON) ORDER BY v DESC"), "true|false|[1, 2, 0]|[1, 2]");
    // Text compared with a JSON column is read as JSON first.
    EXPECT_EQ(run(r, "SELECT id FROM o WHERE v = '{ \"a\" : 1.0 }'"), "4");
    // Matches the row [1, 2] although the text spells its second element as 2.0.
    EXPECT_EQ(run(r, "SELECT COUNT(*) FROM o WHERE v = '[1, 2.0]'"), "1");
}

TEST_F(JsonE2E, Casts) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    // A JSON string keeps its quotes when cast to text, so "abc" takes five characters and CHAR(2)
    // refuses it. BIGINT cuts 2.5 to 2, reads the string "12" as a number and raises 17005 when
    // the value does not fit. NUMERIC(5,2) does not raise but stops at its limit: 12345.678
    // becomes 999.99. A plain number has no cast to JSON.
    const Case casts[] = {
        {"SELECT CAST('  [1 , {\"b\":2,\"a\":1}]' AS JSON)", "[1, {\"a\": 1, \"b\": 2}]"},
        {"SELECT CAST(CAST('\"abc\"' AS JSON) AS VARCHAR)", "\"abc\""},
        {"SELECT TO_CHAR(CAST('\"abc\"' AS JSON))", "\"abc\""},
        {"SELECT CAST(CAST('\"abc\"' AS JSON) AS CHAR(2))", "E17090"},
        {"SELECT CAST(CAST('18446744073709551615' AS JSON) AS BIGINT)", "E17005"},
        {"SELECT CAST(CAST('-1' AS JSON) AS BIGINT)", "-1"},
        {"SELECT CAST(CAST('\"12\"' AS JSON) AS BIGINT)", "12"},
        {"SELECT CAST(CAST('2.5' AS JSON) AS BIGINT)", "2"},
        {"SELECT CAST(CAST('true' AS JSON) AS BIGINT)", "1"},
        {"SELECT CAST(CAST(CAST('0' AS JSON) AS NUMERIC(10,2)) AS VARCHAR)", "0"},
        {"SELECT CAST(CAST(CAST('-0.0' AS JSON) AS NUMERIC) AS VARCHAR)", "0"},
        {"SELECT CAST(CAST(CAST('12345.678' AS JSON) AS NUMERIC(5,2)) AS VARCHAR)", "999.99"},
        {"SELECT CAST(CAST(CAST('-12345.678' AS JSON) AS NUMERIC(5,2)) AS VARCHAR)", "-999.99"},
        {"SELECT CAST(CAST('true' AS JSON) AS BOOLEAN)", "T"},
        {"SELECT CAST(CAST('0.4' AS JSON) AS BOOLEAN)", "F"},
        {"SELECT CAST(CAST('{\"a\": [1]}' AS JSON) AS CLOB)", "{\"a\": [1]}"},
        {"SELECT CAST(CAST('{ \"z\":1 ,\"a\":2}' AS CLOB) AS JSON)", "{\"a\": 2, \"z\": 1}"},
        {"SELECT CAST(CAST(NULL AS VARCHAR) AS JSON)", "-"},
        {"SELECT CAST(1 AS JSON)", "E17007"},
    };
    TABLE(r, casts);
    // The empty text is no JSON document (unless the empty string is NULL);
    // a text of blanks is empty to the reader.
    std::string e = run(r, "SELECT CAST('' AS JSON)");
    // Two results are accepted because the outcome depends on whether the server treats the empty
    // string as NULL.
    EXPECT_TRUE(e == "E17099" || e == "-") << e;
    EXPECT_EQ(run(r, "SELECT CAST('  ' AS JSON)"), "E17099");
}

}  // namespace
