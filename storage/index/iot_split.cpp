// The iotlet split: when an iotlet's chunk is full, the master of its group
// moves the first half of its leaves into new copy stores of the same
// global store and the second half into a new global store chained after
// it, and the partition's let table gains an entry for the new iotlet.
//
// Steps on the master (sys_split_iotlet): head IX (cluster-wide), group IX,
// iotlet X; a request whose split count moved on changes nothing; the
// successor record (split count + 1, new copy stores) and the new global
// store are made; the data split fills them; the let table learns of the
// new iotlet; the new record, then the successor are saved; the old copy
// stores are dropped with a delay.
//
// The data split (split_iotlet) holds the iotlet's allocation lock in X for
// its whole run, so no row of the iotlet changes while it is copied. Rows
// are copied byte for byte, whole leaves at a time, into leaves filled to
// about two thirds; the branch levels are then built above the leaf chain
// (iotlet_rebuild_nlblks). The new let entry is the key of the first row of
// the upper half, which is what get_iotlet_info reads back after a restart.
//
// Rows of running transactions move as they stand: their writer, row lock
// owner and before-image position are bytes of the row, so readers find
// the same versions through the undo log, and the transactions' undo items
// name the iotlet by its global store, which the lower half keeps and
// after which the upper half is chained, so a rollback finds each row by
// its record id wherever the split put it (iot_redo.cpp), never in the old
// store, whose number is reused once it is dropped. Each half counts its
// live rows: every running transaction's (the splitter's and the others')
// as they were before it, its counts of the old store going with its rows
// to the halves' major copies (row_nums_move), so each half's count is
// right at its commit and at its rollback; a transaction whose commit is
// applying its counts has its rows counted as they stand, one whose
// rollback is, as they were before it.
//
// One node: both halves are local and built in place. The remote forms
// belong to the node transport.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet_int.h"
#include "storage/index/iot.h"
#include "storage/index/iot_int.h"
#include "storage/store_int.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

uint64_t alloc_lock_id(uint32_t store_no) { return 0x7000000000000000ull | store_no; }

// The next block of a store being built, counted into its control record.
int16_t take_block(Store* s) {
    if (s->hot_blk_no + 1 > iot_blocks() - 1) bt_page_error(s, s->hot_blk_no + 1);
    s->hot_blk_no = (int16_t)(s->hot_blk_no + 1);
    save_store_ctl(s, !store_is_tmp(s), false);
    return s->hot_blk_no;
}

Buffer* fresh_page(Store* s, int16_t blk, int type) {
    Buffer* buf = bt_lock_page(s, blk, LOCK_X, LBF_NEW);
    Block* b = bt_blk(buf);
    memset(b, 0, (size_t)g_blk_size);
    iot_init_page(b, type, s->encry_id, -1);
    return buf;
}

// A finished page: its whole image logged (a temporary store logs nothing)
// and the page released as changed.
void finish_page(Store* s, Buffer* buf, int16_t blk) {
    if (!store_is_tmp(s)) buf->redo_pos = xlog_reg_copy_blk(s->store_no, blk, bt_blk(buf));
    unlock_buff(buf, 1, true);
}

int sep_len(const BtNLRow* sep) { return std::abs((int)rd16((const char*)sep + 2)); }

// Fills an emptied store with rows in key order, leaf after leaf from
// block 0, then builds its branch levels.
struct IotBuild {
    Store* s = nullptr;
    Buffer* buf = nullptr;
    int16_t blk = -1;
    void open(Store* store) {
        s = store;
        s->hot_blk_no = -1;
        s->root_blk_no = -1;
        s->ov_blk_no = -1;
        s->lsn = 1;
        // Harmless absent: only a program without the replica sync lacks it, and an index-organised store keeps one copy in every program (the one-copy rule, storage/store.h: its kind is not among gstore_synced_kinds while its split across nodes is missing), so there is none to send the change to.
        if (sync_store_ctl) sync_store_ctl(s);
        save_store_ctl(s, !store_is_tmp(s), false);
        bt_wait_barrier();
        blk = take_block(s);
        buf = fresh_page(s, blk, IOT_LEAF);
    }
    void put(const void* row, int len) {
        Block* b = bt_blk(buf);
        if ((b->free_size < g_blk_size / 3 || b->free_size < len + 8) && b->tup_num > 0) {
            int16_t nb = take_block(s);
            bt_next(b) = nb;
            finish_page(s, buf, blk);
            buf = nullptr;
            bt_wait_barrier();
            blk = nb;
            buf = fresh_page(s, blk, IOT_LEAF);
            b = bt_blk(buf);
        }
        blk_insert_tup(b, row, (short)len);
    }
    void close(const uint16_t* kt, int n) {
        finish_page(s, buf, blk);
        buf = nullptr;
        iotlet_rebuild_nlblks(s, kt, n);
    }
    ~IotBuild() {
        if (buf) unlock_buff(buf, 1, true);
    }
};

