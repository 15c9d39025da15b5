// A table's dependencies on what its column defaults and CHECK conditions
// use (sequences they draw from, routines they call): the texts are parsed
// and analysed again, their privilege trees collected and registered as
// dependencies of the table, so that dropping such an object is refused
// while the table uses it.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "catalog/cache.h"
#include "catalog/depend.h"
#include "catalog/ident.h"
#include "catalog/table.h"
#include "catalog/table_int.h"
#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "procedural/pl_objects.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/auth_chk.h"
#include "sql/ddl.h"
#include "sql/parse_entry.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "transaction/lock_mode.h"
#include "types/core/ttype.h"

namespace {

constexpr int32_t OBJ_KIND_TABLE = 5;

// The first SELECT of a text, or null.
SelectStmt* first_select(const char* sql) {
    List* stmts = parse_str(sql, true, 0);
    Node* first = stmts ? (Node*)stmts->datum.ptr : nullptr;
    return first && nodeTag(first) == T_SelectStmt ? (SelectStmt*)first : nullptr;
}

}  // namespace

void reg_def_constraint_depend(int32_t db, int32_t owner, int32_t table_id, const char* text) {
    if (!text || !*text) return;
    XString sql;
    sql += "SELECT ";
    sql += text;
    sql += ";";
    SelectStmt* s = first_select(sql.tostr());
    if (!s || !s->targets) return;
    auto* t = (TargetElNode*)s->targets->datum.ptr;
    Query* ctx = (Query*)mc_alloc0(curr_mem(), sizeof(Query));
    ctx->tag = T_Query;
    ctx->command = CMD_SELECT;
    Expr* e = parse_expr(ctx, (Node*)t->value);
    reg_proc_depend_items(db, collect_expr_auth(curr_mem(), e, 0), OBJ_KIND_TABLE, owner, table_id);
}

void reg_chk_constraint_depend(int32_t db, int32_t table_id, const char* text) {
    if (!text || !*text) return;
    auto* t = (Table*)cache_get_obj(db, table_id);
    bool opened = false;
    if (!t || t->head.obj_type != OBJ_KIND_TABLE) {
        t = open_table(db, table_id, LOCK_X);
        if (!t) return;
        opened = true;
    }
    struct Close {
        Table* t;
        bool opened;
        ~Close() {
            if (opened) close_table(t, 0);
        }
    } close{t, opened};
    // The table's name is quoted, so no name can change the statement.
    XString sql;
    sql += "SELECT 0 FROM ";
    sql += std_name(curr_mem(), t->head.name);
    sql += " WHERE ";
    sql += text;
    sql += ";";
    SelectStmt* s = first_select(sql.tostr());
    if (!s || !s->where) return;
    Query* ctx = table_anal_ctx(t);
    Expr* cond = parse_expr(ctx, s->where);
    reg_proc_depend_items(db, collect_expr_auth(curr_mem(), cond, 0), OBJ_KIND_TABLE, t->head.owner_id, table_id);
}

void reg_constraint_depend(int32_t db, int32_t table_id, List* constraints) {
    for (List* l = constraints; l; l = l->next) {
        if (nodeTag(l->datum.ptr) != T_ConstraintDef) continue;
        auto* c = (ConstraintDef*)l->datum.ptr;
        if (c->kind != CONSTR_CHECK) continue;
        reg_chk_constraint_depend(db, table_id, c->cooked ? c->cooked : make_cooked_expr(c));
    }
}

void reg_col_type_depend(int32_t db, int32_t owner, int32_t table_id, const char* type_name) {
    // Only a qualified name can be a type of the catalog: a built-in type's
    // name is looked up no further.
    if (!type_name || !strchr(type_name, '.')) return;
    TType* type = get_type(type_name);
    if (!type) {
        // A type whose method body broke still pins the column's values.
        TType* (*column_type)(int32_t, const char*, MemCtx*) = udt_column_type;
        if (column_type) type = column_type(db, type_name, curr_mem());
    }
    // A dependency silently missing would let DROP TYPE go under the rows.
    if (!type) lm_raise(3, ERR_TYPE_NO_EXIST, type_name);
    reg_column_udt(db, type, owner, table_id);
}
