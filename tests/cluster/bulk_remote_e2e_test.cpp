// The bulk loader into global stores whose copies live on other nodes, on
// three real servers: node 1 (MSQW) the active master and the node of every
// major copy (major_control_mode 1), node 2 (MSQW) its standby, node 3
// (SQW). IMPORT REPLACE (the batch inserter) and DROP COLUMN (whose row copy
// goes through it) run through node 2; every node reads the same rows, the
// store comparator finds every copy equal after a clean stop, and after
// SIGKILL of node 1 the others answer the same from the copies that became
// major. IMPORT ... FROM STREAM in batch mode and LOAD through node 2 into
// such stores are checked the same way. A second test loads a table whose
// stores have three copies while node 3's copy takes fewer rows of each
// batch than the others (the test hook LM_TEST_IMPORT_SHORT): the loader
// cuts the other copies back to it and goes on in new global stores (a
// table of six partitions loaded by four workers: the chains append at
// once, the partner master following every record), and every copy of
// every store holds the same rows and the same change number.
// Another kills a copy's node, then the loading node, in the middle of a
// load: the load keeps all its rows or none, and no store of its own is left
// on any node; two more kill a copy's node while a batch is part way to
// both other copies, and while the store a load appended ahead of need is
// still empty. A last test kills a copy's node while a commit's record on it
// is still unwritten (the test hook LM_TEST_REDO_HOLD): on its return the
// node asks the live root whether the change committed, keeps it and counts
// the rows of the stores it changed again. Another kills a let's node while
// it holds a keyed batch's piece (the test hook LM_TEST_LET_ROWS_PAUSE): the
// statement keeps all its rows or none, through the key as by a scan.
// Every wait has a deadline.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "runtime/test_hooks.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/stream_client.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"
#include "tests/support/wire_rows.h"

