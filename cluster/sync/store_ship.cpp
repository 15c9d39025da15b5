// Blocks copied from another node: the reset of their rows' transaction
// marks, and the shipping of a whole store over the remote pipe.
//
// What a block copied from another node must not keep: the transaction
// marks of its rows name transactions of the sending node, which mean
// nothing here (or another transaction). Each row's version pointer becomes
// -1 (no older version), its writer stamp the one given (1: committed
// before every snapshot; a store shipped whole takes image_stamp_begin's,
// transaction/gts.h) and its lock holder 1 (no lock).
#include <cstddef>
#include <cstring>
#include <vector>

#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "cluster/rfc.h"
#include "cluster/rpc.h"
#include "cluster/sync/dsync.h"
#include "cluster/sync/store_ship.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/space.h"
#include "storage/store.h"
#include "transaction/gts.h"
#include "transaction/lock.h"
#include "transaction/redo.h"

namespace {

void put_be(uint8_t* p, int width, uint64_t v) {
    for (int i = width - 1; i >= 0; i--, v >>= 8) p[i] = (uint8_t)v;
}

void bad_tuple(Store* s, int32_t blk, int slot) {
    reg_sys_trace("BLK_ERR", "TUP_PTR_ERR(gsto=%d,sto_no=%d,blk_no=%d,tup_no=%d", s ? (int)s->gsto_no : 0,
                  s ? (int)s->store_no : 0, (int)blk, slot);
}

// Rows of a slotted block: the version pointer at ptr_at, the stamp after
// it, the lock holder after that; a row must leave need bytes before the
// slot array.
void reset_slotted(Store* s, int32_t blk, uint8_t* b, int ptr_at, int need, uint64_t stamp) {
    uint16_t tups;
    memcpy(&tups, b + offsetof(Block, tup_num), 2);
    uint32_t n = tups;
    if (24 + 4 * (uint64_t)n > (uint64_t)g_blk_size) {
        bad_tuple(s, blk, (int)n);
        return;
    }
    uint32_t slots_at = (uint32_t)g_blk_size - 4 * n;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t w;
        memcpy(&w, b + g_blk_size - 4 * (i + 1), 4);
        if (w & (SLOT_OVERFLOW | SLOT_DELETED)) continue;
        uint32_t off = w & SLOT_OFF_MASK;
        if (off < 24 || off + (uint32_t)need > slots_at) {
            bad_tuple(s, blk, (int)i);
            continue;
        }
        uint8_t* r = b + off;
        memset(r + ptr_at, 0xFF, 8);
        put_be(r + ptr_at + 8, 6, stamp);
        put_be(r + ptr_at + 14, 3, 1);
    }
}

}  // namespace

void reset_rows_trans(Store* s, int32_t blk, void* image, uint64_t stamp) {
    uint8_t* b = (uint8_t*)image;
    switch (b[offsetof(Block, blk_kind)] & 0x7F) {
    case 1: reset_slotted(s, blk, b, 0, 20, stamp); break;
    case 5: reset_slotted(s, blk, b, 6, 26, stamp); break;
    case 18: {
        // Block 0 of a LOB store is its allocation map (stamped with the
        // data kind once it was first changed): it holds no pieces, and
        // piece heads written over it would wreck its counts and bits.
        if (blk == 0 && (store_type(s) == STYPE_LOB || store_type(s) == STYPE_TMP_LOB)) break;
        int32_t step = (g_blk_size - 12) / 4;
        for (int k = 0; k < 4; k++) {
            uint8_t* r = b + 12 + k * step;
            memset(r, 0xFF, 8);
            put_be(r + 8, 6, stamp);
        }
        break;
    }
    default: break;
    }
}

// ---- shipping a whole store (pipe operations 3 and 4) ----

