// Cached databases (T1 by name, T01 by id) and schemas (T2 by name, T02 by
// id). These records belong to the cache: their removal frees them.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <string.h>

#include "catalog/cache.h"
#include "catalog/cache_int.h"
#include "cluster/ddl_notice.h"
#include "memory/memctx.h"

namespace {
// The empty last parts still write their bars: with g_cata_caps set, the name sales gives
// T1|SALES||. The reverse key functions below must yield exactly the text used at the add, or a
// removal misses the second entry.
void db_name_key(CataKey* k, const char* name) { build_key(k, "T1", kp(name), kp(""), kp("")); }
void db_id_key(CataKey* k, int32_t db) { build_key(k, "T01", kp("0"), kp("??"), kp(db)); }
void schema_name_key(CataKey* k, int32_t db, const char* name) { build_key(k, "T2", kp(db), kp(name), kp("")); }
void schema_id_key(CataKey* k, int32_t db, int32_t id) { build_key(k, "T02", kp(db), kp("??"), kp(id)); }

// The bytes are copied while the shared stripe is held, because a remover needs that stripe
// exclusively before it can unlink and free the record. On a miss out is left untouched.
bool copy_dbinfo(const char* key, DBInfo& out) {
    CacheLookup l(key, false);
    DBInfo* d = (DBInfo*)l.data();
    if (!d) return false;
    memcpy(&out, d, sizeof(DBInfo));
    return true;
}

// The other key of a record found under one key.
void db_id_of(CataKey* k, const void* rec, int32_t) { db_id_key(k, ((const DBInfo*)rec)->db_id); }
// The name comes from the record, since a caller that removes by id has no name to pass; the
// record's own fields suffice, so the last argument is unused.
void db_name_of(CataKey* k, const void* rec, int32_t) { db_name_key(k, ((const DBInfo*)rec)->db_name); }
void schema_id_of(CataKey* k, const void* rec, int32_t) {
    const Schema* s = (const Schema*)rec;
    schema_id_key(k, s->db_id, s->schema_id);
}
void schema_name_of(CataKey* k, const void* rec, int32_t) {
    const Schema* s = (const Schema*)rec;
    schema_name_key(k, s->db_id, s->name);
}
}  // namespace

void cache_add_dbinfo(const char* name, DBInfo* info) {
    CataKey kn, ki;
    db_name_key(&kn, name);
    db_id_key(&ki, info->db_id);
    bool used;
    {
        PairGuard pg;
        // One key taking the record is enough to keep it, so both adds must run: |= evaluates the
        // second even when the first succeeded.
        used = hash_add_absent(kn.c_str(), info);
        used |= hash_add_absent(ki.c_str(), info);
    }
    // Copied out first because info may be freed on the next line, while the registration is made
    // either way.
    int32_t db = info->db_id;
    if (!used) mc_free(info);
    listen_on(db, 0);
}

bool cache_get_dbinfo(const char* name, DBInfo& out) {
    CataKey k;
    db_name_key(&k, name);
    return copy_dbinfo(k.c_str(), out);
}

bool cache_get_dbinfo(int32_t db, DBInfo& out) {
    CataKey k;
    db_id_key(&k, db);
    return copy_dbinfo(k.c_str(), out);
}

void cache_set_db_encry(int32_t db, int32_t encry_id) {
    CataKey k;
    db_id_key(&k, db);
    // The lookup keeps a pointer to the key text and reads it in data(), so k is declared first
    // and must not change meanwhile. The stripe is exclusive because the record is modified in
    // place; an uncached database is skipped.
    CacheLookup l(k.c_str(), true);
    if (DBInfo* d = (DBInfo*)l.data()) d->encry_id = encry_id;
}

int32_t cache_get_db_reg_modify(int32_t db) {
    CataKey k;
    db_id_key(&k, db);
    CacheLookup l(k.c_str(), false);
    DBInfo* d = (DBInfo*)l.data();
    // 0 stands both for a clear flag and for a database that is not cached.
    return d ? d->reg_modify : 0;
}

