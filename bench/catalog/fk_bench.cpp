// Foreign-key actions against the real executable of this build, over
// loopback, with and without an index on the referencing column:
//   - a cascading delete of one parent row over N child rows, beside a plain
//     DELETE of the same N rows from a table without the foreign key (the
//     row deletes themselves);
//   - a delete of 1,000 parent rows with 10 children each (one referring
//     scan per parent row);
//   - the NO ACTION check of 200 parent rows without children, against a
//     child table of 10,000 rows referring elsewhere.
// Usage: fk_bench [N] (default 100000).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/thd.h"

namespace {

RDBC* r;
MemCtx* scratch;

void must(const std::string& sql) {
    if (wire_run(r, scratch, sql, "fk_bench") < 0) exit(1);
}

// Milliseconds of one statement.
double timed(const std::string& sql) {
    int64_t t0 = bench_now_ns();
    must(sql);
    return (bench_now_ns() - t0) / 1e6;
}

// C gets n rows (ID 1..n) whose PID is given by the expression over ID.
void fill_children(int n, const std::string& pid) {
    must("CREATE TABLE G (ID INT)");
    must("INSERT INTO G VALUES (1)");
    for (int k = 1; k < n; k *= 2) must("INSERT INTO G SELECT ID + " + std::to_string(k) + " FROM G WHERE ID + " +
                                        std::to_string(k) + " <= " + std::to_string(n));
    must("INSERT INTO C SELECT ID, " + pid + " FROM G");
    must("DROP TABLE G");
}

void tables(bool fk, bool indexed, const char* action) {
    must("CREATE TABLE P (ID INT PRIMARY KEY)");
    must(std::string("CREATE TABLE C (ID INT, PID INT") + (fk ? " REFERENCES P(ID) " : "") + (fk ? action : "") +
         ")");
    if (indexed) must("CREATE INDEX C_PID ON C (PID)");
}

void drop() {
    must("DROP TABLE C");
    must("DROP TABLE P");
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    int n = argc > 1 ? bench_number<int>(argv[1]) : 100000;
    if (n <= 0) {
        fprintf(stderr, "usage: fk_bench [child rows]\n");
        return 2;
    }
    TestServer srv;
    if (!wire_bench_server(srv, "bench_fk_", "max_trans_modify = 0;\r\n")) return 1;
    scratch = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    r = wire_login(srv.port, true, "fk_bench");
    for (bool indexed : {true, false}) {
        const char* how = indexed ? "index on the child's key" : "no index (full scans)   ";
        tables(true, indexed, "ON DELETE CASCADE");
        must("INSERT INTO P VALUES (1)");
        fill_children(n, "1");
        double cascade = timed("DELETE FROM P WHERE ID = 1");
        drop();
        tables(false, indexed, "");
        fill_children(n, "1");
        double plain = timed("DELETE FROM C WHERE PID = 1");
        drop();
        printf("%s: cascade over %d rows %9.1f ms (%.2f us per row); plain delete of the rows %9.1f ms\n", how, n,
               cascade, cascade * 1e3 / n, plain);

        tables(true, indexed, "ON DELETE CASCADE");
        must("CREATE TABLE G (ID INT)");
        must("INSERT INTO G VALUES (1)");
        for (int k = 1; k < 1000; k *= 2)
            must("INSERT INTO G SELECT ID + " + std::to_string(k) + " FROM G WHERE ID + " + std::to_string(k) +
                 " <= 1000");
        must("INSERT INTO P SELECT ID FROM G");
        must("DROP TABLE G");
        must("INSERT INTO C SELECT ID, ID FROM P");
        for (int k = 1; k < 10; k++) must("INSERT INTO C SELECT ID + " + std::to_string(k * 1000) + ", PID FROM C WHERE ID <= 1000");
        double many = timed("DELETE FROM P");
        drop();
        printf("%s: 1000 parents x 10 children %9.1f ms (%.1f us per parent)\n", how, many, many);

        tables(true, indexed, "");
        must("INSERT INTO P VALUES (0)");
        must("CREATE TABLE G (ID INT)");
        must("INSERT INTO G VALUES (1)");
        for (int k = 1; k < 200; k *= 2)
            must("INSERT INTO G SELECT ID + " + std::to_string(k) + " FROM G WHERE ID + " + std::to_string(k) +
                 " <= 200");
        must("INSERT INTO P SELECT ID FROM G");
        must("DROP TABLE G");
        fill_children(10000, "0");
        double check = timed("DELETE FROM P WHERE ID > 0");
        drop();
        printf("%s: NO ACTION check of 200 parents %9.1f ms (%.1f us per parent)\n", how, check, check * 1e3 / 200);
        fflush(stdout);
    }
    dl_close(r);
    srv.stop();
    srv.remove();
    return 0;
}
