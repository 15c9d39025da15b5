// The server's side of bench/compare/run: one figure against a server already
// running on 127.0.0.1, through the client library, each statement one round
// trip (the prepared figures through the library's prepared call); prints
// the figure's throughput (units per second, all clients together) as its
// one line of output.
//
// Usage: compare_driver PORT FIGURE CLIENTS SECONDS ROWS [strict]
// The password of SYSDBA comes from LUMO_PASSWORD. Figures:
//   setup          creates KV (ROWS rows, key 1..ROWS), its twin KVR and
//                  INS; prints ROWS
//   select         point SELECT of KV by key, the key a literal
//   select_prep    the same, prepared, the key a parameter
//   insert         INSERT of one row into INS (auto-commit: its own commit)
//   update         UPDATE of one KV row by key (auto-commit)
//   range          1,000 KVR rows by a key range (prepared); units are
//                  queries (KVR: no UPDATE figure has changed it)
//   load           makes BIG and fills it with ROWS rows by prepared bulk
//                  INSERTs of 1,000 rows; units are rows
//   load_stream    the same rows streamed as text lines (IMPORT ... FROM
//                  STREAM, batch mode)
//   groupby        one GROUP BY over BIG; units are rows of BIG; CLIENTS
//                  above 1 is its degree (PARALLEL CLIENTS), 1 serial
// "strict" sets STRICT_COMMIT ON in every session first.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "tests/support/stream_client.h"
#include "tests/support/test_thd.h"

