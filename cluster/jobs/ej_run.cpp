// The distributed forms of the table scan, the aggregation, the joins,
// set operations and sorts (ejob.h), and the binding of a job's
// expressions to its input rows.
//
// The table scan lists the major copy of every store of its table's chains
// (every online partition's), groups them by node and has each node make its scan jobs (pipe op 37);
// they send their rows to the caller's targets by the caller's mode. The
// aggregation makes one partial job per processing element fed by its
// input dealt in turn, and one merging job on the first element that sends
// the result; with an aggregate DISTINCT, one complete job there instead,
// fed with every row.
//
// A two-input operator makes one job per element; each of its inputs sends
// its rows there by the hash of the join keys (a set operation: of every
// column), so equal keys meet in one job; a nested-loop join deals its outer
// rows and sends every inner row to every job (a right or full join: one
// job, which alone knows the inner rows nothing matched). A sort has a local
// sort job per element, fed with the rows dealt in turn, each sending its
// sorted rows to its own input of one merging job on the first element.
// The jobs' expressions are copies of the operator's: a column of the input
// on side 1 (outer, probe, left) reads side 1 of the job's pair, a column of
// side 2 reads side 2.
#include <cstring>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "transaction/lock_mode.h"
#include "cluster/clu_config.h"
#include "cluster/codec/plan_codec.h"
#include "cluster/ej_create.h"
#include "cluster/ejob.h"
#include "sql/exec/ej_collect.h"
#include "cluster/jobs/agg_ej.h"
#include "cluster/jobs/scan_run.h"
#include "cluster/jobs/seq_ej.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/hash_link.h"
#include "sql/exec/sublink.h"
#include "sql/exec/ops.h"
#include "sql/exec/ops_analytic.h"
#include "sql/exec/tab_scan.h"
#include "storage/store.h"
#include "types/core/registry.h"

namespace {

enum { ERR_TAB_GONE = 1126 };  // 5235: the table was dropped
// The serial table scan's operator kind; the most groups a grouping over
// one has its scan jobs group themselves, and the fewest rows per group
// (estimated) that makes it worth it.
enum { SEQ_SCAN_KIND = 811, CHAIN_GROUPS_MAX = 100000, CHAIN_ROWS_PER_GROUP = 4 };

// The input of the target jobs the operator running now sends to (1 or 2):
// a two-input operator sets it around each of its inputs' runs, every
// one-input operator sets 1 around its input's.
thread_local uint16_t t_aim_input = 1;

struct AimInput {
    uint16_t saved;
    explicit AimInput(uint16_t v) : saved(t_aim_input) { t_aim_input = v; }
    ~AimInput() { t_aim_input = saved; }
};

// Set while a grouping or DISTINCT whose keys can be equal with other
// bytes runs its table scan: the scan's jobs add each row's scan position
// as one more column, so that the group shows the row the serial scan
// reads first.
thread_local bool t_scan_pos = false;

struct ScanPos {
    bool saved;
    explicit ScanPos(bool v) : saved(t_scan_pos) { t_scan_pos = v; }
    ~ScanPos() { t_scan_pos = saved; }
};

// The scan position column the input's jobs add after their columns.
Eval* pos_col(Scan* input) { return make_field_val_col(curr_mem(), input->target_num, TYPE_I8); }

// Whether a grouping of these keys over input takes scan positions: keys
// that can be equal with other bytes over a scan whose jobs tell them (the
// planner runs any other input of such keys serially).
bool takes_pos(Eval** key_exprs, int32_t k, Scan* input) {
    return ej_scan_gives_pos(input) && ej_keys_need_pos(key_exprs, k);
}

// The n projections of a grouping (keys and extras kx, then the aggregate
// arguments) with the scan position inserted after the extras.
Eval** with_pos(Eval** exprs, int32_t kx, int32_t n, Scan* input) {
    Eval** out = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)(n + 2)));
    for (int32_t i = 0; i < kx; i++) out[i] = exprs ? exprs[i] : nullptr;
    out[kx] = pos_col(input);
    for (int32_t i = kx; i < n; i++) out[i + 1] = exprs ? exprs[i] : nullptr;
    return out;
}

int8_t bind_one(Eval* e, void*, void*) {
    if (e->tag != EV_STEP_DATA) return -1;
    auto* sd = (StepData*)e;
    int32_t column = sd->column;
    // The reader allocated the node with room for a current-row column.
    auto* f = (FieldVal*)e;
    f->tag = EV_CUR_COL;
    f->column = column;
    f->length = -1;
    f->from_charset = 0;
    f->to_charset = 0;
    f->col_ref = nullptr;
    return -1;
}

EjHead head_of(uint64_t q, uint16_t step, uint16_t aim_step, int32_t mode, int32_t pe_num, PE* pes, PE aim,
               int32_t key_num, Eval** keys, int32_t proj_num, Eval** projs, Eval* filter) {
    EjHead h{};
    h.single_pe = (uint32_t)aim.node_id | (uint32_t)aim.unit << 16;
    h.query_id = q;
    h.step = step;
    h.aim_step = aim_step;
    h.aim_input = t_aim_input;
    h.eje_mode = (uint8_t)mode;
    h.pe_num = mode == EJM_SINGLE ? 0 : pe_num;
    h.pes = mode == EJM_SINGLE ? nullptr : pes;
    h.key_num = key_num;
    h.keys = keys;
    h.proj_num = proj_num;
    h.projs = projs;
    h.filter = filter;
    return h;
}

