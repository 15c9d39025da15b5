// Row counts: one store's counter, corrected by the running transaction's
// own changes when asked, and a table's sum over its stores (a heap
// table's, or the iotlets of an index-organised table). Stores whose major
// copy lies on another node are counted there, one exchange of pipe
// operation 8 per node.
//
// A commit moves a counter before its rows are visible (the store is
// landing meanwhile, row_count_landing). A count that must equal what the
// transaction's reads see (settled_table_row_num, COUNT(*)) reads each
// counter and then its store's landing mark, on the store's node: a mark
// there makes the count unknown, and the caller counts the rows by a scan.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "cluster/rfc.h"
#include "cluster/rpc.h"
#include "storage/store_remote.h"
#include "storage/store_report.h"
#include "memory/xvector.h"

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/rows/rows_int.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

int get_store_rownum(Store* s, bool mine) {
    // Acquire: a count that took a commit's change sees its landing mark
    // (row_nums_commit).
    int n = __atomic_load_n(&s->row_num, __ATOMIC_ACQUIRE);
    if (!mine) return n;
    TransCtl* ctl = curr_trans();
    if (!ctl) return n;
    for (StoRowNum* e = (StoRowNum*)ctl->row_nums; e; e = e->next)
        if (e->store == s) return row_num_store_live(e) ? n + row_nums_change(ctl, e, nullptr) : n;
    return n;
}

// The caller's transaction identity in a request of pipe operation 8: the
// root's node and id (a proxy names its root), its savepoint level,
// command, isolation level, deferred-begin and read-only-command flags and
// snapshot clock, as the node of the stores binds its proxy with them.
#pragma pack(push, 1)
struct CountIdent {
    uint16_t node;
    uint16_t savepoints;
    uint32_t cid;
    uint16_t iso_level;
    uint8_t ro_trans;
    uint8_t ro_command;
    uint64_t snap_clock;
};
#pragma pack(pop)
static_assert(sizeof(CountIdent) == 20, "the rest of the identity is 20 bytes on the wire");

// The request of pipe operation 8: the mine flag, then (mine) the caller's
// transaction id (0: none) and the rest of its identity, so that the
// transaction's own changes there, which live in its proxy on that node
// (remote row changes), are counted; then the count and the store numbers.
// The answer, the sum, is below zero (mine) when a store there is landing
// or its counter lost count: that node's part is then unknown, as it is
// when the exchange fails.
static int64_t count_remote(XVector<Tablet>& v, int32_t first, int32_t n, bool mine) {
    uint16_t node = v[first].node;
    if (!rpc_begin) lm_raise(3, ERR_NO_SUPPORT);
    RpcPipe* p = rpc_begin(node, RPC_OP_COUNT_ROWNUM);
    try {
        uint8_t flag = mine ? 1 : 0;
        rpc_send(p, &flag, 1);
        if (mine) {
            TransCtl* ctl = curr_trans();
            uint64_t tid = 0;
            CountIdent id{};
            if (ctl && ctl->active) {
                tid = ctl->is_proxy ? ctl->r_tid : ctl->l_tid;
                id.node = ctl->is_proxy ? ctl->r_nid : (uint16_t)my_node_id;
                int sp = ctl->savepoint_level;
                id.savepoints = (uint16_t)(sp > 32767 ? 32767 : sp < 0 ? 0 : sp);
                id.cid = ctl->curr_cid;
                id.iso_level = (uint16_t)ctl->iso_level;
                bool strict = ctl->iso_level >= 2;
                id.ro_trans = (uint8_t)(!strict && ctl->no_begin_rec ? 1 : 0);
                id.ro_command = (uint8_t)(!strict && ctl->cmd_read_only ? 1 : 0);
                id.snap_clock = ctl->snap_clock;
            }
            rpc_send(p, &tid, 8);
            if (tid) rpc_send(p, &id, (int)sizeof id);
        }
        rpc_send(p, &n, 4);
        for (int32_t i = 0; i < n; i++) rpc_send(p, &v[first + i].store, 4);
        rpc_flush(p);
        uint64_t sum = 0;
        rpc_read(p, &sum, 8);
        RpcPipe* q = p;
        p = nullptr;
        rpc_stop(q);
        return (int64_t)sum;
    } catch (LMEx1& e) {
        if (p) rpc_abort(p);
        // An ordinary error of the exchange counts that node's stores as 0,
        // or (mine) as unknown: a count that must be exact is then made by
        // a scan rather than miss their rows.
        if (e.level > 3) throw;
        reg_sys_trace("STORE_ERR", "row count of %d stores on node %d failed: error %d", (int)n, (int)node, e.idx);
        clear_thd_error();
        return mine ? -1 : 0;
    }
}

