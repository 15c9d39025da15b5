// The catalog updaters of CREATE TABLE, ALTER TABLE and the owner change:
// each finds the SYS_TABLES or SYS_COLUMNS row, sets only the columns to
// change in a copy of it and writes it back. They change the catalog only;
// the statement closes or reloads the cached descriptor and notifies the
// other nodes. Also the readers that need no opened table.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>
#include <initializer_list>

#include "capture/modi.h"
#include "catalog/notice_at_commit.h"
#include "charset/charset.h"
#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cata_seams.h"
#include "catalog/cscan.h"
#include "catalog/ddl_seams.h"
#include "catalog/ident.h"
#include "catalog/registry.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/table_seams.h"
#include "catalog/sequence.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "transaction/lock_mode.h"
#include "types/string/strconv.h"
#include "types/core/lmvar.h"
#include "cluster/ddl_notice.h"

namespace {

enum {
    ERR_SYS_TABLE = 402,    // 不能更改系统表%s
    ERR_TEMP_TABLE = 403,   // 不能更改临时表%s
    ERR_FILE_TABLE = 410,   // 不能更改文件表或虚拟表或函数表
    ERR_SAME_NAME = 929,    // 用户%s已拥有同名%s的%s对象
    ACTION_ALTER = 26,
    MODI_CHG_OWNER = 9,
    NOTICE_RELOAD = 26,
    // scan_get_field_no returns this when no row matches. It is negative, so it cannot be mistaken
    // for a column number, which starts at 0 in change_col_name.
    NO_COLUMN = -100,
};

// The system table is looked up under database 0, whichever database the caller works on. A
// missing one is raised at level 3, and callers use the result without a null check, so this must
// not come back empty.
Table* sys(const char* name) {
    Table* t = get_sys_table(0, name);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);  // 表或视图%s不存在
    return t;
}

// Rewrites every row of table with key = id (and the extra key) by set;
// false when no row matched.
template <typename Set>
bool update_rows(int32_t db, const char* table, const char* key, int32_t id, const char* key2, LMVar* v2, bool first,
                 Set set) {
    Table* s = sys(table);
    LMVar v{};
    set_i4(&v, id);
    // The last argument opens the scan for change, which scan.update below relies on; the plain
    // readers in this file pass false.
    CScan scan(db, s, key, &v, true);
    // Without key2 the value v2 is not looked at, so callers pass null for both.
    if (key2) scan.add_key(key2, v2);
    if (!scan.begin()) return false;
    bool any = false;
    while (scan.next()) {
        // The copy carries over the columns that set does not touch. The scan still shows the
        // stored values while set runs, so a callback can read the old value from it and write the
        // new one to r.
        Record* r = copy_current_row(&scan);
        set(r, s, &scan);
        scan.update(r);
        any = true;
        // With first the work ends after one row, for keys that name a single row; otherwise each
        // matching row is rewritten.
        if (first) break;
    }
    return any;
}

// CScan and update_rows take the address of a key, so callers keep the result in a local that
// outlives the scan.
LMVar int_var(int32_t i) {
    LMVar v{};
    set_i4(&v, i);
    return v;
}

// Only answers the question; each caller has to raise ERR_NO_AUTH itself, and must do so before it
// writes a row.
bool may_alter(int32_t db, const ObjInfo& info) {
    return sys_check_auth(db, curr_thd()->user_id, info.obj_id, info.schema_id, info.user_id, OBJ_TABLE, ACTION_ALTER);
}

// The registered table of a (schema.)name in the current schema (191).
ObjInfo table_info(int32_t db, const char* name) {
    ObjInfo info = get_obj_info(db, 0, name);
    // An object of another type under this name is reported in the same way as a missing table.
    if (info.obj_type != OBJ_TABLE) lm_raise(3, ERR_TAB_NO_EXIST, name);
    return info;
}

// A null leaves the column as it is in r. That suits the zeroed row of reg_attr; in alt_attr,
// where r is a copy of the stored row, skipping would keep the old collator or default, so it sets
// those columns directly.
void set_optional_str(Record* r, Table* s, const char* col, const char* v) {
    if (v) set_field_str(r, s, col, v);
}

}  // namespace

