// Shared insides of the store files: redo record building, node facts of
// the cluster table, lock ids, and the declarations of services whose
// owners are not built yet (weak, so every program links; the owner's
// definition wins when linked). Multi-node paths are declared with their
// owners' names; a single node never reaches them.
#pragma once

#include <cstdint>
#include <cstring>

#include "cluster/clu_config.h"
#include "runtime/adaptive_mutex.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "storage/ext.h"
#include "storage/store.h"

// ---- traces ----
extern int64_t g_trace_print;
inline bool trace_stores() { return g_trace_print & 4; }

// ---- redo records: a 16-byte header (type at 0) then the body ----
struct RedoRec {
    uint8_t bytes[304];
    explicit RedoRec(uint16_t type) {
        memset(bytes, 0, sizeof bytes);
        memcpy(bytes, &type, 2);
    }
    void put(int off, const void* p, int n) { memcpy(bytes + off, p, n); }
    uint64_t reg(int len) { return redo_register(bytes, len); }
};
// A Store image as logged: dup_mask zero unless keep_dup.
inline void put_store_img(RedoRec& r, int off, const Store* s, bool keep_dup) {
    r.put(off, s, 80);
    if (!keep_dup) memset(r.bytes + off + 64, 0, 8);
}

// A call that another node must answer (the master of a global store's
// group is another node) needs the remote-call layer; until it is linked the
// operation is refused rather than skipped, which would leave the master
// without the change.
template <class F>
inline void need_remote(F* fn) {
    if (!fn) lm_raise(3, ERR_NO_SUPPORT);
}

// ---- node facts ----
inline bool node_alive(int32_t nid) {
    return nid >= 1 && nid <= max_node_num && clu_nodes && clu_nodes[nid - 1].state == NODE_ALIVE;
}
inline int32_t grp_active_master(int32_t group) {
    if (!masters || group < 1 || group > master_grp_num) return 0;
    return active_master(group - 1);
}
inline bool my_roles(uint32_t bits) { return clu_nodes && (clu_nodes[my_node_id - 1].roles & bits) == bits; }
inline bool has_partner() { return mirror_nid > 0 && node_alive(mirror_nid); }

// Lock-manager ids.
inline uint64_t gsto_lock_id(uint32_t n) { return 0x5000000000000000ull | n; }
inline uint64_t store_lock_id(uint32_t n) { return 0x6000000000000000ull | n; }
inline uint64_t group_lock_id(int32_t g) { return 0xB000000000000000ull | (uint32_t)g; }
enum { LK_S = 1, LK_X = 2, LK_IX = 4 };
inline void take_lock(uint64_t id, int32_t mode) { lock(id, mode, -1); }
inline bool try_lock(uint64_t id, int32_t mode, int32_t ms) { return lock(id, mode, ms) != 0; }
inline void drop_lock(uint64_t id, int32_t mode) { unlock(id, mode); }

// A lock-manager lock taken without a time-out and held until the scope ends.
struct HeldLock {
    uint64_t id;
    int32_t mode;
    HeldLock(uint64_t i, int32_t m) : id(i), mode(m) { take_lock(id, mode); }
    ~HeldLock() { drop_lock(id, mode); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
};

// The lock of local store store_no held in one mode until the scope ends
// or drop(); take() takes it again in another mode.
struct StoreLock {
    uint64_t id;
    int32_t mode = 0;
    StoreLock(uint32_t store_no, int32_t m) : id(store_lock_id(store_no)) { take(m); }
    void take(int32_t m) {
        take_lock(id, m);
        mode = m;
    }
    void drop() {
        if (mode) drop_lock(id, mode);
        mode = 0;
    }
    ~StoreLock() { drop(); }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
};

// A mutex held until the scope ends or release() (null: nothing held).
struct SpinGuard {
    pthread_mutex_t* m;
    explicit SpinGuard(pthread_mutex_t* mm) : m(mm) {
        if (m) lock_spinning(m);
    }
    ~SpinGuard() { release(); }
    void release() {
        if (m) pthread_mutex_unlock(m);
        m = nullptr;
    }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;
};

// Mutex of the local system space (store lists and creation).
void sys_space_lock();
void sys_space_unlock();
extern pthread_mutex_t store_tab_spin;
// Publishes batch b (allocated zeroed) when absent; store_tab_spin held by caller.
Store* store_batch_get(int32_t b);
// Counters of a copy-state change.
void count_state(int st, int delta);
// Locks block 0 of the store's chunk as new, zeroes it (lsn in bytes 0-7
// when given) and releases it; a store-error report and 329 when it cannot be had.
void zero_first_blk(Store* s, uint64_t lsn);
// Whether the cache page holding record index idx of group g exists.
bool gstore_page_exists(int32_t g, uint32_t idx);
// Writes the whole gstore record of the cache (used by replay and the master).
void gstore_cache_put(const GStore& g, bool check_lsn, bool keep_dup_no);

// ---- services of owners not built yet ----
inline uint32_t curr_chk_no() { return max_chk_no; }
LM_SEAM void free_ov_blks(unsigned store_no, short block);

// Multi-node calls (rfc_, rnt_) are the node transport's: cluster/rfc.h.
// Partner-master calls: skipped without a live partner, as their owner would.
inline bool partner_call() { return has_partner(); }

// Task 18: frees the overflow chains of freed stores (an OvChains record).
void run_free_ov(void* data);

// Cluster facts not in the node table yet (0 on a single node).
LM_SEAM extern int32_t cluster_fault_level;
inline int32_t clu_fault_level() { return &cluster_fault_level ? cluster_fault_level : 0; }
// Storage zones (catalog) and store shipping (remote pipe): not built yet.
LM_SEAM int32_t build_store_dup(uint32_t store_no, uint16_t node);
// Copies local store store_no to node's store targ_store (0: a new one
// there): the target's store number, 0 on failure; sent tells whether
// blocks were shipped (the remote pipe's store shipping).
LM_SEAM uint32_t replicate_store(uint32_t store_no, uint16_t node, uint32_t targ_store, bool& sent);

// The store and block of an undo item's row address (at addr_off in the
// item), locked X; null when the store is missing or dropped.
Buffer* heap_undo_blk(const uint8_t* item, int addr_off, Store*& s, int16_t& block, int16_t& slot);
// True when the row the undo item names lies in a temporary store that is
// gone: nothing is left to undo. A temporary store does not outlive the
// process, so until the services run (a restart's repair) every temporary
// number is treated so (it may name a store made since, such as a temporary
// overflow store); at run time a dropped temporary store took its rows with
// it.
bool tmp_undo_gone(const uint8_t* item, int addr_off);

struct GStoreTab* new_gstore_tab();
void free_gstore_tab(struct GStoreTab* t);
extern pthread_mutex_t nid_sel_spin;
extern pthread_mutex_t dup_task_spin;