// The routing keys of an operator's input: each a column of the input's
// rows, as the input's jobs build them (a key of another form is refused).
Eval** input_keys(Scan* input, Eval** exprs, int32_t k) {
    Eval** out = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)(k + 1)));
    for (int32_t i = 0; i < k; i++) {
        Eval* e = exprs[i];
        if (!e || e->tag != EV_SCAN_DATA || ((ScanData*)e)->scan != input) lm_raise(3, ERR_NO_SUPPORT);
        out[i] = make_field_val_col(curr_mem(), ((ScanData*)e)->column, e->type);
    }
    return out;
}

bool aggr_ids(Aggre** aggrs, List** extra, int32_t n, int32_t* ids) {
    for (int32_t i = 0; i < n; i++) {
        Aggre* g = aggrs[i];
        if ((extra && extra[i]) || g->median || g->number < 1 || g->number > buildin_aggr_num ||
            buildin_aggrs[g->number - 1] != g)
            return false;
        ids[i] = g->number;
    }
    return true;
}

}  // namespace

bool ej_scan_pos_wanted() { return t_scan_pos; }

void ej_bind_step_data(Eval* e) {
    if (e) traver_check_eval(e, bind_one, nullptr, nullptr);
}

int32_t ej_run_seq_scan(SeqScan* s, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                        int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                        XVector<EjeNode>* producers) {
    Table* t = s->exec_table();
    // A table dropped since the plan was made has no stores to scan: the
    // statement fails as the serial scan's reopening does, rather than
    // reading no row.
    if (!open_table(s->db_id, s->table_id, LOCK_NONE))
        lm_raise(3, ERR_TAB_GONE, s->table_id);
    bool partitioned = t->gsto_nos && t->gsto_nos != &t->gsto_no;
    // A partitioned table's jobs read every online partition: the partition
    // key bounds only prune (the filter tests every row); a partition clause
    // stays serial.
    if (s->filter2 || s->clip || s->lock_flag || (!partitioned && (s->pkey_num || s->spkey_num)))
        lm_raise(3, ERR_NO_SUPPORT);
    // The stores of the chains and the nodes of their major copies.
    int32_t cap = 16, count = 0;
    uint16_t* nodes = (uint16_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint16_t) * (size_t)cap));
    uint32_t* stores = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)cap));
    int32_t nparti = partitioned && t->parti.parti_num > 0 ? t->parti.parti_num : 1;
    int32_t nsub = partitioned && t->parti.subparti_num > 0 ? t->parti.subparti_num : 1;
    for (int32_t slot = 0; slot < nparti * nsub; slot++) {
    int32_t p = slot / nsub;
    if (partitioned && t->parti.parti_online && !(t->parti.parti_online[p / 8] & (1u << (p % 8)))) continue;
    uint32_t g = partitioned ? t->gsto_nos[slot] : t->gsto_no;
    uint32_t end = g ? get_tail_gstore(g, nullptr) : 0;
    while (g) {
        uint16_t node = 0;
        uint32_t store = 0;
        // The major's node, as a serial read without locks would pass it by
        // for a copy shipped here after the statement's clock.
        pick_read_copy(g, 1 | PICK_MAJOR, node, store);
        if (!node || !store) lm_raise(3, ERR_NO_SUPPORT);
        if (count == cap) {
            cap *= 2;
            auto* n2 = (uint16_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint16_t) * (size_t)cap));
            auto* s2 = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)cap));
            memcpy(n2, nodes, sizeof(uint16_t) * (size_t)count);
            memcpy(s2, stores, sizeof(uint32_t) * (size_t)count);
            mc_free(nodes);
            mc_free(stores);
            nodes = n2;
            stores = s2;
        }
        nodes[count] = node;
        stores[count] = store;
        count++;
        g = g == end ? 0 : get_next_gstore(g, nullptr);
    }
    }
    EjHead h = head_of(q, s->step, aim_step, mode, pe_num, pes, aim, key_num, keys, s->target_num, s->targets,
                       s->filter);
    // One request per node, its stores in chain order; with positions,
    // each store's rank is its place in the whole list (the serial scan's
    // order).
    int32_t made = 0;
    uint32_t* mine = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)(count + 1)));
    uint32_t* rank = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)(count + 1)));
    for (int32_t i = 0; i < count; i++) {
        bool seen = false;
        for (int32_t j = 0; j < i && !seen; j++) seen = nodes[j] == nodes[i];
        if (seen) continue;
        int32_t m = 0;
        for (int32_t j = i; j < count; j++)
            if (nodes[j] == nodes[i]) {
                rank[m] = (uint32_t)j;
                mine[m++] = stores[j];
            }
        int32_t n = rpc_cre_seqscan_ej(work, nodes[i], h, mine, m, t_scan_pos ? rank : nullptr);
        for (int32_t k = 0; k < n; k++) {
            EjeNode e{nodes[i], s->step, (uint8_t)k};
            jobs.add(e);
            if (producers) producers->add(e);
        }
        made += n;
    }
    mc_free(mine);
    mc_free(rank);
    mc_free(nodes);
    mc_free(stores);
    return made;
}

