/*
 * Drives a loopback cluster of servers for end-to-end tests: it starts and stops nodes, runs SQL
 * on each, and turns answers, errors and lost sessions into comparable text. Statements pass
 * through a cached session per node, which is dropped when its node closes it. A suite either
 * makes its cluster anew, shares a running one, or keeps a cleanly stopped one; in the last case
 * cluster_as() must come before boot(), which reads what it decided. The tear-down then decides
 * whether the cluster survives for the next case. Fault tests end by waiting for valid copies,
 * stopping every node and comparing the stores on disk.
 */
#include "tests/support/cluster/cluster_e2e.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "links/native.h"
#include "tests/support/cluster/store_compare_dirs.h"
#include "tests/support/wire_request.h"

const char* const kClusterDbaPassword = "Cluster dba 1";

void ClusterE2E::SetUp() { setenv("LUMO_SYSDBA_PASSWORD", kClusterDbaPassword, 1); }

// Sessions are closed before the cluster may be deleted. A case that owns its cluster returns
// early, since only a shared holder needs the keep-or-remove decision.
void ClusterE2E::TearDown() {
    close_all();
    unsetenv("LUMO_SYSDBA_PASSWORD");
    if (!shared_ || !*shared_) return;
    bool keep = !HasFailure() && all_running();
    if (keep_stopped_ && !HasFailure()) {
        // Kept while every node runs or ended cleanly (status 3 or 4).
        keep = !c.nodes.empty();
        // all_running() is false as soon as one node is down, so a mix of running and stopped
        // nodes is not kept.
        for (LoopCluster::Node* x : c.nodes)
            keep = keep && (x->srv.pid > 0 ? all_running() : x->status == 3 || x->status == 4);
    }
    if (!keep) end_shared(*shared_);
}

// Nulling the holder makes the next fixture constructed on it allocate a new cluster. The
// fixture's reference c dangles afterwards, so nothing may use it after this call.
void ClusterE2E::end_shared(LoopCluster*& shared) {
    delete shared;  // stops every node still running
    shared = nullptr;
}

// Not a pure query: a node found ended is reaped here, its pid set to -1 so that it is not waited
// for twice, and its exit status stored, or -1 when a signal killed it. The scan stops at the
// first node that is down.
bool ClusterE2E::all_running() const {
    if (c.nodes.empty()) return false;
    for (LoopCluster::Node* x : c.nodes) {
        int st = 0;
        if (x->srv.pid <= 0) return false;
        if (waitpid(x->srv.pid, &st, WNOHANG) == x->srv.pid) {
            x->srv.pid = -1;
            x->status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            return false;
        }
    }
    return true;
}

// Nodes are numbered from 1, while c.nodes is indexed from 0.
RDBC* ClusterE2E::login(int n, bool auto_commit) const {
    return dl_login("127.0.0.1", (short)c.nodes[(size_t)n - 1]->srv.port, "SYSTEM", "SYSDBA", kClusterDbaPassword,
                    "UTF8", nullptr, nullptr, 0, auto_commit, true);
}

RDBC* ClusterE2E::on(int n) {
    if (!s[n]) s[n] = login(n);
    return s[n];
}

void ClusterE2E::close_all() {
    for (RDBC*& x : s)
        if (x) dl_close(x), x = nullptr;
}

// Needs a session already in s[n], so callers go through on(n) first. The exception becomes text
// in lost, and clearing s[n] lets the next on(n) log in again.
std::vector<WireMsg> ClusterE2E::call(int n, const std::string& sql, std::string& lost) {
    try {
        return wire_call(s[n], sql);
    } catch (...) {
        lost = "<node " + std::to_string(n) + " closed the session>";
        dl_close(s[n]);
        s[n] = nullptr;
        return {};
    }
}

std::string ClusterE2E::run(int n, const std::string& sql) {
    if (!on(n)) return "<no login on node " + std::to_string(n) + ">";
    std::string lost;
    std::vector<WireMsg> r = call(n, sql, lost);
    return lost.empty() ? wire_error(r) : lost;
}

// Failures come back starting with '<', which copies_valid() relies on to tell them from rows.
std::string ClusterE2E::rows(int n, const std::string& sql) {
    if (!on(n)) return "<no login on node " + std::to_string(n) + ">";
    std::string lost;
    std::vector<WireMsg> r = call(n, sql, lost);
    if (!lost.empty()) return lost;
    std::string e = wire_error(r);
    return e.empty() ? wire_rows(r) : "<error: " + e + ">";
}

