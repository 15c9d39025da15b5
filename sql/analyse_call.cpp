// Calls that are no built-in: the actual parameters of a call (positional
// or named), and calls through a user-defined type: the constructor of a
// VARRAY or nested table, and the attribute constructor of an object type.
// Stored procedures, packages and the member functions of object types
// resolve once the procedural catalog answers them; until then their names
// answer nothing here and the caller reports the name.
#include <cstring>

#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse_int.h"
#include "sql/node_print.h"
#include "transaction/lock_mode.h"
#include "types/core/seams.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"

namespace {

constexpr int32_t E_MEMBER = 636, E_CONS_ARG_TYPE = 639, E_CONS_ARG_NUM = 640, E_BIND_MIX = 1076,
                  E_PARAM_FAIL = 1079;

bool is_named(Node* raw) { return nodeTag(raw) == T_RParam && ((RParam*)raw)->name; }

// The analysed value of an actual, cast to type; 639 naming the type when
// the value does not convert.
Expr* cast_actual(Query* q, Node* actual, TType* type, TType* cons_type) {
    Expr* e = nodeTag(actual) == T_RParam ? ((RParam*)actual)->expr : nullptr;
    if (!e) e = parse_expr(q, nodeTag(actual) == T_RParam ? ((RParam*)actual)->value : actual);
    try {
        return cast_expr(q, e, type, -1);
    } catch (LMEx1&) {
        clear_thd_error();
        lm_raise(3, E_CONS_ARG_TYPE, cons_type->name ? cons_type->name : "");
        throw;
    }
}

ExprObjCons* new_constructor(TType* type, List* args) {
    auto* c = (ExprObjCons*)newNode(sizeof(ExprObjCons), T_ExprObjCons);
    c->type = type;
    c->len = -1;
    c->name = (char*)type->name;
    c->argc = length(args);
    c->args = args;
    c->ctor_flag = 1;
    return c;
}

}  // namespace

List* parse_rparams(Query* q, List* actuals) {
    if (!actuals) return nullptr;
    bool named = is_named((Node*)actuals->datum.ptr);
    List* out = nullptr;
    for (List* c = actuals; c; c = c->next) {
        auto* raw = (Node*)c->datum.ptr;
        if (is_named(raw) != named) lm_raise(3, E_BIND_MIX, "");
        RParam* p;
        if (named) {
            p = (RParam*)raw;
        } else {
            p = (RParam*)newNode(sizeof(RParam), T_RParam);
            p->value = nodeTag(raw) == T_RParam ? ((RParam*)raw)->value : raw;
        }
        Expr* e = parse_expr(q, p->value);
        if (!e || (!named && !e->type)) lm_raise(3, E_PARAM_FAIL, p->name ? p->name : raw_text(p->value));
        p->expr = e;
        p->vtype = e->type;
        p->vlen = e->len;
        out = lappend(out, p);
    }
    return out;
}

Expr* parse_udt_call(Query* q, int32_t db, int32_t schema, Ident* name) {
    TType* (*by_name)(int, int, const char*, LockT) = get_udt;
    if (!by_name || !name->name) return nullptr;
    TType* type = by_name(db, schema > 0 ? schema : -1, name->name, LOCK_S);
    if (!type) return nullptr;
    Ident* call = name->next && name->next->kind == IDENT_CALL ? name->next : nullptr;
    if (type->type_id == TYPE_VARRAY || type->type_id == TYPE_NESTED_TAB) {
        if (!call || call->next) lm_raise(3, E_MEMBER, raw_text((Node*)name));
        TType* elem = type->type_id == TYPE_VARRAY ? ((TVarray*)type)->elem : ((TTable*)type)->elem;
        List* actuals = parse_rparams(q, call->args);
        if (type->type_id == TYPE_VARRAY && ((TVarray*)type)->limit > 0 && length(actuals) > ((TVarray*)type)->limit)
            lm_raise(3, E_CONS_ARG_NUM, type->name ? type->name : "");
        List* args = nullptr;
        for (List* c = actuals; c; c = c->next) args = lappend(args, cast_actual(q, (Node*)c->datum.ptr, elem, type));
        return new_constructor(type, args);
    }
    if (type->type_id != TYPE_OBJECT) return nullptr;
    // An object type called by its own name with one value per attribute
    // builds the object from them; member functions come with the
    // procedural catalog.
    if (!call || call->next) return nullptr;
    auto* obj = (TObject*)type;
    if (length(call->args) != obj->attr_num) return nullptr;
    List* args = nullptr;
    int32_t i = 0;
    for (List* c = call->args; c; c = c->next, i++)
        args = lappend(args, cast_actual(q, (Node*)c->datum.ptr, obj->attrs[i].type, type));
    return new_constructor(type, args);
}
