// B-tree let store pages: the empty tree, key order, the insert descent and
// the first-row descent, let records.
//
// A let store is one chunk of P pages; page 0 is the root and page 1 the
// first leaf. The store control's hot_blk_no is the page count (highest page
// in use, 1 after initialisation, 0 or below before it), ov_blk_no the build
// marker (-1 while a bulk build fills the store), lsn the change counter and
// MIR_FULL of mirror_flags the let-full flag.
//
// Store states:
//   empty (page count <= 0) --btlet_init_root_page--> tree (count 1)
//   empty --bulk build (marker -1) ... btlet_rebuild_nlblks--> tree
//   tree --btlet_split_insert--> tree (count + 1 .. + 3 per split)
//   tree --insert finds no page for a split (btlet_insert)--> full (MIR_FULL)
// Invariants:
//   1. Every page's rows are in key order by slot; the leaf chain from page 1
//      visits every leaf in key order and ends with a next below 1.
//   2. The leftmost page of every non-leaf level starts with the minimum
//      separator; page 1 starts with the minimum row.
//   3. Page numbers stay below P: the page count never passes P - 1, every
//      descent and chain walk checks the page number it is about to lock and
//      stops after P pages (or 40 levels of path) with error 329.
//   4. A change is sent to the copies, then stamped with the next change
//      number and logged, then made; the page is held exclusively meanwhile.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "catalog/table.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/btlet_int.h"
#include "storage/index/let_form.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

int32_t bt_pages() { return (int32_t)(g_chunk_size / g_blk_size); }

void bt_page_error(Store* s, int32_t page) {
    if (report_store_error) report_store_error(s, page);
    lm_raise(7, ERR_BLK_ERROR, my_node_id, s ? (int)s->store_no : 0, (int)page);
    __builtin_unreachable();
}

Buffer* bt_lock_page(Store* s, int32_t page, int32_t mode, int32_t flags) {
    if (page < 0 || page >= bt_pages()) bt_page_error(s, page);
    Buffer* buf = lock_space_buff(s->space_id, s->chunk_no * bt_pages() + page, (LockT)mode, flags);
    if (!buf) bt_page_error(s, page);
    if (mode == LOCK_X) bt_blk(buf)->encryptor_id = s->encry_id;
    return buf;
}

void VStack::push(Store* s, int32_t page, int32_t slot) {
    if (n >= 80) bt_page_error(s, page);
    v[n++] = page;
    v[n++] = slot;
}

void bt_no_store() {
    lm_raise(7, ERR_STORE_SWITCHING);
    __builtin_unreachable();
}

Store* bt_store_or_raise(uint32_t store_no) {
    Store* s = get_store(store_no);
    if (!s) bt_no_store();
    return s;
}

void bt_wait_barrier() { wait_redo_barrier(); }

uint64_t bt_stamp(Store* s, Block* b) {
    uint64_t c = ++s->lsn;
    s->store_flags |= STO_CHANGED;
    if (!store_is_tmp(s)) b->change_no = c;
    return c;
}

// ---- key order ----

int bt_cmp_col(int type, const char* a, int al, const char* b, int bl) {
    int r;
    if (!a || !b) {
        r = (!a && !b) ? 0 : !a ? 1 : -1;
    } else {
        TType* t = get_type((TypeID)(type & 0x7FFF));
        if (t && t->cmp) {
            r = t->cmp(a, al, b, bl);
        } else {
            int m = al < bl ? al : bl;
            r = memcmp(a, b, (size_t)m);
            if (!r) r = al < bl ? -1 : al > bl;
        }
    }
    if (r) r = r < 0 ? -1 : 1;
    return (type & 0x8000) ? -r : r;
}

int bt_cmp_views(const KView& a, const KView& b, const uint16_t* key_types, int n) {
    bool am = a.is_min(), bm = b.is_min();
    if (am || bm) return am && bm ? 0 : am ? -1 : 1;
    for (int j = 0; j < n; j++) {
        const char *ap, *bp;
        int al, bl;
        a.col(j, n, ap, al);
        b.col(j, n, bp, bl);
        int r = bt_cmp_col(key_types[j], ap, al, bp, bl);
        if (r) return r;
    }
    return 0;
}

