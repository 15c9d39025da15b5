// Scopes, variables and type names: frame slots for declarations, name
// lookups from the innermost scope outwards, declarations with their
// initial values, the store instruction for a target, the left side of an
// assignment, and the resolution of type names.
//
// Addresses: 0..4095 a slot of the current procedure's frame; bit 31 set a
// slot of an enclosing procedure (its number in bits 12..29). Slots are
// never reused when a block ends: ADJ_SP reserves them all at entry.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include <string>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/compiler/comp_int.h"
#include "procedural/interpreter/image.h"
#include "procedural/pl_value.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/request.h"
#include "sql/analyse.h"
#include "sql/node_print.h"
#include "sql/raw_nodes.h"
#include "transaction/lock_mode.h"
#include "types/core/udt.h"

static int32_t uplevel_addr(ProcInfo* p, int32_t slot) {
    return (int32_t)(0x80000000u | ((uint32_t)p->number << 12) | (uint32_t)(slot & PL_SLOT_MASK));
}

static VarRef ref_of(VarDecl* d, int32_t addr) {
    VarRef r{};
    r.found = 1;
    r.addr = addr;
    r.type = d->type;
    r.typmod = d->typmod;
    r.read_only = d->constant;
    r.not_null = d->not_null;
    r.decl = d;
    return r;
}

static VarDecl* find_in(List* decls, const char* name) {
    for (List* l = decls; l; l = l->next) {
        VarDecl* d = (VarDecl*)l->datum.ptr;
        if (d->name && pl_name_eq(d->name, name)) return d;
    }
    return nullptr;
}

VarRef lookup_var(Compiler* c, const char* name) {
    VarRef none{};
    if (!name) return none;
    for (int32_t i = c->scope_depth - 1; i >= 0; i--) {
        if (VarDecl* d = find_in(c->scope_decls[i], name)) return ref_of(d, d->addr);
        Node* s = c->scopes[i];
        if (!s || nodeTag(s) != T_ProcDef) continue;
        ProcInfo* p = proc_info(c, (ProcDef*)s);
        if (VarDecl* d = find_in(p->formals, name)) return ref_of(d, d->addr);
        // A nested procedure sees its enclosing procedures' outermost
        // declarations and parameters, through up-level addresses.
        for (int32_t j = i - 1; j >= 0; j--) {
            Node* e = c->scopes[j];
            if (!e || nodeTag(e) != T_ProcDef) break;
            ProcInfo* q = proc_info(c, (ProcDef*)e);
            if (VarDecl* d = find_in(c->scope_decls[j], name)) return ref_of(d, uplevel_addr(q, d->addr));
            if (VarDecl* d = find_in(q->formals, name)) return ref_of(d, uplevel_addr(q, d->addr));
        }
        break;
    }
    // The variables of the package being compiled, the last declared
    // winning; a CONSTANT one is read-only as a local constant is.
    VarDecl* last = nullptr;
    for (List* l = c->package_vars; l; l = l->next) {
        VarDecl* d = (VarDecl*)l->datum.ptr;
        if (d->name && pl_name_eq(d->name, name)) last = d;
    }
    if (last) return ref_of(last, last->addr);
    return none;
}

bool is_defined_var(Compiler* c, const char* name) {
    if (c->scope_depth < 1) return false;
    int32_t i = c->scope_depth - 1;
    if (find_in(c->scope_decls[i], name)) return true;
    Node* s = c->scopes[i];
    if (s && nodeTag(s) == T_ProcDef && find_in(proc_info(c, (ProcDef*)s)->formals, name)) return true;
    return false;
}

VarDecl* declare_var(Compiler* c, const char* name, TType* type, int32_t typmod, bool constant, Node* node) {
    VarDecl* d = (VarDecl*)mc_alloc0(curr_mem(), sizeof(VarDecl));
    d->name = name;
    d->type = type;
    d->typmod = typmod;
    d->constant = constant;
    d->node = node;
    d->addr = take_slot(c);
    int32_t i = c->scope_depth - 1;
    if (i >= 0) c->scope_decls[i] = lappend(c->scope_decls[i], d);
    return d;
}

