// GUID and ROWVERSION over the wire against a fresh server: the text forms
// and their errors, the primary-key duplicate of two spellings of one value,
// the storage-word order, the generators; ROWVERSION columns filled by their
// default, stamped on UPDATE, unsigned on the wire and kept across a restart.
#include <gtest/gtest.h>

#include <string>

#include "links/native.h"
#include "storage/row.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"

namespace {

struct Case {
    const char* sql;
    const char* want;
};

class GuidRowverE2E : public ServerTest {
  protected:
    GuidRowverE2E() : ServerTest("e2e_guid_") {}
    void table(RDBC* r, const Case* c, size_t n) {
        for (size_t i = 0; i < n; i++) EXPECT_EQ(run(r, c[i].sql), c[i].want) << c[i].sql;
    }
    // Every row's first column, joined by ','.
    std::string all(RDBC* r, const char* sql) {
        DBLkResult* res = dl_direct_execute(r, sql);
        if (!res->ok) return "?";
        std::string out;
        while (Record* row = dl_next_record(res)) {
            LMVar* c = &rec_cells(row)[0];
            if (!out.empty()) out += ",";
            out += var_is_null(c) ? "-" : std::string(var_data(c), c->len);
        }
        return out;
    }
};
#define TABLE(r, cases) table(r, cases, sizeof cases / sizeof cases[0])

TEST_F(GuidRowverE2E, GuidAndRowversion) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    const Case guid[] = {
        {"CREATE TABLE g(id GUID PRIMARY KEY, n INTEGER)", ""},
        {"INSERT INTO g VALUES('0123456789abcdef0123456789ABCDEF', 1)", ""},
        {"INSERT INTO g VALUES('01234567-89ab-cdef-0123-456789ABCDEF', 2)", "E13001"},
        {"SELECT id FROM g", "0123456789ABCDEF0123456789ABCDEF"},
        {"SELECT CAST(CAST('01234567-89ab-cdef-0123-456789ABCDEF' AS GUID) AS VARCHAR)",
         "0123456789ABCDEF0123456789ABCDEF"},
        {"SELECT CAST('0123456789abcdef0123456789ABCDEF01' AS GUID)", "E17003"},
        {"SELECT CAST('0123456789abcdef0123456789ABCDEG' AS GUID)", "E17003"},
        {"SELECT CAST('0123456789abcdef-0123456789ABCDE' AS GUID)", "E17003"},
        {"SELECT CAST('0123456789abcdef0123456789ABCDEF' AS GUID) = "
         "CAST('0123456789abcdef0123456789ABCDEE' AS GUID)", "F"},
        // (run() shows a NULL BOOLEAN as F, so NULL is asked for.)
        {"SELECT (CAST('0123456789abcdef0123456789ABCDEF' AS GUID) <> CAST(NULL AS GUID)) IS NULL", "T"},
        {"SELECT LENGTH(NEWID())", "36"},
        {"SELECT SUBSTR(NEWID(), 15, 1)", "4"},
        {"SELECT INSTR('89AB', SUBSTR(GEN_RANDOM_UUID(), 20, 1)) > 0", "T"},
        {"SELECT SYS_GUID() = SYS_GUID()", "F"},
        {"SELECT SUBSTR(UUID(), 1, 8) = SUBSTR(UUID(), 1, 8)", "F"},
        // Byte 7 weighs more than byte 0; byte 15 more than byte 8.
        {"INSERT INTO g VALUES('FF000000000000010000000000000000', 3)", ""},
        {"INSERT INTO g VALUES('00000000000000020000000000000000', 4)", ""},
        {"INSERT INTO g VALUES('000000000000000000000000000000FF', 5)", ""},
    };
    TABLE(r, guid);
    EXPECT_EQ(all(r, "SELECT CAST(n AS VARCHAR) FROM g ORDER BY id"), "5,3,4,1");

    const Case rowver[] = {
        {"CREATE TABLE rv(id INTEGER, v ROWVERSION)", ""},
        {"INSERT INTO rv(id) VALUES(1)", ""},
        {"SELECT COUNT(*) FROM rv WHERE v IS NULL", "0"},
        {"SELECT ISNULL(v) FROM rv", "F"},
        {"SELECT v = v FROM rv", "T"},
        {"SELECT v BETWEEN v AND v FROM rv", "T"},
    };
    TABLE(r, rowver);
    std::string before = run(r, "SELECT v FROM rv");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(before.find_first_not_of("0123456789"), std::string::npos) << before;
    ASSERT_EQ(run(r, "UPDATE rv SET id = 2"), "");
    std::string after = run(r, "SELECT v FROM rv");
    EXPECT_NE(after, before);
    EXPECT_EQ(run(r, "SELECT COUNT(*) FROM rv WHERE v > DBTS() OR v <= DBTS()"), "1");

    logout(r);
    ASSERT_EQ(srv.stop(), 4) << srv.out();
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    EXPECT_EQ(run(r, "SELECT v FROM rv"), after);
    EXPECT_EQ(run(r, "SELECT COUNT(*) FROM g"), "4");
}

}  // namespace
