// Primary-key look-ups of rows the same transaction inserted, against the
// real executable of this build over loopback: one procedural block inserts
// a row and reads it back by its key, n times, in one transaction, for n of
// 1,000, 10,000 and 100,000. The time per iteration should not grow with n.
// Beside it, the same loop in PL/pgSQL on PostgreSQL 15 when its programs
// are installed (/usr/lib/postgresql/15/bin), run in a scratch cluster of
// its own that is removed afterwards (as the user postgres when run as
// root, which PostgreSQL refuses).
// Usage: sql_own_rows_bench [largest n] (default 100000).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/thd.h"

namespace {

const char* kPgBin = "/usr/lib/postgresql/15/bin";

// A PostgreSQL program of kPgBin, as the user postgres when this is root.
std::string pg(const char* prog) {
    return std::string(geteuid() == 0 ? "runuser -u postgres -- " : "") + kPgBin + "/" + prog;
}

std::string loop_block(int n) {
    return "DECLARE X INT; BEGIN FOR I IN 1.." + std::to_string(n) +
           " LOOP INSERT INTO T VALUES (I, I); SELECT V INTO X FROM T WHERE ID = I; END LOOP; END";
}

// Seconds of the PL/pgSQL loop of n iterations, or a negative value when
// the run fails. dir holds the scratch cluster, whose server listens only
// on its socket in dir.
double pg_loop(const std::string& dir, int n) {
    std::string sql = "DROP TABLE IF EXISTS t; CREATE TABLE t (id int PRIMARY KEY, v int);"
                      "DO $$ DECLARE x int; t0 timestamptz := clock_timestamp(); BEGIN "
                      "FOR i IN 1.." + std::to_string(n) +
                      " LOOP INSERT INTO t VALUES (i, i); SELECT v INTO x FROM t WHERE id = i; END LOOP; "
                      "RAISE NOTICE 'loop %', extract(epoch from clock_timestamp() - t0); END $$;";
    std::string file = dir + "/loop.sql";
    FILE* f = fopen(file.c_str(), "w");
    if (!f) return -1;
    fputs(sql.c_str(), f);
    fclose(f);
    std::string cmd = pg("psql") + " -X -q -h " + dir + " -p 54329 -d postgres -f " + file + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char line[512];
    double secs = -1;
    while (fgets(line, sizeof line, p))
        if (const char* at = strstr(line, "loop ")) secs = atof(at + 5);
    pclose(p);
    return secs;
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    int largest = argc > 1 ? bench_number<int>(argv[1]) : 100000;
    if (largest < 1000) {
        fprintf(stderr, "usage: sql_own_rows_bench [largest n, at least 1000]\n");
        return 2;
    }
    TestServer srv;
    if (!wire_bench_server(srv, "bench_own_rows_", "max_trans_modify = 0;\r\n")) return 1;
    MemCtx* scratch = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    RDBC* r = wire_login(srv.port, true, "own_rows_bench");
    printf("INSERT + SELECT by primary key of the row just inserted, n times in one transaction\n");
    int ns[] = {1000, 10000, 100000};
    for (int n : ns) {
        if (n > largest) break;
        if (wire_run(r, scratch, "CREATE TABLE T (ID INT PRIMARY KEY, V INT)", "own_rows_bench") < 0) return 1;
        int64_t t0 = bench_now_ns();
        if (wire_run(r, scratch, loop_block(n), "own_rows_bench") < 0) return 1;
        double s = (bench_now_ns() - t0) / 1e9;
        printf("server      n = %6d: %8.3f s, %7.1f us per iteration\n", n, s, s * 1e6 / n);
        fflush(stdout);
        if (wire_run(r, scratch, "DROP TABLE T", "own_rows_bench") < 0) return 1;
    }
    dl_close(r);
    srv.stop();
    srv.remove();

    struct stat st;
    if (stat((std::string(kPgBin) + "/initdb").c_str(), &st) != 0) {
        printf("PostgreSQL 15 is not installed: no side-by-side figures\n");
        return 0;
    }
    char tmpl[] = "/tmp/bench_own_rows_pg_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    std::string data = dir + "/data";
    if (geteuid() == 0) {
        std::string own = "chown postgres " + dir;
        if (system(own.c_str()) != 0) fprintf(stderr, "own_rows_bench: %s not given to postgres\n", dir.c_str());
    }
    std::string init = pg("initdb") + " -A trust -D " + data + " >/dev/null 2>&1";
    std::string start = pg("pg_ctl") + " -w -D " + data + " -l " + dir +
                        "/log -o \"-p 54329 -k " + dir + " -c listen_addresses=''\" start >/dev/null 2>&1";
    if (system(init.c_str()) == 0 && system(start.c_str()) == 0) {
        for (int n : ns) {
            if (n > largest) break;
            double s = pg_loop(dir, n);
            if (s < 0) {
                printf("PostgreSQL  n = %6d: failed\n", n);
                break;
            }
            printf("PostgreSQL  n = %6d: %8.3f s, %7.1f us per iteration\n", n, s, s * 1e6 / n);
            fflush(stdout);
        }
        std::string stop = pg("pg_ctl") + " -w -D " + data + " -m fast stop >/dev/null 2>&1";
        if (system(stop.c_str()) != 0) fprintf(stderr, "own_rows_bench: PostgreSQL did not stop\n");
    } else {
        printf("PostgreSQL did not start: no side-by-side figures\n");
    }
    std::string rm = "rm -rf " + dir;
    if (system(rm.c_str()) != 0) fprintf(stderr, "own_rows_bench: %s not removed\n", dir.c_str());
    return 0;
}
