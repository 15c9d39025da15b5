// Table row update and delete by ROWID: permissions, triggers, the
// constraint pass, LOB columns, the change made on the node of the major
// copy (retried while the store moves), rows moved when they no longer fit
// or change partition, index entries kept in step, change capture and the
// deferred and statement-end checks; the row lock of a change made by
// ROWID rather than by a locking scan.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "capture/modi.h"
#include "catalog/cons_check.h"
#include "catalog/constraint.h"
#include "catalog/partition.h"
#include "catalog/table.h"
#include "catalog/table_seams.h"
#include "catalog/label_policy.h"
#include "cluster/rfc.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "runtime/error.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/rows/rows_int.h"
#include "storage/lob.h"
#include "storage/rows/iot_table.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"
#include "storage/store_int.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "runtime/err_names.h"

// Completes nw from a stored image (rows_read.cpp).
void complete_from_image(Record* nw, Row* image, LMVar* plain);

namespace {

void fire(Table* t, int event, int timing, Record* nw, Record* old, bool changed_only, bool& replaced) {
    if (!try_run_trigger) {
        if (t->triggers) lm_raise(3, ERR_NO_SUPPORT);  // a trigger the program cannot run
        return;
    }
    if (try_run_trigger(t, TRIG_ROW, event, timing, nw, old, changed_only, nullptr)) replaced = true;
}

// True when the row's partition (or sub-partition) differs between old
// and nw, for a partitioned table whose partition key changed.
bool parti_moves(Table* t, Record* old, Record* nw) {
    if (t->parti.parti_type == 0 && t->parti.parti_num <= 1 && t->parti.subparti_num <= 1) return false;
    LMVar* c = rec_cells(nw);
    auto key_changed = [&](int32_t* keys, int n) {
        for (int i = 0; i < n; i++)
            if (keys[i] >= 0 && keys[i] < nw->col_num && (c[keys[i]].flags2 & 0x02)) return true;
        return false;
    };
    // Harmless when absent: partitions are refused at CREATE, so no table
    // has a partition for a row to leave.
    int (*parti)(Table*, Record*) = get_parti_no;
    int (*subparti)(Table*, Record*) = get_subparti_no;
    if (parti && key_changed(t->parti.parti_keys, t->parti.parti_key_num) && parti(t, old) != parti(t, nw))
        return true;
    return subparti && t->parti.subparti_num > 1 && key_changed(t->parti.subparti_keys, t->parti.subparti_key_num) &&
           subparti(t, old) != subparti(t, nw);
}

// Copies the row's image and deletes it where it stands; the status of the
// delete (1132: the store moved).
int copy_delete(const Major& m, const ROWID& r, LMVar* image, int f) {
    if (m.store) {
        copy_ai_row(m.store, rid_blk(r), rid_slot(r), image);
        return delete_heap_row(m.store, rid_blk(r), rid_slot(r), f);
    }
    if (!rfc_copy_delete_heap_row) lm_raise(3, ERR_NO_MAJOR_COPY);
    return rfc_copy_delete_heap_row(m.node, m.store_no, rid_blk(r), rid_slot(r), image, f);
}

// The row inserted anew with the values it keeps: the old position's index
// entries go (with the old values), the new ones come with the insert.
// lob_flags: the caller's flags, for the kept LOBs of a row that changes
// partition (-1: it stays in its partition).
ROWID move_row(Table* t, const ROWID& r, LMVar* image, Record* nw, int f, int lob_flags) {
    LMVar plain{};
    CellBufFree fp{plain};
    Row* img = (Row*)var_data(image);
    Record* old = row_to_record(curr_mem(), expanded_row(img, &plain), nw->col_num);
    del_index_rows(t, old, r.w[0]);
    complete_from_image(nw, img, &plain);
    if (t->lob_num && lob_flags >= 0) move_kept_lobs(t, nw, lob_flags);
    return insert_heap_table(t, nw, f);
}

}  // namespace

