// A let store filled with random keys (many page splits) is killed with
// SIGKILL after chosen numbers of inserts; after the restart's roll-forward
// every row of the leaf chain is found by an index scan of its key, the
// chain is in key order, and a scan of the whole range equals the chain.
// Also: concurrent writers and a scanner on one let.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/transaction/sibling_prog.h"

namespace {

struct Outcome {
    int status = 0;  // exit status, or -signal
    std::string out;
};

// Runs the program to its end (120 s at most) and collects its output.
Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), tx::sibling_prog("storage_btlet_crash_prog"));
    int p[2];
    Outcome r;
    if (pipe(p) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        std::vector<char*> av;
        for (auto& a : args) av.push_back((char*)a.c_str());
        av.push_back(nullptr);
        execv(av[0], av.data());
        _exit(127);
    }
    close(p[1]);
    for (int waited = 0; waited < 120000;) {
        pollfd pf{p[0], POLLIN, 0};
        int k = poll(&pf, 1, 100);
        if (k <= 0) {
            waited += 100;
            continue;
        }
        char buf[4096];
        ssize_t n = read(p[0], buf, sizeof buf);
        if (n <= 0) break;
        r.out.append(buf, (size_t)n);
    }
    close(p[0]);
    kill(pid, SIGKILL);  // no-op when it ended
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    return r;
}

TEST(BtletCrash, IndexScansEqualTheFullScanAfterAKillDuringSplits) {
    for (int inserts : {40, 700, 2500, 6000}) {
        char tmpl[] = "/tmp/lm_btcrash_XXXXXX";
        std::string base = mkdtemp(tmpl);
        std::string dir = base + "/db";
        Outcome w = run({"work", dir, std::to_string(inserts)});
        ASSERT_EQ(w.status, -SIGKILL) << w.out;
        size_t at = w.out.find("S ");
        ASSERT_NE(std::string::npos, at) << w.out;
        std::string store = w.out.substr(at + 2, w.out.find('\n', at) - at - 2);
        Outcome r = run({"recover", dir, store});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("OK "), std::string::npos) << inserts << ": " << r.out;
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }
}

// Four writers in their own transactions (inserts, then deletes of half
// their rows) and a scanner share one let (real lock manager): no scan sees
// a position twice, and at the end exactly the kept rows are there.
TEST(BtletCrash, ConcurrentWritersAndAScannerShareOneLet) {
    char tmpl[] = "/tmp/lm_btstress_XXXXXX";
    std::string base = mkdtemp(tmpl);
    Outcome r = run({"stress", base + "/db", "4"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("OK 3000"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("BAD"), std::string::npos) << r.out;
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
}

}  // namespace
