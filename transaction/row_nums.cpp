// The transaction's per-store row counts (row_nums) through the life of a
// transaction: a command's counts go to the slot of the savepoint level it
// ran at when it ends; a savepoint release folds the levels above into the
// level below; a rollback to a savepoint or of a command turns the rows
// inserted since into deleted rows of the level; commit adds the net change
// to each store's row count (record 77) and rollback counts every inserted
// row as a deleted one.
//
// A commit's counters move before its rows are visible: each store it
// moved counts as landing (a slot of store numbers, raised before the
// counter changes) until the transaction's end (row_nums_landed). A count
// that read the counter and then finds no landing mark read only commits
// whose rows every later read sees.
//
// An iotlet split moves a transaction's counts of the rows it copied into
// the upper half (row_nums_move) as moved counts of that half, and takes
// them off the lower half's; they belong to no level, since the level that
// counted a row is not known where the split sees it. A rollback of a
// command or to a savepoint takes a level's changes back from the store
// that counted them; when it undoes the change of a row a split moved, the
// undo gives the moved share back (row_nums_unmove), so each store counts
// the rows it holds.
#include <cstdint>
#include <cstring>

#include "memory/memctx.h"
#include "storage/heap.h"
#include "storage/store.h"
#include "storage/store_int.h"
#include "transaction/trans.h"

namespace {

// The slots of level k, grown (zeroed) in the transaction's memory.
void grow(TransCtl* ctl, StoRowNum* e, int k) {
    if (k < e->lvl_num) return;
    int n = e->lvl_num ? e->lvl_num : 8;
    while (n <= k) n *= 2;
    auto more = [&](int32_t* old) {
        int32_t* p = (int32_t*)mc_alloc0(&ctl->mem.head, (uint32_t)(sizeof(int32_t) * (size_t)n));
        if (old) {
            memcpy(p, old, sizeof(int32_t) * (size_t)e->lvl_num);
            mc_free(old);
        }
        return p;
    };
    e->lvl_ins = more(e->lvl_ins);
    e->lvl_del = more(e->lvl_del);
    e->lvl_num = n;
}

inline int32_t ins_at(StoRowNum* e, int k) { return k < e->lvl_num ? e->lvl_ins[k] : 0; }
inline int32_t del_at(StoRowNum* e, int k) { return k < e->lvl_num ? e->lvl_del[k] : 0; }

inline StoRowNum* first(TransCtl* ctl) { return (StoRowNum*)ctl->row_nums; }

// Commits landing per slot of store numbers (store_no % LANDING_SLOTS).
enum { LANDING_SLOTS = 1024 };
int32_t landing[LANDING_SLOTS];

// A store's deleted-row count after a change: an estimate (the rows a
// split moved are counted as the split saw them, and the undo of a moved
// row's delete mark gives back a share the split may not have moved), so
// it never goes below none.
inline int32_t deleted_after(int32_t now, int32_t change) {
    int64_t d = (int64_t)now + change;
    return d < 0 ? 0 : d > INT32_MAX ? INT32_MAX : (int32_t)d;
}

}  // namespace

void row_nums_end_cmd(TransCtl* ctl) {
    SpinGuard g(trans_op_mutex(ctl));
    int k = ctl->savepoint_level;
    for (StoRowNum* e = first(ctl); e; e = e->next) {
        if (!e->ins_num && !e->del_num) continue;
        grow(ctl, e, k);
        e->lvl_ins[k] += e->ins_num;
        e->lvl_del[k] += e->del_num;
        e->ins_num = e->del_num = 0;
    }
}

void row_nums_undo_cmd(TransCtl* ctl) {
    SpinGuard g(trans_op_mutex(ctl));
    int k = ctl->savepoint_level;
    for (StoRowNum* e = first(ctl); e; e = e->next) {
        if (e->ins_num) {
            grow(ctl, e, k);
            e->lvl_ins[k] += e->ins_num;
            e->lvl_del[k] += e->ins_num;
        }
        e->ins_num = e->del_num = 0;
    }
}

