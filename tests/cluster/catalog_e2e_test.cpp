// Three real servers with one master serve one cluster catalog: node 1
// (roles MSQW) masters every global store, nodes 2 and 3 (SQW) join it,
// major_control_mode 1 keeps every store's major copy on node 1. Each node
// starts without a database, so the system database can be made once only,
// on node 1. Every wait has a deadline; a failure shows every node's console
// and log tails.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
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

// The first reply byte of a login, or the whole refusal ("F", length, text).
std::string try_login(int port, const std::string& user, const std::string& password) {
    RawConn k;
    if (!k.open(port)) return "<no connection>";
    k.put("login database=SYSTEM user='" + user + "' password='" + password + "' version='201'" +
          std::string(1, '\0'));
    std::string r = k.get(1);
    if (r == "F") {
        std::string len = k.get(4);
        if (len.size() == 4) {
            uint32_t n = (uint8_t)len[0] << 24 | (uint8_t)len[1] << 16 | (uint8_t)len[2] << 8 | (uint8_t)len[3];
            r += k.get(n);
        }
    }
    return r;
}

class ClusterCatalogE2E : public ClusterE2E {
  protected:
    using ClusterE2E::ClusterE2E;
    RDBC* dba = nullptr;  // the DBA's session on the node a test chose

    // The security officer's password, too, for the nodes' first start.
    void SetUp() override {
        ClusterE2E::SetUp();
        setenv("LUMO_SYSSSO_PASSWORD", kSsoPassword, 1);
    }
    void TearDown() override {
        if (dba) dl_close(dba);
        unsetenv("LUMO_SYSSSO_PASSWORD");
        ClusterE2E::TearDown();
    }
    static constexpr const char* kSsoPassword = "Sso of the cluster 1";
    RDBC* sso(int n) const {
        return dl_login("127.0.0.1", (short)c.nodes[(size_t)n - 1]->srv.port, "SYSTEM", "SYSSSO", kSsoPassword,
                        "UTF8", nullptr, nullptr, 0, true, true);
    }

    void make(const std::string& extra = "") {
        c.fresh = true;
        ASSERT_NO_FATAL_FAILURE(c.make(3, {}, "major_control_mode = 1;\r\ntransaction_model = 1;\r\n" + extra, 60));
    }
    // The trees made and the first start, or a shared cluster as it runs.
    void start() {
        if (shared_running()) return;
        ASSERT_NO_FATAL_FAILURE(make());
        ASSERT_NO_FATAL_FAILURE(first_start());
    }
    // SHUTDOWN through node 1 stops every node together, each with status 3.
    void halt() {
        if (dba) dl_close(dba);
        dba = login(1);
        ASSERT_NE(dba, nullptr) << c.dump();
        wire_call(dba, "SHUTDOWN IMMEDIATE");
        dl_close(dba);
        dba = nullptr;
        for (int n = 1; n <= 3; n++) EXPECT_EQ(c.wait_exit(n, 120), 3) << "node " << n << "\n" << c.dump();
    }
    std::string run(const std::string& sql) {
        std::vector<WireMsg> reply = wire_call(dba, sql);
        return wire_error(reply);
    }
    void ok(const std::string& sql) { ASSERT_EQ(run(sql), "") << sql; }
    std::string rows(const std::string& sql) { return wire_rows(wire_call(dba, sql)); }
};

// The cases that share one running cluster, each with tables of its own;
// the one that halts it comes last.
class ClusterCatalogSharedE2E : public ClusterCatalogE2E {
  protected:
    static inline LoopCluster* shared = nullptr;
    ClusterCatalogSharedE2E() : ClusterCatalogE2E(shared) {}
    static void TearDownTestSuite() { end_shared(shared); }
};

