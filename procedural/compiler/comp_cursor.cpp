// Cursors: declarations with parameters, OPEN (of a declared cursor, of a
// REF CURSOR FOR a SELECT or FOR a text with USING), FETCH into scalars or
// one record, CLOSE, a named cursor's attributes, the cursor FOR loop and the
// fields of its loop record.
//
// A cursor's SELECT is analysed here, with its formal parameters declared as
// variables of a scope of their own: every formal and every other
// procedural variable the SELECT names becomes a numbered bind, and the image
// keeps the text printed back with those binds. The formals take hidden
// slots; OPEN stores the arguments (or defaults) into them and then pushes
// the value and type id of every bind in number order, resolving the
// formals in the same scope again, so a formal always wins over a variable
// of the same name.
//
// Cursor FOR loop: the loop record names the cursor's own slot, and a field
// of it is the column of the cursor's current row (LOAD_VAR, FETCH), never
// a copy of the row:
//   OPEN ...; head: CURSOR_NEXT slot; JZ exit; body; REP head;
//   exit: CLOSE_CURSOR slot
#include <strings.h>

#include <cstring>

#include "memory/list.h"
#include "memory/memctx.h"
#include "catalog/routine.h"
#include "procedural/compiler/comp_int.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/node_print.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "types/core/cast.h"
#include "types/core/udt.h"

namespace {

// What the compiler keeps of a declared cursor: the cursor type (1007) with
// its row type, and the declaration's bookkeeping.
struct CursorDecl : TCursor {
    const char* cname;
    int32_t text;        // statement constant; 0: no query
    List* formals;       // VarDecl, hidden slots
    List* defaults;      // Node* default of each formal, or null
    List* binds;         // Ident of each bind, in number order
};

constexpr int32_t ERR_CURSOR_DEF = 1061;
constexpr int32_t ERR_CURSOR_NONE = 1071;
constexpr int32_t ERR_ARG_COUNT = 537;
constexpr int32_t ERR_ARG_TYPE = 538;
constexpr int32_t ERR_FETCH_NO_INTO = 683;
constexpr int32_t ERR_NOT_CURSOR = 684;
constexpr int32_t ERR_FETCH_COUNT = 686;
constexpr int32_t ERR_FETCH_REC = 692;
constexpr int32_t ERR_FETCH_ONE = 694;
constexpr int32_t ERR_BULK_ELEM = 689;      // element type does not take the cursor's column
constexpr int32_t ERR_BULK_NOT_COLL = 690;  // BULK COLLECT target is no collection
constexpr int32_t ERR_BULK_KEY = 691;       // index-by BULK target without INTEGER keys
constexpr int32_t ERR_OPEN_FOR_DECLARED = 696;
constexpr int32_t ERR_OPEN_TEXT = 698;
constexpr int32_t ERR_OPEN_REF = 699;
constexpr int32_t ERR_NO_ROW_TYPE = 1155;

// The row type (1011) of an analysed query's select list.
TRecord* row_type_of(Query* q) {
    int32_t n = length(q->targets);
    TRecord* r = (TRecord*)mc_alloc0(curr_mem(), sizeof(TRecord));
    r->tag = 12;
    r->type_id = TYPE_CURSOR_ROW;
    r->name = "";
    r->length = -1;
    r->field_num = n;
    r->fields = (TField*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TField) * (size_t)(n ? n : 1)));
    int32_t i = 0;
    for (List* l = q->targets; l; l = l->next, i++) {
        Expr* e = (Expr*)l->datum.ptr;
        const char* name = e->name;
        if (!name && e->tag == T_ExprField) name = ((ExprField*)e)->col_name;
        r->fields[i].name = name ? mc_strdup(curr_mem(), name) : "";
        r->fields[i].type = e->type;
        r->fields[i].typmod = e->len;
    }
    return r;
}

// A scope that shows the formals of a cursor (and nothing else of its own).
struct FormalScope {
    SmartSp sp;
    FormalScope(Compiler* c, Node* node, List* formals) : sp(c, node) {
        for (List* l = formals; l; l = l->next)
            c->scope_decls[c->scope_depth - 1] = lappend(c->scope_decls[c->scope_depth - 1], l->datum.ptr);
    }
};

