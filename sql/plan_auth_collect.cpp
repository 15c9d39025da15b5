// The privilege requirements of a statement recorded for stored code (see
// auth_chk.h): the same rights check_access_auth tests before an immediate
// statement, as a tree tested on each call. Reads need SELECT wherever they
// hide (derived tables, WITH queries, set-operation branches, sub-links at
// every level, the WHERE of UPDATE and DELETE, RETURNING); a relation whose
// right is missing may be read through the column rights of the columns
// the statement reads of it, relation by relation; the right to act on any
// table is an alternative to each. The registration of what DEFAULT and
// CHECK texts use as dependencies of their table walks the same trees.
#include <cstring>
#include <initializer_list>

#include "catalog/cata_obj.h"
#include "catalog/depend.h"
#include "catalog/sequence.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/cache.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/compiler.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/analyse_int.h"
#include "sql/auth_chk.h"
#include "catalog/routine.h"
#include "sql/expr_walk.h"
#include "sql/parser.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "transaction/lock_mode.h"
#include "types/core/udt.h"

namespace {

enum { ACT_SELECT = 0, ACT_INSERT = 1, ACT_UPDATE = 2, ACT_DELETE = 3, ACT_EXECUTE = 4 };
enum { OT_TABLE = 5, OT_COLUMN = 6, OT_ROUTINE = 7, OT_SEQUENCE = 8, OT_VIEW = 9, OT_PACKAGE = 18, OT_UDT = 19, OT_VIEW_COLUMN = 28 };

// A table or view of another database that is not usable from every one.
constexpr int32_t ERR_OTHER_DB_OBJ = 990;

AuthChk* leaf(MemCtx* ctx, int32_t action, int32_t obj, int32_t schema, int32_t owner, int32_t type) {
    auto* a = (AuthChk*)mc_alloc0(ctx, sizeof(AuthChk));
    a->kind = action;
    a->obj_id = obj;
    a->schema_id = schema;
    a->owner_id = owner;
    a->obj_type = type;
    return a;
}

// A group of two trees; a missing member is left out.
AuthChk* group(MemCtx* ctx, int32_t kind, AuthChk* x, AuthChk* y) {
    if (!x) return y;
    if (!y) return x;
    auto* g = (AuthChk*)mc_alloc0(ctx, sizeof(AuthChk));
    g->kind = kind;
    g->first = x;
    g->second = y;
    return g;
}
AuthChk* all_of(MemCtx* ctx, AuthChk* x, AuthChk* y) { return group(ctx, AUTH_ALL_OF, x, y); }
AuthChk* any_of(MemCtx* ctx, AuthChk* x, AuthChk* y) { return group(ctx, AUTH_ANY_OF, x, y); }

// The right to act on any table.
AuthChk* any_leaf(MemCtx* ctx, int32_t action) { return leaf(ctx, action, 0, 0, 0, OT_TABLE); }

void check_database(const LMDBObj* o) {
    Thd* t = curr_thd();
    if (o && !o->is_sys && t && o->db_id != t->db_id) lm_raise(3, ERR_OTHER_DB_OBJ, o->name ? o->name : "");
}

AuthChk* select_auth(MemCtx* ctx, Query* q);

// ---- expressions ----

struct ExprWalk {
    MemCtx* ctx;
    int32_t action;
    bool columns;  // column leaves too, not only sequences and sub-queries
    AuthChk* tree;
};

AuthChk* column_leaf(MemCtx* ctx, ExprField* f, int32_t action);

AuthChk* follow_column(MemCtx* ctx, Relation* r, int32_t col, int32_t action) {
    switch ((int32_t)r->tag) {
    case T_RSubJoin:
        if (col < r->col_num && r->cols[col]->expr) return collect_expr_auth(ctx, r->cols[col]->expr, action);
        return nullptr;
    case T_RSubQry: {
        if (r->from_view && r->obj_id >= 100) return leaf(ctx, action, r->obj_id * 1024 + col, 0, 0, OT_VIEW_COLUMN);
        if (r->from_view) return nullptr;
        Expr* t = r->subq ? (Expr*)nth(col, r->subq->targets) : nullptr;
        return t ? collect_expr_auth(ctx, t, action) : nullptr;
    }
    case T_RTable: {
        // A table function's columns are its operand's: that is checked
        // with the relation.
        auto* t = (Table*)r->object;
        // A local temporary table's id is a session's temporary id, no
        // catalog object's: its columns have no grants, the table's own
        // requirement decides.
        if (t && t->temp_type == TEMP_LOCAL) return nullptr;
        return t && !r->func_expr ? leaf(ctx, action, t->head.obj_id * 1024 + col, 0, 0, OT_COLUMN) : nullptr;
    }
    default:
        return nullptr;
    }
}

AuthChk* column_leaf(MemCtx* ctx, ExprField* f, int32_t action) {
    if (!f->rel || f->col < 0) return nullptr;
    return follow_column(ctx, f->rel, f->col, action);
}

// NEXTVAL(db, id): the right to draw from the sequence.
AuthChk* sequence_leaf(MemCtx* ctx, ExprFunc* f) {
    if (!f->fname || strcmp(f->fname, "NEXTVAL") != 0 || f->argc != 2) return nullptr;
    auto* db = (Expr*)nth(0, f->args);
    auto* id = (Expr*)nth(1, f->args);
    if (!db || !id || db->tag != T_ExprConst || id->tag != T_ExprConst) return nullptr;
    int32_t seq_id = ((ExprConst*)id)->value.value.i4;
    Sequence* s = open_sequence(((ExprConst*)db)->value.value.i4, seq_id);
    return leaf(ctx, ACT_UPDATE, seq_id, s ? s->head.schema_id : 0, s ? s->head.owner_id : 0, OT_SEQUENCE);
}

// Whether the unit being compiled is the body of type ot, which calls its
// own constructors and methods without EXECUTE. Type ids are numbered per
// database: the database decides as well.
bool own_type_body(const Compiler* comp, const TObject* ot) {
    const TObject* own = comp ? comp->object_type : nullptr;
    return own && own->udt_id == ot->udt_id && own->udt_db == ot->udt_db;
}

uint8_t expr_walk(Expr* e, void* a, void*) {
    auto* w = (ExprWalk*)a;
    switch ((int32_t)e->tag) {
    case T_ExprField:
        if (w->columns) w->tree = all_of(w->ctx, w->tree, column_leaf(w->ctx, (ExprField*)e, w->action));
        return 0;
    case T_ExprFunc: {
        auto* f = (ExprFunc*)e;
        w->tree = all_of(w->ctx, w->tree, sequence_leaf(w->ctx, f));
        // A stored routine needs EXECUTE (a WITH FUNCTION has no id); a
        // package member, EXECUTE on its package, unless the package is the
        // unit being compiled (its body calls its own members) or a system
        // package.
        auto* p = f->call_kind == CALL_ROUTINE ? (Procedure*)f->callee : nullptr;
        // A method of a type of the catalog: EXECUTE on its type, unless
        // the type's own body calls it.
        if (p && p->object_type) {
            auto* ot = (TObject*)p->object_type;
            Compiler* comp = curr_compiler();
            if (ot->udt_id > 0 && !own_type_body(comp, ot))
                w->tree = all_of(w->ctx, w->tree,
                                 leaf(w->ctx, ACT_EXECUTE, ot->udt_id, ot->schema_id, ot->udt_owner, OT_UDT));
            return 1;
        }
        if (p && p->head.obj_id > 0 && !p->package)
            w->tree = all_of(w->ctx, w->tree,
                             leaf(w->ctx, ACT_EXECUTE, p->head.obj_id, p->head.schema_id, p->head.owner_id, OT_ROUTINE));
        if (PLPackage* pk = p ? p->package : nullptr) {
            Compiler* comp = curr_compiler();
            if (!pk->head.is_sys && pk->head.obj_id > 0 && (!comp || comp->package != pk))
                w->tree = all_of(w->ctx, w->tree, leaf(w->ctx, ACT_EXECUTE, pk->head.obj_id, pk->head.schema_id,
                                                       pk->head.owner_id, OT_PACKAGE));
        }
        return 1;
    }
    case T_ExprObjCons: {
        // A constructor of a type of the catalog: EXECUTE on the type.
        auto* ot = e->type && e->type->type_id == TYPE_OBJECT ? (TObject*)e->type : nullptr;
        Compiler* comp = curr_compiler();
        if (ot && ot->udt_id > 0 && !own_type_body(comp, ot))
            w->tree = all_of(w->ctx, w->tree, leaf(w->ctx, ACT_EXECUTE, ot->udt_id, ot->schema_id, ot->udt_owner, OT_UDT));
        return 1;
    }
    case T_ExprSubLink: {
        auto* s = (ExprSubLink*)e;
        w->tree = all_of(w->ctx, w->tree, select_auth(w->ctx, s->subq));
        for (List* c = s->operands; c; c = c->next) traver_expr((Expr*)c->datum.ptr, expr_walk, w, nullptr);
        return 0;
    }
    default:
        return 1;
    }
}

AuthChk* walk_expr(MemCtx* ctx, Expr* e, int32_t action, bool columns) {
    ExprWalk w{ctx, action, columns, nullptr};
    if (e) traver_expr(e, expr_walk, &w, nullptr);
    return w.tree;
}

// The sequences and sub-queries of expressions, without their columns.
AuthChk* others_of(MemCtx* ctx, Expr* e) { return walk_expr(ctx, e, ACT_SELECT, false); }
AuthChk* others_of_list(MemCtx* ctx, List* l) {
    AuthChk* t = nullptr;
    for (List* c = l; c; c = c->next) t = all_of(ctx, t, others_of(ctx, (Expr*)c->datum.ptr));
    return t;
}

// Each column an expression reads: SELECT on its relation, or on the column.
AuthChk* reads_of(MemCtx* ctx, Expr* e);

struct FieldList {
    List* fields;
};
uint8_t gather_fields(Expr* e, void* a, void*) {
    if (e->tag == T_ExprField) {
        auto* l = (FieldList*)a;
        l->fields = lappend(l->fields, e);
        return 0;
    }
    return e->tag != T_ExprSubLink;
}

AuthChk* reads_of(MemCtx* ctx, Expr* e) {
    FieldList l{nullptr};
    if (e) traver_expr(e, gather_fields, &l, nullptr);
    AuthChk* t = nullptr;
    for (List* c = l.fields; c; c = c->next) {
        auto* f = (ExprField*)c->datum.ptr;
        if (!f->rel || f->col < 0) continue;
        AuthChk* rel = collect_relation_auth(ctx, f->rel, ACT_SELECT);
        t = all_of(ctx, t, any_of(ctx, rel, column_leaf(ctx, f, ACT_SELECT)));
    }
    return all_of(ctx, t, others_of(ctx, e));
}

AuthChk* reads_of_list(MemCtx* ctx, List* l) {
    AuthChk* t = nullptr;
    for (List* c = l; c; c = c->next) t = all_of(ctx, t, reads_of(ctx, (Expr*)c->datum.ptr));
    return t;
}

// ---- queries ----

uint8_t any_field(Expr* e, void* a, void*) {
    if (e->tag == T_ExprField) *(List**)a = lappend(*(List**)a, e);
    return e->tag != T_ExprField;
}

}  // namespace