// The local stores of every live copy of a global store (major and plain
// copies, in copy order); a copy on another node is the node transport's
// (19067), a record without a major copy is being switched (847).
int copy_stores(const GStore& g, Store** out) {
    int n = 0;
    bool major = false;
    for (int i = 0; i < 3; i++) {
        int st = gs_state(g, i);
        if (st != COPY_MAJOR && st != COPY_COPY) continue;
        if (!g.node_ids[i] || !g.store_nos[i]) continue;
        if (g.node_ids[i] != my_node_id) lm_raise(3, ERR_NO_SUPPORT);
        major |= st == COPY_MAJOR;
        out[n++] = bt_store_or_raise(g.store_nos[i]);
    }
    if (!major) lm_raise(3, ERR_STORE_SWITCHING);
    return n;
}

// Whether the version of a row before its writer's changes is a live row.
bool live_before_writer(const BRow* r) {
    LMVar v{};
    SetData(&v, (const char*)r, (uint32_t)brow_len(r));
    uint64_t version = 0;
    int rc = iot_window_version(&v, 0, ~0ull, version);
    bool live = rc == 1 ? !brow_deleted((const BRow*)var_data(&v)) : rc < 0 && !brow_deleted(r);
    ReleaseVar(&v);
    return live;
}

// One running transaction's rows in one half: live before it and live now,
// and those it inserted (live now, not before) and delete-marked (live
// before, not now).
struct WriterRows {
    uint64_t tid = 0;
    int32_t before = 0, now = 0, ins = 0, del = 0;
};

// The rows of one half: tuples, live rows of ended writers (neither the
// minimum row nor delete-marked), and the rows of each running writer,
// which count as they were before it while its own counts of the old store
// go with them (as they stand once those counts are being applied).
struct HalfCount {
    uint32_t rows = 0;
    int32_t live = 0;
    std::vector<WriterRows> writers;
    WriterRows& of(uint64_t tid) {
        for (WriterRows& w : writers)
            if (w.tid == tid) return w;
        writers.push_back(WriterRows{});
        writers.back().tid = tid;
        return writers.back();
    }
};

bool running_writer(uint64_t w, uint64_t mine) {
    if (mine && w == mine) return true;
    return w > 1 && tx_model && tx_model->is_active_trans && tx_model->is_active_trans(w);
}

// Copies every tuple of leaf p into the build, counting them; the next leaf.
int16_t copy_leaf(Store* s, int16_t p, IotBuild& to, HalfCount& hc, uint64_t mine) {
    std::vector<std::string> running;
    int16_t next;
    {
        Buffer* held = bt_lock_page(s, p, LOCK_S);
        BlkHold hold(held, 1);
        Block* b = bt_blk(held);
        if (iot_kind(b) != IOT_LEAF) bt_page_error(s, p);
        for (int i = 0; i < b->tup_num; i++) {
            BRow* r = iot_slot_row(b, i);
            if (!r) continue;
            to.put(r, blk_tup_len(b, i));
            hc.rows++;
            if (brow_is_min(r)) continue;
            if (running_writer(brow_writer(r), mine))
                running.emplace_back((const char*)r, (size_t)brow_len(r));
            else if (!brow_deleted(r))
                hc.live++;
        }
        next = bt_next(b);
    }
    // The undo reads come after the leaf's latch is let go.
    for (const std::string& img : running) {
        const BRow* r = (const BRow*)img.data();
        bool before = live_before_writer(r), now = !brow_deleted(r);
        WriterRows& w = hc.of(brow_writer(r));
        w.before += before;
        w.now += now;
        if (now && !before) w.ins++;
        if (before && !now) w.del++;
    }
    return next;
}

