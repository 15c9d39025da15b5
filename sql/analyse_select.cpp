// SELECT blocks, set operations and sub-links. parse_select fixes the
// order the clauses are analysed in (FROM, select list, WHERE, CONNECT BY,
// GROUP BY, HAVING, ORDER BY, LIMIT), which decides what each clause sees:
// the clause stage of the Query tells name resolution where it is.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>
#include <utility>

#include "catalog/table.h"
#include "catalog/routine.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "procedural/pl_objects.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "session/dbc.h"
#include "session/request.h"
#include "catalog/cata_seams.h"
#include "charset/charset.h"
#include "sql/parser.h"
#include "sql/plan_int.h"
#include "sql/rewrite.h"
#include "sql/analyse_int.h"
#include "sql/expr_walk.h"
#include "types/core/cast.h"
#include "types/core/ttype.h"

namespace {

// A visitor for traver_check_expr: parse_select raises when the walk comes back as 1. CONNECT BY
// is refused for an aggregate; the visitor below refuses hierarchy columns as well, for START
// WITH.
int8_t check_connect_by_expr(Expr* e, void*, void*) { return e->tag == T_AggrRef ? 1 : -1; }
int8_t check_start_with_expr(Expr* e, void*, void*) {
    return e->tag == T_AggrRef || e->tag == T_ExprHierCol ? 1 : -1;
}

TypeID tid(Expr* e) { return e && e->type ? e->type->type_id : TYPE_NONE; }
bool is_const(Expr* e) { return e && e->tag == T_ExprConst; }

// The caller must have tested is_const and an integer type first: the value sits in the union
// member of its own width, and whatever is not I1, I2 or I4 is read as i8.
int32_t const_int(Expr* e) {
    auto* c = (ExprConst*)e;
    switch (tid(e)) {
    case TYPE_I1: return c->value.value.i1;
    case TYPE_I2: return c->value.value.i2;
    case TYPE_I4: return c->value.value.i4;
    default: return (int32_t)c->value.value.i8;
    }
}

constexpr int32_t MAX_TARGETS = 2047;

// A star target: every visible column of every FROM relation.
void expand_star(Query* q, TargetElNode* t, bool dedup) {
    // parse_select puts DUAL into a missing FROM clause before the select list is read, so a plain
    // SELECT * without FROM does not end here.
    if (!q->from) {
        PosGuard g(t);
        lm_raise(3, E_NO_FROM_TABLE);
    }
    for (List* c = q->from; c; c = c->next) {
        auto* r = (Relation*)c->datum.ptr;
        r->referenced = 1;
        for (int32_t i = 0; i < r->col_num; i++) {
            if (r->cols[i]->hidden || r->cols[i]->starless) continue;
            Expr* f = get_field_ref(q, r, i);
            // With dedup set, a column whose reference member already finds in the select list is
            // not added a second time; the order of the first mentions stays.
            if (dedup && member(f, q->targets)) continue;
            q->targets = lappend(q->targets, f);
        }
    }
}

// With answering null, all the visible columns of r are appended. Otherwise r is a join found
// through the name of one of its members, and the columns that lead back to that member are kept.
void add_relation_cols(Query* q, Relation* r, Relation* answering) {
    r->referenced = 1;
    for (int32_t i = 0; i < r->col_num; i++) {
        if (r->cols[i]->hidden || r->cols[i]->starless) continue;
        if (answering) {
            // A join that does not answer itself gives the columns that
            // are references of the answering member.
            // A member of a nested join is reached through the inner
            // join's column.
            auto* e = (ExprField*)r->cols[i]->expr;
            // Steps down one nested join per turn. For a.* over (a JOIN b) JOIN c, the outer
            // join's column refers to the inner join's column, which refers to a: one step
            // replaces e by the inner expression and e->rel is then a. The bounds on col keep the
            // index inside the inner join's columns.
            while (e && e->tag == T_ExprField && e->rel && e->rel != answering && e->rel->tag == T_RSubJoin &&
                   e->col >= 0 && e->col < e->rel->col_num && !e->rel->cols[e->col]->right_side)
                e = (ExprField*)e->rel->cols[e->col]->expr;
            if (r->cols[i]->right_side || !e || e->tag != T_ExprField || e->rel != answering) continue;
        }
        q->targets = lappend(q->targets, get_field_ref(q, r, i));
    }
}

// The search does not stop at the first match: each FROM item that answers to the name adds its
// columns. The members of a join are tried when the join itself does not answer.
void expand_qualified_star(Query* q, AliasNode* a) {
    bool any = false;
    for (List* c = q->from; c; c = c->next) {
        auto* r = (Relation*)c->datum.ptr;
        if (cmp_rela_name(r, a->name)) {
            add_relation_cols(q, r, nullptr);
            any = true;
        } else if (r->tag == T_RSubJoin) {
            if (Relation* m = get_join_member(r->left, r->right, a->name)) {
                add_relation_cols(q, r, m);
                any = true;
            }
        }
    }
    // The trigger rows come last, so a FROM item that is itself called NEW or OLD wins over the
    // trigger's row.
    if (any) return;
    // NEW.* and OLD.*: every column of the trigger's row.
    if (int32_t kind = trigger_row_kind(a->name)) {
        Table* tab = curr_thd()->trig_table;
        if (!tab) lm_raise(3, E_TRIG_STAR);
        // Deleted fields are skipped but still counted, because the reference is made from the
        // field's position in the table's full field array.
        for (int32_t i = 0; i < tab->field_num; i++)
            if (!tab->fields[i].deleted) q->targets = lappend(q->targets, trigger_row_ref(q, kind, i));
        return;
    }
    lm_raise(3, E_STAR_QUAL, a->name);
}

}  // namespace

// Marks for update the base rows a FROM item delivers: a table, the
// members of a join, and the base relations of a view or derived table
// whose rows are their rows. One whose rows are no base rows (grouped,
// DISTINCT, a set operation) cannot be locked and is refused, not read
// unlocked. The planner may lock a sub-query relation's base rows as they
// are delivered instead (q->locked_items, see prepare_kept_lock).
static void lock_rows_of(Query* q, Relation* rel) {
    // Walks down to base tables: a join passes the lock on to both sides, and a sub-query relation
    // to the base relations kept_base_rels finds under it. If it finds none, error 664 is raised.
    if (rel->tag == T_RTable) {
        rel->for_update = 1;
    } else if (rel->tag == T_RSubJoin) {
        lock_rows_of(q, rel->left);
        lock_rows_of(q, rel->right);
    } else if (rel->tag == T_RSubQry) {
        List* under = nullptr;
        kept_base_rels(rel, &under);
        if (!under) lm_raise(3, 664, rel->alias ? rel->alias : rel->name ? rel->name : "");
        for (List* b = under; b; b = b->next) ((Relation*)b->datum.ptr)->for_update = 1;
        // The same relation can be reached more than once, by a repeated null entry in the name
        // list for example, and is listed once.
        if (!member(rel, q->locked_items)) q->locked_items = lappend(q->locked_items, rel);
    }
}

