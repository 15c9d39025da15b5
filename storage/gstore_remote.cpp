// What other nodes ask of this node's global stores and stores: the batch
// calls it serves (copy change numbers, mirror information, duplicates,
// renewed records, store drops, the store-used check, encryptors, let
// records), the gstore notice (kind 25) on the active master, and the pipe
// operations that read a master's records (6 every record in use, 7 one
// chain).
//
// Everything here reads bytes from another node: every length is checked
// before a field is read, and nothing read is taken for an address.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdio>
#include <cstring>

#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/rbc.h"
#include "cluster/rfc.h"
#include "cluster/partner.h"
#include "cluster/rfc_call.h"
#include "cluster/rpc.h"
#include "memory/memctx.h"
#include "runtime/log.h"
#include "memory/inline.h"
#include "runtime/thd.h"
#include "storage/index/btlet_build.h"
#include "storage/index/let_rbc.h"
#include "storage/index/rtlet.h"
#include "storage/gstore_pass.h"
#include "storage/space.h"
#include "storage/store_int.h"
#include "storage/store_report.h"
#include "storage/store_remote.h"

int32_t space_error_msg_num;

namespace {

template <class T>
T rd(const uint8_t* p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void wr(uint8_t* p, T v) {
    memcpy(p, &v, sizeof v);
}

int serve_get_lsn(uint16_t node, const uint8_t* a, int n, uint8_t* r) { return on_rbc_get_lsn(node, a, n, r); }

// The master drops a chain's copies with batch call 4 after it freed their
// records, and gives the numbers to new stores at once: a record this node
// cached for the dropped copy would stand for the new store of that number
// (its replica messages then come from a major this node does not know and
// are refused, its reads go to the old major's node). It goes with the copy.
void forget_dropped_record(uint32_t gsto, uint32_t store) {
    if (!gsto || gsto >= TMP_STORE_BASE || gstore_masters_group(gsto_group(gsto, master_grp_num))) return;
    GStore g;
    if (!cache_get_gstore(gsto, g)) return;
    for (int i = 0; i < gs_copy_num(g); i++)
        if (g.node_ids[i] == (uint16_t)my_node_id && g.store_nos[i] == store) {
            cache_clear_gstore(gsto);
            return;
        }
}

int serve_drop_store(uint16_t, const uint8_t* a, int n, uint8_t*) {
    if (n < 20) lm_raise(3, ERR_DATA_FORMAT);
    uint32_t no = rd<uint32_t>(a + 16);
    Store* s = get_store(no);
    uint32_t gsto = s ? s->gsto_no : 0;
    drop_store(no);
    forget_dropped_record(gsto, no);
    return RBC_HEAD_LEN;
}

int serve_encry_store(uint16_t, const uint8_t* a, int n, uint8_t*) {
    if (n < 24) lm_raise(3, ERR_DATA_FORMAT);
    encry_store(rd<uint32_t>(a + 16), rd<int32_t>(a + 20));
    return RBC_HEAD_LEN;
}

int serve_chk_used(uint16_t node, const uint8_t* a, int n, uint8_t* r) {
    if (n < 24) lm_raise(3, ERR_DATA_FORMAT);
    uint32_t gsto = rd<uint32_t>(a + 16), store = rd<uint32_t>(a + 20);
    wr<uint32_t>(r + 16, store);
    r[20] = check_store_used(gsto, node, store) ? 1 : 0;
    // The copy's state in the record, for a node that checks its stores at
    // its start (drop_noused_stores): 0 when this node does not master it.
    int32_t m = grp_active_master(gsto_group(gsto, master_grp_num));
    r[21] = r[20] && m == my_node_id ? (uint8_t)record_copy_state(gsto, node, store) : 0;
    memset(r + 22, 0, 2);
    return 24;
}

}  // namespace

// ---- mounting: change numbers and mirror information ----

int on_rbc_get_lsn(uint16_t, const uint8_t* a, int n, uint8_t* r) {
    if (n < 28) lm_raise(3, ERR_DATA_FORMAT);
    uint32_t gsto = rd<uint32_t>(a + 16), store = rd<uint32_t>(a + 20);
    int32_t slot = rd<int32_t>(a + 24);
    const bool digest = n >= 32 && a[28] == 1;
    uint8_t st = 0;
    uint64_t lsn = 0, dg = 0;
    bool ok = false;
    if (digest) {
        // The start's rollback may still change the store: no digest yet.
        if (clu_node_num > 1 && my_proc_stage < 3)
            local_sto_lsn(gsto, store, st, lsn);
        else
            ok = store_digest(gsto, store, st, lsn, dg);
    } else {
        local_sto_lsn(gsto, store, st, lsn);
    }
    wr<uint32_t>(r + 16, gsto);
    wr<int16_t>(r + 20, (int16_t)slot);
    wr<int16_t>(r + 22, (int16_t)st);
    wr<uint64_t>(r + 24, lsn);
    if (!digest) return 32;
    wr<uint64_t>(r + 32, dg);
    memset(r + 40, 0, 8);
    r[40] = ok ? 1 : 0;
    return 48;
}

void on_rbc_ret_digest(uint16_t, const uint8_t* r, int len, uint16_t, void* ctx) {
    CopyDigest* d = (CopyDigest*)ctx;
    if (!d || len < 48) return;
    int16_t st = rd<int16_t>(r + 22);
    if (rd<uint32_t>(r + 16) != d->gsto_no || rd<int16_t>(r + 20) != d->slot || st < 0 || st > 127) return;
    d->state = (uint8_t)st;
    d->lsn = rd<uint64_t>(r + 24);
    d->digest = rd<uint64_t>(r + 32);
    d->ok = r[40] == 1;
}

void on_rbc_ret_lsn(uint16_t, const uint8_t* r, int len, uint16_t, void* ctx) {
    StoLsn* tab = (StoLsn*)ctx;
    if (!tab || len < 32 || master_grp_num < 1) return;
    uint32_t gsto = rd<uint32_t>(r + 16);
    int16_t slot = rd<int16_t>(r + 20), st = rd<int16_t>(r + 22);
    if (!gsto || slot < 0 || slot > 2 || st < 0 || st > 127) return;
    StoLsn& e = tab[((gsto - 1) / (uint32_t)master_grp_num) % 65536];
    e.state[slot] = (uint8_t)st;
    e.lsn[slot] = st == 127 ? 0 : rd<uint64_t>(r + 24);
}

int on_rbc_set_mirror(uint16_t, const uint8_t* a, int n, uint8_t*) {
    if (n < 48) lm_raise(3, ERR_DATA_FORMAT);
    uint16_t nodes[3];
    uint32_t stores[3];
    for (int i = 0; i < 3; i++) {
        nodes[i] = rd<uint16_t>(a + 22 + 2 * i);
        stores[i] = rd<uint32_t>(a + 28 + 4 * i);
    }
    set_store_mirror(rd<uint32_t>(a + 16), rd<int16_t>(a + 20) & 0x3F, nodes, stores, rd<uint64_t>(a + 40));
    return RBC_HEAD_LEN;
}

void fast_set_mirror(RbcCtl& ctl, const GStore& g) {
    for (int i = 0; i < gs_copy_num(g); i++) {
        uint16_t node = g.node_ids[i];
        if (!node || !node_alive(node)) continue;
        if (node == my_node_id) {
            set_store_mirror(g.store_nos[i], g.copy_bits & 0x3F, g.node_ids, g.store_nos, 0);
            continue;
        }
        uint8_t a[48] = {};
        wr<uint32_t>(a + 16, g.store_nos[i]);
        wr<int16_t>(a + 20, (int16_t)(g.copy_bits & 0x3F));
        for (int k = 0; k < 3; k++) {
            wr<uint16_t>(a + 22 + 2 * k, g.node_ids[k]);
            wr<uint32_t>(a + 28 + 4 * k, g.store_nos[k]);
        }
        wr<uint64_t>(a + 40, g.dup_mask);
        rbc_add_call(ctl, node, RBC_SET_MIRROR, a, 48);
    }
}

// ---- notices to caching nodes ----

int on_rbc_drop_dup(uint16_t, const uint8_t* a, int n, uint8_t*) {
    if (n < 24) lm_raise(3, ERR_DATA_FORMAT);
    int16_t sub = rd<int16_t>(a + 16);
    uint16_t node = rd<uint16_t>(a + 18);
    uint32_t no = rd<uint32_t>(a + 20);
    if (sub == 1) {
        sys_drop_dup_store(no);
    } else if (sub == 2) {
        remove_dup_mask(no, node);
    } else if (sub == 3 && no && master_grp_num > 0) {
        int32_t g = gsto_group(no, master_grp_num);
        if (gstore_page_exists(g, gsto_index(no, master_grp_num))) {
            gstore_tab_wrlock(g);
            if (GStore* e = cache_get_gstore(no)) {
                if (node == 0) e->dup_mask = 0;
                else if (node <= 64) e->dup_mask &= ~(1ull << (node - 1));
            }
            gstore_tab_unlock(g);
        }
    }
    return RBC_HEAD_LEN;
}

int on_rbc_renew_gstore(uint16_t, const uint8_t* a, int n, uint8_t*) {
    if (n < RBC_HEAD_LEN + 72) lm_raise(3, ERR_DATA_FORMAT);
    GStore g;
    memcpy(&g, a + RBC_HEAD_LEN, 72);
    // A record this node masters changes only through its own master
    // routines; a renewal of it from elsewhere is refused.
    if (!g.gsto_no || g.gsto_no >= TMP_STORE_BASE || master_grp_num < 1) lm_raise(3, ERR_DATA_FORMAT);
    if (grp_active_master(gsto_group(g.gsto_no, master_grp_num)) == my_node_id) return RBC_HEAD_LEN;
    cache_renew_gstore(g);
    return RBC_HEAD_LEN;
}

// The partner master saves a record its active master repaired (call 5);
// only from this node's own partner master.
int on_rbc_sync_gstore(uint16_t from, const uint8_t* a, int n, uint8_t*) {
    if (n < RBC_HEAD_LEN + 72) lm_raise(3, ERR_DATA_FORMAT);
    if (from != mirror_nid || mirror_nid < 1) {
        reg_sys_trace("PARTNER_FORGED", "sync gstore from node %d dropped (partner %d)", (int)from, (int)mirror_nid);
        return RBC_HEAD_LEN;
    }
    GStore g;
    memcpy(&g, a + RBC_HEAD_LEN, 72);
    on_sync_save_gstore(g);
    return RBC_HEAD_LEN;
}

// ---- the gstore notice (kind 25) ----

namespace {

// Marks the copy of gsto on node invalid on this master; true when a copy
// changed. Errors stay inside (one gstore each).
bool invalid_copy(uint32_t gsto, uint16_t node, uint32_t store) {
    if (!gsto || gsto >= TMP_STORE_BASE || master_grp_num < 1) return false;
    int32_t grp = gsto_group(gsto, master_grp_num);
    if (grp_active_master(grp) != my_node_id) return false;
    bool changed = false;
    try {
        HeldLock gl(group_lock_id(grp), LK_IX);
        HeldLock hl(gsto_lock_id(gsto), LK_X);
        GStore g;
        if (!cache_get_gstore(gsto, g) || !gs_copy_num(g)) return false;
        for (int i = 0; i < gs_copy_num(g); i++) {
            if (g.node_ids[i] != node || gs_state(g, i) == COPY_INVALID) continue;
            // A report of a store the record no longer names (one left on
            // the node from before a split or a repair) is not about the
            // copy the record names there.
            if (store && g.store_nos[i] != store) continue;
            gs_set_state(g, i, COPY_INVALID);
            g.lsn++;
            sys_set_mirror_info(g);
            cache_set_gstore(g);
            if (partner_call() && rfc_sync_save_gstore) rfc_sync_save_gstore(g);
            // The caching nodes reread the record when its major copy
            // answers that it moved; the alter event tells them at once.
            if (rnt_alter_gstore) rnt_alter_gstore(g);
            sys_save_gstore(g, true);
            changed = true;
            break;
        }
    } catch (LMEx&) {
        reg_sys_trace("GSTO_NOTI", "invalid copy of gstore %u on node %d (store %u) failed", gsto, (int)node, store);
        if (Thd* t = curr_thd()) FreeAllRs(t);
        clear_thd_error();
    }
    return changed;
}

}  // namespace

void on_msg_gsto_not(MsgBuff* m) {
    const uint8_t* p = m->data();
    uint32_t len = m->head.len;
    if (len < 32) return;
    uint32_t op = rd<uint32_t>(p + 24);
    uint16_t from = m->head.src;
    if (op == 4) {
        if (len < 44) return;
        invalid_copy(rd<uint32_t>(p + 32), rd<uint16_t>(p + 36), rd<uint32_t>(p + 40));
    } else if (op == 6) {
        // A media error is reported by the node that holds the copies: only
        // copies on the sender are marked.
        int32_t pairs = (int32_t)((len - 32) / 8), marked = 0;
        for (int32_t i = 0; i < pairs; i++)
            if (invalid_copy(rd<uint32_t>(p + 32 + 8 * i), from, rd<uint32_t>(p + 36 + 8 * i))) marked++;
        int32_t left = __atomic_sub_fetch(&space_error_msg_num, 1, __ATOMIC_SEQ_CST);
        reg_sys_trace("GSTO_NOTI", "space media error store notify end(nid:%d,batch:%d,notify:%d),%d", (int)from,
                      pairs, marked, left);
    }
}

// ---- pipe operations 6 and 7 ----

namespace {
bool send_record(const GStore& g, void* arg) {
    rpc_send((RpcPipe*)arg, &g, 72);
    return true;
}
}  // namespace

void _rpc_get_gstores(RpcPipe* p) {
    each_gsys_record(send_record, p);
    static const GStore end{};
    rpc_send(p, &end, 72);
}

void _rpc_load_gstores(RpcPipe* p) {
    uint32_t n = 0;
    rpc_read(p, &n, 4);
    // A chain never holds more records than the groups can number: a cycle
    // in damaged records ends there.
    for (uint32_t k = 0; n && k < (1u << 24); k++) {
        GStore r;
        if (!lock_cache_get_gstore(n, r) || !r.gsto_no) break;
        rpc_send(p, &r, 72);
        n = r.next_no;
    }
    static const GStore end{};
    rpc_send(p, &end, 72);
}

// Operation 73: the repair progress of this master's records, 16 bytes a
// record that has any (number, flag, 3 bytes not set, clock), then a
// number 0.
void _rpc_get_repairs(RpcPipe* p) {
    each_repair_mark(
        [](uint32_t no, const RepairMark& m, void* a) {
            uint8_t b[16] = {};
            memcpy(b, &no, 4);
            b[4] = m.flag;
            memcpy(b + 8, &m.clock, 8);
            rpc_send((RpcPipe*)a, b, 16);
        },
        p);
    static const uint8_t end[16] = {};
    rpc_send(p, end, 16);
}

void read_repair_marks(RpcPipe* p, void (*fn)(uint32_t no, const RepairMark& m, void* arg), void* arg) {
    // Bounded as the records are: no group numbers more.
    for (uint32_t k = 0; k < (1u << 24); k++) {
        uint8_t b[16];
        rpc_read(p, b, 16);
        uint32_t no;
        memcpy(&no, b, 4);
        if (!no) return;
        RepairMark m;
        m.flag = b[4] <= REP_SUSPECT ? b[4] : 0;
        memcpy(&m.clock, b + 8, 8);
        fn(no, m, arg);
    }
    lm_raise(3, ERR_DATA_FORMAT);
}

// Reads 72-byte records from a pipe until the end record; fn sees each.
void read_gstore_list(RpcPipe* p, void (*fn)(GStore& g, void* arg), void* arg) {
    for (;;) {
        GStore g;
        rpc_read(p, &g, 72);
        if (!g.gsto_no) break;
        fn(g, arg);
    }
}

void init_gstore_remote() {
    set_rbc_call(RBC_GET_LSN, serve_get_lsn);
    set_rbc_call(RBC_SET_MIRROR, on_rbc_set_mirror);
    set_rbc_batch_hooks(defer_ctl_writes_begin, defer_ctl_writes_end);
    set_rbc_call(RBC_DROP_DUP, on_rbc_drop_dup);
    set_rbc_call(RBC_DROP_STORE, serve_drop_store);
    set_rbc_call(RBC_RENEW_GSTORE, on_rbc_renew_gstore);
    set_rbc_call(RBC_SYNC_GSTORE, on_rbc_sync_gstore);
    set_rbc_call(RBC_CHK_STORE_USED, serve_chk_used);
    set_rbc_call(RBC_GET_BMPLET, rbc_serve_bmplet);
    set_rbc_call(RBC_GET_FTLET, rbc_serve_ftlet);
    set_rbc_call(RBC_ENCRY_STORE, serve_encry_store);
    set_msg_handler(MSG_GSTO_NOT, on_msg_gsto_not);
    set_rpc_op(RPC_OP_GET_GSTORES, _rpc_get_gstores);
    set_rpc_op(RPC_OP_LOAD_GSTORES, _rpc_load_gstores);
    set_rpc_op(RPC_OP_GET_REPAIRS, _rpc_get_repairs);
    set_rpc_op(RPC_BUILD_BT, _rpc_build_bt);
    set_rpc_op(RPC_BUILD_BMP, _rpc_build_bmp);
    set_rpc_op(RPC_BUILD_FT, _rpc_build_ft);
    set_rpc_op(RPC_BUILD_RT, _rpc_build_rt);
    set_rbc_call(RBC_GET_BTLET, rbc_serve_btlet);
    set_rpc_op(RPC_OP_SYNC_GSTORES, _rpc_sync_gstores);
    set_rfc_op(PARTNER_OP_APPEND_SYS_SPACE, _rfc_append_sys_space);
    set_rfc_op(PARTNER_OP_FREE_GSTORE_LSN, _rfc_get_free_gstore_lsn);
    // Without the table row layer in the program, operation 8 is answered
    // "not supported" by the pipe's dispatcher.
    if (_rpc_count_rownum) set_rpc_op(RPC_OP_COUNT_ROWNUM, _rpc_count_rownum);
}
