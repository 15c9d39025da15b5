// Table row reads by ROWID: the after image and the visible image, and the
// after image as a record of the table's columns.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/rows/rows_int.h"
#include "storage/index/iot.h"
#include "storage/rows/iot_table.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

enum Read { READ_AI, READ_VI };

void load_row(Table* t, const ROWID& r, LMVar* out, Read kind) {
    if (r.w[0] == ~0ull) lm_raise(3, ERR_NULL_ROWID);
    if (t->org_kind == ORG_INDEX) {
        load_iot_row(t, r, out, kind == READ_VI);
        return;
    }
    if (t->org_kind != ORG_HEAP) lm_raise(3, ERR_NO_POSITION);
    // The ROWID must name a global store of this table before any store is
    // touched: a position from elsewhere reads another table's rows.
    check_rowid_owner(t, r);
    Major m = find_major(rid_gsto(r));
    if (m.store) {
        if (kind == READ_AI)
            copy_ai_row(m.store, rid_blk(r), rid_slot(r), out);
        else
            copy_vi_row(m.store, rid_blk(r), rid_slot(r), out);
        return;
    }
    auto fn = kind == READ_AI ? rfc_copy_heap_ai : rfc_copy_heap_vi;
    if (!fn) lm_raise(3, ERR_NO_MAJOR_COPY);
    fn(m.node, m.store_no, rid_blk(r), rid_slot(r), out);
}

}  // namespace

void load_table_ai_row(Table* t, ROWID r, LMVar* out) { load_row(t, r, out, READ_AI); }
void load_table_vi_row(Table* t, ROWID r, LMVar* out) { load_row(t, r, out, READ_VI); }

Record* load_table_ai_row(Table* t, const ROWID& r) {
    LMVar* img = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar));
    load_row(t, r, img, READ_AI);
    if (t->org_kind == ORG_INDEX) {
        if (var_is_null(img) || brow_deleted((BRow*)var_data(img))) return nullptr;
        return iot_table_record(curr_mem(), t, (BRow*)var_data(img));
    }
    // No row, or one marked deleted: nothing to check against.
    if (var_is_null(img) || (row_flags((Row*)var_data(img)) & ROW_DELETED)) return nullptr;
    // The record's values point into the image (or its expanded copy),
    // which stays in the current context with the record.
    LMVar* plain = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar));
    Row* row = expanded_row((Row*)var_data(img), plain);
    return row_to_record(curr_mem(), row, t->field_num);
}

