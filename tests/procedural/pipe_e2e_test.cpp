// PIPELINED functions run with EXECUTE over the wire: the rows they pipe
// reach the client in order as "R" rows, a "." the client sends stops the
// function at its next poll (every 200 rows) and the session goes on, NULL
// values and NULL records send zero lengths, a nested pipelined function
// stopped so ends cleanly and its caller goes on, and the compiler's
// refusals of RETURN with a value, of PIPE ROW outside a pipelined function
// and of a return type that is no table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/big_endian.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "tests/procedural/pl_wire.h"
#include "tests/support/test_server.h"

namespace {

struct Piped {
    std::vector<std::vector<std::string>> rows;  // each column's bytes; "-" for a zero length
    std::string tags;                            // the other messages, in order ("K" last)
    std::string error;                           // the text of an "E"
    std::string descr;                           // an "A": "NAME type" per column, "; " between
};

std::string take(RDBC* r, size_t n) {
    std::string b(n, '\0');
    if (n) dl_read(r, b.data(), (int)n);
    return b;
}

// Sends the statement (with the bytes after it in the same packet) and reads
// the reply to its "K": rows of cols columns, and the tags of the rest.
Piped execute(RDBC* r, const std::string& sql, int cols, const std::string& after = "") {
    std::string m = "?" + wire32((uint32_t)sql.size()) + sql + std::string(5, '\0') + after;
    r->send(r, m.data(), (int)m.size());
    r->flush(r);
    Piped out;
    for (;;) {
        std::string tag = take(r, 1);
        if (tag == "R") {
            std::vector<std::string> row;
            for (int i = 0; i < cols; i++) {
                uint32_t n = get_be32(take(r, 4).data());
                EXPECT_LT(n, 4096u);
                row.push_back(n == 0 ? "-" : take(r, n < 4096 ? n : 0));
            }
            out.rows.push_back(row);
            continue;
        }
        out.tags += tag;
        if (tag == "K" || tag.empty() || tag == std::string(1, '\0')) return out;
        if (tag == "A") {
            // Per column: the name (from protocol 303 on four parts, each
            // with a 16-bit length; before, one with a 32-bit length), then
            // type, modifier and flags.
            uint32_t n = get_be32(take(r, 4).data());
            for (uint32_t i = 0; i < n && i < 64; i++) {
                std::string name;
                if (r->version >= 303) {
                    for (int part = 0; part < 4; part++) {
                        std::string t = take(r, get_be16(take(r, 2).data()));
                        if (!t.empty()) name = t;
                    }
                } else {
                    name = take(r, get_be32(take(r, 4).data()));
                }
                uint32_t type = get_be32(take(r, 4).data());
                take(r, 8);
                out.descr += (i ? "; " : "") + name + " " + std::to_string(type);
            }
            continue;
        }
        if (tag == "E" || tag == "I") {
            std::string text = take(r, get_be32(take(r, 4).data()));
            if (tag == "E") out.error += text;
            continue;
        }
        ADD_FAILURE() << "unexpected message " << tag;
        return out;
    }
}

std::string int_text(const std::string& cell) {
    if (cell.size() != 4) return cell;
    return std::to_string((int32_t)get_be32(cell.data()));
}

class PipeE2E : public ServerTest {
  public:
    RDBC* dba = nullptr;
    PipeE2E() : ServerTest("e2e_pipe_") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start(""));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    void exec(const std::string& sql) { ASSERT_EQ(run_block(dba, sql).error, "") << sql; }
    std::string var(const char* name) {
        return run_block(dba, std::string("BEGIN :r := @") + name + "; END;").answer;
    }
};

void RowsStopAndNulls(PipeE2E& t) {
    RDBC* dba = t.dba;
    t.exec("CREATE TYPE NI AS TABLE OF INTEGER");
    // The rows come from inside a block and a loop, so that a stop leaves
    // their frames; what follows the loop marks a run to its end.
    t.exec("CREATE FUNCTION P450(N INTEGER) RETURN NI PIPELINED AS BEGIN "
         "BEGIN FOR i IN 1 .. N LOOP PIPE ROW(i); END LOOP; END; SET @rest = 'ran'; RETURN; END;");

    struct Case {
        const char* after;  // sent behind the request
        size_t rows;
        const char* rest;   // @rest afterwards
    } cases[] = {
        {"", 450, "ran"},
        {".", 200, "-"},   // stopped at the first poll: the rest does not run
        {">", 450, "ran"}, // another byte is dropped and the function goes on
    };
    for (const Case& c : cases) {
        t.exec("BEGIN SET @rest = NULL; END;");
        Piped p = execute(dba, "EXECUTE P450(450)", 1, c.after);
        EXPECT_EQ(p.tags, "AK") << c.after;
        EXPECT_EQ(p.descr, "COLUMN_VALUE 5") << c.after;
        ASSERT_EQ(p.rows.size(), c.rows) << c.after;
        for (size_t i = 0; i < p.rows.size(); i++) ASSERT_EQ(int_text(p.rows[i][0]), std::to_string(i + 1));
        EXPECT_EQ(t.var("rest"), c.rest) << c.after;
        // The session goes on, and no byte is left to the next request.
        EXPECT_EQ(run_block(dba, "BEGIN :r := 'alive'; END;").answer, "alive");
    }

    // Through the client library the rows are a result, and the session's
    // replies stay in step (the next request answers its own).
    DBLkResult* res = dl_direct_execute(dba, "EXECUTE P450(3)");
    ASSERT_TRUE(res->ok) << res->err_text;
    ASSERT_EQ(res->kind, DL_KIND_ROWS);
    std::string got;
    for (Record* row; (row = dl_next_record(res));) {
        got += std::to_string(rec_cells(row)[0].value.i4) + ",";
        mc_free(row);
    }
    EXPECT_EQ(got, "1,2,3,");
    EXPECT_EQ(run_block(dba, "BEGIN :r := 'in step'; END;").answer, "in step");

    // A scalar NULL sends four zero bytes.
    t.exec("CREATE FUNCTION PNUL RETURN NI PIPELINED AS BEGIN PIPE ROW(7); PIPE ROW(NULL); PIPE ROW(8); END;");
    Piped p = execute(dba, "EXECUTE PNUL", 1);
    EXPECT_EQ(p.tags, "AK");
    ASSERT_EQ(p.rows.size(), 3u);
    EXPECT_EQ(int_text(p.rows[0][0]) + "," + p.rows[1][0] + "," + int_text(p.rows[2][0]), "7,-,8");
}

