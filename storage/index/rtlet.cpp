// R-tree let stores: the page tree of boxes inside one let.
//
// Page layout (one block of the let's chunk): change number at 0, kind in
// the low 7 bits of byte 10 (14 leaf, 16 non-leaf), free bytes at 14,
// entry count at 16, entries packed from byte 24 without slots: leaf
// entries of 40 bytes (box, row position), non-leaf entries of 34 bytes
// (box of everything below, int16 child block). The store control keeps
// the root block (root_blk_no, -1 while the let is empty) and the highest
// block in use (hot_blk_no); pages are never freed, so hot_blk_no only
// rises.
//
// States of a let: EMPTY (root -1) --rtlet_insert, first_leaf--> ONE LEAF
// (the root is a leaf) --split of the root--> TREE (the root is a
// non-leaf page; it grows by one level at each root split).
// Invariants:
//   1. Every page in use satisfies 24 + count * entry size + free bytes =
//      block size, and holds entries of its kind only; a page that does not
//      is error 329, never read further.
//   2. A non-leaf entry's box covers every box below it: an insert enlarges
//      the boxes on its path before the entry lands, a split sets the
//      parent's entry to the old page's new box and adds one for the new
//      page. Deletes never shrink a box (a box may cover more than needed).
//   3. One writer per let: inserts and deletes hold the store lock in X for
//      their whole run, searches hold it in S; pages are latched one at a
//      time, except that a page split holds the pages it changes.
//   4. Every change is stamped with its own change number (the store's
//      counter stepped), written into the page and its redo record, so a
//      replayed record applies exactly when the page is older than it.
//   5. A page split checks every page it will change and takes its new
//      pages before changing any, then logs the page images and the parent
//      changes as one redo group: an error changes nothing.
//   6. With fewer than 10 free pages left an insert that needs a split
//      answers 47 before any change; the index level then splits the let
//      (split_rtlet, below: the subtrees copied into two fresh stores,
//      every page logged whole, the old store left as it was but marked
//      split, MIR_FULL, before its lock is released: from then on until
//      it is dropped it takes no insert and no delete (47), and
//      those go again to the lets that replaced it).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "storage/index/rtlet.h"

#include <cmath>
#include <cstring>

#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "storage/ext.h"
#include "storage/index/btlet.h"
#include "storage/index/btlet_build.h"
#include "storage/index/btlet_int.h"
#include "storage/index/let_form.h"
#include "storage/store_int.h"
#include "transaction/redo.h"

