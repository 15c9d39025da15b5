// LOB store layout: the allocation bitmap, pieces, index pieces, the local
// operations of one store (major copy), the routed operations over a chain
// of LOB stores, and the replay of the redo records of LOB stores.
#include <algorithm>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "runtime/config.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/lob.h"
#include "storage/lob_int.h"
#include "storage/store_int.h"
#include "transaction/trans.h"

// Splits each LOB store into blocks of four pieces, hands pieces out from a bitmap in block 0, and
// finds a LOB's pieces through up to three levels of index pieces. The routed functions look up
// the major copy of a global store and run the loblet operation there, directly or by remote call,
// repeating while it answers ST_NOT_MAJOR. A loblet operation locks its block, logs through
// lob_log_change and changes the bytes; the redo functions later apply the same records. The table
// below gives the number of zero bits in a byte, which is the number of free pieces in a map byte:
// 8 for 0x00, 0 for 0xFF.
const uint8_t lob_free_num[256] = {
#define B2(n) n, n - 1, n - 1, n - 2
#define B4(n) B2(n), B2(n - 1), B2(n - 1), B2(n - 2)
#define B6(n) B4(n), B4(n - 1), B4(n - 1), B4(n - 2)
    B6(8), B6(7), B6(7), B6(6)
#undef B2
#undef B4
#undef B6
};

// The 12 bytes taken off are the block header, and what is left is cut in four. With 8192-byte
// blocks a piece has 2045 bytes, its payload after the 16-byte piece header 2029, and an index
// piece holds 253 eight-byte entries.
int lob_piece_len() { return (g_blk_size - 12) / 4; }
int lob_payload() { return lob_piece_len() - 16; }
int lob_fanout() { return lob_payload() / 8; }
int lob_chunk_blocks() { return (int)(g_chunk_size / g_blk_size); }

// ---- shared pieces ----

uint8_t* lob_piece_at(Buffer* buf, int piece) { return (uint8_t*)buf->frame + 12 + piece * lob_piece_len(); }

// Only the low seven bits of blk_kind are replaced; the top bit is a separate flag and must
// survive the stamping.
void lob_stamp(Buffer* buf, uint8_t type) {
    Block* b = (Block*)buf->frame;
    b->blk_kind = (uint8_t)((b->blk_kind & 0x80) | type);
}

// Stored high byte first in six bytes, so bits above the low 48 are dropped and get_tid48 gives
// back only what fits.
void put_tid48(uint8_t* p, uint64_t tid) {
    for (int i = 5; i >= 0; i--, tid >>= 8) p[i] = (uint8_t)tid;
}
uint64_t get_tid48(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 6; i++) v = v << 8 | p[i];
    return v;
}

// The null test comes first, so callers may pass the result of a store lookup straight in. The
// store type sits in the low three bits of store_flags.
void check_lob_store(Store* s) {
    if (!s || s->space_id == 0) lm_raise(7, ERR_NOT_LOB_STORE);
    int type = s->store_flags & 7;
    if (type != STYPE_LOB && type != STYPE_TMP_LOB) lm_raise(7, ERR_NOT_LOB_STORE);
}

// Block 0 holds the bitmap and has no pieces, so a valid position starts at block 1.
void check_lob_pos(uint64_t pos) {
    int b = lpos_blk(pos);
    if (b < 1 || b >= lob_chunk_blocks() || lpos_piece(pos) > 3) lm_raise(7, ERR_INVALID_BLK, b);
}

Store* lob_local_store(uint32_t no) { return no >= TMP_STORE_BASE ? get_tmp_store(no) : get_store(no); }

// The record starts with 20 bytes: type at 0, the store's lsn at 8, store number at 16. The body
// follows at 20, which is why the replay functions read their first field at offset 20.
uint64_t lob_reg_redo(uint16_t type, Store* s, const void* body, int body_len) {
    XBuf x(20 + body_len);
    memcpy(x.p, &type, 2);
    memcpy(x.p + 8, &s->lsn, 8);
    memcpy(x.p + 16, &s->store_no, 4);
    if (body_len) memcpy(x.p + 20, body, (size_t)body_len);
    return reg_redo_item(x.p, 20 + body_len);
}

