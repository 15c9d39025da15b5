// B-tree let row-position scans: the range scan (with its skip form over
// leading key columns), the equal-key scan and the batched look-up. Every
// form appends row positions in index order and never changes a page; the
// range and equal-key scans hold one page at a time and no store lock.
//
// Skip scan: columns 0 .. B-1 of the key form the prefix (the last of them is
// the first column whose low and high bounds differ), columns B .. A-1 the
// suffix. The working key W starts as a copy of the low key; each time the
// walk passes the part of the range that belongs to W's prefix, W takes the
// prefix of the next row above it and the walk positions again at the last
// row strictly below W, inside the page when the target lies there and by a
// new descent otherwise. Every row the walk meets after a positioning goes
// through the same tests: a row below W (below the low bound in index
// order) or above the high key is never returned.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdlib>
#include <cstring>

#include "catalog/table.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/ext.h"
#include "storage/index/btlet_int.h"
#include "storage/store_int.h"
#include "types/core/lmvar.h"
#include "sql/exec/eval.h"

int64_t bt_batch_releases;

namespace {

// A filter passes when its result is true; NULL does not pass.
bool filter_passes(Eval* filter, const char* row) {
    if (!compute_expr) return true;
    LMVar cell{};
    cur_index_row = row;
    try {
        compute_expr(filter, &cell, nullptr);
    } catch (...) {
        cur_index_row = nullptr;
        ReleaseVar(&cell);
        throw;
    }
    cur_index_row = nullptr;
    bool pass = !var_is_null(&cell) && var_data(&cell)[0] == 1;
    ReleaseVar(&cell);
    return pass;
}

struct Walk {
    Store* s;
    Buffer* buf = nullptr;
    int16_t page = 0;
    int slot = 0;
    int walked = 0;
    ~Walk() { release(); }
    void release() {
        if (buf) unlock_buff(buf, 1, false);
        buf = nullptr;
    }
    Block* blk() { return bt_blk(buf); }
    bool start(const Key* key, int n) {
        release();
        buf = bt_find_first(s, key, n, LOCK_S, page, slot);
        return buf != nullptr;
    }
    // The next slot, along the chain; false at its end.
    bool next() {
        slot++;
        while (slot >= blk()->tup_num) {
            int16_t nx = bt_next(blk());
            // The step releases the current leaf before it may fail on the
            // next one: the walk holds nothing in between.
            Buffer* cur = buf;
            buf = nullptr;
            buf = bt_next_leaf(s, cur, LOCK_S, walked);
            if (!buf) return false;
            page = nx;
            slot = 0;
        }
        return true;
    }
    const char* row() { return bt_row(blk(), slot); }
};

bool usable_pos(const char* r) {
    int64_t p = rd64(r);
    return p != 0 && p != -1;
}

// Copies the first B columns of a row into W's cells.
void take_prefix(Key* w, const KView& row, int B, int n) {
    for (int j = 0; j < B; j++) {
        const char* p;
        int l;
        row.col(j, n, p, l);
        LMVar* v = w->cells[j].val;
        w->cells[j].bound = 0;
        if (p) {
            SetData(v, p, (uint32_t)l);
            v->len = (uint32_t)l;
            v->flags |= VAR_NOT_NULL;
        } else {
            SetNull(v);
        }
    }
}

// The working key: max(N, 1) cells with copies of the low key's values.
Key* make_work_key(const Key* low) {
    int m = low->num > 0 ? low->num : 1;
    Key* w = (Key*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key) + sizeof(KeyCell) * (size_t)m));
    LMVar* vals = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)m));
    w->num = low->num;
    for (int j = 0; j < m; j++) w->cells[j].val = &vals[j];
    for (int j = 0; j < low->num; j++) {
        w->cells[j].type_id = low->cells[j].type_id;
        w->cells[j].bound = low->cells[j].bound;
        if (low->cells[j].val) CopyVar(curr_mem(), &vals[j], low->cells[j].val);
    }
    return w;
}

void free_work_key(Key* w) {
    if (!w) return;
    LMVar* vals = w->cells[0].val;
    for (int j = 0; j < w->num; j++) ReleaseVar(w->cells[j].val);
    mc_free(vals);
    mc_free(w);
}

}  // namespace

