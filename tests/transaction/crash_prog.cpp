// Test tooling for the crash tests: a program that commits from many threads
// with strict commit, or draws pseudo-clock values, printing one line per
// acknowledged commit or value drawn until it is killed.
//   crash_prog commits <dir> <threads>   prints "C <tid>" per returned commit
//   crash_prog clock <dir>               prints "V <value>" per value drawn
//   crash_prog clock-next <dir>          prints the first value after a start
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/thd.h"
#include "tests/support/test_thd.h"
#include "tests/transaction/tx_support.h"
#include "transaction/redo.h"
#include "transaction/trans.h"

void init_pesudo_clock_system();
bool alloc_pesudo_clock(uint64_t& clock, bool reuse);

static void say(const char* tag, uint64_t v) {
    char line[64];
    int n = snprintf(line, sizeof line, "%s %llu\n", tag, (unsigned long long)v);
    if (write(1, line, (size_t)n) != n) _exit(9);
}

static void committer(int per_thread) {
    Thd* t = lm_test_attach_thread(9);
    thd_own_trans(t);
    t->dbc = (DBC*)1;  // a session: strict commit as strictly_commit says
    char body[100] = {};
    uint16_t type = 200;
    memcpy(body, &type, 2);
    for (int i = 0; i < per_thread; i++) {
        tx_model->begin_trans(false);
        uint64_t tid = curr_trans()->l_tid;
        memcpy(body + 16, &tid, 8);
        reg_redo_item(body, sizeof body);
        tx_model->commit_trans(curr_trans());
        say("C", tid);
    }
    for (;;) pause();
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    lm_test_attach_thread(1);
    init_mem_mgr();
    std::string mode = argv[1], dir = argv[2];
    mkdir(dir.c_str(), 0700);
    if (mode == "commits") {
        tx::setup_in(dir, 8, 4, true);
        strictly_commit = true;
        int n = argc > 3 ? atoi(argv[3]) : 8;
        std::vector<std::thread> ths;
        for (int i = 0; i < n; i++) ths.emplace_back(committer, 20000 / n);
        for (auto& th : ths) th.join();
        return 0;
    }
    tx::map_dir(dir);
    init_pesudo_clock_system();
    uint64_t v;
    if (mode == "clock-next") {
        alloc_pesudo_clock(v, false);
        say("V", v);
        return 0;
    }
    for (;;) {
        alloc_pesudo_clock(v, false);
        say("V", v);
    }
}
