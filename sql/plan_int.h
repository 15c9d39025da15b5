// Shared insides of the planner files.
#pragma once

#include <cstdint>

#include "sql/query.h"

class Scan;
struct MemCtx;
struct Eval;

// What one planning of a statement shares between its blocks: the WITH
// queries materialised for references made so far.
struct Index;
struct PlanState {
    List* with_qrys;  // pairs: the WITH relation, its WithQry
    // An index link's request: plan_rel builds this table's scan as an
    // index probe over probe_index and leaves it in probe_scan.
    Relation* probe_rel;
    Index* probe_index;
    Scan* probe_scan;
};

// Where expressions are planned: the plan's context, the relation whose
// fields read the current row (a table scan's filter), the statement state.
struct PlanCtx {
    MemCtx* mem;
    Relation* cur_rel;
    PlanState* ps;
    Scan* rownum;  // the operator whose row counter is the block's ROWNUM
};

Eval* plan_expr(PlanCtx& pc, Expr* e);
// Binds an analysed node that an operator computes (a window function, a
// GROUPING call) to reader, the operator's output column, and with it
// every select-list item of q that is the node's copy under an alias
// (dup_expr): such a copy stands for the same computation.
void bind_output(Query* q, Expr* e, Eval* reader);
// The AND of two planned conditions (either may be null).
Eval* and_all(MemCtx* mem, Eval* a, Eval* b);
// The label-security condition of a table's rows, or null (sql/plan.cpp).
struct Table;
Eval* label_filter(MemCtx* mem, Table* t);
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

// The analytic steps (plan_analytic.cpp), each over the operator planned so
// far: grouping sets (ROLLUP, CUBE, GROUPING SETS and GROUPING calls).
Scan* plan_hash_grping(PlanCtx& pc, Query* q, Scan* child);
// The hierarchy of CONNECT BY over child (the block's joined FROM items):
// filter conditions (the WHERE of a hierarchical query) are tested on the
// finished hierarchy inside the operator; `above` ones are exported for a
// filter the caller places over it.
Scan* plan_level_tree(PlanCtx& pc, Query* q, Scan* child, List* filter, List* above);
// The window functions of a block over child (after grouping).
Scan* plan_window(PlanCtx& pc, Query* q, Scan* child);
// A reference to a WITH query read by several references: the query is
// planned once per statement planning (PlanState) and materialised once per
// execution.
Scan* plan_with_ref(PlanCtx& pc, Relation* ref);
// The WithQry of every WITH query of q that was kept for its references,
// in WITH-clause order (plan listings print them so).
List* with_qrys_in_order(MemCtx* mem, Query* q, PlanState* ps);

// Changes written against views (plan_view.cpp). The common refusals of a
// view taking a change: 249 (not updatable, or WITH READ ONLY), 1284 (it
// reads a temporary table).
// UPDATE: the refusals of each SET item on a view column (249, 1284, 941
// for a join column of a view WITH CHECK OPTION), made before the merge.
void check_view_set_items(Query* q);
// Merges the views of q's FROM list into q (views inside them first): the
// view's FROM items in its place, its WHERE clause and policy filter
// joined to q's, its columns replaced by its select entries. Returns the
// copied WHERE clauses of the views under CHECK OPTION.
List* merge_dml_views(Query* q);
// DELETE through view relation r of q: r merged; the base relation rows
// are deleted from (945 when there is none; a join view's one table with a
// whole unique key shown, 943 with two, 944 with none). When that relation
// lies in a view kept whole, *via is the relation of q's FROM list it is
// read through (else null).
Relation* merge_delete_view(Query* q, Relation* r, Relation** via);
// Views kept whole (plan_view.cpp, head): whether r, a relation left in a
// change's FROM list after the merge, is one; the base relation and column
// behind column col of r (through joins and the sub-queries below it;
// false when a computed column or a grouping block is met); the column of
// r that gives column col (PSEUDO_ROWID for the ROWID) of base relation b
// under it, added as a hidden column of r (and of every sub-query between)
// when r shows none; whether a hierarchy under r may show one row of a base
// table several times.
bool kept_view(Relation* r);
bool kept_base_col(Relation* r, int32_t col, Relation** base, int32_t* base_col);
int32_t kept_expose(Relation* r, Relation* b, int32_t col);
bool kept_repeats(Relation* r);
// The conditions a row of base relation rel under kept view via must still
// meet when the change locks it: every conjunct of q's WHERE clause, of the
// blocks from via down to rel, of their inner joins' ON conditions and of
// the row policies on the way that reads rel's columns (read through the
// sub-queries' select lists; another table's columns become hidden columns
// of via, read as the source found them). Into *out (copies; null for
// none). False when such a conjunct cannot be checked on the row alone (a
// sub-link, a value other rows decide, an outer join's ON condition): the
// view's scan must then lock the rows it delivers instead.
bool kept_row_conds(Query* q, Relation* via, Relation* rel, Expr** out);
// The base relations under r: r itself, the sides of a join, and the base
// relations of the sub-queries whose rows are rows of their FROM items (no
// grouping, DISTINCT or set operation), views among them.
void kept_base_rels(Relation* r, List** out);
// Whether base relation rel of a join view's query s shows each of its rows
// at most once: every other relation of the join is reached from it on a
// whole unique key through the equalities of WHERE and ON.
bool view_key_preserved(Query* s, Relation* rel);
// INSERT through view relation r: 213 for a join view WITH CHECK OPTION;
// each named (or every) view column mapped to its base column (220, 936,
// 249, 938 when two tables are reached); q's column list becomes the base
// columns; RETURNING reads the select entries behind the view's columns
// over the inserted row (938 for a column of another table). Returns the
// base table, with its relation in the view's query and the check
// predicate over it (null when none).
Table* map_insert_view(Query* q, Relation* r, Relation** base_rel, Expr** check);
// The AND of the checks' conjuncts that read rel alone (null when none),
// and the base columns a check reads (an int list).
Expr* view_check_for(List* checks, Relation* rel);
List* view_check_cols(Expr* check);
// A conjunct reading several relations is left out of every per-table
// check: it holds for a changed row as long as none of the columns it reads
// change. An UPDATE setting such a column (infos: its UpdateInfo list)
// cannot be checked and is refused with 941 before anything is written.
void refuse_joined_check_change(List* checks, List* infos);
