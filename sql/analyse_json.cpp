// JSON expressions: JSON_VALUE (with its ON EMPTY and ON ERROR clauses),
// value MEMBER OF (json), JSON_ARRAYAGG and JSON_OBJECTAGG.
//
// JSON_VALUE and MEMBER OF are computed at analysis when their operands are
// constants (or foldable parameters); else one node per distinct use lives
// in the block's shared-expression list.
// The aggregates become aggregate calls over their registry descriptors.
// Whatever needs the JSON type, the engine or a descriptor that this build
// lacks is refused (245) rather than analysed into something else.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>
#include <strings.h>

#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "runtime/error.h"
#include "sql/analyse_int.h"
#include "sql/gram_support.h"
#include "types/core/cast.h"
#include "types/core/json.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

bool available(Expr* e) { return e && (e->tag == T_ExprConst || is_foldable_param(e)); }

TypeID type_of(Expr* e) { return e && e->type ? e->type->type_id : TYPE_NONE; }

// Two optional operands alike (two missing ones are).
bool alike(Expr* a, Expr* b) { return a == b || (a && b && expr_equiv(a, b)); }

void share(Query* q, Expr* e) { q->shared_exprs = lappend(q->shared_exprs, e); }

bool returning_allowed(TypeID t) { return (t >= 2 && t <= 11) || t == 13 || t == TYPE_CHAR || t == TYPE_JSON; }

// The value of an available operand in a cell.
void fill_cell(LMVar* cell, Expr* e) { *cell = ((ExprConst*)fold_param(e))->value; }

Expr* compute_json_value(ExprJsonValue* j) {
    LMVar cells[6] = {};
    fill_cell(&cells[0], j->doc);
    fill_cell(&cells[1], j->path);
    set_i1(&cells[2], j->on_empty->value ? 0 : 1);
    if (j->on_empty->value) fill_cell(&cells[3], j->on_empty->value);
    else SetNull(&cells[3]);
    set_i1(&cells[4], j->on_error->value ? 0 : 1);
    if (j->on_error->value) fill_cell(&cells[5], j->on_error->value);
    else SetNull(&cells[5]);
    auto* c = (ExprConst*)newNode(sizeof(ExprConst), T_ExprConst);
    c->type = j->type;
    c->len = j->len;
    json_value(cells, type_of(j->doc), type_of(j->path), j->type->type_id, j->len, &c->value);
    return c;
}

}  // namespace

Expr* parse_expr_json_def_ret(Query* q, JsonBehavior* raw, TType* type, int32_t len) {
    // The default is cast to the RETURNING type before it is compared, so
    // that equal clauses of equal JSON_VALUE calls are one node.
    Expr* v = raw && raw->value ? cast_expr(parse_expr(q, raw->value), type, len) : nullptr;
    for (List* c = q->shared_exprs; c; c = c->next) {
        auto* d = (ExprJsonDefault*)c->datum.ptr;
        if (d->tag == T_ExprJsonDefault && d->type == type && d->len == len && alike(d->value, v)) return d;
    }
    auto* d = (ExprJsonDefault*)newNode(sizeof(ExprJsonDefault), T_ExprJsonDefault);
    d->type = type;
    d->len = len;
    d->value = v;
    share(q, d);
    return d;
}

Expr* parse_expr_json_value(Query* q, JsonValueExpr* raw) {
    Expr* doc = parse_expr(q, raw->doc);
    Expr* path = parse_expr(q, raw->path);
    int32_t len = -1;
    TType* rt;
    {
        PosGuard g(raw->returning);
        rt = parse_typenam(curr_thd()->db_id, raw->returning, &len);
        if (!rt) lm_raise(3, E_TYPE_NO_EXIST, raw->returning && raw->returning->name ? raw->returning->name : "");
    }
    if (!returning_allowed(rt->type_id)) lm_raise(3, E_RET_TYPE, "JSON_VALUE");
    auto* on_empty = (ExprJsonDefault*)parse_expr_json_def_ret(q, raw->on_empty, rt, len);
    auto* on_error = (ExprJsonDefault*)parse_expr_json_def_ret(q, raw->on_error, rt, len);
    auto* j = (ExprJsonValue*)newNode(sizeof(ExprJsonValue), T_ExprJsonValue);
    j->name = (char*)"JSON_VALUE";
    j->type = rt;
    j->len = len;
    j->doc = doc;
    j->path = path;
    j->on_empty = on_empty;
    j->on_error = on_error;
    bool fold = available(doc) && available(path) && (!on_empty->value || available(on_empty->value)) &&
                (!on_error->value || available(on_error->value));
    if (fold) return compute_json_value(j);
    for (List* c = q->shared_exprs; c; c = c->next) {
        auto* x = (ExprJsonValue*)c->datum.ptr;
        if (x->tag == T_ExprJsonValue && alike(x->doc, doc) && alike(x->path, path) && x->on_empty == on_empty &&
            x->on_error == on_error && type_of(x) == rt->type_id && x->len == len)
            return x;
    }
    share(q, j);
    return j;
}

