#define LM_CALL_UP  // the plan codec's copy is a seam here (runtime/seam.h)
// The table scan job (seq_ej.h).
#include "cluster/jobs/seq_ej.h"
#include "cluster/jobs/ej_wire.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <new>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "cluster/clu_config.h"
#include "cluster/codec/plan_codec.h"
#include "cluster/jobs/scan_ej.h"
#include "cluster/pipe/pexpr.h"
#include "cluster/pipe/pipe_scan.h"
#include "cluster/rfc.h"
#include "cluster/rpc.h"
#include "cluster/jobs/agg_ej.h"
#include "cluster/jobs/agg_ej_int.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/config.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "transaction/gts.h"
#include "transaction/trans.h"
#include "sql/exec/eval.h"
#include "sql/exec/tab_scan.h"
#include "storage/row.h"
#include "storage/store.h"

namespace {
enum {
    ERR_STORE_MOVED = 1148,
    ERR_TRANS_SERIAL = 372,  // 14008: a copy's node refused it, shipped there after the clock
    ERR_TAB_GONE = 1126,
    PE_MAX = 0xFFFF / 4,
    STORE_MAX = 1 << 20
};
// How a store of a request is read, decided once by the first job that
// takes a run of it: not decided yet, here, or whole from another copy.
enum : uint8_t { STORE_UNSEEN = 0, STORE_HERE = 1, STORE_AWAY = 2 };
// Blocks a job of a split store reads at the least; jobs of one request at
// most; the pieces a job's share of the blocks is cut into at most (the
// jobs that finish first take the rest: a job ends at most one piece after
// the others).
enum { SEQ_SPLIT_BLOCKS = 16, SEQ_JOBS_MAX = 128, SEQ_PIECES_PER_JOB = 32 };
}

// The pieces the jobs of one request on this node take in turn, in the
// job pool; each job and the request's handler hold a reference, the last
// one let go frees it. Piece k is the runs first[k] .. first[k + 1] - 1,
// each a store (its rank, when ranked) and a block range.
struct SeqPieces {
    std::atomic<int32_t> next{0};
    std::atomic<int32_t> refs{1};
    int32_t num = 0;
    int32_t* first = nullptr;
    uint32_t* store = nullptr;
    uint32_t* rank = nullptr;
    int16_t* from = nullptr;
    int16_t* to = nullptr;
    // Per run, at the first run of its store (from 0): how the store is read.
    std::atomic<uint8_t>* how = nullptr;
};

namespace {
void drop_pieces(SeqPieces* p) {
    if (!p || p->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    mc_free(p->first);
    mc_free(p->store);
    mc_free(p->rank);
    mc_free(p->from);
    mc_free(p->to);
    mc_free(p->how);
    p->~SeqPieces();
    mc_free(p);
}
}  // namespace

SeqScanEj::SeqScanEj(const EjHead& h, int32_t n, const uint32_t* list, const uint32_t* rank_list,
                     const int16_t* from, const int16_t* to)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, h.proj_num, h.projs, h.filter),
      store_num(n), stores(nullptr), ranks(nullptr), blk_from(nullptr), blk_to(nullptr), op(nullptr) {
    type = EJ_SEQ_SCAN;
    if (n < 0 || (n && !list) || (!from != !to)) lm_raise(3, ERR_DATA_FORMAT);
    for (int i = 0; i < proj_num; i++)
        if (!projs[i]) lm_raise(3, ERR_DATA_FORMAT);
    if (n) {
        stores = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)n));
        memcpy(stores, list, sizeof(uint32_t) * (size_t)n);
    }
    if (rank_list) {
        ranks = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)(n + 1)));
        for (int32_t i = 0; i < n; i++) {
            if (rank_list[i] >= STORE_MAX) lm_raise(3, ERR_DATA_FORMAT);
            ranks[i] = rank_list[i];
        }
    }
    if (from) {
        blk_from = (int16_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int16_t) * (size_t)(n + 1)));
        blk_to = (int16_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int16_t) * (size_t)(n + 1)));
        for (int32_t i = 0; i < n; i++) {
            if (from[i] < 0 || to[i] < -1 || (to[i] >= 0 && to[i] < from[i])) lm_raise(3, ERR_DATA_FORMAT);
            blk_from[i] = from[i];
            blk_to[i] = to[i];
        }
    }
    // No targets of its own: the job's projections read the published row.
    op = new (mc_alloc0(curr_mem(), sizeof(USeqScan))) USeqScan(nullptr, 0, nullptr, false, false);
    ej_take_work(this);
}

