// The object registry over SYS_OBJECTS and the catalog cache.
//
// SYS_OBJECTS columns: DB_ID, USER_ID, SCHEMA_ID, OBJ_ID, OBJ_NAME, OBJ_TYPE,
// IS_SYS, DROPED and three reserved ones. Reads go through the catalog scan
// (destroyed with its stack frame on every path), new rows through the table
// row insert; nothing here takes a lock: callers hold the object locks their
// statements need.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "catalog/registry.h"

#include <string.h>

#include "catalog/cache.h"
#include "catalog/cata_seams.h"
#include "catalog/cscan.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {
// SCHEMA_NAME_MAX counts the terminating zero, so the longest schema prefix that fits is 127
// bytes. SYS_OBJECTS_COLS sizes the record reg_obj_info builds and has to match the table's column
// count.
enum { SYS_OBJECTS_COLS = 11, SCHEMA_NAME_MAX = 128, SYNONYM_STEPS = 10 };

// The index is the object type code, so the order is fixed: 7 is a stored procedure, 18 a package.
// Slot 0 doubles as the answer for codes out of range.
const char* const type_names[36] = {
    "Unknow",         "Database",        "Tablespace",  "Undo segment",
    "Shcema",         "Table",           "Field",       "Storaged procedure[Function]",
    "Sequence",       "View",            "Index",       "Trigger",
    "DBInfo link",    "Replication",     "MView",       "Synonym",
    "User",           "Role",            "Package",     "UDT",
    "Directory",      "Cluster",         "Job",         "Policy",
    "User policy",    "Table policy",    "Audit",       "Session",
    "View field",     "Domain",          "VPD",         "Table Parits",
    "Table SubParits", "Index Parits",   "Index SubParits", "Public Synonym",
};

Table* sys_objects() { return get_sys_table(0, "SYS_OBJECTS"); }

int32_t current_schema() {
    Thd* t = curr_thd();
    return t ? t->schema_id : 0;
}

void fill_row(CScan* s, ObjInfo* r) {
    r->obj_id = get_field_i4(s, "OBJ_ID");
    r->obj_type = get_field_i4(s, "OBJ_TYPE");
    r->user_id = get_field_i4(s, "USER_ID");
    r->schema_id = get_field_i4(s, "SCHEMA_ID");
    r->is_sys = get_field_bool(s, "IS_SYS");
    // The flag is handed on, not filtered: a row marked dropped still comes back as a found
    // object, and the caller has to look at it.
    r->dropped = get_field_bool(s, "DROPED");
    r->open_time = 0;
}

// The object of that name in that schema as SYS_OBJECTS has it; triggers
// are skipped, and of several rows the last one read wins.
ObjInfo load_by_name(int32_t db, int32_t schema, const char* name) {
    ObjInfo r{};
    Table* t = sys_objects();
    if (!t) return r;
    LMVar nv{}, sv{};
    SetRef(&nv, name, (uint32_t)strlen(name));
    set_i4(&sv, schema);
    CScan scan(db, t, "OBJ_NAME", &nv, false);
    scan.add_key("SCHEMA_ID", &sv);
    if (scan.begin()) {
        while (scan.next()) {
            if (get_field_i4(&scan, "OBJ_TYPE") == OBJ_TRIGGER) continue;
            fill_row(&scan, &r);
        }
    }
    // Type 0 means no row matched, and the name then stays null. Otherwise it is a copy in the
    // current memory context, independent of the caller's string.
    if (r.obj_type) r.obj_name = mc_strdup(curr_mem(), name);
    return r;
}

// The cached object's summary, else the catalog's.
ObjInfo lookup_exact(int32_t db, int32_t schema, const char* name) {
    ObjInfo r{};
    if (cache_get_obj_info(db, schema, name, &r)) return r;
    return load_by_name(db, schema, name);
}

// The innermost live trail of this thread. Null when nothing is recording, which makes both note
// functions return at once.
thread_local SynonymTrail* trail = nullptr;

void note_synonym(int32_t id) {
    if (!trail || id <= 0) return;
    for (int32_t i = 0; i < trail->n; i++)
        if (trail->ids[i] == id) return;
    // The duplicate test above comes first, so a synonym already stored takes no second slot. With
    // 16 ids stored, a new one only raises lost; a nonzero lost means the trail is incomplete.
    if (trail->n < SynonymTrail::MAX) trail->ids[trail->n++] = id;
    else trail->lost++;
}

