// Full-text let stores: word rows, the empty tree, the insert descent,
// adding a row position under a word (append, rotate or a new row), marking
// one deleted, the prefix scan, let records, and the records 62 to 69 with
// the copy side of operations 33 to 40. The page split and the non-leaf
// rebuild are the shared page tree's (let_form.h) with word rows.
//
// Order: rows by word (bytes unsigned, a prefix first), then by the decoded
// position of their first item; separators by word, then by the decoded
// position of the first item they were made from (a deleted item keeps its
// place, so its separator must too). The empty tree is page 0 of
// kind 13 holding the 14-byte separator of the empty word and page 1 of
// kind 11 holding the 4-byte sentinel row of the empty word.
// Invariants, beside those of the shared page tree:
//   1. Within a row the items ascend by decoded position; the rows of one
//      word are neighbours in leaf order and a row holds at most 32 items.
//   2. An item is never removed: a delete stores -p-2 for position p, and
//      scans skip stored values that are not above 0.
//   3. An item change is sent, stamped and logged (67, 68, 69) under the
//      operation mutex with the leaf held exclusively; then the row changes.
//   4. Every record and payload is checked before use (page and slot within
//      bounds, the row at the slot a word row of its own tuple length, item
//      indexes within the row); a bad one is 329 and writes nothing.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "catalog/table.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/btlet_int.h"
#include "storage/index/ftidx.h"
#include "storage/index/idx_kinds.h"
#include "storage/index/let_form.h"
#include "storage/store_int.h"

namespace {

enum { FTL_HDR = 2, FTNL_HDR = 12, MIN_SEP_LEN = 14, SENTINEL_LEN = 4 };

const uint8_t ft_sentinel[SENTINEL_LEN] = {0, 0, 0, 0};
const uint8_t ft_min_sep[MIN_SEP_LEN] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};

int nl_wlen(const void* r) { return rd16((const char*)r + 10); }
int ftnl_len(const void* r) {
    int wl = nl_wlen(r);
    return wl <= 0 ? MIN_SEP_LEN : FTNL_HDR + wl;
}
int ftl_len_of(const void* r) { return ftl_len(r); }
bool ft_is_min(const void* r) { return ftl_wlen(r) == 0; }

int64_t item_val(const void* row, int i) { return rd64(ftl_item((void*)row, i)); }
int16_t item_occ(const void* row, int i) { return rd16(ftl_item((void*)row, i) + 8); }

// The separator of a leaf starting with row.
void* make_sep(const void* leaf_row, int16_t child, int) {
    int wl = ftl_wlen(leaf_row);
    if (wl == 0) {
        char* s = (char*)mc_alloc0(curr_mem(), MIN_SEP_LEN);
        wr16(s + 8, child);
        return s;
    }
    char* s = (char*)mc_alloc(curr_mem(), (uint32_t)(FTNL_HDR + wl));
    wr64(s, ftl_items(leaf_row) ? ft_decode(item_val(leaf_row, 0)) : 0);
    wr16(s + 8, child);
    wr16(s + 10, (int16_t)wl);
    memcpy(s + FTNL_HDR, ftl_word(leaf_row), (size_t)wl);
    return s;
}

// Let records take the shape of the other kinds' (gstore, length, one key
// offset, the word), so the let table, its routing and the split protocol
// are shared; the empty word makes the minimum record.
void* make_let(const void* leaf_row, uint32_t gsto, int) {
    int wl = ftl_wlen(leaf_row);
    char* r = (char*)mc_alloc0(curr_mem(), (uint32_t)(8 + wl));
    wr32(r, gsto);
    wr16(r + 4, (int16_t)(8 + wl));
    wr16(r + 6, (int16_t)(wl ? 8 : 0));
    if (wl) memcpy(r + 8, ftl_word(leaf_row), (size_t)wl);
    return r;
}

int ft_sep_size(const void* leaf_row, int) {
    int wl = ftl_wlen(leaf_row);
    return (wl ? FTNL_HDR + wl : MIN_SEP_LEN) + 4;
}

}  // namespace

const LetForm ft_form = {FTL_HDR,      FTNL_HDR,     8,          FT_LEAF,  FT_NODE,   FT_NODE_OF_LEAVES,
                         63,           64,           65,         66,       ft_sentinel, SENTINEL_LEN,
                         make_sep,     make_let,     ftl_len_of, ftnl_len, ft_is_min, ft_sep_size,
                         ft_min_sep,   MIN_SEP_LEN,  true};