int32_t ej_run_aggr(Aggr* a, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                    int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    if (pe_num < 1 || !pes) lm_raise(3, EJ_ERR_NODE_LOST);
    int32_t n = a->aggr_count;
    bool distinct = false;
    for (int32_t i = 0; i < n; i++) {
        if ((a->aggr_orders && a->aggr_orders[i]) || (a->extra_args && a->extra_args[i]) || a->aggrs[i]->median)
            lm_raise(3, ERR_NO_SUPPORT);
        distinct = distinct || (a->distincts && a->distincts[i]);
    }
    if (a->order_expr_count) lm_raise(3, ERR_NO_SUPPORT);
    int32_t* ids = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(n + 1)));
    for (int32_t i = 0; i < n; i++) {
        Aggre* g = a->aggrs[i];
        if (g->number < 1 || g->number > buildin_aggr_num || buildin_aggrs[g->number - 1] != g)
            lm_raise(3, ERR_NO_SUPPORT);
        ids[i] = g->number;
    }
    PE first = pes[0];
    uint16_t step = a->step;
    if (distinct) {
        // One complete job on the first element, fed with every row.
        int32_t p = 0;
        {
            AimInput in(1);
            p = ej_pass_through(a->input)->run(work, q, 1, &first, step, first, EJM_SINGLE, 0, nullptr, jobs, nullptr);
        }
        EjHead h = head_of(q, step, aim_step, mode, pe_num, pes, aim, key_num, keys, n, a->args, nullptr);
        h.lpu = first.unit;
        MsgWriter w;
        w.begin(46);
        ej_put_head(work, w, h, EJ_RFC);
        ej_put_aggr(w, n, ids, a->distincts, p, AGG_COMPLETE);
        rfc_cre_job(first, RFC_CRE_AGGR_EJ, w);
        EjeNode e{first.node_id, step, first.unit};
        jobs.add(e);
        if (producers) producers->add(e);
        mc_free(ids);
        return 1;
    }
    // The input dealt to one partial job per element.
    int32_t p = 0;
    {
        AimInput in(1);
        p = ej_pass_through(a->input)->run(work, q, pe_num, pes, step, first, EJM_ROTATE, 0, nullptr, jobs, nullptr);
    }
    {
        EjHead h = head_of(q, step, (uint16_t)(step + 1), EJM_SINGLE, pe_num, pes, first, 0, nullptr, n, a->args,
                           nullptr);
        h.pe_num = pe_num;  // the elements the jobs are made on
        h.pes = pes;
        MsgWriter w;
        w.begin(49);
        ej_put_head(work, w, h, EJ_RMC);
        ej_put_aggr(w, n, ids, nullptr, p, AGG_PARTIAL);
        rmc_cre_job(pes, pe_num, RMC_CRE_AGGR_EJ, w);
        for (int32_t i = 0; i < pe_num; i++) jobs.add(EjeNode{pes[i].node_id, step, pes[i].unit});
    }
    EjHead h = head_of(q, (uint16_t)(step + 1), aim_step, mode, pe_num, pes, aim, key_num, keys, n, nullptr, nullptr);
    h.lpu = first.unit;
    MsgWriter w;
    w.begin(46);
    ej_put_head(work, w, h, EJ_RFC);
    ej_put_aggr(w, n, ids, nullptr, pe_num, AGG_MERGE);
    rfc_cre_job(first, RFC_CRE_AGGR_EJ, w);
    EjeNode e{first.node_id, (uint16_t)(step + 1), first.unit};
    jobs.add(e);
    if (producers) producers->add(e);
    mc_free(ids);
    return 1;
}

