// Copies that disagree with what their records say, on three real servers:
// a copy a node's rollback changed and marked invalid there, its change
// number still its major's, is never taken as valid again. At the cluster's
// cold start it stays invalid and is repaired from its major; so is a copy
// valid there and level with its major whose rows differ; every node
// reads the rows written, SYS_GSTORES shows the repair's progress through
// any node, and the copies are compared when the cluster has stopped; a
// copy invalid there that its record holds valid is repaired while its
// table is written, and is not elected major when its major dies (the store
// waits for the major's node); so is a copy that lost one change and
// stays valid there, which finds itself short under the writes; an older
// major is not elected while the major elected after it is away; a key's
// copy invalid there that its record holds valid is not read through the
// key on its node, which reads its own copies, until it is repaired. A
// store creation or a let split the active master's death cut short leaves
// no second local store of one global store on any node; split requests
// for a let whose split is under way do not hold the master's task threads;
// while a split is held, a node's first load of the table fails at the
// statement's lock time-out and a requester whose client cancels leaves no
// row behind.
// A read that took
// its clock before a copy shipped whole was stamped reads the major, with
// copy reads off and on.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "runtime/test_hooks.h"
#include "tests/support/cluster/cluster_e2e.h"
#include "tests/support/test_files.h"
#include "tests/support/wire_request.h"

namespace {

// The cases of a kind keep one cluster between them: each case's
// tables are its own, its log checks look at what was written since it
// began, and it ends with every node stopped cleanly by the comparison; the
// next case starts the nodes again from their trees.
class ClusterCopiesE2E : public ClusterE2E {
  protected:
    static LoopCluster* kept;
    ClusterCopiesE2E() : ClusterE2E(kept, true) {}
    static void TearDownTestSuite() { end_shared(kept); }
    // The kinds: node 1 the only master (its cases kill no node); nodes 1
    // and 2 masters (its cases cut work in flight by a node's death, then
    // start it again), the same extra settings sharing a cluster.
    void one_master() { ASSERT_NO_FATAL_FAILURE(cluster_as({}, "")); }
    void two_masters(const std::string& extra = "") {
        ASSERT_NO_FATAL_FAILURE(
            cluster_as(std::vector<std::string>{"MSQW", "MSQW", "SQW"}, "node_dead_delay = 1;\r\n" + extra));
    }
    // The store dumper's spoiling of node n's copy of global store g, run
    // in that node's stopped tree (keep_state: the copy stays valid there):
    // its output.
    std::string spoil(int n, const std::string& g, bool keep_state = false) {
        const char* bin = getenv("LM_BIN_DIR");
        if (!bin) return "LM_BIN_DIR is not set";
        const std::string root = c.nodes[(size_t)n - 1]->srv.root;
        const std::string cmd = "cp '" + std::string(bin) + "/cluster_store_dump' '" + root +
                                "/BIN/store_spoil' && cd '" + root + "' && " + (keep_state ? "LM_SPOIL_KEEP_STATE=1 " : "") + "LM_SPOIL_GSTO=" + g +
                                " timeout 300 ./BIN/store_spoil --child '-D" + root + "' 2>&1; rm -f '" + root +
                                "/BIN/store_spoil'";
        std::string out;
        if (FILE* f = popen(cmd.c_str(), "r")) {
            char line[512];
            while (fgets(line, sizeof line, f)) out += line;
            pclose(f);
        }
        return out;
    }
    // The node holding a copy of global store g in state want (2 a plain
    // copy, 1 the major), 0 if none.
    int plain_copy_node(const std::string& g, int want = 2) {
        for (const auto& f : wire_split_rows(rows(1, "SHOW GSTORES"))) {
            if (f.size() != 12 || f[0] != g) continue;
            int sta = atoi(f[4].c_str());
            for (int k = 0; k < atoi(f[5].c_str()) && k < 3; k++)
                if ((sta >> (2 * k) & 3) == want) return atoi(f[6 + k].c_str());
        }
        return 0;
    }
    // The global store of table t's primary key let and the node holding
    // its plain copy (both asserted found).
    void primary_key_copy(const char* t, std::string& gi, int& ni) {
        gi = rows(1, std::string("SELECT I.GSTO_NO FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID AND "
                                 "T.TABLE_NAME = '") + t + "' AND I.IS_PRIMARY");
        ASSERT_GT(gi.size(), 1u) << gi;
        gi.pop_back();  // the row's ';'
        ni = plain_copy_node(gi);
        ASSERT_NE(ni, 0) << rows(1, "SHOW GSTORES");
    }
    // Kills node n and waits until the other nodes have handled this death
    // (their consoles tell every earlier one as well).
    void kill_node(int n) {
        const std::string done = "On node(" + std::to_string(n) + ") dead done.";
        auto times = [&](int k) {
            const std::string out = c.out(k);
            size_t m = 0;
            for (size_t at = out.find(done); at != std::string::npos; at = out.find(done, at + 1)) m++;
            return m;
        };
        size_t before[4] = {};
        for (int k = 1; k <= 3; k++)
            if (k != n) before[k] = times(k);
        c.signal(n, SIGKILL);
        c.wait_exit(n, 60);
        for (int k = 1; k <= 3; k++) {
            if (k == n) continue;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (times(k) <= before[k] && std::chrono::steady_clock::now() < end) usleep(50 * 1000);
            ASSERT_GT(times(k), before[k]) << "node " << k << " did not handle node " << n << "'s death\n" << c.dump();
        }
    }
    // Sets MAX_SHAKE_TIME in node n's cluster.ini (as the node last wrote
    // it) to secs; false when the file holds none.
    bool set_shake(int n, int secs) {
        const std::string path = c.nodes[(size_t)n - 1]->srv.root + "/SETUP/cluster.ini";
        std::string ini = read_file(path, "");
        const std::string key = "MAX_SHAKE_TIME=";
        size_t at = ini.find(key);
        if (at == std::string::npos) return false;
        size_t from = at + key.size(), to = from;
        while (to < ini.size() && ini[to] == ' ') to++;
        while (to < ini.size() && ini[to] >= '0' && ini[to] <= '9') to++;
        if (to == from) return false;
        ini.replace(from, to - from, std::to_string(secs));
        write_file(path, ini);
        return true;
    }
    // Starts node n again from its own installation beside the other two.
    void restart(int n) {
        c.fresh = false;
        if (n == 1)
            up({1}, 240, {2, 3});
        else if (n == 2)
            up({2}, 240, {1, 3});
        else
            up({3}, 240, {1, 2});
    }
    // The one-master cluster whose every node takes the test hook var (its
    // file root/file, hook[k]) and table t (ID INT PRIMARY KEY, V INT) of
    // rows first to last with 3 copies: its global store g and the node n
    // of its plain copy.
    void hooked_table(const char* var, const char* file, const std::string& t, std::string* hook, std::string& g,
                      int& n, int first = 1, int last = 40) {
        ASSERT_NO_FATAL_FAILURE(one_master());
        for (int k = 1; k <= 3; k++) {
            hook[k] = c.nodes[(size_t)k - 1]->srv.root + "/" + file;
            c.nodes[(size_t)k - 1]->srv.env.push_back(std::string(var) + "=" + hook[k]);
        }
        ASSERT_NO_FATAL_FAILURE(boot());
        ok(1, "CREATE TABLE " + t + " (ID INT PRIMARY KEY, V INT) COPY NUMBER 3");
        std::string values;
        for (int i = first; i <= last; i++) values += (i > first ? ",(" : "(") + std::to_string(i) + ", 1)";
        ok(1, "INSERT INTO " + t + " VALUES " + values);
        g = rows(1, "SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'");
        ASSERT_FALSE(g.empty());
        g.pop_back();  // the row's ';'
        std::string why;
        ASSERT_TRUE(copies_valid(1, 120, &why)) << why;
        n = plain_copy_node(g);
        ASSERT_NE(n, 0) << rows(1, "SHOW GSTORES");
    }
    // Writes into t through node 1, one row a commit from id first on,
    // every 50 ms until end(): the rows acknowledged, the first error.
    struct Writer {
        RDBC* w = nullptr;
        std::atomic<bool> stop{false};
        std::atomic<int> acked{0};
        std::string error;
        std::thread th;
        void begin(RDBC* session, const std::string& t, int first = 41) {
            w = session;
            th = std::thread([this, t, first] {
                for (int id = first; !stop; id++) {
                    std::string e;
                    try {
                        e = wire_error(wire_call(w, "INSERT INTO " + t + " VALUES (" + std::to_string(id) + ", 1)"));
                    } catch (...) {
                        e = "<session closed>";
                    }
                    if (!e.empty()) {
                        error = e;
                        break;
                    }
                    acked++;
                    usleep(50 * 1000);
                }
            });
        }
        // Two seconds more of writes, then the end.
        void end() {
            usleep(2 * 1000 * 1000);
            stop = true;
            if (th.joinable()) th.join();
            if (w) dl_close(w);
            w = nullptr;
        }
        ~Writer() {
            stop = true;
            if (th.joinable()) th.join();
            if (w) dl_close(w);
        }
    };
    // Sets a setting of every node through node 1, once every node's
    // settings file says so (node 1 reads its own at its next start).
    void set_everywhere(const std::string& name, const std::string& value) {
        ok(1, "SET " + name + " TO " + value);
        const std::string line = name + " = " + value + ";";
        for (int k = 1; k <= 3; k++) {
            const std::string ini = c.nodes[(size_t)k - 1]->srv.root + "/SETUP/lumo.ini";
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (read_file(ini, "").find(line) == std::string::npos && std::chrono::steady_clock::now() < end)
                usleep(50 * 1000);
            ASSERT_NE(read_file(ini, "").find(line), std::string::npos) << "node " << k;
        }
    }
    // Waits, at most 60 s, until the hook's file says word; what it says.
    static std::string hook_says(const std::string& path, const std::string& word) {
        std::string said;
        for (int i = 0; i < 600 && said != word; i++) {
            said = read_file(path);
            if (said != word) usleep(100 * 1000);
        }
        return said;
    }
    // Once the copies of t are valid: rows 1 to total on every node, by a
    // full scan, by the key and distinct, and a REPEATABLE READ sum of V
    // (1 a row); then the store comparator over every copy.
    void rows_everywhere(const std::string& t, int total) {
        std::string why;
        ASSERT_TRUE(copies_valid(1, 120, &why)) << why << "\n" << c.dump();
        const std::string n = std::to_string(total);
        for (int k = 1; k <= 3; k++) {
            SCOPED_TRACE("node " + std::to_string(k));
            EXPECT_EQ(rows(k, "SELECT COUNT(*) FROM " + t), n + ";");
            EXPECT_EQ(rows(k, "SELECT COUNT(*) FROM " + t + " WHERE ID > 0"), n + ";");
            EXPECT_EQ(rows(k, "SELECT COUNT(*), MIN(ID), MAX(ID) FROM (SELECT DISTINCT ID FROM " + t + ")"),
                      n + ",1," + n + ";");
            EXPECT_EQ(snapshot_sum(k, t), n + ";");
        }
        stop_and_compare();
    }
    // Round r of node 1's death and return with reads through it (below).
    void read_while_shipped(int r);
};
LoopCluster* ClusterCopiesE2E::kept = nullptr;

// A second table's plain copy is spoiled in its rows only: valid there,
// its change number its major's. The master's check reads the quiet copies
// whole and finds it apart from its major at two passes in a row, makes it
// invalid, and the repair ships the major over it.
TEST_F(ClusterCopiesE2E, ACopyInvalidByItsOwnStateOrApartInItsRowsIsRepaired) {
    ASSERT_NO_FATAL_FAILURE(one_master());
    ASSERT_NO_FATAL_FAILURE(boot());
    std::string g[2], want[2], all[2];
    int n[2];
    std::string why;
    for (int t = 0; t < 2; t++) {
        const std::string name = t ? "CP2" : "CP1";
        ok(1, "CREATE TABLE " + name + " (ID INT, V VARCHAR(20)) COPY NUMBER 3");
        std::string values;
        for (int i = 0; i < 40; i++)
            values += (i ? ",(" : "(") + std::to_string(i) + ", 'row " + std::to_string(i) + "')";
        ok(1, "INSERT INTO " + name + " VALUES " + values);
        all[t] = "SELECT ID, V FROM " + name + " ORDER BY ID";
        want[t] = rows(1, all[t]);
        ASSERT_NE(want[t].find("39,row 39;"), std::string::npos) << want[t];
        g[t] = rows(1, "SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = '" + name + "'");
        ASSERT_FALSE(g[t].empty());
        g[t].pop_back();  // the row's ';'
        ASSERT_TRUE(copies_valid(1, 120, &why)) << why;
        n[t] = plain_copy_node(g[t]);
        ASSERT_NE(n[t], 0) << rows(1, "SHOW GSTORES");
    }

    ASSERT_NO_FATAL_FAILURE(halt());
    for (int t = 0; t < 2; t++) {
        const std::string spoiled = spoil(n[t], g[t], t == 1);
        ASSERT_NE(spoiled.find("SPOILED "), std::string::npos) << spoiled;
    }
    c.fresh = false;
    ASSERT_NO_FATAL_FAILURE(up({1, 2, 3}));

    // The spoiled copies are repaired (bounded waits); every node reads the
    // rows written.
    ASSERT_TRUE(copies_valid(1, 180, &why)) << why << "\n" << c.dump();
    const std::string apart = "gstore " + g[1] + ": copy (" + std::to_string(n[1]);
    // Found apart, then shipped over: the repair's trace comes after both.
    bool found = false, shipped = false;
    for (int i = 0; i < 180 * 4 && !shipped; i++) {
        const std::string trace = new_log(1, "TRACE.LOG");
        size_t at = trace.find(apart);
        found = at != std::string::npos && trace.find("held valid is rows apart from its major's", at) != std::string::npos;
        shipped = found && trace.find("Repaire gstore " + g[1] + " from", at) != std::string::npos;
        if (!shipped) usleep(250 * 1000);
    }
    EXPECT_TRUE(found) << "the copy spoiled in its rows was not found apart\n" << c.dump();
    EXPECT_TRUE(shipped) << "the copy spoiled in its rows was not repaired\n" << c.dump();
    ASSERT_TRUE(copies_valid(1, 180, &why)) << why << "\n" << c.dump();
    for (int t = 0; t < 2; t++)
        for (int k = 1; k <= 3; k++) EXPECT_EQ(rows(k, all[t]), want[t]) << "node " << k;
    // Its repair shows through every node: tried (a clock), nothing waiting.
    for (int t = 0; t < 2; t++) {
        for (int k = 1; k <= 3; k++)
            EXPECT_EQ(rows(k, "SELECT CAST(REP_FLAG AS INT) FROM SYS_GSTORES WHERE GSTO_NO = " + g[t] +
                                  " AND REP_CLOCK > 0"),
                      "0;")
                << "node " << k << "\n" << c.dump();
        EXPECT_NE(new_log(1, "TRACE.LOG").find("Repaire gstore " + g[t] + " from"), std::string::npos);
    }
    stop_and_compare();
}

// A replica change fails on a plain copy, which marks itself invalid, and
// its notice to the master is lost (as when the master dies before it reads
// it): the record still holds the copy valid. The table is written all
// along through node 1. The master's check finds the copy invalid there at
// two passes in a row and has it repaired, although the change numbers
// moved between the passes (a finding that had to repeat them left such a
// copy invalid for as long as the writes went on); then the copies,
// COUNT(*) and the sums agree.
TEST_F(ClusterCopiesE2E, ACopyInvalidThereIsRepairedWhileItsTableIsWritten) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    std::string hook[4], g;
    int n = 0;
    ASSERT_NO_FATAL_FAILURE(hooked_table("LM_TEST_COPY_FAIL_UNTOLD", "copy_fail", "CW", hook, g, n));
    const std::string local_state = "SELECT STORE_STA FROM SYS_STORES WHERE GSTO_NO = " + g + " AND DELAY_DROP = 0";