namespace {

enum { TAIL_MAX = 65536, SHIP_LOCK_MS = 5000 };

uint64_t ship_store_lock(uint32_t n) { return 0x6000000000000000ull | n; }
uint64_t ship_alloc_lock(uint32_t n) { return 0x7000000000000000ull | n; }

struct Tail {
    int16_t slot;
    std::vector<char> data;
};

// The long-row tails of a heap block held in another store: a slot that is
// an overflow piece, or a row marked long, ends in the address of its tail;
// one in this store travels with its blocks.
void collect_tails(Store* s, const uint8_t* img, std::vector<Tail>& out, std::vector<char>& buf) {
    uint16_t tups;
    memcpy(&tups, img + offsetof(Block, tup_num), 2);
    if (24 + 4 * (uint64_t)tups > (uint64_t)g_blk_size) return;
    uint32_t slots_at = (uint32_t)g_blk_size - 4 * (uint32_t)tups;
    for (uint32_t i = 0; i < tups; i++) {
        uint32_t w;
        memcpy(&w, img + g_blk_size - 4 * (i + 1), 4);
        if (w & SLOT_DELETED) continue;
        uint32_t off = w & SLOT_OFF_MASK, tl = (w >> 16) & 0x7FFF;
        if (off < 24 || tl < 19 || off + tl > slots_at) continue;
        bool piece = w & SLOT_OVERFLOW;
        bool long_row = !piece && (img[off + 18] & ROW_OVERFLOW);
        if (!piece && !long_row) continue;
        int64_t addr;
        memcpy(&addr, img + off + tl - 8, 8);
        uint32_t holder = (uint32_t)((uint64_t)addr >> 32);
        if (holder == 0 || holder == s->store_no) continue;
        int want = TAIL_MAX - 1;
        if (long_row) {
            int size = heap_row_len((const Row*)(img + off));
            want = size - (int)(tl - 8);
            if (want <= 0) continue;
            if (want > TAIL_MAX - 1) want = TAIL_MAX - 1;
        }
        if (buf.empty()) buf.resize(TAIL_MAX);
        int got = copy_ov_data(s, addr, buf.data(), want);
        if (got <= 0) continue;
        out.push_back({(int16_t)i, std::vector<char>(buf.begin(), buf.begin() + got)});
    }
}

Store* local_store_of(uint32_t gsto, uint32_t no) {
    if (no == 0) return nullptr;
    Store* s = get_store(no);
    if (!s || s->space_id == 0 || s->gsto_no != gsto) return nullptr;
    return s;
}

// The store's fields that the block stream's receiver takes from the
// sender's control record.
void take_shape(Store* s, const Store& r) {
    s->store_flags = (uint8_t)((s->store_flags & ~STO_TYPE) | (r.store_flags & STO_TYPE));
    s->hot_blk_no = r.hot_blk_no;
    s->root_blk_no = r.root_blk_no;
}

void reply_i4(RpcPipe* p, int32_t v) { rpc_send(p, &v, 4); }

}  // namespace

void send_store(RpcPipe* p, Store* s) {
    const int B = blocks_per_chunk();
    std::vector<uint8_t> img((size_t)g_blk_size);
    std::vector<char> buf;
    std::vector<Tail> tails;
    for (int b = 0; b < B; b++) {
        Buffer* lb = lock_space_buff(s->space_id, s->chunk_no * B + b, LOCK_S, b > s->hot_blk_no ? LBF_NO_CRC : 0);
        if (!lb) {
            if (report_store_error) report_store_error(s, b);
            lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)s->store_no, b);
        }
        memcpy(img.data(), lb->frame, img.size());
        unlock_buff(lb, 1, false);
        img[offsetof(Block, encryptor_id)] = s->encry_id;
        tails.clear();
        if (store_type(s) == STYPE_ROWS && (img[offsetof(Block, blk_kind)] & 0x7F) == 1 && b <= s->hot_blk_no)
            collect_tails(s, img.data(), tails, buf);
        rpc_send(p, img.data(), (int)img.size());
        for (const Tail& t : tails) {
            uint16_t len = (uint16_t)t.data.size();
            rpc_send(p, &len, 2);
            rpc_send(p, &t.slot, 2);
            rpc_send(p, t.data.data(), (int)len);
        }
        uint16_t end = 0;
        rpc_send(p, &end, 2);
    }
    rpc_flush(p);
}

