// Session records: the fixed TCP pool, the receive threads' lists, creating,
// closing and releasing a TCP session (state diagram in dbc.h).
#include "session/dbc.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "catalog/auth.h"
#include "catalog/database.h"
#include "catalog/temp_table.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/login.h"
#include "session/rows.h"
#include "session/thd_status.h"
#include "sql/cursor.h"
#include "sql/exec/vt_scan.h"
#include "sql/prepare.h"
#include "session/manager.h"
#include "session/vars.h"
#include "session/net_int.h"
#include "session/request.h"
#include "runtime/cmd_log.h"
#include "session/trust.h"
#include "sources/crypto/crypto.h"
#include "sources/crypto/turing.h"
#include "transaction/trans.h"

XList dbc_list[NET_THD_MAX];
XList act_dbc_list[NET_THD_MAX];
XList dbc_null_list[NET_THD_MAX];
pthread_mutex_t net_mutex[NET_THD_MAX];
static int recv_wake[NET_THD_MAX];
MemCtx* net_mem;
TcpDBC* tcp_pool;
int32_t tcp_pool_size;
XList free_tcp_list;
// The records from here to the end were never handed out: still all zero,
// their pages not yet resident (tcp_pool_spin).
static int32_t tcp_fresh_next;
pthread_mutex_t tcp_pool_spin = PTHREAD_MUTEX_INITIALIZER;
int32_t session_seed;
int64_t conn_num;
volatile int32_t enable_listen = 1;

static int recv_thd_num() { return tcp_thd_num < 1 ? 1 : (tcp_thd_num > 32 ? 32 : tcp_thd_num); }

// The client of a log row: the session's address, user, database and id.
static bool dbc_log_client(DBC* dbc, LogClient* out) {
    if (!dbc) return false;
    if (dbc->conn_type == CONN_TCP) ip_text(((TcpDBC*)dbc)->peer_ip, out->ip);
    else snprintf(out->ip, sizeof out->ip, "127.0.0.1");
    out->user = dbc->user_name;
    out->db_id = dbc->db_id;
    out->sess_id = dbc->session_id;
    return true;
}

// Parameter i of a request's parameter array (LMParam records).
static bool dbc_param_item(const void* params, int32_t i, int32_t* type_id, const LMVar** value) {
    const LMParam* p = (const LMParam*)params + i;
    *type_id = p->type;
    *value = &p->value;
    return true;
}

void init_session_mgr() {
    g_log_client_fn = dbc_log_client;
    g_param_item_fn = dbc_param_item;
    // The virtual tables of sessions, threads and address lists; the ALL
    // forms show this node's rows as well.
    static const struct {
        int32_t id;
        VTabMaker maker;
    } makers[] = {{105, sys_sessions_rows_maker},    {150, sys_sessions_rows_maker},
                  {106, sys_thd_status_rows_maker},  {151, sys_thd_status_rows_maker},
                  {135, sys_thd_session_rows_maker}, {167, sys_thd_session_rows_maker},
                  {138, sys_forbidden_ips_rows_maker}, {170, sys_forbidden_ips_rows_maker},
                  {139, sys_back_white_list_rows_maker}, {171, sys_back_white_list_rows_maker}};
    for (const auto& m : makers) set_vtab_maker(m.id, m.maker);
    for (int i = 0; i < NET_THD_MAX; i++) {
        xlist_init(&dbc_list[i]);
        xlist_init(&act_dbc_list[i]);
        xlist_init(&dbc_null_list[i]);
        pthread_mutex_init(&net_mutex[i], nullptr);
    }
    if (!net_mem) net_mem = create_bin_mem(g_mem, 4u << 20, true, 0);
    create_tcp_pool(g_max_user_num);
}

