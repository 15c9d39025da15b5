// Views: compilation, columns, the catalog rows and opening (see view.h for
// the states and invariants).
//
// Locks: opening takes the view's cluster-wide object lock first (the
// caller's mode, kept to the transaction's end), then the database's
// node-local catalog load lock in X while a view is read from SYS_VIEWS and
// compiled; the cache is looked at again under the load lock.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "catalog/vpd_policy.h"
#include "catalog/view.h"

#include <cstdio>
#include <cstring>

#include "catalog/bootstrap.h"
#include "catalog/cache.h"
#include "catalog/ddl_recv.h"
#include "catalog/cscan.h"
#include "catalog/registry.h"
#include "catalog/sys_tables.h"
#include "catalog/table.h"
#include "catalog/temp_table.h"
#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "procedural/trigger.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/event.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/expr_walk.h"
#include "sql/gram_support.h"
#include "sql/node_copy.h"
#include "sql/parse_entry.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "sql/thd_identity.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"

namespace {

enum {
    E_SYNTAX = 90,
    E_VIEW_NO_EXIST = 206,
    E_VIEW_COL_DUP = 493,     // 视图字段名%s重复
    E_VIEW_INVALID = 894,     // 视图%s被标识为失效
    E_RES_BUSY = 900,         // 资源忙(%s加锁超时)
    E_VIEW_LOCK = 901,        // 打开视图%s过程中加锁超时
    E_TOO_MANY_ALIAS = 1043,  // 字段别名个数太多
    E_LOCAL_TEMP = 1245,      // 不允许使用本地临时表%s
};
constexpr int32_t VIEW_WORK_MEM_TAG = 109;

int fold(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

bool alias_eq(const char* a, const char* b) {
    if (!g_cata_caps) return strcmp(a, b) == 0;
    for (;; a++, b++) {
        if (fold((unsigned char)*a) != fold((unsigned char)*b)) return false;
        if (!*a) return true;
    }
}

const char* ident_name(void* p) { return p ? ((Ident*)p)->name : nullptr; }

// The thread's database, schema, user and character set, restored on every
// exit.
struct OwnerSwitch {
    Thd* t;
    int32_t db, schema, user;
    const CharSet* cs;
    OwnerSwitch(int32_t new_db, int32_t new_schema, int32_t new_user)
        : t(curr_thd()), db(t->db_id), schema(t->schema_id), user(t->user_id), cs(t->charset) {
        if (new_db != db || !t->charset) bind_thd_db(new_db);
        t->schema_id = new_schema;
        t->user_id = new_user;
    }
    ~OwnerSwitch() {
        t->db_id = db;
        t->schema_id = schema;
        t->user_id = user;
        t->charset = (CharSet*)cs;
    }
};

// The current memory context, restored on every exit.
struct MemSwitch {
    Thd* t;
    MemCtx* saved;
    explicit MemSwitch(MemCtx* m) : t(curr_thd()), saved(t->curr_mem) { t->curr_mem = m; }
    ~MemSwitch() { t->curr_mem = saved; }
};

// A private context for an analysis whose tree is thrown away.
struct WorkMem {
    MemCtx* m;
    WorkMem() : m(create_bin_mem(curr_mem(), 8192, false, VIEW_WORK_MEM_TAG)) {}
    ~WorkMem() {
        clr_bin_mem_context(m);
        mc_free(m);
    }
};

Query* analyse_body(Query* parent, SelectStmt* sel) {
    return sel->op != SETOP_NONE ? parse_setop(parent, sel, PREPARE_VIEW_BODY, nullptr)
                                 : parse_select(parent, sel, PREPARE_VIEW_BODY, nullptr);
}

// Whether a reference reads the same base column as the target reference
// (a join's column followed to the side that gives it).
int8_t same_column(Expr* e, void* target, void*) {
    if (e->tag != T_ExprField) return -1;
    auto* f = (ExprField*)e;
    if (f->rel && f->rel->tag == T_RSubJoin) {
        Expr* base = get_orig_expr(e);
        if (base && base->tag == T_ExprField) f = (ExprField*)base;
    }
    auto* t = (ExprField*)target;
    return f == t || (f->rel == t->rel && f->col == t->col) ? 1 : -1;
}

// Whether the base column occurs inside a join condition of the FROM list.
bool in_join_cond(Relation* r, ExprField* base) {
    if (!r || r->tag != T_RSubJoin) return false;
    if (r->join_cond && traver_check_expr(r->join_cond, same_column, base, nullptr, 0) == 1) return true;
    return in_join_cond(r->left, base) || in_join_cond(r->right, base);
}

// Kind, source and source column of one select entry.
void map_column(VField* f, Query* q, Expr* e, View* v) {
    if (!e || e->tag != T_ExprField) return;
    auto* ref = (ExprField*)e;
    // A column of a join stands for the base column behind it.
    if (ref->rel && ref->rel->tag == T_RSubJoin) {
        Expr* base = get_orig_expr(e);
        if (base && base->tag == T_ExprField) ref = (ExprField*)base;
    }
    Relation* r = ref->rel;
    if (!r) return;
    if (r->tag == T_RTable && r->object) {
        auto* t = (Table*)r->object;
        f->kind = VIEW_SRC_TABLE;
        f->source = t;
        f->src_col = ref->col;
        if (t->temp_type != TEMP_NONE) v->reads_temp = true;
        for (List* c = q->from; c && !f->in_join_cond; c = c->next) f->in_join_cond = in_join_cond((Relation*)c->datum.ptr, ref);
    } else if (r->tag == T_RSubQry && r->from_view && r->object) {
        auto* nested = (View*)r->object;
        f->kind = VIEW_SRC_VIEW;
        f->source = nested;
        f->src_col = ref->col;
        if (nested->reads_temp) v->reads_temp = true;
    }
}

char* copy_in(MemCtx* m, const char* s) { return s ? mc_strdup(m, s) : nullptr; }

// Column counts of the two catalog tables, for their records.
enum { SYS_VIEWS_COLS = 13, SYS_VIEW_COLUMNS_COLS = 11 };

Record* sys_rec(int32_t cols) {
    auto* rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * (size_t)cols));
    rec->col_num = (int16_t)cols;
    return rec;
}

