// The stored row-count short cut (see plan_count.h). Whether the count may
// stand for a scan depends on the table's kind and on the transaction that
// runs the plan; the row-count node checks the latter when it runs and
// counts by a scan when the stored count would differ (sql/exec/count_star.h).
#include "sql/plan_count.h"

#include <new>
#include <strings.h>

#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "runtime/thd.h"
#include "sql/exec/count_star.h"
#include "sql/exec/vt_scan.h"
#include "sql/expr_walk.h"
#include "sql/query.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

// What the select list reads besides the aggregate.
uint8_t reads_other(Expr* e, void* a, void*) {
    switch ((int32_t)e->tag) {
    case 218:  // ROWNUM
    case 219:  // hierarchical columns
    case 220:  // sub-query columns
    case 221:  // columns
    case T_ExprSubLink:
    case T_ExprWindow:
    case T_ExprGrouping:
    case T_ExprGroupingId:
        *(bool*)a = true;
        return 0;
    default:
        return 1;
    }
}

uint8_t finds_count(Expr* e, void* a, void*) {
    if (e->tag == T_ExprCountStar) *(bool*)a = true;
    return 1;
}

// Every aggregate reference becomes a row-count node under the reference's
// own name and description.
Expr* to_count(Expr* e, void* a, void*) {
    if (e->tag != T_AggrRef) return e;
    auto* t = (Table*)a;
    auto* n = (ExprCountStar*)newNode(sizeof(ExprCountStar), T_ExprCountStar);
    n->name = e->name;
    n->type = e->type && e->type->type_id == TYPE_I8 ? e->type : get_type(TYPE_I8);
    n->len = e->len;
    n->col_flags = e->col_flags;
    n->db_id = t->head.db_id;
    n->table_id = t->head.obj_id;
    return n;
}

bool plain_count(AggrItem* a) {
    if (!a || !a->aggre || !a->aggre->name || strcasecmp(a->aggre->name, "COUNT") != 0) return false;
    if (a->distinct || a->order || a->extra_args) return false;
    if (a->star) return true;
    // COUNT of a constant counts every row unless the constant is NULL.
    Expr* c = a->arg;
    return c && c->tag == T_ExprConst && !var_is_null(&((ExprConst*)c)->value);
}

}  // namespace

bool count_star_short_cut(Query* q) {
    if (!q || q->command != CMD_SELECT || q->parent || q->setop) return false;
    if (!q->from || q->from->next) return false;
    if (q->where || q->pulled_sublinks || q->sublinks || q->join_conds || q->group_keys || q->grouping_items ||
        q->having || q->sort_items || q->windows || q->connect_by || q->start_with || q->uses_rownum ||
        q->current_of || q->for_snapshot || q->snapshot_of || q->snapshot_after || q->snapshot_start ||
        q->remote_tables || q->returning || q->path)
        return false;
    auto* r = (Relation*)q->from->datum.ptr;
    if (r->tag != T_RTable || r->filter || r->pending_filter || r->clip || r->func_expr || r->for_update)
        return false;
    auto* t = (Table*)r->object;
    if (!count_table_kind_ok(t)) return false;
    // Counted by the plan's own scan (on a cluster, in parallel on the
    // nodes of the stores) instead of the count node's serial one.
    if (reads_at_clock()) return false;
    if (!q->aggrs || q->aggrs->next || !plain_count((AggrItem*)q->aggrs->datum.ptr)) return false;
    bool other = false;
    for (List* c = q->targets; c && !other; c = c->next) traver_expr((Expr*)c->datum.ptr, reads_other, &other, nullptr);
    if (other) return false;
    for (List* c = q->targets; c; c = c->next) c->datum.ptr = traver_modify_expr((Expr*)c->datum.ptr, to_count, t, nullptr);
    q->from = nullptr;
    q->aggrs = nullptr;
    return true;
}

bool answered_by_row_count(Query* q) {
    if (!q || q->from) return false;
    bool found = false;
    for (List* c = q->targets; c && !found; c = c->next) traver_expr((Expr*)c->datum.ptr, finds_count, &found, nullptr);
    return found;
}

Scan* row_count_source(MemCtx* mem) {
    uint16_t step = ++curr_thd()->plan_step;
    return new (mc_alloc0(mem, sizeof(VTScan))) VTScan(mem, VTAB_DUAL, nullptr, 0, nullptr, step);
}
