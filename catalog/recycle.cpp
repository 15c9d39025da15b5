// The recycle bin: SYS_RECYCLEBIN, the drop of a table into it, PURGE and
// FLASHBACK TABLE ... TO BEFORE DROP (table_mgr.h).
//
// A table in the bin keeps its stores, columns, partitions, rights and
// catalog rows; it, its indexes, triggers and constraints carry recycle
// names ("BIN$" and the two words of their own catalog row's ROWID in
// upper-case hexadecimal, record id first), its SYS_OBJECTS row says
// DROPED, and one group of SYS_RECYCLEBIN rows (RELATEDOBJ_ID = the table)
// remembers what it was:
//   5 the table, 31 one per partition and sub-partition, 11 one per
//   trigger, then per index its 33 and 34 partition rows and its 10 row.
//
// States of a table:
//   live --DROP TABLE, enable_recycle on (recycle_table)--> binned
//   binned --PURGE TABLE | RECYCLEBIN | DBA_RECYCLEBIN (drop_table)--> gone
//   binned --FLASHBACK TABLE (flashback_table)--> live (its name, or the
//            RENAME TO name; indexes, triggers and constraints named by the
//            hexadecimal part of their recycle names)
//   binned --DROP SCHEMA, DROP USER, DROP DATABASE--> gone
// Invariants:
//   1. A binned table's rows of SYS_TABLES and SYS_OBJECTS carry its recycle
//      name, so its former name is free for a new table in the schema.
//   2. Every SYS_RECYCLEBIN row of a binned table carries its id as
//      RELATEDOBJ_ID; the group goes as a whole (remove_recycle_obj) when
//      the table leaves the bin, but a purged index takes its own row.
//   3. Statements that change tables, indexes or triggers refuse a binned
//      table (1318) through its DROPED mark.
//
// Everything runs in the statement's transaction under the database DDL
// lock its caller holds; the catalog rows are locked by the row layer.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "capture/modi.h"
#include "catalog/analyze_auto.h"
#include "catalog/auth.h"
#include "catalog/bootstrap.h"
#include "catalog/cache.h"
#include "catalog/constraint.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/index.h"
#include "catalog/notice_at_commit.h"
#include "catalog/registry.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "transaction/lock.h"
#include "types/core/lmvar.h"

namespace {

enum {
    ERR_TABLE_USED = 1114,    // 不能刪除当前事务或当前连接使用的表%s
    KIND_TABLE = 5,
    KIND_INDEX = 10,
    KIND_TRIGGER = 11,
    KIND_PARTI = 31,
    KIND_IDX_PARTI = 33,
    KIND_IDX_SUBPARTI = 34,
    NOTICE_CLOSE = 32,
    NOTICE_SYNONYM = 26,
    MODI_DROP_TABLE = 10,
    MODI_FLASHBACK = 19,
    MODI_PURGE = 20,
    ACTION_CREATE = 10,
    AUDIT_DROP = 6,
    RECYCLE_NAME_MAX = 40,  // "BIN$" and two 16-digit numbers
};
constexpr uint64_t ADMIN_BITS = 0x7FFFFF;

Table* sys(const char* name) {
    Table* t = get_sys_table(0, name);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);
    return t;
}

LMVar int_key(int32_t v) {
    LMVar k{};
    set_i4(&k, v);
    return k;
}

LMVar str_key(const char* s) {
    LMVar k{};
    SetRef(&k, s, (uint32_t)strlen(s));
    return k;
}

bool recycle_named(const char* name) { return name && strncasecmp(name, "BIN$", 4) == 0; }

// The recycle name of the catalog row the scan stands on.
char* recycle_name_of(CScan* s) {
    ROWID id = cata_scan_rowid(s);
    char buf[RECYCLE_NAME_MAX];
    snprintf(buf, sizeof buf, "BIN$%llX%llX", (unsigned long long)id.w[1], (unsigned long long)id.w[0]);
    return mc_strdup(curr_mem(), buf);
}