// A null entry stands for FOR UPDATE without a column and locks every FROM item. Any other entry
// is a dotted column name that locks the base table the column comes from. It is looked up in
// q->fields, so parse_select calls this after its clauses have been analysed.
void parse_for_update(Query* q, List* names) {
    for (List* c = names; c; c = c->next) {
        auto* name = (const char*)c->datum.ptr;
        if (!name) {
            for (List* r = q->from; r; r = r->next) lock_rows_of(q, (Relation*)r->datum.ptr);
            continue;
        }
        // Splits the name at its dots: "S.T.C" gives n = 3 with S, T and C, "T.C" gives n = 2, and
        // "C" gives n = 1 with no qualifier. A part holds at most 127 bytes plus its terminator,
        // and both limits are tested before the copy.
        char parts[3][128];
        int32_t n = 0;
        for (const char* p = name;;) {
            const char* dot = strchr(p, '.');
            size_t len = dot ? (size_t)(dot - p) : strlen(p);
            if (n >= 3) lm_raise(3, E_OBJ_NAME, name);
            if (len >= 128) lm_raise(3, E_NAME_LONG, 128);
            memcpy(parts[n], p, len);
            parts[n++][len] = 0;
            if (!dot) break;
            p = dot + 1;
        }
        // Schema 0 is passed on when the name gives no schema.
        int32_t schema = 0;
        if (n == 3) {
            schema = get_schema_id(curr_thd()->db_id, parts[0]);
            if (schema < 0) lm_raise(3, E_SCHEMA_NO_EXIST, parts[0]);
        }
        const char* column = parts[n - 1];
        const char* qual = n >= 2 ? parts[n - 2] : nullptr;
        auto* f = (ExprField*)find_parsed_attr(q->fields, schema, qual, column);
        if (!f) lm_raise(3, 648, name);
        // A column of a base table can be marked directly. One that comes through a join, view or
        // derived table is first traced to the base column under it; a computed column has none
        // and is refused with 664.
        if (f->rel && f->rel->tag == T_RTable) {
            f->for_update = 1;
            f->rel->for_update = 1;
            continue;
        }
        auto* base = f->rel ? (ExprField*)get_under_attr(f->rel, f->col) : nullptr;
        if (!base || base->tag != T_ExprField) lm_raise(3, 664, name);
        base->for_update = 1;
        if (base->rel) base->rel->for_update = 1;
    }
}

// Hints: the hint text parsed as a HINT statement; a hint that does not
// parse is ignored.
static void parse_hint(Query* q, const char* hint) {
    Thd* t = curr_thd();
    size_t n = strlen(hint) + 8;
    // The 8 extra bytes cover "HINT " (5), ";" (1) and the terminator (1).
    char* text = (char*)mc_alloc(curr_mem(), (uint32_t)n);
    snprintf(text, n, "HINT %s;", hint);
    // The hint is parsed in the middle of analysing another statement, and the parser's error list
    // and source positions live on the thread. They are put aside here and put back below, or
    // later errors of the statement would point into the hint text.
    void* saved_errors = t->parse_errors;
    int32_t pos[4] = {t->src_off, t->src_end_off, t->src_pos, t->src_end_pos};
    ErrSlot saved;
    t->parse_errors = nullptr;
    List* stmts = nullptr;
    try {
        raw_parse(text, &lm_charset_utf8_general_ci, false, &stmts);
    } catch (LMEx1&) {
        stmts = nullptr;
        saved.restore();
    }
    // The parser can also report trouble through parse_errors without throwing, so both signs are
    // tested before the hint is kept.
    if (stmts && !t->parse_errors) q->hints = lappend(q->hints, stmts->datum.ptr);
    t->parse_errors = saved_errors;
    t->src_off = pos[0];
    t->src_end_off = pos[1];
    t->src_pos = pos[2];
    t->src_end_pos = pos[3];
}

// The hidden ROWID column of every base table for updatable result sets.
static void add_rowid_targets(Query* q) {
    for (List* c = q->from; c; c = c->next) {
        auto* r = (Relation*)c->datum.ptr;
        if (r->tag != T_RTable) continue;
        // The reference is made in nested blocks too, but it becomes a target in the outermost one
        // alone: an extra column in a sub-query would change the column count its parent sees.
        Expr* f = get_field_ref(q, r, -1);
        if (!q->parent) {
            f->col_flags |= 0x200;
            q->targets = lappend(q->targets, f);
        }
    }
}

// The result is collected in q->targets; the return value is always null. Targets must be complete
// before GROUP BY and ORDER BY are read, since a position number there indexes this list.
List* parse_targets(Query* q, SelectStmt* raw) {
    // A snapshot select's first column carries each row's marker.
    if (q->for_snapshot && q->from)
        q->targets = lappend(q->targets, get_field_ref(q, (Relation*)q->from->datum.ptr, PSEUDO_F));
    for (List* c = raw->targets; c; c = c->next) {
        auto* t = (TargetElNode*)c->datum.ptr;
        // Tested before each raw item against what has been gathered so far, columns expanded from
        // earlier stars included: with 2047 targets in the list, one more item is refused.
        if (length(q->targets) >= MAX_TARGETS) lm_raise(3, E_TARGETS_MAX);
        if (!t->value) lm_raise(3, E_SYNTAX);
        auto* v = (Node*)t->value;
        // Two shapes of star arrive as an AliasNode: a bare * has the name "*" and no names list,
        // while t.* has the name "t" and "*" as the first entry of names.
        if (nodeTag(v) == T_AliasNode) {
            auto* a = (AliasNode*)v;
            if (a->name && !strcmp(a->name, "*") && !a->names) {
                expand_star(q, t, true);
                continue;
            }
            if (a->names && !strcmp((const char*)a->names->datum.ptr, "*")) {
                PosGuard g(t);
                expand_qualified_star(q, a);
                continue;
            }
        }
        Expr* e;
        {
            PosGuard g(t);
            e = parse_expr(q, v);
        }
        if (!e) lm_raise(3, E_SYNTAX);
        auto* alias = (const char*)t->alias;
        if (alias) {
            if (e->tag == T_AggrRef) {
                // One aggregate node stands for every mention of the same
                // computation in the block: the name goes on a node of its
                // own that reads that computation, so the other mentions
                // keep theirs (a deep copy would be a computation of its
                // own that no grouping operator makes).
                auto* named = (AggrRef*)newNode(sizeof(AggrRef), T_AggrRef);
                memcpy((void*)named, (void*)e, sizeof(AggrRef));
                e = named;
            } else if ((e->name && !name_eq(e->name, alias)) || (!e->name && member(e, q->targets))) {
                e = dup_expr(curr_mem(), e);
            }
            // The alias is not copied: the target points at the string of the raw tree, which
            // therefore has to live as long as the target does.
            e->name = (char*)alias;
        }
        q->targets = lappend(q->targets, e);
    }
    return nullptr;
}

