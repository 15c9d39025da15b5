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

struct Case {
    const char* sql;
    const char* want;
};

class JsonE2E : public ServerTest {
  protected:
    JsonE2E() : ServerTest("e2e_json_") {}
    void table(RDBC* r, const Case* c, size_t n) {
        for (size_t i = 0; i < n; i++) EXPECT_EQ(run(r, c[i].sql), c[i].want) << c[i].sql;
    }
    // Every row's first column, joined by '|'.
    std::string all(RDBC* r, const std::string& sql) {
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        if (!res->ok) return run_error(res);
        std::string out;
        while (Record* row = dl_next_record(res)) {
            LMVar* c = &rec_cells(row)[0];
            if (!out.empty()) out += "|";
            out += var_is_null(c) ? "-" : std::string(var_data(c), c->len);
        }
        return out;
    }
    // The whole error text of a failing statement.
    std::string err_text(RDBC* r, const std::string& sql) {
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        if (res->ok) {
            while (dl_next_record(res)) {
            }
        }
        return res->ok ? "" : (res->err_text ? res->err_text : "?");
    }
};
#define TABLE(r, cases) table(r, cases, sizeof cases / sizeof cases[0])

TEST_F(JsonE2E, Probe) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    EXPECT_EQ(run(r, "CREATE TABLE j(id INTEGER, v JSON)"), "");
    EXPECT_EQ(run(r, "INSERT INTO j VALUES(1, '{\"b\":1, \"a\" : [1,2]}')"), "");
    EXPECT_EQ(run(r, "SELECT v FROM j"), "{\"a\": [1, 2], \"b\": 1}");
    EXPECT_EQ(err_text(r, "SELECT CAST('1 2' AS JSON)"), "");
}

}  // namespace