void cache_set_db_reg_modify(int32_t db, uint8_t flag) {
    CataKey k;
    db_id_key(&k, db);
    CacheLookup l(k.c_str(), true);
    if (DBInfo* d = (DBInfo*)l.data()) d->reg_modify = flag;
}

void cache_del_dbinfo(const char* name) {
    CataKey k;
    db_name_key(&k, name);
    // Takes cache_pair_lock itself, so no caller may hold it. Once it returns, this record is
    // unlinked from both keys and earlier readers have left their stripes, so it can be read and
    // freed without a lock.
    DBInfo* d = (DBInfo*)hash_remove_pair(k.c_str(), db_id_of, 0);
    if (!d) return;
    // Must precede the free, as the id is read from the record.
    listen_off(d->db_id, 0);
    mc_free(d);
}

void cache_del_dbinfo(int32_t db) {
    CataKey k;
    db_id_key(&k, db);
    mc_free(hash_remove_pair(k.c_str(), db_name_of, 0));  // the listener stays registered
}

bool cache_add_schema(int32_t db, const char* name, Schema* schema) {
    CataKey kn, ki;
    schema_name_key(&kn, db, name);
    schema_id_key(&ki, db, schema->schema_id);
    // Registered before the add, so that a schema whose registration fails
    // is not cached; one already cached is not registered again.
    if (cata_hash_get(kn.c_str())) return false;
    listen_on(db, schema->schema_id);
    {
        PairGuard pg;
        // Looks again because another thread may have cached the name since the unlocked check
        // above; on false the schema still belongs to the caller.
        if (!hash_add_absent(kn.c_str(), schema)) return false;
        hash_add_absent(ki.c_str(), schema);
    }
    return true;
}

int32_t cache_get_schema_id(int32_t db, const char* name) {
    CataKey k;
    schema_name_key(&k, db, name);
    CacheLookup l(k.c_str(), false);
    Schema* s = (Schema*)l.data();
    return s ? s->schema_id : 0;
}

char* cache_get_schema_name(int32_t db, int32_t schema_id) {
    CataKey k;
    schema_id_key(&k, db, schema_id);
    CacheLookup l(k.c_str(), false);
    Schema* s = (Schema*)l.data();
    // Duplicated before the stripe is released, since the record may be freed right after; the
    // copy lives in the caller's current memory context.
    return s ? mc_strdup(curr_mem(), s->name) : nullptr;
}

int32_t cache_get_schema_owner(int32_t db, int32_t schema_id) {
    CataKey k;
    schema_id_key(&k, db, schema_id);
    CacheLookup l(k.c_str(), false);
    Schema* s = (Schema*)l.data();
    // 0 also means that the schema is not cached, so a caller cannot tell the two apart here.
    return s ? s->owner_id : 0;
}

int32_t cache_get_schema_reg_modify(int32_t db, int32_t schema_id) {
    CataKey k;
    schema_id_key(&k, db, schema_id);
    CacheLookup l(k.c_str(), false);
    Schema* s = (Schema*)l.data();
    return s ? s->reg_modify : 0;
}

void cache_set_schema_reg_modify(int32_t db, int32_t schema_id, uint8_t flag) {
    CataKey k;
    schema_id_key(&k, db, schema_id);
    CacheLookup l(k.c_str(), true);
    if (Schema* s = (Schema*)l.data()) s->reg_modify = flag;
}

void cache_del_schema(int32_t db, const char* name) {
    CataKey k;
    schema_name_key(&k, db, name);
    // The id key is built from the record found by name, and its entry goes only if it names this
    // same record; another record under that id stays cached.
    Schema* s = (Schema*)hash_remove_pair(k.c_str(), schema_id_of, 0);
    if (!s) return;
    listen_off(s->db_id, s->schema_id);
    mc_free(s);
}

void cache_del_schema(int32_t db, int32_t schema_id) {
    CataKey k;
    schema_id_key(&k, db, schema_id);
    mc_free(hash_remove_pair(k.c_str(), schema_name_of, 0));  // the listener stays registered
}
