// R-tree indexes at index level: the leaf entry of a table row (the
// bounding box of its geometric value and its row position), the insert
// with its retries, the delete deferred to the transaction's commit (at
// once for temporary tables), the let table of a partition and the
// row-by-row build.
//
// The let table and its loading are the other kinds' (btidx_let.cpp); a
// let record is the let's gstore and the box of its root. Boxes are not
// ordered, so an insert goes to the slot's last let and a search or a
// delete reads every let of the slot. A row whose value is NULL has no
// entry. A let whose chunk is full answers 47; the let is then split (its
// subtrees divided between it and a new let after it, split_rtlet), and
// the insert routes again (at most 100 splits for one insert, error 47
// after that).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>
#include <unistd.h>

#include "catalog/table.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/ext.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet.h"
#include "storage/index/btlet_int.h"
#include "storage/index/idx_kinds.h"
#include "storage/index/rtlet.h"
#include "storage/row.h"
#include "storage/store.h"
#include "storage/store_int.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/geometry/geo.h"

namespace {

enum { MAX_EXTENDS = 100 };  // splits for one insert

// The entry of a row, or false when its value is NULL. A value whose box
// is open on an axis (a line) spans that whole axis.
bool make_entry(Index* ix, Record* rec, long long rowpos, RtLRow& out) {
    int col = ix->keys[0].col_no;
    if (col < 0 || col >= rec->col_num) lm_raise(3, ERR_IDX_DATA, RT_LENT);
    LMVar* v = &rec_cells(rec)[col];
    if (var_is_null(v)) return false;
    int type = ix->keys[0].type_id;
    if (!type && ix->table && col < ix->table->field_num) type = ix->table->fields[col].type->type_id;
    BOX b;
    if (!geo_bound_box((TypeID)type, v, &b)) lm_raise(3, ERR_IDX_DATA, RT_LENT);
    const double kMax = 1.7976931348623157e308;
    if (!(b.low.x <= b.high.x)) {
        b.low.x = -kMax;
        b.high.x = kMax;
    }
    if (!(b.low.y <= b.high.y)) {
        b.low.y = -kMax;
        b.high.y = kMax;
    }
    out.r = Rect{b.low.x, b.low.y, b.high.x, b.high.y};
    out.rowpos = rowpos;
    return true;
}

// Splits the full let: on this node for a temporary table's index, else
// from the master side, which does nothing when another insert split the
// let first (its version moved on).
void split_full_let(Index* ix, int slot, uint32_t full, unsigned version) {
    if (is_tmp_index(ix)) {
        split_tmp_let(nullptr, ix, slot, full);
        return;
    }
    LetTab* t = &ix->let_tabs[slot];
    // The master of the let's group splits it; on another node through
    // its call (99).
    ask_master_split(full, [&](uint16_t m) {
        if (m == my_node_id) {
            sys_split_rtlet(ix->db_id, ix->table_id, ix->index_id, slot, t->head_gsto, full, version,
                            ix->copy_num);
            return true;
        }
        if (!rfc_sys_split_rtlet) lm_raise(3, ERR_NO_SUPPORT);
        return rfc_sys_split_rtlet(m, ix->db_id, ix->table_id, ix->index_id, slot, t->head_gsto, full, version,
                                   ix->copy_num);
    });
}

void insert_entry(Index* ix, int slot, const RtLRow& e) {
    int tries = 0, extended = 0;
    bool refresh = false;
    for (;;) {
        unsigned gstore = 0, version = 0;
        Tablet t = route_rtlet(ix, slot, gstore, version, refresh);
        int r = t.node == my_node_id ? rtlet_insert(let_major_store(t), &e)
                : rfc_rtlet_insert   ? rfc_rtlet_insert(t.node, t.store, &e)
                                     : remote_let_refused(refresh);
        if (r == BT_OK) return;
        if (r == BT_FULL) {
            if (++extended > MAX_EXTENDS) lm_raise(3, ERR_DISK_SPACE);
            split_full_let(ix, slot, gstore, version);
            refresh = false;
            continue;
        }
        if (r == BT_NOT_MAJOR) {
            retry_after_not_major(tries);
            refresh = true;
            continue;
        }
        lm_raise(3, r);
    }
}

// Waits until the split of the let whose gstore is gsto is over (the
// master holds that gstore's lock in X from before the copy until the new
// lets are announced and saved), then reads the gstore's copies afresh.
void wait_split(uint32_t gsto) {
    uint64_t id = gsto_lock_id(gsto);
    take_lock(id, LOCK_S);
    drop_lock(id, LOCK_S);
    reget_gstore(gsto);
}

// Removes the entry from whichever let of the slot holds it, on the node of
// each let's major copy (call 85 elsewhere). A let that was split away (47
// from it) is waited for and the lets are read again, at most MAX_EXTENDS
// times: here on the let's gstore lock, which the split holds until its
// new lets are announced; on another node, whose split this node cannot
// wait on, after a pause.
void delete_entry(Index* ix, int slot, const RtLRow& e) {
    int tries = 0, splits = 0;
    for (;;) {
        XVector<Tablet> lets;
        pick_rtlets(ix, slot, 0, nullptr, lets, 0);
        bool moved = false, split_there = false;
        uint32_t split_gsto = 0;
        for (int32_t i = 0; i < lets.count && !moved && !split_gsto && !split_there; i++) {
            Store* s = lets[i].node == my_node_id ? let_major_store(lets[i]) : nullptr;
            int r = s                  ? rtlet_delete(s, &e)
                    : rfc_rtlet_delete ? rfc_rtlet_delete(lets[i].node, lets[i].store, &e)
                                       : BT_NOT_MAJOR;
            if (r == BT_OK) return;
            if (r == BT_NOT_MAJOR) moved = true;
            if (r == BT_FULL) {
                if (s)
                    split_gsto = s->gsto_no;
                else
                    split_there = true;
            }
        }
        if (split_gsto || split_there) {
            if (++splits > MAX_EXTENDS) lm_raise(3, 1132);
            if (split_gsto)
                wait_split(split_gsto);
            else
                usleep(50000);
            continue;
        }
        if (!moved) return;
        retry_after_not_major(tries);
    }
}

struct DelItem {
    Index* index;
    int slot;
    Key* parti_key;  // a local index of an auto-partitioned table: the row's partition key
    RtLRow e;
};
bool auto_parti(Index* ix) { return ix->table && ix->table->auto_parti_type; }
bool partitioned(Index* ix) { return ix->parti.parti_type != 0 && ix->parti.parti_num > 1; }
void del_in_slot(Index* ix, int slot, void* e) { delete_entry(ix, slot, *(RtLRow*)e); }

// A let's record, made on the node of its store (op 58 elsewhere).
void* rt_info(uint16_t node, uint32_t store, int) {
    if (node == my_node_id) return get_rtlet_info(node, store);
    if (!rfc_get_rtlet_info) lm_raise(3, ERR_NO_SUPPORT);
    return rfc_get_rtlet_info(node, store);
}

}  // namespace