// The tuples on the iotlet's leaves.
uint32_t count_tuples(Store* s) {
    uint32_t n = 0;
    auto look = [](void* a, Block* b, int16_t) {
        *(uint32_t*)a += b->tup_num;
        return false;
    };
    iot_each_leaf(s, look, &n);
    return n;
}

struct LocalLock {
    uint64_t id;
    int32_t mode;
    LocalLock(uint64_t i, int32_t m) : id(i), mode(m) { take_lock(id, mode); }
    ~LocalLock() { drop_lock(id, mode); }
};
struct GlobalLock {
    uint64_t id;
    int32_t mode;
    GlobalLock(uint64_t i, int32_t m) : id(i), mode(m) { glock(id, mode, -1); }
    ~GlobalLock() { gunlock(id, mode); }
};

}  // namespace

void iotlet_rebuild_nlblks(Store* s, const uint16_t* kt, int n) {
    (void)kt;
    int tenth = g_blk_size / 10;
    int16_t first = 0;
    bool above_leaves = true;
    for (int level = 0;; level++) {
        if (level > 40) bt_page_error(s, first);
        bt_wait_barrier();
        {
            Buffer* fb = bt_lock_page(s, first, LOCK_X);
            int16_t nx = bt_next(bt_blk(fb));
            unlock_buff(fb, 1, false);
            if (nx <= 0) break;
        }
        int type = above_leaves ? IOT_LOWER : IOT_UPPER;
        int16_t up_first = take_block(s), cur = up_first;
        Buffer* cbuf = fresh_page(s, cur, type);
        Buffer* pbuf = nullptr;
        try {
            int walked = 0;
            for (int16_t p = first; p >= 0;) {
                if (p >= iot_blocks() || ++walked > iot_blocks()) bt_page_error(s, p);
                pbuf = bt_lock_page(s, p, LOCK_S);
                Block* pb = bt_blk(pbuf);
                if (pb->tup_num == 0 || !bt_slot_used(pb, 0)) bt_page_error(s, p);
                BtNLRow* sep = above_leaves ? make_prow((BRow*)blk_tup(pb, 0), p, n)
                                            : make_prow1((BtNLRow*)blk_tup(pb, 0), p);
                CtxFree f{sep};
                int sl = sep_len(sep);
                Block* cb = bt_blk(cbuf);
                if (cb->free_size < sl + tenth && cb->tup_num > 0) {
                    int16_t np = take_block(s);
                    bt_next(cb) = np;
                    finish_page(s, cbuf, cur);
                    cbuf = nullptr;
                    cbuf = fresh_page(s, np, type);
                    cur = np;
                }
                blk_insert_tup(bt_blk(cbuf), sep, (short)sl);
                int16_t nx = bt_next(pb);
                unlock_buff(pbuf, 1, false);
                pbuf = nullptr;
                p = nx > 0 ? nx : (int16_t)-1;
            }
            finish_page(s, cbuf, cur);
            cbuf = nullptr;
        } catch (...) {
            if (pbuf) unlock_buff(pbuf, 1, false);
            if (cbuf) unlock_buff(cbuf, 1, true);
            throw;
        }
        first = up_first;
        above_leaves = false;
    }
    s->root_blk_no = first;
    s->store_flags |= STO_CHANGED;
    s->lsn++;
    // Harmless absent: only a program without the replica sync lacks it, and an index-organised store keeps one copy in every program (the one-copy rule, storage/store.h: its kind is not among gstore_synced_kinds while its split across nodes is missing), so there is none to send the change to.
    if (sync_store_ctl) sync_store_ctl(s);
    save_store_ctl(s, !store_is_tmp(s), false);
}

