// The file-table scans over the wire against the real executable: a log
// file of many rows in the log writers' layout read by SELECT COUNT(*)
// FROM SYS_EVENT_LOG (every row split and every field converted), in MB/s
// and rows/s, beside a plain read-and-split loop over the same file in this
// process (the floor: read the bytes, find every row and column separator);
// then as many rows of an external table over a comma-separated text file
// and over a file of framed stored rows (each row checked, then counted).
// Usage: sql_text_scan_bench [rows] (default 200000).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

namespace {

const char COL[] = "\x1f\t";
const char ROW[] = "\x1e\r\n";

// Reads the file in large blocks and counts its rows and fields; the bytes.
int64_t read_and_split(const std::string& path, int64_t* rows, int64_t* fields) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return -1;
    static char buf[1 << 16];
    int64_t bytes = 0;
    *rows = *fields = 0;
    // The last bytes of the previous block, for separators across a block edge.
    char prev[2] = {0, 0};
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        for (size_t i = 0; i < n; i++) {
            char c = buf[i];
            if (c == '\n' && prev[1] == '\r' && prev[0] == '\x1e') (*rows)++;
            else if (c == '\t' && prev[1] == '\x1f') (*fields)++;
            prev[0] = prev[1];
            prev[1] = c;
        }
        bytes += (int64_t)n;
    }
    fclose(f);
    return bytes;
}

// The mean seconds of a one-value query over runs executions (one more
// first, to warm); the value in *out.
double timed_count(RDBC* r, const char* sql, int runs, int64_t* out) {
    DBLkResult* res = dl_direct_execute(r, sql);
    while (res->ok && dl_next_record(res)) {
    }
    int64_t t0 = bench_now_ns();
    *out = -1;
    for (int k = 0; k < runs; k++) {
        res = dl_direct_execute(r, sql);
        if (!res->ok) {
            printf("%s: %s\n", sql, res->err_text ? res->err_text : "?");
            return -1;
        }
        if (Record* row = dl_next_record(res)) *out = rec_cells(row)[0].value.i8;
        while (dl_next_record(res)) {
        }
    }
    return (double)(bench_now_ns() - t0) / 1e9 / runs;
}

int64_t file_size(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return 0;
    fseek(f, 0, SEEK_END);
    int64_t n = ftell(f);
    fclose(f);
    return n;
}