void row_nums_release(TransCtl* ctl, int to, int old) {
    SpinGuard g(trans_op_mutex(ctl));
    if (to < 0) to = 0;
    for (StoRowNum* e = first(ctl); e; e = e->next) {
        grow(ctl, e, to);
        int32_t ins = e->ins_num, del = e->del_num;
        e->ins_num = e->del_num = 0;
        for (int j = to + 1; j <= old && j < e->lvl_num; j++) {
            ins += e->lvl_ins[j];
            del += e->lvl_del[j];
            e->lvl_ins[j] = e->lvl_del[j] = 0;
        }
        e->lvl_ins[to] += ins;
        e->lvl_del[to] += del;
    }
}

void row_nums_rollback_to(TransCtl* ctl, int k, int old) {
    SpinGuard g(trans_op_mutex(ctl));
    if (k < 0) k = 0;
    for (StoRowNum* e = first(ctl); e; e = e->next) {
        grow(ctl, e, k);
        int32_t total = e->ins_num;
        e->ins_num = e->del_num = 0;
        for (int j = old; j > k; j--) {
            if (j >= e->lvl_num) continue;
            total += e->lvl_ins[j];
            e->lvl_ins[j] = e->lvl_del[j] = 0;
        }
        e->lvl_ins[k] += total;
        e->lvl_del[k] = e->lvl_ins[k];
    }
}

int32_t row_nums_change(TransCtl* ctl, StoRowNum* e, int32_t* deleted) {
    int32_t change = e->ins_num - e->del_num + e->moved_ins - e->moved_del, del = e->del_num + e->moved_del;
    for (int j = 0; j <= ctl->savepoint_level; j++) {
        change += ins_at(e, j) - del_at(e, j);
        del += del_at(e, j);
    }
    if (deleted) *deleted = del;
    return change;
}

// The list, taken off the transaction under its operation mutex: an
// iotlet split moves the counts still on it (row_nums_move), never those
// a commit or rollback is applying.
static StoRowNum* detach(TransCtl* ctl, bool rollback) {
    SpinGuard g(trans_op_mutex(ctl));
    StoRowNum* list = first(ctl);
    ctl->row_nums = nullptr;
    ctl->row_nums_undoing = rollback;
    return list;
}

void row_nums_commit(TransCtl* ctl) {
    for (StoRowNum* e = detach(ctl, false); e; e = e->next) {
        int32_t del;
        int32_t change = row_nums_change(ctl, e, &del);
        e->ins_num = e->del_num = 0;
        if (!row_num_store_holds(e)) continue;
        Store* s = e->store;
        if (change && !store_is_tmp(s)) {
            // Landing before the counter moves: a reader that sees the new
            // count then sees the mark (the release store below, its
            // acquire load in get_store_rownum).
            e->landing_no = s->store_no;
            __atomic_add_fetch(&landing[s->store_no % LANDING_SLOTS], 1, __ATOMIC_SEQ_CST);
            e->landing_next = (StoRowNum*)ctl->row_nums_landing;
            ctl->row_nums_landing = e;
        }
        SpinGuard g(store_chg_mutex(s->store_no));
        __atomic_store_n(&s->row_num, s->row_num + change, __ATOMIC_RELEASE);
        s->del_num = deleted_after(s->del_num, del);
        if (store_is_tmp(s)) continue;
        save_store_ctl(s, false, false);
        xlog_reg_row_num(ctl->l_tid, s->store_no, s->row_num, change);
    }
}

void row_nums_landed(TransCtl* ctl) {
    StoRowNum* e = (StoRowNum*)ctl->row_nums_landing;
    ctl->row_nums_landing = nullptr;
    for (; e; e = e->landing_next) __atomic_sub_fetch(&landing[e->landing_no % LANDING_SLOTS], 1, __ATOMIC_SEQ_CST);
}

bool row_count_landing(uint32_t store_no) {
    return __atomic_load_n(&landing[store_no % LANDING_SLOTS], __ATOMIC_SEQ_CST) != 0;
}

