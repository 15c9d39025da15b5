// Index-organised rows in the page tree of an iotlet store: the row image,
// separators and let entries, key order, the root leaf, the insert descent,
// insert and page split.
//
// An iotlet store is one chunk of B blocks. Block 0 is the first page ever
// allocated and stays the leftmost leaf; pages are allocated upward
// (hot_blk_no is the highest in use, -1 before the first) and never freed.
// root_blk_no names the root: block 0 while the tree is one leaf, a new page
// each time the root splits. Page types: 5 leaf (rows), 7 lower branch
// (separators pointing to leaves), 6 upper branch.
//
// Store states:
//   no page (hot_blk_no < 0) --iotlet_init_root_page--> one leaf (root 0)
//   tree --iot_split_insert--> tree (one new page per split level, plus a
//        new root when the root split)
//   tree --insert needing a split with hot_blk_no >= B - 10--> answers 47
// Invariants:
//   1. The rows of every page are in key order by slot; rows with equal keys
//      keep their order of arrival; the leaf chain from block 0 visits every
//      leaf in key order and ends with next page -1.
//   2. Slot 0 of block 0 holds the minimum row; the first row of every
//      other leftmost branch page is the minimum separator. Nothing is ever
//      inserted in front of slot 0 of a page.
//   3. A split moves rows only to the right (to the new page after the one
//      split), so a row is re-found by record id walking right.
//   4. Every change is stamped with the store's next change number and
//      logged while its page is held exclusively; a split holds and checks
//      every page it will change before it changes any, and logs its
//      changes as one redo group.
//   5. Rows leave pages only by an iotlet split; a delete sets a mark.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "catalog/cscan.h"
#include "catalog/table.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/btlet_int.h"
#include "storage/index/iot.h"
#include "storage/index/iot_int.h"
#include "storage/row.h"
#include "storage/store_int.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "transaction/undo.h"
#include "types/core/lmvar.h"

enum { ERR_IOT_OVERSIZE = 268, ERR_SEP_DATA = 15 };

// ---- row image ----

static uint64_t be48(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 6; i++) v = v << 8 | p[i];
    return v;
}
static void put_be48(uint8_t* p, uint64_t v) {
    for (int i = 5; i >= 0; i--, v >>= 8) p[i] = (uint8_t)v;
}

bool brow_is_min(const BRow* r) { return r->body.head[0] & 0x02; }
bool brow_deleted(const BRow* r) { return r->body.head[0] & 0x01; }
int brow_cols(const BRow* r) { return srow_cols(&r->body); }
int brow_len(const BRow* r) { return brow_is_min(r) ? IOT_MIN_ROW_LEN : BROW_PREFIX + srow_len(&r->body); }
uint64_t brow_rec_id(const BRow* r) { return be48(r->prefix); }
void set_brow_rec_id(BRow* r, uint64_t id) { put_be48(r->prefix, id); }
uint64_t brow_bimg(const BRow* r) { return rdu64(r->prefix + 6); }
void set_brow_bimg(BRow* r, uint64_t pos) { wr64(r->prefix + 6, (int64_t)pos); }
uint64_t brow_writer(const BRow* r) { return be48(r->prefix + 14); }
uint32_t brow_owner(const BRow* r) {
    const uint8_t* p = r->prefix + 20;
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}
void set_brow_owner(BRow* r, uint32_t o) {
    uint8_t* p = r->prefix + 20;
    p[0] = (uint8_t)(o >> 16);
    p[1] = (uint8_t)(o >> 8);
    p[2] = (uint8_t)o;
}
void set_brow_tid(BRow* r, uint64_t tid) {
    put_be48(r->prefix + 14, tid);
    set_brow_owner(r, (uint32_t)(tid & 0xFFFFFF));
}

static inline int off_at(const uint8_t* offs, int i, int w) {
    return w == 2 ? (offs[2 * i] << 8) | offs[2 * i + 1] : offs[i];
}

void brow_col(const BRow* r, int i, const char*& p, int& len) {
    p = nullptr;
    len = 0;
    if (brow_is_min(r)) return;
    const uint8_t* s = r->body.head;
    int c = srow_cols(&r->body);
    if (i < 0 || i >= c) return;
    const uint8_t* bm = s + 2;
    if (bm[i / 8] & (1u << (i % 8))) return;
    int w = (s[0] & 0x20) ? 2 : 1;
    const uint8_t* offs = bm + (c + 7) / 8;
    const uint8_t* data = offs + c * w;
    int total = off_at(offs, 0, w);
    int start = i == 0 ? 0 : off_at(offs, i, w);
    int end = i + 1 < c ? off_at(offs, i + 1, w) : total;
    if (end < start) end = start;
    p = (const char*)data + start;
    len = end - start;
}

