// The shared frame of the job creation calls (ej_create.h): the job head on
// the wire, the caller's transaction identity, the rebuild of a job into a
// memory context of its own, and the two stubs.
//
// Invariants:
//  1. A head is read field by field through MsgReader, which refuses a field
//     that runs past the message; every count, length and range is checked
//     before it is used (ERR_DATA_FORMAT, level 3, answered to the caller by
//     the dispatcher).
//  2. A build that raises leaves nothing behind: its memory context is freed
//     and no job of the request stays registered (the multi-node form
//     unregisters and frees the jobs made for earlier units).
//  3. The thread's current context, work-area counter and object table are
//     as they were after every build, successful or not.
#define LM_CALL_UP  // the expression codec is a seam here (runtime/seam.h)
#include "cluster/ej_create.h"

#include <cstring>
#include <functional>

#include "charset/charset.h"
#include "cluster/clu_config.h"
#include "cluster/codec/plan_codec.h"
#include "cluster/ejob.h"
#include "cluster/jobs/agg_ej.h"
#include "cluster/jobs/idxjoin_ej.h"
#include "cluster/jobs/idxlink_ej.h"
#include "cluster/jobs/join_ej.h"
#include "cluster/jobs/scan_ej.h"
#include "cluster/jobs/seq_ej.h"
#include "cluster/jobs/win_ej.h"
#include "cluster/jobs/with_ej.h"
#include "cluster/msg.h"
#include "cluster/rfc_call.h"
#include "cluster/rmc.h"
#include "runtime/error.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "sql/exec/ops_analytic.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "sql/exec/scan.h"
#include "types/core/ttype.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"

namespace {

enum { EJ_PE_MAX = 0xFFFF / 4 };  // the target list's byte length is 16-bit

// The refusal used throughout for malformed input: it raises at level 3, so code after a check may
// rely on the tested condition. Callers that own memory or jobs must be ready to unwind from it.
void check(bool ok) {
    if (!ok) lm_raise(3, ERR_DATA_FORMAT);
}

// Tells ej_put_head whether the expression codec is needed at all. Null lists and null entries
// count as no expression, so a head of plain numbers can still be written where msg_put_eval is
// absent.
bool has_expr(const EjHead& h) {
    if (h.filter) return true;
    for (int32_t i = 0; h.keys && i < h.key_num; i++)
        if (h.keys[i]) return true;
    for (int32_t i = 0; h.projs && i < h.proj_num; i++)
        if (h.projs[i]) return true;
    return false;
}

// An absent expression travels as a two-byte zero, which get_expr recognises by peeking. A null
// codec pointer is not tested here; ej_put_head, ej_put_expr and rmc_cre_with_qry_ej test it
// before they start writing.
void put_expr(char* work, MsgWriter& w, Eval* e) {
    if (!e) return w.put_i2(0);
    msg_put_eval(work, w, e);
}

// Peeks at the two-byte tag without consuming it. Zero means absent and is stepped over; for any
// other tag the position stays put, because msg_get_eval has to read the same tag itself.
Eval* get_expr(MsgReader& r) {
    // The tag is read straight from the buffer with memcpy, outside the reader's own accessors, so
    // the bounds test has to be made by hand first.
    r.need(2);
    int16_t tag;
    memcpy(&tag, r.p + r.pos, 2);
    if (tag == 0) {
        r.pos += 2;
        return nullptr;
    }
    if (!msg_get_eval) lm_raise(3, ERR_NO_SUPPORT);
    return msg_get_eval(r);
}

// A count of expressions that the rest of the message can hold (2 bytes at
// least each).
Eval** get_exprs(MsgReader& r, int32_t n) {
    // The product is taken in 64 bits and compared with the bytes left, so a forged count cannot
    // cause a large allocation: with 10 bytes left, n may be at most 5. A count of zero yields
    // null, not an empty array.
    check(n >= 0 && n <= 0xFFFF && (int64_t)n * 2 <= r.left());
    if (!n) return nullptr;
    Eval** out = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)n));
    for (int32_t i = 0; i < n; i++) out[i] = get_expr(r);
    return out;
}

}  // namespace

// Writes the head in the exact order that ej_get_head_targets and then ej_get_head_exprs read it.
// The two forms differ in two places: RFC carries the unit (lpu) and a flag telling whether
// projections are present. RMC has neither, as ej_build_local takes the unit from the target list.
// Both refusals come before the first byte is written.
void ej_put_head(char* work, MsgWriter& w, const EjHead& h, EjForm form) {
    if (has_expr(h) && !msg_put_eval) lm_raise(3, ERR_NO_SUPPORT);
    if (h.pe_num < 0 || h.pe_num > EJ_PE_MAX || h.key_num < 0 || h.proj_num < 0) lm_raise(3, ERR_DATA_FORMAT);
    // The single target is packed as node in the low 16 bits and unit above them: 0x020003 is
    // written as node 3, then unit 2, then a zero filler byte that the reader skips.
    w.put_u2((uint16_t)(h.single_pe & 0xFFFF));
    w.put_u1((uint8_t)(h.single_pe >> 16));
    w.put_u1(0);
    w.put_u8(h.query_id);
    w.put_u2(h.step);
    w.put_u2(h.aim_step);
    if (form == EJ_RFC) w.put_u1(h.lpu);
    w.put_u2(h.aim_input);
    w.put_i2(h.charset_no);
    w.put_i4(h.eje_mode);
    w.put_i4(h.pe_num);
    w.put_u2((uint16_t)(4 * h.pe_num));
    for (int32_t i = 0; i < h.pe_num; i++) w.put_any(&h.pes[i], 4);
    w.put_i4(h.key_num);
    for (int32_t i = 0; i < h.key_num; i++) put_expr(work, w, h.keys ? h.keys[i] : nullptr);
    w.put_i4(h.proj_num);
    if (form == EJ_RFC) w.put_u1(h.projs ? 1 : 0);
    // In the RMC form a null projection list still writes proj_num absent markers. The receiver
    // then gets an array of null entries instead of a null array, which is why the builders test
    // both h.projs and h.projs[i].
    if (h.projs || form == EJ_RMC)
        for (int32_t i = 0; i < h.proj_num; i++) put_expr(work, w, h.projs ? h.projs[i] : nullptr);
    put_expr(work, w, h.filter);
}

// Reads the head up to its target list and stops before the expressions. The split lets the caller
// keep the targets in its own context while ej_build decodes the expressions in the job's context,
// once for every job.
void ej_get_head_targets(MsgReader& r, EjHead& h, EjForm form) {
    memset(&h, 0, sizeof h);
    uint16_t node = r.u2();
    uint8_t unit = r.u1();
    r.u1();
    h.single_pe = (uint32_t)node | (uint32_t)unit << 16;
    h.query_id = r.u8();
    h.step = r.u2();
    h.aim_step = r.u2();
    if (form == EJ_RFC) h.lpu = r.u1();
    h.aim_input = r.u2();
    h.charset_no = r.i2();
    int32_t mode = r.i4();
    // The mode is four bytes on the wire but its low byte alone is kept, and that byte is
    // range-checked before anything branches on it.
    h.eje_mode = (uint8_t)(mode & 0xFF);
    check(h.eje_mode < EJM_MODE_NUM);
    // Charset 0 is accepted without a lookup; a positive number must name a known charset and a
    // negative one is refused.
    check(h.charset_no == 0 || (h.charset_no > 0 && get_charset((uint32_t)h.charset_no)));
    int32_t n = r.i4();
    uint16_t bytes = r.u2();
    // The target count is sent twice, as a count and as a byte length, and both must agree: 3
    // targets need a length of 12. With no targets h.pes stays null from the memset.
    check(n >= 0 && n <= EJ_PE_MAX && bytes == 4 * n);
    r.need(bytes);
    if (n) {
        // Copied: the request's bytes need not be aligned for PE.
        PE* pes = (PE*)mc_alloc(curr_mem(), bytes);
        memcpy(pes, r.p + r.pos, bytes);
        h.pes = pes;
    }
    r.pos += bytes;
    h.pe_num = n;
    // A job with outputs feeds a numbered input of its targets.
    int outputs = h.eje_mode == EJM_SINGLE ? 1 : n;
    if (outputs) check(h.aim_input >= 1);
    // A job in single mode sends to single_pe and not to the list, so node 0 cannot stand for a
    // target there.
    if (h.eje_mode == EJM_SINGLE) check(node != 0);
}

// Decodes keys, projections and filter into the current context, so the caller must have switched
// to the job's memory first. proj_num is set even when the projections are absent: a job may know
// its column count with h.projs null.
void ej_get_head_exprs(MsgReader& r, EjHead& h, EjForm form) {
    int32_t k = r.i4();
    h.keys = get_exprs(r, k);
    h.key_num = k;
    int32_t m = r.i4();
    // Checked here as well as in get_exprs, because get_exprs is not called when the flag says the
    // projections are absent.
    check(m >= 0 && m <= 0xFFFF);
    bool present = true;
    if (form == EJ_RFC) {
        uint8_t flag = r.u1();
        check(flag <= 1);
        present = flag == 1;
    }
    h.projs = present ? get_exprs(r, m) : nullptr;
    h.proj_num = m;
    h.filter = get_expr(r);
}

// ---- the caller's transaction --------------------------------------------------------

void ej_put_trans(MsgWriter& w) {
    // The identity is sent as the raw bytes of SyncTransId and read back by ej_get_trans with the
    // same sizeof, so both ends must agree on the layout of that struct.
    SyncTransId id;
    fill_sync_trans_id(id, nullptr);
    w.put_any(&id, sizeof id);
}

void ej_get_trans(MsgReader& r, SyncTransId& id) { r.get(&id, sizeof id); }