namespace {

// A LOAD stream of the rows 1 .. 100 * pieces ("ID,ID % 97,"), 100 rows a
// piece.
std::string numbered_rows(int pieces) {
    std::string out;
    for (int p = 0; p < pieces; p++) {
        std::vector<std::string> piece;
        for (int i = p * 100 + 1; i <= p * 100 + 100; i++)
            piece.push_back(std::to_string(i) + "," + std::to_string(i % 97) + ",");
        out += load_piece(piece);
    }
    return out + stream_end();
}

// The cases keep one cluster between them while they end with every node
// stopped cleanly (each with tables of its own, its log checks on what was
// written since it began): the next case of the same kind starts the nodes
// again from their trees.
class ClusterBulkRemoteE2E : public ClusterE2E {
  protected:
    static LoopCluster* kept;
    ClusterBulkRemoteE2E() : ClusterE2E(kept, true) {}
    static void TearDownTestSuite() { end_shared(kept); }
    // Node 1 (MSQW) the active master, node 2 (MSQW) its standby, node 3
    // (SQW), the given lumo.ini settings; node 2 signals its key (a). The
    // case adds its environment, then calls boot().
    void masters_1_2(const std::string& extra) {
        ASSERT_NO_FATAL_FAILURE(cluster_as({"MSQW", "MSQW", "SQW"}, "transaction_model = 1;\r\n" + extra));
        c.nodes[1]->srv.args = {"--key-signal=a"};
    }
    void rotating() { ASSERT_NO_FATAL_FAILURE(masters_1_2("major_control_mode = 0;\r\n")); }
    void load_while_a_copy_node_is_down(const std::string& t, const char* cols);
    void copy_death_at_pause(const char* word, const std::string& t, int pieces);
    void kill_three_once_paused(const std::string& pause);
    // Waits (at most secs seconds) until node n answers want to q; the last
    // answer.
    std::string settle(int n, const std::string& q, const std::string& want, int secs) {
        std::string got;
        for (int i = 0; i < secs * 4; i++) {
            got = rows(n, q);
            if (got == want) break;
            usleep(250000);
        }
        return got;
    }
    // A statement of a case's list and how its error text begins ("" when
    // it succeeds).
    struct Step {
        RDBC* r;  // null: the DBA's autocommit session on node 1
        std::string sql;
        const char* err;
    };
    void run_step(const Step& st) {
        std::string err;
        if (st.r) {
            wire_run(st.r, st.sql);
            err = wire_last().error;
        } else {
            err = run(1, st.sql);
        }
        if (*st.err)
            EXPECT_EQ(err.substr(0, strlen(st.err)), st.err) << st.sql << ": " << err;
        else
            EXPECT_EQ(err, "") << st.sql << "\n" << c.dump();
    }
    // Every copy of a global store has one change number, on every node.
    void expect_one_change_number_a_store() {
        std::map<std::string, std::string> lsn_of;
        for (int n = 1; n <= 3; n++)
            for (const auto& f : wire_split_rows(rows(n, "SELECT GSTO_NO, LSN FROM SYS_STORES WHERE GSTO_NO > 0"))) {
                ASSERT_EQ(f.size(), 2u);
                auto [it, fresh] = lsn_of.emplace(f[0], f[1]);
                if (!fresh) EXPECT_EQ(it->second, f[1]) << "global store " << f[0] << " on node " << n;
            }
    }
    void stop_all(const std::vector<int>& which) {
        close_all();
        for (auto it = which.rbegin(); it != which.rend(); ++it) c.signal(*it, SIGTERM);
        for (int n : which) c.wait_exit(n, 120);
    }
};
LoopCluster* ClusterBulkRemoteE2E::kept = nullptr;

TEST_F(ClusterBulkRemoteE2E, BulkLoadAndDropColumnThroughNode2KeepEveryCopyEqual) {
    ASSERT_NO_FATAL_FAILURE(masters_1_2("major_control_mode = 1;\r\nenable_read_copy2 = true;\r\n"));
    ASSERT_NO_FATAL_FAILURE(boot());

    // 1,000 rows, some long enough to span blocks, so the load fills
    // several blocks of each store.
    ASSERT_EQ(run(1, "CREATE TABLE BR_S (ID INT PRIMARY KEY, A INT, B VARCHAR(9000), C INT)"), "") << c.dump();
    ASSERT_EQ(run(1, "INSERT INTO BR_S SELECT LEVEL, LEVEL * 7, CASE WHEN MOD(LEVEL, 100) = 0 THEN "
                     "RPAD('x', 8500, 'y') ELSE 'row' || LEVEL END, LEVEL FROM DUAL CONNECT BY LEVEL <= 1000"),
              "");
    ASSERT_EQ(run(1, "CREATE TABLE BR_T (ID INT PRIMARY KEY, A INT, B VARCHAR(9000), C INT)"), "");
    ASSERT_EQ(run(1, "INSERT INTO BR_T VALUES (99999, 1, 'replaced', 2)"), "");
    // The batch inserter through node 2 into stores whose major copies are
    // on node 1 (refused with 19067 before), then DROP COLUMN through it;
    // and a DROP COLUMN through node 1, whose stores have copies on the
    // other two.
    ASSERT_EQ(run(2, "IMPORT REPLACE TABLE BR_T FROM SELECT * FROM BR_S"), "") << c.dump();
    // The primary key, built again after the load, holds every loaded row.
    for (int n = 1; n <= 3; n++)
        EXPECT_EQ(rows(n, "SELECT ID, A FROM BR_T WHERE ID IN (3, 900, 99999) ORDER BY ID"), "3,21;900,6300;")
            << "node " << n;
    // IMPORT FROM STREAM in batch mode and LOAD through node 2 (both
    // refused with 19067 before): one rejected row each, answered with
    // its warning; the indexes hold every stored row on every node.
    ASSERT_EQ(run(1, "CREATE TABLE BR_I (ID INT PRIMARY KEY, V VARCHAR(20))"), "");
    ASSERT_EQ(run(1, "CREATE TABLE BR_LD (ID INT PRIMARY KEY, N INT)"), "");
    ASSERT_EQ(run(1, "CREATE INDEX BR_LD_N ON BR_LD (N)"), "");
    std::string frames;
    for (int i = 1; i <= 600; i++) frames += import_frame(std::to_string(i) + ",v" + std::to_string(i));
    frames += import_frame("x,bad") + stream_end();
    std::string pieces;
    for (int p = 0; p < 20; p++) {
        std::vector<std::string> piece;
        for (int i = p * 100 + 1; i <= p * 100 + 100; i++)
            piece.push_back(std::to_string(i) + "," + std::to_string(i % 97) + ",");
        pieces += load_piece(piece);
    }
    pieces += load_piece({"y,1,"}) + stream_end();
    const char* fields = " FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ','";
    struct Load {
        std::string sql, body;
    } loads[] = {{std::string("IMPORT TABLE BR_I") + fields + " USE MODE 1", frames},
                 {std::string("LOAD TABLE BR_LD") + fields + " PARALLEL 4, 2", pieces}};
    for (const Load& l : loads) {
        ASSERT_TRUE(on(2));
        StreamRun r = run_stream(s[2], l.sql, 0, l.body);
        ASSERT_FALSE(r.closed) << l.sql << "\n" << c.dump();
        EXPECT_EQ(wire_error(r.reply), "") << l.sql;
        EXPECT_EQ(r.warnings().size(), 1u) << l.sql;
    }
    auto check_loads = [&](const std::vector<int>& which) {
        for (int n : which) {
            EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID) FROM BR_I"), "600,180300;") << "node " << n;
            EXPECT_EQ(rows(n, "SELECT V FROM BR_I WHERE ID IN (1, 377) ORDER BY ID"), "v1;v377;") << "node " << n;
            EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID), SUM(N) FROM BR_LD"), "2000,2001000,94950;") << "node " << n;
            EXPECT_EQ(rows(n, "SELECT /*+ INDEX(BR_LD BR_LD_N) */ COUNT(*) FROM BR_LD WHERE N = 5"), "21;")
                << "node " << n;
            EXPECT_EQ(rows(n, "SELECT N FROM BR_LD WHERE ID = 1999"), "59;") << "node " << n;
        }
    };
    check_loads({1, 2, 3});
    ASSERT_EQ(run(2, "ALTER TABLE BR_T DROP COLUMN A"), "") << c.dump();
    ASSERT_EQ(run(1, "ALTER TABLE BR_T DROP COLUMN C"), "") << c.dump();
    // REBUILD HEAP moves the rows onto new stores through node 2, then
    // through node 1; node 3 cached the table on its old stores first, and
    // every node names the new store right after the commit.
    const std::string store = "SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = 'BR_T'";
    ASSERT_EQ(rows(3, "SELECT COUNT(*) FROM BR_T"), "1000;");
    std::string old_store = rows(3, store);
    for (int through : {2, 1}) {
        ASSERT_EQ(run(through, "ALTER TABLE BR_T REBUILD HEAP"), "") << c.dump();
        const std::string new_store = rows(1, store);
        EXPECT_NE(new_store, old_store) << "through node " << through;
        for (int n = 2; n <= 3; n++) EXPECT_EQ(rows(n, store), new_store) << "node " << n;
        old_store = new_store;
    }
    // A table with LOB values, some stored out of the row, rebuilt through
    // node 3 (its stores' copies on nodes 1 and 2).
    ASSERT_EQ(run(1, "CREATE TABLE BR_L (ID INT PRIMARY KEY, L CLOB)"), "");
    ASSERT_EQ(run(1, "INSERT INTO BR_L SELECT LEVEL, CASE WHEN MOD(LEVEL, 10) = 0 THEN RPAD('l', 20000, 'm') "
                     "ELSE 'v' || LEVEL END FROM DUAL CONNECT BY LEVEL <= 100"),
              "");
    const std::string lobs = "SELECT COUNT(*), SUM(LENGTH(L)), MAX(L) FROM BR_L";
    const std::string want_lobs = rows(1, lobs);
    ASSERT_EQ(want_lobs.substr(0, 4), "100,");
    ASSERT_EQ(run(3, "ALTER TABLE BR_L REBUILD HEAP"), "") << c.dump();
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, lobs), want_lobs) << "node " << n;
        EXPECT_EQ(rows(n, "SELECT LENGTH(L) FROM BR_L WHERE ID = 40"), "20000;") << "node " << n;
    }

    const std::string sums = "SELECT COUNT(*), SUM(ID), SUM(LENGTH(B)) FROM BR_T";
    const std::string want_sums = rows(1, "SELECT COUNT(*), SUM(ID), SUM(LENGTH(B)) FROM BR_S");
    ASSERT_EQ(want_sums.substr(0, 5), "1000,");
    const std::string point = "SELECT * FROM BR_T WHERE ID IN (3, 900) ORDER BY ID";
    const std::string want_point = "3,row3;900," + std::string(1, 'x') + std::string(8499, 'y') + ";";
    auto check_everywhere = [&](const std::vector<int>& which) {
        for (int n : which) {
            EXPECT_EQ(rows(n, sums), want_sums) << "node " << n << "\n" << c.dump();
            EXPECT_EQ(rows(n, point), want_point) << "node " << n;
            EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM BR_T WHERE ID = 99999"), "0;") << "node " << n;
            for (const char* gone : {"SELECT A FROM BR_T", "SELECT C FROM BR_T"})
                EXPECT_EQ(rows(n, gone).substr(0, 16), "<error: [E10049]") << "node " << n << ": " << gone;
        }
    };
    check_everywhere({1, 2, 3});
    // The loaded table takes ordinary changes from every node afterwards.
    ASSERT_EQ(run(3, "INSERT INTO BR_T VALUES (1001, 'after')"), "");
    ASSERT_EQ(run(3, "DELETE FROM BR_T WHERE ID = 1001"), "");

    // A clean stop: every copy of every store holds the same blocks.
    ASSERT_NO_FATAL_FAILURE(stop_and_compare());

    // The major node dies: the other nodes answer the same from the copies.
    for (int n = 1; n <= 3; n++) ASSERT_TRUE(c.start(n));
    ASSERT_NO_FATAL_FAILURE(started({1, 2, 3}, 240));
    close_all();
    c.signal(1, SIGKILL);
    ASSERT_TRUE(c.wait_text(2, "On node(1) dead done.", 180)) << c.dump();
    ASSERT_TRUE(c.wait_text(3, "On node(1) dead done.", 60)) << c.dump();
    check_everywhere({2, 3});
    check_loads({2, 3});
    stop_all({2, 3});
}

