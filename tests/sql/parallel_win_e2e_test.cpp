// Window functions and CONNECT BY hierarchies asked to run in parallel
// (PARALLEL n, eight processing elements on the node) give the serial rows:
// one and two window groups, PARTITION BY, ORDER BY and a frame; LEVEL, the
// leaf and cycle marks, NOCYCLE, a row under two parents attached under
// each, and a cycle's error. EXPLAIN shows the collector where the operator
// runs as its job; ORDER SIBLINGS BY stays serial.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_server.h"
#include "tests/support/wire_rows.h"

namespace {

class ParallelWinE2E : public ServerTest {
  protected:
    ParallelWinE2E() : ServerTest("e2e_parwin_") {}
    RDBC* r = nullptr;
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start("max_parallel = 8;"));
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
    }
    void ok(const std::string& sql) { ASSERT_EQ(wire_run(r, sql), 0) << sql << ": " << wire_last().error; }
    // The rows of a query; an error ends them with "E<code>".
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        if (int code = wire_code(res)) return {"E" + std::to_string(code)};
        for (Record* row; (row = dl_next_record(res));) {
            std::string line;
            for (int i = 0; i < dl_get_col_num(res); i++)
                line += (i ? "|" : "") + wire_cell(res, i, &rec_cells(row)[i]);
            out.push_back(line);
        }
        if (!res->ok || res->err_text) out.push_back("E" + std::to_string(wire_code(res)));
        return out;
    }
    std::string plan(const std::string& sql) {
        std::string text;
        for (auto& l : wire_rows(r, "EXPLAIN " + sql)) text += l + "\n";
        return text;
    }
};

struct Case {
    const char* sql;
    bool ordered;   // ORDER BY: the order too is the serial one
    bool parallel;  // EXPLAIN under PARALLEL shows the collector
};

