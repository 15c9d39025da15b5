// Batched reads of let records (batch calls 9 and 10); see let_rbc.h.
//
// The serving side reads the let record of a local store as the loader
// does on this node (get_bmplet_info, get_ftlet_info) and answers it after
// the echoed head and the let's position; any error of the read becomes a
// failure reply, the serving thread's error slot left as it was. The reply
// side trusts nothing of the record's bytes: the reply must hold exactly
// the record its length field gives, for a position inside the table.
#include "storage/index/let_rbc.h"

#include <cstdlib>
#include <cstring>

#include "cluster/rbc.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "runtime/log.h"
#include "storage/index/bmplet.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet.h"
#include "storage/index/btlet_int.h"
#include "storage/index/ftidx.h"
#include "storage/index/iot.h"

namespace {

int fail_reply(RbcArg* reply, int32_t at) {
    memcpy(reply->b + 16, &at, 4);
    memset(reply->b + RBC_LET_AT, 0, 8);
    return RBC_FAIL_LEN;
}

// Answers the head, the position and the record read by info.
int serve(const RbcArg* arg, RbcArg* reply, int32_t at, uint32_t store, int keys,
          void* (*info)(uint16_t, uint32_t, int)) {
    memcpy(reply->b, arg->b, RBC_HEAD);
    ErrSlot slot;
    void* rec = nullptr;
    try {
        rec = info((uint16_t)my_node_id, store, keys);
    } catch (LMEx&) {
        slot.restore();
        return fail_reply(reply, at);
    }
    int len = rec ? std::abs((int)rd16((const char*)rec + 4)) : 0;
    if (!rec || len < 8 || RBC_LET_AT + len > RBC_ROOM) {
        if (rec) mc_free(rec);
        return fail_reply(reply, at);
    }
    memcpy(reply->b + 16, &at, 4);
    memcpy(reply->b + RBC_LET_AT, rec, (size_t)len);
    mc_free(rec);
    return RBC_LET_AT + len;
}

void take(const uint8_t* reply, int length, void* c) {
    RbcLetCtx* ctx = (RbcLetCtx*)c;
    if (!ctx || !ctx->index || !ctx->tab) return;
    if (length < RBC_LET_AT) {
        ctx->failed = true;
        return;
    }
    const uint8_t* rec = reply + RBC_LET_AT;
    bool ok = length >= RBC_LET_AT + 8 && length <= RBC_ROOM && rd32(rec) != 0 &&
              RBC_LET_AT + std::abs((int)rd16(rec + 4)) == length;
    int32_t at = ok ? rd32(reply + 16) : -1;
    // The failure is kept in the context: a slot of the table would be
    // refilled by a later good reply for its position.
    if (!ok || !put_loaded_let(ctx->index, ctx->tab, at, rec)) ctx->failed = true;
}

void* bmp_info(uint16_t node, uint32_t store, int n) { return get_bmplet_info(node, store, n); }
void* bt_info(uint16_t node, uint32_t store, int n) { return get_btlet_info(node, store, n); }
void* iot_info(uint16_t node, uint32_t store, int n) { return get_iotlet_info(node, store, n); }

}  // namespace

int on_rbc_get_bmplet(uint16_t, const RbcArg* arg, RbcArg* reply) {
    return serve(arg, reply, rd32(arg->b + 20), (uint32_t)rd32(arg->b + 24), rd16(arg->b + 16), bmp_info);
}

int on_rbc_get_ftlet(uint16_t, const RbcArg* arg, RbcArg* reply) {
    return serve(arg, reply, rd32(arg->b + 16), (uint32_t)rd32(arg->b + 20), 1, get_ftlet_info);
}

void on_rbc_ret_bmplet(uint16_t, const uint8_t* reply, int length, uint16_t, void* ctx) { take(reply, length, ctx); }
void on_rbc_ret_ftlet(uint16_t, const uint8_t* reply, int length, uint16_t, void* ctx) { take(reply, length, ctx); }

int on_rbc_get_btlet(uint16_t, const RbcArg* arg, RbcArg* reply) {
    int32_t at = rd32(arg->b + 20);
    int kind = rd16(arg->b + 16);
    int keys = rd16(arg->b + 18);
    // Kind 1: an index-organised table's let (its iotlet's entry); 0 a
    // B-tree let; any other kind names no let.
    if (keys < 1 || keys > 32 || (kind != 0 && kind != 1)) {
        memcpy(reply->b, arg->b, RBC_HEAD);
        return fail_reply(reply, at);
    }
    return serve(arg, reply, at, (uint32_t)rd32(arg->b + 24), keys, kind == 1 ? iot_info : bt_info);
}