// Applies to grouped blocks and to blocks with aggregates. It needs the final group_keys and
// aggrs, so it runs after GROUP BY, HAVING and ORDER BY. A def_group_by_mode of 1 lets ungrouped
// columns through.
void check_target_list(Query* q) {
    if (!q->group_keys && !q->aggrs) return;
    for (List* c = q->targets; c; c = c->next) {
        auto* e = (Expr*)c->datum.ptr;
        if (traver_check_expr(e, expr_not_in_group, q, nullptr, 1) == 1 && def_group_by_mode != 1) {
            // When the offending target is itself a window expression, the error tells whether the
            // block has keys or is one single group.
            if (e->tag != T_ExprWindow) lm_raise(3, E_NOT_GROUPED);
            lm_raise(3, q->group_keys ? E_WIN_GROUP : E_WIN_ONE_GROUP);
        }
    }
}

// The argument mask of every GROUPING and GROUPING_ID call of the block,
// those of HAVING and ORDER BY included: bit n - 1 - k for grouping
// position k of n keys. A call whose argument is not a key is refused.
// A GROUP BY of plain keys without GROUPING calls keeps no items: it is
// planned as plain grouping. A grouping position is one bit of a 32-bit
// mask: grouping sets and GROUPING calls over more keys are refused before
// any mask is made (a plain GROUP BY has no masks and no such bound).
void set_grouping_masks(Query* q) {
    bool all_keys = true;
    // GROUP BY a, b yields GroupKeyItem entries alone and drops the list below; one ROLLUP, CUBE
    // or other GroupingNode in it is enough to keep the list.
    for (List* c = q->grouping_items; c; c = c->next) all_keys = all_keys && nodeTag(c->datum.ptr) == T_GroupKeyItem;
    if (!q->grouping_calls && all_keys) q->grouping_items = nullptr;
    if (q->grouping_items && length(q->group_keys) > 32) lm_raise(3, ERR_NO_SUPPORT);
    if (!q->grouping_calls) return;
    int32_t nk = length(q->group_keys);
    if (nk > 32) lm_raise(3, ERR_NO_SUPPORT);
    auto set_mask = [&](ExprGrouping* g) {
        uint32_t mask = 0;
        for (List* a = g->args; a; a = a->next) {
            int32_t pos = member_no(a->datum.ptr, q->group_keys);
            if (pos < 0) lm_raise(3, E_GROUPING_KEY);
            // With keys a, b, c, GROUPING(a, c) sets bit 2 for a (3 - 0 - 1) and bit 0 for c (3 -
            // 2 - 1), so the mask is 5. With 32 keys the highest shift is 31, which still fits the
            // unsigned 1.
            mask |= 1u << (nk - pos - 1);
        }
        g->mask = (int32_t)mask;
    };
    for (List* c = q->grouping_calls; c; c = c->next) set_mask((ExprGrouping*)c->datum.ptr);
    // A select-list call given an alias is a copy of the shared call made
    // before GROUP BY was read: it takes the same mask, and stays the same
    // computation as its source.
    for (List* c = q->targets; c; c = c->next) {
        auto* e = (Expr*)c->datum.ptr;
        // Calls that are members of grouping_calls got their mask in the loop above.
        if ((e->tag == T_ExprGrouping || e->tag == T_ExprGroupingId) && !member(e, q->grouping_calls))
            set_mask((ExprGrouping*)e);
    }
}

// Does two things at once: it returns the item tree with keys as numbers, and it gathers the
// distinct keys in q->group_keys. For GROUPING SETS ((a, b), (a)) the keys are a = 0 and b = 1,
// and the sets become {0, 1} and {0}.
List* parse_group(Query* q, List* items) {
    List* out = nullptr;
    // One list per nesting level: a key written twice in the same list is refused, while the same
    // key in two different sets is allowed and shares its position.
    List* seen = nullptr;
    for (List* c = items; c; c = c->next) {
        auto* raw = (Node*)c->datum.ptr;
        PosGuard g(raw);
        if (nodeTag(raw) == T_GroupingNode) {
            // A copy of the node takes the analysed items. The raw node keeps its raw list, so the
            // same tree can be analysed again.
            auto* gn = (GroupingNode*)newNode(sizeof(GroupingNode), T_GroupingNode);
            memcpy((void*)gn, raw, sizeof(GroupingNode));
            gn->items = parse_group(q, ((GroupingNode*)raw)->items);
            out = lappend(out, gn);
            continue;
        }
        Expr* e = parse_expr(q, raw);
        // An integer constant is a position in the select list, counted from 1: GROUP BY 2 takes
        // nth(1). Zero, negative numbers and numbers past the last target are refused.
        if (is_const(e) && (tid(e) == TYPE_I1 || tid(e) == TYPE_I2 || tid(e) == TYPE_I4 || tid(e) == TYPE_I8)) {
            int32_t n = const_int(e);
            if (n < 1 || n > length(q->targets)) lm_raise(3, E_GROUP_NO);
            e = (Expr*)nth(n - 1, q->targets);
        }
        // These tests come after the position has been replaced, so they see the real key: GROUP
        // BY 1 over SELECT COUNT(*) is refused as an aggregate key just like GROUP BY COUNT(*).
        if (!type_has_cmp(e->type)) lm_raise(3, E_GROUP_CMP);
        if (tid(e) == TYPE_JSON) lm_raise(3, E_JSON_GROUP);
        if (traver_check_expr(e, expr_contain_aggr, q, nullptr, 0) == 1) lm_raise(3, E_AGGR_KEY);
        if (member(e, seen)) lm_raise(3, E_DUP_GROUP);
        seen = lappend(seen, e);
        int32_t pos = member_no(e, q->group_keys);
        if (pos < 0) {
            q->group_keys = lappend(q->group_keys, e);
            pos = length(q->group_keys) - 1;
        }
        auto* k = (GroupKeyItem*)newNode(sizeof(GroupKeyItem), T_GroupKeyItem);
        k->key = pos;
        out = lappend(out, k);
    }
    return out;
}