Table* sys_views_tab() { return get_sys_table(0, "SYS_VIEWS"); }
Table* sys_view_cols_tab() { return get_sys_table(0, "SYS_VIEW_COLUMNS"); }

void insert_col_row(Table* t, int32_t db, int32_t view_id, const char* name, int32_t no, Expr* e) {
    Record* rec = sys_rec(SYS_VIEW_COLUMNS_COLS);
    set_field_i4(rec, t, "DB_ID", db);
    set_field_i4(rec, t, "VIEW_ID", view_id);
    set_field_str(rec, t, "COL_NAME", name);
    set_field_i4(rec, t, "COL_NO", no);
    set_field_str(rec, t, "TYPE_NAME", e && e->type ? e->type->name : nullptr);
    set_field_i4(rec, t, "SCALE", e ? e->len : 0);
    set_field_bool(rec, t, "VARYING", 0);
    insert_cata_row(t, rec);
}

void free_view(View* v) {
    // Triggers live in the catalog pool, not in the view's context.
    if (v->triggers && close_view_triggers) close_view_triggers(v);
    if (MemCtx* m = v->head.mem) {
        m->clear(m);  // a binned or a linked context alike
        mc_free(m);
    }
    if (v->head.name) mc_free(v->head.name);
    mc_free(v);
}

}  // namespace

uint64_t view_obj_lock_id(int32_t db, int32_t view_id) {
    return 0x2000000000000000ull | (uint64_t)(uint32_t)db << 32 | (uint32_t)view_id;
}

// ---- compilation -----------------------------------------------------------------

