// The index-scan jobs (idx_ej.h).
#include "cluster/jobs/idx_ej.h"
#include "cluster/jobs/ej_wire.h"

#include <cstring>
#include <new>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/clu_config.h"
#include "cluster/jobs/agg_ej_int.h"
#include "cluster/jobs/seq_ej.h"
#include "cluster/pipe/pexpr.h"
#include "cluster/pipe/pipe_scan.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rmc.h"
#include "cluster/rpc.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/sys_vars.h"
#include "sql/exec/eval.h"
#include "sql/exec/idx_scan.h"
#include "sql/exec/tab_scan.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet.h"
#include "storage/store.h"
#include "transaction/trans.h"

namespace {

enum {
    ERR_STORE_MOVED = 1148,
    ERR_TRANS_SERIAL = 372,  // 14008
    ERR_TAB_GONE = 1126,
    ERR_IDX_GONE = 1127,
    STORE_MAX = 1 << 20,
    POS_MAX = 1 << 26,  // 512 MB of positions in one request
    POS_LIST_MAX = 1 << 30,  // the index of a request's first position in the scan's list
    RANGE_MAX = 1 << 16,
};

void check(bool ok) {
    if (!ok) lm_raise(3, ERR_DATA_FORMAT);
}

// The common head of the three jobs.
#define EJ_HEAD_ARGS(h)                                                                                         \
    (h).query_id, (h).step, (h).aim_step, (h).lpu, (h).aim_input, (h).eje_mode, (h).charset_no, (h).pe_num,     \
        (h).pes, (h).single_pe, (h).key_num, (h).keys, (h).proj_num, (h).projs

void check_projs(const DataEj* j) {
    for (int i = 0; i < j->proj_num; i++)
        if (!j->projs[i]) lm_raise(3, ERR_DATA_FORMAT);
}

// One positional pass of the fetch over pos[first..last] (one node),
// each row that passes the job's filter sent. The pass is stopped on every
// path, so the block it holds is released before an error goes on.
// With pr, each row carries its scan position: base + its position's
// index in the list, or with base -1 its global position (store, block,
// slot), which orders a store's rows as on every copy.
// A group the copy's node refused before any row (372: it shipped that
// copy whole after the caller's clock, which only it knows) has every
// position of that node and store moved to another valid copy picked past
// it, and the pass returns -1 for the caller to fetch the group again
// from first; after two such moves in a row, or with no other copy, the
// job fails with the retryable 372, as the serial fetch does.
int64_t fetch_run(DataEj* j, USeqScan* fetch, char* work, XVector1K<LPos>& pos, int32_t first, int32_t last,
                  uint16_t node, Eval* job_filter, int32_t& refusals, EjPosRow* pr = nullptr, int64_t base = 0) {
    int64_t rows = 0;
    fetch->set_positions(work, &pos, first, last, node);
    try {
        if (!fetch->begin(work)) {
            int32_t st = fetch->status(work);
            uint32_t g = fetch->moved_gstore(work);
            fetch->stop(work);
            if (st == ERR_TRANS_SERIAL) {
                if (++refusals > 2 || !g) lm_raise(3, ERR_TRANS_SERIAL);
                uint16_t to = 0;
                uint32_t sto = 0;
                pick_copy_past(g, 1, node, to, sto);
                move_lpos_store(pos, node, lpos_store(pos[first]), to, sto);
                return -1;
            }
            if (st == ERR_STORE_MOVED) lm_raise(3, st);
            refusals = 0;
            return 0;
        }
        refusals = 0;
        while (fetch->next(work)) {
            if (job_filter && !cond_true(job_filter, work)) continue;
            if (pr && base < 0)
                pr->send(j, work, curr_thd()->cur_rowpos);
            else if (pr)
                pr->send(j, work, base + fetch->list_at(work));
            else
                j->eject_result(work);
            rows++;
        }
    } catch (...) {
        fetch->stop(work);
        throw;
    }
    fetch->stop(work);
    return rows;
}

// The line a job prints at its end when debug printing is on: its count
// is of the positions sent, the rows fetched or the rows sent.
void print_end(const DataEj* j, int64_t n) {
    if (g_debug_print)
        debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", j->step, j->lpu, j->aim_step,
                     j->eje_mode, (int)n);
}

}  // namespace