namespace {

// MAX_FANOUT bounds the entries of one page (a 32 KB page holds 963).
enum { MAX_DEPTH = 40, FULL_AT = 39, MAX_FANOUT = 1024 };

int ent_size(int kind) { return kind == RT_LEAF ? RT_LENT : RT_NENT; }
char* ent(Block* b, int i, int es) { return (char*)b + RT_HDR + i * es; }
Rect rect_of(const void* e) {
    Rect r;
    memcpy(&r, e, sizeof r);
    return r;
}
double area(const Rect& r) { return r.xmin < r.xmax && r.ymin < r.ymax ? (r.xmax - r.xmin) * (r.ymax - r.ymin) : 0; }
Rect cover(const Rect& a, const Rect& b) {
    return Rect{a.xmin < b.xmin ? a.xmin : b.xmin, a.ymin < b.ymin ? a.ymin : b.ymin, a.xmax > b.xmax ? a.xmax : b.xmax,
                a.ymax > b.ymax ? a.ymax : b.ymax};
}
Rect inter(const Rect& a, const Rect& b) {
    return Rect{a.xmin > b.xmin ? a.xmin : b.xmin, a.ymin > b.ymin ? a.ymin : b.ymin, a.xmax < b.xmax ? a.xmax : b.xmax,
                a.ymax < b.ymax ? a.ymax : b.ymax};
}
// The area of the smallest cover of both less the area they share.
double pair_cost(const Rect& a, const Rect& b) { return area(cover(a, b)) - area(inter(a, b)); }
bool same_rect(const Rect& a, const Rect& b) { return memcmp(&a, &b, sizeof a) == 0; }

// Invariant 1 for page blk.
void check_hdr(Store* s, int32_t blk, Block* b) {
    int kind = bt_kind(b);
    if (kind != RT_LEAF && kind != RT_NODE) bt_page_error(s, blk);
    if (b->tup_num > MAX_FANOUT || RT_HDR + (int)b->tup_num * ent_size(kind) + (int)b->free_size != g_blk_size)
        bt_page_error(s, blk);
}

void check_blk(Store* s, int32_t blk) {
    if (blk < 0 || blk >= bt_pages() || blk > s->hot_blk_no) bt_page_error(s, blk);
}

// A cleared page of the kind, keeping the encryptor the latch set.
void init_page(Block* b, int kind) {
    uint8_t enc = b->encryptor_id;
    memset(b, 0, (size_t)g_blk_size);
    b->encryptor_id = enc;
    b->blk_kind = (uint8_t)kind;
    b->free_size = (uint16_t)(g_blk_size - RT_HDR);
}

void append(Block* b, const void* e, int es) {
    memcpy(ent(b, b->tup_num, es), e, (size_t)es);
    b->tup_num++;
    b->free_size = (uint16_t)(b->free_size - es);
}

// ---- redo records ----

// The record of one change (type, change number, store, block).
struct RtRec : BtRedo {
    RtRec(uint16_t type, uint64_t c, Store* s, int16_t blk, int len) : BtRedo(type, c, s->store_no, len) {
        wr16(p + 20, blk);
    }
};

uint64_t log_one(Store* s, RtRec& r) { return store_is_tmp(s) ? 0 : reg_redo_item(r.p, r.len); }

// Steps the change counter into the page (temporary stores keep 0 there).
uint64_t stamp(Store* s, Block* b) { return bt_stamp(s, b); }

uint8_t* rec_image(uint64_t c, Store* s, int16_t blk, Block* b) {
    int m = RT_HDR + (int)b->tup_num * ent_size(bt_kind(b));
    RtRec r(60, c, s, blk, m + 28);
    wr16(r.p + 22, (int16_t)m);
    memcpy(r.p + 24, b, (size_t)m);
    return r.detach();
}

// ---- the first leaf ----

// The let's first leaf at blk, holding e.
void first_leaf(Store* s, int32_t blk, const RtLRow* e) {
    Buffer* buf = bt_lock_page(s, blk, LOCK_X, LBF_NEW);
    Block* b = bt_blk(buf);
    init_page(b, RT_LEAF);
    uint64_t c = stamp(s, b);
    RtRec r(55, c, s, (int16_t)blk, 64);
    memcpy(r.p + 22, e, RT_LENT);
    buf->redo_pos = log_one(s, r);
    append(b, e, RT_LENT);
    unlock_buff(buf, 1, true);
    if (s->hot_blk_no < blk) s->hot_blk_no = (int16_t)blk;
    s->root_blk_no = (int16_t)blk;
    save_store_ctl(s, !store_is_tmp(s), false);
}

// ---- descent ----

// The slot of the non-leaf entry the box goes under: the least cost, a
// cost of 0 at once, the first on ties.
int choose(Block* b, const Rect& r) {
    int best = 0;
    double least = 0;
    for (int i = 0; i < b->tup_num; i++) {
        double c = pair_cost(rect_of(ent(b, i, RT_NENT)), r);
        if (c == 0) return i;
        if (i == 0 || c < least) {
            least = c;
            best = i;
        }
    }
    return best;
}

int16_t child_of(Store* s, int32_t blk, Block* b, int slot) {
    int16_t child = rd16(ent(b, slot, RT_NENT) + 32);
    if (child < 0 || child > s->hot_blk_no || child >= bt_pages() || child == blk) bt_page_error(s, blk);
    return child;
}

// Whether the leaf the box would reach has room, reading only (the same
// choices as the insert makes: the store lock keeps the tree still).
bool leaf_has_room(Store* s, const Rect& r) {
    int32_t blk = s->root_blk_no;
    for (int depth = 0; depth < MAX_DEPTH; depth++) {
        check_blk(s, blk);
        Buffer* buf = bt_lock_page(s, blk, LOCK_S);
        Block* b = bt_blk(buf);
        int32_t next;
        try {
            check_hdr(s, blk, b);
            if (bt_kind(b) == RT_LEAF) {
                bool room = b->free_size > FULL_AT;
                unlock_buff(buf, 1, false);
                return room;
            }
            if (b->tup_num == 0) bt_page_error(s, blk);
            next = child_of(s, blk, b, choose(b, r));
        } catch (...) {
            unlock_buff(buf, 1, false);
            throw;
        }
        unlock_buff(buf, 1, false);
        blk = next;
    }
    bt_page_error(s, blk);
}

// ---- page split ----

struct Split {
    Store* s;
    bool log;
    Buffer* held[2 * MAX_DEPTH + 4];
    int16_t held_blk[2 * MAX_DEPTH + 4];
    int nheld = 0;
    uint8_t* recs[4 * MAX_DEPTH + 4];
    int nrecs = 0;
    ~Split() {
        for (int i = 0; i < nrecs; i++) mc_free(recs[i]);
    }
    void hold(Buffer* b, int16_t blk) {
        held[nheld] = b;
        held_blk[nheld++] = blk;
    }
    void release_all(bool changed) {
        for (int i = 0; i < nheld; i++) unlock_buff(held[i], 1, changed);
        nheld = 0;
    }
    void add(RtRec& r) { recs[nrecs++] = r.detach(); }
};

// Divides the n entries of page b plus e (n + 1 entries of es bytes) between
// b and the new page nb; the boxes of both groups come back.
void split_page(Split& sp, int16_t blk, Block* b, const char* e, Block* nb, int16_t nblk, Rect& r1, Rect& r2) {
    int es = ent_size(bt_kind(b));
    int n = b->tup_num;
    char* all = (char*)mc_alloc(curr_mem(), (uint32_t)((n + 1) * es));
    memcpy(all, ent(b, 0, es), (size_t)(n * es));
    memcpy(all + n * es, e, (size_t)es);
    auto at = [&](int i) { return rect_of(all + i * es); };
    int s1 = 0, s2 = 0;
    double best = 0;
    for (int i = 0; i <= n; i++)
        for (int j = i + 1; j <= n; j++) {
            double c = pair_cost(at(i), at(j));
            if (c > best) {
                best = c;
                s1 = i;
                s2 = j;
            }
        }
    // No pair of positive cost (identical or flat boxes): the first and the
    // last entry seed the groups, so both pages get entries.
    if (s1 == s2) s2 = n;
    int kind = bt_kind(b);
    init_page(b, kind);
    r1 = at(s1);
    r2 = at(s2);
    int budget1 = 3 * g_blk_size / 4, budget2 = budget1;
    for (int i = 0; i <= n; i++) {
        const char* x = all + i * es;
        if (i == s1) {
            append(b, x, es);
            continue;
        }
        if (i == s2) {
            append(nb, x, es);
            continue;
        }
        Rect r = at(i);
        Rect c1 = cover(r1, r), c2 = cover(r2, r);
        double g1 = area(c1) - area(r1), g2 = area(c2) - area(r2);
        bool to_old = g2 > g1 ? budget1 >= es : budget2 < es;
        if (to_old) {
            append(b, x, es);
            r1 = c1;
            budget1 -= es;
        } else {
            append(nb, x, es);
            r2 = c2;
            budget2 -= es;
        }
    }
    mc_free(all);
    uint64_t c = stamp(sp.s, b);
    sp.recs[sp.nrecs++] = rec_image(c, sp.s, blk, b);
    c = stamp(sp.s, nb);
    sp.recs[sp.nrecs++] = rec_image(c, sp.s, nblk, nb);
}

// Splits the full leaf (held in leaf) so that e fits, up the path.
void split_insert(Store* s, int16_t leaf_blk, Buffer* leaf, VStack& path, const RtLRow* e, bool send) {
    // The path as the descent left it, for the copies' split message.
    VStack sent = path;
    Split sp{s, !store_is_tmp(s)};
    sp.hold(leaf, leaf_blk);
    // Plan on held pages: the leaf and each parent that splits in turn, up
    // to the first with room or the root; then the new pages.
    struct Level {
        int16_t blk, slot;  // the parent entry of the page at this level
        Buffer* buf;
    } up[MAX_DEPTH];
    int nup = 0;
    bool root_split = false;
    try {
        int32_t p, slot;
        for (;;) {
            if (!path.pop(p, slot)) bt_page_error(s, leaf_blk);
            if (p == -1) {
                root_split = true;
                break;
            }
            check_blk(s, p);
            Buffer* buf = bt_lock_page(s, p, LOCK_X);
            sp.hold(buf, (int16_t)p);
            Block* b = bt_blk(buf);
            check_hdr(s, p, b);
            if (bt_kind(b) != RT_NODE || slot < 0 || slot >= b->tup_num) bt_page_error(s, p);
            up[nup++] = Level{(int16_t)p, (int16_t)slot, buf};
            if (b->free_size > FULL_AT) break;
        }
        // A new page for the leaf and for every full parent, and one more
        // for a new root; without a root split the last parent has room.
        int fresh = root_split ? nup + 2 : nup;
        if (s->hot_blk_no + fresh > bt_pages() - 1) bt_page_error(s, s->hot_blk_no + fresh);
        Buffer* nbuf[MAX_DEPTH + 2];
        for (int i = 0; i < fresh; i++) {
            int32_t blk = s->hot_blk_no + 1 + i;
            nbuf[i] = bt_lock_page(s, blk, LOCK_X, LBF_NEW);
            sp.hold(nbuf[i], (int16_t)blk);
        }
        // Every page is held and checked; the copies hear of the split
        // first (harmless absent: only a program without the replica sync,
        // a one-node test program, lacks the sender, and there the store
        // has no copy elsewhere). From here nothing raises.
        if (send && sync_rt_split) sync_rt_split(s, &sent, leaf_blk, e, s->lsn + 1);
        int16_t first_new = (int16_t)(s->hot_blk_no + 1);
        char entry[RT_LENT];
        memcpy(entry, e, RT_LENT);
        Buffer* cur = leaf;
        int16_t cur_blk = leaf_blk;
        for (int lv = 0;; lv++) {
            Block* nb = bt_blk(nbuf[lv]);
            int16_t nblk = (int16_t)(first_new + lv);
            init_page(nb, bt_kind(bt_blk(cur)));
            Rect r1, r2;
            split_page(sp, cur_blk, bt_blk(cur), entry, nb, nblk, r1, r2);
            char up_ent[RT_NENT];
            memcpy(up_ent, &r2, 32);
            wr16(up_ent + 32, nblk);
            if (lv == nup) {
                // The root split: a new root over the two pages.
                int16_t rblk = (int16_t)(first_new + lv + 1);
                Block* rb = bt_blk(nbuf[lv + 1]);
                init_page(rb, RT_NODE);
                char a[RT_NENT];
                memcpy(a, &r1, 32);
                wr16(a + 32, cur_blk);
                append(rb, a, RT_NENT);
                append(rb, up_ent, RT_NENT);
                uint64_t c = stamp(s, rb);
                RtRec r(56, c, s, rblk, 92);
                memcpy(r.p + 22, &r1, 32);
                wr16(r.p + 54, cur_blk);
                memcpy(r.p + 56, &r2, 32);
                wr16(r.p + 88, nblk);
                sp.add(r);
                s->root_blk_no = rblk;
                break;
            }
            Block* pb = bt_blk(up[lv].buf);
            memcpy(ent(pb, up[lv].slot, RT_NENT), &r1, 32);
            uint64_t c = stamp(s, pb);
            RtRec r(57, c, s, up[lv].blk, 56);
            wr16(r.p + 22, up[lv].slot);
            memcpy(r.p + 24, &r1, 32);
            sp.add(r);
            if (pb->free_size > FULL_AT) {
                int16_t at = (int16_t)pb->tup_num;
                append(pb, up_ent, RT_NENT);
                c = stamp(s, pb);
                RtRec r2rec(58, c, s, up[lv].blk, 60);
                wr16(r2rec.p + 22, at);
                memcpy(r2rec.p + 24, up_ent, RT_NENT);
                sp.add(r2rec);
                break;
            }
            memcpy(entry, up_ent, RT_NENT);
            cur = up[lv].buf;
            cur_blk = up[lv].blk;
        }
        s->hot_blk_no = (int16_t)(s->hot_blk_no + fresh);
    } catch (...) {
        sp.release_all(false);
        throw;
    }
    uint64_t pos = 0;
    if (sp.log && sp.nrecs) {
        XGroupItem* items = (XGroupItem*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(XGroupItem) * (size_t)sp.nrecs));
        for (int i = 0; i < sp.nrecs; i++) {
            items[i].body = sp.recs[i];
            items[i].next = i + 1 < sp.nrecs ? &items[i + 1] : nullptr;
        }
        pos = reg_xgroup(items);
        mc_free(items);
    }
    for (int i = 0; i < sp.nheld; i++) sp.held[i]->redo_pos = pos;
    sp.release_all(true);
    for (int i = 0; i < sp.nrecs; i++) mc_free(sp.recs[i]);
    sp.nrecs = 0;
    save_store_ctl(s, sp.log, false);
}