bool brow_sane(const BRow* r, int avail) {
    if (avail < IOT_MIN_ROW_LEN) return false;
    if (brow_is_min(r)) return true;
    const uint8_t* s = r->body.head;
    if (s[0] & 0x08) return false;  // never compressed
    int c = srow_cols(&r->body);
    int w = (s[0] & 0x20) ? 2 : 1;
    int head = BROW_PREFIX + 2 + (c + 7) / 8 + c * w;
    if (c == 0 || head > avail) return c == 0 && BROW_PREFIX + 2 <= avail;
    const uint8_t* offs = s + 2 + (c + 7) / 8;
    int total = off_at(offs, 0, w);
    if (head + total > avail) return false;
    int prev = 0;
    for (int i = 1; i < c; i++) {
        int o = off_at(offs, i, w);
        if (o < prev || o > total) return false;
        prev = o;
    }
    return true;
}

// ---- key order ----

static inline int col_cmp(uint16_t type, const char* a, int al, const char* b, int bl) {
    // The descending bit is not applied in an index-organised tree.
    return bt_cmp_col(type & 0x7FFF, a, al, b, bl);
}

int brow_cmp(const BRow* a, const BRow* b, const uint16_t* kt, int n) {
    bool am = brow_is_min(a), bm = brow_is_min(b);
    if (am || bm) return am && bm ? 0 : am ? -1 : 1;
    for (int j = 0; j < n; j++) {
        const char *ap, *bp;
        int al, bl;
        brow_col(a, j, ap, al);
        brow_col(b, j, bp, bl);
        int r = col_cmp(kt[j], ap, al, bp, bl);
        if (r) return r;
    }
    return 0;
}

// A row against a separator (its key columns); the minimum separator is
// below every row.
static int brow_cmp_sep(const BRow* row, const void* sep, const uint16_t* kt, int n) {
    KView v = nlview(sep);
    if (v.is_min()) return 1;
    if (brow_is_min(row)) return -1;
    for (int j = 0; j < n; j++) {
        const char *ap, *bp;
        int al, bl;
        brow_col(row, j, ap, al);
        v.col(j, n, bp, bl);
        int r = col_cmp(kt[j], ap, al, bp, bl);
        if (r) return r;
    }
    return 0;
}

int key_cmp_brow(const Key* key, const BRow* row) {
    if (brow_is_min(row)) return 1;
    for (int j = 0; j < key->num; j++) {
        const KeyCell& c = key->cells[j];
        if (c.bound) return c.bound < 0 ? -1 : 1;
        const char* kp = nullptr;
        int kl = 0;
        if (c.val && !var_is_null(c.val)) {
            kp = var_data(c.val);
            kl = (int)c.val->len;
        }
        const char* rp;
        int rl;
        brow_col(row, j, rp, rl);
        int r = col_cmp((uint16_t)c.type_id, kp, kl, rp, rl);
        if (r) return r;
    }
    return 0;
}

int key_cmp_sep(const Key* key, const void* sep, int n, bool desc_aware, const uint16_t* kt) {
    KView v = nlview(sep);
    if (v.is_min()) return 1;
    for (int j = 0; j < key->num && j < n; j++) {
        const KeyCell& c = key->cells[j];
        if (c.bound) return c.bound < 0 ? -1 : 1;
        const char* kp = nullptr;
        int kl = 0;
        if (c.val && !var_is_null(c.val)) {
            kp = var_data(c.val);
            kl = (int)c.val->len;
        }
        const char* sp;
        int sl;
        v.col(j, n, sp, sl);
        int r = col_cmp((uint16_t)c.type_id, kp, kl, sp, sl);
        if (r) return desc_aware && kt && (kt[j] & 0x8000) ? -r : r;
    }
    return 0;
}

// ---- separators and let entries ----

// The first n columns of a row after a header of hdr bytes, in the current
// context: offsets from the start (a NULL column's negated), then bytes.
static char* key_bytes(const BRow* row, int hdr, int n, int& len) {
    len = hdr + 2 * n;
    for (int j = 0; j < n; j++) {
        const char* p;
        int l;
        brow_col(row, j, p, l);
        if (p) len += l;
    }
    char* r = (char*)mc_alloc0(curr_mem(), (uint32_t)len);
    int at = hdr + 2 * n;
    for (int j = 0; j < n; j++) {
        const char* p;
        int l;
        brow_col(row, j, p, l);
        if (p) {
            wr16(r + hdr + 2 * j, (int16_t)at);
            memcpy(r + at, p, (size_t)l);
            at += l;
        } else {
            wr16(r + hdr + 2 * j, (int16_t)-at);
        }
    }
    return r;
}