void note_public_miss(int32_t schema, const char* name) {
    if (!trail) return;
    for (int32_t i = 0; i < trail->nmiss; i++)
        if (trail->miss_schema[i] == schema && !strcmp(trail->miss_name[i], name)) return;
    if (trail->nmiss < SynonymTrail::MAX) {
        trail->miss_schema[trail->nmiss] = schema;
        trail->miss_name[trail->nmiss++] = mc_strdup(curr_mem(), name);
    } else {
        trail->lost++;
    }
}
}  // namespace

namespace {
// One counter per slot, chosen by the low eight bits of the database id: databases 1 and 257 share
// slot 1.
uint64_t name_gens[256];

// The database id travels in the pointer value itself; the pointer is never dereferenced.
void bump_name_gen(void* data, bool) {
    __atomic_add_fetch(&name_gens[(uint32_t)(uintptr_t)data & 255], 1, __ATOMIC_SEQ_CST);
}
}  // namespace

// Never 0, which stands for "not looked at".
uint64_t name_generation(int32_t db) { return __atomic_load_n(&name_gens[(uint32_t)db & 255], __ATOMIC_SEQ_CST) + 1; }

void note_name_change(int32_t db) {
    // Packing the id into the pointer leaves no allocation that would have to outlive this call
    // until the commit callback runs.
    void* d = (void*)(uintptr_t)(uint32_t)db;
    bump_name_gen(d, true);
    on_trans_visible(bump_name_gen, d);
}

// Trails nest: each remembers the one it replaces and restores it at the end. They must therefore
// end in reverse order on the thread that made them, as automatic variables do.
SynonymTrail::SynonymTrail() : saved(trail) { trail = this; }
SynonymTrail::~SynonymTrail() { trail = saved; }

const char* obj_type_name(int32_t type) { return type >= 1 && type <= 35 ? type_names[type] : type_names[0]; }

void reg_obj_info(int32_t db, int32_t owner, int32_t schema, int32_t id, const char* name, int32_t type,
                  bool is_sys) {
    Table* t = sys_objects();
    if (!t) lm_raise(3, ERR_INSERT_SYS_TAB, "SYS_OBJECTS");
    // The column values lie directly behind the record header in one zeroed block. Eight of the
    // eleven are set below; the reserved three stay zeroed.
    Record* rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + SYS_OBJECTS_COLS * sizeof(LMVar)));
    rec->col_num = SYS_OBJECTS_COLS;
    set_field_i4(rec, t, "DB_ID", db);
    set_field_i4(rec, t, "USER_ID", owner);
    set_field_i4(rec, t, "SCHEMA_ID", schema);
    set_field_i4(rec, t, "OBJ_ID", id);
    set_field_str(rec, t, "OBJ_NAME", name);
    set_field_i4(rec, t, "OBJ_TYPE", type);
    set_field_bool(rec, t, "IS_SYS", is_sys ? 1 : 0);
    set_field_bool(rec, t, "DROPED", 0);
    insert_cata_row(t, rec);
    note_name_change(db);
}

void delete_obj_info(int32_t db, int32_t id) {
    Table* t = sys_objects();
    if (!t) lm_raise(3, ERR_DEL_SYS_TAB, "SYS_OBJECTS");
    LMVar iv{};
    set_i4(&iv, id);
    // The last argument is true in the scans that remove or update their current row, and false in
    // those that only read.
    CScan scan(db, t, "OBJ_ID", &iv, true);
    if (scan.begin() && scan.next()) scan.remove();
}

ObjInfo get_obj_info_nosyo(int32_t db, int32_t schema, const char* name) {
    if (!name) return ObjInfo{};
    // Only a negative schema is replaced here. 0 must pass through, because it selects the public
    // synonyms, whereas get_obj_info turns 0 into the current schema.
    if (schema < 0) schema = current_schema();
    return lookup_exact(db, schema, name);
}