// ---- search ----

void coll(Store* s, int32_t blk, int n, const Rect* rects, XVector1K<long long>& out, int depth) {
    if (depth >= MAX_DEPTH) bt_page_error(s, blk);
    check_blk(s, blk);
    Buffer* buf = bt_lock_page(s, blk, LOCK_S);
    Block* b = bt_blk(buf);
    int16_t kids[MAX_FANOUT];
    int nk = 0;
    try {
        check_hdr(s, blk, b);
        bool leaf = bt_kind(b) == RT_LEAF;
        int es = ent_size(bt_kind(b));
        for (int i = 0; i < b->tup_num; i++) {
            const char* e = ent(b, i, es);
            Rect r = rect_of(e);
            bool meets = false;
            for (int q = 0; q < n && !meets; q++) meets = rect_meets(r, rects[q]);
            if (!meets) continue;
            if (leaf)
                out.add(rd64(e + 32));
            else
                kids[nk++] = child_of(s, blk, b, i);
        }
    } catch (...) {
        unlock_buff(buf, 1, false);
        throw;
    }
    unlock_buff(buf, 1, false);
    for (int i = 0; i < nk; i++) coll(s, kids[i], n, rects, out, depth + 1);
}

// The (block, slot) of the leaf entry equal to e, or false.
bool find_entry(Store* s, int32_t blk, const RtLRow* e, int16_t& at_blk, int& at_slot, int depth) {
    if (depth >= MAX_DEPTH) bt_page_error(s, blk);
    check_blk(s, blk);
    Buffer* buf = bt_lock_page(s, blk, LOCK_S);
    Block* b = bt_blk(buf);
    int16_t kids[MAX_FANOUT];
    int nk = 0;
    try {
        check_hdr(s, blk, b);
        if (bt_kind(b) == RT_LEAF) {
            for (int i = 0; i < b->tup_num; i++)
                if (memcmp(ent(b, i, RT_LENT), e, RT_LENT) == 0) {
                    at_blk = (int16_t)blk;
                    at_slot = i;
                    unlock_buff(buf, 1, false);
                    return true;
                }
        } else {
            for (int i = 0; i < b->tup_num; i++) {
                Rect r = rect_of(ent(b, i, RT_NENT));
                if (same_rect(cover(r, e->r), r)) kids[nk++] = child_of(s, blk, b, i);
            }
        }
    } catch (...) {
        unlock_buff(buf, 1, false);
        throw;
    }
    unlock_buff(buf, 1, false);
    for (int i = 0; i < nk; i++)
        if (find_entry(s, kids[i], e, at_blk, at_slot, depth + 1)) return true;
    return false;
}

