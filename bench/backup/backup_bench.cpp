// BACKUP TABLE of one table of about N MB (default 1024) against the real
// executable of this build: MB/s of table data written plain, compressed and
// keyed (compressed and enciphered), and read back by RESTORE TABLE into a
// new table from each file, beside copying the data directory of the server
// with cp (the data tablespace's files, which hold the table).
// The table's size is the plain backup's; rows are 512 hexadecimal digits
// that vary by row.
// Usage: backup_table_bench [MB]
#include <sys/stat.h>
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "runtime/error.h"
#include "runtime/thd.h"

namespace {

RDBC* r;
MemCtx* scratch;

void must(const std::string& sql) {
    int64_t n = -1;
    try {
        n = wire_run(r, scratch, sql, "backup_table_bench");
    } catch (LMEx&) {
        fprintf(stderr, "backup_table_bench: %.80s: %s\n", sql.c_str(), curr_thd()->err_text);
    }
    if (n < 0) exit(1);
}

double secs_of(const std::string& sql) {
    int64_t t0 = bench_now_ns();
    must(sql);
    return (bench_now_ns() - t0) / 1e9;
}

int64_t dir_bytes(const std::string& dir) {
    int64_t n = 0;
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        struct stat st;
        if (e->d_name[0] != '.' && stat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            n += st.st_size;
    }
    closedir(d);
    return n;
}

int64_t file_bytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    int64_t mb = argc > 1 ? bench_number<int64_t>(argv[1]) : 1024;
    if (mb <= 0) mb = 1024;
    scratch = create_link_mem(curr_mem(), false);
    TestServer srv;
    if (!wire_bench_server(srv, "bench_backup_", "max_trans_modify = 2000000000;")) return 2;
    r = wire_login(srv.port, true, "backup_table_bench");
    mkdir((srv.root + "/BACKUP").c_str(), 0750);
    const std::string data = srv.root + "/LHOME/DATA";
    // 512 hexadecimal digits of eight MD5 digests per row: text that LZ4
    // halves, not a run of one letter.
    auto text_of = [](const std::string& id) {
        std::string e;
        for (int k = 0; k < 8; k++)
            e += std::string(k ? " || " : "") + "HEX(MD5(TO_CHAR(" + id + " * 8 + " + std::to_string(k) + ")))";
        return e;
    };
    must("CREATE TABLE T (ID BIGINT, S VARCHAR(600))");
    must("INSERT INTO T VALUES (1, " + text_of("1") + ")");
    int64_t rows = 1;
    while (rows * 540 < mb * 1048576) {
        must("INSERT INTO T SELECT ID + " + std::to_string(rows) + ", " + text_of("ID + " + std::to_string(rows)) +
             " FROM T");
        rows *= 2;
    }
    must("CHECKPOINT");
    // The table's data is what the plain backup writes.
    double table_mb = 0;
    printf("table: %lld rows\n", (long long)rows);
    struct Case {
        const char* label;
        const char* options;
    } cases[] = {{"plain", " NOCOMPRESS"}, {"compressed", ""}, {"keyed", " ENCRYPTOR IS 'bench-key'"}};
    for (const Case& c : cases) {
        std::string file = std::string("/BACKUP/") + c.label + ".bak";
        double s = secs_of("BACKUP TABLE T TO '" + file + "'" + c.options);
        int64_t out = file_bytes(srv.root + file);
        if (table_mb == 0) table_mb = out / 1048576.0;
        printf("BACKUP TABLE %-10s %8.1f s  %8.1f MB/s of table data  file %.0f MB\n", c.label, s, table_mb / s,
               out / 1048576.0);
        std::string key = c.options[0] == ' ' && c.options[1] == 'E' ? c.options : "";
        double rs = secs_of("RESTORE TABLE T RENAME TO R FROM '" + file + "'" + key);
        printf("RESTORE TABLE %-9s %8.1f s  %8.1f MB/s of table data\n", c.label, rs, table_mb / rs);
        must("DROP TABLE R PURGE");
        unlink((srv.root + file).c_str());
    }
    std::string cmd = "cp -r '" + data + "' '" + srv.root + "/BACKUP/copy'";
    int64_t t0 = bench_now_ns();
    if (system(cmd.c_str()) != 0) return 1;
    double s = (bench_now_ns() - t0) / 1e9;
    printf("cp of the data directory  %8.1f s  %8.1f MB/s (%.0f MB)\n", s, dir_bytes(data) / 1048576.0 / s,
           dir_bytes(data) / 1048576.0);
    srv.remove();
    return 0;
}
