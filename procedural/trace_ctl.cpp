// The procedure debugger's statements and stepping: TRACE (dml_do_trace)
// run by the debugging session, the interpreter's hook (tracer_ctl) run by
// the traced session before each instruction, breakpoint resolution
// (get_brk_info) and the replies.
//
// The two sessions meet in one Tracer (trace.h), every field under
// trace_mutex. The debugging session writes a command and polls `reported`
// (1 ms sleeps, the lock released); the traced session, at a stop, publishes
// where it stopped, sets reported and polls `cmd` until it is no longer 1.
// Command 10 ends the traced run with error 1 at level 4.
//
// States of a tracer (status): 8 idle (unbound, or bound and not stopped
// yet); 2, 4, 5, 6 stopped (step, breakpoint, RUN TO target, stepped out).
// Invariants:
//   1. A traced session waits at a stop only while a debugging session
//      holds the tracer: a debugging session that ends or says TRACE END
//      before its traced session stopped unbinds it (command 0), so the
//      traced session never waits with nobody to resume it.
//   2. TRACE SESSION binds only to a session of the same user in the same
//      database, or when the debugging user holds the DBA right of that
//      session's database (168 otherwise).
#include <strings.h>
#include <time.h>

#include <cstring>
#include <string>

#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/routine.h"
#include "catalog/schema.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/interpreter/image.h"
#include "procedural/interpreter/interp.h"
#include "procedural/pl_objects.h"
#include "procedural/trace.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/manager.h"
#include "session/results.h"
#include "sql/analyse.h"
#include "sql/analyse_int.h"
#include "sql/plan.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "transaction/lock_mode.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"