// The order under the store's change mutex matters. The ship callback runs first and sees the lsn
// as it was before this change; then the lsn is bumped, and the redo record copies the new value.
// The callback is finished before this returns, so its argument may live on the caller's stack.
// Temporary stores get an lsn but no redo. The caller must hold buf exclusively.
void lob_log_change(Store* s, Buffer* buf, uint16_t type, const void* body, int len, void (*ship)(void*), void* arg) {
    SpinGuard g(store_chg_mutex(s->store_no));
    if (ship) ship(arg);
    bump_store_lsn(s, (Block*)buf->frame);
    if (!store_is_tmp(s)) buf->redo_pos = lob_reg_redo(type, s, body, len);
}

static void log_change(Store* s, Buffer* buf, uint16_t type, const void* body, int len) {
    lob_log_change(s, buf, type, body, len, nullptr, nullptr);
}

// ---- bitmap ----

static void format_bmp(Block* b, uint8_t encry) {
    memset(b, 0, (size_t)g_blk_size);
    b->encryptor_id = encry;
    b->blk_kind = LOB_BLK_BMP;
    uint8_t* p = (uint8_t*)b;
    // Four pieces for each block except block 0. The same number is written as the total at 12 and
    // as the free count at 16; only the latter changes afterwards.
    int32_t total = lob_chunk_blocks() * 4 - 4;
    memcpy(p + 12, &total, 4);
    memcpy(p + 16, &total, 4);
    // Map byte i covers block 2i+1 in its low four bits and 2i+2 in its high four. The last byte's
    // high half would be a block past the end of the chunk, so it is marked used for good. With 8
    // blocks the map has 4 bytes, 32 bits less these 4, which matches the total of 28.
    p[20 + lob_chunk_blocks() / 2 - 1] = 0xF0;
}

int loblet_init_bmp(Store* s) {
    wait_redo_barrier();
    Buffer* buf = lock_store_blk(s, 0, LOCK_X, LBF_NEW);
    BlkHold hold(buf, 1);
    format_bmp((Block*)buf->frame, s->encry_id);
    log_change(s, buf, 34, nullptr, 0);
    return 0;
}

static inline int32_t& bmp_free(Buffer* buf) { return *(int32_t*)(buf->frame + 16); }
static inline uint8_t* bmp_map(Buffer* buf) { return (uint8_t*)buf->frame + 20; }

// Block 0 of a store made before bitmaps were written is all zero: it is
// formatted (and logged) at the first allocation, under the allocation lock.
static Buffer* lock_bmp(Store* s) {
    Buffer* buf = lock_store_blk(s, 0, LOCK_X);
    Block* b = (Block*)buf->frame;
    int kind = b->blk_kind & 0x7F;
    // Both kinds must be accepted: the stamp below turns a formatted bitmap block into
    // LOB_BLK_DATA, and testing for LOB_BLK_BMP alone would format it again at the next call and
    // lose the map.
    if (kind != LOB_BLK_BMP && kind != LOB_BLK_DATA) {
        format_bmp(b, s->encry_id);
        log_change(s, buf, 34, nullptr, 0);
    }
    lob_stamp(buf, LOB_BLK_DATA);
    return buf;
}

// Redo 36 of one map byte; on the major copy the change also goes to the
// other copies (52).
static void log_map_byte(Store* s, Buffer* buf, int idx, bool ship) {
    uint8_t body[8] = {};
    // The record carries the resulting free count and byte value, not a difference, so replay
    // simply stores them. The count is cut to 16 bits here, as redo_alloc_lob reads it, while the
    // message to the other copies carries it as an int.
    uint16_t fr = (uint16_t)bmp_free(buf), ix = (uint16_t)idx;
    memcpy(body, &fr, 2);
    memcpy(body + 2, &ix, 2);
    body[4] = bmp_map(buf)[idx];
    struct Msg {
        Store* s;
        int free, idx;
        uint8_t value;
    } m{s, bmp_free(buf), idx, body[4]};
    auto send = [](void* a) {
        Msg* m = (Msg*)a;
        if (sync_lob_alloc_info) sync_lob_alloc_info(m->s, m->free, m->idx, m->value);
    };
    // The plus sign turns the captureless lambda into a plain function pointer, so that both arms
    // of the conditional have a usable type.
    lob_log_change(s, buf, 36, body, 8, ship ? +send : nullptr, &m);
}

