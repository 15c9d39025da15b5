// The index sub-query link job and its creation calls (idxlink_ej.h).
#include "cluster/jobs/idxlink_ej.h"

#include <cstring>
#include <new>

#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "cluster/codec/plan_codec.h"
#include "cluster/jobs/agg_ej_int.h"
#include "cluster/jobs/idxjoin_ej.h"
#include "cluster/jobs/join_ej.h"
#include "cluster/rfc_call.h"
#include "cluster/rmc.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/ej_collect.h"
#include "sql/exec/eval.h"
#include "sql/exec/hash_link.h"
#include "sql/exec/idx_scan.h"
#include "sql/exec/ops.h"
#include "sql/exec/sublink.h"
#include "types/core/ttype.h"

namespace {

// Spreads an index sub-query link over several elements and rebuilds it on the receiving side.
// ej_run_idx_link checks the operator, starts the producers of the main rows, then writes one
// message and sends it to the elements. There the handler reads the head, build_idxlink reads and
// checks the remaining fields, and the constructor assembles a HashLink over the streamed input,
// which execute drives. build_idxlink and ej_put_idxlink must keep the same field order.
constexpr int32_t K_BT_IDX_SCAN = 813;
constexpr int32_t COL_MAX = 1024;

void check(bool ok) {
    if (!ok) lm_raise(3, ERR_DATA_FORMAT);
}

// The index scan the sub-query reads: the plan itself or the plan of a
// sub-query wrapper over it.
BtIdxScan* probe_of(Scan* s) {
    if (s && s->kind == K_SUB_QRY) s = ((SubQry*)s)->plan;
    return s && s->kind == K_BT_IDX_SCAN ? (BtIdxScan*)s : nullptr;
}

}  // namespace

IdxLinkEj::IdxLinkEj(const EjHead& h, int32_t kind, int32_t rop, int32_t m, Eval** ck, const int32_t* cols,
                     const TypeID* types, bool shared, int32_t e, Eval** ek, Eval* pc, bool count_rule,
                     int32_t producers, Scan* sub, BtIdxScan* probe, int32_t c, const int32_t* lookup)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, h.proj_num, h.projs, nullptr),
      outer(nullptr), op(nullptr) {
    type = EJ_IDX_LINK;
    open_inputs(1, &producers);
    MemCtx* mem = curr_mem();
    size_t n = (size_t)(m > 0 ? m : 1);
    auto* cc = (int32_t*)mc_alloc0(mem, (uint32_t)(sizeof(int32_t) * n));
    auto* ct = (TypeID*)mc_alloc0(mem, (uint32_t)(sizeof(TypeID) * n));
    auto* cf = (CmpFunc*)mc_alloc0(mem, (uint32_t)(sizeof(CmpFunc) * n));
    for (int32_t i = 0; i < m; i++) {
        memcpy(&cc[i], (const char*)cols + 4 * i, 4);
        memcpy(&ct[i], (const char*)types + 4 * i, 4);
        // No null test here: build_idxlink has refused types that are unknown or have no
        // comparison.
        cf[i] = get_type(ct[i])->cmp;
    }
    // When shared, the first e compared operands serve as the equality keys and ek is null, so the
    // binding loop and the list below leave ek out.
    Eval** keys = shared ? ck : ek;
    // The base class is given a null filter; the head's goes to the link operator instead.
    Eval* filt = h.filter;
    // Binding has to come before ej_input_cells, which collects current-row columns and rewrites
    // those nodes in place; a step reference left unbound would be passed over.
    for (int32_t i = 0; i < m; i++) ej_bind_step_data(ck[i]);
    for (int32_t i = 0; !shared && i < e; i++) ej_bind_step_data(ek[i]);
    ej_bind_step_data(pc);
    // The main row whole (the projections name each of its columns), and
    // every column the link reads of it.
    outer = ej_input_cells(this, 1, {{h.projs, h.proj_num}, {&filt, 1}, {ck, m}, {shared ? nullptr : ek, e}, {&pc, 1}});
    // The adapter is as wide as the highest column read plus one. With three projections over
    // columns 0 to 2 the width is 3 and passes; a key that reads column 3 makes it 4 and is
    // refused.
    check(outer->target_num == h.proj_num);
    op = new (mc_alloc0(mem, sizeof(HashLink))) HashLink(mem, (SubLkT)kind, (ROp)rop, outer, sub, m, ck, cc, ct, cf,
                                                        shared, e, keys, filt, pc, 0, 7, step, 1);
    // These fields turn the hash link into its index form. probe_key[j] is the position in keys of
    // the value for index column j.
    op->zero_when_empty = count_rule;
    op->kind = K_IDX_LINK;
    op->dir = 1;
    op->probe = probe;
    op->probe_num = c;
    op->probe_key = (int32_t*)mc_alloc0(mem, (uint32_t)(sizeof(int32_t) * (size_t)(c > 0 ? c : 1)));
    if (c) memcpy(op->probe_key, lookup, sizeof(int32_t) * (size_t)c);
    ej_take_work(this);
}

