// Rows per second into a table of two INT columns over loopback, against
// the real executable of this build: the IMPORT stream in batch mode (1)
// and row by row (2), LOAD with 1 parse task / 1 insert worker and with 4
// parse tasks / 8 insert workers, beside bulk INSERT with parameter groups
// of 1000 rows per request. Each form loads N rows (default 1,000,000)
// into an empty table of its own; the stream bytes are prepared before the
// clock starts.
// Usage: import_bench [N]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sql/wire_client.h"
#include "tests/support/stream_client.h"
#include "tests/support/wire_request.h"

namespace {

RDBC* r;
MemCtx* scratch;

void must(const std::string& sql) {
    if (wire_run(r, scratch, sql, "import_bench") < 0) exit(1);
}

void report(const char* label, int64_t rows, int64_t t0) {
    double s = (bench_now_ns() - t0) / 1e9;
    printf("%-34s %10lld rows %8.2f s %12.0f rows/s\n", label, (long long)rows, s, rows / s);
    fflush(stdout);
}

bool finished(const StreamRun& run, const char* label) {
    if (!run.closed && !run.reply.empty() && run.reply.back().tag == 'K' && wire_error(run.reply).empty() &&
        run.warnings().empty())
        return true;
    fprintf(stderr, "import_bench: %s failed: %s\n", label, wire_error(run.reply).c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    int64_t n = argc > 1 ? bench_number<int64_t>(argv[1]) : 1000000;
    if (n <= 0) n = 1000000;
    scratch = create_link_mem(curr_mem(), false);
    TestServer srv;
    if (!wire_bench_server(srv, "bench_import_", "max_trans_modify = 2000000000;")) return 2;
    r = wire_login(srv.port, true, "import_bench");
    const char* fields = " FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ','";

    std::string frames, pieces;
    {
        std::vector<std::string> piece;
        for (int64_t i = 1; i <= n; i++) {
            std::string row = std::to_string(i) + "," + std::to_string(i % 1000);
            frames += import_frame(row);
            piece.push_back(row + ",");
            if (piece.size() == 1000 || i == n) {
                pieces += load_piece(piece);
                piece.clear();
            }
        }
        frames += stream_end();
        pieces += stream_end();
    }
    struct Case {
        const char* label;
        const char* table;
        std::string sql;
        const std::string* body;
    } cases[] = {
        {"IMPORT USE MODE 1 (batch)", "IM1", std::string("IMPORT TABLE IM1") + fields + " USE MODE 1", &frames},
        {"IMPORT USE MODE 2 (row by row)", "IM2", std::string("IMPORT TABLE IM2") + fields + " USE MODE 2", &frames},
        {"LOAD 1 parse / 1 insert", "LD1", std::string("LOAD TABLE LD1") + fields + " NOPARALLEL", &pieces},
        {"LOAD 4 parse / 8 insert", "LD2", std::string("LOAD TABLE LD2") + fields + " PARALLEL 8, 4", &pieces},
    };
    for (const Case& c : cases) {
        must(std::string("CREATE TABLE ") + c.table + " (ID INT, N INT)");
        int64_t t0 = bench_now_ns();
        StreamRun run = run_stream(r, c.sql, 0, *c.body);
        if (!finished(run, c.label)) return 1;
        report(c.label, n, t0);
    }
    must("CREATE TABLE BI (ID INT, N INT)");
    const int64_t group = 1000;
    int64_t t0 = bench_now_ns();
    for (int64_t at = 1; at <= n; at += group) {
        std::vector<std::vector<WireParam>> groups;
        for (int64_t i = at; i < at + group && i <= n; i++) groups.push_back({wire_int((int32_t)i), wire_int((int32_t)(i % 1000))});
        std::vector<WireMsg> reply = wire_call(r, "INSERT INTO BI VALUES (?, ?)", groups);
        if (!wire_error(reply).empty()) {
            fprintf(stderr, "import_bench: bulk INSERT failed: %s\n", wire_error(reply).c_str());
            return 1;
        }
    }
    report("INSERT, parameter groups of 1000", n, t0);
    for (const char* t : {"IM1", "IM2", "LD1", "LD2", "BI"})
        if (wire_run(r, scratch, std::string("SELECT COUNT(*) FROM ") + t, "import_bench") != 1) return 1;
    srv.remove();
    return 0;
}