ROWID update_heap_table_row(Table* t, ROWID rowid, Record* old, Record* nw, int flags) {
    int f = flags;
    if (t->compress_level > 0) f |= 0x8;
    if (check_update_record(t, nw)) f |= 0x1;
    uint32_t g = rid_gsto(rowid);
    check_rowid_owner(t, rowid);
    Major m = find_major(g);
    LMVar image{};
    CellBufFree fi{image};
    for (int attempt = 1;; attempt++) {
        int st;
        bool moved = parti_moves(t, old, nw);
        if (moved) {
            st = copy_delete(m, rowid, &image, f);
        } else if (m.store) {
            st = update_heap_row(m.store, rid_blk(rowid), rid_slot(rowid), nw, f);
        } else {
            if (!rfc_update_heap_row) lm_raise(3, ERR_NO_MAJOR_COPY);
            st = rfc_update_heap_row(m.node, m.store_no, rid_blk(rowid), rid_slot(rowid), nw, f);
        }
        if (st == ST_NOT_MAJOR) {
            if (attempt >= MAX_MOVE_TRIES) lm_raise(3, ERR_NOT_MAJOR);
            moved_pause();
            reget_gstore(g);
            m = find_major(g);
            continue;
        }
        if (moved) {
            if (st > 0) lm_raise(3, st);
            return move_row(t, rowid, &image, nw, f, flags);
        }
        if (st == ST_FULL) {
            // The new image does not fit where the row is: it moves.
            for (;;) {
                m = find_major(g);
                st = copy_delete(m, rowid, &image, f);
                if (st != ST_NOT_MAJOR) break;
                reget_gstore(g);
            }
            if (st > 0) lm_raise(3, st);
            return move_row(t, rowid, &image, nw, f, -1);
        }
        if (st > 0) lm_raise(3, st);
        break;
    }
    upd_index_rows(t, old, nw, rowid.w[0]);
    return rowid;
}

namespace {
ROWID update_row(Table* t, ROWID rowid, Record* old, Record* nw, bool check, int flags, UpdBatch* batch);
}

ROWID update_table_row(Table* t, ROWID rowid, Record* old, Record* nw, bool check, int flags) {
    return update_row(t, rowid, old, nw, check, flags, nullptr);
}

// ---- the batched updates of one statement ----
//
// As the batched deletes below: a row whose major copy lies on another node
// and that stays in its partition waits in a group per (node, store), sent
// as one multi-row call at UPD_BATCH_ROWS rows and at the statement's
// flush; a row that answers 1132 (its store moved) or 47 (its new image
// does not fit where it is), and the rest of its group, are then updated
// one by one as update_heap_table_row updates one (looked for again, or
// moved). A queued row's unique keys were not checked before it was
// queued: the flush first refuses a new key that a later queued row still
// holds (check_later_old_keys), then the index entries of the rows updated
// where they stand, each index's new entries let by let and the duplicate
// checks in the rows' order (upd_index_rows_batched), and, in the rows'
// order, capture, deferred checks and the caller's done call with where
// the row now is.

namespace {

enum { UPD_BATCH_ROWS = 200, UPD_BATCH_GROUPS = 16, UPD_BATCH_QUEUE = 1024 };

struct UpdRow {
    ROWID rowid;
    ROWID after;
    Record* old;
    Record* nw;
    int32_t f;       // the storage routine's flags
    int32_t st;
    bool indexed;    // its index entries changed already
};

struct UpdGroup {
    uint16_t node;
    uint32_t store_no;
    int32_t n;
};

}  // namespace

struct UpdBatch {
    Table* t;
    int flags;
    MemCtx* mem;
    UpdDoneFn done;
    void* done_ctx;
    int32_t groups;
    UpdGroup group[UPD_BATCH_GROUPS];
    int32_t queued;
    UpdRow rows[UPD_BATCH_QUEUE];
    int32_t of_group[UPD_BATCH_QUEUE];
};

UpdBatch* upd_batch_open(Table* t, int flags, UpdDoneFn done, void* done_ctx) {
    if (!rfc_update_heap_rows || t->org_kind != ORG_HEAP || t->temp_type != TEMP_NONE || t->triggers || t->lls_pid)
        return nullptr;
    // A key that other rows reference, or that references the table's own
    // rows, is checked against rows as they are: row by row.
    for (List* l = t->constraints; l; l = l->next) {
        Constraint* c = (Constraint*)l->datum.ptr;
        if (c->kind == CONS_FKEY) return nullptr;
        if (c->kind == CONS_CHECK_FKEY && ((CheckFKey*)c)->ref_table_id == t->head.obj_id) return nullptr;
    }
    UpdBatch* b = (UpdBatch*)mc_alloc_size(curr_mem(), sizeof(UpdBatch));
    memset(b, 0, sizeof(UpdBatch));
    b->t = t;
    b->flags = flags;
    b->mem = create_bin_mem(curr_mem(), 64 << 10, false, 0);
    b->done = done;
    b->done_ctx = done_ctx;
    return b;
}

