// Test probes: task-switch and inter-node latency, message floods, a pipe
// transfer, an argument probe and a function probe. Every probe answers
// only to user 1 in the system database.
//
// The network probes reach the cluster layer weakly (cluster/msg_probe.h,
// the pipe of cluster/rfc.h): bad arguments or a node that is not active
// answer 0 as the probes do; a program without that layer refuses a probe
// that would send with 19067.
#define LM_CALL_UP  // the cluster layer above is reached weakly
#include <semaphore.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cluster/clu_config.h"
#include "cluster/msg_probe.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "procedural/bldin/bldin_int.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "sql/cursor.h"
#include "sql/parse_entry.h"

namespace {

enum { PROBE_TEXT_MAX = 256, SCHED_WAIT_S = 30 };

// The zero answer of a probe: INTEGER 0, or the text "0" for the probes
// whose answer is text (their routines return VARCHAR).
void zero(LMVar* r, bool text) {
    if (text) SetData(r, "0", 1);
    else set_i4(r, 0);
}

// What a network probe checks before it sends: nargs non-NULL arguments, a
// message size (argument size_arg, -1 none) of 32 to the message payload,
// a pipe size (argument mb_arg) of 1 to 1,000,000 megabytes, a mode of 0 to
// 3 (latency probe 3), and an active node. False (the answer 0 written)
// when one does not hold.
struct ProbeShape {
    int nargs;
    int size_arg;
    int mb_arg;
    int mode_arg;
    bool text;
};

bool probe_args(SysFuncArgs* a, const ProbeShape& p, LMVar* r) {
    bl_need_sys_admin();
    for (int i = 0; i < p.nargs; i++)
        if (bl_null(a, i)) return zero(r, p.text), false;
    if (p.size_arg >= 0) {
        int32_t size = bl_i4(a, p.size_arg);
        int32_t room = msg_data_size > 0 ? msg_data_size : 0;
        if (size < 32 || size > room) return zero(r, p.text), false;
    }
    if (p.mb_arg >= 0) {
        int32_t mb = bl_i4(a, p.mb_arg);
        if (mb < 1 || mb > 1000000) return zero(r, p.text), false;
    }
    if (p.mode_arg >= 0 && (uint32_t)bl_i4(a, p.mode_arg) > 3) return zero(r, p.text), false;
    int32_t node = bl_i4(a, 0);
    int32_t nodes = &clu_node_num ? clu_node_num : 0;
    if (nodes < my_node_id) nodes = my_node_id;
    if (node < 1 || node > nodes) return zero(r, p.text), false;
    if (!probe_node_active || !probe_open || !rpc_begin) lm_raise(3, ERR_NO_SUPPORT);
    if (!probe_node_active(node)) return zero(r, p.text), false;
    return true;
}

int gates() { return msg_gate_num > 0 ? msg_gate_num : 1; }

int64_t elapsed_ms(const timespec& t0) {
    timespec t1;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    return ((int64_t)(t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_nsec - t0.tv_nsec) / 1000) / 1000;
}

// The probe's token, closed on every path.
struct Probe {
    uint64_t token;
    explicit Probe(int64_t min_start) : token(probe_open(min_start)) {}
    ~Probe() { probe_close(token); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
};

// Latency probes 1 and 2: unsequenced rounds answered from task threads,
// each waited for up to 30 seconds; a time-out is traced and ends the
// rounds. The answer is the elapsed time in milliseconds.
void ping_pong(SysFuncArgs* a, LMVar* r, int size_arg, int reps_arg) {
    if (!probe_args(a, {reps_arg + 1, size_arg, -1, -1, false}, r)) return;
    uint16_t node = (uint16_t)bl_i4(a, 0);
    int len = size_arg >= 0 ? bl_i4(a, size_arg) : 104;
    int32_t reps = bl_i4(a, reps_arg);
    Probe p(0);
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (int32_t i = 0; i < reps; i++) {
        probe_round(p.token, node, false, len, (uint32_t)i, 0, false, i % gates());
        if (!probe_wait(p.token, SCHED_WAIT_S, node)) {
            reg_sys_trace("TEST", "timeout");
            break;
        }
    }
    set_i4(r, (int32_t)elapsed_ms(t0));
}

// A flood: count messages of kind and size, the gate of each i modulo the
// gate count or the one given; the elapsed time in milliseconds.
void flood(SysFuncArgs* a, LMVar* r, int kind, bool gate_arg) {
    if (!probe_args(a, {3, 1, -1, -1, false}, r)) return;
    uint16_t node = (uint16_t)bl_i4(a, 0);
    int32_t size = bl_i4(a, 1), count = bl_i4(a, 2);
    int32_t gate = gate_arg && !bl_null(a, 3) ? bl_i4(a, 3) : 0;
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (int32_t i = 0; i < count; i++) {
        int g = gate ? (int)((uint32_t)gate % (uint32_t)gates()) : i % gates();
        probe_flood(node, kind, size, g);
    }
    set_i4(r, (int32_t)elapsed_ms(t0));
}

}  // namespace

// Task-switch round trip: a task thread relays the second semaphore to the
// first as many times as asked while this thread posts and waits, and the
// text reports the time per round trip. Each wait is bounded; when a task
// thread does not answer in time the relay is told to stop and its record
// is left to it (it may still run), and the probe answers "timeout".
void bldin_test_sched1(SysFuncArgs* a, LMVar* r) {
    bl_need_sys_admin();
    if (bl_null(a, 0)) return zero(r, true);
    int32_t reps = bl_i4(a, 0);
    if (reps < 1) reps = 1;
    struct Relay {
        SemRelay rec;
        sem_t first, second;
    };
    Relay* relay = (Relay*)mc_alloc0(g_mem, sizeof(Relay));
    sem_init(&relay->first, 0, 0);
    sem_init(&relay->second, 0, 0);
    relay->rec = SemRelay{&relay->second, &relay->first, reps};
    add_task(TASK_SEM_RELAY, &relay->rec, 2, 0);
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (int32_t i = 0; i < reps; i++) {
        sem_post(&relay->second);
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += SCHED_WAIT_S;
        int rc;
        while ((rc = sem_timedwait(&relay->first, &until)) != 0 && errno == EINTR) {}
        if (rc != 0) {
            // The relay stops at its next look at the count; one more post
            // frees it should it be waiting already.
            __atomic_store_n(&relay->rec.count, 0, __ATOMIC_RELEASE);
            sem_post(&relay->second);
            const char* text = "timeout";
            return SetData(r, text, (uint32_t)strlen(text));
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    sem_destroy(&relay->first);
    sem_destroy(&relay->second);
    mc_free(relay);
    long long e = (long long)(t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_nsec - t0.tv_nsec) / 1000 + 1;
    char text[160];
    int n = snprintf(text, sizeof text, "task number %lld,time %lld us,%lld us/op,%lld ops/sec,wait suspend %d",
                     (long long)reps, e, e / reps, (long long)reps * 1000000 / e, 0);
    SetData(r, text, (uint32_t)n);
}
void bldin_test_ping_pong1(SysFuncArgs* a, LMVar* r) { ping_pong(a, r, -1, 1); }
void bldin_test_ping_pong2(SysFuncArgs* a, LMVar* r) { ping_pong(a, r, 1, 2); }

// Latency probe 3: the probe is the answers' holder and takes each wake-up
// delay; the flags (mode) say which steps run in receive threads. A
// sequenced probe waits for each answer as long as the node lives (the
// transport delivers sequenced kinds); otherwise a round unanswered in 30
// seconds gives "timeout".
void bldin_test_ping_pong3(SysFuncArgs* a, LMVar* r) {
    if (!probe_args(a, {5, 1, -1, 3, true}, r)) return;
    uint16_t node = (uint16_t)bl_i4(a, 0);
    int len = bl_i4(a, 1);
    int32_t reps = bl_i4(a, 2);
    uint32_t mode = (uint32_t)bl_i4(a, 3);
    bool sequenced = bl_arg(a, 4)->len > 0 && var_data(bl_arg(a, 4))[0] != 0;
    int32_t gate = bl_null(a, 5) ? 0 : bl_i4(a, 5);
    const int64_t kMin = 10000;
    Probe p(kMin);
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    int32_t done = 0;
    for (int32_t i = 0; i < reps; i++) {
        int g = gate ? (int)((uint32_t)gate % (uint32_t)gates()) : i % gates();
        probe_round(p.token, node, sequenced, len, (uint32_t)i, mode, true, g);
        if (!probe_wait(p.token, sequenced ? -1 : SCHED_WAIT_S, node)) {
            const char* text = "timeout";
            return SetData(r, text, (uint32_t)strlen(text));
        }
        done++;
    }
    timespec t1;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    long long e = (long long)(t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_nsec - t0.tv_nsec) / 1000;
    ProbeTally t = probe_close(p.token);
    p.token = 0;
    long long n = done > 0 ? done : 1;
    auto lo = [&](int64_t v) { return (long long)(v > kMin ? kMin : v); };
    char text[PROBE_TEXT_MAX];
    int k = snprintf(text, sizeof text,
                     " rtt = %lld (%lld,%lld,%lld) remote_schedule(%lld,%lld,%lld)  local_schedule(%lld,%lld,%lld)",
                     e / n, lo(t.min.rtt), (long long)t.sum.rtt / n, (long long)t.max.rtt, lo(t.min.hold),
                     (long long)t.sum.hold / n, (long long)t.max.hold, lo(t.min.wake), (long long)t.sum.wake / n,
                     (long long)t.max.wake);
    SetData(r, text, (uint32_t)k);
}
void bldin_test_msg_send1(SysFuncArgs* a, LMVar* r) { flood(a, r, 8, false); }
void bldin_test_msg_send2(SysFuncArgs* a, LMVar* r) { flood(a, r, 15, false); }
void bldin_test_msg_send3(SysFuncArgs* a, LMVar* r) { flood(a, r, 15, true); }

// The pipe transfer: megabytes of 1,024-byte chunks through operation 63,
// whose receiver discards them; the elapsed time in milliseconds.
void bldin_test_rpc_send(SysFuncArgs* a, LMVar* r) {
    if (!probe_args(a, {2, -1, 1, -1, false}, r)) return;
    uint16_t node = (uint16_t)bl_i4(a, 0);
    int64_t chunks = (int64_t)bl_i4(a, 1) * 1024;
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    RpcPipe* p = rpc_begin(node, 63);
    if (!p) return;  // no pipe: NULL
    static const char filler[1024] = {};
    int32_t len = (int32_t)sizeof filler;
    for (int64_t i = 0; i < chunks; i++) {
        rpc_send(p, &len, 4);
        rpc_send(p, filler, len);
    }
    int32_t end = 0;
    rpc_send(p, &end, 4);
    rpc_flush(p);
    rpc_stop(p);
    set_i4(r, (int32_t)elapsed_ms(t0));
}

// NULL when a and b are given and a has at most 30 bytes, else 0.
void bldin_test_any(SysFuncArgs* a, LMVar* r) {
    bl_need_sys_admin();
    if (!bl_null(a, 0) && !bl_null(a, 1) && bl_arg(a, 0)->len <= 30) return;
    set_i4(r, 0);
}

namespace {

bool ident_char(char c, bool first) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return true;
    return !first && ((c >= '0' && c <= '9') || c == '$' || c == '#');
}

// The function name as "(schema.)name": each part an identifier, written
// quoted (upper case while catalog names fold), so nothing of it is read
// as SQL. 578 for anything else.
void quote_name(const char* p, uint32_t n, char* out, size_t room, size_t* len) {
    size_t k = 0;
    auto put = [&](char c) {
        if (k + 1 >= room) lm_raise(3, NAME_TOO_LONG, PROBE_TEXT_MAX);
        out[k++] = c;
    };
    bool first = true;
    int parts = 1;
    put('"');
    for (uint32_t i = 0; i < n; i++) {
        char c = p[i];
        if (c == '.') {
            if (first || ++parts > 2) lm_raise(3, 578);
            put('"');
            put('.');
            put('"');
            first = true;
            continue;
        }
        if (!ident_char(c, first)) lm_raise(3, 578);
        put(!cata_case_sensitive && c >= 'a' && c <= 'z' ? (char)(c - 32) : c);
        first = false;
    }
    if (first) lm_raise(3, 578);
    put('"');
    *len = k;
}

// The argument only as one literal: a number, or a quoted string whose
// quotes inside are doubled. 578 for anything else.
void check_literal(const char* p, uint32_t n) {
    if (n == 0) return;
    if (p[0] == '\'') {
        if (n < 2 || p[n - 1] != '\'') lm_raise(3, 578);
        for (uint32_t i = 1; i + 1 < n; i++) {
            if (p[i] != '\'') continue;
            if (i + 2 < n && p[i + 1] == '\'') i++;
            else lm_raise(3, 578);
        }
        return;
    }
    uint32_t i = 0;
    if (p[i] == '+' || p[i] == '-') i++;
    bool digits = false, dot = false;
    for (; i < n && ((p[i] >= '0' && p[i] <= '9') || (p[i] == '.' && !dot)); i++) {
        if (p[i] == '.') dot = true;
        else digits = true;
    }
    if (digits && i < n && (p[i] == 'e' || p[i] == 'E')) {
        i++;
        if (i < n && (p[i] == '+' || p[i] == '-')) i++;
        bool exp = false;
        for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) exp = true;
        if (!exp) lm_raise(3, 578);
    }
    if (!digits || i != n) lm_raise(3, 578);
}

}  // namespace

// Calls a function by name with one literal argument and checks that its
// text result parses as a row filter; the result is that text.
void bldin_test_function_execute(SysFuncArgs* a, LMVar* r) {
    bl_need_sys_admin();
    LMVar* fn = bl_arg(a, 1);
    if (var_is_null(fn) || fn->len == 0) lm_raise(3, 578);
    LMVar* arg = bl_arg(a, 2);
    char text[PROBE_TEXT_MAX];
    size_t k = 0;
    memcpy(text, "SELECT ", 7);
    k = 7;
    size_t name_len = 0;
    quote_name(var_data(fn), fn->len, text + k, sizeof text - k, &name_len);
    k += name_len;
    uint32_t al = var_is_null(arg) ? 0 : arg->len;
    if (al) check_literal(var_data(arg), al);
    const char* tail = ") FROM DUAL";
    if (k + 1 + al + strlen(tail) + 1 > sizeof text) lm_raise(3, NAME_TOO_LONG, PROBE_TEXT_MAX);
    text[k++] = '(';
    if (al) memcpy(text + k, var_data(arg), al);
    k += al;
    memcpy(text + k, tail, strlen(tail) + 1);
    Thd* t = curr_thd();
    DBC* d = bl_session();
    if (!d) lm_raise(3, ERR_NO_SUPPORT);
    Cursor* c = create_proc_cursor("$PROBE", text);
    if (!c) lm_raise(3, ERR_PARSE);
    try {
        open_proc_cursor(c);
        if (!cursor_next(c, true) || c->target_num < 1) lm_raise(3, ERR_PARSE);
        LMVar* v = &c->cells[0];
        if (var_is_null(v)) lm_raise(3, ERR_PARSE);
        SetStr(r, var_data(v), v->len);
    } catch (...) {
        close_cursor(d, c);
        throw;
    }
    close_cursor(d, c);
    // The result must read as a row filter.
    MemCtx* saved = t->curr_mem;
    MemCtx* scratch = create_bin_mem(saved, 1024, false, 0);
    t->curr_mem = scratch;
    try {
        size_t n = r->len;
        char* where = (char*)mc_alloc(scratch, (uint32_t)n + 7);
        memcpy(where, "WHERE ", 6);
        memcpy(where + 6, var_data(r), n);
        where[n + 6] = 0;
        parse_str(where, false, 0);
    } catch (...) {
        t->curr_mem = saved;
        clr_bin_mem_context(scratch);
        mc_free(scratch);
        throw;
    }
    t->curr_mem = saved;
    clr_bin_mem_context(scratch);
    mc_free(scratch);
}
