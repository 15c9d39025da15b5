// The synonym statements' side of the catalog: creation and replacement,
// DROP [PUBLIC] SYNONYM, the cascade over the synonyms that name a dropped
// object, a user's synonyms, and the cache entry's removal.
//
// A synonym is one SYS_SYNONYMS row and one SYS_OBJECTS row (kind 15, or 35
// for a public synonym in schema 0). Creation caches nothing; replacement
// and drops remove the cached record here and tell the other nodes.
//
// The cascade deletes each synonym row before it follows the synonyms that
// name that one, and keeps the ids it has dropped, so a cycle of synonyms
// (A names B, B names A) ends with each dropped once.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_seams.h"
#include "catalog/cscan.h"
#include "catalog/id.h"
#include "catalog/notice_at_commit.h"
#include "catalog/registry.h"
#include "catalog/schema.h"
#include "catalog/table_mgr.h"
#include "cluster/ddl_notice.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

namespace {

// Keeps three things in step for each synonym: its SYS_SYNONYMS row, its registration and the
// cached record. Names are split into schema and bare name first, then checked, then the row is
// written or removed. Every removal ends in remove_current, and the drops first run a recursive
// cascade over the synonyms naming the dropped one. A Dropped set is shared through that recursion
// and seeded with the ids the caller will remove itself. Replacement keeps the row and its id and
// only discards the cached copies.
enum {
    E_SAME_NAME = 364,        // 同名%s对象%s已存在
    E_NO_OBJ = 438,           // 对象%s不存在
    E_PUB_NAME = 505,         // 对象名%s错误
    E_PUB_EXISTS = 876,       // 全局同义词%s已定义
    E_SYN_EXISTS = 877,       // 同义词%s已定义
    E_PUB_NO_EXIST = 878,     // 全局同义词%s不存在
    E_SYN_NO_EXIST = 879,     // 同义词%s不存在
    E_SYS_OBJ = 1001,         // 不能更改或删除系统%s对象%s
    NAME_PART_MAX = 128,
    NOTICE_RELOAD = 26,
    NOTICE_CLOSE = 32,
    MODI_DROP = 10,
    SYS_SYNONYMS_COLS = 12,
};

Table* synonyms_tab() {
    Table* t = get_sys_table(0, "SYS_SYNONYMS");
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_SYNONYMS");
    return t;
}

Record* synonyms_rec() {
    // Zeroed, so a cell that is not set afterwards stays NULL.
    auto* rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * SYS_SYNONYMS_COLS));
    rec->col_num = SYS_SYNONYMS_COLS;
    return rec;
}

// [schema.]name: at most one dot, each part shorter than 128 bytes; the
// schema (the session's without one; unknown: 4002) and the bare name.
struct SynName {
    int32_t schema;
    bool has_schema;
    char* name;
};

SynName split_syn_name(int32_t db, const char* text) {
    const char* dot = strchr(text, '.');
    // A second dot is an error that names the first part: "a.b.c" raises with "a". The length is
    // tested before the copy, because the buffer holds 127 bytes and the terminator.
    if (dot && strchr(dot + 1, '.')) {
        char first[NAME_PART_MAX];
        size_t l = (size_t)(dot - text);
        if (l >= NAME_PART_MAX) lm_raise(3, NAME_TOO_LONG, (int)NAME_PART_MAX);
        memcpy(first, text, l);
        first[l] = 0;
        lm_raise(3, OBJ_NAME_ERR, first);  // 对象名%s错误
    }
    const char* bare = dot ? dot + 1 : text;
    // For "S1.T" the schema length is 2 and the bare name "T"; without a dot the length is 0 and
    // the whole text is the name.
    size_t sl = dot ? (size_t)(dot - text) : 0;
    // Covers both parts, and must come before the copy into the schema buffer of the same size.
    if (sl >= NAME_PART_MAX || strlen(bare) >= NAME_PART_MAX) lm_raise(3, NAME_TOO_LONG, (int)NAME_PART_MAX);
    SynName n{curr_thd()->schema_id, dot != nullptr, mc_strdup(curr_mem(), bare)};
    if (dot) {
        char schema[NAME_PART_MAX];
        memcpy(schema, text, sl);
        schema[sl] = 0;
        n.schema = get_schema_id(db, schema);
        // An id of 0 counts as unknown too, so a written prefix cannot lead to schema 0, which
        // holds the public synonyms.
        if (n.schema <= 0) lm_raise(3, SCHEMA_NOT_EXIST, schema);  // 模式%s不存在
    }
    return n;
}

