// Session temporary tables (states and invariants: temp_table.h).
#include "catalog/temp_table.h"

#include <cstring>

#include "catalog/cache.h"
#include "catalog/col_stats.h"
#include "catalog/constraint.h"
#include "catalog/cscan.h"
#include "catalog/id.h"
#include "catalog/ident.h"
#include "catalog/index.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/query.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/core/ttype.h"

namespace {

DBC* session() {
    Thd* thd = curr_thd();
    return thd ? thd->dbc : nullptr;
}

uint64_t owner_key(int32_t db, int32_t id) { return (uint64_t)(uint32_t)db << 32 | (uint32_t)id; }

bool same_name(const char* a, const char* b) { return a && b && name_cmp(a, b, g_cata_caps != 0) == 0; }

// An instance of a global temporary table whose rows survive commits: the
// one kind that holds a reference on the table lock (invariant 2).
bool keeps_rows(const Table* t) { return t->temp_type == TEMP_GLOBAL && !t->on_commit_del; }

// Drops one store chain of the table now (temporary chains are dropped at
// once by the delayed-drop queue) and clears the caller's slot.
void drop_store(uint32_t& no, uint64_t key) {
    uint32_t n = no;
    no = 0;
    if (n) delay_drop_gstores(n, key);
}

// The stub of a global temporary table in the catalog cache: only the
// object head, so that a prepared plan can tell whether the definition
// changed after it was made.
void cache_stub(const Table* t) {
    if (cache_get_temp_tab(t->head.db_id, t->head.obj_id)) return;
    Table* stub = alloc_table(t->head.db_id, t->head.schema_id, t->head.obj_id, t->head.name, false);
    stub->temp_type = TEMP_GLOBAL;
    stub->head.owner_id = t->head.owner_id;
    stub->head.change_time = sys_time_us;
    cache_add_temp_tab(t->head.db_id, t->head.schema_id, t->head.name, stub);
}

// An instance that kept its rows gives up its hold on the table lock: its
// reference, and the S lock itself once nothing refers to it any more, so
// that a DROP TABLE of the same session then asks for X afresh rather than
// converting its own S (a conversion that times out is a severe error).
void release_table_lock(const Table* t) {
    uint64_t id = temp_tab_lock_id(t->head.db_id, t->head.obj_id);
    dec_lock_ref(id);
    LockOwner* o = trans_get_owner(id | GLOCK_BIT);
    if (o && o->ref_count == 0 && o->mode == LOCK_S && trans_remove_owner(id | GLOCK_BIT) == o) gunlock(o);
}

}  // namespace

uint64_t temp_tab_lock_id(int32_t db, int32_t id) { return 0xD000000000000000ull | owner_key(db, id); }

Table* find_temp_table(int32_t db, int32_t schema, const char* name) {
    DBC* d = session();
    if (!d) return nullptr;
    for (List* c = d->open_tables; c; c = c->next) {
        Table* t = (Table*)c->datum.ptr;
        if (t->head.db_id == db && t->head.schema_id == schema && same_name(t->head.name, name)) return t;
    }
    return nullptr;
}

Table* get_temp_table(const char* name) {
    DBC* d = session();
    if (!d || !d->open_tables || !name) return nullptr;
    Thd* thd = curr_thd();
    char* sname = nullptr;
    const char* tab = split_schema_name(name, &sname);
    int32_t schema = thd->schema_id;
    if (sname) {
        schema = get_schema_id(thd->db_id, sname);
        if (schema < 1) lm_raise(3, SCHEMA_NOT_EXIST, sname);  // 模式%s不存在
    }
    return find_temp_table(thd->db_id, schema, tab);
}

Table* get_temp_table(int32_t db, int32_t table_id) {
    DBC* d = session();
    if (!d) return nullptr;
    for (List* c = d->open_tables; c; c = c->next) {
        Table* t = (Table*)c->datum.ptr;
        if (t->head.db_id == db && t->head.obj_id == table_id) return t;
    }
    return nullptr;
}

