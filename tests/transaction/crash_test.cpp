// Crash tests: a program committing from many threads with strict commit is
// killed with SIGKILL; an independent reader of the redo files (written here
// from the file format alone) finds the commit record of every commit the
// program saw acknowledged. A program drawing pseudo-clock values is killed
// likewise; after a restart the next value is above every value drawn.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/transaction/sibling_prog.h"

namespace {

std::string prog_path() { return tx::sibling_prog("transaction_crash_prog"); }

struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string text;
    void start(const std::vector<std::string>& args) {
        int p[2];
        ASSERT_EQ(0, pipe(p));
        pid = fork();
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
        out = p[0];
    }
    // Reads output until lines of tag reach n or 30 s pass.
    void read_until(const char* tag, int n) {
        for (int waited = 0; waited < 30000 && count(tag) < n;) {
            pollfd pf{out, POLLIN, 0};
            if (poll(&pf, 1, 100) <= 0) {
                waited += 100;
                continue;
            }
            char buf[4096];
            ssize_t r = read(out, buf, sizeof buf);
            if (r <= 0) break;
            text.append(buf, (size_t)r);
        }
    }
    int count(const char* tag) const {
        int c = 0;
        for (size_t p = 0; (p = text.find(tag, p)) != std::string::npos; p++) c++;
        return c;
    }
    void kill9() {
        kill(pid, SIGKILL);
        int st;
        waitpid(pid, &st, 0);
        // Lines written before the kill are still in the pipe.
        char buf[4096];
        ssize_t r;
        while ((r = read(out, buf, sizeof buf)) > 0) text.append(buf, (size_t)r);
        close(out);
    }
    // The values of the complete lines "<tag> <value>".
    std::vector<uint64_t> values(char tag) const {
        std::vector<uint64_t> v;
        size_t p = 0;
        for (;;) {
            size_t e = text.find('\n', p);
            if (e == std::string::npos) break;
            if (text[p] == tag) v.push_back(strtoull(text.c_str() + p + 2, nullptr, 10));
            p = e + 1;
        }
        return v;
    }
};

// The commit records of the stream from position 0, read from the two files
// by the documented framing: n (16 bits), body, n; body bytes 4-7 are 0 or
// the two halves of the position added; commit bodies are type 80 with the
// local id at body offset 32. Reading stops where the stream stops.
std::set<uint64_t> commits_on_disk(const std::string& f1, const std::string& f2) {
    std::set<uint64_t> ids;
    uint64_t fs = f1.size();
    if (fs == 0 || f2.size() != fs) return ids;
    auto byte = [&](uint64_t pos) { return (uint8_t)(((pos / fs) % 2 ? f2 : f1)[pos % fs]); };
    auto bytes = [&](uint64_t pos, void* to, size_t n) {
        for (size_t i = 0; i < n; i++) ((uint8_t*)to)[i] = byte(pos + i);
    };
    uint64_t pos = 0;
    for (;;) {
        if (pos + 4 > 2 * fs) break;
        uint16_t n, n2;
        bytes(pos, &n, 2);
        if (n < 8) break;
        std::vector<uint8_t> body(n);
        bytes(pos + 2, body.data(), n);
        bytes(pos + 2 + n, &n2, 2);
        if (n2 != n) break;
        uint32_t check;
        memcpy(&check, body.data() + 4, 4);
        if (check != 0 && check != (uint32_t)(pos + (pos >> 32))) break;
        uint16_t type;
        memcpy(&type, body.data(), 2);
        if (type == 80 && n == 40) {
            uint64_t id;
            memcpy(&id, body.data() + 32, 8);
            ids.insert(id);
        }
        pos += n + 4u;
    }
    return ids;
}

struct Crash : testing::Test {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/lm_crash_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

TEST_F(Crash, EveryAcknowledgedStrictCommitIsInTheRedoFiles) {
    Child c;
    c.start({prog_path(), "commits", dir + "/db", "8"});
    c.read_until("C ", 300);
    c.kill9();
    std::vector<uint64_t> acked = c.values('C');
    ASSERT_GE(acked.size(), 300u) << c.text.substr(0, 400);
    std::set<uint64_t> found = commits_on_disk(read_file(dir + "/db/REDO/REDO1.LOG"), read_file(dir + "/db/REDO/REDO2.LOG"));
    size_t missing = 0;
    for (uint64_t id : acked) missing += found.count(id) == 0;
    EXPECT_EQ(0u, missing) << "of " << acked.size() << " acknowledged, " << found.size() << " found";
}

TEST_F(Crash, PseudoClockNeverGoesBackAfterAKill) {
    for (int round = 0; round < 2; round++) {
        Child c;
        c.start({prog_path(), "clock", dir + "/db"});
        c.read_until("V ", 20000 + round * 5000);
        c.kill9();
        std::vector<uint64_t> drawn = c.values('V');
        ASSERT_FALSE(drawn.empty());
        uint64_t top = 0;
        for (uint64_t v : drawn) top = v > top ? v : top;
        Child next;
        next.start({prog_path(), "clock-next", dir + "/db"});
        next.read_until("V ", 1);
        int st;
        waitpid(next.pid, &st, 0);
        std::vector<uint64_t> after = next.values('V');
        ASSERT_EQ(1u, after.size());
        EXPECT_GT(after[0], top) << round;
        close(next.out);
    }
}

// The clock file is created only when it is absent: a short file stops the
// start (status 3) instead of restarting the clock.
TEST_F(Crash, ShortClockFileStopsTheStart) {
    Child first;
    first.start({prog_path(), "clock-next", dir + "/db"});
    first.read_until("V ", 1);
    waitpid(first.pid, nullptr, 0);
    close(first.out);
    ASSERT_EQ(0, truncate((dir + "/db/CATA/PESUDO.CLK").c_str(), 3));
    Child next;
    next.start({prog_path(), "clock-next", dir + "/db"});
    int st = 0;
    waitpid(next.pid, &st, 0);
    close(next.out);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 3) << st;
}

}  // namespace