// Cold start, restart of all nodes and of node 3 alone, and a late join:
// the system database is made once, on node 1, and never again, and the
// late joiner takes the encryptors made while it was down.
TEST_F(ClusterCatalogE2E, ColdStartRestartsAndALateJoinMakeTheSystemDatabaseOnce) {
    ASSERT_NO_FATAL_FAILURE(make());
    ASSERT_NO_FATAL_FAILURE(first_start());
    EXPECT_EQ(count_of(c.out(1), "Create system database..."), 1) << c.dump();
    for (int n = 2; n <= 3; n++) {
        EXPECT_EQ(count_of(c.out(n), "Create system database..."), 0) << "node " << n << "\n" << c.dump();
        EXPECT_NE(c.out(n).find("Open all system tables...ok"), std::string::npos) << c.dump();
    }
    ASSERT_NO_FATAL_FAILURE(halt());
    ASSERT_NO_FATAL_FAILURE(up({1, 2, 3}));
    for (int n = 1; n <= 3; n++)
        EXPECT_EQ(count_of(c.out(n), "Create system database..."), 0) << "node " << n << "\n" << c.dump();
    // Node 3 alone stops and joins the running cluster late; an encryptor
    // made meanwhile reaches it at its join.
    c.signal(3, SIGTERM);
    c.wait_exit(3, 60);
    RDBC* so1 = sso(1);
    ASSERT_NE(so1, nullptr) << c.dump();
    EXPECT_EQ(wire_error(wire_call(so1, "CREATE ENCRYPTOR 'LATE' BY 'made while node 3 was down'")), "");
    ASSERT_NO_FATAL_FAILURE(up({3}));
    EXPECT_NE(c.out(3).find("Join cluster ok."), std::string::npos) << c.dump();
    const std::string listed = "SELECT ID, NAME FROM SYS_ENCRYPTORS";
    std::string list = wire_rows(wire_call(so1, listed));
    EXPECT_NE(list.find(",LATE;"), std::string::npos) << list;
    dl_close(so1);
    RDBC* so3 = sso(3);
    ASSERT_NE(so3, nullptr) << c.dump();
    EXPECT_EQ(wire_rows(wire_call(so3, listed)), list);
    dl_close(so3);
    EXPECT_EQ(count_of(c.out(3), "Create system database..."), 0) << c.dump();
    // Every copy was current in the mount votes: none was cleaned up and no
    // store was left without a valid copy.
    EXPECT_EQ(c.log(1, "EVENT.LOG").find("MOUNT_ERR"), std::string::npos) << c.dump();
    down_all();
}

// DDL and inserts through node 1: each store has a copy on every node, the
// major one on node 1; a login on a node whose catalog reads need the major
// copies on node 1 (committed reads of a local copy are off) reads them
// there through the remote scans and is accepted, never answered as a wrong
// user or a missing database, and never hangs.
TEST_F(ClusterCatalogSharedE2E, DdlThroughTheMasterAndALoginElsewhereReadsItsCatalog) {
    ASSERT_NO_FATAL_FAILURE(start());
    dba = login(1);
    ASSERT_NE(dba, nullptr) << c.dump();
    ok("CREATE TABLE T (ID INT PRIMARY KEY, V VARCHAR(1000))");
    ok("CREATE INDEX T_V ON T (V)");
    // Enough rows of long values to grow the heap's store chain and split
    // the index lets.
    std::string pad(600, 'p');
    for (int b = 0; b < 20; b++) {
        std::string values;
        for (int i = 0; i < 100; i++) {
            int id = b * 100 + i;
            values += (i ? "," : "") + std::string("(") + std::to_string(id) + ",'" + std::to_string(id) + pad + "')";
        }
        ok("INSERT INTO T VALUES " + values);
    }
    EXPECT_EQ(rows("SELECT COUNT(*) FROM T"), "2000;");
    // Every store listed: its copies (STORE_NUM) and their nodes (NODE_ID1 to 3).
    std::string stores = rows("SHOW GSTORES");
    EXPECT_FALSE(stores.empty());
    int replicated = 0;
    for (size_t at = 0, end; (end = stores.find(';', at)) != std::string::npos; at = end + 1) {
        std::vector<std::string> f;
        std::string row = stores.substr(at, end - at);
        for (size_t p = 0, q; p <= row.size(); p = q + 1) {
            q = row.find(',', p);
            if (q == std::string::npos) q = row.size();
            f.push_back(row.substr(p, q - p));
        }
        ASSERT_EQ(f.size(), 12u) << row;
        // Three copies (heap, B-tree and LOB stores are kept in step on
        // every copy), the major one on node 1, the others on nodes 2 and 3;
        // a store of a kind whose changes do not travel keeps one copy.
        std::string others = f[7] < f[8] ? f[7] + " " + f[8] : f[8] + " " + f[7];
        std::string copies = f[5] + " " + f[6] + " " + others;
        EXPECT_TRUE(copies == "3 1 2 3" || copies == "1 1 0 0") << "store " << f[0] << ": " << row;
        if (copies == "3 1 2 3") replicated++;
    }
    EXPECT_GT(replicated, 2) << stores;
    ok("TRUNCATE TABLE T");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM T"), "0;");
    ok("DROP TABLE T");
    EXPECT_NE(run("SELECT COUNT(*) FROM T"), "");
    // A login on node 2 reads the catalog from stores held on node 1.
    std::string r = try_login(c.nodes[1]->srv.port, "SYSDBA", kClusterDbaPassword);
    EXPECT_EQ(r, "K") << c.dump();
}

