// DDL notices from other nodes: each action code becomes its change of the
// local caches. Codes about a database, schema, user or a whole cache act
// at once; every other code looks the object up in the catalog cache and
// acts on the cached object, or, when it is not cached, drops a cached
// synonym or temporary-table definition of that id (to be loaded again on
// next use).
//
// A notice comes from another node: before acting a receiver checks that
// the cached object is of the kind its action needs (a table, or a table or
// view for triggers and row policies) and that the value cell holds what
// the action reads (a text of at most 8 bytes inline or ending in its zero
// byte out of line, a one-byte flag or state, a 64-bit payload, a complete
// privilege record). A notice that fails is traced ("DDL_NOTICE") and
// changes nothing.
#define LM_CALL_UP  // sessions, triggers and change capture are above the catalog
#include "catalog/ddl_recv.h"

#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/bootstrap.h"
#include "catalog/cache.h"
#include "catalog/col_stats.h"
#include "catalog/constraint.h"
#include "catalog/database.h"
#include "catalog/index.h"
#include "catalog/label_policy.h"
#include "catalog/obj_state.h"
#include "catalog/partition.h"
#include "catalog/registry.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/vpd_policy.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/sys_vars.h"
#include "transaction/lock_mode.h"
#include "types/core/lmvar.h"

