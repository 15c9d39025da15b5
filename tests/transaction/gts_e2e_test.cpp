// Visibility by clocks against the real executable: one table of cases over
// two sessions that passes under both transaction models (read committed
// sees every commit at once, repeatable read and serializable see what
// committed before they began, also after many more commits, a read-only
// transaction reads as read committed under global timestamps, own changes
// are seen, rolled-back ones never), a reader that meets a transaction in its committing state,
// a kill under strict commit with a restart, the count of active
// transactions on an idle server, a failing commit-log write, a failing
// commit-log read, and commits behind a long snapshot among read-only ids.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "runtime/error.h"
#include "runtime/test_hooks.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"

namespace {

const char* const SERIAL = "E14008";  // serialisation failure

// "E<code>" of a statement that fails, also when the error comes among its
// rows; else the first value of its first row as text (run's forms).
// run() for a server that may die meanwhile: "X" when the link failed.
std::string try_run(RDBC* r, const std::string& sql) {
    try {
        return run(r, sql);
    } catch (const LMEx&) {
        clear_thd_error();
        return "X";
    }
}

std::string err_code(DBLkResult* res) {
    std::string e = res->err_text ? res->err_text : "";
    size_t end = e.find(']');
    return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
}

std::string q(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (!res->ok) return err_code(res);
    if (dl_get_col_num(res) == 0) return "";
    std::string v;
    Record* row = dl_next_record(res);
    if (row) {
        LMVar* c = &rec_cells(row)[0];
        switch (dl_get_col_typeid(res, 0)) {
        case 5: v = std::to_string(c->value.i4); break;
        case 6: v = std::to_string(c->value.i8); break;
        default: v = var_is_null(c) ? "-" : std::string(var_data(c), c->len); break;
        }
    }
    while (row && (row = dl_next_record(res))) {
    }
    return res->ok ? v : err_code(res);
}

class GtsE2E : public ServerTest {
  protected:
    GtsE2E() : ServerTest("e2e_gts_") {}
    RDBC* login(bool auto_commit) {
        RDBC* r = ServerTest::login(auto_commit);
        EXPECT_NE(r, nullptr) << srv.out();
        return r;
    }
    void ok(RDBC* r, const std::string& sql) { EXPECT_EQ(run(r, sql), "") << sql; }
    // One setting per line: the rest of a line after its ";" is not read.
    std::string model_ini(int model) { return "transaction_model = " + std::to_string(model) + ";\r\n"; }
    bool exists(const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0;
    }
    // Waits (bounded) until the file exists.
    bool wait_file(const std::string& p, int ms = 30000) {
        for (int i = 0; i < ms / 10; i++) {
            if (exists(p)) return true;
            usleep(10 * 1000);
        }
        return false;
    }
    // Waits (bounded) for the server to end by itself; its exit status.
    int wait_exit(int ms = 60000) {
        int st = 0;
        for (int i = 0; i < ms / 20; i++) {
            if (waitpid(srv.pid, &st, WNOHANG) == srv.pid) {
                srv.pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            usleep(20 * 1000);
        }
        return -2;
    }
    void write_file_or_fail(const std::string& p) {
        FILE* f = fopen(p.c_str(), "w");
        ASSERT_NE(f, nullptr) << p;
        fclose(f);
    }
    // The commit clocks that reached the commit log at path for ids
    // from..to-1: block t / 500 at (block x 4096) mod the file's size, its
    // number in bytes 0-7, the bitmap of set slots at 32, the clocks at 96.
    static std::vector<uint64_t> logged_clocks(const std::string& path, uint64_t from, uint64_t to) {
        std::vector<uint64_t> out;
        struct stat st;
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 4096) {
            if (fd >= 0) close(fd);
            return out;
        }
        unsigned char img[4096];
        for (uint64_t b = from / 500; b * 500 < to; b++) {
            uint64_t head;
            if (pread(fd, img, sizeof img, (off_t)((b * 4096) % (uint64_t)st.st_size)) != 4096) break;
            memcpy(&head, img, 8);
            if (head != b) continue;
            for (uint64_t s = 0; s < 500; s++) {
                uint64_t id = b * 500 + s;
                if (id < from || id >= to || !(img[32 + s / 8] & (1 << (s % 8)))) continue;
                uint64_t c;
                memcpy(&c, img + 96 + 8 * s, 8);
                out.push_back(c);
            }
        }
        close(fd);
        return out;
    }
    // Runs one-statement transactions on r until ids pass id; the next id.
    // A read committed read records no commit clock: with write, each step
    // also runs that statement, which does.
    uint64_t pass_id(RDBC* r, uint64_t id, const char* write = nullptr) {
        uint64_t next = 0;
        for (int i = 0; i < 3000; i++) {
            if (write) {
                EXPECT_EQ(run(r, write), "") << write;
            }
            if ((next = std::stoull(q(r, "SELECT MAX_TRANS_ID FROM SYS_RUN_INFO"))) > id) break;
        }
        return next;
    }
    // The clocks logged for ids from..to-1, once some are (bounded wait).
    std::vector<uint64_t> wait_clocks(uint64_t from, uint64_t to) {
        std::vector<uint64_t> v;
        for (int i = 0; i < 300 && v.empty(); i++) {
            v = logged_clocks(srv.root + "/LHOME/REDO/TRANSCMT.LOG", from, to);
            if (v.empty()) usleep(100 * 1000);
        }
        return v;
    }
    void kill_server() {
        kill(srv.pid, SIGKILL);
        waitpid(srv.pid, nullptr, 0);
        srv.pid = -1;
    }
};

class Visibility : public GtsE2E, public testing::WithParamInterface<int> {};

// What reader a sees of the table's three figures: rows, sum of V, and the
// COUNT(*) short cut, which must agree with the scan.
std::string seen(RDBC* a) {
    std::string n = q(a, "SELECT COUNT(K) FROM T");
    std::string s = q(a, "SELECT CAST(SUM(V) AS INT) FROM T");
    std::string c = q(a, "SELECT COUNT(*) FROM T");
    return n + "/" + s + (c == n ? "" : " short cut " + c);
}

TEST_P(Visibility, LevelsSeeWhatTheirRulesSay) {
    start(model_ini(GetParam()));
    RDBC* a = login(false);  // the reader
    RDBC* b = login(false);  // the writer
    RDBC* c = login(true);   // many short commits
    ASSERT_TRUE(a && b && c);
    ok(b, "CREATE TABLE T (K INT NOT NULL, V INT)");
    ok(b, "COMMIT");

    struct Case {
        const char* level;
        bool snapshot;      // sees only what committed before it began
        bool many_commits;  // 1,000 more commits run while it reads
        bool read_only;
    } cases[] = {
        {"READ COMMITTED", false, false, false},
        {"REPEATABLE READ", true, true, false},
        {"SERIALIZABLE", true, true, false},
        // A read-only level keeps a snapshot under local timestamps and
        // reads as read committed under global ones.
        {"READ ONLY", GetParam() == 1, false, true},
    };
    int extra = 0;  // rows of the many commits, V = 0 each
    for (const Case& k : cases) {
        SCOPED_TRACE(k.level);
        ok(b, "DELETE FROM T WHERE K < 1000");
        ok(b, "INSERT INTO T VALUES (1, 0)");
        ok(b, "INSERT INTO T VALUES (2, 0)");
        ok(b, "INSERT INTO T VALUES (3, 0)");
        ok(b, "COMMIT");
        std::string base = std::to_string(3 + extra) + "/0";

        ok(a, std::string("SET TRANSACTION ISOLATION LEVEL ") + k.level);
        EXPECT_EQ(seen(a), base);  // the transaction (and its snapshot) begins

        // Uncommitted changes of another session are never seen.
        ok(b, "INSERT INTO T VALUES (4, 1)");
        ok(b, "INSERT INTO T VALUES (5, 1)");
        ok(b, "UPDATE T SET V = 10 WHERE K = 1");
        ok(b, "DELETE FROM T WHERE K = 2");
        EXPECT_EQ(seen(a), base);
        ok(b, "COMMIT");
        std::string after = std::to_string(4 + extra) + "/12";
        EXPECT_EQ(seen(a), k.snapshot ? base : after);

        if (k.many_commits) {
            for (int i = 0; i < 1000; i++) {
                ASSERT_EQ(run(c, "INSERT INTO T VALUES (" + std::to_string(1000 + extra + i) + ", 0)"), "");
                if (i % 250 == 0) {
                    EXPECT_EQ(seen(a), base) << i;
                }
            }
            extra += 1000;
            EXPECT_EQ(seen(a), base);
            after = std::to_string(4 + extra) + "/12";
        }

        if (k.read_only) {
            EXPECT_NE(run(a, "INSERT INTO T VALUES (9, 100)"), "");
        } else {
            if (k.snapshot) {
                // A row changed by a commit after the snapshot cannot be
                // changed again; one the snapshot sees as it is can.
                EXPECT_EQ(run(a, "UPDATE T SET V = V + 100 WHERE K = 1"), SERIAL);
                ok(a, "ROLLBACK");
                ok(a, std::string("SET TRANSACTION ISOLATION LEVEL ") + k.level);
                EXPECT_EQ(seen(a), after);
            }
            // Own changes are seen, with their row locks held.
            ok(a, "UPDATE T SET V = V + 100 WHERE K = 3");
            ok(a, "INSERT INTO T VALUES (9, 100)");
            std::string own = std::to_string(5 + extra) + "/212";
            EXPECT_EQ(seen(a), own);
            // The writer waits for a's row lock and gives up.
            EXPECT_NE(run(b, "UPDATE T SET V = 7 WHERE K = 3 NOWAIT"), "");
            ok(b, "ROLLBACK");
            // Rolled back, they are gone for everyone.
            ok(a, "ROLLBACK");
        }
        ok(a, "COMMIT");
        ok(a, std::string("SET TRANSACTION ISOLATION LEVEL ") + k.level);
        EXPECT_EQ(seen(a), after);
        ok(b, "INSERT INTO T VALUES (8, 1000)");
        ok(b, "ROLLBACK");
        EXPECT_EQ(seen(a), after);
        ok(a, "COMMIT");
    }
}

INSTANTIATE_TEST_SUITE_P(Models, Visibility, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& p) { return "Model" + std::to_string(p.param); });

