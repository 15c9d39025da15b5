// Object types: the descriptor built from a CREATE TYPE ... AS OBJECT (or
// UNDER a supertype) declaration, and the look-ups of its members that the
// procedural compiler and the SQL analyser make: attributes by name,
// methods by name, kind and argument types, constructors by type name.
//
// A descriptor (TObject) lives in the memory given by its catalog entry
// (udt_cata.cpp): the attribute array (the supertype's entries first, then
// the own ones in declaration order), the method records (Procedure, own
// methods only) and their formals. The compiled method bodies live in the
// body memory (compile_objt_body, procedural/compiler/comp_udt.cpp).
//
// A method named like one of the supertype's overrides it for calls
// through the subtype: the subtype's level is searched first and the
// supertype only when no method of the subtype qualifies.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "catalog/depend.h"
#include "catalog/registry.h"
#include "catalog/routine.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "procedural/pl_objects.h"
#include "runtime/err_names.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/node_copy.h"
#include "sql/parse_entry.h"
#include "sql/raw_nodes.h"
#include "transaction/lock_mode.h"
#include "types/core/registry.h"
#include "types/array/udt_pack.h"
#include "types/core/udt.h"

namespace {

enum {
    E_SAME_MEMBER = 344,     // 成员变量名%s冲突
    E_MEM_VAR_TYPE = 345,    // 成员变量%s类型错误
    E_PARAM_TYPE = 346,      // 成员函数%s参数%s类型错误
    E_RET_TYPE = 347,        // 成员函数%s返回类型错误
    E_NO_SUPER = 354,        // 找不到超类%s
    E_METHOD_MEMBER = 355,   // 成员函数名%s与成员变量名间出现冲突
    E_METHOD_DUP = 356,      // 成员函数%s重复声明
    E_DEFAULT_CONST = 357,   // 对象成员初值必须是常量
    E_TYPE_NAME = 485,       // 类型名%s错误
    E_UDT_MAX = 1265,        // 自定义类型%s的成员最大数量为%d
    ATTR_MAX = 32767,
};

bool name_is(const char* a, const char* b) { return a && b && name_cmp(a, b, g_cata_caps != 0) == 0; }

// The type a declaration names; null when it names none (an error the
// resolution recorded is cleared: the caller raises its own).
TType* resolve(int32_t db, Typenam* tn, int32_t* typmod) {
    *typmod = -1;
    if (!tn) return nullptr;
    ErrSlot slot;
    try {
        return parse_typenam(db, tn, typmod);
    } catch (LMEx1&) {
        slot.restore();
        return nullptr;
    }
}

// A large-object type, or an array type, cannot be an attribute.
bool lob_like(TType* t) { return t->is_lob || (t->type_id >= 10000 && t->type_id <= 19999); }

// A record or collection of procedural code: no catalog id.
bool local_composite(TType* t) {
    int32_t k = t->type_id;
    if (k < 80 || (k >= 10000 && k <= 19999)) return t->tag == 11 || t->tag == 12 || t->tag == 13;
    if (k == TYPE_OBJECT) return ((TObject*)t)->udt_id <= 0;
    if (k == TYPE_VARRAY) return ((TVarray*)t)->udt_id <= 0;
    if (k == TYPE_NESTED_TAB) return ((TTable*)t)->udt_id <= 0;
    return true;
}

struct MethodSpec {
    ProcDecl* decl;
    TType** types;  // parameter types
    int32_t* typmods;
    int32_t n;
    TType* ret;
    int32_t ret_typmod;
};

bool same_signature(const MethodSpec& a, const MethodSpec& b) {
    if (!name_is(a.decl->name, b.decl->name) || a.decl->member != b.decl->member || a.n != b.n) return false;
    for (int32_t i = 0; i < a.n; i++)
        if (!is_same_type(a.types[i], b.types[i])) return false;
    return true;
}

// The catalog id, owner of a user-defined type (0 for any other).
void udt_ident(TType* t, int32_t* id, int32_t* owner) {
    *id = 0, *owner = 0;
    if (!t) return;
    if (t->type_id == TYPE_OBJECT && t->tag == 11) *id = ((TObject*)t)->udt_id, *owner = ((TObject*)t)->udt_owner;
    else if (t->type_id == TYPE_VARRAY && t->tag == 14) *id = ((TVarray*)t)->udt_id, *owner = ((TVarray*)t)->udt_owner;
    else if (t->type_id == TYPE_NESTED_TAB && t->tag == 13) *id = ((TTable*)t)->udt_id, *owner = ((TTable*)t)->udt_owner;
}

}  // namespace