// In-page jump of the skip scan: from slot pos to the first row whose prefix
// is above W's; false when the candidates lie beyond the page's last row.
bool fast_skip_scan_pos(Block* page, Key* work, int n, int B, int16_t& pos) {
    int cnt = page->tup_num;
    int lo = pos, hi = cnt - 1;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        if (bt_cmp_key_cols(work, lview(bt_row(page, mid)), 0, B, n) >= 0)
            lo = mid;
        else
            hi = mid - 1;
    }
    int s = lo;
    while (s < cnt && bt_cmp_key_cols(work, lview(bt_row(page, s)), 0, B, n) >= 0) s++;
    if (s >= cnt) return false;
    KView target = lview(bt_row(page, s));
    KView last = lview(bt_row(page, cnt - 1));
    // The key (target's prefix, W's suffix bounds) against the last row.
    int c = 0;
    for (int j = 0; j < B && !c; j++) {
        const char *a, *b;
        int al, bl;
        target.col(j, n, a, al);
        last.col(j, n, b, bl);
        c = bt_cmp_col(work->cells[j].type_id, a, al, b, bl);
    }
    if (!c) c = bt_cmp_key_cols(work, last, B, work->num, n);
    if (c > 0) return false;
    take_prefix(work, target, B, n);
    lo = s;
    hi = cnt - 1;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        if (bt_cmp_key_view(work, lview(bt_row(page, mid)), n) > 0)
            lo = mid;
        else
            hi = mid - 1;
    }
    pos = (int16_t)lo;
    return true;
}

// Whether every row of the walk's page from its slot on is at or below
// high: its last row in use is (the walk holds the page, rows in key order).
static bool page_below_high(Walk& w, Key* high, int n) {
    Block* b = w.blk();
    for (int k = b->tup_num - 1; k >= w.slot; k--) {
        if (!bt_slot_used(b, k)) continue;
        KView v = lview(bt_row(b, k));
        if (v.is_min()) continue;
        return bt_cmp_key_view(high, v, n) >= 0;
    }
    return true;
}

static void plain_scan(Store* s, Key* low, Key* high, int n, Eval* filter, XVector1K<long long>& out) {
    Walk w{s};
    if (!w.start(low, n)) return;
    bool collected = false;
    bool bounded = high && high->num > 0;
    // The high bound is compared once per page when the page's last row is
    // within it, not at every row: a range of many rows spans whole pages.
    Buffer* page_of = nullptr;
    int16_t page_no = -1;
    bool below = false;
    do {
        if (bounded && (w.buf != page_of || w.page != page_no)) {
            page_of = w.buf;
            page_no = w.page;
            below = page_below_high(w, high, n);
        }
        if (!bt_slot_used(w.blk(), w.slot)) continue;
        const char* r = w.row();
        KView v = lview(r);
        if (v.is_min()) continue;
        if (bounded && !below && bt_cmp_key_view(high, v, n) < 0) return;
        if (!usable_pos(r)) continue;
        if (filter) {
            if (!filter_passes(filter, r)) continue;
        } else if (!collected && bt_cmp_key_view(low, v, n) > 0) {
            continue;
        }
        out.add(rd64(r));
        collected = true;
    } while (w.next());
}

