// Loading a table's columns from SYS_COLUMNS.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "catalog/constraint.h"
#include "catalog/table.h"

#include <cstring>

#include "catalog/cscan.h"
#include "catalog/domain.h"
#include "catalog/ident.h"
#include "catalog/col_stats.h"
#include "catalog/table_int.h"
#include "catalog/table_seams.h"
#include "catalog/sequence.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "types/core/cast.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"

namespace {

// MAX_VAL / MIN_VAL: the catalog text converted to the column's type, in
// the table's pool; null when absent or when it no longer converts.
LMVar* load_bound(Table* t, Field* f, CScan* scan, const char* column) {
    char* text = get_field_str(scan, column);
    if (!text) return nullptr;
    LMVar* out = (LMVar*)mc_alloc0(t->head.mem, sizeof(LMVar));
    if (cell_from_text(t, f, text, strlen(text), out)) return out;
    mc_free(out);
    return nullptr;  // a bound that no longer converts is dropped, the open goes on
}

// Parses a default with the thread's current database, schema and user set
// to the table's own, restored on every path.
Eval* parse_table_default(Table* t, const char* text, TType* type, int32_t scale) {
    Thd* thd = curr_thd();
    if (!thd || thd->schema_id == t->head.schema_id) return parse_default_val(t->head.mem, text, type, scale);
    int32_t db = thd->db_id, schema = thd->schema_id, user = thd->user_id;
    thd->db_id = t->head.db_id;
    thd->schema_id = t->head.schema_id;
    thd->user_id = t->head.owner_id;
    struct Restore {
        Thd* thd;
        int32_t db, schema, user;
        ~Restore() {
            thd->db_id = db;
            thd->schema_id = schema;
            thd->user_id = user;
        }
    } restore{thd, db, schema, user};
    return parse_default_val(t->head.mem, text, type, scale);
}

}  // namespace

// Replaces every "VALUE" (with its quotes) in a domain check by the quoted
// column name, in the current context.
char* bind_domain_check(const char* check, const char* column) {
    char* quoted = std_name(curr_mem(), column);
    size_t ql = strlen(quoted), n = 0;
    for (const char* p = check; (p = strstr(p, "\"VALUE\"")); p += 7) n++;
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)(strlen(check) + n * ql + 1));
    char* w = out;
    for (const char* p = check;;) {
        const char* hit = strstr(p, "\"VALUE\"");
        if (!hit) {
            strcpy(w, p);
            break;
        }
        memcpy(w, p, (size_t)(hit - p));
        w += hit - p;
        memcpy(w, quoted, ql);
        w += ql;
        p = hit + 7;
    }
    return out;
}

bool cell_from_text(Table* t, Field* f, const char* text, size_t n, LMVar* out) {
    LMVar src{}, dst{};
    SetData(&src, text, (uint32_t)n);
    bool ok = false;
    try {
        ok = convert_data(&src, TYPE_CHAR, &dst, f->type->type_id, f->scale);
    } catch (LMEx1&) {
        ok = false;
    }
    if (ok) {
        *out = dst;
        out->buf = nullptr;
        out->buf_size = 0;
        out->flags2 &= (uint8_t)~VAR_OWN_OBJ;
        if (out->flags & (VAR_OUT_LINE | VAR_DESC)) {
            char* copy = (char*)mc_alloc(t->head.mem, dst.len + 1);
            memcpy(copy, var_data(&dst), dst.len);
            copy[dst.len] = 0;
            out->value.ptr = copy;
            out->flags = (uint8_t)((out->flags | VAR_OUT_LINE) & ~VAR_DESC);
        }
    }
    ReleaseVar(&src);
    ReleaseVar(&dst);
    return ok;
}