void compile_view(View* v, const char* text) {
    List* stmts;
    {
        MemSwitch in_view(v->head.mem);
        stmts = parse_str(text, false, 0);
    }
    Node* first = stmts ? (Node*)stmts->datum.ptr : nullptr;
    if (!first || nodeTag(first) != T_ViewStmt) lm_raise(3, E_SYNTAX);
    v->stmt = (ViewStmt*)first;

    // The analysis is thrown away: it runs in a private context over a copy
    // of the kept statement.
    WorkMem work;
    MemSwitch in_work(work.m);
    // Not a reading of the tables: the statement that opens the view audits
    // them when it expands the view. An event kept here for a prepared
    // statement would also live in the work context, freed below.
    CompilingCode compiling(curr_thd(), v);
    auto* sel = (SelectStmt*)clone_node(work.m, (Node*)v->stmt->query);
    if (v->head.is_sys && sys_state != 1) sel->wait = -1;
    else if (sel->wait == 0 || sel->wait == -2) sel->wait = ddl_timeout > 0 ? (ddl_timeout + 999) / 1000 : -1;
    Query* q = analyse_body(nullptr, sel);
    if (const char* tmp = check_local_temp_table(q)) lm_raise(3, E_LOCAL_TEMP, tmp);

    v->col_num = length(q->targets);
    MemCtx* vm = v->head.mem;
    v->cols = (VField*)mc_alloc0(vm, (uint32_t)(sizeof(VField) * (size_t)(v->col_num > 0 ? v->col_num : 1)));
    List* alias = v->stmt->cols;
    int32_t i = 0;
    for (List* c = q->targets; c; c = c->next, i++) {
        auto* e = (Expr*)c->datum.ptr;
        VField* f = &v->cols[i];
        const char* written = alias ? ident_name(alias->datum.ptr) : nullptr;
        if (alias && written && *written) {
            f->name = copy_in(vm, written);
        } else if (alias) {
            f->name = copy_in(vm, written);
        } else {
            f->name = copy_in(vm, get_expr_name(e, true));
            MemSwitch in_view(vm);
            v->stmt->cols = mc_lappend(vm, v->stmt->cols, make_ident(copy_in(vm, f->name)));
        }
        if (alias) alias = alias->next;
        // The view's own copy: an entry's type may live in a routine it
        // calls (a function's return type), and the view stays cached when
        // that routine goes (a build thrown away, a routine compiled during
        // one and freed with it).
        f->type = clone_type(vm, e->type);
        f->type_name = e->type ? copy_in(vm, e->type->name) : nullptr;
        f->scale = e->len;
        map_column(f, q, e, v);
    }
    chk_view_filed_aliase(v->stmt);
    // Rows change through a view whose every row stands for one row of its
    // tables: no set operation, grouping, aggregate or DISTINCT; never a
    // built-in view nor one WITH READ ONLY. Which columns can take values
    // is decided per column (check_view_can_update); the conditions of
    // WITH CHECK OPTION are taken from each statement's own analysis of the
    // view, so they always read the tables the statement opened.
    Relation* lead = q->from ? (Relation*)q->from->datum.ptr : nullptr;
    v->multi_from = length(q->from) > 1 || (lead && lead->tag == T_RSubJoin);
    v->updatable = !v->head.is_sys && v->option != 1 && !q->setop && !q->aggrs && !q->group_keys &&
                   !q->grouping_items && !q->distinct && !q->having && q->from;
}

Table* get_view_col_base_table(VField* f) {
    for (int32_t depth = 0; f && depth < 64; depth++) {
        if (f->kind == VIEW_SRC_TABLE) return (Table*)f->source;
        if (f->kind != VIEW_SRC_VIEW) return nullptr;
        auto* n = (View*)f->source;
        if (!n || f->src_col < 0 || f->src_col >= n->col_num) return nullptr;
        f = &n->cols[f->src_col];
    }
    return nullptr;
}

