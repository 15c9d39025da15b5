// Calls that are no built-in: the actual parameters of a call (positional
// or named) and their binding to a routine's formal parameters; calls of
// stored functions, of package members and of object-type methods; the
// constructors of object and collection types; member access on typed
// values (attributes, fields, elements, methods); and the formal parameter
// records of routine definitions.
//
// Routines, packages and methods come from the code-object catalog
// (catalog/routine.h). Where it is absent a name answers nothing here and
// the caller goes on with the next reading or reports the name.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>
#include <string>

#include "catalog/auth.h"
#include "catalog/routine.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "procedural/compiler.h"
#include "procedural/pl_objects.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse_int.h"
#include "catalog/registry.h"
#include "sql/analyse_names.h"
#include "sql/auth_chk.h"
#include "sql/node_copy.h"
#include "sql/node_print.h"
#include "transaction/lock_mode.h"
#include "types/core/seams.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"

namespace {

constexpr int32_t E_PARAM_TYPE = 545, E_PARAM_COUNT = 548, E_NO_PACK_MEMBER = 635,
                  E_MEMBER = 636, E_CONS_ARG_TYPE = 639, E_CONS_ARG_NUM = 640, E_TYPE_TEMPLATE = 674,
                  E_PACK_PRIVATE = 925, E_BIND_MIX = 1076, E_PARAM_UNSET = 1077, E_NOT_FUNC = 1078,
                  E_PARAM_FAIL = 1079, E_SUBSCRIPT_NAMED = 1080, E_NO_OBJECT = 1081;
// The right a compiled unit needs on a type it calls (execute).
constexpr int UDT_EXECUTE = 4;
constexpr int32_t ALL_MEMBER_KINDS = MEMBER_CONSTRUCTOR | MEMBER_STATIC | MEMBER_FUNC;

bool is_named(Node* raw) { return raw && nodeTag(raw) == T_RParam && ((RParam*)raw)->name; }

Ident* call_part(Ident* p) { return p && p->kind == IDENT_CALL ? p : nullptr; }

// The analysed value of an actual: an RParam's value (analysed now when
// missing) or the raw expression itself.
Expr* actual_value(Query* q, Node* actual) {
    if (nodeTag(actual) != T_RParam) return parse_expr(q, actual);
    auto* p = (RParam*)actual;
    if (!p->expr) {
        p->expr = parse_expr(q, p->value);
        if (p->expr) {
            p->vtype = p->expr->type;
            p->vlen = p->expr->len;
        }
    }
    return p->expr;
}

// A value cast to a constructor's attribute or element type; 639 naming
// the type when it does not convert.
Expr* cast_cons_arg(Query* q, Expr* e, TType* type, TType* cons_type) {
    try {
        return cast_expr(q, e, type, -1);
    } catch (LMEx1&) {
        clear_thd_error();
        lm_raise(3, E_CONS_ARG_TYPE, cons_type->name ? cons_type->name : "");
        throw;
    }
}

ExprObjCons* new_constructor(TType* type, Procedure* ctor, List* args) {
    auto* c = (ExprObjCons*)newNode(sizeof(ExprObjCons), T_ExprObjCons);
    c->type = type;
    c->len = -1;
    c->name = (char*)type->name;
    c->argc = length(args);
    c->args = args;
    c->ctor = ctor;
    c->ctor_flag = 1;
    return c;
}

// A routine usable in an expression at this clause: a table function only
// in FROM, and a procedure never.
void check_callable(Query* q, Procedure* p, bool pipelined_check) {
    if (pipelined_check && p->pipelined && q->stage != STAGE_FROM) lm_raise(3, E_UNSUPPORTED);
    if (!p->ret_type) lm_raise(3, E_NOT_FUNC, p->head.name ? p->head.name : "");
}

// The call of a method on base (null for a static method).
Expr* method_call_expr(Query* q, Procedure* m, Expr* base, List* actuals) {
    List* args = parse_proc_params(q, m, actuals);
    if (base) args = lcons(base, args);
    auto* f = (ExprFunc*)newNode(sizeof(ExprFunc), T_ExprFunc);
    f->type = m->ret_type;
    f->len = m->ret_len;
    f->name = m->head.name;
    f->fname = m->head.name;
    f->argc = length(args);
    f->args = args;
    f->callee = m;
    f->call_kind = CALL_ROUTINE;
    set_call_rights(q, &f->rights);
    q->shared_exprs = lappend(q->shared_exprs, f);
    q->serial_only = 1;
    return f;
}

// The remaining parts of a name applied to the result of a call; 636 with
// their text when they give no typed value.
Expr* call_members(Query* q, Expr* e, Ident* rest) {
    if (!rest) return e;
    Expr* m = parse_member(q, e, rest, e->type, false);
    if (!m || !m->type) lm_raise(3, E_MEMBER, raw_text((Node*)rest));
    return m;
}

// The one subscript of a collection element: analysed, an RParam written
// with a name refused (1080); null when the part holds another count.
Expr* one_subscript(Query* q, Ident* call) {
    if (length(call->args) != 1) return nullptr;
    auto* raw = (Node*)call->args->datum.ptr;
    if (nodeTag(raw) == T_RParam) {
        auto* p = (RParam*)raw;
        if (p->name) lm_raise(3, E_SUBSCRIPT_NAMED, raw_text(p->value));
        raw = p->value;
    }
    return parse_expr(q, raw);
}

Expr* new_member(NodeTag tag, Expr* base, TType* type, int32_t len, int32_t index, bool flag) {
    auto* m = (ExprMember*)newNode(sizeof(ExprMember), tag);
    m->type = type;
    m->len = len;
    m->base = base;
    m->index = index;
    m->flag = flag;
    return m;
}

Expr* new_elem(NodeTag tag, Expr* base, TType* type, Expr* subscript, bool flag) {
    auto* m = (ExprElem*)newNode(sizeof(ExprElem), tag);
    m->type = type;
    m->len = -1;
    m->base = base;
    m->subscript = subscript;
    m->flag = flag;
    return m;
}

// "name(desc, ...)" of a member call for error 635: a named actual by its
// name, a positional one by its type's name.
std::string member_desc(const char* name, List* actuals) {
    std::string s = std::string(name ? name : "") + "(";
    for (List* c = actuals; c; c = c->next) {
        auto* p = (RParam*)c->datum.ptr;
        if (c != actuals) s += ",";
        if (p->name) s += p->name;
        else if (p->vtype && p->vtype->name) s += p->vtype->name;
    }
    return s + ")";
}

// The compiler running on the thread, or null.
Compiler* running_compiler() {
    Compiler* (*get)() = curr_compiler;
    return get ? get() : nullptr;
}

// A user-defined type a call names (its constructors, its methods): a
// dependency of the unit being compiled (execute right, checked when the
// unit runs), when a compilation runs; otherwise the statement's user needs
// EXECUTE on the type now (168), since its methods run the owner's code.
// In a view's text the view's owner needs it, now, whether or not a
// compilation runs: the unit reading the view needs only the view.
// Also a dependency of a prepared statement, whose plan holds the type's
// descriptor: a statement planned before the type was dropped or replaced
// is analysed again, and one whose type is gone is refused rather than run.
void record_udt_use(Query* q, TType* type) {
    Compiler* comp = running_compiler();
    bool in_view = false;
    int32_t user = call_rights_user(q, &in_view);
    void (*record)(Compiler*, TType*, int) = add_udt_depend_item;
    if (comp && record) record(comp, type, in_view ? AUTH_DEPEND : UDT_EXECUTE);
    int32_t id = 0, db = 0, schema = 0, owner = 0;
    if (type->type_id == TYPE_OBJECT) {
        auto* t = (TObject*)type;
        id = t->udt_id, db = t->udt_db, schema = t->schema_id, owner = t->udt_owner;
    } else if (type->type_id == TYPE_VARRAY) {
        auto* t = (TVarray*)type;
        id = t->udt_id, db = t->udt_db, schema = t->schema_id, owner = t->udt_owner;
    } else if (type->type_id == TYPE_NESTED_TAB) {
        auto* t = (TTable*)type;
        id = t->udt_id, db = t->udt_db, schema = t->schema_id, owner = t->udt_owner;
    }
    if (id <= 0) return;
    Thd* t = curr_thd();
    if (!db) db = t->db_id;
    if ((!comp || in_view) && (!sys_check_auth || !sys_check_auth(db, user, id, schema, owner, OBJ_UDT, UDT_EXECUTE)))
        lm_raise(3, ERR_NO_AUTH);
    parse_collect_prepare_dep_obj(q, db, id, false);
}

// The function of the statement's WITH FUNCTION clause of that name.
Procedure* with_function(Query* q, const char* name) {
    for (Query* b = q; b; b = b->parent)
        if (b->with_function && b->with_function->head.name && name_eq(b->with_function->head.name, name))
            return b->with_function;
    return nullptr;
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

List* parse_proc_params(Query* q, Procedure* proc, List* actuals) {
    const char* pname = proc->head.name ? proc->head.name : "";
    List* values = nullptr;
    if (actuals && !is_named((Node*)actuals->datum.ptr)) {
        List* a = actuals;
        for (List* c = proc->params; c; c = c->next) {
            auto* f = (FParam*)c->datum.ptr;
            if (!f->type) lm_raise(3, E_PARAM_TYPE, f->name ? f->name : "");
            Expr* v;
            if (!a) {
                if (!f->def) lm_raise(3, E_PARAM_COUNT);
                v = parse_expr(q, f->def);
            } else {
                auto* raw = (Node*)a->datum.ptr;
                if (is_named(raw)) lm_raise(3, E_BIND_MIX, pname);
                v = actual_value(q, raw);
                a = a->next;
            }
            values = lappend(values, v);
        }
        if (a) lm_raise(3, E_PARAM_COUNT);
    } else {
        for (List* c = proc->params; c; c = c->next) {
            auto* f = (FParam*)c->datum.ptr;
            RParam* match = nullptr;
            for (List* a = actuals; a; a = a->next) {
                auto* raw = (Node*)a->datum.ptr;
                if (!is_named(raw)) lm_raise(3, E_BIND_MIX, pname);
                if (f->name && name_eq(((RParam*)raw)->name, f->name)) match = (RParam*)raw;
            }
            Expr* v = nullptr;
            if (match) v = actual_value(q, (Node*)match);
            else if (f->def) v = parse_expr(q, f->def);
            else lm_raise(3, E_PARAM_UNSET, pname, f->name ? f->name : "");
            values = lappend(values, v);
        }
    }
    // Each value takes its formal's type and length.
    List* c = proc->params;
    for (List* v = values; v; v = v->next, c = c->next) {
        auto* f = (FParam*)c->datum.ptr;
        auto* e = (Expr*)v->datum.ptr;
        const char* fname = f->name ? f->name : "";
        if (!f->type || !e) lm_raise(3, E_PARAM_TYPE, fname);
        if (trim_arg_tail_blank && e->type && e->type->type_id == TYPE_CHAR && f->type->type_id == TYPE_CHAR)
            e = make_expr_cast(e, SysTypeChar, -1);
        try {
            v->datum.ptr = cast_expr(q, e, f->type, f->len);
        } catch (LMEx1&) {
            clear_thd_error();
            lm_raise(3, E_PARAM_TYPE, fname);
        }
    }
    return values;
}

Expr* make_proc_call_expr(Query* q, Procedure* proc, List* actuals) {
    auto* f = (ExprFunc*)newNode(sizeof(ExprFunc), T_ExprFunc);
    f->type = proc->ret_type;
    f->len = proc->ret_len;
    f->name = proc->head.name;
    f->fname = proc->head.name;
    f->args = parse_proc_params(q, proc, actuals);
    f->argc = length(f->args);
    f->callee = proc;
    f->call_kind = CALL_ROUTINE;
    set_call_rights(q, &f->rights);
    // An equal call of the block is one node, as a built-in call is: the
    // select-list item f(v) is the group key GROUP BY f(v) names.
    for (List* c = q->shared_exprs; c; c = c->next) {
        auto* x = (ExprFunc*)c->datum.ptr;
        if (x->tag == T_ExprFunc && x->call_kind == CALL_ROUTINE && x->callee == proc && x->argc == f->argc &&
            x->rights.user == f->rights.user && x->rights.schema == f->rights.schema && list_equiv(x->args, f->args))
            return x;
    }
    q->shared_exprs = lappend(q->shared_exprs, f);
    q->serial_only = 1;
    return f;
}

Expr* make_object_constructor(Query* q, TObject* type, Procedure* ctor, List* actuals) {
    if (ctor) {
        ExprObjCons* c = new_constructor(type, ctor, parse_proc_params(q, ctor, actuals));
        set_call_rights(q, &c->rights);
        return c;
    }
    List* args = nullptr;
    int32_t i = 0;
    for (List* c = actuals; c; c = c->next, i++) {
        Expr* e = actual_value(q, (Node*)c->datum.ptr);
        if (!e || i >= type->attr_num) lm_raise(3, E_CONS_ARG_TYPE, type->name ? type->name : "");
        args = lappend(args, cast_cons_arg(q, e, type->attrs[i].type, type));
    }
    return new_constructor(type, nullptr, args);
}

Expr* parse_proc_call(Query* q, int32_t db, int32_t schema, Ident* name) {
    if (!name || !name->name) return nullptr;
    Ident* call = call_part(name->next);
    List* actuals = call ? call->args : nullptr;
    Ident* rest = call ? call->next : name->next;
    Procedure* (*open)(int, int, const char*, LockT) = open_procedure;
    // A routine reached through synonyms depends on them as well.
    SynonymTrail trail;
    if (Procedure* p = open ? open(db, schema, name->name, LOCK_S) : nullptr) {
        check_callable(q, p, true);
        // EXECUTE on the routine, now (the view owner's in a view's text);
        // stored code and prepared statements record it as a requirement
        // (collect_access_auth) and check again.
        if (!sys_check_auth || !sys_check_auth(p->head.db_id, call_rights_user(q), p->head.obj_id,
                                               p->head.schema_id, p->head.owner_id, OBJ_PROCEDURE, 4))
            lm_raise(3, ERR_NO_AUTH);
        Expr* e = call_members(q, make_proc_call_expr(q, p, actuals), rest);
        parse_collect_prepare_dep_obj(q, p->head.db_id, p->head.obj_id, false);
        parse_collect_prepare_dep_trail(q, db, trail);
        return e;
    }
    if (Procedure* p = schema > 0 ? nullptr : with_function(q, name->name)) {
        check_callable(q, p, false);
        if (rest) return nullptr;
        return make_proc_call_expr(q, p, actuals);
    }
    return nullptr;
}

Expr* parse_pack_call(Query* q, int32_t db, int32_t schema, Ident* name) {
    if (!name || !name->name) return nullptr;
    Thd* t = curr_thd();
    PLPackage* pack = nullptr;
    Ident* member = nullptr;
    bool by_package_name = false;
    PLPackage* (*open)(int, int, const char*, LockT) = open_package;
    SynonymTrail trail;
    if (name->next && !call_part(name->next) && open && (pack = open(db, schema, name->name, LOCK_S))) {
        member = name->next;
        by_package_name = true;
    } else {
        // Inside a package being compiled its members are named bare, and
        // so they are in the statements of its routines when those are
        // planned as they run (the package of the code that runs them).
        Compiler* comp = running_compiler();
        pack = comp ? comp->package : nullptr;
        bool same_schema = false;
        if (pack) {
            same_schema = schema > 0 ? schema == pack->head.schema_id : pack->head.schema_id == t->schema_id;
        } else if (t->pl_mode == 2 && t->pl_exec.proc) {
            pack = t->pl_exec.proc->package;
            same_schema = pack && (schema <= 0 || schema == pack->head.schema_id);
        }
        if (!pack || !same_schema) return nullptr;
        member = name;
    }
    if (!member->name) return nullptr;
    Ident* call = call_part(member->next);
    List* actuals = call ? parse_rparams(q, call->args) : nullptr;
    Procedure* (*choose)(PLPackage*, const char*, List*) = get_pack_member_proc;
    Procedure* p = choose ? choose(pack, member->name, actuals) : nullptr;
    if (!p) {
        set_error(3, E_NO_PACK_MEMBER, pack->head.name ? pack->head.name : "", member_desc(member->name, actuals).c_str());
        return nullptr;
    }
    if (p->pipelined && q->stage != STAGE_FROM) lm_raise(3, E_UNSUPPORTED);
    if (p->body_only && by_package_name) lm_raise(3, E_PACK_PRIVATE, member->name);
    check_callable(q, p, false);
    // A member reached through its package's name needs EXECUTE on the
    // package, now; stored code and prepared statements record it as a
    // requirement and check again. A package's own body names its members
    // bare and needs nothing; system packages are open to every user, as
    // their calls from blocks are. In a view's text the view's owner needs
    // the right.
    if (by_package_name && !pack->head.is_sys &&
        (!sys_check_auth || !sys_check_auth(pack->head.db_id, call_rights_user(q), pack->head.obj_id,
                                            pack->head.schema_id, pack->head.owner_id, OBJ_PACKAGE, 4)))
        lm_raise(3, ERR_NO_AUTH);
    Expr* e = call_members(q, make_proc_call_expr(q, p, actuals), call ? call->next : member->next);
    parse_collect_prepare_dep_obj(q, pack->head.db_id, pack->head.obj_id, false);
    // A package reached through synonyms depends on them as well.
    parse_collect_prepare_dep_trail(q, db, trail);
    return e;
}

Expr* parse_udt_call(Query* q, int32_t db, int32_t schema, Ident* name) {
    if (!name || !name->name) return nullptr;
    TType* (*by_name)(int, int, const char*, LockT) = get_udt;
    TType* type = by_name ? by_name(db, schema > 0 ? schema : -1, name->name, LOCK_S) : nullptr;
    // A method body names its own type's members bare.
    bool own_type = false;
    if (!type) {
        Compiler* comp = running_compiler();
        type = comp ? comp->object_type : nullptr;
        if (!type) return nullptr;
        own_type = true;
    }
    if (!own_type && (type->type_id == TYPE_VARRAY || type->type_id == TYPE_NESTED_TAB)) {
        Ident* call = call_part(name->next);
        if (!call) {
            // The type name alone is no value; its members need an object.
            Expr* m = name->next ? parse_member(q, nullptr, name->next, type, false) : nullptr;
            if (!m || !m->type) lm_raise(3, E_MEMBER, raw_text((Node*)name));
            record_udt_use(q, type);
            return m;
        }
        if (call->next) lm_raise(3, E_MEMBER, raw_text((Node*)name));
        TType* elem = type->type_id == TYPE_VARRAY ? ((TVarray*)type)->elem : ((TTable*)type)->elem;
        List* actuals = parse_rparams(q, call->args);
        if (type->type_id == TYPE_VARRAY && ((TVarray*)type)->limit > 0 && length(actuals) > ((TVarray*)type)->limit)
            lm_raise(3, E_CONS_ARG_NUM, type->name ? type->name : "");
        List* args = nullptr;
        for (List* c = actuals; c; c = c->next) args = lappend(args, cast_cons_arg(q, ((RParam*)c->datum.ptr)->expr, elem, type));
        record_udt_use(q, type);
        return new_constructor(type, nullptr, args);
    }
    if (type->type_id != TYPE_OBJECT) return nullptr;
    auto* obj = (TObject*)type;
    // The member: the part after the type name, or the type's own name when
    // a call follows it (a constructor); in a method body the name itself.
    Ident* member = own_type || call_part(name->next) ? name : name->next;
    if (!member || call_part(member) || !member->name) return nullptr;
    Ident* call = call_part(member->next);
    List* actuals = call ? parse_rparams(q, call->args) : nullptr;
    Procedure* (*find)(TObject*, const char*, int32_t, List*) = get_member_func;
    Procedure* m = find ? find(obj, member->name, ALL_MEMBER_KINDS, actuals) : nullptr;
    Expr* e = nullptr;
    if (m) {
        check_callable(q, m, true);
        if (m->member_kind == MEMBER_CONSTRUCTOR) e = make_object_constructor(q, obj, m, actuals);
        else if (m->member_kind == MEMBER_STATIC) e = method_call_expr(q, m, nullptr, actuals);
        else lm_raise(3, E_NO_OBJECT, obj->name ? obj->name : "", member->name);
    } else if (!own_type && obj->name && !strcmp(member->name, obj->name) && length(actuals) == obj->attr_num) {
        e = make_object_constructor(q, obj, nullptr, actuals);
    } else {
        return nullptr;
    }
    Ident* rest = call ? call->next : member->next;
    if (rest) {
        Expr* r = parse_member(q, e, rest, e->type, false);
        if (!r || !r->type) lm_raise(3, E_MEMBER, raw_text((Node*)rest));
        e = r;
    }
    // The unit being compiled records the type as a requirement (and so
    // depends on it); a statement prepared outside procedural code records
    // nothing, and SQL builds no object value of its own yet.
    if (!own_type) record_udt_use(q, type);
    return e;
}

Expr* parse_member(Query* q, Expr* base, Ident* parts, TType* base_type, bool flag) {
    Expr* cur = base;
    TType* type = base_type;
    for (Ident* p = parts; p; p = p->next) {
        if (!type) return nullptr;
        TypeID kind = type->type_id;
        if (p->kind == IDENT_CALL) {
            // A subscript: an element of a collection.
            if (kind != TYPE_VARRAY && kind != TYPE_NESTED_TAB && kind != TYPE_INDEX_TAB) return nullptr;
            Expr* s = one_subscript(q, p);
            if (!s) return nullptr;
            TType* elem = kind == TYPE_VARRAY ? ((TVarray*)type)->elem : ((TTable*)type)->elem;
            TType* key = SysTypeI4;
            if (kind == TYPE_INDEX_TAB) key = get_type(((TTable*)type)->key_type);
            if (!key) return nullptr;
            s = cast_expr(q, s, key, -1);
            NodeTag tag = kind == TYPE_VARRAY ? T_ExprVarrayElem : kind == TYPE_NESTED_TAB ? T_ExprNestedElem : T_ExprIndexByElem;
            cur = new_elem(tag, cur, elem, s, flag);
            type = elem;
            continue;
        }
        if (!p->name) return nullptr;
        if (kind == TYPE_OBJECT) {
            auto* obj = (TObject*)type;
            Ident* call = call_part(p->next);
            List* actuals = call ? parse_rparams(q, call->args) : nullptr;
            Procedure* (*find)(TObject*, const char*, int32_t, List*) = get_member_func;
            if (Procedure* m = find ? find(obj, p->name, ALL_MEMBER_KINDS, actuals) : nullptr) {
                if (m->pipelined && q->stage != STAGE_FROM) lm_raise(3, E_UNSUPPORTED);
                // A method runs its type owner's code: EXECUTE on the type
                // (the type a method body belongs to is its own).
                Compiler* comp = running_compiler();
                if (!comp || !comp->object_type || comp->object_type->udt_id != obj->udt_id) record_udt_use(q, obj);
                cur = method_call_expr(q, m, m->member_kind == MEMBER_STATIC ? nullptr : cur, actuals);
                type = cur->type;
                if (call) p = call;
                continue;
            }
            DType (*attr)(TObject*, const char*) = get_member_var_info;
            DType d = attr ? attr(obj, p->name) : DType{0, nullptr, 0};
            if (!d.type) return nullptr;
            cur = new_member(T_ExprObjAttr, cur, d.type, d.typmod, (int32_t)d.type_id, flag);
            type = d.type;
            continue;
        }
        if (kind == TYPE_RECORD || kind == TYPE_RECORD_DECL || kind == TYPE_CURSOR_ROW) {
            DType d = get_field_dtype((TRecord*)type, p->name);
            if (!d.type) return nullptr;
            NodeTag tag = kind == TYPE_RECORD_DECL ? T_ExprObjAttr : kind == TYPE_RECORD ? T_ExprRowField : T_ExprCursorField;
            cur = new_member(tag, cur, d.type, d.typmod, (int32_t)d.type_id, flag);
            type = d.type;
            continue;
        }
        return nullptr;
    }
    return cur;
}

namespace {

constexpr int32_t E_ARRAY = 1398;
constexpr NodeTag T_EvalParam = (NodeTag)937;  // an evaluator parameter standing in a subscript

// The element type of an array type: the descriptor of its id modulo
// 10000 (a built-in up to 79, a user-defined type from 1014 on).
TType* array_elem_type(TType* type) {
    int32_t id = ((int32_t)type->type_id & ~0x8000) % 10000;
    if (id <= 79) return get_sys_type(id);
    if (id >= 1014) {
        TType* (*by_id)(int32_t, int32_t) = get_udt;
        return by_id ? by_id(id, curr_thd()->db_id) : nullptr;
    }
    return nullptr;
}

// One subscript item: an RParam written with a name refused (1080), an
// unnamed one standing for its value.
Node* subscript_item(Node* item) {
    if (nodeTag(item) != T_RParam) return item;
    auto* p = (RParam*)item;
    if (p->name) lm_raise(3, E_SUBSCRIPT_NAMED, raw_text(p->value));
    return p->value;
}

// A subscript cast to INTEGER; null when it analyses to nothing or does
// not convert.
Expr* int_subscript(Query* q, Node* item, bool keep_untyped) {
    Expr* e = parse_expr(q, subscript_item(item));
    if (!e) return nullptr;
    if (keep_untyped && ((e->type && e->type->type_id == TYPE_NULL) || e->tag == T_EvalParam)) return e;
    try {
        return cast_expr(q, e, SysTypeI4, -1);
    } catch (LMEx1&) {
        clear_thd_error();
        return nullptr;
    }
}

// One dimension of a subscripted array column and the ones after it.
ExprSubscript* array_dimension(Query* q, ExprField* base, IdentArray* dim, TType* array_type, TType* elem, bool flag) {
    int32_t n = length(dim->args);
    if (n != 1 && n != 2) return nullptr;
    auto* s = (ExprSubscript*)newNode(sizeof(ExprSubscript), T_ExprSubscript);
    if (n == 1) {
        auto* e = int_subscript(q, (Node*)dim->args->datum.ptr, true);
        if (!e) return nullptr;
        s->subscript = e;
    } else {
        // lower:upper, a slice of the array itself.
        Expr* lo = int_subscript(q, (Node*)dim->args->datum.ptr, false);
        Expr* hi = lo ? int_subscript(q, (Node*)dim->args->next->datum.ptr, false) : nullptr;
        if (!hi) return nullptr;
        auto* slice = (ExprSlice*)mc_alloc0(curr_mem(), sizeof(ExprSlice));
        slice->lower = lo;
        slice->upper = hi;
        s->subscript = slice;
        s->slice = 1;
        elem = array_type;
    }
    s->type = clone_type(curr_mem(), elem);
    s->type->base_type = TYPE_ARRAY;
    s->len = -1;
    s->base = base;
    s->base_col = base->col;
    if (q->command == CMD_UPDATE) s->rel = base->rel;
    s->flag = flag;
    if (dim->next_sub) {
        s->next = array_dimension(q, base, dim->next_sub, array_type, array_elem_type(array_type), flag);
        if (!s->next) return nullptr;
    }
    return s;
}

}  // namespace

// Whether two subscripted references name the same elements: the same
// base, and dimension by dimension the same subscript or slice bounds.
static bool same_subscripts(ExprSubscript* a, ExprSubscript* b) {
    for (; a && b; a = a->next, b = b->next) {
        if (a->base != b->base || a->slice != b->slice || a->flag != b->flag || a->rel != b->rel) return false;
        if (!a->type || !b->type || a->type->type_id != b->type->type_id) return false;
        if (a->slice) {
            auto *x = (ExprSlice*)a->subscript, *y = (ExprSlice*)b->subscript;
            if (!expr_equiv(x->lower, y->lower) || !expr_equiv(x->upper, y->upper)) return false;
        } else if (!expr_equiv((Expr*)a->subscript, (Expr*)b->subscript)) {
            return false;
        }
    }
    return !a && !b;
}

Expr* parse_array_member(Query* q, Expr* base, IdentArray* raw, TType* base_type, bool flag) {
    if (!base_type || (!is_array_type(base_type->type_id) && base_type->type_id != TYPE_ARRAY))
        lm_raise(3, E_ARRAY, "当前字段类型不是数组类型");
    TType* elem = array_elem_type(base_type);
    if (!elem) return nullptr;
    if (!raw || !raw->args) return base;
    if (!base || base->tag != T_ExprField) return nullptr;
    ExprSubscript* s = array_dimension(q, (ExprField*)base, raw, base_type, elem, flag);
    if (!s) return nullptr;
    // One node per subscripted reference of the block, as for every shared
    // expression: GROUP BY a[1] and the select list's a[1] are one key.
    for (List* c = q->shared_exprs; c; c = c->next) {
        auto* x = (Expr*)c->datum.ptr;
        if (x->tag == T_ExprSubscript && same_subscripts((ExprSubscript*)x, s)) return x;
    }
    q->shared_exprs = lappend(q->shared_exprs, s);
    return s;
}

FParam* parse_fparam(MemCtx* mem, FuncArg* raw) {
    Thd* t = curr_thd();
    MemCtx* saved = t->curr_mem;
    t->curr_mem = mem;
    struct Restore {
        Thd* t;
        MemCtx* m;
        ~Restore() { t->curr_mem = m; }
    } restore{t, saved};
    try {
        int32_t len = -1;
        TType* type = parse_typenam(t->db_id, raw->type, &len);
        if (!type) {
            const char* tn = raw->type && raw->type->name ? raw->type->name : "";
            lm_raise(3, raw->type && raw->type->kind == TYPENAM_TYPE ? E_TYPE_TEMPLATE : E_PARAM_DECL_TYPE, tn);
        }
        auto* f = (FParam*)mc_alloc0(mem, sizeof(FParam));
        f->name = raw->name ? mc_strdup(mem, raw->name) : nullptr;
        f->type = clone_type(mem, type);
        f->def = raw->def ? clone_node(mem, raw->def) : nullptr;
        f->len = len;
        f->mode = raw->mode;
        return f;
    } catch (LMEx1&) {
        return nullptr;
    }
}
