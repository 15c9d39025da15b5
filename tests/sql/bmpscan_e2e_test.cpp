// The bitmap index scan over the wire against the real executable: table B
// carries bitmap indexes on low-cardinality columns with NULLs, table P the
// same rows and no index. Every condition of the table runs on both; the
// rows must be the same, and EXPLAIN on B must show the access path the
// case expects (the bitmap scan, or the full scan where no bitmap key
// serves). One server for the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_server.h"
#include "tests/support/wire_rows.h"

namespace {

class BmpScanE2E : public ServerTest {
  protected:
    BmpScanE2E() : ServerTest("e2e_bmpscan_") { share_server(); }
    RDBC* r = nullptr;
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start("max_trans_modify = 0;"));
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
    }
    void ok(const std::string& sql) { ASSERT_EQ(wire_run(r, sql), 0) << sql << ": " << wire_last().error; }
    // Fills `name` with n rows: A in 0..6, G in 0..4 (runs of 3), C 'c0'..'c3',
    // each NULL on its own period, D = PK mod 100.
    void fill(const std::string& name, int n) {
        std::string v;
        for (int i = 0; i < n; i++) {
            std::string a = i % 11 == 0 ? "NULL" : std::to_string(i % 7);
            std::string g = i % 13 == 0 ? "NULL" : std::to_string(i / 3 % 5);
            std::string c = i % 17 == 0 ? "NULL" : "'c" + std::to_string(i % 4) + "'";
            v += (v.empty() ? "(" : ", (") + std::to_string(i) + ", " + a + ", " + g + ", " + c + ", " +
                 std::to_string(i % 100) + ")";
            if (v.size() > 8000 || i == n - 1) {
                ok("INSERT INTO " + name + " VALUES " + v);
                v.clear();
            }
        }
    }
    std::string plan(const std::string& sql) {
        auto rows = wire_rows(r, "EXPLAIN " + sql);
        std::string text;
        for (auto& l : rows) text += l;
        return text;
    }
};

TEST_F(BmpScanE2E, CombinationsGiveTheRowsOfAFullScan) {
    ok("CREATE TABLE P (PK INT PRIMARY KEY, A INT, G INT, C VARCHAR(8), D INT)");
    ok("CREATE TABLE B (PK INT PRIMARY KEY, A INT, G INT, C VARCHAR(8), D INT)");
    fill("P", 3000);
    ok("INSERT INTO B SELECT * FROM P");
    ok("CREATE INDEX BA ON B (A) INDEXTYPE IS BITMAP");
    ok("CREATE INDEX BGC ON B (G, C) INDEXTYPE IS BITMAP");
    ok("CREATE INDEX BC ON B (C) INDEXTYPE IS BITMAP");
    ok("CREATE INDEX BD ON B (D)");
    // The lets after changes: keys moved, keys set to the value they had
    // (MOD(PK, 50) = 1 holds A = 3 already for a seventh of the rows), rows
    // gone, rows added.
    for (const char* t : {"P", "B"}) {
        std::string n = t;
        ok("UPDATE " + n + " SET A = 3, C = 'c9' WHERE MOD(PK, 50) = 1");
        ok("UPDATE " + n + " SET G = NULL WHERE MOD(PK, 70) = 2");
        ok("DELETE FROM " + n + " WHERE MOD(PK, 97) = 0");
        ok("INSERT INTO " + n + " VALUES (5000, 2, 2, 'c2', 1), (5001, NULL, 2, NULL, 2), (5002, 2, NULL, 'c2', 3)");
    }
    if (HasFatalFailure()) return;
    const char* kBitmap = "BitmapScan";
    const char* kFull = "SeqScan";
    const char* kAny = "";  // folded by the analyser before any path is weighed
    struct Case {
        const char* where;
        const char* path;
    } cases[] = {
        {"A = 3", kBitmap},
        {"A BETWEEN 2 AND 4", kBitmap},
        {"A > 4", kBitmap},
        {"A < 2", kBitmap},
        {"5 <= A AND A < 6", kBitmap},
        {"A IN (1, 5, 9)", kBitmap},
        {"A IN (2)", kBitmap},
        {"A IN (NULL, 2)", kBitmap},
        {"A = NULL", kAny},
        {"A = 3 AND G = 2", kBitmap},
        {"A = 3 OR G = 4", kBitmap},
        {"(A = 1 OR A = 2) AND C = 'c1'", kBitmap},
        {"G = 2 AND C = 'c3'", kBitmap},
        {"G >= 3 AND C <= 'c1'", kBitmap},
        {"G = 1 AND C LIKE 'c%'", kBitmap},
        {"C = 'c9' OR A IN (0, 6)", kBitmap},
        // AND NOT across two indexes; a strict or LIKE bound is wider than
        // its condition, so it is never taken away.
        {"G = 1 AND NOT (A IN (1, 2))", kBitmap},
        {"NOT (A BETWEEN 2 AND 5) AND G = 4", kBitmap},
        {"C = 'c2' AND NOT (A = 3)", kBitmap},
        {"G = 2 AND NOT (A > 4)", kBitmap},
        {"G = 3 AND NOT (C LIKE 'c1%')", kBitmap},
        {"G = 3 AND NOT (A IN (1, NULL))", kBitmap},
        {"G = 0 AND NOT (A >= 3 AND C = 'c1')", kBitmap},
        {"G = 3 AND NOT (C LIKE 'c%2')", kBitmap},
        // Empty combinations: a & b with a empty, a - b with b empty.
        {"A = 3 AND A = 4", kAny},
        {"A = 100", kBitmap},
        {"A = 100 AND G = 1", kBitmap},
        {"G = 1 AND NOT (A IN (100))", kBitmap},
        {"G = 100 AND NOT (A IN (1))", kBitmap},
        // A condition no bitmap key serves reads the table.
        {"A IS NULL", kFull},
        {"A = 3 OR C IS NULL", kFull},
        {"A <> 3", kFull},
        {"A = 3 AND (G = 1 OR G IS NULL)", kBitmap},
        // The B-tree key on D is cheaper than the bitmap path.
        {"D = 5 AND A = 3", "BtIdxScan"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.where);
        std::string q = std::string("SELECT PK FROM ") + "%T WHERE " + c.where + " ORDER BY PK";
        auto on = [&](const char* t) {
            std::string s = q;
            s.replace(s.find("%T"), 2, t);
            return s;
        };
        EXPECT_NE(plan(on("B")).find(c.path), std::string::npos) << plan(on("B"));
        auto got = wire_rows(r, on("B"));
        auto want = wire_rows(r, on("P"));
        EXPECT_EQ(got, want);
        EXPECT_FALSE(want.empty() && std::string(c.where).find("100") == std::string::npos &&
                     std::string(c.where).find("NULL") == std::string::npos &&
                     std::string(c.where) != "A = 3 AND A = 4")
            << "the case selects no row";
    }
    // A hint refusing the table's indexes leaves the bitmap path (it names
    // no single index); a hint naming the B-tree index takes it.
    EXPECT_NE(plan("SELECT /*+ FULL(B) */ PK FROM B WHERE D = 5 AND A = 1").find(kBitmap), std::string::npos);
    EXPECT_NE(plan("SELECT /*+ INDEX(B BD) */ PK FROM B WHERE D = 5 AND A = 1").find("BtIdxScan"), std::string::npos);
    // The B-tree key on D > 0 is dearer than the bitmap path, unless named.
    EXPECT_NE(plan("SELECT PK FROM B WHERE D > 0 AND A = 1").find(kBitmap), std::string::npos);
    EXPECT_NE(plan("SELECT /*+ INDEX(B BD) */ PK FROM B WHERE D > 0 AND A = 1").find("BtIdxScan"), std::string::npos);
    EXPECT_EQ(wire_rows(r, "SELECT /*+ FULL(B) */ PK FROM B WHERE D = 5 AND A = 1 ORDER BY PK"),
              wire_rows(r, "SELECT PK FROM P WHERE D = 5 AND A = 1 ORDER BY PK"));
}

