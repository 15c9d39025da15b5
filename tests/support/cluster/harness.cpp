/*
 * Builds a cluster of node processes on loopback addresses and drives it from the test program.
 * make() picks a port and writes one tree per node, start() or start_daemon() launches a node, and
 * the waits poll its files and its process until a deadline. Callers number nodes from 1, so node
 * n is nodes[n - 1]. A node runs either as srv.pid or under its watchdog pid; code that reaps a
 * foreground server sets srv.pid to -1, which later calls read as "not running". reset() returns
 * the object to its empty state with a new key.
 */
#include "tests/support/cluster/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "tests/support/test_files.h"

namespace {

// The answer holds for the moment of the call: the probe socket is closed again, which leaves the
// port for the node to bind.
bool udp_free(const std::string& ip, int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    sa.sin_port = htons((uint16_t)port);
    bool ok = bind(fd, (sockaddr*)&sa, sizeof sa) == 0;
    close(fd);
    return ok;
}

std::string node_ip(int n) { return "127.0.0." + std::to_string(10 + n); }

// Brings the loopback interface of the current network namespace up.
bool loopback_up() {
    // The socket is only a handle for the interface ioctls; nothing is sent on it.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq r{};
    strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &r) == 0;
    // The flags just read are written back with two bits added, so the interface's other flags
    // survive.
    if (ok && !(r.ifr_flags & IFF_UP)) {
        r.ifr_flags = (short)(r.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ioctl(fd, SIOCSIFFLAGS, &r) == 0;
    }
    close(fd);
    return ok;
}

}  // namespace

bool cluster_netns() {
    static int state = -1;  // -1 not tried, 0 shared network, 1 own namespace
    if (state >= 0) return state == 1;
    // Set before the attempt, so every early return below is remembered as "shared" and later
    // calls do not try again.
    state = 0;
    if (geteuid() != 0) return false;
    // The way back must be opened before unshare(), while the path still leads to the old
    // namespace.
    int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home < 0) return false;
    if (unshare(CLONE_NEWNET) == 0) {
        if (loopback_up()) {
            state = 1;
        } else {
            // A namespace without a loopback is no use: back to the shared one.
            if (setns(home, CLONE_NEWNET) != 0) abort();
        }
    }
    close(home);
    return state == 1;
}

namespace {

using Clock = std::chrono::steady_clock;

std::string tail(const std::string& s, size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

// Reads the list of pid's main thread, so a child forked by another of its threads is not in it.
// "12 34 " gives 12 and 34: the first number ends at 2, the next search starts at 3, and the last
// step moves past the end.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> v;
    std::string s = read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children", "");
    for (size_t at = 0; at < s.size();) {
        size_t e = s.find(' ', at);
        if (e == std::string::npos) e = s.size();
        if (e > at) v.push_back((pid_t)atoi(s.substr(at, e - at).c_str()));
        at = e + 1;
    }
    return v;
}

// Stops a daemon's watchdog (and so its server); both are killed when they
// outlive 30 s. The watchdog is this program's child (subreaper).
void stop_watchdog(pid_t wd) {
    // Taken before the signal: once the watchdog is gone, its children have a new parent and can
    // no longer be found through it.
    std::vector<pid_t> kids = children_of(wd);
    kill(wd, SIGTERM);
    auto end = Clock::now() + std::chrono::seconds(30);
    int st = 0;
    // With WNOHANG, waitpid() gives 0 while the process runs, so this loop both waits and reaps.
    while (Clock::now() < end && waitpid(wd, &st, WNOHANG) != wd)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (Clock::now() >= end) {
        kill(wd, SIGKILL);
        waitpid(wd, &st, 0);
    }
    // Its server, reparented here once the watchdog ended.
    for (pid_t k : kids) {
        auto e2 = Clock::now() + std::chrono::seconds(30);
        // A zombie still answers kill(k, 0), so the probe alone would not see the end; waitpid()
        // reaps the server once it is our child, and after that the probe below fails.
        while (Clock::now() < e2 && kill(k, 0) == 0 && waitpid(k, &st, WNOHANG) != k)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (kill(k, 0) == 0) {
            kill(k, SIGKILL);
            waitpid(k, &st, 0);
        }
    }
}

}  // namespace

std::vector<std::string> udp_fault_env(const std::string& bin_dir, const std::vector<std::string>& settings) {
    std::vector<std::string> env{"LD_PRELOAD=" + bin_dir + "/libudp_fault.so"};
    const char* asan = getenv("ASAN_OPTIONS");
    // Options "a=1" become "a=1:verify_asan_link_order=0"; unset or empty ones add no leading
    // colon.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    for (const std::string& s : settings) env.push_back("LM_FAULT_" + s);
    return env;
}

