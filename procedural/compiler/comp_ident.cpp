// Names in expressions: a variable or parameter in scope, an enclosing
// procedure's variable written procedure.variable, a host parameter of the
// request, or a call (built-in function, nested procedure, stored routine).
// The first rule that applies wins.
#define LM_CALL_UP  // stored routines are opened by the code-object catalog (runtime/seam.h)
#include <strings.h>

#include <cstring>

#include "catalog/routine.h"
#include "procedural/pl_objects.h"
#include "catalog/schema.h"
#include "catalog/sequence.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/compiler/comp_int.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/request.h"
#include "sql/node_print.h"
#include "sql/raw_nodes.h"
#include "transaction/lock_mode.h"
#include "types/core/registry.h"

static DType load_var(Compiler* c, const VarRef& r, Ident* rest, Node* whole) {
    if (rest && rest->kind == IDENT_NAME && r.type && r.type->type_id == TYPE_CURSOR_ROW) {
        DType f = compile_cursor_field(c, r, rest->name, whole);
        if (!rest->next || !f.type) return f;
        // An attribute or element of an object or collection column.
        if (!is_composite(f.type)) {
            add_parse_error(EXPR_ERR, strof(whole));
            return no_type();
        }
        return compile_member(c, f, rest->next);
    }
    if (rest && r.type && is_composite(r.type)) {
        emit2(c, OP_LOAD_VAR, r.addr);
        return compile_member(c, DType{r.type->type_id, r.type, r.typmod}, rest);
    }
    if (rest) {
        // Fields, elements and methods come with records and collections.
        add_parse_error(EXPR_ERR, strof(whole));
        return no_type();
    }
    if (!r.type) return no_type();
    emit2(c, OP_LOAD_VAR, r.addr);
    return DType{r.type->type_id, r.type, r.typmod};
}

// procedure.variable: a variable of a procedure on the scope stack.
VarRef pproc_var(Compiler* c, const char* proc, const char* var) {
    VarRef none{};
    ProcInfo* inner = innermost_proc(c);
    for (int32_t i = c->scope_depth - 1; i >= 0; i--) {
        Node* s = c->scopes[i];
        if (!s || nodeTag(s) != T_ProcDef) continue;
        ProcInfo* p = proc_info(c, (ProcDef*)s);
        if (!p->def->name || !pl_name_eq(p->def->name, proc) || p == inner) continue;
        List* lists[2] = {c->scope_decls[i], p->formals};
        for (List* l : lists)
            for (List* x = l; x; x = x->next) {
                VarDecl* d = (VarDecl*)x->datum.ptr;
                if (!d->name || !pl_name_eq(d->name, var)) continue;
                VarRef r{};
                r.found = 1;
                r.type = d->type;
                r.typmod = d->typmod;
                r.addr = (int32_t)(0x80000000u | ((uint32_t)p->number << 12) | (uint32_t)(d->addr & 0xFFF));
                r.decl = d;
                return r;
            }
    }
    return none;
}

static DType host_param(Compiler* c, Ident* id) {
    ProcInfo* p = innermost_proc(c);
    if (id->name && p)
        for (List* l = p->formals; l; l = l->next) {
            VarDecl* d = (VarDecl*)l->datum.ptr;
            if (pl_name_eq(d->name, id->name)) {
                VarRef r{};
                r.found = 1;
                r.addr = d->addr;
                r.type = d->type;
                r.typmod = d->typmod;
                return load_var(c, r, id->next, (Node*)id);
            }
        }
    if (id->next) {
        add_parse_error(729, strof((Node*)id));
        return no_type();
    }
    Thd* t = curr_thd();
    LMParam* params = (LMParam*)t->params;
    int32_t index = -1;
    if (params && id->name)
        for (int32_t i = 0; i < t->param_num; i++)
            if (params[i].name && pl_name_eq(params[i].name, id->name)) index = i;
    if (index < 0 && params && id->number >= 1 && id->number <= t->param_num) index = id->number - 1;
    if (index < 0) {
        if (id->name) add_parse_error(730, id->name);
        else add_parse_error(731, id->number);
        return no_type();
    }
    DType d;
    if (compile_param_read(c, index, &d)) return d;
    return compile_qry_param(c, &params[index]);
}

static DType call_by_name(Compiler* c, Ident* id, List* args, bool has_call, bool* found) {
    *found = false;
    bool named = false;
    for (List* l = args; l; l = l->next)
        if (l->datum.ptr && nodeTag((Node*)l->datum.ptr) == T_RParam && ((RParam*)l->datum.ptr)->name) named = true;
    // Built-in functions, bound here: their handler goes into the code.
    if (!named) {
        int32_t n = length(args);
        TType** types = (TType**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TType*) * (size_t)(n + 1)));
        bool typed = true;
        int32_t i = 0;
        for (List* l = args; l; l = l->next, i++) {
            DType d = probe_type(c, (Node*)l->datum.ptr);
            if (!d.type) typed = false;
            types[i] = d.type;
        }
        if (typed) {
            Method* m = get_method(id->name, types, n, false);
            if (!m) m = get_method(id->name, types, n, true);
            if (m && (has_call || n == 0)) {
                *found = true;
                return compile_bldin_func(c, m, args);
            }
        }
    }
    if (c->package) {
        DType m;
        if (compile_own_member_call(c, id->name, args, &m)) {
            *found = true;
            return m;
        }
    }
    if (c->object_type) {
        DType m;
        if (compile_own_method_call(c, id->name, args, &m)) {
            *found = true;
            return m;
        }
    }
    DType d = compile_local_proc_call(c, id->name, args, found);
    if (*found) return d;
    // Stored routines resolve through the routine catalog once it lands.
    Procedure* (*open)(int, int, const char*, LockT) = open_procedure;
    if (open) {
        Procedure* p = open(curr_thd()->db_id, -1, id->name, (LockT)1);
        if (p) {
            *found = true;
            return compile_stored_call(c, p, args);
        }
    }
    return no_type();
}

