// Object types in procedural code: the method bodies of a type compiled
// into its body memory (compile_objt_body), and objects in expressions:
// constructors (a user-defined one, else the default one that takes every
// attribute), attributes read and assigned, MEMBER and STATIC methods
// called through an object or the type's name, and, inside a method body,
// the attributes and methods of SELF by their bare names.
//
// Calling convention of a method: the receiver first (the object value for
// MEMBER methods, a new object from NEW_OBJ for constructors, nothing for
// STATIC ones), then the arguments in formal order, then CALL with the
// method's record. The body's slot 0 is SELF; a constructor's body ends in
// RET_SELF, which leaves slot 0 as the call's value. A MEMBER method works
// on the caller's object itself (the receiver is a view of it), so an
// assignment to an attribute of SELF is seen by the caller. An argument of
// the same call that shows that object takes a copy of its own at the
// callee's entry (ADJ_SP), as does SELF when an OUT argument refers to the
// variable holding it.
#define LM_CALL_UP  // the type catalog is the code-object catalog's (runtime/seam.h)
#include <cstring>
#include <string>

#include "catalog/registry.h"
#include "catalog/routine.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "procedural/interpreter/plan_cache.h"
#include "procedural/compiler/comp_int.h"
#include "procedural/interpreter/image.h"
#include "procedural/pl_objects.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/node_print.h"
#include "sql/parse_entry.h"
#include "sql/raw_nodes.h"
#include "transaction/lock_mode.h"
#include "types/core/udt.h"

namespace {

enum {
    E_METHOD_DEF_DUP = 359,   // 成员函数%s重复定义
    E_METHOD_UNDECL = 360,    // 成员函数%s未声明
    E_TYPE_NO_MEMBER = 737,   // type has no such member
    E_CTOR_ARGS = 743,        // wrong number of constructor arguments
    E_CTOR_ARG_TYPE = 744,    // constructor argument of the wrong type
    E_NO_CTOR = 638,          // no constructor or static function of that name
    E_NO_OBJECT = 1081,       // member function called without an object
    E_COMPILE = 597,
    BODY_CODE_BYTES = 10240,
    BODY_CONST_BYTES = 4096,
};

int count_errors() {
    int n = 0;
    for (ParseError* e = (ParseError*)curr_thd()->parse_errors; e; e = e->next) n++;
    return n;
}

struct DefSig {
    ProcDef* def;
    TType** types;
    int32_t n;
    Procedure* method;
};

bool same_def(const DefSig& a, const DefSig& b) {
    if (!pl_name_eq(a.def->name, b.def->name) || a.def->member != b.def->member || a.n != b.n) return false;
    for (int32_t i = 0; i < a.n; i++)
        if (!a.types[i] || !b.types[i] || !is_same_type(a.types[i], b.types[i])) return false;
    return true;
}

// The declared method a definition implements: name, kind, PIPELINED and
// the parameter types.
Procedure* declared_method(TObject* t, const DefSig& d) {
    for (int32_t i = 0; i < t->method_num; i++) {
        auto* p = (Procedure*)t->methods[i];
        if (!pl_name_eq(p->head.name, d.def->name) || p->member_kind != d.def->member ||
            p->pipelined != d.def->pipelined || length(p->params) != d.n)
            continue;
        bool same = true;
        int32_t k = 0;
        for (List* f = p->params; f && same; f = f->next, k++)
            same = d.types[k] && is_same_type(((FParam*)f->datum.ptr)->type, d.types[k]);
        if (same) return p;
    }
    return nullptr;
}

void reset_method(Procedure* p) {
    drop_image_plans(p->consts);
    p->code = nullptr;
    p->code_len = 0;
    p->consts = nullptr;
    p->consts_len = 0;
    p->entry = 0;
    p->pos_num = 0;
    p->positions = nullptr;
    p->var_num = 0;
    p->var_info = nullptr;
    p->auth_chks = nullptr;
    p->compiled = 0;
    p->valid = 0;
}

// The SELF formal of a method definition, first.
void add_self(ProcDef* def, TObject* t) {
    auto* tn = (Typenam*)newNode((int32_t)sizeof(Typenam), T_Typenam);
    tn->kind = TYPENAM_NAMED;
    tn->name = (char*)t->name;
    tn->typmod = -1;
    auto* a = (FuncArg*)newNode((int32_t)sizeof(FuncArg), (NodeTag)709);
    a->name = (char*)"SELF";
    a->mode = FPARAM_IN;
    a->type = tn;
    a->start_pos = def->start_pos;
    def->params = lcons(a, def->params);
}

void sort_positions(CodeSrcPos* p, int32_t n) {
    for (int32_t i = 1; i < n; i++) {
        CodeSrcPos x = p[i];
        int32_t j = i - 1;
        while (j >= 0 && p[j].first_ip > x.first_ip) {
            p[j + 1] = p[j];
            j--;
        }
        p[j + 1] = x;
    }
}

Node* arg_value(Node* a) { return a && nodeTag(a) == T_RParam ? ((RParam*)a)->value : a; }

// The actuals as the catalog's choice among overloads reads them.
List* typed_actuals(Compiler* c, List* args) {
    List* out = nullptr;
    for (List* l = args; l; l = l->next) {
        Node* a = (Node*)l->datum.ptr;
        auto* r = (RParam*)newNode((int32_t)sizeof(RParam), T_RParam);
        r->name = a && nodeTag(a) == T_RParam ? ((RParam*)a)->name : nullptr;
        r->value = arg_value(a);
        DType d = probe_type(c, r->value);
        r->vtype = d.type;
        r->vlen = d.typmod;
        out = lappend(out, r);
    }
    return out;
}

Procedure* find_method(Compiler* c, TObject* t, const char* name, int32_t kinds, List* args) {
    Procedure* (*find)(TObject*, const char*, int32_t, List*) = get_member_func;
    return find ? find(t, name, kinds, typed_actuals(c, args)) : nullptr;
}

// The type number an object attribute records: the catalog id of a stored
// user-defined type, else the kind.
int32_t attr_type_number(TType* t) {
    if (!t) return 0;
    if (t->type_id == TYPE_OBJECT && ((TObject*)t)->udt_id > 0) return ((TObject*)t)->udt_id;
    if (t->type_id == TYPE_VARRAY && ((TVarray*)t)->udt_id > 0) return ((TVarray*)t)->udt_id;
    if (t->type_id == TYPE_NESTED_TAB && ((TTable*)t)->udt_id > 0) return ((TTable*)t)->udt_id;
    return t->type_id;
}

bool own_type(Compiler* c, TObject* t) {
    return c->object_type && (c->object_type == t || (t->udt_id > 0 && c->object_type->udt_id == t->udt_id));
}

void depend_on_type(Compiler* c, TObject* t) {
    if (!own_type(c, t)) add_udt_depend_item(c, t, 4);
}

}  // namespace

