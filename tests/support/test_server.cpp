#include "tests/support/test_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_files.h"

void TestServer::make(const char* prefix, const std::string& extra_ini) {
    const char* bin_dir = getenv("LM_BIN_DIR");
    ASSERT_NE(bin_dir, nullptr);
    std::string tmpl = std::string(bin_dir) + "/../" + prefix + "XXXXXX";
    std::string buf = tmpl;
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    root = buf;
    ASSERT_EQ(mkdir((root + "/BIN").c_str(), 0770), 0);
    ASSERT_EQ(mkdir((root + "/SETUP").c_str(), 0770), 0);
    std::string src = std::string(bin_dir) + "/server", bin = root + "/BIN/server";
    if (link(src.c_str(), bin.c_str()) != 0) {
        std::string cmd = "cp '" + src + "' '" + bin + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    port = free_tcp_port();
    write_file(root + "/SETUP/lumo.ini",
               "listen_port = " + std::to_string(port) + ";\r\n" + extra_ini + test_ini_defaults(extra_ini));
}

std::string TestServer::out() const { return read_file(root + "/srv.out", ""); }

bool TestServer::launch() {
    std::string bin = root + "/BIN/server", outp = root + "/srv.out", errp = root + "/srv.err";
    // Emptied before the child runs, so that a restart never reads the
    // previous run's "Listening at port".
    write_file(outp, "");
    // The child's environment is made before the fork (the child of a
    // threaded program calls nothing that allocates).
    std::vector<std::string> envs;
    for (char** e = environ; *e; e++) {
        const char* eq = strchr(*e, '=');
        size_t nl = eq ? (size_t)(eq - *e) + 1 : strlen(*e);
        bool replaced = false;
        for (const std::string& x : env) replaced = replaced || x.compare(0, nl, *e, nl) == 0;
        if (!replaced) envs.push_back(*e);
    }
    for (const std::string& x : env) envs.push_back(x);
    std::vector<char*> envp;
    for (std::string& x : envs) envp.push_back(x.data());
    envp.push_back(nullptr);
    std::string d = "-D" + root;
    char child[] = "--child";
    std::vector<char*> argv = {bin.data(), child, d.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
        // The server goes with the test program: one that aborts or is
        // killed at its deadline leaves no server running on (a loaded
        // two-core machine would carry its threads through the rest of the
        // run).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        int o = ::open(outp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(errp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int n = ::open("/dev/null", O_RDONLY);
        dup2(n, 0);
        dup2(o, 1);
        dup2(e, 2);
        // The server keeps none of the test's descriptors (a lock or a
        // socket held by a test program must end with it).
        for (int fd = 3; fd < 1024; fd++) ::close(fd);
        execve(bin.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return pid > 0;
}

namespace {

// The database made once per test run. A sanitizer build's first start
// spends 10-60 s creating the system database; most end-to-end tests want
// only a fresh database with the fixture's settings, so a server of the build
// makes one per lumo.ini and environment (the "key") in
// build/<kind>/test_db/<key>, and each tree gets a sparse copy. The first
// user of a key makes it: that costs a key used once a start and a copy
// more than creating its own database would, and saves a key used again a
// whole creation (in a full run about two keys in five are used again, and
// a creation costs several starts).

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> v;
    DIR* d = opendir(dir.c_str());
    if (!d) return v;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") v.push_back(n);
    }
    closedir(d);
    std::sort(v.begin(), v.end());
    return v;
}

// The lumo.ini text with the number of its listen_port line replaced.
std::string with_port(const std::string& ini, const std::string& port) {
    size_t at = ini.find("listen_port");
    if (at == std::string::npos) return ini;
    size_t eq = ini.find('=', at), end = ini.find(';', at);
    if (eq == std::string::npos || end == std::string::npos || end < eq) return ini;
    return ini.substr(0, eq + 1) + " " + port + ini.substr(end);
}

bool put_file(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    return close(fd) == 0 && done == text.size();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

long long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

bool sh(const std::string& cmd) { return system(cmd.c_str()) == 0; }

// A test build's failure and timing hooks (LM_TEST_...): they act in the
// test's own server, never in the making of the database it copies.
bool test_hook(const char* env) { return strncmp(env, "LM_TEST_", 8) == 0; }

// The key of a tree: its lumo.ini without the port, the LUMO_ and LM_
// variables of the environment (the accounts' first passwords) but the
// test hooks, and the server executable of the build.
std::string key_of(const std::string& bin_dir, const std::string& ini) {
    std::string text = with_port(ini, "0");
    std::vector<std::string> env;
    for (char** e = environ; *e; e++)
        if ((strncmp(*e, "LUMO_", 5) == 0 || strncmp(*e, "LM_", 3) == 0) && !test_hook(*e)) env.push_back(*e);
    std::sort(env.begin(), env.end());
    for (const auto& e : env) text += "\n" + e;
    struct stat st {};
    if (stat((bin_dir + "/server").c_str(), &st) != 0) return "";
    text += "\n" + std::to_string(st.st_size) + "." + std::to_string(st.st_mtim.tv_sec) + "." +
            std::to_string(st.st_mtim.tv_nsec) + "." + std::to_string(st.st_ino);
    uint64_t h = 1469598103934665603ULL;  // FNV-1a
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
    char buf[17];
    snprintf(buf, sizeof buf, "%016llx", (unsigned long long)h);
    return buf;
}

// Settings that a server reads at each start and that leave nothing of
// their own in the database its first start creates (commit waits, the
// command log, statement limits and time-outs, plan costs). A tree's
// database is copied from the one made without them, and they go into the
// copy's lumo.ini: settings that differ only in these share one creation.
const char* const start_only[] = {
    "strictly_commit", "reg_command",   "max_trans_modify", "iscan_ini_cost", "use_index_order",
    "idx_join_cost",   "ddl_timeout",   "max_sql_size",     "max_idle_time",  "conn_fail_cnt",
    "session_per_user", "max_loop_num",
};

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Splits the "key = value;" items of ini into those of start_only (key,
// value) and the rest, which come back as the text of a lumo.ini.
std::string without_start_only(const std::string& ini, std::vector<std::pair<std::string, std::string>>& later) {
    std::string rest;
    size_t at = 0;
    while (at < ini.size()) {
        size_t end = ini.find(';', at);
        std::string item = trimmed(ini.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? ini.size() : end + 1;
        if (item.empty()) continue;
        size_t eq = item.find('=');
        std::string key = trimmed(item.substr(0, eq));
        bool runtime = false;
        if (eq != std::string::npos)
            for (const char* k : start_only)
                if (key == k) runtime = true;
        if (runtime)
            later.emplace_back(key, trimmed(item.substr(eq + 1)));
        else
            rest += item + ";\r\n";
    }
    return rest;
}

// The lumo.ini text with the value of key (a line "key = value;") set, or
// the line added when there is none.
std::string with_value(const std::string& ini, const std::string& key, const std::string& value) {
    for (size_t at = ini.find(key); at != std::string::npos; at = ini.find(key, at + 1)) {
        size_t line = ini.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        if (trimmed(ini.substr(line, at - line)) != "") continue;  // inside another line
        size_t eq = ini.find_first_not_of(" \t", at + key.size());
        if (eq == std::string::npos || ini[eq] != '=') continue;  // a longer key
        size_t end = ini.find(';', eq);
        if (end == std::string::npos) break;
        return ini.substr(0, eq + 1) + " " + value + ini.substr(end);
    }
    return ini + key + " = " + value + ";\r\n";
}

// Makes the database of ini in dir (a new tree with the server linked in):
// starts a server, waits until it listens, stops it; true when it listened
// and ended by itself.
bool create_database(const std::string& bin_dir, const std::string& dir, const std::string& ini) {
    if (!sh("rm -rf '" + dir + "'") || mkdir(dir.c_str(), 0770) != 0 || mkdir((dir + "/BIN").c_str(), 0770) != 0 ||
        mkdir((dir + "/SETUP").c_str(), 0770) != 0)
        return false;
    std::string src = bin_dir + "/server", bin = dir + "/BIN/server";
    if (link(src.c_str(), bin.c_str()) != 0 && !sh("cp '" + src + "' '" + bin + "'")) return false;
    TestServer s;
    s.root = dir;
    s.port = free_tcp_port();
    if (!put_file(dir + "/SETUP/lumo.ini", with_port(ini, std::to_string(s.port)))) return false;
    // Made without the test hooks of the test that asks (put back after).
    std::vector<std::pair<std::string, std::string>> hooks;
    for (char** e = environ; *e; e++)
        if (test_hook(*e) && strchr(*e, '=')) {
            const char* eq = strchr(*e, '=');
            hooks.emplace_back(std::string(*e, (size_t)(eq - *e)), eq + 1);
        }
    for (const auto& h : hooks) unsetenv(h.first.c_str());
    bool listened = s.start();
    int status = s.stop();  // -1: it had to be killed
    for (const auto& h : hooks) setenv(h.first.c_str(), h.second.c_str(), 1);
    return listened && status >= 0;
}

// Gives root (a tree without a database) a copy of the database of its key;
// false when none could be had (the server then creates its own).
bool copy_template(const std::string& root, int port) {
    const char* bin_dir = getenv("LM_BIN_DIR");
    if (!bin_dir || exists(root + "/LHOME")) return false;
    if (names_in(root + "/SETUP") != std::vector<std::string>{"lumo.ini"}) return false;
    if (names_in(root + "/BIN") != std::vector<std::string>{"server"}) return false;
    std::string ini = read_file(root + "/SETUP/lumo.ini", "");
    std::vector<std::pair<std::string, std::string>> later;
    std::string base = without_start_only(ini, later);
    std::string key = key_of(bin_dir, base);
    if (ini.empty() || key.empty()) return false;
    std::string cache = std::string(bin_dir) + "/../test_db", tpl = cache + "/" + key;
    mkdir(cache.c_str(), 0770);
    int fd = ::open((tpl + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) return false;
    // Another test may be making this database: wait for it, bounded (a
    // first start may take four minutes on a loaded machine, its stop one).
    bool locked = false;
    for (long long end = now_ms() + 330000; now_ms() < end; usleep(50 * 1000))
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            locked = true;
            break;
        }
    bool ready = false;
    if (locked) {
        ready = exists(tpl + "/ready");
        if (!ready) {
            std::string work = tpl + ".new";
            ready = create_database(bin_dir, work, base) && sh("rm -rf '" + tpl + "'") &&
                    mkdir(tpl.c_str(), 0770) == 0 && mkdir((tpl + "/SETUP").c_str(), 0770) == 0 &&
                    sh("cp -r --sparse=always '" + work + "/LHOME' '" + tpl + "/' && cd '" + work +
                       "/SETUP' && for f in *; do case \"$f\" in *.lock) ;; *) cp -p \"$f\" '" + tpl +
                       "/SETUP/' || exit 1;; esac; done") &&
                    put_file(tpl + "/ready", "");
            sh("rm -rf '" + work + "'");
        }
    }
    bool copied = ready && sh("cp -r --sparse=always '" + tpl + "/LHOME' '" + root + "/' && cp -p '" + tpl +
                              "/SETUP/'* '" + root + "/SETUP/'");
    close(fd);  // and the lock with it
    if (!copied) {
        sh("rm -rf '" + root + "/LHOME'");
        put_file(root + "/SETUP/lumo.ini", ini);
        return false;
    }
    // The copy's lumo.ini (as the first start rewrote it) with this tree's
    // port and its start-only settings.
    std::string full = with_port(read_file(root + "/SETUP/lumo.ini", ""), std::to_string(port));
    for (const auto& kv : later) full = with_value(full, kv.first, kv.second);
    put_file(root + "/SETUP/lumo.ini", full);
    return true;
}

}  // namespace

// A sanitizer build's first start creates the system database; on a loaded
// machine with tests running in parallel that has taken over a minute.
bool TestServer::copy_db() { return copy_template(root, port); }

bool TestServer::start() {
    if (from_template) copy_template(root, port);
    if (!launch()) return false;
    for (int waited = 0; waited < 240000; waited += 20) {
        if (out().find("Listening at port") != std::string::npos) return true;
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            pid = -1;
            exit_status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            return false;
        }
        usleep(20 * 1000);
    }
    return false;
}

int TestServer::stop() {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    int st = 0;
    for (int waited = 0; waited < 60000; waited += 20) {
        if (waitpid(pid, &st, WNOHANG) == pid) {
            pid = -1;
            return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        usleep(20 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    pid = -1;
    return -1;
}

void TestServer::remove() {
    if (pid > 0) stop();
    if (!root.empty()) {
        std::string cmd = "rm -rf '" + root + "'";
        (void)!system(cmd.c_str());
    }
}

bool RawConn::open(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, (sockaddr*)&a, sizeof a) == 0;
}

bool RawConn::put(const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (long)bytes.size();
}

std::string RawConn::get(size_t n, int ms) {
    std::string s;
    while (s.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) break;
        char b[4096];
        long k = recv(fd, b, std::min(sizeof b, n - s.size()), 0);
        if (k <= 0) break;
        s.append(b, (size_t)k);
    }
    return s;
}

bool RawConn::closed_silently(int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char b;
    return recv(fd, &b, 1, 0) <= 0;
}

void RawConn::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string wire32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }

std::string make_test_certs() {
    TempInstall t;
    t.make("tls_certs_", "BIN");
    std::string dir = t.root;
    std::string script = "cd '" + dir + "' && set -e\n" +
        "ec='-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes'\n"
        "openssl req -x509 $ec -keyout ca.key -out cacert.pem -days 3650 -subj /CN=test-ca"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign\n"
        "for n in database client; do\n"
        "  openssl req $ec -keyout $n.key -out $n.csr -subj /CN=$n\n"
        "  openssl x509 -req -in $n.csr -CA cacert.pem -CAkey ca.key -CAcreateserial -out $n.crt -days 3650\n"
        "done\n"
        "touch index.txt\n"
        "printf '[ca]\\ndefault_ca=c\\n[c]\\ndatabase=index.txt\\ndefault_md=sha256\\ndefault_crl_days=3650\\n' > ca.cnf\n"
        "openssl ca -gencrl -config ca.cnf -keyfile ca.key -cert cacert.pem -out crl.pem\n";
    // The script goes through a file: it holds quotes of its own.
    write_file(dir + "/make.sh", script);
    if (system(("sh '" + dir + "/make.sh' >/dev/null 2>&1").c_str()) != 0) return "";
    return dir;
}

SqlRunOut run_sqlrun(const std::string& args, const std::string& input) {
    SqlRunOut r;
    const char* bin_dir = getenv("LM_BIN_DIR");
    if (!bin_dir) return r;
    std::string cmd = "'" + std::string(bin_dir) + "/sqlrun' " + args + " 2>&1";
    std::string in_file;
    if (!input.empty()) {
        char tmpl[] = "/tmp/sqlrun_in_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) return r;
        ::close(fd);
        in_file = tmpl;
        write_file(in_file, input);
        cmd += " < '" + in_file + "'";
    }
    FILE* p = popen(cmd.c_str(), "r");
    if (p) {
        char b[4096];
        for (size_t n; (n = fread(b, 1, sizeof b, p)) > 0;) r.out.append(b, n);
        int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    if (!in_file.empty()) unlink(in_file.c_str());
    return r;
}