// Copies the identity field by field into the job, so the SyncTransId passed in may be a local of
// the caller. It must run while the creation request is still being served, since the stamp is
// taken from that message.
void ej_set_trans(DataEj* j, const SyncTransId& id) {
    j->trans_id = id.r_tid;
    j->trans_words[0] = id.parent_tid;
    j->trans_words[1] = id.snap_clock;
    j->caller_node = id.r_node;
    j->trans_ints[0] = id.sp_level;
    j->trans_ints[1] = id.curr_cid;
    j->trans_ints[2] = id.iso_level;
    j->trans_bytes[0] = id.ro_begin;
    j->trans_bytes[1] = id.ro_cmd;
    // Built while the creation call is served: the job runs later, as a
    // task, perhaps after the root's node died and joined again.
    j->trans_seq = serving_msg_stamp();
}

// Gives the caller's transaction a stub for each remote node in the list. This node and node id 0
// are skipped, and without a current transaction there is nothing to do.
void ej_add_participants(const PE* pes, int32_t n) {
    TransCtl* ctl = curr_trans();
    if (!ctl) return;
    for (int32_t i = 0; i < n; i++)
        if (pes[i].node_id && pes[i].node_id != (uint16_t)my_node_id) create_rtrans_stub(ctl, pes[i].node_id, 0);
}

// ---- building jobs ---------------------------------------------------------------------

MemCtx* ej_job_pool() { return &task_mem && task_mem ? task_mem : g_mem; }

EjJobMem::EjJobMem()
    : t(curr_thd()), saved(t->curr_mem), saved_wa(t->work_area_size), ctx(create_link_mem(ej_job_pool(), true)) {
    // From here on, allocations made through curr_mem belong to the new job. The work-area counter
    // restarts at zero so that what decoding adds to it measures this job alone; restore puts both
    // values back.
    t->curr_mem = ctx;
    t->work_area_size = 0;
}

// May run twice: own calls it on success and the destructor calls it again. The flag makes the
// second call do nothing, so it cannot overwrite a context that was switched in between.
void EjJobMem::restore() {
    if (restored) return;
    restored = true;
    t->curr_mem = saved;
    t->work_area_size = saved_wa;
}

// A context still held here means that own was not reached, so the build failed and everything
// allocated for it goes at once. After own, ctx is null and the job keeps its memory.
EjJobMem::~EjJobMem() {
    restore();
    if (!ctx) return;
    ctx->clear(ctx);
    mc_free(ctx);
}

// Hands the context to the finished job and ends the build. Clearing ctx is what stops the
// destructor from freeing memory the job now uses. The work size must be read before restore,
// which puts the thread's old counter back.
DataEj* EjJobMem::own(DataEj* j, const SyncTransId* trans) {
    j->own_mem = ctx;
    ctx = nullptr;
    int32_t wa = t->work_area_size;
    // Takes the larger of the two sizes and treats a negative counter as zero: a counter of 96
    // over a work_size of 64 gives 96, while a counter of 32 leaves 64.
    if ((uint32_t)(wa > 0 ? wa : 0) > j->work_size) j->work_size = (uint32_t)wa;
    if (trans) ej_set_trans(j, *trans);
    restore();
    return j;
}

namespace {

// One job's build from a message: the message's object table is emptied
// around it; a failed build deletes the job before its context goes.
struct JobBuild {
    // A member, so it is destroyed after the body of ~JobBuild has run. That order lets the object
    // table be emptied while the context its entries may point into still exists.
    EjJobMem mem;

    JobBuild() {
        if (msg_objs_reset) msg_objs_reset();
    }
    ~JobBuild() {
        // A context still present marks a failed build. After a successful own the table has
        // already been emptied and ctx is null, so nothing happens here.
        if (mem.ctx && msg_objs_reset) msg_objs_reset();
    }
    void fail(DataEj* j) {
        if (j) delete j;
    }
    // Registration comes last because a registered job can be found by others: by then it owns its
    // memory, has its work size, and the thread's state is restored. No transaction identity is
    // passed on, so a job kind that needs one sets it in its builder, as build_filter does.
    DataEj* own(DataEj* j) {
        if (msg_objs_reset) msg_objs_reset();
        mem.own(j);
        reg_ejector(j);
        return j;
    }
};

}  // namespace

// Builds one job from the expressions at the reader's position and registers it. The steps are
// fixed: decode the head's expressions, bind their step data, let `build` read the kind's own
// fields and construct the job, finish the message's objects, then hand over memory and register.
// A raise at any of them reaches the caller with the job's context freed.
DataEj* ej_build(MsgReader& r, EjHead& h, EjForm form, EjBuildFn build, void* arg) {
    JobBuild b;
    DataEj* j = nullptr;
    try {
        ej_get_head_exprs(r, h, form);
        for (int32_t i = 0; h.keys && i < h.key_num; i++) ej_bind_step_data(h.keys[i]);
        for (int32_t i = 0; h.projs && i < h.proj_num; i++) ej_bind_step_data(h.projs[i]);
        ej_bind_step_data(h.filter);
        j = build(r, h, arg);
        check(j != nullptr);
        if (msg_objs_finish) msg_objs_finish();
    } catch (...) {
        // The job is deleted explicitly because freeing its context would not run its destructor.
        // This happens before the JobBuild goes out of scope, while the job's memory still exists.
        b.fail(j);
        throw;
    }
    return b.own(j);
}

// Builds a job for each listed target on this node and returns how many were made, possibly zero.
// On node 1, targets (1,0), (2,0), (1,3) give two jobs, with lpu 0 and 3. It is all or nothing:
// when one build raises, the jobs made before it are unregistered and deleted.
int32_t ej_build_local(MsgReader& r, EjHead& h, EjBuildFn build, void* arg) {
    int32_t start = r.pos;
    int32_t made = 0;
    // Allocated in the caller's context, before any job's context is switched in, so the list
    // survives a failed build. It has at least one slot, so an empty target list does not ask for
    // zero bytes.
    DataEj** jobs = (DataEj**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(DataEj*) * (size_t)(h.pe_num > 0 ? h.pe_num : 1)));
    const PE* pes = h.pes;
    int32_t n = h.pe_num;
    try {
        for (int32_t i = 0; i < n; i++) {
            if (pes[i].node_id != (uint16_t)my_node_id) continue;
            // Every job decodes the same bytes again from the saved position. Each thus gets
            // expressions of its own in its own context, and one job can be freed without touching
            // another's.
            r.pos = start;
            h.lpu = pes[i].unit;
            jobs[made] = ej_build(r, h, EJ_RMC, build, arg);
            made++;
        }
    } catch (...) {
        // Idle jobs: nothing has fired them, so no message holds them.
        for (int32_t i = 0; i < made; i++) {
            unreg_ejector(jobs[i]);
            delete jobs[i];
        }
        mc_free(jobs);
        throw;
    }
    mc_free(jobs);
    return made;
}

// For callers that write an expression outside a head: a missing codec is refused here, since
// put_expr would call through it unchecked. A null expression needs no codec and passes.
void ej_put_expr(char* work, MsgWriter& w, Eval* e) {
    if (e && !msg_put_eval) lm_raise(3, ERR_NO_SUPPORT);
    put_expr(work, w, e);
}

Eval* ej_get_expr(MsgReader& r) { return get_expr(r); }

// ---- the stubs -------------------------------------------------------------------------

void rfc_cre_job(const PE& dest, uint16_t op, MsgWriter& w) {
    // The reply is waited for and then dropped: these creation calls answer with no data, and a
    // failure arrives as a raised error from rfc_call.
    MsgBuff* reply = rfc_call(dest.node_id, op, w);
    free_udp_buff(reply);
}

// Sends one creation request to each distinct node of the list. Repeated nodes are left out
// because the receiver walks the whole target list itself and builds all of its units: nodes 1, 2,
// 1 get two calls, and node 1 makes two jobs from one of them.
void rmc_cre_job(const PE* pes, int32_t n, uint16_t op, MsgWriter& w) {
    MsgBuff* m = w.close();
    // The buffers now belong to this function, so the writer is detached from them. Each way out
    // below has to free them.
    w.first = w.cur = nullptr;
    if (n < 1 || !pes) {
        free_udp_buff(m);
        lm_raise(3, ERR_DATA_FORMAT);
    }
    int32_t* nodes = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)n));
    int32_t k = 0;
    for (int32_t i = 0; i < n; i++) {
        int32_t id = pes[i].node_id;
        bool seen = false;
        for (int32_t j = 0; j < k && !seen; j++) seen = nodes[j] == id;
        if (!seen) nodes[k++] = id;
    }
    // The call needs one contiguous payload, so a message of several buffers is merged into a new
    // one. `whole` may therefore be `m` itself, and the frees below compare the two to avoid
    // freeing one buffer twice.
    MsgBuff* whole = m->next ? merge_udp_buffs(m) : m;
    if (!whole) {
        free_udp_buff(m);
        mc_free(nodes);
        lm_raise(3, ERR_DATA_FORMAT);
    }
    try {
        // The payload starts after the CALL_HEAD bytes of the written message, so the length given
        // is the buffer's length less that head.
        rmc_call(nodes, k, op, whole->data() + CALL_HEAD, (int32_t)whole->head.len - CALL_HEAD, nullptr, 0, 0,
                 RMC_STRICT);
    } catch (...) {
        if (whole != m) free_udp_buff(whole);
        free_udp_buff(m);
        mc_free(nodes);
        throw;
    }
    if (whole != m) free_udp_buff(whole);
    free_udp_buff(m);
    mc_free(nodes);
}

// ---- joins, links, sorts and set operations ----------------------------------------------