// [schema.]sequence.NEXTVAL: the sequence's database and id, then the
// built-in that draws from it; the right to draw is a requirement of the
// block. Null when the name is no such sequence.
static bool compile_nextval(Compiler* c, Ident* id, DType* out) {
    Ident* parts[3] = {id, id->next, id->next ? id->next->next : nullptr};
    int32_t n = parts[2] ? 3 : 2;
    if (n == 3 && parts[2]->next) return false;
    Ident* last = parts[n - 1];
    if (!last || last->kind != IDENT_NAME || !last->name || strcasecmp(last->name, "NEXTVAL") != 0) return false;
    for (int32_t i = 0; i < n - 1; i++)
        if (parts[i]->kind != IDENT_NAME || !parts[i]->name) return false;
    Thd* t = curr_thd();
    int32_t schema = t->schema_id;
    if (n == 3) {
        schema = get_schema_id(t->db_id, parts[0]->name);
        if (schema <= 0) return false;
    }
    Sequence* seq = open_sequence(t->db_id, schema, parts[n - 2]->name, LOCK_S);
    if (!seq) return false;
    TType* i4 = get_sys_type(TYPE_I4);
    TType* args[2] = {i4, i4};
    Method* m = get_method("NEXTVAL", args, 2, false);
    if (!m) return false;
    emit2(c, OP_CONST_I, seq->head.db_id);
    emit2(c, OP_CONST_I, seq->head.obj_id);
    if (!seq->head.is_sys && !c->probe_only)
        add_depend_item(c, seq->head.schema_id, seq->head.owner_id, seq->head.obj_id, 8, 2);
    emit_ptr(c, OP_SYS_CALL, (const void*)m->fn, 2, TYPE_I8);
    *out = dtype_of(get_sys_type(TYPE_I8), -1);
    return true;
}

// schema.routine[(args)]: a stored routine of the named schema, opened in
// it (a synonym there too). Within the routine's own body the name is a
// call of its outermost procedure, as the unqualified name is: the routine
// is being compiled, and the catalog holds its previous text or none.
// False when the first name is no schema or the second no routine of it.
static bool compile_schema_call(Compiler* c, Ident* id, DType* out) {
    Ident* name = id->next;
    if (id->kind != IDENT_NAME || !name || name->kind != IDENT_NAME || !name->name) return false;
    Ident* call = name->next && name->next->kind == IDENT_CALL ? name->next : nullptr;
    if (name->next && !call) return false;
    Ident* rest = call ? call->next : nullptr;
    List* args = call ? call->args : nullptr;
    Thd* t = curr_thd();
    int32_t schema = get_schema_id(t->db_id, id->name);
    if (schema <= 0) return false;
    DType d = no_type();
    bool found = false;
    if (schema == t->schema_id) d = compile_self_call(c, name->name, args, &found);
    if (!found) {
        Procedure* (*open)(int, int, const char*, LockT) = open_procedure;
        Procedure* p = open ? open(t->db_id, schema, name->name, (LockT)1) : nullptr;
        if (!p) return false;
        d = compile_stored_call(c, p, args);
    }
    if (!rest || !d.type) {
        *out = d;
    } else if (is_composite(d.type)) {
        *out = compile_member(c, d, rest);
    } else {
        add_parse_error(EXPR_ERR, strof((Node*)id));
        *out = no_type();
    }
    return true;
}

DType compile_ident(Compiler* c, Node* node) {
    Ident* id = (Ident*)node;
    if (id->kind == IDENT_PLACEHOLDER) return host_param(c, id);
    if (!id->name) {
        add_parse_error(EXPR_ERR, strof(node));
        return no_type();
    }
    Ident* call = id->next && id->next->kind == IDENT_CALL ? id->next : nullptr;
    if (call) {
        // A subscripted collection variable.
        VarRef r = lookup_var(c, id->name);
        if (r.found && is_composite(r.type)) return load_var(c, r, id->next, node);
        DType d;
        if (!call->next && compile_constructor(c, id->name, call->args, &d)) return d;
    }
    if (!call) {
        VarRef r = lookup_var(c, id->name);
        if (r.found) return load_var(c, r, id->next, node);
        if (id->next && id->next->name && !id->next->next) {
            VarRef q = pproc_var(c, id->name, id->next->name);
            if (q.found) return load_var(c, q, nullptr, node);
        }
        DType d;
        if (compile_self_attr(c, id, &d)) return d;
    }
    if (!call && id->next) {
        DType d;
        if (compile_pack_ident(c, id, &d)) return d;
        if (compile_nextval(c, id, &d)) return d;
        if (compile_type_ident(c, id, &d)) return d;
        if (compile_schema_call(c, id, &d)) return d;
    }
    if (!id->next || (call && !call->next)) {
        bool found = false;
        DType d = call_by_name(c, id, call ? call->args : nullptr, call != nullptr, &found);
        if (found) return d;
    }
    if (call && call->next) {
        // A function's record or collection result, subscripted or
        // qualified at once: f(x)(i), f(x).COUNT.
        DType d;
        if (compile_constructor(c, id->name, call->args, &d)) return d.type ? compile_member(c, d, call->next) : d;
        bool found = false;
        d = call_by_name(c, id, call->args, true, &found);
        if (found && d.type && is_composite(d.type)) return compile_member(c, d, call->next);
        if (found) {
            add_parse_error(EXPR_ERR, strof(node));
            return no_type();
        }
    }
    add_parse_error(EXPR_ERR, strof(node));
    return no_type();
}
