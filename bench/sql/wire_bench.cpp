// Whole statements over loopback through the client library, with 1, 8 and
// 32 clients: a transfer transaction (three UPDATEs by primary key, one
// INSERT, COMMIT), a point SELECT by primary key, and a GROUP BY over a
// table of BENCH_ROWS rows (10,000,000 by default). It needs a running
// server: LUMO_PORT (default 5138) and LUMO_PASSWORD of SYSDBA;
// bench/sql/wire_bench.sh starts one in a temporary directory. BENCH_SECS
// sets the seconds of each timed run (10).
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "links/native.h"
#include "runtime/error.h"
#include "runtime/thd.h"

namespace {

int port;
std::string password;
constexpr int kAccounts = 100000, kTellers = 1000;

// Each client thread calls this before login(). The current memory context is the one embedded in
// the new Thd, so it has to be initialised before curr_mem points at it, and no two clients
// allocate from the same one.
void attach() {
    Thd* t = (Thd*)calloc(1, sizeof(Thd));
    pthread_mutex_init(&t->mutex, nullptr);
    sem_init(&t->sem, 0, 0);
    t->in_use = 1;
    t->thd_type = 9;
    t->os_tid = (uint32_t)syscall(SYS_gettid);
    init_bin_mem(&t->mem, 32 * 1024, false, nullptr, 101);
    t->curr_mem = &t->mem.head;
    xlist_init(&t->cleanup_list);
    _curr_thd = t;
}

// Never returns null: a refused login ends the whole process, so timed() is not left waiting for a
// client that will not report ready.
RDBC* login() {
    RDBC* r = dl_login("127.0.0.1", (short)port, "SYSTEM", "SYSDBA", password.c_str(), "UTF8", nullptr, nullptr, 0, true,
                       true);
    if (!r) {
        fprintf(stderr, "wire_bench: login failed\n");
        exit(2);
    }
    return r;
}

// Runs a statement, reads its rows away; false on an error (printed once).
bool run(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    // The rows are fetched to the end, so a timed body includes delivery of its whole result.
    if (res->kind == DL_KIND_ROWS && res->ok)
        while (dl_next_record(res)) {
        }
    // Tested after the fetch loop, so that an error met while reading rows counts as well.
    if (!res->ok) {
        // One counter for all threads and statements: at most five messages per process, each with
        // the first 80 bytes of the statement.
        static std::atomic<int> shown{0};
        if (shown++ < 5)
            fprintf(stderr, "wire_bench: %.80s: %s\n", sql.c_str(), res->err_text ? res->err_text : "");
        return false;
    }
    return true;
}

void must(RDBC* r, const std::string& sql) {
    if (!run(r, sql)) exit(1);
}

// Loads the tables once: accounts, tellers, the history, and the big table
// built by doubling INSERT ... SELECT.
void load(int64_t rows) {
    RDBC* r = login();
    must(r, "CREATE TABLE ACCT (ID INT PRIMARY KEY, BAL BIGINT NOT NULL)");
    must(r, "CREATE TABLE TELLER (ID INT PRIMARY KEY, BAL BIGINT NOT NULL)");
    must(r, "CREATE TABLE HIST (ID BIGINT PRIMARY KEY, A INT, B INT, T INT, AMT INT)");
    must(r, "CREATE TABLE BIG (K INT NOT NULL, G INT NOT NULL, V INT NOT NULL)");
    int64_t t0 = bench_now_ns();
    // Inserts the keys 1 to n in one transaction, 500 rows a statement. extra holds the remaining
    // columns and the closing parenthesis: ", 1000)" makes key 1 into "(1, 1000)".
    auto fill = [&](const char* table, int n, const char* extra) {
        must(r, "BEGIN");
        for (int base = 1; base <= n; base += 500) {
            std::string s = std::string("INSERT INTO ") + table + " VALUES ";
            for (int i = base; i < base + 500 && i <= n; i++)
                s += (i > base ? ", (" : "(") + std::to_string(i) + extra;
            must(r, s);
        }
        must(r, "COMMIT");
    };
    fill("ACCT", kAccounts, ", 1000)");
    fill("TELLER", kTellers, ", 0)");
    fill("BIG", 1000, ", 1, 1)");
    // Done while BIG has only its first 1000 rows; K = 150 gets G = 50 and V = 50. The copies
    // below take G and V over unchanged, so BIG has 100 groups at any size.
    must(r, "UPDATE BIG SET G = MOD(K, 100), V = MOD(K * 7, 1000)");
    int64_t have = 1000;
    while (have < rows) {
        // The copied keys are shifted by have, so K stays unique and without gaps. For 10,000,000
        // rows, thirteen doublings reach 8,192,000 and the last pass copies only the rows with K
        // up to 1,808,000.
        int64_t add = std::min(have, rows - have);
        must(r, "INSERT INTO BIG SELECT K + " + std::to_string(have) + ", G, V FROM BIG WHERE K <= " +
                    std::to_string(add));
        have += add;
    }
    printf("load: %lld rows of BIG and %d accounts in %.1f s\n", (long long)have, kAccounts,
           (bench_now_ns() - t0) / 1e9);
    dl_close(r);
}

struct Result {
    double rate = 0;  // completed bodies per second
    int64_t failed = 0;
};

// n clients run body for secs seconds; each completed body counts once.
template <class Body>
Result timed(int n, double secs, Body body) {
    std::atomic<int64_t> done{0}, failed{0};
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> ts;
    for (int c = 0; c < n; c++)
        ts.emplace_back([&, c] {
            attach();
            RDBC* r = login();
            // The seed depends on the client number alone, so client c draws the same sequence in
            // every timed run.
            std::mt19937 rng((uint32_t)c * 7919u + 17u);
            // Counted after the login, and all clients wait for the last one, so connecting stays
            // out of the measured time.
            ready++;
            while (ready.load() < n) usleep(1000);
            // stop is looked at only between bodies: one under way when time runs out still
            // finishes and is counted.
            while (!stop.load()) {
                if (body(r, rng, c))
                    done++;
                else
                    failed++;
            }
            dl_close(r);
        });
    while (ready.load() < n) usleep(1000);
    int64_t t0 = bench_now_ns();
    usleep((useconds_t)(secs * 1e6));
    stop = true;
    for (auto& t : ts) t.join();
    // Read after the joins, so the time of those last bodies is in the divisor too. This matters
    // for a GROUP BY that takes a good part of the run.
    double s = (bench_now_ns() - t0) / 1e9;
    Result res;
    res.rate = done.load() / s;
    res.failed = failed.load();
    return res;
}

}  // namespace