// The pool is fresh zero pages: a record is numbered when it is first handed
// out, so only the records of sessions made so far are resident.
void create_tcp_pool(int32_t count) {
    xlist_init(&free_tcp_list);
    size_t bytes = sizeof(TcpDBC) * (size_t)count;
    mc_check_request(bytes);
    tcp_pool = (TcpDBC*)mc_alloc0_fresh(net_mem, (uint32_t)bytes);
    tcp_pool_size = count;
    tcp_fresh_next = 0;
}

TcpDBC* create_tcp_dbc(int sock, int64_t ip) {
    TcpDBC* tcp;
    int32_t seed;
    {
        NetGuard g(&tcp_pool_spin);
        // Records never used first, in order, then the freed ones oldest
        // first: the order of a pool listed whole at its making.
        if (tcp_fresh_next < tcp_pool_size) {
            tcp = &tcp_pool[tcp_fresh_next++];
            tcp->dbc.slot_no = tcp_fresh_next;
        } else {
            if (xlist_empty(&free_tcp_list)) return nullptr;
            XList* l = free_tcp_list.next;
            xlist_remove(l);
            tcp = XLIST_ENTRY(l, TcpDBC, dbc.pool_link);
        }
        seed = session_seed++;
    }
    int32_t slot = tcp->dbc.slot_no;
    memset(tcp, 0, sizeof *tcp);
    DBC* d = &tcp->dbc;
    d->slot_no = slot;
    d->conn_type = CONN_TCP;
    tcp->sock = sock;
    tcp->peer_ip = ip;
    d->rec_kind = 2;
    d->read = tcp_read;
    d->send = tcp_send;
    d->flush = tcp_flush;
    d->test_in = tcp_test_in;
    d->set_state = use_std_nio ? set_dbc_state : set_dbc_state1;
    d->close = use_std_nio ? tcp_close : tcp_close1;
    d->session_id = seed & 0x7FFFFFFF;
    d->thread_no = d->session_id % recv_thd_num();
    xlist_init(&d->prepares);
    d->open_tables = nullptr;
    xlist_init(&d->cursors);
    try {
        d->mem = create_bin_mem(net_mem, 256u << 10, false, 0);
        if (trans_mgr_ready) {
            d->trans = take_trans_ctl();
            d->trans->iso_level = 1;
            d->trans->sid = d->session_id;
        }
    } catch (const LMEx&) {
        free_tcp_dbc(tcp);
        return nullptr;
    }
    d->iso_level = 1;
    d->alive = 1;
    d->return_cursor_id = 1;
    d->auto_commit = def_auto_commit;
    snprintf(d->charset_name, sizeof d->charset_name, "%s", def_charset ? def_charset : "");
    snprintf(d->time_zone, sizeof d->time_zone, "%s", def_timezone ? def_timezone : "");
    d->visit_time = sys_time;
    return tcp;
}

void link_tcp_dbc(TcpDBC* tcp) {
    int i = tcp->dbc.thread_no;
    {
        NetGuard g(&net_mutex[i]);
        xlist_append(&dbc_list[i], &tcp->dbc.list_link);
        __atomic_add_fetch(&conn_num, 1, __ATOMIC_SEQ_CST);
    }
    wake_recv_thd(i);
}

// The descriptors are stored plus one, so that zero means "not created";
// each receive thread makes its own as it starts.
int recv_wake_fd(int i) {
    if (!recv_wake[i]) __atomic_store_n(&recv_wake[i], eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) + 1, __ATOMIC_RELEASE);
    return recv_wake[i] - 1;
}

void wake_recv_thd(int i) {
    int fd = __atomic_load_n(&recv_wake[i], __ATOMIC_ACQUIRE) - 1;
    if (fd < 0) return;
    uint64_t one = 1;
    // A full counter already means "wake"; nothing else can fail here.
    [[maybe_unused]] ssize_t w = write(fd, &one, sizeof one);
}

void drain_recv_wake(int i) {
    int fd = recv_wake[i] - 1;
    uint64_t v;
    if (fd >= 0) [[maybe_unused]] ssize_t r = read(fd, &v, sizeof v);
}

