// INSERT, UPDATE and DELETE: which relations each statement opens and with
// which kind (so which protection applies), in which scope each clause's
// names resolve, and how SET items and VALUES rows are recorded.
#include <cstring>

#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse_int.h"
#include "sql/analyse_names.h"
#include "sql/cursor.h"
#include "sql/expr_walk.h"
#include "types/core/ttype.h"

namespace {

TypeID tid(Expr* e) { return e && e->type ? e->type->type_id : TYPE_NONE; }

Query* dml_query(int32_t command, RawNode* raw, PrepareType kind, List* stmt_params, int32_t wait) {
    Query* q = make_query(nullptr, command);
    q->prepare_kind = kind;
    q->stmt_params = stmt_params;
    q->param_count = 0;
    q->read_only = 0;
    q->parallel = raw->parallel;
    q->dml_options = raw->stmt_opts;
    q->wait = wait;
    return q;
}

Query* sub_select(Query* q, SelectStmt* s) {
    return s->op ? parse_setop(q, s, (PrepareType)q->prepare_kind, q->stmt_params)
                 : parse_select(q, s, (PrepareType)q->prepare_kind, q->stmt_params);
}

void where_clause(Query* q, Node* raw) {
    q->stage = STAGE_WHERE;
    if (!raw) return;
    q->where = parse_expr(q, raw);
    if (q->where && tid(q->where) != TYPE_BOOL) lm_raise(3, E_MUST_BOOL);
}

bool has_own_aggr(Query* q, Expr* e) { return e && traver_check_expr(e, expr_contain_aggr, q, nullptr, 0) == 1; }

// The column of a SET item: a plain name, or the elements of an array
// column (a[i], a[i][j], a[lo:hi]) as a reference to that column carrying
// its subscripts (220 when nothing answers, 655 for another form).
Expr* set_target(Query* q, Node* raw) {
    if (raw && nodeTag(raw) == T_Ident) {
        Expr* col = parse_ident(q, (Ident*)raw);
        if (!col) raise_pending_or(E_FIELD_NO_EXIST, raw_text(raw));
        return col;
    }
    if (!raw || nodeTag(raw) != T_IdentArray) lm_raise(3, E_SET_STRUCT);
    auto* a = (IdentArray*)raw;
    Expr* base = a->name ? parse_attr(q, curr_thd()->db_id, 0, nullptr, a->name) : nullptr;
    if (!base) raise_pending_or(E_FIELD_NO_EXIST, raw_text(raw));
    Expr* chain = parse_array_member(q, base, a, base->type, false);
    if (!chain) lm_raise(3, E_FIELD_NO_EXIST, raw_text(raw));
    if (chain == base) return base;
    auto* f = (ExprField*)dup_expr(curr_mem(), base);
    f->type = chain->type;
    f->len = chain->len;
    f->elem_chain = chain;
    return f;
}

// SET items with only the update targets visible for the column names.
void parse_update_targets(Query* q, List* items, List* targets, List* from) {
    for (List* c = items; c; c = c->next) {
        auto* it = (UpdateTargetNode*)c->datum.ptr;
        PosGuard g(it);
        clear_pending_err();
        q->from = targets;
        Expr* col = set_target(q, it->target);
        if (col->tag != T_ExprField && !(col->type && col->type->base_type == TYPE_ARRAY)) lm_raise(3, E_SET_MEMBER);
        auto* f = (ExprField*)col;
        if (f->col < 0 || tid(col) == TYPE_ROWVER) lm_raise(3, E_FIELD_READONLY, get_expr_name(col, false));
        q->from = from;
        Expr* value = nullptr;
        if (it->value) {
            value = parse_expr(q, it->value);
            if (has_own_aggr(q, value)) lm_raise(3, E_UPDATE_AGGR);
        }
        auto* u = (UpdateItem*)newNode(sizeof(UpdateItem), T_UpdateItem);
        u->col = col;
        u->value = value;
        q->set_items = lappend(q->set_items, u);
    }
    q->from = from;
}

// SET (a, b, ...) = (SELECT ...): one sub-link, each column takes one of
// its targets.
void parse_update_row(Query* q, UpdateStmt* raw) {
    auto* link = (SubLinkNode*)newNode(sizeof(SubLinkNode), (NodeTag)123);
    memcpy((void*)link, (void*)raw->row_source, sizeof(RawNode));
    link->type = (NodeTag)123;
    link->kind = SUBLINK_ROWCOMPARE;
    link->op = (char*)"=";
    link->query = raw->row_source;
    auto* s = (ExprSubLink*)parse_sublink_ex(q, link, true);
    if (has_own_aggr(q, s)) lm_raise(3, E_UPDATE_AGGR);
    q->multi_col_source = s;
    if (length(raw->set_list) != length(s->subq->targets)) lm_raise(3, E_UPDATE_COLS);
    List* from = q->from;
    int32_t i = 0;
    for (List* c = raw->set_list; c; c = c->next, i++) {
        auto* it = (UpdateTargetNode*)c->datum.ptr;
        PosGuard g(it);
        clear_pending_err();
        q->from = q->update_targets;
        if (!it->target || nodeTag(it->target) != T_Ident) lm_raise(3, E_SET_STRUCT);
        Expr* col = parse_ident(q, (Ident*)it->target);
        if (!col) raise_pending_or(E_FIELD_NO_EXIST, raw_text(it->target));
        if (col->tag != T_ExprField || ((ExprField*)col)->col < 0)
            lm_raise(3, E_FIELD_READONLY, get_expr_name(col, false));
        q->from = from;
        auto* sc = (ExprSubCol*)newNode(sizeof(ExprSubCol), T_ExprSubCol);
        auto* t = (Expr*)nth(i, s->subq->targets);
        sc->type = t->type;
        sc->len = t->len;
        sc->qry = q->scope;
        sc->sublink = s;
        sc->index = i;
        auto* u = (UpdateItem*)newNode(sizeof(UpdateItem), T_UpdateItem);
        u->col = col;
        u->value = sc;
        u->pos = i + 1;
        q->set_items = lappend(q->set_items, u);
    }
    q->from = from;
}

List* parse_values_row(Query* q, List* raw_row, bool merge) {
    List* row = nullptr;
    for (List* c = raw_row; c; c = c->next) {
        Expr* e = c->datum.ptr ? parse_expr(q, (Node*)c->datum.ptr) : nullptr;
        if (merge && e && e->type && is_array_type(e->type->type_id)) lm_raise(3, E_UNSUPPORTED);
        row = lappend(row, e);
    }
    return row;
}

// WHERE CURRENT OF: the session's cursor now. A statement kept for later
// runs (a prepared one) would need it found again at each run: not built.
Cursor* current_of(Query* q, const char* name, Relation* target, bool for_delete) {
    // A statement of a running procedural body is planned for this run only.
    bool body_run = curr_thd()->pl_mode == 2 && q->prepare_kind == PREPARE_REUSE;
    if (q->prepare_kind != PREPARE_DIRECT && !body_run) lm_raise(3, E_UNSUPPORTED);
    // Several tables at a cursor: the planner reads each one's row at the
    // cursor's position in it (666 or 251 when it keeps none).
    // A procedural body's cursor is opened when the body runs, and each run
    // analyses the statement again: compiling the body checks no cursor.
    if (curr_thd()->analyse_mode == ANALYSE_COMPILE) return nullptr;
    return current_of_cursor(name, target, for_delete);
}

// A MERGE branch audits its target and checks its protection as the single
// statement of its kind does.
void check_protection(Relation* r, uint32_t mask, int32_t idx, int32_t kind) {
    if (!r || r->tag != T_RTable) return;
    auto* t = (Table*)r->object;
    const char* name = t->head.name ? t->head.name : r->name;
    audit_relation(r->db_id, r->schema_id, r->obj_id, OBJ_TABLE, kind, name);
    if (!(t->acl_mask & mask)) lm_raise(3, idx, name);
}

// The base table of the FROM list (at any depth of its joins, never inside
// a derived table) that the written target of DELETE ... FROM names by its
// alias or its name; null when none does. It gets the delete protection and
// audit of a target.
Relation* from_member_target(Query* q, Node* written) {
    if (!written || nodeTag(written) != T_TabNode) return nullptr;
    auto* tn = (TabNode*)written;
    if (tn->alias || tn->link || tn->table_expr || tn->clip || !tn->name) return nullptr;
    Relation* hit = nullptr;
    for (List* c = q->from; c && !hit; c = c->next) {
        auto* r = (Relation*)c->datum.ptr;
        if (cmp_rela_name(r, tn->name))
            hit = r;
        else if (r->tag == T_RSubJoin)
            hit = get_join_member(r->left, r->right, tn->name);
    }
    if (!hit || hit->tag != T_RTable) return nullptr;
    check_protection(hit, ACL_DELETE, E_PROTECT_DELETE, REL_DELETE);
    hit->for_update = 1;
    return hit;
}

}  // namespace

