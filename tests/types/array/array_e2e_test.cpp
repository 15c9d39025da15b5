// ARRAY values over the wire against a fresh server: array columns of
// several element families, element and slice reads and assignments, the
// text form, the functions and operators and their errors, each a statement
// and the first value it answers ("E<code>" for an error).
#include <gtest/gtest.h>

#include <string>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

namespace {

// Runs one statement and reduces its outcome to a string that can be compared with an expected
// one. Only the first column of the first row is looked at. A statement without result columns,
// such as an UPDATE, and a query that returns no row both give "". The error check comes after the
// reading, so a failure that shows up during the fetch replaces any value already stored in v.
std::string ask(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    std::string v;
    if (res->ok && dl_get_col_num(res) > 0) {
        Record* row = dl_next_record(res);
        if (row) {
            // The column's type id decides which member of the value is read. Id 2 gives "T" or
            // "F", and ids 5 and 6 print the 4 and 8 byte integers. Every other type is taken as
            // text bytes bounded by len, not by a terminating zero, so a column that arrives in
            // another binary form needs its own branch here.
            LMVar* c = &rec_cells(row)[0];
            // A whole value that is NULL becomes "-", which keeps it apart from an empty string.
            // NULL elements inside an array are part of the text, as in "{1,NULL}", and never
            // reach this branch.
            if (var_is_null(c)) v = "-";
            else if (dl_get_col_typeid(res, 0) == 2) v = c->value.u8 ? "T" : "F";
            else if (dl_get_col_typeid(res, 0) == 5) v = std::to_string(c->value.i4);
            else if (dl_get_col_typeid(res, 0) == 6) v = std::to_string(c->value.i8);
            else v = std::string(var_data(c), c->len);
            // Reads the remaining rows to the end of the result. The value in v is already a copy,
            // so moving on cannot change it, and an error raised by a later row still reaches the
            // check below.
            while (dl_next_record(res)) {
            }
        }
    }
    // An error raised while the row is made arrives after the row header.
    if (!res->ok) {
        // The expected shape is "[E17115] message". For that text the bracket is found at index 7,
        // substr(1, 6) yields "E17115", and the blanks after the bracket are skipped, so the
        // answer is the code, one space and the message.
        std::string e = res->err_text ? res->err_text : "";
        size_t end = e.find(']');
        // Text that does not start with "[E" or has no closing bracket is handed back whole behind
        // a "?". It can then not pass for a coded error, and the failure output still shows it.
        if (e.rfind("[E", 0) != 0 || end == std::string::npos) return "?" + e;
        size_t from = e.find_first_not_of(' ', end + 1);
        return e.substr(1, end - 1) + " " + (from == std::string::npos ? "" : e.substr(from));
    }
    // Reached only when the statement succeeded, so an expected "" also asserts that no error was
    // reported.
    return v;
}

// One statement and the string ask() should give for it: "" for a statement that answers nothing,
// "-" for NULL, "T" or "F" for a truth value, an error code, or the printed value. Both members
// point at string literals, so a Case owns nothing.
struct Case {
    const char* sql;
    const char* want;
};

class ArrayE2E : public ServerTest {
  protected:
    ArrayE2E() : ServerTest("e2e_array_") {}
    // Runs the cases in array order on one connection. Order matters, because many reads check
    // what the UPDATE just before them wrote. EXPECT_EQ does not stop the loop, so one failed
    // write can also make the reads after it fail; look at the first reported statement first.
    void table(RDBC* r, const Case* c, size_t n) {
        for (size_t i = 0; i < n; i++) {
            // Trimming depends on the expected string, not on the answer: with want "E19230", an
            // answer "E19230 some text" is cut at its first space. An expected value that begins
            // with E and has no space would be treated as a code too.
            std::string got = ask(r, c[i].sql), want = c[i].want;
            // A bare "E<code>" compares the code only.
            if (want.rfind("E", 0) == 0 && want.find(' ') == std::string::npos) got = got.substr(0, got.find(' '));
            EXPECT_EQ(got, want) << c[i].sql;
        }
    }
};

// The count comes from sizeof, so the argument must be a real array; a pointer would give a wrong
// count. It calls the fixture's member, so it works only inside ArrayE2E tests.
#define TABLE(r, cases) table(r, cases, sizeof cases / sizeof cases[0])

// run(), with the message after the code for a failed statement:
// "E17115 数组类型: ...".

std::string arr(const char* text, const char* type = "INTEGER[]") {
    // The text is pasted between single quotes unchanged, so a single quote inside it would end
    // the SQL literal early. For example, arr("{1}") gives CAST('{1}' AS INTEGER[]).
    return std::string("CAST('") + text + "' AS " + type + ")";
}

// The steps build on each other through the table arr_t: rows are inserted, read, changed, and
// read again after a server restart. Row 1 fills every column, row 2 uses ARRAY constructors, row
// 3 is two-dimensional, row 4 holds a NULL array and row 5 is the large one.
TEST_F(ArrayE2E, ColumnsElementsSlicesAndRestart) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    // NUMERIC(10,2) applies to each element, so 1.005 is stored as 1.01 while 2 prints without
    // added zeros. Columns left out of an INSERT stay unset.
    const Case setup[] = {
        {"CREATE TABLE arr_t(id INTEGER, a INTEGER[], n NUMERIC(10,2)[], v VARCHAR[], d DATE[], "
         "i INTERVAL DAY TO SECOND[], c CLOB[])", ""},
        {"INSERT INTO arr_t VALUES(1, '{1,2,3,4}', '{1.005,2}', '{a,\"b c\",NULL}', '{2024-01-02,2024-03-04}', "
         "'{\"1 00:00:00.5\",\"2 01:02:03\"}', '{x,yy}')", ""},
        {"INSERT INTO arr_t(id, a, v) VALUES(2, ARRAY[10,20,30], ARRAY['p','q'])", ""},
        {"INSERT INTO arr_t(id, a) VALUES(3, ARRAY[[1,2],[3,4]])", ""},
        {"INSERT INTO arr_t(id, a) VALUES(4, NULL)", ""},
    };
    TABLE(r, setup);
    // These reads fix the edge rules: a subscript past the end, a[9] of four elements, is NULL and
    // not an error, and a reversed slice such as a[3:2] is an empty array. In {{1,2},{3,4}},
    // a[2][1] is the first element of the second subarray, 3.
    const Case reads[] = {
        {"SELECT a FROM arr_t WHERE id = 1", "{1,2,3,4}"},
        {"SELECT n FROM arr_t WHERE id = 1", "{1.01,2}"},
        {"SELECT v FROM arr_t WHERE id = 1", "{a,\"b c\",NULL}"},
        // Elements print through their type's text cast (the session's format).
        {"SELECT d FROM arr_t WHERE id = 1", "{\"2024-01-02 00:00:00\",\"2024-03-04 00:00:00\"}"},
        {"SELECT d[2] = DATE '2024-03-04' FROM arr_t WHERE id = 1", "T"},
        {"SELECT i FROM arr_t WHERE id = 1", "{\"1 00:00:00.5\",\"2 01:02:03\"}"},
        {"SELECT c FROM arr_t WHERE id = 1", "{x,yy}"},
        {"SELECT a[2] FROM arr_t WHERE id = 1", "2"},
        {"SELECT a[9] IS NULL FROM arr_t WHERE id = 1", "T"},
        {"SELECT a[2:3] FROM arr_t WHERE id = 1", "{2,3}"},
        {"SELECT a[3:2] FROM arr_t WHERE id = 1", "{}"},
        {"SELECT v[2] FROM arr_t WHERE id = 1", "b c"},
        {"SELECT a FROM arr_t WHERE id = 2", "{10,20,30}"},
        {"SELECT v FROM arr_t WHERE id = 2", "{p,q}"},
        {"SELECT a FROM arr_t WHERE id = 3", "{{1,2},{3,4}}"},
        {"SELECT a[2][1] FROM arr_t WHERE id = 3", "3"},
        {"SELECT a FROM arr_t WHERE id = 4", "-"},
        {"SELECT ARRAY[1,2] FROM dual", "{1,2}"},
        {"SELECT ARRAY[ARRAY[1,2],ARRAY[3,4]] FROM dual", "{{1,2},{3,4}}"},
        {"SELECT ARRAY[1,2.5] FROM dual", "{1,2.5}"},
    };
    TABLE(r, reads);
    // A one-dimensional array grows on assignment. Writing a[6] to four elements fills position 5
    // with NULL, and writing a[0] moves the lower bound down, so the text gains the prefix [0:3]=.
    // A two-dimensional array does not grow: a[3][1] on a 2 by 2 array is an error.
    const Case updates[] = {
        {"UPDATE arr_t SET a[2] = 20 WHERE id = 1", ""},
        {"SELECT a FROM arr_t WHERE id = 1", "{1,20,3,4}"},
        {"UPDATE arr_t SET a[6] = 6 WHERE id = 1", ""},
        {"SELECT a FROM arr_t WHERE id = 1", "{1,20,3,4,NULL,6}"},
        {"UPDATE arr_t SET a[2:3] = '{7,8}' WHERE id = 2", ""},
        {"SELECT a FROM arr_t WHERE id = 2", "{10,7,8}"},
        {"UPDATE arr_t SET a[0] = 0 WHERE id = 2", ""},
        {"SELECT a FROM arr_t WHERE id = 2", "[0:3]={0,10,7,8}"},
        {"UPDATE arr_t SET a[1][2] = 9 WHERE id = 3", ""},
        {"SELECT a FROM arr_t WHERE id = 3", "{{1,9},{3,4}}"},
        // The row writer names the column whose new value failed (1398 inside).
        {"UPDATE arr_t SET a[3][1] = 9 WHERE id = 3", "E19230"},
        {"UPDATE arr_t SET v[2] = 'z' WHERE id = 2", ""},
        {"SELECT v FROM arr_t WHERE id = 2", "{p,z}"},
    };
    TABLE(r, updates);
    // An array past the in-row limit lives in the column's LOB store.
    std::string big = "{";
    // Element i holds the number i, so a subscript can be checked against its own value. The last
    // round appends the closing brace in place of a comma.
    for (int i = 1; i <= 300; i++) big += std::to_string(i) + (i < 300 ? "," : "}");
    EXPECT_EQ(ask(r, "INSERT INTO arr_t(id, a) VALUES(5, '" + big + "')"), "");
    // Changing only a[300] and then reading the slice 299 to 300 shows that the new value arrived
    // and that its neighbour kept 299.
    const Case large[] = {
        {"SELECT CARDINALITY(a) FROM arr_t WHERE id = 5", "300"},
        {"SELECT a[300] FROM arr_t WHERE id = 5", "300"},
        {"UPDATE arr_t SET a[300] = 0 WHERE id = 5", ""},
        {"SELECT a[299:300] FROM arr_t WHERE id = 5", "{299,0}"},
        // SYS_DATATYPES lists the scalar slots only.
        {"SELECT COUNT(*) FROM SYS_DATATYPES WHERE NAME = 'INTERVAL DAY TO SECOND[]'", "0"},
        {"SELECT TYPE_ID FROM SYS_DATATYPES WHERE NAME = 'INTERVAL DAY TO SECOND'", "24"},
    };
    TABLE(r, large);
    // The session ends before the server is stopped. The old handle is not used again; r is
    // assigned anew by the login after the restart.
    logout(r);
    ASSERT_EQ(srv.stop(), 4) << srv.out();  // the status of an orderly stop
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    // The expected values are the last ones written before the stop, including the NULL gap in row
    // 1, the lower bound 0 in row 2 and the changed last element of the large array.
    const Case after[] = {
        {"SELECT a FROM arr_t WHERE id = 1", "{1,20,3,4,NULL,6}"},
        {"SELECT a FROM arr_t WHERE id = 2", "[0:3]={0,10,7,8}"},
        {"SELECT i FROM arr_t WHERE id = 1", "{\"1 00:00:00.5\",\"2 01:02:03\"}"},
        {"SELECT c FROM arr_t WHERE id = 1", "{x,yy}"},
        {"SELECT n FROM arr_t WHERE id = 1", "{1.01,2}"},
        {"SELECT a[299:300] FROM arr_t WHERE id = 5", "{299,0}"},
    };
    TABLE(r, after);
}

