// Schemas: creation, loading into the catalog cache, the look-up questions,
// DROP SCHEMA, renaming, and dropping or re-owning the objects of a schema
// or a user.
//
// The row is the truth, the cache holds one Schema per schema under its
// name and id. A schema created in a transaction is cached at once and
// withdrawn by an abort callback if that transaction aborts. A name of 128
// bytes or more never fits a Schema: it is refused with NAME_TOO_LONG before
// anything is copied.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "catalog/schema.h"

#include <cstring>

#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "catalog/database.h"
#include "catalog/id.h"
#include "catalog/notice_at_commit.h"
#include "catalog/obj_state.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/seams.h"
#include "cluster/ddl_notice.h"
#include "capture/modi.h"

namespace {

// SCHEMA_NAME_MAX includes the terminator and sizes the name buffer of AbortRec; check_name
// therefore accepts at most 127 bytes.
enum { SCHEMA_NAME_MAX = 128, ERR_SCHEMA_INVALID = 103, ERR_TABLE_IN_USE = 1114 };
// The high bits keep these lock ids apart from others, and the database id fills the low 32:
// database 5 locks 0x1200000000000005.
enum : uint64_t { DB_GLOCK = 0x1200000000000000ull };

// Raises when the table cannot be had, so callers use the result without a null test.
Table* sys_schemas() {
    Table* t = get_sys_table(0, "SYS_SCHEMAS");
    if (!t) lm_raise(3, ERR_DEL_SYS_TAB, "SYS_SCHEMAS");
    return t;
}

Table* sys_objects() {
    Table* t = get_sys_table(0, "SYS_OBJECTS");
    if (!t) lm_raise(3, ERR_DEL_SYS_TAB, "SYS_OBJECTS");
    return t;
}

// Lets null through: each caller deals with a null name itself. It must run before a strcpy into a
// fixed name buffer.
void check_name(const char* name) {
    if (name && strlen(name) >= SCHEMA_NAME_MAX) lm_raise(3, NAME_TOO_LONG, (int)SCHEMA_NAME_MAX);
}

// Caches a schema; a record the cache refuses (another thread was faster)
// is freed.
void cache_new(int32_t db, int32_t owner, int32_t id, const char* name, bool reg_modify) {
    check_name(name);
    Schema* s = (Schema*)mc_alloc0(cata_mem, sizeof(Schema));
    s->db_id = db;
    s->owner_id = owner;
    s->schema_id = id;
    strcpy(s->name, name);
    s->reg_modify = reg_modify ? 1 : 0;
    // The key passed is the name inside the record itself. Once the cache accepts the record, it
    // must not be freed here.
    if (!cache_add_schema(db, s->name, s)) mc_free(s);
}

// The name is held by value, because the abort callback gets a byte copy of this record long after
// the creating call has returned.
struct AbortRec {
    int32_t db;
    int32_t schema_id;
    char name[SCHEMA_NAME_MAX];
};

// The ids and names of a column's rows of SYS_OBJECTS, in scan order.
struct ObjRow {
    int32_t id;
    char* name;
};

// Calls fn on the scan while it stands on each matching row. fn may read fields of the current row
// but must not advance the scan, or rows would be missed.
template <class F>
void each_obj(int32_t db, const char* key, int32_t value, F fn) {
    LMVar v{};
    set_i4(&v, value);
    CScan scan(db, sys_objects(), key, &v, false);
    if (!scan.begin()) return;
    while (scan.next()) fn(&scan);
}

// Two passes: the first only checks, so if the third of three objects is in use, the error comes
// before the first two are dropped.
void drop_objs_of(int32_t db, const char* key, int32_t value) {
    each_obj(db, key, value, [&](CScan* s) {
        if (using_table(db, get_field_i4(s, "OBJ_ID"))) {
            char* name = get_field_str(s, "OBJ_NAME");
            lm_raise(3, ERR_TABLE_IN_USE, name ? name : "");
        }
    });
    each_obj(db, key, value, [&](CScan* s) { drop_obj(db, get_field_i4(s, "OBJ_ID")); });
}

void chg_objs_owner_of(int32_t db, const char* key, int32_t value, int32_t new_owner) {
    each_obj(db, key, value, [&](CScan* s) { chg_obj_owner(db, get_field_i4(s, "OBJ_ID"), new_owner); });
}

}  // namespace