void unlink_dbc_locked(DBC* dbc) {
    if (!dbc->list_link.next) return;
    xlist_remove(&dbc->list_link);
    __atomic_sub_fetch(&conn_num, 1, __ATOMIC_SEQ_CST);
}

// Frees the cipher state, the session memory and the socket; the common tail
// of both releases. Nothing here raises.
static void release_conn(TcpDBC* tcp) {
    DBC* d = &tcp->dbc;
    stop_session_trace(d);
    free_package_instances(d);
    if (g_dbg_dbc == d) g_dbg_dbc = nullptr;
    // A session counted against its user's session quota gives its count
    // back (once: the word is cleared). The count is the login user's: SET
    // USER changes the current user's name, not the one that was counted.
    if (d->logged_in && d->quota.slot[QUOTA_SESSION] > 0) {
        dec_session_num(d->db_id, d->login_user_name);
        d->quota.slot[QUOTA_SESSION] = 0;
    }
    if (d->ssl && lm_ssl.ssl_free) lm_ssl.ssl_free(d->ssl);
    d->ssl = nullptr;
    // The connection's key material goes on every path: the private key,
    // both cipher states (which hold the session key's words), and the
    // buffer, which holds deciphered bytes.
    explicit_bzero(d->rsa_d, sizeof d->rsa_d);
    explicit_bzero(d->rsa_n, sizeof d->rsa_n);
    for (TuringState* st : {d->turing_in, d->turing_out}) {
        if (!st) continue;
        turing_wipe(st);
        mc_free(st);
    }
    d->turing_in = d->turing_out = nullptr;
    explicit_bzero(tcp->buf, sizeof tcp->buf);
    tcp_drop_stream(tcp);
    if (d->mem) {
        clr_bin_mem_context(d->mem);
        mc_free(d->mem);
        d->mem = nullptr;
    }
    if (tcp->sock > 0) close(tcp->sock);
}

static void return_to_pool(TcpDBC* tcp) {
    DBC* d = &tcp->dbc;
    d->state = DBC_FREE;
    tcp->sock = 0;
    __atomic_store_n(&tcp->parked, 0, __ATOMIC_RELEASE);
    d->logged_in = 0;
    d->context_list = nullptr;
    d->dyn_stmts = nullptr;
    memset(d->password, 0, sizeof d->password);
    NetGuard g(&tcp_pool_spin);
    xlist_append(&free_tcp_list, &d->pool_link);
}

void release_dbc_trans(DBC* d) {
    TransCtl* t = d->trans;
    if (!t) return;
    Thd* thd = curr_thd();
    if (thd) {
        TransCtl* own = thd->curr_trans;
        try {
            bind_trans_thd(thd, t);
            // Cursors give their plans' lock references back to the
            // transaction before it ends; prepared plans go with them.
            close_all_cursor(d);
            close_all_prepares(d);
            if (t->active) tx_model->abort_trans(t);
        } catch (const LMEx& e) {
            reg_sys_trace("DBC", "release of session %d: error %d while ending its transaction", d->session_id,
                          e.idx);
            clear_thd_error();
        }
        // The temporary tables go after the undo, whose items may name rows
        // in their stores, and before the locks, whose references they hold.
        close_session_temp_tables(d);
        try {
            free_trans_locks(t);
        } catch (const LMEx&) {
            clear_thd_error();
        }
        unbind_trans_thd(thd);
        if (own && own != t) bind_trans_thd(thd, own);
        else if (!own) thd->curr_trans = nullptr;
    }
    give_trans_ctl(t);
    d->trans = nullptr;
}

void delete_tcp_dbc(TcpDBC* tcp) {
    DBC* d = &tcp->dbc;
    release_dbc_trans(d);
    release_conn(tcp);
    return_to_pool(tcp);
}