ObjInfo get_obj_info(int32_t db, int32_t schema, const char* name) {
    ObjInfo r{};
    if (schema <= 0) schema = current_schema();
    if (!name) return r;
    if (const char* dot = strchr(name, '.')) {
        size_t n = (size_t)(dot - name);
        // Tested before the copy, so that 127 bytes and the terminator still fit. For "s.a.b" the
        // prefix is "s" and the object name "a.b".
        if (n >= SCHEMA_NAME_MAX) lm_raise(3, NAME_TOO_LONG, (int)SCHEMA_NAME_MAX);
        char sname[SCHEMA_NAME_MAX];
        memcpy(sname, name, n);
        sname[n] = 0;
        schema = get_schema_id(db, sname);
        if (schema <= 0) return r;
        name = dot + 1;
    }
    r = lookup_exact(db, schema, name);
    if (r.obj_type != 0 && r.obj_type != OBJ_SYNONYM) return r;
    if (r.obj_type == 0) {
        // Overwrites the empty result, so a miss here too returns a zeroed summary. Anything found
        // in schema 0 that is not a public synonym is returned as it is.
        r = lookup_exact(db, 0, name);
        if (r.obj_type != OBJ_PUB_SYNONYM) return r;
        note_public_miss(schema, name);
    }
    // A synonym: its target, then the target's target while that is a
    // synonym too, at most SYNONYM_STEPS steps past the first.
    int32_t tschema = 0;
    // Uses the schema of the synonym found, not the one asked for, since the two differ when a
    // public synonym answered. Without a target, the synonym's own summary is returned.
    char* target = get_synonym(db, r.schema_id, name, &tschema);
    if (!target) return r;
    note_synonym(r.obj_id);
    // The limit also ends cycles. With private synonyms a to b and b to a, resolving a stops after
    // ten steps at b, and the exact look-up below returns b's own summary, still a synonym.
    for (int i = 0; i < SYNONYM_STEPS; i++) {
        int32_t next_schema = 0;
        char* next = get_synonym(db, tschema, target, &next_schema);
        if (!next) break;
        // The extra look-up only supplies the id for the trail, so it is skipped when none is
        // live. It has to precede the assignments that move on to the next target.
        if (trail) note_synonym(lookup_exact(db, tschema, target).obj_id);
        target = next;
        tschema = next_schema;
    }
    return lookup_exact(db, tschema, target);
}

ObjInfo get_all_obj_info(int32_t db, int32_t schema, const char* name) {
    ObjInfo r = get_obj_info(db, schema, name);
    if (r.obj_type != 0) return r;
    // Harmless when absent: CREATE TRIGGER is refused, so no trigger exists.
    ObjInfo (*trig)(int32_t, int32_t, const char*) = get_trig_obj_info;
    // The function is a weak reference, so its address is null when nothing defines it; calling it
    // untested would jump to null.
    if (!trig) return r;
    return trig(db, schema <= 0 ? current_schema() : schema, name);
}

ObjInfo get_obj_info(int32_t db, int32_t id) {
    ObjInfo r{};
    if (cache_get_obj_info(db, id, &r)) return r;
    Table* t = sys_objects();
    if (!t) return r;
    LMVar iv{};
    set_i4(&iv, id);
    CScan scan(db, t, "OBJ_ID", &iv, false);
    if (scan.begin() && scan.next()) {
        // No type is skipped here, so a trigger can be found by id although load_by_name passes
        // over it.
        fill_row(&scan, &r);
        r.obj_name = get_field_str(&scan, "OBJ_NAME");
    }
    return r;
}

char* get_obj_name(int32_t db, int32_t id) {
    ObjInfo info = get_obj_info(db, id);
    if (info.obj_type == 0) return nullptr;
    char* schema = get_schema_name(db, info.schema_id);
    const char* s = schema ? schema : "";
    const char* o = info.obj_name ? info.obj_name : "";
    size_t sl = strlen(s), ol = strlen(o);
    // Two extra bytes hold the full stop and the terminator: "S" and "T1" need 1 + 2 + 2 = 5. An
    // unknown schema gives ".T1", not null.
    char* r = (char*)mc_alloc_size(curr_mem(), sl + ol + 2);
    memcpy(r, s, sl);
    r[sl] = '.';
    memcpy(r + sl + 1, o, ol + 1);
    mc_free(schema);
    return r;
}

char* change_obj_name(LMDBObj* obj, const char* new_name) {
    // The cache needs the old name to find the entry, so this runs before that name is freed.
    // new_name must not point into obj->name, which is gone by the time the copy is made.
    cache_adj_obj(obj->db_id, obj->schema_id, obj->name, new_name);
    note_name_change(obj->db_id);
    mc_free(obj->name);
    obj->name = nullptr;
    if (!new_name) return nullptr;
    bool own = (obj->obj_type == OBJ_TABLE || obj->obj_type == OBJ_VIEW) && obj->mem;
    obj->name = mc_strdup(own ? obj->mem : cata_mem, new_name);
    return obj->name;
}
