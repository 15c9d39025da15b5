// Plans of a stored routine's static SQL statements (const_sql.h).
#include "procedural/interpreter/const_sql.h"

#include <pthread.h>

#include <cstring>

#include "catalog/routine.h"
#include "memory/memctx.h"
#include "procedural/proc_env.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/request.h"
#include "sql/plan.h"
#include "sql/prepare.h"

struct ConstPlan {
    ConstPlan* next;       // the entry's chain
    ConstPlan* all_next;   // the routine's list
    ConstPlan* all_prev;
    Procedure* proc;       // the routine whose list holds it
    DMLNode* node;
    uint64_t uses;
    int32_t db_id, user_id, schema_id;
    int32_t pn;
    int32_t* types;        // pn parameter type ids
    uint8_t busy;
    uint8_t retired;
};

namespace {

uint64_t plans_made = 0;

constexpr int32_t ENTRY_PLAN = 8;
constexpr int32_t ENTRY_USES = 16;
constexpr int32_t ENTRY_NO_PLAN = 28;
constexpr int32_t ENTRY_TEXT = 29;

ConstPlan* first_of(const char* entry) {
    ConstPlan* p;
    memcpy(&p, entry + ENTRY_PLAN, sizeof p);
    return p;
}

void set_first(char* entry, ConstPlan* p) {
    memcpy(entry + ENTRY_PLAN, &p, sizeof p);
    // The uses of the entry's first plan, as the entry's layout keeps them.
    uint64_t uses = p ? p->uses : 0;
    memcpy(entry + ENTRY_USES, &uses, sizeof uses);
}

struct Key {
    int32_t db_id, user_id, schema_id;
    LMParam* params;
    int32_t pn;
};

bool matches(const ConstPlan* p, const Key& k) {
    if (p->db_id != k.db_id || p->user_id != k.user_id || p->schema_id != k.schema_id || p->pn != k.pn) return false;
    for (int32_t i = 0; i < k.pn; i++)
        if (p->types[i] != k.params[i].type) return false;
    return true;
}

// Takes p off the entry's chain (statement lock held).
void unchain(char* entry, ConstPlan* p) {
    ConstPlan* head = first_of(entry);
    if (head == p) {
        set_first(entry, p->next);
    } else {
        for (ConstPlan* q = head; q; q = q->next)
            if (q->next == p) {
                q->next = p->next;
                break;
            }
    }
    p->next = nullptr;
}

// Takes p off its routine's list and frees it with its plan (p is off its
// entry's chain and no run holds it).
void free_cp(ConstPlan* p) {
    pthread_mutex_lock(&dml_list_lock);
    if (p->all_prev) p->all_prev->all_next = p->all_next;
    else p->proc->const_plans = p->all_next;
    if (p->all_next) p->all_next->all_prev = p->all_prev;
    pthread_mutex_unlock(&dml_list_lock);
    free_reused_plan(p->node);
    if (p->types) mc_free(p->types);
    mc_free(p);
}

bool counted(const DMLNode* node) {
    // An INSERT of values has nothing a new plan could choose better.
    return !(node->tag == (NodeTag)884 && !node->root);
}

struct Lock {
    pthread_mutex_t* m;
    explicit Lock(pthread_mutex_t* m) : m(m) { pthread_mutex_lock(m); }
    ~Lock() { pthread_mutex_unlock(m); }
};

}  // namespace

DMLNode* load_const_sql(Procedure* proc, char* entry, bool fresh, LMParam* params, int32_t pn, ConstPlan** out) {
    *out = nullptr;
    if (!proc || !proc->cache_plans || !proc_gmem) return nullptr;
    Thd* t = curr_thd();
    Key k{t->db_id, t->user_id, t->schema_id, params, pn};
    pthread_mutex_t* m = stmt_lock_of(entry);
    ConstPlan* stale = nullptr;
    {
        Lock g(m);
        for (ConstPlan* p = first_of(entry); p; p = p->next) {
            if (!matches(p, k)) continue;
            if (p->busy) return nullptr;
            if (fresh && proc_reuse_cnt > 0 && p->uses >= (uint64_t)proc_reuse_cnt && counted(p->node)) {
                unchain(entry, p);
                stale = p;
                break;
            }
            p->busy = 1;
            if (fresh && counted(p->node)) p->uses++;
            if (first_of(entry) == p) set_first(entry, p);
            *out = p;
            return p->node;
        }
        if (!stale && entry[ENTRY_NO_PLAN]) return nullptr;
    }
    if (stale) free_cp(stale);
    int32_t len;
    memcpy(&len, entry + 24, sizeof len);
    char* text = (char*)mc_alloc(t->curr_mem, (uint32_t)len + 1);
    memcpy(text, entry + ENTRY_TEXT, (size_t)len);
    text[len] = 0;
    bool no_plan = false;
    DMLNode* node = plan_for_reuse(proc_gmem, text, &no_plan);
    mc_free(text);
    if (!node) {
        if (no_plan) {
            Lock g(m);
            entry[ENTRY_NO_PLAN] = 1;
        }
        clear_thd_error();
        return nullptr;
    }
    __atomic_add_fetch(&plans_made, 1, __ATOMIC_RELAXED);
    auto* p = (ConstPlan*)mc_alloc0(proc_gmem, sizeof(ConstPlan));
    p->proc = proc;
    p->node = node;
    p->db_id = k.db_id;
    p->user_id = k.user_id;
    p->schema_id = k.schema_id;
    p->pn = pn;
    if (pn > 0) {
        p->types = (int32_t*)mc_alloc(proc_gmem, (uint32_t)(sizeof(int32_t) * (size_t)pn));
        for (int32_t i = 0; i < pn; i++) p->types[i] = params[i].type;
    }
    p->busy = 1;
    p->uses = counted(node) ? 1 : 0;
    pthread_mutex_lock(&dml_list_lock);
    p->all_next = proc->const_plans;
    if (p->all_next) p->all_next->all_prev = p;
    proc->const_plans = p;
    pthread_mutex_unlock(&dml_list_lock);
    ConstPlan* replaced = nullptr;
    {
        Lock g(m);
        // Another run may have planned the same key meanwhile: the newer
        // plan takes its place; a busy one is freed by its run.
        for (ConstPlan* q = first_of(entry); q; q = q->next) {
            if (!matches(q, k)) continue;
            unchain(entry, q);
            if (q->busy) q->retired = 1;
            else replaced = q;
            break;
        }
        p->next = first_of(entry);
        set_first(entry, p);
    }
    if (replaced) free_cp(replaced);
    *out = p;
    return node;
}

void put_const_plan(char* entry, ConstPlan* cp, bool stale) {
    if (!cp) return;
    bool free_it = false;
    {
        Lock g(stmt_lock_of(entry));
        if (cp->retired) {
            free_it = true;
        } else if (stale) {
            unchain(entry, cp);
            free_it = true;
        } else {
            cp->busy = 0;
        }
    }
    if (free_it) free_cp(cp);
}

void free_const_plans(Procedure* proc) {
    if (!proc) return;
    for (;;) {
        pthread_mutex_lock(&dml_list_lock);
        ConstPlan* p = proc->const_plans;
        pthread_mutex_unlock(&dml_list_lock);
        if (!p) return;
        // The image goes with the routine: no entry is read again.
        free_cp(p);
    }
}

uint64_t const_sql_plan_count() { return __atomic_load_n(&plans_made, __ATOMIC_RELAXED); }
