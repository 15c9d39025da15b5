// Bitmap let stores: rows, the empty tree, the insert descent, setting a bit
// or adding a row, clearing a bit, let records, row counts and the
// row-position scan. The page split, the non-leaf rebuild, the bulk build
// and the row split are the shared page tree's (let_form.h).
//
// Rows of a let are ordered by their key columns, ascending whatever the
// index's directions (a NULL column after every value), then by base; a
// minimum row (first offset 0) is below every keyed row.
//
// Store states are the B-tree let's (btlet_page.cpp), with the bitmap's
// empty tree: page 0 of kind 10 holding the 14-byte minimum separator,
// page 1 of kind 8 holding the 20-byte minimum leaf row.
// Invariants, beside those of the B-tree let:
//   1. Within one let a (key, base) has at most one leaf row: an insert
//      descends to the last row at or below its (key, base) and sets the
//      bit there when that row has the same key and base.
//   2. Rows are never removed: a delete clears a bit and leaves the row,
//      even with an empty map; a split copies every row.
//   3. A bit change is sent, stamped and logged (records 75, 76) under the
//      operation mutex with the leaf held exclusively; then the map changes.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "storage/index/bmplet.h"

#include <cstring>

#include "catalog/table.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/btlet_int.h"
#include "storage/index/let_form.h"
#include "storage/store_int.h"
#include "types/core/lmvar.h"

namespace {

inline KView bl_view(const void* r) { return KView{(const char*)r, BMPL_HDR}; }
inline KView bnl_view(const void* r) { return KView{(const char*)r, BMPNL_HDR}; }

// Key columns of two rows, ascending; a key count of 0 is equal.
int cmp_keys(const KView& a, const KView& b, const uint16_t* kt, int n) {
    for (int j = 0; j < n; j++) {
        const char *ap, *bp;
        int al, bl;
        a.col(j, n, ap, al);
        b.col(j, n, bp, bl);
        int r = bt_cmp_col(kt[j] & 0x7FFF, ap, al, bp, bl);
        if (r) return r;
    }
    return 0;
}

// (key, base) of a against (key, base) of b; minimum rows first.
int cmp_rows(const KView& a, int64_t abase, const KView& b, int64_t bbase, const uint16_t* kt, int n) {
    bool am = a.is_min(), bm = b.is_min();
    if (am || bm) return am && bm ? 0 : am ? -1 : 1;
    int r = cmp_keys(a, b, kt, n);
    if (r) return r;
    return abase < bbase ? -1 : abase > bbase;
}

// A search key against a row's key (the key's leading columns; a marker
// decides at once); the row is not a minimum row.
int cmp_key_row(const Key* key, const KView& row, int n) {
    for (int j = 0; j < n && j < key->num; j++) {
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
        row.col(j, n, rp, rl);
        int r = bt_cmp_col(c.type_id & 0x7FFF, kp, kl, rp, rl);
        if (r) return r;
    }
    return 0;
}

const uint8_t bmp_min_leaf[BMP_MIN_ROW_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0,
                                               0,    0,    0,    0,    0,    0,    BMP_MIN_ROW_LEN, 0, 0, 0};

// The separator of a leaf starting with row: its base and key, offsets
// moved 6 bytes towards the start with their signs kept.
void* make_sep(const void* leaf_row, int16_t child, int n) {
    const char* r = (const char*)leaf_row;
    int64_t base = rd64(r);
    if (rd16(r + BMPL_HDR) == 0) {
        char* s = (char*)mc_alloc0(curr_mem(), BMP_MIN_SEP_LEN);
        wr64(s, base);
        wr16(s + 8, child);
        wr16(s + 10, BMP_MIN_SEP_LEN);
        return s;
    }
    int len = std::abs((int)rd16(r + 16));
    int sl = len - (BMPL_HDR - BMPNL_HDR);
    char* s = (char*)mc_alloc(curr_mem(), (uint32_t)sl);
    wr64(s, base);
    wr16(s + 8, child);
    wr16(s + 10, (int16_t)sl);
    for (int j = 0; j < n; j++) {
        int o = rd16(r + BMPL_HDR + 2 * j);
        int m = std::abs(o) - (BMPL_HDR - BMPNL_HDR);
        wr16(s + BMPNL_HDR + 2 * j, (int16_t)(o < 0 ? -m : m));
    }
    memcpy(s + BMPNL_HDR + 2 * n, r + BMPL_HDR + 2 * n, (size_t)(len - BMPL_HDR - 2 * n));
    return s;
}

void* make_let(const void* leaf_row, uint32_t gsto, int n) { return make_bmplet((BmpLRow*)leaf_row, gsto, n); }

}  // namespace