void reg_recycle_info(int32_t db, int32_t user, int32_t obj, int32_t table, int32_t kind, int32_t schema,
                      const char* name, const char* rname, const char* can_undrop, const char* can_purge) {
    Table* t = sys("SYS_RECYCLEBIN");
    Record* r = new_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "USER_ID", user);
    set_field_i4(r, t, "OBJECT_ID", obj);
    set_field_i4(r, t, "RELATEDOBJ_ID", table);
    set_field_i4(r, t, "OBJECT_TYPE", kind);
    set_field_str(r, t, "OBJECT_TYPE_NAME", obj_type_name(kind));
    set_field_i4(r, t, "SCHEMA_ID", schema);
    set_field_str(r, t, "OBJECT_NAME", name);
    set_field_str(r, t, "RECYCLE_NAME", rname);
    set_field_i8(r, t, "DROPED_TIME", sys_time_us);
    set_field_str(r, t, "CAN_UNDROP", can_undrop);
    set_field_str(r, t, "CAN_PURGE", can_purge);
    insert_cata_row(t, r);
}

// Removes the SYS_RECYCLEBIN rows of db matching key = value (every row of
// db without a key).
void remove_entries(int32_t db, const char* key, int32_t value) {
    LMVar v = int_key(value);
    CScan scan(db, sys("SYS_RECYCLEBIN"), key, key ? &v : nullptr, true);
    if (!scan.begin()) return;
    while (scan.next()) scan.remove();
}

void remove_recycle_obj(int32_t db, int32_t table_id) { remove_entries(db, "RELATEDOBJ_ID", table_id); }

// Sets one text column of the scan's current row (and DROPED when the row
// has it and dropped is 0 or 1).
void rename_row(CScan* s, Table* t, const char* column, const char* name, int dropped = -1) {
    Record* r = copy_current_row(s);
    set_field_str(r, t, column, name);
    if (dropped >= 0) set_field_bool(r, t, "DROPED", (int8_t)dropped);
    s->update(r);
}

// The SYS_OBJECTS row of id renamed and marked.
void rename_obj(int32_t db, int32_t id, const char* name, bool dropped) {
    Table* t = sys("SYS_OBJECTS");
    LMVar k = int_key(id);
    CScan scan(db, t, "OBJ_ID", &k, true);
    if (scan.begin() && scan.next()) rename_row(&scan, t, "OBJ_NAME", name, dropped ? 1 : 0);
    note_name_change(db);
}

// Runs fn on every row of a system table with key = id, for change.
template <typename Fn>
void each_row(int32_t db, const char* table, const char* key, int32_t id, Fn fn) {
    Table* t = sys(table);
    LMVar v = int_key(id);
    CScan scan(db, t, key, &v, true);
    if (!scan.begin()) return;
    while (scan.next()) fn(&scan, t);
}

// The registry entry of a binned table: by recycle name when the name is
// one, else by its former name; first (PURGE) or last (FLASHBACK) match.
struct Entry {
    int32_t id = 0;
    int32_t schema = 0;
    char* name = nullptr;   // the former name
    char* rname = nullptr;  // the recycle name
};

Entry find_entry(int32_t db, int32_t user, int32_t schema, const char* name, bool last) {
    Entry e;
    LMVar nv = str_key(name), sv = int_key(schema), kv = int_key(KIND_TABLE), uv = int_key(user);
    CScan scan(db, sys("SYS_RECYCLEBIN"), recycle_named(name) ? "RECYCLE_NAME" : "OBJECT_NAME", &nv, false);
    scan.add_key("SCHEMA_ID", &sv);
    scan.add_key("OBJECT_TYPE", &kv);
    if (user > 0) scan.add_key("USER_ID", &uv);
    if (!scan.begin()) return e;
    while (scan.next()) {
        e.id = get_field_i4(&scan, "OBJECT_ID");
        e.schema = get_field_i4(&scan, "SCHEMA_ID");
        e.name = get_field_str(&scan, "OBJECT_NAME");
        e.rname = get_field_str(&scan, "RECYCLE_NAME");
        if (!last) break;
    }
    return e;
}

void send_capture(int32_t kind, int32_t schema, int32_t table_id, bool flag) {
    if (!flag) return;
    Thd* t = curr_thd();
    modi_send_ddl(kind, t->db_id, schema, OBJ_TABLE, table_id, t->sql_text ? t->sql_text : "", nullptr, true);
}