    // The writes through node 1, one row a commit from 41 on.
    Writer wr;
    RDBC* w = login(1);
    ASSERT_NE(w, nullptr) << c.dump();
    wr.begin(w, "CW");
    write_file(hook[n], g);
    EXPECT_EQ(hook_says(hook[n], "untold"), "untold") << "no change to node " << n << "'s copy failed";
    unlink(hook[n].c_str());
    const std::string invalid = rows(n, local_state);
    const auto failed_at = std::chrono::steady_clock::now();
    const int before = wr.acked;
    // Repaired while the writes go on: the copy valid in its own state
    // again (bounded), the repair traced on the master.
    std::string state = invalid;
    for (int i = 0; i < 180 * 4 && (state == invalid || state == "3;"); i++) {
        usleep(250 * 1000);
        state = rows(n, local_state);
    }
    const int during = wr.acked - before;
    printf("copies figures: a copy invalid there, its record valid, repaired %.1f s after its failed change, %d "
           "rows written meanwhile\n",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - failed_at).count(), during);
    wr.end();
    EXPECT_EQ(invalid, "3;") << "node " << n << "'s copy did not mark itself invalid";
    EXPECT_TRUE(state == "1;" || state == "2;") << "node " << n << "'s copy is still " << state << "\n" << c.dump();
    EXPECT_EQ(wr.error, "");
    EXPECT_GT(during, 20) << "the table was not written while the copy was repaired";
    EXPECT_NE(new_log(1, "TRACE.LOG").find("held valid is invalid there"), std::string::npos) << c.dump();
    rows_everywhere("CW", 40 + wr.acked);
}

