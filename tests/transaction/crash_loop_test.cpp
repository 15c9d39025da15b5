// The crash loop: client threads run transactions against the real
// executable with strictly_commit on, each keeping a journal of the
// transactions the server acknowledged, while the server is killed with
// SIGKILL at random moments (also right after a CHECKPOINT begins, and while
// the restart's recovery runs). After every restart:
//   1. every acknowledged transaction is there;
//   2. a transaction whose COMMIT was sent but not answered is wholly there
//      or wholly absent; one whose COMMIT was never sent is absent;
//   3. the indexes agree with the full scan: a key the scan shows is
//      refused as a duplicate (13001) and read by its key with the scan's
//      values, a key the scan lacks is accepted and reads nothing, a value
//      read through the secondary index gives the scan's items of it;
//   4. the money moved by transfers adds up to the starting total, summed
//      by the full scan and by reading each account by its key.
// CRASH_LOOP_CYCLES sets the number of cycles (20 without it);
// CRASH_LOOP_SEED fixes the random choices of a run (printed on failure).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "types/core/lmvar.h"

namespace {

constexpr int kAccounts = 20;
constexpr int64_t kStartBalance = 1000000;
constexpr int kClients = 4;
const char* const kPassword = "Crash_loop1";

// A transaction of one client: its number, the item it inserts, the item it
// updates and the one it deletes (0: none).
struct Txn {
    int n = 0;
    int insert_key = 0, update_key = 0, delete_key = 0;
};

// The journal of one client: the items it owns as the server acknowledged
// them, and the one transaction whose fate is open.
struct Journal {
    std::map<int, int> items;  // key -> value
    bool open = false;         // COMMIT sent, no answer seen
    Txn pending;
    int next_n = 1;
    int acked = 0;
};

std::map<int, int> applied(std::map<int, int> m, const Txn& t) {
    m[t.insert_key] = t.n;
    if (t.update_key) m[t.update_key] = t.n;
    if (t.delete_key) m.erase(t.delete_key);
    return m;
}

int err_code(const DBLkResult* r) {
    if (r->ok || !r->err_text || strncmp(r->err_text, "[E", 2) != 0) return 0;
    return (int)strtol(r->err_text + 2, nullptr, 10);
}

struct Conn {
    RDBC* r = nullptr;
    // Given, statements and their rows live in it until the next statement,
    // so that a thread checking many cycles keeps its memory flat.
    MemCtx* scratch = nullptr;
    // Takes a session of the fixture's connect(); false when there is none.
    bool open(RDBC* session) {
        r = session;
        return r != nullptr;
    }
    // The statement's result; a failed connection raises LMEx.
    DBLkResult* run(const std::string& sql) {
        if (!scratch) return dl_direct_execute(r, sql.c_str());
        scratch->reset(scratch);
        Thd* t = curr_thd();
        MemCtx* keep = t->curr_mem;
        t->curr_mem = scratch;
        try {
            DBLkResult* res = dl_direct_execute(r, sql.c_str());
            t->curr_mem = keep;
            return res;
        } catch (...) {
            t->curr_mem = keep;
            throw;
        }
    }
    // Rows of a query of integer columns; empty on an error.
    std::vector<std::vector<int64_t>> ints(const std::string& sql, int* code = nullptr) {
        std::vector<std::vector<int64_t>> rows;
        DBLkResult* res = run(sql);
        if (code) *code = err_code(res);
        if (!res->ok || res->kind != DL_KIND_ROWS) return rows;
        int n = dl_get_col_num(res);
        Thd* t = curr_thd();
        MemCtx* keep = t->curr_mem;
        if (scratch) t->curr_mem = scratch;
        struct Back {
            Thd* t;
            MemCtx* m;
            ~Back() { t->curr_mem = m; }
        } back{t, keep};
        for (Record* rec; (rec = dl_next_record(res));) {
            std::vector<int64_t> row;
            for (int i = 0; i < n; i++) {
                LMVar* v = &rec_cells(rec)[i];
                int t = dl_get_col_typeid(res, i);
                // Integer columns only (sums are cast to BIGINT by the query).
                row.push_back(var_is_null(v) ? INT64_MIN
                              : t == 6       ? v->value.i8
                              : t == 5       ? (int64_t)v->value.i4
                              : t == 4       ? (int64_t)v->value.i2
                              : t == 3       ? (int64_t)v->value.i1
                                             : INT64_MIN + 1);
            }
            rows.push_back(row);
        }
        return rows;
    }
    void close() {
        if (r) dl_close(r);
        r = nullptr;
    }
};

class CrashLoop : public ServerTest {
  public:
    CrashLoop() : ServerTest("crash_loop_", kPassword) {}
    std::mt19937 rng;
    Journal journals[kClients];
    int64_t total = (int64_t)kAccounts * kStartBalance;
    std::string failure;
    std::atomic<int> acks{0};  // acknowledged commits of every client so far

