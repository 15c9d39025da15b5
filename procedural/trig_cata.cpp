// Table triggers: the SYS_TRIGGERS row, the compiled trigger (a WHEN
// expression planned over the table and a wrapper procedure whose formals
// are NEW, OLD, INSERTING, UPDATING and DELETING), the trigger list of a
// cached table and the firing of the list for one row change or statement.
//
// A trigger's life in a table's list:
//   absent --load_table_triggers (table opened), open_trigger (created,
//            reloaded), cata_cre_tab_trig--> listed (valid, or invalid
//            when its text no longer compiles)
//   listed --recompile_trigger--> listed (a new trigger from the row in
//            the old one's place in the list; invalid when it fails)
//   listed --close_trigger, drop_trigger, the table closed--> absent
// Invariants:
//   1. The list order is the firing order: the catalog scan's order at the
//      load, then each trigger added since at the end.
//   2. Everything a trigger holds (name, WHEN expression, columns, body)
//      comes from the catalog pool and is freed by free_trigger only.
//   3. A trigger body runs with trig_depth raised; at most TRIG_DEPTH_MAX
//      bodies are active on a thread, and a trigger never runs inside its
//      own run.
//
// Locks: CREATE and DROP TRIGGER hold the table's exclusive lock while the
// list changes; firing only reads the list under the statement's lock.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "procedural/trigger.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "cluster/ddl_notice.h"
#include "catalog/bootstrap.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/constraint.h"
#include "catalog/cscan.h"
#include "catalog/notice_at_commit.h"
#include "catalog/depend.h"
#include "catalog/obj_state.h"
#include "catalog/registry.h"
#include "catalog/routine.h"
#include "catalog/cata_seams.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/view.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/compiler.h"
#include "procedural/interpreter/interp.h"
#include "procedural/pl_objects.h"
#include "procedural/pl_value.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/cursor.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "sql/analyse_int.h"
#include "sql/auth_chk.h"
#include "sql/exec/eval.h"
#include "sql/parse_entry.h"
#include "sql/raw_nodes.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