void receive_store(RpcPipe* p, Store* s, bool log) {
    const int B = blocks_per_chunk();
    std::vector<char> tail;
    uint64_t last_pos = 0;
    log = log && !store_is_tmp(s);
#if LM_TEST_HOOKS
    // A whole store's ship begins late here: reads go on meanwhile.
    if (const char* ms = getenv("LM_TEST_SHIP_RECEIVE_PAUSE_MS")) usleep((useconds_t)atoi(ms) * 1000);
#endif
    // The rows' one writer, ended with its clock once every block is here,
    // without one on any other way out.
    struct Stamp {
        uint64_t id = image_stamp_begin();
        bool ended = false;
        ~Stamp() {
            if (!ended) image_stamp_end(id, false);
        }
    } stamp;
    for (int b = 0; b < B; b++) {
        wait_redo_barrier();
        Buffer* buf = lock_space_buff(s->space_id, s->chunk_no * B + b, LOCK_X, LBF_NO_CRC);
        if (!buf) {
            if (report_store_error) report_store_error(s, b);
            lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)s->store_no, b);
        }
        uint8_t* f = (uint8_t*)buf->frame;
        try {
            rpc_read(p, f, g_blk_size);
            f[offsetof(Block, encryptor_id)] = s->encry_id;
            int kind = f[offsetof(Block, blk_kind)] & 0x7F;
            if ((store_type(s) == STYPE_ROWS && b <= s->hot_blk_no && kind != 18) ||
                (store_type(s) == STYPE_LOB && kind == 18))
                reset_rows_trans(s, b, f, stamp.id);
            for (;;) {
                uint16_t len = 0;
                rpc_read(p, &len, 2);
                if (len == 0) break;
                int16_t slot = 0;
                rpc_read(p, &slot, 2);
                // insert_ov writes a chain link behind the piece it stores.
                if (tail.empty()) tail.resize(TAIL_MAX + 8);
                rpc_read(p, tail.data(), len);
                uint16_t tups;
                memcpy(&tups, f + offsetof(Block, tup_num), 2);
                uint32_t w = 0;
                bool fits = slot >= 0 && slot < tups && 24 + 4 * (uint64_t)tups <= (uint64_t)g_blk_size;
                if (fits) {
                    memcpy(&w, f + g_blk_size - 4 * (slot + 1), 4);
                    uint32_t off = w & SLOT_OFF_MASK, tl = (w >> 16) & 0x7FFF;
                    fits = !(w & SLOT_DELETED) && off >= 24 && tl >= 8 &&
                           off + tl + 4 * (uint32_t)tups <= (uint32_t)g_blk_size;
                }
                if (!fits) {
                    bad_tuple(s, b, slot);
                    continue;
                }
                int64_t addr = insert_ov(s, tail.data(), len);
                uint32_t off = w & SLOT_OFF_MASK, tl = (w >> 16) & 0x7FFF;
                memcpy(f + off + tl - 8, &addr, 8);
            }
        } catch (...) {
            unlock_buff(buf, 1, false);
            throw;
        }
        if (log) last_pos = xlog_reg_copy_blk(s->store_no, (int16_t)b, (Block*)f);
        if (last_pos) buf->redo_pos = last_pos;
        unlock_buff(buf, 1, true);
    }
    flush_redo_log(last_pos);
    stamp.ended = true;
    if (!image_stamp_end(stamp.id, true, s->store_no)) lm_raise(3, ERR_CLU_NODE_LOST);
}

namespace {
// The master's record of gsto_no as it is now; false when it has none or
// the record cannot be had (the caller refuses then).
bool current_record(uint32_t gsto_no, GStore& g) {
    try {
        if (!reget_gstore(gsto_no, g)) return false;
    } catch (const LMEx&) {
        return false;
    }
    return g.gsto_no == gsto_no;
}
}  // namespace

namespace {
// The master gave this node the copy kept: any other store of the global
// store here that still says it is a copy is one the record dropped while
// its drop notice could not arrive (drop_unnamed_copies). A failure leaves
// them, as before, to this node's next start.
void drop_stale_copies(uint32_t gsto_no, uint32_t kept) {
    GStore g;
    if (!current_record(gsto_no, g)) return;
    try {
        drop_unnamed_copies(g, kept);
    } catch (const LMEx1&) {
        clear_thd_error();
    }
}
}  // namespace

