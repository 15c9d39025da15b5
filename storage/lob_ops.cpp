// LOB operations: create, open (with the writer claim), read through before
// images, write, truncate, delete and copy; their undo items and rollback.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <algorithm>
#include <cstring>
#include <vector>

#include "memory/memctx.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/lob.h"
#include "storage/lob_int.h"
#include "storage/store_int.h"
#include "transaction/gts.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "transaction/undo.h"
#include "types/binary/binary.h"
#include "types/core/lmvar.h"

namespace {

template <class T>
T rd(const void* p, int off) {
    T v;
    memcpy(&v, (const uint8_t*)p + off, sizeof v);
    return v;
}

uint64_t my_tid() {
    TransCtl* c = curr_trans();
    return c ? c->l_tid : 0;
}

bool visible(uint64_t tid) { return !tx_model || tx_model->is_visible_trans(tid); }

// Common head of the two undo kinds: kind, store, block, piece.
void undo_head(uint8_t* it, uint16_t kind, Store* s, int blk, int piece) {
    memcpy(it, &kind, 2);
    memcpy(it + 36, &s->store_no, 4);
    int16_t b = (int16_t)blk, p = (int16_t)piece;
    memcpy(it + 40, &b, 2);
    memcpy(it + 42, &p, 2);
}

// Registers an item of the running transaction; -1 without one.
int64_t reg_undo(uint8_t* it, int len) {
    TransCtl* c = curr_trans();
    if (!c || !undo_reg_item) return -1;
    return (int64_t)undo_reg_item(c, it, len);
}

int16_t rel_blk(Store* s, Buffer* buf) {
    return (int16_t)(buf->blk_sn - s->chunk_no * lob_chunk_blocks());
}

// Redo 37: block, piece, the 120 bytes (and, from a save on the major
// copy, the message 54 to the other copies).
void log_ctl(Store* s, Buffer* buf, int piece, const void* ctl, int flags = -1) {
    uint8_t body[124];
    int16_t bp[2] = {rel_blk(s, buf), (int16_t)piece};
    memcpy(body, bp, 4);
    memcpy(body + 4, ctl, 120);
    struct Msg {
        Store* s;
        const LobCtl* ctl;
        int flags;
    } m{s, (const LobCtl*)ctl, flags};
    auto send = [](void* a) {
        Msg* m = (Msg*)a;
        if (sync_loblet_save_lob_ctl) sync_loblet_save_lob_ctl(m->s, m->ctl, m->flags);
    };
    lob_log_change(s, buf, 37, body, 124, flags >= 0 ? +send : nullptr, &m);
}

// Redo 39: block, piece, offset, len, header after the change, the bytes
// (and, from a write on the major copy, the message 56 to the other copies,
// acknowledged when it ends the request).
void log_data(Store* s, Buffer* buf, int piece, int off, int len, int flags = -1, bool ack = false) {
    std::vector<uint8_t> body(24 + (size_t)len);
    int16_t h[4] = {rel_blk(s, buf), (int16_t)piece, (int16_t)off, (int16_t)len};
    memcpy(body.data(), h, 8);
    uint8_t* p = lob_piece_at(buf, piece);
    memcpy(body.data() + 8, p, 16);
    if (len) memcpy(body.data() + 24, p + 16 + off, (size_t)len);
    struct Msg {
        Store* s;
        uint64_t pos;
        const uint8_t* data;
        int len, flags;
        bool ack;
    } m{s, make_lpos(s->gsto_no, rel_blk(s, buf), piece, off), p + 16 + off, len, flags, ack};
    auto send = [](void* a) {
        Msg* m = (Msg*)a;
        if (sync_write_lob_data) sync_write_lob_data(m->s, m->pos, m->data, m->len, m->flags, m->ack);
    };
    lob_log_change(s, buf, 39, body.data(), (int)body.size(), flags >= 0 ? +send : nullptr, &m);
}

// A version walk that cannot reach the image this reader must see (the
// item is gone, or names another kind) never hands out a newer or half
// restored image: under repeatable read and serializable, and for a
// statement's clock (read committed on a cluster), the reader's snapshot
// can no longer be served here (372, retryable; a data read then tries
// another valid copy), otherwise the store is broken.
[[noreturn]] void bi_missing() {
    TransCtl* c = curr_trans();
    if (c && (c->iso_level >= 2 || c->snap_clock)) lm_raise(3, ERR_LOB_SERIAL);
    lm_raise(7, ERR_LOB_BROKEN);
    throw_ex(7, ERR_LOB_BROKEN);
}

// The undo item at a version's undo position, of the kind expected; raises
// when it cannot be had.
uint8_t* bi_item(int64_t at, uint64_t writer, uint16_t kind) {
    if (!read_undo_item) bi_missing();
    uint64_t a = (uint64_t)at;
    uint8_t* it = (uint8_t*)read_undo_item(a, writer);
    if (!it) bi_missing();
    if (rd<uint16_t>(it, 0) != kind) {
        mc_free(it);
        bi_missing();
    }
    return it;
}

// Overlays on the bytes [o, o + k) of a piece the before images this
// reader must not see, from the piece header's undo position and writer.
// The caller found the piece's newest writer unseen; it stays unseen for
// the whole walk: it may commit meanwhile, and its own older images are not
// a version this reader may take.
void read_bi_data(char* buf, const uint8_t* header, int o, int k) {
    int64_t at = rd<int64_t>(header, 0);
    uint64_t writer = get_tid48(header + 8);
    const uint64_t unseen = writer;
    while (at != -1 && (writer == unseen || !visible(writer))) {
        uint8_t* it = bi_item(at, writer, 109);
        int s = rd<int16_t>(it, 44), l = rd<int16_t>(it, 46);
        if (s < 0 || l < 0 || s + l > lob_payload()) {
            mc_free(it);
            bi_missing();
        }
        int from = std::max(o, s), to = std::min(s + l, o + k);
        if (to > from) memcpy(buf + (from - o), it + 64 + (from - s), (size_t)(to - from));
        at = rd<int64_t>(it, 48);
        writer = get_tid48(it + 56);
        mc_free(it);
    }
}

// A read of a LOB store shipped here whole after the read's clock (its
// statement's or snapshot's): the ship left every piece header without
// before images (undo position -1, the image's stamp), and the LobCtl's
// undo position names the sender's undo log, so no version that old is
// here; the pieces would read as the image's newer bytes. Only this node
// knows the image's stamp: it refuses before any byte with the retryable
// 372. A data read then reads another valid copy (read_lob); an open has
// none to take (only the major opens a LobCtl), and the read fails with
// the 372.
void refuse_fresh_image(Store* s) {
    if (!image_newer_than_snapshot(s->store_no)) return;
    reg_sys_trace("TRANS", "a LOB read of store %u shipped here after its clock is refused", (unsigned)s->store_no);
    lm_raise(3, ERR_LOB_SERIAL);
}

// The active transaction that holds a LOB, from the 24 bits the holder
// field keeps, or 0. The field cannot name ids above 2^24 whole, so every id
// ending in those bits within 2^24 of the opener's own is asked: the ids of
// active transactions lie that close together (the active-transaction map
// spans 2^23 ids).
uint64_t active_holder(uint32_t h, uint64_t own) {
    if (!h || !tx_model) return 0;
    const uint64_t span = 1ull << 24;
    uint64_t at = (own & ~(span - 1)) | h;
    uint64_t cand[3] = {at, at >= span ? at - span : 0, at + span};
    for (uint64_t c : cand)
        if (c && c != own && tx_model->is_active_trans_g(c)) return c;
    return 0;
}
}  // namespace