namespace {

enum {
    E_COMPILE = 597,        // 代码编译错误
    E_TRIG_INVALID = 899,   // 触发器%s被标识为失效
    E_TRIG_DEPTH = 1215,    // trigger nesting too deep
    E_SYS_OBJ = 1001,       // 不能更改或删除系统%s对象%s
    E_RECYCLE = 1318,       // 无法对回收站中的对象执行 DDL/DML
    TRIG_DEPTH_MAX = 10,
    ACTION_DROP = 32,
    ACTION_ALTER = 26,
    ACTION_ENABLE = 24,
    ACTION_DBA = 45,  // the DBA right of the database
    AUDIT_CLASS_TRIG = 10,
    TAG_CREATE_TRIG = 463,
    SYS_TRIGGERS_COLS = 19,
    T_BEFORE = 1,
    T_INSTEAD = 2,
    MODI_DROP_TRIG = 10,
    // DDL notices of a trigger, sent for its table or view with the
    // trigger's id, after the catalog has changed.
    E_WHEN_BAD = 483,       // 触发条件表达式%s错误
    E_BODY_AUTH = 926,      // the creator may not use an object the body names
    E_BODY_AUTH_OBJ = 927,  // ... naming the object's kind and name
    NOTICE_TRIG_NEW = 23,
    NOTICE_TRIG_RELOAD = 24,
    NOTICE_TRIG_DROP = 25,
    T_AFTER = 4,
    EVENT_LOGON = 8,
    OBJ_DATABASE_TRIG = -1,  // write_trigger's kind for a trigger on the database
};

// The triggers running on each thread, entry i the one at depth i.
thread_local Trigger* active[TRIG_DEPTH_MAX];

Table* trig_tab() {
    Table* t = get_sys_table(0, "SYS_TRIGGERS");
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_TRIGGERS");
    return t;
}

struct OwnerSwitch {
    Thd* t;
    int32_t db, schema, user;
    const CharSet* cs;
    Table* trig_table;
    char *nw, *old;
    uint8_t mode;
    OwnerSwitch(int32_t new_db, int32_t new_schema, int32_t new_user)
        : t(curr_thd()), db(t->db_id), schema(t->schema_id), user(t->user_id), cs(t->charset),
          trig_table(t->trig_table), nw(t->trig_new_alias), old(t->trig_old_alias), mode(t->analyse_mode) {
        if (new_db != db || !t->charset) bind_thd_db(new_db);
        t->schema_id = new_schema;
        t->user_id = new_user;
    }
    ~OwnerSwitch() {
        t->db_id = db;
        t->schema_id = schema;
        t->user_id = user;
        t->charset = (CharSet*)cs;
        t->trig_table = trig_table;
        t->trig_new_alias = nw;
        t->trig_old_alias = old;
        t->analyse_mode = mode;
    }
};

struct MemSwitch {
    Thd* t;
    MemCtx* saved;
    explicit MemSwitch(MemCtx* m) : t(curr_thd()), saved(t->curr_mem) { t->curr_mem = m; }
    ~MemSwitch() { t->curr_mem = saved; }
};

Trigger* new_trigger(int32_t id, int32_t schema, int32_t owner, const char* name) {
    auto* g = (Trigger*)mc_alloc0(cata_mem, sizeof(Trigger));
    g->obj_type = OBJ_TRIGGER;
    g->mem = create_bin_mem(cata_mem, 1024, false, 0);
    g->id = id;
    g->schema_id = schema;
    g->owner_id = owner;
    g->name = mc_strdup(cata_mem, name);
    g->enabled = g->valid = true;
    return g;
}

void free_trigger(Trigger* g) {
    if (g->body && free_proc_shell) free_proc_shell(g->body);
    if (g->mem) {
        g->mem->clear(g->mem);
        mc_free(g->mem);
    }
    mc_free(g->name);
    mc_free(g);
}

// A name quoted for the text of the wrapper's formals.
void quoted(char* out, size_t room, const char* name) {
    size_t k = 0;
    if (k + 1 < room) out[k++] = '"';
    for (const char* p = name; *p && k + 3 < room; p++) {
        if (*p == '"') out[k++] = '"';
        out[k++] = *p;
    }
    if (k + 1 < room) out[k++] = '"';
    out[k] = 0;
}

// The wrapper's formals come from a parsed procedure head, so the
// compiler sees the same nodes as for CREATE PROCEDURE.
ProcDef* wrapper_def(Table* table, const char* nw, const char* old) {
    char tn[600], sn[600], n1[300], n2[300];
    quoted(tn, sizeof tn, table->head.name);
    quoted(n1, sizeof n1, nw);
    quoted(n2, sizeof n2, old);
    const char* sname = get_schema_name(table->head.db_id, table->head.schema_id);
    char qual[1300];
    if (sname) {
        quoted(sn, sizeof sn, sname);
        snprintf(qual, sizeof qual, "%s.%s", sn, tn);
    } else {
        snprintf(qual, sizeof qual, "%s", tn);
    }
    size_t len = strlen(qual) * 2 + 600;
    char* text = (char*)mc_alloc(curr_mem(), (uint32_t)len);
    snprintf(text, len,
             "CREATE PROCEDURE X(%s IN OUT %s%%ROWTYPE, %s IN %s%%ROWTYPE, INSERTING IN BOOLEAN, UPDATING IN "
             "BOOLEAN, DELETING IN BOOLEAN) AS BEGIN NULL; END",
             n1, qual, n2, qual);
    List* stmts = parse_str(text, false, 0);
    Node* first = stmts ? (Node*)stmts->datum.ptr : nullptr;
    if (!first || (int)nodeTag(first) != 704) lm_raise(3, E_COMPILE);
    return ((CreProcedureStmt*)first)->proc;
}

// A database trigger's wrapper has the three event flags only.
ProcDef* logon_wrapper_def() {
    List* stmts = parse_str("CREATE PROCEDURE X(INSERTING IN BOOLEAN, UPDATING IN BOOLEAN, DELETING IN BOOLEAN) AS "
                            "BEGIN NULL; END",
                            false, 0);
    Node* first = stmts ? (Node*)stmts->datum.ptr : nullptr;
    if (!first || (int)nodeTag(first) != 704) lm_raise(3, E_COMPILE);
    return ((CreProcedureStmt*)first)->proc;
}

void copy_in(Table* t, Record* row, LMVar* holder) {
    int32_t k = 0;
    for (int32_t i = 0; i < t->field_num; i++)
        if (!t->fields[i].deleted && !t->fields[i].hidden) k++;
    PlsObj* rec = make_pls_record(k, false);
    k = 0;
    LMVar* cells = rec_cells(row);
    for (int32_t i = 0; i < t->field_num && i < row->col_num; i++) {
        if (t->fields[i].deleted || t->fields[i].hidden) continue;
        LMVar* f = &pls_fields((PlsRecord*)rec)[k++];
        // A copy, so the row keeps its own values; a descriptor (a LOB) is
        // lent, never cloned.
        if (cells[i].flags & VAR_DESC) pv_view(f, &cells[i]);
        else pv_cell_copy(pv_place(0), f, &cells[i]);
    }
    pv_own(holder, rec, false);
}

bool same_value(const LMVar* a, const LMVar* b) {
    if (var_is_null(a) || var_is_null(b)) return var_is_null(a) && var_is_null(b);
    if ((a->flags & VAR_DESC) || (b->flags & VAR_DESC)) return a->value.ptr == b->value.ptr;
    return a->len == b->len && memcmp(var_data(a), var_data(b), a->len) == 0;
}

// The values a BEFORE trigger assigned to NEW, back into the row the change
// stores, each marked assigned so that the row operation keeps the
// column's index entries and checks in step.
void copy_out(Table* t, LMVar* holder, Record* row) {
    if (var_is_null(holder) || !(holder->flags & VAR_DESC)) return;
    auto* rec = (PlsRecord*)holder->value.ptr;
    if (!rec || rec->tag != PLS_RECORD) return;
    LMVar* f = pls_fields(rec);
    LMVar* cells = rec_cells(row);
    int32_t k = 0;
    for (int32_t i = 0; i < t->field_num && i < row->col_num && k < rec->field_count; i++) {
        if (t->fields[i].deleted || t->fields[i].hidden) continue;
        LMVar* v = &f[k++];
        if (same_value(v, &cells[i])) continue;
        pv_cell_copy(curr_mem(), &cells[i], v);
        cells[i].flags2 |= 0x02;
    }
}

void bool_cell(LMVar* c, bool v) {
    memset(c, 0, sizeof *c);
    c->len = 1;
    c->flags = VAR_NOT_NULL;
    c->value.bytes[0] = v ? 1 : 0;
}

// Runs the body; false when the nesting rules stopped it.
bool run_trigger(Table* t, Trigger* g, Record* nw, Record* old, int event) {
    Thd* thd = curr_thd();
    for (int i = 0; i < thd->trig_depth && i < TRIG_DEPTH_MAX; i++)
        if (active[i] == g) return false;
    // The depth limit fails the row change: a change that went on without
    // its trigger would store what the trigger was written to prevent.
    if (thd->trig_depth >= TRIG_DEPTH_MAX) lm_raise(3, E_TRIG_DEPTH, g->name, (int)TRIG_DEPTH_MAX);
    if (!pl_arg_room(thd, 5)) lm_raise(3, ERR_FUNC_STACK_OV);
    LMVar hn{}, ho{};
    struct Free {
        LMVar *a, *b;
        ~Free() {
            ReleaseVar(a);
            ReleaseVar(b);
        }
    } fr{&hn, &ho};
    if (nw) copy_in(t, nw, &hn);
    if (old) copy_in(t, old, &ho);
    Executor* ex = pl_executor(thd);
    LMVar* c = &ex->stack[ex->sp];
    memset(c, 0, sizeof(LMVar) * 5);
    c[0].flags = VAR_NOT_NULL | VAR_OUT_LINE | PL_ARG_REF;
    c[0].value.ptr = &hn;
    if (old) pv_view(&c[1], &ho);
    bool_cell(&c[2], event & 1);
    bool_cell(&c[3], event & 2);
    bool_cell(&c[4], event & 4);
    active[thd->trig_depth] = g;
    thd->trig_depth++;
    Record* saved_old = thd->old_record;
    try {
        call_user_func_args(g->body, nullptr, 1, 5);
    } catch (...) {
        thd->trig_depth--;
        thd->old_record = saved_old;
        throw;
    }
    thd->trig_depth--;
    thd->old_record = saved_old;
    if (nw && (g->timing & T_BEFORE)) copy_out(t, &hn, nw);
    return true;
}

// NEW columns of the WHEN condition read the thread's current row: the
// stored-row register that the statement's own scan holds (an UPDATE's row
// as it was, an INSERT ... SELECT's source row) is put aside meanwhile, so
// that they read the row the change makes.
bool check_trig_cond(Trigger* g, Record* nw, Record* old) {
    Thd* t = curr_thd();
    struct Saved {
        Thd* t;
        Record* old;
        ~Saved() { t->old_record = old; }
    } saved{t, t->old_record};
    t->old_record = old;
    LMVar v{};
    eval_over_record(g->when, nw ? nw : old, &v);
    bool ok = !var_is_null(&v) && v.value.bytes[0] != 0;
    ReleaseVar(&v);
    return ok;
}

Trigger* trigger_of_row(CScan& scan, char** cond, char** define) {
    Trigger* g = new_trigger(get_field_i4(&scan, "TRIG_ID"), get_field_i4(&scan, "SCHEMA_ID"),
                             get_field_i4(&scan, "USER_ID"), get_field_str(&scan, "TRIG_NAME"));
    g->timing = get_field_i4(&scan, "TRIG_TIME");
    g->events = get_field_i4(&scan, "TRIG_EVENT");
    g->level = get_field_i4(&scan, "TRIG_TYPE");
    g->enabled = get_field_bool(&scan, "ENABLE");
    g->valid = get_field_bool(&scan, "VALID");
    char* lang = get_field_str(&scan, "LANGUAGE");
    g->tsql = lang && strncasecmp(lang, "TSQL", 4) == 0 ? 1 : 0;
    *cond = get_field_str(&scan, "TRIG_COND");
    *define = get_field_clob(&scan, "DEFINE");
    return g;
}

// A stored trigger compiled for a list; invalid (and kept) when it fails.
// The statement that loads the table keeps its own errors: a compile (of
// a routine whose SQL opened the table) collected so far, and its slot.
void compile_loaded(Table* t, Trigger* g, const char* cond, const char* define) {
    Thd* thd = curr_thd();
    void* errs = thd->parse_errors;
    ErrSlot before;
    bool ok = false;
    try {
        ok = compile_trigger(t->head.db_id, t, g, cond, define);
    } catch (LMEx1&) {
        ok = false;
    }
    if (!ok) {
        before.restore();
        thd->parse_errors = errs;
        g->valid = false;
    }
}

// Plans made over the table before its trigger list changed are made
// again: what an UPDATE or DELETE reads depends on the triggers.
void touch(Table* t) { t->head.change_time = sys_time_us; }

Table* cached_table(int32_t db, int32_t id) {
    auto* o = (LMDBObj*)cache_get_obj(db, id);
    return o && o->obj_type == OBJ_TABLE ? (Table*)o : nullptr;
}

// The trigger's row gone with its registry entry, dependencies and grants.
void remove_trigger_rows(CScan& scan, int32_t db, int32_t trig_id) {
    remove_depend(db, trig_id);
    remove_acls(db, trig_id, OBJ_TRIGGER);
    scan.remove();
    delete_obj_info(db, trig_id);
}

// The SYS_TRIGGERS row of a compiled trigger of object obj_id (a table or
// a view), its registry entry and its dependencies.
void write_trigger(int32_t db, int32_t obj_kind, int32_t obj_id, Trigger* g, const char* cond_text,
                   const char* define_text, const char* comments) {
    bool is_sys = curr_thd()->user_id < 0;
    Table* t = trig_tab();
    Record* rec = make_record(curr_mem(), SYS_TRIGGERS_COLS);
    set_field_i4(rec, t, "DB_ID", db);
    set_field_i4(rec, t, "SCHEMA_ID", g->schema_id);
    set_field_i4(rec, t, "USER_ID", g->owner_id);
    set_field_i4(rec, t, "OBJ_ID", obj_id);
    set_field_i4(rec, t, "TRIG_ID", g->id);
    set_field_str(rec, t, "TRIG_NAME", g->name);
    set_field_i4(rec, t, "TRIG_TIME", g->timing);
    set_field_i4(rec, t, "TRIG_EVENT", g->events);
    set_field_i4(rec, t, "TRIG_TYPE", g->level);
    if (cond_text) set_field_str(rec, t, "TRIG_COND", cond_text);
    set_field_str(rec, t, "LANGUAGE", "PLSQL");
    set_field_clob(rec, t, "DEFINE", define_text);
    set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
    set_field_bool(rec, t, "ENABLE", 1);
    set_field_bool(rec, t, "VALID", 1);
    set_field_bool(rec, t, "IS_SYS", is_sys ? 1 : 0);
    if (comments && *comments) set_field_str(rec, t, "COMMENTS", comments);
    insert_cata_row(t, rec);
    reg_obj_info(db, g->owner_id, g->schema_id, g->id, g->name, OBJ_TRIGGER, is_sys);
    for (List* l = g->body->auth_chks; l; l = l->next)
        reg_proc_depend_items(db, (AuthChk*)l->datum.ptr, OBJ_TRIGGER, g->owner_id, g->id);
    // A database trigger depends on no table or view.
    if (obj_kind != OBJ_DATABASE_TRIG) reg_depend(db, obj_kind, g->owner_id, obj_id, OBJ_TRIGGER, g->owner_id, g->id);
}

View* cached_view(int32_t db, int32_t id) {
    auto* o = (LMDBObj*)cache_get_obj(db, id);
    return o && o->obj_type == OBJ_VIEW ? (View*)o : nullptr;
}

// The trigger list of a cached table or view.
List** trigger_list(LMDBObj* obj) {
    if (!obj) return nullptr;
    if (obj->obj_type == OBJ_TABLE) return &((Table*)obj)->triggers;
    if (obj->obj_type == OBJ_VIEW) return &((View*)obj)->triggers;
    return nullptr;
}

Table* trigger_shape(LMDBObj* obj) {
    if (obj->obj_type == OBJ_VIEW) return view_shape((View*)obj);
    return (Table*)obj;
}

void touch_obj(LMDBObj* obj) {
    if (obj->obj_type == OBJ_TABLE) touch((Table*)obj);
    else obj->change_time = sys_time_us;
}

Trigger* unlink_from(LMDBObj* obj, int32_t trig_id) {
    List** list = trigger_list(obj);
    if (!list) return nullptr;
    for (List* l = *list; l; l = l->next) {
        auto* g = (Trigger*)l->datum.ptr;
        if (g->id != trig_id) continue;
        // lremove keeps the head's tail pointer right.
        *list = lremove(g, *list);
        return g;
    }
    return nullptr;
}

// The table or view a trigger belongs to, opened for change.
LMDBObj* open_trigger_base(int32_t db, const ObjInfo& base) {
    if (base.obj_type == OBJ_TABLE) return (LMDBObj*)open_table(db, base.obj_id, LOCK_X);
    if (base.obj_type == OBJ_VIEW) return (LMDBObj*)open_view(db, base.obj_id, LOCK_X);
    return nullptr;
}

}  // namespace