namespace {

enum {
    ACT_DB_OFFLINE = 6,
    ACT_DB_DROP = 7,
    ACT_SCHEMA = 8,
    ACT_SCHEMA_DROP = 9,
    ACT_INDEX_ADD = 11,
    ACT_INDEX_RELOAD = 12,
    ACT_INDEX_DROP = 13,
    ACT_DB_TRACE_ON = 14,
    ACT_DB_TRACE_OFF = 15,
    ACT_SCHEMA_TRACE_ON = 16,
    ACT_SCHEMA_TRACE_OFF = 17,
    ACT_TAB_TRACE_ON = 18,
    ACT_TAB_TRACE_OFF = 19,
    ACT_TRIG_ADD = 23,
    ACT_TRIG_RELOAD = 24,
    ACT_TRIG_DROP = 25,
    ACT_RELOAD = 26,
    ACT_FKEY_DROP = 27,
    ACT_RENAME = 28,
    ACT_COL_RENAME = 29,
    ACT_CLOSE = 32,
    ACT_ENCRY = 33,
    ACT_STORES = 35,
    ACT_STATS = 36,
    ACT_STAT_CFG = 37,
    ACT_USER_LABEL = 47,
    ACT_USER_LABEL_DROP = 48,
    ACT_AUTH = 49,
    ACT_AUDIT_ADD = 50,
    ACT_AUDIT_DEL = 51,
    ACT_AUDIT_ALL = 52,
    ACT_SLOW_MODIFY = 59,
    ACT_VPD_ADD = 60,
    ACT_VPD_DROP = 61,
    ACT_INDEX_RENAME = 63,
    ACT_INDEX_ONLINE = 72,
    ACT_EXT_PARTI = 73,
};
enum { TRACE_TABLE = 1, TRACE_SCHEMA = 2, TRACE_DB = 4 };

// ---- the value cell ----

bool has_value(const LMVar* v) { return v && !var_is_null(v); }

// The bytes of a value and their count; false when the cell claims more
// than it holds (an inline value is at most 8 bytes).
bool value_bytes(const LMVar* v, const char** p, uint32_t* n) {
    if (!has_value(v)) return false;
    bool out = v->flags & VAR_OUT_LINE;
    if (v->flags & VAR_DESC) return false;
    if (!out && v->len > 8) return false;
    if (out && !v->value.ptr && v->len) return false;
    *p = var_data(v);
    *n = v->len;
    return true;
}

// A text value as a string in the current context: its bytes up to the
// first zero byte, or all of them. Null when there is no (sound) value.
char* value_text(const LMVar* v) {
    const char* p;
    uint32_t n;
    if (!value_bytes(v, &p, &n)) return nullptr;
    const char* z = (const char*)memchr(p, 0, n);
    size_t k = z ? (size_t)(z - p) : n;
    char* s = (char*)mc_alloc(curr_mem(), k + 1);
    memcpy(s, p, k);
    s[k] = 0;
    return s;
}

// The first byte of a value; false when there is none.
bool value_byte(const LMVar* v, uint8_t* b) {
    const char* p;
    uint32_t n;
    if (!value_bytes(v, &p, &n) || n < 1) return false;
    *b = (uint8_t)p[0];
    return true;
}

// A 64-bit payload in the inline bytes (0 when absent).
int64_t value_i8(const LMVar* v) { return has_value(v) && !(v->flags & (VAR_OUT_LINE | VAR_DESC)) ? v->value.i8 : 0; }

void refused(int32_t db, int32_t obj, int32_t action, const char* why) {
    reg_sys_trace("DDL_NOTICE", "notice refused db=%d obj=%d action=%d: %s", db, obj, action, why);
}

// ---- trace switches ----

struct TraceArg {
    int32_t db;
    int32_t schema;  // -1: every schema of the database
    uint8_t bit;
    bool on;
};

void trace_one(Table* t, void* a) {
    const TraceArg* x = (const TraceArg*)a;
    if (t->head.db_id != x->db || (x->schema >= 0 && t->head.schema_id != x->schema)) return;
    if (x->on)
        t->reg_modify |= x->bit;
    else
        t->reg_modify &= (uint8_t)~x->bit;
    t->head.change_time = sys_time_us;
}

// ---- the reload of a table ----

// The thread's database, user, schema and character set, restored on every
// path out.
struct ThdContext {
    Thd* t;
    int32_t db, user, schema;
    CharSet* cs;
    explicit ThdContext(Thd* thd) : t(thd), db(thd->db_id), user(thd->user_id), schema(thd->schema_id), cs(thd->charset) {}
    ~ThdContext() {
        t->db_id = db;
        t->user_id = user;
        t->schema_id = schema;
        t->charset = cs;
    }
};

void reload_table(Table* t, int32_t mode) {
    Thd* thd = curr_thd();
    int32_t db = t->head.db_id;
    char* name = mc_strdup(curr_mem(), t->head.name);
    ThdContext saved(thd);
    thd->db_id = 0;  // bind_thd_db sets the character set of db
    bind_thd_db(db);
    thd->schema_id = t->head.schema_id;
    thd->user_id = t->head.owner_id;
    // Mode 2 would leave the descriptor to this caller, which has no use for
    // it: any mode but 0 closes and frees it, keeping the cached stores.
    close_table(t, mode == 0 ? 0 : 1);
    // Opened again at once, without an object lock: the node that ran the
    // DDL may still hold it.
    open_table(db, name, LOCK_NONE, -1);
}

// ---- actions on a cached object ----

// The open-without-lock rule of trigger loading: a trigger is read while the
// sender may hold the object's lock.
void load_trigger(LMDBObj* o, int32_t trig_id, bool reload) {
    if (!open_trigger || !close_trigger) lm_raise(3, ERR_NO_SUPPORT);
    if (reload) close_trigger(o, trig_id);
    open_trigger(o, trig_id);
}

void rebuild_modify_key(Table* t) {
    // Harmless when absent: no table is registered for change capture.
    if (t->reg_modify && build_modify_key) build_modify_key(t, true);
}

void add_ukey_check(Table* t, Index* ix, const LMVar* value) {
    if (!ix || !ix->is_unique) return;
    char* name = value_text(value);
    if (!name || !*name) return;
    UKeyCons* u = make_check_ukey(t, name, ix);
    publish_constraint(t, &u->head);
}

bool needs_table(int32_t action) {
    switch (action) {
    case ACT_INDEX_ADD:
    case ACT_INDEX_RELOAD:
    case ACT_INDEX_DROP:
    case ACT_TAB_TRACE_ON:
    case ACT_TAB_TRACE_OFF:
    case ACT_FKEY_DROP:
    case ACT_COL_RENAME:
    case ACT_STORES:
    case ACT_STATS:
    case ACT_STAT_CFG:
    case ACT_SLOW_MODIFY:
    case ACT_INDEX_RENAME:
    case ACT_INDEX_ONLINE:
    case ACT_EXT_PARTI: return true;
    default: return false;
    }
}

bool needs_table_or_view(int32_t action) {
    return action == ACT_TRIG_ADD || action == ACT_TRIG_RELOAD || action == ACT_TRIG_DROP || action == ACT_VPD_ADD ||
           action == ACT_VPD_DROP;
}

void on_cached(LMDBObj* o, int32_t db, int32_t obj, int32_t action, int32_t arg, LMVar* value) {
    if (needs_table(action) && o->obj_type != OBJ_TABLE) return refused(db, obj, action, "not a table");
    if (needs_table_or_view(action) && o->obj_type != OBJ_TABLE && o->obj_type != OBJ_VIEW)
        return refused(db, obj, action, "not a table or view");
    Table* t = (Table*)o;  // read only where the kind is a table
    switch (action) {
    case ACT_INDEX_ADD: {
        if (get_index(t, arg)) {
            reopen_table_index(t, arg, false, nullptr);
            break;
        }
        open_table_index(t, arg);
        add_ukey_check(t, get_index(t, arg), value);
        rebuild_modify_key(t);
        break;
    }
    case ACT_INDEX_RELOAD: {
        if (arg <= 0) {
            reopen_table_indexes(t);
            break;
        }
        uint8_t keep_invalid = 0;
        value_byte(value, &keep_invalid);
        reopen_table_index(t, arg, keep_invalid != 0, nullptr);
        break;
    }
    case ACT_INDEX_DROP:
        close_table_index(t, arg);
        rebuild_modify_key(t);
        break;
    case ACT_TAB_TRACE_ON:
    case ACT_TAB_TRACE_OFF: {
        TraceArg a{t->head.db_id, t->head.schema_id, TRACE_TABLE, action == ACT_TAB_TRACE_ON};
        trace_one(t, &a);
        break;
    }
    case ACT_TRIG_ADD: load_trigger(o, arg, false); break;
    case ACT_TRIG_RELOAD: load_trigger(o, arg, true); break;
    case ACT_TRIG_DROP:
        if (!close_trigger) lm_raise(3, ERR_NO_SUPPORT);
        close_trigger(o, arg);
        break;
    case ACT_RELOAD:
        if (o->obj_type == OBJ_TABLE)
            reload_table(t, arg);
        else
            close_obj(o);
        break;
    case ACT_FKEY_DROP: remove_fkey_cons(t, arg); break;
    case ACT_RENAME: {
        char* name = value_text(value);
        if (!name || !*name) return refused(db, obj, action, "no name");
        change_obj_name(o, name);
        break;
    }
    case ACT_COL_RENAME: {
        char* name = value_text(value);
        if (!name || !*name) return refused(db, obj, action, "no name");
        if (arg < 0 || arg >= t->field_num) return refused(db, obj, action, "no such column");
        change_col_name(t, arg, name);
        break;
    }
    case ACT_CLOSE: close_obj(o); break;
    case ACT_STORES: reopen_table_stores(t); break;
    case ACT_STATS: reget_table_stats(t); break;
    case ACT_STAT_CFG:
        if (arg == 0)
            reget_table_stat_cfg(t);
        else if (arg == 1)
            reget_table_col_cfg(t);
        break;
    case ACT_SLOW_MODIFY: {
        Index* ix = get_index(t, arg);
        uint8_t b = 0;
        if (ix && value_byte(value, &b)) ix->slow_modify = b ? 1 : 0;
        break;
    }
    case ACT_VPD_ADD:
    case ACT_VPD_DROP:
        // The object's policies are read again from the catalog: a new one
        // comes in, a dropped one goes. A view keeps them in its own record.
        if (o->obj_type == OBJ_VIEW)
            load_view_vpd_policies((View*)o);
        else
            load_obj_vpd_policies(t);
        break;
    case ACT_INDEX_RENAME: rename_table_index(t, arg, value_text(value)); break;
    case ACT_INDEX_ONLINE: {
        Index* ix = get_index(t, arg);
        if (!ix) break;
        const char* p;
        uint32_t n;
        if (!value_bytes(value, &p, &n)) break;
        // A state is one byte; a check text is a name with its zero byte.
        if (n == 1) {
            uint8_t st = (uint8_t)p[0];
            if (st > 3) return refused(db, obj, action, "bad index state");
            ix->valid = (int8_t)st;
        } else {
            add_ukey_check(t, ix, value);
        }
        break;
    }
    case ACT_EXT_PARTI: {
        // arg is the sending node; the value the extension's bytes.
        const char* p;
        uint32_t n;
        if (arg < 0 || arg > 0xFFFF || !value_bytes(value, &p, &n))
            return refused(db, obj, action, "bad partition extension");
        if (!on_ext_parti_notice((uint16_t)arg, db, obj, p, n)) return refused(db, obj, action, "bad partition extension");
        break;
    }
    default: break;  // any other code leaves a cached object as it is
    }
}

// A notice about an id that is not cached: the synonym or temporary-table
// definition of that id, when cached, goes.
void on_not_cached(int32_t db, int32_t obj) {
    if (Synonym* y = cache_remove_synonym(db, obj)) {
        if (y->head.name) mc_free(y->head.name);
        if (y->targ_name) mc_free(y->targ_name);
        mc_free(y);
        return;
    }
    if (Table* stub = (Table*)cache_remove_temp_tab(db, obj)) free_table(stub);
}

}  // namespace

