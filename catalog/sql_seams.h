// The analyser and the planner entries the table catalog uses to turn
// default and CHECK texts into planned expressions. Weak until the
// analyser and planner land: without them no text is planned (a default
// is then absent, a CHECK entry not valid, which refuses the row changes
// that must pass it).
#pragma once

#include <cstdint>

struct Query;
struct SelectStmt;
struct Expr;
struct Node;
struct TType;
struct MemCtx;
struct List;
struct Eval;
enum PrepareType : int32_t;

__attribute__((weak)) Query* parse_select(Query* parent, SelectStmt* raw, PrepareType kind, List* params);
__attribute__((weak)) Expr* parse_expr(Query* ctx, Node* raw);
__attribute__((weak)) Expr* cast_expr(Expr* e, TType* type, int len);
__attribute__((weak)) Eval* plan_expr(MemCtx* ctx, Expr* e);