SeqScanEj::SeqScanEj(const EjHead& h, SeqPieces* shared) : SeqScanEj(h, 0, nullptr) {
    if (!shared) lm_raise(3, ERR_DATA_FORMAT);
    shared->refs.fetch_add(1, std::memory_order_relaxed);
    pieces = shared;
}

SeqScanEj::~SeqScanEj() { drop_pieces(pieces); }

void EjPosRow::open(int proj) {
    n = proj + 1;
    cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(n + 1)));
}

void EjPosRow::close() {
    for (int i = 0; cells && i <= n; i++) ReleaseVar(&cells[i]);
    mc_free(cells);
    cells = nullptr;
}

void EjPosRow::send(DataEj* j, char* work, int64_t pos) {
    for (int i = 0; i < n - 1; i++) compute_expr(j->projs[i], &cells[i], work);
    set_i8(&cells[n - 1], pos);
    LMVar& built = cells[n];
    SRow* row = make_srow(cells, n, &built);
    Thd* t = curr_thd();
    SRow* saved = t->cur_srow;
    t->cur_srow = row;
    try {
        j->eject_srow(work, row, (int)built.len);
    } catch (...) {
        t->cur_srow = saved;
        throw;
    }
    t->cur_srow = saved;
}

void SeqScanEj::execute(char* work) {
    op->init(work);
    // Rows are read where they lie in their block, which stays locked from
    // one row to the next (the projections copy what they send); a wait for
    // a send credit lets it go first (on_credit_wait). A chained grouping
    // only folds the projected row into its groups; another chained job
    // may run reads of its own: it gets copies.
    op->in_place = !chained || dynamic_cast<HashGrpEj*>(chained);
    walk_work = work;
    EjPosRow pr;
    bool ranked = pieces ? pieces->rank != nullptr : ranks != nullptr;
    if (ranked) pr.open(proj_num);
    // The rows of the begun pass (the block and slot of a row read from
    // another copy are its published position's, as the copy's walk gives).
    auto send_rows = [&](uint32_t rank, bool away) {
        while (op->next(work)) {
            if (filter && !cond_true(filter, work)) continue;
            // The position: the row's block and slot, which grow in the
            // order the serial scan reads the store, whichever job of a
            // split store reads it.
            if (ranked)
                pr.send(this, work,
                        (int64_t)rank << 40 |
                            (int64_t)(uint32_t)(away ? curr_thd()->cur_rowpos : op->walk_at(work)));
            else
                eject_result(work);
        }
        op->stop(work);
    };
    // One store, or the block range of it: from 0 and to -1 for the whole.
    auto read = [&](uint32_t store, uint32_t rank, int16_t from, int16_t to) {
        if (!get_store(store)) return;
        op->set_store(work, (uint16_t)my_node_id, store);
        op->set_block_range(work, from, to);
        if (!op->begin(work)) {
            int32_t st = op->status(work);
            op->stop(work);
            if (st == ERR_STORE_MOVED) lm_raise(3, ERR_STORE_MOVED);
            return;
        }
        send_rows(rank, false);
    };
    // A store shipped here whole after the job's clock has no version of
    // its rows that old (only this node knows the image's stamp): the
    // store is read whole from another valid copy, picked past this node,
    // as the serial scan picks past a node that refuses it; a copy whose
    // node refuses it too is passed by again, twice at most, then the job
    // fails with 372 (retryable). No row of the store was sent before.
    auto read_away = [&](uint32_t store, uint32_t rank) {
        Store* s = get_store(store);
        if (!s) return;
        const uint32_t g = s->gsto_no;
        uint16_t node = (uint16_t)my_node_id;
        uint32_t sto = store;
        reg_sys_trace("TRANS", "a scan job reads gsto %u from another copy: store %u shipped here after its clock",
                      g, store);
        for (int refusals = 1;; refusals++) {
            pick_copy_past(g, 1, node, node, sto);
            op->set_store(work, node, sto);
            if (op->begin(work)) break;
            const int32_t st = op->status(work);
            op->stop(work);
            if (st == ERR_TRANS_SERIAL && refusals < 3) continue;
            if (st == ERR_TRANS_SERIAL || st == ERR_STORE_MOVED) lm_raise(3, st);
            return;
        }
        send_rows(rank, true);
    };
    // Whether a store is read from another copy, for the first run of it
    // a job takes (the first to look decides for every job of the request).
    auto away = [&](uint32_t store, std::atomic<uint8_t>* how) {
        uint8_t seen = how ? how->load(std::memory_order_acquire) : (uint8_t)STORE_UNSEEN;
        if (seen == STORE_UNSEEN) {
            uint8_t want = image_newer_than_snapshot(store) ? STORE_AWAY : STORE_HERE;
            if (how && !how->compare_exchange_strong(seen, want, std::memory_order_acq_rel)) want = seen;
            seen = want;
        }
        return seen == STORE_AWAY;
    };
    try {
        if (pieces) {
            SeqPieces& p = *pieces;
            for (int32_t k; (k = p.next.fetch_add(1, std::memory_order_relaxed)) < p.num;)
                for (int32_t i = p.first[k]; i < p.first[k + 1]; i++) {
                    // The store's first run: its block range begins at 0.
                    int32_t head = i;
                    while (head > 0 && p.from[head] != 0 && p.store[head - 1] == p.store[i]) head--;
                    const uint32_t rank = p.rank ? p.rank[i] : 0;
                    if (!away(p.store[i], &p.how[head]))
                        read(p.store[i], rank, p.from[i], p.to[i]);
                    else if (i == head)
                        read_away(p.store[i], rank);
                }
        } else {
            for (int32_t i = 0; i < store_num; i++) {
                const uint32_t rank = ranks ? ranks[i] : 0;
                // A store of its own list is this job's alone, read whole
                // unless given a block range.
                if (!blk_from && away(stores[i], nullptr))
                    read_away(stores[i], rank);
                else
                    read(stores[i], rank, blk_from ? blk_from[i] : 0, blk_from ? blk_to[i] : -1);
            }
        }
    } catch (...) {
        walk_work = nullptr;
        op->stop(work);
        op->clean(work);
        pr.close();
        throw;
    }
    walk_work = nullptr;
    op->clean(work);
    pr.close();
    end_eject();
}

