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
    // Holds what all returns: joined rows, an error such as E17003, or an empty string for a
    // statement that succeeds without a result set.
    const char* want;
};

// Every row's first column, joined by '|' ("-" for NULL); "E<code>" for an error.
std::string all(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    // An error found before the first row ends up here; one raised while rows are being fetched is
    // caught after the loop.
    if (!res->ok) return run_error(res);
    // CREATE, INSERT and SET statements return no columns, so their success reads as an empty
    // string.
    if (dl_get_col_num(res) == 0) return "";
    std::string out;
    // A flag is needed because an empty first value would leave out empty and the separator would
    // be lost.
    bool first = true;
    while (Record* row = dl_next_record(res)) {
        LMVar* c = &rec_cells(row)[0];
        if (!first) out += "|";
        first = false;
        // Types 5 and 6 arrive as binary integers of 4 and 8 bytes. The remaining types used here
        // arrive as text whose length is in the cell.
        int t = dl_get_col_typeid(res, 0);
        if (var_is_null(c)) out += "-";
        else if (t == 5) out += std::to_string(c->value.i4);
        else if (t == 6) out += std::to_string(c->value.i8);
        else out += std::string(var_data(c), c->len);
    }
    // Rows collected before a late error are dropped, so a case sees either its full result or the
    // error code.
    if (!res->ok) return run_error(res);
    return out;
}

// An expression and the text of its value.
struct Expr {
    const char* sql;
    // The text after a cast to VARCHAR, not the form in which the client would receive the value
    // itself.
    const char* want;
};

// Runs tables of statements against the server that ServerTest provides. The rows of a table run
// in order on one connection, so later rows may rely on what earlier ones created or set.
class GeoE2E : public ServerTest {
  protected:
    GeoE2E() : ServerTest("e2e_geo_") {}
    void table(RDBC* r, const Case* c, size_t n) {
        for (size_t i = 0; i < n; i++) {
            std::string got;
            // An exception here is taken as a lost connection, not as a wrong answer, so the
            // server's output is added to the message.
            try {
                got = all(r, c[i].sql);
            } catch (...) {
                // FAIL returns from table, which skips the remaining rows because they would use
                // the same connection. It does not end the calling test.
                FAIL() << "the connection failed on " << c[i].sql << "\n" << srv.out();
            }
            EXPECT_EQ(got, c[i].want) << c[i].sql;
        }
    }
};
// The count comes from sizeof, so the argument must be a real array; a pointer would give a wrong
// count.
#define TABLE(r, cases) table(r, cases, sizeof cases / sizeof cases[0])

// The value of an expression as VARCHAR text ("-" NULL, "E<code>" error).
std::string expr(RDBC* r, const std::string& e) { return all(r, "SELECT CAST((" + e + ") AS VARCHAR) FROM dual"); }
void exprs(RDBC* r, const Expr* c, size_t n) {
    // Each expression is wrapped by expr in its own SELECT over dual, so one that fails does not
    // stop the others.
    for (size_t i = 0; i < n; i++) EXPECT_EQ(expr(r, c[i].sql), c[i].want) << c[i].sql;
}

