// auto_use_eje plans execution jobs by itself where the rules say and
// nowhere else: with the switch on (degree auto_eje_parallel), a tree the
// jobs cover whose cost reaches auto_eje_cast runs under the collector with
// the serial rows; a cheaper tree, a WITH query, a statement with a
// sub-query in an expression keep their serial plans; a
// server with the switch off plans none without PARALLEL n, and
// auto_eje_cast -1 wraps nothing, PARALLEL n included.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_server.h"
#include "tests/support/wire_rows.h"

namespace {

// Between the cost of a scan of AUTO_BIG and one of AUTO_SMALL.
const char* const AUTO_INI = "auto_use_eje = true; auto_eje_parallel = 3; auto_eje_cast = 5000;";

class AutoEjeE2E : public ServerTest {
protected:
    AutoEjeE2E() : ServerTest("e2e_autoeje_") {}
    RDBC* r = nullptr;
    void up(const std::string& ini) {
        ASSERT_NO_FATAL_FAILURE(start(ini));
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
        ok("CREATE TABLE AUTO_BIG (ID INT, K INT, V VARCHAR(20))");
        ok("CREATE TABLE AUTO_SMALL (ID INT, K INT)");
        ok("INSERT INTO AUTO_SMALL VALUES (1, 1), (2, 2)");
        std::string values;
        for (int i = 1; i <= 20000; i++) {
            values += (values.empty() ? "(" : ", (") + std::to_string(i) + ", " + std::to_string(i % 17) + ", 'v" +
                      std::to_string(i % 101) + "')";
            if (i % 1000 == 0) {
                ok("INSERT INTO AUTO_BIG VALUES " + values);
                values.clear();
            }
        }
    }
    void ok(const std::string& sql) { ASSERT_EQ(wire_run(r, sql), 0) << sql << ": " << wire_last().error; }
    std::string plan(const std::string& sql) {
        std::string text;
        for (auto& l : wire_rows(r, "EXPLAIN " + sql)) text += l + "\n";
        return text;
    }
    bool parallel(const std::string& sql) { return plan(sql).find("EjCollector") != std::string::npos; }
    std::vector<std::string> sorted(const std::string& sql) {
        auto v = wire_rows(r, sql);
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(AutoEjeE2E, TheSwitchPlansJobsWhereTheRulesSay) {
    ASSERT_NO_FATAL_FAILURE(up(AUTO_INI));
    struct Case {
        const char* sql;
        bool jobs;
    } cases[] = {
        {"SELECT ID, V FROM AUTO_BIG WHERE K = 3", true},
        {"SELECT COUNT(*), SUM(K), MAX(V) FROM AUTO_BIG", true},
        {"SELECT K, COUNT(*) FROM AUTO_BIG GROUP BY K", true},
        {"SELECT DISTINCT V FROM AUTO_BIG", true},
        {"SELECT K, COUNT(*) FROM AUTO_BIG GROUP BY K ORDER BY K", true},  // the sort stays above the collector
        // A join's cost is its inputs' (the large scan's).
        {"SELECT B.ID, S.ID FROM AUTO_BIG B JOIN AUTO_SMALL S ON B.K = S.K", true},
        // A window's or a hierarchy's cost is its input's.
        {"SELECT ID, RANK() OVER (PARTITION BY K ORDER BY ID) FROM AUTO_BIG", true},
        {"SELECT ID, LEVEL FROM AUTO_BIG START WITH ID = 1 CONNECT BY PRIOR ID = K - 100", true},
        {"SELECT ID, RANK() OVER (ORDER BY ID) FROM AUTO_SMALL", false},
        {"SELECT ID, K FROM AUTO_SMALL", false},                          // below auto_eje_cast
        {"WITH W AS (SELECT K FROM AUTO_BIG) SELECT K, COUNT(*) FROM W GROUP BY K", false},
        // A scalar sub-query that reads nothing of the statement's rows is run
        // once over the collected rows; a correlated one keeps it serial.
        {"SELECT ID, K + (SELECT MAX(K) FROM AUTO_SMALL) FROM AUTO_BIG", true},
        {"SELECT ID, (SELECT MAX(S.K) FROM AUTO_SMALL S WHERE S.ID = B.K) FROM AUTO_BIG B", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parallel(c.sql), c.jobs) << c.sql << "\n" << plan(c.sql);
        // Planned or not, the rows are the ones PARALLEL 1 gives.
        EXPECT_EQ(sorted(c.sql), sorted(std::string(c.sql) + " PARALLEL 1")) << c.sql;
    }
}

TEST_F(AutoEjeE2E, OffOrAtCostMinusOneNothingIsPlannedByItself) {
    struct Case {
        const char* ini;
        bool auto_jobs, asked_jobs;  // without and with PARALLEL 4
    } cases[] = {
        {"", false, true},
        {"auto_use_eje = true; auto_eje_cast = -1;", false, false},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(up(c.ini));
        const char* q = "SELECT K, COUNT(*) FROM AUTO_BIG GROUP BY K";
        EXPECT_EQ(parallel(q), c.auto_jobs) << c.ini << "\n" << plan(q);
        EXPECT_EQ(parallel(std::string(q) + " PARALLEL 4"), c.asked_jobs) << c.ini;
        logout(r);
        srv.remove();
    }
}

}  // namespace
