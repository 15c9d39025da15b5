// The table-function job (funct_ej.h).
#include "cluster/jobs/funct_ej.h"

#include <cstring>

#include "memory/memctx.h"
#include "procedural/pl_value.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/scan.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

namespace {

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
        if (tab ? !tab_member_exist(coll, i) : !varray_member_exist(coll, i)) continue;
        LMVar* m = tab ? nth_tab_member(coll, i) : nth_varray_member(coll, i);
        if (!present(m)) continue;
        t->cur_srow = nullptr;
        t->cur_record = rec;
        if (filter && !cond_true(filter, work)) continue;
        eject_result(work);
    }
    end_eject();
}