namespace {

// The leaf of a requirement tree that the user is refused, null when the
// tree holds (groups read as the interpreter's check reads them).
AuthChk* refused_leaf(int32_t db, int32_t user, AuthChk* c) {
    while (c) {
        if (c->kind == AUTH_ALL_OF) {
            if (AuthChk* f = refused_leaf(db, user, c->first)) return f;
            c = c->second;
        } else if (c->kind == AUTH_ANY_OF) {
            if (!refused_leaf(db, user, c->first)) return nullptr;
            c = c->second;
        } else {
            bool ok = c->kind == AUTH_DEPEND || sys_check_auth &&
                      sys_check_auth(db, user, c->obj_id, c->schema_id, c->owner_id, (int8_t)c->obj_type, c->kind);
            return ok ? nullptr : c;
        }
    }
    return nullptr;
}

// A new trigger's body may name only objects its creator may use as the
// body does: the body runs with its owner's rights, so a creator writing
// into another schema must not reach further than his own rights (926,
// 927 naming the object when it has a name).
void check_creator_rights(int32_t db, Trigger* g) {
    Thd* thd = curr_thd();
    for (List* l = g->body ? g->body->auth_chks : nullptr; l; l = l->next) {
        AuthChk* leaf = refused_leaf(db, thd->user_id, (AuthChk*)l->datum.ptr);
        if (!leaf) continue;
        char* name = get_obj_name(db, leaf->obj_id);
        if (name) lm_raise(3, E_BODY_AUTH_OBJ, obj_type_name(leaf->obj_type), name);
        lm_raise(3, E_BODY_AUTH);
    }
}

// A trigger that did not compile at its creation: 597 listing the errors
// the compile collected (as CREATE PROCEDURE lists them), or, when it
// collected none, the error that stopped it (483 of the WHEN condition,
// 1273 of a COMMIT in the body).
[[noreturn]] void refuse_creation(Thd* thd) {
    void* errs = thd->parse_errors;
    if (!errs && thd->err_level > 2 && thd->err_index != E_COMPILE) lm_raise0();
    clear_thd_error();
    thd->parse_errors = errs;
    // The statement's own line is no line of the body: each listed error
    // carries its own.
    set_src_pos(0);
    lm_raise(3, E_COMPILE);
    __builtin_unreachable();
}

// The errors of a failed recompile, for the 899 that reports it: those the
// compile collected, or the one that stopped it. The error slot is cleared.
void* failed_compile_errors(Thd* thd) {
    if (!thd->parse_errors && thd->err_level > 2 && thd->err_index != E_COMPILE)
        add_compile_error(thd->err_index, thd->err_text);
    void* errs = thd->parse_errors;
    clear_thd_error();
    return errs;
}

}  // namespace

void cata_cre_view_trig(int32_t db, View* view, int32_t schema_id, int32_t owner_id, int32_t trig_id,
                        const char* trig_name, int32_t events, int32_t level, const char* define_text,
                        const char* comments, int32_t replaced_id) {
    Thd* thd = curr_thd();
    Trigger* g = new_trigger(trig_id, schema_id, owner_id, trig_name);
    g->timing = T_INSTEAD;
    g->events = events;
    g->level = level;
    bool ok = false;
    try {
        ok = compile_trigger(db, view_shape(view), g, nullptr, define_text);
    } catch (LMEx&) {
        free_trigger(g);
        throw;
    }
    if (!ok) {
        free_trigger(g);
        refuse_creation(thd);
    }
    try {
        check_creator_rights(db, g);
        if (replaced_id > 0) drop_trigger_by_id(db, replaced_id);
    } catch (...) {
        free_trigger(g);
        throw;
    }
    write_trigger(db, OBJ_VIEW, view->head.obj_id, g, nullptr, define_text, comments);
    view->triggers = cata_lappend(view->triggers, g);
    touch_obj(&view->head);
}

