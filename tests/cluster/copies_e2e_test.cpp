// Copies that disagree with what their records say, on three real servers:
// a copy a node's rollback changed and marked invalid there, its change
// number still its major's, is never taken as valid again. At the cluster's
// cold start it stays invalid and is repaired from its major; every node
// reads the rows written, SYS_GSTORES shows the repair's progress through
// any node, and the copies are compared when the cluster has stopped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/wire_request.h"

namespace {

class ClusterCopiesE2E : public ClusterE2E {
  protected:
    // The store dumper's spoiling of node n's copy of global store g, run
    // in that node's stopped tree: its output.
    std::string spoil(int n, const std::string& g) {
        const char* bin = getenv("LM_BIN_DIR");
        if (!bin) return "LM_BIN_DIR is not set";
        const std::string root = c.nodes[(size_t)n - 1]->srv.root;
        const std::string cmd = "cp '" + std::string(bin) + "/cluster_store_dump' '" + root +
                                "/BIN/store_spoil' && cd '" + root + "' && LM_SPOIL_GSTO=" + g +
                                " timeout 300 ./BIN/store_spoil --child '-D" + root + "' 2>&1; rm -f '" + root +
                                "/BIN/store_spoil'";
        std::string out;
        if (FILE* f = popen(cmd.c_str(), "r")) {
            char line[512];
            while (fgets(line, sizeof line, f)) out += line;
            pclose(f);
        }
        return out;
    }
    // The node holding a plain copy (state 2) of global store g, 0 if none.
    int plain_copy_node(const std::string& g) {
        for (const auto& f : wire_split_rows(rows(1, "SHOW GSTORES"))) {
            if (f.size() != 12 || f[0] != g) continue;
            int sta = atoi(f[4].c_str());
            for (int k = 0; k < atoi(f[5].c_str()) && k < 3; k++)
                if ((sta >> (2 * k) & 3) == 2) return atoi(f[6 + k].c_str());
        }
        return 0;
    }
};

TEST_F(ClusterCopiesE2E, ACopyInvalidByItsOwnStateIsRepairedAtTheColdStart) {
    ASSERT_NO_FATAL_FAILURE(start_cluster(""));
    ok(1, "CREATE TABLE CP1 (ID INT, V VARCHAR(20)) COPY NUMBER 3");
    std::string values;
    for (int i = 0; i < 40; i++)
        values += (i ? ",(" : "(") + std::to_string(i) + ", 'row " + std::to_string(i) + "')";
    ok(1, "INSERT INTO CP1 VALUES " + values);
    const std::string all = "SELECT ID, V FROM CP1 ORDER BY ID";
    const std::string want = rows(1, all);
    ASSERT_NE(want.find("39,row 39;"), std::string::npos) << want;
    std::string g = rows(1, "SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = 'CP1'");
    ASSERT_FALSE(g.empty());
    g.pop_back();  // the row's ';'
    std::string why;
    ASSERT_TRUE(copies_valid(1, 120, &why)) << why;
    const int n = plain_copy_node(g);
    ASSERT_NE(n, 0) << rows(1, "SHOW GSTORES");

    ASSERT_NO_FATAL_FAILURE(halt());
    const std::string spoiled = spoil(n, g);
    ASSERT_NE(spoiled.find("SPOILED "), std::string::npos) << spoiled;
    c.fresh = false;
    ASSERT_NO_FATAL_FAILURE(up({1, 2, 3}));

    // The spoiled copy is repaired (a bounded wait); every node reads the
    // rows written.
    ASSERT_TRUE(copies_valid(1, 180, &why)) << why << "\n" << c.dump();
    for (int k = 1; k <= 3; k++) EXPECT_EQ(rows(k, all), want) << "node " << k;
    // Its repair shows through every node: tried (a clock), nothing waiting.
    for (int k = 1; k <= 3; k++)
        EXPECT_EQ(rows(k, "SELECT CAST(REP_FLAG AS INT) FROM SYS_GSTORES WHERE GSTO_NO = " + g + " AND REP_CLOCK > 0"),
                  "0;")
            << "node " << k << "\n" << c.dump();
    EXPECT_NE(c.log(1, "TRACE.LOG").find("Repaire gstore " + g + " from"), std::string::npos);
    stop_and_compare();
}

}  // namespace
