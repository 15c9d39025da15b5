// PIVOT and UNPIVOT. The grammar has already turned `rel PIVOT (...)` into
// SELECT * FROM rel carrying the clause, and `rel UNPIVOT (...)` into a UNION
// ALL of one such SELECT per IN item. When the select list of such a SELECT
// is reached, the raw SELECT is rewritten into a plain one and analysed like
// any other:
//
//   PIVOT (agg(x) [AS a] FOR c IN (v1 [AS n1], ...)): the columns neither
//   aggregated nor named by FOR become the GROUP BY list and pass through;
//   then, per IN item and aggregate, agg(CASE WHEN c = v THEN x END) named
//   n, or the text of v, followed by "_a" when the aggregate has an alias.
//
//   UNPIVOT (v FOR k IN (c1 [AS l1], ...)), in the branch of one IN item:
//   the item's column leaves the select list and comes back as v, the
//   literal (or the column's name) as k; the other IN columns leave too;
//   without INCLUDE NULLS the branch keeps rows where v IS NOT NULL.
//
// The clause is cleared once the SELECT is rewritten, so analysing the same
// raw tree again (a prepared statement planned anew) gives the same query.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "memory/xstring.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse_int.h"
#include "sql/gram_support.h"
#include "sql/node_copy.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

constexpr int32_t E_VAR_COUNT = 784, E_FIELD_EXPR = 581, E_IDENT_LONG = 586, E_UNSUPPORTED_OP = 1308,
                  E_PIVOT_NOT_AGGR = 1410, E_PIVOT_WINDOW = 1411;
// Longest generated column name and longest piece of one, in bytes.
constexpr int32_t PIVOT_NAME_MAX = 128;

Node* copy_raw(void* n) { return clone_node(curr_mem(), (Node*)n); }

List* copy_cells(List* l) {
    List* out = nullptr;
    for (List* c = l; c; c = c->next) out = lappend(out, c->datum.ptr);
    return out;
}

TargetElNode* new_target(Node* value, const char* alias) {
    auto* t = (TargetElNode*)newNode(sizeof(TargetElNode), T_TargetElNode);
    t->value = value;
    t->alias = (void*)alias;
    return t;
}

// The column name of a raw column reference (the last name part), or null
// for anything else; qualified tells whether a qualifier came before it.
const char* target_column(TargetElNode* t, bool* qualified) {
    auto* v = (Node*)t->value;
    *qualified = false;
    if (!v || nodeTag(v) != T_Ident) return nullptr;
    auto* id = (Ident*)v;
    if (id->kind != IDENT_NAME) return nullptr;
    Ident* last = id;
    while (last->next) {
        if (last->next->kind != IDENT_NAME) return nullptr;
        last = last->next;
    }
    *qualified = last != id;
    return last->name;
}

// A target naming column name: a qualified reference compares its column
// byte for byte, a bare identifier as an identifier.
bool target_names(TargetElNode* t, const char* name) {
    bool qualified;
    const char* col = target_column(t, &qualified);
    if (!col || !name) return false;
    return qualified ? strcmp(col, name) == 0 : name_eq(col, name);
}

const char* ident_name(Node* n) {
    if (!n || nodeTag(n) != T_Ident) return nullptr;
    return ((Ident*)n)->name;
}

void append_piece(XString& buf, const char* text, size_t n) {
    if (n >= (size_t)PIVOT_NAME_MAX) lm_raise(3, E_IDENT_LONG, PIVOT_NAME_MAX);
    buf.append(text, n);
}

bool is_call(Ident* id) { return id->next && id->next->kind == IDENT_CALL; }

}  // namespace