TEST_F(ClusterBulkRemoteE2E, LoadIntoThreeCopiesWithAShortCopyKeepsEveryCopyEqual) {
    ASSERT_NO_FATAL_FAILURE(rotating());
    // Node 3's part of every batch stops after 700 rows, as if its store
    // were full.
    c.nodes[2]->srv.env.push_back("LM_TEST_IMPORT_SHORT=700");
    ASSERT_NO_FATAL_FAILURE(boot());

    const std::string gstores = "SELECT COUNT(DISTINCT GSTO_NO) FROM SYS_STORES";
    auto number = [](const std::string& r) { return std::stol(r.substr(0, r.find(';'))); };
    ASSERT_EQ(run(1, "CREATE TABLE BS_S (ID INT PRIMARY KEY, N INT, B VARCHAR(9000))"), "") << c.dump();
    for (int k = 0; k < 3; k++) {
        std::string id = "(LEVEL + " + std::to_string(k * 1000) + ")";
        ASSERT_EQ(run(1, "INSERT INTO BS_S SELECT " + id + ", MOD(" + id + ", 97), CASE WHEN MOD(" + id +
                             ", 250) = 0 THEN RPAD('x', 8500, 'y') ELSE 'row' || " + id +
                             " END FROM DUAL CONNECT BY LEVEL <= 1000"),
                  "");
    }
    // No key on the targets: a table with a key loads row by row, and the
    // batch inserters' stores are what this test watches.
    ASSERT_EQ(run(1, "CREATE TABLE BS_T (ID INT, N INT, B VARCHAR(9000))"), "");
    ASSERT_EQ(run(1, "CREATE INDEX BS_T_N ON BS_T (N)"), "");
    ASSERT_EQ(run(1, "CREATE TABLE BS_LD (ID INT, N INT, B VARCHAR(9000))"), "");
    ASSERT_EQ(run(1, "CREATE INDEX BS_LD_N ON BS_LD (N)"), "");
    // Six partitions loaded by four workers: 24 chains of one master group
    // appending at once, each store's copies made beside the others'.
    ASSERT_EQ(run(1, "CREATE TABLE BS_LP (ID INT, N INT, B VARCHAR(9000)) PARTITION BY HASH (ID) PARTITIONS 6"), "");
    ASSERT_EQ(run(1, "CREATE INDEX BS_LP_N ON BS_LP (N)"), "");
    long before = number(rows(1, gstores));

    // IMPORT REPLACE and LOAD through node 1 (major copies rotate over the
    // nodes, so some stores' major copies are elsewhere).
    ASSERT_EQ(run(1, "IMPORT REPLACE TABLE BS_T FROM SELECT * FROM BS_S"), "") << c.dump();
    std::string pieces;
    for (int p = 0; p < 30; p++) {
        std::vector<std::string> piece;
        for (int i = p * 100 + 1; i <= p * 100 + 100; i++)
            piece.push_back(std::to_string(i) + "," + std::to_string(i % 97) + "," +
                            (i % 250 == 0 ? std::string(8500, 'z') : "v" + std::to_string(i)) + ",");
        pieces += load_piece(piece);
    }
    pieces += stream_end();
    for (const char* load : {"LOAD TABLE BS_LD FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ',' "
                             "PARALLEL 4, 2",
                             "LOAD TABLE BS_LP FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ',' "
                             "PARALLEL 4, 4"}) {
        ASSERT_TRUE(on(1));
        StreamRun r = run_stream(s[1], load, 0, pieces);
        ASSERT_FALSE(r.closed) << load << "\n" << c.dump();
        ASSERT_EQ(wire_error(r.reply), "") << load << "\n" << c.dump();
    }
    // Each batch of 3000 rows went into stores of 700: many new global
    // stores (without the short copy, one or two a load).
    EXPECT_GE(number(rows(1, gstores)) - before, 8) << rows(1, "SELECT GSTO_NO, LSN FROM SYS_STORES");
    // The partner master (node 2) took every creation and append where the
    // master's free list had it, though their copies were made at once.
    EXPECT_EQ(new_log(2, "TRACE.LOG").find("exception local fgno"), std::string::npos) << c.dump();

    for (int n = 1; n <= 3; n++)
        for (auto [t, lengths] : {std::pair{"BS_T", "121812"}, std::pair{"BS_LD", "115836"},
                                  std::pair{"BS_LP", "115836"}}) {
            std::string q = std::string("SELECT COUNT(*), SUM(ID), SUM(N), SUM(LENGTH(B)) FROM ") + t;
            EXPECT_EQ(rows(n, q), std::string("3000,4501500,143775,") + lengths + ";") << "node " << n << " " << t;
            std::string by_index = std::string("SELECT /*+ INDEX(") + t + " " + t + "_N) */ COUNT(*), SUM(ID) FROM " +
                                   t + " WHERE N = 5";
            EXPECT_EQ(rows(n, by_index), rows(n, std::string("SELECT COUNT(*), SUM(ID) FROM ") + t +
                                                     " WHERE N + 0 = 5"))
                << "node " << n << " " << t;
            EXPECT_EQ(rows(n, std::string("SELECT N FROM ") + t + " WHERE ID = 2999"), "89;") << "node " << n;
        }
    ASSERT_NO_FATAL_FAILURE(expect_one_change_number_a_store());

    ASSERT_NO_FATAL_FAILURE(stop_and_compare());
}

// A load while a copy's node is down: its copies are invalid and left out,
// the load stores every row on the others, and the node's return has its
// copies repaired from the major copies: after a clean stop every copy is
// equal again. A key's let is built again after the load while the node
// is away: its change number must stay above the stale copy's, else that
// copy is taken as valid on the return and never repaired.
void ClusterBulkRemoteE2E::load_while_a_copy_node_is_down(const std::string& t, const char* cols) {
    ASSERT_NO_FATAL_FAILURE(rotating());
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_EQ(run(1, "CREATE TABLE " + t + " " + cols), "") << c.dump();
    ASSERT_EQ(run(1, "INSERT INTO " + t + " VALUES (0, 0)"), "");

    close_all();
    c.signal(3, SIGKILL);
    c.wait_exit(3, 60);
    ASSERT_TRUE(c.wait_text(1, "On node(3) dead done.", 180)) << c.dump();
    const std::string pieces = numbered_rows(20);
    ASSERT_TRUE(on(1));
    StreamRun r = run_stream(s[1], "LOAD TABLE " + t + " FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY "
                                   "',' PARALLEL 4, 2", 0, pieces);
    ASSERT_FALSE(r.closed) << c.dump();
    ASSERT_EQ(wire_error(r.reply), "") << c.dump();
    for (int n = 1; n <= 2; n++)
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID), SUM(N) FROM " + t), "2001,2001000,94950;") << "node " << n;

    ASSERT_TRUE(c.start(3));
    ASSERT_NO_FATAL_FAILURE(started({3}, 240));
    // Every copy on node 3 valid again (SHOW GSTORES on node 1).
    bool all = false;
    std::string bad;
    for (int i = 0; i < 960 && !all; i++) {
        all = true;
        bad.clear();
        for (const auto& f : wire_split_rows(rows(1, "SHOW GSTORES"))) {
            if (f.size() != 12) continue;
            int sta = atoi(f[4].c_str()), num = atoi(f[5].c_str());
            for (int k = 0; k < num && k < 3; k++)
                if (atoi(f[6 + k].c_str()) == 3 && ((sta >> (2 * k)) & 3) != 1 && ((sta >> (2 * k)) & 3) != 2) {
                    all = false;
                    bad += f[0] + " ";
                }
        }
        if (!all) usleep(250000);
    }
    ASSERT_TRUE(all) << "global stores with a copy on node 3 not valid: " << bad << "\n" << c.dump();
    EXPECT_EQ(rows(3, "SELECT COUNT(*), SUM(ID), SUM(N) FROM " + t), "2001,2001000,94950;");
    for (int n = 1; n <= 3; n++)
        EXPECT_EQ(rows(n, "SELECT N FROM " + t + " WHERE ID = 1999"), "59;") << "node " << n;
    ASSERT_NO_FATAL_FAILURE(stop_and_compare());
}

// The word in a node's pause file (the test hook LM_TEST_LOAD_PAUSE: the
// batch inserter stops after a batch every copy took while it reads
// "pause").
static std::string pause_word(const std::string& path) {
    std::ifstream f(path);
    std::string w;
    f >> w;
    return w;
}

static void set_pause_word(const std::string& path, const char* w) {
    std::ofstream f(path, std::ios::out | std::ios::trunc);
    f << w;
}