// Node 3 killed while node 1 runs DDL: the survivors run the recovery with
// the lock, batch-call and listener steps bound, and node 3 rejoins.
TEST_F(ClusterCatalogE2E, ANodeKilledDuringDdlIsRecoveredAndRejoins) {
    ASSERT_NO_FATAL_FAILURE(make());
    ASSERT_NO_FATAL_FAILURE(first_start());
    dba = login(1);
    ASSERT_NE(dba, nullptr) << c.dump();
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    std::thread ddl([&] {
        // The client library allocates in the thread's own context.
        lm_test_attach_thread(1);
        RDBC* s = login(1);
        if (!s) return lm_test_detach_thread();
        for (int i = 0; !stop && i < 400; i++) {
            std::string t = "K" + std::to_string(i);
            wire_call(s, "CREATE TABLE " + t + " (A INT PRIMARY KEY, B VARCHAR(20))");
            wire_call(s, "DROP TABLE " + t);
            done++;
        }
        dl_close(s);
        lm_test_detach_thread();
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.signal(3, SIGKILL);
    EXPECT_TRUE(c.wait_text(1, "On node(3) dead done.", 180)) << c.dump();
    stop = true;
    ddl.join();
    const std::string events = c.log(1, "EVENT.LOG");
    const std::string trace = c.log(1, "TRACE.LOG");
    for (const char* step : {"release_node_glocks", "lock_on_node_dead", "rbc_on_node_dead", "rnt_on_node_dead"}) {
        EXPECT_NE(events.find(step), std::string::npos) << step << "\n" << c.dump();
        EXPECT_EQ(trace.find(std::string("node 3 recovery: ") + step + " is not built"), std::string::npos)
            << step << "\n" << c.dump();
    }
    // Node 1 still serves DDL, and node 3 comes back.
    ok("CREATE TABLE AFTER_DEATH (A INT)");
    ok("DROP TABLE AFTER_DEATH");
    ASSERT_NO_FATAL_FAILURE(up({3}));
    EXPECT_NE(c.out(3).find("Join cluster ok."), std::string::npos) << c.dump();
    down_all();
}

// SET of a lumo.ini parameter on node 1 reaches the lumo.ini of every alive
// node, ON NODE 2 only node 2's; a dead node keeps its value.
TEST_F(ClusterCatalogE2E, SetOfAParameterReachesTheOtherNodes) {
    ASSERT_NO_FATAL_FAILURE(make());
    ASSERT_NO_FATAL_FAILURE(first_start());
    dba = login(1);
    ASSERT_NE(dba, nullptr) << c.dump();
    auto ini = [&](int n) { return read_file(c.nodes[(size_t)n - 1]->srv.root + "/SETUP/lumo.ini", ""); };
    auto wait_ini = [&](int n, const std::string& text) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (ini(n).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    ok("SET max_idle_time TO 4321");
    for (int n = 1; n <= 3; n++) EXPECT_TRUE(wait_ini(n, "max_idle_time = 4321;")) << "node " << n << "\n" << ini(n);
    ok("SET max_idle_time TO 1234 ON NODE 2");
    EXPECT_TRUE(wait_ini(2, "max_idle_time = 1234;")) << ini(2);
    // The change to node 2 alone was posted after the change to all: once it
    // landed, a change that was to reach nodes 1 and 3 as well would have.
    EXPECT_NE(ini(1).find("max_idle_time = 4321;"), std::string::npos) << ini(1);
    EXPECT_NE(ini(3).find("max_idle_time = 4321;"), std::string::npos) << ini(3);
    // Node 3 dies; a change made meanwhile does not reach it.
    c.signal(3, SIGKILL);
    ASSERT_TRUE(c.wait_text(1, "On node(3) dead done.", 180)) << c.dump();
    ok("SET max_idle_time TO 999");
    EXPECT_TRUE(wait_ini(2, "max_idle_time = 999;")) << ini(2);
    EXPECT_NE(ini(3).find("max_idle_time = 4321;"), std::string::npos) << ini(3);
    down_all();
}

// ALTER TABLE through one node of a table the others have loaded: once it
// answers, every node inserts and selects by the new definition (an added,
// a renamed and a dropped column); an ALTER that fails after it changed the
// catalog leaves the old definition on every node.
TEST_F(ClusterCatalogSharedE2E, AlterTableThroughOneNodeIsSeenByEveryNode) {
    ASSERT_NO_FATAL_FAILURE(start());
    RDBC* s[4] = {nullptr, login(1), login(2), login(3)};
    for (int n = 1; n <= 3; n++) ASSERT_NE(s[n], nullptr) << "node " << n << "\n" << c.dump();
    auto on = [&](int n, const std::string& sql) { return wire_error(wire_call(s[n], sql)); };
    auto rows_on = [&](int n, const std::string& sql) { return wire_rows(wire_call(s[n], sql)); };
    ASSERT_EQ(on(2, "CREATE TABLE AL (ID INT PRIMARY KEY, V VARCHAR(20))"), "") << c.dump();
    ASSERT_EQ(on(2, "INSERT INTO AL VALUES (1, 'a'), (2, 'b')"), "");
    // Nodes 1 and 3 load the table (and listen to its notices).
    for (int n : {1, 3}) EXPECT_EQ(rows_on(n, "SELECT COUNT(*) FROM AL"), "2;") << "node " << n;

    ASSERT_EQ(on(2, "ALTER TABLE AL ADD W INT"), "") << c.dump();
    for (int n : {1, 3})
        EXPECT_EQ(on(n, "INSERT INTO AL VALUES (" + std::to_string(10 + n) + ", 'n', " + std::to_string(n) + ")"), "")
            << "node " << n;
    for (int n = 1; n <= 3; n++)
        EXPECT_EQ(rows_on(n, "SELECT ID, W FROM AL ORDER BY ID"), "1,-;2,-;11,1;13,3;") << "node " << n;

    ASSERT_EQ(on(2, "ALTER TABLE AL RENAME COLUMN W TO X"), "") << c.dump();
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows_on(n, "SELECT X FROM AL WHERE ID = 11"), "1;") << "node " << n;
        EXPECT_NE(on(n, "SELECT W FROM AL"), "") << "node " << n;
    }

    // A dropped column copies the rows to new stores: whatever it answers,
    // every node holds the definition the answer tells of.
    bool dropped = on(2, "ALTER TABLE AL DROP COLUMN X").empty();
    const std::string tail = dropped ? "" : ", 0";
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(on(n, "INSERT INTO AL VALUES (" + std::to_string(20 + n) + ", 'd'" + tail + ")"), "")
            << "node " << n << (dropped ? " (dropped)" : " (kept)");
        EXPECT_EQ(on(n, "SELECT X FROM AL").empty(), !dropped) << "node " << n;
    }
    for (int n = 1; n <= 3; n++)
        EXPECT_EQ(rows_on(n, "SELECT ID, V FROM AL WHERE ID > 20 ORDER BY ID"), "21,d;22,d;23,d;") << "node " << n;

    // The column is added and the rows copied before the unique key finds
    // the duplicates: the statement fails and the catalog is rolled back.
    EXPECT_NE(on(2, "ALTER TABLE AL ADD Y INT DEFAULT 7 UNIQUE"), "");
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(on(n, "INSERT INTO AL VALUES (" + std::to_string(30 + n) + ", 'f'" + tail + ")"), "")
            << "node " << n;
        EXPECT_NE(on(n, "SELECT Y FROM AL"), "") << "node " << n;
    }
    for (int n = 1; n <= 3; n++)
        EXPECT_EQ(rows_on(n, "SELECT COUNT(*) FROM AL WHERE ID > 30"), "3;") << "node " << n;

    // A table made through node 3, altered through node 1.
    ASSERT_EQ(on(3, "CREATE TABLE B3 (A INT, B INT)"), "") << c.dump();
    EXPECT_EQ(rows_on(1, "SELECT COUNT(*) FROM SYS_COLUMNS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES "
                         "WHERE TABLE_NAME = 'B3')"),
              "2;");
    EXPECT_EQ(on(1, "ALTER TABLE B3 ADD C INT"), "") << c.dump();
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(on(n, "INSERT INTO B3 VALUES (" + std::to_string(n) + ", 0, " + std::to_string(n) + ")"), "")
            << "node " << n;
        EXPECT_EQ(rows_on(n, "SELECT COUNT(*) FROM SYS_COLUMNS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES "
                             "WHERE TABLE_NAME = 'B3')"),
                  "3;")
            << "node " << n;
    }
    EXPECT_EQ(rows_on(2, "SELECT A, C FROM B3 ORDER BY A"), "1,1;2,2;3,3;");
    for (int n = 1; n <= 3; n++) dl_close(s[n]);
}

