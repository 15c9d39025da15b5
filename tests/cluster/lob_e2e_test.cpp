// LOB columns across three real servers: node 1 (MSQW) the active master
// and the node of every major copy (major_control_mode 1), node 2 (MSQW)
// its standby, node 3 (SQW). A LOB written on node 2 goes to its store's
// major copy on node 1 through the remote LOB calls and pipe, and reaches
// the copies on nodes 2 and 3; every node reads it back piece by piece;
// after a clean stop every copy holds the same pieces (the store
// comparator); after SIGKILL of node 1 the other nodes give the same
// answers from the copies that became major. With rotating major copies
// (major_control_mode 0) a fresh start writes the system packages' LOB
// cells into stores whose major copies lie on every node, and a LOB written
// on any node reads back on every other. Every wait has a deadline.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/cluster/store_compare_dirs.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"

namespace {

class ClusterLobE2E : public ClusterE2E {};

std::string pattern(int n, int seed) {
    std::string v((size_t)n, 0);
    for (int i = 0; i < n; i++) v[(size_t)i] = (char)('a' + (i * 11 + seed) % 26);
    return v;
}

TEST_F(ClusterLobE2E, ALobWrittenOnNode2ReadsBackEverywhereAndOutlivesItsMajorNode) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(
        c.make(3, {"MSQW", "MSQW", "SQW"},
               "major_control_mode = 1;\r\ntransaction_model = 1;\r\nenable_read_copy2 = true;\r\n", 60));
    c.nodes[1]->srv.args = {"--key-signal=a"};
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n = 2; n <= 3; n++) ASSERT_TRUE(c.start(n));
    ASSERT_NO_FATAL_FAILURE(started({1, 2, 3}, 240));

    ASSERT_EQ(run(1, "CREATE TABLE LOB_T (ID INT PRIMARY KEY, C CLOB)"), "") << c.dump();
    const std::string v = pattern(5000, 1), w = pattern(3000, 2);
    ASSERT_EQ(run(2, "INSERT INTO LOB_T VALUES (1, '" + v + "')"), "") << c.dump();
    ASSERT_EQ(run(3, "INSERT INTO LOB_T VALUES (2, '" + w + "')"), "") << c.dump();
    ASSERT_EQ(run(2, "UPDATE LOB_T SET C = '" + w + v.substr(0, 1000) + "' WHERE ID = 2"), "") << c.dump();
    // The value read whole and in the pieces a 5000-byte write ships.
    const std::string piecewise = "SELECT LENGTH(C), SUBSTR(C, 1, 2029), SUBSTR(C, 2030, 2029), SUBSTR(C, 4059, 942) "
                                  "FROM LOB_T WHERE ID = 1";
    const std::string want1 = "5000," + v.substr(0, 2029) + "," + v.substr(2029, 2029) + "," + v.substr(4058) + ";";
    const std::string want2 = "4000," + w + v.substr(0, 1000) + ";";
    const std::string whole2 = "SELECT LENGTH(C), C FROM LOB_T WHERE ID = 2";
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, piecewise), want1) << "node " << n;
        EXPECT_EQ(rows(n, whole2), want2) << "node " << n;
    }

    // A clean stop: every copy of every store holds the same pieces, and
    // the LOB stores have their three copies.
    close_all();
    for (int n = 3; n >= 1; n--) c.signal(n, SIGTERM);
    for (int n = 1; n <= 3; n++) c.wait_exit(n, 120);
    std::vector<std::string> roots;
    for (int n = 1; n <= 3; n++) roots.push_back(c.nodes[(size_t)n - 1]->srv.root);
    StoreComparison cmp = compare_stopped_nodes(roots);
    ASSERT_TRUE(cmp.ok) << cmp.error;
    for (const std::string& p : cmp.problems()) ADD_FAILURE() << p;
    for (const auto& [g, n] : cmp.copies) EXPECT_EQ(n, 3) << "global store " << g;

    // The major node dies: the other nodes answer the same from the copies.
    for (int n = 1; n <= 3; n++) ASSERT_TRUE(c.start(n));
    ASSERT_NO_FATAL_FAILURE(started({1, 2, 3}, 240));
    EXPECT_EQ(rows(3, piecewise), want1);
    close_all();
    c.signal(1, SIGKILL);
    ASSERT_TRUE(c.wait_text(2, "On node(1) dead done.", 180)) << c.dump();
    ASSERT_TRUE(c.wait_text(3, "On node(1) dead done.", 60)) << c.dump();
    for (int n = 2; n <= 3; n++) {
        EXPECT_EQ(rows(n, piecewise), want1) << "node " << n << "\n" << c.dump();
        EXPECT_EQ(rows(n, whole2), want2) << "node " << n;
    }
    close_all();
    for (int n = 3; n >= 2; n--) c.signal(n, SIGTERM);
    for (int n = 2; n <= 3; n++) c.wait_exit(n, 120);
}

TEST_F(ClusterLobE2E, RotatingMajorsStartAndServeLobsFromEveryNode) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(
        c.make(3, {}, "major_control_mode = 0;\r\ntransaction_model = 1;\r\nenable_read_copy2 = true;\r\n", 60));
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n = 2; n <= 3; n++) ASSERT_TRUE(c.start(n));
    ASSERT_NO_FATAL_FAILURE(started({1, 2, 3}, 240));
    ASSERT_EQ(run(2, "CREATE TABLE LOB_R (ID INT PRIMARY KEY, C CLOB)"), "") << c.dump();
    std::vector<std::string> want(4);
    for (int n = 1; n <= 3; n++) {
        want[(size_t)n] = pattern(4500 + n, n);
        ASSERT_EQ(run(n, "INSERT INTO LOB_R VALUES (" + std::to_string(n) + ", '" + want[(size_t)n] + "')"), "")
            << "node " << n << "\n" << c.dump();
    }
    for (int n = 1; n <= 3; n++)
        for (int id = 1; id <= 3; id++)
            EXPECT_EQ(rows(n, "SELECT C FROM LOB_R WHERE ID = " + std::to_string(id)), want[(size_t)id] + ";")
                << "node " << n << ", row " << id;
    close_all();
    for (int n = 3; n >= 1; n--) c.signal(n, SIGTERM);
    for (int n = 1; n <= 3; n++) c.wait_exit(n, 120);
}

}  // namespace