const LetForm bmp_form = {BMPL_HDR, BMPNL_HDR, 8, BMP_LEAF, BMP_NODE, BMP_NODE_OF_LEAVES, 71, 72, 73, 74,
                          bmp_min_leaf, BMP_MIN_ROW_LEN, make_sep, make_let};

int bmp_cmp_lrows(const BmpLRow* a, const BmpLRow* b, const uint16_t* kt, int n) {
    return cmp_rows(bl_view(a), rd64(a), bl_view(b), rd64(b), kt, n);
}

Bmplet* make_bmplet(BmpLRow* row, unsigned int gsto_no, int n) {
    KView v = bl_view(row);
    if (v.is_min()) {
        char* r = (char*)mc_alloc0(curr_mem(), 8);
        wr32(r, gsto_no);
        wr16(r + 4, 8);
        return (Bmplet*)r;
    }
    int first = std::abs((int)rd16((char*)row + BMPL_HDR));
    int len = BMPLET_HDR + 2 * n + (v.len() - first);
    char* r = (char*)mc_alloc0(curr_mem(), (uint32_t)len);
    wr32(r, gsto_no);
    wr16(r + 4, (int16_t)len);
    int at = BMPLET_HDR + 2 * n;
    for (int j = 0; j < n; j++) {
        const char* p;
        int l;
        v.col(j, n, p, l);
        wr16(r + BMPLET_HDR + 2 * j, (int16_t)at);  // a NULL column becomes an empty value
        if (p) {
            memcpy(r + at, p, (size_t)l);
            at += l;
        }
    }
    return (Bmplet*)r;
}

// ---- the empty tree ----

static void bmp_init_pages(Store* s, uint64_t c, uint64_t pos) { let_init_pages(bmp_form, s, c, pos); }

void bmplet_init_root_page(Store* s, bool log, bool sync) {
    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
    if (sync && sync_bmplet_init) sync_bmplet_init(s);
    uint64_t c = ++s->lsn;
    s->store_flags |= STO_CHANGED;
    uint64_t pos = 0;
    ChangeAhead ahead;  // the pages are taken after their record
    if (!store_is_tmp(s) && log) {
        BtRedo r(70, c, s->store_no, 24);
        pos = ahead.hold(reg_redo_item(r.p, r.len));
    }
    bmp_init_pages(s, c, pos);
    s->ov_blk_no = 0;
    s->hot_blk_no = 1;
    s->mirror_flags &= (uint8_t)~MIR_FULL;
    save_store_ctl(s, log && !store_is_tmp(s), false);
}

int redo_bmp_init(void* rec) { return let_redo_init(rec, bmp_init_pages); }

Bmplet* get_bmplet_info(unsigned short, unsigned int store_no, int n) {
    Store* s = bt_store_or_raise(store_no);
    {
        SpinGuard g(bt_op_mutex(store_no));
        if ((s->hot_blk_no < 0 || s->ov_blk_no < 0) && s->hot_blk_no <= 0) bmplet_init_root_page(s, true, true);
    }
    if (s->ov_blk_no != 0 || s->hot_blk_no <= 0) bt_page_error(s, 0);
    Buffer* buf = bt_lock_page(s, 1, LOCK_S);
    Block* b = bt_blk(buf);
    if (b->tup_num == 0 || !bt_slot_used(b, 0) || bt_kind(b) != BMP_LEAF) {
        unlock_buff(buf, 1, false);
        bt_page_error(s, 0);
    }
    Bmplet* r = nullptr;
    try {
        r = make_bmplet((BmpLRow*)bt_row(b, 0), s->gsto_no, n);
    } catch (...) {
        unlock_buff(buf, 1, false);
        throw;
    }
    unlock_buff(buf, 1, false);
    return r;
}