void add_temp_table(Table* t) {
    DBC* d = session();
    if (!d) lm_raise(3, ERR_TAB_NO_EXIST, t->head.name);  // 表或视图%s不存在
    t->head.change_time = sys_time_us;
    d->open_tables = cata_lappend(d->open_tables, t);
}

void remove_temp_table(Table* t) {
    DBC* d = session();
    if (d) d->open_tables = lremove(t, d->open_tables);
}

bool has_temp_tables() {
    DBC* d = session();
    return d && d->open_tables;
}

Table* open_temp_instance(Table* t, CScan* scan) {
    if (!session()) {
        // A thread without a session (a job, a cluster service) has nowhere
        // to keep rows of a temporary table.
        free_table(t);
        return nullptr;
    }
    int32_t db = t->head.db_id;
    uint64_t key = owner_key(db, t->head.obj_id);
    bool lock_ref = false;
    bool listed = false;
    try {
        if (t->temp_type == TEMP_GLOBAL) glock(temp_tab_lock_id(db, t->head.obj_id), LOCK_S, -1);
        // The private stores are enciphered like the table's own data.
        t->encry_id = get_field_i4(scan, "ENCRY_ID");
        t->copy_num = 1;
        t->parti.parti_type = 0;
        t->parti.parti_num = 1;
        t->parti.subparti_type = 0;
        t->parti.subparti_num = 1;
        t->gsto_nos = &t->gsto_no;
        t->parti_rows = &t->record_num;
        t->record_num = 0;
        t->gsto_no = create_gstore(key, 1, STYPE_TMP_ROWS, t->encry_id, 0);
        if (!t->gsto_no) lm_raise(3, ERR_DISK_SPACE);
        t->on_commit_del = get_field_bool(scan, "ON_COMMIT_DEL") ? 1 : 0;
        if (keeps_rows(t)) {
            inc_lock_ref(temp_tab_lock_id(db, t->head.obj_id));
            lock_ref = true;
        }
        if (t->lob_num) {
            // One private LOB store serves every LOB column.
            t->lob_cols = (LobColumn*)mc_alloc0(t->head.mem, (uint32_t)(sizeof(LobColumn) * (size_t)t->lob_num));
            uint32_t lob = create_gstore(key, 1, STYPE_TMP_LOB, t->encry_id, 0);
            for (int32_t i = 0, k = 0; i < t->field_num && k < t->lob_num; i++) {
                if (!t->fields[i].is_lob) continue;
                LobColumn* lc = &t->lob_cols[k++];
                lc->col_no = i;
                lc->valid = 1;
                lc->gsto_no = lob;
                lc->gsto_nos = &lc->gsto_no;
            }
        }
        add_temp_table(t);
        listed = true;
        if (t->lls_pid > 0 && t->lls_col_no >= 0 && t->lls_col_no < t->field_num) t->fields[t->lls_col_no].in_key = 1;
        open_table_indexes(t, t->head.obj_id);
        load_constraints(t);
        t->record_num = get_table_row_num(t, false, false);
        compute_field_repeat(t);
        if (t->temp_type == TEMP_GLOBAL) cache_stub(t);
    } catch (LMEx&) {
        if (listed) remove_temp_table(t);
        if (lock_ref) release_table_lock(t);
        close_temp_table_stores(t);
        throw;
    }
    return t;
}

void close_temp_table_stores(Table* t) {
    uint64_t key = owner_key(t->head.db_id, t->head.obj_id);
    if (t->lob_cols && t->lob_num > 0) {
        uint32_t lob = t->lob_cols[0].gsto_no;
        for (int32_t i = 0; i < t->lob_num; i++) t->lob_cols[i].gsto_no = 0;
        drop_store(lob, key);
    }
    if (t->gsto_nos) drop_store(t->gsto_nos[0], key);
    auto drop_index = [&](Index* ix) {
        if (!ix->let_tabs) return;
        int32_t slots = (ix->parti.parti_num > 0 ? ix->parti.parti_num : 1) *
                        (ix->parti.subparti_num > 0 ? ix->parti.subparti_num : 1);
        for (int32_t s = 0; s < slots; s++) drop_store(ix->let_tabs[s].head_gsto, key);
        // The index's temporary id goes back with it.
        if ((uint32_t)ix->index_id >= 0xC0000000u) release_temp_oid(t->head.db_id, ix->index_id);
        ix->index_id = 0;
    };
    for (List* c = t->indexes; c; c = c->next) drop_index((Index*)c->datum.ptr);
    if (t->org_index) drop_index(t->org_index);
    DBC* d = session();
    if (d && member(t, d->open_tables)) {
        d->open_tables = lremove(t, d->open_tables);
        if (keeps_rows(t)) release_table_lock(t);
    }
}

