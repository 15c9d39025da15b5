// Recovery after SIGKILL: a program creates global stores in transactions
// (each with its undo item), commits some with strict commit and is killed
// at a chosen point; a second run rolls forward and back as the boot does.
// Committed stores must live, the unfinished transaction's must be gone.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/transaction/sibling_prog.h"

namespace {

std::string prog() { return tx::sibling_prog("transaction_recovery_prog"); }

struct Outcome {
    int status = 0;  // exit status, or -signal
    std::string out;
};

// Runs the program to its end (60 s at most) and collects its output.
Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), prog());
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
    for (int waited = 0; waited < 60000;) {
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

struct Line {
    std::string tag;
    std::string a, b;
};
std::vector<Line> lines(const std::string& text) {
    std::vector<Line> v;
    std::istringstream in(text);
    std::string t, a, b;
    while (in >> t) {
        if (t != "C" && t != "U" && t != "G" && t != "H" && t != "X" && t != "R" && t != "D" && t != "N") continue;
        in >> a >> b;
        v.push_back({t, a, b});
    }
    return v;
}

struct Recovery : ::testing::Test {
    std::string dir;
    std::string recovered;  // output of the first recovery
    void SetUp() override {
        char tmpl[] = "/tmp/lm_recov_XXXXXX";
        dir = mkdtemp(tmpl);
        dir += "/db";
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir.substr(0, dir.rfind('/')), ec);
    }
    // Kills the worker at point; then recovers (first killed once at the
    // recovery's kill point, when one is given) and checks every store it
    // reported: committed ones live, unfinished ones are gone.
    void crash_and_check(const std::string& point, int commits, const std::vector<std::string>& kill = {}) {
        Outcome w = run({"work", dir, point, std::to_string(commits)});
        ASSERT_EQ(w.status, -SIGKILL) << w.out;
        std::vector<Line> made = lines(w.out);
        std::vector<std::string> args = {"recover", dir};
        if (!kill.empty()) {
            std::vector<std::string> a2 = args;
            a2.insert(a2.end(), kill.begin(), kill.end());
            Outcome d = run(a2);
            ASSERT_EQ(d.status, -SIGKILL) << d.out;
        }
        int committed = 0, open = 0;
        for (auto& l : made) {
            args.push_back(l.a);
            args.push_back(l.b);
            (l.tag == "C" ? committed : open)++;
        }
        EXPECT_EQ(committed, commits);
        Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Rollforward repairing..."), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Rollback repairing..."), std::string::npos) << r.out;
        std::vector<Line> got = lines(r.out);
        ASSERT_EQ(got.size(), made.size()) << r.out;
        for (size_t i = 0; i < made.size(); i++)
            EXPECT_EQ(got[i].b, made[i].tag == "C" ? "1" : "0") << point << " store " << made[i].a;
        recovered = r.out;
        // Recovering the recovered database changes nothing.
        Outcome again = run(args);
        ASSERT_EQ(again.status, 0) << again.out;
        ASSERT_EQ(lines(again.out).size(), made.size());
        for (size_t i = 0; i < made.size(); i++) EXPECT_EQ(lines(again.out)[i].b, got[i].b);
        (void)open;
    }
};

TEST_F(Recovery, UnfinishedWorkIsRolledBackAndCommittedWorkKept) {
    crash_and_check("open", 3);
    EXPECT_NE(recovered.find("Repairing database"), std::string::npos);
    EXPECT_NE(recovered.find("1 transaction will be rollbacked."), std::string::npos) << recovered;
}

// The committed transactions and the open one wrote their undo items one
// after another in the same undo block; the replay clears that block's
// header at each commit's head reset, so the rollback finds the open
// transaction's items from where its head says they begin.
TEST_F(Recovery, AnOpenTransactionAfterItsSlotsCommitsInOneUndoBlockIsRolledBack) { crash_and_check("grown", 3); }

TEST_F(Recovery, AStrictCommitThatReturnedSurvives) { crash_and_check("strict", 4); }

TEST_F(Recovery, ACrashDuringTheRollbackRecoversAgain) { crash_and_check("open", 2, {"die"}); }

// A recovery killed after its rollback has ended, or while the undo tables
// are formatted, is repaired again without undoing anything twice: a
// transaction whose commit record was replayed (its head not reset yet)
// stays committed although the next roll-forward starts past that record,
// and a used list half formatted on disk (head block 1 new, block 0 old,
// so head 255's new link would lead back into the old list) is never walked.
TEST_F(Recovery, AKillAfterTheRepairsRollbackIsRepairedAgain) {
    struct Case {
        const char* point;
        int commits;
        std::vector<std::string> kill;
    } cases[] = {
        {"unreset", 1, {"settled"}},
        {"heads", 0, {"format", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.point) + " " + c.kill[0]);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        crash_and_check(c.point, c.commits, c.kill);
    }
}

