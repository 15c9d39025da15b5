// The procedure debugger's statements and stepping: TRACE (dml_do_trace)
// run by the debugging session, the interpreter's hook (tracer_ctl) run by
// the traced session before each instruction, breakpoint resolution
// (get_brk_info) and the replies.
//
// The two sessions meet in one Tracer (trace.h), every field under
// trace_mutex. The debugging session writes a command and polls `reported`
// (1 ms sleeps, the lock released); the traced session, at a stop, publishes
// where it stopped, sets reported and polls `cmd` until it is no longer 1.
// Command 10 ends the traced run with error 1 at level 4, and so does a kill
// of the traced session while it waits at a stop (its close asked for, its
// transaction killed, its statement interrupted), which unbinds the tracer.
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
#include <vector>

#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/routine.h"
#include "catalog/schema.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/interpreter/image.h"
#include "procedural/interpreter/interp.h"
#include "procedural/interpreter/run.h"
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
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"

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
    ACTION_EXECUTE = 4,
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

bool follow_brk(BrkPoint& b, Procedure* p);

const BrkPoint* find_brk(Tracer* t, Procedure* p, int32_t ip) {
    for (int32_t i = 0; i < t->bp_count; i++) {
        BrkPoint& b = t->breakpoints[i];
        if (!b.enabled) continue;
        // The owner and the compilation decide before the pointer: a routine
        // made after b's was dropped may sit at its address.
        if (!follow_brk(b, p)) continue;
        if (b.proc == p && b.ip == ip) return &b;
    }
    return nullptr;
}

// ---- replies ------------------------------------------------------------------------
//
// A reply is read from the tracer under trace_mutex into a snapshot and sent
// once the lock is gone: a send that fails takes the session table's lock,
// which a session's release holds while it takes trace_mutex.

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

// One position row: all zero when no procedure (the traced block ended).
struct PosRow {
    int32_t objtype = 0;
    int64_t objid = 0;
    int32_t l1 = 0, c1 = 0, l2 = 0, c2 = 0, status = 0;
};

PosRow pos_row(Procedure* p, int32_t start, int32_t end, int32_t status) {
    PosRow r;
    if (!p) return r;
    r.objtype = p->package ? OBJ_PACKAGE : OBJ_PROCEDURE;
    r.objid = p->package ? p->package->head.obj_id : p->head.obj_id;
    r.l1 = src_pos_line(start);
    r.c1 = src_pos_col(start);
    r.l2 = src_pos_line(end);
    r.c2 = src_pos_col(end);
    r.status = status;
    return r;
}

// Under trace_mutex: where the traced session stands.
PosRow trace_info(Tracer* t) { return pos_row(t->proc, t->start, t->end, t->status); }

void send_position(DBC* d, const PosRow& r) {
    send_descr_head(d, 7);
    send_col_descr(d, "OBJTYPE", TYPE_I4, -1);
    send_col_descr(d, "OBJID", TYPE_I8, -1);
    for (const char* n : {"L1", "C1", "L2", "C2", "STATUS"}) send_col_descr(d, n, TYPE_I4, -1);
    d->send(d, "R", 1);
    send_i4(d, r.objtype);
    send_i8(d, r.objid);
    for (int32_t v : {r.l1, r.c1, r.l2, r.c2, r.status}) send_i4(d, v);
}

struct FrameRow {
    std::string name;
    int32_t line;
};

// Under trace_mutex: the traced thread's frames, innermost first.
std::vector<FrameRow> trace_frames(Tracer* t) {
    std::vector<FrameRow> rows;
    auto* ex = (Executor*)t->executor;
    if (!ex) {
        rows.push_back({"", 0});
        return rows;
    }
    for (int32_t lv = ex->level; lv >= 1; lv--) {
        ExecFrame* f = &ex->frames[lv];
        const char* name = f->proc && f->proc->head.name && *f->proc->head.name ? f->proc->head.name : "_StartUp";
        const CodeSrcPos* pos = f->proc ? get_pos_by_ip(f->proc, lv == ex->level ? t->ip - 1 : f->ip) : nullptr;
        rows.push_back({name, pos ? src_pos_line(pos->start) : 1});
    }
    return rows;
}

