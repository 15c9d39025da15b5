// Packages: the header checked and compiled into the cached PLPackage
// (types, variables with their addresses, exceptions, member headers), and
// the body compiled into one code area and one constant area shared by the
// members and the initialisation routine "$INIT".
//
// Memory: the header's parse tree, its types, variables and members live in
// the package's memory (head.mem) as long as the package; everything a body
// compilation makes (the body's tree, the shared areas, "$INIT", private
// members, private variables) lives in the package's code memory, which is
// emptied at the start of every body compilation.
//
// Addresses: a package variable is slot | package id << 12 (| bit 30 for a
// system package of database 1). The header's variables take slots 0, 1, ...
// in declaration order; the body's private variables follow them, so a
// body compilation never moves a header variable.
#define LM_CALL_UP  // packages are opened by the code-object catalog (runtime/seam.h)
#include <strings.h>

#include <cstring>

#include <string>

#include "catalog/routine.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "procedural/interpreter/plan_cache.h"
#include "procedural/compiler/comp_int.h"
#include "procedural/interpreter/image.h"
#include "procedural/pl_objects.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "catalog/bootstrap.h"
#include "catalog/schema.h"
#include "runtime/thd.h"
#include "sql/node_print.h"
#include "transaction/lock_mode.h"
#include "sql/parse_entry.h"
#include "sql/raw_nodes.h"
#include "types/core/registry.h"
#include "types/core/udt.h"

namespace {

enum {
    E_PACK_VAR_DUP = 511,   // package variable already defined
    E_PACK_PROC_DUP = 512,  // procedure already declared
    E_PACK_VAR_MAX = 1074,  // more than 4K package variables
    PACK_VAR_MAX = 4095,
    INIT_WORDS = 8192,
};

int count_errors() {
    int n = 0;
    for (ParseError* e = (ParseError*)curr_thd()->parse_errors; e; e = e->next) n++;
    return n;
}

// The thread as the package's owner compiling in the package's database and
// schema, with the request's parameters hidden; everything comes back on
// every exit.
struct PackSwitch : CompileAs {
    PackSwitch(PLPackage* pkg, MemCtx* m) : CompileAs(pkg->head.db_id, pkg->head.schema_id, pkg->head.owner_id, m) {}
};

// What the first pass collects from a header.
struct SpecLists {
    List* types = nullptr;
    List* vars = nullptr;      // VarDef
    List* procs = nullptr;     // ProcDecl
    List* ptypes = nullptr;    // TType** of each header's parameters (null entries unresolved)
    List* rets = nullptr;      // TType* of each header's return type
    List* rmods = nullptr;     // int typmod of each return type
    List* cursors = nullptr;   // CursorDef
    List* exceptions = nullptr;
};

bool same_params(TType** a, int na, TType** b, int nb) {
    if (na != nb) return false;
    for (int i = 0; i < na; i++)
        if (!a[i] || !b[i] || !is_same_type(a[i], b[i])) return false;
    return true;
}

void first_pass(Compiler* c, PackDecl* d, SpecLists* L) {
    for (List* l = d->items; l; l = l->next) {
        Node* n = (Node*)l->datum.ptr;
        if (!n) continue;
        set_pos(n);
        switch ((int)nodeTag(n)) {
        case T_ProcDecl: {
            ProcDecl* p = (ProcDecl*)n;
            int np = length(p->params);
            TType** types = (TType**)mc_alloc0(c->mem, (uint32_t)(sizeof(TType*) * (size_t)(np + 1)));
            int i = 0;
            for (List* a = p->params; a; a = a->next, i++) {
                FuncArg* fa = (FuncArg*)a->datum.ptr;
                int32_t m = -1;
                types[i] = fa->type ? compile_typenam(c, fa->type, &m) : nullptr;
            }
            List* t = L->ptypes;
            for (List* q = L->procs; q; q = q->next, t = t->next) {
                ProcDecl* o = (ProcDecl*)q->datum.ptr;
                if (pl_name_eq(o->name, p->name) && same_params((TType**)t->datum.ptr, length(o->params), types, np))
                    lm_raise(3, E_PACK_PROC_DUP, p->name ? p->name : "");
            }
            int32_t rm = -1;
            TType* ret = p->ret ? compile_typenam(c, p->ret, &rm) : nullptr;
            L->procs = lappend(L->procs, p);
            L->ptypes = lappend(L->ptypes, types);
            L->rets = lappend(L->rets, ret);
            L->rmods = lappendi(L->rmods, rm);
            break;
        }
        case T_VarDef: {
            VarDef* v = (VarDef*)n;
            for (List* q = L->vars; q; q = q->next)
                if (pl_name_eq(((VarDef*)q->datum.ptr)->name, v->name)) lm_raise(3, E_PACK_VAR_DUP, v->name);
            L->vars = lappend(L->vars, v);
            break;
        }
        case T_TypeDef: compile_typedef(c, n); break;
        case T_CursorDef: L->cursors = lappend(L->cursors, n); break;
        case T_ExceptionDef: L->exceptions = lappend(L->exceptions, n); break;
        default: break;
        }
    }
    L->types = c->local_types;
}

void start_compiler(Compiler* c, PLPackage* pkg, MemCtx* mem) {
    memset((void*)c, 0, sizeof *c);
    c->mem = mem;
    c->package = pkg;
    pl_cur_compiler = c;
}

int32_t var_addr(PLPackage* pkg, int32_t slot) {
    if (slot >= PACK_VAR_MAX) lm_raise(3, E_PACK_VAR_MAX);
    int32_t a = slot | (pkg->head.obj_id << 12);
    if (pkg->head.is_sys && pkg->head.db_id == 1) a |= PL_SYS_PACKAGE_BIT;
    return a;
}

FParam* make_fparam(MemCtx* mem, FuncArg* fa, TType* type, int32_t typmod) {
    auto* f = (FParam*)mc_alloc0(mem, sizeof(FParam));
    f->name = fa->name ? mc_strdup(mem, fa->name) : nullptr;
    f->type = type ? clone_type(mem, type) : nullptr;
    f->def = fa->def;
    f->len = typmod;
    f->mode = fa->mode ? fa->mode : FPARAM_IN;
    return f;
}

Procedure* new_member(PLPackage* pkg, MemCtx* mem, const char* name, int32_t number) {
    auto* p = (Procedure*)mc_alloc0(mem, sizeof(Procedure));
    p->serial = next_routine_serial();
    p->head.obj_type = OBJ_PROCEDURE;
    p->head.db_id = pkg->head.db_id;
    p->head.schema_id = pkg->head.schema_id;
    p->head.owner_id = pkg->head.owner_id;
    p->head.obj_id = number;
    p->head.is_sys = pkg->head.is_sys;
    p->head.name = mc_strdup(mem, name ? name : "");
    p->head.mem = mem;
    p->package = pkg;
    p->rights = pkg->rights;
    return p;
}

}  // namespace