void parse_order(Query* q, List* items) {
    // The items are not analysed in this case, and sort_items stays empty.
    if (q->aggrs && !q->group_keys) return;  // one result row
    for (List* c = items; c; c = c->next) {
        auto* s = (SortByNode*)c->datum.ptr;
        Expr* e = parse_expr(q, s->expr);
        // As in GROUP BY, an integer constant names a select-list position from 1 on; the sort
        // item then shares the target's own node.
        if (is_const(e) && (tid(e) == TYPE_I1 || tid(e) == TYPE_I2 || tid(e) == TYPE_I4)) {
            int32_t n = const_int(e);
            if (n < 1 || n > length(q->targets)) {
                PosGuard g(s);
                lm_raise(3, E_ORDER_NO);
            }
            e = (Expr*)nth(n - 1, q->targets);
        }
        PosGuard g(s);
        if (!type_has_cmp(e->type)) lm_raise(3, E_ORDER_CMP, e->type ? e->type->name : "");
        // Grouping is tested before DISTINCT: in a grouped block a sort key must follow from the
        // groups. Otherwise, under DISTINCT, it must be one of the targets, since one output row
        // may stand for rows with different values of any other expression.
        if (q->group_keys || q->aggrs) {
            if (traver_check_expr(e, expr_not_in_group, q, nullptr, 1) == 1 && def_group_by_mode != 1)
                lm_raise(3, E_ORDER_GROUP, get_expr_name(e, true));
        } else if (q->distinct && !member(e, q->targets)) {
            if (def_group_by_mode == 1) q->distinct_sort = 1;
            else lm_raise(3, E_DISTINCT_ORDER, get_expr_name(e, true));
        }
        // Compared by node address: ORDER BY 2, 2 takes the same target node twice and is refused.
        for (List* o = q->sort_items; o; o = o->next)
            if (((SortItem*)o->datum.ptr)->expr == e) lm_raise(3, E_DUP_ORDER, get_expr_name(e, true));
        auto* it = (SortItem*)newNode(sizeof(SortItem), T_SortItem);
        it->expr = e;
        it->dir = s->op && !strcmp(s->op, ">") ? -1 : 1;
        // An explicit NULLS FIRST (1) or NULLS LAST (2) decides. Without either, NULLs sort as if
        // larger than any value: first for DESC, where dir is -1, and last for ascending order.
        it->nulls_first = s->nulls == 1 ? 1 : s->nulls == 2 ? 0 : it->dir == -1;
        q->sort_items = lappend(q->sort_items, it);
    }
    if (q->distinct)
        for (List* c = q->targets; c; c = c->next)
            if (!type_has_cmp(((Expr*)c->datum.ptr)->type)) q->distinct_sort = 1;
}

// Writes a plain number into q->limit or q->offset. A missing LIMIT is stored as -1 and a missing
// OFFSET as 0, so LIMIT 0 stays distinct from no LIMIT.
void parse_limit(Query* q, Node* raw, bool is_count) {
    int32_t* field = is_count ? &q->limit : &q->offset;
    if (!raw) {
        if (is_count) q->limit = -1;
        else q->offset = 0;
        return;
    }
    if (nodeTag(raw) == T_Integer) {
        *field = ((Value*)raw)->val.ival;
        return;
    }
    Expr* e = parse_expr(q, raw);
    if (!e) lm_raise(3, E_EXPR, raw_text(raw));
    // A constant is brought to a 4-byte integer before it is read, whatever type it was written
    // in.
    if (e->tag == T_ExprConst) {
        ExprConst* c = (ExprConst*)cast_expr(e, SysTypeI4, -1);
        int32_t v = c->value.value.i4;
        if (v < 0) {
            char buf[16];
            snprintf(buf, sizeof buf, "%d", v);
            lm_raise(3, E_LIMIT_PARAM, "limit子句参数不能为负值", buf);
        }
        *field = v;
        return;
    }
    // Past this point the value is a parameter. Columns and other computed expressions are
    // refused, because the number has to be known before any row is read.
    if (e->tag != T_ExprParam) lm_raise(3, E_EXPR, raw_text(raw));
    auto* p = (ExprParam*)e;
    Thd* t = curr_thd();
    // The parameter has no type yet, so there is no value to read: it is declared as an integer
    // and planning is put off for the whole statement, which is why the flag goes on the top
    // query.
    if (tid(p) == TYPE_NULL || tid(p) == TYPE_NONE) {
        p->type = SysTypeI4;
        set_defer_plan(top_query(q));
        return;
    }
    // A named parameter is searched by name among the bound ones, an unnamed one is taken by its
    // number. The number counts from 0 but is shown from 1 in messages, so parameter 0 is reported
    // as 1.
    LMParam* v = nullptr;
    if (p->pname) {
        for (int32_t i = 0; t->params && i < t->param_num && !v; i++) {
            LMParam* x = &((LMParam*)t->params)[i];
            if (x->name && name_eq(x->name, p->pname)) v = x;
        }
        if (!v) lm_raise(3, E_PARAM_NO, p->pname);
    } else {
        if (!t->params || p->no >= t->param_num) lm_raise(3, E_PARAM_NUM, p->no + 1);
        v = &((LMParam*)t->params)[p->no];
    }
    char num[32];
    snprintf(num, sizeof num, "参数%d", p->no + 1);
    LMVar out{};
    TypeID from = v->type < 65536 ? (v->type & ~0x8000) : v->type;
    // Whether the types convert at all is asked first, then this value is converted. Text that is
    // not a number can pass the first test and fail the second; both give the same error.
    if (from != TYPE_I4 && !can_convert(from, -1, TYPE_I4, -1)) lm_raise(3, E_LIMIT_PARAM, "limit子句参数类型错误", num);
    if (from == TYPE_I4) out = v->value;
    else if (!convert_data(&v->value, from, &out, TYPE_I4, -1)) lm_raise(3, E_LIMIT_PARAM, "limit子句参数类型错误", num);
    if (out.value.i4 < 0) {
        char buf[16];
        snprintf(buf, sizeof buf, "%d", out.value.i4);
        lm_raise(3, E_LIMIT_PARAM, "limit子句参数不能为负值", buf);
    }
    *field = out.value.i4;
}

