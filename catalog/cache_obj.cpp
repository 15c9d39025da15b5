// Cached objects (T3 by name, T03 by id), tables being opened (T0C),
// temporary tables (T0B) and synonyms (TA by name, T0A by id). These records
// belong to the subsystems that built them: removal hands them back.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <string.h>

#include "catalog/cache.h"
#include "catalog/cache_int.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"

namespace {
// Builds the hash keys for four kinds of catalog record and adds, finds, rekeys and removes the
// records under them. An object or synonym sits under a name key and an id key that lead to one
// record, so removal by either key derives the other from the record itself. Temporary tables and
// tables being opened have an id key alone. Lookups of objects and temporary tables fall back to
// the running thread's loading list, which lets a load in progress find what it is building.
// Objects and synonyms are stamped with sys_time_us before they are added.
void obj_name_key(CataKey* k, int32_t db, int32_t schema, const char* name) {
    build_key(k, "T3", kp(db), kp(schema), kp(name));
}
void obj_id_key(CataKey* k, int32_t db, int32_t id) { k->set_id_key("T03", db, id); }
void syn_name_key(CataKey* k, int32_t db, int32_t schema, const char* name) {
    build_key(k, "TA", kp(db), kp(schema), kp(name));
}
void syn_id_key(CataKey* k, int32_t db, int32_t id) { build_key(k, "T0A", kp(db), kp("??"), kp(id)); }
void temp_key(CataKey* k, int32_t db, int32_t id) { build_key(k, "T0B", kp(db), kp("??"), kp(id)); }
void opening_key(CataKey* k, int32_t db, int32_t id) { build_key(k, "T0C", kp(db), kp("??"), kp(id)); }

// Folds ASCII letters only; any other byte passes through unchanged.
inline char up(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// A null name matches nothing, not even another null, so an unnamed object on the loading list is
// never found by name.
bool name_eq(const char* a, const char* b) {
    if (!a || !b) return false;
    if (!g_cata_caps) return strcmp(a, b) == 0;
    for (; *a && *b; a++, b++)
        if (up(*a) != up(*b)) return false;
    // At least one string has ended here, so equality means both did: "TAB" against "TABLE"
    // compares 0 with 'L' and fails.
    return *a == *b;
}

// The first object of the running thread's loading list that matches: by
// name when name is given, else by id.
LMDBObj* loading_obj(int32_t db, int32_t schema, const char* name, int32_t id, bool by_name) {
    Thd* t = curr_thd();
    if (!t) return nullptr;
    for (List* c = t->loading_objs; c; c = c->next) {
        LMDBObj* o = (LMDBObj*)c->datum.ptr;
        if (!o || o->db_id != db) continue;
        // The conditional covers the whole test: by name, schema and name must both match; by id,
        // the schema is ignored.
        if (by_name ? o->schema_id == schema && name_eq(o->name, name) : o->obj_id == id) return o;
    }
    return nullptr;
}

// Leaves obj_name unset, since its lifetime depends on the caller: the lookups by name lend the
// caller's text, those by id make a copy.
void fill_info(const LMDBObj* o, ObjInfo* info) {
    info->schema_id = o->schema_id;
    info->user_id = o->owner_id;
    info->obj_id = o->obj_id;
    info->obj_type = o->obj_type;
    info->is_sys = o->is_sys != 0;
    info->open_time = o->change_time;
    info->dropped = o->is_dropped != 0;
}

// The other key of an object or synonym found under one key (arg: the
// database of the call).
void obj_id_of(CataKey* k, const void* rec, int32_t db) { obj_id_key(k, db, ((const LMDBObj*)rec)->obj_id); }
// Reading a synonym through LMDBObj works because the head is the first member of Synonym.
void syn_id_of(CataKey* k, const void* rec, int32_t db) { syn_id_key(k, db, ((const LMDBObj*)rec)->obj_id); }
// Rebuilds the name key from the record's own schema_id and name, so these must agree with the key
// the record is cached under, or removal by id would miss the name entry.
void obj_name_of(CataKey* k, const void* rec, int32_t db) {
    const LMDBObj* o = (const LMDBObj*)rec;
    obj_name_key(k, db, o->schema_id, o->name);
}
void syn_name_of(CataKey* k, const void* rec, int32_t db) {
    const LMDBObj* o = (const LMDBObj*)rec;
    syn_name_key(k, db, o->schema_id, o->name);
}

void add_pair(const char* name_key, const char* id_key, LMDBObj* o) {
    // One guard spans both adds, as it spans the remove and add in cache_adj_obj, so that the two
    // keys change as a unit.
    PairGuard pg;
    hash_add_absent(name_key, o);
    hash_add_absent(id_key, o);
}
}  // namespace

// ---- objects ----------------------------------------------------------------------

void cache_add_obj(int32_t db, int32_t schema, const char* name, void* obj, bool listen) {
    LMDBObj* o = (LMDBObj*)obj;
    // An object no notice would reach is never cached: a failed
    // registration raises before the object is added.
    if (listen) listen_on(db, o->obj_id);
    CataKey kn, ki;
    obj_name_key(&kn, db, schema, name);
    obj_id_key(&ki, db, o->obj_id);
    // Stamped before the add, so a record found in the cache already carries its time.
    o->change_time = sys_time_us;
    add_pair(kn.c_str(), ki.c_str(), o);
}

// Returns the record itself, not a copy, and does not test is_dropped; a caller that cares must
// look at the flag.
void* cache_get_obj(int32_t db, int32_t schema, const char* name) {
    CataKey k;
    obj_name_key(&k, db, schema, name);
    if (void* o = cata_hash_get(k.c_str())) return o;
    return loading_obj(db, schema, name, 0, true);
}

void* cache_get_obj(int32_t db, int32_t id) {
    CataKey k;
    obj_id_key(&k, db, id);
    if (void* o = cata_hash_get(k.c_str())) return o;
    return loading_obj(db, 0, nullptr, id, false);
}

bool cache_get_obj_info(int32_t db, int32_t schema, const char* name, ObjInfo* info) {
    CataKey k;
    obj_name_key(&k, db, schema, name);
    {
        // The summary is filled while the lookup is in scope, and the inner block ends it before
        // the loading list is walked. The second argument is false here, where the record is only
        // read, and true in the functions that write to it.
        CacheLookup l(k.c_str(), false);
        if (LMDBObj* o = (LMDBObj*)l.data()) {
            fill_info(o, info);
            info->obj_name = (char*)name;
            return true;
        }
    }
    LMDBObj* o = loading_obj(db, schema, name, 0, true);
    if (!o) return false;
    fill_info(o, info);
    info->schema_id = schema;
    info->obj_name = (char*)name;
    return true;
}

bool cache_get_obj_info(int32_t db, int32_t id, ObjInfo* info) {
    CataKey k;
    obj_id_key(&k, db, id);
    {
        CacheLookup l(k.c_str(), false);
        if (LMDBObj* o = (LMDBObj*)l.data()) {
            fill_info(o, info);
            // Copied while the lookup is still in scope, because the summary may outlive the
            // record and its name.
            info->obj_name = mc_strdup(curr_mem(), o->name);
            return true;
        }
    }
    LMDBObj* o = loading_obj(db, 0, nullptr, id, false);
    if (!o) return false;
    fill_info(o, info);
    info->obj_name = mc_strdup(curr_mem(), o->name);
    return true;
}

void* cache_remove_obj(int32_t db, int32_t schema, const char* name) {
    CataKey k;
    obj_name_key(&k, db, schema, name);
    // obj_id_of gives the removal the second key once the record is found. The result is null when
    // nothing was cached, and then no registration is ended either.
    LMDBObj* o = (LMDBObj*)hash_remove_pair(k.c_str(), obj_id_of, db);
    if (o) listen_off(db, o->obj_id);
    return o;
}

void* cache_remove_obj(int32_t db, int32_t id) {
    CataKey k;
    obj_id_key(&k, db, id);
    LMDBObj* o = (LMDBObj*)hash_remove_pair(k.c_str(), obj_name_of, db);
    if (o) listen_off(db, id);
    return o;
}

namespace {
struct FindObjs {
    int32_t db;
    bool (*pred)(LMDBObj*, void*);
    void* arg;
    List* ids;
};

void find_obj_step(void* data, void* arg) {
    auto* f = (FindObjs*)arg;
    auto* o = (LMDBObj*)data;
    // Collects ids rather than record pointers, so the list stays meaningful even if a record
    // leaves the cache after the walk.
    if (o && o->db_id == f->db && f->pred(o, f->arg)) f->ids = lappendi(f->ids, o->obj_id);
}
}  // namespace

List* cache_find_objs(int32_t db, bool (*pred)(LMDBObj* obj, void* arg), void* arg) {
    // The key stops after the schema slot, leaving out the id, so it serves as the common prefix
    // of the database's id keys. Walking T03 and not T3 as well meets an object once instead of
    // twice.
    CataKey k;
    k.put("T03|", false);
    k.put_id(db);
    k.put("|??|", false);
    FindObjs f{db, pred, arg, nullptr};
    cata_hash_each(k.c_str(), find_obj_step, &f);
    return f.ids;
}

// Only the name entry moves; the id key holds no name and stays valid. An object that is not
// cached is left alone.
void cache_adj_obj(int32_t db, int32_t schema, const char* old_name, const char* new_name) {
    CataKey ko, kn;
    obj_name_key(&ko, db, schema, old_name);
    obj_name_key(&kn, db, schema, new_name);
    PairGuard pg;
    LMDBObj* o = (LMDBObj*)cata_hash_remove(ko.c_str());
    if (!o) return;
    o->change_time = sys_time_us;
    cata_hash_add(kn.c_str(), o);
}

void cache_adj_obj(int32_t db, int32_t schema, const char* name, int32_t new_schema) {
    CataKey ko, kn;
    obj_name_key(&ko, db, schema, name);
    obj_name_key(&kn, db, new_schema, name);
    PairGuard pg;
    LMDBObj* o = (LMDBObj*)cata_hash_remove(ko.c_str());
    if (!o) return;
    // Must change along with the key: obj_name_of reads schema_id, and a later removal by id would
    // otherwise look under the old schema.
    o->schema_id = new_schema;
    o->change_time = sys_time_us;
    cata_hash_add(kn.c_str(), o);
}

// The object stays cached under both keys; since they share one record, the flag set through one
// is seen through the other.
void cache_set_obj_dropped(int32_t db, int32_t id, uint8_t flag) {
    CataKey k;
    obj_id_key(&k, db, id);
    CacheLookup l(k.c_str(), true);
    if (LMDBObj* o = (LMDBObj*)l.data()) o->is_dropped = flag;
}

void cache_set_obj_dropped(int32_t db, int32_t schema, const char* name, uint8_t flag) {
    CataKey k;
    obj_name_key(&k, db, schema, name);
    CacheLookup l(k.c_str(), true);
    if (LMDBObj* o = (LMDBObj*)l.data()) o->is_dropped = flag;
}

// ---- tables being opened ----------------------------------------------------------

void cache_add_opening_tab(int32_t db, int32_t schema, const char* name, void* table) {
    LMDBObj* t = (LMDBObj*)table;
    CataKey k;
    opening_key(&k, db, t->obj_id);
    // A newer descriptor replaces an older one of the same id. The old one is only unlinked and
    // traced, not freed, as it belongs to whoever opened it.
    if (LMDBObj* old = (LMDBObj*)cata_hash_remove(k.c_str()))
        reg_sys_trace("CATA_CACHE", "remove last cached table(%d,%d,%s)", (int)old->db_id, (int)old->obj_id,
                      old->name ? old->name : "");
    cata_hash_add(k.c_str(), table);
}

void* cache_get_opening_tab(int32_t db, int32_t id) {
    CataKey k;
    opening_key(&k, db, id);
    return cata_hash_get(k.c_str());
}

void cache_remove_opening_tab(int32_t db, int32_t id) {
    CataKey k;
    opening_key(&k, db, id);
    cata_hash_remove(k.c_str());
}

// ---- temporary tables -------------------------------------------------------------

void cache_add_temp_tab(int32_t db, int32_t schema, const char* name, void* table) {
    LMDBObj* t = (LMDBObj*)table;
    CataKey k;
    temp_key(&k, db, t->obj_id);
    // Registered before the add (a failed registration caches nothing);
    // a table already cached is not registered again.
    if (cata_hash_get(k.c_str())) return;
    listen_on(db, t->obj_id);
    hash_add_absent(k.c_str(), table);
}

void* cache_get_temp_tab(int32_t db, int32_t id) {
    CataKey k;
    temp_key(&k, db, id);
    if (void* t = cata_hash_get(k.c_str())) return t;
    // A temporary table still being loaded by this thread is matched by id alone.
    return loading_obj(db, 0, nullptr, id, false);
}

void* cache_remove_temp_tab(int32_t db, int32_t id) {
    CataKey k;
    temp_key(&k, db, id);
    void* t = cata_hash_remove(k.c_str());
    if (t) listen_off(db, id);
    return t;
}

// Renames in place: the key is made of database and id, so no entry has to move.
void cache_adj_temp_tab(int32_t db, int32_t id, const char* new_name) {
    CataKey k;
    temp_key(&k, db, id);
    CacheLookup l(k.c_str(), true);
    LMDBObj* t = (LMDBObj*)l.data();
    if (!t) return;
    // The copy is made before the old name is freed, so new_name may point into the old name. It
    // goes to the table's own context, or to cata_mem when the table has none.
    char* copy = new_name ? mc_strdup(t->mem ? t->mem : cata_mem, new_name) : nullptr;
    mc_free(t->name);
    t->name = copy;
    t->change_time = sys_time_us;
}

// ---- synonyms ---------------------------------------------------------------------

void cache_add_synonym(int32_t db, int32_t schema, const char* name, Synonym* syn) {
    CataKey kn, ki;
    syn_name_key(&kn, db, schema, name);
    syn_id_key(&ki, db, syn->head.obj_id);
    syn->head.change_time = sys_time_us;
    // Registration comes before the add, as in cache_add_obj, so a failure that raises leaves no
    // synonym cached.
    listen_on(db, syn->head.obj_id);
    add_pair(kn.c_str(), ki.c_str(), &syn->head);
}

// Hands out a copy of the target name in the current context. On a miss the result is null and
// target_schema is not written; the loading list is not searched.
char* cache_get_synonym(int32_t db, int32_t schema, const char* name, int32_t* target_schema) {
    CataKey k;
    syn_name_key(&k, db, schema, name);
    CacheLookup l(k.c_str(), false);
    Synonym* s = (Synonym*)l.data();
    if (!s) return nullptr;
    *target_schema = s->targ_schema_id;
    return mc_strdup(curr_mem(), s->targ_name);
}

// Lets a caller compare stamps without holding the record; change_time is untouched when the
// result is false.
bool cache_synonym_time(int32_t db, int32_t id, int64_t* change_time) {
    CataKey k;
    syn_id_key(&k, db, id);
    CacheLookup l(k.c_str(), false);
    auto* s = (Synonym*)l.data();
    if (!s) return false;
    *change_time = s->head.change_time;
    return true;
}

Synonym* cache_remove_synonym(int32_t db, int32_t schema, const char* name) {
    CataKey k;
    syn_name_key(&k, db, schema, name);
    LMDBObj* o = (LMDBObj*)hash_remove_pair(k.c_str(), syn_id_of, db);
    if (o) listen_off(db, o->obj_id);
    // The cast back is valid because the address of the head is the address of the synonym.
    return (Synonym*)o;
}

Synonym* cache_remove_synonym(int32_t db, int32_t id) {
    CataKey k;
    syn_id_key(&k, db, id);
    LMDBObj* o = (LMDBObj*)hash_remove_pair(k.c_str(), syn_name_of, db);
    if (o) listen_off(db, id);
    return (Synonym*)o;
}