// Analyses the cursor's SELECT with its formals visible: the row type, the
// text (binds numbered) and the binds; null after an error (recorded).
TRecord* compile_cursor(Compiler* c, Node* owner, List* formals, SelectStmt* sel, int32_t* text, List** binds) {
    FormalScope scope(c, owner, formals);
    Query* q = pl_analyse_sql((Node*)sel, false);
    if (!q) return nullptr;
    *binds = nullptr;
    for (List* l = q->proc_binds; l; l = l->next) *binds = lappend(*binds, ((ExprParam*)l->datum.ptr)->decl);
    pl_record_auth(c, q);
    *text = make_const_sql(c, strof_binds((Node*)sel));
    return row_type_of(q);
}

// Pushes every bind's value and type id (the formals resolving first);
// -1 after an error.
int32_t push_cursor_binds(Compiler* c, Node* owner, List* formals, List* binds) {
    FormalScope scope(c, owner, formals);
    int32_t n = 0;
    for (List* l = binds; l; l = l->next, n++) {
        DType d = compile_expr(c, (Node*)l->datum.ptr);
        if (!d.type) return -1;
        emit2(c, OP_CONST_I, bind_type_word(c, d.type, typed_bind((Node*)l->datum.ptr)));
    }
    return n;
}

// The declaration of a cursor compiled in this compilation: the formals
// take hidden slots of the innermost procedure, the SELECT is analysed (1061
// when it fails). Null when a formal's type does not resolve (recorded).
CursorDecl* new_cursor_decl(CursorDef* def) {
    auto* cd = (CursorDecl*)mc_alloc0(curr_mem(), sizeof(CursorDecl));
    cd->tag = 15;
    cd->type_id = TYPE_CURSOR;
    cd->name = "CURSOR";
    cd->length = -1;
    cd->cname = def->name;
    return cd;
}

CursorDecl* build_cursor_decl(Compiler* c, CursorDef* def, CursorDecl* cd = nullptr) {
    if (!cd) cd = new_cursor_decl(def);
    if (!def->query) {
        add_parse_error(ERR_CURSOR_DEF, def->name ? def->name : "");
        return cd;
    }
    for (List* l = def->params; l; l = l->next) {
        auto* f = (FuncArg*)l->datum.ptr;
        int32_t m = -1;
        TType* t = compile_typenam(c, f->type, &m);
        if (!t) return nullptr;
        VarDecl* v = (VarDecl*)mc_alloc0(curr_mem(), sizeof(VarDecl));
        v->name = f->name;
        v->type = t;
        v->typmod = m;
        v->constant = 1;
        v->addr = take_slot(c);
        v->node = (Node*)f;
        cd->formals = lappend(cd->formals, v);
        cd->defaults = lappend(cd->defaults, f->def);
    }
    TRecord* row = compile_cursor(c, (Node*)def, cd->formals, def->query, &cd->text, &cd->binds);
    if (!row) {
        cd->text = 0;
        add_parse_error(ERR_CURSOR_DEF, def->name);
        return cd;
    }
    cd->row_type = row;
    return cd;
}

// A package cursor this compilation refers to: its package address and its
// declaration compiled here, once per compilation.
struct PackCursor {
    int32_t addr;
    CursorDecl* decl;
};

