// Object values in expressions: the default constructor (951) builds the
// packed value of its attributes, and an attribute read (952) takes one
// member of a packed value. Both work on the packed form that rows hold;
// methods and user-defined constructors run in the procedural interpreter
// and are not evaluated here.
#include <cstring>

#include "memory/memctx.h"
#include "runtime/error.h"
#include "sql/exec/eval.h"
#include "types/array/udt_pack.h"
#include "types/core/udt.h"

namespace {

void set_owned_bytes(LMVar* res, char* p, int len) {
    res->len = (uint32_t)len;
    res->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    res->value.ptr = p;
    res->buf = p;
    res->buf_size = (uint32_t)len;
}

}  // namespace

Eval* make_obj_cons_node(MemCtx* mem, TType* type, Eval** args, int argc) {
    auto* n = (ObjConsEval*)mc_alloc0(mem, sizeof(ObjConsEval));
    n->tag = EV_OBJ_CONS;
    n->type = TYPE_OBJECT;
    n->obj = type;
    n->args = args;
    n->argc = argc;
    return n;
}

Eval* make_obj_attr_node(MemCtx* mem, Eval* base, int index, TypeID type) {
    auto* n = (ObjAttrEval*)mc_alloc0(mem, sizeof(ObjAttrEval));
    n->tag = EV_OBJ_ATTR;
    n->type = type;
    n->base = base;
    n->index = index;
    return n;
}

void compute_obj_cons(ObjConsEval* node, LMVar* res, char* work) {
    auto* t = (TObject*)node->obj;
    int n = node->argc;
    LMVar* cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(n > 0 ? n : 1)));
    TType** types = (TType**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TType*) * (size_t)(n > 0 ? n : 1)));
    struct Free {
        LMVar* c;
        TType** t;
        int n;
        ~Free() {
            for (int i = 0; i < n; i++) free_temp(&c[i]);
            mc_free(c);
            mc_free(t);
        }
    } release{cells, types, n};
    for (int i = 0; i < n; i++) {
        compute_expr(node->args[i], &cells[i], work);
        types[i] = i < t->attr_num ? t->attrs[i].type : nullptr;
    }
    UdtView v{};
    v.kind = UDT_OBJECT;
    v.elem_type = (TypeID)t->udt_id;
    v.count = n;
    v.members = cells;
    v.member_types = types;
    int len = get_udt_len(&v);
    char* p = (char*)mc_alloc(curr_mem(), (uint32_t)len);
    pack_udt_data(&v, p, len);
    ReleaseVar(res);
    set_owned_bytes(res, p, len);
}

void compute_obj_attr(ObjAttrEval* node, LMVar* res, char* work) {
    LMVar base{};
    compute_expr(node->base, &base, work);
    if (var_is_null(&base) || base.len == 0) {
        free_temp(&base);
        ReleaseVar(res);
        return SetNull(res);
    }
    // A packed value of no object kind is not this node's operand.
    if ((base.flags & VAR_DESC) || get_udt_type(var_data(&base)) != UDT_OBJECT) {
        free_temp(&base);
        lm_raise(3, ERR_NO_SUPPORT);
    }
    LMVar m{};
    get_object_field(var_data(&base), (int)base.len, node->index, &m);
    // The member points into the base value, which goes now: a copy.
    ReleaseVar(res);
    if (var_is_null(&m)) {
        SetNull(res);
    } else if (!(m.flags & VAR_OUT_LINE)) {
        *res = m;
    } else {
        char* p = (char*)mc_alloc(curr_mem(), m.len + 1);
        memcpy(p, var_data(&m), m.len);
        p[m.len] = 0;
        set_owned_bytes(res, p, (int)m.len);
        res->buf_size = m.len + 1;
    }
    free_temp(&base);
}
