// The bulk load of a table kept in 3 copies on a 3-node loopback cluster
// (node 1 the master, major copies rotating over the nodes with
// major_control_mode 0, the table hash-partitioned into 6 as
// txn_cluster_bench's PB) beside the same load on one server alone, through
// node 1 and the client library, in seconds for N rows (default 2 million):
//   - IMPORT REPLACE of PB from a query that makes the rows (a cross join of
//     a 1,000-row seed table), one session thread storing them;
//   - INSERT ... SELECT of the same rows from the same query, an ordinary
//     statement whose rows of every partition come mixed;
//   - LOAD of the same rows streamed by the client as text lines, in pieces
//     of 1,000 rows, PARALLEL 4, 4 (four parse tasks, four insert workers);
//   - ALTER TABLE ... DROP COLUMN over a table of those rows, whose row
//     transfer moves every row into new stores: in a cluster the rows are
//     ordinary inserts of the statement's transaction on the major copy's
//     node, their copies kept by the replica changes.
// Each load is checked (row count and sum of ID); the cores and the
// machine's load average are printed. KEYED=1 gives PB a primary key on
// ID: the loads then check each row's key (in a cluster IMPORT and LOAD go
// through the statement batch inserter a thousand rows to a command, not
// the batch inserter of a keyless table). PostgreSQL's figure for these rows
// is bench/cluster/txn_run's ("tables loaded", INSERT ... SELECT from
// generate_series). ONLY=LOAD times the LOAD alone, REPEAT=n times (each
// into an emptied table), for sampling a run and for its spread over runs;
// RPC_WINDOW=n sets the cluster's pipe window in place of the 8 the test
// harness writes.
//   load_cluster_bench [rows] [cluster|alone|both]   (default 2000000 both)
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
#include "storage/row.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/stream_client.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "types/core/lmvar.h"