int32_t ej_run_hash_group(HashGroup* g, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step,
                          PE aim, int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                          XVector<EjeNode>* producers) {
    if (pe_num < 1 || !pes) lm_raise(3, EJ_ERR_NODE_LOST);
    int32_t k = g->key_count, e = g->carried_count, a = g->aggr_count, n = k + e + a;
    int32_t* ids = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(a + 1)));
    if (!aggr_ids(g->aggrs, g->extra_args, a, ids)) lm_raise(3, ERR_NO_SUPPORT);
    uint16_t step = g->step;
    PE first = pes[0];
    uint32_t buckets = g->row_num / pe_num > 1024 ? (uint32_t)(g->row_num / pe_num) : 1024;
    if (buckets > (1u << 20)) buckets = 1u << 20;
    bool two = g->row_num < pe_num;
    // With scan positions the groups carry them as their last extra column.
    bool pos = takes_pos(g->exprs, k, g->input);
    Eval** exprs = pos ? with_pos(g->exprs, k + e, n, g->input) : g->exprs;
    int32_t ee = pos ? e + 1 : e, nn = pos ? n + 1 : n, flag = pos ? HG_POS : 0;
    // The one merging job on the first element, reading the partial groups
    // of `inputs` producers; it reads columns, its key expressions give the
    // key types.
    auto merge_on_first = [&](int32_t inputs) -> int32_t {
        Eval** mk = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)(nn + 1)));
        for (int32_t i = 0; i < k; i++) mk[i] = make_field_val_col(curr_mem(), i, g->exprs[i]->type);
        EjHead h = head_of(q, (uint16_t)(step + 1), aim_step, mode, pe_num, pes, aim, key_num, keys, nn, mk,
                           g->having);
        h.lpu = first.unit;
        MsgWriter w;
        w.begin(46);
        ej_put_head(work, w, h, EJ_RFC);
        ej_put_hashgrp(w, k, ee, a, ids, inputs, (int32_t)buckets, HG_MERGE | flag);
        rfc_cre_job(first, RFC_CRE_HASHGRP_EJ, w);
        EjeNode j{first.node_id, (uint16_t)(step + 1), first.unit};
        jobs.add(j);
        if (producers) producers->add(j);
        mc_free(ids);
        return 1;
    };
    if (g->input->kind == SEQ_SCAN_KIND && g->row_num <= CHAIN_GROUPS_MAX &&
        g->row_num * CHAIN_ROWS_PER_GROUP <= g->input->row_num) {
        // Few groups over a table scan, each of many rows: each scan job
        // groups the rows it reads (a partial grouping chained to it, in
        // its thread) and only the partial groups travel, to one merging
        // job on the first element.
        XVector<EjeNode> scans;
        int32_t p = 0;
        {
            AimInput in(1);
            ScanPos sp(pos);
            // Dealt over the elements as the scan's own rows would be: the
            // request then tells each node the degree (its scan jobs), though
            // every row goes to the chained grouping.
            p = g->input->run(work, q, pe_num, pes, (uint16_t)(step + 1), first, EJM_ROTATE, 0, nullptr, jobs,
                              &scans);
        }
        if (p != scans.count) lm_raise(3, ERR_NO_SUPPORT);
        if (p > 0) {
            PE* at = (PE*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(PE) * (size_t)p));
            for (int32_t i = 0; i < p; i++) at[i] = PE{scans[i].node, scans[i].lpu, 0};
            // The merging job reads them as its one input.
            AimInput in(1);
            EjHead h = head_of(q, scans[0].step, (uint16_t)(step + 1), EJM_SINGLE, pe_num, pes, first, 0, nullptr, nn,
                               exprs, nullptr);
            h.pe_num = pe_num;
            h.pes = pes;
            try {
                rmc_cre_hashgrp_chain(at, p, work, h, k, ee, a, ids, (int32_t)buckets, HG_PARTIAL | flag);
            } catch (...) {
                mc_free(at);
                throw;
            }
            mc_free(at);
        }
        return merge_on_first(p);
    }
    if (!two) {
        // Every group reaches one job: the input routed by the group keys.
        Eval** rk = input_keys(g->input, g->exprs, k);
        int32_t p = 0;
        {
            AimInput in(1);
            ScanPos sp(pos);
            p = g->input->run(work, q, pe_num, pes, step, first, EJM_KEY_HASH, k, rk, jobs, nullptr);
        }
        EjHead h = head_of(q, step, aim_step, mode, pe_num, pes, aim, key_num, keys, nn, exprs, g->having);
        // The jobs are made on every element; their rows go by the caller's mode.
        MsgWriter w;
        w.begin(49);
        EjHead made = h;
        made.pe_num = pe_num;
        made.pes = pes;
        if (mode != EJM_SINGLE && (h.pe_num != pe_num || h.pes != pes)) lm_raise(3, ERR_NO_SUPPORT);
        ej_put_head(work, w, made, EJ_RMC);
        ej_put_hashgrp(w, k, ee, a, ids, p, (int32_t)buckets, HG_FINAL_HASHED | flag);
        rmc_cre_job(pes, pe_num, RMC_CRE_HASHGRP_EJ, w);
        for (int32_t i = 0; i < pe_num; i++) {
            EjeNode j{pes[i].node_id, step, pes[i].unit};
            jobs.add(j);
            if (producers) producers->add(j);
        }
        mc_free(ids);
        return pe_num;
    }
    // Few groups: partial groups on every element, merged on the first.
    int32_t p = 0;
    {
        AimInput in(1);
        ScanPos sp(pos);
        p = g->input->run(work, q, pe_num, pes, step, first, EJM_ROTATE, 0, nullptr, jobs, nullptr);
    }
    {
        // The merging job reads the partial groups as its one input (the
        // caller's input number is the merging job's own).
        AimInput in(1);
        EjHead h = head_of(q, step, (uint16_t)(step + 1), EJM_SINGLE, pe_num, pes, first, 0, nullptr, nn, exprs,
                           nullptr);
        h.pe_num = pe_num;
        h.pes = pes;
        MsgWriter w;
        w.begin(49);
        ej_put_head(work, w, h, EJ_RMC);
        ej_put_hashgrp(w, k, ee, a, ids, p, (int32_t)buckets, HG_PARTIAL | flag);
        rmc_cre_job(pes, pe_num, RMC_CRE_HASHGRP_EJ, w);
        for (int32_t i = 0; i < pe_num; i++) jobs.add(EjeNode{pes[i].node_id, step, pes[i].unit});
    }
    return merge_on_first(pe_num);
}

int32_t ej_run_distinct(Distinct* d, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                        int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                        XVector<EjeNode>* producers) {
    if (pe_num < 1 || !pes) lm_raise(3, EJ_ERR_NODE_LOST);
    int32_t n = d->target_num;
    int32_t k = d->key_count > 0 && d->key_count <= n ? d->key_count : n;
    uint16_t step = d->step;
    Eval** rk = input_keys(d->input, d->targets, k);
    bool pos = takes_pos(d->targets, k, d->input);
    int32_t p = 0;
    {
        AimInput in(1);
        ScanPos sp(pos);
        p = d->input->run(work, q, pe_num, pes, step, pes[0], EJM_KEY_HASH, k, rk, jobs, nullptr);
    }
    Eval** targets = pos ? with_pos(d->targets, n, n, d->input) : d->targets;
    EjHead h = head_of(q, step, aim_step, mode, pe_num, pes, aim, key_num, keys, pos ? n + 1 : n, targets, nullptr);
    if (mode != EJM_SINGLE && (h.pe_num != pe_num || h.pes != pes)) lm_raise(3, ERR_NO_SUPPORT);
    h.pe_num = pe_num;
    h.pes = pes;
    uint32_t buckets = d->bucket_num / (uint32_t)pe_num;
    if (buckets < 64) buckets = 64;
    MsgWriter w;
    w.begin(49);
    ej_put_head(work, w, h, EJ_RMC);
    if (pos) {
        // The rows of each key are a group without aggregates that keeps
        // its row of the lowest scan position (the first the serial
        // DISTINCT delivers); the hash table does not spill (1040 past
        // max_hash_mem).
        int32_t none = 0;
        ej_put_hashgrp(w, k, n - k + 1, 0, &none, p, (int32_t)buckets, HG_FINAL_HASHED | HG_POS);
        rmc_cre_job(pes, pe_num, RMC_CRE_HASHGRP_EJ, w);
    } else {
        ej_put_distinct(w, p, (int32_t)buckets, d->key_count);
        rmc_cre_job(pes, pe_num, RMC_CRE_DISTINCT_EJ, w);
    }
    for (int32_t i = 0; i < pe_num; i++) {
        EjeNode j{pes[i].node_id, step, pes[i].unit};
        jobs.add(j);
        if (producers) producers->add(j);
    }
    return pe_num;
}

