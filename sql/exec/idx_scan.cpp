// The B-tree index range scan (see idx_scan.h for its states and invariants).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "cluster/rfc.h"
#include "sql/exec/idx_scan.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "catalog/partition.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/rowpos.h"
#include "storage/index/btidx.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/string/strconv.h"

std::atomic<int64_t> bt_idx_scan_begins{0};

// Set once at start, before any scan runs; read without a lock after.
static const IdxLetOps* g_idx_let_ops = nullptr;

void set_idx_let_ops(const IdxLetOps* ops) { g_idx_let_ops = ops; }
const IdxLetOps* idx_let_ops() { return g_idx_let_ops; }

namespace {

enum {
    ERR_TAB_REOPEN = 1126,  // 5235
    ERR_IDX_REOPEN = 1127,  // 5236
    ERR_STORE_MOVED = 1148, // 3109
    ERR_TRANS_SERIAL = 372, // 14008: the snapshot can no longer be served
};

// Below this many positions a read starts at the first one.
constexpr int32_t kRandStartMin = 1025;

struct BtIdxWork {
    ScanWork h;
    Table* table;
    Index* index;
    XVector1K<LPos> pos;
    int32_t first;      // the group being fetched: pos[first..last]
    int32_t last;
    int32_t start;      // where the walk began (0, or the random start)
    uint8_t wrapped;    // a random walk passed the end of the list
    int32_t moves;      // fetches begun again after a store moved
    int32_t refusals;   // the current group's refusals in a row (372)
    // Index order: the lets in key order, the next one to read, and the
    // keys of this pass.
    XVector<Tablet> lets;
    int32_t let_at;
    Key** low;
    Key** high;
    uint8_t preset;         // begun by preset_keys: the plain begin keeps the pass
    uint8_t preset_result;
    // The rows of pos, asked for with the positions on the let's node
    // (rpc_bt_fetch): the first group's fetch reads them from this pipe.
    RpcPipe* fetched;
};

inline uint32_t rotl16(uint32_t v) { return v << 16 | v >> 16; }

// The next step of the process-wide generator; a lost update between
// threads only changes a start position.
uint32_t next_rand() {
    std::atomic_ref<uint32_t> seed(rand_seed);
    uint32_t s = seed.load(std::memory_order_relaxed) * 1103515245u + 12345u;
    seed.store(s, std::memory_order_relaxed);
    return s;
}

// A key of the index's column count: the cells computed for this
// execution, typed as the index's key columns (descending ones marked) so
// that they compare as the index's entries do. An open-end cell is typed
// too: a skip scan copies row values into it and compares them by its type.
Key* index_key(IKey* e, Index* ix, char* work) {
    Key* k = eval_ikey(e, work);
    for (int i = 0; i < k->num && i < ix->key_num; i++) k->cells[i].type_id = ix->key_types[i];
    return k;
}

}  // namespace

// An index holds the current keys only (transaction/trans.h): a snapshot
// plan reads table t through an index because no remover of t's entries
// was in flight, or had ended, since the snapshot began. A remover may
// start while the plan runs (an open cursor, a scan begun again per outer
// row, an index join's next batch) and take away entries of rows this
// snapshot still reads. So each read of entries is checked once it is
// done: an entry that was gone when it was read was removed by a remover
// counted in flight before it removed anything, which is either in flight
// still or ended after the snapshot began, and the check sees it; an entry
// removed after it was read was read in time. The statement then fails
// with a serialisation failure instead of returning fewer rows; run again
// in the same transaction, it is planned without the table's indexes. Read
// committed reads the current entries and pays one comparison per read.
void check_snapshot_entries(Table* t) {
    if (t->temp_type) return;  // its instance is its session's alone
    if (snapshot_misses_removals(t->head.db_id, t->head.obj_id)) lm_raise(3, ERR_TRANS_SERIAL);
}

void key_text_to_table(Key* k, Table* t, int from) {
    int to = t ? t->charset_id : 0;
    if (!k || from <= 0 || charsets_agree(from, to)) return;
    const CharSet* a = get_charset((uint32_t)from);
    const CharSet* b = get_charset((uint32_t)to);
    for (int i = 0; i < k->num; i++) {
        KeyCell& c = k->cells[i];
        if (c.bound || !c.val || var_is_null(c.val) || (c.type_id & 0x7FFF) != TYPE_CHAR) continue;
        // The cell may hold its text inline: the source is copied first.
        int len = (int)c.val->len;
        char tmp[8];
        const char* src = var_data(c.val);
        if (!(c.val->flags & VAR_OUT_LINE)) {
            memcpy(tmp, src, (size_t)len);
            src = tmp;
        }
        strconv(a, b, src, len, c.val);
    }
}

BtIdxScan::BtIdxScan(MemCtx*, Index* ix, Eval** tg, int n, IKey* plow, IKey* phigh, int pnum, IKey* slow,
                     IKey* shigh, int snum, PartiClip* c, IKey* low, IKey* high, int rnum, Eval* ifilter,
                     Eval* f, Eval* f2, bool lock, bool uncommit, uint16_t s, uint16_t d)
    : TabScan(813, 0) {
    Table* t = ix->table;
    db_id = ix->db_id;
    table_id = ix->table_id;
    // A temporary table is each session's own: found again at execution.
    table = t && t->temp_type == 0 ? t : nullptr;
    index_id = ix->index_id;
    index = table ? ix : nullptr;
    targets = half.targets = tg;
    target_num = half.target_num = n;
    filter = half.filter = f;
    filter2 = f2;
    lock_flag = half.lock_flag = lock;
    uncommitted = uncommit;
    dirty_read = half.dirty_read = uncommit;
    in_place = !lock && !uncommit;
    pkey_low = plow;
    pkey_high = phigh;
    pkey_num = pnum;
    spkey_low = slow;
    spkey_high = shigh;
    spkey_num = snum;
    clip = c;
    key_low = low;
    key_high = high;
    range_num = rnum;
    idx_filter = ifilter;
    step = half.step = s;
    dispatch = half.dispatch = d;
    // The fetch's slice comes first, then the scan's own.
    work_off = curr_thd()->work_area_size;
    curr_thd()->work_area_size += (int32_t)((sizeof(BtIdxWork) + 7) & ~7ul);
}

void BtIdxScan::init(char* work) {
    BtIdxWork* w = (BtIdxWork*)wk(work);
    memset((void*)w, 0, sizeof *w);
    half.in_place = in_place;
    half.init(work);
    w->table = exec_table();
    w->index = index ? index : get_index(w->table, index_id);
    if (!w->index) lm_raise(3, ERR_IDX_REOPEN, index_id);
}