// The change-capture flag of a binned table: the cached descriptor's, else
// the one the table loads with (it is closed again, as the bin keeps no
// binned table cached).
bool reg_modify_of(int32_t db, int32_t table_id) {
    if (auto* o = (LMDBObj*)cache_get_obj(db, table_id); o && o->obj_type == OBJ_TABLE)
        return ((Table*)o)->reg_modify != 0;
    return false;
}

// The real drop of a binned table and its entries.
void purge_one(int32_t db, int32_t schema, int32_t id, char* name) {
    ObjInfo info{};
    info.schema_id = schema;
    info.obj_id = id;
    info.obj_name = name;
    info.obj_type = OBJ_TABLE;
    drop_table(db, info);
    remove_recycle_obj(db, id);
}

void audit_purge(int32_t db, int32_t user, int32_t schema, const char* name, int32_t code) {
    Thd* t = curr_thd();
    if (!enable_audit || t->compiling_objs || sys_state != 1) return;
    if (int64_t cond = find_audit_def(db, user, 0, AUDIT_DROP)) audit_reg(AUDIT_DROP, db, schema, 0, name, OBJ_TABLE, code, cond);
}

// A name that reads back as itself when put after TRIGGER or ON: no
// quote, no white space, no statement separator.
bool plain_name(const char* s) {
    if (!s || !*s) return false;
    for (const char* p = s; *p; p++)
        if (*p == '"' || *p == ';' || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') return false;
    return true;
}

// The thread's database, schema and user for the length of a flashback.
struct CurrentSwitch {
    Thd* t;
    int32_t db, schema, user;
    const CharSet* cs;
    CurrentSwitch(int32_t new_db, int32_t new_schema, int32_t new_user)
        : t(curr_thd()), db(t->db_id), schema(t->schema_id), user(t->user_id), cs(t->charset) {
        if (new_db != db) bind_thd_db(new_db);
        t->schema_id = new_schema;
        t->user_id = new_user;
    }
    ~CurrentSwitch() {
        t->db_id = db;
        t->schema_id = schema;
        t->user_id = user;
        t->charset = (CharSet*)cs;
    }
    CurrentSwitch(const CurrentSwitch&) = delete;
    CurrentSwitch& operator=(const CurrentSwitch&) = delete;
};

}  // namespace

// The table's object lock, exclusive until the statement's transaction
// ends: a session opening the table meanwhile waits, and loads it from the
// rows as they are then, so no descriptor of the state before (live, or
// binned) stays cached.
static void lock_table_object(int32_t db, int32_t table_id, const char* name) {
    if (glock(table_obj_lock_id(db, table_id), LOCK_X, ddl_timeout) == LOCK_REFUSED)
        lm_raise(3, 900, name);  // 资源忙(%s加锁超时): the lock timed out
}

