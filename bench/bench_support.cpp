/*
 * Gives benchmark code what it needs to call server routines in its own process, and runs the
 * server executable as a child process. For the first, a thread record with its own memory context
 * is installed as the current one. For the second, BenchServer keeps the tree's path, port and
 * process id: make fills in the path and port that start relies on, and remove stops the child
 * before deleting the tree.
 */
#include "bench/bench_support.h"

#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>

#include <cstdlib>
#include <string>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

#include "runtime/thd.h"

void bench_attach_thread() {
    Thd* t = (Thd*)calloc(1, sizeof(Thd));
    pthread_mutex_init(&t->mutex, nullptr);
    sem_init(&t->sem, 0, 0);
    t->in_use = 1;
    t->thd_type = 1;
    t->os_tid = (uint32_t)syscall(SYS_gettid);
    init_bin_mem(&t->mem, 32 * 1024, false, nullptr, 101);
    t->curr_mem = &t->mem.head;
    xlist_init(&t->cleanup_list);
    _curr_thd = t;
}

// The record is attached first, so init_mem_mgr already runs with a current memory context.
void bench_init() {
    bench_attach_thread();
    init_mem_mgr();
}

int64_t bench_now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

bool bench_use_tree_bin() {
    char self[PATH_MAX];
    // readlink adds no terminator, so one byte is held back for the zero written below.
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return false;
    self[len] = 0;
    std::string bin_dir = std::string(dirname(self)) + "/../BIN";
    setenv("LM_BIN_DIR", bin_dir.c_str(), 1);
    setenv("LUMO_SYSDBA_PASSWORD", "SYSDBA", 1);
    return true;
}

namespace {

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. Closing the
// socket releases the port for the server. A failure returns 0, which make treats as an error.
int bench_free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    int port = 0;
    if (s >= 0 && bind(s, (sockaddr*)&a, sizeof a) == 0 && getsockname(s, (sockaddr*)&a, &al) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0) close(s);
    return port;
}

}  // namespace

std::string bench_server_bin(int argc, char** argv) {
    if (argc > 1) return argv[1];
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) return "";
    return std::string(dirname(self)) + "/../BIN/server";
}

bool BenchServer::make(const std::string& bin, const char* prefix, const std::string& ini_lines) {
    std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
    if (!mkdtemp(tmpl.data())) return false;
    // mkdtemp has replaced the X's in place. With root set this early, remove can also delete a
    // tree that make left half built.
    root = tmpl;
    out = root + "/srv.out";
    mkdir((root + "/BIN").c_str(), 0700);
    mkdir((root + "/SETUP").c_str(), 0700);
    std::string srv = root + "/BIN/server";
    if (link(bin.c_str(), srv.c_str()) != 0 &&
        system(("cp '" + bin + "' '" + srv + "'").c_str()) != 0)
        return false;
    port = bench_free_port();
    FILE* f = fopen((root + "/SETUP/lumo.ini").c_str(), "w");
    if (!f || port == 0) {
        if (f) fclose(f);
        return false;
    }
    fprintf(f, "listen_port = %d;\r\n%s", port, ini_lines.c_str());
    fclose(f);
    return true;
}

bool BenchServer::start(const std::vector<std::string>& env, int secs) {
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // putenv keeps the pointer it is given, hence the copy.
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(o, 2);
        std::string srv = root + "/BIN/server", d = "-D" + root;
        execl(srv.c_str(), srv.c_str(), "--child", d.c_str(), (char*)nullptr);
        // Reached only if execl fails; _exit skips the exit handlers and stdio buffers inherited
        // from the parent.
        _exit(127);
    }
    // Fifty polls of 20 ms make a second, so secs = 10 allows 500. After a timeout pid stays set,
    // and stop can still end the child.
    for (int i = 0; i < secs * 50; i++) {
        usleep(20000);
        char buf[8192] = {};
        if (FILE* o = fopen(out.c_str(), "r")) {
            (void)!fread(buf, 1, sizeof buf - 1, o);
            fclose(o);
        }
        if (strstr(buf, "Listening at port")) return true;
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
    }
    return false;
}

void BenchServer::stop() {
    // The guard matters: kill with -1 would signal every process the user may signal.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

void BenchServer::remove() {
    stop();
    if (!root.empty()) (void)!system(("rm -rf '" + root + "'").c_str());
    root.clear();
}
