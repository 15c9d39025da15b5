// The scan jobs of an index-organised table (iot_ej.h).
#include "cluster/jobs/iot_ej.h"
#include "cluster/jobs/ej_wire.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "catalog/partition.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/clu_config.h"
#include "cluster/jobs/agg_ej_int.h"
#include "cluster/jobs/idx_ej.h"
#include "cluster/jobs/seq_ej.h"
#include "cluster/pipe/pexpr.h"
#include "cluster/pipe/pipe_scan.h"
#include "cluster/rpc.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/iot_scan.h"
#include "storage/index/btlet.h"
#include "storage/index/iot.h"
#include "storage/store.h"
#include "transaction/lock_mode.h"

// Runs the scan of an index-organised table as jobs on the nodes that hold its iotlets.
// ej_run_iot_scan picks iotlets by slot and key range, looks up the major copy of each and sends
// every node concerned one request with its stores. There _rpc_cre_iot_ej reads the fields in the
// order the senders wrote them and builds a full or a ranged job. Both kinds share one execute,
// which drives an IotScan, applies the filter and ejects the rows, with scan positions if the
// request asked for them.
EjHead ej_run_scan_head(uint64_t q, uint16_t step, uint16_t aim_step, int32_t mode, int32_t pe_num, PE* pes,
                        PE aim, int32_t key_num, Eval** keys, int32_t proj_num, Eval** projs, Eval* filter);

namespace {

enum {
    ERR_TAB_GONE = 1126,
    ERR_IDX_GONE = 1127,
    STORE_MAX = 1 << 20,
    RANGE_MAX = 1 << 16,
};

// The head's fields in the order DataEj's constructor takes them; the filter is left out and
// passed separately.
#define EJ_HEAD_ARGS(h)                                                                                         \
    (h).query_id, (h).step, (h).aim_step, (h).lpu, (h).aim_input, (h).eje_mode, (h).charset_no, (h).pe_num,     \
        (h).pes, (h).single_pe, (h).key_num, (h).keys, (h).proj_num, (h).projs

// Gives a table whose org_index is not null, so the constructors use it untested. A missing table,
// another organisation and a missing index each raise their own error.
Table* iot_table(int32_t db, int32_t tid) {
    Table* t = open_table(db, tid, 0);
    if (!t) lm_raise(3, ERR_TAB_GONE, tid);
    if (t->org_kind != ORG_INDEX) lm_raise(3, ERR_PEXPR_BAD);
    if (!t->org_index) lm_raise(3, ERR_IDX_GONE);
    return t;
}

}  // namespace

IotSScanEj::IotSScanEj(const EjHead& h, int32_t db, int32_t tid, int32_t n, const uint32_t* list)
    : IotSScanEj(h, db, tid, n, list, true) {}

// With reader false the scan operator is not made yet: the ranged job still has to set its bounds,
// which make_reader hands on. The store list is copied, so the caller's array is not kept.
IotSScanEj::IotSScanEj(const EjHead& h, int32_t db, int32_t tid, int32_t n, const uint32_t* list, bool reader)
    : DataEj(EJ_HEAD_ARGS(h), h.filter),
      table(nullptr), store_num(n), stores(nullptr), range_num(0), lows(nullptr), highs(nullptr), op(nullptr) {
    type = EJ_IOT_SSCAN;
    if (n < 0 || n > STORE_MAX || (n && !list)) lm_raise(3, ERR_DATA_FORMAT);
    for (int i = 0; i < proj_num; i++)
        if (!projs[i]) lm_raise(3, ERR_DATA_FORMAT);
    table = iot_table(db, tid);
    stores = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)(n + 1)));
    if (n) memcpy(stores, list, sizeof(uint32_t) * (size_t)n);
    if (reader) make_reader();
}

// Runs once per job, as the last step of construction: set_job receives the stores and bounds as
// they stand at that moment. A full scan passes zero ranges and null bounds.
void IotSScanEj::make_reader() {
    // No targets of its own: the job's projections read the published row.
    op = new (mc_alloc0(curr_mem(), sizeof(IotScan))) IotScan(curr_mem(), table, nullptr, 0, nullptr, false, 0);
    op->set_job(stores, store_num, lows, highs, range_num);
    ej_take_work(this);
}

