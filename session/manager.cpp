// Session management over the receive threads' lists: finding, counting,
// killing and closing sessions, the sweep of dead sessions and the changes a
// user's sessions take when the user is altered. An idle session is closed
// at once under its list's mutex; a busy one is marked (close_req 10) and its
// request handler closes it when the request ends.
#define LM_CALL_UP  // the waits on other nodes of the cluster layer (cluster/rfc.h)
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <initializer_list>

#include "cluster/rfc.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/manager.h"
#include "session/net_int.h"
#include "memory/memctx.h"
#include "transaction/lock.h"
#include "transaction/trans.h"

void kill_root_trans(TransCtl* ctl);  // transaction layer

static int thd_count() { return tcp_thd_num < 1 ? 1 : (tcp_thd_num > 32 ? 32 : tcp_thd_num); }

static DBC* entry(XList* l) { return XLIST_ENTRY(l, DBC, list_link); }

// Calls fn on every session of the connected and active lists of thread i
// (caller holds net_mutex[i]); fn may close the session it is given.
template <class F>
static void each_listed(int i, F fn) {
    for (XList* h : {&dbc_list[i], &act_dbc_list[i]}) {
        for (XList* l = h->next; l && l != h;) {
            XList* next = l->next;
            fn(entry(l));
            l = next;
        }
    }
}

static DBC* find_locked(int32_t id) {
    int i = id % thd_count();
    for (XList* h : {&dbc_list[i], &act_dbc_list[i]})
        for (XList* l = h->next; l && l != h; l = l->next)
            if (entry(l)->session_id == id) return entry(l);
    return nullptr;
}

static bool busy(const DBC* d) { return d->state == DBC_BUSY; }

// The common step: unlink and close an idle session (list mutex held).
static void close_listed(DBC* d) {
    unlink_dbc_locked(d);
    if (d->close) d->close(d);
}

DBC* find_dbc(int32_t id) {
    if (id < 0) return nullptr;
    NetGuard g(&net_mutex[id % thd_count()]);
    return find_locked(id);
}

void with_listed_dbc(int32_t id, void (*fn)(DBC*, void*), void* arg) {
    if (id < 0) {
        fn(nullptr, arg);
        return;
    }
    NetGuard g(&net_mutex[id % thd_count()]);
    fn(find_locked(id), arg);
}

int32_t get_dbc_db(int32_t id) {
    if (id < 0) return -1;
    NetGuard g(&net_mutex[id % thd_count()]);
    DBC* d = find_locked(id);
    return d ? d->db_id : -1;
}

int get_act_sess_num() {
    int n = 0;
    for (int i = 0; i < thd_count(); i++) {
        NetGuard g(&net_mutex[i]);
        // A session whose task waits for its next request, or sends the
        // reply of its last, is not active.
        each_listed(i, [&](DBC* d) {
            n += (busy(d) && !dbc_awaits_next(d) && !__atomic_load_n(&d->answered, __ATOMIC_ACQUIRE)) ||
                 (d->trans && d->trans->active);
        });
    }
    return n;
}

int get_act_sess_num(int32_t db, int32_t user) {
    int n = 0;
    for (int i = 0; i < thd_count(); i++) {
        NetGuard g(&net_mutex[i]);
        each_listed(i, [&](DBC* d) { n += d->db_id == db && (user == 0 || d->curr_user_id == user); });
        for (XList* l = dbc_null_list[i].next; l && l != &dbc_null_list[i]; l = l->next)
            n += entry(l)->db_id == db && (user == 0 || entry(l)->curr_user_id == user);
    }
    return n;
}

void kill_session(int32_t id) {
    for (;;) {
        bool done = true;
        {
            NetGuard g(&net_mutex[id % thd_count()]);
            DBC* d = find_locked(id);
            if (d && !busy(d)) {
                close_listed(d);
            } else if (d) {
                done = false;
                d->close_req = CLOSE_REQ;
                if (d->trans && d->trans->child) lm_raise(3, 55);
                if (d->trans && trans_mgr_ready) kill_root_trans(d->trans);
                usleep(100 * 1000);
            }
        }
        if (done) return;
        usleep(50 * 1000);
    }
}

