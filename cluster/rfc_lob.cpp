// LOB stores reached on the node of their major copy (ops 110 to 117): open
// a LOB and read its LobCtl, save the LobCtl, allocate pieces, clear a meta
// piece, read one entry of a LOB's first index, write and read runs of
// index entries, free pieces. Each op is a caller stub (the rfc_loblet_
// routines of storage/lob.h, which the LOB routines call for a major copy
// on another node) and a handler that runs the LOB store's own routine on
// the named local store (the _rfc_loblet_ routines of storage/lob_store.cpp).
//
// Ops 110 and 111 act under the caller's transaction: the request opens
// with its identity, and the handler binds its thread to the caller's
// transaction for the work (the frame of rfc_row.h). The save answers,
// after result 0, the nodes its change was shipped to, which the caller's
// transaction then waits for. The others carry no transaction.
//
// Payloads (after the 48-byte call header; integers in host order):
//   110  identity; u32 store; u64 LOB id; u8 for write      -> i32 result; 120-byte LobCtl
//   111  identity; u32 store; i32 flags; u16 120, LobCtl    -> i32 result; after 0 the replica report
//   112  u32 store; i32 n                                   -> i32 result; after 0 i32 k, u16 8k, k positions
//   113  u32 store; u64 position                            -> i32 result
//   114  u32 store; u64 LOB id; i32 entry                   -> i32 result; u64 entry
//   115  u32 store; u64 position; i32 first; i32 c; u16 8c, c entries -> i32 result
//   116  u32 store; u64 position; i32 first; i32 c          -> i32 result; after 0 u16 8c, c entries
//   117  u32 store; i32 c; u16 8c, c positions              -> i32 result
// Result 1132: the store is not, or no longer, the major copy there (the
// caller refreshes the global store and asks again). Everything a handler
// reads is outside input: a count below 0 or above what one piece (or the
// store's chunk) holds, a byte count that is not 8 per entry, a flag byte
// other than 0 or 1, or bytes after the fields are refused before the
// store is touched; a store the node does not hold is 847.
#include <cstring>
#include <vector>

#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rfc_row.h"
#include "cluster/rfc_stub.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/lob.h"
#include "storage/store.h"
#include "storage/store_int.h"
#include "transaction/trans.h"