static void skip_scan(Store* s, Key* low, Key* high, int n, int A, int B, Eval* filter,
                      XVector1K<long long>& out) {
    Key* W = make_work_key(low);
    Key* wmax = nullptr;
    try {
        Walk w{s};
        bool more = w.start(W, n);
        while (more) {
            Block* b = w.blk();
            if (!bt_slot_used(b, w.slot) || lview(w.row()).is_min()) {
                more = w.next();
                continue;
            }
            const char* r = w.row();
            KView v = lview(r);
            if (high->num > 0 && bt_cmp_key_view(high, v, n) < 0) break;
            int pc = bt_cmp_key_cols(W, v, 0, B, n);
            int sc = pc == 0 ? bt_cmp_key_cols(high, v, B, A, n) : 0;
            if (pc < 0 || (pc == 0 && sc < 0)) {
                // Past W's part of the range: jump to the next prefix.
                int last = b->tup_num - 1;
                int16_t pos = (int16_t)w.slot;
                if (w.slot < last && bt_cmp_key_cols(W, lview(bt_row(b, last)), 0, B, n) < 0 &&
                    fast_skip_scan_pos(b, W, n, B, pos)) {
                    w.slot = pos;
                    continue;
                }
                w.release();
                // Descend to the last row whose prefix is at or below W's.
                if (!wmax) {
                    wmax = (Key*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key) + sizeof(KeyCell) * (size_t)(B + 1)));
                    wmax->num = B + 1;
                }
                for (int j = 0; j < B; j++) wmax->cells[j] = W->cells[j];
                wmax->cells[B].bound = 1;
                wmax->cells[B].type_id = W->cells[B].type_id;
                w.buf = bt_find_first(s, wmax, n, LOCK_S, w.page, w.slot);
                if (!w.buf) break;
                bool found = true;
                while (!bt_slot_used(w.blk(), w.slot) || bt_cmp_key_cols(W, lview(w.row()), 0, B, n) >= 0) {
                    if (!w.next()) {
                        found = false;
                        break;
                    }
                }
                if (!found) break;
                take_prefix(W, lview(w.row()), B, n);
                more = w.start(W, n);
                continue;
            }
            // A candidate: in range by index order unless below W.
            bool take = usable_pos(r) && bt_cmp_key_view(W, v, n) <= 0;
            if (take && A - B >= 2) {
                for (int j = B; j < A && take; j++) {
                    const KeyCell& lo = W->cells[j];
                    if (lo.bound == 0 && bt_cmp_key_cell(lo, v, j, n) > 0) take = false;
                    if (j < high->num && high->cells[j].bound == 0 && bt_cmp_key_cell(high->cells[j], v, j, n) < 0)
                        take = false;
                }
            }
            if (take && filter) take = filter_passes(filter, r);
            if (take) out.add(rd64(r));
            more = w.next();
        }
    } catch (...) {
        if (wmax) mc_free(wmax);
        free_work_key(W);
        throw;
    }
    if (wmax) mc_free(wmax);
    free_work_key(W);
}

void btlet_get_rowposs(Store* s, Key* low, Key* high, int n, Eval* filter, XVector1K<long long>& out) {
    if (!s) bt_no_store();
    int N = low->num;
    int A = N;
    if (N > 1) {
        for (int j = 0; j < N; j++)
            if (low->cells[j].type_id == 0 && (j >= high->num || high->cells[j].type_id == 0)) {
                A = j;
                break;
            }
    }
    int B;
    if (N <= 1) {
        B = N;
    } else if (low->cells[0].bound || (high->num > 0 && high->cells[0].bound)) {
        B = 1;
    } else {
        B = A;
        for (int j = 0; j < A && j < high->num; j++) {
            const KeyCell& a = low->cells[j];
            const KeyCell& h = high->cells[j];
            if (j > 0 && (a.bound || h.bound)) {
                B = j + 1;
                break;
            }
            const char *ap = nullptr, *hp = nullptr;
            int al = 0, hl = 0;
            if (a.val && !var_is_null(a.val)) ap = var_data(a.val), al = (int)a.val->len;
            if (h.val && !var_is_null(h.val)) hp = var_data(h.val), hl = (int)h.val->len;
            if (bt_cmp_col(a.type_id ? a.type_id : h.type_id, ap, al, hp, hl) != 0) {
                B = j + 1;
                break;
            }
        }
    }
    // The working key of a skip scan takes row values into the low key's
    // cells and compares them by the cells' types: an open low end has no
    // type of its own, so it takes the high end's.
    for (int j = 0; j < N && j < high->num; j++)
        if (low->cells[j].type_id == 0) low->cells[j].type_id = high->cells[j].type_id;
    if (B >= A)
        plain_scan(s, low, high, n, filter, out);
    else
        skip_scan(s, low, high, n, A, B, filter, out);
}

int btlet_get_rowposs(Store* s, Key* key, int n, int64_t own, XVector1K<long long>& out) {
    return btlet_get_rowposs(s, key, n, own, out, nullptr);
}