bool load_table_fields(Table* t, int32_t field_num) {
    if (field_num < 0) return false;
    MemCtx* mem = t->head.mem;
    t->fields = (Field*)mc_alloc0(mem, (uint32_t)(sizeof(Field) * (size_t)(field_num + 1)));
    t->field_num = field_num;
    char** checks = (char**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(char*) * (size_t)(field_num + 1)));
    int32_t rows = 0;

    LMVar tid{};
    set_i4(&tid, t->head.obj_id);
    Table* sys_columns = get_sys_table(0, "SYS_COLUMNS");
    if (!sys_columns) return false;
    CScan scan(t->head.db_id, sys_columns, "TABLE_ID", &tid, false);
    if (scan.begin()) {
        while (scan.next()) {
            int32_t no = get_field_i4(&scan, "COL_NO");
            if (no < 0 || no >= field_num) {
                reg_sys_trace("ATTR_ERR", "表(%s)字段数错误.", t->head.name);
                return false;
            }
            Field* f = &t->fields[no];
            char* name = get_field_str(&scan, "COL_NAME");
            char* type_name = get_field_str(&scan, "TYPE_NAME");
            int32_t scale = get_field_i4(&scan, "SCALE");
            bool not_null = get_field_bool(&scan, "NOT_NULL");
            char* def_text = get_field_str(&scan, "DEF_VAL");
            int32_t domain_id = get_field_i4(&scan, "DOMAIN_ID");
            if (domain_id > 0) {
                Domain d = get_domain(t->head.db_id, domain_id, true);
                if (d.domain_id) {
                    type_name = d.type_name;
                    scale = d.preci_scale;
                    def_text = d.def_text;
                    not_null = not_null || d.not_null;
                    checks[no] = d.check_text;
                }
            }
            if (!name || !type_name) return false;
            f->name = mc_strdup(mem, name);
            f->type_name = mc_strdup(mem, type_name);
            f->type = get_type(type_name);
            if (!f->type) {
                // An object, varray or nested-table column: its type is
                // found without a session too, and by its attributes alone
                // when its method body no longer compiles (the rows stay in
                // reach).
                TType* (*column_type)(int32_t, const char*, MemCtx*) = udt_column_type;
                if (column_type) f->type = column_type(t->head.db_id, type_name, mem);
            }
            if (!f->type) return false;
            f->is_serial = get_field_bool(&scan, "IS_SERIAL");
            f->deleted = get_field_bool(&scan, "DELETED");
            f->is_lob = f->type->is_lob;
            f->not_null = not_null;
            char ts = get_field_char(&scan, "TIMESTAMP_T");
            f->timestamp_t = ts ? ts : 'n';
            f->scale = scale;
            f->varying = get_field_bool(&scan, "VARYING");
            f->preset_len = f->varying ? 0 : get_preset_dlen(f->type, scale);
            if (def_text && *def_text) {
                f->def_text = mc_strdup(mem, def_text);
                f->def_val = parse_table_default(t, def_text, f->type, scale);
            }
            // Bit value 4 of ON_NULL records a NOT NULL declared before the
            // ON NULL option; the option itself is the low bits.
            int32_t on_null = get_field_i4(&scan, "ON_NULL");
            f->on_null = (int8_t)(on_null & ~4);
            if (f->is_serial) f->not_null = 1;
            f->is_virtual = get_field_bool(&scan, "IS_VIRTUAL");
            if (f->is_serial) {
                int32_t seq = get_field_i4(&scan, "SERIAL_ID");
                if (t->temp_type == TEMP_NONE) {
                    f->serial_seq = open_sequence(t->head.db_id, seq);
                } else {
                    // A session's instance counts on its own, from the
                    // definition's start.
                    int64_t start = 1, step = 1;
                    get_sequence_attr(t->head.db_id, seq, start, step);
                    f->serial_seq = create_temp_sequence(mem, start, step);
                }
            }
            f->max_val = load_bound(t, f, &scan, "MAX_VAL");
            f->min_val = load_bound(t, f, &scan, "MIN_VAL");
            f->repet_rate = get_field_r8(&scan, "REPET_RATE");
            f->dispersion = get_field_r8(&scan, "DISPERSION");
            char* histo = get_field_clob(&scan, "HISTOGRAM");
            if (histo) load_mcv_histogram(t, histo, no);
            f->non_null_rate = get_field_r8(&scan, "NON_NULL_RATE");
            f->ana_flag = (int8_t)get_field_i4(&scan, "ANA_FLAG");
            rows++;
        }
    }
    if (rows < field_num) return false;
    // Two rows of one COL_NO leave another slot empty: no column may be
    // left without its descriptor.
    for (int32_t i = 0; i < field_num; i++)
        if (!t->fields[i].type) return false;
    for (int32_t i = 0; i < field_num; i++) {
        if (!checks[i] || !*checks[i]) continue;
        char* text = bind_domain_check(checks[i], t->fields[i].name);
        t->constraints = mc_lappend(mem, t->constraints, make_check_val(t, text));
    }
    return true;
}
