// The transaction model table and the local-timestamp model: ids from the
// control file's counter, snapshots as copies of the active-id bitmap,
// commit by redo record, visibility by bitmap and snapshot.
//
// Invariants:
//   1. Ids are given in increasing order under trans_act_lock and never
//      twice, across restarts too (the boot moves the counter ahead).
//   2. A transaction that has changed nothing (no_begin_rec) writes no redo
//      and holds no lock on its own id.
//   3. Locks are released only after the commit record is registered (and,
//      with strict commit, on disk).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/ctl.h"
#include "cluster/clu_config.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "transaction/rtrans.h"
#include "transaction/lock.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "transaction/gts.h"
#include "session/dbc.h"
#include "catalog/temp_table.h"
#include "transaction/undo.h"
#include "capture/modi.h"

void trans_hash_link(TransCtl* ctl);
void trans_hash_unlink(TransCtl* ctl);
bool trans_hash_has(uint64_t tid);


const TxModel* tx_model;

enum { WRAP_GAP = 0x100000, MASK_IDS = 1 << 23 };


static inline bool mask_bit(uint64_t id) { return act_trans_masks[(id >> 3) % ACT_MASK_BYTES] & (1u << (id & 7)); }
static inline void set_mask_bit(uint64_t id) { act_trans_masks[(id >> 3) % ACT_MASK_BYTES] |= (uint8_t)(1u << (id & 7)); }
static inline void clear_mask_bit(uint64_t id) {
    act_trans_masks[(id >> 3) % ACT_MASK_BYTES] &= (uint8_t)~(1u << (id & 7));
}

void take_own_lock_and_begin(TransCtl* ctl) {
    ctl->no_begin_rec = 0;
    lock_own_id(trans_lock_id(ctl->l_tid));
    redo_reg_begin_trans(ctl);
}

// ---- local-timestamp operations ----------------------------------------------

// A snapshot of this model is one node's bitmap: a transaction that reads on
// several nodes would read a state of each of them, not one state. On a
// cluster of more than one node the snapshot levels are refused here, before
// the transaction takes anything; the global-timestamp model holds them.
static void refuse_snapshot_across_nodes(const TransCtl* ctl) {
    if (ctl->iso_level < 2 || ctl->is_proxy || clu_node_num <= 1) return;
    static bool told;
    if (!__atomic_exchange_n(&told, true, __ATOMIC_SEQ_CST))
        reg_sys_event("TRANS", "SYSTEM", "",
                      "REPEATABLE READ and SERIALIZABLE are refused: on a cluster of more than one node they need "
                      "transaction_model 2 (or 0, chosen at start)");
    lm_raise(3, ERR_NO_SUPPORT);
}

static void lts_init_trans(TransCtl* ctl, bool read_only) {
    refuse_snapshot_across_nodes(ctl);
    uint64_t id;
    pthread_mutex_lock(&trans_act_lock.m);
    id = g_ctl_var.next_tid;
    __atomic_store_n(&g_ctl_var.next_tid, id + 1, __ATOMIC_SEQ_CST);
    if (min_act_trans_id == 0) {
        min_act_trans_id = id;
    } else if (id - min_act_trans_id > WRAP_GAP && mask_bit(id)) {
        uint64_t prev = id;
        while (mask_bit(id)) id++;
        __atomic_store_n(&g_ctl_var.next_tid, id + 1, __ATOMIC_SEQ_CST);
        reg_sys_trace("TRANS_WRAP", "the active trans bitmap is wrapped prev trans:%ld curr trans:%ld skip num:%ld",
                      (long)prev, (long)id, (long)(id - prev));
    }
    set_mask_bit(id);
    ctl->l_tid = id;
    ctl->begin_xpos = (int64_t)xlog_put_pos;
    xlist_insert_after(&active_trans_list, &ctl->list_link);
    uint64_t low = min_act_trans_id;
    act_trans_num++;
    rm_snapshot_taken(ctl);
    pthread_mutex_unlock(&trans_act_lock.m);
    trans_hash_link(ctl);

    if (ctl->snap_bits && ctl->snap_bits != ctl->snap_inline) mc_free(ctl->snap_bits);
    ctl->snap_bits = nullptr;
    ctl->snap_len = 0;
    if (ctl->iso_level != 1) {
        uint64_t start = low & ~7ull;
        uint32_t len = (uint32_t)((id - start) >> 3) + 2;
        if (len > ACT_MASK_BYTES) len = ACT_MASK_BYTES;
        uint8_t* bits = len <= sizeof ctl->snap_inline ? ctl->snap_inline : (uint8_t*)mc_alloc(&ctl->mem.head, len);
        uint32_t from = (uint32_t)((start >> 3) % ACT_MASK_BYTES);
        for (uint32_t i = 0; i < len; i++) bits[i] = act_trans_masks[(from + i) % ACT_MASK_BYTES];
        ctl->snap_bits = bits;
        ctl->snap_len = len;
        ctl->snap_low = start;
    } else {
        ctl->snap_low = low;
    }
    ctl->snap_high = id;
    if (!ctl->is_proxy && (ctl->r_nid == (uint16_t)my_node_id || ctl->r_nid == 0)) ctl->r_tid = id;
    ctl->active = 1;
    ctl->cmd_undo_pos = -1;
    ctl->no_begin_rec = ctl->cmd_read_only = read_only;
    ctl->start_t = ctl->last_cmd_t = sys_time ? sys_time : (int64_t)time(nullptr);
    ctl->savepoint_level = 0;
    ctl->savepoints = nullptr;
    ctl->row_nums_undoing = 0;
    if (!read_only) take_own_lock_and_begin(ctl);
}

