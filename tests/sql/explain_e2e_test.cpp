// EXPLAIN, EXPLAIN VERBOSE and the SHOW listings of data types, methods and
// operators over the wire against the real executable. Every EXPLAIN reply
// is one description of the column plan_path and one row; its text is
// compared byte for byte with the golden text of its case
// (tests/sql/explain_golden/<case>.txt). A case without its file fails and
// leaves the text it got next to the test binary (<case>.actual).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "links/native.h"
#include "runtime/big_endian.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

#ifndef EXPLAIN_GOLDEN_DIR
#error "EXPLAIN_GOLDEN_DIR names the directory of the golden texts"
#endif

namespace {

// Runs a server per test, logs in over the client library and checks replies in two ways. The
// EXPLAIN tests fill a small schema, send statements through plan() and hand the text to golden(),
// which loads the expected text with this reader, puts the real index name in and compares. The
// SHOW test goes below the result API: it writes the request bytes itself and reads the reply byte
// by byte, so the reads must match what was sent exactly or the following ones are out of step.
// Its expected rows come from the system tables, queried first.
std::string read_file(const std::string& path, bool& found) {
    std::ifstream f(path, std::ios::binary);
    found = (bool)f;
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Shared by the tests here: the helpers take the session as an argument, so one test can work with
// two users. The only state kept between calls is pk, which fill() sets and golden() reads.
class ExplainE2E : public ServerTest {
  protected:
    // The constructor runs before a test body calls start(), so the GUEST password is already set
    // when the server comes up; NoPlanAndRefusals logs in with it.
    ExplainE2E() : ServerTest("e2e_explain_") { set_password("GUEST", "Guest_pass1"); }

    // A failed ASSERT leaves only this helper, not the calling test, so the statements after a
    // failed ok() still run.
    void ok(RDBC* r, const std::string& sql) { ASSERT_EQ(run(r, sql), "") << sql; }

    // The plan text of one EXPLAIN: one column named plan_path, one row.
    std::string plan(RDBC* r, const std::string& sql) {
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        // An error and an empty plan both return "". The failure is recorded here because a caller
        // that expects "" could not tell them apart.
        if (!res->ok) {
            ADD_FAILURE() << sql << ": " << (res->err_text ? res->err_text : "");
            return "";
        }
        EXPECT_EQ(dl_get_col_num(res), 1) << sql;
        // EXPECT_EQ does not stop the function, so this return keeps a reply of another shape from
        // being read as a plan.
        if (dl_get_col_num(res) != 1) return "";
        EXPECT_STREQ(dl_get_col_name(res, 0), "plan_path") << sql;
        Record* row = dl_next_record(res);
        EXPECT_NE(row, nullptr) << sql;
        std::string text;
        if (row) {
            LMVar* c = &rec_cells(row)[0];
            // The length comes from the cell, not from a closing zero byte, so the whole value is
            // compared.
            text.assign(var_data(c), c->len);
            EXPECT_EQ(dl_next_record(res), nullptr) << sql << ": a second row";
        }
        return text;
    }

    void golden(RDBC* r, const char* name, const std::string& sql) {
        // The plan is fetched before the golden text is looked for, so a new case without a file
        // still has a text to write out.
        std::string got = plan(r, sql);
        bool found = false;
        std::string want = read_file(std::string(EXPLAIN_GOLDEN_DIR) + "/" + name + ".txt", found);
        if (!found) {
            // The name is relative, so the text lands in the working directory of the run. The
            // temporary stream is closed at the end of the statement, before the failure is
            // reported.
            std::ofstream(std::string(name) + ".actual", std::ios::binary) << got;
            ADD_FAILURE() << name << ": no golden text; got:\n" << got;
            return;
        }
        // The primary key's index has a generated name: "{PK}" in a golden
        // text stands for it.
        for (size_t at; !pk.empty() && (at = want.find("{PK}")) != std::string::npos;) want.replace(at, 4, pk);
        // The saved text is what the server sent, with the generated index name in it. When it is
        // taken over as a golden text, that name has to be turned back into "{PK}".
        if (got != want) std::ofstream(std::string(name) + ".actual", std::ios::binary) << got;
        EXPECT_EQ(got, want) << name << ": " << sql;
    }

  public:
    // Public because fill() is a free function. It is empty until fill() has run, and while it is
    // empty golden() leaves "{PK}" in the wanted text as it stands.
    std::string pk;  // the name of P's primary-key index
};

// A schema with enough rows that a point query on the key reads the index.
void fill(ExplainE2E& t, RDBC* r) {
    // Only P declares a key. The other tables have no index made here, so the case that forces an
    // index join has to reach P through its ID.
    const char* ddl[] = {
        "CREATE TABLE P (ID INT PRIMARY KEY, NAME VARCHAR(20), V INT)",
        "CREATE TABLE C (ID INT, PID INT, W INT)",
        "CREATE TABLE D (ID INT, PID INT)",
        "CREATE TABLE T1 (A INT, B INT)",
        "CREATE TABLE T2 (A INT, B INT)",
    };
    for (const char* s : ddl) ASSERT_EQ(run(r, s), "") << s;
    t.pk = run(r, "SELECT INDEX_NAME FROM SYS_INDEXES WHERE INDEX_NAME LIKE 'PK_IDX%'");
    // An empty name would make golden() skip the replacement and show up later as a puzzling text
    // difference, so it is caught here.
    ASSERT_FALSE(t.pk.empty());
    // V is i % 7, so it takes the seven values 0 to 6 and gives the grouping and DISTINCT cases
    // repeated values.
    for (int i = 1; i <= 50; i++) {
        std::string k = std::to_string(i);
        ASSERT_EQ(run(r, "INSERT INTO P VALUES (" + k + ", 'n" + k + "', " + std::to_string(i % 7) + ")"), "");
    }
    // Doubles the table with n = 50, 100 and 200, ending at 400 rows. Each pass adds n to the
    // identifiers 1..n, giving n+1..2n, so the primary key sees no duplicate.
    for (int n = 50; n < 400; n *= 2)
        ASSERT_EQ(run(r, "INSERT INTO P SELECT ID + " + std::to_string(n) + ", NAME, V FROM P"), "");
    for (int i = 1; i <= 20; i++) {
        std::string k = std::to_string(i);
        ASSERT_EQ(run(r, "INSERT INTO C VALUES (" + k + ", " + k + ", 1)"), "");
        ASSERT_EQ(run(r, "INSERT INTO T1 VALUES (" + k + ", " + k + ")"), "");
        // D and T2 get the first 5 of the 20 rows that C and T1 get, so the two sides of the joins
        // and set operations differ in size.
        if (i <= 5) {
            ASSERT_EQ(run(r, "INSERT INTO D VALUES (" + k + ", " + k + ")"), "");
            ASSERT_EQ(run(r, "INSERT INTO T2 VALUES (" + k + ", " + k + ")"), "");
        }
    }
    ASSERT_EQ(run(r, "COMMIT"), "");
}

TEST_F(ExplainE2E, PlanTexts) {
    start();
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    // An ASSERT inside fill() returns from fill() alone; after a failure there the cases below
    // still run, against a partly filled schema.
    fill(*this, r);
    // The name is both the stem of the golden file and the label in a failure, so it must be
    // unique in the golden directory.
    struct Case {
        const char* name;
        const char* sql;
    } cases[] = {
        {"full_scan", "EXPLAIN SELECT * FROM P"},
        {"point_query", "EXPLAIN SELECT * FROM P WHERE ID = 5"},
        {"insert_values", "EXPLAIN INSERT INTO C VALUES (1, 2, 3)"},
        {"insert_multi", "EXPLAIN INSERT ALL WHEN ID < 5 THEN INTO C VALUES (ID, ID, 0) "
                         "WHEN ID < 10 THEN INTO D VALUES (ID, ID) ELSE INTO T2 VALUES (ID, ID) "
                         "SELECT ID FROM P"},
        {"union_all", "EXPLAIN SELECT A FROM T1 UNION ALL SELECT A FROM T2"},
        {"union", "EXPLAIN SELECT A FROM T1 UNION SELECT A FROM T2"},
        {"intersect_all", "EXPLAIN SELECT A FROM T1 INTERSECT ALL SELECT A FROM T2"},
        {"outer_hash_join", "EXPLAIN SELECT * FROM T1 LEFT JOIN T2 ON T1.A = T2.A"},
        {"left_nested_loop", "EXPLAIN SELECT * FROM T1 LEFT JOIN T2 ON T1.A < T2.A"},
        {"group_by", "EXPLAIN SELECT V, COUNT(*) FROM P GROUP BY V"},
        {"order_limit", "EXPLAIN SELECT * FROM P ORDER BY NAME LIMIT 3"},
        {"distinct", "EXPLAIN SELECT DISTINCT V FROM P"},
        {"count_star", "EXPLAIN SELECT COUNT(*) FROM P"},
        {"with_two_refs", "EXPLAIN WITH W AS (SELECT A, B FROM T1 WHERE B > 2) SELECT * FROM W X JOIN W Y ON X.A = Y.A"},
        {"rollup", "EXPLAIN SELECT A, B, COUNT(*) FROM T1 GROUP BY ROLLUP(A, B)"},
        {"connect_by", "EXPLAIN SELECT A, LEVEL FROM T1 START WITH A = 1 CONNECT BY PRIOR A = B"},
        {"window", "EXPLAIN SELECT A, RANK() OVER (PARTITION BY B ORDER BY A) FROM T1 ORDER BY 2"},
        {"index_join", "EXPLAIN SELECT /*+ INDEX_JOIN(C, P) */ C.W, P.NAME FROM C, P WHERE P.ID = C.PID"},
        {"update", "EXPLAIN UPDATE C SET W = 2 WHERE PID = 3"},
        {"delete", "EXPLAIN DELETE FROM C WHERE W = 9"},
        {"merge", "EXPLAIN MERGE INTO C USING D ON (C.ID = D.ID) WHEN MATCHED THEN UPDATE SET W = 1 "
                  "WHEN NOT MATCHED THEN INSERT VALUES (D.ID, D.PID, 0)"},
    };
    // All cases share one session and one schema. That works for the INSERT, UPDATE, DELETE and
    // MERGE cases because explaining them changes no rows that a later case's estimates could
    // depend on.
    for (const Case& c : cases) golden(r, c.name, c.sql);
}

TEST_F(ExplainE2E, VerbosePlanTexts) {
    start();
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    fill(*this, r);
    // The "v_" prefix keeps these names apart from those of PlanTexts, since both tests read the
    // same golden directory.
    struct Case {
        const char* name;
        const char* sql;
    } cases[] = {
        {"v_full_scan", "EXPLAIN VERBOSE SELECT * FROM T1"},
        {"v_with", "EXPLAIN VERBOSE WITH W AS (SELECT A FROM T2 WHERE B < 4), V AS (SELECT A FROM T1) "
                   "SELECT X.A FROM W X, W Y, V WHERE X.A = Y.A AND V.A > 1"},
        {"v_window_connect_by", "EXPLAIN VERBOSE SELECT A, ROW_NUMBER() OVER (ORDER BY A) FROM T1 WHERE B > 1 "
                                "CONNECT BY NOCYCLE PRIOR A = B"},
        {"v_join", "EXPLAIN VERBOSE SELECT * FROM T1 JOIN T2 ON T1.A < T2.B WHERE T1.B > 2"},
        {"v_exists", "EXPLAIN VERBOSE SELECT * FROM T1 WHERE T1.B > 2 AND EXISTS (SELECT * FROM T2 WHERE T2.A > T1.B)"},
        {"v_nested", "EXPLAIN VERBOSE SELECT * FROM T1 WHERE T1.A > (SELECT MAX(T2.A) FROM T2 WHERE T2.B > "
                     "(SELECT MIN(C.W) FROM C)) OR T1.B < (SELECT MIN(D.ID) FROM D)"},
        {"v_target", "EXPLAIN VERBOSE SELECT A, (SELECT MAX(B) FROM T2) AS MB, (SELECT MIN(B) FROM T2) + 1 FROM T1"},
        {"v_insert_multi", "EXPLAIN VERBOSE INSERT ALL WHEN ID < 5 THEN INTO C VALUES (ID, ID, 0) "
                           "WHEN ID < 10 THEN INTO D VALUES (ID, ID) ELSE INTO T2 VALUES (ID, ID) "
                           "SELECT ID FROM P WHERE V = 1"},
    };
    for (const Case& c : cases) golden(r, c.name, c.sql);
}

TEST_F(ExplainE2E, NoPlanAndRefusals) {
    start();
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    ok(r, "CREATE TABLE S (A INT)");
    ok(r, "COMMIT");
    // Nothing of the statement runs.
    EXPECT_EQ(plan(r, "EXPLAIN INSERT INTO S VALUES (1)"), "");
    // The numbers in parentheses are an operator's step and its input: the scan is step 1 with no
    // input, and SubQuery is step 2 reading step 1. The line number column is four wide at level 1
    // and six at level 2.
    EXPECT_EQ(plan(r, "EXPLAIN DELETE FROM S"), "1   SubQuery[(2 1) cost=0,result_num=1]\r\n2     SeqScan[(1 0) cost=0,result_num=1](table=S)");
    ok(r, "COMMIT");
    // A count of 0 after the COMMIT shows that the explained INSERT stored no row.
    EXPECT_EQ(run(r, "SELECT COUNT(*) FROM S"), "0");
    // A statement the user may not run fails as the statement would.
    RDBC* g = login_as("GUEST");
    ASSERT_NE(g, nullptr) << srv.out();
    // The schema is named because GUEST is asking for the table the first session created. Both
    // forms of EXPLAIN must give the same refusal.
    EXPECT_EQ(run(g, "EXPLAIN SELECT * FROM SYSDBA.S"), "E18012");
    EXPECT_EQ(run(g, "EXPLAIN VERBOSE SELECT * FROM SYSDBA.S"), "E18012");
}

// ---- the SHOW listings --------------------------------------------------------

std::string be16(uint16_t v) { return std::string{(char)(v >> 8), (char)v}; }

// One column of an "A" description as the protocol version writes it.
std::string col(int version, const std::string& name, uint32_t type, int32_t mod) {
    // From version 303 the name has a 16-bit length with two zero 16-bit fields before it and one
    // after; earlier it has a 32-bit length alone. "NAME" thus takes 12 bytes under 303 and 8
    // under 302, and the three 32-bit fields below add 12 to either.
    std::string names = version >= 303 ? be16(0) + be16(0) + be16((uint16_t)name.size()) + name + be16(0)
                                       : wire32((uint32_t)name.size()) + name;
    return names + wire32(type) + wire32((uint32_t)mod) + wire32(0);
}

// A statement sent as the client library sends it, with `after` following
// it in the same flush; the reply is left to read.
void send_stmt(RDBC* r, const std::string& sql, const std::string& after = "") {
    // The zero bytes are built with a count because a string literal would end at the first one.
    // Appending `after` to the same buffer is what makes it arrive together with the request.
    std::string m = "?" + wire32((uint32_t)sql.size()) + sql + std::string(5, '\0') + after;
    r->send(r, m.data(), (int)m.size());
    r->flush(r);
}

std::string take(RDBC* r, size_t n) {
    std::string b(n, '\0');
    if (n) dl_read(r, b.data(), (int)n);
    return b;
}

// The rows after the description: each row's values (length-prefixed), up
// to the closing "K".
std::vector<std::vector<std::string>> rows_to_end(RDBC* r, int cols) {
    std::vector<std::vector<std::string>> rows;
    for (;;) {
        std::string tag = take(r, 1);
        if (tag == "K") return rows;
        EXPECT_EQ(tag, "R");
        // The EXPECT only records the wrong tag; without this return the loop would go on reading
        // from a stream that is out of step.
        if (tag != "R") return rows;
        std::vector<std::string> row;
        for (int i = 0; i < cols; i++) {
            std::string len = take(r, 4);
            uint32_t n = get_be32(len.data());
            EXPECT_LT(n, 4096u);
            // A length of 4096 or more is reported and read as an empty value, so a misread length
            // (-1 would be 4294967295) does not ask for gigabytes.
            row.push_back(take(r, n < 4096 ? n : 0));
        }
        rows.push_back(row);
    }
}

// Gives the first column as text: cells of type 5 are written in decimal from their 32-bit
// integer, others are copied by length, zero bytes included.
std::vector<std::string> column_values(RDBC* r, const std::string& sql) {
    std::vector<std::string> out;
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    EXPECT_TRUE(res->ok) << sql << ": " << (res->err_text ? res->err_text : "");
    while (Record* row = dl_next_record(res)) {
        LMVar* c = &rec_cells(row)[0];
        out.push_back(dl_get_col_typeid(res, 0) == 5 ? std::to_string(c->value.i4) : std::string(var_data(c), c->len));
    }
    return out;
}

TEST_F(ExplainE2E, ShowDataTypesMethodsOperators) {
    start();
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    std::vector<std::string> names = column_values(r, "SELECT NAME FROM SYS_DATATYPES");
    // For a name of zero bytes only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole name goes. The check for an empty name further down relies on this.
    for (std::string& n : names) n.erase(n.find_last_not_of('\0') + 1);  // a CHAR value's closing zero bytes
    std::vector<std::string> ids = column_values(r, "SELECT TYPE_ID FROM SYS_DATATYPES");
    // Names and identifiers come from two queries and are paired by position, so their counts must
    // agree.
    ASSERT_EQ(names.size(), ids.size());
    size_t methods = column_values(r, "SELECT NAME FROM SYS_METHODS").size();
    size_t operators = column_values(r, "SELECT NAME FROM SYS_OPERATORS").size();

    struct Case {
        int version;
        bool as_char;
    } cases[] = {{302, false}, {303, false}, {303, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + (c.as_char ? " RESULT=CHAR" : ""));
        ASSERT_EQ(dl_set_version(r, c.version), 1);
        // The setting outlasts a request, so each round sets it explicitly instead of relying on
        // the round before.
        ASSERT_EQ(run(r, c.as_char ? "SET RESULT TO 'CHAR'" : "SET RESULT TO 'DEFAULT'"), "");
        // With RESULT=CHAR the number and flag columns are described as type 30 as well; the
        // character columns are 30 in both modes and do not need t().
        auto t = [&](uint32_t type) { return c.as_char ? 30u : type; };
        send_stmt(r, "SHOW DATA_TYPES");
        std::string want = "A" + wire32(4) + col(c.version, "DOMAIN_NAME", 30, 32) + col(c.version, "TYPE_UID", t(5), -1) +
                           col(c.version, "TYPE_ID", t(5), -1) + col(c.version, "IS_SYS", t(2), -1);
        // Exactly the wanted number of bytes is taken. A description of another length fails here
        // and also spoils the row reads that follow.
        EXPECT_EQ(take(r, want.size()), want);
        auto rows = rows_to_end(r, 4);
        ASSERT_EQ(rows.size(), ids.size());
        for (size_t i = 0; i < rows.size(); i++) {
            EXPECT_EQ(rows[i][0], names[i]);
            int id = std::stoi(ids[i]);
            // Identifier 44 is the text "44" in CHAR mode and the four bytes 0, 0, 0, 44
            // otherwise.
            std::string num = c.as_char ? std::to_string(id) : wire32((uint32_t)id);
            EXPECT_EQ(rows[i][1], num);
            EXPECT_EQ(rows[i][2], num);
            EXPECT_EQ(rows[i][3], "T");
            if (i) EXPECT_LT(std::stoi(ids[i - 1]), id) << "identifier order";
        }
        bool stream = false;
        for (auto& row : rows) stream |= row[0].empty() && row[1] == (c.as_char ? "44" : wire32(44));
        EXPECT_TRUE(stream) << "the stream type: an empty name and 44";

        send_stmt(r, "SHOW METHODS");
        want = "A" + wire32(6) + col(c.version, "NAME", 30, 32) + col(c.version, "RET_TYPE", 30, 32) +
               col(c.version, "PARAM_NUM", t(5), -1) + col(c.version, "PARAMS", 30, 128) +
               col(c.version, "IS_SYS", t(2), -1) + col(c.version, "OPTION", t(5), -1);
        EXPECT_EQ(take(r, want.size()), want);
        EXPECT_EQ(rows_to_end(r, 6).size(), methods);

        send_stmt(r, "SHOW OPERATORS");
        want = "A" + wire32(5) + col(c.version, "NAME", 30, 32) + col(c.version, "RET_TYPE", 30, 32) +
               col(c.version, "L_OPERAND_TYPE", 30, 32) + col(c.version, "R_OPERAND_TYPE", 30, 32) +
               col(c.version, "IS_SYS", t(2), -1);
        EXPECT_EQ(take(r, want.size()), want);
        EXPECT_EQ(rows_to_end(r, 5).size(), operators);
    }

    // The session goes on after the listings.
    EXPECT_EQ(run(r, "SHOW VERSION_NUM"), "1210008");

    // A '.' sent with the request (in the same packet) ends the listing at
    // its first 200-row point; the session goes on. A '.' still unread when
    // a shorter listing ends is not carried to the next request.
    ASSERT_EQ(run(r, "SET RESULT TO 'DEFAULT'"), "");
    // Built for 303 with the plain types 5 and 2, because the last round left the session at
    // version 303 and RESULT has just been set back.
    std::string methods_head = "A" + wire32(6) + col(303, "NAME", 30, 32) + col(303, "RET_TYPE", 30, 32) +
                               col(303, "PARAM_NUM", 5, -1) + col(303, "PARAMS", 30, 128) +
                               col(303, "IS_SYS", 2, -1) + col(303, "OPTION", 5, -1);
    // With over 400 methods, a listing of 200 rows can only come from the stop and not from
    // reaching the end.
    ASSERT_GT(methods, 400u);
    send_stmt(r, "SHOW METHODS", ".");
    EXPECT_EQ(take(r, methods_head.size()), methods_head);
    EXPECT_EQ(rows_to_end(r, 6).size(), 200u);
    EXPECT_EQ(run(r, "SHOW VERSION_NUM"), "1210008");
    // Fewer than 200 types means the listing ends before the point where the '.' would be looked
    // at, which is the case wanted here.
    ASSERT_LT(ids.size(), 200u);
    send_stmt(r, "SHOW DATA_TYPES", ".");
    // Skips the description by its computed size: one byte of tag, four of column count, then the
    // columns. Its content was checked in the loop above.
    take(r, 1 + 4 + col(303, "DOMAIN_NAME", 30, 32).size() + col(303, "TYPE_UID", 5, -1).size() +
                col(303, "TYPE_ID", 5, -1).size() + col(303, "IS_SYS", 2, -1).size());
    EXPECT_EQ(rows_to_end(r, 4).size(), ids.size());
    send_stmt(r, "SHOW METHODS");
    EXPECT_EQ(take(r, methods_head.size()), methods_head);
    // The full count proves that the leftover '.' was dropped; had it been kept, this listing
    // would have ended at 200 rows.
    EXPECT_EQ(rows_to_end(r, 6).size(), methods);
}

}  // namespace
