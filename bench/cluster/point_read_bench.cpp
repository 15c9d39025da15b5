// Reads through a node that holds no major copy, beside the node that holds
// them and beside one server alone, on a 3-node loopback cluster (node 1
// the only master, major_control_mode 1: every major copy on node 1) in the
// cluster's default transaction model, through the client library:
//   - point SELECT by primary key in auto-commit, at 1 and 8 clients: rounds
//     per second, median and 99th-percentile latency, and the datagrams the
//     cluster sent per round (SYS_MONITORS' SEND_MSG_NUM of every node,
//     heartbeats and acknowledgements included); for the lone server and
//     for the reads through node 2, the servers' CPU and their threads'
//     sleeps (voluntary context switches, each a wake-up to pay) per read;
//   - a one-row UPDATE by primary key in auto-commit, 1 client, likewise;
//   - a full-scan GROUP BY of the scan table, 1 client, serial and in
//     execution jobs (PARALLEL 2).
// With --read-copy2 the cluster runs with enable_read_copy2 on and the
// tables have a copy on every node, so node 2 reads its own copy.
// With --points only the point SELECT figures run (a short before/after).
// With --spread each server gets its own 2 cores (taskset on every thread,
// cores 8-9, 10-11, 12-13; the lone server 8-9, run while the cluster idles;
// the clients cores 2-7 and 14): point SELECT spread over the three nodes
// (and over nodes 2 and 3) against the lone server, at 8 and 16 clients.
// NODE_CPUS (a taskset list of six cores, two a node: node n the (2n-1)th
// and 2nth, the lone server the first two; or of three, one a node: node n
// the nth, the lone server the first) and CLIENT_CPUS override the cores, so that
// the clients can be put on cores nothing else uses at the time; the busy
// share of every core over each figure is printed, so that a figure whose
// clients or nodes shared their cores shows it. BENCH_INI adds settings to
// every server's (the lone server's too).
// In the default settings the point table is HASH-partitioned in 3 with the
// major copies rotated over the nodes (major_control_mode 0), so a read is
// served by the node of its partition's major; with --spread --read-copy2
// the table has a copy on every node and every node reads its own copy.
// The lone server holds the table unpartitioned.
//   point_read_bench [--read-copy2] [--spread] [--points] [seconds per figure] [scan rows]
//   (default 5, 100000)
// Run by hand (never by tests or CI); the servers are the build's, in
// temporary trees on loopback addresses, stopped at the end.
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "bench/cluster/client_rounds.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"

namespace {

using namespace client_rounds;

int point_rows = 10000;

Figure point_selects(const std::vector<int>& ports, int threads) {
    return spread(ports, threads, true, [](RDBC* r, int c, int64_t i) {
        int64_t k = (c * 7919 + i * 104729) % point_rows + 1;
        return run(r, "SELECT C FROM P WHERE ID = " + std::to_string(k));
    });
}

Figure updates(int port) {
    return timed(port, 1, [](RDBC* r, int, int64_t i) {
        int64_t k = (i * 104729) % point_rows + 1;
        return run(r, "UPDATE P SET C = C + 1 WHERE ID = " + std::to_string(k));
    });
}

// Each run checked: a group for each value of C, counting every row of S.
Figure group_bys(int port, int scan_rows, bool parallel = false) {
    const std::string q = std::string("SELECT C, COUNT(*) FROM S GROUP BY C") + (parallel ? " PARALLEL 2" : "");
    const int64_t want_groups = scan_rows < 97 ? scan_rows : 97;
    return timed(port, 1, [&](RDBC* r, int, int64_t) {
        int64_t groups, counted;
        groups_of(r, q, groups, counted);
        if (groups != want_groups || counted != scan_rows)
            fail(q + ": " + std::to_string(groups) + " groups counting " + std::to_string(counted) + " rows, not " +
                 std::to_string(want_groups) + " counting " + std::to_string(scan_rows));
        return true;
    });
}

void fill(RDBC* r, const char* table, int count) {
    for (int at = 1; at <= count;) {
        std::string sql = std::string("INSERT INTO ") + table + " VALUES ";
        for (int i = 0; i < 500 && at <= count; i++, at++)
            sql += (i ? ", (" : "(") + std::to_string(at) + ", " + std::to_string(at % 97) + ")";
        must(r, sql);
    }
}

// The datagrams all nodes sent so far (SYS_MONITORS' SEND_MSG_NUM).
int64_t sent(const std::vector<int>& ports) {
    int64_t sum = 0;
    for (int port : ports) {
        RDBC* r = login(port);
        DBLkResult* res = dl_direct_execute(
            r, "SELECT CAST(TARG_VALUE AS BIGINT) FROM SYS_MONITORS WHERE TARG_NAME = 'SEND_MSG_NUM'");
        if (res->ok && res->kind == DL_KIND_ROWS)
            while (Record* rec = dl_next_record(res)) {
                if (!var_is_null(&rec_cells(rec)[0])) sum += rec_cells(rec)[0].value.i8;
                mc_free(rec);
            }
        if (!res->at_end) recv_results(r);
        dl_close(r);
    }
    return sum;
}

template <class F>
Figure counted(const std::vector<int>& all, double& per_round, F figure) {
    int64_t before = all.empty() ? 0 : sent(all);
    Figure f = figure();
    int64_t after = all.empty() ? 0 : sent(all);
    double rounds = f.per_sec * secs;
    per_round = rounds > 0 && !all.empty() ? (double)(after - before) / rounds : 0;
    return f;
}

void header() {
    printf("| %-30s | %9s | %15s | %9s | %15s | %6s | %5s |\n", "figure", "alone /s", "alone us", "cluster/s",
           "cluster us", "dgrams", "ratio");
    printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(32, '-').c_str(), std::string(11, '-').c_str(),
           std::string(17, '-').c_str(), std::string(11, '-').c_str(), std::string(17, '-').c_str(),
           std::string(8, '-').c_str(), std::string(7, '-').c_str());
}