int32_t ej_run_grouping(HashGrouping* g, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step,
                        PE aim, int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                        XVector<EjeNode>* producers) {
    if (pe_num < 1 || !pes) lm_raise(3, EJ_ERR_NODE_LOST);
    int32_t k = g->key_count, e = g->carried_count, a = g->aggr_count, n = k + e + a;
    if (k < 1 || k > 32) lm_raise(3, ERR_NO_SUPPORT);
    int32_t* ids = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(a + 1)));
    if (!aggr_ids(g->aggrs, g->extra_args, a, ids)) lm_raise(3, ERR_NO_SUPPORT);
    int32_t* kt = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)k));
    for (int32_t i = 0; i < k; i++) kt[i] = g->key_types ? (int32_t)g->key_types[i] : g->exprs[i]->type;
    uint16_t step = g->step;
    PE first = pes[0];
    bool pos = takes_pos(g->exprs, k, g->input);
    Eval** exprs = pos ? with_pos(g->exprs, k + e, n, g->input) : g->exprs;
    int32_t ee = pos ? e + 1 : e, flag = pos ? HG_POS : 0;
    // The finest groups, partial, on every element (rows dealt in turn) ...
    int32_t p = 0;
    {
        AimInput in(1);
        ScanPos sp(pos);
        p = g->input->run(work, q, pe_num, pes, step, first, EJM_ROTATE, 0, nullptr, jobs, nullptr);
    }
    {
        EjHead h = head_of(q, step, (uint16_t)(step + 1), EJM_SINGLE, pe_num, pes, first, 0, nullptr,
                           pos ? n + 1 : n, exprs, nullptr);
        h.pe_num = pe_num;
        h.pes = pes;
        MsgWriter w;
        w.begin(49);
        ej_put_head(work, w, h, EJ_RMC);
        ej_put_hashgrp(w, k, ee, a, ids, p, 1024, HG_SETS_DEALT | flag);
        rmc_cre_job(pes, pe_num, RMC_CRE_HASHGRP_EJ, w);
        for (int32_t i = 0; i < pe_num; i++) jobs.add(EjeNode{pes[i].node_id, step, pes[i].unit});
    }
    // ... merged and rolled up along every core on the first.
    EjHead h = head_of(q, (uint16_t)(step + 1), aim_step, mode, pe_num, pes, aim, key_num, keys, 0, nullptr, g->having);
    h.lpu = first.unit;
    MsgWriter w;
    w.begin(46);
    ej_put_head(work, w, h, EJ_RFC);
    ej_put_grping(w, k, ee, a, kt, ids, pe_num, g->core_count, g->cores, 1024, flag);
    rfc_cre_job(first, RFC_CRE_GRPING_EJ, w);
    EjeNode j{first.node_id, (uint16_t)(step + 1), first.unit};
    jobs.add(j);
    if (producers) producers->add(j);
    mc_free(ids);
    mc_free(kt);
    return 1;
}

// ---- joins, set operations and sorts ---------------------------------------------

namespace {

struct JobExprCtx {
    uint16_t step1;
    uint16_t step2;
    bool pair;
    bool bad;
};

int8_t to_job_col(Eval* e, void* a, void*) {
    if (e->tag != EV_STEP_DATA) return -1;
    auto* c = (JobExprCtx*)a;
    auto* sd = (StepData*)e;
    uint16_t step = sd->step;
    if (c->pair && (step == c->step1 || step == c->step2)) {
        // The copy's node has the room of a pair column (same layout).
        auto* p = (PairCol*)e;
        p->tag = EV_PAIR_COL;
        p->side = step == c->step1 ? 1 : 2;
        return -1;
    }
    if (!c->pair && step == c->step1) {
        bind_one(e, nullptr, nullptr);
        return -1;
    }
    c->bad = true;
    return -1;
}

// A copy of e for a job: a column of one's rows reads the current row
// (two null) or side 1 of the pair, a column of two's side 2. A node the
// codec cannot carry, or a column of any other operator, is refused.
Eval* job_expr(char* work, Eval* e, Scan* one, Scan* two) {
    if (!e) return nullptr;
    bool ok = false;
    Eval* c = dup_eval ? dup_eval(work, e, ok) : nullptr;
    if (!c || !ok) lm_raise(3, ERR_NO_SUPPORT);
    JobExprCtx ctx{one->step, two ? two->step : (uint16_t)0, two != nullptr, false};
    traver_check_eval(c, to_job_col, &ctx, nullptr);
    if (ctx.bad) lm_raise(3, ERR_NO_SUPPORT);
    return c;
}

Eval** job_exprs(char* work, Eval** list, int32_t n, Scan* one, Scan* two) {
    Eval** out = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)(n + 1)));
    for (int32_t i = 0; i < n; i++) {
        if (!list || !list[i]) lm_raise(3, ERR_NO_SUPPORT);
        out[i] = job_expr(work, list[i], one, two);
    }
    return out;
}