// Bytes 0-23 of a LobCtl from the before images this reader must not see.
// As for the pieces, the newest saver stays unseen for the whole walk.
void read_bi_ctl(LobCtl& ctl) {
    if (ctl.undo_pos == -1 || visible(get_tid48(ctl.trans_id))) return;
    const uint64_t unseen = get_tid48(ctl.trans_id);
    while (ctl.undo_pos != -1 && (get_tid48(ctl.trans_id) == unseen || !visible(get_tid48(ctl.trans_id)))) {
        uint8_t* it = bi_item(ctl.undo_pos, get_tid48(ctl.trans_id), 108);
        memcpy(&ctl, it + 44, 24);
        mc_free(it);
    }
}

int loblet_read_data(Store* s, const uint64_t pos[], int n, char* out, int len) {
    refuse_fresh_image(s);
    int payload = lob_payload();
    int done = 0, cur = -1;
    Buffer* buf = nullptr;
    BlkHold hold(buf, 3);
    for (int i = 0; i < n && done < len; i++) {
        int blk = lpos_blk(pos[i]), piece = lpos_piece(pos[i]), off = i == 0 ? lpos_off(pos[i]) : 0;
        if (blk < 1 || blk >= lob_chunk_blocks() || piece > 3 || off >= payload) lm_raise(7, ERR_INVALID_BLK, blk);
        int k = std::min(len - done, payload - off);
        if (blk != cur) {
            if (buf) unlock_buff(buf, 3, false);
            buf = nullptr;
            buf = lock_store_blk(s, (int16_t)blk, LOCK_S);
            cur = blk;
        }
        uint8_t* p = lob_piece_at(buf, piece);
        memcpy(out + done, p + 16 + off, (size_t)k);
        if (rd<int64_t>(p, 0) != -1 && !visible(get_tid48(p + 8))) read_bi_data(out + done, p, off, k);
        done += k;
    }
    return done;
}