ROWID update_table_row_batched(UpdBatch* b, ROWID rowid, Record* old, Record* nw) {
    return update_row(b->t, rowid, old, nw, true, b->flags, b);
}

void upd_batch_flush(UpdBatch* b) {
    if (!b || !b->queued) return;
    Table* t = b->t;
    // The unique keys the queued rows skipped before they were queued.
    if (t->indexes) {
        Record** olds = (Record**)mc_alloc_size(b->mem, sizeof(Record*) * (size_t)b->queued);
        Record** nws = (Record**)mc_alloc_size(b->mem, sizeof(Record*) * (size_t)b->queued);
        for (int32_t i = 0; i < b->queued; i++) {
            olds[i] = b->rows[i].old;
            nws[i] = b->rows[i].nw;
        }
        check_later_old_keys(t, olds, nws, b->queued, b->mem);
    }
    short places[2 * UPD_BATCH_ROWS];
    Record* recs[UPD_BATCH_ROWS];
    int fl[UPD_BATCH_ROWS];
    int sts[UPD_BATCH_ROWS];
    int32_t idx[UPD_BATCH_ROWS];
    for (int32_t gi = 0; gi < b->groups; gi++) {
        UpdGroup& g = b->group[gi];
        int32_t n = 0;
        for (int32_t i = 0; i < b->queued && n < UPD_BATCH_ROWS; i++)
            if (b->of_group[i] == gi) {
                UpdRow& r = b->rows[i];
                idx[n] = i;
                places[2 * n] = rid_blk(r.rowid);
                places[2 * n + 1] = rid_slot(r.rowid);
                recs[n] = r.nw;
                fl[n] = r.f;
                n++;
            }
        int32_t tried = n ? rfc_update_heap_rows(g.node, g.store_no, places, recs, fl, n, sts) : 0;
        for (int32_t k = 0; k < tried; k++) b->rows[idx[k]].st = sts[k];
        int last = tried ? sts[tried - 1] : 0;
        if (last > 0 && last != ST_NOT_MAJOR && last != ST_FULL) lm_raise(3, last);
        int32_t from = last == ST_NOT_MAJOR || last == ST_FULL ? tried - 1 : tried;
        for (int32_t k = from; k < n; k++) {
            UpdRow& r = b->rows[idx[k]];
            r.after = update_heap_table_row(t, r.rowid, r.old, r.nw, b->flags);
            r.indexed = true;
        }
    }
    // The index entries of the rows updated where they stand, let by let.
    if (t->indexes) {
        Record** olds = (Record**)mc_alloc_size(b->mem, sizeof(Record*) * (size_t)b->queued);
        Record** nws = (Record**)mc_alloc_size(b->mem, sizeof(Record*) * (size_t)b->queued);
        uint64_t* pos = (uint64_t*)mc_alloc_size(b->mem, sizeof(uint64_t) * (size_t)b->queued);
        int32_t k = 0;
        for (int32_t i = 0; i < b->queued; i++) {
            UpdRow& r = b->rows[i];
            if (r.indexed) continue;
            olds[k] = r.old;
            nws[k] = r.nw;
            pos[k++] = r.rowid.w[0];
        }
        upd_index_rows_batched(t, olds, nws, pos, k, b->mem);
    }
    for (int32_t i = 0; i < b->queued; i++) {
        UpdRow& r = b->rows[i];
        if (captured(t)) modi_send_update(t, r.rowid, r.old, r.nw);
        reg_delay_constraints(t, r.nw, r.old, r.after, 'u');
        if (b->done) b->done(b->done_ctx, r.rowid, r.after);
    }
    upd_batch_drop(b);
}

void upd_batch_drop(UpdBatch* b) {
    if (!b) return;
    b->groups = 0;
    b->queued = 0;
    b->mem->reset(b->mem);
}