bool store_transfer_assigned(uint16_t opener, uint32_t gsto_no, uint32_t targ_store) {
    GStore g;
    if (!current_record(gsto_no, g)) return false;
    bool major = false, copy = targ_store == 0;
    for (int i = 0; i < 3 && i < gs_copy_num(g); i++) {
        int st = gs_state(g, i);
        if (st == COPY_MAJOR && g.node_ids[i] == opener) major = true;
        if (st != COPY_MAJOR && g.node_ids[i] == (uint16_t)my_node_id && g.store_nos[i] == targ_store) copy = true;
    }
    return major && copy;
}

uint32_t replicate_store(uint32_t store_no, uint16_t node, uint32_t targ_store, bool& sent) {
    sent = false;
    Store* s = get_store(store_no);
    if (!s) return 0;
    int old_state = store_state(s);
    bool locked = false, alloc_locked = false;
    RpcPipe* p = nullptr;
    uint32_t result = 0;
    try {
        locked = lock(ship_store_lock(store_no), LOCK_X, SHIP_LOCK_MS) != LOCK_REFUSED;
        if (locked) alloc_locked = lock(ship_alloc_lock(store_no), LOCK_X, SHIP_LOCK_MS) != LOCK_REFUSED;
    } catch (const LMEx1&) {
    }
    if (!locked || !alloc_locked) {
        reg_sys_trace("REPGSTO", "replicate store(sto_no:%d) lock timeout", (int)store_no);
        if (alloc_locked) unlock(ship_alloc_lock(store_no), LOCK_X);
        if (locked) unlock(ship_store_lock(store_no), LOCK_X);
        return 0;
    }
    try {
        p = rpc_begin(node, RPC_OP_REPLICATE_STORE);
        set_store_state(store_no, COPY_COPY);
        rpc_send(p, &targ_store, 4);
        rpc_send(p, s, (int)sizeof(Store));
        rpc_flush(p);
        int32_t want = 0;
        rpc_read(p, &want, 4);
        if (want != 0) {
            send_store(p, s);
            sent = true;
        }
        int32_t res = 0;
        rpc_read(p, &res, 4);
        rpc_stop(p);
        p = nullptr;
        result = (uint32_t)res;
        if (res == 0) {
            reg_sys_trace("REPGSTO", "rpc_repli_sto targ_sto=0");
            set_store_state(store_no, old_state);
        }
    } catch (const LMEx&) {
        if (p) rpc_abort(p);
        if (old_state != COPY_COPY) {
            try {
                set_store_state(store_no, old_state);
            } catch (const LMEx&) {
            }
        }
        result = 0;
        sent = false;
    }
    unlock(ship_alloc_lock(store_no), LOCK_X);
    unlock(ship_store_lock(store_no), LOCK_X);
    return result;
}

