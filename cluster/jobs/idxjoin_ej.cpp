// The index join job and its creation calls (idxjoin_ej.h).
#include "cluster/jobs/idxjoin_ej.h"

#include <cstring>
#include <new>

#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "cluster/codec/plan_codec.h"
#include "cluster/jobs/agg_ej_int.h"
#include "cluster/rfc_call.h"
#include "cluster/rmc.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/idx_join.h"
#include "sql/exec/idx_scan.h"
#include "storage/row.h"

namespace {

constexpr int32_t K_BT_IDX_SCAN = 813;
constexpr int32_t KEY_MAX = 1024;

void check(bool ok) {
    if (!ok) lm_raise(3, ERR_DATA_FORMAT);
}

// The outer rows of input 2 as an operator's output cells: the columns the
// join's expressions read, each computed from the received row (the
// others stay NULL).
class EjRowCells : public Scan {
public:
    EjRowCells(DataEj* j, int in, int32_t width, Eval** reads) : Scan(0, sizeof(ScanWork)), job(j), input(in) {
        target_num = width;
        targets = reads;
    }
    void init(char* work) override { init_cells(work); }
    bool begin(char* work) override {
        wk(work)->row_cnt = 0;
        return true;
    }
    bool next(char* work) override {
        SRow* r = job->get_srow(input);
        if (!r) return false;
        ScanWork* w = wk(work);
        // The received row is current only while its cells are read: the
        // index scan reads its own record.
        EjRowAsCurrent cur(r);
        for (int32_t i = 0; i < target_num; i++) {
            ReleaseVar(&w->cells[i]);
            if (targets[i]) compute_expr(targets[i], &w->cells[i], work);
        }
        w->row_cnt++;
        return true;
    }
    void stop(char*) override {}
    void clean(char* work) override { free_cells(work); }

    DataEj* job;
    int input;
};

// The outer columns an expression reads (current-row columns once the
// step references are bound) become the adapter's columns.
struct OuterCols {
    int32_t width = 0;
    int32_t types[KEY_MAX] = {};
    bool bad = false;
    Scan* adapter = nullptr;
};

int8_t find_outer(Eval* e, void* a, void*) {
    if (e->tag != EV_CUR_COL) return -1;
    auto* c = (OuterCols*)a;
    int32_t col = ((FieldVal*)e)->column;
    if (col < 0 || col >= KEY_MAX || (c->types[col] && c->types[col] != e->type) || !e->type) {
        c->bad = true;
        return -1;
    }
    c->types[col] = e->type;
    if (col + 1 > c->width) c->width = col + 1;
    return -1;
}

int8_t to_outer(Eval* e, void* a, void*) {
    if (e->tag != EV_CUR_COL) return -1;
    auto* c = (OuterCols*)a;
    int32_t col = ((FieldVal*)e)->column;
    auto* d = (ScanData*)e;
    d->tag = EV_SCAN_DATA;
    d->scan = c->adapter;
    d->column = col;
    return -1;
}

static_assert(sizeof(ScanData) <= sizeof(FieldVal), "a current-row column becomes an operator column in place");

void each(Eval** list, int32_t n, OuterCols& c, bool find) {
    for (int32_t i = 0; list && i < n; i++)
        if (list[i]) traver_check_eval(list[i], find ? find_outer : to_outer, &c, nullptr);
}

}  // namespace

Scan* ej_input_cells(DataEj* j, int input, std::initializer_list<std::pair<Eval**, int32_t>> lists) {
    OuterCols c;
    for (auto& l : lists) each(l.first, l.second, c, true);
    check(!c.bad);
    Eval** reads = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)(c.width + 1)));
    for (int32_t i = 0; i < c.width; i++)
        if (c.types[i]) reads[i] = make_field_val_col(curr_mem(), i, c.types[i]);
    Scan* cells = new (mc_alloc0(curr_mem(), sizeof(EjRowCells))) EjRowCells(j, input, c.width, reads);
    c.adapter = cells;
    for (auto& l : lists) each(l.first, l.second, c, false);
    return cells;
}

