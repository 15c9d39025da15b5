// SELECT ... INTO a new table (CREATE TABLE ... AS SELECT): the table is
// made from the result columns in an autonomous transaction, so that it
// exists even when filling it fails, and then filled with the rows.
#include <cstring>

#include "catalog/cscan.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/ddl.h"
#include "sql/exec_change.h"
#include "sql/dispatch.h"
#include "sql/exec/eval.h"
#include "sql/exec/scan.h"
#include "sql/plan.h"
#include "sql/raw_nodes.h"
#include "storage/row.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum { ERR_CREATE_TABLE = 820 };  // 5152 创建表(%s)失败
// NUMERIC beyond precision 38 (or without a modifier) is made so, as the
// result description shows it.
constexpr int32_t NUMERIC_WIDEST = 0x00260006;
// Bit 1 of a cell's second flag byte: the statement gave the column a value.
constexpr uint8_t CELL_ASSIGNED = 0x02;
// The column flag of a result column that varies in length.
constexpr int32_t COL_VARYING = TARG_VARYING;

// The column type of a result column: only the built-in types name one
// here (arrays, cursors and user-defined types come with their layers).
TType* column_type(const Target& t) {
    int32_t id = t.type ? (int32_t)t.type->type_id : 0;
    if (id < 65536) id &= ~0x8000;
    if (id <= 0 || id >= 80) return nullptr;
    return get_type((TypeID)id);
}

Node* column_def(const Target& t, TType* type) {
    auto* tn = (Typenam*)newNode(sizeof(Typenam), (NodeTag)716);
    tn->name = (char*)type->name;
    tn->typmod = t.len;
    if (type->type_id == TYPE_NUM && (t.len < 0 || t.len > 0x26FFFF)) tn->typmod = NUMERIC_WIDEST;
    if (type->type_id == TYPE_CHAR) tn->varying = t.len < 0 || (t.col_flags & COL_VARYING);
    if (type->type_id == TYPE_VARBIT) tn->varying = 1;
    auto* c = (ColumnDef*)newNode(sizeof(ColumnDef), (NodeTag)143);
    c->name = t.column;
    c->type = tn;
    c->slot = -1;
    return (Node*)c;
}

CreateTabStmt* create_stmt(SelectNode* node) {
    auto* s = (CreateTabStmt*)newNode(sizeof(CreateTabStmt), (NodeTag)420);
    s->name = node->into;
    s->temp = node->into_flag;
    s->on_commit = -1;
    for (int32_t i = 0; i < node->target_num; i++) {
        TType* type = column_type(node->targets[i]);
        if (!type || !node->targets[i].column) lm_raise(3, ERR_CREATE_TABLE, node->into);
        s->elements = lappend(s->elements, column_def(node->targets[i], type));
    }
    return s;
}

void create_autonomously(CreateTabStmt* stmt) {
    chg::run_autonomously([](void* p) { ddl_create_table((CreateTabStmt*)p); }, stmt);
}

void mark_and_insert(Table* table, Record* rec, int flags) {
    LMVar* c = rec_cells(rec);
    for (int32_t i = 0; i < rec->col_num; i++) c[i].flags2 |= CELL_ASSIGNED;
    insert_table_row(table, rec, flags);
}

void compute_cells(SelectNode* node, Record* rec, char* work) {
    LMVar* c = rec_cells(rec);
    for (int32_t i = 0; i < rec->col_num; i++) {
        ReleaseVar(&c[i]);
        memset(&c[i], 0, sizeof(LMVar));
        if (i < node->target_num) compute_expr(node->targets[i].eval, &c[i], work);
    }
}

void free_cells(Record* rec) {
    LMVar* c = rec_cells(rec);
    for (int32_t i = 0; i < rec->col_num; i++) {
        ReleaseVar(&c[i]);
        memset(&c[i], 0, sizeof(LMVar));
    }
}

}  // namespace

void select_into_table(SelectNode* node, char* work) {
    Thd* t = curr_thd();
    create_autonomously(create_stmt(node));
    Table* table = open_table(t->db_id, node->into, LOCK_X, ddl_timeout);
    if (!table) lm_raise(3, ERR_CREATE_TABLE, node->into);
    int32_t n = table->field_num;
    auto* rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * (size_t)(n > 0 ? n : 1)));
    rec->col_num = (int16_t)n;
    struct Release {
        Record* r;
        ~Release() {
            free_cells(r);
            mc_free(r);
        }
    } release{rec};
    Scan* root = node->root;
    if (!root) {
        if (node->limit == 0) return;
        compute_cells(node, rec, work);
        mark_and_insert(table, rec, 0);
        return;
    }
    // Rows beyond this many million stop a session other than the
    // administrator's.
    int64_t limit = tab_rebuild_limit > 0 ? (int64_t)tab_rebuild_limit * 1048576 : 0;
    root->init(work);
    int64_t rows = 0;
    try {
        if (root->begin(work)) {
            while (root->next(work)) {
                compute_cells(node, rec, work);
                mark_and_insert(table, rec, 2);
                free_cells(rec);
                if (t->curr_trans) t->curr_trans->modify_count++;
                rows++;
                if (limit > 0 && rows > limit && t->user_id != 1) lm_raise(3, ERR_TAB_5261, (int32_t)rows);
            }
        }
    } catch (LMEx&) {
        chg::ErrSlot err;
        try {
            root->stop(work);
            root->clean(work);
        } catch (LMEx&) {
        }
        err.restore();
        throw;
    }
    root->stop(work);
    root->clean(work);
}
