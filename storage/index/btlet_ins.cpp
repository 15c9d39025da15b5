// B-tree let insert and page split.
//
// A split runs in two phases under the store's X lock:
//   plan:    lock the root, every parent that changes and every new page,
//            compute each level's split point and separator, and check that
//            every row will fit and that no new page passes P - 1;
//   execute: send the message (major copy only), then change the pages,
//            building the redo records; register them as one group, give
//            every held page the group's position and release them.
// An error in the plan releases every page held (the leaf included) and
// changes nothing: no page is half made and no message has gone out.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/btlet_int.h"
#include "storage/index/let_form.h"
#include "storage/store_int.h"
#include "transaction/lock.h"

namespace {

enum { MAX_HELD = 128 };

// One page split of the plan: page a (held in buf) takes row r at slot b;
// rows k onward move to the new page np. sep is the separator for np.
struct Level {
    int16_t a;
    Buffer* buf;
    const char* r;
    int rlen;
    int b;
    int k;
    int16_t np;
    Buffer* nbuf;
    void* sep;
};

struct Split {
    const LetForm* f;
    Store* s;
    int n;
    Buffer* root = nullptr;
    Buffer* held[MAX_HELD];
    int nheld = 0;
    Level lv[48];
    int nlv = 0;
    // The end of the walk: the separator goes into page q at slot qs (q
    // held in qbuf); with root_split the root divides into pages l and rr.
    int16_t q = -1;
    Buffer* qbuf = nullptr;
    int qs = 0;
    void* qsep = nullptr;
    bool root_split = false;
    int16_t l = 0, rr = 0;
    Buffer *lbuf = nullptr, *rbuf = nullptr;
    int rk = 0;
    int taken = 0;
    XGroupItem* items = nullptr;
    XGroupItem* tail = nullptr;

