// The request handler over a socket pair with the transaction layer up: the
// transaction statements, the command counter of a request of several
// statements, and what a failing statement does to its transaction at each
// error level.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/login.h"
#include "session/request.h"
#include "tests/transaction/undo_support.h"
#include "transaction/trans.h"
#include "types/core/registry.h"

// The statement dispatcher as the test sets it: every statement that is not
// a transaction statement starts a command and fails at g_level (0: passes).
static int g_level;
struct Node;
void run_command(Node*) {
    tx_model->begin_command(false);
    if (g_level) lm_raise(g_level, ERR_NO_SUPPORT);
}

namespace {

std::string be32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }

class Request : public testing::Test {
  protected:
    TcpDBC* tcp = nullptr;
    int peer = -1;
    DBC* d() { return &tcp->dbc; }
    void SetUp() override {
        ud::create();
        static bool once = false;
        if (!once) {
            g_max_user_num = 8;
            tcp_thd_num = 1;
            init_session_mgr();
            init_dtype_tab();
            once = true;
        }
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        tcp = create_tcp_dbc(sv[0], 0x7F000001);
        ASSERT_NE(tcp, nullptr);
        ASSERT_NE(d()->trans, nullptr);
        peer = sv[1];
        d()->version = 303;
        d()->logged_in = 1;
        link_tcp_dbc(tcp);
        g_level = 0;
    }
    void TearDown() override {
        if (tcp && tcp->sock) {
            pthread_mutex_lock(&net_mutex[d()->thread_no]);
            unlink_dbc_locked(d());
            pthread_mutex_unlock(&net_mutex[d()->thread_no]);
            delete_tcp_dbc(tcp);
        }
        close(peer);
        clear_thd_error();
        ud::close();
    }
    // Sends one request and returns the reply.
    std::string request(const std::string& text) {
        std::string bytes = be32((uint32_t)text.size()) + text + std::string(1, 0) + be32(0);
        EXPECT_EQ(write(peer, bytes.data(), bytes.size()), (long)bytes.size());
        d()->state = DBC_BUSY;
        request_handler(d());
        std::string out;
        char b[4096];
        for (;;) {
            long n = recv(peer, b, sizeof b, MSG_DONTWAIT);
            if (n <= 0) break;
            out.append(b, (size_t)n);
        }
        return out;
    }
};

TEST_F(Request, TransactionStatementsRunWithTheModel) {
    EXPECT_EQ(request("BEGIN"), "K");
    EXPECT_TRUE(d()->trans->active);
    EXPECT_FALSE(d()->trans->implicit) << "BEGIN makes the transaction explicit";
    EXPECT_EQ(request("SAVEPOINT s"), "K");
    EXPECT_EQ(request("ROLLBACK TO s"), "K");
    EXPECT_TRUE(d()->trans->active);
    EXPECT_EQ(request("COMMIT"), "K");
    EXPECT_FALSE(d()->trans->active);
    EXPECT_EQ(request("BEGIN"), "K");
    EXPECT_EQ(request("ROLLBACK"), "K");
    EXPECT_FALSE(d()->trans->active);
    // Several statements: each after the first is a new command.
    EXPECT_EQ(request("BEGIN; SAVEPOINT a; RELEASE SAVEPOINT a"), "K");
    EXPECT_EQ(d()->trans->curr_cid, 3u);
    EXPECT_EQ(request("COMMIT"), "K");
    // A savepoint that does not exist fails the statement, not the session.
    EXPECT_EQ(request("BEGIN"), "K");
    std::string r = request("ROLLBACK TO nosuch");
    EXPECT_EQ(r[0], 'E');
    EXPECT_EQ(r.back(), 'K');
    EXPECT_EQ(d()->state, DBC_IDLE);
}

TEST_F(Request, TransactionControlIsRefusedInsideATrigger) {
    EXPECT_EQ(request("BEGIN"), "K");
    curr_thd()->trig_depth = 1;
    for (const char* sql : {"COMMIT", "ROLLBACK", "BEGIN", "SAVEPOINT s"}) {
        std::string r = request(sql);
        EXPECT_EQ(r[0], 'E') << sql;
        EXPECT_NE(r.find("触发器中不能执行DDL或TCL语句"), std::string::npos) << sql;
        EXPECT_TRUE(d()->trans->active) << sql;
    }
    curr_thd()->trig_depth = 0;
    EXPECT_EQ(request("COMMIT"), "K");
    EXPECT_FALSE(d()->trans->active);
}

TEST_F(Request, AFailingStatementEndsWhatItsLevelSays) {
    struct Case {
        const char* what;
        bool begin;        // an explicit transaction first
        bool auto_commit;
        int level;
        bool active_after;  // the transaction after the failure
        bool reply;         // an error reply and "K"
    } cases[] = {
        {"implicit, auto-commit: the whole transaction", false, true, 3, false, true},
        {"implicit, no auto-commit: only the statement", false, false, 3, true, true},
        {"explicit: only the statement", true, true, 3, true, true},
        {"deadlock victim", true, false, 5, false, true},
        {"system error: the statement", true, false, 7, true, true},
    };
    for (const Case& c : cases) {
        d()->auto_commit = c.auto_commit;
        if (c.begin) {
            ASSERT_EQ(request("BEGIN"), "K") << c.what;
        }
        g_level = c.level;
        std::string r = request("SELECT 1");
        g_level = 0;
        EXPECT_EQ(d()->trans->active != 0, c.active_after) << c.what;
        ASSERT_FALSE(r.empty()) << c.what;
        EXPECT_EQ(r[0], 'E') << c.what;
        EXPECT_EQ(r.back(), 'K') << c.what;
        EXPECT_EQ(d()->state, DBC_IDLE) << c.what;
        if (d()->trans->active) {
            EXPECT_EQ(request("ROLLBACK"), "K") << c.what;
        }
    }
}

TEST_F(Request, ANetworkErrorClosesTheSessionWithoutAReply) {
    g_level = 8;
    std::string r = request("SELECT 1");
    EXPECT_EQ(r, "");
    EXPECT_EQ(tcp->sock, 0) << "the session was released";
    tcp = nullptr;
}

}  // namespace