// An interval table held open by every node grows through node 1; nodes 2
// and 3 then write into that new interval and beyond it. Every node knows
// each partition at once: one partition per interval, the same list and
// the same rows in each partition through every node.
TEST_F(ClusterCatalogSharedE2E, IntervalPartitionAddedThroughOneNodeIsUsedByEveryNode) {
    ASSERT_NO_FATAL_FAILURE(start());
    RDBC* s[4] = {nullptr, login(1), login(2), login(3)};
    for (int n = 1; n <= 3; n++) ASSERT_NE(s[n], nullptr) << "node " << n << "\n" << c.dump();
    struct Close {
        RDBC** s;
        ~Close() {
            for (int n = 1; n <= 3; n++)
                if (s[n]) dl_close(s[n]);
        }
    } close{s};
    auto on = [&](int n, const std::string& sql) { return wire_error(wire_call(s[n], sql)); };
    auto rows_on = [&](int n, const std::string& sql) { return wire_rows(wire_call(s[n], sql)); };
    ASSERT_EQ(on(1, "CREATE TABLE IVP (K DATE, V INT) PARTITION BY RANGE (K) INTERVAL 1 DAY PARTITIONS "
                    "(A VALUES LESS THAN ('2020-01-01'))"),
              "")
        << c.dump();
    ASSERT_EQ(on(1, "INSERT INTO IVP VALUES ('2019-12-31', 0)"), "");
    for (int n : {2, 3}) ASSERT_EQ(rows_on(n, "SELECT COUNT(*) FROM IVP"), "1;") << "node " << n;

    // (node, key): node 1 adds the partition of 5 January; the others write
    // in it and add those of 7 and 9 January, each through both.
    const std::pair<int, const char*> inserts[] = {{1, "2020-01-05"}, {2, "2020-01-05"}, {3, "2020-01-05"},
                                                   {2, "2020-01-07"}, {3, "2020-01-07"}, {3, "2020-01-09"},
                                                   {2, "2020-01-09"}, {1, "2020-01-07"}};
    int v = 1;
    for (const auto& [n, k] : inserts) {
        std::string sql = "INSERT INTO IVP VALUES ('" + std::string(k) + "', " + std::to_string(v++) + ")";
        EXPECT_EQ(on(n, sql), "") << "node " << n << ": " << sql << "\n" << c.dump();
    }
    const std::string parts = "SELECT PARTI_NAME FROM SYS_PARTIS WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES "
                              "WHERE TABLE_NAME = 'IVP') ORDER BY PARTI_NO";
    const std::string names = rows_on(1, parts);
    EXPECT_EQ(rows_on(1, "SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_NAME = 'IVP'"), "4;") << names << c.dump();
    EXPECT_EQ(rows_on(1, "SELECT COUNT(DISTINCT PARTI_VAL) FROM SYS_PARTIS WHERE TABLE_ID = (SELECT TABLE_ID FROM "
                         "SYS_TABLES WHERE TABLE_NAME = 'IVP')"),
              "4;");
    std::vector<std::string> list;
    for (size_t at = 0, end; (end = names.find(';', at)) != std::string::npos; at = end + 1)
        list.push_back(names.substr(at, end - at));
    ASSERT_EQ(list.size(), 4u) << names;
    // Per partition, as each node's own partition map reads it: 0 | 1 2 3 |
    // 4 5 8 | 6 7.
    const char* const want[] = {"0;", "1;2;3;", "4;5;8;", "6;7;"};
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows_on(n, parts), names) << "node " << n << c.dump();
        EXPECT_EQ(rows_on(n, "SELECT COUNT(*), SUM(V) FROM IVP"), "9,36;") << "node " << n;
        for (size_t p = 0; p < list.size(); p++)
            EXPECT_EQ(rows_on(n, "SELECT V FROM IVP PARTITION (" + list[p] + ") ORDER BY V"), want[p])
                << "node " << n << ", partition " << list[p];
    }
    std::string why;
    EXPECT_TRUE(copies_valid(1, 120, &why)) << why << "\n" << c.dump();
}

