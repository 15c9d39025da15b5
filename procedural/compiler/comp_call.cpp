// Calls once the callee is known: actual arguments bound to the formals
// (positional or named, defaults compiled in the caller's code, references
// for OUT parameters), pushed in formal order, then the call instruction of
// the callee's kind. The interpreter replaces the arguments by the result.
#include <cstring>

#include "catalog/routine.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/compiler/comp_int.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/request.h"
#include "sql/analyse.h"
#include "sql/node_print.h"
#include "sql/raw_nodes.h"
#include "types/core/registry.h"
#include "types/core/udt.h"

namespace {
// One formal in the shape compile_rparams expects, filled by local_formals from a nested
// declaration or by stored_call from a stored routine's FParam list. By the time arguments are
// bound, type is set; name and def may be null, and a null def means the argument is mandatory.
struct Formal {
    const char* name;
    TType* type;
    int32_t typmod;
    int32_t mode;
    Node* def;
};
}  // namespace

// The formals of a nested procedure, resolved from its declaration (its
// segment may not be compiled yet).
static Formal* local_formals(Compiler* c, ProcInfo* p, int32_t* n) {
    *n = length(p->def->params);
    // The extra element keeps the request above zero bytes when the procedure has no parameters.
    Formal* f = (Formal*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Formal) * (size_t)(*n + 1)));
    int32_t i = 0;
    for (List* l = p->def->params; l; l = l->next, i++) {
        FuncArg* a = (FuncArg*)l->datum.ptr;
        f[i].name = a->name;
        // A declaration without a mode is an IN parameter.
        f[i].mode = a->mode ? a->mode : FPARAM_IN;
        f[i].def = a->def;
        f[i].typmod = -1;
        int32_t m = -1;
        TType* t = nullptr;
        // A failed lookup here is no error yet: the slot puts the thread's error state back so
        // that the local and compiler lookups below get their turn. A type parse_typenam finds
        // wins over a local type of the same name.
        ErrSlot slot;
        try {
            t = a->type ? parse_typenam(curr_thd()->db_id, a->type, &m) : nullptr;
        } catch (LMEx1&) {
            slot.restore();
        }
        if (!t && a->type && a->type->kind == TYPENAM_NAMED) t = get_local_type(a->type->name);
        // A variable's %TYPE or %ROWTYPE, a package's type: the compiler's
        // own names (the errors it records stand with the 623).
        if (!t && a->type) {
            // The failed attempt may have left a modifier in m.
            m = -1;
            t = compile_typenam(c, a->type, &m);
        }
        // Raised, not recorded, so callers may dereference every formal's type without a test.
        if (!t) lm_raise(3, 623, a->name ? a->name : "");
        f[i].type = t;
        f[i].typmod = m;
    }
    return f;
}

// Null means positional notation; compile_rparams relies on that to tell the two notations apart.
static const char* arg_name(Node* a) {
    return a && nodeTag(a) == T_RParam ? ((RParam*)a)->name : nullptr;
}
static Node* arg_value(Node* a) { return a && nodeTag(a) == T_RParam ? ((RParam*)a)->value : a; }

// Looks by name first, then by the 1-based number; *index receives the 0-based slot, so :2 gives
// index 1. Passing -1 as number restricts the search to names. *index is left alone when nothing
// matches.
static void* find_request_param(const char* name, int32_t number, int32_t* index) {
    Thd* t = curr_thd();
    LMParam* p = (LMParam*)t->params;
    if (!p) return nullptr;
    if (name)
        for (int32_t i = 0; i < t->param_num; i++)
            if (p[i].name && pl_name_eq(p[i].name, name)) {
                *index = i;
                return &p[i];
            }
    if (number >= 1 && number <= t->param_num) {
        *index = number - 1;
        return &p[number - 1];
    }
    return nullptr;
}