void parse_with_list(Query* q, List* items) {
    // Items are hung on the top query, whatever block the WITH is written in. An item is appended
    // after its own analysis, so it is not in the list while its body is being read.
    Query* top = top_query(q);
    for (List* c = items; c; c = c->next) {
        auto* raw = (Node*)c->datum.ptr;
        if (nodeTag(raw) != (NodeTag)102) {
            // WITH FUNCTION: a statement-local function, compiled by the
            // code-object catalog (refused while it is absent).
            void (*create)(Query*, Node*) = create_with_function;
            if (!create) lm_raise(3, E_UNSUPPORTED);
            // The level tested after the call must come from the function's compilation, so errors
            // left from before are cleared first.
            clear_pending_err();
            create(top, raw);
            if (curr_thd()->err_level >= 2) raise_pending_or(E_UNSUPPORTED, "");
            continue;
        }
        auto* s = (SubqryNode*)raw;
        PosGuard g(s);
        Relation* r = parse_relation(q, raw, REL_FROM);
        // The WITH name becomes the relation's own name, the name by which the statement refers to
        // it.
        if (s->alias) r->name = s->alias->name;
        top->with_rels = lappend(top->with_rels, r);
    }
}

void parse_returning(Query* q, List* targets, List* into, bool bulk) {
    // Tells expression analysis that it is inside RETURNING. It has to be reset once the list is
    // done, or later expressions of the same block would be read as part of it.
    q->in_returning = 1;
    for (List* c = targets; c; c = c->next) {
        auto* t = (TargetElNode*)c->datum.ptr;
        auto* v = (Node*)t->value;
        if (v && nodeTag(v) == T_AliasNode) {
            auto* a = (AliasNode*)v;
            if (a->name && !strcmp(a->name, "*") && !a->names) {
                for (List* r = q->from; r; r = r->next) {
                    auto* rel = (Relation*)r->datum.ptr;
                    for (int32_t i = 0; i < rel->col_num; i++) q->returning = lappend(q->returning, get_field_ref(q, rel, i));
                }
                continue;
            }
            if (a->names && !strcmp((const char*)a->names->datum.ptr, "*")) {
                for (List* r = q->from; r; r = r->next) {
                    auto* rel = (Relation*)r->datum.ptr;
                    if (!cmp_rela_name(rel, a->name)) continue;
                    for (int32_t i = 0; i < rel->col_num; i++) q->returning = lappend(q->returning, get_field_ref(q, rel, i));
                }
                continue;
            }
        }
        Expr* e = parse_expr(q, v);
        if (t->alias) {
            // The copy keeps the alias off a node that other parts of the statement may share.
            e = dup_expr(curr_mem(), e);
            e->name = (char*)t->alias;
        }
        q->returning = lappend(q->returning, e);
    }
    q->in_returning = 0;
    q->into = into;
    q->bulk_collect = bulk;
}

Query* parse_select(Query* parent, SelectStmt* raw, PrepareType kind, List* stmt_params) {
    Query* q = make_query(parent, CMD_SELECT);
    q->dml_options = raw->stmt_opts;
    // Settings of the whole statement live on the outermost query alone. A nested block leaves
    // them untouched, and placeholder numbering starts from 0 just once.
    if (!parent) {
        q->stmt_params = stmt_params;
        q->param_count = 0;
        q->parallel = raw->parallel;
        q->read_only = raw->for_update ? 0 : 1;
        q->wait = raw->wait;
    }
    q->prepare_kind = kind;
    if (raw->for_snapshot) {
        q->for_snapshot = 1;
        q->snapshot_of = raw->snap_of;
        q->snapshot_after = raw->snap_after;
        q->snapshot_start = raw->snap_start;
    }
    if (raw->hint) parse_hint(q, raw->hint);
    // WITH comes before FROM so that the FROM clause can already name its items.
    if (raw->with_list) parse_with_list(q, raw->with_list);
    q->stage = STAGE_FROM;
    if (!raw->from) {
        // The DUAL node is stored in the raw tree, so a second analysis of it finds a FROM clause
        // and adds nothing.
        auto* dual = (TabNode*)newNode(sizeof(TabNode), (NodeTag)100);
        dual->name = (char*)"DUAL";
        raw->from = lappend(nullptr, dual);
    }
    parse_from_clause(q, raw->from, REL_FROM);
    q->stage = STAGE_TARGETS;
    // Sits between two steps for a reason: the rewrite expands the star from q->from, so FROM must
    // be resolved, and it replaces raw->targets and may set raw->group or raw->where, which are
    // read below. Its aggregate check also demands a stage such as STAGE_TARGETS.
    parse_pivot_unpivot(q, raw);
    parse_targets(q, raw);
    if (!q->targets) lm_raise(3, E_NO_TARGETS);
    // Column names given for the new table overwrite the names of the targets one by one, so the
    // two lists must be equally long.
    if (raw->into_cols) {
        if (length(raw->into_cols) != length(q->targets)) lm_raise(3, E_CREATE_AS_COLS);
        // The names come as column definitions of the CREATE TABLE ... AS list.
        for (List *a = raw->into_cols, *t = q->targets; a && t; a = a->next, t = t->next)
            ((Expr*)t->datum.ptr)->name = ((ColumnDef*)a->datum.ptr)->name;
    }
    q->stage = STAGE_WHERE;
    if (raw->where) {
        q->where = parse_expr(q, raw->where);
        if (q->where) {
            traver_check_expr(q->where, is_right_where, q, nullptr, 0);
            if (tid(q->where) != TYPE_BOOL) lm_raise(3, E_MUST_BOOL);
        }
    }
    // This stage also covers CONNECT BY, START WITH and HAVING. Aggregates are accepted in it,
    // which is why CONNECT BY and START WITH need their own walks to refuse them.
    q->stage = STAGE_GROUP;
    q->distinct = raw->distinct;
    if (raw->connect_by) {
        q->nocycle = raw->nocycle;
        q->connect_by = parse_expr(q, raw->connect_by);
        if (traver_check_expr(q->connect_by, check_connect_by_expr, q, nullptr, 0) == 1)
            lm_raise(3, E_CONNECT_BY, raw_text(raw->connect_by));
        if (raw->start_with) {
            q->start_with = parse_expr(q, raw->start_with);
            if (traver_check_expr(q->start_with, check_start_with_expr, q, nullptr, 0) == 1)
                lm_raise(3, E_START_WITH, raw_text(raw->start_with));
        }
        if (raw->keep) q->keep = parse_expr(q, raw->keep);
    }
    if (raw->group) {
        // Kept until the block's GROUPING calls are all known
        // (set_grouping_masks).
        q->grouping_items = parse_group(q, raw->group);
    }
    if (raw->having) {
        q->having = parse_expr(q, raw->having);
        traver_check_expr(q->having, is_illegal_having, q, nullptr, 0);
    }
    q->stage = STAGE_ORDER;
    parse_order(q, raw->order);
    q->stage = STAGE_NONE;
    // ORDER BY may still add GROUPING calls, so the masks have to wait until it has been analysed.
    set_grouping_masks(q);
    q->into = raw->into_list;
    q->bulk_collect = raw->bulk;
    Thd* t = curr_thd();
    // A row id makes sense where a result row is one base row: aggregates and DISTINCT merge rows,
    // and a result sent INTO somewhere is not handed to the client as an updatable set.
    if (!raw->into_list && !raw->into_table && !q->aggrs && !q->distinct && t->dbc && t->dbc->return_rowid &&
        q->prepare_kind <= PREPARE_REUSE)
        add_rowid_targets(q);
    if (raw->for_update) parse_for_update(q, raw->for_update);
    q->create_as_table = raw->into_table;
    q->temp_kind = raw->into_temp;
    check_target_list(q);
    if (q->where && traver_check_expr(q->where, expr_contain_aggr, q, nullptr, 0) == 1) lm_raise(3, E_WHERE_AGGR);
    q->has_limit = raw->limit != nullptr;
    // In LIMIT 10, 5 the offset is written first. Analysing the two in the order of the text keeps
    // the placeholders numbered in that order: in LIMIT ?, ? the first one is the offset.
    if (raw->comma_limit) {
        parse_limit(q, raw->offset, false);
        parse_limit(q, raw->limit, true);
    } else {
        parse_limit(q, raw->limit, true);
        parse_limit(q, raw->offset, false);
    }
    // An aggregate in a nested block can forbid parallel execution; the flag is carried up because
    // it concerns the whole statement.
    if (q->serial_only) top_query(q)->serial_only = 1;
    return q;
}

