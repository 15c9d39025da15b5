// Lock waits against the real executable, two sessions through the client
// library: a row wait ends at the session's lock time-out (milliseconds) or
// at the statement's WAIT n, with the lock time-out error, and only the
// failing statement's changes are undone; without a deadline it waits for
// the holder; two waits on each other end one side with the deadlock error;
// a table lock wait ends at the session's deadline too.
// Every wait of the test has its own deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "links/native.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "types/core/lmvar.h"

namespace {

int err_code(const DBLkResult* r) {
    if (r->ok || !r->err_text || strncmp(r->err_text, "[E", 2) != 0) return 0;
    return atoi(r->err_text + 2);
}

// 0 when the statement ran, else its error code.
int run(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (res->kind == DL_KIND_ROWS && res->ok)
        while (dl_next_record(res)) {
        }
    return err_code(res);
}

// The first column of the first row as an integer (-1 on an error).
int64_t value(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    int64_t v = -1;
    if (!res->ok || res->kind != DL_KIND_ROWS) return v;
    int t = dl_get_col_typeid(res, 0);
    for (Record* rec; (rec = dl_next_record(res));) {
        LMVar* c = &rec_cells(rec)[0];
        if (v == -1 && !var_is_null(c)) v = t == 6 ? c->value.i8 : c->value.i4;
    }
    return v;
}

// One statement on its own thread; wait() is bounded, and a statement that
// never ends ends the program rather than hang it.
struct Async {
    std::atomic<bool> done{false};
    int code = -1;
    std::thread t;
    void start(RDBC* r, std::string sql) {
        t = std::thread([this, r, sql] {
            lm_test_attach_thread(9);
            try {
                code = run(r, sql);
            } catch (const LMEx&) {
                clear_thd_error();
                code = -2;
            }
            lm_test_detach_thread();
            done = true;
        });
    }
    bool wait(int ms = 30000) {
        for (int waited = 0; waited < ms && !done; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done && t.joinable()) t.join();
        return done;
    }
    ~Async() {
        if (t.joinable() && !wait()) {
            fprintf(stderr, "a statement never ended\n");
            abort();
        }
    }
};

class LockWaitE2E : public ServerTest {
  protected:
    LockWaitE2E() : ServerTest("e2e_lockwait_") {}
};

TEST_F(LockWaitE2E, RowWaitsEndAtTheirDeadline) {
    ASSERT_NO_FATAL_FAILURE(start());
    RDBC* a = login(false);
    RDBC* b = login(false);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(run(a, "CREATE TABLE T (ID INTEGER PRIMARY KEY, V INTEGER)"), 0);
    ASSERT_EQ(run(a, "INSERT INTO T VALUES (1, 0), (2, 0), (3, 0)"), 0);
    ASSERT_EQ(run(a, "COMMIT"), 0);

    // A holds row 2; B changed row 3 earlier in its transaction.
    ASSERT_EQ(run(a, "UPDATE T SET V = 10 WHERE ID = 2"), 0);
    ASSERT_EQ(run(b, "UPDATE T SET V = 5 WHERE ID = 3"), 0);
    struct Case {
        const char* what;
        const char* timeout;  // the session's LOCK_TIMEOUT
        const char* sql;
    } cases[] = {
        {"LOCK_TIMEOUT 1 ms", "1", "UPDATE T SET V = V + 1"},
        {"WAIT 500 ms", "0", "UPDATE T SET V = V + 1 WAIT 500"},
        {"NOWAIT", "0", "UPDATE T SET V = V + 1 NOWAIT"},
        {"WAIT 500 over LOCK_TIMEOUT", "600000", "UPDATE T SET V = V + 1 WAIT 500"},
    };
    for (const Case& c : cases) {
        setConnect(b, (char*)"LOCK_TIMEOUT", (char*)c.timeout);
        Async w;
        w.start(b, c.sql);
        ASSERT_TRUE(w.wait(60000)) << c.what << ": the wait outlived its deadline";
        EXPECT_EQ(w.code, 14011) << c.what;
        // The failing statement's change of row 1 is undone; B's earlier
        // change stays in its transaction.
        EXPECT_EQ(value(b, "SELECT V FROM T WHERE ID = 1"), 0) << c.what;
        EXPECT_EQ(value(b, "SELECT V FROM T WHERE ID = 3"), 5) << c.what;
    }

    // No deadline: B waits until A commits, then its statement runs.
    setConnect(b, (char*)"LOCK_TIMEOUT", (char*)"0");
    {
        Async w;
        w.start(b, "UPDATE T SET V = V + 1 WHERE ID = 2");
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_FALSE(w.done) << "the writer without a deadline did not wait";
        ASSERT_EQ(run(a, "COMMIT"), 0);
        ASSERT_TRUE(w.wait(60000));
        EXPECT_EQ(w.code, 0);
    }
    ASSERT_EQ(run(b, "COMMIT"), 0);
    EXPECT_EQ(value(a, "SELECT V FROM T WHERE ID = 2"), 11);
    EXPECT_EQ(value(a, "SELECT V FROM T WHERE ID = 3"), 5);

    // Two waits on each other: the deadlock check ends one of them with
    // 14001 and rolls its transaction back; the other goes on.
    ASSERT_EQ(run(a, "UPDATE T SET V = 100 WHERE ID = 1"), 0);
    ASSERT_EQ(run(b, "UPDATE T SET V = 300 WHERE ID = 3"), 0);
    {
        Async wa, wb;
        wa.start(a, "UPDATE T SET V = 101 WHERE ID = 3");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        wb.start(b, "UPDATE T SET V = 301 WHERE ID = 1");
        ASSERT_TRUE(wa.wait(90000));
        ASSERT_TRUE(wb.wait(90000));
        EXPECT_EQ((wa.code == 14001) + (wb.code == 14001), 1) << wa.code << " " << wb.code;
        EXPECT_TRUE(wa.code == 0 || wb.code == 0) << wa.code << " " << wb.code;
    }
    ASSERT_EQ(run(a, "COMMIT"), 0);
    ASSERT_EQ(run(b, "COMMIT"), 0);

    // A table lock wait: A's open transaction holds its table lock, C's
    // TRUNCATE queues for the exclusive lock (for up to 20 s), and B's
    // statement queues behind it: B's 1 ms ends it with the object lock
    // time-out error, not when C gives up.
    ASSERT_EQ(run(a, "UPDATE T SET V = V WHERE ID = 1"), 0);
    RDBC* c = login(false);
    ASSERT_NE(c, nullptr);
    {
        Async wc, wb;
        wc.start(c, "TRUNCATE TABLE T WAIT 20000");
        // B starts once C is queued (a loaded machine may take longer than
        // any fixed pause to get C there); seen from a session of its own.
        RDBC* d = login();
        ASSERT_NE(d, nullptr);
        int64_t waiting = 0;
        for (int i = 0; i < 6000 && waiting < 1; i++) {
            waiting = value(d, "SELECT COUNT(*) FROM SYS_LWAITERS");
            if (waiting < 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(waiting, 1) << "the TRUNCATE never queued for its lock";
        setConnect(b, (char*)"LOCK_TIMEOUT", (char*)"1");
        wb.start(b, "UPDATE T SET V = V + 1 WHERE ID = 3");
        ASSERT_TRUE(wb.wait(60000));
        EXPECT_EQ(wb.code, 14012);
        ASSERT_EQ(run(a, "ROLLBACK"), 0);
        ASSERT_TRUE(wc.wait(60000));
    }
}

}  // namespace