// The variable list the lookups of a compilation see (VarDecl with package
// addresses), from the package's list.
List* package_var_decls(PLPackage* pkg) {
    List* out = nullptr;
    for (List* l = pkg->vars; l; l = l->next) {
        PackVar* v = (PackVar*)l->datum.ptr;
        VarDecl* d = (VarDecl*)mc_alloc0(curr_mem(), sizeof(VarDecl));
        d->name = v->name;
        d->type = v->type;
        d->typmod = v->typmod;
        d->addr = v->addr;
        d->constant = v->constant;
        d->not_null = v->not_null;
        d->node = v->decl;
        out = lappend(out, d);
    }
    return out;
}

namespace {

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

// Makes the code areas of c and compiles "$INIT": the declaration code of
// the variables listed in inits, then the statements and handlers given.
Procedure* compile_init(Compiler* c, PLPackage* pkg, List* inits, List* stmts, List* handlers) {
    c->code_cap = INIT_WORDS * 4;
    c->code = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)c->code_cap);
    c->const_cap = INIT_WORDS * 4;
    c->consts = (char*)mc_alloc0(curr_mem(), (uint32_t)c->const_cap);
    auto* def = (ProcDef*)newNode((int32_t)sizeof(ProcDef), T_ProcDef);
    def->name = (char*)"$INIT";
    def->stmts = stmts;
    def->handlers = handlers;
    c->pack_init = inits;
    compile_procedure(c, def);
    c->pack_init = nullptr;
    Procedure* init = new_member(pkg, curr_mem(), "$INIT", -1);
    return init;
}

}  // namespace

void set_proc_image(Procedure* p, const Compiler* c, int32_t entry) {
    p->code = c->code;
    p->code_len = c->code_len;
    p->consts = c->consts;
    p->consts_len = c->const_len;
    p->entry = entry;
    p->pos_num = c->pos_count;
    p->positions = c->positions;
    p->var_num = c->varinfo_count;
    p->var_info = c->varinfo;
    // Sites are noted in the order of the code; code taken back at the end
    // took its sites with it.
    int32_t sites = c->site_count;
    while (sites > 0 && c->type_sites[sites - 1].ip >= c->code_len) sites--;
    p->site_num = sites;
    p->type_sites = c->type_sites;
    p->auth_chks = c->requirements;
    p->compiled = 1;
    p->valid = 1;
}