// With no nodes yet, this sets the fields and draws the first key.
LoopCluster::LoopCluster() { reset(); }

LoopCluster::~LoopCluster() { reset(); }

void LoopCluster::reset() {
    // Watchdogs are stopped in a pass of their own, before the first tree is removed.
    for (Node* n : nodes)
        if (n->watchdog > 0) stop_watchdog(n->watchdog);
    for (Node* n : nodes) {
        n->srv.remove();
        delete n;
    }
    nodes.clear();
    // make() searches for a port only while gate is 0, so a value left here would be used again
    // unprobed.
    gate = 0;
    // Cleared here, so a caller sets fresh after reset() and before make().
    fresh = false;
    made_as.clear();
    key.assign(32, '\0');
    size_t got = 0;
    // getrandom() may return fewer bytes than asked or fail when interrupted; the loop goes on
    // from got until all 32 are filled.
    while (got < 32) {
        ssize_t r = getrandom(&key[got], 32 - got, 0);
        if (r > 0) got += (size_t)r;
    }
}

// A failed ASSERT returns from here at once. The nodes made so far stay in the list, where reset()
// finds them, and the caller has to check for the failure itself.
void LoopCluster::make(int count, const std::vector<std::string>& roles, const std::string& extra_ini, int shake,
                       bool with_driver) {
    cluster_netns();
    // The pid spreads the starting points of test programs running side by side: pid 1000 gives
    // 53000 % 20000 = 13000, so the search starts at 33000 and goes on to 33043.
    for (int p = 20000 + (getpid() * 53) % 20000; p < 60000 && !gate; p += 43) {
        bool ok = true;
        // Nodes share one port number because their addresses differ; each address needs both p
        // and p + 20 free.
        for (int n = 1; n <= count && ok; n++) ok = udp_free(node_ip(n), p) && udp_free(node_ip(n), p + 20);
        if (ok) gate = p;
    }
    ASSERT_GT(gate, 0);
    for (int i = 1; i <= count; i++) {
        Node* n = new Node;
        // Listed before its tree is made, so that a failure in srv.make() does not lose the node.
        nodes.push_back(n);
        n->srv.from_template = !fresh;
        ASSERT_NO_FATAL_FAILURE(n->srv.make(("e2e_clu" + std::to_string(i) + "_").c_str(),
                                            "node_dead_delay = 1;\r\n" + extra_ini));
        if (!fresh) n->srv.copy_db();
        std::string ini = "#MAX_NODES=" + std::to_string(count) +
                          " MASTER_GRPS=1 PROTOCOL='UDP' MSG_PORT_NUM=1 MAX_SEND_WIN=128 MSG_HAVE_CRC=1 "
                          "MERGE_SMALL_MSG=0 MSG_SIZE=8192 TIMEOUT=10000 RPC_WINDOW=8 EJE_WINDOW=8 MAX_SHAKE_TIME=" +
                          std::to_string(shake) + " MY_NID=" + std::to_string(i) + " CHECK_RACK=0\r\n";
        for (int k = 1; k <= count; k++) {
            // A short roles list is filled up with defaults: {"MSQW"} with count 3 makes nodes 2
            // and 3 "SQW".
            std::string role = (size_t)k <= roles.size() ? roles[(size_t)k - 1] : (k == 1 ? "MSQW" : "SQW");
            ini += " NID=" + std::to_string(k) + " RACK=1 PORTS='" + node_ip(k) + ":" + std::to_string(gate) +
                   "' ROLE='" + role + "' LPU=1 STORE_WEIGHT=3 STATE=DETECT;\r\n";
        }
        write_file(n->srv.root + "/SETUP/cluster.ini", ini);
        write_file(n->srv.root + "/SETUP/cluster.key", key, 0600);
        if (with_driver) {
            const char* bin_dir = getenv("LM_BIN_DIR");
            ASSERT_NE(bin_dir, nullptr);
            std::string bin = n->srv.root + "/BIN/server";
            // The old name has to go first: link() refuses an existing target, and cp would write
            // into the old file, changing it under any other name linked to it.
            unlink(bin.c_str());
            std::string src = std::string(bin_dir) + "/cluster_node_driver";
            // A hard link cannot cross file systems; the copy covers that case.
            if (link(src.c_str(), bin.c_str()) != 0) {
                std::string cmd = "cp '" + src + "' '" + bin + "'";
                ASSERT_EQ(system(cmd.c_str()), 0);
            }
        }
    }
}

