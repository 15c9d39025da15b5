// Column defaults at run time.
#include <cstring>

#include "catalog/table.h"
#include "catalog/table_seams.h"
#include "runtime/config.h"
#include "runtime/startup.h"
#include "sql/exec/eval.h"
#include "storage/row.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/numeric/numeric.h"

namespace {
enum { ASSIGNED = 0x02 };
}  // namespace

void get_default_val(Table* t, Record* rec, int32_t col) {
    if (!t || col < 0 || col >= t->field_num || col >= rec->col_num) return;
    Field* f = &t->fields[col];
    LMVar* v = &rec_cells(rec)[col];
    if (f->deleted) {
        v->flags2 |= ASSIGNED;
        return;
    }
    if (f->label_pid) {
        set_i8(v, dbc_security_label ? dbc_security_label() : 0);
    } else if (f->def_val) {
        // A planned default holds no operator (sub-queries are refused when
        // it is planned), so it reads nothing of an operator work area.
        compute_expr(f->def_val, v, nullptr);
    } else if (auto_set_timestamp && f->timestamp_t != 'n' && f->timestamp_t) {
        set_i8(v, sys_time_us);
    } else if (f->is_serial) {
        // Without the sequence service the cell stays as the caller left it
        // (a serial column is NOT NULL, so the insert then refuses it).
        if (!f->serial_seq || !get_next_seq_val) return;
        int64_t next = get_next_seq_val(f->serial_seq);
        TypeID id = f->type ? f->type->type_id : TYPE_I4;
        if (id == TYPE_I8) {
            set_i8(v, next);
        } else if (id == TYPE_NUM) {
            LMVar big{};
            set_i8(&big, next);
            i8_to_num(&big, -1, v);
        } else {
            set_i4(v, (int32_t)next);
        }
    } else if (f->type && f->type->type_id == TYPE_ROWVER) {
        TransCtl* tr = curr_trans();
        set_i8(v, tr ? (int64_t)tr->l_tid : 0);
    } else if (f->not_null) {
        return;  // left as the caller put it, for the NOT NULL check
    } else {
        ReleaseVar(v);
        memset(v, 0, sizeof *v);
        v->flags2 = ASSIGNED;
        return;
    }
    v->flags2 |= ASSIGNED;
}