// The declaration code of one package variable: its value made (records
// and collections) and its default stored at its package address.
void compile_pack_vardef(Compiler* c, VarDecl* d) {
    Node* n = d->node;
    if (n && nodeTag(n) == T_CursorDef) {
        compile_pack_cursordef(c, d);
        return;
    }
    if (!n || nodeTag(n) != T_VarDef) {
        set_pos(n);
        add_parse_error(ERR_NO_SUPPORT);
        return;
    }
    if (!d->type) return;
    compile_var_init(c, (VarDef*)n, d);
}

// A package's declarations (header or body) never name a local temporary
// table: 1245 for the first one met. Its "$INIT" and its members answer
// for their own statements (compile_procedure).
static void refuse_local_temps(Compiler* c) {
    if (c->local_temp_tables) add_parse_error(ERR_NOT_USE_LOCAL_TAB, (const char*)c->local_temp_tables->datum.ptr);
    c->local_temp_tables = nullptr;
}

void precompile_pack_spec(PackDecl* decl, PLPackage* pkg) {
    Compiler c;
    Compiler* saved = pl_cur_compiler;
    struct Restore {
        Compiler* c;
        ~Restore() { pl_cur_compiler = c; }
    } restore{saved};
    start_compiler(&c, pkg, pkg ? pkg->head.mem : curr_mem());
    SpecLists L;
    first_pass(&c, decl, &L);
}

bool compile_pack_spec(PLPackage* pkg, const char* text, PackDecl* tree) {
    PackSwitch sw(pkg, pkg->head.mem);
    try {
        if (!tree) {
            if (!text) return false;
            List* stmts = parse_str(text, false, 0);
            Node* first = stmts ? (Node*)stmts->datum.ptr : nullptr;
            if (!first || nodeTag(first) != T_PackDecl) return false;
            tree = (PackDecl*)first;
        }
        int before = count_errors();
        Compiler c;
        start_compiler(&c, pkg, pkg->head.mem);
        SpecLists L;
        first_pass(&c, tree, &L);
        if (count_errors() != before) return false;
        pkg->spec = tree;
        pkg->rights = tree->authid ? tree->authid : 1;
        pkg->types = L.types;
        pkg->vars = nullptr;
        int32_t slot = 0;
        for (List* l = L.vars; l; l = l->next) {
            VarDef* v = (VarDef*)l->datum.ptr;
            auto* pv = (PackVar*)mc_alloc0(pkg->head.mem, sizeof(PackVar));
            pv->name = mc_strdup(pkg->head.mem, v->name);
            pv->typmod = -1;
            pv->type = v->type ? compile_typenam(&c, v->type, &pv->typmod) : nullptr;
            pv->addr = var_addr(pkg, slot++);
            pv->constant = v->constant;
            pv->not_null = v->not_null;
            pv->decl = (Node*)v;
            pkg->vars = mc_lappend(pkg->head.mem, pkg->vars, pv);
        }
        // The header's cursors take the addresses after its variables, in
        // declaration order; a session's instance holds their state.
        for (List* l = L.cursors; l; l = l->next) {
            CursorDef* cd = (CursorDef*)l->datum.ptr;
            for (List* q = pkg->vars; q; q = q->next)
                if (pl_name_eq(((PackVar*)q->datum.ptr)->name, cd->name)) lm_raise(3, E_PACK_VAR_DUP, cd->name);
            auto* pv = (PackVar*)mc_alloc0(pkg->head.mem, sizeof(PackVar));
            pv->name = mc_strdup(pkg->head.mem, cd->name ? cd->name : "");
            pv->typmod = -1;
            pv->addr = var_addr(pkg, slot++);
            pv->decl = (Node*)cd;
            pkg->vars = mc_lappend(pkg->head.mem, pkg->vars, pv);
        }
        refuse_local_temps(&c);
        if (count_errors() != before) return false;
        // What the header names (its variables', formals' and TYPE
        // declarations' types) is required by the package whatever its body.
        pkg->spec_auth_chks = c.requirements;
        pkg->auth_chks = c.requirements;
        pkg->var_num = slot;
        pkg->exceptions = L.exceptions;
        pkg->procs = nullptr;
        int32_t number = 0;
        List* pt = L.ptypes;
        List* rt = L.rets;
        List* rm = L.rmods;
        for (List* l = L.procs; l; l = l->next, pt = pt->next, rt = rt->next, rm = rm->next) {
            ProcDecl* d = (ProcDecl*)l->datum.ptr;
            Procedure* p = new_member(pkg, pkg->head.mem, d->name, number++);
            TType** types = (TType**)pt->datum.ptr;
            int i = 0;
            for (List* a = d->params; a; a = a->next, i++) {
                FuncArg* fa = (FuncArg*)a->datum.ptr;
                p->params = mc_lappend(pkg->head.mem, p->params, make_fparam(pkg->head.mem, fa, types[i], -1));
            }
            if (TType* r = (TType*)rt->datum.ptr) {
                p->ret_type = clone_type(pkg->head.mem, r);
                p->ret_len = rm->datum.ival;
            }
            p->pipelined = d->pipelined;
            if (d->authid) p->rights = d->authid;
            pkg->procs = mc_lappend(pkg->head.mem, pkg->procs, p);
        }
        // Variables get their initial values from "$INIT" even when the
        // package has no body yet.
        pkg->init = nullptr;
        if (pkg->vars) {
            MemCtx* cm = pkg->code_mem;
            cm->clear(cm);
            PackSwitch in_code(pkg, cm);
            Compiler ic;
            start_compiler(&ic, pkg, cm);
            ic.local_types = nullptr;
            for (List* l = pkg->types; l; l = l->next) ic.local_types = lappend(ic.local_types, l->datum.ptr);
            ic.package_vars = package_var_decls(pkg);
            List* inits = nullptr;
            for (List* l = ic.package_vars; l; l = l->next) inits = lappend(inits, l->datum.ptr);
            Procedure* init = compile_init(&ic, pkg, inits, nullptr, nullptr);
            if (count_errors() != before) return false;
            set_proc_image(init, &ic, 0);
            pkg->init = init;
        }
        return true;
    } catch (LMEx1&) {
        return false;
    }
}

