// Plans kept in statement entries (plan_cache.h).
//
// Entry layout (make_const_sql): a tag word and a spare word (not used),
// the plan word (here: the entry's EntryPlans, null when none was kept),
// the 64-bit use word (not used: uses are counted per kept plan), the text
// length, the not-plannable byte, the text. The plan word and the
// not-plannable byte, and the plan slots the plan word leads to, are read
// and written under the entry's statement lock (stmt_lock_of); every
// image's lists are also listed by its constant area (the registry, under
// dml_list_lock, taken inside a statement lock, never before one), so the
// image's owner frees them with it.
#include "procedural/interpreter/plan_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cerrno>
#include <cstring>

#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/routine.h"
#include "catalog/temp_table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/proc_env.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/analyse.h"
#include "sql/plan.h"
#include "sql/prepare.h"
#include "types/core/seams.h"

namespace {

// The cap of KeptPlan::fails: at most 127 runs planned per run in a row.
constexpr int PER_RUN_FAILS_MAX = 8;
constexpr int ENTRY_PLANS_AT = 8;
constexpr int ENTRY_NO_PLAN_AT = 28;

// The names of a statement resolve, and its rights are checked, under
// these; the session settings the analysis and planning read (its mode,
// time zone and format, character set, empty strings as null, identity
// mode, optimizer settings, label filter policy) shape what they make of
// its texts.
struct PlanKey {
    int32_t db, user, schema, compat;
    int32_t opt_mode, opt_level, filter_policy, identity_mode;
    uint8_t empty_as_null;
    const void* charset;
    char zone[32];
    char format[32];
    bool operator==(const PlanKey& o) const {
        return db == o.db && user == o.user && schema == o.schema && compat == o.compat &&
               opt_mode == o.opt_mode && opt_level == o.opt_level && filter_policy == o.filter_policy &&
               identity_mode == o.identity_mode && empty_as_null == o.empty_as_null && charset == o.charset &&
               memcmp(zone, o.zone, sizeof zone) == 0 && memcmp(format, o.format, sizeof format) == 0;
    }
};

// The slot of one key in a statement entry: its kept plan and its planning
// state. Each key (a caller of an invoker's-rights routine, a session's
// settings) plans as its own analysis allows, so one key's failures or
// one-run plans never change how another's runs plan.
struct KeptPlan {
    KeptPlan* next;
    PlanKey key;
    DMLNode* node;  // null once retired, or while none was kept
    int64_t uses;
    // The runs still planned per run before planning for reuse is tried
    // again, and how many times in a row planning for reuse failed where
    // planning for the run did not (capped at PER_RUN_FAILS_MAX).
    uint8_t per_run_left, fails;
    // The last plan made for reuse served its run only (a row policy's
    // predicate went into it, say), so the next is made in the run's memory,
    // as a busy entry's is: the package pool is one locked pool for every
    // session, and only kept plans need it.
    uint8_t once;
};

// The plans of one statement entry.
struct EntryPlans {
    EntryPlans* next;      // in the registry bucket of its image
    const char* consts;    // the image's constant area
    KeptPlan* plans;
};

constexpr int BUCKETS = 64;
EntryPlans* registry[BUCKETS];

int bucket_of(const char* consts) { return (int)(((uintptr_t)consts >> 4) % BUCKETS); }

EntryPlans* plans_of(char* entry) {
    EntryPlans* p;
    memcpy(&p, entry + ENTRY_PLANS_AT, sizeof p);
    return p;
}

PlanKey current_key() {
    Thd* t = curr_thd();
    PlanKey k;
    memset(&k, 0, sizeof k);
    k.db = t->db_id;
    k.user = t->user_id;
    k.schema = t->schema_id;
    if (DBC* d = t->dbc) {
        k.compat = dbc_compat_mode(d);
        k.opt_mode = d->optimizer_mode;
        k.opt_level = d->optimizer_level;
        k.filter_policy = d->filter_policy;
        k.identity_mode = d->identity_mode;
        k.empty_as_null = d->empty_str_as_null;
        k.charset = d->client_charset;
        strncpy(k.zone, d->time_zone, sizeof k.zone - 1);
        strncpy(k.format, d->time_format, sizeof k.format - 1);
    }
    return k;
}

void free_node(DMLNode* node) {
    MemCtx* m = node->mem;
    clear_link_mem(m);
    mc_free(m);
}

void drop_ref(DMLNode* node) {
    if (node && __atomic_sub_fetch(&node->ref_count, 1, __ATOMIC_ACQ_REL) == 0) free_node(node);
}

// A run of another thread, or of this one further out, holds the plan.
bool in_use(DMLNode* node) { return __atomic_load_n(&node->ref_count, __ATOMIC_ACQUIRE) > 1; }

// An INSERT of values reads no sub-plan: planning it again would give the
// same plan, so its uses are not counted.
bool counted(const DMLNode* node) { return !((int)node->tag == 884 && !node->root); }

// A temporary table is each session's own: a plan that reads or writes one
// is never kept.
bool reads_temp_table(const DMLNode* node) {
    for (List* c = node->deps; c; c = c->next) {
        auto* dep = (const PlanDep*)c->datum.ptr;
        if (!dep->is_table) continue;
        if (get_temp_table((int32_t)dep->db_id, (int32_t)dep->obj_id) ||
            cache_get_temp_tab((int32_t)dep->db_id, (int32_t)dep->obj_id))
            return true;
    }
    return false;
}

#if LM_TEST_HOOKS
// A test's view of the planning (test builds only, runtime/test_hooks.h):
// with LM_TEST_PLAN_LOG naming a file, every planning of a statement entry
// appends a line to it: why ("new", "count": retired after its uses,
// "changed": outdated, "busy": the kept plan is running), a blank, and the
// statement's text on one line.
void note_planning(const char* why, const char* text) {
    const char* path = getenv("LM_TEST_PLAN_LOG");
    if (!path || !*path) return;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) return;
    size_t w0 = strlen(why), n = strlen(text);
    char* line = (char*)malloc(w0 + n + 2);
    if (line) {
        memcpy(line, why, w0);
        line[w0] = ' ';
        for (size_t i = 0; i < n; i++) line[w0 + 1 + i] = text[i] == '\n' ? ' ' : text[i];
        line[w0 + 1 + n] = '\n';
        // A torn line would be miscounted by the tests that read the log.
        for (size_t done = 0, all = w0 + n + 2; done < all;) {
            ssize_t w = write(fd, line + done, all - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += (size_t)w;
        }
        free(line);
    }
    close(fd);
}

// With LM_TEST_PLAN_FAIL naming a file that holds a word, the next
// planning for reuse of a statement whose text holds the word fails as a
// lock time-out in the analysis would: the error is recorded, no plan comes
// back, and the file is removed (one failure per file written).
bool planning_fails(const char* text) {
    const char* path = getenv("LM_TEST_PLAN_FAIL");
    if (!path || !*path) return false;
    int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    char word[64];
    ssize_t n = read(fd, word, sizeof word - 1);
    close(fd);
    if (n <= 0) return false;
    word[n] = 0;
    word[strcspn(word, "\r\n")] = 0;
    if (!word[0] || !strstr(text, word) || unlink(path) != 0) return false;
    set_error(3, 874);
    return true;
}
#else
void note_planning(const char*, const char*) {}
bool planning_fails(const char*) { return false; }
#endif

// Plans text for reuse, under the thread's bound parameters (their types
// type the placeholders; their values stay parameters), in a context of
// its own under mem; null, with failed set, when no plan results. The plan
// carries what check_objs_cache_change reads. per_call comes back set for
// a plan that serves this run only (a row policy's predicate, a session
// variable's value or a deferred plan went into it).
DMLNode* plan_for_reuse(const char* why, const char* text, MemCtx* mem, bool* failed, bool* per_call) {
    Thd* t = curr_thd();
    note_planning(why, text);
    if (planning_fails(text)) {
        *failed = true;
        return nullptr;
    }
    uint64_t gen = auth_generation(t->db_id);
    int64_t analysed = sys_time_us;
    DMLNode* node;
    // The audit events go onto the plan: each run registers them.
    PrepAuditScope audits;
    {
        KeepParams keep;
        node = parse_and_plan(mem, (char*)text, true, false);
    }
    if (!node) {
        *failed = true;
        return nullptr;
    }
    *per_call = audits.per_call;
    node->audits = audits.take(node->mem);
    node->ref_count = 1;
    node->plan_time = sys_time_us;
    node->analysed_time = analysed;
    node->auth_gen = gen;
    return node;
}

KeptPlan* find_kept(EntryPlans* ps, const PlanKey& key) {
    for (KeptPlan* k = ps ? ps->plans : nullptr; k; k = k->next)
        if (k->key == key) return k;
    return nullptr;
}

// Under the entry's lock: the entry's list, made and registered when it
// has none.
EntryPlans* plans_for(const char* consts, char* entry) {
    EntryPlans* ps = plans_of(entry);
    if (ps) return ps;
    ps = (EntryPlans*)mc_alloc0(proc_gmem, sizeof(EntryPlans));
    ps->consts = consts;
    pthread_mutex_lock(&dml_list_lock);
    int b = bucket_of(consts);
    ps->next = registry[b];
    registry[b] = ps;
    pthread_mutex_unlock(&dml_list_lock);
    memcpy(entry + ENTRY_PLANS_AT, &ps, sizeof ps);
    return ps;
}

// Under the entry's lock: the key's slot, made when it has none.
KeptPlan* slot_for(const char* consts, char* entry, const PlanKey& key) {
    EntryPlans* ps = plans_for(consts, entry);
    if (KeptPlan* k = find_kept(ps, key)) return k;
    auto* k = (KeptPlan*)mc_alloc0(proc_gmem, sizeof(KeptPlan));
    k->key = key;
    k->next = ps->plans;
    ps->plans = k;
    return k;
}

struct EntryLock {
    pthread_mutex_t* m;
    explicit EntryLock(char* entry) : m(stmt_lock_of(entry)) { pthread_mutex_lock(m); }
    ~EntryLock() { pthread_mutex_unlock(m); }
};

}  // namespace

