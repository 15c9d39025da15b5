// CREATE, ALTER and DROP DOMAIN (ddl_domain.h). A domain is one SYS_DOMAINS
// row: a base type with an optional default, a NOT NULL flag and one
// optional CHECK, the default and the CHECK kept as SQL text. Both texts are
// analysed against the domain's type before they are stored: the default
// must cast to it, the CHECK must be a condition on the domain's value,
// written VALUE.
//
// CREATE serialises on the database DDL lock; ALTER and DROP lock the
// domain and its dependants through the dependency walk.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_domain.h"

#include <cstring>
#include <new>

#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cscan.h"
#include "catalog/constraint.h"
#include "catalog/depend.h"
#include "catalog/domain.h"
#include "catalog/id.h"
#include "catalog/notice_at_commit.h"
#include "catalog/registry.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/temp_table.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/analyse_int.h"
#include "sql/dispatch.h"
#include "sql/exec/eval.h"
#include "sql/exec/tab_scan.h"
#include "sql/gram_gen.h"
#include "sql/node_print.h"
#include "sql/row_scan.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "storage/row.h"
#include "transaction/lock.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum {
    E_SAME_NAME = 364,      // 同名%s对象%s已存在
    E_CONS_TWICE = 921,     // 约束%s重复定义
    E_CONS_CLASH = 1014,    // 约束%s与约束%s相冲突
    E_BAD_DEFAULT = 1015,   // DEFAULT值表达式错误
    E_BAD_CHECK = 1016,     // 值检查表达式错误
    E_HAS_DEFAULT = 1017,   // DOMAIN%s已有默认值
    E_NO_CONS = 1021,       // DOMAIN%s无名字为%s的约束
    E_DEPENDS = 1022,       // 存在依赖DOMAIN%s的对象
    E_NO_DOMAIN = 1023,     // DOMAIN%s不存在
    E_LOCK_TIMEOUT = 874,   // 资源忙(加锁超时)
    AUDIT_CLASS_DOMAIN = 30,
    ACTION_CREATE = 10,
    ACTION_ALTER = 26,
    ACTION_DROP = 32,
    NOTICE_RELOAD = 26,
    NOTICE_CLOSE = 32,
    NAME_PART_MAX = 128,
    SYS_DOMAINS_COLS = 15,
};

uint64_t db_ddl_lock(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }
uint64_t obj_lock(int32_t db, int32_t id) { return 0x2000000000000000ull | (uint64_t)(uint32_t)db << 32 | (uint32_t)id; }

Table* domains_tab() {
    Table* t = get_sys_table(0, "SYS_DOMAINS");
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_DOMAINS");
    return t;
}

Record* domains_rec() {
    auto* rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * SYS_DOMAINS_COLS));
    rec->col_num = SYS_DOMAINS_COLS;
    return rec;
}

void audit_step(int32_t db, const char* name, int32_t action) {
    Thd* t = curr_thd();
    if (!enable_audit || t->compiling_objs || sys_state != 1) return;
    int64_t mode = find_audit_def(db, t->user_id, 0, AUDIT_CLASS_DOMAIN);
    if (mode) audit_reg(AUDIT_CLASS_DOMAIN, db, 0, 0, name, OBJ_DOMAIN, action, mode);
}

bool may(int32_t db, int32_t schema, int32_t action) {
    Thd* t = curr_thd();
    return sys_check_auth && sys_check_auth(db, t->user_id, 0, schema, 0, OBJ_DOMAIN, action);
}

bool ascii_eq(const char* a, const char* b) {
    for (;; a++, b++) {
        int x = (unsigned char)*a, y = (unsigned char)*b;
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
        if (!x) return true;
    }
}

// Whether the default analyses and casts to the domain's type. Errors of
// statement level count as "no"; the recorded one is cleared.
bool check_domain_def_val(TType* type, int32_t len, Node* expr) {
    try {
        Query* q = make_query(nullptr, 0);
        Expr* e = parse_expr(q, expr);
        return e && cast_expr(q, e, type, len) != nullptr;
    } catch (LMEx1& e) {
        if (e.level > 3) throw;
        clear_thd_error();
        return false;
    }
}

// Whether the condition is a boolean one over the domain's value, analysed
// over a one-column pseudo table whose column is VALUE.
bool check_domain_chk_cons(int32_t db, TType* type, int32_t len, const char* text) {
    Table* tmp = alloc_table(db, curr_thd()->schema_id, 0, "DOMAIN_TMP_TABLE", false);
    struct Free {
        Table* t;
        ~Free() { free_table(t); }
    } guard{tmp};
    tmp->field_num = 1;
    tmp->fields = (Field*)mc_alloc0(tmp->head.mem, (uint32_t)(sizeof(Field) * 2));
    Field& f = tmp->fields[0];
    f.name = (char*)"VALUE";
    f.type = type;
    f.type_name = (char*)type->name;
    f.scale = len;
    bool ok = parse_check_val(curr_mem(), tmp, text) != nullptr;
    if (!ok && curr_thd()->err_level <= 3) clear_thd_error();
    return ok;
}