TEST_F(ParallelWinE2E, WindowsAndHierarchiesGiveTheSerialRows) {
    ok("CREATE TABLE PW (ID INT, G INT, O INT, V INT)");
    std::string v;
    for (int i = 1; i <= 300; i++)
        v += (v.empty() ? "(" : ", (") + std::to_string(i) + ", " +
             (i % 11 == 0 ? std::string("NULL") : std::to_string(i % 6)) + ", " + std::to_string(i % 17) + ", " +
             (i % 7 == 0 ? std::string("NULL") : std::to_string(i % 9)) + ")";
    ok("INSERT INTO PW VALUES " + v);
    // A forest of three trees with a row (4) under two parents; a cycle
    // (20, 21) apart.
    ok("CREATE TABLE PH (ID INT, PARENT INT, NAME VARCHAR(10))");
    ok("INSERT INTO PH VALUES (1, NULL, 'a'), (2, 1, 'b'), (3, 1, 'c'), (4, 2, 'd'), (4, 3, 'd'), (5, 4, 'e'), "
       "(6, NULL, 'f'), (7, 6, 'g'), (8, NULL, 'h'), (20, 21, 'x'), (21, 20, 'y'), (22, 21, 'z')");
    const Case cases[] = {
        // One group; the order keys are unique where the numbering reads them.
        {"SELECT ID, ROW_NUMBER() OVER (ORDER BY ID) FROM PW", false, true},
        {"SELECT ID, G, ROW_NUMBER() OVER (PARTITION BY G ORDER BY ID), RANK() OVER (PARTITION BY G ORDER BY O) "
         "FROM PW",
         false, true},
        {"SELECT ID, SUM(V) OVER (PARTITION BY G ORDER BY ID), COUNT(V) OVER (PARTITION BY G ORDER BY ID) FROM PW",
         false, true},
        {"SELECT ID, SUM(V) OVER (PARTITION BY G ORDER BY ID ROWS BETWEEN 2 PRECEDING AND 1 FOLLOWING) FROM PW "
         "WHERE ID > 20",
         false, true},
        {"SELECT ID, SUM(V) OVER (ORDER BY O RANGE BETWEEN 2 PRECEDING AND CURRENT ROW) FROM PW", false, true},
        // Over a join that runs as jobs.
        {"SELECT A.ID, B.ID, RANK() OVER (PARTITION BY A.G ORDER BY B.ID) FROM PW A JOIN PW B ON A.ID = B.O",
         false, true},
        // Two groups.
        {"SELECT ID, RANK() OVER (ORDER BY V), SUM(V) OVER (PARTITION BY O ORDER BY ID), MAX(V) OVER (PARTITION BY G) "
         "FROM PW",
         false, true},
        {"SELECT ID, DENSE_RANK() OVER (PARTITION BY G ORDER BY V NULLS FIRST), SUM(ID) OVER (PARTITION BY O) FROM PW "
         "WHERE V IS NOT NULL",
         false, true},
        {"SELECT ID, ROW_NUMBER() OVER (PARTITION BY G ORDER BY ID) FROM PW WHERE ID < 0", false, true},
        {"SELECT ID, ROW_NUMBER() OVER (ORDER BY ID DESC), G FROM PW ORDER BY ID", true, true},
        // A list over a window is order-dependent: it stays serial.
        {"SELECT ID, GROUP_CONCAT(ID ORDER BY ID DESC) OVER (PARTITION BY O) FROM PW", false, false},
        // Hierarchies.
        {"SELECT ID, LEVEL, CONNECT_BY_ISLEAF FROM PH START WITH PARENT IS NULL CONNECT BY PRIOR ID = PARENT",
         false, true},
        {"SELECT ID, LEVEL, SYS_CONNECT_BY_PATH(NAME, '/'), CONNECT_BY_ROOT(NAME) FROM PH "
         "START WITH PARENT IS NULL CONNECT BY PRIOR ID = PARENT",
         false, true},
        {"SELECT ID, PRIOR NAME, LEVEL FROM PH WHERE LEVEL > 1 START WITH ID = 1 CONNECT BY PRIOR ID = PARENT",
         false, true},
        {"SELECT ID, CONNECT_BY_ISCYCLE, CONNECT_BY_ISLEAF FROM PH START WITH ID = 20 "
         "CONNECT BY NOCYCLE PRIOR ID = PARENT",
         false, true},
        {"SELECT ID FROM PH START WITH ID = 20 CONNECT BY PRIOR ID = PARENT", false, true},
        {"SELECT ID, LEVEL FROM PH START WITH PARENT IS NULL CONNECT BY PRIOR ID = PARENT ORDER BY ID, LEVEL", true,
         true},
        // Without PRIOR a row may be its own ancestor.
        {"SELECT ID, LEVEL FROM PH CONNECT BY LEVEL <= 2", false, true},
        // ORDER SIBLINGS BY keeps the serial operator.
        {"SELECT ID, LEVEL FROM PH START WITH PARENT IS NULL CONNECT BY PRIOR ID = PARENT ORDER SIBLINGS BY ID DESC",
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        auto serial = rows(c.sql);
        if (!c.ordered) std::sort(serial.begin(), serial.end());
        std::string p = plan(std::string(c.sql) + " PARALLEL 4");
        EXPECT_EQ(p.find("EjCollector") != std::string::npos, c.parallel) << p;
        for (int degree : {2, 4, 8}) {
            auto got = rows(std::string(c.sql) + " PARALLEL " + std::to_string(degree));
            if (!c.ordered) std::sort(got.begin(), got.end());
            EXPECT_EQ(got, serial) << "PARALLEL " << degree;
        }
    }
    // The cycle's error is the serial operator's.
    EXPECT_EQ(rows("SELECT ID FROM PH START WITH ID = 20 CONNECT BY PRIOR ID = PARENT PARALLEL 4"),
              std::vector<std::string>{"E19228"});
    // Past 1022 levels the depth error is the serial operator's.
    ok("CREATE TABLE PC (ID INT, PARENT INT)");
    std::string chain = "INSERT INTO PC VALUES (1, NULL)";
    for (int i = 2; i <= 1023; i++) chain += ", (" + std::to_string(i) + ", " + std::to_string(i - 1) + ")";
    ok(chain);
    const std::string deep = "SELECT ID, LEVEL FROM PC START WITH ID = 1 CONNECT BY PRIOR ID = PARENT";
    EXPECT_EQ(rows(deep), std::vector<std::string>{"E19229"});
    EXPECT_EQ(rows(deep + " PARALLEL 4"), std::vector<std::string>{"E19229"});
    EXPECT_NE(plan(deep + " PARALLEL 4").find("EjCollector"), std::string::npos);
    // The statements that failed left nothing behind.
    EXPECT_EQ(wire_one(r, "SELECT COUNT(*) FROM PW PARALLEL 8"), "300");
}

}  // namespace