void recycle_table(int32_t db, ObjInfo& info) {
    int32_t t = info.obj_id, schema = info.schema_id;
    const char* name = info.obj_name;
    if (using_table(db, t)) lm_raise(3, ERR_TABLE_USED, name);
    // The trigger text rewrite of a later flashback must be there.
    if (!replace_trigger_str) lm_raise(3, ERR_NO_SUPPORT);
    invalidate_depend_objs(db, OBJ_TABLE, t, ddl_timeout, true, true, true);
    lock_table_object(db, t, name);
    notify_at_commit(db, t, NOTICE_CLOSE, 0, nullptr);
    bool reg_modify = false;
    if (auto* o = (LMDBObj*)cache_get_obj(db, t); o && o->obj_type == OBJ_TABLE) {
        reg_modify = ((Table*)o)->reg_modify != 0;
        close_table((Table*)o, 0);
    }
    remove_fk_constraints(db, t);
    // A binned table keeps what it needs to come back whole: its routines
    // and sequences, and the types of its object and collection columns
    // (DROP TYPE is refused while the binned table holds one, as for a
    // live table; PURGE removes every dependency with the table).
    List* keep = lappendi(lappendi(lappendi(nullptr, OBJ_PROCEDURE), OBJ_SEQUENCE), OBJ_UDT);
    remove_depend(db, t, keep);

    char* rname = mc_strdup(curr_mem(), "");
    int32_t owner = info.user_id, auto_parti = 0;
    {
        Table* st = sys("SYS_TABLES");
        LMVar tv = int_key(t), sv = int_key(schema);
        CScan scan(db, st, "TABLE_ID", &tv, true);
        scan.add_key("SCHEMA_ID", &sv);
        if (scan.begin() && scan.next()) {
            rname = recycle_name_of(&scan);
            auto_parti = get_field_i4(&scan, "AUTO_PARTI_TYPE");
            owner = get_field_i4(&scan, "USER_ID");
            rename_row(&scan, st, "TABLE_NAME", rname);
        }
    }
    if (auto_parti) {
        // Inserts into an automatically partitioned table hold this lock
        // shared: the drop waits until none is in flight.
        uint64_t ext = 0xC000000000000000ull | (uint64_t)(uint32_t)db << 32 | (uint32_t)t;
        glock(ext, LOCK_X, -1);
        gunlock(ext, LOCK_X);
    }
    rename_obj(db, t, rname, true);
    reg_recycle_info(db, owner, t, t, KIND_TABLE, schema, name, rname, "YES", "YES");
    each_row(db, "SYS_CONSTRAINTS", "TABLE_ID", t,
             [](CScan* s, Table* st) { rename_row(s, st, "CONS_NAME", recycle_name_of(s)); });
    for (const char* parts : {"SYS_PARTIS", "SYS_SUBPARTIS"})
        each_row(db, parts, "TABLE_ID", t, [&](CScan*, Table*) {
            reg_recycle_info(db, info.user_id, t, t, KIND_PARTI, schema, name, rname, "NO", "NO");
        });
    each_row(db, "SYS_TRIGGERS", "OBJ_ID", t, [&](CScan* s, Table* st) {
        int32_t trig = get_field_i4(s, "TRIG_ID");
        char* tname = get_field_str(s, "TRIG_NAME");
        char* trname = recycle_name_of(s);
        reg_recycle_info(db, info.user_id, trig, t, KIND_TRIGGER, schema, tname ? tname : "", trname, "NO", "NO");
        rename_row(s, st, "TRIG_NAME", trname);
        rename_obj(db, trig, trname, true);
    });
    {
        Table* ss = sys("SYS_SYNONYMS");
        LMVar nv = str_key(name);
        CScan scan(db, ss, "TARG_NAME", &nv, false);
        if (scan.begin())
            while (scan.next()) {
                int32_t syno = get_field_i4(&scan, "SYNO_ID");
                close_synonym(db, syno);
                notify_at_commit(db, syno, NOTICE_SYNONYM, 0, nullptr);
            }
    }
    each_row(db, "SYS_INDEXES", "TABLE_ID", t, [&](CScan* s, Table* st) {
        int32_t ix = get_field_i4(s, "INDEX_ID");
        char* iname = get_field_str(s, "INDEX_NAME");
        char* irname = recycle_name_of(s);
        if (get_field_i4(s, "PARTI_TYPE"))
            each_row(db, "SYS_IDX_PARTIS", "INDEX_ID", ix, [&](CScan*, Table*) {
                reg_recycle_info(db, info.user_id, ix, t, KIND_IDX_PARTI, schema, iname, irname, "NO", "NO");
            });
        if (get_field_i4(s, "SUBPARTI_TYPE"))
            each_row(db, "SYS_IDX_SUBPARTIS", "INDEX_ID", ix, [&](CScan*, Table*) {
                reg_recycle_info(db, info.user_id, ix, t, KIND_IDX_SUBPARTI, schema, iname, irname, "NO", "NO");
            });
        reg_recycle_info(db, info.user_id, ix, t, KIND_INDEX, schema, iname ? iname : "", irname, "NO", "YES");
        rename_row(s, st, "INDEX_NAME", irname);
    });
    unreg_statis(db, t);
    send_capture(MODI_DROP_TABLE, schema, t, reg_modify);
}

void drop_user_recycle_objs(int32_t db, int32_t user_id) { remove_entries(db, "USER_ID", user_id); }
void drop_schema_recycle_objs(int32_t db, int32_t schema_id) { remove_entries(db, "SCHEMA_ID", schema_id); }
void drop_db_recycle_objs(int32_t db) { remove_entries(db, nullptr, 0); }