// Through any node: the store report of the cluster answers the same
// records as through the master; an encryptor made through node 2 is made
// on the master and entered under the same id on every node, and a table
// bound to it through node 3 is changed and read through every node after
// its blocks were written enciphered.
TEST_F(ClusterCatalogSharedE2E, StoreReportAndEncryptorsThroughAnyNode) {
    ASSERT_NO_FATAL_FAILURE(start());
    RDBC* s[4] = {nullptr, login(1), login(2), login(3)};
    for (int n = 1; n <= 3; n++) ASSERT_NE(s[n], nullptr) << "node " << n << "\n" << c.dump();
    auto on = [&](int n, const std::string& sql) { return wire_error(wire_call(s[n], sql)); };
    auto rows_on = [&](int n, const std::string& sql) { return wire_rows(wire_call(s[n], sql)); };
    ASSERT_EQ(on(1, "CREATE TABLE GS (ID INT PRIMARY KEY, V VARCHAR(20))"), "") << c.dump();
    const std::string count = "SELECT COUNT(*) FROM SYS_GSTORES";
    std::string all = rows_on(1, count);
    ASSERT_NE(all, "0;");
    size_t shown = wire_split_rows(rows_on(1, "SHOW GSTORES")).size();
    for (int n : {2, 3}) {
        EXPECT_EQ(rows_on(n, count), all) << "node " << n;
        EXPECT_EQ(wire_split_rows(rows_on(n, "SHOW GSTORES")).size(), shown) << "node " << n;
    }

    RDBC* so[4] = {nullptr, sso(1), sso(2), sso(3)};
    for (int n = 1; n <= 3; n++) ASSERT_NE(so[n], nullptr) << "node " << n << "\n" << c.dump();
    ASSERT_EQ(wire_error(wire_call(so[2], "CREATE ENCRYPTOR 'ENC2' BY 'the key of node two'")), "") << c.dump();
    // The name is in use on the master, whichever node asks.
    EXPECT_NE(wire_error(wire_call(so[3], "CREATE ENCRYPTOR 'ENC2' BY 'another key'")), "");
    const std::string listed = "SELECT ID, NAME FROM SYS_ENCRYPTORS WHERE NAME LIKE 'ENC%'";
    std::string entry = wire_rows(wire_call(so[1], listed));
    EXPECT_NE(entry.find(",ENC2;"), std::string::npos) << entry;
    for (int n : {2, 3}) EXPECT_EQ(wire_rows(wire_call(so[n], listed)), entry) << "node " << n;

    ASSERT_EQ(on(3, "CREATE TABLE EN (ID INT PRIMARY KEY, V VARCHAR(200))"), "") << c.dump();
    ASSERT_EQ(on(3, "INSERT INTO EN VALUES (1, 'before'), (2, 'before')"), "");
    ASSERT_EQ(on(3, "ENCRYPT TABLE EN BY 'ENC2'"), "") << c.dump();
    EXPECT_EQ(rows_on(1, "SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME = 'EN' AND ENCRY_ID = " +
                             entry.substr(0, entry.find(','))),
              "1;");
    for (int n = 1; n <= 3; n++)
        EXPECT_EQ(on(n, "INSERT INTO EN VALUES (" + std::to_string(10 + n) + ", 'after')"), "") << "node " << n;
    for (int n = 1; n <= 3; n++) EXPECT_EQ(on(n, "CHECKPOINT"), "") << "node " << n;
    for (int n = 1; n <= 3; n++)
        EXPECT_EQ(rows_on(n, "SELECT ID, V FROM EN ORDER BY ID"), "1,before;2,before;11,after;12,after;13,after;")
            << "node " << n;
    for (int n = 1; n <= 3; n++) dl_close(s[n]), dl_close(so[n]);
}