// pkg.c (or a bare c inside its package): the cursor's declaration compiled
// in this compilation with the package's variables visible, so that the
// SELECT's names resolve as in the package. False when the name is no
// package cursor (nothing recorded).
bool pack_cursor_ref(Compiler* c, const char* name, VarRef* out, CursorDecl** decl) {
    const char* member = nullptr;
    PLPackage* pkg = package_of_member(c, name, &member);
    if (!pkg || !member) return false;
    PackVar* pv = nullptr;
    for (List* l = pkg->vars; l; l = l->next) {
        auto* v = (PackVar*)l->datum.ptr;
        if (v->decl && nodeTag(v->decl) == T_CursorDef && pl_name_eq(v->name, member)) pv = v;
    }
    if (!pv) return false;
    bool own = pkg == c->package;
    if (pv->is_private && !own) {
        add_parse_error(925, member);
        *out = VarRef{};
        *decl = nullptr;
        return true;
    }
    CursorDecl* cd = nullptr;
    for (List* l = c->pack_cursors; l; l = l->next)
        if (((PackCursor*)l->datum.ptr)->addr == pv->addr) cd = ((PackCursor*)l->datum.ptr)->decl;
    if (!cd) {
        PLPackage* saved_pkg = c->package;
        List* saved_vars = c->package_vars;
        if (!own) {
            c->package = pkg;
            c->package_vars = package_var_decls(pkg);
        }
        try {
            if (own) {
                cd = build_cursor_decl(c, (CursorDef*)pv->decl);
            } else {
                // Another package's cursor: its query resolves names and
                // checks rights as the package's owner in its schema.
                CompileAs as(pkg->head.db_id, pkg->head.schema_id, pkg->head.owner_id, curr_mem());
                cd = build_cursor_decl(c, (CursorDef*)pv->decl);
            }
        } catch (LMEx1&) {
            c->package = saved_pkg;
            c->package_vars = saved_vars;
            throw;
        }
        c->package = saved_pkg;
        c->package_vars = saved_vars;
        if (!cd) return true;
        auto* e = (PackCursor*)mc_alloc0(curr_mem(), sizeof(PackCursor));
        e->addr = pv->addr;
        e->decl = cd;
        c->pack_cursors = lappend(c->pack_cursors, e);
        // The unit needs EXECUTE on the package and depends on it.
        if (!own && !pkg->head.is_sys && !c->probe_only)
            add_depend_item(c, pkg->head.schema_id, pkg->head.owner_id, pkg->head.obj_id, 18, 4);
    }
    VarRef r{};
    r.found = 1;
    r.addr = pv->addr;
    r.type = cd;
    r.typmod = -1;
    *out = r;
    *decl = cd;
    return true;
}

// The cursor a name in OPEN, FETCH or CLOSE stands for (684 when it is
// none): its reference and its declaration, null for a REF CURSOR.
bool cursor_ref(Compiler* c, const char* name, VarRef* out, CursorDecl** decl) {
    VarRef r = lookup_var(c, name);
    bool pack_decl = r.found && !r.type && r.decl && r.decl->node && nodeTag(r.decl->node) == T_CursorDef;
    if (!r.found || pack_decl) {
        if (pack_cursor_ref(c, name, out, decl)) return out->found != 0;
    }
    TypeID t = r.found && r.type ? r.type->type_id : TYPE_NONE;
    if (t != TYPE_CURSOR && t != TYPE_REFCUR) {
        add_parse_error(ERR_NOT_CURSOR, name ? name : "");
        return false;
    }
    *out = r;
    *decl = t == TYPE_CURSOR ? (CursorDecl*)r.type : nullptr;
    return true;
}

const char* arg_name(Node* a) { return a && nodeTag(a) == T_RParam ? ((RParam*)a)->name : nullptr; }

// Stores the OPEN arguments and defaults into the formals' slots; false
// after an error (recorded).
bool store_args(Compiler* c, CursorDecl* cd, List* args) {
    if (length(args) > length(cd->formals)) {
        add_parse_error(ERR_ARG_COUNT, cd->cname);
        return false;
    }
    // Named arguments (p => v) go to the formal of their name, after the
    // positional ones; a name that is no formal is refused.
    int32_t positional = 0;
    for (List* l = args; l && !arg_name((Node*)l->datum.ptr); l = l->next) positional++;
    int32_t at = 0;
    for (List* l = args; l; l = l->next, at++) {
        const char* n = arg_name((Node*)l->datum.ptr);
        bool known = false;
        int32_t i = 0;
        for (List* f = cd->formals; f && n; f = f->next, i++)
            if (i >= positional && pl_name_eq(((VarDecl*)f->datum.ptr)->name, n)) known = true;
        if (at >= positional && !known) {
            add_parse_error(ERR_ARG_COUNT, cd->cname);
            return false;
        }
    }
    List* a = args;
    List* d = cd->defaults;
    int32_t i = 0;
    for (List* f = cd->formals; f; f = f->next, d = d ? d->next : nullptr, i++) {
        VarDecl* v = (VarDecl*)f->datum.ptr;
        Node* given = nullptr;
        if (i < positional) {
            given = (Node*)a->datum.ptr;
            a = a->next;
        } else {
            for (List* l = a; l; l = l->next)
                if (pl_name_eq(arg_name((Node*)l->datum.ptr), v->name)) given = ((RParam*)l->datum.ptr)->value;
        }
        Node* value = given ? given : (d ? (Node*)d->datum.ptr : nullptr);
        if (!value) {
            add_parse_error(ERR_ARG_COUNT, cd->cname);
            return false;
        }
        if (!v->type) return false;
        if (!compile_value_as(c, value, DType{v->type->type_id, v->type, v->typmod})) {
            add_parse_error(ERR_ARG_TYPE, cd->cname);
            return false;
        }
        make_sto_var(c, v->addr, v->type, v->typmod, 0);
    }
    return true;
}

