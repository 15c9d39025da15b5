// CREATE [OR REPLACE] [FORCE] VIEW (ddl_view.h): the query is analysed once,
// to check it and to learn its columns; the view is stored as the text of
// its statement with one column row per output column and the dependencies
// of what it reads. FORCE keeps a view whose query does not analyse, marked
// invalid, without column rows or dependencies.
//
// Runs in the DDL frame under the database DDL lock; a new view also holds
// its own object lock to the end of the transaction.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_view.h"

#include <cstdio>
#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/id.h"
#include "catalog/notice_at_commit.h"
#include "catalog/registry.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "catalog/temp_table.h"
#include "catalog/view.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/auth_chk.h"
#include "sql/dispatch.h"
#include "sql/gram_support.h"
#include "sql/node_print.h"
#include "sql/parse_entry.h"
#include "sql/plan.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "transaction/lock.h"

namespace {

enum {
    E_SAME_NAME = 364,        // 同名%s对象%s已存在
    E_NO_FROM = 955,          // 视图的查询语句缺乏from子句
    E_OTHER_DB = 989,         // 视图引用了其它数据库中的对象%s
    E_SYS_OBJ = 1001,         // 不能更改或删除系统%s对象%s
    E_TOO_MANY_ALIAS = 1043,  // 字段别名个数太多
    E_LOCAL_TEMP = 1245,      // 不允许使用本地临时表%s
    E_CHECK_SUBQUERY = 1267,  // 具有CHECK OPTION选项的视图不支持子查询过滤表达式
    E_VIEW_INVALID = 894,     // 视图%s被标识为失效
    FLAG_REPLACE = 0x1,
    FLAG_FORCE = 0x2,
    OPTION_CHECK = 2,
    AUDIT_CLASS_VIEW = 7,
    ACTION_CREATE = 10,
    ACTION_ALTER = 26,
    NOTICE_RELOAD = 26,
    MODI_CREATE = 8,
    MODI_REPLACE = 9,
    NAME_PART_MAX = 128,
};

uint64_t db_ddl_lock(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }

char* copy_part(MemCtx* m, const char* p, size_t len) {
    auto* c = (char*)mc_alloc(m, (uint32_t)len + 1);
    memcpy(c, p, len);
    c[len] = 0;
    return c;
}

struct ViewName {
    int32_t schema;
    const char* schema_text;  // the schema as written, or null
    char* name;               // the bare name (current context)
};

// [first.][schema.]name, each part shorter than 128 bytes; a named schema
// must exist. The length is checked before any part is copied.
ViewName split_view_name(int32_t db, const char* text) {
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
    MemCtx* m = curr_mem();
    ViewName v{curr_thd()->schema_id, nullptr, copy_part(m, parts[n - 1], lens[n - 1])};
    if (n >= 2) {
        char* schema = copy_part(m, parts[n - 2], lens[n - 2]);
        v.schema = get_schema_id(db, schema);
        if (v.schema <= 0) lm_raise(3, SCHEMA_NOT_EXIST, schema);  // 模式%s不存在
        v.schema_text = schema;
    }
    return v;
}

void audit_step(int32_t db, int32_t schema, const char* name) {
    Thd* t = curr_thd();
    if (!enable_audit || t->compiling_objs || sys_state != 1) return;
    int64_t mode = find_audit_def(db, t->user_id, 0, AUDIT_CLASS_VIEW);
    if (mode) audit_reg(AUDIT_CLASS_VIEW, db, schema, 0, name, OBJ_VIEW, ACTION_CREATE, mode);
}

bool check_auth(int32_t db, int32_t id, int32_t schema, int32_t owner, int32_t action) {
    Thd* t = curr_thd();
    return sys_check_auth && sys_check_auth(db, t->user_id, id, schema, owner, OBJ_VIEW, action);
}

// The object a FROM item reads belongs to the view's database, or is a
// system object.
void check_obj_db(int32_t db, LMDBObj* o) {
    if (!o || o->db_id == db || o->is_sys) return;
    char* schema = get_schema_name(o->db_id, o->schema_id);
    char full[2 * NAME_PART_MAX + 2];
    snprintf(full, sizeof full, "%s.%s", schema ? schema : "", o->name ? o->name : "");
    lm_raise(3, E_OTHER_DB, full);  // 视图引用了其它数据库中的对象%s
}

void check_view_member(int32_t db, Relation* r) {
    if (!r) return;
    switch ((int)r->tag) {
    case 202: check_obj_db(db, (LMDBObj*)r->object); break;
    case 203:
    case 205:
        check_view_member(db, r->left);
        check_view_member(db, r->right);
        break;
    case 204:
        if (r->from_view) check_obj_db(db, (LMDBObj*)r->object);
        if (r->subq) {
            for (List* c = r->subq->from; c; c = c->next) check_view_member(db, (Relation*)c->datum.ptr);
            check_view_member(db, r->subq->setop);
        }
        break;
    default: break;
    }
}

bool has_subquery(Query* q) {
    if (!q) return false;
    if (q->sublinks || q->pulled_sublinks) return true;
    return false;
}

// The analysis of the query (steps a to f), run with the target schema
// current; returns the analysed query. The session's schema comes back on
// every exit.
Query* analyse_view_query(ViewStmt* s, int32_t schema) {
    Thd* t = curr_thd();
    struct SchemaSwitch {
        Thd* t;
        int32_t saved;
        ~SchemaSwitch() { t->schema_id = saved; }
    } guard{t, t->schema_id};
    t->schema_id = schema;
    SelectStmt* sel = s->query;
    // The analysis reads a query without FROM from DUAL; the rule is about
    // what was written.
    bool no_from = sel->op == SETOP_NONE && !sel->from;
    Query* q = sel->op != SETOP_NONE ? parse_setop(nullptr, sel, PREPARE_VIEW_BODY, nullptr)
                                     : parse_select(nullptr, sel, PREPARE_VIEW_BODY, nullptr);
    if (no_from) lm_raise(3, E_NO_FROM);
    if (s->option == OPTION_CHECK && has_subquery(q)) lm_raise(3, E_CHECK_SUBQUERY);
    if (const char* tmp = check_local_temp_table(q)) lm_raise(3, E_LOCAL_TEMP, tmp);
    check_access_auth(q);
    // The written column names, completed from the query's outputs.
    int32_t na = length(s->cols), nt = length(q->targets);
    if (na > nt) lm_raise(3, E_TOO_MANY_ALIAS);
    int32_t pos = 0;
    for (List* c = q->targets; c; c = c->next, pos++) {
        if (pos < na) continue;
        const char* n = get_expr_name((Expr*)c->datum.ptr, true);
        char buf[32];
        if (!n || !*n) {
            snprintf(buf, sizeof buf, "#COL%d", pos + 1);
            n = buf;
        }
        s->cols = lappend(s->cols, make_ident(mc_strdup(curr_mem(), n)));
    }
    chk_view_filed_aliase(s);
    return q;
}

}  // namespace