bool reg_attr(int32_t db, int32_t table_id, const char* name, int32_t col_no, int32_t domain_id, const char* type_name,
              int32_t scale, bool varying, bool not_null, bool serial, int32_t serial_id, char timestamp_t,
              const char* collator, const char* def_val, const char* comment, int8_t on_null) {
    Table* s = sys("SYS_COLUMNS");
    // One zeroed block holds the record head and room for CATA_ROW_MAX_COLS values, so a column
    // not set below stays zero. col_num has to agree with the size allocated here.
    Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + CATA_ROW_MAX_COLS * sizeof(LMVar)));
    r->col_num = CATA_ROW_MAX_COLS;
    // The column takes a string, so the single character gets a terminator: 'x' becomes {'x', 0}.
    char ts[2] = {timestamp_t, 0};
    set_field_i4(r, s, "DB_ID", db);
    set_field_i4(r, s, "TABLE_ID", table_id);
    set_field_str(r, s, "COL_NAME", name);
    set_field_i4(r, s, "COL_NO", col_no);
    set_field_i4(r, s, "DOMAIN_ID", domain_id);
    set_field_str(r, s, "TYPE_NAME", type_name);
    set_field_i4(r, s, "SCALE", scale);
    set_field_bool(r, s, "VARYING", varying);
    set_field_bool(r, s, "NOT_NULL", not_null);
    set_field_bool(r, s, "IS_SERIAL", serial);
    set_field_i4(r, s, "SERIAL_ID", serial_id);
    set_field_str(r, s, "TIMESTAMP_T", ts);
    set_optional_str(r, s, "COLLATOR", collator);
    set_optional_str(r, s, "DEF_VAL", def_val);
    set_field_i1(r, s, "ON_NULL", on_null);
    // A null or empty comment leaves COMMENTS unset in the new row.
    if (comment && *comment) {
        // Catalog texts are UTF-8; a comment arrives in the session's set.
        Thd* thd = curr_thd();
        const CharSet* from = thd && thd->client_charset ? (const CharSet*)thd->client_charset : nullptr;
        int n = 0;
        // Character sets are compared by address. The text is stored unconverted when there is no
        // session, when the session names no set, or when it already uses this very set.
        if (from && from != &lm_charset_utf8_general_ci)
            comment = strconv(curr_mem(), from, &lm_charset_utf8_general_ci, comment, 0, &n);
        set_field_str(r, s, "COMMENTS", comment);
    }
    insert_cata_row(s, r);
    return true;
}

bool alt_attr(int32_t db, int32_t table_id, const char* name, int32_t col_no, int32_t domain_id, const char* type_name,
              int32_t scale, bool varying, bool not_null, bool serial, int32_t serial_id, char timestamp_t,
              const char* collator, const char* def_val) {
    // The row is found by table id and column number, not by name, so the name can be changed by
    // the same call.
    LMVar c = int_var(col_no);
    update_rows(db, "SYS_COLUMNS", "TABLE_ID", table_id, "COL_NO", &c, true, [&](Record* r, Table* s, CScan* scan) {
        // The old sequence is dropped while its id can still be read from the stored row; the new
        // SERIAL_ID replaces it below. This happens even if the column stays serial, so serial_id
        // must name a different sequence from the old one.
        if (get_field_bool(scan, "IS_SERIAL")) cata_drop_serial(db, get_field_i4(scan, "SERIAL_ID"));
        char ts[2] = {timestamp_t, 0};
        set_field_str(r, s, "COL_NAME", name);
        set_field_str(r, s, "TYPE_NAME", type_name);
        set_field_i4(r, s, "DOMAIN_ID", domain_id);
        set_field_i4(r, s, "SCALE", scale);
        set_field_bool(r, s, "VARYING", varying);
        set_field_bool(r, s, "NOT_NULL", not_null);
        set_field_bool(r, s, "IS_SERIAL", serial);
        set_field_i4(r, s, "SERIAL_ID", serial_id);
        set_field_str(r, s, "TIMESTAMP_T", ts);
        set_field_str(r, s, "COLLATOR", collator);
        set_field_str(r, s, "DEF_VAL", def_val);
    });
    return true;
}

void clr_attr_domain_id(int32_t db, int32_t table_id, int32_t col_no) {
    LMVar c = int_var(col_no);
    // Passing false for first clears each row that matches. drop_table removes a column's domain
    // dependency only for a DOMAIN_ID above 0, so a cleared column is passed over there.
    update_rows(db, "SYS_COLUMNS", "TABLE_ID", table_id, "COL_NO", &c, false,
                [](Record* r, Table* s, CScan*) { set_field_i4(r, s, "DOMAIN_ID", 0); });
}