// ---- the body --------------------------------------------------------------------------------

void compile_objt_body(int32_t db, TObject* type, const char* body_text, UdtBody* body) {
    if (!type) return;
    for (int32_t i = 0; i < type->method_num; i++) reset_method((Procedure*)type->methods[i]);
    type->auth_chks = nullptr;
    if (type->body_mem) type->body_mem->clear(type->body_mem);
    else type->body_mem = create_bin_mem(cata_mem, 4096, false, 0);
    if (!body && (!body_text || !*body_text)) return;
    MemCtx* bm = type->body_mem;
    CompileAs as(db, type->schema_id, type->udt_owner, bm);
    // A stored text is parsed into the body memory: the compiled methods
    // keep names of its tree.
    if (!body) {
        List* stmts = parse_str(body_text, false, 0);
        Node* first = stmts ? (Node*)stmts->datum.ptr : nullptr;
        // A stored body that no longer parses leaves every method without
        // code: the type must not load as if it were sound.
        if (curr_thd()->parse_errors || !first || (int)nodeTag(first) != 703) lm_raise(3, E_COMPILE);
        body = (UdtBody*)first;
    }
    int before = count_errors();
    Compiler c;
    memset((void*)&c, 0, sizeof c);
    c.mem = bm;
    c.object_type = type;
    pl_cur_compiler = &c;
    // The signatures of the definitions, each matched with its declaration.
    List* sigs = nullptr;
    for (List* l = body->procs; l; l = l->next) {
        ProcDef* def = (ProcDef*)l->datum.ptr;
        if (!def) continue;
        auto* s = (DefSig*)mc_alloc0(bm, sizeof(DefSig));
        s->def = def;
        s->n = length(def->params);
        s->types = (TType**)mc_alloc0(bm, (uint32_t)(sizeof(TType*) * (size_t)(s->n + 1)));
        int32_t i = 0;
        for (List* a = def->params; a; a = a->next, i++) {
            int32_t m;
            FuncArg* fa = (FuncArg*)a->datum.ptr;
            s->types[i] = compile_typenam(&c, fa->type, &m);
        }
        sigs = lappend(sigs, s);
    }
    for (List* l = sigs; l; l = l->next) {
        DefSig* s = (DefSig*)l->datum.ptr;
        set_pos((Node*)s->def);
        for (List* k = l->next; k; k = k->next)
            if (same_def(*s, *(DefSig*)k->datum.ptr)) lm_raise(3, E_METHOD_DEF_DUP, s->def->name ? s->def->name : "");
        s->method = declared_method(type, *s);
        if (!s->method) lm_raise(3, E_METHOD_UNDECL, s->def->name ? s->def->name : "");
    }
    c.code_cap = BODY_CODE_BYTES;
    c.code = (int32_t*)mc_alloc0(bm, (uint32_t)c.code_cap);
    c.const_cap = BODY_CONST_BYTES;
    c.consts = (char*)mc_alloc0(bm, (uint32_t)c.const_cap);
    // Index 0 is never a method's entry.
    emit1(&c, OP_END_CODE_SEGMENT);
    for (List* l = sigs; l; l = l->next) {
        DefSig* s = (DefSig*)l->datum.ptr;
        if (s->def->member != MEMBER_STATIC) add_self(s->def, type);
        int errs = count_errors();
        compile_procedure(&c, s->def);
        if (count_errors() != errs) continue;
        s->method->entry = proc_info(&c, s->def)->entry;
        s->method->compiled = 1;
    }
    if (count_errors() != before) lm_raise(3, E_COMPILE);
    if (c.pos_count >= 2) sort_positions(c.positions, c.pos_count);
    // The areas are final: every method points into them.
    for (List* l = sigs; l; l = l->next) {
        Procedure* p = ((DefSig*)l->datum.ptr)->method;
        set_proc_image(p, &c, p->entry);
    }
    type->auth_chks = c.requirements;
}

