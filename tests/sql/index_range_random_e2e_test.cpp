// Index ranges against full scans on generated data, over the wire against
// the real executable. Each round fills a plain table P (INT columns with
// NULLs and many duplicates) and a copy K with one generated two- or
// three-column index (ascending and descending columns); with the index
// start-up cost far below nothing every condition the index can serve reads
// through it. Random conditions (equality, open and closed bounds on either
// side, BETWEEN, IN lists, IS [NOT] NULL, NULL and fractional constants,
// constants on the left, ORs of conjunctions) are run on both tables and
// their results compared by a fingerprint of the matching rows: the count
// and two sums over the primary key.
//
// The normal run is a few hundred comparisons over small tables; with
// LM_INDEX_RANDOM_COMPARISONS=<n> (for instance 100000) the run makes n
// comparisons over tables of 10 to 100,000 rows and prints its figures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

const char* const kPassword = "Dba pass 1";

std::string cell_text(DBLkResult* res, int col, LMVar* v) {
    if (var_is_null(v)) return "-";
    switch (dl_get_col_typeid(res, col)) {
    case TYPE_I2: return std::to_string(v->value.i2);
    case TYPE_I4: return std::to_string(v->value.i4);
    case TYPE_I8: return std::to_string(v->value.i8);
    default: return std::string(var_data(v), v->len);
    }
}

// The first row of a query as its cells joined by "|", or "E:" and the
// error text.
std::string first_row(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (!res->ok) return std::string("E:") + (res->err_text ? res->err_text : "?");
    std::string line;
    Record* row = dl_next_record(res);
    if (row)
        for (int i = 0; i < dl_get_col_num(res); i++)
            line += (i ? "|" : "") + cell_text(res, i, &rec_cells(row)[i]);
    while (row && (row = dl_next_record(res))) {
    }
    if (!res->ok) return std::string("E:") + (res->err_text ? res->err_text : "?");
    return line;
}

// The indexes generated: key columns of the table (A, B, C: INT).
const char* const kShapes[] = {
    "A, B", "A DESC, B", "A, B DESC", "B, A", "A, B, C", "A, B DESC, C", "C DESC, A, B", "B, C, A DESC",
};

struct Gen {
    std::mt19937 rnd;
    int domain;  // values lie in [-domain / 4, domain)
    explicit Gen(uint32_t seed) : rnd(seed), domain(10) {}
    int pick(int n) { return (int)(rnd() % (uint32_t)n); }
    int value() { return pick(domain + domain / 4) - domain / 4; }
    // A constant of a condition: mostly a value of the domain, sometimes one
    // outside it, a fractional one or NULL.
    std::string constant() {
        int k = pick(40);
        if (k == 0) return "NULL";
        if (k <= 2) return std::to_string(value()) + ".5";
        if (k == 3) return std::to_string(domain + pick(5));
        if (k == 4) return std::to_string(-domain / 4 - 1 - pick(5));
        return std::to_string(value());
    }
    // One condition on column c, or "" for none.
    std::string cond(const std::string& c, bool leading) {
        static const char* const lows[] = {">", ">="};
        static const char* const highs[] = {"<", "<="};
        switch (pick(leading ? 12 : 16)) {
        case 0: return c + " = " + constant();
        case 1: return c + " < " + constant();
        case 2: return c + " <= " + constant();
        case 3: return c + " > " + constant();
        case 4: return c + " >= " + constant();
        case 5: return c + " BETWEEN " + constant() + " AND " + constant();
        case 6:
        case 7: return c + " " + lows[pick(2)] + " " + constant() + " AND " + c + " " + highs[pick(2)] + " " + constant();
        case 8: return pick(2) ? c + " IS NULL" : c + " IS NOT NULL";
        case 9: {
            std::string in = c + " IN (" + constant();
            for (int i = pick(4); i > 0; i--) in += ", " + constant();
            return in + ")";
        }
        case 10: return constant() + (pick(2) ? " > " : " >= ") + c;
        case 11: return constant() + (pick(2) ? " < " : " <= ") + c;
        default: return "";
        }
    }
    std::string conj() {
        std::string w;
        static const char* const cols[] = {"A", "B", "C"};
        int first = pick(3);
        for (int i = 0; i < 3; i++) {
            std::string c = cond(cols[(first + i) % 3], i == 0);
            if (!c.empty()) w += (w.empty() ? "" : " AND ") + c;
        }
        return w.empty() ? "A = " + constant() : w;
    }
    std::string where() {
        std::string w = conj();
        if (pick(8) == 0) w = "(" + w + ") OR (" + conj() + ")";
        return w;
    }
};

