// CREATE INDEX ... ONLINE over the wire against the real executable: four
// sessions insert, update and delete while the index is built (a test hook
// slows the bulk build), and afterwards every key look-up through the index
// gives exactly the rows a full scan gives; the log table is gone and the
// index is valid. A failed online build leaves no log table and no store.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "types/core/lmvar.h"

namespace {

const char* const DBA_PASS = "Dba pass 1";
constexpr int kRows = 16384;  // doubled up from one row
constexpr int kKeys = 97;     // distinct values of B

class OnlineIndexE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    OnlineIndexE2E() : ServerTest("e2e_online_", DBA_PASS) {}
    void SetUp() override {
        // 3 ms every 100 rows: the bulk build lasts about half a second per
        // 16384 rows, long enough for the writers to meet it.
        setenv("LM_TEST_INDEX_BUILD_PAUSE_US", "3000", 1);
        ASSERT_NO_FATAL_FAILURE(start());
        unsetenv("LM_TEST_INDEX_BUILD_PAUSE_US");
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    std::string q(const std::string& sql) { return run(dba, sql); }
    // The A values of a query, sorted, or its error.
    std::vector<std::string> col(RDBC* r, const std::string& sql) {
        std::vector<std::string> out;
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        if (!res->ok) return {std::string("E:") + (res->err_text ? res->err_text : "?")};
        while (Record* row = dl_next_record(res)) out.push_back(std::to_string(rec_cells(row)[0].value.i4));
        std::sort(out.begin(), out.end());
        return out;
    }
    void fill() {
        ASSERT_EQ(q("CREATE TABLE T (A INT PRIMARY KEY, B INT, C VARCHAR(20))"), "");
        ASSERT_EQ(q("INSERT INTO T VALUES (0, 0, 'c0')"), "");
        for (int n = 1; n < kRows; n *= 2)
            ASSERT_EQ(q("INSERT INTO T SELECT A + " + std::to_string(n) + ", MOD(A + " + std::to_string(n) + ", " +
                        std::to_string(kKeys) + "), 'c' || (A + " + std::to_string(n) + ") FROM T"),
                      "")
                << n;
        ASSERT_EQ(q("SELECT COUNT(*) FROM T"), std::to_string(kRows));
    }
    std::string log_tables() { return q("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME LIKE 'ONLINELOG%'"); }
};

TEST_F(OnlineIndexE2E, WritersDuringTheBuildAreInTheIndex) {
    fill();
    std::atomic<bool> built{false};
    std::atomic<int> done_ops{0}, failed_ops{0};
    std::set<std::string> states;
    std::vector<std::thread> writers;
    std::vector<RDBC*> conns;
    for (int w = 0; w < 4; w++) {
        conns.push_back(login());
        ASSERT_NE(conns.back(), nullptr);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int w = 0; w < 4; w++)
        writers.emplace_back([&, w] {
            lm_test_attach_thread(10 + w);
            RDBC* r = conns[(size_t)w];
            // Each writer owns the rows with A = w mod 4 and its new keys.
            for (int i = 0; std::chrono::steady_clock::now() < deadline; i++) {
                int a = (i * 37 % (kRows / 4)) * 4 + w;
                int fresh = 100000 * (w + 1) + i;
                std::string sql;
                switch (i % 4) {
                case 0: sql = "INSERT INTO T VALUES (" + std::to_string(fresh) + ", " + std::to_string(i % kKeys) + ", 'n')"; break;
                case 1: sql = "UPDATE T SET B = MOD(B + 5, " + std::to_string(kKeys) + ") WHERE A = " + std::to_string(a); break;
                case 2: sql = "DELETE FROM T WHERE A = " + std::to_string(a + 4 * 13); break;
                default: sql = "UPDATE T SET C = 'u' WHERE A = " + std::to_string(a); break;
                }
                std::string e = run(r, sql);
                (e.empty() ? done_ops : failed_ops)++;
                // A few more changes after the build, straight into the index.
                if (built.load() && i % 4 == 3 && done_ops.load() > 0) {
                    static thread_local int after = 0;
                    if (++after > 5) break;
                }
            }
            lm_test_detach_thread();
        });
    RDBC* watcher = login();
    ASSERT_NE(watcher, nullptr);
    std::thread watch([&] {
        lm_test_attach_thread(15);
        while (!built.load() && std::chrono::steady_clock::now() < deadline)
            states.insert(run(watcher, "SELECT VALID FROM SYS_INDEXES WHERE INDEX_NAME = 'IX_B'"));
        lm_test_detach_thread();
    });
    RDBC* ddl = login();
    ASSERT_NE(ddl, nullptr);
    std::string res = run(ddl, "CREATE INDEX IX_B ON T(B) ONLINE");
    built = true;
    for (auto& t : writers) t.join();
    watch.join();
    ASSERT_EQ(res, "") << srv.out();
    EXPECT_GT(done_ops.load(), 20) << "the writers were not held off by the build";
    EXPECT_EQ(q("SELECT VALID FROM SYS_INDEXES WHERE INDEX_NAME = 'IX_B'"), "1");
    EXPECT_EQ(q("SELECT ONLINELOG_ID FROM SYS_INDEXES WHERE INDEX_NAME = 'IX_B'"), "0");
    EXPECT_EQ(log_tables(), "0");
    // Other sessions read committed rows: the index's row appears once the
    // statement commits, already valid.
    for (const std::string& s : states) EXPECT_TRUE(s == "" || s == "1") << s;
    // Every key: the look-up through the index equals the full scan.
    for (int k = 0; k < kKeys; k++) {
        std::string key = std::to_string(k);
        auto by_index = col(dba, "SELECT A FROM T WHERE B = " + key);
        auto by_scan = col(dba, "SELECT A FROM T WHERE B + 0 = " + key);
        ASSERT_EQ(by_index, by_scan) << "B = " << k;
    }
}

// A failed online build (a unique index over duplicates) leaves no log
// table, no index and no store behind.
TEST_F(OnlineIndexE2E, AFailedBuildLeavesNoLogTableAndNoStore) {
    ASSERT_EQ(q("CREATE TABLE T (A INT, B INT)"), "");
    for (int i = 0; i < 50; i++) ASSERT_EQ(q("INSERT INTO T VALUES (" + std::to_string(i) + ", " + std::to_string(i % 5) + ")"), "");
    std::string stores = q("SELECT COUNT(*) FROM SYS_STORES");
    EXPECT_EQ(q("CREATE UNIQUE INDEX IX_U ON T(B) ONLINE"), "E13001");
    EXPECT_EQ(log_tables(), "0");
    EXPECT_EQ(q("SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'IX_U'"), "0");
    EXPECT_EQ(q("SELECT COUNT(*) FROM SYS_STORES"), stores);
    // The table is still written and indexed as before.
    EXPECT_EQ(q("INSERT INTO T VALUES (50, 0)"), "");
    EXPECT_EQ(q("CREATE UNIQUE INDEX IX_U ON T(A) ONLINE"), "");
    EXPECT_EQ(q("INSERT INTO T VALUES (50, 1)"), "E13001");
}

}  // namespace