namespace {

ROWID update_row(Table* t, ROWID rowid, Record* old, Record* nw, bool check, int flags, UpdBatch* batch) {
    if (!(t->acl_mask & ACL_UPDATE)) lm_raise(3, ERR_NO_UPDATE, t->head.name);
    mark_hash_stale(t);
    bool replaced = false;
    if (check) fire(t, TRIG_UPDATE, TRIG_BEFORE, nw, old, true, replaced);
    bool moves = t->org_kind == ORG_HEAP && parti_moves(t, old, nw);
    // A row the batch queues has its unique keys checked at the flush,
    // after its entries, in the rows' order: checked now, it would find
    // the queued rows before it still holding their old keys (a shift of
    // every key, ID = ID - 1, was refused with 13001).
    Major m{};
    bool queues = false;
    if (batch && !moves && t->org_kind == ORG_HEAP) {
        check_rowid_owner(t, rowid);
        m = find_major(rid_gsto(rowid));
        queues = !m.store;
    }
    // A row changed at once follows the queued rows before it, as row by
    // row: its checks then see them changed.
    if (batch && !queues) upd_batch_flush(batch);
    if (check) {
        if (queues)
            check_update_constraints_but_keys(t, nw, old);
        else
            check_row_constraints(t, nw, old, 'u');
    }
    try_update_blob(t, old, nw, flags, t->lob_num && moves);
    if (t->org_kind != ORG_HEAP && t->org_kind != ORG_INDEX) lm_raise(3, ERR_NO_POSITION);
    if (queues) {
        int32_t gi = 0;
        while (gi < batch->groups &&
               (batch->group[gi].node != m.node || batch->group[gi].store_no != m.store_no))
            gi++;
        if ((gi == batch->groups && gi == UPD_BATCH_GROUPS) || batch->queued == UPD_BATCH_QUEUE) {
            upd_batch_flush(batch);
            gi = 0;
        }
        if (gi == batch->groups) batch->group[batch->groups++] = UpdGroup{m.node, m.store_no, 0};
        int f = flags;
        if (t->compress_level > 0) f |= 0x8;
        if (check_update_record(t, nw)) f |= 0x1;
        UpdRow& r = batch->rows[batch->queued];
        r = UpdRow{rowid, rowid, copy_record_cells(batch->mem, old), copy_record_cells(batch->mem, nw), f, 0, false};
        batch->of_group[batch->queued++] = gi;
        if (++batch->group[gi].n >= UPD_BATCH_ROWS) upd_batch_flush(batch);
        return upd_queued_rowid();
    }
    ROWID after = t->org_kind == ORG_HEAP ? update_heap_table_row(t, rowid, old, nw, flags)
                                          : update_iot_table_row(t, rowid, old, nw, flags);
    if (captured(t)) modi_send_update(t, rowid, old, nw);
    reg_delay_constraints(t, nw, old, after, 'u');
    fire(t, TRIG_UPDATE, TRIG_AFTER, nw, old, check, replaced);
    return after;
}

}  // namespace

namespace {

// The heap delete of a row whose major copy is where m says, looked for
// again while its store moves (1132), as delete_table_row deletes one.
int delete_at_major(uint32_t g, Major m, const ROWID& rowid, int flags) {
    int st = 0;
    for (int attempts = MAX_MOVE_TRIES;;) {
        if (m.store) {
            st = delete_heap_row(m.store, rid_blk(rowid), rid_slot(rowid), flags);
        } else {
            if (!rfc_delete_heap_row) lm_raise(3, ERR_NO_MAJOR_COPY);
            st = rfc_delete_heap_row(m.node, m.store_no, rid_blk(rowid), rid_slot(rowid), flags);
        }
        if (st != ST_NOT_MAJOR) break;
        if (--attempts == 0) lm_raise(3, ERR_NOT_MAJOR);
        moved_pause();
        reget_gstore(g);
        m = find_major(g);
    }
    return st;
}

// What follows a heap row's delete (status st): positive raised; done, its
// index entries, the temporary table's count and change capture; then the
// foreign keys that reference it and the after triggers.
void after_heap_delete(Table* t, const ROWID& rowid, Record* row, int st, bool replaced) {
    if (st > 0) lm_raise(3, st);
    if (st == 0) {
        del_index_rows(t, row, rowid.w[0]);
        if (t->temp_type != TEMP_NONE && t->record_num > 0) t->record_num--;
        if (captured(t)) modi_send_delete(t, rowid, row);
    }
    delete_row_constraints(t, row);
    fire(t, TRIG_DELETE, TRIG_AFTER, nullptr, row, false, replaced);
}

int delete_row(Table* t, ROWID rowid, Record* row, int flags, DelBatch* batch);

}  // namespace

int delete_table_row(Table* t, ROWID rowid, Record* row, int flags) { return delete_row(t, rowid, row, flags, nullptr); }

