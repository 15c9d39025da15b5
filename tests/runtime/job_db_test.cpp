// Job rows on a bootstrapped database, for what no statement reaches: the
// receiving side of the remote job calls (a packed request handed to its
// handler, then the queue and the rows checked) and the system jobs that
// only the server's own sessions make. The server is booted inside this
// process; each step runs on one of its task threads with a connection-less
// session. Every wait has a deadline.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/auth.h"
#include "catalog/bootstrap.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "runtime/error.h"
#include "runtime/job.h"
#include "runtime/job_cata.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/null_dbc.h"
#include "sql/cursor.h"
#include "sql/dispatch.h"
#include "storage/store.h"
#include "tests/support/inproc_server.h"
#include "transaction/trans.h"

namespace {

class JobDb : public testing::Test {
  protected:
    static bool up;
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("job_db_", "", nullptr));
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }

    // Runs fn in database 1 as user, in a transaction committed after (rolled
    // back when fn raises); the error index raised, else 0.
    static int as_user(int32_t user, const std::function<void()>& fn) {
        int idx = on_server_in_db(user, fn);
        EXPECT_NE(idx, -2) << "the step did not end within 120 s";
        return idx;
    }
    static int32_t make_job(int32_t user, const char* name, const char* sched, bool enable) {
        int32_t id = 0;
        EXPECT_EQ(as_user(user, [&] {
                      id = create_job(name, "PLSQL_COMMAND", "x", 0, sys_time_us, JOB_END_OPEN, sched, enable, false,
                                      nullptr);
                  }),
                  0)
            << name;
        return id;
    }
    // A disabled job of SYSDBA's run once now.
    static int32_t make_job_of(const char* name, const char* kind, const char* action) {
        int32_t id = 0;
        EXPECT_EQ(as_user(SYSDBA_ID,
                          [&] {
                              id = create_job(name, kind, action, 0, sys_time_us, JOB_END_OPEN, "FREQ=DAILY;", false,
                                              false, nullptr);
                          }),
                  0)
            << name;
        return id;
    }
    // 0 while the job's row is there, 1106 once it is gone.
    static int row_state(const char* name) {
        return as_user(SYSDBA_ID, [&] { get_job_next_schd_time(1, name, 0); });
    }
    static int queue_len() {
        int n = 0;
        on_server([&] { n = job_queue_length(); });
        return n;
    }
    static std::string key(int32_t db, int32_t id) {
        std::string r(8, '\0');
        memcpy(&r[0], &db, 4);
        memcpy(&r[4], &id, 4);
        return r;
    }
};
bool JobDb::up = false;