void make_sto_var(Compiler* c, int32_t addr, TType* type, int32_t typmod, int32_t container) {
    TypeID t = type ? type->type_id : TYPE_NONE;
    if (container == 1012) {
        emit3(c, OP_SET_PARAM, addr, t);
        return;
    }
    if (container != 0) return;
    if ((t >= 2 && t <= 6) || (t >= 8 && t <= 11) || t == 13 || (t >= 15 && t <= 27) || t == 29 || t == 1008)
        emit2(c, OP_STO, addr);
    else if (t == TYPE_NUM) emit3(c, OP_STO_N, addr, typmod);
    else if (t == TYPE_CHAR) emit3(c, OP_STO_STR, addr, typmod);
    else if (t == TYPE_BIN) emit2(c, OP_STO_BIN, addr);
    else if (t == TYPE_CLOB || t == TYPE_BLOB || t == TYPE_JSON || t == TYPE_XML || is_array_type(t))
        emit2(c, OP_STO_LOB, addr);
    else if (t == TYPE_BIT) emit3(c, OP_STO_BIT, addr, typmod);
    else if (t == TYPE_VARBIT) emit3(c, OP_STO_VARBIT, addr, typmod);
    else if (t == TYPE_RECORD_DECL) emit2(c, OP_STO_REC, addr);
    else emit2(c, OP_STO_OBJ, addr);
}

// The value about to be stored into a NOT NULL variable, on the stack top:
// a NULL raises error 134 naming the variable before the store, so the
// variable keeps its value. Made of existing instructions (a NULL test
// that leaves the value, and a THROW of the error's code with its message).
void emit_not_null_check(Compiler* c, const char* name) {
    const ErrInfo* e = get_err_info(ERR_NULL_VAL);
    char msg[ERR_TEXT_MAX + 1];
    snprintf(msg, sizeof msg, e && e->msg ? e->msg : "%s", name ? name : "");
    int32_t test = emit3(c, OP_IF_NULL_NOPOP, 0, 0);
    c->code[test + 1] = c->code_len;
    emit2(c, OP_CONST_STR, make_const_str(c, msg));
    emit2(c, OP_THROW, e ? e->code : 0);
    c->code[test + 2] = c->code_len;
}

// ---- type names -------------------------------------------------------------------

static TType* new_desc(size_t size, int32_t tag, TypeID kind, const char* name) {
    TType* t = (TType*)mc_alloc0(curr_mem(), (uint32_t)size);
    t->tag = tag;
    t->type_id = kind;
    t->name = name;
    t->length = -1;
    return t;
}

// A TYPE declaration's descriptor is a copy of its type's, followed by the
// modifier the declaration gave (TYPE short_t IS VARCHAR(3): 3), which a
// use of the name without a modifier of its own takes.
namespace {
size_t desc_size(const TType* t) {
    switch (t->tag) {
    case 11: return sizeof(TObject);
    case 12: return sizeof(TRecord);
    case 13: return sizeof(TTable);
    case 14: return sizeof(TVarray);
    case 15: return sizeof(TCursor);
    default: return sizeof(TType);
    }
}
int32_t& declared_typmod(TType* local) {
    return *(int32_t*)((char*)local + ((desc_size(local) + 7) & ~(size_t)7));
}
bool listed(List* types, TType* t) {
    for (List* l = types; l; l = l->next)
        if (l->datum.ptr == t) return true;
    return false;
}
}  // namespace

