// Store control (op 3) and block image (op 4): the two ops that ship whole
// pieces of a store, used where many blocks are built at once (the upper
// levels of an index let after a bulk build, a format conversion, an index
// built over the remote pipe): each block goes as an image and the store's
// control record follows. Neither is transactional: no identity, no
// acknowledgement. A duplicate node takes the block images (into its
// duplicate of the global store) and drops the control record, which names
// a copy's own store.
//
// A bulk build's last control (sync_store_ctl_whole) is the one exception:
// each copy acknowledges it to the build's own wait (SyncCopyWait), which
// the build waits for before it answers. The pages before it are not
// acknowledged and its store control opening the build carries no build
// marker, so nothing on a copy's node tells a copy part way through a
// build from a whole one; without the wait an index build's commit, or a
// split's new let records, reached a reader of that copy (a committed read
// of this node's copies, enable_read_copy2) before the copy's pages: rows
// missing, or a damaged page (3032).
//
// The receivers overwrite only a store of the message's global store that
// is not this store's major copy (a slot since reused by another global
// store, or a copy that became the major, is left alone), and an image only
// when it is exactly one block long: anything else marks the copy broken.
#include <cstring>

#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "cluster/rfc.h"
#include "cluster/sync/dsync.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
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

namespace {

void put_store_ctl(SyncWriter& w, const Store* s) {
    w.i2(s->root_blk_no);
    w.i2(s->hot_blk_no);
    w.i4(s->row_num);
    w.i4(s->del_num);
    w.u8(s->lsn);
}

}  // namespace

void sync_store_ctl(Store* s) {
    SyncWriter w(s, SYNC_OP_STORE_CTL, false, false);
    if (!w.sending()) return;
    put_store_ctl(w, s);
    w.post();
}

void sync_store_ctl_whole(Store* s) {
    // A silent node ends the wait once it is declared dead (its copy is
    // repaired on its return); a node alive is waited for as a commit waits
    // for its copies, as long as its line takes to reach the control, up to
    // a minute (or the death delay when that is longer) for a line stuck.
    const int64_t dead_ms = (int64_t)node_dead_delay * 2000;
    const int64_t ms = dead_ms > 60000 ? dead_ms : 60000;
    SyncCopyWait wait;
    {
        SyncWriter w(s, SYNC_OP_STORE_CTL, false, false);
        if (!w.sending()) return;
        w.ack_to_wait(wait.token());
        for (int i = 0; i < w.targets(); i++) wait.ask(w.target(i));
        put_store_ctl(w, s);
        w.post();
    }
    // The control may be gathered with other small messages: it leaves now.
    udp_flush_batched();
    const uint64_t left = wait.wait(ms);
    if (!left) return;
    for (uint16_t n = 1; n <= 64; n++)
        if (left & (1ull << (n - 1)))
            reg_sys_trace("SYNC_WAIT", "copy of gstore %u on node %d did not apply its build in %ld ms", s->gsto_no,
                          (int)n, (long)ms);
    lm_raise(3, ERR_NODE_FAILED);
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
    if (!s) {
        // No copy here to be read: a build's wait has nothing to wait for.
        sync_ack(m);
        return;
    }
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
    sync_ack(m);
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
