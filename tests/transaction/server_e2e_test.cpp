// The real executable: the control file's stop states and transaction ids
// across clean stops and kills, a lost or damaged control file, the database
// files of a first start and a new redo file size at the next start.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/test_files.h"

namespace {

const int WAIT_MS = 180000;  // a first start creates the database: slow on a busy disk

// The database of the default lumo.ini, created by one first start for the
// whole program (a creation costs many starts under the sanitizers): the
// tests that begin from it get a copy; the first start's own results are
// kept for the test that checks them. The model-2 test creates its own.
struct FirstStart {
    std::string root;  // the tree, stopped cleanly after its first start
    int status = -2;
    std::string out, ctl;
};
FirstStart* first = nullptr;

struct Server : testing::Test {
    std::string root, bin;
    pid_t pid = -1;

    static void TearDownTestSuite() {
        if (first) (void)!system(("rm -rf '" + first->root + "'").c_str());
        delete first;
        first = nullptr;
    }
    void SetUp() override {
        const char* bin_dir = getenv("LM_BIN_DIR");
        ASSERT_NE(bin_dir, nullptr);
        std::string tmpl = std::string(bin_dir) + "/../e2e_tx_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        root = buf.data();
        ASSERT_EQ(0, mkdir((root + "/BIN").c_str(), 0770));
        bin = root + "/BIN/server";
        ASSERT_EQ(0, link((std::string(bin_dir) + "/server").c_str(), bin.c_str()));
        ASSERT_EQ(0, run({"--init-setup"}));
        use_free_listen_port(root + "/SETUP");  // a client port of its own
        // The small spaces of the other test servers: the set-up's 256 MB
        // spaces in 8 MB chunks, written through, made each creation many
        // times dearer, and no test here looks at the spaces.
        std::string path = root + "/SETUP/lumo.ini", ini = read_file(path);
        for (const char* kv : {"init_data_space_num = 1", "init_temp_space_num = 1", "init_undo_space_num = 1",
                               "def_data_space_size = 64", "def_temp_space_size = 64", "def_undo_space_size = 64",
                               "size_per_chunk = 1", "datafile_write_through = false", "catalog_write_through = 1"}) {
            std::string key(kv, strchr(kv, ' ') - kv);
            size_t p = ini.find("\n    " + key + " ");
            ASSERT_NE(p, std::string::npos) << key;
            p += 5;
            ini.replace(p, ini.find(';', p) - p, kv);
        }
        write_file(path, ini);
    }
    // Makes this test's tree a copy of the program's first-started database
    // (made by the first test that asks): its SETUP and LHOME as that start
    // and its clean stop left them.
    void from_first_start() {
        if (!first) {
            first = new FirstStart;
            first->root = root + ".first";
            ASSERT_EQ(0, mkdir(first->root.c_str(), 0770));
            ASSERT_EQ(0, mkdir((first->root + "/BIN").c_str(), 0770));
            ASSERT_EQ(0, link(bin.c_str(), (first->root + "/BIN/server").c_str()));
            ASSERT_EQ(0, system(("cp -a '" + root + "/SETUP' '" + first->root + "/'").c_str()));
            std::string mine = root;
            root = first->root;
            bin = root + "/BIN/server";
            first->status = start_stop(SIGTERM);
            first->out = out();
            first->ctl = ctl();
            root = mine;
            bin = root + "/BIN/server";
        }
        ASSERT_EQ(4, first->status) << first->out;
        ASSERT_EQ(0, system(("rm -rf '" + root + "/SETUP' && cp -a --sparse=always '" + first->root + "/SETUP' '" +
                             first->root + "/LHOME' '" + root + "/'")
                                .c_str()));
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        (void)!system(("rm -rf '" + root + "'").c_str());
    }
    std::string out() { return read_file(root + "/srv.out", ""); }
    std::string ctl() { return read_file(root + "/LHOME/CATA/LUMO.CTL", ""); }
    template <class T>
    static T field_of(const std::string& c, size_t off) {
        T v{};
        if (c.size() >= off + sizeof v) memcpy(&v, c.data() + off, sizeof v);
        return v;
    }
    template <class T>
    T field(size_t off) {
        return field_of<T>(ctl(), off);
    }
    void spawn(std::vector<std::string> args) {
        int fd = open((root + "/srv.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid = fork();
        if (pid == 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            args.insert(args.begin(), bin);
            args.push_back("-D" + root);
            std::vector<char*> av;
            for (auto& a : args) av.push_back((char*)a.c_str());
            av.push_back(nullptr);
            execv(bin.c_str(), av.data());
            _exit(127);
        }
        close(fd);
    }
    int wait_exit() {
        int st = 0;
        for (int waited = 0; waited < WAIT_MS; waited += 20) {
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
    int run(std::vector<std::string> args) {
        spawn(args);
        return wait_exit();
    }
    bool started() {
        for (int waited = 0; waited < WAIT_MS; waited += 20) {
            if (out().find("All service started.") != std::string::npos) return true;
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            usleep(20 * 1000);
        }
        return false;
    }
    // Starts the server and stops it with SIGTERM (or SIGKILL); the status.
    int start_stop(int sig) {
        spawn({"--child"});
        if (!started()) {
            // A start that did not come up in time is stopped, so that the
            // next start does not meet it as another running instance.
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                pid = -1;
            }
            return -2;
        }
        kill(pid, sig);
        return wait_exit();
    }
};

TEST_F(Server, StopStatesAndTransactionIdsAcrossRestarts) {
    // The first start and its clean stop (the program's shared one).
    ASSERT_NO_FATAL_FAILURE(from_first_start());
    EXPECT_EQ(3, field_of<int32_t>(first->ctl, 76));  // closed cleanly
    // 1 moved to the next 1000 plus 1000; the start's own transactions (the
    // system database, the storage zones) take a few ids after it.
    EXPECT_GE(field_of<uint64_t>(first->ctl, 32), 2000u);
    EXPECT_LT(field_of<uint64_t>(first->ctl, 32), 2100u);
    for (const char* f : {"REDO/REDO1.LOG", "REDO/REDO2.LOG", "REDO/TRANSCMT.LOG", "CATA/PESUDO.CLK", "CATA/CTL.BAK"})
        EXPECT_EQ(0, access((root + "/LHOME/" + f).c_str(), F_OK)) << f;
    EXPECT_EQ(-1, start_stop(SIGKILL));
    EXPECT_EQ(1, field<int32_t>(76));        // running: not stopped cleanly
    EXPECT_EQ(4000u, field<uint64_t>(32));
    EXPECT_EQ(4, start_stop(SIGTERM)) << out();
    EXPECT_EQ(3, field<int32_t>(76));
    EXPECT_GE(field<uint64_t>(32), 6000u);
    EXPECT_LT(field<uint64_t>(32), 6100u);
}

TEST_F(Server, LostOrDamagedControlFile) {
    ASSERT_NO_FATAL_FAILURE(from_first_start());
    std::string cata = root + "/LHOME/CATA/";
    ASSERT_EQ(0, unlink((cata + "CTL.BAK").c_str()));
    EXPECT_EQ(4, start_stop(SIGTERM)) << out();
    EXPECT_EQ(read_file(cata + "LUMO.CTL"), read_file(cata + "CTL.BAK"));  // recreated as a copy

    std::string good = read_file(cata + "LUMO.CTL");
    struct Case {
        const char* what;
        size_t off;
        std::string bytes;
        const char* text;
    } cases[] = {
        {"flipped byte", 40, "\x55", "failed."},
        {"zeroed crc", 112, std::string("\0\0", 2), "failed."},
    };
    for (const Case& c : cases) {
        std::string bad = good;
        bad.replace(c.off, c.bytes.size(), c.bytes);
        write_file(cata + "LUMO.CTL", bad);
        EXPECT_EQ(3, run({"--child"})) << c.what;
        EXPECT_NE(std::string::npos, out().find(c.text)) << c.what << out();
    }
    ASSERT_EQ(0, unlink((cata + "LUMO.CTL").c_str()));
    EXPECT_EQ(3, run({"--child"}));
    EXPECT_NE(std::string::npos, out().find("database control file is found to be missing")) << out();
}

TEST_F(Server, NewRedoSizeTakesEffectAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(from_first_start());
    struct stat st;
    ASSERT_EQ(0, stat((root + "/LHOME/REDO/REDO1.LOG").c_str(), &st));
    EXPECT_EQ(500LL << 20, (long long)st.st_size);
    std::string ini = read_file(root + "/SETUP/lumo.ini");
    size_t p = ini.find("def_redo_file_size");
    ASSERT_NE(std::string::npos, p);
    size_t e = ini.find(';', p);
    ini.replace(p, e - p, "def_redo_file_size = 64");
    write_file(root + "/SETUP/lumo.ini", ini);
    EXPECT_EQ(4, start_stop(SIGTERM)) << out();
    for (const char* f : {"REDO1.LOG", "REDO2.LOG"}) {
        ASSERT_EQ(0, stat((root + "/LHOME/REDO/" + f).c_str(), &st));
        EXPECT_EQ(64LL << 20, (long long)st.st_size) << f;
    }
}

// The files of the global-timestamp model: a fresh start makes the clock
// file and a commit log of translog_file_size MB; a start that finds no
// commit log stops, unless told to make one; a commit log of another size
// stops the start; a model other than 1 or 2 is refused.
TEST_F(Server, GlobalTimestampModelFiles) {
    std::string ini_path = root + "/SETUP/lumo.ini";
    std::string ini = read_file(ini_path);
    auto set = [&](const std::string& key, const std::string& value) {
        size_t p = ini.find(key + " ");
        if (p == std::string::npos) p = ini.find(key + "=");
        if (p == std::string::npos) {
            ini += key + " = " + value + ";\r\n";
        } else {
            ini.replace(p, ini.find(';', p) - p, key + " = " + value);
        }
        write_file(ini_path, ini);
    };
    set("transaction_model", "2");
    set("translog_file_size", "8");
    ASSERT_EQ(4, start_stop(SIGTERM)) << out();
    std::string log = root + "/LHOME/REDO/TRANSCMT.LOG";
    struct stat st;
    ASSERT_EQ(0, stat(log.c_str(), &st));
    EXPECT_EQ(8LL << 20, (long long)st.st_size);
    ASSERT_EQ(0, stat((root + "/LHOME/CATA/PESUDO.CLK").c_str(), &st));
    EXPECT_EQ(8, (long long)st.st_size);

    ASSERT_EQ(0, unlink(log.c_str()));
    EXPECT_NE(0, run({"--child"}));
    EXPECT_NE(std::string::npos, out().find("3123")) << out();
    EXPECT_NE(0, access(log.c_str(), F_OK));

    spawn({"--child", "--init-transcmt"});
    ASSERT_TRUE(started()) << out();
    kill(pid, SIGTERM);
    EXPECT_EQ(4, wait_exit()) << out();
    ASSERT_EQ(0, stat(log.c_str(), &st));
    EXPECT_EQ(8LL << 20, (long long)st.st_size);

    ASSERT_EQ(0, truncate(log.c_str(), 4 << 20));
    EXPECT_NE(0, run({"--child"}));
    EXPECT_NE(std::string::npos, out().find("3124")) << out();
    ASSERT_EQ(0, truncate(log.c_str(), 8 << 20));
    EXPECT_EQ(4, start_stop(SIGTERM)) << out();

    set("transaction_model", "3");
    EXPECT_NE(0, run({"--child"}));
    EXPECT_NE(std::string::npos, out().find("transaction_model")) << out();
}

}  // namespace