// A writer held between its commit clock and its end: a repeatable-read
// reader that began after the clock meets the row, waits, and judges by the
// clock once the writer ends within the wait; when it does not, the reader
// gets a serialisation failure instead of a guess.
TEST_F(GtsE2E, ReaderWaitsForACommittingWriter) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    std::string hold = std::string(testing::TempDir()) + "gts_hold_" + std::to_string(getpid());
    setenv("LM_TEST_COMMIT_HOLD", hold.c_str(), 1);
    start(model_ini(2));
    unsetenv("LM_TEST_COMMIT_HOLD");
    RDBC* a = login(false);
    RDBC* b = login(false);
    ASSERT_TRUE(a && b);
    ok(b, "CREATE TABLE T (K INT NOT NULL, V INT)");
    ok(b, "INSERT INTO T VALUES (1, 0)");
    ok(b, "COMMIT");

    struct Case {
        bool release;  // the writer ends while the reader waits for it
        const char* want;
    } cases[] = {{true, "1"}, {false, SERIAL}};
    int v = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.release);
        v++;
        ok(b, "UPDATE T SET V = " + std::to_string(v) + " WHERE K = 1");
        write_file_or_fail(hold);
        std::string commit_result = "?";
        std::thread committer([&] {
            lm_test_attach_thread(9);
            commit_result = run(b, "COMMIT");
            lm_test_detach_thread();
        });
        ASSERT_TRUE(wait_file(hold + ".held")) << "the commit never reached its hold";
        ok(a, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
        // The writer is let go once the reader shows as a lock waiter.
        std::thread releaser;
        if (k.release)
            releaser = std::thread([&] {
                lm_test_attach_thread(10);
                RDBC* c = connect("SYSDBA", true);
                for (int i = 0; c && i < 3000; i++) {
                    std::string n = try_run(c, "SELECT COUNT(*) FROM SYS_LWAITERS");
                    if (n != "0" && n != "" && n[0] != 'E' && n != "X") break;
                    usleep(1000);
                }
                unlink(hold.c_str());
                if (c) dl_close(c);
                lm_test_detach_thread();
            });
        std::string got = q(a, "SELECT COUNT(*) FROM T WHERE V = " + std::to_string(v));
        if (releaser.joinable()) releaser.join();
        unlink(hold.c_str());
        committer.join();
        EXPECT_EQ(commit_result, "");
        EXPECT_EQ(got, k.want) << srv.out();
        ok(a, "ROLLBACK");
        // A new snapshot sees the commit.
        ok(a, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
        EXPECT_EQ(q(a, "SELECT V FROM T WHERE K = 1"), std::to_string(v));
        ok(a, "COMMIT");
    }
}