// Column references of every column, typed as the operator's output.
Eval** col_list(Scan* op, int32_t n) {
    Eval** out = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)(n + 1)));
    for (int32_t i = 0; i < n; i++) {
        int32_t t = ej_out_type(op, i);
        if (!t) lm_raise(3, ERR_NO_SUPPORT);
        out[i] = make_field_val_col(curr_mem(), i, t);
    }
    return out;
}

// Runs one input of a job-making operator: sub-query wrappers that only
// pass their plan's columns on are run as their plan.
int32_t run_input(Scan* in, uint16_t side, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t step, PE aim,
                  int32_t mode, int32_t k, Eval** keys, XVector<EjeNode>& jobs) {
    AimInput a(side);
    return ej_pass_through(in)->run(work, q, pe_num, pes, step, aim, mode, k, keys, jobs, nullptr);
}

void add_jobs(XVector<EjeNode>& jobs, XVector<EjeNode>* producers, const PE* pes, int32_t n, uint16_t step) {
    for (int32_t i = 0; i < n; i++) {
        EjeNode e{pes[i].node_id, step, pes[i].unit};
        jobs.add(e);
        if (producers) producers->add(e);
    }
}

}  // namespace

EjHead ej_run_head(uint64_t q, uint16_t step, uint16_t aim_step, int32_t mode, int32_t pe_num, PE* pes, PE aim,
                   int32_t key_num, Eval** keys, int32_t proj_num, Eval** projs, Eval* filter) {
    return head_of(q, step, aim_step, mode, pe_num, pes, aim, key_num, keys, proj_num, projs, filter);
}

int32_t ej_run_input(Scan* in, uint16_t side, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t step, PE aim,
                     int32_t mode, int32_t k, Eval** keys, XVector<EjeNode>& jobs) {
    return run_input(in, side, work, q, pe_num, pes, step, aim, mode, k, keys, jobs);
}

int32_t ej_run_hash_join(HashJoin* j, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                         int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                         XVector<EjeNode>* producers) {
    if (pe_num < 1 || !pes) lm_raise(3, EJ_ERR_NODE_LOST);
    int32_t k = j->key_count;
    if (k < 1) lm_raise(3, ERR_NO_SUPPORT);
    Scan* o = j->outer;
    Scan* i = j->inner;
    // Routing keys over each input's own rows; the job's over the pair.
    Eval** ok = job_exprs(work, j->outer_keys, k, o, nullptr);
    Eval** ik = job_exprs(work, j->inner_keys, k, i, nullptr);
    Eval** pk = job_exprs(work, j->outer_keys, k, o, i);
    Eval** bk = job_exprs(work, j->inner_keys, k, o, i);
    Eval** projs = job_exprs(work, j->targets, j->target_num, o, i);
    Eval* cond = job_expr(work, j->join_cond, o, i);
    Eval* filter = job_expr(work, j->filter, o, i);
    uint16_t step = j->step;
    int32_t p1 = run_input(o, 1, work, q, pe_num, pes, step, pes[0], EJM_KEY_HASH, k, ok, jobs);
    int32_t p2 = run_input(i, 2, work, q, pe_num, pes, step, pes[0], EJM_KEY_HASH, k, ik, jobs);
    EjHead h = head_of(q, step, aim_step, mode, pe_num, pes, aim, key_num, keys, j->target_num, projs, filter);
    h.pe_num = pe_num;  // the elements the jobs are made on: the targets too, but for mode 6
    h.pes = pes;
    MsgWriter w;
    w.begin(49);
    ej_put_head(work, w, h, EJ_RMC);
    ej_put_hashjoin(work, w, cond, k, bk, pk, j->jtype, p2, p1);
    rmc_cre_job(pes, pe_num, RMC_CRE_HASHJOIN_EJ, w);
    add_jobs(jobs, producers, pes, pe_num, step);
    return pe_num;
}

int32_t ej_run_nest_join(NestJoin* j, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                         int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                         XVector<EjeNode>* producers) {
    if (pe_num < 1 || !pes) lm_raise(3, EJ_ERR_NODE_LOST);
    Scan* o = j->outer;
    Scan* i = j->inner;
    Eval** projs = job_exprs(work, j->targets, j->target_num, o, i);
    Eval* cond = job_expr(work, j->join_cond, o, i);
    Eval* filter = job_expr(work, j->filter, o, i);
    uint16_t step = j->step;
    // The inner rows nothing matched are known only where every outer row
    // was seen: a right or full join is one job.
    bool one = j->jtype == J_RIGHT || j->jtype == J_FULL || pe_num == 1;
    PE first = pes[0];
    if (one) {
        int32_t p1 = run_input(o, 1, work, q, 1, &first, step, first, EJM_SINGLE, 0, nullptr, jobs);
        int32_t p2 = run_input(i, 2, work, q, 1, &first, step, first, EJM_SINGLE, 0, nullptr, jobs);
        EjHead h = head_of(q, step, aim_step, mode, pe_num, pes, aim, key_num, keys, j->target_num, projs, filter);
        h.lpu = first.unit;
        MsgWriter w;
        w.begin(46);
        ej_put_head(work, w, h, EJ_RFC);
        ej_put_nestjoin(work, w, cond, j->jtype, p2, p1);
        rfc_cre_job(first, RFC_CRE_NESTJOIN_EJ, w);
        add_jobs(jobs, producers, &first, 1, step);
        return 1;
    }
    int32_t p1 = run_input(o, 1, work, q, pe_num, pes, step, first, EJM_ROTATE, 0, nullptr, jobs);
    int32_t p2 = run_input(i, 2, work, q, pe_num, pes, step, first, EJM_ALL, 0, nullptr, jobs);
    EjHead h = head_of(q, step, aim_step, mode, pe_num, pes, aim, key_num, keys, j->target_num, projs, filter);
    h.pe_num = pe_num;
    h.pes = pes;
    MsgWriter w;
    w.begin(49);
    ej_put_head(work, w, h, EJ_RMC);
    ej_put_nestjoin(work, w, cond, j->jtype, p2, p1);
    rmc_cre_job(pes, pe_num, RMC_CRE_NESTJOIN_EJ, w);
    add_jobs(jobs, producers, pes, pe_num, step);
    return pe_num;
}

