// Loading a CSV file through the SQL runner's \copy (the IMPORT stream in
// batch mode, rows as binary frames) into a table of five columns (INT
// key, INT with NULLs, a VARCHAR quoted when it holds a comma, a DECIMAL, a
// VARCHAR with NULLs), against the real executables of this build: rows per
// second from the runner's start to its end, and the bytes the server wrote
// per row (its /proc write_bytes, and the growth of its database files).
// The file is written before the clock starts and kept beside the server's
// tree as copy_bench.csv, so copy_pg.sh can load the same bytes into
// PostgreSQL.
// Usage: sqlrun_copy_bench [rows] (default 10,000,000)
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "tests/support/test_server.h"

namespace {

int64_t write_bytes(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/io").c_str(), "r");
    if (!f) return -1;
    char line[128];
    long long v = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "write_bytes: %lld", &v) == 1) break;
    fclose(f);
    return v;
}

// Bytes of the regular files under dir.
int64_t tree_bytes(const std::string& dir) {
    int64_t n = 0;
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string p = dir + "/" + name;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) n += tree_bytes(p);
        else if (S_ISREG(st.st_mode)) n += st.st_size;
    }
    closedir(d);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    int64_t n = argc > 1 ? bench_number<int64_t>(argv[1]) : 10000000;
    if (n <= 0) n = 10000000;
    TestServer srv;
    if (!wire_bench_server(srv, "bench_copy_", "max_trans_modify = 2000000000;")) return 2;
    std::string csv = srv.root + "/../copy_bench.csv";
    FILE* f = fopen(csv.c_str(), "w");
    if (!f) return 2;
    for (int64_t i = 1; i <= n; i++) {
        char name[48];
        if (i % 3 == 0) snprintf(name, sizeof name, "\"name, %lld\"", (long long)i);
        else snprintf(name, sizeof name, "n%lld", (long long)i);
        if (i % 13 == 0)
            fprintf(f, "%lld,,%s,%lld.%02lld,\n", (long long)i, name, (long long)(i % 100000), (long long)(i % 100));
        else
            fprintf(f, "%lld,%lld,%s,%lld.%02lld,note %lld\n", (long long)i, (long long)(i * 7 % 1000003), name,
                    (long long)(i % 100000), (long long)(i % 100), (long long)i);
    }
    if (fclose(f) != 0) return 2;
    struct stat st {};
    stat(csv.c_str(), &st);
    std::string run = std::string("LUMO_PASSWORD=SYSDBA '") + getenv("LM_BIN_DIR") + "/sqlrun' -p " +
                      std::to_string(srv.port);
    if (system((run + " 'CREATE TABLE T (ID INT PRIMARY KEY, N INT, NAME VARCHAR(40), AMOUNT DECIMAL(12,2), "
                      "NOTE VARCHAR(40))' >/dev/null")
                   .c_str()) != 0)
        return 2;
    int64_t w0 = write_bytes(srv.pid), b0 = tree_bytes(srv.root);
    int64_t t0 = bench_now_ns();
    int rc = system((run + " \"\\copy T FROM '" + csv + "'\"").c_str());
    double s = (bench_now_ns() - t0) / 1e9;
    if (rc != 0) return 1;
    // The data blocks reach their files at the checkpoints of the commit.
    (void)!system((run + " 'CHECKPOINT' >/dev/null 2>&1").c_str());
    int64_t w1 = write_bytes(srv.pid), b1 = tree_bytes(srv.root);
    printf("%lld rows, %.0f MB of CSV: %.2f s, %.0f rows/s, %.1f MB/s\n", (long long)n, st.st_size / 1e6, s, n / s,
           st.st_size / 1e6 / s);
    printf("server bytes written per row: %.1f (write_bytes), database files grew %.1f bytes per row\n",
           w0 >= 0 && w1 >= 0 ? (double)(w1 - w0) / (double)n : -1.0, (double)(b1 - b0) / (double)n);
    (void)!system((run + " 'SELECT COUNT(*) AS ROWS_LOADED FROM T'").c_str());
    srv.stop();
    srv.remove();
    return 0;
}