void row(const std::string& what, const Figure& alone, const Figure& clu, double dgrams) {
    printf("| %-30s | %9.0f | %6.0f / %6.0f | %9.0f | %6.0f / %6.0f | %6.1f | %5.2f |\n", what.c_str(),
           alone.per_sec, alone.p50_us, alone.p99_us, clu.per_sec, clu.p50_us, clu.p99_us, dgrams,
           alone.per_sec > 0 ? clu.per_sec / alone.per_sec : 0.0);
    fflush(stdout);
}

// The CPU seconds the processes used so far (user and system, every thread).
double cpu_secs(const std::vector<pid_t>& pids) {
    double sum = 0;
    for (pid_t pid : pids) {
        std::string st = read_file("/proc/" + std::to_string(pid) + "/stat", "");
        size_t at = st.rfind(')');
        if (at == std::string::npos) continue;
        // Fields 14 and 15 (utime, stime); field 3 follows the name.
        unsigned long long ut = 0, stime = 0;
        if (sscanf(st.c_str() + at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &stime) == 2)
            sum += (double)(ut + stime) / (double)sysconf(_SC_CLK_TCK);
    }
    return sum;
}

// The times the processes' threads went to sleep so far (voluntary context
// switches of every thread): each one a later wake-up, which another
// thread's system call pays for.
int64_t sleeps(const std::vector<pid_t>& pids) {
    int64_t sum = 0;
    for (pid_t pid : pids) {
        std::string dir = "/proc/" + std::to_string(pid) + "/task";
        DIR* d = opendir(dir.c_str());
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string st = read_file(dir + "/" + e->d_name + "/status", "");
            size_t at = st.find("\nvoluntary_ctxt_switches:");
            if (at != std::string::npos) sum += atoll(st.c_str() + at + 26);
        }
        closedir(d);
    }
    return sum;
}

double self_cpu_secs() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + (double)ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec / 1e6;
}

// A figure with the servers' and the clients' CPU per round and the servers'
// busy cores (CPU seconds over the figure's seconds).
struct Costed {
    Figure f;
    double server_us = 0, client_us = 0, busy = 0, sleeps = 0;
};

template <class F>
Costed costed(const std::vector<pid_t>& servers, F figure) {
    double s0 = cpu_secs(servers), c0 = self_cpu_secs();
    int64_t z0 = sleeps(servers);
    int64_t t0 = bench_now_ns();
    Costed c;
    c.f = figure();
    double wall = (double)(bench_now_ns() - t0) / 1e9;
    double rounds = c.f.per_sec * secs;
    if (rounds > 0) {
        c.server_us = (cpu_secs(servers) - s0) / rounds * 1e6;
        c.client_us = (self_cpu_secs() - c0) / rounds * 1e6;
        c.sleeps = (double)(sleeps(servers) - z0) / rounds;
    }
    c.busy = wall > 0 ? (cpu_secs(servers) - s0) / wall : 0;
    return c;
}