// The stored triggers of an object, in their stored order, appended to its
// list and compiled against the shape their NEW and OLD rows take.
static void load_obj_triggers(int32_t db, int32_t obj_id, List** into, Table* (*shape)(void*), void* owner) {
    Table* st = get_sys_table(0, "SYS_TRIGGERS");
    if (!st) return;
    LMVar iv{};
    set_i4(&iv, obj_id);
    struct Row {
        Trigger* g;
        char *cond, *define;
    };
    List* rows = nullptr;
    {
        CScan scan(db, st, "OBJ_ID", &iv, false);
        if (!scan.begin()) return;
        while (scan.next()) {
            auto* r = (Row*)mc_alloc0(curr_mem(), sizeof(Row));
            r->g = trigger_of_row(scan, &r->cond, &r->define);
            rows = lappend(rows, r);
        }
    }
    for (List* l = rows; l; l = l->next) {
        auto* r = (Row*)l->datum.ptr;
        *into = cata_lappend(*into, r->g);
        compile_loaded(shape(owner), r->g, r->cond, r->define);
    }
}

void load_view_triggers(View* view) {
    if (view->triggers) return;
    load_obj_triggers(view->head.db_id, view->head.obj_id, &view->triggers,
                      [](void* v) { return view_shape((View*)v); }, view);
}

void close_view_triggers(View* view) {
    for (List* l = view->triggers; l; l = l->next) free_trigger((Trigger*)l->datum.ptr);
    freeList(view->triggers);
    view->triggers = nullptr;
}

bool try_run_view_trigger(View* view, int type, int event, Record* nw, Record* old) {
    if (!view || !view->triggers) return false;
    bool ran = false;
    for (List* l = view->triggers; l; l = l->next) {
        auto* g = (Trigger*)l->datum.ptr;
        if (!g->enabled || g->level != type || !(g->events & event) || !(g->timing & T_INSTEAD)) continue;
        if (!g->valid || !g->body) lm_raise(3, E_TRIG_INVALID, g->name);
        ran = true;
        run_trigger(view_shape(view), g, nw, old, event);
    }
    return ran;
}

namespace {

// Parses and compiles the trigger's texts into p (the current memory is
// p's): the UPDATE OF columns, the WHEN condition and the wrapper
// procedure. False, with the error recorded, when one does not compile.
bool compile_body(Table* table, Trigger* g, Procedure* p, const char* cond_text, const char* define_text,
                  char* pname) {
    Thd* t = curr_thd();
    List* stmts = parse_str(define_text, false, g->tsql);
    Node* first = stmts ? (Node*)stmts->datum.ptr : nullptr;
    if (!first || (int)nodeTag(first) != TAG_CREATE_TRIG) return false;
    auto* s = (CreateTrigStmt*)first;
    const char* nw = s->new_alias ? s->new_alias : "NEW";
    const char* old = s->old_alias ? s->old_alias : "OLD";
    t->trig_new_alias = (char*)nw;
    t->trig_old_alias = (char*)old;
    int32_t n = table ? length(s->update_cols) : 0;
    if (n > 0) {
        g->cols = (int32_t*)mc_alloc0(g->mem, (uint32_t)(sizeof(int32_t) * (size_t)n));
        g->col_num = 0;
        for (List* l = s->update_cols; l; l = l->next) {
            int32_t c = get_field_no(table, (const char*)l->datum.ptr);
            if (c < 0) {
                set_error(3, ERR_FIELD_NO_EXIST, (const char*)l->datum.ptr);
                return false;
            }
            g->cols[g->col_num++] = c;
        }
    }
    if (table && cond_text && *cond_text) {
        uint8_t mode = t->analyse_mode;
        t->analyse_mode = ANALYSE_TRIGGER;
        g->when = parse_check_val(g->mem, table, cond_text);
        t->analyse_mode = mode;
        if (!g->when) {
            set_error(3, E_WHEN_BAD, cond_text);
            return false;
        }
    }
    ProcDef* def = table ? wrapper_def(table, nw, old) : logon_wrapper_def();
    def->decls = s->decls;
    def->stmts = s->stmts;
    def->handlers = s->handlers;
    def->name = pname;
    def->trigger = 1;
    Compiler comp;
    compile(p->head.mem, def, define_text, nullptr, &comp);
    if (t->parse_errors) lm_raise(3, E_COMPILE);
    // The body runs with its owner's rights, whatever it says.
    p->rights = 1;
    set_proc_image(p, &comp, 0);
    return true;
}

}  // namespace

bool compile_trigger(int32_t db, Table* table, Trigger* g, const char* cond_text, const char* define_text) {
    Thd* t = curr_thd();
    if (!define_text || !make_proc_shell || !free_proc_shell) return false;
    OwnerSwitch as_owner(db, g->schema_id, g->owner_id);
    t->trig_table = table;
    // A database trigger (no table) is named after itself alone and keeps
    // the schema it was compiled in.
    size_t len = (table ? strlen(table->head.name) : 0) + strlen(g->name) + 12;
    char* pname = (char*)mc_alloc(curr_mem(), (uint32_t)len);
    if (table) snprintf(pname, len, "@TRIG_%s_%s", table->head.name, g->name);
    else snprintf(pname, len, "@TRIG_PROC_%s", g->name);
    Procedure* p = make_proc_shell(db, table ? table->head.schema_id : g->schema_id, g->owner_id, g->id, pname);
    // The body keeps names of the parsed text (its variables' names, which
    // the debugger and the disassembler read long after this request), so
    // the text is parsed in the body's own memory, as a routine's is.
    bool ok = false;
    void* errs = t->parse_errors;
    t->parse_errors = nullptr;
    try {
        // The trigger stays with its table or view whatever becomes of a
        // routine being built on this thread.
        RoutineBuildBarrier barrier;
        MemSwitch in_proc(p->head.mem);
        ok = compile_body(table, g, p, cond_text, define_text, pname);
    } catch (LMEx1&) {
        ok = false;
        // An error that ended the compile (1273, a nesting limit) follows
        // the errors collected before it.
        if (t->parse_errors && t->err_level > 2 && t->err_index != E_COMPILE)
            add_compile_error(t->err_index, t->err_text);
    }
    // A failed compile leaves its own errors on the thread for the reply.
    if (ok || !t->parse_errors) t->parse_errors = errs;
    if (!ok) {
        free_proc_shell(p);
        return false;
    }
    p->tsql = (uint8_t)g->tsql;
    if (g->body) free_proc_shell(g->body);
    g->body = p;
    return true;
}

void cata_cre_tab_trig(int32_t db, Table* table, int32_t schema_id, int32_t owner_id, int32_t trig_id,
                       const char* trig_name, int32_t timing, int32_t events, int32_t level, const char* cond_text,
                       const char* define_text, const char* comments, int32_t replaced_id) {
    Thd* thd = curr_thd();
    Trigger* g = new_trigger(trig_id, schema_id, owner_id, trig_name);
    g->timing = timing;
    g->events = events;
    g->level = level;
    bool ok = false;
    try {
        ok = compile_trigger(db, table, g, cond_text, define_text);
    } catch (LMEx&) {
        free_trigger(g);
        throw;
    }
    if (!ok) {
        free_trigger(g);
        refuse_creation(thd);
    }
    try {
        check_creator_rights(db, g);
        if (replaced_id > 0) drop_trigger_by_id(db, replaced_id);
    } catch (...) {
        free_trigger(g);
        throw;
    }
    write_trigger(db, OBJ_TABLE, table->head.obj_id, g, cond_text, define_text, comments);
    table->triggers = cata_lappend(table->triggers, g);
    touch(table);
}

void load_table_triggers(Table* table) {
    if (table->triggers) return;
    load_obj_triggers(table->head.db_id, table->head.obj_id, &table->triggers, [](void* t) { return (Table*)t; },
                      table);
}