TType* compile_typenam(Compiler* c, Typenam* tn, int32_t* typmod) {
    *typmod = -1;
    if (!tn) return nullptr;
    switch (tn->kind) {
    case TYPENAM_NAMED: {
        int32_t m = -1;
        TType* t = nullptr;
        try {
            t = parse_typenam(curr_thd()->db_id, tn, &m);
        } catch (LMEx1&) {
            t = nullptr;
        }
        bool declared = t && listed(c->local_types, t);
        if (!t && tn->name && strchr(tn->name, '.')) {
            t = pack_member_type(c, tn->name);
            declared = t != nullptr;  // a package's types are its TYPE declarations
        }
        if (declared && tn->typmod < 0) m = declared_typmod(t);
        if (t) add_udt_depend_item(c, t, 4);
        if (!t) {
            add_parse_error(ERR_TYPE_NO_EXIST, tn->name ? tn->name : "");
            return nullptr;
        }
        *typmod = m;
        return t;
    }
    case TYPENAM_TYPE: {
        // name%TYPE: a variable's type; [schema.]table.column%TYPE: the
        // column's type and modifier (fields of record variables come with
        // records).
        const char* dot = tn->name ? strrchr(tn->name, '.') : nullptr;
        if (tn->name && !dot) {
            VarRef r = lookup_var(c, tn->name);
            if (r.found && r.type) {
                *typmod = r.typmod;
                return r.type;
            }
        } else if (dot && !lookup_var(c, std::string(tn->name, (size_t)(strchr(tn->name, '.') - tn->name)).c_str()).found) {
            std::string table(tn->name, (size_t)(dot - tn->name));
            ErrSlot slot;
            try {
                Table* t = open_table(curr_thd()->db_id, table.c_str(), LOCK_IS, -1);
                int32_t no = t ? get_field_no(t, dot + 1) : -1;
                if (t && no >= 0 && no < t->field_num && t->fields[no].type) {
                    note_local_temp(c, t, t->head.name);
                    *typmod = t->fields[no].scale;
                    return t->fields[no].type;
                }
            } catch (LMEx1&) {
                slot.restore();
            }
        }
        add_parse_error(674, tn->name ? tn->name : "");
        return nullptr;
    }
    case TYPENAM_RECORD: {
        int32_t n = length(tn->fields);
        TRecord* r = (TRecord*)new_desc(sizeof(TRecord), 12, TYPE_RECORD_DECL, "RECORD");
        r->fields = (TField*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TField) * (size_t)(n ? n : 1)));
        int32_t i = 0;
        for (List* l = tn->fields; l; l = l->next, i++) {
            VarDef* f = (VarDef*)l->datum.ptr;
            TField& fd = r->fields[i];
            fd.name = f->name;
            fd.type = compile_typenam(c, f->type, &fd.typmod);
            if (!fd.type) return nullptr;
            fd.flags[0] = f->constant;
            fd.flags[1] = f->not_null;
            fd.def = f->def;
        }
        r->field_num = n;
        return r;
    }
    case TYPENAM_VARRAY:
    case TYPENAM_TABLE:
    case TYPENAM_INDEX_BY: {
        int32_t em = -1;
        TType* e = compile_typenam(c, tn->elem_type, &em);
        if (!e) {
            if (tn->kind == TYPENAM_TABLE) add_parse_error(674, "");
            return nullptr;
        }
        if (tn->kind == TYPENAM_VARRAY) {
            TVarray* v = (TVarray*)new_desc(sizeof(TVarray), 14, TYPE_VARRAY, "VARRAY");
            v->elem = e;
            v->elem_typmod = em;
            v->limit = tn->limit;
            return v;
        }
        TTable* t = (TTable*)new_desc(sizeof(TTable), 13, tn->kind == TYPENAM_TABLE ? TYPE_NESTED_TAB : TYPE_INDEX_TAB,
                                      "TABLE");
        t->elem = e;
        t->elem_typmod = em;
        t->count = 1000;
        if (tn->kind == TYPENAM_INDEX_BY) {
            int32_t km = -1;
            TType* k = compile_typenam(c, tn->index_type, &km);
            // Keys of a type without a key comparison would never be found
            // again: refused here rather than stored for ever.
            if (!k || !itab_key_type_ok(k->type_id)) {
                add_parse_error(736);
                return nullptr;
            }
            t->key_type = k->type_id;
        }
        return t;
    }
    case TYPENAM_REF_CURSOR:
        return new_desc(sizeof(TCursor), 15, TYPE_REFCUR, "REF CURSOR");
    case TYPENAM_ROWTYPE:
        return compile_rowtype(c, tn->name);
    default:
        add_parse_error(ERR_NO_SUPPORT);
        return nullptr;
    }
}