TEST_F(ClusterBulkRemoteE2E, ALoadCutShortByADeadNodeKeepsAllOrNothingAndLeavesNoStore) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    ASSERT_NO_FATAL_FAILURE(rotating());
    std::string pause[4], batch_pause[4];
    for (int n = 2; n <= 3; n++) {
        pause[n] = c.nodes[(size_t)n - 1]->srv.root + "/load_pause";
        c.nodes[(size_t)n - 1]->srv.env.push_back("LM_TEST_LOAD_PAUSE=" + pause[n]);
        batch_pause[n] = c.nodes[(size_t)n - 1]->srv.root + "/batch_pause";
        c.nodes[(size_t)n - 1]->srv.env.push_back("LM_TEST_BATCH_PAUSE=" + batch_pause[n]);
    }
    ASSERT_NO_FATAL_FAILURE(boot());
    for (const char* t : {"BK", "BK2"}) {
        ASSERT_EQ(run(1, std::string("CREATE TABLE ") + t + " (ID INT, N INT)"), "") << c.dump();
        ASSERT_EQ(run(1, std::string("INSERT INTO ") + t + " VALUES (0, 0)"), "");
    }
    const std::string gstores = "SELECT COUNT(DISTINCT GSTO_NO) FROM SYS_STORES";
    std::string before[4];
    for (int n = 1; n <= 3; n++) before[n] = rows(n, gstores);
    // The global-store records on the master (node 1).
    auto records = [&] { return wire_split_rows(rows(1, "SHOW GSTORES")).size(); };
    size_t before_records = records();
    // 20,000 rows on one insert worker: batches of 8,192, so the load
    // stops after its first batch with more to come.
    const std::string pieces = numbered_rows(200);
    const std::string all = "20001,200010000;", none = "1,0;";
    std::string table = "BK";
    auto sums_of = [](const std::string& t) { return "SELECT COUNT(*), SUM(ID) FROM " + t; };
    std::string sums = sums_of(table);
    // The load through node loader, stopped after its first batch, node
    // victim killed, the load let go on: its answer.
    size_t during = 0;  // records while the load stands still
    auto cut_load = [&](int loader, int victim) {
        set_pause_word(pause[loader], "pause");
        EXPECT_TRUE(on(loader));
        StreamRun r;
        std::thread t([&] {
            r = run_stream(s[loader], "LOAD TABLE " + table + " FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS "
                                      "TERMINATED BY ',' PARALLEL 1, 1", 0, pieces);
        });
        bool paused = false;
        for (int i = 0; i < 1200 && !paused; i++) {
            paused = pause_word(pause[loader]) == "paused";
            if (!paused) usleep(100000);
        }
        EXPECT_TRUE(paused) << c.dump();
        during = records();
        c.signal(victim, SIGKILL);
        c.wait_exit(victim, 60);
        set_pause_word(pause[loader], "go");
        t.join();
        if (victim == loader) {
            dl_close(s[loader]);
            s[loader] = nullptr;
        }
        return r;
    };

    // A copy's node dies mid-load (node 3; the load runs through node 2,
    // node 1 masters the stores): the load fails and keeps nothing, or goes
    // on without that copy and keeps every row.
    StreamRun r = cut_load(2, 3);
    ASSERT_FALSE(r.closed) << c.dump();
    bool failed = !wire_error(r.reply).empty();
    // The load's own chain stood on the master while the load ran.
    EXPECT_GT(during, before_records);
    ASSERT_TRUE(c.wait_text(1, "On node(3) dead done.", 180)) << c.dump();
    for (int n = 1; n <= 2; n++) EXPECT_EQ(rows(n, sums), failed ? none : all) << "node " << n;
    if (failed) {
        EXPECT_EQ(records(), before_records);
        for (int n = 1; n <= 2; n++) EXPECT_EQ(rows(n, gstores), before[n]) << "node " << n;
    }
    ASSERT_TRUE(c.start(3));
    ASSERT_NO_FATAL_FAILURE(started({3}, 240));
    // The returning node drops its copies of the failed load's stores.
    if (failed) EXPECT_EQ(settle(3, gstores, before[3], 120), before[3]) << c.dump();
    EXPECT_EQ(rows(3, sums), failed ? none : all);
    if (!failed) {
        for (int n = 1; n <= 3; n++) before[n] = rows(n, gstores);
        before_records = records();
    }
    table = "BK2";
    sums = sums_of(table);

    // The loading node dies mid-load (node 3): its master drops the load's
    // stores on the others, and node 3 its own copies when it returns.
    r = cut_load(3, 3);
    EXPECT_GT(during, before_records);
    size_t now = 0;
    for (int i = 0; i < 720 && (now = records()) != before_records; i++) usleep(250000);
    EXPECT_EQ(now, before_records) << c.dump();
    for (int n = 1; n <= 2; n++) {
        EXPECT_EQ(settle(n, gstores, before[n], 180), before[n]) << "node " << n << "\n" << c.dump();
        EXPECT_EQ(rows(n, sums), none) << "node " << n;
    }
    ASSERT_TRUE(c.start(3));
    ASSERT_NO_FATAL_FAILURE(started({3}, 240));
    EXPECT_EQ(settle(3, gstores, before[3], 120), before[3]) << c.dump();
    EXPECT_EQ(rows(3, sums), none);

    // A batched INSERT ... SELECT cut short by a death: through a node
    // other than the one of the table's major copy, stopped after its first
    // batch of rows, a node killed (the major copy's, unless that is the
    // master; then the other copy's), let go on. The statement keeps all
    // its rows or none, alike on every node and every copy.
    ASSERT_EQ(run(1, "CREATE TABLE BQ (ID INT, N INT)"), "");
    ASSERT_EQ(run(1, "INSERT INTO BQ SELECT LEVEL, MOD(LEVEL, 7) FROM DUAL CONNECT BY LEVEL <= 1000"), "");
    const std::string top = rows(1, "SELECT MAX(GSTO_NO) FROM SYS_GSTORES");
    ASSERT_EQ(run(1, "CREATE TABLE BB (ID INT, N INT)"), "");
    ASSERT_EQ(run(1, "INSERT INTO BB VALUES (0, 0)"), "");
    int major = atoi(rows(1, "SELECT NODE_ID1 FROM SYS_GSTORES WHERE GSTO_NO > " + top.substr(0, top.size() - 1) +
                                 " ORDER BY GSTO_NO")
                         .c_str());
    ASSERT_TRUE(major >= 1 && major <= 3) << major;
    const int loader = major == 2 ? 3 : 2;
    const int victim = major == 1 ? 5 - loader : major;
    ASSERT_TRUE(on(loader) && on(1));
    set_pause_word(batch_pause[loader], "pause");
    std::string err = "not run";
    std::thread t([&] { err = run(loader, "INSERT INTO BB SELECT ID, N FROM BQ"); });
    bool paused = false;
    for (int i = 0; i < 1200 && !paused; i++) {
        paused = pause_word(batch_pause[loader]) == "paused";
        if (!paused) usleep(100000);
    }
    EXPECT_TRUE(paused) << "major on node " << major << "\n" << c.dump();
    c.signal(victim, SIGKILL);
    c.wait_exit(victim, 60);
    set_pause_word(batch_pause[loader], "go");
    t.join();
    const std::string bsums = "SELECT COUNT(*), SUM(ID) FROM BB";
    const std::string whole = "1001,500500;", nothing = "1,0;";
    ASSERT_TRUE(c.wait_text(1, "On node(" + std::to_string(victim) + ") dead done.", 180)) << c.dump();
    // Right after the death a read may meet the store switching (19198,
    // retryable): each survivor is asked until it answers, within a bound.
    const std::string got = err.empty() ? whole : nothing;
    for (int n = 1; n <= 3; n++)
        if (n != victim)
            EXPECT_EQ(settle(n, bsums, got, 60), got)
                << "node " << n << "; major on node " << major << ", killed " << victim << ": " << err;
    ASSERT_TRUE(c.start(victim));
    ASSERT_NO_FATAL_FAILURE(started({victim}, 240));
    EXPECT_EQ(settle(victim, bsums, got, 60), got) << c.dump();
    ASSERT_NO_FATAL_FAILURE(stop_and_compare());
}

