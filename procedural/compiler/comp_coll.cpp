// Records and collections in expressions and assignments: record fields,
// subscripts, the collection methods, the default constructors of local
// nested-table, varray and record types, and assignments to fields and
// elements.
//
// A member read pushes the container first (a variable load or an earlier
// member read, a borrowed view of the container) and then replaces it by the
// member. An assignment to a member compiles every component but the last as
// such a read, so that the last instruction (SET_TAB_MEMBER, SET_REC_MEMBER,
// ...) stores into the container in place; an index-by element that is
// itself a container is read with the form that makes it when it is missing
// (t(k).f := x on a new key).
#define LM_CALL_UP  // catalog types come from the code-object catalog (runtime/seam.h)
#include <strings.h>

#include <cstring>

#include <cstdio>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/view.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "transaction/lock_mode.h"
#include "procedural/compiler/comp_int.h"
#include "sql/analyse.h"
#include "sql/auth_chk.h"
#include "procedural/pl_objects.h"
#include "procedural/pl_value.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/node_print.h"
#include "sql/raw_nodes.h"
#include "types/core/udt.h"

enum {
    ERR_RECORD = 758,       // no such field
    ERR_KEY_TYPE = 735,     // index-by subscript of the wrong type
    ERR_BAD_INDEX = 736,    // index-by key type without a comparison
};

bool is_composite(TType* t) {
    if (!t) return false;
    TypeID k = t->type_id;
    return k == TYPE_RECORD_DECL || k == TYPE_VARRAY || k == TYPE_NESTED_TAB || k == TYPE_INDEX_TAB ||
           (k == TYPE_OBJECT && t->tag == 11);
}

static TType* elem_of(TType* t, int32_t* typmod) {
    if (t->type_id == TYPE_VARRAY) {
        *typmod = ((TVarray*)t)->elem_typmod;
        return ((TVarray*)t)->elem;
    }
    *typmod = ((TTable*)t)->elem_typmod;
    return ((TTable*)t)->elem;
}

static int32_t field_no(TRecord* r, const char* name) {
    for (int32_t i = 0; name && i < r->field_num; i++)
        if (r->fields[i].name && pl_name_eq(r->fields[i].name, name)) return i;
    return -1;
}

static DType int_type() { return dtype_of(get_sys_type(TYPE_I4), -1); }

// One argument, converted to the collection's subscript type.
static bool compile_subscript(Compiler* c, TType* coll, Ident* comp) {
    if (length(comp->args) != 1) {
        add_parse_error(EXPR_ERR, strof((Node*)comp));
        return false;
    }
    Node* arg = (Node*)comp->args->datum.ptr;
    DType want = int_type();
    if (coll->type_id == TYPE_INDEX_TAB) want = dtype_of(get_sys_type(((TTable*)coll)->key_type), -1);
    DType got = probe_type(c, arg);
    if (!got.type) return false;
    if (!compile_value_as(c, arg, want)) {
        if (coll->type_id == TYPE_INDEX_TAB) add_parse_error(ERR_KEY_TYPE);
        else add_parse_error(ERR_TYPE_CONVER, type_name_of(got.type), type_name_of(want.type));
        return false;
    }
    return true;
}

// The arguments of a method, each converted to INTEGER (key type for
// index-by tables); false after an error.
static bool method_args(Compiler* c, TType* coll, List* args, const char* name) {
    bool itab = coll->type_id == TYPE_INDEX_TAB;
    DType want = itab ? dtype_of(get_sys_type(((TTable*)coll)->key_type), -1) : int_type();
    for (List* l = args; l; l = l->next) {
        Node* a = (Node*)l->datum.ptr;
        DType got = probe_type(c, a);
        if (!got.type) return false;
        if (!compile_value_as(c, a, want)) {
            if (itab) add_parse_error(ERR_KEY_TYPE);
            else add_parse_error(ERR_TYPE_CONVER, type_name_of(got.type), type_name_of(want.type));
            return false;
        }
    }
    (void)name;
    return true;
}

// The result of a method that leaves no value: a NULL cell the statement
// form drops.
static DType no_value() { return dtype_of(get_sys_type(TYPE_NULL), -1); }

