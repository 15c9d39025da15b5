// Table row insertion: permission, before triggers, the constraint pass
// (with the replace and ignore flags), value checks, LOB columns, the
// global store chosen (the slot's chain tail or its hot-spot ring) and the
// row placed on the node of the store's major copy, index entries, change
// capture, the temporary table's counter, deferred checks and the after
// triggers.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "capture/modi.h"
#include "catalog/cons_check.h"
#include "catalog/constraint.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "memory/xvector.h"
#include "procedural/pl_objects.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/heap.h"
#include "storage/index/btidx.h"
#include "storage/row.h"
#include "storage/rows/rows_int.h"
#include "storage/lob.h"
#include "storage/rows/iot_table.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"
#include "runtime/err_names.h"

namespace {

// Deletes the rows that conflict with rec on the table's unique keys (flag
// 0x100). Each row is read first and deleted through the table level with
// its own values, so its own index entries go, the foreign keys that
// reference it act, and triggers and change capture see the delete.
void replace_conflicts(Table* t, Record* rec, int flags) {
    clear_thd_error();
    XVector1K<long long> pos;
    for (List* l = t->constraints; l; l = l->next) {
        Constraint* c = (Constraint*)l->datum.ptr;
        // The B-tree conflict search is linked with the server; a program without the index unit has no unique
        // index to search.
        if (c->enable && !c->deferred && c->kind == CONS_UKEY && get_uk_conflict_rowid)
            get_uk_conflict_rowid(c, rec, pos);
    }
    for (int i = 0; i < pos.count; i++) {
        ROWID r{{(uint64_t)pos[i], 0}};
        Record* old = load_table_ai_row(t, r);
        if (!old) continue;  // gone already (a position listed twice)
        delete_table_row(t, r, old, flags & ~(INS_REPLACE | INS_IGNORE));
    }
    pos.clear();
}

void fire(Table* t, int event, int timing, Record* nw, Record* old, bool& replaced) {
    if (!try_run_trigger) {
        if (t->triggers) lm_raise(3, ERR_NO_SUPPORT);  // a trigger the program cannot run
        return;
    }
    if (try_run_trigger(t, TRIG_ROW, event, timing, nw, old, false, nullptr)) replaced = true;
}

}  // namespace

namespace {

// A batched row that fails before its index entries are in (a check of
// the pass at entry upto, its values, its store): the rows queued before
// it go first, whose own failures come first in the statement's order,
// then the unique checks the pass left to the row's entries that stand
// before the failing one; only then is the row's own error raised.
[[noreturn]] void settle_then_rethrow(InsBatch* batch, Table* t, Record* rec, Constraint* upto) {
    // An error of the flush itself (of rows before this one) stands.
    if (ins_batch_failed(batch)) throw;
    ErrSlot saved;
    clear_thd_error();
    ins_batch_flush(batch);
    check_deferred_keys(t, rec, upto);
    saved.restore();
    throw;
}

// A single row's failure before its index entries are in, when its unique
// keys are left to its entries: the keys of the entries before upto (every
// one when null) are checked first, so that a duplicate is still reported
// ahead of the later checks, as the pass in list order reports it.
[[noreturn]] void keys_then_rethrow(Table* t, Record* rec, Constraint* upto) {
    ErrSlot saved;
    clear_thd_error();
    check_deferred_keys(t, rec, upto);
    saved.restore();
    throw;
}

// A single row of a heap table leaves its unique keys to its B-tree
// entries (ukey_checked_after): each entry counts the rows with its key
// off the leaf it is written into, so a look-up beforehand would be a
// second descent of the index for every row. Replacing and ignoring need
// the conflict before the store; INS_NO_UK_CHECK writes entries unchecked.
bool keys_after_store(Table* t, int flags) {
    return t->org_kind == ORG_HEAP && t->indexes && !(flags & (INS_REPLACE | INS_IGNORE | INS_NO_UK_CHECK));
}

ROWID insert_row(Table* t, Record* rec, int flags, InsBatch* batch) {
    if (!(t->acl_mask & ACL_INSERT)) lm_raise(3, ERR_NO_INSERT, t->head.name);
    mark_hash_stale(t);
    bool replaced = false;
    fire(t, TRIG_INSERT, TRIG_BEFORE, rec, nullptr, replaced);
    // A batch whose index entries wait for its flush checks unique keys
    // there, after each entry (ins_batch_checks_keys).
    bool defer = batch && ins_batch_checks_keys(batch);
    bool after = !batch && keys_after_store(t, flags);
    Constraint* at = nullptr;
    try {
        if (defer || after)
            check_insert_constraints_but_keys(t, rec, &at);
        else
            check_row_constraints(t, rec, nullptr, 'i');
    } catch (LMEx1& e) {
        if (defer) settle_then_rethrow(batch, t, rec, at);
        if (after) keys_then_rethrow(t, rec, at);
        if (e.idx == ERR_DUP_VAL_ON_INDEX && (flags & INS_REPLACE)) {
            replace_conflicts(t, rec, flags);
        } else if (flags & INS_IGNORE) {
            clear_thd_error();
            return ignored_rowid();
        } else {
            throw;
        }
    }
    ROWID out = null_rowid();
    if (!replaced) {
        if (defer) {
            try {
                check_insert_record(t, rec);
                try_insert_blob(t, rec, flags);
                out = insert_heap_table_batched(batch, rec);
            } catch (LMEx1&) {
                settle_then_rethrow(batch, t, rec, nullptr);
            }
            if (is_queued(out)) return out;
            if (captured(t)) modi_send_insert(t, out, rec);
        } else {
            try {
                check_insert_record(t, rec);
                try_insert_blob(t, rec, flags);
            } catch (LMEx1&) {
                if (after) keys_then_rethrow(t, rec, nullptr);
                throw;
            }
            if (t->org_kind == ORG_HEAP || t->org_kind == ORG_INDEX) {
                if (batch)
                    out = insert_heap_table_batched(batch, rec);
                else
                    out = t->org_kind == ORG_HEAP ? insert_heap_table(t, rec, flags) : insert_iot_table(t, rec, flags);
                // A queued row's capture and deferred checks come with its
                // ROWID, at the batch's flush.
                if (is_queued(out)) return out;
                if (captured(t)) modi_send_insert(t, out, rec);
            }
        }
        if (t->temp_type != TEMP_NONE) t->record_num++;
        // Deferred checks of the row stored; a row a trigger stood in for
        // has none to check (its ROWID names no row).
        if (out.w[0] != ~0ull) reg_delay_constraints(t, rec, nullptr, out, 'i');
    }
    fire(t, TRIG_INSERT, TRIG_AFTER, rec, nullptr, replaced);
    return out;
}

}  // namespace

ROWID insert_table_row(Table* t, Record* rec, int flags) { return insert_row(t, rec, flags, nullptr); }

// The batch was opened for this table (heap, not temporary, no triggers),
// with the statement's flags.
ROWID insert_table_row_batched(InsBatch* b, Record* rec) { return insert_row(ins_batch_table(b), rec, ins_batch_flags(b), b); }
