// The listener and the receive threads of the client port. One listener
// accepts and hands each session to receive thread session_id % tcp_thd_num;
// a receive thread runs the login of its new sessions, answers keep-alive
// bytes and turns each request marker into a client-request task. Both network
// modes share this code: the select-based mode (use_std_nio) keeps its
// descriptor bound of 1024 and its max_conn_num limit, and waits with poll,
// which has no descriptor limit of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "memory/memctx.h"
#include "runtime/big_endian.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/mono_clock.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/login.h"
#include "session/manager.h"
#include "session/net_int.h"
#include "session/trust.h"
#include "transaction/trans.h"

static int listen_sock = -1;
static volatile int b_shutdown_tcp;
static int32_t recv_seed;

static int64_t ip_of(const sockaddr_storage* a) {
    if (a->ss_family == AF_INET6) {
        const uint8_t* b = ((const sockaddr_in6*)a)->sin6_addr.s6_addr;
        return (int64_t)(((uint32_t)b[12] << 24) | ((uint32_t)b[13] << 16) | ((uint32_t)b[14] << 8) | b[15]);
    }
    return (int64_t)ntohl(((const sockaddr_in*)a)->sin_addr.s_addr);
}

// The steps both address families share: the socket, SO_REUSEADDR (and, for
// IPv6, IPv4-mapped peers too), the address, bind and listen. Returns 0 with
// the socket in *out, 2 when no socket of the family can be made, 1 on any
// other failure (the socket is closed).
static int open_port(int family, const char* host, int port, int* out) {
    int s = socket(family, SOCK_STREAM, 0);
    if (s < 0) {
        if (family == AF_INET6) reg_sys_trace("IPv6_ERROR", "Fatal: Create TCP socket failed!");
        else fputs("Fatal: Create TCP socket failed! \n", stderr);
        return family == AF_INET6 ? 2 : 1;
    }
    auto fail = [&](const char* text) {
        fputs(text, stderr);
        close(s);
        return 1;
    };
    int one = 1, zero = 0;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        (family == AF_INET6 && setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0))
        return fail("Fatal: error occur at setsockopt!\n");
    in_addr v4{};
    v4.s_addr = htonl(INADDR_ANY);
    if (host && *host && inet_pton(AF_INET, host, &v4) != 1) return fail("Fatal: gethostbyname failed!\n");
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET6) {
        sockaddr_in6* a = (sockaddr_in6*)&ss;
        a->sin6_family = AF_INET6;
        a->sin6_port = htons((uint16_t)port);
        a->sin6_addr = in6addr_any;
        if (host && *host) {  // the IPv4 address as an IPv4-mapped one
            a->sin6_addr.s6_addr[10] = a->sin6_addr.s6_addr[11] = 0xFF;
            memcpy(&a->sin6_addr.s6_addr[12], &v4, 4);
        }
        len = sizeof *a;
    } else {
        sockaddr_in* a = (sockaddr_in*)&ss;
        a->sin_family = AF_INET;
        a->sin_port = htons((uint16_t)port);
        a->sin_addr = v4;
        len = sizeof *a;
    }
    if (bind(s, (sockaddr*)&ss, len) != 0 || listen(s, 128) != 0) return fail("Fatal: Socket bind error!\n");
    *out = s;
    return 0;
}

int create_server_port_v6(int family, const char* host, int port, int, void*, int* out) {
    if (family != AF_INET6) {
        fputs("Fatal: Address family error!\n", stderr);
        return 1;
    }
    return open_port(AF_INET6, host, port, out);
}

int create_server_port(int family, const char* host, int port, int, void*, int* out) {
    if (family != AF_INET && family != AF_UNIX) {
        fputs("Fatal: Address family error!\n", stderr);
        return 1;
    }
    return open_port(AF_INET, host, port, out);
}

void send_refusal(int sock, const char* text) {
    char msg[128];
    uint32_t n = (uint32_t)strlen(text);
    msg[0] = 'F';
    put_be32(msg + 1, n);
    memcpy(msg + 5, text, n);
    (void)!send(sock, msg, 5 + n, MSG_NOSIGNAL);
}

// The refusal never stalls the listener: a second's sleep per refusal let
// a flood of connections keep every login waiting.
void tcp_connect_exceeding(int sock, int64_t ip) {
    send_refusal(sock, "Connect exceeding");
    char addr[16];
    ip_text(ip, addr);
    reg_sys_trace("TCP_NET_ERR", "%s Connection number exceeds the maximum limit %d.", addr, g_max_user_num);
    close(sock);
}

int64_t mono_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec;
}

void open_net_listen() {
    int s = -1;
    int r = create_server_port_v6(AF_INET6, "", listen_port, 0, nullptr, &s);
    if (r == 2) r = create_server_port(AF_INET, "", listen_port, 0, nullptr, &s);
    if (r != 0) {
        fputs("Fatal: create_server_port failed!\n", stderr);
        reg_sys_event("SYS_START_ERR", "SYSTEM", "", "create_server_port failed!");
        sys_exit(3);
    }
    printf(get_xmsg("Listening at port %d \r\n", false), listen_port);
    fflush(stdout);
    if (use_std_nio) {
        if (s > 1023) {
            fputs("Fatal:Listening Socket greater than 1023 ", stderr);
            reg_sys_event("SYS_START_ERR", "SYSTEM", "", "Listening socket greater than 1023");
            sys_exit(3);
        }
        g_max_user_num -= s;
    }
    listen_sock = s;
}