int main() {
    bench_init();
    port = getenv("LUMO_PORT") ? atoi(getenv("LUMO_PORT")) : 5138;
    password = getenv("LUMO_PASSWORD") ? getenv("LUMO_PASSWORD") : "";
    int64_t rows = getenv("BENCH_ROWS") ? atoll(getenv("BENCH_ROWS")) : 10000000;
    double secs = getenv("BENCH_SECS") ? atof(getenv("BENCH_SECS")) : 10;
    // Any value of BENCH_NO_LOAD, even an empty one, skips the load. The tables must then exist
    // already, and BENCH_ROWS must still give the size of BIG, as the rows per second are computed
    // from it.
    if (!getenv("BENCH_NO_LOAD")) load(rows);
    // Shared by all clients and kept across the client counts, so no HIST key repeats within this
    // process. A failed transfer may leave a gap.
    std::atomic<int64_t> hist_id{0};
    for (int n : {1, 8, 32}) {
        Result tr = timed(n, secs, [&](RDBC* r, std::mt19937& rng, int) {
            int a = (int)(rng() % kAccounts) + 1, b = (int)(rng() % kAccounts) + 1, t = (int)(rng() % kTellers) + 1;
            // A transfer needs two different accounts: 5 and 5 become 5 and 6, and 100000 wraps
            // round to 1.
            if (a == b) b = a % kAccounts + 1;
            int amt = (int)(rng() % 100) + 1;
            // The lower ID is updated first whichever way the money goes, so two opposite
            // transfers between the same accounts cannot each hold the row the other waits for.
            // With a = 70, b = 30 and amt = 5, account 30 gets +5 first, then account 70 gets -5.
            int lo = std::min(a, b), hi = std::max(a, b);
            int dlo = lo == a ? -amt : amt;
            bool ok = run(r, "BEGIN") &&
                      run(r, "UPDATE ACCT SET BAL = BAL + (" + std::to_string(dlo) + ") WHERE ID = " +
                                 std::to_string(lo)) &&
                      run(r, "UPDATE ACCT SET BAL = BAL + (" + std::to_string(-dlo) + ") WHERE ID = " +
                                 std::to_string(hi)) &&
                      run(r, "UPDATE TELLER SET BAL = BAL + " + std::to_string(amt) + " WHERE ID = " +
                                 std::to_string(t)) &&
                      run(r, "INSERT INTO HIST VALUES (" + std::to_string(++hist_id) + ", " + std::to_string(a) +
                                 ", " + std::to_string(b) + ", " + std::to_string(t) + ", " + std::to_string(amt) +
                                 ")") &&
                      run(r, "COMMIT");
            // The chain stops at the first failing statement, so the transaction may still be
            // open; it is ended before this connection begins the next one.
            if (!ok) run(r, "ROLLBACK");
            return ok;
        });
        Result ps = timed(n, secs, [&](RDBC* r, std::mt19937& rng, int) {
            return run(r, "SELECT BAL FROM ACCT WHERE ID = " + std::to_string((int)(rng() % kAccounts) + 1));
        });
        // Runs three times as long, because each body reads all of BIG and few complete.
        Result gb = timed(n, secs * 3, [&](RDBC* r, std::mt19937&, int) {
            return run(r, "SELECT G, COUNT(*), SUM(V) FROM BIG GROUP BY G");
        });
        // The last figure counts rows scanned, not returned: 0.5 statements per second over
        // 10,000,000 rows is 5 M rows/s.
        printf("%2d clients: transfer %.0f/s (%lld failed), point select %.0f/s, group by %.3f/s (%.2f M rows/s)\n", n,
               tr.rate, (long long)tr.failed, ps.rate, gb.rate, gb.rate * (double)rows / 1e6);
        fflush(stdout);
    }
    return 0;
}
