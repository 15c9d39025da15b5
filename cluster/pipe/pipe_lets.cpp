// Row-position lookups in bitmap, R-tree and full-text lets on another
// node, and the full-text let records of stores there: the let's node
// searches it and answers the row positions in the order the let yields
// them, as the B-tree lookups do (pipe_rowpos.cpp). The index-organised
// let split's build pipe (30) is served by pipe_iot.cpp and registered here.
//
// Request, after the u16 operation number:
//   14  u32 k; k u32 let stores. Reply: per store u32 L and the L bytes of
//       its let record (u32 global store, i16 word length w, the word: L is
//       w + 6), then u32 0
//   15  u32 character set; u32 let store; low key; high key; u16 key
//       columns compared n
//   16  transaction context; u32 let store; u32 n; n rectangles of four
//       f64 (lower then upper bounds)
//   17  transaction context; u32 character set; u32 let store; u16 w; the w
//       bytes of a word
// Reply of 15 to 17: u32 count c, c positions of 8 bytes. Then the status.
//
// Outside input: a key of more than 32 columns, n outside 0 to 32, a
// character set outside the registry, more than 4,096 rectangles or stores,
// a rectangle whose bounds are not ordered numbers, a word of 0 or more
// than 1,023 bytes are refused before a let is touched; a store this node
// does not hold is 847.
#define LM_CALL_UP  // the index layer is above this layer's lower half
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
#include "storage/index/bmplet.h"
#include "storage/index/btidx.h"
#include "storage/index/ftidx.h"
#include "storage/index/iot.h"
#include "storage/index/rtlet.h"
#include "storage/store.h"

namespace {

enum { OP_FT_LETS = 14, OP_BMP_RANGE = 15, OP_RT_RECTS = 16, OP_FT_WORD = 17, ERR_LET_NO_STORE = 847 };
enum { MAX_RECTS = 4096, MAX_STORES = 4096 };

Store* let_store(uint32_t no) {
    Store* s = get_store(no);
    if (!s) lm_raise(7, ERR_LET_NO_STORE, (int)no);
    return s;
}

bool rect_ok(const Rect& r) { return r.xmin <= r.xmax && r.ymin <= r.ymax; }  // NaN fails

void _rpc_load_ftlets(RpcPipe* p) {
    uint32_t k = 0;
    rpc_read(p, &k, 4);
    if (k > MAX_STORES) lm_raise(3, ERR_DATA_FORMAT);
    for (uint32_t i = 0; i < k; i++) {
        uint32_t no = 0;
        rpc_read(p, &no, 4);
        let_store(no);
        void* let = get_ftlet_info((uint16_t)my_node_id, no, 1);
        int16_t w;
        memcpy(&w, (char*)let + 4, 2);
        uint32_t len = (uint32_t)(w < 0 ? 0 : w) + 6;
        rpc_send(p, &len, 4);
        rpc_send(p, let, (int)len);
        mc_free(let);
    }
    uint32_t end = 0;
    rpc_send(p, &end, 4);
}

void _rpc_get_bmp_rowposs(RpcPipe* p) {
    rpc_read_charset(p);
    uint32_t no = 0;
    rpc_read(p, &no, 4);
    Key* low = rpc_read_key(p);
    Key* high = rpc_read_key(p);
    int16_t n = 0;
    rpc_read(p, &n, 2);
    if (n < 0 || n > PEXPR_KEY_MAX) lm_raise(3, ERR_PEXPR_BAD);
    Store* s = let_store(no);
    with_positions([&](XVector1K<long long>& v) {
        bmplet_get_rowposs(s, low, high, n, v);
        pipe_send_positions(p, v);
    });
}

void _rpc_get_rt_rowposs(RpcPipe* p) {
    PipeTransBind bind(p);
    uint32_t no = 0, n = 0;
    rpc_read(p, &no, 4);
    rpc_read(p, &n, 4);
    if (n > MAX_RECTS) lm_raise(3, ERR_DATA_FORMAT);
    Rect* rects = n ? (Rect*)mc_alloc(curr_mem(), n * (uint32_t)sizeof(Rect)) : nullptr;
    try {
        for (uint32_t i = 0; i < n; i++) {
            rpc_read(p, &rects[i], (int)sizeof(Rect));
            if (!rect_ok(rects[i])) lm_raise(3, ERR_DATA_FORMAT);
        }
        Store* s = let_store(no);
        with_positions([&](XVector1K<long long>& v) {
            rtlet_get_rowposs(s, (int)n, rects, v);
            pipe_send_positions(p, v);
        });
    } catch (...) {
        if (rects) mc_free(rects);
        throw;
    }
    if (rects) mc_free(rects);
}

void _rpc_get_ft_rowposs(RpcPipe* p) {
    PipeTransBind bind(p);
    rpc_read_charset(p);
    uint32_t no = 0;
    uint16_t w = 0;
    rpc_read(p, &no, 4);
    rpc_read(p, &w, 2);
    if (w == 0 || w > FT_WORD_MAX) lm_raise(3, ERR_DATA_FORMAT);
    char* word = (char*)mc_alloc(curr_mem(), (uint32_t)w + 1);
    try {
        rpc_read(p, word, w);
        word[w] = 0;
        Store* s = let_store(no);
        with_positions([&](XVector1K<long long>& v) {
            ftlet_get_rowposs(s, word, w, v);
            pipe_send_positions(p, v);
        });
    } catch (...) {
        mc_free(word);
        throw;
    }
    mc_free(word);
}

}  // namespace