// ---- on the major copy ----

int loblet_open_lob(Store* s, uint64_t id, LobCtl& ctl, bool for_write) {
    check_lob_store(s);
    take_lock(store_lock_id(s->store_no), LK_IX);
    if (store_state(s) != COPY_MAJOR) return ST_NOT_MAJOR;
    if (!for_write) refuse_fresh_image(s);
    check_lob_pos(id);
    int piece = lpos_piece(id);
    Buffer* buf = lock_store_blk(s, (int16_t)lpos_blk(id), for_write ? LOCK_X : LOCK_S);
    BlkHold hold(buf, 3);
    // The stored record lies at any address: read by bytes.
    auto stored = [&]() { return lob_piece_at(buf, piece) + 16; };
    if (for_write) {
        TransCtl* tc = curr_trans();
        uint64_t own_id = my_tid();
        uint32_t own = (uint32_t)(own_id & 0xFFFFFF);
        auto holder = [&]() {
            uint8_t* h = stored() + 14;
            return (uint32_t)h[0] << 16 | (uint32_t)h[1] << 8 | h[2];
        };
        uint32_t h = holder();
        // A second writer waits for the one that claimed the LOB to end,
        // within the statement's lock time-out.
        while (h && h != own && active_holder(h, own_id)) {
            unlock_buff(buf, 3, false);
            buf = nullptr;
            if (!wait_unlock(trans_lock_id(h), thd_lock_timeout())) lm_raise(3, ERR_LOB_LOCK_TIMEOUT);
            buf = lock_store_blk(s, (int16_t)lpos_blk(id), LOCK_X);
            uint32_t h2 = holder();
            if (h2 == h) break;
            h = h2;
        }
        uint64_t saver = get_tid48(stored() + 8);
        if (tc && tc->iso_level > 1 && saver && !visible(saver)) lm_raise(3, ERR_LOB_SERIAL);
        // The claim: later writers of this LOB wait for this transaction.
        if (own && h != own) {
            uint8_t* hp = stored() + 14;
            hp[0] = (uint8_t)(own >> 16), hp[1] = (uint8_t)(own >> 8), hp[2] = (uint8_t)own;
        }
        memcpy(&ctl, stored(), 120);
        if (saver && !visible(saver)) ctl.length = 0;
        return 0;
    }
    memcpy(&ctl, stored(), 120);
    read_bi_ctl(ctl);
    return 0;
}

int loblet_save_lob_ctl(Store* s, LobCtl* ctl, int flags) {
    wait_redo_barrier();
    check_lob_store(s);
    take_lock(store_lock_id(s->store_no), LK_IX);
    if (store_state(s) != COPY_MAJOR) return ST_NOT_MAJOR;
    uint64_t id = ctl->pieces[0];
    check_lob_pos(id);
    int piece = lpos_piece(id);
    Buffer* buf = lock_store_blk(s, (int16_t)lpos_blk(id), LOCK_X);
    BlkHold hold(buf, 3);
    uint8_t* at = lob_piece_at(buf, piece) + 16;
    ctl->undo_pos = -1;
    if (!(flags & LOB_NO_UNDO)) {
        uint8_t it[68] = {};
        undo_head(it, 108, s, lpos_blk(id), piece);
        memcpy(it + 44, at, 24);
        ctl->undo_pos = reg_undo(it, 68);
    }
    put_tid48(ctl->trans_id, my_tid());
    lob_stamp(buf, LOB_BLK_DATA);
    log_ctl(s, buf, piece, ctl, flags & 0x7FFFFFFF);
    memcpy(at, ctl, 120);
    return 0;
}