void compile_typedef(Compiler* c, Node* node) {
    TypeDef* td = (TypeDef*)node;
    if (!td->name) return;
    bool known = get_local_type(td->name) != nullptr;
    if (!known) {
        ErrSlot slot;
        try {
            known = get_type(td->name) != nullptr;
        } catch (LMEx1&) {
            slot.restore();
        }
    }
    if (known) {
        add_parse_error(485, td->name);
        return;
    }
    int32_t m = -1;
    TType* t = compile_typenam(c, td->type, &m);
    if (!t) return;
    size_t size = desc_size(t);
    TType* copy = (TType*)mc_alloc(c->mem, (uint32_t)(((size + 7) & ~(size_t)7) + sizeof(int32_t)));
    memcpy((void*)copy, t, size);
    copy->name = mc_strdup(c->mem, td->name);
    declared_typmod(copy) = m;
    c->local_types = lappend(c->local_types, copy);
}

// ---- declarations -------------------------------------------------------------------

void compile_vardef(Compiler* c, VarDef* def) {
    set_pos((Node*)def);
    if (is_defined_var(c, def->name)) {
        add_parse_error(751, def->name);
        return;
    }
    VarDecl* d = declare_var(c, def->name, nullptr, -1, def->constant, (Node*)def);
    d->not_null = def->not_null;
    int32_t m = -1;
    TType* t = compile_typenam(c, def->type, &m);
    if (!t) {
        set_pos((Node*)def);
        add_parse_error(1012, def->name);
        return;
    }
    d->type = t;
    d->typmod = m;
    compile_var_init(c, def, d);
}

void compile_var_init(Compiler* c, VarDef* def, VarDecl* d) {
    TType* t = d->type;
    int32_t m = d->typmod;
    // Collection and record values are made by the records layer of the
    // interpreter; the instructions are compiled all the same.
    switch (t->type_id) {
    case TYPE_RECORD_DECL:
        emit3(c, 301 /* INIT_REC */, d->addr, ((TRecord*)t)->field_num);
        compile_init_rec_defaults(c, d->addr, t);
        break;
    case TYPE_OBJECT: {
        // A new object of NULL attributes, then the attributes' constant
        // defaults (980 for another expression).
        TObject* o = (TObject*)t;
        note_type_site(c, t);
        emit3(c, OP_INIT_OBJECT, d->addr, o->attr_num);
        for (int32_t i = 0; i < o->attr_num; i++) {
            Node* dv = o->attrs[i].def;
            if (!dv) continue;
            if (!is_const_node(dv)) {
                add_parse_error(980);
                continue;
            }
            emit2(c, OP_LOAD_VAR, d->addr);
            if (!compile_const_as(c, dv, dtype_of(o->attrs[i].type, o->attrs[i].typmod))) {
                add_parse_error(752, o->attrs[i].name ? o->attrs[i].name : "");
                continue;
            }
            emit3(c, OP_SET_OBJ_MEMBER, i, o->attrs[i].typmod);
        }
        break;
    }
    case TYPE_NESTED_TAB:
        note_type_site(c, t);
        emit3(c, 299 /* INIT_TAB */, d->addr, ((TTable*)t)->elem->type_id);
        break;
    case TYPE_INDEX_TAB: {
        emit_room(c);
        int32_t* w = c->code + c->code_len;
        w[0] = 300;  // INIT_ITAB
        w[1] = d->addr;
        w[2] = ((TTable*)t)->elem->type_id;
        w[3] = ((TTable*)t)->key_type;
        c->code_len += 4;
        break;
    }
    case TYPE_VARRAY: {
        emit_room(c);
        note_type_site(c, t);
        int32_t* w = c->code + c->code_len;
        w[0] = 303;  // INIT_VARRAY
        w[1] = d->addr;
        w[2] = ((TVarray*)t)->limit;
        w[3] = ((TVarray*)t)->elem->type_id;
        c->code_len += 4;
        break;
    }
    default: break;
    }
    Node* v = def->def;
    bool bare_null = !v || (nodeTag(v) == T_ConstNode && ((ConstNode*)v)->kind == CONST_NULL && !def->not_null);
    if (!v) {
        if (def->not_null) add_parse_error(ERR_NULL_VAL, def->name);
        return;
    }
    if (bare_null) return;
    int32_t first = c->code_len;
    if (!compile_value_as(c, v, DType{t->type_id, t, m})) {
        set_pos((Node*)def);
        add_parse_error(752, def->name);
        return;
    }
    if (def->not_null) emit_not_null_check(c, def->name);
    make_sto_var(c, d->addr, t, m, 0);
    reg_stmt_info(c, first, v);
}