bool compile_pack_body(PLPackage* pkg, const char* text, PackBody* tree, bool collect) {
    // No body: the header's state ("$INIT" of its variables) stays.
    if (!tree && (!text || !*text)) return false;
    MemCtx* cm = pkg->code_mem;
    // The previous body's state goes: private members (in the code memory),
    // the members' code, "$INIT" and the private variables.
    drop_package_plans(pkg);
    List* keep = nullptr;
    for (List* l = pkg->procs; l; l = l->next) {
        Procedure* p = (Procedure*)l->datum.ptr;
        if (p->body_only) continue;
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
        keep = mc_lappend(pkg->head.mem, keep, p);
    }
    pkg->procs = keep;
    List* spec_vars = nullptr;
    for (List* l = pkg->vars; l; l = l->next)
        if (!((PackVar*)l->datum.ptr)->is_private) spec_vars = mc_lappend(pkg->head.mem, spec_vars, l->datum.ptr);
    pkg->vars = spec_vars;
    pkg->var_num = length(spec_vars);
    pkg->init = nullptr;
    pkg->auth_chks = pkg->spec_auth_chks;
    cm->clear(cm);

    PackSwitch sw(pkg, cm);
    int before = count_errors();
    bool ok = true;
    try {
        if (!tree) {
            if (!text || !*text) return false;
            List* stmts = parse_str(text, false, 0);
            Node* first = stmts ? (Node*)stmts->datum.ptr : nullptr;
            if (!first || nodeTag(first) != T_PackBody) return false;
            tree = (PackBody*)first;
        }
        Compiler c;
        start_compiler(&c, pkg, cm);
        for (List* l = pkg->spec_auth_chks; l; l = l->next) c.requirements = mc_lappend(cm, c.requirements, l->datum.ptr);
        for (List* l = pkg->types; l; l = l->next) c.local_types = lappend(c.local_types, l->datum.ptr);
        for (List* l = pkg->exceptions; l; l = l->next) compile_exception_def(&c, (Node*)l->datum.ptr);
        // The body's declarations: types and exceptions first, then the
        // private variables' addresses after the header's.
        List* priv = nullptr;
        int32_t slot = pkg->var_num;
        for (List* l = tree->decls; l; l = l->next) {
            Node* n = (Node*)l->datum.ptr;
            if (!n) continue;
            set_pos(n);
            switch ((int)nodeTag(n)) {
            case T_TypeDef: compile_typedef(&c, n); break;
            case T_ExceptionDef: compile_exception_def(&c, n); break;
            case T_VarDef:
            case T_CursorDef: {
                const char* name = nodeTag(n) == T_VarDef ? ((VarDef*)n)->name : ((CursorDef*)n)->name;
                for (List* q = pkg->vars; q; q = q->next)
                    if (pl_name_eq(((PackVar*)q->datum.ptr)->name, name)) lm_raise(3, E_PACK_VAR_DUP, name);
                auto* pv = (PackVar*)mc_alloc0(cm, sizeof(PackVar));
                pv->name = mc_strdup(cm, name ? name : "");
                pv->typmod = -1;
                if (nodeTag(n) == T_VarDef) {
                    VarDef* v = (VarDef*)n;
                    pv->type = v->type ? compile_typenam(&c, v->type, &pv->typmod) : nullptr;
                    pv->constant = v->constant;
                    pv->not_null = v->not_null;
                }
                pv->addr = var_addr(pkg, slot++);
                pv->is_private = 1;
                pv->decl = n;
                pkg->vars = mc_lappend(pkg->head.mem, pkg->vars, pv);
                priv = lappend(priv, pv);
                break;
            }
            default: break;
            }
        }
        pkg->var_num = slot;
        // The body's own declarations answer as a routine's statements do:
        // a package serves every session, where a local temporary table's
        // name means another table or none.
        refuse_local_temps(&c);
        c.package_vars = package_var_decls(pkg);
        // "$INIT" at entry 0, when there is anything to initialise.
        Procedure* init = nullptr;
        bool init_failed = false;
        if (tree->inits || tree->handlers || pkg->vars) {
            List* inits = nullptr;
            for (List* l = c.package_vars; l; l = l->next) inits = lappend(inits, l->datum.ptr);
            int errs = count_errors();
            init = compile_init(&c, pkg, inits, tree->inits, tree->handlers);
            init_failed = count_errors() != errs;
        } else {
            c.code_cap = INIT_WORDS * 4;
            c.code = (int32_t*)mc_alloc0(cm, (uint32_t)c.code_cap);
            c.const_cap = INIT_WORDS * 4;
            c.consts = (char*)mc_alloc0(cm, (uint32_t)c.const_cap);
            // Index 0 is never a routine's entry.
            emit1(&c, OP_END_CODE_SEGMENT);
        }
        if (count_errors() != before) ok = false;
        int32_t number = length(pkg->procs);
        List* done = nullptr;  // Procedure, compiled in this pass
        for (List* l = tree->procs; l; l = l->next) {
            ProcDef* def = (ProcDef*)l->datum.ptr;
            int errs = count_errors();
            try {
                compile_procedure(&c, def);
            } catch (LMEx1&) {
                if (!collect) throw;
                clear_thd_error();
                ok = false;
                continue;
            }
            if (count_errors() != errs) {
                ok = false;
                continue;
            }
            ProcInfo* pi = proc_info(&c, def);
            int nf = length(pi->formals);
            TType** types = (TType**)mc_alloc0(cm, (uint32_t)(sizeof(TType*) * (size_t)(nf + 1)));
            int i = 0;
            for (List* f = pi->formals; f; f = f->next, i++) types[i] = ((VarDecl*)f->datum.ptr)->type;
            Procedure* member = nullptr;
            for (List* m = pkg->procs; m && !member; m = m->next) {
                Procedure* p = (Procedure*)m->datum.ptr;
                if (p->compiled || p->pipelined != def->pipelined || !pl_name_eq(p->head.name, def->name)) continue;
                if (length(p->params) != nf) continue;
                bool same = true;
                int k = 0;
                for (List* f = p->params; f && same; f = f->next, k++)
                    same = ((FParam*)f->datum.ptr)->type && types[k] && is_same_type(((FParam*)f->datum.ptr)->type, types[k]);
                if (same) member = p;
            }
            if (!member) {
                member = new_member(pkg, cm, def->name, number++);
                member->body_only = 1;
                member->pipelined = def->pipelined;
                if (def->authid) member->rights = def->authid;
                i = 0;
                for (List* a = def->params; a; a = a->next, i++) {
                    VarDecl* f = (VarDecl*)nth(i, pi->formals);
                    member->params = mc_lappend(cm, member->params, make_fparam(cm, (FuncArg*)a->datum.ptr, types[i],
                                                                                f ? f->typmod : -1));
                }
                if (pi->ret) {
                    member->ret_type = clone_type(cm, pi->ret);
                    member->ret_len = pi->ret_typmod;
                }
                pkg->procs = mc_lappend(pkg->head.mem, pkg->procs, member);
            } else if (def->authid) {
                member->rights = def->authid;
            }
            member->entry = pi->entry;
            member->compiled = 1;
            done = lappend(done, member);
        }
        if (c.pos_count >= 2) sort_positions(c.positions, c.pos_count);
        // The areas are final now: point every routine into them.
        if (init) {
            set_proc_image(init, &c, 0);
            // Initialisation code with compile errors (a body stored under
            // FORCE) is never run: a reference to the package's variables
            // meets 870 for "$INIT" instead of running what was emitted.
            if (init_failed) init->valid = 0;
            pkg->init = init;
        }
        for (List* l = done; l; l = l->next) {
            Procedure* p = (Procedure*)l->datum.ptr;
            set_proc_image(p, &c, p->entry);
        }
        pkg->auth_chks = c.requirements;
        if (count_errors() != before) ok = false;
        // Private members are listed after the header's; a body-only member
        // that did not compile is no member at all.
        (void)priv;
        return ok;
    } catch (LMEx1&) {
        if (!collect) throw;
        clear_thd_error();
        return false;
    }
}