// Takes the lowest free pieces first and may deliver fewer than n: a full store still returns 0,
// and only got tells how many entries of out are filled. Going on in another store is left to
// alloc_lob_blks.
int loblet_alloc_blks(Store* s, uint64_t out[], int n, int& got) {
    got = 0;
    wait_redo_barrier();
    check_lob_store(s);
    AllocLock alloc(s->store_no);
    // Tested before anything is changed, so a caller that gets ST_NOT_MAJOR can repeat the whole
    // call on another node.
    if (store_state(s) != COPY_MAJOR) return ST_NOT_MAJOR;
    Buffer* buf = lock_bmp(s);
    BlkHold hold(buf, 1);
    int bytes = lob_chunk_blocks() / 2;
    uint8_t* map = bmp_map(buf);
    for (int i = 0; i < bytes && n > 0 && bmp_free(buf) > 0; i++) {
        // A full byte is passed over before the bit loop, so it produces no redo record and no
        // message.
        if (!lob_free_num[map[i]]) continue;
        for (int bit = 0; bit < 8 && n > 0; bit++) {
            if (map[i] & (1u << bit)) continue;
            map[i] = (uint8_t)(map[i] | (1u << bit));
            bmp_free(buf)--;
            // Turns a map bit back into a position. Byte 3, bit 5 is in the high half, so it is
            // block 8, piece 1; bit 1 of the same byte is block 7, piece 1.
            int blk = bit < 4 ? 2 * i + 1 : 2 * i + 2;
            out[got++] = make_lpos(s->gsto_no, blk, bit & 3);
            n--;
        }
        // Logged once after all bits wanted from this byte are set, so one record covers up to
        // eight pieces.
        log_map_byte(s, buf, i, true);
    }
    return 0;
}

// Neighbouring positions that fall in the same map byte are gathered into one mask and cleared
// together with one record. Only block and piece of a position are used, so the caller must pass
// positions of this store alone, as release_lob_blks does by splitting its list.
int loblet_free_blks(Store* s, const uint64_t pos[], int n) {
    check_lob_store(s);
    AllocLock alloc(s->store_no);
    if (store_state(s) != COPY_MAJOR) return ST_NOT_MAJOR;
    int cur = -1;
    uint8_t mask = 0;
    auto apply = [&]() {
        if (cur < 0 || !mask) return;
        Buffer* buf = lock_bmp(s);
        BlkHold hold(buf, 1);
        uint8_t* map = bmp_map(buf);
        uint8_t old = map[cur];
        map[cur] = (uint8_t)(old & ~mask);
        // Counts only bits that were really set, so freeing a piece twice does not raise the free
        // count twice. With old 0x0F and mask 0x13 the overlap is 0x03, which has 6 zero bits, so
        // 8 - 6 = 2 pieces are added and the byte becomes 0x0C.
        bmp_free(buf) += 8 - lob_free_num[mask & old];
        log_map_byte(s, buf, cur, true);
    };
    for (int i = 0; i < n; i++) {
        int b = lpos_blk(pos[i]), k = lpos_piece(pos[i]);
        // A position outside the chunk is passed over and the rest of the list is still freed. The
        // range also keeps the permanently used bits at the end of the map from being cleared.
        if (b < 1 || b >= lob_chunk_blocks() || k > 3) continue;
        int idx = (b - 1) / 2;
        // The reverse of the mapping in loblet_alloc_blks: block 8, piece 1 gives byte 3, bit 5.
        int bit = (b & 1) ? k : k + 4;
        if (idx != cur) {
            apply();
            cur = idx;
            mask = 0;
        }
        mask = (uint8_t)(mask | (1u << bit));
    }
    // The loop applies a mask only when the byte changes, so the last one is still pending here.
    // With an empty list cur is still -1 and nothing happens.
    apply();
    return 0;
}

// ---- index pieces ----

int loblet_init_meta(Store* s, uint64_t pos) {
    wait_redo_barrier();
    check_lob_store(s);
    AllocLock alloc(s->store_no);
    if (store_state(s) != COPY_MAJOR) return ST_NOT_MAJOR;
    check_lob_pos(pos);
    Buffer* buf = lock_store_blk(s, (int16_t)lpos_blk(pos), LOCK_X);
    BlkHold hold(buf, 3);
    lob_stamp(buf, LOB_BLK_DATA);
    int16_t body[2] = {(int16_t)lpos_blk(pos), (int16_t)lpos_piece(pos)};
    struct Msg {
        Store* s;
        uint64_t pos;
    } m{s, pos};
    // The record names only block and piece, since replay can clear the piece without further
    // data. Logging comes before the memset, but the block stays locked exclusively over both.
    lob_log_change(s, buf, 35, body, 4,
                   [](void* a) {
                       Msg* m = (Msg*)a;
                       if (sync_loblet_init_meta) sync_loblet_init_meta(m->s, m->pos);
                   },
                   &m);
    // Clears header and entries alike. A zero entry means that no piece is there, so a new index
    // piece reads as empty.
    memset(lob_piece_at(buf, lpos_piece(pos)), 0, (size_t)lob_piece_len());
    return 0;
}