// One row insert to a plain copy of a table and one key insert to a plain
// copy of its key are lost on their way (acknowledged, not applied, the
// copies still valid there), while a row a commit goes on being written:
// each copy is one change short for good, yet under the writes its change
// number passes, at every check, what its major had at the last, as a copy
// merely behind does. The table's copy finds itself out of step at the
// next row its major appends to the lost row's block (named a slot after
// the copy's next), or, when the lost row was its block's last, short at
// the changes it takes after; the key's copy finds itself short (through
// the splits of its last leaf). Each marks itself invalid there and is
// repaired while the writes go on; every row written is read through every
// node, by the key too. The lost key (row 1) lies in the key's first leaf
// and the writes go to its last, so no later change trips on the missing
// entry.
TEST_F(ClusterCopiesE2E, ACopyThatLostOneChangeIsRepairedWhileItsTableIsWritten) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    std::string hook[4], g;
    int n = 0;
    const int last = 2000;
    ASSERT_NO_FATAL_FAILURE(hooked_table("LM_TEST_COPY_DROP_ONE", "copy_drop", "CD", hook, g, n, 2, last));
    std::string gi;
    int ni = 0;
    ASSERT_NO_FATAL_FAILURE(primary_key_copy("CD", gi, ni));
    struct Lost {
        const char* what;
        std::string g;
        int node;
        bool rows;  // a row store: its next row may find it out at once
        std::string state, right_after;
        bool went_invalid = false;
        double secs = 0;
        size_t trace_at = 0;  // where its node's trace stood before the loss
        // Where its node's trace, from at on, says it found itself short or
        // out of step.
        bool found_out(const std::string& trace, size_t at) const {
            return trace.find("of gstore " + g + " short of its major's changes", at) != std::string::npos ||
                   (rows && trace.find("of gstore " + g + " not in step with its major", at) != std::string::npos);
        }
    } lost[] = {{"the table's copy", g, n, true}, {"the key's copy", gi, ni, false}};
    for (Lost& l : lost) {
        l.state = "SELECT STORE_STA FROM SYS_STORES WHERE GSTO_NO = " + l.g + " AND DELAY_DROP = 0";
        l.trace_at = c.log(l.node, "TRACE.LOG").size();
    }

    // The key of row 1 is lost on the key's copy before the writes begin.
    write_file(hook[ni], gi);
    ok(1, "INSERT INTO CD VALUES (1, 1)");
    EXPECT_EQ(hook_says(hook[ni], "dropped"), "dropped") << "no key change to node " << ni << "'s copy was dropped";
    unlink(hook[ni].c_str());
    lost[1].right_after = rows(ni, lost[1].state);
    const auto key_at = std::chrono::steady_clock::now();

    Writer wr;
    RDBC* w = login(1);
    ASSERT_NE(w, nullptr) << c.dump();
    wr.begin(w, "CD", last + 1);
    write_file(hook[n], g);
    EXPECT_EQ(hook_says(hook[n], "dropped"), "dropped") << "no change to node " << n << "'s copy was dropped";
    unlink(hook[n].c_str());
    const auto row_at = std::chrono::steady_clock::now();
    const int before = wr.acked;
    lost[0].right_after = rows(n, lost[0].state);
    // Each still valid there just after, then invalid there (it found
    // itself short), then valid again once shipped; bounded. The invalid
    // state may last less than a look's interval (the repair can follow
    // within the second): the copy's own trace of it counts as seen.
    std::string now[2] = {lost[0].right_after, lost[1].right_after};
    auto done = [&](int k) { return lost[k].went_invalid && (now[k] == "1;" || now[k] == "2;"); };
    for (int i = 0; i < 240 * 4 && !(done(0) && done(1)); i++) {
        usleep(250 * 1000);
        for (int k = 0; k < 2; k++) {
            if (done(k)) continue;
            now[k] = rows(lost[k].node, lost[k].state);
            lost[k].went_invalid |=
                now[k] == "3;" || lost[k].found_out(c.log(lost[k].node, "TRACE.LOG"), lost[k].trace_at);
            if (done(k))
                lost[k].secs =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - (k ? key_at : row_at)).count();
        }
    }
    const int during = wr.acked - before;
    printf("copies figures: a copy that lost one change, repaired %.1f s after it (a key's copy: %.1f s), %d rows "
           "written meanwhile\n",
           lost[0].secs, lost[1].secs, during);
    wr.end();
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(lost[k].what);
        // Valid just after the loss; the table's copy may already have met
        // the next row of the lost row's block.
        EXPECT_TRUE(lost[k].right_after == "2;" || (lost[k].rows && lost[k].right_after == "3;"))
            << "node " << lost[k].node << "'s copy was not left valid by the lost change: " << lost[k].right_after;
        EXPECT_TRUE(lost[k].went_invalid) << "node " << lost[k].node << "'s copy never found itself short\n" << c.dump();
        EXPECT_TRUE(now[k] == "1;" || now[k] == "2;") << "node " << lost[k].node << "'s copy is still " << now[k];
        EXPECT_TRUE(lost[k].found_out(new_log(lost[k].node, "TRACE.LOG"), 0));
    }
    EXPECT_EQ(wr.error, "");
    EXPECT_GT(during, 400) << "the table was not written while the copies were repaired";
    rows_everywhere("CD", last + wr.acked);
}

// A key's insert fails on a plain copy of the key's let, which marks itself
// invalid there and acknowledges, and its notice to the master is lost:
// the record still holds the copy valid. That node reads its own copies
// (enable_read_copy2): a read through the key there, by one key, a range,
// a list of keys and in key order, answers as the major copy, not as the
// copy that missed the key; once the master's check has the copy repaired
// every node answers so and every copy is equal.
TEST_F(ClusterCopiesE2E, AnIndexReadPassesALetCopyInvalidThereForTheMajor) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    std::string hook[4], g;
    int n = 0;
    ASSERT_NO_FATAL_FAILURE(hooked_table("LM_TEST_COPY_FAIL_UNTOLD", "copy_fail", "CK", hook, g, n, 1, 2000));
    std::string gi;
    int ni = 0;
    ASSERT_NO_FATAL_FAILURE(primary_key_copy("CK", gi, ni));
    // Copy reads, and the key for each read below.
    ASSERT_NO_FATAL_FAILURE(set_everywhere("enable_read_copy2", "true"));
    ASSERT_NO_FATAL_FAILURE(set_everywhere("iscan_ini_cost", "-10000"));
    const struct {
        const char* sql;
        const char* want;  // rows 1 to 2001, V = 1
    } reads[] = {
        {"SELECT COUNT(*), SUM(V) FROM CK WHERE ID = 2001", "1,1;"},
        {"SELECT COUNT(*), SUM(ID) FROM CK WHERE ID BETWEEN 1995 AND 2005", "7,13986;"},
        {"SELECT ID FROM CK WHERE ID IN (3, 2001, 5000) ORDER BY ID", "3;2001;"},
        {"SELECT ID FROM CK WHERE ID > 1998 ORDER BY ID DESC", "2001;2000;1999;"},
    };
    for (const auto& r : reads)
        EXPECT_NE(rows(ni, "EXPLAIN " + std::string(r.sql)).find("BtIdxScan"), std::string::npos) << r.sql;

    write_file(hook[ni], gi);
    ok(1, "INSERT INTO CK VALUES (2001, 1)");
    EXPECT_EQ(hook_says(hook[ni], "untold"), "untold") << "no key change to node " << ni << "'s copy failed";
    unlink(hook[ni].c_str());
    const std::string state = "SELECT STORE_STA FROM SYS_STORES WHERE GSTO_NO = " + gi + " AND DELAY_DROP = 0";
    EXPECT_EQ(rows(ni, state), "3;") << "node " << ni << "'s copy did not mark itself invalid";
    for (const auto& r : reads) EXPECT_EQ(rows(ni, r.sql), r.want) << "node " << ni << ", its copy invalid: " << r.sql;

    // Repaired (bounded): valid there again, then every node reads the key.
    std::string now = rows(ni, state);
    for (int i = 0; i < 180 * 4 && now != "1;" && now != "2;"; i++) {
        usleep(250 * 1000);
        now = rows(ni, state);
    }
    EXPECT_TRUE(now == "1;" || now == "2;") << "node " << ni << "'s copy is still " << now << "\n" << c.dump();
    for (int k = 1; k <= 3; k++)
        for (const auto& r : reads) EXPECT_EQ(rows(k, r.sql), r.want) << "node " << k << ": " << r.sql;
    ASSERT_NO_FATAL_FAILURE(set_everywhere("enable_read_copy2", "false"));
    ASSERT_NO_FATAL_FAILURE(set_everywhere("iscan_ini_cost", "200"));
    stop_and_compare();
}

// Node 1, the active master, stops a new record's creation once its three
// copies are made, before its partner (node 2) hears of the number, and is
// killed there. Node 2 takes over and gives the same number to the next
// creation in the group: the stores the cut creation left on nodes 2 and 3
// are left-overs no record names, dropped as the new copies are made. The
// comparator fails a node that holds two local stores of one global store.
// While the creation is stopped, no group mutex is held: a load through
// node 2 appends stores behind its number, which stays free on both masters
// (the partner's records follow the appends where the master's list had
// them), and the load's rows are on every copy after the take-over.
TEST_F(ClusterCopiesE2E, ACreationCutShortByTheMastersDeathLeavesNoSecondStore) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    ASSERT_NO_FATAL_FAILURE(two_masters());
    c.nodes[1]->srv.args = {"--key-signal=a"};
    const std::string pause = c.nodes[0]->srv.root + "/create_pause";
    c.nodes[0]->srv.env.push_back("LM_TEST_GSTORE_CREATE_PAUSE=" + pause);
    ASSERT_NO_FATAL_FAILURE(boot());
    ok(3, "CREATE TABLE CS0 (ID INT) COPY NUMBER 3");
    ok(3, "CREATE TABLE CSA (ID INT, V VARCHAR(200)) COPY NUMBER 3");

    // The creation through node 3, paused on node 1 with its copies made.
    RDBC* r3 = login(3);
    ASSERT_NE(r3, nullptr) << c.dump();
    write_file(pause, "pause");
    std::atomic<bool> done{false};
    std::string cut_error = "<not done>";
    std::thread th([&] {
        try {
            cut_error = wire_error(wire_call(r3, "CREATE TABLE CS1 (ID INT, V VARCHAR(20)) COPY NUMBER 3"));
        } catch (...) {
            cut_error = "<session closed>";
        }
        done = true;
    });
    bool paused = false;
    for (int i = 0; i < 600 && !paused; i++) {
        paused = read_file(pause) == "paused";
        if (!paused) usleep(100 * 1000);
    }
    EXPECT_TRUE(paused) << c.dump();
    // 10,000 rows of 200 bytes: several stores of 1 MB appended meanwhile.
    std::atomic<bool> loaded{false};
    std::string load_error = "<not done>";
    std::thread loader([&] {
        load_error = run(2, "INSERT INTO CSA SELECT (A.L - 1) * 100 + B.L, RPAD('a', 200, 'b') FROM (SELECT LEVEL L "
                            "FROM DUAL CONNECT BY LEVEL <= 100) A, (SELECT LEVEL L FROM DUAL CONNECT BY LEVEL <= 100) B");
        loaded = true;
    });
    for (int i = 0; i < 600 && !loaded; i++) usleep(100 * 1000);
    EXPECT_TRUE(loaded) << "the load waited for the stopped creation\n" << c.dump();
    if (loaded) {
        EXPECT_EQ(load_error, "") << c.dump();
    }
    ASSERT_NO_FATAL_FAILURE(kill_node(1));
    unlink(pause.c_str());
    for (int i = 0; i < 1200 && !done; i++) usleep(100 * 1000);
    if (!done) {
        ADD_FAILURE() << "the cut creation did not end\n" << c.dump();
        c.signal(3, SIGKILL);
    }
    th.join();
    loader.join();
    dl_close(r3);
    // Its statement failed or went on with the new master: either way the
    // next creations take the numbers the dead master had begun to use.
    printf("the cut creation answered: %s\n", cut_error.empty() ? "done" : cut_error.c_str());
    for (const char* t : {"CS2", "CS3", "CS4"}) {
        ok(2, std::string("CREATE TABLE ") + t + " (ID INT, V VARCHAR(20)) COPY NUMBER 3");
        ok(2, std::string("INSERT INTO ") + t + " VALUES (1, 'a'), (2, 'b')");
    }
    EXPECT_NE(new_log(2, "TRACE.LOG").find("a left-over of the number's earlier creation"), std::string::npos)
        << c.dump();

    ASSERT_NO_FATAL_FAILURE(restart(1));
    for (int k = 1; k <= 3; k++) {
        EXPECT_EQ(rows(k, "SELECT COUNT(*) FROM CS4"), "2;") << "node " << k;
        EXPECT_EQ(rows(k, "SELECT COUNT(*), SUM(ID) FROM CSA"), "10000,50005000;") << "node " << k;
    }
    stop_and_compare();
}