// ---- the batched deletes of one statement ----
//
// Rows whose major copy lies on another node wait in a group per (node,
// store), sent as one multi-row call at DEL_BATCH_ROWS rows and at the
// statement's flush. The call deletes them in order and stops after a row
// that answers 1132 (that row and the rest are then deleted one by one,
// their store looked for again) or a positive status (raised). Then, in
// the order the rows came, what follows each row's delete (index entries,
// capture, the foreign keys that reference the row) and the caller's done
// call with its status.

namespace {

enum { DEL_BATCH_ROWS = 500, DEL_BATCH_GROUPS = 16 };

struct DelRow {
    ROWID rowid;
    Record* row;
    uint32_t g;
    int32_t st;
};

struct DelGroup {
    uint16_t node;
    uint32_t store_no;
    int32_t n;
    int32_t first;  // its rows' entries in the batch's order
};

}  // namespace

struct DelBatch {
    Table* t;
    int flags;
    MemCtx* mem;  // the queued rows' values, reset after a flush
    DelDoneFn done;
    void* done_ctx;
    int32_t groups;
    DelGroup group[DEL_BATCH_GROUPS];
    int32_t queued;
    DelRow rows[DEL_BATCH_GROUPS * 64];
    int32_t of_group[DEL_BATCH_GROUPS * 64];
};

DelBatch* del_batch_open(Table* t, int flags, DelDoneFn done, void* done_ctx) {
    if (!rfc_delete_heap_rows || t->org_kind != ORG_HEAP || t->temp_type != TEMP_NONE || t->triggers || t->lls_pid)
        return nullptr;
    // A row that other rows reference acts on them (cascades, restricts)
    // as it goes: such tables delete row by row.
    for (List* l = t->constraints; l; l = l->next)
        if (((Constraint*)l->datum.ptr)->kind == CONS_FKEY) return nullptr;
    DelBatch* b = (DelBatch*)mc_alloc_size(curr_mem(), sizeof(DelBatch));
    memset(b, 0, sizeof(DelBatch));
    b->t = t;
    b->flags = flags;
    b->mem = create_bin_mem(curr_mem(), 64 << 10, false, 0);
    b->done = done;
    b->done_ctx = done_ctx;
    return b;
}

int delete_table_row_batched(DelBatch* b, ROWID rowid, Record* row) {
    return delete_row(b->t, rowid, row, b->flags, b);
}

void del_batch_flush(DelBatch* b) {
    if (!b || !b->queued) return;
    Table* t = b->t;
    short places[2 * RFC_DELETE_ROWS_MAX];
    int sts[RFC_DELETE_ROWS_MAX];
    int32_t idx[RFC_DELETE_ROWS_MAX];
    for (int32_t gi = 0; gi < b->groups; gi++) {
        DelGroup& g = b->group[gi];
        int32_t n = 0;
        for (int32_t i = 0; i < b->queued; i++)
            if (b->of_group[i] == gi) {
                idx[n] = i;
                places[2 * n] = rid_blk(b->rows[i].rowid);
                places[2 * n + 1] = rid_slot(b->rows[i].rowid);
                n++;
            }
        int32_t tried = n ? rfc_delete_heap_rows(g.node, g.store_no, places, n, b->flags, sts) : 0;
        for (int32_t k = 0; k < tried; k++) b->rows[idx[k]].st = sts[k];
        if (tried && sts[tried - 1] > 0 && sts[tried - 1] != ST_NOT_MAJOR) lm_raise(3, sts[tried - 1]);
        // A row its store's move stopped, and those after it: one by one.
        int32_t from = tried && sts[tried - 1] == ST_NOT_MAJOR ? tried - 1 : tried;
        for (int32_t k = from; k < n; k++) {
            DelRow& r = b->rows[idx[k]];
            r.st = delete_at_major(r.g, find_major(r.g), r.rowid, b->flags);
        }
    }
    for (int32_t i = 0; i < b->queued; i++) {
        DelRow& r = b->rows[i];
        after_heap_delete(t, r.rowid, r.row, r.st, false);
        if (b->done) b->done(b->done_ctx, r.st);
    }
    del_batch_drop(b);
}

void del_batch_drop(DelBatch* b) {
    if (!b) return;
    b->groups = 0;
    b->queued = 0;
    b->mem->reset(b->mem);
}