// Keeps an entry range inside one index piece; first + n may equal the fanout. Callers with longer
// ranges split them beforehand, as get_l2 and reg_l2 do.
static void check_entries(int first, int n) {
    if (first < 0 || n < 0 || first + n > lob_fanout()) lm_raise(7, ERR_INVALID_BLK, first);
}

int loblet_reg_lob_idx(Store* s, uint64_t pos, int first, const uint64_t entries[], int n) {
    wait_redo_barrier();
    check_lob_store(s);
    AllocLock alloc(s->store_no);
    if (store_state(s) != COPY_MAJOR) return ST_NOT_MAJOR;
    check_lob_pos(pos);
    check_entries(first, n);
    Buffer* buf = lock_store_blk(s, (int16_t)lpos_blk(pos), LOCK_X);
    BlkHold hold(buf, 3);
    lob_stamp(buf, LOB_BLK_DATA);
    // Body layout: block and piece as 16-bit numbers, first at 4, n at 8, entries from 12. In the
    // full record these lie at 20, 22, 24, 28 and 32, where redo_set_lob_idx reads them.
    std::vector<uint8_t> body(12 + 8 * (size_t)n);
    int16_t bp[2] = {(int16_t)lpos_blk(pos), (int16_t)lpos_piece(pos)};
    memcpy(body.data(), bp, 4);
    memcpy(body.data() + 4, &first, 4);
    memcpy(body.data() + 8, &n, 4);
    if (n) memcpy(body.data() + 12, entries, 8 * (size_t)n);
    struct Msg {
        Store* s;
        uint64_t pos;
        int first, n;
        const uint64_t* entries;
    } m{s, pos, first, n, entries};
    lob_log_change(s, buf, 38, body.data(), (int)body.size(),
                   [](void* a) {
                       Msg* m = (Msg*)a;
                       if (sync_set_lob_idx) sync_set_lob_idx(m->s, m->pos, m->first, m->entries, m->n);
                   },
                   &m);
    if (n) memcpy(lob_piece_at(buf, lpos_piece(pos)) + 16 + 8 * first, entries, 8 * (size_t)n);
    return 0;
}

// Reads from the major copy only, under a shared block lock and without the allocation lock. On
// ST_NOT_MAJOR out is left as it was.
int loblet_get_lob_idx(Store* s, uint64_t pos, int first, uint64_t out[], int n) {
    check_lob_store(s);
    if (store_state(s) != COPY_MAJOR) return ST_NOT_MAJOR;
    check_lob_pos(pos);
    check_entries(first, n);
    Buffer* buf = lock_store_blk(s, (int16_t)lpos_blk(pos), LOCK_S);
    BlkHold hold(buf, 3);
    if (n) memcpy(out, lob_piece_at(buf, lpos_piece(pos)) + 16 + 8 * first, 8 * (size_t)n);
    return 0;
}

int loblet_get_lob_meta_idx(Store* s, uint64_t pos, int16_t index, uint64_t& out) {
    out = 0;
    check_lob_store(s);
    if (store_state(s) != COPY_MAJOR) return ST_NOT_MAJOR;
    check_lob_pos(pos);
    check_entries(index, 1);
    Buffer* buf = lock_store_blk(s, (int16_t)lpos_blk(pos), LOCK_S);
    BlkHold hold(buf, 3);
    memcpy(&out, lob_piece_at(buf, lpos_piece(pos)) + 16 + 8 * index, 8);
    return 0;
}

// ---- routing ----

LobMajor lob_major_of(uint32_t g) {
    LobMajor m{0, 0, nullptr};
    if (g < 2) return m;
    uint32_t split = 0;
    get_major_info(g, m.node, m.store, split);
    if (!m.node) lm_raise(3, ERR_NOT_LOB_STORE);
    if (m.node == my_node_id) {
        m.local = lob_local_store(m.store);
        if (!m.local) lm_raise(3, ERR_NOT_LOB_STORE);
    }
    return m;
}

void lob_need_remote(bool bound) {
    if (!bound) lm_raise(3, ERR_NO_SUPPORT);
}

// After "not the major copy": the global store record is fetched again and
// the caller repeats, at most major_retry_num times 50 ms apart; then the
// store counts as being switched (847).
void lob_retry(uint32_t g, int& tries) {
    // With major_retry_num at 3, three calls wait and return and the fourth raises. A setting of
    // zero or less counts as one.
    if (++tries > (major_retry_num > 0 ? major_retry_num : 1)) lm_raise(3, ERR_NOT_LOB_STORE);
    usleep(50000);
    reget_gstore(g);
}