    // With CRASH_LOOP_KEEP set, a failing run keeps its tree and the copy
    // taken before the failing restart (the tree's name + ".before"), so
    // that the restart can be run again by hand.
    bool keep = getenv("CRASH_LOOP_KEEP") != nullptr;

    void TearDown() override {
        if (keep && HasFailure()) {
            if (srv.pid > 0) kill_server();
            printf("kept %s and %s.before\n", srv.root.c_str(), srv.root.c_str());
            return;
        }
        ServerTest::TearDown();
        if (keep) (void)!system(("rm -rf '" + srv.root + ".before'").c_str());
    }

    void snapshot() {
        if (!keep) return;
        std::string cmd = "rm -rf '" + srv.root + ".before' && cp -a '" + srv.root + "' '" + srv.root + ".before'";
        (void)!system(cmd.c_str());
    }

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    void kill_server() {
        if (srv.pid <= 0) return;
        kill(srv.pid, SIGKILL);
        waitpid(srv.pid, nullptr, 0);
        srv.pid = -1;
    }

    // One client's work until its connection fails or stop is set.
    void client(int c, uint32_t seed, std::atomic<bool>* stop) {
        lm_test_attach_thread(9);
        std::mt19937 crng(seed);
        auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(crng); };
        Journal& j = journals[c];
        Conn k;
        if (k.open(connect())) {
            try {
                while (!stop->load()) {
                    Txn t;
                    t.n = j.next_n++;
                    t.insert_key = c * 1000000 + t.n;
                    std::vector<int> keys;
                    for (auto& kv : j.items) keys.push_back(kv.first);
                    if (!keys.empty() && rnd(0, 1)) t.update_key = keys[(size_t)rnd(0, (int)keys.size() - 1)];
                    if (keys.size() > 1 && rnd(0, 2) == 0) {
                        t.delete_key = keys[(size_t)rnd(0, (int)keys.size() - 1)];
                        if (t.delete_key == t.update_key) t.delete_key = 0;
                    }
                    int a = rnd(1, kAccounts), b = rnd(1, kAccounts - 1);
                    if (b >= a) b++;
                    int d = rnd(1, 100);
                    // Accounts are locked in key order, so transfers never
                    // deadlock one another.
                    int lo = std::min(a, b), hi = std::max(a, b);
                    int dlo = lo == a ? -d : d;
                    std::vector<std::string> stmts = {
                        "BEGIN",
                        "UPDATE ACCT SET BAL = BAL + (" + std::to_string(dlo) + ") WHERE ID = " + std::to_string(lo),
                        "UPDATE ACCT SET BAL = BAL + (" + std::to_string(-dlo) + ") WHERE ID = " + std::to_string(hi),
                        "INSERT INTO ITEMS VALUES (" + std::to_string(t.insert_key) + ", " + std::to_string(t.n) +
                            ", " + std::to_string(c) + ")",
                    };
                    if (t.update_key)
                        stmts.push_back("UPDATE ITEMS SET V = " + std::to_string(t.n) +
                                        " WHERE K = " + std::to_string(t.update_key));
                    if (t.delete_key) stmts.push_back("DELETE FROM ITEMS WHERE K = " + std::to_string(t.delete_key));
                    bool failed = false;
                    for (const std::string& s : stmts) {
                        DBLkResult* res = k.run(s);
                        if (!res->ok) {
                            failed = true;
                            break;
                        }
                    }
                    if (failed) {
                        k.run("ROLLBACK");
                        continue;
                    }
                    j.pending = t;
                    j.open = true;
                    DBLkResult* res = k.run("COMMIT");
                    if (!res->ok) break;  // its fate stays open
                    j.items = applied(j.items, t);
                    j.open = false;
                    j.acked++;
                    acks++;
                }
            } catch (const LMEx&) {
                clear_thd_error();
            }
        }
        k.close();
        lm_test_detach_thread();
    }