VField* get_view_base_col(VField* f) {
    for (int32_t depth = 0; f && depth < 64; depth++) {
        if (f->kind == VIEW_SRC_TABLE) return f;
        if (f->kind != VIEW_SRC_VIEW) return nullptr;
        auto* n = (View*)f->source;
        if (!n || f->src_col < 0 || f->src_col >= n->col_num) return nullptr;
        f = &n->cols[f->src_col];
    }
    return nullptr;
}

Table* view2table(View* v, MemCtx* mem) {
    auto* t = (Table*)mc_alloc0(mem, sizeof(Table));
    t->head.db_id = v->head.db_id;
    t->head.obj_id = v->head.obj_id;
    t->head.schema_id = v->head.schema_id;
    t->head.owner_id = v->head.owner_id;
    t->head.name = v->head.name;
    t->head.mem = mem;
    t->field_num = v->col_num;
    t->fields = (Field*)mc_alloc0(mem, (uint32_t)(sizeof(Field) * (size_t)(v->col_num > 0 ? v->col_num : 1)));
    for (int32_t i = 0; i < v->col_num; i++) {
        Field& f = t->fields[i];
        f.name = mc_strdup(mem, v->cols[i].name ? v->cols[i].name : "");
        f.type_name = v->cols[i].type_name;
        f.type = v->cols[i].type;
        f.scale = v->cols[i].scale;
        f.timestamp_t = 'n';
    }
    return t;
}

Table* view_shape(View* v) {
    if (!v->shape) v->shape = view2table(v, v->head.mem);
    return v->shape;
}

bool view_has_instead(View* v, int32_t event) {
    for (List* c = v ? v->triggers : nullptr; c; c = c->next) {
        auto* g = (Trigger*)c->datum.ptr;
        if ((g->timing & 2) && (g->events & event)) return true;
    }
    return false;
}

bool check_view_can_update(VField* f) {
    for (int32_t depth = 0; f && depth < 64; depth++) {
        if (f->kind == VIEW_SRC_TABLE) return true;
        if (f->kind != VIEW_SRC_VIEW) return false;
        auto* n = (View*)f->source;
        if (!n || !n->updatable || f->src_col < 0 || f->src_col >= n->col_num) return false;
        f = &n->cols[f->src_col];
    }
    return false;
}

void chk_view_filed_aliase(ViewStmt* stmt) {
    for (List* a = stmt->cols; a; a = a->next) {
        const char* x = ident_name(a->datum.ptr);
        if (!x) continue;
        for (List* b = a->next; b; b = b->next) {
            const char* y = ident_name(b->datum.ptr);
            if (y && alias_eq(x, y)) lm_raise(3, E_VIEW_COL_DUP, x);
        }
    }
}

void reg_view_column_infos(int32_t db, int32_t view_id, List* aliases, List* targets) {
    Table* t = sys_view_cols_tab();
    if (!t) lm_raise(3, ERR_INSERT_SYS_TAB, "SYS_VIEW_COLUMNS");
    int32_t n = 0;
    for (List *a = aliases, *e = targets; a && e; a = a->next, e = e->next, n++)
        insert_col_row(t, db, view_id, ident_name(a->datum.ptr), n, (Expr*)e->datum.ptr);
}

void delete_view_column_infos(int32_t db, int32_t view_id) {
    Table* t = sys_view_cols_tab();
    if (!t) lm_raise(3, ERR_DEL_SYS_TAB, "SYS_VIEW_COLUMNS");
    LMVar iv{};
    set_i4(&iv, view_id);
    CScan scan(db, t, "VIEW_ID", &iv, true);
    if (!scan.begin()) return;
    while (scan.next()) scan.remove();
}