// ---- set operations ----

namespace {

const char* setop_name(int32_t op) { return op == SETOP_UNION ? "UNION" : op == SETOP_INTERSECT ? "INTERSECT" : "EXCEPT"; }

// Types that cannot take part in removing duplicates. The set operations ask this when ALL is
// absent, since UNION ALL does not compare rows. A missing type counts as comparable.
bool incomparable(TType* t) {
    TypeID id = t ? t->type_id : TYPE_NONE;
    return id == TYPE_CLOB || id == TYPE_BLOB || id == TYPE_JSON || id == TYPE_XML || is_array_type(id);
}

// Collects the leaf relations of a set-operation tree, from left to right. Every leaf is a
// sub-query relation made from one SELECT.
void leaf_targets(Relation* tree, List** out) {
    if (tree->tag == T_RSetOp) {
        leaf_targets(tree->left, out);
        leaf_targets(tree->right, out);
    } else {
        *out = lappend(*out, tree);
    }
}

// Gives column i one type throughout a branch by wrapping that target in each SELECT below it. i
// must be a valid column position of every leaf.
void cast_src_expr(Relation* tree, int32_t i, TType* t, int32_t len) {
    List* leaves = nullptr;
    leaf_targets(tree, &leaves);
    for (List* c = leaves; c; c = c->next) {
        auto* leaf = (Relation*)c->datum.ptr;
        List* cell = leaf->subq->targets;
        for (int32_t k = 0; k < i; k++) cell = cell->next;
        auto* old = (Expr*)cell->datum.ptr;
        Expr* e = cast_expr(old, t, len);
        // The cast is a new node around the old one, so the column's name is carried over when the
        // cast has none.
        if (e != old && old->name && !e->name) e->name = old->name;
        cell->datum.ptr = e;
        // The leaf describes the column as well as computing it, so expression, type and length
        // are changed together with the target.
        leaf->cols[i]->expr = e;
        leaf->cols[i]->type = t;
        leaf->cols[i]->len = len;
    }
    // The tree node itself and the nodes down its left branch take the new type too, as parents
    // read column types from there.
    for (Relation* r = tree; r; r = r->tag == T_RSetOp ? r->left : nullptr) {
        if (i < r->col_num) {
            r->cols[i]->type = t;
            r->cols[i]->len = len;
        }
        if (r->tag != T_RSetOp) break;
    }
}

const char* rcol_name(RelColumn* c) { return c->alias ? c->alias : c->name ? c->name : ""; }

// Every leaf of a tree keeps the targets at the given positions, in order.
void rearrange_target(Relation* tree, const int32_t* pos, int32_t k) {
    // With pos = {2, 0} and k = 2, a leaf delivering a, b, c delivers c, a afterwards. Targets and
    // column descriptors are rebuilt in step, because both are addressed by the same index.
    List* leaves = nullptr;
    leaf_targets(tree, &leaves);
    for (List* c = leaves; c; c = c->next) {
        auto* leaf = (Relation*)c->datum.ptr;
        List* targets = nullptr;
        auto** cols = (RelColumn**)mc_alloc0(curr_mem(), (uint32_t)((k + 1) * sizeof(RelColumn*)));
        for (int32_t i = 0; i < k; i++) {
            targets = lappend(targets, nth(pos[i], leaf->subq->targets));
            cols[i] = leaf->cols[pos[i]];
        }
        leaf->subq->targets = targets;
        leaf->cols = cols;
        leaf->col_num = k;
    }
    for (Relation* r = tree; r && r->tag == T_RSetOp; r = r->left) {
        auto** cols = (RelColumn**)mc_alloc0(curr_mem(), (uint32_t)((k + 1) * sizeof(RelColumn*)));
        for (int32_t i = 0; i < k; i++) cols[i] = r->cols[pos[i]];
        r->cols = cols;
        r->col_num = k;
    }
}

// CORRESPONDING [BY (names)]: columns pair by name; each side is then cut
// down or rearranged to the paired columns in pair order.
void pair_corresponding(SelectStmt* node, Relation* l, Relation* r, Relation* s) {
    // Fills s and reshapes l and r. For l(a, b, c) and r(c, a) without BY the pairs are a and c:
    // lpos = {0, 2} and rpos = {1, 0}. Both sides end up delivering a, c.
    int32_t cap = l->col_num + 1;
    auto* lpos = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(cap * sizeof(int32_t)));
    auto* rpos = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(cap * sizeof(int32_t)));
    auto** names = (const char**)mc_alloc0(curr_mem(), (uint32_t)(cap * sizeof(char*)));
    int32_t k = 0;
    // Position of a column by name, or -1 when the side lacks it. A name that occurs twice on one
    // side cannot be paired and raises 443.
    auto find = [](Relation* side, const char* name) {
        int32_t at = -1;
        for (int32_t i = 0; i < side->col_num; i++)
            if (name_eq(rcol_name(side->cols[i]), name)) {
                if (at >= 0) lm_raise(3, 443, name);
                at = i;
            }
        return at;
    };
    // CORRESPONDING without BY arrives as a list whose first entry is null.
    bool by_list = node->corresponding->datum.ptr != nullptr;
    if (by_list) {
        for (List* c = node->corresponding; c; c = c->next) {
            auto* name = (const char*)c->datum.ptr;
            int32_t li = find(l, name), ri = find(r, name);
            if (li < 0 || ri < 0) lm_raise(3, 968, name);
            // The BY list may repeat a name and so grow longer than the left side has columns;
            // this keeps the writes inside the arrays.
            if (k >= cap) lm_raise(3, 443, name);
            lpos[k] = li;
            rpos[k] = ri;
            names[k++] = name;
        }
    } else {
        // Without BY, the shared names are taken in the order of the left side and columns found
        // on one side alone are dropped. With no shared name at all there is nothing to pair, and
        // 967 is raised.
        for (int32_t i = 0; i < l->col_num; i++) {
            int32_t ri = find(r, rcol_name(l->cols[i]));
            if (ri < 0) continue;
            lpos[k] = i;
            rpos[k] = ri;
            names[k++] = rcol_name(l->cols[i]);
        }
        if (k == 0) lm_raise(3, 967);
    }
    s->cols = (RelColumn**)mc_alloc0(curr_mem(), (uint32_t)((k + 1) * sizeof(RelColumn*)));
    s->col_num = 0;
    for (int32_t i = 0; i < k; i++) {
        RelColumn* a = l->cols[lpos[i]];
        RelColumn* b = r->cols[rpos[i]];
        DType da{a->type->type_id, a->type, a->len};
        DType db{b->type->type_id, b->type, b->len};
        DType ct = get_common_dtype(da, db);
        if (!ct.type) lm_raise(3, E_NO_COMMON, a->type->name, b->type->name);
        // The casts use positions in the original column lists, so they have to come before the
        // rearrangement below.
        cast_src_expr(l, lpos[i], ct.type, ct.typmod);
        cast_src_expr(r, rpos[i], ct.type, ct.typmod);
        if (!node->all && incomparable(ct.type)) lm_raise(3, E_NOT_COMPARABLE, rcol_name(a), rcol_name(b));
        s->cols[s->col_num++] = make_relcol(ct.type, ct.typmod, names[i], names[i]);
    }
    for (auto [side, pos] : {std::pair<Relation*, int32_t*>{l, lpos}, {r, rpos}}) {
        // A side whose paired columns are already 0, 1, ... k - 1 with nothing after them is left
        // as it is.
        bool prefix = true;
        for (int32_t i = 0; i < k; i++) prefix = prefix && pos[i] == i;
        if (!prefix || side->col_num != k) rearrange_target(side, pos, k);
    }
}