namespace {
// Whether slot (partition x sub-partition count + sub-partition) of a local
// index can hold a matching row: a local index is partitioned as its
// table, so the table's partition key ranges of this execution tell. A
// global index is partitioned by its own keys, which the key ranges prune.
bool slot_reached(Table* t, Index* ix, int slot, int nsub, KeyRanges& parti, KeyRanges& subparti) {
    if (!ix->is_local) return true;
    if (t->parti.parti_type && parti.num && !test_parti_cond(t, parti.low, parti.high, parti.num, slot / nsub))
        return false;
    if (nsub > 1 && subparti.num && !test_subparti_cond(t, subparti.low, subparti.high, subparti.num, slot % nsub))
        return false;
    return true;
}

// The row positions of a B-tree let's entries in [low, high] that pass
// filter: searched here when the let's major copy is this node's, else on
// its node through the cluster pipe (a program without it refuses).
static void let_rowposs(const IdxLetOps* ops, const Tablet& let, Key* low, Key* high, int n, Eval* filter,
                        XVector1K<long long>& out, char* work) {
    if (let.node == (uint16_t)my_node_id) {
        ops->get_rowposs(get_store(let.store), low, high, n, filter, out);
        return;
    }
    void (*range)(char*, uint16_t, uint32_t, Key*, Key*, int, Eval*, XVector1K<long long>&) = rpc_get_bt_rowposs;
    if (!range) lm_raise(3, ERR_NO_SUPPORT);
    range(work, let.node, let.store, low, high, n, filter, out);
}

// The partition slots one probe key of the key-list begin can reach, as a
// map of slot bits (cleared and sized by the caller). An index whose
// leading key columns are its partition key columns, then its
// sub-partition key columns (the descriptor's routing mark), sends a key
// that fills them to its one partition and sub-partition, and a key that
// routes nowhere to none; a key of fewer columns reaches the partitions
// whose bounds can hold some row that starts with it (its missing columns
// taken as open), with all their sub-partitions. Any other index is
// searched in every slot. The execution's partition key ranges still prune
// (slot_reached).
struct ProbeRoute {
    Table* t;
    Index* ix;
    int nparti, nsub;
    KeyRanges& parti;
    KeyRanges& subparti;
    Key* lo = nullptr;  // a short key widened with open markers
    Key* hi = nullptr;

    ProbeRoute(Table* table, Index* index, int np, int ns, KeyRanges& pr, KeyRanges& sr)
        : t(table), ix(index), nparti(np), nsub(ns), parti(pr), subparti(sr) {
        int32_t n = ix->parti.parti_key_num;
        if (!routable() || n < 1) return;
        size_t sz = sizeof(Key) + sizeof(KeyCell) * (size_t)(n > 1 ? n - 1 : 0);
        lo = (Key*)mc_alloc0(curr_mem(), (uint32_t)sz);
        hi = (Key*)mc_alloc0(curr_mem(), (uint32_t)sz);
    }
    ~ProbeRoute() {
        mc_free(lo);
        mc_free(hi);
    }
    ProbeRoute(const ProbeRoute&) = delete;
    ProbeRoute& operator=(const ProbeRoute&) = delete;

    // One partition files every entry in slot 0, whatever its sub-partitions.
    bool routable() const {
        return ix->parti.parti_num > 1 && nparti * nsub > 1 && ix->clip && ix->parti.parti_type != 0;
    }


    void set(uint8_t* map, int slot) {
        if (slot_reached(t, ix, slot, nsub, parti, subparti)) map[slot / 8] |= (uint8_t)(1u << (slot % 8));
    }
    void set_partition(uint8_t* map, int p) {
        for (int s = 0; s < nsub; s++) set(map, p * nsub + s);
    }
    // Partitions that can hold a row whose leading key columns are k's.
    void widened(uint8_t* map, Key* k) {
        int32_t n = ix->parti.parti_key_num;
        lo->num = hi->num = n;
        for (int32_t i = 0; i < n; i++) {
            KeyCell c{};
            if (i < k->num) {
                c = k->cells[i];
                // Partition bounds are ordered by value, whatever the
                // index column's direction.
                c.type_id &= 0x7FFF;
            }
            lo->cells[i] = c;
            hi->cells[i] = c;
            if (i >= k->num) {
                lo->cells[i].bound = -1;
                hi->cells[i].bound = 1;
            }
        }
        if (ix->is_local) {
            for (int p = 0; p < nparti; p++)
                if (test_parti_cond(t, &lo, &hi, 1, p)) set_partition(map, p);
            return;
        }
        if (ix->parti.parti_type != 1) {
            for (int p = 0; p < nparti; p++) set_partition(map, p);
            return;
        }
        // An index of its own RANGE partitions: from the partition of the
        // lowest such row to that of the highest.
        int a = get_parti_no(ix, lo), b = get_parti_no(ix, hi);
        if (a < 0) a = 0;
        if (b < 0 || b >= nparti) b = nparti - 1;
        for (int p = a; p <= b; p++) set_partition(map, p);
    }
    void slots(uint8_t* map, Key* k) {
        if (!routable()) {
            for (int slot = 0; slot < nparti * nsub; slot++) set(map, slot);
            return;
        }
        int32_t pk = ix->parti.parti_key_num, spk = nsub > 1 ? ix->parti.subparti_key_num : 0;
        if (k->num < pk) {
            widened(map, k);
            return;
        }
        if (!parti_found_by_key(ix, false)) {
            for (int p = 0; p < nparti; p++) set_partition(map, p);
            return;
        }
        int p = get_parti_no(ix, k);
        if (p < 0 || p >= nparti) return;  // no partition holds such a row
        if (nsub > 1 && spk > 0 && k->num >= pk + spk && parti_found_by_key(ix, true)) {
            int s = get_subparti_no1(ix, k);
            if (s >= 0 && s < nsub) set(map, p * nsub + s);
            return;
        }
        set_partition(map, p);
    }
};

// The share lock of an automatically partitioned table while its lets are
// picked: partitions added meanwhile would be missed.
struct AutoPartiRead {
    uint64_t lid = 0;
    explicit AutoPartiRead(Table* t) {
        if (!t->auto_parti_type) return;
        lid = 0xC000000000000000ull | (uint64_t)(uint32_t)t->head.db_id << 32 | (uint32_t)t->head.obj_id;
        glock(lid, LOCK_S, -1);
    }
    ~AutoPartiRead() {
        if (lid) gunlock(lid, LOCK_S);
    }
    AutoPartiRead(const AutoPartiRead&) = delete;
    AutoPartiRead& operator=(const AutoPartiRead&) = delete;
};

// Whether low and high are the same value in each of the index's n key
// columns (byte for byte, no bound marker): the range is one key. Values
// equal only under a collation do not count; their read goes as a range.
bool one_key(const Key* low, const Key* high, int n) {
    if (!low || !high || n < 1 || low->num < n || high->num < n) return false;
    for (int i = 0; i < n; i++) {
        const KeyCell& a = low->cells[i];
        const KeyCell& b = high->cells[i];
        if (a.bound || b.bound || a.type_id != b.type_id || !a.val || !b.val) return false;
        if (var_is_null(a.val) || var_is_null(b.val) || (a.val->flags & VAR_DESC) || (b.val->flags & VAR_DESC))
            return false;
        if (a.val->len != b.val->len || memcmp(var_data(a.val), var_data(b.val), a.val->len) != 0) return false;
    }
    return true;
}
}  // namespace