void set_table_field_num(int32_t db, int32_t table_id, int32_t count) {
    // A count below 1 asks for the number to be taken from the catalog. It is reset first because
    // the loop adds to it: with -1 passed and five column rows, the result is 5, where counting on
    // from -1 would give 4.
    if (count < 1) {
        count = 0;
        LMVar v = int_var(table_id);
        CScan scan(db, sys("SYS_COLUMNS"), "TABLE_ID", &v, false);
        if (scan.begin())
            while (scan.next()) count++;
    }
    // The block above has ended, and its reading scan with it, before this update starts.
    update_rows(db, "SYS_TABLES", "TABLE_ID", table_id, nullptr, nullptr, true,
                [count](Record* r, Table* s, CScan*) { set_field_i4(r, s, "FIELD_NUM", count); });
}

void set_table_name(int32_t db, int32_t table_id, const char* name) {
    update_rows(db, "SYS_TABLES", "TABLE_ID", table_id, nullptr, nullptr, true,
                [name](Record* r, Table* s, CScan*) { set_field_str(r, s, "TABLE_NAME", name); });
    // The name is stored in both catalog tables, so both rows change together; otherwise the
    // registry and the table's own row would disagree.
    update_rows(db, "SYS_OBJECTS", "OBJ_ID", table_id, nullptr, nullptr, true,
                [name](Record* r, Table* s, CScan*) { set_field_str(r, s, "OBJ_NAME", name); });
    note_name_change(db);
}

void set_synonym_targets(int32_t db, int32_t schema_id, const char* old_name, int32_t new_schema,
                         const char* new_name) {
    // Fetched directly rather than through sys(), so a catalog without this table means there are
    // no synonyms to move, not an error.
    Table* syn = get_sys_table(0, "SYS_SYNONYMS");
    if (!syn) return;
    LMVar nv{}, sv = int_var(schema_id);
    SetRef(&nv, old_name, (uint32_t)strlen(old_name));
    CScan scan(db, syn, "TARG_NAME", &nv, true);
    // Both name and schema must match, so synonyms for a table of the same name in another schema
    // keep their target.
    scan.add_key("TARG_SCHE_ID", &sv);
    if (!scan.begin()) return;
    while (scan.next()) {
        int32_t syno = get_field_i4(&scan, "SYNO_ID");
        Record* r = copy_current_row(&scan);
        set_field_i4(r, syn, "TARG_SCHE_ID", new_schema);
        set_field_str(r, syn, "TARG_NAME", new_name);
        scan.update(r);
        // Every node drops its resolved copy and resolves the new target.
        if (syno) {
            // The local copy is closed at once, while the notice to the other nodes is tied to the
            // commit, since the changed row does not count before then.
            close_synonym(db, syno);
            notify_at_commit(db, syno, NOTICE_RELOAD, 0, nullptr);
        }
    }
}

void set_table_online(int32_t db, const char* name, bool online) {
    ObjInfo info = table_info(db, name);
    if (!may_alter(db, info)) lm_raise(3, ERR_NO_AUTH);  // 权限不够
    // The row is searched by the resolved schema and bare name from info, because the name
    // argument may carry a schema prefix.
    LMVar sv = int_var(info.schema_id);
    LMVar nv{};
    SetRef(&nv, info.obj_name, (uint32_t)strlen(info.obj_name));
    Table* s = sys("SYS_TABLES");
    CScan scan(db, s, "TABLE_NAME", &nv, true);
    scan.add_key("SCHEMA_ID", &sv);
    // If no row is found the call ends without an error, unlike set_slow_modify, which raises one.
    if (!scan.begin() || !scan.next()) return;
    Record* r = copy_current_row(&scan);
    set_field_bool(r, s, "ONLINE", online);
    scan.update(r);
}

void set_parti_online(int32_t db, const char* name, const char* parti, bool online) {
    ObjInfo info = table_info(db, name);
    if (!may_alter(db, info)) lm_raise(3, ERR_NO_AUTH);  // 权限不够
    LMVar tv = int_var(info.obj_id);
    LMVar pv{};
    SetRef(&pv, parti ? parti : "", parti ? (uint32_t)strlen(parti) : 0);
    Table* s = sys("SYS_PARTIS");
    CScan scan(db, s, "TABLE_ID", &tv, true);
    scan.add_key("PARTI_NAME", &pv);
    // The name matches exactly, whatever the catalog's text comparison.
    bool found = false;
    // found is tested before scan.next(), so the loop stops with the scan still on the matching
    // row, the one copied and updated below. A null parti matches nothing.
    if (scan.begin())
        while (!found && scan.next()) {
            char* n = get_field_str(&scan, "PARTI_NAME");
            found = n && parti && strcmp(n, parti) == 0;
        }
    // This has to come before the copy: after a failed search the scan has no current row to take.
    if (!found) lm_raise(3, ERR_PART_EXIST, parti ? parti : "");  // 分区%s不存在
    // The cached descriptor keeps its state until the table is next loaded.
    Record* r = copy_current_row(&scan);
    set_field_bool(r, s, "ONLINE", online);
    scan.update(r);
}