// Sessions commit under strict commit until the kill; after the restart a
// new snapshot sees every acknowledged commit and nothing else, an open
// transaction's rows are gone, snapshots keep their rules, and the commit
// clocks of the new run (read from the commit log) lie above every clock of
// the old one.
TEST_F(GtsE2E, KillUnderStrictCommitKeepsAcknowledgedCommits) {
    start(model_ini(2) + "strictly_commit = true;\r\n");
    RDBC* a = login(false);
    ASSERT_TRUE(a);
    ok(a, "CREATE TABLE T (K INT PRIMARY KEY, W INT)");
    ok(a, "CREATE TABLE P (K INT)");
    ok(a, "INSERT INTO P VALUES (0)");
    ok(a, "COMMIT");
    // An open transaction at the kill.
    ok(a, "INSERT INTO T VALUES (-1, -1)");
    // Some commit clocks of this run reach the commit log before the kill:
    // commits past the open transaction's block, whose blocks the next id
    // has passed, are written.
    {
        RDBC* f = login(true);
        ASSERT_TRUE(f);
        uint64_t first = std::stoull(q(f, "SELECT MAX_TRANS_ID FROM SYS_RUN_INFO"));
        pass_id(f, (first / 500 + 2) * 500, "UPDATE P SET K = K + 1");
        ASSERT_FALSE(wait_clocks(0, (first / 500 + 2) * 500).empty()) << "no commit clock reached the commit log";
        logout(f);
    }

    const int writers = 6;
    std::mutex mu;
    std::set<int> acked;
    std::atomic<bool> stop{false};
    std::vector<std::thread> ths;
    for (int w = 0; w < writers; w++)
        ths.emplace_back([&, w] {
            lm_test_attach_thread(10 + w);
            RDBC* r = connect("SYSDBA", false);
            if (!r) {
                lm_test_detach_thread();
                return;
            }
            for (int i = 0; !stop; i++) {
                int k = w * 100000 + i;
                if (try_run(r, "INSERT INTO T VALUES (" + std::to_string(k) + ", " + std::to_string(w) + ")") != "")
                    break;
                if (try_run(r, "COMMIT") != "") break;
                std::lock_guard<std::mutex> g(mu);
                acked.insert(k);
            }
            dl_close(r);
            lm_test_detach_thread();
        });
    for (int i = 0; i < 3000; i++) {
        {
            std::lock_guard<std::mutex> g(mu);
            if (acked.size() >= 300) break;
        }
        usleep(10 * 1000);
    }
    // What the threads record after the kill comes from a dead link.
    std::set<int> sure;
    {
        std::lock_guard<std::mutex> g(mu);
        kill_server();
        stop = true;
        sure = acked;
    }
    for (auto& t : ths) t.join();
    logout(a);
    ASSERT_GE(sure.size(), 1u);
    // What the kill left: the clock file's reserved mark, above every clock
    // handed out, and the commit clocks that reached the commit log.
    uint64_t mark = 0;
    {
        std::ifstream f(srv.root + "/LHOME/CATA/PESUDO.CLK", std::ios::binary);
        ASSERT_TRUE(f.read((char*)&mark, 8)) << "no clock file";
    }
    const std::string log = srv.root + "/LHOME/REDO/TRANSCMT.LOG";
    // The run's ids are far below 1,024,000 (the first 8 MB of the file).
    std::vector<uint64_t> before = logged_clocks(log, 0, 1024000);

    ASSERT_TRUE(srv.start()) << srv.out();
    a = login(false);
    ASSERT_TRUE(a);
    uint64_t first_after = std::stoull(q(a, "SELECT MAX_TRANS_ID FROM SYS_RUN_INFO"));
    ok(a, "COMMIT");
    ok(a, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    std::string total = q(a, "SELECT COUNT(*) FROM T");
    int n = std::atoi(total.c_str());
    // Acknowledged commits are all there; besides them at most two per
    // writer: one in flight at the kill, one acknowledged but not recorded.
    EXPECT_GE(n, (int)sure.size()) << total;
    EXPECT_LE(n, (int)sure.size() + 2 * writers) << total;
    EXPECT_EQ(q(a, "SELECT COUNT(*) FROM T WHERE K = -1"), "0");
    int missing = 0;
    for (int k : sure)
        if (q(a, "SELECT COUNT(*) FROM T WHERE K = " + std::to_string(k)) != "1") missing++;
    EXPECT_EQ(missing, 0) << srv.out();
    // The snapshot keeps its rules after the restart.
    RDBC* b = login(true);
    ASSERT_TRUE(b);
    ok(b, "INSERT INTO T VALUES (-2, 0)");
    EXPECT_EQ(q(a, "SELECT COUNT(*) FROM T"), total);
    ok(a, "COMMIT");
    EXPECT_EQ(q(a, "SELECT COUNT(*) FROM T WHERE K = -2"), "1");
    ok(a, "COMMIT");

    // Every commit clock after the restart lies above every clock handed
    // out before the kill. Commits past the next block boundary (each
    // statement here is one) let the write-back put the first block of this
    // run in the file.
    uint64_t upto = (first_after / 500 + 1) * 500;
    pass_id(b, upto, "UPDATE P SET K = K + 1");
    std::vector<uint64_t> after = wait_clocks(first_after, upto);
    uint64_t low = ~0ull, high = 0;
    for (uint64_t c : after)
        if (c) low = std::min(low, c);
    ASSERT_NE(low, ~0ull) << "no commit clock of this run reached the commit log";
    for (uint64_t c : before) high = std::max(high, c);
    EXPECT_GE(low, mark * 256) << "the clock restarted below the reserved mark";
    EXPECT_GT(low, high) << before.size() << " clocks before the kill, " << after.size() << " after";
}

// On an idle server only the reading transaction is active.
TEST_F(GtsE2E, IdleServerCountsOnlyTheReader) {
    start(model_ini(2));
    RDBC* a = login(false);
    RDBC* b = login(false);
    ASSERT_TRUE(a && b);
    ok(b, "CREATE TABLE T (K INT)");
    ok(b, "INSERT INTO T VALUES (1)");
    ok(b, "COMMIT");
    EXPECT_EQ(q(b, "SELECT COUNT(*) FROM T"), "1");
    ok(b, "COMMIT");
    std::string n;
    // Background work of the start may still hold a transaction; it ends.
    for (int i = 0; i < 300; i++) {
        n = q(a, "SELECT ACT_TRANS_NUM FROM SYS_RUN_INFO");
        ok(a, "COMMIT");
        if (n == "1") break;
        usleep(100 * 1000);
    }
    EXPECT_EQ(n, "1");
}

// A commit-log block that cannot be written stops the server with status 3
// (its commits are in the redo log; a block that never reaches the file
// must not count as written).
TEST_F(GtsE2E, FailedCommitLogWriteStopsTheServer) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "the commit-log hooks are in test builds only";
    start(model_ini(2));
    srv.stop();
    setenv("LM_TEST_TXLOG_WRITE_FAIL", "1", 1);
    bool up = srv.start();
    unsetenv("LM_TEST_TXLOG_WRITE_FAIL");
    ASSERT_TRUE(up) << srv.out();
    RDBC* c = connect("SYSDBA", true);
    ASSERT_TRUE(c);
    try_run(c, "CREATE TABLE T (K INT)");
    // Filling a commit-log block (500 ids) queues it for writing.
    for (int i = 0; i < 1200; i++)
        if (try_run(c, "INSERT INTO T VALUES (" + std::to_string(i) + ")") != "") break;
    dl_close(c);
    EXPECT_EQ(wait_exit(), 3) << srv.out();
    EXPECT_NE(srv.out().find("write commit log failed"), std::string::npos) << srv.out();
}