// The name text of a PIVOT IN value or an UNPIVOT IN column.
void parse_pivot_in_list_name(Node* n, XString& buf, bool sep, bool to_utf8) {
    if (sep && buf.length > 0) buf += "_";
    char num[16];
    switch (n ? (int32_t)nodeTag(n) : 0) {
    case T_ConstNode: {
        auto* c = (ConstNode*)n;
        if (c->kind == CONST_INT) {
            int k = snprintf(num, sizeof num, "%d", c->val.ival);
            append_piece(buf, num, (size_t)k);
        } else if (c->kind == CONST_BOOL) {
            int k = snprintf(num, sizeof num, "%d", (int)(int8_t)c->val.bval);
            append_piece(buf, num, (size_t)k);
        } else if (c->kind == CONST_NULL) {
            buf += "NULL";
        } else {
            const char* text = c->val.str ? c->val.str : "";
            if (to_utf8) text = db_text_to_utf8(text);
            size_t k = strlen(text);
            if (k + 2 >= (size_t)PIVOT_NAME_MAX) lm_raise(3, E_IDENT_LONG, PIVOT_NAME_MAX);
            buf += "'";
            buf.append(text, k);
            buf += "'";
        }
        return;
    }
    case T_Ident: {
        auto* id = (Ident*)n;
        if (!id->name) lm_raise(3, E_FIELD_EXPR);
        append_piece(buf, id->name, strlen(id->name));
        if (is_call(id)) {
            buf += "(";
            for (List* a = id->next->args; a; a = a->next) parse_pivot_in_list_name((Node*)a->datum.ptr, buf, false, to_utf8);
            buf += ")";
        }
        return;
    }
    case T_OperNode: {
        auto* o = (OperNode*)n;
        // AND, OR, NOT and the NULL tests have no operator text to print.
        if (o->kind != OPER_OP || !o->op || !o->right) lm_raise(3, E_FIELD_EXPR);
        if (o->left) parse_pivot_in_list_name(o->left, buf, false, to_utf8);
        append_piece(buf, o->op, strlen(o->op));
        parse_pivot_in_list_name(o->right, buf, false, to_utf8);
        return;
    }
    default: buf += "UNKNOWN"; return;
    }
}

List* pivot_pre_parse_targetlist(List* from, List* targets) {
    if (!from) {
        PosGuard g(targets ? targets->datum.ptr : nullptr);
        lm_raise(3, E_NO_FROM_TABLE);
    }
    List* out = nullptr;
    bool expanded = false;
    for (List* c = targets; c; c = c->next) {
        auto* t = (TargetElNode*)c->datum.ptr;
        auto* v = (Node*)t->value;
        if (!v || nodeTag(v) != T_AliasNode) continue;
        auto* a = (AliasNode*)v;
        if (!a->name || strcmp(a->name, "*") != 0 || a->names) continue;
        expanded = true;
        for (List* r = from; r; r = r->next) {
            auto* rel = (Relation*)r->datum.ptr;
            for (int32_t i = 0; i < rel->col_num; i++) {
                RelColumn* col = rel->cols[i];
                if (rel->tag == T_RTable && col->hidden) continue;
                if (col->starless) continue;
                const char* name = col->alias ? col->alias : col->name;
                const char* qual = rel->alias && name ? rel->alias : rel->name;
                Ident* id = make_ident(an_strdup(name));
                if (qual && name) {
                    Ident* q = make_ident(an_strdup(qual));
                    q->next = id;
                    id = q;
                }
                out = lappend(out, new_target((Node*)id, nullptr));
            }
        }
    }
    return expanded ? out : targets;
}

Expr* pivot_check_aggr_func(Query* q, Ident* id) {
    clear_pending_err();
    Ident* call = id->next;
    List* args = nullptr;
    for (List* c = call->args; c; c = c->next) {
        auto* raw = (Node*)c->datum.ptr;
        if (nodeTag(raw) == T_RParam) {
            if (((RParam*)raw)->name) lm_raise(3, E_EXTRA_ARG);
            raw = ((RParam*)raw)->value;
        }
        Expr* e = parse_expr(q, raw);
        if (!e) return nullptr;
        args = lappend(args, e);
    }
    auto* first = (Expr*)args->datum.ptr;
    Aggre* a = get_aggregate(id->name, first->type);
    if (!a || a->extra_argc + 1 < length(args)) return nullptr;
    if (first->tag == T_ExprFunc && name_eq(((ExprFunc*)first)->fname, "NEXTVAL")) lm_raise(3, E_NEXTVAL_AGGR);
    if (q->stage != STAGE_TARGETS && q->stage != STAGE_GROUP && q->stage != STAGE_ORDER) lm_raise(3, E_AGGR_HERE);
    if (a->option & 0x01) q->serial_only = 1;
    return parse_aggr(q, a, args, call->star, call->distinct, call->order);
}