Query* parse_insert(InsertStmt* raw, PrepareType kind, List* stmt_params) {
    Query* q = dml_query(CMD_INSERT, raw, kind, stmt_params, raw->wait);
    q->stage = STAGE_FROM;
    {
        PosGuard g(raw->relation);
        q->dml_target = parse_relation(q, raw->relation, REL_INSERT);
    }
    q->insert_cols = raw->cols;
    q->stage = STAGE_TARGETS;
    if (raw->query) q->source = sub_select(q, raw->query);
    if (raw->record) {
        // VALUES r: a record variable of procedural code is the one row.
        if (curr_thd()->analyse_mode == 0) lm_raise(3, E_UNSUPPORTED);
        Expr* r = parse_expr(q, raw->record);
        if (tid(r) != TYPE_RECORD_DECL) lm_raise(3, E_UNSUPPORTED);
        q->insert_rows = lappend(nullptr, lappend(nullptr, r));
    }
    for (List* r = raw->values; r; r = r->next) q->insert_rows = lappend(q->insert_rows, parse_values_row(q, (List*)r->datum.ptr, false));
    if (raw->returning) {
        // A star of RETURNING expands the target's columns.
        q->from = lappend(nullptr, q->dml_target);
        parse_returning(q, raw->returning, raw->into_list, raw->bulk);
        q->from = nullptr;
    }
    q->stage = STAGE_NONE;
    return q;
}