namespace {

using rfc_stub::end_of;

enum {
    OP_OPEN_LOB = 110,
    OP_SAVE_LOB_CTL = 111,
    OP_ALLOC_BLKS = 112,
    OP_INIT_META = 113,
    OP_GET_META_IDX = 114,
    OP_REG_LOB_IDX = 115,
    OP_GET_LOB_IDX = 116,
    OP_FREE_BLKS = 117,
    LOB_CTL_LEN = 120,
    ST_NOT_MAJOR_HERE = 1132,
};
static_assert(sizeof(LobCtl) == LOB_CTL_LEN, "a LobCtl travels as 120 bytes");

// A count of entries in one index piece.
int32_t entry_count(MsgReader& in) {
    int32_t c = in.i4();
    if (c < 0 || c > lob_fanout()) lm_raise(3, ERR_ROW_ARG);
    return c;
}

// A count of pieces of one store's chunk (also what one reply can carry).
int32_t piece_count(MsgReader& in) {
    int32_t c = in.i4();
    if (c < 0 || c > lob_chunk_blocks() * 4 || c > 0xFFFF / 8) lm_raise(3, ERR_ROW_ARG);
    return c;
}

// A run of c 8-byte entries: u16 8c, then the entries, copied out of the
// message (which keeps no alignment).
std::vector<uint64_t> get_entries(MsgReader& in, int32_t c) {
    uint16_t n = in.u2();
    if (n != 8 * c) lm_raise(3, ERR_DATA_FORMAT);
    std::vector<uint64_t> v((size_t)c);
    if (c) in.get(v.data(), n);
    return v;
}

void put_entries(MsgWriter& w, const uint64_t* e, int32_t c) {
    w.put_u2((uint16_t)(8 * c));
    if (c) w.put_any(e, 8 * c);
}

// A call whose reply is its result alone.
template <class B>
int32_t result_call(uint16_t node, uint16_t op, B build) {
    int32_t rc = 0;
    rfc_stub::build_call(node, op, build, [&](MsgReader& in) { rc = in.i4(); });
    return rc;
}

// ---- handlers ----

void _rfc_open_lob(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    RowTransScope scope(in, req);
    uint32_t no = rfc_stub::store_no(in);
    uint64_t id = in.u8();
    uint8_t for_write = in.u1();
    end_of(in);
    if (for_write > 1) lm_raise(3, ERR_ROW_ARG);
    LobCtl ctl;
    memset(&ctl, 0, sizeof ctl);
    int32_t rc = _rfc_loblet_open_lob(no, id, ctl, for_write != 0);
    if (rc != 0) memset(&ctl, 0, sizeof ctl);
    out.put_i4(rc);
    out.put_any(&ctl, LOB_CTL_LEN);
}

void _rfc_save_lob_ctl(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    RowTransScope scope(in, req);
    uint32_t no = rfc_stub::store_no(in);
    int32_t flags = in.i4();
    if (in.u2() != LOB_CTL_LEN) lm_raise(3, ERR_DATA_FORMAT);
    LobCtl ctl;
    in.get(&ctl, LOB_CTL_LEN);
    end_of(in);
    // A negative flag word would make the save ship nothing to the copies.
    if (flags < 0) lm_raise(3, ERR_ROW_ARG);
    int32_t rc = _rfc_loblet_save_lob_ctl(no, &ctl, flags);
    out.put_i4(rc);
    if (rc == 0) put_rsync_info(out, thd_rsync_info());
}

void _rfc_alloc_blks(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t no = rfc_stub::store_no(in);
    int32_t n = piece_count(in);
    end_of(in);
    std::vector<uint64_t> got_pos((size_t)n + 1, 0);
    int got = 0;
    int32_t rc = _rfc_loblet_alloc_blks(no, got_pos.data(), n, got);
    out.put_i4(rc);
    if (rc != 0) return;
    if (got < 0 || got > n) lm_raise(7, ERR_LOB_ALLOC);
    out.put_i4(got);
    put_entries(out, got_pos.data(), got);
}

void _rfc_init_meta(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t no = rfc_stub::store_no(in);
    uint64_t pos = in.u8();
    end_of(in);
    out.put_i4(_rfc_loblet_init_meta(no, pos));
}

void _rfc_get_meta_idx(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t no = rfc_stub::store_no(in);
    uint64_t id = in.u8();
    int32_t index = in.i4();
    end_of(in);
    if (index < 0 || index >= lob_fanout()) lm_raise(3, ERR_ROW_ARG);
    uint64_t e = 0;
    int32_t rc = _rfc_loblet_get_lob_meta_idx(no, id, (int16_t)index, e);
    out.put_i4(rc);
    out.put_u8(rc == 0 ? e : 0);
}

void _rfc_reg_lob_idx(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t no = rfc_stub::store_no(in);
    uint64_t pos = in.u8();
    int32_t first = in.i4();
    int32_t c = entry_count(in);
    std::vector<uint64_t> e = get_entries(in, c);
    end_of(in);
    if (first < 0 || first > lob_fanout() - c) lm_raise(3, ERR_ROW_ARG);
    out.put_i4(_rfc_loblet_reg_lob_idx(no, pos, first, c ? e.data() : nullptr, c));
}

void _rfc_get_lob_idx(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t no = rfc_stub::store_no(in);
    uint64_t pos = in.u8();
    int32_t first = in.i4();
    int32_t c = entry_count(in);
    end_of(in);
    if (first < 0 || first > lob_fanout() - c) lm_raise(3, ERR_ROW_ARG);
    std::vector<uint64_t> e((size_t)c + 1, 0);
    int32_t rc = _rfc_loblet_get_lob_idx(no, pos, first, e.data(), c);
    out.put_i4(rc);
    if (rc == 0) put_entries(out, e.data(), c);
}

void _rfc_free_blks(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t no = rfc_stub::store_no(in);
    int32_t c = piece_count(in);
    std::vector<uint64_t> e = get_entries(in, c);
    end_of(in);
    out.put_i4(_rfc_loblet_free_blks(no, c ? e.data() : nullptr, c));
}

}  // namespace

void init_rfc_lob_ops() {
    set_rfc_op(OP_OPEN_LOB, _rfc_open_lob);
    set_rfc_op(OP_SAVE_LOB_CTL, _rfc_save_lob_ctl);
    set_rfc_op(OP_ALLOC_BLKS, _rfc_alloc_blks);
    set_rfc_op(OP_INIT_META, _rfc_init_meta);
    set_rfc_op(OP_GET_META_IDX, _rfc_get_meta_idx);
    set_rfc_op(OP_REG_LOB_IDX, _rfc_reg_lob_idx);
    set_rfc_op(OP_GET_LOB_IDX, _rfc_get_lob_idx);
    set_rfc_op(OP_FREE_BLKS, _rfc_free_blks);
}