int ftl_len(const void* r) {
    int wl = ftl_wlen(r), n = ftl_items(r);
    if (wl == 0 && n == 0) return SENTINEL_LEN;
    return FTL_HDR + wl + FT_ITEM * n;
}

void* make_ft_irow(const char* word, int len, long long rowpos, int occurs) {
    char* r = (char*)mc_alloc0(curr_mem(), (uint32_t)(FTL_HDR + len + FT_ITEM));
    r[0] = (char)(1 | ((len & 3) << 6));
    r[1] = (char)(len >> 2);
    memcpy(r + 2, word, (size_t)len);
    wr64(r + 2 + len, rowpos);
    wr16(r + 2 + len + 8, (int16_t)(occurs > FT_OCC_CAP ? FT_OCC_CAP : occurs));
    return r;
}

// ---- the empty tree ----

static void ft_init_pages(Store* s, uint64_t c, uint64_t pos) { let_init_pages(ft_form, s, c, pos); }

void ftlet_init_root_page(Store* s, bool log, bool sync) {
    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
    if (sync && sync_ftlet_init) sync_ftlet_init(s);
    uint64_t c = ++s->lsn;
    s->store_flags |= STO_CHANGED;
    uint64_t pos = 0;
    ChangeAhead ahead;  // the pages are taken after their record
    if (!store_is_tmp(s) && log) {
        BtRedo r(62, c, s->store_no, 20);
        pos = ahead.hold(reg_redo_item(r.p, r.len));
    }
    ft_init_pages(s, c, pos);
    s->ov_blk_no = 0;
    s->hot_blk_no = 1;
    s->mirror_flags &= (uint8_t)~MIR_FULL;
    save_store_ctl(s, log && !store_is_tmp(s), false);
}

void* get_ftlet_info(unsigned short, unsigned int store_no, int n) {
    Store* s = bt_store_or_raise(store_no);
    {
        SpinGuard g(bt_op_mutex(store_no));
        if ((s->hot_blk_no < 0 || s->ov_blk_no < 0) && s->hot_blk_no <= 0) ftlet_init_root_page(s, true, true);
    }
    if (s->ov_blk_no != 0 || s->hot_blk_no <= 0) bt_page_error(s, 0);
    Buffer* buf = bt_lock_page(s, 1, LOCK_S);
    Block* b = bt_blk(buf);
    if (b->tup_num == 0 || !bt_slot_used(b, 0) || bt_kind(b) != FT_LEAF) {
        unlock_buff(buf, 1, false);
        bt_page_error(s, 0);
    }
    void* r = nullptr;
    try {
        r = make_let(bt_row(b, 0), s->gsto_no, n);
    } catch (...) {
        unlock_buff(buf, 1, false);
        throw;
    }
    unlock_buff(buf, 1, false);
    return r;
}

unsigned ftlet_get_irow_num(Store* s) {
    if (s->hot_blk_no <= 0) return 0;
    return let_get_irow_num(s);
}

void ftlet_rebuild_nlblks(Store* s, int size_hint, bool log) { let_rebuild_nlblks(ft_form, s, 1, size_hint, log); }

// ---- descents ----