    void hold(Buffer* b) {
        if (nheld >= MAX_HELD) {
            unlock_buff(b, 1, false);
            release_all(false);
            bt_page_error(s, 0);
        }
        held[nheld++] = b;
    }
    void release_all(bool changed) {
        for (int i = 0; i < nheld; i++) unlock_buff(held[i], 1, changed);
        nheld = 0;
    }
    // A page beyond those in use: locked as new, checked against P - 1.
    int16_t take_page(Buffer*& buf) {
        int32_t p = s->hot_blk_no + 1 + taken;
        if (p > bt_pages() - 1) fail(p);
        try {
            buf = bt_lock_page(s, p, LOCK_X, LBF_NEW);
        } catch (...) {
            release_all(false);
            throw;
        }
        hold(buf);
        taken++;
        return (int16_t)p;
    }
    [[noreturn]] void fail(int32_t page) {
        release_all(false);
        bt_page_error(s, page);
    }
    void add(uint8_t* rec) {
        if (store_is_tmp(s)) {
            mc_free(rec);
            return;
        }
        XGroupItem* it = (XGroupItem*)mc_alloc0(curr_mem(), sizeof(XGroupItem));
        it->body = rec;
        if (tail)
            tail->next = it;
        else
            items = it;
        tail = it;
    }
    void free_items() {
        for (XGroupItem* i = items; i;) {
            XGroupItem* nx = i->next;
            mc_free(i->body);
            mc_free(i);
            i = nx;
        }
        items = tail = nullptr;
    }
};

// Bytes used by rows [from, to) of a page, slots included.
int used_of(Block* b, int from, int to) {
    int u = 0;
    for (int i = from; i < to; i++) u += blk_tup_len(b, i) + 4;
    return u;
}

// Whether a row of rlen bytes fits a page whose rows take used bytes.
bool fits(int used, int rlen) { return g_blk_size - 24 - used - 4 >= rlen; }

// The split point of a page about to take a row at slot b, kept away from
// a split that would leave one side without rows.
int plan_point(Block* b, int bslot) {
    int cnt = b->tup_num;
    int k = bt_split_point(b);
    if (k < 1) k = 1;
    if (k >= cnt && bslot < cnt) k = cnt - 1;
    return k;
}

void plan(Split& sp, VStack& path, int16_t page, int slot, Buffer* leaf, const char* row, int rlen) {
    Store* s = sp.s;
    sp.hold(leaf);
    Buffer* root = nullptr;
    if (page != 0) {
        try {
            root = bt_lock_page(s, 0, LOCK_X);
        } catch (...) {
            sp.release_all(false);
            throw;
        }
        sp.hold(root);
    } else {
        root = leaf;
    }
    sp.root = root;
    int16_t a = page;
    Buffer* abuf = leaf;
    const char* r = row;
    int b = slot;
    bool leaf_level = true;
    for (;;) {
        if (sp.nlv >= 48) sp.fail(a);
        Block* ab = bt_blk(abuf);
        int cnt = ab->tup_num;
        if (cnt < 1 || b < 0 || b > cnt) sp.fail(a);
        Level& L = sp.lv[sp.nlv++];
        L.a = a;
        L.buf = abuf;
        L.r = r;
        L.rlen = leaf_level ? sp.f->leaf_len(r) : sp.f->nl_len(r);
        L.b = b;
        L.k = plan_point(ab, b);
        bool into_a = b < L.k;
        int used = into_a ? used_of(ab, 0, L.k) : used_of(ab, L.k, cnt);
        if (!fits(used, L.rlen)) sp.fail(a);
        L.np = sp.take_page(L.nbuf);
        const char* first = (b == L.k) ? r : blk_tup(ab, L.k);
        L.sep = leaf_level ? sp.f->make_sep(first, L.np, sp.n) : let_copy_nlrow(*sp.f, first, L.np);
        int slen = sp.f->nl_len(L.sep);
        int32_t q, qs;
        if (!path.pop(q, qs) || q < 0) sp.fail(a);
        if (q == 0) {
            Block* rb = bt_blk(root);
            if (rb->free_size > slen + 4) {
                sp.q = 0;
                sp.qbuf = root;
                sp.qs = qs + 1;
                sp.qsep = L.sep;
                return;
            }
            // The root divides into two new pages and becomes their parent.
            int rcnt = rb->tup_num, rs = qs + 1;
            if (rcnt < 2 || rs > rcnt) sp.fail(0);
            sp.root_split = true;
            sp.qs = rs;
            sp.qsep = L.sep;
            sp.rk = plan_point(rb, rs);
            int rused = rs < sp.rk ? used_of(rb, 0, sp.rk) : used_of(rb, sp.rk, rcnt);
            if (!fits(rused, slen)) sp.fail(0);
            sp.l = sp.take_page(sp.lbuf);
            sp.rr = sp.take_page(sp.rbuf);
            return;
        }
        Buffer* qbuf;
        try {
            qbuf = bt_lock_page(s, q, LOCK_X);
        } catch (...) {
            sp.release_all(false);
            throw;
        }
        sp.hold(qbuf);
        Block* qb = bt_blk(qbuf);
        int qk = bt_kind(qb);
        if (qk != sp.f->node && qk != sp.f->node_of_leaves) sp.fail(q);
        if (qb->free_size > slen + 4) {
            sp.q = (int16_t)q;
            sp.qbuf = qbuf;
            sp.qs = qs + 1;
            sp.qsep = L.sep;
            return;
        }
        a = (int16_t)q;
        abuf = qbuf;
        r = (const char*)L.sep;
        b = qs + 1;
        leaf_level = false;
    }
}

// Inserts a row into a page with its record 42.
void put_row(Split& sp, Buffer* buf, int16_t page, int slot, const void* row, int len) {
    Block* b = bt_blk(buf);
    uint64_t c = bt_stamp(sp.s, b);
    sp.add(let_rec_insert(*sp.f, c, sp.s->store_no, page, (int16_t)slot, row, len));
    blk_insert_nth_tup_i(b, slot, row, len);
}

void execute(Split& sp) {
    Store* s = sp.s;
    char* copy = (char*)mc_alloc(curr_mem(), (uint32_t)g_blk_size);
    for (int i = 0; i < sp.nlv; i++) {
        Level& L = sp.lv[i];
        Block* ab = bt_blk(L.buf);
        memcpy(copy, ab, (size_t)g_blk_size);
        Block* old = (Block*)copy;
        int16_t old_next = bt_next(ab);
        bt_keep_rows(ab, L.k, L.np);
        uint64_t c = bt_stamp(s, ab);
        sp.add(bt_rec_split1(c, s->store_no, L.a, L.np, (int16_t)L.k, sp.f->x_split1));

        Block* nb = bt_blk(L.nbuf);
        blk_init_slotted(nb, bt_kind(old));
        nb->encryptor_id = s->encry_id;
        bt_next(nb) = old_next;
        for (int j = L.k; j < old->tup_num; j++) blk_insert_tup(nb, blk_tup(old, j), (short)blk_tup_len(old, j));
        c = bt_stamp(s, nb);
        sp.add(bt_rec_image(c, s->store_no, L.np, nb, sp.f->x_image));

        if (L.b < L.k)
            put_row(sp, L.buf, L.a, L.b, L.r, L.rlen);
        else
            put_row(sp, L.nbuf, L.np, L.b - L.k, L.r, L.rlen);
    }
    mc_free(copy);
    int slen = sp.f->nl_len(sp.qsep);
    if (!sp.root_split) {
        put_row(sp, sp.qbuf, sp.q, sp.qs, sp.qsep, slen);
    } else {
        Block* rb = bt_blk(sp.root);
        Block* lb = bt_blk(sp.lbuf);
        Block* rtb = bt_blk(sp.rbuf);
        int kind = bt_kind(rb);
        blk_init_slotted(lb, kind);
        blk_init_slotted(rtb, kind);
        lb->encryptor_id = rtb->encryptor_id = s->encry_id;
        bt_next(lb) = sp.rr;
        bt_next(rtb) = 0;
        for (int j = 0; j < sp.rk; j++) blk_insert_tup(lb, blk_tup(rb, j), (short)blk_tup_len(rb, j));
        uint64_t c = bt_stamp(s, lb);
        sp.add(bt_rec_image(c, s->store_no, sp.l, lb, sp.f->x_image));
        for (int j = sp.rk; j < rb->tup_num; j++) blk_insert_tup(rtb, blk_tup(rb, j), (short)blk_tup_len(rb, j));
        c = bt_stamp(s, rtb);
        sp.add(bt_rec_image(c, s->store_no, sp.rr, rtb, sp.f->x_image));
        if (sp.qs < sp.rk)
            put_row(sp, sp.lbuf, sp.l, sp.qs, sp.qsep, slen);
        else
            put_row(sp, sp.rbuf, sp.rr, sp.qs - sp.rk, sp.qsep, slen);
        void* x = let_copy_nlrow(*sp.f, blk_tup(lb, 0), sp.l);
        void* y = let_copy_nlrow(*sp.f, blk_tup(rtb, 0), sp.rr);
        int xl = sp.f->nl_len(x), yl = sp.f->nl_len(y);
        uint64_t root_c = rb->change_no;
        blk_init_slotted(rb, sp.f->node);
        rb->encryptor_id = s->encry_id;
        rb->change_no = root_c;
        bt_next(rb) = -1;
        c = bt_stamp(s, rb);
        blk_insert_tup(rb, x, (short)xl);
        blk_insert_tup(rb, y, (short)yl);
        sp.add(let_rec_root(*sp.f, c, s->store_no, x, xl, y, yl));
        mc_free(x);
        mc_free(y);
    }
    s->hot_blk_no = (int16_t)(s->hot_blk_no + sp.taken);
    save_store_ctl(s, !store_is_tmp(s), false);
    uint64_t pos = sp.items ? reg_xgroup(sp.items) : 0;
    for (int i = 0; i < sp.nheld; i++) sp.held[i]->redo_pos = pos;
}

}  // namespace

