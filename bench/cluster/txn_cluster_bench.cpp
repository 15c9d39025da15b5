// The cluster beside one server alone, through the client library, with 1,
// 8 and 32 clients (on the cluster spread over its nodes in turn):
//   - the transfer: a block of two guarded UPDATEs (the debit only while the
//     balance covers it) and a journal INSERT, then COMMIT, two round trips;
//     the debited account's id is below the credited one's, so transfers
//     never wait for each other in a cycle;
//   - a point SELECT by key (auto-commit);
//   - a single-row INSERT (auto-commit: its own commit) at the default
//     commit and strict (STRICT_COMMIT ON), the keys unique over clients;
//   - with each figure of the cluster, the datagrams all nodes sent per
//     round (per row for the load);
//   - a GROUP BY over a table of N rows (default 10 million, 100 groups)
//     serially and with PARALLEL d (default 4; max_parallel set to it), best
//     of three, one client.
// The cluster: 3 loopback nodes, node 1 the master, the tables kept in 3
// copies (COPY NUMBER 3), major copies rotating over the nodes
// (major_control_mode 0), the GROUP BY table hash-partitioned into 6.
// Alone: the same tables on one server. bench/cluster/txn_run runs this and
// the same figures on PostgreSQL. READ_COPY=1 in the environment runs the
// cluster with enable_read_copy2 on: a committed read then takes this
// node's copy (unless the transaction changed the major's node), so a point
// SELECT makes no call to another node; off (the default), it reads the
// index and the row at their major copies, on other nodes for two thirds of
// the keys. MODEL=1 or 2 names the transaction model (unset: the default).
// FIRST_NODE=2 or 3 starts the clients' round over the nodes at that node.
// BENCH_INI adds settings to every server's (the lone one's too).
// LOAD_ONLY=1 loads the tables on each side and takes no other figure.
//   txn_cluster_bench [rows] [seconds per figure] [degree] [accounts] [cluster|alone|both]
//   (default 10000000 10 4 100000 both)
// Run by hand (never by tests or CI); the servers are the build's, in
// temporary trees on loopback addresses, stopped at the end.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/cluster/client_rounds.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"