namespace {

enum { EJ_COL_MAX = 2047, CMP_ITEM_WIRE = 48, ERR_CHAIN_FAILED = 1155 };
static_assert(sizeof(CmpItem) == CMP_ITEM_WIRE, "a sort item travels as its 48-byte record");

// A null list is written as n absent markers, which keeps the reader's position right even where
// the sender has no expressions.
void put_exprs(char* work, MsgWriter& w, Eval** list, int32_t n) {
    for (int32_t i = 0; i < n; i++) put_expr(work, w, list ? list[i] : nullptr);
}

// n expressions, none of them absent.
Eval** get_keys(MsgReader& r, int32_t n) {
    Eval** out = get_exprs(r, n);
    for (int32_t i = 0; i < n; i++) check(out[i] != nullptr);
    return out;
}

// A job that computes or reads its output expressions needs each of them.
void check_projs(const EjHead& h) {
    for (int32_t i = 0; i < h.proj_num; i++) check(h.projs && h.projs[i]);
}

int32_t get_producers(MsgReader& r) {
    int32_t n = r.i4();
    check(n >= 0 && n <= 0xFFFF);
    return n;
}

// Reads the fields in the order ej_put_hashjoin wrote them: condition, key count, inner keys,
// outer keys, join type, producers. The wire has the inner keys first while the constructor takes
// the outer keys first, so the two arrays change places in the last call. The condition may be
// absent.
DataEj* build_hashjoin(MsgReader& r, EjHead& h, void*) {
    Eval* cond = get_expr(r);
    int32_t k = r.i4();
    // A hash join matches on its keys: at least one on each side.
    check(k >= 1 && k <= EJ_COL_MAX);
    Eval** inner = get_keys(r, k);
    Eval** outer = get_keys(r, k);
    int32_t jt = r.i4();
    check(jt >= J_INNER && jt <= J_RIGHT);
    int32_t inner_prod = get_producers(r);
    int32_t outer_prod = get_producers(r);
    check_projs(h);
    return ej_new<HashJoinEj>(h, k, outer, inner, cond, jt, inner_prod, outer_prod);
}

DataEj* build_nestjoin(MsgReader& r, EjHead& h, void*) {
    Eval* cond = get_expr(r);
    int32_t jt = r.i4();
    check(jt >= J_INNER && jt <= J_RIGHT);
    int32_t inner_prod = get_producers(r);
    int32_t outer_prod = get_producers(r);
    check_projs(h);
    return ej_new<NestJoinEj>(h, cond, jt, inner_prod, outer_prod);
}

DataEj* build_setoper(MsgReader& r, EjHead& h, void*) {
    int32_t kind = r.i4();
    check(kind >= SET_UNION && kind <= SET_EXCEPT);
    uint8_t all = r.u1();
    check(all <= 1);
    int32_t left = get_producers(r);
    int32_t right = get_producers(r);
    // Projections give the columns' types: one for each, all there.
    check_projs(h);
    return ej_new<SetOperEj>(h, kind, all == 1, left, right);
}

// Rebuilds the sort keys as a linked list in the job's context. Each record is copied whole and
// then its pointers are replaced, since addresses from the sender's process are useless here. The
// comparison routine comes from this node's type table, so a type without one is refused.
DataEj* build_order(MsgReader& r, EjHead& h, void*) {
    int32_t c = r.i4();
    check(c >= 1 && c <= EJ_COL_MAX);
    r.need(2);
    uint16_t bytes = r.u2();
    // Three items must come with a length of 144. As the length is a 16-bit field, no more than
    // 1365 items (65520 bytes) can pass, although the test above allows EJ_COL_MAX.
    check(bytes == c * CMP_ITEM_WIRE);
    r.need(bytes);
    CmpItem* first = nullptr;
    // `tail` points at the link to fill next, so items are appended in wire order, which is the
    // order of the sort keys' significance.
    CmpItem** tail = &first;
    for (int32_t i = 0; i < c; i++) {
        CmpItem* it = (CmpItem*)mc_alloc0(curr_mem(), sizeof(CmpItem));
        memcpy(it, r.p + r.pos + i * CMP_ITEM_WIRE, CMP_ITEM_WIRE);
        // The sender's link and routines mean nothing here.
        it->next = nullptr;
        it->range_fn = 0;
        it->range_cmp = nullptr;
        TType* t = get_type(it->type);
        check(t && t->cmp);
        it->compare = t->cmp;
        check(it->nulls_first <= 1);
        // A local sort orders its projected rows: a key is one of them.
        check(it->column >= 0 && it->column < (h.proj_num ? h.proj_num : EJ_COL_MAX + 1));
        *tail = it;
        tail = &it->next;
    }
    r.pos += bytes;
    uint8_t distinct = r.u1();
    uint8_t sort_flag = r.u1();
    check(distinct <= 1 && sort_flag <= 1);
    int32_t limit = r.i4();
    check(limit >= 0);
    int32_t producers = get_producers(r);
    int32_t stage = r.i4();
    check(stage == 1 || stage == 2);
    // A local sort computes its rows from its projections; a merge reads
    // their types.
    if (stage == 1) check(h.proj_num >= 1);
    check_projs(h);
    return ej_new<OrderEj>(h, first, distinct == 1, sort_flag == 1, limit, producers, (uint32_t)stage);
}

// Reads the fields in the order of ej_put_hashlink. The compared columns and their types are on
// the wire just when k is above zero, so the reader must skip both items under the same condition
// or everything after them would be misread.
DataEj* build_hashlink(MsgReader& r, EjHead& h, void*) {
    Eval* cond = get_expr(r);
    int32_t kind = r.i4();
    check(kind >= LK_EXISTS && kind <= LK_MULTI_IN);
    int32_t rop = r.i4();
    check(rop >= R_NONE && rop <= R_NE);
    int32_t k = r.i4();
    check(k >= 0 && k <= EJ_COL_MAX);
    Eval** cmp_keys = get_keys(r, k);
    int32_t* cols = nullptr;
    TypeID* types = nullptr;
    if (k) {
        int32_t n = 0;
        cols = (int32_t*)r.data(&n);
        // Both arrays must hold exactly k four-byte entries, 12 bytes for k of 3. The entries are
        // read with memcpy below, so no alignment of the returned bytes is assumed.
        check(n == 4 * k);
        types = (TypeID*)r.data(&n);
        check(n == 4 * k);
        for (int32_t i = 0; i < k; i++) {
            int32_t col, ty;
            memcpy(&col, (char*)cols + 4 * i, 4);
            memcpy(&ty, (char*)types + 4 * i, 4);
            check(col >= 0 && col <= EJ_COL_MAX);
            TType* t = get_type(ty);
            check(t && t->cmp);
        }
    }
    // The comparing kinds compare at least one operand by a comparison.
    bool compares = kind == LK_ALL || kind == LK_ANY || kind == LK_SINGLE || kind == LK_ROW || kind == LK_MULTI_IN;
    if (compares) check(k >= 1 && rop != R_NONE);
    uint8_t shared = r.u1();
    check(shared <= 1);
    int32_t m = r.i4();
    check(m >= 0 && m <= EJ_COL_MAX);
    // These expressions are consumed even when shared is set, because the sender writes them
    // either way. With k 3 and m 2, the two are decoded again and dropped, and the job uses the
    // first two of cmp_keys.
    Eval** eq = get_exprs(r, m);
    if (shared) {
        // The equality keys are the first m compared operands.
        check(m <= k);
        eq = nullptr;
    } else {
        for (int32_t i = 0; i < m; i++) check(eq[i] != nullptr);
    }
    r.i4();  // a byte of the link the job does not use
    // The other byte of the link; EJ_LINK_COUNT_RULE above it sets the
    // COUNT rule of a single-value comparison.
    // (a sign-extended byte sets every upper bit, never this one alone).
    bool count_rule = ((uint32_t)r.i4() >> 16) == ((uint32_t)EJ_LINK_COUNT_RULE >> 16);
    int32_t main_prod = get_producers(r);
    int32_t sub_prod = get_producers(r);
    int32_t reversed = r.i4();
    check(reversed == 0 || reversed == 1);
    // The rule turns an empty sub-query's value into a count of zero, which has a meaning for one
    // single-value comparison alone; with another kind or more operands the request is refused.
    check(!count_rule || (kind == LK_SINGLE && k == 1));
    auto* j = ej_new<HashLinkEj>(h, kind, rop, k, cmp_keys, cols, types, shared == 1, m, eq, cond, main_prod,
                                 sub_prod, reversed);
    // Set after construction, as the constructor has no parameter for it. The job is not
    // registered until ej_build's last step, so nobody sees it without the rule.
    j->zero_when_empty = count_rule;
    return j;
}

// Serves the single-job request of one kind. The head's targets are read in the request's context,
// and ej_build then decodes the rest in the job's. The unit comes from the head, so exactly one
// job is made.
template <EjBuildFn B>
void rfc_cre_kind(MsgReader& in, MsgWriter&, MsgBuff*) {
    EjHead h;
    ej_get_head_targets(in, h, EJ_RFC);
    ej_build(in, h, EJ_RFC, B, nullptr);
}

// Serves the multi-node request of the same kind: the builder runs once for each listed unit of
// this node. The answer carries no bytes, so the answer length is set to zero.
template <EjBuildFn B>
void rmc_cre_kind(MsgBuff*, const uint8_t* p, int32_t len, uint8_t*, int32_t* alen) {
    MsgReader r(p, len);
    EjHead h;
    ej_get_head_targets(r, h, EJ_RMC);
    ej_build_local(r, h, B, nullptr);
    *alen = 0;
}


}  // namespace

// Writes what build_hashjoin reads, in the same order. This part follows the head, and the two
// functions have to be changed together, as there are no field markers on the wire to catch a
// mismatch.
void ej_put_hashjoin(char* work, MsgWriter& w, Eval* cond, int32_t k, Eval** inner_keys, Eval** outer_keys,
                     int32_t jtype, int32_t inner_producers, int32_t outer_producers) {
    put_expr(work, w, cond);
    w.put_i4(k);
    put_exprs(work, w, inner_keys, k);
    put_exprs(work, w, outer_keys, k);
    w.put_i4(jtype);
    w.put_i4(inner_producers);
    w.put_i4(outer_producers);
}

void ej_put_nestjoin(char* work, MsgWriter& w, Eval* cond, int32_t jtype, int32_t inner_producers,
                     int32_t outer_producers) {
    put_expr(work, w, cond);
    w.put_i4(jtype);
    w.put_i4(inner_producers);
    w.put_i4(outer_producers);
}

