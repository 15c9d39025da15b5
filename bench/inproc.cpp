/*
 * Boots the server on a thread inside the benchmark's process and runs callables on its task
 * threads. Booting first moves standard output to a log file, keeping the old one for the
 * benchmark's own lines, then waits for the server's state to become 1 and registers the task
 * handler. Only then can work be handed over: inproc_run queues a heap object, the handler runs it
 * and posts its semaphore, and the caller reads the outcome and frees the object.
 */
#include "bench/inproc.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "bench/bench_support.h"
#include "catalog/auth.h"
#include "catalog/bootstrap.h"
#include "runtime/boot.h"
#include "runtime/error.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "sql/exec/idx_scan.h"
#include "storage/index/btidx.h"
#include "transaction/trans.h"

namespace {

// Standard output until the boot, afterwards a duplicate of it taken before descriptor 1 was
// redirected.
int out_fd = 1;
std::string g_root;

void* default_boot(void*) {
    set_idx_let_ops(&btidx_let_ops);  // as the server's main does
    init_xmsg_htab();
    snprintf(install_dir, sizeof install_dir, "%s/BIN", g_root.c_str());
    snprintf(work_dir, sizeof work_dir, "%s", g_root.c_str());
    boot_system(install_dir, work_dir);
    return nullptr;
}

// One piece of work handed to a task thread. It is on the heap: when the
// caller's wait runs out the task may still write to it.
struct OnServer {
    std::function<void()> fn;
    bool in_trans = true;
    bool ok = false;
    sem_t done;
};

void run_task(void* arg) {
    auto* o = (OnServer*)arg;
    Thd* t = curr_thd();
    bind_thd_db(1);
    t->user_id = SYSDBA_ID;
    t->schema_id = 1;
    try {
        if (o->in_trans) tx_model->begin_trans(false);
        o->fn();
        if (o->in_trans) tx_model->commit_trans(curr_trans());
        // Set only after the commit, so an error raised by the commit itself also counts as
        // failure.
        o->ok = true;
    } catch (LMEx& e) {
        inproc_say("in process: error %d %s\n", e.idx, t->err_text);
        clear_thd_error();
        if (TransCtl* c = curr_trans()) tx_model->rollback_trans(c);
    }
    // This must stay the last use of o, because the waiting caller may delete it at once.
    sem_post(&o->done);
}

}  // namespace


void inproc_say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vdprintf(out_fd, fmt, ap);
    va_end(ap);
}

const std::string& inproc_root() { return g_root; }

bool inproc_boot(const std::string& root, void* (*boot)(void*)) {
    // Set before the thread starts, since the boot function reads the root there.
    g_root = root;
    int saved = dup(1);
    int log = open((root + "/inproc.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || log < 0 || dup2(log, 1) < 0) {
        inproc_say("cannot send the server's console to %s/inproc.out\n", root.c_str());
        return false;
    }
    out_fd = saved;
    close(log);
    pthread_t th;
    if (pthread_create(&th, nullptr, boot ? boot : default_boot, nullptr) != 0) {
        inproc_say("cannot start the server's thread\n");
        return false;
    }
    pthread_detach(th);
    int64_t t0 = bench_now_ns();
    while (sys_state != 1 && bench_now_ns() - t0 < 300'000'000'000LL) usleep(10000);
    if (sys_state != 1) {
        inproc_say("the in-process server did not start (%s/inproc.out)\n", root.c_str());
        return false;
    }
    set_task_handler(TASK_TEST, run_task);
    return true;
}

bool inproc_run(const std::function<void()>& fn, bool in_trans, int timeout_s) {
    auto* o = new OnServer;
    // The copy outlives this call when the wait runs out, but anything fn captured by reference
    // still belongs to the caller.
    o->fn = fn;
    o->in_trans = in_trans;
    sem_init(&o->done, 0, 0);
    add_task(TASK_TEST, o, 0, 0);
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    // sem_timedwait takes an absolute time, so a retry after a signal does not lengthen the wait.
    until.tv_sec += timeout_s;
    int rc;
    while ((rc = sem_timedwait(&o->done, &until)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        inproc_say("in process: no answer within %d s\n", timeout_s);
        return false;  // the task still holds o
    }
    bool ok = o->ok;
    sem_destroy(&o->done);
    delete o;
    return ok;
}