// A commit-log block that a reader needs back after its buffer went to newer
// blocks, and that cannot be read, is an error to that reader (never a clock
// taken as 0, which would count the writer's rows as committed before the
// snapshot); the server stays up and the same snapshot reads on once the
// file can be read again.
TEST_F(GtsE2E, FailedCommitLogReadIsTheReadersError) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "the commit-log hooks are in test builds only";
    std::string armed = std::string(testing::TempDir()) + "gts_read_fail_" + std::to_string(getpid());
    unlink(armed.c_str());
    setenv("LM_TEST_TXLOG_READ_FAIL", armed.c_str(), 1);
    setenv("LM_TEST_TXLOG_BUFFS", "4", 1);
    start(model_ini(2));
    unsetenv("LM_TEST_TXLOG_READ_FAIL");
    unsetenv("LM_TEST_TXLOG_BUFFS");
    RDBC* a = login(false);
    RDBC* w = login(true);
    ASSERT_TRUE(a && w);
    ok(w, "CREATE TABLE T (K INT NOT NULL)");
    ok(w, "INSERT INTO T VALUES (0)");
    ok(a, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    ASSERT_EQ(q(a, "SELECT COUNT(K) FROM T"), "1");
    // The reader's id keeps its block in the cache; four blocks later the
    // writer's first full block has been written and its buffer reused.
    uint64_t first = std::stoull(q(w, "SELECT MAX_TRANS_ID FROM SYS_RUN_INFO")) / 500;
    uint64_t tid = 0;
    for (int i = 1; i < 6000; i++) {
        ASSERT_EQ(run(w, "INSERT INTO T VALUES (" + std::to_string(i) + ")"), "");
        if (i % 50) continue;
        tid = std::stoull(q(w, "SELECT MAX_TRANS_ID FROM SYS_RUN_INFO"));
        // Room left in the current block: no recorder reads a block while
        // the reads fail.
        if (tid / 500 >= first + 4 && tid % 500 >= 50 && tid % 500 < 400) break;
    }
    ASSERT_GE(tid / 500, first + 4);
    int rows = std::atoi(q(w, "SELECT COUNT(K) FROM T").c_str());

    write_file_or_fail(armed);
    EXPECT_EQ(q(a, "SELECT COUNT(K) FROM T"), "E3124") << srv.out();
    unlink(armed.c_str());
    // The trace names the file and the offset.
    std::ifstream tf(srv.root + "/LMLOG/TRACE.LOG");
    std::string trace((std::istreambuf_iterator<char>(tf)), std::istreambuf_iterator<char>());
    EXPECT_NE(trace.find("TRANSCMT.LOG) offset("), std::string::npos) << trace;
    EXPECT_EQ(q(a, "SELECT COUNT(K) FROM T"), "1");
    ok(a, "COMMIT");
    EXPECT_EQ(q(a, "SELECT COUNT(K) FROM T"), std::to_string(rows));
    ok(a, "COMMIT");
}

