// Access-right checks of a statement before it is planned: the action on
// every table and view it reads or changes, with the column rights as the
// fallback of a relation whose table right is missing. Reads hide in many
// places and each needs SELECT: sub-links at every level, derived tables,
// set-operation branches, WITH queries, the WHERE of UPDATE and DELETE and
// every RETURNING column. A view needs the statement user's right on the
// view (or its columns) only; its own query is checked as a SELECT (or, for
// a change through it, the change on what the change reaches and SELECT on
// what is only read) with its owner's rights, whichever way the reader
// holds it.
#include <vector>

#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/sys_tables.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/thd_status.h"
#include "sql/auth_chk.h"
#include "sql/expr_walk.h"
#include "sql/plan.h"
#include "sql/plan_int.h"
#include "sql/query.h"
#include "links/dblink/link.h"

namespace {

enum { ACT_SELECT = 0, ACT_INSERT = 1, ACT_UPDATE = 2, ACT_DELETE = 3 };
enum { OT_TABLE = 5, OT_COLUMN = 6, OT_VIEW = 9, OT_VIEW_COLUMN = 28 };

// The owner of the view whose query is being checked, while one is.
struct AsOwner {
    bool on;
    int32_t id;
};
thread_local AsOwner as_owner{false, 0};

int32_t user() { return as_owner.on ? as_owner.id : curr_thd()->user_id; }

struct OwnerScope {
    AsOwner saved = as_owner;
    explicit OwnerScope(int32_t owner) { as_owner = AsOwner{true, owner}; }
    ~OwnerScope() { as_owner = saved; }
};

[[noreturn]] void no_auth() {
    lm_raise(3, ERR_NO_AUTH);
    __builtin_unreachable();
}

void check_select(Query* q);
void check_reads(Expr* e);
void check_sublinks(Query* q);
bool relation_ok(Relation* r, int action);
bool view_ok(Relation* r, int action, List* cols);
bool field_ok(Expr* e, int action);
bool under(Relation* top, Relation* r);
void check_query_change(Query* s, int action, List* cols);
void check_query_reads(Query* s);
void check_join_reads(Relation* r);

// A view's own query, with its owner's rights: read as a SELECT; changed
// through, what the change reaches needs the change and the rest SELECT
// (cols: for UPDATE, the view's columns set; null, all of them). Raises
// when a right is missing: no right of the reader stands in for the
// owner's.
void check_view_query(Relation* r, int action, List* cols) {
    auto* v = (LMDBObj*)r->object;
    if (!v || !r->subq) return;
    OwnerScope owner(v->owner_id);
    if (action == ACT_SELECT) {
        check_select(r->subq);
        return;
    }
    if (action != ACT_INSERT) {
        check_query_change(r->subq, action, cols);
        return;
    }
    for (List* c = r->subq->from; c; c = c->next)
        if (!relation_ok((Relation*)c->datum.ptr, action)) no_auth();
    check_query_reads(r->subq);
}

// The rows a change through query s reaches are the ones s picks: what its
// WHERE, its joins' ON conditions and its sub-links read is the owner's to
// read.
void check_query_reads(Query* s) {
    check_reads(s->where);
    for (List* c = s->from; c; c = c->next) check_join_reads((Relation*)c->datum.ptr);
    check_sublinks(s);
}

// The relations of a FROM tree that are not joins, in order.
void leaves_of(Relation* r, List** out) {
    if (!r) return;
    if (r->tag == T_RSubJoin) {
        leaves_of(r->left, out);
        leaves_of(r->right, out);
        return;
    }
    *out = lappend(*out, r);
}

// The relation of s's FROM tree behind select entry e, and its column
// there: a join's columns are followed to the side that gives them. Null
// for a computed entry, which no change passes through.
Relation* leaf_behind(Expr* e, int32_t* col) {
    for (int depth = 0; e && depth < 64; depth++) {
        if (e->tag != T_ExprField) return nullptr;
        auto* f = (ExprField*)e;
        Relation* r = f->rel;
        if (!r || f->col < 0 || f->col >= r->col_num) return nullptr;
        if (r->tag != T_RSubJoin) {
            *col = f->col;
            return r;
        }
        e = r->cols[f->col]->expr;
    }
    return nullptr;
}

// A relation of a view's query read only, to pick the rows a change
// reaches: SELECT on it, or on each of its columns the query reads.
void check_read_leaf(Query* s, Relation* r) {
    if (r->tag == T_RSubQry && !r->from_view) {
        check_select(r->subq);
        return;
    }
    if (r->tag == T_RWithRef) return;  // the WITH query is checked as a SELECT
    if (relation_ok(r, ACT_SELECT)) return;
    int n = 0;
    for (List* f = s->fields; f; f = f->next) {
        auto* fe = (ExprField*)f->datum.ptr;
        if (!fe->rel || fe->col < 0 || !under(r, fe->rel)) continue;
        n++;
        if (!field_ok(fe, ACT_SELECT)) no_auth();
    }
    if (!n) no_auth();
}

// A relation of a view's query that a change reaches (cols: for UPDATE,
// its columns set): the change on it, for UPDATE also held on each of the
// columns; a view or a derived table is followed into its own query.
void check_change_leaf(Relation* r, int action, List* cols) {
    if (r->tag == T_RWithRef) {
        auto* w = (Relation*)r->object;
        if (w && w->subq) check_query_change(w->subq, action, cols);
        return;
    }
    if (r->tag == T_RSubQry && !r->from_view) {
        if (r->subq) check_query_change(r->subq, action, cols);
        return;
    }
    bool granted = r->tag == T_RSubQry ? view_ok(r, action, cols) : relation_ok(r, action);
    if (granted) return;
    if (action != ACT_UPDATE || !cols) no_auth();
    for (List* c = cols; c; c = c->next) {
        int32_t col = c->datum.ival;
        bool ok;
        if (r->tag == T_RSubQry) {
            ok = sys_check_auth(r->db_id, user(), r->obj_id * 1024 + col, 0, 0, OT_VIEW_COLUMN, action);
        } else {
            auto* t = (Table*)r->object;
            ok = t && sys_check_auth(t->head.db_id, user(), t->head.obj_id * 1024 + col, 0, 0, OT_COLUMN, action);
        }
        if (!ok) no_auth();
    }
}

// A change (UPDATE or DELETE) through query s of a view, with the rights
// of the user checked: UPDATE reaches the columns behind the columns of s
// it sets (cols; null, all of them), DELETE the rows of s's relation, or
// through a join those the join keeps to one row per view row. What is
// reached needs the change, the other relations are only read. A set
// operation takes no change (refused when planned).
void check_query_change(Query* s, int action, List* cols) {
    if (!s || s->setop) return;
    for (List* c = s->with_rels; c; c = c->next) {
        auto* w = (Relation*)c->datum.ptr;
        if (w->subq) check_select(w->subq);
    }
    List* leaves = nullptr;
    for (List* c = s->from; c; c = c->next) leaves_of((Relation*)c->datum.ptr, &leaves);
    // Per leaf, whether it is reached and (UPDATE) its columns set.
    int32_t n = length(leaves);
    std::vector<bool> reached((size_t)n, false);
    std::vector<List*> leaf_cols((size_t)n, nullptr);
    auto index_of = [&](Relation* r) {
        int32_t i = 0;
        for (List* c = leaves; c; c = c->next, i++)
            if (c->datum.ptr == r) return i;
        return -1;
    };
    if (action == ACT_UPDATE) {
        int32_t i = 0;
        for (List* c = s->targets; c; c = c->next, i++) {
            if (cols && !int_member(i, cols)) continue;
            int32_t col = -1;
            int32_t at = index_of(leaf_behind((Expr*)c->datum.ptr, &col));
            if (at < 0) continue;
            reached[(size_t)at] = true;
            if (!int_member(col, leaf_cols[(size_t)at])) leaf_cols[(size_t)at] = lappendi(leaf_cols[(size_t)at], col);
        }
    } else {
        bool join = n > 1;
        int32_t i = 0;
        for (List* c = leaves; c; c = c->next, i++)
            reached[(size_t)i] = !join || view_key_preserved(s, (Relation*)c->datum.ptr);
    }
    int32_t i = 0;
    for (List* c = leaves; c; c = c->next, i++) {
        auto* r = (Relation*)c->datum.ptr;
        if (reached[(size_t)i]) check_change_leaf(r, action, leaf_cols[(size_t)i]);
        else check_read_leaf(s, r);
    }
    check_query_reads(s);
}

// Virtual system tables that show other sessions and their statements,
// locks or address lists: a DBA's only. SYS_ENCRYPTORS is the security
// officer's, as the rights check of system tables decides.
bool dba_only(const Table* t) {
    if (t->org_kind != SYS_KIND_MEMORY) return false;
    switch (t->head.obj_id) {
    case 105: case 150:  // SYS_SESSIONS
    case 106: case 151:  // SYS_THD_STATUS
    case 135: case 167:  // SYS_THD_SESSION
    case 122: case 174: case 123: case 175: case 124: case 176:  // global locks, owners, waiters
    case 125: case 158: case 126: case 159: case 127: case 160:  // locks, owners, waiters
    case 138: case 170: case 139: case 171:                      // forbidden addresses, address lists
        return true;
    default:
        return false;
    }
}

// Whether the user whose rights are checked is a DBA: inside a view's
// query, its owner.
bool is_dba() {
    if (!as_owner.on) return dbc_is_dba(curr_thd()->dbc);
    if (as_owner.id == SYSDBA_ID) return true;
    uint64_t m = AUTH_DBA;
    return check_auth(curr_thd()->db_id, as_owner.id, 0, 0, &m);
}

// Every side is checked, also after one has failed: a view's query is
// checked with its owner's rights on the way, wherever it stands, and the
// caller's column fallback stands in for the reader's rights only.
bool relation_ok(Relation* r, int action) {
    switch ((int32_t)r->tag) {
    case T_RSubJoin: {
        bool left = relation_ok(r->left, action);
        return relation_ok(r->right, action) && left;
    }
    case T_RSubQry:
        if (r->from_view) return view_ok(r, action, nullptr);
        {
            bool ok = true;
            for (List* c = r->subq ? r->subq->from : nullptr; c; c = c->next)
                if (!relation_ok((Relation*)c->datum.ptr, action)) ok = false;
            return ok;
        }
    case T_RTable: {
        auto* t = (Table*)r->object;
        // A remote table's rights are the link's (checked when it was
        // opened) and the remote user's on the remote server. A table
        // function has no stored table: its operand's routine was checked
        // for EXECUTE when it was analysed, the columns it reads are
        // checked as any expression's.
        if (!t || t->org_kind == ORG_REMOTE) return true;
        if (r->func_expr) {
            check_reads(r->func_expr);
            return true;
        }
        if (dba_only(t) && !is_dba()) no_auth();
        return sys_check_auth(t->head.db_id, user(), t->head.obj_id, t->head.schema_id, t->head.owner_id, OT_TABLE,
                              action);
    }
    case T_RSetOp: {
        bool left = relation_ok(r->left, action);
        return relation_ok(r->right, action) && left;
    }
    default:
        return true;
    }
}

// The user's right on a view, and its owner's behind it (cols: for UPDATE,
// the view's columns set; null, all).
bool view_ok(Relation* r, int action, List* cols) {
    if (r->obj_id < 100) return true;
    // The view's owner needs no grant on it.
    int32_t owner = r->object ? ((LMDBObj*)r->object)->owner_id : 0;
    bool granted = sys_check_auth(r->db_id, user(), r->obj_id, r->schema_id, owner, OT_VIEW, action);
    // A built-in view serves every database: its own tables are not
    // checked. Another's query is its owner's to read, also when the
    // reader holds only some of its columns.
    if (!(r->object && ((LMDBObj*)r->object)->is_sys)) check_view_query(r, action, cols);
    return granted;
}

// The view columns an UPDATE's SET items (or a MERGE's) name of r.
List* set_cols_of(List* items, Relation* r) {
    List* cols = nullptr;
    for (List* s = items; s; s = s->next) {
        Expr* e = ((UpdateItem*)s->datum.ptr)->col;
        if (!e || e->tag != T_ExprField || ((ExprField*)e)->rel != r || ((ExprField*)e)->col < 0) continue;
        if (!int_member(((ExprField*)e)->col, cols)) cols = lappendi(cols, ((ExprField*)e)->col);
    }
    return cols;
}

// The right to update relation r by the statement's SET items: through a
// view, its owner needs the change only of the columns set.
bool update_ok(Relation* r, List* items) {
    if (r->tag == T_RSubQry && r->from_view) return view_ok(r, ACT_UPDATE, set_cols_of(items, r));
    return relation_ok(r, ACT_UPDATE);
}

// The right on the column a reference stands for, followed through
// derived tables and joins down to a base table or a view.
bool field_ok(Expr* e, int action) {
    if (!e || e->tag != 221) return true;
    auto* f = (ExprField*)e;
    Relation* r = f->rel;
    if (!r || f->col < 0) return true;
    switch ((int32_t)r->tag) {
    case T_RSubJoin:
        return f->col < r->col_num ? field_ok(r->cols[f->col]->expr, action) : true;
    case T_RSubQry: {
        if (r->from_view && r->obj_id >= 100)
            return sys_check_auth(r->db_id, user(), r->obj_id * 1024 + f->col, 0, 0, OT_VIEW_COLUMN, action);
        Expr* t = r->subq ? (Expr*)nth(f->col, r->subq->targets) : nullptr;
        return field_ok(t, action);
    }
    case T_RTable: {
        auto* t = (Table*)r->object;
        if (!t || t->org_kind == ORG_REMOTE || r->func_expr) return true;
        return sys_check_auth(t->head.db_id, user(), t->head.obj_id * 1024 + f->col, 0, 0, OT_COLUMN, action);
    }
    default:
        return true;
    }
}

bool under(Relation* top, Relation* r) {
    if (top == r) return true;
    if (top->tag == T_RSubJoin) return under(top->left, r) || under(top->right, r);
    return false;
}

// Column references read by an expression tree (sub-queries not entered).
struct FieldList {
    List* fields;
};
uint8_t gather_fields(Expr* e, void* a, void*) {
    if (e->tag == 221) {
        auto* l = (FieldList*)a;
        l->fields = lappend(l->fields, e);
        return 0;
    }
    return 1;
}
List* fields_of(Expr* e) {
    FieldList l{nullptr};
    traver_expr(e, gather_fields, &l, nullptr);
    return l.fields;
}

// Each column an expression reads must be readable: SELECT on its table
// or view, or SELECT on the column.
void check_reads(Expr* e) {
    for (List* c = fields_of(e); c; c = c->next) {
        auto* f = (ExprField*)c->datum.ptr;
        if (f->rel && relation_ok(f->rel, ACT_SELECT)) continue;
        if (!field_ok(f, ACT_SELECT)) no_auth();
    }
}

void check_sublinks(Query* q) {
    for (List* c = q->sublinks; c; c = c->next) check_select(((ExprSubLink*)c->datum.ptr)->subq);
}

void check_setop(Relation* r) {
    if (!r) return;
    if (r->tag == T_RSetOp) {
        check_setop(r->left);
        check_setop(r->right);
    } else if (r->tag == T_RSubQry && r->subq) {
        check_select(r->subq);
    }
}

// The derived tables inside a join are queries of their own too.
void check_joined_derived(Relation* r) {
    if (!r) return;
    if (r->tag == T_RSubJoin) {
        check_joined_derived(r->left);
        check_joined_derived(r->right);
    } else if (r->tag == T_RSubQry && !r->from_view) {
        check_select(r->subq);
    }
}

void check_select(Query* q) {
    if (!q) return;
    for (List* c = q->with_rels; c; c = c->next) {
        auto* w = (Relation*)c->datum.ptr;
        if (w->subq) check_select(w->subq);
    }
    if (q->setop) {
        check_setop(q->setop);
        check_sublinks(q);
        return;
    }
    for (List* c = q->from; c; c = c->next) {
        auto* r = (Relation*)c->datum.ptr;
        // Derived tables are checked as queries of their own, so that their
        // sub-links and inner derived tables are reached too.
        if (r->tag == T_RSubQry && !r->from_view) {
            check_select(r->subq);
            continue;
        }
        if (r->tag == T_RSubJoin) check_joined_derived(r);
        if (relation_ok(r, ACT_SELECT)) continue;
        // Column rights, for the references to this relation only.
        int n = 0;
        for (List* f = q->fields; f; f = f->next) {
            auto* fe = (ExprField*)f->datum.ptr;
            // A pseudo column (ROWID) has no column right to stand in.
            if (!fe->rel || fe->col < 0 || !under(r, fe->rel)) continue;
            n++;
            if (!field_ok(fe, ACT_SELECT)) no_auth();
        }
        if (!n) no_auth();
    }
    check_sublinks(q);
}

void check_insert_targets(List* queries) {
    for (List* t = queries; t; t = t->next) {
        auto* iq = (Query*)t->datum.ptr;
        if (iq && iq->dml_target && !relation_ok(iq->dml_target, ACT_INSERT)) no_auth();
    }
}

// The ON conditions of the joins in a FROM tree.
void check_join_reads(Relation* r) {
    if (!r || r->tag != T_RSubJoin) return;
    check_reads(r->join_cond);
    check_join_reads(r->left);
    check_join_reads(r->right);
}

// The source relation of a MERGE: a derived table is checked as a query
// of its own; a table or view needs SELECT, or SELECT on each of its
// columns the statement refers to (at least one).
void check_merge_source(Query* q, Relation* src) {
    if (!src || (src->tag == T_RSubQry && !src->from_view)) return;
    if (relation_ok(src, ACT_SELECT)) return;
    int n = 0;
    for (List* f = q->fields; f; f = f->next) {
        auto* fe = (ExprField*)f->datum.ptr;
        // A column of the join stands for a column of one of its sides.
        Expr* e = join_side_col(fe);
        if (!e || e->tag != 221 || !((ExprField*)e)->rel || !under(src, ((ExprField*)e)->rel)) continue;
        n++;
        if (!field_ok(fe, ACT_SELECT)) no_auth();
    }
    if (!n) no_auth();
}

void check_returning(Query* q) {
    for (List* c = q->returning; c; c = c->next) check_reads((Expr*)c->datum.ptr);
}

// Every column a DML block reads, outer references of its sub-links
// included.
void check_dml_reads(Query* q) {
    for (List* c = dml_read_fields(q); c; c = c->next) {
        auto* f = (ExprField*)c->datum.ptr;
        if (!relation_ok(f->rel, ACT_SELECT) && !field_ok(f, ACT_SELECT)) no_auth();
    }
}

}  // namespace