uint32_t count_below(Store* s, int32_t blk, int depth) {
    if (depth >= MAX_DEPTH) bt_page_error(s, blk);
    check_blk(s, blk);
    Buffer* buf = bt_lock_page(s, blk, LOCK_S);
    Block* b = bt_blk(buf);
    int16_t kids[MAX_FANOUT];
    int nk = 0;
    uint32_t n = 0;
    try {
        check_hdr(s, blk, b);
        if (bt_kind(b) == RT_LEAF)
            n = b->tup_num;
        else
            for (int i = 0; i < b->tup_num; i++) kids[nk++] = child_of(s, blk, b, i);
    } catch (...) {
        unlock_buff(buf, 1, false);
        throw;
    }
    unlock_buff(buf, 1, false);
    for (int i = 0; i < nk; i++) n += count_below(s, kids[i], depth + 1);
    return n;
}

bool has_root(Store* s) { return s->root_blk_no >= 0 && s->hot_blk_no >= 0; }

}  // namespace

void rtree_split(Store* s, int16_t leaf_blk, Buffer* leaf, VStack& path, const RtLRow* e) {
    split_insert(s, leaf_blk, leaf, path, e, store_state(s) == COPY_MAJOR);
}

int rtlet_insert(Store* s, const RtLRow* e) {
    bt_wait_barrier();
    StoreLock lk(s->store_no, LOCK_X);
    if (store_state(s) != COPY_MAJOR) return BT_NOT_MAJOR;
    // Split away: its entries live in the stores that replaced it.
    if (s->mirror_flags & MIR_FULL) return BT_FULL;
    if (!has_root(s)) {
        if (s->hot_blk_no + 1 >= bt_pages() - 10) return BT_FULL;
        // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
        if (sync_rt_init) sync_rt_init(s, (int16_t)(s->hot_blk_no + 1), e, s->lsn + 1);
        first_leaf(s, s->hot_blk_no + 1, e);
        return BT_OK;
    }
    // Invariant 6: a full let refuses before its boxes are enlarged.
    if (s->hot_blk_no >= bt_pages() - 10 && !leaf_has_room(s, e->r)) return BT_FULL;
    VStack path;
    path.clear();
    path.push(s, -1, -1);
    int32_t blk = s->root_blk_no;
    for (;;) {
        check_blk(s, blk);
        Buffer* buf = bt_lock_page(s, blk, LOCK_X);
        Block* b = bt_blk(buf);
        int32_t next;
        bool held = true;
        try {
            check_hdr(s, blk, b);
            if (bt_kind(b) == RT_LEAF) {
                if (b->free_size <= FULL_AT) {
                    if (s->hot_blk_no >= bt_pages() - 10) {
                        unlock_buff(buf, 1, false);
                        return BT_FULL;
                    }
                    held = false;  // the split releases it, error or not
                    rtree_split(s, (int16_t)blk, buf, path, e);
                    return BT_OK;
                }
                // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
                if (sync_rt_insert) sync_rt_insert(s, (int16_t)blk, (int16_t)b->tup_num, e, s->lsn + 1);
                uint64_t c = stamp(s, b);
                RtRec r(59, c, s, (int16_t)blk, 64);
                wr16(r.p + 22, (int16_t)b->tup_num);
                memcpy(r.p + 24, e, RT_LENT);
                buf->redo_pos = log_one(s, r);
                append(b, e, RT_LENT);
                unlock_buff(buf, 1, true);
                return BT_OK;
            }
            if (b->tup_num == 0) bt_page_error(s, blk);
            int slot = choose(b, e->r);
            next = child_of(s, blk, b, slot);
            path.push(s, blk, slot);
            char* x = ent(b, slot, RT_NENT);
            Rect cur = rect_of(x), grown = cover(cur, e->r);
            if (!same_rect(cur, grown)) {
                // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
                if (sync_rt_set_bound) sync_rt_set_bound(s, (int16_t)blk, (int16_t)slot, &e->r, s->lsn + 1);
                uint64_t c = stamp(s, b);
                RtRec r(57, c, s, (int16_t)blk, 56);
                wr16(r.p + 22, (int16_t)slot);
                memcpy(r.p + 24, &grown, 32);
                buf->redo_pos = log_one(s, r);
                memcpy(x, &grown, 32);
                unlock_buff(buf, 1, true);
            } else {
                unlock_buff(buf, 1, false);
            }
        } catch (...) {
            if (held) unlock_buff(buf, 1, false);
            throw;
        }
        blk = next;
    }
}

int rtlet_delete(Store* s, const RtLRow* e) {
    bt_wait_barrier();
    StoreLock lk(s->store_no, LOCK_X);
    if (store_state(s) != COPY_MAJOR) return BT_NOT_MAJOR;
    // Split away: the entry is to be removed where it now lives.
    if (s->mirror_flags & MIR_FULL) return BT_FULL;
    if (!has_root(s)) return BT_NOT_FOUND;
    int16_t blk = -1;
    int slot = -1;
    if (!find_entry(s, s->root_blk_no, e, blk, slot, 0)) return BT_NOT_FOUND;
    Buffer* buf = bt_lock_page(s, blk, LOCK_X);
    Block* b = bt_blk(buf);
    try {
        check_hdr(s, blk, b);
        if (bt_kind(b) != RT_LEAF || slot >= b->tup_num) bt_page_error(s, blk);
    } catch (...) {
        unlock_buff(buf, 1, false);
        throw;
    }
    uint64_t c = stamp(s, b);
    RtRec r(61, c, s, blk, 24);
    wr16(r.p + 22, (int16_t)slot);
    buf->redo_pos = log_one(s, r);
    int n = b->tup_num;
    memmove(ent(b, slot, RT_LENT), ent(b, slot + 1, RT_LENT), (size_t)((n - slot - 1) * RT_LENT));
    memset(ent(b, n - 1, RT_LENT), 0, RT_LENT);
    b->tup_num--;
    b->free_size = (uint16_t)(b->free_size + RT_LENT);
    // No let op carries a delete: the copies get the changed leaf whole,
    // still under the store's X lock, so it keeps its place among the
    // store's changes and the copies keep the major's entries; they
    // acknowledge it to the deleting transaction's root.
    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
    if (!store_is_tmp(s) && sync_rt_delete) sync_rt_delete(s, blk, b);
    unlock_buff(buf, 1, true);
    return BT_OK;
}

void rtlet_get_rowposs(Store* s, int n, const Rect* rects, XVector1K<long long>& out) {
    if (!s) lm_raise(7, ERR_STORE_SWITCHING);
    if (n <= 0) return;
    StoreLock lk(s->store_no, LOCK_S);
    if (!has_root(s)) return;
    coll(s, s->root_blk_no, n, rects, out, 0);
}

uint32_t rtlet_get_irow_num(Store* s) {
    StoreLock lk(s->store_no, LOCK_S);
    return has_root(s) ? count_below(s, s->root_blk_no, 0) : 0;
}

