// The procedure debugger's shared records (tracers): their pool, and the
// clean-up when the traced block ends (trace_unbind) or a session ends
// (trace_stop). A tracer is shared by the debugging session and the traced
// session; every field of every tracer, and the tracer pointer of every
// session, is guarded by trace_mutex.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "runtime/seam.h"

struct MemCtx;
struct DBC;
struct Procedure;

struct BrkPoint {
    Procedure* proc;
    int32_t ip;
    int32_t start;
    int32_t end;
    uint8_t enabled;
    // What the breakpoint was asked for, so that it follows its routine
    // through a recompilation: the typed line (from 0), the object that owns
    // the routine (a routine of its own, a package, an object type; type 0
    // for an anonymous one) and the compilation proc and ip were resolved
    // in (the newest serial of the routines sharing proc's code).
    int32_t line;
    int32_t owner_type, owner_db, owner_id;
    uint64_t compiled;
};

enum { TRACER_BRK_MAX = 200, TRACER_FREE_MAX = 10 };
// Tracer commands and states used by the clean-up.
enum { TRACE_CMD_RUN = 0, TRACE_CMD_END = 10, TRACE_IDLE = 8 };

struct Tracer {
    Tracer* next;
    MemCtx* mem;
    DBC* traced;
    Procedure* proc;
    void* executor;
    int32_t depth;
    int32_t ip;
    int32_t refcount;
    int32_t bp_count;
    BrkPoint breakpoints[TRACER_BRK_MAX];
    int32_t first_ip, last_ip, start, end;
    BrkPoint target;  // of RUN TO, followed through a recompilation as a breakpoint is
    int32_t cmd;
    int32_t reported;
    int32_t status;
};

extern pthread_mutex_t trace_mutex;

void init_trace_mgr();
Tracer* alloc_tracer();
// Returns a tracer whose refcount reached 0 to the pool.
void free_tracer(Tracer* t);
// The traced session's block ended or was freed: unbind it from its tracer.
void trace_unbind(DBC* session);
// The session ends: drop its reference to its tracer (the session layer
// calls it through a weak reference when a session is released).
LM_UP void trace_stop(DBC* session);

// TRACE statements of the debugging session (tag 741): BEGIN, END, SESSION
// n, the stepping commands with their replies, breakpoints and GET.
struct TraceStmt;
LM_UP void dml_do_trace(TraceStmt* stmt);
// The breakpoint of a line (typed from 1, in bits 16 and up of position)
// of a routine or package named for the session's database; false when
// none.
bool get_brk_info(DBC* session, const char* name, int32_t position, BrkPoint* out);

// Tracers on the free list (for the information views and tests).
int tracer_free_count();

// The interpreter's debugger hook, called before an instruction while the
// session's tracer traces this session: ip is the instruction index + 1.
// It may wait for the debugging session and raises error 1 at level 4 when
// the trace is ended (procedural/trace_ctl.cpp).
struct Executor;
LM_UP void tracer_ctl(DBC* session, Executor* ex, Procedure* proc, int32_t depth, int32_t ip,
                                      int32_t level);
