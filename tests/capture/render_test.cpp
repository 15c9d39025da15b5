// Change records as SQL text: each action's statement and undo, quoted names
// and literals so that names and data replay as data, and data parts that do
// not fit their layout reported as metadata errors instead of read past.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "capture/modi_log.h"
#include "capture/modi_sql.h"
#include "memory/memctx.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

// The integer's bytes are copied in the host's own order, so the parts built here match a reader
// that loads integers natively.
std::string u16(uint16_t x) { return std::string((const char*)&x, 2); }
std::string u32(uint32_t x) { return std::string((const char*)&x, 4); }
std::string i4(int32_t x) { return u16(4) + std::string((const char*)&x, 4); }
// The length is cut to 16 bits, so s must stay under 65536 bytes or the prefix no longer matches
// the text.
std::string txt(const std::string& s) { return u16((uint16_t)s.size()) + s; }
// A value of length zero is SQL null. An empty string is written instead as length 1 with one zero
// byte, which the second insert case expects back as ''.
const std::string NUL = u16(0);
const std::string ROWID16(16, '\0');  // Base64 AAAAAAAAAAAAAAAAAAAAAA==

// The row id and the dotted table name open every row part. Only the undo texts that address a row
// by ROWID show the row id.
std::string head(const std::string& full) { return ROWID16 + txt(full); }

struct Render : ::testing::Test {
    static void SetUpTestSuite() { init_type_system(); }
    ModiMeta meta{};
    char* names[3] = {(char*)"ID", (char*)"B", (char*)"D"};
    void SetUp() override {
        meta.name = (char*)"T";
        meta.col_num = 3;
        meta.col_names = names;
    }
    // Several callers pass a temporary that is gone before they read r.sql, so the returned texts
    // must not point into data. Taking the length from size() keeps embedded zero bytes.
    ModiSql go(int action, const std::string& data, bool supplement = true) {
        return modi_render(&meta, action, (const uint8_t*)data.data(), (int32_t)data.size(), supplement);
    }
};

TEST_F(Render, EachActionGivesItsStatementAndUndo) {
    // An insert holds a column count, then a type and value per column. An update holds the column
    // count, then counted keys, counted new values and the before-image, each entry led by a
    // zero-based column number: 0, 5, i4(7) gives "ID"=7. A delete has no column count before its
    // keys, and its before-image lists values without column numbers. Where 0xFFFF stands in place
    // of the before-image count, the undo is null.
    struct Case {
        const char* what;
        int action;
        std::string data;
        bool supplement;
        const char* sql;
        const char* undo;  // null: NULL
    } cases[] = {
        {"insert", 1, head("S.T") + u16(3) + u16(5) + i4(1) + u16(30) + NUL + u16(30) + txt("it's"), true,
         "INSERT INTO \"S\".\"T\" ( \"ID\",\"B\",\"D\" ) VALUES (1,null,'it''s')",
         "DELETE FROM \"T\" WHERE ROWID='AAAAAAAAAAAAAAAAAAAAAA=='"},
        {"insert without supplement", 1, head("S.T") + u16(3) + u16(5) + i4(1) + u16(30) + NUL + u16(30) + u16(1) + std::string(1, '\0'),
         false, "INSERT INTO \"S\".\"T\" ( \"ID\",\"B\",\"D\" ) VALUES (1,null,'')", nullptr},
        {"update", 2,
         head("S.T") + u16(3) + u16(2) + u16(0) + u16(5) + i4(7) + u16(2) + u16(5) + NUL + u16(2) + u16(1) +
             u16(5) + i4(5) + u16(2) + u16(5) + NUL + u16(0xFFFF),
         true, "UPDATE \"S\".\"T\" SET \"B\"=5,\"D\"= null WHERE \"ID\"=7 AND \"D\" IS NULL", nullptr},
        {"update with before-image", 2,
         head("S.T") + u16(3) + u16(1) + u16(0) + u16(5) + i4(7) + u16(1) + u16(1) + u16(5) + i4(5) + u16(1) +
             u16(1) + u16(5) + i4(4),
         true, "UPDATE \"S\".\"T\" SET \"B\"=5 WHERE \"ID\"=7",
         "UPDATE \"S\".\"T\" SET \"B\"=4 WHERE ROWID='AAAAAAAAAAAAAAAAAAAAAA=='"},
        {"delete", 3, head("S.T") + u16(1) + u16(0) + u16(5) + i4(7) + u16(0xFFFF), true,
         "DELETE FROM \"S\".\"T\" WHERE \"ID\"=7", nullptr},
        {"delete with before-image", 3,
         head("S.T") + u16(1) + u16(0) + u16(5) + i4(7) + u16(3) + u16(5) + i4(7) + u16(30) + txt("x") + u16(30) +
             NUL,
         true, "DELETE FROM \"S\".\"T\" WHERE \"ID\"=7",
         "INSERT INTO \"S\".\"T\" ( \"ID\",\"B\",\"D\" ) VALUES (7,'x',null)"},
        {"ddl text", 10, u32(30) + "SET SCHEMA TO \"S\";DROP TABLE T" + u16(8) + std::string(8, '\0'), true,
         "SET SCHEMA TO \"S\";DROP TABLE T", nullptr},
        {"switch file", 18, u32(3) + "abc" + u16(8) + std::string(8, '\0'), true, "", nullptr},
        {"flush", 21, u32(0) + u16(8) + std::string(8, '\0'), true, "", nullptr},
    };
    for (const Case& c : cases) {
        ModiSql r = go(c.action, c.data, c.supplement);
        EXPECT_FALSE(r.meta_err) << c.what;
        // For the file switch and the flush this demands an empty string; a null pointer would
        // fail.
        EXPECT_STREQ(r.sql, c.sql) << c.what;
        // A missing undo has to be a null pointer, so an empty text does not pass for one.
        if (c.undo)
            EXPECT_STREQ(r.undo, c.undo) << c.what;
        else
            EXPECT_EQ(r.undo, nullptr) << c.what;
    }
}