Rtlet* get_rtlet_info(uint16_t, uint32_t store_no) {
    Store* s = bt_store_or_raise(store_no);
    Rtlet* r = (Rtlet*)mc_alloc0(curr_mem(), sizeof(Rtlet));
    r->gsto_no = s->gsto_no;
    r->len = RTLET_LEN;
    StoreLock lk(s->store_no, LOCK_S);
    if (!has_root(s)) return r;
    int32_t blk = s->root_blk_no;
    check_blk(s, blk);
    Buffer* buf = bt_lock_page(s, blk, LOCK_S);
    Block* b = bt_blk(buf);
    try {
        check_hdr(s, blk, b);
        int es = ent_size(bt_kind(b));
        for (int i = 0; i < b->tup_num; i++) r->bound = i ? cover(r->bound, rect_of(ent(b, i, es))) : rect_of(ent(b, 0, es));
    } catch (...) {
        unlock_buff(buf, 1, false);
        mc_free(r);
        throw;
    }
    unlock_buff(buf, 1, false);
    return r;
}

// ---- let split: dividing a let's subtrees between two stores ----

namespace {

// Levels below blk down to the leaves (0 for a leaf), by the first child of
// each page: every leaf of a let lies at the same depth.
int levels_below(Store* s, int32_t blk) {
    for (int h = 0; h < MAX_DEPTH; h++) {
        check_blk(s, blk);
        Buffer* buf = bt_lock_page(s, blk, LOCK_S);
        Block* b = bt_blk(buf);
        int32_t next = -1;
        try {
            check_hdr(s, blk, b);
            if (bt_kind(b) == RT_NODE) {
                if (b->tup_num == 0) bt_page_error(s, blk);
                next = child_of(s, blk, b, 0);
            }
        } catch (...) {
            unlock_buff(buf, 1, false);
            throw;
        }
        unlock_buff(buf, 1, false);
        if (next < 0) return h;
        blk = next;
    }
    bt_page_error(s, blk);
}

// Ships a finished page of a let being built, logs its whole image when
// asked, and releases it, error or not.
void finish_built(Store* s, Buffer* buf, int16_t blk, bool log) {
    Block* b = bt_blk(buf);
    try {
        stamp(s, b);
        if (!store_is_tmp(s)) {
            // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
            if (sync_block_data) sync_block_data(s, blk, b, log);
            if (log) buf->redo_pos = xlog_reg_copy_blk(s->store_no, blk, b);
        }
    } catch (...) {
        unlock_buff(buf, 1, true);
        throw;
    }
    unlock_buff(buf, 1, true);
}

// Copies the leaves of src, in the order given, to pages 0, 1, ... of the
// empty store t, and builds the levels above them.
void build_from_leaves(Store* src, const int16_t* leaves, int n, Store* t, bool log) {
    if (n > bt_pages()) bt_page_error(t, n);
    t->root_blk_no = -1;
    t->hot_blk_no = -1;
    t->lsn = 1;
    t->mirror_flags &= (uint8_t)~MIR_FULL;
    for (int i = 0; i < n; i++) {
        // Each page copied waits at the redo barrier, as a bulk build does.
        bt_wait_barrier();
        check_blk(src, leaves[i]);
        Buffer* sb = bt_lock_page(src, leaves[i], LOCK_S);
        Buffer* db = nullptr;
        try {
            Block* b = bt_blk(sb);
            check_hdr(src, leaves[i], b);
            if (bt_kind(b) != RT_LEAF) bt_page_error(src, leaves[i]);
            db = bt_lock_page(t, i, LOCK_X, LBF_NEW);
            Block* d = bt_blk(db);
            init_page(d, RT_LEAF);
            memcpy(ent(d, 0, RT_LENT), ent(b, 0, RT_LENT), (size_t)b->tup_num * RT_LENT);
            d->tup_num = b->tup_num;
            d->free_size = b->free_size;
        } catch (...) {
            if (db) unlock_buff(db, 1, false);
            unlock_buff(sb, 1, false);
            throw;
        }
        unlock_buff(sb, 1, false);
        t->hot_blk_no = (int16_t)i;
        finish_built(t, db, (int16_t)i, log);  // releases db, error or not
    }
    rtlet_rebuild_nlblks(t, n, log);
}

// The leaf blocks below the group's pages, in the group's order.
int leaves_of(Store* s, const int16_t* group, int count, int16_t* out) {
    int n = 0;
    for (int i = 0; i < count; i++) {
        int h = levels_below(s, group[i]);
        if (h == 0) {
            if (n >= bt_pages()) bt_page_error(s, group[i]);
            out[n++] = group[i];
        } else {
            collect_blknos(s, group[i], out, n, h);
        }
    }
    return n;
}

}  // namespace

void collect_blknos(Store* s, short block, short* out, int& count, int depth) {
    if (depth < 1 || depth > MAX_DEPTH) bt_page_error(s, block);
    check_blk(s, block);
    Buffer* buf = bt_lock_page(s, block, LOCK_S);
    Block* b = bt_blk(buf);
    int16_t kids[MAX_FANOUT];
    int nk = 0;
    try {
        check_hdr(s, block, b);
        if (bt_kind(b) != RT_NODE) bt_page_error(s, block);
        for (int i = 0; i < b->tup_num; i++) kids[nk++] = child_of(s, block, b, i);
    } catch (...) {
        unlock_buff(buf, 1, false);
        throw;
    }
    unlock_buff(buf, 1, false);
    for (int i = 0; i < nk; i++) {
        if (depth > 1) {
            collect_blknos(s, kids[i], out, count, depth - 1);
            continue;
        }
        // Each page of a tree is reached once: more than the chunk holds is
        // a damaged tree.
        if (count >= bt_pages()) bt_page_error(s, block);
        out[count++] = kids[i];
    }
}