void ej_put_setoper(MsgWriter& w, int32_t kind, bool all, int32_t left_producers, int32_t right_producers) {
    w.put_i4(kind);
    w.put_bool(all);
    w.put_i4(left_producers);
    w.put_i4(right_producers);
}

// Counts the list first because the count and byte length precede the records. A list longer than
// 1365 items would overflow the 16-bit length and is refused before anything is written. The
// records go out raw, pointers included, and build_order replaces those.
void ej_put_order(MsgWriter& w, CmpItem* items, bool distinct, bool sort_flag, int32_t tie_limit,
                  int32_t producers, int32_t stage) {
    int32_t c = 0;
    for (CmpItem* it = items; it; it = it->next) c++;
    if (c * CMP_ITEM_WIRE > 0xFFFF) lm_raise(3, ERR_NO_SUPPORT);
    w.put_i4(c);
    w.put_u2((uint16_t)(c * CMP_ITEM_WIRE));
    for (CmpItem* it = items; it; it = it->next) w.put_any(it, CMP_ITEM_WIRE);
    w.put_bool(distinct);
    w.put_bool(sort_flag);
    w.put_i4(tie_limit);
    w.put_i4(producers);
    w.put_i4(stage);
}

// The mirror of build_hashlink. With `shared` set, the first m compared operands are written a
// second time as equality keys, so m must not exceed k; the receiver refuses it otherwise.
void ej_put_hashlink(char* work, MsgWriter& w, Eval* cond, int32_t kind, int32_t rop, int32_t k, Eval** cmp_keys,
                     const int32_t* cmp_cols, const TypeID* cmp_types, bool shared, int32_t m, Eval** eq_keys,
                     int32_t link_byte, int32_t link_byte2, int32_t main_producers, int32_t sub_producers,
                     int32_t reversed) {
    put_expr(work, w, cond);
    w.put_i4(kind);
    w.put_i4(rop);
    w.put_i4(k);
    put_exprs(work, w, cmp_keys, k);
    if (k) {
        w.put_data(cmp_cols, 4 * k);
        w.put_data(cmp_types, 4 * k);
    }
    w.put_bool(shared);
    w.put_i4(m);
    put_exprs(work, w, shared ? cmp_keys : eq_keys, m);
    // Sent sign-extended: a byte of 0xFF travels as -1. build_hashlink reads the field just to
    // stay in position.
    w.put_i4((int8_t)link_byte);
    // The byte as it was, with the COUNT rule above it.
    w.put_i4((link_byte2 & EJ_LINK_COUNT_RULE) ? (int32_t)(uint8_t)link_byte2 | EJ_LINK_COUNT_RULE
                                               : (int32_t)(int8_t)link_byte2);
    w.put_i4(main_producers);
    w.put_i4(sub_producers);
    w.put_i4(reversed);
}

// Ties each operation number to its handler. One builder serves both the RFC and the RMC form of a
// kind, so the two requests can differ in their head alone. The index join, index link, window and
// WITH kinds are registered through the nested calls; the aggregating kinds have their own
// init_agg_ej_create_ops, not called from here.
void init_ej_ops_create() {
    set_rfc_op(RFC_CRE_HASHJOIN_EJ, rfc_cre_kind<build_hashjoin>);
    init_idxjoin_ej_ops();
    set_rfc_op(RFC_CRE_HASHLINK_EJ, rfc_cre_kind<build_hashlink>);
    init_idxlink_ej_ops();
    set_rfc_op(RFC_CRE_ORDER_EJ, rfc_cre_kind<build_order>);
    set_rfc_op(RFC_CRE_NESTJOIN_EJ, rfc_cre_kind<build_nestjoin>);
    set_rfc_op(RFC_CRE_SETOPER_EJ, rfc_cre_kind<build_setoper>);
    set_rmc_op(RMC_CRE_HASHJOIN_EJ, rmc_cre_kind<build_hashjoin>);
    set_rmc_op(RMC_CRE_HASHLINK_EJ, rmc_cre_kind<build_hashlink>);
    set_rmc_op(RMC_CRE_ORDER_EJ, rmc_cre_kind<build_order>);
    set_rmc_op(RMC_CRE_NESTJOIN_EJ, rmc_cre_kind<build_nestjoin>);
    set_rmc_op(RMC_CRE_SETOPER_EJ, rmc_cre_kind<build_setoper>);
    init_analytic_ej_create_ops();
    init_with_ej_create_ops();
}

// ---- windows, hierarchies, sub-queries and limits ------------------------------------------

namespace {

// c expressions, each present (the carried columns, key pairs).
Eval** get_count_keys(MsgReader& r, int32_t& n) {
    // The count goes back through the reference so the caller can pass it on with the array, which
    // has one unused null slot when the count is zero.
    n = r.i4();
    check(n >= 0 && n <= EJ_COL_MAX);
    Eval** out = get_keys(r, n);
    // An array also for none: the operators index it.
    if (!out) out = (Eval**)mc_alloc0(curr_mem(), sizeof(Eval*));
    return out;
}

// A window group the job can run: functions there, each reading columns
// of the group row, the offsets and tile counts the operator takes.
void check_wingrp(const WindGrp& g) {
    // Refuses values the window operator could not work with before any job is made: negative lead
    // or lag offsets, a negative argument column for the functions that read one, and a tile count
    // below one.
    check(g.fun_count >= 1 && g.funs);
    for (int32_t j = 0; j < g.fun_count; j++) {
        const WindFun& f = g.funs[j];
        bool reads = f.kind == WIN_LEAD || f.kind == WIN_LAG || f.kind == WIN_FIRST_VALUE ||
                     f.kind == WIN_LAST_VALUE;
        if (reads) check(f.arg_col >= 0);
        if (f.kind == WIN_LEAD || f.kind == WIN_LAG) check(f.offset >= 0);
        if (f.kind == WIN_NTILE) check(f.ntile >= 1);
    }
}

// Reads the carried columns, the window groups and the producers. The functions are counted over
// all groups because the output row is made of their values followed by the carried columns.
DataEj* build_window(MsgReader& r, EjHead& h, void*) {
    int32_t c = 0;
    Eval** carried = get_count_keys(r, c);
    int32_t g = r.i4();
    // Bounds the group array by the message itself, at 12 bytes for each group: with 120 bytes
    // left, at most 10 groups are accepted. This runs before the allocation sized by g.
    check(g >= 1 && g <= 4096 && (int64_t)g * 12 <= r.left());
    auto* groups = (WindGrp*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(WindGrp) * (size_t)g));
    // Kept in 64 bits so that adding up to 4096 group counts cannot wrap before the limit below is
    // tested.
    int64_t funs = 0;
    for (int32_t i = 0; i < g; i++) {
        msg_get_wingrp(r, &groups[i]);
        check_wingrp(groups[i]);
        funs += groups[i].fun_count;
    }
    int32_t producers = get_producers(r);
    // The output is the functions' values and the carried columns.
    check(funs + c <= EJ_COL_MAX);
    // Projections are optional, but when given there must be one for each output column: 2
    // functions and 3 carried columns allow a proj_num of 0 or 5.
    check(h.proj_num == 0 || h.proj_num == funs + c);
    return ej_new<WindowEj>(h, carried, c, g, groups, producers);
}

// Reads the fields in the order of ej_put_ltree. CONNECT BY is required, while START WITH and the
// keep condition may be absent and are then passed on as null.
DataEj* build_ltree(MsgReader& r, EjHead& h, void*) {
    int32_t c = 0;
    Eval** carried = get_count_keys(r, c);
    int32_t p = r.i4();
    // A key pair is two expressions of at least two bytes each, hence four bytes for each pair as
    // the bound on p.
    check(p >= 0 && p <= EJ_COL_MAX && (int64_t)p * 4 <= r.left());
    // One slot more than p, so that both arrays are non-null even when there are no key pairs.
    auto** prior = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)(p + 1)));
    auto** other = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)(p + 1)));
    // The pairs are interleaved on the wire, prior key then child key, unlike a hash join's two
    // separate runs of keys.
    for (int32_t i = 0; i < p; i++) {
        prior[i] = get_expr(r);
        other[i] = get_expr(r);
        check(prior[i] && other[i]);
    }
    Eval* connect_by = get_expr(r);
    check(connect_by != nullptr);
    Eval* start_with = get_expr(r);
    Eval* keep = get_expr(r);
    uint8_t nocycle = r.u1();
    check(nocycle <= 1);
    int32_t producers = get_producers(r);
    // The rows sent are the projections computed over the hierarchy rows.
    check(h.proj_num >= 1);
    check_projs(h);
    return ej_new<LevelTreeEj>(h, carried, c, prior, other, p, connect_by, start_with, keep, nocycle == 1, producers);
}

DataEj* build_subqry(MsgReader& r, EjHead& h, void*) {
    Eval* cont = get_expr(r);
    int32_t producers = get_producers(r);
    check_projs(h);
    return ej_new<SubQryEj>(h, cont, producers);
}

// Carries the limit's fields to build_limit through the untyped argument of ej_build. They stand
// before the head in the request, so the builder cannot read them itself. The struct lives on the
// handler's stack, which is enough because the build finishes before the handler returns.
struct LimitArgs {
    int32_t offset, count, producers;
};

DataEj* build_limit(MsgReader&, EjHead& h, void* arg) {
    auto* a = (LimitArgs*)arg;
    // The rows pass as they came: no projection, no filter.
    check(h.proj_num == 0 && !h.filter);
    return ej_new<LimitScanEj>(h, a->offset, a->count, a->producers);
}

// The three numbers come first and the head after them, the reverse of the other kinds, so a
// sender must call ej_put_limit before ej_put_head.
void _rfc_cre_limit_scan_ej(MsgReader& in, MsgWriter&, MsgBuff*) {
    LimitArgs a;
    a.offset = in.i4();
    a.count = in.i4();
    a.producers = get_producers(in);
    // count -1: every row after the offset.
    check(a.offset >= 0 && a.count >= -1);
    EjHead h;
    ej_get_head_targets(in, h, EJ_RFC);
    ej_build(in, h, EJ_RFC, build_limit, &a);
}