void set_table_acl(int32_t db, int32_t table_id, bool set, int32_t mask) {
    update_rows(db, "SYS_TABLES", "TABLE_ID", table_id, nullptr, nullptr, true, [=](Record* r, Table* s, CScan* scan) {
        int32_t old = get_field_i4(scan, "ACL_MASK");
        // Other bits are kept. With old = 5 and mask = 6, setting gives 5 | 6 = 7 and clearing
        // gives 5 & ~6 = 1.
        set_field_i4(r, s, "ACL_MASK", set ? old | mask : old & ~mask);
    });
}

void set_slow_modify(int32_t db, const char* name, bool flag) {
    ObjInfo info = table_info(db, name);
    if (!may_alter(db, info)) lm_raise(3, ERR_NO_AUTH);
    if (!update_rows(db, "SYS_TABLES", "TABLE_ID", info.obj_id, nullptr, nullptr, true,
                     [flag](Record* r, Table* s, CScan*) { set_field_bool(r, s, "SLOW_MODIFY", flag); }))
        lm_raise(3, ERR_TAB_NO_EXIST, name);
}

void set_cache_heap_data(int32_t db, const char* name, List* columns) {
    Thd* thd = curr_thd();
    // The audit entry is made before the table is opened or any right is checked, so refused
    // attempts are recorded too.
    if (enable_audit && sys_state == 1 && thd->user_id >= 0)
        if (int64_t setting = find_audit_def(db, thd->user_id, 0, 6))
            audit_reg(6, db, 0, 0, name, OBJ_TABLE, ACTION_ALTER, setting);
    Table* t = open_table(db, name, LOCK_NONE, -1);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);
    if (t->head.is_sys) lm_raise(3, ERR_SYS_TABLE, name);
    if (t->temp_type == TEMP_LOCAL) lm_raise(3, ERR_TEMP_TABLE, name);
    if (t->org_kind > 1) lm_raise(3, ERR_FILE_TABLE);
    // Built from the open descriptor so that may_alter can be used without another registry
    // lookup. The values are positional: schema, owner, object id, name, type; a change in the
    // order of ObjInfo's members must be followed here.
    ObjInfo info{t->head.schema_id, t->head.owner_id, t->head.obj_id, t->head.name, OBJ_TABLE, false, 0, false};
    if (!may_alter(db, info)) lm_raise(3, ERR_NO_AUTH);
    XString key;
    // Builds the comma-separated list, so columns a and b give "a,b" if std_name leaves them
    // unchanged. An unknown column raises before anything is written to the catalog.
    for (List* c = columns; c; c = c->next) {
        const char* col = (const char*)c->datum.ptr;
        if (get_field_no(t, col) < 0) lm_raise(3, ERR_FIELD_NO_EXIST, col);  // 字段%s不存在
        if (c != columns) key += ",";
        key += std_name(curr_mem(), col);
    }
    // With no columns the text is null, not an empty string, and that null is what replaces the
    // stored key.
    char* text = columns ? key.tostr() : nullptr;
    if (!update_rows(db, "SYS_TABLES", "TABLE_ID", t->head.obj_id, nullptr, nullptr, true,
                     [text](Record* r, Table* s, CScan*) { set_field_str(r, s, "CACHE_HASH_KEY", text); }))
        lm_raise(3, ERR_TAB_NO_EXIST, name);
}