Expr* parse_expr_member_of(Query* q, MemberOfExpr* raw) {
    Expr* value = parse_expr(q, raw->value);
    Expr* json = parse_expr(q, raw->collection);
    // No JSON type in this build: nothing can be cast to it.
    if (!SysTypeJson) lm_raise(3, E_UNSUPPORTED);
    json = cast_expr(q, json, SysTypeJson, -1);
    if (available(value) && available(json)) {
        LMVar cells[3] = {};
        fill_cell(&cells[0], json);
        fill_cell(&cells[1], value);
        set_i4(&cells[2], type_of(value));
        auto* c = (ExprConst*)newNode(sizeof(ExprConst), T_ExprConst);
        c->type = SysTypeI4;
        c->len = -1;
        json_member_of(cells, &c->value);
        return c;
    }
    for (List* c = q->shared_exprs; c; c = c->next) {
        auto* x = (ExprMemberOf*)c->datum.ptr;
        if (x->tag == T_ExprMemberOf && alike(x->value, value) && alike(x->json, json)) return x;
    }
    auto* m = (ExprMemberOf*)newNode(sizeof(ExprMemberOf), T_ExprMemberOf);
    m->name = (char*)"MEMBER OF";
    m->type = SysTypeI4;
    m->len = -1;
    m->value = value;
    m->json = json;
    share(q, m);
    return m;
}

namespace {

void json_aggr_stage(Query* q) {
    if (q->stage != STAGE_TARGETS && q->stage != STAGE_GROUP && q->stage != STAGE_ORDER) lm_raise(3, E_AGGR_HERE);
}

bool is_nextval(Expr* e) { return e && e->tag == T_ExprFunc && name_eq(((ExprFunc*)e)->fname, "NEXTVAL"); }

// The aggregate of a JSON aggregate call over arg, over its window when it
// has one; a descriptor this build lacks is refused.
Expr* json_aggregate(Query* q, const char* name, TType* form, Expr* arg, WindowExpr* window) {
    Aggre* a = form ? get_aggregate(name, form) : nullptr;
    if (!a) lm_raise(3, E_UNSUPPORTED);
    if (window) return parse_expr_window_func(q, window, a, arg);
    return parse_aggr(q, a, lcons(arg, nullptr), false, false, nullptr);
}

}  // namespace

Expr* parse_expr_json_array_agg(Query* q, JsonArrayAggExpr* raw) {
    json_aggr_stage(q);
    Expr* arg = parse_expr(q, raw->arg);
    if (is_nextval(arg)) lm_raise(3, E_NEXTVAL_AGGR);
    TypeID t = type_of(arg);
    TType* form;
    if (t == TYPE_NULL || t == TYPE_JSON) form = SysTypeJson;
    else if (t == TYPE_BOOL) form = SysTypeBool;
    else if (t >= TYPE_I1 && t <= TYPE_NUM) form = SysTypeNum;
    else if (t == TYPE_R4 || t == TYPE_R8) form = SysTypeR8;
    else if (arg && arg->type && can_convert(arg->type, SysTypeChar)) form = SysTypeChar;
    else {
        lm_raise(3, E_IDENT_NO_EXIST, raw_text((Node*)raw));
        return nullptr;
    }
    return json_aggregate(q, "JSON_ARRAYAGG", form, arg, raw->window);
}

Expr* parse_expr_json_object_agg(Query* q, JsonObjectAggExpr* raw) {
    json_aggr_stage(q);
    Ident* call = make_call("JSON_OBJECT", lcons(raw->key, lcons(raw->value, nullptr)));
    Expr* obj = parse_sys_func(q, call);
    if (!obj) lm_raise(3, E_UNSUPPORTED);
    if (obj->tag == T_ExprFunc)
        for (List* c = ((ExprFunc*)obj)->args; c; c = c->next)
            if (is_nextval((Expr*)c->datum.ptr)) lm_raise(3, E_NEXTVAL_AGGR);
    return json_aggregate(q, "JSON_OBJECTAGG", SysTypeJson, obj, raw->window);
}
