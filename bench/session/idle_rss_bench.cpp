// Idle resident memory of the real executable after a burst of sessions:
// the server's VmRSS when it has started, right after 48 sessions (12 at a
// time, on the 4 client threads' turns) each ran statements that take a lot
// of memory for a moment (large sorts and groupings, long texts, XML, failed
// statements, nested blocks) and logged out, and after 15 s with no session
// running anything. Usage: idle_rss_bench [server] (default: the build's).
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "links/native.h"

namespace {

// The result is -1 when the status file cannot be opened, as after the process is gone, or when it
// holds no VmRSS line. The kernel gives the figure in kB and the division drops the fraction, so
// 204,799 kB comes back as 199.
long rss_mib(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    long kib = -1;
    char line[256];
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0) kib = atol(line + 6);
    if (f) fclose(f);
    return kib < 0 ? -1 : kib / 1024;
}

// RSS_T holds N = 1 to 131,072, so the first statement sorts over 25 MiB of text (200 characters a
// row) and the self join matches 131,071 pairs. The missing column and the division by zero are
// there to fail.
const char* const statements[] = {
    "SELECT COUNT(*) FROM (SELECT N, REPEAT('x', 200) || N S FROM RSS_T ORDER BY S DESC) D",
    "SELECT COUNT(*) FROM (SELECT S, COUNT(*) FROM (SELECT REPEAT('y', 100) || MOD(N, 5000) S FROM RSS_T) D GROUP BY S) E",
    "SELECT LENGTH(REPEAT('z', 8000000)) FROM DUAL",
    "SELECT COUNT(*) FROM RSS_T A JOIN RSS_T B ON A.N = B.N + 1",
    "SELECT EXTRACTVALUE(XMLTYPE('<a>' || REPEAT('<b>1</b>', 20000) || '</a>'), 'count(/a/b)') FROM DUAL",
    "SELECT NO_SUCH_COLUMN FROM RSS_T",
    "SELECT 1 / 0 FROM DUAL",
    "DECLARE s VARCHAR(32000); BEGIN FOR i IN 1..2000 LOOP s := REPEAT('p', 30000); END LOOP; END;",
};

// Each client thread attaches itself once, then runs its sessions one after another, so 12 threads
// hold at most 12 sessions open. A failed login only uses up its turn.
void session_work(int port, int sessions) {
    bench_attach_thread();
    for (int k = 0; k < sessions; k++) {
        RDBC* r = dl_login("127.0.0.1", (short)port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0, true,
                           true);
        if (!r) continue;
        // The result is not looked at, so a failed statement does not keep the rest of the list
        // from being sent.
        for (const char* s : statements) dl_direct_execute(r, s);
        dl_close(r);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    // By default, writing to a socket whose other end has closed would kill the bench; with the
    // signal ignored the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);
    BenchServer srv;
    bool up = srv.make(bench_server_bin(argc, argv), "bench_idle_rss_",
                       "init_data_space_num = 1;\r\ninit_temp_space_num = 1;\r\ninit_undo_space_num = 1;\r\n"
                       "def_data_space_size = 64;\r\ndef_temp_space_size = 64;\r\ndef_undo_space_size = 64;\r\n") &&
              srv.start({"LUMO_SYSDBA_PASSWORD=SYSDBA"}, 120);
    const int port = srv.port;
    const pid_t pid = srv.pid;
    if (!up) {
        printf("the server did not start\n");
    } else {
        RDBC* r = dl_login("127.0.0.1", (short)port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0, true,
                           true);
        if (r) {
            dl_direct_execute(r, "CREATE TABLE RSS_T (N INTEGER)");
            dl_direct_execute(r, "INSERT INTO RSS_T VALUES (1)");
            // Each round adds the highest N to every row, so {1} becomes {1, 2}, then {1, 2, 3,
            // 4}; 17 rounds give 2^17 = 131,072 rows without gaps.
            for (int i = 0; i < 17; i++) dl_direct_execute(r, "INSERT INTO RSS_T SELECT N + (SELECT MAX(N) FROM RSS_T) FROM RSS_T");
            dl_close(r);
        }
        sleep(3);
        // This baseline already includes whatever memory the load left behind.
        long at_start = rss_mib(pid);
        int64_t t0 = bench_now_ns();
        std::vector<std::thread> clients;
        for (int c = 0; c < 12; c++) clients.emplace_back(session_work, port, 4);
        // All clients must have ended before the second reading, or sessions still running would
        // be counted in it.
        for (auto& c : clients) c.join();
        double secs = (double)(bench_now_ns() - t0) / 1e9;
        long after = rss_mib(pid);
        sleep(15);
        long idle = rss_mib(pid);
        printf("%-58s %6ld MiB\n", "server VmRSS once started (131,072 rows loaded)", at_start);
        printf("%-58s %6ld MiB\n", "right after 48 sessions of heavy statements logged out", after);
        printf("%-58s %6ld MiB\n", "after 15 s with no statement running", idle);
        printf("(the burst took %.1f s)\n", secs);
    }
    srv.remove();
    return 0;
}