// A table of two copies: a replica change fails on its plain copy, which
// marks itself invalid there, and the copy's notice to the master is lost,
// so its record still holds it valid; the row so missed was acknowledged.
// Then the major's node is killed. The surviving copy misses that row: it
// is not elected (electing it lost the acknowledged row, and the repair
// then shipped it over the major once its node was back), and the store
// answers that it is switching until the major's node returns; then that
// copy, which says it is the major there, is elected and the other one
// repaired from it. Every acknowledged row is read through every node.
TEST_F(ClusterCopiesE2E, ACopyInvalidThereIsNotElectedWhenItsMajorDies) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    ASSERT_NO_FATAL_FAILURE(two_masters());
    std::string hook[4];
    for (int k = 1; k <= 3; k++) {
        hook[k] = c.nodes[(size_t)k - 1]->srv.root + "/copy_fail";
        c.nodes[(size_t)k - 1]->srv.env.push_back("LM_TEST_COPY_FAIL_UNTOLD=" + hook[k]);
    }
    c.nodes[1]->srv.args = {"--key-signal=a"};
    ASSERT_NO_FATAL_FAILURE(boot());
    ok(1, "CREATE TABLE CE (ID INT, V INT) COPY NUMBER 2");
    std::string values;
    for (int i = 1; i <= 40; i++) values += (i > 1 ? ",(" : "(") + std::to_string(i) + ", " + std::to_string(i) + ")";
    ok(1, "INSERT INTO CE VALUES " + values);
    std::string g = rows(1, "SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = 'CE'");
    ASSERT_FALSE(g.empty());
    g.pop_back();  // the row's ';'
    std::string why;
    ASSERT_TRUE(copies_valid(1, 120, &why)) << why;
    const int major = plain_copy_node(g, 1), copy = plain_copy_node(g, 2);
    ASSERT_TRUE(major && copy) << rows(1, "SHOW GSTORES");
    const int via = major == 1 ? (copy == 2 ? 3 : 2) : 1;  // a survivor that holds no copy of CE when it can

    // Row 41 fails on the copy, untold; rows 41 and 42 are acknowledged.
    write_file(hook[copy], g);
    ok(via, "INSERT INTO CE VALUES (41, 41)");
    std::string told;
    for (int i = 0; i < 300 && told != "untold"; i++) {
        told = read_file(hook[copy]);
        if (told != "untold") usleep(100 * 1000);
    }
    ASSERT_EQ(told, "untold") << "no change to node " << copy << "'s copy failed";
    unlink(hook[copy].c_str());
    ok(via, "INSERT INTO CE VALUES (42, 42)");
    EXPECT_EQ(rows(copy, "SELECT STORE_STA FROM SYS_STORES WHERE GSTO_NO = " + g + " AND DELAY_DROP = 0"), "3;");

    ASSERT_NO_FATAL_FAILURE(kill_node(major));
    // No copy of the store may serve: it is switching, and no row is lost.
    const std::string during = rows(via, "SELECT COUNT(*), SUM(V) FROM CE WHERE ID > 0");
    printf("with the major's node dead, CE answers: %s\n", during.c_str());
    EXPECT_NE(during.find("19198"), std::string::npos) << during << "\n" << c.dump();
    EXPECT_NE(new_log(major == 1 ? 2 : 1, "TRACE.LOG").find("no copy valid there gsto_no:" + g),
              std::string::npos)
        << c.dump();

    close_all();  // the sessions on the killed node are gone
    ASSERT_NO_FATAL_FAILURE(restart(major));
    ASSERT_TRUE(copies_valid(via, 180, &why)) << why << "\n" << c.dump();
    EXPECT_NE(new_log(major == 1 ? 2 : 1, "TRACE.LOG")
                  .find("gstore " + g + ": no major; copy (" + std::to_string(major) + ","),
              std::string::npos)
        << "the major's copy was not elected when its node was back\n" << c.dump();
    for (int k = 1; k <= 3; k++) {
        SCOPED_TRACE("node " + std::to_string(k));
        EXPECT_EQ(rows(k, "SELECT COUNT(*) FROM CE"), "42;");
        EXPECT_EQ(rows(k, "SELECT COUNT(*), MIN(ID), MAX(ID) FROM (SELECT DISTINCT ID FROM CE WHERE ID > 0)"),
                  "42,1,42;");
        EXPECT_EQ(snapshot_sum(k, "CE"), "903;");
    }
    stop_and_compare();
}

// Node 1, the active master, stops a split of a primary key's let once the
// let's new copies (its image, under the let's own number) are made, and is
// killed there. Node 2 takes over; the inserts go on through node 3 until
// the same let splits again under node 2. The image copies the cut split
// left on nodes 2 and 3 are named by no record: they are dropped once the
// new split is saved (before, they stayed beside the let's copies until the
// check for unnamed copies, ten minutes on, and a clean stop kept them).
TEST_F(ClusterCopiesE2E, ALetSplitCutShortByTheMastersDeathLeavesNoSecondStore) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    ASSERT_NO_FATAL_FAILURE(two_masters());
    c.nodes[1]->srv.args = {"--key-signal=a"};
    const std::string pause = c.nodes[0]->srv.root + "/split_pause";
    c.nodes[0]->srv.env.push_back("LM_TEST_LET_SPLIT_PAUSE=" + pause);
    ASSERT_NO_FATAL_FAILURE(boot());
    // Wide keys: a let of the key holds a few thousand.
    ok(3, "CREATE TABLE LS (K VARCHAR(300) PRIMARY KEY, V INT) COPY NUMBER 3");
    auto batch = [](int b) {
        return "INSERT INTO LS SELECT 'k' || (" + std::to_string(b * 1000) + " + LEVEL) || RPAD('x', 250, 'x'), LEVEL "
               "FROM DUAL CONNECT BY LEVEL <= 1000";
    };
    write_file(pause, "pause");
    RDBC* r3 = login(3);
    ASSERT_NE(r3, nullptr) << c.dump();
    std::atomic<bool> done{false};
    std::atomic<int> batches{0};
    std::string cut_error;
    std::thread th([&] {
        try {
            for (int b = 0; b < 30 && cut_error.empty(); b++) {
                cut_error = wire_error(wire_call(r3, batch(b)));
                if (cut_error.empty()) batches++;
            }
        } catch (...) {
            cut_error = "<session closed>";
        }
        done = true;
    });
    bool paused = false;
    for (int i = 0; i < 1800 && !paused && !done; i++) {
        paused = read_file(pause) == "paused";
        if (!paused) usleep(100 * 1000);
    }
    ASSERT_TRUE(paused) << "no split paused; batches inserted: " << batches.load() << ", " << cut_error << "\n"
                        << c.dump();
    ASSERT_NO_FATAL_FAILURE(kill_node(1));
    unlink(pause.c_str());
    for (int i = 0; i < 1200 && !done; i++) usleep(100 * 1000);
    if (!done) {
        ADD_FAILURE() << "the cut split's insert did not end\n" << c.dump();
        c.signal(3, SIGKILL);
    }
    th.join();
    dl_close(r3);
    printf("the cut split's insert answered: %s\n", cut_error.empty() ? "done" : cut_error.c_str());
    // The rest of the rows through node 3: the full let splits under node 2.
    const int have = atoi(rows(3, "SELECT COUNT(*) FROM LS").c_str());
    for (int b = have / 1000 + 1; b < 12; b++) ok(3, batch(b));
    // Node 3, where the table is in use, hears of each split.
    EXPECT_NE(new_log(3, "TRACE.LOG").find("add split"), std::string::npos) << "no split under node 2\n" << c.dump();
    const std::string left = "a left-over of a split its master's death cut short";
    EXPECT_TRUE(new_log(2, "TRACE.LOG").find(left) != std::string::npos ||
                new_log(3, "TRACE.LOG").find(left) != std::string::npos)
        << c.dump();

    ASSERT_NO_FATAL_FAILURE(restart(1));
    const std::string count = rows(2, "SELECT COUNT(*) FROM LS");
    for (int k = 1; k <= 3; k++) {
        EXPECT_EQ(rows(k, "SELECT COUNT(*) FROM LS"), count) << "node " << k;
        EXPECT_EQ(rows(k, "SELECT COUNT(*) FROM LS WHERE K > ' '"), count) << "node " << k << ", by the key";
    }
    stop_and_compare();
}