static void set_client_opts(int s) {
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (keepalive_idle >= 0) {
        setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        if (keepalive_idle > 0) setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &keepalive_idle, sizeof keepalive_idle);
    }
    int fl = fcntl(s, F_GETFL);
    if (fl >= 0) fcntl(s, F_SETFL, fl & ~O_NONBLOCK);
    timeval tv{nio_timeout, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The connection limit: conn_num stays below it (the select-based mode's
// descriptor bound, max_conn_num and the pool; the pool in the other mode).
static int64_t conn_limit() {
    if (!use_std_nio) return g_max_user_num;
    int64_t l = 1023;
    if (max_conn_num < l) l = max_conn_num;
    if (g_max_user_num - 1 < l) l = g_max_user_num - 1;
    return l;
}

static void drop_session(TcpDBC* tcp, bool logged);

// A connection is awaiting login while not logged in, not in its login
// step (DBC_FREE; the receive thread doing that step holds the list's
// mutex) and its client has sent nothing the server has not read yet. A
// connection whose login bytes wait in its socket waits on this server,
// not on its client: a burst of logins from one address (a pool opening
// its connections at once on a busy server) had its oldest ones closed
// under them for the newest, each failing a login that was on its way.
// The bytes are read at the receive thread's next pass, so a client cannot
// keep a connection out of the count by sending a little.
static bool awaiting(const TcpDBC* t) {
    if (t->dbc.logged_in || t->dbc.state != DBC_FREE) return false;
    int unread = 0;
    return ioctl(t->sock, FIONREAD, &unread) != 0 || unread <= 0;
}

struct Pending {
    int here;  // awaiting login from the address
    int kept;  // awaiting login in one of the kept slots
};

static int recv_lists() { return tcp_thd_num < 1 ? 1 : (tcp_thd_num > 32 ? 32 : tcp_thd_num); }

// Calls fn on every session of receive thread i's two lists (the caller
// holds net_mutex[i]): with max_act_conn_num above 0 the watched sessions,
// those awaiting login among them, are on the active list. fn may drop the
// session it is given; it returns false to end the walk.
template <class F>
static void each_recv_session(int i, F fn) {
    for (XList* h : {&dbc_list[i], &act_dbc_list[i]}) {
        for (XList* l = h->next; l && l != h;) {
            XList* next = l->next;
            if (!fn(XLIST_ENTRY(l, TcpDBC, dbc.list_link))) return;
            l = next;
        }
    }
}

static Pending count_pending(int64_t ip) {
    Pending p{0, 0};
    for (int i = 0; i < recv_lists(); i++) {
        NetGuard g(&net_mutex[i]);
        each_recv_session(i, [&](TcpDBC* t) {
            if (!awaiting(t)) return true;
            if (t->peer_ip == ip) p.here++;
            if (t->kept_slot) p.kept++;
            return true;
        });
    }
    return p;
}

// Closes the oldest connection awaiting login from ip (kept false) or in a
// kept slot (kept true), so that the new one takes its place (and its kind
// of slot): -1 when none is found, else whether it held a kept slot.
static int evict_oldest(int64_t ip, bool kept) {
    auto match = [&](const TcpDBC* t) { return awaiting(t) && (kept ? t->kept_slot != 0 : t->peer_ip == ip); };
    for (int tries = 0; tries < 3; tries++) {
        TcpDBC* oldest = nullptr;
        int at = -1;
        for (int i = 0; i < recv_lists(); i++) {
            NetGuard g(&net_mutex[i]);
            each_recv_session(i, [&](TcpDBC* t) {
                if (match(t) && (!oldest || t->accept_mono < oldest->accept_mono)) oldest = t, at = i;
                return true;
            });
        }
        if (!oldest) return -1;
        NetGuard g(&net_mutex[at]);
        // Looked up again: the mutex was free since.
        int was_kept = -1;
        each_recv_session(at, [&](TcpDBC* t) {
            if (t != oldest || !match(t)) return true;
            char addr[16];
            ip_text(t->peer_ip, addr);
            reg_sys_trace("TCP_NET_ERR", "Oldest connection awaiting login closed for a new one (IP=%s)", addr);
            was_kept = t->kept_slot;
            drop_session(t, false);
            return false;
        });
        if (was_kept >= 0) return was_kept;
    }
    return -1;
}

static void accept_one() {
    sockaddr_storage a{};
    socklen_t al = sizeof a;
    int s = accept(listen_sock, (sockaddr*)&a, &al);
    if (s < 0) {
        if (errno == EINTR || errno == EAGAIN || b_shutdown_tcp) return;
        reg_sys_trace("TCP_NET_ERR", "Alloc socket failure");
        sleep(1);
        return;
    }
    int64_t ip = ip_of(&a);
    if (use_std_nio && s >= 1024) {
        tcp_connect_exceeding(s, ip);
        usleep(1000);
        return;
    }
    if (test_forbid(ip)) {
        close(s);
        return;
    }
    set_client_opts(s);
    // The guards before login. An address holds at most max_unauth_per_ip
    // connections awaiting login: past that its oldest such connection
    // gives its place to the new one, so connections that never log in
    // cannot refuse their own address's next login. The last slots of the
    // limit (admin_conn_slots, at most a quarter of it) take connections
    // from an address with none awaiting; when the limit is reached, the
    // oldest of them still awaiting login gives its place, and only an
    // administrator's login keeps one (build_tcp_dbc). Connections awaiting
    // login are closed after auth_timeout seconds (the receive threads).
    // Beyond that the limit refuses, as it always did.
    int64_t limit = conn_limit();
    int64_t kept_n = admin_conn_slots < limit / 4 ? admin_conn_slots : limit / 4;
    int64_t kept_from = limit - kept_n;
    int64_t n = __atomic_load_n(&conn_num, __ATOMIC_SEQ_CST);
    Pending p = count_pending(ip);
    bool kept = false;
    if (p.here >= max_unauth_per_ip) {
        int was = evict_oldest(ip, false);
        if (was >= 0) {
            kept = was == 1;
            n = __atomic_load_n(&conn_num, __ATOMIC_SEQ_CST);
        }
    } else if (n >= kept_from) {
        // Only the kept slots are left: not for an address that has a
        // connection awaiting login already.
        if (p.here > 0) n = limit;
        kept = true;
        if (n >= limit && p.here == 0 && p.kept > 0 && evict_oldest(ip, true) >= 0)
            n = __atomic_load_n(&conn_num, __ATOMIC_SEQ_CST);
    }
    TcpDBC* tcp = n < limit ? create_tcp_dbc(s, ip) : nullptr;
    if (!tcp) {
        tcp_connect_exceeding(s, ip);
        return;
    }
    tcp->accept_mono = mono_seconds();
    tcp->kept_slot = kept ? 1 : 0;
    link_tcp_dbc(tcp);
}

// The wait of the listening thread's poll. It only bounds how late a stop
// is seen: stop_net_listen shuts the socket down, which ends the poll at
// once, and a connection ends it as soon as it arrives. (It was 5 ms: 200
// wake-ups a second of every idle server.)
static constexpr int LISTEN_WAIT_MS = 100;

static void listen_loop(Thd* thd) {
    for (int pass = 0;; pass++) {
        if ((pass & 7) == 0) reset_bin_mem_context(&thd->mem.head);
        if (b_shutdown_tcp) return;
        if (!enable_listen) {
            usleep(1000);
            continue;
        }
        pollfd p{listen_sock, POLLIN, 0};
        int r = poll(&p, 1, LISTEN_WAIT_MS);
        // Listening may have been turned off during the wait: the
        // connection stays in the backlog until it is on again.
        if (r <= 0 || b_shutdown_tcp || !enable_listen) continue;
        accept_one();
    }
}

static void fatal_loop_error(Thd* thd) {
    fputs("Tcp listen error\r", stdout);
    reg_sys_trace("TCP_LISTEN_ERR", "Error(Err_level=%d, Err_no=%d, Err_message=%s)", thd->err_level, thd->err_index,
                  thd->err_text);
    sys_exit(1);
}

void tcp_listen_daem(Thd* thd) {
    try {
        listen_loop(thd);
    } catch (const LMEx&) {
        fatal_loop_error(thd);
    }
}
void tcp_listen_daem1(Thd* thd) {
    try {
        listen_loop(thd);
    } catch (const LMEx&) {
        fatal_loop_error(thd);
    }
}

// Releases a session found broken or finished by its receive thread (the
// caller holds the list mutex).
static void drop_session(TcpDBC* tcp, bool logged) {
    unlink_dbc_locked(&tcp->dbc);
    if (logged) delete_tcp_dbc(tcp);
    else free_tcp_dbc(tcp);
}

static void serve_login(TcpDBC* tcp, char* login_buf) {
    char addr[16];
    ip_text(tcp->peer_ip, addr);
    int avail = tcp->dbc.crypt_kind >= CRYPT_TLS ? 1 : tcp_test_in(&tcp->dbc);
    if (avail <= 0) {
        reg_sys_trace("TCP_NET_ERR", "Login in with no data (IP=%s)", addr);
        drop_session(tcp, false);
        return;
    }
    int n = tcp_read_some(tcp, login_buf, 1024);
    if (n <= 0 || n >= 1024) {
        reg_sys_trace("TCP_NET_ERR", "Login in with incorrected data format (IP=%s)", addr);
        drop_session(tcp, false);
        return;
    }
    login_buf[n] = 0;
    build_tcp_dbc(&tcp->dbc, login_buf, n, true);
}

// What an idle session's readable socket brought (read_idle); IDLE_NONE:
// nothing came within a parked task's wait.
enum IdleRead { IDLE_REQUEST, IDLE_KEPT, IDLE_EMPTY, IDLE_END, IDLE_BAD, IDLE_NONE };

// The parked word's values and a parked task's longest wait (the parked
// task, below).
enum { PARK_US = 2000, PARK_AFTER = 1, PARK_READING = 2 };

// The session a parked task holds and where its wait stands. While the task
// yields in its look, another parked task may take this session and leave
// its own here (swap_in_ready): the task then goes on with that one.
struct ParkHeld {
    TcpDBC* t;
    int32_t sid;
    int fd;
    int was;        // the session's state before its claim
    int64_t until;  // the end of its park
    int64_t start;  // the start of its current wait
};

// With more parked sessions than cores, a task whose session has nothing yet
// hands its core to another (the yield of its look), often to one whose
// session has nothing either; each switch between threads costs several
// microseconds of CPU on a virtual machine. So a task that yields in its look
// publishes its slot (SLOT_YIELD, with its core and its session), and a task
// of the same core whose own look found nothing looks at those sessions too:
// one whose bytes have come it takes, leaving its own in their place, and
// runs that request at once; the task it took it from goes on looking for the
// session left to it, with that session's wait. The look of the slot's owner
// and a taker exclude each other through the slot's state (the taker holds
// it SLOT_LOCKED for one receive and the exchange; the owner takes it back,
// SLOT_BUSY, before it touches its session again). Both sessions are claimed
// (busy, PARK_READING) throughout, so nothing else sees the exchange; each is
// read by one task at a time. A slot is a task thread's from its first park
// to its end.
enum { SLOT_OFF, SLOT_BUSY, SLOT_YIELD, SLOT_LOCKED, PARK_SLOTS = 64 };
struct alignas(64) ParkSlot {
    int32_t state;
    int32_t cpu;
    ParkHeld* held;
};
static ParkSlot park_slots[PARK_SLOTS];
static int32_t park_slots_used;  // slots ever taken: the first of them in use or free
static struct MySlot {
    int i = -2;  // -2: none asked for yet, -1: all were taken
    ~MySlot() {
        if (i >= 0) __atomic_store_n(&park_slots[i].state, (int32_t)SLOT_OFF, __ATOMIC_RELEASE);
    }
} thread_local my_park_slot;

static ParkSlot* take_park_slot() {
    if (my_park_slot.i == -2) {
        my_park_slot.i = -1;
        for (int i = 0; i < PARK_SLOTS; i++) {
            int32_t off = SLOT_OFF;
            if (!__atomic_compare_exchange_n(&park_slots[i].state, &off, (int32_t)SLOT_BUSY, false, __ATOMIC_ACQ_REL,
                                             __ATOMIC_RELAXED))
                continue;
            my_park_slot.i = i;
            int32_t used = __atomic_load_n(&park_slots_used, __ATOMIC_RELAXED);
            while (used <= i && !__atomic_compare_exchange_n(&park_slots_used, &used, i + 1, false,
                                                             __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
            }
            break;
        }
    }
    return my_park_slot.i >= 0 ? &park_slots[my_park_slot.i] : nullptr;
}

// One receive that does not wait; true when it got bytes, the end or an error
// other than nothing there (n and errno as recv left them).
static bool recv_now(TcpDBC* t, int& n) {
    do {
        n = (int)recv(t->sock, t->buf, DBC_BUF_SIZE, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

// The sessions of this core's yielding tasks: the first whose receive got
// something becomes h's, h's goes to that task; true then (n as the receive
// left it).
static bool swap_in_ready(ParkSlot* me, ParkHeld* h, int& n) {
    int cpu = sched_getcpu();
    int used = __atomic_load_n(&park_slots_used, __ATOMIC_ACQUIRE);
    for (int i = 0; i < used; i++) {
        ParkSlot* s = &park_slots[i];
        if (s == me || __atomic_load_n(&s->state, __ATOMIC_ACQUIRE) != SLOT_YIELD ||
            __atomic_load_n(&s->cpu, __ATOMIC_RELAXED) != cpu)
            continue;
        int32_t yielding = SLOT_YIELD;
        if (!__atomic_compare_exchange_n(&s->state, &yielding, (int32_t)SLOT_LOCKED, false, __ATOMIC_ACQ_REL,
                                         __ATOMIC_RELAXED))
            continue;
        ParkHeld* o = s->held;
        bool got = recv_now(o->t, n);
        if (got) {
            int err = errno;
            ParkHeld mine = *h;
            *h = *o;
            *o = mine;
#if LM_TEST_HOOKS
            static bool said;
            if (!__atomic_exchange_n(&said, true, __ATOMIC_RELAXED)) test_hook_say("LM_TEST_PARK_TAKEN", "taken");
#endif
            errno = err;
        }
        __atomic_store_n(&s->state, (int32_t)SLOT_YIELD, __ATOMIC_RELEASE);
        if (got) return true;
    }
    return false;
}

// The look of a parked task (look_before_sleep's rule: LOOK_US from the
// wait's start, ended by a queued task), with the exchange above between
// its receives and its yields. True when the receive of h's session (which
// may have changed) got something.
static bool park_look(ParkHeld* h, int& n) {
    ParkSlot* me = take_park_slot();
    for (;;) {
        if (recv_now(h->t, n)) return true;
        if (mono_us() >= h->start + LOOK_US || __atomic_load_n(&task_queue_len, __ATOMIC_RELAXED) > 0) return false;
        if (!me) {
            sched_yield();
            continue;
        }
        if (swap_in_ready(me, h, n)) return true;
        me->held = h;
        __atomic_store_n(&me->cpu, (int32_t)sched_getcpu(), __ATOMIC_RELAXED);
        __atomic_store_n(&me->state, (int32_t)SLOT_YIELD, __ATOMIC_RELEASE);
        sched_yield();
        // A taker holds the slot for one receive: it may have been
        // switched out meanwhile on this core, so the wait yields to it.
        for (;;) {
            int32_t yielding = SLOT_YIELD;
            if (__atomic_compare_exchange_n(&me->state, &yielding, (int32_t)SLOT_BUSY, false, __ATOMIC_ACQ_REL,
                                            __ATOMIC_RELAXED))
                break;
            sched_yield();
        }
    }
}

// A client that sends its next request as soon as the reply is in sends it
// within a hundred microseconds or so, even with more clients than cores.
// A task that sleeps in its receive meanwhile costs a sleep, and the
// client's send then pays the thread's wake-up. So a parked task first looks
// for the bytes (park_look), and only then sleeps in the receive.
// Whether to look first follows the session: a request the look caught, or
// one that came within LOOK_US of the start of a sleeping wait, makes the
// next wait look first; a look that missed makes the next wait sleep at
// once, so a client that pauses between its requests costs one missed look,
// not one a request.
static int park_receive(ParkHeld* h) {
    h->start = mono_us();
    int n = -1;
    if (h->t->spin_next) {
        if (park_look(h, n)) {
            count_net_read(n);
            return n;
        }
        h->t->spin_next = 0;
    }
    TcpDBC* tcp = h->t;
    // The sleep ends when the bytes come, after PARK_US, or as soon as a
    // task is queued (then the thread is wanted: nothing read, the session
    // goes back to its receive thread).
    if (task_park_wait(tcp->sock, PARK_US) == PARK_WAIT_READY) {
        recv_now(tcp, n);
    } else {
        errno = EAGAIN;
    }
    int err = errno;
    count_net_read(n);
    if (n > 0 && mono_us() - h->start < LOOK_US) tcp->spin_next = 1;
    errno = err;
    return n;
}

// A logged-in idle session whose socket is readable: keep-alive bytes, a
// request marker (its bytes in the buffer, in_pos behind the marker), an
// empty look, the end of the stream, or a byte that starts no request. Reads
// only; the caller is the one thread that may read the socket now and
// applies the outcome (apply_idle). With wait (a parked task's session,
// plain socket) the receive (park_receive) waits up to the socket's short
// time-out (park_for_next) and comes back with IDLE_NONE when nothing came;
// what it read is then of wait's session, which the look may have changed
// (swap_in_ready: that session's kept bytes were dropped by its former
// task).
static IdleRead read_idle(TcpDBC* tcp, ParkHeld* wait = nullptr) {
    DBC* d = &tcp->dbc;
    // A byte kept from behind the last request that it never read came too
    // late for it: to an idle session a '.' is a keep-alive byte.
    tcp->early_pos = tcp->early_len = 0;
    int n;
    if (d->crypt_kind < CRYPT_TLS) {
        // Idle: one receive that does not wait: nothing there is an empty
        // look, 0 the end of the stream (no count asked first: one call a
        // request fewer).
        if (wait) {
            n = park_receive(wait);
            tcp = wait->t;
            d = &tcp->dbc;
        } else {
            recv_now(tcp, n);
            count_net_read(n);
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait ? IDLE_NONE : IDLE_EMPTY;
    } else {
        n = tcp_read_some(tcp, tcp->buf, DBC_BUF_SIZE);
    }
    if (n <= 0) return IDLE_END;
    if (d->crypt_kind == CRYPT_RSA) decrypt_buff(d, tcp->buf, n);
    tcp->in_len = n;
    int i = 0;
    while (i < n && (tcp->buf[i] == '.' || tcp->buf[i] == '>')) i++;
    if (i == n) {
        tcp->in_pos = tcp->in_len = 0;
        return IDLE_KEPT;
    }
    if (tcp->buf[i] != '?') return IDLE_BAD;
    tcp->in_pos = i + 1;
    return IDLE_REQUEST;
}

// Applies what read_idle found to a session that was idle (was: its state
// before the read); the caller holds the list's mutex. A first empty look
// marks the session probed, a second one ends it. True when a request came:
// the session is busy and its request is the caller's to hand on.
static bool apply_idle(TcpDBC* tcp, IdleRead got, int was) {
    DBC* d = &tcp->dbc;
    switch (got) {
    case IDLE_REQUEST:
        __atomic_store_n(&d->answered, (uint8_t)0, __ATOMIC_RELEASE);
        d->state = DBC_BUSY;
        return true;
    case IDLE_KEPT: d->state = DBC_IDLE; return false;
    case IDLE_EMPTY:
        if (was == DBC_PROBED) drop_session(tcp, true);
        else d->state = DBC_PROBED;
        return false;
    case IDLE_BAD: {
        char addr[16];
        ip_text(tcp->peer_ip, addr);
        reg_sys_trace("TCP_NET_ERR", "Datagram format error in io channel connecting (IP=%s)", addr);
        drop_session(tcp, true);
        return false;
    }
    case IDLE_NONE: d->state = (uint8_t)was; return false;
    case IDLE_END: break;
    }
    drop_session(tcp, true);
    return false;
}

// The receive thread's step for an idle session (its list's mutex held).
static bool serve_idle(TcpDBC* tcp) {
    int was = tcp->dbc.state;
    return apply_idle(tcp, read_idle(tcp), was);
}

// Whether a request may start now: while new transactions wait (a node's
// death is being handled) only a session inside its transaction goes on;
// the others' requests wait on the pending list.
static bool may_run_now(const DBC* d) { return net_trans_enabled() || (d->trans && d->trans->active); }

// A request that may not run now waits on the pending list; the hold is
// asked again there, so that one whose check came just before the death's
// recovery let new transactions in and released the list is not left on it.
static bool requests_held() { return !net_trans_enabled(); }

// The receive thread's hand-over of a request that serve_idle took.
static void hand_on(DBC* d, int grp) {
    if (may_run_now(d)) add_task(TASK_CLIENT_REQ, d, 1, (unsigned)grp);
    else pending_task(TASK_CLIENT_REQ, d, requests_held);
}

// ---- the request's task watches for the next request -----------------------
//
// A session's next request usually arrives within a round trip of the last
// reply. Handing every request from the receive thread to a task thread and
// the idle session back costs two thread switches and four system calls a
// request; instead the task that sent the reply waits for the next request
// itself for a short while (PARK_US) and runs it at once.
//
// The record's parked word: PARK_AFTER is set by the task while the session
// is busy (the end of its request then does not wake the receive thread);
// until the task claims it, the session is idle as on the receive thread's
// list: the session manager may close it (under its list's mutex) and the
// idle rules hold. The task claims the session under the list's mutex, only if
// the record is still the session it parked (its id and socket), by making
// it busy (PARK_READING: the receive thread leaves it alone), and then
// waits with no mutex held, as the one thread that may read: a look, then
// one sleep of at most PARK_US on the socket that a task queued meanwhile
// ends at once (task_park_wait), then a receive that does not wait. The
// socket's receive time-out is PARK_US once the session has been parked
// (set once per connection; the reads of a request wait on through such
// time-outs up to the network time-out, tcp_read_some). What came is
// applied as the receive thread applies it (keep-alive bytes, a close, a
// format error, the pending rule); nothing within the wait makes the
// session idle again. While the task waits, the
// session is busy for at most PARK_US: a close or a kill asked meanwhile
// finds it busy and is served when the wait ends. When tasks wait in the
// queue as the request ends, the park ends with it (park_ends_with_request,
// from set_dbc_state while the session is still busy): the word is cleared
// before the session turns idle, the receive thread is woken as for any
// session, and the task never claims it, so it needs no list mutex, which
// the receive thread holds through its passes. Otherwise the task gives the
// session back to the receive thread (clears the word and wakes it) when
// the time is up, when tasks wait in the queue, when a close was asked for,
// at shutdown, and when the next request may not run now. At most half the
// task threads serve parked sessions at once, so requests of other
// sessions find a thread.
// Counted up and down at every request of a parked session, on every core:
// alone on its lines, so that the words read beside it (the shutdown flag)
// do not miss at each request.
static struct alignas(128) {
    int32_t n;
} parked;

bool dbc_awaits_next(const DBC* d) {
    return d->conn_type == CONN_TCP && __atomic_load_n(&((const TcpDBC*)d)->parked, __ATOMIC_ACQUIRE) == PARK_READING;
}

// Set by park_ends_with_request on the thread whose task gave its park up;
// read and cleared by that task's client_task once the request is over.
static thread_local bool park_given_up;

bool park_ends_with_request(TcpDBC* t) {
    if (!__atomic_load_n(&t->parked, __ATOMIC_ACQUIRE) || __atomic_load_n(&task_queue_len, __ATOMIC_SEQ_CST) <= 0)
        return false;
    __atomic_store_n(&t->parked, 0, __ATOMIC_RELEASE);
    park_given_up = true;
    return true;
}

static bool may_park(const DBC* d) {
    if (d->conn_type != CONN_TCP || d->crypt_kind >= CRYPT_TLS) return false;
    if (b_shutdown_tcp || !enable_listen) return false;
    return __atomic_load_n(&parked.n, __ATOMIC_SEQ_CST) < task_thds_num / 2;
}

// The record is still the session that was parked, idle and listed (the
// caller holds its list's mutex). A released record may already serve
// another session: it is only compared here.
static bool still_parked(TcpDBC* t, int32_t sid, int fd) {
    DBC* d = &t->dbc;
    return __atomic_load_n(&t->parked, __ATOMIC_ACQUIRE) && d->list_link.next && d->session_id == sid &&
           t->sock == fd && d->alive && (d->state == DBC_IDLE || d->state == DBC_PROBED);
}

// The session, still listed but no longer parkable (its request left it
// busy or its connection dead), is the receive thread's again (list mutex
// held).
static void unpark_left(TcpDBC* t, int32_t sid, int fd) {
    if (t->dbc.list_link.next && t->dbc.session_id == sid && t->sock == fd &&
        __atomic_exchange_n(&t->parked, 0, __ATOMIC_ACQ_REL))
        wake_recv_thd(t->dbc.thread_no);
}


// After the request of a parked session: waits for its next request and
// returns true when one was taken (the session is busy: the caller runs
// it); false when the session went back to the receive thread or was
// released.
static bool park_for_next(ParkHeld* h) {
    h->until = mono_us() + PARK_US;
    // The short receive time-out, once per connection; the session is busy
    // and this task its only reader. Without it the session is not watched.
    if (!h->t->short_rcv) {
        timeval tv{0, PARK_US};
        if (setsockopt(h->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0) h->t->short_rcv = 1;
        else h->until = 0;
    }
    for (;;) {
        TcpDBC* t = h->t;
        DBC* d = &t->dbc;
        int tn = d->thread_no;
        int32_t sid = h->sid;
        int fd = h->fd;
        // Looked at without the mutex; decided under it.
        int64_t left = h->until - mono_us();
        if (left <= 0 || d->close_req == CLOSE_REQ || b_shutdown_tcp || !enable_listen ||
            __atomic_load_n(&task_queue_len, __ATOMIC_SEQ_CST) > 0) {
            NetGuard g(&net_mutex[tn]);
            if (still_parked(t, sid, fd)) {
                __atomic_store_n(&t->parked, 0, __ATOMIC_RELEASE);
                wake_recv_thd(tn);
            } else {
                unpark_left(t, sid, fd);
            }
            return false;
        }
        {
            NetGuard g(&net_mutex[tn]);
            if (!still_parked(t, sid, fd)) {
                unpark_left(t, sid, fd);
                return false;
            }
            h->was = d->state;
            __atomic_store_n(&t->parked, PARK_READING, __ATOMIC_RELEASE);
            __atomic_store_n(&d->answered, (uint8_t)0, __ATOMIC_RELEASE);
            __atomic_store_n(&d->state, (uint8_t)DBC_BUSY, __ATOMIC_RELEASE);
        }
        IdleRead got = IDLE_END;
        try {
            got = read_idle(t, h);
        } catch (const LMEx&) {
            clear_thd_error();
        }
        // The look may have taken another task's session (swap_in_ready).
        t = h->t;
        d = &t->dbc;
        tn = d->thread_no;
        sid = h->sid;
        fd = h->fd;
        int was = h->was;
        d->visit_time = sys_time;
        if (got == IDLE_REQUEST) {
            __atomic_store_n(&t->parked, 0, __ATOMIC_RELEASE);
            if (may_run_now(d)) return true;
            pending_task(TASK_CLIENT_REQ, d, requests_held);
            return false;
        }
        // Idle again and still parked (keep-alive bytes, nothing within the
        // wait), or released. The wait is over when nothing came: the
        // session goes back at the next turn.
        if (got == IDLE_NONE) h->until = 0;
        bool ends = got == IDLE_END || got == IDLE_BAD || (got == IDLE_EMPTY && was == DBC_PROBED);
        NetGuard g(&net_mutex[tn]);
        __atomic_store_n(&t->parked, PARK_AFTER, __ATOMIC_RELEASE);
        __atomic_store_n(&d->state, (uint8_t)was, __ATOMIC_RELEASE);
        try {
            apply_idle(t, got, was);
        } catch (const LMEx&) {
            clear_thd_error();
            if (d->list_link.next) drop_session(t, d->logged_in);
            return false;
        }
        if (ends) return false;
    }
}

// The client-request task: the request, then, while its session may be
// parked, the session's next requests.
static void client_task(DBC* d) {
    Thd* thd = curr_thd();
    for (;;) {
        TcpDBC* t = nullptr;
        int32_t sid = d->session_id;
        int fd = -1;
        // Set while the session is busy and only this task touches it: the
        // end of the request then leaves the receive thread asleep.
        if (may_park(d)) {
            t = (TcpDBC*)d;
            fd = t->sock;
            __atomic_store_n(&t->parked, PARK_AFTER, __ATOMIC_RELEASE);
            __atomic_add_fetch(&parked.n, 1, __ATOMIC_SEQ_CST);
        }
        struct Count {
            bool on;
            ~Count() {
                if (on) __atomic_sub_fetch(&parked.n, 1, __ATOMIC_SEQ_CST);
            }
        } counted{t != nullptr};
        park_given_up = false;
        request_handler(d);
        // A park given up as the request ended: the session is the receive
        // thread's again, and the record may already serve its next request
        // on another thread.
        if (!t || park_given_up) return;
        ParkHeld held{t, sid, fd, 0, 0, 0};
        if (!park_for_next(&held)) return;
        d = &held.t->dbc;
        task_next_round(thd);
    }
}

// With max_act_conn_num above 0 a receive thread watches only the sessions
// of its active list, chosen anew each pass (net_mutex[me] held): it keeps
// there its busy sessions (a parked one is busy) and those whose
// transaction is active and that were visited within the last 11 s; the
// others go to the tail of the plain list. Then, from the plain list's head,
// every session awaiting login moves to the active list, and logged-in ones
// while the thread watches no more than its quota (max_act_conn_num over the
// receive threads) of logged-in sessions: at most quota + 1 in all, so with
// a quota of 0 one idle session still takes its turn. An idle session left
// out waits with its bytes in its socket; the demoted ones return at the
// tail, so idle sessions take turns.
static void choose_watched(int me) {
    int quota = max_act_conn_num / recv_lists();
    int count = 0;
    XList* act = &act_dbc_list[me];
    XList* plain = &dbc_list[me];
    for (XList* l = act->next; l != act;) {
        TcpDBC* t = XLIST_ENTRY(l, TcpDBC, dbc.list_link);
        l = l->next;
        DBC* d = &t->dbc;
        bool stays = __atomic_load_n(&d->state, __ATOMIC_ACQUIRE) == DBC_BUSY ||
                     __atomic_load_n(&t->parked, __ATOMIC_ACQUIRE) ||
                     (d->trans && d->trans->active && sys_time - d->visit_time < 11);
        if (!stays) {
            xlist_remove(&d->list_link);
            xlist_append(plain, &d->list_link);
        } else if (d->alive && d->logged_in) {
            count++;
        }
    }
    for (XList* l = plain->next; l != plain;) {
        TcpDBC* t = XLIST_ENTRY(l, TcpDBC, dbc.list_link);
        l = l->next;
        DBC* d = &t->dbc;
        bool moves = !d->logged_in || (d->alive && count <= quota);
        if (!moves) continue;
        if (d->logged_in) count++;
        xlist_remove(&d->list_link);
        xlist_append(act, &d->list_link);
    }
}

static void recv_loop(Thd* thd, int wait_ms) {
    int me = __atomic_fetch_add(&recv_seed, 1, __ATOMIC_SEQ_CST);
    int cap = g_max_user_num + 101;
    pollfd* fds = (pollfd*)mc_alloc_size(g_mem, sizeof(pollfd) * (size_t)cap);
    TcpDBC** who = (TcpDBC**)mc_alloc_size(g_mem, sizeof(TcpDBC*) * (size_t)cap);
    char login_buf[1025];
    int wake = recv_wake_fd(me);
    int64_t swept = 0;
    for (int pass = 0;; pass++) {
        if ((pass & 7) == 0) reset_bin_mem_context(&thd->mem.head);
        if (b_shutdown_tcp) break;
        if (!enable_listen) {
            usleep(1000);
            continue;
        }
#if LM_TEST_HOOKS
        test_hook_pause("LM_TEST_RECV_PASS_PAUSE");
#endif
        // Once a second: connections that have not logged in within
        // auth_timeout seconds of their accept are closed.
        int64_t now = mono_seconds();
        if (now != swept) {
            swept = now;
            NetGuard g(&net_mutex[me]);
            each_recv_session(me, [&](TcpDBC* t) {
                if (t->dbc.logged_in || t->dbc.state != DBC_FREE || now - t->accept_mono <= auth_timeout) return true;
                char addr[16];
                ip_text(t->peer_ip, addr);
                reg_sys_trace("TCP_NET_ERR", "No login within %d s (IP=%s)", (int)auth_timeout, addr);
                drop_session(t, false);
                return true;
            });
        }
        // Slot 0 is the wake-up descriptor: a session that turns idle or a
        // new one ends the wait at once, so no session waits for a pass.
        int n = 0;
        fds[n] = {wake, POLLIN, 0};
        who[n++] = nullptr;
        {
            NetGuard g(&net_mutex[me]);
            XList* watch = &dbc_list[me];
            if (max_act_conn_num > 0) {
                choose_watched(me);
                watch = &act_dbc_list[me];
            } else if (!xlist_empty(&act_dbc_list[me])) {
                // The limit was lifted: every session is watched again.
                ListMov2List(dbc_list[me], act_dbc_list[me]);
            }
            for (XList* l = watch->next; l != watch && n < cap; l = l->next) {
                TcpDBC* t = XLIST_ENTRY(l, TcpDBC, dbc.list_link);
                if (!t->dbc.alive || t->dbc.state == DBC_LOGGING) continue;
                bool busy = __atomic_load_n(&t->dbc.state, __ATOMIC_ACQUIRE) == DBC_BUSY;
                // A session whose last task watches its socket or reads it.
                uint8_t parked = __atomic_load_n(&t->parked, __ATOMIC_ACQUIRE);
                if (parked == PARK_READING || (parked && !busy)) continue;
                // A busy session's bytes (a cancel mark, the rest of a long
                // request) belong to its task: only the end of its
                // connection is watched for, so that a statement whose
                // client is gone stops instead of running to its end.
                if (busy && t->peer_gone) continue;
                fds[n] = {t->sock, (short)(busy ? POLLRDHUP : POLLIN), 0};
                who[n++] = t;
            }
        }
        int r = poll(fds, (nfds_t)n, wait_ms);
        if (r <= 0) continue;
        if (fds[0].revents & POLLIN) drain_recv_wake(me);
        struct Gone {
            DBC* d;
            int32_t sid;
        } gone[64];
        int ng = 0;
        {
            NetGuard g(&net_mutex[me]);
            for (int k = 1; k < n; k++) {
                if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP))) continue;
                TcpDBC* t = who[k];
                // The record may have left the list (closed by a task or the
                // session manager) while the mutex was free.
                if (!t->dbc.list_link.next || t->sock != fds[k].fd) continue;
                // Its task read it since the poll began.
                if (__atomic_load_n(&t->parked, __ATOMIC_ACQUIRE) == PARK_READING) continue;
                if (t->dbc.state == DBC_BUSY) {
                    // The client closed its side (exited, was killed, lost
                    // the network) while its request runs: nobody reads the
                    // reply, so its statement is interrupted below, and the
                    // socket is not watched again while the request lasts.
                    // Once the request has ended, the idle session's end of
                    // stream releases it as any other's. The protocol has no
                    // half-closed connection: a stream that ends ends the
                    // session, busy or idle.
                    if ((fds[k].revents & (POLLRDHUP | POLLHUP | POLLERR)) && ng < 64) {
                        __atomic_store_n(&t->peer_gone, (uint8_t)1, __ATOMIC_SEQ_CST);
                        gone[ng++] = {&t->dbc, t->dbc.session_id};
                    }
                    continue;
                }
                if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                // Parked since the poll began: its task watches it.
                if (__atomic_load_n(&t->parked, __ATOMIC_ACQUIRE)) continue;
                t->dbc.visit_time = sys_time;
                try {
                    if (!t->dbc.logged_in) serve_login(t, login_buf);
                    else if (serve_idle(t)) hand_on(&t->dbc, me);
                } catch (const LMEx&) {
                    clear_thd_error();
                    if (t->dbc.list_link.next) drop_session(t, t->dbc.logged_in);
                }
            }
        }
        // With no list mutex held: a killed request's thread takes it. The
        // marks are seen before the look for each session's thread, so a
        // thread that takes the request after the look sees its mark.
        if (ng) __atomic_thread_fence(__ATOMIC_SEQ_CST);
        for (int k = 0; k < ng; k++) {
            char addr[16];
            ip_text(((TcpDBC*)gone[k].d)->peer_ip, addr);
            reg_sys_trace("TCP_NET_ERR", "Client gone during a request (session %d, IP=%s)", gone[k].sid, addr);
            interrupt_dbc(gone[k].d, gone[k].sid);
        }
    }
    mc_free(fds);
    mc_free(who);
}

void tcp_recv_daem(Thd* thd) { recv_loop(thd, 5); }
void tcp_recv_daem1(Thd* thd) { recv_loop(thd, 10); }

void start_net_threads() {
    open_net_listen();
    set_thd_loop(THD_TCP_LISTEN, use_std_nio ? tcp_listen_daem : tcp_listen_daem1);
    set_thd_loop(THD_TCP_RECV, use_std_nio ? tcp_recv_daem : tcp_recv_daem1);
    start_tcp_listen();
    set_task_handler(TASK_CLIENT_REQ, [](void* d) { client_task((DBC*)d); });
    start_tcp_recv_thd(tcp_thd_num < 1 ? 1 : (tcp_thd_num > 32 ? 32 : tcp_thd_num));
}

void stop_net_listen() {
    b_shutdown_tcp = 1;
    if (listen_sock >= 0) {
        shutdown(listen_sock, SHUT_RDWR);
        close(listen_sock);
        listen_sock = -1;
    }
}
void stop_net_listen1() { stop_net_listen(); }