bool try_run_trigger(Table* table, int type, int event, int timing, Record* nw, Record* old, bool changed_only,
                     UpdateDescri*) {
    if (!table || !table->triggers || table->head.obj_type != OBJ_TABLE) return false;
    bool instead = false;
    for (List* l = table->triggers; l; l = l->next) {
        auto* g = (Trigger*)l->datum.ptr;
        if (!g->enabled || g->level != type || !(g->events & event)) continue;
        if (!(g->timing & timing)) continue;
        if (!g->valid || !g->body) lm_raise(3, E_TRIG_INVALID, g->name);
        if (event == 2 && g->col_num > 0 && changed_only && nw) {
            bool any = false;
            LMVar* c = rec_cells(nw);
            for (int i = 0; i < g->col_num && !any; i++)
                any = g->cols[i] < nw->col_num && (c[g->cols[i]].flags2 & 0x02);
            if (!any) continue;
        }
        if (g->when && !check_trig_cond(g, nw, old)) continue;
        if (g->timing & T_INSTEAD) instead = true;
        run_trigger(table, g, nw, old, event);
    }
    return instead;
}

char* replace_trigger_str(char* text, const char* old_name, const char* new_name, int32_t what) {
    if (!text || !old_name || !new_name) return text;
    const char* kw = what == 0 ? "TRIGGER" : "ON";
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    auto same = [](const char* a, size_t n, const char* b) {
        return strlen(b) == n && (cata_case_sensitive ? strncmp(a, b, n) : strncasecmp(a, b, n)) == 0;
    };
    const char* p = text;
    bool after_kw = false;
    for (;;) {
        while (*p && space(*p)) p++;
        if (!*p) return text;
        const char* start = p;
        while (*p && !space(*p)) p++;
        size_t n = (size_t)(p - start);
        if (after_kw) {
            bool match;
            if (*start == '"') {
                size_t on = strlen(old_name);
                match = n == on + 2 && start[n - 1] == '"' &&
                        (cata_case_sensitive ? strncmp(start + 1, old_name, on) : strncasecmp(start + 1, old_name, on)) == 0;
            } else {
                match = same(start, n, old_name);
            }
            if (!match) return text;
            // The new name quoted, its own quotes doubled, so that the text
            // compiled later reads exactly one name there.
            size_t quotes = 0;
            for (const char* q = new_name; *q; q++) quotes += *q == '"';
            size_t head = (size_t)(start - text), tail = strlen(p), nn = strlen(new_name);
            auto* out = (char*)mc_alloc0(curr_mem(), (uint32_t)(head + nn + quotes + 2 + tail + 1));
            char* o = out;
            memcpy(o, text, head);
            o += head;
            *o++ = '"';
            for (const char* q = new_name; *q; q++) {
                if (*q == '"') *o++ = '"';
                *o++ = *q;
            }
            *o++ = '"';
            memcpy(o, p, tail + 1);
            return out;
        }
        after_kw = same(start, n, kw);
    }
}

namespace {

enum : uint8_t { LOGON_UNKNOWN = 0, LOGON_NONE = 1, LOGON_MAYBE = 2 };
constexpr int32_t LOGON_DB_SLOTS = 4096;  // a database id past it always counts as MAYBE
uint8_t logon_state[LOGON_DB_SLOTS];

uint64_t db_ddl_lock(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }

// Before a database trigger's row changes (invariant 4).
void logon_changing(int32_t db) { logon_triggers_changing(db); }

// The row of the trigger named by info, held for change; 204 when it has
// gone since the look-up.
LMVar name_key(const ObjInfo& info) {
    LMVar v{};
    SetRef(&v, info.obj_name, (uint32_t)strlen(info.obj_name));
    return v;
}

LMVar schema_key(const ObjInfo& info) {
    LMVar v{};
    set_i4(&v, info.schema_id);
    return v;
}

// The row of a trigger on the database, held for change or only read.
struct TrigRow {
    LMVar nv, sv;
    CScan scan;
    TrigRow(int32_t db, const ObjInfo& info, bool for_change = true)
        : nv(name_key(info)), sv(schema_key(info)), scan(db, trig_tab(), "TRIG_NAME", &nv, for_change) {
        scan.add_key("SCHEMA_ID", &sv);
        if (!scan.begin() || !scan.next()) lm_raise(3, ERR_TRIG_NO_EXIST, info.obj_name);
    }
};

// Every change of a trigger on the database needs the DBA right, as its
// creation does: a failing one refuses the logins of everyone but the
// administrators, so its owner or a holder of the trigger rights alone may
// not change it.
bool may_change_db_trig(int32_t db) {
    return sys_check_auth && sys_check_auth(db, curr_thd()->user_id, 0, 0, 0, 0, ACTION_DBA);
}

// DROP TRIGGER of a trigger on the database: the checks of a table
// trigger's drop (1001, 168), then its row, registry entry, dependencies
// and grants.
void drop_db_trigger(int32_t db, const ObjInfo& info) {
    TrigRow r(db, info);
    int32_t trig_id = get_field_i4(&r.scan, "TRIG_ID");
    if (get_field_bool(&r.scan, "IS_SYS")) lm_raise(3, E_SYS_OBJ, obj_type_name(OBJ_TRIGGER), info.obj_name);
    if (!may_change_db_trig(db))
        lm_raise(3, ERR_NO_AUTH);
    logon_changing(db);
    remove_trigger_rows(r.scan, db, trig_id);
}

// ALTER TRIGGER ... ENABLE | DISABLE of a trigger on the database.
void enable_db_trigger(int32_t db, const ObjInfo& info, bool enable) {
    TrigRow r(db, info);
    int32_t trig_id = get_field_i4(&r.scan, "TRIG_ID");
    if (!may_change_db_trig(db))
        lm_raise(3, ERR_NO_AUTH);
    if (get_field_bool(&r.scan, "ENABLE") == enable) return;
    logon_changing(db);
    Record* rec = make_record(curr_mem(), SYS_TRIGGERS_COLS);
    set_field_bool(rec, trig_tab(), "ENABLE", enable ? 1 : 0);
    r.scan.update(rec);
}

// ALTER TRIGGER ... RECOMPILE of a trigger on the database: compiled from
// its row as a login compiles it; one that does not compile is marked
// invalid apart from the statement and answers 899.
void recompile_db_trigger(int32_t db, const ObjInfo& info) {
    Trigger* g = nullptr;
    char *cond = nullptr, *define = nullptr;
    {
        TrigRow r(db, info, false);
        if (!may_change_db_trig(db)) lm_raise(3, ERR_NO_AUTH);
        g = trigger_of_row(r.scan, &cond, &define);
    }
    struct Free {
        Trigger* g;
        ~Free() { free_trigger(g); }
    } fr{g};
    bool was_valid = g->valid;
    bool ok = false;
    try {
        ok = compile_trigger(db, nullptr, g, nullptr, define);
    } catch (LMEx1&) {
        ok = false;
    }
    Thd* thd = curr_thd();
    if (!ok) {
        void* errs = failed_compile_errors(thd);
        invalidate_depend_objs(db, OBJ_TRIGGER, g->id, 0, false, false, false);
        set_obj_valid_apart(db, OBJ_TRIGGER, g->id, false);
        thd->parse_errors = errs;
        lm_raise(3, E_TRIG_INVALID, g->name);
    }
    if (thd->err_level > 1) clear_thd_error();
    remove_depend(db, g->id);
    for (List* l = g->body->auth_chks; l; l = l->next)
        reg_proc_depend_items(db, (AuthChk*)l->datum.ptr, OBJ_TRIGGER, g->owner_id, g->id);
    if (!was_valid) set_obj_valid(db, OBJ_TRIGGER, g->id, true);
}

}  // namespace

bool is_db_trigger_row(int32_t db, int32_t obj_id, int32_t events) { return obj_id == db && (events & EVENT_LOGON); }

bool is_db_trigger(int32_t db, int32_t trig_id) {
    Table* st = get_sys_table(0, "SYS_TRIGGERS");
    if (!st) return false;
    LMVar iv{};
    set_i4(&iv, trig_id);
    CScan scan(db, st, "TRIG_ID", &iv, false);
    return scan.begin() && scan.next() &&
           is_db_trigger_row(db, get_field_i4(&scan, "OBJ_ID"), get_field_i4(&scan, "TRIG_EVENT"));
}