EntryPlan take_entry_plan(const char* consts, char* entry, const char* text, bool again) {
    EntryPlan out;
    PlanKey key = current_key();
    DMLNode* retired = nullptr;
    const char* why = again ? "changed" : "new";
    // The plan is the run's own, made in its memory (the statement memory
    // of run_text, freed after the plan is released): the kept one is busy,
    // or the last one served its run only.
    bool own = false;
    {
        EntryLock lock(entry);
        KeptPlan* k = find_kept(plans_of(entry), key);
        if (k && k->node) {
            if (proc_reuse_cnt > 0 && k->uses >= proc_reuse_cnt) {
                retired = k->node;
                k->node = nullptr;
                k->uses = 0;
                why = "count";
            } else if (!in_use(k->node)) {
                if (counted(k->node)) k->uses++;
                __atomic_add_fetch(&k->node->ref_count, 1, __ATOMIC_ACQ_REL);
                out.node = k->node;
                out.kept = true;
                return out;
            } else {
                why = "busy";
            }
        }
        if (!out.node && !retired && entry[ENTRY_NO_PLAN_AT]) {
            out.failed = true;
            return out;
        }
        if (k && k->per_run_left) {
            k->per_run_left--;
            out.per_run = true;
        }
        own = k && (k->node || k->once);
    }
    // A plan retired here is freed whatever this run does next.
    drop_ref(retired);
    if (out.per_run) return out;
    clear_thd_error();
    bool per_call = false;
    DMLNode* node = plan_for_reuse(why, text, own ? curr_mem() : proc_gmem, &out.failed, &per_call);
    if (!node) {
        // A text that is no query or DML never plans: later runs fail
        // without trying. One whose planning raised an error is planned by
        // the caller for this run with its values folded in, and tried
        // again for reuse at the next run (or later, set_entry_per_run).
        Thd* t = curr_thd();
        if (t->err_code == 0 && t->err_index == 0) {
            EntryLock lock(entry);
            entry[ENTRY_NO_PLAN_AT] = 1;
        } else {
            // Planned with its values folded in, as a text of the run, the
            // statement may still plan.
            out.failed = false;
            out.per_run = true;
        }
        return out;
    }
    out.node = node;
    out.made = true;
    bool keep = !own && !per_call && !reads_temp_table(node);
    EntryLock lock(entry);
    KeptPlan* k = find_kept(plans_of(entry), key);
    if (!k && (keep || per_call)) k = slot_for(consts, entry, key);
    if (k) {
        k->fails = 0;
        k->once = per_call ? 1 : 0;
    }
    if (!keep) return out;
    if (k->node) return out;  // kept by another run meanwhile: this one is the run's own
    k->node = node;
    k->uses = counted(node) ? 1 : 0;
    node->ref_count = 2;
    out.kept = true;
    return out;
}

