// Tracer pool and session clean-up.
//
// A tracer's refcount counts the debugging session (TRACE BEGIN) and the
// traced session (TRACE SESSION). It returns to the pool when the count
// reaches 0; the pool keeps at most TRACER_FREE_MAX released tracers for
// reuse (taken from the head, appended at the tail).
#include "procedural/trace.h"

#include <cstring>

#include "memory/memctx.h"
#include "session/dbc.h"

pthread_mutex_t trace_mutex;
static pthread_mutex_t tracer_free_lock;
static MemCtx* trace_mem;
static Tracer* free_head;
static Tracer* free_tail;
static int free_num;

void init_trace_mgr() {
    pthread_mutex_init(&trace_mutex, nullptr);
    pthread_mutex_init(&tracer_free_lock, nullptr);
    if (!trace_mem) trace_mem = create_bin_mem(g_mem, 4u << 20, true, 0);
}

Tracer* alloc_tracer() {
    Tracer* t = nullptr;
    pthread_mutex_lock(&tracer_free_lock);
    if (free_head) {
        t = free_head;
        free_head = t->next;
        if (!free_head) free_tail = nullptr;
        free_num--;
    }
    pthread_mutex_unlock(&tracer_free_lock);
    if (!t) t = (Tracer*)mc_alloc(trace_mem, sizeof(Tracer));
    memset(t, 0, sizeof *t);
    t->mem = create_bin_mem(trace_mem, 2048, false, 0);
    t->status = TRACE_IDLE;
    return t;
}

void free_tracer(Tracer* t) {
    if (!t || t->refcount > 0) return;
    if (t->mem) {
        t->mem->clear(t->mem);
        mc_free(t->mem);
        t->mem = nullptr;
    }
    pthread_mutex_lock(&tracer_free_lock);
    if (free_num < TRACER_FREE_MAX) {
        t->next = nullptr;
        if (free_tail)
            free_tail->next = t;
        else
            free_head = t;
        free_tail = t;
        free_num++;
        t = nullptr;
    }
    pthread_mutex_unlock(&tracer_free_lock);
    if (t) mc_free(t);
}

int tracer_free_count() {
    pthread_mutex_lock(&tracer_free_lock);
    int n = free_num;
    pthread_mutex_unlock(&tracer_free_lock);
    return n;
}

void trace_unbind(DBC* s) {
    Tracer** slot = (Tracer**)&s->tracer;
    Tracer* to_free = nullptr;
    pthread_mutex_lock(&trace_mutex);
    Tracer* t = *slot;
    if (t && t->traced == s) {
        *slot = nullptr;
        t->traced = nullptr;
        t->reported = 1;
        t->status = TRACE_IDLE;
        t->proc = nullptr;
        t->executor = nullptr;
        t->depth = t->ip = 0;
        t->first_ip = t->last_ip = t->start = t->end = 0;
        t->cmd = TRACE_CMD_RUN;
        if (--t->refcount <= 0) to_free = t;
    }
    pthread_mutex_unlock(&trace_mutex);
    free_tracer(to_free);
}

void trace_stop(DBC* s) {
    Tracer** slot = (Tracer**)&s->tracer;
    Tracer* to_free = nullptr;
    pthread_mutex_lock(&trace_mutex);
    Tracer* t = *slot;
    if (t) {
        if (!t->traced) {
            if (--t->refcount <= 0) to_free = t;
        } else if (t->traced == s) {
            // The debugging session may already be gone: the last reference
            // returns the tracer.
            if (--t->refcount <= 0) to_free = t;
            t->cmd = TRACE_CMD_END;
            t->traced = nullptr;
        } else if (t->status != TRACE_IDLE) {
            // The debugging session ends while its traced session is
            // stopped: that run ends.
            if (--t->refcount <= 0) to_free = t;
            t->cmd = TRACE_CMD_END;
        } else {
            // The debugging session ends before its traced session stopped
            // once: the traced session is unbound and runs on, never
            // waiting at a stop with nobody to resume it.
            if (DBC* traced = t->traced; traced && traced->tracer == t) {
                traced->tracer = nullptr;
                --t->refcount;
            }
            t->traced = nullptr;
            t->cmd = TRACE_CMD_RUN;
            if (--t->refcount <= 0) to_free = t;
        }
        *slot = nullptr;
    }
    pthread_mutex_unlock(&trace_mutex);
    free_tracer(to_free);
}