// ---- positions from B-tree lets --------------------------------------------------

uint32_t bt_rowpos_pipe(uint64_t pos, uint32_t n) {
    uint32_t lo = (uint32_t)((int32_t)(uint32_t)pos >> 16);
    uint32_t hi = (uint32_t)(pos >> 32);
    return n ? (lo ^ (hi * 37u)) % n : 0;
}

BtRowposEj::BtRowposEj(const EjHead& h, int32_t kc, int32_t rn, Key** lo, Key** hi, Eval* f, int32_t n,
                       const uint32_t* list)
    : DataEj(EJ_HEAD_ARGS(h), h.filter),
      key_cols(kc), range_num(rn), lows(lo), highs(hi), idx_filter(f), store_num(n), stores(nullptr) {
    type = EJ_BT_ROWPOS;
    if (kc < 1 || kc > PEXPR_KEY_MAX || rn < 1 || !lo || !hi || n < 0 || (n && !list)) lm_raise(3, ERR_DATA_FORMAT);
    for (int32_t i = 0; i < rn; i++)
        if (!lo[i] || !hi[i]) lm_raise(3, ERR_DATA_FORMAT);
    if (n) {
        stores = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)n));
        memcpy(stores, list, sizeof(uint32_t) * (size_t)n);
    }
}

void BtRowposEj::execute(char* work) {
    const IdxLetOps* lets = idx_let_ops();
    if (!lets) lm_raise(3, ERR_NO_SUPPORT);
    XVector1K<long long> found;
    int64_t sent = 0;
    // Per fetch job, the positions not sent yet: they go BT_POS_BATCH to an
    // item (an item's own cost is most of what a lone position costs).
    int32_t outs = output_num > 0 ? output_num : 1;
    auto* held = (uint64_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint64_t) * BT_POS_BATCH * (size_t)outs));
    auto* held_n = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)outs));
    auto flush = [&](int32_t o) {
        if (!held_n[o]) return;
        eject_data(o, held + (size_t)o * BT_POS_BATCH, 8 * held_n[o]);
        held_n[o] = 0;
    };
    try {
        for (int32_t i = 0; i < store_num; i++) {
            Store* s = get_store(stores[i]);
            if (!s) continue;
            for (int32_t r = 0; r < range_num; r++) {
                found.clear();
                lets->get_rowposs(s, lows[r], highs[r], key_cols, idx_filter, found);
                for (int32_t k = 0; k < found.count; k++) {
                    uint64_t p = (uint64_t)found[k];
                    int32_t o = (int32_t)bt_rowpos_pipe(p, (uint32_t)outs);
                    held[(size_t)o * BT_POS_BATCH + held_n[o]++] = p;
                    if (held_n[o] == BT_POS_BATCH) flush(o);
                }
                sent += found.count;
            }
        }
        for (int32_t o = 0; o < outs; o++) flush(o);
    } catch (...) {
        found.clear();
        mc_free(held);
        mc_free(held_n);
        throw;
    }
    found.clear();
    mc_free(held);
    mc_free(held_n);
    end_eject();
    print_end(this, sent);
}

// ---- rows by global positions -------------------------------------------------------

