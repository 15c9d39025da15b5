// R-tree let splits under concurrent sessions, over the wire against the
// real executable: several sessions insert points (and delete some of
// their own rows, the index entries removed at commit) into one
// R-tree-indexed table over 1 MB chunks, so that lets keep splitting while
// other inserts and deletes wait on the splitting let or were routed to it
// before the split was announced. Afterwards the R-tree scan finds every
// row once and nothing else: no entry was written into a let being dropped,
// and no entry of a deleted row was left in the lets that replaced it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "types/core/lmvar.h"

namespace {

// The rows of a query as "v;v;..." (one column), or "E..." of a failed
// statement; "" for a statement without rows.
std::string run(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (!res->ok) return std::string("E") + (res->err_text ? res->err_text : "");
    std::string out;
    if (dl_get_col_num(res) <= 0) return out;
    bool first = true;
    for (Record* row; (row = dl_next_record(res)); first = false) {
        if (!first) out += ";";
        LMVar* c = &rec_cells(row)[0];
        int t = dl_get_col_typeid(res, 0);
        if (var_is_null(c))
            out += "-";
        else if (t == 6)
            out += std::to_string(c->value.i8);
        else if (t == 5)
            out += std::to_string(c->value.i4);
        else
            out += std::string(var_data(c), c->len);
    }
    return out;
}

class RtSplitE2E : public ServerTest {
  protected:
    RtSplitE2E() : ServerTest("e2e_rtsplit_") {}
};

TEST_F(RtSplitE2E, ConcurrentInsertsAndDeletesAcrossLetSplitsLoseNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    RDBC* dba = login();
    ASSERT_NE(dba, nullptr) << srv.out();
    ASSERT_EQ(run(dba, "CREATE TABLE D(K INT)"), "");
    for (int i = 0; i < 10; i++) ASSERT_EQ(run(dba, "INSERT INTO D VALUES(" + std::to_string(i) + ")"), "");
    ASSERT_EQ(run(dba, "CREATE TABLE N(K INT)"), "");
    ASSERT_EQ(run(dba, "INSERT INTO N SELECT a.K * 100 + b.K * 10 + c.K FROM D a, D b, D c"), "");
    ASSERT_EQ(run(dba, "CREATE TABLE T(ID INT, P POINT)"), "");
    ASSERT_EQ(run(dba, "CREATE INDEX TP ON T(P) INDEXTYPE IS RTREE"), "");
    size_t stores_before = 0;
    {
        DBLkResult* res = dl_direct_execute(dba, "SHOW GSTORES");
        if (res->ok)
            while (dl_next_record(res)) stores_before++;
    }

    // Each session: batches of 1,000 rows of its own id range, and after
    // every fourth batch a delete of a third of the batch before.
    const int sessions = 6, batches = 16;
    std::vector<std::string> errors(sessions);
    std::vector<RDBC*> conns;
    for (int w = 0; w < sessions; w++) {
        conns.push_back(login());
        ASSERT_NE(conns.back(), nullptr);
    }
    std::vector<std::thread> th;
    for (int w = 0; w < sessions; w++)
        th.emplace_back([&, w] {
            lm_test_attach_thread(10 + w);
            RDBC* c = conns[(size_t)w];
            for (int b = 0; b < batches && errors[w].empty(); b++) {
                long long base = (long long)w * 1000000 + (long long)b * 1000;
                std::string id = "(" + std::to_string(base) + " + K)";
                std::string ins = "INSERT INTO T SELECT " + id + ", POINT(MOD(" + id + " * 37, 997), MOD(" + id +
                                  " * 53, 991)) FROM N";
                std::string r = run(c, ins);
                if (!r.empty()) errors[w] = ins + ": " + r;
                if (b % 4 == 3 && errors[w].empty()) {
                    long long prev = base - 1000;
                    std::string del = "DELETE FROM T WHERE ID BETWEEN " + std::to_string(prev) + " AND " +
                                      std::to_string(prev + 999) + " AND MOD(ID, 3) = 0";
                    r = run(c, del);
                    if (!r.empty()) errors[w] = del + ": " + r;
                }
            }
            lm_test_detach_thread();
        });
    for (auto& t : th) t.join();
    for (int w = 0; w < sessions; w++) ASSERT_EQ(errors[w], "") << w;

    // The lets split (each split a new global store).
    size_t stores_after = 0;
    {
        DBLkResult* res = dl_direct_execute(dba, "SHOW GSTORES");
        if (res->ok)
            while (dl_next_record(res)) stores_after++;
    }
    EXPECT_GE(stores_after, stores_before + 3);

    // The rows inserted less those deleted.
    long long left = 0;
    for (int w = 0; w < sessions; w++)
        for (int b = 0; b < batches; b++)
            for (long long id = (long long)w * 1000000 + b * 1000, k = 0; k < 1000; k++)
                left += !(b % 4 == 2 && b + 1 < batches && (id + k) % 3 == 0);
    std::string count = run(dba, "SELECT COUNT(*) FROM T");
    EXPECT_EQ(count, std::to_string(left));
    const char* all = "P <@ BOX('(-1,-1),(1000,1000)')";
    std::string plan = run(dba, std::string("EXPLAIN SELECT COUNT(*) FROM T WHERE ") + all);
    EXPECT_NE(plan.find("RtdxScan"), std::string::npos) << plan;
    EXPECT_EQ(run(dba, std::string("SELECT COUNT(*) FROM T WHERE ") + all), count);
    // Every row found by the index, each once, and no other.
    std::string full = std::string("SELECT ID FROM T WHERE NVL(") + all + ", FALSE) ORDER BY ID";
    std::string full_plan = run(dba, "EXPLAIN " + full);
    EXPECT_EQ(full_plan.find("RtdxScan"), std::string::npos) << full_plan;  // the table read whole
    std::string want = run(dba, full);
    ASSERT_EQ(want.rfind("E", 0), std::string::npos) << want;
    std::string got = run(dba, std::string("SELECT ID FROM T WHERE ") + all + " ORDER BY ID");
    EXPECT_TRUE(got == want) << "the R-tree scan gives " << std::count(got.begin(), got.end(), ';') + 1
                             << " rows, the table " << std::count(want.begin(), want.end(), ';') + 1;
    // Smaller boxes prune by the lets' boxes and still agree.
    for (const char* c : {"P <@ BOX('(0,0),(100,100)')", "P <@ BOX('(500,400),(510,990)')"}) {
        std::string w2 = run(dba, std::string("SELECT ID FROM T WHERE NVL(") + c + ", FALSE) ORDER BY ID");
        EXPECT_TRUE(run(dba, std::string("SELECT ID FROM T WHERE ") + c + " ORDER BY ID") == w2) << c;
    }
}

}  // namespace
