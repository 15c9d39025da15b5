// The rewrite of a SELECT before its operators are built (rewrite.cpp,
// rewrite_pushdown.cpp): simple FROM sub-queries merged into their block,
// WHERE clauses pretreated, conditions pushed down to the relations they
// read. Plans change, rows never.
#pragma once

#include <cstdint>

struct Query;
struct Expr;
struct List;
struct Relation;
struct ExprBetween;
struct ExprConst;

struct ExprSubLink;
struct Path;

using RSubJoin = Relation;
using RSubQry = Relation;
using RSetOp = Relation;
typedef int (*CmpFunc)(const void* a, int a_len, const void* b, int b_len);

// Every block of a SELECT: its WITH queries, FROM sub-queries, set
// operation branches and sub-link queries.
void rewrite_select(Query* q);
// Merges the FROM sub-queries that only filter and project into q.
void pullup_subqry(Query* q, int32_t mode);
void pretreat_where_clause(Query* q);
Expr* pretreat_cond_expr(Query* q, Expr* cond);
// The short pretreatment of a single table's condition: factored, merged.
Expr* simplify_where_clause(Query* q, Expr* cond);
// Pushes the conditions that read one relation of q into it; returns what
// stays in the WHERE clause.
Expr* split_where_clause(Query* q, Expr* cond);
// Pushes one constraint into the one relation of q its tested side reads;
// false when there is no such relation.
bool push_down_constraint(Query* q, Expr* c);

// The base-table column reference behind column `column` of a join,
// derived table or WITH reference, followed down through the relations
// below it; null when the column is computed or the kind has none.
Expr* get_under_attr(Relation* r, int32_t column);

// AND of two conditions; either may be null.
Expr* make_and_expr(Expr* a, Expr* b);
// Common conjuncts of the disjuncts of a top OR, factored out.
Expr* or_to_and(Expr* e);
List* or_to_list(Expr* e);
List* expand_or_expr(Expr* e);
List* expand_and_expr(Expr* e);
// Moves the constraints (a column against a constant or parameter, a
// BETWEEN with such bounds, an IN list; an OR of equalities of one column
// with constants as one IN list) of an AND tree into the list.
Expr* split_constraints(Expr* cond, List*& constraints);
// Merges constraints on one tested expression (ranges, equalities,
// BETWEENs); a contradiction sets the flag and gives an empty list.
List* merge_constraints(List* constraints, bool& contradiction);
// The constraints that follow through the equalities and orderings of an
// AND tree.
List* transfer_constraints(Expr* conds, List* constraints);
// The expressions the AND tree relates to x: direction 0 equal, +1 greater
// or equal, -1 smaller or equal; chains are followed.
List* get_transfer_list(Expr* conds, int direction, Expr* x);
bool append_transfer_list(List** list, int direction, Expr* conds);
// Appends `y op c` for every target y.
List* transfer_constraint(List* out, List* targets, const char* op, Expr* c);
// The constraints carried into a sub-query whose targets are paired with
// outer keys: outer key i = target i.
void transfer_constraints_into_subqry(Query* sub, List* outer_keys, List* constraints);
// The constraints of a block carried into the sub-queries of its pulled-up
// sub-links that have outer keys (rewrite_sublink.cpp).
void transfer_constraints_sublk(Query* q, List* constraints);
// A BETWEEN of the bound kind (bit 0 lower included, bit 1 upper
// included); null when the tested type has no such method.
ExprBetween* make_between(int kind, Expr* tested, Expr* lower, Expr* upper);
// Bound kind of a BETWEEN node (from its method), -1 when unknown.
int between_kind(ExprBetween* b);
// Moves column = column equalities into families of equal columns.
Expr* pick_equal_family(Expr* e, List*& families);

// Bounds: of two constants the greater (smaller); a NULL constant loses.
Expr* get_max_const(CmpFunc cmp, Expr* a, Expr* b);
Expr* get_min_const(CmpFunc cmp, Expr* a, Expr* b);
// MAX / MIN of two operands computed at run time, typed as a.
Expr* make_max_expr(CmpFunc cmp, Expr* a, Expr* b);
Expr* make_min_expr(CmpFunc cmp, Expr* a, Expr* b);
Expr* make_const_str_expr(const char* text);

// ---- push-down (rewrite_pushdown.cpp) ----

// Moves a condition that reads exactly rel into it.
void push_down_relation_cons(Query* q, Relation* rel, Expr* cond);
void push_down_join_expr(Query* q, RSubJoin* j, Expr* cond);
void push_down_subqry_cons(Query* q, RSubQry* rel, Expr* cond);
void push_down_setop_cons(Query* q, RSetOp* s, Expr* cond);
// Flattens trivial member sub-queries, pretreats the ON condition and the
// filter and pushes their one-member conditions into the members allowed.
void pretreat_join(Query* q, RSubJoin* j);
Expr* split_pushdown_jnode_scan_filter(Query* q, RSubJoin* j, Expr* cond);
Expr* split_pushdown_jnode_join_cond(Query* q, RSubJoin* j, Expr* cond);
// A field of the sub-query relation rel becomes the sub-query's target.
Expr* redir_join_expr(Expr* e, RSubQry* rel, Query* q);
// Replaces the node `from` (by identity) by `to`.
Expr* redir_subqry_base_expr(Expr* e, Expr* from, Expr* to);

// ---- sub-link pull-up (rewrite_sublink.cpp) ----

// Prepares the sub-link conjuncts of q's WHERE clause as join-like
// sub-links (q->pulled_sublinks); the others stay in the WHERE clause.
void pullup_sublinks(Query* q);
// Prepares one sub-link evaluated as an expression: its correlation
// equalities become outer keys, the rest of the correlation its pair
// filter. path is q's path tree when there is one (null: none yet).
void pretreat_sublink(Query* q, ExprSubLink* link, Path* path);
// Takes the sub-link conjuncts (and comparisons with a correlated scalar
// sub-query, made into sub-links) out of an AND tree into links.
Expr* split_sublink_expr(Query* q, Expr* cond, List*& links);
// Sorts the conjuncts of sub's WHERE clause: no outer reference (local),
// outer references only (outer), equalities of an inner and an outer
// operand (inner keys and outer keys), the rest.
bool split_sublink_where(Query* sub, Expr* where, Expr** local, Expr** outer, List** inner_keys, List** outer_keys,
                         List** rest);
// Copies the constraints of an uncorrelated IN sub-query's WHERE clause on
// its targets onto the outer operands.
void transfer_constraint_parent(Query* q, ExprSubLink* link);
// The column references of outer and of its enclosing blocks read inside sub.
List* pick_above_expr_list(Query* sub, Query* outer);
void pick_above_expr_list(Query* sub, Query* outer, List*& out);
// How sub depends on outer: 0 not at all, 1 directly on outer only, 2
// through something deeper or on a block above outer.
int check_above_depend(Query* sub, Query* outer);
int check_above_depend_setop(RSetOp* s, Query* outer);