// Fills dst with the leaves of s from block from up to (not including)
// block stop (-1: to the end of the chain).
static HalfCount fill_half(Store* s, Store* dst, int16_t from, int16_t stop, const uint16_t* kt, int n,
                           uint64_t mine) {
    IotBuild to;
    to.open(dst);
    HalfCount hc;
    int walked = 0;
    for (int16_t p = from; p >= 0 && p != stop;) {
        if (p >= iot_blocks() || ++walked > iot_blocks()) bt_page_error(s, p);
        int16_t nx = copy_leaf(s, p, to, hc, mine);
        p = nx > 0 ? nx : (int16_t)-1;
    }
    if (hc.rows == 0) bt_page_error(s, from);
    // The rows of ended writers for now; split_iotlet adds the running
    // writers' once their counts have moved.
    {
        SpinGuard g(store_chg_mutex(dst->store_no));
        dst->row_num = hc.live;
        dst->del_num = 0;
    }
    to.close(kt, n);
    return hc;
}

// Adds n rows to the count of every copy of a half, saved.
static void add_rows(Store** st, int num, int32_t n) {
    if (!n) return;
    for (int i = 0; i < num; i++) {
        SpinGuard g(store_chg_mutex(st[i]->store_no));
        st[i]->row_num += n;
        save_store_ctl(st[i], false, false);
    }
}

Btlet* split_iotlet(uint16_t, uint32_t store_no, GStore& lower, GStore& upper, int n, const uint16_t* kt) {
    LocalLock alloc(alloc_lock_id(store_no), LK_X);
    Store* s = get_store(store_no);
    if (!s) lm_raise(7, ERR_STORE_SWITCHING);
    if (s->hot_blk_no < 0) bt_page_error(s, 0);
    Store* los[3];
    Store* ups[3];
    int nlo = copy_stores(lower, los), nup = copy_stores(upper, ups);
    uint32_t half = count_tuples(s) / 2;
    TransCtl* ctl = curr_trans();
    uint64_t mine = ctl ? ctl->l_tid : 0;
    // Whole leaves go to the lower half until it holds at least half of the
    // rows; the last leaf always goes to the upper half.
    uint32_t counted = 0;
    int16_t p = 0;
    int walked = 0;
    while (counted < half) {
        if (p >= iot_blocks() || ++walked > iot_blocks()) bt_page_error(s, p);
        Buffer* b = bt_lock_page(s, p, LOCK_S);
        int16_t nx = bt_next(bt_blk(b));
        int tuples = bt_blk(b)->tup_num;
        unlock_buff(b, 1, false);
        if (nx < 1) break;
        counted += (uint32_t)tuples;
        p = nx;
    }
    // One leaf cannot be divided by whole leaves: no split (null), nothing
    // written, and the store is not reported damaged.
    if (p <= 0) return nullptr;
    Btlet* let = nullptr;
    HalfCount lower_rows, upper_rows;
    {
        Buffer* b = bt_lock_page(s, p, LOCK_S);
        BlkHold hold(b, 1);
        BRow* first = iot_slot_row(bt_blk(b), 0);
        if (!first || brow_is_min(first) || iot_kind(bt_blk(b)) != IOT_LEAF) bt_page_error(s, p);
        let = make_iotlet(first, upper.gsto_no, n);
    }
    try {
        for (int i = 0; i < nlo; i++) lower_rows = fill_half(s, los[i], 0, p, kt, n, mine);
        for (int i = 0; i < nup; i++) upper_rows = fill_half(s, ups[i], p, -1, kt, n, mine);
    } catch (...) {
        mc_free(let);
        throw;
    }
    // Operations that still reach the old store answer 1132 and route again.
    set_store_state(store_no, COPY_COPY);
    // Each running writer's counts of the old store go with its rows: those
    // of its rows now in the upper half to its counts of that half's major
    // copy, the rest to the lower half's, and the halves count its rows as
    // they were before it, so each half is right at its commit and at its
    // rollback, whoever splits. A writer whose commit is applying its
    // counts (they go with the old store) has its rows counted as they
    // stand; one whose rollback took its counts, as they were before it,
    // which is how its undo leaves them.
    auto major_of = [](Store** st, int num) {
        Store* m = st[0];
        for (int i = 0; i < num; i++)
            if (store_state(st[i]) == COPY_MAJOR) m = st[i];
        return m;
    };
    Store* lower_major = major_of(los, nlo);
    Store* upper_major = major_of(ups, nup);
    std::vector<uint64_t> tids;
    for (HalfCount* h : {&lower_rows, &upper_rows})
        for (const WriterRows& w : h->writers)
            if (std::find(tids.begin(), tids.end(), w.tid) == tids.end()) tids.push_back(w.tid);
    int32_t lower_add = 0, upper_add = 0;
    for (uint64_t tid : tids) {
        const WriterRows lo = lower_rows.of(tid), up = upper_rows.of(tid);
        TransCtl* w = tid == mine ? ctl : get_trans_ctl(tid);
        int how = w ? row_nums_move(w, tid, s, lower_major, upper_major, up.ins, up.del) : ROWS_AS_THEY_STAND;
        if (how != ROWS_AS_THEY_STAND) {
            lower_add += lo.before;
            upper_add += up.before;
        } else {
            lower_add += lo.now;
            upper_add += up.now;
        }
    }
    add_rows(los, nlo, lower_add);
    add_rows(ups, nup, upper_add);
    return let;
}