bool chg_table_owner(int32_t db, const char* name, const char* user) {
    int32_t new_owner = get_user_id(db, user);
    if (new_owner == 0) lm_raise(3, ERR_USER_NO_EXIST, user);  // 用户%s不存在
    // The target is the schema that bears the user's name, and its id need not equal the user's
    // id; the two are compared further down.
    int32_t schema = get_schema_id(db, user);
    if (schema < 1) lm_raise(3, SCHEMA_NOT_EXIST, user);  // 模式%s不存在
    char* sname = nullptr;
    const char* tname = split_schema_name(name, &sname);
    // The bare name is looked up in the target schema, and an object of any type there blocks the
    // move. A table that is already in that schema finds itself and is refused too.
    ObjInfo there = get_obj_info_nosyo(db, schema, tname);
    if (there.obj_type) lm_raise(3, ERR_SAME_NAME, user, tname, obj_type_name(there.obj_type));
    ObjInfo info = table_info(db, name);
    // A user's own schema is made the first time a table is moved to it.
    if (schema == new_owner && !(schema_exists && schema_exists(db, schema)) && create_schema)
        create_schema(db, user, schema, true, false, nullptr, 0);
    // The keys hold the old schema id and the name, which is how the rows are still stored until
    // the loop below rewrites them.
    LMVar nv{}, ov = int_var(info.schema_id);
    SetRef(&nv, info.obj_name, (uint32_t)strlen(info.obj_name));
    for (const char* tab : {"SYS_TABLES", "SYS_OBJECTS"}) {
        Table* s = sys(tab);
        // The two tables differ only in what the name column is called; the schema key and the
        // columns to set are the same.
        CScan scan(db, s, !strcmp(tab, "SYS_TABLES") ? "TABLE_NAME" : "OBJ_NAME", &nv, true);
        scan.add_key("SCHEMA_ID", &ov);
        // Goes on to the next table, so finding nothing in SYS_TABLES does not keep SYS_OBJECTS
        // from being changed.
        if (!scan.begin()) continue;
        while (scan.next()) {
            Record* r = copy_current_row(&scan);
            set_field_i4(r, s, "USER_ID", new_owner);
            set_field_i4(r, s, "SCHEMA_ID", schema);
            scan.update(r);
        }
    }
    cache_adj_obj(db, info.schema_id, info.obj_name, schema);
    // The name now stands for an object of the new schema: plans that found
    // it free there (and went to a public synonym) look again.
    note_name_change(db);
    // The same name is passed twice because only the schema of the target changes.
    set_synonym_targets(db, info.schema_id, info.obj_name, schema, info.obj_name);
    // Harmless when absent: GRANT is refused, so the table has no object privilege to move.
    acl_chg_obj_owner(db, info.user_id, new_owner, info.obj_id, OBJ_TABLE);
    // Opened by id, since the name as given may no longer lead to the table after the move.
    Table* t = open_table(db, info.obj_id, LOCK_NONE);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);
    if (t->reg_modify) {
        Thd* thd = curr_thd();
        // The event carries info.schema_id, the schema the table had before the move.
        modi_send_ddl(MODI_CHG_OWNER, db, info.schema_id, OBJ_TABLE, info.obj_id, thd->sql_text ? thd->sql_text : "",
                      nullptr, true);
    }
    return true;
}

// Returns "schema.table", for example "hr.emp", or null when the id has no row. If one part cannot
// be read it is left blank, but the dot stays.
char* get_table_name(int32_t db, int32_t table_id) {
    LMVar v = int_var(table_id);
    CScan scan(db, sys("SYS_TABLES"), "TABLE_ID", &v, false);
    if (!scan.begin() || !scan.next()) return nullptr;
    char* tname = get_field_str(&scan, "TABLE_NAME");
    char* sname = get_schema_name(db, get_field_i4(&scan, "SCHEMA_ID"));
    XString out;
    out += sname ? sname : "";
    out += ".";
    out += tname ? tname : "";
    return out.tostr();
}

// Reads the catalog, so no opened table is needed. The column name must not be null, as its length
// is taken at once.
int32_t scan_get_field_no(int32_t db, int32_t table_id, const char* column) {
    LMVar tv = int_var(table_id), cv{};
    SetRef(&cv, column, (uint32_t)strlen(column));
    CScan scan(db, sys("SYS_COLUMNS"), "TABLE_ID", &tv, false);
    scan.add_key("COL_NAME", &cv);
    if (!scan.begin() || !scan.next()) return NO_COLUMN;
    return get_field_i4(&scan, "COL_NO");
}

// Changes the descriptor in memory only; the catalog row is altered separately, by alt_attr for
// instance.
void change_col_name(Table* t, int32_t col_no, const char* name) {
    // Valid numbers run from 0 to field_num - 1, so a table of three columns accepts 0, 1 and 2;
    // anything else is ignored without an error.
    if (!t || col_no < 0 || col_no >= t->field_num) return;
    // The old name stays in the table's pool: a reader may still hold it.
    t->fields[col_no].name = mc_strdup(t->head.mem, name);
    t->head.change_time = sys_time_us;
}
