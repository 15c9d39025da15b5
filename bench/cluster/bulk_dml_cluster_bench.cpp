// Bulk changes of one statement through a cluster node, in rows per second:
// INSERT ... SELECT of N rows (default 50,000) into a table without a key and
// into one with a primary key, then an UPDATE of every row's K, an UPDATE of
// every row's key and a DELETE of every row; the same rows into a table with
// a primary key by IMPORT from the query, IMPORT FROM STREAM (row mode) and
// LOAD (the rows streamed by the client as text lines), each checked as an
// INSERT checks its rows; each statement in auto-commit, through
// node 2 of a loopback cluster of 3 and of 5 nodes (major copies rotating
// over the nodes, major_control_mode 0, so most rows' major copies are on
// another node; the table's copies as the cluster's default) and through
// one server alone. The source table S is loaded with IMPORT REPLACE first.
// Each statement is checked (its row count, and the table's count and sum of
// ID). PostgreSQL's figures for the same statements are bench/cluster/
// bulk_run's.
//   bulk_dml_cluster_bench [rows] [nodes: 1, 3, 5 or all]   (default 50000 all)
// Run by hand (never by tests or CI); the servers are the build's, in
// temporary trees on loopback addresses, stopped at the end.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/cluster/client_rounds.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/stream_client.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

namespace {

using namespace client_rounds;

// One statement, timed; its affected-row count must be rows.
double timed_stmt(RDBC* r, const std::string& sql, int64_t rows) {
    int64_t t0 = bench_now_ns();
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    double s = (bench_now_ns() - t0) / 1e9;
    if (!res->ok) fail(sql + ": " + (res->err_text ? res->err_text : "error"));
    if (!res->at_end) recv_results(r);
    int64_t n = res->delete_count ? res->delete_count : res->update_count ? res->update_count : res->insert_count;
    if (n != rows) fail(sql + ": " + std::to_string((long long)n) + " rows, not " + std::to_string(rows));
    return s;
}

// A stream statement of the rows 1..rows as text lines "ID,K,V" (LOAD: each
// line ends with its separator), timed; no warning and no error.
double timed_stream(RDBC* r, const std::string& sql, int64_t rows, bool load) {
    std::string body;
    std::vector<std::string> piece;
    for (int64_t i = 1; i <= rows; i++) {
        std::string line = std::to_string((long long)i) + "," + std::to_string((long long)(i % 100)) + ",v" +
                           std::to_string((long long)i) + (load ? "," : "");
        if (!load) {
            body += import_frame(line);
            continue;
        }
        piece.push_back(line);
        if (piece.size() == 1000 || i == rows) {
            body += load_piece(piece);
            piece.clear();
        }
    }
    body += stream_end();
    int64_t t0 = bench_now_ns();
    StreamRun run = run_stream(r, sql, 0, body);
    double s = (bench_now_ns() - t0) / 1e9;
    if (run.closed || !wire_error(run.reply).empty() || !run.warnings().empty())
        fail(sql + ": " + (run.closed ? "connection closed" : wire_error(run.reply)) + " " +
             std::to_string(run.warnings().size()) + " warnings");
    return s;
}

void figures(RDBC* r, const char* where, int64_t rows) {
    must(r, "CREATE TABLE A (ID INT)");
    std::string values;
    for (int i = 1; i <= 1000; i++) values += (i > 1 ? ",(" : "(") + std::to_string(i) + ")";
    must(r, "INSERT INTO A VALUES " + values);
    must(r, "CREATE TABLE S (ID INT, K INT, V VARCHAR(20))");
    const std::string id = "(A.ID + (B.ID - 1) * 1000)";
    must(r, "IMPORT REPLACE TABLE S FROM SELECT " + id + ", MOD(" + id + ", 100), 'v' || " + id +
                " FROM A, A B WHERE " + id + " <= " + std::to_string(rows));
    must(r, "CREATE TABLE T (ID INT PRIMARY KEY, K INT, V VARCHAR(20))");
    printf("%-8s load at start %s\n", where, load_avg().c_str());
    // The source's read alone, which every INSERT ... SELECT below pays.
    int64_t t0 = bench_now_ns();
    if (value_of(r, "SELECT CAST(SUM(K) AS BIGINT) FROM S") < 0) fail("the source's read");
    double scan = (bench_now_ns() - t0) / 1e9;
    printf("%-8s %lld rows: the source's read %7.2f s\n", where, (long long)rows, scan);
    must(r, "CREATE TABLE P (ID INT, K INT, V VARCHAR(20))");
    double plain = timed_stmt(r, "INSERT INTO P SELECT ID, K, V FROM S", rows);
    double ins = timed_stmt(r, "INSERT INTO T SELECT ID, K, V FROM S", rows);
    check_ids(r, "T", rows, "INSERT ... SELECT");
    double upd = timed_stmt(r, "UPDATE T SET K = K + 1", rows);
    check_ids(r, "T", rows, "UPDATE");
    const std::string n = std::to_string((long long)rows);
    double updk = timed_stmt(r, "UPDATE T SET ID = ID + " + n, rows);
    double updk_back = timed_stmt(r, "UPDATE T SET ID = ID - " + n, rows);
    check_ids(r, "T", rows, "UPDATE of the key");
    double del = timed_stmt(r, "DELETE FROM T", rows);
    check_ids(r, "T", 0, "DELETE");
    // The loads, each into an empty keyed table.
    struct Load {
        const char* what;
        std::string sql;
        int stream;  // 0 a query, 1 a stream of frames, 2 LOAD's pieces
        double s;
    } loads[] = {{"IMPORT FROM SELECT", "IMPORT TABLE T FROM SELECT ID, K, V FROM S", 0, 0},
                 {"IMPORT FROM STREAM", "IMPORT TABLE T FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ',' "
                                        "USE MODE 2", 1, 0},
                 {"LOAD", "LOAD TABLE T FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ','", 2, 0}};
    for (Load& l : loads) {
        must(r, "DELETE FROM T");
        int64_t t1 = bench_now_ns();
        if (l.stream)
            l.s = timed_stream(r, l.sql, rows, l.stream == 2);
        else
            must(r, l.sql);
        if (!l.stream) l.s = (bench_now_ns() - t1) / 1e9;
        check_ids(r, "T", rows, l.what);
    }
    printf("%-8s %lld rows: INSERT ... SELECT without a key %7.2f s (%8.0f rows/s)\n", where, (long long)rows, plain,
           rows / plain);
    printf("%-8s %lld rows: INSERT ... SELECT %7.2f s (%8.0f rows/s)  UPDATE %7.2f s (%8.0f rows/s)  DELETE %7.2f s "
           "(%8.0f rows/s)  load %s\n",
           where, (long long)rows, ins, rows / ins, upd, rows / upd, del, rows / del, load_avg().c_str());
    printf("%-8s %lld rows: UPDATE of the key %7.2f s (%8.0f rows/s), back %7.2f s (%8.0f rows/s)\n", where,
           (long long)rows, updk, rows / updk, updk_back, rows / updk_back);
    for (const Load& l : loads)
        printf("%-8s %lld rows: %-18s %7.2f s (%8.0f rows/s)\n", where, (long long)rows, l.what, l.s, rows / l.s);
    fflush(stdout);
}

void on_cluster(int nodes, int64_t rows) {
    LoopCluster c;
    start_cluster(c, nodes, "major_control_mode = 0;\r\nnode_dead_delay = 30;\r\nmax_trans_modify = 0;\r\n");
    RDBC* two = login(c.nodes[1]->srv.port);
    std::string where = std::to_string(nodes) + " nodes";
    figures(two, where.c_str(), rows);
    dl_close(two);
    stop_cluster(c);
}

}  // namespace