// Runs the operation on the major copy of g: locally when it is on this
// node, else through its remote form (refused with 19067 while the cluster
// calls are not in the program); repeats while the answer is "not the
// major copy". false: g names no LOB store.
template <class L, class R>
static bool on_major(uint32_t g, L local, R remote) {
    for (int tries = 0;;) {
        // Looked up again on each round, because lob_retry has just refetched the global store
        // record and the major may now be another node.
        LobMajor m = lob_major_of(g);
        if (!m.node) return false;
        if ((m.local ? local(m.local) : remote(m.node, m.store)) != ST_NOT_MAJOR) return true;
        lob_retry(g, tries);
    }
}

// Starts at the tail of the chain and appends a store whenever the current one runs short: for 10
// pieces with 4 left in the tail, the other 6 are asked of the appended store. The return value
// may be below n when no store can be appended, so callers must compare it.
int alloc_lob_blks(uint32_t head, uint64_t out[], int n) {
    if (n <= 0) return 0;
    uint32_t cur = get_tail_gstore(head, nullptr);
    int done = 0;
    while (done < n) {
        // Reset for each store, since done grows by the pieces of this round only.
        int got = 0;
        on_major(
            cur, [&](Store* s) { return loblet_alloc_blks(s, out + done, n - done, got); },
            [&](uint16_t node, uint32_t st) {
                // Long position lists go over the remote pipe.
                if (n - done >= 100) {
                    lob_need_remote(rpc_loblet_alloc_blks);
                    return rpc_loblet_alloc_blks(node, st, out + done, n - done, got);
                }
                lob_need_remote(rfc_loblet_alloc_blks);
                return rfc_loblet_alloc_blks(node, st, out + done, n - done, got);
            });
        done += got;
        if (done == n) break;
        uint32_t next = append_gstore(head, cur, nullptr);
        if (!next || next == cur) break;
        cur = next;
    }
    return done;
}

void release_lob_blks(const uint64_t pos[], int n) {
    int i = 0;
    // A zero position ends the list even when n is larger. Up to there, runs of positions in the
    // same global store go out in one call each.
    while (i < n && pos[i]) {
        uint32_t g = lpos_gsto(pos[i]);
        int j = i;
        while (j < n && pos[j] && lpos_gsto(pos[j]) == g) j++;
        // 1132 is not repeated: pieces a moved major copy still holds stay
        // allocated, as a deleted LOB's do.
        LobMajor m = lob_major_of(g);
        if (m.local) {
            loblet_free_blks(m.local, pos + i, j - i);
        } else if (m.node) {
            lob_need_remote(rfc_loblet_free_blks);
            rfc_loblet_free_blks(m.node, m.store, pos + i, j - i);
        }
        i = j;
    }
}

// A piece from the allocator may still hold bytes of an earlier use, which would be taken for
// positions; it is therefore cleared on its major copy before its position is handed to anyone.
uint64_t create_lob_meta_blk(uint32_t head) {
    uint64_t p = 0;
    if (alloc_lob_blks(head, &p, 1) != 1) lm_raise(3, ERR_LOB_ALLOC);
    on_major(
        lpos_gsto(p), [&](Store* s) { return loblet_init_meta(s, p); },
        [&](uint16_t node, uint32_t st) {
            lob_need_remote(rfc_loblet_init_meta);
            return rfc_loblet_init_meta(node, st, p);
        });
    return p;
}

// A position that names no store reads as n zero entries, which callers treat as pieces that do
// not exist. reg_lob_idx raises in the same case, since the entries would otherwise be lost.
void get_lob_idx(uint64_t pos, int first, uint64_t out[], int n) {
    memset(out, 0, 8 * (size_t)n);
    if (!on_major(
            lpos_gsto(pos), [&](Store* s) { return loblet_get_lob_idx(s, pos, first, out, n); },
            [&](uint16_t node, uint32_t st) {
                lob_need_remote(rfc_loblet_get_lob_idx);
                return rfc_loblet_get_lob_idx(node, st, pos, first, out, n);
            }))
        memset(out, 0, 8 * (size_t)n);
}