namespace {

int port;
const char* password;
bool strict;
int64_t rows;

// A failure ends the figure: raised to main, which reports it and returns
// 1. A client thread that fails stops the others first (an exit while they
// ran would tear the process down under them).
struct Failed {
    std::string what;
};
[[noreturn]] void fail(const std::string& what) { throw Failed{what}; }

RDBC* login() {
    RDBC* r = dl_login("127.0.0.1", (short)port, "SYSTEM", "SYSDBA", password, "UTF8", nullptr, nullptr, 0, true,
                       true);
    if (!r) fail("no login on port " + std::to_string(port));
    return r;
}

// Reads the reply's rows; their number, or -1 on an error (the first few
// printed).
int64_t drain(RDBC* r, DBLkResult* res, const char* what) {
    int64_t n = 0;
    if (res->ok && res->kind == DL_KIND_ROWS)
        while (Record* rec = dl_next_record(res)) {
            n++;
            mc_free(rec);  // integer cells only: the record is one chunk
        }
    if (!res->ok) {
        static std::atomic<int> shown{0};
        if (shown++ < 5) fprintf(stderr, "compare_driver: %.80s: %s\n", what, res->err_text ? res->err_text : "");
        if (!res->at_end) recv_results(r);
        return -1;
    }
    return n;
}

int64_t run(RDBC* r, const std::string& sql) { return drain(r, dl_direct_execute(r, sql.c_str()), sql.c_str()); }

void must(RDBC* r, const std::string& sql) {
    if (run(r, sql) < 0) fail("failed: " + sql);
}

DlParam* param(int32_t type, int32_t len) {
    DlParam* p = (DlParam*)mc_alloc0(curr_mem(), sizeof(DlParam));
    p->type = type;
    p->len = len;
    p->data = (char*)mc_alloc0(curr_mem(), (uint32_t)len);
    return p;
}

// A prepared call of statement `name` with groups rows of the parameters
// in params (groups * per pointers, row by row).
struct Call {
    RDBC* r;
    std::string name;
    std::vector<DlParam*> params;
    int per = 0, groups = 1;
    int64_t go() {
        r->command = (char*)name.c_str();
        r->param_num = per;
        r->param_groups = groups;
        r->params = params.data();
        DBLkResult* res = dl_execute(r);
        int64_t n = drain(r, res, name.c_str());
        r->command = nullptr;
        r->params = nullptr;
        r->param_num = 0;
        r->param_groups = 0;
        return n;
    }
};

Call prepare(RDBC* r, const char* name, const std::string& sql, std::vector<int32_t> types, int groups = 1) {
    must(r, std::string("PREPARE ") + name + " AS " + sql);
    Call c{r, std::string("?") + name, {}, (int)types.size(), groups};
    for (int g = 0; g < groups; g++)
        for (int32_t t : types) c.params.push_back(param(t, t == 6 ? 8 : 4));
    return c;
}

constexpr int32_t kInt = 5, kBigint = 6;

template <class T>
void set(DlParam* p, T v) {
    memcpy(p->data, &v, sizeof v);
}

// n clients run body until secs have passed; body returns the units it did
// (-1 on a failure, which ends the program).
template <class Setup, class Body>
double timed(int n, double secs, Setup setup, Body body) {
    std::atomic<int64_t> units{0}, failed{0};
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::mutex first_mu;
    std::string first;  // the first client failure's text
    std::vector<std::thread> ts;
    for (int c = 0; c < n; c++)
        ts.emplace_back([&, c] {
            lm_test_attach_thread(9);
            bool counted = false;
            auto lost = [&](const std::string& what) {
                {
                    std::lock_guard<std::mutex> g(first_mu);
                    if (first.empty()) first = what;
                }
                failed++;
                stop = true;
                if (!counted) ready++;
                counted = true;
            };
            try {
                RDBC* r = login();
                if (strict) must(r, "SET STRICT_COMMIT ON");
                auto state = setup(r);
                std::mt19937_64 rng((uint64_t)c * 7919u + (uint64_t)getpid() * 104729u);
                ready++;
                counted = true;
                while (ready.load() < n) usleep(1000);
                while (!stop.load()) {
                    int64_t u = body(state, rng);
                    if (u < 0) failed++;
                    else units += u;
                }
                dl_close(r);
            } catch (LMEx& e) {
                lost("link lost (error row " + std::to_string(e.idx) + ")");
            } catch (Failed& f) {
                lost(f.what);
            }
            lm_test_detach_thread();
        });
    while (ready.load() < n) usleep(1000);
    int64_t u0 = units.load(), t0 = bench_now_ns();
    usleep((useconds_t)(secs * 1e6));
    int64_t u1 = units.load(), t1 = bench_now_ns();
    stop = true;
    for (auto& t : ts) t.join();
    if (!first.empty()) fail(first);
    if (failed.load()) fail(std::to_string(failed.load()) + " failed");
    return (double)(u1 - u0) / ((t1 - t0) / 1e9);
}

void setup_tables(RDBC* r) {
    must(r, "CREATE TABLE INS (ID BIGINT PRIMARY KEY, C INT NOT NULL)");
    for (std::string t : {"KV", "KVR"}) {
        must(r, "CREATE TABLE " + t + " (ID INT PRIMARY KEY, V INT NOT NULL)");
        Call ins = prepare(r, (t + "_fill").c_str(), "INSERT INTO " + t + " VALUES (?, ?)", {kInt, kInt}, 1000);
        for (int64_t base = 1; base <= rows; base += 1000) {
            int g = (int)std::min<int64_t>(1000, rows - base + 1);
            for (int i = 0; i < g; i++) {
                set(ins.params[i * 2], (int32_t)(base + i));
                set(ins.params[i * 2 + 1], (int32_t)((base + i) % 1000));
            }
            ins.groups = g;
            if (ins.go() < 0) fail(t + " load");
        }
    }
    must(r, "ANALYZE TABLE KV COMPUTE STATISTICS FOR ALL COLUMNS");
    must(r, "ANALYZE TABLE KVR COMPUTE STATISTICS FOR ALL COLUMNS");
}

void make_big(RDBC* r) {
    must(r, "DROP TABLE IF EXISTS BIG");
    must(r, "CREATE TABLE BIG (K INT NOT NULL, G INT NOT NULL, V INT NOT NULL)");
}

// The rows streamed as text lines into the bulk inserter (IMPORT ... FROM
// STREAM, batch mode: no undo or redo per row), as COPY takes them on the
// other side. The frames are made before the clock starts, as the other
// side's file is.
double load_big_stream(RDBC* r) {
    make_big(r);
    std::string body;
    body.reserve((size_t)rows * 20 + 4);
    char line[48];
    for (int64_t k = 1; k <= rows; k++) {
        int n = snprintf(line, sizeof line, "%lld,%lld,%lld", (long long)k, (long long)(k % 100),
                         (long long)(k * 7 % 1000));
        body += import_frame(std::string(line, (size_t)n));
    }
    body += stream_end();
    int64_t t0 = bench_now_ns();
    StreamRun run = run_stream(r,
                               "IMPORT TABLE BIG FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ',' "
                               "USE MODE 1",
                               0, body);
    double secs = (bench_now_ns() - t0) / 1e9;
    if (!run.asked || run.closed || !run.warnings().empty() || !wire_error(run.reply).empty())
        fail("BIG stream load: " + (run.warnings().empty() ? wire_error(run.reply) : run.warnings()[0]));
    return (double)rows / secs;
}

// The same rows by prepared INSERTs of 1,000 rows a call (slower than the
// stream since its reader takes the frames in large pieces).
double load_big_insert(RDBC* r) {
    make_big(r);
    Call ins = prepare(r, "big_fill", "INSERT INTO BIG VALUES (?, ?, ?)", {kInt, kInt, kInt}, 1000);
    int64_t t0 = bench_now_ns();
    for (int64_t base = 1; base <= rows; base += 1000) {
        int g = (int)std::min<int64_t>(1000, rows - base + 1);
        for (int i = 0; i < g; i++) {
            int64_t k = base + i;
            set(ins.params[i * 3], (int32_t)k);
            set(ins.params[i * 3 + 1], (int32_t)(k % 100));
            set(ins.params[i * 3 + 2], (int32_t)(k * 7 % 1000));
        }
        ins.groups = g;
        if (ins.go() < 0) fail("BIG load");
    }
    return (double)rows / ((bench_now_ns() - t0) / 1e9);
}

}  // namespace