void set_key(LMVar* v, const char* s) { SetRef(v, s, (uint32_t)strlen(s)); }

// The ids a cascade has dropped (the statement's memory).
struct Dropped {
    int32_t* ids = nullptr;
    int32_t n = 0, cap = 0;
    // A linear search, run once for every row the cascade meets.
    bool has(int32_t id) const {
        for (int32_t i = 0; i < n; i++)
            if (ids[i] == id) return true;
        return false;
    }
    void add(int32_t id) {
        // Room grows from 0 to 16 and then doubles, so the 17th id moves the list to 32. The old
        // array is not freed here; it belongs to the statement's memory.
        if (n == cap) {
            int32_t nc = cap ? cap * 2 : 16;
            auto* m = (int32_t*)mc_alloc(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)nc));
            if (n) memcpy(m, ids, sizeof(int32_t) * (size_t)n);
            ids = m;
            cap = nc;
        }
        ids[n++] = id;
    }
};

// Removes one synonym whose row the caller's scan holds: the row, the cached
// record, the other nodes' copies, the registration.
void remove_current(int32_t db, CScan* scan, int32_t id, int32_t notice) {
    scan->remove();
    // Drops this node's cached record at once, while the other nodes are told at commit.
    close_synonym(db, id);
    notify_at_commit(db, id, notice, 0, nullptr);
    delete_obj_info(db, id);
}

// Follows the synonyms backwards from target to name. If A names table T and B names A, the call
// for T removes A, then calls itself with A's schema and name and removes B. It ends when no
// synonym outside done names the last one.
void drop_synonym_of(int32_t db, int32_t schema, const char* name, Dropped* done) {
    Table* t = synonyms_tab();
    LMVar sv{}, nv{};
    set_i4(&sv, schema);
    set_key(&nv, name);
    CScan scan(db, t, "TARG_NAME", &nv, true);
    scan.add_key("TARG_SCHE_ID", &sv);
    if (!scan.begin()) return;
    while (scan.next()) {
        // The id, schema and name are read while the row still exists; the recursion needs them
        // after remove_current has deleted it.
        int32_t id = get_field_i4(&scan, "SYNO_ID");
        if (done->has(id)) continue;
        int32_t row_schema = get_field_i4(&scan, "SCHEMA_ID");
        char* row_name = get_field_str(&scan, "SYNO_NAME");
        // Recorded before the recursion, so that a cycle leading back to this synonym finds it in
        // done and stops.
        done->add(id);
        remove_current(db, &scan, id, NOTICE_RELOAD);
        if (row_name) drop_synonym_of(db, row_schema, row_name, done);
    }
}

const char* kind_name(bool is_public) { return obj_type_name(is_public ? OBJ_PUB_SYNONYM : OBJ_SYNONYM); }

}  // namespace

void close_synonym(int32_t db, int32_t syno_id) {
    // Takes the record out of the cache first and then frees it with both its strings. Null is
    // common, since a synonym is cached only once it has been looked up.
    Synonym* y = cache_remove_synonym(db, syno_id);
    if (!y) return;
    if (y->head.name) mc_free(y->head.name);
    if (y->targ_name) mc_free(y->targ_name);
    mc_free(y);
}

bool check_synonym(int32_t db, int32_t schema, const char* name, bool is_public) {
    Table* t = synonyms_tab();
    LMVar sv{}, nv{};
    // Public synonyms are all in schema 0, so the schema argument counts only for private ones.
    set_i4(&sv, is_public ? 0 : schema);
    set_key(&nv, name);
    CScan scan(db, t, "SYNO_NAME", &nv, false);
    scan.add_key("SCHEMA_ID", &sv);
    return scan.begin() && scan.next();
}

// The entry for dropping any named object, such as a sequence: it removes the synonyms that name
// the object, not the object, and starts with an empty set of dropped ids.
void drop_synonym_of(int32_t db, int32_t schema_id, const char* name) {
    if (!name) return;
    Dropped done;
    drop_synonym_of(db, schema_id, name, &done);
}