Node* parse_pivot_aggr_func_param(Query* q, Node* item) {
    switch ((int32_t)nodeTag(item)) {
    case T_Ident: {
        auto* id = (Ident*)item;
        List* args = is_call(id) ? id->next->args : nullptr;
        if (!args) lm_raise(3, E_EXTRA_ARG);
        if (id->next->next) lm_raise(3, E_PIVOT_NOT_AGGR);
        auto* first = (Node*)args->datum.ptr;
        if (id->name && !strcasecmp(id->name, "GROUP_CONCAT") && nodeTag(first) == T_Ident && is_call((Ident*)first) &&
            length(((Ident*)first)->next->args) > 1)
            lm_raise(3, E_PIVOT_NOT_AGGR);
        if (q) {
            // The aggregate is analysed only to check it and to name the
            // columns it reads: the placeholders it meets are numbered again
            // where the generated columns use them.
            // (The list grows in place: its cells are kept as a copy.)
            Query* top = top_query(q);
            List* params = copy_cells(top->req_params);
            int32_t count = top->param_count;
            Expr* e = pivot_check_aggr_func(q, id);
            top->req_params = params;
            top->param_count = count;
            if (!e) lm_raise(3, E_PIVOT_NOT_AGGR);
        }
        return nodeTag(first) == T_RParam ? ((RParam*)first)->value : first;
    }
    case T_WindowExpr: lm_raise(3, E_PIVOT_WINDOW); return nullptr;
    case T_JsonArrayAggExpr: {
        auto* j = (JsonArrayAggExpr*)item;
        if (q) parse_expr(q, j->arg);
        return j->arg;
    }
    case T_JsonObjectAggExpr: {
        auto* j = (JsonObjectAggExpr*)item;
        if (q) {
            parse_expr(q, j->key);
            parse_expr(q, j->value);
        }
        return j->value;
    }
    default: lm_raise(3, E_PIVOT_NOT_AGGR); return nullptr;
    }
}