BtreeScanEj::BtreeScanEj(const EjHead& h, Eval* job_filter, int32_t db, int32_t tid, int32_t iid, int32_t producers,
                         int32_t fl)
    : DataEj(EJ_HEAD_ARGS(h), job_filter), table(nullptr), index(nullptr), fetch(nullptr), read_mode(1), flags(fl) {
    type = EJ_BT_SCAN;
    if (producers < 0 || fl < 0 || fl > (BT_SCAN_CHECK_SNAPSHOT | BT_SCAN_WITH_POS)) lm_raise(3, ERR_DATA_FORMAT);
    check_projs(this);
    table = open_table(db, tid, 0);
    if (!table) lm_raise(3, ERR_TAB_GONE);
    index = get_index(table, iid);
    if (!index) lm_raise(3, ERR_IDX_GONE);
    read_mode = 1 | (table->slow_modify || index->slow_modify ? 2 : 0);
    // No targets of its own: the job's projections read the published row.
    fetch = new (mc_alloc0(curr_mem(), sizeof(UIdxScan))) UIdxScan();
    fetch->filter = h.filter;
    ej_take_work(this);
    open_inputs(1, &producers);
}

void BtreeScanEj::execute(char* work) {
    fetch->init(work);
    XVector1K<long long> gpos;
    XVector1K<LPos> pos;
    EjPosRow pr;
    if (flags & BT_SCAN_WITH_POS) pr.open(proj_num);
    int64_t rows = 0;
    try {
        long long v[BT_POS_BATCH];
        for (int32_t n; (n = get_data(1, v, BT_POS_BATCH)) > 0;)
            for (int32_t i = 0; i < n; i++) gpos.add(v[i]);
        // Every position job ended: the entries are read. The caller's
        // snapshot is the one this task is bound to on the caller's node.
        if ((flags & BT_SCAN_CHECK_SNAPSHOT) && caller_node == (uint16_t)my_node_id) check_snapshot_entries(table);
        if (gpos.count) pos = GPos2LPos(gpos, read_mode, true, true, true, 0);
        gpos = XVector1K<long long>{};
        // One pass per run of one node: each node is visited once (a
        // group moved to another copy is fetched again from there).
        int32_t refusals = 0;
        for (int32_t first = 0; first < pos.count;) {
            int32_t last = pos_group_last(pos, first, false);
            int64_t n = fetch_run(this, fetch, work, pos, first, last, lpos_node(pos[first]), filter, refusals,
                                  (flags & BT_SCAN_WITH_POS) ? &pr : nullptr, -1);
            if (n < 0) continue;
            rows += n;
            first = last + 1;
        }
    } catch (...) {
        gpos.clear();
        pos.clear();
        fetch->clean(work);
        pr.close();
        throw;
    }
    pos.clear();
    fetch->clean(work);
    pr.close();
    end_eject();
    print_end(this, rows);
}

// ---- rows by local positions ---------------------------------------------------------

IdxScanEj::IdxScanEj(const EjHead& h, XVector1K<LPos> p, int64_t base)
    : DataEj(EJ_HEAD_ARGS(h), h.filter), pos(p), pos_base(base), fetch(nullptr) {
    type = EJ_IDX_SCAN;
    if (base < -1) lm_raise(3, ERR_DATA_FORMAT);
    check_projs(this);
    fetch = new (mc_alloc0(curr_mem(), sizeof(UIdxScan))) UIdxScan();
    ej_take_work(this);
}

void IdxScanEj::execute(char* work) {
    fetch->init(work);
    EjPosRow pr;
    if (pos_base >= 0) pr.open(proj_num);
    int64_t rows = 0;
    try {
        // A run of one store at a time; a store this node does not hold is
        // passed over (a run moved to another copy is fetched again).
        int32_t refusals = 0;
        for (int32_t first = 0; first < pos.count;) {
            int32_t last = pos_group_last(pos, first, true);
            uint16_t node = lpos_node(pos[first]);
            if (node != (uint16_t)my_node_id || get_store(lpos_store(pos[first]))) {
                int64_t n = fetch_run(this, fetch, work, pos, first, last, node, filter, refusals,
                                      pos_base >= 0 ? &pr : nullptr, pos_base);
                if (n < 0) continue;
                rows += n;
            }
            first = last + 1;
        }
    } catch (...) {
        fetch->clean(work);
        pr.close();
        throw;
    }
    fetch->clean(work);
    pr.close();
    end_eject();
    print_end(this, rows);
}