// A collection method; *next is the component after the method (and its
// argument list), set past what the method consumed.
static DType compile_method(Compiler* c, TType* coll, Ident* comp, Ident** rest) {
    const char* name = comp->name ? comp->name : "";
    Ident* argc = comp->next && comp->next->kind == IDENT_CALL ? comp->next : nullptr;
    List* args = argc ? argc->args : nullptr;
    int32_t n = length(args);
    Ident* after = argc ? argc->next : comp->next;
    *rest = nullptr;
    TypeID k = coll->type_id;
    bool tab = k == TYPE_NESTED_TAB, varr = k == TYPE_VARRAY, itab = k == TYPE_INDEX_TAB;
    auto bad = [&](const char* m) {
        if (itab) add_parse_error(EXPR_ERR, strof((Node*)comp));
        else add_parse_error(ERR_FUNC_10117, m);
        return no_type();
    };
    auto is = [&](const char* m) { return strcasecmp(name, m) == 0; };
    if (is("COUNT") || is("FIRST") || is("LAST") || is("LIMIT")) {
        if (n != 0 || after) return bad(is("COUNT") ? "COUNT" : is("FIRST") ? "FIRST" : is("LAST") ? "LAST" : "LIMIT");
        int32_t base = tab ? 311 : itab ? 317 : 323;
        if (is("COUNT")) emit1(c, base);
        else if (is("FIRST")) emit1(c, base + 1);
        else if (is("LAST")) emit1(c, base + 3);
        else emit1(c, tab ? 368 : itab ? 369 : 387);
        if (itab && (is("FIRST") || is("LAST"))) return dtype_of(get_sys_type(((TTable*)coll)->key_type), -1);
        return int_type();
    }
    if (is("NEXT") || is("PRIOR")) {
        if (n != 1 || after) return bad(is("NEXT") ? "NEXT" : "PRIOR");
        if (!method_args(c, coll, args, name)) return no_type();
        int32_t base = tab ? 311 : itab ? 317 : 323;
        emit1(c, base + (is("NEXT") ? 4 : 5));
        if (itab) return dtype_of(get_sys_type(((TTable*)coll)->key_type), -1);
        return int_type();
    }
    if (is("EXISTS") || is("EXIST")) {
        if (n != 1 || after) return bad("EXISTS");
        if (!method_args(c, coll, args, name)) return no_type();
        emit1(c, tab ? 358 : itab ? 375 : 377);
        return dtype_of(get_sys_type(TYPE_BOOL), -1);
    }
    if (is("DELETE")) {
        if (n > 2 || after || (varr && n > 0)) return bad("DELETE");
        if (!method_args(c, coll, args, name)) return no_type();
        if (tab) emit1(c, n == 0 ? 355 : n == 1 ? 356 : 357);
        else if (itab) emit1(c, n == 0 ? 372 : n == 1 ? 373 : 374);
        else emit1(c, 376);
        return no_value();
    }
    if (itab) return bad("");
    if (is("EXTEND")) {
        if (n > 2 || after) return bad("EXTEND");
        if (!method_args(c, coll, args, name)) return no_type();
        int32_t em = -1;
        TType* e = elem_of(coll, &em);
        bool rec = e && e->type_id == TYPE_RECORD_DECL;
        bool obj = e && e->type_id == TYPE_OBJECT;
        int32_t base = tab ? 359 : 378;
        if (obj) note_type_site(c, e);
        // one, R, N, N_COPY, NR, NR_COPY, OBJ, NOBJ, NOBJ_COPY
        int32_t f = n == 0 ? (rec ? 1 : obj ? 6 : 0) : n == 1 ? (rec ? 4 : obj ? 7 : 2) : (rec ? 5 : obj ? 8 : 3);
        if (rec) emit2(c, base + f, ((TRecord*)e)->field_num);
        else if (obj) emit2(c, base + f, ((TObject*)e)->attr_num);
        else emit1(c, base + f);
        return no_value();
    }
    if (is("TRIM")) {
        if (n > 1) return bad("TRIM");
        if (after) {
            add_parse_error(EXPR_ERR, strof((Node*)comp));
            return no_type();
        }
        if (!method_args(c, coll, args, name)) return no_type();
        emit1(c, tab ? (n ? 371 : 370) : (n ? 389 : 388));
        return no_value();
    }
    add_parse_error(EXPR_ERR, strof((Node*)comp));
    return no_type();
}

