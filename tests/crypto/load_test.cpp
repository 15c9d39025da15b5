// The loader's cases, each in a probe process whose library search path
// holds fixture libraries (a lone libcrypto.so.1.1, BabaSSL and Tongsuo
// stand-ins, a version 3 library lacking names), and the real executable's
// start with the system library and with every candidate hidden.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/test_files.h"

extern char** environ;

namespace {

// A first start (the database is created) under the sanitizers on a loaded
// machine has taken over a minute; the bound is the shared fixture's.
const int WAIT_MS = 240000;

struct Proc {
    pid_t pid = -1;
    std::string out_path, err_path;
};

// Starts argv with the environment plus env (NAME=value each), output to
// files in dir.
Proc spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir) {
    Proc r;
    r.out_path = dir + "/out.txt";
    r.err_path = dir + "/err.txt";
    std::vector<std::string> envs;
    for (char** e = environ; *e; e++) {
        std::string v = *e;
        bool replaced = false;
        for (const auto& o : env) replaced |= v.compare(0, v.find('=') + 1, o, 0, o.find('=') + 1) == 0;
        if (!replaced) envs.push_back(v);
    }
    envs.insert(envs.end(), env.begin(), env.end());
    r.pid = fork();
    if (r.pid == 0) {
        int o = open(r.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(r.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int n = open("/dev/null", O_RDONLY);
        dup2(n, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> a, ev;
        for (const auto& s : argv) a.push_back((char*)s.c_str());
        a.push_back(nullptr);
        for (const auto& s : envs) ev.push_back((char*)s.c_str());
        ev.push_back(nullptr);
        execve(a[0], a.data(), ev.data());
        _exit(127);
    }
    return r;
}

// The exit status, or -1 after a signal or the deadline (then killed).
int wait_exit(const Proc& r, int ms = WAIT_MS) {
    int st = 0;
    for (int waited = 0; waited <= ms; waited += 20) {
        if (waitpid(r.pid, &st, WNOHANG) == r.pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        usleep(20 * 1000);
    }
    kill(r.pid, SIGKILL);
    waitpid(r.pid, &st, 0);
    return -1;
}

class Loader : public testing::Test {
  protected:
    TempInstall tree;
    std::string libs;  // the probe's library search path

    void SetUp() override {
        tree.make("crypto_load_", "BIN");
        libs = tree.root + "/libs";
        ASSERT_EQ(mkdir(libs.c_str(), 0700), 0);
    }
    void TearDown() override { tree.remove(); }

    void lib(const char* fixture, const char* as) {
        ASSERT_EQ(symlink(fixture, (libs + "/" + as).c_str()), 0) << as;
    }

    // Runs the probe; returns its standard output.
    std::string probe(const std::vector<std::string>& env, const char* action = "load") {
        std::vector<std::string> e = env;
        e.push_back("LD_LIBRARY_PATH=" + libs);
        Proc r = spawn({LM_PROBE, tree.root, action}, e, tree.root);
        EXPECT_EQ(wait_exit(r), 0) << read_file(r.err_path);
        return read_file(r.out_path);
    }
    std::string events() const { return read_file(tree.root + "/LMLOG/EVENT.LOG", ""); }
};

}  // namespace

TEST_F(Loader, ALoneLibcryptoIsClosedAgainAndTheVersionThreePairIsFound) {
    lib(LM_FX_CRYPTO11, "libcrypto.so.1.1");
    std::string out = probe({});
    EXPECT_NE(out.find("lib=OpenSSL 3.0.0 "), std::string::npos) << out;
    std::string ev = events();
    EXPECT_TRUE(in_order(ev, {"libcrypto.so.1.1 has been found", "libssl.so.1.1 not found",
                              "libcrypto.so.3 has been found", "libssl.so.3 has been found",
                              "Load OpenSSL library, version 3.0.0"}))
        << ev;
    EXPECT_EQ(ev.find("libcrypto.so.1.0.0"), std::string::npos) << "the third pair is not tried";
    EXPECT_EQ(ev.find("libcrypto.so "), std::string::npos) << "the fourth pair is not tried";
}

TEST_F(Loader, TheVersionFunctionsChooseTheProvider) {
    struct Case {
        const char* fixture;
        std::vector<std::string> env;
        const char* lib;  // crypto_lib_ver
        const char* md5;  // the md5 slot: Tongsuo leaves it empty
    } cases[] = {
        // BabaSSL_version_num decides when it exists; 0 means OpenSSL even
        // though Tongsuo_version_num answers.
        {LM_FX_BABA, {"FX_BABA_VER=0x80400000"}, "Tongsuo 8.4.0", "empty"},
        {LM_FX_BABA, {"FX_BABA_VER=0", "FX_TONGSUO_VER=0x80300000", "FX_OSSL_VER=0x10101000"}, "OpenSSL 1.1.1", "set"},
        // Without it, Tongsuo_version_num decides.
        {LM_FX_TONGSUO, {"FX_TONGSUO_VER=0x80300000"}, "Tongsuo 8.3.0", "empty"},
        {LM_FX_TONGSUO, {"FX_TONGSUO_VER=0"}, "OpenSSL 3.0.0", "set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lib);
        TearDown();
        SetUp();
        lib(c.fixture, "libcrypto.so.1.1");
        lib(LM_FX_SSL_EMPTY, "libssl.so.1.1");
        std::string out = probe(c.env);
        EXPECT_NE(out.find(std::string("lib=") + c.lib + " "), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("md5=") + c.md5), std::string::npos) << out;
        EXPECT_NE(out.find("ssl=set"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("Load ") + (c.lib[0] == 'T' ? "Tongsuo" : "OpenSSL") +
                           " library, version number: " + (strchr(c.lib, ' ') + 1) + "\r\n"),
                  std::string::npos)
            << out;
    }
}

TEST_F(Loader, ATongsuoFrom84WithoutProviderLoadingSaysSoOnce) {
    lib(LM_FX_BABA, "libcrypto.so.1.1");
    lib(LM_FX_SSL_EMPTY, "libssl.so.1.1");
    std::string out = probe({"FX_BABA_VER=0x80400000"});
    EXPECT_EQ(count_of(events(), "Load function OSSL_PROVIDER_load failed"), 1) << events();
    EXPECT_EQ(count_of(out, "Failed to load some encryption functions. Check EVENT.LOG for more information.\r\n"), 1)
        << out;
}

TEST_F(Loader, AVersionThreeLibraryLackingNamesStartsAndAnEmptyEntryRaises) {
    lib(LM_FX_OSSL3, "libcrypto.so.1.1");
    lib(LM_FX_SSL_EMPTY, "libssl.so.1.1");
    // Bits below the patch field do not show in the version.
    std::string out = probe({"FX_OSSL_VER=0x30000abc"}, "rand");
    std::string ev = events();
    EXPECT_EQ(count_of(ev, "Load function "), 2) << ev;
    EXPECT_NE(ev.find("Load function EVP_PKEY_fromdata_init failed"), std::string::npos) << ev;
    EXPECT_NE(ev.find("Load function EVP_PKEY_fromdata failed"), std::string::npos) << ev;
    EXPECT_EQ(count_of(out, "Failed to load some encryption functions."), 1) << out;
    EXPECT_NE(out.find("lib=OpenSSL 3.0.0 "), std::string::npos) << out;
    EXPECT_NE(out.find("raised 1434: 密码库动态链接错误(Not found function: RAND_bytes)"), std::string::npos) << out;
}

TEST_F(Loader, NoVersionFunctionFailsTheLoad) {
    lib(LM_FX_SSL_EMPTY, "libcrypto.so.1.1");
    lib(LM_FX_SSL_EMPTY, "libssl.so.1.1");
    std::string out = probe({});
    EXPECT_NE(out.find("raised 1434: 密码库动态链接错误(Get openssl version failed)"), std::string::npos) << out;
}

// The real executable, in a temporary installation.
class ServerStart : public testing::Test {
  protected:
    TempInstall tree;
    std::string server;

    void SetUp() override {
        tree.make("crypto_start_", "BIN");
        use_free_listen_port(tree.setup);
        server = tree.bin + "/server";
        // A link, not a symbolic one: the server finds its installation
        // from its own path.
        std::string src = std::string(getenv("LM_BIN_DIR")) + "/server";
        if (link(src.c_str(), server.c_str()) != 0) {
            std::string cmd = "cp '" + src + "' '" + server + "'";
            ASSERT_EQ(system(cmd.c_str()), 0);
        }
    }
    void TearDown() override { tree.remove(); }
};

TEST_F(ServerStart, LoadsTheSystemLibraryAndGoesOnWithoutCertificates) {
    Proc srv = spawn({server, "--child", "-D" + tree.root}, {}, tree.root);
    bool started = false;
    for (int waited = 0; waited < WAIT_MS && !started; waited += 20) {
        started = read_file(srv.out_path, "").find("All service started.") != std::string::npos;
        if (!started) usleep(20 * 1000);
    }
    ASSERT_TRUE(started) << read_file(srv.out_path) << read_file(srv.err_path);
    ASSERT_EQ(kill(srv.pid, SIGTERM), 0);
    EXPECT_EQ(wait_exit(srv), 4);
    EXPECT_NE(read_file(srv.out_path).find("Load OpenSSL library, version number: 3.0.0\r\n"), std::string::npos);
    std::string ev = read_file(tree.root + "/LMLOG/EVENT.LOG");
    EXPECT_TRUE(in_order(ev, {"libcrypto.so.1.1 not found", "libcrypto.so.3 has been found",
                              "libssl.so.3 has been found", "Load OpenSSL library, version 3.0.0",
                              "Init TLCP protocol context skipped", "All service started."}))
        << ev;
    // One event for each missing file, and the start goes on.
    for (const char* f : {"chian file(BIN/tls/cacert.pem) failed", "list chain file(BIN/tls/crl.pem) failed",
                          "database certificate file(BIN/tls/database.crt) failed",
                          "database key file(BIN/tls/database.key) failed"})
        EXPECT_EQ(count_of(ev, f), 1) << f << "\n" << ev;
}

TEST_F(ServerStart, WithoutALibraryTheStartStopsWithStatusThree) {
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    // The sanitizer runtime is not first once a library is preloaded.
    Proc srv = spawn({server, "--child", "-D" + tree.root},
                    {std::string("LD_PRELOAD=") + LM_FX_HIDE, "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0"},
                    tree.root);
    EXPECT_EQ(wait_exit(srv), 3);
    EXPECT_NE(read_file(srv.err_path).find("E18073 occurred, see 'ERROR.LOG' for more information."),
              std::string::npos)
        << read_file(srv.err_path);
    EXPECT_NE(read_file(tree.root + "/LMLOG/ERROR.LOG").find("Load openssl lib failed"), std::string::npos);
    EXPECT_NE(read_file(tree.root + "/LMLOG/EVENT.LOG").find("libcrypto.so not found"), std::string::npos);
}
