// The global-store master's costs on a 3-node loopback cluster (node 1 the
// only master), through the client library:
//   - global-store creation: CREATE TABLE of a table without index (one
//     heap global store, its copies placed and made by the master) sent to
//     node 2, which asks the master for the store, beside the same sent to
//     the master and to a lone server: tables per second;
//   - store shipping: LM_ADMIN.MIGRATE_STORE moving the one copy of a
//     table's store between nodes 2 and 3 (the whole chunk travels over the
//     remote pipe and is written and logged there), in MB/s of chunk, beside
//     a plain read and write copy of a chunk of the same size from node 1's
//     data file into a scratch file, with and without fdatasync.
//   gstore_bench [seconds per figure]   (default 5)
// Run by hand (never by tests or CI); the servers are the build's, in
// temporary trees on loopback addresses, stopped at the end.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_rows.h"

namespace {

double secs = 5;

[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "gstore_bench: %s\n", what.c_str());
    exit(1);
}

RDBC* login(int port) {
    RDBC* r = dl_login("127.0.0.1", (short)port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0, true, true);
    if (!r) fail("no login on port " + std::to_string(port));
    return r;
}

// The one row of a query, its cells joined by "|"; an error fails.
std::string one(RDBC* r, const std::string& sql) {
    std::vector<std::string> rows = wire_rows(r, sql);
    if (!rows.empty() && rows[0][0] == 'E' && rows.size() == 1 && rows[0].find_first_not_of("E0123456789") == std::string::npos)
        fail(sql + ": " + rows[0]);
    return rows.empty() ? "" : rows[0];
}

// A statement without rows; an error fails.
void must(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (!res->ok) fail(sql + ": " + (res->err_text ? res->err_text : ""));
    if (res->kind == DL_KIND_ROWS)
        while (Record* rec = dl_next_record(res)) mc_free(rec);
}

int tab_seq = 0;

// Tables made per second through the session; a refused creation ends
// the figure (told, with the count made before it).
double creations(RDBC* r, const char* prefix) {
    int n = 0;
    int64_t t0 = bench_now_ns(), end = t0 + (int64_t)(secs * 1e9);
    while (bench_now_ns() < end) {
        std::string sql = std::string("CREATE TABLE ") + prefix + std::to_string(tab_seq++) + " (A INT, B VARCHAR(20))";
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        if (!res->ok) {
            fprintf(stderr, "gstore_bench: table %d refused: %s: %s\n", n + 1, sql.c_str(),
                    res->err_text ? res->err_text : "");
            break;
        }
        n++;
    }
    return n / ((bench_now_ns() - t0) / 1e9);
}

// MB/s of the copy's moves between nodes 2 and 3.
double shipping(RDBC* r, const std::string& gsto, double chunk_mb) {
    int n = 0;
    std::string at = one(r, "SELECT NODE_ID1 FROM SYS_GSTORES WHERE GSTO_NO = " + gsto);
    int64_t t0 = bench_now_ns(), end = t0 + (int64_t)(secs * 1e9);
    while (bench_now_ns() < end || n < 3) {
        std::string to = at == "2" ? "3" : "2";
        std::string moved = one(r, "SELECT LM_ADMIN.MIGRATE_STORE(" + gsto + ", 0, " + to + ") FROM DUAL");
        if (moved.rfind("Migrate store", 0) != 0)
            fail("MIGRATE_STORE(" + gsto + ", 0, " + to + ") answered: " + moved + "; the store: " +
                 one(r, "SELECT NODE_ID1, NODE_ID2, NODE_ID3, STORE_NUM FROM SYS_GSTORES WHERE GSTO_NO = " + gsto));
        at = to;
        n++;
    }
    return n * chunk_mb / ((bench_now_ns() - t0) / 1e9);
}

// The largest file under dir whose name ends in ".DBF".
std::string largest_dbf(const std::string& dir) {
    std::string best;
    off_t size = -1;
    DIR* d = opendir(dir.c_str());
    if (!d) return best;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            std::string sub = largest_dbf(path);
            struct stat s2;
            if (!sub.empty() && stat(sub.c_str(), &s2) == 0 && s2.st_size > size) best = sub, size = s2.st_size;
        } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".DBF") == 0 && st.st_size > size) {
            best = path, size = st.st_size;
        }
    }
    closedir(d);
    return best;
}