// ---- creation over the pipe ---------------------------------------------------------

namespace {

using ej_wire::get;
using ej_wire::put;
using ej_wire::bad;


void _rpc_cre_bt_rpos_ej(RpcPipe* p) {
    DataEj* job = ej_build_own(
        [&]() -> DataEj* {
            EjHead h;
            ej_pipe_read_head(p, h);
            int32_t kc = get<int32_t>(p);
            bad(kc >= 1 && kc <= PEXPR_KEY_MAX);
            int32_t r = get<int32_t>(p);
            int32_t size = get<int32_t>(p);
            bad(r >= 1 && r <= RANGE_MAX);
            auto** lo = (Key**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key*) * (size_t)r));
            auto** hi = (Key**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key*) * (size_t)r));
            for (int32_t i = 0; i < r; i++) {
                lo[i] = rpc_read_key(p);
                hi[i] = rpc_read_key(p);
                // Every key of the request has the first low key's columns.
                bad(lo[i]->num == lo[0]->num && hi[i]->num <= lo[0]->num);
            }
            bad(size == lo[0]->num * 40 + 8);
            Eval* f = rpc_read_eval(p);
            int32_t t = 0;
            uint32_t* stores = ej_read_stores(p, t);
            EjHead mine = h;
            mine.lpu = 0;
            return ej_new<BtRowposEj>(mine, kc, r, lo, hi, f, t, stores);
        },
        nullptr);
    reg_ejector(job);
    put<int32_t>(p, 1);
}

void _rpc_cre_idxscan_ej(RpcPipe* p) {
    SyncTransId id;
    DataEj* job = ej_build_own(
        [&]() -> DataEj* {
            EjHead h;
            ej_pipe_read_head(p, h);
            ej_pipe_read_trans(p, id);
            int32_t n = get<int32_t>(p);
            bad(n >= 0 && n <= POS_MAX);
            XVector1K<LPos> pos;
            for (int32_t i = 0; i < n; i++) {
                LPos v = 0;
                rpc_read(p, &v, 8);
                // Positions of the copies on this node only.
                bad(lpos_node(v) == (uint16_t)(my_node_id & 0xFFF));
                pos.add(v);
            }
            int64_t base = get<int64_t>(p);
            bad(base >= -1 && base <= POS_LIST_MAX);
            EjHead mine = h;
            mine.lpu = 0;
            return ej_new<IdxScanEj>(mine, pos, base);
        },
        nullptr);
    ej_set_trans(job, id);
    reg_ejector(job);
    put<uint8_t>(p, 1);
}

}  // namespace

int32_t rpc_cre_bt_rpos_ej(char* work, uint16_t node, const EjHead& h, int32_t key_cols, int32_t range_num,
                           Key** lows, Key** highs, Eval* idx_filter, const uint32_t* stores, int32_t n) {
    if (range_num < 1 || range_num > RANGE_MAX || !lows || !highs || !lows[0] || n < 0 || n > STORE_MAX ||
        (n && !stores))
        lm_raise(3, ERR_DATA_FORMAT);
    return ej_pipe_call(
        node, RPC_CRE_BT_RPOS_EJ,
        [&](RpcPipe* p) {
            ej_pipe_send_head(work, p, h);
            put<int32_t>(p, key_cols);
            put<int32_t>(p, range_num);
            put<int32_t>(p, lows[0]->num * 40 + 8);
            for (int32_t i = 0; i < range_num; i++) {
                rpc_send_key(p, lows[i]);
                rpc_send_key(p, highs[i]);
            }
            rpc_send_eval(work, p, idx_filter, false);
            put<int32_t>(p, n);
            if (n) rpc_send(p, stores, 4 * n);
        },
        4);
}