namespace {

Record* copy_values(MemCtx* mem, Record* rec) {
    Record* c = make_record(mem, rec->col_num);
    LMVar* from = rec_cells(rec);
    LMVar* to = rec_cells(c);
    for (int i = 0; i < rec->col_num; i++) CopyVar(mem, &to[i], &from[i]);
    return c;
}

int delete_row(Table* t, ROWID rowid, Record* row, int flags, DelBatch* batch) {
    if (!(t->acl_mask & ACL_DELETE)) lm_raise(3, ERR_NO_DELETE, t->head.name);
    mark_hash_stale(t);
    bool replaced = false;
    fire(t, TRIG_DELETE, TRIG_BEFORE, nullptr, row, false, replaced);
    int st = 0;
    if (!replaced) {
        // Harmless when absent: a program without the catalogue has no labelled table.
        if (t->lls_pid && dbc_security_label) {
            int64_t mine = dbc_security_label();
            LMVar* c = rec_cells(row);
            for (int i = 0; i < row->col_num && i < t->field_num; i++) {
                if (!t->fields[i].label_pid) continue;
                int64_t v = 0;
                if (!var_is_null(&c[i])) memcpy(&v, var_data(&c[i]), c[i].len < 8 ? c[i].len : 8);
                if (var_is_null(&c[i]) || v != mine) lm_raise(3, ERR_LABEL_DELETE);
            }
        }
        if (t->org_kind == ORG_INDEX) {
            st = delete_iot_table_row(t, rowid, flags);
            if (st > 0) lm_raise(3, st);
            if (t->temp_type != TEMP_NONE && t->record_num > 0) t->record_num--;
            if (captured(t)) modi_send_delete(t, rowid, row);
            delete_row_constraints(t, row);
            fire(t, TRIG_DELETE, TRIG_AFTER, nullptr, row, false, replaced);
            return st;
        }
        if (t->org_kind != ORG_HEAP) lm_raise(3, ERR_NO_POSITION);
        uint32_t g = rid_gsto(rowid);
        check_rowid_owner(t, rowid);
        Major m = find_major(g);
        if (batch && !m.store) {
            int32_t gi = 0;
            while (gi < batch->groups &&
                   (batch->group[gi].node != m.node || batch->group[gi].store_no != m.store_no))
                gi++;
            if ((gi == batch->groups && gi == DEL_BATCH_GROUPS) ||
                batch->queued == DEL_BATCH_GROUPS * 64) {
                del_batch_flush(batch);
                gi = 0;
            }
            if (gi == batch->groups) {
                batch->group[gi] = DelGroup{m.node, m.store_no, 0, batch->queued};
                batch->groups++;
            }
            DelRow& r = batch->rows[batch->queued];
            r = DelRow{rowid, copy_values(batch->mem, row), g, 0};
            batch->of_group[batch->queued++] = gi;
            if (++batch->group[gi].n >= DEL_BATCH_ROWS) del_batch_flush(batch);
            return DEL_QUEUED;
        }
        st = delete_at_major(g, m, rowid, flags);
    }
    if (!replaced) {
        after_heap_delete(t, rowid, row, st, replaced);
        return st;
    }
    delete_row_constraints(t, row);
    fire(t, TRIG_DELETE, TRIG_AFTER, nullptr, row, false, replaced);
    return st;
}

}  // namespace

// ---- the row lock of a change by ROWID ----

namespace {

enum { ERR_TRANS_SERIAL = 372, ERR_ROW_LOCK_WAIT = 874 };

inline uint32_t get24(const uint8_t* p) { return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]; }

}  // namespace

uint32_t row_lock_owner(const Row* row) { return get24(row->prefix + 14); }

void set_row_lock_owner(Row* row, uint32_t owner) {
    uint8_t* p = row->prefix + 14;
    p[0] = (uint8_t)(owner >> 16);
    p[1] = (uint8_t)(owner >> 8);
    p[2] = (uint8_t)owner;
}

bool row_lock_busy(const Row* row, uint32_t me) {
    uint32_t owner = row_lock_owner(row);
    if (!owner || owner == me || !act_trans_masks || !act_mask_test(owner)) return false;
    return owner != get24(row->prefix + 11) || (tx_model && tx_model->is_active_trans_g(row_tid(row)));
}

Row* live_slot_row(Block* b, short slot) {
    if (slot >= b->tup_num) return nullptr;
    uint32_t entry = *blk_slot(b, slot);
    if ((entry & (SLOT_OVERFLOW | SLOT_DELETED)) || blk_tup_len(b, slot) <= 0) return nullptr;
    return (Row*)blk_tup(b, slot);
}

