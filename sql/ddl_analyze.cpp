// ANALYZE TABLE name COMPUTE STATISTICS [FOR ALL COLUMNS | FOR COLUMNS (..)].
//
// The statement is the built-in analysis (LM_STATS's ANALYZE_TABLE) in SQL
// form: the same right (ALTER on the table), the same column rules (every
// visible column, or the listed ones; an unknown name 220, a column whose
// type cannot be compared 237), the built-in's defaults for what the
// statement cannot say (sampling interval 10 chosen again from the row count,
// no histogram, degree 1), the same analysis (do_analyze_table), then every
// node reloads the table's statistics. It runs in the DDL frame, so the
// statistics rows commit with the statement and an error leaves none.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_analyze.h"

#include <cstring>

#include "catalog/analyze.h"
#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/col_stats.h"
#include "catalog/notice_at_commit.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/raw_nodes.h"
#include "storage/rows/table_row.h"
#include "transaction/lock_mode.h"
#include "types/core/ttype.h"

namespace {

enum { NOTICE_STATS = 36, ACTION_ALTER_TABLE = 26 };
enum { DEF_INTERVAL = 10, DEF_BUCKETS = 0, DEF_DEGREE = 1 };

bool comparable(Table* t, int32_t c) { return t->fields[c].type && t->fields[c].type->cmp; }

}  // namespace

void ddl_analyze_table(AnalyzeStmt* s) {
    // The row count comes from the row layer; without it nothing is read.
    int64_t (*row_num)(Table*, bool, bool) = get_table_row_num;
    if (!row_num) lm_raise(3, ERR_NO_SUPPORT);
    DdlFrame frame;
    Thd* thd = curr_thd();
    int32_t db = thd->db_id;
    const char* name = s->table ? s->table : "";
    if (!name[0]) lm_raise(3, ERR_TAB_NO_EXIST, "");
    Table* t = open_table(db, name, LOCK_IS, -1);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);
    if (!sys_check_auth(db, thd->user_id, t->head.obj_id, t->head.schema_id, t->head.owner_id, OBJ_TABLE,
                        ACTION_ALTER_TABLE))
        lm_raise(3, ERR_NO_AUTH);
    t->record_num = row_num(t, false, false);
    MemCtx* mem = curr_mem();
    int32_t n = t->field_num > 0 ? t->field_num : 1;
    bool* chosen = (bool*)mc_alloc0(mem, (uint32_t)n);
    if (!s->cols) {
        for (int32_t c = 0; c < t->field_num; c++) {
            if (t->fields[c].deleted || t->fields[c].hidden) continue;
            if (!comparable(t, c)) lm_raise(3, ERR_NO_COMP_FUNC, t->fields[c].name);
            chosen[c] = true;
        }
    } else {
        for (List* l = s->cols; l; l = l->next) {
            const char* col = (const char*)l->datum.ptr;
            int32_t c = get_field_no(t, col);
            if (c < 0 || c >= t->field_num) lm_raise(3, ERR_FIELD_NO_EXIST, col ? col : "");
            if (!comparable(t, c)) lm_raise(3, ERR_NO_COMP_FUNC, t->fields[c].name);
            chosen[c] = true;
        }
    }
    int32_t* cols = (int32_t*)mc_alloc0(mem, (uint32_t)(sizeof(int32_t) * (size_t)n));
    int32_t ncols = 0;
    for (int32_t c = 0; c < t->field_num; c++)
        if (chosen[c]) cols[ncols++] = c;
    if (ncols > 0) do_analyze_table(t, cols, ncols, DEF_INTERVAL, DEF_BUCKETS, true, DEF_DEGREE);
    mc_free(cols);
    mc_free(chosen);
    // Reloaded while the table is still held open; this session reads its
    // own rows before they commit.
    notify_at_commit(db, t->head.obj_id, NOTICE_STATS, 0, nullptr);
    reget_table_stats(t);
    frame.commit();
}