int bt_cmp_key_cell(const KeyCell& c, const KView& row, int j, int n) {
    const char* kp = nullptr;
    int kl = 0;
    if (c.val && !var_is_null(c.val)) {
        kp = var_data(c.val);
        kl = (int)c.val->len;
    }
    const char* rp;
    int rl;
    row.col(j, n, rp, rl);
    return bt_cmp_col(c.type_id, kp, kl, rp, rl);
}

int bt_cmp_key_cols(const Key* key, const KView& row, int from, int to, int n) {
    if (row.is_min()) return 1;
    for (int j = from; j < to && j < key->num; j++) {
        const KeyCell& c = key->cells[j];
        if (c.bound) return c.bound < 0 ? -1 : 1;
        int r = bt_cmp_key_cell(c, row, j, n);
        if (r) return r;
    }
    return 0;
}

int bt_cmp_key_view(const Key* key, const KView& row, int n) { return bt_cmp_key_cols(key, row, 0, n, n); }

int bt_cmp_lrows(const BtLRow* a, const BtLRow* b, const uint16_t* key_types, int n) {
    return bt_cmp_views(lview(a), lview(b), key_types, n);
}
int bt_cmp_key_lrow(const Key* key, const BtLRow* row, int n) { return bt_cmp_key_view(key, lview(row), n); }
int bt_cmp_key_nlrow(const Key* key, const BtNLRow* row, int n) { return bt_cmp_key_view(key, nlview(row), n); }

int bt_slot_len(Block* b, int i) { return bt_slot_used(b, i) ? blk_tup_len(b, i) : 0; }

// ---- the empty tree ----

// Pages 0 and 1 of an empty tree of the form: a root over one leaf that
// holds the form's minimum row.
void let_init_pages(const LetForm& f, Store* s, uint64_t c, uint64_t pos) {
    Buffer* root = bt_lock_page(s, 0, LOCK_X, LBF_NEW);
    Block* b = bt_blk(root);
    blk_init_slotted(b, f.node_of_leaves);
    b->encryptor_id = s->encry_id;
    b->change_no = c;
    bt_next(b) = -1;
    // The minimum separator: the non-leaf header with the child page 1 and
    // one (empty) key offset slot.
    if (f.min_sep) {
        blk_insert_tup(b, f.min_sep, (short)f.min_sep_len);
    } else {
        const int sep_len = f.nlhdr + 2;
        uint8_t sep[32] = {};
        wr16(sep + f.child_at, 1);
        wr16(sep + f.nlhdr - 2, (int16_t)sep_len);
        blk_insert_tup(b, sep, sep_len);
    }
    root->redo_pos = pos;
    unlock_buff(root, 1, true);

    Buffer* leaf = bt_lock_page(s, 1, LOCK_X, LBF_NEW);
    b = bt_blk(leaf);
    blk_init_slotted(b, f.leaf);
    b->encryptor_id = s->encry_id;
    b->change_no = c;
    bt_next(b) = -1;
    blk_insert_tup(b, f.min_leaf, f.min_leaf_len);
    leaf->redo_pos = pos;
    unlock_buff(leaf, 1, true);
}

void bt_init_pages(Store* s, uint64_t c, uint64_t pos) { let_init_pages(bt_form, s, c, pos); }

void btlet_init_root_page(Store* s, bool log, bool sync) {
    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
    if (sync && sync_btlet_init) sync_btlet_init(s);
    uint64_t c = ++s->lsn;
    s->store_flags |= STO_CHANGED;
    uint64_t pos = 0;
    ChangeAhead ahead;  // the pages are taken after their record
    if (!store_is_tmp(s) && log) {
        uint8_t r[20] = {};
        uint16_t type = 40;
        memcpy(r, &type, 2);
        memcpy(r + 8, &c, 8);
        memcpy(r + 16, &s->store_no, 4);
        pos = ahead.hold(reg_redo_item(r, 20));
    }
    bt_init_pages(s, c, pos);
    s->ov_blk_no = 0;
    s->hot_blk_no = 1;
    s->mirror_flags &= (uint8_t)~MIR_FULL;
    save_store_ctl(s, log && !store_is_tmp(s), false);
}

