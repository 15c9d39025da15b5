// LOB pieces of a store held on another node, over the pipe: a long piece
// allocation (op 31, 100 pieces or more), a data write (op 32) and a data
// read (op 33). The LOB store's own routine runs on the serving node on its
// local store, the write and the read under the caller's transaction.
//
// Request, after the u16 operation number:
//   31  u32 store; u32 n (pieces wanted)
//   32  transaction context (pipe_scan.cpp); u32 flags (0x02: no undo);
//       u32 store; u32 n; n positions of 8 bytes; u32 len; len data bytes
//   33  transaction context; u32 store; u32 n; n positions; u32 len (wanted)
// Reply: 31 i32 result, after 0 u32 k (at most n) and k positions; 32 i32
// result (0, or 1132 when the store is not the major copy here), u32 bytes
// written, after 0 the sync report (pipe_heap.cpp's form); 33 per piece u16
// c and c bytes (the version the bound transaction sees), then u16 0.
// Positions carry the byte offset in the first one only, as the LOB
// routines give them.
//
// Outside input: counts above what the store's chunk holds and flag words
// with the top bit set are refused (578) before the store is touched; a
// store not held here, or not a LOB store, is 847; a position outside the
// chunk is 27. A write whose data is more than its pieces hold, or that
// reaches a copy that is no longer the major one, still reads the whole
// request so that the stream stays in step, and then answers the error
// (57) or 1132 without writing anything. The caller takes fewer bytes
// written than it sent as an error.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cluster/clu_config.h"
#include "cluster/pipe/pexpr.h"
#include "cluster/pipe/pipe_scan.h"
#include "cluster/rfc.h"
#include "cluster/rfc_row.h"
#include "cluster/rpc.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/lob.h"
#include "storage/store.h"
#include "storage/store_int.h"
#include "transaction/trans.h"

namespace {

enum {
    OP_LOB_ALLOC = 31,
    OP_LOB_WRITE = 32,
    OP_LOB_READ = 33,
    ERR_LOB_NO_STORE = 847,
    ST_NOT_MAJOR_HERE = 1132,
    DRAIN_CHUNK = 8192,
};

uint32_t get_u4(RpcPipe* p) {
    uint32_t x = 0;
    rpc_read(p, &x, 4);
    return x;
}
void put_u4(RpcPipe* p, uint32_t v) { rpc_send(p, &v, 4); }

// Pieces of one store's chunk: the most one request may name.
uint32_t max_pieces() { return (uint32_t)lob_chunk_blocks() * 4; }

Store* lob_store(RpcPipe* p) {
    uint32_t no = get_u4(p);
    Store* s = no && no < TMP_STORE_BASE ? get_store(no) : nullptr;
    if (!s) lm_raise(7, ERR_LOB_NO_STORE, (int)no);
    int type = s->store_flags & 7;
    if (type != STYPE_LOB) lm_raise(7, ERR_LOB_NO_STORE, (int)no);
    return s;
}

std::vector<uint64_t> read_positions(RpcPipe* p) {
    uint32_t n = get_u4(p);
    if (n > max_pieces()) lm_raise(3, ERR_PEXPR_BAD);
    std::vector<uint64_t> pos(n);
    if (n) rpc_read(p, pos.data(), (int)(8 * n));
    return pos;
}

void drain(RpcPipe* p, uint32_t len) {
    char tmp[DRAIN_CHUNK];
    while (len > 0) {
        uint32_t k = std::min<uint32_t>(len, DRAIN_CHUNK);
        rpc_read(p, tmp, (int)k);
        len -= k;
    }
}

// The bytes the pieces hold from the first one's offset on.
int64_t room_of(const std::vector<uint64_t>& pos) {
    int64_t room = 0;
    for (size_t i = 0; i < pos.size(); i++) room += lob_payload() - (i == 0 ? lpos_off(pos[i]) : 0);
    return room;
}

// ---- the serving side ----

void _rpc_loblet_alloc_blks(RpcPipe* p) {
    Store* s = lob_store(p);
    uint32_t n = get_u4(p);
    if (n > max_pieces()) lm_raise(3, ERR_PEXPR_BAD);
    std::vector<uint64_t> out((size_t)n + 1, 0);
    int got = 0;
    int32_t rc = loblet_alloc_blks(s, out.data(), (int)n, got);
    rpc_send(p, &rc, 4);
    if (rc != 0) return;
    put_u4(p, (uint32_t)got);
    if (got > 0) rpc_send(p, out.data(), 8 * got);
}

void _rpc_loblet_write_data(RpcPipe* p) {
    PipeTransBind bind(p);
    clear_thd_rsync();
    uint32_t flags = get_u4(p);
    if (flags & 0x80000000u) lm_raise(3, ERR_PEXPR_BAD);
    Store* s = lob_store(p);
    std::vector<uint64_t> pos = read_positions(p);
    uint32_t len = get_u4(p);
    uint32_t written = 0;
    if (store_state(s) != COPY_MAJOR) {
        drain(p, len);
        int32_t rc = ST_NOT_MAJOR_HERE;
        rpc_send(p, &rc, 4);
        put_u4(p, 0);
        return;
    }
    // More data than the pieces hold: the request is read to its end and
    // refused, nothing written.
    if ((int64_t)len > room_of(pos)) {
        drain(p, len);
        lm_raise(3, ERR_LOB_WRITE);
    }
    char* data = len ? (char*)mc_alloc(curr_mem(), len) : nullptr;
    struct Free {
        char* d;
        ~Free() {
            if (d) mc_free(d);
        }
    } fr{data};
    if (len) rpc_read(p, data, (int)len);
    int w = 0;
    int32_t rc = loblet_write_data(s, pos.data(), (int)pos.size(), data, (int)len, w, (int)flags);
    written = rc == 0 ? (uint32_t)w : 0;
    rpc_send(p, &rc, 4);
    put_u4(p, written);
    if (rc == 0) send_sync_report(p);
}

void _rpc_loblet_read_data(RpcPipe* p) {
    PipeTransBind bind(p);
    Store* s = lob_store(p);
    std::vector<uint64_t> pos = read_positions(p);
    uint32_t len = get_u4(p);
    std::vector<char> piece((size_t)lob_payload());
    uint32_t done = 0;
    for (size_t i = 0; i < pos.size() && done < len; i++) {
        uint64_t at = i == 0 ? pos[i] : pos[i] & ~0xFFFull;
        int off = lpos_off(at);
        if (off >= lob_payload()) lm_raise(7, ERR_INVALID_BLK, lpos_blk(at));
        int c = (int)std::min<uint32_t>(len - done, (uint32_t)(lob_payload() - off));
        // The block is read and let go before the bytes are sent, so no
        // latch is held while the send waits for the peer.
        int got = loblet_read_data(s, &at, 1, piece.data(), c);
        uint16_t n = (uint16_t)got;
        rpc_send(p, &n, 2);
        if (n) rpc_send(p, piece.data(), n);
        done += (uint32_t)got;
        if (got < c) break;
    }
    uint16_t end = 0;
    rpc_send(p, &end, 2);
}

}  // namespace