// Builds the relation tree bottom-up: a plain SELECT becomes a sub-query relation with q as its
// parent, and an operator joins two finished sides. Casts go into the leaves, so the operator sees
// rows of one type.
Relation* parse_setop_tree(Query* q, SelectStmt* node) {
    if (node->for_update) lm_raise(3, E_SETOP_FOR_UPDATE);
    if (++q->depth > MAX_EXPR_DEPTH) lm_raise(3, E_SETOP_DEPTH, MAX_EXPR_DEPTH);
    // The destructor lowers the depth on each way out, errors included, so q->depth counts the
    // operators currently open and not all that were met.
    struct Depth {
        Query* q;
        ~Depth() { q->depth--; }
    } depth{q};
    if (node->op == SETOP_NONE) {
        Query* leaf = parse_select(q, node, (PrepareType)q->prepare_kind, nullptr);
        return make_subqry_rel(leaf, nullptr);
    }
    Relation* l = parse_setop_tree(q, node->left);
    Relation* r = parse_setop_tree(q, node->right);
    Relation* s = make_relation(T_RSetOp, l->col_num);
    s->kind = node->op;
    s->set_all = node->all;
    s->left = l;
    s->right = r;
    if (node->corresponding) {
        pair_corresponding(node, l, r, s);
        return s;
    }
    if (l->col_num != r->col_num) lm_raise(3, E_SETOP_COLS, setop_name(node->op));
    for (int32_t i = 0; i < l->col_num; i++) {
        RelColumn* a = l->cols[i];
        RelColumn* b = r->cols[i];
        TType* t = a->type;
        int32_t len = a->len;
        // Sides that already agree in type and length are left without casts. Otherwise both are
        // cast to the common type, since it may differ from each of them.
        if (!(a->type == b->type && a->len == b->len)) {
            DType da{a->type ? a->type->type_id : 0, a->type, a->len};
            DType db{b->type ? b->type->type_id : 0, b->type, b->len};
            DType ct = get_common_dtype(da, db);
            if (!ct.type) lm_raise(3, E_NO_COMMON, a->type ? a->type->name : "", b->type ? b->type->name : "");
            t = ct.type;
            len = ct.typmod;
            cast_src_expr(l, i, t, len);
            cast_src_expr(r, i, t, len);
        }
        if (!node->all && incomparable(t)) lm_raise(3, E_NOT_COMPARABLE, a->name ? a->name : "", b->name ? b->name : "");
        // The result column takes its name from the left side, the alias first; chained operators
        // thus show the names of the leftmost SELECT.
        const char* n = a->alias ? a->alias : a->name ? a->name : "";
        s->cols[s->col_num++] = make_relcol(t, len, n, n);
    }
    return s;
}

}  // namespace

// Makes one target per column of r. They also enter q->fields, the list of references the block
// has made.
void select_all_of(Query* q, Relation* r) {
    for (int32_t i = 0; i < r->col_num; i++) {
        auto* f = (ExprField*)make_expr_attr(nullptr, r, i);
        f->qry = q->scope;
        q->targets = lappend(q->targets, f);
        q->fields = lcons(f, q->fields);
    }
}