namespace {

using namespace client_rounds;

int64_t accounts = 100000;
std::atomic<int64_t> next_tid{1};
std::atomic<int64_t> next_ins{1};

// The datagrams every node has sent so far (SYS_MONITORS' SEND_MSG_NUM,
// summed over the nodes): taken around a figure, their difference per round
// tells the messages one statement costs (heartbeats and the transport's
// own acknowledgements included; a lone server sends none and is not
// asked).
int64_t sent_messages(const std::vector<int>& ports) {
    int64_t sum = 0;
    if (ports.size() < 2) return 0;  // no login between a lone server's figures
    for (int port : ports) {
        RDBC* r = login(port);
        DBLkResult* res =
            dl_direct_execute(r, "SELECT CAST(TARG_VALUE AS BIGINT) FROM SYS_MONITORS WHERE TARG_NAME = 'SEND_MSG_NUM'");
        if (res->ok && res->kind == DL_KIND_ROWS)
            while (Record* rec = dl_next_record(res)) {
                if (!var_is_null(&rec_cells(rec)[0])) sum += rec_cells(rec)[0].value.i8;
                mc_free(rec);
            }
        if (!res->at_end) recv_results(r);
        dl_close(r);
    }
    return sum;
}

// "  n msgs": the messages per round of a figure that ran secs seconds
// (nothing for a lone server, which sends none).
std::string msgs(const std::vector<int>& ports, int64_t messages, const Figure& f) {
    double rounds = f.per_sec * secs;
    if (ports.size() < 2 || rounds <= 0) return "";
    char text[32];
    snprintf(text, sizeof text, "  %.1f msgs", (double)messages / rounds);
    return text;
}

// Seconds of the best of three runs of the GROUP BY over PB, each checked:
// 100 groups counting every one of its rows.
double best_of_three(RDBC* r, const std::string& sql, int64_t rows) {
    double best = 0;
    for (int i = 0; i < 3; i++) {
        int64_t t0 = bench_now_ns(), groups, counted;
        groups_of(r, sql, groups, counted);
        double s = (bench_now_ns() - t0) / 1e9;
        if (groups != 100 || counted != rows)
            fail(sql + ": " + std::to_string(groups) + " groups counting " + std::to_string(counted) + " rows, not 100 "
                 "counting " + std::to_string(rows));
        if (i == 0 || s < best) best = s;
    }
    return best;
}

struct Rnd {
    std::mt19937_64 g;
    int64_t below(int64_t n) { return (int64_t)(g() % (uint64_t)n); }
};

Figure transfers(const std::vector<int>& ports, int clients) {
    std::vector<Rnd> rnd((size_t)clients);
    for (int c = 0; c < clients; c++) rnd[(size_t)c].g.seed((uint64_t)c * 7919 + 1);
    return spread(ports, clients, false, [&rnd](RDBC* r, int c, int64_t) {
        Rnd& x = rnd[(size_t)c];
        int64_t s = x.below(accounts / 2) + 1, d = s + x.below(accounts / 2) + 1, a = x.below(100) + 1;
        std::string as = std::to_string(a), ss = std::to_string(s), ds = std::to_string(d);
        std::string block = "BEGIN UPDATE ACCT SET BAL = BAL - " + as + " WHERE ID = " + ss + " AND BAL >= " + as +
                            "; IF SQL%ROWCOUNT <> 1 THEN RAISE NO_DATA_FOUND; END IF; UPDATE ACCT SET BAL = BAL + " +
                            as + " WHERE ID = " + ds +
                            "; IF SQL%ROWCOUNT <> 1 THEN RAISE NO_DATA_FOUND; END IF; INSERT INTO JOURNAL VALUES (" +
                            std::to_string(next_tid++) + ", " + ss + ", " + ds + ", " + as + "); END;";
        if (!run(r, block)) {
            run(r, "ROLLBACK");
            return false;
        }
        return run(r, "COMMIT");
    });
}

Figure point_selects(const std::vector<int>& ports, int clients) {
    std::vector<Rnd> rnd((size_t)clients);
    for (int c = 0; c < clients; c++) rnd[(size_t)c].g.seed((uint64_t)c * 104729 + 3);
    return spread(ports, clients, true, [&rnd](RDBC* r, int c, int64_t) {
        return run(r, "SELECT BAL FROM ACCT WHERE ID = " + std::to_string(rnd[(size_t)c].below(accounts) + 1));
    });
}

// strict: each session sets STRICT_COMMIT ON in its first round.
Figure inserts(const std::vector<int>& ports, int clients, bool strict) {
    return spread(ports, clients, true, [strict](RDBC* r, int, int64_t i) {
        if (i == 0 && strict && !run(r, "SET STRICT_COMMIT ON")) return false;
        return run(r, "INSERT INTO INS VALUES (" + std::to_string(next_ins++) + ", 1)");
    });
}

void make_tables(RDBC* r, int64_t rows, bool copies) {
    const std::string copy = copies ? " COPY NUMBER 3" : "";
    must(r, "CREATE TABLE ACCT (ID INT PRIMARY KEY, BAL BIGINT NOT NULL)" + copy);
    must(r, "CREATE TABLE JOURNAL (TID BIGINT PRIMARY KEY, SRC INT, DST INT, AMT INT)" + copy);
    must(r, "CREATE TABLE INS (ID BIGINT PRIMARY KEY, C INT NOT NULL)" + copy);
    for (int64_t from = 0; from < accounts; from += 1000) {
        int64_t n = accounts - from < 1000 ? accounts - from : 1000;
        must(r, "INSERT INTO ACCT SELECT LEVEL + " + std::to_string(from) +
                    ", 1000000 FROM DUAL CONNECT BY LEVEL <= " + std::to_string(n));
    }
    must(r, "CREATE TABLE PB (ID BIGINT, K INT, V INT) PARTITION BY HASH (ID) PARTITIONS 6" + copy);
    std::string values;
    for (int i = 1; i <= 1000; i++)
        values += (i > 1 ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i % 100) + "," +
                  std::to_string(i % 1000) + ")";
    must(r, "INSERT INTO PB VALUES " + values);
    for (int64_t have = 1000; have < rows;) {
        int64_t add = rows - have < have ? rows - have : have;
        must(r, "INSERT INTO PB SELECT ID + " + std::to_string(have) + ", MOD(ID + " + std::to_string(have) +
                    ", 100), MOD(ID * 7 + " + std::to_string(have) + ", 1000) FROM PB WHERE ID <= " +
                    std::to_string(add));
        have += add;
    }
}

void figures(const char* where, const std::vector<int>& ports, int64_t rows, int degree) {
    // LOAD_ONLY=1: the tables' load alone, no figure after it (the load
    // through node 1 against one node's, measured in pairs).
    const char* load_only = getenv("LOAD_ONLY");
    if (load_only && strcmp(load_only, "1") == 0) return;
    // INSERT_ONLY=1: the INSERT figures alone (a commit-path change measured
    // before and after in one short run).
    const char* only = getenv("INSERT_ONLY");
    const bool insert_only = only && strcmp(only, "1") == 0;
    for (int clients : {1, 8, 32}) {
        int64_t m0 = sent_messages(ports);
        if (!insert_only) {
            Figure t = transfers(ports, clients);
            int64_t m1 = sent_messages(ports);
            printf("%-8s transfer      %2d clients  %9.0f tx/s  p50 %8.0f us  p99 %8.0f us  failed %lld%s\n", where,
                   clients, t.per_sec, t.p50_us, t.p99_us, (long long)t.failed, msgs(ports, m1 - m0, t).c_str());
            fflush(stdout);
            Figure s = point_selects(ports, clients);
            int64_t m2 = sent_messages(ports);
            printf("%-8s point SELECT  %2d clients  %9.0f /s    p50 %8.0f us  p99 %8.0f us  failed %lld%s\n", where,
                   clients, s.per_sec, s.p50_us, s.p99_us, (long long)s.failed, msgs(ports, m2 - m1, s).c_str());
            fflush(stdout);
        }
        for (bool strict : {false, true}) {
            int64_t m3 = sent_messages(ports);
            Figure i = inserts(ports, clients, strict);
            int64_t m4 = sent_messages(ports);
            printf("%-8s INSERT %-7s %2d clients  %9.0f /s    p50 %8.0f us  p99 %8.0f us  failed %lld%s\n", where,
                   strict ? "strict" : "default", clients, i.per_sec, i.p50_us, i.p99_us, (long long)i.failed,
                   msgs(ports, m4 - m3, i).c_str());
            fflush(stdout);
        }
    }
    if (insert_only) return;
    RDBC* r = login(ports[0]);
    const std::string q = "SELECT K, COUNT(*), SUM(V) FROM PB GROUP BY K";
    double serial = best_of_three(r, q, rows);
    double par = best_of_three(r, q + " PARALLEL " + std::to_string(degree), rows);
    printf("%-8s GROUP BY %lld rows: serial %.2f s (%.2f Mrows/s), PARALLEL %d %.2f s (%.2f Mrows/s), x%.2f\n", where,
           (long long)rows, serial, rows / serial / 1e6, degree, par, rows / par / 1e6, serial / par);
    fflush(stdout);
    dl_close(r);
}

}  // namespace

