// End-to-end tests of the server executable: the command line, the set-up
// option, foreground start and stop by signal, a second instance, background
// mode and the daemon watchdog. Each test gets its own installation tree
// (BIN/server linked in, SETUP, LMLOG beside it) in a temporary directory
// under the build tree; every wait is bounded. The tests whose subject is
// not a first start begin from a copy of a database made once per test run.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/test_server.h"

namespace {

// A first start under a loaded machine and AddressSanitizer can take minutes; the
// shared test harness waits as long.
const int BOOT_WAIT_MS = 240000;

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A process is gone when it no longer exists or is a zombie.
bool process_gone(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat", "");
    if (stat.empty()) return true;
    size_t p = stat.rfind(')');
    return p != std::string::npos && p + 2 < stat.size() && stat[p + 2] == 'Z';
}

bool wait_until(int ms, const std::function<bool()>& cond) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (cond()) return true;
        usleep(20 * 1000);
    }
    return cond();
}

// The children of a process, from /proc/<pid>/task/<pid>/children.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    std::string s = read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children", "");
    const char* p = s.c_str();
    while (*p) {
        char* end;
        long v = strtol(p, &end, 10);
        if (end == p) break;
        out.push_back((pid_t)v);
        p = end;
    }
    return out;
}

struct Proc {
    pid_t pid = -1;
    std::string out_path, err_path;
    std::string out() const { return read_file(out_path, ""); }
    std::string err() const { return read_file(err_path, ""); }
};

class ServerTree : public testing::Test {
  protected:
    std::string root, bin;
    std::vector<pid_t> spawned;  // children not yet reaped

    void SetUp() override {
        const char* bin_dir = getenv("LM_BIN_DIR");
        ASSERT_NE(bin_dir, nullptr);
        std::string tmpl = std::string(bin_dir) + "/../e2e_boot_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        root = buf.data();
        ASSERT_EQ(mkdir((root + "/BIN").c_str(), 0770), 0);
        bin = root + "/BIN/server";
        std::string src = std::string(bin_dir) + "/server";
        if (link(src.c_str(), bin.c_str()) != 0) {
            std::string cmd = "cp '" + src + "' '" + bin + "'";
            ASSERT_EQ(system(cmd.c_str()), 0);
        }
    }