void reg_lob_idx(uint64_t pos, int first, const uint64_t in[], int n) {
    if (!on_major(
            lpos_gsto(pos), [&](Store* s) { return loblet_reg_lob_idx(s, pos, first, in, n); },
            [&](uint16_t node, uint32_t st) {
                lob_need_remote(rfc_loblet_reg_lob_idx);
                return rfc_loblet_reg_lob_idx(node, st, pos, first, in, n);
            }))
        lm_raise(3, ERR_INVALID_LOB);
}

uint64_t get_lob_meta_idx(uint64_t pos, int index) {
    uint64_t v = 0;
    if (!pos) return 0;
    on_major(
        lpos_gsto(pos), [&](Store* s) { return loblet_get_lob_meta_idx(s, pos, (int16_t)index, v); },
        [&](uint16_t node, uint32_t st) {
            lob_need_remote(rfc_loblet_get_lob_meta_idx);
            return rfc_loblet_get_lob_meta_idx(node, st, pos, (int16_t)index, v);
        });
    return v;
}

// Creates the missing index piece and then enters it in its parent, in that order, so the parent
// never points to a piece that has not been cleared.
uint64_t get_lob_meta_idx(uint32_t head, uint64_t pos, int index) {
    uint64_t v = get_lob_meta_idx(pos, index);
    if (v) return v;
    v = create_lob_meta_blk(head);
    reg_lob_idx(pos, index, &v, 1);
    return v;
}

// Reads n positions from a two-level tree: entry j / f of root names an index piece, and j % f is
// the slot in it. With f = 253, j = 500 and n = 10, the first round takes 6 entries from slot 247
// of index piece 1, the second 4 from slot 0 of index piece 2. A missing index piece gives zeros.
static void get_l2(uint64_t root, int j, uint64_t out[], int n) {
    int f = lob_fanout();
    while (n > 0) {
        int m = std::min(n, f - j % f);
        uint64_t ip = get_lob_meta_idx(root, j / f);
        if (ip)
            get_lob_idx(ip, j % f, out, m);
        else
            memset(out, 0, 8 * (size_t)m);
        out += m, j += m, n -= m;
    }
}

// Walks the tree as get_l2 does, but creates index pieces that are missing on the way, allocating
// them from the chain of head.
static void reg_l2(uint32_t head, uint64_t root, int j, const uint64_t in[], int n) {
    int f = lob_fanout();
    while (n > 0) {
        int m = std::min(n, f - j % f);
        uint64_t ip = get_lob_meta_idx(head, root, j / f);
        reg_lob_idx(ip, j % f, in, m);
        in += m, j += m, n -= m;
    }
}

// Maps piece numbers to positions: 8 held in the control record, f under index1, f * f under
// index2, the rest under index3. With f = 253 these begin at 0, 8, 261 and 64270. A range may
// cross these borders, so each part advances out, k and n for the next. Missing levels give zeros;
// the caller decides whether a hole is an error.
void get_lob_poss(LobCtl* ctl, int k, uint64_t out[], int n) {
    int64_t f = lob_fanout();
    while (n > 0 && k < 8) {
        out[0] = ctl->pieces[k];
        out++, k++, n--;
    }
    if (n > 0 && k < 8 + f) {
        int m = (int)std::min<int64_t>(n, 8 + f - k);
        if (ctl->index1)
            get_lob_idx(ctl->index1, k - 8, out, m);
        else
            memset(out, 0, 8 * (size_t)m);
        out += m, k += m, n -= m;
    }
    if (n > 0 && k < 8 + f + f * f) {
        int m = (int)std::min<int64_t>(n, 8 + f + f * f - k);
        if (ctl->index2)
            get_l2(ctl->index2, (int)(k - 8 - f), out, m);
        else
            memset(out, 0, 8 * (size_t)m);
        out += m, k += m, n -= m;
    }
    while (n > 0) {
        // Each entry of index3 covers f * f pieces, and m stops at the end of one such subtree.
        // With f = 253, piece 130000 gives j = 65730: entry 1 of index3, remainder 1721, which
        // get_l2 finds in index piece 6, slot 203.
        int64_t j = k - 8 - f - f * f;
        int m = (int)std::min<int64_t>(n, f * f - j % (f * f));
        uint64_t r2 = ctl->index3 ? get_lob_meta_idx(ctl->index3, (int)(j / (f * f))) : 0;
        if (r2)
            get_l2(r2, (int)(j % (f * f)), out, m);
        else
            memset(out, 0, 8 * (size_t)m);
        out += m, k += m, n -= m;
    }
}