void cost_line(const char* who, const Costed& c) {
    printf("    %-8s %9.0f /s, server CPU %5.1f us a read (%.2f cores busy), %4.2f server sleeps a read, client CPU "
           "%5.1f us a read\n",
           who, c.f.per_sec, c.server_us, c.busy, c.sleeps, c.client_us);
    fflush(stdout);
}

// The cores of a taskset list ("2-7,14"), in its order; empty when the
// list is malformed.
std::vector<int> cpu_list(const char* text) {
    std::vector<int> out;
    for (const char* at = text; *at;) {
        char* end = nullptr;
        long first = strtol(at, &end, 10);
        if (end == at || first < 0 || first >= CPU_SETSIZE) return {};
        long last = first;
        if (*end == '-') {
            at = end + 1;
            last = strtol(at, &end, 10);
            if (end == at || last < first || last >= CPU_SETSIZE) return {};
        }
        for (long c = first; c <= last; c++) out.push_back((int)c);
        if (*end == ',') end++;
        else if (*end) return {};
        at = end;
    }
    return out;
}

std::vector<int> cpus_from(const char* name, const char* dflt) {
    const char* v = getenv(name);
    std::vector<int> cpus = cpu_list(v && *v ? v : dflt);
    if (cpus.empty()) fail(std::string(name) + " is not a list of cores: " + (v ? v : dflt));
    return cpus;
}

// Every thread of pid onto the cores named (a taskset list).
void pin(pid_t pid, const std::string& cpus) {
    std::string cmd = "taskset -a -p -c " + cpus + " " + std::to_string(pid) + " >/dev/null";
    if (system(cmd.c_str()) != 0) fail("taskset failed for pid " + std::to_string(pid));
}

// The benchmark's own threads (the clients) onto their cores.
void pin_clients(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) fail("cannot pin the clients");
}

// Busy and total ticks of every core so far (/proc/stat; idle and iowait
// count as idle).
std::vector<std::pair<uint64_t, uint64_t>> core_ticks() {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    std::string st = read_file("/proc/stat", "");
    for (size_t at = 0; (at = st.find("\ncpu", at)) != std::string::npos;) {
        at += 4;
        int cpu = 0;
        unsigned long long f[8] = {};
        if (sscanf(st.c_str() + at, "%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &f[0], &f[1], &f[2], &f[3],
                   &f[4], &f[5], &f[6], &f[7]) != 9)
            continue;
        if ((size_t)cpu >= out.size()) out.resize((size_t)cpu + 1);
        uint64_t total = 0;
        for (unsigned long long x : f) total += x;
        out[(size_t)cpu] = {total - f[3] - f[4], total};
    }
    return out;
}