// An encryptor made while node 3 cannot answer, paused or cut off from the
// master (node 2 still hears it), is made at once, without waiting for node
// 3's death; once node 3 is back it ends with the same list as the others
// (the master's catch-up), and a table bound to it through node 3 is written
// enciphered and read back the same through every node.
TEST_F(ClusterCatalogE2E, AnEncryptorMadeWhileANodeCannotAnswerReachesItOnceBack) {
    // Node 3 stays away a few seconds, far from its death (20 s).
    ASSERT_NO_FATAL_FAILURE(make("node_dead_delay = 10;\r\n"));
    const std::string cut_on = c.nodes[2]->srv.root + "/cut_from_master.on";
    c.faults(3, {"CUT_NODE=1", "SWITCH=" + cut_on});
    ASSERT_NO_FATAL_FAILURE(first_start());
    RDBC* s[4] = {nullptr, login(1), login(2), login(3)};
    RDBC* so[4] = {nullptr, sso(1), sso(2), sso(3)};
    for (int n = 1; n <= 3; n++) ASSERT_TRUE(s[n] && so[n]) << "node " << n << "\n" << c.dump();
    // A statement's error text, or its rows; a session the node closed is
    // an answer ("<closed>"), not the end of the test.
    auto answer = [&](RDBC* r, const std::string& sql, bool want_rows) -> std::string {
        try {
            std::vector<WireMsg> m = wire_call(r, sql);
            return want_rows ? wire_rows(m) : wire_error(m);
        } catch (...) {
            return "<closed>";
        }
    };
    auto on = [&](int n, const std::string& sql) { return answer(s[n], sql, false); };
    auto rows_on = [&](int n, const std::string& sql) { return answer(s[n], sql, true); };
    auto list_on = [&](int n) { return answer(so[n], "SELECT ID, NAME FROM SYS_ENCRYPTORS ORDER BY ID", true); };
    // A statement through node 3 needs the master: none is sent to it while
    // it is away.
    struct Case {
        bool pause;  // else cut
        const char* name;
        int through;        // the node the statement is sent to
        const char* first;  // the entry node 3 misses, as the master's trace names it
    };
    const Case cases[] = {{true, "ENC_PAUSED", 2, "2 to 2"}, {false, "ENC_CUT", 1, "3 to 3"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.pause) {
            c.signal(3, SIGSTOP);
        } else {
            FILE* f = fopen(cut_on.c_str(), "w");
            ASSERT_TRUE(f);
            fclose(f);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the switch is read every 20 ms
        }
        EXPECT_EQ(answer(so[k.through], std::string("CREATE ENCRYPTOR '") + k.name + "' BY 'a key made without node 3'",
                         false),
                  "")
            << c.dump();
        const std::string all = list_on(1);
        EXPECT_NE(all.find(std::string(",") + k.name + ";"), std::string::npos) << all;
        EXPECT_EQ(list_on(2), all);
        if (k.pause)
            c.signal(3, SIGCONT);
        else
            unlink(cut_on.c_str());
        std::string got3;
        for (int i = 0; i < 600 && got3 != all; i++) {
            got3 = list_on(3);
            if (got3 != all) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(got3, all) << c.dump();
        // It came by the master's catch-up, node 3 never counted dead.
        EXPECT_TRUE(c.wait_log(1, "TRACE.LOG", std::string("node 3 took the encryptors ") + k.first, 30)) << c.dump();
        EXPECT_EQ(c.out(1).find("Node 3 deaded."), std::string::npos) << c.dump();
    }
    // Through node 3: a table bound to an encryptor made while it was away,
    // its blocks written enciphered on every copy.
    ASSERT_EQ(on(3, "CREATE TABLE ENB (ID INT PRIMARY KEY, V VARCHAR(100))"), "") << c.dump();
    ASSERT_EQ(on(3, "INSERT INTO ENB VALUES (1, 'plain before')"), "");
    ASSERT_EQ(on(3, "ENCRYPT TABLE ENB BY 'ENC_CUT'"), "") << c.dump();
    const std::string id = answer(so[1], "SELECT ID FROM SYS_ENCRYPTORS WHERE NAME = 'ENC_CUT'", true);
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(on(n, "INSERT INTO ENB VALUES (" + std::to_string(10 + n) + ", 'enciphered')"), "") << "node " << n;
        EXPECT_EQ(rows_on(n, "SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME = 'ENB' AND ENCRY_ID = " +
                                 id.substr(0, id.find(';'))),
                  "1;")
            << "node " << n;
    }
    for (int n = 1; n <= 3; n++) EXPECT_EQ(on(n, "CHECKPOINT"), "") << "node " << n;
    const std::string want = "1,plain before;11,enciphered;12,enciphered;13,enciphered;";
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows_on(n, "SELECT ID, V FROM ENB ORDER BY ID"), want) << "node " << n;
        EXPECT_EQ(rows_on(n, "SELECT COUNT(*), SUM(ID) FROM ENB"), "4,37;") << "node " << n;
    }
    for (int n = 1; n <= 3; n++) dl_close(s[n]), dl_close(so[n]);
    ASSERT_TRUE(all_running()) << c.dump();
    stop_and_compare();
}