// The writing counterpart of get_lob_poss, with the same borders. Index pieces are written to
// their stores at once, but new direct positions and index roots are set only in ctl in memory, so
// the caller has to save ctl afterwards or they cannot be reached from the LOB.
void reg_lob_poss(LobCtl* ctl, uint32_t head, const uint64_t in[], int k, int n) {
    int64_t f = lob_fanout();
    while (n > 0 && k < 8) {
        ctl->pieces[k] = in[0];
        in++, k++, n--;
    }
    if (n > 0 && k < 8 + f) {
        int m = (int)std::min<int64_t>(n, 8 + f - k);
        if (!ctl->index1) ctl->index1 = create_lob_meta_blk(head);
        reg_lob_idx(ctl->index1, k - 8, in, m);
        in += m, k += m, n -= m;
    }
    if (n > 0 && k < 8 + f + f * f) {
        int m = (int)std::min<int64_t>(n, 8 + f + f * f - k);
        if (!ctl->index2) ctl->index2 = create_lob_meta_blk(head);
        reg_l2(head, ctl->index2, (int)(k - 8 - f), in, m);
        in += m, k += m, n -= m;
    }
    while (n > 0) {
        int64_t j = k - 8 - f - f * f;
        int m = (int)std::min<int64_t>(n, f * f - j % (f * f));
        if (!ctl->index3) ctl->index3 = create_lob_meta_blk(head);
        uint64_t r2 = get_lob_meta_idx(head, ctl->index3, (int)(j / (f * f)));
        reg_l2(head, r2, (int)(j % (f * f)), in, m);
        in += m, k += m, n -= m;
    }
}

// ---- this node's side of the remote calls ----

static Store* rfc_store(uint32_t no) {
    Store* s = lob_local_store(no);
    check_lob_store(s);
    return s;
}

int _rfc_loblet_open_lob(uint32_t store, uint64_t id, LobCtl& ctl, bool for_write) {
    return loblet_open_lob(rfc_store(store), id, ctl, for_write);
}
int _rfc_loblet_save_lob_ctl(uint32_t store, LobCtl* ctl, int flags) {
    return loblet_save_lob_ctl(rfc_store(store), ctl, flags);
}
int _rfc_loblet_alloc_blks(uint32_t store, uint64_t out[], int n, int& got) {
    // Set before rfc_store, which may raise, so that no old count is left in the output.
    got = 0;
    return loblet_alloc_blks(rfc_store(store), out, n, got);
}
int _rfc_loblet_init_meta(uint32_t store, uint64_t pos) { return loblet_init_meta(rfc_store(store), pos); }
int _rfc_loblet_get_lob_meta_idx(uint32_t store, uint64_t pos, int16_t index, uint64_t& out) {
    out = 0;
    return loblet_get_lob_meta_idx(rfc_store(store), pos, index, out);
}
int _rfc_loblet_reg_lob_idx(uint32_t store, uint64_t pos, int first, const uint64_t entries[], int n) {
    return loblet_reg_lob_idx(rfc_store(store), pos, first, entries, n);
}
int _rfc_loblet_get_lob_idx(uint32_t store, uint64_t pos, int first, uint64_t out[], int n) {
    return loblet_get_lob_idx(rfc_store(store), pos, first, out, n);
}
int _rfc_loblet_free_blks(uint32_t store, const uint64_t pos[], int n) {
    return loblet_free_blks(rfc_store(store), pos, n);
}

// ---- redo replay ----

template <class T>
static T rd(const void* rec, int off) {
    T v;
    memcpy(&v, (const uint8_t*)rec + off, sizeof v);
    return v;
}

// The store a record names (null with ok = 1 for a store that has no copy
// role or is not usable; null with ok = 0 when missing).
static Store* replay_store(const void* rec, int& ok) {
    Store* s = lob_local_store(rd<uint32_t>(rec, 16));
    ok = s ? 1 : 0;
    if (s && (store_state(s) == COPY_NONE || store_state(s) == COPY_INVALID)) return nullptr;
    return s;
}

// A malformed record or message never reaches a block: 329.
static void bad_record(Store* s, int blk) { lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)s->store_no, blk); }

// Checks block and piece before locking, so a bad record raises with no block locked. The block
// comes back locked exclusively, and replay_done must release it.
static Buffer* replay_piece(Store* s, const void* rec, int& piece) {
    int blk = rd<int16_t>(rec, 20);
    piece = rd<int16_t>(rec, 22);
    if (blk < 1 || blk >= lob_chunk_blocks() || piece < 0 || piece > 3) bad_record(s, blk);
    Buffer* buf = lock_store_blk(s, (int16_t)blk, LOCK_X);
    lob_stamp(buf, LOB_BLK_DATA);
    return buf;
}