// The read of a member of an index-by table whose element is a container:
// the form that makes it when missing (for a store into it).
static void emit_itab_container_read(Compiler* c, TType* e, int32_t em) {
    (void)em;
    note_type_site(c, e);
    switch (e->type_id) {
    case TYPE_RECORD_DECL: emit2(c, 338, ((TRecord*)e)->field_num); break;
    case TYPE_VARRAY: emit3(c, 340, ((TVarray*)e)->limit, ((TVarray*)e)->elem->type_id); break;
    case TYPE_NESTED_TAB: emit2(c, 341, ((TTable*)e)->elem->type_id); break;
    case TYPE_INDEX_TAB: emit3(c, 342, ((TTable*)e)->elem->type_id, ((TTable*)e)->key_type); break;
    case TYPE_OBJECT: emit2(c, 339, ((TObject*)e)->attr_num); break;
    default: emit1(c, 337); break;
    }
}

// A record, object or collection that may not be changed through its
// members: a constant, or an IN parameter (a view of the caller's value, so
// a change would reach the caller's variable). SELF of a method body is
// the object the method works on.
static bool read_only_root(Compiler* c, const VarRef& v, Ident* id) {
    return v.read_only && !(in_member_body(c) && id->name && pl_name_eq(id->name, "SELF"));
}

// The components from comp on, applied to the value of type cur already
// pushed. for_store: the container will be stored into (index-by elements
// are made when missing).
static DType member_chain(Compiler* c, DType cur, Ident* comp, Ident* stop, bool for_store) {
    while (comp && comp != stop) {
        TType* t = cur.type;
        if (!is_composite(t)) {
            add_parse_error(EXPR_ERR, strof((Node*)comp));
            return no_type();
        }
        if (t->type_id == TYPE_OBJECT) {
            if (comp->kind != IDENT_NAME || !comp->name) {
                add_parse_error(EXPR_ERR, strof((Node*)comp));
                return no_type();
            }
            // A method consumes its argument list; the chain goes on after.
            Ident* next = comp;
            cur = compile_obj_member(c, (TObject*)t, &next);
            if (!cur.type) return cur;
            comp = next;
            continue;
        }
        if (t->type_id == TYPE_RECORD_DECL) {
            if (comp->kind != IDENT_NAME) {
                add_parse_error(EXPR_ERR, strof((Node*)comp));
                return no_type();
            }
            TRecord* r = (TRecord*)t;
            int32_t i = field_no(r, comp->name);
            if (i < 0) {
                add_parse_error(ERR_RECORD, comp->name ? comp->name : "");
                return no_type();
            }
            emit2(c, 348, i);
            cur = dtype_of(r->fields[i].type, r->fields[i].typmod);
            comp = comp->next;
            continue;
        }
        if (comp->kind == IDENT_CALL) {
            if (!compile_subscript(c, t, comp)) return no_type();
            int32_t em = -1;
            TType* e = elem_of(t, &em);
            if (t->type_id == TYPE_INDEX_TAB && for_store && is_composite(e)) emit_itab_container_read(c, e, em);
            else emit1(c, t->type_id == TYPE_NESTED_TAB ? 335 : t->type_id == TYPE_VARRAY ? 346 : 337);
            cur = dtype_of(e, em);
            comp = comp->next;
            continue;
        }
        Ident* rest = nullptr;
        DType d = compile_method(c, t, comp, &rest);
        return d;
    }
    return cur;
}

DType compile_member(Compiler* c, DType cur, Ident* comp) { return member_chain(c, cur, comp, nullptr, false); }

// A default constructor: type(v1, ..., vn) of a local nested-table, varray
// or record type. False when name is no such type.
bool compile_constructor(Compiler* c, const char* name, List* args, DType* out) {
    TType* t = name ? get_local_type(name) : nullptr;
    if (!t && name) {
        // A varray or nested-table type of the catalog.
        TType* (*by_name)(int, int, const char*, LockT) = get_udt;
        t = by_name ? by_name(curr_thd()->db_id, -1, name, LOCK_S) : nullptr;
        if (t && t->type_id == TYPE_OBJECT) {
            *out = compile_obj_construct(c, (TObject*)t, args);
            return true;
        }
        if (t && t->type_id != TYPE_VARRAY && t->type_id != TYPE_NESTED_TAB) t = nullptr;
        if (t) add_udt_depend_item(c, t, 4);
    }
    return compile_type_constructor(c, t, args, out);
}

