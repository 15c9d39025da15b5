// Result targets: one record per visible select-list column with its name
// parts, display name, type, modifier and flags, and the Eval that computes
// it. The names follow what the client sees: a column reference is named by
// its table and column (the schema only when the session asks for schema
// names), an expression by its alias, ROWNUM as "ROWNUM" and any other
// unnamed expression "EXPRn", numbered from 1 in select-list order.
#include <cstdio>
#include <cstring>

#include "catalog/schema.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/analyse.h"
#include "sql/analyse_int.h"
#include "sql/plan.h"
#include "sql/plan_int.h"
#include "sql/query.h"
#include "types/core/ttype.h"

namespace {

// A function call or expression whose result has no type.
constexpr int32_t ERR_UNTYPED_TARGET = 1122;
// The ROWID pseudo column's modifier.
constexpr int32_t ROWID_LEN = 24;

bool schema_names_on() {
    Thd* t = curr_thd();
    return t && t->dbc && t->dbc->return_schema;
}

char* copy_part(MemCtx* ctx, const char* s, uint16_t& len) {
    if (!s || !*s) {
        len = 0;
        return nullptr;
    }
    size_t n = strlen(s);
    len = (uint16_t)(n > 0xFFFF ? 0xFFFF : n);
    return mc_strdup(ctx, s);
}

// The column's own name in its relation, when the reference names one.
const char* own_name(ExprField* f) {
    if (f->col < 0 || !f->rel || f->col >= f->rel->col_num) return f->col_name;
    RelColumn* c = f->rel->cols[f->col];
    return c && c->name ? c->name : f->col_name;
}

// The base-table column a reference reads, or null.
Field* table_field(Expr* e) {
    if (!e || e->tag != T_ExprField) return nullptr;
    auto* f = (ExprField*)e;
    if (!f->rel || f->rel->tag != T_RTable || f->col < 0) return nullptr;
    auto* t = (Table*)f->rel->object;
    if (!t || f->col >= t->field_num || !t->fields) return nullptr;
    return &t->fields[f->col];
}

// Steps 1 and 2 of every target list: the visible count, the untyped
// check, names and the other information; eval planned when asked.
template <class PlanFn>
Target* build_targets(MemCtx* ctx, List* list, int32_t* count, PlanFn plan_one) {
    int n = 0;
    for (List* c = list; c; c = c->next) {
        if (!c->datum.ptr) lm_raise(3, ERR_PARSE);
        n++;
    }
    auto* t = (Target*)mc_alloc0(ctx, (uint32_t)(sizeof(Target) * (size_t)(n + 1)));
    int32_t counter = 1;
    int i = 0;
    for (List* c = list; c; c = c->next, i++) {
        auto* e = (Expr*)c->datum.ptr;
        if (!e->type) lm_raise(3, ERR_UNTYPED_TARGET);
        t[i].eval = plan_one(e);
        build_target_name(ctx, e, t[i], counter);
        build_target_other_info(e, t[i]);
    }
    *count = n;
    return t;
}

}  // namespace

void fill_target_info(MemCtx* ctx, Target* t, const char* schema, const char* table, const char* column,
                      const char* base) {
    t->schema = copy_part(ctx, schema, t->schema_len);
    t->table = copy_part(ctx, table, t->table_len);
    t->column = copy_part(ctx, column, t->column_len);
    t->base = copy_part(ctx, base, t->base_len);
    // schema.table.base%column, the present parts only, no leading
    // separator: "S1.T1.C1%A1", or "A1" for an expression named by its
    // alias alone.
    size_t room = (size_t)t->schema_len + t->table_len + t->base_len + t->column_len + 4;
    char* full = (char*)mc_alloc(ctx, (uint32_t)room);
    size_t at = 0;
    auto add = [&](const char* part, uint16_t len, char sep) {
        if (!len) return;
        if (at && sep) full[at++] = sep;
        memcpy(full + at, part, len);
        at += len;
    };
    add(t->schema, t->schema_len, '.');
    add(t->table, t->table_len, '.');
    add(t->base, t->base_len, '.');
    add(t->column, t->column_len, '%');
    full[at] = 0;
    t->name = full;
}

void build_target_name(MemCtx* ctx, Expr* e, Target& t, int32_t& counter) {
    char made[24];
    if (e->tag == T_ExprField) {
        auto* f = (ExprField*)e;
        const char* schema = nullptr;
        if (f->schema_id && schema_names_on()) {
            int32_t db = f->rel && f->rel->db_id ? f->rel->db_id : curr_thd()->db_id;
            schema = get_schema_name(db, f->schema_id);
        }
        const char* column = f->name && f->name[0] ? f->name : get_expr_name(e, true);
        if (!column || !*column) {
            snprintf(made, sizeof made, "EXPR%d", counter++);
            column = made;
        }
        fill_target_info(ctx, &t, schema, f->rel_name, column, own_name(f));
        return;
    }
    const char* column = e->name;
    if (!column || !*column) {
        if (e->tag == T_ExprRownum) {
            column = "ROWNUM";
        } else {
            snprintf(made, sizeof made, "EXPR%d", counter++);
            column = made;
        }
    }
    fill_target_info(ctx, &t, nullptr, nullptr, column, nullptr);
}

void build_target_other_info(Expr* e, Target& t) {
    t.type = e->type;
    t.len = -1;
    t.col_flags = e->col_flags;
    if (Field* fd = table_field(e)) {
        t.len = fd->scale;
        int32_t fl = TARG_TABLE_COL;
        if (fd->not_null) fl |= TARG_NOT_NULL;
        if (fd->is_pkey) fl |= TARG_KEY_MEMBER;
        if (fd->is_serial) fl |= TARG_SERIAL;
        if (fd->timestamp_t && fd->timestamp_t != 'n') fl |= TARG_AUTO_TIME;
        if (fd->is_lob) fl |= TARG_LOB;
        if (fd->varying) fl |= TARG_VARYING;
        t.col_flags |= fl;
        return;
    }
    if (e->tag == T_ExprField && ((ExprField*)e)->col == PSEUDO_ROWID) {
        t.len = ROWID_LEN;
        t.col_flags |= TARG_ROWID;
        return;
    }
    if (e->len > 0) t.len = e->len;
}

Target* plan_targets(MemCtx* ctx, List* list, int32_t* count) {
    return build_targets(ctx, list, count, [&](Expr* e) { return plan_expr(ctx, e); });
}

Target* plan_targets(PlanCtx& pc, List* list, int32_t* count) {
    return build_targets(pc.mem, list, count, [&](Expr* e) { return plan_expr(pc, e); });
}

Target* get_target_out_infos(MemCtx* ctx, List* list, int32_t* count) {
    return build_targets(ctx, list, count, [](Expr*) { return (Eval*)nullptr; });
}