int main(int argc, char** argv) {
    prog = "txn_cluster_bench";
    int64_t rows = argc > 1 ? atoll(argv[1]) : 10000000;
    secs = argc > 2 ? atof(argv[2]) : 10;
    int degree = argc > 3 ? atoi(argv[3]) : 4;
    accounts = argc > 4 ? atoll(argv[4]) : 100000;
    std::string which = argc > 5 ? argv[5] : "both";
    if (rows < 1000 || secs <= 0 || degree < 2 || accounts < 100 ||
        (which != "cluster" && which != "alone" && which != "both")) {
        fprintf(stderr, "usage: txn_cluster_bench [rows >= 1000] [seconds] [degree >= 2] [accounts >= 100] "
                        "[cluster|alone|both]\n");
        return 2;
    }
    bench_init();
    lm_test_attach_thread(9);
    if (!bench_use_tree_bin()) fail("cannot find the build's BIN");
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("cores online %ld; %.0f s per figure; %lld accounts; load at start %s\n", sysconf(_SC_NPROCESSORS_ONLN),
           secs, (long long)accounts, read_file("/proc/loadavg", "?").substr(0, 14).c_str());
    // MODEL=1 or 2 names the transaction model; unset, each side runs its
    // default (the global-timestamp model on the cluster, the local one alone).
    const char* model = getenv("MODEL");
    std::string ini = "max_parallel = " + std::to_string(degree) + ";\r\n" +
                      (model && *model ? "transaction_model = " + std::string(model) + ";\r\n" : "") +
                      "max_trans_modify = 0;\r\n";
    // BENCH_INI: settings added to every server's, the lone one's too (e.g.
    // "task_thd_num = 64;").
    if (const char* extra = getenv("BENCH_INI")) {
        ini += std::string(extra) + "\r\n";
        printf("BENCH_INI %s\n", extra);
    }
    printf("transaction_model %s\n", model && *model ? model : "not named (the default)");
    if (which != "alone") {
        LoopCluster c;
        c.fresh = true;
        const char* rc = getenv("READ_COPY");
        const bool read_copy = rc && strcmp(rc, "1") == 0;
        printf("3 nodes: enable_read_copy2 %s\n", read_copy ? "on" : "off");
        c.make(3, {}, ini + "major_control_mode = 0;\r\nnode_dead_delay = 30;\r\nenable_read_copy2 = " +
                          (read_copy ? "true" : "false") + ";\r\n");
        if (!c.start_first()) fail("node 1 did not start:\n" + c.dump());
        for (int n = 2; n <= 3; n++)
            if (!c.start(n)) fail("node " + std::to_string(n) + " not launched");
        if (c.wait_started({1, 2, 3}, 300) != 0) fail("the cluster did not start:\n" + c.dump());
        // FIRST_NODE=2 or 3: the clients start their round over the nodes
        // there (1 client on that node), e.g. on the node of a table's major.
        const char* first = getenv("FIRST_NODE");
        const int f = first && (atoi(first) == 2 || atoi(first) == 3) ? atoi(first) - 1 : 0;
        const std::vector<int> ports = {c.nodes[(size_t)f]->srv.port, c.nodes[(size_t)(f + 1) % 3]->srv.port,
                                        c.nodes[(size_t)(f + 2) % 3]->srv.port};
        RDBC* one = login(c.nodes[0]->srv.port);
        int64_t m0 = sent_messages(ports);
        int64_t t0 = bench_now_ns();
        make_tables(one, rows, true);
        double load = (bench_now_ns() - t0) / 1e9;
        printf("3 nodes: tables loaded through node 1 in %.1f s, %.1f msgs a row\n", load,
               (double)(sent_messages(ports) - m0) / (double)(rows + accounts));
        dl_close(one);
        figures("3 nodes", ports, rows, degree);
        for (int n = 3; n >= 1; n--) c.nodes[(size_t)n - 1]->srv.stop();
    }
    if (which != "cluster") {
        TestServer alone;
        alone.from_template = true;
        alone.make("bench_txn_alone_", ini);
        if (!alone.start()) fail("the lone server did not start:\n" + alone.out());
        RDBC* r = login(alone.port);
        int64_t t0 = bench_now_ns();
        make_tables(r, rows, false);
        printf("1 node: tables loaded in %.1f s\n", (bench_now_ns() - t0) / 1e9);
        dl_close(r);
        figures("1 node", {alone.port}, rows, degree);
        alone.remove();
    }
    return 0;
}