TEST_F(Recovery, CommitsBeyondTheRingOfRecentCommitsAreNeverRolledBack) { crash_and_check("many", 2); }

// A root whose commit record never reached the disk while a proxy of it on
// another node committed (the proxies commit beside the root's record):
// told so by that node, the recovery keeps the root's work, and a recovery
// killed after that rollback keeps it again (its commit record is written).
TEST_F(Recovery, ARootWhoseProxyCommittedIsKept) {
    Outcome w = run({"work", dir, "open", "1"});
    ASSERT_EQ(w.status, -SIGKILL) << w.out;
    std::vector<Line> made = lines(w.out);
    ASSERT_EQ(made.size(), 2u) << w.out;
    std::vector<std::string> stores;
    for (auto& l : made) stores.insert(stores.end(), {l.a, l.b});
    std::vector<std::string> first = {"recover", dir, "proxied", "settled"};
    Outcome k = run(first);
    ASSERT_EQ(k.status, -SIGKILL) << k.out;
    EXPECT_NE(k.out.find("0 transaction will be rollbacked."), std::string::npos) << k.out;
    std::vector<std::string> again = {"recover", dir};
    again.insert(again.end(), stores.begin(), stores.end());
    Outcome r = run(again);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<Line> got = lines(r.out);
    ASSERT_EQ(got.size(), made.size()) << r.out;
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i].b, "1") << "store " << made[i].a << "\n" << r.out;
}

TEST_F(Recovery, TheReplayStopsBeforeAGroupWithoutItsEnd) {
    // The group holds a record nothing here could apply: replaying into the
    // group would stop the start.
    crash_and_check("group", 2);
}

// Heap rows: committed rows (long ones cut into pieces, one grown into an
// overflow chain) read as committed after recovery, twice; the committed
// delete and the open transaction's insert are gone, its update, delete
// and shrink are undone; a dropped global store and the open
// transaction's new one are gone, the committed one lives. The same holds
// when the first recovery is killed after undoing part of the open
// transaction (every count of items, its redo and blocks on disk): the
// next one undoes the whole transaction again over the half-undone rows.
TEST_F(Recovery, HeapRowsReadAsCommitted) {
    int killed = 0;
    for (int undone = -1;; undone++) {
        SCOPED_TRACE("killed after undoing " + std::to_string(undone) + " items");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        Outcome w = run({"work", dir, "heap", "0"});
        ASSERT_EQ(w.status, -SIGKILL) << w.out;
        std::vector<std::string> args = {"recover", dir}, rows = {"rows"};
        std::vector<Line> want;
        std::vector<std::string> live;  // per global store listed: "1" or "0"
        for (auto& l : lines(w.out)) {
            if (l.tag == "C" || l.tag == "U" || l.tag == "D") {
                args.insert(args.end(), {l.a, l.b});
                live.push_back(l.tag == "C" ? "1" : "0");
            }
            if (l.tag == "H" || l.tag == "X") rows.push_back(l.a), want.push_back(l);
        }
        ASSERT_EQ(want.size(), 6u) << w.out;
        ASSERT_EQ(live.size(), 3u) << w.out;
        args.insert(args.end(), rows.begin(), rows.end());
        if (undone >= 0) {
            std::vector<std::string> a2 = args;
            a2.insert(a2.begin() + 2, "die=" + std::to_string(undone));
            Outcome d = run(a2);
            if (d.status == 0) break;  // fewer items than that
            ASSERT_EQ(d.status, -SIGKILL) << d.out;
            killed++;
        }
        for (int pass = 0; pass < 2; pass++) {
            Outcome r = run(args);
            ASSERT_EQ(r.status, 0) << r.out;
            std::vector<Line> got;
            for (auto& l : lines(r.out))
                if (l.tag == "R") got.push_back(l);
            ASSERT_EQ(got.size(), want.size()) << r.out;
            for (size_t i = 0; i < want.size(); i++) {
                EXPECT_EQ(got[i].a, want[i].a);
                EXPECT_EQ(got[i].b, want[i].b) << "pass " << pass << " row " << i;
            }
            std::vector<std::string> stores;
            for (auto& l : lines(r.out))
                if (l.tag == "G") stores.push_back(l.b);
            EXPECT_EQ(stores, live) << r.out;
        }
    }
    EXPECT_GE(killed, 5);  // the open transaction has at least five items
}