// The OPEN of a declared cursor into addr (its own slot).
void open_declared(Compiler* c, Node* owner, CursorDecl* cd, int32_t addr, List* args) {
    if (!cd->text) {
        add_parse_error(ERR_CURSOR_NONE, cd->cname);
        return;
    }
    if (!store_args(c, cd, args)) return;
    int32_t pn = push_cursor_binds(c, owner, cd->formals, cd->binds);
    if (pn < 0) return;
    int32_t name = make_const_utfstr(c, cd->cname, 0);
    emit_room(c);
    int32_t* w = c->code + c->code_len;
    w[0] = OP_CONST_CURSOR;
    w[1] = name;
    w[2] = cd->text;
    w[3] = addr;
    w[4] = pn;
    c->code_len += 5;
}

// A field of a cursor row (the loop record): its column index, or -1.
int32_t field_index(TRecord* row, const char* name) {
    for (int32_t i = 0; row && name && i < row->field_num; i++)
        if (row->fields[i].name && pl_name_eq(row->fields[i].name, name)) return i;
    return -1;
}

void emit_fetch(Compiler* c, int32_t addr, int32_t col, TType* type, int32_t typmod) {
    emit2(c, OP_LOAD_VAR, addr);
    int32_t mod = into_typmod(c, type, typmod);
    emit_room(c);
    int32_t* w = c->code + c->code_len;
    w[0] = OP_FETCH;
    w[1] = col;
    w[2] = (int32_t)type->type_id;
    w[3] = mod;
    c->code_len += 4;
}

// One target of a FETCH without BULK COLLECT.
struct FetchInto {
    int32_t cursor;  // the cursor's slot
    TRecord* row;    // its row type, null for a REF CURSOR
    int32_t col;     // the column the target takes
    bool single;     // the only target: a record takes the whole row
    Node* target;
    bool done;       // the value was emitted
};

// Emits the value a FETCH target of type t takes: one target of a record
// type takes the row (FETCH_REC, which advances the cursor), a single
// scalar column 0 (after CURSOR_NEXT), one of several targets its column.
// False after an error (recorded).
bool emit_fetch_value(Compiler* c, DType t, void* arg) {
    auto* f = (FetchInto*)arg;
    TRecord* row = f->row;
    TypeID k = t.type->type_id;
    if (f->single && (k == TYPE_RECORD_DECL || k == TYPE_CURSOR_ROW)) {
        auto* rec = (TRecord*)t.type;
        if (row && (row->field_num != rec->field_num || !check_cursor_type(row, rec))) {
            add_parse_error(ERR_FETCH_REC);
            return false;
        }
        for (int32_t i = 0; i < rec->field_num; i++) {
            emit2(c, OP_CONST_I, rec->fields[i].type ? (int32_t)rec->fields[i].type->type_id : 0);
            emit2(c, OP_CONST_I, into_typmod(c, rec->fields[i].type, rec->fields[i].typmod));
        }
        emit3(c, OP_FETCH_REC, f->cursor, rec->field_num);
        f->done = true;
        return true;
    }
    int32_t i = f->col;
    if (row && (i >= row->field_num || !row->fields[i].type ||
                !can_convert(row->fields[i].type->type_id, row->fields[i].typmod, k, t.typmod))) {
        if (f->single) add_parse_error(ERR_FETCH_REC);
        else add_parse_error(ERR_FETCH_ONE, strof(f->target));
        return false;
    }
    if (f->single) emit2(c, OP_CURSOR_NEXT, f->cursor);
    emit_fetch(c, f->cursor, i, t.type, t.typmod);
    f->done = true;
    return true;
}

