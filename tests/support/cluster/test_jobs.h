// Execution jobs made by a test instead of a creation request: each in a
// block of the global context with a memory context of its own, as the
// creation handler (ej_build) leaves one, and dropped as a finished job is.
#pragma once

#include <new>
#include <utility>

#include "cluster/clu_config.h"
#include "cluster/ej_create.h"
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

// The head of a job of query qid at step on this node alone, which sends its
// rows to step aim's first input.
inline EjHead single_job_head(uint64_t qid, uint16_t step, uint16_t aim, int proj_num = 0, Eval** projs = nullptr,
                              Eval* filter = nullptr) {
    EjHead h{};
    h.single_pe = (uint32_t)(uint16_t)my_node_id;
    h.query_id = qid;
    h.step = step;
    h.aim_step = aim;
    h.aim_input = 1;
    h.eje_mode = EJM_SINGLE;
    h.proj_num = proj_num;
    h.projs = projs;
    h.filter = filter;
    return h;
}

inline void drop_job(DataEj* j) {
    unreg_ejector(j);
    j->clear(nullptr);
    delete j;
}