// [first.][schema.]name: the schema (the session's without one) and the
// bare name.
int32_t split_name(int32_t db, const char* text, char** bare, const char** schema_text) {
    const char* parts[3] = {};
    size_t lens[3] = {};
    int n = 0;
    for (const char* p = text;;) {
        const char* dot = strchr(p, '.');
        size_t l = dot ? (size_t)(dot - p) : strlen(p);
        if (l >= NAME_PART_MAX) lm_raise(3, NAME_TOO_LONG, (int)NAME_PART_MAX);  // 名字超长(超过%d字节)
        if (n == 3) lm_raise(3, OBJ_NAME_ERR, text);                             // 对象名%s错误
        parts[n] = p;
        lens[n++] = l;
        if (!dot) break;
        p = dot + 1;
    }
    auto copy = [](const char* p, size_t l) {
        auto* c = (char*)mc_alloc(curr_mem(), (uint32_t)l + 1);
        memcpy(c, p, l);
        c[l] = 0;
        return c;
    };
    *bare = copy(parts[n - 1], lens[n - 1]);
    *schema_text = nullptr;
    if (n < 2) return curr_thd()->schema_id;
    char* schema = copy(parts[n - 2], lens[n - 2]);
    int32_t id = get_schema_id(db, schema);
    if (id <= 0) lm_raise(3, SCHEMA_NOT_EXIST, schema);  // 模式%s不存在
    *schema_text = schema;
    return id;
}

// The domain of an ALTER or DROP (1023 when there is none).
Domain find_domain(int32_t db, const char* name) {
    Domain d = get_domain(db, name, false);
    if (!d.domain_id) lm_raise(3, E_NO_DOMAIN, name);
    return d;
}

// One column declared with the domain.
struct DomainCol {
    int32_t table;
    int32_t col;
};

// The columns declared with the domain (DomainCol, current context), the
// deleted ones left out.
List* domain_columns(int32_t db, int32_t domain_id) {
    Table* cols = get_sys_table(0, "SYS_COLUMNS");
    if (!cols) return nullptr;
    LMVar v{};
    set_i4(&v, domain_id);
    CScan scan(db, cols, "DOMAIN_ID", &v, false);
    List* out = nullptr;
    if (scan.begin())
        while (scan.next()) {
            if (get_field_bool(&scan, "DELETED")) continue;
            auto* c = (DomainCol*)mc_alloc0(curr_mem(), sizeof(DomainCol));
            c->table = get_field_i4(&scan, "TABLE_ID");
            c->col = get_field_i4(&scan, "COL_NO");
            out = lappend(out, c);
        }
    return out;
}

// The tables of those columns, locked exclusively within ddl_timeout, so
// no session reads or writes them until the change is committed.
void lock_tables(int32_t db, List* cols) {
    for (List* c = cols; c; c = c->next) {
        auto* dc = (DomainCol*)c->datum.ptr;
        if (glock(table_obj_lock_id(db, dc->table), LOCK_X, ddl_timeout) == LOCK_REFUSED) lm_raise(3, E_LOCK_TIMEOUT);
    }
}

// The cached descriptors of those tables are closed here and on the other
// nodes: the next use loads them with the changed domain.
void reload_tables(int32_t db, List* cols) {
    for (List* c = cols; c; c = c->next) {
        auto* dc = (DomainCol*)c->datum.ptr;
        if (Table* inst = get_temp_table(db, dc->table)) close_table(inst, 0);
        auto* obj = (LMDBObj*)cache_get_obj(db, dc->table);
        if (obj && obj->obj_type == OBJ_TABLE) close_table((Table*)obj, 0);
        notify_at_commit(db, dc->table, NOTICE_RELOAD, 0, nullptr);
    }
}

// SET NOT NULL: no stored row of a column declared with the domain may hold
// NULL (16005 naming the first such column).
void check_no_nulls(int32_t db, List* cols) {
    for (List* c = cols; c; c = c->next) {
        auto* dc = (DomainCol*)c->datum.ptr;
        Table* t = open_table(db, dc->table, LOCK_X);
        if (!t || dc->col < 0 || dc->col >= t->field_num) continue;
        if (col_has_null(t, dc->col)) lm_raise(3, ERR_NULL_VAL, t->fields[dc->col].name);  // 字段%s不能取空值
    }
}

}  // namespace