BtNLRow* make_prow(const BRow* row, int16_t child, int n) {
    if (brow_is_min(row)) {
        char* r = (char*)mc_alloc0(curr_mem(), BT_MIN_SEP_LEN);
        wr16(r, child);
        wr16(r + 2, BT_MIN_SEP_LEN);
        return (BtNLRow*)r;
    }
    int len = 4 + 2 * n;
    for (int j = 0; j < n; j++) {
        const char* p;
        int l;
        brow_col(row, j, p, l);
        if (p) len += l;
    }
    if (len > IOT_MAX_ROW) lm_raise(3, ERR_SEP_DATA, (int)IOT_MAX_ROW);
    char* r = key_bytes(row, 4, n, len);
    wr16(r, child);
    wr16(r + 2, (int16_t)len);
    return (BtNLRow*)r;
}

BtNLRow* make_prow1(const BtNLRow* sep, int16_t child) { return bt_copy_nlrow(sep, child); }

Btlet* make_iotlet(const BRow* row, uint32_t gstore, int n) {
    if (brow_is_min(row)) {
        char* r = (char*)mc_alloc0(curr_mem(), BT_MIN_LET_LEN);
        wr32(r, gstore);
        wr16(r + 4, BT_MIN_LET_LEN);
        return (Btlet*)r;
    }
    int len;
    char* r = key_bytes(row, BTLET_HDR, n, len);
    wr32(r, gstore);
    wr16(r + 4, (int16_t)len);
    return (Btlet*)r;
}

// ---- pages ----

int32_t iot_blocks() { return bt_pages(); }

int iot_kind(Block* b) { return bt_kind(b); }

void iot_init_page(Block* b, int type, uint8_t encry, int16_t next) {
    blk_init_slotted(b, type);
    b->encryptor_id = encry;
    bt_next(b) = next;
}

const uint8_t* iot_min_row() {
    static const uint8_t m[IOT_MIN_ROW_LEN] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x43, 0, 0};
    return m;
}

// The slot's row, or an error 20 (the page released) when it is empty.
BRow* iot_slot_row(Block* b, int i) {
    if (i < 0 || i >= b->tup_num || !bt_slot_used(b, i)) return nullptr;
    return (BRow*)blk_tup(b, i);
}

// The next page the store can take (B - 1 at most), or a 329 before
// anything changes.
static int16_t next_block(Store* s, int ahead) {
    int32_t b = s->hot_blk_no + 1 + ahead;
    if (b > iot_blocks() - 1) bt_page_error(s, b);
    return (int16_t)b;
}

uint64_t iot_reg_tup(uint16_t type, uint64_t c, uint32_t store_no, int16_t block, int16_t slot, const void* row,
                     int len) {
    BtRedo r(type, c, store_no, len + 32);
    wr16(r.p + 20, block);
    wr16(r.p + 22, slot);
    wr16(r.p + 24, (int16_t)len);
    memcpy(r.p + 26, row, (size_t)len);
    return reg_redo_item(r.p, r.len);
}

uint64_t iot_reg_mark(uint64_t c, uint32_t store_no, int16_t block, int16_t slot, uint64_t tid) {
    BtRedo r(51, c, store_no, 32);
    wr16(r.p + 20, block);
    wr16(r.p + 22, slot);
    memcpy(r.p + 24, &tid, 8);
    return reg_redo_item(r.p, r.len);
}

static uint8_t* rec_tup(uint16_t type, uint64_t c, uint32_t store_no, int16_t block, int16_t slot, const void* row,
                        int len) {
    BtRedo r(type, c, store_no, len + 32);
    wr16(r.p + 20, block);
    wr16(r.p + 22, slot);
    wr16(r.p + 24, (int16_t)len);
    memcpy(r.p + 26, row, (size_t)len);
    return r.detach();
}