int loblet_write_data(Store* s, const uint64_t pos[], int n, const char* data, int len, int& written, int flags) {
    wait_redo_barrier();
    check_lob_store(s);
    take_lock(store_lock_id(s->store_no), LK_IX);
    written = 0;
    if (store_state(s) != COPY_MAJOR) return ST_NOT_MAJOR;
    int payload = lob_payload();
    // Every position the data reaches is checked, and the pieces must hold
    // all of it, before a byte is written: a list shorter than the data
    // raises rather than keeping its head and dropping the rest.
    int64_t room = 0;
    for (int i = 0; i < n && room < len; i++) {
        int blk = lpos_blk(pos[i]), piece = lpos_piece(pos[i]), off = i == 0 ? lpos_off(pos[i]) : 0;
        if (blk < 1 || blk >= lob_chunk_blocks() || piece > 3 || off >= 2048 || off >= payload)
            lm_raise(7, ERR_INVALID_BLK, blk);
        room += payload - off;
    }
    if (len < 0 || room < len) lm_raise(3, ERR_LOB_WRITE);
    Buffer* buf = nullptr;
    BlkHold hold(buf, 3);
    int cur = -1;
    uint64_t tid = my_tid();
    for (int i = 0; i < n && written < len; i++) {
        int blk = lpos_blk(pos[i]), piece = lpos_piece(pos[i]), off = i == 0 ? lpos_off(pos[i]) : 0;
        int k = std::min(len - written, payload - off);
        if (blk != cur) {
            if (buf) unlock_buff(buf, 3, false);
            buf = nullptr;
            buf = lock_store_blk(s, (int16_t)blk, LOCK_X);
            cur = blk;
        }
        lob_stamp(buf, LOB_BLK_DATA);
        uint8_t* p = lob_piece_at(buf, piece);
        int64_t undo = -1;
        if (!(flags & LOB_NO_UNDO)) {
            std::vector<uint8_t> it(64 + (size_t)k);
            undo_head(it.data(), 109, s, blk, piece);
            int16_t ol[2] = {(int16_t)off, (int16_t)k};
            memcpy(it.data() + 44, ol, 4);
            memcpy(it.data() + 48, p, 16);
            memcpy(it.data() + 64, p + 16 + off, (size_t)k);
            undo = reg_undo(it.data(), (int)it.size());
        }
        memcpy(p, &undo, 8);
        put_tid48(p + 8, tid);
        memcpy(p + 16 + off, data + written, (size_t)k);
        bool last = k >= len - written;
        if (flags & LOB_NEW_PIECES) {
            // A new piece: what the block held there before is no data of
            // this store and differs between the copies; the whole piece is
            // logged and sent, so every copy holds the same bytes.
            memset(p + 16, 0, (size_t)off);
            memset(p + 16 + off + k, 0, (size_t)(payload - off - k));
            log_data(s, buf, piece, 0, payload, flags & 0x7FFFFFFF, last);
        } else {
            log_data(s, buf, piece, off, k, flags & 0x7FFFFFFF, last);
        }
        written += k;
    }
    return 0;
}

// ---- routed ----

static void save_ctl(LobCtl& ctl, int flags) {
    uint32_t g = lpos_gsto(ctl.pieces[0]);
    for (int tries = 0;;) {
        LobMajor m = lob_major_of(g);
        // Nothing is reported saved that was not.
        if (!m.node) lm_raise(3, ERR_INVALID_LOB);
        int rc;
        if (m.local) {
            rc = loblet_save_lob_ctl(m.local, &ctl, flags);
        } else {
            lob_need_remote(rfc_loblet_save_lob_ctl);
            rc = rfc_loblet_save_lob_ctl(m.node, m.store, &ctl, flags);
        }
        if (rc != ST_NOT_MAJOR) return;
        lob_retry(g, tries);
    }
}

