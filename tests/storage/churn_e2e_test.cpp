// Create/drop churn against the real server: sessions that each create a
// table, fill it, index it, query it and drop it, over and over, so that new
// stores keep taking the numbers and chunks of dropped ones. Every statement
// must answer (a read that waits longer than the deadline fails the test
// instead of hanging it), every answer must be right, and the server must
// stop on SIGTERM afterwards. For runs by hand, LM_CHURN_SECONDS and
// LM_CHURN_SESSIONS change the run (2 minutes, 8 sessions), LM_CHURN_INI
// adds lumo.ini lines and LM_CHURN_PLAIN keeps to create, fill, count and
// drop; the run prints its cycles and the installation's size.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"

namespace {

int env_int(const char* name, int dflt) {
    const char* v = getenv(name);
    return v && atoi(v) > 0 ? atoi(v) : dflt;
}

// A statement that has not answered within this long is taken as hung.
const int ANSWER_S = 90;

// Bytes the data files of the tree take on disk.
long long data_bytes(const std::string& root) {
    std::string dir = root + "/LHOME/DATA";
    long long n = 0;
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        struct stat st {};
        if (e->d_name[0] != '.' && stat((dir + "/" + e->d_name).c_str(), &st) == 0) n += st.st_size;
    }
    closedir(d);
    return n;
}

// Bytes of the whole installation (its LHOME).
long long tree_bytes(const std::string& root) {
    std::string cmd = "du -sb '" + root + "/LHOME' 2>/dev/null";
    long long n = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        if (fscanf(p, "%lld", &n) != 1) n = -1;
        pclose(p);
    }
    return n;
}

class ChurnE2E : public ServerTest {
  protected:
    ChurnE2E() : ServerTest("e2e_churn_") {}
};

struct Worker {
    int id = 0;
    long cycles = 0;
    std::string fault;  // the first wrong or missing answer
};