int32_t create_schema(int32_t db, const char* name, int32_t owner, bool id_is_owner, bool is_sys, const char* comment,
                      uint8_t sto_zone) {
    if (!name) lm_raise(3, ERR_SCHEMA_INVALID);
    check_name(name);
    // Taken before the id is allocated and the row inserted, so that creations in one database run
    // one after another, while other databases are not held up.
    glock(DB_GLOCK | (uint32_t)db, LOCK_X, -1);
    // A schema that takes its owner's id is that user's default schema: owner 7 gets schema 7.
    // drop_schema recognises it by this equality.
    int32_t id = id_is_owner ? owner : alloc_uid(db);
    Table* t = sys_schemas();
    Record* r = new_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "SCHEMA_ID", id);
    set_field_str(r, t, "SCHEMA_NAME", name);
    set_field_i4(r, t, "USER_ID", owner);
    if (comment && *comment) set_field_dbstr(r, t, "COMMENTS", comment);
    set_field_bool(r, t, "IS_SYS", is_sys ? 1 : 0);
    set_field_i4(r, t, "STO_ZONE", sto_zone);
    insert_cata_row(t, r);
    AbortRec a{};
    a.db = db;
    a.schema_id = id;
    strcpy(a.name, name);
    // Registered before the schema is cached, so there is no moment when a cached entry lacks its
    // undo. The record is on the stack, hence the copying variant.
    on_trans_abort_copy(undo_cache_add_sche, &a, sizeof a);
    cache_new(db, owner, id, name, false);
    return id;
}

// Removes the entry by name, the key cache_new stored it under; the id in the record is not used.
void undo_cache_add_sche(void* record, bool) {
    AbortRec* a = (AbortRec*)record;
    cache_del_schema(a->db, a->name);
}

// A non-null name decides the key and schema_id is then ignored. True means a row was found, even
// if the cache refused the new record because another thread had added one, so callers read the
// cache again afterwards.
bool load_schema(int32_t db, const char* name, int32_t schema_id) {
    LMVar key{};
    if (name)
        SetRef(&key, name, (uint32_t)strlen(name));
    else
        set_i4(&key, schema_id);
    CScan scan(db, sys_schemas(), name ? "SCHEMA_NAME" : "SCHEMA_ID", &key, false);
    if (!scan.begin() || !scan.next()) return false;
    char* sname = get_field_str(&scan, "SCHEMA_NAME");
    // Owner and id come from the row, not from the arguments, since a look-up by name passes 0 as
    // the id.
    cache_new(db, get_field_i4(&scan, "USER_ID"), get_field_i4(&scan, "SCHEMA_ID"), sname ? sname : "",
              get_field_bool(&scan, "REG_MODIFY"));
    return true;
}

bool schema_exists(int32_t db, int32_t schema_id) {
    // Owner 0 is read as "not cached", so the row is then loaded and the cache asked once more.
    if (cache_get_schema_owner(db, schema_id) != 0) return true;
    return load_schema(db, nullptr, schema_id) && cache_get_schema_owner(db, schema_id) != 0;
}

char* get_schema_name(int32_t db, int32_t schema_id) {
    if (char* n = cache_get_schema_name(db, schema_id)) return n;
    if (!load_schema(db, nullptr, schema_id)) return nullptr;
    return cache_get_schema_name(db, schema_id);
}

int32_t get_schema_id(int32_t db, const char* name) {
    if (!name) return 0;
    if (int32_t id = cache_get_schema_id(db, name)) return id;
    // A name too long for a cached schema is not searched for and goes straight to the user
    // look-up, which also answers for names that have no schema row.
    if (strlen(name) < SCHEMA_NAME_MAX && load_schema(db, name, 0))
        if (int32_t id = cache_get_schema_id(db, name)) return id;
    return get_user_id(db, name);
}

int32_t get_schema_owner(int32_t db, int32_t schema_id) {
    if (int32_t o = cache_get_schema_owner(db, schema_id)) return o;
    if (!load_schema(db, nullptr, schema_id)) return 0;
    return cache_get_schema_owner(db, schema_id);
}