// Writes len bytes over the positions (pos[0] carrying the start offset),
// one run of consecutive positions in one global store at a time.
static void lob_write_data(const uint64_t pos[], int n, const char* data, int len, int flags) {
    int payload = lob_payload();
    int i = 0, done = 0, off = lpos_off(pos[0]);
    while (done < len && i < n) {
        uint32_t g = lpos_gsto(pos[i]);
        if (g < 2) lm_raise(3, ERR_INVALID_LOB);
        int j = i;
        while (j < n && lpos_gsto(pos[j]) == g) j++;
        int want = (int)std::min<int64_t>(len - done, (int64_t)payload * (j - i) - off);
        std::vector<uint64_t> run(pos + i, pos + j);
        run[0] = (run[0] & ~0xFFFull) | (uint64_t)off;
        for (int tries = 0;;) {
            LobMajor m = lob_major_of(g);
            int w = 0, rc;
            if (m.local) {
                rc = loblet_write_data(m.local, run.data(), j - i, data + done, want, w, flags);
            } else {
                lob_need_remote(rpc_loblet_write_data);
                rc = rpc_loblet_write_data(m.node, m.store, run.data(), j - i, data + done, want, w, flags);
            }
            if (rc != ST_NOT_MAJOR) {
                if (w != want) lm_raise(3, ERR_LOB_WRITE);
                break;
            }
            lob_retry(g, tries);
        }
        done += want;
        i = j;
        off = 0;
    }
    if (done < len) lm_raise(3, ERR_LOB_WRITE);
}

void create_lob(LobCtl& ctl, uint32_t head, const char* data, int len, int flags) {
    flags &= ~LOB_NEW_PIECES;
    int payload = lob_payload();
    int64_t n64 = ((int64_t)len + 120 + payload - 1) / payload;
    if (len < 0 || n64 > INT32_MAX) lm_raise(3, ERR_INVALID_LOB);
    int n = (int)n64;
    std::vector<uint64_t> pos((size_t)n);
    if (alloc_lob_blks(head, pos.data(), n) < n) lm_raise(3, ERR_LOB_ALLOC);
    memset(&ctl, 0, sizeof ctl);
    ctl.undo_pos = -1;
    for (int i = 0; i < n && i < 8; i++) ctl.pieces[i] = pos[(size_t)i];
    ctl.piece_num = n;
    ctl.length = (uint32_t)len;
    if (n > 8) reg_lob_poss(&ctl, head, pos.data() + 8, 8, n - 8);
    std::vector<char> first((size_t)payload);
    memcpy(first.data(), &ctl, 120);
    int f = std::min(len, payload - 120);
    if (f > 0) memcpy(first.data() + 120, data, (size_t)f);
    lob_write_data(pos.data(), 1, first.data(), 120 + f, flags | LOB_NO_UNDO | LOB_NEW_PIECES);
    if (len > f) lob_write_data(pos.data() + 1, n - 1, data + f, len - f, flags | LOB_NO_UNDO | LOB_NEW_PIECES);
}

int write_lob(LobCtl& ctl, uint32_t offset, const char* data, int len, int flags) {
    flags &= ~LOB_NEW_PIECES;
    if (len < 0) lm_raise(3, ERR_LOB_WRITE);
    if (lpos_gsto(ctl.pieces[0]) < 2) lm_raise(3, ERR_INVALID_LOB);
    if (len == 0) return 0;
    offset = std::min(offset, ctl.length);
    if ((uint64_t)offset + (uint64_t)len > UINT32_MAX) lm_raise(3, ERR_LOB_WRITE);
    int payload = lob_payload();
    uint32_t head = get_head_gstore(lpos_gsto(ctl.pieces[0]), nullptr);
    uint64_t start = (uint64_t)offset + 120;
    int64_t k0 = (int64_t)(start / payload);
    int o = (int)(start % payload);
    int64_t m = ((int64_t)len + o + payload - 1) / payload;
    int64_t e = std::max<int64_t>(ctl.piece_num - k0, 0);
    if (e > m) e = m;
    if (k0 + m > ctl.piece_num) {
        int want = (int)(k0 + m - ctl.piece_num);
        std::vector<uint64_t> fresh((size_t)want);
        int got = alloc_lob_blks(head, fresh.data(), want);
        if (got) reg_lob_poss(&ctl, head, fresh.data(), ctl.piece_num, got);
        ctl.piece_num += got;
        save_ctl(ctl, LOB_NO_UNDO);
        if (got < want) lm_raise(3, ERR_LOB_ALLOC);
    }
    std::vector<uint64_t> pos((size_t)m);
    get_lob_poss(&ctl, (int)k0, pos.data(), (int)m);
    pos[0] = (pos[0] & ~0xFFFull) | (uint64_t)o;
    int64_t b = (int64_t)payload * e - o;
    if (len <= b) {
        lob_write_data(pos.data(), (int)m, data, len, flags);
    } else {
        if (b > 0) lob_write_data(pos.data(), (int)e, data, (int)b, flags);
        int from = (int)std::max<int64_t>(b, 0);
        std::vector<uint64_t> rest(pos.begin() + e, pos.end());
        if (b < 0) rest[0] = (rest[0] & ~0xFFFull) | (uint64_t)o;
        lob_write_data(rest.data(), (int)rest.size(), data + from, len - from, flags | LOB_NO_UNDO | LOB_NEW_PIECES);
    }
    if ((uint64_t)offset + len > ctl.length) ctl.length = offset + (uint32_t)len;
    return len;
}