static void lts_inactive_trans(TransCtl* ctl) {
    trans_hash_unlink(ctl);
    pthread_mutex_lock(&trans_act_lock.m);
    clear_mask_bit(ctl->l_tid);
    if (ctl->list_link.next) xlist_remove(&ctl->list_link);
    if (ctl->l_tid == min_act_trans_id) {
        if (xlist_empty(&active_trans_list)) {
            min_act_trans_id = g_ctl_var.next_tid;
            act_trans_num = 1;
        } else {
            min_act_trans_id = XLIST_ENTRY(active_trans_list.prev, TransCtl, list_link)->l_tid;
        }
    }
    ctl->active = 0;
    act_trans_num--;
    rm_trans_ended(ctl);
    pthread_mutex_unlock(&trans_act_lock.m);
    // Its rows are visible now: the counters it moved count them.
    row_nums_landed(ctl);
}

// Empties the running session's ON COMMIT DELETE ROWS tables. Their cut is
// not part of the transaction (temporary stores are never logged); a cut
// that fails is traced and leaves the commit or rollback to finish.
static void end_temp_tables(TransCtl* ctl) {
    if (!truncate_trans_temp_tables) return;  // harmless: without the catalog no temporary table exists
    Thd* thd = curr_thd();
    if (!thd || !thd->dbc) return;
    try {
        truncate_trans_temp_tables(thd->dbc, ctl);
    } catch (LMEx& e) {
        reg_sys_trace("TRANS", "emptying the temporary tables at transaction end raised %d", e.idx);
        clear_thd_error();
    }
}

static bool strict_commit_of(Thd* thd) {
    if (!thd || !thd->dbc) return false;
    // Without the session layer (storage test programs) the parameter decides.
    return dbc_strict_commit ? dbc_strict_commit(thd->dbc) : strictly_commit;
}

// Steps of a commit shared by the models, up to the commit record: the
// replica wait, the deferred checks (a failure undoes the transaction, ends
// it and reaches the committer), the change-capture notice, the command and
// commit callbacks, the row counts, the temporary tables and the change-log
// acknowledgements. Returns whether the commit is strict.
static void run_precommit(TransCtl* ctl) {
    if (!ctl->on_precommit_list) return;
    try {
        do_all_on_precommit(ctl);
    } catch (LMEx&) {
        tx_model->rollback_trans(ctl);
        tx_model->commit_trans(ctl);
        throw;
    }
}

bool tm_commit_prologue(TransCtl* ctl) {
    if (wait_sync_finish(ctl) != 0) lm_raise(3, ERR_NODE_FAIL);
    run_precommit(ctl);
    bool strict = strict_commit_of(curr_thd());
    // Stubs exist only where the capture layer made them.
    if (ctl->modify_stubs && send_modify_ctls) send_modify_ctls(ctl, 2, 0);
    do_all_on_cmd_ok(ctl);
    // The command's callbacks may write rows of the transaction (the audit
    // trail's, bulk-loaded): the flushes those loads registered run before
    // the commit record too, or the rows would outlive a kill only if a
    // checkpoint came first.
    run_precommit(ctl);
    do_all_on_commit(ctl);
    // The counts of a transaction that writes a commit record go with it
    // (tm_commit_record): a commit refused after the prologue (a kill that
    // claimed the transaction first) leaves them to the rollback that ends
    // it, which counts its inserted rows as deleted ones.
    if (!row_nums_defer(ctl)) row_nums_commit(ctl);
    end_temp_tables(ctl);
    // The change-log nodes acknowledge the commit control (on one node at
    // once, from the remote-transaction line) before the commit is written.
    if (ctl->modify_stubs) wait_modify_finish(ctl);
    return strict;
}