void reg_synonym(int32_t db, const char* syno_name, const char* target_name, bool is_public, bool or_replace) {
    Thd* thd = curr_thd();
    SynName sn = split_syn_name(db, syno_name);
    SynName tn = split_syn_name(db, target_name);
    ObjInfo target = get_all_obj_info(db, tn.schema, tn.name);
    if (target.obj_type == 0) lm_raise(3, E_NO_OBJ, target_name);  // 对象%s不存在
    if (target.obj_type == OBJ_TRIGGER) lm_raise(3, ERR_NO_SUPPORT);
    // sys_check_auth is a weak seam; when it is absent the statement is refused, not let through.
    if (!sys_check_auth || !sys_check_auth(db, thd->user_id, target.obj_id, target.schema_id, target.user_id,
                                           (int8_t)target.obj_type, 0))
        lm_raise(3, ERR_NO_AUTH);
    bool exists = check_synonym(db, sn.schema, sn.name, is_public);
    if (exists && !or_replace) lm_raise(3, is_public ? E_PUB_EXISTS : E_SYN_EXISTS, sn.name);
    // OR REPLACE of a synonym that does not exist is an ordinary creation and takes the insert
    // path.
    bool replace = exists && or_replace;
    // The name must be free in the given schema and, if it is, in schema 0 too. The one exception
    // is the synonym being replaced, of the same kind. So a private synonym S is refused while a
    // public S exists, and a public S is refused when the schema in use has a table S.
    ObjInfo same = get_obj_info_nosyo(db, sn.schema, sn.name);
    if (same.obj_type != 0) {
        if (!(same.obj_type == OBJ_SYNONYM && replace && !is_public))
            lm_raise(3, E_SAME_NAME, obj_type_name(same.obj_type), syno_name);
    } else {
        ObjInfo pub = get_obj_info_nosyo(db, 0, sn.name);
        if (pub.obj_type != 0 && !(pub.obj_type == OBJ_PUB_SYNONYM && replace && is_public))
            lm_raise(3, E_SAME_NAME, obj_type_name(pub.obj_type), syno_name);
    }
    int32_t schema = is_public ? 0 : sn.schema;
    int32_t targ_schema = check_synonym(db, 0, tn.name, true) ? 0 : tn.schema;
    // A negative user id stands for the system's own work, which takes the owner of the session's
    // schema. A private synonym belongs to the owner of its schema, not to whoever creates it:
    // user 5 creating S2.X makes S2's owner the owner. A public one belongs to the user.
    int32_t owner = thd->user_id < 0 ? get_schema_owner(db, thd->schema_id)
                    : !is_public    ? get_schema_owner(db, sn.schema)
                                    : thd->user_id;
    bool is_sys = thd->user_id < 0;
    Table* t = synonyms_tab();
    Record* rec = synonyms_rec();
    // These cells serve both creation and replacement. The id, name and schema are set only for a
    // new row, so a replaced synonym keeps its identity.
    set_field_i4(rec, t, "USER_ID", owner);
    set_field_i4(rec, t, "TARG_SCHE_ID", targ_schema);
    set_field_str(rec, t, "TARG_NAME", tn.name);
    set_field_bool(rec, t, "IS_PUBLIC", is_public ? 1 : 0);
    set_field_bool(rec, t, "VALID", 1);
    set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
    if (!replace) {
        int32_t id = alloc_oid(db);
        set_field_i4(rec, t, "DB_ID", db);
        set_field_i4(rec, t, "SCHEMA_ID", schema);
        set_field_i4(rec, t, "SYNO_ID", id);
        set_field_str(rec, t, "SYNO_NAME", sn.name);
        set_field_bool(rec, t, "IS_SYS", is_sys ? 1 : 0);
        insert_cata_row(t, rec);
        // The row and the registration must carry the same id, because the drops remove both by
        // it.
        reg_obj_info(db, owner, schema, id, sn.name, is_public ? OBJ_PUB_SYNONYM : OBJ_SYNONYM, is_sys);
        return;
    }
    LMVar sv{}, nv{};
    set_i4(&sv, schema);
    set_key(&nv, sn.name);
    CScan scan(db, t, "SYNO_NAME", &nv, true);
    scan.add_key("SCHEMA_ID", &sv);
    // check_synonym only looked; this scan finds the row again so that it can be updated.
    if (!scan.begin() || !scan.next()) lm_raise(3, is_public ? E_PUB_NO_EXIST : E_SYN_NO_EXIST, sn.name);
    // System synonyms are the system's own; no statement replaces them.
    if (get_field_bool(&scan, "IS_SYS")) lm_raise(3, E_SYS_OBJ, kind_name(is_public), syno_name);
    int32_t id = get_field_i4(&scan, "SYNO_ID");
    if (is_sys) set_field_bool(rec, t, "IS_SYS", 1);
    scan.update(rec);
    // The cached record still has the old target. Once it is gone, get_synonym loads the new one
    // from the row.
    close_synonym(db, id);
    notify_at_commit(db, id, NOTICE_RELOAD, 0, nullptr);
}