void send_frames(DBC* d, const std::vector<FrameRow>& rows) {
    send_descr_head(d, 2);
    send_col_descr(d, "FRAME", TYPE_CHAR, -1);
    send_col_descr(d, "LINE", TYPE_I4, -1);
    for (const FrameRow& r : rows) {
        d->send(d, "R", 1);
        send_client_text(d, r.name.c_str());
        send_i4(d, r.line);
    }
}

// ---- breakpoints ----------------------------------------------------------------

// The routines of a package, and the methods of an object type, share one
// code area and one position table: each owns the stretch of code from its
// entry up to the next routine's entry. Siblings lists them (empty for a
// routine of its own).
struct Siblings {
    std::vector<Procedure*> all;
    // True when entry c lies in p's stretch.
    bool owns(Procedure* p, const CodeSrcPos& c) const {
        if (all.empty()) return true;
        Procedure* at = nullptr;
        for (Procedure* q : all)
            if (q && q->entry <= c.first_ip && (!at || q->entry > at->entry)) at = q;
        return at == p;
    }
};

// The first entry of p's own code whose lines hold line, or null.
const CodeSrcPos* line_pos(const Siblings& sib, Procedure* p, int32_t line) {
    if (!p || !p->positions) return nullptr;
    for (int32_t i = 0; i < p->pos_num; i++) {
        const CodeSrcPos& c = p->positions[i];
        if ((c.start >> 16) <= line && line <= (c.end >> 16) && sib.owns(p, c)) return &c;
    }
    return nullptr;
}

// Whether line lies between the first and the last line of p's own code.
bool covers(const Siblings& sib, Procedure* p, int32_t line) {
    if (!p || !p->positions) return false;
    const CodeSrcPos *first = nullptr, *last = nullptr;
    for (int32_t i = 0; i < p->pos_num; i++) {
        if (!sib.owns(p, p->positions[i])) continue;
        if (!first) first = &p->positions[i];
        last = &p->positions[i];
    }
    return first && (first->start >> 16) <= line && line <= (last->end >> 16);
}

// The object type and the trigger of a name, null when there is none (an
// error of the look-up is no error of the breakpoint).
TType* type_named(int32_t db, int32_t schema, const char* name) {
    TType* (*open_type)(int, int, const char*, LockT) = get_udt;
    if (!open_type) return nullptr;
    clear_thd_error();
    ErrSlot slot;
    try {
        TType* ty = open_type(db, schema, name, LOCK_S);
        return ty && ty->type_id == TYPE_OBJECT ? ty : nullptr;
    } catch (LMEx1&) {
        slot.restore();
        return nullptr;
    }
}

Procedure* trigger_named(int32_t db, int32_t schema, const char* name) {
    Procedure* (*body)(int32_t, int32_t, const char*) = trigger_body;
    if (!body) return nullptr;
    clear_thd_error();
    ErrSlot slot;
    try {
        return body(db, schema, name);
    } catch (LMEx1&) {
        slot.restore();
        return nullptr;
    }
}

// The first of the siblings whose own code covers line, or null.
Procedure* covering(const Siblings& sib, int32_t line) {
    for (Procedure* p : sib.all)
        if (covers(sib, p, line)) return p;
    return nullptr;
}

// The object a routine belongs to, as a breakpoint records it: its package,
// its object type, else the routine itself; type 0 when it has no catalog
// identity (an anonymous block).
struct BrkOwner {
    int32_t type = 0, db = 0, id = 0;
};
BrkOwner owner_of(const Procedure* p) {
    BrkOwner o;
    if (!p) return o;
    if (p->package) {
        o.type = OBJ_PACKAGE, o.db = p->package->head.db_id, o.id = p->package->head.obj_id;
    } else if (p->object_type && p->object_type->udt_id > 0) {
        o.type = OBJ_UDT, o.db = p->object_type->udt_db ? p->object_type->udt_db : p->head.db_id;
        o.id = p->object_type->udt_id;
    } else if (p->head.obj_id > 0) {
        o.type = p->head.obj_type, o.db = p->head.db_id, o.id = p->head.obj_id;
    }
    return o;
}

// The routines that share p's code area: a package's initialisation and
// members, an object type's methods; none for a routine of its own.
Siblings siblings_of(Procedure* p) {
    Siblings sib;
    if (p->package) {
        sib.all.push_back(p->package->init);
        for (List* l = p->package->procs; l; l = l->next) sib.all.push_back((Procedure*)l->datum.ptr);
    } else if (TObject* o = p->object_type) {
        for (int32_t i = 0; i < o->method_num && o->methods; i++) sib.all.push_back((Procedure*)o->methods[i]);
    }
    return sib;
}