// The commit record (unless the transaction changed nothing) and the end of
// its undo log.
void tm_commit_record(TransCtl* ctl, bool strict) {
    if (!ctl->no_begin_rec) {
        // With undo held, the head stops naming the transaction after the
        // commit record; a strict commit waits once, for both.
        bool held = ctl->undo && undo_held && undo_held(ctl);
        // The counts the prologue left, before the commit record.
        if (ctl->row_nums) row_nums_commit(ctl);
        if (held && undo_commit_and_end) {
            // One registration for the commit record and the head's reset.
            undo_commit_and_end(ctl, strict);
            return;
        }
        xlog_reg_trans_commit(ctl, strict && !held);
        if (held) undo_end_trans(ctl, strict);
    } else if (ctl->undo && undo_end_trans) {
        undo_end_trans(ctl, false);
    }
}

void tm_commit_hold(TransCtl* ctl, bool proxy) {
#if LM_TEST_HOOKS
    static const char* path = getenv("LM_TEST_COMMIT_HOLD");
    if (!path || ctl->no_begin_rec) return;
    struct stat st;
    if (stat(path, &st) != 0 || (test_hook_word("LM_TEST_COMMIT_HOLD") == "proxy") != proxy) return;
    char held[1100];
    snprintf(held, sizeof held, "%s.held", path);
    FILE* f = fopen(held, "w");
    if (f) fclose(f);
    for (int i = 0; i < 6000 && stat(path, &st) == 0; i++) usleep(10 * 1000);
    unlink(held);
#else
    (void)ctl;
    (void)proxy;
#endif
}

void tm_commit_idle(TransCtl* ctl) {
    ctl->on_commit_list = ctl->on_abort_list = nullptr;
    ctl->on_precommit_list = ctl->on_idx_commit_list = ctl->on_visible_list = nullptr;
    ctl->curr_cid = 0;
}

static void lts_commit_trans(TransCtl* ctl) {
    if (!ctl->active) {
        tm_commit_idle(ctl);
        return;
    }
    bool strict = tm_commit_prologue(ctl);
    // The proxies commit beside the root's record; the locks stay until
    // every live one has acknowledged (a proxy whose node died is counted
    // by the node-death step).
    bool remote = ctl->rstubs != nullptr;
    // A kill that claimed the transaction first ends it (rolled back) before
    // any proxy commits; once the commit is posted no kill undoes it.
    if (!mark_commit_posted(ctl)) lm_raise(4, ERR_ABORT);
    if (remote) send_rtrans_ctls(ctl, RTRANS_COMMIT, strict);
    tm_commit_record(ctl, strict);
    int32_t remote_err = 0;
    if (remote) {
        wait_rtrans_acks(ctl);
        remote_err = ctl->rtrans_err;
        drop_rtrans_stubs(ctl);
    }
    tm_commit_hold(ctl, false);
    // Under the transaction's locks still, so that no one meets the entries
    // half deleted.
    do_all_on_idx_commit(ctl);
    tx_model->inactive_trans(ctl);
    do_all_on_visible(ctl);
    free_trans_locks(ctl);
    reset_trans_ctl(ctl);
    // A proxy whose commit failed after it left its node's table was rolled
    // back there: the transaction is ended, but its commit is not whole.
    if (remote_err) lm_raise(3, remote_err);
}

static bool lts_is_active_trans_g(uint64_t id) {
    if (!mask_bit(id)) return false;
    return trans_hash_has(id);
}

static bool snap_bit(TransCtl* ctl, uint64_t id) {
    uint64_t off = id - ctl->snap_low;
    if ((off >> 3) >= ctl->snap_len) return false;
    return ctl->snap_bits[off >> 3] & (1u << (off & 7));
}

static bool lts_is_active_trans(uint64_t id) {
    TransCtl* ctl = curr_trans();
    if (!ctl || ctl->iso_level == 1) return lts_is_active_trans_g(id);
    if (id < ctl->snap_low) return false;
    if (id > ctl->snap_high) return true;
    if (!ctl->snap_bits) return false;
    return snap_bit(ctl, id);
}