// ---- descents ----

// The last row of a non-leaf page at or below the row (insert) or strictly
// below it (search): bisection over the separators.
static int nl_bisect(Block* b, const KView& row, const Key* key, const uint16_t* kt, int n, bool strict) {
    int lo = 0, hi = b->tup_num - 1;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        KView sep = nlview(bt_row(b, mid));
        bool right;
        if (sep.is_min() || n == 0) {
            right = true;
        } else {
            int r = key ? bt_cmp_key_view(key, sep, n) : bt_cmp_views(row, sep, kt, n);
            right = strict ? r > 0 : r >= 0;
        }
        if (right)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

static int leaf_bisect(Block* b, const KView& row, const Key* key, const uint16_t* kt, int n, bool strict) {
    if (b->tup_num < 2) return 0;
    int lo = 0, hi = b->tup_num - 1;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        KView r = lview(bt_row(b, mid));
        int c = r.is_min() ? 1 : key ? bt_cmp_key_view(key, r, n) : bt_cmp_views(row, r, kt, n);
        if (strict ? c > 0 : c >= 0)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// The child page of row lo, checked against the chunk.
static int16_t child_of(Store* s, Block* b, int lo) {
    int16_t child = rd16(bt_row(b, lo));
    if (child < 1 || child >= bt_pages()) bt_page_error(s, child);
    return child;
}

Buffer* find_insert_page(Store* s, BtLRow* row, uint16_t* key_types, uint8_t n, VStack* path) {
    KView rv = lview(row);
    path->push(s, -1, -1);
    int32_t page = 0;
    Buffer* buf = bt_lock_page(s, 0, LOCK_S);
    int steps = 0;
    while (bt_kind(bt_blk(buf)) != BT_LEAF) {
        Block* b = bt_blk(buf);
        int kind = bt_kind(b);
        if ((kind != BT_NODE && kind != BT_NODE_OF_LEAVES) || b->tup_num == 0) {
            unlock_buff(buf, 1, false);
            bt_page_error(s, page);
        }
        int lo = nl_bisect(b, rv, nullptr, key_types, n, false);
        int16_t child;
        try {
            path->push(s, page, lo);
            child = child_of(s, b, lo);
        } catch (...) {
            unlock_buff(buf, 1, false);
            throw;
        }
        unlock_buff(buf, 1, false);
        if (++steps > 1000) bt_page_error(s, child);
        page = child;
        buf = bt_lock_page(s, page, kind == BT_NODE ? LOCK_S : LOCK_X);
    }
    Block* b = bt_blk(buf);
    int lo = leaf_bisect(b, rv, nullptr, key_types, n, false);
    try {
        path->push(s, page, lo);
    } catch (...) {
        unlock_buff(buf, 1, false);
        throw;
    }
    return buf;
}

// Under the store's IX lock no split runs and pages 1 .. page count are
// pages of the tree (a split writes its new pages before it counts them, a
// reset rewrites them before reuse). A leaf's slot 0 keeps the row its
// separator was made of (inserts go after it, a delete leaves it in place),
// and every row of a leaf is at or below the next leaf's separator: so a
// leaf whose first row is at or below the row and whose last row is above it
// is the last leaf whose separator is at or below the row, the one the
// descent reaches. Rows a and a + 1 of such a leaf with a at or below the row
// and a + 1 above it say both at once (the rows of a page are in key order),
// and a is the slot the leaf's bisection gives: the insert checks the two
// rows its hint names before it bisects.
Buffer* find_insert_page_at(Store* s, BtLRow* row, uint16_t* key_types, uint8_t n, int16_t page, int32_t& at,
                            int32_t above) {
    if (page < 1 || page > s->hot_blk_no || s->ov_blk_no != 0) return nullptr;
    KView rv = lview(row);
    Buffer* buf = bt_lock_page(s, page, LOCK_X);
    Block* b = bt_blk(buf);
    int cnt = b->tup_num;
    bool fits = bt_kind(b) == BT_LEAF && cnt >= 2 && bt_slot_used(b, 0) && bt_slot_used(b, cnt - 1);
    if (fits && above >= 1 && above < cnt && bt_slot_used(b, above - 1) && bt_slot_used(b, above)) {
        KView lo = lview(bt_row(b, above - 1)), hi = lview(bt_row(b, above));
        if ((lo.is_min() || bt_cmp_views(rv, lo, key_types, n) >= 0) && !hi.is_min() &&
            bt_cmp_views(rv, hi, key_types, n) < 0) {
            at = above - 1;
            return buf;
        }
    }
    if (fits) {
        KView first = lview(bt_row(b, 0)), last = lview(bt_row(b, cnt - 1));
        fits = (first.is_min() || bt_cmp_views(rv, first, key_types, n) >= 0) && !last.is_min() &&
               bt_cmp_views(rv, last, key_types, n) < 0;
    }
    if (!fits) {
        unlock_buff(buf, 1, false);
        return nullptr;
    }
    at = leaf_bisect(b, rv, nullptr, key_types, n, false);
    return buf;
}

Buffer* bt_find_first(Store* s, const Key* key, int n, int32_t leaf_mode, int16_t& page_out, int& slot) {
    KView none{nullptr, 0};
    return bt_descend(s, key, none, nullptr, n, leaf_mode, page_out, slot);
}

Buffer* bt_descend(Store* s, const Key* key, const KView& none, const uint16_t* kt, int n, int32_t leaf_mode,
                   int16_t& page_out, int& slot) {
    int32_t page = 0;
    Buffer* buf = bt_lock_page(s, 0, LOCK_S);
    int steps = 0;
    while (bt_kind(bt_blk(buf)) != BT_LEAF) {
        Block* b = bt_blk(buf);
        int kind = bt_kind(b);
        if (kind != BT_NODE && kind != BT_NODE_OF_LEAVES) {
            unlock_buff(buf, 1, false);
            bt_page_error(s, page);
        }
        if (b->tup_num == 0) {
            unlock_buff(buf, 1, false);
            return nullptr;
        }
        int lo = nl_bisect(b, none, key, kt, n, true);
        int16_t child;
        try {
            child = child_of(s, b, lo);
        } catch (...) {
            unlock_buff(buf, 1, false);
            throw;
        }
        unlock_buff(buf, 1, false);
        if (++steps > 1000) bt_page_error(s, child);
        page = child;
        buf = bt_lock_page(s, page, kind == BT_NODE ? LOCK_S : leaf_mode);
    }
    if (page == 0 && leaf_mode == LOCK_X) {
        unlock_buff(buf, 1, false);
        buf = bt_lock_page(s, 0, LOCK_X);
    }
    slot = leaf_bisect(bt_blk(buf), none, key, kt, n, true);
    page_out = (int16_t)page;
    return buf;
}

// A leaf row of the form (from mem) of n key columns
// and the row position: the position first, the length just before the key
// offsets, the rest of the header zero; a NULL column's offset negated.
// Longer than max_len raises.
void* let_lay_out(const LetForm& f, int max_len, int n, const char** data, const int* lens, long long rowpos,
                  MemCtx* mem) {
    int len = f.lhdr + 2 * n;
    for (int j = 0; j < n; j++)
        if (data[j]) len += lens[j];
    if (len > max_len) lm_raise(3, ERR_IDX_DATA, max_len);
    char* r = (char*)mc_alloc(mem, (uint32_t)len);
    wr64(r, rowpos);
    memset(r + 8, 0, (size_t)(f.lhdr - 10));
    wr16(r + f.lhdr - 2, (int16_t)len);
    int at = f.lhdr + 2 * n;
    for (int j = 0; j < n; j++) {
        if (data[j]) {
            wr16(r + f.lhdr + 2 * j, (int16_t)at);
            memcpy(r + at, data[j], (size_t)lens[j]);
            at += lens[j];
        } else {
            wr16(r + f.lhdr + 2 * j, (int16_t)-at);
        }
    }
    return r;
}

// ---- let records ----

// A new record (current context) of a leaf row's n key columns after a
// header of hdr bytes that the caller fills: the offsets at hdr (a NULL
// column's negated), the column bytes after them. len: its length.
static char* copy_key_cols(const KView& v, int hdr, int n, int& len) {
    int first = std::abs((int)rd16(v.base + BTL_HDR));
    len = hdr + 2 * n + (v.len() - first);
    char* r = (char*)mc_alloc0(curr_mem(), (uint32_t)len);
    int at = hdr + 2 * n;
    for (int j = 0; j < n; j++) {
        const char* p;
        int l;
        v.col(j, n, p, l);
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

Btlet* make_btlet(BtLRow* row, uint32_t gsto_no, int n) {
    KView v = lview(row);
    if (v.is_min()) {
        Btlet* r = (Btlet*)mc_alloc0(curr_mem(), BT_MIN_LET_LEN);
        wr32(r, gsto_no);
        wr16((char*)r + 4, BT_MIN_LET_LEN);
        return r;
    }
    int len;
    char* r = copy_key_cols(v, BTLET_HDR, n, len);
    wr32(r, gsto_no);
    wr16(r + 4, (int16_t)len);
    return (Btlet*)r;
}

Btlet* get_btlet_info(uint16_t node, uint32_t store_no, int n) {
    Store* s = bt_store_or_raise(store_no);
    {
        pthread_mutex_t* m = bt_op_mutex(store_no);
        pthread_mutex_lock(m);
        try {
            if ((s->hot_blk_no < 0 || s->ov_blk_no < 0) && s->hot_blk_no <= 0) btlet_init_root_page(s, true, true);
        } catch (...) {
            pthread_mutex_unlock(m);
            throw;
        }
        pthread_mutex_unlock(m);
    }
    if (s->ov_blk_no != 0 || s->hot_blk_no <= 0) bt_page_error(s, 0);
    Buffer* buf = bt_lock_page(s, 1, LOCK_S);
    Block* b = bt_blk(buf);
    if (b->tup_num == 0 || !bt_slot_used(b, 0)) {
        unlock_buff(buf, 1, false);
        bt_page_error(s, 0);
    }
    Btlet* r = nullptr;
    try {
        r = make_btlet((BtLRow*)bt_row(b, 0), s->gsto_no, n);
    } catch (...) {
        unlock_buff(buf, 1, false);
        throw;
    }
    unlock_buff(buf, 1, false);
    return r;
}

// ---- shared page surgery of splits and replay ----

void bt_keep_rows(Block* b, int kept, int16_t next) {
    char* copy = (char*)mc_alloc(curr_mem(), (uint32_t)g_blk_size);
    memcpy(copy, b, (size_t)g_blk_size);
    Block* old = (Block*)copy;
    uint64_t change = b->change_no;
    uint8_t kind = b->blk_kind, enc = b->encryptor_id;
    blk_init_slotted(b, kind & 0x7F);
    b->blk_kind = kind;
    b->encryptor_id = enc;
    b->change_no = change;
    bt_next(b) = next;
    for (int i = 0; i < kept && i < old->tup_num; i++)
        blk_insert_tup(b, blk_tup(old, i), (short)blk_tup_len(old, i));
    mc_free(copy);
}

BtNLRow* bt_copy_nlrow(const void* row, int16_t child) {
    int len = std::abs((int)rd16((const char*)row + 2));
    char* r = (char*)mc_alloc(curr_mem(), (uint32_t)len);
    memcpy(r, row, (size_t)len);
    wr16(r, child);
    return (BtNLRow*)r;
}

BtNLRow* bt_make_sep(const void* leaf_row, int16_t child, int n) {
    KView v = lview(leaf_row);
    if (v.is_min()) {
        char* r = (char*)mc_alloc0(curr_mem(), BT_MIN_SEP_LEN);
        wr16(r, child);
        wr16(r + 2, BT_MIN_SEP_LEN);
        return (BtNLRow*)r;
    }
    int len;
    char* r = copy_key_cols(v, BTNL_HDR, n, len);
    wr16(r, child);
    wr16(r + 2, (int16_t)len);
    return (BtNLRow*)r;
}

// ---- the B-tree form of the shared page tree ----

int LetForm::leaf_len(const void* row) const {
    return lrow_len ? lrow_len(row) : std::abs((int)rd16((const char*)row + lhdr - 2));
}
int LetForm::nl_len(const void* row) const {
    return nlrow_len ? nlrow_len(row) : std::abs((int)rd16((const char*)row + nlhdr - 2));
}
bool LetForm::min_row(const void* row) const { return is_min ? is_min(row) : rd16((const char*)row + lhdr) == 0; }

void* let_copy_nlrow(const LetForm& f, const void* row, int16_t child) {
    int len = f.nl_len(row);
    char* r = (char*)mc_alloc(curr_mem(), (uint32_t)len);
    memcpy(r, row, (size_t)len);
    wr16(r + f.child_at, child);
    return r;
}

int let_sep_size(const LetForm& f, const void* leaf_row, int n) {
    if (f.sep_size) return f.sep_size(leaf_row, n);
    const char* r = (const char*)leaf_row;
    int min_sep = f.nlhdr + 2 + 4;
    if (rd16(r + f.lhdr) == 0) return min_sep;
    return 2 * n + f.nlhdr + 4 + f.leaf_len(r) - std::abs((int)rd16(r + f.lhdr));
}

namespace {
const uint8_t bt_min_leaf[BT_MIN_ROW_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, BT_MIN_ROW_LEN, 0, 0, 0};
void* bt_sep_of(const void* leaf_row, int16_t child, int n) { return bt_make_sep(leaf_row, child, n); }
void* bt_let_of(const void* leaf_row, uint32_t gsto, int n) { return make_btlet((BtLRow*)leaf_row, gsto, n); }
}  // namespace

const LetForm bt_form = {BTL_HDR, BTNL_HDR, 0, BT_LEAF, BT_NODE, BT_NODE_OF_LEAVES, 41, 42, 43, 44,
                         bt_min_leaf, BT_MIN_ROW_LEN, bt_sep_of, bt_let_of};

int bt_split_point(Block* b) {
    int half = (g_blk_size - 24) / 2, sum = 0;
    for (int i = 0; i < b->tup_num; i++) {
        sum += blk_tup_len(b, i) + 4;
        if (sum >= half) return i == 0 ? 0 : i;
    }
    return b->tup_num;
}

// ---- redo record bodies ----

BtRedo::BtRedo(uint16_t type, uint64_t change, uint32_t store_no, int length)
    : p(length <= (int)sizeof stack ? stack : (uint8_t*)mc_alloc(curr_mem(), (uint32_t)length)), len(length) {
    memset(p, 0, (size_t)length);
    memcpy(p, &type, 2);
    memcpy(p + 8, &change, 8);
    memcpy(p + 16, &store_no, 4);
}
BtRedo::~BtRedo() {
    if (p && p != stack) mc_free(p);
}
uint8_t* BtRedo::detach() {
    uint8_t* r = p;
    if (p == stack) {
        r = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)len);
        memcpy(r, stack, (size_t)len);
    }
    p = nullptr;
    return r;
}

uint8_t* bt_rec_root(uint64_t c, uint32_t store_no, const void* x, int xl, const void* y, int yl, uint16_t type) {
    BtRedo r(type, c, store_no, xl + yl + 28);
    wr16(r.p + 20, (int16_t)xl);
    wr16(r.p + 22, (int16_t)yl);
    memcpy(r.p + 24, x, (size_t)xl);
    memcpy(r.p + 24 + xl, y, (size_t)yl);
    return r.detach();
}

uint8_t* bt_rec_insert(uint64_t c, uint32_t store_no, int16_t page, int16_t slot, const void* row, int len,
                       uint16_t type) {
    BtRedo r(type, c, store_no, len + 32);
    wr16(r.p + 20, page);
    wr16(r.p + 22, slot);
    wr16(r.p + 24, (int16_t)len);
    memcpy(r.p + 26, row, (size_t)len);
    return r.detach();
}

uint8_t* bt_rec_split1(uint64_t c, uint32_t store_no, int16_t page, int16_t new_page, int16_t kept,
                       uint16_t type) {
    BtRedo r(type, c, store_no, 28);
    wr16(r.p + 20, page);
    wr16(r.p + 22, new_page);
    wr16(r.p + 24, kept);
    return r.detach();
}

uint8_t* bt_rec_image(uint64_t c, uint32_t store_no, int16_t page, Block* b, uint16_t type) {
    int S = 4 * b->tup_num;
    int D = g_blk_size - S - b->free_size;
    BtRedo r(type, c, store_no, D + S + 32);
    wr16(r.p + 20, page);
    wr16(r.p + 22, (int16_t)D);
    wr16(r.p + 24, (int16_t)S);
    memcpy(r.p + 26, b, (size_t)D);
    memcpy(r.p + 26 + D, (char*)b + g_blk_size - S, (size_t)S);
    return r.detach();
}

uint8_t* bt_rec_delete(uint64_t c, uint32_t store_no, int16_t page, int16_t slot) {
    BtRedo r(45, c, store_no, 24);
    wr16(r.p + 20, page);
    wr16(r.p + 22, slot);
    return r.detach();
}

int bt_rec_len(const uint8_t* rec) { return get_xsize(rec); }

uint8_t* let_rec_root(const LetForm& f, uint64_t c, uint32_t store_no, const void* x, int xl, const void* y, int yl) {
    if (!f.wide_recs) return bt_rec_root(c, store_no, x, xl, y, yl, f.x_root);
    BtRedo r(f.x_root, c, store_no, xl + yl + 32);
    wr32(r.p + 20, (uint32_t)xl);
    wr32(r.p + 24, (uint32_t)yl);
    memcpy(r.p + 28, x, (size_t)xl);
    memcpy(r.p + 28 + xl, y, (size_t)yl);
    return r.detach();
}

uint8_t* let_rec_insert(const LetForm& f, uint64_t c, uint32_t store_no, int16_t page, int16_t slot, const void* row,
                        int len) {
    if (!f.wide_recs) return bt_rec_insert(c, store_no, page, slot, row, len, f.x_insert);
    BtRedo r(f.x_insert, c, store_no, len + 32);
    wr16(r.p + 20, page);
    wr16(r.p + 22, slot);
    wr32(r.p + 24, (uint32_t)len);
    memcpy(r.p + 28, row, (size_t)len);
    return r.detach();
}

uint64_t xlog_reg_btlet_insert(uint64_t change, uint32_t store_no, int16_t page, int16_t slot, void* row,
                               int length) {
    BtRedo r(42, change, store_no, length + 32);
    wr16(r.p + 20, page);
    wr16(r.p + 22, slot);
    wr16(r.p + 24, (int16_t)length);
    memcpy(r.p + 26, row, (size_t)length);
    return reg_redo_item(r.p, r.len);
}

Buffer* bt_next_leaf(Store* s, Buffer* buf, int32_t mode, int& walked) {
    int16_t next = bt_next(bt_blk(buf));
    unlock_buff(buf, 1, false);
    if (next < 1) return nullptr;
    if (next >= bt_pages() || ++walked >= bt_pages()) bt_page_error(s, next);
    return bt_lock_page(s, next, mode);
}