void reg_udt_depend(int32_t db, TType* type, int32_t kind, int32_t owner, int32_t id) {
    int32_t tid, towner;
    udt_ident(type, &tid, &towner);
    if (tid > 0) reg_depend(db, OBJ_UDT, towner, tid, kind, owner, id);
}

bool check_member_name(const char* name, TObject* super, List* members, Node* self) {
    if (super) {
        for (int32_t i = 0; i < super->attr_num; i++)
            if (name_is(super->attrs[i].name, name)) return true;
        for (int32_t i = 0; i < super->method_num; i++)
            if (name_is(((Procedure*)super->methods[i])->head.name, name)) return true;
    }
    for (List* l = members; l; l = l->next) {
        Node* n = (Node*)l->datum.ptr;
        if (!n || n == self) continue;
        const char* other = nodeTag(n) == T_VarDef ? ((VarDef*)n)->name : ((ProcDecl*)n)->name;
        if (name_is(other, name)) return true;
    }
    return false;
}

TObject* make_udt_obj(MemCtx* mem, int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name,
                      const char* spec_text, UdtDecl* decl, bool reg_deps, TType** publish) {
    if (!decl && spec_text) {
        List* stmts = parse_str(spec_text, false, 0);
        Node* first = stmts ? (Node*)stmts->datum.ptr : nullptr;
        if (first && (int)nodeTag(first) == 702) decl = (UdtDecl*)first;
    }
    if (!decl || decl->kind != TYPE_OBJECT) return nullptr;
    // 1. The supertype, and the dependency on it.
    TObject* super = nullptr;
    if (decl->under) {
        TType* (*by_name)(int, int, const char*, LockT) = get_udt;
        TType* s = by_name ? by_name(db, -1, decl->under, LOCK_S) : nullptr;
        if (!s || s->type_id != TYPE_OBJECT) lm_raise(3, E_NO_SUPER, decl->under);
        super = (TObject*)s;
        if (reg_deps) reg_udt_depend(db, super, OBJ_UDT, owner, id);
    }
    // 2. The descriptor, findable under its name while its members resolve.
    auto* t = (TObject*)mc_alloc0(mem, sizeof(TObject));
    t->tag = 11;
    t->type_id = TYPE_OBJECT;
    t->length = -1;
    t->output = udt_output;
    t->restore = udt_restore;
    t->name = mc_strdup(mem, name);
    t->store_kind = super ? TYPE_OBJECT : 0;
    t->authid = decl->authid ? decl->authid : 1;
    t->mem = mem;
    t->schema_id = schema;
    t->udt_id = id;
    t->udt_db = db;
    t->udt_owner = owner;
    t->flags = decl->flags;
    if (publish) *publish = t;
    // 3. Attributes and method specifications, in declaration order.
    int32_t own_attrs = 0;
    List* specs = nullptr;
    // An error is positioned at its member; a declaration that builds
    // leaves the thread's position as it found it.
    struct KeepPos {
        int32_t pos = get_src_pos();
        bool built = false;
        ~KeepPos() {
            if (built) set_src_pos(pos);
        }
    } keep;
    for (List* l = decl->members; l; l = l->next) {
        Node* n = (Node*)l->datum.ptr;
        if (!n) continue;
        set_src_pos(((RawNode*)n)->start_pos);
        if (nodeTag(n) == T_VarDef) {
            VarDef* v = (VarDef*)n;
            if (check_member_name(v->name, super, decl->members, n)) lm_raise(3, E_SAME_MEMBER, v->name);
            int32_t m;
            TType* at = resolve(db, v->type, &m);
            const char* written = v->type && v->type->name ? v->type->name : "";
            if (!at) lm_raise(3, E_MEM_VAR_TYPE, v->name);
            if (at != t && local_composite(at)) lm_raise(3, E_TYPE_NAME, written);
            if (lob_like(at)) lm_raise(3, E_MEM_VAR_TYPE, written);
            if (v->def && nodeTag(v->def) != T_ConstNode) lm_raise(3, E_DEFAULT_CONST);
            own_attrs++;
            continue;
        }
        ProcDecl* p = (ProcDecl*)n;
        auto* s = (MethodSpec*)mc_alloc0(curr_mem(), sizeof(MethodSpec));
        s->decl = p;
        s->n = length(p->params);
        s->types = (TType**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TType*) * (size_t)(s->n + 1)));
        s->typmods = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(s->n + 1)));
        int32_t i = 0;
        for (List* a = p->params; a; a = a->next, i++) {
            FuncArg* fa = (FuncArg*)a->datum.ptr;
            s->types[i] = resolve(db, fa->type, &s->typmods[i]);
            if (!s->types[i]) lm_raise(3, E_PARAM_TYPE, p->name, fa->name ? fa->name : "");
        }
        s->ret_typmod = -1;
        if (p->member == MEMBER_CONSTRUCTOR) {
            if (p->ret) {
                int32_t m;
                TType* r = resolve(db, p->ret, &m);
                if (r != t) lm_raise(3, E_RET_TYPE, p->name);
            }
            s->ret = t;
        } else if (p->ret) {
            s->ret = resolve(db, p->ret, &s->ret_typmod);
            if (!s->ret) lm_raise(3, E_RET_TYPE, p->name);
        }
        specs = lappend(specs, s);
    }
    // 4. Method names against attributes, and duplicate signatures. A
    //    method of the supertype may be redeclared: that overrides it.
    for (List* l = specs; l; l = l->next) {
        MethodSpec* s = (MethodSpec*)l->datum.ptr;
        set_src_pos(s->decl->start_pos);
        for (int32_t i = 0; super && i < super->attr_num; i++)
            if (name_is(super->attrs[i].name, s->decl->name)) lm_raise(3, E_METHOD_MEMBER, s->decl->name);
        for (List* k = l->next; k; k = k->next)
            if (same_signature(*s, *(MethodSpec*)k->datum.ptr)) lm_raise(3, E_METHOD_DUP, s->decl->name);
    }
    // 5. At least one attribute, at most 32767.
    int32_t inherited = super ? super->attr_num : 0;
    int32_t total = inherited + own_attrs;
    set_src_pos(keep.pos);
    if (total < 1 || total > ATTR_MAX) lm_raise(3, E_UDT_MAX, "OBJECT", ATTR_MAX);
    // 6. The arrays; the supertype's attributes first, as they are.
    t->super = super;
    t->attr_num = total;
    t->method_num = length(specs);
    t->attrs = (TField*)mc_alloc0(mem, (uint32_t)(sizeof(TField) * (size_t)total));
    t->methods = (void**)mc_alloc0(mem, (uint32_t)(sizeof(void*) * (size_t)(t->method_num + 1)));
    for (int32_t i = 0; i < inherited; i++) t->attrs[i] = super->attrs[i];
    // 7. Own attributes and methods.
    int32_t ai = inherited, mi = 0;
    List* sp = specs;
    for (List* l = decl->members; l; l = l->next) {
        Node* n = (Node*)l->datum.ptr;
        if (!n) continue;
        if (nodeTag(n) == T_VarDef) {
            VarDef* v = (VarDef*)n;
            TField& f = t->attrs[ai++];
            int32_t m;
            TType* at = resolve(db, v->type, &m);
            f.name = mc_strdup(mem, v->name);
            f.flags[0] = v->constant;
            f.flags[1] = v->not_null;
            f.type = at == t ? (TType*)t : clone_type(mem, at);
            f.typmod = m;
            f.def = v->def ? clone_node(mem, v->def) : nullptr;
            if (reg_deps && at != t) reg_udt_depend(db, at, OBJ_UDT, owner, id);
            continue;
        }
        MethodSpec* s = (MethodSpec*)sp->datum.ptr;
        sp = sp->next;
        ProcDecl* d = s->decl;
        auto* p = (Procedure*)mc_alloc0(mem, sizeof(Procedure));
        p->serial = next_routine_serial();
        p->head.obj_type = OBJ_PROCEDURE;
        p->head.db_id = db;
        p->head.schema_id = schema;
        p->head.owner_id = owner;
        p->head.obj_id = id;
        p->head.name = mc_strdup(mem, d->name ? d->name : "");
        p->head.mem = mem;
        p->member_kind = d->member;
        p->object_type = t;
        p->rights = d->authid ? d->authid : t->authid;
        p->pipelined = d->pipelined;
        int32_t i = 0;
        for (List* a = d->params; a; a = a->next, i++) {
            FuncArg* fa = (FuncArg*)a->datum.ptr;
            auto* fp = (FParam*)mc_alloc0(mem, sizeof(FParam));
            fp->name = fa->name ? mc_strdup(mem, fa->name) : nullptr;
            fp->type = s->types[i] == t ? (TType*)t : clone_type(mem, s->types[i]);
            fp->def = fa->def ? clone_node(mem, fa->def) : nullptr;
            fp->len = s->typmods[i];
            fp->mode = fa->mode ? fa->mode : FPARAM_IN;
            p->params = mc_lappend(mem, p->params, fp);
            if (reg_deps && s->types[i] != t) reg_udt_depend(db, s->types[i], OBJ_UDT, owner, id);
        }
        if (s->ret) {
            p->ret_type = s->ret == t ? (TType*)t : clone_type(mem, s->ret);
            p->ret_len = s->ret_typmod;
        }
        t->methods[mi++] = p;
    }
    keep.built = true;
    return t;
}