bool compile_type_constructor(Compiler* c, TType* t, List* args, DType* out) {
    if (!t || !is_composite(t) || t->type_id == TYPE_OBJECT) return false;
    int32_t n = length(args);
    *out = no_type();
    if (t->type_id == TYPE_RECORD_DECL) {
        TRecord* r = (TRecord*)t;
        if (n != r->field_num) {
            add_parse_error(738);
            return true;
        }
        int32_t i = 0;
        for (List* l = args; l; l = l->next, i++)
            if (!compile_value_as(c, (Node*)l->datum.ptr, dtype_of(r->fields[i].type, r->fields[i].typmod))) {
                add_parse_error(739);
                return true;
            }
        emit2(c, 306, n);
        *out = dtype_of(t, -1);
        return true;
    }
    bool varr = t->type_id == TYPE_VARRAY;
    if (varr && n > ((TVarray*)t)->limit) {
        add_parse_error(746);
        return true;
    }
    int32_t em = -1;
    TType* e = elem_of(t, &em);
    for (List* l = args; l; l = l->next) {
        Node* a = (Node*)l->datum.ptr;
        if (!probe_type(c, a).type) {
            add_parse_error(EXPR_ERR, strof(a));
            return true;
        }
        if (!compile_value_as(c, a, dtype_of(e, em))) {
            add_parse_error(varr ? 747 : 745);
            return true;
        }
    }
    emit_room(c);
    note_type_site(c, t);
    int32_t* w = c->code + c->code_len;
    switch (t->type_id) {
    case TYPE_NESTED_TAB:
        w[0] = 304, w[1] = n, w[2] = e->type_id;
        c->code_len += 3;
        break;
    case TYPE_INDEX_TAB:
        w[0] = 305, w[1] = n, w[2] = e->type_id, w[3] = ((TTable*)t)->key_type;
        c->code_len += 4;
        break;
    default:
        w[0] = 308, w[1] = ((TVarray*)t)->limit, w[2] = n, w[3] = e->type_id;
        c->code_len += 4;
        break;
    }
    *out = dtype_of(t, -1);
    return true;
}

// The field defaults of a record variable just made by INIT_REC: constants
// only (error 980 otherwise).
void compile_init_rec_defaults(Compiler* c, int32_t addr, TType* t) {
    TRecord* r = (TRecord*)t;
    for (int32_t i = 0; i < r->field_num; i++) {
        Node* d = r->fields[i].def;
        if (!d) continue;
        if (!is_const_node(d)) {
            add_parse_error(980);
            continue;
        }
        emit2(c, OP_LOAD_VAR, addr);
        if (!compile_const_as(c, d, dtype_of(r->fields[i].type, r->fields[i].typmod))) {
            add_parse_error(752, r->fields[i].name ? r->fields[i].name : "");
            continue;
        }
        emit2(c, 349, i);
    }
}

// name%ROWTYPE of a variable: the record element of a collection, or a
// record copy of a cursor's row (a REF CURSOR only with a RETURN type).
static TType* var_rowtype(Compiler* c, const char* name) {
    VarRef v = lookup_var(c, name);
    if (!v.found || !v.type) return nullptr;
    TType* t = v.type;
    TType* elem = nullptr;
    switch (t->type_id) {
    case TYPE_VARRAY: elem = ((TVarray*)t)->elem; break;
    case TYPE_NESTED_TAB:
    case TYPE_INDEX_TAB: elem = ((TTable*)t)->elem; break;
    case TYPE_CURSOR:
    case TYPE_REFCUR: {
        auto* row = (TRecord*)((TCursor*)t)->row_type;
        if (!row || (row->type_id != TYPE_CURSOR_ROW && row->type_id != TYPE_RECORD_DECL)) return nullptr;
        auto* r = (TRecord*)clone_type(curr_mem(), row);
        if (!r) return nullptr;
        r->type_id = TYPE_RECORD_DECL;
        r->length = row->length;
        return r;
    }
    default: return nullptr;
    }
    return elem && elem->type_id == TYPE_RECORD_DECL ? elem : nullptr;
}

