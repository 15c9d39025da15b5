// Store control (op 3) and block image (op 4): the two ops that ship whole
// pieces of a store, used where many blocks are built at once (the upper
// levels of an index let after a bulk build, a format conversion, an index
// built over the remote pipe): each block goes as an image and the store's
// control record follows. Neither is transactional: no identity, no
// acknowledgement. A duplicate node takes the block images (into its
// duplicate of the global store) and drops the control record, which names
// a copy's own store.
//
// The receivers overwrite only a store of the message's global store that
// is not this store's major copy (a slot since reused by another global
// store, or a copy that became the major, is left alone), and an image only
// when it is exactly one block long: anything else marks the copy broken.
#include <cstring>

#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "cluster/sync/dsync.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/test_hooks.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/ext.h"
#include "storage/space.h"
#include "storage/store.h"

namespace {

// The local copy a store-control or block message names, or null when
// there is none to change.
Store* copy_of(MsgSync* m) {
    if (m->targ_sto == 0) return nullptr;
    Store* s = get_store(m->targ_sto);
    if (!s || s->space_id == 0 || s->gsto_no != m->gsto_no) return nullptr;
    if (store_state(s) == COPY_MAJOR) return nullptr;
    return s;
}

// The store a block image goes to: the copy it names, or for a message to a
// duplicate node (target 0) this node's duplicate of the global store, so
// that a duplicate follows the pages a let change ships whole.
Store* image_store(MsgSync* m) {
    if (m->targ_sto) return copy_of(m);
    GStore g;
    if (!cache_get_gstore(m->gsto_no, g) || !g.dup_store_no) return nullptr;
    Store* s = get_store(g.dup_store_no);
    if (!s || s->space_id == 0 || s->gsto_no != m->gsto_no || store_state(s) != COPY_COPY) return nullptr;
    return s;
}

}  // namespace

void sync_store_ctl(Store* s) {
    SyncWriter w(s, SYNC_OP_STORE_CTL, false, false);
    if (!w.sending()) return;
    w.i2(s->root_blk_no);
    w.i2(s->hot_blk_no);
    w.i4(s->row_num);
    w.i4(s->del_num);
    w.u8(s->lsn);
    w.post();
}

void sync_send_block(Store* s, int16_t page, Block* image, bool log, bool ack) {
    SyncWriter w(s, SYNC_OP_BLOCK_DATA, false, ack, true);  // a duplicate takes it too
    if (!w.sending()) return;
    w.i2(page);
    w.u1(log ? 1 : 0);
    w.u2((uint16_t)g_blk_size);
    w.bytes(image, (uint32_t)g_blk_size);
    w.post();
}

void sync_block_data(Store* s, int16_t page, Block* image, bool log) { sync_send_block(s, page, image, log, false); }

void _sync_store_ctl(MsgSync* m, uint32_t len) {
    SyncReader in(m, len);
    int16_t root = in.i2();
    int16_t hot = in.i2();
    int32_t rows = in.i4();
    int32_t dels = in.i4();
    uint64_t lsn = in.u8();
    Store* s = copy_of(m);
    if (!s) return;
#if LM_TEST_HOOKS
    bool fresh = s->hot_blk_no <= 0 && hot > 0;
#endif
    s->root_blk_no = root;
    s->hot_blk_no = hot;
    s->row_num = rows;
    s->del_num = dels;
    s->lsn = lsn;
    save_store_ctl(s, true, false);
#if LM_TEST_HOOKS
    // Test hook: once a copy that had no pages takes a count of pages (a
    // fresh let's bulk build opening on its major), the line waits before
    // the pages that follow it here, as a slow line would: the copy's
    // control then names pages it does not hold yet.
    if (fresh) test_hook_pause("LM_TEST_COPY_CTL_PAUSE", 60);
#endif
}

void _sync_block_data(MsgSync* m, uint32_t len) {
    SyncReader in(m, len);
    int16_t blk = in.i2();
    uint8_t redo = in.u1();
    Store* s = image_store(m);
    if (!s) {
        sync_ack(m);
        return;
    }
    if (store_is_tmp(s)) redo = 0;  // a duplicate is temporary: never logged
    uint16_t n = in.u2();
    // A block image is exactly one block: a shorter or longer one would be
    // installed cut or read past, so the copy takes the error path.
    if (n != (uint32_t)g_blk_size || blk < 0 || blk >= blocks_per_chunk()) lm_raise(7, ERR_DATA_FORMAT);
    const uint8_t* image = in.bytes(n);
    Buffer* buf = lock_space_buff(s->space_id, s->chunk_no * blocks_per_chunk() + blk, LOCK_X, LBF_NO_CRC);
    if (!buf) {
        if (report_store_error) report_store_error(s, blk);
        lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)s->store_no, (int)blk);
    }
    // The rows' transaction marks are those of the sending node: reset in
    // the installed image, which is also what the redo record keeps.
    memcpy(buf->frame, image, (size_t)g_blk_size);
    reset_rows_trans(s, blk, buf->frame);
    if (redo == 1) buf->redo_pos = xlog_reg_copy_blk(s->store_no, blk, (Block*)buf->frame);
    unlock_buff(buf, 1, true);
    if (s->hot_blk_no < blk) {
        s->hot_blk_no = blk;
        save_store_ctl(s, !store_is_tmp(s), false);
    }
    sync_ack(m);
}
