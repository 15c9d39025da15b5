// Sequences under a kill and under load, against the real executable: values
// drawn in committed and open transactions are never handed out again after
// SIGKILL and a restart, and the stored current value is the one before the
// kill; eight sessions drawing from one sequence get distinct values.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"

namespace {

class SeqLoadE2E : public ServerTest {
  protected:
    SeqLoadE2E() : ServerTest("e2e_seqload_") {}
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }
};

// The values of a reply's rows ("a;b;c;") as numbers.
std::vector<int64_t> values_of(const std::string& rows) {
    std::vector<int64_t> out;
    size_t start = 0;
    for (size_t end; (end = rows.find(';', start)) != std::string::npos; start = end + 1)
        out.push_back(std::stoll(rows.substr(start, end - start)));
    return out;
}

TEST_F(SeqLoadE2E, ValuesSurviveAKill) {
    RDBC* c = login();
    ASSERT_NE(c, nullptr) << srv.out();
    ASSERT_EQ("", run(c, "CREATE SEQUENCE S CACHE 20"));
    ASSERT_EQ("", run(c, "CREATE TABLE N (V INT)"));
    for (int i = 0; i < 9; i++) ASSERT_EQ("", run(c, "INSERT INTO N VALUES(" + std::to_string(i) + ")"));
    std::set<int64_t> drawn;
    auto draw = [&](int rounds) {
        for (int i = 0; i < rounds; i++) {
            std::vector<WireMsg> reply = wire_call(c, "SELECT S.NEXTVAL FROM N");
            ASSERT_EQ("", wire_error(reply));
            for (int64_t v : values_of(wire_rows(reply))) EXPECT_TRUE(drawn.insert(v).second) << v;
        }
    };
    // Committed: 27 values, into the second batch.
    ASSERT_EQ("", run(c, "BEGIN"));
    draw(3);
    ASSERT_EQ("", run(c, "COMMIT"));
    // Open when the server dies: 20 more, into the third batch.
    ASSERT_EQ("", run(c, "BEGIN"));
    ASSERT_EQ("", run(c, "INSERT INTO N VALUES(100)"));
    draw(2);
    ASSERT_EQ(47u, drawn.size());
    std::string stored = run(c, "SELECT CURR_VAL FROM SYS_SEQUENCES WHERE SEQ_NAME = 'S'");
    EXPECT_EQ("61", stored);
    ASSERT_EQ(0, kill(srv.pid, SIGKILL));
    int st = 0;
    waitpid(srv.pid, &st, 0);
    srv.pid = -1;
    logout(c);

    ASSERT_TRUE(srv.start()) << srv.out();
    c = login();
    ASSERT_NE(c, nullptr) << srv.out();
    EXPECT_EQ(stored, run(c, "SELECT CURR_VAL FROM SYS_SEQUENCES WHERE SEQ_NAME = 'S'"));
    EXPECT_EQ("", run(c, "SELECT V FROM N WHERE V = 100")) << "the open transaction's row is gone";
    std::vector<WireMsg> reply = wire_call(c, "SELECT S.NEXTVAL FROM N");
    ASSERT_EQ("", wire_error(reply));
    std::vector<int64_t> after = values_of(wire_rows(reply));
    ASSERT_EQ(9u, after.size());
    for (int64_t v : after) EXPECT_GT(v, *drawn.rbegin()) << "handed out again after the restart";
    logout(c);
}

// Eight sessions, each running 100 statements that draw 100 values, from
// one sequence with CACHE 20: 80,000 distinct values.
TEST_F(SeqLoadE2E, EightSessionsDrawDistinctValues) {
    enum { SESSIONS = 8, STATEMENTS = 100, ROWS = 100 };
    RDBC* c = login();
    ASSERT_NE(c, nullptr) << srv.out();
    ASSERT_EQ("", run(c, "CREATE SEQUENCE S CACHE 20"));
    ASSERT_EQ("", run(c, "CREATE TABLE H (V INT)"));
    ASSERT_EQ("", run(c, "INSERT INTO H VALUES(0)"));
    for (int i = 0; i < 7; i++) ASSERT_EQ("", run(c, "INSERT INTO H SELECT V FROM H"));  // 128 rows
    logout(c);

    std::vector<std::future<std::vector<int64_t>>> sessions;
    for (int s = 0; s < SESSIONS; s++)
        sessions.push_back(std::async(std::launch::async, [this] {
            lm_test_attach_thread(1);
            std::vector<int64_t> got;
            RDBC* r = connect();
            if (!r) {
                lm_test_detach_thread();
                return got;
            }
            for (int i = 0; i < STATEMENTS; i++) {
                std::vector<WireMsg> reply =
                    wire_call(r, "SELECT S.NEXTVAL FROM H LIMIT " + std::to_string((int)ROWS));
                if (!wire_error(reply).empty()) break;
                for (int64_t v : values_of(wire_rows(reply))) got.push_back(v);
            }
            dl_close(r);
            lm_test_detach_thread();
            return got;
        }));
    std::set<int64_t> all;
    size_t total = 0;
    for (auto& f : sessions) {
        if (f.wait_for(std::chrono::seconds(240)) != std::future_status::ready) {
            // The future's end would wait for the session for ever.
            ADD_FAILURE() << "a session never ended";
            abort();
        }
        std::vector<int64_t> got = f.get();
        EXPECT_EQ((size_t)STATEMENTS * ROWS, got.size());
        total += got.size();
        all.insert(got.begin(), got.end());
    }
    EXPECT_EQ((size_t)SESSIONS * STATEMENTS * ROWS, total);
    EXPECT_EQ(total, all.size()) << "a value was handed out twice";
}

}  // namespace