void insert_rtidx(Index* ix, Record* rec, long long rowpos) {
    RtLRow e;
    if (!make_entry(ix, rec, rowpos, e)) return;
    insert_entry(ix, idx_slot_of(ix, rec), e);
}

void delay_del_rtidx(void* data, bool) {
    DelItem* item = (DelItem*)data;
    if (!item || !item->index) return;
    if (item->parti_key)
        idx_run_in_parti(item->index, item->parti_key, item->slot, del_in_slot, &item->e);
    else
        delete_entry(item->index, item->slot, item->e);
}

void delete_rtidx(Index* ix, Record* rec, long long rowpos) {
    RtLRow e;
    if (!make_entry(ix, rec, rowpos, e)) return;
    TransCtl* ctl = curr_trans();
    if (is_tmp_index(ix) || !ctl) {
        delete_entry(ix, 0, e);
        return;
    }
    int slot = partitioned(ix) && !auto_parti(ix) ? idx_slot_of(ix, rec) : 0;
    MemCtx* mem = &ctl->mem.head;
    DelItem* item;
    {
        SpinGuard g(trans_op_mutex(ctl));
        item = (DelItem*)mc_alloc0(mem, sizeof(DelItem));
        item->index = ix;
        item->slot = slot;
        item->e = e;
        if (auto_parti(ix) && ix->is_local) item->parti_key = idx_parti_key_of(ix, rec, mem);
    }
    on_cmd_idx_delay(delay_del_rtidx, item);
}

bool open_rtidx_parti(Index* ix, int32_t slot, uint32_t head) { return open_let_parti(ix, slot, head, rt_info, "rtidx"); }

void build_rtree_index(Index* ix, Table* t, bool, int32_t, int32_t) { build_idx_row_by_row(ix, t, insert_rtidx); }