TType* pack_var_type(PLPackage* pkg, const char* name, int32_t* addr, int32_t* typmod, bool* constant) {
    PackVar* found = nullptr;
    for (List* l = pkg ? pkg->vars : nullptr; l; l = l->next) {
        PackVar* v = (PackVar*)l->datum.ptr;
        if (pl_name_eq(v->name, name)) found = v;
    }
    if (!found) return nullptr;
    *addr = found->addr;
    *typmod = found->typmod;
    *constant = found->constant;
    return found->type;
}

// ---- names of package members in code ----------------------------------------------

namespace {

bool ascii_ieq(const char* a, const char* b) {
    if (!a || !b) return false;
    return strcasecmp(a, b) == 0;
}

Node* arg_value_of(Node* a) { return a && nodeTag(a) == T_RParam ? ((RParam*)a)->value : a; }

// The member of pkg for a call with args (raw arguments): each argument's
// type is probed, and the catalog's choice among the overloads applies.
Procedure* choose_member(Compiler* c, PLPackage* pkg, const char* name, List* args) {
    Procedure* (*choose)(PLPackage*, const char*, List*) = get_pack_member_proc;
    if (!choose || !pkg) return nullptr;
    List* actuals = nullptr;
    for (List* l = args; l; l = l->next) {
        Node* a = (Node*)l->datum.ptr;
        auto* r = (RParam*)newNode((int32_t)sizeof(RParam), T_RParam);
        r->name = a && nodeTag(a) == T_RParam ? ((RParam*)a)->name : nullptr;
        r->value = arg_value_of(a);
        DType d = probe_type(c, r->value);
        r->vtype = d.type;
        r->vlen = d.typmod;
        actuals = lappend(actuals, r);
    }
    return choose(pkg, name, actuals);
}

// The package a dotted name starts with and the component after it.
PLPackage* name_package(Compiler* c, Ident* id, Ident** member) {
    if (id->kind != IDENT_NAME || !id->name) return nullptr;
    if (c->package && ascii_ieq(id->name, c->package->head.name)) {
        *member = id->next;
        return c->package;
    }
    PLPackage* (*open)(int, int, const char*, LockT) = open_package;
    if (!open) return nullptr;
    Thd* t = curr_thd();
    if (PLPackage* p = open(t->db_id, 0, id->name, LOCK_S)) {
        *member = id->next;
        return p;
    }
    Ident* second = id->next;
    if (!second || second->kind != IDENT_NAME || !second->name || !second->next) return nullptr;
    int32_t schema = get_schema_id(t->db_id, id->name);
    if (schema <= 0) return nullptr;
    PLPackage* p = open(t->db_id, schema, second->name, LOCK_S);
    if (p) *member = second->next;
    return p;
}

}  // namespace

