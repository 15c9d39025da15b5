// INSERT, UPDATE and DELETE: which relations each statement opens and with
// which kind (so which protection applies), in which scope each clause's
// names resolve, and how SET items and VALUES rows are recorded.
#include <cstring>

#include "memory/list.h"
#include "memory/node.h"
#include "runtime/error.h"
#include "sql/analyse_int.h"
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

// SET items with only the update targets visible for the column names.
void parse_update_targets(Query* q, List* items, List* targets, List* from) {
    for (List* c = items; c; c = c->next) {
        auto* it = (UpdateTargetNode*)c->datum.ptr;
        PosGuard g(it);
        clear_pending_err();
        q->from = targets;
        if (!it->target || nodeTag(it->target) != T_Ident) lm_raise(3, E_SET_STRUCT);
        Expr* col = parse_ident(q, (Ident*)it->target);
        if (!col) raise_pending_or(E_FIELD_NO_EXIST, raw_text(it->target));
        if (col->tag != T_ExprField) lm_raise(3, 1117);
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
    if (raw->record) lm_raise(3, E_UNSUPPORTED);  // VALUES record: only inside procedural code
    for (List* r = raw->values; r; r = r->next) {
        List* row = nullptr;
        for (List* c = (List*)r->datum.ptr; c; c = c->next)
            row = lappend(row, c->datum.ptr ? parse_expr(q, (Node*)c->datum.ptr) : nullptr);
        q->insert_rows = lappend(q->insert_rows, row);
    }
    if (raw->returning) {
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
    if (raw->from) {
        parse_from_clause(q, raw->from, REL_FROM);
        PosGuard g(raw->target);
        target = parse_relation(q, raw->target, REL_DELETE);
    } else {
        PosGuard g(raw->target);
        target = parse_relation(q, raw->target, REL_DELETE);
    }
    if (!target) lm_raise(3, E_TABLE_NO_EXIST, raw_text(raw->target));
    q->from = lappend(q->from, target);
    q->dml_target = target;
    where_clause(q, raw->where);
    if (q->aggrs) lm_raise(3, E_DELETE_HAS_AGGR);
    if (q->with_rels) lm_raise(3, E_DML_WITH);
    if (raw->cursor) lm_raise(3, 208, raw->cursor);  // session cursors come with the cursor layer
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
            q->update_targets = lappend(q->update_targets, r);
        }
        parse_from_clause(q, raw->from, REL_FROM);
    } else {
        parse_from_clause(q, written, REL_UPDATE);
        for (List* c = q->from; c; c = c->next) q->update_targets = lappend(q->update_targets, c->datum.ptr);
    }
    for (List* c = q->update_targets; c; c = c->next) ((Relation*)c->datum.ptr)->for_update = 1;
    q->stage = STAGE_TARGETS;
    if (raw->row_source) lm_raise(3, E_UNSUPPORTED);  // SET (a, b) = (SELECT ...) comes later
    parse_update_targets(q, raw->set_list, q->update_targets, q->from);
    where_clause(q, raw->where);
    if (q->aggrs) lm_raise(3, E_UPDATE_HAS_AGGR);
    if (q->with_rels) lm_raise(3, E_DML_WITH);
    if (raw->cursor) lm_raise(3, 208, raw->cursor);
    if (raw->returning) parse_returning(q, raw->returning, raw->into_list, raw->bulk);
    q->stage = STAGE_NONE;
    return q;
}

Query* analyse_stmt(Node* raw, PrepareType kind, List* stmt_params) {
    if (nodeTag(raw) == T_PrepareStmt) raw = ((PrepareStmt*)raw)->stmt;
    if (!raw) return nullptr;
    switch ((int32_t)nodeTag(raw)) {
    case 404: return parse_insert((InsertStmt*)raw, kind, stmt_params);
    case 407: return parse_delete((DeleteStmt*)raw, kind, stmt_params);
    case 408: return parse_update((UpdateStmt*)raw, kind, stmt_params);
    case 409: {
        auto* s = (SelectStmt*)raw;
        return s->op ? parse_setop(nullptr, s, kind, stmt_params) : parse_select(nullptr, s, kind, stmt_params);
    }
    default: return nullptr;
    }
}