void SeqScanEj::on_credit_wait() {
    if (walk_work) op->pause(walk_work);
}

// ---- creation over the pipe -------------------------------------------------

namespace {

using ej_wire::get;
using ej_wire::put;
using ej_wire::bad;

void send_exprs(char* work, RpcPipe* p, Eval** list, int32_t n) {
    put<int32_t>(p, n);
    for (int32_t i = 0; i < n; i++) rpc_send_eval(work, p, list ? list[i] : nullptr, false);
}

Eval** read_exprs(RpcPipe* p, int32_t& n) {
    n = get<int32_t>(p);
    bad(n >= 0 && n <= MAX_ROW_COLS);
    if (!n) return nullptr;
    Eval** out = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)n));
    for (int32_t i = 0; i < n; i++) out[i] = rpc_read_eval(p);
    return out;
}

void send_head(char* work, RpcPipe* p, const EjHead& h) {
    if (h.pe_num < 0 || h.pe_num > PE_MAX || (h.pe_num && !h.pes)) lm_raise(3, ERR_DATA_FORMAT);
    put<uint16_t>(p, (uint16_t)(h.single_pe & 0xFFFF));
    put<uint8_t>(p, (uint8_t)(h.single_pe >> 16));
    put<uint8_t>(p, 0);
    put<uint64_t>(p, h.query_id);
    put<uint16_t>(p, h.step);
    put<uint16_t>(p, h.aim_step);
    put<uint16_t>(p, h.aim_input);
    Thd* t = curr_thd();
    put<uint16_t>(p, (uint16_t)(t && t->charset ? t->charset->index : 0));
    put<uint32_t>(p, h.eje_mode);
    put<int32_t>(p, h.pe_num);
    put<int32_t>(p, 4 * h.pe_num);
    if (h.pe_num) rpc_send(p, h.pes, 4 * h.pe_num);
    send_exprs(work, p, h.keys, h.key_num);
    send_exprs(work, p, h.projs, h.proj_num);
    rpc_send_eval(work, p, h.filter, false);
}

