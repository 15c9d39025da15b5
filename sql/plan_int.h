// Shared insides of the planner files.
#pragma once

#include <cstdint>

#include "sql/query.h"

class Scan;
struct MemCtx;
struct Eval;

struct PlanState;

// Where expressions are planned: the plan's context, the relation whose
// fields read the current row (a table scan's filter), the statement state.
struct PlanCtx {
    MemCtx* mem;
    Relation* cur_rel;
    PlanState* ps;
    Scan* rownum;  // the operator whose row counter is the block's ROWNUM
};

Eval* plan_expr(PlanCtx& pc, Expr* e);
// The targets of a list planned in pc (RETURNING reads the changed row).
struct Target;
Target* plan_targets(PlanCtx& pc, List* list, int32_t* count);

// The operator a relation's columns are read from, and their offset there.
inline Scan* rel_producer(Relation* r) { return (Scan*)(intptr_t)r->planner[0]; }
inline int32_t rel_offset(Relation* r) { return (int32_t)r->planner[1]; }
inline void bind_rel(Relation* r, Scan* s, int32_t off) {
    r->planner[0] = (int64_t)(intptr_t)s;
    r->planner[1] = off;
}

// The operator tree of a block whose outputs are the block's targets.
Scan* plan_block(MemCtx* mem, Query* q, PlanState* ps);

// An index link's request: the block planner builds the scan of rel as an
// index probe over ix (request_probe); take_probe gives the scan it built,
// or null, and clears the request.
struct Index;
void request_probe(PlanState* ps, Relation* rel, Index* ix);
Scan* take_probe(PlanState* ps);

// The hash sub-query link of a pulled-up sub-link over outer: the rows of
// outer for which the link holds. The link's keys and operands are planned
// over outer's relations.
// probe_sub: the sub-query's table may be read through an index for the
// outer rows' keys (the index link) when that is cheaper.
Scan* make_hash_link(PlanCtx& pc, Scan* outer, ExprSubLink* link, bool probe_sub = true);