// The store of one FETCH target: a field or an element (of a record, a
// collection, an object) through its container, as an assignment stores
// it; a variable by its own store. False after an error (recorded).
bool fetch_into(Compiler* c, FetchInto* f) {
    f->done = false;
    if (compile_member_store(c, f->target, emit_fetch_value, f)) return f->done;
    int32_t container = 0;
    VarRef t = compile_lvar(c, f->target, &container);
    if (!t.found || !t.type) return false;
    if (!emit_fetch_value(c, DType{t.type->type_id, t.type, t.typmod}, f)) return false;
    make_sto_var(c, t.addr, t.type, t.typmod, container);
    return true;
}

}  // namespace

void compile_cursordef(Compiler* c, Node* node) {
    auto* def = (CursorDef*)node;
    set_pos(node);
    if (!def->name || is_defined_var(c, def->name)) {
        add_parse_error(751, def->name ? def->name : "");
        return;
    }
    CursorDecl* cd = new_cursor_decl(def);
    declare_var(c, def->name, cd, -1, false, node);
    build_cursor_decl(c, def, cd);
}

void compile_pack_cursordef(Compiler* c, VarDecl* d) {
    auto* def = (CursorDef*)d->node;
    set_pos(d->node);
    // Checked here; every unit that opens the cursor compiles its own copy
    // of the declaration (its binds and formals live in the opener's frame).
    build_cursor_decl(c, def);
}

void compile_open_cursor(Compiler* c, Node* node) {
    auto* o = (OpenCursorStmt*)node;
    VarRef r;
    CursorDecl* cd;
    if (!cursor_ref(c, o->name, &r, &cd)) return;
    if (cd) {
        if (o->sql || o->query) {
            add_parse_error(ERR_OPEN_FOR_DECLARED, o->name);
            return;
        }
        open_declared(c, node, cd, r.addr, o->args);
        return;
    }
    int32_t name = make_const_utfstr(c, o->name, 0);
    if (o->query) {
        int32_t text = 0;
        List* binds = nullptr;
        TRecord* row = compile_cursor(c, node, nullptr, o->query, &text, &binds);
        if (!row) {
            add_parse_error(ERR_CURSOR_NONE, o->name);
            return;
        }
        int32_t pn = push_cursor_binds(c, node, nullptr, binds);
        if (pn < 0) return;
        emit_room(c);
        int32_t* w = c->code + c->code_len;
        w[0] = OP_CONST_CURSOR;
        w[1] = name;
        w[2] = text;
        w[3] = r.addr;
        w[4] = pn;
        c->code_len += 5;
        return;
    }
    if (!o->sql) {
        add_parse_error(ERR_OPEN_REF, o->name);
        return;
    }
    DType t = compile_expr(c, o->sql);
    if (!t.type || t.type->type_id != TYPE_CHAR) {
        add_parse_error(ERR_OPEN_TEXT);
        return;
    }
    int32_t pn = 0;
    for (List* l = o->args; l; l = l->next, pn++) {
        Node* arg = (Node*)l->datum.ptr;
        if (arg && nodeTag(arg) == T_RParam) arg = ((RParam*)arg)->value;
        DType d = compile_expr(c, arg);
        if (!d.type) return;
        emit2(c, OP_CONST_I, (int32_t)d.type->type_id);
    }
    emit_room(c);
    int32_t* w = c->code + c->code_len;
    w[0] = OP_DYNA_CURSOR;
    w[1] = name;
    w[2] = r.addr;
    w[3] = pn;
    c->code_len += 4;
}

static void emit_fetch_bulk(Compiler* c, int32_t op, int32_t cursor, int32_t fn, int32_t limit) {
    emit_room(c);
    int32_t* w = c->code + c->code_len;
    w[0] = op;
    w[1] = cursor;
    w[2] = fn;
    w[3] = limit;
    c->code_len += 4;
}

