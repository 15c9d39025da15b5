// A committed bulk load, killed with SIGKILL before any checkpoint, reads
// back whole after the restart's roll-forward: its blocks were synced before
// the commit record, and replaying their new-block records keeps them.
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
    // Exit code when the program ended by itself, or the negated signal number when a signal ended
    // it, so a SIGKILL reads as -9.
    int status = 0;
    std::string out;
};

Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), tx::sibling_prog("storage_heap_bulk_crash_prog"));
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
    // The parent must drop its write end, or read would never report end of file once the child is
    // gone.
    close(p[1]);
    // Only polls that bring nothing add to the budget: 1200 of them at 100 ms end the wait, and
    // output does not reset the count.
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
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    return r;
}

TEST(HeapBulkCrash, CommittedLoadReadsBackWholeAfterAKill) {
    // One row is a single short one; 300 rows include 6 long ones (49, 99, up to 299) and 1000
    // include 20.
    for (int rows : {1, 300, 1000}) {
        char tmpl[] = "/tmp/lm_bulkcrash_XXXXXX";
        std::string base = mkdtemp(tmpl);
        std::string dir = base + "/db";
        Outcome w = run({"work", dir, std::to_string(rows)});
        ASSERT_EQ(w.status, -SIGKILL) << w.out;
        // A timeout in run() also yields -SIGKILL, so this line is what shows that the commit
        // returned first.
        ASSERT_NE(w.out.find("\nC\n"), std::string::npos) << w.out;
        size_t at = w.out.find("S ");
        // For "S 12\nC\n", at is 0 and the newline is at 4, so two characters from index 2 give
        // "12".
        std::string store = w.out.substr(at + 2, w.out.find('\n', at) - at - 2);
        Outcome r = run({"recover", dir, store, std::to_string(rows)});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("OK " + std::to_string(rows)), std::string::npos) << rows << ": " << r.out;
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }
}

}  // namespace
