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

int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    bind(s, (sockaddr*)&a, sizeof a);
    getsockname(s, (sockaddr*)&a, &al);
    close(s);
    return ntohs(a.sin_port);
}

long rss_mib(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    long kib = -1;
    char line[256];
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0) kib = atol(line + 6);
    if (f) fclose(f);
    return kib < 0 ? -1 : kib / 1024;
}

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

void session_work(int port, int sessions) {
    bench_attach_thread();
    for (int k = 0; k < sessions; k++) {
        RDBC* r = dl_login("127.0.0.1", (short)port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0, true,
                           true);
        if (!r) continue;
        for (const char* s : statements) dl_direct_execute(r, s);
        dl_close(r);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    signal(SIGPIPE, SIG_IGN);
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) return 1;
    std::string bin = argc > 1 ? argv[1] : std::string(dirname(self)) + "/../BIN/server";
    char tmpl[] = "/tmp/bench_idle_rss_XXXXXX";
    std::string root = mkdtemp(tmpl);
    mkdir((root + "/BIN").c_str(), 0700);
    mkdir((root + "/SETUP").c_str(), 0700);
    std::string srv = root + "/BIN/server";
    if (link(bin.c_str(), srv.c_str()) != 0) (void)!system(("cp '" + bin + "' '" + srv + "'").c_str());
    int port = free_port();
    FILE* f = fopen((root + "/SETUP/lumo.ini").c_str(), "w");
    fprintf(f,
            "listen_port = %d;\r\ninit_data_space_num = 1;\r\ninit_temp_space_num = 1;\r\ninit_undo_space_num = "
            "1;\r\ndef_data_space_size = 64;\r\ndef_temp_space_size = 64;\r\ndef_undo_space_size = 64;\r\n",
            port);
    fclose(f);
    std::string out = root + "/srv.out";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("LUMO_SYSDBA_PASSWORD", "SYSDBA", 1);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(o, 2);
        std::string d = "-D" + root;
        execl(srv.c_str(), srv.c_str(), "--child", d.c_str(), (char*)nullptr);
        _exit(127);
    }
    bool up = false;
    for (int i = 0; i < 6000 && !up; i++) {
        usleep(20000);
        FILE* o = fopen(out.c_str(), "r");
        char buf[8192] = {};
        if (o) {
            (void)!fread(buf, 1, sizeof buf - 1, o);
            fclose(o);
        }
        up = strstr(buf, "Listening at port") != nullptr;
    }
    if (!up) {
        printf("the server did not start\n");
    } else {
        RDBC* r = dl_login("127.0.0.1", (short)port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0, true,
                           true);
        if (r) {
            dl_direct_execute(r, "CREATE TABLE RSS_T (N INTEGER)");
            dl_direct_execute(r, "INSERT INTO RSS_T VALUES (1)");
            for (int i = 0; i < 17; i++) dl_direct_execute(r, "INSERT INTO RSS_T SELECT N + (SELECT MAX(N) FROM RSS_T) FROM RSS_T");
            dl_close(r);
        }
        sleep(3);
        long at_start = rss_mib(pid);
        int64_t t0 = bench_now_ns();
        std::vector<std::thread> clients;
        for (int c = 0; c < 12; c++) clients.emplace_back(session_work, port, 4);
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
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    (void)!system(("rm -rf '" + root + "'").c_str());
    return 0;
}