Expr* join_side_col(Expr* e) {
    for (int depth = 0; depth < 64 && e && e->tag == T_ExprField; depth++) {
        auto* x = (ExprField*)e;
        if (!x->rel || x->rel->tag != T_RSubJoin || x->col < 0 || x->col >= x->rel->col_num) break;
        e = x->rel->cols[x->col]->expr;
    }
    return e;
}

List* dml_read_fields(Query* q) {
    // The references the block's expressions read (sub-links entered), to
    // tell a SET column that is also read from one that is only written.
    List* named = nullptr;
    auto walk = [&](Expr* e) {
        if (e) traver_expr(e, any_field, &named, nullptr);
    };
    walk(q->where);
    for (Expr* e : {q->merge_update_cond, q->merge_delete_cond, q->merge_insert_cond}) walk(e);
    for (List* s = q->set_items; s; s = s->next) walk(((UpdateItem*)s->datum.ptr)->value);
    for (List* c = q->returning; c; c = c->next) walk((Expr*)c->datum.ptr);
    for (List* r = q->insert_rows; r; r = r->next)
        for (List* v = (List*)r->datum.ptr; v; v = v->next) walk((Expr*)v->datum.ptr);
    for (List* c = q->sublinks; c; c = c->next) walk((Expr*)c->datum.ptr);
    List* set_cols = nullptr;
    for (List* s = q->set_items; s; s = s->next) set_cols = lappend(set_cols, ((UpdateItem*)s->datum.ptr)->col);
    List* out = nullptr;
    for (List* c = q->fields; c; c = c->next) {
        auto* f = (ExprField*)c->datum.ptr;
        if (!f->rel || f->col < 0) continue;
        if (member(f, set_cols) && !member(f, named)) continue;
        // A column of a join (MERGE's target with its source) is the column
        // of the side it comes from, which has its own right.
        Expr* e = join_side_col(f);
        if (e && e->tag == T_ExprField && ((ExprField*)e)->rel && ((ExprField*)e)->col >= 0) out = lappend(out, e);
    }
    return out;
}