static bool net_trans_on = true;

void enable_net_trans(bool on) { __atomic_store_n(&net_trans_on, on, __ATOMIC_SEQ_CST); }

bool net_trans_enabled() { return __atomic_load_n(&net_trans_on, __ATOMIC_SEQ_CST) && new_trans_enabled(); }

void kill_session_trans(int32_t id) {
    NetGuard g(&net_mutex[id % thd_count()]);
    DBC* d = find_locked(id);
    if (d && d->trans && trans_mgr_ready) kill_root_trans(d->trans);
}

static void interrupt_session(DBC* d, int32_t sid);

// A busy session is marked and its statement interrupted (again on every
// pass, as a statement may catch the first signal), so that a kill of a
// session deep in a long computation (an XML evaluation, a join) returns
// once that work reaches its next stop check instead of when it ends. The
// interrupt runs with no list mutex held (a killed request's thread takes
// it to unlink its session); the record is only compared, never read, by
// interrupt_session, which finds the thread by the session and its id.
void close_dbc(int32_t id) {
    for (;;) {
        bool done = true;
        DBC* busy_one = nullptr;
        {
            NetGuard g(&net_mutex[id % thd_count()]);
            DBC* d = find_locked(id);
            if (d && !busy(d)) close_listed(d);
            else if (d) {
                d->close_req = CLOSE_REQ;
                busy_one = d;
                done = false;
            }
        }
        if (done) return;
        interrupt_session(busy_one, id);
        usleep(20 * 1000);
    }
}

// Stops the statement a busy session's thread runs: its operators read
// intr_code at every row (a scan, sort or join without a transaction has no
// transaction to kill), and a lock wait is ended at once. The request
// handler clears the code when its next request starts, so a signal that
// arrives as the request ends reaches no other session's statement.
static void interrupt_session(DBC* d, int32_t sid) {
    uint32_t waiting[16];
    int n = 0;
    pthread_mutex_lock(&thd_que_lock);
    for (XList* l = thd_list.next; l != &thd_list; l = l->next) {
        Thd* t = XLIST_ENTRY(l, Thd, list_link);
        if (t->dbc != d || d->session_id != sid) continue;
        int32_t none = 0;
        __atomic_compare_exchange_n(&t->intr_code, &none, (int32_t)INTR_ABORT, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST);
        uint16_t ws = __atomic_load_n(&t->wait_state, __ATOMIC_SEQ_CST);
        if (ws >= WS_GLOCK && ws <= WS_UNLOCK_T && n < 16) waiting[n++] = t->os_tid;
        // A wait on another node (a remote call, a pipe) is ended there
        // (null without the cluster layer, where no thread waits so).
        const TransCtl* c = __atomic_load_n(&t->curr_trans, __ATOMIC_ACQUIRE);
        if (abort_remote_waiter) abort_remote_waiter(t, c ? c->l_tid : 0);
    }
    pthread_mutex_unlock(&thd_que_lock);
    for (int i = 0; i < n; i++) abort_lock_waiter(waiting[i], INTR_ABORT);
}

void interrupt_dbc(DBC* d, int32_t sid) { interrupt_session(d, sid); }