// ---- the left side of an assignment --------------------------------------------------

static void* request_param(const char* name, int32_t number, int32_t* index) {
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

VarRef marker_formal(Compiler* c, Ident* id) {
    ProcInfo* p = innermost_proc(c);
    if (id->kind != IDENT_PLACEHOLDER || !id->name || !p) return VarRef{};
    for (List* l = p->formals; l; l = l->next) {
        VarDecl* d = (VarDecl*)l->datum.ptr;
        if (pl_name_eq(d->name, id->name)) return ref_of(d, d->addr);
    }
    return VarRef{};
}

VarRef compile_lvar(Compiler* c, Node* target, int32_t* container) {
    VarRef none{};
    *container = 0;
    if (!target || nodeTag(target) != T_Ident) {
        add_parse_error(EXPR_ERR, target ? strof(target) : "");
        return none;
    }
    Ident* id = (Ident*)target;
    ProcInfo* p = innermost_proc(c);
    bool tsql = p && p->def->language && strcasecmp(p->def->language, "TSQL") == 0;
    if (id->kind == IDENT_PLACEHOLDER) {
        if (VarRef f = marker_formal(c, id); f.found) {
            // :r.field of a record formal is stored as a member (a path the
            // member store did not take is no target).
            if (id->next) {
                add_parse_error(EXPR_ERR, strof(target));
                return none;
            }
            if (f.read_only && !tsql) {
                add_parse_error(756, id->name);
                return none;
            }
            return f;
        }
        if (p && p->def->name) {
            add_parse_error(753, id->name ? id->name : "");
            return none;
        }
        if (id->next) {
            add_parse_error(754, strof(target));
            return none;
        }
        int32_t index = -1;
        LMParam* q = (LMParam*)request_param(id->name, id->name ? -1 : id->number, &index);
        if (!q && id->name) q = (LMParam*)request_param(nullptr, id->number, &index);
        if (!q) {
            if (id->name) add_parse_error(753, id->name);
            else add_parse_error(755, id->number);
            return none;
        }
        *container = 1012;
        VarRef r{};
        r.found = 1;
        r.addr = index;
        r.type = get_type((TypeID)q->type);
        r.typmod = -1;
        return r;
    }
    if (id->next) {
        VarRef pv = pack_lvar(c, id);
        if (pv.found) {
            if (pv.read_only) {
                add_parse_error(756, strof(target));
                return none;
            }
            return pv;
        }
        // Fields and elements of records and collections are compiled
        // before this (member assignment, INTO fields); a variable of a
        // composite type reaching here, or another procedure's variable,
        // is a store not built.
        VarRef head = lookup_var(c, id->name);
        bool outer = false;
        if (!head.found && id->next->kind == IDENT_NAME && id->next->name && !id->next->next) {
            const char* v = id->next->name;
            bool own = p && p->def->name && id->name && pl_name_eq(p->def->name, id->name) && lookup_var(c, v).found;
            outer = own || pproc_var(c, id->name, v).found;
        }
        if ((head.found && is_composite(head.type)) || outer) {
            add_parse_error(ERR_NO_SUPPORT);
            return none;
        }
        // A variable of any other type has no parts: an expression error;
        // a first part that is neither a variable nor a package with that
        // variable is an undefined variable.
        if (head.found) add_parse_error(EXPR_ERR, strof(target));
        else add_parse_error(684, id->name ? id->name : "");
        return none;
    }
    VarRef r = lookup_var(c, id->name);
    if (!r.found) {
        add_parse_error(684, id->name ? id->name : "");
        return none;
    }
    if (r.read_only && !tsql) {
        add_parse_error(756, id->name);
        return none;
    }
    return r;
}
