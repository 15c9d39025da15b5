// The rewrite of a SELECT before its operators are built (rewrite.cpp):
// simple FROM sub-queries merged into their block, WHERE clauses
// pretreated. Plans change, rows never.
#pragma once

#include <cstdint>

struct Query;
struct Expr;
struct List;

// Every block of a SELECT: its WITH queries, FROM sub-queries, set
// operation branches and sub-link queries.
void rewrite_select(Query* q);
// Merges the FROM sub-queries that only filter and project into q.
void pullup_subqry(Query* q, int32_t mode);
void pretreat_where_clause(Query* q);
Expr* pretreat_cond_expr(Query* q, Expr* cond);

// AND of two conditions; either may be null.
Expr* make_and_expr(Expr* a, Expr* b);
// Common conjuncts of the disjuncts of a top OR, factored out.
Expr* or_to_and(Expr* e);
List* or_to_list(Expr* e);
List* expand_or_expr(Expr* e);
List* expand_and_expr(Expr* e);
// Moves the constraints (a column against a constant or parameter, a
// BETWEEN with such bounds, an IN list) of an AND tree into the list.
Expr* split_constraints(Expr* cond, List*& constraints);
// Merges constraints on one column; a contradiction sets the flag and
// gives an empty list.
List* merge_constraints(List* constraints, bool& contradiction);
// The constraints that follow through the equalities of an AND tree.
List* transfer_constraints(Expr* conds, List* constraints);
// Moves column = column equalities into families of equal columns.
Expr* pick_equal_family(Expr* e, List*& families);