void init_pipe_lob() {
    set_rpc_op(OP_LOB_ALLOC, _rpc_loblet_alloc_blks);
    set_rpc_op(OP_LOB_WRITE, _rpc_loblet_write_data);
    set_rpc_op(OP_LOB_READ, _rpc_loblet_read_data);
}

// ---- the caller's side ----

int rpc_loblet_alloc_blks(uint16_t node, uint32_t store, uint64_t out[], int n, int& got) {
    got = 0;
    int32_t rc = 0;
    RpcPipe* p = rpc_begin(node, OP_LOB_ALLOC);
    try {
        put_u4(p, store);
        put_u4(p, (uint32_t)(n < 0 ? 0 : n));
        rpc_flush(p);
        rpc_read(p, &rc, 4);
        if (rc == 0) {
            uint32_t k = get_u4(p);
            if (k > (uint32_t)(n < 0 ? 0 : n)) lm_raise(3, ERR_DATA_FORMAT);
            if (k) rpc_read(p, out, (int)(8 * k));
            got = (int)k;
        }
    } catch (...) {
        got = 0;
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
    return rc;
}

int rpc_loblet_write_data(uint16_t node, uint32_t store, const uint64_t pos[], int n, const char* data, int len,
                          int& written, int flags) {
    written = 0;
    int32_t rc = 0;
    uint32_t w = 0;
    RowChangeInFlight flight(curr_trans());
    RpcPipe* p = rpc_begin(node, OP_LOB_WRITE);
    try {
        rpc_send_trans_ctx(p, node);
        put_u4(p, (uint32_t)flags);
        put_u4(p, store);
        put_u4(p, (uint32_t)n);
        if (n > 0) rpc_send(p, pos, 8 * n);
        put_u4(p, (uint32_t)len);
        if (len > 0) rpc_send(p, data, len);
        rpc_flush(p);
        rpc_read(p, &rc, 4);
        rpc_read(p, &w, 4);
        if (w > (uint32_t)len) lm_raise(3, ERR_DATA_FORMAT);
        if (rc == 0) take_sync_report(p);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
    written = (int)w;
    // Fewer bytes written than sent is never taken for a whole write.
    if (rc == 0 && written != len) lm_raise(3, ERR_LOB_WRITE);
    return rc;
}

int rpc_loblet_read_data(uint16_t node, uint32_t store, const uint64_t pos[], int n, char* buf, int len) {
    int done = 0;
    RpcPipe* p = rpc_begin(node, OP_LOB_READ);
    try {
        rpc_send_trans_ctx(p, node);
        put_u4(p, store);
        put_u4(p, (uint32_t)n);
        if (n > 0) rpc_send(p, pos, 8 * n);
        put_u4(p, (uint32_t)(len < 0 ? 0 : len));
        rpc_flush(p);
        for (;;) {
            uint16_t c = 0;
            rpc_read(p, &c, 2);
            if (!c) break;
            if (c > len - done) lm_raise(3, ERR_DATA_FORMAT);
            rpc_read(p, buf + done, c);
            done += c;
        }
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
    return done;
}