void let_split_insert(const LetForm& f, Store* s, VStack& path, int16_t page, int16_t slot, Buffer* leaf,
                      const void* row, int n, void (*before_change)(void*), void* ctx) {
    int rlen = f.leaf_len(row);
    Split sp;
    sp.f = &f;
    sp.s = s;
    sp.n = n;
    VStack rest = path;
    plan(sp, rest, page, slot, leaf, (const char*)row, rlen);
    // Every page is held and checked: the copies hear of the split now.
    if (before_change) {
        try {
            before_change(ctx);
        } catch (...) {
            sp.release_all(false);
            throw;
        }
    }
    try {
        execute(sp);
    } catch (...) {
        sp.free_items();
        for (int i = 0; i < sp.nlv; i++) mc_free(sp.lv[i].sep);
        sp.release_all(true);
        throw;
    }
    sp.free_items();
    for (int i = 0; i < sp.nlv; i++) mc_free(sp.lv[i].sep);
    sp.release_all(true);
}

namespace {
struct BtSplitMsg {
    Store* s;
    VStack* path;
    int16_t page, slot;
    BtLRow* row;
    int n;
};
void send_bt_split(void* ctx) {
    BtSplitMsg* m = (BtSplitMsg*)ctx;
    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
    if (store_state(m->s) == COPY_MAJOR && sync_btlet_split_insert)
        sync_btlet_split_insert(m->s, *m->path, m->page, m->slot, m->row, m->n);
}
}  // namespace

void btlet_split_insert(Store* s, VStack& path, int16_t page, int16_t slot, Buffer* leaf, BtLRow* row, int n) {
    BtSplitMsg m{s, &path, page, slot, row, n};
    let_split_insert(bt_form, s, path, page, slot, leaf, row, n, send_bt_split, &m);
}

// Inserts row at slot of a leaf that has room: message, change number and
// record under the operation mutex, then the row.
static void insert_in_leaf(Store* s, Buffer* buf, int16_t page, int16_t slot, BtLRow* row, int len) {
    Block* b = bt_blk(buf);
    {
        SpinGuard g(bt_op_mutex(s->store_no));
        // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
        if (sync_btlet_insert) sync_btlet_insert(s, page, slot, row);
        uint64_t c = bt_stamp(s, b);
        if (!store_is_tmp(s)) buf->redo_pos = xlog_reg_btlet_insert(c, s->store_no, page, slot, row, len);
    }
    blk_insert_nth_tup_i(b, slot, row, len);
}

