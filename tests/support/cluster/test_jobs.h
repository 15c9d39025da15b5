// Execution jobs made by a test instead of a creation request: each in a
// block of the global context with a memory context of its own, as the
// creation handler (ej_build) leaves one, and dropped as a finished job is.
#pragma once

#include <new>
#include <utility>

#include "cluster/ejob.h"
#include "memory/memctx.h"
#include "runtime/thd.h"

template <class J, class... A>
J* make_job(A&&... a) {
    Thd* t = curr_thd();
    MemCtx* saved = t->curr_mem;
    MemCtx* ctx = create_link_mem(g_mem, true);
    t->curr_mem = ctx;
    void* m = mc_alloc0(g_mem, sizeof(J));
    J* j = new (m) J(std::forward<A>(a)...);
    j->own_mem = ctx;
    t->curr_mem = saved;
    return j;
}

inline void drop_job(DataEj* j) {
    unreg_ejector(j);
    j->clear(nullptr);
    delete j;
}