int32_t ej_run_set_oper(SetOper* s, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                        int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                        XVector<EjeNode>* producers) {
    if (pe_num < 1 || !pes) lm_raise(3, EJ_ERR_NODE_LOST);
    int32_t n = s->target_num;
    if (n < 1) lm_raise(3, ERR_NO_SUPPORT);
    // Equal rows meet in one job: both inputs sent by the hash of every
    // column, the column types being the same on both sides.
    for (int32_t c = 0; c < n; c++)
        if (ej_out_type(s->left, c) != ej_out_type(s->right, c)) lm_raise(3, ERR_NO_SUPPORT);
    Eval** cols = col_list(s, n);
    uint16_t step = s->step;
    int32_t p1 = run_input(s->left, 1, work, q, pe_num, pes, step, pes[0], EJM_KEY_HASH, n, cols, jobs);
    int32_t p2 = run_input(s->right, 2, work, q, pe_num, pes, step, pes[0], EJM_KEY_HASH, n, cols, jobs);
    EjHead h = head_of(q, step, aim_step, mode, pe_num, pes, aim, key_num, keys, n, cols, nullptr);
    h.pe_num = pe_num;
    h.pes = pes;
    MsgWriter w;
    w.begin(49);
    ej_put_head(work, w, h, EJ_RMC);
    ej_put_setoper(w, s->op, s->all, p1, p2);
    rmc_cre_job(pes, pe_num, RMC_CRE_SETOPER_EJ, w);
    add_jobs(jobs, producers, pes, pe_num, step);
    return pe_num;
}

int32_t ej_run_order_by(OrderBy* o, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                        int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                        XVector<EjeNode>* producers) {
    if (pe_num < 1 || !pes) lm_raise(3, EJ_ERR_NODE_LOST);
    if (o->mark_bitmap || !o->keys || o->target_num < 1) lm_raise(3, ERR_NO_SUPPORT);
    int32_t n = o->target_num;
    Eval** projs = job_exprs(work, o->targets, n, o->child, nullptr);
    uint16_t step = o->step;
    PE first = pes[0];
    int32_t p = run_input(o->child, 1, work, q, pe_num, pes, step, first, EJM_ROTATE, 0, nullptr, jobs);
    // One local sort per element, each into its own input of the merge.
    for (int32_t i = 0; i < pe_num; i++) {
        EjHead h = head_of(q, step, (uint16_t)(step + 1), EJM_SINGLE, 1, &first, first, 0, nullptr, n, projs,
                           nullptr);
        h.lpu = pes[i].unit;
        h.aim_input = (uint16_t)(i + 1);
        MsgWriter w;
        w.begin(46);
        ej_put_head(work, w, h, EJ_RFC);
        ej_put_order(w, o->keys, o->distinct, false, o->ties > 0 ? o->ties : 0, p, 1);
        rfc_cre_job(pes[i], RFC_CRE_ORDER_EJ, w);
        jobs.add(EjeNode{pes[i].node_id, step, pes[i].unit});
    }
    EjHead h = head_of(q, (uint16_t)(step + 1), aim_step, mode, pe_num, pes, aim, key_num, keys, n, col_list(o, n),
                       nullptr);
    h.lpu = first.unit;
    MsgWriter w;
    w.begin(46);
    ej_put_head(work, w, h, EJ_RFC);
    ej_put_order(w, o->keys, o->distinct, false, o->ties > 0 ? o->ties : 0, pe_num, 2);
    rfc_cre_job(first, RFC_CRE_ORDER_EJ, w);
    add_jobs(jobs, producers, &first, 1, (uint16_t)(step + 1));
    return 1;
}