namespace {

enum {
    E_NO_TRACER = 550,
    E_NO_BRK = 552,
    E_BRK_MAX = 554,
    E_BRK_NONE = 555,
    E_NO_SESSION = 866,
    E_OWN_SESSION = 867,
    E_TRACED = 868,
    E_RUNNING = 869,
    ACTION_DEBUG = 56,
    ACTION_DBA = 45,
    CMD_STOP_NEXT = 1,
    CMD_CONTINUE = 2,
    CMD_NEXT = 3,
    CMD_STEP = 4,
    CMD_RUN_TO = 6,
    CMD_OUT = 7,
    CMD_RUN_BREAK = 8,
    CMD_OUT_BREAK = 9,
    ST_STEP = 2,
    ST_BREAK = 4,
    ST_TARGET = 5,
    ST_OUT = 6,
};

struct Locked {
    Locked() { pthread_mutex_lock(&trace_mutex); }
    ~Locked() { pthread_mutex_unlock(&trace_mutex); }
};

void nap() {
    struct timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
}

Tracer* own_tracer(DBC* d) { return d ? (Tracer*)d->tracer : nullptr; }

const BrkPoint* find_brk(Tracer* t, Procedure* p, int32_t ip) {
    for (int32_t i = 0; i < t->bp_count; i++) {
        const BrkPoint& b = t->breakpoints[i];
        if (b.enabled && b.proc == p && b.ip == ip) return &b;
    }
    return nullptr;
}

// ---- replies ------------------------------------------------------------------------

void send_i4(DBC* d, int32_t v) {
    LMVar c{};
    set_i4(&c, v);
    get_type(TYPE_I4)->output(&c, d);
}

void send_i8(DBC* d, int64_t v) {
    LMVar c{};
    set_i8(&c, v);
    get_type(TYPE_I8)->output(&c, d);
}

void position_head(DBC* d) {
    send_descr_head(d, 7);
    send_col_descr(d, "OBJTYPE", TYPE_I4, -1);
    send_col_descr(d, "OBJID", TYPE_I8, -1);
    for (const char* n : {"L1", "C1", "L2", "C2", "STATUS"}) send_col_descr(d, n, TYPE_I4, -1);
}

void position_row(DBC* d, Procedure* p, int32_t start, int32_t end, int32_t status) {
    d->send(d, "R", 1);
    if (!p) {
        send_i4(d, 0);
        send_i8(d, 0);
        for (int i = 0; i < 5; i++) send_i4(d, 0);
        return;
    }
    send_i4(d, p->package ? OBJ_PACKAGE : OBJ_PROCEDURE);
    send_i8(d, p->package ? p->package->head.obj_id : p->head.obj_id);
    send_i4(d, src_pos_line(start));
    send_i4(d, src_pos_col(start));
    send_i4(d, src_pos_line(end));
    send_i4(d, src_pos_col(end));
    send_i4(d, status);
}

// Under trace_mutex.
void send_trace_info(DBC* d, Tracer* t) {
    position_head(d);
    if (t->proc) position_row(d, t->proc, t->start, t->end, t->status);
    else position_row(d, nullptr, 0, 0, 0);
}

void send_brk_info(DBC* d, const BrkPoint& b, int32_t status) {
    position_head(d);
    position_row(d, b.proc, b.start, b.end, status);
}

void send_frames(DBC* d, Tracer* t) {
    send_descr_head(d, 2);
    send_col_descr(d, "FRAME", TYPE_CHAR, -1);
    send_col_descr(d, "LINE", TYPE_I4, -1);
    auto* ex = (Executor*)t->executor;
    if (!ex) {
        d->send(d, "R", 1);
        send_client_text(d, "");
        send_i4(d, 0);
        return;
    }
    for (int32_t lv = ex->level; lv >= 1; lv--) {
        ExecFrame* f = &ex->frames[lv];
        const char* name = f->proc && f->proc->head.name && *f->proc->head.name ? f->proc->head.name : "_StartUp";
        const CodeSrcPos* pos = f->proc ? get_pos_by_ip(f->proc, lv == ex->level ? t->ip - 1 : f->ip) : nullptr;
        d->send(d, "R", 1);
        send_client_text(d, name);
        send_i4(d, pos ? src_pos_line(pos->start) : 1);
    }
}

// ---- breakpoints ----------------------------------------------------------------

// The procedure of a package or routine whose positions hold line.
const CodeSrcPos* line_pos(Procedure* p, int32_t line) {
    if (!p || !p->positions) return nullptr;
    for (int32_t i = 0; i < p->pos_num; i++) {
        const CodeSrcPos& c = p->positions[i];
        if ((c.start >> 16) <= line && line <= (c.end >> 16)) return &c;
    }
    return nullptr;
}

bool covers(Procedure* p, int32_t line) {
    if (!p || !p->positions || p->pos_num <= 0) return false;
    return (p->positions[0].start >> 16) <= line && line <= (p->positions[p->pos_num - 1].end >> 16);
}

}  // namespace

// The breakpoint of line (typed from 1) in the routine or package name of
// the session's database; false when nothing matches.
bool get_brk_info(DBC* session, const char* name, int32_t position, BrkPoint* out) {
    if (!name || !session) return false;
    int32_t line = src_pos_line(position);
    int32_t db = session->db_id;
    std::string rest = name;
    int32_t schema = session->schema_id;
    // database.schema.object names the session's database: its first part
    // is dropped; schema.object; object in the session's schema.
    size_t dots = 0;
    for (char ch : rest) dots += ch == '.';
    if (dots > 2) lm_raise(3, OBJ_NAME_ERR, name);
    if (dots == 2) rest = rest.substr(rest.find('.') + 1);
    size_t dot = rest.find('.');
    if (dot != std::string::npos) {
        std::string first = rest.substr(0, dot);
        schema = get_schema_id(db, first.c_str());
        if (schema <= 0) lm_raise(3, SCHEMA_NOT_EXIST, first.c_str());
        rest = rest.substr(dot + 1);
    }
    Procedure* chosen = nullptr;
    Procedure* (*open_proc)(int, int, const char*, LockT) = open_procedure;
    PLPackage* (*open_pack)(int, int, const char*, LockT) = open_package;
    if (Procedure* p = open_proc ? open_proc(db, schema, rest.c_str(), LOCK_S) : nullptr) {
        chosen = p;
    } else if (PLPackage* pk = open_pack ? open_pack(db, schema, rest.c_str(), LOCK_S) : nullptr) {
        if (covers(pk->init, line)) chosen = pk->init;
        for (List* l = pk->procs; l && !chosen; l = l->next)
            if (covers((Procedure*)l->datum.ptr, line)) chosen = (Procedure*)l->datum.ptr;
    }
    clear_thd_error();
    const CodeSrcPos* pos = line_pos(chosen, line);
    if (!pos) return false;
    *out = BrkPoint{chosen, pos->first_ip, pos->start, pos->end, 1};
    return true;
}

