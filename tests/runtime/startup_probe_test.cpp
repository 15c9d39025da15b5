// NUMA layout read from a sysfs tree (a fixture tree in a temporary
// directory stands in for /sys/devices/system).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <csignal>

#include "runtime/config.h"
#include "runtime/startup.h"
#include "runtime/thd.h"

namespace {

void write_file(const std::string& path, const char* text) {
    std::string dir = path.substr(0, path.rfind('/'));
    std::string cmd = "mkdir -p '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
}

}  // namespace

TEST(CpuInfo, ReadsNodesAndCpuListsFromSysfs) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, const char*>> files;
        bool ok;
        int cpu_num, node_num;
        std::vector<std::vector<int>> nodes;  // CPUs of nodes 0, 1, ...
    } cases[] = {
        {"two nodes with ranges",
         {{"node/node0/cpulist", "0-3,8\n"}, {"node/node1/cpulist", "4-7,9\n"}},
         true, 10, 2, {{0, 1, 2, 3, 8}, {4, 5, 6, 7, 9}}},
        {"node without CPUs is not counted",
         {{"node/node0/cpulist", "0-1\n"}, {"node/node1/cpulist", "\n"}},
         true, 2, 1, {{0, 1}, {}}},
        {"CPUs above 63 are ignored",
         {{"node/node0/cpulist", "62-65\n"}},
         true, 2, 1, {{62, 63}}},
        {"no NUMA directory: online CPUs on node 0",
         {{"cpu/online", "0-2\n"}},
         true, 3, 1, {{0, 1, 2}}},
        {"nothing readable", {}, false, 0, 0, {}},
    };
    for (const Case& c : cases) {
        char tmpl[] = "/tmp/lm_cpuinfo_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        std::string root = tmpl;
        for (const auto& f : c.files) write_file(root + "/" + f.first, f.second);
        CpuInfo info;
        EXPECT_EQ(read_cpu_info(root.c_str(), &info), c.ok) << c.name;
        EXPECT_EQ(info.cpu_num, c.cpu_num) << c.name;
        EXPECT_EQ(info.node_num, c.node_num) << c.name;
        for (size_t n = 0; n < c.nodes.size(); n++) {
            std::vector<int> got(info.cpus[n], info.cpus[n] + info.node_cpus[n]);
            EXPECT_EQ(got, c.nodes[n]) << c.name << " node " << n;
        }
        std::string rm = "rm -rf '" + root + "'";
        ASSERT_EQ(system(rm.c_str()), 0);
    }
}

// A stop requested while the shutdown already runs returns at once: it
// neither runs the shutdown a second time nor ends the process.
TEST(ExitSystem, ASecondRequestReturnsAtOnce) {
    uint8_t saved = g_b_exiting;
    g_b_exiting = 1;
    exit_system(3);
    EXPECT_EQ(g_b_exiting, 1);
    g_b_exiting = saved;
}

// The fault handlers run on the thread's own signal stack; with core_dump on
// every fault signal, SIGILL included (the start binds it to the stop
// handler), goes back to its default action so that a core is written.
TEST(FaultSignals, AlternateStackOrDefaultActionWithCoreDump) {
    struct sigaction saved[4];
    const int sigs[] = {SIGSEGV, SIGFPE, SIGILL, SIGBUS};
    for (int i = 0; i < 4; i++) sigaction(sigs[i], nullptr, &saved[i]);
    struct sigaction sa = {};
    sa.sa_handler = on_signal_term;
    sigaction(SIGILL, &sa, nullptr);
    bool saved_core = core_dump;
    for (bool core : {false, true}) {
        core_dump = core;
        set_signal_handler();
        for (int s : sigs) {
            struct sigaction now;
            sigaction(s, nullptr, &now);
            if (core) {
                EXPECT_EQ(now.sa_handler, SIG_DFL) << s;
            } else {
                EXPECT_EQ(now.sa_handler, exception_handle) << s;
                EXPECT_TRUE(now.sa_flags & SA_ONSTACK) << s;
            }
        }
    }
    stack_t ss;
    ASSERT_EQ(sigaltstack(nullptr, &ss), 0);
    EXPECT_FALSE(ss.ss_flags & SS_DISABLE);
    EXPECT_GE(ss.ss_size, (size_t)SIGSTKSZ);
    release_signal_stack();
    core_dump = saved_core;
    for (int i = 0; i < 4; i++) sigaction(sigs[i], &saved[i], nullptr);
}