// Node 3 killed once the hold the file pause names says "paused" (within
// 120 s), then the hold let go for the survivors.
void ClusterBulkRemoteE2E::kill_three_once_paused(const std::string& pause) {
    bool paused = false;
    for (int i = 0; i < 1200 && !paused; i++) {
        paused = pause_word(pause) == "paused";
        if (!paused) usleep(100000);
    }
    EXPECT_TRUE(paused) << c.dump();
    c.signal(3, SIGKILL);
    c.wait_exit(3, 60);
    set_pause_word(pause, "go");
}

// A copy's node (node 3) killed while a load through node 2 of
// 100 * pieces rows on one worker, into table t of three copies, stands at
// the loader's pause word (LM_TEST_LOAD_PAUSE). The load keeps all its
// rows or none, alike on every node and on node 3 after its return, and
// every copy is equal.
void ClusterBulkRemoteE2E::copy_death_at_pause(const char* word, const std::string& t, int pieces) {
    ASSERT_NO_FATAL_FAILURE(rotating());
    const std::string pause = c.nodes[1]->srv.root + "/load_pause";
    c.nodes[1]->srv.env.push_back("LM_TEST_LOAD_PAUSE=" + pause);
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_EQ(run(1, "CREATE TABLE " + t + " (ID INT, N INT) COPY NUMBER 3"), "") << c.dump();
    ASSERT_EQ(run(1, "INSERT INTO " + t + " VALUES (0, 0)"), "");
    const std::string stream = numbered_rows(pieces);
    set_pause_word(pause, word);
    ASSERT_TRUE(on(2));
    StreamRun r;
    std::thread th([&] {
        r = run_stream(s[2], "LOAD TABLE " + t + " FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ',' "
                             "PARALLEL 1, 1", 0, stream);
    });
    kill_three_once_paused(pause);
    th.join();
    ASSERT_FALSE(r.closed) << c.dump();
    const int64_t n = 100 * (int64_t)pieces;
    const std::string all = std::to_string(n + 1) + "," + std::to_string(n * (n + 1) / 2) + ";";
    const std::string got = wire_error(r.reply).empty() ? all : "1,0;";
    ASSERT_TRUE(c.wait_text(1, "On node(3) dead done.", 180)) << c.dump();
    const std::string sums = "SELECT COUNT(*), SUM(ID) FROM " + t;
    for (int k = 1; k <= 2; k++) EXPECT_EQ(rows(k, sums), got) << "node " << k << ": " << wire_error(r.reply);
    ASSERT_TRUE(c.start(3));
    ASSERT_NO_FATAL_FAILURE(started({3}, 240));
    EXPECT_EQ(settle(3, sums, got, 60), got) << c.dump();
    ASSERT_NO_FATAL_FAILURE(stop_and_compare());
}

// The loader sends a batch to the copies on nodes 1 and 3 at once and stops
// ("mid") once each pipe took part of it: 20,000 rows.
TEST_F(ClusterBulkRemoteE2E, ACopysDeathWhileABatchIsPartWayToBothOtherCopiesKeepsAllOrNothing) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    copy_death_at_pause("mid", "BM", 200);
}

// The loader stops ("ahead") once the store it appended ahead of need is
// made and before any row goes into it: 100,000 rows, so that its first
// store fills and the next is appended on a task.
TEST_F(ClusterBulkRemoteE2E, ACopysDeathWhileAStoreAppendedAheadIsStillEmptyKeepsAllOrNothing) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    copy_death_at_pause("ahead", "BA", 1000);
}

// A let's node killed while a keyed batch's pieces are out: major copies
// rotate, so node 1's INSERT ... SELECT posts a piece to the lets of nodes
// 2 and 3 and puts its own lets' entries in while they serve theirs. Node 3
// holds the first piece it serves (LM_TEST_LET_ROWS_PAUSE) and dies there.
// The statement keeps all its rows or none, by a scan and through the key,
// alike on every node and on node 3 after its return, and every copy is
// equal.
TEST_F(ClusterBulkRemoteE2E, ALetsNodeKilledWhileAKeyedBatchsPiecesAreOutKeepsAllOrNothing) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    ASSERT_NO_FATAL_FAILURE(rotating());
    const std::string pause = c.nodes[2]->srv.root + "/let_rows_pause";
    c.nodes[2]->srv.env.push_back("LM_TEST_LET_ROWS_PAUSE=" + pause);
    ASSERT_NO_FATAL_FAILURE(boot());
    ok(1, "CREATE TABLE KP_SRC (ID INT)");
    for (int k = 0; k < 3; k++)
        ok(1, "INSERT INTO KP_SRC SELECT LEVEL + " + std::to_string(k * 1000) + " FROM DUAL CONNECT BY LEVEL <= 1000");
    ok(1, "CREATE TABLE KP (ID INT PRIMARY KEY, V INT) PARTITION BY HASH (ID) PARTITIONS 6 COPY NUMBER 3");
    ok(1, "INSERT INTO KP VALUES (100000, 0)");
    set_pause_word(pause, "pause");
    std::string err = "not run";
    std::thread t([&] { err = run(1, "INSERT INTO KP SELECT ID, MOD(ID, 97) FROM KP_SRC"); });
    kill_three_once_paused(pause);
    t.join();
    ASSERT_TRUE(c.wait_text(1, "On node(3) dead done.", 180)) << c.dump();
    int64_t ids = 100000, vs = 0;
    for (int i = 1; i <= 3000; i++) {
        ids += i;
        vs += i % 97;
    }
    const std::string got =
        err.empty() ? "3001," + std::to_string(ids) + "," + std::to_string(vs) + ";" : "1,100000,0;";
    const std::string scan = "SELECT COUNT(*), SUM(ID), SUM(V) FROM KP";
    const std::string by_key = scan + " WHERE ID > 0";
    // Right after the death a read may meet the store switching (19198,
    // retryable): each survivor is asked until it answers, within a bound.
    for (int n = 1; n <= 2; n++) {
        EXPECT_EQ(settle(n, scan, got, 60), got) << "node " << n << ": " << err;
        EXPECT_EQ(settle(n, by_key, got, 60), got) << "node " << n << ": " << err;
    }
    ASSERT_TRUE(c.start(3));
    ASSERT_NO_FATAL_FAILURE(started({3}, 240));
    EXPECT_EQ(settle(3, scan, got, 60), got) << c.dump();
    EXPECT_EQ(settle(3, by_key, got, 60), got) << c.dump();
    ASSERT_NO_FATAL_FAILURE(stop_and_compare());
}