// ---- objects in expressions -------------------------------------------------------------------

bool in_member_body(Compiler* c) {
    if (!c->object_type) return false;
    ProcInfo* p = innermost_proc(c);
    return p && !p->parent && p->def->member && p->def->member != MEMBER_STATIC;
}

DType compile_method_call(Compiler* c, TObject* t, Procedure* m, List* args) {
    depend_on_type(c, t);
    return compile_obj_method_call(c, m, args);
}

// type(args): the user-defined constructor that fits, else the default
// one, which takes one value per attribute.
DType compile_obj_construct(Compiler* c, TObject* t, List* args) {
    if (Procedure* m = find_method(c, t, t->name, MEMBER_CONSTRUCTOR, args)) {
        emit2(c, OP_NEW_OBJ, t->attr_num);
        compile_method_call(c, t, m, args);
        return dtype_of(t, -1);
    }
    int32_t n = length(args);
    if (n != t->attr_num) {
        add_parse_error(E_CTOR_ARGS, t->name ? t->name : "");
        return no_type();
    }
    int32_t i = 0;
    for (List* l = args; l; l = l->next, i++) {
        Node* a = arg_value((Node*)l->datum.ptr);
        if (!probe_type(c, a).type) return no_type();
        if (!compile_value_as(c, a, dtype_of(t->attrs[i].type, t->attrs[i].typmod))) {
            add_parse_error(E_CTOR_ARG_TYPE, t->name ? t->name : "", t->attrs[i].name ? t->attrs[i].name : "");
            return no_type();
        }
    }
    for (i = 0; i < n; i++) emit2(c, OP_CONST_I, attr_type_number(t->attrs[i].type));
    note_type_site(c, t);
    emit2(c, OP_BUILD_OBJCET, n);
    depend_on_type(c, t);
    return dtype_of(t, -1);
}

DType compile_obj_member(Compiler* c, TObject* t, Ident** comp) {
    Ident* p = *comp;
    Ident* call = p->next && p->next->kind == IDENT_CALL ? p->next : nullptr;
    *comp = call ? call->next : p->next;
    if (Procedure* m = find_method(c, t, p->name, MEMBER_STATIC | MEMBER_FUNC, call ? call->args : nullptr)) {
        if (m->member_kind == MEMBER_STATIC) emit1(c, OP_POP);
        return compile_method_call(c, t, m, call ? call->args : nullptr);
    }
    *comp = p->next;
    DType (*attr)(TObject*, const char*) = get_member_var_info;
    DType d = attr ? attr(t, p->name) : DType{0, nullptr, 0};
    if (!d.type) {
        add_parse_error(E_TYPE_NO_MEMBER, t->name ? t->name : "", p->name ? p->name : "");
        return no_type();
    }
    emit2(c, OP_GET_OBJ_MEMBER, (int32_t)d.type_id);
    return dtype_of(d.type, d.typmod);
}

// A bare name in a MEMBER method or constructor body: an attribute of SELF.
bool compile_self_attr(Compiler* c, Ident* id, DType* out) {
    if (!in_member_body(c) || id->kind != IDENT_NAME || !id->name) return false;
    DType (*attr)(TObject*, const char*) = get_member_var_info;
    DType d = attr ? attr(c->object_type, id->name) : DType{0, nullptr, 0};
    if (!d.type) return false;
    emit2(c, OP_LOAD_OBJ, 0);
    emit2(c, OP_GET_OBJ_MEMBER, (int32_t)d.type_id);
    DType cur = dtype_of(d.type, d.typmod);
    *out = id->next ? compile_member(c, cur, id->next) : cur;
    return true;
}