// Records of a local type, piped by a function nested in a procedure: each
// field by its type, a NULL record as twelve zero bytes for its three
// fields.
void RecordRows(PipeE2E& t) {
    RDBC* dba = t.dba;
    t.exec("CREATE PROCEDURE RP AS TYPE R3 IS RECORD (A INTEGER, B INTEGER, C VARCHAR(10)); "
           "TYPE T3 IS TABLE OF R3; x T3; BEGIN "
           "FUNCTION F3 RETURN T3 PIPELINED IS v R3; e R3; BEGIN "
           "v.A := 1; v.B := 2; v.C := 'abc'; PIPE ROW(v); PIPE ROW(e); v.B := NULL; PIPE ROW(v); END; "
           "x := F3(); END;");
    Piped p = execute(dba, "EXECUTE RP", 3);
    EXPECT_EQ(p.tags, "K") << p.error;
    ASSERT_EQ(p.rows.size(), 3u);
    std::string got;
    for (auto& row : p.rows) got += int_text(row[0]) + "," + int_text(row[1]) + "," + row[2] + ";";
    EXPECT_EQ(got, "1,2,abc;-,-,-;1,-,abc;");
}

// A pipelined function nested in a procedure: its rows go out, a stop ends
// it at its own closing return and the procedure goes on.
void NestedPipelinedFunction(PipeE2E& t) {
    RDBC* dba = t.dba;
    t.exec("CREATE TYPE NJ AS TABLE OF INTEGER");
    t.exec("CREATE PROCEDURE NP AS x NJ; BEGIN "
         "FUNCTION G RETURN NJ PIPELINED IS BEGIN FOR i IN 1 .. 450 LOOP PIPE ROW(i * 2); END LOOP; "
         "SET @g = 'ran'; RETURN; END; "
         "SET @g = NULL; SET @np = NULL; x := G(); SET @np = 'after'; END;");
    Piped whole = execute(dba, "EXECUTE NP", 1);
    EXPECT_EQ(whole.tags, "K") << whole.error;
    ASSERT_EQ(whole.rows.size(), 450u);
    EXPECT_EQ(int_text(whole.rows[449][0]), "900");
    EXPECT_EQ(t.var("g") + t.var("np"), "ranafter");
    Piped stopped = execute(dba, "EXECUTE NP", 1, ".");
    EXPECT_EQ(stopped.tags, "K");
    EXPECT_EQ(stopped.rows.size(), 200u);
    EXPECT_EQ(t.var("g") + "/" + t.var("np"), "-/after");
    // Two pipelined functions of different row types in one run: each row
    // by its own function's type.
    t.exec("CREATE TYPE NV AS TABLE OF VARCHAR(10)");
    t.exec("CREATE PROCEDURE TWO AS x NV; y NJ; BEGIN "
           "FUNCTION G RETURN NV PIPELINED IS BEGIN PIPE ROW('first'); END; "
           "FUNCTION H RETURN NJ PIPELINED IS BEGIN PIPE ROW(5); END; "
           "x := G(); y := H(); x := G(); END;");
    Piped two = execute(dba, "EXECUTE TWO", 1);
    EXPECT_EQ(two.tags, "K") << two.error;
    ASSERT_EQ(two.rows.size(), 3u);
    EXPECT_EQ(two.rows[0][0] + "," + int_text(two.rows[1][0]) + "," + two.rows[2][0], "first,5,first");
    EXPECT_EQ(run_block(dba, "BEGIN :r := 'alive'; END;").answer, "alive");
}

// The compiler's refusals: the collected code listed in the compile error,
// or the error itself.
void CompileRefusals(PipeE2E& t) {
    RDBC* dba = t.dba;
    t.exec("CREATE TYPE NK AS TABLE OF INTEGER");
    struct Case {
        const char* sql;
        const char* code;  // found in the error text
    } cases[] = {
        {"CREATE FUNCTION R1 RETURN NK PIPELINED AS BEGIN RETURN NK(1); END;", "[E10133 "},  // RETURN with a value
        {"CREATE FUNCTION R2 RETURN NK AS BEGIN PIPE ROW(1); RETURN NULL; END;", "[E10134 "}, // not pipelined
        {"BEGIN PIPE ROW(1); END;", "[E10134 "},                                             // no function at all
        {"CREATE FUNCTION R3 RETURN INTEGER PIPELINED AS BEGIN RETURN; END;", "[E19212"},      // no table
    };
    for (const Case& c : cases) {
        Reply rep = run_block(dba, c.sql);
        EXPECT_NE(rep.error.find(c.code), std::string::npos) << c.sql << "\n" << rep.error;
    }
}

// One server for all of them.
TEST_F(PipeE2E, PipelinedFunctions) {
    RowsStopAndNulls(*this);
    RecordRows(*this);
    NestedPipelinedFunction(*this);
    CompileRefusals(*this);
}

}  // namespace