void rtlet_split_blks(Store* s, short* group1, int& count1, short* group2, int& count2) {
    count1 = count2 = 0;
    if (!has_root(s)) bt_page_error(s, 0);
    // The entries to divide: the root's, or with 3 or fewer those of all
    // its children (so each side gets more than one subtree).
    struct Entry {
        Rect r;
        int16_t child;
    };
    int cap = 3 * MAX_FANOUT;
    Entry* list = (Entry*)mc_alloc(curr_mem(), (uint32_t)(sizeof(Entry) * (size_t)cap));
    int n = 0;
    // The entries of page blk into the list; with descend and 3 or fewer
    // entries, its children instead (into kids).
    auto take = [&](int32_t blk, bool descend, int16_t* kids, int& nk) {
        check_blk(s, blk);
        Buffer* buf = bt_lock_page(s, blk, LOCK_S);
        Block* b = bt_blk(buf);
        try {
            check_hdr(s, blk, b);
            if (bt_kind(b) != RT_NODE || b->tup_num == 0) bt_page_error(s, blk);
            if (descend && b->tup_num <= 3) {
                for (int i = 0; i < b->tup_num; i++) kids[nk++] = child_of(s, blk, b, i);
            } else {
                for (int i = 0; i < b->tup_num && n < cap; i++)
                    list[n++] = Entry{rect_of(ent(b, i, RT_NENT)), child_of(s, blk, b, i)};
            }
        } catch (...) {
            unlock_buff(buf, 1, false);
            throw;
        }
        unlock_buff(buf, 1, false);
    };
    try {
        int16_t kids[3];
        int nk = 0, none = 0;
        take(s->root_blk_no, true, kids, nk);
        for (int i = 0; i < nk; i++) take(kids[i], false, nullptr, none);
        if (n < 2) bt_page_error(s, s->root_blk_no);
        int s1 = 0, s2 = 0;
        double best = 0;
        for (int j = 0; j < n; j++)
            for (int k = j + 1; k < n; k++) {
                double c = pair_cost(list[j].r, list[k].r);
                if (c > best) {
                    best = c;
                    s1 = j;
                    s2 = k;
                }
            }
        // No pair of positive cost: the first and the last entry seed.
        if (s1 == s2) s2 = n - 1;
        int share = n * 3 / 5;
        Rect r1 = list[s1].r, r2 = list[s2].r;
        for (int i = 0; i < n; i++) {
            bool to1;
            if (i == s1) {
                to1 = true;
            } else if (i == s2) {
                to1 = false;
            } else {
                Rect c1 = cover(r1, list[i].r), c2 = cover(r2, list[i].r);
                to1 = area(c1) - area(r1) < area(c2) - area(r2);
                if (to1 && count1 >= share) to1 = false;
                else if (!to1 && count2 >= share) to1 = true;
                if (to1) r1 = c1;
                else r2 = c2;
            }
            // Each page of a tree is reached once: a group of more than
            // the chunk's pages is a damaged root repeating children.
            int& c = to1 ? count1 : count2;
            if (c >= bt_pages()) bt_page_error(s, s->root_blk_no);
            (to1 ? group1 : group2)[c++] = list[i].child;
        }
    } catch (...) {
        mc_free(list);
        throw;
    }
    mc_free(list);
    group1[count1] = -1;
    group2[count2] = -1;
}

void rtlet_rebuild_nlblks(Store* s, int leaf_count, bool log) {
    if (leaf_count <= 0) {
        // Nothing to build on: an empty let.
        s->root_blk_no = -1;
        s->hot_blk_no = -1;
    } else if (leaf_count == 1) {
        s->root_blk_no = 0;
    } else {
        int first = 0, count = leaf_count;
        int16_t next = (int16_t)leaf_count;
        while (count > 1) {
            int level_first = next, made = 0;
            Buffer* cur = nullptr;
            int16_t cur_blk = -1;
            try {
                for (int p = first; p < first + count; p++) {
                    // The box of the page below: the cover of its entries
                    // (an empty page keeps the zero box: it holds nothing
                    // to find).
                    Rect box{0, 0, 0, 0};
                    Buffer* pb = bt_lock_page(s, p, LOCK_S);
                    Block* b = bt_blk(pb);
                    try {
                        check_hdr(s, p, b);
                        int es = ent_size(bt_kind(b));
                        for (int i = 0; i < b->tup_num; i++)
                            box = i ? cover(box, rect_of(ent(b, i, es))) : rect_of(ent(b, 0, es));
                    } catch (...) {
                        unlock_buff(pb, 1, false);
                        throw;
                    }
                    unlock_buff(pb, 1, false);
                    if (cur && bt_blk(cur)->free_size <= RT_NENT - 1) {
                        Buffer* done = cur;
                        cur = nullptr;
                        finish_built(s, done, cur_blk, log);
                    }
                    if (!cur) {
                        if (next >= bt_pages()) bt_page_error(s, next);
                        bt_wait_barrier();
                        cur_blk = next++;
                        cur = bt_lock_page(s, cur_blk, LOCK_X, LBF_NEW);
                        init_page(bt_blk(cur), RT_NODE);
                        s->hot_blk_no = cur_blk;
                        made++;
                    }
                    char e[RT_NENT];
                    memcpy(e, &box, 32);
                    wr16(e + 32, (int16_t)p);
                    append(bt_blk(cur), e, RT_NENT);
                }
                Buffer* done = cur;
                cur = nullptr;
                finish_built(s, done, cur_blk, log);
            } catch (...) {
                if (cur) unlock_buff(cur, 1, false);
                throw;
            }
            first = level_first;
            count = made;
        }
        s->root_blk_no = (int16_t)first;
    }
    s->store_flags |= STO_CHANGED;
    s->lsn++;
    save_store_ctl(s, !store_is_tmp(s), false);
    // The end of a bulk build (its only callers), whose pages went to the
    // copies unacknowledged: the build answers once every live copy applied
    // this control.
    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
    if (!store_is_tmp(s) && sync_store_ctl_whole) sync_store_ctl_whole(s);
}

namespace {

// The node and local store of a global store's major copy (847 when it has
// none on a node).
void major_of(const GStore& g, uint16_t& node, uint32_t& store) {
    for (int i = 0; i < 3; i++) {
        if (gs_state(g, i) != COPY_MAJOR) continue;
        if (g.node_ids[i] == 0) break;
        node = g.node_ids[i];
        store = g.store_nos[i];
        return;
    }
    lm_raise(3, ERR_STORE_SWITCHING);
}

// Sends the entries of the n leaves to the build pipe of node's store
// (operation 27), leaf after leaf, an empty leaf left out; bound gets the
// cover of every entry sent (zero when none).
void send_leaves(Store* src, const int16_t* leaves, int n, uint16_t node, uint32_t store, Rect& bound) {
    bound = Rect{0, 0, 0, 0};
    bool any = false;
    RpcPipe* p = rpc_build_rt(node, store, true);
    Buffer* sb = nullptr;
    try {
        for (int i = 0; i < n; i++) {
            check_blk(src, leaves[i]);
            sb = bt_lock_page(src, leaves[i], LOCK_S);
            Block* b = bt_blk(sb);
            check_hdr(src, leaves[i], b);
            if (bt_kind(b) != RT_LEAF) bt_page_error(src, leaves[i]);
            int16_t e = (int16_t)b->tup_num;
            for (int j = 0; j < e; j++) {
                Rect r = rect_of(ent(b, j, RT_LENT));
                bound = any ? cover(bound, r) : r;
                any = true;
            }
            if (e > 0) {
                rpc_send(p, &e, 2);
                rpc_send(p, ent(b, 0, RT_LENT), e * RT_LENT);
            }
            unlock_buff(sb, 1, false);
            sb = nullptr;
        }
        int16_t end = 0;
        rpc_send(p, &end, 2);
        rpc_flush(p);
        uint16_t done = 1;
        rpc_read(p, &done, 2);
        if (done != 0) lm_raise(3, ERR_DATA_FORMAT);
        RpcPipe* q = p;
        p = nullptr;
        rpc_stop(q);
    } catch (...) {
        if (sb) unlock_buff(sb, 1, false);
        if (p) rpc_abort(p);
        throw;
    }
}

// One half of the split: built in place when its major copy is here, else
// over the pipe; the half's record (its root's box).
Rtlet* build_half(Store* s, const int16_t* leaves, int n, const GStore& g, uint16_t me) {
    uint16_t node = 0;
    uint32_t store = 0;
    major_of(g, node, store);
    if (node == me) {
        Store* t = bt_store_or_raise(store);
        build_from_leaves(s, leaves, n, t, !store_is_tmp(t));
        Rtlet* rec = get_rtlet_info(me, t->store_no);
        rec->gsto_no = g.gsto_no;
        return rec;
    }
    Rtlet* rec = (Rtlet*)mc_alloc0(curr_mem(), sizeof(Rtlet));
    rec->gsto_no = g.gsto_no;
    rec->len = RTLET_LEN;
    try {
        send_leaves(s, leaves, n, node, store, rec->bound);
    } catch (...) {
        mc_free(rec);
        throw;
    }
    return rec;
}

}  // namespace

