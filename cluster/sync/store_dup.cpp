// The opening side of pipe operation 4: a temporary duplicate of a local
// store built on another node (the node that asked its global store's
// master for one). Under the store's two locks (store and allocation,
// exclusive, 5 s each) the 80-byte control record goes first; when the node
// answers above 0 the block stream follows and the node joins the store's
// duplicate mask, so that the store's changes reach it from then on. The serving side is _build_store_dup (store_ship.cpp).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "cluster/rfc.h"
#include "cluster/sync/store_ship.h"
#include "memory/inline.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "storage/store_int.h"
#include "transaction/lock.h"

namespace {
enum { DUP_LOCK_MS = 5000 };
uint64_t alloc_lock_id(uint32_t n) { return 0x7000000000000000ull | n; }
}  // namespace

// 1 when the node built the duplicate; 0 without the store, on a lock
// time-out, a refusal or any error (which does not reach the caller).
int32_t build_store_dup(uint32_t store_no, uint16_t node) {
    Store* s = get_store(store_no);
    if (!s || node < 1 || node > 64) return 0;
    bool locked = false, alloc_locked = false;
    try {
        locked = lock(store_lock_id(store_no), LOCK_X, DUP_LOCK_MS) != LOCK_REFUSED;
        if (locked) alloc_locked = lock(alloc_lock_id(store_no), LOCK_X, DUP_LOCK_MS) != LOCK_REFUSED;
    } catch (const LMEx1&) {
    }
    if (!locked || !alloc_locked) {
        reg_sys_trace("REPGSTO", "build store dup(sto_no:%d) lock timeout", (int)store_no);
        if (alloc_locked) unlock(alloc_lock_id(store_no), LOCK_X);
        if (locked) unlock(store_lock_id(store_no), LOCK_X);
        return 0;
    }
    RpcPipe* p = nullptr;
    int32_t built = 0;
    try {
        p = rpc_begin(node, RPC_OP_BUILD_STORE_DUP);
        rpc_send(p, s, (int)sizeof(Store));
        rpc_flush(p);
        int32_t answer = 0;
        rpc_read(p, &answer, 4);
        if (answer > 0) {
            send_store(p, s);
            __atomic_or_fetch(&s->dup_mask, 1ull << (node - 1), __ATOMIC_RELAXED);
            built = 1;
        }
        rpc_stop(p);
        p = nullptr;
    } catch (const LMEx&) {
        if (p) rpc_abort(p);
        if (Thd* t = curr_thd()) FreeAllRs(t);
        built = 0;
    }
    unlock(alloc_lock_id(store_no), LOCK_X);
    unlock(store_lock_id(store_no), LOCK_X);
    return built;
}
