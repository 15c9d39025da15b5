// Against the real executable of this build, over loopback:
//   - GET LOB of a stored BLOB of N MB (default 100) by its locator, in
//     MB/s at the client, beside the same BLOB sent whole by a SELECT in
//     data mode (the server streams it through the same read_lob; the
//     difference is the piece framing and the locator checks);
//   - MERGE of 100,000 source rows of which half match, beside one UPDATE
//     of the matching half plus one INSERT ... SELECT of the other half.
// Usage: sql_lob_merge_bench [MB] (default 100).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/big_endian.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "tests/support/wire_request.h"

namespace {

RDBC* r;
MemCtx* scratch;

void must(const std::string& sql) {
    int64_t n = -1;
    try {
        n = wire_run(r, scratch, sql, "lob_merge_bench");
    } catch (LMEx&) {
        fprintf(stderr, "lob_merge_bench: %.80s: %s\n", sql.c_str(), curr_thd()->err_text);
    }
    if (n < 0) exit(1);
}

double ms_of(const std::string& sql) {
    int64_t t0 = bench_now_ns();
    must(sql);
    return (bench_now_ns() - t0) / 1e6;
}

std::string read_n(size_t n) {
    std::string s(n, '\0');
    if (n) r->read(r, s.data(), (int)n);
    return s;
}
uint32_t u32(const std::string& s) { return get_be32((const uint8_t*)s.data()); }

// The bytes of a GET LOB reply's pieces; -1 on an error reply.
int64_t get_lob(const std::string& locator, int64_t limit) {
    std::string req = wire_request("GET LOB '" + locator + "' OFFSET 0 LIMIT " + std::to_string(limit), {});
    r->send(r, req.data(), (int)req.size());
    r->flush(r);
    int64_t bytes = 0;
    bool failed = false;
    std::vector<char> buf;
    for (;;) {
        char tag = 0;
        r->read(r, &tag, 1);
        if (tag == 'A') {
            uint32_t n = u32(read_n(4));
            for (uint32_t i = 0; i < n; i++) {
                read_n(u32(read_n(4)));
                read_n(12);
            }
        } else if (tag == 'R') {
            for (uint32_t count; (count = u32(read_n(4))) != 0;) {
                uint32_t len = u32(read_n(4));
                buf.resize(len);
                if (len) r->read(r, buf.data(), (int)len);
                bytes += len;
            }
        } else if (tag == 'E' || tag == 'F') {
            std::string t = read_n(u32(read_n(4)));
            fprintf(stderr, "lob_merge_bench: %s\n", t.c_str());
            failed = true;
        } else if (tag == 'K') {
            return failed ? -1 : bytes;
        } else {
            fprintf(stderr, "lob_merge_bench: unknown tag %c\n", tag);
            exit(1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    int mb = argc > 1 ? bench_number<int>(argv[1]) : 100;
    if (mb <= 0) {
        fprintf(stderr, "usage: sql_lob_merge_bench [MB]\n");
        return 2;
    }
    TestServer srv;
    if (!wire_bench_server(srv, "bench_lobmerge_", "max_trans_modify = 0;\r\n")) return 1;
    scratch = create_bin_mem(curr_mem(), 64 * 1024, false, 0);
    r = wire_login(srv.port, true, "lob_merge_bench");

    // ---- GET LOB ----
    must("CREATE TABLE L (ID INT, B BLOB)");
    WireParam blob;
    blob.type = 34;
    blob.data.assign((size_t)mb << 20, '\0');
    for (size_t i = 0; i < blob.data.size(); i++) blob.data[i] = (char)(i * 2654435761u >> 13);
    std::vector<WireMsg> ins = wire_call(r, "INSERT INTO L VALUES (1, ?)", {{blob}});
    if (!wire_error(ins).empty()) {
        fprintf(stderr, "lob_merge_bench: %s\n", wire_error(ins).c_str());
        return 1;
    }
    blob.data.clear();
    blob.data.shrink_to_fit();
    must("SET LOB_RET ON");
    std::vector<WireMsg> sel = wire_call(r, "SELECT B FROM L");
    std::string locator;
    for (size_t i = 0; i + 1 < sel.size(); i++)
        if (sel[i].tag == 'A' && sel[i + 1].tag == 'R') locator = wire_row(sel[i + 1], sel[i])[0];
    must("SET LOB_RET OFF");
    double total = (double)((int64_t)mb << 20);
    for (int pass = 0; pass < 3; pass++) {
        int64_t t0 = bench_now_ns();
        int64_t got = get_lob(locator, (int64_t)mb << 20);
        double s = (bench_now_ns() - t0) / 1e9;
        if (got != (int64_t)mb << 20) {
            fprintf(stderr, "lob_merge_bench: GET LOB gave %lld bytes\n", (long long)got);
            return 1;
        }
        int64_t t1 = bench_now_ns();
        must("SELECT B FROM L");
        double s2 = (bench_now_ns() - t1) / 1e9;
        printf("BLOB of %d MB: GET LOB %8.1f MB/s, SELECT in data mode %8.1f MB/s\n", mb, total / s / 1048576.0,
               total / s2 / 1048576.0);
        fflush(stdout);
    }

    // ---- MERGE ----
    const int rows = 100000;
    must("CREATE TABLE SRC (K INT, V INT)");
    must("CREATE TABLE DST (K INT, V INT)");
    must("CREATE TABLE DST2 (K INT, V INT)");
    for (int base = 0; base < rows; base += 500) {
        std::string s = "INSERT INTO SRC VALUES ", d = "INSERT INTO DST VALUES ";
        bool dfirst = true;
        for (int i = base; i < base + 500; i++) {
            s += (i > base ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i) + ")";
            if (i % 2 == 0) {
                d += (dfirst ? "(" : ", (") + std::to_string(i) + ", 0)";
                dfirst = false;
            }
        }
        must(s);
        must(d);
    }
    must("INSERT INTO DST2 SELECT K, V FROM DST");
    double merge = ms_of("MERGE INTO DST D USING SRC S ON (D.K = S.K) WHEN MATCHED THEN UPDATE SET D.V = S.V "
                         "WHEN NOT MATCHED THEN INSERT VALUES (S.K, S.V)");
    // The source row of a matching key carries V = K: the same change.
    double upd = ms_of("UPDATE DST2 SET V = K");
    double insel = ms_of("INSERT INTO DST2 SELECT K, V FROM SRC WHERE MOD(K, 2) = 1");
    printf("MERGE of %d source rows, half matching: %.0f ms; UPDATE of the half %.0f ms + INSERT ... SELECT of "
           "the other half %.0f ms = %.0f ms\n",
           rows, merge, upd, insel, upd + insel);
    dl_close(r);
    srv.stop();
    srv.remove();
    return 0;
}