unsigned bmplet_get_irow_num(Store* s) {
    if (s->hot_blk_no <= 0) return 0;
    return let_get_irow_num(s);
}

void bmplet_rebuild_nlblks(Store* s, unsigned char n, int sum, bool log) {
    let_rebuild_nlblks(bmp_form, s, n, sum, log);
}

// ---- descents ----

namespace {

// The target of a descent: a row's (key, base), or a search key.
struct Target {
    KView row{nullptr, BMPL_HDR};
    int64_t base = 0;
    const Key* key = nullptr;
    const uint16_t* kt = nullptr;
    int n = 0;
    // Sign of the target against the row r (non-leaf or leaf view).
    int against(const KView& r, int64_t rbase) const {
        if (r.is_min()) return 1;
        if (key) return cmp_key_row(key, r, n);
        return -cmp_rows(r, rbase, row, base, kt, n);
    }
};

// The last slot of page b at or below the target (strict: strictly below);
// minimum rows count as below. Slot 0 when none.
int bisect(Block* b, const Target& t, bool leaf, bool strict) {
    int lo = 0, hi = b->tup_num - 1;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        const char* r = bt_row(b, mid);
        int c = t.against(leaf ? bl_view(r) : bnl_view(r), rd64(r));
        if (strict ? c > 0 : c >= 0)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo < 0 ? 0 : lo;
}

int16_t child_of(Store* s, Block* b, int lo) {
    int16_t child = rd16(bt_row(b, lo) + 8);
    if (child < 1 || child >= bt_pages()) bt_page_error(s, child);
    return child;
}

// Descends to the leaf of the target; leaves are latched leaf_mode, pages
// above them shared. With path, the (page, slot) pairs are pushed.
Buffer* descend(Store* s, const Target& t, bool strict, int32_t leaf_mode, VStack* path, int16_t& page_out,
                int& slot) {
    if (path) path->push(s, -1, -1);
    int32_t page = 0;
    Buffer* buf = bt_lock_page(s, 0, LOCK_S);
    int steps = 0;
    for (;;) {
        Block* b = bt_blk(buf);
        int kind = bt_kind(b);
        if (kind == BMP_LEAF) break;
        if ((kind != BMP_NODE && kind != BMP_NODE_OF_LEAVES) || b->tup_num == 0) {
            unlock_buff(buf, 1, false);
            bt_page_error(s, page);
        }
        int lo = bisect(b, t, false, strict);
        int16_t child;
        try {
            if (path) path->push(s, page, lo);
            child = child_of(s, b, lo);
        } catch (...) {
            unlock_buff(buf, 1, false);
            throw;
        }
        unlock_buff(buf, 2, false);
        if (++steps > 1000) bt_page_error(s, child);
        page = child;
        buf = bt_lock_page(s, page, kind == BMP_NODE ? LOCK_S : leaf_mode);
    }
    if (page == 0) {
        // A root that is a leaf is no bitmap tree.
        unlock_buff(buf, 1, false);
        bt_page_error(s, 0);
    }
    if (leaf_mode == LOCK_X) bt_blk(buf)->encryptor_id = s->encry_id;
    slot = bisect(bt_blk(buf), t, true, strict);
    if (path) {
        try {
            path->push(s, page, slot);
        } catch (...) {
            unlock_buff(buf, 1, false);
            throw;
        }
    }
    page_out = (int16_t)page;
    return buf;
}

Target target_of(BmpLRow* row, const uint16_t* kt, int n) {
    Target t;
    t.row = bl_view(row);
    t.base = rd64(row);
    t.kt = kt;
    t.n = n;
    return t;
}

// Splits the row position in the row's first word into base and bit.
int split_pos(BmpLRow* row) {
    int64_t p = rd64(row);
    int bit = (int)(p & 63);
    wr64(row, p & ~(int64_t)63);
    return bit;
}

bool same_key_base(Block* b, int slot, BmpLRow* row, const uint16_t* kt, int n) {
    if (slot < 0 || slot >= b->tup_num || !bt_slot_used(b, slot)) return false;
    const char* r = bt_row(b, slot);
    KView v = bl_view(r);
    if (v.is_min()) return false;
    return cmp_keys(v, bl_view(row), kt, n) == 0 && rd64(r) == rd64(row);
}

// Sets (or clears) bit of the row at slot of the latched leaf: message,
// change number and record under the operation mutex, then the map.
void change_bit(Store* s, Buffer* buf, int16_t page, int16_t slot, int bit, bool set) {
    Block* b = bt_blk(buf);
    {
        SpinGuard g(bt_op_mutex(s->store_no));
        // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
        if (set && sync_bmplet_set_bit) sync_bmplet_set_bit(s, page, slot, bit);
        if (!set && sync_bmplet_clr_bit) sync_bmplet_clr_bit(s, page, slot, bit);
        uint64_t c = bt_stamp(s, b);
        if (!store_is_tmp(s)) {
            BtRedo r(set ? 75 : 76, c, s->store_no, 28);
            wr16(r.p + 20, page);
            wr16(r.p + 22, slot);
            wr32(r.p + 24, (uint32_t)bit);
            buf->redo_pos = reg_redo_item(r.p, r.len);
        }
    }
    uint8_t* map = (uint8_t*)bt_row(b, slot) + 8;
    if (set)
        map[(bit >> 3) & 7] |= (uint8_t)(1u << (bit & 7));
    else
        map[(bit >> 3) & 7] &= (uint8_t) ~(1u << (bit & 7));
}

void insert_in_leaf(Store* s, Buffer* buf, int16_t page, int16_t slot, BmpLRow* row, int len) {
    Block* b = bt_blk(buf);
    {
        SpinGuard g(bt_op_mutex(s->store_no));
        // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
        if (sync_bmplet_insert) sync_bmplet_insert(s, page, slot, row, len);
        uint64_t c = bt_stamp(s, b);
        if (!store_is_tmp(s)) buf->redo_pos = xlog_reg_bmplet_insert(c, s->store_no, page, slot, row, len);
    }
    blk_insert_nth_tup_i(b, slot, row, len);
}

struct SplitMsg {
    Store* s;
    VStack* path;
    int16_t page, slot;
    BmpLRow* row;
    int len, n;
};
void send_split(void* ctx) {
    SplitMsg* m = (SplitMsg*)ctx;
    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
    if (store_state(m->s) == COPY_MAJOR && sync_bmplet_split_insert)
        sync_bmplet_split_insert(m->s, m->path, m->page, m->slot, m->row, m->len, m->n);
}

}  // namespace