static bool lts_is_visible_trans(uint64_t id) {
    TransCtl* ctl = curr_trans();
    if (ctl && id == ctl->l_tid && ctl->active) return true;
    if (!ctl || ctl->iso_level == 1) return !lts_is_active_trans_g(id);
    if (id < ctl->snap_low) return true;
    if (id > ctl->snap_high) return false;
    if (!ctl->snap_bits) return true;
    return !snap_bit(ctl, id);
}

// ---- operations common to the models -----------------------------------------

void tm_begin_trans(bool read_only) {
    while (!new_trans_enabled()) usleep(1000);
    Thd* thd = curr_thd();
    TransCtl* ctl = thd->curr_trans ? thd->curr_trans : thd_own_trans(thd);
    if (ctl->active) {
        if (ctl->no_begin_rec && !read_only) take_own_lock_and_begin(ctl);
        return;
    }
    tx_model->init_trans(ctl, ctl->iso_level <= 1 ? read_only : false);
    if (ctl->iso_level == 0) ctl->read_only = 1;
    ctl->implicit = 1;
}

void tm_begin_command(bool read_only) {
    Thd* thd = curr_thd();
    TransCtl* ctl = thd->curr_trans ? thd->curr_trans : thd_own_trans(thd);
    if (!ctl->active) {
        tx_model->begin_trans(read_only);
        if (!read_only && (ctl->iso_level == 0 || ctl->read_only)) lm_raise(3, ERR_RO_TRANS_CMD);
        ctl->in_command = 1;
        return;
    }
    if (ctl->iso_level <= 1) {
        ctl->cmd_read_only = read_only;
        if (ctl->iso_level == 0) {
            if (!read_only) lm_raise(3, ERR_RO_TRANS_CMD);
            ctl->last_cmd_t = sys_time;
            ctl->in_command = 1;
            return;
        }
    } else {
        ctl->cmd_read_only = 0;
        read_only = false;
    }
    if (ctl->read_only && !read_only) lm_raise(3, ERR_RO_TRANS_CMD);
    if (ctl->no_begin_rec && !read_only) take_own_lock_and_begin(ctl);
    ctl->last_cmd_t = sys_time;
    ctl->in_command = 1;
}

void tm_command_writes() {
    Thd* thd = curr_thd();
    TransCtl* ctl = thd->curr_trans ? thd->curr_trans : thd_own_trans(thd);
    if (!ctl) return;
    // The same refusal as a writing command's, before the first row is
    // touched: a function of a SELECT, a package's initialisation or a
    // logon trigger of a read-only session runs inside a read-only command.
    if (ctl->iso_level == 0 || ctl->read_only) lm_raise(3, ERR_RO_TRANS_CMD);
    if (!ctl->active) {
        tx_model->begin_command(false);  // no command begun yet: this one writes
        return;
    }
    // From here the command has written: its failure undoes it, and the
    // transaction takes its id lock and begin record (invariant 2), so that
    // its commit writes a commit record and its rollback undoes. A write
    // reads and locks the latest committed version: no statement clock.
    ctl->cmd_read_only = 0;
    gts_drop_stmt_clock(ctl);
    if (ctl->no_begin_rec) take_own_lock_and_begin(ctl);
}

void tm_end_command() {
    TransCtl* ctl = curr_trans();
    if (!ctl) return;
    if (wait_sync_finish(ctl) != 0) {
        tx_model->rollback_cmd(ctl->curr_cid);
        ctl->stub_node_dead = 0;
        lm_raise(3, ERR_NODE_FAIL);
    }
    do_all_on_cmd_ok(ctl);
    ctl->in_command = 0;
    // An implicit transaction of a session with AUTO_COMMIT on ends with
    // its command (the commit takes the command's row counts with it).
    if (trans_commits_with_command(ctl)) {
        tx_model->commit_trans(ctl);
        return;
    }
    row_nums_end_cmd(ctl);
}

bool trans_commits_with_command(TransCtl* ctl) {
    Thd* thd = curr_thd();
    // harmless when the session layer is absent: no thread then has a session.
    return thd && thd->dbc && ctl && ctl->implicit && dbc_auto_commit && dbc_auto_commit(thd->dbc);
}