namespace {

// Every column a DML block reads, outer references of its sub-links
// included: SELECT on its relation or on the column.
AuthChk* dml_reads(MemCtx* ctx, Query* q) {
    AuthChk* t = nullptr;
    for (List* c = dml_read_fields(q); c; c = c->next) {
        auto* f = (ExprField*)c->datum.ptr;
        t = all_of(ctx, t, any_of(ctx, collect_relation_auth(ctx, f->rel, ACT_SELECT), column_leaf(ctx, f, ACT_SELECT)));
    }
    return t;
}

}  // namespace

namespace {

bool under(Relation* top, Relation* r) {
    if (top == r) return true;
    if (top->tag == T_RSubJoin) return under(top->left, r) || under(top->right, r);
    return false;
}

AuthChk* sublinks_of(MemCtx* ctx, Query* q) {
    AuthChk* t = nullptr;
    for (List* c = q->sublinks; c; c = c->next) t = all_of(ctx, t, select_auth(ctx, ((ExprSubLink*)c->datum.ptr)->subq));
    return t;
}

// A FROM relation read by q: the right on it, or the column rights of the
// columns q reads of it; the right on any table serves too.
AuthChk* from_rel_auth(MemCtx* ctx, Query* q, Relation* r) {
    AuthChk* rel = collect_relation_auth(ctx, r, ACT_SELECT);
    if (!rel) return nullptr;
    AuthChk* cols = nullptr;
    bool any = false;
    for (List* f = q->fields; f; f = f->next) {
        auto* fe = (ExprField*)f->datum.ptr;
        if (!fe->rel || fe->col < 0 || !under(r, fe->rel)) continue;
        AuthChk* c = column_leaf(ctx, fe, ACT_SELECT);
        if (!c) continue;
        any = true;
        cols = all_of(ctx, cols, c);
    }
    AuthChk* alt = any_of(ctx, any_leaf(ctx, ACT_SELECT), rel);
    return any ? any_of(ctx, alt, cols) : alt;
}

// The source of a MERGE is read whole: SELECT on it, or on every column
// of it the statement names (a column of the join stands for the column of
// the side it comes from).
AuthChk* merge_source_auth(MemCtx* ctx, Query* q, Relation* src) {
    if (!src || (src->tag == T_RSubQry && !src->from_view)) return nullptr;
    AuthChk* rel = collect_relation_auth(ctx, src, ACT_SELECT);
    if (!rel) return nullptr;
    AuthChk* cols = nullptr;
    bool any = false;
    for (List* f = q->fields; f; f = f->next) {
        auto* fe = (ExprField*)f->datum.ptr;
        Expr* e = join_side_col(fe);
        if (!e || e->tag != T_ExprField || !((ExprField*)e)->rel || !under(src, ((ExprField*)e)->rel)) continue;
        any = true;
        cols = all_of(ctx, cols, column_leaf(ctx, fe, ACT_SELECT));
    }
    // Without a named column only the right on the source serves.
    if (any && !cols) return nullptr;
    AuthChk* alt = any_of(ctx, any_leaf(ctx, ACT_SELECT), rel);
    return any ? any_of(ctx, alt, cols) : alt;
}

AuthChk* setop_auth(MemCtx* ctx, Relation* r) {
    if (!r) return nullptr;
    if (r->tag == T_RSetOp) return all_of(ctx, setop_auth(ctx, r->left), setop_auth(ctx, r->right));
    if (r->tag == T_RSubQry && r->subq) return select_auth(ctx, r->subq);
    return nullptr;
}

AuthChk* select_auth(MemCtx* ctx, Query* q) {
    if (!q) return nullptr;
    AuthChk* t = nullptr;
    for (List* c = q->with_rels; c; c = c->next) {
        auto* w = (Relation*)c->datum.ptr;
        if (w->subq) t = all_of(ctx, t, select_auth(ctx, w->subq));
    }
    if (q->setop) return all_of(ctx, t, all_of(ctx, setop_auth(ctx, q->setop), sublinks_of(ctx, q)));
    for (List* c = q->from; c; c = c->next) {
        auto* r = (Relation*)c->datum.ptr;
        if (r->tag == T_RSubQry && !r->from_view) {
            t = all_of(ctx, t, select_auth(ctx, r->subq));
            continue;
        }
        t = all_of(ctx, t, from_rel_auth(ctx, q, r));
    }
    t = all_of(ctx, t, sublinks_of(ctx, q));
    t = all_of(ctx, t, others_of_list(ctx, q->targets));
    t = all_of(ctx, t, others_of(ctx, q->where));
    return t;
}

// The relation written, with the right on any table as its alternative.
AuthChk* target_auth(MemCtx* ctx, Relation* r, int32_t action) {
    AuthChk* rel = r ? collect_relation_auth(ctx, r, action) : nullptr;
    return rel ? any_of(ctx, any_leaf(ctx, action), rel) : nullptr;
}

AuthChk* set_values(MemCtx* ctx, List* items) {
    AuthChk* t = nullptr;
    for (List* s = items; s; s = s->next) t = all_of(ctx, t, reads_of(ctx, ((UpdateItem*)s->datum.ptr)->value));
    return t;
}

// UPDATE of each SET column, when the relation's own right is missing.
AuthChk* update_target_auth(MemCtx* ctx, Relation* r, List* items) {
    AuthChk* rel = collect_relation_auth(ctx, r, ACT_UPDATE);
    if (!rel) return nullptr;
    AuthChk* cols = nullptr;
    for (List* s = items; s; s = s->next) {
        Expr* col = ((UpdateItem*)s->datum.ptr)->col;
        if (col && col->tag == T_ExprField) cols = all_of(ctx, cols, column_leaf(ctx, (ExprField*)col, ACT_UPDATE));
    }
    return any_of(ctx, any_of(ctx, any_leaf(ctx, ACT_UPDATE), rel), cols);
}

AuthChk* insert_targets(MemCtx* ctx, List* queries) {
    AuthChk* t = nullptr;
    for (List* c = queries; c; c = c->next) {
        auto* iq = (Query*)c->datum.ptr;
        if (iq) t = all_of(ctx, t, target_auth(ctx, iq->dml_target, ACT_INSERT));
    }
    return t;
}

// The ON conditions of the joins in a FROM tree.
AuthChk* join_reads(MemCtx* ctx, Relation* r) {
    if (!r || r->tag != T_RSubJoin) return nullptr;
    return all_of(ctx, reads_of(ctx, r->join_cond), all_of(ctx, join_reads(ctx, r->left), join_reads(ctx, r->right)));
}

AuthChk* value_rows(MemCtx* ctx, List* rows) {
    AuthChk* t = nullptr;
    for (List* r = rows; r; r = r->next) t = all_of(ctx, t, reads_of_list(ctx, (List*)r->datum.ptr));
    return t;
}

}  // namespace