IdxJoinEj::IdxJoinEj(const EjHead& h, BtIdxScan* in, int32_t n, Eval** kx, int32_t k, Eval** ik, Eval** ok, Eval* cond,
                     int32_t jt, int32_t producers)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, h.proj_num, h.projs, nullptr),
      inner(in), outer(nullptr), op(nullptr), jtype(jt) {
    type = EJ_IDX_JOIN;
    // Input 2 even without producers: ended at once, an empty outer side.
    int32_t prod[2] = {0, producers};
    open_inputs(2, prod);
    Eval* filt = h.filter;
    for (int32_t i = 0; i < n; i++) ej_bind_step_data(kx[i]);
    for (int32_t i = 0; i < k; i++) {
        ej_bind_step_data(ik[i]);
        ej_bind_step_data(ok[i]);
    }
    ej_bind_step_data(cond);
    outer = ej_input_cells(this, 2, {{h.projs, h.proj_num}, {&filt, 1}, {kx, n}, {ik, k}, {ok, k}, {&cond, 1}});
    op = new (mc_alloc0(curr_mem(), sizeof(IndexJoin))) IndexJoin(curr_mem(), h.proj_num, h.projs, inner, outer, n, kx,
                                                                  k, ik, ok, cond, filt, (JType)jt, step, 1);
    ej_take_work(this);
}

void IdxJoinEj::execute(char* work) { ej_drive_op(this, op, work, false); }

// ---- creation ------------------------------------------------------------------------

namespace {

Eval** get_keys(MsgReader& r, int32_t n) {
    check(n >= 0 && (int64_t)n * 2 <= r.left());
    Eval** out = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)(n + 1)));
    for (int32_t i = 0; i < n; i++) {
        out[i] = ej_get_expr(r);
        check(out[i] != nullptr);
    }
    return out;
}

// RFC reads the transaction identity right after the head; RMC hands the
// one it read first.
DataEj* build_idxjoin(MsgReader& r, EjHead& h, void* arg) {
    SyncTransId own;
    const SyncTransId* id = (const SyncTransId*)arg;
    if (!id) {
        ej_get_trans(r, own);
        id = &own;
    }
    Scan* plan = msg_get_plan(r);
    check(plan && plan->kind == K_BT_IDX_SCAN);
    auto* inner = (BtIdxScan*)plan;
    Index* ix = inner->index;
    check(ix != nullptr);
    // The index key expressions fill leading key columns, each of the
    // column's type.
    int32_t n = r.i4();
    check(n >= 1 && n <= ix->key_num);
    Eval** kx = get_keys(r, n);
    for (int32_t i = 0; i < n; i++) check(kx[i]->type == (int32_t)(ix->key_types[i] & 0x7FFF));
    // Join keys, pairwise of one type.
    int32_t k = r.i4();
    check(k >= 1 && k <= KEY_MAX);
    Eval** ik = get_keys(r, k);
    Eval** ok = get_keys(r, k);
    for (int32_t i = 0; i < k; i++) check(ik[i]->type == ok[i]->type);
    Eval* cond = ej_get_expr(r);
    int32_t jt = r.i4();
    check(jt >= J_INNER && jt <= J_RIGHT);
    int32_t producers = r.i4();
    check(producers >= 0 && producers <= 0xFFFF);
    check(h.proj_num >= 1 && h.projs);
    for (int32_t i = 0; i < h.proj_num; i++) check(h.projs[i] != nullptr);
    // The index rows nothing matched are known to no job.
    if (jt != J_INNER && jt != J_RIGHT) lm_raise(3, ERR_NO_SUPPORT);
    IdxJoinEj* j = ej_new<IdxJoinEj>(h, inner, n, kx, k, ik, ok, cond, jt, producers);
    ej_set_trans(j, *id);
    return j;
}

void _rfc_cre_idxjoin_ej(MsgReader& in, MsgWriter&, MsgBuff*) {
    EjHead h;
    ej_get_head_targets(in, h, EJ_RFC);
    ej_build(in, h, EJ_RFC, build_idxjoin, nullptr);
}

void _rmc_cre_idxjoin_ej(MsgBuff*, const uint8_t* p, int32_t len, uint8_t*, int32_t* alen) {
    MsgReader r(p, len);
    SyncTransId id;
    ej_get_trans(r, id);
    EjHead h;
    ej_get_head_targets(r, h, EJ_RMC);
    ej_build_local(r, h, build_idxjoin, &id);
    *alen = 0;
}

}  // namespace