    // Checks the database against the journals after a restart; records the
    // first difference in failure. The journals take the state found.
    MemCtx* scratch = nullptr;

    void verify(int cycle) {
        if (!scratch) scratch = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
        Conn k;
        k.scratch = scratch;
        if (!k.open(connect())) {
            failure = "cycle " + std::to_string(cycle) + ": no login after the restart";
            return;
        }
        auto fail = [&](const std::string& why) {
            if (failure.empty()) failure = "cycle " + std::to_string(cycle) + ": " + why;
        };
        auto sum = k.ints("SELECT CAST(SUM(BAL) AS BIGINT), COUNT(*) FROM ACCT");
        if (sum.size() != 1 || sum[0][0] != total || sum[0][1] != kAccounts)
            fail("the transfer total or the account count changed");
        int64_t by_key = 0;
        for (int id = 1; id <= kAccounts; id++) {
            auto r = k.ints("SELECT BAL FROM ACCT WHERE ID = " + std::to_string(id));
            if (r.size() != 1) fail("account " + std::to_string(id) + " is not read by its key");
            if (!r.empty()) by_key += r[0][0];
        }
        if (by_key != total) fail("the accounts read by their keys do not add up to the total");
        std::map<int, int> found[kClients];
        std::map<int, std::vector<int64_t>> with_v;  // V -> the scan's items (key, client)
        for (auto& row : k.ints("SELECT K, V, C FROM ITEMS")) {
            if (row[2] < 0 || row[2] >= kClients) {
                fail("an item of no client");
                continue;
            }
            found[row[2]][(int)row[0]] = (int)row[1];
            with_v[(int)row[1]].push_back(row[0] * kClients + row[2]);
        }
        std::vector<int> absent;
        for (int c = 0; c < kClients; c++) {
            Journal& j = journals[c];
            bool with = j.open && found[c] == applied(j.items, j.pending);
            if (found[c] != j.items && !with)
                fail("client " + std::to_string(c) + " lost an acknowledged commit or kept part of a transaction (" +
                     std::to_string(found[c].size()) + " items found, " + std::to_string(j.items.size()) + " journaled)");
            if (j.open && !with) absent.push_back(j.pending.insert_key);
            j.items = found[c];
            j.open = false;
        }
        // The unique indexes against the full scan: every key the scan shows
        // is a duplicate, every key it lacks can be inserted (then rolled
        // back). Up to 50 present keys a cycle keep the check short.
        std::vector<std::pair<int, int>> present;  // (key, client)
        for (int c = 0; c < kClients; c++)
            for (auto& kv : found[c]) present.push_back({kv.first, c});
        std::shuffle(present.begin(), present.end(), rng);
        if (present.size() > 50) present.resize(50);
        for (auto [key, c] : present) {
            int v = found[c][key];
            auto r = k.ints("SELECT V, C FROM ITEMS WHERE K = " + std::to_string(key));
            if (r.size() != 1 || r[0][0] != v || r[0][1] != c)
                fail("key " + std::to_string(key) + " read by its key differs from the scan");
            std::vector<int64_t> got;
            for (auto& row : k.ints("SELECT K, C FROM ITEMS WHERE V = " + std::to_string(v)))
                got.push_back(row[0] * kClients + row[1]);
            std::sort(got.begin(), got.end());
            std::vector<int64_t> want = with_v[v];
            std::sort(want.begin(), want.end());
            if (got != want) fail("value " + std::to_string(v) + " read by its index differs from the scan");
        }
        k.run("BEGIN");
        for (auto [key, c] : present) {
            int code = err_code(k.run("INSERT INTO ITEMS VALUES (" + std::to_string(key) + ", 0, 0)"));
            if (code != 13001) fail("key " + std::to_string(key) + " of the scan is not in the index (" +
                                    std::to_string(code) + ")");
        }
        for (int id = 1; id <= kAccounts; id++)
            if (err_code(k.run("INSERT INTO ACCT VALUES (" + std::to_string(id) + ", 0)")) != 13001)
                fail("account " + std::to_string(id) + " is not in its index");
        for (int key : absent) {
            if (!k.ints("SELECT V FROM ITEMS WHERE K = " + std::to_string(key)).empty())
                fail("key " + std::to_string(key) + " of a lost transaction is read by its key");
            if (!k.run("INSERT INTO ITEMS VALUES (" + std::to_string(key) + ", 0, 0)")->ok)
                fail("key " + std::to_string(key) + " of a lost transaction is still in the index");
        }
        k.run("ROLLBACK");
        k.close();
    }
};