// Behind a long repeatable-read reader, commit-log blocks that take a
// commit clock or two among read-only ids (which record none) never fill.
// They are written back all the same, once the ids have passed them, so
// their buffers can take newer blocks: with four buffers, commits in block
// after block go on.
TEST_F(GtsE2E, SparseCommitsBehindALongSnapshotGoOn) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "the commit-log hooks are in test builds only";
    setenv("LM_TEST_TXLOG_BUFFS", "4", 1);
    start(model_ini(2));
    unsetenv("LM_TEST_TXLOG_BUFFS");
    RDBC* a = login(false);
    ASSERT_TRUE(a);
    ok(a, "CREATE TABLE T (K INT)");
    ok(a, "COMMIT");
    ok(a, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    ASSERT_EQ(q(a, "SELECT COUNT(*) FROM T"), "0");

    // One commit a block, read-only ids to the next block; a commit that
    // finds no buffer waits for ever, so the writer runs on its own thread
    // and the test waits for it, bounded.
    const int blocks = 12;
    std::atomic<int> done{0};
    std::thread wr([&] {
        lm_test_attach_thread(10);
        RDBC* w = connect("SYSDBA", true);
        for (int b = 0; w && b < blocks; b++) {
            if (try_run(w, "INSERT INTO T VALUES (" + std::to_string(b) + ")") != "") break;
            uint64_t id = 0, next = 0;
            std::string v = try_run(w, "SELECT MAX_TRANS_ID FROM SYS_RUN_INFO");
            if (v.empty() || !isdigit((unsigned char)v[0])) break;
            id = std::stoull(v);
            while (next / 500 <= id / 500) {
                v = try_run(w, "SELECT MAX_TRANS_ID FROM SYS_RUN_INFO");
                if (v.empty() || !isdigit((unsigned char)v[0])) break;
                next = std::stoull(v);
            }
            if (next / 500 <= id / 500) break;
            done++;
        }
        if (w) dl_close(w);
        lm_test_detach_thread();
    });
    for (int i = 0; i < 1200 && done < blocks; i++) usleep(100 * 1000);
    int reached = done;
    if (reached < blocks) kill_server();
    wr.join();
    ASSERT_EQ(reached, blocks) << "commits stopped after " << reached << " blocks behind the snapshot";
    // The snapshot still sees none of them; a new one sees them all.
    EXPECT_EQ(q(a, "SELECT COUNT(*) FROM T"), "0");
    ok(a, "COMMIT");
    EXPECT_EQ(q(a, "SELECT COUNT(*) FROM T"), std::to_string(blocks));
    ok(a, "COMMIT");
}

}  // namespace
