// The planner entry the table catalog uses to turn analysed default,
// CHECK and function-key expressions into executor expressions. Weak until
// the planner lands: without it no text is planned (a default is then
// absent, a CHECK entry not valid, which refuses the row changes that must
// pass it, and a function key unresolved, its index not used).
#pragma once

#include "sql/analyse.h"

struct Expr;
struct MemCtx;
struct Eval;

__attribute__((weak)) Eval* plan_expr(MemCtx* ctx, Expr* e);