void purge_tab(int32_t db, int32_t user, int32_t schema, const char* name) {
    Entry e = find_entry(db, user, schema, name, false);
    if (!e.id) lm_raise(3, ERR_TAB_NO_EXIST, name);
    bool flag = reg_modify_of(db, e.id);
    // By its recycle name: synonyms of the former name stay.
    purge_one(db, schema, e.id, e.rname);
    send_capture(MODI_PURGE, schema, e.id, flag);
}

void purge_index(int32_t db, int32_t user, int32_t schema, const char* name) {
    const char* dot = strrchr(name, '.');
    if (!dot) lm_raise(3, ERR_IDX_TAB_NAME, name);
    char* table = mc_strdup(curr_mem(), name);
    table[dot - name] = 0;
    const char* index = dot + 1;
    Entry e = find_entry(db, user, schema, table, false);
    if (!e.id) lm_raise(3, ERR_TAB_NO_EXIST, table);
    bool flag = reg_modify_of(db, e.id);
    int32_t ix = 0;
    {
        LMVar tv = int_key(e.id), nv = str_key(index), kv = int_key(KIND_INDEX), uv = int_key(user),
              sv = int_key(schema);
        CScan scan(db, sys("SYS_RECYCLEBIN"), "RELATEDOBJ_ID", &tv, true);
        scan.add_key(recycle_named(index) ? "RECYCLE_NAME" : "OBJECT_NAME", &nv);
        scan.add_key("OBJECT_TYPE", &kv);
        scan.add_key("USER_ID", &uv);
        scan.add_key("SCHEMA_ID", &sv);
        if (scan.begin() && scan.next()) {
            ix = get_field_i4(&scan, "OBJECT_ID");
            scan.remove();
        }
    }
    if (!ix) lm_raise(3, ERR_IDX_NO_EXIST, index);
    recyclebin_drop_index(db, ix);
    send_capture(MODI_PURGE, schema, e.id, flag);
}

void purge_curuser_all_obj(int32_t db, int32_t user, bool from_recyclebin) {
    struct Row {
        int32_t id, schema;
        char* name;
    };
    List* binned = nullptr;
    {
        LMVar uv = int_key(user);
        CScan scan(db, sys("SYS_TABLES"), "USER_ID", &uv, false);
        List* ids = nullptr;
        if (scan.begin())
            while (scan.next()) ids = lappendi(ids, get_field_i4(&scan, "TABLE_ID"));
        for (List* c = ids; c; c = c->next) {
            LMVar ov = int_key(c->datum.ival), kv = int_key(KIND_TABLE);
            CScan rs(db, sys("SYS_RECYCLEBIN"), "OBJECT_ID", &ov, false);
            rs.add_key("OBJECT_TYPE", &kv);
            if (!rs.begin() || !rs.next()) continue;
            auto* r = (Row*)mc_alloc0(curr_mem(), sizeof(Row));
            r->id = c->datum.ival;
            r->schema = get_field_i4(&rs, "SCHEMA_ID");
            r->name = get_field_str(&rs, "OBJECT_NAME");
            binned = lappend(binned, r);
        }
    }
    for (List* c = binned; c; c = c->next) {
        auto* r = (Row*)c->datum.ptr;
        audit_purge(db, user, r->schema, r->name, from_recyclebin ? 67 : 68);
        // By its former name: synonyms of the schema naming it go too.
        purge_one(db, r->schema, r->id, r->name);
    }
}

void purge_curdb_all_obj(int32_t db, int32_t user) {
    if (user != SYSDBA_ID) {
        uint64_t mask = ADMIN_BITS;
        if (!check_auth(db, user, 0, 0, &mask)) lm_raise(3, ERR_NO_AUTH);
    }
    List* users = nullptr;
    {
        CScan scan(db, sys("SYS_USERS"), nullptr, nullptr, false);
        if (scan.begin())
            while (scan.next())
                if (!get_field_bool(&scan, "IS_ROLE")) users = lappendi(users, get_field_i4(&scan, "USER_ID"));
    }
    for (List* c = users; c; c = c->next) purge_curuser_all_obj(db, c->datum.ival, false);
}