void ddl_create_domain(CreateDomainStmt* s) {
    Thd* t = curr_thd();
    DdlFrame frame;
    int32_t db = t->db_id;
    audit_step(db, s->name, ACTION_CREATE);
    char* name = nullptr;
    const char* schema_text = nullptr;
    int32_t schema = split_name(db, s->name, &name, &schema_text);
    glock(db_ddl_lock(db), LOCK_X, -1);
    if (!may(db, schema, ACTION_CREATE)) lm_raise(3, ERR_NO_AUTH);
    if (!schema_exists(db, schema)) {
        const char* sname = schema_text ? schema_text : get_user_name(db, schema);
        create_schema(db, sname, schema, true, false, nullptr, 0);
    }
    int32_t owner = schema == t->user_id ? t->user_id : get_schema_owner(db, schema);

    Table* sys = domains_tab();
    {
        CScan scan(db, sys, nullptr, nullptr, false);
        if (scan.begin()) {
            while (scan.next()) {
                char* other = get_field_str(&scan, "DOMAIN_NAME");
                if (!other || !ascii_eq(other, name)) continue;
                if (s->global || get_field_bool(&scan, "IS_GLOBAL") || get_field_i4(&scan, "SCHEMA_ID") == schema)
                    lm_raise(3, E_SAME_NAME, "DOMAIN", s->name);
            }
        }
    }
    int32_t id = alloc_oid(db);
    glock(obj_lock(db, id), LOCK_X, -1);

    int32_t len = -1;
    TType* type = s->type ? parse_typenam(db, s->type, &len) : nullptr;
    if (!type) lm_raise(3, ERR_TYPE_NO_EXIST, s->type && s->type->name ? s->type->name : "");  // 数据类型%s不存在

    bool seen_null = false, seen_not_null = false, seen_default = false, seen_check = false;
    char *def_text = nullptr, *check_text = nullptr, *check_name = nullptr;
    for (List* c = s->constraints; c; c = c->next) {
        auto* k = (ConstraintDef*)c->datum.ptr;
        switch (k->kind) {
        case CONSTR_NULL:
            if (seen_null) lm_raise(3, E_CONS_TWICE, "NULL");
            if (seen_not_null) lm_raise(3, E_CONS_CLASH, "NULL", "NOT NULL");
            seen_null = true;
            break;
        case CONSTR_NOTNULL:
            if (seen_not_null) lm_raise(3, E_CONS_TWICE, "NOT NULL");
            if (seen_null) lm_raise(3, E_CONS_CLASH, "NOT NULL", "NULL");
            seen_not_null = true;
            break;
        case CONSTR_DEFAULT:
            if (seen_default) lm_raise(3, E_CONS_TWICE, "DEFAULT");
            seen_default = true;
            // DEFAULT NULL is no default.
            if (k->expr) {
                if (!check_domain_def_val(type, len, k->expr)) lm_raise(3, E_BAD_DEFAULT);
                def_text = strof(k->expr);
            }
            break;
        case CONSTR_CHECK:
            if (seen_check) lm_raise(3, E_CONS_TWICE, "CHECK_VAL");
            seen_check = true;
            check_text = k->expr ? strof(k->expr) : nullptr;
            if (!check_text || !check_domain_chk_cons(db, type, len, check_text)) lm_raise(3, E_BAD_CHECK);
            check_name = k->name ? k->name : (char*)"CHK_VAL";
            break;
        default: break;
        }
    }

    Record* rec = domains_rec();
    set_field_i4(rec, sys, "DB_ID", db);
    set_field_i4(rec, sys, "DOMAIN_ID", id);
    set_field_i4(rec, sys, "SCHEMA_ID", schema);
    set_field_i4(rec, sys, "USER_ID", owner);
    set_field_str(rec, sys, "DOMAIN_NAME", name);
    set_field_str(rec, sys, "TYPE_NAME", s->type->name);
    set_field_i4(rec, sys, "PRECI_SCALE", s->type->typmod);
    set_field_bool(rec, sys, "VARYING", s->type->varying ? 1 : 0);
    set_field_bool(rec, sys, "NOTNULL", seen_not_null ? 1 : 0);
    if (def_text) set_field_str(rec, sys, "DEF_VAL", def_text);
    if (check_text) {
        set_field_str(rec, sys, "CONS_NAME", check_name);
        set_field_str(rec, sys, "CHECK_VAL", check_text);
    }
    if (s->comment) set_field_dbstr(rec, sys, "COMMENTS", s->comment);
    set_field_bool(rec, sys, "IS_GLOBAL", s->global ? 1 : 0);
    set_field_bool(rec, sys, "IS_SYS", 0);
    insert_cata_row(sys, rec);
    reg_obj_info(db, owner, schema, id, name, OBJ_DOMAIN, false);
    frame.commit();
}

