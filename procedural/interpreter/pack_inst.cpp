// Package instances: a session's cells for one package's variables, made on
// the first reference to any of them and initialised by the package's $INIT
// code at that moment.
//
// An instance is a PackageState (session/manager.h) in bucket key & 31 of
// the session's table, key being the package part of the address (the
// system-database bit included); it and its cells are blocks of proc_gmem,
// so they outlive the request and go with the session. Only the session's
// own thread reads or extends the table; a new instance is complete before
// it is linked in as its chain's head.
//
// $INIT runs once per instance (one that did not compile makes none: 870):
// one that ends with an unhandled error
// leaves the instance in the session with the values it assigned so far
// (the others NULL), and the error fails the statement that made it; later
// references use the instance as it is, without running $INIT again.
// An address whose slot is not below the instance's variable count (the
// package was recompiled with more variables since the instance was made)
// discards the instance and builds a new one; it never reads past it.
#define LM_CALL_UP  // packages are opened by the code-object catalog (runtime/seam.h)
#include <cstring>

#include "catalog/routine.h"
#include "procedural/pl_objects.h"
#include "procedural/interpreter/image.h"
#include "procedural/interpreter/run.h"
#include "procedural/proc_env.h"
#include "runtime/error.h"
#include "session/dbc.h"
#include "session/manager.h"
#include "transaction/lock_mode.h"

static PackageState** chain_of(DBC* d, int32_t key) { return (PackageState**)&d->package_states[key & 0x1F]; }

static PackageState* find_instance(DBC* d, int32_t key) {
    for (PackageState* e = *chain_of(d, key); e; e = e->next)
        if (e->package_id == key) return e;
    return nullptr;
}

static void free_instance(PackageState* e) {
    for (int32_t i = 0; i < e->count && e->vars; i++) ReleaseVar(&e->vars[i]);
    if (e->vars) mc_free(e->vars);
    mc_free(e);
}

// Unlinks e from its chain (when linked) and frees it with its values.
static void drop_instance(DBC* d, PackageState* e) {
    for (PackageState** p = chain_of(d, e->package_id); *p; p = &(*p)->next) {
        if (*p == e) {
            *p = e->next;
            break;
        }
    }
    free_instance(e);
}

// Opens the package, links a new instance in and runs $INIT.
static PackageState* make_instance(Run& r, int32_t key, int32_t addr) {
    Thd* t = r.thd;
    DBC* d = r.dbc;
    int32_t db = pl_addr_sys_db(addr) ? 1 : d->db_id;
    int32_t id = pl_addr_package(addr);
    PLPackage* (*open)(int, int, LockT) = open_package;
    // The package catalog opens packages by id; without it no instance can
    // be made.
    if (!open) lm_raise(3, ERR_NO_SUPPORT);
    PLPackage* pk = open(db, id, LOCK_IS);
    if (!pk) lm_raise(3, 787, id);
    // An initialisation that did not compile (a body stored under FORCE)
    // cannot make the variables' values: every reference refuses (870),
    // and no instance of NULLs is left for the next one to read.
    Procedure* init = pk->init;
    if (init && (!init->valid || !init->code)) lm_raise(3, 870, init->head.name ? init->head.name : "$INIT");
    int32_t n = pk->var_num > 0 ? pk->var_num : 0;
    PackageState* e = (PackageState*)mc_alloc0(proc_gmem, sizeof(PackageState));
    e->package_id = key;
    e->count = n;
    // One spare cell after the variables.
    e->vars = (LMVar*)mc_alloc0(proc_gmem, (uint32_t)(n + 1) * sizeof(LMVar));
    for (int32_t i = 0; i < n; i++) e->vars[i].flags2 = PL_VAR_PKG;
    PackageState** head = chain_of(d, key);
    e->next = *head;
    __atomic_store_n(head, e, __ATOMIC_RELEASE);
    if (init) {
        int32_t user = t->user_id, schema = t->schema_id;
        try {
            call_user_func(init, nullptr, 1);
        } catch (...) {
            t->user_id = user;
            t->schema_id = schema;
            throw;
        }
        t->user_id = user;
        t->schema_id = schema;
    }
    return find_instance(d, key);
}

LMVar* pl_package_cell(Run& r, int32_t addr) {
    // Anything below may run $INIT, which nests above the published state.
    pl_publish(r);
    DBC* d = r.dbc;
    if (!d) lm_raise(3, ERR_NO_SUPPORT);  // package state belongs to a session
    int32_t key = addr >> 12;
    int32_t slot = addr & PL_SLOT_MASK;
    PackageState* e = find_instance(d, key);
    if (e && slot >= e->count) {
        // Made before the package was recompiled with more variables.
        drop_instance(d, e);
        e = nullptr;
    }
    if (!e) e = make_instance(r, key, addr);
    if (!e || slot >= e->count) lm_raise(3, 172);
    return &e->vars[slot];
}