// name%ROWTYPE of a table or view: a record of its columns; else of a
// variable (above).
TType* compile_rowtype(Compiler* c, const char* name) {
    TType* res = nullptr;
    ErrSlot slot;
    try {
        Table* tab = name ? open_table(curr_thd()->db_id, name, LOCK_IS, -1) : nullptr;
        // The code depends on the row's shape: a change of the table or
        // view invalidates it.
        if (tab) {
            add_depend_item(c, tab->head.schema_id, tab->head.owner_id, tab->head.obj_id, OBJ_TABLE, AUTH_DEPEND);
            note_local_temp(c, tab, tab->head.name);
        }
        // A view's row is read through its table-shaped descriptor.
        if (!tab && name) {
            if (View* v = open_view(curr_thd()->db_id, name, LOCK_S, -1)) {
                tab = view2table(v, curr_mem());
                add_depend_item(c, v->head.schema_id, v->head.owner_id, v->head.obj_id, OBJ_VIEW, AUTH_DEPEND);
            }
        }
        if (tab) res = table_row_type(tab, curr_mem());
    } catch (LMEx1&) {
        slot.restore();
        res = nullptr;
    }
    if (!res && name && !strchr(name, '.')) res = var_rowtype(c, name);
    if (!res) add_parse_error(674, name ? name : "");
    return res;
}

// A store into the field or element target names: the container is read
// for the store, then value emits what is stored (false after an error it
// recorded), then the member's store. True when handled (errors recorded),
// false when target is no such name.
bool compile_member_store(Compiler* c, Node* target, MemberValue value, void* arg) {
    if (!target || nodeTag(target) != T_Ident) return false;
    Ident* id = (Ident*)target;
    if (!id->next) return false;
    // :NEW.x in a trigger body, :r.x of any routine: the formal's member.
    VarRef v = id->kind == IDENT_PLACEHOLDER ? marker_formal(c, id) : VarRef{};
    if (id->kind == IDENT_PLACEHOLDER && !v.found) return false;
    if (id->kind == IDENT_NAME) v = lookup_var(c, id->name);
    else if (id->kind != IDENT_PLACEHOLDER) return false;
    Ident* last = id->next;
    while (last->next) last = last->next;
    DType cont;
    Ident* rest = nullptr;
    if (v.found && is_composite(v.type)) {
        if (read_only_root(c, v, id)) {
            add_parse_error(756, strof(target));
            return true;
        }
        emit2(c, OP_LOAD_VAR, v.addr);
        cont = member_chain(c, dtype_of(v.type, v.typmod), id->next, last, true);
    } else if (!v.found && in_member_body(c) && get_member_var_info &&
               get_member_var_info(c->object_type, id->name).type) {
        // attr.field := x in a method body: through SELF's attribute.
        emit2(c, OP_LOAD_OBJ, 0);
        cont = member_chain(c, dtype_of(c->object_type, -1), id, last, true);
    } else if (!v.found && pack_path_root(c, id, &v, &rest)) {
        if (v.read_only) {
            add_parse_error(756, strof(target));
            return true;
        }
        last = rest;
        while (last->next) last = last->next;
        emit2(c, OP_LOAD_VAR, v.addr);
        cont = member_chain(c, dtype_of(v.type, v.typmod), rest, last, true);
    } else {
        return false;
    }
    if (!cont.type) return true;
    TType* t = cont.type;
    if (t->type_id == TYPE_OBJECT) {
        DType (*attr)(TObject*, const char*) = get_member_var_info;
        DType d = attr && last->kind == IDENT_NAME ? attr((TObject*)t, last->name) : DType{0, nullptr, 0};
        if (!d.type) {
            add_parse_error(737, t->name ? t->name : "", last->name ? last->name : "");
            return true;
        }
        if (!value(c, dtype_of(d.type, d.typmod), arg)) return true;
        emit3(c, OP_SET_OBJ_MEMBER, (int32_t)d.type_id, d.typmod);
        return true;
    }
    if (t->type_id == TYPE_RECORD_DECL) {
        if (last->kind != IDENT_NAME) {
            add_parse_error(EXPR_ERR, strof(target));
            return true;
        }
        TRecord* r = (TRecord*)t;
        int32_t i = field_no(r, last->name);
        if (i < 0) {
            add_parse_error(ERR_RECORD, last->name ? last->name : "");
            return true;
        }
        if (!value(c, dtype_of(r->fields[i].type, r->fields[i].typmod), arg)) return true;
        emit2(c, 349, i);
        return true;
    }
    if (!is_composite(t) || last->kind != IDENT_CALL) {
        add_parse_error(EXPR_ERR, strof(target));
        return true;
    }
    if (!compile_subscript(c, t, last)) return true;
    int32_t em = -1;
    TType* e = elem_of(t, &em);
    if (!value(c, dtype_of(e, em), arg)) return true;
    if (t->type_id == TYPE_INDEX_TAB) emit1(c, 344);
    else emit2(c, t->type_id == TYPE_NESTED_TAB ? 336 : 347, em);
    return true;
}