void iotlet_init_root_page(Store* s) {
    int16_t blk = next_block(s, 0);
    Buffer* buf = bt_lock_page(s, blk, LOCK_X, LBF_NEW);
    Block* b = bt_blk(buf);
    memset(b, 0, (size_t)g_blk_size);
    iot_init_page(b, IOT_LEAF, s->encry_id, -1);
    uint64_t c = bt_stamp(s, b);
    // The copies build the same root page themselves (through this routine,
    // which then sends nothing).
    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
    if (store_state(s) == COPY_MAJOR && sync_iot_init) sync_iot_init(s, blk);
    if (!store_is_tmp(s)) {
        BtRedo r(46, c, s->store_no, 55);
        wr16(r.p + 20, blk);
        uint32_t l = IOT_MIN_ROW_LEN;
        memcpy(r.p + 24, &l, 4);
        memcpy(r.p + 28, iot_min_row(), IOT_MIN_ROW_LEN);
        buf->redo_pos = reg_redo_item(r.p, r.len);
    }
    blk_insert_tup(b, iot_min_row(), IOT_MIN_ROW_LEN);
    unlock_buff(buf, 1, true);
    s->root_blk_no = blk;
    s->hot_blk_no = blk;
    save_store_ctl(s, !store_is_tmp(s), false);
}

uint32_t iotlet_get_irow_num(Store* s) {
    if (s->hot_blk_no < 0) return 0;
    uint32_t n = 0;
    Buffer* buf = bt_lock_page(s, 0, LOCK_S);
    int walked = 0;
    while (buf) {
        n += bt_blk(buf)->tup_num;
        buf = bt_next_leaf(s, buf, LOCK_S, walked);
    }
    return n;
}

// ---- descent ----