// A job chained to `host`: built in the host's memory from the expressions
// `r` holds, never registered, fed by the host's rows and ended with it.
// `make` reads the rest of the request and makes the job. With `grow_work`
// the job's expressions take their work after the host's own, and the host's
// work area grows to hold both. A job half built by a fault is freed and the
// thread's memory and work area are restored.
template <class Make>
static DataEj* build_chained(MsgReader& r, EjHead& h, DataEj* host, EjForm form, bool grow_work, Make make) {
    Thd* t = curr_thd();
    MemCtx* saved = t->curr_mem;
    int32_t saved_wa = t->work_area_size;
    // The chained job shares its host's memory instead of having a context of its own, so what is
    // decoded here lives as long as the host's context.
    t->curr_mem = host->own_mem ? host->own_mem : saved;
    // The counter starts at the host's size, so the chained job's expressions get offsets past the
    // host's own. With a host of 256 bytes and 64 more needed, the counter ends at 320 and the
    // host's work_size is raised to 320 below.
    if (grow_work) t->work_area_size = (int32_t)host->work_size;
    if (msg_objs_reset) msg_objs_reset();
    DataEj* j = nullptr;
    try {
        ej_get_head_exprs(r, h, form);
        for (int32_t i = 0; h.keys && i < h.key_num; i++) ej_bind_step_data(h.keys[i]);
        for (int32_t i = 0; h.projs && i < h.proj_num; i++) ej_bind_step_data(h.projs[i]);
        ej_bind_step_data(h.filter);
        // `make` runs after the head's expressions are decoded and bound, so it finds the reader
        // at the fields specific to its kind and h complete.
        j = make();
        // No input: the host hands it its rows. Its credits are kept under
        // the host's registry lock (on_msg_eje_recpt).
        j->input_num = 0;
        // Replaces the type its constructor set, so the job is treated as a chained one. Marking
        // it started also means that it cannot be taken for an idle job waiting to be fired.
        j->type = EJ_CHAINED;
        j->started = 1;
        j->partition = host->partition;
        if (msg_objs_finish) msg_objs_finish();
    } catch (...) {
        if (j) {
            // The job was made by placement new in the host's context, so its destructor is called
            // by hand and its block freed separately. If `make` itself raised, j is still null and
            // there is no job to destroy.
            j->~DataEj();
            mc_free(j);
        }
        // The table is emptied before the thread's context is switched back, on the failing path
        // as on the good one, so no object of this message is left for the next decode.
        if (msg_objs_reset) msg_objs_reset();
        t->curr_mem = saved;
        if (grow_work) t->work_area_size = saved_wa;
        throw;
    }
    if (msg_objs_reset) msg_objs_reset();
    t->curr_mem = saved;
    if (grow_work) {
        if (t->work_area_size > 0 && (uint32_t)t->work_area_size > host->work_size)
            host->work_size = (uint32_t)t->work_area_size;
        t->work_area_size = saved_wa;
    }
    return j;
}

// The chained sub-query step, ended with the existing job.
DataEj* chain_subqry(MsgReader& r, EjHead& h, DataEj* host, EjForm form) {
    // The step is made with no continuation condition and no producers, since the host feeds it
    // directly. The request must end with the head: bytes left over mean a malformed message and
    // are refused before the job is made.
    return build_chained(r, h, host, form, false, [&]() -> DataEj* {
        check(r.left() == 0);
        check_projs(h);
        void* m = mc_alloc0(curr_mem(), sizeof(SubQryEj));
        return new (m) SubQryEj(h, nullptr, 0);
    });
}

// Reads the prefix written by ej_put_chain, which names the host, and then the head of the new
// step. The head's query id must match the prefix, so a step cannot be attached to a job of
// another query.
void _rfc_cre_subqry_chain(MsgReader& in, MsgWriter&, MsgBuff*) {
    uint64_t qid = in.u8();
    uint16_t chained_step = in.u2();
    uint8_t unit = in.u1();
    EjHead h;
    ej_get_head_targets(in, h, EJ_RFC);
    DataEj* host = get_data_ej(qid, chained_step, unit);
    // The host must exist, have nothing chained yet and not be running: a started host may already
    // have handled rows that the chained step would miss.
    if (!host || host->chained || host->started || h.query_id != qid) lm_raise(3, ERR_CHAIN_FAILED);
    host->chained = chain_subqry(in, h, host, EJ_RFC);
}

// The multi-node chain: one request per element of the existing jobs'
// list, each attaching to the job of the unit at its target position.
void _rmc_cre_subqry_chain(MsgBuff* req, const uint8_t* p, int32_t len, uint8_t*, int32_t* alen) {
    MsgReader r(p, len);
    uint16_t chained_step = r.u2();
    int32_t n = r.i4();
    check(n >= 1 && n <= EJ_PE_MAX && n <= r.left());
    // The same message goes to all targets, so each receiver finds its unit by its own position in
    // the list: with units 0, 1, 0 and position 1 the host is on unit 1. The reader then steps
    // over all n units to reach the head.
    int32_t at = rmc_target_index(req);
    check(at >= 0 && at < n);
    uint8_t unit = r.p[r.pos + at];
    r.pos += n;
    EjHead h;
    ej_get_head_targets(r, h, EJ_RMC);
    // The RMC head carries no unit, so it is filled in here before the job is constructed from h.
    h.lpu = unit;
    DataEj* host = get_data_ej(h.query_id, chained_step, unit);
    if (!host || host->chained || host->started) lm_raise(3, ERR_CHAIN_FAILED);
    host->chained = chain_subqry(r, h, host, EJ_RMC);
    *alen = 0;
}

}  // namespace

void ej_put_window(char* work, MsgWriter& w, Eval** carried, int32_t c, int32_t g, WindGrp* groups,
                   int32_t producers) {
    w.put_i4(c);
    put_exprs(work, w, carried, c);
    w.put_i4(g);
    for (int32_t i = 0; i < g; i++) msg_put_wingrp(work, w, &groups[i]);
    w.put_i4(producers);
}

// The mirror of build_ltree. Keys are written in pairs, and both key arrays must hold p entries,
// as they are indexed without a null test.
void ej_put_ltree(char* work, MsgWriter& w, Eval** carried, int32_t c, Eval** prior_keys, Eval** child_keys,
                  int32_t p, Eval* connect_by, Eval* start_with, Eval* keep, bool nocycle, int32_t producers) {
    w.put_i4(c);
    put_exprs(work, w, carried, c);
    w.put_i4(p);
    for (int32_t i = 0; i < p; i++) {
        put_expr(work, w, prior_keys[i]);
        put_expr(work, w, child_keys[i]);
    }
    put_expr(work, w, connect_by);
    put_expr(work, w, start_with);
    put_expr(work, w, keep);
    w.put_bool(nocycle);
    w.put_i4(producers);
}

void ej_put_subqry(char* work, MsgWriter& w, Eval* cont_cond, int32_t producers) {
    put_expr(work, w, cont_cond);
    w.put_i4(producers);
}

void ej_put_limit(MsgWriter& w, int32_t offset, int32_t count, int32_t producers) {
    w.put_i4(offset);
    w.put_i4(count);
    w.put_i4(producers);
}

// The prefix of the single-job chain request, to be written before the head. The multi-node form
// does not use it: send_chain writes a step and a list of units instead.
void ej_put_chain(MsgWriter& w, uint64_t query_id, uint16_t chained_step, uint8_t unit) {
    w.put_u8(query_id);
    w.put_u2(chained_step);
    w.put_u1(unit);
}

namespace {

// One chain request per element of job_pes (nodes repeated): each message
// finds its unit by its position.
void send_chain(int32_t op, const PE* job_pes, int32_t n, char* work, const EjHead& h, uint16_t chained_step,
                const std::function<void(MsgWriter&)>& fields) {
    // Builds the message in the order the chain handlers read it: host step, unit count, units,
    // head, then the fields of the kind. It refuses an empty or too long list before a writer is
    // opened.
    if (n < 1 || n > EJ_PE_MAX || !job_pes) lm_raise(3, ERR_DATA_FORMAT);
    MsgWriter w;
    w.begin(49);
    w.put_u2(chained_step);
    w.put_i4(n);
    for (int32_t i = 0; i < n; i++) w.put_u1(job_pes[i].unit);
    ej_put_head(work, w, h, EJ_RMC);
    if (fields) fields(w);
    MsgBuff* m = w.close();
    w.first = w.cur = nullptr;
    MsgBuff* whole = m->next ? merge_udp_buffs(m) : m;
    if (!whole) {
        free_udp_buff(m);
        lm_raise(3, ERR_DATA_FORMAT);
    }
    auto* nodes = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)n));
    // Repeated nodes are kept, unlike in rmc_cre_job. A receiver looks up its unit by target
    // position, so dropping one entry would shift the positions after it and leave a job without
    // its step.
    for (int32_t i = 0; i < n; i++) nodes[i] = job_pes[i].node_id;
    // Frees the buffers and the node list on return and on a raise from rmc_call alike, which
    // saves a catch block. The merged buffer is freed separately just when it is not the original.
    struct Free {
        MsgBuff* m;
        MsgBuff* whole;
        int32_t* nodes;
        ~Free() {
            if (whole != m) free_udp_buff(whole);
            free_udp_buff(m);
            mc_free(nodes);
        }
    } f{m, whole, nodes};
    rmc_call(nodes, n, op, whole->data() + CALL_HEAD, (int32_t)whole->head.len - CALL_HEAD, nullptr, 0, 0,
             RMC_STRICT);
}

}  // namespace

void rmc_cre_subqry_chain(const PE* job_pes, int32_t n, char* work, const EjHead& h, uint16_t chained_step) {
    // An empty function is passed, so nothing follows the head; chain_subqry depends on that when
    // it tests that no bytes are left.
    send_chain(RMC_CRE_SUBQRY_CHAIN, job_pes, n, work, h, chained_step, nullptr);
}

