// The rows of an online index build's log table: one row per change of a
// table row while the index is in state 2 (op 1 the row's new values, op 0
// its old ones), carrying the node that logged it, the index, the row's
// position and the values the index key is built from.
#include <cstring>

#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "types/core/lmvar.h"

Record* make_onlinelog_rec(Table* log, Index* ix, Record* row, long long rowpos, int op) {
    int n = log->field_num;
    Record* r = make_record(curr_mem(), n + 2);
    r->col_num = (int16_t)n;
    LMVar* c = rec_cells(r);
    // The log table is not partitioned; NODEID says which node logged the row.
    set_i4(&c[0], my_node_id > 0 ? my_node_id : 1);
    set_i4(&c[1], ix->index_id);
    set_i1(&c[2], (int8_t)op);
    set_i8(&c[3], rowpos);
    int at = 4;
    LMVar* src = rec_cells(row);
    auto take = [&](int col) {
        if (at >= n) lm_raise(3, ERR_IDX_12022);  // the log table lost a column
        if (col >= 0 && col < row->col_num) CopyVar(curr_mem(), &c[at], &src[col]);
        at++;
    };
    for (int i = 0; i < ix->parti.parti_key_num; i++) take(ix->parti.parti_keys[i]);
    for (int i = 0; i < ix->parti.subparti_key_num; i++) take(ix->parti.subparti_keys[i]);
    for (int j = 0; j < ix->key_num; j++) take(ix->keys[j].col_no);
    return r;
}