void ej_put_idxjoin(char* work, MsgWriter& w, Scan* inner, int32_t n, Eval** kx, int32_t k, Eval** ik, Eval** ok,
                    Eval* cond, int32_t jtype, int32_t producers) {
    msg_put_plan(work, w, inner);
    w.put_i4(n);
    for (int32_t i = 0; i < n; i++) ej_put_expr(work, w, kx ? kx[i] : nullptr);
    w.put_i4(k);
    for (int32_t i = 0; i < k; i++) ej_put_expr(work, w, ik ? ik[i] : nullptr);
    for (int32_t i = 0; i < k; i++) ej_put_expr(work, w, ok ? ok[i] : nullptr);
    ej_put_expr(work, w, cond);
    w.put_i4(jtype);
    w.put_i4(producers);
}

// ---- the operator's distributed form -------------------------------------------------

namespace {

struct Sides {
    Scan* a;
    Scan* b;
    bool bad;
};

int8_t other_side(Eval* e, void* a, void*) {
    auto* s = (Sides*)a;
    if (e->tag == EV_STEP_DATA || e->tag == EV_PAIR_COL) s->bad = true;
    if (e->tag == EV_SCAN_DATA && ((ScanData*)e)->scan != s->a && ((ScanData*)e)->scan != s->b) s->bad = true;
    return -1;
}

}  // namespace

// Written as they stand: an outer column goes as a step reference (the
// outer operator is not in the message), an index column as a reference
// to the scan the message holds; a column of any third operator would be
// taken for an outer one and is refused.
void ej_check_sides(Eval** list, int32_t n, Scan* a, Scan* b) {
    Sides s{a, b, false};
    for (int32_t i = 0; list && i < n; i++) {
        if (!list[i]) lm_raise(3, ERR_NO_SUPPORT);
        traver_check_eval(list[i], other_side, &s, nullptr);
    }
    if (s.bad) lm_raise(3, ERR_NO_SUPPORT);
}

int32_t ej_run_idx_join(IndexJoin* j, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                        int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                        XVector<EjeNode>* producers) {
    if (pe_num < 1 || !pes) lm_raise(3, EJ_ERR_NODE_LOST);
    if ((j->jtype != J_INNER && j->jtype != J_RIGHT) || j->key_count < 1 || j->hash_count < 1 || j->target_num < 1)
        lm_raise(3, ERR_NO_SUPPORT);
    Scan* o = j->outer;
    Scan* in = j->inner;
    ej_check_sides(j->targets, j->target_num, o, in);
    ej_check_sides(j->key_exprs, j->key_count, o, in);
    ej_check_sides(j->inner_hash, j->hash_count, o, in);
    ej_check_sides(j->outer_hash, j->hash_count, o, in);
    if (j->join_cond) ej_check_sides(&j->join_cond, 1, o, in);
    if (j->filter) ej_check_sides(&j->filter, 1, o, in);
    uint16_t step = j->step;
    // The outer rows dealt out: each job looks its own rows up.
    int32_t p = ej_run_input(o, 2, work, q, pe_num, pes, step, pes[0], EJM_ROTATE, 0, nullptr, jobs);
    EjHead h = ej_run_head(q, step, aim_step, mode, pe_num, pes, aim, key_num, keys, j->target_num, j->targets,
                           j->filter);
    h.pe_num = pe_num;  // the elements the jobs are made on: the targets too, but for mode 6
    h.pes = pes;
    MsgWriter w;
    w.begin(49);
    ej_put_trans(w);
    msg_objs_reset();
    try {
        msg_objs_hold(in);
        ej_put_head(work, w, h, EJ_RMC);
        ej_put_idxjoin(work, w, in, j->key_count, j->key_exprs, j->hash_count, j->inner_hash, j->outer_hash,
                       j->join_cond, j->jtype, p);
    } catch (...) {
        msg_objs_reset();
        w.discard();
        throw;
    }
    msg_objs_reset();
    ej_add_participants(pes, pe_num);
    rmc_cre_job(pes, pe_num, 13, w);
    for (int32_t i = 0; i < pe_num; i++) {
        EjeNode e{pes[i].node_id, step, pes[i].unit};
        jobs.add(e);
        if (producers) producers->add(e);
    }
    return pe_num;
}

void init_idxjoin_ej_ops() {
    set_rfc_op(141, _rfc_cre_idxjoin_ej);
    set_rmc_op(13, _rmc_cre_idxjoin_ej);
}