void churn(RDBC* r, Worker* w, std::chrono::steady_clock::time_point end, std::atomic<bool>* stop) {
    lm_test_attach_thread(0);
    struct Detach {
        ~Detach() { lm_test_detach_thread(); }
    } detach;
    if (!r) {
        w->fault = "no login";
        stop->store(true);
        return;
    }
    // Bounds every read of an answer.
    timeval tv{ANSWER_S, 0};
    setsockopt(r->sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bool plain = getenv("LM_CHURN_PLAIN") != nullptr;
    auto expect = [&](const std::string& sql, const std::string& want) {
        if (!w->fault.empty()) return;
        std::string got;
        try {
            got = run(r, sql);
        } catch (...) {
            got = "connection lost";  // the client library raises for a broken connection
        }
        if (got != want) w->fault = sql + " -> '" + got + "', want '" + want + "'";
    };
    while (w->fault.empty() && !stop->load() && std::chrono::steady_clock::now() < end) {
        std::string tab = "CH" + std::to_string(w->id) + "_" + std::to_string(w->cycles % 5);
        // Mostly small tables, every fourth one of many blocks.
        int rows = 20 + (int)((w->cycles * 7 + w->id) % 200) + (w->cycles % 4 == 3 ? 3000 : 0);
        expect("CREATE TABLE " + tab + " (K INT PRIMARY KEY, V VARCHAR(200), N INT)", "");
        // A tree of levels is at most 1024 deep: thousands of a thousand.
        std::string k = "(A.L * 1000 + B.L - 1000)";
        expect("INSERT INTO " + tab + " SELECT " + k + ", 'value ' || " + k + " || RPAD('x', 150, 'x'), MOD(" + k +
                   ", 7) FROM (SELECT LEVEL L FROM DUAL CONNECT BY LEVEL <= 4) A, "
                   "(SELECT LEVEL L FROM DUAL CONNECT BY LEVEL <= 1000) B WHERE " + k + " <= " + std::to_string(rows),
               "");
        expect("SELECT COUNT(*) FROM " + tab, std::to_string(rows));
        // LM_CHURN_PLAIN: create, fill, count and drop only (no index, so no
        // checkpoint of CREATE INDEX).
        if (!plain) {
            expect("CREATE INDEX " + tab + "_N ON " + tab + " (N)", "");
            expect("SELECT COUNT(*) FROM " + tab, std::to_string(rows));
            expect("SELECT COUNT(*) FROM " + tab + " WHERE N = 3", std::to_string(rows / 7 + (rows % 7 >= 3 ? 1 : 0)));
            std::string top;
            for (int i = 1; i <= rows; i++) top = std::max(top, "value " + std::to_string(i) + std::string(150, 'x'));
            expect("SELECT MAX(V) FROM (SELECT V FROM " + tab + " ORDER BY N, V DESC)", top);
            expect("UPDATE " + tab + " SET V = 'u' WHERE K <= 10", "");
            expect("SELECT V FROM " + tab + " WHERE K = 1", "u");
        }
        expect("DROP TABLE " + tab, "");
        if (w->fault.empty()) w->cycles++;
    }
    if (!w->fault.empty()) stop->store(true);
    dl_close(r);
}

TEST_F(ChurnE2E, DdlKeepsAnsweringWhileTablesComeAndGo) {
    int seconds = env_int("LM_CHURN_SECONDS", 120), sessions = env_int("LM_CHURN_SESSIONS", 8);
    const char* ini = getenv("LM_CHURN_INI");
    start(ini ? ini : "");
    long long first = tree_bytes(srv.root), first_data = data_bytes(srv.root);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::atomic<bool> stop{false};
    std::vector<Worker> workers((size_t)sessions);
    std::vector<std::thread> threads;
    for (int i = 0; i < sessions; i++) {
        workers[(size_t)i].id = i;
        threads.emplace_back(churn, connect(), &workers[(size_t)i], end, &stop);
    }
    for (auto& th : threads) th.join();
    long total = 0;
    for (auto& w : workers) {
        EXPECT_EQ(w.fault, "") << "session " << w.id << " after " << w.cycles << " cycles";
        total += w.cycles;
    }
    EXPECT_GT(total, 0);
    printf("churn: %d sessions, %d s, %ld cycles; installation %lld MB (data %lld MB) at the start, %lld MB (%lld MB) "
           "at the end\n",
           sessions, seconds, total, first >> 20, first_data >> 20, tree_bytes(srv.root) >> 20,
           data_bytes(srv.root) >> 20);
    // A server with a hung statement stays at "Stopping sessions...".
    EXPECT_GE(srv.stop(), 0) << "the server did not stop on SIGTERM";
}

// A dropped store keeps its chunk until a checkpoint passes the drop;
// the smooth checkpoints come 15 minutes later. Tables made and dropped in
// a batch must give their chunks back to the next batches long before that
// (a checkpoint comes when the dropped chunks would soon make the data
// space grow), so that after the first batch the data files stay as they
// are. Each batch drops about as many stores as the space has free chunks.
TEST_F(ChurnE2E, DroppedTablesGiveTheirChunksBack) {
    start();
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    const int batches = 3, tables = 50;
    long long first = 0;
    for (int b = 0; b < batches; b++) {
        long long before = data_bytes(srv.root);
        for (int i = 0; i < tables; i++) {
            std::string t = "RC" + std::to_string(i);
            ASSERT_EQ(run(r, "CREATE TABLE " + t + " (K INT, V VARCHAR(100))"), "");
            ASSERT_EQ(run(r, "INSERT INTO " + t + " SELECT LEVEL, RPAD('v', 90, 'w') FROM DUAL CONNECT BY LEVEL <= 200"),
                      "");
            ASSERT_EQ(run(r, "DROP TABLE " + t), "");
        }
        // The dropped stores are freed within a few checkpoint slots (10 s
        // each) and maintenance cycles (10 s) once the free chunks grow
        // scarce, not 15 minutes later. While the space has free chunks
        // enough (a batch after one that outran the checks on a loaded
        // machine and grew the space by a step), they wait, as they should,
        // until a later batch makes the chunks scarce. So each batch waits
        // here, bounded, for the stores to go or the space to grow, and the
        // growth check below is what a store that never comes back fails.
        std::string waiting;
        bool grew = false;
        for (int s = 0; s < 120; s++) {
            waiting = run(r, "SELECT DROPED_STO_N FROM SYS_RUN_INFO");
            grew = data_bytes(srv.root) > before;
            if (atoi(waiting.c_str()) < tables / 2 || grew) break;
            sleep(1);
        }
        ASSERT_FALSE(waiting.empty() || waiting[0] == 'E') << waiting;
        printf("batch %d: %s dropped stores wait, the space %s\n", b, waiting.c_str(), grew ? "grew" : "as it was");
        // The first batch may outrun the first check and grow the space.
        if (b == 0) first = data_bytes(srv.root);
    }
    long long last = data_bytes(srv.root);
    ASSERT_GT(first, 0);
    // A later batch may still outrun one check and take one growth step (the
    // space grows by 64 MB, when 8 or fewer free chunks are left); without
    // the reuse every batch grows it.
    EXPECT_LE(last - first, 64ll << 20) << "the data files grew by " << (last - first) / 1048576 << " MB";
}

// A cursor whose fetch fails (a division by zero in its select list) held a
// buffer of its table's first block; the failed request left that pin on
// its thread, where nothing released it. A writer of the block waited for
// ever; once the table was dropped and its store freed, so did the next
// store made on that chunk, zeroing the block under its group's mutex, and
// every DDL after it. Each answer is bounded here: a hang fails the test.
TEST_F(ChurnE2E, AFailedFetchLeavesNoPinBehind) {
    start();
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    timeval tv{ANSWER_S, 0};
    setsockopt(r->sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (const char* q : {"CREATE TABLE FP (K INT, V VARCHAR(50))",
                          "INSERT INTO FP SELECT LEVEL, 'v' FROM DUAL CONNECT BY LEVEL <= 20",
                          "DECLARE FC CURSOR FOR SELECT K, 10 / (K - 3) FROM FP", "OPEN FC"})
        ASSERT_EQ(run(r, q), "") << q;
    std::string got;
    for (int i = 0; i < 5 && got != "E19005"; i++) got = run(r, "FETCH FC");
    ASSERT_EQ(got, "E19005") << "the fetch of the third row divides by zero";
    // A writer of the fetched block, in the cursor's own session: the
    // cursor holds no buffer between statements, failed fetch or not.
    ASSERT_EQ(run(r, "DELETE FROM FP WHERE K = 1"), "");
    ASSERT_EQ(run(r, "CLOSE FC"), "");
    ASSERT_EQ(run(r, "DROP TABLE FP"), "");
    ASSERT_EQ(run(r, "CREATE TABLE FP2 (K INT)"), "");
    // The dropped store is freed once a checkpoint passes its drop.
    std::string waiting;
    for (int s = 0; s < 60; s++) {
        ASSERT_EQ(run(r, "INSERT INTO FP2 VALUES (" + std::to_string(s) + ")"), "");  // redo to checkpoint
        ASSERT_EQ(run(r, "CHECKPOINT"), "");
        waiting = run(r, "SELECT DROPED_STO_N FROM SYS_RUN_INFO");
        if (waiting == "0") break;
        sleep(1);
    }
    ASSERT_EQ(waiting, "0");
    // The freed store is the next one made (the free list is a stack).
    ASSERT_EQ(run(r, "CREATE TABLE FP3 (K INT)"), "");
    ASSERT_EQ(run(r, "CREATE INDEX FP3_K ON FP3 (K)"), "");
    ASSERT_EQ(run(r, "INSERT INTO FP3 VALUES (1)"), "");
    EXPECT_EQ(run(r, "SELECT COUNT(*) FROM FP3 WHERE K = 1"), "1");
}

}  // namespace