void set_database_modify_trace(int32_t db, int32_t action) {
    bool on = action == ACT_DB_TRACE_ON;
    cache_set_db_reg_modify(db, on ? 1 : 0);
    TraceArg a{db, -1, TRACE_DB, on};
    walk_opened_tables(trace_one, &a);
}

void set_schema_modify_trace(int32_t db, int32_t schema_id, int32_t action) {
    bool on = action == ACT_SCHEMA_TRACE_ON;
    schema_exists(db, schema_id);  // loads the schema when it is not cached
    cache_set_schema_reg_modify(db, schema_id, on ? 1 : 0);
    TraceArg a{db, schema_id, TRACE_SCHEMA, on};
    walk_opened_tables(trace_one, &a);
}

namespace {

void apply_notice(int32_t db, int32_t obj, int32_t action, int32_t arg, LMVar* value) {
    switch (action) {
    case ACT_DB_OFFLINE:
        if (close_all_dbcs) close_all_dbcs(db);
        cache_del_dbinfo(db);
        return;
    case ACT_DB_DROP:
        if (close_all_dbcs) close_all_dbcs(db);
        cache_del_dbinfo(db);
        cache_remove_all_auths(db);
        cache_remove_db_audit(db);
        cache_rmv_db_schemas(db);
        return;
    case ACT_SCHEMA:
        cache_del_schema(db, obj);
        load_schema(db, nullptr, obj);
        if (arg) on_chg_schema_objs_owner(db, obj, arg);
        return;
    case ACT_SCHEMA_DROP: cache_del_schema(db, obj); return;
    case ACT_DB_TRACE_ON:
    case ACT_DB_TRACE_OFF: set_database_modify_trace(db, action); return;
    case ACT_SCHEMA_TRACE_ON:
    case ACT_SCHEMA_TRACE_OFF: set_schema_modify_trace(db, obj, action); return;
    case ACT_ENCRY:
        if (obj == 0) {
            cache_set_db_encry(db, arg);
        } else {
            cache_set_user_encry(db, obj, arg);
            // Sessions are above the catalog: without them there is none to tell.
            if (set_dbcs_encry) set_dbcs_encry(db, obj, arg);
        }
        return;
    case ACT_USER_LABEL:
    case ACT_USER_LABEL_DROP: on_policy_notify(action, db, obj, arg, value_i8(value)); return;
    case ACT_AUTH: {
        if (!has_value(value)) {
            on_auth_notify(nullptr, 0);
            return;
        }
        const char* p;
        uint32_t n;
        if (!value_bytes(value, &p, &n) || n > 0xFFFF) return refused(db, obj, action, "bad privilege record");
        // Copied so that the record is aligned as the cache reads it.
        AuthNot* rec = (AuthNot*)mc_alloc(curr_mem(), n ? n : 1);
        memcpy(rec, p, n);
        if (!auth_not_valid(rec, (int32_t)n)) return refused(db, obj, action, "bad privilege record");
        on_auth_notify(rec, (int32_t)n);
        return;
    }
    case ACT_AUDIT_ADD:
    case ACT_AUDIT_DEL:
    case ACT_AUDIT_ALL: on_audit_notify(action, db, arg, obj, (uint64_t)value_i8(value)); return;
    default: break;
    }
    if (LMDBObj* o = (LMDBObj*)cache_get_obj(db, obj))
        on_cached(o, db, obj, action, arg, value);
    else
        on_not_cached(db, obj);
}

}  // namespace

namespace {
thread_local int32_t notice_db, notice_obj;
}  // namespace

bool applying_notice_on(int32_t db, int32_t obj) { return obj != 0 && notice_obj == obj && notice_db == db; }

int32_t on_ddl_notify(int32_t db, int32_t obj, int32_t action, int32_t arg, LMVar* value) {
    if (g_debug_print) debug_printf("on_ddl_notify", "db=%d obj=%d action=%d", db, obj, action);
    struct Applying {
        int32_t db, obj;
        Applying(int32_t d, int32_t o) : db(notice_db), obj(notice_obj) {
            notice_db = d;
            notice_obj = o;
        }
        ~Applying() {
            notice_db = db;
            notice_obj = obj;
        }
    } applying(db, obj);
    apply_notice(db, obj, action, arg, value);
    return 0;
}
