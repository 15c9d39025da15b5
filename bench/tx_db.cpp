/*
 * Builds a scratch database for transaction benchmarks, takes it down again, and gives worker
 * threads their own records. Opening writes mount.ini and loads it, then enters the directory
 * before starting the error manager, control file and transaction managers; the redo log comes
 * last. Closing ends the redo log before the control file. A worker attaches before it runs
 * transactions, because those work on the current thread's record.
 */
#include "bench/tx_db.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/ctl.h"
#include "catalog/mount.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "transaction/boot.h"
#include "transaction/redo.h"
#include "transaction/trans.h"

std::string bench_tx_db_open(int argc, char** argv, const char* name, int redo_mb) {
    std::string tmpl = std::string("./") + name + "_XXXXXX";
    std::string dir = argc > 1 ? argv[1] : mkdtemp(tmpl.data());
    // Made absolute before the chdir below, so the mount entries and the later removal do not
    // depend on the working directory.
    dir = std::filesystem::absolute(dir).string();
    for (const char* d : {"/CATA", "/REDO", "/SETUP", "/BIN", "/LMLOG"}) mkdir((dir + d).c_str(), 0770);
    std::string ini = "/CATA " + dir + "/CATA\n/REDO " + dir + "/REDO\n";
    FILE* f = fopen((dir + "/SETUP/mount.ini").c_str(), "wb");
    fwrite(ini.data(), 1, ini.size(), f);
    fclose(f);
    load_mount_info((dir + "/BIN").c_str());
    if (chdir(dir.c_str()) != 0) return "";
    init_err_mgr();
    if (redo_mb > 0) def_redo_file_size = redo_mb;
    sys_time = (int64_t)time(nullptr);
    load_ctl();
    trans_init_redo();
    trans_init_managers();
    thd_own_trans(curr_thd());
    create_redo_log();
    return dir;
}

void bench_tx_db_close(int argc, const std::string& dir) {
    close_redo_log();
    close_ctl();
    if (chdir("/") != 0) return;
    // argc decides, not the name: a directory given by the user is kept.
    if (argc <= 1) std::filesystem::remove_all(dir);
}

Thd* bench_tx_attach() {
    Thd* t = (Thd*)calloc(1, sizeof(Thd));
    pthread_mutex_init(&t->mutex, nullptr);
    sem_init(&t->sem, 0, 0);
    t->in_use = 1;
    t->os_tid = (uint32_t)syscall(SYS_gettid);
    init_bin_mem(&t->mem, 32 * 1024, false, nullptr, 101);
    t->curr_mem = &t->mem.head;
    xlist_init(&t->cleanup_list);
    _curr_thd = t;
    thd_own_trans(t);
    return t;
}