// The compilation a routine's code comes from: the newest serial of the
// routines sharing its code area (a recompiled package body or type body
// makes new member records).
uint64_t compiled_in(Procedure* p, const Siblings& sib) {
    uint64_t n = p->serial;
    for (Procedure* q : sib.all)
        if (q && q->serial > n) n = q->serial;
    return n;
}

// Under trace_mutex, in the traced session before p's instruction: a
// breakpoint of p's owner resolved in another compilation (the owner was
// recompiled or replaced since, so its routines, code and positions are
// new, possibly at the old addresses) is resolved again, by its line, in
// the code p runs. A line no longer holding a statement leaves it unable to
// stop until the next change. The old routine is never read: only the
// breakpoint's recorded identity is compared. False when b belongs to
// another owner (its proc and ip then say nothing of p's code).
bool follow_brk(BrkPoint& b, Procedure* p) {
    if (!p) return false;
    if (!b.owner_type) return true;  // an anonymous block's: its pointer alone names it
    BrkOwner o = owner_of(p);
    if (o.type != b.owner_type || o.db != b.owner_db || o.id != b.owner_id) return false;
    Siblings sib = siblings_of(p);
    uint64_t now = compiled_in(p, sib);
    if (now == b.compiled) return true;
    Procedure* chosen = sib.all.empty() ? p : covering(sib, b.line);
    const CodeSrcPos* pos = line_pos(sib, chosen, b.line);
    b.compiled = now;
    b.proc = pos ? chosen : p;
    b.ip = pos ? pos->first_ip : -1;
    if (pos) b.start = pos->start, b.end = pos->end;
    return true;
}

// Whether two breakpoints are one: the same statement of the same
// compilation, or the same line of the same owner (one was resolved before
// a recompilation the other was resolved after).
bool same_brk(const BrkPoint& a, const BrkPoint& b) {
    if (a.compiled == b.compiled) return a.proc == b.proc && a.ip == b.ip;
    return a.owner_type && a.owner_type == b.owner_type && a.owner_db == b.owner_db && a.owner_id == b.owner_id &&
           a.line == b.line;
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
    // The first kind that has the name: a routine, a package (its $INIT,
    // then its routines in order), an object type (its methods in order),
    // a trigger.
    Procedure* chosen = nullptr;
    Siblings sib;
    Procedure* (*open_proc)(int, int, const char*, LockT) = open_procedure;
    PLPackage* (*open_pack)(int, int, const char*, LockT) = open_package;
    const char* obj = rest.c_str();
    if (Procedure* p = open_proc ? open_proc(db, schema, obj, LOCK_S) : nullptr) {
        chosen = p;
    } else if (PLPackage* pk = open_pack ? open_pack(db, schema, obj, LOCK_S) : nullptr) {
        sib.all.push_back(pk->init);
        for (List* l = pk->procs; l; l = l->next) sib.all.push_back((Procedure*)l->datum.ptr);
        chosen = covering(sib, line);
    } else if (TType* ty = type_named(db, schema, obj)) {
        auto* o = (TObject*)ty;
        for (int32_t i = 0; i < o->method_num && o->methods; i++) sib.all.push_back((Procedure*)o->methods[i]);
        chosen = covering(sib, line);
    } else {
        chosen = trigger_named(db, schema, obj);
    }
    clear_thd_error();
    const CodeSrcPos* pos = line_pos(sib, chosen, line);
    if (!pos) return false;
    BrkOwner o = owner_of(chosen);
    Siblings own = siblings_of(chosen);
    *out = BrkPoint{chosen, pos->first_ip, pos->start, pos->end, 1, line, o.type, o.db, o.id, compiled_in(chosen, own)};
    return true;
}