// The three forms of closing many sessions: every one (which 0), those of a
// database (1), all but one session (2). An idle session is closed at once;
// a busy one is marked and its transaction killed, which stops its wait or
// its statement, and the loop waits for its request to end. The kills run
// after the list's mutex is released: a killed request's thread takes that
// mutex to unlink its session (a failed read, a failed reply) while the kill
// waits for it to leave its transaction. The shutdown's form gives up after
// task_exit_wait seconds, as the wait for tasks does.
static void close_many(int which, int32_t db, DBC* keep) {
    if (!tcp_pool) return;
    struct Victim {
        TransCtl* trans;
        uint64_t tid;
        DBC* dbc;
        int32_t sid;
    };
    enum { MAX_VICTIMS = 256 };
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    int64_t logged = 0;
    for (;;) {
        bool done = true;
        Victim victims[MAX_VICTIMS];
        int nv = 0;
        int busy_num = 0;
        auto wanted = [&](DBC* d) { return !((which == 1 && d->db_id != db) || (which == 2 && d == keep)); };
        // Busy sessions first: their statements are stopped before an idle
        // session's rollback may need a block that a running scan holds.
        for (int i = 0; i < thd_count(); i++) {
            NetGuard g(&net_mutex[i]);
            each_listed(i, [&](DBC* d) {
                if (!wanted(d) || !busy(d)) return;
                done = false;
                busy_num++;
                d->close_req = CLOSE_REQ;
                if (nv < MAX_VICTIMS) victims[nv++] = {d->trans, d->trans ? d->trans->l_tid : 0, d, d->session_id};
            });
        }
        // Every statement is told to stop before any kill waits: a kill
        // waits for its transaction's threads to leave, and one of them may
        // be queued for a block that another victim's running scan holds.
        for (int k = 0; k < nv; k++) interrupt_session(victims[k].dbc, victims[k].sid);
        // A transaction block outlives its session (the blocks are pooled):
        // one that ended or moved on to another transaction meanwhile is
        // left alone.
        for (int k = 0; k < nv; k++) {
            if (!trans_mgr_ready || !victims[k].trans || !victims[k].tid) continue;
            if (__atomic_load_n(&victims[k].trans->l_tid, __ATOMIC_SEQ_CST) != victims[k].tid) continue;
            try {
                kill_root_trans(victims[k].trans);
            } catch (const LMEx&) {
                clear_thd_error();
            }
        }
        for (int i = 0; i < thd_count(); i++) {
            NetGuard g(&net_mutex[i]);
            each_listed(i, [&](DBC* d) {
                if (!wanted(d)) return;
                if (busy(d)) {
                    done = false;
                    return;
                }
                int32_t sid = d->session_id, dbid = d->db_id;
                char user[128];
                snprintf(user, sizeof user, "%s", d->user_name);
                close_listed(d);
                if (which == 1)
                    reg_sys_trace("CLOSE_DBC",
                                  "database dropped or altered by another connect, close connect session_id:%d "
                                  "user:%s dbid:%d",
                                  sid, user, dbid);
                else if (which == 2)
                    reg_sys_trace("CLOSE_DBC",
                                  "backup or recover process running, close connect session_id:%d user:%s dbid:%d",
                                  sid, user, dbid);
            });
        }
        if (done) return;
        if (which == 0) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            int64_t waited = now.tv_sec - t0.tv_sec;
            if (waited >= task_exit_wait) {
                reg_sys_event("SYS_EXIT", "SYSTEM", "", "Gave up waiting for %d sessions after %d s", busy_num,
                              task_exit_wait);
                return;
            }
            if (waited / 10 > logged) {
                logged = waited / 10;
                reg_sys_event("SYS_EXIT", "SYSTEM", "", "Waiting for %d busy sessions (%lld s)", busy_num,
                              (long long)waited);
            }
        }
        usleep(20 * 1000);
    }
}

void close_all_dbcs() { close_many(0, 0, nullptr); }
void close_all_dbcs(int32_t db) { close_many(1, db, nullptr); }
void close_all_dbcs(DBC* keep) { close_many(2, 0, keep); }