IotIScanEj::IotIScanEj(const EjHead& h, int32_t db, int32_t tid, int32_t r, Key** lo, Key** hi, int32_t n,
                       const uint32_t* list)
    : IotSScanEj(h, db, tid, n, list, false) {
    type = EJ_IOT_ISCAN;
    int32_t cols = table->org_index->key_num;
    if (r < 1 || r > RANGE_MAX || !lo || !hi) lm_raise(3, ERR_DATA_FORMAT);
    // A bound may cover a prefix of the index key but no more than its columns: with three key
    // columns, a two-column bound passes and a four-column one is refused.
    for (int32_t i = 0; i < r; i++)
        if (!lo[i] || !hi[i] || lo[i]->num > cols || hi[i]->num > cols) lm_raise(3, ERR_DATA_FORMAT);
    range_num = r;
    // The key arrays are kept by pointer, so they have to live as long as the job.
    lows = lo;
    highs = hi;
    make_reader();
}

namespace {

// Scan positions of an index-organised table's rows in the serial scan's
// order: slot by slot, in key order within one (the iotlets of a slot hold
// ascending keys in let order, its ranges are disjoint and ascending). A
// row's is slot << 47 | the index of its iotlet in the slot's let order
// << 32 | its ordinal among the rows read from that iotlet, each part held
// to its width. The index does not depend on which iotlets a job reads;
// an iotlet split since the let order was read keeps the index of the
// iotlet read before it.
struct IotPos {
    Index* index;
    int32_t slot = -1;
    uint32_t iotlet = 0;
    int64_t at = 0, ordinal = 0;
    XVector<uint32_t> lets;
    // Must be called once for each row read, in reading order, because it counts the rows. A new
    // slot reloads the let order with null bounds, which takes in the whole slot whatever ranges
    // the job scans.
    int64_t next(int32_t s, uint32_t g) {
        if (s != slot) {
            slot = s;
            iotlet = 0;
            at = 0;
            lets.clear();
            int32_t cap = iotlet_count(index, s);
            if (cap > 0) {
                auto* out = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)cap));
                int32_t n = pick_iotlets(index, s, nullptr, nullptr, out, cap);
                for (int32_t i = 0; i < n; i++) lets.add(out[i]);
                mc_free(out);
            }
        }
        // An iotlet not found in lets changes neither at nor ordinal, so its rows count on from
        // those before it and do not repeat their positions.
        if (g != iotlet) {
            iotlet = g;
            for (int32_t i = 0; i < lets.count; i++)
                if (lets[i] == g) {
                    at = i;
                    ordinal = 0;
                    break;
                }
        }
        int64_t o = ordinal++;
        // The parts take 16, 15 and 32 bits, 63 in all, so the result is not negative. Slot 2,
        // iotlet index 3 and ordinal 5 give 2 << 47 | 3 << 32 | 5 = 281487861612549. A part past
        // its width is held at the maximum instead of spilling into the next one.
        return std::min<int64_t>(slot, 0xFFFF) << 47 | std::min<int64_t>(at, 0x7FFF) << 32 |
               std::min<int64_t>(o, 0xFFFFFFFF);
    }
};

}  // namespace

void IotSScanEj::execute(char* work) {
    Thd* th = curr_thd();
    // Column references read the published row image.
    th->cur_record = nullptr;
    op->init(work);
    EjPosRow pr;
    IotPos at{table->org_index};
    if (with_pos) pr.open(proj_num);
    try {
        if (op->begin(work))
            while (op->next(work)) {
                // Taken before the filter, so rows the filter drops still use up an ordinal and a
                // row's position does not depend on the filter.
                int64_t p = with_pos ? at.next(op->read_slot(work), op->read_iotlet(work)) : 0;
                if (filter && !cond_true(filter, work)) continue;
                if (with_pos)
                    pr.send(this, work, p);
                else
                    eject_result(work);
            }
    } catch (...) {
        // A failure in begin, next, an expression or the sending ends the scan and frees its work
        // here, then goes on to the caller without reaching end_eject.
        op->stop(work);
        op->clean(work);
        pr.close();
        at.lets.clear();
        throw;
    }
    op->stop(work);
    op->clean(work);
    pr.close();
    at.lets.clear();
    // Reached for an empty scan too, including when begin returns false.
    end_eject();
}

// ---- creation over the pipe ---------------------------------------------------------