void IdxLinkEj::execute(char* work) { ej_drive_op(this, op, work, false); }

// ---- creation ------------------------------------------------------------------------

namespace {

// Reads n expressions. The count is held against the bytes left, at two per expression, before
// memory is taken: with 150 bytes left, n = 100 is refused because 200 exceeds it. The extra slot
// keeps the allocation non-empty for n = 0.
Eval** get_list(MsgReader& r, int32_t n, bool present) {
    check(n >= 0 && n <= COL_MAX && (int64_t)n * 2 <= r.left());
    Eval** out = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)(n + 1)));
    for (int32_t i = 0; i < n; i++) {
        out[i] = ej_get_expr(r);
        if (present) check(out[i] != nullptr);
    }
    return out;
}

// Reads a data block that must be exactly 4 * n bytes, 12 for n = 3, and copies it out, so the
// result does not point into the message.
const int32_t* get_ints(MsgReader& r, int32_t n) {
    int32_t len = 0;
    const void* p = r.data(&len);
    check(len == 4 * n);
    auto* out = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(4 * (n > 0 ? n : 1)));
    if (n) memcpy(out, p, (size_t)len);
    return out;
}

// Reads the fields after the head and checks them before the constructor relies on them. arg is
// the identity the RMC handler has already read, or null for RFC, where it comes next in the
// message.
DataEj* build_idxlink(MsgReader& r, EjHead& h, void* arg) {
    SyncTransId own;
    const SyncTransId* id = (const SyncTransId*)arg;
    if (!id) {
        ej_get_trans(r, own);
        id = &own;
    }
    int32_t kind = r.i4();
    check(kind >= LK_EXISTS && kind <= LK_MULTI_IN);
    int32_t rop = r.i4();
    check(rop >= R_NONE && rop <= R_NE);
    int32_t m = r.i4();
    check(m >= 0 && m <= COL_MAX);
    Eval** ck = get_list(r, m, true);
    const int32_t* cols = get_ints(r, m);
    const int32_t* types = get_ints(r, m);
    for (int32_t i = 0; i < m; i++) {
        TType* t = get_type(types[i]);
        check(t && t->cmp);
    }
    bool compares = kind == LK_ALL || kind == LK_ANY || kind == LK_SINGLE || kind == LK_ROW || kind == LK_MULTI_IN;
    if (compares) check(m >= 1 && rop != R_NONE);
    uint8_t shared = r.u1();
    check(shared <= 1);
    int32_t e = r.i4();
    check(e >= 0 && e <= COL_MAX);
    Eval** ek = shared ? nullptr : get_list(r, e, true);
    if (shared) check(e <= m);
    Eval* pc = ej_get_expr(r);
    // Only the upper 16 bits are compared; the lower half of the field is ignored.
    bool count_rule = ((uint32_t)r.i4() >> 16) == ((uint32_t)EJ_LINK_COUNT_RULE >> 16);
    if (count_rule) check(kind == LK_SINGLE && m == 1);
    int32_t producers = r.i4();
    check(producers >= 0 && producers <= 0xFFFF);
    // The main rows are the streamed ones: the index reads the sub-query.
    int32_t main_fed = r.i4();
    check(main_fed == 1);
    Scan* sub = msg_get_plan(r);
    BtIdxScan* probe = probe_of(sub);
    check(probe && probe->index && sub->target_num >= 1);
    for (int32_t i = 0; i < m; i++) check(cols[i] >= 0 && cols[i] < sub->target_num);
    // Equality keys against the sub-query's first columns.
    check(e <= sub->target_num);
    int32_t c = r.i4();
    check(c >= 1 && c <= probe->index->key_num);
    const int32_t* lookup = get_ints(r, c);
    Eval** keys = shared ? ck : ek;
    for (int32_t j = 0; j < c; j++) {
        // A lookup of {1, 0} fills index column 0 from keys[1] and column 1 from keys[0]. As c is
        // at least 1, a request with e = 0 fails here.
        check(lookup[j] >= 0 && lookup[j] < e);
        // Bits above the low 15 of the stored key type are masked off and play no part in the
        // match.
        check(keys[lookup[j]]->type == (int32_t)(probe->index->key_types[j] & 0x7FFF));
    }
    check(h.proj_num >= 1 && h.projs);
    for (int32_t i = 0; i < h.proj_num; i++) check(h.projs[i] != nullptr);
    IdxLinkEj* j = ej_new<IdxLinkEj>(h, kind, rop, m, ck, cols, (const TypeID*)types, shared == 1, e, ek, pc,
                                     count_rule, producers, sub, probe, c, lookup);
    ej_set_trans(j, *id);
    return j;
}

void _rfc_cre_idxlink_ej(MsgReader& in, MsgWriter&, MsgBuff*) {
    EjHead h;
    ej_get_head_targets(in, h, EJ_RFC);
    ej_build(in, h, EJ_RFC, build_idxlink, nullptr);
}