// The last slot of a page whose row (separator) is at or below the row:
// the row belongs after it.
static int page_bisect(Block* b, const BRow* row, const uint16_t* kt, int n, bool leaf) {
    int lo = 0, hi = b->tup_num - 1;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        const char* t = blk_tup(b, mid);
        int c;
        if (leaf) {
            const BRow* r = (const BRow*)t;
            c = brow_is_min(r) ? 1 : (n == 0 ? 0 : brow_cmp(row, r, kt, n));
        } else {
            c = n == 0 ? 0 : brow_cmp_sep(row, t, kt, n);
        }
        if (c >= 0)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

int16_t iot_child(Store* s, Block* b, int lo) {
    int16_t child = rd16(blk_tup(b, lo));
    if (child < 0 || child > s->hot_blk_no) bt_page_error(s, child);
    return child;
}

Buffer* iot_find_insert_page(Store* s, BRow* row, const uint16_t* kt, int n, VStack* path, bool split_mode) {
    path->push(s, -1, -1);
    int32_t page = s->root_blk_no;
    if (page < 0 || page > s->hot_blk_no) bt_page_error(s, page);
    Buffer* buf = bt_lock_page(s, page, split_mode ? LOCK_X : LOCK_S);
    if (!split_mode && iot_kind(bt_blk(buf)) == IOT_LEAF) {
        // The root leaf is taken again exclusively; it may have split
        // meanwhile only under the allocation lock, which this caller holds.
        unlock_buff(buf, 1, false);
        buf = bt_lock_page(s, page, LOCK_X);
    }
    int steps = 0;
    while (iot_kind(bt_blk(buf)) != IOT_LEAF) {
        Block* b = bt_blk(buf);
        int kind = iot_kind(b);
        if ((kind != IOT_LOWER && kind != IOT_UPPER) || b->tup_num == 0) {
            unlock_buff(buf, 1, false);
            bt_page_error(s, page);
        }
        int lo = page_bisect(b, row, kt, n, false);
        int16_t child;
        try {
            path->push(s, page, lo);
            child = iot_child(s, b, lo);
        } catch (...) {
            unlock_buff(buf, 1, false);
            throw;
        }
        unlock_buff(buf, 1, false);
        if (++steps > 64) bt_page_error(s, child);
        page = child;
        buf = bt_lock_page(s, page, split_mode || kind == IOT_LOWER ? LOCK_X : LOCK_S);
    }
    Block* b = bt_blk(buf);
    if (b->tup_num == 0) {
        unlock_buff(buf, 1, false);
        bt_page_error(s, page);
    }
    int lo = page_bisect(b, row, kt, n, true);
    try {
        path->push(s, page, lo);
    } catch (...) {
        unlock_buff(buf, 1, false);
        throw;
    }
    return buf;
}

// ---- insert ----

namespace {

// The allocation lock of a store in one mode, released when the scope ends.
struct IotAlloc {
    uint64_t id;
    int32_t mode = 0;
    IotAlloc(uint32_t store_no, int32_t m) : id(0x7000000000000000ull | store_no) { take(m); }
    void take(int32_t m) {
        take_lock(id, m);
        mode = m;
    }
    void drop() {
        if (mode) drop_lock(id, mode);
        mode = 0;
    }
    void to_x() {
        drop();
        take(LK_X);
    }
    ~IotAlloc() { drop(); }
};

void reg_ins_undo(Store* s, int16_t block, int16_t slot, uint64_t rec_id) {
    TransCtl* ctl = curr_trans();
    if (!ctl) return;
    uint8_t it[52] = {};
    uint16_t kind = UNDO_IOT_INSERT;
    memcpy(it, &kind, 2);
    iot_undo_name(it, 36, s);
    wr16(it + 40, block);
    wr16(it + 42, slot);
    memcpy(it + 44, &rec_id, 8);
    undo_reg_item(ctl, it, 52);
}

void set_rowid(ROWID& rid, Store* s, int16_t block, int16_t slot, uint64_t rec_id) {
    rid.w[0] = (uint64_t)s->gsto_no << 32 | (uint64_t)(uint16_t)block << 16 | (uint16_t)slot;
    rid.w[1] = rec_id;
}

// The row at slot of a held leaf that has room: undo item, change number
// and redo record, then the row (an import: the change counter only).
void put_in_leaf(Store* s, Buffer* buf, int16_t block, int16_t slot, BRow* row, int len, int flags, bool import) {
    Block* b = bt_blk(buf);
    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
    if (import) {
        if (sync_iot_import) sync_iot_import(s, block, slot, row, len);
    } else if (sync_iot_insert) {
        sync_iot_insert(s, block, slot, row, len, flags);
    }
    if (import) {
        ++s->lsn;
        s->store_flags |= STO_CHANGED;
    } else {
        if (!(flags & IOT_NO_UNDO)) reg_ins_undo(s, block, slot, brow_rec_id(row));
        uint64_t c = bt_stamp(s, b);
        if (!store_is_tmp(s)) buf->redo_pos = iot_reg_tup(48, c, s->store_no, block, slot, row, len);
    }
    blk_insert_nth_tup_i(b, slot, row, len);
}

// ---- page split ----

enum { MAX_HELD = 96, MAX_LEVELS = 40 };

struct Level {
    int16_t a;      // the page that splits
    Buffer* buf;
    const char* r;  // the tuple to insert at slot w
    int rlen;
    int w;
    int k;          // slots k .. end move to np
    int16_t np;
    Buffer* nbuf;
    char* sep;      // separator of np for the level above
    bool leaf;
};

struct Split {
    Store* s;
    int n;
    bool import;
    int flags;
    Buffer* held[MAX_HELD];
    int nheld = 0;
    Level lv[MAX_LEVELS];
    int nlv = 0;
    // The end: the last separator goes into page q at slot qs, or into a
    // new root nr above the old root.
    int16_t q = -1;
    Buffer* qbuf = nullptr;
    int qs = 0;
    bool new_root = false;
    int16_t nr = -1;
    Buffer* nrbuf = nullptr;
    int taken = 0;
    XGroupItem* items = nullptr;
    XGroupItem* tail = nullptr;
    int16_t row_blk = -1, row_slot = -1;

    void hold(Buffer* b) {
        if (nheld >= MAX_HELD) {
            unlock_buff(b, 1, false);
            fail(0);
        }
        held[nheld++] = b;
    }
    void release_all(bool changed) {
        for (int i = 0; i < nheld; i++) unlock_buff(held[i], 1, changed);
        nheld = 0;
    }
    [[noreturn]] void fail(int32_t page) {
        release_all(false);
        bt_page_error(s, page);
    }
    int16_t take_page(Buffer*& buf) {
        int32_t p = s->hot_blk_no + 1 + taken;
        if (p > iot_blocks() - 1) fail(p);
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
    void add(uint8_t* rec) {
        if (import || store_is_tmp(s)) {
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
    void free_all() {
        for (XGroupItem* i = items; i;) {
            XGroupItem* nx = i->next;
            mc_free(i->body);
            mc_free(i);
            i = nx;
        }
        items = tail = nullptr;
        for (int i = 0; i < nlv; i++)
            if (lv[i].sep) mc_free(lv[i].sep);
        nlv = 0;
    }
    // A change number for one change of the split (an import raises the
    // store's counter only once, at the start).
    uint64_t stamp(Block* b) {
        if (import) return 0;
        return bt_stamp(s, b);
    }
};

int used_of(Block* b, int from, int to) {
    int u = 0;
    for (int i = from; i < to; i++) u += blk_tup_len(b, i) + 4;
    return u;
}

bool fits(int used, int len) { return g_blk_size - 24 - used - 4 >= len; }

int split_point(Block* b, int w) {
    int cnt = b->tup_num;
    int k = bt_split_point(b);
    if (k < 1) k = 1;
    if (k >= cnt && cnt >= 2 && w < cnt) k = cnt - 1;
    return k;
}

void plan(Split& sp, VStack& path, int16_t leaf, int slot, Buffer* lbuf, const BRow* row, int rlen) {
    sp.hold(lbuf);
    int16_t a = leaf;
    Buffer* abuf = lbuf;
    const char* r = (const char*)row;
    int len = rlen;
    int w = slot;
    bool leaf_level = true;
    for (;;) {
        if (sp.nlv >= MAX_LEVELS) sp.fail(a);
        Block* ab = bt_blk(abuf);
        int cnt = ab->tup_num;
        if (cnt < 1 || w < 1 || w > cnt) sp.fail(a);
        Level& L = sp.lv[sp.nlv++];
        L = Level{a, abuf, r, len, w, split_point(ab, w), 0, nullptr, nullptr, leaf_level};
        bool into_a = w < L.k;
        int used = into_a ? used_of(ab, 0, L.k) : used_of(ab, L.k, cnt);
        if (!fits(used, len)) sp.fail(a);
        L.np = sp.take_page(L.nbuf);
        const char* first = w == L.k ? r : blk_tup(ab, L.k);
        try {
            L.sep = leaf_level ? (char*)make_prow((const BRow*)first, L.np, sp.n)
                               : (char*)make_prow1((const BtNLRow*)first, L.np);
        } catch (...) {
            sp.release_all(false);
            throw;
        }
        int slen = std::abs((int)rd16(L.sep + 2));
        int32_t p, q;
        if (!path.pop(p, q)) sp.fail(a);
        if (p < 0) {
            sp.new_root = true;
            sp.nr = sp.take_page(sp.nrbuf);
            return;
        }
        Buffer* pbuf;
        try {
            pbuf = bt_lock_page(sp.s, p, LOCK_X);
        } catch (...) {
            sp.release_all(false);
            throw;
        }
        sp.hold(pbuf);
        Block* pb = bt_blk(pbuf);
        int pk = iot_kind(pb);
        if ((pk != IOT_LOWER && pk != IOT_UPPER) || q < 0 || q >= pb->tup_num) sp.fail(p);
        if (pb->free_size > slen + 4) {
            sp.q = (int16_t)p;
            sp.qbuf = pbuf;
            sp.qs = q + 1;
            return;
        }
        a = (int16_t)p;
        abuf = pbuf;
        r = L.sep;
        len = slen;
        w = q + 1;
        leaf_level = false;
    }
}

void put(Split& sp, Buffer* buf, int16_t page, int slot, const void* t, int len, bool row) {
    Block* b = bt_blk(buf);
    if (row) {
        sp.row_blk = page;
        sp.row_slot = (int16_t)slot;
        if (!sp.import && !(sp.flags & IOT_NO_UNDO))
            reg_ins_undo(sp.s, page, (int16_t)slot, brow_rec_id((const BRow*)t));
    }
    uint64_t c = sp.stamp(b);
    sp.add(rec_tup(48, c, sp.s->store_no, page, (int16_t)slot, t, len));
    blk_insert_nth_tup_i(b, slot, t, len);
}

void execute(Split& sp) {
    Store* s = sp.s;
    if (sp.import) {
        ++s->lsn;
        s->store_flags |= STO_CHANGED;
    }
    char* copy = (char*)mc_alloc(curr_mem(), (uint32_t)g_blk_size);
    CtxFree cf{copy};
    for (int i = 0; i < sp.nlv; i++) {
        Level& L = sp.lv[i];
        Block* ab = bt_blk(L.buf);
        memcpy(copy, ab, (size_t)g_blk_size);
        Block* old = (Block*)copy;
        int16_t old_next = bt_next(ab);
        bt_keep_rows(ab, L.k, L.np);
        uint64_t c = sp.stamp(ab);
        {
            BtRedo r(49, c, s->store_no, 28);
            wr16(r.p + 20, L.a);
            wr16(r.p + 22, L.np);
            wr16(r.p + 24, (int16_t)L.k);
            sp.add(r.detach());
        }
        Block* nb = bt_blk(L.nbuf);
        memset(nb, 0, (size_t)g_blk_size);
        iot_init_page(nb, iot_kind(old), s->encry_id, old_next);
        for (int j = L.k; j < old->tup_num; j++) blk_insert_tup(nb, blk_tup(old, j), (short)blk_tup_len(old, j));
        c = sp.stamp(nb);
        uint8_t* img = bt_rec_image(c, s->store_no, L.np, nb);
        uint16_t t50 = 50;
        memcpy(img, &t50, 2);
        sp.add(img);
        if (L.w < L.k)
            put(sp, L.buf, L.a, L.w, L.r, L.rlen, L.leaf);
        else
            put(sp, L.nbuf, L.np, L.w - L.k, L.r, L.rlen, L.leaf);
    }
    Level& top = sp.lv[sp.nlv - 1];
    int slen = std::abs((int)rd16(top.sep + 2));
    if (!sp.new_root) {
        put(sp, sp.qbuf, sp.q, sp.qs, top.sep, slen, false);
    } else {
        Block* rb = bt_blk(sp.nrbuf);
        memset(rb, 0, (size_t)g_blk_size);
        int type = top.leaf ? IOT_LOWER : IOT_UPPER;
        iot_init_page(rb, type, s->encry_id, -1);
        uint8_t minsep[BT_MIN_SEP_LEN] = {};
        wr16(minsep, top.a);
        wr16(minsep + 2, BT_MIN_SEP_LEN);
        blk_insert_tup(rb, minsep, BT_MIN_SEP_LEN);
        blk_insert_tup(rb, top.sep, (short)slen);
        uint64_t c = sp.stamp(rb);
        BtRedo r(47, c, s->store_no, 38 + slen);
        wr16(r.p + 20, sp.nr);
        uint32_t t = (uint32_t)type;
        memcpy(r.p + 24, &t, 4);
        wr16(r.p + 28, BT_MIN_SEP_LEN);
        wr16(r.p + 30, (int16_t)slen);
        wr16(r.p + 32, top.a);
        memcpy(r.p + 38, top.sep, (size_t)slen);
        sp.add(r.detach());
        s->root_blk_no = sp.nr;
    }
    s->hot_blk_no = (int16_t)(s->hot_blk_no + sp.taken);
    save_store_ctl(s, !sp.import && !store_is_tmp(s), false);
    uint64_t pos = sp.items ? reg_xgroup(sp.items) : 0;
    for (int i = 0; i < sp.nheld; i++) sp.held[i]->redo_pos = pos;
}

}  // namespace

// Inserts row at slot of the leaf (held X by the caller) while splitting;
// the leaf and every page the split took are released.
void iot_split_row(Store* s, VStack& path, int16_t leaf, int16_t slot, Buffer* lbuf, BRow* row, int n, int flags,
                   bool import, ROWID& rid) {
    int rlen = brow_len(row);
    Split sp;
    sp.s = s;
    sp.n = n;
    sp.flags = flags;
    sp.import = import;
    plan(sp, path, leaf, slot, lbuf, row, rlen);
    try {
        execute(sp);
    } catch (...) {
        sp.free_all();
        sp.release_all(true);
        throw;
    }
    set_rowid(rid, s, sp.row_blk, sp.row_slot, brow_rec_id(row));
    sp.free_all();
    sp.release_all(true);
}

// The row count of a stored row: a transaction's goes to its own counts of
// the store (the store's count gains it at commit), an import's to the
// store at once, as heap stores count theirs; under the allocation lock,
// so that an iotlet split finds the row counted where it copies it.
static void count_stored(Store* s, bool import) {
    if (import) {
        SpinGuard g(store_chg_mutex(s->store_no));
        s->row_num++;
        return;
    }
    if (TransCtl* ctl = curr_trans()) add_trans_row_num(ctl, s, 1, 0);
}

static int iot_place(Store* s, BRow* row, const uint16_t* kt, int n, ROWID& rid, int flags, bool import);

// Whether a row of the store carries row's key (its first n columns) and
// still counts: live, or deleted by a transaction this one does not see
// (the unique check's count).
static bool key_taken(Store* s, const BRow* row, const uint16_t* kt, int n) {
    if (n < 1 || !kt || s->hot_blk_no < 0) return false;
    Key* key = (Key*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key) + sizeof(KeyCell) * (size_t)n));
    LMVar* vals = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)n));
    CtxFree kf{key}, vf{vals};
    key->num = n;
    for (int i = 0; i < n; i++) {
        const char* p;
        int l;
        brow_col(row, i, p, l);
        key->cells[i].type_id = kt[i] & 0x7FFF;
        key->cells[i].val = &vals[i];
        if (!p) continue;
        vals[i].flags = VAR_NOT_NULL | VAR_OUT_LINE;
        vals[i].len = (uint32_t)l;
        vals[i].value.ptr = (void*)p;
    }
    return iot_check_ukey(s, key, n) > 0;
}