// The insert of rows [from + 1, from + n] of tag into table (K, V, P): wide
// keys (a B-tree or an index-organised let holds a few thousand), V the
// row's place in its statement, points spread over the plane (an R-tree let
// holds some ten to twenty thousand, as its leaves fill).
std::string let_rows(const std::string& table, const std::string& tag, int from, int n) {
    const std::string id = "(" + std::to_string(from) + " + LEVEL)";
    return "INSERT INTO " + table + " SELECT '" + tag + "_' || " + id + " || RPAD('x', 250, 'x'), LEVEL, "
           "POINT(MOD(" + id + " * 37, 1000), MOD(" + id + " * 91, 700)) "
           "FROM DUAL CONNECT BY LEVEL <= " + std::to_string(n);
}

// Inserts through nodes 2 and 3, more of them than the master's task
// threads (the fewest a node may have), all reach one full let while its
// split is held on the master, for each kind of let whose inserts ask the
// master for its split: a primary key's B-tree let, an R-tree let and an
// index-organised table's let. The requests that find the split under way
// wait on their own nodes, not on the master's threads. The master answers
// a query meanwhile and its pool never has to grow (it would, once its
// queue had stayed full for five checks); every insert ends once the split
// goes on, and every copy holds every row. An insert under a 300 ms lock
// time-out into the held let fails with the lock time-out while the split
// is still held, through node 1, whose own split waits on the let's lock,
// and through node 2, which waits on its own node.
TEST_F(ClusterCopiesE2E, SplitRequestsForALetUnderSplitDoNotHoldTheMastersTaskThreads) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    struct Case {
        const char* kind;
        const char* table;
        const char* create;
        const char* index;  // null: the table's key is the let
        int batches;        // of each session: rows enough to fill the let
    } cases[] = {
        {"B-tree", "SQ", "CREATE TABLE SQ (K VARCHAR(300) PRIMARY KEY, V INT, P POINT) COPY NUMBER 3", nullptr, 8},
        {"R-tree", "SQR", "CREATE TABLE SQR (K VARCHAR(300), V INT, P POINT) COPY NUMBER 3",
         "CREATE INDEX SQRP ON SQR(P) INDEXTYPE IS RTREE", 16},
        {"index-organised", "SQI",
         "CREATE TABLE SQI (K VARCHAR(300) PRIMARY KEY, V INT, P POINT) ORGANIZATION INDEX COPY NUMBER 3", nullptr,
         8},
    };
    auto insert = let_rows;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        // Four asked, eight started: the least for two scheduling groups.
        ASSERT_NO_FATAL_FAILURE(cluster_as({}, "task_thd_num = 4;\r\n"));
        const std::string pause = c.nodes[0]->srv.root + "/split_pause";
        c.nodes[0]->srv.env.push_back("LM_TEST_LET_SPLIT_PAUSE=" + pause);
        ASSERT_NO_FATAL_FAILURE(boot());
        const size_t out_from = c.out(1).size();
        ok(2, k.create);
        if (k.index) ok(2, k.index);
        // Node 1 opens the table now: a first open there would load the let
        // table, which waits for the held split's end (and fails at the
        // lock time-out, so the insert would never reach node 1's own split).
        EXPECT_EQ(rows(1, std::string("SELECT COUNT(*) FROM ") + k.table), "0;");
        write_file(pause, "pause");
        // Five sessions on each of nodes 2 and 3: nine requests wait for the
        // held split beside it, one more than the master's eight threads, and
        // fewer than each requester's node has.
        const int per_node = 5, batches = k.batches, rows_per = 200;
        std::vector<RDBC*> cs;
        for (int s = 0; s < 2 * per_node; s++) {
            cs.push_back(login(2 + s % 2));
            ASSERT_NE(cs.back(), nullptr) << c.dump();
        }
        RDBC* timed[2] = {login(1), login(2)};
        ASSERT_TRUE(timed[0] && timed[1]) << c.dump();
        for (RDBC* r : timed) setConnect(r, (char*)"LOCK_TIMEOUT", (char*)"300");
        std::atomic<int> running{(int)cs.size()};
        std::vector<std::string> errs(cs.size());
        std::vector<std::thread> th;
        for (size_t s = 0; s < cs.size(); s++)
            th.emplace_back([&, s] {
                try {
                    for (int b = 0; b < batches && errs[s].empty(); b++)
                        errs[s] = wire_error(
                            wire_call(cs[s], insert(k.table, "s" + std::to_string(s), b * rows_per, rows_per)));
                } catch (...) {
                    errs[s] = "<session closed>";
                }
                running--;
            });
        bool paused = false;
        for (int i = 0; i < 1800 && !paused && running > 0; i++) {
            paused = read_file(pause) == "paused";
            if (!paused) usleep(100 * 1000);
        }
        EXPECT_TRUE(paused) << "no split paused\n" << c.dump();
        // The other sessions reach the full let and ask for its split; the
        // master, its threads not taken by them, answers.
        sleep(2);
        EXPECT_EQ(rows(1, "SELECT COUNT(*) FROM DUAL"), "1;") << c.dump();
        // The held split keeps the let full for up to a minute: the timed
        // inserts answer well before, with the lock time-out.
        for (int n = 0; n < 2 && paused; n++) {
            std::atomic<bool> answered{false};
            std::string e;
            std::thread w([&] {
                try {
                    e = wire_error(wire_call(timed[n], insert(k.table, "t" + std::to_string(n), 0, rows_per)));
                } catch (...) {
                    e = "<session closed>";
                }
                answered = true;
            });
            for (int i = 0; i < 300 && !answered; i++) usleep(100 * 1000);
            EXPECT_TRUE(answered) << "node " << (n + 1) << ": a split wait past its lock time-out\n" << c.dump();
            if (!answered) c.signal(n + 1, SIGKILL);
            w.join();
            EXPECT_EQ(e.rfind("[E19013]", 0), 0u) << "node " << (n + 1) << ": " << e;
            EXPECT_EQ(read_file(pause), "paused") << "node " << (n + 1) << " answered only after the split went on";
        }
        for (RDBC* r : timed) dl_close(r);
        sleep(4);
        unlink(pause.c_str());
        for (int i = 0; i < 3000 && running > 0; i++) usleep(100 * 1000);
        if (running > 0) {
            ADD_FAILURE() << "inserts did not end after the split went on\n" << c.dump();
            for (int n = 1; n <= 3; n++) c.signal(n, SIGKILL);
        }
        for (auto& t : th) t.join();
        for (RDBC* r : cs) dl_close(r);
        if (running > 0) return;
        for (size_t s = 0; s < errs.size(); s++) EXPECT_EQ(errs[s], "") << "session " << s;
        EXPECT_EQ(c.out(1).find("expand thd", out_from), std::string::npos)
            << "the master's task pool had to grow\n" << c.dump();
        const std::string want = std::to_string(2 * per_node * batches * rows_per) + ";";
        const std::string t = k.table;
        for (int n = 1; n <= 3; n++) {
            EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM " + t), want) << "node " << n;
            const std::string by = k.index ? "P <@ BOX('(0,0),(1000,700)')" : "K > ' '";
            EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM " + t + " WHERE " + by), want) << "node " << n << ", by the index";
        }
        EXPECT_EQ(rows(1, "SELECT SUM(V) FROM " + t),
                  std::to_string(2 * per_node * batches * (rows_per * (rows_per + 1) / 2)) + ";");
        ASSERT_NO_FATAL_FAILURE(stop_and_compare());
    }
}