// Batched INSERT ... SELECT through node 2 into stores whose major copies
// are all on node 1: each multi-row call's rows reach the two copies as
// runs, one message a copy. Node 1 sends under datagram faults (lost,
// duplicated, cut and flipped datagrams: a run torn in transit is refused
// whole and sent again), and node 3, a copy's node, is killed with SIGKILL
// while the loads go on and started again. Every committed statement's rows
// are on every copy, none of a failed one: COUNT(*) by a scan and by a
// range on every node, a snapshot SUM, and the store comparator.
TEST_F(ClusterBulkRemoteE2E, RowRunsThroughDatagramFaultsAndACopysDeathKeepEveryCommittedRow) {
    // Deaths judged after 5 silent rounds: some heartbeats are lost here.
    // The default transaction model, whose snapshot the closing sum reads.
    ASSERT_NO_FATAL_FAILURE(
        cluster_as({"MSQW", "MSQW", "SQW"}, "major_control_mode = 1;\r\nnode_dead_delay = 5;\r\n"));
    c.nodes[1]->srv.args = {"--key-signal=a"};
    const std::string faults_on = c.nodes[0]->srv.root + "/faults.on";
    c.faults(1, {"DROP=5", "DUP=3", "TRUNC=3", "FLIP=2", "SEED=12", "SWITCH=" + faults_on});
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_EQ(run(1, "CREATE TABLE RR_S (ID INT, V INT)"), "") << c.dump();
    for (int k = 0; k < 3; k++) {
        const std::string id = "(LEVEL + " + std::to_string(k * 1000) + ")";
        ASSERT_EQ(run(1, "INSERT INTO RR_S SELECT " + id + ", MOD(" + id + " * 7, 1000) FROM DUAL CONNECT BY LEVEL <= 1000"),
                  "");
    }
    ASSERT_EQ(run(1, "CREATE TABLE RR (ID INT, V INT)"), "");
    write_file(faults_on, "");
    const int loads = 8;
    int64_t count = 0, sum = 0;
    std::string errs;
    std::atomic<int> ran{0};
    std::thread loader([&] {
        for (int k = 0; k < loads; k++) {
            std::string e = run(2, "INSERT INTO RR SELECT ID + " + std::to_string(k * 3000) + ", V FROM RR_S");
            if (e.empty()) {
                count += 3000;
                for (int i = 1; i <= 3000; i++) sum += (int64_t)i * 7 % 1000;
            } else {
                errs += e + "\n";
            }
            ran++;
        }
    });
    // Node 3 dies while the loads run, and comes back while they go on.
    for (int i = 0; i < 1200 && ran < 2; i++) usleep(50000);
    c.signal(3, SIGKILL);
    c.wait_exit(3, 60);
    EXPECT_TRUE(c.wait_text(1, "On node(3) dead done.", 180)) << c.dump();
    ASSERT_TRUE(c.start(3));
    loader.join();
    ASSERT_NO_FATAL_FAILURE(started({3}, 240));
    unlink(faults_on.c_str());
    // The statements through a live node with both its ends alive commit,
    // but for those the death cut (each keeps none of its rows).
    EXPECT_GT(count, 0) << errs;
    ASSERT_NO_FATAL_FAILURE(check_table_then_stop("RR", std::to_string(count) + ";", std::to_string(sum) + ";", 1,
                                                  240, 2));
}

// Node 1 holds every major copy: its INSERT ... SELECT and LOAD store their
// rows at each batch's flush, and the rows' changes reach the two copies as
// runs. Statements that fail on a row in the middle, after several flushes
// (a duplicate key inside a transaction that goes on and commits, a CHECK
// in an autocommit statement, a whole transaction rolled back), leave none
// of their rows; a LOAD with a duplicate in the middle refuses that row and
// stores the others in a new command. Every node reads the same rows, by a
// scan and by the key, and the store comparator finds every copy equal.
TEST_F(ClusterBulkRemoteE2E, RowsOfNode1sOwnMajorsAsRunsThroughFailedStatementsKeepEveryCopyEqual) {
    ASSERT_NO_FATAL_FAILURE(cluster_as({"MSQW", "MSQW", "SQW"}, "major_control_mode = 1;\r\n"));
    c.nodes[1]->srv.args = {"--key-signal=a"};
    ASSERT_NO_FATAL_FAILURE(boot());
    ok(1, "CREATE TABLE LR_K (ID INT PRIMARY KEY, V INT) PARTITION BY HASH (ID) PARTITIONS 6 COPY NUMBER 3");
    ok(1, "CREATE TABLE LR_N (ID INT, V INT CHECK (V < 5000)) PARTITION BY HASH (ID) PARTITIONS 6 COPY NUMBER 3");
    // The source: rows 1..3,000 in one store, read in that order.
    ok(1, "CREATE TABLE LR_SRC (ID INT)");
    for (int k = 0; k < 3; k++)
        ok(1, "INSERT INTO LR_SRC SELECT LEVEL + " + std::to_string(k * 1000) + " FROM DUAL CONNECT BY LEVEL <= 1000");
    auto from = [](int base) { return " SELECT ID + " + std::to_string(base) + ", MOD(ID, 97) FROM LR_SRC"; };
    RDBC* w = login(1, false);
    ASSERT_NE(w, nullptr);
    const Step steps[] = {
        {w, "INSERT INTO LR_K" + from(0), ""},
        // Row 2,000 takes the key of row 17: the unique key's error.
        {w, "INSERT INTO LR_K SELECT CASE WHEN ID = 2000 THEN 17 ELSE ID + 3000 END, 1 FROM LR_SRC", "[E13001]"},
        {w, "INSERT INTO LR_K" + from(10000), ""},
        {w, "COMMIT", ""},
        {w, "INSERT INTO LR_K" + from(20000), ""},
        {w, "ROLLBACK", ""},
        {nullptr, "INSERT INTO LR_N" + from(0), ""},
        // Row 2,100 fails the check.
        {nullptr, "INSERT INTO LR_N SELECT ID + 3000, CASE WHEN ID = 2100 THEN 9999 ELSE 1 END FROM LR_SRC", "[E"},
        {nullptr, "INSERT INTO LR_N" + from(10000), ""},
    };
    for (const Step& st : steps) run_step(st);
    dl_close(w);
    // A LOAD through node 1 with the key of row 5 in its middle: that row is
    // refused with a warning, the other 2,000 stored.
    std::string pieces;
    for (int p = 0; p < 20; p++) {
        std::vector<std::string> piece;
        for (int i = p * 100 + 1; i <= p * 100 + 100; i++)
            piece.push_back(std::to_string(30000 + i) + "," + std::to_string(i % 97) + ",");
        if (p == 10) piece.push_back("5,1,");
        pieces += load_piece(piece);
    }
    pieces += stream_end();
    ASSERT_TRUE(on(1));
    StreamRun r = run_stream(s[1], "LOAD TABLE LR_K FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ','",
                             0, pieces);
    ASSERT_FALSE(r.closed) << c.dump();
    EXPECT_EQ(wire_error(r.reply), "");
    EXPECT_EQ(r.warnings().size(), 1u);

    // LR_K: rows 1..3,000, 10,001..13,000 and 30,001..32,000; LR_N: rows
    // 1..3,000 and 10,001..13,000; V = MOD(i, 97) of the i-th row of each.
    auto want = [](std::initializer_list<std::pair<int, int>> parts) {
        int64_t count = 0, ids = 0, vs = 0;
        for (auto [base, n] : parts)
            for (int i = 1; i <= n; i++) {
                count++;
                ids += base + i;
                vs += i % 97;
            }
        return std::to_string(count) + "," + std::to_string(ids) + "," + std::to_string(vs) + ";";
    };
    const std::string k_want = want({{0, 3000}, {10000, 3000}, {30000, 2000}});
    const std::string n_want = want({{0, 3000}, {10000, 3000}});
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID), SUM(V) FROM LR_K"), k_want) << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID), SUM(V) FROM LR_K WHERE ID > 0"), k_want) << "node " << n;
        EXPECT_EQ(rows(n, "SELECT V FROM LR_K WHERE ID IN (17, 5, 3017, 30101) ORDER BY ID"), "5;17;4;")
            << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID), SUM(V) FROM LR_N"), n_want) << "node " << n;
    }
    ASSERT_NO_FATAL_FAILURE(stop_and_compare());
}