int main(int argc, char** argv) {
    prog = "bulk_dml_cluster_bench";
    int64_t rows = argc > 1 ? atoll(argv[1]) : 50000;
    std::string which = argc > 2 ? argv[2] : "all";
    if (rows < 100 || rows > 1000000 || (which != "1" && which != "3" && which != "5" && which != "all")) {
        fprintf(stderr, "usage: bulk_dml_cluster_bench [rows, 100 to 10^6] [1|3|5|all]\n");
        return 2;
    }
    bench_init();
    lm_test_attach_thread(9);
    if (!bench_use_tree_bin()) fail("cannot find the build's BIN");
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("cores online %ld; %lld rows; statements through node 2 of a cluster\n", sysconf(_SC_NPROCESSORS_ONLN),
           (long long)rows);
    if (which == "1" || which == "all") {
        TestServer alone;
        alone.from_template = true;
        alone.make("bench_bulk_alone_", "max_trans_modify = 0;\r\n");
        if (!alone.start()) fail("the lone server did not start:\n" + alone.out());
        RDBC* r = login(alone.port);
        figures(r, "1 node", rows);
        dl_close(r);
        alone.remove();
    }
    if (which == "3" || which == "all") on_cluster(3, rows);
    if (which == "5" || which == "all") on_cluster(5, rows);
    return 0;
}