namespace {

using ej_wire::get;
using ej_wire::put;
using ej_wire::bad;


// Builds either job kind from the pipe. The reads must follow the senders' order: head,
// transaction, ranges if any, stores, table, position flag. The job is registered, and the answer
// byte written, after it is complete.
void _rpc_cre_iot_ej(RpcPipe* p, bool ranged) {
    SyncTransId id;
    DataEj* job = ej_build_own(
        [&]() -> DataEj* {
            EjHead h;
            ej_pipe_read_head(p, h);
            ej_pipe_read_trans(p, id);
            int32_t r = 0;
            Key** lo = nullptr;
            Key** hi = nullptr;
            if (ranged) {
                r = get<int32_t>(p);
                int32_t size = get<int32_t>(p);
                bad(r >= 1 && r <= RANGE_MAX);
                lo = (Key**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key*) * (size_t)r));
                hi = (Key**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key*) * (size_t)r));
                for (int32_t i = 0; i < r; i++) {
                    lo[i] = rpc_read_key(p);
                    hi[i] = rpc_read_key(p);
                }
                // The size field is recomputed from the first low key and has to agree: a
                // two-column key gives 2 * 40 + 8 = 88.
                bad(size == lo[0]->num * 40 + 8);
            }
            int32_t t = 0;
            uint32_t* stores = ej_read_stores(p, t);
            int32_t db = get<int32_t>(p);
            int32_t tid = get<int32_t>(p);
            int32_t pos = get<int32_t>(p);
            bad(db >= 0 && tid > 0 && (pos == 0 || pos == 1));
            EjHead mine = h;
            // The job's copy of the head gets lpu 0; ej_run_iot_scan likewise lists these jobs
            // with 0 as the last member of EjeNode.
            mine.lpu = 0;
            IotSScanEj* j = ranged ? ej_new<IotIScanEj>(mine, db, tid, r, lo, hi, t, stores)
                                   : ej_new<IotSScanEj>(mine, db, tid, t, stores);
            j->with_pos = pos == 1;
            return j;
        },
        &id);
    reg_ejector(job);
    put<uint8_t>(p, 1);
}

void _rpc_cre_iotiscan_ej(RpcPipe* p) { _rpc_cre_iot_ej(p, true); }
void _rpc_cre_iotsscan_ej(RpcPipe* p) { _rpc_cre_iot_ej(p, false); }

// The end both requests share. The position flag is asked for while sending, so it reflects the
// state of the sending side at that moment.
void send_tail(RpcPipe* p, const uint32_t* stores, int32_t n, int32_t db, int32_t tid) {
    put<int32_t>(p, n);
    if (n) rpc_send(p, stores, 4 * n);
    put<int32_t>(p, db);
    put<int32_t>(p, tid);
    put<int32_t>(p, ej_scan_pos_wanted() ? 1 : 0);
}

}  // namespace

void rpc_cre_iotiscan_ej(char* work, uint16_t node, const EjHead& h, int32_t db, int32_t tid, int32_t range_num,
                         Key** lows, Key** highs, const uint32_t* stores, int32_t n) {
    // lows[0] is tested because the size field is computed from it; a null store list is accepted
    // when n is 0.
    if (range_num < 1 || range_num > RANGE_MAX || !lows || !highs || !lows[0] || n < 0 || n > STORE_MAX ||
        (n && !stores))
        lm_raise(3, ERR_DATA_FORMAT);
    ej_pipe_call(
        node, RPC_CRE_IOTISCAN_EJ,
        [&](RpcPipe* p) {
            ej_pipe_send_head(work, p, h);
            rpc_send_trans_ctx(p, node);
            put<int32_t>(p, range_num);
            put<int32_t>(p, lows[0]->num * 40 + 8);
            for (int32_t i = 0; i < range_num; i++) {
                rpc_send_key(p, lows[i]);
                rpc_send_key(p, highs[i]);
            }
            send_tail(p, stores, n, db, tid);
        },
        1);
}

void rpc_cre_iotsscan_ej(char* work, uint16_t node, const EjHead& h, int32_t db, int32_t tid, const uint32_t* stores,
                         int32_t n) {
    if (n < 0 || n > STORE_MAX || (n && !stores)) lm_raise(3, ERR_DATA_FORMAT);
    ej_pipe_call(
        node, RPC_CRE_IOTSSCAN_EJ,
        [&](RpcPipe* p) {
            ej_pipe_send_head(work, p, h);
            rpc_send_trans_ctx(p, node);
            send_tail(p, stores, n, db, tid);
        },
        1);
}

void init_iot_ej_ops() {
    set_rpc_op(RPC_CRE_IOTISCAN_EJ, _rpc_cre_iotiscan_ej);
    set_rpc_op(RPC_CRE_IOTSSCAN_EJ, _rpc_cre_iotsscan_ej);
}

// ---- the operator's distributed form ---------------------------------------------------

