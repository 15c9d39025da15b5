// Global locks across three node drivers over the real transport (node 1
// the only master): a mode granted by the master, a time-out of 0 that
// withdraws its request, a waiting node granted when the owner node is
// killed and its modes leave the master table, and a deadlock of two
// nodes' transactions broken with one victim.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "runtime/err_names.h"
#include "tests/support/cluster/harness.h"

namespace {

const char* const A = "1000000000000201";
const char* const B = "1000000000000202";
const char* const C = "1000000000000203";

struct GLockE2E : ::testing::Test {
    LoopCluster c;
    void up() {
        ASSERT_NO_FATAL_FAILURE(c.make(3, {}, "dlock_check_delay = 1000;\r\n", 30, true));
        for (int n = 1; n <= 3; n++) ASSERT_TRUE(c.start(n));
        for (int n = 1; n <= 3; n++) ASSERT_TRUE(c.wait_text(n, "DRIVER READY", 180)) << c.dump();
        for (int n = 1; n <= 3; n++) ASSERT_EQ(c.command(n, "run"), "ok") << c.dump();
    }
    // Polls until what() answers something other than skip; that answer, or
    // "" at the deadline.
    template <class F>
    std::string until(F what, const std::string& skip, int secs = 60) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
        std::string r;
        do {
            r = what();
            if (r != skip) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < end);
        return "";
    }
    std::string result(int n, int slot, const std::string& skip = "wait") {
        return until([&] { return c.command(n, "glocked " + std::to_string(slot)); }, skip);
    }
    std::string master(const char* id) { return c.command(1, std::string("gmaster ") + id); }
    // Waits until node 1's master record of id reads want.
    bool master_is(const char* id, const std::string& want) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (master(id) == want) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

TEST_F(GLockE2E, ModesCrossNodesADeadlockHasOneVictimAndADeadNodesModesGo) {
    ASSERT_NO_FATAL_FAILURE(up());
    const std::string X = "2", S = "1", waited = "5", timed_out = "0";
    // Node 2 takes X from the master; node 3's S with no wait times out.
    ASSERT_EQ(c.command(2, std::string("glock 1 ") + A + " " + X + " -1"), "ok");
    EXPECT_EQ(result(2, 1), waited) << c.dump();
    EXPECT_EQ(master(A), "2=X ");
    ASSERT_EQ(c.command(3, std::string("glock 1 ") + A + " " + S + " 0"), "ok");
    EXPECT_EQ(result(3, 1), timed_out) << c.dump();
    EXPECT_EQ(c.command(3, "gunlock 1"), "ok");
    EXPECT_TRUE(master_is(A, "2=X ")) << master(A);

    // Each of nodes 2 and 3 holds one lock and asks for the other's.
    ASSERT_EQ(c.command(2, std::string("glock 2 ") + B + " " + X + " -1 " + C), "ok");
    ASSERT_EQ(c.command(3, std::string("glock 2 ") + C + " " + X + " -1 " + B), "ok");
    EXPECT_EQ(result(2, 2), waited + " held") << c.dump();
    EXPECT_EQ(result(3, 2), waited + " held") << c.dump();
    ASSERT_EQ(c.command(2, "gnext 2"), "ok");
    ASSERT_EQ(c.command(3, "gnext 2"), "ok");
    EXPECT_TRUE(master_is(B, "2=X w3:X ")) << master(B);
    EXPECT_TRUE(master_is(C, "3=X w2:X ")) << master(C);
    // Reporting passes on every node until the master picks a victim.
    std::string r2, r3;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < end) {
        for (int n : {2, 3, 1}) c.command(n, "gdlcheck");
        r2 = c.command(2, "glocked 2");
        r3 = c.command(3, "glocked 2");
        if (r2 != waited + " held" || r3 != waited + " held") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const std::string victim = "E" + std::to_string(ERR_DEADLOCK);
    // The victim gives its locks back as its wait ends, so the other's
    // grant may be read before the victim's answer: wait for that answer.
    const std::string waiting = waited + " held";
    if (r2 == waiting && r3 != waiting) r2 = result(2, 2, waiting);
    if (r3 == waiting && r2 != waiting) r3 = result(3, 2, waiting);
    ASSERT_TRUE(r2 == victim || r3 == victim) << r2 << " / " << r3 << c.dump();
    int other = r2 == victim ? 3 : 2;
    EXPECT_EQ(result(other, 2, waited + " held"), waited) << c.dump();
    EXPECT_EQ(c.command(2, "gunlock 2"), "ok");
    EXPECT_EQ(c.command(3, "gunlock 2"), "ok");

    // Node 3 waits for S behind node 2's X; node 2 dies; its X leaves the
    // master table and node 3 is granted.
    ASSERT_EQ(c.command(3, std::string("glock 3 ") + A + " " + S + " -1"), "ok");
    EXPECT_TRUE(master_is(A, "2=X w3:S ")) << master(A);
    c.signal(2, SIGKILL);
    ASSERT_TRUE(c.wait_text(1, "On node(2) dead done.", 120)) << c.dump();
    EXPECT_EQ(result(3, 3), waited) << c.dump();
    EXPECT_EQ(master(A), "3=S ");
    EXPECT_EQ(c.command(3, "gunlock 3"), "ok");
    EXPECT_EQ(master(A), "3=S ");  // node 3 keeps S after its last owner
    EXPECT_EQ(c.command(3, "halt"), "ok");
    for (int n : {1, 3}) EXPECT_EQ(c.wait_exit(n, 60), 3) << "node " << n << c.dump();
}

}  // namespace