void init_analytic_ej_create_ops() {
    set_rfc_op(RFC_CRE_WINDOW_EJ, rfc_cre_kind<build_window>);
    set_rfc_op(RFC_CRE_LTREE_EJ, rfc_cre_kind<build_ltree>);
    set_rfc_op(RFC_CRE_SUBQRY_EJ, rfc_cre_kind<build_subqry>);
    set_rfc_op(RFC_CRE_SUBQRY_CHAIN, _rfc_cre_subqry_chain);
    set_rfc_op(RFC_CRE_LIMIT_SCAN_EJ, _rfc_cre_limit_scan_ej);
    set_rmc_op(RMC_CRE_WINDOW_EJ, rmc_cre_kind<build_window>);
    set_rmc_op(RMC_CRE_LTREE_EJ, rmc_cre_kind<build_ltree>);
    set_rmc_op(RMC_CRE_SUBQRY_EJ, rmc_cre_kind<build_subqry>);
    set_rmc_op(RMC_CRE_SUBQRY_CHAIN, _rmc_cre_subqry_chain);
}

// ---- WITH queries ------------------------------------------------------------------------

namespace {

// Operation 23: a WITH-query job for every element of the list on this
// node, each in a context of its own; when one fails the earlier ones leave.
void _rmc_cre_with_qry_ej(MsgBuff*, const uint8_t* p, int32_t len, uint8_t*, int32_t* alen) {
    // This request has its own short layout, without a job head: targets, query id, step, then the
    // expressions and producers that are decoded anew for each job.
    MsgReader r(p, len);
    int32_t n = r.i4();
    uint16_t bytes = r.u2();
    check(n >= 1 && n <= EJ_PE_MAX && bytes == 4 * n);
    r.need(bytes);
    PE* pes = (PE*)mc_alloc(curr_mem(), bytes);
    memcpy(pes, r.p + r.pos, bytes);
    r.pos += bytes;
    uint64_t qid = r.u8();
    uint16_t step = r.u2();
    int32_t start = r.pos;
    DataEj** made = (DataEj**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(DataEj*) * (size_t)n));
    int32_t count = 0;
    try {
        for (int32_t i = 0; i < n; i++) {
            if (pes[i].node_id != (uint16_t)my_node_id) continue;
            r.pos = start;
            // Scoped to one pass of the loop, so every job gets a fresh context and the thread's
            // memory is restored before the next unit is looked at.
            JobBuild b;
            DataEj* j = nullptr;
            try {
                int32_t m = r.i4();
                check(m >= 1 && m <= EJ_COL_MAX);
                Eval** exprs = get_keys(r, m);
                int32_t producers = get_producers(r);
                // Holds for every pass, since each one starts from the same saved position and
                // reads to the end of the request.
                check(r.left() == 0);
                j = ej_new<WithQryEj>(qid, step, pes[i].unit, m, exprs, producers);
                if (msg_objs_finish) msg_objs_finish();
            } catch (...) {
                b.fail(j);
                throw;
            }
            made[count++] = b.own(j);
        }
    } catch (...) {
        for (int32_t i = 0; i < count; i++) {
            // Unregistered first, so that no lookup can return the job while it is being cleared
            // and deleted. The same order is kept by the clean operation.
            unreg_ejector(made[i]);
            made[i]->clear(nullptr);
            delete made[i];
        }
        mc_free(made);
        mc_free(pes);
        throw;
    }
    mc_free(made);
    mc_free(pes);
    *alen = 0;
}

// Operations 24 and 25 name their job by the query id, the step and, of
// the units listed, the one at this request's target position.
WithQryEj* with_job_of(MsgBuff* req, const uint8_t* p, int32_t len) {
    // Reads the 14 fixed bytes and the unit list that rmc_per_pe wrote. The list must fill the
    // rest of the message exactly, which makes the index by target position valid once it is
    // checked against n.
    MsgReader r(p, len);
    uint64_t qid = r.u8();
    uint16_t step = r.u2();
    int32_t n = r.i4();
    check(n >= 1 && n <= EJ_PE_MAX && n == r.left());
    int32_t at = rmc_target_index(req);
    check(at >= 0 && at < n);
    DataEj* j = get_data_ej(qid, step, r.p[r.pos + at]);
    // None: never made, or dropped already.
    return j && j->type == EJ_WITH_QRY ? (WithQryEj*)j : nullptr;
}

void _rmc_prepare_with_qry_ej(MsgBuff* req, const uint8_t* p, int32_t len, uint8_t*, int32_t* alen) {
    // A missing job is passed over in silence and the call still succeeds, so the sender does not
    // learn from the answer whether there was anything to prepare.
    if (WithQryEj* j = with_job_of(req, p, len)) j->prepare();
    *alen = 0;
}

void _rmc_clean_with_qry_ej(MsgBuff* req, const uint8_t* p, int32_t len, uint8_t*, int32_t* alen) {
    // Cleaning twice is harmless: after the first call the lookup finds no job and the body is
    // skipped.
    if (WithQryEj* j = with_job_of(req, p, len)) {
        unreg_ejector(j);
        j->clear(nullptr);
        delete j;
    }
    *alen = 0;
}

// The job's one field of its own is the step of the WITH query it reads. Nothing may follow it,
// and each projection must be present.
DataEj* build_with_ref(MsgReader& r, EjHead& h, void*) {
    uint16_t with_step = r.u2();
    check(r.left() == 0);
    check_projs(h);
    return ej_new<WithRefEj>(h, with_step);
}

// One call to every element of the list, nodes repeated, each told its
// element's unit.
void rmc_per_pe(int32_t n, const PE* pes, uint16_t op, uint64_t qid, uint16_t step, RmcVariant variant) {
    if (n < 1 || n > EJ_PE_MAX || !pes) lm_raise(3, ERR_DATA_FORMAT);
    // Query id, step, count and one unit byte for each target: three targets give 8 + 2 + 4 + 3 =
    // 17 bytes, with the units starting at offset 14. with_job_of reads this same layout.
    int32_t len = 8 + 2 + 4 + n;
    auto* payload = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)len);
    auto* nodes = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)n));
    memcpy(payload, &qid, 8);
    memcpy(payload + 8, &step, 2);
    memcpy(payload + 10, &n, 4);
    for (int32_t i = 0; i < n; i++) {
        payload[14 + i] = pes[i].unit;
        // Nodes are not reduced to distinct ones, because each target identifies its job by its
        // position in this list.
        nodes[i] = pes[i].node_id;
    }
    struct Free {
        void* a;
        void* b;
        ~Free() {
            mc_free(a);
            mc_free(b);
        }
    } f{payload, nodes};
    rmc_call(nodes, n, op, payload, len, nullptr, 0, 0, variant);
}

}  // namespace

void rmc_cre_with_qry_ej(char* work, int32_t n, const PE* pes, uint64_t qid, uint16_t step, int32_t m, Eval** exprs,
                         int32_t producers) {
    if (n < 1 || n > EJ_PE_MAX || !pes) lm_raise(3, ERR_DATA_FORMAT);
    // Tested before the writer opens, because put_exprs would call the missing codec. The receiver
    // refuses a count of zero and any absent expression, so m must be at least 1 for the call to
    // succeed.
    if (m && !msg_put_eval) lm_raise(3, ERR_NO_SUPPORT);
    MsgWriter w;
    w.begin(49);
    w.put_i4(n);
    w.put_u2((uint16_t)(4 * n));
    // The targets travel inside the message as well as naming the nodes to call: rmc_cre_job
    // contacts each node once, and the node picks its own units from this list.
    for (int32_t i = 0; i < n; i++) w.put_any(&pes[i], 4);
    w.put_u8(qid);
    w.put_u2(step);
    w.put_i4(m);
    put_exprs(work, w, exprs, m);
    w.put_i4(producers);
    rmc_cre_job(pes, n, RMC_CRE_WITH_QRY_EJ, w);
}

void rmc_prepare_with_qry_ej(int32_t n, const PE* pes, uint64_t qid, uint16_t step) {
    rmc_per_pe(n, pes, RMC_PREPARE_WITH_QRY_EJ, qid, step, RMC_STRICT);
}

void rmc_clean_with_qry_ej(int32_t n, const PE* pes, uint64_t qid, uint16_t step) {
    rmc_per_pe(n, pes, RMC_CLEAN_WITH_QRY_EJ, qid, step, RMC_NOTICE);
}

void rmc_cre_with_ref_ej(char* work, const EjHead& h, uint16_t with_step) {
    MsgWriter w;
    w.begin(49);
    ej_put_head(work, w, h, EJ_RMC);
    w.put_u2(with_step);
    // The head's target list doubles as the list of nodes to call, so h.pes must name every unit
    // that is to get a job.
    rmc_cre_job(h.pes, h.pe_num, RMC_CRE_WITH_REF_EJ, w);
}

void init_with_ej_create_ops() {
    // WITH jobs have the multi-node form alone; no RFC handler is set for them here.
    set_rmc_op(RMC_CRE_WITH_QRY_EJ, _rmc_cre_with_qry_ej);
    set_rmc_op(RMC_PREPARE_WITH_QRY_EJ, _rmc_prepare_with_qry_ej);
    set_rmc_op(RMC_CLEAN_WITH_QRY_EJ, _rmc_clean_with_qry_ej);
    set_rmc_op(RMC_CRE_WITH_REF_EJ, rmc_cre_kind<build_with_ref>);
}

// ---- the aggregating job kinds ---------------------------------------------------------