void ddl_cre_view(ViewStmt* s) {
    Thd* t = curr_thd();
    DdlFrame frame;
    int32_t db = t->db_id;
    ViewName vn = split_view_name(db, s->name);
    audit_step(db, vn.schema, s->name);
    glock(db_ddl_lock(db), LOCK_X, -1);

    bool replace = false;
    ObjInfo same = get_obj_info_nosyo(db, vn.schema, vn.name);
    if (same.obj_type == OBJ_VIEW) {
        if (same.is_sys) lm_raise(3, E_SYS_OBJ, "View", vn.name);
        if (!(s->mode & FLAG_REPLACE)) {
            lm_raise(s->if_not_exists ? 1 : 3, E_SAME_NAME, obj_type_name(OBJ_VIEW), vn.name);
            frame.commit();
            return;
        }
        if (!check_auth(db, same.obj_id, same.schema_id, same.user_id, ACTION_ALTER)) lm_raise(3, ERR_NO_AUTH);
        invalidate_depend_objs(db, OBJ_VIEW, same.obj_id, ddl_timeout, true, true, false);
        notify_at_commit(db, same.obj_id, NOTICE_RELOAD, 0, nullptr);
        if (auto* o = (LMDBObj*)cache_get_obj(db, same.obj_id); o && o->obj_type == OBJ_VIEW) close_view((View*)o);
        set_view_status(db, same.obj_id, false);
        replace = true;
    } else if (same.obj_type != 0) {
        lm_raise(s->if_not_exists ? 1 : 3, E_SAME_NAME, obj_type_name(same.obj_type), vn.name);
        frame.commit();
        return;
    } else {
        ObjInfo sys = get_obj_info_nosyo(1, 1, vn.name);
        if (sys.obj_type != 0 && sys.is_sys) lm_raise(3, E_SAME_NAME, obj_type_name(sys.obj_type), vn.name);
        if (Table* tmp = find_temp_table(db, vn.schema, vn.name); tmp && tmp->temp_type == TEMP_LOCAL)
            lm_raise(3, OBJ_EXIST, vn.name);  // 同名对象%s已存在
        if (!check_auth(db, 0, vn.schema, 0, ACTION_CREATE)) lm_raise(3, ERR_NO_AUTH);
    }

    // A user's own schema that has no row yet is made now.
    if (!schema_exists(db, vn.schema)) {
        const char* sname = vn.schema_text ? vn.schema_text : get_user_name(db, vn.schema);
        create_schema(db, sname, vn.schema, true, false, nullptr, 0);
    }

    Query* q = nullptr;
    try {
        q = analyse_view_query(s, vn.schema);
    } catch (LMEx1& e) {
        if (!(s->mode & FLAG_FORCE) || e.level > 3 || e.idx == E_CHECK_SUBQUERY || e.idx == E_LOCAL_TEMP) throw;
        if (t->err_level > 1) clear_thd_error();
        q = nullptr;
    }
    bool valid = q != nullptr;

    // The stored text names the view as the catalog does.
    char* written = s->name;
    s->name = vn.name;
    char* text = strof((Node*)s);
    s->name = written;

    if (q) {
        for (List* c = q->from; c; c = c->next) check_view_member(db, (Relation*)c->datum.ptr);
        check_view_member(db, q->setop);
    }
    int32_t owner = vn.schema == t->user_id ? t->user_id : get_schema_owner(db, vn.schema);

    int32_t id;
    if (replace) {
        id = replace_view_def(db, owner, vn.schema, vn.name, text, s->option, valid, s->comment);
        invalidate_depend_objs(db, OBJ_VIEW, id, ddl_timeout, true, true, false);
        remove_depend(db, id);
        delete_view_column_infos(db, id);
        // The grants on the view, its columns' too, go with the old text.
        remove_acls(db, id, OBJ_VIEW);
    } else {
        id = alloc_oid(db);
        glock(view_obj_lock_id(db, id), LOCK_X, -1);
        reg_view_def(db, owner, vn.schema, id, vn.name, text, s->option, valid, s->comment);
    }
    if (q) {
        if (s->cols) reg_view_column_infos(db, id, s->cols, q->targets);
        reg_proc_depend_items(db, collect_access_auth(curr_mem(), q), OBJ_VIEW, owner, id);
    }
    modi_send_ddl(replace ? MODI_REPLACE : MODI_CREATE, db, vn.schema, OBJ_VIEW, id, text, nullptr, false);
    if (t->err_level > 1) clear_thd_error();
    frame.commit();
}