RpcPipe* rpc_build_rt(uint16_t node, uint32_t store_no, bool log) {
    if (!rpc_begin) lm_raise(3, ERR_NO_SUPPORT);
    RpcPipe* p = rpc_begin(node, RPC_BUILD_RT);
    try {
        uint8_t head[5];
        memcpy(head, &store_no, 4);
        head[4] = log ? 1 : 0;
        rpc_send(p, head, 5);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    return p;
}

void _rpc_build_rt(RpcPipe* p) {
    uint8_t head[5];
    rpc_read(p, head, 5);
    uint32_t store_no;
    memcpy(&store_no, head, 4);
    if (head[4] > 1) lm_raise(3, ERR_DATA_FORMAT);
    bool log = head[4] != 0;
    Store* t = bt_store_or_raise(store_no);
    t->root_blk_no = -1;
    t->hot_blk_no = -1;
    t->lsn = 1;
    t->mirror_flags &= (uint8_t)~MIR_FULL;
    const int max_e = (g_blk_size - RT_HDR) / RT_LENT;
    char* ents = (char*)mc_alloc(curr_mem(), (uint32_t)g_blk_size);
    int n = 0;
    Buffer* db = nullptr;
    try {
        for (;;) {
            int16_t e = 0;
            rpc_read(p, &e, 2);
            if (e == 0) break;
            if (e < 0 || e > max_e) lm_raise(3, ERR_DATA_FORMAT);
            rpc_read(p, ents, e * RT_LENT);
            // Every box two ordered numbers per axis (a NaN fails both).
            for (int j = 0; j < e; j++) {
                Rect r = rect_of(ents + (size_t)j * RT_LENT);
                if (!(r.xmin <= r.xmax) || !(r.ymin <= r.ymax)) lm_raise(3, ERR_DATA_FORMAT);
            }
            // Leaves that do not fit the chunk: the let is full (47).
            if (n >= bt_pages() - 1) lm_raise(3, ERR_DISK_SPACE);
            bt_wait_barrier();
            db = bt_lock_page(t, (int16_t)n, LOCK_X, LBF_NEW);
            Block* d = bt_blk(db);
            init_page(d, RT_LEAF);
            memcpy(ent(d, 0, RT_LENT), ents, (size_t)e * RT_LENT);
            d->tup_num = e;
            d->free_size = (uint16_t)(g_blk_size - RT_HDR - e * RT_LENT);
            t->hot_blk_no = (int16_t)n;
            Buffer* done = db;
            db = nullptr;
            finish_built(t, done, (int16_t)n, log);  // releases it, error or not
            n++;
        }
        rtlet_rebuild_nlblks(t, n, log);
    } catch (...) {
        if (db) unlock_buff(db, 1, false);
        mc_free(ents);
        throw;
    }
    mc_free(ents);
    uint16_t done = 0;
    rpc_send(p, &done, 2);
}

Rtlet* split_rtlet(uint16_t node, uint32_t store_no, GStore& lower, GStore& upper) {
    uint64_t id = store_lock_id(store_no);
    take_lock(id, LOCK_X);
    Rtlet* rec = nullptr;
    int16_t* blks = nullptr;
    try {
        Store* s = bt_store_or_raise(store_no);
        int room = bt_pages() + 1;
        blks = (int16_t*)mc_alloc(curr_mem(), (uint32_t)(sizeof(int16_t) * (size_t)room * 4));
        int16_t *g1 = blks, *g2 = blks + room, *leaves = blks + 2 * room;
        int c1 = 0, c2 = 0;
        rtlet_split_blks(s, g1, c1, g2, c2);
        const uint16_t me = (uint16_t)my_node_id;
        (void)node;
        int n = leaves_of(s, g1, c1, leaves);
        mc_free(build_half(s, leaves, n, lower, me));
        n = leaves_of(s, g2, c2, leaves);
        rec = build_half(s, leaves, n, upper, me);
        // Marked before the lock goes: an insert or a delete queued on the
        // lock, or routed before the split is announced, must not change
        // this store, which is dropped once the split is saved.
        s->mirror_flags |= MIR_FULL;
    } catch (...) {
        if (blks) mc_free(blks);
        drop_lock(id, LOCK_X);
        throw;
    }
    mc_free(blks);
    drop_lock(id, LOCK_X);
    return rec;
}

// ---- rectangle lists ----

int rects_union(int na, Rect* a, int nb, Rect* b, Rect** out) {
    if (na <= 0 || !a) {
        if (a) mc_free(a);
        *out = nb > 0 ? b : nullptr;
        if (nb <= 0 && b) mc_free(b);
        return nb > 0 ? nb : 0;
    }
    if (nb <= 0 || !b) {
        if (b) mc_free(b);
        *out = a;
        return na;
    }
    Rect* r = (Rect*)mc_alloc(curr_mem(), (uint32_t)(sizeof(Rect) * (size_t)(na + nb)));
    memcpy(r, a, sizeof(Rect) * (size_t)na);
    memcpy(r + na, b, sizeof(Rect) * (size_t)nb);
    mc_free(a);
    mc_free(b);
    *out = r;
    return na + nb;
}

int rects_inter(int na, Rect* a, int nb, Rect* b, Rect** out) {
    *out = nullptr;
    if (na <= 0 || nb <= 0 || !a || !b) {
        if (a) mc_free(a);
        if (b) mc_free(b);
        return 0;
    }
    // Every pair: (X1 | X2) & (Y1 | Y2) covers X1&Y1, X1&Y2, X2&Y1 and X2&Y2,
    // and a row in any of them must be found.
    Rect* r = (Rect*)mc_alloc(curr_mem(), (uint32_t)(sizeof(Rect) * (size_t)na * (size_t)nb));
    int k = 0;
    for (int i = 0; i < na; i++)
        for (int j = 0; j < nb; j++) {
            Rect x = inter(a[i], b[j]);
            if (x.xmin <= x.xmax && x.ymin <= x.ymax) r[k++] = x;
        }
    mc_free(a);
    mc_free(b);
    if (!k) {
        mc_free(r);
        return 0;
    }
    *out = r;
    return k;
}

// ---- replica sync, copy side ----
//
// Operations 41 to 44 as a store's other copies receive them, under the
// store lock in X; a store that is not a plain copy here (the major copy, a
// copy being dropped) ignores them. Every payload is checked before use and
// every change is stamped with the copy's own counter and logged as on the
// major copy, so the copy's redo replays by the same rules.

namespace {

// The copy's page blk latched X and checked to be of kind.
Buffer* copy_page(Store* s, int32_t blk, int kind) {
    check_blk(s, blk);
    Buffer* buf = bt_lock_page(s, blk, LOCK_X);
    try {
        check_hdr(s, blk, bt_blk(buf));
        if (bt_kind(bt_blk(buf)) != kind) bt_page_error(s, blk);
    } catch (...) {
        unlock_buff(buf, 1, false);
        throw;
    }
    return buf;
}

}  // namespace

void on_sync_rt_init(unsigned store_no, short block, const RtLRow* e, unsigned long long) {
    Store* s = let_copy_store(store_no);
    if (!s) return;
    StoreLock lk(store_no, LOCK_X);
    if (store_state(s) != COPY_COPY) return;
    // A copy's tree starts where the major copy's did: an empty let.
    if (has_root(s) || block < 0 || block >= bt_pages()) bt_page_error(s, block);
    first_leaf(s, block, e);
}

void on_sync_rt_insert(unsigned store_no, short block, short slot, const RtLRow* e, unsigned long long) {
    Store* s = let_copy_store(store_no);
    if (!s) return;
    StoreLock lk(store_no, LOCK_X);
    if (store_state(s) != COPY_COPY) return;
    Buffer* buf = copy_page(s, block, RT_LEAF);
    Block* b = bt_blk(buf);
    // The entry goes after the leaf's entries, where the major copy put it:
    // another count means this copy's leaf no longer matches.
    if ((int)b->free_size < RT_LENT || slot != b->tup_num) {
        unlock_buff(buf, 1, false);
        bt_page_error(s, block);
    }
    uint64_t c = stamp(s, b);
    RtRec r(59, c, s, block, 64);
    wr16(r.p + 22, (int16_t)b->tup_num);
    memcpy(r.p + 24, e, RT_LENT);
    buf->redo_pos = log_one(s, r);
    append(b, e, RT_LENT);
    unlock_buff(buf, 1, true);
}

void on_sync_rt_set_bound(unsigned store_no, short block, short slot, const Rect* rect, unsigned long long) {
    Store* s = let_copy_store(store_no);
    if (!s) return;
    StoreLock lk(store_no, LOCK_X);
    if (store_state(s) != COPY_COPY) return;
    Buffer* buf = copy_page(s, block, RT_NODE);
    Block* b = bt_blk(buf);
    if (slot < 0 || slot >= b->tup_num) {
        unlock_buff(buf, 1, false);
        bt_page_error(s, block);
    }
    char* x = ent(b, slot, RT_NENT);
    Rect grown = cover(rect_of(x), *rect);
    uint64_t c = stamp(s, b);
    RtRec r(57, c, s, block, 56);
    wr16(r.p + 22, slot);
    memcpy(r.p + 24, &grown, 32);
    buf->redo_pos = log_one(s, r);
    memcpy(x, &grown, 32);
    unlock_buff(buf, 1, true);
}

void on_sync_rt_split(unsigned store_no, VStack* path, short block, const RtLRow* e, unsigned long long) {
    Store* s = let_copy_store(store_no);
    if (!s) return;
    let_check_path(s, *path);
    if (path->n < 2 || path->v[0] != -1 || path->v[1] != -1) bt_page_error(s, block);
    StoreLock lk(store_no, LOCK_X);
    if (store_state(s) != COPY_COPY) return;
    Buffer* buf = copy_page(s, block, RT_LEAF);
    rtree_split(s, block, buf, *path, e);
}

void on_sync_rtlet(int op, unsigned store_no, const void* payload, int length) {
    const char* p = (const char*)payload;
    Store* s = bt_store_or_raise(store_no);
    auto need = [&](int n) {
        if (length < n) bt_page_error(s, 0);
    };
    // The last check of every op: the payload holds its fields and nothing
    // more.
    auto exact = [&](int n) {
        if (length != n) bt_page_error(s, 0);
    };
    RtLRow e;
    switch (op) {
    case 41:
        need(4);
        if (rdu16(p + 2) != RT_LENT) bt_page_error(s, rd16(p));
        exact(4 + RT_LENT + 8);
        memcpy(&e, p + 4, RT_LENT);
        on_sync_rt_init(store_no, rd16(p), &e, rdu64(p + 4 + RT_LENT));
        return;
    case 42:
        need(6);
        if (rdu16(p + 4) != RT_LENT) bt_page_error(s, rd16(p));
        exact(6 + RT_LENT + 8);
        memcpy(&e, p + 6, RT_LENT);
        on_sync_rt_insert(store_no, rd16(p), rd16(p + 2), &e, rdu64(p + 6 + RT_LENT));
        return;
    case 43: {
        need(6);
        if (rdu16(p + 4) != 32) bt_page_error(s, rd16(p));
        exact(6 + 32 + 8);
        Rect r;
        memcpy(&r, p + 6, 32);
        on_sync_rt_set_bound(store_no, rd16(p), rd16(p + 2), &r, rdu64(p + 38));
        return;
    }
    case 44: {
        need(6);
        int m = rd32(p), bytes = rdu16(p + 4);
        if (m < 2 || m > 80 || (m & 1) || bytes != 4 * m) bt_page_error(s, 0);
        need(6 + bytes + 4);
        VStack path;
        path.n = m;
        memcpy(path.v, p + 6, (size_t)bytes);
        const char* q = p + 6 + bytes;
        if (rdu16(q + 2) != RT_LENT) bt_page_error(s, rd16(q));
        exact(6 + bytes + 4 + RT_LENT + 8);
        memcpy(&e, q + 4, RT_LENT);
        on_sync_rt_split(store_no, &path, rd16(q), &e, rdu64(q + 4 + RT_LENT));
        return;
    }
    default: bt_page_error(s, 0);
    }
}
