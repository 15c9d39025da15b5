// Three real servers, two of them the master pair: node 1 (MSQW) is the
// active master, node 2 (MSQW, started with --key-signal) its partner, node
// 3 (SQW) a plain node. The active master keeps its partner in step, so a
// SIGKILL of node 1 under a write load leaves node 2 holding the global-store
// records and global-lock ownerships node 1 had; no acknowledged commit is
// lost, reads go on through node 2, and node 1 rejoins as its standby and
// serves, as does node 3 killed and started again from its own installation.
// LM_MASTER_PAIR_NODES=5 runs the same test on five nodes (nodes 3 to 5
// plain), which CI does not. Every wait has a deadline; a failure shows
// every node's console and log tails.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "runtime/test_hooks.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"

namespace {

// The number of nodes: 3, or 5 when LM_MASTER_PAIR_NODES says so.
int node_count() {
    const char* v = getenv("LM_MASTER_PAIR_NODES");
    return v && atoi(v) == 5 ? 5 : 3;
}

class ClusterMasterPairE2E : public ClusterE2E {
  protected:
    RDBC* dba = nullptr;
    const int nodes = node_count();

    void TearDown() override {
        if (dba) dl_close(dba);
        ClusterE2E::TearDown();
    }
    std::string run(const std::string& sql) { return wire_error(wire_call(dba, sql)); }
    std::string rows(const std::string& sql) { return wire_rows(wire_call(dba, sql)); }
    std::string run_on(RDBC* s, const std::string& sql) { return wire_error(wire_call(s, sql)); }
    std::string rows_on(RDBC* s, const std::string& sql) { return wire_rows(wire_call(s, sql)); }
    int count_rows(const std::string& table) { return atoi(rows("SELECT COUNT(*) FROM " + table + " WHERE 1 = 1").c_str()); }
    // Waits until the job's table holds more than n rows.
    bool job_rows_above(int n, int secs) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
        while (std::chrono::steady_clock::now() < until) {
            if (count_rows("PAIR_J") > n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    // A database made through node n, whose id another node may have drawn.
    void make_db(int n, const std::string& name) {
        RDBC* s = login(n);
        ASSERT_NE(s, nullptr) << "node " << n << "\n" << c.dump();
        EXPECT_EQ(run_on(s, "CREATE DATABASE " + name), "") << "node " << n << "\n" << c.dump();
        dl_close(s);
    }
    // Waits until node n prints "All service started." (fails at once when
    // it ends meanwhile).
    void started(int n, int secs) {
        ASSERT_EQ(c.wait_started({n}, secs), 0) << "node " << n << " (status " << c.nodes[(size_t)n - 1]->status
                                                << ")\n" << c.dump();
    }
    // The first start: node 1, then the others.
    void first_start() {
        ASSERT_TRUE(c.start_first()) << c.dump();
        for (int n = 2; n <= nodes; n++) ASSERT_TRUE(c.start(n));
        for (int n = 1; n <= nodes; n++) ASSERT_NO_FATAL_FAILURE(started(n, 150));
    }
};

TEST_F(ClusterMasterPairE2E, TheStandbyHoldsTheMastersStateAndTakesOverUnderAWriteLoad) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(
        c.make(nodes, {"MSQW", "MSQW", "SQW", "SQW", "SQW"},
               "major_control_mode = 1;\r\ntransaction_model = 1;\r\nenable_read_copy2 = true;\r\n", 60));
    c.nodes[1]->srv.args = {"--key-signal=a"};
    // While the write load runs, node 1's commits pause between their posts
    // to the two copies' nodes, so that its kill meets a commit that reached
    // one copy and not the other (test builds).
    const std::string pause_file = c.nodes[0]->srv.root + "/commit_post_pause";
    c.nodes[0]->srv.env.push_back("LM_TEST_COMMIT_POST_PAUSE=" + pause_file);
    ASSERT_NO_FATAL_FAILURE(first_start());
    dba = login(1);
    ASSERT_NE(dba, nullptr) << c.dump();
    ASSERT_EQ(run("CREATE TABLE PAIR_T (ID INT PRIMARY KEY, V VARCHAR(20))"), "") << c.dump();
    // What the active master holds before it dies: the global-store records
    // in use and the other nodes' global-lock ownerships.
    const std::string gstores_before = rows("SELECT GSTO_NO, HEAD_NO FROM SYS_GSTORES ORDER BY GSTO_NO");
    const std::string owners_before =
        rows("SELECT NODEID, LOCK_ID, OWNER_NID, OWN_LKS FROM SYS_GOWNERS WHERE OWNER_NID <> 1 ORDER BY LOCK_ID");
    ASSERT_FALSE(gstores_before.empty());
    // Nodes 2 and 3 hold global locks of the catalog they opened.
    ASSERT_FALSE(owners_before.empty()) << c.dump();
    // A user job of the active master, adding a row every second.
    ASSERT_EQ(run("CREATE TABLE PAIR_J (N INT)"), "") << c.dump();
    ASSERT_EQ(run("BEGIN LM_JOB.CREATE_JOB('PAIR_JOB', 'PLSQL_BLOCK', 'BEGIN INSERT INTO PAIR_J VALUES (1); END;', 0, "
                  "NOW(), 'FREQ=SECONDLY;INTERVAL=1;', NULL, NULL, TRUE, FALSE, 'c'); END;"),
              "")
        << c.dump();
    ASSERT_TRUE(job_rows_above(0, 60)) << c.dump();
    // Database ids drawn through the plain node and the standby.
    ASSERT_NO_FATAL_FAILURE(make_db(2, "PAIR_DB2A"));
    ASSERT_NO_FATAL_FAILURE(make_db(3, "PAIR_DB3A"));

    // The write load on node 1's clients: every insert whose commit was
    // acknowledged is recorded.
    std::mutex mu;
    std::set<int> acked;
    std::atomic<int> sent{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (int w = 0; w < 3; w++)
        load.emplace_back([&, w] {
            lm_test_attach_thread(1);
            RDBC* s = login(1);
            // The client library raises when the server's end goes: that
            // insert was not acknowledged.
            try {
                for (int i = 0; s && !stop && i < 100000; i++) {
                    int id = w * 1000000 + i;
                    std::vector<WireMsg> r =
                        wire_call(s, "INSERT INTO PAIR_T VALUES (" + std::to_string(id) + ", 'w')");
                    if (!wire_error(r).empty() || wire_tags(r).empty()) break;
                    std::lock_guard<std::mutex> g(mu);
                    acked.insert(id);
                    sent++;
                }
            } catch (...) {
            }
            lm_test_detach_thread();
        });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sent < 60 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(sent.load(), 60) << c.dump();
    write_file(pause_file, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.signal(1, SIGKILL);
    unlink(pause_file.c_str());
    dl_close(dba);
    dba = nullptr;
    ASSERT_TRUE(c.wait_text(2, "Switch master from node 1 to node 2.", 120)) << c.dump();
    for (int n = 3; n <= nodes; n++)
        ASSERT_TRUE(c.wait_text(n, "Switch master from node 1 to node 2.", 60)) << "node " << n << "\n" << c.dump();
    ASSERT_TRUE(c.wait_text(2, "On node(1) dead done.", 180)) << c.dump();
    for (int n = 3; n <= nodes; n++)
        ASSERT_TRUE(c.wait_text(n, "On node(1) dead done.", 60)) << "node " << n << "\n" << c.dump();
    stop = true;
    for (auto& t : load) t.join();

    dba = login(2);
    ASSERT_NE(dba, nullptr) << c.dump();
    // Every record and every other node's ownership the dead master held.
    const std::string gstores_after = rows("SELECT GSTO_NO, HEAD_NO FROM SYS_GSTORES ORDER BY GSTO_NO");
    std::set<std::string> after;
    for (auto& r : wire_split_rows(gstores_after)) after.insert(r[0] + "," + r[1]);
    for (auto& r : wire_split_rows(gstores_before))
        EXPECT_EQ(after.count(r[0] + "," + r[1]), 1u) << "global store " << r[0] << " missing on node 2";
    const std::string owners_after =
        rows("SELECT NODEID, LOCK_ID, OWNER_NID, OWN_LKS FROM SYS_GOWNERS WHERE OWNER_NID <> 1 ORDER BY LOCK_ID");
    std::set<std::string> own_after;
    for (auto& r : wire_split_rows(owners_after)) own_after.insert(r[1] + "," + r[2]);
    for (auto& r : wire_split_rows(owners_before))
        EXPECT_EQ(own_after.count(r[1] + "," + r[2]), 1u) << "ownership of " << r[1] << " by node " << r[2];
    // SYS_GLOCKS and SYS_GOWNERS agree: every owned identifier is listed.
    std::set<std::string> locks;
    for (auto& r : wire_split_rows(rows("SELECT LOCK_ID FROM SYS_GLOCKS"))) locks.insert(r[0]);
    for (auto& r : wire_split_rows(owners_after)) EXPECT_EQ(locks.count(r[1]), 1u) << r[1];

    // No acknowledged commit is lost.
    std::set<int> present;
    for (auto& r : wire_split_rows(rows("SELECT ID FROM PAIR_T"))) present.insert(atoi(r[0].c_str()));
    int lost = 0;
    for (int id : acked)
        if (!present.count(id)) lost++;
    EXPECT_EQ(lost, 0) << acked.size() << " acknowledged, " << present.size() << " present";
    // A row the full scan reads must be read through the key too: name
    // any that differ, and whether their insert was acknowledged.
    std::set<int> by_key;
    for (auto& r : wire_split_rows(rows("SELECT ID FROM PAIR_T WHERE ID >= 0"))) by_key.insert(atoi(r[0].c_str()));
    for (int id : present)
        EXPECT_EQ(by_key.count(id), 1u) << "row " << id << " of the full scan not read by key (acknowledged: "
                                        << acked.count(id) << ")\n" << c.dump();
    for (int id : by_key)
        EXPECT_EQ(present.count(id), 1u) << "row " << id << " read by key only (acknowledged: " << acked.count(id)
                                         << ")";

    // The new master runs the user jobs.
    const int job_rows = count_rows("PAIR_J");
    EXPECT_TRUE(job_rows_above(job_rows, 60)) << job_rows << "\n" << c.dump();

    // Reads go on through the new master.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM PAIR_T WHERE ID >= 0"), std::to_string(present.size()) + ";");

    // DDL and DML go on through nodes 2 and 3 (some major copies moved to
    // node 3 at the take-over), and both read the same.
    RDBC* on3 = login(3);
    ASSERT_NE(on3, nullptr) << c.dump();
    ASSERT_EQ(run("CREATE TABLE PAIR_N (ID INT PRIMARY KEY, V VARCHAR(20))"), "") << c.dump();
    struct Step {
        int node;
        const char* sql;
    } steps[] = {
        {2, "INSERT INTO PAIR_N VALUES (1, 'two'), (2, 'two'), (3, 'two')"},
        {3, "INSERT INTO PAIR_N VALUES (4, 'three'), (5, 'three')"},
        {3, "UPDATE PAIR_N SET V = 'up3' WHERE ID IN (1, 4)"},
        {2, "UPDATE PAIR_N SET V = 'up2' WHERE ID = 5"},
        {2, "DELETE FROM PAIR_N WHERE ID = 2"},
        {3, "DELETE FROM PAIR_N WHERE ID = 3"},
        {3, "INSERT INTO PAIR_T VALUES (-1, 'n3'), (-2, 'n3')"},
        {2, "UPDATE PAIR_T SET V = 'u2' WHERE ID = -1"},
        {2, "DELETE FROM PAIR_T WHERE ID = -2"},
        {3, "CREATE INDEX PAIR_N_V ON PAIR_N (V)"},
        {3, "ALTER TABLE PAIR_N ADD W INT"},
        {2, "INSERT INTO PAIR_N VALUES (6, 'up3', 6)"},
    };
    for (const Step& st : steps)
        EXPECT_EQ(run_on(st.node == 2 ? dba : on3, st.sql), "") << "node " << st.node << ": " << st.sql << "\n"
                                                                << c.dump();
    const char* const reads[] = {
        "SELECT ID, V FROM PAIR_N ORDER BY ID",
        "SELECT ID, V FROM PAIR_N WHERE V = 'up3' ORDER BY ID",
        "SELECT ID, V FROM PAIR_T WHERE ID < 0 ORDER BY ID",
        "SELECT COUNT(*) FROM PAIR_T WHERE ID > -10",
        "SELECT COUNT(*) FROM PAIR_T",
    };
    const std::string rows_t = std::to_string(present.size() + 1) + ";";
    const std::string want[] = {"1,up3;4,up3;5,up2;6,up3;", "1,up3;4,up3;6,up3;", "-1,u2;", rows_t, rows_t};
    for (size_t i = 0; i < 5; i++) {
        std::string two = rows(reads[i]);
        EXPECT_EQ(rows_on(on3, reads[i]), two) << reads[i];
        EXPECT_EQ(two, want[i]) << reads[i];
    }
    // On node 3 too, the full scan and the key range read the same rows.
    std::set<int> scan3, key3;
    for (auto& r : wire_split_rows(rows_on(on3, "SELECT ID FROM PAIR_T"))) scan3.insert(atoi(r[0].c_str()));
    for (auto& r : wire_split_rows(rows_on(on3, "SELECT ID FROM PAIR_T WHERE ID > -10")))
        key3.insert(atoi(r[0].c_str()));
    for (int id : scan3)
        EXPECT_EQ(key3.count(id), 1u) << "node 3: row " << id << " of the full scan not read by key (acknowledged: "
                                      << acked.count(id) << ")";
    // And node 3's rows are node 2's (ids >= 0: present; -1 written since).
    std::set<int> two_rows(present);
    two_rows.insert(-1);
    for (int id : scan3)
        EXPECT_EQ(two_rows.count(id), 1u) << "node 3 reads row " << id << " that node 2 does not (acknowledged: "
                                          << acked.count(id) << ")";
    for (int id : two_rows)
        EXPECT_EQ(scan3.count(id), 1u) << "node 3 lacks row " << id << " that node 2 reads (acknowledged: "
                                       << acked.count(id) << ")";
    for (int id : key3)
        EXPECT_EQ(scan3.count(id), 1u) << "node 3: row " << id << " read by key only (acknowledged: "
                                       << acked.count(id) << ", on node 2: " << present.count(id) << ")";
    dl_close(on3);
    // Every other plain node reads the same.
    for (int n = 4; n <= nodes; n++) {
        RDBC* other = login(n);
        ASSERT_NE(other, nullptr) << "node " << n << "\n" << c.dump();
        for (size_t i = 0; i < 5; i++) EXPECT_EQ(rows_on(other, reads[i]), want[i]) << "node " << n << ": " << reads[i];
        dl_close(other);
    }

    // Database ids drawn on both nodes after the take-over are new.
    ASSERT_NO_FATAL_FAILURE(make_db(2, "PAIR_DB2B"));
    ASSERT_NO_FATAL_FAILURE(make_db(3, "PAIR_DB3B"));
    std::set<std::string> ids;
    std::vector<std::vector<std::string>> dbs =
        wire_split_rows(rows("SELECT DB_ID FROM SYS_DATABASES WHERE DB_NAME LIKE 'PAIR_DB%'"));
    for (auto& r : dbs) ids.insert(r[0]);
    EXPECT_EQ(dbs.size(), 4u);
    EXPECT_EQ(ids.size(), 4u) << rows("SELECT DB_NAME, DB_ID FROM SYS_DATABASES");

    // SYS_GLOCKS, SYS_GOWNERS and SYS_GWAITERS agree on the new master.
    std::set<std::string> locks2;
    for (auto& r : wire_split_rows(rows("SELECT LOCK_ID FROM SYS_GLOCKS"))) locks2.insert(r[0]);
    for (auto& r : wire_split_rows(rows("SELECT LOCK_ID, OWNER_NID FROM SYS_GOWNERS"))) {
        EXPECT_EQ(locks2.count(r[0]), 1u) << "owned " << r[0];
        EXPECT_NE(r[1], "1") << "lock " << r[0] << " still owned by the dead master";
    }
    for (auto& r : wire_split_rows(rows("SELECT LOCK_ID, WAIT_NID FROM SYS_GWAITERS"))) {
        EXPECT_EQ(locks2.count(r[0]), 1u) << "waited " << r[0];
        EXPECT_NE(r[1], "1") << "lock " << r[0] << " waited by the dead master";
    }

    // The old master comes back as the standby of the new one. Its start
    // is held for 12 s between its join and its rollback, so that the new
    // master's repair pass (every 10 s) and the job's writes (every second)
    // meet a node that has joined and not yet rolled back: it takes no
    // copy, and so no major copy and no write, before its start has ended.
    if (LM_TEST_HOOKS) c.nodes[0]->srv.env.push_back("LM_TEST_JOIN_ROLLBACK_PAUSE_MS=12000");
    ASSERT_TRUE(c.start(1));
    ASSERT_NO_FATAL_FAILURE(started(1, 300));
    EXPECT_NE(c.out(1).find("Join cluster ok."), std::string::npos) << c.dump();
    EXPECT_TRUE(c.wait_text(2, "Node 1 joined.", 60)) << c.dump();
    // The new master still serves, and the old one stays its standby.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM PAIR_T WHERE ID >= 0"), std::to_string(present.size()) + ";");
    EXPECT_EQ(c.out(2).find("Switch master from node 2"), std::string::npos) << c.dump();
    // Its start copied the new master's group tables, global-lock
    // ownerships and listener table (a failed copy ends the start).
    EXPECT_TRUE(c.wait_log(1, "TRACE.LOG",
                           "global stores, global locks and listeners taken from partner master 2", 30))
        << c.dump();
    // The rejoined node 1 serves; so does a plain node killed and started
    // again from its own installation (nothing but cluster.key was shared:
    // each node made its own encryptor files at its first start).
    const std::string count = rows("SELECT COUNT(*) FROM PAIR_T WHERE ID >= 0");
    auto count_through = [&](int n) {
        RDBC* s = login(n);
        if (!s) return std::string("<no login on node ") + std::to_string(n) + ">";
        std::string r = rows_on(s, "SELECT COUNT(*) FROM PAIR_T WHERE ID >= 0");
        dl_close(s);
        return r;
    };
    EXPECT_EQ(count_through(1), count) << c.dump();
    c.signal(3, SIGKILL);
    ASSERT_TRUE(c.wait_text(2, "On node(3) dead done.", 180)) << c.dump();
    ASSERT_TRUE(c.start(3));
    ASSERT_NO_FATAL_FAILURE(started(3, 300));
    EXPECT_NE(c.out(3).find("Join cluster ok."), std::string::npos) << c.dump();
    EXPECT_EQ(count_through(3), count) << c.dump();
    dl_close(dba);
    dba = nullptr;
    for (int n = nodes; n >= 1; n--) c.signal(n, SIGTERM);
    for (int n = 1; n <= nodes; n++) c.wait_exit(n, 60);
}

// An encryptor made while node 3 is cut off from the active master (it
// still hears the standby) is missed by node 3, and the active master dies
// before it could send it again: the standby that takes over sends node 3
// the whole list, so node 3 ends with the same list as the others, and the
// old master takes it at its rejoin.
TEST_F(ClusterMasterPairE2E, AnEncryptorANodeMissedReachesItFromTheMasterThatTookOver) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {"MSQW", "MSQW", "SQW"},
                                   "major_control_mode = 1;\r\ntransaction_model = 1;\r\nnode_dead_delay = 3;\r\n", 60));
    const std::string cut_on = c.nodes[2]->srv.root + "/cut_from_master.on";
    c.faults(3, {"CUT_NODE=1", "SWITCH=" + cut_on});
    static const char* kSso = "Sso of the pair 1";
    setenv("LUMO_SYSSSO_PASSWORD", kSso, 1);
    ASSERT_NO_FATAL_FAILURE(first_start());
    unsetenv("LUMO_SYSSSO_PASSWORD");
    auto sso = [&](int n) {
        return dl_login("127.0.0.1", (short)c.nodes[(size_t)n - 1]->srv.port, "SYSTEM", "SYSSSO", kSso, "UTF8",
                        nullptr, nullptr, 0, true, true);
    };
    auto list_on = [&](RDBC* s) {
        try {
            return wire_rows(wire_call(s, "SELECT ID, NAME FROM SYS_ENCRYPTORS ORDER BY ID"));
        } catch (...) {
            return std::string("<closed>");
        }
    };
    RDBC* so1 = sso(1);
    ASSERT_NE(so1, nullptr) << c.dump();
    dba = login(1);
    ASSERT_NE(dba, nullptr) << c.dump();
    ASSERT_EQ(run("CREATE TABLE PAIR_E (ID INT PRIMARY KEY, V VARCHAR(20))"), "") << c.dump();
    ASSERT_EQ(run("INSERT INTO PAIR_E VALUES (1, 'a'), (2, 'b'), (3, 'c')"), "") << c.dump();
    dl_close(dba);
    dba = nullptr;
    write_file(cut_on, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the switch is read every 20 ms
    EXPECT_EQ(wire_error(wire_call(so1, "CREATE ENCRYPTOR 'ENC_LATE' BY 'made while node 3 was cut off'")), "")
        << c.dump();
    const std::string all = list_on(so1);
    EXPECT_NE(all.find(",ENC_LATE;"), std::string::npos) << all;
    dl_close(so1);
    // Killed before node 3's death (node_dead_delay 3) could be declared.
    c.signal(1, SIGKILL);
    unlink(cut_on.c_str());
    ASSERT_TRUE(c.wait_text(2, "Switch master from node 1 to node 2.", 120)) << c.dump();
    ASSERT_TRUE(c.wait_text(2, "On node(1) dead done.", 180)) << c.dump();
    RDBC* so2 = sso(2);
    RDBC* so3 = sso(3);
    ASSERT_TRUE(so2 && so3) << c.dump();
    EXPECT_EQ(list_on(so2), all);
    std::string got3;
    for (int i = 0; i < 600 && got3 != all; i++) {
        got3 = list_on(so3);
        if (got3 != all) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(got3, all) << c.dump();
    EXPECT_TRUE(c.wait_log(2, "TRACE.LOG", "node 3 took the encryptors 2 to", 30)) << c.dump();
    EXPECT_EQ(c.out(2).find("Node 3 deaded."), std::string::npos) << c.dump();
    dl_close(so2);
    dl_close(so3);
    // The old master rejoins as the standby and takes the list.
    ASSERT_TRUE(c.start(1));
    ASSERT_NO_FATAL_FAILURE(started(1, 300));
    RDBC* so1b = sso(1);
    ASSERT_NE(so1b, nullptr) << c.dump();
    EXPECT_EQ(list_on(so1b), all);
    dl_close(so1b);
    for (int n = 1; n <= 3; n++) {
        RDBC* s = login(n);
        ASSERT_NE(s, nullptr) << "node " << n << "\n" << c.dump();
        EXPECT_EQ(rows_on(s, "SELECT COUNT(*), SUM(ID) FROM PAIR_E"), "3,6;") << "node " << n;
        dl_close(s);
    }
    stop_and_compare();
}

}  // namespace