void rereg_view_column_infos(int32_t db, int32_t view_id, ViewStmt* stmt, List* targets) {
    Table* t = sys_view_cols_tab();
    if (!t) lm_raise(3, ERR_INSERT_SYS_TAB, "SYS_VIEW_COLUMNS");
    {
        LMVar iv{};
        set_i4(&iv, view_id);
        CScan scan(db, t, "VIEW_ID", &iv, false);
        if (scan.begin()) return;
    }
    int32_t na = length(stmt->cols), nt = length(targets);
    if (na > nt) lm_raise(3, E_TOO_MANY_ALIAS);
    int32_t pos = 0;
    for (List* c = targets; c; c = c->next, pos++) {
        if (pos < na) continue;
        const char* n = get_expr_name((Expr*)c->datum.ptr, true);
        char buf[32];
        if (!n || !*n) {
            snprintf(buf, sizeof buf, "#COL%d", pos + 1);
            n = buf;
        }
        stmt->cols = lappend(stmt->cols, make_ident(mc_strdup(curr_mem(), n)));
    }
    chk_view_filed_aliase(stmt);
    reg_view_column_infos(db, view_id, stmt->cols, targets);
}

// ---- the catalog -----------------------------------------------------------------

bool reg_view_def(int32_t db, int32_t owner, int32_t schema, int32_t view_id, const char* name, const char* text,
                  int32_t option, bool valid, const char* comment) {
    Table* t = sys_views_tab();
    if (!t) lm_raise(3, ERR_INSERT_SYS_TAB, "SYS_VIEWS");
    bool is_sys = curr_thd()->user_id < 0;
    Record* rec = sys_rec(SYS_VIEWS_COLS);
    set_field_i4(rec, t, "DB_ID", db);
    set_field_i4(rec, t, "SCHEMA_ID", schema);
    set_field_i4(rec, t, "USER_ID", owner);
    set_field_i4(rec, t, "VIEW_ID", view_id);
    set_field_str(rec, t, "VIEW_NAME", name);
    set_field_clob(rec, t, "DEFINE", text);
    set_field_i4(rec, t, "OPTION", option);
    set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
    set_field_bool(rec, t, "VALID", valid ? 1 : 0);
    set_field_bool(rec, t, "IS_SYS", is_sys ? 1 : 0);
    if (comment && *comment) set_field_str(rec, t, "COMMENTS", comment);
    insert_cata_row(t, rec);
    reg_obj_info(db, owner, schema, view_id, name, OBJ_VIEW, is_sys);
    return true;
}

void set_view_status(int32_t db, int32_t view_id, bool valid) {
    Table* t = sys_views_tab();
    if (!t) return;
    LMVar iv{};
    set_i4(&iv, view_id);
    CScan scan(db, t, "VIEW_ID", &iv, true);
    if (!scan.begin() || !scan.next()) return;
    Record* rec = sys_rec(SYS_VIEWS_COLS);
    set_field_bool(rec, t, "VALID", valid ? 1 : 0);
    scan.update(rec);
}