bool compile_own_member_call(Compiler* c, const char* name, List* args, DType* out) {
    Procedure* p = choose_member(c, c->package, name, args);
    if (!p) return false;
    *out = compile_member_call(c, p, args, false);
    return true;
}

bool compile_pack_ident(Compiler* c, Ident* id, DType* out) {
    Ident* member = nullptr;
    PLPackage* pkg = name_package(c, id, &member);
    if (!pkg) return false;
    *out = no_type();
    if (!member || member->kind != IDENT_NAME || !member->name) {
        add_parse_error(EXPR_ERR, strof((Node*)id));
        return true;
    }
    bool own = pkg == c->package;
    Ident* call = member->next && member->next->kind == IDENT_CALL ? member->next : nullptr;
    List* args = call ? call->args : nullptr;
    if (Procedure* p = choose_member(c, pkg, member->name, args)) {
        if (p->body_only && !own) {
            add_parse_error(925, member->name);
            return true;
        }
        DType d = compile_member_call(c, p, args, !own);
        Ident* rest = call ? call->next : member->next;
        if (!rest || !d.type) {
            *out = d;
        } else if (is_composite(d.type)) {
            *out = compile_member(c, d, rest);
        } else {
            add_parse_error(EXPR_ERR, strof((Node*)id));
        }
        return true;
    }
    int32_t addr = 0, typmod = -1;
    bool constant = false;
    // A package variable holding a collection may be subscripted at once
    // (pkg.v(i)); its name is then no member function's.
    TType* t = pack_var_type(pkg, member->name, &addr, &typmod, &constant);
    if (!t && call) {
        // pkg.t(values): a record or collection type of the package's header.
        for (List* l = pkg->types; l; l = l->next) {
            auto* pt = (TType*)l->datum.ptr;
            if (!pt || !pt->name || !pl_name_eq(pt->name, member->name)) continue;
            if (!own && !pkg->head.is_sys && !c->probe_only)
                add_depend_item(c, pkg->head.schema_id, pkg->head.owner_id, pkg->head.obj_id, 18, 4);
            DType d;
            if (!compile_type_constructor(c, pt, call->args, &d)) break;
            *out = d.type && call->next ? compile_member(c, d, call->next) : d;
            return true;
        }
    }
    if (!t || (call && !is_composite(t))) {
        add_parse_error(635, pkg->head.name ? pkg->head.name : "", member->name);
        return true;
    }
    emit2(c, OP_LOAD_VAR, addr);
    DType d = dtype_of(t, typmod);
    if (!member->next) {
        *out = d;
    } else if (is_composite(t)) {
        *out = compile_member(c, d, member->next);
    } else {
        add_parse_error(EXPR_ERR, strof((Node*)id));
    }
    return true;
}