uint64_t xlog_reg_bmplet_insert(unsigned long long change, unsigned int store_no, short page, short slot, void* row,
                                int length) {
    BtRedo r(72, change, store_no, length + 32);
    wr16(r.p + 20, page);
    wr16(r.p + 22, slot);
    wr16(r.p + 24, (int16_t)length);
    memcpy(r.p + 26, row, (size_t)length);
    return reg_redo_item(r.p, r.len);
}

Buffer* bmp_find_insert_page(Store* s, BmpLRow* row, unsigned short* kt, unsigned char n, VStack* path) {
    Target t = target_of(row, kt, n);
    int16_t page;
    int slot;
    return descend(s, t, false, LOCK_X, path, page, slot);
}

void bmp_split_insert(Store* s, VStack& path, int16_t page, int16_t slot, Buffer* leaf, BmpLRow* row, int n) {
    SplitMsg m{s, &path, page, slot, row, std::abs((int)rd16((char*)row + 16)), n};
    let_split_insert(bmp_form, s, path, page, slot, leaf, row, n, send_split, &m);
}

int bmplet_insert(Store* s, BmpLRow* row, unsigned short* kt, unsigned char n) {
    bt_wait_barrier();
    int bit = split_pos(row);
    memset(row->map, 0, 8);
    row->map[(bit >> 3) & 7] = (uint8_t)(1u << (bit & 7));
    int len = std::abs((int)rd16((char*)row + 16));
    StoreLock lk(s->store_no, LOCK_IX);
    if (store_state(s) != COPY_MAJOR) return BT_NOT_MAJOR;
    if (s->mirror_flags & MIR_FULL) return BT_FULL;
    VStack path;
    path.clear();
    Buffer* leaf = bmp_find_insert_page(s, row, kt, n, &path);
    int32_t page, at;
    path.pop(page, at);
    // Sets the bit in place, or puts the row after slot at when the leaf has
    // room; the leaf is released when either happens.
    auto in_place = [&]() {
        Block* b = bt_blk(leaf);
        bool same = same_key_base(b, at, row, kt, n);
        if (!same && b->free_size <= len + 4) return false;
        try {
            if (same)
                change_bit(s, leaf, (int16_t)page, (int16_t)at, bit, true);
            else
                insert_in_leaf(s, leaf, (int16_t)page, (int16_t)(at + 1), row, len);
        } catch (...) {
            unlock_buff(leaf, 1, true);
            throw;
        }
        unlock_buff(leaf, 1, true);
        return true;
    };
    if (in_place()) return BT_OK;
    unlock_buff(leaf, 1, false);
    lk.drop();
    lk.take(LOCK_X);
    if (store_state(s) != COPY_MAJOR) return BT_NOT_MAJOR;
    path.clear();
    leaf = bmp_find_insert_page(s, row, kt, n, &path);
    path.pop(page, at);
    if (in_place()) return BT_OK;
    if (s->hot_blk_no < bt_pages() - 10) {
        bmp_split_insert(s, path, (int16_t)page, (int16_t)(at + 1), leaf, row, n);
        return BT_OK;
    }
    unlock_buff(leaf, 1, false);
    s->mirror_flags |= MIR_FULL;
    return BT_FULL;
}