void flashback_table(int32_t db, int32_t user, int32_t schema, const char* name, const char* new_name) {
    // The new name goes into trigger texts after ON: it must read back as
    // itself there.
    if (new_name && !plain_name(new_name)) lm_raise(3, ERR_TAB_NAME_ERR);  // 表名错误
    if (!replace_trigger_str) lm_raise(3, ERR_NO_SUPPORT);
    Entry e = find_entry(db, 0, schema, name, true);
    if (!e.id) lm_raise(3, ERR_TAB_NO_EXIST, name);
    const char* former = recycle_named(name) ? e.name : name;
    // Put back when the statement ends, whatever happens.
    CurrentSwitch as_table(db, schema, user);
    lock_table_object(db, e.id, name);
    if (auto* o = (LMDBObj*)cache_get_obj(db, e.id); o && o->obj_type == OBJ_TABLE) close_table((Table*)o, 0);
    if (!sys_check_auth(db, user, 0, schema, 0, OBJ_TABLE, ACTION_CREATE)) lm_raise(3, ERR_NO_AUTH);
    const char* target = new_name ? new_name : former;
    {
        LMVar nv = str_key(target), sv = int_key(schema);
        CScan scan(db, sys("SYS_TABLES"), "TABLE_NAME", &nv, false);
        scan.add_key("SCHEMA_ID", &sv);
        if (scan.begin() && scan.next()) lm_raise(3, ERR_TAB_EXIST, target);
    }
    {
        Table* st = sys("SYS_TABLES");
        LMVar tv = int_key(e.id), sv = int_key(schema);
        CScan scan(db, st, "TABLE_ID", &tv, true);
        scan.add_key("SCHEMA_ID", &sv);
        if (!scan.begin() || !scan.next()) lm_raise(3, ERR_TAB_NO_EXIST, target);
        Record* r = copy_current_row(&scan);
        set_field_str(r, st, "TABLE_NAME", target);
        set_field_bool(r, st, "VALID", 1);
        scan.update(r);
    }
    rename_obj(db, e.id, target, false);
    // Triggers: named by the hexadecimal part of their recycle names, their
    // texts rewritten to say so (and the table's new name after ON).
    {
        LMVar tv = int_key(e.id), kv = int_key(KIND_TRIGGER);
        CScan scan(db, sys("SYS_RECYCLEBIN"), "RELATEDOBJ_ID", &tv, false);
        scan.add_key("OBJECT_TYPE", &kv);
        if (scan.begin())
            while (scan.next()) {
                char* rn = get_field_str(&scan, "RECYCLE_NAME");
                if (!recycle_named(rn)) continue;
                const char* tname = rn + 4;
                int32_t trig = get_field_i4(&scan, "OBJECT_ID");
                char* old_name = get_field_str(&scan, "OBJECT_NAME");
                each_row(db, "SYS_TRIGGERS", "TRIG_ID", trig, [&](CScan* s, Table* st) {
                    char* text = get_field_clob(s, "DEFINE");
                    if (text && old_name) text = replace_trigger_str(text, old_name, tname, 0);
                    if (text && new_name) text = replace_trigger_str(text, former, new_name, 1);
                    Record* r = copy_current_row(s);
                    set_field_bool(r, st, "VALID", 1);
                    if (text) set_field_clob1(r, st, "DEFINE", text);
                    set_field_str(r, st, "TRIG_NAME", tname);
                    s->update(r);
                });
                rename_obj(db, trig, tname, false);
            }
    }
    each_row(db, "SYS_INDEXES", "TABLE_ID", e.id, [](CScan* s, Table* st) {
        char* n = get_field_str(s, "INDEX_NAME");
        if (recycle_named(n)) rename_row(s, st, "INDEX_NAME", n + 4);
    });
    each_row(db, "SYS_CONSTRAINTS", "TABLE_ID", e.id, [](CScan* s, Table* st) {
        char* n = get_field_str(s, "CONS_NAME");
        if (recycle_named(n)) rename_row(s, st, "CONS_NAME", n + 4);
    });
    remove_recycle_obj(db, e.id);
    Table* t = open_table(db, target, LOCK_IX, ddl_timeout);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, target);
    send_capture(MODI_FLASHBACK, schema, e.id, t->reg_modify != 0);
}