// One server for the whole program: every section below uses its own tables.
TEST_F(GeoE2E, TypesColumnsOrderAndIndexes) {
    start();
    RDBC* r = login(true);
    // Without a connection nothing below can run, so the test ends here and shows what the server
    // printed.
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
        // Texts as long as the values' 16 and 32 bytes stay texts.
        {"SELECT POINT('(1234.5,5678.25)') FROM dual", "(1234.5,5678.25)"},
        {"SELECT BOX('(123.5,4567.75),(1234.5,5678.25)') FROM dual", "(1234.5,5678.25),(123.5,4567.75)"},
    };
    // A box is printed with its upper right corner first, whatever the order given. A line through
    // two points is turned into coefficients: (0,0),(1,1) gives {1,-1,0}, that is x - y = 0. A
    // path in square brackets is open, and one without them is closed. Malformed text is 17003, a
    // line with both leading coefficients 0 is 24001, a line through two equal points is 24002,
    // and a VARCHAR too short for the text is 17090. The length cases count 16 characters for the
    // point and 15 + 1 + 16 = 32 for the box.
    TABLE(r, text);
    // The client receives the text of a BOX, typed as BOX (51).
    {
        DBLkResult* res = dl_direct_execute(r, "SELECT BOX('(0,0),(1,1)') FROM dual");
        // The checks below read the result, so a failed statement has to end the test first.
        ASSERT_TRUE(res->ok);
        EXPECT_EQ(dl_get_col_typeid(res, 0), 51);
        Record* row = dl_next_record(res);
        ASSERT_NE(row, nullptr);
        LMVar* c = &rec_cells(row)[0];
        EXPECT_EQ(std::string(var_data(c), c->len), "(1,1),(0,0)");
        // Reads the result to its end before the same connection runs its next statement.
        while (dl_next_record(res)) {
        }
    }

    // PATH and POLYGON go out framed as BLOB data: with LOB_RET the data
    // follows a 'b'.
    const Case lob_ret[] = {
        {"SELECT PATH('[(0,0),(1,1)]') FROM dual", "[(0,0),(1,1)]"},
        {"SET LOB_RET ON", ""},
        {"SELECT PATH('[(0,0),(1,1)]') FROM dual", "b[(0,0),(1,1)]"},
        {"SELECT POLYGON('(0,0),(1,1),(2,0)') FROM dual", "b((0,0),(1,1),(2,0))"},
        {"SELECT CAST(NULL AS PATH) FROM dual", "-"},
        {"SET LOB_RET OFF", ""},
    };
    // The rows depend on their order: the same PATH is read before and after LOB_RET is switched
    // on. A NULL gets no b in front. The setting has to be off again at the end, because later
    // tables read PATH and POLYGON columns as plain text.
    TABLE(r, lob_ret);

    // Columns of every type and their arrays, kept across a restart.
    const Case setup[] = {
        {"CREATE TABLE g(id INTEGER, p POINT, s LSEG, l LINE, b BOX, pa PATH, po POLYGON, c CIRCLE, "
         "pp POINT[], bb BOX[], cc CIRCLE[], ll LINE[], ss LSEG[], pas PATH[], pos POLYGON[])", ""},
        {"INSERT INTO g VALUES(1, '(1,2)', '(1,2),(3,4)', '{1,-1,0}', '(0,0),(1,1)', '[(1,2),(3,4)]', "
         "'(0,0),(1,1),(2,0)', '<(1,2),3>', '{\"(1,2)\",\"(3,4)\"}', '{\"(0,0),(1,1)\"}', '{\"<(0,0),1>\"}', "
         "'{\"{1,2,3}\"}', '{\"[(1,2),(3,4)]\"}', '{\"[(0,0),(1,1)]\",\"(5,5)\"}', '{\"(0,0),(1,1),(2,0)\"}')", ""},
        {"INSERT INTO g(id) VALUES(2)", ""},
    };
    // Row 1 fills each column, with arrays written as quoted elements in braces; row 2 sets just
    // the id and leaves the others NULL.
    TABLE(r, setup);
    // Array subscripts start at 1, so pp[2] is the second point. The path element (5,5) was given
    // without brackets and therefore comes back closed, as ((5,5)).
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
    // Kept in a variable because the same reads run twice, before and after the restart, and must
    // give identical answers.
    const size_t nreads = sizeof reads / sizeof reads[0];
    table(r, reads, nreads);

    // A 2,000-point PATH lives in the column's LOB store.
    std::string big = "[";
    // Point i is (i, 2i), and the comma is left out before the first one. The text is already in
    // the form the server prints, an open path without spaces, so it can be compared directly with
    // what comes back. It is 22,336 characters long.
    for (int i = 0; i < 2000; i++) big += (i ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i * 2) + ")";
    big += "]";
    // The reads of row 3 make no sense without this row, so a failure ends the test.
    ASSERT_EQ(all(r, "INSERT INTO g(id, pa) VALUES(3, '" + big + "')"), "");
    // Compared inside EXPECT_TRUE so that a mismatch does not print both long texts.
    EXPECT_TRUE(all(r, "SELECT pa FROM g WHERE id = 3") == big) << "the 2,000-point path";

    // The connection belongs to the server process that is about to stop, so it is closed first
    // and a new one is opened after the restart.
    logout(r);
    ASSERT_EQ(srv.stop(), 4) << srv.out();
    ASSERT_TRUE(srv.start()) << srv.out();
    // r is replaced here; everything below uses the new connection.
    r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    // Same table as before the restart: a difference now means that stored data was lost or
    // changed.
    table(r, reads, nreads);
    // The long path is checked separately because it is stored outside the row.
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
    // Rows 1 and 4 share the point (2,1), so four rows hold three distinct points. Their paths
    // have the same vertices but one is closed and the other open, which shows whether the order
    // keeps those apart.
    TABLE(r, order);
    // Points sort by x and then by y. Among the paths the one with a single point comes first, and
    // with equal vertices the open path comes before the closed one. Sorting by a LINE gives error
    // 10008.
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

    // Operators and functions, one table per family, each result as its
    // text: numbers in their shortest form, "-" for NULL.
    const Expr points[] = {
        {"POINT('(1,1)') ~= POINT('(1.0000005,1)')", "true"},
        {"POINT('(1,1)') << POINT('(1.0000005,1)')", "false"},
        {"POINT('(1,1)') << POINT('(1.00001,1)')", "true"},
        {"POINT('(1,1)') |>> POINT('(1,0.5)')", "true"},
        {"SLOPE(POINT('(0,0)'), POINT('(0,1)'))", "Infinity"},
        {"SLOPE(POINT('(0,0)'), POINT('(1,0)'))", "0"},
        {"SLOPE(POINT('(0,0)'), POINT('(2,1)'))", "0.5"},
        {"POINT('(1,2)') * POINT('(3,4)')", "(-5,10)"},
        {"POINT('(1,2)') / POINT('(0,0)')", "E19005"},
        {"POINT('(1e300,1e300)') * POINT('(1e300,1)')", "E19004"},
        {"POINT(3, 4) <-> POINT('(0,0)')", "5"},
        {"POINT('(1,2)') + POINT('(0.5,-2)')", "(1.5,0)"},
        {"LINE(POINT('(0,0)'), POINT('(1,1)')) # LINE(POINT('(0,1)'), POINT('(1,0)'))", "(0.5,0.5)"},
        {"LINE('{1,-1,0}') # LINE('{1,-1,-2}')", "-"},
        {"LINE('{1,-1,0}') ?# LINE('{1,-1,-2}')", "false"},
        {"LINE('{1,-1,0}') <-> LINE('{1,-1,-2}')", "1.414213562373095"},
        {"LINE('{1,-1,0}') = LINE('{2,-2,0}')", "true"},
        {"LINE('{0,1,NaN}') = LINE('{0,1,NaN}')", "true"},
        {"LINE('{1,0,0}') ?-| LINE('{0,1,0}')", "true"},
        {"LINE(POINT('(1,1)'), POINT('(1,1)'))", "E24002"},
        {"LSEG('(0,0),(2,0)') # LSEG('(1,-1),(1,1)')", "(1,0)"},
        {"LSEG('(0,0),(2,0)') ?# LSEG('(1,0),(3,0)')", "false"},
        {"LSEG('(0,0),(2,0)') # LSEG('(1,0),(3,0)')", "-"},
        {"LSEG('(0,0),(2,0)') # LSEG('(2,-1),(2,1)')", "(2,0)"},
        {"LSEG('(0,0),(0,1)') ?-| LSEG('(0,0),(1,0)')", "true"},
        {"@@ LSEG('(0,0),(2,2)')", "(1,1)"},
        {"@-@ LSEG('(0,0),(3,4)')", "5"},
        {"POINT('(0.5,0.5)') <@ LSEG('(0,0),(1,1)')", "true"},
        {"POINT('(1,1)') <@ LINE('{1,-1,0}')", "true"},
        {"LSEG('(0,-1),(0,1)') ?# LINE('{0,-1,0}')", "true"},
    };
    // Coordinates are compared with a tolerance: 1 and 1.0000005 count as equal, 1 and 1.00001 do
    // not. Points multiply like complex numbers: (1,2) * (3,4) is (1*3 - 2*4, 1*4 + 2*3) =
    // (-5,10). Overflow raises 19004 and division by the zero point 19005. Lines are equal when
    // their coefficients are proportional. Segments that overlap along the same line have no
    // single common point, so # gives NULL and ?# false, while touching at an end point counts as
    // crossing.
    exprs(r, points, sizeof points / sizeof points[0]);
    // Overlap and left-of use the tolerance, but a point inside a box is tested exactly: 1.0000001
    // is already outside. The = operator compares areas, so a 2 by 2 box equals a 1 by 4 box,
    // while ~= compares the corners. Distance runs between centres: from (1,1) to (4,5) is the
    // square root of 9 + 16, which is 5. Multiplying by (0,1) turns a box by 90 degrees, after
    // which its corners are sorted again.
    const Expr boxes[] = {
        {"BOX('(0,0),(1,1)') && BOX('(1.0000005,0),(2,1)')", "true"},
        {"BOX('(0,0),(1,1)') << BOX('(1.0000005,0),(2,1)')", "false"},
        {"BOX('(0,0),(1,1)') && BOX('(1.00001,0),(2,1)')", "false"},
        {"BOX('(0,0),(1,1)') << BOX('(1.00001,0),(2,1)')", "true"},
        {"BOX('(0,0),(2,2)') # BOX('(1,1),(3,3)')", "(2,2),(1,1)"},
        {"BOX('(0,0),(2,2)') # BOX('(5,5),(6,6)')", "-"},
        {"BOX('(0,0),(1,1)') * POINT('(0,1)')", "(0,1),(-1,0)"},
        {"BOX('(0,0),(2,2)') = BOX('(0,0),(1,4)')", "true"},
        {"BOX('(0,0),(2,2)') ~= BOX('(0,0),(1,4)')", "false"},
        {"POINT('(1,1)') <@ BOX('(0,0),(1,1)')", "true"},
        {"POINT('(1.0000001,1)') <@ BOX('(0,0),(1,1)')", "false"},
        {"BOX(POINT('(1,2)'))", "(1,2),(1,2)"},
        {"AREA(BOX(POINT('(1,2)')))", "0"},
        {"BOX('(1,1),(0,0)') / POINT('(0,0)')", "E19005"},
        {"AREA(BOX('(0,0),(2,3)'))", "6"},
        {"CENTER(BOX('(0,0),(2,3)'))", "(1,1.5)"},
        {"DIAGONAL(BOX('(0,0),(2,3)'))", "[(2,3),(0,0)]"},
        {"BOUND_BOX(BOX('(0,0),(1,1)'), BOX('(2,2),(3,3)'))", "(3,3),(0,0)"},
        {"BOX('(0,0),(2,2)') @> BOX('(0.5,0.5),(1,1)')", "true"},
        {"BOX('(0,0),(2,2)') <-> BOX('(4,5),(4,5)')", "5"},
    };
    exprs(r, boxes, sizeof boxes / sizeof boxes[0]);
    const char* sq = "POLYGON('(0,0),(1,0),(1,1),(0,1)')";
    // A std::string, so that the table below can join it to literals with +.
    std::string SQ = sq;
    // Two polygons are the same when the vertices match from any starting point in either
    // direction; a different sequence of the same vertices is another shape. Points on an edge
    // count as inside. An open path contains just the points on its line and has no area, while a
    // closed one also contains its interior and counts the closing edge in its length: 5 + 5 = 10.
    // The small triangle near (2,2) has a bounding box that overlaps the other triangle's, yet the
    // shapes do not meet, so a box test alone would give the wrong answer.
    const std::string polys_sql[][2] = {
        {"POINT('(0.5,0.5)') <@ " + SQ, "true"},
        {"POINT('(1,0.5)') <@ " + SQ, "true"},
        {"POINT('(1.0000005,0.5)') <@ " + SQ, "true"},
        {"POINT('(2,0.5)') <@ " + SQ, "false"},
        {SQ + " ~= POLYGON('(0,1),(1,1),(1,0),(0,0)')", "true"},
        {SQ + " ~= POLYGON('(1,0),(1,1),(0,1),(0,0)')", "true"},
        {SQ + " ~= POLYGON('(0,0),(1,1),(1,0),(0,1)')", "false"},
        {"PATH('[(0,0),(1,0)]') @> POINT('(0.5,0)')", "true"},
        {"PATH('[(0,0),(1,0)]') @> POINT('(0.5,0.1)')", "false"},
        {"PATH('((0,0),(1,0),(1,1),(0,1))') @> POINT('(0.5,0.5)')", "true"},
        {"AREA(PATH('((0,0),(1,0),(1,1),(0,1))'))", "1"},
        {"AREA(PATH('[(0,0),(1,0),(1,1)]'))", "-"},
        {"LENGTH(PATH('[(0,0),(3,4)]'))", "5"},
        {"LENGTH(PATH('((0,0),(3,4))'))", "10"},
        {"PATH('[(0,0),(1,1)]') + PATH('[(2,2),(3,3)]')", "[(0,0),(1,1),(2,2),(3,3)]"},
        {"PATH('[(0,0),(1,1)]') + PATH('((2,2),(3,3))')", "-"},
        {"PATH('[(0,0),(1,1)]') * POINT('(0,1)')", "[(0,0),(-1,1)]"},
        {"PCLOSE(PATH('[(0,0),(1,1)]'))", "((0,0),(1,1))"},
        {"NPOINTS(PATH('(1,2),(3,4)'))", "2"},
        {"# " + SQ, "4"},
        {"POLYGON(PATH('[(0,0),(1,1)]'))", "E24003"},
        {"POLYGON(BOX('(0,0),(1,1)'))", "((0,0),(0,1),(1,1),(1,0))"},
        {"BOX(POLYGON('(0,0),(1,1),(2,0)'))", "(2,1),(0,0)"},
        {"PATH(POLYGON('(0,0),(1,1),(2,0)'))", "((0,0),(1,1),(2,0))"},
        {SQ + " && POLYGON('(1,0),(2,0),(2,1),(1,1)')", "true"},
        {"POLYGON('(0,0),(4,0),(4,4),(0,4)') && POLYGON('(1,1),(3,1),(3,3),(1,3)')", "true"},
        {"POLYGON('(0,0),(2,0),(0,2)') && POLYGON('(2,2),(1.5,2),(2,1.5)')", "false"},
        {"POLYGON('(0,0),(4,0),(4,4),(0,4)') @> POLYGON('(1,1),(3,1),(3,3),(1,3)')", "true"},
        {"POLYGON('(1,1),(3,1),(3,3),(1,3)') @> POLYGON('(0,0),(4,0),(4,4),(0,4)')", "false"},
        {SQ + " @> " + SQ, "true"},
        // Concave outer ring: the inner edge crosses out and back in.
        {"POLYGON('(0,0),(4,0),(4,4),(2,1),(0,4)') @> POLYGON('(1,0.5),(3,0.5),(3,2),(1,2)')", "false"},
        {"PATH('[(0,0),(2,2)]') ?# PATH('[(0,2),(2,0)]')", "true"},
        {SQ + " << POLYGON('(2,0),(3,0),(3,1)')", "true"},
        // A 100,000-point polygon answers without exhausting anything.
        {"POLYGON(100000, CIRCLE('<(0,0),10>')) @> POINT('(0,0)')", "true"},
        {"POLYGON(100000, CIRCLE('<(0,0),10>')) @> POLYGON('(0,0),(1,0),(0,1)')", "true"},
        {"POLYGON(100000, CIRCLE('<(0,0),10>')) @> POLYGON('(0,0),(11,0),(0,1)')", "false"},
    };
    // These rows are built from std::string and do not fit Expr, so they are run here instead of
    // through exprs.
    for (const auto& c : polys_sql) EXPECT_EQ(expr(r, c[0]), c[1]) << c[0];
    // Two circles overlap when the distance between centres is at most the sum of the radii,
    // within the tolerance; one contains another when distance plus inner radius fits in the outer
    // one, 0.5 + 1 against 2. A point is tested exactly. The box of a circle is the square inside
    // it, with half side 1/sqrt(2), while the circle of a box passes through its corners. A
    // polygon made from a circle starts at the leftmost point and has 12 vertices if no count is
    // given. Multiplying by (0,2) turns the centre and doubles the radius.
    const Expr circles[] = {
        {"AREA(CIRCLE('<(0,0),1>'))", "3.141592653589793"},
        {"DIAMETER(CIRCLE('<(0,0),1>'))", "2"},
        {"CIRCLE('<(0,0),1>') && CIRCLE('<(2.0000005,0),1>')", "true"},
        {"CIRCLE('<(0,0),1>') && CIRCLE('<(2.00001,0),1>')", "false"},
        {"CIRCLE('<(0,0),2>') @> CIRCLE('<(0.5,0),1>')", "true"},
        {"CIRCLE('<(0,0),2>') @> CIRCLE('<(1.5,0),1>')", "false"},
        {"CIRCLE('<(0.5,0),1>') <@ CIRCLE('<(0,0),2>')", "true"},
        {"POINT('(1,0)') <@ CIRCLE('<(0,0),1>')", "true"},
        {"POINT('(1.0000001,0)') <@ CIRCLE('<(0,0),1>')", "false"},
        {"CIRCLE('<(0,0),1>') <> CIRCLE('<(0,0),1.0000001>')", "false"},
        {"CIRCLE('<(0,0),1>') < CIRCLE('<(0,0),1.0000001>')", "false"},
        {"BOX(CIRCLE('<(0,0),1>'))", "(0.7071067811865475,0.7071067811865475),(-0.7071067811865475,-0.7071067811865475)"},
        {"CIRCLE(BOX('(0,0),(2,2)'))", "<(1,1),1.4142135623730951>"},
        {"POLYGON(4, CIRCLE('<(0,0),1>'))",
         "((-1,0),(-6.123233995736766e-17,1),(1,1.2246467991473532e-16),(1.8369701987210297e-16,-1))"},
        {"POLYGON(1, CIRCLE('<(0,0),1>'))", "E24005"},
        {"POLYGON(12, CIRCLE('<(0,0),0>'))", "E24004"},
        {"CIRCLE(POLYGON('(0,0),(2,0),(2,2),(0,2)'))", "<(1,1),1.4142135623730951>"},
        {"POINT(POLYGON('(0,0),(2,0),(2,2),(0,2)'))", "(1,1)"},
        {"CIRCLE('<(1,1),1>') * POINT('(0,2)')", "<(-2,2),2>"},
        {"CIRCLE('<(1,1),1>') / POINT('(0,0)')", "E19005"},
        {"POINT('(5,0)') <-> CIRCLE('<(0,0),1>')", "4"},
        {"POINT('(0.5,0)') <-> CIRCLE('<(0,0),1>')", "0"},
        {"POLYGON(CIRCLE('<(0,0),1>')) ~= POLYGON(12, CIRCLE('<(0,0),1>'))", "true"},
        {"CIRCLE(POINT('(1,2)'), 3)", "<(1,2),3>"},
    };
    exprs(r, circles, sizeof circles / sizeof circles[0]);
    // The ## operator gives the point of the second operand nearest to the first, and the operand
    // itself when a point already lies in the box. From (3,4) the nearest point of the segment is
    // its end (1,0), so the distance is the square root of 4 + 16. Parallel segments have no
    // single nearest point, which gives NULL. Shapes that overlap are 0 apart, and a circle's
    // radius is taken off: 3 - 1 = 2.
    const Expr dists[] = {
        {"POINT('(0,1)') <-> LINE('{0,-1,0}')", "1"},
        {"POINT('(0,1)') ## LINE('{0,-1,0}')", "(0,0)"},
        {"POINT('(3,4)') <-> LSEG('(0,0),(1,0)')", "4.47213595499958"},
        {"POINT('(3,4)') ## LSEG('(0,0),(1,0)')", "(1,0)"},
        {"POINT('(0.5,2)') ## LSEG('(0,0),(1,0)')", "(0.5,0)"},
        {"POINT('(2,2)') <-> BOX('(0,0),(1,1)')", "1.4142135623730951"},
        {"POINT('(2,2)') ## BOX('(0,0),(1,1)')", "(1,1)"},
        {"POINT('(0.5,0.5)') <-> BOX('(0,0),(1,1)')", "0"},
        {"POINT('(0.5,0.5)') ## BOX('(0,0),(1,1)')", "(0.5,0.5)"},
        {"LSEG('(0,0),(1,0)') <-> LSEG('(0,1),(1,1)')", "1"},
        {"LSEG('(0,0),(1,0)') ## LSEG('(0,1),(1,1)')", "-"},
        {"LSEG('(0,0),(2,0)') ## LSEG('(1,1),(1,3)')", "(1,1)"},
        {"LSEG('(0,0),(1,1)') ?# BOX('(0.5,0),(2,0.6)')", "true"},
        {"LSEG('(0,0),(1,1)') ?# BOX('(0.5,0),(2,0.2)')", "false"},
        {"LINE('{1,-1,5}') ?# BOX('(0,0),(1,1)')", "false"},
        {"LINE('{0,-1,0}') ?# BOX('(0,-1),(1,1)')", "true"},
        {"LSEG('(2,0),(3,0)') <-> BOX('(0,0),(1,1)')", "1"},
        {"POINT('(0,0)') <-> PATH('[(1,0),(1,1)]')", "1"},
        {"POINT('(0,0)') <-> PATH('[(5,5)]')", "0"},
        {"PATH('[(0,0),(1,0)]') <-> PATH('[(0,2),(1,2)]')", "2"},
        {"POINT('(0.5,0.5)') <-> POLYGON('(0,0),(1,0),(1,1),(0,1)')", "0"},
        {"POINT('(2,0.5)') <-> POLYGON('(0,0),(1,0),(1,1),(0,1)')", "1"},
        {"POLYGON('(0,0),(1,0),(1,1),(0,1)') <-> POLYGON('(3,0),(4,0),(4,1),(3,1)')", "2"},
        {"POLYGON('(0,0),(2,0),(2,2),(0,2)') <-> POLYGON('(1,1),(3,1),(3,3)')", "0"},
        {"CIRCLE('<(0,0),1>') <-> POLYGON('(3,0),(4,0),(4,1)')", "2"},
        {"LINE('{0,-1,0}') <-> LSEG('(0,2),(1,3)')", "2"},
    };
    // The expected digits are full double values, so a change in the order of floating-point
    // operations can alter the last digit and fail a case.
    exprs(r, dists, sizeof dists / sizeof dists[0]);

    // R-tree indexes, by name and as the default over a geometric key (their
    // scans are tested with the index store, tests/storage/rtidx_e2e_test).
    const Case idx[] = {
        {"CREATE INDEX o_rt ON o(p) INDEXTYPE IS RTREE", ""},
        {"CREATE INDEX o_def ON o(b)", ""},
        {"SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME IN ('O_RT', 'O_DEF')", "2"},
        {"DROP INDEX o.o_rt", ""},
        {"DROP INDEX o.o_def", ""},
    };
    // The indexes are built over the rows already in o. The catalog lists their names in upper
    // case although they were created in lower case, and the count of 2 must be read before the
    // drops. DROP INDEX takes the table name in front of the index name.
    TABLE(r, idx);
}

}  // namespace