// Pushes what one formal receives: a reference when an OUT formal gets a placeholder or a writable
// variable, otherwise a value of the formal's type. False means an error was recorded.
static bool compile_rparam(Compiler* c, const char* callee, const Formal& f, Node* actual) {
    Node* v = arg_value(actual);
    DType target{f.type->type_id, f.type, f.typmod};
    bool out = (f.mode & FPARAM_OUT) != 0;
    if (out && v && nodeTag(v) == T_Ident) {
        Ident* id = (Ident*)v;
        if (id->kind == IDENT_PLACEHOLDER) {
            ProcInfo* p = innermost_proc(c);
            // A formal of the enclosing procedure hides a request parameter of the same name, so
            // this search has to come first.
            if (id->name && p)
                for (List* l = p->formals; l; l = l->next) {
                    VarDecl* d = (VarDecl*)l->datum.ptr;
                    if (pl_name_eq(d->name, id->name) && !d->constant) {
                        emit2(c, OP_L_REF, d->addr);
                        return true;
                    }
                }
            if (id->next) {
                add_parse_error(729, strof(v));
                return false;
            }
            int32_t index = -1;
            LMParam* q = (LMParam*)find_request_param(id->name, id->name ? -1 : id->number, &index);
            // No client parameter carries the name, so the placeholder's position decides.
            if (!q && id->name) q = (LMParam*)find_request_param(nullptr, id->number, &index);
            if (!q) {
                if (id->name) add_parse_error(730, id->name);
                else add_parse_error(731, id->number);
                return false;
            }
            // A reference is passed without conversion, so a parameter that already has a type
            // must match the formal exactly. One with a type below 1 is still untyped and takes
            // the formal's type below.
            if (q->type >= 1 && q->type != f.type->type_id) {
                add_parse_error(733);
                return false;
            }
            // Probing must leave the request unchanged. In the real compile the OUT mark is what
            // later makes run_anonymous_proc treat the parameter as an output.
            if (!c->probe_only) {
                q->kind |= PARAM_OUT;
                q->type = f.type->type_id;
            }
            emit2(c, OP_PARA_REF, index);
            return true;
        }
        if (!id->next) {
            VarRef r = lookup_var(c, id->name);
            if (r.found && !r.read_only) {
                // The callee works on the caller's variable itself, so no conversion can be put in
                // between: the types must be the same.
                if (!r.type || !is_same_type(r.type, f.type)) {
                    add_parse_error(734, callee);
                    return false;
                }
                emit2(c, OP_L_REF, r.addr);
                return true;
            }
        }
    }
    // A constant is built directly in the formal's type and modifier, which saves a conversion
    // instruction at run time.
    if (is_const_node(v)) {
        compile_const_as(c, v, target);
        return true;
    }
    DType d = compile_expr(c, v);
    if (!d.type || !compile_type_convert(c, d.type, f.type)) {
        add_parse_error(734, callee);
        return false;
    }
    return true;
}

// A request parameter named as an argument (:name or :n alone). It is not
// probed: as an OUT argument it is passed by reference whatever its type
// (a cursor, a LOB, a zoned time: types a parameter's value cannot be read
// as a constant of), and read as an IN argument it is compiled with its
// formal, where a type it cannot be read as is a compile error.
static bool is_request_param(Node* v) {
    return v && nodeTag(v) == T_Ident && ((Ident*)v)->kind == IDENT_PLACEHOLDER && !((Ident*)v)->next;
}

// Binds the actuals in two passes. The first checks the notation and probes the types, so that
// these errors show before any argument code is emitted; the second pushes one argument per
// formal, in formal order, whatever order named arguments were written in.
static bool compile_rparams(Compiler* c, const char* callee, Formal* formals, int32_t nf, List* actuals) {
    int32_t na = length(actuals);
    // The first actual fixes the notation for the whole call; a later one that differs is refused
    // with 1076.
    bool named = actuals && arg_name((Node*)actuals->datum.ptr) != nullptr;
    for (List* l = actuals; l; l = l->next) {
        if ((arg_name((Node*)l->datum.ptr) != nullptr) != named) {
            add_parse_error(1076, "");
            return false;
        }
        Node* v = arg_value((Node*)l->datum.ptr);
        if (!is_request_param(v) && !probe_type(c, v).type) return false;
    }
    if (na > nf) {
        add_parse_error(532, callee);
        return false;
    }
    bool ok = true;
    for (int32_t i = 0; i < nf; i++) {
        Node* actual = nullptr;
        if (named) {
            for (List* l = actuals; l; l = l->next)
                if (pl_name_eq(arg_name((Node*)l->datum.ptr), formals[i].name)) actual = (Node*)l->datum.ptr;
        } else if (i < na) {
            actual = (Node*)nth(i, actuals);
        }
        // With two formals, the second defaulting to 5, a call f(1) finds no actual at i = 1 and
        // compiles the 5 here.
        if (!actual) actual = formals[i].def;
        if (!actual) {
            add_parse_error(1077, callee, formals[i].name ? formals[i].name : "");
            return false;
        }
        // compile_rparam stands left of the && so that the remaining arguments are still compiled,
        // and their errors recorded, after one has failed.
        ok = compile_rparam(c, callee, formals[i], actual) && ok;
    }
    return ok;
}

