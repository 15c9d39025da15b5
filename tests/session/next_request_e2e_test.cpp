// A session's next request taken by the task that answered its last one,
// against the real executable: what comes on an idle session's socket right
// after a reply (keep-alive bytes, a malformed byte, the end of the stream)
// is handled as the receive thread handles it, and sessions ended by
// another session between their requests (while their task may be watching
// their socket) end cleanly while the others' answers stay their own, also
// when tasks exchange the sessions they watch.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/test_hooks.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"

namespace {

using clk = std::chrono::steady_clock;

const std::string kOthers =
    "SELECT CAST(COUNT(*) AS INTEGER) FROM SYS_SESSIONS WHERE SESSION_ID <> USERENV('SID')";

// Polls sql on r until it answers want, at most s seconds; its last answer.
std::string wait_for(RDBC* r, const std::string& sql, const std::string& want, int s) {
    auto until = clk::now() + std::chrono::seconds(s);
    std::string got = run(r, sql);
    while (got != want && clk::now() < until) {
        usleep(20 * 1000);
        got = run(r, sql);
    }
    return got;
}

bool send_raw(RDBC* r, const std::string& bytes) {
    if (r->send(r, bytes.data(), (int)bytes.size()) < 0) return false;
    return r->flush(r) >= 0;
}

class NextRequestE2E : public ServerTest {
  protected:
    NextRequestE2E() : ServerTest("e2e_nextreq_") { share_server(); }
};

// Bytes sent at once behind a reply, when the session's socket is most
// likely watched by the task that sent it.
TEST_F(NextRequestE2E, BytesRightAfterAReplyAreTakenAsAnIdleSessionTakesThem) {
    ASSERT_NO_FATAL_FAILURE(start());
    RDBC* dba = login();
    ASSERT_NE(dba, nullptr);
    struct Case {
        const char* what;
        std::string after;  // sent right after the first reply
        bool answered;      // a second request behind them is answered
    } cases[] = {
        {"keep-alive bytes, then a request", ".>.", true},
        {"a request at once", "", true},
        {"a byte that starts no request", "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RDBC* s = connect();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(wire_tags(wire_call(s, "SELECT 1")), "ARK");
        std::string bytes = c.after + wire_request("SELECT 'two'", {});
        ASSERT_TRUE(send_raw(s, bytes));
        std::vector<WireMsg> got;
        try {
            wire_reply_to(s, got);
        } catch (...) {  // the connection ended
        }
        if (c.answered) {
            EXPECT_EQ(wire_tags(got), "ARK");
            EXPECT_EQ(wire_rows(got), "two;");
        } else {
            EXPECT_NE(wire_tags(got), "ARK");  // closed without an answer
        }
        dl_close(s);
        EXPECT_EQ(wait_for(dba, kOthers, "0", 30), "0");
    }
    // A request whose bytes come in two parts, the second long after the
    // watching task's short receive time-out, is read whole and answered
    // (the read inside the request waits on to the network time-out).
    {
        RDBC* s = connect();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(wire_tags(wire_call(s, "SELECT 1")), "ARK");
        std::string req = wire_request("SELECT 'late'", {});
        ASSERT_TRUE(send_raw(s, req.substr(0, 5)));
        usleep(60 * 1000);
        ASSERT_TRUE(send_raw(s, req.substr(5)));
        std::vector<WireMsg> got;
        try {
            wire_reply_to(s, got);
        } catch (...) {  // the connection ended
        }
        EXPECT_EQ(wire_tags(got), "ARK");
        EXPECT_EQ(wire_rows(got), "late;");
        dl_close(s);
    }
    // A client that closes right after its reply leaves no session behind.
    for (int i = 0; i < 20; i++) {
        RDBC* s = connect();
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(run(s, "SELECT 3"), "3");
        dl_close(s);
    }
    EXPECT_EQ(wait_for(dba, kOthers, "0", 30), "0");
}

// Clients run point reads with short pauses (their sessions idle between
// requests, now on the receive thread, now watched by their last task)
// while an administrator ends their sessions one after another. Every
// answer a client gets is its own request's; every ended session goes; the
// server serves on.
TEST_F(NextRequestE2E, SessionsEndedBetweenTheirRequestsEndCleanly) {
    ASSERT_NO_FATAL_FAILURE(start());
    RDBC* dba = login();
    ASSERT_NE(dba, nullptr);
    ASSERT_EQ(run(dba, "CREATE TABLE NR (ID INT PRIMARY KEY, V INT)"), "");
    ASSERT_EQ(run(dba, "BEGIN FOR i IN 1..500 LOOP INSERT INTO NR VALUES (i, i * 7); END LOOP; END;"), "");

    enum { CLIENTS = 6, KILLS = 40 };
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, ended{0}, answered{0}, refused{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; c++) {
        clients.emplace_back([&, c] {
            lm_test_attach_thread(9);
            std::mt19937 rnd(1234 + c);
            RDBC* s = connect();
            while (!stop.load()) {
                if (!s) {
                    s = connect();
                    if (!s) {
                        refused++;
                        usleep(10 * 1000);
                        continue;
                    }
                }
                int id = 1 + (int)(rnd() % 500);
                int got = -1;
                try {
                    DBLkResult* res =
                        dl_direct_execute(s, ("SELECT V FROM NR WHERE ID = " + std::to_string(id)).c_str());
                    Record* row = res->ok && dl_get_col_num(res) == 1 ? dl_next_record(res) : nullptr;
                    if (row) {
                        got = rec_cells(row)[0].value.i4;
                        while (dl_next_record(res)) {
                        }
                    }
                } catch (...) {  // the link failed: the session was ended
                    clear_thd_error();
                }
                if (got >= 0) {
                    answered++;
                    if (got != id * 7) wrong++;
                } else {
                    // The session was ended: a fresh one goes on.
                    ended++;
                    dl_close(s);
                    s = nullptr;
                }
                unsigned pause = rnd() % 4;  // none, or up to about 3 ms
                if (pause) usleep(pause * 1000);
            }
            if (s) dl_close(s);
            lm_test_detach_thread();
        });
    }
    const std::string next_victim =
        "SELECT CAST(MIN(SESSION_ID) AS INTEGER) FROM SYS_SESSIONS WHERE SESSION_ID <> USERENV('SID') AND "
        "SESSION_ID > ";
    int last = 0, kills = 0;
    auto until = clk::now() + std::chrono::seconds(120);
    while (kills < KILLS && clk::now() < until) {
        std::string id = run(dba, next_victim + std::to_string(last));
        if (id == "-" || id.empty() || id[0] == 'E') {
            last = 0;  // round again from the lowest
            usleep(5 * 1000);
            continue;
        }
        last = std::stoi(id);
        ASSERT_EQ(run(dba, "DROP SESSION " + id), "");
        kills++;
        usleep(3 * 1000);
    }
    stop = true;
    for (auto& t : clients) t.join();
    printf("%d answers, %d sessions ended, %d logins refused\n", answered.load(), ended.load(), refused.load());
    EXPECT_EQ(kills, (int)KILLS);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(answered.load(), 0);
    EXPECT_GT(ended.load(), 0);
    EXPECT_EQ(wait_for(dba, kOthers, "0", 30), "0");
    EXPECT_EQ(run(dba, "SELECT V FROM NR WHERE ID = 500"), "3500");
    EXPECT_EQ(run(dba, "DROP TABLE NR"), "");
}

// More clients than task threads (the least pool: 8 threads, at most 4
// serving parked sessions), each reading its own rows in a tight loop with
// now and then a pause longer than a park's wait: requests queue as
// replies end, so most parks end with their request and the session goes
// back to its receive thread, the only one that can serve it after a pause.
// Every request is answered with its own row; a session left parked with
// no task to read it would end its client's read at the link's time-out.
TEST_F(NextRequestE2E, ParksThatEndWithTheirRequestLeaveEverySessionServed) {
    ASSERT_NO_FATAL_FAILURE(start("task_thd_num = 4;"));
    RDBC* dba = login();
    ASSERT_NE(dba, nullptr);
    ASSERT_EQ(run(dba, "CREATE TABLE NQ (ID INT PRIMARY KEY, V INT)"), "");
    ASSERT_EQ(run(dba, "BEGIN FOR i IN 1..200 LOOP INSERT INTO NQ VALUES (i, i * 5); END LOOP; END;"), "");

    enum { CLIENTS = 24, ROUNDS = 120 };
    int32_t saved_timeout = nio_timeout;
    nio_timeout = 15;  // the clients' read deadline, taken at their connect
    std::atomic<int> wrong{0}, answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; c++) {
        clients.emplace_back([&, c] {
            lm_test_attach_thread(9);
            RDBC* s = connect();
            for (int k = 0; s && k < ROUNDS; k++) {
                int id = 1 + (c * ROUNDS + k) % 200;
                std::string got;
                try {
                    got = run(s, "SELECT V FROM NQ WHERE ID = " + std::to_string(id));
                } catch (...) {  // the link failed or timed out
                    clear_thd_error();
                    break;
                }
                if (got == std::to_string(id * 5)) answered++;
                else wrong++;
                if (k % 8 == 7) usleep(5 * 1000);
            }
            if (s) dl_close(s);
            lm_test_detach_thread();
        });
    }
    for (auto& t : clients) t.join();
    nio_timeout = saved_timeout;
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(answered.load(), CLIENTS * ROUNDS);
    EXPECT_EQ(wait_for(dba, kOthers, "0", 30), "0");
    EXPECT_EQ(run(dba, "DROP TABLE NQ"), "");
}

// With a limit of watched sessions (max_act_conn_num 1 over two receive
// threads: a quota of 0 each) every receive thread still watches its busy
// sessions, those awaiting login and those with a transaction active, and
// its idle sessions in turn: many clients at once are all answered with
// their own rows, a new login gets in meanwhile, and a session whose
// transaction stays open across requests sees its COMMIT served.
TEST_F(NextRequestE2E, ALimitOfWatchedSessionsServesEverySessionInTurn) {
    ASSERT_NO_FATAL_FAILURE(start("max_act_conn_num = 1; tcp_thd_num = 2;"));
    RDBC* dba = login();
    ASSERT_NE(dba, nullptr);
    ASSERT_EQ(run(dba, "CREATE TABLE NL (ID INT PRIMARY KEY, V INT)"), "");
    ASSERT_EQ(run(dba, "BEGIN FOR i IN 1..100 LOOP INSERT INTO NL VALUES (i, i * 3); END LOOP; END;"), "");
    RDBC* tx = login(false);
    ASSERT_NE(tx, nullptr);
    ASSERT_EQ(run(tx, "INSERT INTO NL VALUES (1000, 1)"), "");

    enum { CLIENTS = 6, ROUNDS = 50 };
    std::atomic<int> wrong{0}, answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; c++) {
        clients.emplace_back([&, c] {
            lm_test_attach_thread(9);
            RDBC* s = connect();
            for (int k = 0; s && k < ROUNDS; k++) {
                int id = 1 + (c * ROUNDS + k) % 100;
                if (run(s, "SELECT V FROM NL WHERE ID = " + std::to_string(id)) == std::to_string(id * 3)) answered++;
                else wrong++;
            }
            if (s) dl_close(s);
            lm_test_detach_thread();
        });
    }
    for (int k = 0; k < 20; k++) ASSERT_EQ(run(tx, "UPDATE NL SET V = V + 1 WHERE ID = 1000"), "");
    RDBC* late = login();
    ASSERT_NE(late, nullptr) << "a login while the others run";
    EXPECT_EQ(run(late, "SELECT COUNT(*) FROM NL"), "100");
    ASSERT_EQ(run(tx, "COMMIT"), "");
    for (auto& t : clients) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(answered.load(), CLIENTS * ROUNDS);
    EXPECT_EQ(run(late, "SELECT V FROM NL WHERE ID = 1000"), "21");
}