// A checkpoint taken while a store's creation had its record registered
// and its control image not written yet stops before that record: the
// replay after a kill then makes the store, as the record on disk says.
TEST_F(Recovery, ACheckpointDuringAChangeAheadOfItsBlockKeepsItsRecord) {
    Outcome w = run({"work", dir, "ahead", "0"});
    ASSERT_EQ(w.status, -SIGKILL) << w.out;
    std::vector<Line> made = lines(w.out);
    ASSERT_EQ(made.size(), 1u) << w.out;
    ASSERT_EQ(made[0].tag, "N") << w.out;
    Outcome r = run({"recover", dir, "nums", made[0].a});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<Line> got = lines(r.out);
    ASSERT_EQ(got.size(), 1u) << r.out;
    EXPECT_EQ(got[0].a, made[0].a);
    EXPECT_EQ(got[0].b, "0") << "the store made by the record is missing after the replay";
}

// A kill inside a commit, after the transaction's new row counts were
// logged and before its commit record: the rollback takes the counts back
// with the rows. So does a second recovery, also after a first one killed
// once its rollback had ended.
TEST_F(Recovery, RowCountsOfAnUnfinishedCommitAreTakenBack) {
    for (bool settled : {false, true}) {
        SCOPED_TRACE(settled ? "first recovery killed when settled" : "plain");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        Outcome w = run({"work", dir, "rownum", "0"});
        ASSERT_EQ(w.status, -SIGKILL) << w.out;
        std::vector<std::string> args = {"recover", dir}, nums = {"nums"};
        std::vector<Line> want;
        for (auto& l : lines(w.out)) {
            if (l.tag == "C") args.insert(args.end(), {l.a, l.b});
            if (l.tag == "N") nums.push_back(l.a), want.push_back(l);
        }
        ASSERT_EQ(want.size(), 1u) << w.out;
        args.insert(args.end(), nums.begin(), nums.end());
        if (settled) {
            std::vector<std::string> a2 = args;
            a2.insert(a2.begin() + 2, "settled");
            Outcome d = run(a2);
            ASSERT_EQ(d.status, -SIGKILL) << d.out;
        }
        for (int pass = 0; pass < 2; pass++) {
            Outcome r = run(args);
            ASSERT_EQ(r.status, 0) << r.out;
            std::vector<Line> got;
            for (auto& l : lines(r.out))
                if (l.tag == "N") got.push_back(l);
            ASSERT_EQ(got.size(), 1u) << r.out;
            EXPECT_EQ(got[0].a, want[0].a);
            EXPECT_EQ(got[0].b, want[0].b) << "pass " << pass;
        }
    }
}

// Record ids handed out before a kill are never handed out again: their
// type-82 records move the counter on during the roll-forward even though
// the control file was not saved after them.
TEST_F(Recovery, RecordIdsBeforeAKillAreNotHandedOutAgain) {
    Outcome w = run({"work", dir, "recid", "1"});
    ASSERT_EQ(w.status, -SIGKILL) << w.out;
    auto ids = [](const std::string& out) {
        std::vector<long long> v;
        std::istringstream in(out);
        std::string t;
        while (in >> t)
            if (t == "I") {
                long long a, b;
                in >> a >> b;
                v.push_back(a);
            }
        return v;
    };
    std::vector<long long> before = ids(w.out);
    ASSERT_EQ(before.size(), 3u) << w.out;
    Outcome r = run({"recover", dir, "recid"});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<long long> after = ids(r.out);
    ASSERT_EQ(after.size(), 1u) << r.out;
    EXPECT_GT(after[0], before.back()) << r.out;
}

TEST_F(Recovery, FailuresStopTheStartWithStatusThree) {
    struct Case {
        const char* point;
        const char* event;
        const char* option;  // of the recovery
    } cases[] = {{"applier", "REPAIR_ERR", nullptr},
                 {"undo", "REPAIR_CRASH", nullptr},
                 // A record whose applier is missing stops even when failed
                 // appliers are allowed, and names its kind.
                 {"noapplier", "REPAIR_ERR XPOS=", "lenient"}};
    for (const Case& c : cases) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        Outcome w = run({"work", dir, c.point, "1"});
        ASSERT_EQ(w.status, -SIGKILL) << w.out;
        Outcome r = c.option ? run({"recover", dir, c.option}) : run({"recover", dir});
        EXPECT_EQ(r.status, 3) << c.point << r.out;
        EXPECT_NE(r.out.find(c.event), std::string::npos) << r.out;
        if (c.option) EXPECT_NE(r.out.find("XTYPE=55"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Rollback repairing...ok."), std::string::npos) << r.out;
    }
}

}  // namespace