void delete_trig_defines(int32_t db, int32_t table_id) {
    Table* st = get_sys_table(0, "SYS_TRIGGERS");
    if (!st) return;
    LMVar iv{};
    set_i4(&iv, table_id);
    CScan scan(db, st, "OBJ_ID", &iv, true);
    if (!scan.begin()) return;
    while (scan.next()) remove_trigger_rows(scan, db, get_field_i4(&scan, "TRIG_ID"));
}

ObjInfo get_trig_obj_info(int32_t db, int32_t trig_id) {
    ObjInfo r{};
    Table* st = get_sys_table(0, "SYS_TRIGGERS");
    if (!st) return r;
    LMVar iv{};
    set_i4(&iv, trig_id);
    int32_t obj = 0;
    {
        CScan scan(db, st, "TRIG_ID", &iv, false);
        if (scan.begin() && scan.next()) {
            obj = get_field_i4(&scan, "OBJ_ID");
            // A trigger on the database belongs to no table or view (an
            // object whose id happens to be the database's is not its own).
            if (is_db_trigger_row(db, obj, get_field_i4(&scan, "TRIG_EVENT"))) obj = 0;
        }
    }
    if (obj) r = get_obj_info(db, obj);
    return r;
}

ObjInfo get_trig_obj_info(int32_t db, int32_t schema_id, const char* name) {
    ObjInfo r{};
    if (!name) return r;
    Table* st = get_sys_table(0, "SYS_TRIGGERS");
    if (!st) return r;
    int32_t schema = schema_id > 0 ? schema_id : curr_thd()->schema_id;
    if (const char* dot = strchr(name, '.')) {
        char* sname = mc_strdup(curr_mem(), name);
        sname[dot - name] = 0;
        schema = get_schema_id(db, sname);
        if (schema <= 0) return r;
        name = dot + 1;
    }
    LMVar nv{}, sv{};
    SetRef(&nv, name, (uint32_t)strlen(name));
    set_i4(&sv, schema);
    CScan scan(db, st, "TRIG_NAME", &nv, false);
    scan.add_key("SCHEMA_ID", &sv);
    if (!scan.begin() || !scan.next()) return r;
    r.obj_id = get_field_i4(&scan, "TRIG_ID");
    r.obj_type = OBJ_TRIGGER;
    r.user_id = get_field_i4(&scan, "USER_ID");
    r.schema_id = get_field_i4(&scan, "SCHEMA_ID");
    r.obj_name = mc_strdup(curr_mem(), name);
    r.is_sys = get_field_bool(&scan, "IS_SYS");
    return r;
}

void close_trigger(LMDBObj* obj, int32_t trig_id) {
    if (Trigger* g = unlink_from(obj, trig_id)) {
        free_trigger(g);
        touch_obj(obj);
    }
}

void close_table_triggers(Table* table) {
    for (List* l = table->triggers; l; l = l->next) free_trigger((Trigger*)l->datum.ptr);
    freeList(table->triggers);
    table->triggers = nullptr;
}

void open_trigger(LMDBObj* obj, int32_t trig_id) {
    List** list = trigger_list(obj);
    if (!list) return;
    Table* st = get_sys_table(0, "SYS_TRIGGERS");
    if (!st) return;
    LMVar iv{};
    set_i4(&iv, trig_id);
    Trigger* g = nullptr;
    char *cond = nullptr, *define = nullptr;
    {
        CScan scan(obj->db_id, st, "TRIG_ID", &iv, false);
        if (!scan.begin() || !scan.next()) return;
        g = trigger_of_row(scan, &cond, &define);
    }
    *list = cata_lappend(*list, g);
    touch_obj(obj);
    compile_loaded(trigger_shape(obj), g, cond, define);
}

namespace {

// The listed trigger of that id, its table or view opened in mode; null
// when none is listed.
Trigger* listed_trigger(int32_t db, int32_t trig_id, LockT mode) {
    ObjInfo base = get_trig_obj_info(db, trig_id);
    LMDBObj* owner = nullptr;
    if (base.obj_type == OBJ_TABLE) owner = (LMDBObj*)open_table(db, base.obj_id, mode);
    else if (base.obj_type == OBJ_VIEW) owner = (LMDBObj*)open_view(db, base.obj_id, mode);
    List** list = trigger_list(owner);
    for (List* l = list ? *list : nullptr; l; l = l->next)
        if (((Trigger*)l->datum.ptr)->id == trig_id) return (Trigger*)l->datum.ptr;
    return nullptr;
}

}  // namespace

char* disassemble_trigger(int32_t db, int32_t trig_id) {
    Trigger* g = listed_trigger(db, trig_id, LOCK_S);
    if (!g) return nullptr;
    if (g->body) return disassemble_proc(g->body);
    size_t n = strlen(g->name) + 32;
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)n);
    snprintf(out, n, "\r\nProcedure %s: Invalid\r\n", g->name);
    return out;
}

Procedure* trigger_body(int32_t db, int32_t schema_id, const char* name) {
    ObjInfo info = get_trig_obj_info(db, schema_id, name);
    if (info.obj_type != OBJ_TRIGGER) return nullptr;
    // Intention-shared: the session that asks (a debugger setting a
    // breakpoint) keeps the lock with its transaction, and must not stop
    // the table's writers, whose rows fire the trigger.
    Trigger* g = listed_trigger(db, info.obj_id, LOCK_IS);
    return g ? g->body : nullptr;
}

void drop_trigger_by_id(int32_t db, int32_t trig_id) {
    Table* st = trig_tab();
    LMVar iv{};
    set_i4(&iv, trig_id);
    int32_t obj = 0;
    {
        CScan scan(db, st, "TRIG_ID", &iv, true);
        if (scan.begin() && scan.next()) {
            obj = get_field_i4(&scan, "OBJ_ID");
            if (is_db_trigger_row(db, obj, get_field_i4(&scan, "TRIG_EVENT"))) {
                logon_changing(db);
                obj = 0;  // in no cache
            }
            remove_trigger_rows(scan, db, trig_id);
        }
    }
    if (!obj) return;
    if (Table* t = cached_table(db, obj)) close_trigger(&t->head, trig_id);
    else if (View* v = cached_view(db, obj)) close_trigger(&v->head, trig_id);
    // The other nodes drop it too (a replaced trigger's new one has an id
    // of its own, which they load apart).
    notify_at_commit(db, obj, NOTICE_TRIG_DROP, trig_id, nullptr);
}

void drop_trigger(int32_t db, const ObjInfo& info) {
    Thd* thd = curr_thd();
    if (is_db_trigger(db, info.obj_id)) return drop_db_trigger(db, info);
    ObjInfo base = get_trig_obj_info(db, info.obj_id);
    if (base.obj_type == 0) return;
    if (base.dropped) lm_raise(3, E_RECYCLE);
    LMDBObj* owner = open_trigger_base(db, base);
    Table* st = trig_tab();
    LMVar nv{}, sv{};
    SetRef(&nv, info.obj_name, (uint32_t)strlen(info.obj_name));
    set_i4(&sv, info.schema_id);
    CScan scan(db, st, "TRIG_NAME", &nv, true);
    scan.add_key("SCHEMA_ID", &sv);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_TRIG_NO_EXIST, info.obj_name);
    int32_t trig_id = get_field_i4(&scan, "TRIG_ID");
    if (get_field_bool(&scan, "IS_SYS")) lm_raise(3, E_SYS_OBJ, obj_type_name(OBJ_TRIGGER), info.obj_name);
    if (!sys_check_auth || !sys_check_auth(db, thd->user_id, trig_id, info.schema_id,
                                           get_field_i4(&scan, "USER_ID"), OBJ_TRIGGER, ACTION_DROP))
        lm_raise(3, ERR_NO_AUTH);
    remove_trigger_rows(scan, db, trig_id);
    if (owner) close_trigger(owner, trig_id);
    notify_at_commit(db, base.obj_id, NOTICE_TRIG_DROP, trig_id, nullptr);
}