// Positions of every range in every partition of the index, as local
// positions in fetch order, each once. With fetch_ok, one range that meets
// one let of another node is looked up with its rows (rpc_bt_fetch): when
// the rows are the let's node's, they come in the same round trip and the
// first group reads them from w->fetched.
void BtIdxScan::collect(char* work, bool fetch_ok) {
    BtIdxWork* w = (BtIdxWork*)wk(work);
    Index* ix = w->index;
    Table* t = w->table;
    if (ix->valid <= 0) lm_raise(3, 56, ix->name ? ix->name : "");
    const IdxLetOps* lets_of = g_idx_let_ops;
    if (!lets_of) lm_raise(3, ERR_NO_SUPPORT);
    int mode = (lock_flag ? 0 : !uncommitted ? 1 : PICK_DIRTY) | (t->slow_modify || ix->slow_modify ? 2 : 0);
    int nparti = ix->parti.parti_num > 0 ? ix->parti.parti_num : 1;
    int nsub = ix->parti.subparti_num > 0 ? ix->parti.subparti_num : 1;
    MemCtx* m = curr_mem();
    Key** low = (Key**)mc_alloc0(m, (uint32_t)(sizeof(Key*) * (size_t)(range_num > 0 ? range_num : 1)));
    Key** high = (Key**)mc_alloc0(m, (uint32_t)(sizeof(Key*) * (size_t)(range_num > 0 ? range_num : 1)));
    IKey* s = key_low;
    IKey* e = key_high;
    for (int r = 0; r < range_num; r++, s = ikey_next(s), e = ikey_next(e)) {
        low[r] = index_key(s, ix, work);
        high[r] = index_key(e, ix, work);
        key_text_to_table(low[r], t, text_charset);
        key_text_to_table(high[r], t, text_charset);
    }
    KeyRanges parti, subparti;
    init_parti_keys(work, parti, subparti);
    // Under a partition clause a local index reads the named (sub-)partitions'
    // slots only (the planner gives such a clause no other index), and of
    // those the ones the partition key ranges reach.
    auto slot_ok = [&](int slot) {
        if (!slot_reached(t, ix, slot, nsub, parti, subparti)) return false;
        if (!clip || !ix->is_local) return true;
        return test_parti_name(t, slot / nsub, clip) && test_subparti_name(t, slot % nsub, clip);
    };
    AutoPartiRead apr(t);
    if (index_order) {
        // One let at a time, in key order (reversed for a reverse order):
        // the positions of a let keep the order of its entries.
        w->low = low;
        w->high = high;
        w->lets.clear();
        for (int p = 0; p < nparti * nsub; p++)
            for (int r = 0; r < range_num && slot_ok(p); r++)
                lets_of->pick_btlets(ix, p, low[r], high[r], w->lets, mode);
        w->let_at = index_order < 0 ? w->lets.count - 1 : 0;
        next_let(work);
        return;
    }
    XVector1K<long long> gpos;
    XVector<Tablet> lets;
    XVector<int32_t> range_of;  // the range of each let picked
    try {
        for (int p = 0; p < nparti * nsub; p++)
            for (int r = 0; r < range_num && slot_ok(p); r++) {
                int32_t had = lets.count;
                lets_of->pick_btlets(ix, p, low[r], high[r], lets, mode);
                for (int32_t i = had; i < lets.count; i++) range_of.add(r);
            }
        bool fetch = fetch_ok && range_num == 1 && lets.count == 1 && lets[0].node != (uint16_t)my_node_id &&
                     rpc_bt_fetch;
        if (fetch) {
            // Up to the random start's threshold: a longer list keeps it.
            bool rand_ok = !lock_flag && !uncommitted && enable_btidx_rand_scan;
            XVector1K<LPos> lpos;
            RpcPipe* pipe = nullptr;
            try {
                pipe = rpc_bt_fetch(work, lets[0].node, lets[0].store, low[0], high[0], ix->key_num, idx_filter,
                                    mode & 7,
                                    rand_ok ? kRandStartMin - 1 : INT32_MAX, half.target_num, half.targets,
                                    half.filter, half.lock_flag, half.in_place, half.dirty_read,
                                    ix->is_unique && one_key(low[0], high[0], ix->key_num), lpos, gpos);
            } catch (LMEx1& e) {
                lpos.clear();
                gpos.clear();
                // Outputs or a filter that cannot travel (a user function):
                // rows this node may hold itself are fetched as before, a
                // read changing nothing on the way.
                if (e.idx != ERR_NO_SUPPORT) throw;
                clear_thd_error();
                fetch = false;
            } catch (...) {
                lpos.clear();
                throw;
            }
            if (pipe) {
                lets.clear();
                range_of.clear();
                gpos.clear();
                w->pos = lpos;
                w->fetched = pipe;
                // After the entries were read, as below; a failure leaves
                // the pipe to stop or clean.
                if (snapshot_checked && !uncommitted) check_snapshot_entries(t);
                return;
            }
            lpos.clear();
            check_cancel(work);
        }
        if (!fetch) {
            for (int32_t i = 0; i < lets.count; i++) {
                int r = range_of[i];
                let_rowposs(lets_of, lets[i], low[r], high[r], ix->key_num, idx_filter, gpos, work);
                check_cancel(work);
            }
        }
        if (snapshot_checked && !uncommitted) check_snapshot_entries(t);
    } catch (...) {
        lets.clear();
        range_of.clear();
        gpos.clear();
        throw;
    }
    lets.clear();
    range_of.clear();
    w->pos = GPos2LPos(gpos, mode, true, true, true, 0);
    gpos.clear();
}

