// Generic walks over analysed expressions (sql/query.h). Each walker knows
// the children of every Expr kind; a question-specific callback does the
// rest. The copies share the kinds that stand for one object of the
// statement (field references, constants, parameters).
#pragma once

#include <cstdint>

struct Expr;
struct Query;
struct MemCtx;
struct List;

// Prune walk, pre-order: a zero answer skips the node's children.
using ExprWalkFn = uint8_t (*)(Expr* e, void* a, void* b);
void traver_expr(Expr* e, ExprWalkFn fn, void* a, void* b);

// Check walk: a negative answer goes on, zero or positive stops the whole
// walk with that answer; a completed walk gives a negative answer (-1 for
// a null tree). Flag 1 keeps the walk out of aggregates and makes a zero
// from a window function's parts pass (the GROUP BY check).
using ExprCheckFn = int8_t (*)(Expr* e, void* a, void* b);
int8_t traver_check_expr(Expr* e, ExprCheckFn fn, void* a, void* b, int32_t flag);

// Rewrite walk: the callback returns the node itself (its children are then
// rewritten in place) or what to put in its place (children not visited).
// An AND or OR that loses one operand becomes the other.
using ExprModifyFn = Expr* (*)(Expr* e, void* a, void* b);
Expr* traver_modify_expr(Expr* e, ExprModifyFn fn, void* a, void* b);

// Bit 1: the expression reads a column of `q`; bit 2: of another level
// (for a sub-link, only the levels enclosing `q`).
int32_t qry_expr_relevancy(Query* q, Expr* e);
// traver_expr callback: appends the level of a field reference to the List
// at `list_addr` (List**) once.
uint8_t pick_belong_qry(Expr* e, void* list_addr, void* unused);

// Shallow copy from `mem`; kinds it does not copy come back as they are.
Expr* dup_expr(MemCtx* mem, Expr* e);
// True when a is b, or a shallow copy of b (dup_expr) that differs from it
// at most in its display name: a select-list item given an alias is such a
// copy of the shared node a GROUP BY names, and stands for the same value.
bool same_expr_but_name(Expr* a, Expr* b);
// The element of list equal to e but for its name (same_expr_but_name),
// or -1.
int32_t member_but_name(Expr* e, List* list);
// Deep copy in the current context; shared kinds come back as they are, and
// the source is never changed. A kind without a copy rule raises an
// internal error.
Expr* Copy_Expr(Expr* e);

struct Node;
// Raw trees: plain identifiers (and column-name parts) equal to `old_name`
// under the catalog name rule are pointed at `new_name`, which is stored as
// given and must live as long as the tree. Calls are not entered.
void chg_ident_name(Node* n, const char* old_name, char* new_name);
// Raw trees: clears the outer-join marks of the comparisons of an AND/OR
// condition (NOT and other kinds are not entered).
void chg_ora_join_attr(Node* n);
