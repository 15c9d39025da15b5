// Automatic analysis in a live server (test hooks run the report and the
// checks every second and add the threshold bit to every table's policy):
// with the threshold 10% over 1000 rows a table is queued after 101
// changes, not after 100; the queued analysis samples the table's stores and
// writes statistics that agree with the data (bounds, the share of NULLs,
// the distinct counts); once the table is emptied a further analysis keeps
// the old statistics.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"

namespace {

class AutoAnalyzeE2E : public ServerTest {
  protected:
    RDBC* r = nullptr;
    AutoAnalyzeE2E() : ServerTest("e2e_autoana_") {}
    void SetUp() override {
        // Every job every second, and tables without a policy analysed past
        // the threshold (analyze_threshold 10%).
        setenv("LM_TEST_STATIS_PERIOD_S", "1", 1);
        setenv("LM_TEST_ANA_POLICY", "2", 1);
        ASSERT_NO_FATAL_FAILURE(start());
        unsetenv("LM_TEST_STATIS_PERIOD_S");
        unsetenv("LM_TEST_ANA_POLICY");
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
    }
    std::string trace() {
        std::string s;
        if (FILE* f = fopen((srv.root + "/LMLOG/TRACE.LOG").c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
            fclose(f);
        }
        return s;
    }
    static size_t count(const std::string& s, const std::string& what) {
        size_t n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
        return n;
    }
    // Whether the analysis of the table ran more than `before` times within
    // the deadline (its closing trace line, written also when it fails).
    bool analysed(const std::string& id, int seconds, size_t before = 0) {
        std::string want = "tab_id:" + id + "):T  analyze completed";
        for (int i = 0; i < seconds * 10; i++) {
            if (count(trace(), want) > before) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    size_t runs(const std::string& id) { return count(trace(), "tab_id:" + id + "):T  analyze completed"); }
    // Whether the table's base report has come and no analysis of it is
    // under way or newly begun: every begun analysis has ended and nothing
    // changed for three report periods (60 s at the most).
    bool settled(const std::string& id) {
        std::string begun = "tab_id:" + id + "):T, samp_interval";
        size_t last = (size_t)-1;
        int quiet = 0;
        for (int i = 0; i < 600; i++) {
            std::string t = trace();
            size_t b = count(t, begun), e = count(t, "tab_id:" + id + "):T  analyze completed");
            quiet = b == e && b == last ? quiet + 1 : 0;
            last = b;
            if (quiet >= 30) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    std::string stat(const std::string& id, int col, const std::string& what) {
        return run(r, "SELECT " + what + " FROM SYS_COLUMNS WHERE TABLE_ID = " + id + " AND COL_NO = " +
                          std::to_string(col));
    }
};

TEST_F(AutoAnalyzeE2E, ThresholdQueuesAfter101ChangesOf1000) {
    ASSERT_EQ(run(r, "CREATE TABLE T (A INT PRIMARY KEY, B INT)"), "");
    // B indexed, so analysed too: NULL in 3 rows of 10, else A mod 7.
    ASSERT_EQ(run(r, "CREATE INDEX T_B ON T (B)"), "");
    // The rows come in one statement, so that the report that sets the base
    // sees all of them or none; a report that saw none queues an analysis
    // once they are there, which sets the base at the whole table again.
    ASSERT_EQ(run(r, "INSERT INTO T SELECT LEVEL - 1, CASE WHEN MOD(LEVEL - 1, 10) < 3 THEN NULL ELSE "
                     "MOD(LEVEL - 1, 7) END FROM DUAL CONNECT BY LEVEL <= 1000"),
              "");
    ASSERT_EQ(run(r, "SELECT COUNT(*) FROM T"), "1000");
    ASSERT_EQ(run(r, "SELECT COUNT(B) FROM T"), "700");
    std::string id = run(r, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'T'");
    ASSERT_TRUE(settled(id)) << trace();
    size_t base = runs(id);
    ASSERT_EQ(run(r, "UPDATE T SET B = B WHERE A < 100"), "");
    EXPECT_FALSE(analysed(id, 4, base)) << "100 changes of 1000 rows";
    ASSERT_EQ(run(r, "UPDATE T SET B = B WHERE A = 500"), "");
    ASSERT_TRUE(analysed(id, 20, base)) << "101 changes\n" << trace().substr(trace().size() > 3000 ? trace().size() - 3000 : 0);
    // A failed analysis writes its error line after its closing line: wait
    // until the analysis thread has let the table go before looking.
    ASSERT_TRUE(settled(id)) << trace();
    EXPECT_EQ(trace().find("tab_id=" + id + " errno="), std::string::npos) << trace();
    // A small table is sampled about one row in two (or all): the bounds
    // lie near the data's, every A is distinct (1000 estimated from the
    // sample), B holds 7 values and about 70% of its rows are not NULL.
    EXPECT_LE(std::stoi(stat(id, 0, "MIN_VAL")), 3);
    EXPECT_GE(std::stoi(stat(id, 0, "MAX_VAL")), 996);
    EXPECT_EQ(stat(id, 0, "CAST(NON_NULL_RATE * 1000 AS INT)"), "1000");
    EXPECT_EQ(stat(id, 0, "CAST(ROUND(DISPERSION) AS INT)"), "1000");
    EXPECT_EQ(stat(id, 1, "MIN_VAL"), "0");
    EXPECT_EQ(stat(id, 1, "MAX_VAL"), "6");
    int nn = std::stoi(stat(id, 1, "CAST(NON_NULL_RATE * 1000 AS INT)"));
    EXPECT_GE(nn, 650);
    EXPECT_LE(nn, 750);
    EXPECT_EQ(stat(id, 1, "CAST(ROUND(DISPERSION) AS INT)"), "7");
    // Emptied: the next analysis samples no value and keeps the old rows.
    size_t before = runs(id);
    ASSERT_EQ(run(r, "DELETE FROM T"), "");
    ASSERT_TRUE(analysed(id, 20, before)) << "1000 changes";
    ASSERT_TRUE(settled(id)) << trace();
    EXPECT_EQ(trace().find("tab_id=" + id + " errno="), std::string::npos) << trace();
    EXPECT_EQ(stat(id, 1, "MAX_VAL"), "6");
    EXPECT_EQ(stat(id, 1, "CAST(ROUND(DISPERSION) AS INT)"), "7");
}

// Periodic fast analysis of a table's indexes, as LM_STATS sets it (the
// test hook counts the period in seconds): the analysis reads the key
// values out of the B-tree indexes alone and writes the bounds of their
// key columns, no other column's, and no full analysis runs.
class FastAnalyzeE2E : public AutoAnalyzeE2E {
  protected:
    void SetUp() override {
        setenv("LM_TEST_STATIS_PERIOD_S", "1", 1);
        ASSERT_NO_FATAL_FAILURE(start());
        unsetenv("LM_TEST_STATIS_PERIOD_S");
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
    }
    // Whether the fast analysis of the table has ended (its closing trace
    // line, written also after a failure) within the deadline.
    bool fast_done(const std::string& id, int seconds) {
        for (int i = 0; i < seconds * 10; i++) {
            if (count(trace(), "tab_id:" + id + "):FT analyze completed")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

TEST_F(FastAnalyzeE2E, PeriodicFastAnalysisWritesTheKeyBounds) {
    ASSERT_EQ(run(r, "CREATE TABLE FT (ID INT PRIMARY KEY, V INT, W INT)"), "");
    // Fast analysis every 30 units (mode 3), and no other analysis: set
    // at once, before the second index and the rows, since a report of the
    // table's changes made under its old policy would queue a full analysis
    // of them (a period of 1 s passes quickly on a loaded machine).
    ASSERT_EQ(run(r, "SELECT LM_STATS.SET_ANALYZE_OPTIMIZE('SYSDBA.FT', 30, 3)"), "T");
    ASSERT_EQ(run(r, "CREATE INDEX FT_V ON FT (V)"), "");
    std::string id = run(r, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'FT'");
    // V from 2000 to 4997 in steps of 3, in the reverse order of ID.
    ASSERT_EQ(run(r, "INSERT INTO FT SELECT LEVEL, 5000 - LEVEL * 3, LEVEL FROM DUAL CONNECT BY LEVEL <= 1000"), "");
    EXPECT_EQ(run(r, "SELECT ANA_POLICY || ',' || ANA_PERIOD FROM SYS_TABLES WHERE TABLE_ID = " + id), "132,30");
    EXPECT_EQ(stat(id, 1, "MAX_VAL"), "-");
    ASSERT_TRUE(fast_done(id, 120)) << trace().substr(trace().size() > 3000 ? trace().size() - 3000 : 0);
    std::string t = trace();
    EXPECT_EQ(t.find("tab_id=" + id + " errno="), std::string::npos) << t;
    EXPECT_EQ(count(t, "tab_id:" + id + "):FT  analyze completed"), 0u) << "a full analysis ran";
    // The bounds are values of the column at its ends.
    struct Bound {
        int col;
        const char* what;
        int lo, hi;
    } bounds[] = {
        {0, "MIN_VAL", 1, 3}, {0, "MAX_VAL", 998, 1000}, {1, "MIN_VAL", 2000, 2006}, {1, "MAX_VAL", 4991, 4997},
    };
    for (const Bound& b : bounds) {
        std::string v = stat(id, b.col, b.what);
        ASSERT_FALSE(v.empty() || v == "-" || v[0] == 'E') << b.col << " " << b.what << ": " << v;
        EXPECT_GE(std::stoi(v), b.lo) << b.col << " " << b.what;
        EXPECT_LE(std::stoi(v), b.hi) << b.col << " " << b.what;
        const char* name = b.col == 0 ? "ID" : "V";
        EXPECT_EQ(run(r, std::string("SELECT COUNT(*) FROM FT WHERE ") + name + " = " + v), "1") << v;
    }
    // W is no key column: the fast analysis leaves it.
    EXPECT_EQ(stat(id, 2, "MAX_VAL"), "-");
    EXPECT_EQ(stat(id, 2, "MIN_VAL"), "-");
}

}  // namespace