bool BtIdxScan::next_let(char* work) {
    BtIdxWork* w = (BtIdxWork*)wk(work);
    Index* ix = w->index;
    Table* t = w->table;
    const IdxLetOps* lets_of = g_idx_let_ops;
    int mode = (lock_flag ? 0 : !uncommitted ? 1 : PICK_DIRTY) | (t->slow_modify || ix->slow_modify ? 2 : 0) |
               (index_order < 0 ? 4 : 0);
    w->pos.clear();
    while (w->pos.count == 0 && w->let_at >= 0 && w->let_at < w->lets.count) {
        Tablet let = w->lets[w->let_at];
        w->let_at += index_order < 0 ? -1 : 1;
        XVector1K<long long> gpos;
        try {
            for (int r = 0; r < range_num; r++)
                let_rowposs(lets_of, let, w->low[r], w->high[r], ix->key_num, idx_filter, gpos, work);
            if (snapshot_checked && !uncommitted) check_snapshot_entries(t);
        } catch (...) {
            gpos.clear();
            throw;
        }
        check_cancel(work);
        // Converted in place without sorting: the index's order stays (the
        // reverse mode reverses it).
        w->pos = GPos2LPos(gpos, mode, true, false, false, 0);
        gpos.clear();
    }
    w->first = -1;
    w->last = -1;
    return w->pos.count > 0;
}

void BtIdxScan::job_lets(char* work, BtJobLets& out) {
    // The output cells are the collector's (it decodes the jobs' rows into
    // them): the header of the slice outlives this pass.
    BtIdxWork* w = (BtIdxWork*)wk(work);
    ScanWork head = w->h;
    init(work);
    try {
        Index* ix = w->index;
        Table* t = w->table;
        if (ix->valid <= 0) lm_raise(3, 56, ix->name ? ix->name : "");
        const IdxLetOps* lets_of = g_idx_let_ops;
        if (!lets_of) lm_raise(3, ERR_NO_SUPPORT);
        out.table = t;
        out.index = ix;
        out.key_cols = ix->key_num;
        out.check_snapshot = snapshot_checked && !uncommitted;
        if (!(filter && filter->tag == EV_CONST && !cond_true(filter, work))) {
            int mode = (lock_flag ? 0 : !uncommitted ? 1 : PICK_DIRTY) | (t->slow_modify || ix->slow_modify ? 2 : 0);
            int nparti = ix->parti.parti_num > 0 ? ix->parti.parti_num : 1;
            int nsub = ix->parti.subparti_num > 0 ? ix->parti.subparti_num : 1;
            MemCtx* m = curr_mem();
            int n = range_num > 0 ? range_num : 1;
            out.low = (Key**)mc_alloc0(m, (uint32_t)(sizeof(Key*) * (size_t)n));
            out.high = (Key**)mc_alloc0(m, (uint32_t)(sizeof(Key*) * (size_t)n));
            IKey* s = key_low;
            IKey* e = key_high;
            for (int r = 0; r < range_num; r++, s = ikey_next(s), e = ikey_next(e)) {
                out.low[r] = index_key(s, ix, work);
                out.high[r] = index_key(e, ix, work);
                key_text_to_table(out.low[r], t, text_charset);
                key_text_to_table(out.high[r], t, text_charset);
            }
            out.range_num = range_num;
            KeyRanges parti, subparti;
            init_parti_keys(work, parti, subparti);
            AutoPartiRead apr(t);
            for (int p = 0; p < nparti * nsub; p++)
                for (int r = 0; r < range_num && slot_reached(t, ix, p, nsub, parti, subparti); r++)
                    lets_of->pick_btlets(ix, p, out.low[r], out.high[r], out.lets, mode);
            // A let met by two ranges (or in two slots) is searched once:
            // each job searches every range in each of its lets.
            sort_tablet_tab(out.lets);
            int32_t kept = 0;
            for (int32_t i = 0; i < out.lets.count; i++)
                if (!kept || out.lets[i].node != out.lets[kept - 1].node ||
                    out.lets[i].store != out.lets[kept - 1].store)
                    out.lets[kept++] = out.lets[i];
            out.lets.count = kept;
        }
    } catch (...) {
        out.lets.clear();
        clean(work);
        w->h = head;
        throw;
    }
    clean(work);
    w->h = head;
}

void BtIdxScan::preset_keys(char* work, XVector<Key*>& keys) {
    BtIdxWork* w = (BtIdxWork*)wk(work);
    w->preset = 0;
    bool r = begin_keys(work, keys);
    w->preset = 1;
    w->preset_result = r;
}

// A pipe of rows asked for but never read (the scan ended, or began again,
// before its fetch).
static void drop_fetched(BtIdxWork* w) {
    if (!w->fetched) return;
    RpcPipe* p = w->fetched;
    w->fetched = nullptr;
    rpc_abort(p);
}

bool BtIdxScan::begin(char* work) {
    BtIdxWork* w = (BtIdxWork*)wk(work);
    if (w->preset) {
        w->h.row_cnt = 0;
        return w->preset_result;
    }
    bt_idx_scan_begins.fetch_add(1, std::memory_order_relaxed);
    drop_fetched(w);
    w->h.row_cnt = 0;
    w->h.end_mark = 0;
    w->pos.clear();
    w->first = w->last = -1;
    w->wrapped = 0;
    w->moves = 0;
    w->refusals = 0;
    if (filter && filter->tag == EV_CONST && !cond_true(filter, work)) {
        w->h.end_mark = 1;
        return false;
    }
    collect(work, true);
    return start_fetch(work, !index_order && !lock_flag && !uncommitted);
}

bool BtIdxScan::start_fetch(char* work, bool rand_ok) {
    BtIdxWork* w = (BtIdxWork*)wk(work);
    int32_t n = w->pos.count;
    if (!n) {
        w->h.end_mark = 1;
        return false;
    }
    w->start = 0;
    if (rand_ok && n >= kRandStartMin && enable_btidx_rand_scan) {
        uint32_t s1 = next_rand(), s2 = next_rand();
        w->start = (int32_t)((rotl16(s2) + rotl16(s1)) % (uint32_t)(n - 2) + 1);
    }
    w->last = w->start - 1;
    if (!next_group(work)) {
        w->h.end_mark = 1;
        return false;
    }
    return true;
}