void tracer_ctl(DBC* session, Executor* ex, Procedure* proc, int32_t depth, int32_t ip, int32_t level) {
    int32_t raw = ip - 1;
    pthread_mutex_lock(&trace_mutex);
    Tracer* t = own_tracer(session);
    if (!t || t->traced != session) {
        pthread_mutex_unlock(&trace_mutex);
        return;
    }
    Procedure* fp = ex && level >= 0 && ex->frames ? ex->frames[level].proc : proc;
    if (!fp) fp = proc;
    bool in_stmt = t->first_ip <= raw && raw <= t->last_ip && fp == t->proc;
    int32_t reason = 0;
    switch (t->cmd) {
    case CMD_STOP_NEXT: reason = ST_STEP; break;
    case CMD_STEP:
        if (!in_stmt) reason = ST_STEP;
        break;
    case CMD_NEXT:
        if (!in_stmt && (depth <= t->depth || t->depth == 0)) reason = ST_STEP;
        break;
    case CMD_RUN_TO:
        if (fp == t->target_proc && raw == t->target_ip) reason = ST_TARGET;
        break;
    case CMD_OUT:
        if (fp != t->proc && depth < t->depth) reason = ST_OUT;
        break;
    case CMD_CONTINUE:
    case CMD_RUN_BREAK:
        if (find_brk(t, fp, raw)) reason = ST_BREAK;
        break;
    case CMD_OUT_BREAK:
        if (find_brk(t, fp, raw)) reason = ST_BREAK;
        else if (fp != t->proc && depth < t->depth) reason = ST_OUT;
        break;
    default: break;
    }
    const CodeSrcPos* pos = reason ? get_pos_by_ip(fp, raw) : nullptr;
    if (pos) {
        if (ex) ex->level = level;
        t->executor = ex;
        t->proc = fp;
        t->depth = depth;
        t->ip = raw + 1;
        t->first_ip = pos->first_ip;
        t->last_ip = pos->last_ip;
        t->start = pos->start;
        t->end = pos->end;
        t->reported = 1;
        t->status = reason;
        t->cmd = CMD_STOP_NEXT;
        while (t->cmd == CMD_STOP_NEXT && t->traced == session) {
            pthread_mutex_unlock(&trace_mutex);
            nap();
            pthread_mutex_lock(&trace_mutex);
            t = own_tracer(session);
            if (!t) break;
        }
    }
    bool end = t && t->cmd == TRACE_CMD_END;
    pthread_mutex_unlock(&trace_mutex);
    if (end) lm_raise(4, 1);
}