TEST_F(CrashLoop, AcknowledgedCommitsSurviveKills) {
    int cycles = getenv("CRASH_LOOP_CYCLES") ? (int)strtol(getenv("CRASH_LOOP_CYCLES"), nullptr, 10) : 20;
    uint32_t seed = getenv("CRASH_LOOP_SEED") ? (uint32_t)strtoul(getenv("CRASH_LOOP_SEED"), nullptr, 10)
                                              : (uint32_t)std::random_device{}();
    rng.seed(seed);
    SCOPED_TRACE("CRASH_LOOP_SEED=" + std::to_string(seed));
    ASSERT_NO_FATAL_FAILURE(start("strictly_commit = true;\r\n"));
    {
        Conn k;
        ASSERT_TRUE(k.open(connect()));
        for (const char* s : {"CREATE TABLE ACCT (ID INT PRIMARY KEY, BAL BIGINT NOT NULL)",
                              "CREATE TABLE ITEMS (K INT PRIMARY KEY, V INT NOT NULL, C INT NOT NULL)",
                              "CREATE INDEX ITEMS_V ON ITEMS (V)"}) {
            DBLkResult* r = k.run(s);
            ASSERT_EQ(r->ok, 1) << s << ": " << (r->err_text ? r->err_text : "");
        }
        k.run("BEGIN");
        for (int id = 1; id <= kAccounts; id++)
            ASSERT_EQ(k.run("INSERT INTO ACCT VALUES (" + std::to_string(id) + ", " + std::to_string(kStartBalance) +
                            ")")->ok, 1);
        ASSERT_EQ(k.run("COMMIT")->ok, 1);
        k.close();
    }
    int acked = 0, repairs = 0, run = 0;
    for (int cycle = 1; cycle <= cycles && failure.empty(); cycle++) {
        run = cycle;
        std::atomic<bool> stop{false};
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; c++) clients.emplace_back(&CrashLoop::client, this, c, (uint32_t)rng(), &stop);
        int how = pick(0, 2);  // 0 any moment, 1 during a checkpoint, 2 also during the recovery
        // On a loaded machine the first kills can all come before any commit
        // got through: until one has been acknowledged, a cycle first waits
        // for one (bounded), so that the run always has kept commits to check.
        for (int waited = 0; acks.load() == 0 && waited < 60000; waited += 10) usleep(10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(300, 2500)));
        if (how == 1) {
            std::thread ck([this] {
                lm_test_attach_thread(9);
                Conn k;
                try {
                    if (k.open(connect())) k.run("CHECKPOINT");
                } catch (const LMEx&) {
                    clear_thd_error();
                }
                k.close();
                lm_test_detach_thread();
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 40)));
            kill_server();
            ck.join();
        } else {
            kill_server();
        }
        stop = true;
        for (auto& t : clients) t.join();
        snapshot();
        if (how == 2) {
            // Killed again while the restart repairs.
            ASSERT_TRUE(srv.launch());
            for (int waited = 0; waited < 20000 && srv.out().find("Repairing database") == std::string::npos;
                 waited += 5)
                usleep(5000);
            usleep((useconds_t)pick(0, 300) * 1000);
            kill_server();
            snapshot();
        }
        ASSERT_TRUE(srv.start()) << "cycle " << cycle << "\n" << srv.out();
        if (srv.out().find("Repairing database") != std::string::npos) repairs++;
        try {
            verify(cycle);
        } catch (const LMEx& e) {
            clear_thd_error();
            if (failure.empty())
                failure = "cycle " + std::to_string(cycle) + ": the link broke during the check (error row " +
                          std::to_string(e.idx) + ")";
        }
    }
    for (const Journal& j : journals) acked += j.acked;
    EXPECT_EQ(failure, "");
    EXPECT_GT(acked, 0) << "no transaction was acknowledged";
    printf("crash loop: %d cycles, %d acknowledged transactions, %d repairs, seed %u\n", run, acked, repairs, seed);
    EXPECT_EQ(srv.stop(), 4);
}

}  // namespace
