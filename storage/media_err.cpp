// Media errors: taking a tablespace, or the store that owns a failing block,
// out of service. Runs on the system maintenance thread; raises nothing.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "cluster/rfc.h"
#include "storage/ext.h"
#include "storage/space.h"
#include "storage/store.h"

// Fetches the space and, when flag is set, marks it failed; null when the id
// is out of range, the space is absent, or (flag) it was already marked.
static Tablespace* fetch_space(int32_t space, bool flag) {
    if (space < 1 || space > 1023) return nullptr;
    pthread_mutex_lock(&space_cata_lock);
    Tablespace* ts = all_spaces[space];
    if (ts && flag) {
        if (ts->media_error)
            ts = nullptr;
        else
            ts->media_error = 1;
    }
    pthread_mutex_unlock(&space_cata_lock);
    return ts;
}

static inline bool is_sys_kind(int32_t k) { return k == SPACE_GSYS || k == SPACE_LSYS || k == SPACE_USYS; }

static void mark_store_failed(Store* s) {
    s->store_flags |= STO_STA;
    s->mirror_flags |= MIR_MEDIA_ERROR;
    try {
        save_store_ctl(s, true, false);
    } catch (LMEx&) {
        // The mark stays in memory; the control block could not be written.
        reg_sys_trace("MEDIA_ERR", "save store %u failed", s->store_no);
    }
}

static inline bool store_failed(const Store* s) {
    return (s->store_flags & STO_STA) == STO_STA || (s->mirror_flags & MIR_MEDIA_ERROR);
}

// Calls fn for every store control of this node.
template <typename F>
static void for_each_store(F fn) {
    for (int b = 0; b < store_batch_num; b++) {
        Store* batch = store_batch_tab[b];
        if (!batch) continue;
        for (int i = 0; i < 65536; i++)
            if (batch[i].space_id) fn(&batch[i]);
    }
}

// Marks every store of a space failed, then saves and checkpoints.
static void fail_space_stores(int32_t space) {
    ctl_save();
    for_each_store([&](Store* s) {
        if (s->space_id != space) return;
        mark_store_failed(s);
        // Copies of global stores: their masters learn that this one is lost.
        if (s->gsto_no) rnt_invalid_copy((int32_t)s->gsto_no, my_node_id, (int32_t)s->store_no);
    });
    checkpoint_now();
}

void on_space_error_batch(int32_t space, int32_t blk) {
    (void)blk;
    Tablespace* ts = fetch_space(space, true);
    if (!ts) return;
    reg_sys_trace("MEDIA_ERR", "%s media error.", ts->name);
    if (cluster_node_num() <= 1 || is_sys_kind(ts->kind)) {
        reg_sys_event("MEDIA_ERR", "SYSTEM", "", "%s media error.", ts->name);
        sys_exit(3);
    }
    fail_space_stores(space);
}

void on_block_error(int32_t space, int32_t blk) {
    Tablespace* ts = fetch_space(space, false);
    if (!ts) return;
    reg_sys_trace("MEDIA_ERR", "space %s,blk:%d media error.", ts->name, blk);
    if (ts->kind == SPACE_GSYS || ts->kind == SPACE_LSYS) {
        reg_sys_event("MEDIA_ERR", "SYSTEM", "", "space %s,blk:%d media error.", ts->name, blk);
        sys_exit(3);
    }
    int32_t chunk = blk / blocks_per_chunk();
    Store* hit = nullptr;
    for_each_store([&](Store* s) {
        if (!hit && s->space_id == space && s->chunk_no == chunk && !store_failed(s)) hit = s;
    });
    if (!hit) return;
    reg_sys_trace("MEDIA_ERR", "space %s,blk:%d store(%d,%d,%d)media error.", ts->name, blk, (int)hit->gsto_no,
                  (int)hit->store_no, chunk);
    if (!hit->gsto_no) {
        on_space_error_batch(space, blk);
        return;
    }
    mark_store_failed(hit);
    // The active master of the store's group is told (fire and forget).
    rnt_invalid_copy((int32_t)hit->gsto_no, my_node_id, (int32_t)hit->store_no);
}

void on_space_error(int32_t space, int32_t blk) {
    (void)blk;
    Tablespace* ts = fetch_space(space, true);
    if (!ts) return;
    reg_sys_trace("MEDIA_ERR", "%s media error.", ts->name);
    if (ts->kind == SPACE_GSYS || ts->kind == SPACE_LSYS) {
        reg_sys_event("MEDIA_ERR", "SYSTEM", "", "%s media error.", ts->name);
        sys_exit(3);
    }
    fail_space_stores(space);
}
