// A node killed in the middle of a parallel query, on three real servers:
// the table's only copy lives on node 3 (a storage zone of node 3 alone),
// the query comes from node 2 and its grouping jobs are spread over every
// node. The client stops reading, so the jobs cannot finish: the test waits
// until node 3 has a job waiting for send credit and nodes 1 or 2 one in a
// job wait, then kills node 3. The
// client then gets 22001, and neither node 1 nor node 2 keeps a thread in
// a job wait (input, credit or cancel) afterwards; both run the next
// parallel statement.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

// Threads in a job wait: for input, for send credit, for cancel receipts.
const char* const kJobWaits = "SELECT COUNT(*) FROM SYS_THD_STATUS WHERE STATE IN (21, 22, 23)";

class ClusterParallelKillE2E : public ClusterE2E {
  protected:
    void TearDown() override {
        close_all();
        for (int n = 3; n >= 1; n--) c.signal(n, SIGTERM);
        for (int n = 1; n <= 3; n++) c.wait_exit(n, 60);
        ClusterE2E::TearDown();
    }
    // Polls sql on node n until it gives want, at most secs; the last answer.
    std::string wait_for(int n, const std::string& sql, const std::string& want, int secs) {
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
        do {
            got = rows(n, sql);
            if (got == want) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < end);
        return got;
    }
};

TEST_F(ClusterParallelKillE2E, ANodeKilledMidQueryGives22001AndLeavesNoJobOnTheOthers) {
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(3, {},
                                   "major_control_mode = 1;\r\ntransaction_model = 1;\r\nzone_enable = true;\r\n"
                                   "node_dead_delay = 3;\r\nmax_trans_modify = 0;\r\n",
                                   60));
    ASSERT_TRUE(c.start_first()) << c.dump();
    for (int n : {2, 3}) ASSERT_TRUE(c.start(n));
    ASSERT_EQ(c.wait_started({1, 2, 3}, 240), 0) << c.dump();
    ASSERT_EQ(run(1, "CREATE ZONE KZ3 NODE '3'"), "") << c.dump();
    ASSERT_EQ(run(1, "CREATE TABLE KT (ID INT, PAD VARCHAR(200)) ZONE BY KZ3"), "") << c.dump();
    ASSERT_EQ(run(1, "CREATE TABLE KOK (ID INT)"), "") << c.dump();
    ASSERT_EQ(run(1, "INSERT INTO KOK VALUES (1), (2), (3)"), "");
    // 64,000 rows of about 160 bytes, each its own group: some 10 MB of
    // result, far more than the sockets (the client's receive buffer made
    // small) and the job windows hold. Written on node 3, where the copy is.
    std::string values;
    for (int i = 1; i <= 1000; i++) values += (values.empty() ? "(" : ", (") + std::to_string(i) + ", RPAD('p', 150, 'x'))";
    ASSERT_EQ(run(3, "INSERT INTO KT VALUES " + values), "") << c.dump();
    for (int have = 1000; have < 64000; have *= 2)
        ASSERT_EQ(run(3, "INSERT INTO KT SELECT ID + " + std::to_string(have) + ", PAD FROM KT"), "") << c.dump();
    // DISTINCT: the scan jobs of node 3 stream every row to the grouping
    // jobs of the three nodes (a GROUP BY of this table may fold its rows in
    // the scan jobs, which then send only at their end).
    const std::string q = "SELECT DISTINCT ID, PAD FROM KT PARALLEL 4";
    std::string plan = rows(2, "EXPLAIN " + q);
    ASSERT_NE(plan.find("EjCollector"), std::string::npos) << plan;
    ASSERT_EQ(rows(3, kJobWaits), "0;");

    // The query from node 2, its reply left unread after the description.
    RDBC* r = login(2);
    ASSERT_NE(r, nullptr);
    timeval tv{60, 0};
    setsockopt(r->sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int small = 32 * 1024;
    setsockopt(r->sock, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string req = wire_request(q, {});
    r->send(r, req.data(), (int)req.size());
    r->flush(r);
    char tag = 0;
    r->read(r, &tag, 1);
    ASSERT_EQ(tag, 'A') << c.dump();
    // A job of node 3 waits to send: the query cannot have ended there.
    std::string waiting = "0;";
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (waiting == "0;" && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        waiting = rows(3, "SELECT COUNT(*) FROM SYS_THD_STATUS WHERE STATE = 22");
    }
    ASSERT_NE(waiting, "0;") << c.dump();
    // The query's jobs on the others wait too (for rows or for credit).
    std::string others = "0;0;";
    while (others == "0;0;" && std::chrono::steady_clock::now() < end) {
        others = rows(1, kJobWaits) + rows(2, kJobWaits);
        if (others == "0;0;") std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_NE(others, "0;0;") << c.dump();
    dl_close(s[3]);
    s[3] = nullptr;
    c.signal(3, SIGKILL);
    c.wait_exit(3, 30);

    // The client reads on: the rows sent before, then the node-lost error.
    std::vector<WireMsg> rest;
    try {
        wire_reply_to(r, rest, tag);
    } catch (...) {  // a read that timed out: the error below shows it
    }
    dl_close(r);
    std::string err = wire_error(rest);
    EXPECT_EQ(err.find("[E22001]"), 0u) << err << " " << wire_tags(rest).substr(0, 20) << c.dump();
    EXPECT_TRUE(!rest.empty() && rest.back().tag == 'K') << wire_tags(rest).size();
    // No job is left waiting on the others, and both run the next query.
    for (int n : {1, 2}) {
        EXPECT_EQ(wait_for(n, kJobWaits, "0;", 60), "0;") << "node " << n << c.dump();
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM KOK PARALLEL 2"), "3;") << "node " << n;
    }
}

}  // namespace