// While a primary key's let split is held on the master (node 1):
// - node 3, which has not opened the table, fails a statement under a
//   300 ms lock time-out with the lock time-out (its first load waits for
//   the let table's head store, which the split holds), and after the split
//   the same session opens the table, reads every row by a scan and by the
//   key, and plans a key's point on the key;
// - a session of node 2 whose insert waits for the held split on its own
//   node fails with the cancel error once its client cancels, and none of
//   its rows stays; another one waiting beside it, and the session whose
//   insert the split serves, end once the split goes on.
// Every node then reads the same rows and every copy is equal.
TEST_F(ClusterCopiesE2E, AHeldLetSplitBoundsAFirstOpenAndACancelledRequester) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    ASSERT_NO_FATAL_FAILURE(cluster_as({}, ""));
    const std::string pause = c.nodes[0]->srv.root + "/split_pause";
    c.nodes[0]->srv.env.push_back("LM_TEST_LET_SPLIT_PAUSE=" + pause);
    ASSERT_NO_FATAL_FAILURE(boot());
    ok(2, "CREATE TABLE SO (K VARCHAR(300) PRIMARY KEY, V INT, P POINT) COPY NUMBER 3");
    write_file(pause, "pause");
    const int batches = 24, rows_per = 500;
    // The filler's inserts fill the let; the split they ask for is held.
    RDBC* filler = login(2);
    ASSERT_NE(filler, nullptr) << c.dump();
    std::atomic<bool> filled{false};
    std::string filler_err;
    std::thread fill([&] {
        try {
            for (int b = 0; b < batches && filler_err.empty(); b++)
                filler_err = wire_error(wire_call(filler, let_rows("SO", "f", b * rows_per, rows_per)));
        } catch (...) {
            filler_err = "<session closed>";
        }
        filled = true;
    });
    bool paused = false;
    for (int i = 0; i < 1800 && !paused && !filled; i++) {
        paused = read_file(pause) == "paused";
        if (!paused) usleep(100 * 1000);
    }
    const auto held_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(paused) << "no split paused: " << filler_err << "\n" << c.dump();
    // Two more sessions of node 2 reach the full let and wait for its split.
    RDBC* waiter = login(2);
    RDBC* victim = login(2);
    RDBC* fresh = login(3);
    ASSERT_TRUE(waiter && victim && fresh) << c.dump();
    setConnect(fresh, (char*)"LOCK_TIMEOUT", (char*)"300");
    std::atomic<bool> waited{false};
    std::string waiter_err;
    std::thread wait_th([&] {
        try {
            waiter_err = wire_error(wire_call(waiter, let_rows("SO", "w", 0, rows_per)));
        } catch (...) {
            waiter_err = "<session closed>";
        }
        waited = true;
    });
    // One statement on its session, answered within secs: its error text,
    // or "<no answer>" (the node is killed then).
    auto bounded = [&](int node, RDBC* r, const std::string& sql, int secs, const std::function<void()>& meanwhile) {
        std::atomic<bool> answered{false};
        std::string e;
        std::thread th([&] {
            try {
                e = wire_error(wire_call(r, sql));
            } catch (...) {
                e = "<session closed>";
            }
            answered = true;
        });
        meanwhile();
        for (int i = 0; i < secs * 10 && !answered; i++) usleep(100 * 1000);
        if (!answered) {
            e = "<no answer>";
            c.signal(node, SIGKILL);
        }
        th.join();
        return e;
    };
    if (paused) {
        WireCanceller canceller(victim);
        const std::string cancelled = bounded(2, victim, let_rows("SO", "c", 0, rows_per), 15, [&] {
            sleep(2);
            canceller.cancel();
        });
        EXPECT_EQ(cancelled.rfind("[E19001]", 0), 0u) << "the cancelled insert: " << cancelled << "\n" << c.dump();
        EXPECT_FALSE(waited) << "node 2's waiting insert ended while the split was held: " << waiter_err;
        const std::string first = bounded(3, fresh, "SELECT COUNT(*) FROM SO", 15, [] {});
        EXPECT_EQ(first.rfind("[E19013]", 0), 0u) << "node 3's first open: " << first << "\n" << c.dump();
        printf("while the split was held: the cancelled insert %s; node 3's first open %s\n", cancelled.c_str(),
               first.c_str());
        // The pause lets go by itself after a minute.
        EXPECT_LT(std::chrono::steady_clock::now() - held_at, std::chrono::seconds(50));
        EXPECT_EQ(read_file(pause), "paused") << "the split went on before the answers";
    }
    unlink(pause.c_str());
    for (int i = 0; i < 3000 && !(filled && waited); i++) usleep(100 * 1000);
    if (!(filled && waited)) {
        ADD_FAILURE() << "inserts did not end after the split went on\n" << c.dump();
        for (int n = 1; n <= 3; n++) c.signal(n, SIGKILL);
    }
    fill.join();
    wait_th.join();
    if (!(filled && waited)) return;
    EXPECT_EQ(filler_err, "");
    EXPECT_EQ(waiter_err, "");
    // The cancelled session goes on; none of its rows is there.
    EXPECT_EQ(wire_rows(wire_call(victim, "SELECT COUNT(*) FROM SO WHERE SUBSTR(K, 1, 2) = 'c_'")), "0;");
    const int n_rows = (batches + 1) * rows_per;
    const std::string want = std::to_string(n_rows) + ";";
    // Node 3's session, the table not cached there after its failed load.
    EXPECT_EQ(wire_rows(wire_call(fresh, "SELECT COUNT(*) FROM SO")), want);
    EXPECT_EQ(wire_rows(wire_call(fresh, "SELECT COUNT(*) FROM SO WHERE K > ' '")), want);
    const std::string plan = wire_rows(wire_call(fresh, "EXPLAIN SELECT V FROM SO WHERE K = 'f_7'"));
    EXPECT_NE(plan.find("BtIdxScan"), std::string::npos) << plan;
    for (RDBC* r : {filler, waiter, victim, fresh}) dl_close(r);
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM SO"), want) << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM SO WHERE K > ' '"), want) << "node " << n << ", by the key";
    }
    EXPECT_EQ(rows(1, "SELECT SUM(V) FROM SO"), std::to_string((batches + 1) * (rows_per * (rows_per + 1) / 2)) + ";");
    EXPECT_EQ(rows(1, "SELECT CAST(VALID AS INT) FROM SYS_INDEXES WHERE TABLE_ID = (SELECT TABLE_ID FROM SYS_TABLES "
                      "WHERE TABLE_NAME = 'SO')"),
              "1;");
    ASSERT_NO_FATAL_FAILURE(stop_and_compare());
}

}  // namespace

// Node 1's copy misses rows inserted while it was dead; once it is back
// the repair ships the major over it whole while node 1 serves, and it is
// the major again. Reads through nodes 1 and 2 take their clock, then pick
// a copy after a pause: some take it before the shipped image's stamp and
// pick node 1's copy once it is valid (through node 2: once it is the
// major, and node 1 refuses it). Such a read reads a valid copy on
// another node, which holds every commit below its clock: a read committed
// SELECT never fails with a serialisation error (E14008) and always
// answers, in every form a read picks its copies (a scan, a B-tree's point
// and range, a row position, a bitmap, full-text and R-tree index, a
// snapshot scan, whose WHERE holds on a copy of another node too, and a
// plain table's parallel scan and key range, whose jobs the node of the
// major runs; a snapshot taken before node 1's return reads by these too
// once node 1's copy is the major); with
// copy reads off at node 1's first return and on at its second, on the
// same cluster. A transaction that changed rows may instead get that
// retryable error, never another answer; so may a read of LOBs whose LOB
// store is shipped to node 1 and named the major while they are rewritten
// in place (a LOB's control record opens on the major alone): it never
// sees a LOB newer than its row's version.
namespace {
// The rows IMG_P has beside IMG_T's (V 0): enough blocks that its scan
// jobs take its store in several runs.
constexpr int IMG_P_MORE = 20000;
struct ReadForm {
    const char* what;
    std::string sql;
    std::string want;
    const char* plan;  // the operators EXPLAIN shows, or "" (none it names)
    bool changes;      // the reader's transaction changes a row first
    // The read may get the retryable E14008: a LOB's control record opens
    // on its store's major alone, which refuses a read older than its copy.
    // Nothing else: its rows, rewritten all through the window, are read at
    // a clock drawn once the table is open, whose before images are kept.
    bool may_refuse = false;
};
// The forms of round r (1 or 2), which inserted rows 3r + 1 to 3r + 3
// (row i: V 10 i, G and W by its parity, X the unit box at (i, i)) while
// node 1 was dead: each answer needs a row that node 1's old copy lacks.
// rid is the ROWID of row 3r + 2.
std::vector<ReadForm> read_forms(int r, const std::string& rid) {
    const int lo = 3 * r + 1, top = 3 * r + 3;
    int even = 0;
    for (int i = 2; i <= top; i += 2) even += 10 * i;
    const std::string sum = std::to_string(5 * top * (top + 1)) + ";", at = std::to_string(lo);
    const std::string range = std::to_string(10 * (lo - 2) + 10 * (lo - 1) + 10 * lo + 10 * (lo + 1)) + ";";
    return {
        {"a scan", "SELECT SUM(V) FROM IMG_T", sum, "SeqScan", false},
        {"a key's point", "SELECT V FROM IMG_T WHERE ID = " + at, std::to_string(10 * lo) + ";", "BtIdxScan", false},
        {"a key's range",
         "SELECT /*+ INDEX(IMG_T IMG_V) */ SUM(V) FROM IMG_T WHERE V BETWEEN " + std::to_string(10 * (lo - 2)) +
             " AND " + std::to_string(10 * (lo + 1)),
         range, "BtIdxScan", false},
        {"a row position", "SELECT V FROM IMG_T WHERE ROWID = '" + rid + "'", std::to_string(10 * (lo + 1)) + ";",
         "TidScan", false},
        {"a bitmap", "SELECT /*+ INDEX(IMG_T IMG_G) */ SUM(V) FROM IMG_T WHERE G = 0", std::to_string(even) + ";",
         "BitmapScan", false},
        {"a full-text index", "SELECT SUM(V) FROM IMG_T WHERE CONTAINS(W, 'alpha')", std::to_string(even) + ";",
         "FTIdxScan", false},
        {"an R-tree",
         "SELECT /*+ INDEX(IMG_T IMG_X) */ V FROM IMG_T WHERE X && CAST('(" + at + ".2," + at + ".2),(" + at +
             ".8," + at + ".8)' AS BOX)",
         std::to_string(10 * lo) + ";", "RtdxScan", false},
        {"a scan after a change", "SELECT SUM(V) FROM IMG_T", sum, "SeqScan", true},
        {"a parallel scan", "SELECT COUNT(V), SUM(V) FROM IMG_P PARALLEL 4",
         std::to_string(IMG_P_MORE + 3000 + top) + "," + sum, "EjCollector SeqScan", false},
        {"a parallel key's range",
         "SELECT /*+ INDEX(IMG_P IMG_PV) */ SUM(V) FROM IMG_P WHERE V BETWEEN " + std::to_string(10 * (lo - 2)) +
             " AND " + std::to_string(10 * (lo + 1)) + " PARALLEL 4",
         range, "EjCollector BtIdxScan", false},
        {"a snapshot scan", "SELECT V FROM IMG_T WHERE ID = " + at + " FOR SNAPSHOT OF 1 AFTER 0 START AT 0",
         std::string("+\0,", 3) + std::to_string(10 * lo) + ";", "", false},
        // Each row's LOB begins with its V: a LOB read under the read's
        // clock sees the V of its row's version (the LOB is rewritten in
        // place with V, in one change, all through the window).
        {"a LOB", "SELECT SUM(CASE WHEN SUBSTR(L, 1, 12) = RPAD(V || ':', 12, 'x') THEN 1 ELSE 0 END), COUNT(*) FROM IMG_L",
         "5,5;", "SeqScan", false, true},
    };
}
// Every LOB of IMG_L rewritten in place, its new V at its head.
const std::string lob_update = "UPDATE IMG_L SET V = V + 1, L = RPAD((V + 1) || ':', 3000, 'x')";
// Rows from to to of IMG_T.
std::string img_values(int from, int to) {
    std::string v;
    for (int i = from; i <= to; i++) {
        const std::string c = std::to_string(i), c1 = std::to_string(i + 1);
        v += (i > from ? ", (" : "(") + c + ", " + std::to_string(10 * i) + ", " + std::to_string(i % 2) + ", '" +
             (i % 2 ? "beta" : "alpha") + " word', '(" + c + "," + c + "),(" + c1 + "," + c1 + ")')";
    }
    return "INSERT INTO IMG_T VALUES " + v;
}
}  // namespace