// Finds the row of the target's key and base from the last row strictly
// below it, walking right; the leaf holding it is latched in mode.
static Buffer* find_row(Store* s, BmpLRow* row, const uint16_t* kt, int n, int32_t mode, int16_t& page, int& slot) {
    Target t = target_of(row, kt, n);
    int j;
    Buffer* buf = descend(s, t, true, mode, nullptr, page, j);
    int walked = 0;
    while (buf) {
        Block* b = bt_blk(buf);
        for (; j < b->tup_num; j++) {
            if (!bt_slot_used(b, j)) continue;
            const char* r = bt_row(b, j);
            KView v = bl_view(r);
            if (v.is_min()) continue;
            int c = cmp_rows(v, rd64(r), t.row, t.base, kt, n);
            if (c < 0) continue;
            if (c > 0) {
                unlock_buff(buf, 1, false);
                return nullptr;
            }
            slot = j;
            return buf;
        }
        int16_t next = bt_next(b);
        buf = bt_next_leaf(s, buf, mode, walked);
        page = next;
        j = 0;
    }
    return nullptr;
}

int bmplet_delete(Store* s, BmpLRow* row, unsigned short* kt, unsigned char n, bool in_full) {
    bt_wait_barrier();
    int bit = split_pos(row);
    StoreLock lk(s->store_no, LOCK_IX);
    if (store_state(s) != COPY_MAJOR) return BT_NOT_MAJOR;
    if ((s->mirror_flags & MIR_FULL) && !in_full) return BT_FULL;
    int16_t page;
    int slot;
    Buffer* buf = find_row(s, row, kt, n, LOCK_X, page, slot);
    if (!buf) return BT_NOT_FOUND;
    // Only a set bit is cleared here: a (key, base) may have a row in each
    // of two neighbouring lets, and the caller tries them all, so the row
    // that does not hold the bit answers "not found" and changes nothing.
    const uint8_t* map = (const uint8_t*)bt_row(bt_blk(buf), slot) + 8;
    if (!(map[(bit >> 3) & 7] & (1u << (bit & 7)))) {
        unlock_buff(buf, 1, false);
        return BT_NOT_FOUND;
    }
    try {
        change_bit(s, buf, page, (int16_t)slot, bit, false);
    } catch (...) {
        unlock_buff(buf, 1, true);
        throw;
    }
    unlock_buff(buf, 1, true);
    return BT_OK;
}

