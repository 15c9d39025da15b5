// The datagram fault library (tests/support/cluster/udp_fault.cpp) preloaded
// into a probe that sends cluster-shaped datagrams to itself over loopback
// UDP: each fault does what its setting says, counted by the library, and the
// same seed gives the same datagrams in every run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cluster/harness.h"
#include "tests/support/test_files.h"

namespace {

std::map<std::string, long> parse(const std::string& text) {
    std::map<std::string, long> m;
    std::istringstream in(text);
    std::string w;
    while (in >> w) {
        size_t eq = w.find('=');
        if (eq != std::string::npos) m[w.substr(0, eq)] = atol(w.c_str() + eq + 1);
    }
    return m;
}

// Runs the probe with the library preloaded and the settings given; the
// probe's counts (empty when it failed).
std::map<std::string, long> probe(const std::vector<std::string>& settings, int n = 2000, int src = 2, int dst = 3) {
    const char* bin = getenv("LM_BIN_DIR");
    EXPECT_NE(bin, nullptr);
    if (!bin) return {};
    std::string dir = bin, exe = dir + "/udp_fault_probe";
    std::vector<std::string> env;
    for (char** e = environ; *e; e++)
        if (strncmp(*e, "LM_FAULT_", 9) != 0 && strncmp(*e, "LD_PRELOAD=", 11) != 0 &&
            strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
            env.push_back(*e);
    for (const std::string& s : udp_fault_env(dir, settings)) env.push_back(s);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string a1 = std::to_string(n), a2 = std::to_string(src), a3 = std::to_string(dst);
    char* argv[] = {exe.data(), a1.data(), a2.data(), a3.data(), nullptr};
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        execve(exe.c_str(), argv, envp.data());
        _exit(127);
    }
    close(fds[1]);
    // The probe ends by itself within 5 s of its last send.
    std::string out;
    char buf[512];
    ssize_t r;
    while ((r = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)r);
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
    return parse(out);
}

TEST(UdpFault, NoFaultsPassEverything) {
    auto r = probe({});
    EXPECT_EQ(r["got"], 2000);
    EXPECT_EQ(r["total"], 2000);
    EXPECT_EQ(r["inversions"], 0);
    EXPECT_EQ(r["bad"], 0);
    EXPECT_EQ(r["sent"], 2000);
}

TEST(UdpFault, DropIsSeededAndCounted) {
    auto a = probe({"DROP=20", "SEED=7"}), b = probe({"DROP=20", "SEED=7"}), c = probe({"DROP=20", "SEED=8"});
    EXPECT_GT(a["dropped"], 300);
    EXPECT_LT(a["dropped"], 500);
    EXPECT_EQ(a["got"], 2000 - a["dropped"]);
    EXPECT_EQ(a["total"], a["got"]);
    // The same seed loses the same datagrams; another seed others.
    EXPECT_EQ(a["sum"], b["sum"]);
    EXPECT_EQ(a["dropped"], b["dropped"]);
    EXPECT_NE(a["sum"], c["sum"]);
}

TEST(UdpFault, DuplicateReorderDelay) {
    auto d = probe({"DUP=25"});
    EXPECT_GT(d["duplicated"], 0);
    EXPECT_EQ(d["got"], 2000);
    EXPECT_EQ(d["total"], 2000 + d["duplicated"]);
    auto r = probe({"REORDER=20"});
    EXPECT_GT(r["reordered"], 0);
    EXPECT_EQ(r["got"], 2000);
    EXPECT_GT(r["inversions"], 0);
    auto l = probe({"DELAY_MS=20"}, 300);
    EXPECT_EQ(l["got"], 300);
    EXPECT_EQ(l["inversions"], 0);
}

TEST(UdpFault, TruncateAndFlipMakeBadDatagrams) {
    auto t = probe({"TRUNC=100"}, 500);
    EXPECT_EQ(t["truncated"], 500);
    EXPECT_EQ(t["bad"], t["total"]);
    auto f = probe({"FLIP=100"}, 500);
    EXPECT_EQ(f["flipped"], 500);
    EXPECT_EQ(f["total"], 500);
    // One byte inverted each; those that hit the number are not seen as bad.
    EXPECT_GT(f["bad"], 400);
}

TEST(UdpFault, CutNodeBothWays) {
    // To the cut node: never sent.
    auto o = probe({"CUT_NODE=3"}, 200, 2, 3);
    EXPECT_EQ(o["cut_out"], 200);
    EXPECT_EQ(o["total"], 0);
    // From the cut node (source 3, to 4): sent, never received.
    auto i = probe({"CUT_NODE=3"}, 200, 3, 4);
    EXPECT_EQ(i["cut_out"], 0);
    EXPECT_EQ(i["cut_in"], 200);
    EXPECT_EQ(i["total"], 0);
    // Others pass.
    auto p = probe({"CUT_NODE=3"}, 200, 2, 4);
    EXPECT_EQ(p["total"], 200);
}

TEST(UdpFault, CutNodeOneWay) {
    struct Case {
        const char* way;
        int src, dst;
        long cut_out, cut_in, total;
    } cases[] = {
        {"CUT_WAY=in", 2, 3, 0, 0, 200},   // to the cut node: sent
        {"CUT_WAY=in", 3, 4, 0, 200, 0},   // from it: not received
        {"CUT_WAY=out", 2, 3, 200, 0, 0},  // to it: never sent
        {"CUT_WAY=out", 3, 4, 0, 0, 200},  // from it: received
    };
    for (const Case& c : cases) {
        auto r = probe({"CUT_NODE=3", c.way}, 200, c.src, c.dst);
        EXPECT_EQ(r["cut_out"], c.cut_out) << c.way << " " << c.src << " to " << c.dst;
        EXPECT_EQ(r["cut_in"], c.cut_in) << c.way << " " << c.src << " to " << c.dst;
        EXPECT_EQ(r["total"], c.total) << c.way << " " << c.src << " to " << c.dst;
    }
}

}  // namespace