// Block and store take over the lsn of the record instead of a newly bumped one, so after replay
// they carry the number the change was logged under.
static int replay_done(Store* s, Buffer* buf, const void* rec, int age) {
    uint64_t lsn = rd<uint64_t>(rec, 8);
    ((Block*)buf->frame)->change_no = lsn;
    unlock_buff(buf, age, false);
    s->lsn = lsn;
    s->store_flags |= STO_CHANGED;
    return 1;
}

int redo_init_lob_bmp(void* rec) {
    int ok;
    Store* s = replay_store(rec, ok);
    if (!s) return ok;
    Buffer* buf = lock_store_blk(s, 0, LOCK_X, LBF_NEW);
    // The record has no body: the whole content follows from the block and chunk sizes and the
    // store's encry_id.
    format_bmp((Block*)buf->frame, s->encry_id);
    return replay_done(s, buf, rec, 1);
}

int redo_init_lob_meta(void* rec) {
    int ok;
    Store* s = replay_store(rec, ok);
    if (!s) return ok;
    int piece;
    Buffer* buf = replay_piece(s, rec, piece);
    memset(lob_piece_at(buf, piece), 0, (size_t)lob_piece_len());
    return replay_done(s, buf, rec, 3);
}

// Replays a map byte after allocation and after freeing alike, as both log the same record.
int redo_alloc_lob(void* rec) {
    int ok;
    Store* s = replay_store(rec, ok);
    if (!s) return ok;
    int idx = rd<uint16_t>(rec, 22);
    if (idx >= lob_chunk_blocks() / 2) bad_record(s, 0);
    Buffer* buf = lock_store_blk(s, 0, LOCK_X);
    uint64_t lsn = rd<uint64_t>(rec, 8);
    // A block that already has this change or a later one is left alone, because the record holds
    // whole values and would bring back an older byte and free count. With the block at 12, a
    // record of 10 is skipped and still counts as done.
    if (((Block*)buf->frame)->change_no >= lsn) {
        unlock_buff(buf, 1, false);
        return 1;
    }
    bmp_free(buf) = rd<uint16_t>(rec, 20);
    bmp_map(buf)[idx] = rd<uint8_t>(rec, 24);
    lob_stamp(buf, LOB_BLK_DATA);
    return replay_done(s, buf, rec, 1);
}

int redo_set_lob_ctl(void* rec) {
    int ok;
    Store* s = replay_store(rec, ok);
    if (!s) return ok;
    int piece;
    Buffer* buf = replay_piece(s, rec, piece);
    // The control record takes the first 120 bytes after the piece header, which is why read_lob
    // adds 120 to an offset before it divides by the payload.
    memcpy(lob_piece_at(buf, piece) + 16, (uint8_t*)rec + 24, 120);
    return replay_done(s, buf, rec, 3);
}

int redo_set_lob_idx(void* rec) {
    int ok;
    Store* s = replay_store(rec, ok);
    if (!s) return ok;
    int first = rd<int32_t>(rec, 24), n = rd<int32_t>(rec, 28);
    // Tested before replay_piece takes the block lock, so raising here leaves nothing locked.
    if (first < 0 || n < 0 || first + n > lob_fanout()) bad_record(s, rd<int16_t>(rec, 20));
    int piece;
    Buffer* buf = replay_piece(s, rec, piece);
    if (n) memcpy(lob_piece_at(buf, piece) + 16 + 8 * first, (uint8_t*)rec + 32, 8 * (size_t)n);
    return replay_done(s, buf, rec, 3);
}

// Body layout: block at 20, piece at 22, offset at 24, length at 26, the 16-byte piece header at
// 28 and the data from 44. The offset counts from the end of the piece header, so offset plus
// length may reach lob_payload() but not pass it.
int redo_lob_data(void* rec) {
    int ok;
    Store* s = replay_store(rec, ok);
    if (!s) return ok;
    int off = rd<int16_t>(rec, 24), len = rd<int16_t>(rec, 26);
    if (off < 0 || len < 0 || off + len > lob_payload()) bad_record(s, rd<int16_t>(rec, 20));
    int piece;
    Buffer* buf = replay_piece(s, rec, piece);
    uint8_t* p = lob_piece_at(buf, piece);
    // The header is replaced even when the length is 0, so a record can change the header alone.
    memcpy(p, (uint8_t*)rec + 28, 16);
    if (len) memcpy(p + 16 + off, (uint8_t*)rec + 44, (size_t)len);
    return replay_done(s, buf, rec, 3);
}