// The head, its expressions in the current context.
void read_head(RpcPipe* p, EjHead& h) {
    memset(&h, 0, sizeof h);
    uint16_t node = get<uint16_t>(p);
    uint8_t unit = get<uint8_t>(p);
    get<uint8_t>(p);
    h.single_pe = (uint32_t)node | (uint32_t)unit << 16;
    h.query_id = get<uint64_t>(p);
    h.step = get<uint16_t>(p);
    h.aim_step = get<uint16_t>(p);
    h.aim_input = get<uint16_t>(p);
    uint16_t cs = get<uint16_t>(p);
    bad(cs == 0 || get_charset(cs));
    h.charset_no = (int16_t)cs;
    uint32_t mode = get<uint32_t>(p);
    h.eje_mode = (uint8_t)(mode & 0xFF);
    bad(h.eje_mode < EJM_MODE_NUM);
    int32_t n = get<int32_t>(p);
    int32_t bytes = get<int32_t>(p);
    bad(n >= 0 && n <= PE_MAX && bytes == 4 * n);
    if (n) {
        PE* pes = (PE*)mc_alloc0(curr_mem(), (uint32_t)bytes);
        rpc_read(p, pes, bytes);
        h.pes = pes;
    }
    h.pe_num = n;
    int outputs = h.eje_mode == EJM_SINGLE ? 1 : n;
    if (outputs) bad(h.aim_input >= 1);
    if (h.eje_mode == EJM_SINGLE) bad(node != 0);
    h.keys = read_exprs(p, h.key_num);
    h.projs = read_exprs(p, h.proj_num);
    h.filter = rpc_read_eval(p);
}

// The caller's transaction context as the job keeps it (nothing when the
// caller had none); its lock time-out is read past: a scan job locks no
// row.
void read_trans(RpcPipe* p, SyncTransId& id) {
    memset(&id, 0, sizeof id);
    rpc_read(p, &id.r_tid, 8);
    if (!id.r_tid) return;
    rpc_read(p, (char*)&id + 8, (int)sizeof id - 8);
    int32_t wait_ms = 0;
    rpc_read(p, &wait_ms, 4);
}

// Expressions copied into the current context (each job owns its trees).
Eval** dup_exprs(Eval** list, int32_t n) {
    if (!n || !list) return nullptr;
    Eval** out = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)n));
    for (int32_t i = 0; i < n; i++) {
        if (!list[i]) continue;
        bool ok = false;
        out[i] = dup_eval ? dup_eval(nullptr, list[i], ok) : nullptr;
        if (!ok) lm_raise(3, ERR_NO_SUPPORT);
    }
    return out;
}

// The stores of one request cut into pieces of block ranges.
struct SeqDeal {
    int32_t jobs = 1;
    int32_t parts = 1;
    int32_t* first = nullptr;  // piece k is first[k] .. first[k + 1] - 1
    uint32_t* store = nullptr;
    uint32_t* rank = nullptr;   // null without ranks
    int16_t* from = nullptr;
    int16_t* to = nullptr;
    int32_t runs = 0;
};

// How many jobs read the t stores (their ranks, or null) and the pieces
// they take. A store weighs its blocks in use (at least 1; a store number
// without a local store weighs 1 and is passed over by its job). The jobs
// are the larger of para_eje_seqscan_num and the request's targets on this
// node (1 when the parameter is below 2), no more than one per store or
// per SEQ_SPLIT_BLOCKS blocks, whichever is more. The pieces are one per
// SEQ_SPLIT_BLOCKS blocks, at least one a job and at most
// SEQ_PIECES_PER_JOB a job; piece k takes the weight from W * k / parts to
// W * (k + 1) / parts of the stores laid end to end, so that every piece
// has at least one block. The run that reaches the end of its store is
// open (to -1): blocks put in use after the deal are read by whoever takes
// the store's tail.
SeqDeal deal_stores(const EjHead& h, int32_t t, const uint32_t* stores, const uint32_t* ranks) {
    SeqDeal d;
    int64_t* weight = (int64_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int64_t) * (size_t)(t + 1)));
    int64_t total = 0;
    for (int32_t i = 0; i < t; i++) {
        Store* s = get_store(stores[i]);
        int64_t w = s && s->hot_blk_no >= 0 ? (int64_t)s->hot_blk_no + 1 : 1;
        weight[i] = w;
        total += w;
    }
    int32_t here = 0;
    for (int32_t i = 0; i < h.pe_num; i++)
        if (h.pes[i].node_id == (uint16_t)my_node_id) here++;
    int64_t want = para_eje_seqscan_num < 2 ? 1 : std::max<int64_t>(para_eje_seqscan_num, here);
    int64_t room = std::max<int64_t>(t, total / SEQ_SPLIT_BLOCKS);
    d.jobs = (int32_t)std::max<int64_t>(1, std::min<int64_t>({want, room, (int64_t)SEQ_JOBS_MAX}));
    int64_t parts = std::clamp<int64_t>(total / SEQ_SPLIT_BLOCKS, d.jobs, (int64_t)d.jobs * SEQ_PIECES_PER_JOB);
    d.parts = (int32_t)parts;
    int32_t cap = t + d.parts + 1;
    d.first = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(d.parts + 1)));
    d.store = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)cap));
    if (ranks) d.rank = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)cap));
    d.from = (int16_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int16_t) * (size_t)cap));
    d.to = (int16_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int16_t) * (size_t)cap));
    int32_t k = 0, n = 0;
    int64_t base = 0;
    for (int32_t i = 0; i < t; i++) {
        int64_t end = base + weight[i];
        for (int64_t at = base; at < end;) {
            int64_t stop = total * (k + 1) / parts;
            while (stop <= at && k + 1 < d.parts) {
                d.first[++k] = n;
                stop = total * (k + 1) / parts;
            }
            int64_t upto = std::min(end, std::max(stop, at + 1));
            d.store[n] = stores[i];
            if (ranks) d.rank[n] = ranks[i];
            d.from[n] = (int16_t)(at - base);
            d.to[n] = upto == end ? (int16_t)-1 : (int16_t)(upto - base - 1);
            n++;
            at = upto;
        }
        base = end;
    }
    while (k < d.parts) d.first[++k] = n;
    d.runs = n;
    mc_free(weight);
    return d;
}