// MB/s of pread + pwrite copies of one chunk of the file into a scratch
// file, each copy made durable when sync is set.
double plain_copy(const std::string& from, const std::string& scratch, size_t chunk, bool sync) {
    int in = open(from.c_str(), O_RDONLY);
    int out = open(scratch.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) fail("cannot open " + from + " or " + scratch);
    std::vector<char> buf(chunk);
    int n = 0;
    int64_t t0 = bench_now_ns(), end = t0 + (int64_t)(secs * 1e9);
    while (bench_now_ns() < end || n < 3) {
        if (pread(in, buf.data(), chunk, 0) != (ssize_t)chunk) fail("short read of " + from);
        if (pwrite(out, buf.data(), chunk, 0) != (ssize_t)chunk) fail("short write of " + scratch);
        if (sync && fdatasync(out) != 0) fail("fdatasync of " + scratch);
        n++;
    }
    double mbs = n * (chunk / 1048576.0) / ((bench_now_ns() - t0) / 1e9);
    close(in);
    close(out);
    unlink(scratch.c_str());
    return mbs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) secs = atof(argv[1]);
    if (secs <= 0) {
        fprintf(stderr, "usage: gstore_bench [seconds per figure]\n");
        return 2;
    }
    bench_init();
    lm_test_attach_thread(9);
    if (!bench_use_tree_bin()) fail("cannot find the build's BIN");
    // Chunks of 8 MB (the default, set so the figure knows it).
    const double chunk_mb = 8;
    const std::string ini = "major_control_mode = 1;\r\ntransaction_model = 1;\r\nenable_read_copy2 = true;\r\n"
                            "size_per_chunk = 8;\r\n";

    TestServer alone;
    alone.from_template = true;
    alone.make("bench_alone_", ini);
    if (!alone.start()) fail("the lone server did not start:\n" + alone.out());
    LoopCluster c;
    c.fresh = true;
    c.make(3, {}, ini + "node_dead_delay = 30;\r\n");
    if (!c.start_first()) fail("node 1 did not start:\n" + c.dump());
    for (int n = 2; n <= 3; n++)
        if (!c.start(n)) fail("node " + std::to_string(n) + " not launched");
    if (c.wait_started({1, 2, 3}, 300) != 0) fail("the cluster did not start:\n" + c.dump());

    RDBC* a = login(alone.port);
    RDBC* m = login(c.nodes[0]->srv.port);
    RDBC* n2 = login(c.nodes[1]->srv.port);

    printf("%.0f s per figure; chunk %.0f MB\n\n", secs, chunk_mb);
    printf("| %-58s | %10s |\n", "figure", "value");
    printf("|%s|%s|\n", std::string(60, '-').c_str(), std::string(12, '-').c_str());
    printf("| %-58s | %10.1f |\n", "CREATE TABLE per second, lone server", creations(a, "GA"));
    printf("| %-58s | %10.1f |\n", "CREATE TABLE per second, on the master (node 1)", creations(m, "GM"));
    printf("| %-58s | %10.1f |\n", "CREATE TABLE per second, on node 2 (store from the master)", creations(n2, "GN"));
    fflush(stdout);

    // One copy of a table with rows, on node 2 or 3 by its zone-free
    // placement; MIGRATE_STORE moves it back and forth.
    must(m, "CREATE TABLE SHIP (ID INT, V VARCHAR(200)) COPY NUMBER 1");
    for (int i = 0; i < 5; i++) must(m, "INSERT INTO SHIP SELECT LEVEL, RPAD('v', 200, 'x') FROM DUAL CONNECT BY LEVEL <= 1000");
    std::string g = one(m, "SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = 'SHIP'");
    if (one(m, "SELECT NODE_ID1 FROM SYS_GSTORES WHERE GSTO_NO = " + g) == "1") {
        std::string moved = one(m, "SELECT LM_ADMIN.MIGRATE_STORE(" + g + ", 0, 2) FROM DUAL");
        if (moved.rfind("Migrate store", 0) != 0) fail("MIGRATE_STORE(" + g + ", 0, 2) answered: " + moved);
    }
    printf("| %-58s | %10.1f |\n", "store shipping (MIGRATE_STORE, node 2 <-> 3), MB/s", shipping(m, g, chunk_mb));
    std::string dbf = largest_dbf(c.nodes[0]->srv.root);
    if (dbf.empty()) fail("no data file in node 1's tree");
    size_t chunk = (size_t)(chunk_mb * 1048576);
    std::string scratch = c.nodes[0]->srv.root + "/bench_chunk.tmp";
    printf("| %-58s | %10.1f |\n", "plain pread + pwrite of a chunk, MB/s", plain_copy(dbf, scratch, chunk, false));
    printf("| %-58s | %10.1f |\n", "plain pread + pwrite + fdatasync of a chunk, MB/s",
           plain_copy(dbf, scratch, chunk, true));

    dl_close(n2);
    dl_close(m);
    dl_close(a);
    for (int n = 3; n >= 1; n--) c.nodes[(size_t)n - 1]->srv.stop();
    alone.remove();
    return 0;
}