void ddl_alter_domain(AlterDomainStmt* s) {
    Thd* t = curr_thd();
    DdlFrame frame;
    int32_t db = t->db_id;
    audit_step(db, s->name, ACTION_ALTER);
    Domain d = find_domain(db, s->name);
    if (!may(db, d.schema_id, ACTION_ALTER)) lm_raise(3, ERR_NO_AUTH);
    close_depend_objs(db, OBJ_DOMAIN, d.domain_id, -1, true, true, false);
    notify_at_commit(db, d.domain_id, NOTICE_RELOAD, 0, nullptr);
    List* cols = domain_columns(db, d.domain_id);
    lock_tables(db, cols);

    Table* sys = domains_tab();
    LMVar key{};
    set_i4(&key, d.domain_id);
    CScan scan(db, sys, "DOMAIN_ID", &key, true);
    if (!scan.begin() || !scan.next()) lm_raise(3, E_NO_DOMAIN, s->name);
    char* type_name = get_field_str(&scan, "TYPE_NAME");
    int32_t len = get_field_i4(&scan, "PRECI_SCALE");
    TType* type = type_name ? get_type(type_name) : nullptr;
    if (!type) lm_raise(3, ERR_TYPE_NO_EXIST, type_name ? type_name : "");
    bool has_default = !cata_test_null(&scan, "DEF_VAL");
    Record* rec = domains_rec();
    switch (s->action) {
    case 1:
        if (has_default) lm_raise(3, E_HAS_DEFAULT, s->name);
        if (!s->def || !check_domain_def_val(type, len, s->def)) lm_raise(3, E_BAD_DEFAULT);
        set_field_str(rec, sys, "DEF_VAL", strof(s->def));
        break;
    case 2:
        if (!has_default) lm_raise(3, E_BAD_DEFAULT);
        set_field_str(rec, sys, "DEF_VAL", nullptr);
        break;
    case 3:
        // The rows already stored in columns of the domain must be free of
        // NULLs before the flag is set over them.
        check_no_nulls(db, cols);
        set_field_bool(rec, sys, "NOTNULL", 1);
        break;
    case 4: set_field_bool(rec, sys, "NOTNULL", 0); break;
    case 5: {
        ConstraintDef* k = s->constraint;
        char* text = k && k->expr ? strof(k->expr) : nullptr;
        if (!text || !check_domain_chk_cons(db, type, len, text)) lm_raise(3, E_BAD_CHECK);
        set_field_str(rec, sys, "CONS_NAME", k->name ? k->name : "CHK_VAL");
        set_field_str(rec, sys, "CHECK_VAL", text);
        break;
    }
    case 6: {
        char* cons = get_field_str(&scan, "CONS_NAME");
        if (!cons || !s->cons_name || !ascii_eq(cons, s->cons_name))
            lm_raise(3, E_NO_CONS, s->name, s->cons_name ? s->cons_name : "");
        set_field_str(rec, sys, "CONS_NAME", nullptr);
        set_field_str(rec, sys, "CHECK_VAL", nullptr);
        break;
    }
    case 7: {
        int32_t user = s->owner ? get_user_id(db, s->owner) : 0;
        if (user == 0) lm_raise(3, ERR_USER_NO_EXIST, s->owner ? s->owner : "");  // 用户%s不存在
        set_field_i4(rec, sys, "USER_ID", user);
        set_field_i4(rec, sys, "SCHEMA_ID", user);
        break;
    }
    default: frame.commit(); return;
    }
    scan.update(rec);
    reload_tables(db, cols);
    frame.commit();
}

void ddl_drop_domain(DropDomainStmt* s) {
    Thd* t = curr_thd();
    DdlFrame frame;
    int32_t db = t->db_id;
    audit_step(db, s->name, ACTION_ALTER);
    Domain d = find_domain(db, s->name);
    if (!may(db, d.schema_id, ACTION_DROP)) lm_raise(3, ERR_NO_AUTH);
    invalidate_depend_objs(db, OBJ_DOMAIN, d.domain_id, ddl_timeout, true, true, true);
    notify_at_commit(db, d.domain_id, NOTICE_CLOSE, 0, nullptr);
    Table* sys = domains_tab();
    LMVar key{};
    set_i4(&key, d.domain_id);
    CScan scan(db, sys, "DOMAIN_ID", &key, true);
    if (!scan.begin() || !scan.next()) lm_raise(3, E_NO_DOMAIN, s->name);
    // The grammar leaves the CASCADE token in the behaviour word.
    bool cascade = s->behavior == TK_CASCADE || s->behavior == 1;
    if (!cascade && check_depend(db, d.domain_id)) lm_raise(3, E_DEPENDS, s->name);
    // With CASCADE the columns keep the base type they were created with.
    List* cols = domain_columns(db, d.domain_id);
    lock_tables(db, cols);
    scan.remove();
    delete_obj_info(db, d.domain_id);
    reload_tables(db, cols);
    frame.commit();
}