// The nested procedure a name calls, from the innermost procedure P: P
// itself, P's parent, P's nested procedures, P's siblings.
static ProcInfo* find_local(Compiler* c, ProcInfo* p, const char* name, ProcInfo** owner) {
    *owner = nullptr;
    if (!p) return nullptr;
    if (p->def->name && pl_name_eq(p->def->name, name)) return p;
    if (p->parent && p->parent->def->name && pl_name_eq(p->parent->def->name, name)) return p->parent;
    // From here on a match also sets owner, the procedure whose nested list holds the callee;
    // local_call files forward references there. A match on P or its parent leaves owner null.
    for (List* l = p->nested; l; l = l->next) {
        ProcInfo* s = (ProcInfo*)l->datum.ptr;
        if (pl_name_eq(s->def->name, name)) {
            *owner = p;
            return s;
        }
    }
    if (p->parent)
        for (List* l = p->parent->nested; l; l = l->next) {
            ProcInfo* s = (ProcInfo*)l->datum.ptr;
            if (pl_name_eq(s->def->name, name)) {
                *owner = p->parent;
                return s;
            }
        }
    return nullptr;
}

static DType local_call(Compiler* c, ProcInfo* s, ProcInfo* owner, const char* name, List* args);

// found and the result say different things: found false means the name is no nested procedure and
// the caller may look elsewhere, while found true with an empty type means the call itself failed
// to compile.
DType compile_local_proc_call(Compiler* c, const char* name, List* args, bool* found) {
    *found = false;
    ProcInfo* owner;
    ProcInfo* s = find_local(c, innermost_proc(c), name, &owner);
    if (!s) return no_type();
    *found = true;
    return local_call(c, s, owner, name, args);
}

// Recursion of a standalone routine. Only the first ProcDef from the bottom of the scope stack is
// considered; if it is unnamed or named otherwise, the search ends there.
DType compile_self_call(Compiler* c, const char* name, List* args, bool* found) {
    *found = false;
    if (c->package || c->object_type || c->in_trigger) return no_type();
    for (int32_t i = 0; i < c->scope_depth; i++) {
        Node* s = c->scopes[i];
        if (!s || nodeTag(s) != T_ProcDef) continue;
        ProcInfo* p = proc_info(c, (ProcDef*)s);
        if (!p->def->name || !pl_name_eq(p->def->name, name)) return no_type();
        *found = true;
        return local_call(c, p, nullptr, name, args);
    }
    return no_type();
}

static DType local_call(Compiler* c, ProcInfo* s, ProcInfo* owner, const char* name, List* args) {
    int32_t nf;
    Formal* f = local_formals(c, s, &nf);
    if (!compile_rparams(c, name, f, nf, args)) return no_type();
    int32_t at = emit3(c, OP_LCALL, s->entry, s->number);
    // Entry 0 means the callee's code has no address yet. The entry operand, one word after the
    // opcode at index at, is noted in the owner's list to be filled in later. Probed code is
    // discarded, so it gets no note.
    if (s->entry == 0 && owner && !c->probe_only) owner->fwd = add_write_back(owner->fwd, (Node*)s->def, -1, at + 1);
    // Must precede the reading of s->ret below, since the callee may not have been compiled yet.
    proc_header(c, s);
    if (s->def->ret) return s->ret ? DType{s->ret->type_id, s->ret, s->ret_typmod} : no_type();
    // A procedure without a return type still yields a type, because an empty one tells the caller
    // that the call failed.
    return dtype_of(SysTypeI4, -1);
}