// Row changes through node 1 reach every copy: inserts that split the key
// index's lets, updates, deletes, a rolled-back transaction and a rollback
// to a savepoint; once the cluster is halted, the store comparator finds
// every global store's copies on nodes 1, 2 and 3 holding the same rows
// slot by slot.
TEST_F(ClusterCatalogSharedE2E, ChangesThroughTheMasterReachEveryCopy) {
    ASSERT_NO_FATAL_FAILURE(start());
    dba = login(1);
    ASSERT_NE(dba, nullptr) << c.dump();
    ok("CREATE TABLE R (ID INT PRIMARY KEY, V VARCHAR(400))");
    std::string pad(300, 'r');
    for (int b = 0; b < 6; b++) {
        std::string values;
        for (int i = 0; i < 100; i++) {
            int id = b * 100 + i;
            values += (i ? "," : "") + std::string("(") + std::to_string(id) + ",'" + std::to_string(id) + pad + "')";
        }
        ok("INSERT INTO R VALUES " + values);
    }
    ok("UPDATE R SET V = 'short' WHERE ID < 50");
    ok("DELETE FROM R WHERE ID >= 550");
    ok("BEGIN");
    ok("INSERT INTO R VALUES (1000, 'rolled back')");
    ok("ROLLBACK");
    ok("BEGIN");
    ok("INSERT INTO R VALUES (1001, 'kept')");
    ok("SAVEPOINT S1");
    ok("INSERT INTO R VALUES (1002, 'undone')");
    ok("ROLLBACK TO SAVEPOINT S1");
    ok("COMMIT");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM R"), "551;");
    // A copy a node's stop left behind (a shared cluster's earlier case may
    // have restarted one) is invalid until the master repairs it.
    std::string why;
    EXPECT_TRUE(copies_valid(1, 120, &why)) << why << "\n" << c.dump();
    ASSERT_NO_FATAL_FAILURE(halt());
    std::vector<std::string> roots;
    for (int n = 1; n <= 3; n++) roots.push_back(c.nodes[(size_t)n - 1]->srv.root);
    StoreComparison cmp = compare_stopped_nodes(roots);
    ASSERT_TRUE(cmp.ok) << cmp.error;
    EXPECT_GT(cmp.compared, 10);
    for (const std::string& p : cmp.problems()) ADD_FAILURE() << p;
}

}  // namespace