void drop_synonym(int32_t db, const char* name, bool is_public) {
    Thd* thd = curr_thd();
    // A public synonym has no schema to name, so any dot is refused before the name is split.
    if (is_public && strchr(name, '.')) lm_raise(3, E_PUB_NAME, name);  // 对象名%s错误
    SynName sn = split_syn_name(db, name);
    Table* t = synonyms_tab();
    LMVar nv{}, pv{}, sv{};
    set_key(&nv, sn.name);
    set_bool(&pv, is_public ? 1 : 0);
    set_i4(&sv, sn.schema);
    CScan scan(db, t, "SYNO_NAME", &nv, true);
    scan.add_key("IS_PUBLIC", &pv);
    // The schema is a key only for a private synonym; for a public one the session's schema that
    // split_syn_name filled in would match nothing.
    if (!is_public) scan.add_key("SCHEMA_ID", &sv);
    if (!scan.begin() || !scan.next()) lm_raise(3, is_public ? E_PUB_NO_EXIST : E_SYN_NO_EXIST, sn.name);
    if (get_field_bool(&scan, "IS_SYS")) lm_raise(3, E_SYS_OBJ, kind_name(is_public), name);
    // Read now, because the privilege check, the cascade and the DDL record need them and the row
    // is deleted on the way.
    int32_t owner = get_field_i4(&scan, "USER_ID");
    int32_t row_schema = get_field_i4(&scan, "SCHEMA_ID");
    int32_t id = get_field_i4(&scan, "SYNO_ID");
    // As in creation, a missing sys_check_auth counts as a refusal for a private synonym.
    bool allowed = is_public ? sys_check_pubsyno_auth(db, thd->user_id, 0, thd->schema_id, owner, OBJ_PUB_SYNONYM)
                             : sys_check_auth && sys_check_auth(db, thd->user_id, 0, sn.schema, owner, OBJ_SYNONYM, 32);
    if (!allowed) lm_raise(3, ERR_NO_AUTH);
    // The synonym itself is never dropped twice by the cascade over a cycle.
    Dropped done;
    done.add(id);
    // Runs while the synonym's own row still exists; since its id is already in done, the cascade
    // leaves that row for remove_current below.
    drop_synonym_of(db, row_schema, sn.name, &done);
    remove_current(db, &scan, id, NOTICE_CLOSE);
    const char* text = thd->sql_text ? thd->sql_text : "";
    modi_send_ddl(MODI_DROP, db, row_schema, is_public ? OBJ_PUB_SYNONYM : OBJ_SYNONYM, id, text, nullptr, false);
}

// Works in three passes: collect the ids of the user's synonyms, cascade from each of them, then
// delete them. If the user has A and B, and B names A, the cascade from A skips B as already
// listed, and the last pass removes both.
void drop_user_synonym(int32_t db, int32_t user, bool is_public) {
    Table* t = synonyms_tab();
    LMVar uv{}, pv{};
    set_i4(&uv, user);
    set_bool(&pv, is_public ? 1 : 0);
    Dropped done;
    {
        CScan scan(db, t, "USER_ID", &uv, false);
        scan.add_key("IS_PUBLIC", &pv);
        if (scan.begin()) {
            while (scan.next()) {
                // With every id listed beforehand, the cascade cannot delete the rows that the
                // second pass is still walking.
                done.add(get_field_i4(&scan, "SYNO_ID"));
            }
        }
    }
    CScan scan(db, t, "USER_ID", &uv, false);
    scan.add_key("IS_PUBLIC", &pv);
    if (scan.begin()) {
        while (scan.next()) {
            char* name = get_field_str(&scan, "SYNO_NAME");
            // Removes only synonyms outside the list, such as another user's synonym that names
            // one of these. A listed one is skipped along with its dependants, which are reached
            // on its own turn in this loop.
            if (name) drop_synonym_of(db, get_field_i4(&scan, "SCHEMA_ID"), name, &done);
        }
    }
    // The user's own rows go last, since the pass before needed their names and schemas.
    CScan del(db, t, "USER_ID", &uv, true);
    del.add_key("IS_PUBLIC", &pv);
    if (!del.begin()) return;
    while (del.next()) remove_current(db, &del, get_field_i4(&del, "SYNO_ID"), NOTICE_CLOSE);
}
