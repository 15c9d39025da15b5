#include "tests/support/inproc_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "catalog/bootstrap.h"
#include "memory/memctx.h"
#include "runtime/boot.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "sql/exec/ft_scan.h"
#include "sql/exec/idx_scan.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/null_dbc.h"
#include "storage/index/btidx.h"
#include "storage/index/ftidx.h"
#include "tests/support/test_files.h"
#include "transaction/trans.h"

namespace {

std::string g_root;
std::function<void()> g_at_end;

// The tree's BIN is the installation directory: SETUP beside it is the
// tree's own.
void* boot_thread(void*) {
    set_idx_let_ops(&btidx_let_ops);  // as the server's main does
    set_ft_let_ops(&ftidx_let_ops);
    init_xmsg_htab();
    snprintf(install_dir, sizeof install_dir, "%s/BIN", g_root.c_str());
    snprintf(work_dir, sizeof work_dir, "%s", g_root.c_str());
    boot_system(install_dir, work_dir);
    return nullptr;
}

struct ExitAtEnd : testing::EmptyTestEventListener {
    void OnTestProgramEnd(const testing::UnitTest& u) override {
        fflush(stdout);
        fflush(stderr);
        if (g_at_end) g_at_end();
        if (!g_root.empty()) {
            std::string rm = "rm -rf '" + g_root + "'";
            (void)!system(rm.c_str());
        }
        _exit(u.Passed() ? 0 : 1);
    }
};

struct Job {
    std::function<void()> fn;
    sem_t done;
    int raised = 0;  // the error index of an error the job let escape
};

void on_task(void* arg) {
    Job* j = (Job*)arg;
    try {
        j->fn();
    } catch (LMEx&) {
        // Reported by on_server at once, rather than as its time-out; the
        // task's own error boundary then releases what the job held.
        Thd* t = curr_thd();
        j->raised = t && t->err_index ? t->err_index : -1;
        sem_post(&j->done);
        throw;
    }
    // A transaction the job began must end with it: left open, it keeps its
    // locks on the task thread, and a later job on another thread waits for
    // them (a rollback alone undoes, it does not end).
    if (TransCtl* c = curr_trans(); c && c->active) {
        ADD_FAILURE() << "an in-process job left its transaction open";
        try {
            tx_model->abort_trans(c);
        } catch (LMEx&) {
            clear_thd_error();
        }
    }
    sem_post(&j->done);
}

}  // namespace

void inproc_boot(const char* prefix, const std::string& extra_ini, int* port) {
    testing::UnitTest::GetInstance()->listeners().Append(new ExitAtEnd);
    setenv("LUMO_SYSDBA_PASSWORD", "SYSDBA", 1);
    const char* bin_dir = getenv("LM_BIN_DIR");
    std::string tmpl = std::string(bin_dir ? bin_dir : ".") + "/../" + prefix + "XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    g_root = tmpl;
    ASSERT_EQ(mkdir((g_root + "/SETUP").c_str(), 0770), 0);
    ASSERT_EQ(mkdir((g_root + "/BIN").c_str(), 0770), 0);
    int p = free_tcp_port();
    if (port) *port = p;
    write_file(g_root + "/SETUP/lumo.ini", "listen_port = " + std::to_string(p) + ";\r\n" + extra_ini + test_ini_defaults(extra_ini));
    pthread_t boot;
    pthread_create(&boot, nullptr, boot_thread, nullptr);
    for (int i = 0; i < 60000 && sys_state != 1; i++) usleep(10000);
    ASSERT_EQ(sys_state, 1) << "the in-process server did not start (" << g_root << ")";
    // The state turns 1 a few boot steps before the listener opens: wait
    // (two minutes at most) until the port takes a connection.
    bool listening = false;
    for (int i = 0; i < 12000 && !listening; i++) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)p);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening = s >= 0 && connect(s, (sockaddr*)&a, sizeof a) == 0;
        if (s >= 0) close(s);
        if (!listening) usleep(10000);
    }
    ASSERT_TRUE(listening) << "the in-process server does not listen on " << p;
    set_task_handler(TASK_TEST, on_task);
}

const std::string& inproc_root() { return g_root; }

void inproc_at_end(std::function<void()> fn) { g_at_end = std::move(fn); }

bool on_server(std::function<void()> fn) {
    Job* j = new Job{std::move(fn), {}};
    sem_init(&j->done, 0, 0);
    add_task(TASK_TEST, j, 0, 0);
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 120;
    if (sem_timedwait(&j->done, &until) != 0) return false;  // j stays: the task may still use it
    const int raised = j->raised;
    delete j;
    if (raised) ADD_FAILURE() << "the in-process job raised error " << raised;
    return raised == 0;
}

int on_server_in_db(int32_t user, const std::function<void()>& fn) {
    int idx = -1;
    bool done = on_server([&] {
        Thd* t = curr_thd();
        bind_thd_db(1);
        DBC* saved = t->dbc;
        int32_t saved_user = t->user_id;
        DBC* d = new_null_dbc(curr_mem());
        d->db_id = 1;
        t->dbc = d;
        t->user_id = user;
        t->schema_id = 1;
        tx_model->begin_trans(false);
        idx = 0;
        try {
            fn();
        } catch (LMEx& e) {
            idx = e.idx;
            if (TransCtl* c = curr_trans()) tx_model->rollback_trans(c);
        }
        clear_thd_error();
        if (TransCtl* c = curr_trans()) tx_model->commit_trans(c);
        t->dbc = saved;
        t->user_id = saved_user;
        free_null_dbc(d);
    });
    return done ? idx : -2;
}