namespace {

// A session stopped at a stop that is killed (closed by the session
// manager, or its transaction killed, which waits for its threads to leave
// it) or whose statement is interrupted leaves the stop: waiting on would
// hold the kill for ever. The kill's code is taken.
bool stop_ended(DBC* session, Thd* th) {
    if (__atomic_load_n(&session->close_req, __ATOMIC_SEQ_CST) == CLOSE_REQ) return true;
    if (__atomic_load_n(&th->kill_code, __ATOMIC_SEQ_CST) == INTR_ABORT) {
        th->kill_code = 0;
        return true;
    }
    int32_t intr = INTR_ABORT;
    return __atomic_compare_exchange_n(&th->intr_code, &intr, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

}  // namespace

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
        if (follow_brk(t->target, fp) && fp == t->target.proc && raw == t->target.ip) reason = ST_TARGET;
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
        Thd* th = curr_thd();
        while (t->cmd == CMD_STOP_NEXT && t->traced == session) {
            pthread_mutex_unlock(&trace_mutex);
            nap();
            if (stop_ended(session, th)) {
                // The debugger waits no longer for this session: the
                // tracer is let go before the block ends with the error.
                trace_unbind(session);
                lm_raise(4, ERR_ABORT);
            }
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

// Under trace_mutex: the traced session waits at a stop it has reported, so
// its frames and package instances stay as they are until the next command.
bool stopped(Tracer* t, DBC* d) {
    return t && t->traced && t->traced != d && t->status != TRACE_IDLE && t->reported == 1 &&
           t->cmd == CMD_STOP_NEXT && t->executor && t->proc;
}

// A debugging statement whose session is killed or whose server stops
// leaves its wait with 19001.
void raise_if_aborted(Thd* th) {
    if (__atomic_load_n(&th->intr_code, __ATOMIC_SEQ_CST) != INTR_ABORT) return;
    th->intr_code = 0;
    lm_raise(4, ERR_ABORT);
}

// Issues cmd and waits (trace_mutex held, released while waiting) until the
// traced session reports or is unbound. An aborted statement of the
// debugging session (its session killed, the server stopping) ends the wait
// with 19001; the traced session goes on as commanded.
void command_wait(DBC* d, Tracer* t, int32_t cmd) {
    // TRACE BREAK while the traced session is stopped: it stays where it
    // is (its command already is 1), so the answer is that position; waiting
    // would wait for a report that never comes.
    if (cmd == CMD_STOP_NEXT && t->status != TRACE_IDLE && t->cmd == CMD_STOP_NEXT) return;
    t->reported = 0;
    t->cmd = cmd;
    Thd* th = curr_thd();
    while (t->reported != 1 && t->traced) {
        pthread_mutex_unlock(&trace_mutex);
        nap();
        pthread_mutex_lock(&trace_mutex);
        if (own_tracer(d) != t) return;
        raise_if_aborted(th);
    }
}

void trace_get(DBC* d, TraceStmt* s) {
    {
        Locked lock;
        if (!stopped(own_tracer(d), d)) lm_raise(3, E_NO_TRACER);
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

// The object locks a breakpoint's look-up takes, given back when the
// statement is done with the routine it found: a breakpoint (and a RUN TO
// target) keeps the routine's identity and line, not the routine, so it
// holds nothing that a DDL of the routine by another session must wait for.
struct LookupLocks {
    LockMark mark = lock_mark();
    LookupLocks() = default;
    LookupLocks(const LookupLocks&) = delete;
    LookupLocks& operator=(const LookupLocks&) = delete;
    ~LookupLocks() { release_shared_locks_since(mark); }
};

void add_break(DBC* d, TraceStmt* s) {
    if (!own_tracer(d)) lm_raise(3, E_NO_TRACER);
    LookupLocks locks;  // to the end: the reply reads the routine
    BrkPoint b{};
    if (!get_brk_info(d, s->routine, s->pos, &b)) lm_raise(3, E_NO_BRK);
    PosRow row;
    {
        Locked lock;
        Tracer* t = own_tracer(d);
        if (!t) lm_raise(3, E_NO_TRACER);
        const BrkPoint* same = nullptr;
        for (int32_t i = 0; i < t->bp_count && !same; i++)
            if (same_brk(t->breakpoints[i], b)) {
                // One resolved before a recompilation takes the new code.
                t->breakpoints[i] = b;
                same = &t->breakpoints[i];
            }
        if (!same) {
            if (t->bp_count >= TRACER_BRK_MAX) lm_raise(3, E_BRK_MAX, (int)TRACER_BRK_MAX);
            t->breakpoints[t->bp_count++] = b;
            same = &b;
        }
        row = pos_row(same->proc, same->start, same->end, t->status);
    }
    send_position(d, row);
}

void drop_break(DBC* d, TraceStmt* s) {
    if (!own_tracer(d)) lm_raise(3, E_NO_TRACER);
    LookupLocks locks;
    BrkPoint b{};
    if (!get_brk_info(d, s->routine, s->pos, &b)) lm_raise(3, E_NO_BRK);
    Locked lock;
    Tracer* t = own_tracer(d);
    if (!t) lm_raise(3, E_NO_TRACER);
    for (int32_t i = 0; i < t->bp_count; i++)
        if (same_brk(t->breakpoints[i], b)) {
            memmove(&t->breakpoints[i], &t->breakpoints[i + 1], sizeof(BrkPoint) * (size_t)(t->bp_count - i - 1));
            t->bp_count--;
            return;
        }
    lm_raise(3, E_BRK_NONE);
}

// The binding step of TRACE SESSION, run with session n's part of the
// session table locked (so n cannot be released meanwhile), then
// trace_mutex: the order a session's release takes them in.
struct Bind {
    DBC* d;
    int32_t checked_db;  // the database whose DBA right was asked
    bool dba;
    int32_t err;
};

void bind_listed(DBC* target, void* arg) {
    auto* b = (Bind*)arg;
    if (!target) {
        b->err = E_NO_SESSION;
        return;
    }
    Locked lock;
    Tracer* t = own_tracer(b->d);
    if (!t) {
        b->err = E_NO_TRACER;
        return;
    }
    if (t->status != TRACE_IDLE || t->traced) {
        b->err = E_RUNNING;
        return;
    }
    if (target->tracer) {
        b->err = E_TRACED;
        return;
    }
    // Only one's own sessions, or any session of a database one administers.
    bool same_user = target->user_id == b->d->user_id && target->db_id == b->d->db_id;
    if (!same_user && !(b->dba && b->checked_db == target->db_id)) {
        b->err = ERR_NO_AUTH;
        return;
    }
    t->refcount++;
    t->cmd = CMD_STOP_NEXT;
    t->traced = target;
    t->status = TRACE_IDLE;
    target->tracer = t;
}

void bind_session(DBC* d, int32_t n) {
    Thd* th = curr_thd();
    {
        Locked lock;
        Tracer* t = own_tracer(d);
        if (!t) lm_raise(3, E_NO_TRACER);
        if (t->status != TRACE_IDLE || t->traced) lm_raise(3, E_RUNNING);
    }
    int32_t db = get_dbc_db(n);
    if (db < 0) lm_raise(3, E_NO_SESSION, n);
    if (n == d->session_id) lm_raise(3, E_OWN_SESSION);
    Bind b{d, db, sys_check_auth(db, th->user_id, 0, 0, 0, 0, ACTION_DBA), 0};
    with_listed_dbc(n, bind_listed, &b);
    if (b.err == E_NO_SESSION) lm_raise(3, E_NO_SESSION, n);
    if (b.err) lm_raise(3, b.err);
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
        if (!sys_check_auth(d->db_id, th->user_id, 0, 0, 0, 0, ACTION_DEBUG)) lm_raise(3, ERR_NO_AUTH);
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
            raise_if_aborted(th);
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
        LookupLocks locks;
        if (!get_brk_info(traced, s->routine, s->pos, &target)) lm_raise(3, E_NO_BRK);
    }
    int32_t cmd = 0;
    switch (s->action) {
    case 4: cmd = CMD_STEP; break;
    case 5: cmd = CMD_NEXT; break;
    case 6: cmd = CMD_OUT; break;
    case 7: cmd = CMD_OUT_BREAK; break;
    case 8: cmd = TRACE_CMD_RUN; break;
    case 9: cmd = CMD_RUN_BREAK; break;
    case 10: cmd = CMD_RUN_TO; break;
    case 11: cmd = CMD_STOP_NEXT; break;
    case 12: cmd = CMD_CONTINUE; break;
    default: lm_raise(3, ERR_NO_SUPPORT);
    }
    PosRow row;
    std::vector<FrameRow> frames;
    {
        Locked lock;
        Tracer* t = bound_tracer(d);
        if (cmd == CMD_RUN_TO) {
            t->target = target;
        }
        command_wait(d, t, cmd);
        if (own_tracer(d) != t || s->action == 8) return;
        if (s->action == 9) frames = trace_frames(t);
        else row = trace_info(t);
    }
    if (s->action == 9) send_frames(d, frames);
    else send_position(d, row);
}
