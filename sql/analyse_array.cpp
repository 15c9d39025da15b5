// The ARRAY[...] constructor: elements analysed, their common element type
// found, each element converted to it, and the node typed with the built-in
// array type of that element type (10000 + the element's TypeID).
//
// Array types of built-in element types come from the type registry; an
// element type whose array type is not registered is refused with 1398
// rather than given a type no routine can store or print.
#include <cstdio>
#include <cstring>

#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/analyse.h"
#include "sql/analyse_int.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "types/core/cast.h"
#include "types/core/ttype.h"

namespace {

[[noreturn]] void array_error(const char* form, const char* arg = nullptr) {
    char text[256];
    snprintf(text, sizeof text, form, arg ? arg : "");
    lm_raise(3, ERR_ARR_NORMAL, text);
    lm_raise0();
}

TypeID type_of(Expr* e) { return e && e->type ? e->type->type_id : TYPE_NONE; }

const char* type_name(TypeID t) {
    TType* d = get_type(t);
    return d && d->name ? d->name : "";
}

// The node an element is converted into: a new constant for a constant (a
// NULL-typed one stays as it is), a new constructor over new targets for a
// nested constructor, the element itself for any other kind. Converting
// never writes into the cell it reads.
Expr* conversion_target(Expr* e) {
    if (e->tag == T_ExprConst) {
        if (type_of(e) == TYPE_NULL) return e;
        auto* c = (Expr*)newNode(sizeof(ExprConst), T_ExprConst);
        c->col_flags = e->col_flags;
        return c;
    }
    if (e->tag == T_ExprArray) {
        auto* a = (ExprArray*)newNode(sizeof(ExprArray), T_ExprArray);
        memcpy((void*)a, (void*)e, sizeof(ExprArray));
        a->elems = nullptr;
        for (List* c = ((ExprArray*)e)->elems; c; c = c->next)
            a->elems = lappend(a->elems, conversion_target((Expr*)c->datum.ptr));
        return a;
    }
    return e;
}

// A converted element takes the element type; a nested constructor the
// array type, and its own elements the element type, all the way down.
void retype(Expr* e, TType* elem, TType* arr) {
    e->len = -1;
    if (e->tag != T_ExprArray) {
        e->type = elem;
        return;
    }
    auto* a = (ExprArray*)e;
    a->type = arr;
    a->array_type = arr->type_id;
    a->elem_type = elem->type_id;
    for (List* c = a->elems; c; c = c->next) retype((Expr*)c->datum.ptr, elem, arr);
}

}  // namespace

bool convert_arr_data(Node* element, Node* target, int32_t type) {
    auto* p = (Expr*)element;
    auto* q = (Expr*)target;
    if (!p || !q) return false;
    switch ((int32_t)p->tag) {
    case 223: {
        if (q->tag != T_ExprConst) return false;
        if (type_of(p) == TYPE_NULL) return true;
        TypeID elem = is_array_type(type) ? type - TYPE_ARR_BASE : type;
        return convert_data(&((ExprConst*)p)->value, type_of(p), &((ExprConst*)q)->value, elem, -1);
    }
    case 257: {
        if (q->tag != T_ExprArray) return false;
        List* a = ((ExprArray*)p)->elems;
        List* b = ((ExprArray*)q)->elems;
        if (!a || !b) return false;
        bool ok = false;
        for (; a && b; a = a->next, b = b->next) {
            auto* x = (Expr*)a->datum.ptr;
            TypeID t = x && x->tag == T_ExprArray ? type : (is_array_type(type) ? type - TYPE_ARR_BASE : type);
            ok = convert_arr_data((Node*)x, (Node*)b->datum.ptr, t);
        }
        return ok;
    }
    case 216:
    case 227: return q->tag == p->tag;
    default: return false;
    }
}

Expr* parse_array_expr2(Query* q, ArrayExpr* raw, int& array_type, int& element_type, int depth) {
    // Elements: nested constructors at the same TypeIDs, or expressions of
    // a built-in type (small integer constants widened to INTEGER).
    List* elems = nullptr;
    bool nested = false;
    int32_t count = 0;
    for (List* c = raw->elements; c; c = c->next, count++) {
        auto* r = (Node*)c->datum.ptr;
        Expr* e;
        if (r && nodeTag(r) == T_ArrayExpr) {
            e = parse_array_expr2(q, (ArrayExpr*)r, array_type, element_type, depth + 1);
            nested = true;
        } else {
            e = parse_expr(q, r);
            TypeID t = type_of(e);
            if (t < 1 || t > 79) array_error("不支持的成员类型(%s)", e && e->type ? e->type->name : "");
            if (e->tag == T_ExprConst && (t == TYPE_I1 || t == TYPE_I2 || t == TYPE_I4))
                e = cast_expr(q, e, SysTypeI4, -1);
        }
        elems = lappend(elems, e);
    }
    // The element and array TypeIDs.
    int arr = 0, elem = 0;
    if (array_type && is_array_type(element_type)) {
        arr = array_type;
        elem = element_type;
    } else {
        if (!elems) array_error("无法获取空数组的类型. 可以通过显式转换例如ARRAY[]::integer[]");
        int n = length(elems);
        auto** types = (TType**)mc_alloc(curr_mem(), (uint32_t)(n * sizeof(TType*)));
        int i = 0;
        for (List* c = elems; c; c = c->next) types[i++] = ((Expr*)c->datum.ptr)->type;
        TType* common = get_common_array_type(types, n);
        if (!common) array_error("无法获取数组的类型");
        int t = common->type_id;
        if (element_type && !is_array_type(element_type) && element_type > t) t = element_type;
        if (nested) {
            arr = t;
            elem = t % TYPE_ARR_BASE;
            if (!elem) array_error("找不到数据类型对应的数组元素类型(%s)", type_name(t));
        } else {
            elem = t;
            arr = TYPE_ARR_BASE + t;
            if (!get_type(arr)) array_error("找不到数据类型对应的数组类型(%s)", type_name(t));
        }
    }
    // Each element converted: a constant into a new constant of the element
    // type; a nested constructor carries the array type.
    TType* elem_type = get_type(elem);
    TType* arr_type = get_type(arr);
    if (!elem_type || !arr_type) array_error("找不到数据类型对应的数组类型(%s)", type_name(elem));
    for (List* c = elems; c; c = c->next) {
        auto* e = (Expr*)c->datum.ptr;
        Expr* target = conversion_target(e);
        if (!convert_arr_data((Node*)e, (Node*)target, arr)) array_error("数组元素类型转换错误(%s)", type_name(elem));
        retype(target, elem_type, arr_type);
        c->datum.ptr = target;
    }
    if (!elems) array_error("数组数据为空");
    auto* a = (ExprArray*)newNode(sizeof(ExprArray), T_ExprArray);
    TType* own = get_type(TYPE_ARR_BASE + (elem % TYPE_ARR_BASE));
    a->type = own ? own : get_type(TYPE_ARRAY);
    if (!a->type) array_error("找不到数据类型对应的数组类型(%s)", type_name(elem));
    a->len = -1;
    a->array_type = arr;
    a->elem_type = elem;
    a->nested = nested;
    a->elems = elems;
    a->bracket_off = raw->bracket_off;
    a->count = count;
    array_type = arr;
    element_type = elem;
    return a;
}

Expr* parse_array_expr(Query* q, ArrayExpr* raw) {
    int array_type = 0, element_type = 0;
    return parse_array_expr2(q, raw, array_type, element_type, 0);
}