bool LoopCluster::start(int n) {
    Node* x = nodes[(size_t)n - 1];
    x->status = -1;
    // A new driver process numbers its answers from 1 again, and command() must count along with
    // it.
    x->answers = 0;
    return x->srv.launch();
}

bool LoopCluster::start_daemon(int n) {
    Node* x = nodes[(size_t)n - 1];
    // Needed before the launched process exits, since an orphan gets its new parent at that moment
    // and waitpid() works only on children.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string bin = x->srv.root + "/BIN/server", outp = x->srv.root + "/daemon.out";
    std::string d = "-D" + x->srv.root;
    char daemon[] = "--daemon";
    // Built before the fork, so the child only makes system calls; bin and d must stay unchanged,
    // as argv points into them.
    char* argv[] = {bin.data(), daemon, d.data(), nullptr};
    pid_t p = fork();
    if (p == 0) {
        int o = ::open(outp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int nul = ::open("/dev/null", O_RDONLY);
        dup2(nul, 0);
        dup2(o, 1);
        dup2(o, 2);
        // Keeps the daemon from holding the test's own files and sockets open; o and nul go too,
        // already copied to 0, 1 and 2.
        for (int fd = 3; fd < 1024; fd++) ::close(fd);
        execv(bin.c_str(), argv);
        // _exit() leaves the parent's exit handlers and buffered output alone when execv() fails.
        _exit(127);
    }
    if (p < 0) return false;
    int st = 0;
    auto end = Clock::now() + std::chrono::seconds(60);
    // This waits for the launching process, not for the watchdog; its output is read only after it
    // has ended.
    while (Clock::now() < end && waitpid(p, &st, WNOHANG) != p)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (Clock::now() >= end) {
        kill(p, SIGKILL);
        waitpid(p, &st, 0);
        return false;
    }
    std::string o = read_file(outp, "");
    const char* mark = "Start database process PID=";
    size_t at = o.find(mark);
    if (at == std::string::npos) return false;
    // atoi() stops at the first non-digit, and text without a number gives 0, which the return
    // below reports as a failure.
    x->watchdog = (pid_t)atoi(o.c_str() + at + strlen(mark));
    x->status = -1;
    return x->watchdog > 0;
}

// Also -1 while the watchdog has more than one child or is between two servers, so a caller may
// have to ask again.
pid_t LoopCluster::server_of(int n) const {
    const Node* x = nodes[(size_t)n - 1];
    if (x->watchdog <= 0) return -1;
    std::vector<pid_t> k = children_of(x->watchdog);
    return k.size() == 1 ? k[0] : -1;
}

// Searches the whole console each time, so text printed before the call counts; with secs 0 it
// returns false without looking.
bool LoopCluster::wait_text(int n, const std::string& text, int secs) {
    auto end = Clock::now() + std::chrono::seconds(secs);
    while (Clock::now() < end) {
        if (out(n).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int LoopCluster::wait_started(const std::vector<int>& which, int secs) {
    auto end = Clock::now() + std::chrono::seconds(secs);
    // Nodes are checked in turn, each console before the clock, so a node already up passes even
    // when an earlier one used up the time.
    for (int n : which) {
        Node* x = nodes[(size_t)n - 1];
        for (;;) {
            // The client port opens after the services start: a login
            // between the two lines is refused.
            std::string o = out(n);
            if (o.find("All service started.") != std::string::npos && o.find("Listening at port") != std::string::npos)
                break;
            int st = 0;
            if (x->srv.pid > 0 && waitpid(x->srv.pid, &st, WNOHANG) == x->srv.pid) {
                x->srv.pid = -1;
                // Death by a signal is stored as -1, the same value as "still running".
                x->status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            // A node started in daemon mode runs while its watchdog does:
            // it has no server process of ours to look at.
            bool running = x->srv.pid > 0;
            if (!running && x->watchdog > 0) {
                // 0 means the watchdog runs; a negative result means it cannot be waited for here,
                // so kill() with signal 0 asks whether it exists.
                pid_t r = waitpid(x->watchdog, &st, WNOHANG);
                if (r == x->watchdog)
                    x->watchdog = -1;  // ended
                else
                    running = r == 0 || (r < 0 && kill(x->watchdog, 0) == 0);
            }
            if (!running || Clock::now() >= end) return n;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return 0;
}

bool LoopCluster::start_first() {
    if (!start(1)) return false;
    const std::string path = nodes[0]->srv.root + "/SETUP/encryptor.key";
    std::string bytes;
    auto end = Clock::now() + std::chrono::seconds(60);
    // A key file that exists but is still short counts as not yet written.
    while ((bytes = read_file(path, "")).size() < 8) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool LoopCluster::wait_log(int n, const char* name, const std::string& text, int secs) {
    auto end = Clock::now() + std::chrono::seconds(secs);
    while (Clock::now() < end) {
        if (log(n, name).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

int LoopCluster::wait_exit(int n, int secs) {
    if (!made(n)) return -1;
    Node* x = nodes[(size_t)n - 1];
    if (x->srv.pid <= 0) return x->status;
    auto end = Clock::now() + std::chrono::seconds(secs);
    int st = 0;
    while (Clock::now() < end) {
        if (waitpid(x->srv.pid, &st, WNOHANG) == x->srv.pid) {
            x->srv.pid = -1;
            x->status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            return x->status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // After the deadline the node is killed and reaped; status is not touched, so it keeps the -1
    // set at the start.
    kill(x->srv.pid, SIGKILL);
    waitpid(x->srv.pid, &st, 0);
    x->srv.pid = -1;
    return -1;
}

void LoopCluster::signal(int n, int sig) {
    if (!made(n)) return;
    Node* x = nodes[(size_t)n - 1];
    if (x->srv.pid <= 0) return;
    kill(x->srv.pid, sig);
    // SIGKILL cannot be caught, so the blocking wait is short; after other signals wait_exit()
    // does the reaping.
    if (sig == SIGKILL) {
        int st = 0;
        waitpid(x->srv.pid, &st, 0);
        x->srv.pid = -1;
    }
}

void LoopCluster::faults(int n, const std::vector<std::string>& settings) {
    Node* x = nodes[(size_t)n - 1];
    const char* bin_dir = getenv("LM_BIN_DIR");
    // New settings replace the earlier ones; without LM_BIN_DIR the node starts plain.
    x->srv.env.clear();
    if (!settings.empty() && bin_dir) x->srv.env = udp_fault_env(bin_dir, settings);
}

std::string LoopCluster::command(int n, const std::string& cmd, int secs) {
    Node* x = nodes[(size_t)n - 1];
    std::string fifo = x->srv.root + "/cmd.fifo";
    auto end = Clock::now() + std::chrono::seconds(secs);
    int fd = -1;
    while (Clock::now() < end && fd < 0) {
        // A non-blocking open for writing fails until the FIFO exists and has a reader, so the
        // retries also wait for the driver to come up.
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (fd < 0) return "";
    // The driver answers once per line read into 256 bytes, so cmd must hold no newline and at
    // most 254 characters, or the answer numbers shift.
    std::string line = cmd + "\n";
    bool wrote = write(fd, line.data(), line.size()) == (ssize_t)line.size();
    close(fd);
    if (!wrote) return "";
    // Counted once the line is written, even if no answer comes in time, so the next command still
    // matches. The closing space keeps "R 1 " from matching "R 12 ".
    std::string want = "R " + std::to_string(++x->answers) + " ";
    while (Clock::now() < end) {
        std::string o = out(n);
        size_t at = o.find(want);
        if (at != std::string::npos) {
            size_t e = o.find('\n', at);
            // Taken only when the newline is there, so a half-written answer is read again; "R 3
            // ok" gives "ok".
            if (e != std::string::npos) return o.substr(at + want.size(), e - at - want.size());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

std::string LoopCluster::out(int n) const {
    const Node* x = nodes[(size_t)n - 1];
    if (x->watchdog > 0) return read_file(x->srv.root + "/BIN/stdout.txt", "");
    return x->srv.out();
}

std::string LoopCluster::log(int n, const char* name) const {
    return read_file(nodes[(size_t)n - 1]->srv.root + "/LMLOG/" + name, "");
}

// Each text is cut to its last bytes, so the newest lines stay and the first one shown may be
// partial.
std::string LoopCluster::dump() const {
    std::string s;
    for (size_t i = 0; i < nodes.size(); i++) {
        int n = (int)i + 1;
        s += "==== node " + std::to_string(n) + " console\n" + tail(out(n), 4000) + "\n---- EVENT.LOG\n" +
             tail(log(n, "EVENT.LOG"), 3000) + "\n---- TRACE.LOG\n" + tail(log(n, "TRACE.LOG"), 2000) + "\n";
    }
    return s;
}