Query* parse_setop(Query* parent, SelectStmt* raw, PrepareType kind, List* stmt_params) {
    Query* q = make_query(parent, CMD_SELECT);
    q->stmt_params = stmt_params;
    q->prepare_kind = kind;
    if (!parent) {
        q->param_count = 0;
        q->wait = raw->wait;
        q->parallel = raw->parallel;
        q->read_only = raw->for_update ? 0 : 1;
    }
    if (raw->with_list) parse_with_list(q, raw->with_list);
    // The target of CREATE TABLE ... AS hangs on the leftmost SELECT but belongs to the whole set
    // operation. It is taken off that branch before the branch is analysed and given to q at the
    // end.
    SelectStmt* leftmost = raw;
    while (leftmost->op != SETOP_NONE) leftmost = leftmost->left;
    char* into_table = leftmost->into_table;
    uint8_t into_temp = leftmost->into_temp;
    leftmost->into_table = nullptr;
    leftmost->into_list = nullptr;
    if (raw->for_update) lm_raise(3, E_SETOP_FOR_UPDATE);
    // A create-as table on any later branch is refused by the tree walk.
    q->depth = 0;
    Relation* tree;
    {
        struct Check {
            // first stays true down the left edge alone, so every SELECT other than the leftmost
            // is tested.
            static void later(SelectStmt* s, bool first) {
                if (s->op == SETOP_NONE) {
                    if (!first && s->into_table) lm_raise(3, E_SETOP_INTO);
                    return;
                }
                later(s->left, first);
                later(s->right, false);
            }
        };
        Check::later(raw, true);
        tree = parse_setop_tree(q, raw);
    }
    q->setop = tree;
    // The tree serves as the single FROM item, with its columns as the select list. ORDER BY and
    // LIMIT can then be handled by the same functions as in a plain SELECT, and ORDER BY 1 means
    // the first result column.
    q->from = lappend(nullptr, tree);
    select_all_of(q, tree);
    q->stage = STAGE_ORDER;
    parse_order(q, raw->order);
    q->stage = STAGE_NONE;
    set_grouping_masks(q);
    q->into = raw->into_list;
    q->bulk_collect = raw->bulk;
    q->create_as_table = into_table;
    q->temp_kind = into_temp;
    check_target_list(q);
    q->has_limit = raw->limit != nullptr;
    if (raw->comma_limit) {
        parse_limit(q, raw->offset, false);
        parse_limit(q, raw->limit, true);
    } else {
        parse_limit(q, raw->limit, true);
        parse_limit(q, raw->offset, false);
    }
    if (q->serial_only) top_query(q)->serial_only = 1;
    return q;
}

// ---- sub-links ----

static int32_t cmp_code(const char* op) {
    // A missing operator and those not listed here, "<>" among them, share code 6.
    if (!op) return 6;
    if (!strcmp(op, "=")) return 1;
    if (!strcmp(op, ">")) return 2;
    if (!strcmp(op, "<")) return 3;
    if (!strcmp(op, ">=")) return 4;
    if (!strcmp(op, "<=")) return 5;
    return 6;
}

Expr* parse_sublink(Query* q, SubLinkNode* raw) { return parse_sublink_ex(q, raw, false); }

// Analyses the sub-query first and the left operands after it. any_count lets the two sides differ
// in number; the pairing loop then ends with the shorter list.
Expr* parse_sublink_ex(Query* q, SubLinkNode* raw, bool any_count) {
    Query* sub = raw->query->op ? parse_setop(q, raw->query, (PrepareType)q->prepare_kind, nullptr)
                                : parse_select(q, raw->query, (PrepareType)q->prepare_kind, nullptr);
    if (!sub) lm_raise(3, E_SUB_FAIL);
    if (!sub->from) lm_raise(3, E_SUB_NO_FROM);
    auto* s = (ExprSubLink*)newNode(sizeof(ExprSubLink), T_ExprSubLink);
    s->kind = raw->kind;
    s->subq = sub;
    // Boolean is right for EXISTS, UNIQUE and the comparing kinds. A scalar sub-query replaces it
    // with the type and length of its one column.
    s->type = SysTypeBool;
    switch (raw->kind) {
    case SUBLINK_EXISTS: case SUBLINK_UNIQUE: break;
    case SUBLINK_EXPR: {
        if (length(sub->targets) != 1) lm_raise(3, E_SUB_ONE);
        auto* t = (Expr*)sub->targets->datum.ptr;
        s->type = t->type;
        s->len = t->len;
        break;
    }
    default: {
        List* ops = nullptr;
        for (List* c = raw->lefts; c; c = c->next) ops = lappend(ops, parse_expr(q, (Node*)c->datum.ptr));
        if (!any_count && length(ops) != length(sub->targets)) lm_raise(3, E_SUB_COLS);
        s->match_type = raw->match_type;
        s->cmp = cmp_code(raw->op);
        List* cast_ops = nullptr;
        // Pairs each left operand with the sub-query column at its place and brings both to a
        // common type. The left cast goes into cast_ops, while the right one is written into the
        // sub-query's own target, which then delivers converted values.
        for (List *a = ops, *t = sub->targets; a && t; a = a->next, t = t->next) {
            auto* l = (Expr*)a->datum.ptr;
            auto* r = (Expr*)t->datum.ptr;
            DType dl{tid(l), l->type, l->len};
            DType dr{tid(r), r->type, r->len};
            DType ct = get_common_dtype(dl, dr);
            if (!ct.type) lm_raise(3, E_SUB_TYPES);
            if (!type_has_cmp(ct.type)) lm_raise(3, E_SUB_CMP, ct.type->name);
            if (ct.type_id == TYPE_NUM) {
                int32_t scale = -1;
                for (Expr* e : {l, r})
                    if (tid(e) == TYPE_NUM) {
                        // The scale is the low 16 bits of len; a decimal without a length counts
                        // as scale 6. For scales 2 and 4 the larger wins, giving m = 38 << 16 | 4
                        // = 2490372, so no digit after the point is lost in the comparison.
                        int32_t sc = e->len > 0 ? (e->len & 0xFFFF) : 6;
                        if (sc > scale) scale = sc;
                    }
                // Neither side is a decimal itself, although their common type is.
                if (scale < 0) scale = 6;
                int32_t m = 38 << 16 | scale;
                // An operand that already has exactly this precision and scale is spared the cast.
                if (!(tid(l) == TYPE_NUM && l->len == m)) l = cast_expr(l, ct.type, m);
                if (!(tid(r) == TYPE_NUM && r->len == m)) t->datum.ptr = cast_expr(r, ct.type, m);
            } else {
                l = cast_expr(l, ct.type, -1);
                t->datum.ptr = cast_expr(r, ct.type, -1);
            }
            cast_ops = lappend(cast_ops, l);
        }
        s->operands = cast_ops;
        break;
    }
    }
    // Recorded on the block that contains the sub-link, not on the sub-query.
    q->sublinks = lappend(q->sublinks, s);
    return s;
}