void clear_dead_dbc() {
    int64_t now = sys_time;
    Thd* t = curr_thd();
    DBC* bound = t ? t->dbc : nullptr;
    for (int i = 0; i < thd_count(); i++) {
        NetGuard g(&net_mutex[i]);
        for (XList* h : {&dbc_list[i], &act_dbc_list[i]}) {
            if (h == &act_dbc_list[i] && max_act_conn_num <= 0) continue;
            for (XList* l = h->next; l && l != h;) {
                DBC* d = entry(l);
                l = l->next;
                if (d->visit_time == 0) continue;
                int64_t idle = now - d->visit_time;
                bool dead = (max_idle_time > 0 && (d->state == DBC_IDLE || d->state == DBC_PROBED) &&
                             idle > max_idle_time) ||
                            (!d->logged_in && d->state == DBC_FREE && idle > login_timeout);
                if (!dead) continue;
                reg_sys_trace("CLR_DBC", "clear dead connect session_id:%d dbid:%d user:%s state:%d  trust:%d idletime:%ld",
                              d->session_id, d->db_id, d->user_name, d->state, d->logged_in, (long)idle);
                d->alive = 0;
                try {
                    if (d->logged_in) close_listed(d);
                    else {
                        unlink_dbc_locked(d);
                        free_tcp_dbc((TcpDBC*)d);
                    }
                } catch (const LMEx&) {
                    clear_thd_error();
                }
            }
        }
    }
    if (t) t->dbc = bound;
}

// The entry the job scheduler runs every 30 s (runtime/job_boot.cpp).
void clear_dead_dbc(void*) { clear_dead_dbc(); }

void alter_user_dbc(int32_t db, int32_t user, const char* name, const QuotaCtl* quota) {
    for (int i = 0; i < thd_count(); i++) {
        NetGuard g(&net_mutex[i]);
        each_listed(i, [&](DBC* d) {
            if (d->db_id != db || d->user_id != user) return;
            if (name) snprintf(d->login_user_name, sizeof d->login_user_name, "%s", name);
            if (quota) d->quota = *quota;
        });
    }
}

void set_dbcs_policy(int32_t db, int32_t user, int64_t policy) {
    for (int i = 0; i < thd_count(); i++) {
        NetGuard g(&net_mutex[i]);
        each_listed(i, [&](DBC* d) {
            if (d->db_id == db && d->curr_user_id == user) d->policy = policy;
        });
    }
}

void set_dbcs_encry(int32_t db, int32_t user, int32_t id) {
    for (int i = 0; i < thd_count(); i++) {
        NetGuard g(&net_mutex[i]);
        each_listed(i, [&](DBC* d) {
            if (d->db_id == db && d->curr_user_id == user) d->encry_id = id;
        });
    }
}

// Frees one entry: what each variable owns (buffer or procedural object),
// then the cells and the entry.
static void free_package_state(PackageState* e) {
    for (int32_t i = 0; i < e->count && e->vars; i++) ReleaseVar(&e->vars[i]);
    if (e->vars) mc_free(e->vars);
    mc_free(e);
}

void remove_package_instances(int32_t db, int32_t package_id) {
    // A database's own sessions hold its package under the plain id; any
    // session may hold a system-database package under its marked key.
    int32_t keys[2] = {package_id, package_id | PKG_KEY_SYS_DB};
    for (int i = 0; i < thd_count(); i++) {
        NetGuard g(&net_mutex[i]);
        each_listed(i, [&](DBC* d) {
            for (int k = d->db_id == db ? 0 : 1; k < (db == PKG_SYS_DB_ID ? 2 : 1); k++) {
                int32_t key = keys[k];
                for (PackageState** p = (PackageState**)&d->package_states[(uint32_t)key % 32]; *p; p = &(*p)->next) {
                    if ((*p)->package_id != key) continue;
                    PackageState* e = *p;
                    *p = e->next;
                    free_package_state(e);
                    break;
                }
            }
        });
    }
}

void free_package_instances(DBC* d) {
    for (int b = 0; b < 32; b++) {
        PackageState* e = (PackageState*)d->package_states[b];
        while (e) {
            PackageState* next = e->next;
            free_package_state(e);
            e = next;
        }
        d->package_states[b] = nullptr;
    }
}
