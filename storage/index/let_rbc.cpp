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

#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "storage/index/bmplet.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet.h"
#include "storage/index/btlet_int.h"
#include "storage/index/ftidx.h"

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
    // An index-organised table's let (kind 1) is not read remotely yet.
    if (rd16(arg->b + 16) == 1) {
        memcpy(reply->b, arg->b, RBC_HEAD);
        return fail_reply(reply, at);
    }
    int keys = rd16(arg->b + 18);
    if (keys < 1 || keys > 32) {
        memcpy(reply->b, arg->b, RBC_HEAD);
        return fail_reply(reply, at);
    }
    return serve(arg, reply, at, (uint32_t)rd32(arg->b + 24), keys, bt_info);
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