// Every statement is a SELECT over literals, so no table is needed and the rows do not depend on
// each other. Bounds count in comparisons: [0:1]={1,2} is not equal to {1,2} but less than it. Two
// NULL arrays compare as equal here, and a NULL element sorts after 5.
TEST_F(ArrayE2E, TextFormOperatorsFunctionsAndErrors) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    // Being a std::string, S makes each + below a string concatenation; two plain literals could
    // not be joined that way.
    const std::string S = "SELECT ";
    // The SQL is put together at run time, so the row must own it; a const char* as in Case would
    // point into a destroyed temporary. Functions work with real subscripts: prepending to [5:6]
    // gives [5:7], and ARRAY_POSITION of 6 in [0:1]={5,6} is 1. Appending at upper bound
    // 2147483646 is refused, although 2147483647 still fits a signed 32-bit integer.
    struct Row {
        std::string sql;
        const char* want;
    } rows[] = {
        // Text form: parsing and printing.
        {S + arr("{}"), "{}"},
        {S + arr("  { 1 , 2 }  "), "{1,2}"},
        {S + arr("[0:2]={1,2,3}"), "[0:2]={1,2,3}"},
        {S + arr("[1:3]={1,2,3}"), "{1,2,3}"},
        {S + arr("{{1,2},{3,4}}"), "{{1,2},{3,4}}"},
        {S + arr("{  a b , c }", "VARCHAR[]"), "{\"a b\",c}"},
        {S + arr("{\"  a\"}", "VARCHAR[]"), "{\"  a\"}"},
        {S + arr("{a\\,b}", "VARCHAR[]"), "{\"a,b\"}"},
        {S + arr("{NULL,null,\"NULL\",\\NULL}", "VARCHAR[]"), "{NULL,NULL,\"NULL\",\"NULL\"}"},
        {S + arr("{\"x\\\"y\",\"\"}", "VARCHAR[]"), "{\"x\\\"y\",\"\"}"},
        {S + arr("{{}}"), "E17115 数组类型: 数组格式错误({{}}): 意外的 \"}\" 字符"},
        {S + arr("{1,{2}}"), "E17115 数组类型: 数组格式错误({1,{2}})"},
        {S + arr("{{1,2},{3}}"), "E17115 数组类型: 数组格式错误: 多维数组必须包含维度匹配的子数组"},
        {S + arr("[2:1]={}"), "E17115 数组类型: 上边界(1)不允许小于下边界(2)"},
        {S + arr("[1:2]={1,2,3}"), "E17115 数组类型: 数组格式错误([1:2]={1,2,3}): 指定的数组维度元素数量(2)与数组内容(3)不匹配"},
        {S + arr("{{{{{{{1}}}}}}}"), "E17115 数组类型: 数组的维度(7)超过了最大允许的值(6)"},
        {S + arr("[1][1][1][1][1][1][1]={1}"), "E17115 数组类型: 数组的维度(7)超过了最大允许值(6)"},
        {S + arr("{1,2} x"), "E17115 数组类型: 数组格式错误({1,2} x): 右侧存在多余的非空格字符"},
        {S + arr("1,2"), "E17115 数组类型: 数组格式错误(1,2): 数组的值必须以 \"{\" 或维度信息开始"},
        {S + arr("{1,x}"), "E17003 数据格式错"},
        // Comparison: NULL first, then elements, counts, dimensions, bounds.
        {S + "CAST(NULL AS INTEGER[]) < " + arr("{}"), "T"},
        {S + "CAST(NULL AS INTEGER[]) = CAST(NULL AS INTEGER[])", "T"},
        {S + "CAST(NULL AS INTEGER[]) <> CAST(NULL AS INTEGER[])", "F"},
        {S + arr("{}") + " = " + arr("{}"), "T"},
        {S + arr("{1,2}") + " < " + arr("{1,2,3}"), "T"},
        {S + arr("{1,NULL}") + " > " + arr("{1,5}"), "T"},
        {S + arr("{1,2}") + " = " + arr("{1,2}"), "T"},
        {S + arr("[0:1]={1,2}") + " = " + arr("{1,2}"), "F"},
        {S + arr("[0:1]={1,2}") + " < " + arr("{1,2}"), "T"},
        {S + arr("{1,2}") + " < " + arr("{{1,2}}"), "T"},
        {S + "ARRAY_CAT(" + arr("{1}") + ", " + arr("{1}", "VARCHAR[]") + ")",
         "E17115 数组类型: 无法拼接数组元素类型不相同的数组(INTEGER:CHAR)"},
        // Concatenation.
        {S + arr("{1,2}") + " || " + arr("{3}"), "{1,2,3}"},
        {S + arr("{1,2}") + " || " + arr("{}"), "{1,2}"},
        {S + arr("{}") + " || " + arr("{1}"), "{1}"},
        {S + arr("{{1,2}}") + " || " + arr("{3,4}"), "{{1,2},{3,4}}"},
        {S + "ARRAY_CAT(" + arr("{1}") + ", " + arr("{{2,3}}") + ")",
         "E17115 数组类型: 无法拼接元素维度不匹配的数组, 维度值(1:2), 下界值(1:1)"},
        {S + arr("{1}") + " || " + arr("{{{2}}}"), "E17115 数组类型: 无法拼接维度不匹配的数组(1:3)"},
        {S + "CAST(NULL AS INTEGER[]) || " + arr("{1}"), "{1}"},
        {S + "ARRAY_CAT(CAST(NULL AS INTEGER[]), CAST(NULL AS INTEGER[])) IS NULL", "T"},
        // ARRAY_FILL.
        {S + "ARRAY_FILL(7, '{3}')", "{7,7,7}"},
        {S + "ARRAY_FILL(7, '{2}', '{0}')", "[0:1]={7,7}"},
        {S + "ARRAY_FILL(NULL, '{2,2}')", "{{NULL,NULL},{NULL,NULL}}"},
        {S + "ARRAY_FILL(TRUE, '{2}')", "E17115 数组类型: 无法检测输入的数据类型(BOOLEAN)"},
        {S + "ARRAY_FILL(CAST(NULL AS INTEGER), '{2,2}')", "{{NULL,NULL},{NULL,NULL}}"},
        {S + "ARRAY_FILL(7, '{0}')", "{}"},
        {S + "ARRAY_FILL(7, '{1,1,1,1,1,1,1}')", "E17115 数组类型: 当前数组维度(7)超过了最大允许维度(6)"},
        {S + "ARRAY_FILL(7, '{2}', '{1,1}')", "E17115 数组类型: 下界数组大小(2)与维度数组大小(1)不同"},
        // Remove and replace.
        {S + "ARRAY_REMOVE(" + arr("{1,2,3,2}") + ", 2)", "{1,3}"},
        {S + "ARRAY_REMOVE(" + arr("{1,2,3,2}") + ", 9)", "{1,2,3,2}"},
        {S + "ARRAY_REMOVE(" + arr("{NULL,1}") + ", NULL)", "{1}"},
        {S + "ARRAY_REMOVE(" + arr("{{1,2}}") + ", 1)", "E17115 数组类型: 不支持删除多维数组的元素"},
        {S + "ARRAY_REPLACE(" + arr("{1,2}") + ", 2, NULL)", "{1,NULL}"},
        {S + "ARRAY_REPLACE(" + arr("{1,2,1}") + ", 1, 5)", "{5,2,5}"},
        // Containment and overlap.
        {S + arr("{1,2,3}") + " @> " + arr("{2,2}"), "T"},
        {S + arr("{1,2,3}") + " @> " + arr("{2,NULL}"), "F"},
        {S + arr("{1,NULL}") + " @> " + arr("{1}"), "T"},
        {S + arr("{1}") + " @> " + arr("{}"), "T"},
        {S + arr("{}") + " && " + arr("{1}"), "F"},
        {S + arr("{1,2}") + " <@ " + arr("{1,2,3}"), "T"},
        {S + arr("{1,5}") + " && " + arr("{5,6}"), "T"},
        {S + "(" + arr("{1}") + " @> CAST(NULL AS INTEGER[])) IS NULL", "T"},
        // Positions.
        {S + "ARRAY_POSITION(" + arr("{1,2,3,2}") + ", 2)", "2"},
        {S + "ARRAY_POSITION(" + arr("{1,2,3,2}") + ", 2, 3)", "4"},
        {S + "ARRAY_POSITION(" + arr("[0:1]={5,6}") + ", 6)", "1"},
        {S + "ARRAY_POSITION(" + arr("{1,2}") + ", NULL) IS NULL", "T"},
        {S + "ARRAY_POSITION(" + arr("{1,NULL}") + ", NULL)", "2"},
        {S + "ARRAY_POSITION(" + arr("{1,2}") + ", 1, NULL)", "E17115 数组类型: 起始位置不可为NULL"},
        {S + "ARRAY_POSITIONS(" + arr("{1,2,1}") + ", 1)", "{1,3}"},
        {S + "ARRAY_POSITIONS(" + arr("{1,2,1}") + ", 7)", "{}"},
        {S + "ARRAY_POSITIONS(" + arr("{NULL,1,NULL}") + ", NULL)", "{1,3}"},
        {S + "ARRAY_POSITION(" + arr("{{1}}") + ", 1)", "E17115 数组类型: 不支持在多维数组中使用此函数"},
        // Append, prepend and trim.
        {S + "ARRAY_APPEND(" + arr("{1,2}") + ", 3)", "{1,2,3}"},
        {S + "ARRAY_APPEND(" + arr("[0:1]={1,2}") + ", 3)", "[0:2]={1,2,3}"},
        {S + "ARRAY_APPEND(NULL, 3)", "{3}"},
        {S + "ARRAY_APPEND(NULL, NULL)", "{}"},
        {S + "ARRAY_PREPEND(0, " + arr("[5:6]={1,2}") + ")", "[5:7]={0,1,2}"},
        {S + "ARRAY_APPEND(" + arr("[2147483646:2147483646]={1}") + ", 2)", "E17005 数值超界"},
        {S + "ARRAY_APPEND(" + arr("{{1}}") + ", 2)", "E17115 数组类型: 参数必须为空数组或一维数组"},
        {S + "TRIM_ARRAY(" + arr("{1,2,3}") + ", 1)", "{1,2}"},
        {S + "TRIM_ARRAY(" + arr("{1,2,3}") + ", 3)", "{}"},
        {S + "TRIM_ARRAY(" + arr("{1,2,3}") + ", 4)", "E17115 数组类型: 移除元素的数量应该在0与3之间"},
        // Dimensions.
        {S + "ARRAY_DIMS(" + arr("[0:2]={1,2,3}") + ")", "[0:2]"},
        {S + "ARRAY_DIMS(" + arr("{}") + ") IS NULL", "T"},
        {S + "CARDINALITY(" + arr("{{1,2},{3,4}}") + ")", "4"},
        {S + "CARDINALITY(" + arr("{}") + ")", "0"},
        {S + "ARRAY_LENGTH(" + arr("{{1,2,3},{3,4,5}}") + ", 2)", "3"},
        {S + "ARRAY_UPPER(" + arr("[0:2]={1,2,3}") + ", 1)", "2"},
        {S + "ARRAY_LOWER(" + arr("[0:2]={1,2,3}") + ", 1)", "0"},
        // Shuffle and sample keep the elements.
        {S + "CARDINALITY(ARRAY_SAMPLE(" + arr("{1,2,3}") + ", 2))", "2"},
        {S + "ARRAY_SAMPLE(" + arr("{1,2,3}") + ", 0)", "{}"},
        {S + "ARRAY_SAMPLE(" + arr("{1,2,3}") + ", 4)", "E17115 数组类型: 数组的sample大小不正确(4)"},
        {S + "ARRAY_SHUFFLE(" + arr("{1}") + ") IS NULL", "T"},
        {S + "ARRAY_SHUFFLE(" + arr("{1,2,3}") + ") <@ " + arr("{1,2,3}"), "T"},
        // Constructors.
        {S + "ARRAY[TRUE]", "E17115 数组类型: 找不到数据类型对应的数组类型(BOOLEAN)"},
        {S + "ARRAY[ARRAY[1],ARRAY[2,3]]", "E17115 数组类型: 子数组必须具有相同维度"},
        {S + "CAST(ARRAY[1,2] AS VARCHAR)", "{1,2}"},
        {S + "CAST(" + arr("{1,2}") + " AS BIGINT[])", "{1,2}"},
    };
    for (const Row& c : rows) {
        std::string got;
        // An exception from ask() becomes a text that no row expects, so it is reported with its
        // statement and the remaining rows still run.
        try {
            got = ask(r, c.sql);
        } catch (...) {
            got = "<exception>";
        }
        // Compares the full answer, without the shortening that table() does, so error rows must
        // give the code and the exact message.
        EXPECT_EQ(got, c.want) << c.sql;
    }
}

}  // namespace