// The deal's pieces copied into the job pool, held by the caller.
SeqPieces* share_pieces(const SeqDeal& d) {
    MemCtx* m = ej_job_pool();
    auto* p = new (mc_alloc0(m, sizeof(SeqPieces))) SeqPieces();
    int32_t n = d.runs > 0 ? d.runs : 1;
    p->num = d.parts;
    p->first = (int32_t*)mc_alloc0(m, (uint32_t)(sizeof(int32_t) * (size_t)(d.parts + 1)));
    memcpy(p->first, d.first, sizeof(int32_t) * (size_t)(d.parts + 1));
    p->store = (uint32_t*)mc_alloc0(m, (uint32_t)(sizeof(uint32_t) * (size_t)n));
    p->from = (int16_t*)mc_alloc0(m, (uint32_t)(sizeof(int16_t) * (size_t)n));
    p->to = (int16_t*)mc_alloc0(m, (uint32_t)(sizeof(int16_t) * (size_t)n));
    memcpy(p->store, d.store, sizeof(uint32_t) * (size_t)d.runs);
    memcpy(p->from, d.from, sizeof(int16_t) * (size_t)d.runs);
    memcpy(p->to, d.to, sizeof(int16_t) * (size_t)d.runs);
    p->how = (std::atomic<uint8_t>*)mc_alloc0(m, (uint32_t)(sizeof(std::atomic<uint8_t>) * (size_t)n));
    for (int32_t i = 0; i < n; i++) new (&p->how[i]) std::atomic<uint8_t>(STORE_UNSEEN);
    if (d.rank) {
        p->rank = (uint32_t*)mc_alloc0(m, (uint32_t)(sizeof(uint32_t) * (size_t)n));
        memcpy(p->rank, d.rank, sizeof(uint32_t) * (size_t)d.runs);
    }
    return p;
}

void _rpc_cre_seqscan_ej(RpcPipe* p) {
    // The request is read into the first job's context; every further job
    // gets copies of the expressions in a context of its own. The handler
    // holds the shared pieces until every job holds them.
    EjHead h;
    SyncTransId id;
    SeqDeal d;
    SeqPieces* shared = nullptr;
    struct Hold {
        SeqPieces*& p;
        ~Hold() { drop_pieces(p); }
    } hold{shared};
    DataEj* first = ej_build_own(
        [&]() -> DataEj* {
            read_head(p, h);
            read_trans(p, id);
            int32_t t = get<int32_t>(p);
            bad(t >= 0 && t <= STORE_MAX);
            uint32_t* stores = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)(t + 1)));
            if (t) rpc_read(p, stores, 4 * t);
            uint32_t* ranks = nullptr;
            int32_t r = get<int32_t>(p);
            bad(r == 0 || r == t);
            if (r) {
                ranks = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)(t + 1)));
                rpc_read(p, ranks, 4 * t);
                for (int32_t i = 0; i < t; i++) bad(ranks[i] < STORE_MAX);
            }
            d = deal_stores(h, t, stores, ranks);
            shared = share_pieces(d);
            EjHead mine = h;
            mine.lpu = 0;
            return ej_new<SeqScanEj>(mine, shared);
        },
        &id);
    int32_t j = d.jobs;
    DataEj** made = (DataEj**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(DataEj*) * (size_t)j));
    made[0] = first;
    int32_t done = 1;
    try {
        for (int32_t i = 1; i < j; i++) {
            made[i] = ej_build_own(
                [&] {
                    EjHead mine = h;
                    mine.lpu = (uint8_t)i;
                    mine.keys = dup_exprs(h.keys, h.key_num);
                    mine.projs = dup_exprs(h.projs, h.proj_num);
                    Eval* f[1] = {h.filter};
                    Eval** df = dup_exprs(f, 1);
                    mine.filter = df ? df[0] : nullptr;
                    return ej_new<SeqScanEj>(mine, shared);
                },
                &id);
            done++;
        }
    } catch (...) {
        // Nothing registered yet; the first job's context holds the request.
        for (int32_t i = done - 1; i >= 0; i--) delete made[i];
        mc_free(made);
        throw;
    }
    for (int32_t i = 0; i < j; i++) reg_ejector(made[i]);
    mc_free(made);
    put<int32_t>(p, j);
}