int32_t ej_run_hash_link(HashLink* l, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                         int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                         XVector<EjeNode>* producers) {
    if (pe_num < 1 || !pes) lm_raise(3, EJ_ERR_NODE_LOST);
    if (l->kind != K_HASH_LINK || l->probe || l->outer_probe) lm_raise(3, ERR_NO_SUPPORT);
    Scan* o = l->outer;
    Scan* sq = l->subquery;
    int32_t k = l->key_count, c = l->cmp_count;
    bool not_in = l->link_kind == LK_ALL && l->keys_are_cmps;
    Eval** cmp = job_exprs(work, l->cmp_exprs, c, o, sq);
    Eval** eq = l->keys_are_cmps ? nullptr : job_exprs(work, l->key_exprs, k, o, sq);
    Eval* pair = job_expr(work, l->pair_filter, o, sq);
    Eval* filter = job_expr(work, l->filter, o, sq);
    uint16_t step = l->step;
    PE first = pes[0];
    // Equal keys meet in one job when both sides go by their hash; NOT IN
    // and a link without keys see every sub-query row in every job, the
    // main rows dealt.
    // main rows dealt; either way every row carries the hash of its keys
    // (0 without keys), which the job reads with each row.
    bool hashed = k > 0 && !not_in;
    Eval** mk = nullptr;
    Eval** sk = nullptr;
    if (k > 0) {
        mk = job_exprs(work, l->key_exprs, k, o, nullptr);
        sk = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)(k + 1)));
        for (int32_t i = 0; i < k; i++) {
            int32_t t = ej_out_type(sq, i);
            if (t != l->key_exprs[i]->type) lm_raise(3, ERR_NO_SUPPORT);
            sk[i] = make_field_val_col(curr_mem(), i, t);
        }
    }
    int32_t p1 = run_input(o, 1, work, q, pe_num, pes, step, first, hashed ? EJM_KEY_HASH : EJM_ROTATE_HASH,
                           k, mk, jobs);
    int32_t p2 = run_input(sq, 2, work, q, pe_num, pes, step, first, hashed ? EJM_KEY_HASH : EJM_ALL_HASH,
                           k, sk, jobs);
    EjHead h = head_of(q, step, aim_step, mode, pe_num, pes, aim, key_num, keys, 0, nullptr, filter);
    h.pe_num = pe_num;
    h.pes = pes;
    int32_t spare = l->spare_byte;
    if (l->zero_when_empty) {
        if (l->link_kind != LK_SINGLE || c != 1) lm_raise(3, ERR_NO_SUPPORT);
        spare |= EJ_LINK_COUNT_RULE;
    }
    MsgWriter w;
    w.begin(49);
    ej_put_head(work, w, h, EJ_RMC);
    ej_put_hashlink(work, w, pair, l->link_kind, l->cmp_op, c, cmp, l->cmp_cols, l->cmp_types, l->keys_are_cmps,
                    l->keys_are_cmps ? k : k, eq, l->kind9_byte, spare, p1, p2, hashed && l->dir == 1 ? 1 : 0);
    rmc_cre_job(pes, pe_num, RMC_CRE_HASHLINK_EJ, w);
    add_jobs(jobs, producers, pes, pe_num, step);
    return pe_num;
}

// The job head of a scan run by another file of this layer (iot_ej.cpp):
// the same head, with the aim input of the operator running now.
EjHead ej_run_scan_head(uint64_t q, uint16_t step, uint16_t aim_step, int32_t mode, int32_t pe_num, PE* pes,
                        PE aim, int32_t key_num, Eval** keys, int32_t proj_num, Eval** projs, Eval* filter) {
    return head_of(q, step, aim_step, mode, pe_num, pes, aim, key_num, keys, proj_num, projs, filter);
}

int32_t ej_run_sort_group(SortGroup* g, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                          int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                          XVector<EjeNode>* producers) {
    if (pe_num < 1 || !pes) lm_raise(3, EJ_ERR_NODE_LOST);
    int32_t k = g->key_count, e = g->carried_count, a = g->aggr_count, n = k + e + a;
    if (g->order_expr_count || k < 1) lm_raise(3, ERR_NO_SUPPORT);
    for (int32_t i = 0; i < a; i++)
        if (g->aggr_orders && g->aggr_orders[i]) lm_raise(3, ERR_NO_SUPPORT);
    int32_t* ids = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(a + 1)));
    if (!aggr_ids(g->aggrs, g->extra_args, a, ids)) {
        mc_free(ids);
        lm_raise(3, ERR_NO_SUPPORT);
    }
    uint16_t step = g->step;
    // Every group reaches one job: the input routed by the group keys.
    Eval** rk = input_keys(g->input, g->targets, k);
    // With scan positions the last projection is the row's: a group shows
    // its row the serial scan reads first.
    bool pos = takes_pos(g->targets, k, g->input);
    int32_t p = 0;
    {
        AimInput in(1);
        ScanPos sp(pos);
        p = g->input->run(work, q, pe_num, pes, step, pes[0], EJM_KEY_HASH, k, rk, jobs, nullptr);
    }
    Eval** projs = pos ? with_pos(g->targets, n, n, g->input) : g->targets;
    EjHead h = head_of(q, step, aim_step, mode, pe_num, pes, aim, key_num, keys, pos ? n + 1 : n, projs, g->having);
    if (mode != EJM_SINGLE && (h.pe_num != pe_num || h.pes != pes)) lm_raise(3, ERR_NO_SUPPORT);
    EjHead made = h;
    made.pe_num = pe_num;  // the jobs are made on every element
    made.pes = pes;
    MsgWriter w;
    w.begin(49);
    ej_put_head(work, w, made, EJ_RMC);
    ej_put_sortgrp(w, k, g->key_order, e, a, ids, g->distincts, p, pos ? HG_POS : 0);
    rmc_cre_job(pes, pe_num, RMC_CRE_SORTGRP_EJ, w);
    for (int32_t i = 0; i < pe_num; i++) {
        EjeNode j{pes[i].node_id, step, pes[i].unit};
        jobs.add(j);
        if (producers) producers->add(j);
    }
    mc_free(ids);
    return pe_num;
}

int32_t ej_run_node_scan(Scan* s, int32_t table_id, int32_t kind, char* work, uint64_t q, int32_t pe_num, PE* pes,
                         uint16_t aim_step, PE aim, int32_t mode, int32_t key_num, Eval** keys,
                         XVector<EjeNode>& jobs, XVector<EjeNode>* producers) {
    EjHead h = head_of(q, s->step, aim_step, mode, pe_num, pes, aim, key_num, keys, s->target_num, s->targets,
                       s->filter);
    uint16_t node = (uint16_t)my_node_id;
    rpc_cre_vtscan_ej(work, node, h, table_id, kind, t_scan_pos);
    EjeNode e{node, s->step, 0};
    jobs.add(e);
    if (producers) producers->add(e);
    return 1;
}