// The entries before the row going into slot at of a leaf that carry its
// key (BtPrior): read back from slot at - 1 to the first lower row. An entry
// with the row's own position ends the look unknown, as does the leaf's
// first slot reached with the key (the run may go on in the leaf before)
// or the let's minimum row (an earlier let may end with the key).
static void read_prior(Block* b, int at, BtLRow* row, uint16_t* kt, uint8_t n, BtPrior* prior) {
    KView rv = lview(row);
    int64_t own = rd64(row);
    prior->num = 0;
    for (int i = at - 1; i >= 0; i--) {
        if (!bt_slot_used(b, i)) continue;
        const char* r = bt_row(b, i);
        KView v = lview(r);
        if (v.is_min()) return;
        int c = bt_cmp_views(rv, v, kt, n);
        if (c > 0) {
            prior->known = true;
            return;
        }
        if (c < 0) return;  // out of order: not ours to judge here
        int64_t p = rd64(r);
        if (p == own) return;
        if (p == 0 || p == -1) continue;
        if (prior->num >= BtPrior::MAX) return;
        prior->pos[prior->num++] = p;
    }
}

namespace {
// The let's store lock for one entry's insertion: IX beside the lock table
// while no strong holder or request of the store is about (lock_ix_fast;
// the insertion into a leaf with room waits for no lock meanwhile), from
// the table otherwise; take() (the X of a split) asks the table, after
// drop() gave the IX back. (Absent with the lock table, in a program
// without transactions: the table's way then.)
struct LetLock {
    uint64_t id;
    int32_t mode = 0;
    bool fast = false;
    explicit LetLock(uint32_t store_no) : id(store_lock_id(store_no)) {
        fast = lock_ix_fast && lock_ix_fast(id);
        if (!fast) take_lock(id, LOCK_IX);
        mode = LOCK_IX;
    }
    void take(int32_t m) {
        take_lock(id, m);
        mode = m;
    }
    void drop() {
        if (fast)
            unlock_ix_fast(id);
        else if (mode)
            drop_lock(id, mode);
        fast = false;
        mode = 0;
    }
    ~LetLock() { drop(); }
    LetLock(const LetLock&) = delete;
    LetLock& operator=(const LetLock&) = delete;
};
}  // namespace

int btlet_insert(Store* s, BtLRow* row, uint16_t* key_types, uint8_t n) {
    return btlet_insert_prior(s, row, key_types, n, nullptr);
}

int btlet_insert_prior(Store* s, BtLRow* row, uint16_t* key_types, uint8_t n, BtPrior* prior,
                       const BtLeafHint* hint) {
    if (prior) {
        prior->known = false;
        prior->num = 0;
    }
    bt_wait_barrier();
    int len = std::abs((int)rd16((char*)row + 8));
    LetLock lk(s->store_no);
    if (store_state(s) != COPY_MAJOR) return BT_NOT_MAJOR;
    if (s->mirror_flags & MIR_FULL) return BT_FULL;
    VStack path;
    path.clear();
    int32_t page = -1, at = 0;
    Buffer* leaf = nullptr;
    if (hint && hint->store_no == s->store_no) {
        leaf = find_insert_page_at(s, row, key_types, n, hint->page, at, hint->slot);
        if (leaf) page = hint->page;
    }
    if (!leaf) {
        leaf = find_insert_page(s, row, key_types, n, &path);
        path.pop(page, at);
    }
    // The row goes into the leaf when it has room; the leaf is released
    // either way.
    auto insert_if_room = [&]() {
        if (bt_blk(leaf)->free_size <= len + 4) return false;
        try {
            // Slots 0 .. at stay as they are: read before the change.
            if (prior) read_prior(bt_blk(leaf), at + 1, row, key_types, n, prior);
            insert_in_leaf(s, leaf, (int16_t)page, (int16_t)(at + 1), row, len);
        } catch (...) {
            unlock_buff(leaf, 1, true);
            throw;
        }
        unlock_buff(leaf, 1, true);
        return true;
    };
    if (insert_if_room()) return BT_OK;
    unlock_buff(leaf, 1, false);
    lk.drop();
    lk.take(LOCK_X);
    if (store_state(s) != COPY_MAJOR) return BT_NOT_MAJOR;
    path.clear();
    leaf = find_insert_page(s, row, key_types, n, &path);
    path.pop(page, at);
    if (insert_if_room()) return BT_OK;
    if (s->hot_blk_no < bt_pages() - 10) {
        btlet_split_insert(s, path, (int16_t)page, (int16_t)(at + 1), leaf, row, n);
        return BT_OK;
    }
    unlock_buff(leaf, 1, false);
    s->mirror_flags |= MIR_FULL;
    return BT_FULL;
}