void ddl_cre_mview(CreateMViewStmt* m) {
    auto* v = makeNode(ViewStmt, T_ViewStmt);
    v->name = m->name;
    v->cols = m->cols;
    v->query = m->query;
    v->comment = m->comment;
    ddl_cre_view(v);
}

void recompile_view(int db, const char* name) {
    Thd* t = curr_thd();
    ObjInfo info = get_obj_info(db, 0, name);
    if (info.obj_type != OBJ_VIEW) lm_raise(3, ERR_VIEW_NO_EXIST, name);  // 视图%s不存在
    if (!check_auth(db, info.obj_id, info.schema_id, info.user_id, ACTION_ALTER)) lm_raise(3, ERR_NO_AUTH);
    // The dependency step takes the view's object lock in X (one lock id
    // serves every catalog object, view_obj_lock_id's), which waits for
    // every statement holding the view in S: the cached view is freed
    // below only once no session can be using it.
    close_depend_objs(db, OBJ_VIEW, info.obj_id, ddl_timeout, true, true, 0);
    if (auto* o = (LMDBObj*)cache_get_obj(db, info.obj_id); o && o->obj_type == OBJ_VIEW) close_view((View*)o);

    Table* sys = get_sys_table(0, "SYS_VIEWS");
    if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_VIEWS");
    LMVar key{};
    set_i4(&key, info.obj_id);
    CScan scan(db, sys, "VIEW_ID", &key, false);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_VIEW_NO_EXIST, name);
    int32_t schema = get_field_i4(&scan, "SCHEMA_ID");
    int32_t owner = get_field_i4(&scan, "USER_ID");
    char* text = get_field_clob(&scan, "DEFINE");

    bool valid = true;
    {
        struct Identity {
            Thd* t;
            int32_t schema, user;
            ~Identity() {
                t->schema_id = schema;
                t->user_id = user;
            }
        } back{t, t->schema_id, t->user_id};
        try {
            List* stmts = parse_str(text ? text : "", false, 0);
            Node* first = stmts ? (Node*)stmts->datum.ptr : nullptr;
            if (!first || nodeTag(first) != T_ViewStmt) lm_raise(3, E_VIEW_INVALID, name);
            auto* vs = (ViewStmt*)first;
            remove_depend(db, info.obj_id);
            t->user_id = owner;
            t->schema_id = schema;
            SelectStmt* sel = vs->query;
            if (sel->wait == 0 || sel->wait == -2) sel->wait = ddl_timeout > 0 ? (ddl_timeout + 999) / 1000 : -1;
            Query* q = sel->op != SETOP_NONE ? parse_setop(nullptr, sel, PREPARE_VIEW_BODY, nullptr)
                                             : parse_select(nullptr, sel, PREPARE_VIEW_BODY, nullptr);
            if (const char* tmp = check_local_temp_table(q)) lm_raise(3, E_LOCAL_TEMP, tmp);
            delete_view_column_infos(db, info.obj_id);
            rereg_view_column_infos(db, info.obj_id, vs, q->targets);
            reg_proc_depend_items(db, collect_access_auth(curr_mem(), q), OBJ_VIEW, owner, info.obj_id);
        } catch (LMEx1& e) {
            if (e.level > 3) throw;
            valid = false;
        }
    }
    set_view_status(db, info.obj_id, valid);
}