namespace {

// A data item of n records of `size` bytes (n from a count read before),
// copied into the current context; null for n 0.
char* get_records(MsgReader& r, int32_t n, int32_t size) {
    // The product is tested in 64 bits before it is computed as an int below: 2000 records of 48
    // bytes make 96000 and are refused, as a data item holds at most 65535 bytes. The item's own
    // length must then match exactly.
    check(n >= 0 && (int64_t)n * size <= 0xFFFF);
    int32_t len = 0;
    char* d = r.data(&len);
    check(len == n * size);
    return d;
}

int32_t get_count(MsgReader& r) {
    int32_t n = r.i4();
    check(n >= 0 && n <= 0xFFFF);
    return n;
}

// The 48-byte compare item of the wire: link 0, i32 column, i32 direction,
// u32 type, 4 spare, compare 0, range compare 0, i32 range function, u8
// NULL order, 3 spare.
enum { WIRE_CMP_ITEM = 48 };

// Writes the items field by field into zeroed records, so no pointer of this process goes on the
// wire and the spare bytes are zero. At most 1365 items fit into one data item.
void put_items(MsgWriter& w, CmpItem* keys, int32_t s) {
    if ((int64_t)s * WIRE_CMP_ITEM > 0xFFFF) lm_raise(3, ERR_DATA_FORMAT);
    // One byte more than needed, so the size asked for is not zero when there are no items.
    char* d = (char*)mc_alloc0(curr_mem(), (uint32_t)(s * WIRE_CMP_ITEM + 1));
    int32_t i = 0;
    for (CmpItem* c = keys; c && i < s; c = c->next, i++) {
        char* x = d + i * WIRE_CMP_ITEM;
        uint32_t type = (uint32_t)c->type;
        memcpy(x + 8, &c->column, 4);
        memcpy(x + 12, &c->direction, 4);
        memcpy(x + 16, &type, 4);
        memcpy(x + 40, &c->range_fn, 4);
        x[44] = (char)c->nulls_first;
    }
    // The list ended before s items were found, so the count already written would not match. A
    // longer list is not an error: its first s items are sent.
    if (i != s) {
        mc_free(d);
        lm_raise(3, ERR_DATA_FORMAT);
    }
    w.put_data(d, s * WIRE_CMP_ITEM);
    mc_free(d);
}

// The items chained in order, each compare taken from its type; the
// addresses of the wire are ignored.
CmpItem* get_items(MsgReader& r, int32_t s, int32_t columns) {
    // The counterpart of put_items. The items are decoded into one array and linked through it, so
    // they are a single allocation, and the raw records can be freed at the end.
    char* d = get_records(r, s, WIRE_CMP_ITEM);
    if (!s) return nullptr;
    CmpItem* items = (CmpItem*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CmpItem) * (size_t)s));
    for (int32_t i = 0; i < s; i++) {
        const char* x = d + i * WIRE_CMP_ITEM;
        CmpItem& c = items[i];
        uint32_t type;
        memcpy(&c.column, x + 8, 4);
        memcpy(&c.direction, x + 12, 4);
        memcpy(&type, x + 16, 4);
        memcpy(&c.range_fn, x + 40, 4);
        // A key must be one of the caller's columns, with `columns` itself out of range: for 4
        // columns, 0 to 3 pass. Items with a range function are refused here.
        check(c.column >= 0 && c.column < columns && (uint8_t)x[44] <= 1 && c.range_fn == 0);
        // The direction is normalised to two values: 1 and above become 1, while 0 and every
        // negative number become -1.
        c.direction = c.direction >= 1 ? 1 : -1;
        c.nulls_first = (uint8_t)x[44];
        // Keeps the low 15 bits for the type lookup, so a wire value of 0x8005 is looked up as
        // type 5.
        c.type = (TypeID)(type & 0x7FFF);
        TType* t = get_type(c.type);
        check(t && t->cmp);
        c.compare = t->cmp;
        c.range_cmp = c.compare;
        c.next = i + 1 < s ? &items[i + 1] : nullptr;
    }
    mc_free(d);
    return items;
}

void put_ints(MsgWriter& w, const int32_t* v, int32_t n) {
    // The byte length has 16 bits, so at most 16383 numbers fit. A null array is accepted just for
    // a count of zero.
    if ((int64_t)n * 4 > 0xFFFF || (n && !v)) lm_raise(3, ERR_DATA_FORMAT);
    w.put_data(v, 4 * n);
}

// Sends one byte, 0 or 1, for each flag. A null array is allowed and sends n zeros, so a caller
// without flags need not make an array.
void put_flags(MsgWriter& w, const bool* v, int32_t n) {
    if (n > 0xFFFF) lm_raise(3, ERR_DATA_FORMAT);
    uint8_t* d = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)(n + 1));
    for (int32_t i = 0; i < n; i++) d[i] = v && v[i] ? 1 : 0;
    w.put_data(d, n);
    mc_free(d);
}

// Each byte is tested before it becomes a bool, so values other than 0 and 1 are refused. The
// result has a spare slot and is therefore non-null even for n of 0, unlike what get_records
// returns.
bool* get_flags(MsgReader& r, int32_t n) {
    char* d = get_records(r, n, 1);
    bool* f = (bool*)mc_alloc0(curr_mem(), (uint32_t)(n + 1));
    for (int32_t i = 0; i < n; i++) {
        check((uint8_t)d[i] <= 1);
        f[i] = d[i] == 1;
    }
    mc_free(d);
    return f;
}

DataEj* build_hashgrp(MsgReader& r, EjHead& h, void*) {
    // The three reads happen in this order because the declarators of one declaration are
    // evaluated from left to right. Written as arguments of a single call they could be read in
    // any order.
    int32_t k = get_count(r), e = get_count(r), a = get_count(r);
    auto* ids = (int32_t*)get_records(r, a, 4);
    int32_t producers = r.i4();
    int32_t buckets = r.i4();
    int32_t mode = r.i4();
    check(producers >= 0 && buckets >= 1);
    return ej_new<HashGrpEj>(h, k, e, a, ids, producers, (uint32_t)buckets, mode);
}

DataEj* build_sortgrp(MsgReader& r, EjHead& h, void*) {
    int32_t s = get_count(r), e = get_count(r), a = get_count(r);
    // The keys are bounded by the head's projection count, so a sort key must name one of the
    // projected columns; with no projections no key can pass.
    CmpItem* keys = get_items(r, s, h.proj_num);
    auto* ids = (int32_t*)get_records(r, a, 4);
    bool* dist = get_flags(r, a);
    int32_t producers = r.i4();
    int32_t flags = r.i4();
    // The flags word has to be exactly 0 or HG_POS; other bits are refused instead of being
    // ignored.
    check(producers >= 0 && (flags == 0 || flags == HG_POS));
    return ej_new<SortGrpEj>(h, s, keys, e, a, ids, dist, producers, flags == HG_POS);
}

// Reads the key types, the aggregate ids and then a variable number of cores, each with its column
// list and its set sizes. The arrays are allocated in the job's context and handed to the job. A
// core may use no more columns than there are keys, and needs at least one set.
DataEj* build_grping(MsgReader& r, EjHead& h, void*) {
    int32_t k = get_count(r), e = get_count(r), a = get_count(r);
    check(k >= 1 && k <= 32);
    auto* types = (int32_t*)get_records(r, k, 4);
    auto* ids = (int32_t*)get_records(r, a, 4);
    int32_t c = r.i4();
    // Limits the core array by the message before it is allocated, at 12 bytes for each core, in
    // the same way as build_window does for its groups.
    check(c >= 1 && c <= 4096 && (int64_t)c * 12 <= r.left());
    auto* cores = (GroupingCore*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(GroupingCore) * (size_t)c));
    for (int32_t i = 0; i < c; i++) {
        int32_t cols = get_count(r);
        check(cols <= k);
        cores[i].col_count = (uint32_t)cols;
        cores[i].cols = (int32_t*)get_records(r, cols, 4);
        int32_t sets = get_count(r);
        check(sets >= 1);
        cores[i].set_count = sets;
        cores[i].set_cols = (int32_t*)get_records(r, sets, 4);
    }
    uint32_t buckets = r.u4();
    int32_t producers = r.i4();
    int32_t flags = r.i4();
    check(producers >= 0 && (flags == 0 || flags == HG_POS));
    auto* kt = (TypeID*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TypeID) * (size_t)k));
    for (int32_t i = 0; i < k; i++) kt[i] = (TypeID)(types[i] & 0x7FFF);
    return ej_new<GroupingEj>(h, k, e, a, kt, ids, producers, c, cores, buckets, flags == HG_POS);
}

DataEj* build_aggr(MsgReader& r, EjHead& h, void*) {
    // The number of aggregates is not sent separately: it is the head's projection count, and both
    // the ids and the flags must have that many entries.
    int32_t m = h.proj_num;
    auto* ids = (int32_t*)get_records(r, m, 4);
    bool* dist = get_flags(r, m);
    int32_t producers = r.i4();
    int32_t phase = r.i4();
    check(producers >= 0 && phase >= 1 && phase <= 3);
    // A merging job reads columns: its argument expressions may be absent.
    if (!h.projs && m) h.projs = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)m));
    return ej_new<AggrEj>(h, ids, dist, producers, (uint32_t)phase);
}

DataEj* build_distinct(MsgReader& r, EjHead& h, void*) {
    int32_t producers = r.i4();
    int32_t buckets = r.i4();
    int32_t keys = r.i4();
    // A first filter on the numbers. The DistinctEj constructor is stricter: it wants at least one
    // projection, all of them present, no more keys than projections, and at most 16777216
    // buckets.
    check(producers >= 0 && buckets >= 1 && keys >= 0);
    return ej_new<DistinctEj>(h, producers, (uint32_t)buckets, keys);
}

// The filter: RFC reads the transaction identity after the head; RMC hands
// the one it read first.
DataEj* build_filter(MsgReader& r, EjHead& h, void* arg) {
    // Storage for the identity in the RFC case. ej_set_trans copies the fields into the job, so a
    // local is enough.
    SyncTransId own;
    const SyncTransId* id = (const SyncTransId*)arg;
    if (!id) {
        ej_get_trans(r, own);
        id = &own;
    }
    // By now the reader is past the identity in both forms, so the producer count is the next
    // field either way.
    int32_t producers = r.i4();
    check(producers >= 0);
    FilterEj* j = ej_new<FilterEj>(h, producers);
    ej_set_trans(j, *id);
    return j;
}

