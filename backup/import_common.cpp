// What the two imports from a query share.
#include "backup/import_int.h"

#include <cstdio>
#include <cstring>

#include "catalog/cons_check.h"
#include "catalog/constraint.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/ddl_truncate.h"
#include "storage/lob.h"
#include "storage/rows/table_row.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace bulk {

namespace {
// The cell flags of a value the statement supplied (as an INSERT marks it).
enum : uint8_t { VAR_FLAG_04 = 0x04, VAR_ASSIGNED = 0x02 };

void new_transaction() {
    tx_model->commit_trans(curr_trans());
    tx_model->begin_trans(false);
}

}  // namespace

bool checks_each_row(Table* t) {
    for (List* l = t->constraints; l; l = l->next) {
        Constraint* c = (Constraint*)l->datum.ptr;
        if (c->enable && (c->kind == CONS_UKEY || c->kind == CONS_CHECK_FKEY || c->kind == CONS_CHECK)) return true;
    }
    return false;
}

void check_loaded_row(Table* t, Record* rec) {
    check_insert_record(t, rec);
    Constraint* at = nullptr;
    try {
        check_row_constraints(t, rec, nullptr, 'i', &at);
    } catch (LMEx1&) {
        // The entry that refused, so a rejected row says which rule it broke.
        if (at && at->name && at->name[0]) {
            ErrSlot e;
            size_t n = strlen(e.text);
            if (n < sizeof e.text - 1)
                snprintf(e.text + n, sizeof e.text - n, " (%s)", at->name);
            e.restore();
        }
        throw;
    }
}

void insert_checked(Table* t, Record* rec, bool lob_store) {
    check_loaded_row(t, rec);
    if (lob_store)
        try_insert_blob(t, rec, 2);
    else
        try_insert_mblob(t, rec, 2);
    ROWID r = insert_heap_table(t, rec, 0);
    if (r.w[0] != ~0ull) reg_delay_constraints(t, rec, nullptr, r, 'i');
}

void end_row_command(TransCtl* ctl) {
    if (!ctl) return;
    // The row's changes to copies (on this node too, sent back by the
    // major's node) are applied before the next row's command begins, as a
    // statement's are before the next statement: one that came later would
    // be recorded under the next row's command, and a refusal of that row
    // would undo it on the copy alone.
    if (wait_sync_finish(ctl) != 0) {
        ctl->stub_node_dead = 0;
        lm_raise(3, ERR_NODE_FAIL);
    }
    row_nums_end_cmd(ctl);
    ctl->curr_cid++;
}

void undo_row_command(TransCtl* ctl, uint32_t cid) {
    if (!ctl) return;
    ErrSlot err;
    try {
        tx_model->rollback_cmd(cid);
    } catch (LMEx1&) {
    }
    ctl->curr_cid++;
    err.restore();
}

void mark_filled(LMVar* v) {
    v->flags &= (uint8_t)~VAR_FLAG_04;
    v->flags2 |= VAR_ASSIGNED;
}

void build_one(Table* t, Index* ix, uint8_t load_flag) {
    truncate_index(ix);
    ix->build_flag = load_flag;
    // Unique checks run during the build only on a usable index.
    ix->valid = 1;
    try {
        build_index(ix, t, false, -1, para_eje_seqscan_num);
    } catch (LMEx&) {
        ix->valid = 0;
        throw;
    }
}

void rebuild_after_failure(Table* t) {
    ErrSlot err;
    for (List* l = t->indexes; l; l = l->next) {
        Index* ix = (Index*)l->datum.ptr;
        try {
            build_one(t, ix, 0);
        } catch (LMEx&) {
            ix->valid = 0;
        }
    }
    err.restore();
}

void build_indexes_again(Table* t) {
    ErrSlot before;
    clear_thd_error();
    begin_autonomous_trans();
    try {
        for (List* l = t->indexes; l; l = l->next) {
            Index* ix = (Index*)l->datum.ptr;
            set_index_valid(t->head.db_id, ix->index_id, 0);
            new_transaction();
            build_one(t, ix, 1);
            new_transaction();
            set_index_valid(t->head.db_id, ix->index_id, 1);
            new_transaction();
        }
    } catch (LMEx&) {
        ErrSlot err;
        try {
            tx_model->rollback_trans(curr_trans());
        } catch (LMEx1&) {
        }
        pop_autonomous_trans();
        err.restore();
        throw;
    }
    pop_autonomous_trans();
    before.restore();
}

}  // namespace bulk
