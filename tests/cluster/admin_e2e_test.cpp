// The storage administration on three real servers (node 1 MSQW, nodes 2
// and 3 SQW), every statement sent to node 1: directories, a tablespace and
// the connect policy reach every node, each node answering for itself;
// MIGRATE_STORE moves a copy; zone statements and BLDIN_MIGRATE_STORAGE
// from node 2 run on the master; a table in a zone keeps its copies there;
// OPEN_TABLE opens on nodes 2 and 3 too; ALTER CLUSTER from the master
// reaches the node it names. Each node starts without a database; every
// wait has a deadline.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_rows.h"

namespace {

const char* const kDbaPassword = "Cluster dba 1";

class ClusterAdminE2E : public ::testing::Test {
  protected:
    LoopCluster c;
    RDBC* dba = nullptr;

    void SetUp() override { setenv("LUMO_SYSDBA_PASSWORD", kDbaPassword, 1); }
    void TearDown() override {
        if (dba) dl_close(dba);
        unsetenv("LUMO_SYSDBA_PASSWORD");
    }
    // Two copies of each store, so that a copy can move to the third node;
    // committed reads of local copies, so that node 2 serves logins.
    // Node 1 first (it makes the system database), then the others.
    void start_all() {
        c.fresh = true;
        ASSERT_NO_FATAL_FAILURE(c.make(3, {}, "major_control_mode = 1;\r\ntransaction_model = 1;\r\ndefault_copy_num = 2;\r\n"
                                       "enable_read_copy2 = true;\r\nzone_enable = true;\r\n",
                                       60));
        ASSERT_TRUE(c.start_first()) << c.dump();
        for (int n = 2; n <= 3; n++) ASSERT_TRUE(c.start(n));
        int bad = c.wait_started({1, 2, 3}, 240);
        ASSERT_EQ(bad, 0) << bad << "\n" << c.dump();
        dba = dl_login("127.0.0.1", (short)c.nodes[0]->srv.port, "SYSTEM", "SYSDBA", kDbaPassword, "UTF8", nullptr,
                       nullptr, 0, true, true);
        ASSERT_NE(dba, nullptr) << c.dump();
    }
    // Node n's directory of /DATA: node 1's as SHOW DIR lists it, in node
    // n's tree.
    std::string data(int n) {
        if (data1.empty())
            for (const std::string& r : wire_rows(dba, "SHOW DIR '/'")) {
                // NODEID|DB_PATH|OS_PATH|IS_DIR|IS_SYS
                size_t a = r.find('|'), b = r.find('|', a + 1), e = r.find('|', b + 1);
                if (r.substr(a + 1, b - a - 1) == "/DATA") data1 = r.substr(b + 1, e - b - 1);
            }
        const std::string& root1 = c.nodes[0]->srv.root;
        // A relative mapping is taken from the tree the server runs in.
        if (data1.compare(0, 2, "./") == 0) return c.nodes[(size_t)n - 1]->srv.root + data1.substr(1);
        if (data1.compare(0, root1.size(), root1) != 0) return data1;
        return c.nodes[(size_t)n - 1]->srv.root + data1.substr(root1.size());
    }
    std::string data1;
    RDBC* login_to(int n, const char* user, const char* password) {
        return dl_login("127.0.0.1", (short)c.nodes[(size_t)n - 1]->srv.port, "SYSTEM", user, password, "UTF8",
                        nullptr, nullptr, 0, true, true);
    }
    int run(const std::string& sql) { return wire_run(dba, sql); }
};

TEST_F(ClusterAdminE2E, AdministrationReachesEveryNode) {
    ASSERT_NO_FATAL_FAILURE(start_all());
    for (int n = 1; n <= 3; n++) ASSERT_TRUE(is_dir(data(n))) << data(n);

    // Directories: node 2 has one already, node 3 a plain file in the way.
    ASSERT_EQ(mkdir((data(2) + "/ADM_D").c_str(), 0770), 0);
    write_file(data(3) + "/ADM_F", "x", 0644);
    struct DirCase {
        const char* sql;
        int code;
    } dirs[] = {
        // 496 from node 2; nodes 1 and 3 made theirs.
        {"CREATE DIR '/DATA/ADM_D' ON ALL NODE", 3052},
        {"CREATE DIR '/DATA/ADM_NONE/X' ON ALL NODE", 3051},
        // mkdir fails with "not a directory" on node 3: an error, not a success.
        {"CREATE DIR '/DATA/ADM_F/X' ON NODE 3", 3035},
        {"DROP DIR '/DATA/ADM_F' ON NODE 3", 19067},
        {"CREATE DIR '/DATA/ADM_D' ON NODE 4", 22008},
    };
    for (const DirCase& d : dirs) EXPECT_EQ(run(d.sql), d.code) << d.sql << ": " << wire_last().error;
    for (int n = 1; n <= 3; n++) EXPECT_TRUE(is_dir(data(n) + "/ADM_D")) << "node " << n;
    EXPECT_TRUE(is_file(data(3) + "/ADM_F"));
    EXPECT_EQ(run("DROP DIR '/DATA/ADM_D' ON ALL NODE"), 0) << wire_last().error;
    for (int n = 1; n <= 3; n++) EXPECT_FALSE(is_dir(data(n) + "/ADM_D")) << "node " << n;

    // A tablespace of two files on every node, then a third file.
    EXPECT_EQ(run("CREATE TABLESPACE ADM_TS ON ALL NODE DATAFILE '/DATA/ADM_TS1.DBF' SIZE 16 M AUTO EXTEND OFF, "
                  "'/DATA/ADM_TS2.DBF' SIZE 16 M AUTO EXTEND OFF"),
              0)
        << wire_last().error;
    EXPECT_EQ(run("ALTER TABLESPACE ADM_TS ON NODE 2 ADD DATAFILE '/DATA/ADM_TS3.DBF' SIZE 16 M AUTO EXTEND OFF"), 0)
        << wire_last().error;
    for (int n = 1; n <= 3; n++) {
        EXPECT_TRUE(is_file(data(n) + "/ADM_TS1.DBF")) << "node " << n;
        EXPECT_TRUE(is_file(data(n) + "/ADM_TS2.DBF")) << "node " << n;
        EXPECT_EQ(is_file(data(n) + "/ADM_TS3.DBF"), n == 2) << "node " << n;
    }

    // The connect policy reaches every node's trust file.
    EXPECT_EQ(run("ALTER CONNECT POLICY ADD DISABLE 'SYSTEM' LOGIN 'ADM_U' FROM '10.1.2.3' ON ALL NODE"), 0)
        << wire_last().error;
    EXPECT_EQ(run("ALTER CONNECT POLICY ADD DISABLE 'SYSTEM' LOGIN 'ADM_U' FROM '10.1.2.3' ON NODE 4"), 22008);
    for (int n = 1; n <= 3; n++) {
        std::string trust = read_file(c.nodes[(size_t)n - 1]->srv.root + "/SETUP/trust.ini", "");
        EXPECT_NE(trust.find("ADM_U"), std::string::npos) << "node " << n << ":\n" << trust;
    }

    // MIGRATE_STORE moves a copy of a table's store to a node that holds none.
    ASSERT_EQ(run("CREATE TABLE ADM_M (A INT)"), 0) << wire_last().error;
    ASSERT_EQ(run("INSERT INTO ADM_M VALUES (1)"), 0) << wire_last().error;
    std::string g = wire_one(dba, "SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = 'ADM_M'");
    std::string where = "FROM SYS_GSTORES WHERE GSTO_NO = " + g;
    std::vector<std::string> nodes;
    for (const char* col : {"NODE_ID1", "NODE_ID2", "NODE_ID3"}) nodes.push_back(wire_one(dba, std::string("SELECT ") + col + " " + where));
    int slot = nodes[1] != "0" && !nodes[1].empty() ? 1 : 0;
    std::string target;
    for (const char* n : {"1", "2", "3"})
        if (target.empty() && n != nodes[0] && n != nodes[1] && n != nodes[2]) target = n;
    ASSERT_FALSE(target.empty()) << nodes[0] << "," << nodes[1] << "," << nodes[2];
    std::string moved = wire_one(dba, "SELECT LM_ADMIN.MIGRATE_STORE(" + g + ", " + std::to_string(slot) + ", " +
                                          target + ") FROM DUAL");
    EXPECT_EQ(moved.rfind("Migrate store gsto=" + g, 0), 0u) << moved << ": " << wire_last().error;
    EXPECT_EQ(wire_one(dba, std::string("SELECT NODE_ID") + std::to_string(slot + 1) + " " + where), target);
    // BLDIN_MIGRATE_STORAGE of the DBA on the master: queued (the pass ends
    // at once, enable_store_migrate is off).
    ASSERT_EQ(run("CREATE PROCEDURE ADM_MIG(Z VARCHAR, N INT) AS LANGUAGE C NAME BLDIN_MIGRATE_STORAGE"), 0)
        << wire_last().error;
    EXPECT_EQ(run("BEGIN ADM_MIG(NULL, 0); END;"), 0) << wire_last().error;

    // Zone statements and BLDIN_MIGRATE_STORAGE from node 2, which is no
    // master, run on node 1; a caller without the right is refused.
    ASSERT_EQ(run("CREATE USER ADM_ZU IDENTIFIED BY 'Adm_zu_pass_1'"), 0) << wire_last().error;
    RDBC* dba2 = login_to(2, "SYSDBA", kDbaPassword);
    RDBC* user2 = login_to(2, "ADM_ZU", "Adm_zu_pass_1");
    ASSERT_NE(dba2, nullptr) << c.dump();
    ASSERT_NE(user2, nullptr) << c.dump();
    const std::string zones = "SELECT COUNT(*) FROM SYS_STO_ZONES WHERE ZONE_NAME = 'ADM_Z'";
    EXPECT_EQ(wire_run(dba2, "CREATE ZONE ADM_Z NODE '3'"), 0) << wire_last().error;
    EXPECT_EQ(wire_one(dba, zones), "1");
    EXPECT_EQ(wire_run(dba2, "CREATE ZONE ADM_Z NODE '3'"), 9005) << wire_last().error;  // the master's error
    EXPECT_EQ(wire_run(user2, "DROP ZONE ADM_Z"), 23010);
    EXPECT_EQ(wire_run(dba2, "ALTER ZONE ADM_Z ALTER COMMENT 'from node 2'"), 0) << wire_last().error;
    EXPECT_EQ(wire_one(dba, "SELECT COMMENTS FROM SYS_STO_ZONES WHERE ZONE_NAME = 'ADM_Z'"), "from node 2");
    EXPECT_EQ(wire_run(dba2, "DROP ZONE ADM_Z"), 0) << wire_last().error;
    EXPECT_EQ(wire_one(dba, zones), "0");
    EXPECT_EQ(wire_run(dba2, "BEGIN ADM_MIG(NULL, 0); END;"), 0) << wire_last().error;
    dl_close(user2);
    dl_close(dba2);

    // A table in a zone of nodes 2 and 3 has every copy there (two each).
    ASSERT_EQ(run("CREATE ZONE ADM_Z23 NODE '2,3'"), 0) << wire_last().error;
    ASSERT_EQ(run("CREATE TABLE ADM_ZT (A INT PRIMARY KEY, B INT) ZONE BY ADM_Z23"), 0) << wire_last().error;
    ASSERT_EQ(run("INSERT INTO ADM_ZT SELECT LEVEL, LEVEL FROM DUAL CONNECT BY LEVEL <= 30"), 0) << wire_last().error;
    std::vector<std::string> gstores = wire_rows(
        dba, "SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = 'ADM_ZT' UNION ALL SELECT GSTO_NO FROM SYS_INDEXES "
             "WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'ADM_ZT')");
    EXPECT_GE(gstores.size(), 2u);
    for (const std::string& no : gstores) {
        std::string nodes = wire_one(dba, "SELECT NODE_ID1 || ',' || NODE_ID2 || ',' || NODE_ID3 FROM SYS_GSTORES "
                                          "WHERE GSTO_NO = " + no);
        EXPECT_TRUE(nodes == "2,3,0" || nodes == "3,2,0") << "global store " << no << " on " << nodes;
    }
    EXPECT_EQ(wire_one(dba, "SELECT COUNT(*) FROM ADM_ZT WHERE B > 0"), "30");

    // OPEN_TABLE opens on every work node, or on the one it names, each
    // reading the catalog there.
    for (const char* call : {"BEGIN LM_ADMIN.OPEN_TABLE('ADM_ZT', -1); END;",
                             "BEGIN LM_ADMIN.OPEN_TABLE('SYSDBA.*', 2); END;", "BEGIN LM_ADMIN.OPEN_TABLE('*', 3); END;"})
        EXPECT_EQ(run(call), 0) << call << ": " << wire_last().error;
    EXPECT_EQ(run("BEGIN LM_ADMIN.OPEN_TABLE('ADM_ZT', 4); END;"), 22008) << wire_last().error;
    EXPECT_EQ(run("BEGIN LM_ADMIN.OPEN_TABLE('ADM_NONE', 3); END;"), 5021) << wire_last().error;

    // ALTER CLUSTER from the master reaches the node it names, which stops.
    EXPECT_EQ(run("ALTER CLUSTER SET NODE 3 OFFLINE"), 0) << wire_last().error;
    EXPECT_EQ(c.wait_exit(3, 120), 2) << c.dump();

    for (int n = 2; n >= 1; n--) c.signal(n, SIGTERM);
    for (int n = 1; n <= 2; n++) c.wait_exit(n, 60);
}

}  // namespace