Query* parse_delete(DeleteStmt* raw, PrepareType kind, List* stmt_params) {
    Query* q = dml_query(CMD_DELETE, raw, kind, stmt_params, raw->wait);
    q->stage = STAGE_FROM;
    Relation* target;
    bool in_from = false;
    if (raw->from) {
        parse_from_clause(q, raw->from, REL_FROM);
        PosGuard g(raw->target);
        // DELETE t FROM t JOIN u ...: the target is the table of the FROM
        // list that answers its name, so the rows deleted are those the
        // join matches, never every row of a second copy of the table.
        target = from_member_target(q, raw->target);
        in_from = target != nullptr;
        if (!in_from) target = parse_relation(q, raw->target, REL_DELETE);
    } else {
        PosGuard g(raw->target);
        target = parse_relation(q, raw->target, REL_DELETE);
    }
    if (!target) lm_raise(3, E_TABLE_NO_EXIST, raw_text(raw->target));
    if (!in_from) q->from = lappend(q->from, target);
    analyse_pending_filter(q, target);
    q->dml_target = target;
    where_clause(q, raw->where);
    if (q->aggrs) lm_raise(3, E_DELETE_HAS_AGGR);
    if (q->with_rels) lm_raise(3, E_DML_WITH);
    if (raw->cursor) q->current_of = current_of(q, raw->cursor, target, true);
    if (raw->returning) parse_returning(q, raw->returning, raw->into_list, raw->bulk);
    q->stage = STAGE_NONE;
    return q;
}