View* disk_open_view(int32_t db, int32_t schema, const char* name) {
    Table* t = sys_views_tab();
    if (!t) return nullptr;
    LMVar nv{}, sv{};
    SetRef(&nv, name, (uint32_t)strlen(name));
    set_i4(&sv, schema);
    CScan scan(db, t, "VIEW_NAME", &nv, false);
    scan.add_key("SCHEMA_ID", &sv);
    if (!scan.begin() || !scan.next()) return nullptr;
    if (!get_field_bool(&scan, "VALID")) lm_raise(3, E_VIEW_INVALID, name);
    char* text = get_field_clob(&scan, "DEFINE");
    auto* v = (View*)mc_alloc0(cata_mem, sizeof(View));
    v->head.obj_type = OBJ_VIEW;
    v->head.row_ver = get_field_i8(&scan, "ROWVER");
    v->head.mem = create_bin_mem(cata_mem, 1024, false, 0);
    v->head.obj_id = get_field_i4(&scan, "VIEW_ID");
    v->head.name = mc_strdup(cata_mem, name);
    v->head.schema_id = schema;
    v->head.owner_id = get_field_i4(&scan, "USER_ID");
    v->head.db_id = db;
    v->option = get_field_i4(&scan, "OPTION");
    bool cached = false;
    int32_t vid = v->head.obj_id;
    try {
        OwnerSwitch as_owner(db, schema, v->head.owner_id);
        compile_view(v, text ? text : "");
        // A compile that reached this view again (its query calls code that
        // reads it) loaded and cached a copy of its own: that one is the
        // view, with its triggers and policies; ours goes.
        if (auto* c = (View*)cache_get_obj(db, schema, name); c && c != v && c->head.obj_type == OBJ_VIEW) {
            free_view(v);
            return c;
        }
        cache_add_obj(db, schema, name, v);
        cached = true;
        // Harmless when absent: CREATE TRIGGER on a view is then refused,
        // so the view has none to load.
        if (load_view_triggers) load_view_triggers(v);
        load_view_vpd_policies(v);
    } catch (LMEx1& e) {
        if (cached) cache_remove_obj(db, schema, name);
        free_view(v);
        if (e.idx == E_RES_BUSY) throw;
        clear_thd_error();
        set_error(3, E_VIEW_INVALID, name);
        report_view_invalid(db, vid);
        return nullptr;
    }
    return v;
}

namespace {

// Steps 4 to 6 of an open: the cached view, else a load under the
// database's catalog load lock.
View* cached_or_loaded(int32_t db, int32_t schema, int32_t id, const char* name) {
    if (auto* o = (LMDBObj*)cache_get_obj(db, id)) return o->obj_type == OBJ_VIEW ? (View*)o : nullptr;
    LoadLockGuard load_lock(table_load_lock_id(db));
    if (auto* o = (LMDBObj*)cache_get_obj(db, id)) return o->obj_type == OBJ_VIEW ? (View*)o : nullptr;
    return disk_open_view(db, schema, name);
}

const char* last_part(const char* name) {
    const char* dot = strrchr(name, '.');
    return dot ? dot + 1 : name;
}

}  // namespace

View* open_view(int32_t db, const char* name, int32_t mode, int32_t wait_ms) {
    if (!name) return nullptr;
    ObjInfo info = get_obj_info(db, 0, name);
    int32_t vdb = db;
    if (info.obj_type != OBJ_VIEW) {
        info = get_obj_info(1, 1, name);
        if (info.obj_type != OBJ_VIEW || !info.is_sys) return nullptr;
        vdb = 1;
    }
    if (applying_notice_on(vdb, info.obj_id)) mode = LOCK_NONE;
    if (mode != LOCK_NONE) {
        if (wait_ms >= 0 && wait_ms < 10) wait_ms = 10;
        if (glock(view_obj_lock_id(vdb, info.obj_id), mode, wait_ms) == LOCK_REFUSED) lm_raise(3, E_VIEW_LOCK, name);
    }
    return cached_or_loaded(vdb, info.schema_id, info.obj_id, info.obj_name ? info.obj_name : last_part(name));
}

View* open_view(int32_t db, int32_t view_id, int32_t mode) {
    uint64_t lid = view_obj_lock_id(db, view_id);
    if (applying_notice_on(db, view_id)) mode = LOCK_NONE;
    if (mode != LOCK_NONE) glock(lid, mode, -1);
    auto refuse = [&]() -> View* {
        if (mode != LOCK_NONE) gunlock(lid, mode);
        return nullptr;
    };
    if (auto* o = (LMDBObj*)cache_get_obj(db, view_id)) return o->obj_type == OBJ_VIEW ? (View*)o : refuse();
    ObjInfo info = get_obj_info(db, view_id);
    if (info.obj_type != OBJ_VIEW) return refuse();
    return cached_or_loaded(db, info.schema_id, view_id, info.obj_name);
}

void close_view(View* v) {
    if (!v) return;
    cache_remove_obj(v->head.db_id, v->head.obj_id);
    free_view(v);
}