    void TearDown() override {
        // A failed assertion may leave a server running: stop it by its id.
        for (pid_t pid : spawned) {
            int st;
            if (waitpid(pid, &st, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
            }
        }
        std::string cmd = "rm -rf '" + root + "'";
        (void)!system(cmd.c_str());
    }

    std::string work_opt() const { return "-D" + root; }

    // Gives the tree a database for the tests whose subject is not a first
    // start (a creation costs many starts under the sanitizers): the copy
    // that the test run makes once for these settings, started and stopped
    // once; that start's output and logs are removed, so that what the test
    // reads is its own servers'.
    void made_database() {
        TestServer s;
        s.root = root;
        s.port = free_tcp_port();
        ASSERT_EQ(mkdir((root + "/SETUP").c_str(), 0770), 0);
        write_file(root + "/SETUP/lumo.ini",
                   "listen_port = " + std::to_string(s.port) + ";\r\n" + test_ini_defaults(""));
        s.from_template = true;
        ASSERT_TRUE(s.start()) << s.out() << read_file(root + "/srv.err", "");
        ASSERT_EQ(s.stop(), 4) << s.out();
        ASSERT_EQ(system(("rm -rf '" + root + "/LMLOG' '" + root + "/srv.out' '" + root + "/srv.err'").c_str()), 0);
    }

    Proc start(const std::vector<std::string>& args, const std::string& tag) {
        // A starting server gets a client port of its own.
        bool setup_only = false;
        for (const auto& a : args) setup_only |= a == "--init-setup" || a[0] != '-' || a == "--version" || a == "-v";
        if (!setup_only && args.size() && (args[0] == "--child" || args[0] == "--service" || args[0] == "--server" ||
                                           args[0] == "--daemon" || args[0] == "-child"))
            use_free_listen_port(root + "/SETUP");
        Proc p;
        p.out_path = root + "/" + tag + ".out";
        p.err_path = root + "/" + tag + ".err";
        // Emptied before the fork, so that a wait for a text never reads what
        // an earlier process of the same tag wrote.
        for (const std::string* path : {&p.out_path, &p.err_path}) {
            int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) close(fd);
        }
        p.pid = fork();
        if (p.pid == 0) {
            int o = open(p.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = open(p.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int n = open("/dev/null", O_RDONLY);
            dup2(n, 0);
            dup2(o, 1);
            dup2(e, 2);
            std::vector<char*> argv;
            argv.push_back((char*)bin.c_str());
            for (const auto& a : args) argv.push_back((char*)a.c_str());
            argv.push_back(nullptr);
            execv(bin.c_str(), argv.data());
            _exit(127);
        }
        spawned.push_back(p.pid);
        return p;
    }

    // Waits for the process to end; returns its exit status, -1 on a signal
    // or when it does not end in time (it is then killed).
    int wait_exit(Proc& p, int ms = BOOT_WAIT_MS) {
        int st = 0;
        for (int waited = 0; waited <= ms; waited += 20) {
            pid_t r = waitpid(p.pid, &st, WNOHANG);
            if (r == p.pid) {
                std::erase(spawned, p.pid);
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            usleep(20 * 1000);
        }
        kill(p.pid, SIGKILL);
        waitpid(p.pid, &st, 0);
        std::erase(spawned, p.pid);
        return -1;
    }

    int run(const std::vector<std::string>& args, Proc* out = nullptr) {
        Proc p = start(args, "run");
        int rc = wait_exit(p);
        if (out) *out = p;
        return rc;
    }

    std::string event_log() const { return read_file(root + "/LMLOG/EVENT.LOG", ""); }
};

}  // namespace

TEST_F(ServerTree, InformationOptionsPrintTheirTexts) {
    struct Case {
        std::vector<std::string> args;
        std::string out;  // exact standard output
    } cases[] = {
        {{"--version"}, "Version: LumoDB 12.0.0\n"},
        {{"-v"}, "Version: LumoDB 12.0.0\n"},
        {{"--kernel-version"}, "12.10.8\n"},
        {{"-kernel-version"}, "12.10.8\n"},
    };
    for (const Case& c : cases) {
        Proc p;
        EXPECT_EQ(run(c.args, &p), 0) << c.args[0];
        EXPECT_EQ(p.out(), c.out) << c.args[0];
    }
    Proc p;
    EXPECT_EQ(run({"--start-path"}, &p), 0);
    char real[4096];
    ASSERT_NE(realpath((root + "/BIN").c_str(), real), nullptr);
    EXPECT_EQ(p.out(), std::string(real) + "\n");
    EXPECT_EQ(run({"--build-info"}, &p), 0);
    EXPECT_EQ(p.out().rfind("Build Time: ", 0), 0u) << p.out();
    for (const char* h : {"--help", "-h", "-?"}) {
        EXPECT_EQ(run({h}, &p), 0) << h;
        std::string out = p.out();
        EXPECT_EQ(out.rfind("Usage:\n        server [options ...]\n\nGeneral options:\n", 0), 0u) << out;
        EXPECT_NE(out.find("  --init-setup                Generate system config files and exit.\n"), std::string::npos);
        EXPECT_NE(out.find("\nInit options:\n"), std::string::npos);
        EXPECT_NE(out.find("  - D=[path]                  Change work directory.\n\n"), std::string::npos);
    }
}

TEST_F(ServerTree, BadCommandLinesEndWith255AndTheirMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string err;  // part of standard error
    } cases[] = {
        {{"--version", "x"}, "the option '-version' must appear alone.\n"},
        {{"--help", "--child"}, "the option '--help' must appear alone.\n"},
        {{"--bogus"}, "illegal option (--bogus)\n"},
        {{"--help=1"}, "illegal option (--help=1)\n"},
        {{"-help"}, "illegal option (-help)\n"},
        {{"child"}, "illegal option (child)\n"},
        {{"--child", "--daemon"}, "the options '--child', '--server' or '--daemon' conflict with each other.\n"},
        {{"--server", "-child"}, "conflict with each other.\n"},
        {{"--start-ini"}, "Try \""},
        {{"-D./data"}, "'-D' cannot use relative path.\n"},
        {{"-Dnoslash"}, "program path format error.\n"},
        {{"-D/nonexistent/dir"}, "directory does not exist(/nonexistent/dir).\n"},
        {{"-D", "/tmp"}, "illegal option (/tmp)\n"},
    };
    for (const Case& c : cases) {
        Proc p;
        EXPECT_EQ(run(c.args, &p), 255) << c.args[0];
        std::string err = p.err();
        EXPECT_NE(err.find(" Fatal error (server): "), std::string::npos) << err;
        EXPECT_NE(err.find(c.err), std::string::npos) << c.args[0] << ": " << err;
    }
}

TEST_F(ServerTree, InitSetupWritesTheConfigurationAndRefusesToOverwrite) {
    Proc p;
    ASSERT_EQ(run({"--init-setup", work_opt()}, &p), 0) << p.out() << p.err();
    std::string ini = root + "/SETUP/lumo.ini";
    ASSERT_TRUE(exists(ini));
    EXPECT_NE(read_file(ini, "").find("task_thd_num"), std::string::npos);
    EXPECT_EQ(run({"--init-setup", work_opt()}, &p), 255);
    char real[4096];
    ASSERT_NE(realpath((root + "/BIN").c_str(), real), nullptr);
    EXPECT_NE(p.err().find("'" + std::string(real) + "/../SETUP/lumo.ini' already exists.\n"), std::string::npos)
        << p.err();
    // With another work directory the files still go where the loaders read
    // them, beside the program's directory, and nothing lands in the work
    // directory.
    ASSERT_EQ(mkdir((root + "/W").c_str(), 0700), 0);
    ASSERT_EQ(unlink(ini.c_str()), 0);
    EXPECT_EQ(run({"--init-setup", "-D" + root + "/W"}, &p), 255) << "the other files are still there";
    EXPECT_FALSE(exists(root + "/W/SETUP"));
}

TEST_F(ServerTree, ForegroundStartsStopsOnSignalAndRefusesASecondInstance) {
    ASSERT_NO_FATAL_FAILURE(made_database());
    Proc srv = start({"--child", work_opt()}, "srv");
    ASSERT_TRUE(wait_until(BOOT_WAIT_MS, [&] { return srv.out().find("All service started.") != std::string::npos; }))
        << srv.out() << srv.err();
    std::string out = srv.out();
    EXPECT_TRUE(in_order(out, {"LumoDB 12.0.0 (Built:", "Start at: ", "database server PID=", "CPU info:",
                               "All service started.\r\n"}))
        << out;
    EXPECT_TRUE(wait_until(5000, [&] { return event_log().find("All service started.") != std::string::npos; }));

    Proc second = start({"--child", work_opt()}, "second");
    EXPECT_EQ(wait_exit(second), 3);
    EXPECT_NE(second.out().find("Another instance is running."), std::string::npos) << second.out();

    // A daemon whose server is refused (status 3, final) is not restarted:
    // its watchdog ends.
    Proc d;
    ASSERT_EQ(run({"--daemon", work_opt()}, &d), 0);
    std::string dout = d.out();
    size_t at = dout.find("Start database process PID=");
    ASSERT_NE(at, std::string::npos) << dout;
    pid_t watchdog = (pid_t)atoi(dout.c_str() + at + strlen("Start database process PID="));
    EXPECT_TRUE(wait_until(BOOT_WAIT_MS, [&] { return process_gone(watchdog); }));
    EXPECT_EQ(count_of(read_file(root + "/BIN/stdout.txt", ""), "Another instance is running."), 1);

    ASSERT_EQ(kill(srv.pid, SIGTERM), 0);
    EXPECT_EQ(wait_exit(srv), 4);
    out = srv.out();
    EXPECT_TRUE(in_order(out, {"Load all jobs...ok", "All service started.", "System exit signal recved(4).",
                               "System is doing cleanup,please wait a moment", "Closing net ...done.",
                               "Shutting down job manager...done.", "Stopping sessions...done.",
                               "Waiting tasks finish...done.", "Closing storages ...done.", "System terminated."}))
        << out;
    std::string ev = event_log();
    EXPECT_TRUE(in_order(ev, {"All service started.", "Recieve signal(15)", "Closing net ...done.",
                              "Shutting down job manager...done.", "Stopping sessions...done.",
                              "Waiting tasks finish...done.", "Closing storages ...done,System terminated.",
                              "exit(4)"}))
        << ev;
}

TEST_F(ServerTree, EveryStopSignalEndsWithStatusFour) {
    ASSERT_NO_FATAL_FAILURE(made_database());
    for (int sig : {SIGINT, SIGABRT, SIGHUP}) {
        Proc srv = start({"--child", work_opt()}, "srv");
        ASSERT_TRUE(wait_until(BOOT_WAIT_MS, [&] { return srv.out().find("All service started.") != std::string::npos; }))
            << srv.out() << srv.err();
        ASSERT_EQ(kill(srv.pid, sig), 0);
        EXPECT_EQ(wait_exit(srv), 4) << sig;
        EXPECT_NE(event_log().find("Recieve signal(" + std::to_string(sig) + ")"), std::string::npos) << sig;
    }
}

// A start refused for a bad setting, a bad setup file or a directory that
// cannot be made says why on the console and ends with status 3.
TEST_F(ServerTree, RefusedStartsSayWhyOnTheConsole) {
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::string out;
    } cases[] = {
        {"bad value", [&] { (void)!system(("printf 'listen_port = 80;\\r\\n' > " + root + "/SETUP/lumo.ini").c_str()); },
         "system parameter(listen_port=80) error,startup fails\r\n"},
        {"bad trust.ini", [&] { (void)!system(("printf 'untrust u from 1.1.1.1\\r\\n' > " + root + "/SETUP/trust.ini").c_str()); },
         "trust.ini format error.\r\n"},
        {"directory in the way", [&] { (void)!system(("touch " + root + "/LHOME").c_str()); },
         "Cann't create directory:'./LHOME'.\r\n"},
    };
    for (const Case& c : cases) {
        Proc p;
        ASSERT_EQ(run({"--init-setup", work_opt()}, &p), 0) << p.err();
        c.spoil();
        EXPECT_EQ(run({"--child", work_opt()}, &p), 3) << c.what;
        EXPECT_NE(p.out().find(c.out), std::string::npos) << c.what << ": " << p.out();
        EXPECT_EQ(p.out().find("All service started."), std::string::npos) << c.what;
        (void)!system(("rm -rf " + root + "/SETUP " + root + "/LHOME " + root + "/LMLOG").c_str());
    }
    // Detached, the reason lands in stdout.txt.
    Proc p;
    ASSERT_EQ(run({"--init-setup", work_opt()}, &p), 0) << p.err();
    cases[0].spoil();
    ASSERT_EQ(run({"--server", work_opt()}, &p), 0) << p.err();
    EXPECT_TRUE(wait_until(BOOT_WAIT_MS, [&] {
        return read_file(root + "/BIN/stdout.txt").find(cases[0].out) != std::string::npos;
    })) << read_file(root + "/BIN/stdout.txt");
}