AuthChk* collect_expr_auth(MemCtx* ctx, Expr* e, int32_t action) { return walk_expr(ctx, e, action, true); }

AuthChk* collect_attrs_auth(MemCtx* ctx, List* exprs, int32_t action) {
    AuthChk* t = nullptr;
    for (List* c = exprs; c; c = c->next) t = all_of(ctx, t, collect_expr_auth(ctx, (Expr*)c->datum.ptr, action));
    return t;
}

namespace {

// What a view's own query needs is its owner's to hold (the statement
// checks it with the owner's rights each time it is planned): for the code
// reading the view those objects are dependencies only.
AuthChk* depends_only(AuthChk* t) {
    if (!t) return nullptr;
    if (t->kind == AUTH_ALL_OF || t->kind == AUTH_ANY_OF) {
        depends_only(t->first);
        depends_only(t->second);
    } else {
        t->kind = AUTH_DEPEND;
    }
    return t;
}

}  // namespace

AuthChk* collect_relation_auth(MemCtx* ctx, Relation* r, int32_t action) {
    if (!r) return nullptr;
    switch ((int32_t)r->tag) {
    case T_RSubJoin:
    case T_RSetOp:
        return all_of(ctx, collect_relation_auth(ctx, r->left, action), collect_relation_auth(ctx, r->right, action));
    case T_RSubQry: {
        AuthChk* own = nullptr;
        if (r->from_view) {
            auto* o = (LMDBObj*)r->object;
            check_database(o);
            if (r->obj_id < 100) return nullptr;
            own = leaf(ctx, action, r->obj_id, r->schema_id, o ? o->owner_id : 0, OT_VIEW);
            // A granted view usable from every database needs nothing more.
            if (o && o->is_sys) return own;
        }
        AuthChk* inner = r->subq ? collect_relations_auth(ctx, r->subq->from, action) : nullptr;
        return all_of(ctx, own, r->from_view ? depends_only(inner) : inner);
    }
    case T_RTable: {
        auto* t = (Table*)r->object;
        if (!t) return nullptr;
        // TABLE(operand) has no stored table: it needs what its operand
        // needs (EXECUTE on the function it calls, the columns it reads).
        if (r->func_expr) return collect_expr_auth(ctx, r->func_expr, action);
        check_database(&t->head);
        return leaf(ctx, action, t->head.obj_id, t->head.schema_id, t->head.owner_id, OT_TABLE);
    }
    default:
        return nullptr;
    }
}