void _rmc_cre_idxlink_ej(MsgBuff*, const uint8_t* p, int32_t len, uint8_t*, int32_t* alen) {
    MsgReader r(p, len);
    SyncTransId id;
    // The identity precedes the head, as ej_run_idx_link writes it; build_idxlink gets it through
    // arg and does not read it again.
    ej_get_trans(r, id);
    EjHead h;
    ej_get_head_targets(r, h, EJ_RMC);
    ej_build_local(r, h, build_idxlink, &id);
    *alen = 0;
}

}  // namespace

void ej_put_idxlink(char* work, MsgWriter& w, int32_t kind, int32_t rop, int32_t m, Eval** ck, const int32_t* cols,
                    const TypeID* types, bool shared, int32_t e, Eval** ek, Eval* pc, bool count_rule,
                    int32_t producers, Scan* sub, int32_t c, const int32_t* lookup) {
    w.put_i4(kind);
    w.put_i4(rop);
    w.put_i4(m);
    for (int32_t i = 0; i < m; i++) ej_put_expr(work, w, ck ? ck[i] : nullptr);
    w.put_data(cols, 4 * m);
    w.put_data(types, 4 * m);
    w.put_bool(shared);
    w.put_i4(e);
    // Shared keys are not sent twice: the reader takes them from the compared operands.
    for (int32_t i = 0; !shared && i < e; i++) ej_put_expr(work, w, ek ? ek[i] : nullptr);
    ej_put_expr(work, w, pc);
    w.put_i4(count_rule ? EJ_LINK_COUNT_RULE : 0);
    w.put_i4(producers);
    w.put_i4(1);
    msg_put_plan(work, w, sub);
    w.put_i4(c);
    w.put_data(lookup, 4 * c);
}

// ---- the operator's distributed form -------------------------------------------------

int32_t ej_run_idx_link(HashLink* l, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                        int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                        XVector<EjeNode>* producers) {
    // The checks down to the projections come before ej_run_input, so an operator they refuse has
    // started no producers.
    if (pe_num < 1 || !pes) lm_raise(3, EJ_ERR_NODE_LOST);
    Scan* o = l->outer;
    Scan* sq = l->subquery;
    // The message has no field for the probe: the receiver finds it again with probe_of, so that
    // must yield the same scan here.
    if (l->kind != K_IDX_LINK || !l->probe || l->outer_probe || l->dir != 1 || probe_of(sq) != l->probe ||
        l->probe_num < 1 || o->target_num < 1)
        lm_raise(3, ERR_NO_SUPPORT);
    int32_t m = l->cmp_count, e = l->key_count;
    // Passing null as the second scan lets these lists read main-row columns alone; the pair
    // condition may read both sides.
    ej_check_sides(l->cmp_exprs, m, o, nullptr);
    if (!l->keys_are_cmps) ej_check_sides(l->key_exprs, e, o, nullptr);
    if (l->pair_filter) ej_check_sides(&l->pair_filter, 1, o, sq);
    if (l->filter) ej_check_sides(&l->filter, 1, o, nullptr);
    // The main row whole, column by column.
    int32_t n = o->target_num;
    Eval** projs = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)(n + 1)));
    for (int32_t i = 0; i < n; i++) {
        int32_t t = ej_out_type(o, i);
        if (!t) lm_raise(3, ERR_NO_SUPPORT);
        projs[i] = make_scan_data(curr_mem(), o, i, t);
    }
    uint16_t step = l->step;
    // The input runs first because its result, the number of producers, goes into the message as
    // p.
    int32_t p = ej_run_input(o, 1, work, q, pe_num, pes, step, pes[0], EJM_ROTATE, 0, nullptr, jobs);
    EjHead h = ej_run_head(q, step, aim_step, mode, pe_num, pes, aim, key_num, keys, n, projs, l->filter);
    h.pe_num = pe_num;
    h.pes = pes;
    MsgWriter w;
    w.begin(49);
    ej_put_trans(w);
    // The held objects are state outside this function: they are reset before use and again on
    // both the normal and the failing path.
    msg_objs_reset();
    try {
        ej_put_head(work, w, h, EJ_RMC);
        // The pair condition reads the sub-query's columns: its plan goes
        // first among the objects.
        msg_objs_hold(sq);
        ej_put_idxlink(work, w, l->link_kind, l->cmp_op, m, l->cmp_exprs, l->cmp_cols, l->cmp_types,
                       l->keys_are_cmps, e, l->key_exprs, l->pair_filter, l->zero_when_empty, p, sq, l->probe_num,
                       l->probe_key);
    } catch (...) {
        msg_objs_reset();
        w.discard();
        throw;
    }
    msg_objs_reset();
    ej_add_participants(pes, pe_num);
    rmc_cre_job(pes, pe_num, 15, w);
    for (int32_t i = 0; i < pe_num; i++) {
        EjeNode en{pes[i].node_id, step, pes[i].unit};
        jobs.add(en);
        if (producers) producers->add(en);
    }
    return pe_num;
}

void init_idxlink_ej_ops() {
    set_rfc_op(143, _rfc_cre_idxlink_ej);
    set_rmc_op(15, _rmc_cre_idxlink_ej);
}
