// The geometric types over the wire against a fresh server: the text forms
// and their errors through the constructors and casts, columns of the seven
// types and their arrays stored, read back and kept across a restart, a long
// PATH through the LOB store, ORDER BY, DISTINCT and GROUP BY over the total
// order (LINE has none), the cut of a cast to a short VARCHAR, and the
// refusal of R-tree indexes with nothing left behind.
#include <gtest/gtest.h>

#include <string>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

namespace {

struct Case {
    const char* sql;
    const char* want;
};

// Every row's first column, joined by '|' ("-" for NULL); "E<code>" for an error.
std::string all(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (!res->ok) return run_error(res);
    if (dl_get_col_num(res) == 0) return "";
    std::string out;
    bool first = true;
    while (Record* row = dl_next_record(res)) {
        LMVar* c = &rec_cells(row)[0];
        if (!first) out += "|";
        first = false;
        int t = dl_get_col_typeid(res, 0);
        if (var_is_null(c)) out += "-";
        else if (t == 5) out += std::to_string(c->value.i4);
        else if (t == 6) out += std::to_string(c->value.i8);
        else out += std::string(var_data(c), c->len);
    }
    if (!res->ok) return run_error(res);
    return out;
}

class GeoE2E : public ServerTest {
  protected:
    GeoE2E() : ServerTest("e2e_geo_") {}
    void table(RDBC* r, const Case* c, size_t n) {
        for (size_t i = 0; i < n; i++) {
            std::string got;
            try {
                got = all(r, c[i].sql);
            } catch (...) {
                FAIL() << "the connection failed on " << c[i].sql << "\n" << srv.out();
            }
            EXPECT_EQ(got, c[i].want) << c[i].sql;
        }
    }
};
#define TABLE(r, cases) table(r, cases, sizeof cases / sizeof cases[0])

// One server for the whole program: every section below uses its own tables.
TEST_F(GeoE2E, TypesColumnsOrderAndIndexes) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();

    // Text forms through the constructors and the casts.
    const Case text[] = {
        {"SELECT POINT('(1,2)') FROM dual", "(1,2)"},
        {"SELECT CAST(' 1 , 2 ' AS POINT) FROM dual", "(1,2)"},
        {"SELECT POINT('(1,2') FROM dual", "E17003"},
        {"SELECT POINT('1,2,3') FROM dual", "E17003"},
        {"SELECT BOX('(0,0),(1,1)') FROM dual", "(1,1),(0,0)"},
        {"SELECT BOX('[(0,0),(1,1)]') FROM dual", "E17003"},
        {"SELECT LSEG('(1,2),(3,4)') FROM dual", "[(1,2),(3,4)]"},
        {"SELECT LINE('{1,2,3}') FROM dual", "{1,2,3}"},
        {"SELECT LINE('(0,0),(1,1)') FROM dual", "{1,-1,0}"},
        {"SELECT LINE('{0,0,1}') FROM dual", "E24001"},
        {"SELECT LINE('(1,1),(1,1)') FROM dual", "E24002"},
        {"SELECT PATH('[(1,2),(3,4)]') FROM dual", "[(1,2),(3,4)]"},
        {"SELECT PATH('(1,2),(3,4)') FROM dual", "((1,2),(3,4))"},
        {"SELECT POLYGON('(0,0),(1,1),(2,0)') FROM dual", "((0,0),(1,1),(2,0))"},
        {"SELECT POLYGON('[(1,2),(3,4)]') FROM dual", "E17003"},
        {"SELECT CIRCLE('1,2,3') FROM dual", "<(1,2),3>"},
        {"SELECT CIRCLE('<(1,2),-1>') FROM dual", "E17003"},
        {"SELECT CAST(BOX('(0,0),(1,1)') AS VARCHAR(20)) FROM dual", "(1,1),(0,0)"},
        {"SELECT CAST(BOX('(0,0),(1,1)') AS VARCHAR(5)) FROM dual", "E17090"},
        {"SELECT CAST(PATH('(1,2),(3,4)') AS VARCHAR(3)) FROM dual", "E17090"},
        {"SELECT CAST(PATH('(1,2),(3,4)') AS VARCHAR(30)) FROM dual", "((1,2),(3,4))"},
        {"SELECT CAST(CAST(NULL AS POINT) AS VARCHAR(5)) FROM dual", "-"},
    };
    TABLE(r, text);
    // The client receives the text of a BOX, typed as BOX (51).
    {
        DBLkResult* res = dl_direct_execute(r, "SELECT BOX('(0,0),(1,1)') FROM dual");
        ASSERT_TRUE(res->ok);
        EXPECT_EQ(dl_get_col_typeid(res, 0), 51);
        Record* row = dl_next_record(res);
        ASSERT_NE(row, nullptr);
        LMVar* c = &rec_cells(row)[0];
        EXPECT_EQ(std::string(var_data(c), c->len), "(1,1),(0,0)");
        while (dl_next_record(res)) {
        }
    }

