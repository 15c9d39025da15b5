// MERGE INTO planning (see plan_merge.h).
//
// The analysed statement is a SELECT * over the join of target and source
// with the branches beside it. The select list goes: the executor reads
// only what the update records add (the target's ROWID and the columns its
// indexes need) and what the branches' expressions read through the join.
// The update records are UPDATE's (one group: the target), so SET planning,
// casts and the columns kept up to date by the row itself are shared.
#include "sql/plan_merge.h"

#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/analyse_int.h"
#include "sql/exec/ops.h"
#include "sql/exec/scan.h"
#include "sql/exec/tab_scan.h"
#include "sql/expr_walk.h"
#include "sql/plan_int.h"
#include "sql/plan_update.h"
#include "sql/query.h"

namespace {

struct ReadWalk {
    Query* q;
    UpdateInfo* info;
};

// A target column DELETE WHERE reads is read by the row source, so that the
// new row carries its value also when the update keeps it.
uint8_t read_target_cols(Expr* e, void* a, void*) {
    if (e->tag != T_ExprField) return 1;
    auto* w = (ReadWalk*)a;
    auto* f = (ExprField*)e;
    Relation* r = f->rel;
    if (r && r->tag == T_RSubJoin && f->col >= 0 && f->col < r->col_num && r->cols[f->col]->expr) {
        traver_expr(r->cols[f->col]->expr, read_target_cols, a, nullptr);
        return 0;
    }
    if (r != w->info->rel || f->col < 0 || f->col >= w->info->col_num || w->info->read[f->col]) return 0;
    Expr* ref = get_field_ref(w->q, r, f->col);
    w->info->read[f->col] = ref;
    if (!member(ref, w->q->targets)) w->q->targets = lappend(w->q->targets, ref);
    return 0;
}

}  // namespace

MergeIntoNode* plan_merge_into(MemCtx* ctx, Query* q) {
    Relation* tr = q->dml_target;
    if (!tr || tr->tag != T_RTable) lm_raise(3, ERR_NO_MODI_VIEW, tr && tr->name ? tr->name : "");
    auto* t = (Table*)tr->object;
    if (t->org_kind >= 2 && t->org_kind <= 4) lm_raise(3, ERR_INSERT_SYS_TAB, t->head.name);
    // An index-organised target's rows are known by the record id its
    // scan delivers as the ROWID, as for UPDATE and DELETE of it.
    if (t->org_kind != ORG_HEAP && t->org_kind != ORG_INDEX) lm_raise(3, ERR_NO_SUPPORT);
    auto* join = q->from ? (Relation*)q->from->datum.ptr : nullptr;
    if (!join || join->tag != T_RSubJoin || !join->join_merge || q->from->next) lm_raise(3, ERR_NO_SUPPORT);

    // The select list of the analysed SELECT * is read by nobody.
    q->targets = nullptr;
    List* infos = (q->merge_branches & MERGE_MATCHED) ? split_update_items(q) : nullptr;
    if ((q->merge_branches & MERGE_MATCHED) && length(infos) != 1) lm_raise(3, ERR_NO_SUPPORT);
    if (infos && q->merge_delete_cond) {
        ReadWalk w{q, (UpdateInfo*)infos->datum.ptr};
        traver_expr(q->merge_delete_cond, read_target_cols, &w, nullptr);
    }

    MemCtx* mem = create_link_mem(ctx, false);
    auto* node = (MergeIntoNode*)mcNewNode(mem, sizeof(MergeIntoNode), T_MergeIntoNode);
    node->mem = mem;
    node->stmt_flags = q->dml_options;
    node->clause_flags = q->merge_branches & (MERGE_MATCHED | MERGE_NOT_MATCHED);
    set_dml_target(t, node->table, node->db_id, node->table_id);
    StmtFrame frame(node);
    node->root = path_and_plan(mem, q, true);
    node->join = rel_producer(join);
    if (!node->join || !node->join->merge_mode) lm_raise(3, ERR_NO_SUPPORT);
    // The target is the join's left input: the hash join's outer (the
    // source is hashed), the nested loop's outer, or its inner when the
    // loop runs over the source (a right join swapped).
    Scan* side = nullptr;
    if (node->join->kind == K_HASH_JOIN)
        side = ((HashJoin*)node->join)->outer;
    else if (node->join->kind == K_NEST_JOIN)
        side = ((NestJoin*)node->join)->swapped ? ((NestJoin*)node->join)->inner : ((NestJoin*)node->join)->outer;
    if (side && side->is_tab_scan() && ((TabScan*)side)->table_id == t->head.obj_id)
        node->target_scan = (TabScan*)side;
    if (infos) {
        auto* info = (UpdateInfo*)infos->datum.ptr;
        node->update_groups = mc_lappend(mem, nullptr, plan_update_group(mem, info));
        node->matched_cond = plan_expr(mem, q->merge_update_cond);
        // DELETE WHERE is asked of the row as the update left it.
        node->delete_cond = plan_over_target_row(mem, info->rel, q->merge_delete_cond);
    }
    if (q->merge_branches & MERGE_NOT_MATCHED) {
        auto* ins = (InsertNode*)mcNewNode(mem, sizeof(InsertNode), T_InsertNode);
        ins->mem = mem;
        ins->stmt_flags = q->dml_options;
        set_dml_target(t, ins->table, ins->db_id, ins->table_id);
        ins->column_count = t->field_num;
        // The values read the source row; a value that cannot become its
        // column's type names the column (1211).
        plan_insert_values(ins, q, t);
        if (length(ins->value_rows) != 1) lm_raise(3, ERR_VAL_NUM);
        node->insert_part = ins;
        node->not_matched_cond = plan_expr(mem, q->merge_insert_cond);
    }
    frame.done();
    return node;
}
