// What the two imports from a query share.
#include "backup/import_int.h"

#include <cstdio>
#include <cstring>

#include "catalog/cons_check.h"
#include "catalog/constraint.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec_change.h"
#include "storage/ext.h"
#include "storage/row.h"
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

void check_loaded_row(Table* t, Record* rec, bool but_keys) {
    check_insert_record(t, rec);
    Constraint* at = nullptr;
    try {
        if (but_keys)
            check_insert_constraints_but_keys(t, rec, &at);
        else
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

namespace {
// Rows queued before the load settles them: a command's undo stays small,
// and so does the replay of a command one of whose rows failed late.
enum { LOAD_BATCH_ROWS = 1000 };
}  // namespace

struct LoadBatch {
    Table* t;
    InsBatch* ins;
    MemCtx* mem;  // the queued rows' copies and tags, reset once they settle
    LoadRefuseFn refuse;
    void* ctx;
    bool keys_at_flush;
    uint32_t cid;     // the queued rows' command
    int32_t n;        // rows queued in it
    int32_t flushed;  // of those, the rows a flush of the inserter passed
    Record* recs[LOAD_BATCH_ROWS];
    char* tags[LOAD_BATCH_ROWS];
    int32_t tag_lens[LOAD_BATCH_ROWS];
    int64_t stored, refused;
};

namespace {
void row_flushed(void* ctx, Record*, const ROWID&) { ((LoadBatch*)ctx)->flushed++; }
}  // namespace

LoadBatch* load_batch_open(Table* t, LoadRefuseFn refuse, void* ctx) {
    bool capture = t->reg_modify && t->modify_key_num > 0;
    if (cluster_node_num() <= 1 || t->org_kind != ORG_HEAP || t->lob_num > 0 || capture || !curr_trans())
        return nullptr;
    LoadBatch* b = (LoadBatch*)mc_alloc0(curr_mem(), sizeof(LoadBatch));
    b->ins = ins_batch_open(t, 0, row_flushed, b);
    if (!b->ins) {
        mc_free(b);
        return nullptr;
    }
    b->t = t;
    b->mem = create_bin_mem(curr_mem(), 64 << 10, false, 0);
    b->refuse = refuse;
    b->ctx = ctx;
    b->keys_at_flush = ins_batch_checks_keys(b->ins);
    return b;
}

int64_t load_batch_stored(const LoadBatch* b) { return b ? b->stored : 0; }
int64_t load_batch_refused(const LoadBatch* b) { return b ? b->refused : 0; }

namespace {

void refuse_row(LoadBatch* b, const char* tag, int32_t len) {
    b->refused++;
    b->refuse(b->ctx, tag, len);
    clear_thd_error();
}

void forget_queued(LoadBatch* b) {
    for (int32_t i = 0; i < b->n; i++) chg::release_row(b->recs[i]);
    b->n = 0;
    b->mem->reset(b->mem);
}

// A new command for the queued rows.
void begin_queued(LoadBatch* b) {
    b->cid = curr_trans()->curr_cid;
    b->flushed = 0;
}

// Row i of the queued rows to the inserter (its checks passed).
void queue_row(LoadBatch* b, int32_t i) {
    ROWID r = insert_heap_table_batched(b->ins, b->recs[i]);
    if (!is_queued(r) && r.w[0] != ~0ull) reg_delay_constraints(b->t, b->recs[i], nullptr, r, 'i');
}

// A severe error: the queued rows' command undone, the error kept.
[[noreturn]] void abandon_queued(LoadBatch* b) {
    ins_batch_drop(b->ins);
    undo_row_command(curr_trans(), b->cid);
    forget_queued(b);
    throw;
}

// The queued rows' command failed with error err (the thread's): it is
// undone. When the failure was one row's duplicate key, that row is refused
// and the others, whose own checks passed, go to the inserter again in a
// new command (a row after it may now pass: its check counted the refused
// row's entry); the rows before it meet only what they met before. Any
// other failure (a store, a node, a let) is no one row's: each row is then
// stored in its own command, as insert_checked stores it, or refused.
void recover_queued(LoadBatch* b, int err) {
    TransCtl* ctl = curr_trans();
    for (;;) {
        int f = err == ERR_DUP_VAL_ON_INDEX ? ins_batch_failed_row(b->ins) : -1;
        if (f >= 0) f += b->flushed;
        ins_batch_drop(b->ins);
        undo_row_command(ctl, b->cid);
        if (f < 0 || f >= b->n) break;
        refuse_row(b, b->tags[f], b->tag_lens[f]);
        chg::release_row(b->recs[f]);
        for (int32_t i = f + 1; i < b->n; i++) {
            b->recs[i - 1] = b->recs[i];
            b->tags[i - 1] = b->tags[i];
            b->tag_lens[i - 1] = b->tag_lens[i];
        }
        b->n--;
        begin_queued(b);
        try {
            for (int32_t i = 0; i < b->n; i++) queue_row(b, i);
            return;
        } catch (LMEx1& e) {
            err = e.idx;
            continue;
        } catch (LMEx&) {
            abandon_queued(b);
        }
    }
    clear_thd_error();
    for (int32_t i = 0; i < b->n; i++) {
        uint32_t cid = ctl->curr_cid;
        try {
            insert_checked(b->t, b->recs[i]);
            end_row_command(ctl);
        } catch (LMEx1&) {
            undo_row_command(ctl, cid);
            refuse_row(b, b->tags[i], b->tag_lens[i]);
            continue;
        } catch (LMEx&) {
            // A severe error: this row and those after it are not stored.
            undo_row_command(ctl, cid);
            forget_queued(b);
            throw;
        }
        chg::count_change();
        b->stored++;
    }
    forget_queued(b);
}

}  // namespace

void load_batch_add(LoadBatch* b, Record* rec, const char* tag, int32_t tag_len) {
    // Checks of the row's values and entries first: a refused row wrote
    // nothing and leaves the queued rows as they are.
    try {
        check_loaded_row(b->t, rec, b->keys_at_flush);
    } catch (LMEx1&) {
        refuse_row(b, tag, tag_len);
        return;
    }
    if (b->n == 0) begin_queued(b);
    // Kept until the row settles, to be queued or stored again should its
    // command fail.
    Record* copy = make_record(b->mem, rec->col_num);
    for (int i = 0; i < rec->col_num; i++) {
        CopyVar(b->mem, &rec_cells(copy)[i], &rec_cells(rec)[i]);
        rec_cells(copy)[i].flags2 = rec_cells(rec)[i].flags2;
    }
    char* kept = (char*)mc_alloc_size(b->mem, (size_t)tag_len + 1);
    if (tag_len) memcpy(kept, tag, (size_t)tag_len);
    kept[tag_len] = 0;
    int32_t i = b->n++;
    b->recs[i] = copy;
    b->tags[i] = kept;
    b->tag_lens[i] = tag_len;
    try {
        queue_row(b, i);
    } catch (LMEx1& e) {
        recover_queued(b, e.idx);
    } catch (LMEx&) {
        abandon_queued(b);
    }
    if (b->n == LOAD_BATCH_ROWS) load_batch_flush(b);
}

void load_batch_flush(LoadBatch* b) {
    while (b && b->n) {
        try {
            ins_batch_flush(b->ins);
            // The command ends once its changes to copies are applied (1125
            // when a copy's node died meanwhile: no one row's failure).
            end_row_command(curr_trans());
        } catch (LMEx1& e) {
            recover_queued(b, e.idx);
            continue;
        } catch (LMEx&) {
            abandon_queued(b);
        }
        for (int32_t i = 0; i < b->n; i++) chg::count_change();
        b->stored += b->n;
        forget_queued(b);
    }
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