// ---- stubs ----

int rfc_loblet_open_lob(uint16_t node, uint32_t store, uint64_t id, LobCtl& ctl, bool for_write) {
    int32_t rc = 0;
    rfc_stub::build_call(
        node, OP_OPEN_LOB,
        [&](MsgWriter& w) {
            put_rtrans_frame(w, node);
            w.put_u4(store);
            w.put_u8(id);
            w.put_u1(for_write ? 1 : 0);
        },
        [&](MsgReader& in) {
            rc = in.i4();
            in.get(&ctl, LOB_CTL_LEN);
        });
    return rc;
}

int rfc_loblet_save_lob_ctl(uint16_t node, uint32_t store, LobCtl* ctl, int flags) {
    int32_t rc = 0;
    TransCtl* t = nullptr;
    RowChangeInFlight flight(curr_trans());
    rfc_stub::build_call(
        node, OP_SAVE_LOB_CTL,
        [&](MsgWriter& w) {
            t = put_rtrans_frame(w, node);
            w.put_u4(store);
            w.put_i4(flags);
            w.put_data(ctl, LOB_CTL_LEN);
        },
        [&](MsgReader& in) {
            rc = in.i4();
            if (rc == 0) apply_rsync_info(t, get_rsync_info(in), true);
        });
    return rc;
}

int rfc_loblet_alloc_blks(uint16_t node, uint32_t store, uint64_t out[], int n, int& got) {
    int32_t rc = 0;
    got = 0;
    rfc_stub::build_call(
        node, OP_ALLOC_BLKS,
        [&](MsgWriter& w) {
            w.put_u4(store);
            w.put_i4(n);
        },
        [&](MsgReader& in) {
            rc = in.i4();
            if (rc != 0) return;
            int32_t k = in.i4();
            if (k < 0 || k > n) lm_raise(3, ERR_DATA_FORMAT);
            std::vector<uint64_t> e = get_entries(in, k);
            if (k) memcpy(out, e.data(), 8 * (size_t)k);
            got = k;
        });
    return rc;
}

int rfc_loblet_init_meta(uint16_t node, uint32_t store, uint64_t pos) {
    return result_call(node, OP_INIT_META, [&](MsgWriter& w) {
        w.put_u4(store);
        w.put_u8(pos);
    });
}

int rfc_loblet_get_lob_meta_idx(uint16_t node, uint32_t store, uint64_t pos, int16_t index, uint64_t& out) {
    int32_t rc = 0;
    out = 0;
    rfc_stub::build_call(
        node, OP_GET_META_IDX,
        [&](MsgWriter& w) {
            w.put_u4(store);
            w.put_u8(pos);
            w.put_i4(index);
        },
        [&](MsgReader& in) {
            rc = in.i4();
            out = in.u8();
        });
    return rc;
}

int rfc_loblet_reg_lob_idx(uint16_t node, uint32_t store, uint64_t pos, int first, const uint64_t entries[], int n) {
    return result_call(node, OP_REG_LOB_IDX, [&](MsgWriter& w) {
        w.put_u4(store);
        w.put_u8(pos);
        w.put_i4(first);
        w.put_i4(n);
        put_entries(w, entries, n);
    });
}

int rfc_loblet_get_lob_idx(uint16_t node, uint32_t store, uint64_t pos, int first, uint64_t out[], int n) {
    int32_t rc = 0;
    rfc_stub::build_call(
        node, OP_GET_LOB_IDX,
        [&](MsgWriter& w) {
            w.put_u4(store);
            w.put_u8(pos);
            w.put_i4(first);
            w.put_i4(n);
        },
        [&](MsgReader& in) {
            rc = in.i4();
            if (rc != 0) return;
            std::vector<uint64_t> e = get_entries(in, n);
            if (n) memcpy(out, e.data(), 8 * (size_t)n);
        });
    return rc;
}

int rfc_loblet_free_blks(uint16_t node, uint32_t store, const uint64_t pos[], int n) {
    int32_t rc = 0;
    // A byte block holds at most 8191 positions: a longer run goes in parts.
    for (int at = 0; at < n && rc == 0;) {
        int c = n - at < 0xFFFF / 8 ? n - at : 0xFFFF / 8;
        rc = result_call(node, OP_FREE_BLKS, [&](MsgWriter& w) {
            w.put_u4(store);
            w.put_i4(c);
            put_entries(w, pos + at, c);
        });
        at += c;
    }
    return rc;
}