void _rpc_replicate_store(RpcPipe* p) {
    uint32_t targ = 0;
    Store r;
    rpc_read(p, &targ, 4);
    rpc_read(p, &r, (int)sizeof r);
    // Not running yet, no system space, or a transfer the active master did
    // not assign (the opener is not the major copy's node, or the named
    // store is not this node's copy of that global store): refused. A node
    // of a cluster takes copies only once its own start has ended: before,
    // its rollback may still undo rows in the stores a copy would overwrite,
    // and a copy brought up to date in slot 0 hands it the major copy, so
    // that other nodes' writes reach it while its undo log is not open yet
    // (the writer then waits for the undo log holding its block, and the
    // start waits for that block: the start never ended). The master's
    // next repair pass sends it again.
    if (!sys_state || !sys_space || (clu_node_num > 1 && my_proc_stage < 3) || r.gsto_no == 0 ||
        !store_transfer_assigned(rpc_peer(p), r.gsto_no, targ)) {
        reply_i4(p, 0);
        reply_i4(p, 0);
        rpc_flush(p);
        return;
    }
    Store* s = local_store_of(r.gsto_no, targ);
    // Never a store without a copy state or with a media error.
    if (s && (store_state(s) == COPY_NONE || (s->mirror_flags & MIR_MEDIA_ERROR))) s = nullptr;
    // The record names the target a copy that is not major (checked above):
    // a store that still says major is the copy this node held as major
    // before it died, whose place another copy took meanwhile. It is
    // overwritten as any other copy (a new store beside it would leave it
    // on this node, claiming to be the major copy, for ever).
    if (s && store_state(s) == COPY_MAJOR) set_store_state(s->store_no, COPY_COPY);
    if (!s) {
        try {
            s = create_store(r.gsto_no, store_type(&r), COPY_COPY, r.encry_id, 0, 0, -1);
        } catch (const LMEx1&) {
            s = nullptr;
        }
        if (!s) {
            reply_i4(p, 0);
            reply_i4(p, 0);
            rpc_flush(p);
            return;
        }
    }
    // An equal change number says the copy holds the major's rows: a valid
    // copy, or one invalid only as behind (its node was away; STO_BEHIND).
    // Any other invalid copy (its rows changed here, a change failed, the
    // store was damaged) is shipped all the same.
    if (s->lsn == r.lsn && (store_state(s) != COPY_INVALID || (s->store_flags & STO_BEHIND))) {
        drop_stale_copies(r.gsto_no, s->store_no);
        reply_i4(p, 0);
        reply_i4(p, (int32_t)s->store_no);
        rpc_flush(p);
        return;
    }
    reply_i4(p, 1);
    rpc_flush(p);
    // The record names a copy made on a new node only once it is filled:
    // the check for copies no record names leaves it alone meanwhile.
    struct Filling {
        uint32_t no;
        explicit Filling(uint32_t n) : no(n) { store_fill_begin(n); }
        ~Filling() { store_fill_end(no); }
    } filling(s->store_no);
    if (s->ov_sto_no) {
        free_ov_blks(s->ov_sto_no, s->ov_blk_no);
        s->ov_sto_no = 0;
        s->ov_blk_no = 0;
        save_store_ctl(s, true, true);
    }
    // Its rows change now: its change number no longer tells what it holds.
    s->store_flags &= (uint8_t)~STO_BEHIND;
    take_shape(s, r);
    receive_store(p, s, true);
    s->gsto_no = r.gsto_no;
    take_shape(s, r);
    s->row_num = r.row_num;
    s->del_num = r.del_num;
    s->lsn = r.lsn;
    // The counters come from the rows received, not from the major's
    // record: a repair mends a count the major lost (traced "ROW_NUM").
    if (store_type(s) == STYPE_ROWS) heap_recount_rows(s);
    save_store_ctl(s, true, false);
    // Received whole, it holds the major's rows: a copy again (an invalid
    // copy keeps its state against its record until then).
    if (store_state(s) != COPY_COPY) set_store_state(s->store_no, COPY_COPY);
    drop_stale_copies(r.gsto_no, s->store_no);
    reply_i4(p, (int32_t)s->store_no);
    rpc_flush(p);
}

void _build_store_dup(RpcPipe* p) {
    Store r;
    rpc_read(p, &r, (int)sizeof r);
    Store* s = nullptr;
    if (sys_state && r.gsto_no && store_transfer_assigned(rpc_peer(p), r.gsto_no, 0)) {
        try {
            s = create_tmp_store(r.gsto_no, store_type(&r) | 1, r.encry_id, 0, 0, -1);
        } catch (const LMEx1&) {
            s = nullptr;
        }
    }
    if (!s) {
        reply_i4(p, 0);
        rpc_flush(p);
        return;
    }
    reply_i4(p, 1);
    rpc_flush(p);
    set_state_bits(s, COPY_COPY);
    take_shape(s, r);
    s->row_num = r.row_num;
    s->del_num = r.del_num;
    s->lsn = r.lsn;
    receive_store(p, s, false);
    s->store_flags = (uint8_t)((s->store_flags & ~STO_TYPE) | (r.store_flags & STO_TYPE) | 1);
    GStore* g = cache_get_gstore(r.gsto_no);
    if (g && gs_copy_num(*g) && g->gsto_no == r.gsto_no)
        __atomic_store_n(&g->dup_store_no, s->store_no, __ATOMIC_RELAXED);
}