// Major copies rotate over the nodes: node 1's INSERT ... SELECT posts each
// full batch's calls to nodes 2 and 3 and reads and queues the next rows
// while they store it. PL_K has one store, its major copy on node 2 or 3, so
// its batches are 200 rows each: a duplicate key in the second batch and a
// failing CHECK in the third, which is queued while the second is still in
// flight, end the statement with the duplicate's error (the earlier row),
// and none of its rows stays. Its transaction goes on with loads of several
// batches into PL_K and into PL_P (6 partitions: two stores a node, two
// calls a node in each batch) and commits; then an autocommit load into PL_P
// fails by its CHECK after several batches. Every node reads the same rows
// by a scan, by the key and by point reads, and the store comparator finds
// every copy equal.
TEST_F(ClusterBulkRemoteE2E, PipelinedBatchesThroughNode1RaiseTheEarlierRowsErrorAndKeepEveryCopyEqual) {
    ASSERT_NO_FATAL_FAILURE(cluster_as({"MSQW", "MSQW", "SQW"}, "major_control_mode = 0;\r\n"));
    c.nodes[1]->srv.args = {"--key-signal=a"};
    ASSERT_NO_FATAL_FAILURE(boot());
    std::string major;
    for (int i = 0; i < 6 && major != "2;" && major != "3;"; i++) {
        if (i) ok(1, "DROP TABLE PL_K");
        ok(1, "CREATE TABLE PL_K (ID INT PRIMARY KEY, V INT CHECK (V < 5000)) COPY NUMBER 3");
        major = rows(1, "SELECT G.NODE_ID1 FROM SYS_GSTORES G, SYS_TABLES T WHERE T.TABLE_NAME = 'PL_K' AND "
                        "G.GSTO_NO = T.GSTO_NO");
    }
    ASSERT_TRUE(major == "2;" || major == "3;") << major;
    ok(1, "CREATE TABLE PL_P (ID INT PRIMARY KEY, V INT CHECK (V < 5000)) PARTITION BY HASH (ID) PARTITIONS 6 "
          "COPY NUMBER 3");
    // The source: rows 1..3,000 in one store, read in that order.
    ok(1, "CREATE TABLE PL_SRC (ID INT)");
    for (int k = 0; k < 3; k++)
        ok(1, "INSERT INTO PL_SRC SELECT LEVEL + " + std::to_string(k * 1000) + " FROM DUAL CONNECT BY LEVEL <= 1000");
    ok(1, "INSERT INTO PL_K VALUES (17, 17)");
    auto from = [](int base) { return " SELECT ID + " + std::to_string(base) + ", MOD(ID, 97) FROM PL_SRC"; };
    RDBC* w = login(1, false);
    ASSERT_NE(w, nullptr);
    const Step steps[] = {
        // Row 350 (batch 2) takes key 17; row 450 (batch 3) fails the check.
        {w,
         "INSERT INTO PL_K SELECT CASE WHEN ID = 350 THEN 17 ELSE ID + 100000 END, CASE WHEN ID = 450 THEN 9999 "
         "ELSE 1 END FROM PL_SRC",
         "[E13001]"},
        {w, "INSERT INTO PL_K" + from(1000), ""},
        {w, "INSERT INTO PL_P" + from(0), ""},
        {w, "COMMIT", ""},
        {w, "INSERT INTO PL_P" + from(20000), ""},
        {w, "ROLLBACK", ""},
        // Row 2,100 fails the check, many batches in.
        {nullptr, "INSERT INTO PL_P SELECT ID + 3000, CASE WHEN ID = 2100 THEN 9999 ELSE 1 END FROM PL_SRC", "[E"},
        {nullptr, "INSERT INTO PL_P" + from(10000), ""},
    };
    for (const Step& st : steps) run_step(st);
    dl_close(w);
    // PL_K: row 17 and rows 1,001..4,000; PL_P: rows 1..3,000 and
    // 10,001..13,000; V = MOD(i, 97) of the i-th row of each.
    auto want = [](std::initializer_list<std::pair<int, int>> parts, int extra) {
        int64_t count = extra ? 1 : 0, ids = extra, vs = extra;
        for (auto [base, n] : parts)
            for (int i = 1; i <= n; i++) {
                count++;
                ids += base + i;
                vs += i % 97;
            }
        return std::to_string(count) + "," + std::to_string(ids) + "," + std::to_string(vs) + ";";
    };
    const std::string k_want = want({{1000, 3000}}, 17);
    const std::string p_want = want({{0, 3000}, {10000, 3000}}, 0);
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID), SUM(V) FROM PL_K"), k_want) << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID), SUM(V) FROM PL_K WHERE ID > 0"), k_want) << "node " << n;
        EXPECT_EQ(rows(n, "SELECT V FROM PL_K WHERE ID IN (17, 1001, 2500, 100350) ORDER BY ID"), "17;1;45;")
            << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID), SUM(V) FROM PL_P"), p_want) << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID), SUM(V) FROM PL_P WHERE ID > 0"), p_want) << "node " << n;
        EXPECT_EQ(rows(n, "SELECT V FROM PL_P WHERE ID IN (1, 2999, 10500, 23000) ORDER BY ID"), "1;89;15;")
            << "node " << n;
    }
    ASSERT_NO_FATAL_FAILURE(stop_and_compare());
}

// Major copies rotate over the nodes: an IMPORT REPLACE from a query
// through node 1 of 120,000 rows into a table of 6 partitions, whose full
// batches tasks store beside the query, the batches of up to four
// partitions at once, while node 3's part of every batch stops after 3,000
// rows (the test hook LM_TEST_IMPORT_SHORT): each partition's rows are
// several batches on those tasks, each cut back and the next store
// appended there. Every node reads every row once, by a scan and by the
// index built after the load; every copy of a global store has one change
// number; the store comparator finds every copy equal.
TEST_F(ClusterBulkRemoteE2E, BatchesOfSeveralPartitionsStoredAtOnceThroughNode1KeepEveryCopyEqual) {
    ASSERT_NO_FATAL_FAILURE(rotating());
    c.nodes[2]->srv.env.push_back("LM_TEST_IMPORT_SHORT=3000");
    ASSERT_NO_FATAL_FAILURE(boot());
    ok(1, "CREATE TABLE BA_S (ID INT)");
    ok(1, "INSERT INTO BA_S SELECT LEVEL FROM DUAL CONNECT BY LEVEL <= 1000");
    ok(1, "CREATE TABLE BA_T (ID INT, N INT) PARTITION BY HASH (ID) PARTITIONS 6 COPY NUMBER 3");
    ok(1, "CREATE INDEX BA_T_N ON BA_T (N)");
    const int total = 120000;
    ok(1, "IMPORT REPLACE TABLE BA_T FROM SELECT A.ID + (B.ID - 1) * 1000, MOD(A.ID + (B.ID - 1) * 1000, 97) FROM "
          "BA_S A, BA_S B WHERE B.ID <= " + std::to_string(total / 1000));

    int64_t ns = 0, n5 = 0, n5_ids = 0;
    for (int i = 1; i <= total; i++) {
        ns += i % 97;
        if (i % 97 == 5) {
            n5++;
            n5_ids += i;
        }
    }
    const std::string all = std::to_string(total) + "," + std::to_string((int64_t)total * (total + 1) / 2) + "," +
                            std::to_string(ns) + ";";
    const std::string fives = std::to_string(n5) + "," + std::to_string(n5_ids) + ";";
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID), SUM(N) FROM BA_T"), all) << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(DISTINCT ID) FROM BA_T"), std::to_string(total) + ";") << "node " << n;
        EXPECT_EQ(rows(n, "SELECT /*+ INDEX(BA_T BA_T_N) */ COUNT(*), SUM(ID) FROM BA_T WHERE N = 5"), fives)
            << "node " << n;
    }
    ASSERT_NO_FATAL_FAILURE(expect_one_change_number_a_store());
    ASSERT_NO_FATAL_FAILURE(stop_and_compare());
}