// FETCH ... BULK COLLECT INTO: one collection of records (FETCH_BULK_REC)
// or collections of scalars, one per column (FETCH_BULK). The LIMIT word is
// the written count, 0 without a LIMIT clause.
static void compile_fetch_bulk(Compiler* c, FetchStmt* f, int32_t cursor, TRecord* row) {
    int32_t n = length(f->into_list);
    if (n == 1) {
        int32_t mark = c->code_len;
        TType* coll = nullptr;
        TType* e = push_bulk_target(c, (Node*)f->into_list->datum.ptr, ERR_BULK_KEY, &coll);
        if (!e) return;
        if (e->type_id == TYPE_RECORD_DECL) {
            auto* rec = (TRecord*)e;
            if (row && (row->field_num != rec->field_num || !check_cursor_type(row, rec))) {
                add_parse_error(ERR_FETCH_REC);
                return;
            }
            emit2(c, OP_CONST_I, (int32_t)coll->type_id);
            for (int32_t i = 0; i < rec->field_num; i++) {
                emit2(c, OP_CONST_I, rec->fields[i].type ? (int32_t)rec->fields[i].type->type_id : 0);
                emit2(c, OP_CONST_I, into_typmod(c, rec->fields[i].type, rec->fields[i].typmod));
            }
            emit_fetch_bulk(c, OP_FETCH_BULK_REC, cursor, rec->field_num, f->limit);
            return;
        }
        take_back_code(c, mark);
    }
    if (n > 1 && row && row->field_num != n) {
        add_parse_error(ERR_FETCH_COUNT);
        return;
    }
    int32_t i = 0;
    for (List* l = f->into_list; l; l = l->next, i++) {
        Node* target = (Node*)l->datum.ptr;
        TType* coll = nullptr;
        TType* e = push_bulk_target(c, target, ERR_BULK_KEY, &coll);
        if (!e) return;
        if (is_composite(e) && e->type_id != TYPE_OBJECT) {
            add_parse_error(ERR_BULK_NOT_COLL, strof(target));
            return;
        }
        int32_t em = coll->type_id == TYPE_VARRAY ? ((TVarray*)coll)->elem_typmod : ((TTable*)coll)->elem_typmod;
        if (row && (i >= row->field_num || !row->fields[i].type ||
                    !can_convert(row->fields[i].type->type_id, row->fields[i].typmod, e->type_id, em))) {
            add_parse_error(ERR_BULK_ELEM);
            return;
        }
        emit2(c, OP_CONST_I, (int32_t)coll->type_id);
        emit2(c, OP_CONST_I, (int32_t)e->type_id);
        emit2(c, OP_CONST_I, into_typmod(c, e, em));
    }
    emit_fetch_bulk(c, OP_FETCH_BULK, cursor, n, f->limit);
}

void compile_fetch(Compiler* c, Node* node) {
    auto* f = (FetchStmt*)node;
    if (!f->into_list) {
        add_parse_error(ERR_FETCH_NO_INTO);
        return;
    }
    VarRef cur;
    CursorDecl* cd;
    if (!cursor_ref(c, f->cursor, &cur, &cd)) return;
    TRecord* row = cd ? (TRecord*)cd->row_type : nullptr;
    if (cd && !row) {
        add_parse_error(ERR_NO_ROW_TYPE);
        return;
    }
    if (f->bulk) {
        compile_fetch_bulk(c, f, cur.addr, row);
        return;
    }
    int32_t n = length(f->into_list);
    if (n != 1 && row && row->field_num != n) {
        add_parse_error(ERR_FETCH_COUNT);
        return;
    }
    FetchInto into{cur.addr, row, 0, n == 1, nullptr, false};
    // Several targets take the columns of one row: the cursor advances
    // once, before the first.
    if (n != 1) emit2(c, OP_CURSOR_NEXT, cur.addr);
    for (List* l = f->into_list; l; l = l->next, into.col++) {
        into.target = (Node*)l->datum.ptr;
        if (!fetch_into(c, &into)) return;
    }
}

void compile_close_cursor(Compiler* c, Node* node) {
    auto* s = (CloseCursorStmt*)node;
    VarRef r;
    CursorDecl* cd;
    if (!cursor_ref(c, s->name, &r, &cd)) return;
    emit2(c, OP_CLOSE_CURSOR, r.addr);
}