// A server on one core with more clients in tight loops than it has cores:
// its watching tasks yield to each other, and one whose session has nothing
// takes another's session whose request has come (the hook says when the
// first such exchange happened). Each client keeps its transaction open
// across requests, so a request served with another session's state (its
// transaction, its identity) shows as a wrong count of the client's own
// rows, a wrong session id or a lost commit; a session left with no task to
// read it ends its client's read at the link's time-out.
class ParkExchangeE2E : public ServerTest {
  protected:
    ParkExchangeE2E() : ServerTest("e2e_parkx_") {}
};

TEST_F(ParkExchangeE2E, SessionsTakenByAnotherTaskKeepTheirOwnTransactionAndIdentity) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    ASSERT_NO_FATAL_FAILURE(make());
    const std::string hook = srv.root + "/taken";
    srv.env.push_back("LM_TEST_PARK_TAKEN=" + hook);
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &all)) first++;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);  // the server's fork inherits it
    bool started = srv.start();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    ASSERT_TRUE(started) << srv.out();
    RDBC* dba = login();
    ASSERT_NE(dba, nullptr);
    ASSERT_EQ(run(dba, "CREATE TABLE PX (ID INT PRIMARY KEY, C INT)"), "");

    enum { CLIENTS = 8, ROUNDS = 400, COMMIT_EVERY = 25 };
    int32_t saved_timeout = nio_timeout;
    nio_timeout = 15;  // the clients' read deadline, taken at their connect
    std::atomic<int> wrong{0}, done{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; c++) {
        clients.emplace_back([&, c] {
            lm_test_attach_thread(9);
            RDBC* s = connect("SYSDBA", false);
            try {
                const std::string sid = s ? run(s, "SELECT USERENV('SID')") : "";
                const std::string mine = "SELECT CAST(COUNT(*) AS INTEGER) FROM PX WHERE C = " + std::to_string(c);
                for (int k = 0; s && k < ROUNDS; k++) {
                    if (run(s, "INSERT INTO PX VALUES (" + std::to_string(c * ROUNDS + k) + ", " + std::to_string(c) +
                                   ")") != "") {
                        wrong++;
                        break;
                    }
                    if (k % 3 == 0 && (run(s, mine) != std::to_string(k + 1) || run(s, "SELECT USERENV('SID')") != sid))
                        wrong++;
                    if (k % COMMIT_EVERY == COMMIT_EVERY - 1 && run(s, "COMMIT") != "") wrong++;
                }
                if (s && run(s, "COMMIT") == "") done++;
            } catch (...) {  // the link failed or timed out
                clear_thd_error();
            }
            if (s) dl_close(s);
            lm_test_detach_thread();
        });
    }
    for (auto& t : clients) t.join();
    nio_timeout = saved_timeout;
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(done.load(), (int)CLIENTS);
    EXPECT_EQ(run(dba, "SELECT CAST(COUNT(*) AS INTEGER) FROM PX"), std::to_string(CLIENTS * ROUNDS));
    EXPECT_EQ(run(dba, "SELECT CAST(COUNT(DISTINCT C) AS INTEGER) FROM PX"), std::to_string(CLIENTS));
    EXPECT_EQ(wait_for(dba, kOthers, "0", 30), "0");
    EXPECT_EQ(read_file(hook, ""), "taken") << "no task took another's session: the exchange was not exercised";
}

}  // namespace