int probe_key_cmp(const Key* a, const Key* b) {
    for (int i = 0; i < a->num && i < b->num; i++) {
        const KeyCell& x = a->cells[i];
        const KeyCell& y = b->cells[i];
        if (x.bound) return x.bound;
        if (y.bound) return -y.bound;
        const LMVar* xv = x.val;
        const LMVar* yv = y.val;
        bool xn = !xv || var_is_null(xv), yn = !yv || var_is_null(yv);
        TType* t = get_type((TypeID)(x.type_id & 0x7FFF));
        int c;
        if (xn || yn)
            c = xn == yn ? 0 : xn ? -1 : 1;
        else
            c = t && t->cmp ? t->cmp(var_data(xv), (int)xv->len, var_data(yv), (int)yv->len) : 0;
        if (c) return (x.type_id & 0x8000) ? -c : c;
    }
    return 0;
}

bool BtIdxScan::begin_keys(char* work, XVector<Key*>& keys) {
    BtIdxWork* w = (BtIdxWork*)wk(work);
    bt_idx_scan_begins.fetch_add(1, std::memory_order_relaxed);
    w->h.row_cnt = 0;
    w->h.end_mark = 0;
    w->pos.clear();
    w->first = w->last = -1;
    w->wrapped = 0;
    w->moves = 0;
    w->refusals = 0;
    if (filter && filter->tag == EV_CONST && !cond_true(filter, work)) {
        w->h.end_mark = 1;
        return false;
    }
    Index* ix = w->index;
    Table* t = w->table;
    if (ix->valid <= 0) lm_raise(3, 56, ix->name ? ix->name : "");
    const IdxLetOps* lets_of = g_idx_let_ops;
    if (!lets_of) lm_raise(3, ERR_NO_SUPPORT);
    int32_t n = keys.count;
    // Typed as the index's columns, sorted, so that equal keys meet.
    for (int32_t i = 0; i < n; i++) {
        Key* k = keys[i];
        for (int c = 0; c < k->num && c < ix->key_num; c++) k->cells[c].type_id = ix->key_types[c];
    }
    Key** sorted = (Key**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key*) * (size_t)(n > 0 ? n : 1)));
    for (int32_t i = 0; i < n; i++) sorted[i] = keys[i];
    std::sort(sorted, sorted + n, [](const Key* a, const Key* b) { return probe_key_cmp(a, b) < 0; });
    int mode = (lock_flag ? 0 : !uncommitted ? 1 : PICK_DIRTY) | (t->slow_modify || ix->slow_modify ? 2 : 0);
    int nparti = ix->parti.parti_num > 0 ? ix->parti.parti_num : 1;
    int nsub = ix->parti.subparti_num > 0 ? ix->parti.subparti_num : 1;
    KeyRanges parti, subparti;
    init_parti_keys(work, parti, subparti);
    XVector1K<long long> gpos;
    XVector<Tablet> lets;
    AutoPartiRead apr(t);
    ProbeRoute route(t, ix, nparti, nsub, parti, subparti);
    uint32_t map_len = (uint32_t)((nparti * nsub + 7) / 8);
    uint8_t* map = (uint8_t*)mc_alloc0(curr_mem(), map_len);
    // Keys of lets on other nodes go there in batches, one request per run
    // of one node, when no index filter must be computed with them (the
    // batch carries none); otherwise each key is a range request.
    void (*batch_fn)(XVector2<KeyEx>&, int, int32_t&, XVector1K<long long>&) = rpc_get_bt_rowposs;
    bool batching = batch_fn && !idx_filter;
    XVector2<KeyEx> batch;
    try {
        for (int32_t i = 0; i < n; i++) {
            Key* k = sorted[i];
            if (i > 0 && probe_key_cmp(sorted[i - 1], k) == 0) continue;
            memset(map, 0, map_len);
            route.slots(map, k);
            for (int p = 0; p < nparti * nsub; p++) {
                if (!(map[p / 8] >> (p % 8) & 1)) continue;
                lets.clear();
                lets_of->pick_btlets(ix, p, k, k, lets, mode);
                for (int32_t j = 0; j < lets.count; j++) {
                    if (batching && lets[j].node != (uint16_t)my_node_id && k->num <= ix->key_num)
                        batch.add(KeyEx{lets[j].node, lets[j].store, k});
                    else
                        let_rowposs(lets_of, lets[j], k, k, ix->key_num, idx_filter, gpos, work);
                }
            }
            if ((i & 63) == 63) check_cancel(work);
        }
        for (int32_t at = 0; at < batch.count;) {
            batch_fn(batch, ix->key_num, at, gpos);
            check_cancel(work);
        }
        batch.clear();
        if (snapshot_checked && !uncommitted) check_snapshot_entries(t);
    } catch (...) {
        batch.clear();
        lets.clear();
        gpos.clear();
        mc_free(sorted);
        mc_free(map);
        throw;
    }
    lets.clear();
    mc_free(sorted);
    mc_free(map);
    w->pos = GPos2LPos(gpos, mode, true, true, true, 0);
    gpos.clear();
    return start_fetch(work, !lock_flag);
}

// A fetch group whose store moved (1148: no longer the major copy, the
// positions collected before the move): after a pause the global store is
// read again from its master and every position of the old node and store
// is rewritten to its major copy's (a read without locks passing a local
// one shipped here after its clock by, as every pick does), and the caller
// fetches the group again. The 1001st attempt fails the statement with
// 1148.
static void relocate_group(UIdxScan& half, char* work, XVector1K<LPos>& pos, int32_t f, int32_t& moves) {
    if (++moves > 1000) lm_raise(3, ERR_STORE_MOVED);
    uint32_t g = half.moved_gstore(work);
    if (!g) lm_raise(3, ERR_STORE_MOVED);
    usleep(100 * 1000);
    reget_gstore(g);
    uint16_t node = 0;
    uint32_t sto = 0;
    pick_read_copy(g, PICK_MAJOR | (half.lock_flag ? 0 : half.dirty_read ? PICK_DIRTY : 1), node, sto);
    if (!sto) return;  // no major copy yet: the next attempt looks again
    LPos p0 = pos[f];
    move_lpos_store(pos, lpos_node(p0), lpos_store(p0), node, sto);
}