void ClusterCopiesE2E::read_while_shipped(int r) {
    std::string why;
    close_all();
    ASSERT_NO_FATAL_FAILURE(kill_node(1));
    ok(3, img_values(3 * r + 1, 3 * r + 3));
    ok(3, "INSERT INTO IMG_P SELECT ID, V FROM IMG_T WHERE ID BETWEEN " + std::to_string(3 * r + 1) + " AND " +
              std::to_string(3 * r + 3));
    ok(3, lob_update);
    std::string rid = rows(3, "SELECT ROWID FROM IMG_T WHERE ID = " + std::to_string(3 * r + 2));
    ASSERT_FALSE(rid.empty());
    rid.pop_back();  // the row's ';'
    const std::vector<ReadForm> forms = read_forms(r, rid);
    const int n_forms = (int)forms.size();
    for (const ReadForm& f : forms) {
        EXPECT_EQ(rows(3, f.sql), f.want) << f.what;
        if (!*f.plan) continue;
        const std::string plan = rows(3, "EXPLAIN " + f.sql);
        std::istringstream names(f.plan);
        for (std::string name; names >> name;)
            EXPECT_NE(plan.find(name), std::string::npos) << f.what << ": " << plan;
    }

    // A snapshot through node 2 taken before node 1 is back: the jobs of
    // its parallel reads go to the node of IMG_P's major copy, which once
    // it is node 1's copy, shipped after the snapshot, has no version of
    // its rows that old.
    RDBC* snap = login(2, false);
    ASSERT_NE(snap, nullptr);
    ASSERT_EQ(wire_error(wire_call(snap, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ")), "");
    ASSERT_EQ(wire_rows(wire_call(snap, "SELECT COUNT(*) FROM IMG_P")),
              std::to_string(IMG_P_MORE + 3003 + 3 * r) + ";");

    if (r == 1) {
        c.nodes[0]->srv.env.push_back("LM_TEST_SHIP_RECEIVE_PAUSE_MS=1500");
        c.nodes[0]->srv.env.push_back("LM_TEST_COPY_PICK_PAUSE_MS=400");
    }
    ASSERT_NO_FATAL_FAILURE(restart(1));
    // Two readers of each form through node 1 and two through node 2,
    // offset by half a pause, cover every moment of the copy's return;
    // they read until the copies are valid and a while after.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, refused{0}, lob_writes{0};
    // The LOBs are rewritten through node 3 all through the window: a read
    // whose clock precedes a rewrite that a shipped image holds must not
    // see it. A rewrite may meet the repair (not what is tested here).
    std::thread lob_writer([&] {
        RDBC* s = login(3);
        for (int i = 0; i < 10 && !s; i++) {
            sleep(1);
            s = login(3);
        }
        while (s && !stop) {
            if (wire_error(wire_call(s, lob_update)).empty()) lob_writes++;
            usleep(50 * 1000);
        }
        if (s) dl_close(s);
    });
    std::vector<std::string> bad((size_t)n_forms * 4);
    std::vector<std::thread> readers;
    for (int k = 0; k < n_forms * 4; k++)
        readers.emplace_back([&, k] {
            const ReadForm& f = forms[(size_t)k / 4];
            const int node = 1 + (k / 2) % 2;
            std::string& out = bad[(size_t)k];
            usleep((k % 2) * 200 * 1000);
            // Many log in at once to a node just back: a login may fail
            // while it is busy (not what is tested), and is asked again.
            RDBC* s = login(node, !f.changes);
            for (int i = 0; i < 10 && !s; i++) {
                sleep(1);
                s = login(node, !f.changes);
            }
            if (!s) {
                out = "no login";
                return;
            }
            while (!stop && out.empty()) {
                // The change itself may meet the repair (not what is
                // tested here): then the round is begun again.
                if (f.changes && !wire_error(wire_call(s, "INSERT INTO IMG_W VALUES (1)")).empty()) {
                    wire_call(s, "ROLLBACK");
                    continue;
                }
                const auto reply = wire_call(s, f.sql);
                const std::string got = wire_rows(reply), err = wire_error(reply);
                if ((f.changes || f.may_refuse) && got.empty() && err.find("14008") != std::string::npos)
                    refused++;
                else if (got != f.want)
                    out = std::string(f.what) + " through node " + std::to_string(node) + ": " + got + " " + err;
                if (f.changes) wire_call(s, "ROLLBACK");
                reads++;
            }
            dl_close(s);
        });
    bool valid = copies_valid(2, 180, &why);
    sleep(2);
    stop = true;
    for (auto& t : readers) t.join();
    lob_writer.join();
    ASSERT_TRUE(valid) << why << "\n" << c.dump();
    for (const std::string& b : bad) EXPECT_EQ(b, "") << c.dump();
    std::string g = rows(2, "SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = 'IMG_P'");
    ASSERT_FALSE(g.empty());
    g.pop_back();
    // The node of IMG_P's major copy (state 1 in its 2-bit field), or "".
    auto major_node = [&] {
        for (const auto& f : wire_split_rows(
                 rows(2, "SELECT STORE_STA, NODE_ID1, NODE_ID2, NODE_ID3 FROM SYS_GSTORES WHERE GSTO_NO = " + g)))
            for (int k = 0; k < 3 && f.size() == 4; k++)
                if (((atoi(f[0].c_str()) >> (2 * k)) & 3) == 1) return f[(size_t)k + 1];
        return std::string();
    };
    std::string major_at;
    for (int i = 0; i < 240 && (major_at = major_node()) != "1"; i++) usleep(250 * 1000);
    ASSERT_EQ(major_at, "1") << "IMG_P's major copy\n" << c.dump();
    for (const ReadForm& f : forms) {
        if (std::string(f.what).rfind("a parallel", 0) != 0) continue;
        const auto reply = wire_call(snap, f.sql);
        EXPECT_EQ(wire_rows(reply) + wire_error(reply), f.want) << f.what << " in the snapshot older than the copy";
    }
    wire_call(snap, "COMMIT");
    dl_close(snap);
    const std::string trace = new_log(1, "TRACE.LOG");
    auto times = [&trace](const std::string& what) {
        int n = 0;
        for (size_t at = trace.find(what); at != std::string::npos; at = trace.find(what, at + 1)) n++;
        return n;
    };
    // The snapshot's parallel scan at least, in every round so far.
    const int jobs_away = times("a scan job reads gsto");
    EXPECT_GE(jobs_away, r) << "no scan job on node 1 read another copy";
    printf("round %d, reads through nodes 1 and 2: %d, refused after a change or of a LOB: %d, reads node 1 refused "
           "so far: %d, its scan jobs that read another copy: %d, LOB rewrites: %d\n",
           r, reads.load(), refused.load(), times("shipped here after its clock is refused"), jobs_away,
           lob_writes.load());
    EXPECT_GT(lob_writes.load(), 0);
    // Every node answers every form and the counts; each statement has a
    // session of its own, all at once (a read through node 1 still waits
    // at its pick).
    const std::string count = std::to_string(3003 + 3 * r) + ";";
    std::vector<std::string> sqls = {"SELECT COUNT(*) FROM IMG_T",
                                     "SELECT COUNT(*) FROM (SELECT DISTINCT ID FROM IMG_T WHERE ID > 0)",
                                     "SELECT COUNT(*) FROM IMG_W"};
    std::vector<std::string> wants = {count, count, "0;"};
    for (const ReadForm& f : forms) sqls.push_back(f.sql), wants.push_back(f.want);
    sqls.push_back("");  // the REPEATABLE READ sum
    wants.push_back(forms[0].want);
    // The statement's rows through a session of its own on node k ("a,b;"
    // a row), "<error: ...>", or what tells that there was no answer.
    auto own_rows = [this](int k, const std::string& sql) -> std::string {
        RDBC* x = login(k);
        if (!x) return "<no login>";
        std::string out;
        try {
            const auto reply = wire_call(x, sql);
            const std::string e = wire_error(reply);
            out = e.empty() ? wire_rows(reply) : "<error: " + e + ">";
        } catch (...) {
            out = "<the node closed the session>";
        }
        dl_close(x);
        return out;
    };
    std::vector<std::string> got(3 * sqls.size());
    std::vector<std::thread> checks;
    for (int k = 1; k <= 3; k++)
        for (size_t q = 0; q < sqls.size(); q++)
            checks.emplace_back([&, k, q] {
                got[(size_t)(k - 1) * sqls.size() + q] =
                    sqls[q].empty() ? snapshot_sum(k, "IMG_T") : own_rows(k, sqls[q]);
            });
    for (auto& t : checks) t.join();
    for (int k = 1; k <= 3; k++)
        for (size_t q = 0; q < sqls.size(); q++)
            EXPECT_EQ(got[(size_t)(k - 1) * sqls.size() + q], wants[q])
                << "node " << k << ": " << (sqls[q].empty() ? "the REPEATABLE READ sum" : sqls[q]);
}

TEST_F(ClusterCopiesE2E, AReadBegunBeforeAShippedCopyReadsAValidOneWithCopyReadsOffThenOn) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks of a test build";
    // Before images stay 30 s: a LOB read's statement keeps its clock for
    // seconds at its pauses while the LOBs are rewritten.
    ASSERT_NO_FATAL_FAILURE(two_masters("undo_delay_free = 30000;\r\n"));
    // Node 2's reads pause between their clock and their pick too: some
    // pick node 1's copy, named the major, which only node 1 knows newer.
    c.nodes[1]->srv.env.push_back("LM_TEST_COPY_PICK_PAUSE_MS=400");
    ASSERT_NO_FATAL_FAILURE(boot());
    ok(1, "CREATE TABLE IMG_T (ID INT PRIMARY KEY, V INT, G INT, W VARCHAR(40), X BOX) COPY NUMBER 3");
    ok(1, "CREATE INDEX IMG_V ON IMG_T (V)");
    ok(1, "CREATE INDEX IMG_G ON IMG_T (G) INDEXTYPE IS BITMAP");
    ok(1, "CREATE INDEX IMG_TW ON IMG_T (W) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE");
    ok(1, "CREATE INDEX IMG_X ON IMG_T (X) INDEXTYPE IS RTREE");
    ok(1, "CREATE TABLE IMG_W (ID INT) COPY NUMBER 3");
    // IMG_L's stores take node 1 for their major, as IMG_T's does: its LOB
    // store's copy there is shipped whole and named the major again.
    ok(1, "SET major_control_mode TO 1");
    ok(1, "CREATE TABLE IMG_L (ID INT PRIMARY KEY, V INT, L CLOB) COPY NUMBER 3");
    ok(1, "INSERT INTO IMG_L SELECT LEVEL, 0, RPAD('0:', 3000, 'x') FROM DUAL CONNECT BY LEVEL <= 5");
    ok(1, "SET major_control_mode TO 0");
    std::string lob_g = rows(1, "SELECT GSTO_NO FROM SYS_STORES WHERE STORE_TYPE = 2 AND GSTO_NO > 200");
    ASSERT_EQ(std::count(lob_g.begin(), lob_g.end(), ';'), 1) << lob_g;
    lob_g.pop_back();
    ASSERT_EQ(plain_copy_node(lob_g, 1), 1) << rows(1, "SHOW GSTORES");
    ok(1, img_values(1, 3));
    // Rows that add nothing to the sums, so that the bitmap's few rows are
    // worth its path.
    for (int b = 1; b <= 3; b++)
        ok(1, "INSERT INTO IMG_T (ID, V, G) SELECT " + std::to_string(b * 1000) +
                  " + LEVEL, 0, MOD(LEVEL, 5) + 2 FROM DUAL CONNECT BY LEVEL <= 1000");
    // Its ID and V alone, which the scan jobs read (IMG_T is read serially),
    // its first copy on node 1, as IMG_T's: the first copy is the major
    // again once the repair has shipped it (the first copies go round the
    // nodes).
    std::string first;
    for (int i = 0; i < 6 && first != "1;"; i++) {
        if (i) ok(1, "DROP TABLE IMG_P");
        ok(1, "CREATE TABLE IMG_P (ID INT PRIMARY KEY, V INT) COPY NUMBER 3");
        first = rows(1, "SELECT G.NODE_ID1 FROM SYS_GSTORES G, SYS_TABLES T WHERE T.TABLE_NAME = 'IMG_P' AND "
                        "G.GSTO_NO = T.GSTO_NO");
    }
    ASSERT_EQ(first, "1;");
    ok(1, "CREATE INDEX IMG_PV ON IMG_P (V)");
    ok(1, "INSERT INTO IMG_P SELECT ID, V FROM IMG_T");
    for (int b = 0; b < IMG_P_MORE / 1000; b++)
        ok(1, "INSERT INTO IMG_P SELECT " + std::to_string(10000 + 1000 * b) +
                  " + LEVEL, 0 FROM DUAL CONNECT BY LEVEL <= 1000");
    std::string why;
    ASSERT_TRUE(copies_valid(1, 120, &why)) << why;

    {
        SCOPED_TRACE("copy reads off");
        ASSERT_NO_FATAL_FAILURE(read_while_shipped(1));
    }
    // Copy reads on every node.
    ASSERT_NO_FATAL_FAILURE(set_everywhere("enable_read_copy2", "true"));
    {
        SCOPED_TRACE("copy reads on");
        ASSERT_NO_FATAL_FAILURE(read_while_shipped(2));
    }
    stop_and_compare();
}

// A table's major copy dies (on node a); its copy (on node b), elected in
// its place, takes acknowledged rows and dies too. The cluster stops and
// starts again without node b: a's copy says it is the major there and no
// present number shows it behind, yet it missed those rows. It is not
// elected: reads and writes answer "switching" (retryable) until node b is
// back, whose copy is elected and shipped over a's; no acknowledged row is
// lost.
TEST_F(ClusterCopiesE2E, AnOlderMajorIsNotElectedWhileTheLastMajorIsAway) {
    // Strict commits: at the kill of node 3 its copy alone holds the rows.
    // One valid copy is enough (safely_copy_num): between the two kills the
    // repair pass leaves a's copy in its record instead of giving its place
    // to a new copy on node 1, so that a's copy is the older major at the
    // restart (on a busy machine a pass came in that window and a's copy
    // was dropped as no longer used).
    ASSERT_NO_FATAL_FAILURE(two_masters("strictly_commit = true;\r\nsafely_copy_num = 1;\r\n"));
    ASSERT_NO_FATAL_FAILURE(boot());
    // A table whose copies are on nodes 2 and 3 (placement turns round: a
    // few tables find one), so that node 1, the active master, outlives both.
    std::string g, t;
    std::string why;
    int a = 0, b = 0;
    for (int k = 1; k <= 12 && g.empty(); k++) {
        const std::string name = "OM" + std::to_string(k);
        ok(1, "CREATE TABLE " + name + " (ID INT, V INT) COPY NUMBER 2");
        std::string no = rows(1, "SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = '" + name + "'");
        ASSERT_FALSE(no.empty());
        no.pop_back();  // the row's ';'
        ASSERT_TRUE(copies_valid(1, 120, &why)) << why;
        a = plain_copy_node(no, 1), b = plain_copy_node(no, 2);
        if (a != 1 && b != 1 && a && b) g = no, t = name;
    }
    ASSERT_FALSE(g.empty()) << rows(1, "SHOW GSTORES");
    std::string values;
    for (int i = 1; i <= 40; i++) values += (i > 1 ? ",(" : "(") + std::to_string(i) + ", " + std::to_string(i) + ")";
    ok(1, "INSERT INTO " + t + " VALUES " + values);

    const std::string sb = std::to_string(b);
    ASSERT_NO_FATAL_FAILURE(kill_node(a));
    ASSERT_EQ(plain_copy_node(g, 1), b) << rows(1, "SHOW GSTORES");
    for (int i = 41; i <= 60; i++)
        ok(1, "INSERT INTO " + t + " VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ")");
    c.signal(b, SIGKILL);
    c.wait_exit(b, 60);
    ASSERT_TRUE(c.wait_text(1, "On node(" + sb + ") dead done.", 120)) << c.dump();
    close_all();
    c.signal(1, SIGTERM);
    c.wait_exit(1, 60);

    // Nodes 1 and a start the cluster again. No major is elected while
    // node b is away: the repair pass says it waits for it. The active
    // master's handshake waits its whole handshake time for b: 20 s in
    // this start's files (both nodes start from their trees at once)
    // instead of the 60 s a busy machine's first start needs.
    c.fresh = false;
    for (int k : {1, a}) ASSERT_TRUE(set_shake(k, 20)) << "node " << k;
    ASSERT_NO_FATAL_FAILURE(up({1, a}));
    for (int k : {1, a}) ASSERT_TRUE(set_shake(k, 60)) << "node " << k;
    const std::string wait = "gstore " + g + ": no major; waits for its last major, copy (" + sb + ",";
    bool waits = false;
    for (int i = 0; i < 120 * 4 && !waits; i++) {
        waits = new_log(1, "TRACE.LOG").find(wait) != std::string::npos;
        if (!waits) usleep(250 * 1000);
    }
    EXPECT_TRUE(waits) << c.dump();
    for (int k : {1, a}) {
        SCOPED_TRACE("node " + std::to_string(k));
        const std::string read = rows(k, "SELECT COUNT(*), SUM(V) FROM " + t + " WHERE ID > 0");
        EXPECT_NE(read.find("19198"), std::string::npos) << read << "\n" << c.dump();
        const std::string write = run(k, "INSERT INTO " + t + " VALUES (100, 100)");
        EXPECT_NE(write.find("19198"), std::string::npos) << write;
    }
    EXPECT_EQ(plain_copy_node(g, 1), 0) << rows(1, "SHOW GSTORES");

    ASSERT_NO_FATAL_FAILURE(up({b}, 240, {1, a}));
    ASSERT_TRUE(copies_valid(1, 180, &why)) << why << "\n" << c.dump();
    EXPECT_NE(new_log(1, "TRACE.LOG").find("gstore " + g + ": no major; copy (" + sb + ","), std::string::npos)
        << "the last major's copy was not elected when its node was back\n" << c.dump();
    for (int k = 1; k <= 3; k++) {
        SCOPED_TRACE("node " + std::to_string(k));
        EXPECT_EQ(rows(k, "SELECT COUNT(*) FROM " + t), "60;");
        EXPECT_EQ(rows(k, "SELECT COUNT(*), MIN(ID), MAX(ID) FROM (SELECT DISTINCT ID FROM " + t + " WHERE ID > 0)"),
                  "60,1,60;");
        EXPECT_EQ(snapshot_sum(k, t), "1830;");
    }
    stop_and_compare();
}