Query* parse_update(UpdateStmt* raw, PrepareType kind, List* stmt_params) {
    Query* q = dml_query(CMD_UPDATE, raw, kind, stmt_params, raw->wait);
    q->stage = STAGE_FROM;
    List* written = raw->targets ? raw->targets : lappend(nullptr, raw->relation);
    if (raw->from) {
        for (List* c = written; c; c = c->next) {
            PosGuard g(c->datum.ptr);
            Relation* r = parse_relation(q, (Node*)c->datum.ptr, REL_UPDATE);
            q->from = lappend(q->from, r);
            analyse_pending_filter(q, r);
            q->update_targets = lappend(q->update_targets, r);
        }
        parse_from_clause(q, raw->from, REL_FROM);
    } else {
        parse_from_clause(q, written, REL_UPDATE);
        for (List* c = q->from; c; c = c->next) q->update_targets = lappend(q->update_targets, c->datum.ptr);
    }
    for (List* c = q->update_targets; c; c = c->next) ((Relation*)c->datum.ptr)->for_update = 1;
    q->stage = STAGE_TARGETS;
    if (raw->row_source) parse_update_row(q, raw);
    else parse_update_targets(q, raw->set_list, q->update_targets, q->from);
    where_clause(q, raw->where);
    if (q->aggrs) lm_raise(3, E_UPDATE_HAS_AGGR);
    if (q->with_rels) lm_raise(3, E_DML_WITH);
    if (raw->cursor)
        q->current_of = current_of(q, raw->cursor, q->update_targets ? (Relation*)q->update_targets->datum.ptr : nullptr, false);
    if (raw->returning) parse_returning(q, raw->returning, raw->into_list, raw->bulk);
    q->stage = STAGE_NONE;
    return q;
}

// One INTO clause of a multi-table INSERT: its target and columns; its
// VALUES row is analysed in the source query by the caller.
static Query* parse_insert_multi(InsertStmt* raw, Query* multi) {
    Query* q = dml_query(CMD_INSERT, raw, (PrepareType)multi->prepare_kind, multi->stmt_params, multi->wait);
    {
        PosGuard g(raw->relation);
        q->dml_target = parse_relation(q, raw->relation, REL_INSERT);
    }
    if (q->dml_target->tag != T_RTable) lm_raise(3, 1275);
    // The target and the synonyms its name went through are the plan's.
    parse_collect_prepare_deps_of(multi, q);
    parse_collect_prepare_dep_obj(multi, q->dml_target->db_id, q->dml_target->obj_id, true);
    q->insert_cols = raw->cols;
    q->parallel = multi->parallel;
    return q;
}

// A DISTINCT or set-operation source of a multi-table INSERT is read as a
// derived table: the branches' conditions and values are computed over its
// rows as extra outputs, which must not join what DISTINCT or the set
// operation compares. Branches see the source's select list only; a name
// outside it is not found.
static Query* over_derived(Query* q, Query* src) {
    Query* outer = make_query(q, CMD_SELECT);
    src->parent = outer;
    Relation* rel = make_subqry_rel(src, nullptr);
    outer->from = lappend(nullptr, rel);
    select_all_of(outer, rel);
    return outer;
}

Query* parse_insert_multi_tab(InsertMultiTabStmt* raw, PrepareType kind, List* stmt_params) {
    Query* q = dml_query(CMD_INSERT_MULTI, raw, kind, stmt_params, raw->wait);
    q->insert_all = raw->kind;
    q->source = sub_select(q, raw->query);
    if (q->source->distinct || q->source->setop) q->source = over_derived(q, q->source);
    Query* src = q->source;
    auto targets = [&](List* raw_targets) {
        List* out = nullptr;
        for (List* c = raw_targets; c; c = c->next) {
            auto* ins = (InsertStmt*)c->datum.ptr;
            Query* t = parse_insert_multi(ins, q);
            int32_t stage = src->stage;
            src->stage = STAGE_TARGETS;
            // An INTO clause holds one VALUES row.
            if (ins->values) t->insert_rows = lappend(nullptr, parse_values_row(src, ins->values, false));
            src->stage = stage;
            out = lappend(out, t);
        }
        return out;
    };
    auto* node = (ExprInsertWhen*)newNode(sizeof(ExprInsertWhen), T_ExprInsertWhen);
    for (List* c = raw->whens; c; c = c->next) {
        auto* w = (InsertWhenClause*)c->datum.ptr;
        PosGuard g(w);
        auto* b = (ExprInsertBranch*)newNode(sizeof(ExprInsertBranch), T_ExprInsertElse);
        if (w->cond) {
            int32_t stage = src->stage;
            src->stage = STAGE_WHERE;
            b->cond = parse_expr(src, w->cond);
            src->stage = stage;
            if (tid(b->cond) != TYPE_BOOL) lm_raise(3, E_MUST_BOOL);
        }
        b->type = SysTypeBool;
        b->targets = targets(w->targets);
        node->whens = lappend(node->whens, b);
    }
    node->else_targets = targets(raw->else_list);
    q->insert_branches = lappend(nullptr, node);
    return q;
}