// Compiles a call of a built-in. A negative argc marks a variable argument count, for which the
// argument types are also handed over at run time.
DType compile_bldin_func(Compiler* c, void* method, List* args) {
    Method* m = (Method*)method;
    TType* ret = m->ret_type ? get_type(m->ret_type) : nullptr;
    int32_t n = length(args);
    MethodParam* p = m->params;
    int32_t i = 0;
    TypeID* ids = (TypeID*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TypeID) * (size_t)(n + 1)));
    if (m->params || m->argc < 0) {
        for (List* l = args; l; l = l->next, i++) {
            Node* v = arg_value((Node*)l->datum.ptr);
            DType d = compile_expr(c, v);
            if (!d.type) {
                add_parse_error(702, i + 1);
                return no_type();
            }
            ids[i] = d.type->type_id;
            if (p) {
                TType* pt = p->type_name ? get_type(p->type_name) : nullptr;
                if (!pt) {
                    add_parse_error(702, i + 1);
                    return no_type();
                }
                if (!compile_type_convert(c, d.type, pt)) {
                    add_parse_error(ERR_TYPE_CONVER, type_name_of(d.type), type_name_of(pt));
                    return no_type();
                }
                // The last declared type repeats for a variable count: with two declared
                // parameters and four arguments, arguments 2 to 4 are all converted to the second
                // type.
                if (p->next || m->argc >= 0) p = p->next;
            }
        }
    }
    if (m->argc < 0) {
        // ids holds the types from before conversion, which no longer describe the stack once
        // declared parameters have converted the arguments.
        if (m->params) memset(ids, 0, sizeof(TypeID) * (size_t)n);
        // The ids travel as a constant of 4 bytes per argument, 12 for three, and are set just
        // before the call that reads them.
        emit2(c, OP_SYS_ARG_TYPES, make_const_utfstr(c, (const char*)ids, 4 * n > 0 ? 4 * n : 0));
    }
    emit_ptr(c, OP_SYS_CALL, (const void*)m->fn, i, ret ? ret->type_id : 0);
    return dtype_of(ret, -1);
}

static DType stored_call(Compiler* c, Procedure* p, List* args, bool member, bool depend);

DType compile_stored_call(Compiler* c, Procedure* p, List* args) { return stored_call(c, p, args, false, true); }

DType compile_member_call(Compiler* c, Procedure* p, List* args, bool depend) {
    return stored_call(c, p, args, true, depend);
}

// Neither a package call nor a dependency: the method is called through plain OP_CALL and nothing
// is recorded here.
DType compile_obj_method_call(Compiler* c, Procedure* p, List* args) { return stored_call(c, p, args, false, false); }

static DType stored_call(Compiler* c, Procedure* p, List* args, bool member, bool depend) {
    int32_t nf = length(p->params);
    Formal* f = (Formal*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Formal) * (size_t)(nf + 1)));
    int32_t i = 0;
    for (List* l = p->params; l; l = l->next, i++) {
        auto* fp = (FParam*)l->datum.ptr;
        f[i].name = fp->name;
        f[i].type = fp->type;
        f[i].typmod = fp->len;
        f[i].mode = fp->mode ? fp->mode : FPARAM_IN;
        f[i].def = fp->def;
        // Unlike in local_formals, a missing type is recorded and the call abandoned, so
        // compilation can go on to collect further errors.
        if (!fp->type) {
            add_parse_error(623, fp->name ? fp->name : "");
            return no_type();
        }
    }
    const char* name = p->head.name ? p->head.name : "";
    if (!compile_rparams(c, name, f, nf, args)) return no_type();
    // The routine's address goes into the code itself, so the code is usable only while p stays
    // where it is.
    emit_ptr(c, member ? OP_PACK_CALL : OP_CALL, p, 0, 0);
    // The caller needs EXECUTE on the routine (a member: on its package) at
    // every call and depends on it: dropping or replacing it invalidates
    // the caller.
    if (member && p->package) {
        PLPackage* pk = p->package;
        if (depend && !c->probe_only && !pk->head.is_sys)
            add_depend_item(c, pk->head.schema_id, pk->head.owner_id, pk->head.obj_id, 18, 4);
    } else if (depend && !c->probe_only && !p->head.is_sys) {
        add_depend_item(c, p->head.schema_id, p->head.owner_id, p->head.obj_id, 7, 4);
    }
    if (p->ret_type) return DType{p->ret_type->type_id, p->ret_type, p->ret_len};
    return dtype_of(SysTypeI4, -1);
}