namespace {

// A row in a page that must be a word row of its own tuple length.
const char* word_row(Store* s, Block* b, int16_t page, int slot) {
    if (slot < 0 || slot >= b->tup_num || !bt_slot_used(b, slot)) bt_page_error(s, page);
    const char* r = bt_row(b, slot);
    int tl = blk_tup_len(b, slot);
    if (tl < FTL_HDR || ftl_len(r) != tl) bt_page_error(s, page);
    return r;
}

// (word, position) of a separator against a target; negative when below.
int cmp_sep(const char* sep, const char* w, int wl, long long pos) {
    int sl = nl_wlen(sep);
    int c = ft_word_cmp(sep + FTNL_HDR, sl > 0 ? sl : 0, w, wl);
    if (c) return c;
    // Decoded on both sides, so a separator holding the stored value of a
    // deleted item still sorts by that item's position.
    long long v = ft_decode(rd64(sep));
    pos = ft_decode(pos);
    return v < pos ? -1 : v > pos;
}

// (word, first decoded position) of a leaf row against a target.
int cmp_row(const char* r, const char* w, int wl, long long pos) {
    int c = ft_word_cmp(ftl_word(r), ftl_wlen(r), w, wl);
    if (c) return c;
    if (!ftl_items(r)) return -1;
    long long v = ft_decode(item_val(r, 0));
    return v < pos ? -1 : v > pos;
}

// The last slot of a page whose row passes below (slot 0 when none).
template <class Below>
int last_below(Block* b, Below below) {
    int lo = 0, hi = b->tup_num - 1;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        if (below(bt_row(b, mid)))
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

// Descends by the separators that pass sep_ok to a leaf latched leaf_mode
// (pages above it shared; the level above the leaves latches them). With
// path, the (page, slot) pairs are pushed; the leaf's slot is for the caller.
template <class SepOk>
Buffer* descend(Store* s, SepOk sep_ok, int32_t leaf_mode, VStack* path, int16_t& page_out) {
    if (path) path->push(s, -1, -1);
    int32_t page = 0;
    Buffer* buf = bt_lock_page(s, 0, LOCK_S);
    int steps = 0;
    for (;;) {
        Block* b = bt_blk(buf);
        int kind = bt_kind(b);
        if (kind == FT_LEAF) break;
        if ((kind != FT_NODE && kind != FT_NODE_OF_LEAVES) || b->tup_num == 0) {
            unlock_buff(buf, 1, false);
            bt_page_error(s, page);
        }
        int lo = last_below(b, sep_ok);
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
        buf = bt_lock_page(s, page, kind == FT_NODE ? LOCK_S : leaf_mode);
    }
    if (page == 0) {
        unlock_buff(buf, 1, false);
        bt_page_error(s, 0);
    }
    if (leaf_mode == LOCK_X) bt_blk(buf)->encryptor_id = s->encry_id;
    page_out = (int16_t)page;
    return buf;
}

// The leaf and slot where (word, pos) goes: the last row not above it.
Buffer* find_insert_page(Store* s, const char* w, int wl, long long pos, VStack* path, int16_t& page, int& slot) {
    Buffer* buf = descend(
        s, [&](const char* sep) { return cmp_sep(sep, w, wl, pos) <= 0; }, LOCK_X, path, page);
    slot = last_below(bt_blk(buf), [&](const char* r) { return cmp_row(r, w, wl, pos) <= 0; });
    if (path) {
        try {
            path->push(s, page, slot);
        } catch (...) {
            unlock_buff(buf, 1, false);
            throw;
        }
    }
    return buf;
}

bool same_word(const char* r, const char* w, int wl) {
    return ftl_wlen(r) == wl && memcmp(ftl_word(r), w, (size_t)wl) == 0;
}

// The index where an item of position pos goes: after the items whose
// decoded position is not above it (after: true), or before the first whose
// decoded position is not below it.
int item_slot(const char* r, long long pos, bool after) {
    int n = ftl_items(r), i = 0;
    while (i < n) {
        long long v = ft_decode(item_val(r, i));
        if (after ? v > pos : v >= pos) break;
        i++;
    }
    return i;
}

// A copy of row with (val, occ) put at index i (the row one item longer).
char* with_item(const char* r, int i, long long val, int16_t occ, int& len) {
    int old = ftl_len(r);
    len = old + FT_ITEM;
    char* x = (char*)mc_alloc(curr_mem(), (uint32_t)len);
    int at = FTL_HDR + ftl_wlen(r) + FT_ITEM * i;
    memcpy(x, r, (size_t)at);
    wr64(x + at, val);
    wr16(x + at + 8, occ);
    memcpy(x + at + FT_ITEM, r + at, (size_t)(old - at));
    x[0] = (char)((x[0] & 0xC0) | ((ftl_items(r) + 1) & 63));
    return x;
}

// Rotates (val, occ) into row r in place at index i: later items move up,
// the last one drops out into dropped.
void rotate_in(char* r, int i, long long val, int16_t occ, long long& dval, int16_t& docc) {
    int n = ftl_items(r);
    dval = item_val(r, n - 1);
    docc = item_occ(r, n - 1);
    char* base = ftl_item(r, 0);
    memmove(base + FT_ITEM * (i + 1), base + FT_ITEM * i, (size_t)(FT_ITEM * (n - 1 - i)));
    wr64(base + FT_ITEM * i, val);
    wr16(base + FT_ITEM * i + 8, occ);
}

uint64_t log_item(Store* s, uint16_t type, uint64_t c, int16_t page, int16_t slot, int16_t item, long long val,
                  long long occ) {
    BtRedo r(type, c, s->store_no, type == 69 ? 28 : 44);
    wr16(r.p + 20, page);
    wr16(r.p + 22, slot);
    wr16(r.p + 24, item);
    if (type != 69) {
        wr64(r.p + 28, val);
        wr64(r.p + 36, occ);
    }
    return reg_redo_item(r.p, r.len);
}

void put_new_row(Store* s, Buffer* buf, int16_t page, int16_t slot, const void* row, int len) {
    Block* b = bt_blk(buf);
    {
        SpinGuard g(bt_op_mutex(s->store_no));
        // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
        if (sync_ftlet_insert_row) sync_ftlet_insert_row(s, page, slot, (void*)row, len);
        uint64_t c = bt_stamp(s, b);
        if (!store_is_tmp(s)) buf->redo_pos = xlog_reg_ft_insert_row(c, s->store_no, page, slot, row, len);
    }
    blk_insert_nth_tup_i(b, slot, row, len);
}

struct SplitMsg {
    Store* s;
    VStack* path;
    int16_t page, slot;
    const void* row;
    int len;
};
void send_split(void* ctx) {
    SplitMsg* m = (SplitMsg*)ctx;
    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
    if (store_state(m->s) == COPY_MAJOR && sync_ftlet_split_insert)
        sync_ftlet_split_insert(m->s, m->path, m->page, m->slot, (void*)m->row, m->len);
}

void split_insert(Store* s, VStack& path, int16_t page, int16_t slot, Buffer* leaf, const void* row) {
    SplitMsg m{s, &path, page, slot, row, ftl_len(row)};
    let_split_insert(ft_form, s, path, page, slot, leaf, row, 1, send_split, &m);
}

struct Mem {
    void* p = nullptr;
    ~Mem() {
        if (p) mc_free(p);
    }
};

}  // namespace

uint64_t xlog_reg_ft_insert_row(unsigned long long change, unsigned int store_no, short page, short slot,
                                const void* row, int length) {
    uint8_t* r = let_rec_insert(ft_form, change, store_no, page, slot, row, length);
    uint64_t pos = reg_redo_item(r, length + 32);
    mc_free(r);
    return pos;
}

namespace {

enum { NEED_X = -1 };

// Places (word, rowpos) at the latched leaf's slot and releases the leaf:
// appended to the word's row, or in a new row of the word after the slot
// (a lower position first rotated into the full row, its last item going
// into the new row). Without path (the store held IX) a new row that does
// not fit changes nothing and answers NEED_X; with the descent path (held X)
// the page splits, or at the page limit the let is marked full. A rotation
// is made only once its new row has a place, so no item is ever dropped.
int place(Store* s, Buffer* leaf, int16_t page, int slot, const char* w, int wl, int16_t occ, long long rowpos,
          VStack* path) {
    Block* b = bt_blk(leaf);
    bool rotate = false;
    try {
        const char* r = word_row(s, b, page, slot);
        if (same_word(r, w, wl)) {
            int n = ftl_items(r);
            if (n < FT_ROW_ITEMS && b->free_size > 14) {
                int i = item_slot(r, rowpos, true), len;
                Mem x;
                x.p = with_item(r, i, rowpos, occ, len);
                {
                    SpinGuard g(bt_op_mutex(s->store_no));
                    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
                    if (sync_ftlet_append_item) sync_ftlet_append_item(s, page, (short)slot, (short)i, rowpos, occ);
                    uint64_t c = bt_stamp(s, b);
                    if (!store_is_tmp(s))
                        leaf->redo_pos = log_item(s, 67, c, page, (int16_t)slot, (int16_t)i, rowpos, occ);
                }
                blk_replace_nth_tup(b, slot, x.p, (short)len);
                unlock_buff(leaf, 2, true);
                return BT_OK;
            }
            if ((int)b->free_size <= n * FT_ITEM + wl + 6 && s->hot_blk_no >= bt_pages() - 10) {
                unlock_buff(leaf, 1, false);
                return BT_FULL;
            }
            rotate = rowpos <= ft_decode(item_val(r, n - 1));
        }
    } catch (...) {
        unlock_buff(leaf, 1, true);
        throw;
    }
    int len = FTL_HDR + wl + FT_ITEM;
    bool fits = path ? len + 4 < (int)b->free_size : (int)b->free_size > wl + 16;
    if (!fits) {
        if (!path) {
            unlock_buff(leaf, 1, false);
            return NEED_X;
        }
        if (s->hot_blk_no >= bt_pages() - 10) {
            unlock_buff(leaf, 1, false);
            s->mirror_flags |= MIR_FULL;
            return BT_FULL;
        }
    }
    Mem row;
    try {
        long long nval = rowpos;
        int16_t nocc = occ;
        if (rotate) {
            int i = item_slot(bt_row(b, slot), rowpos, false);
            SpinGuard g(bt_op_mutex(s->store_no));
            // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
            if (sync_ftlet_insert_item) sync_ftlet_insert_item(s, page, (short)slot, (short)i, rowpos, occ);
            uint64_t c = bt_stamp(s, b);
            if (!store_is_tmp(s)) leaf->redo_pos = log_item(s, 68, c, page, (int16_t)slot, (int16_t)i, rowpos, occ);
            rotate_in(bt_row(b, slot), i, rowpos, occ, nval, nocc);
        }
        row.p = make_ft_irow(w, wl, 0, 0);
        wr64(ftl_item(row.p, 0), nval);
        wr16(ftl_item(row.p, 0) + 8, nocc);
        if (fits) put_new_row(s, leaf, page, (int16_t)(slot + 1), row.p, len);
    } catch (...) {
        unlock_buff(leaf, 1, true);
        throw;
    }
    if (fits) {
        unlock_buff(leaf, 2, true);
        return BT_OK;
    }
    split_insert(s, *path, page, (int16_t)(slot + 1), leaf, row.p);
    return BT_OK;
}

}  // namespace

int ftlet_insert_item(Store* s, const Word* word, long long rowpos) {
    bt_wait_barrier();
    const char* w = word->text;
    int wl = word->len;
    if (wl < 1 || wl > FT_WORD_MAX) lm_raise(3, ERR_IDX_DATA, (int)FT_WORD_MAX);
    int16_t occ = (int16_t)(word->occurs > FT_OCC_CAP ? FT_OCC_CAP : word->occurs);
    StoreLock lk(s->store_no, LOCK_IX);
    if (store_state(s) != COPY_MAJOR) return BT_NOT_MAJOR;
    if (s->mirror_flags & MIR_FULL) return BT_FULL;
    int16_t page;
    int slot;
    Buffer* leaf = find_insert_page(s, w, wl, rowpos, nullptr, page, slot);
    int rc = place(s, leaf, page, slot, w, wl, occ, rowpos, nullptr);
    if (rc != NEED_X) return rc;
    // A new row needs a page split: the store is taken exclusively and the
    // leaf found again.
    lk.drop();
    lk.take(LOCK_X);
    if (store_state(s) != COPY_MAJOR) return BT_NOT_MAJOR;
    VStack path;
    path.clear();
    leaf = find_insert_page(s, w, wl, rowpos, &path, page, slot);
    int32_t pg, at;
    path.pop(pg, at);
    return place(s, leaf, page, slot, w, wl, occ, rowpos, &path);
}

int ftlet_delete(Store* s, const void* one, bool in_full) {
    bt_wait_barrier();
    const char* w = ftl_word(one);
    int wl = ftl_wlen(one);
    if (ftl_items(one) < 1) return BT_NOT_FOUND;
    long long pos = item_val(one, 0);
    StoreLock lk(s->store_no, LOCK_IX);
    if (store_state(s) != COPY_MAJOR) return BT_NOT_MAJOR;
    if ((s->mirror_flags & MIR_FULL) && !in_full) return BT_FULL;
    int16_t page;
    Buffer* buf = descend(
        s, [&](const char* sep) { return cmp_sep(sep, w, wl, pos) <= 0; }, LOCK_X, nullptr, page);
    // From the last row wholly before the key: a smaller word, or the word
    // with its last position below pos.
    int j = last_below(bt_blk(buf), [&](const char* r) {
        int c = ft_word_cmp(ftl_word(r), ftl_wlen(r), w, wl);
        if (c) return c < 0;
        int n = ftl_items(r);
        return n == 0 || ft_decode(item_val(r, n - 1)) < pos;
    });
    // One item is marked: an update that keeps a word stores its position
    // again before the old one is deleted, and the new item must stay.
    int walked = 0;
    while (buf) {
        Block* b = bt_blk(buf);
        try {
            for (; j < b->tup_num; j++) {
                const char* r = word_row(s, b, page, j);
                int c = ft_word_cmp(ftl_word(r), ftl_wlen(r), w, wl);
                if (c < 0) continue;
                if (c > 0) {
                    unlock_buff(buf, 1, false);
                    return BT_NOT_FOUND;
                }
                int n = ftl_items(r);
                for (int i = 0; i < n; i++) {
                    if (item_val(r, i) != pos) continue;
                    {
                        SpinGuard g(bt_op_mutex(s->store_no));
                        // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
                        if (sync_ftlet_delete_item) sync_ftlet_delete_item(s, page, (short)j, (short)i);
                        uint64_t cn = bt_stamp(s, b);
                        if (!store_is_tmp(s)) buf->redo_pos = log_item(s, 69, cn, page, (int16_t)j, (int16_t)i, 0, 0);
                    }
                    wr64(ftl_item(bt_row(b, j), i), -pos - 2);
                    unlock_buff(buf, 2, true);
                    return BT_OK;
                }
            }
        } catch (...) {
            unlock_buff(buf, 1, false);
            throw;
        }
        int16_t next = bt_next(b);
        if (next < 1) {
            unlock_buff(buf, 1, false);
            break;
        }
        if (next >= bt_pages() || ++walked >= bt_pages()) {
            unlock_buff(buf, 1, false);
            bt_page_error(s, next);
        }
        unlock_buff(buf, 1, false);
        buf = bt_lock_page(s, next, LOCK_X);
        page = next;
        j = 0;
    }
    return BT_NOT_FOUND;
}

void ftlet_get_rowposs(Store* s, const char* w, int wl, XVector1K<long long>& out) {
    if (!s) lm_raise(7, ERR_STORE_SWITCHING);
    if (wl <= 0) return;
    int16_t page;
    Buffer* buf = descend(
        s,
        [&](const char* sep) {
            int sl = nl_wlen(sep);
            return ft_word_cmp(sep + FTNL_HDR, sl > 0 ? sl : 0, w, wl) < 0;
        },
        LOCK_S, nullptr, page);
    // No separator below the word (a let whose first word the scanned one
    // is, or begins): the walk starts at the let's first leaf, since a
    // prefix scan wants the longer words there too.
    int j = last_below(bt_blk(buf), [&](const char* r) { return ft_word_cmp(ftl_word(r), ftl_wlen(r), w, wl) < 0; });
    int walked = 0;
    while (buf) {
        Block* b = bt_blk(buf);
        for (; j < b->tup_num; j++) {
            const char* r;
            try {
                r = word_row(s, b, page, j);
            } catch (...) {
                unlock_buff(buf, 1, false);
                throw;
            }
            int rl = ftl_wlen(r);
            bool starts = rl >= wl && memcmp(ftl_word(r), w, (size_t)wl) == 0;
            if (!starts) {
                if (ft_word_cmp(ftl_word(r), rl, w, wl) < 0) continue;
                unlock_buff(buf, 2, false);
                return;
            }
            int n = ftl_items(r);
            for (int i = 0; i < n; i++) {
                long long v = item_val(r, i);
                if (v > 0) out.add(v);
            }
        }
        int16_t next = bt_next(b);
        buf = bt_next_leaf(s, buf, LOCK_S, walked);
        page = next;
        j = 0;
    }
}

// ---- redo replay, records 62 to 69 ----

int redo_ft_new_init(void* rec) { return let_redo_init(rec, ft_init_pages); }
int redo_ft_root(void* rec) { return let_redo_root(ft_form, rec); }
int redo_ft_insert_row(void* rec) { return let_redo_insert(ft_form, rec); }
int redo_ftlet_split1(void* rec) { return let_redo_split1(ft_form, rec); }
int redo_ftlet_split2(void* rec) { return let_redo_split2(ft_form, rec); }

namespace {

struct ItemOp {
    int type;  // 67 append, 68 rotate, 69 delete
    int16_t page, slot, item;
    long long val;
    int16_t occ;
};

// Applies one item change to a leaf page after checking it; answers
// whether the row changed. Free-space and order rules of each type are the
// major copy's (a change that no longer fits is passed over).
bool apply_item(Store* s, Block* b, const ItemOp& x, int16_t& where) {
    if (bt_kind(b) != FT_LEAF) bt_page_error(s, x.page);
    const char* r = word_row(s, b, x.page, x.slot);
    int n = ftl_items(r);
    if (ftl_wlen(r) == 0) bt_page_error(s, x.page);
    switch (x.type) {
    case 67: {
        if (n >= FT_ROW_ITEMS || b->free_size <= 14) return false;
        int i = item_slot(r, x.val, true), len;
        char* y = with_item(r, i, x.val, x.occ, len);
        blk_replace_nth_tup(b, x.slot, y, (short)len);
        mc_free(y);
        where = (int16_t)i;
        return true;
    }
    case 68: {
        if (n < 1 || ft_decode(item_val(r, n - 1)) < x.val) return false;
        int i = item_slot(r, x.val, false);
        long long dv;
        int16_t doc;
        rotate_in(bt_row(b, x.slot), i, x.val, x.occ, dv, doc);
        where = (int16_t)i;
        return true;
    }
    default: {
        if (x.item < 0 || x.item >= n) return false;
        char* it = ftl_item(bt_row(b, x.slot), x.item);
        long long v = rd64(it);
        // An item already deleted stays so (marking it again would bring
        // its position back).
        if (v >= 0) wr64(it, -v - 2);
        where = x.item;
        return true;
    }
    }
}

bool replay_item(Store* s, Block* b, void* ctx) {
    int16_t where;
    apply_item(s, b, *(ItemOp*)ctx, where);
    return true;  // the page's change number follows the record either way
}

int replay(void* rec, int type) {
    const char* p = (const char*)rec;
    ItemOp x{type, rd16(p + 20), rd16(p + 22), rd16(p + 24), 0, 0};
    if (type != 69) {
        x.val = rd64(p + 28);
        long long occ = rd64(p + 36);
        x.occ = (int16_t)(occ < 0 ? 0 : occ > FT_OCC_CAP ? FT_OCC_CAP : occ);
    }
    if (Store* s = get_store(rdu32(p + 16))) let_check_page(s, x.page);
    return let_redo_on_page(ft_form, rec, x.page, replay_item, &x);
}

}  // namespace

int redo_ft_append_item(void* rec) { return replay(rec, 67); }
int redo_ft_insert_item(void* rec) { return replay(rec, 68); }
int redo_ftlet_del_item(void* rec) { return replay(rec, 69); }

// ---- replica sync, copy side ----

namespace {

void on_sync_item(unsigned int store_no, const ItemOp& x) {
    Store* s = let_copy_store(store_no);
    if (!s) return;
    let_check_page(s, x.page);
    Buffer* buf = bt_lock_page(s, x.page, LOCK_X);
    try {
        Block* b = bt_blk(buf);
        if (bt_kind(b) != FT_LEAF) bt_page_error(s, x.page);
        const char* r = word_row(s, b, x.page, x.slot);
        if (x.type == 67 && (int)b->free_size < FT_ITEM + 4) bt_page_error(s, x.page);
        // The item number the major copy used must be the one this copy's
        // row gives: an item the row does not hold, or a place that differs,
        // means the copy no longer matches (329, repaired from the major).
        int n = ftl_items(r);
        if (x.type == 67) {
            if (n >= FT_ROW_ITEMS || x.item != item_slot(r, x.val, true)) bt_page_error(s, x.page);
        } else if (x.type == 68) {
            if (n < 1 || ft_decode(item_val(r, n - 1)) < x.val || x.item != item_slot(r, x.val, false))
                bt_page_error(s, x.page);
        } else if (x.item < 0 || x.item >= n) {
            bt_page_error(s, x.page);
        }
        uint64_t c = bt_stamp(s, b);
        int16_t where = x.item;
        if (x.type == 67) {
            int len;
            char* z = with_item(r, where, x.val, x.occ, len);
            blk_replace_nth_tup(b, x.slot, z, (short)len);
            mc_free(z);
        } else {
            int16_t unused;
            apply_item(s, b, x, unused);
        }
        if (!store_is_tmp(s)) buf->redo_pos = log_item(s, (uint16_t)x.type, c, x.page, x.slot, where, x.val, x.occ);
    } catch (...) {
        unlock_buff(buf, 1, true);
        throw;
    }
    unlock_buff(buf, 1, true);
}

void on_sync_split_insert(unsigned int store_no, VStack& path, short page, short slot, const void* row, int len) {
    bt_wait_barrier();
    Store* s = bt_store_or_raise(store_no);
    let_check_path(s, path);
    let_check_page(s, page);
    let_check_row(ft_form, s, page, FT_LEAF, row, len);
    uint64_t id = store_lock_id(store_no);
    take_lock(id, LOCK_X);
    try {
        if (store_state(s) == COPY_COPY) {
            Buffer* buf = bt_lock_page(s, page, LOCK_X);
            Block* b = bt_blk(buf);
            if (bt_kind(b) != FT_LEAF || slot < 0 || slot > b->tup_num) {
                unlock_buff(buf, 1, false);
                bt_page_error(s, page);
            }
            split_insert(s, path, page, slot, buf, row);
        }
    } catch (...) {
        drop_lock(id, LOCK_X);
        throw;
    }
    drop_lock(id, LOCK_X);
}

}  // namespace

void on_sync_ftlet(int op, unsigned int store_no, const void* payload, int length) {
    const char* p = (const char*)payload;
    Store* s = get_store(store_no);
    auto need = [&](int n) {
        if (length < n || n < 0) bt_page_error(s, 0);
    };
    // The last check of every op: the payload holds its fields and nothing
    // more.
    auto exact = [&](int n) {
        if (length != n) bt_page_error(s, 0);
    };
    switch (op) {
    case 33: {
        exact(0);
        Store* c = let_copy_store(store_no);
        if (c) ftlet_init_root_page(c, true, false);
        return;
    }
    case 34: {
        need(6);
        int L = rdu16(p + 4);
        exact(6 + L);
        LetBytes row(p + 6, L);
        on_sync_let_insert(ft_form, store_no, rd16(p), rd16(p + 2), row.p, L);
        return;
    }
    case 35:
    case 36: {
        exact(16);
        ItemOp x{op == 35 ? 67 : 68, rd16(p), rd16(p + 2), rd16(p + 4), rd64(p + 6), rd16(p + 14)};
        if (x.occ < 0) bt_page_error(s, x.page);
        on_sync_item(store_no, x);
        return;
    }
    case 37: {
        need(6);
        int m = rd32(p), bytes = rdu16(p + 4);
        if (m < 0 || m > 80 || bytes != 4 * m) bt_page_error(s, 0);
        need(6 + bytes + 6);
        VStack path;
        path.n = m;
        memcpy(path.v, p + 6, (size_t)bytes);
        const char* q = p + 6 + bytes;
        int L = rdu16(q + 4);
        exact(6 + bytes + 6 + L);
        LetBytes row(q + 6, L);
        on_sync_split_insert(store_no, path, rd16(q), rd16(q + 2), row.p, L);
        return;
    }
    case 38: exact(6); on_sync_let_split1(ft_form, store_no, rd16(p), rd16(p + 2), rd16(p + 4)); return;
    case 39: {
        need(4);
        int D = rdu16(p + 2);
        need(4 + D + 2);
        int S = rdu16(p + 4 + D);
        exact(4 + D + 2 + S);
        if (D < (int)sizeof(Block)) bt_page_error(s, rd16(p));
        LetBytes img(p + 4, D + S);
        memcpy(img.p + D, p + 6 + D, (size_t)S);
        on_sync_let_split2(ft_form, store_no, rd16(p), img.p, D, img.p + D, S);
        return;
    }
    case 40: {
        exact(6);
        ItemOp x{69, rd16(p), rd16(p + 2), rd16(p + 4), 0, 0};
        on_sync_item(store_no, x);
        return;
    }
    default: bt_page_error(s, 0);
    }
}