void _rpc_cre_vtscan_ej(RpcPipe* p) {
    DataEj* job = ej_build_own(
        [&]() -> DataEj* {
            EjHead h;
            read_head(p, h);
            int32_t id = get<int32_t>(p);
            int32_t kind = get<int32_t>(p);
            int32_t pos = get<int32_t>(p);
            bad(pos == 0 || pos == 1);
            OpScanEj* j = nullptr;
            if (kind == 1 || kind == 2) {
                Table* t = open_table(1, id, 0);
                if (!t) lm_raise(3, ERR_TAB_GONE);
                if (t->org_kind != ORG_FILE) lm_raise(3, ERR_PEXPR_BAD);
                FileTable* ft = (FileTable*)t;
                if (kind == 1)
                    j = ej_new<HeapScanEj>(h, ft);
                else
                    j = ej_new<TextScanEj>(h, ft);
            } else {
                bad(id >= 101 && id <= 179);
                j = ej_new<VTScanEj>(h, id);
            }
            j->with_pos = pos == 1;
            return j;
        },
        nullptr);
    reg_ejector(job);
    put<int32_t>(p, 1);
}

template <class F>
int32_t call(uint16_t node, uint16_t op, F fill, int answer_len = 4) {
    RpcPipe* p = rpc_begin(node, op);
    int32_t answer = 0;
    try {
        fill(p);
        rpc_flush(p);
        rpc_read(p, &answer, answer_len);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
    return answer;
}

}  // namespace

int32_t rpc_cre_seqscan_ej(char* work, uint16_t node, const EjHead& h, const uint32_t* stores, int32_t n,
                           const uint32_t* ranks) {
    if (n < 0 || n > STORE_MAX || (n && !stores)) lm_raise(3, ERR_DATA_FORMAT);
    return call(node, RPC_CRE_SEQSCAN_EJ, [&](RpcPipe* p) {
        send_head(work, p, h);
        rpc_send_trans_ctx(p, node);
        put<int32_t>(p, n);
        if (n) rpc_send(p, stores, 4 * n);
        put<int32_t>(p, ranks ? n : 0);
        if (ranks && n) rpc_send(p, ranks, 4 * n);
    });
}

int32_t rpc_cre_vtscan_ej(char* work, uint16_t node, const EjHead& h, int32_t table_id, int32_t kind, bool pos) {
    return call(node, RPC_CRE_VTSCAN_EJ, [&](RpcPipe* p) {
        send_head(work, p, h);
        put<int32_t>(p, table_id);
        put<int32_t>(p, kind);
        put<int32_t>(p, pos ? 1 : 0);
    });
}

void ej_pipe_send_head(char* work, RpcPipe* p, const EjHead& h) { send_head(work, p, h); }
void ej_pipe_read_head(RpcPipe* p, EjHead& h) { read_head(p, h); }
void ej_pipe_read_trans(RpcPipe* p, SyncTransId& id) { read_trans(p, id); }
int32_t ej_pipe_call(uint16_t node, uint16_t op, const std::function<void(RpcPipe*)>& fill, int answer_len) {
    return call(node, op, fill, answer_len);
}

void init_seq_ej_ops() {
    set_rpc_op(RPC_CRE_SEQSCAN_EJ, _rpc_cre_seqscan_ej);
    set_rpc_op(RPC_CRE_VTSCAN_EJ, _rpc_cre_vtscan_ej);
}