// MERGE: the Query is the analysed SELECT * over the join of target and
// source the grammar built. The target is opened once more as the DML
// target; it needs the UPDATE right of protection for WHEN MATCHED and the
// INSERT one for WHEN NOT MATCHED, as the single statements do.
Query* parse_mergeinto(MergeIntoStmt* raw, PrepareType kind, List* stmt_params) {
    Query* q = parse_select(nullptr, raw->query, kind, stmt_params);
    if (q->with_rels) lm_raise(3, E_DML_WITH);
    q->read_only = 0;
    q->wait = raw->wait;
    q->parallel = raw->parallel;
    q->dml_options = raw->stmt_opts;
    {
        PosGuard g(raw->target);
        q->dml_target = parse_relation(q, raw->target, REL_MERGE);
    }
    if (raw->clauses & 1) check_protection(q->dml_target, ACL_UPDATE, E_PROTECT_UPDATE, REL_UPDATE);
    if (raw->clauses & 2) check_protection(q->dml_target, ACL_INSERT, E_PROTECT_INSERT, REL_INSERT);
    if (raw->update) {
        for (List* c = raw->update->targets; c; c = c->next) {
            Relation* r = find_parsed_relation(q, (TabNode*)c->datum.ptr, REL_UPDATE);
            if (!r) lm_raise(3, E_TABLE_NO_EXIST, ((TabNode*)c->datum.ptr)->name);
            q->update_targets = lappend(q->update_targets, r);
        }
        q->stage = STAGE_TARGETS;
        parse_update_targets(q, raw->update->set_list, q->update_targets, q->from);
        q->stage = STAGE_WHERE;
        if (raw->update_where) {
            q->merge_update_cond = parse_expr(q, raw->update_where);
            if (tid(q->merge_update_cond) != TYPE_BOOL) lm_raise(3, E_MUST_BOOL);
        }
        if (raw->delete_where) {
            q->merge_delete_cond = parse_expr(q, raw->delete_where);
            if (tid(q->merge_delete_cond) != TYPE_BOOL) lm_raise(3, E_MUST_BOOL);
        }
    }
    if (raw->insert) {
        q->command = CMD_INSERT;  // a qualified star is refused in the INSERT branch
        q->insert_cols = raw->insert->cols;
        q->stage = STAGE_TARGETS;
        for (List* r = raw->insert->values; r; r = r->next)
            q->insert_rows = lappend(q->insert_rows, parse_values_row(q, (List*)r->datum.ptr, true));
        q->stage = STAGE_WHERE;
        if (raw->insert_where) {
            q->merge_insert_cond = parse_expr(q, raw->insert_where);
            if (tid(q->merge_insert_cond) != TYPE_BOOL) lm_raise(3, E_MUST_BOOL);
        }
    }
    q->stage = STAGE_NONE;
    q->merge_branches = raw->clauses;
    q->command = CMD_MERGE;
    return q;
}

Query* analyse_stmt(Node* raw, PrepareType kind, List* stmt_params) {
    if (nodeTag(raw) == T_PrepareStmt) raw = ((PrepareStmt*)raw)->stmt;
    if (!raw) return nullptr;
    switch ((int32_t)nodeTag(raw)) {
    case 404: return parse_insert((InsertStmt*)raw, kind, stmt_params);
    case 405: return parse_insert_multi_tab((InsertMultiTabStmt*)raw, kind, stmt_params);
    case 406: return parse_mergeinto((MergeIntoStmt*)raw, kind, stmt_params);
    case 407: return parse_delete((DeleteStmt*)raw, kind, stmt_params);
    case 408: return parse_update((UpdateStmt*)raw, kind, stmt_params);
    case 409: {
        auto* s = (SelectStmt*)raw;
        return s->op ? parse_setop(nullptr, s, kind, stmt_params) : parse_select(nullptr, s, kind, stmt_params);
    }
    default: return nullptr;
    }
}