AuthChk* collect_relations_auth(MemCtx* ctx, List* relations, int32_t action) {
    AuthChk* t = nullptr;
    for (List* c = relations; c; c = c->next) t = all_of(ctx, t, collect_relation_auth(ctx, (Relation*)c->datum.ptr, action));
    return t;
}

AuthChk* collect_set_auth(MemCtx* ctx, Relation* setop) { return setop_auth(ctx, setop); }

AuthChk* collect_access_auth(MemCtx* ctx, Query* q) {
    AuthChk* t = q->source ? select_auth(ctx, q->source) : nullptr;
    switch (q->command) {
    case CMD_SELECT:
        return all_of(ctx, t, select_auth(ctx, q));
    case CMD_UPDATE:
        for (List* c = q->update_targets; c; c = c->next)
            t = all_of(ctx, t, update_target_auth(ctx, (Relation*)c->datum.ptr, q->set_items));
        t = all_of(ctx, t, reads_of(ctx, q->where));
        t = all_of(ctx, t, set_values(ctx, q->set_items));
        t = all_of(ctx, t, sublinks_of(ctx, q));
        t = all_of(ctx, t, dml_reads(ctx, q));
        return all_of(ctx, t, reads_of_list(ctx, q->returning));
    case CMD_INSERT:
        // The exemption of the immediate check does not reach stored code.
        t = all_of(ctx, t, target_auth(ctx, q->dml_target, ACT_INSERT));
        t = all_of(ctx, t, value_rows(ctx, q->insert_rows));
        t = all_of(ctx, t, sublinks_of(ctx, q));
        return all_of(ctx, t, reads_of_list(ctx, q->returning));
    case CMD_DELETE:
        t = all_of(ctx, t, target_auth(ctx, q->dml_target, ACT_DELETE));
        t = all_of(ctx, t, reads_of(ctx, q->where));
        t = all_of(ctx, t, sublinks_of(ctx, q));
        t = all_of(ctx, t, dml_reads(ctx, q));
        return all_of(ctx, t, reads_of_list(ctx, q->returning));
    case CMD_MERGE: {
        Relation* tg = q->dml_target;
        if (q->set_items && tg) t = all_of(ctx, t, update_target_auth(ctx, tg, q->set_items));
        if (q->merge_branches & 2) t = all_of(ctx, t, target_auth(ctx, tg, ACT_INSERT));
        if (q->merge_delete_cond) t = all_of(ctx, t, target_auth(ctx, tg, ACT_DELETE));
        for (List* c = q->from; c; c = c->next) {
            auto* r = (Relation*)c->datum.ptr;
            if (r != tg && r->tag == T_RSubQry) t = all_of(ctx, t, select_auth(ctx, r->subq));
            if (r->tag == T_RSubJoin) t = all_of(ctx, t, join_reads(ctx, r));
            if (r->tag == T_RSubJoin && r->join_merge) t = all_of(ctx, t, merge_source_auth(ctx, q, r->right));
        }
        for (Expr* e : {q->where, q->merge_update_cond, q->merge_delete_cond, q->merge_insert_cond})
            t = all_of(ctx, t, reads_of(ctx, e));
        t = all_of(ctx, t, set_values(ctx, q->set_items));
        t = all_of(ctx, t, value_rows(ctx, q->insert_rows));
        t = all_of(ctx, t, dml_reads(ctx, q));
        return all_of(ctx, t, sublinks_of(ctx, q));
    }
    case CMD_INSERT_MULTI:
        for (List* c = q->insert_branches; c; c = c->next) {
            auto* e = (Expr*)c->datum.ptr;
            if (e->tag == T_ExprInsertWhen) {
                auto* w = (ExprInsertWhen*)e;
                for (List* b = w->whens; b; b = b->next)
                    t = all_of(ctx, t, insert_targets(ctx, ((ExprInsertBranch*)b->datum.ptr)->targets));
                t = all_of(ctx, t, insert_targets(ctx, w->else_targets));
            } else if (e->tag == T_ExprInsertElse) {
                t = all_of(ctx, t, insert_targets(ctx, ((ExprInsertBranch*)e)->targets));
            }
        }
        return t;
    default:
        return nullptr;
    }
}