void drop_trigger(int32_t db, const char* name, int32_t, bool if_exists) {
    ObjInfo info = get_trig_obj_info(db, 0, name);
    if (info.obj_type != OBJ_TRIGGER) {
        lm_raise(if_exists ? 1 : 3, ERR_TRIG_NO_EXIST, name);
        return;
    }
    drop_trigger(db, info);
    const char* text = curr_thd()->sql_text ? curr_thd()->sql_text : "";
    modi_send_ddl(MODI_DROP_TRIG, db, info.schema_id, OBJ_TRIGGER, info.obj_id, text, nullptr, false);
}


void enable_trigger(int32_t db, const char* name, bool enable) {
    Thd* thd = curr_thd();
    // A client's ENABLE or DISABLE is audited as the trigger class's
    // statement, whatever follows.
    if (enable_audit && !thd->compiling_objs && sys_state == 1) {
        int64_t mode = find_audit_def(db, thd->user_id, 0, AUDIT_CLASS_TRIG);
        if (mode) audit_reg(AUDIT_CLASS_TRIG, db, 0, 0, nullptr, OBJ_TRIGGER, ACTION_ENABLE, mode);
    }
    if (thd->err_level > 1) clear_thd_error();
    ObjInfo info = get_trig_obj_info(db, 0, name);
    if (info.obj_type != OBJ_TRIGGER) lm_raise(3, ERR_TRIG_NO_EXIST, name);
    if (is_db_trigger(db, info.obj_id)) return enable_db_trigger(db, info, enable);
    ObjInfo base = get_trig_obj_info(db, info.obj_id);
    if (base.obj_type == 0) return;
    if (base.dropped) lm_raise(3, E_RECYCLE);
    LMDBObj* owner = open_trigger_base(db, base);
    Table* st = trig_tab();
    LMVar nv{}, sv{};
    SetRef(&nv, info.obj_name, (uint32_t)strlen(info.obj_name));
    set_i4(&sv, info.schema_id);
    CScan scan(db, st, "TRIG_NAME", &nv, true);
    scan.add_key("SCHEMA_ID", &sv);
    // A row that vanished since the look-up is no trigger to change.
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_TRIG_NO_EXIST, name);
    int32_t trig_id = get_field_i4(&scan, "TRIG_ID");
    if (!sys_check_auth || !sys_check_auth(db, thd->user_id, trig_id, info.schema_id,
                                           get_field_i4(&scan, "USER_ID"), OBJ_TRIGGER, ACTION_ALTER))
        lm_raise(3, ERR_NO_AUTH);
    if (get_field_bool(&scan, "ENABLE") != enable) {
        Record* rec = make_record(curr_mem(), SYS_TRIGGERS_COLS);
        set_field_bool(rec, st, "ENABLE", enable ? 1 : 0);
        scan.update(rec);
    }
    notify_at_commit(db, base.obj_id, NOTICE_TRIG_RELOAD, trig_id, nullptr);
    if (List** list = trigger_list(owner)) {
        for (List* l = *list; l; l = l->next) {
            auto* g = (Trigger*)l->datum.ptr;
            if (g->id == trig_id && g->enabled != enable) {
                g->enabled = enable;
                touch_obj(owner);
            }
        }
    }
}

void recompile_trigger(int32_t db, const char* name) {
    Thd* thd = curr_thd();
    ObjInfo info = get_trig_obj_info(db, 0, name);
    if (info.obj_type != OBJ_TRIGGER) lm_raise(3, ERR_TRIG_NO_EXIST, name);
    if (enable_audit && !thd->compiling_objs && sys_state == 1) {
        int64_t mode = find_audit_def(db, thd->user_id, info.obj_id, AUDIT_CLASS_TRIG);
        if (mode)
            audit_reg(AUDIT_CLASS_TRIG, db, info.schema_id, info.obj_id, name, OBJ_TRIGGER, ACTION_ALTER, mode);
    }
    if (is_db_trigger(db, info.obj_id)) return recompile_db_trigger(db, info);
    ObjInfo base = get_trig_obj_info(db, info.obj_id);
    if (base.obj_type == 0) return;
    if (base.dropped) lm_raise(3, E_RECYCLE);
    // The exclusive lock of the table or view keeps its list still while
    // the trigger is replaced in it.
    LMDBObj* owner = open_trigger_base(db, base);
    List** list = trigger_list(owner);
    if (!list) lm_raise(3, ERR_TRIG_NO_EXIST, name);
    Table* st = trig_tab();
    Trigger* g = nullptr;
    char *cond = nullptr, *define = nullptr;
    {
        // Read, not held for change: a failure writes VALID in a
        // transaction of its own.
        LMVar nv{}, sv{};
        SetRef(&nv, info.obj_name, (uint32_t)strlen(info.obj_name));
        set_i4(&sv, info.schema_id);
        CScan scan(db, st, "TRIG_NAME", &nv, false);
        scan.add_key("SCHEMA_ID", &sv);
        if (!scan.begin() || !scan.next()) lm_raise(3, ERR_TRIG_NO_EXIST, name);
        // The right is checked before the loaded trigger leaves the list:
        // a refused statement must leave the table's triggers firing.
        if (!sys_check_auth || !sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id,
                                               get_field_i4(&scan, "USER_ID"), OBJ_TRIGGER, ACTION_ALTER))
            lm_raise(3, ERR_NO_AUTH);
        g = trigger_of_row(scan, &cond, &define);
    }
    int32_t trig_id = g->id;
    // The new trigger takes the old one's cell: the firing order stays the
    // one the next load gives.
    bool replaced = false;
    for (List* l = *list; l && !replaced; l = l->next)
        if (((Trigger*)l->datum.ptr)->id == trig_id) {
            free_trigger((Trigger*)l->datum.ptr);
            l->datum.ptr = g;
            replaced = true;
        }
    if (!replaced) *list = cata_lappend(*list, g);
    touch_obj(owner);
    remove_depend(db, trig_id);
    bool was_valid = g->valid;
    g->valid = true;
    bool ok = false;
    try {
        ok = compile_trigger(db, trigger_shape(owner), g, cond, define);
    } catch (LMEx1&) {
        ok = false;
    }
    if (!ok) {
        // The trigger stays listed, invalid, as a load leaves it; the mark
        // is written apart so that it outlives this statement's rollback.
        // The 899 lists the compile's errors: no view shows them.
        g->valid = false;
        void* errs = failed_compile_errors(thd);
        invalidate_depend_objs(db, OBJ_TRIGGER, trig_id, 0, false, false, false);
        set_obj_valid_apart(db, OBJ_TRIGGER, trig_id, false);
        notify_other_nodes(db, base.obj_id, NOTICE_TRIG_RELOAD, trig_id, nullptr);
        thd->parse_errors = errs;
        lm_raise(3, E_TRIG_INVALID, g->name);
    }
    if (thd->err_level > 1) clear_thd_error();
    for (List* l = g->body->auth_chks; l; l = l->next)
        reg_proc_depend_items(db, (AuthChk*)l->datum.ptr, OBJ_TRIGGER, g->owner_id, trig_id);
    reg_depend(db, owner->obj_type, g->owner_id, owner->obj_id, OBJ_TRIGGER, g->owner_id, trig_id);
    if (!was_valid) set_obj_valid(db, OBJ_TRIGGER, trig_id, true);
    notify_at_commit(db, base.obj_id, NOTICE_TRIG_RELOAD, trig_id, nullptr);
}