void tm_rollback_cmd(uint32_t cid) {
    TransCtl* ctl = curr_trans();
    do_all_on_cmd_err();
    if (!ctl) return;
    if (ctl->active && !ctl->cmd_read_only) {
        wait_sync_finish(ctl);
        bool remote = ctl->rstubs != nullptr;
        if (remote) send_rtrans_ctls(ctl, RTRANS_ROLLBACK_CMD, (int)cid);
        if (ctl->modify_stubs && send_modify_ctls) send_modify_ctls(ctl, 7, (int)cid);
        // harmless: without the undo log no undo item was written either.
        if (undo_cmd) undo_cmd(ctl, cid);
        if (remote) wait_rtrans_acks(ctl);
    }
    if (cid == ctl->curr_cid) row_nums_undo_cmd(ctl);
}

void tm_rollback_trans(TransCtl* ctl) {
    if (!ctl->active) return;
    if (ctl->no_begin_rec) {
        // Nothing changed here; but proxies that wrote on other nodes must
        // be undone, or the commit that ends this rollback would commit them.
        if (ctl->rstubs) {
            wait_sync_finish(ctl);
            send_rtrans_ctls(ctl, RTRANS_ROLLBACK, 0);
            wait_rtrans_acks(ctl);
        }
        return;
    }
    wait_sync_finish(ctl);
    bool remote = ctl->rstubs != nullptr;
    if (remote) send_rtrans_ctls(ctl, RTRANS_ROLLBACK, 0);
    if (ctl->modify_stubs) {
        if (send_modify_ctls) send_modify_ctls(ctl, 5, 0);
        pthread_mutex_lock(trans_op_mutex(ctl));
        RStub* stubs = (RStub*)ctl->modify_stubs;
        ctl->modify_stubs = nullptr;
        ctl->modify_sent = ctl->modify_done = 0;
        pthread_mutex_unlock(trans_op_mutex(ctl));
        give_rstubs(stubs);
    }
    if (curr_trans() == ctl) do_all_on_cmd_err();
    TransCb* abort_list = ctl->on_abort_list;
    ctl->on_commit_list = ctl->on_abort_list = nullptr;
    ctl->on_precommit_list = ctl->on_idx_commit_list = ctl->on_visible_list = nullptr;
    for (TransCb* cb = abort_list; cb; cb = cb->next)
        if (cb->fn) cb->fn(cb->data, false);
    // Counted first: a failed undo must not leave the rows to the commit
    // that ends the transaction.
    row_nums_rollback(ctl);
    if (undo_trans) undo_trans(ctl);  // harmless: without the undo log no item was written
    end_temp_tables(ctl);
    ctl->modify_count = 0;
    ctl->stub_node_dead = 0;
    if (remote) wait_rtrans_acks(ctl);
}

void tm_abort_trans(TransCtl* ctl) {
    // An undo that fails still ends the transaction (what could be undone
    // is undone, the locks go); the first error then reaches the caller.
    bool failed = false;
    LMEx err = {};
    do {
        try {
            tx_model->rollback_trans(curr_trans() ? curr_trans() : ctl);
        } catch (LMEx& e) {
            if (!failed) err = e;
            failed = true;
        }
    } while (pop_autonomous_trans());
    tx_model->commit_trans(curr_trans() ? curr_trans() : ctl);
    if (failed) throw_ex(err.level, err.idx);
}

void tm_clean_trans(TransCtl* ctl) {
    free_trans_locks(ctl);
    if (ctl->active) tx_model->inactive_trans(ctl);
    reset_trans_ctl(ctl);
}

const TxModel tx_lts = {
    1,
    lts_init_trans,
    tm_begin_trans,
    lts_commit_trans,
    tm_rollback_trans,
    tm_abort_trans,
    tm_clean_trans,
    lts_inactive_trans,
    tm_begin_command,
    tm_end_command,
    tm_rollback_cmd,
    lts_is_active_trans_g,
    lts_is_active_trans,
    lts_is_visible_trans,
};

// transaction_model 0 (the default) chooses by the cluster the node starts
// in: the global-timestamp model on a cluster of more than one node, whose
// snapshots must hold across the nodes; the local-timestamp model alone.
void init_trans_model() {
    int32_t m = transaction_model;
    if (m == 0) m = clu_node_num > 1 ? 2 : 1;
    if (m == 1 || m == 2) {
        xlist_init(&main_trans_list);
        tx_model = m == 1 ? &tx_lts : &tx_gts;
        return;
    }
    const char* why = "transaction_model must be 0, 1 or 2";
    printf("%s\r\n", why);
    reg_sys_event("SYS_START_ERR", "SYSTEM", "", "%s", why);
    sys_exit(3);
}
