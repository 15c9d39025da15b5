// Wrong answers seen from a client, over the wire against the real
// executable: a qualified name in a sub-query naming an outer table whose
// table name the sub-query also uses behind an alias, and ROWID IN lists of
// ROWID texts.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"

namespace {

// Every row of a result as "a,b;c,d;" (NULL as "-"), or "E<code>".
std::string rows(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (!res->ok) {
        std::string e = res->err_text ? res->err_text : "";
        size_t end = e.find(']');
        return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
    }
    int n = dl_get_col_num(res);
    std::string out;
    for (Record* row; (row = dl_next_record(res));) {
        for (int i = 0; i < n; i++) {
            LMVar* c = &rec_cells(row)[i];
            if (i) out += ",";
            if (var_is_null(c)) {
                out += "-";
                continue;
            }
            switch (dl_get_col_typeid(res, i)) {
            case 2: out += c->value.u8 ? "T" : "F"; break;
            case 3: out += std::to_string(c->value.i1); break;
            case 4: out += std::to_string(c->value.i2); break;
            case 5: out += std::to_string(c->value.i4); break;
            case 6: out += std::to_string(c->value.i8); break;
            default: out += std::string(var_data(c), c->len); break;
            }
        }
        out += ";";
    }
    return out;
}

struct Case {
    const char* sql;
    const char* want;
};

class WrongAnswerE2E : public ServerTest {
  protected:
    RDBC* r = nullptr;
    WrongAnswerE2E() : ServerTest("e2e_wrong_answer_") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
    }
    void check(const Case* cases, size_t n) {
        for (size_t i = 0; i < n; i++) EXPECT_EQ(rows(r, cases[i].sql), cases[i].want) << cases[i].sql;
    }
};