bool pack_path_root(Compiler* c, Ident* id, VarRef* root, Ident** rest) {
    Ident* member = nullptr;
    PLPackage* pkg = name_package(c, id, &member);
    if (!pkg || !member || member->kind != IDENT_NAME || !member->name || !member->next) return false;
    int32_t addr = 0, typmod = -1;
    bool constant = false;
    TType* t = pack_var_type(pkg, member->name, &addr, &typmod, &constant);
    if (!t || !is_composite(t)) return false;
    *root = VarRef{};
    root->found = 1;
    root->addr = addr;
    root->type = t;
    root->typmod = typmod;
    root->read_only = constant;
    *rest = member->next;
    return true;
}

VarRef pack_lvar(Compiler* c, Ident* id) {
    VarRef r{};
    Ident* member = nullptr;
    PLPackage* pkg = name_package(c, id, &member);
    if (!pkg || !member || member->kind != IDENT_NAME || !member->name || member->next) return r;
    int32_t addr = 0, typmod = -1;
    bool constant = false;
    TType* t = pack_var_type(pkg, member->name, &addr, &typmod, &constant);
    if (!t) return r;
    r.found = 1;
    r.addr = addr;
    r.type = t;
    r.typmod = typmod;
    r.read_only = constant;
    return r;
}

namespace {

// pkg.x or schema.pkg.x split: the package (the one being compiled when
// named so) and the last part; null when the name is no package's.
PLPackage* dotted_package(Compiler* c, const char* name, const char** last) {
    const char* dot = strrchr(name, '.');
    if (!dot) return nullptr;
    *last = dot + 1;
    std::string head(name, (size_t)(dot - name));
    std::string schema;
    size_t d2 = head.rfind('.');
    std::string pack = d2 == std::string::npos ? head : head.substr(d2 + 1);
    if (d2 != std::string::npos) schema = head.substr(0, d2);
    if (schema.find('.') != std::string::npos) lm_raise(3, OBJ_NAME_ERR, name);
    for (const std::string* part : {&schema, &pack})
        if (part->size() >= 128) lm_raise(3, NAME_TOO_LONG, 128);
    if (strlen(*last) >= 128) lm_raise(3, NAME_TOO_LONG, 128);
    Thd* t = curr_thd();
    int32_t sid = 0;
    if (!schema.empty()) {
        sid = get_schema_id(t->db_id, schema.c_str());
        if (sid <= 0) return nullptr;
    }
    if (c && c->package && ascii_ieq(pack.c_str(), c->package->head.name) &&
        (sid == 0 ? c->package->head.schema_id == t->schema_id : sid == c->package->head.schema_id))
        return c->package;
    PLPackage* (*open)(int, int, const char*, LockT) = open_package;
    return open ? open(t->db_id, sid, pack.c_str(), LOCK_S) : nullptr;
}

}  // namespace

