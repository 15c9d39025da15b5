// Row-position lookups in B-tree lets on another node: the let's node
// searches it and answers the row positions (global store << 32 | block <<
// 16 | slot) in the order the let yields them.
//
// Request, after the u16 operation number:
//   9   u32 character set; u32 let store; low key; high key; u16 key
//       columns compared n; filter (pexpr.h, the index-entry filter)
//   10  u32 character set; u32 let store; key; u16 n; i64 own position
// Reply: u32 count c, c positions of 8 bytes; op 10 then one byte, 1 when
// the own position was met (the lookup stopped there). Then the status.
// The lookups of the other index kinds (ops 14 to 17) come with those
// kinds; the dispatcher answers them "not supported".
//
// Outside input: a key of more than 32 columns, n outside 0 to 32 and a
// character set outside the registry are refused (578) before the let is
// touched; a store this node does not hold is 847.
#include <cstring>

#include "cluster/clu_config.h"
#include "cluster/pipe/pexpr.h"
#include "cluster/pipe/pipe_scan.h"
#include "cluster/rfc.h"
#include "cluster/rpc.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "storage/index/btlet.h"
#include "storage/store.h"

namespace {

enum { OP_BT_RANGE = 9, OP_BT_KEY = 10, ERR_LET_NO_STORE = 847 };

int16_t read_ncols(RpcPipe* p) {
    int16_t n = 0;
    rpc_read(p, &n, 2);
    if (n < 0 || n > PEXPR_KEY_MAX) lm_raise(3, ERR_PEXPR_BAD);
    return n;
}

void send_positions(RpcPipe* p, XVector1K<long long>& v) {
    uint32_t n = (uint32_t)v.count;
    rpc_send(p, &n, 4);
    for (int32_t i = 0; i < v.count; i++) {
        long long x = v[i];
        rpc_send(p, &x, 8);
    }
}

// Appends the positions of a reply to out; nothing is appended when the
// reply fails.
void read_positions(RpcPipe* p, XVector1K<long long>& out) {
    uint32_t n = 0;
    rpc_read(p, &n, 4);
    // The reply is ours, but a count beyond what a let holds is damage.
    if (n > (1u << 30)) lm_raise(3, ERR_DATA_FORMAT);
    XVector1K<long long> got;
    try {
        for (uint32_t i = 0; i < n; i++) {
            long long x = 0;
            rpc_read(p, &x, 8);
            got.add(x);
        }
    } catch (...) {
        got.clear();
        throw;
    }
    for (int32_t i = 0; i < got.count; i++) out.add(got[i]);
    got.clear();
}

template <class F>
void with_vector(F fn) {
    XVector1K<long long> v;
    try {
        fn(v);
    } catch (...) {
        v.clear();
        throw;
    }
    v.clear();
}

void _rpc_get_bt_rowposs(RpcPipe* p) {
    rpc_read_charset(p);
    uint32_t no = 0;
    rpc_read(p, &no, 4);
    Key* low = rpc_read_key(p);
    Key* high = rpc_read_key(p);
    int n = read_ncols(p);
    Eval* filter = rpc_read_eval(p);
    Store* s = get_store(no);
    if (!s) lm_raise(7, ERR_LET_NO_STORE, (int)no);
    with_vector([&](XVector1K<long long>& v) {
        btlet_get_rowposs(s, low, high, n, filter, v);
        send_positions(p, v);
    });
}

void _rpc_get_bt_rowposs1(RpcPipe* p) {
    rpc_read_charset(p);
    uint32_t no = 0;
    rpc_read(p, &no, 4);
    Key* key = rpc_read_key(p);
    int n = read_ncols(p);
    int64_t own = 0;
    rpc_read(p, &own, 8);
    Store* s = get_store(no);
    if (!s) lm_raise(7, ERR_LET_NO_STORE, (int)no);
    with_vector([&](XVector1K<long long>& v) {
        uint8_t met = btlet_get_rowposs(s, key, n, own, v) ? 1 : 0;
        send_positions(p, v);
        rpc_send(p, &met, 1);
    });
}

template <class F>
void call(uint16_t node, uint16_t op, F body) {
    RpcPipe* p = rpc_begin(node, op);
    try {
        body(p);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
}

void put_ncols(RpcPipe* p, int n) {
    if (n < 0 || n > PEXPR_KEY_MAX) lm_raise(3, ERR_NO_SUPPORT);
    uint16_t x = (uint16_t)n;
    rpc_send(p, &x, 2);
}

}  // namespace

void rpc_get_bt_rowposs(char* work, uint16_t node, uint32_t store, Key* low, Key* high, int n, Eval* filter,
                        XVector1K<long long>& out) {
    call(node, OP_BT_RANGE, [&](RpcPipe* p) {
        rpc_send_charset(p);
        rpc_send(p, &store, 4);
        rpc_send_key(p, low);
        rpc_send_key(p, high);
        put_ncols(p, n);
        rpc_send_eval(work, p, filter, true);
        rpc_flush(p);
        read_positions(p, out);
    });
}

int rpc_get_bt_rowposs(uint16_t node, uint32_t store, Key* key, int n, int64_t own, XVector1K<long long>& out) {
    uint8_t met = 0;
    call(node, OP_BT_KEY, [&](RpcPipe* p) {
        rpc_send_charset(p);
        rpc_send(p, &store, 4);
        rpc_send_key(p, key);
        put_ncols(p, n);
        rpc_send(p, &own, 8);
        rpc_flush(p);
        read_positions(p, out);
        rpc_read(p, &met, 1);
    });
    return met;
}

void init_pipe_rowpos() {
    set_rpc_op(OP_BT_RANGE, _rpc_get_bt_rowposs);
    set_rpc_op(OP_BT_KEY, _rpc_get_bt_rowposs1);
}