int btlet_get_rowposs(Store* s, Key* key, int n, int64_t own, XVector1K<long long>& out, BtLeafHint* hint) {
    if (!s) bt_no_store();
    Walk w{s};
    if (!w.start(key, n)) return 0;
    do {
        if (!bt_slot_used(w.blk(), w.slot)) continue;
        const char* r = w.row();
        KView v = lview(r);
        if (v.is_min()) continue;
        int c = bt_cmp_key_view(key, v, n);
        if (c < 0) {
            if (hint) {
                hint->store_no = s->store_no;
                hint->page = w.page;
                hint->slot = (int16_t)w.slot;
            }
            return 0;
        }
        if (c > 0) continue;
        int64_t p = rd64(r);
        if (p == 0 || p == -1) continue;
        if (p == own) return 1;
        out.add(p);
    } while (w.next());
    return 0;
}

// ---- batched look-up ----

enum { BT_CACHE_LEVELS = 6 };

static void release_cache(Buffer** cache) {
    for (int i = 0; i < BT_CACHE_LEVELS; i++)
        if (cache[i]) {
            unlock_buff(cache[i], 1, false);
            cache[i] = nullptr;
        }
    bt_batch_releases++;
}

// The page at level i of a descent, from the cache when it holds it; levels
// beyond the cache are locked uncached (owned is set).
static Buffer* cached_page(Store* s, Buffer** cache, int level, int32_t page, bool& owned) {
    int32_t sn = s->chunk_no * bt_pages() + page;
    if (level < BT_CACHE_LEVELS) {
        owned = false;
        if (cache[level] && cache[level]->blk_sn == sn && cache[level]->space_id == s->space_id) return cache[level];
        if (cache[level]) unlock_buff(cache[level], 1, false);
        cache[level] = nullptr;
        cache[level] = bt_lock_page(s, page, LOCK_S);
        return cache[level];
    }
    owned = true;
    return bt_lock_page(s, page, LOCK_S);
}

