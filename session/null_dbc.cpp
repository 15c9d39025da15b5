// Null sessions (null_dbc.h).
#include "session/null_dbc.h"

#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/manager.h"
#include "transaction/trans.h"
#include "types/core/hashtab.h"

// Client-less work gets a session record whose send, flush, close and input test are stubs, so
// code written for a client connection runs on it unchanged. Heap records and this static one
// share the same setup, and NullSessionScope lends a heap record to a thread, lists it while the
// work runs and then releases it.
DBC null_conn;

// Reports the full length as sent, so a caller that checks the count sees success though the bytes
// are dropped.
int null_send(DBC*, const void*, int length) { return length; }
int null_flush(DBC*) { return 0; }
void null_close(DBC*) {}
int null_test_in(DBC*) { return 0; }

// Everything but the record's memory and sequence cache.
static void setup(DBC* d) {
    d->conn_type = CONN_NULL;
    d->rec_kind = 2;
    // With no read function, request or parameter reading through dbc->read must not run on a null
    // session.
    d->read = nullptr;
    d->send = null_send;
    d->flush = null_flush;
    d->close = null_close;
    d->test_in = null_test_in;
    d->logged_in = 1;
    d->alive = 1;
    d->iso_level = 1;
    xlist_init(&d->prepares);
    d->open_tables = nullptr;
    xlist_init(&d->cursors);
    // Until the transaction manager is ready, trans stays null from the zeroed record.
    if (trans_mgr_ready) {
        TransCtl* t = take_trans_ctl();
        t->iso_level = 1;
        t->modify_count = 0;
        d->trans = t;
    }
    snprintf(d->charset_name, sizeof d->charset_name, "%s", def_charset ? def_charset : "");
    d->client_charset = def_charset ? load_charset(def_charset) : nullptr;
    snprintf(d->time_zone, sizeof d->time_zone, "%s", def_timezone ? def_timezone : "");
    d->visit_time = sys_time;
    for (int32_t& q : d->quota.slot) q = -1;
    // The list and mutex are chosen by this index, so scopes link their records into
    // dbc_null_list[0] under net_mutex[0].
    d->thread_no = 0;
}

DBC* new_null_dbc(MemCtx* ctx) {
    MemCtx* parent = ctx ? ctx : net_mem;
    DBC* d = (DBC*)mc_alloc0(parent, sizeof(DBC));
    try {
        d->mem = create_bin_mem(parent, 2048, false, 0);
        setup(d);
        d->seq_cache = create_seq_hash_table(d->mem, 16);
    } catch (const LMEx&) {
        // The zeroed record lets the release see how far the making got: a null mem is skipped.
        free_null_dbc(d);
        throw;
    }
    return d;
}

void init_null_dbc() {
    memset(&null_conn, 0, sizeof null_conn);
    setup(&null_conn);
}

void free_null_dbc(DBC* d) {
    if (!d) return;
    release_dbc_trans(d);
    free_package_instances(d);
    if (d->mem) {
        // The sequence cache was made in this context and goes with it, so d->seq_cache is not
        // freed separately.
        clr_bin_mem_context(d->mem);
        mc_free(d->mem);
        d->mem = nullptr;
    }
    mc_free(d);
}

NullSessionScope::NullSessionScope(Thd* t, int db) : thd(t), saved(t->dbc), saved_sql(t->sql_text) {
    dbc = new_null_dbc(curr_mem());
    dbc->db_id = db;
    pthread_mutex_lock(&net_mutex[dbc->thread_no]);
    xlist_append(&dbc_null_list[dbc->thread_no], &dbc->list_link);
    pthread_mutex_unlock(&net_mutex[dbc->thread_no]);
    // Bound last: if making the record throws, the destructor does not run and the thread still
    // has its old session.
    t->dbc = dbc;
}

NullSessionScope::~NullSessionScope() {
    thd->sql_text = saved_sql;
    // Restored before the release, so the thread never points at a freed record.
    thd->dbc = saved;
    // Unlinked without unlink_dbc_locked: that one gives back a client
    // connection's count, which a null session never took.
    pthread_mutex_lock(&net_mutex[dbc->thread_no]);
    if (dbc->list_link.next) xlist_remove(&dbc->list_link);
    pthread_mutex_unlock(&net_mutex[dbc->thread_no]);
    free_null_dbc(dbc);
}
