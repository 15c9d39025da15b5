// The log table of an online index build: made by CREATE INDEX ... ONLINE
// in its own transaction before the index goes to state 2, filled by the
// row operations of every writer while the build runs (make_onlinelog_rec),
// merged into the index and dropped when the build is done.
//
// Columns: NODEID INTEGER, INDEX_ID INTEGER, OP TINYINT, ROWPOS BIGINT, then
// the index's partition and sub-partition key columns (the table's names
// and types), then one column per key element (the statement's name, the
// key column's type). The table is not partitioned: every node's rows go
// to the same stores and carry their node in NODEID.
#include "sql/ddl_online.h"

#include <cstdio>
#include <cstring>

#include "catalog/index.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/ddl.h"
#include "sql/gram_support.h"
#include "sql/raw_nodes.h"
#include "transaction/lock_mode.h"
#include "types/core/ttype.h"

namespace {

uint32_t log_name_counter = 0;

ColumnDef* make_col(const char* name, const char* type_name, int32_t typmod, bool varying) {
    ColumnDef* c = makeNode(ColumnDef, T_ColumnDef);
    c->name = mc_strdup(curr_mem(), name);
    Typenam* t = make_typenam(mc_strdup(curr_mem(), type_name), typmod);
    t->varying = varying;
    c->type = t;
    c->slot = -1;
    return c;
}

ColumnDef* col_of_field(const char* name, const Field* f) {
    if (!f->type) lm_raise(3, ERR_NO_SUPPORT);
    return make_col(name, f->type->name, f->scale, f->varying);
}

}  // namespace

ColumnDef* make_column(const char* name, const char* type_name) {
    TType* t = get_type(type_name);
    if (!t) lm_raise(3, ERR_TYPE_NO_EXIST, type_name);
    return make_col(name, t->name, -1, false);
}

void make_onlinelog_name(char* buf, size_t size) {
    uint32_t rnd = next_rand_name_num();
    uint32_t n = __atomic_fetch_add(&log_name_counter, 1, __ATOMIC_RELAXED);
    snprintf(buf, size, "%s_S%u%u%u", "ONLINELOG", rnd, (uint32_t)sys_time, n);
}

Table* create_online_log(Table* t, IndexStmt* s, Index* ix) {
    int32_t db = curr_thd()->db_id;
    CreateTabStmt* ct = makeNode(CreateTabStmt, T_CreateTabStmt);
    ct->on_commit = -1;
    List* cols = nullptr;
    cols = lappend(cols, make_column("NODEID", "INTEGER"));
    cols = lappend(cols, make_column("INDEX_ID", "INTEGER"));
    cols = lappend(cols, make_column("OP", "TINYINT"));
    cols = lappend(cols, make_column("ROWPOS", "BIGINT"));
    for (int i = 0; i < ix->parti.parti_key_num; i++) {
        const Field* f = &t->fields[ix->parti.parti_keys[i]];
        cols = lappend(cols, col_of_field(f->name, f));
    }
    for (int i = 0; i < ix->parti.subparti_key_num; i++) {
        const Field* f = &t->fields[ix->parti.subparti_keys[i]];
        cols = lappend(cols, col_of_field(f->name, f));
    }
    int j = 0;
    for (List* l = s->elems; l && j < ix->key_num; l = l->next, j++) {
        IndexElem* e = (IndexElem*)l->datum.ptr;
        int c = ix->keys[j].col_no;
        // The log carries one value per key part: a key computed from other
        // columns could not be rebuilt from it.
        if (ix->keys[j].expr || c < 0 || c >= t->field_num) lm_raise(3, ERR_NO_SUPPORT);
        cols = lappend(cols, col_of_field(e->name, &t->fields[c]));
    }
    ct->elements = cols;
    char name[64];
    make_onlinelog_name(name, sizeof name);
    ct->name = mc_strdup(curr_mem(), name);
    create_table_in_frame(ct);
    Table* log = open_table(db, name, LOCK_NONE, 0);
    if (!log) lm_raise(3, ERR_TAB_NO_EXIST, name);
    set_index_onlinelogid(db, ix->index_id, log->head.obj_id);
    ix->onlinelog_id = log->head.obj_id;
    return log;
}