bool bmplet_bit_set(Store* s, BmpLRow* row, unsigned short* kt, unsigned char n) {
    int64_t p = rd64(row);
    int bit = split_pos(row);
    int16_t page;
    int slot;
    Buffer* buf = find_row(s, row, kt, n, LOCK_S, page, slot);
    wr64(row, p);
    if (!buf) return false;
    const uint8_t* map = (const uint8_t*)bt_row(bt_blk(buf), slot) + 8;
    bool set = map[(bit >> 3) & 7] & (1u << (bit & 7));
    unlock_buff(buf, 1, false);
    return set;
}

void bmplet_get_rowposs(Store* s, Key* low, Key* high, int n, XVector1K<long long>& out) {
    Target t;
    t.key = low;
    t.n = n;
    int16_t page;
    int j;
    Buffer* buf = descend(s, t, true, LOCK_S, nullptr, page, j);
    int walked = 0;
    bool started = false;
    while (buf) {
        Block* b = bt_blk(buf);
        for (; j < b->tup_num; j++) {
            if (!bt_slot_used(b, j)) continue;
            const char* r = bt_row(b, j);
            KView v = bl_view(r);
            if (v.is_min()) continue;
            if (!started) {
                if (cmp_key_row(low, v, n) > 0) continue;
                started = true;
            }
            if (cmp_key_row(high, v, n) < 0) {
                unlock_buff(buf, 1, false);
                return;
            }
            int64_t base = rd64(r);
            const uint8_t* map = (const uint8_t*)r + 8;
            for (int k = 0; k < 8; k++)
                for (int bit = 0; bit < 8; bit++)
                    if (map[k] & (1u << bit)) out.add(base + 8 * k + bit);
        }
        buf = bt_next_leaf(s, buf, LOCK_S, walked);
        j = 0;
    }
}

// ---- redo replay of the bitmap records; 71 to 74 are the shared tree's ----

int redo_bmp_root(void* rec) { return let_redo_root(bmp_form, rec); }
int redo_bmplet_insert(void* rec) { return let_redo_insert(bmp_form, rec); }
int redo_bmplet_split1(void* rec) { return let_redo_split1(bmp_form, rec); }
int redo_bmplet_split2(void* rec) { return let_redo_split2(bmp_form, rec); }

namespace {
struct BitRec {
    int16_t page;
    int16_t slot;
    int bit;
    bool set;
};
bool apply_bit(Store* s, Block* b, void* ctx) {
    BitRec* x = (BitRec*)ctx;
    int16_t page = x->page;
    if (bt_kind(b) != BMP_LEAF || x->slot < 0 || x->slot >= b->tup_num || !bt_slot_used(b, x->slot))
        bt_page_error(s, page);
    if (blk_tup_len(b, x->slot) < BMPL_HDR + 2) bt_page_error(s, page);
    uint8_t* map = (uint8_t*)bt_row(b, x->slot) + 8;
    if (x->set)
        map[(x->bit >> 3) & 7] |= (uint8_t)(1u << (x->bit & 7));
    else
        map[(x->bit >> 3) & 7] &= (uint8_t) ~(1u << (x->bit & 7));
    return true;
}
int replay_bit(void* rec, bool set) {
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20);
    BitRec x{page, rd16(p + 22), rd32(p + 24), set};
    if (x.bit < 0 || x.bit > 63) {
        Store* s = get_store(rdu32(p + 16));
        bt_page_error(s, page);
    }
    return let_redo_on_page(bmp_form, rec, page, apply_bit, &x);
}
}  // namespace

int redo_bmp_set_bit(void* rec) { return replay_bit(rec, true); }
int redo_bmp_clr_bit(void* rec) { return replay_bit(rec, false); }