bool row_nums_defer(TransCtl* ctl) {
    SpinGuard g(trans_op_mutex(ctl));
    if (ctl->no_begin_rec) return false;
    for (StoRowNum* e = first(ctl); e; e = e->next)
        if (store_is_tmp(e->store)) return false;
    return true;
}

void row_nums_rollback(TransCtl* ctl) {
    for (StoRowNum* e = detach(ctl, true); e; e = e->next) {
        int32_t ins = e->ins_num + e->moved_ins;
        for (int j = 0; j <= ctl->savepoint_level; j++) ins += ins_at(e, j);
        e->ins_num = e->del_num = 0;
        if (!ins || !row_num_store_holds(e)) continue;
        Store* s = e->store;
        SpinGuard g(store_chg_mutex(s->store_no));
        s->del_num = deleted_after(s->del_num, ins);
        if (!store_is_tmp(s)) save_store_ctl(s, false, false);
    }
}

namespace {

// The transaction's counts of store s, made (empty) when it has none.
StoRowNum* node_of(TransCtl* ctl, Store* s) {
    StoRowNum* u = first(ctl);
    while (u && !(u->store == s && u->gsto_no == s->gsto_no)) u = u->next;
    if (u) return u;
    u = (StoRowNum*)mc_alloc0(&ctl->mem.head, sizeof(StoRowNum));
    u->store = s;
    u->gsto_no = s->gsto_no;
    u->next = first(ctl);
    ctl->row_nums = u;
    return u;
}

}  // namespace

int row_nums_move(TransCtl* ctl, uint64_t tid, Store* from, Store* lower, Store* upper, int32_t ins, int32_t del) {
    SpinGuard g(trans_op_mutex(ctl));
    if (ctl->l_tid != tid) return ROWS_AS_THEY_STAND;
    StoRowNum* e = first(ctl);
    // The old store is no longer the major copy: its global store tells
    // its counts from those of an earlier store at the same address.
    while (e && !(e->store == from && e->gsto_no == from->gsto_no)) e = e->next;
    if (!e) return !first(ctl) && ctl->row_nums_undoing ? ROWS_AS_BEFORE : ROWS_AS_THEY_STAND;
    e->store = lower;
    e->gsto_no = lower->gsto_no;
    if (!ins && !del) return ROWS_MOVED;
    e->moved_ins -= ins;
    e->moved_del -= del;
    StoRowNum* u = node_of(ctl, upper);
    u->moved_ins += ins;
    u->moved_del += del;
    return ROWS_MOVED;
}

void row_nums_unmove(TransCtl* ctl, uint32_t from, Store* to, int32_t ins, int32_t del) {
    if (!ctl) return;
    SpinGuard g(trans_op_mutex(ctl));
    // The counts of global store from: those of its major copy, else those
    // left on a copy that is no longer one (a split of it is copying its
    // rows, and moves these counts to its lower half once it holds this
    // mutex, so they must carry the change too).
    StoRowNum* e = nullptr;
    for (StoRowNum* x = first(ctl); x; x = x->next)
        if (x->gsto_no == from && (!e || row_num_store_live(x))) {
            e = x;
            if (row_num_store_live(x)) break;
        }
    if (!e) return;  // detached by a commit or rollback, or never counted
    // Made before either count changes: a failure leaves both as they were.
    StoRowNum* u = node_of(ctl, to);
    e->moved_ins += ins;
    e->moved_del += del;
    u->moved_ins -= ins;
    u->moved_del -= del;
}

// ---- record 77 ----

int redo_set_row_num(void* rec) {
    XRowNum r;
    memcpy(&r, rec, sizeof r);
    if (Store* s = get_store(r.store_id)) {
        s->row_num = r.rows;
        save_store_ctl(s, false, false);
    }
    return 1;
}

int undo_set_row_num(void* item) {
    XRowNum r;
    memcpy(&r, item, sizeof r);
    if (Store* s = get_store(r.store_id)) {
        s->row_num -= r.change;
        save_store_ctl(s, false, false);
    }
    return 1;
}