int32_t ej_run_iot_scan(IotScan* s, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                        int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                        XVector<EjeNode>* producers) {
    // A table dropped since the plan was made: the statement fails as the
    // serial scan's reopening does.
    Table* t = open_table(s->db_id, s->table_id, LOCK_NONE);
    if (!t) lm_raise(3, ERR_TAB_GONE, s->table_id);
    Index* k = t->org_index;
    if (!k) lm_raise(3, ERR_IDX_GONE);
    // The partition key bounds only prune (the ranges and the filter decide
    // every row): the jobs read every partition.
    if (!k->let_tabs || s->filter2 || s->clip || s->lock_flag) lm_raise(3, ERR_NO_SUPPORT);
    // From here on kr.num = 0 means a scan without ranges. Ranges that evaluate to none must
    // therefore return at once, or the whole table would be read.
    KeyRanges kr{0, nullptr, nullptr};
    if (s->range_num > 0) {
        kr = s->eval_ranges(work, k);
        if (kr.num == 0) return 0;  // no key lies in the ranges
    }
    // A count of 0 stands for one: 4 partitions of 3 subpartitions make 12 slots, and an
    // unpartitioned table has one.
    int32_t nslots = (k->parti.parti_num > 0 ? k->parti.parti_num : 1) *
                     (k->parti.subparti_num > 0 ? k->parti.subparti_num : 1);
    int32_t sub = k->parti.subparti_num > 0 ? k->parti.subparti_num : 1;
    // The major copies of the iotlets to read, as the jobs' readers meet
    // them: slots the reader passes over are left out.
    XVector<uint16_t> nodes;
    XVector<uint32_t> stores;
    for (int32_t slot = 0; slot < nslots; slot++) {
        PartiGroup& pg = k->parti;
        // The bitmap has one bit per partition, not per slot. With 3 subpartitions slot 31 belongs
        // to partition 10, which is bit 2 of byte 1. Without a bitmap no slot is skipped here.
        if (pg.parti_online && !(pg.parti_online[(slot / sub) / 8] & (1u << ((slot / sub) % 8)))) continue;
        int32_t cap = iotlet_count(k, slot);
        if (cap <= 0) continue;
        auto* g = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)cap));
        for (int32_t r = 0; r < (kr.num > 0 ? kr.num : 1); r++) {
            int32_t n = kr.num > 0 ? pick_iotlets(k, slot, kr.low[r], kr.high[r], g, cap)
                                   : pick_iotlets(k, slot, nullptr, nullptr, g, cap);
            for (int32_t i = 0; i < n; i++) {
                uint16_t node = 0;
                uint32_t store = 0, split = 0;
                get_major_info(g[i], node, store, split);
                // Without a node and store for the major copy the scan cannot be placed, so it is
                // refused before any job is made.
                if (!node || !store) {
                    mc_free(g);
                    nodes.clear();
                    stores.clear();
                    lm_raise(3, ERR_NO_SUPPORT);
                }
                nodes.add(node);
                stores.add(store);
            }
        }
        mc_free(g);
    }
    // The jobs are placed by the nodes found above; pes and pe_num go into the head alone.
    EjHead h = ej_run_scan_head(q, s->step, aim_step, mode, pe_num, pes, aim, key_num, keys, s->target_num,
                                s->targets, s->filter);
    // One request per node, its stores in slot and key order.
    int32_t made = 0;
    int32_t count = nodes.count;
    uint32_t* mine = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)(count + 1)));
    try {
        for (int32_t i = 0; i < count; i++) {
            // A node is handled at its first appearance. Nodes {1, 2, 1} with stores {7, 8, 9}
            // give node 1 the stores {7, 9} and node 2 the store {8}; the third entry is skipped.
            bool seen = false;
            for (int32_t j = 0; j < i && !seen; j++) seen = nodes[j] == nodes[i];
            if (seen) continue;
            int32_t m = 0;
            for (int32_t j = i; j < count; j++)
                if (nodes[j] == nodes[i]) {
                    bool twice = false;
                    // Two ranges can pick the same iotlet; listed twice, its store would be sent
                    // twice to the job.
                    for (int32_t x = 0; x < m && !twice; x++) twice = mine[x] == stores[j];
                    if (!twice) mine[m++] = stores[j];
                }
            if (kr.num > 0)
                rpc_cre_iotiscan_ej(work, nodes[i], h, s->db_id, s->table_id, kr.num, kr.low, kr.high, mine, m);
            else
                rpc_cre_iotsscan_ej(work, nodes[i], h, s->db_id, s->table_id, mine, m);
            EjeNode e{nodes[i], s->step, 0};
            // Added once the request has returned, so after a throw the list still holds the jobs
            // made before it.
            jobs.add(e);
            if (producers) producers->add(e);
            made++;
        }
    } catch (...) {
        mc_free(mine);
        nodes.clear();
        stores.clear();
        throw;
    }
    mc_free(mine);
    nodes.clear();
    stores.clear();
    return made;
}