void ClusterE2E::started(const std::vector<int>& which, int secs) {
    int bad = c.wait_started(which, secs);
    ASSERT_EQ(bad, 0) << "node " << bad << " (status " << (bad ? c.nodes[(size_t)bad - 1]->status : 0) << ")\n"
                      << c.dump() << "\n---- ERROR.LOG of node " << bad << "\n"
                      << (bad ? c.log(bad, "ERROR.LOG") : "");
}

// All the nodes are launched before the single wait, so their start-ups overlap and secs covers
// them together.
void ClusterE2E::up(std::initializer_list<int> which, int secs, std::initializer_list<int> already_started) {
    for (int n : which) ASSERT_TRUE(c.start(n)) << "node " << n;
    std::vector<int> all(already_started);
    all.insert(all.end(), which.begin(), which.end());
    ASSERT_NO_FATAL_FAILURE(started(all, secs));
}

void ClusterE2E::start_cluster(const std::string& extra, int count, const std::vector<std::string>& roles,
                               int shake) {
    if (keep_stopped_) {
        ASSERT_NO_FATAL_FAILURE(cluster_as(roles, extra, count, shake));
        ASSERT_NO_FATAL_FAILURE(boot());
        return;
    }
    if (shared_running()) return;
    c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(c.make(count, roles, extra, shake));
    ASSERT_NO_FATAL_FAILURE(first_start(count));
}

void ClusterE2E::first_start(int count, int secs) {
    ASSERT_TRUE(c.start_first()) << c.dump();
    std::vector<int> all{1};
    for (int n = 2; n <= count; n++) {
        ASSERT_TRUE(c.start(n)) << "node " << n;
        all.push_back(n);
    }
    ASSERT_NO_FATAL_FAILURE(started(all, secs));
}

namespace {
const char* const kLogs[3] = {"TRACE.LOG", "EVENT.LOG", "ERROR.LOG"};
}

void ClusterE2E::cluster_as(const std::vector<std::string>& roles, const std::string& extra, int count, int shake) {
    // The key of how a cluster was made: count 3, shake 60, extra "x=1" and roles M, S give "3 60
    // x=1 M S". A kept cluster is reused only when this text matches exactly.
    std::string as = std::to_string(count) + " " + std::to_string(shake) + " " + extra;
    for (const std::string& r : roles) as += " " + r;
    kept_ = keep_stopped_ && c.made_as == as && (int)c.nodes.size() == count;
    if (kept_) {
        if (all_running()) down_all();
        for (LoopCluster::Node* x : c.nodes) {
            ASSERT_TRUE(x->srv.pid <= 0 && (x->status == 3 || x->status == 4)) << c.dump();
            x->srv.env.clear();
            x->srv.args.clear();
        }
    } else {
        c.reset();  // another case's cluster, made otherwise: removed
        c.fresh = true;
        ASSERT_NO_FATAL_FAILURE(c.make(count, roles, extra, shake));
        // Set only once make() has succeeded, because a fatal failure returns before this line.
        c.made_as = as;
    }
    for (int n = 1; n <= count && n < 8; n++)
        for (int k = 0; k < 3; k++) log_from_[n][k] = c.log(n, kLogs[k]).size();
}

void ClusterE2E::boot(int secs) {
    if (!kept_) {
        ASSERT_NO_FATAL_FAILURE(first_start((int)c.nodes.size(), secs));
        return;
    }
    c.fresh = false;
    std::vector<int> all;
    for (int n = 1; n <= (int)c.nodes.size(); n++) {
        ASSERT_TRUE(c.start(n)) << "node " << n;
        all.push_back(n);
    }
    ASSERT_NO_FATAL_FAILURE(started(all, secs));
}

// If the log was 500 bytes at cluster_as() and is 800 now, the last 300 are returned. A log now
// shorter than its mark is returned whole, as is one whose name is not in kLogs.
std::string ClusterE2E::new_log(int n, const char* name) const {
    const std::string all = c.log(n, name);
    size_t from = 0;
    for (int k = 0; k < 3; k++)
        if (n < 8 && std::string(name) == kLogs[k]) from = log_from_[n][k];
    return from <= all.size() ? all.substr(from) : all;
}

// Every node is signalled before any is waited for, so they shut down side by side. Exit statuses
// are not checked here.
void ClusterE2E::down_all() {
    close_all();
    const int made = (int)c.nodes.size();
    for (int n = made; n >= 1; n--) c.signal(n, SIGTERM);
    for (int n = 1; n <= made; n++) c.wait_exit(n, 60);
}