int rbc_serve_btlet(uint16_t node, const uint8_t* arg, int len, uint8_t* res) {
    if (len < 28) return fail_reply((RbcArg*)res, 0);
    return on_rbc_get_btlet(node, (const RbcArg*)arg, (RbcArg*)res);
}

// The batch layer hands the argument as it arrived: shorter than the
// fields a call reads is a failure reply, never a read past it.
int rbc_serve_bmplet(uint16_t node, const uint8_t* arg, int len, uint8_t* res) {
    if (len < 28) return fail_reply((RbcArg*)res, 0);
    return on_rbc_get_bmplet(node, (const RbcArg*)arg, (RbcArg*)res);
}

int rbc_serve_ftlet(uint16_t node, const uint8_t* arg, int len, uint8_t* res) {
    if (len < 24) return fail_reply((RbcArg*)res, 0);
    return on_rbc_get_ftlet(node, (const RbcArg*)arg, (RbcArg*)res);
}

// ---- the batched load of remote B-tree let records ----

RbcLetLoad::~RbcLetLoad() {
    if (ctl) {
        try {
            rbc_call_end(*ctl);
        } catch (LMEx&) {
            clear_thd_error();
        }
        delete ctl;
    }
    if (asks)
        for (int i = 0; i < num; i++) free(asks[i].rec);
    free(asks);
}

void RbcLetLoad::answer(uint16_t, const uint8_t* reply, int length, uint16_t, void* c) {
    RbcLetLoad* r = (RbcLetLoad*)c;
    if (!r) return;
    const uint8_t* rec = reply + RBC_LET_AT;
    bool ok = length >= RBC_LET_AT + 8 && length <= RBC_ROOM && RBC_LET_AT + std::abs((int)rd16(rec + 4)) == length &&
              rfc_let_record_ok(rec, length - RBC_LET_AT);
    int32_t at = ok ? rd32(reply + 16) : -1;
    // Callbacks for different nodes may run at once: each writes the slot
    // of its own position only, once.
    if (!ok || at < 0 || at >= r->num || !r->asks[at].gsto || (uint32_t)rd32(rec) != r->asks[at].gsto ||
        __atomic_load_n(&r->asks[at].rec, __ATOMIC_ACQUIRE)) {
        r->failed = true;
        return;
    }
    void* copy = malloc((size_t)(length - RBC_LET_AT));
    if (!copy) {
        r->failed = true;
        return;
    }
    memcpy(copy, rec, (size_t)(length - RBC_LET_AT));
    void* none = nullptr;
    if (!__atomic_compare_exchange_n(&r->asks[at].rec, &none, copy, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        free(copy);
        r->failed = true;
    }
}

bool RbcLetLoad::add(uint16_t node, uint32_t store, int at, uint32_t gsto, int n, int count, int16_t kind) {
    if (!asks) {
        if (count < 1) return false;
        asks = (Ask*)calloc((size_t)count, sizeof(Ask));
        if (!asks) return false;
        num = count;
        ctl = new RbcCtl(false, false);
    }
    if (at < 0 || at >= num) return false;
    asks[at].gsto = gsto;
    uint8_t arg[28] = {};
    int16_t keys = (int16_t)n;
    memcpy(arg + 16, &kind, 2);
    memcpy(arg + 18, &keys, 2);
    memcpy(arg + 20, &at, 4);
    memcpy(arg + 24, &store, 4);
    rbc_add_call(*ctl, node, RBC_GET_BTLET, arg, 28, answer, this);
    return true;
}

bool RbcLetLoad::end(MemCtx* mem, void** lets) {
    if (!ctl) return true;
    RbcCtl* c = ctl;
    ctl = nullptr;
    try {
        rbc_call_end(*c);
    } catch (LMEx&) {
        delete c;
        clear_thd_error();
        return false;
    }
    delete c;
    if (failed) return false;
    for (int i = 0; i < num; i++) {
        if (!asks[i].gsto) continue;
        if (!asks[i].rec) return false;
        int len = std::abs((int)rd16((const char*)asks[i].rec + 4));
        void* copy = mc_alloc(mem, (uint32_t)len);
        memcpy(copy, asks[i].rec, (size_t)len);
        lets[i] = copy;
    }
    return true;
}
