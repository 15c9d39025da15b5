#include "tests/support/test_server.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
               "listen_port = " + std::to_string(port) + ";\r\n" + extra_ini + small_spaces_ini(extra_ini));
}

std::string TestServer::out() const { return read_file(root + "/srv.out", ""); }

bool TestServer::launch() {
    std::string bin = root + "/BIN/server", outp = root + "/srv.out", errp = root + "/srv.err";
    // Emptied before the child runs, so that a restart never reads the
    // previous run's "Listening at port".
    write_file(outp, "");
    pid = fork();
    if (pid == 0) {
        int o = ::open(outp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(errp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int n = ::open("/dev/null", O_RDONLY);
        dup2(n, 0);
        dup2(o, 1);
        dup2(e, 2);
        // The server keeps none of the test's descriptors (a lock or a
        // socket held by a test program must end with it).
        for (int fd = 3; fd < 1024; fd++) ::close(fd);
        std::string d = "-D" + root;
        execl(bin.c_str(), bin.c_str(), "--child", d.c_str(), (char*)nullptr);
        _exit(127);
    }
    return pid > 0;
}

// A sanitizer build's first start creates the system database; on a loaded
// machine with tests running in parallel that has taken over a minute.
bool TestServer::start() {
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
