// Automatic analysis in a live server (test hooks run the report and the
// checks every second and add the threshold bit to every table's policy):
// with the threshold 10% over 1000 rows a table is queued after 101
// changes, not after 100; the queued analysis reaches the analysis thread,
// whose sampling side is not built yet (the trace says 245, "not
// supported").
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
    // Whether the analysis of the table was tried within the deadline.
    bool analysed(const std::string& id, int seconds) {
        std::string want = "tab_id=" + id + " errno=";
        for (int i = 0; i < seconds * 10; i++) {
            if (trace().find(want) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

TEST_F(AutoAnalyzeE2E, ThresholdQueuesAfter101ChangesOf1000) {
    ASSERT_EQ(run(r, "CREATE TABLE T (A INT PRIMARY KEY, B INT)"), "");
    ASSERT_EQ(run(r, "INSERT INTO T VALUES (0, 0)"), "");
    for (int n = 1; n < 1000; n *= 2)
        ASSERT_EQ(run(r, "INSERT INTO T SELECT A + " + std::to_string(n) + ", B FROM T WHERE A + " + std::to_string(n) +
                             " < 1000"),
                  "");
    ASSERT_EQ(run(r, "SELECT COUNT(*) FROM T"), "1000");
    std::string id = run(r, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'T'");
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the base report
    ASSERT_EQ(run(r, "UPDATE T SET B = 1 WHERE A < 100"), "");
    EXPECT_FALSE(analysed(id, 4)) << "100 changes of 1000 rows";
    ASSERT_EQ(run(r, "UPDATE T SET B = 2 WHERE A = 500"), "");
    EXPECT_TRUE(analysed(id, 20)) << "101 changes\n" << trace().substr(trace().size() > 3000 ? trace().size() - 3000 : 0);
    EXPECT_NE(trace().find("tab_id=" + id + " errno=245"), std::string::npos) << "the sampling side is not built";
}

}  // namespace