namespace {

// Commands 4 to 12 and 18: a tracer of this session bound to another one.
Tracer* bound_tracer(DBC* d) {
    Tracer* t = own_tracer(d);
    if (!t || !t->traced || t->traced == d) lm_raise(3, E_NO_TRACER);
    return t;
}

// Issues cmd and waits (trace_mutex held, released while waiting) until the
// traced session reports or is unbound.
void command_wait(DBC* d, Tracer* t, int32_t cmd) {
    // TRACE BREAK while the traced session is stopped: it stays where it
    // is (its command already is 1), so the answer is that position; waiting
    // would wait for a report that never comes.
    if (cmd == CMD_STOP_NEXT && t->status != TRACE_IDLE && t->cmd == CMD_STOP_NEXT) return;
    t->reported = 0;
    t->cmd = cmd;
    while (t->reported != 1 && t->traced) {
        pthread_mutex_unlock(&trace_mutex);
        nap();
        pthread_mutex_lock(&trace_mutex);
        if (own_tracer(d) != t) return;
    }
}

void trace_get(DBC* d, TraceStmt* s) {
    Tracer* t;
    {
        Locked lock;
        t = own_tracer(d);
        if (!t || !t->traced || t->traced == d || t->status == TRACE_IDLE) lm_raise(3, E_NO_TRACER);
    }
    send_descr_head(d, 2);
    send_col_descr(d, "TYPE", TYPE_CHAR, 128);
    send_col_descr(d, "VALUE", TYPE_CHAR, 256);
    for (List* l = s->watch; l; l = l->next) {
        std::string type, value;
        ErrSlot slot;
        try {
            Query* q = make_query(nullptr, CMD_SELECT);
            Expr* e = parse_expr(q, (Node*)l->datum.ptr);
            int len = 0;
            char* text = e ? compute_expr_text(q, e, &len) : nullptr;
            if (e && e->type && e->type->name) type = e->type->name;
            if (text) value.assign(text, (size_t)(len > 0 ? len : 0));
        } catch (LMEx1&) {
            slot.restore();
            type.clear();
            value.clear();
        }
        d->send(d, "R", 1);
        send_client_text(d, type.c_str());
        send_client_text(d, value.c_str());
    }
}

void add_break(DBC* d, TraceStmt* s) {
    Tracer* t0 = own_tracer(d);
    if (!t0) lm_raise(3, E_NO_TRACER);
    BrkPoint b{};
    if (!get_brk_info(d, s->routine, s->pos, &b)) lm_raise(3, E_NO_BRK);
    Locked lock;
    Tracer* t = own_tracer(d);
    if (!t) lm_raise(3, E_NO_TRACER);
    for (int32_t i = 0; i < t->bp_count; i++)
        if (t->breakpoints[i].proc == b.proc && t->breakpoints[i].ip == b.ip) {
            send_brk_info(d, t->breakpoints[i], t->status);
            return;
        }
    if (t->bp_count >= TRACER_BRK_MAX) lm_raise(3, E_BRK_MAX, (int)TRACER_BRK_MAX);
    t->breakpoints[t->bp_count++] = b;
    send_brk_info(d, b, t->status);
}

void drop_break(DBC* d, TraceStmt* s) {
    if (!own_tracer(d)) lm_raise(3, E_NO_TRACER);
    BrkPoint b{};
    if (!get_brk_info(d, s->routine, s->pos, &b)) lm_raise(3, E_NO_BRK);
    Locked lock;
    Tracer* t = own_tracer(d);
    if (!t) lm_raise(3, E_NO_TRACER);
    for (int32_t i = 0; i < t->bp_count; i++)
        if (t->breakpoints[i].proc == b.proc && t->breakpoints[i].ip == b.ip) {
            memmove(&t->breakpoints[i], &t->breakpoints[i + 1], sizeof(BrkPoint) * (size_t)(t->bp_count - i - 1));
            t->bp_count--;
            return;
        }
    lm_raise(3, E_BRK_NONE);
}

void bind_session(DBC* d, int32_t n) {
    Thd* th = curr_thd();
    {
        Locked lock;
        Tracer* t = own_tracer(d);
        if (!t) lm_raise(3, E_NO_TRACER);
        if (t->status != TRACE_IDLE || t->traced) lm_raise(3, E_RUNNING);
    }
    DBC* target = find_dbc(n);
    if (!target) lm_raise(3, E_NO_SESSION, n);
    if (target == d) lm_raise(3, E_OWN_SESSION);
    // Only one's own sessions, or any session of a database one administers.
    bool same_user = target->user_id == d->user_id && target->db_id == d->db_id;
    if (!same_user && !(sys_check_auth && sys_check_auth(target->db_id, th->user_id, 0, 0, 0, 0, ACTION_DBA)))
        lm_raise(3, ERR_NO_AUTH);
    Locked lock;
    Tracer* t = own_tracer(d);
    if (!t) lm_raise(3, E_NO_TRACER);
    if (target->tracer) lm_raise(3, E_TRACED);
    t->refcount++;
    t->cmd = CMD_STOP_NEXT;
    t->traced = target;
    t->status = TRACE_IDLE;
    target->tracer = t;
}

// TRACE END: the debugging session's reference goes; a traced session that
// has stopped is ended (command 10), one that has not stopped yet is
// unbound and runs on (invariant 1).
void trace_end(DBC* d) {
    Tracer* to_free = nullptr;
    {
        Locked lock;
        Tracer* t = own_tracer(d);
        if (!t) return;
        d->tracer = nullptr;
        if (t->traced && t->status != TRACE_IDLE) {
            t->reported = 0;
            t->cmd = TRACE_CMD_END;
            if (--t->refcount <= 0) to_free = t;
        } else {
            if (DBC* traced = t->traced) {
                if (traced->tracer == t) {
                    traced->tracer = nullptr;
                    t->refcount--;
                }
                t->traced = nullptr;
                t->cmd = TRACE_CMD_RUN;
            }
            if (--t->refcount <= 0) to_free = t;
        }
    }
    free_tracer(to_free);
}

}  // namespace

