// The privilege requirements of stored code: a tree of AuthChk nodes that
// a statement needs, recorded when it is compiled and tested on each call
// (a missing tree holds). Leaves name one right on one object; groups join
// two trees, all-of (both hold) or any-of (either holds). Nodes live in the
// caller's context.
#pragma once

#include <cstdint>

struct MemCtx;
struct Query;
struct Expr;
struct List;
struct Relation;

enum : int32_t {
    AUTH_ALL_OF = '9',  // 57
    AUTH_ANY_OF = ':',  // 58
    // A leaf that asks for no right: the code depends on the object only
    // (the row shape of a %ROWTYPE), so a change of it invalidates the code.
    AUTH_DEPEND = ';',  // 59
};

struct AuthChk {
    int32_t kind;       // AUTH_ALL_OF, AUTH_ANY_OF, AUTH_DEPEND, or the leaf's action (0 SELECT, 1 INSERT, 2 UPDATE, 3 DELETE)
    int32_t obj_id;     // leaf: the object; a column is table (or view) id * 1024 + column number
    int32_t schema_id;  // leaf: 0 for columns
    int32_t owner_id;   // leaf: 0 for columns
    int32_t obj_type;   // leaf: 5 table, 6 column, 7 routine, 8 sequence, 9 view, 18 package, 19 type, 28 view column
    AuthChk* first;     // group members
    AuthChk* second;
};

// The requirement tree of a statement, or null when it needs nothing.
// Raises 990 for a table or view of another database that is not usable
// from every database.
AuthChk* collect_access_auth(MemCtx* ctx, Query* query);
// The rights an expression needs: its columns (for action), the sequences it
// draws from and the sub-queries it reads.
AuthChk* collect_expr_auth(MemCtx* ctx, Expr* e, int32_t action);
AuthChk* collect_attrs_auth(MemCtx* ctx, List* exprs, int32_t action);
AuthChk* collect_relation_auth(MemCtx* ctx, Relation* rel, int32_t action);
AuthChk* collect_relations_auth(MemCtx* ctx, List* relations, int32_t action);
// The branches of a set operation, each as a SELECT.
AuthChk* collect_set_auth(MemCtx* ctx, Relation* setop);
// What a column of a join stands for: the column (or expression) of the
// side it comes from, followed through nested joins.
Expr* join_side_col(Expr* e);
// The columns a DML block reads, as the column references registered with
// it: those its own expressions name and those its sub-links name of its
// relations (outer references are registered with the block that owns their
// relation). A SET column counts only when an expression also reads it.
List* dml_read_fields(Query* q);