void btlet_get_rowposs(Store* s, Key* key, int n, Buffer** cache, XVector1K<long long>& out) {
    int level = 0;
    int32_t page = 0;
    bool owned = false;
    Buffer* buf = nullptr;
    try {
        buf = cached_page(s, cache, level, page, owned);
        int steps = 0;
        while (bt_kind(bt_blk(buf)) != BT_LEAF) {
            Block* b = bt_blk(buf);
            if (b->tup_num == 0) bt_page_error(s, page);
            int lo = 0, hi = b->tup_num - 1;
            while (lo < hi) {
                int mid = (lo + hi + 1) / 2;
                KView sep = nlview(bt_row(b, mid));
                if (sep.is_min() || bt_cmp_key_view(key, sep, n) > 0)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            int16_t child = rd16(bt_row(b, lo));
            if (child < 1 || child >= bt_pages() || ++steps > 1000) bt_page_error(s, child);
            if (owned) unlock_buff(buf, 1, false);
            buf = nullptr;
            level++;
            page = child;
            buf = cached_page(s, cache, level, page, owned);
        }
        // Leaf: from the last row strictly below the key, rows equal to it.
        Block* b = bt_blk(buf);
        int lo = 0, hi = b->tup_num - 1;
        while (lo < hi) {
            int mid = (lo + hi + 1) / 2;
            KView r = lview(bt_row(b, mid));
            if (r.is_min() || bt_cmp_key_view(key, r, n) > 0)
                lo = mid;
            else
                hi = mid - 1;
        }
        int slot = lo, walked = 0;
        for (;;) {
            b = bt_blk(buf);
            for (; slot < b->tup_num; slot++) {
                if (!bt_slot_used(b, slot)) continue;
                const char* r = bt_row(b, slot);
                KView v = lview(r);
                if (v.is_min()) continue;
                int c = bt_cmp_key_view(key, v, n);
                if (c < 0) {
                    if (owned) unlock_buff(buf, 1, false);
                    return;
                }
                if (c == 0 && usable_pos(r)) out.add(rd64(r));
            }
            int16_t nx = bt_next(b);
            if (nx < 1) break;
            if (nx >= bt_pages() || ++walked >= bt_pages()) bt_page_error(s, nx);
            if (owned) {
                unlock_buff(buf, 1, false);
                buf = nullptr;
                buf = bt_lock_page(s, nx, LOCK_S);
            } else {
                unlock_buff(cache[level], 1, false);
                cache[level] = nullptr;
                buf = nullptr;
                cache[level] = bt_lock_page(s, nx, LOCK_S);
                buf = cache[level];
            }
            slot = 0;
        }
        if (owned) unlock_buff(buf, 1, false);
    } catch (...) {
        if (owned && buf) unlock_buff(buf, 1, false);
        release_cache(cache);
        throw;
    }
}

void btlet_get_rowposs(Store* s, Key** keys, int first, int count, int n, XVector1K<long long>& out) {
    if (!s) bt_no_store();
    uint64_t id = store_lock_id(s->store_no);
    take_lock(id, LOCK_IS);
    Buffer* cache[BT_CACHE_LEVELS] = {};
    try {
        for (int i = 0; i < count; i++) {
            btlet_get_rowposs(s, keys[first + i], n, cache, out);
            if ((i + 1) % 32 == 0) release_cache(cache);
        }
    } catch (...) {
        drop_lock(id, LOCK_IS);
        throw;
    }
    release_cache(cache);
    drop_lock(id, LOCK_IS);
}

void btlet_each_key(Store* s, int k, void (*fn)(void* arg, const char** vals, const int* lens), void* arg) {
    // A leaf's rows fit one block; a row is at least BT_MIN_ROW_LEN bytes.
    MemCtx* mem = curr_mem();
    char* copy = (char*)mc_alloc(mem, (uint32_t)g_blk_size);
    int32_t* starts = (int32_t*)mc_alloc(mem, (uint32_t)(sizeof(int32_t) * (size_t)(g_blk_size / BT_MIN_ROW_LEN + 1)));
    int n_keys = k > 0 ? k : 1;
    const char** vals = (const char**)mc_alloc0(mem, (uint32_t)(sizeof(char*) * (size_t)n_keys));
    int* lens = (int*)mc_alloc0(mem, (uint32_t)(sizeof(int) * (size_t)n_keys));
    auto release = [&]() {
        mc_free(lens);
        mc_free(vals);
        mc_free(starts);
        mc_free(copy);
    };
    try {
        int walked = 0;
        int32_t page = 1;  // the leftmost leaf
        while (page >= 1) {
            Buffer* buf = bt_lock_page(s, page, LOCK_S);
            Block* b = bt_blk(buf);
            int32_t used = 0, n = 0;
            // A page that is no leaf, or a row shorter than its own header or
            // length says, is a damaged let (or no let at all): reported
            // once the latch is gone.
            bool bad = bt_kind(b) != BT_LEAF;
            for (int i = 0; i < b->tup_num && !bad; i++) {
                if (!bt_counted(b, i)) continue;
                int len = bt_slot_len(b, i);
                const char* r = bt_row(b, i);
                if (len < BTL_HDR + 2 * k || std::abs((int)rd16(r + BTL_HDR - 2)) > len || used + len > g_blk_size ||
                    n >= g_blk_size / BT_MIN_ROW_LEN) {
                    bad = true;
                    break;
                }
                memcpy(copy + used, r, (size_t)len);
                starts[n++] = used;
                used += len;
            }
            int16_t next = bt_next(b);
            unlock_buff(buf, 1, false);
            if (bad) bt_page_error(s, page);
            if (next >= 1 && (next >= bt_pages() || ++walked >= bt_pages())) bt_page_error(s, next);
            page = next;
            for (int32_t i = 0; i < n; i++) {
                KView v = lview(copy + starts[i]);
                int end = v.len();
                for (int j = 0; j < k; j++) {
                    v.col(j, k, vals[j], lens[j]);
                    // A column outside the row's own bytes is read as NULL.
                    if (vals[j] && (lens[j] < 0 || (vals[j] - v.base) + lens[j] > end)) vals[j] = nullptr;
                }
                fn(arg, vals, lens);
            }
        }
    } catch (...) {
        release();
        throw;
    }
    release();
}
