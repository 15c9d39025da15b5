// Sessions: login handshakes per second against the real executable (1 and
// 16 clients), and request round trips through the request handler over
// socket pairs (1 and 16 threads). Until the database registry and the login
// check exist every login ends with the refusal of the database look-up, and
// until the statement dispatcher exists every request is answered with an
// error and "K": the figures measure the handshake and the request framing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "runtime/config.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/login.h"
#include "sources/crypto/turing.h"

static const double RUN_SECS = 2.0;

static int free_port() {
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

static bool read_all(int fd, char* b, int n) {
    while (n > 0) {
        long k = recv(fd, b, (size_t)n, 0);
        if (k <= 0) return false;
        b += k;
        n -= (int)k;
    }
    return true;
}

static void attach_thd() {
    Thd* t = (Thd*)calloc(1, sizeof(Thd));
    pthread_mutex_init(&t->mutex, nullptr);
    sem_init(&t->sem, 0, 0);
    t->in_use = 1;
    t->thd_type = 9;
    t->os_tid = (uint32_t)syscall(SYS_gettid);
    init_bin_mem(&t->mem, 64 * 1024, false, nullptr, 101);
    t->curr_mem = &t->mem.head;
    xlist_init(&t->cleanup_list);
    _curr_thd = t;
}

static double logins(int port, int clients) {
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    std::string text = "login database = NODB user='U' password='P' version = '201'";
    text.push_back(0);
    std::vector<std::thread> ts;
    for (int c = 0; c < clients; c++)
        ts.emplace_back([&] {
            while (!stop) {
                int s = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons((uint16_t)port);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                int one = 1;
                setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                if (connect(s, (sockaddr*)&a, sizeof a) == 0 && send(s, text.data(), text.size(), 0) > 0) {
                    char r[32];
                    if (read_all(s, r, 5)) done++;
                }
                close(s);
            }
        });
    int64_t t0 = bench_now_ns();
    usleep((useconds_t)(RUN_SECS * 1e6));
    stop = true;
    for (auto& t : ts) t.join();
    return done / ((bench_now_ns() - t0) / 1e9);
}

static double requests(int threads) {
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> ts;
    for (int c = 0; c < threads; c++)
        ts.emplace_back([&] {
            attach_thd();
            int sv[2];
            socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
            TcpDBC* tcp = create_tcp_dbc(sv[0], 0x7F000001);
            tcp->dbc.logged_in = 1;
            tcp->dbc.version = 201;
            const char sql[] = "select 1";
            std::string req = {0, 0, 0, 8};
            req.append(sql, sizeof sql);
            req.append(4, 0);
            char reply[512];
            while (!stop) {
                (void)!write(sv[1], req.data(), req.size());
                tcp->dbc.state = DBC_BUSY;
                request_handler(&tcp->dbc);
                long k = recv(sv[1], reply, sizeof reply, 0);
                if (k > 0 && reply[k - 1] == 'K') done++;
                reset_bin_mem_context(curr_thd()->curr_mem);
            }
            free_tcp_dbc(tcp);
            close(sv[1]);
        });
    int64_t t0 = bench_now_ns();
    usleep((useconds_t)(RUN_SECS * 1e6));
    stop = true;
    for (auto& t : ts) t.join();
    return done / ((bench_now_ns() - t0) / 1e9);
}

int main(int argc, char** argv) {
    bench_init();
    signal(SIGPIPE, SIG_IGN);
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) return 1;
    std::string bin = argc > 1 ? argv[1] : std::string(dirname(self)) + "/../BIN/server";
    char tmpl[] = "/tmp/bench_session_XXXXXX";
    std::string root = mkdtemp(tmpl);
    mkdir((root + "/BIN").c_str(), 0700);
    mkdir((root + "/SETUP").c_str(), 0700);
    std::string srv = root + "/BIN/server";
    if (link(bin.c_str(), srv.c_str()) != 0) (void)!system(("cp '" + bin + "' '" + srv + "'").c_str());
    int port = free_port();
    FILE* f = fopen((root + "/SETUP/lumo.ini").c_str(), "w");
    fprintf(f, "listen_port = %d;\r\ntcp_thd_num = 4;\r\n", port);
    fclose(f);
    std::string out = root + "/srv.out";
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(o, 2);
        std::string d = "-D" + root;
        execl(srv.c_str(), srv.c_str(), "--child", d.c_str(), (char*)nullptr);
        _exit(127);
    }
    bool up = false;
    for (int i = 0; i < 3000 && !up; i++) {
        usleep(20000);
        FILE* o = fopen(out.c_str(), "r");
        char buf[8192] = {};
        if (o) {
            (void)!fread(buf, 1, sizeof buf - 1, o);
            fclose(o);
        }
        up = strstr(buf, "Listening at port") != nullptr;
    }
    if (up) {
        for (int c : {1, 16}) printf("login handshakes (plain, refused at the database look-up), %2d clients: %8.0f /s\n", c, logins(port, c));
    } else {
        printf("the server did not start\n");
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    (void)!system(("rm -rf '" + root + "'").c_str());

    g_max_user_num = 64;
    tcp_thd_num = 1;
    init_session_mgr();
    for (int c : {1, 16}) printf("request round trips (framing, answered with an error and K), %2d threads: %8.0f /s\n", c, requests(c));
    printf("~ssl~ logins and the stream cipher: not measured (the stream cipher is not in this build: %s)\n",
           turing_ready() ? "present" : "absent");
    return 0;
}