void free_tcp_dbc(TcpDBC* tcp) {
    DBC* d = &tcp->dbc;
    if (d->trans) {
        give_trans_ctl(d->trans);
        d->trans = nullptr;
    }
    release_conn(tcp);
    return_to_pool(tcp);
}

void set_dbc_state(DBC* dbc, int state) {
    int was = dbc->state;
    int tn = dbc->thread_no;
    dbc->visit_time = sys_time;
    // Before the session is published idle, while only its task touches it.
    if (state == DBC_IDLE && was == DBC_BUSY) park_ends_with_request((TcpDBC*)dbc);
    __atomic_store_n(&dbc->state, (uint8_t)state, __ATOMIC_RELEASE);
    // The receive thread does not watch busy sessions: once this one is
    // idle its next request may already be waiting on the socket, unless
    // the request's own task watches it (parked).
    if (state == DBC_IDLE && was == DBC_BUSY && !__atomic_load_n(&((TcpDBC*)dbc)->parked, __ATOMIC_ACQUIRE))
        wake_recv_thd(tn);
}
void set_dbc_state1(DBC* dbc, int state) { set_dbc_state(dbc, state); }

// A socket with nothing to read that still polls readable has reached its
// end: the peer closed (a reader that only counted bytes would wait on it
// for ever). Bytes that arrive between the two looks are counted again.
int tcp_test_in(DBC* dbc) {
    TcpDBC* tcp = (TcpDBC*)dbc;
    int kept = tcp->early_len - tcp->early_pos;  // read behind the last request, not yet taken
    int sock = tcp->sock, n = 0;
    if (ioctl(sock, FIONREAD, &n) != 0) return kept;
    if (kept + n > 0) return kept + n;
    pollfd p{sock, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) != 1 || !(p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) return 0;
    if (ioctl(sock, FIONREAD, &n) == 0 && n > 0) return n;
    return -1;
}

int dbc_input_waiting(DBC* dbc) {
    if (dbc->test_in != tcp_test_in) {
        int n = dbc->test_in ? dbc->test_in(dbc) : 0;
        return n > 0 ? n : 0;
    }
    TcpDBC* tcp = (TcpDBC*)dbc;
    int kept = tcp->early_len - tcp->early_pos, n = 0;
    if (ioctl(tcp->sock, FIONREAD, &n) != 0 || n < 0) n = 0;
    return kept + n;
}

DBC* curr_dbc() {
    Thd* t = curr_thd();
    return t ? t->dbc : nullptr;
}

void tcp_close(DBC* dbc) {
    TcpDBC* tcp = (TcpDBC*)dbc;
    if (dbc == curr_dbc()) {
        if (dbc->alive && tcp->stream && tcp->stream_len > 0) tcp_write_all(tcp, tcp->stream, tcp->stream_len);
        tcp_drop_stream(tcp);
        if (dbc->alive && tcp->out_len > 0) tcp_write_all(tcp, tcp->buf, tcp->out_len);
        tcp->out_len = 0;
        if (dbc->list_link.next) {
            NetGuard g(&net_mutex[dbc->thread_no]);
            unlink_dbc_locked(dbc);
        }
    }
    delete_tcp_dbc(tcp);
}
void tcp_close1(DBC* dbc) { tcp_close(dbc); }

void net_error(const char* text) {
    DBC* d = curr_dbc();
    if (d) {
        d->alive = 0;
        d->close_req = CLOSE_REQ;
        if (d->conn_type == CONN_TCP) {
            NetGuard g(&net_mutex[d->thread_no]);
            unlink_dbc_locked(d);
        }
    }
    lm_raise(8, ERR_NET_RECV, text);
    throw_ex(8, ERR_NET_RECV);
}

void enable_net_listen(bool on) { enable_listen = on ? 1 : 0; }

const char* dbc_keyword_filter(DBC* dbc) { return dbc ? dbc->keyword_filter : nullptr; }