// name := value in a MEMBER method or constructor body, name an attribute
// of SELF: the attribute wins over a variable of the same name.
bool compile_self_attr_assign(Compiler* c, Ident* id, Node* value) {
    if (!in_member_body(c) || id->kind != IDENT_NAME || !id->name || id->next) return false;
    DType (*attr)(TObject*, const char*) = get_member_var_info;
    DType d = attr ? attr(c->object_type, id->name) : DType{0, nullptr, 0};
    if (!d.type) return false;
    emit2(c, OP_LOAD_OBJ, 0);
    if (!compile_value_as(c, value, dtype_of(d.type, d.typmod))) {
        add_parse_error(759);
        return true;
    }
    emit3(c, OP_SET_OBJ_MEMBER, (int32_t)d.type_id, d.typmod);
    return true;
}

// A method of the type whose body is compiled, called by its bare name.
bool compile_own_method_call(Compiler* c, const char* name, List* args, DType* out) {
    TObject* t = c->object_type;
    if (!t || !name) return false;
    Procedure* m = find_method(c, t, name, MEMBER_CONSTRUCTOR | MEMBER_STATIC | MEMBER_FUNC, args);
    if (!m) return false;
    if (m->member_kind == MEMBER_FUNC) {
        if (!in_member_body(c)) return false;  // no SELF in a STATIC method
        emit2(c, OP_LOAD_OBJ, 0);
        *out = compile_obj_method_call(c, m, args);
    } else if (m->member_kind == MEMBER_CONSTRUCTOR) {
        emit2(c, OP_NEW_OBJ, t->attr_num);
        compile_obj_method_call(c, m, args);
        *out = dtype_of(t, -1);
    } else {
        *out = compile_obj_method_call(c, m, args);
    }
    return true;
}

// type.method(args), type(args) of an object type named by its first
// component (type.method and schema.type.method); false when that is no
// object type's name.
bool compile_type_ident(Compiler* c, Ident* id, DType* out) {
    if (id->kind != IDENT_NAME || !id->name) return false;
    TType* (*by_name)(int, int, const char*, LockT) = get_udt;
    if (!by_name) return false;
    Thd* thd = curr_thd();
    Ident* next = id->next;
    TType* t = nullptr;
    {
        ErrSlot slot;
        try {
            t = by_name(thd->db_id, -1, id->name, LOCK_S);
            if (!t && next && next->kind == IDENT_NAME && next->name && next->next) {
                std::string q = std::string(id->name) + "." + next->name;
                t = by_name(thd->db_id, -1, q.c_str(), LOCK_S);
                if (t) next = next->next;
            }
        } catch (LMEx1&) {
            slot.restore();
            t = nullptr;
        }
    }
    if (!t || t->type_id != TYPE_OBJECT || !next) return false;
    auto* o = (TObject*)t;
    *out = no_type();
    if (next->kind == IDENT_CALL) {
        DType d = compile_obj_construct(c, o, next->args);
        *out = d.type && next->next ? compile_member(c, d, next->next) : d;
        return true;
    }
    if (!next->name) return false;
    Ident* call = next->next && next->next->kind == IDENT_CALL ? next->next : nullptr;
    List* args = call ? call->args : nullptr;
    // Through the type's name a STATIC function or a constructor is meant:
    // a MEMBER method of the same signature must not hide it.
    Procedure* m = find_method(c, o, next->name, MEMBER_CONSTRUCTOR | MEMBER_STATIC, args);
    if (!m) m = find_method(c, o, next->name, MEMBER_FUNC, args);
    Ident* rest = call ? call->next : next->next;
    DType d;
    if (!m) {
        if (o->name && !strcmp(next->name, o->name) && length(args) == o->attr_num) {
            d = compile_obj_construct(c, o, args);
        } else {
            add_parse_error(E_NO_CTOR, o->name ? o->name : "", next->name);
            return true;
        }
    } else if (m->member_kind == MEMBER_FUNC) {
        add_parse_error(E_NO_OBJECT, o->name ? o->name : "", next->name);
        return true;
    } else if (m->member_kind == MEMBER_CONSTRUCTOR) {
        emit2(c, OP_NEW_OBJ, o->attr_num);
        compile_method_call(c, o, m, args);
        d = dtype_of(o, -1);
    } else {
        d = compile_method_call(c, o, m, args);
    }
    *out = d.type && rest ? compile_member(c, d, rest) : d;
    return true;
}
