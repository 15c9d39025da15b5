#include "bench/bench_support.h"

#include <libgen.h>
#include <limits.h>

#include <cstdlib>
#include <string>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

#include "runtime/thd.h"

void bench_attach_thread() {
    Thd* t = (Thd*)calloc(1, sizeof(Thd));
    pthread_mutex_init(&t->mutex, nullptr);
    sem_init(&t->sem, 0, 0);
    t->in_use = 1;
    t->thd_type = 1;
    t->os_tid = (uint32_t)syscall(SYS_gettid);
    init_bin_mem(&t->mem, 32 * 1024, false, nullptr, 101);
    t->curr_mem = &t->mem.head;
    xlist_init(&t->cleanup_list);
    _curr_thd = t;
}

void bench_init() {
    bench_attach_thread();
    init_mem_mgr();
}

int64_t bench_now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

bool bench_use_tree_bin() {
    char self[PATH_MAX];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return false;
    self[len] = 0;
    std::string bin_dir = std::string(dirname(self)) + "/../BIN";
    setenv("LM_BIN_DIR", bin_dir.c_str(), 1);
    setenv("LUMO_SYSDBA_PASSWORD", "SYSDBA", 1);
    return true;
}
