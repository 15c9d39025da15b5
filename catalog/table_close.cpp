// The list of opened tables, its locks, and closing a table.
#include "catalog/table_mgr.h"

#include <pthread.h>

#include "catalog/cache.h"
#include "catalog/cata_seams.h"
#include "catalog/constraint.h"
#include "catalog/table.h"
#include "catalog/table_int.h"
#include "catalog/table_seams.h"
#include "catalog/temp_table.h"
#include "catalog/id.h"
#include "catalog/sequence.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "transaction/trans.h"
#include "storage/store.h"
#include "transaction/lock.h"

namespace {
enum { OP_STRIPES = 128 };

pthread_mutex_t tables_lock = PTHREAD_MUTEX_INITIALIZER;
Table* opened_tables = nullptr;

// Orders the opening entry, the parked index lets and the final caching of
// one table against let splits announced by other nodes (table id % 128).
pthread_mutex_t op_mutex2[OP_STRIPES];
pthread_once_t op_once = PTHREAD_ONCE_INIT;
void init_op_mutexes() {
    for (pthread_mutex_t& m : op_mutex2) pthread_mutex_init(&m, nullptr);
}
}  // namespace

pthread_mutex_t* op_stripe(int32_t table_id) {
    pthread_once(&op_once, init_op_mutexes);
    return &op_mutex2[(uint32_t)table_id % OP_STRIPES];
}

uint64_t table_obj_lock_id(int32_t db, int32_t id) {
    return 0x2000000000000000ull | (uint64_t)(uint32_t)db << 32 | (uint32_t)id;
}
uint64_t table_load_lock_id(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }

// The lock id travels in the callback's pointer itself: the callback may run
// at a rollback long after the context the guard ran in was reset (a task
// that served a remote call inside another node's transaction).
void delay_unlock(void* lock_id, bool) {
    uint64_t id = (uint64_t)(uintptr_t)lock_id;
    if (trans_get_owner(id)) unlock(id, LOCK_X);
}

LoadLockGuard::LoadLockGuard(uint64_t lock_id, int32_t timeout_ms)
    : lid(lock_id), held(trans_get_owner(lock_id) != nullptr) {
    static_assert(sizeof(void*) >= sizeof(uint64_t), "a lock id fits a pointer");
    if (lock(lid, LOCK_X, timeout_ms) == LOCK_REFUSED) lm_raise(3, ERR_LOCK_TIMEOUT);
    if (!held) on_cmd_err(delay_unlock, (void*)(uintptr_t)lid);
}
LoadLockGuard::~LoadLockGuard() {
    if (!held) unlock(lid, LOCK_X);
}

void init_table_mgr() {
    pthread_once(&op_once, init_op_mutexes);
    pthread_mutex_lock(&tables_lock);
    opened_tables = nullptr;
    pthread_mutex_unlock(&tables_lock);
}

void add_opened_table(Table* t) {
    pthread_mutex_lock(&tables_lock);
    t->prev = nullptr;
    t->next = opened_tables;
    if (opened_tables) opened_tables->prev = t;
    opened_tables = t;
    pthread_mutex_unlock(&tables_lock);
}

void walk_opened_tables(void (*fn)(Table*, void*), void* arg) {
    pthread_mutex_lock(&tables_lock);
    for (Table* t = opened_tables; t; t = t->next) fn(t, arg);
    pthread_mutex_unlock(&tables_lock);
}

void close_table(Table* t, int32_t mode) {
    if (!t) return;
    int32_t db = t->head.db_id;
    bool temp = t->temp_type != TEMP_NONE;
    if (temp) {
        // Private stores go at once; the descriptor was never cached nor
        // listed among the opened tables.
        close_temp_table_stores(t);
    } else if (mode == 0) {
        for (int32_t i = 0; i < t->parti.parti_num * t->parti.subparti_num; i++) cache_clear_gstores(t->gsto_nos[i]);
        for (int32_t i = 0; i < t->lob_num; i++) cache_clear_gstores(t->lob_cols[i].gsto_no);
    }
    pthread_mutex_lock(&tables_lock);
    if (t->prev || opened_tables == t) {
        if (t->prev)
            t->prev->next = t->next;
        else
            opened_tables = t->next;
        if (t->next) t->next->prev = t->prev;
        t->next = t->prev = nullptr;
    }
    pthread_mutex_unlock(&tables_lock);
    if (cache_get_obj(db, t->head.obj_id) == t) cache_remove_obj(db, t->head.obj_id);
    close_table_constraints(t);
    for (int32_t i = 0; i < t->field_num; i++)
        if (t->fields[i].serial_seq) close_sequence(t->fields[i].serial_seq);
    if (mode == 2) return;
    if (t->temp_type == TEMP_LOCAL) release_temp_oid(db, t->head.obj_id);
    free_table(t);
}
