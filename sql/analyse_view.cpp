// A view named in FROM: opened under a shared object lock (kept to the
// transaction's end) and expanded into a sub-query relation whose query is
// a fresh analysis of the view's stored SELECT, made in the statement's own
// context from a copy of the kept tree (the cached view is never changed).
// The view's schema is the current one while its text is analysed, so its
// unqualified names resolve where the view was created.
#include "catalog/view.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/dispatch.h"
#include "sql/analyse_int.h"
#include "sql/analyse_names.h"
#include "sql/node_copy.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "transaction/lock_mode.h"

namespace {

struct ViewScope {
    Thd* t;
    int32_t schema, db;
    ViewScope(View* v) : t(curr_thd()), schema(t->schema_id), db(t->db_id) {
        t->schema_id = v->head.schema_id;
        if (use_sys_object_name) t->db_id = v->head.db_id;
    }
    ~ViewScope() {
        t->schema_id = schema;
        t->db_id = db;
    }
};

// The views whose text is being analysed on this thread, innermost first:
// the block the view is named in and the view's owner.
struct ViewBody {
    Query* outer;
    int32_t owner;
    ViewBody* prev;
};
thread_local ViewBody* view_bodies = nullptr;

struct ViewBodyScope {
    ViewBody body;
    ViewBodyScope(Query* outer, int32_t owner) : body{outer, owner, view_bodies} { view_bodies = &body; }
    ~ViewBodyScope() { view_bodies = body.prev; }
};

const char* after_dot(const char* name) {
    const char* p = name;
    for (const char* c = name; *c; c++)
        if (*c == '.') p = c + 1;
    return p;
}

}  // namespace

int32_t call_rights_user(Query* q, bool* in_view) {
    // A view's query is made with the block naming the view as its parent
    // (its sub-queries below it); a routine compiled meanwhile analyses
    // blocks of its own, which reach no such parent.
    for (Query* a = q; a && view_bodies; a = a->parent) {
        if (!a->parent || a->prepare_kind != PREPARE_VIEW_BODY) continue;
        for (ViewBody* b = view_bodies; b; b = b->prev)
            if (b->outer == a->parent) {
                if (in_view) *in_view = true;
                return b->owner;
            }
    }
    if (in_view) *in_view = false;
    return curr_thd()->user_id;
}

void set_call_rights(Query* q, CallRights* r) {
    bool in_view = false;
    int32_t user = call_rights_user(q, &in_view);
    if (!in_view) return;
    // The view's schema is current while its text is analysed.
    r->user = user;
    r->schema = curr_thd()->schema_id;
}

Query* analyse_view_body(View* v) {
    Thd* t = curr_thd();
    struct AsOwner {
        Thd* t;
        int32_t user;
        ~AsOwner() { t->user_id = user; }
    } back{t, t->user_id};
    ViewScope scope(v);
    t->user_id = v->head.owner_id;
    auto* sel = (SelectStmt*)clone_node(curr_mem(), (Node*)v->stmt->query);
    return sel->op != SETOP_NONE ? parse_setop(nullptr, sel, PREPARE_VIEW_BODY, nullptr)
                                 : parse_select(nullptr, sel, PREPARE_VIEW_BODY, nullptr);
}

Relation* parse_view_rel(Query* q, TabNode* raw, int32_t kind) {
    if (raw->link || raw->table_expr || !raw->name) return nullptr;
    Thd* t = curr_thd();
    int32_t wait_ms = stmt_lock_wait_ms(q->wait);
    View* v = open_view(t->db_id, raw->name, LOCK_S, wait_ms);
    if (!v) return nullptr;
    if (kind == REL_MERGE || q->command == CMD_MERGE) lm_raise(3, ERR_TAB_NO_EXIST, raw->name);
    // Rows change only through a view whose rows are rows of its tables,
    // or one whose INSTEAD OF triggers take the change.
    int32_t event = kind == REL_INSERT ? 1 : kind == REL_UPDATE ? 2 : kind == REL_DELETE ? 4 : 0;
    if (event && !v->updatable && !view_has_instead(v, event))
        lm_raise(3, ERR_NO_MODI_VIEW, v->head.name ? v->head.name : raw->name);
    audit_relation(v->head.db_id, v->head.schema_id, v->head.obj_id, OBJ_VIEW, REL_FROM, v->head.name ? v->head.name : raw->name);
    parse_collect_prepare_dep_obj(q, v->head.db_id, v->head.obj_id, false);
    Query* sub;
    {
        ViewScope scope(v);
        ViewBodyScope body(q, v->head.owner_id);
        auto* sel = (SelectStmt*)clone_node(curr_mem(), (Node*)v->stmt->query);
        sub = sel->op != SETOP_NONE ? parse_setop(q, sel, PREPARE_VIEW_BODY, nullptr)
                                    : parse_select(q, sel, PREPARE_VIEW_BODY, nullptr);
    }
    Relation* r = make_relation(T_RSubQry, length(sub->targets));
    r->subq = sub;
    r->from_view = 1;
    r->object = v;
    r->db_id = v->head.db_id;
    r->obj_id = v->head.obj_id;
    r->schema_id = v->head.schema_id;
    r->name = an_strdup(after_dot(raw->name));
    int32_t i = 0;
    for (List* c = sub->targets; c; c = c->next, i++) {
        auto* e = (Expr*)c->datum.ptr;
        const char* n = i < v->col_num && v->cols[i].name ? v->cols[i].name : get_expr_name(e, true);
        RelColumn* col = make_relcol(e->type, e->len, n, n);
        col->expr = e;
        col->base = get_orig_expr(e);
        r->cols[r->col_num++] = col;
    }
    if (raw->alias) {
        r->alias = raw->alias->name;
        int32_t k = 0;
        for (List* c = raw->alias->names; c && k < r->col_num; c = c->next, k++) r->cols[k]->alias = (char*)c->datum.ptr;
    }
    r->pending_filter = parse_vpd_filter(v->policies, kind);
    return r;
}