// A partitioned table: rows of two partitions (two stores of one node) come
// through the bitmap path with and without FOR UPDATE, and a partition the
// condition excludes gives nothing.
TEST_F(BmpScanE2E, PartitionsAndForUpdate) {
    const char* part = " PARTITION BY RANGE (PK) PARTITIONS (P1 VALUES LESS THAN (1500), P2 VALUES LESS THAN (MAXVALUES))";
    ok(std::string("CREATE TABLE QP (PK INT, A INT, G INT, C VARCHAR(8), D INT)") + part);
    ok(std::string("CREATE TABLE QB (PK INT, A INT, G INT, C VARCHAR(8), D INT)") + part);
    fill("QP", 3000);
    ok("INSERT INTO QB SELECT * FROM QP");
    ok("CREATE INDEX QBA ON QB (A) INDEXTYPE IS BITMAP");
    ok("CREATE INDEX QBG ON QB (G, C) INDEXTYPE IS BITMAP");
    if (HasFatalFailure()) return;
    const char* wheres[] = {"A = 2 AND G = 1", "A = 2 AND PK < 1500", "A IN (1, 4) AND PK >= 2990",
                            "G = 3 AND NOT (A IN (0, 1, 2)) AND PK < 100"};
    for (const char* w : wheres) {
        SCOPED_TRACE(w);
        std::string q = std::string(" WHERE ") + w + " ORDER BY PK";
        EXPECT_NE(plan("SELECT PK FROM QB" + q).find("BitmapScan"), std::string::npos) << plan("SELECT PK FROM QB" + q);
        auto want = wire_rows(r, "SELECT PK FROM QP" + q);
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(wire_rows(r, "SELECT PK FROM QB" + q), want);
        // Under FOR UPDATE every row is locked as it is fetched, one store
        // at a time; the rows are the same (sorted here: no ORDER BY).
        RDBC* t = login(false);
        ASSERT_NE(t, nullptr);
        auto locked = wire_rows(t, std::string("SELECT PK FROM QB WHERE ") + w + " FOR UPDATE");
        std::sort(locked.begin(), locked.end(), [](const std::string& a, const std::string& b) {
            return std::stoi(a) < std::stoi(b);
        });
        EXPECT_EQ(locked, want);
        EXPECT_EQ(wire_run(t, "ROLLBACK"), 0);
        logout(t);
    }
}

}  // namespace
