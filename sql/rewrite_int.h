// Shared insides of the rewrite files (rewrite.cpp, rewrite_pushdown.cpp).
#pragma once

#include "sql/query.h"

struct List;

// A scope is the list of relations a condition is placed among: a block's
// FROM list, or the two members of a join. Field references name the base
// relations inside joins; the owner of one is the scope entry that holds it.
Relation* owner_in(Relation* leaf, List* scope);
bool rel_contains(Relation* r, Relation* leaf);

// The scope entries an expression reads. `unplaced`: it reads a relation
// of this block that is not in the scope (it cannot be moved); `special`:
// it holds a sub-link or ROWNUM.
struct RelRefs {
    List* rels = nullptr;
    bool unplaced = false;
    bool special = false;
};
RelRefs rel_refs(Query* q, Expr* e, List* scope);
// The one scope entry e reads, or null.
Relation* single_rel(Query* q, Expr* e, List* scope);

bool has_sublink(Expr* e);
bool is_constraint(Expr* e);
// The tested side of a constraint.
Expr* constraint_tested(Expr* e);

Expr* pretreat_cond_in(Query* q, Expr* cond, List* scope);
Expr* split_where_in(Query* q, Expr* cond, List* scope);
bool push_down_constraint_in(Query* q, Expr* c, List* scope);

// Every reference of q to the FROM sub-query rel becomes the expression
// behind that column; sub's field references are re-owned by q.
void redirect_rel_refs(Query* q, Relation* rel, Query* sub);
// A copy of e whose base-table column references (join columns followed
// to what produces them) read the row `kind` (ROW_NEW, ROW_OLD) and belong
// to scope; operators are copied, other leaves shared. With `only`, a
// reference of any other relation (or of no base table) is left as it is
// and sets *other.
Expr* copy_with_row_kind(Expr* e, int32_t kind, Query* scope, Relation* only, bool* other);
// Whether q reads rel otherwise than through plain column references.
bool reads_rel_otherwise(Query* q, Relation* rel);

// Rewrites one block (pull-up, pretreatment, push-down, then the blocks
// below it).
void rewrite_block(Query* q);
// The same for a block whose pull-ups have run (pulled_up).
void rewrite_block_from(Query* q, bool pulled_up);