// Runs one figure; returns its throughput.
double run_figure(const std::string& figure, int clients, double secs) {
    double v = 0;
    auto none = [](RDBC* r) { return r; };
    auto key = [](std::mt19937_64& rng) { return (int32_t)(rng() % (uint64_t)rows) + 1; };
    if (figure == "setup") {
        setup_tables(login());
        v = (double)rows;
    } else if (figure == "load") {
        v = load_big_insert(login());
    } else if (figure == "load_stream") {
        v = load_big_stream(login());
    } else if (figure == "groupby") {
        RDBC* r = login();
        int64_t t0 = bench_now_ns();
        std::string q = "SELECT G, SUM(V), COUNT(*) FROM BIG GROUP BY G";
        if (clients > 1) q += " PARALLEL " + std::to_string(clients);
        if (run(r, q) != 100) fail("GROUP BY: not 100 groups");
        v = (double)rows / ((bench_now_ns() - t0) / 1e9);
    } else if (figure == "select") {
        v = timed(clients, secs, none, [&](RDBC* r, std::mt19937_64& rng) -> int64_t {
            return run(r, "SELECT V FROM KV WHERE ID = " + std::to_string(key(rng))) == 1 ? 1 : -1;
        });
    } else if (figure == "select_prep") {
        v = timed(clients, secs, [](RDBC* r) { return prepare(r, "sel", "SELECT V FROM KV WHERE ID = ?", {kInt}); },
                  [&](Call& c, std::mt19937_64& rng) -> int64_t {
                      set(c.params[0], key(rng));
                      return c.go() == 1 ? 1 : -1;
                  });
    } else if (figure == "insert") {
        v = timed(clients, secs, [](RDBC* r) { return prepare(r, "ins", "INSERT INTO INS VALUES (?, ?)", {kBigint, kInt}); },
                  [&](Call& c, std::mt19937_64& rng) -> int64_t {
                      set(c.params[0], (int64_t)(rng() >> 2));
                      set(c.params[1], (int32_t)1);
                      return c.go() >= 0 ? 1 : -1;
                  });
    } else if (figure == "update") {
        v = timed(clients, secs,
                  [](RDBC* r) { return prepare(r, "upd", "UPDATE KV SET V = V + 1 WHERE ID = ?", {kInt}); },
                  [&](Call& c, std::mt19937_64& rng) -> int64_t {
                      set(c.params[0], key(rng));
                      return c.go() >= 0 ? 1 : -1;
                  });
    } else if (figure == "range") {
        v = timed(clients, secs,
                  [](RDBC* r) { return prepare(r, "rng", "SELECT ID, V FROM KVR WHERE ID BETWEEN ? AND ?", {kInt, kInt}); },
                  [&](Call& c, std::mt19937_64& rng) -> int64_t {
                      int32_t a = (int32_t)(rng() % (uint64_t)(rows - 999)) + 1;
                      set(c.params[0], a);
                      set(c.params[1], a + 999);
                      return c.go() == 1000 ? 1 : -1;
                  });
    } else {
        fail("no figure " + figure);
    }
    return v;
}

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: compare_driver PORT FIGURE CLIENTS SECONDS ROWS [strict]\n");
        return 2;
    }
    bench_init();
    port = atoi(argv[1]);
    std::string figure = argv[2];
    int clients = atoi(argv[3]);
    double secs = atof(argv[4]);
    rows = atoll(argv[5]);
    strict = argc > 6 && strcmp(argv[6], "strict") == 0;
    password = getenv("LUMO_PASSWORD");
    if (!password || port <= 0 || clients < 1 || secs <= 0 || rows < 1000) {
        fprintf(stderr, "compare_driver: bad arguments or no LUMO_PASSWORD\n");
        return 2;
    }
    try {
        printf("%.1f\n", run_figure(figure, clients, secs));
    } catch (Failed& f) {
        fprintf(stderr, "compare_driver: %s\n", f.what.c_str());
        return 1;
    } catch (LMEx& e) {
        fprintf(stderr, "compare_driver: link lost (error row %d)\n", e.idx);
        return 1;
    }
    return 0;
}
