// The table-function job (funct_ej.h).
#include "cluster/jobs/funct_ej.h"
#include "cluster/jobs/agg_ej_int.h"

#include <cstring>

#include "cluster/clu_config.h"
#include "cluster/codec/plan_codec.h"
#include "cluster/jobs/idxjoin_ej.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "procedural/pl_objects.h"
#include "runtime/error.h"
#include "sql/exec/func_scan.h"
#include "procedural/pl_value.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/scan.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

namespace {

// Streams the members of a collection value as rows of a parallel plan. ej_run_func_t evaluates
// the scan's call once, clones the resulting table or varray and builds a FuncTEj around the clone
// with copied expressions. When the job runs, execute walks the subscripts, present lays each
// member into the job's single record, and that record becomes the thread's current one while the
// filter and the projections are evaluated. The record's cells only borrow the members' bytes, so
// the collection must stay alive and unmoved while a row is being sent.
PlsObj* obj_in(const LMVar* v) {
    if (var_is_null(v) || !(v->flags & VAR_DESC)) return nullptr;
    return (PlsObj*)v->value.ptr;
}

// Cell i of the record a borrowed view of src (NULL for none).
void put_cell(Record* rec, int32_t i, const LMVar* src) {
    LMVar* c = &rec_cells(rec)[i];
    memset((void*)c, 0, sizeof *c);
    if (src && !var_is_null(src)) pv_view(c, src);
}

}  // namespace

// Keeps the collection pointer as given, without a copy. A column count of zero or less becomes 1,
// so the record has a cell for a scalar member.
FuncTEj::FuncTEj(const EjHead& h, PlsObj* c, bool members, int32_t cols)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, h.proj_num, h.projs, h.filter),
      elem_members(members ? 1 : 0), coll(c), col_num(cols > 0 ? cols : 1) {
    type = EJ_FUNC_T;
    // The element type's columns, however many: a record of a fixed size
    // would cut or overrun wider members.
    rec = make_record(curr_mem(), col_num);
}

bool FuncTEj::present(LMVar* m) {
    // Wiping every cell first keeps values of the previous member out of this row. With col_num 3,
    // a two-field record fills cells 0 and 1 and leaves cell 2 NULL; a five-field one gives its
    // first three.
    for (int32_t i = 0; i < rec->col_num; i++) memset((void*)&rec_cells(rec)[i], 0, sizeof(LMVar));
    if (!elem_members) {
        put_cell(rec, 0, m);
        return true;
    }
    PlsObj* o = obj_in(m);
    if (!o) return false;
    if (o->tag == PLS_RECORD) {
        auto* r = (PlsRecord*)o;
        for (int32_t i = 0; i < rec->col_num && i < r->field_count; i++) put_cell(rec, i, &pls_fields(r)[i]);
        return true;
    }
    if (o->tag == PLS_OBJECT) {
        auto* ob = (PlsObject*)o;
        for (int32_t i = 0; i < rec->col_num && i < ob->attr_count; i++) put_cell(rec, i, ob->attrs[i]);
        return true;
    }
    return false;
}

void FuncTEj::execute(char* work) {
    Thd* t = curr_thd();
    SRow* saved_row = t->cur_srow;
    Record* saved_rec = t->cur_record;
    struct Restore {
        Thd* t;
        SRow* row;
        Record* rec;
        Record* own;
        // Runs on a raise as well as on a normal end, so the thread gets back its former row and
        // record. The cells are zeroed rather than released because they own nothing.
        ~Restore() {
            for (int32_t i = 0; i < own->col_num; i++) memset((void*)&rec_cells(own)[i], 0, sizeof(LMVar));
            t->cur_srow = row;
            t->cur_record = rec;
        }
    } restore{t, saved_row, saved_rec, rec};
    bool tab = coll && coll->tag == PLS_TAB;
    bool varray = coll && coll->tag == PLS_VARRAY;
    // The count is read again after each member.
    for (int32_t i = 1; tab || varray; i++) {
        int32_t last = tab ? ((PlsTab*)coll)->last : ((PlsVarray*)coll)->last;
        if (i > last) break;
        // Subscripts start at 1 and may have gaps: with last 4 and member 2 deleted, members 1, 3
        // and 4 are presented.
        if (tab ? !tab_member_exist(coll, i) : !varray_member_exist(coll, i)) continue;
        LMVar* m = tab ? nth_tab_member(coll, i) : nth_varray_member(coll, i);
        if (!present(m)) continue;
        // The filter and projections must see this member, so the record is made current before
        // either is evaluated.
        t->cur_srow = nullptr;
        t->cur_record = rec;
        if (filter && !cond_true(filter, work)) continue;
        eject_result(work);
    }
    // Reached without a collection too, so an empty result still ends the stream.
    end_eject();
}

// ---- the table-function scan as a job -------------------------------------------------

Eval* ej_copy_expr(char* work, Eval* e) {
    if (!e) return nullptr;
    bool ok = false;
    Eval* c = dup_eval(work, e, ok);
    // A null copy and a cleared ok flag both count as failure, so no partly copied expression
    // reaches a job.
    if (!c || !ok) lm_raise(3, ERR_NO_SUPPORT);
    return c;
}

Eval** ej_copy_exprs(char* work, Eval** list, int32_t n) {
    if (!list || n <= 0) return nullptr;
    // One extra zeroed slot leaves a null after the last copy: three expressions take four
    // pointers.
    auto** out = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)(n + 1)));
    for (int32_t i = 0; i < n; i++) out[i] = ej_copy_expr(work, list[i]);
    return out;
}

int32_t ej_run_func_t(FuncTScan* s, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                      int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                      XVector<EjeNode>* producers) {
    if (pe_num < 1 || !pes) lm_raise(3, EJ_ERR_NODE_LOST);
    // A PIPELINED function runs on the reading thread; a single object is
    // one row the job does not make.
    if (s->pipe || (s->call_kind != 1004 && s->call_kind != 1005) || !s->target_num) lm_raise(3, ERR_NO_SUPPORT);
    if (!clone_obj) lm_raise(3, ERR_NO_SUPPORT);
    // The collection is computed here, once, as the serial scan's begin
    // computes it.
    LMVar coll{};
    compute_expr(s->call, &coll, work);
    // Frees the computed value on return or raise, which is why the job is given a clone and not
    // this collection.
    struct Release {
        LMVar* v;
        ~Release() { ReleaseVar(v); }
    } rel{&coll};
    DataEj* j = ej_build_own([&]() -> DataEj* {
        PlsObj* o = obj_in(&coll);
        // A NULL result or another kind of object leaves this null, and the job then sends no
        // rows.
        PlsObj* mine =
            o && (o->tag == PLS_TAB || o->tag == PLS_VARRAY) ? (PlsObj*)clone_obj(curr_mem(), o) : nullptr;
        EjHead h = ej_run_head(q, s->step, aim_step, mode, pe_num, pes, aim, key_num, ej_copy_exprs(work, keys, key_num),
                               s->target_num, ej_copy_exprs(work, s->targets, s->target_num), ej_copy_expr(work, s->filter));
        h.lpu = 0;
        for (int32_t i = 0; i < h.key_num; i++) ej_bind_step_data(h.keys[i]);
        return ej_new<FuncTEj>(h, mine, s->obj_elems != 0, s->col_num);
    });
    reg_ejector(j);
    EjeNode e{(uint16_t)my_node_id, s->step, 0};
    jobs.add(e);
    if (producers) producers->add(e);
    return 1;
}