void trunc_lob(LobCtl& ctl, uint32_t len, int flags) {
    if ((int64_t)len > (int64_t)lob_payload() * ctl.piece_num - 120) lm_raise(3, ERR_INVALID_LOB);
    ctl.length = len;
    save_ctl(ctl, flags);
}

void trunc_lob(uint64_t id, uint32_t len, int flags) {
    LobCtl ctl;
    open_lob(ctl, id, true);
    trunc_lob(ctl, len, flags);
}

void delete_lob(LobCtl& ctl) {
    if (!ctl.pieces[0] || ctl.piece_num <= 0) return;
    int f = lob_fanout();
    std::vector<uint64_t> all((size_t)ctl.piece_num);
    get_lob_poss(&ctl, 0, all.data(), ctl.piece_num);
    std::vector<uint64_t> idx((size_t)f);
    release_lob_blks(all.data(), ctl.piece_num);
    auto release_root = [&](uint64_t root) {
        get_lob_idx(root, 0, idx.data(), f);
        std::vector<uint64_t> under(idx);
        release_lob_blks(under.data(), f);
        release_lob_blks(&root, 1);
    };
    if (ctl.index3) {
        std::vector<uint64_t> roots((size_t)f);
        get_lob_idx(ctl.index3, 0, roots.data(), f);
        for (uint64_t r : roots)
            if (r) release_root(r);
        release_lob_blks(&ctl.index3, 1);
    }
    if (ctl.index2) release_root(ctl.index2);
    if (ctl.index1) release_lob_blks(&ctl.index1, 1);
}

void delete_lob(uint64_t id) {
    LobCtl ctl;
    open_lob(ctl, id, true);
    delete_lob(ctl);
}

void copy_lob(LobCtl& dst, LobCtl& src, int len, int flags) {
    const int step = 65536;
    std::vector<char> buf((size_t)std::min(std::max(len, 1), step));
    for (int off = 0; off < len;) {
        int want = std::min(step, len - off);
        int got = read_lob(src, (uint32_t)off, buf.data(), want);
        if (got <= 0) break;
        write_lob(dst, (uint32_t)off, buf.data(), got, flags);
        off += got;
    }
    trunc_lob(dst, (uint32_t)len, flags);
}

// ---- rollback ----

// The block of an item (locked X), or null when its store is gone or has no
// copy role.
static Buffer* undo_blk(const uint8_t* it, Store*& s, int& piece) {
    s = lob_local_store(rd<uint32_t>(it, 36));
    if (!s || (store_state(s) != COPY_MAJOR && store_state(s) != COPY_COPY)) return nullptr;
    int blk = rd<int16_t>(it, 40);
    piece = rd<int16_t>(it, 42);
    if (blk < 1 || blk >= lob_chunk_blocks() || piece < 0 || piece > 3)
        lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)s->store_no, blk);
    Buffer* buf = lock_store_blk(s, (int16_t)blk, LOCK_X);
    lob_stamp(buf, LOB_BLK_DATA);
    return buf;
}

int undo_lob_ctl(void* item) {
    const uint8_t* it = (const uint8_t*)item;
    Store* s;
    int piece;
    Buffer* buf = undo_blk(it, s, piece);
    if (!buf) return 1;
    BlkHold hold(buf, 3);
    uint8_t* at = lob_piece_at(buf, piece) + 16;
    memcpy(at, it + 44, 24);
    log_ctl(s, buf, piece, at);
    return 1;
}

int undo_lob_data(void* item) {
    const uint8_t* it = (const uint8_t*)item;
    int off = rd<int16_t>(it, 44), len = rd<int16_t>(it, 46);
    Store* s;
    int piece;
    if (off < 0 || len < 0 || off + len > lob_payload()) return 0;
    Buffer* buf = undo_blk(it, s, piece);
    if (!buf) return 1;
    BlkHold hold(buf, 3);
    uint8_t* p = lob_piece_at(buf, piece);
    memcpy(p, it + 48, 16);
    if (len) memcpy(p + 16 + off, it + 64, (size_t)len);
    log_data(s, buf, piece, off, len);
    return 1;
}