// The busy share of the cores named, in percent, since the ticks taken.
std::string busy_of(const std::vector<std::pair<uint64_t, uint64_t>>& before, const std::vector<int>& cpus) {
    std::vector<std::pair<uint64_t, uint64_t>> now = core_ticks();
    std::string out;
    for (int c : cpus) {
        if ((size_t)c >= now.size() || (size_t)c >= before.size()) continue;
        uint64_t busy = now[(size_t)c].first - before[(size_t)c].first;
        uint64_t total = now[(size_t)c].second - before[(size_t)c].second;
        out += " " + std::to_string(c) + ":" + std::to_string(total ? busy * 100 / total : 0) + "%";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    prog = "point_read_bench";
    bool copy2 = false, spread_mode = false, points_only = false;
    int a = 1;
    for (; a < argc && argv[a][0] == '-'; a++) {
        if (!strcmp(argv[a], "--read-copy2")) copy2 = true;
        else if (!strcmp(argv[a], "--spread")) spread_mode = true;
        else if (!strcmp(argv[a], "--points")) points_only = true;
        else a = argc + 1;
    }
    if (a <= argc && a < argc) secs = atof(argv[a++]);
    int scan_rows = a < argc ? atoi(argv[a]) : 100000;
    if (a > argc || secs <= 0 || scan_rows < 1) {
        fprintf(stderr, "usage: point_read_bench [--read-copy2] [--spread] [--points] [seconds per figure] [scan rows]\n");
        return 2;
    }
    bench_init();
    lm_test_attach_thread(9);
    if (!bench_use_tree_bin()) fail("cannot find the build's BIN");
    std::vector<int> node_cpus, client_cpus;
    if (spread_mode) {
        node_cpus = cpus_from("NODE_CPUS", "8-13");
        client_cpus = cpus_from("CLIENT_CPUS", "2-7,14");
        if (node_cpus.size() != 6 && node_cpus.size() != 3)
            fail("NODE_CPUS names six cores (two a node) or three (one a node)");
        pin_clients(client_cpus);
    }
    // Spread without copies on every node: the majors rotate over the nodes.
    std::string ini = spread_mode && !copy2 ? "major_control_mode = 0;\r\n" : "major_control_mode = 1;\r\n";
    ini += copy2 ? "enable_read_copy2 = true;\r\n" : "enable_read_copy2 = false;\r\n";
    // BENCH_INI: settings added to every server's (e.g. "task_thd_num = 40;").
    if (const char* extra = getenv("BENCH_INI")) ini += std::string(extra) + "\r\n";
    std::string copies = copy2 ? " COPY NUMBER 3" : "";
    std::string point_parts = spread_mode && !copy2 ? " PARTITION BY HASH (ID) PARTITIONS 3" : "";

    LoopCluster c;
    c.fresh = true;  // the system database is made once, by node 1
    c.make(3, {}, ini + "node_dead_delay = 30;\r\n");
    if (!c.start_first()) fail("node 1 did not start:\n" + c.dump());
    for (int n = 2; n <= 3; n++)
        if (!c.start(n)) fail("node " + std::to_string(n) + " not launched");
    if (c.wait_started({1, 2, 3}, 300) != 0) fail("the cluster did not start:\n" + c.dump());
    int p1 = c.nodes[0]->srv.port, p2 = c.nodes[1]->srv.port, p3 = c.nodes[2]->srv.port;
    std::vector<int> all = {p1, p2, p3};
    TestServer alone;
    alone.make("bench_alone_", ini);
    if (!alone.start()) fail("the lone server did not start:\n" + alone.out());

    for (int port : {alone.port, p1}) {
        // A fresh server may refuse the first logins while it finishes its start.
        RDBC* m = nullptr;
        for (int i = 0; i < 600 && !(m = try_login(port)); i++) usleep(100 * 1000);
        if (!m) fail("no login on port " + std::to_string(port) + ":\n" + alone.out() + c.dump());
        // One server alone holds one copy.
        std::string k = port == alone.port ? "" : copies;
        std::string parts = port == alone.port ? "" : point_parts;
        must(m, "CREATE TABLE P (ID BIGINT PRIMARY KEY, C INT)" + parts + k);
        must(m, "CREATE TABLE S (ID BIGINT, C INT)" + k);
        fill(m, "P", point_rows);
        fill(m, "S", scan_rows);
        dl_close(m);
    }
    for (int port : {p2, p3}) {
        RDBC* r = try_login(port);
        if (!r) fail("no login on a node:\n" + c.dump());
        must(r, "SELECT C FROM P WHERE ID = 1");
        dl_close(r);
    }

    if (spread_mode) {
        // Node n's cores (0-based), as a taskset list.
        const size_t per = node_cpus.size() / 3;
        auto cores_of = [&](size_t n) {
            std::string l;
            for (size_t k = 0; k < per; k++) l += (k ? "," : "") + std::to_string(node_cpus[n * per + k]);
            return l;
        };
        pin(alone.pid, cores_of(0));
        for (size_t n = 0; n < 3; n++) pin(c.nodes[n]->srv.pid, cores_of(n));
        std::string clients;
        for (int k : client_cpus) clients += (clients.empty() ? "" : ",") + std::to_string(k);
        printf("%.0f s per figure; each server on %zu core%s of its own (nodes %s / %s / %s, the lone server %s), "
               "clients on cores %s; point SELECT spread over the nodes against the lone server; %s; load %s\n\n",
               secs, per, per == 1 ? "" : "s", cores_of(0).c_str(), cores_of(1).c_str(), cores_of(2).c_str(),
               cores_of(0).c_str(), clients.c_str(),
               copy2 ? "enable_read_copy2 on, a copy of every table on every node"
                     : "default settings, the point table in 3 HASH partitions, majors rotated over the nodes",
               load_avg().c_str());
        header();
        std::vector<pid_t> nodes = {c.nodes[0]->srv.pid, c.nodes[1]->srv.pid, c.nodes[2]->srv.pid};
        std::vector<Costed> costs;
        std::vector<std::string> busy;
        std::vector<int> watched = node_cpus;
        watched.insert(watched.end(), client_cpus.begin(), client_cpus.end());
        for (int threads : {8, 16}) {
            std::string t = std::to_string(threads) + " clients";
            auto ticks = core_ticks();
            Costed one = costed({alone.pid}, [&] { return point_selects({alone.port}, threads); });
            busy.push_back(busy_of(ticks, watched));
            double d = 0;
            ticks = core_ticks();
            Costed three = costed(nodes, [&] { return counted(all, d, [&] { return point_selects(all, threads); }); });
            busy.push_back(busy_of(ticks, watched));
            row("point SELECT spread, " + t, one.f, three.f, d);
            ticks = core_ticks();
            Costed two_only =
                costed(nodes, [&] { return counted(all, d, [&] { return point_selects({p2, p3}, threads); }); });
            busy.push_back(busy_of(ticks, watched));
            row("point SELECT nodes 2+3, " + t, one.f, two_only.f, d);
            for (const Costed& k : {one, three, two_only}) costs.push_back(k);
        }
        printf("\nCPU per read (the servers' from /proc, the clients' own), by figure in the order above:\n");
        const char* who[] = {"alone", "spread", "2+3"};
        for (size_t i = 0; i < costs.size(); i++) cost_line(who[i % 3], costs[i]);
        printf("\nbusy share of each core (the nodes', then the clients'), by figure in the order above:\n");
        for (size_t i = 0; i < busy.size(); i++) printf("    %-8s%s\n", who[i % 3], busy[i].c_str());
        printf("load %s\n", load_avg().c_str());
    } else {
        printf("%.0f s per figure, a 3-node loopback cluster, every major copy on node 1%s; rounds per second, "
               "latency median / 99th percentile in microseconds, datagrams sent per round by the cluster\n\n",
               secs, copy2 ? ", enable_read_copy2 on, a copy of every table on every node" : "");
        header();
        std::vector<pid_t> nodes = {c.nodes[0]->srv.pid, c.nodes[1]->srv.pid, c.nodes[2]->srv.pid};
        std::vector<std::pair<std::string, Costed>> costs;
        for (int threads : {1, 8}) {
            std::string t = std::to_string(threads) + (threads == 1 ? " client" : " clients");
            Costed one = costed({alone.pid}, [&] { return point_selects({alone.port}, threads); });
            double d = 0;
            Figure f1 = counted(all, d, [&] { return point_selects({p1}, threads); });
            row("point SELECT node 1, " + t, one.f, f1, d);
            Costed f2 = costed(nodes, [&] { return counted(all, d, [&] { return point_selects({p2}, threads); }); });
            row("point SELECT node 2, " + t, one.f, f2.f, d);
            costs.push_back({"alone " + std::to_string(threads), one});
            costs.push_back({"node2 " + std::to_string(threads), f2});
        }
        printf("\nCPU and sleeps per read (every node's for node 2's figures), by figure and clients:\n");
        for (const auto& [who, k] : costs) cost_line(who.c_str(), k);
        if (points_only) {
            for (int n = 3; n >= 1; n--) c.nodes[(size_t)n - 1]->srv.stop();
            alone.remove();
            return 0;
        }
        Figure u = updates(alone.port);
        double d = 0;
        Figure u1 = counted(all, d, [&] { return updates(p1); });
        row("UPDATE one row node 1", u, u1, d);
        Figure u2 = counted(all, d, [&] { return updates(p2); });
        row("UPDATE one row node 2", u, u2, d);
        Figure g = group_bys(alone.port, scan_rows);
        Figure g1 = counted(all, d, [&] { return group_bys(p1, scan_rows); });
        row("GROUP BY " + std::to_string(scan_rows) + " rows node 1", g, g1, d);
        Figure g2 = counted(all, d, [&] { return group_bys(p2, scan_rows); });
        row("GROUP BY " + std::to_string(scan_rows) + " rows node 2", g, g2, d);
        // In execution jobs on the nodes of the rows (the aggregate
        // computed there), beside the lone server's own PARALLEL 2.
        Figure gp = group_bys(alone.port, scan_rows, true);
        Figure gp2 = counted(all, d, [&] { return group_bys(p2, scan_rows, true); });
        row("GROUP BY PARALLEL 2 node 2", gp, gp2, d);
    }
    for (int n = 3; n >= 1; n--) c.nodes[(size_t)n - 1]->srv.stop();
    alone.remove();
    return 0;
}