void _rfc_cre_filt_ej(MsgReader& in, MsgWriter&, MsgBuff*) {
    EjHead h;
    ej_get_head_targets(in, h, EJ_RFC);
    // The null argument tells build_filter to read the identity itself, from its place after the
    // head.
    ej_build(in, h, EJ_RFC, build_filter, nullptr);
}

void _rmc_cre_filt_ej(MsgBuff*, const uint8_t* p, int32_t len, uint8_t*, int32_t* alen) {
    MsgReader r(p, len);
    SyncTransId id;
    // The identity is read once, ahead of the targets, and shared by all the jobs. ej_build_local
    // rewinds to the position after the targets, so each rebuild starts past it and needs it
    // passed in.
    ej_get_trans(r, id);
    EjHead h;
    ej_get_head_targets(r, h, EJ_RMC);
    ej_build_local(r, h, build_filter, &id);
    *alen = 0;
}

template <EjBuildFn B>
void rfc_cre(MsgReader& in, MsgWriter&, MsgBuff*) {
    // The same two steps as rfc_cre_kind, for the aggregating kinds; a change to how a request is
    // served has to be made in both.
    EjHead h;
    ej_get_head_targets(in, h, EJ_RFC);
    ej_build(in, h, EJ_RFC, B, nullptr);
}

template <EjBuildFn B>
void rmc_cre(MsgBuff*, const uint8_t* p, int32_t len, uint8_t*, int32_t* alen) {
    MsgReader r(p, len);
    EjHead h;
    ej_get_head_targets(r, h, EJ_RMC);
    ej_build_local(r, h, B, nullptr);
    *alen = 0;
}

// The partial hash grouping chained to a scan job. Its step and unit are
// the job's, so that the receipts for its rows find it through the job
// (on_msg_eje_recpt).
DataEj* chain_hashgrp(MsgReader& r, EjHead& h, DataEj* host) {
    // Asks build_chained to grow the host's work area, because the grouping's expressions are
    // computed in the same work memory as the scan's.
    return build_chained(r, h, host, EJ_RMC, true, [&]() -> DataEj* {
        int32_t k = get_count(r), e = get_count(r), a = get_count(r);
        auto* ids = (int32_t*)get_records(r, a, 4);
        int32_t buckets = r.i4();
        int32_t mode = r.i4();
        check(r.left() == 0);
        // The chained grouping must be a partial one, send to a single target and have no filter.
        // The mode is compared by its low byte, and its upper bits go on to the constructor
        // unchanged.
        check(buckets >= 1 && (mode & 0xFF) == HG_PARTIAL && h.eje_mode == EJM_SINGLE && !h.filter);
        check_projs(h);
        void* m = mc_alloc0(curr_mem(), sizeof(HashGrpEj));
        // Zero producers, as the rows come from the host. The block is zeroed and taken from the
        // host's context, which build_chained has made current.
        return new (m) HashGrpEj(h, k, e, a, ids, 0, (uint32_t)buckets, mode);
    });
}

// Operation 47: the partial hash grouping chained to each scan job of the
// list, as operation 22 finds them.
void _rmc_cre_hashgrp_chain(MsgBuff* req, const uint8_t* p, int32_t len, uint8_t*, int32_t* alen) {
    MsgReader r(p, len);
    uint16_t chained_step = r.u2();
    int32_t n = r.i4();
    check(n >= 1 && n <= EJ_PE_MAX && n <= r.left());
    int32_t at = rmc_target_index(req);
    check(at >= 0 && at < n);
    uint8_t unit = r.p[r.pos + at];
    r.pos += n;
    EjHead h;
    ej_get_head_targets(r, h, EJ_RMC);
    h.lpu = unit;
    // The grouping runs under its host's step number, so the step in the head must repeat the one
    // before the unit list; a sub-query chain has no such rule.
    check(h.step == chained_step);
    DataEj* host = get_data_ej(h.query_id, chained_step, unit);
    // Besides being idle and without a chain, the host has to be a sequential scan job; no other
    // kind is accepted for this step.
    if (!host || host->chained || host->started || host->type != EJ_SEQ_SCAN) lm_raise(3, ERR_CHAIN_FAILED);
    host->chained = chain_hashgrp(r, h, host);
    *alen = 0;
}

}  // namespace

// Producers come before buckets here. The chained form leaves the producers out altogether, so it
// writes its fields itself in rmc_cre_hashgrp_chain.
void ej_put_hashgrp(MsgWriter& w, int32_t k, int32_t e, int32_t a, const int32_t* ids, int32_t producers,
                    int32_t buckets, int32_t mode) {
    w.put_i4(k);
    w.put_i4(e);
    w.put_i4(a);
    put_ints(w, ids, a);
    w.put_i4(producers);
    w.put_i4(buckets);
    w.put_i4(mode);
}

// All three counts are written before the first array, because build_sortgrp needs them to know
// how long each array is.
void ej_put_sortgrp(MsgWriter& w, int32_t k, CmpItem* keys, int32_t e, int32_t a, const int32_t* ids,
                    const bool* dist, int32_t producers, int32_t flags) {
    w.put_i4(k);
    w.put_i4(e);
    w.put_i4(a);
    put_items(w, keys, k);
    put_ints(w, ids, a);
    put_flags(w, dist, a);
    w.put_i4(producers);
    w.put_i4(flags);
}

// The mirror of build_grping. Buckets go before producers here, the reverse of ej_put_hashgrp, so
// the tail of one cannot be copied to the other.
void ej_put_grping(MsgWriter& w, int32_t k, int32_t e, int32_t a, const int32_t* types, const int32_t* ids,
                   int32_t producers, int32_t core_num, GroupingCore* cores, uint32_t buckets, int32_t flags) {
    w.put_i4(k);
    w.put_i4(e);
    w.put_i4(a);
    put_ints(w, types, k);
    put_ints(w, ids, a);
    w.put_i4(core_num);
    // Each core writes its column count, its columns, its set count and its set sizes together, so
    // the reader can size every array from the number just before it.
    for (int32_t i = 0; i < core_num; i++) {
        w.put_i4((int32_t)cores[i].col_count);
        put_ints(w, cores[i].cols, (int32_t)cores[i].col_count);
        w.put_i4(cores[i].set_count);
        put_ints(w, cores[i].set_cols, cores[i].set_count);
    }
    w.put_u4(buckets);
    w.put_i4(producers);
    w.put_i4(flags);
}

// m is not written, because the receiver takes it from the head. It must equal the head's
// proj_num, or the lengths of the two arrays are refused.
void ej_put_aggr(MsgWriter& w, int32_t m, const int32_t* ids, const bool* dist, int32_t producers, int32_t phase) {
    put_ints(w, ids, m);
    put_flags(w, dist, m);
    w.put_i4(producers);
    w.put_i4(phase);
}

void ej_put_distinct(MsgWriter& w, int32_t producers, int32_t buckets, int32_t keys) {
    w.put_i4(producers);
    w.put_i4(buckets);
    w.put_i4(keys);
}

// Writes the whole request, head included, since the place of the identity depends on the form:
// before the head for RMC, after it for RFC. It also enters the remote target nodes into the
// caller's transaction; in the RFC form that takes a non-null dest.
void ej_put_filter(char* work, MsgWriter& w, const EjHead& h, EjForm form, int32_t producers, const PE* dest) {
    if (form == EJ_RMC) ej_put_trans(w);
    ej_put_head(work, w, h, form);
    if (form == EJ_RFC) ej_put_trans(w);
    w.put_i4(producers);
    if (form == EJ_RMC)
        ej_add_participants(h.pes, h.pe_num);
    else if (dest)
        ej_add_participants(dest, 1);
}

// Pairs each aggregating kind's builder with its RFC and RMC operation. The chained hash grouping
// has the RMC form alone, and the filter uses handlers of its own because of where its identity
// stands.
void init_agg_ej_create_ops() {
    set_rfc_op(RFC_CRE_FILT_EJ, _rfc_cre_filt_ej);
    set_rmc_op(RMC_CRE_FILT_EJ, _rmc_cre_filt_ej);
    set_rfc_op(RFC_CRE_HASHGRP_EJ, rfc_cre<build_hashgrp>);
    set_rfc_op(RFC_CRE_SORTGRP_EJ, rfc_cre<build_sortgrp>);
    set_rfc_op(RFC_CRE_GRPING_EJ, rfc_cre<build_grping>);
    set_rfc_op(RFC_CRE_AGGR_EJ, rfc_cre<build_aggr>);
    set_rfc_op(RFC_CRE_DISTINCT_EJ, rfc_cre<build_distinct>);
    set_rmc_op(RMC_CRE_HASHGRP_EJ, rmc_cre<build_hashgrp>);
    set_rmc_op(RMC_CRE_HASHGRP_CHAIN, _rmc_cre_hashgrp_chain);
    set_rmc_op(RMC_CRE_SORTGRP_EJ, rmc_cre<build_sortgrp>);
    set_rmc_op(RMC_CRE_GRPING_EJ, rmc_cre<build_grping>);
    set_rmc_op(RMC_CRE_AGGR_EJ, rmc_cre<build_aggr>);
    set_rmc_op(RMC_CRE_DISTINCT_EJ, rmc_cre<build_distinct>);
}

void rmc_cre_hashgrp_chain(const PE* job_pes, int32_t n, char* work, const EjHead& h, int32_t k, int32_t e,
                           int32_t a, const int32_t* aggr_ids, int32_t buckets, int32_t mode) {
    // The host's step is h.step itself, which the receiver checks. The lambda captures by
    // reference, and send_chain calls it before returning, so the arguments are still alive.
    send_chain(RMC_CRE_HASHGRP_CHAIN, job_pes, n, work, h, h.step, [&](MsgWriter& w) {
        w.put_i4(k);
        w.put_i4(e);
        w.put_i4(a);
        put_ints(w, aggr_ids, a);
        w.put_i4(buckets);
        w.put_i4(mode);
    });
}