void _rpc_count_rownum(RpcPipe* p) {
    uint8_t mine = 0;
    rpc_read(p, &mine, 1);
    bool bound = false;
    if (mine) {
        uint64_t tid = 0;
        rpc_read(p, &tid, 8);
        if (tid) {
            CountIdent id{};
            rpc_read(p, &id, (int)sizeof id);
            if (id.iso_level > 3 || id.ro_trans > 1 || id.ro_command > 1 || id.savepoints > 32767)
                lm_raise(3, ERR_DATA_FORMAT);
            // A caller with no proxy here has no changes here: the stored
            // counters are its count.
            bound = try_touch_proxy_trans(id.node, tid, id.savepoints, id.cid, id.iso_level, id.ro_trans != 0,
                                          id.ro_command != 0, id.snap_clock);
        }
    }
    struct Rebind {
        bool on;
        ~Rebind() {
            if (on) rebind_own_trans();
        }
    } rebind{bound};
    int32_t n = 0;
    rpc_read(p, &n, 4);
    if (n < 0) lm_raise(3, ERR_DATA_FORMAT);
    uint64_t sum = 0;
    bool landing = false;
    for (int32_t i = 0; i < n; i++) {
        uint32_t no = 0;
        rpc_read(p, &no, 4);
        if (Store* s = get_store(no)) {
            sum += (uint64_t)(int64_t)get_store_rownum(s, bound);
            if (mine && row_count_landing(s->store_no)) landing = true;
        }
    }
    if (landing) sum = (uint64_t)(int64_t)-1;
    rpc_send(p, &sum, 8);
}

// The table's count; *unknown (when given) set once a part of it cannot be
// told now: a store landing here or a node's answer below zero (that part
// is then left out).
static int64_t table_row_num(Table* t, bool mine, bool lock, bool* unknown) {
    // An index-organised table's rows are counted in the iotlets of its
    // key index, one chain of global stores per partition from the head of
    // the partition's let table (it has no sub-partitions).
    Index* iot = t->org_kind == ORG_INDEX ? t->org_index : nullptr;
    if (t->org_kind != ORG_HEAP && !(iot && iot->let_tabs)) return 0;
    AutoPartiLock lk(t, lock);
    int pn = t->parti.parti_num > 0 ? t->parti.parti_num : 1;
    int sn = t->parti.subparti_num > 0 ? t->parti.subparti_num : 1;
    int in = iot && iot->parti.parti_num > 1 ? iot->parti.parti_num : 1;
    if (iot && (sn != 1 || in != pn)) return 0;
    int64_t total = 0;
    for (int p = 0; p < pn; p++) {
        if (t->parti.parti_online && !(t->parti.parti_online[p / 8] & (1u << (p % 8)))) continue;
        for (int s = 0; s < sn; s++) {
            int slot = p * sn + s;
            int64_t sum = 0;
            XVector<Tablet> far{};  // the majors on other nodes
            uint32_t head = iot ? iot->let_tabs[slot].head_gsto : t->gsto_nos[slot];
            for (uint32_t g = head; g; g = get_next_gstore(g, nullptr)) {
                Major m{};
                try {
                    m = find_major(g);
                } catch (LMEx1& e) {
                    if (e.idx != ERR_NO_MAJOR_COPY || !seqscan_skip_err) throw;
                    reg_sys_trace("STORE_ERR", "get_parti_rownum tab=%s,gsto=%d not have marjor", t->head.name,
                                  (int)g);
                    clear_thd_error();
                    continue;
                }
                if (!m.node) continue;
                if (m.store) {
                    sum += get_store_rownum(m.store, mine);
                    if (unknown && row_count_landing(m.store->store_no)) *unknown = true;
                } else if (m.node != my_node_id) {
                    far.add(Tablet{m.node, m.store_no});
                }
            }
            sort_tablets(far);
            try {
                for (int32_t i = 0; i < far.count;) {
                    int32_t j = i;
                    while (j < far.count && far[j].node == far[i].node) j++;
                    int64_t part = count_remote(far, i, j - i, mine);
                    if (part >= 0 || !mine) sum += part;
                    else if (unknown) *unknown = true;
                    i = j;
                }
            } catch (...) {
                far.clear();
                throw;
            }
            far.clear();
            if (t->parti_rows) t->parti_rows[slot] = sum;
            total += sum;
        }
    }
    return total;
}

int64_t get_table_row_num(Table* t, bool mine, bool lock) { return table_row_num(t, mine, lock, nullptr); }

int64_t settled_table_row_num(Table* t) {
    bool unknown = false;
    int64_t n = table_row_num(t, true, true, &unknown);
    return unknown || n < 0 ? -1 : n;
}

int64_t get_table_row_num(int db, int table_id, bool mine) {
    Table* t = open_table(db, table_id, LOCK_IS);
    if (!t) return 0;
    return get_table_row_num(t, mine, true);
}