bool store_copy_assigned(uint32_t gsto_no, uint32_t store_no) {
    if (!gsto_no || !store_no) return false;
    GStore g;
    if (!current_record(gsto_no, g)) return false;
    for (int i = 0; i < 3 && i < gs_copy_num(g); i++) {
        int st = gs_state(g, i);
        if ((st == COPY_MAJOR || st == COPY_COPY) && g.node_ids[i] == (uint16_t)my_node_id &&
            g.store_nos[i] == store_no)
            return true;
    }
    return false;
}

uint32_t replicate_memory_store(MStore* ms, uint32_t gsto_no, uint16_t node, uint32_t targ_store) {
    int32_t n = ms->hot_blk_no + 1;
    if (n < 0 || n > blocks_per_chunk()) return 0;
    RpcPipe* p = nullptr;
    try {
        p = rpc_begin(node, RPC_OP_REPLICATE_MEMORY_STORE);
        int16_t hot = ms->hot_blk_no;
        int32_t rows = ms->row_num;
        uint64_t lsn = ms->lsn;
        rpc_send(p, &targ_store, 4);
        rpc_send(p, &gsto_no, 4);
        rpc_send(p, &hot, 2);
        rpc_send(p, &rows, 4);
        rpc_send(p, &lsn, 8);
        rpc_flush(p);
        int32_t answer = 0, done = -1;
        rpc_read(p, &answer, 4);
        if (answer != 0) {
            if (n > 0) rpc_send(p, ms->blocks, n * g_blk_size);
            rpc_flush(p);
            rpc_read(p, &done, 4);
        }
        rpc_stop(p);
        p = nullptr;
        // Taken only when the target wrote and synced the image.
        return answer != 0 && done == 0 ? (uint32_t)answer : 0;
    } catch (const LMEx&) {
        if (p) rpc_abort(p);
        clear_thd_error();
        return 0;
    }
}

void _rpc_replicate_memory_store(RpcPipe* p) {
    uint32_t targ = 0, gsto = 0;
    int16_t hot = -1;
    int32_t rows = 0;
    uint64_t lsn = 0;
    rpc_read(p, &targ, 4);
    rpc_read(p, &gsto, 4);
    rpc_read(p, &hot, 2);
    rpc_read(p, &rows, 4);
    rpc_read(p, &lsn, 8);
    int32_t n = hot + 1;
    // The image goes only into a store the active master's record names as
    // this node's copy of that global store; anything else is refused.
    Store* s = sys_state && n >= 0 && n <= blocks_per_chunk() && store_copy_assigned(gsto, targ)
                   ? local_store_of(gsto, targ)
                   : nullptr;
    if (!s) {
        reply_i4(p, 0);
        rpc_flush(p);
        return;
    }
    reply_i4(p, (int32_t)targ);
    rpc_flush(p);
    std::vector<char> blocks((size_t)n * (size_t)g_blk_size);
    if (n > 0) rpc_read(p, blocks.data(), n * g_blk_size);
    MStore ms{};
    ms.hot_blk_no = hot;
    ms.row_num = rows;
    ms.lsn = lsn;
    ms.blocks = blocks.data();
    int32_t rc;
    try {
        rc = sync_mem_heap(s, &ms);
    } catch (const LMEx1&) {
        rc = curr_thd()->err_index > 0 ? curr_thd()->err_index : ERR_BLK_ERROR;
        clear_thd_error();
    }
    reply_i4(p, rc);
    rpc_flush(p);
}

void init_store_ship() {
    set_rpc_op(RPC_OP_REPLICATE_STORE, _rpc_replicate_store);
    set_rpc_op(RPC_OP_BUILD_STORE_DUP, _build_store_dup);
    set_rpc_op(RPC_OP_REPLICATE_MEMORY_STORE, _rpc_replicate_memory_store);
}