class IndexRangeRandomE2E : public ServerTest {
  protected:
    IndexRangeRandomE2E() : ServerTest("e2e_ixrand_", kPassword) {}
    void ok(RDBC* r, const std::string& sql) {
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        ASSERT_EQ(res->ok, 1) << sql << ": " << (res->err_text ? res->err_text : "?");
    }
    // P gets `rows` generated rows; primary key 0 .. rows-1.
    void fill(RDBC* r, Gen& g, int rows) {
        ok(r, "DROP TABLE IF EXISTS P");
        ok(r, "CREATE TABLE P (PK INT PRIMARY KEY, A INT, B INT, C INT)");
        std::string v;
        for (int i = 0; i < rows; i++) {
            std::string t = "(" + std::to_string(i);
            for (int c = 0; c < 3; c++) t += ", " + (g.pick(10) == 0 ? std::string("NULL") : std::to_string(g.value()));
            v += (v.empty() ? "" : ", ") + t + ")";
            if (v.size() > 8000 || i == rows - 1) {
                ok(r, "INSERT INTO P VALUES " + v);
                v.clear();
            }
        }
    }
    // Runs n random conditions on K (with the index `shape`) and P; the
    // number of differences (each reported).
    int compare(RDBC* r, Gen& g, const char* shape, int n) {
        ok(r, "DROP TABLE IF EXISTS K");
        ok(r, "CREATE TABLE K (PK INT PRIMARY KEY, A INT, B INT, C INT)");
        ok(r, std::string("CREATE INDEX K_X ON K (") + shape + ")");
        ok(r, "INSERT INTO K SELECT * FROM P");
        if (HasFatalFailure()) return 0;
        int diffs = 0;
        for (int i = 0; i < n; i++) {
            std::string w = g.where();
            std::string q = "SELECT COUNT(*), CAST(SUM(PK) AS BIGINT), CAST(SUM(MOD(PK * 7919, 10007)) AS BIGINT) FROM ";
            std::string k = first_row(r, q + "K WHERE " + w);
            std::string p = first_row(r, q + "P WHERE " + w);
            if (k != p) {
                diffs++;
                ADD_FAILURE() << "index (" << shape << ") domain " << g.domain << ": WHERE " << w << "\n  index: " << k
                              << "\n  scan:  " << p;
                if (diffs >= 20) break;
            }
        }
        return diffs;
    }
};

// The case first seen from outside: the first column bounded above only, the
// second from below, a range that spans several leaves.
TEST_F(IndexRangeRandomE2E, UpperBoundOnlyOnTheFirstColumnKeepsItsRows) {
    start("iscan_ini_cost = -10000;");
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    ok(r, "CREATE TABLE M5 (PK INTEGER PRIMARY KEY, A INTEGER, B INTEGER)");
    for (int base = 0; base < 400; base += 200) {
        std::string v;
        for (int i = base; i < base + 200; i++)
            v += (i > base ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i) + ", " +
                 std::to_string(i * 37 % 400) + ")";
        ok(r, "INSERT INTO M5 VALUES " + v);
    }
    ok(r, "CREATE INDEX M5_AB ON M5 (A, B)");
    struct Case {
        const char* where;
        const char* want;
    } cases[] = {
        {"A < 400 AND B > 0", "399"},   {"A + 0 < 400 AND B + 0 > 0", "399"}, {"A > -1 AND B > 0", "399"},
        {"A <= 399 AND B >= 1", "399"}, {"A < 300 AND B < 200", "152"},      {"A < 350 AND B BETWEEN 1 AND 398", "348"},
    };
    for (auto& c : cases)
        EXPECT_EQ(first_row(r, std::string("SELECT COUNT(*) FROM M5 WHERE ") + c.where), c.want) << c.where;
}

TEST_F(IndexRangeRandomE2E, EveryIndexPathGivesTheRowsOfAFullScan) {
    // K is filled from P in one statement (up to 100,000 rows).
    start("iscan_ini_cost = -10000;\nmax_trans_modify = 0;");
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    const char* env = getenv("LM_INDEX_RANDOM_COMPARISONS");
    long total = env ? strtol(env, nullptr, 10) : 0;
    struct Round {
        int rows;
        int share;  // of the comparisons, in thousandths
    };
    // The normal run: a few hundred comparisons; the long run spreads its
    // comparisons over every size, fewer on the largest tables.
    std::vector<Round> rounds;
    if (total > 0)
        rounds = {{10, 100}, {100, 150}, {400, 150}, {1000, 200}, {5000, 200}, {20000, 150}, {100000, 50}};
    else
        rounds = {{10, 0}, {500, 0}, {1200, 0}};
    Gen g(total > 0 ? (uint32_t)time(nullptr) : 20261218u);
    RecordProperty("seed", std::to_string(g.rnd()));
    long done = 0;
    int diffs = 0;
    const int nshapes = (int)(sizeof kShapes / sizeof kShapes[0]);
    for (size_t ri = 0; ri < rounds.size() && diffs < 20; ri++) {
        const Round& rd = rounds[ri];
        // Few distinct values (many duplicates) or nearly as many as rows.
        g.domain = g.pick(2) ? 4 + g.pick(20) : rd.rows / 2 + 2;
        fill(r, g, rd.rows);
        if (HasFatalFailure()) return;
        long per_round = total > 0 ? (ri + 1 == rounds.size() ? total - done : total * rd.share / 1000) : 0;
        for (int s = 0; s < nshapes && diffs < 20; s++) {
            int n = total > 0 ? (int)(per_round / nshapes + (s < per_round % nshapes ? 1 : 0)) : 12;
            diffs += compare(r, g, kShapes[s], n);
            if (HasFatalFailure()) return;
            done += n;
        }
    }
    if (total > 0) printf("index-versus-scan comparisons: %ld, differences: %d\n", done, diffs);
    EXPECT_EQ(diffs, 0);
}

}  // namespace
