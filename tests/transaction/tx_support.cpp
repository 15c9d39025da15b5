/*
 * Builds and removes the database directory a test runs on, and runs test code in child processes
 * or worker threads. map_dir lays out the tree and moves the process into it; setup_in then sets
 * the parameters, loads the control file and builds the managers before it creates or opens the
 * redo log. teardown relies on the root and old working directory kept by map_dir, so a process
 * has one such database at a time.
 */
#include "tests/transaction/tx_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "catalog/ctl.h"
#include "catalog/mount.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "tests/support/test_thd.h"
#include "transaction/boot.h"
#include "transaction/checkpoint.h"
#include "transaction/lock.h"
#include "transaction/redo.h"
#include "transaction/trans.h"

void init_global_dead_lock_checker(int size);

namespace tx {

static std::string root;
static char old_cwd[4096];

std::string dir() { return root; }

std::string os_path(const char* db_path) {
    char* p = db_path_to_os_path(db_path);
    std::string s = p ? p : "";
    if (p) mc_free(p);
    return s;
}

void setup(int file_mb, int pool_mb) {
    char tmpl[] = "/tmp/lm_tx_XXXXXX";
    setup_in(mkdtemp(tmpl), file_mb, pool_mb, true);
}

void map_dir(const std::string& where) {
    root = where;
    for (const char* d : {"/CATA", "/REDO", "/ARCH", "/SETUP", "/BIN", "/LMLOG", "/DATA"})
        mkdir((root + d).c_str(), 0770);
    std::string ini;
    // Each line pairs a database directory with its real one: with root /tmp/t the first is "/CATA
    // /tmp/t/CATA". SETUP, BIN and LMLOG are made but not mapped.
    for (const char* d : {"/CATA", "/REDO", "/ARCH", "/DATA"}) ini += std::string(d) + " " + root + d + "\n";
    FILE* f = fopen((root + "/SETUP/mount.ini").c_str(), "wb");
    fwrite(ini.data(), 1, ini.size(), f);
    fclose(f);
    load_mount_info((root + "/BIN").c_str());
    // An empty old_cwd makes teardown go to /tmp instead.
    if (!getcwd(old_cwd, sizeof old_cwd)) old_cwd[0] = 0;
    if (chdir(root.c_str()) != 0) abort();
    init_err_mgr();
}

void setup_in(const std::string& where, int file_mb, int pool_mb, bool new_db) {
    map_dir(where);
    def_redo_file_size = file_mb;
    xlog_buff_mem = pool_mb;
    log_archive_mode = 0;
    data_persistence = 0;
    cache_undo_wrt = 1;
    redo_write_through = false;
    transaction_model = 1;
    lock_hash_size = 1024;
    cata_parti_num = 8;
    sys_time = (int64_t)time(nullptr);
    load_ctl();
    trans_init_redo();
    trans_init_managers();
    thd_own_trans(curr_thd());
    if (new_db)
        create_redo_log();
    else
        open_redo_log(g_ctl_var.chkpt_xpos);
    g_ctl_var.stop_state = CTL_RUNNING;
    save_ctl();
}

void teardown() {
    Thd* t = curr_thd();
    if (t->own_trans) {
        // A test may end with another block bound; the thread's own one must be current before it
        // is cleaned and given back.
        if (t->curr_trans != t->own_trans) bind_trans_thd(t, t->own_trans);
        tm_clean_trans(t->own_trans);
        unbind_trans_thd(t);
        give_trans_ctl(t->own_trans);
        t->own_trans = t->curr_trans = nullptr;
    }
    close_redo_log();
    close_ctl();
    for (int32_t* h : {&h_error_log, &h_event_log, &h_trace_log})
        if (*h > 0) {
            close(*h);
            *h = -1;
        }
    // Leave the tree before removing it, or the next map_dir would start in a deleted directory
    // and getcwd would fail.
    if (chdir(old_cwd[0] ? old_cwd : "/tmp") != 0) abort();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

int in_child(const std::function<void()>& fn) {
    // Output still buffered at the fork would be copied into the child and could be printed twice.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        fn();
        // Reaching this gives status 0; fn reports anything else by exiting itself.
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct WorkerImpl {
    std::thread th;
    int err = 0;
};

void Worker::start(std::function<void()> fn) {
    WorkerImpl* w = new WorkerImpl;
    impl = w;
    w->th = std::thread([w, fn] {
        Thd* t = lm_test_attach_thread(9);
        thd_own_trans(t);
        try {
            fn();
        } catch (LMEx& e) {
            w->err = e.idx;
        }
        // The thread's transaction ends with it, its locks released.
        try {
            // An error from the abort is dropped so that the block is still cleaned and returned
            // and the thread detached.
            if (t->curr_trans && t->curr_trans->active) tx_model->abort_trans(t->curr_trans);
        } catch (LMEx&) {
        }
        if (t->curr_trans) tm_clean_trans(t->curr_trans);
        unbind_trans_thd(t);
        give_trans_ctl(t->own_trans);
        t->own_trans = t->curr_trans = nullptr;
        lm_test_detach_thread();
    });
}

int Worker::join() {
    WorkerImpl* w = (WorkerImpl*)impl;
    // err is read only after the thread has ended, so it needs no lock.
    w->th.join();
    int e = w->err;
    delete w;
    impl = nullptr;
    return e;
}

bool wait_for(const std::function<bool()>& cond) {
    for (int i = 0; i < 10000; i++) {
        if (cond()) return true;
        usleep(1000);
    }
    // One last look, for a condition met during the final sleep.
    return cond();
}

int err_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (LMEx& e) {
        return e.idx;
    }
    return 0;
}

}  // namespace tx
