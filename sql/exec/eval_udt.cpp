// Object values in expressions: the default constructor (951) builds the
// packed value of its attributes, and an attribute read (952) takes one
// member of a packed value. Both work on the packed form that rows hold.
// Methods and user-defined constructors run in the procedural interpreter,
// which takes procedural objects: the form node (953) unpacks a method's
// SELF, makes a constructor's new object and packs an object a routine
// returns, so that the statement sees packed values only.
#define LM_CALL_UP  // procedural objects are the interpreter's (runtime/seam.h)
#include <cstring>

#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "procedural/pl_value.h"
#include "runtime/err_names.h"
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

// A member fitted to its attribute as a stored value is (CHAR trimmed and
// cut to its length, NUMERIC to its precision and scale: 963 and 73 when
// it does not fit). The fit writes into the value, so a value the member
// only borrows (a constant, a row's bytes) is copied first.
void fit_member(LMVar* cell, const TField* attr) {
    if (!attr || !attr->type || var_is_null(cell) || (cell->flags & VAR_DESC)) return;
    TypeID id = attr->type->type_id;
    if (id != TYPE_CHAR && id != TYPE_NUM) return;
    if (!cell->buf || cell->value.ptr != cell->buf) {
        LMVar own{};
        CopyVar(curr_mem(), &own, cell);
        free_temp(cell);
        *cell = own;
    }
    check_udt_member(cell, id, attr->typmod);
}

}  // namespace

Eval* make_obj_cons_node(MemCtx* mem, TType* type, Eval** args, int argc) {
    auto* n = (ObjConsEval*)mc_alloc0(mem, sizeof(ObjConsEval));
    n->tag = EV_OBJ_CONS;
    n->type = type->type_id;
    n->obj = type;
    n->args = args;
    n->argc = argc;
    return n;
}

Eval* make_rec_member(MemCtx* mem, Eval* base, int index, TypeID type, bool object) {
    auto* n = (RecMemberEval*)mc_alloc0(mem, sizeof(RecMemberEval));
    n->tag = EV_REC_MEMBER;
    n->type = type;
    n->base = base;
    n->index = index;
    n->object = object;
    return n;
}

namespace {

// A collection constructor: the packed value of its elements, each fitted
// to the element type as a stored member is.
void compute_coll_cons(ObjConsEval* node, LMVar* res, char* work) {
    bool varray = node->obj->type_id == TYPE_VARRAY;
    TType* elem = varray ? ((TVarray*)node->obj)->elem : ((TTable*)node->obj)->elem;
    int32_t typmod = varray ? ((TVarray*)node->obj)->elem_typmod : ((TTable*)node->obj)->elem_typmod;
    int n = node->argc;
    LMVar* cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(n > 0 ? n : 1)));
    struct Free {
        LMVar* c;
        int n;
        ~Free() {
            for (int i = 0; i < n; i++) free_temp(&c[i]);
            mc_free(c);
        }
    } release{cells, n};
    TField as_attr{};
    as_attr.type = elem;
    as_attr.typmod = typmod;
    for (int i = 0; i < n; i++) {
        compute_expr(node->args[i], &cells[i], work);
        fit_member(&cells[i], &as_attr);
    }
    UdtView v{};
    v.kind = varray ? UDT_VARRAY : UDT_NESTED_TAB;
    v.elem_type = (TypeID)packed_elem_tag(elem);
    v.elem = elem;
    v.count = n;
    v.members = cells;
    int len = get_udt_len(&v);
    char* p = (char*)mc_alloc(curr_mem(), (uint32_t)len);
    pack_udt_data(&v, p, len);
    ReleaseVar(res);
    set_owned_bytes(res, p, len);
}

}  // namespace