// Operation 118 queues a job whose row is enabled and leaves a disabled one
// off the queue; operation 119 marks the entry so that the scheduler deletes
// row and entry at its next turn.
TEST_F(JobDb, RemoteAddAndDropReadTheJobRow) {
    int base = queue_len();
    int32_t off = make_job(SYSDBA_ID, "RJ_OFF", "FREQ=DAILY;", false);
    int32_t on = make_job(SYSDBA_ID, "RJ_ON", "FREQ=SECONDLY;INTERVAL=1;", true);
    ASSERT_GT(off, 0);
    ASSERT_GT(on, 0);
    EXPECT_EQ(queue_len(), base + 1);
    // As if another node had enabled the row: it is queued here on notice.
    ASSERT_EQ(as_user(SYSDBA_ID, [&] { sched_queue_remove_job(1, (uint32_t)on); }), 0);
    EXPECT_EQ(queue_len(), base);
    std::string req = key(1, on);
    ASSERT_EQ(as_user(SYSDBA_ID, [&] { job_rfc_handler(118)(req.data(), (int32_t)req.size()); }), 0);
    EXPECT_EQ(queue_len(), base + 1);
    req = key(1, off);
    ASSERT_EQ(as_user(SYSDBA_ID, [&] { job_rfc_handler(118)(req.data(), (int32_t)req.size()); }), 0);
    EXPECT_EQ(queue_len(), base + 1);
    req = key(1, 999999);  // no such row: nothing
    ASSERT_EQ(as_user(SYSDBA_ID, [&] { job_rfc_handler(118)(req.data(), (int32_t)req.size()); }), 0);
    EXPECT_EQ(queue_len(), base + 1);

    req = key(1, on);
    ASSERT_EQ(as_user(SYSDBA_ID, [&] { job_rfc_handler(119)(req.data(), (int32_t)req.size()); }), 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (row_state("RJ_ON") == 0 && std::chrono::steady_clock::now() < end) usleep(200000);
    EXPECT_EQ(row_state("RJ_ON"), 1106);
    EXPECT_EQ(queue_len(), base);
    // A disabled row is not the drop's to delete; an enabled one that is off
    // the queue (its schedule ended) goes at once.
    req = key(1, off);
    ASSERT_EQ(as_user(SYSDBA_ID, [&] { job_rfc_handler(119)(req.data(), (int32_t)req.size()); }), 0);
    EXPECT_EQ(row_state("RJ_OFF"), 0);
    int32_t ended = make_job(SYSDBA_ID, "RJ_ENDED", "FREQ=DAILY;", true);
    ASSERT_EQ(as_user(SYSDBA_ID, [&] { sched_queue_remove_job(1, (uint32_t)ended); }), 0);
    req = key(1, ended);
    ASSERT_EQ(as_user(SYSDBA_ID, [&] { job_rfc_handler(119)(req.data(), (int32_t)req.size()); }), 0);
    EXPECT_EQ(row_state("RJ_ENDED"), 1106);
    EXPECT_EQ(queue_len(), base);
}

// A job made by one of the server's own sessions (a negative user) is a
// system job: it cannot be dropped by name and outlives the deletion of its
// database's jobs.
TEST_F(JobDb, SystemJobIsKept) {
    ASSERT_GT(make_job(-1, "RJ_SYS", "FREQ=DAILY;", false), 0);
    ASSERT_GT(make_job(SYSDBA_ID, "RJ_USER", "FREQ=DAILY;", false), 0);
    EXPECT_EQ(as_user(SYSDBA_ID, [] { drop_job(1, "RJ_SYS"); }), 1001);
    EXPECT_EQ(row_state("RJ_SYS"), 0);
    EXPECT_EQ(as_user(SYSDBA_ID, [] { drop_all_job(1); }), 0);
    EXPECT_EQ(row_state("RJ_SYS"), 0);
    EXPECT_EQ(row_state("RJ_USER"), 1106);
}

// What the end of a job's session met (its cursors, its temporary tables
// and their first global stores) and whether those stores were gone once
// the end had run. Recorded by a stand-in for the session's end that calls
// the real one.
struct SessionEnd {
    int cursors = -1;
    std::string tables;
    std::vector<uint32_t> gstores;
    bool stores_gone = true;
};
std::mutex ends_mutex;
std::vector<SessionEnd> ends;
void (*real_session_end)(void*) = nullptr;

void watched_session_end(void* session) {
    SessionEnd e;
    DBC* d = curr_thd()->dbc;
    e.cursors = session_cursor_count(d);
    for (List* c = d ? d->open_tables : nullptr; c; c = c->next) {
        auto* t = (Table*)c->datum.ptr;
        e.tables += std::string(e.tables.empty() ? "" : " ") + t->head.name;
        if (t->gsto_nos) e.gstores.push_back(t->gsto_nos[0]);
    }
    real_session_end(session);
    for (uint32_t g : e.gstores) e.stores_gone = e.stores_gone && !get_tmp_gstore(g);
    std::lock_guard<std::mutex> g(ends_mutex);
    ends.push_back(e);
}

// No request ends inside a job, so what a client's request end or session
// end would close is left to the end of the job's session: a local
// temporary table a command made, a cursor a command declared, a block's
// table that such a cursor still reads. After the run they are closed and
// the tables' stores dropped.
TEST_F(JobDb, AJobsSessionClosesWhatTheJobLeftOpen) {
    ASSERT_EQ(as_user(SYSDBA_ID,
                      [] {
                          for (const char* sql : {"CREATE TABLE JLB (V INT)", "INSERT INTO JLB VALUES (1)"})
                              if (!exec_sql(sql, 0)) lm_raise0();
                      }),
              0);
    struct Case {
        const char* job;
        const char* kind;
        const char* action;
        int cursors;         // open at the session's end
        const char* tables;  // listed at the session's end
    } cases[] = {
        {"JL_TABLE", "PLSQL_COMMAND", "CREATE LOCAL TEMPORARY TABLE JLT (A INT)", 0, "JLT"},
        {"JL_CURSOR", "PLSQL_COMMAND", "DECLARE JC CURSOR FOR SELECT V FROM JLB", 1, ""},
        // The block's table outlives the block for the cursor that reads it.
        {"JL_HELD", "PLSQL_BLOCK",
         "BEGIN CREATE LOCAL TEMPORARY TABLE JLH (A INT); INSERT INTO JLH VALUES (1); "
         "EXECUTE IMMEDIATE 'DECLARE JC2 CURSOR FOR SELECT A FROM JLH'; END;",
         1, "JLH"},
    };
    ASSERT_TRUE(on_server([] {
        real_session_end = job_session_end_fn;
        job_session_end_fn = watched_session_end;
    }));
    for (const Case& c : cases) {
        size_t before;
        {
            std::lock_guard<std::mutex> g(ends_mutex);
            before = ends.size();
        }
        ASSERT_GT(make_job_of(c.job, c.kind, c.action), 0) << c.job;
        ASSERT_EQ(as_user(SYSDBA_ID, [&] { run_job(1, c.job, false); }), 0) << c.job;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        SessionEnd seen;
        for (bool got = false; !got && std::chrono::steady_clock::now() < end;) {
            usleep(100000);
            std::lock_guard<std::mutex> g(ends_mutex);
            if ((got = ends.size() > before)) seen = ends[before];
        }
        EXPECT_EQ(seen.cursors, c.cursors) << c.job;
        EXPECT_EQ(seen.tables, c.tables) << c.job;
        EXPECT_EQ(seen.gstores.size(), *c.tables ? 1u : 0u) << c.job;
        EXPECT_TRUE(seen.stores_gone) << c.job;
    }
    ASSERT_TRUE(on_server([] { job_session_end_fn = real_session_end; }));
}

}  // namespace
