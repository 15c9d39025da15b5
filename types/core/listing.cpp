// Rows of the system views that list the registries: SYS_METHODS,
// SYS_OPERATORS and SYS_DT_CONVERT_LIST, one stored row per record in table
// order.
#include <cstring>

#include "memory/memctx.h"
#include "memory/xvector.h"
#include "storage/row.h"
#include "types/core/cast.h"
#include "types/core/listing.h"

namespace {

// A record of n cells from the current memory context.
Record* new_record(int n) {
    Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * n));
    r->col_num = (int16_t)n;
    return r;
}

void set_text(LMVar* v, const char* s) { SetData(v, s ? s : "", s ? (uint32_t)strlen(s) : 0); }

void add_row(MemCtx* mem, XVector<SRow*>& rows, Record* rec) {
    rows.add(make_srow(mem, rec));
    LMVar* c = rec_cells(rec);
    for (int i = 0; i < rec->col_num; i++) ReleaseVar(&c[i]);
    mc_free(rec);
}

}  // namespace

// PARAMS: the parameter type names joined by ","; a name that would bring the
// text to 128 characters or more is left out.
int method_params_text(const Method* m, char* out) {
    int len = 0;
    out[0] = 0;
    for (MethodParam* p = m->params; p; p = p->next) {
        int n = (int)strlen(p->type_name);
        if (len + 2 + n >= 128) continue;
        if (len) out[len++] = ',';
        memcpy(out + len, p->type_name, (size_t)n);
        len += n;
        out[len] = 0;
    }
    return len;
}

void sys_methods_rows_maker(MemCtx* mem, XVector<SRow*>& rows) {
    char params[130];
    for (int i = 0; i < buildin_mthd_num; i++) {
        const Method* m = buildin_mthds[i];
        Record* rec = new_record(6);
        LMVar* c = rec_cells(rec);
        set_text(&c[0], m->name);
        set_text(&c[1], m->ret_type);
        set_i4(&c[2], m->argc);
        method_params_text(m, params);
        set_text(&c[3], params);
        set_bool(&c[4], true);
        set_i4(&c[5], m->option);
        add_row(mem, rows, rec);
    }
}

void sys_operators_rows_maker(MemCtx* mem, XVector<SRow*>& rows) {
    for (int i = 0; i < buildin_op_num; i++) {
        const Operator* o = buildin_ops[i];
        Record* rec = new_record(5);
        LMVar* c = rec_cells(rec);
        set_text(&c[0], o->name);
        set_text(&c[1], o->ret_name);
        set_text(&c[2], o->left_name);
        set_text(&c[3], o->right_name);
        set_bool(&c[4], true);
        add_row(mem, rows, rec);
    }
}

void sys_datatypes_convert_list_maker(MemCtx* mem, XVector<SRow*>& rows) {
    for (int i = 0; i < bldin_convertor_num; i++) {
        const CastEntry& e = bldin_convertors[i];
        TType* from = get_type(e.from);
        TType* to = get_type(e.to);
        Record* rec = new_record(4);
        LMVar* c = rec_cells(rec);
        set_text(&c[0], from ? from->name : "");
        set_text(&c[1], to ? to->name : "");
        set_bool(&c[2], e.loss_precision != 0);
        set_i4(&c[3], get_conver_core(from, to));
        add_row(mem, rows, rec);
    }
}

void sys_datatypes_rows_maker(MemCtx* mem, XVector<SRow*>& rows) {
    // One row per filled scalar slot (the stream type of slot 44 included);
    // the array types are found by name, not listed.
    for (int id = 0; id < SYS_TYPE_NUM; id++) {
        TType* t = sys_dtypes[id];
        if (!t) continue;
        Record* rec = new_record(4);
        LMVar* c = rec_cells(rec);
        set_text(&c[0], t->name);
        set_i4(&c[1], id);
        set_i4(&c[2], id);
        set_bool(&c[3], id < 79);
        add_row(mem, rows, rec);
    }
}