void compute_obj_cons(ObjConsEval* node, LMVar* res, char* work) {
    if (node->obj->type_id != TYPE_OBJECT) return compute_coll_cons(node, res, work);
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
        fit_member(&cells[i], i < t->attr_num ? &t->attrs[i] : nullptr);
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

// A member read out of a packed value points into it: the result takes its
// own copy, since the base value goes first.
static void member_copy(LMVar* res, LMVar* m) {
    if (var_is_null(m)) {
        SetNull(res);
    } else if (!(m->flags & VAR_OUT_LINE)) {
        *res = *m;
    } else {
        char* p = (char*)mc_alloc(curr_mem(), m->len + 1);
        memcpy(p, var_data(m), m->len);
        p[m->len] = 0;
        set_owned_bytes(res, p, (int)m->len);
        res->buf_size = m->len + 1;
    }
}

void compute_rec_member(RecMemberEval* node, LMVar* res, char* work) {
    LMVar base{};
    struct Temp {
        LMVar* v;
        ~Temp() { free_temp(v); }
    } temp{&base};
    compute_expr(node->base, &base, work);
    bool object_form = (base.flags & VAR_DESC) != 0;
    ReleaseVar(res);
    if (var_is_null(&base) || (object_form ? !base.value.ptr : base.len == 0)) return SetNull(res);
    LMVar m{};
    if (object_form) {
        // A procedural object or record: its member cell, copied (the value
        // may go with the base's temporary).
        auto* o = (PlsObj*)base.value.ptr;
        const LMVar* cell = nullptr;
        if (o->tag == PLS_OBJECT && node->object) {
            auto* x = (PlsObject*)o;
            if (node->index < 0 || node->index >= x->attr_count) lm_raise(3, ERR_NO_SUPPORT);
            cell = x->attrs[node->index];
        } else if (o->tag == PLS_RECORD && !node->object) {
            auto* x = (PlsRecord*)o;
            if (node->index < 0 || node->index >= x->field_count) lm_raise(3, ERR_NO_SUPPORT);
            cell = &pls_fields(x)[node->index];
        } else {
            lm_raise(3, ERR_NO_SUPPORT);
        }
        if (!cell || var_is_null(cell)) return SetNull(res);
        pv_cell_copy(curr_mem(), res, cell);
        return;
    }
    // A packed record has no members to read.
    if (!node->object) return SetNull(res);
    // A packed value of no object kind is not this node's operand.
    if (get_udt_type(var_data(&base)) != UDT_OBJECT) lm_raise(3, ERR_NO_SUPPORT);
    get_object_field(var_data(&base), (int)base.len, node->index, &m);
    // The member points into the base value, which goes now: a copy.
    member_copy(res, &m);
}

Eval* make_coll_elem_node(MemCtx* mem, int32_t tag, Eval* base, Eval* index, TypeID type) {
    auto* n = (CollElemEval*)mc_alloc0(mem, sizeof(CollElemEval));
    n->tag = tag;
    n->type = type;
    n->base = base;
    n->index = index;
    return n;
}

void compute_coll_elem(CollElemEval* node, LMVar* res, char* work) {
    LMVar base{}, key{};
    struct Temps {
        LMVar* a;
        LMVar* b;
        ~Temps() {
            free_temp(a);
            free_temp(b);
        }
    } temps{&base, &key};
    compute_expr(node->base, &base, work);
    bool object_form = (base.flags & VAR_DESC) != 0;
    if (var_is_null(&base) || (object_form ? !base.value.ptr : base.len == 0)) {
        ReleaseVar(res);
        return SetNull(res);
    }
    compute_expr(node->index, &key, work);
    if (var_is_null(&key)) {
        ReleaseVar(res);
        return SetNull(res);
    }
    LMVar m{};
    ReleaseVar(res);
    if (object_form) {
        // A procedural collection: its member cell, copied (the collection
        // may go with the base's temporary).
        auto* coll = (PlsObj*)base.value.ptr;
        int32_t want = node->tag == EV_TAB_ELEM ? PLS_TAB : node->tag == EV_VARRAY_ELEM ? PLS_VARRAY : PLS_ITAB;
        if (coll->tag != want) lm_raise(3, ERR_NO_SUPPORT);
        if (node->tag == EV_TAB_ELEM) get_pls_tab_member(coll, key.value.i4, &m);
        else if (node->tag == EV_VARRAY_ELEM) get_pls_varray_member(coll, key.value.i4, &m);
        else get_pls_itab_member(coll, &key, &m);
        if (var_is_null(&m)) return SetNull(res);
        pv_cell_copy(curr_mem(), res, &m);
        return;
    }
    // A packed value (a column's, a constructor's): an index-by table has
    // none, and the bytes must be of the collection the node reads.
    int32_t kind = get_udt_type(var_data(&base));
    if (node->tag == EV_ITAB_ELEM || kind != (node->tag == EV_TAB_ELEM ? UDT_NESTED_TAB : UDT_VARRAY))
        lm_raise(3, ERR_NO_SUPPORT);
    if (node->tag == EV_TAB_ELEM) get_ttable_field(var_data(&base), (int)base.len, key.value.i4, &m);
    else get_varray_field(var_data(&base), (int)base.len, key.value.i4, &m);
    member_copy(res, &m);
}

Eval* make_udt_form_node(MemCtx* mem, Eval* arg, TType* udt, int32_t form) {
    auto* n = (UdtFormEval*)mc_alloc0(mem, sizeof(UdtFormEval));
    n->tag = EV_UDT_FORM;
    n->type = udt ? (int32_t)udt->type_id : TYPE_OBJECT;
    n->arg = arg;
    n->udt = udt;
    n->form = form;
    return n;
}

namespace {

// The procedural object of a packed value of udt, owned by res.
void own_unpacked(LMVar* res, const char* data, int len, TType* udt) {
    // Harmless when absent: no procedural routine runs without the interpreter's objects.
    void* (*unpack)(bool, const char*, int, TType*) = unpack_udt_data;
    if (!unpack) lm_raise(3, ERR_NO_SUPPORT);
    void* obj = unpack(false, data, len, udt);
    if (!obj) lm_raise(3, ERR_NO_SUPPORT);  // not a value of the routine's type
    ReleaseVar(res);
    res->len = 8;
    res->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    res->flags2 = VAR_OWN_OBJ;
    res->value.ptr = obj;
}

const char* udt_kind_name(int32_t kind) {
    switch (kind) {
    case UDT_OBJECT: return "OBJECT";
    case UDT_VARRAY: return "VARRAY";
    case UDT_NESTED_TAB: return "TABLE";
    default: return "RECORD";
    }
}

}  // namespace

void compute_udt_form(UdtFormEval* node, LMVar* res, char* work) {
    if (node->form == UDT_NEW_OBJECT) {
        auto* t = (TObject*)node->udt;
        int n = t->attr_num;
        LMVar* cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(n > 0 ? n : 1)));
        UdtView v{};
        v.kind = UDT_OBJECT;
        v.elem_type = (TypeID)t->udt_id;
        v.count = n;
        v.members = cells;
        int len = get_udt_len(&v);
        char* p = (char*)mc_alloc(curr_mem(), (uint32_t)len);
        pack_udt_data(&v, p, len);
        struct Free {
            char* p;
            LMVar* c;
            ~Free() {
                mc_free(p);
                mc_free(c);
            }
        } release{p, cells};
        return own_unpacked(res, p, len, t);
    }
    LMVar v{};
    compute_expr(node->arg, &v, work);
    struct Free {
        LMVar& v;
        ~Free() { free_temp(&v); }
    } release{v};
    if (var_is_null(&v)) {
        // A method has no object to run on: the reference to an
        // uninitialised value, as the procedural code answers it.
        if (node->form == UDT_SELF) lm_raise(3, ERR_FUNC_10119);
        ReleaseVar(res);
        return SetNull(res);
    }
    bool desc = (v.flags & VAR_DESC) != 0;
    if (node->form == UDT_TO_PROCEDURAL || node->form == UDT_SELF) {
        if (!desc) return own_unpacked(res, var_data(&v), (int)v.len, node->udt);
        // Already a procedural object (a variable bound into the
        // statement): the routine reads it where it is, once it is seen
        // to be a value of the routine's type all the way down (a table of
        // integers, or an object of another type, read as this one would
        // be read as members it does not hold).
        bool (*fits)(void*, TType*) = pls_value_fits;
        if (!fits || !fits(v.value.ptr, node->udt))
            lm_raise(3, ERR_TYPE_CONVER, udt_kind_name(*(const int32_t*)v.value.ptr),
                     node->udt->name ? node->udt->name : "");
        ReleaseVar(res);
        res->len = v.len;
        res->flags = v.flags;
        res->value = v.value;
        res->flags2 = (uint8_t)(v.flags2 & VAR_OWN_OBJ);
        v.flags2 &= (uint8_t)~VAR_OWN_OBJ;  // moved into res
        return;
    }
    if (!desc) {
        char* p = (char*)mc_alloc(curr_mem(), v.len ? v.len : 1);
        memcpy(p, var_data(&v), v.len);
        ReleaseVar(res);
        return set_owned_bytes(res, p, (int)v.len);
    }
    // Harmless when absent: a procedural object comes only from the interpreter.
    bool (*view_of)(void*, UdtView*) = pls_obj_view;
    UdtView view{};
    if (!view_of || !view_of(v.value.ptr, &view)) lm_raise(3, ERR_NO_SUPPORT);
    int len = get_udt_len(&view);
    char* p = (char*)mc_alloc(curr_mem(), (uint32_t)len);
    pack_udt_data(&view, p, len);
    ReleaseVar(res);
    set_owned_bytes(res, p, len);
}