void sys_split_iotlet(int db, int table, int index, int slot, uint32_t head_gstore, uint32_t let_gstore,
                      uint32_t split_count, int copy_count, int n, const uint16_t* kt) {
    GlobalLock head_lk(gsto_lock_id(head_gstore), LOCK_IX);
    LocalLock grp_lk(group_lock_id(gsto_group(let_gstore, master_grp_num > 0 ? master_grp_num : 1)), LOCK_IX);
    LocalLock let_lk(gsto_lock_id(let_gstore), LOCK_X);
    GStore rec{};
    if (!lock_cache_get_gstore(let_gstore, rec)) return;
    // A stale request: the iotlet was split since the caller looked.
    if (gs_copy_num(rec) == 0 || (uint32_t)gs_split_num(rec) != (split_count & 0xF)) return;
    uint16_t node = 0;
    uint32_t store = 0;
    for (int c = 0; c < 3; c++)
        if (gs_state(rec, c) == COPY_MAJOR) {
            node = rec.node_ids[c];
            store = rec.store_nos[c];
            break;
        }
    if (node == 0) lm_raise(3, ERR_STORE_SWITCHING);
    // The data split on another node is the node transport's.
    if (node != my_node_id) lm_raise(3, ERR_NO_SUPPORT);
    if (rec.dup_mask) {
        sys_drop_gstore_dups(rec);
        rec.dup_mask = 0;
    }
    GStore image = rec;
    image.gstore_bits = (uint8_t)((image.gstore_bits & 0x0F) | (((gs_split_num(rec) + 1) & 0xF) << 4));
    sys_create_gstore_copys(image, copy_count, gs_type(rec));
    GStore nw{};
    uint32_t new_no = 0;
    try {
        new_no = sys_create_gstore(rec.node_ids[0], rec.obj_key, head_gstore, copy_count, gs_type(rec), &nw,
                                   rec.encry_id, rec.zone_id & 0x7F);
    } catch (...) {
        sys_delay_drop_gstore_copys(image);
        throw;
    }
    LocalLock new_lk(gsto_lock_id(new_no), LOCK_X);
    lock_cache_get_gstore(new_no, nw);
    Btlet* let = nullptr;
    try {
        let = split_iotlet(node, store, image, nw, n, kt);
    } catch (...) {
        // Nothing of the split is kept: the old store still holds every row.
        set_store_state(store, COPY_MAJOR);
        sys_delay_drop_gstore_copys(image);
        sys_delay_drop_gstore_copys(nw);
        nw.next_no = 0;
        release_gstore_ctls(nw.gsto_no);
        throw;
    }
    // A let of one leaf was not divided: the new stores go and the insert
    // that found it full fails with 47 at once.
    if (!let) {
        set_store_state(store, COPY_MAJOR);
        sys_delay_drop_gstore_copys(image);
        sys_delay_drop_gstore_copys(nw);
        nw.next_no = 0;
        release_gstore_ctls(nw.gsto_no);
        lm_raise(3, ERR_DISK_SPACE);
    }
    nw.next_no = rec.next_no;
    image.next_no = nw.gsto_no;
    nw.lsn++;
    image.lsn++;
    // Every listener, this node included when it caches the table, takes
    // the new let (the organising index's) before the records are saved.
    rnt_split_btlet(db, table, index, slot, let_gstore, let, image, nw);
    sys_save_gstore(nw, false);
    sys_save_gstore(image, false);
    sys_delay_drop_gstore_copys(rec);
    mc_free(let);
}