void rpc_cre_idxscan_ej(char* work, uint16_t node, const EjHead& h, const XVector1K<LPos>& pos, int32_t first,
                        int32_t count, bool with_pos) {
    if (first < 0 || count < 0 || count > POS_MAX || first + count > pos.count) lm_raise(3, ERR_DATA_FORMAT);
    ej_pipe_call(
        node, RPC_CRE_IDXSCAN_EJ,
        [&](RpcPipe* p) {
            ej_pipe_send_head(work, p, h);
            rpc_send_trans_ctx(p, node);
            put<int32_t>(p, count);
            for (int32_t i = 0; i < count; i++) {
                LPos v = pos[first + i];
                rpc_send(p, &v, 8);
            }
            put<int64_t>(p, with_pos ? (int64_t)first : -1);
        },
        1);
}

// ---- the B-tree scan job by creation call -------------------------------------------

namespace {

// RFC reads the transaction identity after the job filter; RMC hands the
// one it read first.
DataEj* build_bt_scan(MsgReader& r, EjHead& h, void* arg) {
    Eval* jf = ej_get_expr(r);
    SyncTransId own;
    const SyncTransId* id = (const SyncTransId*)arg;
    if (!id) {
        ej_get_trans(r, own);
        id = &own;
    }
    int32_t db = r.i4();
    int32_t tid = r.i4();
    int32_t iid = r.i4();
    int32_t producers = r.i4();
    int32_t flags = r.i4();
    check(db >= 0 && tid > 0 && iid > 0 && producers >= 0 && flags >= 0 &&
          flags <= (BT_SCAN_CHECK_SNAPSHOT | BT_SCAN_WITH_POS));
    BtreeScanEj* j = ej_new<BtreeScanEj>(h, jf, db, tid, iid, producers, flags);
    ej_set_trans(j, *id);
    return j;
}

void _rfc_cre_bt_scan_ej(MsgReader& in, MsgWriter&, MsgBuff*) {
    EjHead h;
    ej_get_head_targets(in, h, EJ_RFC);
    ej_build(in, h, EJ_RFC, build_bt_scan, nullptr);
}

void _rmc_cre_bt_scan_ej(MsgBuff*, const uint8_t* p, int32_t len, uint8_t*, int32_t* alen) {
    MsgReader r(p, len);
    SyncTransId id;
    ej_get_trans(r, id);
    EjHead h;
    ej_get_head_targets(r, h, EJ_RMC);
    ej_build_local(r, h, build_bt_scan, &id);
    *alen = 0;
}

}  // namespace

void ej_put_bt_scan(char* work, MsgWriter& w, const EjHead& h, EjForm form, Eval* job_filter, int32_t db_id,
                    int32_t table_id, int32_t index_id, int32_t producers, const PE* dest, int32_t flags) {
    if (form == EJ_RMC) ej_put_trans(w);
    ej_put_head(work, w, h, form);
    ej_put_expr(work, w, job_filter);
    if (form == EJ_RFC) ej_put_trans(w);
    w.put_i4(db_id);
    w.put_i4(table_id);
    w.put_i4(index_id);
    w.put_i4(producers);
    w.put_i4(flags);
    if (form == EJ_RMC)
        ej_add_participants(h.pes, h.pe_num);
    else if (dest)
        ej_add_participants(dest, 1);
}

EjHead ej_run_scan_head(uint64_t q, uint16_t step, uint16_t aim_step, int32_t mode, int32_t pe_num, PE* pes,
                        PE aim, int32_t key_num, Eval** keys, int32_t proj_num, Eval** projs, Eval* filter);