// A fetch group another node refused (372: its copy was shipped there
// whole after the read's clock, which only that node knows): every
// position of that node and store is rewritten to another valid copy's,
// and the caller fetches the group again. Twice at most; then, or with no
// other copy, the read fails with 372.
static void repick_group(UIdxScan& half, char* work, XVector1K<LPos>& pos, int32_t f, int32_t& refusals) {
    uint32_t g = half.moved_gstore(work);
    if (++refusals > 2 || !g || half.lock_flag) lm_raise(3, ERR_TRANS_SERIAL);
    LPos p0 = pos[f];
    uint16_t node = 0;
    uint32_t sto = 0;
    pick_copy_past(g, half.dirty_read ? PICK_DIRTY : 1, lpos_node(p0), node, sto);
    move_lpos_store(pos, lpos_node(p0), lpos_store(p0), node, sto);
}

// Begins the fetch on the next group: a run of positions on one node (and
// with the lock flag in one local store); false when the list is done.
bool BtIdxScan::next_group(char* work) {
    BtIdxWork* w = (BtIdxWork*)wk(work);
    int32_t n = w->pos.count;
    for (;;) {
        int32_t f = w->last + 1;
        if (index_order && f >= n) {
            // The next let's positions, in order.
            if (!next_let(work)) return false;
            n = w->pos.count;
            f = 0;
        }
        if (!w->wrapped && f >= n) {
            if (w->start == 0) return false;
            w->wrapped = 1;
            f = 0;
        }
        // A wrapped walk ends where it began.
        int32_t end = w->wrapped ? w->start - 1 : n - 1;
        if (f > end) return false;
        LPos p0 = w->pos[f];
        int32_t l = pos_group_last(w->pos, f, lock_flag, end);
        w->first = f;
        w->last = l;
        half.set_positions(work, &w->pos, f, l, lpos_node(p0));
        if (w->fetched) {
            // Asked for with the positions: the whole list is this group.
            half.adopt_pipe(work, w->fetched);
            w->fetched = nullptr;
        }
        if (half.begin(work)) {
            w->refusals = 0;
            return true;
        }
        // A store that moved while the positions were collected: its rows
        // are fetched again from its major copy.
        int32_t st = half.status(work);
        half.stop(work);
        if (st == ERR_STORE_MOVED) {
            relocate_group(half, work, w->pos, f, w->moves);
            check_cancel(work);
            w->last = f - 1;
        } else if (st == ERR_TRANS_SERIAL) {
            repick_group(half, work, w->pos, f, w->refusals);
            w->last = f - 1;
        }
    }
}

bool BtIdxScan::next(char* work) { return next_in_groups(work, half); }

bool BtIdxScan::skip_positions(char* work, const chg::PosSet* skip) {
    half.skip_positions(work, skip);
    return true;
}

void BtIdxScan::pause(char* work) { half.pause(work); }

void BtIdxScan::stop(char* work) {
    half.stop(work);
    BtIdxWork* w = (BtIdxWork*)wk(work);
    drop_fetched(w);
    w->pos.clear();
    w->lets.clear();
    w->preset = 0;
}

void BtIdxScan::clean(char* work) {
    half.clean(work);
    BtIdxWork* w = (BtIdxWork*)wk(work);
    drop_fetched(w);
    w->pos.clear();
    w->lets.clear();
    w->h.cells = nullptr;
    w->table = nullptr;
    w->index = nullptr;
}

// ---- position-list scans ------------------------------------------------------------

namespace {

struct PosWork {
    ScanWork h;
    Table* table;
    XVector1K<LPos> pos;
    int32_t last;  // the last position of the group being fetched
    int32_t moves;  // fetches begun again after a store moved
    int32_t refusals;  // the current group's refusals in a row (372)
};

}  // namespace

int32_t pos_group_last(XVector1K<LPos>& pos, int32_t first, bool by_store, int32_t end) {
    if (end < 0) end = pos.count - 1;
    LPos p0 = pos[first];
    // Another node serves one store a request.
    if (lpos_node(p0) != (uint16_t)(my_node_id & 0xFFF)) by_store = true;
    int32_t l = first;
    while (l < end && lpos_node(pos[l + 1]) == lpos_node(p0) &&
           (!by_store || lpos_store(pos[l + 1]) == lpos_store(p0)))
        l++;
    return l;
}

PosListScan::PosListScan(int32_t kind, Table* t, Eval** tg, int n, Eval* f, Eval* f2, bool lock, uint16_t s,
                         uint16_t d)
    : TabScan(kind, 0) {
    db_id = t->head.db_id;
    table_id = t->head.obj_id;
    // A temporary table is each session's own: found again at execution.
    table = t->temp_type == 0 ? t : nullptr;
    targets = half.targets = tg;
    target_num = half.target_num = n;
    filter = half.filter = f;
    filter2 = f2;
    lock_flag = half.lock_flag = lock;
    in_place = !lock;
    step = half.step = s;
    dispatch = half.dispatch = d;
    // The fetch's slice comes first, then the scan's own.
    work_off = curr_thd()->work_area_size;
    curr_thd()->work_area_size += (int32_t)((sizeof(PosWork) + 7) & ~7ul);
}

int PosListScan::pick_mode(Table* t) const { return (!lock_flag ? 1 : 0) | (t->slow_modify ? 2 : 0); }

void PosListScan::init(char* work) {
    PosWork* w = (PosWork*)wk(work);
    memset((void*)w, 0, sizeof *w);
    half.in_place = in_place;
    half.init(work);
    w->table = exec_table();
}

bool PosListScan::begin(char* work) {
    PosWork* w = (PosWork*)wk(work);
    w->h.row_cnt = 0;
    w->h.end_mark = 0;
    w->pos.clear();
    w->last = -1;
    w->moves = 0;
    w->refusals = 0;
    if (filter && filter->tag == EV_CONST && !cond_true(filter, work)) {
        w->h.end_mark = 1;
        return false;
    }
    collect(work, w->table, w->pos);
    if (reads_entries) check_snapshot_entries(w->table);
    if (!w->pos.count || !next_group(work)) {
        w->h.end_mark = 1;
        return false;
    }
    return true;
}

