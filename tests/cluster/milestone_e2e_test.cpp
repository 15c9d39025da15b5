// Three real servers as a user runs them: node 1 (roles MSQW) the only
// master, nodes 2 and 3 (SQW), major_control_mode 1 (every major copy on
// node 1 while it lives), enable_read_copy2 on (a committed read uses the
// local copy), transaction_model 1. Clients log in on every node through
// the client library. Every wait has a deadline; a failure shows every
// node's console and log tails.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/cluster/store_compare_dirs.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"

namespace {

const char* const kDbaPassword = "Cluster dba 1";

// The fields of each row of a "a,b;c,d;" reply.
std::vector<std::vector<std::string>> split_rows(const std::string& rows) {
    std::vector<std::vector<std::string>> out;
    for (size_t at = 0, end; (end = rows.find(';', at)) != std::string::npos; at = end + 1) {
        std::vector<std::string> f;
        std::string row = rows.substr(at, end - at);
        for (size_t p = 0, q; p <= row.size(); p = q + 1) {
            q = row.find(',', p);
            if (q == std::string::npos) q = row.size();
            f.push_back(row.substr(p, q - p));
        }
        out.push_back(f);
    }
    return out;
}

class ClusterMilestoneE2E : public ::testing::Test {
  protected:
    LoopCluster c;
    RDBC* s[4] = {};  // s[n]: the DBA's session on node n

    void SetUp() override { setenv("LUMO_SYSDBA_PASSWORD", kDbaPassword, 1); }
    void TearDown() override {
        for (RDBC*& x : s)
            if (x) dl_close(x), x = nullptr;
        unsetenv("LUMO_SYSDBA_PASSWORD");
    }

    // Makes the three trees and starts them: node 1 first, which writes the
    // encryptor key file every node of one cluster shares, then the others.
    void start_cluster() {
        c.fresh = true;
        ASSERT_NO_FATAL_FAILURE(c.make(3, {},
                                       "major_control_mode = 1;\r\ntransaction_model = 1;\r\n"
                                       "enable_read_copy2 = true;\r\n",
                                       60));
        ASSERT_TRUE(c.start(1));
        const std::string key = c.nodes[0]->srv.root + "/SETUP/encryptor.key";
        std::string bytes;
        for (int i = 0; i < 600 && bytes.size() < 8; i++) {
            bytes = read_file(key, "");
            if (bytes.size() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_GE(bytes.size(), 8u) << c.dump();
        for (int n = 2; n <= 3; n++) write_file(c.nodes[(size_t)n - 1]->srv.root + "/SETUP/encryptor.key", bytes, 0600);
        ASSERT_NO_FATAL_FAILURE(up({2, 3}, 240, {1}));
    }
    // Starts the nodes given and waits until each prints "All service
    // started."; a node that ends meanwhile fails it at once.
    void up(std::initializer_list<int> which, int secs = 240, std::initializer_list<int> started = {}) {
        for (int n : which) ASSERT_TRUE(c.start(n));
        std::vector<int> all(started);
        all.insert(all.end(), which.begin(), which.end());
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
        for (int n : all) {
            LoopCluster::Node* x = c.nodes[(size_t)n - 1];
            bool ok = false;
            while (!ok && std::chrono::steady_clock::now() < end) {
                ok = c.out(n).find("All service started.") != std::string::npos;
                int st = 0;
                if (!ok && x->srv.pid > 0 && waitpid(x->srv.pid, &st, WNOHANG) == x->srv.pid) {
                    x->srv.pid = -1;
                    x->status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                }
                if (!ok && x->srv.pid <= 0) break;
                if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ASSERT_TRUE(ok) << "node " << n << " (status " << x->status << ")\n" << c.dump();
        }
    }
    void down_all() {
        for (RDBC*& x : s)
            if (x) dl_close(x), x = nullptr;
        for (int n = 3; n >= 1; n--) c.signal(n, SIGTERM);
        for (int n = 1; n <= 3; n++) c.wait_exit(n, 60);
    }
    // SHUTDOWN through node 1 stops every node together, each with status 3.
    void halt() {
        ASSERT_NE(on(1), nullptr) << c.dump();
        wire_call(s[1], "SHUTDOWN IMMEDIATE");
        for (RDBC*& x : s)
            if (x) dl_close(x), x = nullptr;
        for (int n = 1; n <= 3; n++) EXPECT_EQ(c.wait_exit(n, 120), 3) << "node " << n << "\n" << c.dump();
    }
    RDBC* login(int n) {
        return dl_login("127.0.0.1", (short)c.nodes[(size_t)n - 1]->srv.port, "SYSTEM", "SYSDBA", kDbaPassword, "UTF8",
                        nullptr, nullptr, 0, true, true);
    }
    // The DBA's session on node n, logged in at its first use.
    RDBC* on(int n) {
        if (!s[n]) s[n] = login(n);
        return s[n];
    }
    std::string run(int n, const std::string& sql) {
        if (!on(n)) return "<no login on node " + std::to_string(n) + ">";
        return wire_error(wire_call(s[n], sql));
    }
    void ok(int n, const std::string& sql) { ASSERT_EQ(run(n, sql), "") << "node " << n << ": " << sql << "\n"; }
    std::string rows(int n, const std::string& sql) {
        if (!on(n)) return "<no login on node " + std::to_string(n) + ">";
        std::vector<WireMsg> r = wire_call(s[n], sql);
        std::string e = wire_error(r);
        return e.empty() ? wire_rows(r) : "<error: " + e + ">";
    }
};

// A fresh start serves logins on every node; a table with a primary key
// made on node 1 has its heap and key stores copied on nodes 1, 2 and 3.
TEST_F(ClusterMilestoneE2E, EveryNodeStartsServesLoginsAndHoldsCopies) {
    ASSERT_NO_FATAL_FAILURE(start_cluster());
    for (int n = 1; n <= 3; n++) ASSERT_NE(on(n), nullptr) << "node " << n << "\n" << c.dump();
    // The system indexes opened on every node, from the node's own copies.
    for (int n = 2; n <= 3; n++)
        EXPECT_EQ(c.log(n, "TRACE.LOG").find("SYS_IDX_OPEN_ERR"), std::string::npos) << "node " << n << "\n" << c.dump();
    ok(1, "CREATE TABLE T (ID INT PRIMARY KEY, V VARCHAR(20))");
    std::string stores = rows(1, "SHOW GSTORES");
    int copied = 0;
    for (const auto& f : split_rows(stores)) {
        ASSERT_EQ(f.size(), 12u) << stores;
        std::string others = f[7] < f[8] ? f[7] + " " + f[8] : f[8] + " " + f[7];
        if (f[5] + " " + f[6] + " " + others == "3 1 2 3") copied++;
    }
    EXPECT_GT(copied, 1) << stores;
    for (int n = 2; n <= 3; n++) EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM T"), "0;") << "node " << n << "\n" << c.dump();
    down_all();
}

}  // namespace
