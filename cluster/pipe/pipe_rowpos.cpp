// Row-position lookups in B-tree lets on another node: the let's node
// searches it and answers the row positions (global store << 32 | block <<
// 16 | slot) in the order the let yields them.
//
// Request, after the u16 operation number:
//   9   u32 character set; u32 let store; low key; high key; u16 key
//       columns compared n; filter (pexpr.h, the index-entry filter)
//   10  u32 character set; u32 let store; key; u16 n; i64 own position
//   12  u32 character set; u16 n; then per entry u32 let store (not 0) and
//       a key of at most n columns; u32 0
//   74  u32 character set; u16 n; then per entry u32 let store (not 0), a
//       key of at most n columns and an i64 own position; u32 0
// Reply: u32 count c, c positions of 8 bytes; op 10 then one byte, 1 when
// the own position was met (the lookup stopped there). Then the status.
// Op 12 answers the positions of every entry's key in the entries' order,
// each run of adjacent entries of one let looked up in one pass.
// Op 74 answers op 10's reply for each entry in turn (its count, positions
// and met byte): the duplicate checks of a statement's rows on one node in
// one request; at most RPC_BT_CHECK_MAX entries (more is 578).
// The lookups of the other index kinds (ops 14 to 17) are pipe_lets.cpp's.
//
// Outside input: a key of more than 32 columns, n outside 0 to 32 and a
// character set outside the registry are refused (578) before the let is
// touched; a store this node does not hold is 847 (op 12: before any of its
// entries is looked up).
#include <cstring>

#include "catalog/table.h"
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

enum { OP_BT_RANGE = 9, OP_BT_KEY = 10, OP_BT_BATCH = 12, ERR_LET_NO_STORE = 847 };