Procedure* get_member_func(TObject* type, const char* name, int32_t kinds, List* actuals) {
    if (!type || type->type_id != TYPE_OBJECT || !name) return nullptr;
    int32_t na = length(actuals);
    ArgInfo* args = (ArgInfo*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ArgInfo) * (size_t)(na + 1)));
    int32_t i = 0;
    for (List* l = actuals; l; l = l->next, i++) {
        auto* r = (RParam*)l->datum.ptr;
        args[i].type = r ? r->vtype : nullptr;
        args[i].name = r ? r->name : nullptr;
    }
    for (TObject* level = type; level; level = level->super) {
        Procedure* best = nullptr;
        int best_score = 0;
        for (int32_t m = 0; m < level->method_num; m++) {
            auto* p = (Procedure*)level->methods[m];
            if (!(p->member_kind & kinds) || !name_is(p->head.name, name)) continue;
            int np = length(p->params);
            ParamInfo* params = (ParamInfo*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ParamInfo) * (size_t)(np + 1)));
            int k = 0;
            for (List* f = p->params; f; f = f->next, k++) {
                auto* fp = (FParam*)f->datum.ptr;
                params[k] = ParamInfo{fp->name, fp->type, fp->def != nullptr};
            }
            int score = compute_param_match_core(params, np, args, na);
            if (score > best_score) {
                best = p;
                best_score = score;
            }
        }
        if (best) return best;
    }
    return nullptr;
}

DType get_member_var_info(TObject* type, const char* name) {
    DType none{0, nullptr, 0};
    if (!type || type->type_id != TYPE_OBJECT || !name) return none;
    for (int32_t i = 0; i < type->attr_num; i++)
        if (name_is(type->attrs[i].name, name)) return DType{(TypeID)i, type->attrs[i].type, type->attrs[i].typmod};
    return none;
}

Procedure* get_constructor(int32_t db, int32_t schema, const char* type_name, List* actuals) {
    TType* (*by_name)(int, int, const char*, LockT) = get_udt;
    TType* t = by_name ? by_name(db, schema, type_name, LOCK_S) : nullptr;
    if (!t || t->type_id != TYPE_OBJECT) return nullptr;
    return get_member_func((TObject*)t, t->name, MEMBER_CONSTRUCTOR, actuals);
}