void mark_temp_released(Table* t) {
    if (t->drop_released) return;
    t->drop_released = 1;
    if (DBC* d = session()) d->temps_released++;
}

void drop_released_temp_tables(DBC* d) {
    if (!d || d != session() || d->temps_released <= 0) return;
    int32_t waiting = 0;
    for (List* c = d->open_tables; c;) {
        Table* t = (Table*)c->datum.ptr;
        c = c->next;  // the cell goes with the table
        if (!t->drop_released) continue;
        if (t->ref_count > 0) {
            waiting++;
            continue;
        }
        ErrSlot slot;
        try {
            close_table(t, 0);
        } catch (LMEx& e) {
            reg_sys_trace("TEMP_TAB", "drop of released temporary table %s of session %d raised %d", t->head.name,
                          d->session_id, e.idx);
            clear_thd_error();
            t->drop_released = 0;  // left to the session's end
        }
        slot.restore();
    }
    d->temps_released = waiting;
}

void close_session_temp_tables(DBC* d) {
    if (!d) return;
    Thd* thd = curr_thd();
    DBC* own = thd ? thd->dbc : nullptr;
    // close_table finds the list through the running thread's session.
    if (thd) thd->dbc = d;
    while (d->open_tables) {
        Table* t = (Table*)d->open_tables->datum.ptr;
        try {
            close_table(t, 0);
        } catch (LMEx& e) {
            reg_sys_trace("TEMP_TAB", "close of temporary table %s of session %d raised %d", t->head.name,
                          d->session_id, e.idx);
            clear_thd_error();
        }
        // A close that failed before taking it off the list must not loop.
        d->open_tables = lremove(t, d->open_tables);
    }
    d->temps_released = 0;
    if (thd) thd->dbc = own;
}

namespace {

const char* query_temp(Query* q);

// A FROM item: a table item answers when it is a local temporary table; a
// join or set operation asks its left side, then its right; a derived
// table walks its query.
const char* relation_temp(Relation* r) {
    if (!r) return nullptr;
    switch ((int32_t)r->tag) {
    case T_RTable: {
        auto* t = (Table*)r->object;
        return t && t->temp_type == TEMP_LOCAL ? t->head.name : nullptr;
    }
    case T_RSubJoin:
    case T_RSetOp:
        if (const char* n = relation_temp(r->left)) return n;
        return relation_temp(r->right);
    case T_RSubQry: return query_temp(r->subq);
    default: return nullptr;
    }
}

// The FROM items, the sub-queries of the block's expressions, the other
// branches of a set operation, then the targets of a change.
const char* query_temp(Query* q) {
    if (!q) return nullptr;
    for (List* c = q->from; c; c = c->next)
        if (const char* n = relation_temp((Relation*)c->datum.ptr)) return n;
    for (List* c = q->sublinks; c; c = c->next)
        if (const char* n = query_temp(((ExprSubLink*)c->datum.ptr)->subq)) return n;
    if (const char* n = relation_temp(q->setop)) return n;
    switch (q->command) {
    case CMD_UPDATE:
        for (List* c = q->update_targets; c; c = c->next)
            if (const char* n = relation_temp((Relation*)c->datum.ptr)) return n;
        return nullptr;
    case CMD_INSERT:
    case CMD_MERGE: return relation_temp(q->dml_target);
    default: return nullptr;
    }
}

}  // namespace

const char* check_local_temp_table(Query* q) {
    const char* n = query_temp(q);
    return n ? mc_strdup(curr_mem(), n) : nullptr;
}