bool entry_plan_changed(char* entry, const EntryPlan& p) {
    if (!p.kept || !check_objs_cache_change(p.node)) return false;
    DMLNode* retired = nullptr;
    {
        EntryLock lock(entry);
        EntryPlans* ps = plans_of(entry);
        for (KeptPlan* k = ps ? ps->plans : nullptr; k; k = k->next)
            if (k->node == p.node) {
                retired = k->node;
                k->node = nullptr;
                k->uses = 0;
            }
    }
    drop_ref(retired);
    return true;
}

void set_entry_per_run(const char* consts, char* entry) {
    PlanKey key = current_key();
    EntryLock lock(entry);
    KeptPlan* k = slot_for(consts, entry, key);
    if (k->fails < PER_RUN_FAILS_MAX) k->fails++;
    // 0, 1, 3, ... 127 runs: a failure of a moment (a lock time-out) costs
    // one run, one that the text always meets a planning per 128 runs.
    k->per_run_left = (uint8_t)((1 << (k->fails - 1)) - 1);
}

void release_entry_plan(EntryPlan& p) {
    drop_ref(p.node);
    p.node = nullptr;
    p.kept = false;
}

void drop_image_plans(const char* consts) {
    if (!consts || !proc_gmem) return;
    EntryPlans* mine = nullptr;
    pthread_mutex_lock(&dml_list_lock);
    for (EntryPlans** at = &registry[bucket_of(consts)]; *at;) {
        EntryPlans* ps = *at;
        if (ps->consts == consts) {
            *at = ps->next;
            ps->next = mine;
            mine = ps;
        } else {
            at = &ps->next;
        }
    }
    pthread_mutex_unlock(&dml_list_lock);
    while (EntryPlans* ps = mine) {
        mine = ps->next;
        while (KeptPlan* k = ps->plans) {
            ps->plans = k->next;
            drop_ref(k->node);
            mc_free(k);
        }
        mc_free(ps);
    }
}

void drop_package_plans(PLPackage* pkg) {
    if (!pkg) return;
    for (List* l = pkg->procs; l; l = l->next) drop_image_plans(((Procedure*)l->datum.ptr)->consts);
    if (pkg->init) drop_image_plans(pkg->init->consts);
}