void check_access_auth(Query* q) {
    if (q->source) check_select(q->source);
    switch (q->command) {
    case CMD_SELECT:
        check_select(q);
        break;
    case CMD_UPDATE:
        for (List* c = q->update_targets; c; c = c->next) {
            auto* r = (Relation*)c->datum.ptr;
            if (update_ok(r, q->set_items)) continue;
            for (List* s = q->set_items; s; s = s->next)
                if (!field_ok(((UpdateItem*)s->datum.ptr)->col, ACT_UPDATE)) no_auth();
            break;
        }
        check_reads(q->where);
        for (List* s = q->set_items; s; s = s->next) check_reads(((UpdateItem*)s->datum.ptr)->value);
        check_sublinks(q);
        check_returning(q);
        check_dml_reads(q);
        break;
    case CMD_INSERT:
        if (!q->skip_rights && q->dml_target && !relation_ok(q->dml_target, ACT_INSERT)) no_auth();
        check_sublinks(q);
        check_returning(q);
        break;
    case CMD_DELETE:
        if (q->dml_target && !relation_ok(q->dml_target, ACT_DELETE)) no_auth();
        check_reads(q->where);
        check_sublinks(q);
        check_returning(q);
        check_dml_reads(q);
        break;
    case CMD_MERGE:
        // UPDATE on the SET columns, INSERT on the target when it inserts,
        // DELETE when a DELETE branch exists, SELECT on what ON and WHEN read.
        if (q->set_items) {
            Relation* t = q->dml_target;
            if (t && !update_ok(t, q->set_items))
                for (List* s = q->set_items; s; s = s->next)
                    if (!field_ok(((UpdateItem*)s->datum.ptr)->col, ACT_UPDATE)) no_auth();
        }
        if ((q->merge_branches & 2) && q->dml_target && !relation_ok(q->dml_target, ACT_INSERT)) no_auth();
        if (q->merge_delete_cond && q->dml_target && !relation_ok(q->dml_target, ACT_DELETE)) no_auth();
        for (List* c = q->from; c; c = c->next) {
            auto* r = (Relation*)c->datum.ptr;
            if (r != q->dml_target && r->tag == T_RSubQry) check_select(r->subq);
            check_join_reads(r);
            // The source is read whole: SELECT on it, or on every column of
            // it the statement names.
            if (r->tag == T_RSubJoin && r->join_merge) check_merge_source(q, r->right);
        }
        check_reads(q->where);
        check_reads(q->merge_update_cond);
        check_reads(q->merge_delete_cond);
        check_reads(q->merge_insert_cond);
        for (List* s = q->set_items; s; s = s->next) check_reads(((UpdateItem*)s->datum.ptr)->value);
        for (List* r = q->insert_rows; r; r = r->next)
            for (List* v = (List*)r->datum.ptr; v; v = v->next) check_reads((Expr*)v->datum.ptr);
        check_sublinks(q);
        check_dml_reads(q);
        break;
    case CMD_INSERT_MULTI:
        if (!q->skip_rights)
            for (List* c = q->insert_branches; c; c = c->next) {
                auto* e = (Expr*)c->datum.ptr;
                if (e->tag == 242) {
                    auto* w = (ExprInsertWhen*)e;
                    for (List* b = w->whens; b; b = b->next) check_insert_targets(((ExprInsertBranch*)b->datum.ptr)->targets);
                    check_insert_targets(w->else_targets);
                } else if (e->tag == 243) {
                    check_insert_targets(((ExprInsertBranch*)e)->targets);
                }
            }
        break;
    default:
        break;
    }
}