    // Columns of every type and their arrays, kept across a restart.
    const Case setup[] = {
        {"CREATE TABLE g(id INTEGER, p POINT, s LSEG, l LINE, b BOX, pa PATH, po POLYGON, c CIRCLE, "
         "pp POINT[], bb BOX[], cc CIRCLE[], ll LINE[], ss LSEG[], pas PATH[], pos POLYGON[])", ""},
        {"INSERT INTO g VALUES(1, '(1,2)', '(1,2),(3,4)', '{1,-1,0}', '(0,0),(1,1)', '[(1,2),(3,4)]', "
         "'(0,0),(1,1),(2,0)', '<(1,2),3>', '{\"(1,2)\",\"(3,4)\"}', '{\"(0,0),(1,1)\"}', '{\"<(0,0),1>\"}', "
         "'{\"{1,2,3}\"}', '{\"[(1,2),(3,4)]\"}', '{\"[(0,0),(1,1)]\",\"(5,5)\"}', '{\"(0,0),(1,1),(2,0)\"}')", ""},
        {"INSERT INTO g(id) VALUES(2)", ""},
    };
    TABLE(r, setup);
    const Case reads[] = {
        {"SELECT p FROM g WHERE id = 1", "(1,2)"},
        {"SELECT s FROM g WHERE id = 1", "[(1,2),(3,4)]"},
        {"SELECT l FROM g WHERE id = 1", "{1,-1,0}"},
        {"SELECT b FROM g WHERE id = 1", "(1,1),(0,0)"},
        {"SELECT pa FROM g WHERE id = 1", "[(1,2),(3,4)]"},
        {"SELECT po FROM g WHERE id = 1", "((0,0),(1,1),(2,0))"},
        {"SELECT c FROM g WHERE id = 1", "<(1,2),3>"},
        {"SELECT CAST(pp AS VARCHAR) FROM g WHERE id = 1", "{\"(1,2)\",\"(3,4)\"}"},
        {"SELECT CAST(pp[2] AS VARCHAR) FROM g WHERE id = 1", "(3,4)"},
        {"SELECT CAST(cc[1] AS VARCHAR) FROM g WHERE id = 1", "<(0,0),1>"},
        {"SELECT CAST(ll[1] AS VARCHAR) FROM g WHERE id = 1", "{1,2,3}"},
        {"SELECT CAST(ss[1] AS VARCHAR) FROM g WHERE id = 1", "[(1,2),(3,4)]"},
        {"SELECT CAST(bb[1] AS VARCHAR) FROM g WHERE id = 1", "(1,1),(0,0)"},
        {"SELECT CAST(pas[1] AS VARCHAR) FROM g WHERE id = 1", "[(0,0),(1,1)]"},
        {"SELECT CAST(pas[2] AS VARCHAR) FROM g WHERE id = 1", "((5,5))"},
        {"SELECT CAST(pos[1] AS VARCHAR) FROM g WHERE id = 1", "((0,0),(1,1),(2,0))"},
        {"SELECT p FROM g WHERE id = 2", "-"},
        {"SELECT pa FROM g WHERE id = 2", "-"},
    };
    const size_t nreads = sizeof reads / sizeof reads[0];
    table(r, reads, nreads);

    // A 2,000-point PATH lives in the column's LOB store.
    std::string big = "[";
    for (int i = 0; i < 2000; i++) big += (i ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i * 2) + ")";
    big += "]";
    ASSERT_EQ(all(r, "INSERT INTO g(id, pa) VALUES(3, '" + big + "')"), "");
    EXPECT_TRUE(all(r, "SELECT pa FROM g WHERE id = 3") == big) << "the 2,000-point path";

    logout(r);
    ASSERT_EQ(srv.stop(), 4) << srv.out();
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    table(r, reads, nreads);
    EXPECT_TRUE(all(r, "SELECT pa FROM g WHERE id = 3") == big) << "the 2,000-point path";

    // The total order: ORDER BY sorts, DISTINCT and GROUP BY keep different
    // values apart; LINE has no order.
    const Case order[] = {
        {"CREATE TABLE o(p POINT, b BOX, l LINE, pa PATH)", ""},
        {"INSERT INTO o VALUES('(2,1)', '(0,0),(2,2)', '{1,2,3}', '(1,1),(2,2)')", ""},
        {"INSERT INTO o VALUES('(1,5)', '(0,0),(1,1)', '{1,2,3}', '(0,0)')", ""},
        {"INSERT INTO o VALUES('(1,2)', '(0,0),(1,1)', '{1,2,4}', '(1,1),(2,2)')", ""},
        {"INSERT INTO o VALUES('(2,1)', '(0,0),(2,2)', '{1,2,3}', '[(1,1),(2,2)]')", ""},
    };
    TABLE(r, order);
    const Case sorted[] = {
        {"SELECT p FROM o ORDER BY p", "(1,2)|(1,5)|(2,1)|(2,1)"},
        {"SELECT p FROM o ORDER BY p DESC", "(2,1)|(2,1)|(1,5)|(1,2)"},
        {"SELECT DISTINCT p FROM o ORDER BY p", "(1,2)|(1,5)|(2,1)"},
        {"SELECT COUNT(*) FROM (SELECT DISTINCT p FROM o)", "3"},
        {"SELECT b FROM o GROUP BY b ORDER BY b", "(1,1),(0,0)|(2,2),(0,0)"},
        {"SELECT DISTINCT pa FROM o ORDER BY pa", "((0,0))|[(1,1),(2,2)]|((1,1),(2,2))"},
        {"SELECT l FROM o ORDER BY l", "E10008"},
    };
    TABLE(r, sorted);

    // R-tree indexes are refused, by name and as the default over a
    // geometric key, and nothing of them stays.
    const Case idx[] = {
        {"CREATE INDEX o_rt ON o(p) INDEXTYPE IS RTREE", "E12004"},
        {"CREATE INDEX o_def ON o(p)", "E12004"},
        {"SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME IN ('O_RT', 'O_DEF')", "0"},
        {"CREATE INDEX o_rt ON o(b)", "E12004"},
    };
    TABLE(r, idx);
}

}  // namespace