void dml_do_trace(TraceStmt* s) {
    Thd* th = curr_thd();
    DBC* d = th->dbc;
    if (!d || !s) lm_raise(3, ERR_NO_SUPPORT);
    switch (s->action) {
    case 1: {
        if (!sys_check_auth || !sys_check_auth(d->db_id, th->user_id, 0, 0, 0, 0, ACTION_DEBUG)) lm_raise(3, ERR_NO_AUTH);
        trace_end(d);
        Tracer* t = alloc_tracer();
        Locked lock;
        t->refcount = 1;
        t->status = TRACE_IDLE;
        d->tracer = t;
        return;
    }
    case 2: trace_end(d); return;
    case 3: bind_session(d, s->session); return;
    case 14: add_break(d, s); return;
    case 15: drop_break(d, s); return;
    case 17: return;
    case 18: trace_get(d, s); return;
    case 13: {
        Locked lock;
        Tracer* t = own_tracer(d);
        if (!t || !t->traced) return;
        if (t->status != TRACE_IDLE) {
            t->reported = 0;
            t->cmd = TRACE_CMD_END;
        }
        while (t->traced && t->status != TRACE_IDLE && t->reported != 1) {
            pthread_mutex_unlock(&trace_mutex);
            nap();
            pthread_mutex_lock(&trace_mutex);
            if (own_tracer(d) != t) return;
        }
        return;
    }
    default: break;
    }
    BrkPoint target{};
    if (s->action == 10) {
        DBC* traced;
        {
            Locked lock;
            traced = bound_tracer(d)->traced;
        }
        if (!get_brk_info(traced, s->routine, s->pos, &target)) lm_raise(3, E_NO_BRK);
    }
    Locked lock;
    Tracer* t = bound_tracer(d);
    int32_t cmd = 0;
    switch (s->action) {
    case 4: cmd = CMD_STEP; break;
    case 5: cmd = CMD_NEXT; break;
    case 6: cmd = CMD_OUT; break;
    case 7: cmd = CMD_OUT_BREAK; break;
    case 8: cmd = TRACE_CMD_RUN; break;
    case 9: cmd = CMD_RUN_BREAK; break;
    case 10:
        cmd = CMD_RUN_TO;
        t->target_proc = target.proc;
        t->target_ip = target.ip;
        t->target_start = target.start;
        t->target_end = target.end;
        break;
    case 11: cmd = CMD_STOP_NEXT; break;
    case 12: cmd = CMD_CONTINUE; break;
    default: lm_raise(3, ERR_NO_SUPPORT);
    }
    command_wait(d, t, cmd);
    if (own_tracer(d) != t) return;
    if (s->action == 8) return;
    if (s->action == 9) send_frames(d, t);
    else send_trace_info(d, t);
}