// Two installations started on one work directory: the second is refused.
TEST_F(ServerTree, TwoInstallationsCannotShareAWorkDirectory) {
    ASSERT_NO_FATAL_FAILURE(made_database());
    ASSERT_EQ(mkdir((root + "/B").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/B/BIN").c_str(), 0700), 0);
    ASSERT_EQ(link(bin.c_str(), (root + "/B/BIN/server").c_str()), 0);
    Proc srv = start({"--child", work_opt()}, "srv");
    ASSERT_TRUE(wait_until(BOOT_WAIT_MS, [&] { return srv.out().find("All service started.") != std::string::npos; }))
        << srv.out() << srv.err();
    std::string first_bin = bin;
    bin = root + "/B/BIN/server";
    Proc other = start({"--child", work_opt()}, "other");
    bin = first_bin;
    EXPECT_EQ(wait_exit(other), 3);
    EXPECT_NE(other.out().find("Another instance is running."), std::string::npos) << other.out();
    ASSERT_EQ(kill(srv.pid, SIGTERM), 0);
    EXPECT_EQ(wait_exit(srv), 4);
}

TEST_F(ServerTree, AFaultSignalWritesTheTraceAndEndsWithStatusOne) {
    ASSERT_NO_FATAL_FAILURE(made_database());
    Proc srv = start({"--child", work_opt()}, "srv");
    ASSERT_TRUE(wait_until(BOOT_WAIT_MS, [&] { return srv.out().find("All service started.") != std::string::npos; }))
        << srv.out() << srv.err();
    ASSERT_EQ(kill(srv.pid, SIGSEGV), 0);
    EXPECT_EQ(wait_exit(srv), 1);
    std::string trc = read_file(root + "/exception_stack.trc", "");
    EXPECT_TRUE(in_order(trc, {"program build time ", ", Arch: ", "\r\nEnd of stack trace(", ") \r\n\r\n"})) << trc;
    EXPECT_EQ(srv.out().find("System terminated."), std::string::npos) << "no orderly shutdown after a fault";
}

TEST_F(ServerTree, BackgroundModeDetachesWithItsOutputInStdoutTxt) {
    ASSERT_NO_FATAL_FAILURE(made_database());
    Proc p;
    ASSERT_EQ(run({"--server", work_opt()}, &p), 0) << p.err();
    std::string out = p.out();
    size_t at = out.find("Start database process PID=");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find(",output redirects to file stdout.txt.\n"), std::string::npos) << out;
    pid_t pid = (pid_t)atoi(out.c_str() + at + strlen("Start database process PID="));
    ASSERT_GT(pid, 0);
    std::string log = root + "/BIN/stdout.txt";
    bool up = wait_until(BOOT_WAIT_MS, [&] { return read_file(log, "").find("All service started.") != std::string::npos; });
    // Descriptors 0-2 stay open (input on /dev/null, output on the log), so
    // no file the server opens later can get one of them.
    char link0[256] = {}, link1[256] = {};
    std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd/";
    (void)!readlink((fd_dir + "0").c_str(), link0, sizeof(link0) - 1);
    (void)!readlink((fd_dir + "1").c_str(), link1, sizeof(link1) - 1);
    // It leads a session of its own: the starting terminal's hang-up does
    // not reach it (field 6 of stat is the session id).
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    int session = -1;
    size_t close_paren = stat.rfind(')');
    if (close_paren != std::string::npos) sscanf(stat.c_str() + close_paren + 1, " %*c %*d %*d %d", &session);
    kill(pid, SIGTERM);
    ASSERT_TRUE(up) << read_file(log, "");
    EXPECT_EQ(session, pid);
    EXPECT_STREQ(link0, "/dev/null");
    EXPECT_NE(std::string(link1).find("/BIN/stdout.txt"), std::string::npos) << link1;
    EXPECT_TRUE(wait_until(BOOT_WAIT_MS, [&] { return process_gone(pid); }));
    EXPECT_NE(read_file(log, "").find("System terminated."), std::string::npos) << read_file(log, "");
}

TEST_F(ServerTree, DaemonRestartsAKilledServerAndStopsWithTheWatchdog) {
    ASSERT_NO_FATAL_FAILURE(made_database());
    Proc p;
    ASSERT_EQ(run({"--daemon", work_opt()}, &p), 0) << p.err();
    std::string out = p.out();
    size_t at = out.find("Start database process PID=");
    ASSERT_NE(at, std::string::npos) << out;
    pid_t watchdog = (pid_t)atoi(out.c_str() + at + strlen("Start database process PID="));
    std::string log = root + "/BIN/stdout.txt";
    auto started = [&](int n) { return count_of(read_file(log, ""), "All service started.") >= n; };
    bool ok = wait_until(BOOT_WAIT_MS, [&] { return started(1) && !children_of(watchdog).empty(); });
    std::vector<pid_t> kids = children_of(watchdog);
    if (!ok || kids.size() != 1) {
        kill(watchdog, SIGTERM);
        FAIL() << read_file(log, "");
    }
    pid_t first = kids[0];
    kill(first, SIGKILL);
    ok = wait_until(BOOT_WAIT_MS, [&] {
        std::vector<pid_t> k = children_of(watchdog);
        return started(2) && k.size() == 1 && k[0] != first;
    });
    pid_t second = ok ? children_of(watchdog)[0] : -1;
    kill(watchdog, SIGTERM);
    ASSERT_TRUE(ok) << read_file(log, "");
    EXPECT_TRUE(wait_until(BOOT_WAIT_MS, [&] { return process_gone(watchdog) && process_gone(second); }));
    EXPECT_NE(read_file(log, "").find("System exit signal recved(4)."), std::string::npos) << read_file(log, "");
}

// A first start writes the default mappings in the server's line format (the
// change-log directory /MODI last, mounted when the change-log service
// starts); a second start adds nothing; a mount.ini that is malformed or
// cannot be rewritten stops the start and says which file.
TEST_F(ServerTree, MountFileIsWrittenWholeOnceAndAFaultyOneStopsTheStart) {
    const std::string ini = root + "/SETUP/mount.ini";
    const std::string defaults =
        "\r\n/LMLOG      ./LMLOG\r\n/CATA      ./LHOME/CATA\r\n/DATA      ./LHOME/DATA"
        "\r\n/TEMP      ./LHOME/TEMP\r\n/REDO      ./LHOME/REDO\r\n/BACKUP      ./BACKUP"
        "\r\n/ARCH      ./LHOME/ARCH\r\n/UNDO      ./LHOME/UNDO\r\n/MODI      ./LHOME/LMODI";
    for (int round = 0; round < 2; round++) {
        Proc srv = start({"--child", work_opt()}, "srv");
        ASSERT_TRUE(wait_until(BOOT_WAIT_MS, [&] { return srv.out().find("All service started.") != std::string::npos; }))
            << srv.out() << srv.err();
        EXPECT_EQ(read_file(ini), defaults) << "round " << round;
        ASSERT_EQ(kill(srv.pid, SIGTERM), 0);
        EXPECT_EQ(wait_exit(srv), 4);
    }

    struct Case {
        std::string text;
        bool tmp_blocked;  // mount.ini.tmp is a directory: the rewrite fails
        const char* says;
    } cases[] = {
        {"/DATA ./LHOME/DATA\r\n/CATA", false, "mount.ini line 2: a database path without its OS path"},
        {"/DATA ./LHOME/DATA", true, "mount.ini: cannot save the mapping /LMLOG, startup fails"},
    };
    for (const Case& c : cases) {
        FILE* f = fopen(ini.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(c.text.data(), 1, c.text.size(), f);
        fclose(f);
        if (c.tmp_blocked) {
            ASSERT_EQ(mkdir((ini + ".tmp").c_str(), 0700), 0);
        }
        Proc p;
        EXPECT_EQ(run({"--child", work_opt()}, &p), 3) << p.out();
        EXPECT_NE(p.out().find(c.says), std::string::npos) << p.out();
        EXPECT_NE(event_log().find(c.says), std::string::npos);
        EXPECT_EQ(read_file(ini), c.text);
        if (c.tmp_blocked) rmdir((ini + ".tmp").c_str());
    }
}
