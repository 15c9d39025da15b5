// COMMENT ON (ddl_comment.h): the COMMENTS column of the catalogue row of a
// database, schema, table, column, routine, sequence, view, trigger,
// snapshot, package, type or job, in the DDL frame. An empty comment clears
// the column.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_comment.h"

#include <cstring>

#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "catalog/registry.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/raw_nodes.h"
#include "types/core/lmvar.h"

namespace {

enum {
    E_NO_TABLE_NAME = 515,  // 未指定表名
    E_NO_OBJECT = 438,      // 对象%s不存在
    ACTION_ALTER = 26,
    NAME_PART_MAX = 128,
    SYSTEM_DB = 1,
};

// The objects that take a comment: their catalogue table, the name column
// searched, the id column of the right check (none: the type's right), and
// whether the name may carry a schema.
struct Commented {
    int32_t type;
    const char* table;
    const char* name_col;
    const char* id_col;
    bool in_schema;
};
const Commented commented[] = {
    {OBJ_DATABASE, "SYS_DATABASES", "DB_NAME", nullptr, false},
    {OBJ_SCHEMA, "SYS_SCHEMAS", "SCHEMA_NAME", "SCHEMA_ID", false},
    {OBJ_TABLE, "SYS_TABLES", "TABLE_NAME", "TABLE_ID", true},
    {OBJ_PROCEDURE, "SYS_PROCEDURES", "PROC_NAME", "PROC_ID", true},
    {OBJ_SEQUENCE, "SYS_SEQUENCES", "SEQ_NAME", "SEQ_ID", true},
    {OBJ_VIEW, "SYS_VIEWS", "VIEW_NAME", "VIEW_ID", true},
    {OBJ_TRIGGER, "SYS_TRIGGERS", "TRIG_NAME", "TRIG_ID", true},
    {OBJ_MVIEW, "SYS_SNAPSHOTS", "SNAPSHOT_NAME", "SNAPSHOT_ID", true},
    {OBJ_PACKAGE, "SYS_PACKAGES", "PACK_NAME", "PACK_ID", true},
    {OBJ_UDT, "SYS_TYPES", "TYPE_NAME", "TYPE_ID", true},
    {OBJ_JOB, "SYS_JOBS", "JOB_NAME", nullptr, false},
};

bool may(int32_t id, int32_t schema, int32_t owner, int32_t type) {
    Thd* t = curr_thd();
    return sys_check_auth && sys_check_auth(t->db_id, t->user_id, id, schema, owner, type, ACTION_ALTER);
}

// The name split at its dots into at most max parts, each shorter than 128
// bytes (5043 beyond max, naming the first part); the parts' count.
int split(const char* text, char* parts[3], int max) {
    int n = 0;
    for (const char* p = text;;) {
        const char* dot = strchr(p, '.');
        size_t l = dot ? (size_t)(dot - p) : strlen(p);
        if (n == max) {
            char* first = parts[0];
            lm_raise(3, OBJ_NAME_ERR, first);  // 对象名%s错误
        }
        if (l >= NAME_PART_MAX) lm_raise(3, NAME_TOO_LONG, (int)NAME_PART_MAX);  // 名字超长(超过%d字节)
        parts[n] = (char*)mc_alloc(curr_mem(), (uint32_t)l + 1);
        memcpy(parts[n], p, l);
        parts[n++][l] = 0;
        if (!dot) return n;
        p = dot + 1;
    }
}

Table* sys_table(const char* name) {
    Table* t = get_sys_table(0, name);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);
    return t;
}

int32_t schema_of(int32_t db, const char* name) {
    int32_t id = get_schema_id(db, name);
    if (id <= 0) lm_raise(3, SCHEMA_NOT_EXIST, name);  // 模式%s不存在
    return id;
}

// The comment as stored: an empty one clears the column.
void put_comment(Record* rec, Table* sys, const char* text) {
    set_field_dbstr(rec, sys, "COMMENTS", text && *text ? text : nullptr);
}

void comment_column(int32_t db, const char* name, const char* text) {
    Thd* t = curr_thd();
    char* parts[3] = {};
    int n = split(name, parts, 3);
    if (n < 2) lm_raise(3, E_NO_TABLE_NAME);
    int32_t schema = n == 3 ? schema_of(db, parts[0]) : t->schema_id;
    const char* table = parts[n - 2];
    const char* column = parts[n - 1];
    ObjInfo info = get_obj_info(db, schema, table);
    if (info.obj_type != OBJ_TABLE) lm_raise(3, ERR_TAB_NO_EXIST, table);  // 表或视图%s不存在
    if (!may(info.obj_id, info.schema_id, info.user_id, OBJ_TABLE)) lm_raise(3, ERR_NO_AUTH);
    Table* sys = sys_table("SYS_COLUMNS");
    LMVar tv{}, cv{};
    set_i4(&tv, info.obj_id);
    SetRef(&cv, column, (uint32_t)strlen(column));
    CScan scan(db, sys, "TABLE_ID", &tv, true);
    scan.add_key("COL_NAME", &cv);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_FIELD_NO_EXIST, column);  // 字段%s不存在
    Record* rec = new_record(sys);
    put_comment(rec, sys, text);
    scan.update(rec);
}

}  // namespace

void ddl_comment(CommentStmt* s) {
    Thd* t = curr_thd();
    DdlFrame frame;
    int32_t db = t->db_id;
    const char* name = s->name ? s->name : "";
    if (s->kind == OBJ_FIELD) {
        comment_column(db, name, s->text);
        frame.commit();
        return;
    }
    char* parts[3] = {};
    int n = split(name, parts, 2);
    const Commented* c = nullptr;
    for (const Commented& e : commented)
        if (e.type == s->kind) c = &e;
    if (!c) lm_raise(3, ERR_NO_SUPPORT);
    if (!c->in_schema && n > 1) lm_raise(3, OBJ_NAME_ERR, name);
    int32_t schema = n > 1 ? schema_of(db, parts[0]) : t->schema_id;
    const char* bare = parts[n - 1];
    if (c->type == OBJ_DATABASE) {
        if (db != SYSTEM_DB) lm_raise(3, ERR_NEED_SYS_DB);  // 当前操作必须在系统库中进行
        if (!may(0, 0, 0, OBJ_DATABASE)) lm_raise(3, ERR_NO_AUTH);
    } else if (c->type == OBJ_JOB) {
        if (!may(0, 0, 0, OBJ_JOB)) lm_raise(3, ERR_NO_AUTH);
    }
    Table* sys = sys_table(c->table);
    LMVar nv{}, sv{};
    SetRef(&nv, bare, (uint32_t)strlen(bare));
    // Databases are found among all databases, the rest in this one.
    CScan scan(c->type == OBJ_DATABASE ? -1 : db, sys, c->name_col, &nv, true);
    if (c->in_schema) {
        set_i4(&sv, schema);
        scan.add_key("SCHEMA_ID", &sv);
    }
    if (!scan.begin() || !scan.next()) {
        if (c->type == OBJ_DATABASE) lm_raise(3, ERR_DB_NO_EXIST, bare);  // 数据库%s不存在
        lm_raise(3, E_NO_OBJECT, name);  // 对象%s不存在
    }
    if (c->id_col) {
        int32_t id = get_field_i4(&scan, c->id_col);
        int32_t owner = get_field_i4(&scan, "USER_ID");
        if (!may(id, c->type == OBJ_SCHEMA ? 0 : schema, owner, c->type)) lm_raise(3, ERR_NO_AUTH);
    }
    Record* rec = new_record(sys);
    put_comment(rec, sys, s->text);
    scan.update(rec);
    frame.commit();
}