int16_t read_ncols(RpcPipe* p) {
    int16_t n = 0;
    rpc_read(p, &n, 2);
    if (n < 0 || n > PEXPR_KEY_MAX) lm_raise(3, ERR_PEXPR_BAD);
    return n;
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
    with_positions([&](XVector1K<long long>& v) {
        btlet_get_rowposs(s, low, high, n, filter, v);
        pipe_send_positions(p, v);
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
    with_positions([&](XVector1K<long long>& v) {
        uint8_t met = btlet_get_rowposs(s, key, n, own, v) ? 1 : 0;
        pipe_send_positions(p, v);
        rpc_send(p, &met, 1);
    });
}

void _rpc_get_bt_rowposs3(RpcPipe* p) {
    rpc_read_charset(p);
    int n = read_ncols(p);
    XVector2<uint32_t> stores;
    XVector2<Key*> keys;
    Key** run = nullptr;
    try {
        for (;;) {
            uint32_t no = 0;
            rpc_read(p, &no, 4);
            if (!no) break;
            Key* k = rpc_read_key(p, n);
            stores.add(no);
            keys.add(k);
        }
        for (int32_t i = 0; i < stores.count; i++)
            if (!get_store(stores[i])) lm_raise(7, ERR_LET_NO_STORE, (int)stores[i]);
        run = (Key**)mc_alloc(curr_mem(), (uint32_t)(sizeof(Key*) * (size_t)(keys.count > 0 ? keys.count : 1)));
        with_positions([&](XVector1K<long long>& v) {
            for (int32_t i = 0; i < stores.count;) {
                int32_t j = i;
                while (j < stores.count && stores[j] == stores[i]) {
                    run[j - i] = keys[j];
                    j++;
                }
                btlet_get_rowposs(get_store(stores[i]), run, 0, j - i, n, v);
                i = j;
            }
            pipe_send_positions(p, v);
        });
    } catch (...) {
        if (run) mc_free(run);
        stores.clear();
        keys.clear();
        throw;
    }
    mc_free(run);
    stores.clear();
    keys.clear();
}

void _rpc_get_bt_rowposs4(RpcPipe* p) {
    rpc_read_charset(p);
    int n = read_ncols(p);
    XVector2<uint32_t> stores;
    XVector2<Key*> keys;
    XVector2<int64_t> owns;
    try {
        for (;;) {
            uint32_t no = 0;
            rpc_read(p, &no, 4);
            if (!no) break;
            if (stores.count >= RPC_BT_CHECK_MAX) lm_raise(3, ERR_PEXPR_BAD);
            Key* k = rpc_read_key(p, n);
            int64_t own = 0;
            rpc_read(p, &own, 8);
            stores.add(no);
            keys.add(k);
            owns.add(own);
        }
        for (int32_t i = 0; i < stores.count; i++)
            if (!get_store(stores[i])) lm_raise(7, ERR_LET_NO_STORE, (int)stores[i]);
        with_positions([&](XVector1K<long long>& v) {
            for (int32_t i = 0; i < stores.count; i++) {
                v.count = 0;
                uint8_t met = btlet_get_rowposs(get_store(stores[i]), keys[i], n, owns[i], v) ? 1 : 0;
                pipe_send_positions(p, v);
                rpc_send(p, &met, 1);
            }
        });
    } catch (...) {
        stores.clear();
        keys.clear();
        owns.clear();
        throw;
    }
    stores.clear();
    keys.clear();
    owns.clear();
}

void put_ncols(RpcPipe* p, int n) {
    if (n < 0 || n > PEXPR_KEY_MAX) lm_raise(3, ERR_NO_SUPPORT);
    uint16_t x = (uint16_t)n;
    rpc_send(p, &x, 2);
}

}  // namespace

void rpc_get_bt_rowposs(char* work, uint16_t node, uint32_t store, Key* low, Key* high, int n, Eval* filter,
                        XVector1K<long long>& out) {
    pipe_call(node, OP_BT_RANGE, [&](RpcPipe* p) {
        rpc_send_charset(p);
        rpc_send(p, &store, 4);
        rpc_send_key(p, low);
        rpc_send_key(p, high);
        put_ncols(p, n);
        rpc_send_eval(work, p, filter, true);
        rpc_flush(p);
        pipe_read_positions(p, out);
    });
}

int rpc_get_bt_rowposs(uint16_t node, uint32_t store, Key* key, int n, int64_t own, XVector1K<long long>& out) {
    uint8_t met = 0;
    pipe_call(node, OP_BT_KEY, [&](RpcPipe* p) {
        rpc_send_charset(p);
        rpc_send(p, &store, 4);
        rpc_send_key(p, key);
        put_ncols(p, n);
        rpc_send(p, &own, 8);
        rpc_flush(p);
        pipe_read_positions(p, out);
        rpc_read(p, &met, 1);
    });
    return met;
}

void rpc_get_bt_rowposs(XVector2<KeyEx>& keys, int n, int32_t& pos, XVector1K<long long>& out) {
    if (pos < 0 || pos >= keys.count) lm_raise(3, ERR_DATA_FORMAT);
    uint16_t node = keys[pos].node;
    int32_t end = pos;
    while (end < keys.count && keys[end].node == node) {
        const KeyEx& e = keys[end];
        if (!e.store || !e.key || e.key->num > n) lm_raise(3, ERR_NO_SUPPORT);
        end++;
    }
    pipe_call(node, OP_BT_BATCH, [&](RpcPipe* p) {
        rpc_send_charset(p);
        put_ncols(p, n);
        for (int32_t i = pos; i < end; i++) {
            rpc_send(p, &keys[i].store, 4);
            rpc_send_key(p, keys[i].key);
        }
        uint32_t last = 0;
        rpc_send(p, &last, 4);
        rpc_flush(p);
        pipe_read_positions(p, out);
    });
    pos = end;
}

void rpc_get_bt_rowposs(uint16_t node, const KeyCheck* keys, int count, int n, XVector1K<long long>& out,
                        int32_t* ends, uint8_t* met) {
    for (int from = 0; from < count;) {
        int to = count - from > RPC_BT_CHECK_MAX ? from + RPC_BT_CHECK_MAX : count;
        for (int i = from; i < to; i++)
            if (!keys[i].store || !keys[i].key || keys[i].key->num > n) lm_raise(3, ERR_NO_SUPPORT);
        pipe_call(node, RPC_OP_BT_CHECK, [&](RpcPipe* p) {
            rpc_send_charset(p);
            put_ncols(p, n);
            for (int i = from; i < to; i++) {
                rpc_send(p, &keys[i].store, 4);
                rpc_send_key(p, keys[i].key);
                rpc_send(p, &keys[i].own, 8);
            }
            uint32_t last = 0;
            rpc_send(p, &last, 4);
            rpc_flush(p);
            for (int i = from; i < to; i++) {
                pipe_read_positions(p, out);
                ends[i] = out.count;
                rpc_read(p, &met[i], 1);
            }
        });
        from = to;
    }
}

void pipe_send_positions(RpcPipe* p, XVector1K<long long>& v) {
    uint32_t n = (uint32_t)v.count;
    rpc_send(p, &n, 4);
    for (int32_t i = 0; i < v.count; i++) {
        long long x = v[i];
        rpc_send(p, &x, 8);
    }
}

void pipe_read_positions(RpcPipe* p, XVector1K<long long>& out) {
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

void init_pipe_rowpos() {
    set_rpc_op(OP_BT_RANGE, _rpc_get_bt_rowposs);
    set_rpc_op(OP_BT_KEY, _rpc_get_bt_rowposs1);
    set_rpc_op(OP_BT_BATCH, _rpc_get_bt_rowposs3);
    set_rpc_op(RPC_OP_BT_CHECK, _rpc_get_bt_rowposs4);
}