bool PosListScan::next_group(char* work) {
    PosWork* w = (PosWork*)wk(work);
    int32_t n = w->pos.count;
    for (;;) {
        int32_t f = w->last + 1;
        if (f >= n) return false;
        LPos p0 = w->pos[f];
        int32_t l = pos_group_last(w->pos, f, lock_flag || group_by_store);
        w->last = l;
        half.set_positions(work, &w->pos, f, l, lpos_node(p0));
        if (half.begin(work)) {
            w->refusals = 0;
            return true;
        }
        int32_t st = half.status(work);
        half.stop(work);
        if (st == ERR_STORE_MOVED) {
            relocate_group(half, work, w->pos, f, w->moves);
            check_cancel(work);
            w->last = f - 1;
        } else if (st == ERR_TRANS_SERIAL) {
            repick_group(half, work, w->pos, f, w->refusals);
            w->last = f - 1;
        }
    }
}

bool PosListScan::next(char* work) { return next_in_groups(work, half); }

bool PosListScan::skip_positions(char* work, const chg::PosSet* skip) {
    half.skip_positions(work, skip);
    return true;
}

void PosListScan::pause(char* work) { half.pause(work); }

void PosListScan::stop(char* work) {
    half.stop(work);
    ((PosWork*)wk(work))->pos.clear();
}

void PosListScan::clean(char* work) {
    half.clean(work);
    PosWork* w = (PosWork*)wk(work);
    w->pos.clear();
    w->h.cells = nullptr;
    w->table = nullptr;
}

BtUniScan::BtUniScan(MemCtx*, Table* t, Eval** tg, int n, UniItem* it, int num, Eval* f, Eval* f2, bool lock,
                     uint16_t s, uint16_t d)
    : PosListScan(814, t, tg, n, f, f2, lock, s, d) {
    items = it;
    item_num = num;
    // A temporary table's indexes are the session's own too.
    if (!table)
        for (int i = 0; i < num; i++) items[i].index = nullptr;
}

namespace {

// Converts the raw batch (sorted, duplicates kept) and unites it with the
// set collected so far.
void unite_batch(XVector1K<long long>& raw, XVector1K<LPos>& set, int mode, bool& united) {
    if (!raw.count) return;
    XVector1K<LPos> conv = GPos2LPos(raw, mode, true, false, true, 0);
    raw.clear();
    if (!set.count) {
        set = conv;
        return;
    }
    set = merge_lpos_tab(set, conv);
    united = true;
}

}  // namespace

void BtUniScan::collect(char* work, Table* t, XVector1K<LPos>& out) {
    const IdxLetOps* lets_of = g_idx_let_ops;
    if (!lets_of) lm_raise(3, ERR_NO_SUPPORT);
    int mode = pick_mode(t);
    XVector1K<long long> raw;
    XVector<Tablet> lets;
    bool united = false;
    try {
        for (int i = 0; i < item_num; i++) {
            UniItem& it = items[i];
            Index* ix = it.index ? it.index : get_index(t, it.index_id);
            if (!ix) lm_raise(3, ERR_IDX_REOPEN, it.index_id);
            if (ix->valid <= 0) lm_raise(3, 56, ix->name ? ix->name : "");
            if (ix->slow_modify) mode |= 2;
            Key* low = index_key(it.low, ix, work);
            Key* high = index_key(it.high, ix, work);
            key_text_to_table(low, t, text_charset);
            key_text_to_table(high, t, text_charset);
            int nparti = ix->parti.parti_num > 0 ? ix->parti.parti_num : 1;
            int nsub = ix->parti.subparti_num > 0 ? ix->parti.subparti_num : 1;
            for (int p = 0; p < nparti * nsub; p++) {
                lets.clear();
                lets_of->pick_btlets(ix, p, low, high, lets, mode);
                for (int32_t k = 0; k < lets.count; k++) {
                    let_rowposs(lets_of, lets[k], low, high, ix->key_num, nullptr, raw, work);
                    check_cancel(work);
                }
            }
            if (raw.count >= kUniBatch) unite_batch(raw, out, mode, united);
        }
        unite_batch(raw, out, mode, united);
    } catch (...) {
        lets.clear();
        raw.clear();
        throw;
    }
    lets.clear();
    if (out.count > 1) distinct_lpos_tab(out);
}

TidScan::TidScan(MemCtx*, Table* t, Eval** tg, int n, List* rowids, Eval* f, Eval* f2, bool lock, uint16_t s,
                 uint16_t d)
    : PosListScan(816, t, tg, n, f, f2, lock, s, d) {
    reads_entries = false;  // the positions are the query's own
    for (List* c = rowids; c; c = c->next) {
        const LMVar* v = (const LMVar*)c->datum.ptr;
        if (!v || var_is_null(v) || v->len < 8) continue;
        long long g;
        memcpy(&g, var_data(v), sizeof g);
        // A block or slot no local position can name is no row's.
        if ((((uint64_t)g >> 16) & 0xFFFF) > 0x3FF || ((uint64_t)g & 0xFFFF) > 0x3FF) continue;
        gpos.add(g);
    }
    sort_rowpos_tab(gpos);
    distinct_rowpos_tab(gpos);
}

void TidScan::collect(char*, Table* t, XVector1K<LPos>& out) {
    // Only positions in the stores of this table count.
    uint64_t key = (uint64_t)(uint32_t)t->head.db_id << 32 | (uint32_t)t->head.obj_id;
    XVector1K<LPos> all = GPos2LPos(gpos, pick_mode(t), false, true, true, key);
    for (int32_t i = 0; i < all.count; i++) {
        LPos p = all[i];
        if (lpos_node(p) == (uint16_t)my_node_id) {
            // A block the store has never used holds no row.
            Store* s = get_store(lpos_store(p));
            if (!s || (int32_t)lpos_block(p) > s->hot_blk_no) continue;
        }
        out.add(p);
    }
    all.clear();
}

// ---- the bitmap index scan --------------------------------------------------------------

std::atomic<int64_t> bmp_idx_scan_begins{0};

namespace {
void forget_indexes(void* node);
}

BmpIdxScan::BmpIdxScan(MemCtx*, Table* t, Eval** tg, int n, IKey* plow, IKey* phigh, int pnum, IKey* slow,
                       IKey* shigh, int snum, void* set, Eval* f, Eval* f2, bool lock, uint16_t s, uint16_t d)
    : PosListScan(822, t, tg, n, f, f2, lock, s, d) {
    key_set = set;
    pkey_low = plow;
    pkey_high = phigh;
    pkey_num = pnum;
    spkey_low = slow;
    spkey_high = shigh;
    spkey_num = snum;
    // A temporary table's indexes are the session's own too.
    if (!table) forget_indexes(key_set);
    // The index named for the scan (EXPLAIN) is the first one it reads.
    void* first = key_set;
    while (first && *(int32_t*)first == BMP_SET_TAG) {
        auto* set = (BmpSet*)first;
        first = set->op ? set->left : set->members ? set->members->datum.ptr : nullptr;
    }
    if (first) {
        index_id = ((BmpItem*)first)->index_id;
        index = ((BmpItem*)first)->index;
    }
}