// want rows of (INTEGER, VARCHAR) as framed stored rows: the column count,
// the NULL map, the one-byte offsets, the data; [u16 L][row][u16 L].
void write_framed(FILE* f, int64_t want) {
    for (int64_t i = 0; i < want; i++) {
        char name[32];
        int nl = snprintf(name, sizeof name, "name_%lld", (long long)i);
        int32_t id = (int32_t)i;
        unsigned char row[64];
        int at = 0;
        row[at++] = (unsigned char)(2 << 6);
        row[at++] = 0;
        row[at++] = 0;                         // NULL map
        row[at++] = (unsigned char)(4 + nl);   // data length
        row[at++] = 4;                         // start of column 1
        memcpy(row + at, &id, 4);
        at += 4;
        memcpy(row + at, name, (size_t)nl);
        at += nl;
        uint16_t l = (uint16_t)at;
        fwrite(&l, 2, 1, f);
        fwrite(row, 1, (size_t)at, f);
        fwrite(&l, 2, 1, f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    int64_t want = argc > 1 ? bench_number<int64_t>(argv[1]) : 200000;
    if (want <= 0) {
        fprintf(stderr, "usage: sql_text_scan_bench [rows]\n");
        return 2;
    }
    TestServer srv;
    // Large enough that the event log is not rotated under the test.
    if (!wire_bench_server(srv, "bench_textscan_", "errlog_size = 1024;")) return 1;
    RDBC* r = dl_login("127.0.0.1", (short)srv.port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0, true,
                       true);
    if (!r) {
        printf("no login\n");
        srv.remove();
        return 1;
    }
    std::string path = srv.root + "/LMLOG/EVENT.LOG";
    FILE* f = fopen(path.c_str(), "ab");
    if (!f) {
        printf("no event log\n");
        return 1;
    }
    for (int64_t i = 0; i < want; i++)
        fprintf(f, "0 %sBENCH       %s2026-12-19 12:%02d:%02d  %sSYSTEM    %sOBJ_%-6lld%sbenchmark event row %lld%s",
                COL, COL, (int)(i / 60 % 60), (int)(i % 60), COL, COL, (long long)(i % 1000), COL, (long long)i, ROW);
    fclose(f);

    int64_t rows = 0, fields = 0;
    read_and_split(path, &rows, &fields);  // warm the page cache
    int64_t t0 = bench_now_ns();
    int64_t bytes = read_and_split(path, &rows, &fields);
    double split_s = (double)(bench_now_ns() - t0) / 1e9;

    const char* sql = "SELECT COUNT(*) FROM SYS_EVENT_LOG";
    DBLkResult* res = dl_direct_execute(r, sql);  // warm
    while (res->ok && dl_next_record(res)) {
    }
    int runs = 3;
    t0 = bench_now_ns();
    int64_t counted = -1;
    for (int k = 0; k < runs; k++) {
        res = dl_direct_execute(r, sql);
        if (!res->ok) {
            printf("%s: %s\n", sql, res->err_text ? res->err_text : "?");
            return 1;
        }
        if (Record* row = dl_next_record(res)) counted = rec_cells(row)[0].value.i8;
        while (dl_next_record(res)) {
        }
    }
    double scan_s = (double)(bench_now_ns() - t0) / 1e9 / runs;
    double mb = (double)bytes / (1024.0 * 1024.0);
    printf("file: %lld rows, %lld field separators, %.1f MB; COUNT(*) = %lld\n", (long long)rows, (long long)fields,
           mb, (long long)counted);
    printf("read and split          %9.1f MB/s %12.0f rows/s\n", mb / split_s, (double)rows / split_s);
    printf("SELECT COUNT(*) (scan)  %9.1f MB/s %12.0f rows/s\n", mb / scan_s, (double)rows / scan_s);

    // External tables over a file of the mapped directory /BACKUP.
    std::string text = srv.root + "/BACKUP/BENCH.TXT", framed = srv.root + "/BACKUP/BENCH.ROW";
    f = fopen(text.c_str(), "wb");
    if (!f) return 1;
    for (int64_t i = 0; i < want; i++) fprintf(f, "%lld,name_%lld,%lld\n", (long long)i, (long long)i, (long long)(i * 7));
    fclose(f);
    f = fopen(framed.c_str(), "wb");
    if (!f) return 1;
    write_framed(f, want);
    fclose(f);
    const char* make[] = {
        "CREATE TABLE BT (ID INTEGER, NAME VARCHAR(20), V BIGINT) ORGANIZATION EXTERNAL (ACCESS PARAMETERS "
        "(RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY ',') LOCATION '/BACKUP/BENCH.TXT')",
        "CREATE TABLE BR (ID INTEGER, NAME VARCHAR(20)) ORGANIZATION EXTERNAL (TYPE ROW LOCATION '/BACKUP/BENCH.ROW')",
    };
    for (const char* m : make) {
        DBLkResult* x = dl_direct_execute(r, m);
        if (!x->ok) {
            printf("%s: %s\n", m, x->err_text ? x->err_text : "?");
            return 1;
        }
    }
    int64_t n_text = 0, n_framed = 0;
    double text_s = timed_count(r, "SELECT COUNT(*) FROM BT", runs, &n_text);
    double framed_s = timed_count(r, "SELECT COUNT(*) FROM BR", runs, &n_framed);
    double tmb = (double)file_size(text) / (1024.0 * 1024.0), fmb = (double)file_size(framed) / (1024.0 * 1024.0);
    printf("external text (%.1f MB, %lld rows)   %9.1f MB/s %12.0f rows/s\n", tmb, (long long)n_text, tmb / text_s,
           (double)n_text / text_s);
    printf("external framed (%.1f MB, %lld rows) %9.1f MB/s %12.0f rows/s\n", fmb, (long long)n_framed,
           fmb / framed_s, (double)n_framed / framed_s);
    dl_close(r);
    srv.stop();
    srv.remove();
    return 0;
}