void rpc_get_bmp_rowposs(uint16_t node, uint32_t store, Key* low, Key* high, int n, XVector1K<long long>& out) {
    if (n < 0 || n > PEXPR_KEY_MAX) lm_raise(3, ERR_NO_SUPPORT);
    pipe_call(node, OP_BMP_RANGE, [&](RpcPipe* p) {
        rpc_send_charset(p);
        rpc_send(p, &store, 4);
        rpc_send_key(p, low);
        rpc_send_key(p, high);
        uint16_t x = (uint16_t)n;
        rpc_send(p, &x, 2);
        rpc_flush(p);
        pipe_read_positions(p, out);
    });
}

void rpc_get_rt_rowposs(uint16_t node, uint32_t store, int n, const Rect* rects, XVector1K<long long>& out) {
    if (n < 0 || n > MAX_RECTS) lm_raise(3, ERR_NO_SUPPORT);
    pipe_call(node, OP_RT_RECTS, [&](RpcPipe* p) {
        rpc_send_trans_ctx(p, node);
        rpc_send(p, &store, 4);
        uint32_t k = (uint32_t)n;
        rpc_send(p, &k, 4);
        for (int i = 0; i < n; i++) rpc_send(p, &rects[i], (int)sizeof(Rect));
        rpc_flush(p);
        pipe_read_positions(p, out);
    });
}

void rpc_get_ft_rowposs(uint16_t node, uint32_t store, const char* word, int len, XVector1K<long long>& out) {
    if (len <= 0 || len > FT_WORD_MAX) lm_raise(3, ERR_NO_SUPPORT);
    pipe_call(node, OP_FT_WORD, [&](RpcPipe* p) {
        rpc_send_trans_ctx(p, node);
        rpc_send_charset(p);
        rpc_send(p, &store, 4);
        uint16_t w = (uint16_t)len;
        rpc_send(p, &w, 2);
        rpc_send(p, word, len);
        rpc_flush(p);
        pipe_read_positions(p, out);
    });
}

void init_pipe_lets() {
    set_rpc_op(OP_FT_LETS, _rpc_load_ftlets);
    set_rpc_op(OP_BMP_RANGE, _rpc_get_bmp_rowposs);
    set_rpc_op(OP_RT_RECTS, _rpc_get_rt_rowposs);
    set_rpc_op(OP_FT_WORD, _rpc_get_ft_rowposs);
    set_rpc_op(RPC_BUILD_IOT, _rpc_build_iot);
}