static int iot_insert(Store* s, BRow* row, const uint16_t* kt, int n, ROWID& rid, int flags, bool import) {
    bool unique = (flags & IOT_UNIQUE_KEY) != 0;
    flags &= ~IOT_UNIQUE_KEY;
    if (import || !s || !unique) return iot_place(s, row, kt, n, rid, flags, import);
    // A unique key: two inserts of one key that both passed the table
    // level's check (each before the other's row was there, from one node
    // or two) meet here, where the iotlet's major copy is: its inserts look
    // for their key and store their row one at a time, so the second finds
    // the first's row and is refused.
    struct KeyGate {
        uint64_t id;
        explicit KeyGate(uint32_t store_no) : id(0x7100000000000000ull | store_no) { take_lock(id, LK_X); }
        ~KeyGate() { drop_lock(id, LK_X); }
    } gate(s->store_no);
    if (store_state(s) == COPY_MAJOR && key_taken(s, row, kt, n)) lm_raise(3, ERR_DUP_VAL_ON_INDEX);
    return iot_place(s, row, kt, n, rid, flags, import);
}

static int iot_place(Store* s, BRow* row, const uint16_t* kt, int n, ROWID& rid, int flags, bool import) {
    int len = brow_len(row);
    if (len > IOT_MAX_ROW) lm_raise(3, ERR_IOT_OVERSIZE);
    if (!import) {
        wait_redo_barrier();
        TransCtl* ctl = curr_trans();
        set_brow_tid(row, ctl ? ctl->l_tid : 0);
    }
    if (!s) lm_raise(7, ERR_STORE_SWITCHING);
    take_lock(store_lock_id(s->store_no), LK_IX);
    IotAlloc alloc(s->store_no, LK_IX);
    if (store_state(s) != COPY_MAJOR) return IOT_NOT_MAJOR;
    uint64_t rec_id = brow_rec_id(row);
    if (s->hot_blk_no < 0) {
        alloc.to_x();
        if (store_state(s) != COPY_MAJOR) return IOT_NOT_MAJOR;
        if (s->hot_blk_no < 0) {
            iotlet_init_root_page(s);
            Buffer* buf = bt_lock_page(s, s->root_blk_no, LOCK_X);
            BlkHold hold(buf, 1);
            put_in_leaf(s, buf, s->root_blk_no, 1, row, len, flags, import);
            set_rowid(rid, s, s->root_blk_no, 1, rec_id);
            count_stored(s, import);
            return IOT_OK;
        }
    }
    VStack path;
    path.clear();
    int32_t leaf, at;
    auto try_in_place = [&](Buffer* buf) {
        if (len + 8 >= bt_blk(buf)->free_size) return false;
        BlkHold hold(buf, 1);
        put_in_leaf(s, buf, (int16_t)leaf, (int16_t)(at + 1), row, len, flags, import);
        set_rowid(rid, s, (int16_t)leaf, (int16_t)(at + 1), rec_id);
        return true;
    };
    Buffer* buf = iot_find_insert_page(s, row, kt, n, &path, false);
    path.pop(leaf, at);
    if (try_in_place(buf)) {
        count_stored(s, import);
        return IOT_OK;
    }
    unlock_buff(buf, 1, false);
    alloc.to_x();
    if (store_state(s) != COPY_MAJOR) return IOT_NOT_MAJOR;
    path.clear();
    buf = iot_find_insert_page(s, row, kt, n, &path, true);
    path.pop(leaf, at);
    if (try_in_place(buf)) {
        count_stored(s, import);
        return IOT_OK;
    }
    if (s->hot_blk_no >= iot_blocks() - 10) {
        unlock_buff(buf, 1, false);
        rid.w[0] = ~0ull;
        rid.w[1] = 0xFFFFFFFFFFFFull;
        return IOT_FULL;
    }
    // The copies split along the same path (iot_split_row also serves them,
    // so the message goes from here, the major copy's insert).
    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
    if (import) {
        if (sync_iot_split_import) sync_iot_split_import(s, &path, (int16_t)leaf, (int16_t)(at + 1), row, len, n);
    } else if (sync_iot_split_insert) {
        sync_iot_split_insert(s, &path, (int16_t)leaf, (int16_t)(at + 1), row, len, n, flags);
    }
    iot_split_row(s, path, (int16_t)leaf, (int16_t)(at + 1), buf, row, n, flags, import, rid);
    count_stored(s, import);
    return IOT_OK;
}

int insert_iot_row(Store* s, BRow* row, const uint16_t* kt, int n, ROWID& rid, int flags) {
    return iot_insert(s, row, kt, n, rid, flags, false);
}

int import_iot_row(Store* s, BRow* row, const uint16_t* kt, int n, ROWID& rid) {
    return iot_insert(s, row, kt, n, rid, IOT_NO_UNDO, true);
}