int lock_heap_row_at(Store* s, short blk, short slot, uint32_t* prior) {
    TransCtl* ctl = curr_trans();
    uint32_t me = ctl ? (uint32_t)(ctl->l_tid & 0xFFFFFF) : 0;
    for (;;) {
        // Held until the transaction ends, as a locking scan holds it: the
        // row's stamp needs it.
        take_lock(store_lock_id(s->store_no), LK_IX);
        if (store_state(s) != COPY_MAJOR) return ST_NOT_MAJOR;
        if (blk < 0 || blk > s->hot_blk_no || slot < 0) return 0;
        Buffer* buf = lock_store_blk(s, blk, LOCK_X);
        uint32_t owner;
        {
            BlkHold hold(buf, 2);
            Row* row = live_slot_row((Block*)buf->frame, slot);
            if (!row) return 0;
            owner = row_lock_owner(row);
            bool deleted = row_flags(row) & ROW_DELETED;
            if (prior) *prior = owner;
            if (me && owner == me) return deleted ? 0 : 1;
            if (!row_lock_busy(row, me)) {
                // Above read committed a row a transaction the snapshot
                // does not see wrote cannot be changed.
                if (ctl && ctl->iso_level > 1 && tx_model && !tx_model->is_visible_trans(row_tid(row)))
                    lm_raise(3, ERR_TRANS_SERIAL);
                if (deleted) return 0;
                set_row_lock_owner(row, me);
                return 1;
            }
        }
        // Another active transaction holds the row: wait for it to end
        // (the statement's WAIT clause or the session's lock time-out),
        // then look again.
        if (wait_unlock(row_lock_id(owner), thd_lock_timeout()) == LOCK_REFUSED) lm_raise(3, ERR_ROW_LOCK_WAIT);
    }
}

void unlock_heap_row_at(Store* s, short blk, short slot, uint32_t prior) {
    TransCtl* ctl = curr_trans();
    uint32_t me = ctl ? (uint32_t)(ctl->l_tid & 0xFFFFFF) : 0;
    if (!me || prior == me) return;
    if (blk < 0 || blk > s->hot_blk_no || slot < 0) return;
    Buffer* buf = lock_store_blk(s, blk, LOCK_X);
    BlkHold hold(buf, 2);
    Row* row = live_slot_row((Block*)buf->frame, slot);
    if (!row) return;
    // Only the stamp this transaction put there goes; the row was not
    // written, so the one before it is the row's as it stands.
    if (row_lock_owner(row) == me) set_row_lock_owner(row, prior);
}

bool lock_table_row(Table* t, const ROWID& rowid, uint32_t* prior) {
    if (rowid.w[0] == ~0ull) lm_raise(3, ERR_NULL_ROWID);
    if (t->org_kind != ORG_HEAP) lm_raise(3, ERR_NO_SUPPORT);
    check_rowid_owner(t, rowid);
    uint32_t g = rid_gsto(rowid);
    Major m = find_major(g);
    short blk = rid_blk(rowid), slot = rid_slot(rowid);
    for (int attempt = 1;; attempt++) {
        // The lock is a stamp in the row where its major copy lies, put
        // there under this transaction (its proxy on that node).
        int st;
        if (m.store) {
            st = lock_heap_row_at(m.store, blk, slot, prior);
        } else {
            if (!rfc_lock_heap_row) lm_raise(3, ERR_NO_SUPPORT);
            st = rfc_lock_heap_row(m.node, m.store_no, blk, slot, prior);
        }
        if (st != ST_NOT_MAJOR) return st == 1;
        // The store moves: look for its major copy again, as a change does.
        if (attempt >= MAX_MOVE_TRIES) lm_raise(3, ERR_NOT_MAJOR);
        moved_pause();
        reget_gstore(g);
        m = find_major(g);
    }
}

void unlock_table_row(Table* t, const ROWID& rowid, uint32_t prior) {
    if (t->org_kind != ORG_HEAP) return;
    Major m = find_major(rid_gsto(rowid));
    if (m.store) {
        unlock_heap_row_at(m.store, rid_blk(rowid), rid_slot(rowid), prior);
    } else if (rfc_unlock_heap_row) {
        rfc_unlock_heap_row(m.node, m.store_no, rid_blk(rowid), rid_slot(rowid), prior);
    }
}