// Major copies rotate over the nodes: loads through node 1 into a keyed
// table of 6 partitions, whose rows' key look-ups go to every node, a batch
// of rows in one request a node. Each duplicate is found as a row at a time
// finds it: against a stored row, within one batch of rows (the later row
// is the duplicate) and across batches. An INSERT ... SELECT meeting one
// fails with 13001 and keeps none of its rows; an IMPORT refuses just that
// row, by its number, and stores the others. Every node reads the rows by
// a scan and by the key, a later INSERT of a loaded key fails, and the
// store comparator finds every copy equal.
TEST_F(ClusterBulkRemoteE2E, KeyedLoadsThroughNode1FindEachDuplicateAsARowAtATimeDoes) {
    ASSERT_NO_FATAL_FAILURE(rotating());
    ASSERT_NO_FATAL_FAILURE(boot());
    ok(1, "CREATE TABLE KD (ID INT PRIMARY KEY, V INT) PARTITION BY HASH (ID) PARTITIONS 6 COPY NUMBER 3");
    ok(1, "CREATE TABLE KD_SRC (ID INT)");
    for (int k = 0; k < 3; k++)
        ok(1, "INSERT INTO KD_SRC SELECT LEVEL + " + std::to_string(k * 1000) + " FROM DUAL CONNECT BY LEVEL <= 1000");
    // Rows 1..3,000: the statement's batches are of 1,024 rows at most.
    ok(1, "INSERT INTO KD SELECT ID, MOD(ID, 97) FROM KD_SRC");
    const Step steps[] = {
        {nullptr, "INSERT INTO KD SELECT CASE WHEN ID = 2500 THEN 17 ELSE ID + 10000 END, 1 FROM KD_SRC", "[E13001]"},
        {nullptr, "INSERT INTO KD SELECT CASE WHEN ID = 12 THEN 20011 ELSE ID + 20000 END, 1 FROM KD_SRC", "[E13001]"},
        {nullptr, "INSERT INTO KD SELECT CASE WHEN ID = 2900 THEN 30005 ELSE ID + 30000 END, 1 FROM KD_SRC",
         "[E13001]"},
    };
    for (const Step& st : steps) run_step(st);
    RDBC* one = on(1);
    ASSERT_NE(one, nullptr) << c.dump();
    DBLkResult* res = dl_direct_execute(
        one, "IMPORT TABLE KD FROM SELECT CASE WHEN ID = 2500 THEN 17 WHEN ID = 12 THEN 40011 WHEN ID = 2900 THEN "
              "40005 ELSE ID + 40000 END, MOD(ID, 97) FROM (SELECT ID FROM KD_SRC ORDER BY ID)");
    ASSERT_EQ(res->ok, 1) << (res->err_text ? res->err_text : "");
    std::string msgs;
    for (int i = 0; i < res->msg_num; i++) msgs += std::string(res->msgs[i]) + "\n";
    for (const char* want : {"row 12 refused: ", "row 2500 refused: ", "row 2900 refused: ",
                             "import 2997 rows stored, 3 rows refused"})
        EXPECT_NE(msgs.find(want), std::string::npos) << want << "\n" << msgs;
    EXPECT_EQ(msgs.find("row 11 refused"), std::string::npos) << msgs;
    EXPECT_EQ(msgs.find("row 5 refused"), std::string::npos) << msgs;
    // Rows 1..3,000 and 40,001..43,000 less 40,012, 42,500 and 42,900.
    int64_t count = 0, ids = 0, vs = 0;
    for (int i = 1; i <= 3000; i++) {
        count++;
        ids += i;
        vs += i % 97;
        if (i == 12 || i == 2500 || i == 2900) continue;
        count++;
        ids += 40000 + i;
        vs += i % 97;
    }
    const std::string want = std::to_string(count) + "," + std::to_string(ids) + "," + std::to_string(vs) + ";";
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID), SUM(V) FROM KD"), want) << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(ID), SUM(V) FROM KD WHERE ID > 0"), want) << "node " << n;
        EXPECT_EQ(rows(n, "SELECT V FROM KD WHERE ID IN (17, 40011, 40005, 42500) ORDER BY ID"), "17;5;11;")
            << "node " << n;
    }
    run_step({nullptr, "INSERT INTO KD VALUES (42999, 1)", "[E13001]"});
    ASSERT_NO_FATAL_FAILURE(stop_and_compare());
}

TEST_F(ClusterBulkRemoteE2E, LoadWhileACopyNodeIsDownIsRepairedOnItsReturn) {
    load_while_a_copy_node_is_down("BD_LD", "(ID INT, N INT)");
}

// With the key, the returning node's start also rolls back its unfinished
// proxy of a committed catalog change (the key's index-partition row): its
// copy of that catalog store loses the row while its change number climbs
// to the major's, and must be shipped on the return all the same.
TEST_F(ClusterBulkRemoteE2E, LoadWithAKeyWhileACopyNodeIsDownIsRepairedOnItsReturn) {
    load_while_a_copy_node_is_down("BD_LK", "(ID INT PRIMARY KEY, N INT)");
}

// A node killed while a transaction that changed its copies committed, the
// commit record of its part (its proxy) still in its redo buffer, the
// change records on its disk: the client was told of the commit. On its
// return the node's start finds the proxy unfinished and asks the root's
// node, which remembers its commits with proxies: the proxy is kept, not
// rolled back, and the copies stay equal.
TEST_F(ClusterBulkRemoteE2E, ACommitWhoseRecordAKillLostOnACopyNodeIsKeptOnItsReturn) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    ASSERT_NO_FATAL_FAILURE(rotating());
    const std::string hold = c.nodes[2]->srv.root + "/redo_hold";
    c.nodes[2]->srv.env.push_back("LM_TEST_REDO_HOLD=" + hold);
    ASSERT_NO_FATAL_FAILURE(boot());
    ASSERT_EQ(run(1, "CREATE TABLE BD_RJ (ID INT, N INT)"), "") << c.dump();
    ASSERT_EQ(run(1, "CREATE TABLE BD_RJ_FLUSH (ID INT)"), "");
    ASSERT_EQ(run(1, "INSERT INTO BD_RJ SELECT LEVEL, 0 FROM DUAL CONNECT BY LEVEL <= 200"), "") << c.dump();
    ASSERT_EQ(rows(3, "SELECT COUNT(*), SUM(N) FROM BD_RJ"), "200,0;");

    // The change from node 1 (the root); node 3 holds a copy of the
    // table's store (three copies on three nodes), so a proxy there.
    ASSERT_EQ(run(1, "BEGIN"), "");
    ASSERT_EQ(run(1, "UPDATE BD_RJ SET N = N + 1"), "");
    // And new rows: their count records are lost with the commit record, so
    // the start that keeps the proxy counts the store's rows again.
    ASSERT_EQ(run(1, "INSERT INTO BD_RJ SELECT 200 + LEVEL, 0 FROM DUAL CONNECT BY LEVEL <= 50"), "");
    // A strict commit through node 3 writes its redo up to its own record:
    // the proxy's change records are on node 3's disk.
    ASSERT_EQ(run(3, "SET STRICT_COMMIT TO TRUE"), "");
    ASSERT_EQ(run(3, "INSERT INTO BD_RJ_FLUSH VALUES (1)"), "") << c.dump();
    // From here node 3 writes no redo: the proxy's commit record stays in
    // its buffer, and the commit (not strict) is acknowledged all the same.
    FILE* f = fopen(hold.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    ASSERT_EQ(run(1, "COMMIT"), "") << c.dump();
    close_all();
    c.signal(3, SIGKILL);
    c.wait_exit(3, 60);
    unlink(hold.c_str());
    ASSERT_TRUE(c.wait_text(1, "On node(3) dead done.", 180)) << c.dump();
    EXPECT_EQ(rows(1, "SELECT COUNT(*), SUM(N) FROM BD_RJ"), "250,200;");

    ASSERT_TRUE(c.start(3));
    ASSERT_NO_FATAL_FAILURE(started({3}, 240));
    const std::string trace = new_log(3, "TRACE.LOG");
    EXPECT_NE(trace.find("kept: its root (node 1,"), std::string::npos) << trace;
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT COUNT(*), SUM(N) FROM BD_RJ"), "250,200;") << "node " << n;
        // COUNT(*) alone reads the stores' row counters.
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM BD_RJ"), "250;") << "node " << n;
    }
    // The comparator holds every copy's row counter against its rows.
    ASSERT_NO_FATAL_FAILURE(stop_and_compare());
}

}  // namespace