bool check_cursor_type(TRecord* row, TRecord* target) {
    if (!row || !target || row->field_num != target->field_num) return false;
    for (int32_t i = 0; i < row->field_num; i++) {
        TType* a = row->fields[i].type;
        TType* b = target->fields[i].type;
        if (!a || !b || !can_convert(a->type_id, row->fields[i].typmod, b->type_id, target->fields[i].typmod))
            return false;
    }
    return true;
}

DType compile_cursor_attr(Compiler* c, const char* name, const char* attr) {
    VarRef r;
    CursorDecl* cd;
    if (!cursor_ref(c, name, &r, &cd)) return no_type();
    static const char* const names[] = {"FOUND", "NOFOUND", "ISOPEN", "ROWCOUNT"};
    for (int32_t i = 0; i < 4; i++) {
        bool match = strcasecmp(attr, names[i]) == 0 || (i == 1 && strcasecmp(attr, "NOTFOUND") == 0);
        if (!match) continue;
        emit3(c, OP_GET_CUR_ATTR, r.addr, i);
        return dtype_of(get_sys_type(i == 3 ? TYPE_I4 : TYPE_BOOL), -1);
    }
    add_parse_error(EXPR_ERR, attr);
    return no_type();
}

DType compile_cursor_field(Compiler* c, const VarRef& r, const char* field, Node* whole) {
    auto* row = (TRecord*)r.type;
    int32_t i = field_index(row, field);
    if (i < 0 || !row->fields[i].type) {
        add_parse_error(EXPR_ERR, strof(whole));
        return no_type();
    }
    emit_fetch(c, r.addr, i, row->fields[i].type, row->fields[i].typmod);
    return DType{row->fields[i].type->type_id, row->fields[i].type, row->fields[i].typmod};
}

void compile_cursor_for(Compiler* c, ForStmt* s) {
    if (!s->var) return;
    int32_t addr;
    TRecord* row;
    LoopInfo* li = loop_info(c, (Node*)s);
    li->level = c->block_level;
    li->exits = nullptr;
    SmartSp sp(c, (Node*)s);
    int32_t first = c->code_len;
    if (s->query) {
        int32_t text = 0;
        List* binds = nullptr;
        row = compile_cursor(c, (Node*)s, nullptr, s->query, &text, &binds);
        if (!row) return;
        addr = take_slot(c);
        int32_t pn = push_cursor_binds(c, (Node*)s, nullptr, binds);
        if (pn < 0) return;
        emit_room(c);
        int32_t* w = c->code + c->code_len;
        w[0] = OP_CONST_CURSOR;
        w[1] = -1;
        w[2] = text;
        w[3] = addr;
        w[4] = pn;
        c->code_len += 5;
    } else {
        VarRef r;
        CursorDecl* cd;
        if (!cursor_ref(c, s->cursor, &r, &cd)) return;
        if (!cd) {
            add_parse_error(ERR_NOT_CURSOR, s->cursor ? s->cursor : "");
            return;
        }
        row = (TRecord*)cd->row_type;
        if (!row) {
            add_parse_error(ERR_CURSOR_NONE, cd->cname);
            return;
        }
        addr = r.addr;
        open_declared(c, (Node*)s, cd, addr, s->cursor_args);
    }
    // The loop record: the cursor's slot under the row type.
    VarDecl* rec = (VarDecl*)mc_alloc0(curr_mem(), sizeof(VarDecl));
    rec->name = s->var;
    rec->type = row;
    rec->typmod = -1;
    rec->constant = 1;
    rec->addr = addr;
    rec->node = (Node*)s;
    c->scope_decls[c->scope_depth - 1] = lappend(c->scope_decls[c->scope_depth - 1], rec);
    reg_stmt_info(c, first, (Node*)s);
    li->head = c->code_len;
    emit2(c, OP_CURSOR_NEXT, addr);
    int32_t jz = emit2(c, OP_JZ, 0);
    compile_stmt_list(c, s->stmts);
    emit2(c, OP_REP, li->head);
    patch(c, jz + 1, c->code_len);
    for (List* l = li->exits; l; l = l->next) patch(c, ((WriteBack*)l->datum.ptr)->slot, c->code_len);
    emit2(c, OP_CLOSE_CURSOR, addr);
}