PLPackage* package_of_member(Compiler* c, const char* name, const char** member) {
    if (!name) return nullptr;
    if (!strchr(name, '.')) {
        *member = name;
        return c->package;
    }
    return dotted_package(c, name, member);
}

int32_t pack_except_id(Compiler* c, const char* name) {
    const char* last = nullptr;
    PLPackage* pkg = dotted_package(c, name, &last);
    if (!pkg) return -1;
    // The numbering of the package's own compilation: declared order, an
    // explicit code kept, else one more than the largest so far.
    int32_t top = 50000;
    for (List* l = pkg->exceptions; l; l = l->next) {
        auto* d = (ExceptionDef*)l->datum.ptr;
        int32_t id = d->errcode > 0 ? d->errcode : top + 1;
        if (id > top) top = id;
        if (pl_name_eq(d->name, last)) {
            if (pkg != c->package && !pkg->head.is_sys && !c->probe_only)
                add_depend_item(c, pkg->head.schema_id, pkg->head.owner_id, pkg->head.obj_id, 18, 4);
            return id;
        }
    }
    return -1;
}

TType* pack_member_type(Compiler* c, const char* name) {
    const char* last = nullptr;
    PLPackage* pkg = dotted_package(c, name, &last);
    if (!pkg) return nullptr;
    for (List* l = pkg->types; l; l = l->next) {
        TType* t = (TType*)l->datum.ptr;
        if (t && t->name && pl_name_eq(t->name, last)) {
            if (pkg != c->package && !pkg->head.is_sys && !c->probe_only)
                add_depend_item(c, pkg->head.schema_id, pkg->head.owner_id, pkg->head.obj_id, 18, 4);
            return t;
        }
    }
    return nullptr;
}

// A type of the catalog that the unit being compiled uses: a requirement
// (and so a dependency) on it.
void add_udt_depend_item(Compiler* compiler, TType* type, int action) {
    if (!compiler || !type || compiler->probe_only) return;
    int32_t id = 0, owner = 0, schema = 0;
    if (type->tag == 14 && type->type_id == TYPE_VARRAY) {
        auto* v = (TVarray*)type;
        id = v->udt_id, owner = v->udt_owner, schema = v->schema_id;
    } else if (type->tag == 13 && type->type_id == TYPE_NESTED_TAB) {
        auto* t = (TTable*)type;
        id = t->udt_id, owner = t->udt_owner, schema = t->schema_id;
    } else if (type->tag == 11 && type->type_id == TYPE_OBJECT) {
        auto* t = (TObject*)type;
        // The type whose body is being compiled is no requirement of it.
        if (compiler->object_type && compiler->object_type->udt_id == t->udt_id) return;
        id = t->udt_id, owner = t->udt_owner, schema = t->schema_id;
    }
    if (id <= 0) return;
    add_depend_item(compiler, schema, owner, id, OBJ_UDT, action);
}

CompileAs::CompileAs(int32_t db_id, int32_t schema_id, int32_t owner, MemCtx* m)
    : t(curr_thd()), db(t->db_id), schema(t->schema_id), user(t->user_id), cs(t->charset), mem(t->curr_mem),
      comp(pl_cur_compiler), mode(t->pl_mode), analyse(t->analyse_mode), params(t->params), param_num(t->param_num),
      placeholder(t->placeholder_no) {
    if (db_id != db || !t->charset) bind_thd_db(db_id);
    t->schema_id = schema_id;
    t->user_id = owner;
    t->curr_mem = m;
    t->params = nullptr;
    t->param_num = 0;
    t->placeholder_no = 0;
    t->pl_mode = 1;
    t->analyse_mode = 1;
}

CompileAs::~CompileAs() {
    t->db_id = db;
    t->schema_id = schema;
    t->user_id = user;
    t->charset = (CharSet*)cs;
    t->curr_mem = mem;
    pl_cur_compiler = comp;
    t->pl_mode = mode;
    t->analyse_mode = analyse;
    t->params = params;
    t->param_num = param_num;
    t->placeholder_no = placeholder;
}
