// One step of synonym resolution: the target of a synonym, from the cache or
// SYS_SYNONYMS (loaded under the database's local X lock, so that a node
// loads a synonym once).
#include <cstring>

#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_seams.h"
#include "catalog/cscan.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

// Resolves one synonym to its target name and schema, first from the cache and then from the
// table. A miss takes the load lock, looks in the cache again, builds a record from the row and
// adds it to the cache. The caller gets its own copy of the name, and the target is not followed
// further.
uint64_t db_lock_id(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }

// The cached record of the scan's current row (catalog memory).
Synonym* make_synonym(int32_t db, CScan* s) {
    Synonym* y = (Synonym*)mc_alloc0(cata_mem, sizeof(Synonym));
    y->is_public = get_field_bool(s, "IS_PUBLIC");
    y->head.schema_id = get_field_i4(s, "SCHEMA_ID");
    y->head.db_id = db;
    y->head.owner_id = get_field_i4(s, "USER_ID");
    y->head.obj_id = get_field_i4(s, "SYNO_ID");
    char* name = get_field_str(s, "SYNO_NAME");
    // Copied into catalog memory, where the record lives; a NULL column becomes an empty string,
    // so the pointer is set.
    y->head.name = mc_strdup(cata_mem, name ? name : "");
    // The kind follows from the schema, not from IS_PUBLIC: schema 0 means public.
    y->head.obj_type = y->head.schema_id == 0 ? OBJ_PUB_SYNONYM : OBJ_SYNONYM;
    y->head.is_sys = get_field_bool(s, "IS_SYS");
    y->targ_schema_id = get_field_i4(s, "TARG_SCHE_ID");
    char* targ = get_field_str(s, "TARG_NAME");
    y->targ_name = mc_strdup(cata_mem, targ ? targ : "");
    return y;
}

}  // namespace

char* get_synonym(int32_t db, int32_t schema, const char* name, int32_t* target_schema) {
    if (!name) return nullptr;
    if (schema < 0) {
        Thd* t = curr_thd();
        schema = t ? t->schema_id : 0;
    }
    if (char* r = cache_get_synonym(db, schema, name, target_schema)) return r;
    if (!enable_find_synonym) return nullptr;
    LoadLockGuard load_lock(db_lock_id(db));
    // Another thread may have loaded the synonym while this one waited for the lock; without this
    // second look it would be cached twice.
    if (char* r = cache_get_synonym(db, schema, name, target_schema)) return r;
    Table* t = get_sys_table(0, "SYS_SYNONYMS");
    if (!t) return nullptr;
    LMVar nv{}, sv{};
    SetRef(&nv, name, (uint32_t)strlen(name));
    set_i4(&sv, schema);
    CScan scan(db, t, "SYNO_NAME", &nv, false);
    scan.add_key("SCHEMA_ID", &sv);
    if (!scan.begin() || !scan.next()) return nullptr;
    Synonym* y = make_synonym(db, &scan);
    // Copied before the record enters the cache, since from then on close_synonym can free it.
    char* out = mc_strdup(curr_mem(), y->targ_name);
    if (target_schema) *target_schema = y->targ_schema_id;
    cache_add_synonym(db, y->head.schema_id, y->head.name, y);
    return out;
}