TEST_F(Render, NamesAndValuesReplayAsData) {
    meta.name = (char*)"a\"b";
    char* cols[3] = {(char*)"x\"; DROP TABLE u; --", (char*)"B", (char*)"D"};
    meta.col_names = cols;
    std::string evil = "'); DROP TABLE t; --";
    // The name holds a quote on each side of the dot: s"c.a"b must split into two identifiers,
    // each with its own quote doubled.
    ModiSql r = go(1, head("s\"c.a\"b") + u16(3) + u16(5) + i4(1) + u16(30) + txt(evil) + u16(30) + NUL, false);
    ASSERT_FALSE(r.meta_err);
    EXPECT_STREQ(r.sql,
                 "INSERT INTO \"s\"\"c\".\"a\"\"b\" ( \"x\"\"; DROP TABLE u; --\",\"B\",\"D\" ) VALUES "
                 "(1,'''); DROP TABLE t; --',null)");
    // The deletes below expect "ID" again. meta.name keeps its odd value, yet they name "S"."T",
    // the name carried in the data.
    meta.col_names = names;
    // A NUMERIC that is not a decimal text is not pasted.
    r = go(3, head("S.T") + u16(1) + u16(0) + u16(7) + txt("1 OR 1=1") + u16(0xFFFF));
    // Comparing with =null matches no row, so replaying this statement deletes nothing.
    EXPECT_STREQ(r.sql, "DELETE FROM \"S\".\"T\" WHERE \"ID\"=null");
    r = go(3, head("S.T") + u16(1) + u16(0) + u16(7) + txt("-12.5") + u16(0xFFFF));
    EXPECT_STREQ(r.sql, "DELETE FROM \"S\".\"T\" WHERE \"ID\"=-12.5");
}

TEST_F(Render, APartShorterThanItsLayoutIsAMetadataError) {
    std::string full = head("S.T") + u16(3) + u16(5) + i4(1) + u16(30) + NUL + u16(30) + txt("abc");
    // The full part is 42 bytes, so the cuts run from 0 to 41. The last one leaves two bytes of a
    // value whose length says three.
    for (size_t cut = 0; cut < full.size(); cut++) {
        ModiSql r = go(1, full.substr(0, cut));
        EXPECT_TRUE(r.meta_err) << cut;
    }
    // A value length past the part's end, a key count past it, fewer columns
    // than the table description.
    EXPECT_TRUE(go(1, head("S.T") + u16(3) + u16(5) + u16(60000) + "ab").meta_err);
    EXPECT_TRUE(go(3, head("S.T") + u16(40) + u16(0) + u16(5) + i4(7)).meta_err);
    EXPECT_TRUE(go(1, head("S.T") + u16(2) + u16(5) + i4(1) + u16(30) + NUL).meta_err);
    // The part itself is complete here, so the error can only come from the absent table
    // description.
    EXPECT_TRUE(modi_render(nullptr, 1, (const uint8_t*)full.data(), (int32_t)full.size(), false).meta_err);
    // A LOB form whose byte count runs past the part.
    EXPECT_TRUE(go(1, head("S.T") + u16(3) + u16(5) + i4(1) + u16(32) + u16(4) + u32(1000) + "xy").meta_err);
}

}  // namespace