void ClusterE2E::halt() {
    close_all();
    ASSERT_NE(on(1), nullptr) << c.dump();
    std::string lost;
    // The answer is ignored, as the shutdown may close this very session; the exit status 3 of
    // each node is the proof.
    call(1, "SHUTDOWN IMMEDIATE", lost);
    close_all();
    for (int n = 1; n <= (int)c.nodes.size(); n++)
        EXPECT_EQ(c.wait_exit(n, 120), 3) << "node " << n << "\n" << c.dump();
}

bool ClusterE2E::copies_valid(int ask, int secs, std::string* why) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
    for (;;) {
        std::string bad;
        const std::string all = rows(ask, "SHOW GSTORES");
        // An empty or failed listing counts as bad; otherwise, having no rows to object to, it
        // would pass as all valid.
        if (all.empty() || all[0] == '<') bad = all;
        for (const auto& f : wire_split_rows(all)) {
            if (f.size() != 12) continue;
            int sta = atoi(f[4].c_str()), num = atoi(f[5].c_str());
            for (int k = 0; k < num && k < 3; k++) {
                // Each copy has two bits of sta, the first copy lowest. With num 3, sta 25 gives
                // states 1, 2, 1 and passes; sta 9 gives 1, 2, 0, so copy 3 is reported.
                int st = (sta >> (2 * k)) & 3;
                if (st != 1 && st != 2 && bad.size() < 400)
                    bad += "gstore " + f[0] + " copy " + std::to_string(k + 1) + " on node " + f[6 + k] + " state " +
                           std::to_string(st) + "; ";
            }
        }
        if (why) *why = bad;
        if (bad.empty()) return true;
        // Tested after the listing, so even secs 0 gets one full check.
        if (std::chrono::steady_clock::now() >= end) return false;
        usleep(250 * 1000);
    }
}

void ClusterE2E::stop_and_compare(const std::vector<uint32_t>& allowed_invalid) {
    // A node back from a fault has its copies invalid until the master's
    // maintenance pass repairs them: with every node up, that repair is
    // part of what the end checks (bounded), not a race it loses.
    if (allowed_invalid.empty() && all_running()) {
        std::string why;
        // Not fatal, so the nodes are still stopped and compared when a copy stays invalid.
        EXPECT_TRUE(copies_valid(1, 180, &why)) << why << "\n" << c.dump();
    }
    down_all();
    std::vector<std::string> roots;
    for (const LoopCluster::Node* n : c.nodes) roots.push_back(n->srv.root);
    StoreComparison cmp = compare_stopped_nodes(roots);
    ASSERT_TRUE(cmp.ok) << cmp.error;
    for (const std::string& p : cmp.problems(allowed_invalid)) ADD_FAILURE() << p;
}

void ClusterE2E::check_table_then_stop(const std::string& t, const std::string& count, const std::string& sum,
                                       int ask, int secs, int snap_node) {
    std::string why;
    ASSERT_TRUE(copies_valid(ask, secs, &why)) << why << "\n" << c.dump();
    for (int n = 1; n <= (int)c.nodes.size(); n++) {
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM " + t), count) << "node " << n;
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM " + t + " WHERE ID > 0"), count) << "node " << n;
    }
    EXPECT_EQ(snapshot_sum(snap_node, t), sum) << "through node " << snap_node;
    ASSERT_NO_FATAL_FAILURE(stop_and_compare());
}

// Uses a session of its own with auto-commit off, so that the three statements share one
// transaction and s[n] keeps its settings.
std::string ClusterE2E::snapshot_sum(int n, const std::string& t) {
    RDBC* snap = login(n, false);
    if (!snap) return "<no login through node " + std::to_string(n) + ">";
    // Its error text, or its rows; a session the node closed says so.
    auto answer = [snap](const std::string& sql) -> std::string {
        try {
            std::vector<WireMsg> m = wire_call(snap, sql);
            std::string e = wire_error(m);
            return e.empty() ? wire_rows(m) : "<error: " + e + ">";
        } catch (...) {
            return "<the node closed the session>";
        }
    };
    std::string out = answer("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    if (out.empty()) {
        out = answer("SELECT SUM(V) FROM " + t);
        std::string end = answer("COMMIT");
        // A failed COMMIT spoils the result: "60;" becomes "60; then COMMIT <error: ...>", which
        // no longer equals the expected sum.
        if (!end.empty()) out += " then COMMIT " + end;
    }
    dl_close(snap);
    return out;
}