void drop_user_objs(int32_t db, int32_t user_id) { drop_objs_of(db, "USER_ID", user_id); }
void drop_schema_objs(int32_t db, int32_t schema_id) { drop_objs_of(db, "SCHEMA_ID", schema_id); }
void chg_user_objs_owner(int32_t db, int32_t user_id, int32_t new_owner) {
    chg_objs_owner_of(db, "USER_ID", user_id, new_owner);
}
void chg_schema_objs_owner(int32_t db, int32_t schema_id, int32_t new_owner) {
    chg_objs_owner_of(db, "SCHEMA_ID", schema_id, new_owner);
}

// Changes only the owner held in cached objects; the rows just supply the ids, and objects the
// cache does not return are passed over.
void on_chg_schema_objs_owner(int32_t db, int32_t schema_id, int32_t new_owner) {
    each_obj(db, "SCHEMA_ID", schema_id, [&](CScan* s) {
        if (LMDBObj* o = (LMDBObj*)cache_get_obj(db, get_field_i4(s, "OBJ_ID"))) o->owner_id = new_owner;
    });
}

void drop_schema(int32_t db, const char* name, int32_t mode) {
    int32_t id = get_schema_id(db, name);
    int32_t owner = get_schema_owner(db, id);
    // get_schema_id can fall back to a user id, so existence is checked separately. It comes
    // before the default-schema test because an unknown name can give id 0 and owner 0, which are
    // equal and would raise the wrong error.
    if (!schema_exists(db, id)) lm_raise(3, SCHEMA_NOT_EXIST, name ? name : "");
    if (id == owner && mode != 2) lm_raise(3, ERR_DROP_DEF_SCHEMA, name);
    // Modes up to 1 need the user's authority, and a call without a thread counts as user -1 and
    // passes. Mode 2 skips both this check and the refusal of a default schema.
    if (mode <= 1) {
        Thd* t = curr_thd();
        int32_t user = t ? t->user_id : -1;
        bool ok = user == -1 || sys_check_auth(db, user, id, 0, owner, 4, 32);
        if (!ok) lm_raise(3, ERR_NO_AUTH);
    }
    drop_schema_objs(db, id);
    // The schema's binned tables went with its objects; their bin rows go now.
    drop_schema_recycle_objs(db, id);
    cache_del_schema(db, name);
    {
        LMVar key{};
        SetRef(&key, name, (uint32_t)strlen(name));
        // The enclosing block ends the scan before the commit notice is queued and the session is
        // changed.
        CScan scan(db, sys_schemas(), "SCHEMA_NAME", &key, true);
        if (scan.begin() && scan.next()) scan.remove();
    }
    notify_at_commit(db, id, 9, 0, nullptr);
    Thd* t = curr_thd();
    // A session standing in the dropped schema falls back to its user's default schema, whose id
    // equals the user id.
    if (t && t->dbc && t->dbc->schema_id == id) t->dbc->schema_id = t->dbc->user_id;
    if (t && t->schema_id == id) t->schema_id = t->user_id;
    if (modi_send_ddl && t) modi_send_ddl(10, t->db_id, t->schema_id, 4, id, t->sql_text, nullptr, false);
}

void drop_all_schemas(int32_t db) {
    // A null key walks all the rows. Only rows are removed here; cached schemas are withdrawn by
    // cache_rmv_db_schemas.
    CScan scan(db, sys_schemas(), nullptr, nullptr, true);
    if (!scan.begin()) return;
    while (scan.next()) scan.remove();
}

// Finds the entries to withdraw through the rows, so it needs them still readable: called after
// the rows are gone, it would leave the cache as it was.
void cache_rmv_db_schemas(int32_t db) {
    CScan scan(db, sys_schemas(), nullptr, nullptr, false);
    if (!scan.begin()) return;
    while (scan.next()) cache_del_schema(db, get_field_i4(&scan, "SCHEMA_ID"));
}

void alter_schema_name(int32_t db, int32_t schema_id, const char* new_name) {
    check_name(new_name);
    Table* t = sys_schemas();
    LMVar key{};
    set_i4(&key, schema_id);
    CScan scan(db, t, "SCHEMA_ID", &key, true);
    if (!scan.begin() || !scan.next()) return;
    // Works on a copy of the whole row, so that the columns other than the name keep their values.
    // An unknown id returns above without an error.
    Record* rec = copy_current_row(&scan);
    set_field_str(rec, t, "SCHEMA_NAME", new_name);
    scan.update(rec);
}