// target := value where target names a field or element: true when handled
// (errors recorded), false when target is no such name.
bool compile_member_assign(Compiler* c, Node* target, Node* value) {
    if (target && nodeTag(target) == T_Ident && compile_self_attr_assign(c, (Ident*)target, value)) return true;
    auto assign = [](Compiler* c, DType type, void* arg) {
        if (compile_value_as(c, (Node*)arg, type)) return true;
        add_parse_error(759);
        return false;
    };
    return compile_member_store(c, target, assign, value);
}

// A reference to a field or element for an INTO target: the container read
// for a store, then the member's pointer made a reference (L_REF0). False
// when target is no member of a record or collection variable.
bool compile_member_ref(Compiler* c, Node* target, DType* type) {
    *type = no_type();
    if (!target || nodeTag(target) != T_Ident) return false;
    Ident* id = (Ident*)target;
    if (!id->next) return false;
    VarRef v = id->kind == IDENT_PLACEHOLDER ? marker_formal(c, id) : VarRef{};
    if (id->kind == IDENT_PLACEHOLDER && !v.found) return false;
    if (id->kind == IDENT_NAME) v = lookup_var(c, id->name);
    else if (id->kind != IDENT_PLACEHOLDER) return false;
    Ident* first = id->next;
    if (!v.found && pack_path_root(c, id, &v, &first)) {
        if (v.read_only) {
            add_parse_error(756, strof(target));
            return true;
        }
    } else if (!v.found || !is_composite(v.type)) {
        return false;
    } else if (read_only_root(c, v, id)) {
        add_parse_error(756, strof(target));
        return true;
    }
    Ident* last = first;
    while (last->next) last = last->next;
    emit2(c, OP_LOAD_VAR, v.addr);
    DType cont = member_chain(c, dtype_of(v.type, v.typmod), first, last, true);
    if (!cont.type) return true;
    TType* t = cont.type;
    if (t->type_id == TYPE_OBJECT && last->kind == IDENT_NAME) {
        DType (*attr)(TObject*, const char*) = get_member_var_info;
        DType d = attr ? attr((TObject*)t, last->name) : DType{0, nullptr, 0};
        if (!d.type) {
            add_parse_error(737, t->name ? t->name : "", last->name ? last->name : "");
            return true;
        }
        emit2(c, OP_GET_OBJ_MEMBER_PTR, (int32_t)d.type_id);
        *type = dtype_of(d.type, d.typmod);
    } else if (t->type_id == TYPE_RECORD_DECL && last->kind == IDENT_NAME) {
        TRecord* r = (TRecord*)t;
        int32_t i = field_no(r, last->name);
        if (i < 0) {
            add_parse_error(ERR_RECORD, last->name ? last->name : "");
            return true;
        }
        emit2(c, 333, i);
        *type = dtype_of(r->fields[i].type, r->fields[i].typmod);
    } else if (is_composite(t) && t->type_id != TYPE_RECORD_DECL && last->kind == IDENT_CALL) {
        if (!compile_subscript(c, t, last)) return true;
        emit1(c, t->type_id == TYPE_NESTED_TAB ? 330 : t->type_id == TYPE_VARRAY ? 332 : 331);
        int32_t em = -1;
        TType* e = elem_of(t, &em);
        *type = dtype_of(e, em);
    } else {
        add_parse_error(EXPR_ERR, strof(target));
        return true;
    }
    emit1(c, OP_L_REF0);
    return true;
}
