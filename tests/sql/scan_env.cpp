/*
 * Swaps the global visibility model and undo reader for ones answering from the visible set and
 * the redo log. The old ones are saved for close to put back, so open and close must alternate: a
 * second open would save these hooks as the originals. Between them, as switches the id on the
 * shared ctl.
 */
#include "tests/sql/scan_env.h"

#include <cstdlib>
#include <cstring>

#include "memory/memctx.h"
#include "runtime/thd.h"
#include "storage/heap.h"
#include "storage/store.h"
#include "tests/storage/store_env.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

namespace scan_env {

std::set<uint64_t> visible;
bool lose_undo;
TransCtl* ctl;

namespace {

TxModel model;
const TxModel* saved_model;
void* (*saved_reader)(int, uint64_t&);

bool vis(uint64_t t) { return visible.count(t) > 0; }
bool never_active(uint64_t) { return false; }

// Matches only a record's exact start; a then moves past the body plus 4 bytes, so 20 bytes at 100
// leave it at 124. On a miss a is unchanged.
void* read_logged(int, uint64_t& a) {
    if (lose_undo) return nullptr;
    for (auto& r : st::redo_log)
        if (r.pos == a) {
            void* p = mc_alloc(curr_mem(), (uint32_t)r.body.size());
            memcpy(p, r.body.data(), r.body.size());
            a += r.body.size() + 4;
            return p;
        }
    return nullptr;
}

}  // namespace

void open() {
    se::open_db();
    ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
    ctl->ctl_id = 1;
    ctl->cmd_undo_pos = -1;
    ctl->iso_level = 1;
    init_link_mem(&ctl->mem, false, g_mem);
    curr_thd()->curr_trans = ctl;
    curr_thd()->work_area_size = 0;
    saved_model = tx_model;
    model = {};
    model.is_visible_trans = vis;
    model.is_active_trans_g = never_active;
    tx_model = &model;
    saved_reader = undo_redo_read;
    undo_redo_read = read_logged;
    lose_undo = false;
    init_ov_mgr();
    visible = {10};
}

void close() {
    undo_redo_read = saved_reader;
    tx_model = saved_model;
    curr_thd()->curr_trans = nullptr;
    // The list head lies inside ctl, so this must precede the free.
    reset_link_mem(&ctl->mem.head);
    free(ctl);
    ctl = nullptr;
    se::close_db();
}

void as(uint64_t tid) {
    ctl->l_tid = tid;
    ctl->cmd_undo_pos = -1;
}

Store* local(uint32_t gsto) {
    uint16_t node;
    uint32_t sto, split;
    get_major_info(gsto, node, sto, split);
    return get_store(sto);
}

}  // namespace scan_env