// A table with an alias is known by its alias in its block: a sub-query
// over NT J naming NT.I means the enclosing block's NT. An unaliased inner
// NT still hides the outer one, and with no enclosing NT the name NT still
// reaches the aliased table.
TEST_F(WrongAnswerE2E, SubQueryQualifierNamesTheOuterTableBehindAnInnerAlias) {
    ASSERT_EQ(run(r, "CREATE TABLE NT (I INT, V VARCHAR(10))"), "");
    ASSERT_EQ(run(r, "INSERT INTO NT VALUES (1, 'a'), (2, 'b'), (3, 'c')"), "");
    ASSERT_EQ(run(r, "CREATE TABLE OT (K INT)"), "");
    ASSERT_EQ(run(r, "INSERT INTO OT VALUES (2), (5)"), "");
    const Case cases[] = {
        {"SELECT I FROM NT WHERE EXISTS (SELECT 1 FROM NT J WHERE J.I > NT.I) ORDER BY I", "1;2;"},
        {"SELECT I, (SELECT COUNT(*) FROM NT J WHERE J.I <= NT.I) FROM NT ORDER BY I", "1,1;2,2;3,3;"},
        {"SELECT I FROM NT WHERE I + 1 IN (SELECT J.I FROM NT J WHERE J.I > NT.I) ORDER BY I", "1;2;"},
        {"SELECT I FROM NT WHERE NOT EXISTS (SELECT 1 FROM NT J WHERE J.I < NT.I) ORDER BY I", "1;"},
        // A pseudo column follows the same rule.
        {"SELECT I FROM NT WHERE EXISTS (SELECT 1 FROM NT J WHERE J.I = 3 AND J.ROWID <> NT.ROWID) ORDER BY I",
         "1;2;"},
        // Two levels down, the outer NT is still the one meant.
        {"SELECT I FROM NT WHERE EXISTS (SELECT 1 FROM OT WHERE EXISTS "
         "(SELECT 1 FROM NT J WHERE J.I = OT.K AND J.I > NT.I)) ORDER BY I",
         "1;"},
        // An unaliased inner NT hides the outer one.
        {"SELECT I FROM NT WHERE EXISTS (SELECT 1 FROM NT WHERE NT.I > 2) ORDER BY I", "1;2;3;"},
        // No enclosing NT: the table name behind the alias answers.
        {"SELECT K FROM OT WHERE EXISTS (SELECT 1 FROM NT J WHERE NT.I = OT.K) ORDER BY K", "2;"},
        {"SELECT NT.I FROM NT J WHERE J.I = 2", "2;"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // UPDATE and DELETE with correlated sub-queries.
    ASSERT_EQ(run(r, "UPDATE NT SET V = (SELECT COUNT(*) FROM NT J WHERE J.I <= NT.I)"), "");
    EXPECT_EQ(rows(r, "SELECT I, V FROM NT ORDER BY I"), "1,1;2,2;3,3;");
    ASSERT_EQ(run(r, "DELETE FROM NT WHERE EXISTS (SELECT 1 FROM NT J WHERE J.I > NT.I)"), "");
    EXPECT_EQ(rows(r, "SELECT I FROM NT ORDER BY I"), "3;");
}

// CAST of a text to BINARY reads the text as hexadecimal digits, as the
// cast table's conversion does (HEXTORAW); the result is BINARY, so it
// compares with binary values, and a character that is no digit is refused.
TEST_F(WrongAnswerE2E, CastOfTextToBinaryReadsHexDigits) {
    const Case cases[] = {
        {"SELECT CAST('4142' AS BINARY) = X'4142'", "T;"},
        {"SELECT LENGTH(CAST('4142' AS BINARY))", "2;"},
        {"SELECT HEX(CAST('00ff7A' AS BINARY))", "00FF7A;"},
        {"SELECT CAST('' AS BINARY) IS NULL", "F;"},
        {"SELECT CAST(NULL AS BINARY) IS NULL", "T;"},
        {"SELECT CAST(X'0A0B' AS BINARY) = X'0A0B'", "T;"},
        {"SELECT CAST('41G2' AS BINARY)", "E19030"},
    };
    check(cases, sizeof cases / sizeof *cases);
    ASSERT_EQ(run(r, "CREATE TABLE CB (T VARCHAR(10))"), "");
    ASSERT_EQ(run(r, "INSERT INTO CB VALUES ('4142'), ('00'), (NULL)"), "");
    const Case column[] = {
        {"SELECT HEX(CAST(T AS BINARY)) FROM CB ORDER BY T", "00;4142;-;"},
        {"SELECT COUNT(*) FROM CB WHERE CAST(T AS BINARY) = X'4142'", "1;"},
    };
    check(column, sizeof column / sizeof *column);
}

// ROWID IN ('text', ...) converts the texts to ROWIDs as ROWID = 'text'
// does: the ROWID text is case-sensitive, and both forms read the rows by
// their ROWIDs.
TEST_F(WrongAnswerE2E, RowidInListComparesRowids) {
    ASSERT_EQ(run(r, "CREATE TABLE RT (I INT)"), "");
    ASSERT_EQ(run(r, "INSERT INTO RT VALUES (1), (2), (3)"), "");
    ASSERT_EQ(run(r, "CREATE TABLE RU (I INT)"), "");
    ASSERT_EQ(run(r, "INSERT INTO RU VALUES (1)"), "");
    std::vector<std::string> id;
    for (std::string all = rows(r, "SELECT ROWID FROM RT ORDER BY I"); !all.empty();) {
        id.push_back(all.substr(0, all.find(';')));
        all.erase(0, all.find(';') + 1);
    }
    ASSERT_EQ(id.size(), 3u);
    std::string other = rows(r, "SELECT ROWID FROM RU");
    other.pop_back();
    // Row 2's ROWID with the case of its first letter changed: another
    // valid ROWID text that names no row of RT.
    std::string flip = id[1];
    for (char& c : flip)
        if (isalpha((unsigned char)c)) {
            c = isupper((unsigned char)c) ? (char)tolower(c) : (char)toupper(c);
            break;
        }
    ASSERT_NE(flip, id[1]);
    auto q = [](const std::string& s) { return "'" + s + "'"; };
    const std::string in2 = "(" + q(id[0]) + ", " + q(flip) + ")";
    const std::string cases[][2] = {
        {"SELECT I FROM RT WHERE ROWID = " + q(flip), ""},
        {"SELECT I FROM RT WHERE ROWID IN " + in2 + " ORDER BY I", "1;"},
        {"SELECT I FROM RT WHERE ROWID IN (" + q(flip) + ")", ""},
        {"SELECT I FROM RT WHERE ROWID IN (" + q(id[1]) + ", " + q(id[2]) + ") ORDER BY I", "2;3;"},
        {"SELECT I FROM RT WHERE ROWID NOT IN " + in2 + " ORDER BY I", "2;3;"},
        {"SELECT I FROM RT WHERE I > 0 AND ROWID IN " + in2 + " ORDER BY I", "1;"},
        {"SELECT I, CASE WHEN ROWID IN " + in2 + " THEN 1 ELSE 0 END FROM RT ORDER BY I", "1,1;2,0;3,0;"},
        // A ROWID of another table names no row of this one.
        {"SELECT I FROM RT WHERE ROWID IN (" + q(other) + ", " + q(flip) + ")", ""},
        {"SELECT I FROM RT WHERE ROWID = " + q(other), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(rows(r, c[0]), c[1]) << c[0];
    // Both forms read the rows by ROWID.
    for (const std::string& where : {"ROWID = " + q(flip), "ROWID IN " + in2}) {
        std::string plan = rows(r, "EXPLAIN SELECT I FROM RT WHERE " + where);
        EXPECT_NE(plan.find("TidScan"), std::string::npos) << where << "\n" << plan;
    }
}

}  // namespace