namespace {

using namespace client_rounds;

// Both loads into PB on the session r; copies: the cluster's 3 copies.
void loads(RDBC* r, const char* where, int64_t rows, bool copies) {
    const std::string copy = copies ? " COPY NUMBER 3" : "";
    must(r, "CREATE TABLE S (ID BIGINT)" + copy);
    std::string values;
    for (int i = 1; i <= 1000; i++) values += (i > 1 ? ",(" : "(") + std::to_string(i) + ")";
    must(r, "INSERT INTO S VALUES " + values);
    const char* keyed = getenv("KEYED");
    const std::string key = keyed && *keyed == '1' ? " PRIMARY KEY" : "";
    must(r, "CREATE TABLE PB (ID BIGINT" + key + ", K INT, V INT) PARTITION BY HASH (ID) PARTITIONS 6" + copy);
    const std::string id = "(A.ID + (B.ID - 1) * 1000 + (C.ID - 1) * 1000000)";
    const std::string query = "SELECT " + id + ", MOD(" + id + ", 100), MOD(" + id + " * 7, 1000) FROM S A, S B, S C "
                              "WHERE C.ID <= " + std::to_string((rows + 999999) / 1000000) + " AND " + id +
                              " <= " + std::to_string(rows);
    printf("%-8s load at start %s\n", where, load_avg().c_str());
    const char* only = getenv("ONLY");
    const bool load_only = only && std::string(only) == "LOAD";
    const char* repeat = getenv("REPEAT");
    const int loads_num = repeat && atoi(repeat) > 1 ? atoi(repeat) : 1;
    // One statement timed, its rows checked, its line printed: "<head>
    // <rows> rows<tail><seconds>" in a column of width digits.
    auto timed = [&](const std::string& sql, const char* table, const char* what, const char* head, const char* tail,
                     int width) {
        int64_t t0 = bench_now_ns();
        must(r, sql);
        double secs = (bench_now_ns() - t0) / 1e9;
        check_ids(r, table, rows, what);
        printf("%-8s %s %lld rows%s%*.1f s (%.0f rows/s; load %s)\n", where, head, (long long)rows, tail, width, secs,
               rows / secs, load_avg().c_str());
        fflush(stdout);
    };
    if (!load_only) {
        timed("IMPORT REPLACE TABLE PB FROM " + query, "PB", "IMPORT REPLACE", "IMPORT REPLACE of", " from a query: ",
              7);
        // The same rows by INSERT ... SELECT: one statement of the session's
        // transaction, its rows of every partition mixed (the query's order),
        // so that each flush of its batches holds rows for every node.
        must(r, "TRUNCATE TABLE PB");
        timed("INSERT INTO PB " + query, "PB", "INSERT ... SELECT", "INSERT ... SELECT of", " from a query: ", 5);
    }
    std::string body;
    for (int64_t from = 1; from <= rows; from += 1000) {
        std::vector<std::string> piece;
        for (int64_t i = from; i < from + 1000 && i <= rows; i++)
            piece.push_back(std::to_string(i) + "," + std::to_string(i % 100) + "," + std::to_string(i * 7 % 1000) +
                            ",");
        body += load_piece(piece);
    }
    body += stream_end();
    for (int i = 0; i < loads_num; i++) {
        must(r, "TRUNCATE TABLE PB");
        int64_t t0 = bench_now_ns();
        StreamRun run = run_stream(r, "LOAD TABLE PB FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ',' "
                                      "PARALLEL 4, 4",
                                   0, body);
        int64_t t1 = bench_now_ns();
        double load = (t1 - t0) / 1e9;
        // The span on CLOCK_MONOTONIC, to pick it out of a profile.
        if (load_only) printf("%-8s LOAD from %.6f to %.6f\n", where, t0 / 1e9, t1 / 1e9);
        if (run.closed || !wire_error(run.reply).empty()) fail("LOAD: " + wire_error(run.reply));
        check_ids(r, "PB", rows, "LOAD");
        printf("%-8s LOAD PARALLEL 4, 4 of %lld rows streamed:  %7.2f s (%.0f rows/s; load %s)\n", where,
               (long long)rows, load, rows / load, load_avg().c_str());
        fflush(stdout);
    }
    if (load_only) return;

    // The rows again in a table with one more column, by the fast path;
    // then the column dropped, which moves every row into new stores.
    must(r, "CREATE TABLE P2 (ID BIGINT, K INT, V INT, X INT) PARTITION BY HASH (ID) PARTITIONS 6" + copy);
    must(r, "IMPORT REPLACE TABLE P2 FROM SELECT ID, K, V, 0 FROM PB");
    timed("ALTER TABLE P2 DROP COLUMN X", "P2", "DROP COLUMN", "ALTER TABLE DROP COLUMN over", ":     ", 7);
}

}  // namespace

int main(int argc, char** argv) {
    prog = "load_cluster_bench";
    int64_t rows = argc > 1 ? atoll(argv[1]) : 2000000;
    std::string which = argc > 2 ? argv[2] : "both";
    if (rows < 1000 || rows > 1000000000 || (which != "cluster" && which != "alone" && which != "both")) {
        fprintf(stderr, "usage: load_cluster_bench [rows, 1000 to 10^9] [cluster|alone|both]\n");
        return 2;
    }
    bench_init();
    lm_test_attach_thread(9);
    if (!bench_use_tree_bin()) fail("cannot find the build's BIN");
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("cores online %ld; %lld rows\n", sysconf(_SC_NPROCESSORS_ONLN), (long long)rows);
    const std::string ini = "transaction_model = 1;\r\nmax_trans_modify = 0;\r\n";
    if (which != "alone") {
        LoopCluster c;
        start_cluster(c, 3, ini + "major_control_mode = 0;\r\nnode_dead_delay = 30;\r\n");
        RDBC* one = login(c.nodes[0]->srv.port);
        loads(one, "3 nodes", rows, true);
        dl_close(one);
        stop_cluster(c);
    }
    if (which != "cluster") {
        TestServer alone;
        alone.from_template = true;
        alone.make("bench_load_alone_", ini);
        if (!alone.start()) fail("the lone server did not start:\n" + alone.out());
        RDBC* r = login(alone.port);
        loads(r, "1 node", rows, false);
        dl_close(r);
        alone.remove();
    }
    return 0;
}