namespace {

// A copy of the aggregate call aggregating arg instead of what it was
// written with.
Node* aggregate_over(Node* call, Node* arg) {
    Node* copy = copy_raw(call);
    switch ((int32_t)nodeTag(copy)) {
    case T_Ident: {
        Ident* part = ((Ident*)copy)->next;
        if (part->star) {
            part->star = 0;
            part->args = lcons(arg, nullptr);
        } else {
            part->args->datum.ptr = arg;
        }
        break;
    }
    case T_JsonArrayAggExpr: ((JsonArrayAggExpr*)copy)->arg = arg; break;
    case T_JsonObjectAggExpr: ((JsonObjectAggExpr*)copy)->value = arg; break;
    default: break;
    }
    return copy;
}

// The first 128 bytes of a generated name, never ending inside a UTF-8
// character.
char* cut_name(char* s) {
    size_t n = strlen(s);
    if (n <= (size_t)PIVOT_NAME_MAX) return s;
    n = PIVOT_NAME_MAX;
    while (n > 0 && ((uint8_t)s[n] & 0xC0) == 0x80) n--;
    s[n] = 0;
    return s;
}

void rewrite_pivot(Query* q, SelectStmt* raw, PivotClause* p) {
    List* expanded = pivot_pre_parse_targetlist(q->from, raw->targets);
    List* pass = copy_cells(expanded);
    // The aggregated expressions, in the order of the aggregate items.
    List* aggregated = nullptr;
    int32_t n_items = 0;
    for (List* c = p->aggrs; c; c = c->next, n_items++) {
        auto* item = (TargetElNode*)c->datum.ptr;
        PosGuard g(item);
        if (n_items > 0 && !item->alias) lm_raise(3, E_UNSUPPORTED_OP, "column ambiguously defined");
        aggregated = lappend(aggregated, parse_pivot_aggr_func_param(q, (Node*)item->value));
    }
    // A column the aggregates read does not pass through.
    for (List* f = q->fields; f; f = f->next) {
        auto* ref = (ExprField*)f->datum.ptr;
        List* keep = nullptr;
        for (List* c = pass; c; c = c->next) {
            bool qualified;
            const char* col = target_column((TargetElNode*)c->datum.ptr, &qualified);
            if (!(col && ref->col_name && name_eq(col, ref->col_name))) keep = lappend(keep, c->datum.ptr);
        }
        pass = keep;
    }
    // Nor do the FOR columns.
    for (List* c = p->for_cols; c; c = c->next) {
        const char* name = ident_name((Node*)c->datum.ptr);
        for (List* t = pass; t; t = t->next)
            if (target_names((TargetElNode*)t->datum.ptr, name)) {
                pass = lremove(t->datum.ptr, pass);
                break;
            }
    }
    List* group = nullptr;
    for (List* c = pass; c; c = c->next) group = lappend(group, ((TargetElNode*)c->datum.ptr)->value);
    List* generated = nullptr;
    int32_t n_for = length(p->for_cols);
    for (List* in = p->in_list; in; in = in->next) {
        auto* item = (Node*)in->datum.ptr;
        // IN (ANY) and IN (sub-query) carry no values to compare with.
        if (nodeTag(item) != T_TargetElNode) lm_raise(3, E_UNSUPPORTED);
        auto* it = (TargetElNode*)item;
        auto* values = (List*)it->value;
        if (length(values) > n_for) lm_raise(3, E_VAR_COUNT);
        PosGuard g(it);
        for (List *a = p->aggrs, *x = aggregated; a; a = a->next, x = x->next) {
            auto* aggr = (TargetElNode*)a->datum.ptr;
            Node* cond = nullptr;
            XString text;
            List* fc = p->for_cols;
            for (List* v = values; v; v = v->next, fc = fc->next) {
                Node* eq = (Node*)make_op(OPER_OP, "=", copy_raw(fc->datum.ptr), copy_raw(v->datum.ptr));
                cond = cond ? (Node*)make_op(OPER_AND, nullptr, cond, eq) : eq;
                if (!it->alias) parse_pivot_in_list_name((Node*)v->datum.ptr, text, true, true);
            }
            auto* when = (WhenClause*)newNode(sizeof(WhenClause), T_WhenClause);
            when->cond = cond;
            when->result = copy_raw(x->datum.ptr);
            auto* cs = (CaseNode*)newNode(sizeof(CaseNode), T_CaseNode);
            cs->whens = lcons(when, nullptr);
            XString name;
            if (it->alias) name += (const char*)it->alias;
            else if (text.length > 0) {
                char* s = text.tostr();
                name.append(s, strlen(s));
            }
            if (aggr->alias) {
                name += "_";
                name += (const char*)aggr->alias;
            }
            generated = lappend(generated, new_target(aggregate_over((Node*)aggr->value, (Node*)cs), cut_name(name.tostr())));
        }
    }
    raw->targets = lconc(pass, generated);
    raw->group = group;
}

void rewrite_unpivot(Query* q, SelectStmt* raw, UnpivotClause* u) {
    List* targets = copy_cells(pivot_pre_parse_targetlist(q->from, raw->targets));
    auto* item = (TargetElNode*)u->in_list->datum.ptr;
    auto* cols = (List*)item->value;
    auto* literals = (List*)item->alias;
    Node* cond = nullptr;
    List* for_targets = nullptr;
    List* value_targets = nullptr;
    int32_t n_val = length(u->value_cols), n_for = length(u->for_cols);
    if (n_val != n_for || n_val != length(cols)) lm_raise(3, E_VAR_COUNT);
    List* v = u->value_cols;
    List* f = u->for_cols;
    List* col = cols;
    List* lit = literals;
    for (; v && f; v = v->next, f = f->next, col = col ? col->next : nullptr, lit = lit ? lit->next : nullptr) {
        if (!u->include_nulls) {
            Node* test = (Node*)make_op(OPER_NOT_NULL, nullptr, copy_raw(v->datum.ptr), nullptr);
            cond = cond ? (Node*)make_op(OPER_OR, nullptr, cond, test) : test;
        }
        Node* literal;
        if (lit) {
            literal = copy_raw(lit->datum.ptr);
        } else {
            XString text;
            for (List* c = cols; c; c = c->next) parse_pivot_in_list_name((Node*)c->datum.ptr, text, true, false);
            literal = (Node*)make_str_const(CONST_STRING, text.tostr());
        }
        const char* name = ident_name((Node*)col->datum.ptr);
        TargetElNode* match = nullptr;
        for (List* t = targets; t && !match; t = t->next)
            if (target_names((TargetElNode*)t->datum.ptr, name)) match = (TargetElNode*)t->datum.ptr;
        if (!match) lm_raise(3, E_IDENT_NO_EXIST, name ? name : "");
        targets = lremove(match, targets);
        for_targets = lappend(for_targets, new_target(literal, ident_name((Node*)f->datum.ptr)));
        value_targets = lappend(value_targets, new_target((Node*)match->value, ident_name((Node*)v->datum.ptr)));
    }
    for (List* c = u->col_names; c; c = c->next) {
        auto* k = (ConstNode*)c->datum.ptr;
        for (List* t = targets; t; t = t->next)
            if (target_names((TargetElNode*)t->datum.ptr, k->val.str)) {
                targets = lremove(t->datum.ptr, targets);
                break;
            }
    }
    raw->targets = lconc(lconc(targets, for_targets), value_targets);
    if (cond) raw->where = cond;
}

}  // namespace

void parse_pivot_unpivot(Query* q, SelectStmt* raw) {
    if (!raw->pivot) return;
    PosGuard g(raw->pivot);
    if (nodeTag(raw->pivot) == T_PivotClause) rewrite_pivot(q, raw, (PivotClause*)raw->pivot);
    else rewrite_unpivot(q, raw, (UnpivotClause*)raw->pivot);
    raw->pivot = nullptr;
}