int32_t ej_run_bt_scan(BtIdxScan* s, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                       int32_t mode, int32_t key_num, Eval** keys, const BtJobLets& l, XVector<EjeNode>& jobs,
                       XVector<EjeNode>* producers) {
    if (pe_num < 1 || !pes) lm_raise(3, EJ_ERR_NODE_LOST);
    // Removers already in flight fail the statement before any job is
    // made; the fetch jobs of this node check again once the entries are
    // read (a remover that begins meanwhile).
    if (l.check_snapshot) check_snapshot_entries(l.table);
    int32_t flags = (l.check_snapshot ? BT_SCAN_CHECK_SNAPSHOT : 0) | (ej_scan_pos_wanted() ? BT_SCAN_WITH_POS : 0);
    int32_t db = l.table->head.db_id, tid = l.table->head.obj_id, iid = l.index->index_id;
    uint16_t fetch_step = (uint16_t)(s->step + 1);
    // The lets come sorted by node: one position job per run.
    int32_t feeders = 0;
    for (int32_t i = 0; i < l.lets.count; i++)
        if (i == 0 || l.lets[i].node != l.lets[i - 1].node) feeders++;
    auto fetcher = [&](const PE& dest, uint16_t step, int32_t n) {
        EjHead h = ej_run_scan_head(q, step, aim_step, mode, pe_num, pes, aim, key_num, keys, s->target_num,
                                    s->targets, s->filter);
        h.lpu = dest.unit;
        MsgWriter w;
        w.begin(46);
        try {
            ej_put_bt_scan(work, w, h, EJ_RFC, nullptr, db, tid, iid, n, &dest, flags);
            rfc_cre_job(dest, RFC_CRE_BT_SCAN_EJ, w);
        } catch (...) {
            w.discard();
            throw;
        }
        EjeNode e{dest.node_id, step, dest.unit};
        jobs.add(e);
        if (producers) producers->add(e);
    };
    if (!feeders) {
        // No let meets a range: one job on this node, fed by none, ends
        // its outputs at once.
        PE own{};
        own.node_id = (uint16_t)my_node_id;
        fetcher(own, s->step, 0);
        return 1;
    }
    // The fetch jobs first: the positions find them in place.
    for (int32_t i = 0; i < pe_num; i++) fetcher(pes[i], fetch_step, feeders);
    EjHead h = ej_run_scan_head(q, s->step, fetch_step, EJM_ROTATE, pe_num, pes, aim, 0, nullptr, 0, nullptr, nullptr);
    h.aim_input = 1;
    uint32_t* stores = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)(l.lets.count + 1)));
    try {
        for (int32_t first = 0; first < l.lets.count;) {
            uint16_t node = l.lets[first].node;
            int32_t n = 0;
            while (first + n < l.lets.count && l.lets[first + n].node == node) {
                stores[n] = l.lets[first + n].store;
                n++;
            }
            rpc_cre_bt_rpos_ej(work, node, h, l.key_cols, l.range_num, l.low, l.high, s->idx_filter, stores, n);
            jobs.add(EjeNode{node, s->step, 0});
            first += n;
        }
    } catch (...) {
        mc_free(stores);
        throw;
    }
    mc_free(stores);
    return pe_num;
}

void init_idx_ej_ops() {
    set_rpc_op(RPC_CRE_BT_RPOS_EJ, _rpc_cre_bt_rpos_ej);
    set_rpc_op(RPC_CRE_IDXSCAN_EJ, _rpc_cre_idxscan_ej);
    set_rfc_op(RFC_CRE_BT_SCAN_EJ, _rfc_cre_bt_scan_ej);
    set_rmc_op(RMC_CRE_BT_SCAN_EJ, _rmc_cre_bt_scan_ej);
}

uint32_t* ej_read_stores(RpcPipe* p, int32_t& t) {
    t = 0;
    rpc_read(p, &t, 4);
    if (t < 0 || t > STORE_MAX) lm_raise(3, ERR_PEXPR_BAD);
    auto* s = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)(t + 1)));
    if (t) rpc_read(p, s, 4 * t);
    return s;
}