namespace {

void forget_indexes(void* node) {
    if (!node) return;
    if (*(int32_t*)node == BMP_ITEM_TAG) {
        ((BmpItem*)node)->index = nullptr;
        return;
    }
    auto* set = (BmpSet*)node;
    for (List* c = set->members; c; c = c->next) forget_indexes(c->datum.ptr);
    forget_indexes(set->left);
    forget_indexes(set->right);
}

// A key of a bitmap look-up: typed as the index's key columns in ascending
// order, which is the only order of a bitmap let's rows.
Key* bmp_key(IKey* e, Index* ix, char* work) {
    Key* k = eval_ikey(e, work);
    for (int i = 0; i < k->num && i < ix->key_num; i++) k->cells[i].type_id = ix->key_types[i] & 0x7FFF;
    return k;
}

}  // namespace

// The positions of one look-up in every (sub-)partition of its index that
// the ranges leave, sorted and each once.
XVector1K<long long> BmpIdxScan::item_rowpos(char* work, Table* t, BmpItem* it, KeyRanges& parti,
                                             KeyRanges& subparti) {
    const IdxLetOps* ops = g_idx_let_ops;
    Index* ix = it->index ? it->index : get_index(t, it->index_id);
    if (!ix) lm_raise(3, ERR_IDX_REOPEN, it->index_id);
    if (ix->valid <= 0) lm_raise(3, 56, ix->name ? ix->name : "");
    Key* low = bmp_key(it->low, ix, work);
    Key* high = bmp_key(it->high, ix, work);
    int nparti = ix->parti.parti_num > 0 ? ix->parti.parti_num : 1;
    int nsub = ix->parti.subparti_num > 0 ? ix->parti.subparti_num : 1;
    // A local index is partitioned as its table: the table's partition key
    // ranges tell which of its partitions can hold a matching row.
    bool prune = ix->is_local && t->parti.parti_type != 0 && parti.num;
    bool prune_sub = ix->is_local && nsub > 1 && subparti.num;
    XVector1K<long long> out;
    XVector<Tablet> lets;
    try {
        for (int p = 0; p < nparti; p++) {
            if (prune && !test_parti_cond(t, parti.low, parti.high, parti.num, p)) continue;
            for (int s = 0; s < nsub; s++) {
                if (prune_sub && !test_subparti_cond(t, subparti.low, subparti.high, subparti.num, s))
                    continue;
                lets.clear();
                ops->pick_bmplets(ix, p * nsub + s, low, high, lets, pick_mode(t) & 1);
                for (int32_t i = 0; i < lets.count; i++) {
                    // A let on another node is read there through the
                    // cluster pipe (a program without it refuses).
                    if (lets[i].node != (uint16_t)my_node_id) {
                        if (!rpc_get_bmp_rowposs) lm_raise(3, ERR_NO_SUPPORT);
                        rpc_get_bmp_rowposs(lets[i].node, lets[i].store, low, high, ix->key_num, out);
                        check_cancel(work);
                        continue;
                    }
                    Store* st = get_store(lets[i].store);
                    if (!st) lm_raise(7, 847, lets[i].store);
                    ops->bmp_rowposs(st, low, high, ix->key_num, out);
                    check_cancel(work);
                }
            }
        }
    } catch (...) {
        lets.clear();
        out.clear();
        throw;
    }
    lets.clear();
    sort_rowpos_tab(out);
    distinct_rowpos_tab(out);
    return out;
}

XVector1K<long long> BmpIdxScan::set_rowpos(char* work, Table* t, void* node, KeyRanges& parti,
                                            KeyRanges& subparti) {
    if (*(int32_t*)node == BMP_ITEM_TAG) return item_rowpos(work, t, (BmpItem*)node, parti, subparti);
    auto* set = (BmpSet*)node;
    if (!set->op) {
        XVector1K<long long> acc;
        for (List* c = set->members; c; c = c->next) {
            XVector1K<long long> m;
            try {
                m = set_rowpos(work, t, c->datum.ptr, parti, subparti);
            } catch (...) {
                acc.clear();
                throw;
            }
            acc = merge_rowpos_tab(acc, m);
        }
        return acc;
    }
    // Both members are always read, the left first.
    XVector1K<long long> a = set_rowpos(work, t, set->left, parti, subparti);
    XVector1K<long long> b;
    try {
        b = set_rowpos(work, t, set->right, parti, subparti);
    } catch (...) {
        a.clear();
        throw;
    }
    switch (set->op) {
    case '|': return merge_rowpos_tab(a, b);
    case '&': return intersect_rowpos_tab(a, b);
    default: return minus_rowpos_tab(a, b);
    }
}

XVector1K<long long> BmpIdxScan::collect_rowpos(char* work, Table* t, void* set, KeyRanges& parti,
                                                KeyRanges& subparti) {
    const IdxLetOps* ops = g_idx_let_ops;
    if (!ops || !ops->pick_bmplets || !ops->bmp_rowposs) lm_raise(3, ERR_NO_SUPPORT);
    return set_rowpos(work, t, set, parti, subparti);
}

void BmpIdxScan::collect(char* work, Table* t, XVector1K<LPos>& out) {
    bmp_idx_scan_begins.fetch_add(1, std::memory_order_relaxed);
    KeyRanges parti, subparti;
    init_parti_keys(work, parti, subparti);
    // Partitions added while the positions are read would be missed: an
    // automatically partitioned table is held in share mode meanwhile.
    uint64_t lid = 0;
    if (t->auto_parti_type) {
        lid = 0xC000000000000000ull | (uint64_t)(uint32_t)t->head.db_id << 32 | (uint32_t)t->head.obj_id;
        glock(lid, LOCK_S, -1);
    }
    XVector1K<long long> gpos;
    try {
        gpos = collect_rowpos(work, t, key_set, parti, subparti);
    } catch (...) {
        if (lid) gunlock(lid, LOCK_S);
        throw;
    }
    if (lid) gunlock(lid, LOCK_S);
    if (!gpos.count) return;
    out = GPos2LPos(gpos, pick_mode(t), true, true, true, 0);
    gpos.clear();
}