// ---- triggers on the database (AFTER LOGON) -------------------------------------
//
// A database trigger's row has the database's id as OBJ_ID and the LOGON
// event bit; no cache holds it: each login loads, compiles and frees the
// enabled ones of its database. The receive thread that takes a login must
// not read the catalogue, so it reads a per-database state instead:
//   UNKNOWN --a login's task sees no enabled one, no trigger change in
//             flight--> NONE
//   any --a database trigger's row written, removed or enabled--> MAYBE
// A login goes to its session's task unless the state is NONE.
// Invariants:
//   4. A database trigger's row changes only under the database's DDL lock
//      in X, held until the changing transaction ends; the state is MAYBE
//      from the change on.
//   5. The state becomes NONE only from a scan made under that lock in S,
//      so no change is in flight then and every committed one is seen.
//   6. The triggers loaded for a login are freed on every path, after the
//      login's transaction has ended (what their statements left with it
//      refers to them).
namespace {

bool runs_at_logon(const Trigger* g) { return g->enabled && (g->timing & T_AFTER) && (g->events & EVENT_LOGON); }

// The triggers of one login, freed with it.
struct LogonList {
    List* l = nullptr;
    LogonList() = default;
    LogonList(const LogonList&) = delete;
    LogonList& operator=(const LogonList&) = delete;
    ~LogonList() {
        for (List* c = l; c; c = c->next) free_trigger((Trigger*)c->datum.ptr);
        freeList(l);
    }
};

// The enabled logon triggers of db, in stored order, each compiled for this
// login; one that does not compile stays listed without a body. Its VALID
// mark follows what this compilation found, written apart from the login.
void load_database_triggers(int32_t db, LogonList& into) {
    Table* st = get_sys_table(0, "SYS_TRIGGERS");
    if (!st) return;
    struct Row {
        Trigger* g;
        char* define;
    };
    List* rows = nullptr;
    int32_t lock = glock(db_ddl_lock(db), LOCK_S, 0);
    bool quiet = lock == LOCK_GRANTED || lock == LOCK_WAITED;
    {
        struct Unlock {
            bool on;
            int32_t db;
            ~Unlock() {
                if (on) gunlock(db_ddl_lock(db), LOCK_S);
            }
        } unlock{quiet, db};
        LMVar iv{};
        set_i4(&iv, db);
        CScan scan(db, st, "OBJ_ID", &iv, false);
        if (scan.begin()) {
            while (scan.next()) {
                if (!is_db_trigger_row(db, get_field_i4(&scan, "OBJ_ID"), get_field_i4(&scan, "TRIG_EVENT")) ||
                    !get_field_bool(&scan, "ENABLE") || !(get_field_i4(&scan, "TRIG_TIME") & T_AFTER))
                    continue;
                char* cond = nullptr;
                auto* r = (Row*)mc_alloc0(curr_mem(), sizeof(Row));
                r->g = trigger_of_row(scan, &cond, &r->define);
                into.l = lappend(into.l, r->g);
                rows = lappend(rows, r);
            }
        }
        if (quiet && !rows && db > 0 && db < LOGON_DB_SLOTS)
            __atomic_store_n(&logon_state[db], LOGON_NONE, __ATOMIC_SEQ_CST);
    }
    Thd* thd = curr_thd();
    for (List* l = rows; l; l = l->next) {
        auto* r = (Row*)l->datum.ptr;
        bool was_valid = r->g->valid, ok = false;
        try {
            ok = compile_trigger(db, nullptr, r->g, nullptr, r->define);
        } catch (LMEx1&) {
            ok = false;
        }
        if (!ok) {
            clear_thd_error();
            thd->parse_errors = nullptr;
        }
        r->g->valid = ok;
        if (ok == was_valid) continue;
        try {
            set_obj_valid_apart(db, OBJ_TRIGGER, r->g->id, ok);
        } catch (LMEx1&) {
            clear_thd_error();  // the mark is written again by the next login
        }
    }
}

// Runs the listed triggers in order; false when the nesting rules stopped
// one. A trigger without a body is never handed to the interpreter.
bool run_logon_list(List* list) {
    Thd* thd = curr_thd();
    for (List* l = list; l; l = l->next) {
        auto* g = (Trigger*)l->datum.ptr;
        if (!runs_at_logon(g)) continue;
        if (!g->body) {
            char text[400];
            snprintf(text, sizeof text, "logon trigger %s does not compile and was not run", g->name);
            reg_err_log(3, E_COMPILE, 19212, text);
            continue;
        }
        if (thd->trig_depth >= TRIG_DEPTH_MAX) return false;
        for (int i = 0; i < thd->trig_depth && i < TRIG_DEPTH_MAX; i++)
            if (active[i] == g) return false;
        if (!pl_arg_room(thd, 3)) lm_raise(3, ERR_FUNC_STACK_OV);
        Executor* ex = pl_executor(thd);
        LMVar* c = &ex->stack[ex->sp];
        bool_cell(&c[0], false);
        bool_cell(&c[1], false);
        bool_cell(&c[2], false);
        active[thd->trig_depth] = g;
        thd->trig_depth++;
        try {
            call_user_func_args(g->body, nullptr, 1, 3);
        } catch (...) {
            thd->trig_depth--;
            throw;
        }
        thd->trig_depth--;
    }
    return true;
}

}  // namespace

void logon_triggers_changing(int32_t db) {
    glock(db_ddl_lock(db), LOCK_X, -1);
    if (db > 0 && db < LOGON_DB_SLOTS) __atomic_store_n(&logon_state[db], LOGON_MAYBE, __ATOMIC_SEQ_CST);
}

bool logon_triggers_due(int32_t db) {
    if (db <= 0 || db >= LOGON_DB_SLOTS) return true;
    return __atomic_load_n(&logon_state[db], __ATOMIC_SEQ_CST) != LOGON_NONE;
}

bool run_logon_trigger(int32_t db) {
    if (!make_proc_shell || !free_proc_shell || !tx_model || !curr_trans()) lm_raise(3, ERR_NO_SUPPORT);
    LogonList list;  // after the transaction's end on every path (invariant 6)
    Thd* thd = curr_thd();
    DBC* dbc = thd->dbc;
    XList* mark = dbc ? proc_cursor_mark(dbc) : nullptr;
    bool ran = false;
    try {
        // A read-only session (isolation level 0, or a read-only
        // transaction) runs them in a read-only command: a body that only
        // reads passes, and one that writes fails at its first write, as a
        // failing trigger does.
        TransCtl* ctl = curr_trans();
        tx_model->begin_command(ctl->iso_level == 0 || ctl->read_only);
        load_database_triggers(db, list);
        ran = run_logon_list(list.l);
        if (dbc) close_proc_cursors_after(dbc, mark);
        tx_model->end_command();
        TransCtl* t = curr_trans();
        if (t && t->active) tx_model->commit_trans(t);
    } catch (LMEx&) {
        ErrSlot err;
        clear_thd_error();
        try {
            if (dbc) close_proc_cursors_after(dbc, mark);
            TransCtl* t = curr_trans();
            if (t && t->active) tx_model->abort_trans(t);
        } catch (LMEx1&) {
            clear_thd_error();
        }
        err.restore();
        throw;
    }
    return ran;
}

void cata_cre_db_trig(int32_t db, int32_t schema_id, int32_t owner_id, int32_t trig_id, const char* trig_name,
                      const char* define_text, const char* comments, int32_t replaced_id) {
    Thd* thd = curr_thd();
    Trigger* g = new_trigger(trig_id, schema_id, owner_id, trig_name);
    g->timing = T_AFTER;
    g->events = EVENT_LOGON;
    g->level = 2;
    struct Free {
        Trigger* g;
        ~Free() { free_trigger(g); }
    } fr{g};
    if (!compile_trigger(db, nullptr, g, nullptr, define_text)) refuse_creation(thd);
    check_creator_rights(db, g);
    if (replaced_id > 0) drop_trigger_by_id(db, replaced_id);
    logon_changing(db);
    write_trigger(db, OBJ_DATABASE_TRIG, db, g, nullptr, define_text, comments);
}
